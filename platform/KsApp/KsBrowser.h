#pragma once
// Column browsers: column 0 lists the top items, each further column the children of the row
// selected in the column before. Rows come from a delegate, which also names each row's title and
// whether it is a leaf (a leaf opens no further column). Selecting a row drops the columns to its
// right and opens its children; a click selects and sends the action.

#include <string>
#include <vector>

#include "platform/KsApp/KsControl.h"

class KsBrowser;

struct KsBrowserCell {
    std::string title;
    bool leaf = true;
};

class KsBrowserDelegate {
public:
    virtual ~KsBrowserDelegate();
    virtual int64_t browserNumberOfRowsInColumn(KsBrowser* browser, int64_t column) = 0;
    virtual void browserWillDisplayCell(KsBrowser* browser, KsBrowserCell& cell, int64_t row, int64_t column) = 0;
};

class KsBrowser : public KsControl {
    KS_DECLARE_CLASS(KsBrowser)
public:
    explicit KsBrowser(DyRect frame = DyRect{});
    static Ref<KsBrowser> make(DyRect frame) { return makeRef<KsBrowser>(frame); }

    // Not retained.
    void setDelegate(KsBrowserDelegate* delegate) { delegate_ = delegate; }
    KsBrowserDelegate* delegate() const { return delegate_; }
    double columnWidth() const { return columnWidth_; }
    void setColumnWidth(double width);
    double rowHeight() const { return rowHeight_; }

    // The columns open: column 0 and one more after every selected non-leaf row.
    int64_t numberOfColumns() const { return static_cast<int64_t>(selection_.size()); }
    int64_t lastColumn() const { return numberOfColumns() - 1; }
    // The rightmost column with a selected row, -1 when none is selected.
    int64_t selectedColumn() const;
    int64_t selectedRowInColumn(int64_t column) const;
    // Selects `row` of `column` (an open one); the columns to its right close and the row's
    // children open when it is not a leaf. A row outside the column clears the selection there.
    void selectRow(int64_t row, int64_t column);
    // Asks the delegate again for `column`; its selection stays when the row still exists.
    void reloadColumn(int64_t column);
    int64_t numberOfRowsInColumn(int64_t column) const;
    KsBrowserCell cellAt(int64_t row, int64_t column) const;
    // The column shown with the keyboard focus (-1 for none).
    int64_t focusedColumn() const { return focused_; }
    void setFocusedColumn(int64_t column) { focused_ = column; }

    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() const override { return true; }
    void mouseDown(KsEvent* event) override;
    void drawRect(DyRect dirty) override;
    std::string accessibilityRole() const override { return "AXBrowser"; }

protected:
    ~KsBrowser() override;

private:
    KsBrowserDelegate* delegate_ = nullptr;
    // One entry per open column: its selected row or -1.
    std::vector<int64_t> selection_{-1};
    double columnWidth_ = 150;
    double rowHeight_ = 18;
    int64_t focused_ = -1;
};
