/*
 * Adds, removes and looks up indexes by editing a sorted array of ranges. viewOf hides whether
 * that array is the inline range or the heap store, and two binary searches find the first and
 * last range a request affects. Adding works out one merged range, removing up to two leftover
 * pieces, and both hand the result to splice, which gets room from reserve, shifts the ranges
 * behind and updates the counts and flags. Union and intersection are copies edited with the same
 * add and remove functions. Lookups depend on the ranges staying sorted and apart, so an edit has
 * to keep them that way.
 */
#include "engine/foundation/TVXIndexSet.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A borrowed look at a set's ranges. It points into the set itself or its store, so it goes stale
// once the set is spliced or its store is reallocated.
struct View {
    TVXIndexRange* ranges;
    int64_t count;
};

// Tells which member of the storage union is live; reading the other one would take range numbers
// for a pointer or the reverse.
bool isSingle(const TVXIndexSet* s) { return s->flags & kTVXIndexSetSingleRange; }

View viewOf(TVXIndexSet* s) {
    // An empty inline set still yields a valid pointer, with a count of 0, so callers need no
    // separate case for it.
    if (isSingle(s)) return {&s->storage.single, (s->flags & kTVXIndexSetEmpty) ? 0 : 1};
    return {s->storage.store->ranges(), s->storage.store->rangeCount};
}

// The inline form has room for exactly one range, even while the set is empty.
int64_t capacityOf(const TVXIndexSet* s) { return isSingle(s) ? 1 : s->storage.store->capacity; }

// The end is exclusive. The sum cannot wrap for ranges in a set, because clampedLength holds ends
// at or below the all-ones index before they are stored.
uint64_t endOf(const TVXIndexRange& r) { return r.location + r.length; }

