// Image accumulators: extents and formats, painting whole or inside dirty rectangles (at an
// extent that does not start at the origin), snapshots that later writes leave alone, and the
// same on a renderer of an OpenGL context.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmImageAccumulator.h"
#include "tests/support/GLTestSupport.h"

namespace {

using Pixel = std::array<float, 4>;

// A float bitmap over `extent` (moved there), premultiplied, with pixel (x, y) from `f`.
template <class F>
Ref<FmImage> floatImage(const DyRect& extent, F f) {
    const auto w = size_t(extent.size.width), h = size_t(extent.size.height);
    auto bytes = std::make_shared<KsBytes>(w * h * 16);
    for (size_t j = 0; j < h; ++j)
        for (size_t i = 0; i < w; ++i) {
            // Rows top first.
            const Pixel p = f(int(extent.origin.x) + int(i), int(extent.origin.y + extent.size.height) - 1 - int(j));
            std::memcpy(bytes->data() + (j * w + i) * 16, p.data(), 16);
        }
    Ref<FmImage> image =
        FmImage::makeWithBitmapData(bytes, w * 16, DySizeMake(double(w), double(h)), kFmFormatRGBAf, nullptr);
    return image->imageByApplyingTransform(DyAffineTransform{1, 0, 0, 1, extent.origin.x, extent.origin.y});
}

// Whole 255ths, so that every format holds them exactly enough.
Pixel places(int x, int y) {
    const float a = 204.0f / 255;
    return {float((x + 40) * 3) / 255 * a, float((y + 40) * 5) / 255 * a, 51.0f / 255 * a, a};
}
Pixel blue(int, int) { return {0, 0, 1, 1}; }

class FmImageAccumulatorTest : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }

    // Pixel (x, y) of an image (y up), read through a bitmap renderer in float.
    Pixel read(const FmImage* image, int x, int y) {
        Pixel p{-1, -1, -1, -1};
        EXPECT_TRUE(reader_->render(image, p.data(), 16, DyRectMake(x, y, 1, 1), kFmFormatRGBAf, nullptr));
        return p;
    }
    ::testing::AssertionResult near(const Pixel& got, const Pixel& want, float tolerance) {
        for (size_t c = 0; c < 4; ++c)
            if (!(std::fabs(got[c] - want[c]) <= tolerance))
                return ::testing::AssertionFailure() << "channel " << c << ": " << got[c] << " against " << want[c];
        return ::testing::AssertionSuccess();
    }

    Ref<FmContext> reader_ = FmContext::makeBitmapContext(nullptr);
};

TEST_F(FmImageAccumulatorTest, ExtentsAreWholePixelsAndOnlyTheFourFormatsAreTaken) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        DyRect extent;
        int32_t format;
        bool made;
        DyRect whole;
    };
    const Case cases[] = {
        {DyRectMake(0, 0, 8, 6), kFmFormatARGB8, true, DyRectMake(0, 0, 8, 6)},
        {DyRectMake(-2.5, 1.25, 4, 3.5), kFmFormatRGBA16, true, DyRectMake(-3, 1, 5, 4)},
        {DyRectMake(3, 4, -2, -2), kFmFormatRGBAf, true, DyRectMake(1, 2, 2, 2)},
        {DyRectMake(0, 0, 16384, 1), kFmFormatRGBA14, true, DyRectMake(0, 0, 16384, 1)},
        {DyRectMake(0, 0, 16385, 1), kFmFormatRGBA14, false, {}},
        {DyRectMake(0, 0, 8, 6), kFmFormatRGBA8, false, {}},
        {DyRectMake(0, 0, 8, 6), kFmFormatBGRA8, false, {}},
        {DyRectMake(0, 0, 8, 6), kFmFormatNil, false, {}},
        {DyRectMake(0, 0, 0, 6), kFmFormatARGB8, false, {}},
        {DyRectMake(0, 0, nan, 6), kFmFormatARGB8, false, {}},
        {DyRectMake(0, 0, inf, 6), kFmFormatARGB8, false, {}},
        {DyRectInfinite(), kFmFormatARGB8, false, {}},
        {DyRectNull(), kFmFormatARGB8, false, {}},
    };
    for (const Case& c : cases) {
        Ref<FmImageAccumulator> a = FmImageAccumulator::make(c.extent, c.format);
        ASSERT_EQ(bool(a), c.made) << KsStringFromRect(c.extent) << " format " << c.format;
        if (!a) continue;
        EXPECT_EQ(a->extent(), c.whole);
        EXPECT_EQ(a->format(), c.format);
        Ref<FmImage> image = a->image();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->extent(), c.whole);
        EXPECT_TRUE(near(read(image.get(), int(c.whole.origin.x), int(c.whole.origin.y)), {0, 0, 0, 0}, 0))
            << "a new accumulator is transparent black";
    }
}

