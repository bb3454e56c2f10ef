/*
 * Produces the draws as pure integer arithmetic on a state, apart from new seeds, which come from
 * a locked engine. A seeded draw turns time and seed into a state and steps it 0 to 15 times.
 */
#include "patches/values/math/VXRandomDraw.h"

#include <cmath>
#include <mutex>
#include <random>

namespace {

int64_t reduced(int64_t s) {
    if (s >= 1 && s < kVXRandomModulus) return s;
    int64_t r = s % kVXRandomModulus;
    if (r < 0) r += kVXRandomModulus;
    return r == 0 ? 1 : r;
}

}  // namespace

int64_t VXRandomStep(int64_t s) {
    // 44488 and 3399 are the quotient and remainder of the modulus divided by 48271.
    const int64_t hi = s / 44488;
    const int64_t lo = s - 44488 * hi;
    const int64_t t = 48271 * lo - 3399 * hi;
    return t > 0 ? t : t + kVXRandomModulus;
}

int64_t VXRandomSeededDraw(double x, int64_t seed) {
    const double a = std::round(x * 1000);
    // For x = 0.002 and seed 5, b is 49.71 and rounds to 50; the state 55 has low bits 7, so it
    // takes seven steps.
    double b = a * 0.001 * 24.855 * 1000;
    // lround is only defined inside the signed 64-bit range.
    constexpr double kLimit = 9223372036854774784.0;  // the largest double below 2^63
    if (std::isnan(b)) b = 0;
    b = std::fmin(std::fmax(b, -kLimit), kLimit);
    // The seed is added with wrap-around; the range reduction below makes any sum usable.
    int64_t s = static_cast<int64_t>(static_cast<uint64_t>(std::lround(b)) + static_cast<uint64_t>(seed));
    // Negating as unsigned also works for the smallest int64_t.
    const uint64_t magnitude = s < 0 ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
    const unsigned n = static_cast<unsigned>(magnitude & 15);
    s = reduced(s);
    for (unsigned i = 0; i < n; ++i) s = VXRandomStep(s);
    return s;
}

int64_t VXRandomGenerator::next() {
    state = VXRandomStep(reduced(state));
    return state;
}

int64_t VXRandomNewSeed() {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int64_t>(engine());
}
