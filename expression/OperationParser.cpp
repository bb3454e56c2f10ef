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

bool OperationParser::IsConstant() const { return ChildrenAreConstant(); }

bool OperationParser::HasVariable(const char* name) const { return ChildrenHaveVariable(name); }

bool OperationParser::ReplaceArgument(Parser* old, Parser* replacement) { return ReplaceChild(old, replacement); }

void OperationParser::ReplaceVariableWithExpression(const char* name, const Parser& expression) {
    ReplaceVariableInChildren(name, expression);
}

void OperationParser::ReplaceVariableWithExpression(int index, const Parser& expression) {
    ReplaceVariableInChildren(index, expression);
}

void OperationParser::SetRoot(const FunctionInterpreter* root) { SetRootOfChildren(root); }

void OperationParser::Simplify() { SimplifyChildren(); }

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