// The first range whose end is above (or at, with `touching`) x; the count when there is none.
int64_t firstEndingAfter(const View& v, uint64_t x, bool touching) {
    // Ends ascend because the ranges are sorted and disjoint, so a binary search works. Ranges
    // before lo fail the test and those from hi on pass it. With ranges 1-3 and 7 (ends 4 and 8),
    // x = 4 gives 0 when touching and 1 when not.
    int64_t lo = 0, hi = v.count;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        uint64_t end = endOf(v.ranges[mid]);
        if (touching ? end >= x : end > x)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The last range whose location is below (or at, with `touching`) x; −1 when there is none.
int64_t lastStartingBefore(const View& v, uint64_t x, bool touching) {
    // Here lo closes in on the first range that fails the test, so the wanted one is just before
    // it. With ranges 1-3 and 7, x = 7 gives 1 when touching and 0 when not.
    int64_t lo = 0, hi = v.count;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        uint64_t loc = v.ranges[mid].location;
        if (touching ? loc <= x : loc < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

// One block holds the header and the ranges, so a single free releases both. Null when memory runs
// out.
TVXIndexSetStore* allocateStore(int64_t capacity) {
    size_t bytes = sizeof(TVXIndexSetStore) + static_cast<size_t>(capacity) * sizeof(TVXIndexRange);
    auto* store = static_cast<TVXIndexSetStore*>(TVXMalloc(bytes));
    if (!store) return nullptr;
    // Zeroing makes the range and index counts start at 0; the callers fill them in with the
    // ranges they copy.
    std::memset(store, 0, bytes);
    store->capacity = capacity;
    return store;
}

// Room for `needed` ranges, moving a single range into a store when it takes more than one.
bool reserve(TVXIndexSet* s, int64_t needed) {
    // A failure at either allocation below leaves the set as it was, so the caller can simply give
    // up.
    int64_t capacity = capacityOf(s);
    if (needed <= capacity) return true;
    // An inline set that needs 2 ranges gets 4; a full store of 4 that needs 5 gets 8. A copied
    // store may have any capacity: one of 2 that needs 3 gets 4.
    int64_t grown = needed < 4 ? 4 : std::max(capacity * 2, needed);
    if (isSingle(s)) {
        TVXIndexSetStore* store = allocateStore(grown);
        if (!store) return false;
        // The inline range must be copied out before the store pointer is written, since both
        // occupy the same union.
        if (!(s->flags & kTVXIndexSetEmpty)) {
            store->ranges()[0] = s->storage.single;
            store->rangeCount = 1;
            store->indexCount = static_cast<int64_t>(s->storage.single.length);
        }
        s->storage.store = store;
        s->flags &= static_cast<uint8_t>(~kTVXIndexSetSingleRange);
        return true;
    }
    // The block may move here, which invalidates range pointers taken earlier. The header moves
    // along with its contents, so only the capacity needs updating.
    size_t bytes = sizeof(TVXIndexSetStore) + static_cast<size_t>(grown) * sizeof(TVXIndexRange);
    auto* store = static_cast<TVXIndexSetStore*>(std::realloc(s->storage.store, bytes));
    if (!store) return false;
    store->capacity = grown;
    s->storage.store = store;
    return true;
}

// Replaces `removed` ranges at position `at` with `count` new ones.
void splice(TVXIndexSet* s, int64_t at, int64_t removed, const TVXIndexRange* added, int64_t count) {
    // The common end of adding and removing. The caller must pass ranges that keep the array
    // sorted and apart, because nothing here merges or reorders them. Without memory the set stays
    // unchanged and the failure is logged.
    View v = viewOf(s);
    if (!TVX_ASSERT_TEXT("index <= count", at <= v.count, "Index %ld out of range bounds [0...%ld]",
                         static_cast<long>(at), static_cast<long>(v.count)))
        return;
    // Both sums are taken before reserve, which may move the ranges that v points to. Afterwards
    // only v.count is used.
    uint64_t delta = 0, lost = 0;
    for (int64_t k = 0; k < removed; ++k) lost += v.ranges[at + k].length;
    for (int64_t k = 0; k < count; ++k) delta += added[k].length;
    const int64_t needed = v.count - removed + count;
    if (!reserve(s, needed)) {
        TVX_LOG_ERROR("TVXIndexSet: no memory for %ld ranges", static_cast<long>(needed));
        return;
    }
    // Still inline after reserve means that at most one range is left, so no shifting is needed.
    if (isSingle(s)) {
        // At most one range before and after.
        if (needed == 0) {
            s->storage.single = {0, 0};
            s->flags |= kTVXIndexSetEmpty;
        } else {
            // With nothing added and one range left, nothing was removed either, and the present
            // range stays.
            s->storage.single = count ? added[0] : s->storage.single;
            s->flags &= static_cast<uint8_t>(~kTVXIndexSetEmpty);
        }
        return;
    }
    // The store and its ranges are fetched afresh, since reserve may have just created or moved
    // them.
    TVXIndexSetStore* store = s->storage.store;
    TVXIndexRange* r = store->ranges();
    // The ranges behind the gap move first, or the new ones could overwrite them. Source and
    // destination can overlap, hence memmove.
    std::memmove(r + at + count, r + at + removed, static_cast<size_t>(v.count - at - removed) * sizeof *r);
    std::memcpy(r + at, added, static_cast<size_t>(count) * sizeof *r);
    store->rangeCount = needed;
    // Unsigned arithmetic lets the running total go down as well as up: 10 indexes, with a range
    // of 10 replaced by pieces of 3 and 4, give 10 - 10 + 7 = 7. GetCount can then answer without
    // summing the ranges.
    store->indexCount = static_cast<int64_t>(static_cast<uint64_t>(store->indexCount) - lost + delta);
    // A store whose last range goes is kept for reuse; the set is then empty without being in the
    // inline form.
    if (needed == 0)
        s->flags |= kTVXIndexSetEmpty;
    else
        s->flags &= static_cast<uint8_t>(~kTVXIndexSetEmpty);
}

// The inline form owns no heap memory; in the other form the set is the sole owner of its store.
void indexSetFinalize(RfTypeRef object) {
    TVXIndexSet* s = TVXSelf<TVXIndexSet>(object);
    if (!isSingle(s)) TVXFree(s->storage.store);
}

Ref<RfString> indexSetDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithText(TVXIndexSetCopyDescriptionText(TVXSelf<TVXIndexSet>(object)));
}

Ref<RfString> indexSetDebugDescription(RfTypeRef object) { return indexSetDescription(object, nullptr); }

const TVXTypeRecord kTVXIndexSetClass = {0,       "TVXIndexSet",       nullptr,
                                         nullptr, indexSetFinalize,    nullptr,
                                         nullptr, indexSetDescription, indexSetDebugDescription};

// New sets start inline, so an empty or one-range set needs no store. Null when the instance
// cannot be created.
Ref<TVXIndexSet> createEmpty(uint8_t extraFlags) {
    Ref<TVXIndexSet> s = TVXTypeCreateInstance<TVXIndexSetBody>(TVXIndexSetGetTypeID());
    if (s) s->flags = kTVXIndexSetEmpty | kTVXIndexSetSingleRange | extraFlags;
    return s;
}

// A deep copy: the two sets share no store. Whether the copy is mutable comes from extraFlags, not
// from the source.
Ref<TVXIndexSet> copyOf(TVXIndexSet* set, uint8_t extraFlags) {
    Ref<TVXIndexSet> copy = createEmpty(extraFlags);
    if (!copy || !set) return copy;
    if (isSingle(set)) {
        copy->storage.single = set->storage.single;
        // Of the source's flags only the empty one carries over.
        copy->flags = static_cast<uint8_t>((copy->flags & ~kTVXIndexSetEmpty) | (set->flags & kTVXIndexSetEmpty));
        return copy;
    }
    const TVXIndexSetStore* from = set->storage.store;
    TVXIndexSetStore* store = allocateStore(from->rangeCount);
    // The copy still has its single-range flag at this point, so its finalizer will not look for a
    // store.
    if (!store) return nullptr;
    std::memcpy(store->ranges(), const_cast<TVXIndexSetStore*>(from)->ranges(),
                static_cast<size_t>(from->rangeCount) * sizeof(TVXIndexRange));
    store->rangeCount = from->rangeCount;
    store->indexCount = from->indexCount;
    copy->storage.store = store;
    // Plain assignment drops the single-range flag that createEmpty set, now that the union holds
    // the store pointer.
    copy->flags = static_cast<uint8_t>(extraFlags | (from->rangeCount ? 0 : kTVXIndexSetEmpty));
    return copy;
}

// The end of a range, kept below the not-found index.
uint64_t clampedLength(uint64_t location, uint64_t length) { return std::min(length, kTVXIndexNotFound - location); }

}  // namespace

RfTypeID TVXIndexSetGetTypeID() {
    // The slot is static so that each call hands the registration the same one.
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXIndexSetClass);
}

