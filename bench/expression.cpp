// The expression engine against muparser on the same work: parsing formulas of 10, 100 and 1,000
// terms and formulas of groups and calls nested 20 and 200 deep, evaluating "sin(x)*cos(y)+x^2" once per call, and
// evaluating a formula over 1,000,000 sets of variable values.
//
// Our trigonometric functions take degrees and muparser's radians, so muparser is given the
// degree-converted formula "sin(x*pi/180)*cos(y*pi/180)+x^2"; its optimizer folds pi/180 into one
// factor, so it is also timed with pi and 180 in variables, which makes it do our arithmetic (a
// multiplication by pi, then a division by 180). The parse and bulk comparisons use formulas without trigonometry.
// muparser's bulk mode runs on OpenMP threads; it is held to one thread here so that both sides do the same work on one
// core. The ratios (muparser time / our time, above 1 when we are faster) are printed at the end.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <muParser.h>
#include "bench/support/BenchTimes.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expression/FunctionInterpreter.h"
#include "expression/VXMathematicalExpression.h"

namespace {

// Terms and operators alternate: "x+1.5*y-2.25/x+...".
std::string Formula(int terms) {
    static const char* const leaves[] = {"x", "1.5", "y", "2.25", "(x-y)", "3"};
    static const char* const operators[] = {"+", "*", "-", "/"};
    std::string text;
    for (int i = 0; i < terms; ++i) {
        if (i) text += operators[i % 4];
        text += leaves[i % 6];
    }
    return text;
}

// Groups and calls nested `depth` levels deep: "(abs((abs(x)+1))+1)".
std::string Nested(int depth) {
    std::string text = "x";
    for (int i = 0; i < depth; ++i) text = "(abs(" + text + ")+1)";
    return text;
}

const char* const kSingle = "sin(x)*cos(y)+x^2";
const char* const kSingleRadians = "sin(x*3.141592653589793/180)*cos(y*3.141592653589793/180)+x^2";
const char* const kBulk = "x*y + x^2 - 3*x/(y+1.5) + (x-y)*0.5";
// The same arithmetic as our degree conversion (a multiplication by pi, then a division by 180):
// with pi and 180 held in variables muparser's optimizer cannot fold them into one factor.
const char* const kSingleSameArithmetic = "sin(x*p/d)*cos(y*p/d)+x^2";
constexpr int kSets = 1000000;

void OursParseText(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        FunctionInterpreter interpreter(text.c_str());
        benchmark::DoNotOptimize(interpreter.Evaluate());
    }
}

void OursParse(benchmark::State& state) { OursParseText(state, Formula(static_cast<int>(state.range(0)))); }
void OursParseNested(benchmark::State& state) { OursParseText(state, Nested(static_cast<int>(state.range(0)))); }

// The parser object, with its functions and variables defined, is built once outside the timed loop
// (our side has no such object: its interpreter is the parsed formula).
void MuparserParseText(benchmark::State& state, const std::string& text) {
    double x = 0, y = 0;
    mu::Parser parser;
    parser.DefineVar("x", &x);
    parser.DefineVar("y", &y);
    for (auto _ : state) {
        parser.SetExpr(text);
        benchmark::DoNotOptimize(parser.Eval());  // muparser compiles on the first evaluation
    }
}

// The framework's path: the expression object, with its variables set by index on every call.
void OursObjectFormula(benchmark::State& state, const char* formula) {
    std::string text = formula;
    auto expression = VXMathematicalExpression::initWithString(&text);
    double x = 0;
    for (auto _ : state) {
        expression->setVariable(x, 0);
        expression->setVariable(x + 1, 1);
        benchmark::DoNotOptimize(expression->evaluate());
        x += 0.001;
    }
}
void OursObjectEvaluate(benchmark::State& state) { OursObjectFormula(state, kSingle); }
void OursObjectEvaluatePolynomial(benchmark::State& state) { OursObjectFormula(state, kBulk); }

// The interpreter's single evaluation (its compiled form while the tree is unchanged).
void OursEvaluate(benchmark::State& state) {
    FunctionInterpreter interpreter(kSingle);
    double x = 0;
    for (auto _ : state) {
        interpreter.SetVariableValue(0, x);
        interpreter.SetVariableValue(1, x + 1);
        benchmark::DoNotOptimize(interpreter.Evaluate());
        x += 0.001;
    }
}

void MuparserEvaluateFormula(benchmark::State& state, const char* formula) {
    double x = 0, y = 0, p = 3.141592653589793, d = 180;
    mu::Parser parser;
    parser.DefineVar("x", &x);
    parser.DefineVar("y", &y);
    parser.DefineVar("p", &p);
    parser.DefineVar("d", &d);
    parser.SetExpr(formula);
    parser.Eval();
    for (auto _ : state) {
        y = x + 1;
        benchmark::DoNotOptimize(parser.Eval());
        x += 0.001;
    }
}

void MuparserEvaluate(benchmark::State& state) { MuparserEvaluateFormula(state, kSingleRadians); }
void MuparserEvaluateSameArithmetic(benchmark::State& state) { MuparserEvaluateFormula(state, kSingleSameArithmetic); }
void MuparserEvaluatePolynomial(benchmark::State& state) { MuparserEvaluateFormula(state, kBulk); }

