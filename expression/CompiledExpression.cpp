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

// The code of an operator class with a step of its own, or false. Exact classes only: a class
// derived from one of these may evaluate otherwise.
bool CodeOf(const Parser* node, Compiled::Code& code) {
    const std::type_info& type = typeid(*node);
    if (type == typeid(PlusOperator))
        code = Compiled::kAdd;
    else if (type == typeid(MinusOperator))
        code = Compiled::kSubtract;
    else if (type == typeid(MultiplyOperator))
        code = Compiled::kMultiply;
    else if (type == typeid(DivideOperator))
        code = Compiled::kDivide;
    else if (type == typeid(PowerOperator))
        code = Compiled::kPower;
    else if (type == typeid(IsLessThanOperator))
        code = Compiled::kLess;
    else if (type == typeid(IsGreaterThanOperator))
        code = Compiled::kGreater;
    else if (type == typeid(IsEqualToOperator))
        code = Compiled::kEqual;
    else if (type == typeid(IsNotEqualToOperator))
        code = Compiled::kNotEqual;
    else if (type == typeid(IsLessThanOrEqualToOperator))
        code = Compiled::kLessOrEqual;
    else if (type == typeid(IsGreaterThanOrEqualToOperator))
        code = Compiled::kGreaterOrEqual;
    else
        return false;
    return true;
}

}  // namespace

void CompiledExpression::Clear() noexcept {
    constants_.clear();
    variables_.clear();
    steps_.clear();
    root_ = nullptr;
    top_ = nullptr;
}

void CompiledExpression::Compile(const FunctionInterpreter& root, uint64_t generation) noexcept {
    Clear();
    top_ = root.tree.get();
    generation_ = generation;
    if (!root.tree) return;
    root_ = &root;
    slots_ = 0;
    full_ = false;
    try {
        result_ = Emit(root.tree.get());
    } catch (const std::bad_alloc&) {
        full_ = true;
    }
    // A lone walk gains nothing over the tree.
    if (full_ || steps_.empty() || (steps_.size() == 1 && steps_[0].code == kWalk)) {
        constants_.clear();
        variables_.clear();
        steps_.clear();
        return;
    }
    try {
        steps_.push_back({kEnd, 0, 0, 0, nullptr, nullptr});
    } catch (const std::bad_alloc&) {
        Clear();
        top_ = root.tree.get();
    }
}

uint16_t CompiledExpression::NewSlot() {
    if (slots_ >= kMaxSlots) {
        full_ = true;
        return 0;
    }
    return static_cast<uint16_t>(slots_++);
}

void CompiledExpression::Push(Code code, uint16_t a, uint16_t b, uint16_t out, const Parser* node) {
    Step step = {code, a, b, out, nullptr, node};
    if (code == kApply) step.apply = static_cast<const FunctionParser*>(node)->applyFunction;
    steps_.push_back(step);
}

uint16_t CompiledExpression::Walk(const Parser* node) {
    const uint16_t out = NewSlot();
    Push(kWalk, 0, 0, out, node);
    return out;
}

// Emits the steps that leave the value of `node` in a slot, and answers the slot.
uint16_t CompiledExpression::Emit(const Parser* node) {
    if (full_) return 0;
    if (node->nodeKind == Parser::kConstantNode && typeid(*node) == typeid(Constant)) {
        const uint16_t slot = NewSlot();
        constants_.push_back({&static_cast<const Constant*>(node)->value, 0, slot});
        return slot;
    }
    if (node->nodeKind == Parser::kVariableNode && typeid(*node) == typeid(Variable) &&
        static_cast<const Variable*>(node)->root == root_) {
        // One slot per variable, however often the tree names it.
        const int32_t index = static_cast<const Variable*>(node)->index;
        for (const Input& input : variables_)
            if (input.index == index) return input.slot;
        const uint16_t slot = NewSlot();
        variables_.push_back({nullptr, index, slot});
        return slot;
    }
    if (node->nodeKind == Parser::kPureFunctionNode) {
        const auto* function = dynamic_cast<const FunctionParser*>(node);
        if (!function || !function->argument || !function->applyFunction) return Walk(node);
        const uint16_t a = Emit(function->argument.get());
        const uint16_t out = NewSlot();
        Push(kApply, a, 0, out, node);
        return out;
    }
    Code code;
    if (!CodeOf(node, code)) return Walk(node);
    const auto* op = static_cast<const OperationParser*>(node);
    if (!op->left || !op->right) return Walk(node);
    uint16_t a, b;
    if (code == kDivide) {
        // The divisor first, tested before the dividend's steps run, as the tree does. A dividend
        // that is a leaf adds no steps and needs no test of its own.
        b = Emit(op->right.get());
        Push(kTestZero, 0, b, 0, node);
        const size_t before = steps_.size();
        a = Emit(op->left.get());
        if (steps_.size() == before) steps_.pop_back();
    } else {
        a = Emit(op->left.get());
        b = Emit(op->right.get());
    }
    const uint16_t out = NewSlot();
    Push(code, a, b, out, node);
    return out;
}

double CompiledExpression::Run(const FunctionInterpreter& root) const {
    double slot[kMaxSlots];
    for (const Input& input : constants_) slot[input.slot] = *input.constant;
    const VariableRecord* table = root.variableTable.data();
    const size_t size = root.variableTable.size();
    for (const Input& input : variables_) {
        const auto index = static_cast<size_t>(input.index);
        slot[input.slot] = index < size ? table[index].value : root.GetVariableValue(input.index);
    }
    // Each step jumps straight to the next one's code: the list ends with kEnd, so no bound is
    // tested between steps.
    static void* const kCode[] = {&&add,      &&subtract, &&multiply, &&divide,      &&power,          &&less,
                                  &&greater,  &&equal,    &&notEqual, &&lessOrEqual, &&greaterOrEqual, &&apply,
                                  &&testZero, &&walk,     &&end};
    static_assert(sizeof kCode / sizeof kCode[0] == kEnd + 1);
    const Step* step = steps_.data();
    double* const s = slot;
#define VX_NEXT(value)      \
    s[step->out] = (value); \
    ++step;                 \
    goto* kCode[step->code]
    goto* kCode[step->code];
add:
    VX_NEXT(s[step->a] + s[step->b]);
subtract:
    VX_NEXT(s[step->a] - s[step->b]);
multiply:
    VX_NEXT(s[step->a] * s[step->b]);
divide:
    if (s[step->b] == 0) RaiseParseError(kParseErrorDivisionByZero);
    VX_NEXT(s[step->a] / s[step->b]);
power:
    VX_NEXT(PowerSingle(s[step->a], s[step->b]));
less:
    VX_NEXT(s[step->a] < s[step->b] ? 1.0 : 0.0);
greater:
    VX_NEXT(s[step->a] > s[step->b] ? 1.0 : 0.0);
equal:
    VX_NEXT(s[step->a] == s[step->b] ? 1.0 : 0.0);
notEqual:
    VX_NEXT(s[step->a] != s[step->b] ? 1.0 : 0.0);
lessOrEqual:
    VX_NEXT(s[step->a] <= s[step->b] ? 1.0 : 0.0);
greaterOrEqual:
    VX_NEXT(s[step->a] >= s[step->b] ? 1.0 : 0.0);
apply:
    VX_NEXT(step->apply(s[step->a]));
testZero:
    if (s[step->b] == 0) RaiseParseError(kParseErrorDivisionByZero);
    ++step;
    goto* kCode[step->code];
walk:
    VX_NEXT(step->node->Evaluate());
end:
#undef VX_NEXT
    return slot[result_];
}

}  // namespace detail
