#pragma once
// Function nodes: one argument (FunctionParser), two (TwoArgumentFunctionParser) or a list of one
// or more (MultiArgumentFunctionParser).

#include "expression/Parser.h"

class FunctionParser : public Parser {
public:
    FunctionParser() noexcept = default;
    // Parses the call's parenthesised argument segment.
    explicit FunctionParser(ParseInfo* info);
    // Adopts the argument; null throws the empty-expression error.
    explicit FunctionParser(std::unique_ptr<Parser> argument);
    FunctionParser(const FunctionParser&) = delete;

    double Evaluate() const override;
    std::unique_ptr<double[]> EvaluateMultiple(int count) const override;
    std::unique_ptr<double[]> EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    bool IsConstant() const override;
    int GetPriority() const override { return 13; }
    bool HasVariable(const char* name) const override;
    bool ReplaceArgument(Parser* old, std::unique_ptr<Parser>&& replacement) override;
    void ReplaceVariableWithExpression(const char* name, const Parser& expression) override;
    void ReplaceVariableWithExpression(int index, const Parser& expression) override;
    void SetRoot(const FunctionInterpreter* root) override;
    void Simplify() override;
    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator!=(const Parser& other) const override { return !(*this == other); }
    bool operator==(const Parser& other) const override;
    ~FunctionParser() override;
    int GetChildCount() const override { return 1; }
    Parser* GetChild(int) const override { return argument.get(); }

    virtual FunctionType GetFunctionType() const { return kFunctionNone; }

    std::unique_ptr<Parser> argument;  // owned, like every link below
    // The concrete function's value without domain test, and its domain test (an error type or 0).
    double (*applyFunction)(double) = nullptr;
    int (*checkFunction)(double) = nullptr;

protected:
    // The child walks of this class serve the two- and many-argument forms through these slots.
    std::unique_ptr<Parser>* GetChildSlot(int) override { return &argument; }
};

class TwoArgumentFunctionParser : public FunctionParser {
public:
    explicit TwoArgumentFunctionParser(ParseInfo* info);
    TwoArgumentFunctionParser(std::unique_ptr<Parser> first, std::unique_ptr<Parser> second);

    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator!=(const Parser& other) const override { return !(*this == other); }
    bool operator==(const Parser& other) const override;
    ~TwoArgumentFunctionParser() override;
    int GetChildCount() const override { return 2; }
    Parser* GetChild(int i) const override { return i == 0 ? argument.get() : argument2.get(); }

    std::unique_ptr<Parser> argument2;

protected:
    std::unique_ptr<Parser>* GetChildSlot(int i) override { return i == 0 ? &argument : &argument2; }
};

class MultiArgumentFunctionParser : public FunctionParser {
public:
    explicit MultiArgumentFunctionParser(ParseInfo* info);
    // Adopts the non-null entries of `nodes`.
    explicit MultiArgumentFunctionParser(std::vector<std::unique_ptr<Parser>> nodes);

    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator!=(const Parser& other) const override { return !(*this == other); }
    bool operator==(const Parser& other) const override;
    ~MultiArgumentFunctionParser() override;
    int GetChildCount() const override { return arguments ? argumentCount : 0; }
    Parser* GetChild(int i) const override { return arguments[i].get(); }

    int32_t argumentCount;
    std::unique_ptr<std::unique_ptr<Parser>[]> arguments;  // `argumentCount` owned links

protected:
    std::unique_ptr<Parser>* GetChildSlot(int i) override { return &arguments[i]; }
};
