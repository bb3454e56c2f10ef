/*
 * Tests a set of 64-bit indexes that is kept as sorted, separate ranges: edits, nearest-index
 * queries, unions and intersections, copies and paged reads. Edits are closures, so a table row
 * can list them and a loop can apply them to a fresh set. Results are compared as text such as
 * "1-3 7", cut out of the set's description, so these tests depend on that format as well as on
 * the contents. UINT64_MAX means not found and is never a member, which leaves UINT64_MAX - 1 as
 * the highest index.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/TVXIndexSet.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using Edit = std::function<void(TVXIndexSet*)>;

// The second argument is a length, not an end: add(10, 5) covers 10 to 14. Both numbers are
// captured by value, because the closure runs after this function has returned.
Edit add(uint64_t from, uint64_t length) {
    return [=](TVXIndexSet* s) { TVXIndexSetAddIndexesInRange(s, from, length); };
}
Edit remove(uint64_t from, uint64_t length) {
    return [=](TVXIndexSet* s) { TVXIndexSetRemoveIndexesInRange(s, from, length); };
}

// The set's ranges as text, checked against the invariants on the way.
std::string ranges(TVXIndexSet* s) {
    std::string text = TVXIndexSetCopyDescriptionText(s);
    const std::string head = "indexes: (";
    size_t at = text.find(head);
    // An empty set's description has no list of indexes, so a missing head must go together with a
    // count of 0 and the empty flag.
    if (at == std::string::npos) {
        EXPECT_EQ(TVXIndexSetGetCount(s), 0u);
        EXPECT_TRUE(s->flags & kTVXIndexSetEmpty);
        return "";
    }
    EXPECT_FALSE(s->flags & kTVXIndexSetEmpty);
    // Drops everything up to the opening bracket and the closing ")]", which are the final 2
    // characters.
    return text.substr(at + head.size(), text.size() - at - head.size() - 2);
}

}  // namespace

TEST(IndexSets, AddingAndRemovingKeepSortedRangesThatNeverTouch) {
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        const char* ranges;
        // Compared as well as the text, since the count could go wrong while the ranges are right.
        // In the overlap case 10-19 and 15-24 become 10-24, and 0-10 extends that to 0-24, which
        // is 25 indexes and not the 31 added.
        uint64_t count;
    } cases[] = {
        {"empty", {}, "", 0},
        {"5, 7, then 6", {add(5, 1), add(7, 1), add(6, 1)}, "5-7", 3},
        {"touching ranges merge", {add(1, 3), add(4, 3)}, "1-6", 6},
        {"overlapping ranges merge", {add(10, 10), add(15, 10), add(0, 11)}, "0-24", 25},
        {"one range swallows several", {add(1, 1), add(3, 1), add(5, 1), add(0, 10)}, "0-9", 10},
        {"apart", {add(30, 10), add(10, 10), add(50, 1)}, "10-19 30-39 50", 21},
        {"remove across two ranges", {add(10, 10), add(30, 10), remove(15, 20)}, "10-14 35-39", 10},
        {"remove splits", {add(10, 5), remove(12, 1)}, "10-11 13-14", 4},
        {"remove everything covered", {add(10, 5), add(20, 5), remove(0, 100)}, "", 0},
        {"remove a length of 0", {add(1, 3), remove(2, 0)}, "1-3", 3},
        {"add a length of 0", {add(1, 0)}, "", 0},
        {"remove what is absent", {add(1, 3), remove(10, 5)}, "1-3", 3},
        {"remove the ends", {add(1, 10), remove(1, 1), remove(10, 1)}, "2-9", 8},
        {"the not-found index is never added",
         {add(UINT64_MAX, 1), add(UINT64_MAX - 2, 5)},
         "18446744073709551613-18446744073709551614",
         2},
    };
    for (const Case& c : cases) {
        Ref<TVXIndexSet> s = TVXIndexSetCreateMutable();
        // Edits run in the order listed, and later ones rely on earlier ones: adding 6 joins 5 and
        // 7 only because both are already there. A range that would run past the top is cut, so
        // five indexes from UINT64_MAX - 2 leave just two.
        for (const Edit& e : c.edits) e(s.get());
        EXPECT_EQ(ranges(s.get()), c.ranges) << c.name;
        EXPECT_EQ(TVXIndexSetGetCount(s.get()), c.count) << c.name;
    }
}

TEST(IndexSets, QueriesFindTheNearestIndexes) {
    Ref<TVXIndexSet> s = TVXIndexSetCreate();
    TVXIndexSetAddIndexesInRange(s.get(), 10, 5);
    TVXIndexSetAddIndexesInRange(s.get(), 35, 5);
    TVXIndexSetAddIndex(s.get(), UINT64_MAX - 1);
    const uint64_t N = kTVXIndexNotFound;
    struct Case {
        // Covers both ends of a range, the gap between ranges and the outside. From 14, the end of
        // 10-14, the next index is 35 and the one before is 13. The two values around 2 to the
        // power 63 would be ordered wrongly by a signed comparison.
        uint64_t index;
        uint64_t greater, greaterOrEqual, less, lessOrEqual;
        bool contains;
    } cases[] = {
        {0, 10, 10, N, N, false},
        {10, 11, 10, N, 10, true},
        {14, 35, 14, 13, 14, true},
        {20, 35, 35, 14, 14, false},
        {35, 36, 35, 14, 35, true},
        {39, UINT64_MAX - 1, 39, 38, 39, true},
        {uint64_t(1) << 63, UINT64_MAX - 1, UINT64_MAX - 1, 39, 39, false},
        {(uint64_t(1) << 63) - 1, UINT64_MAX - 1, UINT64_MAX - 1, 39, 39, false},
        // The not-found index has no successor: it does not wrap round to the first index.
        {UINT64_MAX, N, N, UINT64_MAX - 1, UINT64_MAX - 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TVXIndexSetGetIndexGreaterThanIndex(s.get(), c.index), c.greater) << c.index;
        EXPECT_EQ(TVXIndexSetGetIndexGreaterOrEqualThanIndex(s.get(), c.index), c.greaterOrEqual) << c.index;
        EXPECT_EQ(TVXIndexSetGetIndexLessThanIndex(s.get(), c.index), c.less) << c.index;
        EXPECT_EQ(TVXIndexSetGetIndexLessOrEqualThanIndex(s.get(), c.index), c.lessOrEqual) << c.index;
        EXPECT_EQ(TVXIndexSetContainsIndex(s.get(), c.index), c.contains) << c.index;
    }
    EXPECT_EQ(TVXIndexSetGetFirstIndex(s.get()), 10u);
    EXPECT_EQ(TVXIndexSetGetLastIndex(s.get()), UINT64_MAX - 1);
    Ref<TVXIndexSet> empty = TVXIndexSetCreate();
    // An empty set has no nearest index, so these queries answer not found.
    EXPECT_EQ(TVXIndexSetGetFirstIndex(empty.get()), N);
    EXPECT_EQ(TVXIndexSetGetLastIndex(empty.get()), N);
    EXPECT_EQ(TVXIndexSetGetIndexGreaterThanIndex(empty.get(), 0), N);
    EXPECT_EQ(TVXIndexSetCopyDescriptionText(empty.get()), "indexSet (no index)");
    EXPECT_EQ(empty->description(), "indexSet (no index)");
}

TEST(IndexSets, UnionsIntersectionsCopiesAndEquality) {
    Ref<TVXIndexSet> a = TVXIndexSetCreateWithIndexesInRange(1, 3), b = TVXIndexSetCreateWithIndexesInRange(4, 3);
    Ref<TVXIndexSet> u = TVXIndexSetCreateUnionOfIndexSets(a.get(), b.get());
    EXPECT_EQ(ranges(u.get()), "1-6");
    EXPECT_TRUE(u->flags & kTVXIndexSetMutable);
    Ref<TVXIndexSet> c = TVXIndexSetCreateWithIndexesInRange(1, 10), d = TVXIndexSetCreateWithIndexesInRange(5, 16);
    // 1-10 and 5-20 share 5-10.
    EXPECT_EQ(ranges(TVXIndexSetCreateIntersectionOfIndexSets(c.get(), d.get()).get()), "5-10");
    // A null set counts as empty: the intersection has nothing in it, and the union below is just
    // the other set.
    EXPECT_EQ(ranges(TVXIndexSetCreateIntersectionOfIndexSets(c.get(), nullptr).get()), "");
    EXPECT_EQ(ranges(TVXIndexSetCreateUnionOfIndexSets(nullptr, b.get()).get()), "4-6");

    Ref<TVXIndexSet> many = TVXIndexSetCreateMutable();
    // Multiples of 3 never touch, so this makes ten separate ranges. The store has to grow from 4
    // through 8 to 16 to take them.
    for (uint64_t i = 0; i < 10; ++i) TVXIndexSetAddIndex(many.get(), i * 3);
    EXPECT_FALSE(many->flags & kTVXIndexSetSingleRange);
    EXPECT_EQ(many->storage.store->capacity, 16) << "4, then twice as many as before";
    Ref<TVXIndexSet> copy = TVXIndexSetCreateWithIndexSet(many.get());
    EXPECT_EQ(copy->storage.store->capacity, 10) << "a copy's store holds exactly its ranges";
    EXPECT_TRUE(TVXIndexSetIsEqualToIndexSet(many.get(), copy.get()));
    EXPECT_FALSE(copy->flags & kTVXIndexSetMutable);
    // The index is added although the copy lacks the mutable flag, so that flag alone does not
    // stop an edit.
    TVXIndexSetAddIndex(copy.get(), 1);
    EXPECT_FALSE(TVXIndexSetIsEqualToIndexSet(many.get(), copy.get()));
    EXPECT_TRUE(TVXIndexSetIsEqualToIndexSet(copy.get(), copy.get()));
    EXPECT_FALSE(TVXIndexSetIsEqualToIndexSet(copy.get(), nullptr));
    EXPECT_TRUE(TVXIndexSetIsEqualToIndexSet(TVXIndexSetCreateWithIndexSet(nullptr).get(), TVXIndexSetCreate().get()));

    // Adding and removing the set itself.
    TVXIndexSetAddIndexes(copy.get(), copy.get());
    // Ten indexes from many plus the 1 added above. Adding a set to itself changes nothing.
    EXPECT_EQ(TVXIndexSetGetCount(copy.get()), 11u);
    // The set is read and changed at once here, and still every index must go.
    TVXIndexSetRemoveIndexes(copy.get(), copy.get());
    EXPECT_EQ(TVXIndexSetGetCount(copy.get()), 0u);
    EXPECT_FALSE(copy->flags & kTVXIndexSetSingleRange) << "stores never shrink";
    TVXIndexSetAddIndexes(copy.get(), many.get());
    TVXIndexSetRemoveIndexes(copy.get(), nullptr);
    EXPECT_EQ(TVXIndexSetGetCount(copy.get()), 10u);
    TVXIndexSetRemoveAllIndexes(many.get());
    // Removing all indexes in one call brings back the single-range form, unlike the
    // range-by-range removal above, which kept the store. The mutable flag must survive this, and
    // the set must take new indexes.
    EXPECT_TRUE(many->flags & kTVXIndexSetSingleRange);
    EXPECT_TRUE(many->flags & kTVXIndexSetMutable);
    EXPECT_EQ(TVXIndexSetGetCount(many.get()), 0u);
    TVXIndexSetAddIndex(many.get(), 8);
    EXPECT_EQ(ranges(many.get()), "8");
    EXPECT_TRUE(RfEqualRanges({1, 2}, {1, 2}));
    EXPECT_FALSE(RfEqualRanges({1, 2}, {1, 3}));
}

TEST(IndexSets, GettingIndexesPagesThroughTheSet) {
    Ref<TVXIndexSet> s = TVXIndexSetCreateWithIndexesInRange(1, 3);
    TVXIndexSetAddIndex(s.get(), 7);
    EXPECT_EQ(TVXIndexSetCopyDescriptionText(s.get()),
              "indexSet [number of indexes: 4 (in 2 ranges), indexes: (1-3 7)]");
    uint64_t buffer[8];
    // The range is both input and output. Each call moves its start past the last index written
    // and shortens it by as much, so the end stays at 100: 3 + 97, then 8 + 92. Passing it again
    // gets the next page.
    TVXIndexRange range = {0, 100};
    // Stops the test if fewer indexes come back, since the buffer is not initialised and its
    // elements are read next.
    ASSERT_EQ(TVXIndexSetGetIndexes(s.get(), buffer, 2, &range), 2u);
    EXPECT_EQ(buffer[0], 1u);
    EXPECT_EQ(buffer[1], 2u);
    EXPECT_EQ(range.location, 3u);
    EXPECT_EQ(range.length, 97u);
    ASSERT_EQ(TVXIndexSetGetIndexes(s.get(), buffer, 2, &range), 2u);
    EXPECT_EQ(buffer[0], 3u);
    EXPECT_EQ(buffer[1], 7u);
    EXPECT_EQ(range.location, 8u);
    EXPECT_EQ(range.length, 92u);
    // A result of 0 ends the paging.
    EXPECT_EQ(TVXIndexSetGetIndexes(s.get(), buffer, 2, &range), 0u);
    EXPECT_EQ(range.location, 8u) << "nothing written, nothing moved";
    // Without a range: the whole set, up to the capacity.
    EXPECT_EQ(TVXIndexSetGetIndexes(s.get(), buffer, 8, nullptr), 4u);
    EXPECT_EQ(buffer[3], 7u);
    // A window of one index in the middle of 1-3 gives only 2, and one of length 0 gives nothing.
    TVXIndexRange window = {2, 1};
    EXPECT_EQ(TVXIndexSetGetIndexes(s.get(), buffer, 8, &window), 1u);
    EXPECT_EQ(buffer[0], 2u);
    TVXIndexRange none = {2, 0};
    EXPECT_EQ(TVXIndexSetGetIndexes(s.get(), buffer, 8, &none), 0u);
    EXPECT_EQ(TVXIndexSetGetIndexes(TVXIndexSetCreate().get(), buffer, 8, nullptr), 0u);
}
