// The interpreter object: variables, copies, combination, comparison and substitution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "tests/expression/ExpressionTestSupport.h"

using exprtest::ErrorOf;
using exprtest::Render;

namespace {

// Comparison through the node interface, as the tree code compares.
bool Same(const Parser& a, const Parser& b) { return a == b; }
// Inequality is called on its own instead of being derived from Same, because the two operators
// are separate and must agree, also for a random node compared with itself.
bool Differ(const Parser& a, const Parser& b) { return a != b; }

TEST(FunctionInterpreter, VariableAccess) {
    FunctionInterpreter interpreter("x*y+x");
    // Setters report an unknown index or name by returning false and do not throw.
    EXPECT_FALSE(interpreter.SetVariableValue(5, 1.0));
    EXPECT_FALSE(interpreter.SetVariableValue("z", 1.0));
    EXPECT_EQ(interpreter.GetVariableName(-1), nullptr);
    EXPECT_EQ(interpreter.GetVariableIndex("z"), -1);
    EXPECT_EQ(interpreter.GetVariableIndex(nullptr), -1);
    // Reading is less uniform than writing: an unknown name throws type 20, as do both forms that
    // read several values, but an unknown index for a single value yields NaN.
    EXPECT_EQ(ErrorOf([&] { interpreter.GetVariableValue("z"); }), 20);
    EXPECT_EQ(ErrorOf([&] { interpreter.GetVariableValueMultiple(9, 2); }), 20);
    EXPECT_EQ(ErrorOf([&] { interpreter.GetVariableValueMultiple("z", 2); }), 20);
    EXPECT_TRUE(std::isnan(interpreter.GetVariableValue(9)));
    EXPECT_FALSE(interpreter.SetVariableValueMultiple(9, nullptr, 0));
    EXPECT_TRUE(interpreter.SetVariableValue("x", 2));
    EXPECT_TRUE(interpreter.SetVariableValue(1, 3));
    // 2*3 + 2, where both uses of x read the same record.
    EXPECT_EQ(interpreter.Evaluate(), 8);
    EXPECT_TRUE(interpreter.HasVariable("y"));
    EXPECT_FALSE(interpreter.HasVariable("q"));
    // Names are case-sensitive.
    FunctionInterpreter cases("x + X");
    EXPECT_EQ(cases.GetNumberOfVariables(), 2);
}

TEST(FunctionInterpreter, CopiesShareNothingAndStartAtZero) {
    FunctionInterpreter original("min(x, y) + min(x, y)");
    original.SetVariableValue("x", 4);
    FunctionInterpreter copy(original);
    EXPECT_TRUE(copy == original);
    // A copy takes over the expression but not the values, so x is 0 here although the original
    // holds 4.
    EXPECT_EQ(copy.GetVariableValue("x"), 0);
    EXPECT_NE(copy.tree, original.tree);
    EXPECT_EQ(Render(&copy), "(2*MIN(x,y))");
    std::unique_ptr<Parser> tree(original.CopyExpression());
    EXPECT_TRUE(*tree == *original.tree);
    // The copied tree belongs to no interpreter yet, so its root has no parent.
    EXPECT_EQ(tree->parent, nullptr);

    FunctionInterpreter sum("min(x, y)");
    // The sum is put together from nodes without an interpreter, so the x + x rule does not merge
    // the equal operands and both copies can be inspected.
    std::unique_ptr<Parser> duplicate = AdoptNew<PlusOperator>(sum.CopyExpression(), sum.CopyExpression());
    auto* plus = static_cast<PlusOperator*>(duplicate.get());
    auto* a = dynamic_cast<MinFunction*>(plus->left.get());
    auto* b = dynamic_cast<MinFunction*>(plus->right.get());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->argumentCount, 2);
    // The pointers are compared, not the expressions: equal arguments must still be separate
    // nodes, or two owners would delete the same one.
    EXPECT_NE(a->arguments[0], b->arguments[0]);
    auto* variable = static_cast<Variable*>(a->arguments[0].get());
    // A copied variable is unbound, with a null root and index -1, until an interpreter takes the
    // tree.
    EXPECT_EQ(variable->root, nullptr);
    EXPECT_EQ(variable->index, -1);

    FunctionInterpreter empty;
    EXPECT_EQ(ErrorOf([&] { (void)empty.CopyExpression(); }), 21);
}

