/*
 * Drives the engine's transactions and command queue and watches what reaches the scene. post()
 * adds a command to the calling thread's current transaction, and its apply function, recordApply,
 * logs the identifier and duration in gApplied; a change that becomes an animation leaves no entry
 * there. The animation tests fix the manager's clock and move time by hand, and completion blocks
 * are seen only after the main queue is drained. gApplied outlives a test, so the tests that read
 * it clear it first.
 */
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/transactions/TVXTransaction.h"
#include "platform/Ks/core/KsDate.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsTimer.h"
#include "tests/engine/EngineTestSupport.h"

namespace transaction_test {

// Guards gApplied, because some tests post and commit on a second thread. Tests touch the vector
// without the lock only while no second thread of theirs is running.
std::mutex gAppliedLock;
// Identifier and duration of each applied command, in the order of application.
std::vector<std::pair<uint64_t, double>> gApplied;

// Apply function of the commands made here. It ignores both object arguments and keeps what the
// engine passes as identifier and duration.
void recordApply(RfTypeRef, uint64_t identifier, RfTypeRef, double duration) {
    std::lock_guard<std::mutex> hold(gAppliedLock);
    gApplied.emplace_back(identifier, duration);
}

// Copies the identifiers out under the lock, so a caller can compare them while another thread may
// still be applying.
std::vector<uint64_t> appliedIdentifiers() {
    std::lock_guard<std::mutex> hold(gAppliedLock);
    std::vector<uint64_t> ids;
    for (const auto& [id, duration] : gApplied) ids.push_back(id);
    return ids;
}

// Wraps one float as an engine value, the form in which post() takes the new value of its target.
Ref<TVXValue> transactionFloat(float f) {
    Ref<TVXValue> v = TVXValueCreate(kTVXBaseTypeFloat, 1);
    TVXValueInitFrom(v.get(), &f);
    return v;
}

// Without a transaction begun on this thread the command lands in the implicit one, which is
// applied by a flush or by the run loop. With a scene, a target and a value, the command can turn
// into an animation; with the defaults it can only be applied through recordApply.
void post(uint64_t identifier, RfTypeRef scene = nullptr, TVXAnimationTarget* target = nullptr,
          RfTypeRef value = nullptr) {
    Ref<TVXCommand> c = TVXCommandCreate(scene, nullptr, target, identifier, value, false, recordApply);
    TVXTransactionAddCommand(c.get());
}

}  // namespace transaction_test
using namespace transaction_test;

