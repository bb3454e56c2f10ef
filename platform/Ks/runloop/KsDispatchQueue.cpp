/*
 * Runs blocks on the main thread, one at a time in order, or concurrently on two thread pools that
 * grow on demand. Asynchronous main-queue blocks go to the main run loop and global ones straight
 * to a pool, while a serial queue keeps its own list and lets a single pool job drain it. A
 * synchronous call on the main or a serial queue waits on shared state until its block has run,
 * then rethrows that block's exception in the caller. A per-thread stack of running queues lets
 * such a call detect that it would wait for itself.
 */
#include "platform/Ks/runloop/KsDispatchQueue.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <vector>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsLog.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"

KS_DEFINE_CLASS(KsDispatchQueue, KsObject, nullptr)

namespace {

// The queues whose blocks run on this thread, innermost last. A synchronous block carries its
// caller's queues along, so that a cycle of sync calls is seen as one.
thread_local std::vector<KsDispatchQueue*> tCurrentQueues;

// Pushes the inherited queues and then q, and on exit cuts the stack back to its old depth, even
// when the block throws. With a stack of [A] inherited by a block on B, the worker sees [A, B]
// while the block runs.
struct QueueScope {
    size_t depth;
    QueueScope(KsDispatchQueue* q, const std::vector<KsDispatchQueue*>* inherited) : depth(tCurrentQueues.size()) {
        if (inherited) tCurrentQueues.insert(tCurrentQueues.end(), inherited->begin(), inherited->end());
        tCurrentQueues.push_back(q);
    }
    ~QueueScope() { tCurrentQueues.resize(depth); }
};

// A pool of worker threads, started as work arrives and kept for the life of the process.
class ThreadPool {
public:
    ThreadPool(const char* name, KsThreadPriority priority, size_t maxThreads)
        : name_(name), priority_(priority), maxThreads_(std::max<size_t>(1, maxThreads)) {}

    void submit(std::function<void()> job) {
        bool spawn = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            jobs_.push_back(std::move(job));
            if (idle_ == 0 && threads_ < maxThreads_) {
                // Counted under the lock before the thread exists, so two submitters at once
                // cannot both pass the limit. A failed start takes the count back.
                ++threads_;
                spawn = true;
            }
        }
        if (spawn) {
            if (!KsThread::detach(name_, priority_, [this] { work(); })) {
                std::lock_guard<std::mutex> guard(lock_);
                --threads_;
            }
        }
        // Notifying without the lock loses nothing: the job is already queued, and a worker tests
        // jobs_ under the lock before it sleeps.
        cv_.notify_one();
    }

private:
    void work() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            ++idle_;
            cv_.wait(guard, [this] { return !jobs_.empty(); });
            --idle_;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            guard.unlock();
            // Runs unlocked so that other workers can take jobs and this one may submit more. Jobs
            // must catch their own exceptions, since there is no handler here.
            job();
            // Destroys the captures before the lock is retaken. A destructor that submitted to
            // this pool would otherwise block on lock_, which its own thread holds.
            job = nullptr;
            guard.lock();
        }
    }

    const char* name_;
    KsThreadPriority priority_;
    size_t maxThreads_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    size_t threads_ = 0;
    size_t idle_ = 0;
};

// With 8 processors online the limits are 10 normal and 4 background threads; with 2 they are 4
// and 2. Any priority other than Background gets the normal pool.
ThreadPool& pool(KsDispatchQueuePriority priority) {
    // Never destroyed: workers outlive every static.
    static ThreadPool* normal = new ThreadPool("KsDispatch", KsThreadPriority::Normal, ksActiveProcessorCount() + 2);
    static ThreadPool* background =
        new ThreadPool("KsDispatchBg", KsThreadPriority::Low, std::max<size_t>(2, ksActiveProcessorCount() / 2));
    return priority == KsDispatchQueuePriority::Background ? *background : *normal;
}

// Blocks a serial queue runs before it lets other queues have the thread.
constexpr int kDrainBatch = 64;

}  // namespace

namespace detail {

// Rethrows the stored exception just to learn its type and text, so error must not be null.
// Nothing is passed on to the caller after logging.
void reportDispatchException(const std::string& where, const std::exception_ptr& error) {
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown exception";
    }
    KsLogWrite(KsLogLevel::Error, "Exception ignored in " + where + ": " + text);
}

}  // namespace detail

