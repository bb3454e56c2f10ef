/*
 * Implements the binary operators and the conditional: evaluation, constancy, simplification and
 * derivatives. Small structs hold the arithmetic, and two templates run it over arrays, one plain
 * and one that records an error per set in a flags array; single evaluation raises errors instead.
 * Simplification works bottom-up and may have a node replaced through its parent, after which the
 * node is gone and must not be touched. Derivatives build new trees from copies. The conditional
 * is two nodes: an IfOperator holds the condition and a ThenElseOperator holds the branches.
 */
#include "expression/Operators.h"

#include <cmath>
#include <limits>
#include <memory>

#include "expression/Constant.h"
#include "expression/ExpressionArithmetic.h"
#include "expression/ExpressionFastPath.h"
#include "expression/MathFunctions.h"

namespace {

using Node = std::unique_ptr<Parser>;
using Array = std::unique_ptr<double[]>;

// Each operator is described by its combination without domain test (`apply`) and, for the safe
// multiple evaluation, by `safe`, which may record an error for the set instead.
struct PlusOp {
    static double apply(double a, double b) { return a + b; }
};
struct MinusOp {
    static double apply(double a, double b) { return a - b; }
};
struct MultiplyOp {
    static double apply(double a, double b) { return a * b; }
};
struct DivideOp {
    // There is no test here, so with IEEE doubles 1/0 gives infinity and 0/0 gives NaN in the
    // plain array form.
    static double apply(double a, double b) { return a / b; }
    static double safe(double a, double b, unsigned char& flag) {
        // Also true for -0.0. The failing set gets its flag and keeps the dividend: 6 / 0 leaves
        // 6.
        if (b == 0) {
            flag = kParseErrorDivisionByZero;
            return a;
        }
        return a / b;
    }
    // HasSafe looks for this member, not for safe(); a struct with safe() but without it would be
    // run through apply().
    static constexpr bool kHasDivisor = true;
};
struct ModulusOp {
    static double apply(double a, double b) {
        bool zero;
        return detail::Remainder(a, b, zero);
    }
    static double safe(double a, double b, unsigned char& flag) {
        bool zero;
        double r = detail::Remainder(a, b, zero);
        if (zero) {
            flag = kParseErrorDivisionByZero;
            return a;
        }
        return r;
    }
    static constexpr bool kHasDivisor = true;
};
struct PowerOp {
    static double apply(double a, double b) {
        // The sign of the base picks the rule. A negative base has no real power for a general
        // fractional exponent, so its exponent goes through TruncateSaturated64 first. A zero base
        // gives 0 whatever the exponent, so 0^0 is 0 here.
        if (a > 0) return detail::Power(a, b);
        if (a < 0) return detail::Power(a, detail::TruncateSaturated64(b));
        return a == 0 ? 0.0 : a;  // NaN stays NaN
    }
};
struct LessOp {
    static double apply(double a, double b) { return a < b ? 1.0 : 0.0; }
};
struct GreaterOp {
    static double apply(double a, double b) { return a > b ? 1.0 : 0.0; }
};
struct EqualOp {
    // Exact comparison without tolerance: 0.1 + 0.2 against 0.3 gives 0, and NaN is not equal even
    // to itself.
    static double apply(double a, double b) { return a == b ? 1.0 : 0.0; }
};
struct NotEqualOp {
    static double apply(double a, double b) { return a != b ? 1.0 : 0.0; }
};
struct LessOrEqualOp {
    static double apply(double a, double b) { return a <= b ? 1.0 : 0.0; }
};
struct GreaterOrEqualOp {
    static double apply(double a, double b) { return a >= b ? 1.0 : 0.0; }
};
struct AndOp {
    // Both operands are already computed here, unlike in AndOperator::Evaluate. Any nonzero value
    // counts as true, NaN included.
    static double apply(double a, double b) { return a != 0 && b != 0 ? 1.0 : 0.0; }
};
struct OrOp {
    static double apply(double a, double b) { return a != 0 || b != 0 ? 1.0 : 0.0; }
};
struct BitwiseAndOp {
    static double apply(double a, double b) {
        return detail::Bitwise(a, b, [](int64_t x, int64_t y) { return x & y; });
    }
};
struct BitwiseOrOp {
    static double apply(double a, double b) {
        return detail::Bitwise(a, b, [](int64_t x, int64_t y) { return x | y; });
    }
};
struct BitwiseXorOp {
    static double apply(double a, double b) {
        return detail::Bitwise(a, b, [](int64_t x, int64_t y) { return x ^ y; });
    }
};

template <class Op, class = void>
struct HasSafe : std::false_type {};
// The void_t argument is well formed only if Op has kHasDivisor; otherwise this specialization
// drops out and the false one above is used.
template <class Op>
struct HasSafe<Op, std::void_t<decltype(Op::kHasDivisor)>> : std::true_type {};

template <class Op>
double SafeCombine(double a, double b, unsigned char& flag) {
    if constexpr (HasSafe<Op>::value)
        return Op::safe(a, b, flag);
    else
        return Op::apply(a, b);
}

// A Constant operand is evaluated once instead of being spread into an array.
template <class Op>
Array EvaluateBinary(const OperationParser* node, int count) {
    const Parser* l = node->left.get();
    const Parser* r = node->right.get();
    // The operand's own array doubles as the output, so no second buffer is needed. Operand order
    // is kept for operators such as minus: with left 10 and right values 1 and 2, MinusOp yields 9
    // and 8.
    if (l->IsAConstant()) {
        Array b(r->EvaluateMultiple(count));
        if (!b) return nullptr;
        const double a = l->Evaluate();
        double* out = b.get();
        for (int i = 0; i < count; ++i) out[i] = Op::apply(a, out[i]);
        return b;
    }
    if (!r->IsAConstant()) {
        Array b(r->EvaluateMultiple(count));
        Array a(l->EvaluateMultiple(count));
        if (!a || !b) return nullptr;
        double* out = a.get();
        const double* in = b.get();
        for (int i = 0; i < count; ++i) out[i] = Op::apply(out[i], in[i]);
        return a;
    }
    Array a(l->EvaluateMultiple(count));
    if (!a) return nullptr;
    const double b = r->Evaluate();
    double* out = a.get();
    for (int i = 0; i < count; ++i) out[i] = Op::apply(out[i], b);
    return a;
}

template <class Op>
Array EvaluateBinarySafely(const OperationParser* node, unsigned char* flags, int count) {
    const Parser* l = node->left.get();
    const Parser* r = node->right.get();
    if (l->IsAConstant()) {
        Array b(r->EvaluateMultipleSafely(flags, count));
        if (!b) return nullptr;
        const double a = l->Evaluate();
        // A set that already carries an error is skipped: its slot keeps the operand's value and
        // this loop leaves its code as it is.
        for (int i = 0; i < count; ++i)
            if (flags[i] == 0) b[i] = SafeCombine<Op>(a, b[i], flags[i]);
        return b;
    }
    if (!r->IsAConstant()) {
        Array b(r->EvaluateMultipleSafely(flags, count));
        Array a(l->EvaluateMultipleSafely(flags, count));
        if (!a || !b) return nullptr;
        // With no flag set beforehand, 6, 6, 6 divided by 2, 0, 3 gives 3, 6, 2, and only the
        // second flag is set.
        for (int i = 0; i < count; ++i)
            if (flags[i] == 0) a[i] = SafeCombine<Op>(a[i], b[i], flags[i]);
        return a;
    }
    Array a(l->EvaluateMultipleSafely(flags, count));
    if (!a) return nullptr;
    const double b = r->Evaluate();
    // A constant zero divisor fails for each set alike, so the loop is skipped and the left values
    // come back undivided. HasSafe keeps this away from operators such as plus, for which a zero
    // right operand is ordinary input.
    if constexpr (HasSafe<Op>::value) {
        if (b == 0) {
            for (int i = 0; i < count; ++i) flags[i] = kParseErrorDivisionByZero;
            return a;
        }
    }
    for (int i = 0; i < count; ++i)
        if (flags[i] == 0) a[i] = SafeCombine<Op>(a[i], b, flags[i]);
    return a;
}

// The value of a constant-valued operand; false when the operand depends on variables.
bool ValueOf(const Parser* node, double& value) {
    // On false, value keeps its old contents, so callers test the answer before reading it. A
    // missing node counts as not constant here.
    if (!node || !IsConstantNode(node)) return false;
    value = node->Evaluate();
    return true;
}

bool IsConstantWith(const Parser* node, double expected) {
    double v;
    return ValueOf(node, v) && v == expected;
}

Node Num(double v) { return std::make_unique<Constant>(v); }
Node Copy(const Parser* p) { return p->MakeCopy(); }
Node D(const Parser* p, const char* name) { return p->PartialDerivative(name); }
Node Copy(const Node& p) { return Copy(p.get()); }
Node D(const Node& p, const char* name) { return D(p.get(), name); }
template <class T>
Node Op(Node a, Node b) {
    // Both operands pass into the new node, which owns them; a derivative that needs an operand
    // twice has to hand in copies.
    return AdoptNew<T>(std::move(a), std::move(b));
}

}  // namespace

