#include "platform/KsApp/KsTableView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/KsApp/KsControlDrawingPrivate.h"
#include "platform/KsApp/KsPasteboard.h"

KS_DEFINE_CLASS(KsTableView, KsControl, ksFactory<KsTableView>())

KsTableViewDataSource::~KsTableViewDataSource() = default;

KS_DEFINE_CLASS(KsTableFieldEditor, KsTextField, nullptr)
KsTableFieldEditor::~KsTableFieldEditor() = default;

void KsTableFieldEditor::doCommandBySelector(const std::string& selector) {
    if (selector == "insertNewline:") return table_->textDidEndEditing(this, KsReturnTextMovement);
    if (selector == "insertTab:") return table_->textDidEndEditing(this, KsTabTextMovement);
    if (selector == "insertBacktab:") return table_->textDidEndEditing(this, KsBacktabTextMovement);
    KsTextField::doCommandBySelector(selector);
}

bool KsTableFieldEditor::resignFirstResponder() {
    if (leaving_) return true;
    leaving_ = true;
    table_->textDidEndEditing(this, KsOtherTextMovement);
    return true;
}

Ref<KsTextField> KsTableView::makeFieldEditor(DyRect frame) { return makeRef<KsTableFieldEditor>(frame, this); }

KsTableView::KsTableView(DyRect frame) : KsControl(frame) {}
KsTableView::~KsTableView() = default;

void KsTableView::addTableColumn(KsTableColumn column) {
    columns_.push_back(std::move(column));
    setNeedsDisplay(true);
}

int64_t KsTableView::columnWithIdentifier(const std::string& identifier) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].identifier == identifier) return static_cast<int64_t>(i);
    return -1;
}

void KsTableView::setRowHeight(double h) {
    rowHeight_ = h;
    setNeedsDisplay(true);
}

void KsTableView::setUsesAlternatingRowBackgroundColors(bool on) {
    alternating_ = on;
    setNeedsDisplay(true);
}

int64_t KsTableView::numberOfRows() const {
    return source_ ? source_->numberOfRowsInTableView(const_cast<KsTableView*>(this)) : 0;
}

void KsTableView::reloadData() {
    const int64_t rows = numberOfRows();
    bool dropped = selected_ >= rows;
    if (dropped) selected_ = -1;
    size_t was = alsoSelected_.size();
    std::erase_if(alsoSelected_, [&](int64_t r) { return r >= rows; });
    dropped = dropped || alsoSelected_.size() != was;
    setNeedsDisplay(true);
    if (dropped && source_) source_->selectionDidChange(this);
}

void KsTableView::selectRow(int64_t row) {
    int64_t old = selected_;
    bool hadOthers = !alsoSelected_.empty();
    alsoSelected_.clear();
    selected_ = row >= 0 && row < numberOfRows() ? row : -1;
    setNeedsDisplay(true);
    if ((old != selected_ || hadOthers) && source_) source_->selectionDidChange(this);
}

void KsTableView::setAllowsMultipleSelection(bool on) {
    multiple_ = on;
    if (!on && !alsoSelected_.empty()) selectRow(selected_);
}

