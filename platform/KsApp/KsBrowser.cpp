/*
 * Shows a hierarchy as side-by-side columns whose rows and cells come from the delegate on demand.
 * The shared state is selection_, with one entry per column holding the selected row or -1. Clicks
 * and reloads both go through selectRow, which cuts off the columns to the right and opens a new
 * one under a non-leaf cell.
 */
#include "platform/KsApp/KsBrowser.h"

#include <cmath>

#include "platform/KsApp/KsControlDrawingPrivate.h"

KS_DEFINE_CLASS(KsBrowser, KsControl, ksFactory<KsBrowser>())

KsBrowserDelegate::~KsBrowserDelegate() = default;

KsBrowser::KsBrowser(DyRect frame) : KsControl(frame) {}
KsBrowser::~KsBrowser() = default;

void KsBrowser::setColumnWidth(double width) {
    // The floor of 20 keeps the title width in drawRect, columnWidth_ - 20, from going negative,
    // and the division in mouseDown away from zero.
    columnWidth_ = std::max(20.0, width);
    setNeedsDisplay(true);
}

int64_t KsBrowser::selectedColumn() const {
    // Searched from the right because the last column may have no selection yet: {2, 0, -1} gives
    // column 1.
    for (int64_t c = lastColumn(); c >= 0; --c)
        if (selection_[static_cast<size_t>(c)] >= 0) return c;
    return -1;
}

int64_t KsBrowser::selectedRowInColumn(int64_t column) const {
    return column >= 0 && column < numberOfColumns() ? selection_[static_cast<size_t>(column)] : -1;
}

int64_t KsBrowser::numberOfRowsInColumn(int64_t column) const {
    if (!delegate_ || column < 0 || column >= numberOfColumns()) return 0;
    return delegate_->browserNumberOfRowsInColumn(const_cast<KsBrowser*>(this), column);
}

KsBrowserCell KsBrowser::cellAt(int64_t row, int64_t column) const {
    KsBrowserCell cell;
    if (delegate_ && row >= 0 && row < numberOfRowsInColumn(column))
        delegate_->browserWillDisplayCell(const_cast<KsBrowser*>(this), cell, row, column);
    return cell;
}

void KsBrowser::selectRow(int64_t row, int64_t column) {
    if (column < 0 || column >= numberOfColumns()) return;
    // Columns further right showed children of the old selection, so they go.
    selection_.resize(static_cast<size_t>(column) + 1);
    bool valid = row >= 0 && row < numberOfRowsInColumn(column);
    selection_[static_cast<size_t>(column)] = valid ? row : -1;
    // Selecting row 1 of column 0 in {2, 0, -1} leaves {1, -1} for a branch and {1} for a leaf.
    if (valid && !cellAt(row, column).leaf) selection_.push_back(-1);
    if (focused_ > lastColumn()) focused_ = lastColumn();
    setNeedsDisplay(true);
}

void KsBrowser::reloadColumn(int64_t column) {
    if (column < 0 || column >= numberOfColumns()) return;
    int64_t row = selection_[static_cast<size_t>(column)];
    // A selection past the new end is cleared; selectRow then rebuilds what lies to the right.
    if (row >= numberOfRowsInColumn(column)) row = -1;
    selectRow(row, column);
}

void KsBrowser::mouseDown(KsEvent* event) {
    if (!isEnabled()) return;
    DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    if (p.x < 0 || p.y < 0) return;
    auto column = static_cast<int64_t>(std::floor(p.x / columnWidth_));
    auto row = static_cast<int64_t>(std::floor(p.y / rowHeight_));
    if (column >= numberOfColumns() || row >= numberOfRowsInColumn(column)) return;
    if (window()) window()->makeFirstResponder(this);
    // The clicked column survives selectRow, so the focus set here holds. The action goes out
    // last, when the new selection can be read.
    focused_ = column;
    selectRow(row, column);
    sendAction();
}

void KsBrowser::drawRect(DyRect) {
    DyRect b = bounds();
    ksdraw::fillRect(b, {1, 1, 1, 1});
    for (int64_t c = 0; c < numberOfColumns(); ++c) {
        double x = static_cast<double>(c) * columnWidth_;
        int64_t rows = numberOfRowsInColumn(c);
        for (int64_t r = 0; r < rows; ++r) {
            DyRect line{{x, static_cast<double>(r) * rowHeight_}, {columnWidth_, rowHeight_}};
            if (r == selectedRowInColumn(c))
                ksdraw::fillRect(line, c == focused_ ? KsRGBA{0.65, 0.78, 0.95, 1} : KsRGBA{0.85, 0.85, 0.85, 1});
            // Each cell is fetched anew on every draw, and cellAt asks for the row count again, so
            // delegate calls should be cheap.
            KsBrowserCell cell = cellAt(r, c);
            // The text ends 16 units before the column's right edge, clear of the arrow, which
            // spans 12 to 8 units before it.
            drawText(cell.title, DyRect{{x + 4, line.origin.y}, {columnWidth_ - 20, rowHeight_}}, isEnabled());
            if (!cell.leaf) {
                double mid = line.origin.y + rowHeight_ / 2, right = x + columnWidth_ - 8;
                ksdraw::line({right - 4, mid - 4}, {right, mid}, {0.3, 0.3, 0.3, 1});
                ksdraw::line({right, mid}, {right - 4, mid + 4}, {0.3, 0.3, 0.3, 1});
            }
        }
        ksdraw::line({x + columnWidth_ - 0.5, 0}, {x + columnWidth_ - 0.5, b.size.height}, {0.75, 0.75, 0.75, 1});
    }
}