void OursEvaluatePolynomial(benchmark::State& state) {
    FunctionInterpreter interpreter(kBulk);
    double x = 0;
    for (auto _ : state) {
        interpreter.SetVariableValue(0, x);
        interpreter.SetVariableValue(1, x + 1);
        benchmark::DoNotOptimize(interpreter.Evaluate());
        x += 0.001;
    }
}

struct Columns {
    std::vector<double> x, y;
    Columns() : x(kSets), y(kSets) {
        for (int i = 0; i < kSets; ++i) {
            x[i] = (i % 1000) * 0.01 - 5;
            y[i] = (i % 777) * 0.02 + 1;
        }
    }
};

const Columns& Data() {
    static Columns columns;
    return columns;
}

void OursMultiple(benchmark::State& state, const char* formula) {
    const Columns& data = Data();
    FunctionInterpreter interpreter(formula);
    interpreter.SetVariableValueMultiple("x", data.x.data(), kSets);
    interpreter.SetVariableValueMultiple("y", data.y.data(), kSets);
    for (auto _ : state) {
        std::unique_ptr<double[]> values(interpreter.EvaluateMultiple(kSets));
        benchmark::DoNotOptimize(values.get());
    }
    state.SetItemsProcessed(state.iterations() * kSets);
}

void MuparserMultiple(benchmark::State& state, const char* formula) {
    std::vector<double> x = Data().x, y = Data().y, results(kSets);
    mu::Parser parser;
    parser.DefineVar("x", x.data());
    parser.DefineVar("y", y.data());
    parser.SetExpr(formula);
    parser.Eval();
    for (auto _ : state) {
        parser.Eval(results.data(), kSets);
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * kSets);
}

void OursMultipleBulk(benchmark::State& state) { OursMultiple(state, kBulk); }
void MuparserMultipleBulk(benchmark::State& state) { MuparserMultiple(state, kBulk); }
void OursMultipleTrig(benchmark::State& state) { OursMultiple(state, kSingle); }
void MuparserMultipleTrig(benchmark::State& state) { MuparserMultiple(state, kSingleRadians); }

void MuparserParse(benchmark::State& state) { MuparserParseText(state, Formula(static_cast<int>(state.range(0)))); }
void MuparserParseNested(benchmark::State& state) {
    MuparserParseText(state, Nested(static_cast<int>(state.range(0))));
}

BENCHMARK(OursParse)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(MuparserParse)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(OursParseNested)->Arg(20)->Arg(200);
BENCHMARK(MuparserParseNested)->Arg(20)->Arg(200);
BENCHMARK(OursObjectEvaluate);
BENCHMARK(OursObjectEvaluatePolynomial);
BENCHMARK(OursEvaluate);
BENCHMARK(MuparserEvaluate);
BENCHMARK(MuparserEvaluateSameArithmetic);
BENCHMARK(OursEvaluatePolynomial);
BENCHMARK(MuparserEvaluatePolynomial);
BENCHMARK(OursMultipleBulk)->Unit(benchmark::kMillisecond);
BENCHMARK(MuparserMultipleBulk)->Unit(benchmark::kMillisecond);
BENCHMARK(OursMultipleTrig)->Unit(benchmark::kMillisecond);
BENCHMARK(MuparserMultipleTrig)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // One OpenMP thread for muparser's bulk evaluation (libgomp is loaded through muparser).
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* const pairs[][3] = {
        {"parse, 10 terms", "OursParse/10", "MuparserParse/10"},
        {"parse, 100 terms", "OursParse/100", "MuparserParse/100"},
        {"parse, 1000 terms", "OursParse/1000", "MuparserParse/1000"},
        {"parse, groups and calls 20 deep", "OursParseNested/20", "MuparserParseNested/20"},
        {"parse, groups and calls 200 deep", "OursParseNested/200", "MuparserParseNested/200"},
        {"sin(x)*cos(y)+x^2 per call (muparser folds pi/180)", "OursEvaluate", "MuparserEvaluate"},
        {"  the same, muparser doing our arithmetic", "OursEvaluate", "MuparserEvaluateSameArithmetic"},
        {"sin(x)*cos(y)+x^2 through the expression object", "OursObjectEvaluate", "MuparserEvaluate"},
        {"polynomial per call", "OursEvaluatePolynomial", "MuparserEvaluatePolynomial"},
        {"  the same, through the expression object", "OursObjectEvaluatePolynomial", "MuparserEvaluatePolynomial"},
        {"multiple evaluation, 1M sets, no trigonometry", "OursMultipleBulk", "MuparserMultipleBulk"},
        {"multiple evaluation, 1M sets, sin(x)*cos(y)+x^2", "OursMultipleTrig", "MuparserMultipleTrig"},
    };
    std::printf("\nmuparser time / our time (above 1: we are faster)\n");
    for (const auto& p : pairs) reporter.printRatio(p[0], p[2], p[1]);
    benchmark::Shutdown();
    return 0;
}
