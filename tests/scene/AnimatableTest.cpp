#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXKeyframeController.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXModelDescription.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/core/TVXValue.h"
#include "platform/Ks/runloop/KsThread.h"
#include "scene/VXKMV_AnimationConversion.h"
#include "tests/scene/SceneTestSupport.h"

using vxtest::queuedCommandIDs;

namespace {

class Animatable : public vxtest::SceneTest {};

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

TVXAnimationManager* managerOf(VXKMV_Animatable* a) {
    return TVXObjectCast<TVXAnimationManager>(a->animationManager());
}

Ref<LyBasicAnimation> farAnimation(double from, double to, double duration) {
    Ref<LyBasicAnimation> b = LyBasicAnimation::animationWithKeyPath("zFar");
    b->setFromValue(KsValue(from));
    b->setToValue(KsValue(to));
    b->setDuration(duration);
    return b;
}

}  // namespace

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

    c->pauseAnimationForKey("inside");
    EXPECT_TRUE(TVXAnimationNodeIsPaused(TVXAnimationManagerGetAnimationNodeForKey(m, c->cameraRef(), "inside")));
    c->resumeAnimationForKey("inside");
    EXPECT_FALSE(TVXAnimationNodeIsPaused(TVXAnimationManagerGetAnimationNodeForKey(m, c->cameraRef(), "inside")));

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
        VXKMV_SceneLocker hold(scene->sceneRef());
        TVXAnimationManagerApply(m);
    }
    const double start = TVXAnimationNodeGetStartTime(node);
    TVXAnimationManagerSetSystemTime(m, start + 0.5);
    {
        VXKMV_SceneLocker hold(scene->sceneRef());
        TVXAnimationManagerApply(m);
    }
    TVXAnimationManagerTriggerCallbacks(m);
    EXPECT_NEAR(c->presentationCamera()->zFar(), 15, 1e-9);
    EXPECT_EQ(recorder.started, 1);
    EXPECT_GE(recorder.applied, 1);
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
    k->setKeyTimes({0, 0.25, 1});
    k->setDuration(2);
    c->addAnimation(k.get(), std::string("keys"));
    VXKMV_Transaction::flush();
    TVXAnimationManager* before = managerOf(c.get());
    ASSERT_TRUE(TVXAnimationManagerGetAnimationForKey(before, c->cameraRef(), "keys"));
    c->setSceneRef(second->sceneRef());
    VXKMV_Transaction::flush();
    TVXAnimationManager* after = managerOf(c.get());
    ASSERT_NE(before, after);
    EXPECT_FALSE(TVXAnimationManagerGetAnimationForKey(before, c->cameraRef(), "keys"));
    ASSERT_TRUE(TVXAnimationManagerGetAnimationForKey(after, c->cameraRef(), "keys"));
    auto* moved = ksCast<LyKeyframeAnimation>(c->animationForKey(std::string("keys")).get());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->keyTimes(), (std::vector<double>{0, 0.25, 1}));

    // A new wrapper of the engine camera finds the engine's animation under its key.
    Ref<TVXCamera> engine(c->cameraRef());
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
    VXKMV_Transaction::flush();
    RfTypeRef second = TVXAnimationManagerGetAnimationForKey(m, c->cameraRef(), "k");
    ASSERT_TRUE(second) << "the old one's stop does not take the new one along";
    ASSERT_TRUE(TVXSimpleAnimationGetEndValue(second));
    EXPECT_EQ(*static_cast<double*>(TVXValueGetBytes(TVXSimpleAnimationGetEndValue(second))), 4);
    EXPECT_EQ(c->animationKeys(), (std::vector<std::string>{"k"}));
    c->removeAllAnimations();
    VXKMV_Transaction::flush();
}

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

    n->removeFromParentNode();
    second->rootNode()->addChildNode(n.get());
    VXKMV_Transaction::flush();
    ASSERT_EQ(n->sceneRef(), second->sceneRef());
    TVXAnimationManager* m = managerOf(n.get());
    RfTypeRef engine = TVXAnimationManagerGetAnimationForKey(m, n->nodeRef(), "fade");
    ASSERT_TRUE(engine);
    TVXKeyframeController* c = TVXKeyframedAnimationGetController(engine);
    ASSERT_TRUE(c);
    EXPECT_EQ(TVXKeyframeControllerGetKeyTimeAtIndex(c, 1), 3) << "the key times survive the move";
    EXPECT_TRUE(TVXAnimationManagerGetAnimationForKey(m, child->nodeRef(), "slide"));
    auto* back = ksCast<LyKeyframeAnimation>(n->animationForKey(std::string("fade")).get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->keyTimes(), (std::vector<double>{0, 0.75, 1}));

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
    Ref<TVXAnimationTarget> t =
        TVXAnimationTargetCreateWithModelDescription(TVXRfTypeCopyModelInfoAtPath(engine.get(), "alpha", false).get());
    Ref<KsObject> e =
        LyAnimationToKMVAnimation(fade.get(), TVXAnimationTargetGetBaseType(t.get()), kTVXTypeSemanticValue, {});
    TVXAnimationManagerAddAnimationForKey(m, e.get(), t.get(), engine.get(), "loaded");
    Ref<VXKMV_Node> n = scene->rootNode()->childNodes().at(0);
    ASSERT_EQ(n->nodeRef(), engine.get());
    EXPECT_EQ(n->animationKeys(), (std::vector<std::string>{"loaded"}));
    auto* b = ksCast<LyBasicAnimation>(n->animationForKey(std::string("loaded")).get());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->duration(), 2);
    EXPECT_EQ(b->toValue().doubleValue(), 0);
}

TEST_F(Animatable, CopiesCarryTheAnimationKeys) {
    Ref<VXKMV_Camera> camera = VXKMV_Camera::camera();
    camera->addAnimation(farAnimation(1, 2, 1).get(), std::string("a"));
    camera->addAnimation(farAnimation(3, 4, 1).get(), std::string("b"));
    Ref<VXKMV_Camera> cameraCopy = camera->copy();
    EXPECT_EQ(cameraCopy->animationKeys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cameraCopy->sceneRef(), nullptr);

    Ref<VXKMV_Light> light = VXKMV_Light::light();
    Ref<LyBasicAnimation> spot = LyBasicAnimation::animationWithKeyPath("spotOuterAngle");
    spot->setToValue(KsValue(10.0));
    light->addAnimation(spot.get(), std::string("spot"));
    Ref<VXKMV_Light> lightCopy = light->copy();
    EXPECT_EQ(lightCopy->animationKeys(), (std::vector<std::string>{"spot"}));
    VXKMV_Transaction::flush();
    EXPECT_TRUE(TVXAnimationManagerGetAnimationForKey(managerOf(lightCopy.get()), lightCopy->lightRef(), "spot"))
        << "the copy's animation runs on the copy's engine light";
    for (VXKMV_Animatable* a :
         {static_cast<VXKMV_Animatable*>(camera.get()), static_cast<VXKMV_Animatable*>(cameraCopy.get()),
          static_cast<VXKMV_Animatable*>(light.get()), static_cast<VXKMV_Animatable*>(lightCopy.get())})
        a->removeAllAnimations();
    VXKMV_Transaction::flush();
}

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
