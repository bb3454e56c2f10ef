/*
 * Keeps an ordered list of value and key pairs in parallel vectors, with optional vectors of
 * cached hashes beside them. The mutators that announce check `announces_` and run a private
 * worker either directly or between `willChangeEntry` and `didChangeEntry`. Workers test their
 * arguments first and touch the vectors afterwards, so that a refused change leaves the entries as
 * they were. Lookups answer with the lowest matching position: short lists are scanned, while
 * lists above `kIndexedCount` can use a hash index that is built on the first lookup. An index
 * records positions, so a change that shifts entries drops it, and appending, replacing or erasing
 * the last entry updates it in place.
 */
#include "graph/GFList.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <bit>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "graph/GFException.h"
#include "graph/GFGraph.h"
#include "graph/GFNode.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsScopeGuard.h"

KS_DEFINE_CLASS(GFList, KsObject, ksFactory<GFList>())
KS_REGISTER_CLASS(GFList)

std::atomic<uint64_t> GFList::sStructureGeneration{1};

void GFList::noteStructureChangeFrom(GFNode* node) {
    // One generation is drawn and stamped on the node and on each graph that encloses it, so the
    // whole chain carries the same number.
    const uint64_t generation = noteStructureChange();
    for (GFNode* n = node; n; n = n->graph()) n->_noteStructureEpoch(generation);
}

