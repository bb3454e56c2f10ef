// Texture buffers on their own: creation and wrapping, uploads with every kind of row length,
// renderings with and without depth, matrices and binding, purge marks, and the state rules (a
// refused begin leaves the buffer free; calls out of order raise). Every GL sequence is checked to
// leave the contexts' state as it found it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "image/VXImageManager.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "render/VXZGLContext.h"
#include "tests/image/ImageManagerGL.h"
#include "tests/image/ImageTestPixels.h"
#include "tests/support/Exceptions.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/GLTestSupport.h"

namespace {

using vxtest::GLStateSnapshot;
using T = VXImageTextureBuffer;

// Packed rows for a read-back of the test's own, put back afterwards.
struct PixelStoreForTest {
    GLint alignment = 4;
    PixelStoreForTest() {
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }
    ~PixelStoreForTest() { glPixelStorei(GL_PACK_ALIGNMENT, alignment); }
};

class TextureFixture : public vxtest::ImageManagerGL {
protected:
    TextureFixture() : ImageManagerGL(true) {}

    Ref<T> make(uint32_t target, uint64_t w, uint64_t h, const KsDictionary* options = nullptr,
                VXPixelFormat* f = VXPixelFormat::pixelFormatBGRA8()) {
        return T::makeWithContext(thread, f, target, w, h, options);
    }

    // Fills a rendering with a colour, optionally drawing two overlapping quads with depth test.
    static void drawQuads(VXZGLContext* c, bool depthTest) {
        ZGLLockContext(c->ZGLContext());
        vxtest::IdentityMatrices identity;
        if (depthTest) glEnable(GL_DEPTH_TEST);
        glClear(GL_DEPTH_BUFFER_BIT);
        glBegin(GL_QUADS);
        glColor4f(1, 0, 0, 1);  // near
        for (auto [x, y] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) glVertex3f(float(x), float(y), -0.5f);
        glColor4f(0, 1, 0, 1);  // far, drawn last
        for (auto [x, y] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) glVertex3f(float(x), float(y), 0.5f);
        glEnd();
        glColor4f(1, 1, 1, 1);
        if (depthTest) glDisable(GL_DEPTH_TEST);
        identity.pop();
        ZGLUnlockContext(c->ZGLContext());
    }
};

}  // namespace

TEST(VXImageTextureBufferNames, TablesAndMipmapLevels) {
    EXPECT_STREQ(StringFromTextureTarget(GL_TEXTURE_RECTANGLE), "GL_TEXTURE_RECTANGLE_EXT");
    EXPECT_EQ(StringFromTextureTarget(0x1234), nullptr);
    EXPECT_EQ(ParameterNameFromTextureTarget(GL_TEXTURE_CUBE_MAP), 0x8514u);
    EXPECT_EQ(ParameterNameFromTextureTarget(0x1234), 0u);
    for (uint32_t t : {0x0DE0u, 0x0DE1u, 0x806Fu, 0x84F5u, 0x8513u})
        EXPECT_EQ(TextureTargetFromString(StringFromTextureTarget(t)), t);
    EXPECT_EQ(TextureTargetFromString("GL_TEXTURE_4D"), 0u);
    EXPECT_EQ(ImageWrappingModeFromString("MirroredRepeat"), 3);
    EXPECT_EQ(ImageWrappingModeFromString("Wrap"), 0);
    EXPECT_EQ(ImageFilteringModeFromString("Trilinear"), 2);
    EXPECT_EQ(StringFromImageFilteringMode(3), nullptr);
    EXPECT_STREQ(StringFromImageWrappingMode(2), "Repeat");
    const std::pair<uint64_t, uint64_t> levels[] = {{0, 0}, {1, 0}, {2, 1},     {3, 2},
                                                    {4, 2}, {5, 3}, {1024, 10}, {1025, 11}};
    for (auto [n, k] : levels) EXPECT_EQ(GetMaxMipmapLevel(n), k) << n;
}

