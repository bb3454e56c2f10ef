/*
 * Keeps a tree of rectangles, each with a frame in its superview's coordinates and bounds of its
 * own, and carries geometry, damage and drawing state through it. Damage gathers in dirty_ and is
 * reported to the window, which later collects it and calls back through lockFocus, drawRect and
 * unlockFocus. Conversions climb or descend one level at a time, with the window's base
 * coordinates as the common meeting point. A superview retains its subviews, while the pointers
 * back to superview and window are raw, so detaching a view has to clear them.
 */
#include "platform/KsApp/KsView.h"

#include <algorithm>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsOpenGL.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"
#include "platform/Ly/LyTransaction.h"

KS_DEFINE_CLASS(KsView, KsResponder, nullptr)

const char* const KsViewFrameDidChangeNotification = "KsViewFrameDidChangeNotification";
const char* const KsViewGlobalFrameDidChangeNotification = "KsViewGlobalFrameDidChangeNotification";

namespace {
// The contexts of the views drawing now, innermost last (drawing is on the main thread).
thread_local std::vector<Ref<DyContext>> tFocusStack;
}  // namespace

// frame_ has to be declared before bounds_, because the bounds take their size from the frame
// already standardized.
KsView::KsView(DyRect frame) : frame_(DyRectStandardize(frame)), bounds_{DyPoint{}, frame_.size} {
    if (DyRectIsNull(frame_)) frame_ = bounds_ = DyRect{};
}

KsView::~KsView() {
    // Works on a copy of the list, taken under the lock and then released, so a context may detach
    // itself from inside the call.
    for (KsOpenGLContext* context : attachedOpenGLContexts()) context->clearDrawable();
    // Subviews can outlive this view through other references, so their raw links to it and to the
    // window are cut here.
    for (const Ref<KsView>& sub : subviews_) {
        sub->superview_ = nullptr;
        sub->setNextResponder(nullptr);
        sub->setWindowRecursively(nullptr);
    }
}

void KsView::setFrame(DyRect frame) {
    frame = DyRectStandardize(frame);
    if (frame == frame_) return;
    DySize oldSize = frame_.size;
    // Read before frame_ changes. A 100 by 50 frame with 100 by 50 bounds, widened to 200, gets
    // bounds 200 wide; bounds of 50 by 25 stay, and the horizontal scale goes from 2 to 4.
    bool sameScale = bounds_.size == frame_.size;
    // The area being left belongs to the superview to repaint; the new area is marked further down
    // through the view's own bounds.
    if (window_ && superview_) superview_->setNeedsDisplayInRect(frame_);
    frame_ = frame;
    // Bounds follow the frame's size unless they were given a scale of their own.
    if (sameScale) bounds_.size = frame.size;
    // Comes after the bounds are updated, because subviews read the superview's bounds as the new
    // size. A pure move skips it.
    if (!(oldSize == frame.size) && autoresizesSubviews_) resizeSubviewsWithOldSize(oldSize);
    setNeedsDisplay(true);
    if (postsFrameChanged_) KsNotificationCenter::defaultCenter().post(KsViewFrameDidChangeNotification, this);
    postGlobalFrameChange();
}

void KsView::setBounds(DyRect bounds) {
    bounds_ = DyRectStandardize(bounds);
    setNeedsDisplay(true);
    postGlobalFrameChange();
}

bool KsView::autoscroll(KsEvent* event) {
    KsScrollView* scroll = KsEnclosingScrollView(this);
    if (!scroll || !event) return false;
    // The null view stands for the window's base coordinates, in which the event gives its
    // location.
    const DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    return scroll->scrollRectToVisible(DyRect{p, DySize{1, 1}}, this);
}

void KsView::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    // A hidden view is skipped when drawing, so the superview is marked instead; this serves both
    // hiding and showing.
    if (superview_) superview_->setNeedsDisplayInRect(frame_);
}

void KsView::postGlobalFrameChange() {
    // Subviews share their superview's window, so without one the whole subtree has nothing to
    // report.
    if (!window_) return;
    KsNotificationCenter::defaultCenter().post(KsViewGlobalFrameDidChangeNotification, this);
    for (const Ref<KsView>& sub : subviews_) sub->postGlobalFrameChange();
}

