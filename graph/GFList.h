#pragma once
// An ordered list of (value, key) entries addressable by index, key and value. Option flags decide
// uniqueness, ownership and hash caching. Key look-ups (and value look-ups of lists with unique
// values) of lists longer than a few entries go through a hash index built on first use, kept up
// to date by appends, removals at the end and replacements, and rebuilt after other reorderings;
// short lists are scanned. The list is not synchronised: its owner serialises access.
//
// Values and keys are `KsValue`s: strings, numbers and other property-list kinds by value, and
// objects (`Ref<KsObject>`) by reference. A null value or key is `KsValue::null()`.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Ks/core/KsObject.h"

// The first room of a list's per-entry arrays. A short list keeps them in the list object itself
// (most lists hold a few entries and many none); a list that outgrows that takes one block from
// the heap that serves its values, keys and hashes together. Slices are never reused: an array
// that moves on leaves its old slice behind until the list goes.
class GFListFirstRoom {
public:
    static constexpr size_t kInlineBytes = 192;
    GFListFirstRoom() = default;
    GFListFirstRoom(const GFListFirstRoom&) = delete;
    GFListFirstRoom& operator=(const GFListFirstRoom&) = delete;
    ~GFListFirstRoom() {
        if (block_ != inline_) ::operator delete(block_);
    }
    bool isOpen() const { return block_ != nullptr; }
    bool isInline() const { return block_ == inline_; }
    // The room, in the object when `bytes` fit there.
    void open(size_t bytes) {
        if (bytes > kInlineBytes) return moveToHeap(bytes);
        block_ = inline_;
        size_ = bytes;
        used_ = 0;
    }
    // Leaves the room in the object for a block of `bytes` on the heap; the slices taken from the
    // object's room stay valid until the arrays move out of them.
    void moveToHeap(size_t bytes) {
        block_ = static_cast<char*>(::operator new(bytes));
        size_ = bytes;
        used_ = 0;
    }
    // A slice of the block while it has room, else null.
    void* take(size_t bytes) {
        if (!block_ || size_ - used_ < bytes) return nullptr;
        void* p = block_ + used_;
        used_ += bytes;
        return p;
    }
    bool owns(const void* p) const {
        const char* c = static_cast<const char*>(p);
        return (c >= inline_ && c < inline_ + kInlineBytes) || (block_ && c >= block_ && c < block_ + size_);
    }

private:
    char* block_ = nullptr;
    size_t size_ = 0, used_ = 0;
    alignas(std::max_align_t) char inline_[kInlineBytes];
};

// Allocates from a list's first room while it has some, then from the heap; a slice of the room
// is given back with the room itself.
template <class T>
struct GFListAllocator {
    using value_type = T;
    GFListFirstRoom* room = nullptr;
    GFListAllocator() = default;
    explicit GFListAllocator(GFListFirstRoom* r) : room(r) {}
    template <class U>
    GFListAllocator(const GFListAllocator<U>& other) : room(other.room) {}
    T* allocate(size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (room)
            if (void* p = room->take(n * sizeof(T))) return static_cast<T*>(p);
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) {
        if (room && room->owns(p)) return;
        ::operator delete(p);
    }
    // A copy of the array does not share the list's room.
    GFListAllocator select_on_container_copy_construction() const { return GFListAllocator(); }
    template <class U>
    bool operator==(const GFListAllocator<U>& other) const {
        return room == other.room;
    }
};
#include "platform/Ks/core/KsValue.h"

class GFNode;

class VX_EXPORT GFList : public KsObject {
    KS_DECLARE_CLASS(GFList)
public:
    enum OptionFlags : uint64_t {
        kUniqueValues = 1,
        kUniqueKeys = 2,
        kCopyKeys = 4,
        kCopyValues = 8,
        kKeyHashCache = 16,
        kValueHashCache = 32,
        kNullKeys = 64,
        kNullValues = 128,
        kKeysNotOwned = 256,
    };
    static constexpr uint64_t kDefaultFlags = kUniqueKeys | kCopyKeys | kKeyHashCache;  // 22
    static constexpr uint64_t kUniqueFlags = kDefaultFlags | kUniqueValues;             // 23
    static constexpr size_t kNotFound = static_cast<size_t>(std::numeric_limits<int64_t>::max());

