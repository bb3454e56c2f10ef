/*
 * Checks how scene and node wrappers relate to the engine objects under them, and when a change
 * made on a wrapper reaches the engine. The tests set a property on the wrapper, read it back
 * through an engine getter, and do so on both sides of the step that should apply it: a commit, a
 * flush or a turn of the run loop. The shared fixture starts them with an empty queue, so a value
 * seen too early or too late comes from the test's own transactions.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "scene/VXKMV_KitUtilities.h"
#include "tests/scene/SceneTestSupport.h"

using vxtest::named;
using vxtest::queuedCommandIDs;

namespace {
// Empty subclasses give the two groups of tests their suite names; set-up, tear-down and the log
// capture come from SceneTest.
class Scene : public vxtest::SceneTest {};
class Transaction : public vxtest::SceneTest {};
}  // namespace

// Asking twice for the wrapper of one engine scene must give the same object, since callers
// compare wrappers by identity. The first scene starts without a root and gets one when rootNode()
// is called; the second already has a tree, whose nodes must come back wrapped and tied to that
// scene.
TEST_F(Scene, OneWrapperPerEngineSceneAndARootOnDemand) {
    Ref<TVXScene> engine = TVXSceneCreate();
    Ref<VXKMV_Scene> a = VXKMV_Scene::sceneWithSceneRef(engine.get());
    EXPECT_EQ(VXKMV_Scene::sceneWithSceneRef(engine.get()), a);
    Ref<VXKMV_Node> root = a->rootNode();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->countOfChildNodes(), 0u);
    // No flush precedes this line: the root made on demand is visible in the engine at once.
    EXPECT_EQ(VXTVX_SceneGetRootNode(engine.get()), root->nodeRef()) << "the new root is the engine's";
    EXPECT_EQ(root->scene(), a);
    EXPECT_EQ(a->description().find("<VXKMV_Scene "), 0u);

    // An engine scene with a tree: its root and nodes are wrapped, with the scene.
    Ref<TVXScene> loaded = TVXSceneCreate();
    Ref<TVXNode> r = TVXNodeCreate(), c = TVXNodeCreate();
    TVXEntitySetName(c.get(), RfStringCreateWithText("camera").get());
    TVXNodeAddChildNode(r.get(), c.get());
    TVXSceneSetRootNode(loaded.get(), r.get());
    Ref<VXKMV_Scene> s = VXKMV_Scene::sceneWithSceneRef(loaded.get());
    EXPECT_EQ(s->rootNode()->nodeRef(), r.get());
    Ref<VXKMV_Node> camera = s->rootNode()->childNodeWithName("camera");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->sceneRef(), loaded.get());
    // A key that is no property of the scene is looked up as a node name, and a name that matches
    // nothing throws rather than giving null.
    EXPECT_EQ(s->valueForKey("camera").getIfObject<VXKMV_Node>(), camera.get());
    EXPECT_THROW(s->valueForKey("nobody"), KsUndefinedKeyException);
}

// Timing attributes are stored in the engine scene and can be read there without a flush, while
// other keys count as user attributes. Setting a null value removes a key, so after "a" is set and
// cleared the scene reports no user attributes again.
TEST_F(Scene, TimingAndUserAttributes) {
    Ref<VXKMV_Scene> s = VXKMV_Scene::scene();
    s->setAttribute(KsValue(2.5), kSceneEndTimeAttributeKey);
    s->setAttribute(KsValue(30.0), kSceneFrameRateAttributeKey);
    EXPECT_EQ(TVXSceneGetEndTime(s->sceneRef()), 2.5);
    EXPECT_EQ(s->frameRate(), 30);
    EXPECT_EQ(s->attributeForKey(kSceneEndTimeAttributeKey).doubleValue(), 2.5);
    EXPECT_FALSE(s->hasUserAttributes()) << "timing keys are no user attributes";
    s->setAttribute(KsValue(1), "a");
    EXPECT_EQ(s->attributeForKey("a").integerValue(), 1);
    s->setAttribute(KsValue(), "a");
    EXPECT_TRUE(s->attributeForKey("a").isNull());
    EXPECT_FALSE(s->hasUserAttributes());
    s->setPlaybackSpeed(2);
    EXPECT_EQ(TVXSceneGetPlaybackSpeed(s->sceneRef()), 2);
}

// A target holds the address of the engine field that an animation will write, so the tests
// compare pointers and not values. A path may start with "root", with nodeNamed(...) or with a
// bare node name; what cannot be resolved gives a null target and no exception.
TEST_F(Scene, KeyPathsNameNodesForAnimations) {
    Ref<VXKMV_Scene> s = VXKMV_Scene::scene();
    Ref<VXKMV_Node> arm = named("arm");
    s->rootNode()->addChildNode(arm.get());
    // Whatever addChildNode() queued must have reached the engine before addresses inside the
    // engine tree are compared.
    VXKMV_Transaction::flush();
    Ref<TVXAnimationTarget> t = s->targetForKey("root.opacity");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->valueAddress, &s->rootNode()->nodeRef()->opacity);
    t = s->targetForKey("nodeNamed(arm).position");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->valueAddress, &TVXNodeGetTransform(arm->nodeRef())->position);
    t = s->targetForKey("arm");
    ASSERT_TRUE(t);
    // With no property after the name, the target stands for the node itself.
    EXPECT_EQ(t->object, arm->nodeRef());
    EXPECT_FALSE(s->targetForKey("nobody"));
    EXPECT_FALSE(s->targetForKey("root.camera")) << "the root has no camera";
}

TEST_F(Scene, TheOldRootNameSaysSoOnce) {
    // The message is logged once per process, so an earlier call to root() in the same run would
    // use it up. The parent returns here and the child, with a fresh state, does the checking.
    if (vxtest::ranSceneTestInChildProcess("")) return;
    vxtest::SysLogCapture log;
    Ref<VXKMV_Scene> s = VXKMV_Scene::scene();
    EXPECT_EQ(s->root(), s->rootNode());
    // A second call that must add nothing: the log below holds one line for two calls.
    s->root();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[VXKMV_Kit ERROR] [VXKMV_Scene root] is deprecated, use rootNode instead"});
}

// Immediate mode does away with the flush only while no explicit transaction is open. Between
// begin() and commit() the engine keeps the earlier 0.25, and 0.5 arrives with the commit. Both
// numbers are exact in single precision, so they can be compared with EXPECT_EQ.
TEST_F(Transaction, ImmediateModeAppliesAtOnceOutsideExplicitTransactions) {
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    VXKMV_Transaction::enableImmediateMode(true);
    n->setOpacity(0.25);
    EXPECT_EQ(TVXNodeGetAlpha(n->nodeRef()), 0.25f);
    VXKMV_Transaction::begin();
    n->setOpacity(0.5);
    EXPECT_EQ(TVXNodeGetAlpha(n->nodeRef()), 0.25f) << "an open transaction still holds it";
    VXKMV_Transaction::commit();
    EXPECT_EQ(TVXNodeGetAlpha(n->nodeRef()), 0.5f);
}

TEST_F(Transaction, NestedTransactionsApplyAtTheOutermostCommit) {
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    // Creating the node may have left work pending; the flush makes sure that the state counted
    // from here starts at 0.
    VXKMV_Transaction::flush();
    EXPECT_EQ(VXKMV_Transaction::currentState(), 0);
    VXKMV_Transaction::begin();
    EXPECT_EQ(VXKMV_Transaction::currentState(), 1);
    EXPECT_EQ(VXKMV_Transaction::animationDuration(), 0.25);
    // The change is made in the inner transaction, whose commit only closes that level; the node
    // is hidden once the outer commit brings the state back to 0.
    VXKMV_Transaction::begin();
    n->setHidden(true);
    VXKMV_Transaction::commit();
    EXPECT_FALSE(TVXNodeIsHidden(n->nodeRef())) << "the outer transaction is open";
    VXKMV_Transaction::commit();
    EXPECT_TRUE(TVXNodeIsHidden(n->nodeRef()));
    EXPECT_EQ(VXKMV_Transaction::currentState(), 0);
}

// One open explicit transaction holds back every later command of every thread.
TEST_F(Transaction, AnOpenTransactionOnAnotherThreadHoldsBackLaterCommands) {
    Ref<VXKMV_Node> mine = VXKMV_Node::node(), theirs = VXKMV_Node::node();
    std::mutex lock;
    std::condition_variable changed;
    // The handshake, guarded by the mutex: 0 at the start, 1 once the other thread has an open
    // transaction with a command in it, 2 when this thread has made its check and the other may
    // commit.
    int stage = 0;
    std::thread other([&] {
        VXKMV_Transaction::begin();
        theirs->setOpacity(0.5);
        {
            std::unique_lock<std::mutex> hold(lock);
            stage = 1;
            changed.notify_all();
            // Waiting releases the mutex but leaves the transaction open, which is the situation
            // under test.
            changed.wait(hold, [&] { return stage == 2; });
        }
        VXKMV_Transaction::commit();
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        // Waiting for stage 1 fixes the order of the queue: the other thread's command goes in
        // before the one posted below. The predicate also covers a notification sent before this
        // wait began.
        changed.wait(hold, [&] { return stage == 1; });
    }
    mine->setOpacity(0.75);
    VXKMV_Transaction::flush();
    EXPECT_EQ(TVXNodeGetAlpha(mine->nodeRef()), 1.0f) << "posted after the open transaction's command";
    {
        std::lock_guard<std::mutex> hold(lock);
        stage = 2;
        changed.notify_all();
    }
    // Joining guarantees that the commit has finished before the values are read. That one commit
    // releases both changes, and no further flush is made for this thread's 0.75.
    other.join();
    EXPECT_EQ(TVXNodeGetAlpha(theirs->nodeRef()), 0.5f);
    EXPECT_EQ(TVXNodeGetAlpha(mine->nodeRef()), 0.75f);
}

TEST_F(Transaction, TheRunLoopCycleAppliesTheThreadsChanges) {
    // A separate thread has a run loop and an implicit transaction of its own, so nothing the main
    // thread does can apply the change early. The opacity stays at its default of 1 until the loop
    // has run.
    std::thread worker([] {
        Ref<VXKMV_Node> n = VXKMV_Node::node();
        n->setOpacity(0.5);
        EXPECT_EQ(TVXNodeGetAlpha(n->nodeRef()), 1.0f);
        KsRunLoop::current().runUntilIdle();
        EXPECT_EQ(TVXNodeGetAlpha(n->nodeRef()), 0.5f);
    });
    worker.join();
}

// Parameters belong to the transaction opened by begin(), so they are set and read back before
// commit(). The timing function set by name is compared with a separately made one through its
// control point 1, since the two need not be the same object.
TEST_F(Transaction, ParametersOfTheCurrentTransaction) {
    VXKMV_Transaction::begin();
    EXPECT_FALSE(VXKMV_Transaction::animationTimingFunction()) << "the engine's default";
    VXKMV_Transaction::jsInstance()->setAnimationTimingFunctionNamed("easeIn");
    Ref<LyMediaTimingFunction> f = VXKMV_Transaction::animationTimingFunction();
    ASSERT_TRUE(f);
    Ref<LyMediaTimingFunction> easeIn = LyMediaTimingFunction::functionWithName("easeIn");
    double a[2], b[2];
    f->getControlPointAtIndex(1, a);
    easeIn->getControlPointAtIndex(1, b);
    EXPECT_FLOAT_EQ(a[0], b[0]);
    EXPECT_FLOAT_EQ(a[1], b[1]);
    VXKMV_Transaction::setDisableActions(true);
    EXPECT_TRUE(VXKMV_Transaction::disableActions());
    Ref<RfString> v = RfStringCreateWithText("v");
    VXKMV_Transaction::setValue(v.get(), "k");
    EXPECT_EQ(VXKMV_Transaction::valueForKey("k"), v.get());
    VXKMV_Transaction::commit();
    // Both calls must return one shared instance; the script side relies on its identity.
    EXPECT_EQ(VXKMV_Transaction::jsInstance(), VXKMV_Transaction::jsInstance());
    EXPECT_EQ(VXKMV_Transaction::baseTypeForProperty("animationDuration"), 6);
    EXPECT_EQ(VXKMV_Transaction::baseTypeForProperty("other"), 0);
    EXPECT_FALSE(VXKMV_Transaction::isSelectorExcludedFromWebScript("flush"));
    EXPECT_TRUE(VXKMV_Transaction::isSelectorExcludedFromWebScript("postCommand"));
}
