#pragma once
// A radio matrix: one column of radio-button cells, each with a tag, of which exactly one is
// selected. A click on a cell selects it (the others let go) and sends the matrix's action.

#include <string>
#include <vector>

#include "platform/KsApp/KsControl.h"

class KsMatrix : public KsControl {
    KS_DECLARE_CLASS(KsMatrix)
public:
    explicit KsMatrix(DyRect frame = DyRect{});
    static Ref<KsMatrix> make(DyRect frame) { return makeRef<KsMatrix>(frame); }

    // Appends a radio cell below the others; the first one added is selected.
    KsButton* addCell(const std::string& title, int64_t tag);
    const std::vector<Ref<KsButton>>& cells() const { return cells_; }
    KsButton* selectedCell() const { return selected_ < cells_.size() ? cells_[selected_].get() : nullptr; }
    // -1 without cells.
    int64_t selectedTag() const;
    // Answers false (and selects nothing new) when no cell has the tag.
    bool selectCellWithTag(int64_t tag);
    // A click on `cell`, as the user makes it.
    void performClickOnCell(KsButton* cell);
    bool performAction(const std::string& selector, KsObject* sender) override;

protected:
    ~KsMatrix() override;

private:
    void select(size_t index);
    std::vector<Ref<KsButton>> cells_;
    size_t selected_ = 0;
};