// Paints a moving picture into accumulators of each format, renderer and extent, whole and in
// dirty rectangles, checking every pixel and every snapshot.
TEST_F(FmImageAccumulatorTest, PaintingWholeAndInsideDirtyRectanglesKeepsEarlierSnapshots) {
    ZGLPixelFormatAttribute attribs[] = {kZGLPFAListEnd};
    Ref<ZGLPixelFormat> pix;
    Ref<ZGLContext> gl;
    GLint n = 0;
    ASSERT_EQ(ZGLChoosePixelFormat(attribs, &pix, &n), kZGLNoError);
    ASSERT_EQ(ZGLCreateContext(pix.get(), nullptr, &gl), kZGLNoError);
    Ref<FmContext> onGL = FmContext::makeWithZGLContext(gl.get(), pix.get(), nullptr);
    ASSERT_TRUE(onGL);

    const DyRect extent = DyRectMake(-3, 2, 7, 5);
    const DyRect dirty = DyRectMake(-1.5, 3.2, 2.1, 1.5);  // whole pixels: x -2..0, y 3..4
    auto inDirty = [](int x, int y) { return x >= -2 && x <= 0 && y >= 3 && y <= 4; };
    struct Format {
        int32_t format;
        float tolerance;
    };
    const Format formats[] = {
        {kFmFormatARGB8, 1.5f / 255}, {kFmFormatRGBA16, 1e-3f}, {kFmFormatRGBAf, 1e-3f}, {kFmFormatRGBA14, 1e-3f}};
    for (const Format& f : formats)
        for (FmContext* renderer : {static_cast<FmContext*>(nullptr), onGL.get()}) {
            SCOPED_TRACE(testing::Message() << "format " << f.format << (renderer ? " on OpenGL" : " shared"));
            Ref<FmImageAccumulator> a = FmImageAccumulator::make(extent, f.format);
            ASSERT_TRUE(a);
            Ref<FmImage> empty = a->image();
            // The picture reaches past the extent on every side: only the extent is kept.
            ASSERT_TRUE(a->setImage(floatImage(DyRectMake(-6, -1, 14, 12), places).get(), renderer));
            Ref<FmImage> first = a->image();
            ASSERT_TRUE(a->setImage(floatImage(DyRectMake(-10, -10, 30, 30), blue).get(), dirty, renderer));
            Ref<FmImage> second = a->image();
            // Nothing painted where the image has no pixels: a dirty rectangle there clears.
            ASSERT_TRUE(a->setImage(nullptr, DyRectMake(3, 6, 5, 5), renderer));
            Ref<FmImage> third = a->image();
            // Empty and non-finite dirty rectangles change nothing.
            for (const DyRect& none : {DyRectMake(0, 3, 0, 2), DyRectMake(100, 100, 3, 3), DyRectInfinite(),
                                       DyRectMake(0, std::numeric_limits<double>::quiet_NaN(), 2, 2)})
                EXPECT_TRUE(a->setImage(floatImage(extent, blue).get(), none, renderer));
            Ref<FmImage> last = a->image();
            for (int y = 2; y < 7; ++y)
                for (int x = -3; x < 4; ++x) {
                    SCOPED_TRACE(testing::Message() << x << ", " << y);
                    const Pixel picture = places(x, y);
                    const Pixel painted = inDirty(x, y) ? blue(x, y) : picture;
                    const Pixel cleared = x == 3 && y == 6 ? Pixel{0, 0, 0, 0} : painted;
                    EXPECT_TRUE(near(read(empty.get(), x, y), {0, 0, 0, 0}, 0));
                    EXPECT_TRUE(near(read(first.get(), x, y), picture, f.tolerance));
                    EXPECT_TRUE(near(read(second.get(), x, y), painted, f.tolerance));
                    EXPECT_TRUE(near(read(third.get(), x, y), cleared, f.tolerance));
                    EXPECT_TRUE(near(read(last.get(), x, y), cleared, f.tolerance));
                }
            // Outside the extent the image has nothing.
            EXPECT_TRUE(near(read(last.get(), -4, 3), {0, 0, 0, 0}, 0));
            EXPECT_TRUE(near(read(last.get(), 0, 7), {0, 0, 0, 0}, 0));
            a->clear();
            EXPECT_TRUE(near(read(a->image().get(), 0, 3), {0, 0, 0, 0}, 0));
            EXPECT_TRUE(near(read(last.get(), 0, 3), blue(0, 3), f.tolerance)) << "clearing keeps snapshots";
        }
}

}  // namespace
