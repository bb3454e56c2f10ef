#include "patches/visual/VXPlasmaImage.h"

#include <cmath>
#include <new>

#include "render/VXGraphicsContext.h"

VX_REGISTER_PATCH_CLASS(VXPlasmaImage)

namespace {

constexpr const char* kColorCorrectionKey = "colorCorrection";

// Values outside -pi ... pi are brought back into it.
float wrap(float w) {
    if (w >= -M_PI && w <= M_PI) return w;
    const float f = float((double(w) + M_PI) / (2 * M_PI));
    return float((double(f) - std::floor(double(f))) * (2 * M_PI) - M_PI);
}

float sine(float w) {
    const double v = w, v2 = v * v;
    return float(((0.0054653969 * v2 - 0.1534627) * v2 + 0.98441677) * v);
}

float cosine(float w) {
    const double v2 = double(w) * double(w);
    return float(((-0.00096966799 * v2 + 0.039227691) * v2 - 0.4953497) * v2 + 0.99860676);
}

// The low eight bits of the value truncated towards zero; a value that is not finite gives 0.
uint8_t lowByte(float value) {
    if (!std::isfinite(value)) return 0;
    // Beyond 2^63 a float is a multiple of 256.
    if (std::fabs(value) >= 9.2e18f) return 0;
    return uint8_t(int64_t(value) & 0xFF);
}

}  // namespace

bool VXPlasmaImage::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputScale->setMinDoubleValue(0);
    inputScale->setDoubleValue(0.5);
    inputAmplitude->setMinDoubleValue(0);
    inputAmplitude->setDoubleValue(0.5);
    inputColorStart->setRGBA(0, 0, 0, 1);
    inputColorMiddle->setRGBA(0.5, 0.5, 0.5, 1);
    inputColorEnd->setRGBA(1, 1, 1, 1);
    image_.resize(nullptr, 256, 256);
    return true;
}

bool VXPlasmaImage::setup(VXContext* context) {
    if (!ksCast<VXGraphicsContext>(context)) return false;
    try {
        field_.resize(size_t(image_.width) * size_t(image_.height));
    } catch (const std::bad_alloc&) {
        field_.clear();
        return false;
    }
    return true;
}

void VXPlasmaImage::cleanup(VXContext*) { std::vector<uint8_t>().swap(field_); }

void VXPlasmaImage::setWidthHeight(int64_t width, int64_t height) {
    if (!image_.resize(this, width, height)) return;
    stateUpdated();
    _resetExecution();
}

void VXPlasmaImage::setColorCorrection(bool on) {
    if (on == image_.colorCorrection) return;
    image_.colorCorrection = on;
    stateUpdated();
}

std::optional<KsValue> VXPlasmaImage::serializedValueForStateKey(const std::string& key) const {
    if (key == kColorCorrectionKey) return KsValue(image_.colorCorrection);
    return VXPatch::serializedValueForStateKey(key);
}

void VXPlasmaImage::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kColorCorrectionKey) {
        if (value && value->isNumeric()) setColorCorrection(value->doubleValue() != 0);
        return;
    }
    VXPatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXPlasmaImage::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    state->set("width", KsValue(int64_t(image_.width)));
    state->set("height", KsValue(int64_t(image_.height)));
    return state;
}

bool VXPlasmaImage::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    std::optional<int64_t> w = state.findInt("width"), h = state.findInt("height");
    if (w && h) setWidthHeight(*w, *h);
    image_.readTextureSettings(state);
    return ok;
}

void VXPlasmaImage::compute(double time) {
    const bool saturate = inputSaturate->booleanValue();
    const float k = float(inputScale->doubleValue()), X = float(inputX->doubleValue()),
                Y = float(inputY->doubleValue());
    const float amplitude = float(inputAmplitude->doubleValue() * 255);
    const float t = cosine(wrap(float(time)));
    const float fw = float(image_.width), fh = float(image_.height);
    std::vector<float> columns(image_.width);
    for (uint64_t x = 0; x < image_.width; ++x) {
        const float fx = float(x) / (fw * k) + X;
        columns[x] = sine(wrap(fx * fx));
    }
    for (uint64_t y = 0; y < image_.height; ++y) {
        const float fy = float(y) / (fh * k) + Y;
        const float cy = cosine(wrap(fy * fy));
        uint8_t* row = field_.data() + y * image_.width;
        for (uint64_t x = 0; x < image_.width; ++x) {
            const float value = float((double(columns[x]) + 2 + double(cy) + 2 * double(t)) * double(amplitude));
            if (saturate && value > 255)
                row[x] = 255;
            else if (saturate && value < 0)
                row[x] = 0;
            else
                row[x] = lowByte(value);
        }
    }
}

bool VXPlasmaImage::execute(VXContext* context, double time, const KsDictionary&) {
    if (field_.size() != size_t(image_.width) * size_t(image_.height)) return false;
    image_.updateTable(inputColorStart, inputColorMiddle, inputColorEnd);
    compute(time);
    return image_.publish(context, field_.data(), image_.width, 0, outputImage);
}
