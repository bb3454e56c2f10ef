/*
 * Lays out and draws a frame around a single content view, with the title breaking the top line.
 * The title height feeds the border, the content rectangle and the drawing, so a change of title
 * or margins lays the content out again through resizeSubviewsWithOldSize. Coordinates are
 * flipped: y grows downwards from the top edge.
 */
#include "platform/KsApp/KsBox.h"

#include <algorithm>
#include <cmath>

#include "platform/KsApp/KsControlDrawingPrivate.h"

KS_DEFINE_CLASS(KsBox, KsView, ksFactory<KsBox>())

namespace {
constexpr KsRGBA kBoxFrame{0.6, 0.6, 0.6, 1};
constexpr KsRGBA kBoxTitle{0, 0, 0, 1};
constexpr double kTitleInset = 8;
}  // namespace

// Installs a plain view at once, so the box starts out with a content view.
KsBox::KsBox(DyRect frame) : KsView(frame) { setContentView(nullptr); }
KsBox::~KsBox() = default;

void KsBox::setTitle(std::string title) {
    title_ = std::move(title);
    resizeSubviewsWithOldSize(bounds().size);
    setNeedsDisplay(true);
}

double KsBox::titleHeight() const {
    return title_.empty() ? 0 : std::ceil(ksdraw::textSize(title_, fontSize_).height) + 2;
}

DyRect KsBox::borderRect() const {
    const DyRect b = bounds();
    // The top line runs through the middle of the title: a title height of 16 lowers it by 8.
    const double top = std::floor(titleHeight() / 2);
    return DyRect{{b.origin.x, b.origin.y + top}, {b.size.width, std::max(0.0, b.size.height - top)}};
}

DyRect KsBox::contentRect() const {
    const DyRect b = bounds();
    // Title and top margin overlap instead of adding up. With margins of 5 and a title height of
    // 16, a 100 by 80 box gives content at (5, 16), sized 90 by 59.
    const double top = std::max(titleHeight(), margins_.height);
    return DyRect{
        {b.origin.x + margins_.width, b.origin.y + top},
        {std::max(0.0, b.size.width - 2 * margins_.width), std::max(0.0, b.size.height - top - margins_.height)}};
}

void KsBox::setContentView(KsView* view) {
    if (content_) content_->removeFromSuperview();
    content_ = view ? Ref<KsView>(view) : KsView::make(DyRect{});
    content_->setFrame(contentRect());
    addSubview(content_.get());
}

void KsBox::setContentViewMargins(DySize margins) {
    margins_ = margins;
    resizeSubviewsWithOldSize(bounds().size);
}

void KsBox::resizeSubviewsWithOldSize(DySize) {
    if (content_) content_->setFrame(contentRect());
}

void KsBox::drawRect(DyRect) {
    // The half-unit inset centres the lines within the outermost pixels.
    const DyRect r = DyRectInset(borderRect(), 0.5, 0.5);
    const double left = r.origin.x, right = DyRectGetMaxX(r), top = r.origin.y, bottom = DyRectGetMaxY(r);
    ksdraw::line({left, top}, {left, bottom}, kBoxFrame);
    ksdraw::line({left, bottom}, {right, bottom}, kBoxFrame);
    ksdraw::line({right, bottom}, {right, top}, kBoxFrame);
    if (title_.empty()) {
        ksdraw::line({left, top}, {right, top}, kBoxFrame);
        return;
    }
    // The title interrupts the top line.
    const double width = std::min(std::ceil(ksdraw::textSize(title_, fontSize_).width) + 4,
                                  std::max(0.0, bounds().size.width - 2 * kTitleInset));
    const DyRect band{{bounds().origin.x + kTitleInset, bounds().origin.y}, {width, titleHeight()}};
    ksdraw::line({left, top}, {band.origin.x, top}, kBoxFrame);
    ksdraw::line({DyRectGetMaxX(band), top}, {right, top}, kBoxFrame);
    ksdraw::text(title_, DyRectInset(band, 2, 0), fontSize_, KsTextAlignment::Left, KsLineBreakMode::TruncatingTail,
                 kBoxTitle);
}
