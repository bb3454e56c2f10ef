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
    if (document_) document_->removeFromSuperview();
    document_ = Ref<KsView>(view);
    if (document_) addSubview(document_.get());
    scrollToPoint(bounds().origin);
}

DyPoint KsClipView::constrainScrollPoint(DyPoint p) const {
    DyRect doc = documentRect();
    DySize size = bounds().size;
    double maxX = std::max(doc.origin.x, doc.origin.x + doc.size.width - size.width);
    double maxY = std::max(doc.origin.y, doc.origin.y + doc.size.height - size.height);
    // An unflipped clip view keeps a short document at its top.
    double minY = doc.origin.y;
    if (!isFlipped() && doc.size.height < size.height) minY = maxY = doc.origin.y + doc.size.height - size.height;
    return DyPoint{std::clamp(p.x, doc.origin.x, maxX), std::clamp(p.y, std::min(minY, maxY), maxY)};
}

void KsClipView::scrollToPoint(DyPoint p) {
    DyPoint to = constrainScrollPoint(p);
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
    if (verticalRuler_) verticalRuler_->setScrollView(nullptr);
}

void KsScrollView::setDocumentView(KsView* view) {
    clip_->setDocumentView(view);
    tile();
}

DyRect KsScrollView::documentVisibleRect() const {
    KsView* doc = documentView();
    if (!doc) return clip_->bounds();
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
        verticalRuler_->setScrollView(nullptr);
    }
    verticalRuler_ = Ref<KsRulerView>(ruler);
    if (verticalRuler_) verticalRuler_->setScrollView(this);
    setRulersVisible(rulersVisible_);
}

void KsScrollView::setRulersVisible(bool on) {
    rulersVisible_ = on;
    if (verticalRuler_) {
        bool shown = verticalRuler_->superview() == this;
        if (on && !shown) addSubview(verticalRuler_.get());
        if (!on && shown) verticalRuler_->removeFromSuperview();
    }
    tile();
}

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
    clip_->setBoundsSize(clip_->frame().size);
    clip_->scrollToPoint(clip_->bounds().origin);
    setNeedsDisplay(true);
}

void KsScrollView::reflectScrolledClipView() {
    setNeedsDisplay(true);
    if (rulersVisible_ && verticalRuler_) verticalRuler_->setNeedsDisplay(true);
}

bool KsScrollView::scrollRectToVisible(DyRect rect, const KsView* view) {
    DyRect r = clip_->convertRectFromView(rect, view);
    DyRect visible = clip_->bounds();
    DyPoint to = visible.origin;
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
    return clip_->bounds().origin != before;
}

double KsScrollView::verticalScrollPosition() const {
    DyRect doc = clip_->documentRect();
    double range = doc.size.height - clip_->bounds().size.height;
    if (range <= 0) return 0;
    double y = clip_->bounds().origin.y - doc.origin.y;
    return clip_->isFlipped() ? y / range : 1 - y / range;
}

double KsScrollView::horizontalScrollPosition() const {
    DyRect doc = clip_->documentRect();
    double range = doc.size.width - clip_->bounds().size.width;
    if (range <= 0) return 0;
    return (clip_->bounds().origin.x - doc.origin.x) / range;
}

DyRect KsScrollView::horizontalScrollerTrack() const {
    if (!hasHorizontal_) return DyRect{};
    double inset = border_ == KsNoBorder ? 0 : 1;
    // The corner under the vertical scroller belongs to neither.
    double corner = isVerticalScrollerShown() ? scrollerWidth() : 0;
    return DyRect{{inset, inset}, {std::max(bounds().size.width - 2 * inset - corner, 0.0), scrollerWidth()}};
}

DyRect KsScrollView::horizontalScrollerKnob() const {
    DyRect track = horizontalScrollerTrack();
    DyRect doc = clip_->documentRect();
    if (track.size.width <= 0 || doc.size.width <= 0) return DyRect{};
    double fraction = std::min(1.0, clip_->bounds().size.width / doc.size.width);
    double knob = std::min(track.size.width, std::max(track.size.width * fraction, 12.0));
    double x = track.origin.x + (track.size.width - knob) * horizontalScrollPosition();
    return DyRect{{x, track.origin.y + 2}, {knob, track.size.height - 4}};
}

