// The expression object: compilation with error texts, variables and evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "expression/FunctionInterpreter.h"
#include "expression/VXMathematicalExpression.h"

namespace {

// The object must not rely on the text after the call: a temporary string made from a literal is
// gone by the time the test evaluates it.
Ref<VXMathematicalExpression> Compile(const std::string& text, std::optional<std::string>* error = nullptr) {
    return VXMathematicalExpression::initWithString(&text, error);
}

TEST(VXMathematicalExpression, CompilesAndEvaluates) {
    auto twice = Compile("2*x");
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->variables().size(), 1u);
    EXPECT_EQ(*twice->variables()[0].getIfString(), "x");
    twice->setVariable(4, 0);
    EXPECT_EQ(twice->variableAtIndex(0), 4);
    EXPECT_EQ(twice->evaluate(), 8);
    twice->setVariable(9, 3);  // outside the table: nothing changes
    EXPECT_EQ(twice->evaluate(), 8);
    EXPECT_TRUE(std::isnan(twice->variableAtIndex(3)));

    // This compiles although x has no value yet, and only evaluating it fails. The constant 1/0 in
    // the next test is already refused by the compile.
    auto reciprocal = Compile("1/x");
    ASSERT_TRUE(reciprocal);
    EXPECT_TRUE(std::isnan(reciprocal->evaluate()));
    reciprocal->setVariable(4, 0);
    EXPECT_EQ(reciprocal->evaluate(), 0.25);

    // Indexes follow the first appearance in the text, and a repeated name gets no second entry:
    // b, a, b gives b at 0 and a at 1.
    auto order = Compile("b+a*b");
    ASSERT_TRUE(order);
    KsArray names = order->variables();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(*names[0].getIfString(), "b");
    EXPECT_EQ(*names[1].getIfString(), "a");
    EXPECT_EQ(order->className(), "VXMathematicalExpression");
}

TEST(VXMathematicalExpression, FailuresGiveTheErrorText) {
    // The row "(a:b)?1:2" fails because the ? outside the parentheses does not pair with the colon
    // inside them.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"x y", "Syntax Error: Operator anticipated"},
        {"(x", "Unbalanced parenthesis"},
        {"a:b", "Missing ? in ?: operator"},
        {"c?a", "Missing : in ?: operator"},
        {"1/0", "Division by zero"},
        {"foo(1)", "Unknown Function type"},
        {"(a:b)?1:2", "Missing ? in ?: operator"},
        {"", "Syntax Error: Empty Expression"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> error;
        EXPECT_FALSE(Compile(c.text, &error)) << c.text;
        EXPECT_EQ(error.value_or("<none>"), c.error) << c.text;
    }
    // Null text yields neither an object nor an error text. The stale value proves that the call
    // clears the optional instead of leaving it alone.
    std::optional<std::string> error = std::string("stale");
    EXPECT_FALSE(VXMathematicalExpression::initWithString(nullptr, &error));
    EXPECT_FALSE(error.has_value());
    EXPECT_FALSE(VXMathematicalExpression::init());
    EXPECT_FALSE(Compile("(x"));  // without an error pointer
}

TEST(VXMathematicalExpression, FormulasOverTheLimitsSayWhichLimit) {
    auto repeat = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    // The lengths keep the two limits apart: 20000 times "x+" plus "x" is 40001 characters, over
    // the 32768 allowed, while the nested formulas have at most 10001. The chain of powers has no
    // parentheses, so a run of ^ counts as nesting by itself.
    struct Case {
        std::string text;
        const char* detail;  // null: none beside the error text
    } cases[] = {
        {repeat("x+", 20000) + "x", "the formula is longer than 32768 characters"},
        {repeat("(", 1500) + "x" + repeat(")", 1500), "the formula nests more than 1000 levels deep"},
        {repeat("sin(", 1200) + "x" + repeat(")", 1200), "the formula nests more than 1000 levels deep"},
        {"x" + repeat("^x", 5000), "the formula nests more than 1000 levels deep"},
        {"x y", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12));
        // The detail starts out stale, so the plain syntax error in the last row has to clear it.
        std::optional<std::string> error, detail = std::string("stale");
        EXPECT_FALSE(VXMathematicalExpression::initWithString(&c.text, &error, &detail));
        if (c.detail) {
            EXPECT_EQ(error.value_or("<none>"), "Syntax Error");  // the type's own text stays
            EXPECT_EQ(detail.value_or("<none>"), c.detail);
        } else {
            EXPECT_FALSE(detail.has_value());
        }
    }
}

