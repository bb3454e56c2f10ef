/*
 * Keeps one zoom factor per axis and fits the view's frame, bounds and scroll position to them.
 * Zoom requests end in _setZoomFactor, which stores the limited factors, scrolls the wanted centre
 * into place and then calls _adjustFrame. Centres are passed in content units, so they stay
 * meaningful when the factors change. Autoscrolling and frame changes of the enclosing scroll view
 * also lead to _adjustFrame, where a flag stops it from entering itself again.
 */
#include "editor/VXZoomView.h"

#include <algorithm>
#include <cmath>

#include "graph/GFException.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsScrollView.h"

KS_DEFINE_CLASS(VXZoomView, KsView, nullptr)

VXZoomView::VXZoomView(DyRect frame) : KsView(frame) {}

// The notification block captures a bare this, so it must not outlive the view.
VXZoomView::~VXZoomView() { KsNotificationCenter::defaultCenter().removeObserver(this); }

// _adjustFrame calls this, so a subclass without an override raises on its first accepted zoom,
// autoscroll or container resize.
DyRect VXZoomView::maxBounds() {
    GFThrowException(this, "maxBounds", KsInternalInconsistencyException, "Function not implemented");
}

DyRect VXZoomView::selectionBounds() {
    GFThrowException(this, "selectionBounds", KsInternalInconsistencyException, "Function not implemented");
}

// With square zooming the new factor goes to both axes, because _setZoomFactor keeps the larger
// one. Going from 4 to 2 with the old Y factor passed along would give max(2, 4) and stay at 4.
void VXZoomView::setZoomFactorX(double factor) {
    _setZoomFactor(factor, allowsNonSquareZooming() ? zoomFactorY_ : factor, _centerPoint());
}

void VXZoomView::setZoomFactorY(double factor) {
    _setZoomFactor(allowsNonSquareZooming() ? zoomFactorX_ : factor, factor, _centerPoint());
}

void VXZoomView::zoomInX() { _zoomWithSpeedFactor(zoomFactorX_, 0); }
void VXZoomView::zoomInY() { _zoomWithSpeedFactor(0, zoomFactorY_); }
void VXZoomView::zoomOutX() { _zoomWithSpeedFactor(-zoomFactorX_, 0); }
void VXZoomView::zoomOutY() { _zoomWithSpeedFactor(0, -zoomFactorY_); }

void VXZoomView::zoomToFitAll() { _zoomToFitRect(maxBounds()); }

void VXZoomView::zoomToFitSelection() {
    const DyRect r = selectionBounds();
    // A zero rectangle stands for no selection and leaves the zoom as it is.
    if (!(r == DyRect{})) _zoomToFitRect(r);
}

void VXZoomView::cacheZoomState() {
    cachedCenter_ = _centerPoint();
    cachedZoomFactorX_ = zoomFactorX_;
    cachedZoomFactorY_ = zoomFactorY_;
}

// Works once per cacheZoomState: setting the factors to 0 marks the cache as empty, so a second
// call does nothing.
void VXZoomView::restoreZoomState() {
    if (!zoomStateCached()) return;
    _setZoomFactor(cachedZoomFactorX_, cachedZoomFactorY_, cachedCenter_);
    cachedZoomFactorX_ = 0;
    cachedZoomFactorY_ = 0;
}

// Zooms only with the alternate key held and a scroll view around the view; otherwise the event
// scrolls as usual. A vertical delta wins over a horizontal one. Half the delta is added to the
// factor: at 2, a deltaY of 1 gives 2.5, while -4 would give 0 and is refused.
void VXZoomView::scrollWheel(KsEvent* event) {
    const bool square = !allowsNonSquareZooming();
    if (event && (event->modifierFlags() & KsAlternateKeyMask) && KsEnclosingScrollView(this)) {
        if (const double d = event->deltaY(); d != 0) {
            _zoomWithSpeedFactor(square ? d : 0, d);
            return;
        }
        if (const double d = event->deltaX(); d != 0) {
            _zoomWithSpeedFactor(-d, square ? -d : 0);
            return;
        }
    }
    KsView::scrollWheel(event);
}

bool VXZoomView::autoscroll(KsEvent* event) {
    const bool scrolled = KsView::autoscroll(event);
    // The frame is built from the visible area as well as the content, so it has to be worked out
    // again after scrolling.
    _adjustFrame();
    return scrolled;
}

void VXZoomView::viewDidMoveToSuperview() {
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    // The old registration goes first, so moving between containers does not leave two. When the
    // view has just been taken out, nothing new is registered.
    if (observedContainer_) center.removeObserver(this, std::string(KsViewFrameDidChangeNotification));
    observedContainer_ = nullptr;
    if (!superview()) return;
    if (KsScrollView* scroll = KsEnclosingScrollView(this)) {
        observedContainer_ = scroll;
        center.addObserver(this, std::string(KsViewFrameDidChangeNotification), scroll,
                           [this](const KsNotification&) { _adjustFrame(); });
    }
}

DyRect VXZoomView::visibleDocumentRect() const {
    if (KsScrollView* scroll = KsEnclosingScrollView(this)) return scroll->documentVisibleRect();
    return bounds();
}

