/*
 * Runs the two physics patches by hand through a ValueRig: set inputs, run a frame at a chosen
 * time, then read what a probe on an output recorded last. The number of inputs decides which
 * numbered ports exist, so the tests set it before they index into the port lists. Speeds and
 * positions follow from the times of successive frames, which makes the order of input changes and
 * frames part of what is expected. Asking a patch for its next execution time tells whether it is
 * at rest (infinity) or still moving (the time asked about). One test sends both patches through a
 * composition file and compares the result.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ValueCounterTestRig.h"
#include "patches/values/time/VXPhysics.h"
#include "patches/values/time/VXPhysicsEffect.h"
#include "runtime/VXCompositionFile.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A port without a key gives an empty string instead of being left out, so the list keeps one
// entry per port and a missing key shows up as a mismatch.
std::vector<std::string> customInputKeys(VXPatch* patch) {
    std::vector<std::string> keys;
    for (GFPort* p : patch->customInputPorts()) keys.push_back(p->key().value_or(""));
    return keys;
}

}  // namespace

TEST(ValuePhysics, ValueCountMakesNumberedPortsBetweenTheDeclaredInputs) {
    Ref<VXPhysics> physics = GFNode::make<VXPhysics>();
    EXPECT_EQ(physics->inputFriction->doubleValue(), 1);
    // Asked counts are held to 1 to 16: 0 becomes 1 and 20 becomes 16. The order 3, 1, 16, 2 makes
    // the port list both shrink and grow on the same patch.
    struct Case {
        uint64_t asked, count;
    } cases[] = {{3, 3}, {0, 1}, {20, 16}, {2, 2}};
    for (const Case& c : cases) {
        // Goes through the state key, the way a restored state names the count, and not through
        // setNumberOfInputs.
        physics->setValueForStateKey(KsValue(c.asked, KsNumberType::UInt64), "numberOfInputs");
        ASSERT_EQ(physics->numberOfInputs(), c.count) << c.asked;
        ASSERT_EQ(physics->valueOutputs().size(), c.count);
        std::vector<std::string> expected;
        for (uint64_t n = 1; n <= c.count; ++n) expected.push_back("input_" + std::to_string(n));
        EXPECT_EQ(customInputKeys(physics.get()), expected);
        EXPECT_EQ(physics->valueOutputs().back()->key(), "output_" + std::to_string(c.count));
    }
    // The value inputs sit between sampling and friction.
    std::vector<std::string> order;
    // Only three ports are picked out, so the check is about their relative order and holds
    // whatever other inputs the patch has.
    for (GFPort* p : physics->inputPorts())
        if (p == physics->inputSampling || p == physics->inputFriction || p == physics->valueInputs()[0])
            order.push_back(*p->key());
    EXPECT_EQ(order, (std::vector<std::string>{"inputSampling", "input_1", "inputFriction"}));
    // Names come from the attribute file, the number formatted in.
    std::optional<KsDictionary> attributes = physics->valueInputs()[1]->attributes();
    // The last case left two inputs, so index 1 is the second and last one. The assertion guards
    // the dereference below.
    ASSERT_TRUE(attributes && attributes->findString("name"));
    EXPECT_EQ(*attributes->findString("name"), "Value #2");
}

TEST(ValuePhysics, FollowsWhileSamplingThenMovesOnWithDampedSpeed) {
    // With friction 1 a step of 0.033 keeps 0.967 of the speed. With friction 40 the factor would
    // be 1 − 1.32 = −0.32, which is cut off at 0, so the value stops instead of running backwards.
    struct Case {
        double friction;
    } cases[] = {{1}, {40}};
    for (const Case& c : cases) {
        ValueRig rig;
        auto* physics = rig.add<VXPhysics>();
        physics->inputFriction->setDoubleValue(c.friction);
        ValueProbe* probe = rig.probe(physics->valueOutputs()[0]);
        physics->inputSampling->setBooleanValue(true);
        // `speed` repeats the expected smoothing beside the patch: the input gains 0.1 per 0.033,
        // about 3.03 a second, and the estimate goes 0, 1.52, 2.27 and so on up to about 2.94
        // after the sixth step.
        double x = 0, t = 0, speed = 0;
        for (int k = 0; k < 6; ++k) {
            physics->valueInputs()[0]->setDoubleValue(x);
            rig.frame(t);
            EXPECT_EQ(probe->last(), x) << "sampling step " << k;
            // Half of the gap to the measured speed each execution; none at the first.
            if (k > 0) speed = 0.5 * speed + 0.5 * 0.1 / 0.033;
            x += 0.1;
            t += 0.033;
        }
        physics->inputSampling->setBooleanValue(false);
        // The input moves once more in the frame that ends sampling. The output starts from this
        // new value, but the move no longer enters the speed: for friction 1 that is 0.6 + 2.94 ×
        // 0.967 × 0.033, about 0.694.
        physics->valueInputs()[0]->setDoubleValue(x);
        rig.frame(t);
        // The step measured while sampling is the last frame step, 0.033 up to rounding.
        const double damping = std::max(0.0, 1 - c.friction * 0.033);
        EXPECT_NEAR(probe->last(), x + speed * damping * 0.033, 1e-9) << "friction " << c.friction;
        // A speed damped to zero must leave the value exactly where it was, so the comparison has
        // no tolerance here.
        if (c.friction == 40) {
            EXPECT_EQ(probe->last(), x);
        }
    }
}

TEST(ValuePhysics, SteadyInputsComeToRestAndAFirstRunAtTimeZeroCounts) {
    ValueRig rig;
    auto* physics = rig.add<VXPhysics>();
    physics->setNumberOfInputs(2);
    ValueProbe* first = rig.probe(physics->valueOutputs()[0]);
    ValueProbe* second = rig.probe(physics->valueOutputs()[1]);
    physics->valueInputs()[0]->setDoubleValue(3);
    physics->valueInputs()[1]->setDoubleValue(-4);
    rig.frame(0);
    EXPECT_EQ(first->last(), 3);
    EXPECT_EQ(second->last(), -4);
    rig.frame(0.033);
    EXPECT_EQ(first->last(), 3);
    // The query does not count as a run: the last one stays at 0.033, and the frame at 0.066 below
    // still sees a step of 0.033.
    EXPECT_EQ(physics->nextExecutionTime(rig.context.get(), 0.066, KsDictionary()), kInf);
    // The run at time 0 was a first run: a move now has a speed instead of starting afresh.
    physics->valueInputs()[0]->setDoubleValue(4);
    EXPECT_EQ(physics->nextExecutionTime(rig.context.get(), 0.066, KsDictionary()), 0.066);
    rig.frame(0.066);
    // speed = (4 − 3) × (1 − 0.033) ÷ 0.033, moved on by one step of 0.033
    EXPECT_NEAR(first->last(), 4 + (1 - 0.033) / 0.033 * 0.033, 1e-12);
    // Each output has its own motion: the jump of the first input gives the second no speed.
    EXPECT_EQ(second->last(), -4);
}

TEST(ValuePhysics, CountAndValuesRestoreThroughAFile) {
    ValueRig rig;
    auto* physics = rig.add<VXPhysics>();
    physics->setNumberOfInputs(3);
    // Uses the last of the three inputs, so the value can only come back if the count does and the
    // port exists again.
    physics->valueInputs()[2]->setDoubleValue(7.25);
    physics->inputFriction->setDoubleValue(2);
    // This patch is made with an identifier of its own, which has to survive the file as well.
    Ref<VXPhysicsEffect> effect = GFNode::make<VXPhysicsEffect>(std::string("force"));
    ASSERT_TRUE(rig.root->addSubpatch(effect.get()));
    effect->setNumberOfInputs(2);
    effect->pairInputs()[3]->setDoubleValue(-0.5);
    std::optional<KsDictionary> composition = VXPatchToComposition(rig.root.get());
    ASSERT_TRUE(composition);
    vxtest::TempDir dir;
    ASSERT_TRUE(VXCompositionToFile(&*composition, dir.str() + "/physics.vxc"));
    std::optional<KsDictionary> read = VXCompositionFromFile(dir.str() + "/physics.vxc");
    ASSERT_TRUE(read);
    Ref<VXPatch> loaded = VXPatchFromComposition(&*read);
    ASSERT_TRUE(loaded);
    // Saving the loaded patch again has to give the same dictionary, which also covers state that
    // the checks below do not read.
    EXPECT_EQ(VXPatchToComposition(loaded.get()), composition);
    VXPhysics* again = nullptr;
    VXPhysicsEffect* effectAgain = nullptr;
    for (VXPatch* p : loaded->subpatches()) {
        if (auto* x = ksCast<VXPhysics>(p)) again = x;
        if (auto* x = ksCast<VXPhysicsEffect>(p)) effectAgain = x;
    }
    ASSERT_NE(again, nullptr);
    ASSERT_NE(effectAgain, nullptr);
    EXPECT_EQ(effectAgain->identifier(), GFIdentifier("force"));
    ASSERT_EQ(effectAgain->numberOfInputs(), 2u);
    EXPECT_EQ(effectAgain->pairInputs()[3]->doubleValue(), -0.5);
    ASSERT_EQ(again->numberOfInputs(), 3u);
    EXPECT_EQ(again->valueInputs()[2]->doubleValue(), 7.25);
    EXPECT_EQ(again->inputFriction->doubleValue(), 2);
}

TEST(ValuePhysicsEffect, PairsAreNumberedEvenAndOddAndOutputsFromOne) {
    Ref<VXPhysicsEffect> effect = GFNode::make<VXPhysicsEffect>(std::string("force"));
    ASSERT_TRUE(effect);
    // Pair n, counted from 0, has the keys input_2n and effect_2n+1, while outputs count from 1.
    // The count is held to 1 to 32. An empty key list skips the key comparison, leaving the port
    // count (64 for 32 pairs) and the last output's key.
    struct Case {
        uint64_t asked, count;
        std::vector<std::string> inputs;
    } cases[] = {
        {2, 2, {"input_0", "effect_1", "input_2", "effect_3"}},
        {0, 1, {"input_0", "effect_1"}},
        {40, 32, {}},
    };
    for (const Case& c : cases) {
        effect->setValueForStateKey(KsValue(c.asked, KsNumberType::UInt64), "numberOfInputs");
        ASSERT_EQ(effect->numberOfInputs(), c.count) << c.asked;
        if (!c.inputs.empty()) {
            EXPECT_EQ(customInputKeys(effect.get()), c.inputs);
        }
        EXPECT_EQ(effect->customInputPorts().size(), 2 * c.count);
        EXPECT_EQ(effect->valueOutputs().back()->key(), "output_" + std::to_string(c.count));
    }
    // Goes back from 32 pairs to 2, so index 3 is the acceleration of the second pair, and its
    // name counts pairs, not ports.
    effect->setNumberOfInputs(2);
    std::optional<KsDictionary> attributes = effect->pairInputs()[3]->attributes();
    ASSERT_TRUE(attributes && attributes->findString("name"));
    EXPECT_EQ(*attributes->findString("name"), "Acceleration #2");
}

TEST(ValuePhysicsEffect, MovesByOneStepOfTheAccelerationWhileNotSampling) {
    ValueRig rig;
    Ref<VXPhysicsEffect> effect = GFNode::make<VXPhysicsEffect>(std::string("force"));
    ASSERT_TRUE(rig.root->addSubpatch(effect.get()));
    effect->setNumberOfInputs(2);
    ValueProbe* first = rig.probe(effect->valueOutputs()[0]);
    ValueProbe* second = rig.probe(effect->valueOutputs()[1]);
    effect->pairInputs()[0]->setDoubleValue(2);
    effect->pairInputs()[1]->setDoubleValue(1);
    effect->pairInputs()[2]->setDoubleValue(-1);
    effect->pairInputs()[3]->setDoubleValue(0);
    rig.frame(0);
    // The first value moves by 1 × 0.033² = 0.001089 from 2, already in the first frame. The
    // second has no acceleration and stays exactly at −1.
    EXPECT_DOUBLE_EQ(first->last(), 2.001089);
    EXPECT_EQ(second->last(), -1);
    EXPECT_EQ(effect->nextExecutionTime(rig.context.get(), 1, KsDictionary()), 1);  // still accelerating
    effect->pairInputs()[1]->setDoubleValue(0);
    rig.frame(1);
    // Without any acceleration left there is nothing to move, so no further frame is asked for.
    EXPECT_EQ(effect->nextExecutionTime(rig.context.get(), 2, KsDictionary()), kInf);
    // Sampling passes the input through: an acceleration of 5 would otherwise add 0.005445 to the
    // 2.
    effect->inputSampling->setBooleanValue(true);
    effect->pairInputs()[1]->setDoubleValue(5);
    rig.frame(2);
    EXPECT_EQ(first->last(), 2);
}
