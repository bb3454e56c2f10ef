/*
 * Computes RAND by scaling std::rand() with an argument that is either a child tree or, once known
 * to be fixed, the number in `range`. Both constructors hand an argument that is present to Adopt,
 * which makes that choice, and the evaluation methods and MakeCopy then branch on whether
 * `argument` is null. Walks over the tree are left to the shared child helpers of Parser.
 */
#include "expression/RandomFunction.h"

#include <cstdlib>
#include <memory>

#include "expression/Constant.h"

namespace {
constexpr double kRandomScale = 1.0 / 2147483647.0;
}

RandomFunction::RandomFunction(ParseInfo* info) : range(1.0) {
    TrimString(info);
    // The segment end is inclusive, so a start past the end means empty text; `range` then stays
    // 1.0.
    if (info->segmentStart > info->segmentEnd) return;
    Adopt(Parse(info));
}

RandomFunction::RandomFunction(std::unique_ptr<Parser> node) : range(1.0) {
    if (node) Adopt(std::move(node));
}

void RandomFunction::Adopt(std::unique_ptr<Parser> node) {
    argument = std::move(node);
    argument->parent = this;
    // A constant argument whose evaluation throws makes the constructor fail, so the error
    // surfaces when the node is made.
    try {
        if (!argument->IsConstant()) return;
        range = argument->Evaluate();
    } catch (...) {
        argument.reset();
        throw;
    }
    // A constant argument is kept as its value.
    argument.reset();
}

RandomFunction::~RandomFunction() = default;

double RandomFunction::Evaluate() const {
    double r = argument ? argument->Evaluate() : range;
    // With an argument of 10, a rand() of 1073741823 gives just under 5. A negative argument gives
    // results between it and 0.
    return static_cast<double>(std::rand()) * r * kRandomScale;
}

std::unique_ptr<double[]> RandomFunction::EvaluateMultiple(int count) const {
    if (argument) {
        std::unique_ptr<double[]> values = argument->EvaluateMultiple(count);
        if (!values) return nullptr;
        // The child's buffer is scaled in place and passed on, with a fresh draw for each set.
        for (int i = 0; i < count; ++i) values[i] *= static_cast<double>(std::rand()) * kRandomScale;
        return values;
    }
    if (count <= 0) return nullptr;
    std::unique_ptr<double[]> values(new (std::nothrow) double[count]);
    if (!values) return nullptr;
    for (int i = 0; i < count; ++i) values[i] = static_cast<double>(std::rand()) * (range / 2147483647.0);
    return values;
}

std::unique_ptr<double[]> RandomFunction::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    // A folded argument has no evaluation that could fail, so `flags` stays as the caller passed
    // it.
    if (!argument) return EvaluateMultiple(count);
    std::unique_ptr<double[]> values = argument->EvaluateMultipleSafely(flags, count);
    if (!values) return nullptr;
    // A set already flagged by the argument keeps its value and uses up no draw.
    for (int i = 0; i < count; ++i)
        if (flags[i] == 0) values[i] *= static_cast<double>(std::rand()) * kRandomScale;
    return values;
}

bool RandomFunction::HasVariable(const char* name) const { return ChildrenHaveVariable(name); }

bool RandomFunction::ReplaceArgument(Parser* old, std::unique_ptr<Parser>&& replacement) {
    // A constant installed here stays a child; only Adopt folds into `range`.
    return ReplaceChild(old, std::move(replacement));
}

void RandomFunction::ReplaceVariableWithExpression(const char* name, const Parser& expression) {
    ReplaceVariableInChildren(name, expression);
}

void RandomFunction::ReplaceVariableWithExpression(int index, const Parser& expression) {
    ReplaceVariableInChildren(index, expression);
}

void RandomFunction::SetRoot(const FunctionInterpreter* root) { SetRootOfChildren(root); }

std::unique_ptr<Parser> RandomFunction::MakeCopy() const {
    // A folded range travels as a Constant, which Adopt in the new node reads back into `range`.
    std::unique_ptr<Parser> copy = argument ? argument->MakeCopy() : std::make_unique<Constant>(range);
    return AdoptNew<RandomFunction>(std::move(copy));
}
