/*
 * Holds the process's single generator state in an atomic and steps it by compare-and-swap.
 */
#include "patches/visual/VXVisualRandom.h"

#include <atomic>

namespace {

std::atomic<int64_t>& sharedState() {
    static std::atomic<int64_t> state{123456789};
    return state;
}

}  // namespace

int64_t VXVisualRandomAdvance() {
    std::atomic<int64_t>& state = sharedState();
    int64_t current = state.load(std::memory_order_relaxed), next;
    do {
        // A failed exchange reloads current, so next is computed again from the newer state.
        next = VXVisualRandomStep(current);
    } while (!state.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
}

int64_t VXVisualRandomStateForTesting() { return sharedState().load(); }
