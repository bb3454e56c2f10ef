/*
 * Shows a movable part of a document view, with scrollers and an optional vertical ruler around
 * it. The clip view holds the document, and its bounds origin is the scroll position, which
 * scrollToPoint clamps to the document. tile() derives the frames of clip view and ruler from the
 * settings, so a setting that affects layout must be followed by it. Scrollers are not views:
 * their tracks and knobs are rectangles computed from the clip position, shared by drawing and
 * mouse handling. Scrolling by wheel, knob or scrollRectToVisible ends in reflectScrolledClipView,
 * which repaints them.
 */
#include "platform/KsApp/KsScrollView.h"

#include <algorithm>

#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControlDrawingPrivate.h"
#include "platform/KsApp/KsEvent.h"

KS_DEFINE_CLASS(KsClipView, KsView, ksFactory<KsClipView>())
KS_DEFINE_CLASS(KsScrollView, KsView, ksFactory<KsScrollView>())

KsClipView::~KsClipView() = default;

void KsClipView::setDocumentView(KsView* view) {
    if (document_.get() == view) return;
    // The old document leaves the view tree before its reference is replaced, since that reference
    // may be the last one.
    if (document_) document_->removeFromSuperview();
    document_ = Ref<KsView>(view);
    if (document_) addSubview(document_.get());
    // The old scroll position may lie outside the new document, so it is clamped again.
    scrollToPoint(bounds().origin);
}

DyPoint KsClipView::constrainScrollPoint(DyPoint p) const {
    DyRect doc = documentRect();
    DySize size = bounds().size;
    // The furthest origin that still fills the visible area: a document 1000 high at origin 0 in
    // an area 300 high gives 700. The outer max stops a smaller document from giving a limit below
    // its own origin.
    double maxX = std::max(doc.origin.x, doc.origin.x + doc.size.width - size.width);
    double maxY = std::max(doc.origin.y, doc.origin.y + doc.size.height - size.height);
    // An unflipped clip view keeps a short document at its top.
    double minY = doc.origin.y;
    // A document 200 high at origin 0 in an area 300 high gives -100 for both limits. The area
    // then spans -100 to 200, so its top meets the document's top.
    if (!isFlipped() && doc.size.height < size.height) minY = maxY = doc.origin.y + doc.size.height - size.height;
    return DyPoint{std::clamp(p.x, doc.origin.x, maxX), std::clamp(p.y, std::min(minY, maxY), maxY)};
}

void KsClipView::scrollToPoint(DyPoint p) {
    DyPoint to = constrainScrollPoint(p);
    // A scroll that clamping reduces to nothing, as at the end of the document, causes no redraw.
    if (to == bounds().origin) return;
    setBoundsOrigin(to);
    setNeedsDisplay(true);
}

void KsClipView::setBackgroundColor(KsRGBA c) {
    background_ = c;
    setNeedsDisplay(true);
}

void KsClipView::setDrawsBackground(bool on) {
    drawsBackground_ = on;
    setNeedsDisplay(true);
}

void KsClipView::drawRect(DyRect dirty) {
    if (drawsBackground_) ksdraw::fillRect(dirty, background_);
}

KsScrollView::KsScrollView(DyRect frame) : KsView(frame), clip_(makeRef<KsClipView>(DyRect{{0, 0}, frame.size})) {
    addSubview(clip_.get());
}

KsScrollView::~KsScrollView() {
    // The ruler's pointer back is not retained and the ruler may outlive this view, so it is
    // cleared here.
    if (verticalRuler_) verticalRuler_->setScrollView(nullptr);
}

void KsScrollView::setDocumentView(KsView* view) {
    clip_->setDocumentView(view);
    tile();
}

DyRect KsScrollView::documentVisibleRect() const {
    KsView* doc = documentView();
    if (!doc) return clip_->bounds();
    // The clip view's bounds expressed in the document's own coordinates.
    return doc->convertRectFromView(clip_->bounds(), clip_.get());
}

void KsScrollView::setHasVerticalScroller(bool on) {
    hasVertical_ = on;
    tile();
}

void KsScrollView::setAutohidesScrollers(bool on) {
    autohides_ = on;
    tile();
}

void KsScrollView::setScrollerControlSize(KsControlSize size) {
    scrollerSize_ = size;
    tile();
}

void KsScrollView::setBorderType(uint64_t type) {
    border_ = type;
    tile();
}

double KsScrollView::scrollerWidth() const { return scrollerSize_ == KsSmallControlSize ? 11 : 15; }