namespace {

// Zero means that no override is set. Relaxed access is enough because no other data is published
// along with this number.
std::atomic<unsigned> gProcessorCountOverride{0};

unsigned activeProcessorCount() {
    unsigned forced = gProcessorCountOverride.load(std::memory_order_relaxed);
    if (forced) return forced;
    // sysconf gives -1 on failure. That counts as one processor, which sends `enumerate` down its
    // serial path.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

// The bytes an entry takes in the per-entry vectors a list with these flags keeps.
size_t entryBytes(uint64_t flags) {
    // The value and the key are stored in each list; a cached hash adds one size_t for each cache
    // flag. The total decides how many entries fit in the first room, so a new per-entry vector
    // must be counted here as well.
    size_t each = 2 * sizeof(KsValue);
    if (flags & GFList::kValueHashCache) each += sizeof(size_t);
    if (flags & GFList::kKeyHashCache) each += sizeof(size_t);
    return each;
}

bool sameObject(const KsValue& a, const KsValue& b) {
    // Two objects match by address alone, without running their equality. A pair with at least one
    // non-object is compared with ==.
    if (a.isObject() && b.isObject()) return a.getIfObject() == b.getIfObject();
    return a == b;
}

}  // namespace

GFList::GFList() : GFList(0, kDefaultFlags) {}

GFList::GFList(size_t capacity, uint64_t flags) { initWithCapacity(capacity, flags); }

GFList::~GFList() = default;

void GFList::initWithCapacity(size_t capacity, uint64_t flags) {
    flags_ = flags;
    // `capacity_` is the capacity the list reports, not the size of the vectors. A request for 0
    // or 5 becomes 8, and a request for 20 stays 20.
    capacity_ = std::max<size_t>(capacity, 8);
    count_ = 0;
    values_.clear();
    keys_.clear();
    hashValues_.clear();
    hashKeys_.clear();
    keysRemoved();
    invalidateIndexes();
    // The default room is taken with the first entry (many lists stay empty, and factories of
    // subclasses initialise a list twice); a larger room asked for is taken now.
    if (capacity_ > 8) try {
            reserveStorage(capacity_);
        } catch (const std::bad_alloc&) {
            GFThrowException(this, "initWithCapacity:optionFlags:", KsGenericException, "Memory allocation failed");
        }
}

void GFList::reserveStorage(size_t n) {
    // A vector capacity of zero shows that nothing has been stored yet, so the room is opened here
    // for the first time. `values_` stands for all the vectors, since they are reserved together.
    // The room is sized for n entries across every kept vector before the individual reserves
    // below.
    if (!room_.isOpen() && values_.capacity() == 0)
        room_.open(n * entryBytes(flags_));
    else if (room_.isInline() && values_.capacity() < n)
        room_.moveToHeap(n * entryBytes(flags_));
    values_.reserve(n);
    keys_.reserve(n);
    if (flags_ & kValueHashCache) hashValues_.reserve(n);
    if (flags_ & kKeyHashCache) hashKeys_.reserve(n);
}

Ref<GFList> GFList::list() { return makeRef<GFList>(); }

Ref<GFList> GFList::createWithClass(KsClass* listClass, size_t capacity, uint64_t flags) {
    // A null class means a plain GFList. Any other class goes through its own factory, which knows
    // nothing of the capacity and flags, so these are applied by a further `initWithCapacity`.
    if (!listClass || listClass == GFList::staticClass()) return makeRef<GFList>(capacity, flags);
    Ref<GFList> list = ksCast<GFList>(listClass->createInstance());
    if (list) list->initWithCapacity(capacity, flags);
    return list;
}

Ref<GFList> GFList::makeWithList(const GFList* list) {
    if (!list) {
        // There is no list yet to report the error on, so an empty one is made to serve as the
        // receiver in the exception.
        Ref<GFList> receiver = makeRef<GFList>();
        GFThrowException(receiver.get(), "initWithList:", KsGenericException, "Argument \"%s\" cannot be null", "list");
    }
    // The copy has the class and flags of the source and room for exactly its entries, subject to
    // the minimum of 8.
    Ref<GFList> copy = createWithClass(list->ksClass(), list->count(), list->flags());
    copy->addEntriesFromList(list);
    return copy;
}

Ref<GFList> GFList::makeWithObjects(const KsArray& objects, const KsArray& keys, uint64_t flags) {
    Ref<GFList> list = makeRef<GFList>(objects.size(), flags);
    if (keys.size() != objects.size())
        GFThrowException(list.get(), "initWithObjects:keys:optionFlags:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "keys", "[keys count] == [objects count]");
    for (size_t i = 0; i < objects.size(); ++i) list->addObject(objects[i], keys[i]);
    return list;
}

Ref<GFList> GFList::copy() const { return makeWithList(this); }

// An index past the end gives a null value instead of an exception. In a list that allows null
// values, the result alone does not tell the two cases apart.
KsValue GFList::objectAtIndex(size_t index) const { return index < count_ ? values_[index] : KsValue(); }

KsValue GFList::keyAtIndex(size_t index) const { return index < count_ ? keys_[index] : KsValue(); }

size_t GFList::find(const Values& items, const Hashes* hashes, const KsValue& item, bool identityOnly) const {
    // Leaving early on an empty list saves hashing the item.
    if (count_ == 0) return kNotFound;
    if (hashes) {
        // With cached hashes, equality runs only where the stored hash agrees, and the cheap
        // identity test comes before it. Equal items must therefore have equal hashes, or they are
        // passed over. `identityOnly` plays no part in this branch.
        size_t h = hashOf(item);
        for (size_t i = 0; i < count_; ++i) {
            if ((*hashes)[i] != h) continue;
            if (sameObject(items[i], item) || items[i] == item) return i;
        }
        return kNotFound;
    }
    for (size_t i = 0; i < count_; ++i) {
        if (identityOnly ? sameObject(items[i], item) : items[i] == item) return i;
    }
    return kNotFound;
}

void GFList::Positions::clear() {
    // With no entries in use each slot is already free, so there is nothing to wipe. The slot
    // array keeps its size for the next build.
    if (used_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
}

void GFList::Positions::reserve(size_t n) {
    // Picks the smallest power of two, from 32 up, that leaves the table at most half full. For n
    // = 100 it goes 32, 64, 128, 256 and stops, as 256 is at least 200. The table is never made
    // smaller here.
    size_t slots = 32;
    while (slots < 2 * n) slots *= 2;
    if (slots > slots_.size()) rehash(slots);
}

void GFList::Positions::rehash(size_t slots) {
    // The new array is allocated before anything is changed, so a failed allocation leaves the
    // table as it was. After the swap, `old` holds the former slots.
    std::vector<Slot> old(slots);
    old.swap(slots_);
    // `slots` must be a power of two. For 256 slots the shift is 64 - 8 = 56, and a 64-bit number
    // shifted right by 56 lies between 0 and 255.
    shift_ = unsigned(64 - std::countr_zero(slots));
    for (const Slot& s : old) {
        if (s.position == kFree) continue;
        // The hash kept in the slot is enough to place the entry again, so the list itself is not
        // consulted. `used_` stays the same because the same entries are put back.
        size_t i = home(s.hash);
        while (slots_[i].position != kFree) i = (i + 1) & mask();
        slots_[i] = s;
    }
}

void GFList::Positions::insert(size_t hash, size_t position) {
    // At least half of the slots stay free, which also guarantees that the probing loops end. With
    // 32 slots the 16th entry still fits, since 2 * 16 is not above 32; the 17th doubles the table
    // to 64.
    if (2 * (used_ + 1) > slots_.size()) rehash(slots_.empty() ? 32 : 2 * slots_.size());
    size_t i = home(hash);
    while (slots_[i].position != kFree) i = (i + 1) & mask();
    // Entries with equal hashes each take their own slot, so one hash can lead to several
    // positions.
    slots_[i] = Slot{hash, position};
    ++used_;
}

bool GFList::Positions::erase(size_t hash, size_t position) {
    if (used_ == 0) return false;
    size_t i = home(hash);
    // Hash and position must both match, because several positions may share a hash. Reaching a
    // free slot proves that the pair is absent.
    while (slots_[i].hash != hash || slots_[i].position != position) {
        if (slots_[i].position == kFree) return false;
        i = (i + 1) & mask();
    }
    // Each later entry of the run whose home does not lie after the freed slot (going round the
    // array) moves into it, and its own slot becomes the free one.
    for (size_t next = (i + 1) & mask(); slots_[next].position != kFree; next = (next + 1) & mask()) {
        // Distances are masked so that they hold across the end of the array. With slot 5 freed,
        // an entry in slot 7 whose home is 5 gives 2 >= 2 and moves to 5. An entry in slot 6 whose
        // home is 6 gives 0 >= 1 and stays, since a probe from its home would not find it in slot
        // 5.
        const size_t wanted = home(slots_[next].hash);
        if (((next - wanted) & mask()) >= ((next - i) & mask())) {
            slots_[i] = slots_[next];
            i = next;
        }
    }
    // The gap left at the end becomes a truly free slot, not a marker for a deleted one. That is
    // why searches can stop at the first free slot.
    slots_[i] = Slot{};
    --used_;
    return true;
}

const GFList::Index& GFList::keyIndex() const {
    if (!keyIndex_.valid) {
        // Clearing comes before reserving, otherwise a rehash would carry stale positions into the
        // larger table.
        keyIndex_.positions.clear();
        keyIndex_.positions.reserve(count_);
        for (size_t i = 0; i < count_; ++i) keyIndex_.positions.insert(keyHashAt(i), i);
        // The index is marked valid last, so an exception during the build leaves it to be rebuilt
        // by the next lookup.
        keyIndex_.valid = true;
    }
    return keyIndex_;
}

const GFList::Index& GFList::valueIndex() const {
    // Built on demand in the same way as the key index, so a lookup through a const list may write
    // to this cached state.
    if (!valueIndex_.valid) {
        valueIndex_.positions.clear();
        valueIndex_.positions.reserve(count_);
        for (size_t i = 0; i < count_; ++i) valueIndex_.positions.insert(valueHashAt(i), i);
        valueIndex_.valid = true;
    }
    return valueIndex_;
}

// Keeps the indexes that are built in step with an entry appended at `index` (== count_ - 1).
void GFList::indexAppend(size_t index) {
    try {
        if (keyIndex_.valid) keyIndex_.positions.insert(keyHashAt(index), index);
        if (valueIndex_.valid) valueIndex_.positions.insert(valueHashAt(index), index);
    } catch (...) {
        // The entry is already in the list at this point, and the index only speeds up searches. A
        // failure here drops the indexes rather than failing the insertion.
        invalidateIndexes();
    }
}

// Before the last entry goes.
void GFList::indexEraseLast() {
    // Must run while `count_` and the vectors still include the entry, because its hashes are read
    // from there. Removing the last entry moves no other one, so the remaining positions stay
    // correct.
    const size_t last = count_ - 1;
    auto erase = [last](Index& index, size_t h) {
        // A pair that cannot be found means the index no longer matches the list, so it is given
        // up and built anew when next needed.
        if (index.valid && !index.positions.erase(h, last)) index.valid = false;
    };
    erase(keyIndex_, keyHashAt(last));
    erase(valueIndex_, valueHashAt(last));
}

void GFList::indexReplace(Index& index, size_t oldHash, size_t newHash, size_t position) {
    // With an unchanged hash the stored pair of hash and position is still right, even though the
    // entry itself is a different one.
    if (!index.valid || oldHash == newHash) return;
    if (!index.positions.erase(oldHash, position)) {
        index.valid = false;
        return;
    }
    try {
        index.positions.insert(newHash, position);
    } catch (...) {
        // The old pair is gone and the new one could not be stored, so this position would be
        // missing from the index if it stayed valid.
        index.valid = false;
    }
}

size_t GFList::indexOfObject(const KsValue& value) const {
    // A list that does not allow null values cannot hold one, so the search is skipped.
    if (value.isNull() && !(flags_ & kNullValues)) return kNotFound;
    if (count_ > kIndexedCount && valuesIndexed()) {
        size_t found = kNotFound;
        valueIndex().positions.forEach(hashOf(value), [&](size_t i) {
            // Candidates come in the order of the table, not of the list. Keeping the smallest
            // position gives the same answer as a scan from the front, and testing `i < found`
            // first saves needless comparisons.
            if (i < found && (sameObject(values_[i], value) || values_[i] == value)) found = i;
        });
        return found;
    }
    return find(values_, (flags_ & kValueHashCache) ? &hashValues_ : nullptr, value, false);
}

size_t GFList::indexOfIdenticalObject(const KsObject* object) const {
    if (!object) return kNotFound;
    if (count_ > kIndexedCount && valuesIndexed()) {
        size_t found = kNotFound;
        // The object is looked up by its hash and then confirmed by its address. An object whose
        // hash changes while it is indexed would no longer be found this way.
        valueIndex().positions.forEach(object->hash(), [&](size_t i) {
            if (i < found && values_[i].getIfObject() == object) found = i;
        });
        return found;
    }
    for (size_t i = 0; i < count_; ++i)
        if (values_[i].getIfObject() == object) return i;
    return kNotFound;
}

size_t GFList::indexOfKey(const KsValue& key) const {
    if (key.isNull() && !(flags_ & kNullKeys)) return kNotFound;
    bool cached = flags_ & kKeyHashCache;
    // Keys are matched by identity alone only when the list does not own them and caches no
    // hashes. With a hash cache, equal but distinct key objects match too.
    bool identityOnly = !cached && (flags_ & kKeysNotOwned);
    if (count_ > kIndexedCount) {
        size_t found = kNotFound;
        keyIndex().positions.forEach(keyHash(key), [&](size_t i) {
            if (i >= found) return;
            if (identityOnly ? sameObject(keys_[i], key) : (sameObject(keys_[i], key) || keys_[i] == key)) found = i;
        });
        return found;
    }
    return find(keys_, cached ? &hashKeys_ : nullptr, key, identityOnly);
}

// indexOfKey for a list that caches key hashes, with the key's hash given.
size_t GFList::indexOfCachedKey(const KsValue& key, size_t hash) const {
    if (count_ > kIndexedCount) {
        size_t found = kNotFound;
        keyIndex().positions.forEach(hash, [&](size_t i) {
            if (i < found && (sameObject(keys_[i], key) || keys_[i] == key)) found = i;
        });
        return found;
    }
    for (size_t i = 0; i < count_; ++i)
        if (hashKeys_[i] == hash && (sameObject(keys_[i], key) || keys_[i] == key)) return i;
    return kNotFound;
}

size_t GFList::indexOfKey(std::string_view key) const {
    if (count_ == 0) return kNotFound;
    if (count_ > kIndexedCount) {
        size_t found = kNotFound;
        // Finds a string key only if the index stored the same number for it as std::hash gives
        // for a string_view. A change to the way string keys are hashed has to be made here as
        // well.
        keyIndex().positions.forEach(std::hash<std::string_view>()(key), [&](size_t i) {
            if (i >= found) return;
            const std::string* s = keys_[i].getIfString();
            if (s && *s == key) found = i;
        });
        return found;
    }
    // A few keys are compared as they are: hashing the key would cost more than the comparisons.
    if ((flags_ & kKeyHashCache) && count_ > kScannedCount) {
        size_t h = std::hash<std::string_view>()(key);
        for (size_t i = 0; i < count_; ++i) {
            if (hashKeys_[i] != h) continue;
            // A key that is not a string can share the hash, so the type is checked before the
            // text.
            const std::string* s = keys_[i].getIfString();
            if (s && *s == key) return i;
        }
        return kNotFound;
    }
    for (size_t i = 0; i < count_; ++i) {
        const std::string* s = keys_[i].getIfString();
        // Comparing the lengths first rules out most keys without looking at their characters.
        if (s && s->size() == key.size() && *s == key) return i;
    }
    return kNotFound;
}

std::string GFList::_firstFreeKey(std::string_view stem) const {
    std::string base(stem);
    auto it = freeKeys_.find(base);
    // Starts from the suffix remembered for this stem, or from 1. With "a_1" and "a_2" taken, the
    // first call for "a" returns "a_3" and remembers 3, so the next call does not try 1 and 2
    // again. The shortcut holds only while no key leaves the list, as a removal could free a lower
    // suffix.
    size_t n = it == freeKeys_.end() ? 1 : it->second;
    std::string key;
    for (;; ++n) {
        key = base + "_" + std::to_string(n);
        if (indexOfKey(std::string_view(key)) == kNotFound) break;
    }
    // Every suffix below n is taken; the caller may take n itself.
    if (it == freeKeys_.end())
        freeKeys_.emplace(std::move(base), n);
    else
        it->second = n;
    return key;
}

KsValue GFList::objectForKey(const KsValue& key) const {
    size_t i = indexOfKey(key);
    return i == kNotFound ? KsValue() : values_[i];
}

KsValue GFList::keyForObject(const KsValue& value) const {
    size_t i = indexOfObject(value);
    return i == kNotFound ? KsValue() : keys_[i];
}

std::optional<KsArray> GFList::arrayOfObjects() const {
    // An empty list gives no array at all rather than an empty one, so callers must test the
    // optional.
    if (!count_) return std::nullopt;
    return KsArray(KsArray::Storage(values_.begin(), values_.end()));
}

std::optional<KsArray> GFList::arrayOfKeys() const {
    if (!count_) return std::nullopt;
    return KsArray(KsArray::Storage(keys_.begin(), keys_.end()));
}

std::optional<KsDictionary> GFList::dictionary() const {
    // A dictionary needs distinct keys that are not null, and the flags are what guarantee this.
    // The test comes before the one for emptiness, so an empty list with unsuitable flags throws
    // as well.
    if (!(flags_ & kUniqueKeys) || (flags_ & kNullKeys))
        GFThrowException(this, "dictionary", KsInternalInconsistencyException, "Inconsistent state");
    if (!count_) return std::nullopt;
    KsDictionary result;
    for (size_t i = 0; i < count_; ++i) {
        // Dictionaries are keyed by strings: other keys use their description.
        const std::string* s = keys_[i].getIfString();
        result.set(s ? *s : keys_[i].description(), values_[i]);
    }
    return result;
}

std::string GFList::description() const {
    std::string text = KsFormat("<%@ = %p | capacity = %i | count = %i>", className(), static_cast<const void*>(this),
                                static_cast<int>(capacity_), static_cast<int>(count_));
    if (count_) {
        text += " (\n";
        for (size_t i = 0; i < count_; ++i)
            text += KsFormat("%i: \"%@\" = %@\n", static_cast<int>(i), keys_[i], values_[i]);
        text += ")";
    }
    return text;
}

void GFList::grow() {
    try {
        // Called when `count_` has reached `capacity_`. From 16 with vectors of 16, the reported
        // capacity becomes 24 and the storage max(24, 32) = 32. The next growth reports 32 and
        // needs no allocation.
        capacity_ += 8;
        // The slots reported grow by 8; the storage itself grows geometrically so that long lists
        // are built in linear time.
        if (values_.capacity() < capacity_) reserveStorage(std::max(capacity_, values_.capacity() * 2));
    } catch (const std::bad_alloc&) {
        GFThrowException(this, "insertObject:atIndex:forKey:", KsGenericException, "Memory allocation failed");
    }
}

// Both hooks do nothing here. `announcing` and `removeAllObjects` call them around a change.
void GFList::willChangeEntry(const KsValue&) {}

void GFList::didChangeEntry(const KsValue&) {}

template <class Change>
void GFList::announcing(const KsValue& key, const Change& change) {
    willChangeEntry(key);
    // Set up before the change, so that the closing announcement is made even when the change
    // throws and each opening one has its counterpart. The key is held by reference, which is why
    // callers that overwrite or remove an entry pass in a copy of its key.
    KsScopeExit announce([&] { didChangeEntry(key); });
    change();
}

void GFList::insertObject(const KsValue& value, size_t index, const KsValue& key) {
    if (!announces_) return insertEntry(value, index, key);
    announcing(key, [&] { insertEntry(value, index, key); });
}

void GFList::insertEntry(const KsValue& value, size_t index, const KsValue& key) {
    static const char* const kSel = "insertObject:atIndex:forKey:";
    // All refusals come before the first change to the vectors. A null that the flags allow is
    // exempt from the uniqueness tests below, so it may occur more than once.
    if (value.isNull() && !(flags_ & kNullValues))
        GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "object");
    if (key.isNull() && !(flags_ & kNullKeys))
        GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "key");
    if (index > count_)
        GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "index",
                         "index <= _count");
    if ((flags_ & kUniqueValues) && !value.isNull() && indexOfObject(value) != kNotFound)
        GFThrowException(this, kSel, KsGenericException, "Object %@ already in list", value);
    // A cached key hash is worked out once, for the uniqueness test and the cache.
    const bool cachesKeys = flags_ & kKeyHashCache;
    const size_t keyHashValue = cachesKeys ? hashOf(key) : 0;
    if ((flags_ & kUniqueKeys) && !key.isNull() &&
        (cachesKeys ? indexOfCachedKey(key, keyHashValue) : indexOfKey(key)) != kNotFound)
        GFThrowException(this, kSel, KsGenericException, "Key \"%@\" already in list", key);
    if (count_ == capacity_) {
        // The reported capacity is used up. The other branch covers vectors that are full below
        // that capacity, as in a new list that has stored nothing yet or one that has filled its
        // first room.
        grow();
    } else if (values_.capacity() == count_) {
        try {
            // A new list starts in the room its object holds.
            reserveStorage(count_ == 0 ? std::min(capacity_, GFListFirstRoom::kInlineBytes / entryBytes(flags_))
                                       : capacity_);
        } catch (const std::bad_alloc&) {
            GFThrowException(this, kSel, KsGenericException, "Memory allocation failed");
        }
    }
    structureChanged();
    // Room has been made before any vector is touched. An allocation that failed between these
    // steps would leave the parallel vectors with different lengths.
    if (index == count_) {
        values_.push_back(value);
        keys_.push_back(key);
        if (flags_ & kValueHashCache) hashValues_.push_back(hashOf(value));
        if (cachesKeys) hashKeys_.push_back(keyHashValue);
    } else {
        // Entries from `index` on move up by one, which makes their positions in both indexes
        // stale. The indexes are therefore dropped below, while an append only adds one position.
        values_.insert(values_.begin() + index, value);
        keys_.insert(keys_.begin() + index, key);
        if (flags_ & kValueHashCache) hashValues_.insert(hashValues_.begin() + index, hashOf(value));
        if (cachesKeys) hashKeys_.insert(hashKeys_.begin() + index, keyHashValue);
    }
    ++count_;
    if (index + 1 == count_)
        indexAppend(index);
    else
        invalidateIndexes();
}

