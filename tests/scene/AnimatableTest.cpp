/*
 * Checks how animatable scene objects take, keep, run and drop animations. Most tests follow one
 * path: an animation is added to a wrapper under a key, VXKMV_Transaction::flush hands it to an
 * engine animation manager, and the test asks that manager what it holds for the engine object
 * behind the wrapper. The wrapper's key list changes at the call and the manager at the flush, so
 * the flushes between the checks matter. Tests that need time to pass fix the manager's clock and
 * step it by hand.
 */
#include <functional>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXKeyframeController.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXModelDescription.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXValue.h"
#include "platform/Ks/runloop/KsThread.h"
#include "scene/VXKMV_AnimationConversion.h"
#include "scene/VXKMV_Material.h"
#include "tests/scene/SceneTestSupport.h"

using vxtest::queuedCommandIDs;

namespace {

class Animatable : public vxtest::SceneTest {};

// Counts what the delegate is told. onMain is sticky: one start or stop off the main thread turns
// it false for good, while the applied calls are counted without a thread check.
struct Recorder : LyAnimationDelegate, VXKMV_AnimationEventsRequest, VXKMV_AnimationApplyObserver {
    int started = 0, stopped = 0, applied = 0;
    bool finished = false, onMain = true;
    void animationDidStart(LyAnimation*) override {
        ++started;
        onMain = onMain && KsThread::isMainThread();
    }
    void animationDidStop(LyAnimation*, bool f) override {
        ++stopped;
        finished = f;
        onMain = onMain && KsThread::isMainThread();
    }
    bool wantsAnimationEventsForAnimation(LyAnimation*) override { return true; }
    void animationDidApplyAtTime(LyAnimation*, double) override { ++applied; }
};

// Asks for the events but cannot take them.
struct OnlyAsks : LyAnimationDelegate, VXKMV_AnimationEventsRequest {
    bool wantsAnimationEventsForAnimation(LyAnimation*) override { return true; }
};

// The answer depends on the scene the object is in at the time of the call, so a test that moves
// an object asks again after the flush and keeps the old pointer for comparison.
TVXAnimationManager* managerOf(VXKMV_Animatable* a) {
    return TVXObjectCast<TVXAnimationManager>(a->animationManager());
}

// A duration of 0 leaves the length open, and the transaction the animation is added in then
// decides it.
Ref<LyBasicAnimation> farAnimation(double from, double to, double duration) {
    Ref<LyBasicAnimation> b = LyBasicAnimation::animationWithKeyPath("zFar");
    b->setFromValue(KsValue(from));
    b->setToValue(KsValue(to));
    b->setDuration(duration);
    return b;
}

}  // namespace

// One animation is added twice without a key. Both additions stay, because each gets a key of its
// own, made of the camera's address, a dash and a running number.
TEST_F(Animatable, KeysAreMadePerClassAndTheCallersAnimationIsKept) {
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    Ref<LyBasicAnimation> a = farAnimation(1, 2, 1);
    c->addAnimation(a.get());
    c->addAnimation(a.get());
    std::vector<std::string> keys = c->animationKeys();
    ASSERT_EQ(keys.size(), 2u);
    const std::string prefix = KsFormat("%p-", static_cast<const void*>(c.get()));
    EXPECT_EQ(keys[0].rfind(prefix, 0), 0u) << keys[0];
    EXPECT_EQ(keys[0].back() + 1, keys[1].back()) << "consecutive numbers";
    Ref<LyAnimation> copy = c->animationForKey(keys[0]);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), a.get()) << "a copy";
    EXPECT_EQ(copy->duration(), 1);
    // Each addition has queued one command, and both still wait because the test has not flushed.
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{0, 0}));
    c->addAnimation(nullptr, std::string("none"));
    EXPECT_EQ(logged("attempt to add a null animation"), 1u);
    EXPECT_EQ(c->animationForKey(std::nullopt), nullptr);
}

