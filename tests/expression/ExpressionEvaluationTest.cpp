// Single, multiple and safe multiple evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "tests/expression/ExpressionTestSupport.h"

using exprtest::ErrorOf;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

double Value(const char* text) {
    FunctionInterpreter interpreter(text);
    return interpreter.Evaluate();
}

int EvaluationError(const char* text, double x) {
    // Parsing happens outside ErrorOf, so the number returned comes from evaluation alone, with 0
    // meaning that nothing was thrown.
    FunctionInterpreter interpreter(text);
    interpreter.SetVariableValue("x", x);
    return ErrorOf([&] { interpreter.Evaluate(); });
}

TEST(ExpressionEvaluation, Values) {
    // Several results follow the engine's own rules. % works on truncated operands, so 7.9%2.5 is
    // 7%2 = 1. A negative base truncates its exponent, so (-8)^(1/3) is (-8)^0 = 1. A base of 0
    // gives 0 even for 0^0. !& is exclusive or: 101 and 011 give 110, which is 6. Angles are in
    // degrees, and round moves halves away from 0.
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"sin(90)", 1},
        {"cos(180)", -1},
        {"asin(1)", 90},
        {"atan2(1,1)", 45},
        {"acot(-1)", -45},
        {"asec(1)", 0},
        {"acsc(1)", 90},
        {"7%2", 1},
        {"-7%2", -1},
        {"7.9%2.5", 1},
        {"0^0", 0},
        {"0^-1", 0},
        {"(-8)^(1/3)", 1},
        {"(-2)^3", -8},
        {"2^0.5", std::sqrt(2.0)},
        {"sqrt(0)", 0},
        {"5&3", 1},
        {"5|3", 7},
        {"5!&3", 6},
        {"~0", -1},
        {"min(3,1,2)", 1},
        {"max(3,1,2)", 3},
        {"round(2.5)", 3},
        {"round(-2.5)", -3},
        {"floor(-1.5)+ceil(1.2)", 0},
        {"fmod(7,3)", 1},
        {"abs(-3)+neg(2)", 1},
        {"exp(0)+ln(1)+log(100)", 3},
        {"sinh(0)+cosh(0)+tanh(0)", 1},
        {"1<2", 1},
        {"2<=2", 1},
        {"1>2", 0},
        {"1==1", 1},
        {"1!=1", 0},
        {"2>=3", 0},
        {"1&&2", 1},
        {"0||0", 0},
        {"!0", 1},
        {"!3", 0},
        {"1?2:3", 2},
        {"0?2:3", 3},
        {"true+false+pi", 1 + 3.141592653589793},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Value(c.text), c.value) << c.text;
    EXPECT_NEAR(Value("tan(45)"), 1.0, 1e-15);
    // The cosine of 90 degrees is not exactly 0 in doubles.
    EXPECT_EQ(ErrorOf([] { Value("tan(90)"); }), 0);
}