void GFList::addEntriesFromList(const GFList* list) {
    if (!list) return;
    // A list added to itself appends each of its original entries once.
    size_t n = list->count_;
    for (size_t i = 0; i < n; ++i) addObject(list->values_[i], list->keys_[i]);
}

void GFList::addEntriesFromDictionary(const KsDictionary& dictionary) {
    for (const auto& [key, value] : dictionary) addObject(value, KsValue(key));
}

void GFList::setObject(const KsValue& value, const KsValue& key) {
    if (!announces_) return setEntryForKey(value, key);
    announcing(key, [&] { setEntryForKey(value, key); });
}

void GFList::setEntryForKey(const KsValue& value, const KsValue& key) {
    // The key decides the outcome. If it is present, a null value removes the entry and any other
    // value replaces it in place; if it is absent, a null value does nothing and any other value
    // is appended.
    size_t index = indexOfKey(key);
    if (key.isNull())
        GFThrowException(this, "setObject:forKey:", KsGenericException, "Argument \"%s\" cannot be null", "key");
    if (index != kNotFound) {
        if (value.isNull()) {
            eraseAt(index);
            return;
        }
        // Storing what is already there is no change. The test has to come before the uniqueness
        // test, which would otherwise find the value in its own place and refuse it.
        if (sameObject(values_[index], value)) return;
        if ((flags_ & kUniqueValues) && indexOfObject(value) != kNotFound)
            GFThrowException(this, "setObject:forKey:", KsGenericException, "Object %@ already in list", value);
        replaceValueAt(index, value);
        return;
    }
    // Calls the worker and not `insertObject`, because `setObject` has already announced the
    // change and a second announcement would be nested in the first.
    if (!value.isNull()) insertEntry(value, count_, key);
}