void KsView::addSubview(KsView* view) {
    // Refusing an ancestor keeps the tree free of cycles, which would make the walks up superview_
    // endless.
    if (!view || view == this || isDescendantOf(view)) return;
    // Leaving the old superview may drop the last other reference. Adding a view that is already a
    // subview moves it to the end of the list, which is the front.
    Ref<KsView> keep(view);
    if (view->superview_) view->removeFromSuperviewWithoutNeedingDisplay();
    subviews_.push_back(keep);
    view->superview_ = this;
    view->setNextResponder(this);
    // setWindowRecursively announces a coming move only to views that already have a window, so a
    // view without one gets its viewWillMoveToWindow here.
    if (view->window_ != window_) {
        view->viewWillMoveToWindow(window_);
        view->setWindowRecursively(window_);
    }
    view->viewDidMoveToSuperview();
    view->setNeedsDisplay(true);
}

void KsView::removeFromSuperview() {
    // Has to come before the removal, which clears superview_.
    if (superview_) superview_->setNeedsDisplayInRect(frame_);
    removeFromSuperviewWithoutNeedingDisplay();
}

void KsView::removeFromSuperviewWithoutNeedingDisplay() {
    KsView* super = superview_;
    if (!super) return;
    // Erasing the entry in subviews_ may release the last reference while this method still runs.
    Ref<KsView> keep(this);
    if (window_) {
        // Lets the window drop its pressed view and its raw first responder pointer if either lies
        // in this subtree.
        window_->viewWillLeaveWindow(this);
        viewWillMoveToWindow(nullptr);
    }
    auto it = std::find(super->subviews_.begin(), super->subviews_.end(), keep);
    if (it != super->subviews_.end()) super->subviews_.erase(it);
    superview_ = nullptr;
    setNextResponder(nullptr);
    setWindowRecursively(nullptr);
    viewDidMoveToSuperview();
}

// A view counts as its own descendant, which KsWindow::viewWillLeaveWindow relies on. A null
// argument gives false.
bool KsView::isDescendantOf(const KsView* view) const {
    for (const KsView* v = this; v; v = v->superview_)
        if (v == view) return true;
    return false;
}

// Announcements run from the top down, but viewDidMoveToWindow runs from the bottom up: when a
// view hears it, its subviews already have the new window.
void KsView::setWindowRecursively(KsWindow* window) {
    bool changed = window_ != window;
    if (changed && window_) viewWillMoveToWindow(window);
    window_ = window;
    for (const Ref<KsView>& sub : subviews_) sub->setWindowRecursively(window);
    if (changed) viewDidMoveToWindow();
}

void KsView::resizeSubviewsWithOldSize(DySize oldSize) {
    // Iterates over a copy, so an override may add or remove subviews while the resizing goes on.
    for (const Ref<KsView>& sub : std::vector<Ref<KsView>>(subviews_)) sub->resizeWithOldSuperviewSize(oldSize);
}

namespace {
// Shares `delta` among the flexible parts of one axis (margin before, size, margin after) in
// proportion to their current lengths, or evenly when they are all 0.
void distribute(double delta, bool flexBefore, bool flexSize, bool flexAfter, double before, double size, double after,
                double* origin, double* length) {
    // With delta 30, a flexible margin of 10 before, a flexible size of 20 and a fixed margin
    // after, the weights are 10, 20 and 0: the origin moves by 10 and the length grows by 20.
    double weights[3] = {flexBefore ? before : 0, flexSize ? size : 0, flexAfter ? after : 0};
    int flexible = int(flexBefore) + int(flexSize) + int(flexAfter);
    if (flexible == 0) return;
    double total = weights[0] + weights[1] + weights[2];
    double share[3];
    for (int i = 0; i < 3; ++i) {
        bool flex = i == 0 ? flexBefore : i == 1 ? flexSize : flexAfter;
        // The test for a positive total avoids dividing by 0; two flexible parts of length 0 then
        // take 15 each of a delta of 30. The share of the margin after is not stored, since it
        // follows from origin and length.
        share[i] = !flex ? 0 : total > 0 ? delta * weights[i] / total : delta / flexible;
    }
    *origin += share[0];
    *length = std::max(0.0, *length + share[1]);
}
}  // namespace

