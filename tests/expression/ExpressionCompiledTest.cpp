// The interpreter's compiled form of single evaluation against the tree walk, and the edits that
// make it stand aside.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/expression/ExpressionTestSupport.h"

using exprtest::ErrorOf;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The value or the error of one evaluation, with the random sequence seeded alike for both forms.
struct Outcome {
    double value = 0;
    int error = 0;
};

template <class Evaluate>
Outcome Observe(Evaluate evaluate) {
    Outcome outcome;
    std::srand(1234);
    outcome.error = ErrorOf([&] { outcome.value = evaluate(); });
    return outcome;
}

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Evaluates through the interpreter (compiled while the tree is as compiled) and by walking its tree.
void ExpectBothFormsAgree(FunctionInterpreter& interpreter, const char* label) {
    Outcome compiled = Observe([&] { return interpreter.Evaluate(); });
    Outcome walked = Observe([&] { return interpreter.tree->Evaluate(); });
    EXPECT_EQ(compiled.error, walked.error) << label;
    if (compiled.error == 0 && walked.error == 0) {
        EXPECT_TRUE(Same(compiled.value, walked.value)) << label << ": " << compiled.value << " vs " << walked.value;
    }
}

TEST(ExpressionCompiled, AgreesWithTheTreeWalk) {
    struct Case {
        const char* text;
        bool compiled;  // whether the interpreter runs a compiled form for it
    };
    const Case cases[] = {
        {"sin(x)*cos(y)+x^2", true},
        {"x*y + x^2 - 3*x/(y+1.5) + (x-y)*0.5", true},
        {"x/y", true},
        {"1/x + 2/y", true},
        {"(x+1)/(y-1)", true},
        {"sqrt(x)/(y-1)", true},  // the divisor fails first, before the dividend's domain test
        {"ln(x)*2 - asin(y)", true},
        {"x^y + (-2)^y + 0^y", true},
        {"(x<y) + (x>y)*2 + (x==y)*4 + (x!=y)*8 + (x<=y)*16 + (x>=y)*32", true},
        {"x - y * (x + y) / (x - 1.5)", true},
        {"rand(x) + x*rand(2) - rand(y)", true},  // draws keep the tree's order
        {"x % y + x", true},
        // A heavy operand that can fail against a light one that cannot, both ways round, and two
        // that can fail: errors and draws keep the tree's order.
        {"sqrt(x)*sin(y)*cos(x) + (x-y)*2", true},
        {"(x-y)*2 + ln(x)*sin(y)*cos(x)", true},
        {"asin(y)*sin(x)*cos(y) + sqrt(x)*2", true},
        {"rand(x)*sin(y)*cos(x) + rand(2)*x", true},
        {"x && y || !x", false},
        {"x > y ? 1/x : y", false},
        {"max(x, y, 2) * min(x, 1)", true},
        {"-x + neg(y)", true},
        {"x", false},
        {"2.5", false},
    };
    const double values[][2] = {{0.5, 2},   {-1, 1},        {0, 0},    {3, -2.5}, {kNaN, 1}, {kInf, kInf},
                                {-kInf, 2}, {1e308, 1e308}, {-0.0, 0}, {2, 0.5},  {-1, 2}};
    for (const Case& c : cases) {
        FunctionInterpreter interpreter(c.text);
        EXPECT_EQ(interpreter.RunsCompiledForm(), c.compiled) << c.text;
        // Variables change between runs; the form reads them in place.
        for (const auto& v : values) {
            interpreter.SetVariableValue("x", v[0]);
            interpreter.SetVariableValue("y", v[1]);
            ExpectBothFormsAgree(interpreter, c.text);
        }
    }
}

// Each operator with its operands in every place the form can find them: read in place, just
// computed, or computed first and kept while the other one is.
TEST(ExpressionCompiled, EveryOperandPlaceAgreesWithTheTreeWalk) {
    const char* const operators[] = {"+", "-", "*", "/", "^", "<", ">", "==", "!=", "<=", ">="};
    const char* const shapes[] = {"x @ y",           "(x+1) @ y",          "x @ (y-1)",
                                  "(x+1) @ (y*2)",   "sin(x) @ cos(y)",    "(x @ y) @ (y @ (x @ 2))",
                                  "(x+1) @ sqrt(y)", "(x+1) @ ((y-1) / x)"};
    const double values[][2] = {{0.5, 2}, {-1.5, 1}, {0, 0}, {3, -2.5}, {2, 0.5}, {-2, 3}, {kNaN, 1}, {1, kInf}};
    for (const char* op : operators) {
        for (const char* shape : shapes) {
            std::string text;
            for (const char* c = shape; *c; ++c) text += *c == '@' ? std::string(op) : std::string(1, *c);
            FunctionInterpreter interpreter(text.c_str());
            EXPECT_TRUE(interpreter.RunsCompiledForm()) << text;
            for (const auto& v : values) {
                interpreter.SetVariableValue("x", v[0]);
                interpreter.SetVariableValue("y", v[1]);
                ExpectBothFormsAgree(interpreter, text.c_str());
            }
        }
    }
    // The circular functions over a leaf and over a computed argument, at values where the degree
    // conversion rounds.
    for (const char* text : {"sin(x)", "cos(x)", "sin(x*y)", "cos(x+y)", "sin(cos(x))"}) {
        FunctionInterpreter interpreter(text);
        EXPECT_TRUE(interpreter.RunsCompiledForm()) << text;
        for (double x : {0.0, 1e-300, 30.0, 45.0, 89.99999999, 180.0, -270.0, 1e17, 7.3e5, kInf}) {
            interpreter.SetVariableValue("x", x);
            if (interpreter.GetNumberOfVariables() > 1) interpreter.SetVariableValue("y", 1.0 / 3.0);
            ExpectBothFormsAgree(interpreter, text);
        }
    }
}

