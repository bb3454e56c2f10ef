/*
 * Plays animations through a manager and checks the numbers that land in the animated memory. The
 * usual path is to add an animation under an object and a key, set the scene or system time,
 * apply, and read back the target's float or the node's matrix. Client callbacks need a further
 * trigger call after the apply, and the callback test records them in a global list that it clears
 * as it goes. Fixtures come from a helper that builds from-to animations and a struct that ties a
 * float to an owner and a target pointing at it. The last test does without a manager and works on
 * nodes and stacks directly.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXDelegatedAnimation.h"
#include "engine/animation/TVXKeyframeController.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXScene.h"
#include "tests/engine/EngineTestSupport.h"

namespace manager_test {

// Wraps f as a typed value with one float element, the form in which start, end and base values
// are handed to the animation functions here.
Ref<TVXValue> managedFloat(float f) {
    Ref<TVXValue> v = TVXValueCreate(kTVXBaseTypeFloat, 1);
    TVXValueInitFrom(v.get(), &f);
    return v;
}

// Builds an animation that runs evenly from one value to the other, so results can be worked out
// by hand: 0 to 10 over 10 seconds gives 3 at time 3. With sceneTime true it follows the manager's
// scene time; with false it follows the system time and can be completed by it.
Ref<TVXSimpleAnimation> fromTo(float from, float to, TVXFloat duration, bool sceneTime = true) {
    Ref<TVXSimpleAnimation> a = TVXSimpleAnimationCreate();
    TVXSimpleAnimationSetStartValue(a.get(), managedFloat(from).get());
    TVXSimpleAnimationSetEndValue(a.get(), managedFloat(to).get());
    TVXAnimationSetDuration(a.get(), duration);
    TVXAnimationSetIsSceneTimeBased(a.get(), sceneTime);
    return a;
}

// A float with everything needed to animate it. The target is given the address of value, so the
// struct has to stay where it is while an animation plays on it. The value starts at 1, which
// serves as the base that comes back when no animation is active.
struct ManagedFloat {
    Ref<vxtest::TestEntity> owner = vxtest::TestEntityCreate();
    float value = 1;
    // Must stay below owner and value: members are initialised in the order of declaration, and
    // this initialiser reads both.
    Ref<TVXAnimationTarget> target =
        TVXAnimationTargetCreate(owner.get(), &value, kTVXBaseTypeFloat, kTVXTypeSemanticValue);
};

// What the client callbacks saw, in order.
std::vector<std::string> gEvents;
// The callbacks are plain functions without user data, so a global list is how they report. The
// order of the entries is the order of the calls.
void didStart(TVXAnimationRef) { gEvents.push_back("start"); }
void didStop(TVXAnimationRef, bool finished, TVXAnimationManagerRef, RfTypeRef) {
    gEvents.push_back(finished ? "stop finished" : "stop interrupted");
}

// Fills the callback slots in place through the pointer that the animation hands out; there is no
// separate call to store them. Animations that were not passed through here leave no trace in the
// event list.
void observe(RfTypeRef animation) {
    TVXAnimationCallbacks* c = TVXAnimationGetAnimationCallbacks(animation);
    c->didStart = didStart;
    c->didStop = didStop;
}

}  // namespace manager_test
using namespace manager_test;

TEST(AnimationManager, SceneAnimationsMoveNodesAsSceneTimeIsApplied) {
    // The factory is process-wide: installed in a process of its own.
    if (vxtest::ranInChildProcess("")) return;
    // Has to come before the scene is asked for its manager, since the cast below succeeds only if
    // that manager is of the type this factory provides.
    TVXAnimationManagerInstallSceneFactory();
    Ref<TVXScene> scene = TVXSceneCreate();
    auto* manager = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(scene.get()));
    ASSERT_TRUE(manager);
    Ref<TVXNode> root = TVXNodeCreate();
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeAddChildNode(root.get(), node.get());
    TVXSceneSetRootNode(scene.get(), root.get());
    TVXTransforms* transforms = TVXNodeGetTransform(node.get());
    // The target points straight at the position field inside the node's transforms, so applying
    // the manager writes there and the world matrix computed afterwards reflects it.
    Ref<TVXAnimationTarget> position =
        TVXAnimationTargetCreate(transforms, &transforms->position, kTVXBaseTypeVector3, kTVXTypeSemanticValue);
    const TVXVector3 keys[2] = {{0, 0, 0}, {10, 0, 0}};
    Ref<TVXKeyframeController> c =
        TVXKeyframeControllerCreateWithCapacity(2, kTVXBaseTypeVector3, false, false, false, false);
    // The keys lie at times 0 and 2, so x moves 5 units per second: 2.5 at time 0.5 and 5 at time
    // 1.
    for (int i = 0; i < 2; ++i)
        TVXKeyframeControllerSetKeyframeAtIndex(c.get(), i, &keys[i], 0, nullptr, nullptr, nullptr, 2.0 * i, 0, 0, 0);
    Ref<TVXKeyframedAnimation> move = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(move.get(), c.get());
    TVXAnimationSetIsSceneTimeBased(move.get(), true);
    // The animated memory belongs to the transforms, while the key is filed under the node. Later
    // lookups and the removal must therefore name the node, not the transforms.
    TVXAnimationManagerAddAnimationForKey(manager, move.get(), position.get(), node.get(), "move");
    EXPECT_EQ(TVXAnimationManagerGetAnimationForKey(manager, node.get(), "move"), move.get());
    EXPECT_TRUE(TVXAnimationManagerContainsSceneTimeBasedAnimation(manager));
    TVXFloat start = 0, end = 0;
    ASSERT_TRUE(TVXAnimationManagerGetSceneTimeRange(manager, &start, &end));
    // No duration was set on the animation, so the end of the range comes from its last key, at
    // time 2.
    EXPECT_EQ(end, 2);
    // The last pair lies far beyond the final key: the value stays at 10 there, and the apply
    // still reports that it did something.
    for (auto [time, x] : {std::pair{0.5, 2.5}, std::pair{1.0, 5.0}, std::pair{2.0, 10.0}, std::pair{9.0, 10.0}}) {
        TVXAnimationManagerSetSceneTime(manager, time);
        EXPECT_TRUE(TVXAnimationManagerApply(manager));
        TVXMatrix4x4 world;
        TVXNodeComputeWorldMatrix(node.get(), &world);
        // Element 12 is the x translation. The root is left untransformed, so the node's world
        // position equals its own animated position.
        EXPECT_NEAR(world.m[12], x, 1e-9) << "at scene time " << time;
    }
    // The last animation of a value gone, the value it had comes back.
    TVXAnimationManagerRemoveAnimationForKey(manager, node.get(), "move");
    EXPECT_TRUE(TVXAnimationManagerIsEmpty(manager));
    TVXMatrix4x4 world;
    TVXNodeComputeWorldMatrix(node.get(), &world);
    // Removal alone restores the position to 0; no further apply is made between it and this
    // check.
    EXPECT_EQ(world.m[12], 0);
}

TEST(AnimationManager, StacksBlendByWeightAndAdditivity) {
    struct BlendCase {
        const char* name;
        TVXFloat topWeight;
        bool additive;
        float expected;  // at t = 0.5 of both: bottom 0→10 gives 5, top 100→100 gives 100 (additive: +100)
    };
    // Without additivity the result is bottom * (1 - weight) + top * weight, so a weight of 0.5
    // gives 5 * 0.5 + 100 * 0.5 = 52.5. The additive row sums instead: 5 + 100 = 105. The top runs
    // from 100 to 100, which keeps its share the same at whatever time is sampled.
    const BlendCase cases[] = {
        {"a fully weighted top covers the bottom", 1, false, 100},
        {"half a top blends halfway", 0.5, false, 52.5f},
        {"an additive top adds", 1, true, 105},
        {"a weightless top leaves the bottom", 0, false, 5},
    };
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager and a new float for each row, so that no row starts from a value or a
        // stack left by the one before.
        Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
        ManagedFloat t;
        Ref<TVXSimpleAnimation> bottom = fromTo(0, 10, 2);
        Ref<TVXSimpleAnimation> top = fromTo(100, 100, 2);
        TVXAnimationSetWeight(top.get(), c.topWeight);
        if (c.additive) TVXSimpleAnimationSetStartValue(top.get(), managedFloat(100).get());
        TVXAnimationSetAdditive(top.get(), c.additive);
        // The order of the two adds decides the stacking: the animation added later to the same
        // target lies on top. Swapping them would change what the weights mean.
        TVXAnimationManagerAddAnimationForKey(manager.get(), bottom.get(), t.target.get(), t.owner.get(), "bottom");
        TVXAnimationManagerAddAnimationForKey(manager.get(), top.get(), t.target.get(), t.owner.get(), "top");
        EXPECT_EQ(TVXAnimationManagerGetCountOfAnimationsWithTarget(manager.get(), t.target.get()), 2);
        // Scene time 1 is the middle of both 2-second animations.
        TVXAnimationManagerSetSceneTime(manager.get(), 1);
        TVXAnimationManagerApply(manager.get());
        EXPECT_FLOAT_EQ(t.value, c.expected);
    }
    // A covered animation is timed but never evaluated.
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    ManagedFloat t;
    // Static because the callback below captures nothing and so could not reach an ordinary local
    // variable.
    static int evaluations = 0;
    Ref<TVXDelegatedAnimation> covered = TVXDelegatedAnimationCreate();
    TVXAnimationSetDuration(covered.get(), 2);
    TVXAnimationSetIsSceneTimeBased(covered.get(), true);
    TVXDelegatedAnimationSetCallback(covered.get(), [](TVXAnimationRef, void*, TVXFloat) {
        ++evaluations;
        return true;
    });
    TVXAnimationManagerAddAnimationForKey(manager.get(), covered.get(), t.target.get(), t.owner.get(), "covered");
    // The temporary reference to the top animation ends with this statement. The manager has to
    // keep the animation alive for the apply below to find it.
    TVXAnimationManagerAddAnimationForKey(manager.get(), fromTo(3, 3, 2).get(), t.target.get(), t.owner.get(), "top");
    TVXAnimationManagerSetSceneTime(manager.get(), 1);
    TVXAnimationManagerApply(manager.get());
    // The top is not additive and has full weight, so nothing of the lower animation could show in
    // the result and its callback is skipped.
    EXPECT_EQ(evaluations, 0);
    EXPECT_FLOAT_EQ(t.value, 3);
    // Before the animations begin the value shows its base.
    TVXAnimationManagerSetSceneTime(manager.get(), -1);
    // With nothing active at time -1 the apply returns false. The float still goes from 3 back to
    // 1, so false does not mean that memory was left untouched.
    EXPECT_FALSE(TVXAnimationManagerApply(manager.get()));
    EXPECT_FLOAT_EQ(t.value, 1);
}

// Pausing freezes the value, and resuming moves the start time forward by the length of the pause
// so that the animation goes on where it stopped. Here it is paused at 3 and resumed at 5, which
// moves the start from 0 to 2; at scene time 6 the value is then 6 - 2 = 4, not 6.
TEST(AnimationManager, PauseAndResumeShiftTheStart) {
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    ManagedFloat t;
    TVXAnimationManagerAddAnimationForKey(manager.get(), fromTo(0, 10, 10).get(), t.target.get(), t.owner.get(), "a");
    // The node is fetched once and read again after the resume, so pausing and resuming must work
    // on this same node rather than replace it.
    TVXAnimationNode* node = TVXAnimationManagerGetAnimationNodeForKey(manager.get(), t.owner.get(), "a");
    TVXAnimationManagerSetSceneTime(manager.get(), 3);
    TVXAnimationManagerApply(manager.get());
    EXPECT_FLOAT_EQ(t.value, 3);
    TVXAnimationManagerPauseAnimationForKey(manager.get(), t.owner.get(), "a", true);
    TVXAnimationManagerSetSceneTime(manager.get(), 5);
    TVXAnimationManagerApply(manager.get());
    EXPECT_FLOAT_EQ(t.value, 3) << "paused";
    // Depends on the scene time being 5 already, because the shift is measured between the time of
    // the pause and the current time.
    TVXAnimationManagerPauseAnimationForKey(manager.get(), t.owner.get(), "a", false);
    EXPECT_EQ(TVXAnimationNodeGetStartTime(node), 2);
    TVXAnimationManagerSetSceneTime(manager.get(), 6);
    TVXAnimationManagerApply(manager.get());
    EXPECT_FLOAT_EQ(t.value, 4);
}

TEST(AnimationManager, CallbacksInOrderAndCompletionOnce) {
    gEvents.clear();
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    // With the clock held, system time is whatever the test sets. The samples then fall at exact
    // offsets from the begin time instead of depending on how fast the test runs.
    TVXAnimationManagerSetSystemClockFixed(manager.get(), true);
    ManagedFloat t;
    Ref<TVXSimpleAnimation> timed = fromTo(0, 10, 1, false);
    observe(timed.get());
    TVXAnimationManagerAddAnimationForKey(manager.get(), timed.get(), t.target.get(), t.owner.get(), "a");
    TVXAnimationNode* node = TVXAnimationManagerGetAnimationNodeForKey(manager.get(), t.owner.get(), "a");
    // System-time animations run from the moment they were added, not from zero, so the times set
    // below are offsets from this one.
    const TVXFloat begin = node->transactionTime;
    // The odd starting numbers show that a failed range query leaves both outputs alone; zeros
    // could not be told from a range written as 0 to 0.
    TVXFloat rangeStart = -7, rangeEnd = -7;
    EXPECT_FALSE(TVXAnimationManagerGetSceneTimeRange(manager.get(), &rangeStart, &rangeEnd))
        << "system-time animations have no scene-time range";
    EXPECT_EQ(rangeStart, -7);
    EXPECT_EQ(rangeEnd, -7);
    TVXAnimationManagerSetSystemTime(manager.get(), begin + 0.5);
    TVXAnimationManagerApply(manager.get());
    EXPECT_FLOAT_EQ(t.value, 5);
    // The apply notes which callbacks are due and this call delivers them. At half of the duration
    // that is the start and nothing more.
    TVXAnimationManagerTriggerCallbacks(manager.get());
    EXPECT_EQ(gEvents, (std::vector<std::string>{"start"}));
    // Both times lie past the 1-second duration. The second round is there to show that an
    // animation already completed is not reported again.
    for (TVXFloat later : {2.0, 3.0}) {
        TVXAnimationManagerSetSystemTime(manager.get(), begin + later);
        TVXAnimationManagerApply(manager.get());
        TVXAnimationManagerTriggerCallbacks(manager.get());
    }
    EXPECT_EQ(gEvents, (std::vector<std::string>{"start", "stop finished"})) << "completion is handled once";
    // Applying for one target queues nothing.
    gEvents.clear();
    Ref<TVXSimpleAnimation> quiet = fromTo(0, 1, 1, false);
    observe(quiet.get());
    ManagedFloat other;
    TVXAnimationManagerAddAnimationForKey(manager.get(), quiet.get(), other.target.get(), other.owner.get(), "q");
    // The full cycle above goes through TVXAnimationManagerApply, which queues the start event.
    // This single-target form updates the value without doing so, and the trigger call after it
    // finds nothing to deliver.
    TVXAnimationManagerApplyAnimationsForTarget(manager.get(), other.target.get());
    TVXAnimationManagerTriggerCallbacks(manager.get());
    EXPECT_TRUE(gEvents.empty());
    // A new animation under the key first stops the old one, unfinished.
    TVXAnimationManagerAddAnimationForKey(manager.get(), fromTo(0, 1, 1, false).get(), other.target.get(),
                                          other.owner.get(), "q");
    // This event arrives from the add itself, with no trigger call in between. The replacement was
    // not observed, so it contributes no entry of its own.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"stop interrupted"}));
    // Scene-time animations are never completed by the clock.
    gEvents.clear();
    Ref<TVXSimpleAnimation> scene = fromTo(0, 1, 1, true);
    observe(scene.get());
    TVXAnimationManagerAddAnimationForKey(manager.get(), scene.get(), t.target.get(), t.owner.get(), "s");
    TVXAnimationManagerSetSceneTime(manager.get(), 5);
    // Scene time 5 is well past the 1-second duration, yet just the start is reported. Scene time
    // can be set back, as the tests above do, so passing the end is not treated as completion.
    TVXAnimationManagerApply(manager.get());
    TVXAnimationManagerTriggerCallbacks(manager.get());
    EXPECT_EQ(gEvents, (std::vector<std::string>{"start"}));
}

TEST(AnimationManager, SetupFailuresDriveNothingAndBaseValuesUpdate) {
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    ManagedFloat t;
    // A 3-vector end value for a float target: stored under its key, never in a stack.
    Ref<TVXSimpleAnimation> wrong = TVXSimpleAnimationCreate();
    // The type conflict comes to light when the animation is added to a target, not when the end
    // value is set.
    TVXSimpleAnimationSetEndValue(wrong.get(), TVXValueCreate(kTVXBaseTypeVector3, 1).get());
    TVXAnimationManagerAddAnimationForKey(manager.get(), wrong.get(), t.target.get(), t.owner.get(), "wrong");
    EXPECT_EQ(TVXAnimationManagerGetAnimationForKey(manager.get(), t.owner.get(), "wrong"), wrong.get());
    // The manager counts as empty although a key is still stored, so emptiness goes by the stacks
    // and not by the keys. A lookup by key alone does not show that an animation is driving
    // anything.
    EXPECT_TRUE(TVXAnimationManagerIsEmpty(manager.get()));
    TVXAnimationManagerAddAnimationForKey(manager.get(), fromTo(0, 10, 1).get(), t.target.get(), t.owner.get(), "a");
    // Replaces the remembered base of 1 by 7 while the animation is in place. Without this call
    // the removal below would bring back 1.
    TVXAnimationManagerUpdateStackInitialValueForTarget(manager.get(), t.target.get(), managedFloat(7).get());
    // Takes away every key of the owner at once, which empties the stack and so writes the base
    // value to the float.
    TVXAnimationManagerRemoveAnimationsForObject(manager.get(), t.owner.get());
    EXPECT_FLOAT_EQ(t.value, 7) << "the updated base value comes back";
    EXPECT_EQ(TVXAnimationManagerGetAnimationForKey(manager.get(), t.owner.get(), "a"), nullptr);
}

TEST(AnimationManager, StacksByModelObjectAndTheSharedManager) {
    EXPECT_EQ(TVXAnimationManagerGetSharedInstance(), TVXAnimationManagerGetSharedInstance());
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    // A typed value describes its bytes as its one instance variable.
    Ref<TVXValue> holder = TVXValueCreate(kTVXBaseTypeFloat, 1);
    // The value object is both owner and storage: the target's address lies within the holder's
    // own bytes. That is what lets the search by model object find the stack further down.
    Ref<TVXAnimationTarget> inside = TVXAnimationTargetCreate(holder.get(), TVXValueGetBytes(holder.get()),
                                                              kTVXBaseTypeFloat, kTVXTypeSemanticValue);
    ManagedFloat elsewhere;
    TVXAnimationManagerAddAnimationForKey(manager.get(), fromTo(0, 1, 1).get(), elsewhere.target.get(),
                                          elsewhere.owner.get(), "other");
    // Added second on purpose, so that its stack is expected at index 1 and the check on creation
    // order means something.
    TVXAnimationManagerAddAnimationForKey(manager.get(), fromTo(0, 1, 1).get(), inside.get(), holder.get(), "a");
    EXPECT_EQ(RfArrayGetCount(TVXAnimationManagerCopyStacks(manager.get()).get()), 2);
    const std::vector<Ref<TVXAnimationStack>>& list = TVXAnimationManagerGetStacks(manager.get());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].get(), TVXAnimationManagerGetStackWithTarget(manager.get(), inside.get())) << "creation order";
    // Looks for stacks whose target address belongs to one of the object's described instance
    // variables. The holder owns one such address, so the stack of the other float is left out.
    Ref<RfArray> stacks = TVXAnimationManagerCopyStacksWithModelTarget(manager.get(), holder.get());
    ASSERT_TRUE(stacks);
    ASSERT_EQ(RfArrayGetCount(stacks.get()), 1);
    EXPECT_EQ(RfArrayGetObjectAtIndex(stacks.get(), 0),
              static_cast<RfTypeRef>(TVXAnimationManagerGetStackWithTarget(manager.get(), inside.get())));
    // Nothing found gives null rather than an empty array, so callers must check before they
    // count.
    EXPECT_EQ(TVXAnimationManagerCopyStacksWithModelTarget(manager.get(), elsewhere.owner.get()), nullptr)
        << "the test entity does not describe its instance variables";
}

TEST(AnimationManager, PropertyListsOfNodesAndTheManager) {
    // A node writes its animation's property list, which reads back as the same animation.
    float values[] = {1, 3};
    Ref<TVXKeyframeController> c =
        TVXKeyframeControllerCreateWithCapacity(2, kTVXBaseTypeFloat, false, false, false, false);
    for (int i = 0; i < 2; ++i)
        TVXKeyframeControllerSetKeyframeAtIndex(c.get(), i, &values[i], 0, nullptr, nullptr, nullptr, i, 0, 0, 0);
    Ref<TVXKeyframedAnimation> animation = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(animation.get(), c.get());
    // A duration that differs from the last key time, together with autoreversing, makes the
    // animation unlike a freshly created one. Settings lost on the way through the property list
    // would then show up in the comparison.
    TVXAnimationSetDuration(animation.get(), 3);
    TVXAnimationSetAutoreverses(animation.get(), true);
    Ref<TVXAnimationNode> node = TVXAnimationNodeCreate(animation.get(), RfStringCreateWithText("k").get(), 0);
    ASSERT_TRUE(node);
    const KsValue written = TVXCopyPropertyList(node.get(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(written.isDictionary());
    // The node's list equals that of its animation, so neither the key \"k\" nor the start time is
    // part of it.
    EXPECT_EQ(written, TVXCopyPropertyList(animation.get(), nullptr, nullptr, nullptr));
    Ref<RfInstance> readBack = TVXAnimationCreateWithPropertyList(&written);
    ASSERT_TRUE(readBack);
    // Made with no key at all, and still writes the same list as the node that had one.
    Ref<TVXAnimationNode> again = TVXAnimationNodeCreate(readBack.get(), nullptr, 0);
    EXPECT_EQ(TVXCopyPropertyList(again.get(), nullptr, nullptr, nullptr), written) << "round trip through a node";
    Ref<KsError> error;
    // Both calls are accepted on a node that already holds its animation.
    EXPECT_TRUE(TVXInitWithPropertyList(node.get(), &written, nullptr, &error));
    EXPECT_TRUE(TVXFinalizeDeserialization(node.get(), nullptr, &written, &error));

    // The manager writes nothing of its own; filling a library adds every animation it plays
    // per object, so they are written with the scene.
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    EXPECT_TRUE(TVXCopyPropertyList(manager.get(), nullptr, nullptr, nullptr).isNull());
    // The manager takes any list without complaint, just as it writes none: the one passed here
    // describes an animation.
    EXPECT_TRUE(TVXInitWithPropertyList(manager.get(), &written, nullptr, &error));
    ManagedFloat first, second;
    Ref<TVXSimpleAnimation> a = fromTo(0, 1, 1), b = fromTo(1, 0, 2), replaced = fromTo(5, 6, 1);
    // Goes in first under the same object and key as the next animation, which pushes it out. It
    // must not turn up in the library afterwards.
    TVXAnimationManagerAddAnimationForKey(manager.get(), replaced.get(), first.target.get(), first.owner.get(), "x");
    TVXAnimationManagerAddAnimationForKey(manager.get(), a.get(), first.target.get(), first.owner.get(), "x");
    TVXAnimationManagerAddAnimationForKey(manager.get(), b.get(), second.target.get(), second.owner.get(), "y");
    Ref<TVXLibrary> library = TVXLibraryCreate();
    TVXFillLibraryForSerialization(manager.get(), library.get(), nullptr);
    EXPECT_TRUE(TVXLibraryContainsEntry(library.get(), a.get()));
    EXPECT_TRUE(TVXLibraryContainsEntry(library.get(), b.get()));
    EXPECT_FALSE(TVXLibraryContainsEntry(library.get(), replaced.get())) << "the key's animation was replaced";
}

TEST(AnimationManager, AnimationsForObjectAreItsKeyToNodeDictionary) {
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    ManagedFloat t, other;
    // An object that was never given an animation has no dictionary, so the answer is null and not
    // an empty one.
    EXPECT_EQ(TVXAnimationManagerGetAnimationsForObject(manager.get(), t.owner.get()), nullptr);
    Ref<TVXSimpleAnimation> a = fromTo(0, 1, 1), b = fromTo(0, 2, 1), again = fromTo(0, 3, 1);
    // A setup that fails is stored under its key too.
    Ref<TVXSimpleAnimation> wrong = TVXSimpleAnimationCreate();
    TVXSimpleAnimationSetEndValue(wrong.get(), TVXValueCreate(kTVXBaseTypeVector3, 1).get());
    TVXAnimationManagerAddAnimationForKey(manager.get(), a.get(), t.target.get(), t.owner.get(), "a");
    TVXAnimationManagerAddAnimationForKey(manager.get(), wrong.get(), t.target.get(), t.owner.get(), "wrong");
    // Uses the key \"a\" again under another owner. Keys are looked up per object, so this neither
    // replaces nor hides the first one.
    TVXAnimationManagerAddAnimationForKey(manager.get(), b.get(), other.target.get(), other.owner.get(), "a");
    // Asks the manager for the dictionary anew on every call, because it disappears with the
    // object's last key. A missing dictionary and a missing key both come out as null.
    auto animationUnder = [&](RfTypeRef root, const char* key) -> RfTypeRef {
        RfDictionaryRef d = TVXAnimationManagerGetAnimationsForObject(manager.get(), root);
        auto* node =
            d ? TVXObjectCast<TVXAnimationNode>(static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(d, key)))
              : nullptr;
        return node ? TVXAnimationNodeGetAnimation(node) : nullptr;
    };
    // This is the manager's live dictionary and not a copy: the counts read through the same
    // pointer later follow the replacement and the removal. It is not used again once the last key
    // is gone.
    RfDictionaryRef animations = TVXAnimationManagerGetAnimationsForObject(manager.get(), t.owner.get());
    ASSERT_TRUE(animations);
    EXPECT_EQ(RfDictionaryGetCount(animations), 2);
    EXPECT_EQ(animationUnder(t.owner.get(), "a"), a.get());
    EXPECT_EQ(animationUnder(t.owner.get(), "wrong"), wrong.get());
    EXPECT_EQ(animationUnder(other.owner.get(), "a"), b.get()) << "each root has its own keys";
    EXPECT_EQ(RfDictionaryGetValueForStringKey(animations, "a"),
              TVXAnimationManagerGetAnimationNodeForKey(manager.get(), t.owner.get(), "a"));

    TVXAnimationManagerAddAnimationForKey(manager.get(), again.get(), t.target.get(), t.owner.get(), "a");
    EXPECT_EQ(RfDictionaryGetCount(animations), 2) << "a new animation under a key takes its place";
    EXPECT_EQ(animationUnder(t.owner.get(), "a"), again.get());
    TVXAnimationManagerRemoveAnimationForKey(manager.get(), t.owner.get(), "a");
    EXPECT_EQ(RfDictionaryGetCount(animations), 1);
    EXPECT_EQ(animationUnder(t.owner.get(), "a"), nullptr);
    TVXAnimationManagerRemoveAnimationForKey(manager.get(), t.owner.get(), "wrong");
    EXPECT_EQ(TVXAnimationManagerGetAnimationsForObject(manager.get(), t.owner.get()), nullptr)
        << "a root without keys has no dictionary";
    EXPECT_EQ(animationUnder(other.owner.get(), "a"), b.get());
}

namespace manager_test {

// What a delegated animation does while it is evaluated: removes the animations under some keys
// (the exec form, which may run during an apply) and then sets a model value of its own.
struct RemovalDuringApply {
    // A plain pointer, so the manager has to outlive the evaluations that use it.
    TVXAnimationManager* manager;
    std::vector<std::pair<RfTypeRef, const char*>> removals;
    // Null means that no model value is set.
    float* assigned = nullptr;
    float assignedValue = 0;
};

// Evaluation callback that changes the manager in the middle of its own apply. It finds its
// instructions in the animation's user info and writes the constant 3 as its result, which makes
// its share of the blend easy to recognise.
bool removeWhileEvaluated(TVXAnimationRef animation, void* output, TVXFloat) {
    auto* r = static_cast<RemovalDuringApply*>(TVXDelegatedAnimationGetUserInfo(animation));
    for (const auto& [root, key] : r->removals) TVXAnimationManagerExecRemoveAnimation(r->manager, root, key);
    // Emptied so that later evaluations do not remove again; the assignment below, in contrast, is
    // repeated each time.
    r->removals.clear();
    // Comes after the removals, so a base value written back by a removal cannot land on top of
    // the assigned one.
    if (r->assigned) *r->assigned = r->assignedValue;
    *static_cast<float*>(output) = 3;
    return true;
}

}  // namespace manager_test

TEST(AnimationManager, RemovalsDuringAnApplyAreCarriedOutAndTheRestBlended) {
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    // x: the delegated animation at the bottom, an additive one above it that it removes.
    // y: a stack made after x's, removed by the same callback, whose value the callback then sets.
    // z: a later stack that is left alone and still blended.
    ManagedFloat x, y, z;
    // The user info is a bare pointer to this local, so r must stay in scope for both applies
    // below.
    RemovalDuringApply r{manager.get(), {{x.owner.get(), "above"}, {y.owner.get(), "y"}}, &y.value, 42};
    Ref<TVXDelegatedAnimation> remover = TVXDelegatedAnimationCreate();
    TVXDelegatedAnimationSetCallback(remover.get(), removeWhileEvaluated);
    TVXDelegatedAnimationSetUserInfo(remover.get(), &r);
    TVXAnimationSetDuration(remover.get(), 10);
    TVXAnimationSetIsSceneTimeBased(remover.get(), true);
    // Halfway through it would be worth 50. Had it still been blended after its removal, x would
    // read 53 instead of 3.
    Ref<TVXSimpleAnimation> above = fromTo(0, 100, 10);
    TVXAnimationSetAdditive(above.get(), true);
    // The adds create the stacks in the order x, y, z, so the callback on x runs before y's stack
    // is reached. The case tested is a stack that vanishes while still waiting for its turn.
    TVXAnimationManagerAddAnimationForKey(manager.get(), remover.get(), x.target.get(), x.owner.get(), "remover");
    TVXAnimationManagerAddAnimationForKey(manager.get(), above.get(), x.target.get(), x.owner.get(), "above");
    TVXAnimationManagerAddAnimationForKey(manager.get(), fromTo(0, 10, 10).get(), y.target.get(), y.owner.get(), "y");
    TVXAnimationManagerAddAnimationForKey(manager.get(), fromTo(0, 10, 10).get(), z.target.get(), z.owner.get(), "z");

    vxtest::EngineLog log;
    TVXAnimationManagerSetSceneTime(manager.get(), 5);
    EXPECT_TRUE(TVXAnimationManagerApply(manager.get()));
    EXPECT_FLOAT_EQ(x.value, 3) << "the removed animation above adds nothing";
    EXPECT_FLOAT_EQ(y.value, 42) << "a removed stack does not write its old value over the new one";
    EXPECT_FLOAT_EQ(z.value, 5);
    EXPECT_EQ(TVXAnimationManagerGetAnimationForKey(manager.get(), x.owner.get(), "above"), nullptr);
    EXPECT_EQ(TVXAnimationManagerGetStackWithTarget(manager.get(), y.target.get()), nullptr);
    EXPECT_EQ(TVXAnimationStackGetAnimationCount(TVXAnimationManagerGetStackWithTarget(manager.get(), x.target.get())),
              1);
    EXPECT_EQ(log.countContaining("triggered while applying"), 0u) << "the exec form is allowed during an apply";

    // A second apply shows that the interrupted one left the manager in order: the removed
    // animations stay away and z moves on to 6.
    TVXAnimationManagerSetSceneTime(manager.get(), 6);
    EXPECT_TRUE(TVXAnimationManagerApply(manager.get()));
    EXPECT_FLOAT_EQ(x.value, 3);
    EXPECT_FLOAT_EQ(y.value, 42);
    EXPECT_FLOAT_EQ(z.value, 6);
}

TEST(AnimationManager, NodeAndStackPartsByHand) {
    Ref<TVXSimpleAnimation> a = fromTo(0, 1, 1), b = fromTo(0, 2, 1);
    Ref<TVXAnimationNode> node = TVXAnimationNodeCreate(a.get(), nullptr, 4);
    EXPECT_EQ(TVXAnimationNodeGetTransactionStartTime(node.get()), 4);
    TVXAnimationNodeSetAnimation(node.get(), b.get());
    EXPECT_EQ(TVXAnimationNodeGetAnimation(node.get()), static_cast<RfTypeRef>(b.get()));
    // A typed value is no animation, so the call is ignored and the node keeps b.
    TVXAnimationNodeSetAnimation(node.get(), managedFloat(1).get());
    EXPECT_EQ(TVXAnimationNodeGetAnimation(node.get()), static_cast<RfTypeRef>(b.get())) << "not an animation";
    TVXAnimationNodeSetStartTime(node.get(), 2);
    TVXAnimationNodeSetPaused(node.get(), true);
    TVXAnimationNodeSetPauseTime(node.get(), 3);
    TVXAnimationNodeSetCurrentEvaluationTime(node.get(), 0.25);
    EXPECT_EQ(TVXAnimationNodeGetStartTime(node.get()), 2);
    EXPECT_TRUE(TVXAnimationNodeGetPaused(node.get()));
    EXPECT_EQ(TVXAnimationNodeGetPauseTime(node.get()), 3);
    EXPECT_EQ(TVXAnimationNodeGetCurrentEvaluationTime(node.get()), 0.25);
    Ref<TVXValue> item = managedFloat(0);
    TVXAnimationNodeSetCompletionItem(node.get(), item.get());
    EXPECT_EQ(TVXAnimationNodeGetCompletionItem(node.get()), static_cast<RfTypeRef>(item.get()));
    // Static for the same reason as any counter used by a lambda without captures: the slot takes
    // a plain function.
    static int completions = 0;
    *TVXAnimationNodeGetCompletionCallback(node.get()) = [](RfTypeRef) { ++completions; };
    ASSERT_TRUE(node->completion);
    node->completion(node.get());
    EXPECT_EQ(completions, 1) << "the slot is filled in place";

    // Children: a node that holds the parent, or one with a parent already, is refused.
    Ref<TVXAnimationNode> child = TVXAnimationNodeCreate(a.get(), nullptr, 0);
    Ref<TVXAnimationNode> other = TVXAnimationNodeCreate(a.get(), nullptr, 0);
    EXPECT_EQ(TVXAnimationNodeGetChildCount(node.get()), 0);
    TVXAnimationNodeAddChild(node.get(), child.get());
    // Opened after the first, valid add, so the log holds just the two refusals that follow.
    vxtest::EngineLog log;
    // Would make the node a child of its own child, closing a loop between the two.
    TVXAnimationNodeAddChild(child.get(), node.get());
    TVXAnimationNodeAddChild(other.get(), child.get());
    EXPECT_EQ(log.countContaining("TVXAnimationNodeAddChild"), 2u);
    EXPECT_EQ(TVXAnimationNodeGetChildCount(node.get()), 1);
    EXPECT_EQ(TVXAnimationNodeGetChildAtIndex(node.get(), 0), child.get());
    EXPECT_EQ(TVXAnimationNodeGetParent(child.get()), node.get());
    EXPECT_EQ(TVXAnimationNodeGetChildCount(child.get()), 0);

    // Stacks: nodes bottom to top, their stack set and cleared.
    Ref<TVXAnimationStack> stack = TVXAnimationStackCreate();
    // A stack without nodes answers null instead of an empty array.
    EXPECT_EQ(TVXAnimationStackCopyAnimations(stack.get()), nullptr);
    ManagedFloat t;
    TVXAnimationStackSetTarget(stack.get(), t.target.get());
    EXPECT_EQ(TVXAnimationStackGetTarget(stack.get()), t.target.get());
    TVXAnimationStackAppendAnimationNode(stack.get(), node.get(), nullptr);
    TVXAnimationStackAppendAnimationNode(stack.get(), other.get(), nullptr);
    EXPECT_EQ(TVXAnimationNodeGetStack(other.get()), stack.get());
    EXPECT_EQ(TVXAnimationStackGetIndexOfAnimationNode(stack.get(), other.get()), 1);
    EXPECT_EQ(TVXAnimationStackGetIndexOfAnimationNode(stack.get(), child.get()), -1);
    Ref<RfArray> animations = TVXAnimationStackCopyAnimations(stack.get());
    ASSERT_EQ(RfArrayGetCount(animations.get()), 2);
    // The first node was created for a but was given b above, so b comes first here.
    EXPECT_EQ(RfArrayGetObjectAtIndex(animations.get(), 0), static_cast<RfTypeRef>(b.get()));
    EXPECT_EQ(RfArrayGetObjectAtIndex(animations.get(), 1), static_cast<RfTypeRef>(a.get()));
    TVXAnimationStackRemoveAnimationAtIndex(stack.get(), 0);
    // One node is left by now, so index 5 is out of range. The call does nothing, as the count of
    // 1 below confirms.
    TVXAnimationStackRemoveAnimationAtIndex(stack.get(), 5);
    EXPECT_EQ(TVXAnimationNodeGetStack(node.get()), nullptr);
    EXPECT_EQ(TVXAnimationStackGetAnimationCount(stack.get()), 1);
    // Drops the last reference while the other node is still appended. The node does not keep its
    // stack alive, so its link has to be cleared or it would dangle.
    stack = nullptr;
    EXPECT_EQ(TVXAnimationNodeGetStack(other.get()), nullptr) << "a dying stack lets go of its nodes";
}