Ref<TVXIndexSet> TVXIndexSetCreate() { return createEmpty(0); }

Ref<TVXIndexSet> TVXIndexSetCreateWithIndex(uint64_t index) { return TVXIndexSetCreateWithIndexesInRange(index, 1); }

Ref<TVXIndexSet> TVXIndexSetCreateWithIndexesInRange(uint64_t location, uint64_t length) {
    Ref<TVXIndexSet> s = createEmpty(0);
    // The add function does not look at the mutable flag, which is what lets it fill a set created
    // without that flag.
    if (s) TVXIndexSetAddIndexesInRange(s.get(), location, length);
    return s;
}

Ref<TVXIndexSet> TVXIndexSetCreateWithIndexSet(TVXIndexSet* set) { return copyOf(set, 0); }

Ref<TVXIndexSet> TVXIndexSetCreateMutable() { return createEmpty(kTVXIndexSetMutable); }

Ref<TVXIndexSet> TVXIndexSetCreateMutableCopy(TVXIndexSet* set) {
    if (!TVX_CHECK_ARGUMENT(set)) return nullptr;
    return copyOf(set, kTVXIndexSetMutable);
}

Ref<TVXIndexSet> TVXIndexSetCreateUnionOfIndexSets(TVXIndexSet* a, TVXIndexSet* b) {
    // The copy is empty for a null a, and adding a null b does nothing, so null operands need no
    // case of their own.
    Ref<TVXIndexSet> result = copyOf(a, kTVXIndexSetMutable);
    if (result) TVXIndexSetAddIndexes(result.get(), b);
    return result;
}

