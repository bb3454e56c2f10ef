// Symbolic derivatives: the built trees, their simplified forms and their values against finite
// differences.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/expression/ExpressionTestSupport.h"

using exprtest::ErrorOf;
using exprtest::Render;

namespace {

// The derivative by `name`, wrapped in an interpreter that binds and simplifies it.
std::unique_ptr<FunctionInterpreter> Derivative(const char* text, const char* name) {
    // The source interpreter dies when this function returns, so the wrapped derivative must stand
    // on its own and hold nothing that points back into it.
    FunctionInterpreter interpreter(text);
    return std::make_unique<FunctionInterpreter>(interpreter.PartialDerivative(name));
}

TEST(ExpressionDerivative, TreesAndSimplifiedForms) {
    FunctionInterpreter product("x*y");
    std::unique_ptr<Parser> raw(product.PartialDerivative("x"));
    // The product rule x'*y + x*y' gives (1*y)+(x*0). The factors 1 and 0 stay because nothing has
    // simplified this tree yet; the first case below reduces the same derivative to y.
    EXPECT_EQ(Render(raw.get()), "((1*y)+(x*0))");
    EXPECT_EQ(raw->parent, nullptr);
    EXPECT_TRUE(exprtest::ParentsConsistent(raw.get()));
    struct Case {
        const char* text;
        const char* tree;
    } cases[] = {
        {"x*y", "y"},       {"x^3", "(3*(x^2))"}, {"c ? x^2 : x", "(c?((2*x):1))"}, {"z + 1", "0"}, {"5", "0"},
        {"ln(x)", "(1/x)"}, {"x - y", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Render(Derivative(c.text, "x").get()), c.tree) << c.text;
}

TEST(ExpressionDerivative, UnsimplifiedPowerRuleKeepsTheLogarithmTerm) {
    FunctionInterpreter cube("x^3");
    std::unique_ptr<Parser> raw(cube.PartialDerivative("x"));
    FunctionInterpreter binder;
    raw->SetRoot(&cube);  // evaluate against the cube's variables without simplifying
    cube.SetVariableValue("x", 0);
    // Error 4 is the one ln(x) raises at 0. The general power rule still carries ln(x) here
    // although the exponent 3 is constant, while the simplified form 3*(x^2) would have no
    // logarithm to fail on.
    EXPECT_EQ(ErrorOf([&] { raw->Evaluate(); }), 4);
}

TEST(ExpressionDerivative, NodesWithoutDerivative) {
    for (const char* text : {"abs(x) + 1", "min(x, 1)", "floor(x)", "x < 1", "rand(x)", "fmod(x, 2)", "x % 3", "!x",
                             "x & 1", "round(x)", "ceil(x)", "x && 1"}) {
        FunctionInterpreter interpreter(text);
        // Construction lies outside ErrorOf, so error 11 can only come from the derivation itself.
        // In abs(x) + 1 the failure of one operand must reach the caller through the sum.
        EXPECT_EQ(ErrorOf([&] { (void)interpreter.PartialDerivative("x"); }), 11) << text;
    }
    FunctionInterpreter interpreter("x");
    EXPECT_EQ(ErrorOf([&] { (void)interpreter.PartialDerivative(static_cast<const char*>(nullptr)); }), 21);
}

TEST(ExpressionDerivative, ByIndexAndByVariable) {
    FunctionInterpreter interpreter("x*y");
    // No variable has index 7, and that gives a derivative of 0 rather than an error.
    std::unique_ptr<Parser> outside(interpreter.PartialDerivative(7));
    EXPECT_EQ(Render(outside.get()), "0");
    // Indexes count from 0, so 1 selects y, and deriving x*y by y leaves x.
    FunctionInterpreter byIndex(interpreter.PartialDerivative(1));
    EXPECT_EQ(Render(&byIndex), "x");
    Variable y("y");
    FunctionInterpreter byVariable(interpreter.PartialDerivative(y));
    EXPECT_EQ(Render(&byVariable), "x");
    FunctionInterpreter empty;
    std::unique_ptr<Parser> zero(empty.PartialDerivative("x"));
    EXPECT_EQ(Render(zero.get()), "0");
}

// Every rule against a central difference, at points inside each function's domain. Angles are in
// degrees, so the circular functions' derivatives carry the factor of pi/180 (180/pi for inverses).
TEST(ExpressionDerivative, ValuesMatchFiniteDifferences) {
    struct Case {
        const char* text;
        double x;
    } cases[] = {
        {"sin(x)", 30},         {"cos(x)", 60},          {"tan(x)", 20},        {"sec(x)", 40},
        {"csc(x)", 50},         {"cot(x)", 35},          {"asin(x)", 0.3},      {"acos(x)", -0.4},
        {"atan(x)", 2},         {"asec(x)", 1.7},        {"acsc(x)", 2.5},      {"acot(x)", 0.8},
        {"sinh(x)", 0.7},       {"cosh(x)", 0.7},        {"tanh(x)", 0.4},      {"sech(x)", 0.9},
        {"csch(x)", 0.9},       {"coth(x)", 1.2},        {"exp(x)", 1.1},       {"ln(x)", 2},
        {"log(x)", 3},          {"sqrt(x)", 2},          {"neg(x)*x", 3},       {"2^x", 1.5},
        {"x^x", 1.3},           {"x/(1+x^2)", 0.6},      {"atan2(x, 2)", 1.5},  {"atan2(3, x)", 0.5},
        {"x > 1 ? x^2 : x", 2}, {"sin(x)*cos(2*x)", 10}, {"-x + 3*x - x*x", 4}, {"sin(sin(x)*90)", 0.5},
    };
    for (const auto& c : cases) {
        FunctionInterpreter f(c.text);
        auto d = Derivative(c.text, "x");
        // The function and its derivative are separate interpreters with their own variables, so x
        // has to be set in each.
        d->SetVariableValue("x", c.x);
        // The step grows with x so that it is not lost in rounding: 60 gives 6e-5, while 0.5 keeps
        // 1e-6.
        const double h = 1e-6 * std::max(1.0, std::fabs(c.x));
        f.SetVariableValue("x", c.x + h);
        double above = f.Evaluate();
        f.SetVariableValue("x", c.x - h);
        double below = f.Evaluate();
        double numeric = (above - below) / (2 * h);
        // The tolerance is absolute for slopes up to 1 and relative above that.
        EXPECT_NEAR(d->Evaluate(), numeric, 1e-6 * std::max(1.0, std::fabs(numeric))) << c.text << " at " << c.x;
    }
    // 2^x differentiates to 2^x times ln 2.
    auto d = Derivative("2^x", "x");
    d->SetVariableValue("x", 3);
    EXPECT_DOUBLE_EQ(d->Evaluate(), 8 * std::log(2.0));
}

}  // namespace
