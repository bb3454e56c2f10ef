/*
 * Follows VXSmooth as it glides from its present output to a new input, with a separate duration
 * and curve for rising and falling. A transition starts in the frame that first sees the new
 * input, so that frame still shows the old value and progress is measured from its time. Most
 * tests therefore set the input, run a frame and read the probe, in that order. The others cover
 * when the patch asks for frames, the precision of its values, the tangent option, separate state
 * for each iteration, and saving and loading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ValueCounterTestRig.h"
#include "patches/values/time/VXSmooth.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The input is set just before the frame at `time`, and `output` is what the probe must show after
// it.
struct Step {
    double time, input, output;
};

// The curves are interpolation indices: 0 is linear, and 1 gives 0.25 at half time.
struct Case {
    const char* name;
    double rising, falling;
    uint64_t risingCurve, fallingCurve;
    std::vector<Step> steps;
};

}  // namespace

// In the second case the rise has reached 0.5 at time 11 when the input drops to 0. The fall
// starts from that 0.5 and takes its full 2 seconds: 0.25 at 12, 0 at 13. A duration of 0 jumps at
// once, as in 4 to 1. When time goes back from 11 to 9, the running transition is dropped and the
// input is taken as a first one.
TEST(ValueSmooth, TracesTransitionsByDirectionDurationAndCurve) {
    const Case cases[] = {
        {"rise", 2, 1, 0, 0, {{0, 0, 0}, {10, 1, 0}, {11, 1, 0.5}, {12, 1, 1}, {20, 1, 1}}},
        {"rise then fall from mid-flight",
         2,
         2,
         0,
         0,
         {{0, 0, 0}, {10, 1, 0}, {11, 0, 0.5}, {12, 0, 0.25}, {13, 0, 0}, {14, 0, 0}}},
        {"no falling duration", 1, 0, 0, 0, {{0, 4, 4}, {1, 1, 1}, {2, 1, 1}, {3, 3, 1}, {3.5, 3, 2}, {4, 3, 3}}},
        // Quadratic in on the way up, linear on the way down.
        {"curve of each direction",
         2,
         2,
         1,
         0,
         {{0, 0, 0}, {10, 1, 0}, {11, 1, 0.25}, {12, 1, 1}, {13, 0, 1}, {14, 0, 0.5}, {15, 0, 0}}},
        {"first input taken at once", 2, 2, 0, 0, {{5, 7, 7}, {6, 7, 7}}},
        {"time going back starts over", 2, 2, 0, 0, {{0, 0, 0}, {10, 1, 0}, {11, 1, 0.5}, {9, 1, 1}}},
    };
    for (const Case& c : cases) {
        // The first frame of a case must meet a patch without history, so each case has its own
        // rig.
        ValueRig rig;
        auto* smooth = rig.add<VXSmooth>();
        smooth->inputIncreasingDuration->setDoubleValue(c.rising);
        smooth->inputDecreasingDuration->setDoubleValue(c.falling);
        smooth->inputIncreasingInterpolation->setIndexValue(c.risingCurve);
        smooth->inputDecreasingInterpolation->setIndexValue(c.fallingCurve);
        ValueProbe* probe = rig.probe(smooth->outputValue);
        for (const Step& s : c.steps) {
            smooth->inputValue->setDoubleValue(s.input);
            rig.frame(s.time);
            EXPECT_DOUBLE_EQ(probe->last(), s.output) << c.name << " at " << s.time;
        }
    }
}

TEST(ValueSmooth, AsksForFramesOnlyWhileMoving) {
    ValueRig rig;
    auto* smooth = rig.add<VXSmooth>();
    smooth->inputIncreasingDuration->setDoubleValue(2);
    rig.probe(smooth->outputValue);
    rig.frame(0);
    // Input and output agree after the first frame, so no further one is needed.
    EXPECT_EQ(smooth->nextExecutionTime(rig.context.get(), 1, KsDictionary()), kInf);
    smooth->inputValue->setDoubleValue(1);
    // The new input alone asks for a frame, before any transition has started.
    EXPECT_EQ(smooth->nextExecutionTime(rig.context.get(), 10, KsDictionary()), 10);
    rig.frame(10);
    EXPECT_EQ(smooth->nextExecutionTime(rig.context.get(), 11, KsDictionary()), 11);
    rig.frame(11);
    rig.frame(12);
    // The frame at 12 ends the 2 second transition that began at 10, and the patch is idle again.
    EXPECT_EQ(smooth->nextExecutionTime(rig.context.get(), 13, KsDictionary()), kInf);
}

// Every value along a transition is a single-precision number, also along odd curves and times.
TEST(ValueSmooth, ValuesInFlightAreSinglePrecision) {
    ValueRig rig;
    auto* smooth = rig.add<VXSmooth>();
    smooth->inputIncreasingDuration->setDoubleValue(3);
    smooth->inputIncreasingInterpolation->setIndexValue(11);
    ValueProbe* probe = rig.probe(smooth->outputValue);
    rig.frame(0);
    smooth->inputValue->setDoubleValue(0.1);
    // The first frame, at 0.7, starts the transition, which lasts until 3.7. The last one runs at
    // about 3.66, so every value read belongs to the transition and none is the final input.
    for (double t = 0.7; t < 4; t += 0.37) {
        rig.frame(t);
        const double v = probe->last();
        EXPECT_EQ(v, static_cast<double>(static_cast<float>(v))) << "at " << t;
        // The bound is 0.1f because rounding to single precision may give that value, which lies
        // slightly above the double 0.1.
        EXPECT_TRUE(v >= 0 && v <= 0.1f) << v;
    }
}

// Along the tangent, two frames at one time must not turn the slope, and so every later value,
// into NaN.
TEST(ValueSmooth, TangentSurvivesTwoFramesAtOneTime) {
    ValueRig rig;
    auto* smooth = rig.add<VXSmooth>();
    smooth->setUseTangent(true);
    smooth->inputIncreasingDuration->setDoubleValue(2);
    smooth->inputDecreasingDuration->setDoubleValue(2);
    ValueProbe* probe = rig.probe(smooth->outputValue);
    rig.frame(0);
    smooth->inputValue->setDoubleValue(1);
    rig.frame(10);
    rig.frame(11);
    // A new target at the time of the last frame starts a fall from there.
    const size_t runs = probe->seen.size();
    smooth->inputValue->setDoubleValue(0);
    rig.frame(11);
    ASSERT_EQ(probe->seen.size(), runs + 1);
    // The fall has only just started, so the output is still the value the rise had reached at 11,
    // halfway through its 2 seconds.
    EXPECT_EQ(probe->last(), 0.5);
    for (double t : {11.5, 12.0, 12.5}) {
        rig.frame(t);
        EXPECT_TRUE(std::isfinite(probe->last())) << "at " << t;
    }
    // Leaving along the rising slope, the output first climbs above where the fall started.
    EXPECT_GT(probe->seen[runs + 1].value.doubleValue(), 0.5);
    // Long after the fall ended at 13, so the target must be reached exactly.
    rig.frame(20);
    EXPECT_EQ(probe->last(), 0);
}

// Each of the iterations smooths its own input; an iteration added by a growing count takes its
// first input at once instead of gliding from 0, and the others go on with their transitions.
TEST(ValueSmooth, EachIterationSmoothsOnItsOwnAlsoWhenTheCountGrows) {
    ValueRig rig;
    VXIterator* iterator = rig.addIterator(3);
    auto* variables = rig.add<VXIteratorVariables>(iterator);
    auto* smooth = rig.add<VXSmooth>(iterator);
    smooth->inputIncreasingDuration->setDoubleValue(2);
    smooth->inputDecreasingDuration->setDoubleValue(2);
    // The position runs from 0 to 1 over the iterations, so a new count moves the inputs of the
    // middle ones: 0, 0.5, 1 for three becomes 0, 1/3, 2/3, 1 for four.
    rig.link(variables->outputPosition, smooth->inputValue, iterator);
    ValueProbe* probe = rig.probe(smooth->outputValue, iterator);
    // At time 2 the transitions begun at 1 are half done: iteration 1 is between 0.5 and 1/3 at
    // about 0.417, iteration 2 between 1 and 2/3 at about 0.833. Both are rounded to single
    // precision on the way. At time 3 they have arrived and show the input in full double
    // precision. The added iteration 3 stays at 1 throughout.
    struct Frame {
        double time;
        uint64_t count;
        std::vector<double> outputs;
    } frames[] = {
        {0, 3, {0, 0.5, 1}},
        {1, 4, {0, 0.5, 1, 1}},  // the positions become 0, 1/3, 2/3, 1
        {2, 4, {0, static_cast<float>(0.5 * (1.0 / 3) + 0.25), static_cast<float>(0.5 * (2.0 / 3) + 0.5), 1}},
        {3, 4, {0, 1.0 / 3, 2.0 / 3, 1}},
    };
    for (const Frame& f : frames) {
        iterator->inputCount->setIndexValue(f.count);
        rig.frame(f.time);
        // Takes only the values of the newest frame, one per iteration, as the probe also keeps
        // those of earlier frames.
        const std::vector<KsValue> outputs = probe->lastRun(f.count);
        for (size_t i = 0; i < f.count; ++i)
            EXPECT_DOUBLE_EQ(outputs[i].doubleValue(), f.outputs[i]) << "iteration " << i << " at " << f.time;
    }
}

TEST(ValueSmooth, RegisteredSafeAndTangentRestoredThroughAFile) {
    Ref<VXPatch> made = VXPatchRegistry::createPatchWithName("VXSmooth");
    ASSERT_TRUE(made);
    EXPECT_TRUE(VXPatchClassRecord::of(made->ksClass())->isSafe());
    auto* fresh = ksCast<VXSmooth>(made.get());
    ASSERT_TRUE(fresh);
    // Checks the state of a new patch first, so that the values restored below are known to differ
    // from it: tangent off, and durations of 1.
    EXPECT_FALSE(fresh->useTangent());
    EXPECT_EQ(fresh->inputIncreasingDuration->doubleValue(), 1);
    EXPECT_EQ(fresh->inputDecreasingDuration->minDoubleValue(), 0);

    ValueRig rig;
    auto* smooth = rig.add<VXSmooth>();
    smooth->setUseTangent(true);
    smooth->inputDecreasingDuration->setDoubleValue(0.25);
    smooth->inputDecreasingInterpolation->setIndexValue(5);
    std::optional<KsDictionary> composition = VXPatchToComposition(rig.root.get());
    ASSERT_TRUE(composition);
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/smooth.vxc";
    ASSERT_TRUE(VXCompositionToFile(&*composition, path));
    std::optional<KsDictionary> read = VXCompositionFromFile(path);
    ASSERT_TRUE(read);
    Ref<VXPatch> loaded = VXPatchFromComposition(&*read);
    ASSERT_TRUE(loaded);
    // Comparing whole dictionaries also covers the inputs that are not read one by one below.
    EXPECT_EQ(VXPatchToComposition(loaded.get()), composition);
    VXSmooth* back = nullptr;
    for (VXPatch* sub : loaded->subpatches())
        if (auto* x = ksCast<VXSmooth>(sub)) back = x;
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->useTangent());
    EXPECT_EQ(back->inputDecreasingDuration->doubleValue(), 0.25);
    EXPECT_EQ(back->inputDecreasingInterpolation->indexValue(), 5u);
}
