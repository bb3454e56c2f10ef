#pragma once
// Display links: a thread that calls back once per refresh of the displays of a mask (60 Hz here,
// every display being virtual), with the time of the call and the time the frame will be shown.
// Host times are CLOCK_MONOTONIC nanoseconds; the thread sleeps to absolute deadlines, so calls do
// not drift.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Ks/core/KsObject.h"

struct FyTimeStamp {
    uint64_t hostTime = 0;   // nanoseconds of CLOCK_MONOTONIC
    uint64_t videoTime = 0;  // refreshes since the link started
    double rateScalar = 1;
};

class FyDisplayLink : public KsObject {
    KS_DECLARE_CLASS(FyDisplayLink)
public:
    // `now` is when the call is made, `output` when the frame being prepared will be shown (one
    // refresh later). Answering false stops the link.
    using OutputCallback = std::function<bool(const FyTimeStamp& now, const FyTimeStamp& output)>;

    // Null for a mask that names no display (0).
    static Ref<FyDisplayLink> createWithDisplayMask(uint32_t mask);
    void setOutputCallback(OutputCallback callback);
    // False when the link has no callback or its thread cannot start; starting a running link is
    // harmless.
    bool start();
    // Waits for a call in progress, unless called from the callback itself.
    void stop();
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    uint32_t currentDisplay() const { return display_.load(std::memory_order_acquire); }
    // Follows another display (every display refreshes at the same rate here).
    void setCurrentDisplay(uint32_t display) { display_.store(display, std::memory_order_release); }
    double nominalRefreshPeriod() const { return 1.0 / 60; }
    FyTimeStamp currentTime() const;

protected:
    ~FyDisplayLink() override;

private:
    FyDisplayLink() = default;
    void run();
    std::atomic<uint32_t> display_{0};
    std::mutex mutex_;
    OutputCallback callback_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> started_{0}, refreshes_{0};
};

uint64_t FyGetCurrentHostTime();
