#pragma once
// Operator nodes: a left and a right operand.

#include "expression/Parser.h"

class OperationParser : public Parser {
public:
    // Parses the left segment, then the right one.
    OperationParser(ParseInfo* left, ParseInfo* right);
    // Adopts both operands; a null one throws the empty-expression error.
    OperationParser(std::unique_ptr<Parser> left, std::unique_ptr<Parser> right);
    OperationParser(const OperationParser&) = delete;

    double Evaluate() const override { return 0.0; }
    std::unique_ptr<double[]> EvaluateMultiple(int) const override { return nullptr; }
    std::unique_ptr<double[]> EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    bool IsConstant() const override;
    int GetPriority() const override { return kPriorityArray[GetOperatorType()]; }
    bool HasVariable(const char* name) const override;
    bool ReplaceArgument(Parser* old, std::unique_ptr<Parser>&& replacement) override;
    void ReplaceVariableWithExpression(const char* name, const Parser& expression) override;
    void ReplaceVariableWithExpression(int index, const Parser& expression) override;
    void SetRoot(const FunctionInterpreter* root) override;
    void Simplify() override;
    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator!=(const Parser& other) const override { return !(*this == other); }
    bool operator==(const Parser& other) const override;
    ~OperationParser() override;
    int GetChildCount() const override { return 2; }
    Parser* GetChild(int i) const override { return i == 0 ? left.get() : right.get(); }

    virtual OperatorType GetOperatorType() const { return kOperatorNone; }
    // The parent releases this node and installs `replacement` in its place (which may be one of
    // this node's operands). When it answers true this node no longer exists; on false the caller
    // keeps the replacement.
    virtual bool ReplaceSelfWith(std::unique_ptr<Parser>&& replacement);

    // The operands, owned by this node.
    std::unique_ptr<Parser> left;
    std::unique_ptr<Parser> right;

protected:
    // Replaces this node by a new Constant (only when it has a parent).
    bool ReplaceSelfWithConstant(double value);
    std::unique_ptr<Parser>* GetChildSlot(int i) override { return i == 0 ? &left : &right; }
};
