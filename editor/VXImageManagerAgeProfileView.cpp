/*
 * Turns periodic statistics records from an image manager into a histogram drawn with axes, a
 * ratio line and age markers. Setting a manager registers _updateProfile as a timer callback; each
 * call fetches the record of the selected cache, _addStatistics checks it and copies it into the
 * members, and the redraw it requests makes drawRect paint from those members alone. binCount_
 * governs how much of buffer_ is valid, so setting it to zero is enough to empty the view.
 */
#include "editor/VXImageManagerAgeProfileView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "editor/VXProfileView.h"
#include "graph/GFLog.h"
#include "image/VXImageManager.h"
#include "platform/Dy/DyPath.h"
#include "platform/Tx/TxTextMeasurer.h"

KS_DEFINE_CLASS(VXImageManagerAgeProfileView, VXAgeProfileView, ksFactory<VXImageManagerAgeProfileView>())

namespace {

// Eight 8-byte words, the same size as the array w that _addStatistics copies the header into.
constexpr size_t kHeaderSize = 64;

void line(DyContext* c, double x0, double y0, double x1, double y1) {
    Ref<DyPath> p = DyPathCreateMutable();
    DyPathMoveToPoint(p.get(), nullptr, x0, y0);
    DyPathAddLineToPoint(p.get(), nullptr, x1, y1);
    DyContextAddPath(c, p.get());
    DyContextStrokePath(c);
}

// Text with its box's bottom-left (right-aligned: bottom-right) at the point.
void text(DyContext* c, const std::string& s, double x, double y, const KsRGBA& color, bool right = false) {
    TxTextAttributes a{kTxSystemFontName, 9, {color.r, color.g, color.b, color.a}};
    DySize size = TxCurrentTextMeasurer().sizeOfString(s, a);
    TxDrawString(c, s, a, DyPoint{right ? x - size.width : x, y + size.height});
}

std::string format2(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}

}  // namespace

VXImageManagerAgeProfileView::VXImageManagerAgeProfileView(DyRect frame) : VXAgeProfileView(frame) {
    std::optional<KsValue> counters = VXProfileView::propertyListResource("VXImageManagerPerformanceCounters");
    const KsDictionary* d = counters ? counters->getIfDictionary() : nullptr;
    // A position in names_ is also the index handed to the manager, so an entry without a string
    // is kept as an empty name rather than skipped, which would shift the later ones.
    for (const std::optional<std::string>& name : VXProfileView::stringsOf(d ? d->find("AgeStatistics") : nullptr))
        names_.push_back(name.value_or(std::string()));
}

VXImageManagerAgeProfileView::~VXImageManagerAgeProfileView() = default;

std::string VXImageManagerAgeProfileView::nameForIndex(uint64_t index) const {
    return index < names_.size() ? names_[index] : std::string();
}

void VXImageManagerAgeProfileView::setSelectedCache(const std::string& name) {
    auto found = std::find(names_.begin(), names_.end(), name);
    if (found == names_.end()) return;
    selectedIndex_ = static_cast<uint64_t>(found - names_.begin());
    // Fetches at once, so the new cache shows without waiting for the next timer call.
    _updateProfile();
}

void VXImageManagerAgeProfileView::setImageManager(VXImageManager* manager) {
    if (!sampling_.setManager(this, static_cast<VXTimerSelector>(&VXImageManagerAgeProfileView::_updateProfile),
                              manager))
        return;
    if (!manager) binCount_ = 0;
    clearAllSamples();
}

// Zeroes only the bins in use; binValue and drawRect don't read past binCount_, so older values
// beyond it do no harm.
void VXImageManagerAgeProfileView::clearAllSamples() {
    std::fill(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(binCount_), 0.0);
    setNeedsDisplay(true);
}

void VXImageManagerAgeProfileView::_updateProfile() {
    Ref<VXImageManager> manager =
        sampling_.managerForUpdate(this, static_cast<VXTimerSelector>(&VXImageManagerAgeProfileView::_updateProfile));
    if (!manager) {
        binCount_ = 0;
        return clearAllSamples();
    }
    // The selected index picks the cache. When no record comes back, the previous histogram stays
    // on screen.
    std::optional<KsBytes> record = manager->ageStatisticsForIndex(selectedIndex_);
    if (record) _addStatistics(*record);
}

void VXImageManagerAgeProfileView::_addStatistics(const KsBytes& record) {
    uint64_t w[8] = {};
    // A record shorter than the header leaves w all zero and is then rejected below.
    if (record.size() >= kHeaderSize) std::memcpy(w, record.data(), kHeaderSize);
    const uint64_t bins = std::min<uint64_t>(w[2], kMaxBins);
    const uint64_t offset = w[0];
    // The order matters: offset is known to be within the record before the unsigned subtraction,
    // which would otherwise wrap. With offset 64, three bins need 88 bytes, as (88 - 64) / 8 = 3.
    // Bin counts above kMaxBins were already cut, so only the leading bins are kept.
    if (record.size() < kHeaderSize || offset < kHeaderSize || offset > record.size() ||
        (record.size() - offset) / sizeof(double) < bins) {
        GFLog("Age profile view: a statistics record of %i bytes is dropped", static_cast<int>(record.size()));
        return;
    }
    // Words 3 to 7 carry the bits of doubles, so they are copied bitwise instead of converted as
    // integers.
    auto real = [&](int i) {
        double v;
        std::memcpy(&v, &w[i], sizeof v);
        return v;
    };
    statCount_ = w[1];
    binCount_ = bins;
    binSize_ = real(3);
    maxAge_ = real(4);
    maxAgePurgeable_ = real(5);
    stdDev_ = real(6);
    querySuccess_ = real(7);
    std::memcpy(buffer_.data(), record.data() + offset, bins * sizeof(double));
    setNeedsDisplay(true);
}

