// Parsing: precedence, signs, calls, leaves and the errors with their offsets.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/expression/ExpressionTestSupport.h"

using exprtest::ErrorOf;
using exprtest::Render;

namespace {

// Parses without the interpreter's simplification, so the raw tree can be inspected.
std::string Raw(const char* text) {
    Parser parser;
    // The third field points at the last character itself, not past it: for "2x" it is text + 1.
    ParseInfo info = {text, text, text + std::strlen(text) - 1, nullptr};
    // The parsed tree is a temporary that lives until the end of this statement. That is long
    // enough, because Render returns its text by value.
    return Render(parser.Parse(&info).get());
}

ParseErrorMsg ParseError(const char* text) {
    // Values that mean nothing was thrown. ErrorOf writes to the record only when it catches, so
    // type 0 and offsets of -9 survive a parse that succeeds; -1 would not do, as real errors
    // carry it.
    ParseErrorMsg error{static_cast<ParseErrorType>(0), -9, -9};
    ErrorOf([&] { FunctionInterpreter interpreter(text); }, &error);
    return error;
}

// A sign binds tighter than ^, so -2^2 is (-2)^2, and ^ groups from the left like the other
// operators. An e with digits before it and a signed number after it is an exponent, as in 1e-5,
// while in 2*e-1 it is a variable and the minus subtracts. The colon binds tighter than the
// question mark, so c?a:b becomes a ? node whose right operand is a : node. RAND(2*3) shows its
// range folded even in this raw tree, and numbers out of range become inf or 0 instead of errors.
TEST(ExpressionParser, TreesFollowPrecedenceAndLeftAssociation) {
    struct Case {
        const char* text;
        const char* tree;
    } cases[] = {
        {"1+2*3", "(1+(2*3))"},
        {"2*3+1", "((2*3)+1)"},
        {"2^3^2", "((2^3)^2)"},
        {"a-b-c", "((a-b)-c)"},
        {"a/b/c", "((a/b)/c)"},
        {"-2^2", "(NEG(2)^2)"},
        {"-x^2", "(NEG(x)^2)"},
        {"2*-3", "(2*NEG(3))"},
        {"2--3", "(2-NEG(3))"},
        {"1e-5", "1e-05"},
        {"2.5E+3", "2500"},
        {"2*e-1", "((2*e)-1)"},
        {"e-1", "(e-1)"},
        {"x*e-1", "((x*e)-1)"},
        {"2e-x", "2e-x"},
        {"+5", "5"},
        {"2*+3", "(2*3)"},
        {"+x", "+x"},
        {"!(!x)", "!(!(x))"},
        {"~x", "~(x)"},
        {"a!=b", "(a!=b)"},
        {"a!&b", "(a!&b)"},
        {"a&&b||c", "((a&&b)||c)"},
        {"a|b&c", "(a|(b&c))"},
        {"a<=b==c>=d", "((a<=b)==(c>=d))"},
        {"2x", "2x"},
        {"x.y", "x.y"},
        {"a[1]", "a[1]"},
        {"$t", "$t"},
        {"sin(x)", "SIN(x)"},
        {"SIN(x)", "SIN(x)"},
        {"Sin (x)", "SIN(x)"},
        {"((x))", "x"},
        {"c?a:b", "(c?(a:b))"},
        {"a?b:c?d:e", "((a?(b:c))?(d:e))"},
        {"a:b", "(a:b)"},
        {"ATAN2(y,x)", "ATAN2(y,x)"},
        {"MIN(a)", "MIN(a)"},
        {"min(a,b,c)", "MIN(a,b,c)"},
        {"max((a,b),c)", "MAX(a,b,c)"},
        {"RAND()", "RAND[1]"},
        {"RAND(2*3)", "RAND[6]"},
        {"RAND(x)", "RAND(x)"},
        {"pi", "3.141592653589793"},
        {"Pi", "3.141592653589793"},
        {"true", "1"},
        {"FALSE", "0"},
        {"E", "E"},
        {"PI2", "PI2"},
        {"0x1A", "26"},
        {"inf", "inf"},
        {"1e999", "inf"},
        {"1e-999", "0"},
        {".5", "0.5"},
        {"floor(x)+ceil(y)+round(z)", "((FLOOR(x)+CEIL(y))+ROUND(z))"},
        {" \t( x + 1 )\n", "(x+1)"},
    };
    // The comparison is on rendered text, so a changed grouping shows up as moved parentheses. The
    // source text is streamed to identify the failing row.
    for (const auto& c : cases) EXPECT_EQ(Raw(c.text), c.tree) << c.text;
}

// Long chains of operators that bind alike: each left operand is read from the scan of the segment
// it starts, so the trees must equal those of the same chain with every left operand in parentheses
// (which are read afresh). The pieces put signs, exponents, paired operators and white space at the
// operands' edges.
TEST(ExpressionParser, LongChainsMatchTheirParenthesisedForm) {
    static const char* const terms[] = {"x", "1e-5", "-y", " 2 ", "(a-b)", "!c", "sin(x)", "3e+2", "~d", "e"};
    // Each group may hold only operators of equal precedence. The nested form forces grouping from
    // the left, so mixing + and * in one group would make the two trees differ for a correct
    // parser.
    static const std::vector<const char*> groups[] = {
        {"+", "-", " - ", "+ ", " -"},
        {"*", "/", "%", " * "},
        {"^"},
        {"<=", "<", ">=", ">"},
        {"!=", "==", " != "},
        {"&&"},
        {"||"},
        {"!&"},
        {"&"},
        {"|"},
    };
    for (const auto& group : groups) {
        std::string flat = terms[0];
        std::string nested = terms[0];
        for (int i = 1; i < 150; ++i) {
            // The steps 7 and 3 share no factor with the list sizes they index, so every entry
            // gets used. With five operators the indexes run 2, 4, 1, 3, 0, and the terms run 3,
            // 6, 9, 2, 5, 8, 1, 4, 7, 0.
            const char* op = group[(i * 7) % group.size()];
            const char* term = terms[(i * 3) % 10];
            flat += op;
            flat += term;
            // The whole chain so far becomes the parenthesised left operand. After the first step
            // with the additive group, flat is "x -  2 " and nested is "(x) -  2 ", and both
            // render as (x-2).
            nested = "(" + nested + ")" + op + term;
        }
        EXPECT_EQ(Raw(flat.c_str()), Raw(nested.c_str())) << flat;
    }
}

TEST(ExpressionParser, NumbersIgnoreTheProcessLocale) {
    // A null locale name only queries the current setting and changes nothing.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because later setlocale calls may overwrite the storage it points to.
    std::string saved = previous ? previous : "C";
    // A locale with a decimal comma, when the system has one.
    bool changed = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    // EXPECT rather than ASSERT matters here: an ASSERT that failed would return before the locale
    // is restored. With neither locale installed, the checks still run under the current one.
    EXPECT_EQ(Raw("2.5"), "2.5");
    EXPECT_EQ(Raw("1,5"), "1,5");  // a comma never makes a number
    // The locale belongs to the whole process, so leaving it changed would affect the tests that
    // run afterwards.
    std::setlocale(LC_NUMERIC, saved.c_str());
    (void)changed;
}

// Offsets count from 0 and include both ends. In "ABCDEF(x)" the range 0 to 6 covers the name and
// its opening parenthesis; in "2  \tx" the range 1 to 3 is the white space where an operator was
// expected. A missing operand gives an empty range whose end is one below its start, as 2 and 1
// for "x*". Errors found when the tree is evaluated or checked, such as 1/0 or a lone a:b, have no
// place in the text and carry -1 for both.
TEST(ExpressionParser, ErrorsCarryTypeAndOffsets) {
    struct Case {
        const char* text;
        int type;
        long start, end;
    } cases[] = {
        {"", 21, 0, -1},
        {"()", 21, 0, 1},
        {"--x", 23, 0, 0},
        {"- -x", 23, 0, 0},
        {"!!x", 23, 0, 0},
        {"a!b", 23, 0, 0},
        {"2 x", 22, 1, 1},
        {"2  \tx", 22, 1, 3},
        {"2(x)", 25, 0, 1},
        {"x(2)", 25, 0, 1},
        {"ABCDEF(x)", 25, 0, 6},
        {"(a)(b)", 22, 2, 3},
        {"(x", 24, 0, 0},
        {"x)", 24, 1, 1},
        {"sin(x)2", 23, 5, 6},
        {"a = b", 26, 2, 2},
        {"a=<b", 26, 1, 1},
        {" =x", 26, 1, 1},
        {"c?a", 28, 2, 2},
        {"a:b", 27, -1, -1},
        {"ATAN2(y)", 30, 6, 6},
        {"ATAN2(a,b,c)", 29, 9, 10},
        {"ATAN2(,x)", 21, 6, 6},
        {"ATAN2()", 24, 6, 6},
        {"MIN(a,,b)", 21, 5, 6},
        {"MIN()", 24, 4, 4},
        {"1/0", 1, -1, -1},
        {"x+ln(0)", 4, -1, -1},
        {"x*", 21, 2, 1},
        {"(x+1)-(y", 24, 6, 6},
        // Faults inside parenthesised groups of a balanced text.
        {"((a)(b))", 22, 3, 4},
        {"sin((x)2)", 23, 6, 7},
        {"((a = b))", 26, 4, 4},
        {"2*(x+(y)(z))", 22, 7, 8},
    };
    for (const auto& c : cases) {
        ParseErrorMsg error = ParseError(c.text);
        EXPECT_EQ(error.errorType, c.type) << c.text;
        EXPECT_EQ(error.startOffset, c.start) << c.text;
        EXPECT_EQ(error.endOffset, c.end) << c.text;
    }
    // The cast selects the constructor that takes text. A null text is reported with the same type
    // as an empty one.
    EXPECT_EQ(ErrorOf([] { FunctionInterpreter interpreter(static_cast<const char*>(nullptr)); }), 21);
    // With no text there is no position, so the start is -1, whereas the empty string above
    // reports 0.
    EXPECT_EQ(gParseError.startOffset, -1);
}

TEST(ExpressionParser, LeadingEqualSignIsSkipped) {
    // Only an equal sign in the very first place is skipped; the table above expects " =x" to fail
    // with type 26.
    FunctionInterpreter a("=x+1"), b("x+1");
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.GetNumberOfVariables(), 1);
}

