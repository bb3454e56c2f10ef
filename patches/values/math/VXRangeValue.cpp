/*
 * Computes the clamped and the wrapped form of one number together, in a static function that
 * execute feeds from the ports.
 */
#include "patches/values/math/VXRangeValue.h"

#include <cmath>

VX_REGISTER_PATCH_CLASS(VXRangeValue)

bool VXRangeValue::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputMin->setDoubleValue(0);
    inputMax->setDoubleValue(1);
    return true;
}

VXRangeValue::Result VXRangeValue::range(double v, double m, double M) {
    const double span = M - m;
    // The minimum is tested first, so with m > M a value is compared against m before M.
    if (m > v) {
        // In 0 ... 10, −3 leaves r = 3 and rolls to 7, while −20 leaves 0 and stays at 0.
        const double r = std::fmod(m - v, span);
        return {m, r != 0 ? M - r : m};
    }
    if (v > M) {
        // In 0 ... 10, 23 rolls to 3 and 30 to 10.
        const double r = std::fmod(v - M, span);
        return {M, r != 0 ? m + r : M};
    }
    return {v, v};
}

bool VXRangeValue::execute(VXContext*, double, const KsDictionary&) {
    Result r = range(inputValue->doubleValue(), inputMin->doubleValue(), inputMax->doubleValue());
    outputClip->setDoubleValue(r.clip);
    outputRoll->setDoubleValue(r.roll);
    return true;
}
