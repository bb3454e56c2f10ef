#pragma once
// Iteration bookkeeping for patches that run several times per frame.
//
// The iteration manager (one per rendering context) keeps one level per nested iterator: the
// largest count pushed at that level and the iteration being run. It flattens the open levels
// into one index (outer × inner count + inner) and the number of such indices, which size the
// per-iteration state of the patches below.
//
// The iteration stack (one per iterator's rendering manager) records, in queue order, where the
// records of each iteration begin, so that a replay can push the same iterations again.
//
// Plain structures with free functions; no locks: they are used on the thread that renders.

#include <cstdint>
#include <vector>

#include "platform/Ks/core/KsBase.h"

// The answer of the stack's queries for "none".
inline constexpr uint64_t VXIterationNone = 99999999;

struct VXIterationManager {
    std::vector<uint32_t> iterations;  // the iteration pushed at each level
    std::vector<uint32_t> counts;      // the largest count pushed at each level since it was cleared
    uint64_t currentIndex = 0;         // flattened index; 0 outside iterators
    uint64_t totalCount = 0;           // product of the counts of the open levels
    uint64_t countDepth = 0;
    uint64_t iterationDepth = 0;
};

VX_EXPORT VXIterationManager* VXIterationManagerCreate();
VX_EXPORT void VXIterationManagerRelease(VXIterationManager* manager);
VX_EXPORT void VXIterationManagerPushIterationCount(VXIterationManager* manager, uint32_t count);
VX_EXPORT void VXIterationManagerPopIterationCount(VXIterationManager* manager);
VX_EXPORT void VXIterationManagerPushIteration(VXIterationManager* manager, uint32_t iteration);
VX_EXPORT void VXIterationManagerPopIteration(VXIterationManager* manager);

struct VXIterationStack {
    uint64_t* iterations = nullptr;  // iteration indices
    uint64_t* positions = nullptr;   // record positions, parallel to `iterations`
    uint64_t count = 0;
    uint64_t capacity = 0;  // grows by 10 entries at a time
    uint64_t readPosition = 0;
    // The entries the two arrays have room for, at least `capacity`: they grow by doubling, so
    // that filling a stack of n pairs moves O(n) entries rather than O(n²).
    uint64_t allocated = 0;
};

// A stack holding the one pair (0, 0).
VX_EXPORT VXIterationStack* VXIterationStackCreate();
VX_EXPORT void VXIterationStackRelease(VXIterationStack* stack);
VX_EXPORT void VXIterationStackAdd(VXIterationStack* stack, uint64_t iteration, uint64_t position);
// The iteration of the last pair, or VXIterationNone.
VX_EXPORT uint64_t VXIterationStackCurrentIteration(const VXIterationStack* stack);
// The record position of the pair at the read position, or VXIterationNone.
VX_EXPORT uint64_t VXIterationStackNextIndex(const VXIterationStack* stack);
// The iteration of the pair at the read position, advancing it; VXIterationNone when none is left.
VX_EXPORT uint64_t VXIterationStackContinue(VXIterationStack* stack);
// Empties the stack (the initial pair is not put back) and trims a capacity much larger than needed.
VX_EXPORT void VXIterationStackReset(VXIterationStack* stack);

namespace detail {
// The iteration push and pop of the functions above for the loops that run them once per
// iteration: the same steps, with the rare cases (growing, unbalanced pops) left to the functions.
inline void pushIteration(VXIterationManager* m, uint32_t iteration) {
    const uint64_t e = m->iterationDepth;
    if (e + 2 > m->iterations.size()) return VXIterationManagerPushIteration(m, iteration);
    m->iterationDepth = e + 1;
    m->iterations[e] = iteration;
    const uint64_t c = m->countDepth ? m->counts[m->countDepth - 1] : 0;
    m->currentIndex = c * m->currentIndex + iteration;
}
// The flattened index of the levels outside the innermost one: 0 outside nested iterators, and
// then found without a division.
inline uint64_t outerIndex(const VXIterationManager* m) {
    const uint64_t c = m->countDepth ? m->counts[m->countDepth - 1] : 0;
    const uint64_t inner = m->iterations[m->iterationDepth - 1];
    return c && m->currentIndex != inner ? (m->currentIndex - inner) / c : 0;
}
inline void popIteration(VXIterationManager* m) {
    if (m->iterationDepth == 0) return VXIterationManagerPopIteration(m);
    m->currentIndex = outerIndex(m);
    --m->iterationDepth;
}
// The reads of an iteration stack made once per replayed record.
inline uint64_t stackNextIndex(const VXIterationStack* s) {
    return s->readPosition < s->count ? s->positions[s->readPosition] : VXIterationNone;
}
inline uint64_t stackContinue(VXIterationStack* s) {
    return s->readPosition < s->count ? s->iterations[s->readPosition++] : VXIterationNone;
}
inline void stackAdd(VXIterationStack* s, uint64_t iteration, uint64_t position) {
    if (s->count == s->capacity) return VXIterationStackAdd(s, iteration, position);
    s->iterations[s->count] = iteration;
    s->positions[s->count] = position;
    ++s->count;
}
inline uint64_t stackCurrentIteration(const VXIterationStack* s) {
    return s->count ? s->iterations[s->count - 1] : VXIterationNone;
}

// Arrays of the execution and iteration machinery grow by this many entries.
inline constexpr uint64_t kExecutionGrowth = 10;
// The capacity an emptied array with `used` entries keeps: trimmed to (used / 10 + 1) × 10 when
// `used` + 10 is less than the capacity, else unchanged.
inline uint64_t trimmedCapacity(uint64_t used, uint64_t capacity) {
    return used + kExecutionGrowth < capacity ? (used / kExecutionGrowth + 1) * kExecutionGrowth : capacity;
}
}  // namespace detail
