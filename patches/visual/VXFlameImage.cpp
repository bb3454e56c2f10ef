#include "patches/visual/VXFlameImage.h"

#include <algorithm>
#include <new>

#include "patches/visual/VXVisualRandom.h"
#include "render/VXGraphicsContext.h"

VX_REGISTER_PATCH_CLASS(VXFlameImage)

namespace {
constexpr const char* kColorCorrectionKey = "colorCorrection";
}  // namespace

bool VXFlameImage::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputColorStart->setRGBA(0, 0, 0, 1);
    inputColorMiddle->setRGBA(0.8, 0.1, 0.15, 1);
    inputColorEnd->setRGBA(0.95, 1, 0.1, 1);
    image_.resize(nullptr, 128, 128);
    return true;
}

bool VXFlameImage::setup(VXContext* context) {
    if (!ksCast<VXGraphicsContext>(context)) return false;
    // Both sizes are at most 16384, so the product fits.
    try {
        field_.assign(size_t(image_.height + 3) * size_t(image_.width + 2), 0);
    } catch (const std::bad_alloc&) {
        field_.clear();
        return false;
    }
    return true;
}

void VXFlameImage::cleanup(VXContext*) { std::vector<uint8_t>().swap(field_); }

void VXFlameImage::setWidthHeight(int64_t width, int64_t height) {
    if (!image_.resize(this, width, height)) return;
    stateUpdated();
    _resetExecution();
}

void VXFlameImage::setColorCorrection(bool on) {
    if (on == image_.colorCorrection) return;
    image_.colorCorrection = on;
    stateUpdated();
}

std::optional<KsValue> VXFlameImage::serializedValueForStateKey(const std::string& key) const {
    if (key == kColorCorrectionKey) return KsValue(image_.colorCorrection);
    return VXPatch::serializedValueForStateKey(key);
}

void VXFlameImage::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kColorCorrectionKey) {
        if (value && value->isNumeric()) setColorCorrection(value->doubleValue() != 0);
        return;
    }
    VXPatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXFlameImage::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    state->set("width", KsValue(int64_t(image_.width)));
    state->set("height", KsValue(int64_t(image_.height)));
    return state;
}

bool VXFlameImage::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    setWidthHeight(state.findInt("width").value_or(0), state.findInt("height").value_or(0));
    image_.readTextureSettings(state);
    return ok;
}

void VXFlameImage::step() {
    const uint64_t w = image_.width, h = image_.height, stride = w + 2;
    const int64_t length = VXVisualRandomAdvance() % 10;
    const int64_t start = VXVisualRandomAdvance() % (254 - 10 * length);
    const int64_t column = VXVisualRandomAdvance();
    const uint8_t hot = VXVisualRandomAdvance() % 10 == 0 ? 0 : 255;
    // A field no wider than the segment has no room for it: nothing is planted in that frame, and
    // the generator has moved on as in any other frame.
    if (length >= 2 && w > uint64_t(length)) {
        const uint64_t s = uint64_t(column) % (w - uint64_t(length)), half = uint64_t(length) / 2;
        uint8_t* seeds = field_.data() + h * stride;
        uint8_t* heat = seeds + stride;
        for (uint64_t i = 0; i < half; ++i) {
            seeds[s + i] = uint8_t((start + 20 * int64_t(i)) % 256);
            heat[s + i] = hot;
        }
        for (uint64_t i = 0; i < half; ++i) {
            seeds[s + half + i] = uint8_t((start + 20 * int64_t(half) - 20 * int64_t(i)) % 256);
            heat[s + half + i] = hot;
        }
    }
    uint8_t* f = field_.data();
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            const uint64_t below = (y + 1) * stride + x, twoBelow = (y + 2) * stride + x;
            // Column -1 of a row is the last border column of the row above it.
            const int sum = f[below] + f[twoBelow - 1] + f[twoBelow] + f[twoBelow + 1];
            f[y * stride + x] = uint8_t(std::max(0, sum / 4 - 3));
        }
}

bool VXFlameImage::execute(VXContext* context, double, const KsDictionary&) {
    if (field_.size() != size_t(image_.height + 3) * size_t(image_.width + 2)) return false;
    image_.updateTable(inputColorStart, inputColorMiddle, inputColorEnd);
    step();
    return image_.publish(context, field_.data(), image_.width + 2, 1, outputImage);
}
