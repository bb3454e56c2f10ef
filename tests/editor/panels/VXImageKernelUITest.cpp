/*
 * Checks how advanced mode controls the image kernel panel: it opens the lower pane by moving the
 * divider, limits where the divider may go, and turns the dodButton off. The closed position is
 * measured first and compared again after the mode is left.
 */
#include <gtest/gtest.h>

#include "editor/panels/VXImageKernelUI.h"
#include "patches/programmable/VXImageKernel.h"
#include "tests/editor/panels/VXPanelTestSupport.h"

using namespace vx_panel_test;

TEST(VXImageKernelUI, TheAdvancedPaneOpensOnlyInAdvancedMode) {
    Inspected<VXImageKernelUI, VXImageKernel> k("VXImageKernel");
    ASSERT_TRUE(k.panel);
    VXImageKernelUI& ui = *k.panel;
    const double height = ui.splitView->bounds().size.height;
    EXPECT_EQ(ui.sourceView->string(), *k.patch->valueForStateKey("sourceCode").getIfString());
    ASSERT_FALSE(k.patch->advancedMode());
    EXPECT_TRUE(ui.dodButton->isEnabled());
    const double closed = ui.splitView->positionOfDivider(0);
    // Closed means that the divider lies at the bottom edge, with at most its own thickness below
    // its position.
    EXPECT_GE(closed, height - ui.splitView->dividerThickness());
    // Outside advanced mode the divider does not move.
    ui.splitView->setPositionOfDivider(100, 0);
    EXPECT_EQ(ui.splitView->positionOfDivider(0), closed);

    click(ui.advancedModeButton.get(), 1);
    EXPECT_TRUE(k.patch->advancedMode());
    EXPECT_FALSE(ui.dodButton->isEnabled());
    // Turning the mode on opens the pane at half the height, wherever the divider was asked to go
    // before.
    EXPECT_EQ(ui.splitView->positionOfDivider(0), height / 2);
    // In advanced mode it stays between 22 and 35 short of the bottom.
    ui.splitView->setPositionOfDivider(5, 0);
    EXPECT_EQ(ui.splitView->positionOfDivider(0), 22);
    ui.splitView->setPositionOfDivider(height, 0);
    EXPECT_EQ(ui.splitView->positionOfDivider(0), height - 35);

    click(ui.advancedModeButton.get(), 0);
    EXPECT_FALSE(k.patch->advancedMode());
    EXPECT_EQ(ui.splitView->positionOfDivider(0), closed);
    // The click asks for the opposite of the present state, so the test works whatever the patch
    // starts with.
    click(ui.dodButton.get(), k.patch->automaticDOD() ? 0 : 1);
    EXPECT_EQ(k.patch->automaticDOD(), ui.dodButton->state() == 1);
}