#define VX_MULTIPLE_FORMS(Class, Combination)                                                        \
    std::unique_ptr<double[]> Class::EvaluateMultiple(int count) const {                             \
        return EvaluateBinary<Combination>(this, count);                                             \
    }                                                                                                \
    std::unique_ptr<double[]> Class::EvaluateMultipleSafely(unsigned char* flags, int count) const { \
        return EvaluateBinarySafely<Combination>(this, flags, count);                                \
    }

VX_MULTIPLE_FORMS(PlusOperator, PlusOp)
VX_MULTIPLE_FORMS(MinusOperator, MinusOp)
VX_MULTIPLE_FORMS(MultiplyOperator, MultiplyOp)
VX_MULTIPLE_FORMS(DivideOperator, DivideOp)
VX_MULTIPLE_FORMS(ModulusOperator, ModulusOp)
VX_MULTIPLE_FORMS(PowerOperator, PowerOp)
VX_MULTIPLE_FORMS(IsLessThanOperator, LessOp)
VX_MULTIPLE_FORMS(IsGreaterThanOperator, GreaterOp)
VX_MULTIPLE_FORMS(IsEqualToOperator, EqualOp)
VX_MULTIPLE_FORMS(IsNotEqualToOperator, NotEqualOp)
VX_MULTIPLE_FORMS(IsLessThanOrEqualToOperator, LessOrEqualOp)
VX_MULTIPLE_FORMS(IsGreaterThanOrEqualToOperator, GreaterOrEqualOp)
VX_MULTIPLE_FORMS(AndOperator, AndOp)
VX_MULTIPLE_FORMS(OrOperator, OrOp)
VX_MULTIPLE_FORMS(BitwiseAndOperator, BitwiseAndOp)
VX_MULTIPLE_FORMS(BitwiseInclusiveOrOperator, BitwiseOrOp)
VX_MULTIPLE_FORMS(BitwiseExclusiveOrOperator, BitwiseXorOp)