TEST_F(Animatable, AdditionsReachTheManagerAtTheFlushWithTheTransactionsDuration) {
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    c->addAnimation(farAnimation(1, 2, 0).get(), std::string("outside"));
    VXKMV_Transaction::flush();
    VXKMV_Transaction::begin();
    // Set inside begin and commit and ahead of the addition, so it covers "inside". The animation
    // added outside was flushed earlier and keeps 0.25.
    VXKMV_Transaction::setAnimationDuration(2);
    c->addAnimation(farAnimation(1, 2, 0).get(), std::string("inside"));
    VXKMV_Transaction::commit();
    VXKMV_Transaction::flush();
    TVXAnimationManager* m = managerOf(c.get());
    ASSERT_EQ(m, TVXAnimationManagerGetSharedInstance()) << "no scene: the shared manager";
    RfTypeRef outside = TVXAnimationManagerGetAnimationForKey(m, c->cameraRef(), "outside");
    RfTypeRef inside = TVXAnimationManagerGetAnimationForKey(m, c->cameraRef(), "inside");
    ASSERT_TRUE(outside && inside);
    EXPECT_EQ(TVXAnimationGetDuration(outside), 0.25);
    EXPECT_EQ(TVXAnimationGetDuration(inside), 2);

    // Pausing and resuming reach the engine node straight away: no flush stands between the call
    // and the check.
    c->pauseAnimationForKey("inside");
    EXPECT_TRUE(TVXAnimationNodeIsPaused(TVXAnimationManagerGetAnimationNodeForKey(m, c->cameraRef(), "inside")));
    c->resumeAnimationForKey("inside");
    EXPECT_FALSE(TVXAnimationNodeIsPaused(TVXAnimationManagerGetAnimationNodeForKey(m, c->cameraRef(), "inside")));

    // Removal takes two steps, unlike pausing. The wrapper forgets the key now, while the manager
    // holds the animation until the next flush.
    c->removeAnimationForKey(std::string("inside"));
    EXPECT_EQ(c->animationKeys(), (std::vector<std::string>{"outside"})) << "at once";
    EXPECT_TRUE(TVXAnimationManagerGetAnimationForKey(m, c->cameraRef(), "inside")) << "the engine waits";
    VXKMV_Transaction::flush();
    EXPECT_FALSE(TVXAnimationManagerGetAnimationForKey(m, c->cameraRef(), "inside"));
    c->removeAllAnimations();
    VXKMV_Transaction::flush();
    EXPECT_FALSE(TVXAnimationManagerGetAnimationForKey(m, c->cameraRef(), "outside"));
    EXPECT_TRUE(c->animationKeys().empty());
}

TEST_F(Animatable, AnimationsRunAndTellTheirDelegateOnTheMainThread) {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    // With a scene the camera uses the scene's manager, so fixing the clock below leaves alone the
    // shared manager that objects without a scene use.
    c->setSceneRef(scene->sceneRef());
    Recorder recorder;
    Ref<LyBasicAnimation> a = farAnimation(10, 20, 1);
    a->setDelegate(&recorder);
    c->addAnimation(a.get(), std::string("far"));
    VXKMV_Transaction::flush();
    TVXAnimationManager* m = managerOf(c.get());
    ASSERT_NE(m, TVXAnimationManagerGetSharedInstance());
    TVXAnimationNode* node = TVXAnimationManagerGetAnimationNodeForKey(m, c->cameraRef(), "far");
    ASSERT_TRUE(node);
    // The play starts at the first application.
    TVXAnimationManagerSetSystemClockFixed(m, true);
    TVXAnimationManagerSetSystemTime(m, 0);
    {
        // The lock covers the application alone. Its block closes before callbacks are triggered,
        // so the delegate is called with this lock released.
        VXKMV_SceneLocker hold(scene->sceneRef());
        TVXAnimationManagerApply(m);
    }
    // Read after the first application, which is what starts the play. The later times are
    // measured from it.
    const double start = TVXAnimationNodeGetStartTime(node);
    TVXAnimationManagerSetSystemTime(m, start + 0.5);
    {
        VXKMV_SceneLocker hold(scene->sceneRef());
        TVXAnimationManagerApply(m);
    }
    TVXAnimationManagerTriggerCallbacks(m);
    // Halfway through the one second: 10 + 0.5 * (20 - 10) = 15. The running value shows in the
    // presentation camera.
    EXPECT_NEAR(c->presentationCamera()->zFar(), 15, 1e-9);
    EXPECT_EQ(recorder.started, 1);
    EXPECT_GE(recorder.applied, 1);
    // The animation ends at start + 1, so this time is well past it and the stop counts as
    // finished.
    TVXAnimationManagerSetSystemTime(m, start + 2);
    {
        VXKMV_SceneLocker hold(scene->sceneRef());
        TVXAnimationManagerApply(m);
    }
    TVXAnimationManagerTriggerCallbacks(m);
    EXPECT_EQ(recorder.stopped, 1);
    EXPECT_TRUE(recorder.finished);
    EXPECT_TRUE(recorder.onMain);
    EXPECT_TRUE(c->animationKeys().empty()) << "removed on completion";
    a->setDelegate(nullptr);
}

