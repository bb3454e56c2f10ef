// The time picker previews show: pausing, resuming, the looping transition, and throttling.
#include <gtest/gtest.h>

#include "views/VXCompositionPickerPreviewClock.h"

TEST(PickerPreviewClock, LoopsTransitionsForwardAndBack) {
    VXPickerPreviewClock paused(true);
    EXPECT_EQ(paused.timeForTime(3), 0.5);
    EXPECT_EQ(paused.timeForTime(4), 0.5);
    VXPickerPreviewClock clock(true);
    clock.resume();
    const double expected[] = {0, 0.5, 1.0, 0.5, 0, 0.25};
    for (int t = 0; t < 6; ++t) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(clock.timeForTime(t == 5 ? 8.5 : t), expected[t], 1e-12);
    }
}

TEST(PickerPreviewClock, FreezesWhilePausedAndContinuesFromThere) {
    VXPickerPreviewClock clock(false);
    EXPECT_TRUE(clock.isPaused());
    clock.resume();
    EXPECT_EQ(clock.timeForTime(5), 5);
    clock.pause();
    EXPECT_EQ(clock.timeForTime(5), 5);
    EXPECT_EQ(clock.timeForTime(9), 5);
    clock.resume();
    // Ten seconds later the first frame still shows 5 s, and time runs on from there.
    EXPECT_EQ(clock.timeForTime(15), 5);
    EXPECT_EQ(clock.timeForTime(16), 6);
    // Pausing twice keeps the first frozen time.
    clock.pause();
    EXPECT_EQ(clock.timeForTime(17), 7);
    clock.pause();
    EXPECT_EQ(clock.timeForTime(20), 7);
}

TEST(PickerPreviewClock, ThrottlesInProportionToTheOverrunAndThePreviews) {
    EXPECT_EQ(VXPickerPreviewClock::expectedFrameRate(0), 60);
    EXPECT_EQ(VXPickerPreviewClock::expectedFrameRate(30), 30);
    // Nine previews at 30 fps, one frame taking twice its budget.
    EXPECT_NEAR(VXPickerPreviewClock::throttledFrameRate(30, 2.0 / 30, 9), 30.0 / 18, 1e-9);
    EXPECT_EQ(VXPickerPreviewClock::throttledFrameRate(30, 1.0 / 31, 9), 30);
    EXPECT_NEAR(VXPickerPreviewClock::throttledFrameRate(60, 0.05, 1), 60.0 / 3, 1e-9);
}
