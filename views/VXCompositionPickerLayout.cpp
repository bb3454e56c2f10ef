/*
 * Works out by plain arithmetic where a cell sits in its slot of the grid and where the preview
 * and label sit in the cell. The preview hangs from the cell's top, so a label adds height below
 * it, and the cell and preview frames pass through the snapping last.
 */
#include "views/VXCompositionPickerLayout.h"

#include <algorithm>
#include <cmath>

DyRect VXPickerSnapRect(DyRect rect) {
    // An edge at 9.998 floors to 10 and not to 9, since 9.998 + 0.0039 passes 10.
    constexpr double kSlack = 1.0 / 256.0;
    const double x0 = std::floor(rect.origin.x + kSlack);
    const double y0 = std::floor(rect.origin.y + kSlack);
    const double x1 = std::ceil(rect.origin.x + rect.size.width - kSlack);
    const double y1 = std::ceil(rect.origin.y + rect.size.height - kSlack);
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

VXPickerCellGeometry VXPickerCellLayout(const VXPickerCellLayoutInput& in, uint64_t index) {
    const uint64_t columns = std::max<uint64_t>(in.columns, 1);
    const uint64_t rows = std::max<uint64_t>(in.rows, 1);
    const double cw = in.gridSize.width / static_cast<double>(columns);
    const double ch = in.gridSize.height / static_cast<double>(rows);
    const float pw = std::ceil(static_cast<float>(in.previewSize.width));
    const float ph = std::ceil(static_cast<float>(in.previewSize.height));
    const double m = 8 * in.scale;
    const auto labelHeight = static_cast<float>(in.fontHeight * in.scale);
    const auto outerWidth = static_cast<float>(pw + m);
    float outerHeight = static_cast<float>(ph + m);
    if (in.showsNames) outerHeight += labelHeight;

    VXPickerCellGeometry out;
    out.previewFrame = VXPickerSnapRect(DyRectMake((outerWidth - pw) / 2, outerHeight - ph - m / 2, pw, ph));
    out.labelVisible = in.showsNames;
    out.labelFrame = DyRectMake(0, in.showsNames ? 1 : -labelHeight, outerWidth, labelHeight);
    // Indexes run left to right, then down, while y grows upward: with 3 columns and 2 rows of
    // slots 100 high, index 4 is column 1 of row 1, whose slot starts at y 0.
    const auto column = static_cast<double>(index % columns);
    const auto row = static_cast<double>(index / columns);
    const auto x = static_cast<float>((cw - outerWidth) / 2 + column * cw);
    const auto y = static_cast<float>(static_cast<double>(rows - 1) * ch - row * ch + (ch - outerHeight) / 2);
    out.cellFrame = VXPickerSnapRect(DyRectMake(x, y, outerWidth, outerHeight));
    return out;
}
