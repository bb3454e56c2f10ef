/*
 * Checks the model-side wrappers of morphers and skinners against the engine objects behind them.
 * Most morpher tests change a wrapper, look at the queued commands, flush the transaction and then
 * read the engine morph or the presentation instance. The queue has to be read before the flush,
 * which empties it. The skinner tests build an engine skinner by hand, wrap it, and then rebind
 * the skeleton or the base geometry through the wrapper. The animation test goes one step further
 * and drives the scene's animation manager with a clock it sets itself.
 */
#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationManager.h"
#include "platform/Rf/RfArray.h"
#include "tests/scene/SceneTestSupport.h"

using vxtest::named;
using vxtest::queuedCommandIDs;
using vxtest::queuedKeyPaths;

namespace {

class Morpher : public vxtest::SceneTest {};
class Skinner : public vxtest::SceneTest {};

Ref<VXKMV_Morpher> twoTargetMorpher() {
    return VXKMV_Morpher::morpherWithMorpherRef(vxtest::twoTargetMorpherRef().get());
}

// Reaches the engine morph through the wrapped morpher, so reads made this way show what the
// engine holds and not what the wrapper remembers.
TVXMorph* morphOf(VXKMV_Morpher* m) { return TVXMorpherGetMorph(m->morpherRef()); }

}  // namespace

TEST_F(Morpher, WeightsPostTheirIndexedCommandsOnlyForChanges) {
    Ref<VXKMV_Morpher> m = twoTargetMorpher();
    EXPECT_EQ(m->countOfWeights(), 2u);
    EXPECT_EQ(m->weightAtIndex(0), 0.25) << "read from the engine";
    EXPECT_EQ(m->_jsWeightAtIndex(0), 0.25);
    m->setWeight(0.5, 0);
    EXPECT_EQ(m->weightAtIndex(0), 0.5) << "at once";
    // 0.5 over 0.5 is no change. Single precision holds 0.5 exactly, so the comparison succeeds
    // and nothing is posted.
    m->setWeight(0.5, 0);
    // Index 2 is one past the last of the two targets: the set is ignored without a command, and
    // the getter answers 0.
    m->setWeight(1, 2);
    EXPECT_EQ(m->weightAtIndex(2), 0);
    m->setWeight(0.75, 1);
    // The command ID is the weight's index plus one: weight 0 posts 1 and weight 1 posts 2. ID 0
    // belongs to the normalisation switch. The key path keeps the plain index.
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(queuedKeyPaths(), (std::vector<std::string>{"weight.0", "weight.1"}));
    EXPECT_EQ(m->presentationMorpher()->weightAtIndex(0), 0.25) << "the engine waits for the flush";
    VXKMV_Transaction::flush();
    EXPECT_EQ(TVXMorphGetWeightAtIndex(morphOf(m.get()), 0), 0.5f);
    EXPECT_EQ(TVXMorphGetWeightAtIndex(morphOf(m.get()), 1), 0.75f);
    EXPECT_EQ(m->presentationMorpher()->weightAtIndex(1), 0.75);
    // A weight single precision cannot hold is posted again each time.
    m->setWeight(0.1, 0);
    // The float nearest to 0.1 widens to about 0.10000000149, which differs from the double 0.1,
    // so the second call still looks like a change.
    m->setWeight(0.1, 0);
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{1, 1}));
}

TEST_F(Morpher, NormalisationIsTheMorphingType) {
    Ref<VXKMV_Morpher> m = twoTargetMorpher();
    EXPECT_TRUE(m->normalizeWeights()) << "a new morph normalises";
    m->setNormalizeWeights(true);
    // True over true posts nothing, so the single command expected below comes from the switch to
    // false.
    EXPECT_TRUE(queuedCommandIDs().empty());
    m->setNormalizeWeights(false);
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{0}));
    VXKMV_Transaction::flush();
    // Morphing type 1 is the state without normalisation; the presentation instance derives its
    // false from the engine.
    EXPECT_EQ(TVXMorphGetMorphingType(morphOf(m.get())), 1u);
    EXPECT_FALSE(m->presentationMorpher()->normalizeWeights());
    m->presentationMorpher()->setNormalizeWeights(true);
    // The normalisation setter logs the message worded for weights when it is called on a
    // presentation instance.
    EXPECT_EQ(logged("can't set a weight on a presentation instance"), 1u);
}