TEST(FunctionInterpreter, Comparison) {
    auto equal = [](const char* a, const char* b) {
        FunctionInterpreter x(a), y(b);
        // Comparing the trees directly keeps the interpreters' own operator out of it. Both texts
        // have already been simplified at this point.
        return *x.tree == *y.tree;
    };
    // Operands are compared in order, so swapping them makes variable expressions differ.
    EXPECT_FALSE(equal("a+b", "b+a"));
    EXPECT_TRUE(equal("x", "x"));
    EXPECT_FALSE(equal("x", "y"));
    EXPECT_TRUE(equal("sin(x)+1", "sin(x)+1"));
    EXPECT_FALSE(equal("sin(x)", "cos(x)"));
    EXPECT_TRUE(equal("atan2(x,y)", "atan2(x,y)"));
    EXPECT_TRUE(equal("max(x,y,z)", "max(x,y,z)"));
    EXPECT_FALSE(equal("max(x,y)", "max(x,y,z)"));
    // Constant-valued operators compare by value; a Constant is not an operator.
    MultiplyOperator twoThree(std::make_unique<Constant>(2), std::make_unique<Constant>(3));
    MultiplyOperator threeTwo(std::make_unique<Constant>(3), std::make_unique<Constant>(2));
    Constant six(6);
    // Both products are constant and give 6, so the order of their operands does not matter here,
    // unlike for a+b and b+a.
    EXPECT_TRUE(Same(twoThree, threeTwo));
    EXPECT_FALSE(Same(six, twoThree));
    EXPECT_TRUE(Differ(six, twoThree));
    Constant zero(0), negativeZero(-0.0), nan(std::numeric_limits<double>::quiet_NaN());
    // Constants compare as doubles do: 0 equals -0, and NaN differs even from itself.
    EXPECT_TRUE(Same(zero, negativeZero));
    EXPECT_FALSE(Same(nan, nan));
    RandomFunction random(std::unique_ptr<Parser>{});
    // A random node is unequal even to itself, since two evaluations need not give the same
    // number.
    EXPECT_FALSE(Same(random, random));
    EXPECT_TRUE(Differ(random, random));

    FunctionInterpreter empty, otherEmpty, full("x");
    EXPECT_TRUE(empty == otherEmpty);
    EXPECT_FALSE(empty == full);
    EXPECT_FALSE(Same(empty, six));
    FunctionInterpreter constant(6.0);
    // An interpreter compared with a plain node is judged by the tree it holds.
    EXPECT_TRUE(Same(constant, six));
    EXPECT_FALSE(Same(full, six));
}

TEST(FunctionInterpreter, Constancy) {
    struct Case {
        const char* text;
        bool constant;
    } cases[] = {{"x*0", true},     {"0/x", true},       {"1^x", true},   {"x^0", true},    {"x || 1", true},
                 {"x | -1", true},  {"x/0", false},      {"x+0", false},  {"0 && x", true}, {"x & 0", true},
                 {"rand()", false}, {"min(1, 2)", true}, {"sin(2)", true}};
    // The parser is used directly because an interpreter would already have simplified x*0 to a
    // constant node. An expression counts as constant when one operand settles the result, as 0
    // does in x*0. In x+0 the value still depends on x, and x/0 is not constant either.
    Parser parser;
    for (const auto& c : cases) {
        ParseInfo info = {c.text, c.text, c.text + std::strlen(c.text) - 1, nullptr};
        std::unique_ptr<Parser> tree = parser.Parse(&info);
        EXPECT_EQ(tree->IsConstant(), c.constant) << c.text;
    }
}

TEST(FunctionInterpreter, SubstitutionReplacesTheVariable) {
    FunctionInterpreter interpreter("x*2");
    FunctionInterpreter replacement("y+1");
    interpreter.ReplaceVariableWithExpression("x", replacement);
    EXPECT_EQ(Render(&interpreter), "((y+1)*2)");
    EXPECT_GE(interpreter.GetVariableIndex("y"), 0);
    EXPECT_EQ(interpreter.GetVariableIndex("x"), -1);
    // The record that x used is still counted after it lost its name; only Simplify rebuilds the
    // table.
    EXPECT_EQ(interpreter.GetNumberOfVariables(), 2);
    // The name x can no longer be found, so a second substitution fails with type 20.
    EXPECT_EQ(ErrorOf([&] { interpreter.ReplaceVariableWithExpression("x", replacement); }), 20);
    interpreter.SetVariableValue("y", 4);
    // (4 + 1) * 2, which shows that the inserted y is bound to this interpreter's table.
    EXPECT_EQ(interpreter.Evaluate(), 10);
    EXPECT_TRUE(exprtest::ParentsConsistent(&interpreter));

    FunctionInterpreter self("x*3");
    FunctionInterpreter increment("x+1");
    // The replacement contains the variable it replaces. The inserted x is not substituted again,
    // so this ends with one x+1, and x keeps index 0.
    self.ReplaceVariableWithExpression("x", increment);
    EXPECT_EQ(self.GetVariableIndex("x"), 0);
    EXPECT_EQ(Render(&self), "((x+1)*3)");

    // A plain node as the expression.
    FunctionInterpreter lone("x");
    Constant seven(7);
    // The variable is the root itself, so the interpreter's own tree pointer has to be replaced,
    // not a child of some operator.
    lone.ReplaceVariableWithExpression(0, seven);
    EXPECT_EQ(lone.Evaluate(), 7);
    EXPECT_EQ(ErrorOf([&] { lone.ReplaceVariableWithExpression(5, seven); }), 20);
    FunctionInterpreter empty;
    // Adding the name lets the lookup succeed, so the error below is 21 for the absent tree and
    // not 20 for an unknown variable.
    empty.AddVariable("x");
    EXPECT_EQ(ErrorOf([&] { empty.ReplaceVariableWithExpression("x", seven); }), 21);

    Variable orphan("x");
    EXPECT_EQ(ErrorOf([&] { orphan.ReplaceVariableWithExpression("x", seven); }), 21);
    // A null name is refused with type 20, while a valid name on a variable outside any
    // interpreter gives 21.
    EXPECT_EQ(ErrorOf([&] { orphan.ReplaceVariableWithExpression(static_cast<const char*>(nullptr), seven); }), 20);
}

