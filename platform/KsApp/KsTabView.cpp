#include "platform/KsApp/KsTabView.h"

#include <cmath>

#include "platform/KsApp/KsControlDrawingPrivate.h"
#include "platform/KsApp/KsEvent.h"

KS_DEFINE_CLASS(KsTabView, KsView, ksFactory<KsTabView>())

KsTabViewDelegate::~KsTabViewDelegate() = default;

namespace {
constexpr KsRGBA kTabFrame{0.45, 0.45, 0.45, 1};
constexpr KsRGBA kTabFace{0.85, 0.85, 0.85, 1};
constexpr KsRGBA kTabSelected{1, 1, 1, 1};
constexpr KsRGBA kTabText{0, 0, 0, 1};
constexpr double kTabPadding = 10;
constexpr double kFirstTabInset = 6;
}  // namespace

KsTabView::KsTabView(DyRect frame) : KsView(frame) {}
KsTabView::~KsTabView() = default;

void KsTabView::addTabViewItem(KsTabViewItem item) {
    if (!item.view) item.view = KsView::make(DyRect{});
    items_.push_back(std::move(item));
    if (selected_ < 0) {
        selected_ = 0;
        showSelected();
    }
    setNeedsDisplay(true);
}

void KsTabView::removeTabViewItemAtIndex(int64_t index) {
    if (index < 0 || index >= numberOfTabViewItems()) return;
    items_[static_cast<size_t>(index)].view->removeFromSuperview();
    items_.erase(items_.begin() + index);
    if (items_.empty()) {
        selected_ = -1;
    } else if (index < selected_ || selected_ >= numberOfTabViewItems()) {
        selected_ = std::max<int64_t>(0, selected_ - 1);
        showSelected();
    } else if (index == selected_) {
        showSelected();
    }
    setNeedsDisplay(true);
}

int64_t KsTabView::indexOfTabViewItemWithIdentifier(const std::string& identifier) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].identifier == identifier) return static_cast<int64_t>(i);
    return -1;
}

void KsTabView::selectTabViewItemAtIndex(int64_t index) {
    if (index < 0 || index >= numberOfTabViewItems() || index == selected_) return;
    selected_ = index;
    showSelected();
    setNeedsDisplay(true);
    if (delegate_) delegate_->didSelectTabViewItem(this, index);
}

void KsTabView::selectTabViewItemWithIdentifier(const std::string& identifier) {
    selectTabViewItemAtIndex(indexOfTabViewItemWithIdentifier(identifier));
}

void KsTabView::showSelected() {
    for (size_t i = 0; i < items_.size(); ++i)
        if (static_cast<int64_t>(i) != selected_) items_[i].view->removeFromSuperview();
    if (selected_ < 0) return;
    KsView* view = items_[static_cast<size_t>(selected_)].view.get();
    view->setFrame(DyRectInset(contentRect(), 1, 1));
    if (view->superview() != this) addSubview(view);
}

DyRect KsTabView::tabRectAtIndex(int64_t index) const {
    double x = bounds().origin.x + kFirstTabInset;
    for (int64_t i = 0; i < numberOfTabViewItems(); ++i) {
        const double w =
            std::ceil(ksdraw::textSize(items_[static_cast<size_t>(i)].label, fontSize_).width) + 2 * kTabPadding;
        if (i == index) return DyRect{{x, bounds().origin.y}, {w, kTabHeight}};
        x += w;
    }
    return DyRect{};
}

DyRect KsTabView::contentRect() const {
    const DyRect b = bounds();
    return DyRect{{b.origin.x, b.origin.y + kTabHeight}, {b.size.width, std::max(0.0, b.size.height - kTabHeight)}};
}

int64_t KsTabView::tabAtPoint(DyPoint point) const {
    for (int64_t i = 0; i < numberOfTabViewItems(); ++i)
        if (DyRectContainsPoint(tabRectAtIndex(i), point)) return i;
    return -1;
}

void KsTabView::mouseDown(KsEvent* event) {
    selectTabViewItemAtIndex(tabAtPoint(convertPointFromView(event->locationInWindow(), nullptr)));
}

void KsTabView::resizeSubviewsWithOldSize(DySize) { showSelected(); }

void KsTabView::drawRect(DyRect) {
    const DyRect content = contentRect();
    ksdraw::fillRect(content, kTabSelected);
    ksdraw::strokeRect(DyRectInset(content, 0.5, 0.5), kTabFrame);
    for (int64_t i = 0; i < numberOfTabViewItems(); ++i) {
        const DyRect tab = tabRectAtIndex(i);
        const DyRect r{{tab.origin.x + 0.5, tab.origin.y + 2.5}, {tab.size.width - 1, tab.size.height - 2}};
        ksdraw::fillRect(r, i == selected_ ? kTabSelected : kTabFace);
        ksdraw::strokeRect(r, kTabFrame);
        // The selected tab opens into the content area.
        if (i == selected_)
            ksdraw::line({r.origin.x + 1, DyRectGetMaxY(r)}, {DyRectGetMaxX(r) - 1, DyRectGetMaxY(r)}, kTabSelected, 2);
        ksdraw::text(items_[static_cast<size_t>(i)].label, DyRectInset(tab, kTabPadding / 2, 0), fontSize_,
                     KsTextAlignment::Center, KsLineBreakMode::TruncatingTail, kTabText);
    }
}