std::vector<int64_t> KsTableView::selectedRowIndexes() const {
    std::vector<int64_t> rows = alsoSelected_;
    if (selected_ >= 0) rows.push_back(selected_);
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool KsTableView::isRowSelected(int64_t row) const {
    return row >= 0 &&
           (row == selected_ || std::find(alsoSelected_.begin(), alsoSelected_.end(), row) != alsoSelected_.end());
}

void KsTableView::selectRowIndexes(const std::vector<int64_t>& rows, bool extend) {
    const int64_t count = numberOfRows();
    std::vector<int64_t> chosen;
    for (int64_t r : rows)
        if (r >= 0 && r < count) chosen.push_back(r);
    if (chosen.empty()) {
        if (!extend) selectRow(-1);
        return;
    }
    if (!multiple_) return selectRow(chosen.back());
    std::vector<int64_t> before = selectedRowIndexes();
    int64_t oldSelected = selected_;
    if (!extend) alsoSelected_.clear();
    if (selected_ >= 0 && extend) alsoSelected_.push_back(selected_);
    for (int64_t r : chosen) alsoSelected_.push_back(r);
    selected_ = chosen.back();
    std::sort(alsoSelected_.begin(), alsoSelected_.end());
    alsoSelected_.erase(std::unique(alsoSelected_.begin(), alsoSelected_.end()), alsoSelected_.end());
    std::erase(alsoSelected_, selected_);
    setNeedsDisplay(true);
    if ((before != selectedRowIndexes() || oldSelected != selected_) && source_) source_->selectionDidChange(this);
}

void KsTableView::setColumnWidth(int64_t column, double width) {
    if (column < 0 || column >= static_cast<int64_t>(columns_.size())) return;
    columns_[static_cast<size_t>(column)].width = std::max(0.0, width);
    setNeedsDisplay(true);
}

void KsTableView::removeTableColumn(const std::string& identifier) {
    int64_t i = columnWithIdentifier(identifier);
    if (i < 0) return;
    columns_.erase(columns_.begin() + i);
    setSortDescriptorPrototype(identifier, std::nullopt);
    setNeedsDisplay(true);
}

void KsTableView::removeAllTableColumns() {
    columns_.clear();
    prototypes_.clear();
    setNeedsDisplay(true);
}

void KsTableView::setSortDescriptorPrototype(const std::string& column, std::optional<KsSortDescriptor> prototype) {
    std::erase_if(prototypes_, [&](const auto& p) { return p.first == column; });
    if (prototype) prototypes_.emplace_back(column, *prototype);
}

std::optional<KsSortDescriptor> KsTableView::sortDescriptorPrototype(const std::string& column) const {
    for (const auto& p : prototypes_)
        if (p.first == column) return p.second;
    return std::nullopt;
}

void KsTableView::setSortDescriptors(std::vector<KsSortDescriptor> descriptors) {
    if (descriptors == sortDescriptors_) return;
    std::vector<KsSortDescriptor> previous = std::exchange(sortDescriptors_, std::move(descriptors));
    if (source_) source_->sortDescriptorsDidChange(this, previous);
    setNeedsDisplay(true);
}

void KsTableView::clickColumnHeader(int64_t column) {
    if (column < 0 || column >= static_cast<int64_t>(columns_.size())) return;
    std::optional<KsSortDescriptor> prototype =
        sortDescriptorPrototype(columns_[static_cast<size_t>(column)].identifier);
    if (!prototype) return;
    std::vector<KsSortDescriptor> order = sortDescriptors_;
    KsSortDescriptor first = *prototype;
    if (!order.empty() && order.front().key == prototype->key) first = order.front().reversed();
    std::erase_if(order, [&](const KsSortDescriptor& d) { return d.key == prototype->key; });
    order.insert(order.begin(), first);
    setSortDescriptors(std::move(order));
}

bool KsTableView::dragRows(std::vector<int64_t> rows, KsPasteboard* pasteboard) {
    if (rows.empty()) rows = selectedRowIndexes();
    if (rows.empty() || !source_ || !pasteboard) return false;
    return source_->writeRowsToPasteboard(this, rows, pasteboard);
}

bool KsTableView::dropAtRow(KsPasteboard* pasteboard, int64_t row, KsTableViewDropOperation operation) {
    if (!source_ || !pasteboard) return false;
    if (source_->validateDrop(this, pasteboard, row, operation) == 0) return false;
    return source_->acceptDrop(this, pasteboard, row, operation);
}

std::pair<int64_t, KsTableViewDropOperation> KsTableView::dropTargetAtPoint(DyPoint p) const {
    const int64_t rows = numberOfRows();
    if (rowHeight_ <= 0 || p.y < 0) return {0, KsTableViewDropAbove};
    const double at = p.y / rowHeight_;
    const auto row = static_cast<int64_t>(std::floor(at));
    if (row >= rows) return {rows, KsTableViewDropAbove};
    const double within = at - static_cast<double>(row);
    if (within >= 0.25 && within < 0.75) return {row, KsTableViewDropOn};
    return {within < 0.25 ? row : row + 1, KsTableViewDropAbove};
}

uint64_t KsTableView::draggingEntered(KsDraggingInfo* info) {
    if (!source_ || !info) return 0;
    const auto [row, op] = dropTargetAtPoint(convertPointFromView(info->draggingLocation(), nullptr));
    return source_->validateDrop(this, info->draggingPasteboard(), row, op);
}

bool KsTableView::performDragOperation(KsDraggingInfo* info) {
    if (!info) return false;
    const auto [row, op] = dropTargetAtPoint(convertPointFromView(info->draggingLocation(), nullptr));
    return dropAtRow(info->draggingPasteboard(), row, op);
}

DyRect KsTableView::frameOfCell(int64_t column, int64_t row) const {
    double x = 0;
    for (int64_t i = 0; i < column && i < static_cast<int64_t>(columns_.size()); ++i)
        x += columns_[static_cast<size_t>(i)].width;
    double w =
        column >= 0 && column < static_cast<int64_t>(columns_.size()) ? columns_[static_cast<size_t>(column)].width : 0;
    return DyRect{{x, static_cast<double>(row) * rowHeight_}, {w, rowHeight_}};
}

int64_t KsTableView::rowAtPoint(DyPoint p) const {
    if (p.y < 0) return -1;
    int64_t row = static_cast<int64_t>(std::floor(p.y / rowHeight_));
    return row < numberOfRows() ? row : -1;
}

int64_t KsTableView::columnAtPoint(DyPoint p) const {
    double x = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (p.x >= x && p.x < x + columns_[i].width) return static_cast<int64_t>(i);
        x += columns_[i].width;
    }
    return -1;
}

