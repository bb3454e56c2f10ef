// Where picker cells, previews and name labels go in the grid, and the snapping to whole units.
#include <gtest/gtest.h>

#include <string>

#include "views/VXCompositionPickerLayout.h"

TEST(PickerLayout, SnapsRectanglesOutwardToWholeUnits) {
    struct Case {
        DyRect in, out;
    };
    // Edges are snapped, not sizes, and small deviations are forgiven: 9.999 counts as 10 and
    // −1.002 as −1. The right edge 9.999 + 10.005 = 20.004 is too far off and goes up to 21, hence
    // the width 11.
    const Case cases[] = {
        {DyRectMake(9.999, 0, 10.005, 1), DyRectMake(10, 0, 11, 1)},
        {DyRectMake(10.2, 0, 9.6, 1), DyRectMake(10, 0, 10, 1)},
        {DyRectMake(0, 92.5, 1, 115), DyRectMake(0, 92, 1, 116)},
        {DyRectMake(-0.5, -1.002, 2, 2.004), DyRectMake(-1, -1, 3, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in.origin.x) + ", " + std::to_string(c.in.origin.y));
        EXPECT_EQ(VXPickerSnapRect(c.in), c.out);
    }
}

TEST(PickerLayout, PlacesCellsRowByRowFromTheTop) {
    VXPickerCellLayoutInput in;
    in.gridSize = DySize{300, 300};
    in.columns = 3;
    in.rows = 3;
    // 92 plus two margins of 4 is 100, exactly one slot of 300 / 3, so the cells touch and need no
    // centring.
    in.previewSize = DySize{92, 92};
    struct Case {
        uint64_t index;
        DyRect frame;
    };
    // Row is index / 3 and column index % 3, with y pointing up. Index 6 is row 2, column 0, so y
    // = (3 − 1 − 2) · 100 = 0.
    const Case cases[] = {{0, DyRectMake(0, 200, 100, 100)},
                          {2, DyRectMake(200, 200, 100, 100)},
                          {4, DyRectMake(100, 100, 100, 100)},
                          {6, DyRectMake(0, 0, 100, 100)},
                          {8, DyRectMake(200, 0, 100, 100)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        VXPickerCellGeometry g = VXPickerCellLayout(in, c.index);
        EXPECT_EQ(g.cellFrame, c.frame);
        EXPECT_EQ(g.previewFrame, DyRectMake(4, 4, 92, 92));
        EXPECT_FALSE(g.labelVisible);
    }
    // A fractional preview size is rounded up before the margins are added.
    in.previewSize = DySize{91.2, 91.01};
    EXPECT_EQ(VXPickerCellLayout(in, 4).previewFrame, DyRectMake(4, 4, 92, 92));
}

TEST(PickerLayout, NamesMoveThePreviewUpByTheLabelHeight) {
    VXPickerCellLayoutInput in;
    in.gridSize = DySize{300, 300};
    in.columns = 3;
    in.rows = 3;
    in.previewSize = DySize{77, 77};
    in.fontHeight = 15;
    VXPickerCellGeometry off = VXPickerCellLayout(in, 4);
    in.showsNames = true;
    VXPickerCellGeometry on = VXPickerCellLayout(in, 4);
    // The label's 15 is added to the bottom margin of 4, so y = 19. With the preview's 77 and the
    // top margin of 4 the cell fills its 100 unit slot in height.
    EXPECT_EQ(on.previewFrame, DyRectMake(4, 19, 77, 77));
    EXPECT_EQ(off.previewFrame, DyRectMake(4, 4, 77, 77));
    EXPECT_TRUE(on.labelVisible);
    // The label is 77 + 2 · 4 = 85 wide, the cell's width before snapping; the snapped cell below
    // is 86.
    EXPECT_EQ(on.labelFrame, DyRectMake(0, 1, 85, 15));
    EXPECT_FALSE(off.labelVisible);
    EXPECT_EQ(off.labelFrame.origin.y, -15);
    // Centred in the 100 x 100 slot: 107.5 snaps out to 107 ... 193.
    EXPECT_EQ(on.cellFrame, DyRectMake(107, 100, 86, 100));
    // Twice the scale doubles the margins and the label.
    in.scale = 2;
    // x = 2 · 4 = 8 and y = 2 · (4 + 15) = 38. The preview size is not scaled.
    EXPECT_EQ(VXPickerCellLayout(in, 0).previewFrame, DyRectMake(8, 38, 77, 77));
}
