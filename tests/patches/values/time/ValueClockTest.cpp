/*
 * Drives time-dependent value patches through scripted frame times and compares what a probe
 * recorded with the expected numbers. A scripted step sets the input ports first and then renders
 * a frame, because the patches read their inputs while the frame runs. Run times, sums and earlier
 * signal levels carry over from step to step, so the order of the rows matters and each script
 * gets a rig of its own.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ValueCounterTestRig.h"
#include "graph/GFNodeClassDescription.h"
#include "patches/values/math/VXDifferentialValue.h"
#include "patches/values/time/VXClock.h"
#include "platform/Ks/core/KsClock.h"
#include "runtime/VXPatchRegistry.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// The output is the time of the finished runs plus the current one. In the second script the run
// from 0 to 3 leaves 3, the start edge at 5 opens a new run, and at 6 the clock shows 3 + (6 - 5)
// = 4. In the third script the reset at 6 drops the 3 but not the run begun at 5, which leaves 1.
TEST(ValueClock, CountsRunsBetweenStartAndStopEdges) {
    struct Step {
        double t;
        bool start, stop, reset;
        double expected;
    };
    struct Script {
        const char* name;
        std::vector<Step> steps;
    } scripts[] = {
        {"default inputs count from the first execution", {{2, 1, 0, 0, 0}, {3, 1, 0, 0, 1}, {7.5, 1, 0, 0, 5.5}}},
        {"stop then start",
         {{0, 1, 0, 0, 0}, {1, 1, 0, 0, 1}, {3, 0, 1, 0, 3}, {4, 0, 0, 0, 3}, {5, 1, 0, 0, 3}, {6, 1, 0, 0, 4}}},
        {"reset while running keeps the current run",
         {{0, 1, 0, 0, 0}, {3, 0, 1, 0, 3}, {5, 1, 0, 0, 3}, {6, 1, 0, 1, 1}, {7, 1, 0, 1, 2}}},
        {"a start edge while running restarts the run",
         {{0, 1, 0, 0, 0}, {2, 0, 0, 0, 2}, {4, 1, 0, 0, 0}, {5, 1, 0, 0, 1}}},
        {"reset while stopped", {{0, 1, 0, 0, 0}, {2, 1, 1, 0, 2}, {3, 0, 0, 1, 0}, {4, 1, 0, 0, 0}, {6, 1, 0, 0, 2}}},
    };
    for (const Script& s : scripts) {
        ValueRig rig;
        auto* clock = rig.add<VXClock>();
        ValueProbe* probe = rig.probe(clock->outputTime);
        for (const Step& step : s.steps) {
            clock->inputStartSignal->setBooleanValue(step.start);
            clock->inputStopSignal->setBooleanValue(step.stop);
            clock->inputResetSignal->setBooleanValue(step.reset);
            rig.frame(step.t);
            // Exact comparison works here because the times and their differences, such as 7.5 - 2
            // = 5.5, have exact binary forms.
            EXPECT_EQ(probe->last(), step.expected) << s.name << " at " << step.t;
        }
    }
}

TEST(ValueClock, AStoppedClockAsksForNoFrame) {
    ValueRig rig;
    auto* clock = rig.add<VXClock>();
    rig.probe(clock->outputTime);
    EXPECT_TRUE(clock->inputStartSignal->booleanValue());
    rig.frame(0);
    EXPECT_EQ(clock->nextExecutionTime(rig.context.get(), 1, KsDictionary()), 1);  // running
    clock->inputStartSignal->setBooleanValue(false);
    clock->inputStopSignal->setBooleanValue(true);
    // The first of these frames takes in the stop edge, the second runs with unchanged inputs.
    rig.frame(1);
    rig.frame(2);
    EXPECT_FALSE(clock->isRunning());
    EXPECT_EQ(clock->nextExecutionTime(rig.context.get(), 3, KsDictionary()), kInf);
}

TEST(ValueTime, OutputsThePatchTimeAndTheWallClock) {
    // No patch is handed this clock, so it takes effect by existing and has to stay alive while
    // the frames run. The frame times do not move it: the patch time goes from 0.25 to 4 while the
    // wall clock gains the 2.5 of advance().
    KsTestClock testClock(1000, 5000);
    ValueRig rig;
    auto* time = rig.add<VXTime>();
    auto* system = rig.add<VXSystemTime>();
    ValueProbe* patchTime = rig.probe(time->outputTime);
    ValueProbe* wallClock = rig.probe(system->outputTime);
    rig.frame(0.25);
    EXPECT_EQ(patchTime->last(), 0.25);
    EXPECT_EQ(wallClock->last(), 5000);
    testClock.advance(2.5);
    rig.frame(4);
    EXPECT_EQ(patchTime->last(), 4);
    EXPECT_EQ(wallClock->last(), 5002.5);
}

// The integrator adds the current input times the step: from 2 at time 2, an input of 2 at time 3
// adds 2 * (3 - 2) and gives 4, where the mean of both inputs would give 3.5. The derivator
// divides the differences: (7 - 4) / (3.5 - 2) = 2.
TEST(ValueDifferential, DerivatorAndIntegratorFollowTheTime) {
    struct Step {
        double t, input;
        bool reset;
        double expected;
    };
    struct Script {
        const char* identifier;
        std::vector<Step> steps;
    } scripts[] = {
        // The input 2t has the slope 2 from the second execution on; the same time twice gives 0.
        {"derivator", {{0, 0, 0, 0}, {1, 2, 0, 2}, {2, 4, 0, 2}, {3.5, 7, 0, 2}}},
        {"derivator", {{1, 5, 0, 0}, {2, 5, 0, 0}, {4, 9, 0, 2}, {5, 11, 1, 0}, {6, 11, 1, 0}, {7, 14, 0, 3}}},
        // A constant 1 integrates to the elapsed time; a reset starts again from 0.
        {"integrator", {{0, 1, 0, 0}, {0.5, 1, 0, 0.5}, {2, 1, 0, 2}, {3, 2, 0, 4}, {4, 1, 1, 0}, {5, 1, 0, 1}}},
    };
    for (const Script& s : scripts) {
        ValueRig rig;
        Ref<VXDifferentialValue> patch = GFNode::make<VXDifferentialValue>(std::string(s.identifier));
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->integrates(), std::string(s.identifier) == "integrator");
        std::optional<KsDictionary> node =
            GFNodeClassDescriptionRegistry::classDescriptionForClass(VXDifferentialValue::staticClass())
                ->attributesForNodeIdentifier(std::string(s.identifier));
        ASSERT_TRUE(node && node->findString("name"));
        EXPECT_EQ(*node->findString("name"), patch->integrates() ? "Integrator" : "Derivator");
        // ValueRig::add makes patches without arguments, so this one, made from an identifier,
        // joins the root by hand.
        ASSERT_TRUE(rig.root->addSubpatch(patch.get()));
        ValueProbe* probe = rig.probe(patch->outputValue);
        for (const Step& step : s.steps) {
            patch->inputValue->setDoubleValue(step.input);
            patch->inputResetSignal->setBooleanValue(step.reset);
            rig.frame(step.t);
            EXPECT_EQ(probe->last(), step.expected) << s.identifier << " at " << step.t;
        }
        if (!patch->integrates()) {
            // A second execution at the time of the last one has no step: 0, not a division by 0.
            ASSERT_TRUE(patch->execute(rig.context.get(), s.steps.back().t, KsDictionary()));
            EXPECT_EQ(patch->outputValue->doubleValue(), 0);
        }
    }
}