// Follows one change from post to completion: commit turns it into an animation on the scene's
// manager, stepping the clock moves the float from 0 to 10, and the completion block waits for the
// animation to end.
TEST(Transactions, CommittedChangeBecomesAnImplicitAnimationCompletedOnceOnTheMainQueue) {
    gApplied.clear();
    Ref<TVXScene> scene = TVXSceneCreate();
    TVXSceneSetAnimationManager(scene.get(), TVXAnimationManagerCreate().get());
    auto* manager = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(scene.get()));
    ASSERT_TRUE(manager);
    // With the clock fixed, the time moves only through TVXAnimationManagerSetSystemTime, so the
    // steps below don't depend on how fast the test runs.
    TVXAnimationManagerSetSystemClockFixed(manager, true);
    Ref<vxtest::TestEntity> owner = vxtest::TestEntityCreate();
    float value = 0;
    // The target writes straight into the local float, so the float has to outlive the animation.
    // Its address also names the animation.
    Ref<TVXAnimationTarget> target =
        TVXAnimationTargetCreate(owner.get(), &value, kTVXBaseTypeFloat, kTVXTypeSemanticValue);
    int completions = 0;
    TVXTransactionBegin();
    // The depth counts begun transactions only; the implicit one at the bottom of the stack is
    // left out.
    EXPECT_EQ(TVXTransactionGetCurrentDepth(), 1);
    EXPECT_EQ(TVXTransactionGetDuration(), 0.25);
    // Set twice in one transaction: the second change replaces the first under the same key.
    post(1, scene.get(), target.get(), transactionFloat(5).get());
    post(1, scene.get(), target.get(), transactionFloat(10).get());
    TVXTransactionSetCompletionBlock([&completions] { ++completions; });
    TVXTransactionCommit();
    EXPECT_EQ(TVXTransactionGetCurrentDepth(), 0);
    EXPECT_TRUE(appliedIdentifiers().empty()) << "the animation carries the change";
    char key[64];
    // The key is built from the address of the animated float. Both posts aim at the same address,
    // hence the same key and a single animation for the owner.
    std::snprintf(key, sizeof key, "transition-%p", static_cast<void*>(&value));
    RfTypeRef animation = TVXAnimationManagerGetAnimationForKey(manager, owner.get(), key);
    ASSERT_TRUE(animation);
    EXPECT_EQ(RfDictionaryGetCount(TVXAnimationManagerGetAnimationsForObject(manager, owner.get())), 1);
    EXPECT_EQ(TVXAnimationGetDuration(animation), 0.25);
    EXPECT_FALSE(TVXAnimationGetIsSceneTimeBased(animation));
    EXPECT_EQ(TVXAnimationGetTimingFunction(animation), TVXTimingFunctionGetDefaultFunction());
    float end = 0;
    // The end value is read as the four raw bytes of the float. Here 10 shows that the second post
    // won over the first one's 5.
    std::memcpy(&end, TVXValueGetBytes(TVXSimpleAnimationGetEndValue(animation)), 4);
    EXPECT_EQ(end, 10);
    // Draining now proves that commit alone doesn't queue the completion block.
    KsDispatchQueue::drainMainForTesting();
    EXPECT_EQ(completions, 0) << "the animation is still running";

    const double start = TVXTransactionGetAtomicTime();
    // 0.125 s is half of the 0.25 s duration. The value is only checked to lie strictly between 0
    // and 10, which holds without relying on the shape of the default timing curve.
    TVXAnimationManagerSetSystemTime(manager, start + 0.125);
    TVXAnimationManagerApply(manager);
    TVXAnimationManagerTriggerCallbacks(manager);
    EXPECT_GT(value, 0);
    EXPECT_LT(value, 10);
    // Both times lie past the end at 0.25 s. The first step finishes the animation, and the second
    // would expose a completion block that ran twice.
    for (double later : {0.5, 0.75}) {
        TVXAnimationManagerSetSystemTime(manager, start + later);
        TVXAnimationManagerApply(manager);
        TVXAnimationManagerTriggerCallbacks(manager);
        KsDispatchQueue::drainMainForTesting();
    }
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(value, 10) << "the new value stays once the animation is gone";
    EXPECT_EQ(TVXAnimationManagerGetAnimationForKey(manager, owner.get(), key), nullptr);
    EXPECT_TRUE(TVXAnimationManagerIsEmpty(manager));
}

