#pragma once
// Helpers of the expression tests: trees rendered as fully parenthesised text, and error capture.

#include <charconv>
#include <functional>
#include <string>

#include "expression/Constant.h"
#include "expression/FunctionInterpreter.h"
#include "expression/MathFunctions.h"
#include "expression/Operators.h"
#include "expression/RandomFunction.h"
#include "expression/Variable.h"

namespace exprtest {

inline std::string Number(double v) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

inline const char* OperatorText(OperatorType type) {
    static const char* const texts[] = {"?0", "?1", "-",  "+",  "-",  "*", "/", "%", "^",  "<", ">", "==",
                                        "!=", "<=", ">=", "&&", "||", "!", "&", "|", "!&", "~", ":", "?"};
    return texts[type];
}

// Operators as (left op right), functions as NAME(arguments), RAND with a folded range as RAND[r].
inline std::string Render(const Parser* node) {
    if (!node) return "<null>";
    if (auto* i = dynamic_cast<const FunctionInterpreter*>(node)) return Render(i->tree.get());
    if (auto* c = dynamic_cast<const Constant*>(node)) return Number(c->value);
    if (auto* v = dynamic_cast<const Variable*>(node)) return v->name ? v->name.get() : "<unnamed>";
    if (auto* r = dynamic_cast<const RandomFunction*>(node))
        return r->argument ? "RAND(" + Render(r->argument.get()) + ")" : "RAND[" + Number(r->range) + "]";
    if (auto* m = dynamic_cast<const MultiArgumentFunctionParser*>(node)) {
        std::string text = std::string(kFunctionNames[m->GetFunctionType()]) + "(";
        for (int k = 0; k < m->argumentCount; ++k) text += (k ? "," : "") + Render(m->arguments[k].get());
        return text + ")";
    }
    if (auto* t = dynamic_cast<const TwoArgumentFunctionParser*>(node))
        return std::string(kFunctionNames[t->GetFunctionType()]) + "(" + Render(t->argument.get()) + "," +
               Render(t->argument2.get()) + ")";
    if (auto* f = dynamic_cast<const FunctionParser*>(node))
        return std::string(kFunctionNames[f->GetFunctionType()]) + "(" + Render(f->argument.get()) + ")";
    if (auto* o = dynamic_cast<const OperationParser*>(node))
        return "(" + Render(o->left.get()) + OperatorText(o->GetOperatorType()) + Render(o->right.get()) + ")";
    return "<?>";
}

// The error type thrown by `body`, or 0 when it throws nothing.
inline int ErrorOf(const std::function<void()>& body, ParseErrorMsg* error = nullptr) {
    try {
        body();
    } catch (const ParseErrorMsg& e) {
        if (error) *error = e;
        return e.errorType;
    }
    return 0;
}

// Checks that every node of a tree is linked to its owner.
inline bool ParentsConsistent(const Parser* node) {
    for (int i = 0; i < node->GetChildCount(); ++i) {
        const Parser* child = node->GetChild(i);
        if (!child) continue;
        if (child->parent != node || !ParentsConsistent(child)) return false;
    }
    return true;
}

}  // namespace exprtest