TEST(FunctionInterpreter, BindingOrderFollowsTheWalk) {
    FunctionInterpreter interpreter{std::make_unique<PlusOperator>(
        std::make_unique<MultiplyOperator>(std::make_unique<Variable>("b"), std::make_unique<Variable>("a")),
        std::make_unique<Variable>("a"))};
    // The tree is b*a + a. The walk goes left to right, so b comes first; starting with the right
    // operand would put a first. The second a adds no record.
    EXPECT_STREQ(interpreter.GetVariableName(0), "b");
    EXPECT_STREQ(interpreter.GetVariableName(1), "a");
    EXPECT_EQ(interpreter.tree->parent, &interpreter);
}

TEST(FunctionInterpreter, CombinationAndAssignment) {
    FunctionInterpreter i("x + 1");
    i.SetVariableValue("x", 3);
    // The interpreter is both target and operand, so its tree has to serve as the left side and be
    // copied for the right.
    i += i;
    // The new top node is not linked, so the x + x rule does not apply to it.
    EXPECT_EQ(Render(&i), "((x+1)+(x+1))");
    EXPECT_EQ(i.GetVariableValue("x"), 3);
    EXPECT_EQ(i.Evaluate(), 8);

    FunctionInterpreter y("y");
    i *= y;
    EXPECT_EQ(i.GetNumberOfVariables(), 2);
    i -= std::make_unique<Constant>(1);
    i.SetVariableValue("y", 2);
    // (4 + 4) * 2 - 1, with x still at 3 through all the combinations.
    EXPECT_EQ(i.Evaluate(), 15);

    FunctionInterpreter empty;
    FunctionInterpreter other("x*2");
    // An empty operand counts as zero: adding or subtracting it changes nothing, multiplying gives
    // 0, and dividing or taking the remainder fails as a division by zero.
    other += empty;
    other -= empty;
    EXPECT_EQ(Render(&other), "(x*2)");
    other *= empty;
    EXPECT_EQ(Render(&other), "0");
    EXPECT_EQ(ErrorOf([&] { other /= empty; }), 1);
    EXPECT_EQ(ErrorOf([&] { other %= empty; }), 1);
    // An empty interpreter as the target is an error instead of a zero, and its tree stays null
    // after the throw.
    EXPECT_EQ(ErrorOf([&] { empty += std::make_unique<Constant>(1); }), 21);
    EXPECT_EQ(empty.tree, nullptr);

    FunctionInterpreter assigned;
    assigned = other;
    EXPECT_TRUE(assigned == other);
    // Assigning a bare node also rebuilds the table, so q gets index 0.
    assigned = std::make_unique<Variable>("q");
    EXPECT_STREQ(assigned.GetVariableName(0), "q");

    FunctionInterpreter a("x"), b("y");
    FunctionInterpreter sum(a, kOperatorPlus, b);
    EXPECT_EQ(Render(&sum), "(x+y)");
    // The sign uses only the right operand, so nothing of x appears in the result.
    FunctionInterpreter negated(a, kOperatorSign, b);
    EXPECT_EQ(Render(&negated), "NEG(y)");
    // The operands are copied: a has already been used for two other interpreters and still
    // supplies its x.
    FunctionInterpreter sine(kFunctionSin, a);
    EXPECT_EQ(Render(&sine), "SIN(x)");
    EXPECT_EQ(ErrorOf([&] { FunctionInterpreter c(a, kOperatorPlus, empty); }), 21);
}

TEST(FunctionInterpreter, FunctionOfSeveralArgumentsIsRefused) {
    FunctionInterpreter a("x");
    // This constructor supplies exactly one argument. MIN and MAX are refused too, although the
    // text MIN(a) parses with a single one.
    for (FunctionType type :
         {kFunctionAtan2, kFunctionFmod, kFunctionMin, kFunctionMax, kFunctionNone, static_cast<FunctionType>(35)})
        EXPECT_EQ(ErrorOf([&] { FunctionInterpreter f(type, a); }), 25) << type;
    // RAND takes one argument and is therefore accepted. Its node has its own class, which the
    // cast confirms.
    FunctionInterpreter rand(kFunctionRand, a);
    EXPECT_NE(dynamic_cast<RandomFunction*>(rand.tree.get()), nullptr);
}

}  // namespace
