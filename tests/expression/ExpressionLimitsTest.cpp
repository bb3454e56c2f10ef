// Formulas too deep or too long are refused with a syntax error; trees built by combination or
// substitution are held to the same depth, so no recursive walk can exhaust the stack.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "tests/expression/ExpressionTestSupport.h"

using exprtest::ErrorOf;

namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

int ParseErrorOf(const std::string& text) {
    return ErrorOf([&] { FunctionInterpreter interpreter(text.c_str()); });
}

TEST(ExpressionLimits, DeepNestingIsRefused) {
    struct Case {
        std::string text;
        int error;
    } cases[] = {
        {Repeat("(", 100000) + "x" + Repeat(")", 100000), 23},
        {Repeat("(", 1001) + "x" + Repeat(")", 1001), 23},
        {Repeat("(", 990) + "x" + Repeat(")", 990), 0},
        {Repeat("sin(", 600) + "x" + Repeat(")", 600), 23},
        {Repeat("-(", 600) + "x" + Repeat(")", 600), 23},
        {Repeat("~(", 1500) + "x" + Repeat(")", 1500), 23},
        {Repeat("!(", 1500) + "x" + Repeat(")", 1500), 23},
        {"x" + Repeat("+x", 5000), 23},
        {"x" + Repeat("^x", 5000), 23},
        {"x" + Repeat("+x", 900), 0},
        {Repeat("x+", 30000) + "x", 23},  // also longer than a formula may be
    };
    for (const auto& c : cases) EXPECT_EQ(ParseErrorOf(c.text), c.error) << c.text.substr(0, 20) << "…";
}

TEST(ExpressionLimits, DeepTreesSimplifyCopyAndDifferentiate) {
    // A chain just inside the limit goes through every recursive operation.
    std::string text = Repeat("sin(", 400) + "x" + Repeat(")", 400) + Repeat("*x", 150);
    FunctionInterpreter interpreter(text.c_str());
    FunctionInterpreter copy(interpreter);
    EXPECT_TRUE(copy == interpreter);
    std::unique_ptr<Parser> derivative(interpreter.PartialDerivative("x"));
    ASSERT_TRUE(derivative);
    interpreter.SetVariableValue("x", 1);
    EXPECT_TRUE(std::isfinite(interpreter.Evaluate()));
    std::unique_ptr<double[]> many(interpreter.EvaluateMultiple(3));
    EXPECT_TRUE(many);
}

TEST(ExpressionLimits, CombinationCannotGrowPastTheLimit) {
    std::string sum = "x" + Repeat("+y", 990);
    FunctionInterpreter grown(sum.c_str());
    FunctionInterpreter one("y");
    int error = 0, steps = 0;
    for (; steps < 50 && error == 0; ++steps) error = ErrorOf([&] { grown += one; });
    EXPECT_EQ(error, 23);
    EXPECT_GT(steps, 1);
    EXPECT_LE(TreeDepth(grown.tree.get()), kMaxNestingDepth);
    grown.SetVariableValue("x", 1);
    EXPECT_TRUE(std::isfinite(grown.Evaluate()));

    // Substituting a deep expression deep into a tree.
    std::string deep = "x" + Repeat("+x", 700);
    FunctionInterpreter target(deep.c_str());
    FunctionInterpreter replacement(deep.c_str());
    EXPECT_EQ(ErrorOf([&] { target.ReplaceVariableWithExpression("x", replacement); }), 23);
    FunctionInterpreter shallow("x*2");
    shallow.ReplaceVariableWithExpression("x", replacement);
    EXPECT_LE(TreeDepth(shallow.tree.get()), kMaxNestingDepth);

    // Wrapping a node tree that is too deep.
    std::unique_ptr<Parser> chain = std::make_unique<Variable>("x");
    for (int i = 0; i < 1500; ++i) chain = std::make_unique<NegFunction>(std::move(chain));
    EXPECT_EQ(ErrorOf([&] { FunctionInterpreter wrapped{std::move(chain)}; }), 23);
}

}  // namespace
