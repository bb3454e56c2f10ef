/*
 * Gives the mathematical function nodes their values, derivatives and, for minimum and maximum,
 * their simplification. Each one-argument function is a small struct of static functions, which a
 * macro binds to its node class for single, multiple and safe multiple evaluation. A single
 * evaluation raises a parse error outside the domain, a multiple one applies the function
 * untested, and a safe one records the error in a flag for each set. Derivative rules build new
 * trees from copies of the argument and leave the node itself unchanged. Circular functions take
 * degrees and their inverses answer degrees.
 */
#include "expression/MathFunctions.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include "expression/Constant.h"
#include "expression/ExpressionArithmetic.h"
#include "expression/ExpressionFastPath.h"
#include "expression/Operators.h"

namespace {

using Node = std::unique_ptr<Parser>;
using detail::kPi;

// Each function is described by its value without domain test (`apply`), the domain test of the
// single evaluation (`check`, an error type or 0) and that of the safe multiple evaluation.
template <class F>
double EvaluateOne(const FunctionParser* node) {
    // The test must see the operand before apply does: the mathematical library would answer NaN
    // or infinity where a parse error is wanted.
    double x = EvaluateOperand(node->argument);
    if (int error = F::check(x)) RaiseParseError(static_cast<ParseErrorType>(error));
    return F::apply(x);
}

// Works in place in the array that the argument returned. There is no domain test, so a bad
// operand shows only in the result: ln(-1) becomes NaN and ln(0) minus infinity, and the other
// sets are unaffected. A null array from the argument is passed up as null.
template <class F>
std::unique_ptr<double[]> EvaluateOneMultiple(const FunctionParser* node, int count) {
    std::unique_ptr<double[]> values = node->argument->EvaluateMultiple(count);
    if (!values) return nullptr;
    for (int i = 0; i < count; ++i) values[i] = F::apply(values[i]);
    return values;
}

// The flags travel through the whole tree, so a set that failed deeper down keeps its first error
// and is not computed further. For the square root of {4, -1, 9} with clear flags the values
// become {2, -1, 3} and only the middle flag is set. The value of a flagged set is a leftover and
// has no meaning.
template <class F>
std::unique_ptr<double[]> EvaluateOneSafely(const FunctionParser* node, unsigned char* flags, int count) {
    std::unique_ptr<double[]> values = node->argument->EvaluateMultipleSafely(flags, count);
    if (!values) return nullptr;
    for (int i = 0; i < count; ++i) {
        if (flags[i] != 0) continue;
        // The error type is stored in one byte, so it must lie between 1 and 255: a larger one
        // would be cut, and 0 means no error.
        if (int error = F::safeCheck(values[i]))
            flags[i] = static_cast<unsigned char>(error);
        else
            values[i] = F::apply(values[i]);
    }
    return values;
}

using detail::Radians;
double Degrees(double radians) { return radians * 180.0 / kPi; }

// Base for functions that accept every operand. Inheriting kPure also makes Bind mark the node as
// kPureFunctionNode, so a function with a domain test of its own must not derive from this.
struct NoDomain {
    static constexpr bool kPure = true;
    static int check(double) { return 0; }
    static int safeCheck(double) { return 0; }
};

// The two tests agree on numbers but not on NaN. `check` looks for a bad operand, so NaN passes
// and the logarithm answers NaN; `safeCheck` looks for a good one, so NaN is flagged. The same
// holds for the other functions below whose two tests are worded in opposite ways.
struct LnOp {
    static double apply(double x) { return std::log(x); }
    static int check(double x) { return x <= 0 ? kParseErrorLnOfNegative : 0; }
    static int safeCheck(double x) { return x > 0 ? 0 : kParseErrorLnOfNegative; }
};
struct LogOp {
    static double apply(double x) { return std::log10(x); }
    static int check(double x) { return x <= 0 ? kParseErrorLogOfNegative : 0; }
    static int safeCheck(double x) { return x > 0 ? 0 : kParseErrorLogOfNegative; }
};
struct ExpOp : NoDomain {
    static double apply(double x) { return std::exp(x); }
};
struct AbsOp : NoDomain {
    static double apply(double x) { return std::fabs(x); }
};
// Zero is inside the domain here, unlike for the logarithms.
struct SqrtOp {
    static double apply(double x) { return std::sqrt(x); }
    static int check(double x) { return x < 0 ? kParseErrorSquareRootOfNegative : 0; }
    static int safeCheck(double x) { return x >= 0 ? 0 : kParseErrorSquareRootOfNegative; }
};
struct NegOp : NoDomain {
    static double apply(double x) { return -x; }
};
struct SinOp : NoDomain {
    static double apply(double x) { return detail::SinDegrees(x); }
};
struct CosOp : NoDomain {
    static double apply(double x) { return detail::CosDegrees(x); }
};
struct TanOp {
    static double apply(double x) { return std::tan(Radians(x)); }
    static int check(double x) { return std::cos(Radians(x)) == 0 ? kParseErrorTangent : 0; }
    static int safeCheck(double x) { return check(x); }
};
// The test computes the very divisor that apply uses, so a division by zero is caught before it
// happens. The cosecant does the same with the sine.
struct SecOp {
    static double apply(double x) { return 1.0 / std::cos(Radians(x)); }
    static int check(double x) { return std::cos(Radians(x)) == 0 ? kParseErrorSecant : 0; }
    static int safeCheck(double x) { return check(x); }
};
struct CscOp {
    static double apply(double x) { return 1.0 / std::sin(Radians(x)); }
    static int check(double x) { return std::sin(Radians(x)) == 0 ? kParseErrorCosecant : 0; }
    static int safeCheck(double x) { return check(x); }
};
struct CotOp {
    static double apply(double x) { return 1.0 / std::tan(Radians(x)); }
    static int check(double x) { return std::sin(Radians(x)) == 0 ? kParseErrorCotangent : 0; }
    static int safeCheck(double x) { return std::tan(Radians(x)) == 0 ? kParseErrorCotangent : 0; }
};
// Both ends belong to the domain: asin(1) is 90 and asin(-1) is -90.
struct AsinOp {
    static double apply(double x) { return Degrees(std::asin(x)); }
    static int check(double x) { return x > 1 || x < -1 ? kParseErrorArcSine : 0; }
    static int safeCheck(double x) { return x >= -1 && x <= 1 ? 0 : kParseErrorArcSine; }
};
// Answers 0 to 180 degrees: acos(1) is 0 and acos(-1) is 180.
struct AcosOp {
    static double apply(double x) { return Degrees(std::acos(x)); }
    static int check(double x) { return x > 1 || x < -1 ? kParseErrorArcCosine : 0; }
    static int safeCheck(double x) { return x >= -1 && x <= 1 ? 0 : kParseErrorArcCosine; }
};
struct AtanOp : NoDomain {
    static double apply(double x) { return Degrees(std::atan(x)); }
};
// The domain is everything outside the open interval from -1 to 1, which is where 1/x is a valid
// operand for acos; it also keeps 0 away from the division. asec(2) is acos(0.5), about 60
// degrees.
struct AsecOp {
    static double apply(double x) { return Degrees(std::acos(1.0 / x)); }
    static int check(double x) { return x > -1 && x < 1 ? kParseErrorArcSecant : 0; }
    static int safeCheck(double x) { return x >= 1 || x <= -1 ? 0 : kParseErrorArcSecant; }
};
struct AcscOp {
    static double apply(double x) { return Degrees(std::asin(1.0 / x)); }
    static int check(double x) { return x > -1 && x < 1 ? kParseErrorArcCosecant : 0; }
    static int safeCheck(double x) { return x >= 1 || x <= -1 ? 0 : kParseErrorArcCosecant; }
};
// Only 0 is excluded, for the sake of the division. Going through 1/x gives negative operands
// negative angles: acot(-1) is -45, not 135.
struct AcotOp {
    static double apply(double x) { return Degrees(std::atan(1.0 / x)); }
    static int check(double x) { return x == 0 ? kParseErrorArcCotangent : 0; }
    static int safeCheck(double x) { return check(x); }
};
struct SinhOp : NoDomain {
    static double apply(double x) { return std::sinh(x); }
};
struct CoshOp : NoDomain {
    static double apply(double x) { return std::cosh(x); }
};
struct TanhOp {
    static double apply(double x) { return std::tanh(x); }
    static int check(double x) { return std::cosh(x) == 0 ? kParseErrorHyperbolicTangent : 0; }
    static int safeCheck(double x) { return check(x); }
};
struct SechOp {
    static double apply(double x) { return 1.0 / std::cosh(x); }
    static int check(double x) { return std::cosh(x) == 0 ? kParseErrorHyperbolicSecant : 0; }
    static int safeCheck(double x) { return check(x); }
};
// The hyperbolic sine is the divisor and is 0 for operand 0, so that operand raises the error.
struct CschOp {
    static double apply(double x) { return 1.0 / std::sinh(x); }
    static int check(double x) { return std::sinh(x) == 0 ? kParseErrorHyperbolicCosecant : 0; }
    static int safeCheck(double x) { return check(x); }
};
struct CothOp {
    static double apply(double x) { return 1.0 / std::tanh(x); }
    static int check(double x) { return std::tanh(x) == 0 ? kParseErrorHyperbolicCotangent : 0; }
    static int safeCheck(double x) { return check(x); }
};
// Any operand other than 0 counts as true and gives 0, NaN included, since NaN == 0 is false.
struct NotOp : NoDomain {
    static double apply(double x) { return x == 0 ? 1.0 : 0.0; }
};
struct ComplementOp : NoDomain {
    static double apply(double x) {
        int64_t i;
        // An operand that cannot be turned into a 64-bit integer gives NaN instead of an error,
        // which lets the function count as pure. For the integer 5 the complement is -6.
        if (!detail::TruncateToInt64(x, i)) return std::numeric_limits<double>::quiet_NaN();
        return static_cast<double>(~i);
    }
};
struct CeilOp : NoDomain {
    static double apply(double x) { return std::ceil(x); }
};
struct FloorOp : NoDomain {
    static double apply(double x) { return std::floor(x); }
};
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
struct RoundOp : NoDomain {
    static double apply(double x) { return std::round(x); }
};

// Node builders for the derivative rules; each owns its operands in every case.
Node Num(double v) { return std::make_unique<Constant>(v); }
// A node has a single owner, so a rule that uses u in several places needs a fresh copy for each.
// Moving the argument itself would take it out of the node being differentiated.
Node Copy(const Parser* p) { return p->MakeCopy(); }
Node D(const Parser* p, const char* name) { return p->PartialDerivative(name); }
Node Copy(const Node& p) { return Copy(p.get()); }
Node D(const Node& p, const char* name) { return D(p.get(), name); }
template <class T>
Node Op(Node a, Node b) {
    return AdoptNew<T>(std::move(a), std::move(b));
}
template <class T>
Node Fn(Node a) {
    return AdoptNew<T>(std::move(a));
}
Node Mul(Node a, Node b) { return Op<MultiplyOperator>(std::move(a), std::move(b)); }
Node Div(Node a, Node b) { return Op<DivideOperator>(std::move(a), std::move(b)); }
Node Add(Node a, Node b) { return Op<PlusOperator>(std::move(a), std::move(b)); }
Node Sub(Node a, Node b) { return Op<MinusOperator>(std::move(a), std::move(b)); }
Node Pow(Node a, Node b) { return Op<PowerOperator>(std::move(a), std::move(b)); }
Node Neg(Node a) { return Fn<NegFunction>(std::move(a)); }

// The circular functions work in degrees: d/dx sin(x°) = cos(x°)·π/180, and the inverse functions
// answer degrees, so their derivatives carry 180/π.
Node Radian(Node rule) { return Mul(std::move(rule), Num(kPi / 180.0)); }
Node Degree(Node rule) { return Mul(std::move(rule), Num(180.0 / kPi)); }

}  // namespace