TEST(ExpressionParser, VariablesRegisterInOrderOfFirstAppearance) {
    FunctionInterpreter interpreter("x*y+x");
    // The second x reuses the record of the first, so three leaves make two variables. ASSERT
    // stops the test before names are read from a table of the wrong size.
    ASSERT_EQ(interpreter.GetNumberOfVariables(), 2);
    EXPECT_STREQ(interpreter.GetVariableName(0), "x");
    EXPECT_STREQ(interpreter.GetVariableName(1), "y");
    EXPECT_TRUE(exprtest::ParentsConsistent(&interpreter));
    // ParentsConsistent returns true for a node that reports no children, so the link from the
    // root to its interpreter is also checked on its own.
    EXPECT_EQ(interpreter.tree->parent, &interpreter);
}

TEST(ExpressionParser, NodeKindsAndPriorities) {
    FunctionInterpreter power("x^y"), call("sin(x)"), constant(2.0), conditional("c?a:b");
    // A higher number binds tighter: the conditional is at 1, the power at 12, calls at 13 and
    // constants at 15.
    EXPECT_EQ(power.tree->GetPriority(), 12);
    EXPECT_EQ(call.tree->GetPriority(), 13);
    EXPECT_EQ(constant.tree->GetPriority(), 15);
    EXPECT_EQ(conditional.tree->GetPriority(), 1);
    FunctionInterpreter notNode("!x"), complement("~x");
    // Both prefix operators are built as function nodes, which is why they render as !(x) and
    // ~(x). The numbers 26 and 27 are function types here, not the error types of the same value.
    EXPECT_EQ(static_cast<FunctionParser*>(notNode.tree.get())->GetFunctionType(), 26);
    EXPECT_EQ(static_cast<FunctionParser*>(complement.tree.get())->GetFunctionType(), 27);
}

