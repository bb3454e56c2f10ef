#pragma once
// A number rounded three ways: to the nearest integer with halves away from zero, down and up.

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXRoundValue : public VXPatch {
    VX_PATCH_CLASS(VXRoundValue, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputValue", &VXRoundValue::inputValue);
        c.port("outputRound", &VXRoundValue::outputRound);
        c.port("outputFloor", &VXRoundValue::outputFloor);
        c.port("outputCeil", &VXRoundValue::outputCeil);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXNumberPort* inputValue = nullptr;
    VXNumberPort* outputRound = nullptr;
    VXNumberPort* outputFloor = nullptr;
    VXNumberPort* outputCeil = nullptr;
};
