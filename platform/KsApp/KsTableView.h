#pragma once
// Table views: rows of cells under identified columns, filled from a data source. A cell of an
// editable column is edited in a field editor laid over it; when editing ends the text goes back to
// the data source, with the movement that ended it (Return, Tab, Backtab, or none).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsImageView.h"

enum KsTextMovement : int {
    KsOtherTextMovement = 0,
    KsReturnTextMovement = 0x10,
    KsTabTextMovement = 0x11,
    KsBacktabTextMovement = 0x12,
};

class KsTableView;
class KsPasteboard;

// Where a drop lands: on a row, or in the gap above it (the row past the last for the end).
enum KsTableViewDropOperation : int {
    KsTableViewDropOn = 0,
    KsTableViewDropAbove = 1,
};

// One key of a table's sort order: the column identifier it sorts by and the direction.
struct KsSortDescriptor {
    std::string key;
    bool ascending = true;
    KsSortDescriptor reversed() const { return KsSortDescriptor{key, !ascending}; }
    bool operator==(const KsSortDescriptor&) const = default;
};

class KsTableViewDataSource {
public:
    virtual ~KsTableViewDataSource();
    virtual int64_t numberOfRowsInTableView(KsTableView* table) = 0;
    virtual KsValue objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) = 0;
    virtual void setObjectValueForTableColumn(KsTableView*, const KsValue&, const std::string&, int64_t) {}
    // The table's sort order changed (from `previous`); the source re-sorts its rows.
    virtual void sortDescriptorsDidChange(KsTableView*, const std::vector<KsSortDescriptor>& /*previous*/) {}
    // A drag of `rows` starts: the source writes them to the pasteboard and answers whether it did.
    virtual bool writeRowsToPasteboard(KsTableView*, const std::vector<int64_t>& /*rows*/, KsPasteboard*) {
        return false;
    }
    // Whether the cell may be edited (asked before a field editor opens).
    virtual bool shouldEditTableColumn(KsTableView*, const std::string& /*column*/, int64_t /*row*/) { return true; }
    // A drop of `pasteboard` at `row`: the operation it would have (KsDragOperation bits, none
    // refuses), and taking it (true when the source did).
    virtual uint64_t validateDrop(KsTableView*, KsPasteboard*, int64_t /*row*/, KsTableViewDropOperation) { return 0; }
    virtual bool acceptDrop(KsTableView*, KsPasteboard*, int64_t /*row*/, KsTableViewDropOperation) { return false; }
    // The control that draws one row's cell of a column (a check box for a boolean row, say): it
    // gets the row's value and the cell's size and draws there. Null: the value is drawn as text.
    virtual KsControl* dataCellForRow(KsTableView*, const std::string& /*column*/, int64_t /*row*/) { return nullptr; }
    // The selected row changed (by a click, selectRow or a reload that dropped it).
    virtual void selectionDidChange(KsTableView*) {}
};

struct KsTableColumn {
    std::string identifier;
    std::string title;
    double width = 100;
    bool editable = true;
};

// The field editor a table lays over the edited cell: Return, Tab and Backtab end editing with
// that movement, losing first responder with none.
class KsTableFieldEditor : public KsTextField {
    KS_DECLARE_CLASS(KsTableFieldEditor)
public:
    KsTableFieldEditor(DyRect frame, KsTableView* table) : KsTextField(frame), table_(table) {}
    void doCommandBySelector(const std::string& selector) override;
    bool resignFirstResponder() override;
    KsTableView* tableView() const { return table_; }
    // Once editing has ended (by a key or by resigning), resigning reports nothing more.
    bool isLeaving() const { return leaving_; }
    void setLeaving() { leaving_ = true; }

protected:
    ~KsTableFieldEditor() override;

private:
    KsTableView* table_;
    bool leaving_ = false;
};

class KsTableView : public KsControl, public KsDraggingDestination {
    KS_DECLARE_CLASS(KsTableView)
public:
    explicit KsTableView(DyRect frame = DyRect{});
    static Ref<KsTableView> make(DyRect frame) { return makeRef<KsTableView>(frame); }

    // Not retained.
    void setDataSource(KsTableViewDataSource* source) { source_ = source; }
    KsTableViewDataSource* dataSource() const { return source_; }
    void addTableColumn(KsTableColumn column);
    const std::vector<KsTableColumn>& tableColumns() const { return columns_; }
    int64_t columnWithIdentifier(const std::string& identifier) const;
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    bool usesAlternatingRowBackgroundColors() const { return alternating_; }
    void setUsesAlternatingRowBackgroundColors(bool on);
    int64_t numberOfRows() const;
    void reloadData();
    // The selected row: the one clicked or selected last, -1 for none.
    int64_t selectedRow() const { return selected_; }
    // Selects one row alone (-1: none).
    void selectRow(int64_t row);
    // With multiple selection, Shift and a click select the rows from the last one clicked, Ctrl
    // (the command key) and a click add or remove one row; selectRow still selects one alone.
    bool allowsMultipleSelection() const { return multiple_; }
    void setAllowsMultipleSelection(bool on);
    // Every selected row, in order.
    std::vector<int64_t> selectedRowIndexes() const;
    bool isRowSelected(int64_t row) const;
    // Selects `rows` (those in range), added to the selection when `extend`; the last becomes the
    // selected row. Without multiple selection only the last one is kept.
    void selectRowIndexes(const std::vector<int64_t>& rows, bool extend);
    void setColumnWidth(int64_t column, double width);
    void removeTableColumn(const std::string& identifier);
    void removeAllTableColumns();