TEST(ExpressionEvaluation, DomainErrors) {
    // An error of 0 means that evaluation must succeed. sec(0) is 1, and NaN gets past the domain
    // tests of ln and sqrt in this form.
    struct Case {
        const char* text;
        double x;
        int error;
    } cases[] = {
        {"1/x", 0, 1},      {"5%x", 0, 1},      {"sqrt(x)", -1, 2},   {"log(x)", -1, 3},   {"log(x)", 0, 3},
        {"ln(x)", 0, 4},    {"asin(x)", 2, 6},  {"acos(x)", -2, 7},   {"asec(x)", 0.5, 8}, {"acsc(x)", 0.5, 9},
        {"acot(x)", 0, 10}, {"cot(x)", 0, 13},  {"csc(x)", 0, 15},    {"csch(x)", 0, 18},  {"coth(x)", 0, 19},
        {"sec(x)", 0, 0},   {"ln(x)", kNaN, 0}, {"sqrt(x)", kNaN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(EvaluationError(c.text, c.x), c.error) << c.text << " at " << c.x;
    FunctionInterpreter alone("x");
    // The pair of branches is put in the tree by hand, without a condition to choose between them,
    // so its parent link has to be set by hand too.
    alone.tree = std::make_unique<ThenElseOperator>(std::make_unique<Constant>(1), std::make_unique<Constant>(2));
    alone.tree->parent = &alone;
    EXPECT_EQ(ErrorOf([&] { alone.Evaluate(); }), 27);
}

TEST(ExpressionEvaluation, ShortCircuitSkipsTheFailingOperand) {
    EXPECT_EQ(EvaluationError("0 && 1/x", 0), 0);
    EXPECT_EQ(EvaluationError("1 || 1/x", 0), 0);
    // Here the 0 on the left comes from a variable, so it is known only at evaluation, not while
    // the formula is built.
    EXPECT_EQ(EvaluationError("x && 1/x", 0), 0);
    EXPECT_EQ(EvaluationError("1 && 1/x", 0), 1);
}

TEST(ExpressionEvaluation, IntegerOperationsNeverTrap) {
    // A divisor that truncates to 0 is a division by zero, not a crash.
    EXPECT_EQ(ErrorOf([] { Value("7 % 0.5"); }), 1);
    EXPECT_EQ(EvaluationError("7 % x", 0.5), 1);
    EXPECT_EQ(EvaluationError("7 % x", -0.9), 1);
    FunctionInterpreter modulus("a % b");
    // -2^63 is the smallest signed 64-bit integer. Its quotient by -1 does not fit in that type,
    // and the processor's division can trap on it, yet the remainder must come out as 0.
    modulus.SetVariableValue("a", -9223372036854775808.0);
    modulus.SetVariableValue("b", -1);
    EXPECT_EQ(modulus.Evaluate(), 0);
    // None of these x values fits a signed 64-bit integer, and converting such a double is
    // undefined in C++. 1e19, for instance, lies above 2^63, about 9.22e18. The result must be
    // NaN.
    struct Case {
        const char* text;
        double x;
    } nan[] = {{"x % 3", kInf},  {"x % 3", kNaN},  {"3 % x", 1e300}, {"x & 1", kNaN},
               {"x | 1", -kInf}, {"x !& 1", 1e19}, {"~x", kNaN}};
    for (const auto& c : nan) {
        FunctionInterpreter interpreter(c.text);
        interpreter.SetVariableValue("x", c.x);
        EXPECT_TRUE(std::isnan(interpreter.Evaluate())) << c.text;
    }
    // Power with a huge negative-base exponent saturates instead of overflowing.
    FunctionInterpreter power("(0-1)^x");
    power.SetVariableValue("x", 1e300);
    EXPECT_EQ(power.Evaluate(), -1.0);  // saturates at 2^31 - 1, an odd exponent

    // The multiple forms: NaN in the plain one, flag 1 in the safe one.
    FunctionInterpreter many("7 % x");
    double xs[] = {2, 0.5, 0};
    many.SetVariableValueMultiple("x", xs, 3);
    std::unique_ptr<double[]> plain(many.EvaluateMultiple(3));
    EXPECT_EQ(plain[0], 1);
    EXPECT_TRUE(std::isnan(plain[1]));
    EXPECT_TRUE(std::isnan(plain[2]));
    unsigned char flags[3] = {};
    std::unique_ptr<double[]> safe(many.EvaluateMultipleSafely(flags, 3));
    EXPECT_EQ(safe[0], 1);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(flags[2], 1);
}

TEST(ExpressionEvaluation, MinimumAndMaximumOfInfinitiesAndNaN) {
    FunctionInterpreter min("min(x)"), max("max(x)"), mixed("min(x, 5)");
    // With one infinite argument the result must be that argument, so the search cannot start from
    // a finite bound such as the largest double.
    min.SetVariableValue("x", kInf);
    max.SetVariableValue("x", -kInf);
    EXPECT_EQ(min.Evaluate(), kInf);
    EXPECT_EQ(max.Evaluate(), -kInf);
    min.SetVariableValue("x", kNaN);
    EXPECT_TRUE(std::isnan(min.Evaluate()));
    mixed.SetVariableValue("x", kNaN);
    // A NaN argument gives way to a number, so min(NaN, 5) is 5, while NaN alone, as above, stays
    // NaN.
    EXPECT_EQ(mixed.Evaluate(), 5);
}

// Runs one formula over the same sets in the three forms.
struct Sets {
    std::vector<double> x, y, c;
    // Only x is measured, yet Bind uses this size for all three columns, so y and c must be as
    // long as x.
    int size() const { return static_cast<int>(x.size()); }
};

void Bind(FunctionInterpreter& interpreter, const Sets& sets) {
    interpreter.SetVariableValueMultiple("x", sets.x.data(), sets.size());
    interpreter.SetVariableValueMultiple("y", sets.y.data(), sets.size());
    interpreter.SetVariableValueMultiple("c", sets.c.data(), sets.size());
}

TEST(ExpressionEvaluation, MultipleFormsAgreeWithSingleEvaluation) {
    // No y is 0, so the divisions and fmod succeed in every set, and c holds 2 as well as 1, so
    // truth is not tied to the value 1.
    Sets sets{{0.5, -2, 3, 10, 45, 0}, {1, 2, -3, 0.25, 7, 4}, {1, 0, 1, 0, 2, 0}};
    // rand(0) is scaled to 0, which makes that formula repeatable and lets the three forms be
    // compared.
    const char* formulas[] = {
        "x+y*2-3/y",
        "2*x - y",
        "x^2 + 3^y",
        "sin(x)*cos(y)+x^2",
        "c ? 1 : x",
        "c ? x : y",
        "c ? x : 5",
        "min(x, y, 1)",
        "max(y, x)",
        "atan2(y, x)+fmod(x, y)",
        "x < y || c",
        "x && y",
        "(x+1) % 3",
        "~x & 7",
        "abs(x) + neg(y) + exp(c)",
        "rand(0) + x",
        "x >= 3 ? 1/y : 0",
        "x | 1",
        "x !& y",
        "!x + (x != y) + (x == y)",
    };
    for (const char* text : formulas) {
        FunctionInterpreter interpreter(text);
        Bind(interpreter, sets);
        std::unique_ptr<double[]> plain(interpreter.EvaluateMultiple(sets.size()));
        std::vector<unsigned char> flags(sets.size(), 0);
        std::unique_ptr<double[]> safe(interpreter.EvaluateMultipleSafely(flags.data(), sets.size()));
        ASSERT_TRUE(plain && safe) << text;
        for (int i = 0; i < sets.size(); ++i) {
            // Evaluate reads the single values, which are kept apart from the arrays bound above,
            // so each set is copied over before the reference result is taken.
            interpreter.SetVariableValue("x", sets.x[i]);
            interpreter.SetVariableValue("y", sets.y[i]);
            interpreter.SetVariableValue("c", sets.c[i]);
            double single = interpreter.Evaluate();
            EXPECT_DOUBLE_EQ(plain[i], single) << text << " set " << i;
            EXPECT_EQ(flags[i], 0) << text << " set " << i;
            EXPECT_DOUBLE_EQ(safe[i], single) << text << " set " << i;
        }
    }
}

TEST(ExpressionEvaluation, SafeFormFlagsEachSet) {
    FunctionInterpreter interpreter("ln(x) + 1/y + sqrt(x)");
    double xs[] = {1, 0, -1, kNaN, 4};
    double ys[] = {1, 1, 1, 1, 0};
    interpreter.SetVariableValueMultiple("x", xs, 5);
    interpreter.SetVariableValueMultiple("y", ys, 5);
    // The flags carry the same numbers as the errors of single evaluation: 1 for division, 2 for
    // sqrt, 4 for ln, and 0 for a good set.
    unsigned char flags[5] = {};
    std::unique_ptr<double[]> values(interpreter.EvaluateMultipleSafely(flags, 5));
    ASSERT_TRUE(values);
    EXPECT_EQ(values[0], 2);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 4);  // ln of 0
    // The right operand is evaluated first, so its failure is the one recorded.
    EXPECT_EQ(flags[2], 2);
    EXPECT_EQ(flags[3], 2);  // NaN fails the safe domain tests
    EXPECT_EQ(flags[4], 1);
    // The plain form has no domain tests.
    std::unique_ptr<double[]> plain(interpreter.EvaluateMultiple(5));
    EXPECT_EQ(plain[1], -kInf);
    EXPECT_EQ(plain[4], kInf);

    // A constant divisor of 0 flags every set.
    FunctionInterpreter divide("x / y");
    // y never gets a value here, so it reads as 0 in all five sets.
    divide.SetVariableValueMultiple("x", xs, 5);
    unsigned char all[5] = {};
    std::unique_ptr<double[]> kept(divide.EvaluateMultipleSafely(all, 5));
    for (unsigned char f : all) EXPECT_EQ(f, 1);

    // A lone branch pair cannot be evaluated in this form.
    FunctionInterpreter alone("x");
    alone.tree = std::make_unique<ThenElseOperator>(std::make_unique<Variable>("x"), std::make_unique<Constant>(2));
    alone.tree->parent = &alone;
    // This pair contains a variable, so the tree also needs its root link to find x in the
    // interpreter.
    alone.tree->SetRoot(&alone);
    unsigned char pair[2] = {0, 3};
    EXPECT_EQ(alone.EvaluateMultipleSafely(pair, 2), nullptr);
    // A clear flag becomes 254, while a flag already set, here 3, keeps its value.
    EXPECT_EQ(pair[0], 254);
    EXPECT_EQ(pair[1], 3);
    EXPECT_EQ(alone.EvaluateMultiple(2), nullptr);
}

TEST(ExpressionEvaluation, InterpreterWithoutTree) {
    FunctionInterpreter empty;
    EXPECT_EQ(ErrorOf([&] { empty.Evaluate(); }), 21);
    // A count of 0 returns null before the absent tree matters; with a count of 2 the same
    // interpreter raises error 21.
    EXPECT_EQ(empty.EvaluateMultiple(0), nullptr);
    EXPECT_EQ(ErrorOf([&] { empty.EvaluateMultiple(2); }), 21);
    FunctionInterpreter one("x*2");
    // The safe form accepts a null flag array. x was never set, so it is 0 and each result is 0*2
    // = 0.
    std::unique_ptr<double[]> plain(one.EvaluateMultipleSafely(nullptr, 2));
    EXPECT_EQ(plain[1], 0);
}

TEST(ExpressionEvaluation, MultipleValuesBeyondThoseStoredUseTheSingleValue) {
    FunctionInterpreter interpreter("x");
    double xs[] = {1, 2};
    interpreter.SetVariableValue("x", 9);
    interpreter.SetVariableValueMultiple("x", xs, 2);
    std::unique_ptr<double[]> values(interpreter.EvaluateMultiple(4));
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(values[2], 9);
    EXPECT_EQ(values[3], 9);
    // Binding null with a count of 0 drops the stored array, so even set 0 falls back to the
    // single value 9.
    interpreter.SetVariableValueMultiple("x", nullptr, 0);
    std::unique_ptr<double[]> single(interpreter.EvaluateMultiple(2));
    EXPECT_EQ(single[0], 9);
}

TEST(ExpressionEvaluation, RandomStaysInRange) {
    FunctionInterpreter unit("rand()"), scaled("rand(x)");
    scaled.SetVariableValue("x", 10);
    for (int i = 0; i < 200; ++i) {
        double u = unit.Evaluate(), s = scaled.Evaluate();
        EXPECT_TRUE(u >= 0 && u <= 1);
        EXPECT_TRUE(s >= 0 && s <= 10);
    }
    std::unique_ptr<double[]> many(unit.EvaluateMultiple(100));
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(many[i] >= 0 && many[i] <= 1);
}

}  // namespace