// Detects whether a function struct has a member kPure. Only its presence counts: a struct with
// kPure set to false would still be taken as pure.
template <class F, class = void>
struct IsPure : std::false_type {};
template <class F>
struct IsPure<F, std::void_t<decltype(F::kPure)>> : std::true_type {};

// Defines Bind and the three evaluations of one class from one struct, so that they cannot drift
// apart. Bind also leaves plain function pointers in the node, through which its value and domain
// test can be had without a virtual call. The node kind is changed only for pure functions; a
// function with a domain test keeps the kind it had.
#define VX_IMPLEMENT_FUNCTION(Class, F)                                                                                \
    void Class::Bind() {                                                                                               \
        applyFunction = &F::apply;                                                                                     \
        checkFunction = &F::check;                                                                                     \
        if constexpr (IsPure<F>::value) nodeKind = kPureFunctionNode;                                                  \
    }                                                                                                                  \
    double Class::Evaluate() const { return EvaluateOne<F>(this); }                                                    \
    std::unique_ptr<double[]> Class::EvaluateMultiple(int count) const { return EvaluateOneMultiple<F>(this, count); } \
    std::unique_ptr<double[]> Class::EvaluateMultipleSafely(unsigned char* flags, int count) const {                   \
        return EvaluateOneSafely<F>(this, flags, count);                                                               \
    }