// A command posted in the inner transaction keeps that transaction's disabled actions, yet is
// applied only when the outermost begun transaction commits. The completion blocks come out of the
// main queue in the order inner, outer.
TEST(Transactions, DisabledActionsApplyAtOnceAndNestedCompletionsRunInnerFirst) {
    gApplied.clear();
    std::vector<std::string> order;
    TVXTransactionBegin();
    TVXTransactionSetCompletionBlock([&order] { order.push_back("outer"); });
    TVXTransactionBegin();
    TVXTransactionSetDisableActions(true);
    TVXTransactionSetCompletionBlock([&order] { order.push_back("inner"); });
    // The thread's stack: the implicit transaction, then the two begun.
    const std::vector<Ref<TVXTransaction>>& stack = TVXTransactionGetStack();
    // With two transactions begun, the depth is 2 and the stack holds 3 entries: the implicit one
    // in front and the current one at the back.
    ASSERT_EQ(int64_t(stack.size()), TVXTransactionGetCurrentDepth() + 1);
    EXPECT_EQ(stack.back().get(), TVXTransactionGet());
    EXPECT_TRUE(stack.front()->implicit);
    // The block handed out is a copy: the transaction still runs its own.
    std::function<void()> copy = TVXTransactionGetCompletionBlock();
    ASSERT_TRUE(copy);
    // Running the copy records "inner" once. The list is cleared afterwards, so the final check
    // sees only what the transactions run themselves.
    copy();
    EXPECT_EQ(order, (std::vector<std::string>{"inner"}));
    order.clear();
    post(7);
    TVXTransactionCommit();
    EXPECT_TRUE(appliedIdentifiers().empty()) << "the outer transaction is still open";
    TVXTransactionCommit();
    ASSERT_EQ(gApplied.size(), 1u);
    EXPECT_EQ(gApplied[0].second, 0) << "actions disabled: no duration";
    KsDispatchQueue::drainMainForTesting();
    EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer"}));
    vxtest::EngineLog log;
    // An empty pair after the nested ones must commit normally and not be reported as a second
    // commit.
    TVXTransactionBegin();
    TVXTransactionCommit();
    EXPECT_EQ(log.countContaining("TVXTransactionCommit - transaction already committed"), 0u);
}

