/*
 * Checks the arithmetic, logic, comparison, range and rounding patches directly, without the
 * renderer. Most tests set the input ports of a patch, execute it once at time 0 and compare its
 * output ports with a table, reusing one patch across the rows so that a result left over from an
 * earlier row would show. The static functions are also called with codes one past the last valid
 * one, which the ports' maximum index would keep out. The math patch gets extra tests because its
 * ports come and go with its operation count and have to survive a composition file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "patches/values/math/VXConditional.h"
#include "patches/values/math/VXLogic.h"
#include "patches/values/math/VXMath.h"
#include "patches/values/math/VXRangeValue.h"
#include "patches/values/math/VXRoundValue.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/values/math/ValueMathSupport.h"

using namespace valuetest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal, with NaN equal to NaN.
::testing::AssertionResult same(double expected, double actual) {
    // NaN never compares equal to itself, so it needs its own branch. Other values must match
    // exactly, with no tolerance; infinities of the same sign match through the plain comparison.
    if ((std::isnan(expected) && std::isnan(actual)) || expected == actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

// The code selects the operation: 0 add, 1 subtract, 2 multiply, 3 divide, 4 modulo, 5 power, 6
// minimum, 7 maximum, as the cases below show.
struct Step {
    uint64_t code;
    double operand;
};

// Builds a new patch for each call, so no operand carries over between cases, and returns the
// output after one execution.
double runMath(double input, std::initializer_list<Step> steps) {
    Ref<VXMath> math = GFNode::make<VXMath>();
    // The count comes first because it creates the port pairs that the loop fills; the pairs are
    // numbered from 1.
    math->setNumberOfOperations(steps.size());
    size_t n = 1;
    for (const Step& s : steps) {
        math->operationPort(n)->setIndexValue(s.code);
        math->operandPort(n)->setDoubleValue(s.operand);
        ++n;
    }
    math->inputValue->setDoubleValue(input);
    EXPECT_TRUE(math->execute(nullptr, 0, KsDictionary()));
    return math->outputValue->doubleValue();
}

// Lists the keys in port order, so comparisons check the order as well as the names. A port
// without a key shows up as an empty string instead of being dropped.
std::vector<std::string> inputKeys(VXPatch* patch) {
    std::vector<std::string> keys;
    for (GFPort* p : patch->customInputPorts()) keys.push_back(p->key().value_or(""));
    return keys;
}

}  // namespace

TEST(ValueMath, ClassesAreRegisteredSafeProcessorsWithoutSubpatches) {
    for (const char* name : {"VXMath", "VXLogic", "VXConditional", "VXRangeValue", "VXRoundValue"}) {
        SCOPED_TRACE(name);
        Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(name);
        // Stops here if the name is not registered, since the lines below dereference the patch.
        ASSERT_TRUE(patch);
        const VXPatchClassRecord* record = VXPatchClassRecord::of(patch->ksClass());
        EXPECT_TRUE(record->isSafe());
        EXPECT_FALSE(record->allowsSubpatchesWithIdentifier(std::nullopt));
        EXPECT_EQ(patch->_executionMode(), kVXExecutionModeProcessor);
        // Every class has its attribute file with a name.
        std::optional<KsDictionary> attributes = patch->xmlAttributes();
        ASSERT_TRUE(attributes);
        const KsDictionary* node = attributes->findDict("nodeAttributes");
        ASSERT_NE(node, nullptr);
        EXPECT_NE(node->findString("name"), nullptr);
    }
}

// Each step works on the result of the one before, with no operator precedence: 1 + 2 is 3, times
// 3 is 9, minus 1 is 8. The table also fixes the floating-point edges: division by zero gives
// infinity or NaN, and minimum and maximum skip a NaN operand but do not repair a running value
// that is already NaN.
TEST(ValueMath, StepsApplyInOrderToTheRunningValue) {
    struct Case {
        const char* what;
        double input;
        std::initializer_list<Step> steps;
        double expected;
    };
    const Case cases[] = {
        {"add 2, multiply by 3, subtract 1", 1, {{0, 2}, {2, 3}, {1, 1}}, 8},
        {"divide", 7, {{3, 2}}, 3.5},
        {"divide by zero", 1, {{3, 0}}, kInf},
        {"zero divided by zero", 0, {{3, 0}}, kNaN},
        {"modulo keeps the sign of the value", -7, {{4, 3}}, -1},
        {"modulo by zero", 5, {{4, 0}}, kNaN},
        {"power", 2, {{5, 10}}, 1024},
        {"negative base, fractional exponent", -8, {{5, 1.0 / 3}}, kNaN},
        {"minimum", 5, {{6, 2}}, 2},
        {"maximum", 5, {{7, 9}}, 9},
        {"minimum ignores a NaN operand", 5, {{6, kNaN}}, 5},
        {"maximum ignores a NaN operand", 5, {{7, kNaN}}, 5},
        {"a NaN running value stays", kNaN, {{6, 1}}, kNaN},
    };
    for (const Case& c : cases) EXPECT_TRUE(same(c.expected, runMath(c.input, c.steps))) << c.what;
    // A code above 7 arrives only from a port whose range was changed, and leaves the value.
    EXPECT_EQ(VXMath::applyOperation(8, 3, 4), 3);
}

// The count stays within 1 to 64: asking for 0 gives one pair and asking for 100 gives 64. Each
// pair is an operation port followed by its operand port, and a new patch starts with one pair.
TEST(ValueMath, CountIsClampedAndShrinkingRemovesTheLastPairsFirst) {
    Ref<VXMath> math = GFNode::make<VXMath>();
    EXPECT_EQ(inputKeys(math.get()), (std::vector<std::string>{"operation_1", "operand_1"}));
    EXPECT_EQ(math->operationPort(1)->maxIndexValue(), 7u);
    math->setNumberOfOperations(0);
    EXPECT_EQ(math->numberOfOperations(), 1u);
    math->setNumberOfOperations(100);
    EXPECT_EQ(math->numberOfOperations(), 64u);
    EXPECT_NE(math->portForKey("operand_64"), nullptr);

    // Every pair gets its own code and operand, so that after shrinking it is clear which ones
    // were kept: pair 2 must still hold code 2 and operand 20.
    math->setNumberOfOperations(5);
    for (size_t n = 1; n <= 5; ++n) {
        math->operationPort(n)->setIndexValue(n);
        math->operandPort(n)->setDoubleValue(10.0 * n);
    }
    math->setNumberOfOperations(2);
    EXPECT_EQ(inputKeys(math.get()),
              (std::vector<std::string>{"operation_1", "operand_1", "operation_2", "operand_2"}));
    EXPECT_EQ(math->portForKey("operation_3"), nullptr);
    EXPECT_EQ(math->operationPort(2)->indexValue(), 2u);
    EXPECT_EQ(math->operandPort(2)->doubleValue(), 20);
    // Growing again makes fresh ports after the kept ones.
    math->setNumberOfOperations(3);
    // Pair 3 held 30 before the count shrank, so 0 proves that the old port was not brought back.
    EXPECT_EQ(math->operandPort(3)->doubleValue(), 0);
    EXPECT_EQ(math->valueForStateKey("numberOfOperations").integerValue(), 3);
}

// The name carries the number of the pair, and 12 checks that a number of two digits appears
// whole. Operation ports must also get the menu that lists their choices.
TEST(ValueMath, OperationPortsTakeTheirNamesFromTheAttributeFile) {
    Ref<VXMath> math = GFNode::make<VXMath>();
    math->setNumberOfOperations(12);
    ASSERT_TRUE(math->operationPort(12)->attributes());
    EXPECT_EQ(*math->operationPort(12)->attributes()->findString("name"), "Operation #12");
    EXPECT_EQ(*math->operandPort(12)->attributes()->findString("name"), "Operand #12");
    EXPECT_NE(math->operationPort(12)->attributes()->findArray("menu"), nullptr);
}

TEST(ValueMath, PairsAndTheirValuesSurviveACompositionFile) {
    Ref<VXPatch> root = makeRoot();
    Ref<VXMath> math = makeIn<VXMath>(root.get(), "math");
    math->setNumberOfOperations(3);
    const Step steps[] = {{0, 2}, {2, 3}, {1, 1}};
    for (size_t n = 1; n <= 3; ++n) {
        math->operationPort(n)->setIndexValue(steps[n - 1].code);
        math->operandPort(n)->setDoubleValue(steps[n - 1].operand);
    }
    // The state is taken before the trip through the file, so that the restored patch can be
    // compared with it as a whole.
    std::optional<KsDictionary> saved = math->state();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->find("operationCount")->integerValue(), 3);
    EXPECT_EQ(VXPatch::versionFromState(*saved), 1u);

    Ref<VXPatch> loaded = throughFile(root.get());
    VXMath* restored = nodeIn<VXMath>(loaded.get(), "math");
    // The restored pointer belongs to the tree held by `loaded`, which has to stay in scope while
    // it is used.
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->numberOfOperations(), 3u);
    EXPECT_EQ(restored->state(), saved);
    // The input was not set on the original patch, so it is set here to repeat the 1, 3, 9, 8
    // sequence and show that the restored ports really take part in the calculation.
    restored->inputValue->setDoubleValue(1);
    run(restored);
    EXPECT_EQ(restored->outputValue->doubleValue(), 8);

    // A state without a count restores one pair.
    KsDictionary bare;
    Ref<VXMath> other = GFNode::make<VXMath>();
    // Four pairs are made first, so that the single pair at the end comes from restoring the state
    // and not from the default of a new patch.
    other->setNumberOfOperations(4);
    EXPECT_TRUE(other->setState(bare));
    EXPECT_EQ(other->numberOfOperations(), 1u);
}

// The rows are, in the order of the operation codes, AND, OR, XOR, NOT, NAND, NOR and XNOR. The
// column number i is 2a + b, so bit 1 supplies the first value and bit 0 the second; i = 2 means a
// is true and b is false.
TEST(ValueLogic, TruthTable) {
    // Results for (a, b) = (0,0), (0,1), (1,0), (1,1), per operation; NOT ignores b.
    const bool table[][4] = {
        {0, 0, 0, 1}, {0, 1, 1, 1}, {0, 1, 1, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 0, 0, 0}, {1, 0, 0, 1},
    };
    Ref<VXLogic> logic = GFNode::make<VXLogic>();
    EXPECT_EQ(logic->inputOperation->maxIndexValue(), 6u);
    for (uint64_t op = 0; op < 7; ++op)
        for (int i = 0; i < 4; ++i) {
            logic->inputOperation->setIndexValue(op);
            logic->inputValue1->setBooleanValue(i & 2);
            logic->inputValue2->setBooleanValue(i & 1);
            run(logic.get());
            EXPECT_EQ(logic->outputResult->booleanValue(), table[op][i]) << "operation " << op << " case " << i;
        }
    // A code past the last operation gives false, even for two true values.
    EXPECT_FALSE(VXLogic::combine(7, true, true));
}

// Two values count as equal when they differ by no more than the tolerance, and then neither is
// greater or lower: 2 and 1 are equal at tolerance 1, the limit included, but not at 0.5. With NaN
// in a value or in the tolerance all six tests are false, so "not equal" cannot be written as the
// negation of "equal".
TEST(ValueConditional, TestsWithinTheTolerance) {
    struct Case {
        double a, b, t;
        bool expected[6];  // equal, not equal, greater, lower, greater or equal, lower or equal
    };
    const Case cases[] = {
        {1, 1.05, 0.1, {1, 0, 0, 0, 1, 1}}, {1, 1, 0, {1, 0, 0, 0, 1, 1}},    {2, 1, 0, {0, 1, 1, 0, 1, 0}},
        {1, 2, 0, {0, 1, 0, 1, 0, 1}},      {2, 1, 1, {1, 0, 0, 0, 1, 1}},    {2, 1, 0.5, {0, 1, 1, 0, 1, 0}},
        {kNaN, 1, 0, {0, 0, 0, 0, 0, 0}},   {1, kNaN, 0, {0, 0, 0, 0, 0, 0}}, {1, 1, kNaN, {0, 0, 0, 0, 0, 0}},
    };
    Ref<VXConditional> conditional = GFNode::make<VXConditional>();
    EXPECT_EQ(conditional->inputTest->maxIndexValue(), 5u);
    // The port refuses a range below zero, since a negative tolerance would make even identical
    // values differ.
    EXPECT_EQ(conditional->inputTolerance->minDoubleValue(), 0);
    for (const Case& c : cases)
        for (uint64_t test = 0; test < 6; ++test) {
            conditional->inputValue1->setDoubleValue(c.a);
            conditional->inputValue2->setDoubleValue(c.b);
            conditional->inputTolerance->setDoubleValue(c.t);
            conditional->inputTest->setIndexValue(test);
            run(conditional.get());
            EXPECT_EQ(conditional->outputResult->booleanValue(), c.expected[test])
                << "a " << c.a << " b " << c.b << " t " << c.t << " test " << test;
        }
    EXPECT_FALSE(VXConditional::test(6, 1, 1, 0));
}

// Clip holds the value at the nearer bound, while roll shifts it by whole widths: 7 in [2, 5]
// loses one width of 3 and gives 4, and -2 gains two and also gives 4. Values a whole number of
// widths outside land on the bound they passed, so 2 in [0, 1] rolls to 1 and -1 to 0. An interval
// without width has no roll and gives NaN, though clip still works.
TEST(ValueRange, ClipAndRoll) {
    struct Case {
        double v, m, M, clip, roll;
    };
    const Case cases[] = {
        {0.5, 0, 1, 0.5, 0.5},
        {1.25, 0, 1, 1, 0.25},
        {-0.25, 0, 1, 0, 0.75},
        {2, 0, 1, 1, 1},
        {-1, 0, 1, 0, 0},
        {kNaN, 0, 1, kNaN, kNaN},
        {3, 1, 1, 1, kNaN},
        {-3, 1, 1, 1, kNaN},
        {7, 2, 5, 5, 4},
        {-2, 2, 5, 2, 4},
        // With min above max the minimum is tested first.
        {0.5, 1, 0, 1, -0.5},
    };
    Ref<VXRangeValue> range = GFNode::make<VXRangeValue>();
    // The limits are checked before the loop overwrites them, which shows that a new patch covers
    // 0 to 1.
    EXPECT_EQ(range->inputMin->doubleValue(), 0);
    EXPECT_EQ(range->inputMax->doubleValue(), 1);
    for (const Case& c : cases) {
        range->inputValue->setDoubleValue(c.v);
        range->inputMin->setDoubleValue(c.m);
        range->inputMax->setDoubleValue(c.M);
        run(range.get());
        EXPECT_TRUE(same(c.clip, range->outputClip->doubleValue())) << c.v << " in [" << c.m << ", " << c.M << "]";
        EXPECT_TRUE(same(c.roll, range->outputRoll->doubleValue())) << c.v << " in [" << c.m << ", " << c.M << "]";
    }
}

// A half moves to the larger magnitude, so -2.5 gives -3 and 2.5 gives 3, whereas floor and ceil
// depend on the direction alone. The -0.0 entries also match a plain 0, because the two compare
// equal.
TEST(ValueRound, HalvesAwayFromZero) {
    struct Case {
        double v, round, floor, ceil;
    };
    const Case cases[] = {{-2.5, -3, -3, -2}, {2.5, 3, 2, 3}, {0.4, 0, 0, 1}, {-0.4, -0.0, -1, -0.0}, {7, 7, 7, 7}};
    Ref<VXRoundValue> round = GFNode::make<VXRoundValue>();
    for (const Case& c : cases) {
        round->inputValue->setDoubleValue(c.v);
        run(round.get());
        EXPECT_EQ(round->outputRound->doubleValue(), c.round) << c.v;
        EXPECT_EQ(round->outputFloor->doubleValue(), c.floor) << c.v;
        EXPECT_EQ(round->outputCeil->doubleValue(), c.ceil) << c.v;
    }
}
