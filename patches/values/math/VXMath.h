#pragma once
// A chain of arithmetic steps over one number. Each step is a pair of input ports made at run
// time, "operation_N" (an index: add, subtract, multiply, divide, modulo, power, minimum,
// maximum) and "operand_N"; the steps apply in order to the running value, which starts as
// "inputValue" and ends on "outputValue". There are 1 to 64 steps: the state key
// "numberOfOperations".

#include <cstddef>
#include <vector>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXMath : public VXPatch {
    VX_PATCH_CLASS(VXMath, VXPatch)
public:
    static constexpr size_t kMaxOperations = 64;

    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXMathUI");
        c.safe();
        c.stateKeys({"numberOfOperations"});
        c.stateVersion(1);
        c.port("inputValue", &VXMath::inputValue);
        c.port("outputValue", &VXMath::outputValue);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;

    size_t numberOfOperations() const { return operationPorts_.size() / 2; }
    // Takes 0 as 1 and anything above 64 as 64. Growing appends pairs after the existing inputs;
    // shrinking deletes the last pairs, each operand port before its operation port.
    void setNumberOfOperations(size_t count);
    // The ports of step `step` (1-based), or null beyond the count.
    VXIndexPort* operationPort(size_t step) const;
    VXNumberPort* operandPort(size_t step) const;

    // The result of one step: `code` 0 to 7 as above; codes above 7 leave `value` unchanged.
    static double applyOperation(uint64_t code, double value, double operand);

    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXNumberPort* inputValue = nullptr;
    VXNumberPort* outputValue = nullptr;

private:
    static void defineProperties();
    // The first step's ports, kept in the patch beside the others a frame reads, and whether more
    // steps follow: most patches have one step, whose run then reads nothing outside the patch's
    // per-frame fields and its ports.
    VXIndexPort* firstOperation_ = nullptr;
    VXNumberPort* firstOperand_ = nullptr;
    bool moreOperations_ = false;
    // Operation port of step k+1 at 2k, its operand port at 2k+1 (as the saving of custom port
    // states takes them).
    std::vector<GFPort*> operationPorts_;
};