bool KsScrollView::isVerticalScrollerShown() const {
    if (!hasVertical_) return false;
    if (!autohides_) return true;
    double inset = border_ == KsNoBorder ? 0 : 1;
    // Measured from this view's own bounds, because tile() asks before it has set the clip view's
    // frame. With a border, a view 302 high leaves 300, and a document exactly 300 high still
    // hides the scroller.
    return clip_->documentRect().size.height > bounds().size.height - 2 * inset;
}

void KsScrollView::setHasHorizontalScroller(bool on) {
    hasHorizontal_ = on;
    tile();
}

void KsScrollView::setVerticalRulerView(KsRulerView* ruler) {
    if (verticalRuler_.get() == ruler) return;
    if (verticalRuler_) {
        verticalRuler_->removeFromSuperview();
        // Without this, a later setRuleThickness on the removed ruler would still lay out this
        // scroll view.
        verticalRuler_->setScrollView(nullptr);
    }
    verticalRuler_ = Ref<KsRulerView>(ruler);
    if (verticalRuler_) verticalRuler_->setScrollView(this);
    // Applies the stored visibility to the new ruler, adding it as a subview if rulers are on, and
    // lays out again.
    setRulersVisible(rulersVisible_);
}

void KsScrollView::setRulersVisible(bool on) {
    rulersVisible_ = on;
    if (verticalRuler_) {
        // The superview tells whether the ruler is already shown, so repeated calls neither add
        // nor remove it twice.
        bool shown = verticalRuler_->superview() == this;
        if (on && !shown) addSubview(verticalRuler_.get());
        if (!on && shown) verticalRuler_->removeFromSuperview();
    }
    tile();
}

// Example with a border, both scrollers 15 wide and a ruler of 16, in 400 by 300: the clip view is
// 400 - 2 - 16 - 15 = 367 wide and 300 - 2 - 15 = 283 high, with its origin at (17, 16). Sizes
// that would turn negative in a tiny view become 0.
void KsScrollView::tile() {
    double inset = border_ == KsNoBorder ? 0 : 1;
    DyRect b = bounds();
    double ruler = 0;
    double bottom = hasHorizontal_ ? scrollerWidth() : 0;
    double height = std::max(b.size.height - 2 * inset - bottom, 0.0);
    if (rulersVisible_ && verticalRuler_) {
        ruler = std::max(verticalRuler_->requiredThickness(), 0.0);
        verticalRuler_->setFrame(DyRect{{inset, inset + bottom}, {ruler, height}});
        verticalRuler_->setBoundsSize(verticalRuler_->frame().size);
        verticalRuler_->setNeedsDisplay(true);
    }
    double w = b.size.width - 2 * inset - ruler - (isVerticalScrollerShown() ? scrollerWidth() : 0);
    clip_->setFrame(DyRect{{inset + ruler, inset + bottom}, {std::max(w, 0.0), height}});
    // Equal bounds and frame sizes keep the document at a scale of 1.
    clip_->setBoundsSize(clip_->frame().size);
    // Scrolling to the current origin looks idle but clamps it, which matters when the clip view
    // has grown near the document's end.
    clip_->scrollToPoint(clip_->bounds().origin);
    setNeedsDisplay(true);
}

// Call it after the clip view has moved: the knobs are painted by this view and a ruler may draw
// marks that depend on the position.
void KsScrollView::reflectScrolledClipView() {
    setNeedsDisplay(true);
    if (rulersVisible_ && verticalRuler_) verticalRuler_->setNeedsDisplay(true);
}

bool KsScrollView::scrollRectToVisible(DyRect rect, const KsView* view) {
    // Clip view coordinates are the ones scrollToPoint takes.
    DyRect r = clip_->convertRectFromView(rect, view);
    DyRect visible = clip_->bounds();
    DyPoint to = visible.origin;
    // Moves each axis no further than needed, and not at all if the rectangle already fits. With
    // 100 to 400 visible, a rectangle from 450 to 500 gives 500 - 300 = 200 as the new origin.
    if (r.origin.y < visible.origin.y)
        to.y = r.origin.y;
    else if (r.origin.y + r.size.height > visible.origin.y + visible.size.height)
        to.y = r.origin.y + r.size.height - visible.size.height;
    if (r.origin.x < visible.origin.x)
        to.x = r.origin.x;
    else if (r.origin.x + r.size.width > visible.origin.x + visible.size.width)
        to.x = r.origin.x + r.size.width - visible.size.width;
    DyPoint before = visible.origin;
    clip_->scrollToPoint(to);
    reflectScrolledClipView();
    // Compares the clamped result, so a request that could not move the view answers false.
    return clip_->bounds().origin != before;
}

