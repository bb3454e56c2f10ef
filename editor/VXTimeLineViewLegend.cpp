// The timeline view's legend: a box at the lower right of the visible area with one row per
// timeline (visibility box, colour well, name), made and laid out as the legend draws.
#include <cmath>

#include "editor/GFStringEditor.h"
#include "editor/VXTimeLineView.h"
#include "editor/model/VXTimeLine.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsEvent.h"

// Here both legend controls replace mouseDown: the text field tells a single click from other
// presses, and the colour well activates itself at once.
KS_DEFINE_CLASS(VXTimeLineLegendTextField, KsTextField, nullptr)
KS_DEFINE_CLASS(VXTimeLineLegendColorWell, KsColorWell, nullptr)

VXTimeLineLegendTextField::~VXTimeLineLegendTextField() = default;
VXTimeLineLegendColorWell::~VXTimeLineLegendColorWell() = default;

namespace {

// Tells legendRowOf which of a row's three controls to compare with the sender.
enum LegendPart { kCheckBox, kColorWell, kTextField };

// A null target, or one that is not a KsResponder, makes the cast yield null and the action is
// dropped. The control goes along as sender because the view's handlers find the row from it.
void performOnTarget(KsControl* control, const std::string& action) {
    if (auto* target = dynamic_cast<KsResponder*>(control->target())) target->performAction(action, control);
}

// Detaches the three controls but leaves the entry in legendComponents_, so callers must erase it
// themselves. The variant that asks for no redraw is used because _drawLegend calls this in the
// middle of drawing.
void removeRow(VXTimeLineView::LegendRow& row) {
    row.colorWell->removeFromSuperviewWithoutNeedingDisplay();
    row.textField->removeFromSuperviewWithoutNeedingDisplay();
    row.checkBox->removeFromSuperviewWithoutNeedingDisplay();
}

// Runs for three controls per row on each draw, so a view already in place is left untouched.
void placeAt(KsView* view, DyPoint origin) {
    if (!(view->frame().origin == origin)) view->setFrameOrigin(origin);
}

}  // namespace

// A click count of 1 makes the row's timeline active. Any other count, and also a null event,
// opens the string editor over the field.
void VXTimeLineLegendTextField::mouseDown(KsEvent* event) {
    if (event && event->clickCount() == 1) {
        performOnTarget(this, "_activateTimeLineFromLegend:");
        return;
    }
    // The editor works on this copy, and the field takes it over only when the call returns true.
    std::string text = stringValue();
    const DyRect b = bounds();
    if (GFStringEditor::runSharedEditorWithString(&text, this, DyPoint{DyRectGetMinX(b), DyRectGetMinY(b) + 5},
                                                  unsigned(std::floor(b.size.width)), 1))
        setStringValue(text);
    // Sent after either outcome. _setTimelineIdentifier reads the string back from the field, so
    // the field has to be updated first.
    performOnTarget(this, action());
}

void VXTimeLineLegendColorWell::mouseDown(KsEvent*) { activate(true); }

// Without a timeline the legend counts as visible; _drawLegend then has zero rows to show.
bool VXTimeLineView::legendVisible() const { return !timeLine_ || !timeLine_->legendHidden(); }

// Hiding removes the row controls at once, since they are subviews and would stay on screen if
// only the drawing stopped. Showing just changes the flag, and the next _drawLegend builds the
// rows again. With no timeline nothing is stored.
void VXTimeLineView::setLegendVisible(bool visible) {
    if (!visible) {
        for (LegendRow& row : legendComponents_) removeRow(row);
        legendComponents_.clear();
    }
    if (timeLine_) timeLine_->setLegendHidden(!visible);
    _patchStateChanged();
}