void VXImageManagerAgeProfileView::drawRect(DyRect) {
    DyContext* c = currentContext();
    if (!c) return;
    const double w = frame().size.width, h = frame().size.height;
    DyContextSetRGBFillColor(c, 1, 1, 1, 1);
    DyContextFillRect(c, DyRect{{0, 0}, {w, h}});
    // Rules out a division by zero for p and keeps the plot area positive once the margins are
    // taken off.
    if (binCount_ == 0 || h < 62.5 || w < 87.5) return;

    const KsRGBA grid{0.85, 0.85, 0.85, 1}, darkGray{1.0 / 3, 1.0 / 3, 1.0 / 3, 1};
    DyContextSetLineWidth(c, 1);
    DyContextSetShouldAntialias(c, false);
    DyContextSetRGBStrokeColor(c, grid.r, grid.g, grid.b, 1);
    line(c, 35.5, 25.5, 35.5, h - 24.5);
    line(c, 35.5, 25.5, w - 34.5, 25.5);
    // The margins are 35 at each side and 25 at top and bottom; p is the width of one bin. A width
    // of 270 with 100 bins gives W = 200 and p = 2.
    const double W = w - 70, H = h - 50, p = W / double(binCount_);
    // Whole bins per tick, aiming at ticks about 50 apart: p = 2 gives 25 bins. Bins wider than
    // 100 would round to 0, so the minimum of 1 keeps the loop below advancing.
    const double perTick = std::max(1.0, std::round(50 / p));
    int k = 0;
    // Each x is computed from k, so rounding errors don't add up. With 25 bins per tick and a bin
    // size of 0.5, the tick at k = 2 reads 25.00.
    for (double x = 35; x <= w - 35; x = 35 + (++k) * perTick * p) {
        DyContextSetRGBStrokeColor(c, grid.r, grid.g, grid.b, 1);
        line(c, x + 0.5, 24.5, x + 0.5, 26.5);
        text(c, format2(k * perTick * binSize_), x - 3, 16.5, darkGray);
    }
    // The vertical axis runs from 0 to 1 in quarters, a scale shared by the success ratio and the
    // bars.
    for (double value = 0, y = 25; y <= h - 25; value += 0.25, y = 25 + value * H) {
        DyContextSetRGBStrokeColor(c, grid.r, grid.g, grid.b, 1);
        line(c, 34.5, y + 0.5, 36.5, y + 0.5);
        text(c, format2(value), 11.5, y - 4, darkGray);
    }
    DyContextSetShouldAntialias(c, true);

    const double ratioY = querySuccess_ * H + 25.5;
    DyContextSetRGBStrokeColor(c, 0.5, 0.5, 0.5, 1);
    line(c, 35.5, ratioY, w - 34.5, ratioY);
    text(c, "Succesfull queries ratio", w - 43.5, ratioY + 4.5, {0.5, 0.5, 0.5, 1}, true);

    // Bars: none when nothing was counted.
    if (statCount_ > 0) {
        DyContextSetRGBStrokeColor(c, 0.6, 0.6, 0.6, 1);
        // Each bar is one vertical stroke as wide as a bin, centred on it by p / 2. Its height is
        // the bin's share of all counted items: 30 out of 120 fills a quarter of H.
        DyContextSetLineWidth(c, p);
        for (uint64_t i = 0; i < binCount_; ++i) {
            double x = 35 + double(i) * p + p / 2 + 0.5;
            line(c, x, 25.5, x, 25.5 + buffer_[i] * H / double(statCount_));
        }
    }
    // The markers divide by the bin size.
    if (binSize_ <= 0) return;
    DyContextSetLineWidth(c, 2);
    auto marker = [&](double age, const KsRGBA& color, const char* label, double shift) {
        // Converts an age to bins and then to a position: age 5 with bin size 0.5 is 10 bins, or
        // 20 right of the axis when p = 2.
        double x = 35.5 + age * p / binSize_;
        DyContextSetRGBStrokeColor(c, color.r, color.g, color.b, 1);
        line(c, x, 25.5, x, h - 24.5);
        text(c, label, x - shift, h - 15.5, color);
    };
    marker(maxAge_, {1, 0, 0, 1}, "maxAge", 18);
    // Equal ages would put the blue line on top of the red one, so just the red one is drawn.
    if (maxAgePurgeable_ != maxAge_) marker(maxAgePurgeable_, {0, 0, 1, 1}, "maxAgePurgeable", 45);
    marker(stdDev_, {0, 1, 0, 1}, "sigma", 15);
}
