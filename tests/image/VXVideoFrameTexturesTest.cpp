// OpenGL video frames as texture buffers: the buffer that reads its pixels back through the
// video-frame layer, 4:2:2 frames uploaded as YCbCr textures and sampled on llvmpipe, and images
// turned into video frames.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstring>
#include <vector>

#include "graph/VXColor.h"
#include "image/VXExporter_Framely.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageSurface.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXImageTextureBuffer_FyOpenGLTexture.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Framely.h"
#include "platform/Fy/FyImageBuffer.h"
#include "platform/Fy/FyImageData.h"
#include "platform/Fy/FyOpenGL.h"
#include "render/VXZGLContext.h"
#include "tests/image/ImageManagerGL.h"

namespace {

using F = VXPixelFormat;

// A w x h ARGB frame whose bytes are all different: byte i of row y is (y * 64 + i * 5) mod 256.
Ref<FyPixelBuffer> argbFrame(uint64_t w, uint64_t h) {
    Ref<FyPixelBuffer> f = FyPixelBufferCreate(w, h, kFyPixelFormat32ARGB);
    f->lockBaseAddress(0);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t i = 0; i < w * 4; ++i)
            static_cast<uint8_t*>(f->baseAddress())[y * f->bytesPerRow() + i] = uint8_t(y * 64 + i * 5);
    f->unlockBaseAddress(0);
    f->setColorSpace(VXGetIndexedColorSpace(2));
    return f;
}

// Rows y0.. of a pixel buffer's memory, x0.. w pixels of `bpp` bytes each, packed.
std::vector<uint8_t> memoryRect(FyPixelBuffer* f, uint64_t x0, uint64_t y0, uint64_t w, uint64_t h, uint64_t bpp) {
    std::vector<uint8_t> out;
    f->lockBaseAddress(0);
    for (uint64_t y = y0; y < y0 + h; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(f->baseAddress()) + y * f->bytesPerRow() + x0 * bpp;
        out.insert(out.end(), row, row + w * bpp);
    }
    f->unlockBaseAddress(0);
    return out;
}

// A 4 x 2 frame in a 4:2:2 order over a GPU-shareable surface: a white pair, then a red pair
// (BT.601 video levels), the same on both rows.
Ref<FyPixelBuffer> yuvFrame(uint32_t type) {
    const uint8_t white[4] = {235, 128, 128, 0}, red[4] = {81, 90, 240, 0};  // Y, Cb, Cr
    Ref<VXImageSurface> surface = VXImageSurface::create({4, 2, 16, 2, type});
    if (!surface) return nullptr;
    auto* base = static_cast<uint8_t*>(surface->baseAddress());
    for (int y = 0; y < 2; ++y)
        for (int pair = 0; pair < 2; ++pair) {
            const uint8_t* c = pair ? red : white;
            uint8_t* q = base + y * 16 + pair * 4;
            const uint8_t yuvs[4] = {c[0], c[1], c[0], c[2]}, uyvy[4] = {c[1], c[0], c[2], c[0]};
            std::memcpy(q, type == kFyPixelFormat422YpCbCr8_yuvs ? yuvs : uyvy, 4);
        }
    Ref<FyPixelBuffer> frame = FyPixelBufferCreateWithSurface(surface.get(), base, 4, 2, 16, type);
    if (frame)
        frame->setAttachment(kFyImageBufferYCbCrMatrixKey, KsValue(kFyImageBufferYCbCrMatrix_ITU_R_601_4),
                             FyAttachmentMode::ShouldPropagate);
    return frame;
}

class VideoFrameTextures : public vxtest::ImageManagerGL {
protected:
    VideoFrameTextures() : ImageManagerGL(true) {}

