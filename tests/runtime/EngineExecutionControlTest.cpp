#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "render/VXExecutionPrivate.h"
#include "tests/support/TestSupport.h"

namespace {

// A rendering thread that takes one execution step: it announces itself, waits at the gate and
// records what it saw after passing.
struct Step {
    std::atomic<bool> arrived{false};
    std::atomic<bool> passed{false};
    std::atomic<bool> sawAbort{false};
    std::thread thread;

    void start(VXExecutionControl* control) {
        thread = std::thread([this, control] {
            arrived = true;
            VXExecutionControlWaitWhileSuspended(control);
            sawAbort = VXExecutionControlIsAborted(control);
            passed = true;
        });
    }
    void waitUntilArrived() {
        ASSERT_TRUE(vxtest::eventually([&] { return arrived.load(); }));
        // Give the thread time to reach the gate; it cannot pass while suspended anyway.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

}  // namespace

TEST(EngineExecutionControlThreads, SuspendBlocksTheRenderingThreadUntilResumed) {
    VXExecutionControl control;
    EXPECT_FALSE(VXExecutionControlResume(&control));
    ASSERT_TRUE(VXExecutionControlSuspend(&control));
    EXPECT_FALSE(VXExecutionControlSuspend(&control));
    EXPECT_TRUE(VXExecutionControlIsSuspended(&control));
    Step step;
    step.start(&control);
    step.waitUntilArrived();
    EXPECT_FALSE(step.passed);
    EXPECT_TRUE(VXExecutionControlResume(&control));
    step.thread.join();
    EXPECT_TRUE(step.passed);
    EXPECT_FALSE(step.sawAbort);
    EXPECT_FALSE(VXExecutionControlIsSuspended(&control));
}

TEST(EngineExecutionControlThreads, AbortFromAnotherThreadResumesAndStays) {
    VXExecutionControl control;
    ASSERT_TRUE(VXExecutionControlSuspend(&control));
    Step step;
    step.start(&control);
    step.waitUntilArrived();
    EXPECT_FALSE(step.passed);
    std::thread aborter([&] { VXExecutionControlAbort(&control); });
    aborter.join();
    step.thread.join();
    EXPECT_TRUE(step.passed);
    EXPECT_TRUE(step.sawAbort);
    EXPECT_FALSE(VXExecutionControlIsSuspended(&control));
    // The flag stays for the run; a later step passes at once and still sees it.
    Step later;
    later.start(&control);
    later.thread.join();
    EXPECT_TRUE(later.sawAbort);
}

TEST(EngineExecutionControlThreads, ManyStepsAcrossSuspensions) {
    VXExecutionControl control;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> steps{0};
    std::thread renderer([&] {
        while (!stop) {
            VXExecutionControlWaitWhileSuspended(&control);
            steps.fetch_add(1, std::memory_order_relaxed);
        }
    });
    while (steps.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(VXExecutionControlSuspend(&control));
        ASSERT_TRUE(VXExecutionControlResume(&control));
    }
    // The renderer still runs after the last resume.
    uint64_t seen = steps.load();
    while (steps.load() == seen) std::this_thread::yield();
    stop = true;
    renderer.join();
    EXPECT_FALSE(VXExecutionControlIsSuspended(&control));
}