#undef VX_MULTIPLE_FORMS

// ---------------------------------------------------------------------------------------------
// Single evaluation

double PlusOperator::Evaluate() const {
    // Held in a local so that the left operand is evaluated first. C++ does not fix the order of
    // the two sides of +, and the order decides which error is raised when both fail.
    double a = EvaluateOperand(left);
    return a + EvaluateOperand(right);
}

double MinusOperator::Evaluate() const {
    double a = EvaluateOperand(left);
    return a - EvaluateOperand(right);
}

double MultiplyOperator::Evaluate() const {
    double a = EvaluateOperand(left);
    return a * EvaluateOperand(right);
}

double DivideOperator::Evaluate() const {
    // The divisor comes first, so a zero is raised before the dividend is evaluated at all.
    double b = EvaluateOperand(right);
    if (b == 0) RaiseParseError(kParseErrorDivisionByZero);
    return EvaluateOperand(left) / b;
}

double ModulusOperator::Evaluate() const {
    double b = EvaluateOperand(right);
    if (b == 0) RaiseParseError(kParseErrorDivisionByZero);
    double a = EvaluateOperand(left);
    bool zero;
    double r = detail::Remainder(a, b, zero);
    if (zero) RaiseParseError(kParseErrorDivisionByZero);
    return r;
}