// The matrix maps the unit square onto the texture: turned for flipped textures, scaled to texels
// for rectangle targets, absent for an unflipped 2-D texture; binding pushes it on the unit's
// texture matrix and unbinding puts everything back.
TEST_F(TextureFixture, MatricesAndBinding) {
    struct Case {
        uint32_t target;
        bool flipped;
        std::vector<double> matrix;  // empty: none
    } cases[] = {
        {GL_TEXTURE_2D, false, {}},
        {GL_TEXTURE_2D, true, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1}},
        {GL_TEXTURE_RECTANGLE, false, {6, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {GL_TEXTURE_RECTANGLE, true, {6, 0, 0, 0, 0, -4, 0, 0, 0, 0, 1, 0, 0, 4, 0, 1}},
    };
    for (const Case& c : cases) {
        Ref<T> t = make(c.target, 6, 4);
        ASSERT_TRUE(t);
        T::SavedState state;
        EXPECT_EQ(
            reasonOf([&] { t->bindTextureToContext(thread, GL_TEXTURE1, true, &state); }),
            "-[VXImageTextureBuffer bindTextureToZGLContext:textureUnit:applyInternalMatrix:externalMatrix:savedState:"
            "shadowBuffer:enableTexture:]: Image buffer must be initialized first");
        ASSERT_TRUE(t->beginUploadTexture(c.flipped, nullptr, 0));
        ASSERT_TRUE(t->uploadTextureWithBaseAddress(nullptr, nullptr, nullptr, 0));
        t->endUploadTexture();
        if (c.matrix.empty()) {
            EXPECT_EQ(t->matrix(), nullptr);
        } else {
            ASSERT_NE(t->matrix(), nullptr);
            EXPECT_EQ(std::vector<double>(t->matrix(), t->matrix() + 16), c.matrix);
        }
        GLStateSnapshot kept(thread->ZGLContext());
        const double external[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        t->bindTextureToZGLContext(thread->ZGLContext(), GL_TEXTURE1, true, external, &state);
        ZGLLockContext(thread->ZGLContext());
        GLint active = 0, bound = 0;
        GLdouble m[16];
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(GL_TEXTURE1);
        glGetIntegerv(ParameterNameFromTextureTarget(c.target), &bound);
        glGetDoublev(GL_TEXTURE_MATRIX, m);
        bool enabled = glIsEnabled(c.target);
        glActiveTexture(GLenum(active));
        ZGLUnlockContext(thread->ZGLContext());
        EXPECT_EQ(active, GL_TEXTURE0);
        EXPECT_EQ(uint32_t(bound), t->name());
        EXPECT_TRUE(enabled);
        std::vector<double> want =
            c.matrix.empty() ? std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} : c.matrix;
        for (int i : {0, 1, 4, 5}) want[i] *= 2;  // then the external scale
        EXPECT_EQ(std::vector<double>(m, m + 16), want);
        t->unbindTextureFromZGLContext(thread->ZGLContext(), GL_TEXTURE1, &state);
        EXPECT_EQ(kept.differencesFrom(GLStateSnapshot(thread->ZGLContext())), "");
    }
}

// Uploads read rows of any length: packed, padded by whole pixels (a row length) and padded by a
// part of a pixel (row by row); a second upload from the same memory replaces the contents.
TEST_F(TextureFixture, UploadsHonourTheRowLength) {
    VXPixelFormat* f = VXPixelFormat::pixelFormatRGB8();
    const uint64_t w = 5, h = 3;
    for (uint64_t rowBytes : {15u, 17u, 24u}) {
        SCOPED_TRACE(rowBytes);
        std::vector<uint8_t> memory(rowBytes * h, 0xEE);
        for (uint64_t y = 0; y < h; ++y)
            for (uint64_t i = 0; i < 15; ++i) memory[y * rowBytes + i] = uint8_t(y * 31 + i * 7 + rowBytes);
        Ref<T> t = make(GL_TEXTURE_2D, w, h, nullptr, f);
        ASSERT_TRUE(t->beginUploadTexture(false, nullptr, 0));
        ASSERT_TRUE(t->uploadTextureWithBaseAddress(memory.data(), nullptr, nullptr, rowBytes));
        t->endUploadTexture();
        std::vector<uint8_t> back(15 * h);
        ASSERT_TRUE(t->downloadTextureWithBounds(t->boundsRect(), back.data(), 15));
        for (uint64_t y = 0; y < h; ++y)
            EXPECT_EQ(std::memcmp(&back[y * 15], &memory[y * rowBytes], 15), 0) << "row " << y;
        // Again from the same memory, changed.
        for (uint64_t y = 0; y < h; ++y) memory[y * rowBytes] ^= 0xFF;
        ASSERT_TRUE(t->beginUploadTexture(false, nullptr, 0));
        ASSERT_TRUE(t->uploadTextureWithBaseAddress(memory.data(), nullptr, nullptr, rowBytes));
        t->endUploadTexture();
        ASSERT_TRUE(t->downloadTextureWithBounds(DyRectMake(1, 1, 3, 2), back.data(), 9));
        for (uint64_t y = 0; y < 2; ++y)
            EXPECT_EQ(std::memcmp(&back[y * 9], &memory[(y + 1) * rowBytes + 3], 9), 0) << "row " << y;
    }
    Ref<T> t = make(GL_TEXTURE_2D, w, h, nullptr, f);
    ASSERT_TRUE(t->beginUploadTexture(false, nullptr, 0));
    std::vector<uint8_t> small(14 * h);
    EXPECT_EQ(reasonOf([&] { t->uploadTextureWithBaseAddress(small.data(), nullptr, nullptr, 14); }),
              "-[VXImageTextureBuffer uploadTextureWithBaseAddress:releaseCallback:releaseInfo:bytesPerRow:]: Argument "
              "\"rowBytes\" does not verify \"(rowBytes >= [format packedBytesPerRowForWidth:width])\"");
    t->endUploadTexture();
}

// Memory handed over with a release callback goes back to its owner once the texture holds the
// pixels (the texture copies them), and a wrapped texture's callback runs when the buffer goes.
TEST_F(TextureFixture, ReleaseCallbacksRun) {
    static int released = 0;
    released = 0;
    auto callback = [](void*, void*) { ++released; };
    std::vector<uint8_t> memory(4 * 4 * 4, 0x40);
    {
        Ref<T> t = make(GL_TEXTURE_2D, 4, 4);
        ASSERT_TRUE(t->beginUploadTexture(false, nullptr, 0));
        ASSERT_TRUE(t->uploadTextureWithBaseAddress(memory.data(), callback, nullptr, 16));
        t->endUploadTexture();
        EXPECT_EQ(released, 1);
    }
    EXPECT_EQ(released, 1);

    GLuint name = 0;
    ZGLLockContext(thread->ZGLContext());
    glGenTextures(1, &name);
    GLint saved = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 4, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 2, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(saved));
    ZGLUnlockContext(thread->ZGLContext());
    {
        Ref<T> wrapped = T::makeWithTextureNameReadingSize(
            name, callback, nullptr, thread, VXPixelFormat::pixelFormatBGRA8(), GL_TEXTURE_2D, true, nullptr, nullptr);
        ASSERT_TRUE(wrapped);
        EXPECT_EQ(wrapped->pixelsWide(), 8u);
        EXPECT_EQ(wrapped->pixelsHigh(), 4u);
        EXPECT_EQ(wrapped->levels(), 2u);
        EXPECT_EQ(wrapped->status(), kVXImageBufferStatus_InitializedAtCreation);
        EXPECT_TRUE(wrapped->isFlipped());
        EXPECT_FALSE(wrapped->setPurgeable(true));  // nothing of its own to mark
    }
    EXPECT_EQ(released, 2);
    ZGLLockContext(thread->ZGLContext());
    GLboolean still = glIsTexture(name);
    glDeleteTextures(1, &name);
    ZGLUnlockContext(thread->ZGLContext());
    EXPECT_TRUE(still) << "the wrapped texture is the caller's to delete";

    EXPECT_EQ(
        reasonOf([&] {
            T::makeWithTextureName(0, nullptr, nullptr, thread, VXPixelFormat::pixelFormatBGRA8(), GL_TEXTURE_2D, 1, 1,
                                   0, false, nullptr, nullptr);
        }),
        "+[VXImageTextureBuffer initWithTextureName:releaseCallback:releaseInfo:context:format:target:width:height:"
        "mipmapLevels:flipped:colorSpace:options:]: Argument \"name\" cannot be null");
    EXPECT_EQ(reasonOf([&] { make(GL_TEXTURE_3D, 2, 2); }),
              "+[VXImageTextureBuffer initWithContext:format:target:pixelsWide:pixelsHigh:options:]: Argument "
              "\"target\" does "
              "not verify \"(target == GL_TEXTURE_1D) || (target == GL_TEXTURE_2D) || (target == "
              "GL_TEXTURE_RECTANGLE_EXT)\"");
    EXPECT_EQ(reasonOf([&] { make(GL_TEXTURE_2D, 2, 2, nullptr, VXPixelFormat::pixelFormatCMYK8()); }),
              "+[VXImageTextureBuffer initWithContext:format:target:pixelsWide:pixelsHigh:options:]: Argument "
              "\"format\" does "
              "not verify \"[format hasCompatibility:kVXPixelFormatCompatibility_OpenGL]\"");
    // With framebuffer objects turned off, the same context cannot be asked for, and nothing renders.
    KsUserDefaults::standard().setValue("VXDisableFBO", KsValue(true));
    KsDictionary same{{"texture.sameContext", true}};
    std::string sameReason = reasonOf([&] { make(GL_TEXTURE_2D, 2, 2, &same); });
    Ref<T> noFBO = make(GL_TEXTURE_2D, 2, 2);
    KsUserDefaults::standard().removeValue("VXDisableFBO");
    EXPECT_NE(sameReason.find("Invalid options"), std::string::npos) << sameReason;
    EXPECT_EQ(noFBO->beginRenderTexture(false, nullptr, 0), nullptr);
    EXPECT_EQ(noFBO->status(), kVXImageBufferStatus_New);
    KsDictionary depthTexture{{"texture.textureDepth", true}};
    EXPECT_NE(reasonOf([&] { make(GL_TEXTURE_RECTANGLE, 2, 2, &depthTexture); }).find("Invalid options for target"),
              std::string::npos);
}