// A new one-argument function needs a struct above, a line here and a class that declares the four
// methods the macro defines.
VX_IMPLEMENT_FUNCTION(LnFunction, LnOp)
VX_IMPLEMENT_FUNCTION(LogFunction, LogOp)
VX_IMPLEMENT_FUNCTION(ExpFunction, ExpOp)
VX_IMPLEMENT_FUNCTION(AbsFunction, AbsOp)
VX_IMPLEMENT_FUNCTION(SqrtFunction, SqrtOp)
VX_IMPLEMENT_FUNCTION(NegFunction, NegOp)
VX_IMPLEMENT_FUNCTION(SinFunction, SinOp)
VX_IMPLEMENT_FUNCTION(CosFunction, CosOp)
VX_IMPLEMENT_FUNCTION(TanFunction, TanOp)
VX_IMPLEMENT_FUNCTION(SecFunction, SecOp)
VX_IMPLEMENT_FUNCTION(CscFunction, CscOp)
VX_IMPLEMENT_FUNCTION(CotFunction, CotOp)
VX_IMPLEMENT_FUNCTION(ArcSinFunction, AsinOp)
VX_IMPLEMENT_FUNCTION(ArcCosFunction, AcosOp)
VX_IMPLEMENT_FUNCTION(ArcTanFunction, AtanOp)
VX_IMPLEMENT_FUNCTION(ArcSecFunction, AsecOp)
VX_IMPLEMENT_FUNCTION(ArcCscFunction, AcscOp)
VX_IMPLEMENT_FUNCTION(ArcCotFunction, AcotOp)
VX_IMPLEMENT_FUNCTION(HSinFunction, SinhOp)
VX_IMPLEMENT_FUNCTION(HCosFunction, CoshOp)
VX_IMPLEMENT_FUNCTION(HTanFunction, TanhOp)
VX_IMPLEMENT_FUNCTION(HSecFunction, SechOp)
VX_IMPLEMENT_FUNCTION(HCscFunction, CschOp)
VX_IMPLEMENT_FUNCTION(HCotFunction, CothOp)
VX_IMPLEMENT_FUNCTION(NotFunction, NotOp)
VX_IMPLEMENT_FUNCTION(BitwiseCompliment, ComplementOp)
VX_IMPLEMENT_FUNCTION(CeilingFunction, CeilOp)
VX_IMPLEMENT_FUNCTION(FloorFunction, FloorOp)
VX_IMPLEMENT_FUNCTION(RoundFunction, RoundOp)

