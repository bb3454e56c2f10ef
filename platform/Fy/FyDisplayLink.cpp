/*
 * Runs a worker thread that sleeps to absolute deadlines and calls the output callback when it
 * wakes. start() and stop() steer the worker through running_, while mutex_ guards the callback
 * and the thread handle. A callback must be set before start(); the worker copies it afresh for
 * each call, so it can be replaced while the link runs.
 */
#include "platform/Fy/FyDisplayLink.h"

#include <time.h>

#include <cerrno>

KS_DEFINE_CLASS(FyDisplayLink, KsObject, nullptr)

namespace {

// Integer division gives 16,666,666 ns, so 60 periods fall 40 ns short of a second.
constexpr uint64_t kPeriod = 1'000'000'000ull / 60;

// tv_nsec must stay below one second: 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
timespec timespecOf(uint64_t ns) { return timespec{time_t(ns / 1'000'000'000ull), long(ns % 1'000'000'000ull)}; }

}  // namespace

uint64_t FyGetCurrentHostTime() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000'000ull + uint64_t(t.tv_nsec);
}

Ref<FyDisplayLink> FyDisplayLink::createWithDisplayMask(uint32_t mask) {
    // __builtin_ctz is undefined for 0. A mask of binary 1100 gives display 2.
    if (!mask) return nullptr;
    Ref<FyDisplayLink> link = Ref<FyDisplayLink>::adopt(new FyDisplayLink);
    // The first display of the mask.
    link->display_ = uint32_t(__builtin_ctz(mask));
    return link;
}

FyDisplayLink::~FyDisplayLink() { stop(); }

void FyDisplayLink::setOutputCallback(OutputCallback callback) {
    std::lock_guard<std::mutex> hold(mutex_);
    callback_ = std::move(callback);
}

bool FyDisplayLink::start() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (running_.load(std::memory_order_acquire)) return true;
    if (!callback_) return false;
    if (thread_.joinable()) thread_.join();  // a link that stopped itself
    started_ = FyGetCurrentHostTime();
    refreshes_ = 0;
    // Set before the thread exists, since run() leaves its loop as soon as it reads false.
    running_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        running_.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void FyDisplayLink::stop() {
    running_.store(false, std::memory_order_release);
    std::thread worker;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id()) return;  // stopping from the callback
        worker = std::move(thread_);
    }
    // Joined only after mutex_ is released: run() takes it to copy the callback, so joining under
    // the lock could deadlock.
    worker.join();
}

FyTimeStamp FyDisplayLink::currentTime() const {
    FyTimeStamp t;
    t.hostTime = FyGetCurrentHostTime();
    t.videoTime = refreshes_.load(std::memory_order_acquire);
    return t;
}

void FyDisplayLink::run() {
    uint64_t deadline = started_.load() + kPeriod;
    while (running_.load(std::memory_order_acquire)) {
        const timespec until = timespecOf(deadline);
        // The deadline is absolute, so a sleep cut short by a signal resumes with the same value.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        if (!running_.load(std::memory_order_acquire)) break;
        const uint64_t count = refreshes_.fetch_add(1, std::memory_order_acq_rel) + 1;
        const uint64_t woke = FyGetCurrentHostTime();
        // The frame drawn now is shown at the first refresh after now, also when the thread woke
        // more than a period late.
        uint64_t shown = deadline + kPeriod;
        // With deadline D and period P, waking at D + 2.5P starts from D + P and adds P + P,
        // giving D + 3P.
        if (woke >= shown) shown += (woke - shown) / kPeriod * kPeriod + kPeriod;
        FyTimeStamp now{woke, count, 1};
        FyTimeStamp output{shown, count + 1, 1};
        OutputCallback callback;
        {
            // The lock covers the copy only, so the callback may itself call stop() or
            // setOutputCallback().
            std::lock_guard<std::mutex> hold(mutex_);
            callback = callback_;
        }
        if (callback && !callback(now, output)) running_.store(false, std::memory_order_release);
        // A late call skips the refreshes it missed instead of calling back in a burst.
        deadline += kPeriod;
        const uint64_t after = FyGetCurrentHostTime();
        // Adding whole periods keeps the deadline on the grid that began at started_.
        if (after > deadline) deadline += (after - deadline) / kPeriod * kPeriod + kPeriod;
    }
}