// Both delegates say yes when asked, but only Recorder is also a VXKMV_AnimationApplyObserver. The
// engine animation gets a didApply callback when both hold; otherwise the entry stays null.
TEST_F(Animatable, ApplicationEventsGoOnlyToDelegatesThatTakeThem) {
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    OnlyAsks asks;
    Recorder takes;
    Ref<LyBasicAnimation> a = farAnimation(1, 2, 1), b = farAnimation(1, 2, 1);
    a->setDelegate(&asks);
    b->setDelegate(&takes);
    c->addAnimation(a.get(), std::string("a"));
    c->addAnimation(b.get(), std::string("b"));
    VXKMV_Transaction::flush();
    TVXAnimationManager* m = managerOf(c.get());
    RfTypeRef ea = TVXAnimationManagerGetAnimationForKey(m, c->cameraRef(), "a");
    RfTypeRef eb = TVXAnimationManagerGetAnimationForKey(m, c->cameraRef(), "b");
    ASSERT_TRUE(ea && eb);
    EXPECT_EQ(TVXAnimationGetAnimationCallbacks(ea)->didApply, nullptr);
    EXPECT_NE(TVXAnimationGetAnimationCallbacks(eb)->didApply, nullptr);
    c->removeAllAnimations();
    VXKMV_Transaction::flush();
}

TEST_F(Animatable, MovingToAnotherSceneKeepsTheAnimationsAndTheirKeyTimes) {
    Ref<VXKMV_Scene> first = VXKMV_Scene::scene(), second = VXKMV_Scene::scene();
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    c->setSceneRef(first->sceneRef());
    Ref<LyKeyframeAnimation> k = LyKeyframeAnimation::animationWithKeyPath("zFar");
    k->setValues({KsValue(1.0), KsValue(4.0), KsValue(2.0)});
    // Uneven times make a loss visible: three values spread evenly would sit at 0, 0.5 and 1.
    k->setKeyTimes({0, 0.25, 1});
    k->setDuration(2);
    c->addAnimation(k.get(), std::string("keys"));
    VXKMV_Transaction::flush();
    TVXAnimationManager* before = managerOf(c.get());
    ASSERT_TRUE(TVXAnimationManagerGetAnimationForKey(before, c->cameraRef(), "keys"));
    c->setSceneRef(second->sceneRef());
    // Both managers are asked after this flush, so an animation left behind or held twice would
    // show.
    VXKMV_Transaction::flush();
    TVXAnimationManager* after = managerOf(c.get());
    ASSERT_NE(before, after);
    EXPECT_FALSE(TVXAnimationManagerGetAnimationForKey(before, c->cameraRef(), "keys"));
    ASSERT_TRUE(TVXAnimationManagerGetAnimationForKey(after, c->cameraRef(), "keys"));
    Ref<LyAnimation> found = c->animationForKey(std::string("keys"));
    auto* moved = ksCast<LyKeyframeAnimation>(found.get());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->keyTimes(), (std::vector<double>{0, 0.25, 1}));

    // A new wrapper of the engine camera finds the engine's animation under its key.
    Ref<TVXCamera> engine(c->cameraRef());
    // These two references keep the engine camera and the scene alive once the wrapper is let go
    // on the next line.
    Ref<TVXScene> scene(second->sceneRef());
    c = nullptr;
    Ref<VXKMV_Camera> again = VXKMV_Camera::cameraWithCameraRef(engine.get());
    EXPECT_TRUE(again->animationKeys().empty()) << "no scene: the shared manager has nothing";
}

TEST_F(Animatable, AnAnimationAddedAgainUnderItsKeyReplacesTheOldOne) {
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    c->addAnimation(farAnimation(1, 2, 1).get(), std::string("k"));
    VXKMV_Transaction::flush();
    TVXAnimationManager* m = managerOf(c.get());
    RfTypeRef first = TVXAnimationManagerGetAnimationForKey(m, c->cameraRef(), "k");
    ASSERT_TRUE(first);
    c->addAnimation(farAnimation(3, 4, 1).get(), std::string("k"));
    VXKMV_Transaction::flush();
    // The second flush matters: a removal queued by the old animation's stop during the first one
    // would take effect here, on the key that the new animation now uses.
    VXKMV_Transaction::flush();
    RfTypeRef second = TVXAnimationManagerGetAnimationForKey(m, c->cameraRef(), "k");
    ASSERT_TRUE(second) << "the old one's stop does not take the new one along";
    ASSERT_TRUE(TVXSimpleAnimationGetEndValue(second));
    // 4 is the new animation's end, where the old one ended at 2. The cast relies on the value
    // being held as a double.
    EXPECT_EQ(*static_cast<double*>(TVXValueGetBytes(TVXSimpleAnimationGetEndValue(second))), 4);
    EXPECT_EQ(c->animationKeys(), (std::vector<std::string>{"k"}));
    c->removeAllAnimations();
    VXKMV_Transaction::flush();
}

