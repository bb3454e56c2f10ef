/*
 * Checks host time against CLOCK_MONOTONIC and absolute time against the system clock, then the
 * test clock that replaces both while a KsTestClock is alive. Real readings are bracketed between
 * two others, as their exact values cannot be known.
 */
#include <time.h>
#include <chrono>

#include <cmath>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"

TEST(KsClock, HostTimeIsMonotonicAndMatchesTheMonotonicClock) {
    timespec a{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    uint64_t ns = KsClock::hostTimeNanoseconds();
    double s = KsClock::hostTime();
    timespec b{};
    clock_gettime(CLOCK_MONOTONIC, &b);
    uint64_t lo = uint64_t(a.tv_sec) * 1000000000ull + uint64_t(a.tv_nsec);
    uint64_t hi = uint64_t(b.tv_sec) * 1000000000ull + uint64_t(b.tv_nsec);
    EXPECT_GE(ns, lo);
    EXPECT_LE(ns, hi);
    // Read after ns, so it cannot be smaller; the microsecond below allows for rounding in the
    // conversion to double.
    EXPECT_GE(s, double(ns) / 1e9);
    EXPECT_LE(s, double(hi) / 1e9 + 1e-6);
}

TEST(KsClock, AbsoluteTimeCountsFrom2001) {
    // Bracketed by the precise system clock (time() reads a coarse clock that can lag more than a
    // second on a loaded machine).
    auto unixSeconds = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    // 978307200 is the number of seconds from 1970 to the start of 2001 in UTC.
    double before = unixSeconds() - 978307200.0;
    double t = KsClock::absoluteTime();
    double after = unixSeconds() - 978307200.0;
    EXPECT_GE(t, before - 0.001);
    EXPECT_LE(t, after + 0.001);
}

TEST(KsClock, TestClockReplacesBothTimesWhileInstalled) {
    EXPECT_FALSE(KsClock::isTestClockInstalled());
    {
        KsTestClock clock(50.0, 1000.0);
        EXPECT_TRUE(KsClock::isTestClockInstalled());
        EXPECT_EQ(KsClock::hostTime(), 50.0);
        EXPECT_EQ(KsClock::hostTimeNanoseconds(), 50000000000ull);
        EXPECT_EQ(KsClock::absoluteTime(), 1000.0);
        clock.advance(0.25);
        EXPECT_EQ(KsClock::hostTime(), 50.25);
        KsClock::advanceTestClock(1.0);
        EXPECT_EQ(KsClock::absoluteTime(), 1001.25);
        clock.setAutoAdvance(0.5);
        // A reading answers the current time and then advances it by half a second: 51.25 first,
        // then 51.75.
        EXPECT_EQ(KsClock::hostTime(), 51.25);
        EXPECT_EQ(KsClock::hostTime(), 51.75);
        // Only one test clock may be installed at a time.
        EXPECT_THROW(KsTestClock second, KsException);
    }
    EXPECT_FALSE(KsClock::isTestClockInstalled());
    double real = KsClock::absoluteTime();
    EXPECT_GT(real, 7e8);              // after 2023
    KsClock::advanceTestClock(100.0);  // no effect without a test clock
    // Had the 100 seconds been applied, the difference would far exceed 5.
    EXPECT_LT(std::fabs(KsClock::absoluteTime() - real), 5.0);
}