double PowerOperator::Evaluate() const {
    double a = EvaluateOperand(left);
    return detail::PowerSingle(a, EvaluateOperand(right));
}

#define VX_SINGLE_FORM(Class, Combination) \
    double Class::Evaluate() const {       \
        double a = EvaluateOperand(left);  \
        double b = EvaluateOperand(right); \
        return Combination::apply(a, b);   \
    }

VX_SINGLE_FORM(IsLessThanOperator, LessOp)
VX_SINGLE_FORM(IsGreaterThanOperator, GreaterOp)
VX_SINGLE_FORM(IsEqualToOperator, EqualOp)
VX_SINGLE_FORM(IsNotEqualToOperator, NotEqualOp)
VX_SINGLE_FORM(IsLessThanOrEqualToOperator, LessOrEqualOp)
VX_SINGLE_FORM(IsGreaterThanOrEqualToOperator, GreaterOrEqualOp)
VX_SINGLE_FORM(BitwiseAndOperator, BitwiseAndOp)
VX_SINGLE_FORM(BitwiseInclusiveOrOperator, BitwiseOrOp)
VX_SINGLE_FORM(BitwiseExclusiveOrOperator, BitwiseXorOp)

#undef VX_SINGLE_FORM

double AndOperator::Evaluate() const {
    // The right operand is not evaluated when the left one is 0, so 0 && 1/0 gives 0 and raises
    // nothing. The array forms compute both operands.
    if (EvaluateOperand(left) == 0) return 0.0;
    return EvaluateOperand(right) != 0 ? 1.0 : 0.0;
}

double OrOperator::Evaluate() const {
    if (EvaluateOperand(left) != 0) return 1.0;
    return EvaluateOperand(right) != 0 ? 1.0 : 0.0;
}

// ---------------------------------------------------------------------------------------------
// Constancy: some operands fix the result whatever the other one is.

namespace {

// Constant when either operand is constant with the absorbing value, or when both are constant.
// Each operand's constancy is computed once: chains of these operators stay linear.
bool IsConstantAbsorbing(const Parser* left, const Parser* right, double absorbing) {
    double v;
    bool leftConstant = ValueOf(left, v);
    // The absorbing value alone settles it: for 0 * x the left operand is enough and x is not
    // looked at. x * 3 falls through and is not constant.
    if (leftConstant && v == absorbing) return true;
    bool rightConstant = ValueOf(right, v);
    if (rightConstant && v == absorbing) return true;
    return (!left || leftConstant) && (!right || rightConstant);
}

}  // namespace

bool MultiplyOperator::IsConstant() const { return IsConstantAbsorbing(left.get(), right.get(), 0); }

bool AndOperator::IsConstant() const { return IsConstantAbsorbing(left.get(), right.get(), 0); }

bool BitwiseAndOperator::IsConstant() const { return IsConstantAbsorbing(left.get(), right.get(), 0); }

bool DivideOperator::IsConstant() const {
    double v;
    bool leftConstant = ValueOf(left.get(), v);
    if (leftConstant && v == 0) return true;
    return (!left || leftConstant) && (!right || IsConstantNode(right.get()));
}

bool PowerOperator::IsConstant() const {
    double base, exponent;
    bool baseConstant = ValueOf(left.get(), base);
    // 1^x counts as 1 and 0^x as 0, the same cases that Simplify folds below; an exponent of 0 is
    // tested after them.
    if (baseConstant && (base == 1 || base == 0)) return true;
    bool exponentConstant = ValueOf(right.get(), exponent);
    if (exponentConstant && exponent == 0) return true;
    return (!left || baseConstant) && (!right || exponentConstant);
}

