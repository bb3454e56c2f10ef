#pragma once
// The one clock of the library. Host time is the monotonic clock (frame and animation timing);
// absolute time is wall-clock seconds since 2001-01-01 00:00:00 UTC (dates and wall-clock
// outputs). A test clock replaces both process-wide while it is installed.

#include <cstdint>

#include "platform/Ks/core/KsBase.h"

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double kKsAbsoluteTimeEpochOffset = 978307200.0;

class KsClock {
public:
    // Monotonic host time in nanoseconds and in seconds.
    static uint64_t hostTimeNanoseconds();
    static double hostTime();
    // Seconds since 2001-01-01 00:00:00 UTC.
    static double absoluteTime();

    // True while a test clock is installed.
    static bool isTestClockInstalled();
    // Advances the installed test clock (both host and absolute time) by `seconds`; no effect on
    // the real clock. Run loops use it to jump to their next due timer instead of sleeping.
    static void advanceTestClock(double seconds);
};

// A clock for tests: installed for its lifetime, it answers host time from `hostStart` and
// absolute time from `absoluteStart`, moving only when advanced, or by `autoAdvance` seconds
// after every read when that is not 0. Only one may be installed at a time.
class KsTestClock {
public:
    explicit KsTestClock(double hostStart = 1000.0, double absoluteStart = 0.0);
    ~KsTestClock();
    KsTestClock(const KsTestClock&) = delete;
    KsTestClock& operator=(const KsTestClock&) = delete;

    void advance(double seconds);
    void setAutoAdvance(double seconds);
    double hostTime() const;
    double absoluteTime() const;
};
