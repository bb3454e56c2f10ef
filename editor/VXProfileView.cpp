/*
 * Keeps the latest samples of several channels in one flat array and draws them as curves over a
 * grid. buffer_ holds kRingLength rows of size_ values, then a row of minimums and a row of
 * maximums, so size_ must match the allocation before anything indexes it. Samples enter through
 * _addSample, which updates the ring and both extra rows; verticalScale turns those rows into an
 * offset and a span, and drawRect maps the ring through them. The setters only ask for a
 * redisplay, and the painting itself happens in drawRect.
 */
#include "editor/VXProfileView.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "graph/GFException.h"
#include "platform/Dy/DyPath.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/Tx/TxTextMeasurer.h"

KS_DEFINE_CLASS(VXProfileView, KsView, ksFactory<VXProfileView>())

namespace {
constexpr double kGrid[3] = {0.85, 0.85, 0.85};
constexpr double kDarkGray = 1.0 / 3.0;
}  // namespace

VXProfileView::VXProfileView(DyRect frame) : KsView(frame) {}
VXProfileView::~VXProfileView() = default;

void VXProfileView::setSampleSize(uint64_t size) { _setSampleSize(size); }

void VXProfileView::_setSampleSize(uint64_t size) {
    // An unchanged count keeps the samples held. A count of 0 leaves buffer_ empty, so it fails
    // this test and takes the full path again.
    if (size == size_ && !buffer_.empty()) return;
    try {
        // Dividing keeps the test itself from wrapping: size * 1026 * sizeof(double) has to fit
        // size_t, or the product below would come out too small.
        if (size > std::numeric_limits<size_t>::max() / (kRingLength + 2) / sizeof(double)) throw std::bad_alloc();
        std::vector<double> buffer((kRingLength + 2) * size);
        // The new ring is built first and then swapped in, so if its allocation throws, the old
        // ring is still in place.
        buffer_.swap(buffer);
        // Channels that exist before and after keep their colour and name; those past the new
        // count lose them.
        colors_.resize(size);
        names_.resize(size);
    } catch (const std::bad_alloc&) {
        GFThrowException(this, "setSampleSize:", KsGenericException, "Memory allocation failed");
    }
    // Set before the clear, which uses size_ to find the minimum and maximum rows.
    size_ = size;
    clearAllSamples();
}

void VXProfileView::setUnits(double units) {
    GF_CHECK_ARGUMENT(this, "setUnits:", units, units >= 0.0);
    if (units == units_) return;
    units_ = units;
    setNeedsDisplay(true);
}

void VXProfileView::setLabel(std::optional<std::string> label) {
    if (label == label_) return;
    label_ = std::move(label);
    setNeedsDisplay(true);
}

std::optional<KsRGBA> VXProfileView::colorForIndex(uint64_t index) const {
    const uint64_t _size = size_;
    GF_CHECK_ARGUMENT(this, "colorForIndex:", index, index < _size);
    return colors_[index];
}

void VXProfileView::setColor(std::optional<KsRGBA> color, uint64_t index) {
    const uint64_t _size = size_;
    GF_CHECK_ARGUMENT(this, "setColor:forIndex:", index, index < _size);
    if (colors_[index] == color) return;
    colors_[index] = color;
    setNeedsDisplay(true);
}

std::optional<std::string> VXProfileView::nameForIndex(uint64_t index) const {
    const uint64_t _size = size_;
    GF_CHECK_ARGUMENT(this, "nameForIndex:", index, index < _size);
    return names_[index];
}

void VXProfileView::setName(std::optional<std::string> name, uint64_t index) {
    const uint64_t _size = size_;
    GF_CHECK_ARGUMENT(this, "setName:forIndex:", index, index < _size);
    if (names_[index] == name) return;
    names_[index] = std::move(name);
    setNeedsDisplay(true);
}

void VXProfileView::addSample(const double* values) { _addSample(values); }