void GFList::setObjectAtIndex(const KsValue& value, size_t index) {
    if (!announces_) return setObjectAt(value, index);
    // The key is copied before the change is announced. For an index out of range it is null, and
    // `setObjectAt` then throws between the two announcements.
    KsValue key = keyAtIndex(index);
    announcing(key, [&] { setObjectAt(value, index); });
}

void GFList::setObjectAt(const KsValue& value, size_t index) {
    static const char* const kSel = "setObject:atIndex:";
    if (value.isNull() && !(flags_ & kNullValues))
        GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "object");
    if (index >= count_)
        GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "index",
                         "index < _count");
    if ((flags_ & kUniqueValues) && indexOfObject(value) != kNotFound)
        GFThrowException(this, kSel, KsGenericException, "Object %@ already in list", value);
    if (value.isObject() && sameObject(values_[index], value)) return;
    replaceValueAt(index, value);
}

void GFList::replaceValueAt(size_t index, const KsValue& value) {
    // The former hash has to be read before the value is overwritten, since it is needed to find
    // the old pair in the index.
    const size_t oldHash = valueIndex_.valid ? valueHashAt(index) : 0;
    structureChanged();
    values_[index] = value;
    // The cache is refreshed before the new hash is read for the index on the next line, so that
    // both agree on the new value.
    if (flags_ & kValueHashCache) hashValues_[index] = hashOf(value);
    if (valueIndex_.valid) indexReplace(valueIndex_, oldHash, valueHashAt(index), index);
}

