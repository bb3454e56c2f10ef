/*
 * Tracks nested iterations as one flattened index and records where each iteration begins in a
 * queue. For the manager, a level's count is pushed before its iterations and popped after them,
 * because both the push and the pop of an iteration compute with the innermost open count. The
 * stack is filled in pairs and then read forward through its read position. Resetting it rewinds
 * that position and keeps some storage for the next filling.
 */
#include "runtime/VXIteration.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "graph/GFLog.h"

namespace {

constexpr size_t kInitialLevels = 5;
constexpr const char* kContextError = "Error in iteration manager context";

// Makes room for a push at `depth`. The levels that are still open keep their entries; only the
// added slots start at 0.
void growForDepth(std::vector<uint32_t>& array, uint64_t depth) {
    // Keeps slot depth + 1 valid as well, since popping a count clears the slot one level further
    // in. With 5 slots, depth 3 still fits and depth 4 grows the array to 10.
    if (depth + 1 > array.size() - 1) array.resize(std::max<size_t>(array.size() * 2, depth + 2), 0);
}

template <class T>
T* reallocArray(T* p, uint64_t count) {
    void* q = std::realloc(p, std::max<uint64_t>(count, 1) * sizeof(T));
    if (!q) throw std::bad_alloc();
    return static_cast<T*>(q);
}

}  // namespace

VXIterationManager* VXIterationManagerCreate() {
    auto* manager = new VXIterationManager;
    manager->iterations.assign(kInitialLevels, 0);
    manager->counts.assign(kInitialLevels, 0);
    return manager;
}

void VXIterationManagerRelease(VXIterationManager* manager) { delete manager; }

void VXIterationManagerPushIterationCount(VXIterationManager* m, uint32_t count) {
    uint64_t d = m->countDepth;
    growForDepth(m->counts, d);
    // A level's count outlives its own pop and is cleared when the enclosing level pops. Pushing
    // 5, popping and pushing 3 inside the same outer level therefore still gives 5.
    m->counts[d] = std::max(m->counts[d], count);
    m->totalCount = m->counts[d] * std::max<uint64_t>(m->totalCount, 1);
    m->countDepth = d + 1;
}

void VXIterationManagerPopIterationCount(VXIterationManager* m) {
    if (m->countDepth == 0) {
        GFLog(kContextError);
        return;
    }
    uint64_t d = --m->countDepth;
    if (m->counts[d] != 0) m->totalCount /= m->counts[d];
    if (d == 0) {
        m->totalCount = 0;
        m->counts[0] = 0;
    }
    m->counts[d + 1] = 0;
}

void VXIterationManagerPushIteration(VXIterationManager* m, uint32_t iteration) {
    uint64_t e = m->iterationDepth;
    growForDepth(m->iterations, e);
    m->iterationDepth = e + 1;
    m->iterations[e] = iteration;
    uint64_t c = m->countDepth ? m->counts[m->countDepth - 1] : 0;
    // With an outer index of 2 and an inner count of 4, iteration 1 gives 4 × 2 + 1 = 9; the pop
    // recovers (9 - 1) / 4 = 2.
    m->currentIndex = c * m->currentIndex + iteration;
}

void VXIterationManagerPopIteration(VXIterationManager* m) {
    if (m->iterationDepth == 0) {
        GFLog(kContextError);
        return;
    }
    // Must precede the decrement, because the computation reads the iteration stored at the
    // innermost open level.
    m->currentIndex = detail::outerIndex(m);
    --m->iterationDepth;
}

VXIterationStack* VXIterationStackCreate() {
    auto* stack = new VXIterationStack;
    stack->capacity = stack->allocated = detail::kExecutionGrowth;
    stack->iterations = reallocArray<uint64_t>(nullptr, stack->allocated);
    stack->positions = reallocArray<uint64_t>(nullptr, stack->allocated);
    stack->iterations[0] = 0;
    stack->positions[0] = 0;
    stack->count = 1;
    return stack;
}

void VXIterationStackRelease(VXIterationStack* stack) {
    if (!stack) return;
    std::free(stack->iterations);
    std::free(stack->positions);
    delete stack;
}

namespace {
void reallocate(VXIterationStack* s, uint64_t allocated) {
    s->iterations = reallocArray(s->iterations, allocated);
    s->positions = reallocArray(s->positions, allocated);
    s->allocated = allocated;
}
}  // namespace

void VXIterationStackAdd(VXIterationStack* s, uint64_t iteration, uint64_t position) {
    if (s->count == s->capacity) {
        s->capacity += detail::kExecutionGrowth;
        // Capacity goes 10, 20, 30, 40 while the room goes 10, 20, 40, so the step to 40 needs no
        // reallocation.
        if (s->capacity > s->allocated) reallocate(s, std::max(s->capacity, 2 * s->allocated));
    }
    s->iterations[s->count] = iteration;
    s->positions[s->count] = position;
    ++s->count;
}

uint64_t VXIterationStackCurrentIteration(const VXIterationStack* s) { return detail::stackCurrentIteration(s); }

uint64_t VXIterationStackNextIndex(const VXIterationStack* s) { return detail::stackNextIndex(s); }

uint64_t VXIterationStackContinue(VXIterationStack* s) { return detail::stackContinue(s); }

void VXIterationStackReset(VXIterationStack* s) {
    // Reads the count before it is cleared. After 5 pairs in a capacity of 40, the capacity drops
    // to 10, and a room of 40, being more than 20, shrinks to 10 too.
    s->capacity = detail::trimmedCapacity(s->count, s->capacity);
    // The room follows a trimmed capacity down once it is more than twice what is needed.
    if (s->allocated > 2 * s->capacity) reallocate(s, s->capacity);
    s->count = 0;
    s->readPosition = 0;
}