void KsScrollView::resizeSubviewsWithOldSize(DySize) { tile(); }

void KsScrollView::scrollWheel(KsEvent* event) {
    DyPoint p = clip_->bounds().origin;
    double dy = event->deltaY() * lineScroll_;
    p.y += clip_->isFlipped() ? -dy : dy;
    // A positive horizontal delta turns towards the left.
    if (hasHorizontal_) p.x -= event->deltaX() * lineScroll_;
    clip_->scrollToPoint(p);
    reflectScrolledClipView();
}

void KsScrollView::mouseDown(KsEvent* event) {
    const DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    const DyRect track = horizontalScrollerTrack();
    if (!DyRectContainsPoint(track, p)) return KsView::mouseDown(event);
    const DyRect knob = horizontalScrollerKnob();
    const double travel = track.size.width - knob.size.width;
    const DyRect doc = clip_->documentRect();
    const double range = doc.size.width - clip_->bounds().size.width;
    if (travel <= 0 || range <= 0) return;
    // A press on the knob keeps its offset into it; one beside it centres the knob there first.
    const double grab =
        p.x >= knob.origin.x && p.x < knob.origin.x + knob.size.width ? p.x - knob.origin.x : knob.size.width / 2;
    auto follow = [&](double x) {
        double position = std::clamp((x - grab - track.origin.x) / travel, 0.0, 1.0);
        clip_->scrollToPoint(DyPoint{doc.origin.x + position * range, clip_->bounds().origin.y});
        reflectScrolledClipView();
    };
    follow(p.x);
    const uint64_t mask = KsEventMaskFromType(KsLeftMouseDragged) | KsEventMaskFromType(KsLeftMouseUp);
    while (Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(mask, KsRunLoopDistantFuture,
                                                                           KsEventTrackingRunLoopMode, true)) {
        follow(convertPointFromView(e->locationInWindow(), nullptr).x);
        if (e->type() == KsLeftMouseUp) break;
    }
}

void KsScrollView::drawRect(DyRect) {
    DyRect b = bounds();
    if (border_ != KsNoBorder) ksdraw::strokeRect(b, {0.45, 0.45, 0.45, 1});
    double inset = border_ == KsNoBorder ? 0 : 1;
    if (hasHorizontal_) {
        ksdraw::fillRect(DyRect{{inset, inset}, {b.size.width - 2 * inset, scrollerWidth()}}, {0.9, 0.9, 0.9, 1});
        DyRect knob = horizontalScrollerKnob();
        if (knob.size.width > 0) ksdraw::fillRect(knob, {0.6, 0.6, 0.6, 1});
    }
    if (!isVerticalScrollerShown()) return;
    double w = scrollerWidth();
    DyRect track{{b.size.width - inset - w, inset}, {w, b.size.height - 2 * inset}};
    ksdraw::fillRect(track, {0.9, 0.9, 0.9, 1});
    DyRect doc = clip_->documentRect();
    double visible = clip_->bounds().size.height;
    if (doc.size.height <= 0) return;
    double fraction = std::min(1.0, visible / doc.size.height);
    double knob = std::max(track.size.height * fraction, 12.0);
    double position = verticalScrollPosition();
    // The scroll view's y runs up: the top of the document is the top of the track.
    double y = track.origin.y + (track.size.height - knob) * (1 - position);
    ksdraw::fillRect(DyRect{{track.origin.x + 2, y}, {w - 4, knob}}, {0.6, 0.6, 0.6, 1});
}

KsScrollView* KsEnclosingScrollView(const KsView* view) {
    for (KsView* v = view ? view->superview() : nullptr; v; v = v->superview())
        if (auto* s = dynamic_cast<KsScrollView*>(v)) return s;
    return nullptr;
}

KsCursor* KsScrollView::documentCursor() const {
    return documentCursor_ ? documentCursor_.get() : KsCursor::arrowCursor();
}

void KsScrollView::setDocumentCursor(KsCursor* cursor) {
    documentCursor_ = Ref<KsCursor>(cursor);
    documentCursor()->set();
}