void GFList::setKeyAtIndex(const KsValue& key, size_t index) {
    if (!announces_) return setKeyAt(key, index);
    // The entry's former key, held until the change has been announced as finished.
    KsValue former = keyAtIndex(index);
    announcing(former, [&] { setKeyAt(key, index); });
}

void GFList::setKeyAt(const KsValue& key, size_t index) {
    static const char* const kSel = "setKey:atIndex:";
    if (key.isNull() && !(flags_ & kNullKeys))
        GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "key");
    if (index >= count_)
        GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "index",
                         "index < _count");
    if ((flags_ & kUniqueKeys) && indexOfKey(key) != kNotFound)
        GFThrowException(this, kSel, KsGenericException, "Key \"%@\" already in list", key);
    if (key.isObject() && sameObject(keys_[index], key)) return;
    // Taken while the former key is still in place; afterwards its pair in the index could not be
    // located.
    const size_t oldHash = keyIndex_.valid ? keyHashAt(index) : 0;
    // Overwriting a key takes the former one out of the list, so this counts as a removal. A
    // suffix that `_firstFreeKey` took for used may be free again.
    keysRemoved();
    keys_[index] = key;
    if (flags_ & kKeyHashCache) hashKeys_[index] = hashOf(key);
    if (keyIndex_.valid) indexReplace(keyIndex_, oldHash, keyHashAt(index), index);
}

