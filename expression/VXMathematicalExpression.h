#pragma once
// The expression object: compiles a formula, lists and sets its variables and evaluates it. The
// rest of the framework reaches the expression parser only through this class.

#include <memory>
#include <optional>
#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class FunctionInterpreter;
struct VariableRecord;
namespace detail {
class CompiledExpression;
}

class VX_EXPORT VXMathematicalExpression : public KsObject {
    KS_DECLARE_CLASS(VXMathematicalExpression)
public:
    // initWithString:error: — null when the string is missing or does not compile; the error text
    // (or nothing, for a missing string) goes to `error` when given. `detail` receives what exactly
    // is wrong where the error text says less (a formula over the length or nesting limit is a
    // "Syntax Error"), and nothing otherwise.
    static Ref<VXMathematicalExpression> initWithString(const std::string* string,
                                                        std::optional<std::string>* error = nullptr,
                                                        std::optional<std::string>* detail = nullptr);
    // init: there is no formula, so there is no expression.
    static Ref<VXMathematicalExpression> init();

    ~VXMathematicalExpression() override;

    // The variable names in index order (strings).
    KsArray variables() const;
    // An index outside the table changes nothing.
    void setVariable(double value, unsigned index);
    // NaN for an index outside the table.
    double variableAtIndex(unsigned index) const;
    // NaN when the evaluation fails.
    double evaluate() const;

    // The value of a formula with every variable at 0, rounded to 6 decimals; 0 on any failure.
    static double evaluateString(const std::string* string);

private:
    explicit VXMathematicalExpression(std::unique_ptr<FunctionInterpreter> interpreter);
    std::unique_ptr<FunctionInterpreter> _interpreter;
    // Nothing but this object reaches the interpreter, and none of its calls edits the tree or
    // the variable table: the table's place and the compiled form (null when the tree is walked)
    // stay those seen when the object was made.
    VariableRecord* _table;
    unsigned _count;
    const detail::CompiledExpression* _compiled;
};