#undef VX_IMPLEMENT_FUNCTION

// ---------------------------------------------------------------------------------------------
// Derivatives (u is the argument)

std::unique_ptr<Parser> SinFunction::PartialDerivative(const char* name) const {
    // The chain rule, with the factor for degrees outside. For sin(2x) at x = 30, u is 60 and u'
    // is 2, so the result is 2 · 0.5 · 0.01745, about 0.01745.
    const Parser* u = argument.get();
    return Radian(Mul(D(u, name), Fn<CosFunction>(Copy(u))));
}

std::unique_ptr<Parser> CosFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    return Radian(Mul(D(u, name), Neg(Fn<SinFunction>(Copy(u)))));
}

std::unique_ptr<Parser> TanFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    // u' · sec²(u): at u = 60 the secant is 2, so the slope is 4 · 0.01745, about 0.0698 for each
    // degree.
    return Radian(Mul(D(u, name), Pow(Fn<SecFunction>(Copy(u)), Num(2))));
}

std::unique_ptr<Parser> SecFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    return Radian(Mul(Mul(D(u, name), Fn<SecFunction>(Copy(u))), Fn<TanFunction>(Copy(u))));
}

std::unique_ptr<Parser> CscFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    // One sign covers the whole product -u' · csc(u) · cot(u); the secant rule has the same shape
    // without it.
    return Radian(Neg(Mul(Mul(D(u, name), Fn<CscFunction>(Copy(u))), Fn<CotFunction>(Copy(u)))));
}