// The division relies on _setZoomFactor never storing 0. At factor 2, visible pixels 100 to 300
// have their middle at 200, which is content position 100.
DyPoint VXZoomView::_centerPoint() const {
    const DyRect v = visibleDocumentRect();
    return DyPoint{DyRectGetMidX(v) / zoomFactorX_, DyRectGetMidY(v) / zoomFactorY_};
}

void VXZoomView::_setCenterPoint(DyPoint p) {
    const DyPoint c = _centerPoint();
    // Three pixels expressed in units, 1.5 at factor 2. A centre this close counts as reached, so
    // the rounding below does not cause another scroll.
    const double ex = 3 / zoomFactorX_, ey = 3 / zoomFactorY_;
    if (p.x >= c.x - ex && p.x < c.x + ex && p.y >= c.y - ey && p.y < c.y + ey) return;
    const DyRect v = visibleDocumentRect();
    // Pixel position of the centre less half the visible size: at factor 2, x 100 and width 300
    // give 200 - 150 = 50.
    DyPoint origin{std::floor(std::floor(zoomFactorX_ * p.x) - v.size.width / 2),
                   std::floor(std::floor(zoomFactorY_ * p.y) - v.size.height / 2)};
    KsScrollView* scroll = KsEnclosingScrollView(this);
    if (!scroll) return;
    KsClipView* clip = scroll->contentView();
    origin = convertPointToView(origin, clip);
    if (origin.x < minX()) origin.x = std::floor(minX());
    clip->scrollToPoint(origin);
    // The clip view was moved directly, so the scroll view must be told to bring its scrollers up
    // to date.
    scroll->reflectScrolledClipView();
}

// Callers work out the centre before calling, while the old factors still hold. The new ones must
// be stored before _setCenterPoint, which converts with them.
void VXZoomView::_setZoomFactor(double fx, double fy, DyPoint center) {
    // A factor of 0 cannot be shown (the centre and frame divide by it): refused like negative ones.
    if (!(fx > 0) || !(fy > 0)) return;
    fx = std::min(fx, kMaxZoomFactor);
    fy = std::min(fy, kMaxZoomFactor);
    if (!allowsNonSquareZooming()) fx = fy = std::max(fx, fy);
    zoomFactorX_ = fx;
    zoomFactorY_ = fy;
    _setCenterPoint(center);
    _adjustFrame();
}

// The step is added, not multiplied; the zoom in calls pass the factor itself as speed, so 2
// becomes 2 + 0.5 * 2 = 3.
void VXZoomView::_zoomWithSpeedFactor(double speedX, double speedY) {
    _setZoomFactor(zoomFactorX_ + 0.5 * speedX, zoomFactorY_ + 0.5 * speedY, _centerPoint());
}

void VXZoomView::_zoomToFitRect(DyRect r) {
    KsScrollView* scroll = KsEnclosingScrollView(this);
    if (r == DyRect{} || !scroll) return;
    // Adds 20% on each side, so a 100 wide rectangle counts as 140; in a 700 wide view that gives
    // factor 5.
    const DyRect grown = DyRectInset(r, -0.2 * r.size.width, -0.2 * r.size.height);
    const DyRect v = scroll->documentVisibleRect();
    _setZoomFactor(v.size.width / grown.size.width, v.size.height / grown.size.height,
                   DyPoint{DyRectGetMidX(r), DyRectGetMidY(r)});
}

void VXZoomView::_adjustFrame() {
    // setFrame and setBounds can set off notifications that lead back here.
    if (adjusting_) return;
    adjusting_ = true;
    // Taken before the frame changes and put back at the end, so the visible content stays where
    // it was.
    const DyPoint center = _centerPoint();
    const double fx = zoomFactorX_, fy = zoomFactorY_;
    const DyRect v = visibleDocumentRect();
    // Joined with the content in units, so the frame still covers the visible area when it is
    // scrolled beyond the content.
    const DyRect visibleUnits = DyRectMake(v.origin.x / fx, v.origin.y / fy, v.size.width / fx, v.size.height / fy);
    const DyRect all = maxBounds();
    const double mx = 20 / fx, my = 20 / fy;
    // A negative inset grows the rectangle by 21 pixels per side, which at factor 2 is 10.5 units.
    DyRect r = DyRectInset(DyRectUnion(visibleUnits, all), -(mx + 1 / fx), -(my + 1 / fy));
    r = DyRectMake(r.origin.x * fx, r.origin.y * fy, r.size.width * fx, r.size.height * fy);
    const double m = minX();
    // With a minX of 0, an origin of 15 moves to 0 and the width grows by 15, which keeps the
    // right edge. An origin of -21 moves to 0 with the width unchanged.
    if (r.origin.x > m) {
        r.size.width += r.origin.x - m;
        r.origin.x = m;
    } else if (r.origin.x < m) {
        r.origin.x = m;
    }
    if (r.origin.y > m) {
        r.size.height += r.origin.y - m;
        r.origin.y = m;
    } else if (DyRectGetMaxY(r) < -m) {
        r.size.height = -m - r.origin.y;
    }
    r = DyRectIntegral(r);
    setFrame(r);
    setBounds(r);
    adjusting_ = false;
    _setCenterPoint(center);
    setNeedsDisplay(true);
}