void KsTableView::editColumn(int64_t column, int64_t row, bool selectAll) {
    if (!source_ || column < 0 || column >= static_cast<int64_t>(columns_.size()) || row < 0 || row >= numberOfRows())
        return;
    if (!columns_[static_cast<size_t>(column)].editable) return;
    if (!source_->shouldEditTableColumn(this, columns_[static_cast<size_t>(column)].identifier, row)) return;
    if (fieldEditor_) finishEditing(KsOtherTextMovement);
    editedColumn_ = column;
    editedRow_ = row;
    selectRow(row);
    Ref<KsTextField> field = makeFieldEditor(frameOfCell(column, row));
    field->setBezeled(false);
    field->setFontSize(fontSize());
    field->setObjectValue(
        source_->objectValueForTableColumn(this, columns_[static_cast<size_t>(column)].identifier, row));
    fieldEditor_ = field;
    addSubview(field.get());
    if (window()) window()->makeFirstResponder(field.get());
    if (!selectAll) field->setEditedText(field->editedText());
}

void KsTableView::textDidEndEditing(KsTextField* editor, int movement) {
    if (editor != fieldEditor_.get() || ending_) return;
    finishEditing(movement);
}

void KsTableView::finishEditing(int movement) {
    ending_ = true;
    Ref<KsTextField> field = std::move(fieldEditor_);
    std::string text = field->isEditing() ? field->editedText() : field->stringValue();
    if (source_ && editedColumn_ >= 0 && editedRow_ >= 0 && editedRow_ < numberOfRows())
        source_->setObjectValueForTableColumn(this, KsValue(text),
                                              columns_[static_cast<size_t>(editedColumn_)].identifier, editedRow_);
    lastMovement_ = movement;
    // Ended by a key: the table takes the keys again. Ended by resigning: the window is choosing.
    auto* editor = dynamic_cast<KsTableFieldEditor*>(field.get());
    if (editor && !editor->isLeaving()) {
        editor->setLeaving();
        if (window() && window()->firstResponder() == editor) window()->makeFirstResponder(this);
    }
    field->abortEditing();
    field->removeFromSuperview();
    editedColumn_ = editedRow_ = -1;
    ending_ = false;
    setNeedsDisplay(true);
}