TEST_F(Morpher, CopiesShareTheEngineWeights) {
    Ref<VXKMV_Morpher> m = twoTargetMorpher();
    // Not flushed before the copy is made: the copy must answer 0.5 for this weight all the same.
    m->setWeight(0.5, 1);
    Ref<VXKMV_Morpher> c = m->copy();
    EXPECT_NE(c->morpherRef(), m->morpherRef());
    // The two engine morphers are distinct but point to one morph, so a weight written through
    // either wrapper shows in both.
    EXPECT_EQ(morphOf(c.get()), morphOf(m.get()));
    EXPECT_EQ(c->weightAtIndex(1), 0.5);
    VXKMV_Transaction::flush();
    c->setWeight(0.125, 0);
    VXKMV_Transaction::flush();
    // Written through the copy, read through the original's presentation instance.
    EXPECT_EQ(m->presentationMorpher()->weightAtIndex(0), 0.125);
}

TEST_F(Morpher, WeightKeyPathsAreAnimationTargets) {
    Ref<VXKMV_Morpher> m = twoTargetMorpher();
    Ref<TVXAnimationTarget> t = m->targetForKey("weight.1");
    ASSERT_TRUE(t);
    EXPECT_EQ(TVXAnimationTargetGetBaseType(t.get()), kTVXBaseTypeFloat);
    // The morph has two targets, so index 7 names no weight: the answer is null and the path is
    // logged once.
    EXPECT_EQ(m->targetForKey("weight.7"), nullptr);
    EXPECT_EQ(logged("Morpher : weight.7 is not an animatable path"), 1u);
    EXPECT_EQ(TVXAnimationTargetGetTarget(m->targetForKey("").get()), m.get());
    EXPECT_EQ(VXKMV_Morpher::webScriptNameForSelector("_jsSetWeight:atIndex:"), "setWeightAtIndex");
    EXPECT_EQ(VXKMV_Morpher::baseTypeForProperty("normalizeWeights"), 3);
    // The value comes first and the index second, as in setWeight.
    m->_jsSetWeight(0.25, 1);
    EXPECT_EQ(m->weightAtIndex(1), 0.25);
}

TEST_F(Morpher, MorphersWithoutMorphHaveNoWeights) {
    Ref<VXKMV_Morpher> m = VXKMV_Morpher::morpher();
    EXPECT_EQ(m->countOfWeights(), 0u);
    m->setWeight(1, 0);
    EXPECT_TRUE(queuedCommandIDs().empty());
    EXPECT_EQ(m->presentationMorpher()->weightAtIndex(0), 0);
    // With no morph to ask, normalisation reads as false, although a new morph has it on.
    EXPECT_FALSE(m->presentationMorpher()->normalizeWeights());
}

