/*
 * Holds one number that evaluates to itself and depends on nothing else in the tree. Root changes,
 * simplification and argument replacement therefore have nothing to do here, and the leaf can be
 * shared out only by copying.
 */
#pragma once
// A leaf holding a number.

#include "expression/Parser.h"

class Constant : public Parser {
public:
    // The tag lets EvaluateLeaf read the value directly, without a virtual call.
    explicit Constant(double value) noexcept : value(value) { nodeKind = kConstantNode; }

    double Evaluate() const override { return value; }
    std::unique_ptr<double[]> EvaluateMultiple(int count) const override;
    std::unique_ptr<double[]> EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    bool IsAConstant() const override { return true; }
    bool IsConstant() const override { return true; }
    int GetPriority() const override { return 15; }
    bool ReplaceArgument(Parser*, std::unique_ptr<Parser>&&) override { return false; }
    void SetRoot(const FunctionInterpreter*) override {}
    void Simplify() override {}
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator!=(const Parser& other) const override;
    bool operator==(const Parser& other) const override;
    ~Constant() override = default;

    double value;
};