// Values kept aside while a sibling is computed nest as deep as the tree does; a tree that would
// keep more than the form holds is walked instead.
TEST(ExpressionCompiled, DeepRightNestingIsBoundedByTheParkedValues) {
    for (int depth : {detail::CompiledExpression::kMaxParked, detail::CompiledExpression::kMaxParked + 1}) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += i % 2 ? "x*y+(" : "y*x+(";  // unlike terms stay apart
        text += "x*y";
        text += std::string(static_cast<size_t>(depth), ')');
        FunctionInterpreter interpreter(text.c_str());
        EXPECT_EQ(interpreter.RunsCompiledForm(), depth <= detail::CompiledExpression::kMaxParked) << depth;
        interpreter.SetVariableValue("x", 1.5);
        interpreter.SetVariableValue("y", -2);
        ExpectBothFormsAgree(interpreter, "deep");
        EXPECT_EQ(interpreter.Evaluate(), -3.0 * (depth + 1));
    }
}

// The form reads variables in the interpreter's table: when the table grows (and may move), the
// form stands aside until it is made again.
TEST(ExpressionCompiled, AGrownVariableTableIsNotReadThroughTheOldForm) {
    FunctionInterpreter interpreter("x*y+1");
    interpreter.SetVariableValue("x", 2);
    interpreter.SetVariableValue("y", 3);
    ASSERT_TRUE(interpreter.RunsCompiledForm());
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) interpreter.AddVariable(name);
    EXPECT_FALSE(interpreter.RunsCompiledForm());
    EXPECT_EQ(interpreter.Evaluate(), 7);
    interpreter.SetVariableValue("y", 4);
    EXPECT_TRUE(interpreter.RunsCompiledForm());
    EXPECT_EQ(interpreter.Evaluate(), 9);
}

TEST(ExpressionCompiled, ErrorsComeInTheTreesOrder) {
    FunctionInterpreter interpreter("sqrt(x)/(y-1)");
    ASSERT_TRUE(interpreter.RunsCompiledForm());
    interpreter.SetVariableValue("x", -1);
    interpreter.SetVariableValue("y", 1);
    EXPECT_EQ(ErrorOf([&] { interpreter.Evaluate(); }), kParseErrorDivisionByZero);
    interpreter.SetVariableValue("y", 2);
    EXPECT_EQ(ErrorOf([&] { interpreter.Evaluate(); }), kParseErrorSquareRootOfNegative);
    interpreter.SetVariableValue("x", 4);
    EXPECT_EQ(interpreter.Evaluate(), 2);
}

