/*
 * Renders small scenes off screen, turns the result into an image with createSnapshotImageOfType,
 * and checks the texture behind that image. A test sets the colours of the fixture's clear patch
 * first, then renders, then takes the snapshot from the renderer's context. Pixels come back
 * through the image manager of the same renderer, which therefore stays referenced during the
 * checks. Raw GL calls run under the lock of their context, and a changed viewport is restored
 * before the unlock.
 */
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RenderTestSupport.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageProvider.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyColorSpace.h"
#include "render/VXRenderer.h"
#include "tests/support/LogCapture.h"

namespace {

// "VXImage" snapshots: a texture copied from the viewport, read back through the image manager.
class TextureSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        vxtest::registerRenderTestPatches();
        root = GFNode::make<VXPatch>();
        Ref<RClear> c = GFNode::make<RClear>();
        ASSERT_TRUE(root->addSubpatch(c.get()));
        // The raw pointer stays usable after this method because root holds the patch; the local
        // reference ends here.
        clear = c.get();
    }
    // Renders one frame off screen and answers the renderer.
    Ref<VXRenderer> render(VXPixelFormat* format, double width, double height) {
        // EXPECT is used because gtest's ASSERT macros cannot return from a function that has a
        // result. A failed creation comes back as null, and the caller asserts on it.
        Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(format, width, height, nullptr, root.get());
        EXPECT_TRUE(r);
        if (r) {
            EXPECT_TRUE(r->renderAtTime(0, nullptr));
        }
        return r;
    }
    static VXZGLContext* glOf(VXRenderer* r) { return r->renderingContext()->openGLContext(); }
    // Walks from image to provider to buffer and gives null when one of them is missing or of
    // another kind. The result is borrowed, so the image must stay referenced while it is used.
    static VXImageTextureBuffer* textureOf(VXImage* image) {
        auto* provider = ksCast<VXImageBufferProvider>(image ? image->provider() : nullptr);
        return provider ? ksCast<VXImageTextureBuffer>(provider->imageBuffer()) : nullptr;
    }
    // The texture's pixels in host memory, first row = lowest texture row.
    static Ref<VXImagePixelBuffer> download(VXRenderer* r, VXImageTextureBuffer* texture) {
        return r->renderingContext()->imageManager()->createPixelBufferFromTextureBuffer(texture, texture->boundsRect(),
                                                                                         nullptr);
    }
    static std::vector<int> bytesAt(const VXImagePixelBuffer* p, size_t x, size_t y) {
        const auto* row = static_cast<const uint8_t*>(p->baseAddress()) + y * p->bytesPerRow();
        return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    }
    Ref<VXPatch> root;
    RClear* clear = nullptr;
};

const std::vector<int> kRed{0, 0, 255, 255}, kBlue{255, 0, 0, 255};  // B, G, R, A in memory

TEST_F(TextureSnapshot, HoldsTheViewportInAnUnflippedRectangleTexture) {
    clear->inputColor->setRGBA(1, 0, 0, 1);
    clear->inputTopColor->setRGBA(0, 0, 1, 1);
    clear->inputTopRows->setIndexValue(3);
    Ref<VXRenderer> r = render(nullptr, 64, 48);
    ASSERT_TRUE(r);
    Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
    Ref<VXImage> image = ksCast<VXImage>(glOf(r.get())->createSnapshotImageOfType("VXImage", space.get()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->domainOfDefinition()->bounds(), DyRectMake(0, 0, 64, 48));
    VXImageTextureBuffer* texture = textureOf(image.get());
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->target(), uint32_t(GL_TEXTURE_RECTANGLE));
    EXPECT_FALSE(texture->isFlipped());
    EXPECT_EQ(texture->pixelFormat(), VXPixelFormat::pixelFormatBGRA8());
    EXPECT_EQ(texture->colorSpace(), space.get());
    EXPECT_EQ(texture->context(), glOf(r.get()));

    Ref<VXImagePixelBuffer> pixels = download(r.get(), texture);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->pixelsWide(), 64u);
    ASSERT_EQ(pixels->pixelsHigh(), 48u);
    // The lowest texture row is the bottom of the viewport; the top three rows are blue.
    for (size_t y : {0u, 44u}) EXPECT_EQ(bytesAt(pixels.get(), 63, y), kRed) << "row " << y;
    // With 48 rows and three of them blue, blue starts at 48 - 3 = 45. Rows 44 and 45 pin the
    // edge, and a flipped copy would show blue at row 0.
    for (size_t y : {45u, 47u}) EXPECT_EQ(bytesAt(pixels.get(), 0, y), kBlue) << "row " << y;

    // The snapshot keeps its pixels when the surface is drawn again.
    clear->inputColor->setRGBA(0, 1, 0, 1);
    ASSERT_TRUE(r->renderAtTime(1, nullptr));
    EXPECT_EQ(bytesAt(download(r.get(), texture).get(), 10, 10), kRed);
}