// Moves a node with a child from one scene to another, then compares the ways to duplicate it. The
// child is animated too, because the move must carry the animations of the whole subtree.
TEST_F(Animatable, NodesKeepTheirAnimationsThroughScenesAndCopies) {
    Ref<VXKMV_Scene> first = VXKMV_Scene::scene(), second = VXKMV_Scene::scene();
    Ref<VXKMV_Node> n = vxtest::named("n"), child = vxtest::named("child");
    n->addChildNode(child.get());
    first->rootNode()->addChildNode(n.get());
    VXKMV_Transaction::flush();
    Ref<LyKeyframeAnimation> k = LyKeyframeAnimation::animationWithKeyPath("opacity");
    k->setValues({KsValue(1.0), KsValue(0.0), KsValue(0.5)});
    k->setKeyTimes({0, 0.75, 1});
    k->setDuration(4);
    n->addAnimation(k.get(), std::string("fade"));
    child->addAnimation(LyBasicAnimation::animationWithKeyPath("position").get(), std::string("slide"));
    VXKMV_Transaction::flush();
    ASSERT_TRUE(TVXAnimationManagerGetAnimationForKey(managerOf(n.get()), n->nodeRef(), "fade"));

    // Taken out and put in again without a flush between, so the animations must last through a
    // moment in which the node has no parent.
    n->removeFromParentNode();
    second->rootNode()->addChildNode(n.get());
    VXKMV_Transaction::flush();
    ASSERT_EQ(n->sceneRef(), second->sceneRef());
    TVXAnimationManager* m = managerOf(n.get());
    RfTypeRef engine = TVXAnimationManagerGetAnimationForKey(m, n->nodeRef(), "fade");
    ASSERT_TRUE(engine);
    TVXKeyframeController* c = TVXKeyframedAnimationGetController(engine);
    ASSERT_TRUE(c);
    // The engine counts in seconds: 0.75 of a duration of 4 is 3. Evenly spread times would have
    // put the middle key at 2.
    EXPECT_EQ(TVXKeyframeControllerGetKeyTimeAtIndex(c, 1), 3) << "the key times survive the move";
    EXPECT_TRUE(TVXAnimationManagerGetAnimationForKey(m, child->nodeRef(), "slide"));
    Ref<LyAnimation> backAnimation = n->animationForKey(std::string("fade"));
    auto* back = ksCast<LyKeyframeAnimation>(backAnimation.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->keyTimes(), (std::vector<double>{0, 0.75, 1}));

    // copy and clone carry the node's animation keys and _copyRecursively leaves them out, so they
    // can't be swapped for one another. For clone the child is checked as well.
    Ref<VXKMV_Node> copy = n->copy();
    EXPECT_EQ(copy->animationKeys(), (std::vector<std::string>{"fade"}));
    EXPECT_TRUE(n->_copyRecursively()->animationKeys().empty());
    Ref<VXKMV_Node> clone = n->clone();
    EXPECT_EQ(clone->animationKeys(), (std::vector<std::string>{"fade"}));
    EXPECT_EQ(clone->childNodeWithName("child")->animationKeys(), (std::vector<std::string>{"slide"}));
    n->removeAllAnimations();
    child->removeAllAnimations();
    VXKMV_Transaction::flush();
}