// Renderings draw through the framebuffer object; with a depth attachment the nearer quad wins,
// without one the last drawn. The framebuffer object stays for the next rendering. A rendering on
// another thread draws in that thread's own context and is seen by this one once it ended.
TEST_F(TextureFixture, RenderingsUseDepthWhenAskedFor) {
    struct Case {
        int64_t depth;
        bool sameContext, depthTexture, otherThread;
        uint8_t red, green;
    } cases[] = {{0, false, false, false, 0, 255}, {24, false, false, false, 255, 0},
                 {16, true, false, false, 255, 0}, {32, false, false, false, 255, 0},
                 {24, false, true, false, 255, 0}, {24, false, false, true, 255, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + (c.sameContext ? " same context" : "") +
                     (c.depthTexture ? " depth texture" : "") + (c.otherThread ? " other thread" : ""));
        KsDictionary options{{"texture.depth", c.depth},
                             {"texture.sameContext", c.sameContext},
                             {"texture.textureDepth", c.depthTexture}};
        Ref<T> t = make(GL_TEXTURE_2D, 4, 4, &options);
        auto render = [&] {
            for (int round = 0; round < 2; ++round) {
                VXZGLContext* drawing = t->beginRenderTexture(false, nullptr, 0);
                ASSERT_TRUE(drawing);
                EXPECT_EQ(drawing == thread, !c.otherThread);
                GLStateSnapshot inside(drawing->ZGLContext());
                t->clearBuffer();
                drawQuads(drawing, c.depth != 0);
                EXPECT_EQ(inside.differencesFrom(GLStateSnapshot(drawing->ZGLContext())), "");
                uint32_t fbo = t->_frameBuffer();
                t->endRenderTexture();
                EXPECT_EQ(t->_frameBuffer(), fbo);
                EXPECT_EQ(t->status(), kVXImageBufferStatus_Initialized);
            }
        };
        if (c.otherThread) {
            std::thread other([&] {
                render();
                root->clearMinimalSharedContextForCurrentThread();
            });
            other.join();
        } else {
            render();
        }
        uint8_t px[4 * 4 * 4];
        ASSERT_TRUE(t->downloadTextureWithBounds(t->boundsRect(), px, 16));
        EXPECT_EQ(px[2], c.red);  // BGRA
        EXPECT_EQ(px[1], c.green);
        if (c.depthTexture) {
            // The shadow-buffer binding binds the depth texture, which holds the nearer quad's depth.
            T::SavedState state;
            t->bindTextureToZGLContext(thread->ZGLContext(), GL_TEXTURE0, false, nullptr, &state, true, true);
            ZGLLockContext(thread->ZGLContext());
            GLint bound = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            float depth[16] = {};
            {
                PixelStoreForTest store;
                glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
            }
            ZGLUnlockContext(thread->ZGLContext());
            t->unbindTextureFromZGLContext(thread->ZGLContext(), GL_TEXTURE0, &state, true, true);
            EXPECT_EQ(uint32_t(bound), t->_renderBuffer());
            EXPECT_NEAR(depth[5], 0.25, 1e-3);
        }
        Ref<VXImagePixelBuffer> whole = t->pixelBufferRepresentation();
        ASSERT_TRUE(whole);
        EXPECT_EQ(static_cast<uint8_t*>(whole->baseAddress())[2], c.red);
    }
}

