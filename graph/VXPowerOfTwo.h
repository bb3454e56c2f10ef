#pragma once
// Powers of two of sizes and counts.

#include <cstdint>

// Powers of two; 0 for arguments below 1. Rounding picks the larger on a tie.
uint64_t Math_RoundToPowerOfTwo(int64_t n);
uint64_t Math_FloorToPowerOfTwo(int64_t n);
uint64_t Math_CeilingToPowerOfTwo(int64_t n);
bool Math_IsPowerOfTwo(int64_t n);
