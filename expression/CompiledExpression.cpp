#include "expression/CompiledExpression.h"

#include <new>
#include <typeinfo>

#include "expression/Constant.h"
#include "expression/ExpressionArithmetic.h"
#include "expression/FunctionInterpreter.h"
#include "expression/FunctionParser.h"
#include "expression/MathFunctions.h"
#include "expression/Operators.h"
#include "expression/Variable.h"

namespace detail {

namespace {

// Whether the node is exactly of class T: a class derived from T may evaluate otherwise. The
// type records are compared by address, which never takes another class for T (at worst a
// copy of T's record made elsewhere is not recognised, and the node is walked).
template <class T>
bool Is(const Parser* node) {
    return &typeid(*node) == &typeid(T);
}

}  // namespace

// The code of an operator class with a step of its own (its form over two inputs), or false.
bool CompiledExpression::CodeOf(const Parser* node, Code& code) {
    if (Is<PlusOperator>(node))
        code = kAddII;
    else if (Is<MinusOperator>(node))
        code = kSubtractII;
    else if (Is<MultiplyOperator>(node))
        code = kMultiplyII;
    else if (Is<DivideOperator>(node))
        code = kDivideII;
    else if (Is<PowerOperator>(node))
        code = kPowerII;
    else if (Is<IsLessThanOperator>(node))
        code = kLessII;
    else if (Is<IsGreaterThanOperator>(node))
        code = kGreaterII;
    else if (Is<IsEqualToOperator>(node))
        code = kEqualII;
    else if (Is<IsNotEqualToOperator>(node))
        code = kNotEqualII;
    else if (Is<IsLessThanOrEqualToOperator>(node))
        code = kLessOrEqualII;
    else if (Is<IsGreaterThanOrEqualToOperator>(node))
        code = kGreaterOrEqualII;
    else
        return false;
    return true;
}

void CompiledExpression::Clear() noexcept {
    steps_.clear();
    root_ = nullptr;
    top_ = nullptr;
    table_ = nullptr;
    tableEnd_ = nullptr;
}

void CompiledExpression::Compile(const FunctionInterpreter& root, uint64_t generation) noexcept {
    Clear();
    top_ = root.tree.get();
    generation_ = generation;
    table_ = root.variableTable.data();
    tableEnd_ = table_ + root.variableTable.size();
    if (!root.tree) return;
    root_ = &root;
    parked_ = 0;
    parkNext_ = false;
    full_ = false;
    try {
        Measure(root.tree.get());
        Emit(root.tree.get(), shapes_.size() - 1);
    } catch (const std::bad_alloc&) {
        full_ = true;
    }
    shapes_ = {};
    // A leaf or a lone walk gains nothing over the tree.
    if (full_ || steps_.empty() || (steps_.size() == 1 && steps_[0].code == kWalk)) {
        steps_.clear();
        return;
    }
    try {
        Push(kEnd);
    } catch (const std::bad_alloc&) {
        steps_.clear();
        return;
    }
    static const void* const* const labels = [] {
        const void* const* table = nullptr;
        Execute(nullptr, &table);
        return table;
    }();
    for (Step& step : steps_) step.target = labels[step.code];
}

// The code that parks r first and then does what `code` does, or `code` itself when there is none.
CompiledExpression::Code CompiledExpression::ParkingFirst(Code code) {
    if (code < kSinI) return code % kForms == 0 ? static_cast<Code>(code + kForms - 1) : code;
    switch (code) {
        case kSinI: return kSinKI;
        case kCosI: return kCosKI;
        case kApplyI: return kApplyKI;
        case kTestZeroI: return kTestZeroKI;
        case kWalk: return kWalkK;
        default: return code;
    }
}

CompiledExpression::Step& CompiledExpression::Push(Code code, const double* a, const double* b) {
    if (parkNext_) {
        parkNext_ = false;
        const Code parking = ParkingFirst(code);
        if (parking == code) Push(kPark);
        code = parking;
    }
    Step step;
    step.code = code;
    step.a = a;
    step.b = b;
    steps_.push_back(step);
    return steps_.back();
}

// Parks r: the step that begins the computation of the sibling does it first.
void CompiledExpression::Park() {
    if (++parked_ > kMaxParked) full_ = true;
    if (parkNext_) Push(kPark);
    parkNext_ = true;
}

// Whether the node is an input read in place: a Constant, or a variable of the interpreter's table.
bool CompiledExpression::IsLeaf(const Parser* node) const {
    if (node->nodeKind == Parser::kConstantNode) return Is<Constant>(node);
    if (node->nodeKind != Parser::kVariableNode || !Is<Variable>(node)) return false;
    const auto* variable = static_cast<const Variable*>(node);
    return variable->root == root_ && variable->index >= 0 && variable->index < tableEnd_ - table_;
}

// How the form computes a node: an input, a function step over its argument, an operator step
// over its two operands, or a walk of the node.
CompiledExpression::Kind CompiledExpression::KindOf(const Parser* node, Code& code) const {
    if (IsLeaf(node)) return Kind::kInput;
    if (node->nodeKind == Parser::kPureFunctionNode) {
        const auto* function = dynamic_cast<const FunctionParser*>(node);
        return function && function->argument && function->applyFunction ? Kind::kFunction : Kind::kWalk;
    }
    if (!CodeOf(node, code)) return Kind::kWalk;
    const auto* op = static_cast<const OperationParser*>(node);
    return op->left && op->right ? Kind::kOperator : Kind::kWalk;
}

// Records the shape of the node's subtree after those of its operands (the subtrees the form
// computes, in post-order).
void CompiledExpression::Measure(const Parser* node) {
    Code code = kAddII;
    switch (KindOf(node, code)) {
        case Kind::kInput: shapes_.push_back({1, 0, true, Kind::kInput, code}); return;
        case Kind::kWalk: shapes_.push_back({1, kCallWeight, false, Kind::kWalk, code}); return;
        case Kind::kFunction: {
            Measure(static_cast<const FunctionParser*>(node)->argument.get());
            const Shape argument = shapes_.back();
            shapes_.push_back(
                {argument.nodes + 1, argument.weight + kCallWeight, argument.silent, Kind::kFunction, code});
            return;
        }
        case Kind::kOperator: {
            const auto* op = static_cast<const OperationParser*>(node);
            Measure(op->left.get());
            Measure(op->right.get());
            const Shape right = shapes_.back();
            const Shape left = shapes_[shapes_.size() - 1 - right.nodes];
            const uint32_t own = code == kDivideII ? 3 : code == kPowerII ? 2 : 1;
            shapes_.push_back({left.nodes + right.nodes + 1, left.weight + right.weight + own,
                               left.silent && right.silent && code != kDivideII, Kind::kOperator, code});
            return;
        }
    }
}

// Emits the steps that compute the value of `node`, whose shape is shapes_[at], and answers where
// it is then.
CompiledExpression::Operand CompiledExpression::Emit(const Parser* node, size_t at) {
    if (full_) return {nullptr};
    const Code code = shapes_[at].code;
    switch (shapes_[at].kind) {
        case Kind::kInput:
            if (node->nodeKind == Parser::kConstantNode) return {&static_cast<const Constant*>(node)->value};
            return {&table_[static_cast<const Variable*>(node)->index].value};
        case Kind::kWalk: Push(kWalk).node = node; return {nullptr};
        case Kind::kFunction: {
            const auto* function = static_cast<const FunctionParser*>(node);
            const Operand x = Emit(function->argument.get(), at - 1);
            if (Is<SinFunction>(node))
                Push(x.input ? kSinI : kSinR, x.input);
            else if (Is<CosFunction>(node))
                Push(x.input ? kCosI : kCosR, x.input);
            else
                Push(x.input ? kApplyI : kApplyR, x.input).apply = function->applyFunction;
            return {nullptr};
        }
        case Kind::kOperator: break;
    }
    const auto* op = static_cast<const OperationParser*>(node);
    const size_t right = at - 1;
    const size_t left = right - shapes_[right].nodes;
    if (code == kDivideII) return EmitDivision(op->left.get(), left, op->right.get(), right);
    return EmitBinary(code, op->left.get(), left, op->right.get(), right);
}

// The left operand first, then the right one, as the tree evaluates them. When both need steps
// and one of them can neither fail nor draw a random number, the order cannot be told apart: the
// heavier one then comes last, so that its value goes straight into the operation while the
// lighter one waits parked.
CompiledExpression::Operand CompiledExpression::EmitBinary(Code code, const Parser* left, size_t leftAt,
                                                           const Parser* right, size_t rightAt) {
    const Shape& l = shapes_[leftAt];
    const Shape& r = shapes_[rightAt];
    if (l.nodes > 1 && r.nodes > 1 && (l.silent || r.silent) && l.weight > r.weight) {
        Emit(right, rightAt);
        Park();
        Emit(left, leftAt);
        Push(static_cast<Code>(code + 4));
        --parked_;
        return {nullptr};
    }
    const Operand a = Emit(left, leftAt);
    const bool park = !a.input && !IsLeaf(right);
    if (park) Park();
    const Operand b = Emit(right, rightAt);
    if (park) {
        Push(static_cast<Code>(code + 3));
        --parked_;
    } else if (!a.input) {
        Push(static_cast<Code>(code + 1), nullptr, b.input);
    } else if (!b.input) {
        Push(static_cast<Code>(code + 2), a.input);
    } else {
        Push(code, a.input, b.input);
    }
    return {nullptr};
}

// The divisor first, tested before the dividend's steps run, as the tree does. A dividend that is a
// leaf has no steps: the division's own test comes in time.
CompiledExpression::Operand CompiledExpression::EmitDivision(const Parser* dividend, size_t dividendAt,
                                                             const Parser* divisor, size_t divisorAt) {
    const Operand b = Emit(divisor, divisorAt);
    if (IsLeaf(dividend)) {
        const Operand a = Emit(dividend, dividendAt);
        if (b.input)
            Push(kDivideII, a.input, b.input);
        else
            Push(kDivideIR, a.input);
    } else if (b.input) {
        Push(kTestZeroI, b.input);
        Emit(dividend, dividendAt);
        Push(kDivideRI, nullptr, b.input);
    } else {
        Push(kTestZeroR);
        Park();
        Emit(dividend, dividendAt);
        Push(kDivideRP);
        --parked_;
    }
    return {nullptr};
}

namespace {

inline double Divide(double a, double b) {
    if (b == 0) RaiseParseError(kParseErrorDivisionByZero);
    return a / b;
}

}  // namespace

double CompiledExpression::Execute(const Step* step, const void* const** labels) {
    // Each step jumps straight to its successor's code, whose address it holds: the list ends with
    // kEnd, so no bound is tested between steps.
#define VX_FORMS(name) &&name##II, &&name##RI, &&name##IR, &&name##PR, &&name##RP, &&name##KII
    static const void* const kCode[] = {VX_FORMS(add),
                                        VX_FORMS(subtract),
                                        VX_FORMS(multiply),
                                        VX_FORMS(divide),
                                        VX_FORMS(power),
                                        VX_FORMS(less),
                                        VX_FORMS(greater),
                                        VX_FORMS(equal),
                                        VX_FORMS(notEqual),
                                        VX_FORMS(lessOrEqual),
                                        VX_FORMS(greaterOrEqual),
                                        &&sinI,
                                        &&sinR,
                                        &&sinKI,
                                        &&cosI,
                                        &&cosR,
                                        &&cosKI,
                                        &&applyI,
                                        &&applyR,
                                        &&applyKI,
                                        &&testZeroI,
                                        &&testZeroR,
                                        &&testZeroKI,
                                        &&walk,
                                        &&walkK,
                                        &&park,
                                        &&end};
#undef VX_FORMS
    static_assert(sizeof kCode / sizeof kCode[0] == kEnd + 1);
    static_assert(kAddKII - kAddII == kForms - 1 && kSubtractII == kForms);
    if (labels) {
        *labels = kCode;
        return 0;
    }
    double parked[kMaxParked];
    double* p = parked;  // above the value parked last
    double r = 0;        // the running value
#define VX_NEXT \
    ++step;     \
    goto * step->target
#define VX_FORM(label, first, left, right, value) \
    label : {                                     \
        first;                                    \
        const double a = (left);                  \
        const double b = (right);                 \
        r = (value);                              \
        VX_NEXT;                                  \
    }
#define VX_BINARY(name, value)                     \
    VX_FORM(name##II, , *step->a, *step->b, value) \
    VX_FORM(name##RI, , r, *step->b, value)        \
    VX_FORM(name##IR, , *step->a, r, value)        \
    VX_FORM(name##PR, , *--p, r, value)            \
    VX_FORM(name##RP, , r, *--p, value)            \
    VX_FORM(name##KII, *p++ = r, *step->a, *step->b, value)
    goto * step->target;
    VX_BINARY(add, a + b)
    VX_BINARY(subtract, a - b)
    VX_BINARY(multiply, a * b)
    VX_BINARY(divide, Divide(a, b))
    VX_BINARY(power, PowerSingle(a, b))
    VX_BINARY(less, a < b ? 1.0 : 0.0)
    VX_BINARY(greater, a > b ? 1.0 : 0.0)
    VX_BINARY(equal, a == b ? 1.0 : 0.0)
    VX_BINARY(notEqual, a != b ? 1.0 : 0.0)
    VX_BINARY(lessOrEqual, a <= b ? 1.0 : 0.0)
    VX_BINARY(greaterOrEqual, a >= b ? 1.0 : 0.0)
sinKI:
    *p++ = r;
sinI:
    r = SinDegrees(*step->a);
    VX_NEXT;
sinR:
    r = SinDegrees(r);
    VX_NEXT;
cosKI:
    *p++ = r;
cosI:
    r = CosDegrees(*step->a);
    VX_NEXT;
cosR:
    r = CosDegrees(r);
    VX_NEXT;
applyKI:
    *p++ = r;
applyI:
    r = step->apply(*step->a);
    VX_NEXT;
applyR:
    r = step->apply(r);
    VX_NEXT;
testZeroKI:
    *p++ = r;
testZeroI:
    if (*step->a == 0) RaiseParseError(kParseErrorDivisionByZero);
    VX_NEXT;
testZeroR:
    if (r == 0) RaiseParseError(kParseErrorDivisionByZero);
    VX_NEXT;
walkK:
    *p++ = r;
walk:
    r = step->node->Evaluate();
    VX_NEXT;
park:
    *p++ = r;
    VX_NEXT;
end:
#undef VX_BINARY
#undef VX_FORM
#undef VX_NEXT
    return r;
}

}  // namespace detail
