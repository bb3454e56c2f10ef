/*
 * Implements what binary operator nodes share: owning two operands, passing tree-wide requests
 * down to them, copying, comparing and being replaced. Questions and edits go down through the
 * child helpers, while replacement goes the other way, up to the parent that owns the node. A node
 * without a parent cannot replace itself, and that is reported as false.
 */
#include "expression/OperationParser.h"

#include <memory>
#include <typeinfo>

#include "expression/Constant.h"

OperationParser::OperationParser(ParseInfo* leftInfo, ParseInfo* rightInfo) {
    ParseChild(leftInfo, left);
    ParseChild(rightInfo, right);
}

OperationParser::OperationParser(std::unique_ptr<Parser> leftNode, std::unique_ptr<Parser> rightNode)
    : left(std::move(leftNode)), right(std::move(rightNode)) {
    // The operands already sit in the members here, so if one is missing the throw still releases
    // the other.
    if (!left || !right) RaiseParseError(kParseErrorEmptyExpression);
    left->parent = this;
    right->parent = this;
}

OperationParser::~OperationParser() = default;

std::unique_ptr<double[]> OperationParser::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    return Parser::EvaluateMultipleSafely(flags, count);
}

bool OperationParser::IsConstant() const { return ChildrenAreConstant(); }

bool OperationParser::HasVariable(const char* name) const { return ChildrenHaveVariable(name); }

bool OperationParser::ReplaceArgument(Parser* old, std::unique_ptr<Parser>&& replacement) {
    return ReplaceChild(old, std::move(replacement));
}

void OperationParser::ReplaceVariableWithExpression(const char* name, const Parser& expression) {
    ReplaceVariableInChildren(name, expression);
}

void OperationParser::ReplaceVariableWithExpression(int index, const Parser& expression) {
    ReplaceVariableInChildren(index, expression);
}

void OperationParser::SetRoot(const FunctionInterpreter* root) { SetRootOfChildren(root); }

void OperationParser::Simplify() { SimplifyChildren(); }

std::unique_ptr<Parser> OperationParser::MakeCopy() const {
    // A missing operand is passed on as null instead of being dereferenced.
    std::unique_ptr<Parser> l(left ? left->MakeCopy() : nullptr);
    std::unique_ptr<Parser> r(right ? right->MakeCopy() : nullptr);
    return CreateNewOperator(GetOperatorType(), std::move(l), std::move(r));
}

bool OperationParser::operator==(const Parser& other) const {
    // Settling the exact type first makes the cast below valid.
    if (typeid(other) != typeid(*this)) return false;
    const auto& o = static_cast<const OperationParser&>(other);
    // Constant subtrees compare by value, so 2+3 equals 1+4; otherwise operands are compared in
    // order, and a+b differs from b+a.
    if (IsConstant() && o.IsConstant()) return Evaluate() == o.Evaluate();
    auto same = [](const Parser* a, const Parser* b) { return (!a || !b) ? (!a && !b) : *a == *b; };
    return same(left.get(), o.left.get()) && same(right.get(), o.right.get());
}

bool OperationParser::ReplaceSelfWith(std::unique_ptr<Parser>&& replacement) {
    if (!parent) return false;
    // An operand moving up leaves its slot before the parent releases this node.
    return parent->ReplaceArgument(this, std::move(replacement));
}

bool OperationParser::ReplaceSelfWithConstant(double value) {
    if (!parent) return false;
    return ReplaceSelfWith(std::make_unique<Constant>(value));
}
