/*
 * Finds the power of two at or below, at or above, or nearest to a count: floor shifts 1 to the
 * highest set bit, ceiling doubles that unless it already matches, and rounding compares the two
 * distances.
 */
#include "graph/VXPowerOfTwo.h"

uint64_t Math_FloorToPowerOfTwo(int64_t n) {
    if (n < 1) return 0;
    uint64_t v = static_cast<uint64_t>(n);
    return uint64_t(1) << (63 - __builtin_clzll(v));
}

uint64_t Math_CeilingToPowerOfTwo(int64_t n) {
    if (n < 1) return 0;
    uint64_t floor = Math_FloorToPowerOfTwo(n);
    return floor == static_cast<uint64_t>(n) ? floor : floor << 1;
}

uint64_t Math_RoundToPowerOfTwo(int64_t n) {
    if (n < 1) return 0;
    uint64_t lo = Math_FloorToPowerOfTwo(n), hi = Math_CeilingToPowerOfTwo(n);
    uint64_t v = static_cast<uint64_t>(n);
    return (v - lo < hi - v) ? lo : hi;
}

bool Math_IsPowerOfTwo(int64_t n) { return n >= 1 && (n & (n - 1)) == 0; }
