#pragma once
// Two booleans combined by the operation "inputOperation" picks: AND, OR, XOR, NOT (of the first
// input only), NAND, NOR, NXOR; any other index gives false.

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXLogic : public VXPatch {
    VX_PATCH_CLASS(VXLogic, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputValue1", &VXLogic::inputValue1);
        c.port("inputOperation", &VXLogic::inputOperation);
        c.port("inputValue2", &VXLogic::inputValue2);
        c.port("outputResult", &VXLogic::outputResult);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    static bool combine(uint64_t operation, bool a, bool b);
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXBooleanPort* inputValue1 = nullptr;
    VXIndexPort* inputOperation = nullptr;
    VXBooleanPort* inputValue2 = nullptr;
    VXBooleanPort* outputResult = nullptr;
};
