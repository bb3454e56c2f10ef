/*
 * Hosts the curve canvas in a scroll view and stands between it and the panel's buttons. A
 * button's action arrives in performAction by selector name and is forwarded to the canvas, which
 * holds the patch. In the other direction, updateUI reads the patch and the canvas settings and
 * sets the buttons' enabled states and check marks. The canvas keeps a plain pointer back to this
 * view, set at construction and cleared in the destructor.
 */
#include "editor/VXTimeLineEditorView.h"

#include "editor/VXKeyFrameEditor.h"
#include "editor/model/VXTimeLine.h"

KS_DEFINE_CLASS(VXTimeLineEditorView, KsView, nullptr)

VXTimeLineEditorView::VXTimeLineEditorView(DyRect frame) : KsView(frame) {
    scrollView_ = KsScrollView::make(bounds());
    addSubview(scrollView_.get());
    scrollView_->setBorderType(KsBezelBorder);
    scrollView_->setHasVerticalScroller(true);
    scrollView_->setHasHorizontalScroller(true);
    scrollView_->setScrollerControlSize(KsSmallControlSize);
    timeLineView_ = makeRef<VXTimeLineView>(bounds(), this);
    scrollView_->setDocumentView(timeLineView_.get());
}

// The canvas is reference counted and may outlive this view, so its back pointer must not be left
// dangling.
VXTimeLineEditorView::~VXTimeLineEditorView() {
    if (timeLineView_) timeLineView_->setEditor(nullptr);
}

// Hands the outlet over once, so keyFrameEditor has to be assigned before this call.
void VXTimeLineEditorView::awakeFromNib() { timeLineView_->_setKeyFrameEditor(keyFrameEditor.get()); }

void VXTimeLineEditorView::resizeSubviewsWithOldSize(DySize) { scrollView_->setFrame(bounds()); }

void VXTimeLineEditorView::setPatch(VXTimeLine* patch) { timeLineView_->setPatch(patch); }

// Tolerates outlets that are not connected and a missing patch, which counts as zero timelines.
void VXTimeLineEditorView::updateUI() {
    VXTimeLine* p = timeLineView_->patch();
    const uint64_t count = p ? p->timeLinesCount() : 0;
    const auto active = p ? p->activeTimeLineIndices() : std::nullopt;
    if (createNewTimeLine) createNewTimeLine->setEnabled(p && count < VXTimeLine::maxTimeLinesCount());
    if (curveHullsButton) curveHullsButton->setState(timeLineView_->curveHullsEnabled() ? 1 : 0);
    if (legendVisibleButton) legendVisibleButton->setState(timeLineView_->legendVisible() ? 1 : 0);
    // Needs exactly one active timeline that is not the last one left: with three timelines and
    // two active, the button is disabled.
    if (removeSelectedTimeLine) removeSelectedTimeLine->setEnabled(count != 1 && active && active->size() == 1);
    bool anyVisible = false, anySelected = false;
    // Selected keyframes count only on timelines that are both visible and active. Stopping at the
    // first one is harmless to anyVisible, which was set earlier in the same pass.
    for (uint64_t i = 0; i < count && !anySelected; ++i) {
        if (!p->visibilityForTimeLine(int64_t(i))) continue;
        anyVisible = true;
        if (!p->timeLineActive(int64_t(i))) continue;
        for (uint64_t k = 0; k < p->keyFramesCountForTimeLine(int64_t(i)); ++k)
            if (p->keyFrameSelected(int64_t(k), int64_t(i))) {
                anySelected = true;
                break;
            }
    }
    if (fitAllButton) fitAllButton->setEnabled(anyVisible);
    if (fitSelectedButton) fitSelectedButton->setEnabled(anyVisible && anySelected);
}

bool VXTimeLineEditorView::performAction(const std::string& selector, KsObject* sender) {
    auto* control = dynamic_cast<KsControl*>(sender);
    if (selector == "createNewTimeLine:") return timeLineView_->createNewTimeLine(), true;
    if (selector == "removeSelectedTimeLine:") return timeLineView_->removeSelectedTimeLine(), true;
    if (selector == "toggleCurveHulls:")
        return timeLineView_->setCurveHullsEnabled(control && control->objectValue().boolValue()), true;
    if (selector == "toggleLegendVisible:")
        return timeLineView_->setLegendVisible(control && control->objectValue().boolValue()), true;
    if (selector == "tlZoomToFitAll:") return timeLineView_->zoomToFitAll(), true;
    if (selector == "tlZoomToFitSelection:") return timeLineView_->zoomToFitSelection(), true;
    if (selector == "tlZoomIn:" || selector == "tlZoomOut:") {
        // Tag 0 zooms the time axis and tag 1 the value axis. A sender that is no control gets -1,
        // so the action counts as handled but zooms nothing.
        const int64_t tag = control ? control->tag() : -1;
        const bool in = selector == "tlZoomIn:";
        if (tag == 0) in ? timeLineView_->zoomInX() : timeLineView_->zoomOutX();
        if (tag == 1) in ? timeLineView_->zoomInY() : timeLineView_->zoomOutY();
        return true;
    }
    return KsView::performAction(selector, sender);
}