Ref<TVXIndexSet> TVXIndexSetCreateIntersectionOfIndexSets(TVXIndexSet* a, TVXIndexSet* b) {
    Ref<TVXIndexSet> aWithoutB = copyOf(a, kTVXIndexSetMutable);
    Ref<TVXIndexSet> result = copyOf(a, kTVXIndexSetMutable);
    if (!aWithoutB || !result) return nullptr;
    TVXIndexSetRemoveIndexes(aWithoutB.get(), b);
    TVXIndexSetRemoveIndexes(result.get(), aWithoutB.get());
    return result;
}

uint64_t TVXIndexSetGetCount(TVXIndexSet* set) {
    if (!TVX_CHECK_ARGUMENT(set)) return 0;
    if (isSingle(set)) return (set->flags & kTVXIndexSetEmpty) ? 0 : set->storage.single.length;
    return static_cast<uint64_t>(set->storage.store->indexCount);
}

uint64_t TVXIndexSetGetFirstIndex(TVXIndexSet* set) {
    if (!TVX_CHECK_ARGUMENT(set)) return kTVXIndexNotFound;
    View v = viewOf(set);
    return v.count ? v.ranges[0].location : kTVXIndexNotFound;
}

uint64_t TVXIndexSetGetLastIndex(TVXIndexSet* set) {
    if (!TVX_CHECK_ARGUMENT(set)) return kTVXIndexNotFound;
    View v = viewOf(set);
    // The end is exclusive, hence the 1 taken off.
    return v.count ? endOf(v.ranges[v.count - 1]) - 1 : kTVXIndexNotFound;
}

bool TVXIndexSetContainsIndex(TVXIndexSet* set, uint64_t index) {
    if (!TVX_CHECK_ARGUMENT(set)) return false;
    View v = viewOf(set);
    // Ranges do not overlap, so the last one starting at or before the index is the only one that
    // can hold it.
    int64_t at = lastStartingBefore(v, index, true);
    return at >= 0 && index < endOf(v.ranges[at]);
}

namespace {

// Serves the four neighbour lookups. An exclusive search becomes an inclusive one from the
// adjacent index, so one search for each direction is enough.
uint64_t nearest(TVXIndexSet* set, uint64_t index, bool forward, bool exclusive) {
    if (!TVX_CHECK_ARGUMENT(set)) return kTVXIndexNotFound;
    uint64_t start = index;
    if (exclusive) {
        // The not-found index has no successor, and 0 no predecessor.
        if (forward ? index == kTVXIndexNotFound : index == 0) return kTVXIndexNotFound;
        start = forward ? index + 1 : index - 1;
    }
    View v = viewOf(set);
    if (forward) {
        int64_t at = firstEndingAfter(v, start, false);
        if (at >= v.count) return kTVXIndexNotFound;
        // The start itself when the range covers it, else the range's first index. In 1-3 and 7,
        // above 3 starts at 4, finds the range at 7 and answers 7.
        return std::max(start, v.ranges[at].location);
    }
    int64_t at = lastStartingBefore(v, start, true);
    if (at < 0) return kTVXIndexNotFound;
    // The mirror case: below 7 starts at 6, finds 1-3 and answers min(6, 3) = 3.
    return std::min(start, endOf(v.ranges[at]) - 1);
}

}  // namespace