bool OrOperator::IsConstant() const {
    double v;
    bool leftConstant = ValueOf(left.get(), v);
    // Any nonzero value absorbs, not one fixed number, so the shared helper does not fit.
    if (leftConstant && v != 0) return true;
    double w;
    bool rightConstant = ValueOf(right.get(), w);
    if (rightConstant && w != 0) return true;
    return (!left || leftConstant) && (!right || rightConstant);
}

// -1 has all 64 bits set in two's complement, so x | -1 is -1 for any x.
bool BitwiseInclusiveOrOperator::IsConstant() const { return IsConstantAbsorbing(left.get(), right.get(), -1); }

// ---------------------------------------------------------------------------------------------
// Simplification: the base step folds both operands, then the first rule that applies replaces the
// node. Every rule replaces the node, so none applies to a node without a parent.

void PlusOperator::Simplify() {
    OperationParser::Simplify();
    if (!parent) return;
    if (IsConstantWith(left.get(), 0)) {
        // Passed as an rvalue reference, the operand leaves its slot only when the parent takes
        // it. Once that has happened this node is destroyed, so nothing that touches a member may
        // follow in the method.
        ReplaceSelfWith(std::move(right));
    } else if (IsConstantWith(right.get(), 0)) {
        ReplaceSelfWith(std::move(left));
    } else if (*left == *right) {
        // x + x becomes 2 * x. The operand is copied, so this node stays whole until the parent
        // accepts the product.
        ReplaceSelfWith(Op<MultiplyOperator>(Num(2), Copy(left)));
    }
}

void MinusOperator::Simplify() {
    OperationParser::Simplify();
    if (!parent) return;
    if (IsConstantWith(left.get(), 0)) {
        ReplaceSelfWith(AdoptNew<NegFunction>(std::move(right)));
    } else if (IsConstantWith(right.get(), 0)) {
        ReplaceSelfWith(std::move(left));
    } else if (*right == *left) {
        ReplaceSelfWithConstant(0);
    }
}

void MultiplyOperator::Simplify() {
    OperationParser::Simplify();
    if (!parent) return;
    double v;
    if (ValueOf(left.get(), v)) {
        if (v == 0) {
            ReplaceSelfWithConstant(0);
            // The return is needed: the node has been destroyed, and the tests below would read
            // freed operands.
            return;
        }
        if (v == 1) {
            ReplaceSelfWith(std::move(right));
            return;
        }
    }
    if (ValueOf(right.get(), v)) {
        if (v == 0) {
            ReplaceSelfWithConstant(0);
            return;
        }
        if (v == 1) {
            ReplaceSelfWith(std::move(left));
            return;
        }
    }
    // The rule for equal operands comes last, after the 0 and 1 cases have returned: x * x becomes
    // x^2.
    if (*left == *right) ReplaceSelfWith(Op<PowerOperator>(Copy(left), Num(2)));
}

void DivideOperator::Simplify() {
    OperationParser::Simplify();
    if (!parent) return;
    if (IsConstantWith(left.get(), 0))
        ReplaceSelfWithConstant(0);
    else if (*left == *right)
        ReplaceSelfWithConstant(1);
}

void ModulusOperator::Simplify() {
    OperationParser::Simplify();
    if (parent && *left == *right) ReplaceSelfWithConstant(0);
}

void PowerOperator::Simplify() {
    OperationParser::Simplify();
    if (!parent) return;
    double v;
    // The base is tested before the exponent, so 0^0 folds to 0, as PowerOp::apply also computes.
    // v is read only if ValueOf answered true, which the && ensures.
    if (ValueOf(left.get(), v) && (v == 1 || v == 0)) {
        ReplaceSelfWithConstant(v);
    } else if (ValueOf(right.get(), v) && v == 0) {
        ReplaceSelfWithConstant(1);
    } else if (IsConstantWith(right.get(), 1)) {
        ReplaceSelfWith(std::move(left));
    }
}

#define VX_COMPARISON_SIMPLIFY(Class, valueWhenEqual)                           \
    void Class::Simplify() {                                                    \
        OperationParser::Simplify();                                            \
        if (parent && *left == *right) ReplaceSelfWithConstant(valueWhenEqual); \
    }

