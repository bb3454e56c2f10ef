#pragma once
// Per-iteration state of value patches: one entry per iteration index of the enclosing
// iterators. Arrays grow on demand keeping the entries they hold; only new entries take the
// initial value.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "runtime/VXContext.h"
#include "runtime/VXIteration.h"

// The flattened iteration index the context evaluates; 0 outside iterators.
inline uint64_t VXCurrentIteration(VXContext* context) {
    VXIterationManager* manager = context ? context->iterationManager() : nullptr;
    return manager ? manager->currentIndex : 0;
}

template <class T>
T& VXIterationEntry(std::vector<T>& entries, uint64_t index, const T& initial = T()) {
    if (index >= entries.size()) entries.resize(std::max<uint64_t>(index + 1, 2 * entries.size()), initial);
    return entries[index];
}