uint64_t TVXIndexSetGetIndexGreaterThanIndex(TVXIndexSet* set, uint64_t index) {
    return nearest(set, index, true, true);
}
uint64_t TVXIndexSetGetIndexGreaterOrEqualThanIndex(TVXIndexSet* set, uint64_t index) {
    return nearest(set, index, true, false);
}
uint64_t TVXIndexSetGetIndexLessThanIndex(TVXIndexSet* set, uint64_t index) { return nearest(set, index, false, true); }
uint64_t TVXIndexSetGetIndexLessOrEqualThanIndex(TVXIndexSet* set, uint64_t index) {
    return nearest(set, index, false, false);
}

bool TVXIndexSetIsEqualToIndexSet(TVXIndexSet* a, TVXIndexSet* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    // Touching ranges are merged on insertion, so a given set of indexes has one possible range
    // list. Comparing the lists is therefore enough, whatever the storage form or mutability.
    View va = viewOf(a), vb = viewOf(b);
    if (va.count != vb.count) return false;
    for (int64_t i = 0; i < va.count; ++i)
        if (!RfEqualRanges(va.ranges[i], vb.ranges[i])) return false;
    return true;
}

uint64_t TVXIndexSetGetIndexes(TVXIndexSet* set, uint64_t* buffer, uint64_t capacity, TVXIndexRange* range) {
    if (!TVX_CHECK_ARGUMENT(set)) return 0;
    uint64_t from, length;
    if (range) {
        from = range->location;
        length = clampedLength(from, range->length);
    } else {
        from = TVXIndexSetGetFirstIndex(set);
        // An empty set must be caught here, as both its first and last index are the not-found
        // value and would give a length of 1.
        length = from == kTVXIndexNotFound ? 0 : TVXIndexSetGetLastIndex(set) - from + 1;
    }
    if (length == 0 || !buffer || capacity == 0) return 0;
    const uint64_t to = from + length;
    View v = viewOf(set);
    uint64_t written = 0, last = 0;
    // Ranges that end before the window are skipped by the search; the bounds of the inner loop
    // clip those that stick out of it.
    for (int64_t i = firstEndingAfter(v, from, false); i < v.count && written < capacity; ++i) {
        const TVXIndexRange& r = v.ranges[i];
        if (r.location >= to) break;
        uint64_t end = std::min(endOf(r), to);
        for (uint64_t index = std::max(r.location, from); index < end && written < capacity; ++index) {
            buffer[written++] = index;
            last = index;
        }
    }
    // With 1-3 and 7, a window of 0 with length 10 and room for 2 yields 1 and 2, and the window
    // becomes 3 with length 7. The next call yields 3 and 7 and leaves 8 with length 2. A call
    // that writes nothing leaves the window alone, so 0 is the sign to stop.
    if (range && written) {
        uint64_t moved = last + 1 - range->location;
        range->location = last + 1;
        range->length = range->length > moved ? range->length - moved : 0;
    }
    return written;
}

std::string TVXIndexSetCopyDescriptionText(TVXIndexSet* set) {
    if (!set) return "indexSet (no index)";
    View v = viewOf(set);
    if (v.count == 0) return "indexSet (no index)";
    // The longest text is the heading: 45 fixed characters, two numbers of up to 20 digits and the
    // terminator, 86 bytes in all.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "[number of indexes: %" PRIu64 " (in %" PRIu64 " ranges), indexes: (",
                  TVXIndexSetGetCount(set), static_cast<uint64_t>(v.count));
    std::string text = std::string("indexSet ") + buffer;
    for (int64_t i = 0; i < v.count; ++i) {
        const TVXIndexRange& r = v.ranges[i];
        if (i) text += " ";
        if (r.length == 1)
            std::snprintf(buffer, sizeof buffer, "%" PRIu64, r.location);
        else
            std::snprintf(buffer, sizeof buffer, "%" PRIu64 "-%" PRIu64, r.location, endOf(r) - 1);
        text += buffer;
    }
    return text + ")]";
}

void TVXIndexSetAddIndex(TVXIndexSet* set, uint64_t index) { TVXIndexSetAddIndexesInRange(set, index, 1); }

