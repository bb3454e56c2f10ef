#include "expression/CompiledExpression.h"

#include <new>
#include <typeinfo>

#include "expression/Constant.h"
#include "expression/ExpressionArithmetic.h"
#include "expression/FunctionInterpreter.h"
#include "expression/FunctionParser.h"
#include "expression/Operators.h"
#include "expression/Variable.h"

namespace detail {

namespace {

using Compiled = CompiledExpression;
using Step = Compiled::Step;
using Frame = Compiled::Frame;
using Source = Compiled::Source;

// The operators with a step of their own, as the single evaluation combines them.
struct Plus {
    static double apply(double a, double b) { return a + b; }
};
struct Minus {
    static double apply(double a, double b) { return a - b; }
};
struct Multiply {
    static double apply(double a, double b) { return a * b; }
};
struct Divide {
    static double apply(double a, double b) {
        if (b == 0) RaiseParseError(kParseErrorDivisionByZero);
        return a / b;
    }
};
struct Power {
    static double apply(double a, double b) { return PowerSingle(a, b); }
};
struct Less {
    static double apply(double a, double b) { return a < b ? 1.0 : 0.0; }
};
struct Greater {
    static double apply(double a, double b) { return a > b ? 1.0 : 0.0; }
};
struct Equal {
    static double apply(double a, double b) { return a == b ? 1.0 : 0.0; }
};
struct NotEqual {
    static double apply(double a, double b) { return a != b ? 1.0 : 0.0; }
};
struct LessOrEqual {
    static double apply(double a, double b) { return a <= b ? 1.0 : 0.0; }
};
struct GreaterOrEqual {
    static double apply(double a, double b) { return a >= b ? 1.0 : 0.0; }
};

template <Source S>
inline double Read(const Parser* node, double*& top, const Frame& frame) {
    if constexpr (S == Compiled::kStack) {
        (void)node;
        (void)frame;
        return *--top;
    } else if constexpr (S == Compiled::kConstant) {
        (void)top;
        (void)frame;
        return static_cast<const Constant*>(node)->value;
    } else {
        (void)top;
        const int32_t index = static_cast<const Variable*>(node)->index;
        if (static_cast<size_t>(index) < frame.size) return frame.table[index].value;
        return frame.root->GetVariableValue(index);
    }
}

template <class Op, Source A, Source B, bool reversed>
double* RunBinary(const Step& step, double* top, const Frame& frame) {
    double a, b;
    if constexpr (reversed) {
        a = *--top;
        b = *--top;
    } else {
        b = Read<B>(step.b, top, frame);
        a = Read<A>(step.a, top, frame);
    }
    *top++ = Op::apply(a, b);
    return top;
}

template <Source A>
double* RunApply(const Step& step, double* top, const Frame& frame) {
    const double x = Read<A>(step.a, top, frame);
    *top++ = static_cast<const FunctionParser*>(step.node)->applyFunction(x);
    return top;
}

// The divisor's test before the dividend's steps run; a divisor from the stack stays there.
template <Source B>
double* RunCheckDivisor(const Step& step, double* top, const Frame& frame) {
    double divisor;
    if constexpr (B == Compiled::kStack)
        divisor = top[-1];
    else
        divisor = Read<B>(step.b, top, frame);
    if (divisor == 0) RaiseParseError(kParseErrorDivisionByZero);
    return top;
}

double* RunWalk(const Step& step, double* top, const Frame&) {
    *top++ = step.node->Evaluate();
    return top;
}

template <class Op>
Compiled::StepFunction Binary(Source a, Source b, bool reversed) {
    if (reversed) return &RunBinary<Op, Compiled::kStack, Compiled::kStack, true>;
    switch (a) {
        case Compiled::kStack:
            switch (b) {
                case Compiled::kStack: return &RunBinary<Op, Compiled::kStack, Compiled::kStack, false>;
                case Compiled::kConstant: return &RunBinary<Op, Compiled::kStack, Compiled::kConstant, false>;
                default: return &RunBinary<Op, Compiled::kStack, Compiled::kVariable, false>;
            }
        case Compiled::kConstant:
            switch (b) {
                case Compiled::kStack: return &RunBinary<Op, Compiled::kConstant, Compiled::kStack, false>;
                case Compiled::kConstant: return &RunBinary<Op, Compiled::kConstant, Compiled::kConstant, false>;
                default: return &RunBinary<Op, Compiled::kConstant, Compiled::kVariable, false>;
            }
        default:
            switch (b) {
                case Compiled::kStack: return &RunBinary<Op, Compiled::kVariable, Compiled::kStack, false>;
                case Compiled::kConstant: return &RunBinary<Op, Compiled::kVariable, Compiled::kConstant, false>;
                default: return &RunBinary<Op, Compiled::kVariable, Compiled::kVariable, false>;
            }
    }
}

Compiled::StepFunction Apply(Source a) {
    switch (a) {
        case Compiled::kStack: return &RunApply<Compiled::kStack>;
        case Compiled::kConstant: return &RunApply<Compiled::kConstant>;
        default: return &RunApply<Compiled::kVariable>;
    }
}

Compiled::StepFunction CheckDivisor(Source b) {
    switch (b) {
        case Compiled::kStack: return &RunCheckDivisor<Compiled::kStack>;
        case Compiled::kConstant: return &RunCheckDivisor<Compiled::kConstant>;
        default: return &RunCheckDivisor<Compiled::kVariable>;
    }
}

// The step maker of an operator class, null for the classes without a step. Exact classes only:
// a class derived from one of these may evaluate otherwise.
using BinaryMaker = Compiled::StepFunction (*)(Source, Source, bool);
BinaryMaker BinaryOf(const Parser* node) {
    const std::type_info& type = typeid(*node);
    if (type == typeid(PlusOperator)) return &Binary<Plus>;
    if (type == typeid(MinusOperator)) return &Binary<Minus>;
    if (type == typeid(MultiplyOperator)) return &Binary<Multiply>;
    if (type == typeid(DivideOperator)) return &Binary<Divide>;
    if (type == typeid(PowerOperator)) return &Binary<Power>;
    if (type == typeid(IsLessThanOperator)) return &Binary<Less>;
    if (type == typeid(IsGreaterThanOperator)) return &Binary<Greater>;
    if (type == typeid(IsEqualToOperator)) return &Binary<Equal>;
    if (type == typeid(IsNotEqualToOperator)) return &Binary<NotEqual>;
    if (type == typeid(IsLessThanOrEqualToOperator)) return &Binary<LessOrEqual>;
    if (type == typeid(IsGreaterThanOrEqualToOperator)) return &Binary<GreaterOrEqual>;
    return nullptr;
}

}  // namespace

void CompiledExpression::Clear() noexcept {
    checks_.clear();
    variables_.clear();
    divisors_.clear();
    steps_.clear();
    root_ = nullptr;
}

void CompiledExpression::Compile(const FunctionInterpreter* root) noexcept {
    Clear();
    if (!root || !root->tree) return;
    root_ = root;
    depth_ = deepest_ = 0;
    try {
        Emit(root->tree);
    } catch (const std::bad_alloc&) {
        Clear();
        return;
    }
    // A lone walk gains nothing over the tree.
    if (deepest_ > kMaxStack || steps_.empty() || (steps_.size() == 1 && steps_[0].run == &RunWalk)) Clear();
}

void CompiledExpression::Push(StepFunction run, const Parser* node, const Operand& a, const Operand& b) {
    steps_.push_back({run, node, a.node, b.node});
}

CompiledExpression::Operand CompiledExpression::Walk(const Parser* node) {
    Push(&RunWalk, node, {}, {});
    if (++depth_ > deepest_) deepest_ = depth_;
    return {kStack, node};
}

// Emits the steps that leave the value of the node held by `link` on the stack, or answers the node
// as an operand read in place.
CompiledExpression::Operand CompiledExpression::Emit(const std::unique_ptr<Parser>& link) {
    const Parser* node = link.get();
    checks_.push_back({&link, node, node->serial});
    if (node->nodeKind == Parser::kConstantNode && typeid(*node) == typeid(Constant)) return {kConstant, node};
    if (node->nodeKind == Parser::kVariableNode && typeid(*node) == typeid(Variable) &&
        static_cast<const Variable*>(node)->root == root_) {
        variables_.push_back(static_cast<const Variable*>(node));
        return {kVariable, node};
    }
    if (depth_ > kMaxStack) return Walk(node);
    if (node->nodeKind == Parser::kPureFunctionNode) {
        const auto* function = dynamic_cast<const FunctionParser*>(node);
        if (!function || !function->argument || !function->applyFunction) return Walk(node);
        Operand a = Emit(function->argument);
        if (a.source == kStack) --depth_;
        Push(Apply(a.source), node, a, {});
        if (++depth_ > deepest_) deepest_ = depth_;
        return {kStack, node};
    }
    BinaryMaker binary = BinaryOf(node);
    const auto* op = static_cast<const OperationParser*>(node);
    if (!binary || !op->left || !op->right) return Walk(node);
    Operand a, b;
    bool reversed = false;
    if (binary == &Binary<Divide>) {
        // The divisor first, tested before the dividend's steps run, as the tree does. A dividend
        // read in place adds no steps, and a divisor that is a nonzero number needs no test.
        b = Emit(op->right);
        const bool fixed = b.source == kConstant && static_cast<const Constant*>(b.node)->value != 0;
        if (fixed) {
            divisors_.push_back(static_cast<const Constant*>(b.node));
        } else {
            Push(CheckDivisor(b.source), node, {}, b);
        }
        const size_t before = steps_.size();
        a = Emit(op->left);
        if (!fixed && steps_.size() == before) steps_.pop_back();
        reversed = a.source == kStack && b.source == kStack;
    } else {
        a = Emit(op->left);
        b = Emit(op->right);
    }
    if (a.source == kStack) --depth_;
    if (b.source == kStack) --depth_;
    Push(binary(a.source, b.source, reversed), node, a, b);
    if (++depth_ > deepest_) deepest_ = depth_;
    return {kStack, node};
}

bool CompiledExpression::Run(double& value) const {
    if (steps_.empty()) return false;
    // Owners come before what they own: each node is reached through a link already found intact,
    // so it is alive when read.
    for (const Check& check : checks_)
        if (check.link->get() != check.node || check.node->serial != check.serial) return false;
    for (const Variable* variable : variables_)
        if (variable->root != root_) return false;
    for (const Constant* divisor : divisors_)
        if (divisor->value == 0) return false;
    const Frame frame = {root_->variableTable.data(), root_->variableTable.size(), root_};
    double stack[kMaxStack];
    double* top = stack;
    for (const Step& step : steps_) top = step.run(step, top, frame);
    value = stack[0];
    return true;
}

}  // namespace detail