    // Enumeration options.
    enum EnumerationOptions : uint32_t { kConcurrent = 1, kReverse = 2 };

    // Answers -1 (ascending), 0 or 1 for (value, key, pivot value, pivot key).
    using Comparator = std::function<int(const KsValue&, const KsValue&, const KsValue&, const KsValue&)>;
    using Function = int (*)(const KsValue&, const KsValue&, const KsValue&, const KsValue&, void* context);
    using ApplyFunction = void (*)(const KsValue& value, const KsValue& key, void* context);
    using ObjectBlock = std::function<void(const KsValue& value, size_t index, bool* stop)>;
    using KeyObjectBlock = std::function<void(const KsValue& key, const KsValue& value, bool* stop)>;

    // `init` / `initWithCapacity:` / `initWithCapacity:optionFlags:`.
    GFList();
    explicit GFList(size_t capacity, uint64_t flags = kDefaultFlags);

    // `+[GFList list]`.
    static Ref<GFList> list();
    // A list of a registered list class (GFList or a subclass) with a capacity and flags.
    static Ref<GFList> createWithClass(KsClass* listClass, size_t capacity, uint64_t flags);
    // `initWithList:`: a null list raises.
    static Ref<GFList> makeWithList(const GFList* list);
    // `initWithObjects:keys:optionFlags:`.
    static Ref<GFList> makeWithObjects(const KsArray& objects, const KsArray& keys, uint64_t flags);
    // `copyWithZone:`: a list of the receiver's class with the same flags and entries.
    virtual Ref<GFList> copy() const;

    size_t count() const { return count_; }
    uint64_t optionFlags() const { return flags_; }
    uint64_t flags() const { return flags_; }
    size_t capacity() const { return capacity_; }

    // Null when the index is not below the count.
    KsValue objectAtIndex(size_t index) const;
    KsValue keyAtIndex(size_t index) const;
    // Borrowed object at an index, or null (also for non-object values).
    KsObject* objectPtrAtIndex(size_t index) const { return index < count_ ? values_[index].getIfObject() : nullptr; }
    size_t indexOfObject(const KsValue& value) const;
    // The first index of `object` itself, or kNotFound, without taking a reference to it (the
    // object's own memory is only read, for its hash in a long list).
    size_t indexOfIdenticalObject(const KsObject* object) const;
    size_t indexOfKey(const KsValue& key) const;
    // String keys without building a value.
    size_t indexOfKey(std::string_view key) const;
    size_t indexOfKey(const std::string& key) const { return indexOfKey(std::string_view(key)); }
    size_t indexOfKey(const char* key) const { return indexOfKey(std::string_view(key)); }
    KsValue objectForKey(const KsValue& key) const;
    KsObject* objectPtrForKey(std::string_view key) const {
        size_t i = indexOfKey(key);
        return i == kNotFound ? nullptr : values_[i].getIfObject();
    }
    KsValue keyForObject(const KsValue& value) const;
    // Null (absent) for an empty list; null entries appear as the null object.
    std::optional<KsArray> arrayOfObjects() const;
    std::optional<KsArray> arrayOfKeys() const;
    // Keys must be unique strings; null for an empty list.
    std::optional<KsDictionary> dictionary() const;
    std::string description() const override;
    // The raw value and key arrays (count() entries each).
    const KsValue* _values() const { return values_.data(); }
    const KsValue* _keys() const { return keys_.data(); }
    // The first of "stem_1", "stem_2", … that is not a key of the list. Remembered per stem until
    // a key is removed or changed, so generating n keys from one stem takes linear time.
    std::string _firstFreeKey(std::string_view stem) const;