void TVXIndexSetAddIndexesInRange(TVXIndexSet* set, uint64_t location, uint64_t length) {
    if (!TVX_CHECK_ARGUMENT(set)) return;
    length = clampedLength(location, length);
    if (length == 0) return;
    const uint64_t end = location + length;
    View v = viewOf(set);
    // Every range that overlaps or touches the new one merges with it.
    int64_t first = firstEndingAfter(v, location, true);
    int64_t last = lastStartingBefore(v, end, true);
    // The searches cross when nothing overlaps or touches, and first is then the position that
    // keeps the order: adding 6 to 1-3 and 10 gives first = 1, last = 0.
    if (first > last) {
        TVXIndexRange added = {location, length};
        splice(set, first, 0, &added, 1);
        return;
    }
    uint64_t from = std::min(location, v.ranges[first].location);
    uint64_t to = std::max(end, endOf(v.ranges[last]));
    TVXIndexRange merged = {from, to - from};
    splice(set, first, last - first + 1, &merged, 1);
}

void TVXIndexSetAddIndexes(TVXIndexSet* set, TVXIndexSet* other) {
    // Adding a set to itself changes nothing, and leaving early keeps the loop from reading ranges
    // of a set that is being edited.
    if (!TVX_CHECK_ARGUMENT(set) || !other || other == set) return;
    View v = viewOf(other);
    for (int64_t i = 0; i < v.count; ++i) TVXIndexSetAddIndexesInRange(set, v.ranges[i].location, v.ranges[i].length);
}

void TVXIndexSetRemoveIndex(TVXIndexSet* set, uint64_t index) { TVXIndexSetRemoveIndexesInRange(set, index, 1); }

void TVXIndexSetRemoveIndexesInRange(TVXIndexSet* set, uint64_t location, uint64_t length) {
    if (!TVX_CHECK_ARGUMENT(set)) return;
    length = clampedLength(location, length);
    if (length == 0) return;
    const uint64_t end = location + length;
    View v = viewOf(set);
    // Strict comparisons, unlike in adding: a range that merely touches the removed span loses
    // nothing.
    int64_t first = firstEndingAfter(v, location, false);
    int64_t last = lastStartingBefore(v, end, false);
    if (first > last) return;
    // What sticks out on the left of the first range and on the right of the last survives.
    // Removing 4-6 from 1-10 leaves 1-3 and 7-10, so a removal can need one more range than before
    // and may have to allocate.
    TVXIndexRange pieces[2];
    int64_t kept = 0;
    if (v.ranges[first].location < location)
        pieces[kept++] = {v.ranges[first].location, location - v.ranges[first].location};
    if (endOf(v.ranges[last]) > end) pieces[kept++] = {end, endOf(v.ranges[last]) - end};
    splice(set, first, last - first + 1, pieces, kept);
}

void TVXIndexSetRemoveIndexes(TVXIndexSet* set, TVXIndexSet* other) {
    if (!TVX_CHECK_ARGUMENT(set) || !other) return;
    View v = viewOf(other);
    // The other set may be this one, which changes as its ranges go.
    std::vector<TVXIndexRange> ranges(v.ranges, v.ranges + v.count);
    for (const TVXIndexRange& r : ranges) TVXIndexSetRemoveIndexesInRange(set, r.location, r.length);
}

void TVXIndexSetRemoveAllIndexes(TVXIndexSet* set) {
    if (!TVX_CHECK_ARGUMENT(set)) return;
    // The store has to be freed before the next line writes the inline range over its pointer.
    if (!isSingle(set)) TVXFree(set->storage.store);
    set->storage.single = {0, 0};
    set->flags = static_cast<uint8_t>((set->flags & kTVXIndexSetMutable) | kTVXIndexSetEmpty | kTVXIndexSetSingleRange);
}

bool RfEqualRanges(TVXIndexRange a, TVXIndexRange b) { return a.location == b.location && a.length == b.length; }