// The other thread opens a transaction and posts command 1 before this thread posts and flushes
// command 2. Command 2 must wait although its own transaction is finished, since applying it first
// would break the queue order.
TEST(Transactions, CommandsBehindAnotherThreadsOpenTransactionWait) {
    gApplied.clear();
    std::mutex m;
    std::condition_variable cv;
    bool opened = false, commit = false;
    std::thread other([&] {
        TVXTransactionBegin();
        post(1);
        {
            // The flag changes under the mutex, so the waiting thread can't check it and then miss
            // the notification.
            std::lock_guard<std::mutex> hold(m);
            opened = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> wait(m);
        // The predicate covers both a spurious wakeup and a commit flag that was set before this
        // wait began.
        cv.wait(wait, [&] { return commit; });
        // The mutex is released first so that the commit, which applies commands, doesn't run
        // while holding the test's lock.
        wait.unlock();
        TVXTransactionCommit();
    });
    {
        std::unique_lock<std::mutex> wait(m);
        cv.wait(wait, [&] { return opened; });
    }
    // This goes into the main thread's implicit transaction, and the flush below closes that one
    // without an explicit commit.
    post(2);
    TVXTransactionFlush();
    EXPECT_TRUE(appliedIdentifiers().empty()) << "the open transaction's command holds the queue";
    EXPECT_FALSE(TVXCommandQueueIsEmpty(TVXCommandQueueGetSharedInstance()));
    {
        std::lock_guard<std::mutex> hold(m);
        commit = true;
    }
    cv.notify_all();
    // Once the thread has ended its commit has returned, so the identifiers can be compared
    // without further waiting.
    other.join();
    EXPECT_EQ(appliedIdentifiers(), (std::vector<uint64_t>{1, 2})) << "in queue order, after the commit";
}

TEST(Transactions, TheRunLoopFlushesTheImplicitTransactionBeforeWaiting) {
    gApplied.clear();
    std::thread worker([] {
        // No transaction is begun on this thread, so the command sits in its implicit transaction
        // until the run loop gets to it.
        post(5);
        EXPECT_TRUE(appliedIdentifiers().empty());
        // A timer gives the loop something to wait for.
        const double now = KsDateNow().seconds;
        // Both times are absolute and derive from the same start: the timer is due after 20 ms and
        // the run is limited to 50 ms, so the test can't hang.
        KsRunLoop::current().addTimer(KsTimer::make(now + 0.02, 0, false, [](KsTimer*) {}), KsDefaultRunLoopMode);
        KsRunLoop::current().runMode(KsDefaultRunLoopMode, now + 0.05, true);
    });
    worker.join();
    EXPECT_EQ(appliedIdentifiers(), (std::vector<uint64_t>{5}));
}

// A valid key path becomes an animation and never reaches recordApply, while an unknown path falls
// back to it. That is why only identifier 4 is recorded.
TEST(Transactions, KeyPathCommandsAnimateTheResolvedValue) {
    gApplied.clear();
    Ref<TVXScene> scene = TVXSceneCreate();
    TVXSceneSetAnimationManager(scene.get(), TVXAnimationManagerCreate().get());
    auto* manager = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(scene.get()));
    TVXAnimationManagerSetSystemClockFixed(manager, true);
    Ref<TVXNode> node = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), node.get());
    Ref<TVXValue> to = TVXValueCreate(kTVXBaseTypeVector3, 1);
    const TVXVector3 target = {4, 0, 0};
    TVXValueInitFrom(to.get(), &target);
    TVXTransactionBegin();
    // A linear curve makes the midpoint exact: 0.125 s of 0.25 s is half, and half of the way from
    // 0 to 4 is 2.
    TVXTransactionSetTimingFunction(TVXTimingFunctionCreateWithName(kTVXTimingFunctionLinear).get());
    Ref<TVXCommand> move =
        TVXCommandCreateWithKeyPath(scene.get(), nullptr, node.get(), 3, to.get(), "position", false, recordApply);
    TVXTransactionAddCommand(move.get());
    // The log is opened before the wrong command is created, so the message is caught whether
    // creation, adding or commit reports it.
    vxtest::EngineLog log;
    Ref<TVXCommand> wrong =
        TVXCommandCreateWithKeyPath(scene.get(), nullptr, node.get(), 4, to.get(), "nowhere", false, recordApply);
    TVXTransactionAddCommand(wrong.get());
    TVXTransactionCommit();
    EXPECT_GT(log.countContaining("invalid keypath: nowhere sent to object"), 0u);
    EXPECT_EQ(appliedIdentifiers(), (std::vector<uint64_t>{4})) << "an invalid path is applied as it is";
    TVXAnimationManagerSetSystemTime(manager, TVXTransactionGetAtomicTime() + 0.125);
    TVXAnimationManagerApply(manager);
    EXPECT_NEAR(TVXNodeGetTransform(node.get())->position.x, 2, 1e-9) << "halfway through the 0.25 s";
    // One second is well past the end, so the position must now be exactly the target's 4.
    TVXAnimationManagerSetSystemTime(manager, TVXTransactionGetAtomicTime() + 1);
    TVXAnimationManagerApply(manager);
    TVXAnimationManagerTriggerCallbacks(manager);
    KsDispatchQueue::drainMainForTesting();
    EXPECT_EQ(TVXNodeGetTransform(node.get())->position.x, 4);
}

// Values are looked up in the current transaction only, with no search through its parents.
// Setting null removes the entry.
TEST(Transactions, ValuesBelongToTheirTransaction) {
    TVXTransactionBegin();
    Ref<RfString> value = RfStringCreateWithText("kept");
    TVXTransactionSetValue("key", value.get());
    EXPECT_EQ(TVXTransactionGetValue("key"), static_cast<RfTypeRef>(value.get()));
    TVXTransactionBegin();
    EXPECT_EQ(TVXTransactionGetValue("key"), nullptr) << "a child has values of its own";
    TVXTransactionCommit();
    // The child is committed, so the parent is current again and this clears the parent's own
    // entry.
    TVXTransactionSetValue("key", nullptr);
    EXPECT_EQ(TVXTransactionGetValue("key"), nullptr);
    TVXTransactionCommit();
}