VX_COMPARISON_SIMPLIFY(IsLessThanOperator, 0)
VX_COMPARISON_SIMPLIFY(IsGreaterThanOperator, 0)
VX_COMPARISON_SIMPLIFY(IsEqualToOperator, 1)
VX_COMPARISON_SIMPLIFY(IsNotEqualToOperator, 0)
VX_COMPARISON_SIMPLIFY(IsLessThanOrEqualToOperator, 1)
VX_COMPARISON_SIMPLIFY(IsGreaterThanOrEqualToOperator, 1)

#undef VX_COMPARISON_SIMPLIFY

void AndOperator::Simplify() {
    OperationParser::Simplify();
    if (!parent) return;
    double v;
    // A nonzero left constant alone is not enough: 1 && x is 0 or 1, not x, so the node stays
    // unless the right side is constant too.
    if (ValueOf(left.get(), v)) {
        if (v == 0)
            ReplaceSelfWithConstant(0);
        else if (right->IsConstant())
            ReplaceSelfWithConstant(Evaluate());
    } else if (IsConstantWith(right.get(), 0)) {
        ReplaceSelfWithConstant(0);
    }
}

void OrOperator::Simplify() {
    OperationParser::Simplify();
    if (!parent) return;
    double v, w;
    if (ValueOf(left.get(), v)) {
        if (v != 0)
            ReplaceSelfWithConstant(1);
        else if (ValueOf(right.get(), w))
            ReplaceSelfWithConstant(w != 0 ? 1 : 0);
    } else if (ValueOf(right.get(), w) && w != 0) {
        ReplaceSelfWithConstant(1);
    }
}

void BitwiseInclusiveOrOperator::Simplify() {
    OperationParser::Simplify();
    if (!parent) return;
    if (IsConstantWith(left.get(), -1) || IsConstantWith(right.get(), -1))
        ReplaceSelfWithConstant(-1);
    else if (IsConstantWith(left.get(), 0))
        ReplaceSelfWith(std::move(right));
    else if (IsConstantWith(right.get(), 0))
        ReplaceSelfWith(std::move(left));
}

void BitwiseExclusiveOrOperator::Simplify() {
    OperationParser::Simplify();
    if (!parent) return;
    if (IsConstantWith(left.get(), 0))
        ReplaceSelfWith(std::move(right));
    else if (IsConstantWith(right.get(), 0))
        ReplaceSelfWith(std::move(left));
}

// For this operator 0 absorbs and -1 is neutral, the reverse of the inclusive or: 6 & -1 becomes
// 6.
void BitwiseAndOperator::Simplify() {
    OperationParser::Simplify();
    if (!parent) return;
    if (*left == *right)
        ReplaceSelfWith(std::move(right));
    else if (IsConstantWith(left.get(), 0) || IsConstantWith(right.get(), 0))
        ReplaceSelfWithConstant(0);
    else if (IsConstantWith(left.get(), -1))
        ReplaceSelfWith(std::move(right));
    else if (IsConstantWith(right.get(), -1))
        ReplaceSelfWith(std::move(left));
}

// ---------------------------------------------------------------------------------------------
// Derivatives (u the left operand, v the right one)

std::unique_ptr<Parser> PlusOperator::PartialDerivative(const char* name) const {
    return Op<PlusOperator>(D(left, name), D(right, name));
}

std::unique_ptr<Parser> MinusOperator::PartialDerivative(const char* name) const {
    return Op<MinusOperator>(D(left, name), D(right, name));
}

std::unique_ptr<Parser> MultiplyOperator::PartialDerivative(const char* name) const {
    // The product rule u'v + uv' uses each factor twice, once differentiated and once as a copy,
    // so the copies leave this tree intact.
    return Op<PlusOperator>(Op<MultiplyOperator>(D(left, name), Copy(right)),
                            Op<MultiplyOperator>(Copy(left), D(right, name)));
}

