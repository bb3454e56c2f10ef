#pragma once
// The patch that evaluates a formula typed by the composition's author: its one source is the
// formula ("expression"), every variable of the formula becomes a number input keyed by the
// variable's name (in the order the formula names them), and the output is the formula's value.
// Setting the formula also names the patch after its first line, unless the user named it.

#include "expression/VXMathematicalExpression.h"
#include "patches/programmable/VXProgrammablePatch.h"
#include "runtime/VXScalarPorts.h"

class VXExpression : public VXProgrammablePatch {
    VX_PATCH_CLASS(VXExpression, VXProgrammablePatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXExpressionUI");
        c.safe();
        c.stateKeys({"expression"});
        c.port("outputResult", &VXExpression::outputResult);
    }

    std::vector<std::string> sourceTypes() const override { return {"expression"}; }
    void setSource(const std::optional<std::string>& source, const std::string& type) override;
    // Parses the formula and makes one number input per variable; a formula that does not parse,
    // or that names a variable no port can be keyed by (or whose key another port holds), fails
    // and leaves the ports as they were.
    std::optional<KsDictionary> compileSourceOfType(const std::string& type) override;
    // The formula's value for the inputs (NaN when evaluating fails; 0 without a formula).
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // The compiled formula, or null after a failed compile.
    VXMathematicalExpression* evaluator() const { return evaluator_.get(); }

    VXNumberPort* outputResult = nullptr;

protected:
    ~VXExpression() override;

private:
    Ref<VXMathematicalExpression> evaluator_;
};