TEST_F(TextureSnapshot, CopiesOnlyTheCurrentViewport) {
    clear->inputColor->setRGBA(1, 0, 0, 1);
    clear->inputTopColor->setRGBA(0, 0, 1, 1);
    clear->inputTopRows->setIndexValue(3);
    Ref<VXRenderer> r = render(nullptr, 64, 48);
    ASSERT_TRUE(r);
    VXZGLContext* gl = glOf(r.get());
    Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
    // The lock covers changing and restoring the viewport as one step. The snapshot call therefore
    // has to work inside a held lock here and without one in other tests.
    gl->lock();
    GLint saved[4];
    glGetIntegerv(GL_VIEWPORT, saved);
    glViewport(8, 40, 16, 8);  // rows 40-47: five red ones under the three blue ones
    Ref<VXImage> image = ksCast<VXImage>(gl->createSnapshotImageOfType("VXImage", space.get()));
    glViewport(saved[0], saved[1], saved[2], saved[3]);
    gl->unlock();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->domainOfDefinition()->bounds(), DyRectMake(0, 0, 16, 8));
    Ref<VXImagePixelBuffer> pixels = download(r.get(), textureOf(image.get()));
    ASSERT_TRUE(pixels);
    // Texture row 4 is surface row 40 + 4 = 44, the last red one, and row 5 is surface row 45, the
    // first blue one.
    EXPECT_EQ(bytesAt(pixels.get(), 15, 4), kRed);
    EXPECT_EQ(bytesAt(pixels.get(), 0, 5), kBlue);
}

TEST_F(TextureSnapshot, FloatSurfaceGivesAFloatTexture) {
    // These values are exact in binary floating point, so the pixel can be compared for equality.
    clear->inputColor->setRGBA(0.25, 0.5, 0.75, 1);
    Ref<VXRenderer> r = render(VXPixelFormat::pixelFormatRGBAf(), 8, 4);
    ASSERT_TRUE(r);
    Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
    Ref<VXImage> image = ksCast<VXImage>(glOf(r.get())->createSnapshotImageOfType("VXImage", space.get()));
    VXImageTextureBuffer* texture = textureOf(image.get());
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->pixelFormat(), VXPixelFormat::pixelFormatRGBAf());
    GLint internal = 0;
    VXZGLContext* gl = glOf(r.get());
    gl->lock();
    // Asks GL for the storage really allocated, since the format object checked above would not
    // reveal a texture of lower precision.
    glBindTexture(GL_TEXTURE_RECTANGLE, texture->name());
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    gl->unlock();
    EXPECT_EQ(internal, GL_RGBA32F);

    Ref<VXImagePixelBuffer> pixels = download(r.get(), texture);
    ASSERT_TRUE(pixels);
    float p[4];
    // Picks the last pixel of the 8 x 4 image: row 3, then column 7 at 16 bytes per pixel, 112
    // bytes into the row. The order here is R, G, B, A, unlike the byte tests.
    std::memcpy(p, static_cast<const uint8_t*>(pixels->baseAddress()) + pixels->bytesPerRow() * 3 + 16 * 7, sizeof p);
    EXPECT_EQ((std::vector<float>{p[0], p[1], p[2], p[3]}), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
}

TEST_F(TextureSnapshot, ReleasingTheLastReferenceDeletesTheTextureFromAnyThread) {
    Ref<VXRenderer> r = render(nullptr, 16, 16);
    ASSERT_TRUE(r);
    VXZGLContext* gl = glOf(r.get());
    Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
    // A context of the same share group, neither the snapshot's nor the one that deletes.
    Ref<VXZGLContext> observer = gl->createMinimalSharedContextWithAdditionalAttributes(nullptr, false);
    ASSERT_TRUE(observer);
    // Texture names are common to a share group, so the observer can answer for a texture it never
    // bound.
    auto exists = [&](GLuint name) {
        observer->lock();
        bool is = glIsTexture(name) == GL_TRUE;
        observer->unlock();
        return is;
    };

    Ref<VXImage> here = ksCast<VXImage>(gl->createSnapshotImageOfType("VXImage", space.get()));
    ASSERT_TRUE(textureOf(here.get()));
    // The name is copied out now because the texture object goes away with the last image
    // reference.
    GLuint name = textureOf(here.get())->name();
    EXPECT_TRUE(exists(name));
    Ref<VXImage> copy = VXImage::makeWithImage(here.get());
    here = nullptr;
    EXPECT_TRUE(exists(name)) << "another image still holds the buffer";
    copy = nullptr;
    EXPECT_FALSE(exists(name));

    // The same when the last reference goes on a thread that never used the snapshot's context.
    Ref<VXImage> away = ksCast<VXImage>(gl->createSnapshotImageOfType("VXImage", space.get()));
    ASSERT_TRUE(textureOf(away.get()));
    name = textureOf(away.get())->name();
    EXPECT_TRUE(exists(name));
    // Moving the reference into the closure leaves none on this thread; a copy would keep the
    // texture alive. The join ensures the release is over before the name is tested.
    std::thread([image = std::move(away)]() mutable { image = nullptr; }).join();
    EXPECT_FALSE(exists(name));
}

TEST_F(TextureSnapshot, FailuresAnswerNothing) {
    Ref<VXRenderer> r = render(nullptr, 16, 16);
    ASSERT_TRUE(r);
    VXZGLContext* gl = glOf(r.get());
    Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
    gl->lock();
    GLint saved[4];
    glGetIntegerv(GL_VIEWPORT, saved);
    // A zero width is legal for glViewport and raises no error, so this refusal rests on the empty
    // area.
    glViewport(0, 0, 0, 16);
    EXPECT_FALSE(gl->createSnapshotImageOfType("VXImage", space.get())) << "empty viewport";
    glViewport(saved[0], saved[1], saved[2], saved[3]);
    {
        vxtest::LogCapture log;
        glEnable(GL_NO_ERROR);  // leaves GL_INVALID_ENUM pending
        EXPECT_FALSE(gl->createSnapshotImageOfType("VXImage", space.get())) << "OpenGL error";
        EXPECT_TRUE(log.containsText("OpenGL error 0x0500"));
    }
    // The failing call has consumed the pending error. Left in place, it would make the next
    // snapshot fail too.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    gl->unlock();
    EXPECT_TRUE(gl->createSnapshotImageOfType("VXImage", space.get()));
}

}  // namespace
