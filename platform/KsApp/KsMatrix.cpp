/*
 * Stacks radio cells from the top of the bounds down and keeps their states, the selected index
 * and the control's object value in step. Each cell targets the matrix, so a click comes back
 * through performAction, which finds the cell and passes its index to select before the matrix
 * sends its own action. Choosing by tag changes the selection without sending anything.
 */
#include "platform/KsApp/KsMatrix.h"

KS_DEFINE_CLASS(KsMatrix, KsControl, ksFactory<KsMatrix>())

namespace {
constexpr double kCellHeight = 18;
}

KsMatrix::KsMatrix(DyRect frame) : KsControl(frame) {}
KsMatrix::~KsMatrix() = default;

KsButton* KsMatrix::addCell(const std::string& title, int64_t tag) {
    // Counts the cell being added: in bounds 60 high the first cell gets y = 42, the second 24.
    const double top = bounds().size.height - kCellHeight * double(cells_.size() + 1);
    Ref<KsButton> cell = KsButton::make(DyRectMake(0, top, bounds().size.width, kCellHeight));
    cell->setButtonType(KsButtonType::Radio);
    cell->setTitle(title);
    cell->setTag(tag);
    cell->setTarget(this);
    cell->setAction("_cellClicked:");
    addSubview(cell.get());
    cells_.push_back(cell);
    // Applies the current index again, so the first cell turns on and later ones start off.
    select(selected_);
    return cell.get();
}

int64_t KsMatrix::selectedTag() const { return selectedCell() ? selectedCell()->tag() : -1; }

void KsMatrix::select(size_t index) {
    selected_ = index;
    for (size_t i = 0; i < cells_.size(); ++i) cells_[i]->setState(i == index ? 1 : 0);
    setObjectValue(KsValue(selectedTag()));
}

bool KsMatrix::selectCellWithTag(int64_t tag) {
    for (size_t i = 0; i < cells_.size(); ++i)
        if (cells_[i]->tag() == tag) {
            select(i);
            return true;
        }
    return false;
}

void KsMatrix::performClickOnCell(KsButton* cell) {
    for (size_t i = 0; i < cells_.size(); ++i)
        if (cells_[i].get() == cell) {
            select(i);
            // A disabled matrix still moves its selection; only the action is held back.
            if (isEnabled()) sendAction();
            return;
        }
}

bool KsMatrix::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "_cellClicked:") {
        performClickOnCell(dynamic_cast<KsButton*>(sender));
        return true;
    }
    return KsControl::performAction(selector, sender);
}
