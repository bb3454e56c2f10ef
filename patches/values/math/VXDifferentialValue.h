#pragma once
// The derivative (identifier "derivator") or the integral (identifier "integrator") of a number
// over the patch time; a rising edge of the reset signal starts afresh.

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXDifferentialValue : public VXPatch {
    VX_PATCH_CLASS(VXDifferentialValue, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.port("inputValue", &VXDifferentialValue::inputValue);
        c.port("inputResetSignal", &VXDifferentialValue::inputResetSignal);
        c.port("outputValue", &VXDifferentialValue::outputValue);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    bool integrates() const { return integrate_; }

    VXNumberPort* inputValue = nullptr;
    VXBooleanPort* inputResetSignal = nullptr;
    VXNumberPort* outputValue = nullptr;

private:
    void reset();
    bool lastReset_ = false;
    bool integrate_ = false;
    double lastTime_ = -1;
    double lastValue_ = 0;  // the previous input, or the running integral
};