    void insertObject(const KsValue& value, size_t index, const KsValue& key);
    void addObject(const KsValue& value, const KsValue& key) { insertObject(value, count_, key); }
    void addEntriesFromList(const GFList* list);
    void addEntriesFromDictionary(const KsDictionary& dictionary);
    void setObject(const KsValue& value, const KsValue& key);
    void setObjectAtIndex(const KsValue& value, size_t index);
    void setKeyAtIndex(const KsValue& key, size_t index);
    void removeObjectAtIndex(size_t index);
    void removeObject(const KsValue& value);
    void removeObjectForKey(const KsValue& key);
    void removeAllObjects();
    void moveIndex(size_t source, size_t destination);
    void setIndexOfObject(size_t index, const KsValue& value);
    void setIndexOfKey(size_t index, const KsValue& key);
    void swapIndex(size_t index1, size_t index2);
    void reverse();
    void sortUsingFunction(Function function, void* context);
    void sortUsingComparator(const Comparator& compare);

    void enumerateObjectsWithOptions(uint32_t options, const ObjectBlock& block) const;
    void enumerateKeysAndObjectsWithOptions(uint32_t options, const KeyObjectBlock& block) const;
    void applyFunction(ApplyFunction function, void* context) const;
    // `makeObjectsPerformSelector:`: calls `action` with every object value, in order.
    void makeObjectsPerform(const std::function<void(KsObject*)>& action) const;

    // Range-for over the values.
    const KsValue* begin() const { return values_.data(); }
    const KsValue* end() const { return values_.data() + count_; }

    // The processor count the concurrent enumeration plans with; 0 restores the machine's.
    static void setActiveProcessorCountForTesting(unsigned count);

    // Lists that hold the structure of a graph (its nodes, a node's ports) count every change of
    // their values or of their order in one process-wide generation; whoever keeps a plan derived
    // from such lists compares the generation it was made at with the current one.
    // A list given an owner also moves the owner's structure epoch and its enclosing graphs' (see
    // GFNode::structureEpoch), so that a plan of one graph outlives changes of other graphs.
    void _setCountsStructureChanges(bool on, GFNode* owner = nullptr) {
        countsStructure_ = on;
        structureOwner_ = on ? owner : nullptr;
    }
    static uint64_t structureGeneration() { return sStructureGeneration.load(std::memory_order_acquire); }
    // Also moved by other changes such plans depend on (links, execution modes); the second form
    // moves the epochs of `node` and of the graphs that hold it too.
    static uint64_t noteStructureChange() { return sStructureGeneration.fetch_add(1, std::memory_order_acq_rel) + 1; }
    static void noteStructureChangeFrom(GFNode* node);

protected:
    ~GFList() override;
    // Re-initialises an empty list (used by list factories of subclasses).
    void initWithCapacity(size_t capacity, uint64_t flags);

    // Change announcements per key, for subclasses that tell observers about their entries.
    // While switched on, every change of an entry (insertion, replacement by key or at an index,
    // a new key, removal) runs between willChangeEntry and didChangeEntry with the entry's key;
    // the end is announced also when the change raises. Moves, swaps and sorting change no entry
    // and are not announced. Off by default: plain lists pay one test per change.
    void setAnnouncesChanges(bool announces) { announces_ = announces; }
    virtual void willChangeEntry(const KsValue& key);
    virtual void didChangeEntry(const KsValue& key);

private:
    template <class Change>
    void announcing(const KsValue& key, const Change& change);
    void insertEntry(const KsValue& value, size_t index, const KsValue& key);
    void setEntryForKey(const KsValue& value, const KsValue& key);
    void setObjectAt(const KsValue& value, size_t index);
    void setKeyAt(const KsValue& key, size_t index);
    void removeAll();
    static size_t hashOf(const KsValue& v) { return v.hash(); }
    using Values = std::vector<KsValue, GFListAllocator<KsValue>>;
    using Hashes = std::vector<size_t, GFListAllocator<size_t>>;
    size_t find(const Values& items, const Hashes* hashes, const KsValue& item, bool identityOnly) const;
    size_t indexOfCachedKey(const KsValue& key, size_t hash) const;
    void grow();
    // Room for `n` entries in every per-entry vector the flags keep.
    void reserveStorage(size_t n);
    void storeEntry(size_t index, const KsValue& value, const KsValue& key);
    void eraseAt(size_t index);
    void swapEntries(size_t a, size_t b);
    template <class Less>
    void quicksort(size_t low, size_t high, const Less& ascending);
    void enumerate(uint32_t options, const std::function<void(size_t, bool*)>& call) const;