// Commands are chained through a link of their own, so one command can sit in one queue at a time.
// The test checks the order, the refusal by a second queue and the release when the first queue
// dies.
TEST(CommandQueue, CommandsKeepTheirOrderAndBelongToOneQueue) {
    Ref<TVXCommandQueue> queue = TVXCommandQueueCreate();
    ASSERT_TRUE(queue);
    EXPECT_TRUE(TVXCommandQueueIsEmpty(queue.get()));
    // Seeking sets the current command that the next call reads; in an empty queue it leaves none.
    TVXCommandQueueSeekToFirstCommand(queue.get());
    EXPECT_EQ(TVXCommandQueueGetCurrentCommand(queue.get()), nullptr) << "no command in an empty queue";
    std::vector<TVXCommand*> posted;
    for (uint64_t id = 1; id <= 3; ++id) {
        Ref<TVXCommand> c = TVXCommandCreate(nullptr, nullptr, nullptr, id, nullptr, false, recordApply);
        TVXCommandQueueAppendCommand(queue.get(), c.get());
        posted.push_back(c.get());  // the queue keeps it alive
    }
    EXPECT_FALSE(TVXCommandQueueIsEmpty(queue.get()));
    TVXCommandQueueSeekToFirstCommand(queue.get());
    std::vector<uint64_t> order;
    // Starts at the current command and follows each command's own link until next is null.
    for (RfInstance* c = TVXCommandQueueGetCurrentCommand(queue.get()); c; c = TVXLinkableGetLink(c)->next)
        order.push_back(TVXObjectCast<TVXCommand>(c)->identifier);
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3}));

    // A queued command cannot join a second queue until the first lets it go.
    Ref<TVXCommandQueue> other = TVXCommandQueueCreate();
    // Takes a reference of the test's own, because the queue's reference goes away with the queue
    // below.
    Ref<TVXCommand> first(posted[0]);
    {
        vxtest::EngineLog log;
        TVXCommandQueueAppendCommand(other.get(), first.get());
        EXPECT_EQ(log.countContaining("already in a list"), 1u);
    }
    EXPECT_TRUE(TVXCommandQueueIsEmpty(other.get()));
    // Drops the only reference to the first queue. Its end unlinks the commands, so the same
    // append that was refused above now succeeds.
    queue = nullptr;
    TVXCommandQueueAppendCommand(other.get(), first.get());
    TVXCommandQueueSeekToFirstCommand(other.get());
    EXPECT_EQ(TVXCommandQueueGetCurrentCommand(other.get()), first.get());
    EXPECT_NE(TVXCommandQueueGetSharedInstance(), nullptr);
    EXPECT_EQ(TVXCommandQueueGetSharedInstance(), TVXCommandQueueGetSharedInstance());
}

// Runs the same command with the mute flag on and off. It must be applied both times, but only the
// unmuted run may send a notice.
TEST(Transactions, MutedCommandsChangeTheSceneWithoutUpdateNotices) {
    Ref<TVXScene> scene = TVXSceneCreate();
    size_t notices = 0;
    // The observer listens to this scene only and writes to the local counter by reference.
    Ref<KsObject> observer = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(kTVXSceneDidUpdateNotification), scene.get(), [&](const KsNotification&) { ++notices; });
    for (bool mute : {true, false}) {
        SCOPED_TRACE(mute ? "muted" : "not muted");
        gApplied.clear();
        notices = 0;
        TVXTransactionBegin();
        // The flag is set before the inner transaction begins, since a child takes its parent's
        // value at that moment.
        TVXTransactionSetMuteMode(mute);
        TVXTransactionBegin();
        EXPECT_EQ(TVXTransactionGetMuteMode(), mute) << "a transaction begins with its parent's mute flag";
        post(3, scene.get());
        TVXTransactionCommit();
        TVXTransactionCommit();
        EXPECT_EQ(appliedIdentifiers(), (std::vector<uint64_t>{3}));
        // Two commits with a single command give one notice, not one for each commit.
        EXPECT_EQ(notices, mute ? 0u : 1u);
    }
    // The block refers to a local variable, so it must be unregistered before the test returns.
    KsNotificationCenter::defaultCenter().removeObserver(observer.get());
}