// A begin that is refused, here because the framebuffer cannot be completed for a texture larger
// than the context allows, leaves the buffer free: a later update still begins.
TEST_F(TextureFixture, RefusedBeginLeavesTheBufferFree) {
    // Without framebuffer objects a rendering is refused.
    KsUserDefaults::standard().setValue("VXDisableFBO", KsValue(true));
    Ref<T> t = make(GL_TEXTURE_2D, 4, 1);
    KsUserDefaults::standard().removeValue("VXDisableFBO");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->beginRenderTexture(false, nullptr, 0), nullptr);
    EXPECT_EQ(t->status(), kVXImageBufferStatus_New);
    EXPECT_EQ(t->_frameBuffer(), 0u);
    EXPECT_TRUE(t->beginUploadTexture(false, nullptr, 0));
    EXPECT_EQ(t->status(), kVXImageBufferStatus_Updating);
    t->endUploadTexture();
    EXPECT_EQ(t->status(), kVXImageBufferStatus_Initialized);
}

// A size past the target's limit gets no texture, from the buffer class or the manager, and leaves
// no OpenGL error behind (the fixture compares the error flag); the limit itself is allowed.
TEST_F(TextureFixture, SizesPastTheLimitAreRefused) {
    for (uint32_t target : {uint32_t(GL_TEXTURE_2D), uint32_t(GL_TEXTURE_RECTANGLE)}) {
        SCOPED_TRACE(target);
        const uint64_t most = thread->maxTextureSizeForTarget(target);
        ASSERT_GT(most, 4u);
        for (auto [w, h] : {std::pair<uint64_t, uint64_t>{most + 1, 4}, {4, most + 1}, {20000 + most, 4}}) {
            EXPECT_FALSE(make(target, w, h)) << w << " x " << h;
            EXPECT_FALSE(
                manager->createTextureBufferWithFormat(VXPixelFormat::pixelFormatBGRA8(), target, w, h, nullptr))
                << w << " x " << h;
        }
        Ref<T> widest = make(target, most, 1);
        ASSERT_TRUE(widest);
        ASSERT_TRUE(widest->beginUploadTexture(false, nullptr, 0));
        EXPECT_TRUE(widest->uploadTextureWithBaseAddress(nullptr, nullptr, nullptr, 0));
        widest->endUploadTexture();
    }
}