// While the ring fills, start_ stays 0 and a sample takes slot length_. Once 1024 are held the
// oldest is overwritten: sample 1025 goes to slot 0 and start_ becomes 1.
void VXProfileView::_addSample(const double* values) {
    GF_CHECK_ARGUMENT_NOT_NULL(this, "addSample:", values);
    uint64_t slot;
    if (length_ < kRingLength) {
        slot = length_++;
    } else {
        slot = start_;
        start_ = (start_ + 1) % kRingLength;
    }
    double* sample = buffer_.data() + slot * size_;
    double* mins = buffer_.data() + kRingLength * size_;
    double* maxs = mins + size_;
    for (uint64_t c = 0; c < size_; ++c) {
        sample[c] = values[c];
        // The extremes cover everything since the last clear, including samples the ring has
        // dropped. A NaN fails both comparisons and leaves them as they were.
        mins[c] = std::min(mins[c], values[c]);
        maxs[c] = std::max(maxs[c], values[c]);
    }
    setNeedsDisplay(true);
}

void VXProfileView::clearAllSamples() {
    start_ = length_ = 0;
    double* mins = buffer_.data() + kRingLength * size_;
    // Opposite infinities let the first value added replace both. Colours and names are kept.
    std::fill(mins, mins + size_, std::numeric_limits<double>::infinity());
    std::fill(mins + size_, mins + 2 * size_, -std::numeric_limits<double>::infinity());
    setNeedsDisplay(true);
}

// Neither argument is checked: k must be below length_ and channel below size_. In a full ring
// with start_ 1, k 0 reads slot 1 and k 1023 wraps to slot 0, the newest.
double VXProfileView::sampleAt(uint64_t k, uint64_t channel) const {
    return buffer_[((start_ + k) % kRingLength) * size_ + channel];
}

