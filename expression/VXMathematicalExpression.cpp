/*
 * Wraps a FunctionInterpreter in a runtime object. A formula is parsed and evaluated once before
 * the object is made; after that, variables are written straight into the interpreter's table and
 * evaluation runs the compiled form when there is one. Parse and evaluation errors travel as
 * thrown ParseErrorMsg records and are turned here into a null object with a text, a NaN or a 0.
 */
#include "expression/VXMathematicalExpression.h"

#include <cmath>
#include <limits>
#include <memory>

#include "expression/FunctionInterpreter.h"

KS_DEFINE_CLASS(VXMathematicalExpression, KsObject, nullptr)

namespace {

// Sets every variable to 0 and evaluates once.
double TrialEvaluation(FunctionInterpreter& interpreter) {
    for (int i = 0; i < interpreter.GetNumberOfVariables(); ++i) interpreter.SetVariableValue(i, 0.0);
    return interpreter.Evaluate();
}

}  // namespace

Ref<VXMathematicalExpression> VXMathematicalExpression::initWithString(const std::string* string,
                                                                       std::optional<std::string>* error,
                                                                       std::optional<std::string>* detail) {
    // `detail` is cleared on every path, while `error` is written only on failure and keeps its
    // old content on success.
    if (detail) detail->reset();
    if (!string) {
        if (error) error->reset();
        return nullptr;
    }
    auto report = [&](const ParseErrorMsg& failure) {
        if (error) *error = ParseErrorText(failure.errorType);
        if (detail && failure.detail) *detail = failure.detail;
    };
    std::unique_ptr<FunctionInterpreter> interpreter;
    try {
        interpreter = std::make_unique<FunctionInterpreter>(string->c_str());
    } catch (const ParseErrorMsg& failure) {
        report(failure);
        return nullptr;
    }
    try {
        TrialEvaluation(*interpreter);
    } catch (const ParseErrorMsg& failure) {
        // Numeric domain errors at 0 do not make the formula wrong; syntax and ?: misuse do.
        if (failure.errorType >= kParseErrorUnknownVariable) {
            report(failure);
            return nullptr;
        }
    }
    return Ref<VXMathematicalExpression>::adopt(new VXMathematicalExpression(std::move(interpreter)));
}

Ref<VXMathematicalExpression> VXMathematicalExpression::init() { return initWithString(nullptr, nullptr); }

// Members are initialized in the order of their declaration, so `_interpreter` must stay declared
// first: the others read from it after the parameter has been moved out.
VXMathematicalExpression::VXMathematicalExpression(std::unique_ptr<FunctionInterpreter> interpreter)
    : _interpreter(std::move(interpreter)),
      _table(_interpreter->variableTable.data()),
      _count(static_cast<unsigned>(_interpreter->variableTable.size())),
      _compiled(_interpreter->CompiledForm()) {}

VXMathematicalExpression::~VXMathematicalExpression() = default;

KsArray VXMathematicalExpression::variables() const {
    KsArray names;
    for (int i = 0; i < _interpreter->GetNumberOfVariables(); ++i) {
        const char* name = _interpreter->GetVariableName(i);
        // A variable without a name still adds an empty string, which keeps each position equal to
        // the index that setVariable takes.
        names.push_back(name ? KsValue(std::string(name)) : KsValue(std::string()));
    }
    return names;
}

void VXMathematicalExpression::setVariable(double value, unsigned index) {
    if (index < _count) _table[index].value = value;
}

double VXMathematicalExpression::variableAtIndex(unsigned index) const {
    // An index above the int range would turn negative in the cast below, 4294967295 becoming -1
    // for example, so it is answered before the call.
    if (index > static_cast<unsigned>(std::numeric_limits<int>::max())) return std::numeric_limits<double>::quiet_NaN();
    return _interpreter->GetVariableValue(static_cast<int>(index));
}

double VXMathematicalExpression::evaluate() const {
    try {
        if (_compiled) return _compiled->Run();
        // The interpreter is made here and is exactly a FunctionInterpreter: its calls need no dispatch.
        return _interpreter->FunctionInterpreter::Evaluate();
    } catch (const ParseErrorMsg&) {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

double VXMathematicalExpression::evaluateString(const std::string* string) {
    if (!string) return 0.0;
    try {
        FunctionInterpreter interpreter(string->c_str());
        double value = TrialEvaluation(interpreter);
        // Six decimals are kept: 0.12345678 becomes 123456.78, rounds to 123457 and returns
        // 0.123457. Unlike in initWithString, a numeric error at 0 counts as a failure here too.
        return std::round(value * 1000000.0) / 1000000.0;
    } catch (const ParseErrorMsg&) {
        return 0.0;
    }
}
