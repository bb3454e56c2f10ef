#pragma once
// Sets of unsigned 64-bit indexes kept as sorted ranges that never overlap or touch. A set of one
// range keeps it inline; more ranges go to a range store that grows (to 4 ranges, then by doubling
// or to what is needed) and never shrinks until every index is removed. The all-ones index is the
// "not found" answer: it is never in a set and has no successor.

#include <cstdint>
#include <string>

#include "engine/foundation/TVXRuntime.h"

inline constexpr uint64_t kTVXIndexNotFound = UINT64_MAX;

struct TVXIndexRange {
    uint64_t location;
    uint64_t length;
};

// The range store: a heap block of this header followed by `capacity` ranges, those in use first.
struct TVXIndexSetStore {
    int64_t capacity;
    int64_t rangeCount;
    int64_t indexCount;
    TVXIndexRange* ranges() { return reinterpret_cast<TVXIndexRange*>(this + 1); }
};

enum : uint8_t {
    kTVXIndexSetEmpty = 1,
    kTVXIndexSetSingleRange = 2,
    kTVXIndexSetMutable = 8,
};

struct TVXIndexSetBody {
    uint8_t flags;
    union {
        TVXIndexRange single;  // with kTVXIndexSetSingleRange
        TVXIndexSetStore* store;
    } storage;
};
using TVXIndexSet = RfInstanceOf<TVXIndexSetBody>;

RfTypeID TVXIndexSetGetTypeID();

Ref<TVXIndexSet> TVXIndexSetCreate();
Ref<TVXIndexSet> TVXIndexSetCreateWithIndex(uint64_t index);
// Empty for a length below 1.
Ref<TVXIndexSet> TVXIndexSetCreateWithIndexesInRange(uint64_t location, uint64_t length);
// A copy (empty for null); a set with a store gets a store of exactly its range count.
Ref<TVXIndexSet> TVXIndexSetCreateWithIndexSet(TVXIndexSet* set);
Ref<TVXIndexSet> TVXIndexSetCreateMutable();
Ref<TVXIndexSet> TVXIndexSetCreateMutableCopy(TVXIndexSet* set);
// New mutable sets a ∪ b and a ∩ b (a null operand counts as empty).
Ref<TVXIndexSet> TVXIndexSetCreateUnionOfIndexSets(TVXIndexSet* a, TVXIndexSet* b);
Ref<TVXIndexSet> TVXIndexSetCreateIntersectionOfIndexSets(TVXIndexSet* a, TVXIndexSet* b);

uint64_t TVXIndexSetGetCount(TVXIndexSet* set);
uint64_t TVXIndexSetGetFirstIndex(TVXIndexSet* set);
uint64_t TVXIndexSetGetLastIndex(TVXIndexSet* set);
bool TVXIndexSetContainsIndex(TVXIndexSet* set, uint64_t index);
// The nearest index of the set above, at or above, below, at or below `index`; not found if none.
uint64_t TVXIndexSetGetIndexGreaterThanIndex(TVXIndexSet* set, uint64_t index);
uint64_t TVXIndexSetGetIndexGreaterOrEqualThanIndex(TVXIndexSet* set, uint64_t index);
uint64_t TVXIndexSetGetIndexLessThanIndex(TVXIndexSet* set, uint64_t index);
uint64_t TVXIndexSetGetIndexLessOrEqualThanIndex(TVXIndexSet* set, uint64_t index);
// True for the same object; false when either is null; else whether both hold the same ranges.
bool TVXIndexSetIsEqualToIndexSet(TVXIndexSet* a, TVXIndexSet* b);
// Writes, ascending, at most `capacity` of the set's indexes in the window (the range, or the
// whole set when it is null) and answers how many. A given range moves past the last index
// written, so that repeated calls page through the set.
uint64_t TVXIndexSetGetIndexes(TVXIndexSet* set, uint64_t* buffer, uint64_t capacity, TVXIndexRange* range);
// "indexSet (no index)" or "indexSet [number of indexes: 4 (in 2 ranges), indexes: (1-3 7)]".
std::string TVXIndexSetCopyDescriptionText(TVXIndexSet* set);

void TVXIndexSetAddIndex(TVXIndexSet* set, uint64_t index);
void TVXIndexSetAddIndexesInRange(TVXIndexSet* set, uint64_t location, uint64_t length);
void TVXIndexSetAddIndexes(TVXIndexSet* set, TVXIndexSet* other);
void TVXIndexSetRemoveIndex(TVXIndexSet* set, uint64_t index);
void TVXIndexSetRemoveIndexesInRange(TVXIndexSet* set, uint64_t location, uint64_t length);
void TVXIndexSetRemoveIndexes(TVXIndexSet* set, TVXIndexSet* other);
// Frees the store: the set is empty in the single-range form (the mutable flag stays).
void TVXIndexSetRemoveAllIndexes(TVXIndexSet* set);

// Both locations and both lengths equal.
bool RfEqualRanges(TVXIndexRange a, TVXIndexRange b);
