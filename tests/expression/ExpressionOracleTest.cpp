// Differential test: a deterministic corpus of generated formulas is evaluated by the engine and by
// an independent evaluator (tests/expression/oracle.py), which must agree on every value to 1e-9
// relative and on which evaluations fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "expression/FunctionInterpreter.h"
#include "tests/support/TestSupport.h"

namespace {

// xorshift64*: the same corpus on every run and every platform.
class Random {
public:
    // The seed must not be 0: shifting and xoring 0 gives 0, so the sequence would never leave it.
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        // The product is only returned and not stored, so the state moves by the shifts alone.
        // Unsigned overflow wraps, which keeps the result the same everywhere.
        return state_ * 2685821657736338717ull;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

// Formulas whose every subtree but the literal leaves depends on a variable, with literals other
// than 0, 1 and -1 and no two equal operands: simplification then never changes a value, so the
// engine's answers must be those of plain evaluation.
class Generator {
public:
    explicit Generator(uint64_t seed) : random_(seed) {}

    std::string formula() { return withVariable(1 + random_.below(5)); }

private:
    std::string literal() {
        static const char* const literals[] = {"2",  "3",  "0.5", "2.5",   "0.25",  "7",
                                               "10", "45", "90",  "1.5e1", "25e-1", "pi"};
        return literals[random_.below(12)];
    }
    std::string variable() {
        static const char* const names[] = {"x", "y", "z", "t"};
        return names[random_.below(4)];
    }
    std::string space() { return random_.chance(20) ? " " : ""; }
    std::string operand(int depth) {
        if (depth > 0 && random_.chance(40)) return literal();
        return withVariable(depth);
    }
    std::string name(const char* upper) {
        std::string n = upper;
        // Half of the names are turned to lower case as a whole, so the engine has to accept both
        // spellings.
        if (random_.chance(50))
            for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return n;
    }
    // A subtree that contains at least one variable.
    std::string withVariable(int depth) {
        if (depth <= 0) return variable();
        static const char* const binary[] = {
            "+", "-", "*", "/", "%", "^", "<", ">", "<=", ">=", "==", "!=", "&", "|", "!&", "&&", "||"};
        static const char* const unary[] = {"SIN",  "COS",  "TAN",  "SEC",  "CSC",  "COT",  "ASIN", "ACOS",  "ATAN",
                                            "ASEC", "ACSC", "ACOT", "SINH", "COSH", "TANH", "SECH", "CSCH",  "COTH",
                                            "LN",   "LOG",  "EXP",  "SQRT", "ABS",  "NEG",  "CEIL", "FLOOR", "ROUND"};
        // One draw from 0 to 99 picks the form, and the bounds below are running totals: 45 in 100
        // are binary operators, 30 are unary functions, and the last 6 are the conditional. Each
        // nested call passes depth - 1, so the recursion ends.
        int kind = random_.below(100);
        if (kind < 45) {
            const char* op = binary[random_.below(17)];
            // The second character is tested too, because & and | alone are the bitwise operators.
            bool logical = op[0] == '&' && op[1] == '&';
            logical = logical || (op[0] == '|' && op[1] == '|');
            std::string left, right;
            do {
                // At least one side gets a variable: when the left side may be a literal, the
                // right side may not. For && and || both sides get one. Sides with equal text,
                // such as x-x, are drawn again.
                bool variableLeft = logical || random_.chance(50);
                left = variableLeft ? withVariable(depth - 1) : operand(depth - 1);
                right = (logical || !variableLeft || random_.chance(50)) ? withVariable(depth - 1) : operand(depth - 1);
            } while (left == right);
            return "(" + left + space() + op + space() + right + ")";
        }
        if (kind < 75) return name(unary[random_.below(27)]) + space() + "(" + withVariable(depth - 1) + ")";
        if (kind < 80) return "-(" + withVariable(depth - 1) + ")";
        if (kind < 83) return "!(" + withVariable(depth - 1) + ")";
        if (kind < 85) return "~(" + withVariable(depth - 1) + ")";
        if (kind < 89) {
            // a contains a variable and b may be a literal, so a variable is certain in the first
            // argument of ATAN2 and in the divisor of FMOD.
            std::string a = withVariable(depth - 1), b = operand(depth - 1);
            return random_.chance(50) ? name("ATAN2") + "(" + a + "," + b + ")"
                                      : name("FMOD") + "(" + b + "," + a + ")";
        }
        if (kind < 94) {
            std::string list = withVariable(depth - 1);
            // n starts at 0, 1 or 2 and the loop still runs at 0, so one to three operands are
            // added and the list has two to four.
            for (int n = random_.below(3); n >= 0; --n) list += "," + operand(depth - 1);
            return name(random_.chance(50) ? "MIN" : "MAX") + "(" + list + ")";
        }
        std::string a, b;
        do {
            a = operand(depth - 1);
            b = operand(depth - 1);
        } while (a == b);
        return "(" + withVariable(depth - 1) + " ? " + a + " : " + b + ")";
    }

