#pragma once
// Where a picker cell and its parts go inside the grid, in the grid layer's coordinates (origin
// at the bottom left, first row at the top). Frames are snapped to whole units so that previews
// and their borders land on pixel edges.

#include <cstdint>

#include "platform/Ks/core/KsGeometry.h"

// Grows a rectangle to whole units, ignoring overshoots of up to 1/256 of a unit (rounding
// noise of the float arithmetic that places cells).
DyRect VXPickerSnapRect(DyRect rect);

struct VXPickerCellGeometry {
    // In the grid.
    DyRect cellFrame;
    // In the cell.
    DyRect previewFrame;
    DyRect labelFrame;
    bool labelVisible = false;
};

struct VXPickerCellLayoutInput {
    DySize gridSize;       // the size of the grid frame
    uint64_t columns = 1;  // at least 1
    uint64_t rows = 1;     // at least 1
    DySize previewSize;    // the controller's preview size, before rounding
    double scale = 1;      // the screen's user-space scale factor
    double fontHeight = 0;
    bool showsNames = false;
};

// The geometry of the cell at `index` among the grid's cells.
VXPickerCellGeometry VXPickerCellLayout(const VXPickerCellLayoutInput& input, uint64_t index);
