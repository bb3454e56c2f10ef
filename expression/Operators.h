/*
 * Declares the tree nodes for the binary and conditional operators, most of them generated by
 * macros that differ only in which virtual methods they override. Each node can be made from two
 * text segments while a formula is parsed, or from two finished subtrees when a tree is rebuilt. A
 * conditional takes two nested nodes: the outer one holds the condition, the inner one the pair of
 * branches, and the inner one needs the condition passed in to pick a branch.
 */
#pragma once
// The concrete operator nodes.

#include "expression/OperationParser.h"

// Leaves the access level at public, so the overrides written after it in a class body are public
// too. The evaluation methods and Simplify are only declared here, so every class that uses the
// macro needs its own definitions of them.
#define VX_EXPRESSION_OPERATOR_BODY(Name, Type)                                                       \
public:                                                                                               \
    Name(ParseInfo* left, ParseInfo* right) : OperationParser(left, right) {}                         \
    Name(std::unique_ptr<Parser> left, std::unique_ptr<Parser> right)                                 \
        : OperationParser(std::move(left), std::move(right)) {}                                       \
    double Evaluate() const override;                                                                 \
    std::unique_ptr<double[]> EvaluateMultiple(int count) const override;                             \
    std::unique_ptr<double[]> EvaluateMultipleSafely(unsigned char* flags, int count) const override; \
    void Simplify() override;                                                                         \
    OperatorType GetOperatorType() const override { return Type; }                                    \
    ~Name() override = default;

// For operators that take both PartialDerivative and IsConstant from their base classes.
#define VX_EXPRESSION_OPERATOR(Name, Type)      \
    class Name : public OperationParser {       \
        VX_EXPRESSION_OPERATOR_BODY(Name, Type) \
    };

#define VX_EXPRESSION_DERIVABLE_OPERATOR(Name, Type)                                \
    class Name : public OperationParser {                                           \
        VX_EXPRESSION_OPERATOR_BODY(Name, Type)                                     \
        std::unique_ptr<Parser> PartialDerivative(const char* name) const override; \
    };

// For operators that answer IsConstant themselves. That answer decides whether
// Parser::SimplifyChild folds the node into a single Constant, so a wrong true would freeze a
// value that still varies.
#define VX_EXPRESSION_ABSORBING_OPERATOR(Name, Type) \
    class Name : public OperationParser {            \
        VX_EXPRESSION_OPERATOR_BODY(Name, Type)      \
        bool IsConstant() const override;            \
    };

VX_EXPRESSION_DERIVABLE_OPERATOR(PlusOperator, kOperatorPlus)
VX_EXPRESSION_DERIVABLE_OPERATOR(MinusOperator, kOperatorMinus)
VX_EXPRESSION_OPERATOR(ModulusOperator, kOperatorModulus)
VX_EXPRESSION_OPERATOR(IsLessThanOperator, kOperatorLess)
VX_EXPRESSION_OPERATOR(IsGreaterThanOperator, kOperatorGreater)
VX_EXPRESSION_OPERATOR(IsEqualToOperator, kOperatorEqual)
VX_EXPRESSION_OPERATOR(IsNotEqualToOperator, kOperatorNotEqual)
VX_EXPRESSION_OPERATOR(IsLessThanOrEqualToOperator, kOperatorLessOrEqual)
VX_EXPRESSION_OPERATOR(IsGreaterThanOrEqualToOperator, kOperatorGreaterOrEqual)
VX_EXPRESSION_ABSORBING_OPERATOR(AndOperator, kOperatorAnd)
VX_EXPRESSION_ABSORBING_OPERATOR(OrOperator, kOperatorOr)
VX_EXPRESSION_ABSORBING_OPERATOR(BitwiseAndOperator, kOperatorBitwiseAnd)
VX_EXPRESSION_ABSORBING_OPERATOR(BitwiseInclusiveOrOperator, kOperatorBitwiseOr)
VX_EXPRESSION_OPERATOR(BitwiseExclusiveOrOperator, kOperatorBitwiseExclusiveOr)

class MultiplyOperator : public OperationParser {
    VX_EXPRESSION_OPERATOR_BODY(MultiplyOperator, kOperatorMultiply)
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    // Declared in addition to the derivative, a combination that neither of the shorter macros
    // provides.
    bool IsConstant() const override;
};

class DivideOperator : public OperationParser {
    VX_EXPRESSION_OPERATOR_BODY(DivideOperator, kOperatorDivide)
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    bool IsConstant() const override;
};

class PowerOperator : public OperationParser {
    VX_EXPRESSION_OPERATOR_BODY(PowerOperator, kOperatorPower)
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    bool IsConstant() const override;
};

// The pair of branches of a conditional: `left` when the condition holds, `right` otherwise.
class ThenElseOperator : public OperationParser {
    VX_EXPRESSION_OPERATOR_BODY(ThenElseOperator, kOperatorThenElse)
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    // A pair of branches has no value of its own until a condition chooses one, so it must not be
    // folded into one Constant, even when both branches are constants.
    bool IsConstant() const override { return false; }

    // Takes the condition already evaluated, which is enough for a single result.
    virtual double Evaluate(int condition) const;
    // The bulk forms take the condition as a tree instead of a value, because over `count` rows it
    // can select a different branch from row to row.
    virtual std::unique_ptr<double[]> EvaluateMultiple(const Parser* condition, int count) const;
    virtual std::unique_ptr<double[]> EvaluateMultipleSafely(const Parser* condition, unsigned char* flags,
                                                             int count) const;
    // Replaces the enclosing IfOperator, held by `owner`, by one branch.
    virtual void IfThenElseSimplify(Parser* owner, double truth);
    virtual bool AreArgumentsIdentical() const;
};

// condition ? then : else; `left` is the condition and `right` a ThenElseOperator.
class IfOperator : public OperationParser {
public:
    // The constructors are written out here instead of coming from the macro, so their bodies are
    // defined apart from the class.
    IfOperator(ParseInfo* left, ParseInfo* right);
    IfOperator(std::unique_ptr<Parser> left, std::unique_ptr<Parser> right);
    double Evaluate() const override;
    std::unique_ptr<double[]> EvaluateMultiple(int count) const override;
    std::unique_ptr<double[]> EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    void Simplify() override;
    OperatorType GetOperatorType() const override { return kOperatorIf; }
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    ~IfOperator() override = default;

private:
    // Typed view of the branch pair, needed to reach the ThenElseOperator overloads that take a
    // condition.
    const ThenElseOperator* Branches() const;
};

#undef VX_EXPRESSION_OPERATOR
#undef VX_EXPRESSION_DERIVABLE_OPERATOR
#undef VX_EXPRESSION_ABSORBING_OPERATOR
#undef VX_EXPRESSION_OPERATOR_BODY
