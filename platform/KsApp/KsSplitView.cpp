#include "platform/KsApp/KsSplitView.h"

#include <algorithm>

#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControlDrawingPrivate.h"
#include "platform/KsApp/KsEvent.h"

KS_DEFINE_CLASS(KsSplitView, KsView, ksFactory<KsSplitView>())

KsSplitViewDelegate::~KsSplitViewDelegate() = default;

namespace {
constexpr KsRGBA kDividerFace{0.8, 0.8, 0.8, 1};
constexpr KsRGBA kDividerDimple{0.45, 0.45, 0.45, 1};
}  // namespace

KsSplitView::KsSplitView(DyRect frame) : KsView(frame) {}
KsSplitView::~KsSplitView() = default;

void KsSplitView::setVertical(bool vertical) {
    if (vertical == vertical_) return;
    vertical_ = vertical;
    adjustSubviews();
}

void KsSplitView::place(KsView* v, double at, double len) {
    const DyRect b = bounds();
    len = std::max(0.0, len);
    v->setFrame(vertical_ ? DyRect{{at, b.origin.y}, {len, b.size.height}}
                          : DyRect{{b.origin.x, at}, {b.size.width, len}});
    v->setHidden(isSubviewCollapsed(v));
}

bool KsSplitView::isSubviewCollapsed(const KsView* subview) const {
    return std::any_of(collapsed_.begin(), collapsed_.end(), [&](const Collapsed& c) { return c.view == subview; });
}

void KsSplitView::adjustSubviews() {
    const std::vector<Ref<KsView>>& views = subviews();
    if (views.empty()) return;
    std::erase_if(collapsed_, [&](const Collapsed& c) {
        return std::none_of(views.begin(), views.end(), [&](const Ref<KsView>& v) { return v.get() == c.view; });
    });
    const double available = std::max(0.0, axisLength() - dividerThickness() * static_cast<double>(views.size() - 1));
    double total = 0;
    size_t open = 0;
    for (const Ref<KsView>& v : views)
        if (!isSubviewCollapsed(v.get())) {
            total += length(v.get());
            ++open;
        }
    double at = vertical_ ? bounds().origin.x : bounds().origin.y;
    double used = 0;
    size_t placed = 0;
    for (const Ref<KsView>& v : views) {
        double len = 0;
        if (!isSubviewCollapsed(v.get())) {
            ++placed;
            // The last open subview takes what rounding left over.
            len = placed == open ? available - used
                                 : std::floor(total > 0 ? available * length(v.get()) / total
                                                        : available / static_cast<double>(open));
            used += len;
        }
        place(v.get(), at, len);
        at += len + dividerThickness();
    }
    setNeedsDisplay(true);
}

double KsSplitView::positionOfDivider(int64_t index) const {
    const std::vector<Ref<KsView>>& views = subviews();
    if (index < 0 || index + 1 >= static_cast<int64_t>(views.size())) return -1;
    const KsView* v = views[static_cast<size_t>(index)].get();
    return start(v) + length(v);
}

void KsSplitView::setPositionOfDivider(double position, int64_t index) {
    const std::vector<Ref<KsView>>& views = subviews();
    if (index < 0 || index + 1 >= static_cast<int64_t>(views.size())) return;
    KsView* before = views[static_cast<size_t>(index)].get();
    KsView* after = views[static_cast<size_t>(index) + 1].get();
    const double low = start(before), high = start(after) + length(after) - dividerThickness();
    double least = low, greatest = high;
    if (delegate_) {
        least = std::max(low, delegate_->constrainMinCoordinate(this, low, index));
        greatest = std::min(high, delegate_->constrainMaxCoordinate(this, high, index));
    }
    position = std::clamp(position, least, std::max(least, greatest));
    const double end = start(after) + length(after);
    std::erase_if(collapsed_, [&](const Collapsed& c) { return c.view == before || c.view == after; });
    place(before, low, position - low);
    place(after, position + dividerThickness(), end - position - dividerThickness());
    setNeedsDisplay(true);
}

DyRect KsSplitView::dividerRect(int64_t index) const {
    const double at = positionOfDivider(index);
    if (at < 0) return DyRect{};
    const DyRect b = bounds();
    return vertical_ ? DyRect{{at, b.origin.y}, {dividerThickness(), b.size.height}}
                     : DyRect{{b.origin.x, at}, {b.size.width, dividerThickness()}};
}

int64_t KsSplitView::dividerAtPoint(DyPoint point) const {
    for (int64_t i = 0; i + 1 < static_cast<int64_t>(subviews().size()); ++i)
        if (DyRectContainsPoint(dividerRect(i), point)) return i;
    return -1;
}

void KsSplitView::toggleCollapse(int64_t index) {
    KsView* after = subviews()[static_cast<size_t>(index) + 1].get();
    const double end = start(after) + length(after);
    auto it = std::find_if(collapsed_.begin(), collapsed_.end(), [&](const Collapsed& c) { return c.view == after; });
    if (it != collapsed_.end()) {
        const double restored = it->length;
        collapsed_.erase(it);
        setPositionOfDivider(end - restored - dividerThickness(), index);
        return;
    }
    if (!delegate_ || !delegate_->shouldCollapseSubviewForDoubleClickOnDivider(this, after, index)) return;
    const double kept = length(after);
    KsView* before = subviews()[static_cast<size_t>(index)].get();
    // The subview before the divider grows over the collapsed one.
    place(before, start(before), end - dividerThickness() - start(before));
    collapsed_.push_back(Collapsed{after, kept});
    place(after, end, 0);
    setNeedsDisplay(true);
}

void KsSplitView::mouseDown(KsEvent* event) {
    const DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    const int64_t index = dividerAtPoint(p);
    if (index < 0) return;
    if (event->clickCount() == 2) return toggleCollapse(index);
    // The grab keeps its offset into the divider while it moves.
    const double grab = (vertical_ ? p.x : p.y) - positionOfDivider(index);
    const uint64_t mask = KsEventMaskFromType(KsLeftMouseDragged) | KsEventMaskFromType(KsLeftMouseUp);
    while (Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(mask, KsRunLoopDistantFuture,
                                                                           KsEventTrackingRunLoopMode, true)) {
        const DyPoint q = convertPointFromView(e->locationInWindow(), nullptr);
        setPositionOfDivider((vertical_ ? q.x : q.y) - grab, index);
        if (e->type() == KsLeftMouseUp) break;
    }
}

void KsSplitView::resizeSubviewsWithOldSize(DySize) { adjustSubviews(); }

void KsSplitView::drawRect(DyRect) {
    for (int64_t i = 0; i + 1 < static_cast<int64_t>(subviews().size()); ++i) {
        const DyRect r = dividerRect(i);
        ksdraw::fillRect(r, kDividerFace);
        const DyPoint c{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
        ksdraw::fillEllipse(DyRect{{c.x - 2, c.y - 2}, {4, 4}}, kDividerDimple);
    }
}