    Random random_;
};

struct Sample {
    std::string formula;
    double values[4];
};

const char* const kNames[] = {"x", "y", "z", "t"};

std::string Format(double v) {
    char buffer[40];
    // 17 significant digits bring back exactly the same double, so both evaluators can work on
    // identical inputs.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

bool Agree(double ours, double theirs) {
    // NaN comes first because ordered comparisons with it are false; infinities come next because
    // the difference of two equal ones would be NaN.
    if (std::isnan(ours) || std::isnan(theirs)) return std::isnan(ours) && std::isnan(theirs);
    if (std::isinf(ours) || std::isinf(theirs)) return ours == theirs;
    double scale = std::max(std::fabs(ours), std::fabs(theirs));
    // The tolerance follows the larger magnitude: at 1000 a difference of up to 1e-6 passes. Two
    // values that are both below 1e-300 in magnitude agree whatever their ratio.
    return std::fabs(ours - theirs) <= 1e-9 * scale || scale < 1e-300;
}

TEST(ExpressionOracle, AgreesWithAnIndependentEvaluator) {
    if (vxtest::runCommand("python3 -c 'import math' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not available";

    Generator generator(0x5eed2024);
    Random values(42);
    std::vector<Sample> samples;
    const int kFormulas = 3000, kSetsPerFormula = 3;
    for (int f = 0; f < kFormulas; ++f) {
        std::string formula = generator.formula();
        for (int s = 0; s < kSetsPerFormula; ++s) {
            Sample sample{formula, {}};
            for (double& v : sample.values) {
                // Mostly small values with three decimals, sometimes 0 and sometimes larger ones.
                int pick = values.below(10);
                // A pick of 0 gives 0; 1 to 7 divide an integer from -10000 to 10000 by 1000,
                // giving -10 to 10; 8 and 9 divide it by 10, giving -1000 to 1000.
                v = pick == 0 ? 0.0 : (values.below(20001) - 10000) / (pick < 8 ? 1000.0 : 10.0);
            }
            samples.push_back(sample);
        }
    }

    vxtest::TempDir dir;
    std::string input = dir.str() + "/corpus.txt";
    {
        std::ostringstream text;
        for (const auto& s : samples) {
            text << s.formula;
            for (int k = 0; k < 4; ++k) text << '\t' << kNames[k] << '=' << Format(s.values[k]);
            text << '\n';
        }
        vxtest::writeFile(input, text.str());
    }
    std::string output;
    std::string script = std::string(VX_TEST_SOURCE_DIR) + "/tests/expression/oracle.py";
    ASSERT_EQ(vxtest::runCommand("python3 '" + script + "' '" + input + "'", &output), 0) << output;

    std::istringstream lines(output);
    int compared = 0, errors = 0, mismatches = 0;
    for (const auto& s : samples) {
        std::string expected;
        // Answers are matched to samples by position, one line for each sample, so a short output
        // must stop the test here.
        ASSERT_TRUE(std::getline(lines, expected)) << "the oracle answered too few lines";
        bool ourError = false;
        double ours = 0;
        try {
            FunctionInterpreter interpreter(s.formula.c_str());
            for (int k = 0; k < 4; ++k) interpreter.SetVariableValue(kNames[k], s.values[k]);
            ours = interpreter.Evaluate();
        } catch (const ParseErrorMsg& error) {
            // A formula that fails to parse throws the same type, with a number such as 23, and
            // must not count as a failed evaluation.
            ASSERT_LE(error.errorType, 19)
                << "not a domain error for " << s.formula << ": " << ParseErrorText(error.errorType);
            ourError = true;
        }
        bool theirError = expected == "E";
        double theirs = theirError ? 0 : std::strtod(expected.c_str(), nullptr);
        if (expected == "nan") theirs = std::nan("");
        // Two failures agree whatever the engine's error number is, since E is all that is
        // compared on the oracle's side.
        bool same = ourError == theirError && (ourError || Agree(ours, theirs));
        // The count rises only when the results differ; every mismatch is counted, but just the
        // first ten are reported.
        if (!same && ++mismatches <= 10)
            ADD_FAILURE() << s.formula << " at x=" << s.values[0] << " y=" << s.values[1] << " z=" << s.values[2]
                          << " t=" << s.values[3] << ": engine " << (ourError ? "error" : Format(ours)) << ", oracle "
                          << expected;
        ++compared;
        if (theirError) ++errors;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(compared, kFormulas * kSetsPerFormula);
    // The corpus exercises both outcomes.
    EXPECT_GT(errors, compared / 50);
    // With 9000 samples, between 181 and 4499 must fail.
    EXPECT_LT(errors, compared / 2);
}

}  // namespace