// Calls out of order raise "Inconsistent state".
TEST_F(TextureFixture, CallsOutOfOrderRaise) {
    Ref<T> t = make(GL_TEXTURE_2D, 4, 4);
    EXPECT_EQ(reasonOf([&] { t->endRenderTexture(); }),
              "-[VXImageTextureBuffer endRenderTextureAndFinish:]: Inconsistent state");
    EXPECT_EQ(reasonOf([&] { t->endUploadTexture(); }), "-[VXImageTextureBuffer endUploadTexture]: Inconsistent state");
    EXPECT_FALSE(t->uploadTextureWithBaseAddress(nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(t->beginRenderTexture(false, nullptr, 0));
    EXPECT_EQ(reasonOf([&] { t->uploadTextureWithBaseAddress(nullptr, nullptr, nullptr, 0); }),
              "-[VXImageTextureBuffer uploadTextureWithBaseAddress:releaseCallback:releaseInfo:bytesPerRow:]: "
              "Inconsistent state");
    EXPECT_EQ(reasonOf([&] { t->beginUploadTexture(false, nullptr, 0); }),
              "-[VXImageTextureBuffer beginUploadTexture:colorSpace:virtualScreen:]: Inconsistent state");
    t->endRenderTexture();
    // An upload after a rendering drops the framebuffer object.
    ASSERT_TRUE(t->beginUploadTexture(false, nullptr, 0));
    EXPECT_EQ(t->_frameBuffer(), 0u);
    EXPECT_EQ(reasonOf([&] { t->beginRenderTexture(false, nullptr, 0); }),
              "-[VXImageTextureBuffer beginRenderTexture:colorSpace:virtualScreen:]: Inconsistent state");
    t->endUploadTexture();
}

// Purgeability is a mark; a purge the system made shows when the mark is taken off. The
// description names the target, the framebuffer and the mark.
TEST_F(TextureFixture, PurgeMarksAndDescription) {
    Ref<T> t = make(GL_TEXTURE_RECTANGLE, 4, 2);
    ASSERT_TRUE(t->beginRenderTexture(true, nullptr));  // the deprecated form
    t->endRenderTexture();
    ASSERT_NE(t->_frameBuffer(), 0u);
    EXPECT_EQ(
        t->description(),
        KsFormat("<VXImageTextureBuffer = %p | dimensions = 4x2 | format = Internal_BGRA8 | target = "
                 "GL_TEXTURE_RECTANGLE_EXT | flip = 1 | colorspace = (null) | render-in-texture = %i | virtual screen "
                 "= 0 | purgeable = 0>",
                 static_cast<const void*>(t.get()), int(t->_frameBuffer())));
    EXPECT_TRUE(t->setPurgeable(false));
    EXPECT_TRUE(t->setPurgeable(true));
    EXPECT_TRUE(t->purgeable());
    EXPECT_TRUE(t->setPurgeable(false));
    EXPECT_FALSE(t->purgeable());
    EXPECT_TRUE(t->setPurgeable(true));
    t->_purgeForTesting();
    EXPECT_FALSE(t->setPurgeable(false));
    EXPECT_TRUE(t->purgeable());
}

// A rendered texture asked to download through a temporary texture ("texture.textureDownload")
// reads the same rectangles as the direct read: rows from the first texture row, with row lengths
// in whole pixels or not.
TEST_F(TextureFixture, RenderedTexturesDownloadThroughATemporaryTextureWhenAsked) {
    VXPixelFormat* f = VXPixelFormat::pixelFormatBGRA8();
    const uint64_t w = 7, h = 5;
    Ref<VXImagePixelBuffer> source = vxtest::makeTestImage(f, w, h, false);
    ASSERT_TRUE(source);
    Ref<T> uploaded =
        manager->createTextureBufferFromPixelBuffer(source.get(), GL_TEXTURE_RECTANGLE, source->boundsRect(), nullptr);
    ASSERT_TRUE(uploaded);
    for (bool throughTexture : {false, true}) {
        SCOPED_TRACE(throughTexture ? "temporary texture" : "direct read");
        KsDictionary options{{"texture.textureDownload", throughTexture}};
        Ref<T> t = make(GL_TEXTURE_2D, w, h, &options, f);
        EXPECT_EQ((t->flags() & T::kFlagTextureDownload) != 0, throughTexture);
        VXZGLContext* c = t->beginRenderTexture(false, nullptr, 0);
        ASSERT_TRUE(c);
        ZGLLockContext(c->ZGLContext());
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(0, double(w), 0, double(h), -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        uploaded->drawTextureWithContext(c, DyRectMake(0, 0, double(w), double(h)));
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        ZGLUnlockContext(c->ZGLContext());
        t->endRenderTextureAndFinish(true);
        for (DyRect r : {DyRectMake(0, 0, 7, 5), DyRectMake(1, 2, 3, 2), DyRectMake(6, 4, 1, 1)})
            for (uint64_t extra : {uint64_t(0), uint64_t(3)}) {
                SCOPED_TRACE(KsStringFromRect(r) + " +" + std::to_string(extra));
                const auto rw = uint64_t(r.size.width), rh = uint64_t(r.size.height);
                const uint64_t rowBytes = rw * 4 + extra;
                std::vector<uint8_t> got(size_t(rowBytes * rh), 0xEE);
                ASSERT_TRUE(t->downloadTextureWithBounds(r, got.data(), rowBytes));
                for (uint64_t y = 0; y < rh; ++y)
                    for (uint64_t x = 0; x < rw; ++x) {
                        std::vector<uint8_t> want =
                            vxtest::pixelBytes(f, uint64_t(r.origin.x) + x, uint64_t(r.origin.y) + y);
                        ASSERT_EQ(std::vector<uint8_t>(got.begin() + long(y * rowBytes + x * 4),
                                                       got.begin() + long(y * rowBytes + x * 4 + 4)),
                                  want)
                            << "pixel " << x << "," << y;
                    }
                if (extra) {
                    EXPECT_EQ(got[size_t(rw * 4)], 0xEE) << "the gap between rows is left alone";
                }
            }
    }
}