    // The sort order, first key first. Setting another order tells the data source.
    const std::vector<KsSortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
    void setSortDescriptors(std::vector<KsSortDescriptor> descriptors);
    // The key a click on a column's header sorts by; none (the default) for a column that does not
    // sort. Kept by identifier, so it goes with the column's removal.
    void setSortDescriptorPrototype(const std::string& column, std::optional<KsSortDescriptor> prototype);
    std::optional<KsSortDescriptor> sortDescriptorPrototype(const std::string& column) const;
    // A click on a column's header: its key moves to the front of the order, ascending, or flips
    // its direction when it was in front already. A column without key does nothing.
    void clickColumnHeader(int64_t column);
    // Run on a double click in a cell that does not edit (a non-editable column or no source).
    void setDoubleAction(std::function<void()> action) { doubleAction_ = std::move(action); }
    // Starts dragging `rows` (the selection when empty): the data source writes them to `pasteboard`.
    bool dragRows(std::vector<int64_t> rows, KsPasteboard* pasteboard);
    // Drops `pasteboard` at `row`: the data source validates it, then takes it; false when either
    // refused.
    bool dropAtRow(KsPasteboard* pasteboard, int64_t row, KsTableViewDropOperation operation);
    // Where a drag at `point` (view coordinates) would drop: on a row when it is over the middle
    // half of one, else in the gap above the nearer row (the row count for below the last).
    std::pair<int64_t, KsTableViewDropOperation> dropTargetAtPoint(DyPoint point) const;
    // As a drag destination: the data source's answers for the drop target under the drag.
    uint64_t draggingEntered(KsDraggingInfo* info) override;
    bool performDragOperation(KsDraggingInfo* info) override;

    // The cell's rectangle (rows from the top, as the view is flipped).
    DyRect frameOfCell(int64_t column, int64_t row) const;
    int64_t rowAtPoint(DyPoint point) const;
    int64_t columnAtPoint(DyPoint point) const;

    // Starts editing a cell of an editable column; the text is selected as a whole when asked.
    void editColumn(int64_t column, int64_t row, bool selectAll);
    bool isEditing() const { return static_cast<bool>(fieldEditor_); }
    KsTextField* fieldEditor() const { return fieldEditor_.get(); }
    int64_t editedRow() const { return editedRow_; }
    int64_t editedColumn() const { return editedColumn_; }
    // Editing ended with `movement`: the field editor's text goes to the data source.
    virtual void textDidEndEditing(KsTextField* editor, int movement);
    int lastTextMovement() const { return lastMovement_; }

    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() const override { return true; }
    void mouseDown(KsEvent* event) override;
    // Moving the mouse past a few points from a pressed row drags that row: the data source writes
    // it to the drag pasteboard and the drag runs until the button is released.
    void mouseDragged(KsEvent* event) override;
    void drawRect(DyRect dirty) override;
    std::string accessibilityRole() const override { return "AXTable"; }

protected:
    ~KsTableView() override;
    // The field editor of a cell about to be edited: a KsTableFieldEditor (or a subclass) that
    // ends editing through textDidEndEditing.
    virtual Ref<KsTextField> makeFieldEditor(DyRect frame);

private:
    void finishEditing(int movement);
    void drawCellControl(KsControl* control, const KsValue& value, DyRect cell);
    KsTableViewDataSource* source_ = nullptr;
    std::vector<KsTableColumn> columns_;
    double rowHeight_ = 17;
    bool alternating_ = false;
    int64_t selected_ = -1;
    std::vector<int64_t> alsoSelected_;  // with multiple selection: the rows selected besides selected_
    bool multiple_ = false;
    Ref<KsTextField> fieldEditor_;
    int64_t editedRow_ = -1;
    int64_t editedColumn_ = -1;
    int lastMovement_ = KsOtherTextMovement;
    bool ending_ = false;
    std::vector<KsSortDescriptor> sortDescriptors_;
    std::vector<std::pair<std::string, KsSortDescriptor>> prototypes_;
    std::function<void()> doubleAction_;
    int64_t pressedRow_ = -1;  // the row the button went down on, until a drag leaves it
    DyPoint pressedAt_{};
};
