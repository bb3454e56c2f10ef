/*
 * Checks patches that react to signal edges and keep state between frames: pulses, a counter and a
 * sample-and-hold. The tests set input ports, render a frame through the rig and read the probe,
 * so an edge is the difference between the inputs of two successive frames. Other tests ask for
 * the next execution time, where the asked time itself means "run now" and infinity means "idle".
 * The last test sends the patches through a composition file and looks for their input values in
 * the reloaded root.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ValueCounterTestRig.h"
#include "patches/values/time/VXCounter.h"
#include "patches/values/time/VXPulse.h"
#include "patches/values/time/VXSampleHold.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Reloads the root through a composition file and answers the reloaded root; the composition
// saved again must equal the first one.
Ref<VXPatch> throughFile(VXPatch* root) {
    std::optional<KsDictionary> composition = VXPatchToComposition(root);
    EXPECT_TRUE(composition);
    // The ASSERT macros of gtest need a function that returns void, so a failed step records its
    // failure with EXPECT and leaves with null, which the caller has to check.
    if (!composition) return nullptr;
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/values.vxc";
    EXPECT_TRUE(VXCompositionToFile(&*composition, path));
    std::optional<KsDictionary> read = VXCompositionFromFile(path);
    EXPECT_TRUE(read);
    if (!read) return nullptr;
    Ref<VXPatch> loaded = VXPatchFromComposition(&*read);
    EXPECT_TRUE(loaded);
    if (loaded) {
        EXPECT_EQ(VXPatchToComposition(loaded.get()), composition);
    }
    return loaded;
}

}  // namespace

// The signal rises at frames 1 and 6 and falls at frame 4. Mode 0 answers the rises, mode 1 the
// fall and mode 2 both, which gives pulses at 1, 4 and 6. A level that is merely held, as at
// frames 2 and 3, raises nothing, so a pulse lasts one frame.
TEST(ValuePulse, EachModeRaisesOneExecutionOnItsEdges) {
    const std::vector<bool> signal = {false, true, true, true, false, false, true};
    struct Case {
        uint64_t mode;
        std::vector<bool> expected;
    } cases[] = {
        {0, {false, true, false, false, false, false, true}},
        {1, {false, false, false, false, true, false, false}},
        {2, {false, true, false, false, true, false, true}},
        {3, {false, true, false, false, true, false, true}},  // beyond the menu: the last mode
    };
    for (const Case& c : cases) {
        ValueRig rig;
        auto* pulse = rig.add<VXPulse>();
        pulse->inputMode->setIndexValue(c.mode);
        ValueProbe* probe = rig.probe(pulse->outputSignal);
        for (size_t k = 0; k < signal.size(); ++k) {
            pulse->inputSignal->setBooleanValue(signal[k]);
            rig.frame(static_cast<double>(k));
            EXPECT_EQ(probe->last() != 0, c.expected[k]) << "mode " << c.mode << " frame " << k;
        }
    }
}

TEST(ValuePulse, AsksForAFrameOnlyToRaiseOrLowerAPulse) {
    ValueRig rig;
    auto* pulse = rig.add<VXPulse>();
    rig.probe(pulse->outputSignal);
    rig.frame(0);
    EXPECT_EQ(pulse->nextExecutionTime(rig.context.get(), 1, KsDictionary()), kInf);
    pulse->inputSignal->setBooleanValue(true);
    // Asked before the frame runs: the changed input alone must be enough to request an execution.
    EXPECT_EQ(pulse->nextExecutionTime(rig.context.get(), 1, KsDictionary()), 1);
    rig.frame(1);
    EXPECT_EQ(pulse->nextExecutionTime(rig.context.get(), 2, KsDictionary()), 2);  // to lower the pulse
    rig.frame(2);
    // The signal is still true here. A held level is no edge, so nothing is left to do once the
    // pulse is down.
    EXPECT_EQ(pulse->nextExecutionTime(rig.context.get(), 3, KsDictionary()), kInf);
}

// The rows form one continuous run, so a row's edges depend on the row above it. After {0, 0, 0,
// 2} both signals rise at once, and the down edge takes the count from 2 to 1. A reset also
// forgets that the up signal was held: in {1, 0, 1, 1} the count falls from 2 to 0 and the held
// signal brings it to 1 in the same frame. Staying at 0 matters because an unsigned count would
// wrap to a huge number.
TEST(ValueCounter, CountsEdgesSaturatingAndResetsOnTheRisingEdge) {
    struct Step {
        bool up, down, reset;
        uint64_t count;
    } steps[] = {
        {1, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 0, 1}, {1, 0, 0, 2},
        {0, 1, 0, 1},                                            // a down edge
        {1, 1, 0, 2},                                            // the down signal is held: only the up edge counts
        {0, 0, 0, 2}, {1, 1, 0, 1},                              // both edges at once: the down edge wins
        {0, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0},  // down at 0 stays 0
        {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 1}, {1, 0, 0, 2},
        {1, 0, 1, 1},  // the reset's edge, and the held up signal counts again from 0
        {1, 0, 1, 1},  // a held reset resets once
        {0, 0, 1, 1}, {1, 0, 1, 2}, {0, 0, 0, 2}, {0, 0, 1, 0},
    };
    ValueRig rig;
    auto* counter = rig.add<VXCounter>();
    ValueProbe* probe = rig.probe(counter->outputCount);
    double t = 0;
    for (const Step& s : steps) {
        counter->inputSignal->setBooleanValue(s.up);
        counter->inputSignalDown->setBooleanValue(s.down);
        counter->inputSignalReset->setBooleanValue(s.reset);
        rig.frame(t);
        EXPECT_EQ(probe->last(), static_cast<double>(s.count)) << "at step " << t;
        t += 1;
    }
}

TEST(ValueCounter, AnIdleCompositionAsksForNoFrame) {
    ValueRig rig;
    auto* counter = rig.add<VXCounter>();
    rig.probe(counter->outputCount);
    rig.frame(0);
    rig.frame(1);
    // Asks the root and not the counter, so the probe must be idle as well. The same question is
    // put again after the input changes, which shows that the answer follows the input and not the
    // time.
    EXPECT_EQ(rig.root->nextExecutionTime(2, KsDictionary()), kInf);
    counter->inputSignal->setBooleanValue(true);
    EXPECT_EQ(rig.root->nextExecutionTime(2, KsDictionary()), 2);
    rig.frame(2);
    rig.frame(3);
    EXPECT_EQ(rig.root->nextExecutionTime(4, KsDictionary()), kInf);
}

// Inside an iterator each iteration samples the iteration's position; the held values survive
// a growing count, and the new iterations start empty.
TEST(ValueSampleHold, EachIterationHoldsItsOwnValueAlsoWhenTheCountGrows) {
    ValueRig rig;
    VXIterator* iterator = rig.addIterator(3);
    auto* variables = rig.add<VXIteratorVariables>(iterator);
    auto* hold = rig.add<VXSampleHold>(iterator);
    // Both patches live inside the iterator, so the link has to be made there and not in the root.
    rig.link(variables->outputPosition, hold->inputSampleValue, iterator);
    ValueProbe* probe = rig.probe(hold->outputValue, iterator);
    EXPECT_TRUE(hold->inputSampling->booleanValue());
    rig.frame(0);
    // The probe appends one entry per iteration. lastRun takes the last three and sorts them by
    // iteration index, and an iteration without an entry would come back null and fail the number
    // check.
    const std::vector<KsValue> sampled = probe->lastRun(3);
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(sampled[i].isNumber()) << i;
    EXPECT_NE(sampled[0], sampled[1]);
    EXPECT_NE(sampled[1], sampled[2]);

    // Sampling has to be off before the count grows. Otherwise the next frame would overwrite the
    // held values, and the fourth iteration would get one too.
    hold->inputSampling->setBooleanValue(false);
    iterator->inputCount->setIndexValue(4);
    rig.frame(1);
    const std::vector<KsValue> held = probe->lastRun(4);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(held[i], sampled[i]) << "iteration " << i;
    EXPECT_TRUE(held[3].isNull());

    // Sampling again takes the positions of four iterations.
    hold->inputSampling->setBooleanValue(true);
    rig.frame(2);
    const std::vector<KsValue> resampled = probe->lastRun(4);
    EXPECT_FALSE(resampled[3].isNull());
    // An iteration's position depends on the count, so iteration 1 must now differ from its value
    // among three. An equal value would mean that the old sample was still held.
    EXPECT_NE(resampled[1], sampled[1]);
}

TEST(ValueSampleHold, ResetEmptiesUnlessASampleArrivesAtOnce) {
    struct Step {
        bool sampling, reset;
        double input;
        // No value stands for an empty hold, which is not the same as holding 0.
        std::optional<double> expected;
    } steps[] = {
        {true, false, 1, 1},
        {false, false, 2, 1},
        {false, true, 3, std::nullopt},  // the reset's edge empties
        {false, true, 4, std::nullopt},
        {true, true, 5, 5},  // a held reset does not act again
        {false, false, 6, 5},
        {true, true, 7, 7},  // reset and sample at once: the sample stays
    };
    ValueRig rig;
    auto* hold = rig.add<VXSampleHold>();
    ValueProbe* probe = rig.probe(hold->outputValue);
    double t = 0;
    for (const Step& s : steps) {
        hold->inputSampling->setBooleanValue(s.sampling);
        hold->inputResetSignal->setBooleanValue(s.reset);
        hold->inputSampleValue->setRawValue(KsValue(s.input));
        rig.frame(t);
        ASSERT_FALSE(probe->seen.empty());
        // Compares the recorded value itself, because last() answers a double and could not tell
        // an empty hold from a number.
        if (s.expected)
            EXPECT_EQ(probe->seen.back().value, KsValue(*s.expected)) << "step " << t;
        else
            EXPECT_TRUE(probe->seen.back().value.isNull()) << "step " << t;
        t += 1;
    }
}

TEST(ValueTimedPatches, RegisteredSafeAndRestoredThroughAFile) {
    for (const char* name : {"VXPulse", "VXCounter", "VXSampleHold"}) {
        Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(name);
        ASSERT_TRUE(patch) << name;
        EXPECT_TRUE(VXPatchClassRecord::of(patch->ksClass())->isSafe()) << name;
    }
    ValueRig rig;
    auto* pulse = rig.add<VXPulse>();
    auto* counter = rig.add<VXCounter>();
    auto* hold = rig.add<VXSampleHold>();
    pulse->inputMode->setIndexValue(2);
    counter->inputSignalDown->setBooleanValue(true);
    // Sampling is on by default, so reading false after the reload shows that the value came from
    // the file and not from a fresh patch.
    hold->inputSampling->setBooleanValue(false);
    EXPECT_EQ(pulse->inputMode->maxIndexValue(), 2u);
    Ref<VXPatch> loaded = throughFile(rig.root.get());
    ASSERT_TRUE(loaded);
    VXPulse* p = nullptr;
    VXCounter* c = nullptr;
    VXSampleHold* h = nullptr;
    // Finds the patches by class, so the test does not depend on the order of the reloaded
    // subpatches. A class that is absent leaves its pointer null for the check below.
    for (VXPatch* sub : loaded->subpatches()) {
        if (auto* x = ksCast<VXPulse>(sub)) p = x;
        if (auto* x = ksCast<VXCounter>(sub)) c = x;
        if (auto* x = ksCast<VXSampleHold>(sub)) h = x;
    }
    ASSERT_TRUE(p && c && h);
    EXPECT_EQ(p->inputMode->indexValue(), 2u);
    EXPECT_TRUE(c->inputSignalDown->booleanValue());
    EXPECT_FALSE(h->inputSampling->booleanValue());
}