double KsScrollView::verticalScrollPosition() const {
    DyRect doc = clip_->documentRect();
    double range = doc.size.height - clip_->bounds().size.height;
    // A document that fits has no scroll range; answering 0 also avoids a division by zero.
    if (range <= 0) return 0;
    double y = clip_->bounds().origin.y - doc.origin.y;
    // 0 is the top of the document and 1 its bottom either way up. In an unflipped clip view the
    // top is at the largest y, hence the reversal.
    return clip_->isFlipped() ? y / range : 1 - y / range;
}

double KsScrollView::horizontalScrollPosition() const {
    DyRect doc = clip_->documentRect();
    double range = doc.size.width - clip_->bounds().size.width;
    if (range <= 0) return 0;
    return (clip_->bounds().origin.x - doc.origin.x) / range;
}

namespace {

// A point's or a size's coordinate along one axis.
double along(DyPoint p, bool vertical) { return vertical ? p.y : p.x; }
double along(DySize s, bool vertical) { return vertical ? s.height : s.width; }

}  // namespace

DyRect KsScrollView::horizontalScrollerTrack() const { return scrollerTrack(Axis::Horizontal); }
DyRect KsScrollView::horizontalScrollerKnob() const { return scrollerKnob(Axis::Horizontal); }
DyRect KsScrollView::verticalScrollerTrack() const { return scrollerTrack(Axis::Vertical); }
DyRect KsScrollView::verticalScrollerKnob() const { return scrollerKnob(Axis::Vertical); }

DyRect KsScrollView::scrollerTrack(Axis axis) const {
    const double inset = border_ == KsNoBorder ? 0 : 1, w = scrollerWidth();
    const DySize size = bounds().size;
    if (axis == Axis::Vertical) {
        // The empty rectangle stands for no scroller, and scrollerKnob turns its zero length into
        // an empty knob.
        if (!isVerticalScrollerShown()) return DyRect{};
        return DyRect{{size.width - inset - w, inset}, {w, std::max(size.height - 2 * inset, 0.0)}};
    }
    if (!hasHorizontal_) return DyRect{};
    // The corner under the vertical scroller belongs to the vertical track.
    const double corner = isVerticalScrollerShown() ? w : 0;
    return DyRect{{inset, inset}, {std::max(size.width - 2 * inset - corner, 0.0), w}};
}

double KsScrollView::knobFraction(Axis axis) const {
    // The scroll view's y runs up: the top of the document is the top of the track.
    return axis == Axis::Vertical ? 1 - verticalScrollPosition() : horizontalScrollPosition();
}

DyRect KsScrollView::scrollerKnob(Axis axis) const {
    const bool vertical = axis == Axis::Vertical;
    const DyRect track = scrollerTrack(axis);
    const double length = along(track.size, vertical), docLength = along(clip_->documentRect().size, vertical);
    if (length <= 0 || docLength <= 0) return DyRect{};
    const double fraction = std::min(1.0, along(clip_->bounds().size, vertical) / docLength);
    // The knob takes the visible share of the track: a track of 300 showing 300 of 1200 gives 75.
    // For 30000 the share would be 3, so it is raised to 12, and the outer min keeps the knob
    // inside a track shorter than that.
    const double knob = std::min(length, std::max(length * fraction, 12.0));
    // Only the length left over by the knob is travelled, so at fraction 1 the knob ends exactly
    // at the track's end.
    const double start = along(track.origin, vertical) + (length - knob) * knobFraction(axis);
    if (vertical) return DyRect{{track.origin.x + 2, start}, {track.size.width - 4, knob}};
    return DyRect{{start, track.origin.y + 2}, {knob, track.size.height - 4}};
}

// The inverse of knobFraction: 0 is the left or bottom end of the track, 1 the right or top. With
// a document 1000 high at origin 0 and 200 visible, the range is 800, and 0.75 gives y = 200 when
// flipped and 600 when not.
void KsScrollView::scrollToKnobFraction(Axis axis, double fraction) {
    const bool vertical = axis == Axis::Vertical;
    const DyRect doc = clip_->documentRect();
    const double range = along(doc.size, vertical) - along(clip_->bounds().size, vertical);
    if (range <= 0) return;
    DyPoint to = clip_->bounds().origin;
    if (!vertical)
        to.x = doc.origin.x + fraction * range;
    else  // A flipped document has its top at its origin, an unflipped one at its far end.
        to.y = doc.origin.y + (clip_->isFlipped() ? 1 - fraction : fraction) * range;
    clip_->scrollToPoint(to);
    reflectScrolledClipView();
}