// Each kind of edit made through the nodes' own operations is seen by the next evaluation.
TEST(ExpressionCompiled, EditsThroughTheMutatorsAreSeen) {
    auto plusOf = [](FunctionInterpreter& interpreter) {
        auto* plus = dynamic_cast<PlusOperator*>(interpreter.tree.get());
        EXPECT_NE(plus, nullptr);
        return plus;
    };
    auto fresh = [](FunctionInterpreter& interpreter) {
        interpreter.SetVariableValue("x", 2);
        interpreter.SetVariableValue("y", 5);
        EXPECT_TRUE(interpreter.RunsCompiledForm());
    };

    {  // ReplaceArgument: the old operand is released, the new one read.
        FunctionInterpreter interpreter("x*y+3");
        fresh(interpreter);
        PlusOperator* plus = plusOf(interpreter);
        ASSERT_TRUE(plus->ReplaceArgument(plus->right.get(), std::make_unique<Constant>(40)));
        EXPECT_FALSE(interpreter.RunsCompiledForm());
        EXPECT_EQ(interpreter.Evaluate(), 50);
        // Setting a variable makes the form again, over the edited tree.
        interpreter.SetVariableValue("x", 3);
        EXPECT_TRUE(interpreter.RunsCompiledForm());
        EXPECT_EQ(interpreter.Evaluate(), 55);
        // A replacement refused stays with the caller.
        std::unique_ptr<Parser> stranger = std::make_unique<Constant>(1);
        Constant unrelated(2);
        EXPECT_FALSE(plus->ReplaceArgument(&unrelated, std::move(stranger)));
        EXPECT_NE(stranger, nullptr);
        EXPECT_TRUE(interpreter.RunsCompiledForm());
    }
    {  // ReplaceSelfWith, by a new node and by one of the node's own operands.
        FunctionInterpreter interpreter("(x-y)*y+x");
        fresh(interpreter);
        auto* times = dynamic_cast<MultiplyOperator*>(plusOf(interpreter)->left.get());
        ASSERT_NE(times, nullptr);
        auto* minus = dynamic_cast<MinusOperator*>(times->left.get());
        ASSERT_NE(minus, nullptr);
        ASSERT_TRUE(minus->ReplaceSelfWith(std::make_unique<Constant>(10)));
        EXPECT_EQ(interpreter.Evaluate(), 52);
        interpreter.SetVariableValue("y", 6);
        ASSERT_TRUE(interpreter.RunsCompiledForm());
        ASSERT_TRUE(times->ReplaceSelfWith(std::move(times->right)));
        EXPECT_EQ(exprtest::Render(interpreter.tree.get()), "(y+x)");
        EXPECT_EQ(interpreter.Evaluate(), 8);
    }
    {  // Simplify of an inner node folding a constant operand.
        FunctionInterpreter interpreter("x*y+3");
        fresh(interpreter);
        PlusOperator* plus = plusOf(interpreter);
        ASSERT_TRUE(plus->ReplaceArgument(
            plus->right.get(),
            AdoptNew<MultiplyOperator>(std::make_unique<Constant>(2), std::make_unique<Constant>(3))));
        interpreter.SetVariableValue("x", 2);
        ASSERT_TRUE(interpreter.RunsCompiledForm());
        plus->Simplify();
        EXPECT_TRUE(plus->right->IsAConstant());
        EXPECT_FALSE(interpreter.RunsCompiledForm());
        EXPECT_EQ(interpreter.Evaluate(), 16);
    }
    {  // Substitution of a variable and combination, through the interpreter.
        FunctionInterpreter interpreter("x*y+x");
        fresh(interpreter);
        FunctionInterpreter half("y/2");
        interpreter.ReplaceVariableWithExpression("x", half);
        EXPECT_TRUE(interpreter.RunsCompiledForm());
        interpreter.SetVariableValue("y", 4);
        ExpectBothFormsAgree(interpreter, "substituted");
        EXPECT_EQ(interpreter.Evaluate(), 10);
        interpreter *= std::make_unique<Constant>(3);
        EXPECT_TRUE(interpreter.RunsCompiledForm());
        EXPECT_EQ(interpreter.Evaluate(), 30);
        interpreter = std::make_unique<Constant>(7);
        EXPECT_EQ(interpreter.Evaluate(), 7);
    }
    {  // Binding the variables to another interpreter.
        FunctionInterpreter interpreter("x*y+1");
        fresh(interpreter);
        FunctionInterpreter other("x-y");
        other.SetVariableValue("x", 10);
        other.SetVariableValue("y", 20);
        interpreter.tree->SetRoot(&other);
        EXPECT_FALSE(interpreter.RunsCompiledForm());
        EXPECT_EQ(interpreter.Evaluate(), 201);
    }
    {  // A constant's value is read in place.
        FunctionInterpreter interpreter("x*y+3");
        fresh(interpreter);
        static_cast<Constant*>(plusOf(interpreter)->right.get())->value = 4;
        EXPECT_TRUE(interpreter.RunsCompiledForm());
        EXPECT_EQ(interpreter.Evaluate(), 14);
    }
    {  // A direct write of a link, announced.
        FunctionInterpreter interpreter("x*y+3");
        fresh(interpreter);
        PlusOperator* plus = plusOf(interpreter);
        plus->right = std::make_unique<Constant>(-10);
        plus->right->parent = plus;
        plus->NoteEdit();
        EXPECT_FALSE(interpreter.RunsCompiledForm());
        EXPECT_EQ(interpreter.Evaluate(), 0);
    }
}

// A copied interpreter has a form of its own: editing the original leaves the copy's runs alone.
TEST(ExpressionCompiled, CopiesCompileTheirOwnTree) {
    FunctionInterpreter original("x*y+3");
    original.SetVariableValue("x", 2);
    original.SetVariableValue("y", 5);
    FunctionInterpreter copy(original);
    copy.SetVariableValue("x", 2);
    copy.SetVariableValue("y", 5);
    ASSERT_TRUE(copy.RunsCompiledForm());
    auto* plus = static_cast<PlusOperator*>(original.tree.get());
    ASSERT_TRUE(plus->ReplaceArgument(plus->right.get(), std::make_unique<Constant>(0)));
    EXPECT_TRUE(copy.RunsCompiledForm());
    EXPECT_EQ(copy.Evaluate(), 13);
    EXPECT_EQ(original.Evaluate(), 10);
}

}  // namespace