TEST_F(Skinner, SkeletonsRebindToClonesAndToNameMatchedTrees) {
    Ref<VXKMV_Node> skeleton = named("hip"), knee = named("knee"), foot = named("foot");
    skeleton->addChildNode(knee.get());
    knee->addChildNode(foot.get());
    // Brings the names and child links to the engine nodes before the engine skinner is built on
    // them.
    VXKMV_Transaction::flush();
    Ref<TVXSkinner> engine = TVXSkinnerCreate();
    TVXSkinnerSetSkeleton(engine.get(), skeleton->nodeRef());
    Ref<RfArray> joints = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    // The order fixes the joint indices: knee is 0 and foot is 1. The hip is the skeleton root and
    // no joint.
    RfArrayAppendValue(joints.get(), knee->nodeRef());
    RfArrayAppendValue(joints.get(), foot->nodeRef());
    TVXSkinnerSetJoints(engine.get(), joints.get());
    Ref<VXKMV_Skinner> s = VXKMV_Skinner::skinnerWithSkinnerRef(engine.get());
    EXPECT_EQ(s->countOfJoints(), 2);
    EXPECT_EQ(s->objectInJointsAtIndex(1), foot);
    EXPECT_EQ(s->objectInJointsAtIndex(2), nullptr);
    EXPECT_EQ(s->skeleton(), skeleton);

    Ref<VXKMV_Skinner> copy = s->copy();
    // The copy owns a separate engine skinner, which is why rebinding it below leaves the source's
    // skeleton alone.
    EXPECT_NE(copy->skinnerRef(), s->skinnerRef());
    EXPECT_EQ(copy->countOfJoints(), 2);

    // The clone's commands are still queued: rebinding flushes them first.
    Ref<VXKMV_Node> clone = skeleton->clone();
    EXPECT_TRUE(copy->setSkeleton(clone.get()));
    EXPECT_EQ(copy->skeleton(), clone);
    EXPECT_EQ(copy->objectInJointsAtIndex(1)->nodeRef(), clone->childNodeWithName("foot")->nodeRef());

    // Another shape, so that only the names can match.
    Ref<VXKMV_Node> twin = named("hip"), twinKnee = named("knee"), twinFoot = named("foot");
    // The extra first child moves the knee from child 0 to child 1, so a match by position in the
    // tree would miss it.
    twin->addChildNode(named("tail").get());
    twin->addChildNode(twinKnee.get());
    twinKnee->addChildNode(twinFoot.get());
    EXPECT_TRUE(copy->setSkeleton(twin.get())) << "matched by joint names";
    EXPECT_EQ(copy->objectInJointsAtIndex(0), twinKnee);

    Ref<VXKMV_Node> stranger = named("root"), other = named("other");
    stranger->addChildNode(other.get());
    // Neither "knee" nor "foot" occurs in this tree, so the joints cannot be matched and the call
    // reports false.
    EXPECT_FALSE(copy->setSkeleton(stranger.get()));
    // Null is an accepted value: it clears the skeleton and counts as success.
    EXPECT_TRUE(copy->setSkeleton(nullptr));
    EXPECT_EQ(copy->skeleton(), nullptr);
    EXPECT_EQ(s->skeleton(), skeleton) << "the source keeps its own";
}

TEST_F(Skinner, SkinGeometryIsTheSkinsBase) {
    Ref<TVXSkinner> engine = TVXSkinnerCreateWith(TVXSkinCreate().get());
    Ref<VXKMV_Skinner> s = VXKMV_Skinner::skinnerWithSkinnerRef(engine.get());
    // The skin exists here but has no base geometry yet.
    EXPECT_EQ(s->skinGeometry(), nullptr);
    Ref<VXKMV_Geometry> g = vxtest::boxGeometry(1, 1, 1);
    s->setSkinGeometry(g.get());
    EXPECT_EQ(s->skinGeometry(), g);
    // A skinner created without a skin answers null as well.
    EXPECT_EQ(VXKMV_Skinner::skinnerWithSkinnerRef(TVXSkinnerCreate().get())->skinGeometry(), nullptr);
}

TEST_F(Morpher, WeightsAnimateThroughTheirKeyPaths) {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<VXKMV_Morpher> m = twoTargetMorpher();
    // No node carries this morpher into the scene, so the scene is set by hand; the animation
    // manager is reached through it.
    m->setSceneRef(scene->sceneRef());
    Ref<LyBasicAnimation> a = LyBasicAnimation::animationWithKeyPath("weight.1");
    a->setFromValue(KsValue(0.0));
    a->setToValue(KsValue(1.0));
    a->setDuration(1);
    m->addAnimation(a.get(), std::string("w"));
    VXKMV_Transaction::flush();
    auto* manager = TVXObjectCast<TVXAnimationManager>(m->animationManager());
    TVXAnimationNode* node = TVXAnimationManagerGetAnimationNodeForKey(manager, m->morpherRef(), "w");
    ASSERT_TRUE(node);
    // With a fixed clock, time moves only through the SetSystemTime calls, which makes the sampled
    // value repeatable.
    TVXAnimationManagerSetSystemClockFixed(manager, true);
    TVXAnimationManagerSetSystemTime(manager, 0);
    VXKMV_SceneLocker hold(scene->sceneRef());
    TVXAnimationManagerApply(manager);
    // A quarter of a second into a one-second run from 0 to 1 gives a weight of 0.25.
    TVXAnimationManagerSetSystemTime(manager, TVXAnimationNodeGetStartTime(node) + 0.25);
    TVXAnimationManagerApply(manager);
    EXPECT_FLOAT_EQ(TVXMorphGetWeightAtIndex(morphOf(m.get()), 1), 0.25f);
    EXPECT_EQ(m->copy()->animationKeys(), (std::vector<std::string>{"w"}));
}
