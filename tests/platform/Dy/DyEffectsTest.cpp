/*
 * Checks drawing effects by painting into small bitmaps and reading single bytes back. A test sets
 * shadow, alpha or colour on the context first and then fills, because a fill uses the state in
 * force when it is made. The last test takes another path: it writes a PDF into a temporary
 * directory and loads the bytes again with the document reader.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Dy/DyEffects.h"
#include "platform/Dy/DyPDFDocument.h"
#include "tests/support/TestSupport.h"

namespace {

// An RGBA premultiplied bitmap of w × h; pixels are read with y from the bottom (user space).
struct Canvas {
    // Rows are exactly w * 4 bytes, without padding; `at` relies on this when it uses w as its
    // stride.
    Canvas(size_t w, size_t h) : w(w), h(h) {
        c = DyBitmapContextCreate(nullptr, w, h, 8, w * 4, DyColorSpaceCreateDeviceRGB().get(),
                                  kDyImageAlphaPremultipliedLast);
    }
    // The first row in memory is the top one, so y is flipped: on a 60 x 60 canvas, at(30, 40)
    // reads row 19, byte (19 * 60 + 30) * 4 = 4680. The range is not checked: x must stay below w
    // and y below h.
    const uint8_t* at(size_t x, size_t y) const {
        return static_cast<const uint8_t*>(DyBitmapContextGetData(c.get())) + ((h - 1 - y) * w + x) * 4;
    }
    size_t w, h;
    Ref<DyContext> c;
};

TEST(DyEffects, AShadowFallsAtItsOffsetInBaseSpaceAndBlurSpreadsIt) {
    Canvas sharp(60, 60);
    DyContextSetShadow(sharp.c.get(), DySize{10, -10}, 0);
    DyContextSetRGBFillColor(sharp.c.get(), 1, 0, 0, 1);
    // The shape covers x 20 to 40 and y 30 to 50, its shadow x 30 to 50 and y 20 to 40, so (45,
    // 25) lies in the shadow alone.
    DyContextFillRect(sharp.c.get(), DyRectMake(20, 30, 20, 20));
    EXPECT_EQ(int(sharp.at(30, 40)[0]), 255);      // the shape itself
    EXPECT_NEAR(int(sharp.at(45, 25)[3]), 85, 2);  // right and down: black at 1/3
    EXPECT_EQ(int(sharp.at(45, 25)[0]), 0);
    EXPECT_EQ(int(sharp.at(15, 55)[3]), 0);  // nothing up and left
    DyContextSetShadowWithColor(sharp.c.get(), DySize{10, -10}, 0, nullptr);
    DyContextFillRect(sharp.c.get(), DyRectMake(0, 0, 5, 5));
    EXPECT_EQ(int(sharp.at(12, 2)[3]), 0);

    Canvas soft(60, 60);
    DyContextSetShadow(soft.c.get(), DySize{10, -10}, 6);
    // The shadow's right border is x = 50. The samples lie 10 pixels inside it, just past it and 4
    // further out, clear of the shape.
    DyContextFillRect(soft.c.get(), DyRectMake(20, 30, 20, 20));
    // The blurred edge fades across the shadow's border instead of stopping.
    int inside = soft.at(40, 30)[3], edge = soft.at(50, 30)[3], outside = soft.at(54, 30)[3];
    EXPECT_GT(inside, edge);
    EXPECT_GT(edge, outside);
    EXPECT_GT(edge, 0);
}

TEST(DyEffects, RepeatedShapesCastTheSameShadowAndChangedOnesTheirOwn) {
    Canvas canvas(200, 60);
    DyContext* c = canvas.c.get();
    DyContextSetShadow(c, DySize{4, -4}, 6);
    DyContextSetRGBFillColor(c, 1, 0, 0, 1);
    DyContextFillRect(c, DyRectMake(10, 20, 20, 20));
    DyContextFillRect(c, DyRectMake(70, 20, 20, 20));  // the same shape, 60 further right
    DyContextSetShadow(c, DySize{4, -4}, 2);
    DyContextFillRect(c, DyRectMake(130, 20, 20, 20));  // the same shape, less blurred
    // The window surrounds the lower right corner of the first shadow, at (34, 16), where the blur
    // shows in both directions.
    for (size_t x = 28; x < 40; ++x)
        for (size_t y = 10; y < 22; ++y) {
            EXPECT_EQ(int(canvas.at(x, y)[3]), int(canvas.at(x + 60, y)[3])) << x << ", " << y;
        }
    EXPECT_NE(int(canvas.at(37, 14)[3]), int(canvas.at(157, 14)[3]));
}

TEST(DyEffects, ATransparencyLayerComposesOverlapsBeforeItsAlpha) {
    Canvas plain(40, 20), layered(40, 20);
    for (Canvas* canvas : {&plain, &layered}) {
        DyContext* c = canvas->c.get();
        DyContextSetAlpha(c, 0.5);
        // Drawn directly, the overlap gets 0.5 + 0.5 * 0.5 = 0.75, or 191. In the layer the opaque
        // fills join first and are halved once, giving 128.
        if (canvas == &layered) DyContextBeginTransparencyLayer(c, nullptr);
        DyContextSetRGBFillColor(c, 0, 0, 1, 1);
        DyContextFillRect(c, DyRectMake(0, 0, 30, 20));
        DyContextFillRect(c, DyRectMake(10, 0, 30, 20));
        if (canvas == &layered) DyContextEndTransparencyLayer(c);
    }
    EXPECT_NEAR(int(plain.at(5, 10)[3]), 128, 1);
    EXPECT_NEAR(int(plain.at(20, 10)[3]), 191, 1);  // the overlap shows through
    EXPECT_NEAR(int(layered.at(5, 10)[3]), 128, 1);
    EXPECT_NEAR(int(layered.at(20, 10)[3]), 128, 1);  // uniform
    DyContextEndTransparencyLayer(layered.c.get());   // without a begin: nothing
}

TEST(DyEffects, GradientsExtendOnlyWhereAskedAndShadingsClampAlpha) {
    const double components[] = {1, 0, 0, 1, 0, 0, 1, 1};
    Ref<DyGradient> g =
        DyGradientCreateWithColorComponents(DyColorSpaceCreateDeviceRGB().get(), components, nullptr, 2);
    ASSERT_TRUE(g);
    struct Case {
        uint32_t options;
        bool before, after;
    } cases[] = {{0, false, false},
                 {kDyGradientDrawsBeforeStartLocation, true, false},
                 {kDyGradientDrawsAfterEndLocation, false, true},
                 {kDyGradientDrawsBeforeStartLocation | kDyGradientDrawsAfterEndLocation, true, true}};
    for (const Case& c : cases) {
        // A new canvas keeps earlier cases out of the samples. The gradient runs from x = 25 to
        // 75, so x = 10 lies before its start and x = 90 after its end.
        Canvas canvas(100, 4);
        DyContextDrawLinearGradient(canvas.c.get(), g.get(), DyPoint{25, 0}, DyPoint{75, 0}, c.options);
        EXPECT_EQ(canvas.at(10, 2)[3] == 255, c.before) << c.options;
        EXPECT_EQ(canvas.at(90, 2)[3] == 255, c.after) << c.options;
        EXPECT_GT(int(canvas.at(30, 2)[0]), int(canvas.at(70, 2)[0]));
    }
    const double nan[] = {NAN, 0, 0, 1};
    EXPECT_FALSE(DyGradientCreateWithColorComponents(DyColorSpaceCreateDeviceRGB().get(), nan, nullptr, 1));

    Ref<DyShading> shading = DyShadingCreateAxial(
        DyPoint{0, 0}, DyPoint{100, 0},
        [](double t, double rgba[4]) {
            rgba[0] = t * 3;
            rgba[1] = -1;
            rgba[2] = 0;
            rgba[3] = 2;
        },
        true, true);
    Canvas shaded(100, 4);
    // At x = 99, t is close to 1: the function gives red near 3, green -1 and alpha 2, which must
    // come out as 255, 0 and 255.
    DyContextDrawShading(shaded.c.get(), shading.get());
    EXPECT_EQ(int(shaded.at(99, 2)[3]), 255);
    EXPECT_EQ(int(shaded.at(99, 2)[0]), 255);
    EXPECT_EQ(int(shaded.at(99, 2)[1]), 0);
}

TEST(DyEffects, PatternColoursTileAnImageFromThePhase) {
    KsBytes pixels = {255, 0, 0, 255, 0, 0, 255, 255};  // red, blue
    Ref<DyImage> tile = DyImageCreate(2, 1, 8, 32, 8, DyColorSpaceCreateDeviceRGB().get(),
                                      kDyImageAlphaPremultipliedLast, std::move(pixels));
    ASSERT_TRUE(tile);
    Canvas canvas(8, 2);
    DyContextSetFillPatternImage(canvas.c.get(), tile.get(), DySize{1, 0});
    DyContextFillRect(canvas.c.get(), DyRectMake(0, 0, 8, 2));
    // The phase of 1 moves the tile's red pixel from the even columns to the odd ones.
    for (size_t x = 0; x < 8; ++x) EXPECT_EQ(int(canvas.at(x, 0)[0]), x % 2 == 1 ? 255 : 0) << x;
    DyContextSetRGBFillColor(canvas.c.get(), 0, 1, 0, 1);
    // A plain colour must replace the pattern: x = 1 was red before this fill.
    DyContextFillRect(canvas.c.get(), DyRectMake(0, 0, 8, 2));
    EXPECT_EQ(int(canvas.at(1, 0)[1]), 255);
}

TEST(DyEffects, APDFContextWritesItsPages) {
    vxtest::TempDir dir;
    std::string path = dir.str() + "/pages.pdf";
    // A page box without width must yield no context.
    EXPECT_FALSE(DyPDFContextCreateWithPath(path, DyRectMake(0, 0, 0, 10)));
    Ref<DyContext> pdf = DyPDFContextCreateWithPath(path, DyRectMake(0, 0, 200, 100));
    ASSERT_TRUE(pdf);
    EXPECT_TRUE(DyContextIsPDFContext(pdf.get()));
    for (int page = 0; page < 2; ++page) {
        DyPDFContextBeginPage(pdf.get());
        DyContextSetRGBFillColor(pdf.get(), 0, 0, 1, 1);
        DyContextFillRect(pdf.get(), DyRectMake(10, 10, 50, 50));
        DyPDFContextEndPage(pdf.get());
    }
    DyPDFContextClose(pdf.get());
    std::string file = vxtest::readFile(path);
    Ref<DyPDFDocument> document = DyPDFDocumentCreateWithData(KsBytes(file.begin(), file.end()));
    ASSERT_TRUE(document);
    EXPECT_EQ(DyPDFDocumentGetNumberOfPages(document.get()), 2u);
    EXPECT_EQ(DyPDFDocumentGetCropBox(document.get(), 1).size, (DySize{200, 100}));
}

}  // namespace