std::unique_ptr<Parser> CotFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    return Radian(Neg(Mul(D(u, name), Pow(Fn<CscFunction>(Copy(u)), Num(2)))));
}

std::unique_ptr<Parser> ExpFunction::PartialDerivative(const char* name) const {
    // The exponential is its own derivative, so the whole node is copied, argument included, and
    // multiplied by u'.
    return Mul(Copy(this), D(argument, name));
}

std::unique_ptr<Parser> LnFunction::PartialDerivative(const char* name) const {
    // u'/u: for ln(3x) at x = 2 this is 3/6 = 0.5.
    return Div(D(argument, name), Copy(argument));
}

std::unique_ptr<Parser> LogFunction::PartialDerivative(const char* name) const {
    // The constant is the natural logarithm of 10, which turns the rule for ln into the one for
    // base 10. At u = 1 and u' = 1 the result is about 0.434.
    return Div(D(argument, name), Mul(Copy(argument), Num(2.302585092994046)));
}

std::unique_ptr<Parser> SqrtFunction::PartialDerivative(const char* name) const {
    // u'/(2·√u): with u = 9 and u' = 1 this is 1/6. The divisor is 0 at u = 0, where the root has
    // no finite slope.
    return Div(D(argument, name), Mul(Fn<SqrtFunction>(Copy(argument)), Num(2)));
}

std::unique_ptr<Parser> NegFunction::PartialDerivative(const char* name) const { return Neg(D(argument, name)); }

std::unique_ptr<Parser> ArcSinFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    // u'/√(1 - u²), turned into degrees: at u = 0.6 and u' = 1 it is 1/0.8 = 1.25, times 57.2958,
    // about 71.6. At u = 1 and u = -1 the divisor is 0.
    return Degree(Div(D(u, name), Fn<SqrtFunction>(Sub(Num(1), Pow(Copy(u), Num(2))))));
}

std::unique_ptr<Parser> ArcCosFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    // The arcsine rule with the opposite sign, as asin(u) + acos(u) is 90 everywhere and the two
    // slopes must cancel.
    return Degree(Div(Neg(D(u, name)), Fn<SqrtFunction>(Sub(Num(1), Pow(Copy(u), Num(2))))));
}

std::unique_ptr<Parser> ArcTanFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    // The divisor 1 + u² is at least 1, so unlike the arcsine rule this one has no ends where it
    // divides by zero.
    return Degree(Div(D(u, name), Add(Num(1), Pow(Copy(u), Num(2)))));
}

std::unique_ptr<Parser> ArcSecFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    return Degree(Div(D(u, name), Mul(Copy(u), Fn<SqrtFunction>(Sub(Pow(Copy(u), Num(2)), Num(1))))));
}

std::unique_ptr<Parser> ArcCscFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    return Degree(Div(Neg(D(u, name)), Mul(Copy(u), Fn<SqrtFunction>(Sub(Pow(Copy(u), Num(2)), Num(1))))));
}

std::unique_ptr<Parser> ArcCotFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    // The negative of the arctangent rule, since the value is computed as atan(1/u): at u = 1 both
    // have the size 0.5 before the factor for degrees.
    return Degree(Div(Neg(D(u, name)), Add(Pow(Copy(u), Num(2)), Num(1))));
}

