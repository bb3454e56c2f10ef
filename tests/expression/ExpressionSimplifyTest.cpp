// Simplification: constant folding, the identities of each operator, ?: resolution, MIN/MAX
// gathering and the rebuilt variable table.
#include <gtest/gtest.h>

#include "tests/expression/ExpressionTestSupport.h"

using exprtest::ErrorOf;
using exprtest::Render;

namespace {

std::string Simplified(const char* text) {
    FunctionInterpreter interpreter(text);
    // This has to be an EXPECT, since gtest allows ASSERT only in functions that return void.
    EXPECT_TRUE(exprtest::ParentsConsistent(&interpreter)) << text;
    return Render(&interpreter);
}

// Rules work from the leaves upwards: in x + x + x the inner sum becomes 2*x, which no longer
// equals the remaining x, so the outer sum stays. A zero on the left wins over the other rules, so
// 0^0 and 0/0 give 0 although x^0 and x/x give 1. MIN and MAX merge their constants into one
// placed last: min(3, x, 1, 2) becomes MIN(x,1). Angles are in degrees, hence about 0.5 for the
// sine of 30.
TEST(ExpressionSimplify, Identities) {
    struct Case {
        const char* text;
        const char* tree;
    } cases[] = {
        {"x + 0", "x"},
        {"0 + x", "x"},
        {"x - 0", "x"},
        {"x * 1", "x"},
        {"1 * x", "x"},
        {"x ^ 1", "x"},
        {"0 - x", "NEG(x)"},
        {"x * 0", "0"},
        {"0 * x", "0"},
        {"0 / x", "0"},
        {"x - x", "0"},
        {"x % x", "0"},
        {"x / x", "1"},
        {"x ^ 0", "1"},
        {"1 ^ x", "1"},
        {"0 ^ 0", "0"},
        {"0 / 0", "0"},
        {"x / 1", "(x/1)"},
        {"-(-x)", "NEG(NEG(x))"},
        {"x - (-0)", "x"},
        {"x + x", "(2*x)"},
        {"x * x", "(x^2)"},
        {"(x + x) + (x + x)", "(2*(2*x))"},
        {"x + x + x", "((2*x)+x)"},
        {"2 + 2", "4"},
        {"4 * 2 + x", "(8+x)"},
        {"x < x", "0"},
        {"x > x", "0"},
        {"x != x", "0"},
        {"x == x", "1"},
        {"x <= x", "1"},
        {"x >= x", "1"},
        {"x && 0", "0"},
        {"0 && x", "0"},
        {"1 || x", "1"},
        {"x || 2", "1"},
        {"0 || x", "(0||x)"},
        {"x && 1", "(x&&1)"},
        {"x | 0", "x"},
        {"x | -1", "-1"},
        {"-1 | x", "-1"},
        {"x & -1", "x"},
        {"x & x", "x"},
        {"x & 0", "0"},
        {"0 !& x", "x"},
        {"1 ? a : b", "a"},
        {"0 ? a : b", "b"},
        {"c ? a : a", "a"},
        {"c ? a : b", "(c?(a:b))"},
        {"min(3, x, 1, 2)", "MIN(x,1)"},
        {"max(x, 5, 7)", "MAX(x,7)"},
        {"min(1, 2)", "1"},
        {"min(x, 2) + 1", "(MIN(x,2)+1)"},
        {"y - y + x", "x"},
        {"sin(-(-30))", "0.49999999999999994"},
    };
    for (const auto& c : cases) EXPECT_EQ(Simplified(c.text), c.tree) << c.text;
}

TEST(ExpressionSimplify, VariableTableFollowsTheSimplifiedTree) {
    // Folding runs in steps: x*0 gives 0, 0 + y gives y, and y - y gives 0. No variable is left,
    // so the table is empty.
    FunctionInterpreter gone("x*0 + y - y");
    EXPECT_EQ(gone.GetNumberOfVariables(), 0);
    FunctionInterpreter kept("y - y + x");
    ASSERT_EQ(kept.GetNumberOfVariables(), 1);
    EXPECT_STREQ(kept.GetVariableName(0), "x");
}

TEST(ExpressionSimplify, ConstantFailuresFailTheParse) {
    // The constant part is evaluated while the interpreter is being built, so the constructor
    // itself throws even though x has no value yet.
    EXPECT_EQ(ErrorOf([] { FunctionInterpreter i("x + 1/0"); }), 1);
    EXPECT_EQ(ErrorOf([] { FunctionInterpreter i("x + sqrt(-1)"); }), 2);
    EXPECT_EQ(ErrorOf([] { FunctionInterpreter i("a:b"); }), 27);
    EXPECT_EQ(ErrorOf([] { FunctionInterpreter i("x/0"); }), 0);  // depends on nothing constant
}

TEST(ExpressionSimplify, RebuildKeepsValuesWithTheirNames) {
    FunctionInterpreter interpreter("a + b + c");
    interpreter.SetVariableValue("a", 1);
    interpreter.SetVariableValue("b", 2);
    interpreter.SetVariableValue("c", 3);
    double many[] = {10, 20};
    // These values belong to c alone and are kept beside its single value 3, which Evaluate still
    // uses below.
    interpreter.SetVariableValueMultiple("c", many, 2);
    // Substituting a constant for b removes its record's name; simplifying renumbers.
    Constant five(5);
    interpreter.ReplaceVariableWithExpression("b", five);
    // Substitution leaves the record in place without a name, so the indexes of a and c hold until
    // Simplify.
    EXPECT_EQ(interpreter.GetNumberOfVariables(), 3);
    EXPECT_EQ(interpreter.GetVariableName(1), nullptr);
    // The table is rebuilt here, and c moves from index 2 to 1 with both its single value and its
    // list.
    interpreter.Simplify();
    ASSERT_EQ(interpreter.GetNumberOfVariables(), 2);
    EXPECT_STREQ(interpreter.GetVariableName(0), "a");
    EXPECT_STREQ(interpreter.GetVariableName(1), "c");
    EXPECT_EQ(interpreter.GetVariableValue("a"), 1);
    EXPECT_EQ(interpreter.GetVariableValue("c"), 3);
    // 1 + 5 + 3, with the single value of c.
    EXPECT_EQ(interpreter.Evaluate(), 9);
    // The caller owns the returned array. Variables without a list use their single value in each
    // row: 1 + 5 + 10 = 16 and 1 + 5 + 20 = 26.
    std::unique_ptr<double[]> values(interpreter.EvaluateMultiple(2));
    EXPECT_EQ(values[0], 16);
    EXPECT_EQ(values[1], 26);
}

}  // namespace
