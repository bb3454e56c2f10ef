/*
 * Drives the C interface of the iteration manager and the iteration stack and checks their public
 * fields after each step. The manager tests open a level by pushing a count, push and pop
 * iterations inside it, then pop the count; an inner level is closed before the outer iteration is
 * popped. The stack tests add pairs of iteration and index, read them back in order, then reset.
 * Smart pointers with custom deleters release each object, also when an assertion leaves a test
 * early.
 */
#include <gtest/gtest.h>
#include "tests/support/LogCapture.h"

#include <memory>
#include <string>
#include <vector>

#include "graph/GFLog.h"
#include "runtime/VXIteration.h"

namespace {

struct ManagerDeleter {
    void operator()(VXIterationManager* m) const { VXIterationManagerRelease(m); }
};
struct StackDeleter {
    void operator()(VXIterationStack* s) const { VXIterationStackRelease(s); }
};
using ManagerPtr = std::unique_ptr<VXIterationManager, ManagerDeleter>;
using StackPtr = std::unique_ptr<VXIterationStack, StackDeleter>;

// Walks `levels` nested loops of the given counts and records the flattened index seen at the
// innermost level, together with the total count there.
void walk(VXIterationManager* m, const std::vector<uint32_t>& levels, size_t level, std::vector<uint64_t>& indices,
          std::vector<uint64_t>& totals) {
    if (level == levels.size()) {
        indices.push_back(m->currentIndex);
        totals.push_back(m->totalCount);
        return;
    }
    // The count is pushed once per level, outside the loop, while an iteration is pushed and
    // popped on each pass. The pops mirror the pushes, which is what brings both depths back to
    // zero after the outermost call.
    VXIterationManagerPushIterationCount(m, levels[level]);
    for (uint32_t i = 0; i < levels[level]; ++i) {
        VXIterationManagerPushIteration(m, i);
        walk(m, levels, level + 1, indices, totals);
        VXIterationManagerPopIteration(m);
    }
    VXIterationManagerPopIterationCount(m);
}

}  // namespace

TEST(IterationManager, NestedLevelsFlattenToConsecutiveIndices) {
    struct Case {
        std::vector<uint32_t> levels;
    };
    // Up to seven levels: the fifth and later push past the initial room of the arrays.
    const Case cases[] = {{{3}}, {{3, 4}}, {{2, 3, 2}}, {{2, 2, 2, 2}}, {{2, 2, 2, 2, 2}}, {{2, 3, 1, 2, 2, 2, 2}}};
    for (const auto& c : cases) {
        ManagerPtr m(VXIterationManagerCreate());
        std::vector<uint64_t> indices, totals;
        walk(m.get(), c.levels, 0, indices, totals);
        uint64_t product = 1;
        for (uint32_t n : c.levels) product *= n;
        ASSERT_EQ(indices.size(), product);
        for (uint64_t k = 0; k < product; ++k) {
            // With levels {3, 4}, outer iteration 1 and inner iteration 2 give 1 * 4 + 2 = 6, and
            // that is also the seventh visit, so position and index agree.
            EXPECT_EQ(indices[k], k) << "levels " << c.levels.size() << " position " << k;
            EXPECT_EQ(totals[k], product);
        }
        EXPECT_EQ(m->currentIndex, 0u);
        EXPECT_EQ(m->totalCount, 0u);
        EXPECT_EQ(m->countDepth, 0u);
        EXPECT_EQ(m->iterationDepth, 0u);
    }
}

TEST(IterationManager, GrowingKeepsTheOpenLevels) {
    ManagerPtr m(VXIterationManagerCreate());
    ASSERT_EQ(m->counts.size(), 5u);
    for (uint32_t level = 0; level < 4; ++level) {
        VXIterationManagerPushIterationCount(m.get(), level + 2);
        VXIterationManagerPushIteration(m.get(), level + 1);
    }
    EXPECT_EQ(m->counts.size(), 5u);  // four levels fit
    // Counts 2, 3, 4, 5 with iterations 1, 2, 3, 4 flatten in steps: 1, then 1 * 3 + 2 = 5, 5 * 4
    // + 3 = 23, and 23 * 5 + 4 = 119.
    uint64_t before = m->currentIndex;
    VXIterationManagerPushIterationCount(m.get(), 7);
    VXIterationManagerPushIteration(m.get(), 6);
    // The fifth level already makes both arrays grow from 5 to 10, although it would be the fifth
    // entry of five.
    EXPECT_EQ(m->counts.size(), 10u);
    EXPECT_EQ(m->iterations.size(), 10u);
    EXPECT_EQ(m->counts[0], 2u);
    EXPECT_EQ(m->counts[3], 5u);
    EXPECT_EQ(m->iterations[2], 3u);
    // Slots gained by growing must read as zero, since a level compares its new count with the one
    // it remembers.
    EXPECT_EQ(m->counts[5], 0u);
    // 119 * 7 + 6 = 839, the last index of the 840 in total.
    EXPECT_EQ(m->currentIndex, before * 7 + 6);
    EXPECT_EQ(m->totalCount, 2u * 3 * 4 * 5 * 7);
    VXIterationManagerPopIteration(m.get());
    VXIterationManagerPopIterationCount(m.get());
    EXPECT_EQ(m->currentIndex, before);
}