std::optional<VXProfileView::Scale> VXProfileView::verticalScale() const {
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (uint64_t c = 0; c < size_; ++c) {
        if (!colors_[c]) continue;
        any = true;
        lo = std::min(lo, minimumForIndex(c));
        hi = std::max(hi, maximumForIndex(c));
    }
    // The bounds are still infinite when the active channels have had no comparable value; an
    // infinite sample ends here too.
    if (!any || length_ == 0 || !std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    double u = units_, r = hi - lo;
    Scale s;
    // Values from 2.5 to 7.2 give offset 2 and span 5 + 1 = 6, so the chart runs from 2 to 8. The
    // extra 1 makes up for what floor takes off the low end.
    if (u == 0) {
        s.offset = std::floor(lo);
        s.span = std::ceil(r) + 1;
    } else {
        // The step grows at most once. With units 1 and values from 3 to 12, 5 fits in the range
        // of 9, so the step is 5, the offset 0 and the span (2 + 1) * 5 = 15.
        if (5 * u <= r) u *= 5;
        s.offset = std::floor(lo / u) * u;
        s.span = (std::floor((hi - s.offset) / u) + 1) * u;
    }
    return s;
}

void VXProfileView::mouseDown(KsEvent* event) {
    if (event && event->clickCount() >= 2) return clearAllSamples();
    KsView::mouseDown(event);
}

void VXProfileView::drawText(DyContext* context, const std::string& text, DyPoint at, bool rightAligned,
                             const double gray) {
    TxTextAttributes a{kTxSystemFontName, 9, {gray, gray, gray, 1}};
    DySize size = TxCurrentTextMeasurer().sizeOfString(text, a);
    double x = rightAligned ? at.x - size.width : at.x;
    TxDrawString(context, text, a, DyPoint{x, at.y + size.height});
}

void VXProfileView::drawRect(DyRect dirty) {
    DyContext* context = currentContext();
    if (!context) return;
    const double w = frame().size.width, h = frame().size.height;
    DyContextSetRGBFillColor(context, 1, 1, 1, 1);
    DyContextFillRect(context, dirty);

    DyContextSetLineWidth(context, 1);
    // Grid lines sit on half units and are drawn without antialiasing to stay crisp; it is turned
    // on again for the curves and the text.
    DyContextSetShouldAntialias(context, false);
    DyContextSetRGBStrokeColor(context, kGrid[0], kGrid[1], kGrid[2], 1);
    Ref<DyPath> grid = DyPathCreateMutable();
    const double top = dirty.origin.y + dirty.size.height, right = dirty.origin.x + dirty.size.width;
    for (double x = 50; x < w; x += 50) {
        DyPathMoveToPoint(grid.get(), nullptr, x + 0.5, dirty.origin.y);
        DyPathAddLineToPoint(grid.get(), nullptr, x + 0.5, top);
    }
    for (int k = 1; k * h / 10 < h; ++k) {
        double y = std::round(k * h / 10) + 0.5;
        DyPathMoveToPoint(grid.get(), nullptr, dirty.origin.x, y);
        DyPathAddLineToPoint(grid.get(), nullptr, right, y);
    }
    DyContextAddPath(context, grid.get());
    DyContextStrokePath(context);
    DyContextSetShouldAntialias(context, true);

    // One sample per unit of width, both edges included: a view 300 wide shows up to 301.
    const auto n = static_cast<uint64_t>(std::min(std::floor(w + 1), static_cast<double>(length_)));
    std::optional<Scale> scale = size_ && n ? verticalScale() : std::nullopt;
    if (scale && scale->span > 0) {
        const double factor = h / scale->span;
        // Skips to the newest n samples. With start_ 10, 1024 held and n 301, first is (10 + 1024
        // - 301) % 1024 = 733, and the last point reads slot 9, just before start_.
        const uint64_t first = n >= length_ ? start_ : (start_ + length_ - n) % kRingLength;
        for (uint64_t c = 0; c < size_; ++c) {
            const std::optional<KsRGBA>& color = colors_[c];
            // verticalScale asks only whether a colour is set, so a fully transparent channel
            // still affects the scale though it is not drawn.
            if (!color || color->a <= 0) continue;
            DyContextSetRGBStrokeColor(context, color->r, color->g, color->b, color->a);
            Ref<DyPath> curve = DyPathCreateMutable();
            for (uint64_t i = 0; i < n; ++i) {
                double v = buffer_[((first + i) % kRingLength) * size_ + c];
                double y = (v - scale->offset) * factor;
                i == 0 ? DyPathMoveToPoint(curve.get(), nullptr, double(i), y)
                       : DyPathAddLineToPoint(curve.get(), nullptr, double(i), y);
            }
            DyContextAddPath(context, curve.get());
            DyContextStrokePath(context);
        }
        char text[32];
        // Labels stand a fifth of the height apart: with height 100 and a scale from 10 to 50 they
        // read 10, 18, 26, 34 and 42.
        for (double y = 0; y < h; y += 0.2 * h) {
            std::snprintf(text, sizeof text, "%i", static_cast<int>(std::lround(y / h * scale->span + scale->offset)));
            drawText(context, text, DyPoint{4, y + 3}, false, kDarkGray);
            if (h <= 0) break;
        }
    }
    if (label_) drawText(context, *label_, DyPoint{w - 4, 4}, true, kDarkGray);
}

std::optional<KsValue> VXProfileView::propertyListResource(const std::string& name) {
    std::optional<KsBytes> data = KsBundle::frameworkBundle()->dataForResource(name, "plist");
    if (!data) return std::nullopt;
    return KsPropertyListSerialization::propertyListWithData(std::span<const uint8_t>(data->data(), data->size()),
                                                             KsPropertyListMutability::Immutable);
}

// A non-string element keeps its place as null, so positions match the array; a null or non-array
// argument gives an empty result.
std::vector<std::optional<std::string>> VXProfileView::stringsOf(const KsValue* array) {
    std::vector<std::optional<std::string>> out;
    if (const KsArray* a = array ? array->getIfArray() : nullptr)
        for (const KsValue& v : *a) {
            const std::string* s = v.getIfString();
            out.push_back(s ? std::optional<std::string>(*s) : std::nullopt);
        }
    return out;
}