TEST(ExpressionParser, FactoriesBuildByType) {
    Parser factory;
    std::unique_ptr<Parser> round(factory.CreateNewFunction(kFunctionRound, std::make_unique<Variable>("x")));
    EXPECT_NE(dynamic_cast<RoundFunction*>(round.get()), nullptr);
    std::unique_ptr<Parser> fmod(
        factory.CreateNewFunction(kFunctionFmod, std::make_unique<Variable>("a"), std::make_unique<Variable>("b")));
    EXPECT_EQ(Render(fmod.get()), "FMOD(a,b)");
    // A type number that names no function gives the same error as an unknown name in text.
    EXPECT_EQ(ErrorOf([&] { factory.CreateNewFunction(static_cast<FunctionType>(35), nullptr); }), 25);
    std::vector<std::unique_ptr<Parser>> extremes;
    extremes.push_back(std::make_unique<Constant>(1));
    extremes.push_back(std::make_unique<Variable>("m"));
    std::unique_ptr<Parser> smallest(factory.CreateNewFunction(kFunctionMin, std::move(extremes)));
    EXPECT_EQ(Render(smallest.get()), "MIN(1,m)");
    // Arguments of a type that takes another number of them are released (the sanitizers check).
    EXPECT_EQ(ErrorOf([&] {
                  factory.CreateNewFunction(kFunctionSin, std::make_unique<Variable>("a"),
                                            std::make_unique<Variable>("b"));
              }),
              25);
    // The factory reports a wrong number of arguments as type 25, whereas parsing text tells too
    // few (30) from too many (29).
    EXPECT_EQ(ErrorOf([&] { factory.CreateNewFunction(kFunctionFmod, std::make_unique<Variable>("a")); }), 25);
    EXPECT_EQ(ErrorOf([&] {
                  // The operator texts of the test helpers end at index 23, so 24 is the first
                  // number past them.
                  factory.CreateNewOperator(static_cast<OperatorType>(24), std::make_unique<Constant>(1),
                                            std::make_unique<Constant>(2));
              }),
              26);
    EXPECT_EQ(ErrorOf([&] { factory.CreateNewOperator(kOperatorPlus, std::make_unique<Constant>(1), nullptr); }), 21);
    EXPECT_EQ(ErrorOf([&] {
                  // The right operand of ? has to be a : node. A plain variable there fails like
                  // the text "c?a".
                  factory.CreateNewOperator(kOperatorIf, std::make_unique<Variable>("c"),
                                            std::make_unique<Variable>("d"));
              }),
              28);
    // The sign is an operator with one operand, passed on the right with a null left. It yields a
    // NEG function node.
    std::unique_ptr<Parser> neg(factory.CreateNewOperator(kOperatorSign, nullptr, std::make_unique<Variable>("x")));
    EXPECT_EQ(Render(neg.get()), "NEG(x)");

    // RAND over a constant subtree folds it into its range.
    RandomFunction random(
        std::make_unique<MultiplyOperator>(std::make_unique<Constant>(2), std::make_unique<Constant>(3)));
    EXPECT_EQ(random.range, 6);
    // Once the range is folded the argument is gone, and its absence is what makes Render print
    // RAND[6].
    EXPECT_EQ(random.argument, nullptr);

    // Null entries of a list are skipped.
    std::vector<std::unique_ptr<Parser>> list;
    list.push_back(std::make_unique<Variable>("a"));
    list.push_back(nullptr);
    list.push_back(std::make_unique<Variable>("b"));
    // The addresses are taken before the list is moved from. Finding them again in the node proves
    // that the arguments themselves were moved in, not copied.
    Parser* a = list[0].get();
    Parser* b = list[2].get();
    MinFunction min(std::move(list));
    ASSERT_EQ(min.argumentCount, 2);
    EXPECT_EQ(min.arguments[0].get(), a);
    EXPECT_EQ(min.arguments[1].get(), b);
    EXPECT_EQ(a->parent, &min);
    EXPECT_EQ(b->parent, &min);
}

TEST(ExpressionParser, ErrorTexts) {
    EXPECT_STREQ(ParseErrorText(1), "Division by zero");
    EXPECT_STREQ(ParseErrorText(5), "Out of Memory.\n");
    EXPECT_STREQ(ParseErrorText(22), "Syntax Error: Operator anticipated");
    EXPECT_STREQ(ParseErrorText(29), "Unknown Parser Error Type!");
    EXPECT_STREQ(ParseErrorText(30), "Syntax Error: Too few arguments");
    // 0 and 31 lie just outside the numbers 1 to 30 and get the fallback text. 0 is also what
    // ErrorOf returns when nothing is thrown.
    EXPECT_STREQ(ParseErrorText(0), "Unknown Parser Error Type!");
    EXPECT_STREQ(ParseErrorText(31), "Unknown Parser Error Type!");
}

}  // namespace