void GFList::eraseAt(size_t index) {
    // The caller must make sure that `index` is below `count_`; it is not checked here.
    structureChanged();
    keysRemoved();
    // The indexes are handled first, while the entry and `count_` are still unchanged, as
    // `indexEraseLast` needs both. Erasing an earlier entry moves all later ones down, so the
    // indexes are dropped instead.
    if (index + 1 == count_)
        indexEraseLast();
    else
        invalidateIndexes();
    values_.erase(values_.begin() + index);
    keys_.erase(keys_.begin() + index);
    if (flags_ & kValueHashCache) hashValues_.erase(hashValues_.begin() + index);
    if (flags_ & kKeyHashCache) hashKeys_.erase(hashKeys_.begin() + index);
    --count_;
}

void GFList::removeObjectAtIndex(size_t index) {
    // An index out of range is ignored without an exception or an announcement, unlike in
    // `setObjectAtIndex`.
    if (index >= count_) return;
    if (!announces_) return eraseAt(index);
    // A copy is needed because erasing the entry destroys the stored key, which is still to be
    // named in the closing announcement.
    KsValue key = keys_[index];
    announcing(key, [&] { eraseAt(index); });
}

void GFList::removeObject(const KsValue& value) {
    // The searched value is held by `held` while entries go, so removing the entry that holds
    // its last reference does not destroy it mid-search.
    KsValue held = value;
    for (;;) {
        size_t index = indexOfObject(held);
        if (index == kNotFound) break;
        // Each removal is announced on its own. The search then starts again from the front,
        // because later entries have moved down.
        removeObjectAtIndex(index);
        if (flags_ & kUniqueValues) break;
    }
}

void GFList::removeObjectForKey(const KsValue& key) {
    // The argument may refer to a key stored in this list, so a copy keeps it usable while entries
    // are erased.
    KsValue held = key;
    for (;;) {
        size_t index = indexOfKey(held);
        if (index == kNotFound) break;
        removeObjectAtIndex(index);
        if (flags_ & kUniqueKeys) break;
    }
}

void GFList::removeAllObjects() {
    if (!announces_) return removeAll();
    // Every key is announced before the removal and again, in the same order, after it.
    std::vector<KsValue> keys(keys_.begin(), keys_.begin() + count_);
    for (const KsValue& key : keys) willChangeEntry(key);
    // Declared after `keys`, so it runs before that vector is destroyed, and it also runs if the
    // removal throws.
    KsScopeExit announce([&] {
        for (const KsValue& key : keys) didChangeEntry(key);
    });
    removeAll();
}

void GFList::removeAll() {
    // Entries are released after the list is empty, so destructors that look at the list see it
    // in a consistent state.
    Values values(values_.get_allocator()), keys(keys_.get_allocator());
    structureChanged();
    // The local vectors were built with the allocators of the members. Swapping vectors with
    // unequal allocators is undefined when the allocators are not exchanged too.
    values.swap(values_);
    keys.swap(keys_);
    hashValues_.clear();
    hashKeys_.clear();
    count_ = 0;
    keysRemoved();
    invalidateIndexes();
    // Clearing the positions would keep the slot arrays, so fresh ones are assigned to let go of
    // that memory.
    keyIndex_.positions = Positions();
    valueIndex_.positions = Positions();
    // The members gave up their storage in the swap. Reserving the same amount lets the list be
    // filled again without growing step by step.
    values_.reserve(values.capacity());
    keys_.reserve(keys.capacity());
}