// Clamps instead of wrapping. From a base of 1000, a delta of -400 gives 600 and one of -1500
// gives 1. A sum that wraps becomes one less than KsDispatchTimeForever, so a very late deadline
// is not mistaken for no deadline.
uint64_t ksDispatchTime(uint64_t base, int64_t deltaNs) {
    if (base == KsDispatchTimeForever) return KsDispatchTimeForever;
    uint64_t start = base == KsDispatchTimeNow ? detail::hostTimeNanos() : base;
    if (deltaNs < 0) return static_cast<uint64_t>(-deltaNs) >= start ? 1 : start - static_cast<uint64_t>(-deltaNs);
    uint64_t t = start + static_cast<uint64_t>(deltaNs);
    return t < start ? KsDispatchTimeForever - 1 : t;
}

size_t ksActiveProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; callers can rely on at least 1.
    return n > 0 ? static_cast<size_t>(n) : 1;
}

KsDispatchQueue::KsDispatchQueue(std::string label, Kind kind, KsDispatchQueuePriority priority)
    : label_(std::move(label)), kind_(kind), priority_(priority) {}

KsDispatchQueue::~KsDispatchQueue() = default;

Ref<KsDispatchQueue> KsDispatchQueue::makeSerial(std::string label) {
    return Ref<KsDispatchQueue>::adopt(
        new KsDispatchQueue(std::move(label), Kind::Serial, KsDispatchQueuePriority::Default));
}

// Created on first use and leaked, so the reference stays valid through process exit and queued
// blocks can hold a plain pointer to the queue.
KsDispatchQueue& KsDispatchQueue::main() {
    static KsDispatchQueue* queue = Ref<KsDispatchQueue>::adopt(new KsDispatchQueue("KsDispatchMainQueue", Kind::Main,
                                                                                    KsDispatchQueuePriority::Default))
                                        .leak();
    return *queue;
}

KsDispatchQueue& KsDispatchQueue::global(KsDispatchQueuePriority priority) {
    static KsDispatchQueue* normal =
        Ref<KsDispatchQueue>::adopt(
            new KsDispatchQueue("KsDispatchGlobalQueue", Kind::Global, KsDispatchQueuePriority::Default))
            .leak();
    static KsDispatchQueue* background =
        Ref<KsDispatchQueue>::adopt(
            new KsDispatchQueue("KsDispatchGlobalBackgroundQueue", Kind::Global, KsDispatchQueuePriority::Background))
            .leak();
    return priority == KsDispatchQueuePriority::Background ? *background : *normal;
}

// Null when no queue block is running on this thread, which includes the main thread between
// blocks.
KsDispatchQueue* KsDispatchQueue::current() { return tCurrentQueues.empty() ? nullptr : tCurrentQueues.back(); }

std::string KsDispatchQueue::description() const {
    return KsFormat("<KsDispatchQueue: %p> %s", static_cast<const void*>(this), label_.c_str());
}

// Lets the block's exceptions through once the stack is restored; the callers decide whether to
// log them or hand them on.
void KsDispatchQueue::runBlock(const Block& block, const std::vector<KsDispatchQueue*>* inheritedStack) {
    QueueScope scope(this, inheritedStack);
    block();
}

void KsDispatchQueue::async(Block block) {
    if (!block) throw KsException(KsInvalidArgumentException, "Argument \"block\" cannot be null");
    switch (kind_) {
        case Kind::Main:
            KsRunLoop::main().perform([this, block = std::move(block)] {
                try {
                    runBlock(block, nullptr);
                } catch (...) {
                    detail::reportDispatchException(label_, std::current_exception());
                }
            });
            return;
        case Kind::Global:
            pool(priority_).submit([this, block = std::move(block)] {
                try {
                    runBlock(block, nullptr);
                } catch (...) {
                    detail::reportDispatchException(label_, std::current_exception());
                }
            });
            return;
        case Kind::Serial: break;
    }
    bool schedule;
    {
        std::lock_guard<std::mutex> guard(lock_);
        blocks_.push_back(std::move(block));
        // draining_ stays true from here until drain() finds the list empty under the same lock.
        // Only the call that flips it schedules a drain, so a queue has at most one drain job, and
        // that is what keeps its blocks in order and not overlapping.
        schedule = !std::exchange(draining_, true);
    }
    if (schedule) scheduleDrain();
}

void KsDispatchQueue::scheduleDrain() {
    // The job holds a reference, so the queue outlives its pending blocks even if its owner drops
    // it right after async().
    Ref<KsDispatchQueue> self(this);
    pool(priority_).submit([self] { self->drain(); });
}

void KsDispatchQueue::drain() {
    for (int i = 0; i < kDrainBatch; ++i) {
        Block block;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (blocks_.empty()) {
                // Cleared under the lock that saw the empty list, so a block added just afterwards
                // finds false and schedules a new drain.
                draining_ = false;
                return;
            }
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        try {
            runBlock(block, nullptr);
        } catch (...) {
            detail::reportDispatchException(label_, std::current_exception());
        }
    }
    // More work waits: go to the back of the pool's line so other queues get their turn.
    scheduleDrain();
}