void KsTableView::mouseDown(KsEvent* event) {
    DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    int64_t row = rowAtPoint(p);
    const uint64_t flags = event->modifierFlags();
    if (multiple_ && row >= 0 && (flags & KsShiftKeyMask) && selected_ >= 0) {
        // From the row clicked last to this one, which becomes the last.
        std::vector<int64_t> range;
        int64_t from = selected_, step = row >= from ? 1 : -1;
        for (int64_t r = from; r != row + step; r += step) range.push_back(r);
        selectRowIndexes(range, true);
    } else if (multiple_ && row >= 0 && (flags & KsCommandKeyMask)) {
        if (isRowSelected(row)) {
            std::vector<int64_t> rest = selectedRowIndexes();
            std::erase(rest, row);
            selectRowIndexes(rest, false);
        } else {
            selectRowIndexes({row}, true);
        }
    } else {
        selectRow(row);
    }
    pressedRow_ = event->clickCount() == 1 ? row : -1;
    pressedAt_ = p;
    if (event->clickCount() != 2 || row < 0) return;
    int64_t column = columnAtPoint(p);
    bool edits = source_ && column >= 0 && columns_[static_cast<size_t>(column)].editable;
    if (edits)
        editColumn(column, row, true);
    else if (doubleAction_)
        doubleAction_();
}

void KsTableView::mouseDragged(KsEvent* event) {
    if (pressedRow_ < 0 || !source_) return;
    const DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    if (std::hypot(p.x - pressedAt_.x, p.y - pressedAt_.y) < 3) return;
    const int64_t row = pressedRow_;
    pressedRow_ = -1;  // one drag per press
    KsPasteboard* board = KsPasteboard::pasteboardWithName(KsDragPasteboardName);
    if (!dragRows({row}, board)) return;
    const DyRect cell{{0, frameOfCell(0, row).origin.y}, {bounds().size.width, rowHeight_}};
    dragImage(nullptr, DyPoint{cell.origin.x, DyRectGetMaxY(cell)}, event, board, this, true);
}

void KsTableView::drawCellControl(KsControl* control, const KsValue& value, DyRect cell) {
    DyContext* context = currentContext();
    if (!context) return;
    control->setFrame(DyRect{{0, 0}, cell.size});
    control->setObjectValue(value);
    DyContextSaveGState(context);
    DyContextTranslateCTM(context, cell.origin.x, cell.origin.y);
    // The table runs top down; a control that runs bottom up is turned over into the cell.
    if (!control->isFlipped()) {
        DyContextTranslateCTM(context, 0, cell.size.height);
        DyContextScaleCTM(context, 1, -1);
    }
    control->drawRectInContext(control->bounds(), context);
    DyContextRestoreGState(context);
}

void KsTableView::drawRect(DyRect) {
    DyRect b = bounds();
    ksdraw::fillRect(b, {1, 1, 1, 1});
    int64_t rows = numberOfRows();
    for (int64_t r = 0; r < rows; ++r) {
        DyRect line{{0, static_cast<double>(r) * rowHeight_}, {b.size.width, rowHeight_}};
        if (isRowSelected(r))
            ksdraw::fillRect(line, {0.65, 0.78, 0.95, 1});
        else if (alternating_ && r % 2 == 1)
            ksdraw::fillRect(line, {0.94, 0.95, 0.97, 1});
        for (size_t c = 0; c < columns_.size(); ++c) {
            if (static_cast<int64_t>(c) == editedColumn_ && r == editedRow_) continue;
            DyRect cell = frameOfCell(static_cast<int64_t>(c), r);
            KsValue v = source_->objectValueForTableColumn(this, columns_[c].identifier, r);
            if (KsControl* control = source_->dataCellForRow(this, columns_[c].identifier, r)) {
                drawCellControl(control, v, cell);
                continue;
            }
            drawText(v.isNull() ? std::string() : v.stringValue(),
                     DyRect{{cell.origin.x + 3, cell.origin.y}, {cell.size.width - 6, cell.size.height}}, isEnabled());
        }
    }
}