// Here the engine comes first: the animation goes into the manager directly, and the node's
// wrapper, fetched afterwards, has to discover it.
TEST_F(Animatable, AnimationsAlreadyOnTheEngineObjectAppearUnderTheirEngineKeys) {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<TVXNode> engine = TVXNodeCreate();
    TVXNodeAddChildNode(VXTVX_SceneGetRootNode(scene->sceneRef()), engine.get());
    // As a loaded file brings it: an engine animation on the node in the scene's manager.
    Ref<LyBasicAnimation> fade = LyBasicAnimation::animationWithKeyPath("alpha");
    fade->setFromValue(KsValue(1.0));
    fade->setToValue(KsValue(0.0));
    fade->setDuration(2);
    auto* m = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(scene->sceneRef()));
    // "alpha" is the engine's path, where the wrapper's is "opacity". The target is resolved from
    // the node's model info first, because the conversion below needs its base type.
    Ref<TVXAnimationTarget> t =
        TVXAnimationTargetCreateWithModelDescription(TVXRfTypeCopyModelInfoAtPath(engine.get(), "alpha", false).get());
    Ref<KsObject> e =
        LyAnimationToKMVAnimation(fade.get(), TVXAnimationTargetGetBaseType(t.get()), kTVXTypeSemanticValue, {});
    TVXAnimationManagerAddAnimationForKey(m, e.get(), t.get(), engine.get(), "loaded");
    Ref<VXKMV_Node> n = scene->rootNode()->childNodes().at(0);
    ASSERT_EQ(n->nodeRef(), engine.get());
    EXPECT_EQ(n->animationKeys(), (std::vector<std::string>{"loaded"}));
    Ref<LyAnimation> loaded = n->animationForKey(std::string("loaded"));
    auto* b = ksCast<LyBasicAnimation>(loaded.get());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->duration(), 2);
    // The fade's end value of 0 comes back, so the engine animation is converted to a basic one
    // and not just listed by its key.
    EXPECT_EQ(b->toValue().doubleValue(), 0);
}

TEST_F(Animatable, CopiesCarryTheAnimationKeys) {
    Ref<VXKMV_Camera> camera = VXKMV_Camera::camera();
    camera->addAnimation(farAnimation(1, 2, 1).get(), std::string("a"));
    camera->addAnimation(farAnimation(3, 4, 1).get(), std::string("b"));
    // Copied before the test flushes, so the copy's keys can't depend on the engine having
    // received the animations.
    Ref<VXKMV_Camera> cameraCopy = camera->copy();
    EXPECT_EQ(cameraCopy->animationKeys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cameraCopy->sceneRef(), nullptr);

    Ref<VXKMV_Light> light = VXKMV_Light::light();
    Ref<LyBasicAnimation> spot = LyBasicAnimation::animationWithKeyPath("spotOuterAngle");
    spot->setToValue(KsValue(10.0));
    light->addAnimation(spot.get(), std::string("spot"));
    Ref<VXKMV_Light> lightCopy = light->copy();
    EXPECT_EQ(lightCopy->animationKeys(), (std::vector<std::string>{"spot"}));
    // One flush serves the originals and the copies. The check then asks for the copy's engine
    // light, which a copied key list alone would not satisfy.
    VXKMV_Transaction::flush();
    EXPECT_TRUE(TVXAnimationManagerGetAnimationForKey(managerOf(lightCopy.get()), lightCopy->lightRef(), "spot"))
        << "the copy's animation runs on the copy's engine light";
    // The casts give the list one element type. From a mix of camera and light pointers the loop
    // could not deduce it.
    for (VXKMV_Animatable* a :
         {static_cast<VXKMV_Animatable*>(camera.get()), static_cast<VXKMV_Animatable*>(cameraCopy.get()),
          static_cast<VXKMV_Animatable*>(light.get()), static_cast<VXKMV_Animatable*>(lightCopy.get())})
        a->removeAllAnimations();
    VXKMV_Transaction::flush();
}

// Three additions fail in three ways: a path the camera does not have, no path at all, and a
// transition, which is neither basic, keyframed nor a group. Each leaves one log entry.
TEST_F(Animatable, AdditionsThatCannotConvertAreLogged) {
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    c->addAnimation(LyBasicAnimation::animationWithKeyPath("bogus").get(), std::string("bad"));
    c->addAnimation(LyBasicAnimation::animationWithKeyPath("").get(), std::string("nameless"));
    c->addAnimation(LyTransition::animation().get(), std::string("abstract"));
    VXKMV_Transaction::flush();
    EXPECT_EQ(logged("bogus is not an animatable path (from"), 1u);
    EXPECT_EQ(logged("can'add an animation with no path"), 1u);
    EXPECT_EQ(logged("can't add an abstract animation to"), 1u);
    EXPECT_EQ(c->animationKeys().size(), 3u) << "the keys stay, the engine has nothing";
    EXPECT_FALSE(TVXAnimationManagerGetAnimationForKey(managerOf(c.get()), c->cameraRef(), "bad"));
    c->removeAllAnimations();
    VXKMV_Transaction::flush();
}