std::unique_ptr<Parser> HSinFunction::PartialDerivative(const char* name) const {
    // Hyperbolic functions take plain numbers, so this rule and those below it carry no factor for
    // degrees.
    return Mul(D(argument, name), Fn<HCosFunction>(Copy(argument)));
}

std::unique_ptr<Parser> HCosFunction::PartialDerivative(const char* name) const {
    // No sign change here, unlike the circular cosine.
    return Mul(D(argument, name), Fn<HSinFunction>(Copy(argument)));
}

std::unique_ptr<Parser> HTanFunction::PartialDerivative(const char* name) const {
    return Mul(D(argument, name), Pow(Fn<HSecFunction>(Copy(argument)), Num(2)));
}

std::unique_ptr<Parser> HSecFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    // The sign is negative, where the circular secant rule has a positive one: sech falls as u
    // grows above 0.
    return Neg(Mul(Mul(D(u, name), Fn<HSecFunction>(Copy(u))), Fn<HTanFunction>(Copy(u))));
}

std::unique_ptr<Parser> HCscFunction::PartialDerivative(const char* name) const {
    const Parser* u = argument.get();
    return Neg(Mul(Mul(D(u, name), Fn<HCscFunction>(Copy(u))), Fn<HCotFunction>(Copy(u))));
}

std::unique_ptr<Parser> HCotFunction::PartialDerivative(const char* name) const {
    return Mul(Neg(D(argument, name)), Pow(Fn<HCscFunction>(Copy(argument)), Num(2)));
}

// ---------------------------------------------------------------------------------------------
// Two arguments

void ArcTan2Function::Bind() {}
// These functions take more than one operand and do not fit the one-operand function pointers, so
// those stay null and the node kind is left as it is.
void FmodFunction::Bind() {}
void MinFunction::Bind() {}
void MaxFunction::Bind() {}

// The first argument is the ordinate, the second the abscissa. Both signs count, so the result
// covers the full circle: arguments 1 and -1 give 135 degrees, where the arctangent of their
// quotient would give -45.
double ArcTan2Function::Evaluate() const {
    double a = EvaluateOperand(argument);
    double b = EvaluateOperand(argument2);
    return Degrees(std::atan2(a, b));
}

namespace {

// Shared by the two-argument functions. The results go into the first operand's array, which is
// returned; the second is freed on return. If either operand has no array, the answer is null.
template <class Combine>
std::unique_ptr<double[]> EvaluateTwo(const TwoArgumentFunctionParser* node, int count, Combine combine) {
    std::unique_ptr<double[]> a = node->argument->EvaluateMultiple(count);
    std::unique_ptr<double[]> b = node->argument2->EvaluateMultiple(count);
    if (!a || !b) return nullptr;
    for (int i = 0; i < count; ++i) a[i] = combine(a[i], b[i]);
    return a;
}

// Both operands write to the same flags, the second after the first, so a set that failed in
// either is skipped and keeps the first operand's value as a leftover.
template <class Combine>
std::unique_ptr<double[]> EvaluateTwoSafely(const TwoArgumentFunctionParser* node, unsigned char* flags, int count,
                                            Combine combine) {
    std::unique_ptr<double[]> a = node->argument->EvaluateMultipleSafely(flags, count);
    std::unique_ptr<double[]> b = node->argument2->EvaluateMultipleSafely(flags, count);
    if (!a || !b) return nullptr;
    for (int i = 0; i < count; ++i)
        if (flags[i] == 0) a[i] = combine(a[i], b[i]);
    return a;
}

// std::atan2 and std::fmod are overloaded and cannot be passed by name to a template parameter;
// these wrappers each have one signature.
double Atan2Degrees(double a, double b) { return Degrees(std::atan2(a, b)); }
double Fmod(double a, double b) { return std::fmod(a, b); }

}  // namespace

std::unique_ptr<double[]> ArcTan2Function::EvaluateMultiple(int count) const {
    return EvaluateTwo(this, count, Atan2Degrees);
}