TEST(IterationManager, UnbalancedPopsAreLoggedAndIgnored) {
    LogCapture log;
    ManagerPtr m(VXIterationManagerCreate());
    VXIterationManagerPopIteration(m.get());
    VXIterationManagerPopIterationCount(m.get());
    // Each unmatched pop logs one line and leaves depths and index at zero instead of wrapping
    // below it.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "Error in iteration manager context");
    EXPECT_EQ(m->countDepth, 0u);
    EXPECT_EQ(m->iterationDepth, 0u);
    EXPECT_EQ(m->currentIndex, 0u);
}

TEST(IterationManager, LevelsKeepTheLargestCountUntilTheOuterLevelCloses) {
    ManagerPtr m(VXIterationManagerCreate());
    VXIterationManagerPushIterationCount(m.get(), 2);
    VXIterationManagerPushIteration(m.get(), 0);
    VXIterationManagerPushIterationCount(m.get(), 4);
    // Closing the inner level leaves its count of 4 in place, because the outer level is still
    // open.
    VXIterationManagerPopIterationCount(m.get());
    VXIterationManagerPopIteration(m.get());
    VXIterationManagerPushIteration(m.get(), 1);
    VXIterationManagerPushIterationCount(m.get(), 3);  // the level remembers 4
    EXPECT_EQ(m->counts[1], 4u);
    VXIterationManagerPushIteration(m.get(), 2);
    // The remembered 4 is the multiplier, giving 6; with the pushed 3 it would be 5. Outer
    // iteration 0 had room for indices 0 to 3, so iteration 1 has to start at 4 to stay clear of
    // them.
    EXPECT_EQ(m->currentIndex, 1u * 4 + 2);
    VXIterationManagerPopIteration(m.get());
    VXIterationManagerPopIterationCount(m.get());
    VXIterationManagerPopIteration(m.get());
    VXIterationManagerPopIterationCount(m.get());
    // Popping the outermost count clears the remembered counts of both levels.
    EXPECT_EQ(m->counts[0], 0u);
    EXPECT_EQ(m->counts[1], 0u);
}

TEST(IterationStack, QueriesAndReset) {
    StackPtr s(VXIterationStackCreate());
    // A new stack already holds one pair, iteration 0 with index 0, so the 24 pairs added next
    // make 25.
    EXPECT_EQ(s->count, 1u);
    EXPECT_EQ(VXIterationStackCurrentIteration(s.get()), 0u);
    for (uint64_t i = 1; i < 25; ++i) VXIterationStackAdd(s.get(), i, i * 3);
    EXPECT_EQ(s->count, 25u);
    EXPECT_EQ(s->capacity, 30u);
    EXPECT_EQ(VXIterationStackCurrentIteration(s.get()), 24u);
    // Asking for the next index only looks at the pair under the read position; continuing returns
    // that pair's iteration and moves on. Hence 0, 0, then 3, 1.
    EXPECT_EQ(VXIterationStackNextIndex(s.get()), 0u);
    EXPECT_EQ(VXIterationStackContinue(s.get()), 0u);
    EXPECT_EQ(VXIterationStackNextIndex(s.get()), 3u);
    EXPECT_EQ(VXIterationStackContinue(s.get()), 1u);
    s->readPosition = 25;
    EXPECT_EQ(VXIterationStackNextIndex(s.get()), VXIterationNone);
    EXPECT_EQ(VXIterationStackContinue(s.get()), VXIterationNone);
    // Continuing at the end must not move the read position past the count.
    EXPECT_EQ(s->readPosition, 25u);

    VXIterationStackReset(s.get());
    EXPECT_EQ(s->capacity, 30u);  // 25 + 10 is not below 30
    // Unlike creation, a reset leaves no initial pair behind.
    EXPECT_EQ(VXIterationStackCurrentIteration(s.get()), VXIterationNone);
    EXPECT_EQ(VXIterationStackNextIndex(s.get()), VXIterationNone);
    EXPECT_EQ(VXIterationStackContinue(s.get()), VXIterationNone);
    for (uint64_t i = 0; i < 3; ++i) VXIterationStackAdd(s.get(), i, i);
    VXIterationStackReset(s.get());
    // 3 + 10 is below 30, so this reset trims the capacity to 10.
    EXPECT_EQ(s->capacity, 10u);
}

// Growing far past the first capacity and trimming back keep every pair in order and the capacity
// on its steps of 10.
TEST(IterationStack, ManyPairsSurviveGrowingAndTrimming) {
    StackPtr s(VXIterationStackCreate());
    // Drops the pair that creation puts in, so that pair i sits at position i.
    VXIterationStackReset(s.get());
    struct Case {
        uint64_t pairs, capacity, capacityAfterReset;
    };
    // The cases share one stack and depend on their order: 7 pairs still see the capacity of 1000
    // left by the first case, and the reset then trims it to 10. With no pairs the capacity falls
    // from 2500 to 10, not to 0.
    for (const Case& c : {Case{1000, 1000, 1000}, Case{7, 1000, 10}, Case{2500, 2500, 2500}, Case{0, 2500, 10}}) {
        SCOPED_TRACE(c.pairs);
        for (uint64_t i = 0; i < c.pairs; ++i) VXIterationStackAdd(s.get(), i, 2 * i);
        EXPECT_EQ(s->capacity, c.capacity);
        for (uint64_t i = 0; i < c.pairs; ++i) {
            ASSERT_EQ(VXIterationStackNextIndex(s.get()), 2 * i);
            ASSERT_EQ(VXIterationStackContinue(s.get()), i);
        }
        EXPECT_EQ(VXIterationStackContinue(s.get()), VXIterationNone);
        VXIterationStackReset(s.get());
        EXPECT_EQ(s->capacity, c.capacityAfterReset);
    }
}
