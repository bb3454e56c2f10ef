#pragma once
// Dictionaries of the C face: keys and values under tables of callbacks, as for arrays (RfArray.h).
// With kRfTypeDictionaryKeyCallBacks and kRfTypeDictionaryValueCallBacks both are objects,
// retained, keys compared with RfEqual and hashed with RfHash; without callbacks (null) they are
// plain pointers compared by identity. Entries enumerate in the order they were first added
// (keys may be pointers, so there is no order of their own). Dictionaries are always changeable.

#include <string_view>
#include <vector>

#include "platform/Rf/RfRuntime.h"

struct RfDictionaryKeyCallBacks {
    RfIndex version;
    const void* (*retain)(RfAllocatorRef allocator, const void* value);
    void (*release)(RfAllocatorRef allocator, const void* value);
    Ref<RfString> (*copyDescription)(const void* value);
    bool (*equal)(const void* value1, const void* value2);
    RfHashCode (*hash)(const void* value);
};
struct RfDictionaryValueCallBacks {
    RfIndex version;
    const void* (*retain)(RfAllocatorRef allocator, const void* value);
    void (*release)(RfAllocatorRef allocator, const void* value);
    Ref<RfString> (*copyDescription)(const void* value);
    bool (*equal)(const void* value1, const void* value2);
};
// Object keys and values. Strings are immutable, so the copying key callbacks retain as well.
extern const RfDictionaryKeyCallBacks kRfTypeDictionaryKeyCallBacks;
extern const RfDictionaryKeyCallBacks kRfCopyStringDictionaryKeyCallBacks;
extern const RfDictionaryValueCallBacks kRfTypeDictionaryValueCallBacks;

class RfDictionary final : public RfInstance {
public:
    RfDictionary(const RfDictionaryKeyCallBacks* keyCallBacks, const RfDictionaryValueCallBacks* valueCallBacks);
    const RfDictionaryKeyCallBacks* keyCallBacks() const { return hasKeyCallBacks_ ? &keys_ : nullptr; }
    const RfDictionaryValueCallBacks* valueCallBacks() const { return hasValueCallBacks_ ? &values_ : nullptr; }

    size_t count() const { return live_; }
    // The value under the key, or null; `found` tells a null value from an absent key.
    const void* get(const void* key, bool* found = nullptr) const;
    // The value under the string key, for dictionaries of object keys.
    const void* getString(std::string_view key, bool* found = nullptr) const;
    // Adds or replaces (an existing key stays, the new value is retained before the old is released).
    void set(const void* key, const void* value);
    // Adds only when the key is absent.
    void add(const void* key, const void* value);
    bool remove(const void* key);
    void clear();
    // Every entry, in the order of first addition.
    template <class F>
    void forEach(F&& f) const {
        for (const Entry& e : entries_)
            if (e.live) f(e.key, e.value);
    }

    std::string description() const override;

protected:
    ~RfDictionary() override;

private:
    struct Entry {
        const void* key;
        const void* value;
        RfHashCode hash;
        bool live;
    };
    RfHashCode hashKey(const void* key) const;
    bool keysEqual(const void* a, const void* b) const;
    // The entry of a key (−1 when absent) and, when absent, the index slot it would take.
    long find(const void* key, RfHashCode hash, size_t* freeSlot) const;
    void rebuild(size_t slots);
    const void* retainKey(const void* key) const;
    const void* retainValue(const void* value) const;
    void releaseKey(const void* key) const;
    void releaseValue(const void* value) const;

    RfDictionaryKeyCallBacks keys_{};
    RfDictionaryValueCallBacks values_{};
    bool hasKeyCallBacks_;
    bool hasValueCallBacks_;
    std::vector<Entry> entries_;
    size_t live_ = 0;
    // Open addressing over entry positions: −1 empty, −2 a removed entry.
    std::vector<long> index_;
};
using RfMutableDictionaryRef = RfDictionary*;

RfTypeID RfDictionaryGetTypeID();

Ref<RfDictionary> RfDictionaryCreate(RfAllocatorRef allocator, const void** keys, const void** values,
                                     RfIndex numValues, const RfDictionaryKeyCallBacks* keyCallBacks,
                                     const RfDictionaryValueCallBacks* valueCallBacks);
Ref<RfDictionary> RfDictionaryCreateMutable(RfAllocatorRef allocator, RfIndex capacity,
                                            const RfDictionaryKeyCallBacks* keyCallBacks,
                                            const RfDictionaryValueCallBacks* valueCallBacks);
// A copy with the same callbacks and entries (retained once more), in the same order.
Ref<RfDictionary> RfDictionaryCreateCopy(RfAllocatorRef allocator, RfDictionaryRef dictionary);
Ref<RfDictionary> RfDictionaryCreateMutableCopy(RfAllocatorRef allocator, RfIndex capacity, RfDictionaryRef dictionary);

// The dictionary itself when `object` is one, else null.
RfDictionaryRef RfDictionaryCast(RfTypeRef object);

RfIndex RfDictionaryGetCount(RfDictionaryRef dictionary);
const void* RfDictionaryGetValue(RfDictionaryRef dictionary, const void* key);
bool RfDictionaryGetValueIfPresent(RfDictionaryRef dictionary, const void* key, const void** value);
bool RfDictionaryContainsKey(RfDictionaryRef dictionary, const void* key);
// Look-ups by the text of a string key, without making a string object.
const void* RfDictionaryGetValueForStringKey(RfDictionaryRef dictionary, std::string_view key);
bool RfDictionaryContainsStringKey(RfDictionaryRef dictionary, std::string_view key);
// Fills `keys` and `values` (either may be null) with RfDictionaryGetCount entries, in order.
void RfDictionaryGetKeysAndValues(RfDictionaryRef dictionary, const void** keys, const void** values);
using RfDictionaryApplierFunction = void (*)(const void* key, const void* value, void* context);
void RfDictionaryApplyFunction(RfDictionaryRef dictionary, RfDictionaryApplierFunction applier, void* context);

void RfDictionarySetValue(RfMutableDictionaryRef dictionary, const void* key, const void* value);
void RfDictionaryAddValue(RfMutableDictionaryRef dictionary, const void* key, const void* value);
void RfDictionaryRemoveValue(RfMutableDictionaryRef dictionary, const void* key);
void RfDictionaryRemoveAllValues(RfMutableDictionaryRef dictionary);
