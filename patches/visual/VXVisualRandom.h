#pragma once
// The minimal standard generator (multiplier 48271, modulus 2^31 - 1) of the particle systems and
// the flame images, and the one generator state of the process that both step: the flames every
// frame, the particle systems for the draws they make at negative times.
#include <cstdint>

// One step of the generator by Schrage's method in 64-bit signed arithmetic.
inline int64_t VXVisualRandomStep(int64_t x) {
    const int64_t hi = x / 44488, lo = x % 44488;
    x = 48271 * lo - 3399 * hi;
    if (x <= 0) x += 2147483647;
    return x;
}

// Steps the shared state (first value 123456789) once and answers the new state; safe to call
// from any thread.
int64_t VXVisualRandomAdvance();
// The shared state, for tests that reproduce a sequence.
int64_t VXVisualRandomStateForTesting();
