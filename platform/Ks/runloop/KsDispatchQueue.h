#pragma once
// Dispatch queues: named serial queues that run their blocks one at a time in order on a shared
// thread pool, the main queue (serial, run by the main run loop), and the global concurrent
// queues; parallel apply over the pool, and the number of active processors.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Ks/core/KsObject.h"

enum class KsDispatchQueuePriority { Default, Background };

// Host time in nanoseconds (the monotonic clock); 0 stands for "now", all ones for "never".
inline constexpr uint64_t KsDispatchTimeNow = 0;
inline constexpr uint64_t KsDispatchTimeForever = ~0ull;
inline constexpr uint64_t KsNanosecondsPerSecond = 1000000000ull;
// The host time `deltaNs` nanoseconds after `base` (KsDispatchTimeNow: after now).
VX_EXPORT uint64_t ksDispatchTime(uint64_t base, int64_t deltaNs);

class VX_EXPORT KsDispatchQueue : public KsObject {
    KS_DECLARE_CLASS(KsDispatchQueue)
public:
    using Block = std::function<void()>;
    enum class Kind { Serial, Main, Global };

    // A new serial queue with that label.
    static Ref<KsDispatchQueue> makeSerial(std::string label);
    // The queue run by the main thread's run loop (hosts and tests pump it through the loop).
    static KsDispatchQueue& main();
    static KsDispatchQueue& global(KsDispatchQueuePriority priority = KsDispatchQueuePriority::Default);
    // The queue whose block is running on the calling thread, or null.
    static KsDispatchQueue* current();

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    std::string description() const override;

    // Runs `block` later on the queue. An exception leaving an asynchronous block is reported and
    // swallowed: it never ends the process.
    void async(Block block);
    // Runs `block` on the queue and waits for it; its exception reaches the caller. Called from a
    // block that runs on the same serial queue (directly or through other sync calls), it raises
    // KsInternalInconsistencyException instead of waiting for ever.
    void sync(const Block& block);

    // Runs what the main queue holds, from the main thread (tests and hosts without a running
    // main loop). Answers the number of blocks and other run-loop work handled.
    static size_t drainMainForTesting();

protected:
    ~KsDispatchQueue() override;

private:
    KsDispatchQueue(std::string label, Kind kind, KsDispatchQueuePriority priority);
    void scheduleDrain();
    void drain();
    void runBlock(const Block& block, const std::vector<KsDispatchQueue*>* inheritedStack);

    const std::string label_;
    const Kind kind_;
    const KsDispatchQueuePriority priority_;
    std::mutex lock_;
    std::deque<Block> blocks_;
    bool draining_ = false;
};

// Calls `fn(i)` for every i in [0, n) on the default global pool and the calling thread, and
// returns when all calls have; the first exception raised by a call is raised again here.
VX_EXPORT void ksDispatchApply(size_t n, const std::function<void(size_t)>& fn);
// The processors the system has online.
VX_EXPORT size_t ksActiveProcessorCount();

namespace detail {
// Reports an exception that left an asynchronous block.
void reportDispatchException(const std::string& where, const std::exception_ptr& error);
}  // namespace detail
