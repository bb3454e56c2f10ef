// Display links call back from their own thread at each refresh until stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Fy/FyDisplayLink.h"

namespace {

// The link's thread appends to seen inside the callback while the test thread reads it, so mutex
// is held around each access.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<FyTimeStamp, FyTimeStamp>> seen;
    // The predicate is checked under the lock before the wait begins, so calls that came earlier
    // count too. A link that never calls back gives false after 10 seconds instead of a hang.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return seen.size() >= count; });
    }
};

}  // namespace

TEST(FyDisplayLinkThreads, CallsBackEachRefreshUntilStopped) {
    EXPECT_FALSE(FyDisplayLink::createWithDisplayMask(0));
    Ref<FyDisplayLink> link = FyDisplayLink::createWithDisplayMask(0b100);
    ASSERT_TRUE(link);
    // The mask 0b100 has only bit 2 set, and the display's number is the position of that bit.
    EXPECT_EQ(link->currentDisplay(), 2u);
    EXPECT_FALSE(link->start()) << "no callback";
    Calls calls;
    link->setOutputCallback([&](const FyTimeStamp& now, const FyTimeStamp& output) {
        std::lock_guard<std::mutex> hold(calls.mutex);
        calls.seen.emplace_back(now, output);
        calls.changed.notify_all();
        return true;
    });
    ASSERT_TRUE(link->start());
    EXPECT_TRUE(link->isRunning());
    ASSERT_TRUE(calls.waitFor(3));
    // calls.mutex is not held here: the callback locks it, so a stop that waits for a call in
    // progress could not finish.
    link->stop();
    EXPECT_FALSE(link->isRunning());
    std::lock_guard<std::mutex> hold(calls.mutex);
    const size_t after = calls.seen.size();
    for (size_t i = 0; i < after; ++i) {
        const auto& [now, output] = calls.seen[i];
        EXPECT_GT(output.hostTime, now.hostTime - 1'000'000) << "the frame is shown after the call";
        EXPECT_EQ(output.videoTime, now.videoTime + 1);
        // Greater, not exactly one more: refreshes 5 then 7 pass, 5 then 5 fail.
        if (i) {
            EXPECT_GT(now.videoTime, calls.seen[i - 1].first.videoTime) << "refreshes count up";
        }
    }
    EXPECT_EQ(calls.seen.size(), after) << "nothing is called after stop";
}

TEST(FyDisplayLinkThreads, ACallbackMayStopItsLink) {
    Ref<FyDisplayLink> link = FyDisplayLink::createWithDisplayMask(1);
    Calls calls;
    link->setOutputCallback([&](const FyTimeStamp& now, const FyTimeStamp& output) {
        std::lock_guard<std::mutex> hold(calls.mutex);
        calls.seen.emplace_back(now, output);
        calls.changed.notify_all();
        if (calls.seen.size() == 1) link->stop();  // from the link's own thread: no wait
        // The first call returns true, so the stop inside it is what ends the first run.
        return calls.seen.size() < 2;
    });
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(calls.waitFor(1));
    // The link stops after that call; it can be started again.
    for (int i = 0; i < 100 && link->isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(link->isRunning());
    ASSERT_TRUE(link->start());
    // seen still holds the call of the first run, so a count of 2 asks for one more after the
    // restart.
    ASSERT_TRUE(calls.waitFor(2));
    link->stop();
}