// Starts from the present frame and the superview's present bounds. Say the superview grows from
// 100 to 160 and the view has x 20 and width 60, with width and far margin flexible: the 60 is
// split 60 to 20, so the width becomes 105 and the far margin 35. setFrame then passes the change
// on to the view's own subviews.
void KsView::resizeWithOldSuperviewSize(DySize oldSize) {
    if (!superview_ || autoresizingMask_ == KsViewNotSizable) return;
    DySize now = superview_->bounds().size;
    DyRect f = frame_;
    distribute(now.width - oldSize.width, autoresizingMask_ & KsViewMinXMargin, autoresizingMask_ & KsViewWidthSizable,
               autoresizingMask_ & KsViewMaxXMargin, f.origin.x, f.size.width,
               oldSize.width - f.origin.x - f.size.width, &f.origin.x, &f.size.width);
    // The margins are those at the superview's minimum and maximum y, whichever way it is flipped.
    distribute(now.height - oldSize.height, autoresizingMask_ & KsViewMinYMargin,
               autoresizingMask_ & KsViewHeightSizable, autoresizingMask_ & KsViewMaxYMargin, f.origin.y, f.size.height,
               oldSize.height - f.origin.y - f.size.height, &f.origin.y, &f.size.height);
    setFrame(f);
}

// Clearing stores the null rectangle, not an empty one, because needsDisplay tests for null and
// the next union must start from nothing.
void KsView::setNeedsDisplay(bool needs) {
    if (needs)
        setNeedsDisplayInRect(bounds_);
    else
        dirty_ = DyRectNull();
}

void KsView::setNeedsDisplayInRect(DyRect rect) {
    rect = DyRectIntersection(DyRectStandardize(rect), bounds_);
    if (DyRectIsEmpty(rect)) return;
    // One rectangle holds all damage, so marks of 10 by 10 at (0, 0) and (90, 90) make the whole
    // 100 by 100 square dirty. A view without a window keeps its damage but tells no one.
    dirty_ = DyRectUnion(dirty_, rect);
    if (window_) window_->viewNeedsDisplay(this);
}

// The window displays its whole content tree, so other marked views are drawn too.
void KsView::displayIfNeeded() {
    if (window_) window_->displayIfNeeded();
}

void KsView::display() {
    setNeedsDisplay(true);
    displayIfNeeded();
}

void KsView::drawRect(DyRect) {}

DyRect KsView::visibleRect() const {
    DyRect visible = bounds_;
    for (const KsView* v = superview_; v; v = v->superview_) {
        visible = DyRectIntersection(visible, convertRectFromView(v->bounds(), v));
        // Answers a zero rectangle in place of the null one, so callers can convert the result.
        // Hidden superviews are not considered here; canDraw checks them.
        if (DyRectIsNull(visible)) return DyRect{};
    }
    return visible;
}

DyContext* KsView::currentContext() { return tFocusStack.empty() ? nullptr : tFocusStack.back().get(); }

void KsView::lockFocus() {
    if (renewGState_) {
        // Cleared before update(), so an override that locks focus does not end up here again.
        renewGState_ = false;
        update();
    }
    DyContext* context = window_ ? window_->backingContext() : nullptr;
    // A null context is pushed as well, so that the matching unlockFocus removes this entry and
    // not that of an outer view.
    tFocusStack.push_back(Ref<DyContext>(context));
    if (!context) return;
    DyContextSaveGState(context);
    // From here on the user space is the view's own; the state saved just before brings back the
    // window's in unlockFocus.
    DyContextConcatCTM(context, transformToWindow());
}

bool KsView::canDraw() const {
    if (!window_ || !window_->isVisible() || DyRectIsEmpty(bounds_)) return false;
    for (const KsView* v = this; v; v = v->superview_)
        if (v->hidden_) return false;
    return true;
}

bool KsView::lockFocusIfCanDraw() {
    if (!canDraw()) return false;
    lockFocus();
    return true;
}

