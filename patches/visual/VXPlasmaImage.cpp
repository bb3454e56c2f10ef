/*
 * Fills a byte field with a plasma pattern and publishes it through a colour table. The field has
 * one byte per cell, addressed row by row. Each cell sums a sine of its column, a cosine of its
 * row and a cosine of the time, so compute() needs the time alone and keeps nothing from the last
 * frame. The angles pass through wrap() first, because the polynomials fit only one turn around
 * zero.
 */
#include "patches/visual/VXPlasmaImage.h"

#include <cmath>

VX_REGISTER_PATCH_CLASS(VXPlasmaImage)

namespace {

// Values outside -pi ... pi are brought back into it.
float wrap(float w) {
    // 4 becomes about -2.283, which is 4 - 2 pi. NaN fails this test and infinity turns into NaN
    // below, so neither stops the computation; lowByte() later makes them 0.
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
    if (!VXGeneratorImage::initWithIdentifier(identifier)) return false;
    inputScale->setMinDoubleValue(0);
    inputScale->setDoubleValue(0.5);
    inputAmplitude->setMinDoubleValue(0);
    inputAmplitude->setDoubleValue(0.5);
    inputColorStart->setRGBA(0, 0, 0, 1);
    inputColorMiddle->setRGBA(0.5, 0.5, 0.5, 1);
    inputColorEnd->setRGBA(1, 1, 1, 1);
    setInitialSize(256, 256);
    return true;
}

void VXPlasmaImage::compute(double time) {
    const bool saturate = inputSaturate->booleanValue();
    const float k = float(inputScale->doubleValue()), X = float(inputX->doubleValue()),
                Y = float(inputY->doubleValue());
    const float amplitude = float(inputAmplitude->doubleValue() * 255);
    const float t = cosine(wrap(float(time)));
    const float fw = float(width()), fh = float(height());
    // The sine depends on x alone, so one row of values serves the whole field.
    std::vector<float> columns(width());
    for (uint64_t x = 0; x < width(); ++x) {
        const float fx = float(x) / (fw * k) + X;
        columns[x] = sine(wrap(fx * fx));
    }
    for (uint64_t y = 0; y < height(); ++y) {
        const float fy = float(y) / (fh * k) + Y;
        const float cy = cosine(wrap(fy * fy));
        uint8_t* row = field_.data() + y * width();
        for (uint64_t x = 0; x < width(); ++x) {
            // The sum runs from about -2 to 6. At cell 0, 0 with zero offsets, time 0 and
            // amplitude 0.5 it is about 4.996, times 127.5 gives 636: shown as 255 when
            // saturating, else as 636 & 0xFF = 124.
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
    if (!hasField()) return false;
    updateTable(inputColorStart, inputColorMiddle, inputColorEnd);
    compute(time);
    return publish(context, width(), 0, outputImage);
}
