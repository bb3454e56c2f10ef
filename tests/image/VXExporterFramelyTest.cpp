// Images as video frames and OpenGL frames as images: the pixel-buffer export over a surface with its
// tags, the OpenGL-buffer export drawn on llvmpipe, the pass-through, and textures of frames.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include "graph/VXColor.h"
#include "image/VXExporter_Framely.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Framely.h"
#include "platform/Fy/FyImageBuffer.h"
#include "platform/Fy/FyOpenGL.h"
#include "render/VXZGLContext.h"
#include "tests/image/ImageManagerGL.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/GLTestSupport.h"

namespace {

using F = VXPixelFormat;

// A w x h ARGB frame: pixel (x, y) of the top-first rows is (255, x * 20, y * 40, 100).
Ref<FyPixelBuffer> argbFrame(uint64_t w, uint64_t h) {
    Ref<FyPixelBuffer> f = FyPixelBufferCreate(w, h, kFyPixelFormat32ARGB);
    f->lockBaseAddress(0);
    auto* p = static_cast<uint8_t*>(f->baseAddress());
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            uint8_t* q = p + y * f->bytesPerRow() + x * 4;
            q[0] = 255;
            q[1] = uint8_t(x * 20);
            q[2] = uint8_t(y * 40);
            q[3] = 100;
        }
    f->unlockBaseAddress(0);
    f->setColorSpace(VXGetIndexedColorSpace(2));
    return f;
}

// The A, R, G, B bytes of a pixel (x, top-first row y) of an ARGB or BGRA pixel buffer.
std::vector<int> argbAt(FyPixelBuffer* f, uint64_t x, uint64_t y) {
    f->lockBaseAddress(0);
    const uint8_t* q = static_cast<const uint8_t*>(f->baseAddress()) + y * f->bytesPerRow() + x * 4;
    std::vector<int> v = f->pixelFormatType() == kFyPixelFormat32BGRA ? std::vector<int>{q[3], q[2], q[1], q[0]}
                                                                      : std::vector<int>{q[0], q[1], q[2], q[3]};
    f->unlockBaseAddress(0);
    return v;
}

class FramelyGL : public vxtest::ImageManagerGL {
protected:
    FramelyGL() : ImageManagerGL(true) {}
    void SetUp() override {
        ImageManagerGL::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        exporter = VXExporter_Framely::make(manager.get());
    }
    Ref<VXExporter_Framely> exporter;
};

}  // namespace

TEST(FramelyExporter, PixelBuffersOverSurfacesWithTagsAndAPassThrough) {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    Ref<VXExporter_Framely> exporter = VXExporter_Framely::make(m.get());
    EXPECT_EQ(exporter->supportedRepresentationTypes(), std::vector<std::string>{"FyPixelBuffer"});
    Ref<FyPixelBuffer> source = argbFrame(8, 4);
    Ref<VXProvider_Framely> p = VXProvider_Framely::makeWithFyImageBuffer(source.get(), nullptr);
    ASSERT_TRUE(p);
    // Nothing to change: the frame itself.
    EXPECT_EQ(exporter->createRepresentationOfType("FyPixelBuffer", p.get(), nullptr, DyRect{}, nullptr, nullptr)
                  .getIfObject(),
              source.get());
    // A clean aperture asks for a new frame, rendered into a surface, with the aperture's offsets.
    KsDictionary tags{{kVXExporterFramelyCleanAperture, KsValue::rect(2, 0, 4, 4)},
                      {kVXExporterFramelyPixelAspectRatio, KsValue::size(10, 11)}};
    KsValue made = exporter->createRepresentationOfType("FyPixelBuffer", p.get(), nullptr, DyRect{}, nullptr, &tags);
    auto* frame = ksCast<FyPixelBuffer>(made.getIfObject());
    ASSERT_TRUE(frame);
    EXPECT_NE(frame, source.get());
    EXPECT_TRUE(frame->surface());
    EXPECT_EQ(frame->width(), 8u);
    EXPECT_EQ(frame->height(), 4u);
    EXPECT_TRUE(frame->colorSpace());
    std::optional<KsValue> aperture = frame->attachment(kFyImageBufferCleanApertureKey);
    ASSERT_TRUE(aperture && aperture->getIfDictionary());
    EXPECT_EQ(aperture->getIfDictionary()->findDouble(kFyImageBufferCleanApertureHorizontalOffsetKey), 0.0);
    std::optional<KsValue> ratio = frame->attachment(kFyImageBufferPixelAspectRatioKey);
    ASSERT_TRUE(ratio && ratio->getIfDictionary());
    EXPECT_EQ(ratio->getIfDictionary()->findInt(kFyImageBufferPixelAspectRatioVerticalSpacingKey), 11);
    // The pixels are the source's (the format the exporter chose may differ in byte order).
    EXPECT_EQ(argbAt(frame, 3, 1), argbAt(source.get(), 3, 1));
    EXPECT_EQ(argbAt(frame, 7, 3), argbAt(source.get(), 7, 3));
    // Frames in the format carry no video colour tags; 4:2:2 frames are tagged by their matrix.
    EXPECT_FALSE(frame->attachment(kFyImageBufferYCbCrMatrixKey));
}

