// The loading layer's layout and its twelve-spoke indicator drawn into a bitmap.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "scene/view/VXKMV_LoadingLayer.h"

namespace {

TEST(LoadingLayer, TheIndicatorIsCentredAtMostSixtyFourPointsWideAndTheTextStaysHidden) {
    struct Case {
        double width, height;
        double side, x, y;
    };
    // The sides fit the shorter edge less 15, capped at 64: 200 gives 185, so 64; 40 gives 25; 30
    // gives 15. The centres keep the origin whole: for an odd side of 25, 20.5 - 12.5 = 8, where a
    // centre of 20 would put the edges on half points.
    for (const Case& c : {Case{200, 200, 64, 100, 100}, Case{40, 40, 25, 20.5, 20.5}, Case{120, 30, 15, 60.5, 15.5}}) {
        Ref<VXKMV_LoadingLayer> l = VXKMV_LoadingLayer::layer();
        l->setLoadingString("Loading…");
        l->setBounds(DyRect{{0, 0}, {c.width, c.height}});
        l->layoutSublayers();
        const VXKMV_LoadingProgressIndicatorLayer* i = l->progressIndicatorLayer();
        EXPECT_DOUBLE_EQ(i->bounds().size.width, c.side) << c.width;
        EXPECT_DOUBLE_EQ(i->bounds().size.height, c.side) << c.width;
        EXPECT_DOUBLE_EQ(i->position().x, c.x) << c.width;
        EXPECT_DOUBLE_EQ(i->position().y, c.y) << c.width;
        EXPECT_TRUE(l->textLayer()->isHidden()) << "no operation shows the text";
        EXPECT_DOUBLE_EQ(l->textLayer()->bounds().size.height, 39);
        EXPECT_GT(l->textLayer()->bounds().size.width, 0) << "measured";
    }
}

TEST(LoadingLayer, ShowingStartsTheOneSpokeRotationAndHidingStopsIt) {
    Ref<VXKMV_LoadingLayer> l = VXKMV_LoadingLayer::layer();
    LyKeyframeAnimation* r = l->rotation();
    // Twelve such steps make one full turn in 12 * 0.039333 = 0.472 seconds. Being cumulative,
    // each repeat goes on from the angle the last one reached instead of jumping back.
    EXPECT_NEAR(r->duration(), 0.03933333333333333, 1e-15);
    EXPECT_TRUE(std::isinf(r->repeatCount()));
    EXPECT_TRUE(r->isCumulative());
    l->willShow();
    EXPECT_TRUE(l->progressIndicatorLayer()->animationForKey("rotation"));
    l->didHide();
    EXPECT_FALSE(l->progressIndicatorLayer()->animationForKey("rotation"));
    Ref<KsObject> action;
    // True with a null action means "handled, with no animation", so a move of the text is
    // immediate. False for the opacity leaves that key to the usual lookup.
    EXPECT_TRUE(l->actionForLayer(l->textLayer(), "position", &action));
    EXPECT_EQ(action, nullptr);
    EXPECT_FALSE(l->actionForLayer(l->textLayer(), "opacity", &action));
}

TEST(LoadingLayer, SpokesFadeFromTheFirstAroundTheCentre) {
    Ref<VXKMV_LoadingProgressIndicatorLayer> i = VXKMV_LoadingProgressIndicatorLayer::layer();
    i->setBounds(DyRect{{0, 0}, {64, 64}});
    for (bool white : {false, true}) {
        i->setWhiteColor(white);
        // A new bitmap for each colour keeps the black spokes from showing under the white ones.
        Ref<DyContext> c = DyBitmapContextCreate(nullptr, 64, 64, 8, 64 * 4, DyColorSpaceCreateDeviceRGB().get(),
                                                 kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
        i->drawInContext(c.get());
        // Memory holds the top row first, so y 8 is read from row 63 - 8 = 55.
        auto at = [&](int x, int y) {  // y up from the bottom
            const auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(c.get())) +
                            size_t(63 - y) * DyBitmapContextGetBytesPerRow(c.get()) + size_t(x) * 4;
            return std::array<int, 4>{p[0], p[1], p[2], p[3]};
        };
        // Spoke 0 runs from 17 below the centre down to y 2.5 with alpha 0.85; spoke 6 (opposite)
        // has alpha 0.425; nothing is drawn at the centre.
        EXPECT_NEAR(at(32, 8)[3], 0.85 * 255, 3) << white;
        EXPECT_NEAR(at(32, 55)[3], 0.425 * 255, 3) << white;
        EXPECT_EQ(at(32, 32)[3], 0) << white;
        // White at alpha 0.85 is stored as 0.85 * 255 = 216.75, about 217; black stays 0 at any
        // alpha.
        EXPECT_NEAR(at(32, 8)[0], white ? 217 : 0, 3) << "premultiplied grey";
    }
}

}  // namespace