void KsView::update() {
    for (KsOpenGLContext* context : attachedOpenGLContexts()) context->update();
    if (layer_) {
        // The backing follows the view at once, never through an implicit animation.
        LyTransaction::begin();
        LyTransaction::setDisableActions(true);
        // Only the size is taken over; the layer keeps the origin of its bounds.
        layer_->setBounds(DyRect{layer_->bounds().origin, bounds_.size});
        LyTransaction::commit();
        layer_->setNeedsDisplay();
    }
}

void KsView::renewGState() { renewGState_ = true; }

std::vector<KsOpenGLContext*> KsView::attachedOpenGLContexts() const {
    // The lock covers only the copying, so callers can go through the result while contexts attach
    // or detach.
    std::lock_guard<std::mutex> hold(glContextsLock_);
    return glContexts_;
}

void KsView::attachOpenGLContext(KsOpenGLContext* context) {
    std::lock_guard<std::mutex> hold(glContextsLock_);
    // A context is listed once however often it is attached, so a single detach removes it.
    if (std::find(glContexts_.begin(), glContexts_.end(), context) == glContexts_.end()) glContexts_.push_back(context);
}

void KsView::detachOpenGLContext(KsOpenGLContext* context) {
    std::lock_guard<std::mutex> hold(glContextsLock_);
    glContexts_.erase(std::remove(glContexts_.begin(), glContexts_.end(), context), glContexts_.end());
}

void KsView::drawRectInContext(DyRect rect, DyContext* context) {
    drawWithContext(context, [&] { drawRect(rect); });
}

void KsView::drawWithContext(DyContext* context, const std::function<void()>& draw) {
    if (!context || !draw) return;
    tFocusStack.push_back(Ref<DyContext>(context));
    // The destructor pops the entry even when `draw` throws.
    struct Pop {
        ~Pop() { tFocusStack.pop_back(); }
    } pop;
    draw();
}

// Takes the innermost entry of this thread without checking whose it is, so locks and unlocks must
// nest. The local reference keeps the context alive until its state is restored.
void KsView::unlockFocus() {
    if (tFocusStack.empty()) return;
    Ref<DyContext> context = tFocusStack.back();
    tFocusStack.pop_back();
    if (context) DyContextRestoreGState(context.get());
}

// Scales by frame over bounds, and turns y round when the flippedness differs. With frame (10, 20,
// 100, 50) and bounds (0, 0, 50, 25) the scale is 2: point (5, 5) goes to (20, 30), or to (20, 60)
// when flipped against the superview. A zero side uses scale 1, and a view without a superview
// sits in an unflipped space.
DyPoint KsView::toSuperview(DyPoint p) const {
    double sx = bounds_.size.width != 0 ? frame_.size.width / bounds_.size.width : 1;
    double sy = bounds_.size.height != 0 ? frame_.size.height / bounds_.size.height : 1;
    bool superFlipped = superview_ ? superview_->isFlipped() : false;
    double x = frame_.origin.x + (p.x - bounds_.origin.x) * sx;
    double y = isFlipped() == superFlipped ? frame_.origin.y + (p.y - bounds_.origin.y) * sy
                                           : frame_.origin.y + frame_.size.height - (p.y - bounds_.origin.y) * sy;
    return DyPoint{x, y};
}

// The inverse of toSuperview, which must change along with it: in the same example, flipped, (20,
// 60) comes back as (5, 5).
DyPoint KsView::fromSuperview(DyPoint p) const {
    double sx = frame_.size.width != 0 ? bounds_.size.width / frame_.size.width : 1;
    double sy = frame_.size.height != 0 ? bounds_.size.height / frame_.size.height : 1;
    bool superFlipped = superview_ ? superview_->isFlipped() : false;
    double x = bounds_.origin.x + (p.x - frame_.origin.x) * sx;
    double y = isFlipped() == superFlipped ? bounds_.origin.y + (p.y - frame_.origin.y) * sy
                                           : bounds_.origin.y + (frame_.origin.y + frame_.size.height - p.y) * sy;
    return DyPoint{x, y};
}

