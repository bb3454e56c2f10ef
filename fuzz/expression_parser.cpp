// Fuzz target for the expression parser: any text must parse or fail with an error record, and a
// parsed formula must survive evaluation in every form, copying, comparison and differentiation,
// and its compiled single evaluation, and the expression object's, must agree with the walk of its tree.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "expression/FunctionInterpreter.h"
#include "expression/VXMathematicalExpression.h"

namespace {

// The value of one single evaluation, or its error type, with the random sequence seeded alike.
struct Outcome {
    double value = 0;
    int error = 0;
};

template <class Evaluate>
Outcome Observe(Evaluate evaluate) {
    Outcome outcome;
    std::srand(99);
    try {
        outcome.value = evaluate();
    } catch (const ParseErrorMsg& error) {
        outcome.error = error.errorType;
    }
    return outcome;
}

void ExpectTheFormsAgree(const FunctionInterpreter& interpreter) {
    if (!interpreter.tree) return;
    Outcome compiled = Observe([&] { return interpreter.Evaluate(); });
    Outcome walked = Observe([&] { return interpreter.tree->Evaluate(); });
    bool same = compiled.error == walked.error;
    if (same && compiled.error == 0)
        same = std::memcmp(&compiled.value, &walked.value, sizeof(double)) == 0 ||
               (std::isnan(compiled.value) && std::isnan(walked.value));
    if (!same) std::abort();
}

// The expression object's evaluation against the walk of the same formula's tree, a failure being NaN.
void ExpectTheObjectAgrees(const std::string& text) {
    Ref<VXMathematicalExpression> object = VXMathematicalExpression::initWithString(&text);
    if (!object) return;
    FunctionInterpreter interpreter(text.c_str());
    if (!interpreter.tree) return;
    const double samples[] = {0.0, 1.5, -2.0, 90.0, -0.0, 1e300, 5e-324, INFINITY, NAN};
    const int count = interpreter.GetNumberOfVariables();
    for (int run = 0; run < 4; ++run) {
        for (int i = 0; i < count; ++i) {
            const double value = samples[(i * 5 + run * 3) % 9];
            object->setVariable(value, static_cast<unsigned>(i));
            interpreter.SetVariableValue(i, value);
        }
        std::srand(99);
        const double got = object->evaluate();
        Outcome walked = Observe([&] { return interpreter.tree->Evaluate(); });
        const double expected = walked.error ? NAN : walked.value;
        if (std::memcmp(&got, &expected, sizeof(double)) != 0 && !(std::isnan(got) && std::isnan(expected)))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the formula ends at the first NUL, as a C string does
    try {
        FunctionInterpreter interpreter(text.c_str());
        const int count = interpreter.GetNumberOfVariables();
        const double samples[] = {0.0, 1.5, -2.0, 90.0};
        for (int i = 0; i < count; ++i) {
            interpreter.SetVariableValue(i, samples[i % 4]);
            interpreter.SetVariableValueMultiple(i, samples, 4);
        }
        ExpectTheFormsAgree(interpreter);
        (void)interpreter.EvaluateMultiple(4);
        unsigned char flags[4] = {};
        (void)interpreter.EvaluateMultipleSafely(flags, 4);
        FunctionInterpreter copy(interpreter);
        (void)(copy == interpreter);
        if (count > 0) {
            try {
                FunctionInterpreter derivative(interpreter.PartialDerivative(0));
                derivative.Evaluate();
            } catch (const ParseErrorMsg&) {
            }
            try {
                FunctionInterpreter replacement("x+1");
                interpreter.ReplaceVariableWithExpression(0, replacement);
                ExpectTheFormsAgree(interpreter);
            } catch (const ParseErrorMsg&) {
            }
        }
    } catch (const ParseErrorMsg&) {
    }
    try {
        ExpectTheObjectAgrees(text);
    } catch (const ParseErrorMsg&) {
    }
    VXMathematicalExpression::evaluateString(&text);
    return 0;
}
