#include "expression/OperationParser.h"

#include <memory>
#include <typeinfo>

#include "expression/Constant.h"

OperationParser::OperationParser(ParseInfo* leftInfo, ParseInfo* rightInfo) : left(nullptr), right(nullptr) {
    try {
        Parse(leftInfo, &left);
        left->parent = this;
        Parse(rightInfo, &right);
        right->parent = this;
    } catch (...) {
        delete left;
        delete right;
        left = right = nullptr;
        throw;
    }
}

OperationParser::OperationParser(Parser* leftNode, Parser* rightNode) : left(nullptr), right(nullptr) {
    if (!leftNode || !rightNode) {
        delete leftNode;
        delete rightNode;
        RaiseParseError(kParseErrorEmptyExpression);
    }
    left = leftNode;
    right = rightNode;
    left->parent = this;
    right->parent = this;
}

OperationParser::~OperationParser() {
    delete left;
    delete right;
}

double* OperationParser::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    return Parser::EvaluateMultipleSafely(flags, count);
}

bool OperationParser::IsConstant() const {
    return (!left || left->IsConstant()) && (!right || right->IsConstant());
}

bool OperationParser::HasVariable(const char* name) const {
    return (left && left->HasVariable(name)) || (right && right->HasVariable(name));
}

bool OperationParser::ReplaceArgument(Parser* old, Parser* replacement) {
    Parser** slot = !old ? nullptr : old == left ? &left : old == right ? &right : nullptr;
    if (!slot) return false;
    delete *slot;
    *slot = replacement;
    if (replacement) replacement->parent = this;
    return true;
}

void OperationParser::ReplaceVariableWithExpression(const char* name, const Parser& expression) {
    if (left) left->ReplaceVariableWithExpression(name, expression);
    if (right) right->ReplaceVariableWithExpression(name, expression);
}

void OperationParser::ReplaceVariableWithExpression(int index, const Parser& expression) {
    if (left) left->ReplaceVariableWithExpression(index, expression);
    if (right) right->ReplaceVariableWithExpression(index, expression);
}

void OperationParser::SetRoot(const FunctionInterpreter* root) {
    if (left) left->SetRoot(root);
    if (right) right->SetRoot(root);
}

void OperationParser::Simplify() {
    SimplifyChild(left);
    SimplifyChild(right);
}

Parser* OperationParser::MakeCopy() const {
    std::unique_ptr<Parser> l(left ? left->MakeCopy() : nullptr);
    std::unique_ptr<Parser> r(right ? right->MakeCopy() : nullptr);
    return CreateNewOperator(GetOperatorType(), l.release(), r.release());
}

bool OperationParser::operator==(const Parser& other) const {
    if (typeid(other) != typeid(*this)) return false;
    const auto& o = static_cast<const OperationParser&>(other);
    if (IsConstant() && o.IsConstant()) return Evaluate() == o.Evaluate();
    auto same = [](const Parser* a, const Parser* b) { return (!a || !b) ? (!a && !b) : *a == *b; };
    return same(left, o.left) && same(right, o.right);
}

bool OperationParser::ReplaceSelfWith(Parser* replacement) {
    if (!parent) return false;
    Parser** origin = replacement == left ? &left : replacement == right ? &right : nullptr;
    if (origin) *origin = nullptr;
    if (parent->ReplaceArgument(this, replacement)) return true;  // this node is gone
    if (origin) *origin = replacement;
    else delete replacement;
    return false;
}

bool OperationParser::ReplaceSelfWithConstant(double value) {
    if (!parent) return false;
    return ReplaceSelfWith(new Constant(value));
}
