/*
 * Checks how the trackball panel ties its autorotation button and its inertia and friction sliders
 * to the patch, in both directions. Clicks and slider moves must reach the patch, and a patch
 * shown again must set the button and the slider from its inertia.
 */
#include <gtest/gtest.h>

#include "editor/panels/VXTrackBallUI.h"
#include "patches/values/gl/VXTrackBall.h"
#include "tests/editor/panels/VXPanelTestSupport.h"

using namespace vx_panel_test;

TEST(VXTrackBallUI, AutorotationStartsFromTheInertiaMinimum) {
    Inspected<VXTrackBallUI, VXTrackBall> t("VXTrackBall");
    ASSERT_TRUE(t.panel);
    VXTrackBallUI& ui = *t.panel;
    EXPECT_EQ(ui.autorotationButton->state(), 0);
    EXPECT_FALSE(ui.inertiaSlider->isEnabled());
    EXPECT_FALSE(ui.frictionSlider->isEnabled());
    ui.sensibilitySlider->moveKnobTo(1.5);
    EXPECT_FLOAT_EQ(t.patch->sensibility(), 1.5f);
    // A slider left at a high value does not carry over: the minimum does.
    ui.inertiaSlider->setDoubleValue(0.8);
    click(ui.autorotationButton.get(), 1);
    // The stored inertia must be the slider's minimum and also above zero, because zero is what
    // the button stores when autorotation is off.
    EXPECT_FLOAT_EQ(t.patch->inertia(), float(ui.inertiaSlider->minValue()));
    EXPECT_GT(t.patch->inertia(), 0);
    EXPECT_TRUE(ui.inertiaSlider->isEnabled());
    EXPECT_TRUE(ui.frictionSlider->isEnabled());
    ui.inertiaSlider->moveKnobTo(0.6);
    ui.frictionSlider->moveKnobTo(0.3);
    EXPECT_FLOAT_EQ(t.patch->inertia(), 0.6f);
    EXPECT_FLOAT_EQ(t.patch->friction(), 0.3f);
    click(ui.autorotationButton.get(), 0);
    EXPECT_EQ(t.patch->inertia(), 0);
    EXPECT_FALSE(ui.inertiaSlider->isEnabled());
    // Shown again from the patch: rotating with its inertia.
    t.patch->setInertia(0.4f);
    t.again();
    EXPECT_EQ(ui.autorotationButton->state(), 1);
    // The patch holds a float, and 0.4f widened to a double is not exactly 0.4, hence the
    // tolerance.
    EXPECT_NEAR(ui.inertiaSlider->doubleValue(), 0.4, 1e-6);
}