void KsDispatchQueue::sync(const Block& block) {
    if (!block) throw KsException(KsInvalidArgumentException, "Argument \"block\" cannot be null");
    if (kind_ == Kind::Global) {
        // Runs directly on the calling thread, with no waiting and so no cycle check; exceptions
        // reach the caller as they are.
        runBlock(block, nullptr);
        return;
    }
    // The main thread counts as being on the main queue even when no block of that queue is
    // running.
    const bool onMain = kind_ == Kind::Main && KsThread::isMainThread();
    if (onMain || std::find(tCurrentQueues.begin(), tCurrentQueues.end(), this) != tCurrentQueues.end())
        KsException::raise(KsInternalInconsistencyException,
                           "KsDispatchQueue sync: called from the queue \"%s\" itself, which would never return",
                           label_.c_str());

    // Shared between the waiter and the wrapper, because the wrapper may still be notifying or
    // unlocking when the waiter wakes and returns.
    struct State {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    // Copied because the stack is per thread and the block may run on another one. If a block on A
    // syncs to B and that block syncs to A, the worker's stack is [A, B], so the second call
    // raises instead of hanging.
    std::vector<KsDispatchQueue*> callerQueues = tCurrentQueues;
    // Holds the caller's block by reference, which is valid because the caller does not return
    // before done is set.
    Block wrapper = [this, state, &block, callerQueues] {
        try {
            runBlock(block, &callerQueues);
        } catch (...) {
            state->error = std::current_exception();
        }
        std::lock_guard<std::mutex> guard(state->lock);
        state->done = true;
        state->cv.notify_all();
    };
    if (kind_ == Kind::Main) {
        // Runs inside the main loop's perform; the wrapper never raises.
        if (!KsRunLoop::main().performAndWait(wrapper))
            throw KsException(KsInternalInconsistencyException, "KsDispatchQueue sync: the main thread has ended");
    } else {
        bool schedule;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Joins the end of the list, so blocks queued earlier run before this one.
            blocks_.push_back(wrapper);
            schedule = !std::exchange(draining_, true);
        }
        if (schedule) scheduleDrain();
    }
    std::unique_lock<std::mutex> guard(state->lock);
    state->cv.wait(guard, [&] { return state->done; });
    if (state->error) std::rethrow_exception(state->error);
}

size_t KsDispatchQueue::drainMainForTesting() { return KsRunLoop::main().runUntilIdle(); }

// Calls fn once for each index below n and returns when they have finished. With several workers,
// calls overlap in no fixed order, and an exception does not stop the remaining indices; the first
// one recorded is rethrown at the end. With a single worker the loop runs in order and an
// exception ends it at once.
void ksDispatchApply(size_t n, const std::function<void(size_t)>& fn) {
    if (n == 0) return;
    const size_t workers = std::min(n, ksActiveProcessorCount());
    if (workers <= 1) {
        for (size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    struct State {
        std::atomic<size_t> next{0};
        std::atomic<size_t> done{0};
        size_t count = 0;
        const std::function<void(size_t)>* fn = nullptr;
        std::mutex lock;
        std::condition_variable cv;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    state->count = n;
    state->fn = &fn;
    auto work = [](const std::shared_ptr<State>& s) {
        for (;;) {
            size_t i = s->next.fetch_add(1);
            // A pool job that starts after the indices have run out leaves here without touching
            // fn, which may be gone by then; the shared state is still alive.
            if (i >= s->count) return;
            try {
                (*s->fn)(i);
            } catch (...) {
                std::lock_guard<std::mutex> guard(s->lock);
                if (!s->error) s->error = std::current_exception();
            }
            // Failed calls count too, or the wait below would never end. Only the call that
            // completes the last index notifies, and it takes the lock so the signal cannot fall
            // between the waiter's test and its sleep.
            if (s->done.fetch_add(1) + 1 == s->count) {
                std::lock_guard<std::mutex> guard(s->lock);
                s->cv.notify_all();
            }
        }
    };
    for (size_t w = 1; w < workers; ++w) pool(KsDispatchQueuePriority::Default).submit([state, work] { work(state); });
    // The caller takes indices as well, so the loop progresses even when the pool's workers are
    // all busy.
    work(state);
    std::unique_lock<std::mutex> guard(state->lock);
    state->cv.wait(guard, [&] { return state->done.load() == state->count; });
    if (state->error) std::rethrow_exception(state->error);
}
