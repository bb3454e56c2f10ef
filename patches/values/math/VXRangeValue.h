#pragma once
// A number clamped into [inputMin, inputMax] ("outputClip") and wrapped into it ("outputRoll"):
// a value below the range wraps down from the maximum, one above it up from the minimum, and a
// distance that is a whole number of spans lands on the nearer bound.

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXRangeValue : public VXPatch {
    VX_PATCH_CLASS(VXRangeValue, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputValue", &VXRangeValue::inputValue);
        c.port("inputMin", &VXRangeValue::inputMin);
        c.port("inputMax", &VXRangeValue::inputMax);
        c.port("outputClip", &VXRangeValue::outputClip);
        c.port("outputRoll", &VXRangeValue::outputRoll);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    struct Result {
        double clip;
        double roll;
    };
    static Result range(double value, double min, double max);
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXNumberPort* inputValue = nullptr;
    VXNumberPort* inputMin = nullptr;
    VXNumberPort* inputMax = nullptr;
    VXNumberPort* outputClip = nullptr;
    VXNumberPort* outputRoll = nullptr;
};