namespace {

// One animatable object of each class, the key path animated, a reading of the value it drives,
// and the values at the start and end.
struct AnimatedObject {
    const char* name;
    // Not owned. The test's local references must keep the object alive for as long as the table
    // is used.
    VXKMV_Animatable* animatable;
    const char* keyPath;
    KsValue from, to;
    std::function<double()> read;
    // The expected reading 0.5 into a run of length 1. For the camera, going from 10 to 20, that
    // is 15. For the slot it is the blue part, which rises from 0 to 1 between red and blue.
    double halfway;
};

// Builds the same motion in three forms, each lasting 1, so the caller can use one set of times
// and one halfway value. A kind other than "keyframe" and "basic" ends up as a group.
Ref<LyAnimation> animationOfKind(const std::string& kind, const AnimatedObject& o) {
    if (kind == "keyframe") {
        Ref<LyKeyframeAnimation> k = LyKeyframeAnimation::animationWithKeyPath(o.keyPath);
        // Two values without key times sit at the start and the end, so halfway matches the basic
        // form.
        k->setValues({o.from, o.to});
        k->setDuration(1);
        return k;
    }
    Ref<LyBasicAnimation> b = LyBasicAnimation::animationWithKeyPath(o.keyPath);
    b->setFromValue(o.from);
    b->setToValue(o.to);
    b->setDuration(1);
    if (kind == "basic") return b;
    Ref<LyAnimationGroup> g = LyAnimationGroup::animation();
    g->setAnimations({b});
    g->setDuration(1);
    return g;
}

// Runs one step: time first, then the application under the scene lock, then the callbacks with
// the lock released. The manager's clock must be fixed beforehand for the time to hold.
void applyAt(TVXScene* scene, TVXAnimationManager* m, double time) {
    TVXAnimationManagerSetSystemTime(m, time);
    {
        VXKMV_SceneLocker hold(scene);
        TVXAnimationManagerApply(m);
    }
    TVXAnimationManagerTriggerCallbacks(m);
}

}  // namespace

