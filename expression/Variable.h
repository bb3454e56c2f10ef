#pragma once
// A leaf naming a variable of the interpreter that owns the tree; it reads its value from the
// interpreter's table at evaluation time.

#include "expression/Parser.h"

class Variable : public Parser {
public:
    // The segment's text is the name; it registers in the segment's interpreter when there is one.
    explicit Variable(ParseInfo* info);
    // A copy of `name`, bound to no interpreter.
    explicit Variable(const char* name);
    Variable(const Variable&) = delete;

    double Evaluate() const override;
    std::unique_ptr<double[]> EvaluateMultiple(int count) const override;
    std::unique_ptr<double[]> EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    bool IsAVariable() const override { return true; }
    bool IsConstant() const override { return false; }
    int GetPriority() const override { return 15; }
    bool HasVariable(const char* name) const override;
    bool ReplaceArgument(Parser*, std::unique_ptr<Parser>&&) override { return false; }
    void ReplaceVariableWithExpression(const char* name, const Parser& expression) override;
    void ReplaceVariableWithExpression(int index, const Parser& expression) override;
    void SetRoot(const FunctionInterpreter* root) override;
    void Simplify() override {}
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator!=(const Parser& other) const override;
    bool operator==(const Parser& other) const override;
    ~Variable() override;

    virtual const char* GetName() const { return name.get(); }
    virtual int GetIndex() const { return index; }

    const FunctionInterpreter* root;  // borrowed: the interpreter whose table holds the value, or null
    int32_t index;
    std::unique_ptr<char[]> name;  // null for a variable without a name
};

// A NUL-terminated copy of `length` bytes; throws the out-of-memory error on failure.
std::unique_ptr<char[]> CopyName(const char* text, size_t length);
// Null for null.
std::unique_ptr<char[]> CopyName(const char* text);
