/*
 * Declares a node with at most one child whose value is drawn anew at each evaluation, which is
 * why it reports itself as neither constant nor equal to anything.
 */
#pragma once
// RAND: a pseudo-random number between 0 and its argument (1 without one). A constant argument is
// folded into `range` when the node is made.

#include "expression/Parser.h"

class RandomFunction : public Parser {
public:
    explicit RandomFunction(ParseInfo* info);
    explicit RandomFunction(std::unique_ptr<Parser> argument);
    RandomFunction(const RandomFunction&) = delete;

    double Evaluate() const override;
    std::unique_ptr<double[]> EvaluateMultiple(int count) const override;
    std::unique_ptr<double[]> EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    // False even when the argument is folded: a fixed range does not fix the result.
    bool IsConstant() const override { return false; }
    int GetPriority() const override { return 13; }
    bool HasVariable(const char* name) const override;
    bool ReplaceArgument(Parser* old, std::unique_ptr<Parser>&& replacement) override;
    void ReplaceVariableWithExpression(const char* name, const Parser& expression) override;
    void ReplaceVariableWithExpression(int index, const Parser& expression) override;
    void SetRoot(const FunctionInterpreter* root) override;
    // A constant argument was folded at construction; a remaining child is not simplified from
    // here.
    void Simplify() override {}
    std::unique_ptr<Parser> MakeCopy() const override;
    // Unequal even to itself, since two evaluations of one node can differ.
    bool operator!=(const Parser&) const override { return true; }
    bool operator==(const Parser&) const override { return false; }
    ~RandomFunction() override;
    int GetChildCount() const override { return argument ? 1 : 0; }
    Parser* GetChild(int) const override { return argument.get(); }

    // Null when there was no argument or it was folded; `range` is the factor then.
    std::unique_ptr<Parser> argument;
    double range;

protected:
    // The slot exists even while it holds null, which the shared walks accept.
    std::unique_ptr<Parser>* GetChildSlot(int) override { return &argument; }

private:
    void Adopt(std::unique_ptr<Parser> node);
};
