/*
 * Keeps the previous time and one running number between runs, and turns the input into its rate
 * of change or its accumulated sum. Setup and a rising reset signal both go through reset, after
 * which the next run has no earlier time and uses a step of zero.
 */
#include "patches/values/math/VXDifferentialValue.h"

#include <cmath>

VX_REGISTER_PATCH_CLASS(VXDifferentialValue)

bool VXDifferentialValue::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    integrate_ = identifier && *identifier == "integrator";
    reset();
    return true;
}

void VXDifferentialValue::reset() {
    lastTime_ = -1;
    lastValue_ = integrate_ ? 0 : std::nan("");
}

bool VXDifferentialValue::setup(VXContext* context) {
    reset();
    return VXPatch::setup(context);
}

bool VXDifferentialValue::execute(VXContext*, double t, const KsDictionary&) {
    const bool resetSignal = inputResetSignal->booleanValue();
    // Acts on the edge only, so a signal held true does not clear the state on each run.
    if (resetSignal && !lastReset_) reset();
    lastReset_ = resetSignal;
    const double dt = lastTime_ >= 0 ? t - lastTime_ : 0;
    lastTime_ = t;
    const double v = inputValue->doubleValue();
    if (integrate_) {
        lastValue_ += v * dt;
        outputValue->setDoubleValue(lastValue_);
    } else {
        // A zero step would divide by zero, so it gives 0. Input 2 at time 1, then 5 at time 2.5,
        // gives 3 / 1.5 = 2.
        outputValue->setDoubleValue(dt == 0 || std::isnan(lastValue_) ? 0 : (v - lastValue_) / dt);
        lastValue_ = v;
    }
    return true;
}
