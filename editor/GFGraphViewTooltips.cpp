// Tooltips of the canvas: a repeating run-loop timer, idle far in the future, is re-armed to the
// tooltip delay on every mouse movement; when it fires, whatever lies under the mouse may supply a
// view that is shown in the shared tooltip panel. A shown tooltip stays while the mouse moves
// within its area.
#include <cmath>

#include "editor/GFGraphView.h"
#include "editor/GFTooltipWindow.h"
#include "graph/GFException.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsTimer.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"

// Can be called again while tooltips are running: the timer is made only once. Its callback
// captures this, so _stopTooltips has to run before the view goes away.
void GFGraphView::_startTooltips() {
    if (KsWindow* w = window()) w->setAcceptsMouseMovedEvents(true);
    if (!tooltipTimer_) {
        // It repeats so that the same timer can be re-armed through setFireDate after it has
        // fired.
        tooltipTimer_ = KsTimer::make(KsRunLoopDistantFuture, 1e6, true, [this](KsTimer*) { _showTooltip(); });
        if (!tooltipTimer_) GFThrowException(this, "_startTooltips", KsGenericException, "Object creation failed");
        KsRunLoop::current().addTimer(tooltipTimer_, KsDefaultRunLoopMode);
    }
    tooltipPending_ = false;
}

void GFGraphView::_stopTooltips() {
    _hideTooltip();
    if (tooltipTimer_) {
        tooltipTimer_->invalidate();
        tooltipTimer_ = nullptr;
    }
    tooltipPending_ = false;
}

// Empty tooltipBounds_ means that this view shows no tooltip; hideShownTooltip and
// _updateTooltipsForMouseLocation rely on that.
void GFGraphView::_hideTooltip() {
    GFTooltipWindow* panel = GFTooltipWindow::sharedWindow();
    panel->hide();
    resetTooltipView();
    panel->setTooltipContentView(nullptr);
    tooltipBounds_ = DyRect{};
}

// The panel is shared, so the test keeps this view from hiding a tooltip that another one put up.
void GFGraphView::hideShownTooltip() {
    if (!DyRectIsEmpty(tooltipBounds_)) _hideTooltip();
}

void GFGraphView::_updateTooltipsForMouseLocation(DyPoint p) {
    if (!tooltipTimer_) return;
    const bool inside = DyRectContainsPoint(_visibleRect(), p);
    const bool shown = !DyRectIsEmpty(tooltipBounds_);
    if (!inside) {
        if (shown) _hideTooltip();
        if (tooltipPending_) {
            tooltipTimer_->setFireDate(KsRunLoopDistantFuture);
            tooltipPending_ = false;
        }
        return;
    }
    if (shown) {
        // A tooltip supplied by a node also goes once that node has left the graph. One made from
        // a plain string has no tooltipNode_ and depends on the area alone.
        const bool nodeStays = !tooltipNode_ || tooltipNode_->graph() == graph_.get();
        if (DyRectContainsPoint(tooltipBounds_, p) && nodeStays) return;
        _hideTooltip();
    }
    // The delay counts from the latest movement: with a delay of 1, moves at 10.0 and 10.4 set the
    // fire date to 11.4.
    tooltipTimer_->setFireDate(KsClock::absoluteTime() + tooltipDelay_);
    tooltipPending_ = true;
}

// Idles the timer before anything can return early, and asks for the mouse position afresh because
// no event comes with the timer.
void GFGraphView::_showTooltip() {
    tooltipPending_ = false;
    if (tooltipTimer_) tooltipTimer_->setFireDate(KsRunLoopDistantFuture);
    KsWindow* w = window();
    if (!w) return;
    const DyPoint p = convertPointFromView(w->convertScreenToBase(KsApplication::shared()->mouseLocation()), nullptr);
    DyRect b{};
    KsView* v = setupTooltipViewForPoint(p, &b);
    if (!v) return;
    tooltipBounds_ = b;
    GFTooltipWindow* panel = GFTooltipWindow::sharedWindow();
    panel->setTooltipContentView(v);
    // Takes the middle of the area in whole units, so an origin of 10 and a width of 25 give 22.
    // Adding the window's frame origin below turns window coordinates into screen coordinates.
    const DyPoint centre{std::trunc(b.origin.x + b.size.width / 2), std::trunc(b.origin.y + b.size.height / 2)};
    const DyPoint inWindow = convertPointToView(centre, nullptr);
    const DyPoint origin = w->frame().origin;
    panel->showAtPoint(DyPoint{inWindow.x + origin.x, inWindow.y + origin.y});
}

// The node's actor is asked first, and tooltipNode_ is set only if it supplies a view, so that
// resetTooltipView later reaches the same actor. Otherwise a string is tried, and an empty one
// counts as no tooltip.
KsView* GFGraphView::setupTooltipViewForPoint(DyPoint p, DyRect* tooltipBounds) {
    DyRect nodeBounds{};
    if (GFNode* node = _nodeAtPosition(p, &nodeBounds)) {
        // The area starts as the whole node: the node's own tooltip applies anywhere over it.
        *tooltipBounds = nodeBounds;
        if (KsView* v = nodeActorForNode(node)->setupTooltipViewForPoint(p, node, nodeBounds, tooltipBounds)) {
            tooltipNode_ = Ref<GFNode>(node);
            return v;
        }
    }
    std::optional<std::string> s = tooltipStringForPoint(p, tooltipBounds);
    return s && !s->empty() ? GFTooltipView::sharedWithString(*s) : nullptr;
}

void GFGraphView::resetTooltipView() {
    if (!tooltipNode_) return;
    // The actor is found through tooltipNode_, so the reference is dropped only afterwards; a
    // second call then does nothing.
    nodeActorForNode(tooltipNode_.get())->resetTooltipView();
    tooltipNode_ = nullptr;
}

void GFGraphView::mouseMoved(KsEvent* event) {
    if (!tooltipTimer_ || !event) return;
    KsWindow* w = window();
    if (!w) return;
    DyPoint screen = event->locationInWindow();
    // Going through screen coordinates allows for an event from another window. Without a window,
    // the location is taken to be in screen coordinates already.
    if (KsWindow* from = event->window()) screen = from->convertBaseToScreen(screen);
    _updateTooltipsForMouseLocation(convertPointFromView(w->convertScreenToBase(screen), nullptr));
}
