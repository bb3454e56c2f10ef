/*
 * Runs the dispatch queues, parallel apply, timer and folder-watch sources and detached threads
 * against real threads, the real clock and the real file system. Blocks hand results back through
 * atomics, mutex-guarded values or the ordering of a serial queue. The tests wait by polling with
 * eventually, on a condition variable, or with an empty sync, which returns only after the blocks
 * queued before it on a serial queue. Captures are mostly by reference, so a queue or source must
 * be finished with the locals before they go out of scope. Sources go through a fixed order:
 * handlers are set, then start, then cancel.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/Ks/runloop/KsDispatchSource.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/Sys/SysLog.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

using vxtest::eventually;

}  // namespace

TEST(KsDispatchThreads, SerialQueueRunsBlocksInOrderOneAtATime) {
    auto queue = KsDispatchQueue::makeSerial("VXViewAsyncRenderer:0x1");
    // A plain vector needs no lock here because the serial queue runs one block at a time; the
    // sync below makes its contents visible to the test thread.
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onQueue{true};
    for (int i = 0; i < 200; ++i)
        queue->async([&, i] {
            // fetch_add returns the previous value, so anything but 0 means another block is
            // between its own add and sub.
            if (inside.fetch_add(1) != 0) overlapped = true;
            if (KsDispatchQueue::current() != queue.get()) onQueue = false;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    int seen = 0;
    // This sync queues behind the 200 async blocks, so it sees 200 entries only if it keeps its
    // place in the order.
    queue->sync([&] { seen = static_cast<int>(order.size()); });
    EXPECT_EQ(seen, 200);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(onQueue);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    // The sync above must not leave the queue recorded as current on the calling thread.
    EXPECT_EQ(KsDispatchQueue::current(), nullptr);
    EXPECT_EQ(queue->label(), "VXViewAsyncRenderer:0x1");
}

TEST(KsDispatchThreads, SyncOnTheSameQueueRaisesInsteadOfDeadlocking) {
    auto p = KsDispatchQueue::makeSerial("p");
    auto q = KsDispatchQueue::makeSerial("q");
    bool direct = false, cycle = false, fine = false;
    p->sync([&] {
        try {
            // Already inside a block of p, so waiting for a further block of p could never end.
            p->sync([] {});
        } catch (const KsException& e) {
            direct = e.name() == KsInternalInconsistencyException;
        }
        // p waits for q, whose block would wait for p.
        q->sync([&] {
            try {
                // The current queue here is q, so comparing p with the current queue alone would
                // miss this case; the check has to know that p is still waiting further up.
                p->sync([] {});
            } catch (const KsException&) {
                cycle = true;
            }
        });
        // The refused call must leave q usable for the blocks that follow.
        q->sync([&] { fine = true; });
    });
    EXPECT_TRUE(direct);
    EXPECT_TRUE(cycle);
    EXPECT_TRUE(fine);
    // The exception of a synchronous block reaches the caller.
    EXPECT_THROW(q->sync([] { throw KsException(KsGenericException, "inside"); }), KsException);
    // An asynchronous block that raises does not stop the queue.
    std::atomic<bool> after{false};
    q->async([] { throw KsException(KsGenericException, "ignored"); });
    q->async([&] { after = true; });
    // Acts as a barrier: once it returns, both async blocks have run and the flag can be read
    // without polling.
    q->sync([] {});
    EXPECT_TRUE(after);
}

TEST(KsDispatchThreads, MainQueueRunsOnTheMainLoop) {
    // The drain, the direct sync and the loop pumping below all depend on the test body itself
    // running on the main thread.
    ASSERT_TRUE(KsThread::isMainThread());
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> posted{false};
    std::thread other([&] {
        KsDispatchQueue::main().async(
            [&] { ranOnMain = KsThread::isMainThread() && KsDispatchQueue::current() == &KsDispatchQueue::main(); });
        posted = true;
    });
    // After the join the block is certainly queued, yet nothing has pumped the main loop, so the
    // flag must still be false.
    other.join();
    EXPECT_FALSE(ranOnMain);
    // Compared with at least 1, as the main queue is shared by the whole process and may hold
    // other blocks too.
    EXPECT_GE(KsDispatchQueue::drainMainForTesting(), 1u);
    EXPECT_TRUE(ranOnMain);
    EXPECT_THROW(KsDispatchQueue::main().sync([] {}), KsException);

    // A sync from a worker completes once the main thread pumps its loop.
    std::atomic<bool> syncDone{false};
    std::thread worker([&] {
        KsDispatchQueue::main().sync([] {});
        syncDone = true;
    });
    // The predicate does the pumping: each poll runs the main loop, which is what lets the
    // worker's sync finish. Joining the worker first would block the thread it is waiting for.
    EXPECT_TRUE(eventually([&] {
        KsRunLoop::main().runUntilIdle();
        return syncDone.load();
    }));
    worker.join();
}

TEST(KsDispatchThreads, ApplyCallsEveryIndexOnceAcrossThreads) {
    const size_t n = 1000;
    std::vector<std::atomic<int>> calls(n);
    ksDispatchApply(n, [&](size_t i) { calls[i].fetch_add(1); });
    // Read without waiting, since apply returns only after its calls are done. One counter per
    // index shows both skipped and repeated indexes, which a plain total could hide.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(calls[i].load(), 1) << i;
    // Nested apply from the pool does not wait for itself.
    std::atomic<int> inner{0};
    // The outer calls may occupy the pool's threads, so an inner apply has to make progress
    // without waiting for a free one. 8 outer calls times 8 inner calls give 64.
    ksDispatchApply(8, [&](size_t) { ksDispatchApply(8, [&](size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 64);
    // Index 5 may run on a pool thread, so its exception has to be carried over to the thread that
    // called apply.
    EXPECT_THROW(ksDispatchApply(16,
                                 [](size_t i) {
                                     if (i == 5) throw KsException(KsGenericException, "five");
                                 }),
                 KsException);
    EXPECT_EQ(ksActiveProcessorCount(), static_cast<size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(KsDispatchThreads, GlobalQueuesRunConcurrently) {
    // Two blocks that each wait for the other can only finish when they run at the same time.
    std::atomic<int> arrived{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i)
        KsDispatchQueue::global().async([&] {
            arrived.fetch_add(1);
            eventually([&] { return arrived.load() == 2; });
            // The last use of the captured locals; waiting for 2 below keeps them alive until both
            // blocks are through with them.
            finished.fetch_add(1);
        });
    EXPECT_TRUE(eventually([&] { return finished.load() == 2; }));
    std::atomic<bool> background{false};
    KsDispatchQueue::global(KsDispatchQueuePriority::Background).async([&] {
        // Niceness belongs to the running thread, so it is read inside the block. A value above 0
        // means a lower priority than normal.
        background = KsThread::currentNiceValue() > 0;
    });
    EXPECT_TRUE(eventually([&] { return background.load(); }));
}

// An exception that leaves an asynchronous block is reported through the log sink (so a
// capture sees it, unescaped, and nothing is printed) and the queue goes on.
TEST(KsDispatchThreads, ExceptionsLeavingAsyncBlocksGoToTheLogSink) {
    // The sink is called on whichever thread reports the exception, so both the sink and the count
    // take this lock.
    std::mutex m;
    std::vector<std::pair<SysLogLevel, std::string>> seen;
    SysLogSetCaptureForTesting([&](SysLogLevel level, const std::string& text) {
        std::lock_guard<std::mutex> guard(m);
        seen.emplace_back(level, text);
    });
    auto count = [&] {
        std::lock_guard<std::mutex> guard(m);
        return seen.size();
    };
    auto serial = KsDispatchQueue::makeSerial("reporting");
    serial->async([] { throw std::runtime_error("first\nline"); });
    std::atomic<bool> after{false};
    serial->async([&] { after = true; });
    // Two separate facts: the flag shows that the queue went on after the exception, the count
    // that the report arrived.
    EXPECT_TRUE(eventually([&] { return after.load() && count() == 1; }));
    KsDispatchQueue::global().async([] { throw KsException("KsGenericException", "from the pool"); });
    EXPECT_TRUE(eventually([&] { return count() == 2; }));
    // The sink refers to locals of this test, so it is removed before the ASSERT below, which can
    // leave the test early.
    SysLogSetCaptureForTesting(nullptr);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, SysLogLevel::Error);
    EXPECT_EQ(seen[0].second, "Exception ignored in reporting: first\nline");
    EXPECT_EQ(seen[1].first, SysLogLevel::Error);
    // rfind with position 0 can match only at the very start, which makes it a prefix test. The
    // queue's name after the prefix is left open.
    EXPECT_EQ(seen[1].second.rfind("Exception ignored in ", 0), 0u) << seen[1].second;
    EXPECT_NE(seen[1].second.find("from the pool"), std::string::npos) << seen[1].second;
}

TEST(KsDispatchThreads, TimerSourceFiresOnItsQueueUntilCancelled) {
    auto queue = KsDispatchQueue::makeSerial("timer");
    auto timer = KsDispatchSource::makeTimer(*queue);
    std::atomic<int> fires{0};
    std::atomic<bool> wrongQueue{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> firedAfterCancel{false};
    timer->setEventHandler([&] {
        if (KsDispatchQueue::current() != queue.get()) wrongQueue = true;
        if (cancelled) firedAfterCancel = true;
        // Adds the count that the event carries, so the total can grow by more than the number of
        // handler calls.
        fires.fetch_add(static_cast<int>(timer->data()));
    });
    timer->setCancelHandler([&] { cancelled = true; });
    // 5 * 1000000 nanoseconds is 5 ms, so the 20 ms sleep below covers about four intervals in
    // which a running timer would have fired.
    timer->setTimer(KsDispatchTimeNow, 5 * 1000000ull, 0);
    // Inactive until started.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fires.load(), 0);
    timer->start();
    EXPECT_TRUE(eventually([&] { return fires.load() >= 3; }));
    timer->cancel();
    EXPECT_TRUE(eventually([&] { return cancelled.load(); }));
    // Sampled only after the cancel handler has run; an earlier sample could miss an event still
    // on its way and break the comparison below.
    int atCancel = fires.load();
    std::this_thread::sleep_for(30ms);
    queue->sync([] {});
    EXPECT_EQ(fires.load(), atCancel);
    EXPECT_FALSE(wrongQueue);
    EXPECT_FALSE(firedAfterCancel);
    EXPECT_TRUE(timer->isCancelled());

    // A one-shot timer in the future fires once.
    auto once = KsDispatchSource::makeTimer(*queue);
    std::atomic<int> onceFires{0};
    once->setEventHandler([&] { onceFires.fetch_add(1); });
    // An interval of KsDispatchTimeForever means no repeat. The first fire is due in 10 ms, and
    // the later 30 ms sleep leaves time for an unwanted second one.
    once->setTimer(ksDispatchTime(KsDispatchTimeNow, 10 * 1000000), KsDispatchTimeForever, 0);
    once->start();
    EXPECT_TRUE(eventually([&] { return onceFires.load() == 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(onceFires.load(), 1);
    once->cancel();

    // An interval so long that the next deadline would wrap around fires once, not continuously.
    auto huge = KsDispatchSource::makeTimer(*queue);
    std::atomic<int> hugeFires{0};
    huge->setEventHandler([&] { hugeFires.fetch_add(1); });
    // One less than the no-repeat value, so this counts as a real interval and reaches the
    // deadline addition that has to cope with overflow.
    huge->setTimer(KsDispatchTimeNow, KsDispatchTimeForever - 1, 0);
    huge->start();
    EXPECT_TRUE(eventually([&] { return hugeFires.load() == 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(hugeFires.load(), 1);
    huge->cancel();
}

TEST(KsDispatchThreads, FolderWatchSeesCreateWriteAndRenameAndCancelClosesTheDescriptor) {
    vxtest::TempDir dir;
    int fd = open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GT(fd, 0);
    auto queue = KsDispatchQueue::makeSerial("compositions_queue");
    const uint32_t mask =
        KsDispatchSource::Delete | KsDispatchSource::Write | KsDispatchSource::Rename | KsDispatchSource::Revoke;
    // Pins the numeric value of the four flags together, which the next test passes as a literal.
    ASSERT_EQ(mask, 0x63u);
    auto source = KsDispatchSource::makeVnode(fd, mask, *queue);
    ASSERT_TRUE(source);
    std::mutex lock;
    std::vector<uint64_t> events;
    std::atomic<bool> wrongQueue{false};
    std::atomic<bool> cancelled{false};
    source->setEventHandler([&] {
        if (KsDispatchQueue::current() != queue.get()) wrongQueue = true;
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(source->data());
    });
    // The descriptor is closed here and not by the test body, because the source uses it until it
    // is cancelled. It is captured by value, so the handler has its own copy of the number.
    source->setCancelHandler([&, fd] {
        close(fd);
        cancelled = true;
    });
    source->start();
    auto count = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    };
    auto flagsSeen = [&] {
        std::lock_guard<std::mutex> guard(lock);
        uint64_t all = 0;
        // Combining the flags of all events keeps a single unexpected flag visible in the final
        // comparison.
        for (uint64_t e : events) all |= e;
        return all;
    };

    vxtest::writeFile(dir.str() + "/a.vxc", "one");
    EXPECT_TRUE(eventually([&] { return count() >= 1; }));
    // One change may produce several events, so the following waits look for growth beyond a
    // baseline and not for an exact count.
    size_t afterCreate = count();
    // Appending changes the file's content but no directory entry, and the folder watch has to
    // report it all the same.
    int wfd = open((dir.str() + "/a.vxc").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(wfd, 0);
    ASSERT_EQ(write(wfd, "two", 3), 3);
    close(wfd);
    EXPECT_TRUE(eventually([&] { return count() > afterCreate; }));
    size_t afterWrite = count();
    // Renaming an entry changes the folder's content, so it counts as Write; the Rename flag is
    // for the folder itself.
    std::filesystem::rename(dir.path() / "a.vxc", dir.path() / "b.vxc");
    EXPECT_TRUE(eventually([&] { return count() > afterWrite; }));
    EXPECT_EQ(flagsSeen(), static_cast<uint64_t>(KsDispatchSource::Write));
    EXPECT_FALSE(wrongQueue);

    source->cancel();
    EXPECT_TRUE(eventually([&] { return cancelled.load(); }));
    // F_GETFD fails with EBADF when the descriptor is not open, which shows that the cancel
    // handler closed it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    size_t atCancel = count();
    vxtest::writeFile(dir.str() + "/c.vxc", "three");
    std::this_thread::sleep_for(30ms);
    // After the sleep has given a late event time to reach the queue, this lets its handler finish
    // before the count is compared.
    queue->sync([] {});
    EXPECT_EQ(count(), atCancel);
    // An invalid descriptor gives an empty result, which callers have to test before use.
    EXPECT_FALSE(KsDispatchSource::makeVnode(-1, mask, *queue));
}

TEST(KsDispatchThreads, FolderWatchReportsDeleteAndRenameOfTheFolderItself) {
    vxtest::TempDir parent;
    struct Case {
        const char* name;
        uint64_t expected;
    } cases[] = {{"renamed", KsDispatchSource::Rename}, {"deleted", KsDispatchSource::Delete}};
    auto queue = KsDispatchQueue::makeSerial("watch");
    // Either action takes the folder away from its path, so each case gets its own folder,
    // descriptor and source.
    for (const Case& c : cases) {
        std::filesystem::path folder = parent.path() / c.name;
        std::filesystem::create_directory(folder);
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto source = KsDispatchSource::makeVnode(fd, 0x63, *queue);
        ASSERT_TRUE(source);
        std::atomic<uint64_t> seen{0};
        source->setEventHandler([&] { seen |= source->data(); });
        source->setCancelHandler([fd] { close(fd); });
        source->start();
        if (c.expected == KsDispatchSource::Rename) {
            std::filesystem::rename(folder, parent.path() / "elsewhere");
        } else {
            std::filesystem::remove(folder);
        }
        // Tests one bit only, since other flags may arrive along with the expected one.
        EXPECT_TRUE(eventually([&] { return (seen.load() & c.expected) != 0; })) << c.name;
        source->cancel();
        // Lets blocks already queued finish before the locals that the handler refers to are
        // destroyed at the end of the iteration.
        queue->sync([] {});
    }
}

TEST(KsThreadThreads, DetachedWorkersGetNamePriorityAndAnExceptionHandler) {
    std::mutex lock;
    std::condition_variable cv;
    std::string name;
    // Lies outside the range of nice values, -20 to 19, so a worker that never stored its value
    // cannot pass.
    int nice = -100;
    std::string caught;
    int finished = 0;
    ASSERT_TRUE(KsThread::detach("VXThreadPatch worker", KsThreadPriority::Lowest, [&] {
        std::lock_guard<std::mutex> guard(lock);
        name = KsThread::currentName();
        nice = KsThread::currentNiceValue();
        EXPECT_FALSE(KsThread::isMainThread());
        ++finished;
        // Notifying under the lock keeps the waiter from waking and destroying the condition
        // variable while this call still uses it.
        cv.notify_all();
    }));
    ASSERT_TRUE(KsThread::detach(
        "thrower", KsThreadPriority::Low, [] { throw KsException(KsGenericException, "from the worker"); },
        [&](const std::exception_ptr& e) {
            std::lock_guard<std::mutex> guard(lock);
            try {
                // An exception_ptr gives no direct access to its exception; rethrowing it recovers
                // the type and the reason.
                std::rethrow_exception(e);
            } catch (const KsException& ex) {
                caught = ex.reason();
            }
            ++finished;
            cv.notify_all();
        }));
    std::unique_lock<std::mutex> guard(lock);
    // Detached threads cannot be joined, so the count is the completion signal. The predicate also
    // covers workers that finish before the wait begins.
    ASSERT_TRUE(cv.wait_for(guard, 10s, [&] { return finished == 2; }));
    EXPECT_EQ(name, "VXThreadPatch w");  // the kernel keeps 15 bytes
    // 19 is the highest nice value and so the weakest priority.
    EXPECT_EQ(nice, 19);
    EXPECT_EQ(caught, "from the worker");
}

TEST(KsThreadThreads, ThreadSpecificValuesAreDestroyedWhenTheirThreadEnds) {
    // Static because the destructor of a local struct cannot use automatic variables of the
    // enclosing function.
    static std::atomic<int> destroyed{0};
    struct Counted {
        int value = 0;
        ~Counted() { destroyed.fetch_add(1); }
    };
    static KsThreadSpecific<Counted> slot;
    slot.get().value = 1;
    std::thread t([] {
        // Looks without creating, so it has to come before get(), which makes a default value on a
        // thread's first use.
        EXPECT_EQ(slot.getIfPresent(), nullptr);
        EXPECT_EQ(slot.get().value, 0);
        slot.get().value = 2;
    });
    t.join();
    // Only the ended thread's value is gone; this thread's value of 1 survives until reset
    // destroys it and brings the count to 2.
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(slot.get().value, 1);
    slot.reset();
    EXPECT_EQ(destroyed.load(), 2);
    EXPECT_EQ(slot.getIfPresent(), nullptr);
}