std::unique_ptr<double[]> ArcTan2Function::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    return EvaluateTwoSafely(this, flags, count, Atan2Degrees);
}

std::unique_ptr<Parser> ArcTan2Function::PartialDerivative(const char* name) const {
    const Parser* a = argument.get();
    const Parser* b = argument2.get();
    // q' by the quotient rule for a/b.
    Node quotient = Div(Sub(Mul(D(a, name), Copy(b)), Mul(Copy(a), D(b, name))), Pow(Copy(b), Num(2)));
    // The arctangent rule q'/(1 + q²) with q = a/b. For a = 3, b = 4, a' = 1 and b' = 0, q' is
    // 4/16 = 0.25 and 1 + q² is 1.5625, which gives 0.16 before the factor for degrees, the same
    // as b/(a² + b²) = 4/25.
    return Degree(Div(std::move(quotient), Add(Num(1), Pow(Div(Copy(a), Copy(b)), Num(2)))));
}

// The result has the sign of the first operand: fmod(-7, 3) is -1. A second operand of 0 gives
// NaN, not a parse error.
double FmodFunction::Evaluate() const {
    double a = EvaluateOperand(argument);
    double b = EvaluateOperand(argument2);
    return std::fmod(a, b);
}

std::unique_ptr<double[]> FmodFunction::EvaluateMultiple(int count) const { return EvaluateTwo(this, count, Fmod); }

std::unique_ptr<double[]> FmodFunction::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    return EvaluateTwoSafely(this, flags, count, Fmod);
}

// The name is ignored, so this raises even when the variable does not occur in the arguments. It
// ends the building of the whole derivative that contains this node.
std::unique_ptr<Parser> FmodFunction::PartialDerivative(const char*) const { RaiseParseError(kParseErrorNoDerivative); }

// ---------------------------------------------------------------------------------------------
// Minimum and maximum

