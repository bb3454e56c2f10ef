// The 2-D drawing converter: planned where only a bitmap context can make the format, and drawing
// the source's pixels there with crops, transformations and the black-ink fill of CMYK buffers.
#include <gtest/gtest.h>

#include "graph/VXColor.h"
#include "image/VXConverter_Drawry.h"
#include "image/VXImageConversionSequence.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "tests/image/ImageTestPixels.h"

namespace {

using F = VXPixelFormat;

// An opaque RGBA8 buffer with distinct pixels (memory rows top first).
Ref<VXImagePixelBuffer> source(VXImageManager* m, uint64_t w, uint64_t h) {
    Ref<VXImagePixelBuffer> b = m->createPixelBufferWithFormat(F::pixelFormatRGBA8(), w, h, nullptr);
    EXPECT_TRUE(b->beginUpdatePixels(false, VXGetIndexedColorSpace(2)));
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            uint8_t* p = static_cast<uint8_t*>(b->baseAddressForSkippedRows(y, x));
            p[0] = uint8_t(x * 40 + 10), p[1] = uint8_t(y * 50 + 5), p[2] = uint8_t(x * y * 7), p[3] = 255;
        }
    b->endUpdatePixels();
    return b;
}

TEST(DrawryConverter, PlannedForFormatsOnlyABitmapContextMakes) {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    std::vector<KsClass*> classes = VXImageManager::imageBufferConverterClasses();
    auto at = std::find(classes.begin(), classes.end(), VXConverter_Drawry::staticClass());
    ASSERT_NE(at, classes.end());
    EXPECT_EQ(VXImageManager::priorityForBufferConverterClass(VXConverter_Drawry::staticClass()), 0.0f);
    for (VXPixelFormat* to : {F::pixelFormatCMYK8(), F::pixelFormatI8()}) {
        SCOPED_TRACE(to->name());
        DyColorSpace* space = VXGetIndexedColorSpace(to == F::pixelFormatI8() ? 1 : 3);
        Ref<VXImageConversionSequence> plan =
            VXImageConversionSequence::make(m->_converters(), true, 0, F::pixelFormatRGBA8(), VXGetIndexedColorSpace(2),
                                            0, to, space, kVXImageTransformationNone);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->steps().size(), 1u);
        EXPECT_EQ(plan->steps()[0].converter->ksClass(), VXConverter_Drawry::staticClass());
    }
    // What the format converters already do is not planned through a bitmap context.
    Ref<VXImageConversionSequence> xrgb =
        VXImageConversionSequence::make(m->_converters(), true, 0, F::pixelFormatRGBX8(), VXGetIndexedColorSpace(2), 0,
                                        F::pixelFormatRGBA8(), VXGetIndexedColorSpace(2), kVXImageTransformationNone);
    ASSERT_TRUE(xrgb);
    EXPECT_NE(xrgb->steps()[0].converter->ksClass(), VXConverter_Drawry::staticClass());
}

TEST(DrawryConverter, DrawsCropsAndTransformsTheSource) {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    Ref<VXConverter_Drawry> c = VXConverter_Drawry::make(m.get());
    EXPECT_TRUE(c->supportedPixelBufferFormatsForFormat(F::pixelFormat422YpCbCr8_709()).empty());
    Ref<VXImagePixelBuffer> s = source(m.get(), 6, 4);
    auto px = [](VXImagePixelBuffer* b, uint64_t x, uint64_t row) {
        const uint8_t* p = static_cast<const uint8_t*>(b->baseAddressForSkippedRows(row, x));
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // A crop: bounds (2, 1, 3, 2) count from the bottom, so memory row 0 is source row 1.
    Ref<VXImagePixelBuffer> crop = c->createPixelBufferFromImageBuffer(
        s.get(), F::pixelFormatBGRA8(), nullptr, DyRectMake(2, 1, 3, 2), VXGetIndexedColorSpace(2), nullptr);
    ASSERT_TRUE(crop);
    std::array<int, 4> want = px(s.get(), 2, 1), got = px(crop.get(), 0, 0);
    EXPECT_EQ((std::array<int, 4>{got[2], got[1], got[0], got[3]}), want);
    // A translation by (1, 0) leaves column 0 uncovered: cleared in RGB, black ink in CMYK.
    VXAffineTransform move = VXAffineTransform::translation(1, 0);
    Ref<VXImagePixelBuffer> moved = c->createPixelBufferFromImageBuffer(
        s.get(), F::pixelFormatRGBA8(), &move, DyRectMake(0, 0, 6, 4), VXGetIndexedColorSpace(2), nullptr);
    ASSERT_TRUE(moved);
    EXPECT_EQ(px(moved.get(), 0, 2), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(px(moved.get(), 3, 2), px(s.get(), 2, 2));
    Ref<VXImagePixelBuffer> ink = c->createPixelBufferFromImageBuffer(
        s.get(), F::pixelFormatCMYK8(), &move, DyRectMake(0, 0, 6, 4), VXGetIndexedColorSpace(3), nullptr);
    ASSERT_TRUE(ink);
    EXPECT_EQ(px(ink.get(), 0, 0), (std::array<int, 4>{0, 0, 0, 255}));
}

}  // namespace
