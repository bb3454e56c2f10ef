#pragma once
// Compares two numbers within a tolerance: equal, not equal, greater than, lower than, greater
// than or equal, lower than or equal ("inputTest" 0 to 5; any other index gives false). The
// comparisons are ordered, so a NaN among the inputs makes every test false.

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXConditional : public VXPatch {
    VX_PATCH_CLASS(VXConditional, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputValue1", &VXConditional::inputValue1);
        c.port("inputTest", &VXConditional::inputTest);
        c.port("inputValue2", &VXConditional::inputValue2);
        c.port("inputTolerance", &VXConditional::inputTolerance);
        c.port("outputResult", &VXConditional::outputResult);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    static bool test(uint64_t test, double a, double b, double tolerance);
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXNumberPort* inputValue1 = nullptr;
    VXIndexPort* inputTest = nullptr;
    VXNumberPort* inputValue2 = nullptr;
    VXNumberPort* inputTolerance = nullptr;
    VXBooleanPort* outputResult = nullptr;
};