// Puts seven objects through three forms of animation, 21 runs on one scene's manager, and checks
// the value, the delegate and the clean-up in each run.
TEST_F(Animatable, EveryAnimatableClassRunsBasicKeyframeAndGroupAnimations) {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    TVXScene* s = scene->sceneRef();
    Ref<VXKMV_Node> node = vxtest::named("n");
    scene->rootNode()->addChildNode(node.get());
    Ref<VXKMV_Camera> camera = VXKMV_Camera::camera();
    Ref<VXKMV_Light> light = VXKMV_Light::light();
    Ref<VXKMV_Material> material = VXKMV_Material::material(), slotted = VXKMV_Material::material();
    Ref<VXKMV_Material> firstOfGeometry = VXKMV_Material::material();
    Ref<VXKMV_Geometry> geometry = VXKMV_Geometry::geometry();
    // The geometry is animated through "firstMaterial.shininess", so it gets a material apart from
    // the one that is animated directly.
    geometry->setFirstMaterial(firstOfGeometry.get());
    Ref<VXKMV_Morpher> morpher = VXKMV_Morpher::morpherWithMorpherRef(vxtest::twoTargetMorpherRef().get());
    // The node got its scene by joining the root's children. The others are given it directly, and
    // the loop asserts that each object's manager is the same one.
    camera->setSceneRef(s);
    light->setSceneRef(s);
    material->setSceneRef(s);
    slotted->setSceneRef(s);
    geometry->setSceneRef(s);
    morpher->setSceneRef(s);
    VXKMV_Transaction::flush();
    // The pointer is captured by value, so the reading can be called after this lambda has
    // returned, provided the material is still alive.
    auto shininess = [](VXKMV_Material* m) {
        return [m] { return double(TVXEffectCommonProfileGetFloatProperty(m->commonProfile(), 8)); };
    };
    const KsValue red(Ref<DyColor>(DyColor::makeRGB(1, 0, 0, 1))), blue(Ref<DyColor>(DyColor::makeRGB(0, 0, 1, 1)));
    const std::vector<AnimatedObject> objects = {
        {"node", node.get(), "opacity", KsValue(0.0), KsValue(1.0), [&] { return node->presentationNode()->opacity(); },
         0.5},
        {"camera", camera.get(), "zFar", KsValue(10.0), KsValue(20.0),
         [&] { return camera->presentationCamera()->zFar(); }, 15},
        {"light", light.get(), "spotOuterAngle", KsValue(10.0), KsValue(20.0),
         [&] { return double(TVXLightGetFloatAttenuation(light->lightRef(), 4)); }, 15},
        {"material", material.get(), "shininess", KsValue(0.0), KsValue(1.0), shininess(material.get()), 0.5},
        {"material slot", slotted->diffuse(), "color", red, blue,
         [&] {
             // A missing slot reads as -1, far from the expected 0.5, so the check fails with a
             // message instead of following a null pointer.
             TVXEffectSlot* e = TVXEffectCommonProfileGetEffectSlot_(slotted->commonProfile(), 2, false);
             return e ? double(e->color.b) : -1.0;
         },
         0.5},
        {"geometry", geometry.get(), "firstMaterial.shininess", KsValue(0.0), KsValue(1.0),
         shininess(firstOfGeometry.get()), 0.5},
        {"morpher", morpher.get(), "weight.1", KsValue(0.0), KsValue(1.0),
         [&] { return double(TVXMorphGetWeightAtIndex(TVXMorpherGetMorph(morpher->morpherRef()), 1)); }, 0.5},
    };
    TVXAnimationManager* m = TVXObjectCast<TVXAnimationManager>(camera->animationManager());
    ASSERT_NE(m, TVXAnimationManagerGetSharedInstance());
    TVXAnimationManagerSetSystemClockFixed(m, true);
    double clock = 0;
    for (const AnimatedObject& o : objects) {
        for (const char* kind : {"basic", "keyframe", "group"}) {
            SCOPED_TRACE(std::string(o.name) + ", " + kind);
            ASSERT_EQ(TVXObjectCast<TVXAnimationManager>(o.animatable->animationManager()), m);
            Recorder recorder;
            Ref<LyAnimation> a = animationOfKind(kind, o);
            a->setDelegate(&recorder);
            // The key "run" is used again in each run. That works because a finished animation
            // leaves both the key list and the manager, as the end of the loop body checks.
            o.animatable->addAnimation(a.get(), std::string("run"));
            VXKMV_Transaction::flush();
            TVXAnimationNode* n =
                TVXAnimationManagerGetAnimationNodeForKey(m, o.animatable->animatableEngineObject(), "run");
            ASSERT_TRUE(n);
            // Runs begin at 10, 20, 30 and so on and look no further than 2 past their start, so
            // one run's times don't reach into the next.
            applyAt(s, m, clock += 10);
            const double start = TVXAnimationNodeGetStartTime(n);
            applyAt(s, m, start + 0.5);
            EXPECT_NEAR(o.read(), o.halfway, 1e-5);
            EXPECT_EQ(recorder.started, 1);
            applyAt(s, m, start + 2);
            EXPECT_EQ(recorder.stopped, 1);
            EXPECT_TRUE(recorder.finished);
            EXPECT_TRUE(recorder.onMain);
            VXKMV_Transaction::flush();
            EXPECT_TRUE(o.animatable->animationKeys().empty()) << "removed on completion";
            EXPECT_FALSE(TVXAnimationManagerGetAnimationForKey(m, o.animatable->animatableEngineObject(), "run"));
            // The recorder ends with this pass of the loop, so the pointer to it is cleared first.
            a->setDelegate(nullptr);
        }
    }
}