    // Draws a rectangle texture 1:1 into a new BGRA texture by the fixed-function pipeline and
    // answers the B, G, R, A bytes, first texture row first.
    std::vector<uint8_t> drawn(uint32_t name, uint64_t w, uint64_t h) {
        Ref<VXImageTextureBuffer> target =
            VXImageTextureBuffer::makeWithContext(thread, F::pixelFormatBGRA8(), GL_TEXTURE_RECTANGLE, w, h, nullptr);
        if (!target) return {};
        VXZGLContext* c = target->beginRenderTexture(false, nullptr, thread->virtualScreen());
        if (!c) return {};
        ZGLLockContext(c->ZGLContext());
        GLint mode = 0, bound = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bound);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(0, double(w), 0, double(h), -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glEnable(GL_TEXTURE_RECTANGLE);
        glBindTexture(GL_TEXTURE_RECTANGLE, name);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(0, 0);
        glTexCoord2f(float(w), 0);
        glVertex2f(float(w), 0);
        glTexCoord2f(float(w), float(h));
        glVertex2f(float(w), float(h));
        glTexCoord2f(0, float(h));
        glVertex2f(0, float(h));
        glEnd();
        glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(bound));
        glDisable(GL_TEXTURE_RECTANGLE);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GLenum(mode));
        ZGLUnlockContext(c->ZGLContext());
        target->endRenderTextureAndFinish(true);
        std::vector<uint8_t> out(size_t(w * h * 4));
        if (!target->downloadTextureWithBounds(target->boundsRect(), out.data(), w * 4)) return {};
        return out;
    }
};

}  // namespace

// A frame's texture becomes the frame's own texture buffer, whose partial reads give the frame's
// pixels (rows from the first texture row) whether they come from the pixel buffer the texture was
// uploaded from or from the texture itself, and agree with the generic texture read.
TEST_F(VideoFrameTextures, OpenGLFramesDownloadThroughTheirOwnTextureBuffer) {
    Ref<FyOpenGLTextureCache> cache = FyOpenGLTextureCache::create(thread->ZGLContext());
    ASSERT_TRUE(cache);
    Ref<FyPixelBuffer> source = argbFrame(6, 4);
    // The same pixels in an OpenGL buffer, which has no pixel buffer behind it.
    Ref<FyOpenGLTexture> uploaded = cache->createTextureFromImage(source.get());
    ASSERT_TRUE(uploaded);
    Ref<FyOpenGLBuffer> gl = VXImageCreateFyOpenGLBuffer(VXImageCreateWithFyImageBuffer(source.get(), nullptr).get(),
                                                         manager.get(), nullptr);
    ASSERT_TRUE(gl) << "an image drawn into a new OpenGL frame";
    Ref<FyOpenGLTexture> shared = cache->createTextureFromImage(gl.get());
    ASSERT_TRUE(shared);
    Ref<FyPixelBuffer> glPixels = FyPixelBufferCreateFromFyImageBufferRef(gl.get());
    ASSERT_TRUE(glPixels);

    struct Case {
        const char* name;
        FyOpenGLTexture* texture;
        FyPixelBuffer* expected;  // the frame's rows in texture order
        VXPixelFormat* format;
    } cases[] = {{"uploaded", uploaded.get(), source.get(), F::pixelFormatARGB8()},
                 {"OpenGL buffer", shared.get(), glPixels.get(), F::pixelFormatBGRA8()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXProvider_Framely> provider = VXProvider_Framely::makeWithFyImageBuffer(c.texture, nullptr);
        ASSERT_TRUE(provider);
        Ref<VXImageTextureBuffer> buffer =
            provider->createTextureBufferForManager(manager.get(), c.format, 0, nullptr, DyRect{}, nullptr, nullptr);
        ASSERT_TRUE(buffer);
        auto* own = ksCast<VXImageTextureBuffer_FyOpenGLTexture>(buffer.get());
        ASSERT_TRUE(own) << buffer->description();
        EXPECT_EQ(own->videoTexture(), c.texture);
        EXPECT_EQ(buffer->name(), c.texture->name());
        for (DyRect r : {DyRectMake(0, 0, 6, 4), DyRectMake(1, 1, 3, 2), DyRectMake(5, 3, 1, 1)}) {
            SCOPED_TRACE(std::to_string(r.origin.x) + "," + std::to_string(r.origin.y));
            const auto w = uint64_t(r.size.width), h = uint64_t(r.size.height);
            const uint64_t rowBytes = w * 4 + 8;  // rows apart by more than their length
            std::vector<uint8_t> own(size_t(rowBytes * h), 0xEE), generic(own);
            ASSERT_TRUE(buffer->downloadTextureWithBounds(r, own.data(), rowBytes));
            ASSERT_TRUE(buffer->VXImageTextureBuffer::downloadTextureWithBounds(r, generic.data(), rowBytes));
            EXPECT_EQ(own, generic);
            std::vector<uint8_t> packed;
            for (uint64_t y = 0; y < h; ++y) {
                EXPECT_EQ(own[size_t(y * rowBytes + w * 4)], 0xEE) << "nothing written between rows";
                packed.insert(packed.end(), own.begin() + long(y * rowBytes), own.begin() + long(y * rowBytes + w * 4));
            }
            EXPECT_EQ(packed, memoryRect(c.expected, uint64_t(r.origin.x), uint64_t(r.origin.y), w, h, 4));
        }
        // Rectangles the frame cannot answer.
        uint8_t sink[64];
        EXPECT_FALSE(buffer->downloadTextureWithBounds(DyRectMake(-1, 0, 2, 1), sink, 16));
        EXPECT_FALSE(FyImageBufferProvideImageData(c.texture, sink, 16, 5, 0, 2, 1));
        EXPECT_FALSE(FyImageBufferProvideImageData(c.texture, sink, 4, 0, 0, 2, 1)) << "rows too short";
        // The whole pipeline reads the frame back through it.
        Ref<VXImagePixelBuffer> back =
            manager->createPixelBufferFromTextureBuffer(buffer.get(), buffer->boundsRect(), nullptr);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->pixelsWide(), 6u);
    }
    // The buffer keeps the frame alive: its texture is still readable once the caller's goes.
    Ref<VXProvider_Framely> provider = VXProvider_Framely::makeWithFyImageBuffer(uploaded.get(), nullptr);
    Ref<VXImageTextureBuffer> kept = provider->createTextureBufferForManager(manager.get(), F::pixelFormatARGB8(), 0,
                                                                             nullptr, DyRect{}, nullptr, nullptr);
    ASSERT_TRUE(kept);
    provider = nullptr;
    uploaded = nullptr;
    std::vector<uint8_t> all(6 * 4 * 4);
    ASSERT_TRUE(kept->downloadTextureWithBounds(kept->boundsRect(), all.data(), 24));
    EXPECT_EQ(all, memoryRect(source.get(), 0, 0, 6, 4, 4));
}

