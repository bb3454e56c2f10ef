/*
 * Checks how a thread's run loop serves timers, observers, descriptor sources and queued calls,
 * mode by mode and across threads. A test typically adds something to a mode, runs that mode up to
 * a limit date, and reads both the run's result and what the callbacks noted. The result tells why
 * the run ended: nothing left in the mode, limit reached, stopped, or a source handled. Tests that
 * reach a loop from another thread publish its address through an atomic and take a reference
 * before using it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/Ks/runloop/KsTimer.h"

namespace {

// Fire dates and the limit dates of runs are both given in seconds on this clock, so now() + 5 is
// a limit five seconds away.
double now() { return detail::absoluteTimeNow(); }

// Each test gets the loop of a thread of its own, so that nothing stays behind on the main loop.
template <class Fn>
void onFreshThread(Fn fn) {
    // The join makes it fine for a body to capture the test's locals by reference. An ASSERT that
    // fails inside the body returns from the body alone, not from the test.
    std::thread t(fn);
    t.join();
}

// Owns both ends and closes them on destruction. The ends do not block, so a callback can read
// until the pipe is empty and get an error instead of hanging the loop.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
};

}  // namespace

TEST(KsRunLoopThreads, TimerWithPastFireDateFiresAtOnceAndOneShotInvalidates) {
    onFreshThread([] {
        KsRunLoop& loop = KsRunLoop::current();
        int fired = 0;
        bool validInside = false;
        // The reference date, long past.
        auto timer = KsTimer::make(0, 0, false, [&](KsTimer* t) {
            ++fired;
            // Read inside the callback, because a one-shot timer is invalidated after its callback
            // and not before it. The same question asked after the run gets the opposite answer.
            validInside = t->isValid();
        });
        loop.addTimer(timer, KsDefaultRunLoopMode);
        // The five seconds are just a safety bound. The invalidated one-shot leaves the mode
        // empty, so the run ends as Finished and not TimedOut.
        EXPECT_EQ(loop.runMode(KsDefaultRunLoopMode, now() + 5), KsRunLoopRunResult::Finished);
        EXPECT_EQ(fired, 1);
        EXPECT_TRUE(validInside);
        EXPECT_FALSE(timer->isValid());
    });
}

// A timer fired directly whose callback releases the last reference (its owner lets go of a
// timer once it has fired) lives, callback and captures included, until fire() returns.
TEST(KsTimer, DirectFireKeepsTheTimerAliveWhileTheCallbackDropsTheLastReference) {
    for (bool repeats : {false, true}) {
        SCOPED_TRACE(repeats ? "repeating" : "one-shot");
        Ref<KsTimer> owner;
        WeakRef<KsTimer> watch;
        bool aliveInside = false, intactInside = false;
        // The string is captured by value and so lives inside the callback object. If fire() let
        // the timer go too early, the comparison below would read a destroyed capture.
        owner = KsTimer::make(0, 1.0, repeats, [&, text = std::string(64, 'x')](KsTimer* t) {
            owner = nullptr;
            aliveInside = !watch.expired();
            intactInside = t->isValid() && text == std::string(64, 'x');
        });
        watch = owner;
        // A raw pointer on purpose: a second Ref here would keep the timer alive by itself and the
        // test could no longer fail. After the callback clears owner, fire() has to be the one
        // holding it.
        KsTimer* timer = owner.get();
        timer->fire();
        EXPECT_TRUE(aliveInside);
        EXPECT_TRUE(intactInside);
        EXPECT_TRUE(watch.expired());
    }
}

TEST(KsRunLoopThreads, RepeatingSixtyHertzTimerFiresAboutSixtyTimesASecond) {
    onFreshThread([] {
        KsRunLoop& loop = KsRunLoop::current();
        int fired = 0;
        auto timer = KsTimer::make(now(), 1.0 / 60, true, [&](KsTimer*) { ++fired; });
        // Added to the common modes but run in the default mode, which is one of them.
        loop.addTimer(timer, KsRunLoopCommonModes);
        // A repeating timer keeps its mode populated, so this run can end just by its limit.
        EXPECT_EQ(loop.runMode(KsDefaultRunLoopMode, now() + 1.0), KsRunLoopRunResult::TimedOut);
        // One second at sixty hertz makes about 60 firings. The range from 40 to 80 tolerates a
        // busy machine, yet catches a timer that fires once or spins.
        EXPECT_GE(fired, 40);
        EXPECT_LE(fired, 80);
        EXPECT_TRUE(timer->isValid());
        timer->invalidate();
        EXPECT_FALSE(timer->isValid());
        // With the timer invalidated the mode is empty, and the run returns without using its five
        // seconds.
        EXPECT_EQ(loop.runMode(KsDefaultRunLoopMode, now() + 5), KsRunLoopRunResult::Finished);
    });
}

TEST(KsRunLoopThreads, RepeatingTimerSkipsMissedDatesAndInvalidateFromCallbackStopsIt) {
    onFreshThread([] {
        KsRunLoop& loop = KsRunLoop::current();
        int fired = 0;
        // Fire date ten intervals ago: one firing now, then the schedule goes on in the future.
        double start = now() - 10.0;
        auto timer = KsTimer::make(start, 1.0, true, [&](KsTimer* t) {
            if (++fired == 2) t->invalidate();
        });
        loop.addTimer(timer, KsDefaultRunLoopMode);
        // Dates from start up to now are overdue, about ten of them, and they collapse into one
        // firing. The next date lies about a second ahead, well past this run of 0.05 seconds, so
        // fired stays at 1.
        loop.runMode(KsDefaultRunLoopMode, now() + 0.05);
        EXPECT_EQ(fired, 1);
        EXPECT_GT(timer->fireDate(), now());
        // The new date must still be a whole number of intervals after start. Rounding can put the
        // remainder just above 0 or just below 1, for example 10.9999999 giving 0.9999999, so both
        // ends are accepted.
        double phase = std::fmod(timer->fireDate() - start, 1.0);
        EXPECT_TRUE(phase < 1e-6 || phase > 1 - 1e-6) << phase;
        // Brings the next firing forward instead of waiting out the second. That firing is the
        // second one, the callback invalidates the timer, and the emptied mode ends the run as
        // Finished.
        timer->setFireDate(now());
        EXPECT_EQ(loop.runMode(KsDefaultRunLoopMode, now() + 5), KsRunLoopRunResult::Finished);
        EXPECT_EQ(fired, 2);
    });
}

// A repeating timer whose callback outlasts its interval is due again whenever it returns: a run
// until idle fires it once and returns, and fires what it queued, while a run for a while keeps
// firing it.
TEST(KsRunLoopThreads, ARunUntilIdleFiresAnOverdueRepeatingTimerOnce) {
    onFreshThread([] {
        KsRunLoop& loop = KsRunLoop::current();
        int fired = 0, performed = 0;
        // The interval is 1 ms and the callback takes at least 3, so the timer is overdue again
        // each time it returns. A run that kept going while something was due would not become
        // idle.
        auto slow = KsTimer::make(now(), 0.001, true, [&](KsTimer* t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            loop.perform([&] { ++performed; }, {KsDefaultRunLoopMode});
            if (++fired == 50) t->invalidate();  // without the rule the run would stop here
        });
        loop.addTimer(slow, KsDefaultRunLoopMode);
        // The answer counts what was run: one firing and the one call that firing queued make 2.
        EXPECT_EQ(loop.runUntilIdle(), 2u);
        EXPECT_EQ(fired, 1);
        EXPECT_EQ(performed, 1);
        EXPECT_EQ(loop.runUntilIdle(), 2u);
        EXPECT_EQ(fired, 2);
        loop.runMode(KsDefaultRunLoopMode, now() + 0.05);
        // Two firings came before this run. In 50 ms at 3 ms or more each, there is room for about
        // 16 more, so the total passes 4 and stays well below the 50 at which the callback
        // invalidates the timer.
        EXPECT_GT(fired, 4);
        slow->invalidate();
    });
}

TEST(KsRunLoopThreads, ModesSelectWhatRuns) {
    onFreshThread([] {
        KsRunLoop& loop = KsRunLoop::current();
        const std::string privateMode = "VXSynchronousURLConnectionDelegateMode";
        std::vector<std::string> log;
        auto inPrivate = KsTimer::make(0, 0, false, [&](KsTimer*) { log.push_back("private"); });
        auto inCommon = KsTimer::make(0, 0, false, [&](KsTimer*) { log.push_back("common"); });
        loop.addTimer(inPrivate, privateMode);
        loop.addTimer(inCommon, KsRunLoopCommonModes);

        // The event-tracking mode is a common mode; the private one is not.
        loop.runMode(KsEventTrackingRunLoopMode, now() + 0.01);
        EXPECT_EQ(log, (std::vector<std::string>{"common"}));
        // This timer has been overdue since it was made, yet it is untouched because its mode has
        // not run.
        EXPECT_TRUE(inPrivate->isValid());
        loop.perform([&] { log.push_back("perform-private"); }, {privateMode});
        loop.perform([&] { log.push_back("perform-default"); }, {KsDefaultRunLoopMode});
        EXPECT_EQ(loop.runMode(privateMode, now() + 5), KsRunLoopRunResult::Finished);
        // Within the private mode the queued call runs before the due timer. The call queued for
        // the default mode is not in the log, so it is still waiting.
        EXPECT_EQ(log, (std::vector<std::string>{"common", "perform-private", "private"}));
        // Without an argument the default mode is run, which lets the waiting call through.
        loop.runUntilIdle();
        EXPECT_EQ(log.back(), "perform-default");
        // A mode with nothing in it finishes at once; so does the pseudo-mode of the common modes.
        EXPECT_EQ(loop.runMode("SomethingElse", now() + 5), KsRunLoopRunResult::Finished);
        EXPECT_EQ(loop.runMode(KsRunLoopCommonModes, now() + 5), KsRunLoopRunResult::Finished);
    });
}

TEST(KsRunLoopThreads, ObserversSeeThePhasesInOrder) {
    onFreshThread([] {
        KsRunLoop& loop = KsRunLoop::current();
        std::vector<std::string> log;
        // Builds a callback that writes its label and the phase into the shared log. The log is
        // captured by reference and the label by value, since the parameter is gone by the time
        // the callback runs.
        auto record = [&](const char* who) {
            return [&log, who](KsRunLoopObserver*, KsRunLoopActivity a) {
                const char* name = a == KsRunLoopEntry           ? "entry"
                                   : a == KsRunLoopBeforeWaiting ? "before-waiting"
                                   : a == KsRunLoopAfterWaiting  ? "after-waiting"
                                   : a == KsRunLoopExit          ? "exit"
                                                                 : "other";
                log.push_back(std::string(who) + ":" + name);
            };
        };
        // 0xe1: entry, before waiting, after waiting, exit. Lower orders run first.
        auto late = makeRef<KsRunLoopObserver>(0xe1, true, 2000000, record("late"));
        auto early = makeRef<KsRunLoopObserver>(0xe1, true, 0, record("early"));
        // Not repeating: it is called for one entry and then invalid, as checked at the end of the
        // test.
        auto once = makeRef<KsRunLoopObserver>(KsRunLoopEntry, false, 1, record("once"));
        // Added with the highest order first, so the expected sequence early, once, late can come
        // from the order numbers 0, 1 and 2000000 alone and not from the order of adding.
        loop.addObserver(late, KsRunLoopCommonModes);
        loop.addObserver(early, KsDefaultRunLoopMode);
        loop.addObserver(once, KsDefaultRunLoopMode);
        // Due slightly in the future so that the loop has to sleep at least once and the waiting
        // phases occur.
        auto timer = KsTimer::make(now() + 0.02, 0, false, [&](KsTimer*) { log.push_back("timer"); });
        loop.addTimer(timer, KsDefaultRunLoopMode);
        EXPECT_EQ(loop.runMode(KsDefaultRunLoopMode, now() + 5), KsRunLoopRunResult::Finished);
        std::vector<std::string> expected = {
            "early:entry",         "once:entry",         "late:entry", "early:before-waiting", "late:before-waiting",
            "early:after-waiting", "late:after-waiting", "timer",      "early:exit",           "late:exit",
        };
        // The loop may sleep more than once before the timer is due; compare without repeats.
        std::vector<std::string> collapsed;
        for (size_t i = 0; i < log.size(); ++i) {
            // One sleep writes four entries: before and after waiting, for two observers. A
            // repeated sleep thus equals the entry four places back: the first sleep fills 3 to 6,
            // and an entry 7 of early:before-waiting matches entry 3 and is left out. The test for
            // "waiting" keeps other entries from being dropped.
            bool repeatOfWait = i >= 4 && log[i].find("waiting") != std::string::npos && log[i] == log[i - 4];
            if (!repeatOfWait) collapsed.push_back(log[i]);
        }
        EXPECT_EQ(collapsed, expected);
        EXPECT_FALSE(once->isValid());
        EXPECT_TRUE(early->isValid());
    });
}

TEST(KsRunLoopThreads, SourcesAndReturnAfterOneHandledSource) {
    onFreshThread([] {
        KsRunLoop& loop = KsRunLoop::current();
        Pipe p;
        int reads = 0;
        // The callback reads until the pipe is empty. A byte left behind would keep the descriptor
        // readable and have the source handled again.
        auto source = makeRef<KsRunLoopSource>(p.fds[0], KsRunLoopSource::Read, [&](KsRunLoopSource*, uint32_t ev) {
            EXPECT_EQ(ev, KsRunLoopSource::Read);
            char c;
            while (read(p.fds[0], &c, 1) == 1) ++reads;
        });
        const std::string mode = "VXSynchronousURLConnectionDelegateMode";
        loop.addSource(source, mode);
        // Nothing to read: the run times out.
        EXPECT_EQ(loop.runMode(mode, now() + 0.02, true), KsRunLoopRunResult::TimedOut);
        ASSERT_EQ(write(p.fds[1], "ab", 2), 2);
        // With true as the last argument the run returns after one handled source, so it ends long
        // before its limit. The limit of 1e20 seconds also checks that an enormous wait is
        // accepted. Both bytes are read in that single callback.
        EXPECT_EQ(loop.runMode(mode, now() + 1e20, true), KsRunLoopRunResult::HandledSource);
        EXPECT_EQ(reads, 2);
        // Not in the default mode.
        ASSERT_EQ(write(p.fds[1], "c", 1), 1);
        // The source is not part of the default mode, so the byte stays in the pipe for the run in
        // the source's own mode below.
        loop.runUntilIdle(KsDefaultRunLoopMode);
        EXPECT_EQ(reads, 2);
        EXPECT_EQ(loop.runUntilIdle(mode), 1u);
        EXPECT_EQ(reads, 3);
        source->invalidate();
        EXPECT_EQ(loop.runMode(mode, now() + 5), KsRunLoopRunResult::Finished);
    });
}

TEST(KsRunLoopThreads, StopBeforeRunAndRunningOnAnotherThreadRaises) {
    onFreshThread([] {
        KsRunLoop& loop = KsRunLoop::current();
        // Its date never comes during the test, so the missing callback is not needed. It keeps
        // the mode from being empty, since an empty mode would end the runs below as Finished.
        auto keepAlive = KsTimer::make(KsRunLoopDistantFuture, 0, false, nullptr);
        loop.addTimer(keepAlive, KsDefaultRunLoopMode);
        // A stop with no run in progress is remembered and ends the next run. That run uses it up,
        // so the one after it goes on to its limit and times out.
        loop.stop();
        EXPECT_EQ(loop.runMode(KsDefaultRunLoopMode, now() + 5), KsRunLoopRunResult::Stopped);
        EXPECT_EQ(loop.runMode(KsDefaultRunLoopMode, now() + 0.01), KsRunLoopRunResult::TimedOut);
        // The loop belongs to the fresh thread, so a run attempted from a different thread must
        // raise instead of serving the loop there.
        std::thread other([&] { EXPECT_THROW(loop.runMode(KsDefaultRunLoopMode, now() + 1), KsException); });
        other.join();
        EXPECT_TRUE(loop.currentMode().empty());
    });
}

TEST(KsRunLoopThreads, TimerAddedFromAnotherThreadFiresOnItsLoop) {
    std::atomic<KsRunLoop*> loopPtr{nullptr};
    std::atomic<long> firedOn{0};
    std::atomic<bool> started{false};
    // A plain long is enough: the runner writes it, and the test reads it after joining the
    // runner.
    long loopThread = 0;
    std::thread runner([&] {
        KsRunLoop& loop = KsRunLoop::current();
        loopThread = KsThread::currentThreadID();
        // Keeps the loop from finishing until the timer arrives.
        auto keepAlive = KsTimer::make(KsRunLoopDistantFuture, 0, false, nullptr);
        loop.addTimer(keepAlive, KsDefaultRunLoopMode);
        loopPtr = &loop;
        // Called when the loop is about to sleep, so started tells the test that the run has begun
        // and found nothing due. Adding the timer before that would not test the wake-up.
        auto observer = makeRef<KsRunLoopObserver>(KsRunLoopBeforeWaiting, false, 0,
                                                   [&](KsRunLoopObserver*, KsRunLoopActivity) { started = true; });
        loop.addObserver(observer, KsDefaultRunLoopMode);
        loop.run();
        keepAlive->invalidate();
    });
    while (!started) std::this_thread::yield();
    // Held, because the loop's thread may end (and drop its loop) while addTimer returns.
    Ref<KsRunLoop> loop(loopPtr.load());
    // The loop sleeps with nothing due; adding the timer must wake it.
    auto timer = KsTimer::make(now(), 0, false, [&](KsTimer*) {
        // The callback runs on the runner's thread, so current() there is the runner's loop.
        // Stopping it makes run() return and lets the join below succeed.
        firedOn = KsThread::currentThreadID();
        KsRunLoop::current().stop();
    });
    loop->addTimer(timer, KsDefaultRunLoopMode);
    runner.join();
    EXPECT_EQ(firedOn.load(), loopThread);
    EXPECT_NE(firedOn.load(), KsThread::currentThreadID());
}

TEST(KsRunLoopThreads, PerformAndWaitAndStopFromAnotherThread) {
    std::atomic<KsRunLoop*> loopPtr{nullptr};
    // Declared outside the runner so that the loop object outlives its thread; the last check
    // calls it after that thread has ended.
    Ref<KsRunLoop> keep;
    std::thread runner([&] {
        KsRunLoop& loop = KsRunLoop::current();
        auto keepAlive = KsTimer::make(KsRunLoopDistantFuture, 0, false, nullptr);
        loop.addTimer(keepAlive, KsRunLoopCommonModes);
        loopPtr = &loop;
        loop.run();
    });
    while (!loopPtr) std::this_thread::yield();
    keep = Ref<KsRunLoop>(loopPtr.load());
    long ranOn = 0;
    // The call returns after the block has run, so ranOn can be read without an atomic. If the
    // runner has published its loop but not yet entered run(), the block waits in the queue until
    // it does.
    EXPECT_TRUE(keep->performAndWait([&] { ranOn = KsThread::currentThreadID(); }));
    EXPECT_NE(ranOn, 0);
    EXPECT_NE(ranOn, KsThread::currentThreadID());
    keep->stop();
    runner.join();
    // The thread is gone: a waited perform answers false instead of blocking for ever.
    EXPECT_FALSE(keep->performAndWait([] {}));
}

TEST(KsRunLoopThreads, WaitingPerformerIsReleasedWhenTheLoopThreadEnds) {
    std::atomic<KsRunLoop*> loopPtr{nullptr};
    std::atomic<bool> release{false};
    std::thread owner([&] {
        loopPtr = &KsRunLoop::current();
        while (!release) std::this_thread::yield();
        // Ends without ever running the loop.
    });
    while (!loopPtr) std::this_thread::yield();
    // Taken while the owner still spins on release, so the loop cannot have been dropped yet.
    Ref<KsRunLoop> loop(loopPtr.load());
    // -1 means that no answer has come, which keeps that case apart from the false and true stored
    // as 0 and 1.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = loop->performAndWait([] {}) ? 1 : 0; });
    // Gives the waiter time to block before the owner ends. If it starts late, it meets a loop
    // whose thread is gone and must get the same answer, so the test does not depend on the
    // timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    owner.join();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(KsRunLoopThreads, PerformOnMainThreadRunsWhenTheMainLoopIsPumped) {
    ASSERT_TRUE(KsThread::isMainThread());
    std::atomic<bool> ranOnMain{false};
    // The last argument says not to wait. The main thread is about to sit in join without pumping
    // its loop, so a waiting call would leave the two threads blocked on each other.
    std::thread other([&] { KsRunLoop::performOnMainThread([&] { ranOnMain = KsThread::isMainThread(); }, false); });
    other.join();
    EXPECT_FALSE(ranOnMain);
    // At least 1 and not exactly 1, because the main loop is shared by the process and may hold
    // work left by something else.
    EXPECT_GE(KsRunLoop::main().runUntilIdle(), 1u);
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(&KsRunLoop::current(), &KsRunLoop::main());
}