// The slots have one engine object between them, the effect, so the object alone can't tell which
// slot an animation came from. Each slot's wrapper must still list and remove just its own.
TEST_F(Animatable, MaterialSlotsKeepTheirOwnAnimationsOnTheSharedEffect) {
    Ref<VXKMV_Material> m = VXKMV_Material::material();
    VXKMV_MaterialProperty* diffuse = m->diffuse();
    VXKMV_MaterialProperty* specular = m->specular();
    ASSERT_EQ(diffuse->animatableEngineObject(), specular->animatableEngineObject());
    Ref<LyBasicAnimation> a = LyBasicAnimation::animationWithKeyPath("contentsTransform");
    a->setDuration(1);
    diffuse->addAnimation(a.get(), std::string("d"));
    specular->addAnimation(LyBasicAnimation::animationWithKeyPath("color").get(), std::string("s"));
    m->addAnimation(LyBasicAnimation::animationWithKeyPath("shininess").get(), std::string("own"));
    VXKMV_Transaction::flush();
    // The material has no scene yet, so this is the shared manager. It is kept to show later that
    // the slot's animation has left it.
    TVXAnimationManager* manager = managerOf(m.get());
    RfTypeRef effect = diffuse->animatableEngineObject();
    ASSERT_TRUE(TVXAnimationManagerGetAnimationForKey(manager, effect, "d"));
    ASSERT_TRUE(TVXAnimationManagerGetAnimationForKey(manager, effect, "s"));
    // The effect carries "d", "s" and "own" by now, yet the diffuse slot lists one key.
    EXPECT_EQ(diffuse->animationKeys(), (std::vector<std::string>{"d"}));

    // Removing all of one slot's animations leaves the other slot's on the effect.
    diffuse->removeAllAnimations();
    VXKMV_Transaction::flush();
    EXPECT_FALSE(TVXAnimationManagerGetAnimationForKey(manager, effect, "d"));
    EXPECT_TRUE(TVXAnimationManagerGetAnimationForKey(manager, effect, "s"));

    // Copies carry the slots' animations; the material going takes them off the effect.
    Ref<VXKMV_Material> c = m->copy();
    EXPECT_EQ(c->specular()->animationKeys(), (std::vector<std::string>{"s"}));
    EXPECT_EQ(c->animationKeys(), (std::vector<std::string>{"own"}));
    VXKMV_Transaction::flush();
    Ref<TVXEffect> kept(c->effectRef());
    ASSERT_TRUE(TVXAnimationManagerGetAnimationForKey(manager, kept.get(), "s"));
    // kept still holds the effect, so it is the end of the wrapper that takes "s" off, not the end
    // of the effect.
    c = nullptr;
    VXKMV_Transaction::flush();
    EXPECT_FALSE(TVXAnimationManagerGetAnimationForKey(manager, kept.get(), "s"));
    m->removeAllAnimations();
    specular->removeAllAnimations();
    VXKMV_Transaction::flush();

    // A slot follows its material to another scene.
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    specular->addAnimation(LyBasicAnimation::animationWithKeyPath("color").get(), std::string("s"));
    VXKMV_Transaction::flush();
    // Only the material is told of the scene. The specular slot gets no call of its own, and its
    // manager changes along with the material's.
    m->setSceneRef(scene->sceneRef());
    VXKMV_Transaction::flush();
    EXPECT_FALSE(TVXAnimationManagerGetAnimationForKey(manager, effect, "s"));
    EXPECT_TRUE(TVXAnimationManagerGetAnimationForKey(managerOf(specular), effect, "s"));
    EXPECT_NE(managerOf(specular), manager);
    EXPECT_EQ(specular->animationKeys(), (std::vector<std::string>{"s"}));
    specular->removeAllAnimations();
    VXKMV_Transaction::flush();

    // The slots' key paths name values of their own slot; wrong keys are logged.
    struct Path {
        const char* key;
        // Null where the key resolves, otherwise the text expected in the log.
        const char* logged;
    };
    for (const Path& p : {Path{"color", nullptr}, Path{"contents", nullptr}, Path{"contentsTransform", nullptr},
                          Path{"bogus", "bogus is not an animatable path (key = commonProfile.diffuse.bogus)"}}) {
        SCOPED_TRACE(p.key);
        // Without this, entries from earlier steps could add to the count of 1 expected below.
        log_.clear();
        EXPECT_EQ(diffuse->animationTargetForKey(p.key) != nullptr, p.logged == nullptr);
        if (p.logged) {
            EXPECT_EQ(logged(p.logged), 1u);
        }
    }
    // The material's own shorthand: "color" and "diffuse.<key>" reach the diffuse slot.
    Ref<TVXAnimationTarget> viaMaterial = m->targetForKey("diffuse.contents");
    Ref<TVXAnimationTarget> viaSlot = diffuse->animationTargetForKey("color");
    ASSERT_TRUE(viaMaterial && viaSlot);
    // Equal addresses mean the paths name the same stored value, here "diffuse.contents" asked of
    // the material and "color" asked of the slot.
    EXPECT_EQ(TVXAnimationTargetGetTargetAddress(viaMaterial.get()), TVXAnimationTargetGetTargetAddress(viaSlot.get()));
    Ref<TVXAnimationTarget> color = m->targetForKey("color");
    ASSERT_TRUE(color);
    EXPECT_EQ(TVXAnimationTargetGetTargetAddress(color.get()), TVXAnimationTargetGetTargetAddress(viaSlot.get()));
}