std::unique_ptr<Parser> DivideOperator::PartialDerivative(const char* name) const {
    // The quotient rule (u'v - uv') / v^2. The order inside the difference matters, since swapping
    // the products flips the sign. For x / 2 it amounts to (1*2 - x*0) / 4, which is 0.5.
    Node numerator = Op<MinusOperator>(Op<MultiplyOperator>(D(left, name), Copy(right)),
                                       Op<MultiplyOperator>(Copy(left), D(right, name)));
    return Op<DivideOperator>(std::move(numerator), Op<PowerOperator>(Copy(right), Num(2)));
}

std::unique_ptr<Parser> PowerOperator::PartialDerivative(const char* name) const {
    const Parser* u = left.get();
    const Parser* v = right.get();
    // General rule for u^v: u' * (v * u^(v-1)) + u^v * (v' * ln u). For x^3 at x = 2 the first
    // term is 1 * (3 * 4) = 12 and the second is 8 * (0 * ln 2) = 0.
    Node first = Op<MultiplyOperator>(
        D(u, name), Op<MultiplyOperator>(Copy(v), Op<PowerOperator>(Copy(u), Op<MinusOperator>(Copy(v), Num(1)))));
    Node second = Op<MultiplyOperator>(Op<PowerOperator>(Copy(u), Copy(v)),
                                       Op<MultiplyOperator>(D(v, name), AdoptNew<LnFunction>(Copy(u))));
    return Op<PlusOperator>(std::move(first), std::move(second));
}

// ---------------------------------------------------------------------------------------------
// The conditional

IfOperator::IfOperator(ParseInfo* leftInfo, ParseInfo* rightInfo) : OperationParser(leftInfo, rightInfo) {
    // The base class has parsed both sides by now, and only a then-else node is accepted on the
    // right. The offsets count from the start of the whole expression: a right side with its
    // bounds at 4 and 9 is reported as 4 and 9.
    if (!dynamic_cast<ThenElseOperator*>(right.get()))
        RaiseParseError(kParseErrorMissingThenElse, rightInfo->segmentStart - rightInfo->expression,
                        rightInfo->segmentEnd - rightInfo->expression);
}

IfOperator::IfOperator(std::unique_ptr<Parser> leftNode, std::unique_ptr<Parser> rightNode)
    : OperationParser(std::move(leftNode), std::move(rightNode)) {
    if (!dynamic_cast<ThenElseOperator*>(right.get())) RaiseParseError(kParseErrorMissingThenElse);
}

const ThenElseOperator* IfOperator::Branches() const {
    // Checked again at each use because right is public and can be replaced after construction.
    // Raising here means callers get a usable pointer and need no null test.
    const auto* branches = dynamic_cast<const ThenElseOperator*>(right.get());
    if (!branches) RaiseParseError(kParseErrorMissingThenElse);
    return branches;
}

double IfOperator::Evaluate() const {
    double condition = EvaluateOperand(left);
    // Only the chosen branch is evaluated, so an error in the other one is not raised. Any nonzero
    // condition, NaN included, picks the left branch.
    return Branches()->Evaluate(condition != 0 ? 1 : 0);
}

std::unique_ptr<double[]> IfOperator::EvaluateMultiple(int count) const {
    return Branches()->EvaluateMultiple(left.get(), count);
}

std::unique_ptr<double[]> IfOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    return Branches()->EvaluateMultipleSafely(left.get(), flags, count);
}

void IfOperator::Simplify() {
    OperationParser::Simplify();
    // Looked up after the base step, which may have replaced the operands.
    auto* branches = dynamic_cast<ThenElseOperator*>(right.get());
    if (!branches || !parent) return;
    double condition;
    if (ValueOf(left.get(), condition))
        branches->IfThenElseSimplify(parent, condition != 0 ? 1.0 : 0.0);
    else if (branches->AreArgumentsIdentical())
        branches->IfThenElseSimplify(parent, 1.0);
}

std::unique_ptr<Parser> IfOperator::PartialDerivative(const char* name) const {
    // The condition is copied, not differentiated, and the derivative of the right side is again a
    // then-else node, as the constructor demands.
    return Op<IfOperator>(Copy(left), D(right, name));
}

// Branches have no value without a condition. The body has no return statement, so it relies on
// RaiseParseError not coming back.
double ThenElseOperator::Evaluate() const { RaiseParseError(kParseErrorMissingIf); }

