#pragma once
// Pseudo-random numbers of the value patches: the generator step (multiplier 48271, modulus
// 2^31 − 1, by Schrage's method), a module generator with its own state, and the seeded draw
// R(x, seed) that maps a time in milliseconds and a seed to a number in 1 ... 2^31 − 2.

#include <cstdint>

#include "platform/Ks/core/KsBase.h"

inline constexpr int64_t kVXRandomModulus = 2147483647;

// One generator step; `s` must lie in 1 ... 2^31 − 2.
int64_t VXRandomStep(int64_t s);

// The seeded draw. Results always lie in 1 ... 2^31 − 2: a state outside that range is reduced
// into it (modulo 2^31 − 1, 0 becoming 1) before stepping, and so is the result of a draw that
// takes no step; in-range draws are the plain ones. Non-finite or huge x is clamped to the
// signed 64-bit range.
int64_t VXRandomSeededDraw(double x, int64_t seed);

// A generator state starting at 123456789; each draw steps it and answers the new state.
// Not thread-safe: each owner keeps its own.
struct VXRandomGenerator {
    int64_t state = 123456789;
    int64_t next();
};

// A fresh seed from the process-wide source of randomness (thread-safe).
int64_t VXRandomNewSeed();
