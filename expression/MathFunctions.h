/*
 * Declares one node class per function by expanding macros, so that the classes share a set of
 * members and differ in name, base and type tag. Each can be built from a ParseInfo or from ready
 * argument nodes, and both ways end in Bind(), which therefore runs after the base constructor has
 * finished. One-argument classes come in two macro variants, with and without a derivative rule;
 * the functions of two or more arguments are written out because their constructors differ. The
 * macros are undefined at the end, so they do not reach files that include this one.
 */
#pragma once
// The concrete function nodes. Circular trigonometric functions take degrees and their inverses
// answer degrees.

#include "expression/FunctionParser.h"

// Bind() is called in the constructor body, where the base class is complete and the call resolves
// to this class's own version. Any constructor added beside the macro has to call it too. The
// expansion opens a public section and leaves it open, so what follows it in a class is public as
// well.
#define VX_EXPRESSION_FUNCTION_BODY(Name, Base, Type)                                                 \
public:                                                                                               \
    explicit Name(ParseInfo* info) : Base(info) { Bind(); }                                           \
    void Bind();                                                                                      \
    double Evaluate() const override;                                                                 \
    std::unique_ptr<double[]> EvaluateMultiple(int count) const override;                             \
    std::unique_ptr<double[]> EvaluateMultipleSafely(unsigned char* flags, int count) const override; \
    FunctionType GetFunctionType() const override { return Type; }                                    \
    ~Name() override = default;

// A one-argument function with a derivative rule.
#define VX_EXPRESSION_FUNCTION(Name, Type)                                                                \
    class Name : public FunctionParser {                                                                  \
        VX_EXPRESSION_FUNCTION_BODY(Name, FunctionParser, Type)                                           \
        explicit Name(std::unique_ptr<Parser> argument) : FunctionParser(std::move(argument)) { Bind(); } \
        std::unique_ptr<Parser> PartialDerivative(const char* name) const override;                       \
    };

// A one-argument function that has no derivative.
#define VX_EXPRESSION_STEP_FUNCTION(Name, Type)                                                           \
    class Name : public FunctionParser {                                                                  \
        VX_EXPRESSION_FUNCTION_BODY(Name, FunctionParser, Type)                                           \
        explicit Name(std::unique_ptr<Parser> argument) : FunctionParser(std::move(argument)) { Bind(); } \
    };

// Adding a line here also calls for definitions of Bind, Evaluate and both array forms, plus
// PartialDerivative for the first macro; leaving one out is a link error. A class made by the step
// macro declares no PartialDerivative and keeps the one it inherits.
VX_EXPRESSION_FUNCTION(LnFunction, kFunctionLn)
VX_EXPRESSION_FUNCTION(LogFunction, kFunctionLog)
VX_EXPRESSION_FUNCTION(ExpFunction, kFunctionExp)
VX_EXPRESSION_STEP_FUNCTION(AbsFunction, kFunctionAbs)
VX_EXPRESSION_FUNCTION(SqrtFunction, kFunctionSqrt)
VX_EXPRESSION_FUNCTION(NegFunction, kFunctionNeg)
VX_EXPRESSION_FUNCTION(SinFunction, kFunctionSin)
VX_EXPRESSION_FUNCTION(CosFunction, kFunctionCos)
VX_EXPRESSION_FUNCTION(TanFunction, kFunctionTan)
VX_EXPRESSION_FUNCTION(SecFunction, kFunctionSec)
VX_EXPRESSION_FUNCTION(CscFunction, kFunctionCsc)
VX_EXPRESSION_FUNCTION(CotFunction, kFunctionCot)
VX_EXPRESSION_FUNCTION(ArcSinFunction, kFunctionAsin)
VX_EXPRESSION_FUNCTION(ArcCosFunction, kFunctionAcos)
VX_EXPRESSION_FUNCTION(ArcTanFunction, kFunctionAtan)
VX_EXPRESSION_FUNCTION(ArcSecFunction, kFunctionAsec)
VX_EXPRESSION_FUNCTION(ArcCscFunction, kFunctionAcsc)
VX_EXPRESSION_FUNCTION(ArcCotFunction, kFunctionAcot)
VX_EXPRESSION_FUNCTION(HSinFunction, kFunctionSinh)
VX_EXPRESSION_FUNCTION(HCosFunction, kFunctionCosh)
VX_EXPRESSION_FUNCTION(HTanFunction, kFunctionTanh)
VX_EXPRESSION_FUNCTION(HSecFunction, kFunctionSech)
VX_EXPRESSION_FUNCTION(HCscFunction, kFunctionCsch)
VX_EXPRESSION_FUNCTION(HCotFunction, kFunctionCoth)
VX_EXPRESSION_STEP_FUNCTION(NotFunction, kFunctionNot)
VX_EXPRESSION_STEP_FUNCTION(BitwiseCompliment, kFunctionComplement)
VX_EXPRESSION_STEP_FUNCTION(CeilingFunction, kFunctionCeil)
VX_EXPRESSION_STEP_FUNCTION(FloorFunction, kFunctionFloor)
VX_EXPRESSION_STEP_FUNCTION(RoundFunction, kFunctionRound)

class ArcTan2Function : public TwoArgumentFunctionParser {
    VX_EXPRESSION_FUNCTION_BODY(ArcTan2Function, TwoArgumentFunctionParser, kFunctionAtan2)
    ArcTan2Function(std::unique_ptr<Parser> first, std::unique_ptr<Parser> second)
        : TwoArgumentFunctionParser(std::move(first), std::move(second)) {
        // The base takes over both arguments first; the moved-from parameters are empty by now, so
        // code here has to go through the base class.
        Bind();
    }
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
};

class FmodFunction : public TwoArgumentFunctionParser {
    VX_EXPRESSION_FUNCTION_BODY(FmodFunction, TwoArgumentFunctionParser, kFunctionFmod)
    FmodFunction(std::unique_ptr<Parser> first, std::unique_ptr<Parser> second)
        : TwoArgumentFunctionParser(std::move(first), std::move(second)) {
        Bind();
    }
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
};

class MinFunction : public MultiArgumentFunctionParser {
    VX_EXPRESSION_FUNCTION_BODY(MinFunction, MultiArgumentFunctionParser, kFunctionMin)
    explicit MinFunction(std::vector<std::unique_ptr<Parser>> nodes) : MultiArgumentFunctionParser(std::move(nodes)) {
        // The vector arrives by value and is moved on, so the caller gives up ownership of all its
        // nodes.
        Bind();
    }
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    // Min and max override Simplify, which the other classes of this header leave to their base.
    void Simplify() override;
};

class MaxFunction : public MultiArgumentFunctionParser {
    VX_EXPRESSION_FUNCTION_BODY(MaxFunction, MultiArgumentFunctionParser, kFunctionMax)
    explicit MaxFunction(std::vector<std::unique_ptr<Parser>> nodes) : MultiArgumentFunctionParser(std::move(nodes)) {
        Bind();
    }
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    void Simplify() override;
};

#undef VX_EXPRESSION_FUNCTION
#undef VX_EXPRESSION_STEP_FUNCTION
#undef VX_EXPRESSION_FUNCTION_BODY
