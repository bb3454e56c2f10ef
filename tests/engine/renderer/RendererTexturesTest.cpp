/*
 * Checks how the renderer context turns images and sizes into GL textures: the choice of target,
 * the undoing of premultiplied alpha, uploads of bitmaps, cube maps and compressed files, partial
 * updates and deletion. Most tests share a fixture that puts GL into an unusual state on an
 * offscreen context, upload through the engine, then read the texels or parameters back from GL
 * and compare them with the source bytes. Where a test compares GL state, the snapshot is taken
 * just before the engine call and compared before the readback, since the readback helper changes
 * bindings itself. The remaining tests need no GL context and check pure calculations.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "platform/Dy/DyColorSpace.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/GLCallRecorder.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/engine/support/TestImages.h"
#include "tests/support/GLStateSnapshot.h"

using namespace vxtest;

namespace {

// The bytes run 3, 10, 17 and so on modulo 256. As 7 is odd, no value repeats within 256 bytes, so
// a shifted row or swapped byte shows up in a comparison.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 7 + 3);
    return out;
}

// The rows of the given bytes without their padding.
std::vector<uint8_t> packedRows(const std::vector<uint8_t>& bytes, size_t rowBytes, size_t bytesPerRow, size_t rows) {
    // For 10 RGBA pixels in rows of 48 bytes, 40 bytes are kept of each row: 0 to 39, then 48 to
    // 87.
    std::vector<uint8_t> out;
    for (size_t y = 0; y < rows; ++y)
        out.insert(out.end(), bytes.begin() + long(y * bytesPerRow), bytes.begin() + long(y * bytesPerRow + rowBytes));
    return out;
}

// Reads level 0 back with tightly packed rows. It leaves nothing bound to the target on the active
// unit, not the earlier texture, so state comparisons have to be finished before it is called.
std::vector<uint8_t> texImage(GLenum target, GLuint name, GLenum format, GLenum type, size_t bytes) {
    std::vector<uint8_t> out(bytes);
    glBindTexture(target, name);
    // With the default alignment of 4, GL would pad the rows of a 5-pixel grey image to 8 bytes
    // and overrun a buffer sized for 5.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target, 0, format, type, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(target, 0);
    return out;
}

class EngineGLTextures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        c_ = TVXRendererContextCreateWithGLContext(gl_.context());
        TVXRendererContextSetRenderer(c_.get(), kTVXRendererFixedFunction);
        // Unpack state and bindings other than OpenGL's defaults, which every upload must keep.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
        glGenTextures(1, &bound_);
        // Unit 1 stays active for the whole test, so an upload that switches to unit 0 and stays
        // there shows up as a difference.
        glActiveTexture(GL_TEXTURE1);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, bound_);
    }
    // Puts the unpack values back to GL's defaults and unbinds the helper texture before its name
    // is deleted.
    void TearDown() override {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        glActiveTexture(GL_TEXTURE0);
        glDeleteTextures(1, &bound_);
    }
    // Declared first so that it is destroyed last, after the renderer context that was created on
    // it.
    OffscreenGL gl_{4, 4};
    Ref<TVXRendererContext> c_;
    GLuint bound_ = 0;
};

}  // namespace

TEST(RendererTextures, TargetsFollowTheSamplerTypeThenTheImageType) {
    // The test depends on the logging variable being set for its process. When the helper reports
    // that a child process has run it that way, there is nothing left to do here.
    if (ranInChildProcess("TVXEnableLogging=1")) return;
    Ref<TVXRendererContext> c = TVXRendererContextCreate();
    struct Case {
        uint32_t samplerType, imageType;
        uint32_t target, textureType;
    };
    // Sampler type 0 leaves the choice to the image. A nonzero type wins over it: type 4 gives a
    // rectangle target even for a cube map image, and type 5 a cube map for a 2D one.
    const Case cases[] = {
        {0, kTVXImageType1D, GL_TEXTURE_1D, 1},        {0, kTVXImageType2D, GL_TEXTURE_2D, 2},
        {0, kTVXImageType3D, GL_TEXTURE_3D, 3},        {0, kTVXImageTypeCubeMap, GL_TEXTURE_CUBE_MAP, 5},
        {4, kTVXImageType2D, GL_TEXTURE_RECTANGLE, 4}, {4, kTVXImageTypeCubeMap, GL_TEXTURE_RECTANGLE, 4},
        {2, kTVXImageType1D, GL_TEXTURE_2D, 2},        {5, kTVXImageType2D, GL_TEXTURE_CUBE_MAP, 5},
    };
    EngineLog log;
    for (const Case& k : cases) {
        Ref<TVXTextureSampler> sampler = TVXTextureSamplerCreateForTextureType(k.samplerType, 2, 2);
        EXPECT_EQ(
            VXTVX_RendererContextInferTextureTargetForImageTypeAndTextureSampler(c.get(), k.imageType, sampler.get()),
            k.target)
            << k.samplerType << " " << k.imageType;
        EXPECT_EQ(TVXRendererContextInferTextureTypeForImageTypeAndTextureSampler(c.get(), k.imageType, sampler.get()),
                  k.textureType);
    }
    // None of the resolved cases may log, which ties the single line counted below to the
    // fallback.
    EXPECT_TRUE(log.lines().empty());
    Ref<TVXTextureSampler> untyped = TVXTextureSamplerCreate();
    // Neither side settles the target here: the sampler has no type, and image type 4 brings no
    // target of its own, so the 2D fallback is used and reported.
    EXPECT_EQ(VXTVX_RendererContextInferTextureTargetForImageTypeAndTextureSampler(c.get(), 4, untyped.get()),
              uint32_t(GL_TEXTURE_2D));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("should be resolved before calling it, using GL_TEXTURE_2D as fallback"),
              std::string::npos);
    Ref<TVXTextureSampler> rectangle = TVXTextureSamplerCreateForTextureType(4, 2, 2);
    EXPECT_TRUE(TVXRendererContextTextureSamplerAllowsPacking(rectangle.get()));
    EXPECT_FALSE(TVXRendererContextTextureSamplerAllowsPacking(untyped.get()));
    EXPECT_TRUE(VXTVX_RendererContextTextureSamplerImpliesPow2TextureSize(untyped.get()));
    EXPECT_EQ(TVXRendererContextTextureTargetModeHash(GL_TEXTURE_2D), 0u);
    EXPECT_EQ(TVXRendererContextTextureTargetModeHash(GL_TEXTURE_CUBE_MAP), 1u);
}

TEST(RendererTextures, NonPremultipliedCopyDividesByTheAlphaOfTheLayout) {
    struct Case {
        const char* name;
        uint32_t format, type;
        std::vector<uint8_t> in, out;
    };
    // Colours are divided by alpha, scaled and truncated: 64 / 128 · 255 = 127.5 gives 127, and 10
    // / 100 · 255 = 25.5 gives 25. Results above one clamp to 255, as with 200 / 100. Zero alpha
    // clears the pixel and 255 leaves it alone. The alpha byte itself is kept, whether it lies
    // first or last in memory.
    const Case cases[] = {
        {"half alpha", GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, {64, 32, 0, 128}, {127, 63, 0, 128}},
        {"no alpha", GL_RGBA, GL_UNSIGNED_BYTE, {10, 20, 30, 0}, {0, 0, 0, 0}},
        {"opaque", GL_BGRA, GL_UNSIGNED_BYTE, {10, 20, 30, 255}, {10, 20, 30, 255}},
        {"over one", GL_RGBA, GL_UNSIGNED_BYTE, {200, 10, 0, 100}, {255, 25, 0, 100}},
        {"alpha first", GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, {128, 64, 32, 0}, {128, 127, 63, 0}},
    };
    for (const Case& k : cases) {
        uint8_t* out = TVXRendererContextCreateNonPremultipliedBuffer(1, 1, 4, k.format, k.type, k.in.data());
        ASSERT_NE(out, nullptr) << k.name;
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), k.out) << k.name;
        // The returned buffer belongs to the caller and has to go back through the engine's own
        // free function.
        TVXFree(out);
    }
    // Every component against every alpha, four pixels at a time and in the tail of a row (and
    // with padding at the rows' ends), in either place of the alpha: each pixel as the division
    // above gives it.
    for (const bool alphaFirst : {false, true}) {
        SCOPED_TRACE(alphaFirst ? "alpha first" : "alpha last");
        // 256 component values times 256 alphas, plus 3 pixels that do not fill a group of four.
        // The 8 extra bytes per row are padding, so a converter that ignores the row length would
        // go wrong in the second row.
        const size_t width = 256 * 256 + 3, rowBytes = 4 * width + 8;
        std::vector<uint8_t> in(2 * rowBytes, 7);
        for (size_t row = 0; row < 2; ++row)
            for (size_t x = 0; x < width; ++x) {
                uint8_t* p = &in[row * rowBytes + 4 * x];
                // The component changes with each pixel and the alpha after every 256. The second
                // row shifts the alphas by 37, so the three tail pixels see alpha 0 in the first
                // row and 37 in the second.
                const uint8_t c = uint8_t(x % 256), alpha = uint8_t((x / 256 + row * 37) % 256);
                // The offsets of 85 and 170 wrap modulo 256 and keep the three channels different,
                // so a mixed-up channel is noticed.
                const uint8_t components[3] = {c, uint8_t(c + 85), uint8_t(c + 170)};
                p[alphaFirst ? 0 : 3] = alpha;
                for (int k = 0; k < 3; ++k) p[(alphaFirst ? 1 : 0) + k] = components[k];
            }
        uint8_t* out = TVXRendererContextCreateNonPremultipliedBuffer(
            width, 2, rowBytes, GL_BGRA, alphaFirst ? GL_UNSIGNED_INT_8_8_8_8 : GL_UNSIGNED_INT_8_8_8_8_REV, in.data());
        ASSERT_NE(out, nullptr);
        size_t wrong = 0;
        for (size_t row = 0; row < 2; ++row)
            for (size_t x = 0; x < width; ++x) {
                const uint8_t* p = &in[row * rowBytes + 4 * x];
                const uint8_t* q = &out[row * rowBytes + 4 * x];
                const int ai = alphaFirst ? 0 : 3, c0 = alphaFirst ? 1 : 0;
                uint8_t expected[4];
                expected[ai] = p[ai];
                for (int k = 0; k < 3; ++k) {
                    // Multiplies by the reciprocal instead of dividing, because the two can round
                    // differently and the truncation below would turn that into a byte of
                    // difference.
                    const float v = float(p[c0 + k]) * (1.0f / float(p[ai]));
                    // Full alpha copies the byte, since scaling down and up again in floats could
                    // truncate to one less.
                    expected[c0 + k] = p[ai] == 255 ? p[c0 + k] : v > 1.0f ? 255 : uint8_t(v * 255.0f);
                }
                if (p[ai] == 0) std::memset(expected, 0, 4);
                // The counter grows with each mismatch but just the first three are described, so
                // a broken conversion does not print up to 131078 lines.
                if (std::memcmp(expected, q, 4) != 0 && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << " of row " << row << ": " << int(q[c0]) << " for "
                                  << int(expected[c0]) << " at alpha " << int(p[ai]);
            }
        EXPECT_EQ(wrong, 0u);
        TVXFree(out);
    }
    const uint8_t pixel[8] = {};
    // Sixteen-bit components and formats without alpha are not converted; the caller gets null and
    // has nothing to free.
    EXPECT_EQ(TVXRendererContextCreateNonPremultipliedBuffer(1, 1, 8, GL_RGBA, GL_UNSIGNED_SHORT, pixel), nullptr);
    EXPECT_EQ(TVXRendererContextCreateNonPremultipliedBuffer(1, 1, 4, GL_RGB, GL_UNSIGNED_BYTE, pixel), nullptr);
}

TEST_F(EngineGLTextures, BitmapLayoutsUploadTheirPixelsAndLeaveTheStateAsFound) {
    struct Case {
        const char* name;
        size_t width, height, bitsPerComponent, bytesPerRow;
        bool grey;
        uint32_t info;
        GLenum readFormat, readType;
        size_t bytesPerPixel;
        GLenum recordedFormat;
    };
    // The padded cases have rows longer than their pixels: 40 of 48 bytes for ten RGBA pixels, 5
    // of 8 for five grey ones. Uploading them correctly needs a row length other than the 3 the
    // fixture has set.
    const Case cases[] = {
        {"RGBA8 packed", 4, 2, 8, 16, false, kDyImageAlphaPremultipliedLast, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGBA},
        {"RGBA8 with padded rows", 10, 2, 8, 48, false, kDyImageAlphaPremultipliedLast, GL_RGBA, GL_UNSIGNED_BYTE, 4,
         GL_RGBA},
        {"RGBA16 little-endian", 3, 2, 16, 24, false, kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder16Little,
         GL_RGBA, GL_UNSIGNED_SHORT, 8, GL_RGBA},
        {"grey with padded rows", 5, 3, 8, 8, true, kDyImageAlphaNone, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> bytes = pattern(k.bytesPerRow * k.height);
        // Premultiplied pixels keep colours at or below their alpha.
        if (k.bytesPerPixel == 4)
            for (size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 255;
        // Alpha is the last of four 16-bit components, bytes 6 and 7 of each pixel. Both become
        // 255, which is full alpha in either byte order.
        if (k.bytesPerPixel == 8)
            for (size_t i = 6; i < bytes.size(); i += 8) bytes[i] = bytes[i + 1] = 255;
        Ref<TVXImage> image =
            imageWithBitmap(k.width, k.height, k.bitsPerComponent, k.bytesPerRow, k.grey, k.info, bytes);
        ASSERT_NE(image, nullptr) << k.name;
        // Had the bitmap chosen another row length, the padded cases would no longer test padding
        // and the comparison below would use wrong offsets.
        ASSERT_EQ(DyBitmapContextGetBytesPerRow(image->bitmap), k.bytesPerRow) << k.name;
        GLStateSnapshot before(gl_.context());
        Ref<TVXTexture> texture = TVXRendererContextCreateTextureWithImage(c_.get(), image.get(), nullptr);
        // Must come before the readback, which alters the bindings.
        EXPECT_EQ(before.differencesFrom(GLStateSnapshot(gl_.context())), "") << k.name;
        ASSERT_NE(texture, nullptr) << k.name;
        double w = 0, h = 0;
        TVXTextureGetSize(texture.get(), &w, &h);
        EXPECT_EQ(w, double(k.width)) << k.name;
        EXPECT_EQ(h, double(k.height)) << k.name;
        EXPECT_EQ(VXTVX_TextureGetTargetMode(texture.get()), uint32_t(GL_TEXTURE_2D)) << k.name;
        EXPECT_EQ(TVXTextureGetFormat(texture.get()), k.recordedFormat) << k.name;
        EXPECT_EQ(TVXVRAMResourceGetSource(texture.get()), image.get());
        size_t rowBytes = k.width * k.bytesPerPixel;
        std::vector<uint8_t> back =
            texImage(GL_TEXTURE_2D, TVXTextureGetID(texture.get()), k.readFormat, k.readType, rowBytes * k.height);
        // GL returns tight rows, so the source has to lose its padding before the two can be
        // compared.
        EXPECT_EQ(back, packedRows(bytes, rowBytes, k.bytesPerRow, k.height)) << k.name;
        TVXRendererContextDeleteTexture(c_.get(), texture.get());
    }
}

TEST_F(EngineGLTextures, ImagesThatAskForItAreUnpremultipliedOnUploadWhenTheyHaveAlpha) {
    struct Case {
        const char* name;
        bool needsUnpremultiply, hasAlpha;
        std::vector<uint8_t> rgba;
    };
    // The same pixel goes in each time. It changes only when the image both asks for the
    // conversion and has alpha: 64 / 128 gives 127 and 32 / 128 gives 63.
    const Case cases[] = {{"asks, has alpha", true, true, {127, 63, 0, 128}},
                          {"asks, no alpha", true, false, {64, 32, 0, 128}},
                          {"does not ask", false, true, {64, 32, 0, 128}}};
    for (const Case& k : cases) {
        Ref<TVXImage> image = imageWithBitmap(1, 1, 8, 4, false, kDyImageAlphaPremultipliedLast, {64, 32, 0, 128});
        // The alpha answer is set by hand and marked as known, so the case decides it and not the
        // pixel, whose alpha of 128 is the same throughout.
        image->hasAlpha = k.hasAlpha;
        image->flags |= kTVXImageAlphaKnown;
        TVXImageSetNeedsUnpremultiply(image.get(), k.needsUnpremultiply);
        Ref<TVXTexture> texture = TVXRendererContextCreateTextureWithImage(c_.get(), image.get(), nullptr);
        ASSERT_NE(texture, nullptr) << k.name;
        EXPECT_EQ(texImage(GL_TEXTURE_2D, TVXTextureGetID(texture.get()), GL_RGBA, GL_UNSIGNED_BYTE, 4), k.rgba)
            << k.name;
        TVXRendererContextDeleteTexture(c_.get(), texture.get());
    }
}

TEST_F(EngineGLTextures, SixteenBitComponentsInTheDefaultByteOrderAreReadBigEndian) {
    // The first component is stored as 0x12, 0x34. Read big-endian it is 0x1234 with high byte
    // 0x12; a little-endian reading would give 0x3412 and fail with 0x34.
    std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF};
    Ref<TVXImage> image = imageWithBitmap(1, 1, 16, 8, false, kDyImageAlphaPremultipliedLast, bytes);
    ASSERT_NE(image, nullptr);
    Ref<TVXTexture> texture = TVXRendererContextCreateTextureWithImage(c_.get(), image.get(), nullptr);
    std::vector<uint8_t> back = texImage(GL_TEXTURE_2D, TVXTextureGetID(texture.get()), GL_RGBA, GL_UNSIGNED_SHORT, 8);
    // The storage's precision is the driver's choice for an unsized format: the high byte is what
    // the byte order decides.
    uint16_t red = 0;
    std::memcpy(&red, back.data(), 2);
    EXPECT_EQ(red >> 8, 0x12);
    // Starts at 1, so the check passes only if GL really reports byte swapping as off once the
    // upload is done.
    GLint swap = 1;
    glGetIntegerv(GL_UNPACK_SWAP_BYTES, &swap);
    EXPECT_EQ(swap, 0);
    TVXRendererContextDeleteTexture(c_.get(), texture.get());
}

TEST_F(EngineGLTextures, RectangleSamplersGiveRectangleTexturesAndLargeImagesAreScaledToTheLimit) {
    std::vector<uint8_t> bytes(8 * 2 * 4, 255);
    Ref<TVXImage> image = imageWithBitmap(8, 2, 8, 32, false, kDyImageAlphaPremultipliedLast, bytes);
    Ref<TVXTextureSampler> rectangle = TVXTextureSamplerCreateForTextureType(4, 2, 2);
    Ref<TVXTexture> texture = TVXRendererContextCreateTextureWithImage(c_.get(), image.get(), rectangle.get());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(VXTVX_TextureGetTargetMode(texture.get()), uint32_t(GL_TEXTURE_RECTANGLE));
    // Both sides, 8 and 2, are powers of two, so the answer comes from the rectangle target and
    // not from the size. Such textures do not offer repeating wrap modes either.
    EXPECT_TRUE(TVXRendererContextIsNPOTTexture(c_.get(), texture.get()));
    EXPECT_FALSE(TVXRendererContextTextureSupportsAllWrapsMode(c_.get(), texture.get()));
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    TVXRendererContextDeleteTexture(c_.get(), texture.get());

    // Each side is limited by itself: 8 shrinks to 4 while 2 already fits and stays, so the
    // proportions of the image are not kept.
    TVXRendererContextSetMaxTextureSize(c_.get(), 4, 4);
    Ref<TVXTexture> clamped = TVXRendererContextCreateTextureWithImage(c_.get(), image.get(), nullptr);
    ASSERT_NE(clamped, nullptr);
    double w = 0, h = 0;
    TVXTextureGetSize(clamped.get(), &w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, TVXTextureGetID(clamped.get()));
    // Asks GL for the width as well, because the size recorded in the texture object could be
    // right while the storage is not.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    // Restores the fixture's binding, so the deletion below starts from the usual state.
    glBindTexture(GL_TEXTURE_2D, bound_);
    EXPECT_EQ(width, 4);
    TVXRendererContextDeleteTexture(c_.get(), clamped.get());
}

TEST_F(EngineGLTextures, CubeMapsUploadEveryFaceTheyHaveAndLeaveTheSharedSamplerAlone) {
    Ref<TVXImage> cube = TVXImageCreateWithType(kTVXImageTypeCubeMap);
    std::vector<Ref<TVXImage>> faces;
    for (int i = 0; i < 6; ++i) {
        // One face is left out on purpose. Attribute names count from 1, so subImage-5 is absent,
        // while the expected log message counts from 0 and names face 4.
        if (i == 4) continue;
        // Each face has its own colour, 40 times its index, so the value read back tells which
        // face it came from.
        std::vector<uint8_t> bytes(2 * 2 * 4, uint8_t(40 * i));
        for (size_t k = 3; k < bytes.size(); k += 4) bytes[k] = 255;
        faces.push_back(imageWithBitmap(2, 2, 8, 8, false, kDyImageAlphaPremultipliedLast, bytes));
        TVXImageSetAttribute(cube.get(), ("subImage-" + std::to_string(i + 1)).c_str(), faces.back().get());
    }
    Ref<TVXTextureSampler> sampler = TVXTextureSamplerCreateWithOptions(2, 2, 2, 1, 1, 1);
    // Remembered to show that the upload does not edit the caller's sampler, which may be shared
    // with other textures.
    uint64_t hash = TVXTextureSamplerHash(sampler.get());
    EngineLog log;
    GLStateSnapshot before(gl_.context());
    Ref<TVXTexture> texture = TVXRendererContextCreateTextureWithImage(c_.get(), cube.get(), sampler.get());
    EXPECT_EQ(before.differencesFrom(GLStateSnapshot(gl_.context())), "");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, textureCube incomplete (missing 4 face)"});
    EXPECT_EQ(VXTVX_TextureGetTargetMode(texture.get()), uint32_t(GL_TEXTURE_CUBE_MAP));
    // The sampler asks for mip filtering, yet the texture ends up without mipmaps. That decision
    // must stay with the texture, so the sampler's filter and hash are compared with their earlier
    // values.
    EXPECT_FALSE(TVXTextureIsMipmapped(texture.get()));
    EXPECT_EQ(TVXTextureSamplerGetMipFilter(sampler.get()), 2u);
    EXPECT_EQ(TVXTextureSamplerHash(sampler.get()), hash);
    std::vector<uint8_t> negativeY = texImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0, GL_RGBA, GL_UNSIGNED_BYTE, 16);
    // The cube is bound as a whole, and the face is then named in the read call.
    glBindTexture(GL_TEXTURE_CUBE_MAP, TVXTextureGetID(texture.get()));
    glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0, GL_RGBA, GL_UNSIGNED_BYTE, negativeY.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    // Negative Y is face index 3 in GL's order, and 40 · 3 = 120.
    EXPECT_EQ(negativeY[0], 120);
    TVXRendererContextDeleteTexture(c_.get(), texture.get());
}

TEST_F(EngineGLTextures, RegionUpdatesWriteIntoARectangleTextureInTheBitmapsAlphaLayout) {
    Ref<TVXTextureSampler> rectangle = TVXTextureSamplerCreateForTextureType(4, 2, 2);
    // The texture is made from a size alone, so its storage exists before the updates below write
    // single pixels into it.
    Ref<TVXTexture> atlas = TVXRendererContextCreateTextureWithSize(c_.get(), 4, 4, rectangle.get(), false);
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(VXTVX_TextureGetTargetMode(atlas.get()), uint32_t(GL_TEXTURE_RECTANGLE));
    EXPECT_EQ(TVXTextureGetFormat(atlas.get()), uint32_t(GL_RGBA));
    struct Case {
        const char* name;
        uint32_t info;
        std::vector<uint8_t> pixel;  // in memory
        bool unpremultiply;
        std::vector<uint8_t> rgba;  // read back
    };
    // Pixels are listed as they lie in memory, results as RGBA. In the last case alpha 128 moves
    // from the first place to the last, and 64 and 32 become 127 and 63.
    const Case cases[] = {
        {"alpha last", kDyImageAlphaPremultipliedLast, {10, 20, 30, 255}, false, {10, 20, 30, 255}},
        {"alpha first", kDyImageAlphaPremultipliedFirst, {255, 10, 20, 30}, false, {10, 20, 30, 255}},
        {"alpha first, unpremultiplied", kDyImageAlphaPremultipliedFirst, {128, 64, 32, 0}, true, {127, 63, 0, 128}},
    };
    for (const Case& k : cases) {
        Ref<TVXImage> image = imageWithBitmap(1, 1, 8, 4, false, k.info, k.pixel);
        ASSERT_NE(image, nullptr) << k.name;
        image->hasAlpha = true;
        image->flags |= kTVXImageAlphaKnown;
        TVXImageSetNeedsUnpremultiply(image.get(), k.unpremultiply);
        GLStateSnapshot before(gl_.context());
        // Writes one pixel at column 2 of row 1; the updates in this loop go to the same texel,
        // one after another.
        TVXRendererContextUpdateSubTextureWithImage(c_.get(), TVXTextureGetID(atlas.get()), 2, 1, image.get());
        EXPECT_EQ(before.differencesFrom(GLStateSnapshot(gl_.context())), "") << k.name;
        std::vector<uint8_t> back =
            texImage(GL_TEXTURE_RECTANGLE, TVXTextureGetID(atlas.get()), GL_RGBA, GL_UNSIGNED_BYTE, 64);
        // In a 4-wide RGBA readback that pixel starts at byte (1 · 4 + 2) · 4 = 24 and ends before
        // 28.
        EXPECT_EQ(std::vector<uint8_t>(back.begin() + (1 * 4 + 2) * 4, back.begin() + (1 * 4 + 3) * 4), k.rgba)
            << k.name;
    }
    TVXRendererContextDeleteTexture(c_.get(), atlas.get());
}

TEST_F(EngineGLTextures, SizedAndDepthTexturesHaveTheirStorage) {
    Ref<TVXTexture> colour = TVXRendererContextCreateTextureWithSize(c_.get(), 8, 4, nullptr, true);
    Ref<TVXTexture> depth = TVXRendererContextCreateDepthTextureWithSize(c_.get(), 8, 4, nullptr);
    struct Case {
        TVXTexture* texture;
        GLint internalFormat;
    };
    for (const Case& k : {Case{colour.get(), GL_RGBA}, Case{depth.get(), GL_DEPTH_COMPONENT24}}) {
        ASSERT_NE(k.texture, nullptr);
        EXPECT_EQ(TVXTextureGetFormat(k.texture), uint32_t(k.internalFormat));
        GLint format = 0, width = 0;
        glBindTexture(GL_TEXTURE_2D, TVXTextureGetID(k.texture));
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glBindTexture(GL_TEXTURE_2D, bound_);
        EXPECT_EQ(width, 8);
        // The exact format is compared just for depth, which was requested with a size. For plain
        // GL_RGBA the driver picks the storage and may report a sized format instead.
        if (k.internalFormat == GL_DEPTH_COMPONENT24) {
            EXPECT_EQ(format, GL_DEPTH_COMPONENT24);
        }
    }
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    for (TVXTexture* t : {colour.get(), depth.get()}) TVXRendererContextDeleteTexture(c_.get(), t);
}

TEST_F(EngineGLTextures, DeletionWaitsForTheLockAndSparesAttachments) {
    Ref<TVXTexture> texture = TVXRendererContextCreateTextureWithSize(c_.get(), 2, 2, nullptr, true);
    // Saved now because the texture object forgets its name once deleted, and glIsTexture has to
    // be asked about the old one.
    GLuint name = TVXTextureGetID(texture.get());
    TVXVRAMResourceLock(texture.get());
    // While the lock is held the request has no effect: both the name and the GL texture remain.
    TVXRendererContextDeleteTexture(c_.get(), texture.get());
    EXPECT_EQ(TVXTextureGetID(texture.get()), name);
    EXPECT_TRUE(glIsTexture(name));
    // Unlocking does not carry out the refused request: the texture is still alive after the next
    // attempt, which the attachment flag turns away. A caller has to ask again once both obstacles
    // are gone.
    TVXVRAMResourceUnlock(texture.get());
    TVXVRAMResourceSetIsAttachment(texture.get(), true);
    TVXRendererContextDeleteTexture(c_.get(), texture.get());
    EXPECT_TRUE(glIsTexture(name));
    TVXVRAMResourceSetIsAttachment(texture.get(), false);
    TVXRendererContextDeleteTexture(c_.get(), texture.get());
    EXPECT_EQ(TVXTextureGetID(texture.get()), 0u);
    EXPECT_FALSE(glIsTexture(name));
}

namespace {

// A DDS file: the 128-byte header, then the levels.
std::vector<uint8_t> dds(uint32_t width, uint32_t height, uint32_t levels, const char* fourCC,
                         const std::vector<uint8_t>& payload) {
    // Fields that are not written stay zero. Offsets count from the start of the file, so they
    // include the four bytes of the leading tag.
    std::vector<uint8_t> out(128, 0);
    // Copies the number in host byte order, which matches the little-endian file format on
    // little-endian machines.
    auto put = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
    std::memcpy(out.data(), "DDS ", 4);
    // The header size leaves out the four-byte tag: 128 − 4 = 124.
    put(4, 124);
    put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);
    // Height comes before width in this header, the reverse of the parameter order.
    put(12, height);
    put(16, width);
    put(20, uint32_t(payload.size()));
    put(28, levels);
    put(76, 32);
    // Marks the four-character code at offset 84 as the description of the pixel format.
    put(80, 0x4);
    std::memcpy(out.data() + 84, fourCC, 4);
    put(108, 0x1000 | 0x400000 | 0x8);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace

TEST_F(EngineGLTextures, DDSLevelsUploadCompressedWithTheirMipmapChain) {
    struct Case {
        uint32_t levels;
        GLint minFilter, maxLevel;
        bool mipmapped;
    };
    // Three levels call for mipmap filtering and a last level of 2, one level for plain linear
    // filtering and a last level of 0.
    for (const Case& k : {Case{3, GL_LINEAR_MIPMAP_LINEAR, 2, true}, Case{1, GL_LINEAR, 0, false}}) {
        // DXT1: 8 bytes per 4 × 4 block; 8 × 8, 4 × 4 and 2 × 2 take 4, 1 and 1 blocks.
        std::vector<uint8_t> payload(k.levels == 3 ? 48 : 32, 0);
        std::vector<uint8_t> file = dds(8, 8, k.levels, "DXT1", payload);
        Ref<TVXImage> image = TVXImageCreateWithData(RfDataCreate(nullptr, file.data(), RfIndex(file.size())).get());
        ASSERT_TRUE(TVXImageIsDDS(image.get()));
        GLStateSnapshot before(gl_.context());
        Ref<TVXTexture> texture = TVXRendererContextCreateTextureWithImage(c_.get(), image.get(), nullptr);
        EXPECT_EQ(before.differencesFrom(GLStateSnapshot(gl_.context())), "");
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(TVXTextureIsMipmapped(texture.get()), k.mipmapped);
        // Compressed uploads record 0 here, unlike bitmaps, which record their pixel format.
        EXPECT_EQ(TVXTextureGetFormat(texture.get()), 0u);
        glBindTexture(GL_TEXTURE_2D, TVXTextureGetID(texture.get()));
        // The starting values differ from the expected ones, so a query that fails to write its
        // result cannot pass.
        GLint minFilter = 0, maxLevel = -1, compressed = 0, width = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        // Looks at the last level, to show that the chain was uploaded to its end and kept
        // compressed. With three levels its width is 8 / 2 / 2 = 2.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, GLint(k.levels - 1), GL_TEXTURE_COMPRESSED, &compressed);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, GLint(k.levels - 1), GL_TEXTURE_WIDTH, &width);
        glBindTexture(GL_TEXTURE_2D, bound_);
        EXPECT_EQ(minFilter, k.minFilter);
        // The chain stops at 2 × 2 and not at 1 × 1. Without this limit GL would treat the texture
        // as incomplete when sampled with mipmaps.
        EXPECT_EQ(maxLevel, k.maxLevel);
        EXPECT_EQ(compressed, GL_TRUE);
        EXPECT_EQ(width, k.levels == 3 ? 2 : 8);
        TVXRendererContextDeleteTexture(c_.get(), texture.get());
    }
}

TEST(RendererTextures, DDSLevelLengthsFollowTheBlockOrPixelSize) {
    TVXImageDDSInfo dxt1{};
    dxt1.compressed = true;
    dxt1.blockBytes = 8;
    TVXImageDDSInfo dxt5 = dxt1;
    dxt5.blockBytes = 16;
    TVXImageDDSInfo bgra{};
    bgra.glPixelFormat = GL_BGRA;
    bgra.glPixelType = GL_UNSIGNED_BYTE;
    TVXImageDDSInfo rgb565{};
    rgb565.glPixelFormat = GL_RGB;
    rgb565.glPixelType = GL_UNSIGNED_SHORT_5_6_5;
    struct Case {
        const TVXImageDDSInfo* info;
        uint32_t width, height;
        uint64_t bytes;
    };
    // Partial blocks count as whole ones: 5 × 1 needs two DXT1 blocks, 16 bytes, and 2 × 2 still
    // needs one, 8 bytes. Uncompressed sizes are width · height · pixel size, so 3 × 1 at four
    // bytes gives 12. Null info gives 0.
    const Case cases[] = {{&dxt1, 8, 8, 32}, {&dxt1, 2, 2, 8},  {&dxt1, 5, 1, 16},  {&dxt5, 8, 4, 32},
                          {&bgra, 4, 4, 64}, {&bgra, 3, 1, 12}, {&rgb565, 2, 2, 8}, {nullptr, 4, 4, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(TVXDDSLevelByteLength(k.info, k.width, k.height), k.bytes) << k.width << " x " << k.height;

    // An upload takes the levels before the first one shorter than its size needs.
    Ref<RfArray> levels = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    // The same three lengths are measured below against different formats and base sizes, so the
    // count depends on what each level needs and not on how many there are.
    for (RfIndex length : {32, 8, 4}) {
        std::vector<uint8_t> bytes(size_t(length), 0);
        RfArrayAppendValue(levels.get(), RfDataCreate(kRfAllocatorDefault, bytes.data(), length).get());
    }
    dxt1.levels = levels.get();
    EXPECT_EQ(TVXDDSUploadableLevelCount(&dxt1, 8, 8), 2) << "the 2 × 2 level holds 4 of its block's 8 bytes";
    // 16 × 8 is eight blocks of 8 bytes, so 64 are needed and 32 are there. If the first level
    // falls short, nothing can be uploaded, even though later levels exist.
    EXPECT_EQ(TVXDDSUploadableLevelCount(&dxt1, 16, 8), 0) << "the first level holds half of 16 × 8";
    // This copy was made before the levels were attached to dxt1, so it has none, and the count is
    // 0.
    EXPECT_EQ(TVXDDSUploadableLevelCount(&dxt5, 8, 8), 0);
    dxt5.levels = levels.get();
    EXPECT_EQ(TVXDDSUploadableLevelCount(&dxt5, 4, 8), 1) << "32 bytes for 4 × 8, then 8 of the 16 for 2 × 4";
    bgra.levels = levels.get();
    // A side that reaches 1 stays there while the other goes on halving, and each level exactly
    // meets its need at four bytes per pixel.
    EXPECT_EQ(TVXDDSUploadableLevelCount(&bgra, 2, 4), 3) << "32, 8 and 4 bytes for 2 × 4, 1 × 2 and 1 × 1";
}

TEST_F(EngineGLTextures, PVRTCGivesAnEmptyTextureWhereTheRendererCannotDecodeIt) {
    // A PVRTC file: the 52-byte legacy header, then one 8 × 8 level of 4-bit data (32 bytes).
    std::vector<uint8_t> file(52 + 32, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    // The numbers follow the layout of the legacy header: its own size first, then height, width,
    // format, data length and bits per pixel. The length agrees with the image: 8 · 8 · 4 bits are
    // 32 bytes.
    put(0, 52);
    put(4, 8);
    put(8, 8);
    put(16, 0x19);
    put(20, 32);
    put(24, 4);
    // The tag by which the legacy header is recognised, written as one 32-bit number.
    put(44, 0x21525650);
    put(48, 1);
    Ref<TVXImage> image = TVXImageCreateWithData(RfDataCreate(nullptr, file.data(), RfIndex(file.size())).get());
    // Stops here if the file is not recognised, since the upload below would then take another
    // path.
    ASSERT_TRUE(TVXImageIsPVRTC(image.get()));
    EngineLog log;
    Ref<TVXTexture> texture = TVXRendererContextCreateTextureWithImage(c_.get(), image.get(), nullptr);
    // An undecodable format still yields a texture object, so callers cannot rely on null to
    // notice it; the zero size and the log line are the signs.
    ASSERT_NE(texture, nullptr);
    // Starts at −1 so that the zeros checked below must have been written by the call.
    double w = -1, h = -1;
    TVXTextureGetSize(texture.get(), &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(log.countContaining("PVRTC textures are not supported by this renderer"), 1u);
    // The refusal must not leave a GL error behind for a later check to trip over.
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    TVXRendererContextDeleteTexture(c_.get(), texture.get());
}