// Brings the row controls in line with the timeline while drawing: missing rows are added, surplus
// ones dropped, then each row is refilled by index. A null context skips only the painted box; the
// controls are still updated.
void VXTimeLineView::_drawLegend() {
    DyContext* c = currentContext();
    const DyRect v = visibleRect();
    VXTimeLine* p = timeLine_.get();
    const int64_t n = p ? int64_t(p->timeLinesCount()) : 0;
    // The right edge lies 3 inside the visible area (128 - 125). Each row takes 22 plus 3 of
    // padding overall, so three rows give a height of 69 and none gives 3.
    const DyRect box = DyRectMake(DyRectGetMaxX(v) - 128, DyRectGetMinY(v) + 22, 125, 22.0 * double(n) + 3);
    if (c) {
        DyContextSaveGState(c);
        DyContextSetShouldAntialias(c, false);
        DyContextSetRGBFillColor(c, 1, 1, 1, 1);
        DyContextFillRect(c, box);
        DyContextSetGrayStrokeColor(c, 1.0 / 3, 1);
        DyContextSetLineWidth(c, 1);
        // With a line width of 1, the half unit inset keeps the whole stroke inside the box
        // instead of straddling its edge.
        DyContextStrokeRect(c, DyRectInset(box, 0.5, 0.5));
        DyContextRestoreGState(c);
    }
    // New rows start at origin 0,0 and get their position, state and text from the loop further
    // down. The action strings must match the handler names that performAction looks up.
    while (int64_t(legendComponents_.size()) < n) {
        LegendRow row;
        row.checkBox = KsButton::make(DyRectMake(0, 0, 20, 16));
        row.checkBox->setButtonType(KsButtonType::Switch);
        row.checkBox->setControlSize(KsSmallControlSize);
        row.checkBox->sizeToFit();
        row.checkBox->setTarget(this);
        row.checkBox->setAction("_setTimelineVisibility:");
        row.colorWell = makeRef<VXTimeLineLegendColorWell>(DyRectMake(0, 0, 20, 14));
        row.colorWell->setTarget(this);
        row.colorWell->setAction("_setTimelineColor:");
        row.textField = makeRef<VXTimeLineLegendTextField>(DyRectMake(0, 0, 75, 19));
        // Typing happens in the editor that mouseDown opens, not in the field itself.
        row.textField->setEditable(false);
        row.textField->setBezeled(false);
        row.textField->setBordered(false);
        row.textField->setTextColor(KsRGBA{1.0 / 3, 1.0 / 3, 1.0 / 3, 1});
        row.textField->setFontSize(KsSystemFontSizeForControlSize(KsSmallControlSize));
        row.textField->setLineBreakMode(KsLineBreakMode::TruncatingMiddle);
        row.textField->setTarget(this);
        row.textField->setAction("_setTimelineIdentifier:");
        addSubview(row.colorWell.get());
        addSubview(row.textField.get());
        addSubview(row.checkBox.get());
        // The row is moved from here, so the subviews have to be added before this line.
        legendComponents_.push_back(std::move(row));
    }
    // Rows are dropped from the end whichever timeline went away. After the first of three is
    // deleted, the third row goes and the first two are refilled with the remaining timelines.
    while (int64_t(legendComponents_.size()) > n) {
        removeRow(legendComponents_.back());
        legendComponents_.pop_back();
    }
    const double x = box.origin.x + 3;
    for (int64_t i = 0; i < n; ++i) {
        LegendRow& row = legendComponents_[size_t(i)];
        // Row 0 gets the largest y and so sits on top: with three rows the offsets from the box
        // origin are 47, 25 and 3.
        const double y = box.origin.y + 3 + 22.0 * double(n - 1 - i);
        placeAt(row.checkBox.get(), DyPoint{x, y});
        const int state = p->visibilityForTimeLine(i) ? 1 : 0;
        // Controls are set only when their value differs, so an unchanged legend causes no control
        // updates while drawing. The colour and the name follow the same rule.
        if (row.checkBox->state() != state) row.checkBox->setState(state);
        placeAt(row.colorWell.get(), DyPoint{x + 22, y + 2});
        // A timeline without its own colour shows the default curve colour; the default is not
        // written back to the model.
        const VXKeyFrameColor k = p->colorForTimeLine(i).value_or(VXTimeLine::defaultCurveColor());
        const KsRGBA color{k[0], k[1], k[2], k[3]};
        if (!(row.colorWell->color() == color)) row.colorWell->setColor(color);
        placeAt(row.textField.get(), DyPoint{x + 44, y - 2});
        const std::string name = p->identifierForTimeLine(i).value_or("");
        if (row.textField->stringValue() != name) row.textField->setStringValue(name);
        if (i == newTimeLineIndex_) {
            // Cleared before the edit is queued, so that a later draw does not start a second one.
            newTimeLineIndex_ = -1;
            // The captured references keep the field and the view alive until the run loop gets to
            // the block. The editor is thus not started from inside this draw.
            Ref<VXTimeLineLegendTextField> field = row.textField;
            KsRunLoop::current().perform([field, view = Ref<VXTimeLineView>(this)] {
                // The row may have been removed by then, by hiding the legend or by a drop in the
                // number of timelines.
                if (!field->superview()) return;
                // The press is made with 2 as its last argument so that mouseDown takes its
                // editing branch, not the single click one.
                Ref<KsEvent> press = KsEvent::makeMouse(KsLeftMouseDown, DyPoint{0, 0}, 0, 2);
                press->setWindow(view->window());
                field->mouseDown(press.get());
            });
        }
    }
}