DyPoint KsView::convertPointToView(DyPoint point, const KsView* view) const {
    for (const KsView* v = this; v && v != view; v = v->superview_) point = v->toSuperview(point);
    // Up to the window when `view` is not an ancestor, then down into it.
    if (view && !isDescendantOf(view)) return view->convertPointFromView(point, nullptr);
    return point;
}

DyPoint KsView::convertPointFromView(DyPoint point, const KsView* view) const {
    if (view) point = view->convertPointToView(point, nullptr);
    std::vector<const KsView*> chain;
    for (const KsView* v = this; v; v = v->superview_) chain.push_back(v);
    // Goes from the outermost view inward, since fromSuperview expects the coordinates of the
    // level just above.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) point = (*it)->fromSuperview(point);
    return point;
}

DyRect KsView::convertRectToView(DyRect rect, const KsView* view) const {
    rect = DyRectStandardize(rect);
    DyPoint a = convertPointToView(rect.origin, view);
    DyPoint b = convertPointToView(DyPoint{rect.origin.x + rect.size.width, rect.origin.y + rect.size.height}, view);
    // Two opposite corners are enough because conversions only scale, shift and mirror. Mirroring
    // swaps the corners and makes the height negative, which standardizing undoes.
    return DyRectStandardize(DyRectMake(a.x, a.y, b.x - a.x, b.y - a.y));
}

DyRect KsView::convertRectFromView(DyRect rect, const KsView* view) const {
    rect = DyRectStandardize(rect);
    DyPoint a = convertPointFromView(rect.origin, view);
    DyPoint b = convertPointFromView(DyPoint{rect.origin.x + rect.size.width, rect.origin.y + rect.size.height}, view);
    return DyRectStandardize(DyRectMake(a.x, a.y, b.x - a.x, b.y - a.y));
}

// Three points fix an affine map. For a flipped view with frame (10, 20, 100, 50) and bounds 50 by
// 25 in an unflipped window, the origin lands at (10, 70) and the unit points at (12, 70) and (10,
// 68), giving scales 2 and -2.
DyAffineTransform KsView::transformToWindow() const {
    DyPoint o = convertPointToView(DyPoint{0, 0}, nullptr);
    DyPoint x = convertPointToView(DyPoint{1, 0}, nullptr);
    DyPoint y = convertPointToView(DyPoint{0, 1}, nullptr);
    return DyAffineTransformMake(x.x - o.x, x.y - o.y, y.x - o.x, y.y - o.y, o.x, o.y);
}

KsView* KsView::hitTest(DyPoint point) {
    if (hidden_ || !mouseInRect(point, frame_)) return nullptr;
    DyPoint local = fromSuperview(point);
    // Goes backwards because later subviews are drawn over earlier ones. The frame test above also
    // shuts out descendants that reach beyond this view.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (KsView* hit = (*it)->hitTest(local)) return hit;
    return this;
}

bool KsView::performKeyEquivalent(KsEvent* event) {
    if (hidden_) return false;
    // A copy: a view that takes the key may change the view tree.
    std::vector<Ref<KsView>> views(subviews_.rbegin(), subviews_.rend());
    for (const Ref<KsView>& v : views)
        if (!v->isHidden() && v->performKeyEquivalent(event)) return true;
    return false;
}

bool KsView::mouseInRect(DyPoint point, DyRect rect) const { return DyRectContainsPoint(rect, point); }

void KsView::setWantsLayer(bool wants) {
    if (wants == wantsLayer_) return;
    wantsLayer_ = wants;
    if (wants) {
        // The local reference holds the new layer until setLayer has stored it.
        Ref<LyLayer> layer = makeBackingLayer();
        setLayer(layer.get());
    } else {
        setLayer(nullptr);
    }
}

void KsView::setLayer(LyLayer* layer) { layer_ = Ref<LyLayer>(layer); }

Ref<LyLayer> KsView::makeBackingLayer() { return LyLayer::layer(); }

std::string KsView::description() const {
    return KsFormat("<%@: %p frame = (%g, %g, %g, %g)>", className(), static_cast<const void*>(this), frame_.origin.x,
                    frame_.origin.y, frame_.size.width, frame_.size.height);
}
