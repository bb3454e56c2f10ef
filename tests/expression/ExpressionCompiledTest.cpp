// The interpreter's compiled single evaluation against the tree walk it replaces: same values
// (NaN and infinities included), same errors in the same order, same random draws, and the tree
// walked again when it is changed from outside.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "tests/expression/ExpressionTestSupport.h"

using exprtest::Render;

namespace {

struct Outcome {
    double value = 0;
    int error = 0;
};

template <class Body>
Outcome OutcomeOf(Body body) {
    try {
        return {body(), 0};
    } catch (const ParseErrorMsg& e) {
        return {0, e.errorType};
    }
}

Outcome Compiled(const FunctionInterpreter& interpreter) {
    return OutcomeOf([&] { return interpreter.Evaluate(); });
}

Outcome Walked(const FunctionInterpreter& interpreter) {
    return OutcomeOf([&] { return interpreter.tree->Evaluate(); });
}

// Equal values compare bit for bit, so that -0 and 0, and NaN and NaN, are told apart correctly.
::testing::AssertionResult Same(const Outcome& compiled, const Outcome& walked) {
    bool sameValue = std::memcmp(&compiled.value, &walked.value, sizeof(double)) == 0 ||
                     (std::isnan(compiled.value) && std::isnan(walked.value));
    if (compiled.error == walked.error && sameValue) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "compiled " << compiled.value << " (error " << compiled.error
                                         << "), walked " << walked.value << " (error " << walked.error << ")";
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(ExpressionCompiled, AgreesWithTheTreeWalk) {
    struct Case {
        const char* text;
        bool compiled;  // whether the formula gets a compiled form
    } cases[] = {
        {"x*y + x^2 - 3*x/(y+1.5) + (x-y)*0.5", true},
        {"sin(x)*cos(y)+x^2", true},
        {"x/y", true},
        {"(x+1)/(y-1)", true},
        {"(x*y)/(x-y)", true},
        {"x/(y*0)", true},  // a divisor that simplifies to the number 0
        {"x/2 - y/-4", true},
        {"x^y + (-x)^y + y^0.5", true},
        {"(x < y) + (x > y) + (x == y) + (x != y) + (x <= y) + (x >= y)", true},
        {"exp(x) + abs(y) - neg(x) + floor(y) + ceil(x) + round(y)", true},
        {"sqrt(x) / y", true},      // the divisor's error comes before the dividend's
        {"sqrt(x) + ln(y)", true},  // left before right
        {"y / sqrt(x)", true},
        {"(y + sqrt(x)) / (y - x)", true},
        {"y != 0 && x / y > 1", false},  // walked whole
        {"x > 0 ? x / y : y / x", false},
        {"1 + (y != 0 && x / y > 1) + (x > 0 ? x / y : y / x)", true},
        {"-x + !y + ~x", true},
        {"min(x, y, 3) * max(x, y) + x % 3", true},
        {"atan2(x, y) + fmod(x, y) + log(y) + asin(x)", true},
        {"tan(x) * sec(y) + cot(x)", true},
        {"x", false},
        {"sqrt(x)", false},
    };
    const double sets[][2] = {{2, 3},        {-1, 0},    {0, 0},    {-0.0, 5},          {kInf, 1}, {1, kInf},
                              {kInf, kInf},  {-kInf, 2}, {kNaN, 1}, {1, kNaN},          {90, -90}, {1e308, 1e-308},
                              {-8, 1.0 / 3}, {-2, 0.5},  {4, -2.5}, {0.5, 2147483648.0}};
    for (const Case& c : cases) {
        FunctionInterpreter interpreter(c.text);
        EXPECT_EQ(interpreter.HasCompiledForm(), c.compiled) << c.text;
        FunctionInterpreter copy(interpreter);
        EXPECT_EQ(copy.HasCompiledForm(), c.compiled) << c.text;
        // The same interpreters throughout: variables change between evaluations.
        for (const auto& set : sets) {
            for (FunctionInterpreter* each : {&interpreter, &copy}) {
                each->SetVariableValue("x", set[0]);
                each->SetVariableValue("y", set[1]);
                EXPECT_TRUE(Same(Compiled(*each), Walked(*each))) << c.text << " at x=" << set[0] << ", y=" << set[1];
            }
        }
    }
}

TEST(ExpressionCompiled, ErrorsComeInTheTreesOrder) {
    struct Case {
        const char* text;
        double x, y;
        int error;
    } cases[] = {
        {"sqrt(x) / y", -1, 0, kParseErrorDivisionByZero},
        {"sqrt(x) / y", -1, 1, kParseErrorSquareRootOfNegative},
        {"sqrt(x) + ln(y)", -1, -1, kParseErrorSquareRootOfNegative},
        {"(ln(y) * 2) / (x - x)", 1, -1, kParseErrorDivisionByZero},
        {"y / (sqrt(x) - 1)", 1, 1, kParseErrorDivisionByZero},
        {"y / (sqrt(x) - 1)", -1, 1, kParseErrorSquareRootOfNegative},
        {"x / y", 0, 0, kParseErrorDivisionByZero},
        {"x / y", 1, 2, 0},
    };
    for (const Case& c : cases) {
        FunctionInterpreter interpreter(c.text);
        ASSERT_TRUE(interpreter.HasCompiledForm()) << c.text;
        interpreter.SetVariableValue("x", c.x);
        interpreter.SetVariableValue("y", c.y);
        EXPECT_EQ(Compiled(interpreter).error, c.error) << c.text << " at x=" << c.x << ", y=" << c.y;
    }
}

TEST(ExpressionCompiled, RandomDrawsMatchTheWalk) {
    FunctionInterpreter interpreter("rand(x) * 2 + rand() - rand(y) / (x + 1)");
    ASSERT_TRUE(interpreter.HasCompiledForm());
    interpreter.SetVariableValue("x", 3);
    interpreter.SetVariableValue("y", 5);
    for (unsigned seed : {1u, 7u, 12345u}) {
        std::srand(seed);
        Outcome compiled = Compiled(interpreter);
        Outcome compiledAgain = Compiled(interpreter);
        std::srand(seed);
        Outcome walked = Walked(interpreter);
        Outcome walkedAgain = Walked(interpreter);
        EXPECT_TRUE(Same(compiled, walked)) << seed;
        EXPECT_TRUE(Same(compiledAgain, walkedAgain)) << seed;
        EXPECT_NE(compiled.value, compiledAgain.value) << seed;
    }
}

namespace {

// The nodes of "(x - y) * 2 + sqrt(y) / 4".
using OP = OperationParser;
OP* SumOf(FunctionInterpreter& i) { return static_cast<OP*>(i.tree.get()); }
OP* ProductOf(FunctionInterpreter& i) { return static_cast<OP*>(SumOf(i)->left.get()); }
OP* DifferenceOf(FunctionInterpreter& i) { return static_cast<OP*>(ProductOf(i)->left.get()); }
OP* QuotientOf(FunctionInterpreter& i) { return static_cast<OP*>(SumOf(i)->right.get()); }

}  // namespace

// Changes made to the tree behind the interpreter's back: each evaluation answers the tree as it
// is now.
TEST(ExpressionCompiled, TreesChangedFromOutsideAreWalked) {
    struct Case {
        const char* change;
        void (*apply)(FunctionInterpreter&);
        double expected;
        int error;
    };
    const Case cases[] = {
        {"operands swapped in place",
         [](FunctionInterpreter& i) { std::swap(DifferenceOf(i)->left, DifferenceOf(i)->right); }, (4 - 10) * 2 + 0.5,
         0},
        {"a leaf replaced, likely at the freed leaf's address",
         [](FunctionInterpreter& i) {
             OP* product = ProductOf(i);
             product->right.reset();
             product->right = std::make_unique<Constant>(5);
             product->right->parent = product;
         },
         (10 - 4) * 5 + 0.5, 0},
        {"a number changed in place",
         [](FunctionInterpreter& i) { static_cast<Constant*>(ProductOf(i)->right.get())->value = 3; }, 6 * 3 + 0.5, 0},
        {"a divisor changed to zero in place",
         [](FunctionInterpreter& i) {
             static_cast<Constant*>(QuotientOf(i)->right.get())->value = 0;
             i.SetVariableValue("y", -1);  // the dividend fails too, but is evaluated after the divisor
         },
         0, kParseErrorDivisionByZero},
        {"a variable unbound",
         [](FunctionInterpreter& i) { static_cast<Variable*>(DifferenceOf(i)->right.get())->root = nullptr; }, 0,
         kParseErrorUnknownVariable},
        {"a subtree replaced by one of another shape",
         [](FunctionInterpreter& i) {
             OP* product = ProductOf(i);
             product->left = std::make_unique<Constant>(1);
             product->left->parent = product;
         },
         1 * 2 + 0.5, 0},
        {"an operator replaced over the same operands, likely at its address",
         [](FunctionInterpreter& i) {
             OP* difference = DifferenceOf(i);
             Parser* x = difference->left.release();
             Parser* y = difference->right.release();
             OP* product = ProductOf(i);
             product->left.reset();
             product->left = std::make_unique<PlusOperator>(x, y);
             product->left->parent = product;
         },
         (10 + 4) * 2 + 0.5, 0},
        {"the whole tree replaced",
         [](FunctionInterpreter& i) {
             i.tree = std::make_unique<Constant>(42);
             i.tree->parent = &i;
         },
         42, 0},
    };
    for (const Case& c : cases) {
        auto interpreter = std::make_unique<FunctionInterpreter>("(x - y) * 2 + sqrt(y) / 4");
        interpreter->SetVariableValue("x", 10);
        interpreter->SetVariableValue("y", 4);
        ASSERT_TRUE(interpreter->HasCompiledForm());
        EXPECT_EQ(interpreter->Evaluate(), (10 - 4) * 2 + 0.5);
        c.apply(*interpreter);
        Outcome now = Compiled(*interpreter);
        EXPECT_EQ(now.error, c.error) << c.change;
        if (!c.error) {
            EXPECT_EQ(now.value, c.expected) << c.change << ": " << Render(interpreter.get());
        }
        EXPECT_TRUE(Same(now, Walked(*interpreter))) << c.change;
    }
}

TEST(ExpressionCompiled, ChangesThroughTheInterpreterAreCompiledAgain) {
    FunctionInterpreter interpreter("x * y + 1");
    interpreter.SetVariableValue("x", 2);
    interpreter.SetVariableValue("y", 3);
    FunctionInterpreter replacement("y - 10");
    interpreter.ReplaceVariableWithExpression("x", replacement);
    EXPECT_TRUE(interpreter.HasCompiledForm());
    interpreter.SetVariableValue("y", 3);
    EXPECT_EQ(interpreter.Evaluate(), (3 - 10) * 3 + 1);
    interpreter *= std::make_unique<Constant>(2);
    EXPECT_TRUE(interpreter.HasCompiledForm());
    EXPECT_EQ(interpreter.Evaluate(), ((3 - 10) * 3 + 1) * 2);
    interpreter = std::make_unique<Variable>("q");
    EXPECT_FALSE(interpreter.HasCompiledForm());  // a lone variable is read directly
    interpreter.SetVariableValue("q", 4);
    EXPECT_EQ(interpreter.Evaluate(), 4);
}

TEST(ExpressionCompiled, DeepStacksAreWalked) {
    // Each level keeps its left product on the stack while the right side is computed.
    std::string text = "x";
    for (int i = 0; i < 200; ++i) text = "(x*x)-(" + text + ")";
    FunctionInterpreter deep(text.c_str());
    EXPECT_FALSE(deep.HasCompiledForm());
    std::string shallow = "x";
    for (int i = 0; i < 100; ++i) shallow = "(x*x)-(" + shallow + ")";
    FunctionInterpreter compiled(shallow.c_str());
    EXPECT_TRUE(compiled.HasCompiledForm());
    for (FunctionInterpreter* each : {&deep, &compiled}) {
        each->SetVariableValue("x", 1.5);
        EXPECT_TRUE(Same(Compiled(*each), Walked(*each)));
    }
}