// Compares by pointer and returns -1 when no row holds the sender. The index doubles as the
// timeline index because _drawLegend fills row i from timeline i.
int64_t VXTimeLineView::legendRowOf(KsObject* sender, int part) const {
    for (size_t i = 0; i < legendComponents_.size(); ++i) {
        const LegendRow& row = legendComponents_[i];
        const KsObject* control = part == kCheckBox    ? static_cast<KsObject*>(row.checkBox.get())
                                  : part == kColorWell ? static_cast<KsObject*>(row.colorWell.get())
                                                       : static_cast<KsObject*>(row.textField.get());
        if (control == sender) return int64_t(i);
    }
    return -1;
}

void VXTimeLineView::_setTimelineVisibility(KsObject* sender) {
    const int64_t i = legendRowOf(sender, kCheckBox);
    // Rows are matched to the timeline only on a draw, so a row can outlive its timeline for a
    // moment. With three rows left and two timelines, an action from row 2 is ignored. The other
    // handlers check the same.
    if (i < 0 || !timeLine_ || i >= int64_t(timeLine_->timeLinesCount())) return;
    timeLine_->setVisibilityForTimeLine(legendComponents_[size_t(i)].checkBox->state() != 0, i);
}

void VXTimeLineView::_setTimelineColor(KsObject* sender) {
    const int64_t i = legendRowOf(sender, kColorWell);
    if (i < 0 || !timeLine_ || i >= int64_t(timeLine_->timeLinesCount())) return;
    const KsRGBA c = legendComponents_[size_t(i)].colorWell->color();
    // Channels go back in the order _drawLegend reads them: red, green, blue, alpha.
    timeLine_->setColorForTimeLine(VXKeyFrameColor{c.r, c.g, c.b, c.a}, i);
}

void VXTimeLineView::_setTimelineIdentifier(KsObject* sender) {
    const int64_t i = legendRowOf(sender, kTextField);
    if (i < 0 || !timeLine_ || i >= int64_t(timeLine_->timeLinesCount())) return;
    timeLine_->setIdentifierForTimeLine(legendComponents_[size_t(i)].textField->stringValue(), i);
}

// Reached by name from the text field's mouseDown on a single click, hence the lookup among text
// fields.
void VXTimeLineView::_activateTimeLineFromLegend(KsObject* sender) {
    const int64_t i = legendRowOf(sender, kTextField);
    if (i < 0 || !timeLine_ || i >= int64_t(timeLine_->timeLinesCount())) return;
    timeLine_->setActiveForTimeLine(true, i, false);
}
