#pragma once
// Takes the value of any type at its input while sampling is on and holds it otherwise; a rising
// edge of the reset signal empties the output and the held value. Each iteration of an enclosing
// iterator holds its own value, and a growing iteration count keeps the values already held.

#include <vector>

#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXSampleHold : public VXPatch {
    VX_PATCH_CLASS(VXSampleHold, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.port("inputSampleValue", &VXSampleHold::inputSampleValue);
        c.port("inputSampling", &VXSampleHold::inputSampling);
        c.port("inputResetSignal", &VXSampleHold::inputResetSignal);
        c.port("outputValue", &VXSampleHold::outputValue);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;

    VXVirtualPort* inputSampleValue = nullptr;
    VXBooleanPort* inputSampling = nullptr;
    VXBooleanPort* inputResetSignal = nullptr;
    VXVirtualPort* outputValue = nullptr;

private:
    std::vector<bool> lastResetSignal_;
    std::vector<KsValue> value_;  // the held value of each iteration; null: nothing
};