void GFList::moveIndex(size_t source, size_t destination) {
    if (source >= count_)
        GFThrowException(this, "moveIndex:toIndex:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "source", "source < _count");
    if (destination >= count_)
        GFThrowException(this, "moveIndex:toIndex:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "destination", "destination < _count");
    if (source == destination) return;
    structureChanged();
    auto move = [&](auto& v) {
        // An empty vector is a hash cache that this list does not keep, and offsets into it would
        // be out of range. For A B C D, moving 1 to 3 gives A C D B, and moving 3 to 1 gives A D B
        // C.
        if (v.empty()) return;
        if (source < destination)
            std::rotate(v.begin() + source, v.begin() + source + 1, v.begin() + destination + 1);
        else
            std::rotate(v.begin() + destination, v.begin() + source, v.begin() + source + 1);
    };
    move(values_);
    move(keys_);
    move(hashValues_);
    move(hashKeys_);
    invalidateIndexes();
}

void GFList::setIndexOfObject(size_t index, const KsValue& value) {
    // A value that is not in the list gives `kNotFound`, which `moveIndex` refuses as a source. A
    // target past the end is brought down to the last position, and an empty list ends in the same
    // exception.
    size_t source = indexOfObject(value);
    moveIndex(source, count_ ? std::min(index, count_ - 1) : 0);
}

void GFList::setIndexOfKey(size_t index, const KsValue& key) {
    size_t source = indexOfKey(key);
    moveIndex(source, count_ ? std::min(index, count_ - 1) : 0);
}

void GFList::swapEntries(size_t a, size_t b) {
    // Positions are not checked here: `swapIndex`, `reverse` and `quicksort` pass valid ones.
    // Values, keys and cached hashes must be exchanged together, or a cached hash would describe
    // the wrong entry.
    structureChanged();
    invalidateIndexes();
    std::swap(values_[a], values_[b]);
    std::swap(keys_[a], keys_[b]);
    if (flags_ & kValueHashCache) std::swap(hashValues_[a], hashValues_[b]);
    if (flags_ & kKeyHashCache) std::swap(hashKeys_[a], hashKeys_[b]);
}

void GFList::swapIndex(size_t index1, size_t index2) {
    if (index1 >= count_)
        GFThrowException(this, "swapIndex:withIndex:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "index1", "index1 < _count");
    if (index2 >= count_)
        GFThrowException(this, "swapIndex:withIndex:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "index2", "index2 < _count");
    if (index1 != index2) swapEntries(index1, index2);
}

void GFList::reverse() {
    // With five entries this swaps 0 with 4 and 1 with 3, and the middle one stays. For an empty
    // list the loop does not run, so `count_ - 1` is never evaluated.
    for (size_t i = 0; i < count_ / 2; ++i) swapEntries(i, count_ - 1 - i);
}

// Lomuto quicksort with the pivot at the high end. The smaller side of each partition is sorted
// by recursion and the larger one by the loop, so the stack depth stays logarithmic on sorted and
// reverse-sorted input; the partitions are the same as sorting the left side first.
template <class Less>
void GFList::quicksort(size_t low, size_t high, const Less& ascending) {
    while (low < high) {
        // The pivot is held by copy, so it stays alive and unchanged while the comparison runs and
        // entries are swapped.
        KsValue pivotValue = values_[high];
        KsValue pivotKey = keys_[high];
        size_t store = low;
        for (size_t i = low; i < high; ++i) {
            // Entries from `low` to `store` - 1 come before the pivot, and those from `store` to
            // `i` - 1 do not. For 3 1 2 the pivot is 2: the 1 is swapped to the front, giving 1 3
            // 2, and the final swap puts the pivot at `store`, giving 1 2 3. Entries that compare
            // equal may change their order.
            if (ascending(values_[i], keys_[i], pivotValue, pivotKey)) {
                if (i != store) swapEntries(i, store);
                ++store;
            }
        }
        if (store != high) swapEntries(store, high);
        size_t leftCount = store - low;    // entries low .. store-1
        size_t rightCount = high - store;  // entries store+1 .. high
        if (leftCount < rightCount) {
            // A side with fewer than two entries is already sorted. The test also keeps `store` -
            // 1 from wrapping round when `store` is 0.
            if (leftCount >= 2) quicksort(low, store - 1, ascending);
            low = store + 1;
        } else {
            if (rightCount >= 2) quicksort(store + 1, high, ascending);
            // The right side is no larger than the left in this branch, so with fewer than two
            // entries on the left nothing remains to sort.
            if (leftCount < 2) return;
            high = store - 1;
        }
    }
}

void GFList::sortUsingFunction(Function function, void* context) {
    if (!function)
        GFThrowException(this, "sortUsingFunction:context:", KsGenericException, "Argument \"%s\" cannot be null",
                         "function");
    // Also keeps `count_ - 1` from wrapping round on an empty list.
    if (count_ < 2) return;
    quicksort(0, count_ - 1, [&](const KsValue& v, const KsValue& k, const KsValue& pv, const KsValue& pk) {
        // Only a result of exactly -1 places an entry before the pivot. Any other number, -2
        // included, counts as not before it.
        return function(v, k, pv, pk, context) == -1;
    });
}

void GFList::sortUsingComparator(const Comparator& compare) {
    if (!compare)
        GFThrowException(this, "sortUsingComparator:", KsGenericException, "Argument \"%s\" cannot be null", "compare");
    if (count_ < 2) return;
    quicksort(0, count_ - 1, [&](const KsValue& v, const KsValue& k, const KsValue& pv, const KsValue& pk) {
        // The comparator is held to the same exact -1 as the plain function above.
        return compare(v, k, pv, pk) == -1;
    });
}

void GFList::setActiveProcessorCountForTesting(unsigned count) {
    // Passing 0 brings back the processor count reported by the system.
    gProcessorCountOverride.store(count, std::memory_order_relaxed);
}

void GFList::enumerate(uint32_t options, const std::function<void(size_t, bool*)>& call) const {
    unsigned processors = activeProcessorCount();
    // Concurrent enumeration needs at least 32 entries and two processors; otherwise the walk is
    // serial. It takes precedence over `kReverse`, and the block then runs on several threads at
    // once in no fixed order, so it must not change the list.
    if ((options & kConcurrent) && count_ > 31 && processors >= 2) {
        size_t count = count_;
        // At least one entry per chunk, also when the square of the processor count exceeds the count.
        size_t chunkSize = std::max<size_t>(1, count / processors / processors);
        // 100 entries on 4 processors give chunks of 100 / 4 / 4 = 6 entries and 16 chunks, which
        // cover 96. The last 4 are left for the loop after the join.
        size_t chunks = count / chunkSize;
        std::atomic<bool> stopShared{false};
        std::atomic<size_t> nextChunk{0};
        // An exception leaving the block on a helper thread would end the process: the first one
        // stops every thread and is raised again on the caller's thread once they are joined.
        std::exception_ptr failure;
        std::mutex failureMutex;
        auto worker = [&] {
            try {
                for (;;) {
                    // The atomic counter hands each chunk to exactly one thread, so a thread that
                    // finishes early simply takes the next one.
                    size_t c = nextChunk.fetch_add(1);
                    if (c >= chunks) return;
                    for (size_t i = c * chunkSize; i < (c + 1) * chunkSize; ++i) {
                        if (stopShared.load()) return;
                        bool stop = false;
                        call(i, &stop);
                        if (stop) {
                            stopShared.store(true);
                            // Leaves only the current chunk. The thread may draw one more, where
                            // the test of `stopShared` ends it. Calls already running on other
                            // threads are not interrupted.
                            break;
                        }
                    }
                }
            } catch (...) {
                std::lock_guard<std::mutex> guard(failureMutex);
                if (!failure) failure = std::current_exception();
                stopShared.store(true);
            }
        };
        // The calling thread works too, so one helper fewer is started, and there are never more
        // threads than chunks.
        size_t threads = std::min<size_t>(processors, chunks);
        std::vector<std::thread> pool;
        // Reserving up front keeps the vector from reallocating while threads are running. An
        // exception from there would destroy joinable threads, which ends the process.
        pool.reserve(threads ? threads - 1 : 0);
        for (size_t t = 1; t < threads; ++t) {
            try {
                pool.emplace_back(worker);
            } catch (const std::system_error&) {
                break;  // fewer helpers: the chunks are shared among the threads that run
            }
        }
        worker();
        // All helpers are joined before `failure` is read, so no lock is needed for it, and the
        // locals captured by reference outlive their users.
        for (auto& t : pool) t.join();
        if (failure) std::rethrow_exception(failure);
        if (stopShared.load()) return;
        // The entries beyond the last full chunk are visited in order on the calling thread, and
        // only if nothing has asked to stop.
        for (size_t i = chunks * chunkSize; i < count; ++i) {
            bool stop = false;
            call(i, &stop);
            if (stop) return;
        }
        return;
    }
    if (options & kReverse) {
        // The block may remove entries: the walk goes on below the entry it saw last, within
        // the entries that are left.
        for (size_t i = count_; i > 0;) {
            // If the block removes two of five entries while at position 4, `count_` is 3 and the
            // walk goes on at position 2. If it empties the list, the next line ends the walk.
            i = std::min(i, count_);
            if (i-- == 0) return;
            bool stop = false;
            call(i, &stop);
            if (stop) return;
        }
    } else {
        // `count_` is read afresh on each pass, so entries appended by the block are visited too.
        // When the block removes the current entry, its successor moves into that position and is
        // passed over.
        for (size_t i = 0; i < count_; ++i) {
            bool stop = false;
            call(i, &stop);
            if (stop) return;
        }
    }
}

void GFList::enumerateObjectsWithOptions(uint32_t options, const ObjectBlock& block) const {
    if (!block)
        GFThrowException(this, "enumerateObjectsWithOptions:usingBlock:", KsGenericException,
                         "Argument \"%s\" cannot be null", "block");
    enumerate(options, [&](size_t i, bool* stop) { block(values_[i], i, stop); });
}

void GFList::enumerateKeysAndObjectsWithOptions(uint32_t options, const KeyObjectBlock& block) const {
    if (!block)
        GFThrowException(this, "enumerateKeysAndObjectsWithOptions:usingBlock:", KsGenericException,
                         "Argument \"%s\" cannot be null", "block");
    enumerate(options, [&](size_t i, bool* stop) { block(keys_[i], values_[i], stop); });
}

void GFList::applyFunction(ApplyFunction function, void* context) const {
    if (!function)
        GFThrowException(this, "applyFunction:context:", KsGenericException, "Argument \"%s\" cannot be null",
                         "function");
    // Visits entries from first to last on the calling thread; unlike the block variants, the
    // function has no way to stop the walk.
    for (size_t i = 0; i < count_; ++i) function(values_[i], keys_[i], context);
}

void GFList::makeObjectsPerform(const std::function<void(KsObject*)>& action) const {
    if (!action)
        GFThrowException(this, "makeObjectsPerformSelector:", KsGenericException, "Argument \"%s\" cannot be null",
                         "aSelector");
    for (size_t i = 0; i < count_; ++i)
        if (KsObject* o = values_[i].getIfObject()) action(o);
}