// 4:2:2 frames in both byte orders become YCbCr textures that sample as their colours, and read
// back byte for byte; a 'yuvs' frame in a shareable surface reaches a texture without converters.
TEST_F(VideoFrameTextures, FourTwoTwoFramesBecomeYCbCrTextures) {
    if (!thread->isExtensionSupported("GL_MESA_ycbcr_texture")) GTEST_SKIP() << "no YCbCr textures on this context";
    Ref<FyOpenGLTextureCache> cache = FyOpenGLTextureCache::create(thread->ZGLContext());
    ASSERT_TRUE(cache);
    for (uint32_t type : {kFyPixelFormat422YpCbCr8, kFyPixelFormat422YpCbCr8_yuvs}) {
        SCOPED_TRACE(type == kFyPixelFormat422YpCbCr8 ? "2vuy" : "yuvs");
        Ref<FyPixelBuffer> frame = yuvFrame(type);
        ASSERT_TRUE(frame);
        Ref<FyOpenGLTexture> texture = cache->createTextureFromImage(frame.get());
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->pixelFormatType(), type);
        std::vector<uint8_t> pixels = drawn(texture->name(), 4, 2);
        ASSERT_EQ(pixels.size(), 32u);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                const uint8_t* p = &pixels[size_t((y * 4 + x) * 4)];
                const int green = x < 2 ? 255 : 0, blue = x < 2 ? 255 : 0;  // white, then red
                EXPECT_NEAR(p[2], 255, 3);
                EXPECT_NEAR(p[1], green, 3);
                EXPECT_NEAR(p[0], blue, 3);
            }
        // The frame's bytes come back as they were uploaded.
        std::vector<uint8_t> back(8 * 2);
        ASSERT_TRUE(FyImageBufferProvideImageData(texture.get(), back.data(), 8, 0, 0, 4, 2));
        EXPECT_EQ(back, memoryRect(frame.get(), 0, 0, 4, 2, 2));
        uint8_t sink[16];
        EXPECT_FALSE(FyImageBufferProvideImageData(texture.get(), sink, 16, 1, 0, 2, 1)) << "a split pixel pair";
    }
    // Through the provider: the frame's own format as a texture, drawn as the frame.
    Ref<FyPixelBuffer> frame = yuvFrame(kFyPixelFormat422YpCbCr8_yuvs);
    Ref<VXProvider_Framely> provider = VXProvider_Framely::makeWithFyImageBuffer(frame.get(), nullptr);
    ASSERT_TRUE(provider);
    ASSERT_EQ(provider->supportedTextureBufferFormatsForManager(manager.get()),
              std::vector<VXPixelFormat*>{F::pixelFormatYUVS()});
    Ref<VXImageTextureBuffer> buffer = provider->createTextureBufferForManager(manager.get(), F::pixelFormatYUVS(), 0,
                                                                               nullptr, DyRect{}, nullptr, nullptr);
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(ksCast<VXImageTextureBuffer_FyOpenGLTexture>(buffer.get()));
    std::vector<uint8_t> pixels = drawn(buffer->name(), 4, 2);
    ASSERT_EQ(pixels.size(), 32u);
    EXPECT_NEAR(pixels[2 * 4 + 2], 255, 3);
    EXPECT_NEAR(pixels[2 * 4 + 1], 0, 3);
    EXPECT_NEAR(pixels[1 * 4 + 0], 255, 3);
}

