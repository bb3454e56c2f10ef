/*
 * Turns a URL's path into a row of clickable titles. setURL splits the text into titles, and
 * segmentFrames computes their rectangles afresh on each call from the current bounds and font
 * size. Drawing and hit testing both use those rectangles, so a click lands on the segment that is
 * seen, and clickSegment records it before sending the action.
 */
#include "platform/KsApp/KsPathControl.h"

#include <algorithm>

#include "platform/Ks/core/KsString.h"
#include "platform/KsApp/KsControlDrawingPrivate.h"

KS_DEFINE_CLASS(KsPathControl, KsControl, ksFactory<KsPathControl>())

namespace {
constexpr double kSeparatorWidth = 14;
constexpr double kSegmentPadding = 8;
}  // namespace

KsPathControl::KsPathControl(DyRect frame) : KsControl(frame) {}
KsPathControl::~KsPathControl() = default;

void KsPathControl::setURL(const std::string& url) {
    url_ = url;
    titles_.clear();
    std::string_view path = url;
    if (size_t scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        size_t slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    size_t start = 0;
    // Running up to and including size() is what ends the loop: the last component sets end to
    // size(), so start becomes size() + 1. Leading, doubled and trailing slashes give empty
    // components, which are skipped.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (!component.empty())
            titles_.push_back(KsString::removingPercentEscapes(component).value_or(std::string(component)));
        start = end + 1;
    }
    // An index from the old titles could point at another segment or past the end.
    clicked_ = -1;
    setNeedsDisplay(true);
}

std::vector<DyRect> KsPathControl::segmentFrames() const {
    std::vector<DyRect> frames;
    DyRect b = bounds();
    // Separators keep their full width and only segments shrink. For a width of 200 and three
    // segments, 200 - 28 leaves 172; natural widths totalling 344 are then halved. If the
    // separators alone overflow, the segments get zero width.
    double available = b.size.width - kSeparatorWidth * static_cast<double>(titles_.empty() ? 0 : titles_.size() - 1);
    std::vector<double> widths;
    double total = 0;
    for (const std::string& t : titles_) {
        widths.push_back(ksdraw::textSize(t, fontSize()).width + 2 * kSegmentPadding);
        total += widths.back();
    }
    // Short of space, every segment shrinks in proportion (its title then truncates at the end).
    double scale = total > available && total > 0 ? std::max(0.0, available) / total : 1;
    double x = b.origin.x;
    for (double w : widths) {
        frames.push_back(DyRect{{x, b.origin.y}, {w * scale, b.size.height}});
        x += w * scale + kSeparatorWidth;
    }
    return frames;
}

void KsPathControl::clickSegment(int64_t index) {
    // The action goes out even for an index out of range, so its receiver must expect -1.
    clicked_ = index >= 0 && index < static_cast<int64_t>(titles_.size()) ? index : -1;
    sendAction();
}

void KsPathControl::mouseDown(KsEvent* event) {
    if (!isEnabled()) return;
    DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    std::vector<DyRect> frames = segmentFrames();
    // Only x is compared, with the right edge excluded; a click on a separator or past the last
    // segment falls through to -1.
    for (size_t i = 0; i < frames.size(); ++i)
        if (p.x >= frames[i].origin.x && p.x < frames[i].origin.x + frames[i].size.width)
            return clickSegment(static_cast<int64_t>(i));
    clickSegment(-1);
}

void KsPathControl::drawRect(DyRect) {
    std::vector<DyRect> frames = segmentFrames();
    for (size_t i = 0; i < frames.size(); ++i) {
        ksdraw::text(titles_[i],
                     DyRect{{frames[i].origin.x + kSegmentPadding, frames[i].origin.y},
                            {std::max(0.0, frames[i].size.width - 2 * kSegmentPadding), frames[i].size.height}},
                     fontSize(), KsTextAlignment::Left, KsLineBreakMode::TruncatingTail,
                     {0, 0, 0, isEnabled() ? 1.0 : 0.5});
        if (i + 1 < frames.size()) {
            // The two strokes meet at x + 2, forming a right-pointing chevron centred in the gap;
            // the last segment has none.
            double x = frames[i].origin.x + frames[i].size.width + kSeparatorWidth / 2;
            double mid = frames[i].origin.y + frames[i].size.height / 2;
            ksdraw::line({x - 3, mid - 4}, {x + 2, mid}, {0.4, 0.4, 0.4, 1});
            ksdraw::line({x + 2, mid}, {x - 3, mid + 4}, {0.4, 0.4, 0.4, 1});
        }
    }
}