    // Positions of entries by the hash of their key or value, several per hash; a look-up takes the
    // lowest position among the equal entries of one hash. Open addressing in one array (a power of
    // two of slots, at most half of them used, probed in turn from a slot picked by the multiplied
    // hash, so that addresses and small integers spread too); a removal moves the later entries of
    // its run back, so no slot is ever marked deleted.
    class VX_HIDDEN Positions {
    public:
        void clear();
        // Room for `n` entries without growing; may throw std::bad_alloc.
        void reserve(size_t n);
        // May throw std::bad_alloc, leaving the positions as they were.
        void insert(size_t hash, size_t position);
        // False when the entry is not there.
        bool erase(size_t hash, size_t position);
        // `visit(position)` for each entry of `hash`.
        template <class Visit>
        void forEach(size_t hash, const Visit& visit) const {
            if (used_ == 0) return;
            for (size_t i = home(hash);; i = (i + 1) & mask()) {
                const Slot& s = slots_[i];
                if (s.position == kFree) return;
                if (s.hash == hash) visit(s.position);
            }
        }

    private:
        static constexpr size_t kFree = std::numeric_limits<size_t>::max();
        struct Slot {
            size_t hash = 0, position = kFree;
        };
        size_t mask() const { return slots_.size() - 1; }
        size_t home(size_t hash) const { return size_t((uint64_t(hash) * 0x9E3779B97F4A7C15ull) >> shift_); }
        void rehash(size_t slots);
        std::vector<Slot> slots_;
        size_t used_ = 0;
        unsigned shift_ = 64;
    };
    struct Index {
        Positions positions;
        bool valid = false;
    };
    static constexpr size_t kIndexedCount = 16;
    // Lists up to this long find a text key by comparing it with each key, without hashing it.
    static constexpr size_t kScannedCount = 4;
    bool valuesIndexed() const { return flags_ & kUniqueValues; }
    const Index& keyIndex() const;
    const Index& valueIndex() const;
    void indexAppend(size_t index);
    void indexEraseLast();
    static void indexReplace(Index& index, size_t oldHash, size_t newHash, size_t position);
    void invalidateIndexes() {
        keyIndex_.valid = false;
        valueIndex_.valid = false;
    }
    void keysRemoved() {
        if (!freeKeys_.empty()) freeKeys_.clear();
    }
    // Keys that are not owned are compared by identity: their index hashes object keys by address.
    bool identityKeys() const { return !(flags_ & kKeyHashCache) && (flags_ & kKeysNotOwned); }
    size_t keyHash(const KsValue& k) const {
        return identityKeys() && k.isObject() ? std::hash<const void*>()(k.getIfObject()) : hashOf(k);
    }
    size_t keyHashAt(size_t i) const { return (flags_ & kKeyHashCache) ? hashKeys_[i] : keyHash(keys_[i]); }
    void replaceValueAt(size_t index, const KsValue& value);
    size_t valueHashAt(size_t i) const { return (flags_ & kValueHashCache) ? hashValues_[i] : hashOf(values_[i]); }

    uint64_t flags_ = kDefaultFlags;
    size_t capacity_ = 8;
    size_t count_ = 0;
    GFListFirstRoom room_;  // before the arrays, which give their slices back to it
    Values values_{GFListAllocator<KsValue>(&room_)};
    Hashes hashValues_{GFListAllocator<size_t>(&room_)};  // with kValueHashCache
    Values keys_{GFListAllocator<KsValue>(&room_)};
    Hashes hashKeys_{GFListAllocator<size_t>(&room_)};  // with kKeyHashCache
    bool announces_ = false;
    bool countsStructure_ = false;
    GFNode* structureOwner_ = nullptr;  // not retained: the owner clears it as it goes
    static std::atomic<uint64_t> sStructureGeneration;
    void structureChanged() {
        if (countsStructure_) noteStructureChangeFrom(structureOwner_);
    }
    mutable Index keyIndex_;
    mutable Index valueIndex_;
    mutable std::unordered_map<std::string, size_t> freeKeys_;  // stem -> first suffix that may be free
};