TEST_F(FramelyGL, OpenGLBuffersAreDrawnAndReadBack) {
    EXPECT_EQ(exporter->supportedRepresentationTypes(), (std::vector<std::string>{"FyPixelBuffer", "FyOpenGLBuffer"}));
    Ref<FyPixelBuffer> source = argbFrame(8, 4);
    Ref<VXProvider_Framely> p = VXProvider_Framely::makeWithFyImageBuffer(source.get(), nullptr);
    ASSERT_TRUE(p);
    KsValue made = exporter->createRepresentationOfType("FyOpenGLBuffer", p.get(), nullptr, DyRect{}, nullptr, nullptr);
    auto* buffer = ksCast<FyOpenGLBuffer>(made.getIfObject());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->width(), 8u);
    EXPECT_EQ(buffer->height(), 4u);
    EXPECT_TRUE(buffer->texture());
    // Read back: GL rows run bottom up, so the frame's top row is the last one read.
    Ref<FyPixelBuffer> back = FyPixelBufferCreateFromFyImageBufferRef(buffer);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isFlipped()) << "rows in GL order";
    EXPECT_EQ(argbAt(back.get(), 3, 3), argbAt(source.get(), 3, 0));
    EXPECT_EQ(argbAt(back.get(), 7, 0), argbAt(source.get(), 7, 3));
    // The OpenGL buffer as an image: texture and pixel buffers of the whole frame.
    Ref<VXProvider_Framely> gl = VXProvider_Framely::makeWithFyImageBuffer(buffer, nullptr);
    ASSERT_TRUE(gl);
    EXPECT_EQ(gl->sourceRepresentationType(), "FyOpenGLBuffer");
    EXPECT_EQ(gl->nativePixelFormat(), F::pixelFormatBGRA8());
    EXPECT_EQ(gl->supportedTextureBufferTargetsForManager(manager.get()), std::vector<uint32_t>{0x84F5});
    Ref<VXImageTextureBuffer> texture =
        gl->createTextureBufferForManager(manager.get(), F::pixelFormatBGRA8(), 0, nullptr, DyRect{}, nullptr, nullptr);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->name(), buffer->texture());
    Ref<VXImagePixelBuffer> pixels =
        gl->createPixelBufferForManager(manager.get(), F::pixelFormatBGRA8(), nullptr, DyRect{}, nullptr, nullptr);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->pixelsWide(), 8u);
}

TEST_F(FramelyGL, TextureCacheUploadsFramesAndSharesBuffers) {
    Ref<FyOpenGLTextureCache> cache = FyOpenGLTextureCache::create(thread->ZGLContext());
    ASSERT_TRUE(cache);
    Ref<FyPixelBuffer> source = argbFrame(6, 3);
    Ref<FyOpenGLTexture> texture = cache->createTextureFromImage(source.get());
    ASSERT_TRUE(texture);
    EXPECT_EQ(FyOpenGLTextureCopyBacking(texture.get()), source.get());
    EXPECT_EQ(FyOpenGLTextureGetTarget(texture.get()), 0x84F5u);
    EXPECT_TRUE(FyOpenGLTextureIsFlipped(texture.get())) << "a top-first frame is upside down in GL";
    // What was uploaded reads back as the frame (rows bottom-up).
    Ref<FyOpenGLTexture> alone = cache->createTextureFromImage(source.get());
    ASSERT_TRUE(alone);
    Ref<FyPixelBuffer> back = FyPixelBufferCreateFromFyImageBufferRef(alone.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(argbAt(back.get(), 5, 0), argbAt(source.get(), 5, 0));
    // Formats the cache cannot upload give nothing.
    Ref<FyPixelBuffer> grey = FyPixelBufferCreate(4, 2, kFyPixelFormat8IndexedGray_WhiteIsZero);
    EXPECT_FALSE(cache->createTextureFromImage(grey.get()));
}
