/*
 * Covers two bases for patches that work off the engine thread. VXThreadPatch runs one worker per
 * patch and trades values with it through two mailboxes, one for arguments and one for results.
 * VXRunLoopPatch lets its clients share a single thread that lives from the first setup to the
 * last cleanup and runs their requests in order. TDoubler and TRunLoopClient are concrete
 * subclasses for the tests, and Gate holds a worker still while its state is examined.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "EngineTestSupport.h"
#include "platform/Ks/runloop/KsThread.h"
#include "runtime/VXRunLoopPatch.h"
#include "runtime/VXThreadPatch.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TestSupport.h"

// One unit of work at a time: a changed input starts a worker that doubles it; the result is
// published at a later frame.
class TDoubler : public VXThreadPatch {
    VX_PATCH_CLASS(TDoubler, VXThreadPatch)
public:
    // Ties each port name to the member that points at the port. Both members stay null until the
    // ports have been made.
    static void describeClass(VXPatchClassBuilder& c) {
        c.port("inputValue", &TDoubler::inputValue);
        c.port("outputValue", &TDoubler::outputValue);
    }
    // Takes a finished result first and then looks for new work, without waiting for the worker at
    // any point. A frame that starts a worker therefore does not publish its result; a later frame
    // does.
    bool execute(VXContext*, double, const KsDictionary&) override {
        // Taking the result empties the mailbox, so each result is published once. The null marker
        // is skipped because it holds no number.
        if (auto result = getThreadResult(); result && !result->isNull())
            outputValue->setDoubleValue(result->doubleValue());
        if (inputValue->wasUpdated() && !isThreadRunning()) {
            // The input is read here, on the calling thread, and travels as the argument. The
            // worker does not touch the ports; it posts its result and leaves writing the output
            // to execute.
            runThreadWithSelector(
                [this](const KsValue& argument) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    setThreadResult(KsValue(argument.doubleValue() * 2));
                },
                KsValue(inputValue->doubleValue()));
        }
        return true;
    }
    void cleanup(VXContext* context) override {
        // The worker uses this patch through the captured pointer, so it has to end before the
        // base class cleans up.
        waitUntilThreadDone();
        VXThreadPatch::cleanup(context);
    }
    VXNumberPort* inputValue = nullptr;
    VXNumberPort* outputValue = nullptr;
};
VX_REGISTER_PATCH_CLASS(TDoubler)

class TRunLoopClient : public VXRunLoopPatch {
    VX_PATCH_CLASS(TRunLoopClient, VXRunLoopPatch)
public:
};
VX_REGISTER_PATCH_CLASS(TRunLoopClient)

namespace {

// A gate the test opens for a worker that waits on it.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    // The condition is tested under the lock before and after each wait. A release that came first
    // is therefore not missed, and a wakeup without a release does not let the worker through.
    void wait() {
        std::unique_lock<std::mutex> l(lock);
        cv.wait(l, [&] { return open; });
    }
    // There is no way to close the gate again, so each test makes its own.
    void release() {
        std::lock_guard<std::mutex> l(lock);
        open = true;
        cv.notify_all();
    }
};

// What nextExecutionTime returns when a patch has nothing to wait for.
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(ThreadPatchThreads, AbstractBasesCannotBeMadeByName) {
    for (KsClass* cls : {VXThreadPatch::staticClass(), VXRunLoopPatch::staticClass()}) {
        EXPECT_EQ(reasonOf([&] { cls->createInstance(); }), "+[" + cls->name() + " allocWithZone:]: \"" + cls->name() +
                                                                "\" is an abstract class that cannot be instantiated");
    }
    EXPECT_TRUE(ksCast<TDoubler>(TDoubler::staticClass()->createInstance().get()));
}

TEST(ThreadPatchThreads, OneWorkerAtATimeAtTheLowestPriority) {
    Ref<TDoubler> patch = makePatch<TDoubler>();
    // A null function is refused by the return value, and the patch does not count as running
    // afterwards.
    EXPECT_FALSE(patch->runThreadWithSelector(nullptr, KsValue(1)));
    EXPECT_FALSE(patch->isThreadRunning());

    Gate gate;
    // Written by the worker and read by the test, hence atomic. The start values differ from the
    // expected results, so a worker that failed to set them would be noticed.
    std::atomic<int> policy{-1}, nice{-100};
    // A plain value is enough here, because the test reads it only after waitUntilThreadDone has
    // seen the worker end.
    KsValue seen;
    ASSERT_TRUE(patch->runThreadWithSelector(
        [&](const KsValue& argument) {
            seen = argument;
            policy = sched_getscheduler(0);
            nice = KsThread::currentNiceValue();
            gate.wait();
        },
        KsValue("work")));
    EXPECT_TRUE(patch->isThreadRunning());
    std::atomic<bool> secondRan{false};
    // The gate is still closed, so the first worker is certainly running. The second request is
    // refused and not queued, which the flag confirms after the first has ended.
    EXPECT_FALSE(patch->runThreadWithSelector([&](const KsValue&) { secondRan = true; }, KsValue()));
    gate.release();
    patch->waitUntilThreadDone();
    EXPECT_FALSE(patch->isThreadRunning());
    EXPECT_FALSE(secondRan.load());
    EXPECT_EQ(seen, KsValue("work"));
    // Either the idle scheduling policy or the weakest nice value, 19, counts as lowest priority.
    EXPECT_TRUE(policy == SCHED_IDLE || nice == 19) << policy << " " << nice;
    // The next worker may start as soon as the previous one ended.
    EXPECT_TRUE(patch->runThreadWithSelector([](const KsValue&) {}, KsValue()));
    patch->waitUntilThreadDone();
}

TEST(ThreadPatchThreads, MailboxesHoldAValueTheNullMarkerOrNothing) {
    Ref<TDoubler> patch = makePatch<TDoubler>();
    EXPECT_EQ(patch->getThreadResult(), std::nullopt);
    // Posting the null marker is different from posting nothing: the optional that comes back has
    // a value, and that value is null.
    patch->setThreadResult(KsValue::null());
    auto marker = patch->getThreadResult();
    ASSERT_TRUE(marker.has_value());
    EXPECT_TRUE(marker->isNull());
    // Taking empties the slot, so a second take finds nothing.
    EXPECT_EQ(patch->getThreadResult(), std::nullopt);
    // A newer post replaces an untaken one.
    patch->setThreadArgument(KsValue(1));
    patch->setThreadArgument(KsValue(2));
    EXPECT_EQ(patch->getThreadArgument(), std::optional<KsValue>(KsValue(2)));
    EXPECT_EQ(patch->getThreadArgument(), std::nullopt);
    // With no worker, waiting returns at once and empties both slots.
    patch->setThreadResult(KsValue(3));
    patch->setThreadArgument(KsValue(4));
    patch->waitUntilThreadDone();
    EXPECT_EQ(patch->getThreadResult(), std::nullopt);
    EXPECT_EQ(patch->getThreadArgument(), std::nullopt);
}

TEST(ThreadPatchThreads, LongRunningWorkerTradesThroughBothMailboxes) {
    Ref<TDoubler> patch = makePatch<TDoubler>();
    std::atomic<bool> run{true};
    ASSERT_TRUE(patch->runThreadWithSelector(
        [&](const KsValue&) {
            while (run.load()) {
                if (auto a = patch->getThreadArgument()) patch->setThreadResult(KsValue(a->integerValue() + 100));
                std::this_thread::yield();
            }
        },
        KsValue()));
    // Each argument is answered before the next is posted. Posting all 50 at once would lose some,
    // since a newer post replaces one not yet taken.
    for (int64_t i = 0; i < 50; ++i) {
        patch->setThreadArgument(KsValue(i));
        std::optional<KsValue> r;
        // The result is stored from inside the polling condition. Asking again after it succeeded
        // would find the mailbox already empty.
        ASSERT_TRUE(vxtest::eventually([&] { return (r = patch->getThreadResult()).has_value(); }));
        EXPECT_EQ(r->integerValue(), i + 100);
    }
    // The flag must be cleared before waiting, because the worker loops until then and the wait
    // would not return.
    run = false;
    patch->waitUntilThreadDone();
    EXPECT_FALSE(patch->isThreadRunning());
}

TEST(ThreadPatchThreads, ExecutesWhileWorkIsUnderWayAndThenGoesIdle) {
    Ref<TDoubler> bare = makePatch<TDoubler>();
    EXPECT_EQ(bare->nextExecutionTime(nullptr, 1.0, KsDictionary()), kInf);
    // An untaken result is reason enough to run at once, so the answer is the time passed in, 1.0.
    // After it is taken the patch is idle again.
    bare->setThreadResult(KsValue(1));
    EXPECT_EQ(bare->nextExecutionTime(nullptr, 1.0, KsDictionary()), 1.0);
    bare->getThreadResult();
    EXPECT_EQ(bare->nextExecutionTime(nullptr, 1.0, KsDictionary()), kInf);

    Ref<VXContext> context = makeRef<VXContext>();
    Ref<VXPatch> root = makePatch<VXPatch>();
    Ref<TDoubler> doubler = makePatch<TDoubler>();
    Ref<ESink> sink = makePatch<ESink>();
    ASSERT_TRUE(root->addSubpatch(doubler.get()));
    ASSERT_TRUE(root->addSubpatch(sink.get()));
    ASSERT_TRUE(root->createConnectionFromPort(doubler->outputValue, sink->inputValue));
    // Set before rendering starts, so the first frame sees an updated input and starts the worker.
    doubler->inputValue->setDoubleValue(21);
    takeEngineTrace();
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    double t = 0;
    bool published = false;
    // Rendering goes on until the result shows up, with a pause of 2 ms after each frame without
    // it. The limit of 1000 frames allows about two seconds for 20 ms of work, and keeps a lost
    // result from looping forever.
    for (int frame = 0; frame < 1000 && !published; ++frame, t += 0.01) {
        root->nextExecutionTime(t, KsDictionary());
        ASSERT_TRUE(root->render(t, KsDictionary()));
        if (frame == 0) {
            // The first frame has started the worker. Whether it is still busy or has already
            // posted its result, the patch must ask to run again at the current time.
            EXPECT_EQ(doubler->nextExecutionTime(context.get(), t, KsDictionary()), t);
        }
        // 21 doubled is 42. The trace is emptied each frame, so the flag has to remember the hit.
        for (const auto& line : takeEngineTrace()) published = published || line == "sink=42@0";
        if (!published) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(published);
    EXPECT_FALSE(doubler->isThreadRunning());
    EXPECT_EQ(doubler->nextExecutionTime(context.get(), t, KsDictionary()), kInf);
    context->stopRenderingPatch(root.get());
}

TEST(RunLoopPatchThreads, ClientsShareOneThreadThatTheLastCleanupStops) {
    ASSERT_FALSE(VXRunLoopPatch::sharedThreadRunning());
    // The counter covers all threads started in this process, so the test compares against its
    // value at the start.
    const uint64_t before = VXRunLoopPatch::sharedThreadsStarted();
    Ref<TRunLoopClient> a = makePatch<TRunLoopClient>(), b = makePatch<TRunLoopClient>();
    // Before setup the patch is not a client, and asking for the run loop raises.
    EXPECT_EQ(reasonOf([&] { a->runLoop(); }), "-[TRunLoopClient runLoop]: Inconsistent state");
    ASSERT_TRUE(a->setup(nullptr));
    ASSERT_TRUE(b->setup(nullptr));
    EXPECT_EQ(VXRunLoopPatch::sharedThreadsStarted(), before + 1);
    EXPECT_EQ(&a->runLoop(), &b->runLoop());

    std::atomic<long> threadA{0}, threadB{0};
    // These requests wait for completion, so both thread numbers are set when the calls return.
    // They must match each other and differ from the caller's.
    EXPECT_TRUE(
        a->performSelectorOnRunloop([&](const KsValue&) { threadA = KsThread::currentThreadID(); }, KsValue(), true));
    EXPECT_TRUE(
        b->performSelectorOnRunloop([&](const KsValue&) { threadB = KsThread::currentThreadID(); }, KsValue(), true));
    EXPECT_EQ(threadA.load(), threadB.load());
    EXPECT_NE(threadA.load(), KsThread::currentThreadID());

    a->cleanup(nullptr);
    // If a repeated cleanup were counted as another client leaving, the thread would stop here
    // while b still needs it.
    a->cleanup(nullptr);  // not a client any more: changes nothing
    EXPECT_TRUE(VXRunLoopPatch::sharedThreadRunning());
    b->cleanup(nullptr);
    EXPECT_FALSE(VXRunLoopPatch::sharedThreadRunning());
    EXPECT_EQ(reasonOf([&] { b->runLoop(); }), "-[TRunLoopClient runLoop]: Inconsistent state");
    EXPECT_EQ(reasonOf([&] { b->performSelectorOnRunloop([](const KsValue&) {}, KsValue(), true); }),
              "-[TRunLoopClient performSelectorOnRunloop:withArgument:waitForCompletion:]: Inconsistent state");

    // A setup after the last cleanup starts a fresh thread.
    ASSERT_TRUE(a->setup(nullptr));
    EXPECT_EQ(VXRunLoopPatch::sharedThreadsStarted(), before + 2);
    // The patch is set up again at this point, so the null selector is the only thing left to
    // complain about.
    EXPECT_EQ(reasonOf([&] { a->performSelectorOnRunloop(nullptr, KsValue(), false); }),
              "-[TRunLoopClient performSelectorOnRunloop:withArgument:waitForCompletion:]: Argument \"selector\" "
              "cannot be null");
    a->cleanup(nullptr);
}

TEST(RunLoopPatchThreads, WaitedRequestsReturnAfterTheirSelectorRan) {
    Ref<TRunLoopClient> patch = makePatch<TRunLoopClient>();
    ASSERT_TRUE(patch->setup(nullptr));
    // Many short requests: some run on the shared thread before the caller starts waiting.
    for (int i = 0; i < 300; ++i) {
        // The lambda writes to a local through a reference, which is valid only because the call
        // waits for it to finish. The start value -1 matches no request number.
        int ran = -1;
        EXPECT_TRUE(patch->performSelectorOnRunloop([&](const KsValue& v) { ran = static_cast<int>(v.integerValue()); },
                                                    KsValue(i), true));
        ASSERT_EQ(ran, i);
    }
    // Requests without waiting run in order; a waited one after them sees them all done.
    std::vector<int> order;
    for (int i = 0; i < 10; ++i)
        patch->performSelectorOnRunloop([&order, i](const KsValue&) { order.push_back(i); }, KsValue(), false);
    std::vector<int> seen;
    patch->performSelectorOnRunloop([&](const KsValue&) { seen = order; }, KsValue(), true);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    patch->cleanup(nullptr);
}

TEST(RunLoopPatchThreads, AWaitedRequestRacingTheLastCleanupNeverHangs) {
    for (int round = 0; round < 40; ++round) {
        Ref<TRunLoopClient> patch = makePatch<TRunLoopClient>();
        ASSERT_TRUE(patch->setup(nullptr));
        // Shared between the test and the requester. If the requester has to be detached, it can
        // still fulfil the promise after this function has returned; the patch is captured by
        // value for the same reason.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        std::thread requester([patch, done] {
            for (int i = 0; i < 20; ++i) {
                try {
                    patch->performSelectorOnRunloop([](const KsValue&) { std::this_thread::yield(); }, KsValue(), true);
                } catch (const KsException&) {
                    // The loop was gone before the request: "Inconsistent state".
                }
            }
            done->set_value();
        });
        // The delay goes through 0, 50, 100, 150 and 200 microseconds, so that the cleanup falls
        // at different points in the stream of requests.
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 5)));
        patch->cleanup(nullptr);
        // A plain join would hang together with the request, so the test waits for the promise
        // with a time limit and reports the failure.
        const bool returned = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "round " << round;
        if (!returned) {
            // A std::thread that is still joinable when destroyed ends the program, so it is
            // detached before returning early.
            requester.detach();
            return;
        }
        requester.join();
    }
}