void KsScrollView::trackKnob(Axis axis, DyPoint press) {
    const bool vertical = axis == Axis::Vertical;
    // Track, knob length and grab offset are measured once at the press and stay fixed for the
    // whole drag.
    const DyRect track = scrollerTrack(axis), knob = scrollerKnob(axis);
    const double start = along(track.origin, vertical), knobStart = along(knob.origin, vertical);
    const double knobLength = along(knob.size, vertical), travel = along(track.size, vertical) - knobLength;
    const DyRect doc = clip_->documentRect();
    // No travel would mean a division by zero below, and a document that fits has nowhere to
    // scroll.
    if (travel <= 0 || along(doc.size, vertical) <= along(clip_->bounds().size, vertical)) return;
    // A press on the knob keeps its offset into it; one beside it centres the knob there first.
    const double at = along(press, vertical);
    const double grab = at >= knobStart && at < knobStart + knobLength ? at - knobStart : knobLength / 2;
    auto follow = [&](DyPoint p) {
        // With start 0, grab 10 and travel 200, a pointer at 110 gives 0.5. Clamping holds the
        // knob at the end when the pointer leaves the track.
        scrollToKnobFraction(axis, std::clamp((along(p, vertical) - grab - start) / travel, 0.0, 1.0));
    };
    follow(press);
    const uint64_t mask = KsEventMaskFromType(KsLeftMouseDragged) | KsEventMaskFromType(KsLeftMouseUp);
    // A nested loop that consumes the drag and release events here, so mouseDown returns only
    // after the button is up or no event is returned.
    while (Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(mask, KsRunLoopDistantFuture,
                                                                           KsEventTrackingRunLoopMode, true)) {
        follow(convertPointFromView(e->locationInWindow(), nullptr));
        // Tested after follow, so the place of the release counts too.
        if (e->type() == KsLeftMouseUp) break;
    }
}

// The old size is not needed, since tile() works from the current bounds.
void KsScrollView::resizeSubviewsWithOldSize(DySize) { tile(); }

void KsScrollView::scrollWheel(KsEvent* event) {
    DyPoint p = clip_->bounds().origin;
    double dy = event->deltaY() * lineScroll_;
    // A positive delta moves towards the document's top, which is a smaller y when flipped and a
    // larger one when not.
    p.y += clip_->isFlipped() ? -dy : dy;
    // A positive horizontal delta turns towards the left.
    if (hasHorizontal_) p.x -= event->deltaX() * lineScroll_;
    clip_->scrollToPoint(p);
    reflectScrolledClipView();
}

void KsScrollView::mouseDown(KsEvent* event) {
    const DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    // A press outside both tracks goes on to the base class, and from there can travel up the
    // responder chain.
    for (Axis axis : {Axis::Vertical, Axis::Horizontal})
        if (DyRectContainsPoint(scrollerTrack(axis), p)) return trackKnob(axis, p);
    KsView::mouseDown(event);
}

void KsScrollView::drawRect(DyRect) {
    DyRect b = bounds();
    if (border_ != KsNoBorder) ksdraw::strokeRect(b, {0.45, 0.45, 0.45, 1});
    double inset = border_ == KsNoBorder ? 0 : 1;
    // The strip spans the full inner width, so the corner beyond the horizontal track is painted
    // as well.
    if (hasHorizontal_)
        ksdraw::fillRect(DyRect{{inset, inset}, {b.size.width - 2 * inset, scrollerWidth()}}, {0.9, 0.9, 0.9, 1});
    if (isVerticalScrollerShown()) ksdraw::fillRect(verticalScrollerTrack(), {0.9, 0.9, 0.9, 1});
    for (Axis axis : {Axis::Horizontal, Axis::Vertical}) {
        DyRect knob = scrollerKnob(axis);
        // A hidden scroller has an empty knob and is skipped here.
        if (knob.size.width > 0 && knob.size.height > 0) ksdraw::fillRect(knob, {0.6, 0.6, 0.6, 1});
    }
}

KsScrollView* KsEnclosingScrollView(const KsView* view) {
    // The search begins above the view, so a scroll view passed in finds an outer one or null,
    // never itself.
    for (KsView* v = view ? view->superview() : nullptr; v; v = v->superview())
        if (auto* s = dynamic_cast<KsScrollView*>(v)) return s;
    return nullptr;
}

KsCursor* KsScrollView::documentCursor() const {
    return documentCursor_ ? documentCursor_.get() : KsCursor::arrowCursor();
}

void KsScrollView::setDocumentCursor(KsCursor* cursor) {
    documentCursor_ = Ref<KsCursor>(cursor);
    // Read back through documentCursor(), so passing null sets the arrow at once.
    documentCursor()->set();
}
