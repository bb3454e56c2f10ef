/*
 * Supplies a monotonic host time and an absolute time counted from 2001, either from the system
 * clocks or from a test clock shared by the whole process. Readers check the atomic installed flag
 * first, so the system path takes no lock. Once a KsTestClock is installed, both times come from
 * the shared state under its mutex and move only by explicit or automatic advances.
 */
#include "platform/Ks/core/KsClock.h"

#include <time.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/Ks/core/KsException.h"

namespace {

// The test clock's state. Time is kept in nanoseconds so that host time stays an exact integer.
struct TestClockState {
    std::atomic<bool> installed{false};
    std::mutex mutex;
    int64_t hostNs = 0;
    int64_t absoluteNs = 0;  // since 2001
    int64_t autoAdvanceNs = 0;
};

TestClockState& testState() {
    static TestClockState state;
    return state;
}

int64_t toNs(double seconds) {
    double ns = std::round(seconds * 1e9);
    // Written as a negated comparison so that NaN lands here too. The limits are halved to leave
    // room for adding a later advance.
    if (!(ns > -9.2e18)) return INT64_MIN / 2;
    if (ns > 9.2e18) return INT64_MAX / 2;
    return static_cast<int64_t>(ns);
}

uint64_t realHostNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Reads the test clock and applies its automatic advance. `host` picks which of the two times.
int64_t readTest(bool host) {
    TestClockState& s = testState();
    std::lock_guard<std::mutex> lock(s.mutex);
    int64_t value = host ? s.hostNs : s.absoluteNs;
    // The value was taken before this step, and reading either time moves both. Starting at 10 s
    // with an advance of 0.5 s, successive reads give 10, then 10.5.
    s.hostNs += s.autoAdvanceNs;
    s.absoluteNs += s.autoAdvanceNs;
    return value;
}

}  // namespace

uint64_t KsClock::hostTimeNanoseconds() {
    if (testState().installed.load(std::memory_order_acquire)) {
        int64_t v = readTest(true);
        // A test clock may run below zero, but the result is unsigned.
        return v < 0 ? 0 : static_cast<uint64_t>(v);
    }
    return realHostNs();
}

double KsClock::hostTime() { return static_cast<double>(hostTimeNanoseconds()) / 1e9; }

double KsClock::absoluteTime() {
    if (testState().installed.load(std::memory_order_acquire)) return static_cast<double>(readTest(false)) / 1e9;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The offset is subtracted before the fraction is added, so the fraction joins a smaller
    // number and keeps more precision.
    return (static_cast<double>(ts.tv_sec) - kKsAbsoluteTimeEpochOffset) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool KsClock::isTestClockInstalled() { return testState().installed.load(std::memory_order_acquire); }

void KsClock::advanceTestClock(double seconds) {
    TestClockState& s = testState();
    if (!s.installed.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(s.mutex);
    int64_t d = toNs(seconds);
    s.hostNs += d;
    s.absoluteNs += d;
}

KsTestClock::KsTestClock(double hostStart, double absoluteStart) {
    TestClockState& s = testState();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.installed.load(std::memory_order_relaxed))
            throw KsException(KsInternalInconsistencyException, "A test clock is already installed");
        s.hostNs = toNs(hostStart);
        s.absoluteNs = toNs(absoluteStart);
        // Clears the automatic advance an earlier test clock may have set.
        s.autoAdvanceNs = 0;
    }
    s.installed.store(true, std::memory_order_release);
}

KsTestClock::~KsTestClock() { testState().installed.store(false, std::memory_order_release); }

void KsTestClock::advance(double seconds) { KsClock::advanceTestClock(seconds); }

void KsTestClock::setAutoAdvance(double seconds) {
    TestClockState& s = testState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.autoAdvanceNs = toNs(seconds);
}

// Reads without applying the automatic advance, unlike KsClock::hostTime().
double KsTestClock::hostTime() const {
    TestClockState& s = testState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<double>(s.hostNs) / 1e9;
}

double KsTestClock::absoluteTime() const {
    TestClockState& s = testState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<double>(s.absoluteNs) / 1e9;
}
