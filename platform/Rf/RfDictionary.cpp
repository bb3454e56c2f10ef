/*
 * Implements a hash table in two parts: entries_ holds the pairs in the order they were added, and
 * index_ maps hash slots to positions in it. A slot holds a position, -1 if unused since the last
 * rebuild, or -2 if its entry was removed. Lookups start at the mixed hash and step slot by slot
 * until they meet the key or a -1, so the index must always keep a -1; add ensures this by
 * rebuilding before more than half the slots are used. Keys and values are held, compared and
 * described through the copied callback tables, and the free functions are null-checking wrappers
 * around the methods.
 */
#include "platform/Rf/RfDictionary.h"

#include <cstdio>
#include <functional>

#include "platform/Rf/RfValue.h"

namespace {

const void* retainObject(RfAllocatorRef, const void* value) { return RfRetain(static_cast<RfTypeRef>(value)); }
void releaseObject(RfAllocatorRef, const void* value) {
    if (value) RfRelease(static_cast<RfTypeRef>(value));
}
Ref<RfString> describeObject(const void* value) { return RfCopyDescription(static_cast<RfTypeRef>(value)); }
bool equalObjects(const void* a, const void* b) {
    return RfEqual(static_cast<RfTypeRef>(a), static_cast<RfTypeRef>(b));
}
RfHashCode hashObject(const void* value) { return RfHash(static_cast<RfTypeRef>(value)); }

// Spreads the bits of a hash over the index (pointer hashes are aligned addresses).
size_t mix(RfHashCode h) {
    // The index looks only at the low bits. Addresses aligned to 16 end in four zero bits, so with
    // 8 slots all of them would start at slot 0 unless higher bits were folded down.
    uint64_t x = h;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<size_t>(x);
}

std::string describe(const void* value, Ref<RfString> (*copyDescription)(const void*)) {
    if (copyDescription) {
        Ref<RfString> d = copyDescription(value);
        // A missing description, or one that is not text, falls through to the address.
        if (const std::string* s = d ? RfStringGetText(d.get()) : nullptr) return *s;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", value);
    return buffer;
}

}  // namespace

const RfDictionaryKeyCallBacks kRfTypeDictionaryKeyCallBacks = {
    0, retainObject, releaseObject, describeObject, equalObjects, hashObject};
const RfDictionaryKeyCallBacks kRfCopyStringDictionaryKeyCallBacks = {
    0, retainObject, releaseObject, describeObject, equalObjects, hashObject};
const RfDictionaryValueCallBacks kRfTypeDictionaryValueCallBacks = {0, retainObject, releaseObject, describeObject,
                                                                    equalObjects};

RfDictionary::RfDictionary(const RfDictionaryKeyCallBacks* keyCallBacks,
                           const RfDictionaryValueCallBacks* valueCallBacks)
    : RfInstance(detail::rfTypeEntry(detail::kRfDictionaryTypeID)),
      hasKeyCallBacks_(keyCallBacks != nullptr),
      hasValueCallBacks_(valueCallBacks != nullptr) {
    // Both tables are copied, so the caller's need not outlive the dictionary.
    if (keyCallBacks) keys_ = *keyCallBacks;
    if (valueCallBacks) values_ = *valueCallBacks;
    setBodyOffset(sizeof(RfDictionary));
}

RfDictionary::~RfDictionary() { clear(); }

// Keys that compare equal must hash equal, because lookups compare hashes before calling equal.
// With no hash callback the address is the hash, so equal keys at different addresses count as
// different.
RfHashCode RfDictionary::hashKey(const void* key) const {
    if (hasKeyCallBacks_ && keys_.hash) return keys_.hash(key);
    return static_cast<RfHashCode>(reinterpret_cast<uintptr_t>(key));
}

bool RfDictionary::keysEqual(const void* a, const void* b) const {
    if (a == b) return true;
    return hasKeyCallBacks_ && keys_.equal && keys_.equal(a, b);
}

// The result is what gets stored, and a callback may answer another pointer than it was given.
const void* RfDictionary::retainKey(const void* key) const {
    return hasKeyCallBacks_ && keys_.retain ? keys_.retain(nullptr, key) : key;
}
const void* RfDictionary::retainValue(const void* value) const {
    return hasValueCallBacks_ && values_.retain ? values_.retain(nullptr, value) : value;
}
void RfDictionary::releaseKey(const void* key) const {
    if (hasKeyCallBacks_ && keys_.release) keys_.release(nullptr, key);
}
void RfDictionary::releaseValue(const void* value) const {
    if (hasValueCallBacks_ && values_.release) values_.release(nullptr, value);
}

// Answers the position in entries_, or -1. On a miss freeSlot gets the slot where the key belongs,
// or SIZE_MAX while there is no index; on a hit it is not written.
long RfDictionary::find(const void* key, RfHashCode hash, size_t* freeSlot) const {
    if (index_.empty()) {
        if (freeSlot) *freeSlot = SIZE_MAX;
        return -1;
    }
    // The slot count is a power of two, so the mask does the work of a modulo and the probe wraps
    // from the last slot to slot 0.
    const size_t mask = index_.size() - 1;
    size_t firstRemoved = SIZE_MAX;
    for (size_t i = mix(hash) & mask;; i = (i + 1) & mask) {
        long at = index_[i];
        if (at == -1) {
            if (freeSlot) *freeSlot = firstRemoved != SIZE_MAX ? firstRemoved : i;
            return -1;
        }
        if (at == -2) {
            // The first removed slot is remembered for reuse, but the search goes on, as the key
            // may lie further along.
            if (firstRemoved == SIZE_MAX) firstRemoved = i;
            continue;
        }
        const Entry& e = entries_[static_cast<size_t>(at)];
        if (e.hash == hash && keysEqual(e.key, key)) return at;
    }
}

// Drops removed entries and renumbers the rest in their old order. It needs a power of two above
// the live count, or the probe below would find no empty slot. Pairs move without retain or
// release, and stored hashes spare the hash callback.
void RfDictionary::rebuild(size_t slots) {
    std::vector<Entry> kept;
    kept.reserve(live_);
    for (const Entry& e : entries_)
        if (e.live) kept.push_back(e);
    entries_.swap(kept);
    index_.assign(slots, -1);
    const size_t mask = slots - 1;
    for (size_t n = 0; n < entries_.size(); ++n) {
        // No key comparison is needed: the kept entries are already distinct.
        size_t i = mix(entries_[n].hash) & mask;
        while (index_[i] != -1) i = (i + 1) & mask;
        index_[i] = static_cast<long>(n);
    }
}

const void* RfDictionary::get(const void* key, bool* found) const {
    long at = find(key, hashKey(key), nullptr);
    // Tells a stored null value from a missing key, which both answer null.
    if (found) *found = at >= 0;
    return at >= 0 ? entries_[static_cast<size_t>(at)].value : nullptr;
}

const void* RfDictionary::getString(std::string_view key, bool* found) const {
    if (found) *found = false;
    if (!hasKeyCallBacks_) return nullptr;
    // Both key tables defined above use hashObject and take the indexed path; a table with another
    // hash, or none, is scanned entry by entry.
    if (keys_.hash != hashObject) {
        // A hash of its own: compare every key.
        for (const Entry& e : entries_) {
            const std::string* text = e.live ? RfStringGetText(static_cast<RfTypeRef>(e.key)) : nullptr;
            if (text && *text == key) {
                if (found) *found = true;
                return e.value;
            }
        }
        return nullptr;
    }
    // Without this check the mask would wrap to SIZE_MAX and the loop would read an empty vector.
    if (index_.empty()) return nullptr;
    // A string object hashes as its text does.
    const RfHashCode hash = std::hash<std::string_view>()(key);
    const size_t mask = index_.size() - 1;
    for (size_t i = mix(hash) & mask;; i = (i + 1) & mask) {
        long at = index_[i];
        if (at == -1) return nullptr;
        if (at == -2) continue;
        const Entry& e = entries_[static_cast<size_t>(at)];
        if (e.hash != hash) continue;
        const std::string* text = RfStringGetText(static_cast<RfTypeRef>(e.key));
        // A key that is not a string yields no text, so an equal hash alone does not match it.
        if (text && *text == key) {
            if (found) *found = true;
            return e.value;
        }
    }
}

void RfDictionary::set(const void* key, const void* value) {
    const RfHashCode hash = hashKey(key);
    size_t slot;
    long at = find(key, hash, &slot);
    if (at >= 0) {
        Entry& e = entries_[static_cast<size_t>(at)];
        // Retained before the old value is released, which matters when both are the same object.
        // The key already stored stays; the one passed in is not retained.
        const void* kept = retainValue(value);
        releaseValue(std::exchange(e.value, kept));
        return;
    }
    add(key, value);
}

void RfDictionary::add(const void* key, const void* value) {
    const RfHashCode hash = hashKey(key);
    // An existing key keeps its value, and nothing is retained.
    if (find(key, hash, nullptr) >= 0) return;
    // At most half of the index in use, removed entries included.
    if ((entries_.size() + 1) * 2 > index_.size()) {
        // With 8 slots the fifth entry triggers this, as (4 + 1) * 2 = 10 > 8. If all four others
        // are live, slots doubles to 16; if only two are, (2 + 1) * 2 = 6 fits, and the rebuild at
        // 8 just sweeps out removed entries.
        size_t slots = std::max<size_t>(8, index_.size());
        while ((live_ + 1) * 2 > slots) slots *= 2;
        rebuild(slots);
    }
    size_t slot;
    // Searched afresh because a rebuild moves the slots. The index is not empty by now, so the
    // miss yields a usable slot.
    find(key, hash, &slot);
    index_[slot] = static_cast<long>(entries_.size());
    entries_.push_back({retainKey(key), retainValue(value), hash, true});
    ++live_;
}

bool RfDictionary::remove(const void* key) {
    if (index_.empty()) return false;
    const RfHashCode hash = hashKey(key);
    const size_t mask = index_.size() - 1;
    for (size_t i = mix(hash) & mask;; i = (i + 1) & mask) {
        long at = index_[i];
        if (at == -1) return false;
        if (at == -2) continue;
        Entry& e = entries_[static_cast<size_t>(at)];
        if (e.hash != hash || !keysEqual(e.key, key)) continue;
        // Not -1, which would cut the probe chain: if A sits in slot 3 and B, also starting at 3,
        // in slot 4, a search for B must still pass slot 3 once A is gone.
        index_[i] = -2;
        e.live = false;
        --live_;
        // Copied out because a release may run code that changes entries_ and leaves the reference
        // e dangling.
        const void* goneKey = e.key;
        const void* goneValue = e.value;
        // Releasing may end objects whose finalizers look at this dictionary: the entry is gone first.
        releaseValue(goneValue);
        releaseKey(goneKey);
        // Tested after the releases, so an entry added by a callback is counted and kept.
        if (live_ == 0) {
            entries_.clear();
            index_.clear();
        }
        return true;
    }
}

void RfDictionary::clear() {
    std::vector<Entry> gone;
    // Emptied before any release, so callbacks meet an empty dictionary and what they add
    // survives.
    gone.swap(entries_);
    index_.clear();
    live_ = 0;
    for (const Entry& e : gone) {
        // remove has already released the pair of an entry that is not live.
        if (!e.live) continue;
        releaseValue(e.value);
        releaseKey(e.key);
    }
}

// One pair gives "{ a = 1; }", an empty dictionary "{}".
std::string RfDictionary::description() const {
    std::string text = "{";
    forEach([&](const void* key, const void* value) {
        text += " " + describe(key, hasKeyCallBacks_ ? keys_.copyDescription : nullptr) + " = " +
                describe(value, hasValueCallBacks_ ? values_.copyDescription : nullptr) + ";";
    });
    return text + (live_ ? " }" : "}");
}

RfTypeID RfDictionaryGetTypeID() { return detail::kRfDictionaryTypeID; }

Ref<RfDictionary> RfDictionaryCreate(RfAllocatorRef allocator, const void** keys, const void** values,
                                     RfIndex numValues, const RfDictionaryKeyCallBacks* keyCallBacks,
                                     const RfDictionaryValueCallBacks* valueCallBacks) {
    Ref<RfDictionary> d = RfDictionaryCreateMutable(allocator, numValues, keyCallBacks, valueCallBacks);
    // Going through set means the last duplicate wins: keys a, a with values 1, 2 leave one entry
    // holding 2, under the first key pointer.
    if (keys && values)
        for (RfIndex i = 0; i < numValues; ++i) d->set(keys[i], values[i]);
    return d;
}

Ref<RfDictionary> RfDictionaryCreateMutable(RfAllocatorRef, RfIndex, const RfDictionaryKeyCallBacks* keyCallBacks,
                                            const RfDictionaryValueCallBacks* valueCallBacks) {
    // The capacity is ignored; the index is created by the first add.
    return makeRef<RfDictionary>(keyCallBacks, valueCallBacks);
}

Ref<RfDictionary> RfDictionaryCreateCopy(RfAllocatorRef allocator, RfDictionaryRef dictionary) {
    return RfDictionaryCreateMutableCopy(allocator, 0, dictionary);
}

Ref<RfDictionary> RfDictionaryCreateMutableCopy(RfAllocatorRef, RfIndex, RfDictionaryRef dictionary) {
    if (!dictionary) return nullptr;
    Ref<RfDictionary> copy = makeRef<RfDictionary>(dictionary->keyCallBacks(), dictionary->valueCallBacks());
    dictionary->forEach([&](const void* key, const void* value) { copy->add(key, value); });
    return copy;
}

RfDictionaryRef RfDictionaryCast(RfTypeRef object) { return ksCast<RfDictionary>(object); }

RfIndex RfDictionaryGetCount(RfDictionaryRef dictionary) {
    return dictionary ? static_cast<RfIndex>(dictionary->count()) : 0;
}

const void* RfDictionaryGetValue(RfDictionaryRef dictionary, const void* key) {
    return dictionary ? dictionary->get(key) : nullptr;
}

bool RfDictionaryGetValueIfPresent(RfDictionaryRef dictionary, const void* key, const void** value) {
    if (!dictionary) return false;
    bool found = false;
    const void* v = dictionary->get(key, &found);
    // When the key is missing, *value is left as it was.
    if (found && value) *value = v;
    return found;
}

bool RfDictionaryContainsKey(RfDictionaryRef dictionary, const void* key) {
    return RfDictionaryGetValueIfPresent(dictionary, key, nullptr);
}

const void* RfDictionaryGetValueForStringKey(RfDictionaryRef dictionary, std::string_view key) {
    return dictionary ? dictionary->getString(key) : nullptr;
}

bool RfDictionaryContainsStringKey(RfDictionaryRef dictionary, std::string_view key) {
    // Relies on the flag, so a key with a null value still counts as present.
    bool found = false;
    if (dictionary) dictionary->getString(key, &found);
    return found;
}

// Either buffer may be null; one that is given needs room for every pair, as no length is checked.
// The same position in both belongs to one pair.
void RfDictionaryGetKeysAndValues(RfDictionaryRef dictionary, const void** keys, const void** values) {
    if (!dictionary) return;
    size_t i = 0;
    dictionary->forEach([&](const void* key, const void* value) {
        if (keys) keys[i] = key;
        if (values) values[i] = value;
        ++i;
    });
}

void RfDictionaryApplyFunction(RfDictionaryRef dictionary, RfDictionaryApplierFunction applier, void* context) {
    if (!dictionary || !applier) return;
    dictionary->forEach([&](const void* key, const void* value) { applier(key, value, context); });
}

void RfDictionarySetValue(RfMutableDictionaryRef dictionary, const void* key, const void* value) {
    if (dictionary) dictionary->set(key, value);
}

void RfDictionaryAddValue(RfMutableDictionaryRef dictionary, const void* key, const void* value) {
    if (dictionary) dictionary->add(key, value);
}

void RfDictionaryRemoveValue(RfMutableDictionaryRef dictionary, const void* key) {
    if (dictionary) dictionary->remove(key);
}

void RfDictionaryRemoveAllValues(RfMutableDictionaryRef dictionary) {
    if (dictionary) dictionary->clear();
}
