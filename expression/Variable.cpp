/*
 * Implements the variable leaf, which reads its value through `root` from the interpreter's table
 * each time it is evaluated. The index into that table comes from AddVariable, either while
 * parsing or later in SetRoot; a copy starts with no root and index -1 and needs SetRoot before it
 * can be evaluated. Substitution works through the owner, which releases this node while its
 * method is still running.
 */
#include "expression/Variable.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

#include "expression/Constant.h"
#include "expression/FunctionInterpreter.h"

std::unique_ptr<char[]> CopyName(const char* text, size_t length) {
    // The non-throwing form lets a failure be raised as a ParseErrorMsg, the type the callers
    // catch, instead of std::bad_alloc.
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (!copy) RaiseParseError(kParseErrorOutOfMemory);
    std::memcpy(copy.get(), text, length);
    copy[length] = '\0';
    return copy;
}

std::unique_ptr<char[]> CopyName(const char* text) { return text ? CopyName(text, std::strlen(text)) : nullptr; }

Variable::Variable(ParseInfo* info) : root(info->interpreter), index(-1) {
    nodeKind = kVariableNode;
    // The segment end is inclusive, hence the + 1: an end two past the start gives a name of 3
    // characters.
    name = CopyName(info->segmentStart, static_cast<size_t>(info->segmentEnd - info->segmentStart + 1));
    if (info->interpreter) index = info->interpreter->AddVariable(name.get());
}

Variable::Variable(const char* text) : root(nullptr), index(-1), name(CopyName(text)) { nodeKind = kVariableNode; }

Variable::~Variable() = default;

double Variable::Evaluate() const {
    if (!root) RaiseParseError(kParseErrorUnknownVariable);
    return root->ValueAt(index);
}

std::unique_ptr<double[]> Variable::EvaluateMultiple(int count) const {
    if (!root) return nullptr;
    try {
        return root->ValuesForEvaluation(index, count);
    } catch (const ParseErrorMsg&) {
        return nullptr;
    }
}

std::unique_ptr<double[]> Variable::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    try {
        if (!root) RaiseParseError(kParseErrorUnknownVariable);
        return root->ValuesForEvaluation(index, count);
    } catch (const ParseErrorMsg& error) {
        // Without a value for the variable no set can be computed, so every flag gets the error,
        // 20 when there is no root.
        for (int i = 0; i < count; ++i) flags[i] = static_cast<unsigned char>(error.errorType);
        return nullptr;
    }
}

bool Variable::HasVariable(const char* other) const { return other && name && std::strcmp(other, name.get()) == 0; }

void Variable::ReplaceVariableWithExpression(const char* other, const Parser& expression) {
    if (!other) RaiseParseError(kParseErrorUnknownVariable);
    if (name && std::strcmp(other, name.get()) == 0) ReplaceVariableWithExpression(index, expression);
}

void Variable::ReplaceVariableWithExpression(int which, const Parser& expression) {
    // Replacing the node by itself would change nothing and is skipped.
    if (which != index || this == &expression) return;
    // An interpreter is a Parser too, but what belongs in the tree is a copy of its expression.
    const auto* interpreter = dynamic_cast<const FunctionInterpreter*>(&expression);
    std::unique_ptr<Parser> replacement(interpreter ? interpreter->CopyExpression() : expression.MakeCopy());
    // Everything needed after the replacement is read into locals first, because a successful
    // ReplaceArgument destroys this node.
    const FunctionInterpreter* boundTo = root;
    Parser* owner = parent;
    Parser* installed = replacement.get();
    // A node without an owner has no link to replace, so this raises an error; a refused copy is
    // released with `replacement`.
    if (!owner || !owner->ReplaceArgument(this, std::move(replacement))) RaiseParseError(kParseErrorEmptyExpression);
    // This node has been released by its owner, which holds the replacement now.
    installed->SetRoot(boundTo);
}

void Variable::SetRoot(const FunctionInterpreter* interpreter) {
    root = interpreter;
    NoteEdit();
    // The same name can have a different index in another interpreter, so it is looked up again. A
    // null interpreter only unbinds: the old index stays.
    if (interpreter && name) index = const_cast<FunctionInterpreter*>(interpreter)->AddVariable(name.get());
}

std::unique_ptr<Parser> Variable::PartialDerivative(const char* other) const {
    if (!other || !name) RaiseParseError(kParseErrorEmptyExpression);
    // For a variable x, the derivative by x is 1 and by y is 0.
    return std::make_unique<Constant>(std::strcmp(other, name.get()) == 0 ? 1.0 : 0.0);
}

std::unique_ptr<Parser> Variable::MakeCopy() const { return std::make_unique<Variable>(name.get()); }

bool Variable::operator==(const Parser& other) const {
    // Only names are compared, not root or index, so an unbound copy equals its source. Two
    // variables without names are equal.
    if (typeid(other) != typeid(Variable)) return false;
    const char* otherName = static_cast<const Variable&>(other).name.get();
    if (!name || !otherName) return !name && !otherName;
    return std::strcmp(name.get(), otherName) == 0;
}

bool Variable::operator!=(const Parser& other) const { return !(*this == other); }