// Short-circuits, branches, lists and failures as the object reports them (NaN for a failure).
TEST(VXMathematicalExpression, EvaluationResultsAndFailures) {
    // Some rows fix the grammar as well as the arithmetic. Minus binds tighter than the power, so
    // -x^2 at 3 is (-3)^2 = 9. Angles are in degrees: atan2(1, 1) is 45 and fmod(1, 0.75) is 0.25,
    // together 45.25. The logical operators give 0 or 1, not the operand itself, and skip the
    // right side once the left decides: x && 1/x at 0 does not divide.
    struct Case {
        const char* text;
        double x;
        double value;  // NaN where the evaluation fails
    } cases[] = {
        {"x && 1/x", 0, 0},
        {"x || 1/x", 2, 1},
        {"x && 1/x", -0.5, 1},
        {"(x ? 1/x : 5) + 1", 0, 6},
        {"(x ? 1/x : 5) + 1", 4, 1.25},
        {"x ? ln(x) : 2", -1, NAN},
        {"min(x, 3, x*2)", 2, 2},
        {"max(x)", NAN, NAN},
        {"-x^2", 3, 9},
        {"7 % x", 0.5, NAN},
        {"x % 3", 8, 2},
        {"(x > 1) + (x == 2) * 2", 2, 3},
        {"atan2(x, 1) + fmod(x, 0.75)", 1, 45.25},
        {"!x + ~x", 0, 0},
        {"x | 6 !& 3", 1, 5},
        {"sqrt(x)", -1, NAN},
        {"tan(x) + cot(45)", 45, 2},
        {"2^x", 10, 1024},
    };
    for (const auto& c : cases) {
        auto object = Compile(c.text);
        ASSERT_TRUE(object) << c.text;
        object->setVariable(c.x, 0);
        double value = object->evaluate();
        // A comparison with NaN is false whatever the other side, so failures need their own
        // check.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(value)) << c.text;
        else
            EXPECT_NEAR(value, c.value, 1e-12) << c.text;
    }
    auto random = Compile("rand(x) + 1");
    ASSERT_TRUE(random);
    random->setVariable(2, 0);
    double r = random->evaluate();
    // rand(2) lies between 0 and 2, which makes 1 to 3 here; a NaN would fail both comparisons.
    EXPECT_TRUE(r >= 1 && r <= 3);
}

// The object evaluates exactly as a walk of the same formula's tree, bit for bit, with failures as NaN,
// through runs that set the variables one by one and leave some of them as they were.
TEST(VXMathematicalExpression, EvaluationMatchesTheTreeWalkBitForBit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const char* const formulas[] = {
        "sin(x)*cos(y)+x^2",
        "x*y + x^2 - 3*x/(y+1.5) + (x-y)*0.5",
        "sin(x)",
        "cos(x*y) - sin(y/x)",
        "sqrt(x)/(y-1) + ln(y)",
        "x^y + (-2)^y",
        "(x<y) + (x>=y)*2 + (x==y)*4",
        "rand(x) + x*rand(2)",
        "x > y ? 1/x : sin(y)",
        "x && y || !x",
        "max(x, y, 2) * min(x, 1)",
        "atan2(x, y) + fmod(x, 0.75)",
        "a*sin(b) + c/a",
        "x",
        "2.5",
        "sin(30)*2",
    };
    // These include both zeros, numbers below the smallest normal double, 1e17 where neighbouring
    // doubles are 16 apart, the infinities and NaN.
    const double values[] = {0,    -0.0,  0.5,   -1,     30,       45,       89.99999999, 180,  -270,
                             1e17, 7.3e5, 1e300, -1e300, 4.9e-324, 2.2e-308, inf,         -inf, nan};
    auto walk = [](const FunctionInterpreter& interpreter) {
        try {
            return interpreter.tree->Evaluate();
        } catch (const ParseErrorMsg&) {
            return std::numeric_limits<double>::quiet_NaN();
        }
    };
    // With == the values 0 and -0.0 would pass as equal, so the bytes are compared; two NaNs match
    // whatever their bits.
    auto same = [](double a, double b) {
        return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
    };
    const size_t n = sizeof values / sizeof values[0];
    for (const char* text : formulas) {
        auto object = Compile(text);
        ASSERT_TRUE(object) << text;
        FunctionInterpreter interpreter(text);
        const unsigned count = static_cast<unsigned>(interpreter.GetNumberOfVariables());
        ASSERT_EQ(object->variables().size(), count) << text;
        // Each run changes one variable, cycling through the values at different strides.
        for (size_t run = 0; run < 3 * n; ++run) {
            // The formulas 2.5 and sin(30)*2 have no variables, and run % count would then divide
            // by zero.
            if (count) {
                const unsigned index = static_cast<unsigned>(run % count);
                // With two variables, run 3 picks index 1 and values[42 % 18], which is values[6]
                // or 89.99999999. With a single variable the step of 7 shares no factor with the
                // 18 values, so 18 runs visit them all.
                const double value = values[(run * (index + 1) * 7) % n];
                object->setVariable(value, index);
                interpreter.SetVariableValue(static_cast<int>(index), value);
            }
            // Both sides start from the same seed, or the formula with two rand calls could not
            // match. It also means they must draw in the same order.
            std::srand(77);
            const double got = object->evaluate();
            std::srand(77);
            const double expected = walk(interpreter);
            EXPECT_TRUE(same(got, expected)) << text << " run " << run << ": " << got << " vs " << expected;
            for (unsigned i = 0; i < count; ++i)
                EXPECT_TRUE(same(object->variableAtIndex(i), interpreter.GetVariableValue(static_cast<int>(i))));
        }
    }
}

TEST(VXMathematicalExpression, EvaluateStringRoundsToSixDecimals) {
    // Half a unit goes away from zero: -2.0000005 becomes -2.000001. Failures give 0 here instead
    // of NaN, whether at compile time, as for ( and 1/0, or at evaluation, as for ln(x), where the
    // unset x counts as 0. For the same reason x+1 gives 1.
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"1/3", 0.333333}, {"2^0.5", 1.414214},       {"x+1", 1},         {"1/0", 0}, {"(", 0},
                 {"ln(x)", 0},      {"-2.0000005", -2.000001}, {"1e300*10", 1e301}};
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(VXMathematicalExpression::evaluateString(&text), c.value) << c.text;
    }
    EXPECT_EQ(VXMathematicalExpression::evaluateString(nullptr), 0);
}

}  // namespace