std::unique_ptr<double[]> ThenElseOperator::EvaluateMultiple(int) const { return nullptr; }

std::unique_ptr<double[]> ThenElseOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    return Parser::EvaluateMultipleSafely(flags, count);
}

double ThenElseOperator::Evaluate(int condition) const {
    return condition ? EvaluateOperand(left) : EvaluateOperand(right);
}

std::unique_ptr<double[]> ThenElseOperator::EvaluateMultiple(const Parser* condition, int count) const {
    // Condition and branches are computed for the sets first, then merged into one branch's array.
    // A constant branch is not spread: with condition 1, 0, left 7 and right values 3, 4 the
    // result is 7, 4.
    Array c(condition->EvaluateMultiple(count));
    if (!c) return nullptr;
    if (left->IsAConstant()) {
        Array r(right->EvaluateMultiple(count));
        if (!r) return nullptr;
        const double value = EvaluateOperand(left);
        for (int i = 0; i < count; ++i)
            if (c[i] != 0) r[i] = value;
        return r;
    }
    Array l(left->EvaluateMultiple(count));
    if (!l) return nullptr;
    if (right->IsAConstant()) {
        const double value = EvaluateOperand(right);
        for (int i = 0; i < count; ++i)
            if (c[i] == 0) l[i] = value;
        return l;
    }
    Array r(right->EvaluateMultiple(count));
    if (!r) return nullptr;
    for (int i = 0; i < count; ++i)
        if (c[i] == 0) l[i] = r[i];
    return l;
}

std::unique_ptr<double[]> ThenElseOperator::EvaluateMultipleSafely(const Parser* condition, unsigned char* flags,
                                                                   int count) const {
    // The condition and then the branches write to one flags array. A set flagged by any of them
    // is left out of the merge, so its slot keeps what the output array held.
    Array c(condition->EvaluateMultipleSafely(flags, count));
    if (!c) return nullptr;
    if (left->IsAConstant()) {
        Array r(right->EvaluateMultipleSafely(flags, count));
        if (!r) return nullptr;
        const double value = EvaluateOperand(left);
        for (int i = 0; i < count; ++i)
            if (flags[i] == 0 && c[i] != 0) r[i] = value;
        return r;
    }
    Array l(left->EvaluateMultipleSafely(flags, count));
    if (!l) return nullptr;
    if (right->IsAConstant()) {
        const double value = EvaluateOperand(right);
        for (int i = 0; i < count; ++i)
            if (flags[i] == 0 && c[i] == 0) l[i] = value;
        return l;
    }
    Array r(right->EvaluateMultipleSafely(flags, count));
    if (!r) return nullptr;
    for (int i = 0; i < count; ++i)
        if (flags[i] == 0 && c[i] == 0) l[i] = r[i];
    return l;
}

void ThenElseOperator::Simplify() {
    OperationParser::Simplify();
    // A then-else node belongs directly under an IfOperator. The cast of a null parent is null
    // too, so simplifying such a node as a root raises the same error.
    if (!dynamic_cast<IfOperator*>(parent)) RaiseParseError(kParseErrorMissingIf);
}

void ThenElseOperator::IfThenElseSimplify(Parser* owner, double truth) {
    // The conditional is this node's parent, and owner is the conditional's own parent. A truth of
    // 1.0 moves the left branch up and 0.0 the right one; after the call this node is gone.
    Parser* conditional = parent;
    if (!owner || !conditional) return;
    std::unique_ptr<Parser>& slot = truth != 0 ? left : right;
    // Releases the conditional with its condition, this node and the other branch.
    owner->ReplaceArgument(conditional, std::move(slot));
}

// Lets IfOperator::Simplify drop a condition that makes no difference: c ? y : y becomes y, even
// though c depends on variables.
bool ThenElseOperator::AreArgumentsIdentical() const { return left && right && *left == *right; }

std::unique_ptr<Parser> ThenElseOperator::PartialDerivative(const char* name) const {
    return Op<ThenElseOperator>(D(left, name), D(right, name));
}