// Images become new video frames of the image's pixels through their two members.
TEST_F(VideoFrameTextures, ImagesBecomeVideoFrames) {
    Ref<FyPixelBuffer> source = argbFrame(6, 4);
    Ref<VXImage> image = VXImageCreateWithFyImageBuffer(source.get(), nullptr);
    ASSERT_TRUE(image);
    KsDictionary clean{{kVXExporterFramelyCleanAperture, KsValue::rect(1, 1, 4, 2)}};
    Ref<FyPixelBuffer> pixels = image->createFyPixelBufferForManager(manager.get(), &clean);
    ASSERT_TRUE(pixels);
    EXPECT_NE(pixels.get(), source.get()) << "a new frame for a tagged request";
    EXPECT_TRUE(pixels->surface()) << "over a shareable surface";
    EXPECT_TRUE(FyImageBufferHasCleanRect(pixels.get()));
    EXPECT_EQ(pixels->width(), 6u);
    Ref<FyOpenGLBuffer> gl = image->createFyOpenGLBufferForManager(manager.get(), nullptr);
    ASSERT_TRUE(gl);
    EXPECT_EQ(gl->width(), 6u);
    EXPECT_EQ(gl->height(), 4u);
    EXPECT_FALSE(VXImageCreateFyPixelBuffer(nullptr, manager.get(), nullptr));
    EXPECT_FALSE(image->createFyOpenGLBufferForManager(nullptr, nullptr));
    EXPECT_FALSE(image->createFyPixelBufferForManager(nullptr, nullptr));
    // The generic form gives the same kind of frame.
    KsValue generic = image->createRepresentationOfType("FyPixelBuffer", manager.get(), nullptr);
    EXPECT_TRUE(ksCast<FyPixelBuffer>(generic.getIfObject()));
    EXPECT_TRUE(image->createRepresentationOfType("FyPixelBuffer", nullptr, nullptr).isNull());
    EXPECT_TRUE(image->createRepresentationOfType("NoSuchType", manager.get(), nullptr).isNull());
}