namespace {

// The comparisons that set the minimum apart from the maximum. `better` is strict and false for
// NaN, so neither a tie nor NaN displaces a value already found. `keepsCurrent` serves the
// simplification, where a tie must keep the earlier constant: of min(2, x, 2) the first 2 stays.
struct MinRule {
    static bool better(double candidate, double current) { return candidate < current; }
    static bool keepsCurrent(double current, double later) { return current <= later; }
    // No number is greater than this, so whichever comes first replaces it.
    static constexpr double start = std::numeric_limits<double>::infinity();
};
struct MaxRule {
    static bool better(double candidate, double current) { return candidate > current; }
    static bool keepsCurrent(double current, double later) { return later <= current; }
    static constexpr double start = -std::numeric_limits<double>::infinity();
};

// Skips NaN operands: min(NaN, 3) is 3. A node without an argument array answers 0.
template <class Rule>
double EvaluateExtreme(const MultiArgumentFunctionParser* node) {
    if (!node->arguments) return 0.0;
    double result = Rule::start;
    bool any = false;
    for (int i = 0; i < node->argumentCount; ++i) {
        if (!node->arguments[i]) continue;
        double v = EvaluateOperand(node->arguments[i]);
        // True for everything but NaN. The flag is needed because the result alone cannot tell
        // min(infinity), which is infinity, from a list of NaN operands.
        if (v == v) any = true;
        if (Rule::better(v, result)) result = v;
    }
    // Only NaN arguments: no value is the extreme one.
    return any ? result : std::numeric_limits<double>::quiet_NaN();
}

// One body for both multiple evaluations; with `safe` false the flags are not read and may be
// null. The answer is null only when no argument delivers an array.
template <class Rule, bool safe>
std::unique_ptr<double[]> EvaluateExtremeMultiple(const MultiArgumentFunctionParser* node, unsigned char* flags,
                                                  int count) {
    if (!node->arguments) return nullptr;
    std::unique_ptr<double[]> result;
    for (int i = 0; i < node->argumentCount; ++i) {
        const Parser* argument = node->arguments[i].get();
        if (!argument) continue;
        std::unique_ptr<double[]> values =
            safe ? argument->EvaluateMultipleSafely(flags, count) : argument->EvaluateMultiple(count);
        if (!values) continue;
        // The first array becomes the result and needs no start value; the later ones are folded
        // into it. For the minimum, {4, 1} and then {2, 5} leave {2, 1}.
        if (!result) {
            result = std::move(values);
            continue;
        }
        // A set flagged by one argument is left alone from then on, as its values are no longer
        // meaningful.
        for (int k = 0; k < count; ++k)
            if ((!safe || flags[k] == 0) && Rule::better(values[k], result[k])) result[k] = values[k];
    }
    return result;
}

// Collapses the constant arguments into the single extreme one, closes the gaps, and replaces the
// node by its argument when only one is left. Answers true when the node no longer exists.
template <class Rule>
bool SimplifyExtreme(MultiArgumentFunctionParser* node) {
    if (!node->arguments) return false;
    // Index of the constant that is kept so far, -1 before the first. In max(3, x, 7, 5) the 3 is
    // kept, then dropped for the 7, and the 5 is dropped at once, which leaves x and 7.
    int extreme = -1;
    double extremeValue = 0;
    for (int i = 0; i < node->argumentCount; ++i) {
        const Parser* argument = node->arguments[i].get();
        if (!argument || !argument->IsConstant()) continue;
        double v = EvaluateOperand(argument);
        if (extreme < 0) {
            extreme = i;
            extremeValue = v;
        } else if (Rule::keepsCurrent(extremeValue, v)) {
            node->arguments[i].reset();
        } else {
            node->arguments[extreme].reset();
            extreme = i;
            extremeValue = v;
        }
    }
    int kept = 0;
    // Moves the remaining arguments to the front in their old order. `kept` never passes i, so no
    // argument is overwritten before it has moved; when both are equal the link is moved onto
    // itself, which unique_ptr allows.
    for (int i = 0; i < node->argumentCount; ++i)
        if (node->arguments[i]) node->arguments[kept++] = std::move(node->arguments[i]);
    // A smaller count is a change of the tree, and a compiled form made for the old one must not
    // run again. This has to come before the replacement below, after which the node may be gone.
    if (kept != node->argumentCount) node->NoteEdit();
    node->argumentCount = kept;
    // max(x) has the value of x, so the parent takes the argument in the node's place. A node
    // without a parent stays as it is and still evaluates with one argument.
    if (kept == 1 && node->parent) {
        if (node->parent->ReplaceArgument(node, std::move(node->arguments[0]))) return true;
    }
    return false;
}

}  // namespace

double MinFunction::Evaluate() const { return EvaluateExtreme<MinRule>(this); }
std::unique_ptr<double[]> MinFunction::EvaluateMultiple(int count) const {
    return EvaluateExtremeMultiple<MinRule, false>(this, nullptr, count);
}
std::unique_ptr<double[]> MinFunction::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    return EvaluateExtremeMultiple<MinRule, true>(this, flags, count);
}
std::unique_ptr<Parser> MinFunction::PartialDerivative(const char*) const { RaiseParseError(kParseErrorNoDerivative); }
// The arguments are simplified first, so a nested minimum or maximum that shrinks to one argument
// has already put that argument into this node's list. The collapse must be the last step: it can
// destroy this node, and nothing may touch a member afterwards.
void MinFunction::Simplify() {
    MultiArgumentFunctionParser::Simplify();
    SimplifyExtreme<MinRule>(this);
}

double MaxFunction::Evaluate() const { return EvaluateExtreme<MaxRule>(this); }
std::unique_ptr<double[]> MaxFunction::EvaluateMultiple(int count) const {
    return EvaluateExtremeMultiple<MaxRule, false>(this, nullptr, count);
}
std::unique_ptr<double[]> MaxFunction::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    return EvaluateExtremeMultiple<MaxRule, true>(this, flags, count);
}
std::unique_ptr<Parser> MaxFunction::PartialDerivative(const char*) const { RaiseParseError(kParseErrorNoDerivative); }
// The same order and the same rule as for the minimum: nothing may follow the collapse.
void MaxFunction::Simplify() {
    MultiArgumentFunctionParser::Simplify();
    SimplifyExtreme<MaxRule>(this);
}
