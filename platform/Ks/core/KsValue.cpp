/*
 * Implements a dynamically typed value and the array and dictionary it can hold. A value is a type
 * tag plus one 8-byte payload, and the tag decides which member of the payload may be read or
 * destroyed. Arrays and dictionaries keep their items in reference-counted blocks: edits first
 * call makeUnique, so a block shared with another owner is copied before it changes. Dictionary
 * entries stay sorted by key without repeats, which lookups and insertions rely on. While a
 * BulkStorageScope is open on a thread, small blocks are carved from large mapped regions instead
 * of the heap, and a region is given up once its last block is released.
 */
#include "platform/Ks/core/KsValue.h"

#include "platform/Ks/core/KsString.h"
#include "platform/Ks/core/KsTextEscaping.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <type_traits>

namespace {

// Shortest text that reads back as the same number.
template <class T>
std::string realText(T d) {
    // Handled before to_chars so that a NaN with its sign bit set also reads "nan".
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buffer[64];
    // Without a precision to_chars writes the fewest digits that round-trip in type T: 0.1 gives
    // "0.1" and 1.0 gives "1". The result has no terminating null, so the string is built from the
    // end pointer.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, r.ptr);
}

// Takes an unsigned char because isalnum is undefined for negative values. Bytes from 0x80 up
// count as word characters, so UTF-8 text stays unquoted.
bool isBareWordChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '$' || c == '.' || c == '/' || c == ':' || c == '-' || c >= 0x80;
}

// Text made only of word characters is returned as it is; anything else goes through the
// property-list quoting. "a/b" stays bare, "a b" does not, and the empty string is quoted too
// because it would otherwise leave nothing to see.
std::string quoted(const std::string& s) {
    bool bare = !s.empty();
    for (unsigned char c : s)
        if (!isBareWordChar(c)) {
            bare = false;
            break;
        }
    return bare ? s : KsQuoteText(s, KsTextDialect::PropertyList);
}

std::string dateText(double secondsSince2001) {
    // Far outside any calendar time_t can hold: say so rather than convert out of range.
    if (!std::isfinite(secondsSince2001) || std::fabs(secondsSince2001) > 1e15) return realText(secondsSince2001);
    // The constant is 2001-01-01 00:00:00 UTC in Unix time. Rounding down rather than toward zero
    // keeps times before 1970 in the right second: -978307200.5 becomes -1, the last second of
    // 1969, not 0.
    std::time_t t = static_cast<std::time_t>(std::floor(secondsSince2001 + 978307200.0));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

void describe(const KsValue& v, int indent, bool nested, std::string& out);

void pad(std::string& out, int indent) { out.append(static_cast<size_t>(indent) * 4, ' '); }

// Appends the text of `v` to `out`. The caller has already written the padding of the first line,
// so `indent` applies to the lines inside a container and to its closing bracket. A dictionary
// with a = 1 at indent 0 gives "{", then "    a = 1;", then "}". `nested` is false only for the
// outermost value, whose string would be written unquoted.
void describe(const KsValue& v, int indent, bool nested, std::string& out) {
    switch (v.type()) {
        case KsValueType::String: out += nested ? quoted(*v.getIfString()) : *v.getIfString(); return;
        case KsValueType::Array: {
            const KsArray& a = *v.getIfArray();
            if (a.empty()) {
                out += "()";
                return;
            }
            out += "(\n";
            for (size_t i = 0; i < a.size(); ++i) {
                pad(out, indent + 1);
                describe(a[i], indent + 1, true, out);
                out += i + 1 < a.size() ? ",\n" : "\n";
            }
            pad(out, indent);
            out += ")";
            return;
        }
        case KsValueType::Dictionary: {
            const KsDictionary& d = *v.getIfDictionary();
            if (d.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            for (auto& [key, value] : d) {
                pad(out, indent + 1);
                out += quoted(key);
                out += " = ";
                describe(value, indent + 1, true, out);
                out += ";\n";
            }
            pad(out, indent);
            out += "}";
            return;
        }
        // description() calls back into this function for arrays and dictionaries. The two do not
        // recurse forever because both container types are handled above; a new container type
        // needs a case here as well.
        default: out += v.description();
    }
}

// The cast is unchecked: T must be the type the payload was made with, which callers establish
// from the value's type tag.
template <class T>
const T& payload(const detail::Payload* p) {
    return static_cast<const detail::PayloadOf<T>*>(p)->value;
}

template <class T>
detail::Payload* makePayload(T v) {
    return new detail::PayloadOf<T>(std::move(v));
}

// Deletes through PayloadOf<T>, so T has to match the type given to makePayload for the right
// destructor to run.
template <class T>
void releasePayload(detail::Payload* p) noexcept {
    // The last owner may skip the atomic decrement: nobody else can reach the payload.
    if (p->refs.load(std::memory_order_acquire) == 1 || p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete static_cast<detail::PayloadOf<T>*>(p);
}

}  // namespace

bool KsBoxed::operator==(const KsBoxed& o) const {
    if (type != o.type) return false;
    if (type == KsBoxedType::Pointer) return pointer == o.pointer;
    return std::memcmp(v, o.v, sizeof v) == 0;
}

// ---- Shared items ----

namespace detail {

static_assert(sizeof(KsArray) == sizeof(void*) && sizeof(KsDictionary) == sizeof(void*) &&
                  sizeof(Ref<KsObject>) == sizeof(void*),
              "a value's payload is one pointer");

static const void* heapBlockOf(const KsValue& v) { return v._heapBlock(); }
// For a dictionary entry this is the block of the value; the key's own storage is not looked at.
static const void* heapBlockOf(const KsDictionary::Entry& e) { return e.second._heapBlock(); }

namespace {

// Regions are mapped whole, aligned to their size so that storage finds its region's head; a
// page of one is only made when storage is first carved from it. From the second region of a
// build on, the kernel is asked for huge pages: a large build then takes a page fault per region.
constexpr size_t kRegionBytes = size_t(2) << 20;
// Larger storage goes to the heap: a region holds many of the sizes it takes.
constexpr size_t kRegionLargest = 2048;
// Every carved size is rounded up to this, so each storage starts on a 16-byte boundary.
constexpr size_t kRegionAlign = 16;

// The head of a region: how many storages in it are alive, plus one while it is the region
// storage is carved from. Storage follows from the next cache line on.
struct Region {
    // Starts at one for the thread that carves from the region. This hold keeps the region alive
    // when all storage in it is released while the build is still running.
    std::atomic<uint32_t> live{1};
};
constexpr size_t kRegionHead = 64;

// The carving state of one thread. `next` and `end` bound the free room of `region`; all three are
// null together when there is no current region, so the free room then computes as zero.
struct BulkState {
    int depth = 0;
    int regions = 0;  // made by the outermost scope
    Region* region = nullptr;
    char* next = nullptr;
    char* end = nullptr;
};
thread_local BulkState tBulk;

// One region whose storage is all gone is kept, made already, for the next build: a small
// build that comes back again and again then reuses the same pages.
std::atomic<void*> gSpareRegion{nullptr};
// Counts mapped regions, including the spare one, which stays mapped while it waits.
std::atomic<size_t> gRegionsMapped{0};

// Returns a region aligned to its own size, or null when the kernel refuses. A spare is taken by
// exchange, so two threads cannot get the same one. The acquire pairs with the release in
// dropRegion, making the last user's writes visible before the memory is reused.
void* mapRegion() {
    if (void* spare = gSpareRegion.exchange(nullptr, std::memory_order_acquire)) return spare;
    // Twice the size, then the parts before and after the aligned region are given back.
    void* p = mmap(nullptr, 2 * kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    // Rounds up to the next multiple of 2 MiB. With at = 0x300000 the region starts at 0x400000: 1
    // MiB is given back before it and 1 MiB after 0x600000. If `at` is already aligned, nothing is
    // cut in front and a full 2 MiB behind.
    const uintptr_t aligned = (at + kRegionBytes - 1) & ~uintptr_t(kRegionBytes - 1);
    if (aligned > at) munmap(p, aligned - at);
    if (const uintptr_t tail = at + 2 * kRegionBytes - (aligned + kRegionBytes))
        munmap(reinterpret_cast<void*>(aligned + kRegionBytes), tail);
    gRegionsMapped.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<void*>(aligned);
}

// Gives up one count of the region, either a storage's or the carving thread's. It may run on any
// thread; acquire-release order makes the writes of all earlier owners visible to the one that
// drops the last count and disposes of the region.
void dropRegion(Region* r) noexcept {
    if (r->live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    r->~Region();
    // The region becomes the spare only if that place is empty; otherwise it is unmapped. At most
    // one idle region is therefore kept for the whole process.
    void* none = nullptr;
    if (gSpareRegion.compare_exchange_strong(none, r, std::memory_order_release)) return;
    munmap(r, kRegionBytes);
    gRegionsMapped.fetch_sub(1, std::memory_order_relaxed);
}

// Ends carving from this thread's region; it lives on while storage in it does.
void closeRegion() noexcept {
    // The pointer is cleared before the count is dropped, since the drop may unmap the region at
    // once if no storage in it is left.
    if (Region* r = std::exchange(tBulk.region, nullptr)) dropRegion(r);
    tBulk.next = tBulk.end = nullptr;
}

// Storage of `bytes` from the current region of this thread's bulk build, or null outside one or
// for a size a region does not take; freed with releaseRegionStorage.
void* regionStorage(size_t bytes) {
    if (!tBulk.depth || bytes > kRegionLargest) return nullptr;
    // Rounds up to a multiple of 16, for example 40 to 48, so that `next` stays aligned for the
    // storage after this one.
    bytes = (bytes + kRegionAlign - 1) & ~(kRegionAlign - 1);
    if (size_t(tBulk.end - tBulk.next) < bytes) {
        // The new region is obtained before the current one is closed. If mapping fails, the
        // current region stays in use for smaller requests, and this request falls back to the
        // heap.
        void* fresh = mapRegion();
        if (!fresh) return nullptr;
        // `regions` counts from zero for each outermost scope, so the first region is skipped and
        // later ones get the request. Its result is ignored: without huge pages the region works
        // the same.
        if (tBulk.regions++ > 0) madvise(fresh, kRegionBytes, MADV_HUGEPAGE);
        closeRegion();
        tBulk.region = new (fresh) Region;
        tBulk.next = static_cast<char*>(fresh) + kRegionHead;
        tBulk.end = static_cast<char*>(fresh) + kRegionBytes;
    }
    void* p = tBulk.next;
    tBulk.next += bytes;
    // Relaxed order is enough because this thread's own hold keeps the count above zero while it
    // carves.
    tBulk.region->live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void releaseRegionStorage(void* p) noexcept {
    // Clearing the low 21 bits of the address leads to the region's head. This works because
    // regions are aligned to their size and storage never crosses a region's end; passing heap
    // storage here would touch unrelated memory.
    dropRegion(reinterpret_cast<Region*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kRegionBytes - 1)));
}

}  // namespace

// Scopes nest, and only the outermost one starts and ends a build. The state is per thread, so a
// scope must be destroyed on the thread that made it. Blocks carved inside may outlive it and be
// released on another thread.
BulkStorageScope::BulkStorageScope() {
    if (tBulk.depth++ == 0) tBulk.regions = 0;
}

BulkStorageScope::~BulkStorageScope() {
    if (--tBulk.depth == 0) closeRegion();
}

size_t regionsMappedForTesting() { return gRegionsMapped.load(std::memory_order_relaxed); }

// Makes a block with one reference and no items. `size` must grow only after each item is
// constructed, since release() destroys exactly that many. `inRegion` records where the storage
// came from, which decides how it is freed.
template <class T>
typename SharedItems<T>::Block* SharedItems<T>::allocate(size_t capacity) {
    static_assert(sizeof(Block) % alignof(T) == 0, "items follow the block header");
    static_assert(alignof(Block) <= kRegionAlign && alignof(T) <= kRegionAlign);
    // Capacity is stored in 32 bits, so a larger one is refused rather than cut off.
    if (capacity > UINT32_MAX) throw std::bad_alloc();
    const size_t bytes = sizeof(Block) + capacity * sizeof(T);
    void* p = regionStorage(bytes);
    const bool inRegion = p != nullptr;
    if (!p) p = ::operator new(bytes);
    Block* b = static_cast<Block*>(p);
    new (&b->refs) std::atomic<uint32_t>(1);
    b->size = 0;
    b->capacity = static_cast<uint32_t>(capacity);
    b->inRegion = inRegion;
    return b;
}

template <class T>
SharedItems<T>::~SharedItems() {
    if (b_) release();
}

// Gives up this holder's share and leaves it empty. The last owner destroys the items from the
// back, then returns the storage to its region or to the heap.
template <class T>
void SharedItems<T>::release() noexcept {
    // The last owner may skip the atomic decrement: nobody else can reach the block to take a share.
    if (b_->refs.load(std::memory_order_acquire) != 1 && b_->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        b_ = nullptr;
        return;
    }
    // In a large document the blocks of the items are far apart and out of the caches: the items a
    // few places on are asked for while each is released.
    constexpr uint32_t kAhead = 4;
    T* items = b_->items();
    for (uint32_t i = b_->size; i-- > 0;) {
        // While item 10 is released, the block of item 6 is fetched. The last four items released
        // have nothing further ahead to fetch.
        if (i >= kAhead)
            if (const void* block = heapBlockOf(items[i - kAhead])) __builtin_prefetch(block);
        items[i].~T();
    }
    if (b_->inRegion)
        releaseRegionStorage(b_);
    else
        ::operator delete(b_);
    b_ = nullptr;
}

// Makes this the sole owner of a block with room for at least `n` items, keeping the present ones.
// It must run before any write to the items. It may move them to another block, so pointers and
// iterators taken earlier are no longer valid. An empty holder with n = 0 stays without a block.
template <class T>
void SharedItems<T>::makeUnique(size_t n) {
    if (!b_ && n == 0) return;
    if (b_ && b_->refs.load(std::memory_order_acquire) == 1 && b_->capacity >= n) return;
    size_t size = this->size();
    Block* fresh = allocate(std::max(n, size));
    T* from = data();
    T* to = fresh->items();
    // Items of a shared block are copied because its other owners still read them; those of a
    // block owned alone are moved. If another owner lets go between the two reads of the count,
    // moving is still right, since this holder is then the last.
    bool shared = b_ && b_->refs.load(std::memory_order_acquire) != 1;
    try {
        for (; fresh->size < size; ++fresh->size) {
            if (shared)
                new (to + fresh->size) T(from[fresh->size]);
            else
                new (to + fresh->size) T(std::move(from[fresh->size]));
        }
    } catch (...) {
        // The holder takes over the half-filled block, so its destructor destroys the items made
        // so far and frees the storage. `b_` has not been touched.
        SharedItems partial;
        partial.b_ = fresh;
        throw;
    }
    // Dropping the old block is left to a holder's destructor: it gives back one share, or
    // destroys the moved-from items and frees the block if this was its only owner.
    SharedItems old;
    old.b_ = b_;
    b_ = fresh;
}

// Moves the items into a block of exactly the vector's size. The vector keeps its moved-from items
// until the caller destroys it. An empty vector needs no block.
template <class T>
SharedItems<T> SharedItems<T>::adopt(std::vector<T>&& v) {
    SharedItems s;
    if (v.empty()) return s;
    s.b_ = allocate(v.size());
    T* to = s.b_->items();
    for (T& item : v) {
        new (to + s.b_->size) T(std::move(item));
        ++s.b_->size;
    }
    return s;
}

// Inserts before position `i`, or at the end when `i` is past it. The returned reference holds
// until the next edit.
template <class T>
T& SharedItems<T>::insert(size_t i, T&& item) {
    size_t size = this->size();
    size_t capacity = b_ ? b_->capacity : 0;
    // A full block doubles, so repeated appends grow it 1, 2, 4, 8 and cost constant time on
    // average. With spare room only size + 1 is asked for, which keeps a block that is not shared.
    makeUnique(size < capacity ? size + 1 : std::max<size_t>(size + 1, capacity * 2));
    T* items = b_->items();
    if (i >= size) {
        new (items + size) T(std::move(item));
    } else {
        // Each item after `i` moves one place up into fresh room, which costs less than assigning
        // over the item there; nothing can throw half way.
        static_assert(std::is_nothrow_move_constructible_v<T>);
        for (size_t j = size; j > i; --j) {
            new (items + j) T(std::move(items[j - 1]));
            items[j - 1].~T();
        }
        new (items + i) T(std::move(item));
    }
    ++b_->size;
    return items[std::min(i, size)];
}

// Closes the gap by moving later items one place down. Erasing item 1 of 4 moves items 2 and 3 to
// places 1 and 2, and the moved-from item at place 3 is then destroyed. An index past the end is
// ignored before any shared block is copied.
template <class T>
void SharedItems<T>::erase(size_t i) {
    size_t size = this->size();
    if (i >= size) return;
    makeUnique(size);
    T* items = b_->items();
    std::move(items + i + 1, items + size, items + i);
    items[size - 1].~T();
    --b_->size;
}

// The members are defined in this source file, so other sources can link them just for the item
// types named here. insertAt is a template of its own and is instantiated where insertSorted uses
// it.
template class SharedItems<KsValue>;
template class SharedItems<KsDictionary::Entry>;

}  // namespace detail

// ---- KsArray ----

KsArray::KsArray(std::initializer_list<KsValue> values) {
    // Reserves once for all values; each is then copied, because an initializer list gives const
    // access only.
    items_.makeUnique(values.size());
    for (const KsValue& v : values) items_.insert(items_.size(), KsValue(v));
}
KsArray::KsArray(Storage values) : items_(detail::SharedItems<KsValue>::adopt(std::move(values))) {}
KsArray& KsArray::operator=(const KsArray&) noexcept = default;
KsArray& KsArray::operator=(KsArray&&) noexcept = default;
KsArray::~KsArray() = default;

const KsValue* KsArray::at(size_t i) const { return i < size() ? items_.data() + i : nullptr; }
// The value is taken by value, so appending an element of the same array copies it before the
// storage can move.
void KsArray::push_back(KsValue v) { items_.append(std::move(v)); }
KsValue& KsArray::emplace_back(KsValue v) { return items_.append(std::move(v)); }
void KsArray::insert(size_t index, KsValue v) { items_.insert(std::min(index, size()), std::move(v)); }
void KsArray::erase(size_t index) { items_.erase(index); }
void KsArray::set(size_t index, KsValue v) {
    // Checked first, so an index out of range leaves the array and its sharing as they were.
    if (index >= size()) return;
    items_.makeUnique(size());
    items_.data()[index] = std::move(v);
}
void KsArray::clear() { items_.reset(); }
void KsArray::reserve(size_t n) { items_.makeUnique(n); }
bool KsArray::operator==(const KsArray& o) const {
    // Arrays on the same block are equal without looking at the items. This also holds for an
    // array with a NaN in it, although the NaN does not equal itself.
    if (items_.sameStorage(o.items_)) return true;
    return size() == o.size() && std::equal(begin(), end(), o.begin());
}

// ---- KsDictionary ----

namespace {

bool entryLess(const KsDictionary::Entry& a, const KsDictionary::Entry& b) { return a.first < b.first; }

// Sorts by key (stable, so the first of repeated keys stays first) and drops repeated keys.
void normalise(KsDictionary::Storage& s) {
    bool sortedUnique = true;
    for (size_t i = 1; i < s.size() && sortedUnique; ++i) sortedUnique = s[i - 1].first < s[i].first;
    if (sortedUnique) return;
    std::stable_sort(s.begin(), s.end(), entryLess);
    // unique keeps the first of each run, so together with the stable sort the earliest value
    // wins: b=1, a=2, b=3 becomes a=2, b=1.
    s.erase(std::unique(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.first == b.first; }), s.end());
}

}  // namespace

KsDictionary::KsDictionary(std::initializer_list<std::pair<const std::string, KsValue>> values) {
    // Keys written sorted and unique, as most are, go straight into storage of the dictionary's own.
    bool sortedUnique = true;
    // The first key has no predecessor to compare with. Strictly less is needed, so a repeated key
    // also takes the slower path below.
    for (auto it = values.begin(); it != values.end() && sortedUnique; ++it)
        sortedUnique = it == values.begin() || std::prev(it)->first < it->first;
    if (sortedUnique) {
        entries_.makeUnique(values.size());
        for (const auto& v : values) entries_.append(Entry(v.first, v.second));
        return;
    }
    Storage s;
    s.reserve(values.size());
    for (const auto& v : values) s.emplace_back(v.first, v.second);
    normalise(s);
    entries_ = detail::SharedItems<Entry>::adopt(std::move(s));
}

KsDictionary::KsDictionary(Storage values) {
    normalise(values);
    entries_ = detail::SharedItems<Entry>::adopt(std::move(values));
}

// Appends in the map's own iteration order without sorting, so that order has to be ascending by
// key with no repeats.
KsDictionary::KsDictionary(Map values) {
    entries_.makeUnique(values.size());
    for (auto& v : values) entries_.insert(entries_.size(), Entry(v.first, std::move(v.second)));
}

KsDictionary& KsDictionary::operator=(const KsDictionary&) noexcept = default;
KsDictionary& KsDictionary::operator=(KsDictionary&&) noexcept = default;
KsDictionary::~KsDictionary() = default;

namespace {

inline bool sameKey(const std::string& a, std::string_view b) {
    // The empty check comes first because b[0] may not be read from an empty view.
    return a.size() == b.size() && (b.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), b.size()) == 0));
}

// Dictionaries up to this size are scanned: most keys differ from the one sought in their length
// or first byte, which costs less than the string comparisons of a binary search.
constexpr size_t kScannedEntries = 8;

}  // namespace

// The first entry whose key is not less than `key`, or end(). The entries must be sorted by the
// same order that keyLess uses.
KsDictionary::const_iterator KsDictionary::lowerBound(std::string_view key) const {
    return std::lower_bound(begin(), end(), key,
                            [](const Entry& e, std::string_view k) { return keyLess(e.first, k); });
}

const KsValue* KsDictionary::find(std::string_view key) const {
    const size_t n = size();
    // The scan needs no order, only equality. The pointer returned by either branch refers into
    // the dictionary's storage and does not outlive an edit that moves it.
    if (n <= kScannedEntries) {
        for (const Entry *e = begin(), *last = e + n; e != last; ++e)
            if (sameKey(e->first, key)) return &e->second;
        return nullptr;
    }
    auto it = lowerBound(key);
    return it != end() && sameKey(it->first, key) ? &it->second : nullptr;
}

std::optional<KsValue> KsDictionary::get(std::string_view key) const {
    const KsValue* v = find(key);
    return v ? std::optional<KsValue>(*v) : std::nullopt;
}

std::optional<bool> KsDictionary::findBool(std::string_view key) const {
    const KsValue* v = find(key);
    // Numbers and booleans qualify. A string such as "1" yields nothing here, unlike boolValue(),
    // which would parse it.
    if (!v || !v->isNumeric()) return std::nullopt;
    return v->boolValue();
}

std::optional<int64_t> KsDictionary::findInt(std::string_view key) const {
    const KsValue* v = find(key);
    return v ? v->getIfInt() : std::nullopt;
}

std::optional<double> KsDictionary::findDouble(std::string_view key) const {
    const KsValue* v = find(key);
    return v ? v->getIfDouble() : std::nullopt;
}

const std::string* KsDictionary::findString(std::string_view key) const {
    const KsValue* v = find(key);
    return v ? v->getIfString() : nullptr;
}

const KsDictionary* KsDictionary::findDict(std::string_view key) const {
    const KsValue* v = find(key);
    return v ? v->getIfDictionary() : nullptr;
}

const KsArray* KsDictionary::findArray(std::string_view key) const {
    const KsValue* v = find(key);
    return v ? v->getIfArray() : nullptr;
}

const KsBytes* KsDictionary::findData(std::string_view key) const {
    const KsValue* v = find(key);
    return v ? v->getIfData() : nullptr;
}

// Follows keys separated by dots through nested dictionaries. "a.b" finds a, requires it to be a
// dictionary, then finds b in it. A missing key or a value in the middle that is not a dictionary
// gives null. A key that itself contains a dot cannot be reached, and "a." looks up the empty key
// in a.
const KsValue* KsDictionary::findPath(std::string_view path) const {
    const KsDictionary* d = this;
    while (true) {
        size_t dot = path.find('.');
        const KsValue* v = d->find(path.substr(0, dot));
        if (!v || dot == std::string_view::npos) return v;
        d = v->getIfDictionary();
        if (!d) return nullptr;
        path.remove_prefix(dot + 1);
    }
}

void KsDictionary::set(std::string key, KsValue value) {
    auto it = lowerBound(key);
    // The position is kept as an index because makeUnique and insert may move the entries and
    // leave the iterator dangling.
    size_t i = static_cast<size_t>(it - begin());
    if (it != end() && it->first == key) {
        entries_.makeUnique(size());
        entries_.data()[i].second = std::move(value);
    } else {
        entries_.insert(i, Entry(std::move(key), std::move(value)));
    }
}

bool KsDictionary::remove(std::string_view key) {
    auto it = lowerBound(key);
    if (it == end() || it->first != key) return false;
    entries_.erase(static_cast<size_t>(it - begin()));
    return true;
}

void KsDictionary::clear() { entries_.reset(); }

void KsDictionary::reserve(size_t n) { entries_.makeUnique(n); }

// Appends with a null value and without any check. The caller must pass a key greater than all
// those present, or later lookups by binary search can miss entries.
KsDictionary::Entry& KsDictionary::appendInOrder(std::string key) {
    return entries_.append(Entry(std::move(key), KsValue()));
}

KsDictionary::Entry& KsDictionary::appendInOrder(std::string_view key) { return entries_.emplaceBack(key, KsValue()); }

namespace detail {

// Inserts `m` items in one pass, each old item moving at most once. at(j) is the position of new
// item j among the old items, ascending and at most the old size; make(j, slot) constructs it in
// raw storage. Into A C E at positions 1 and 2: E moves to slot 4, D is made in 3, C moves to 2, B
// is made in 1, and A stays.
template <class T>
template <class At, class Make>
void SharedItems<T>::insertAt(size_t m, At at, Make make) {
    if (m == 0) return;
    const size_t n = size();
    const size_t capacity = b_ ? b_->capacity : 0;
    // A block that must grow at least doubles; otherwise this merely ends sharing.
    makeUnique(n + m <= capacity ? n + m : std::max(n + m, 2 * capacity));
    T* items = b_->items();
    static_assert(std::is_nothrow_move_constructible_v<T>);
    // From the back: slot `k` is free, and the items from `i` up to it have not moved yet.
    size_t i = n, k = n + m;
    try {
        for (size_t j = m; j-- > 0;) {
            for (const size_t to = at(j); i > to;) {
                new (items + --k) T(std::move(items[--i]));
                items[i].~T();
            }
            // `k` is lowered only after make returns. If it throws, slot k - 1 is still free and
            // the cleanup below does not count it as an item.
            make(j, items + k - 1);
            --k;
        }
    } catch (...) {
        // The items made and moved close up over the free slots, in order: none is lost.
        const size_t gap = k - i;
        for (; k < n + m; ++k) {
            new (items + k - gap) T(std::move(items[k]));
            items[k].~T();
        }
        b_->size = static_cast<uint32_t>(n + m - gap);
        throw;
    }
    b_->size = static_cast<uint32_t>(n + m);
}

}  // namespace detail

// Positions refer to the dictionary as it is before the call. If they are ascending and each key
// fits between its neighbours, all entries go in together.
void KsDictionary::insertSorted(std::span<Insertion> entries) {
    const size_t n = size(), m = entries.size();
    const Entry* items = begin();
    // Each new key must sort after its left neighbour (the entry before its position, or the new key
    // before it at the same position) and before its right one: then all are sorted and absent.
    bool fits = true;
    for (size_t j = 0; j < m && fits; ++j) {
        const Insertion& e = entries[j];
        // Keys for the same place are compared with each other. Only the first of them is checked
        // against the entry on the left and only the last against the one on the right, as order
        // carries over to those between.
        const bool samePlaceAsLast = j > 0 && entries[j - 1].at == e.at;
        if (e.at > n || (j > 0 && entries[j - 1].at > e.at)) {
            fits = false;
        } else if (samePlaceAsLast) {
            fits = keyLess(entries[j - 1].key, e.key);
        } else if (e.at > 0) {
            fits = keyLess(items[e.at - 1].first, e.key);
        }
        const bool lastAtPlace = j + 1 == m || entries[j + 1].at != e.at;
        if (fits && lastAtPlace && e.at < n) fits = keyLess(e.key, items[e.at].first);
    }
    if (!fits) {
        // Otherwise each key is looked up and set in turn. A key already present gets the new
        // value, and of repeated keys the last one wins.
        for (Insertion& e : entries) set(std::string(e.key), std::move(e.value));
        return;
    }
    entries_.insertAt(
        m, [&](size_t j) { return entries[j].at; },
        [&](size_t j, Entry* slot) { new (slot) Entry(entries[j].key, std::move(entries[j].value)); });
}

// Returns the entry of `key`, adding one with a null value if it is absent. A good hint saves the
// search. The caller may change the value but not the key, which would break the order.
KsDictionary::Entry& KsDictionary::entryAt(const_iterator hint, std::string key) {
    // A hint from another dictionary, or from before an edit, is no position here.
    std::less_equal<const Entry*> notAfter;
    const bool fits = notAfter(begin(), hint) && notAfter(hint, end()) &&
                      (hint == begin() || keyLess(hint[-1].first, key)) &&
                      (hint == end() || !keyLess(hint->first, key));
    if (!fits) hint = lowerBound(key);
    const size_t i = static_cast<size_t>(hint - begin());
    if (hint != end() && sameKey(hint->first, key)) {
        // The entry is handed out for writing, so the block must be unshared even though the key
        // already exists.
        entries_.makeUnique(size());
        return entries_.data()[i];
    }
    return entries_.insert(i, Entry(std::move(key), KsValue()));
}

std::vector<std::string> KsDictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (auto& kv : *this) out.push_back(kv.first);
    return out;
}

bool KsDictionary::operator==(const KsDictionary& o) const {
    if (entries_.sameStorage(o.entries_)) return true;
    return size() == o.size() && std::equal(begin(), end(), o.begin());
}

// ---- KsValue ----

KsValue::KsValue(bool b) : type_(KsValueType::Boolean), b_(b), i_(b ? 1 : 0) {}

KsValue::KsValue(uint64_t v, KsNumberType type)
    : type_(KsValueType::Number), numberType_(type), i_(static_cast<int64_t>(v)) {
    // The real and integer members share the payload, so a real kind replaces the integer just
    // stored.
    if (KsNumberTypeIsReal(type)) {
        d_ = static_cast<double>(v);
    } else if (v > static_cast<uint64_t>(INT64_MAX)) {
        // Too large for any narrower kind: keep the value exact as an unsigned 64-bit number.
        numberType_ = KsNumberType::UInt64;
    }
}

KsValue::KsValue(const char* s) : KsValue(std::string(s ? s : "")) {}
KsValue::KsValue(std::string s) : type_(KsValueType::String), p_(makePayload(std::move(s))) {}
KsValue::KsValue(std::string_view s) : KsValue(std::string(s)) {}
KsValue::KsValue(KsArray a) : type_(KsValueType::Array), a_(std::move(a)) {}
KsValue::KsValue(KsDictionary d) : type_(KsValueType::Dictionary), m_(std::move(d)) {}
KsValue::KsValue(KsDate d) : type_(KsValueType::Date), d_(d.seconds) {}
KsValue::KsValue(KsBoxed b) : type_(KsValueType::Boxed), p_(makePayload(b)) {}
// A null reference leaves the value Null, so code that sees the Object type can use `o_` without a
// check. Placement new is needed because no Ref lives in the payload yet, and assigning would
// treat its bytes as an old reference.
KsValue::KsValue(Ref<KsObject> o) {
    if (o) {
        type_ = KsValueType::Object;
        new (&o_) Ref<KsObject>(std::move(o));
    }
}

// Ends the life of whichever payload member the tag names. Numbers, booleans and dates own
// nothing. Setting the tag to Null means a second call releases nothing.
void KsValue::destroy() noexcept {
    switch (type_) {
        case KsValueType::String: releasePayload<std::string>(p_); break;
        case KsValueType::Data: releasePayload<KsBytes>(p_); break;
        case KsValueType::Boxed: releasePayload<KsBoxed>(p_); break;
        case KsValueType::Array: a_.~KsArray(); break;
        case KsValueType::Dictionary: m_.~KsDictionary(); break;
        case KsValueType::Object: o_.~Ref(); break;
        default: break;
    }
    type_ = KsValueType::Null;
}

KsValue KsValue::data(KsBytes bytes) {
    KsValue v;
    // The tag changes after the payload is in place. If the allocation throws, `v` is still Null
    // and its destructor has nothing to release.
    v.p_ = makePayload(std::move(bytes));
    v.type_ = KsValueType::Data;
    return v;
}

KsValue KsValue::data(const void* bytes, size_t size) {
    // One copy into bytes not set first (a range of bytes would be copied one at a time).
    KsBytes copy = KsBytesMakeUninitialized(size);
    // With size 0 the copy is skipped, so `bytes` may be null then.
    if (size) std::memcpy(copy.data(), bytes, size);
    return data(std::move(copy));
}

namespace {

// Fills the leading components; the list must not be longer than the component array.
KsValue boxed(KsBoxedType type, std::initializer_list<double> values) {
    KsBoxed b;
    b.type = type;
    std::copy(values.begin(), values.end(), b.v);
    return KsValue(b);
}

}  // namespace

KsValue KsValue::point(double x, double y) { return boxed(KsBoxedType::Point, {x, y}); }
KsValue KsValue::size(double w, double h) { return boxed(KsBoxedType::Size, {w, h}); }
KsValue KsValue::rect(double x, double y, double w, double h) { return boxed(KsBoxedType::Rect, {x, y, w, h}); }
KsValue KsValue::range(double location, double length) { return boxed(KsBoxedType::Range, {location, length}); }

KsValue KsValue::pointer(const void* p) {
    KsBoxed b;
    b.type = KsBoxedType::Pointer;
    b.pointer = p;
    return KsValue(b);
}

// Containers qualify if everything inside them does, and the search stops at the first item that
// does not. Boxed values and objects do not qualify at any depth.
bool KsValue::isPropertyList() const {
    switch (type_) {
        case KsValueType::Null:
        case KsValueType::Boolean:
        case KsValueType::Number:
        case KsValueType::String:
        case KsValueType::Data:
        case KsValueType::Date: return true;
        case KsValueType::Array:
            for (auto& v : *getIfArray())
                if (!v.isPropertyList()) return false;
            return true;
        case KsValueType::Dictionary:
            for (auto& kv : *getIfDictionary())
                if (!kv.second.isPropertyList()) return false;
            return true;
        default: return false;
    }
}

std::optional<bool> KsValue::getIfBool() const {
    if (isBool()) return b_;
    return std::nullopt;
}

std::optional<double> KsValue::getIfDouble() const {
    if (isNumeric()) return doubleOf();
    return std::nullopt;
}

std::optional<int64_t> KsValue::getIfInt() const {
    if (!isNumeric()) return std::nullopt;
    // Unsigned numbers from 2^63 up do not fit the result and give INT64_MAX rather than the
    // negative number their bits would read as.
    if (isNumber() && numberType_ == KsNumberType::UInt64 && static_cast<uint64_t>(i_) > INT64_MAX) return INT64_MAX;
    return intOf();
}

const std::string* KsValue::getIfString() const { return isString() ? &payload<std::string>(p_) : nullptr; }
const KsBytes* KsValue::getIfData() const { return isData() ? &payload<KsBytes>(p_) : nullptr; }
std::optional<KsDate> KsValue::getIfDate() const {
    if (isDate()) return KsDate{d_};
    return std::nullopt;
}
const KsArray* KsValue::getIfArray() const { return isArray() ? &a_ : nullptr; }
const KsDictionary* KsValue::getIfDictionary() const { return isDictionary() ? &m_ : nullptr; }
const KsBoxed* KsValue::getIfBoxed() const { return isBoxed() ? &payload<KsBoxed>(p_) : nullptr; }
Ref<KsObject> KsValue::object() const { return isObject() ? o_ : nullptr; }

// Any other kind of value is replaced by an empty array and its former content is lost. The
// dictionary counterpart below does the same.
KsArray& KsValue::mutableArray() {
    if (!isArray()) *this = KsValue(KsArray());
    return a_;
}

KsDictionary& KsValue::mutableDictionary() {
    if (!isDictionary()) *this = KsValue(KsDictionary());
    return m_;
}

bool KsValue::boolValue() const {
    // Any real other than zero is true: 0.5 is, although it truncates to 0, and so is a NaN.
    if (isNumeric()) return isRealNumber() ? d_ != 0 : i_ != 0;
    if (const std::string* s = getIfString()) return KsString::boolValue(*s);
    return false;
}

int64_t KsValue::integerValue() const {
    // getIfInt has a result for every numeric value, so it can be dereferenced unchecked.
    if (isNumeric()) return *getIfInt();
    if (const std::string* s = getIfString()) return KsString::integerValue(*s);
    return 0;
}

double KsValue::doubleValue() const {
    if (isNumeric()) return doubleOf();
    if (const std::string* s = getIfString()) return KsString::doubleValue(*s);
    return 0;
}

// Gives text for strings, numbers and booleans; every other kind yields an empty string, where
// description() would still print it.
std::string KsValue::stringValue() const {
    if (const std::string* s = getIfString()) return *s;
    if (isBool()) return b_ ? "1" : "0";
    if (isNumber()) return description();
    return "";
}

std::string KsValue::className() const {
    switch (type_) {
        case KsValueType::Null: return "KsNull";
        case KsValueType::Boolean:
        case KsValueType::Number: return "KsNumber";
        case KsValueType::String: return "KsString";
        case KsValueType::Data: return "KsData";
        case KsValueType::Date: return "KsDate";
        case KsValueType::Array: return "KsArray";
        case KsValueType::Dictionary: return "KsDictionary";
        case KsValueType::Boxed: return "KsValue";
        case KsValueType::Object: return o_->className();
    }
    return "KsNull";
}

std::string KsValue::description() const {
    switch (type_) {
        case KsValueType::Null: return "(null)";
        case KsValueType::Boolean: return b_ ? "1" : "0";
        case KsValueType::Number:
            if (KsNumberTypeIsReal(numberType_)) {
                // A single-precision number is kept as a double but printed as a float. 0.1 stored
                // as Float32 would otherwise show as 0.10000000149011612.
                return numberType_ == KsNumberType::Float32 ? realText(static_cast<float>(d_)) : realText(d_);
            }
            // Read as unsigned because values from 2^63 up are stored as negative bits in `i_`.
            if (numberType_ == KsNumberType::UInt64) return std::to_string(static_cast<uint64_t>(i_));
            return std::to_string(i_);
        case KsValueType::String: return *getIfString();
        case KsValueType::Data: {
            static const char* hex = "0123456789abcdef";
            std::string out = "<";
            const KsBytes& b = *getIfData();
            for (size_t i = 0; i < b.size(); ++i) {
                // A space goes before every fourth byte except the first, so the six bytes 1 to 6
                // print as <01020304 0506>.
                if (i && i % 4 == 0) out += ' ';
                out += hex[b[i] >> 4];
                out += hex[b[i] & 15];
            }
            return out + ">";
        }
        case KsValueType::Date: return dateText(d_);
        case KsValueType::Array:
        case KsValueType::Dictionary: {
            std::string out;
            describe(*this, 0, false, out);
            return out;
        }
        case KsValueType::Boxed: {
            const KsBoxed& b = *getIfBoxed();
            auto n = [&](int i) { return realText(b.v[i]); };
            switch (b.type) {
                case KsBoxedType::Point:
                case KsBoxedType::Size:
                case KsBoxedType::Range:
                case KsBoxedType::Vector2: return "{" + n(0) + ", " + n(1) + "}";
                case KsBoxedType::Rect: return "{{" + n(0) + ", " + n(1) + "}, {" + n(2) + ", " + n(3) + "}}";
                case KsBoxedType::Vector3: return "{" + n(0) + ", " + n(1) + ", " + n(2) + "}";
                case KsBoxedType::Vector4: return "{" + n(0) + ", " + n(1) + ", " + n(2) + ", " + n(3) + "}";
                case KsBoxedType::Matrix4: {
                    std::string out = "{";
                    for (int i = 0; i < 16; ++i) out += (i ? ", " : "") + n(i);
                    return out + "}";
                }
                case KsBoxedType::Pointer: {
                    char buffer[32];
                    std::snprintf(buffer, sizeof buffer, "%p", b.pointer);
                    return buffer;
                }
            }
            return "";
        }
        case KsValueType::Object: return o_->description();
    }
    return "";
}

// Numbers and booleans compare by numeric value across kinds, so true equals 1 and 1.0. All other
// values must have the same type.
bool KsValue::operator==(const KsValue& o) const {
    if (isNumeric() && o.isNumeric()) {
        bool realA = isRealNumber(), realB = o.isRealNumber();
        if (realA || realB) {
            // Both real: the ordinary comparison, where a NaN is unequal even to itself.
            if (realA && realB) return d_ == o.d_;
            // An exact comparison between a real and an integer.
            const KsValue& r = realA ? *this : o;
            const KsValue& n = realA ? o : *this;
            // A number with a fraction cannot equal an integer. Infinity passes this test and is
            // turned away by the range checks below.
            if (std::isnan(r.d_) || std::trunc(r.d_) != r.d_) return false;
            // Such a number is 2^63 or more and appears negative in `i_`. It needs its own range,
            // from 2^63 up to but not including 2^64.
            bool unsignedBig = n.isNumber() && n.numberType_ == KsNumberType::UInt64 && n.i_ < 0;
            if (unsignedBig)
                return r.d_ >= 9223372036854775808.0 && r.d_ < 18446744073709551616.0 &&
                       static_cast<uint64_t>(r.d_) == static_cast<uint64_t>(n.i_);
            // The range is tested first because converting a real outside it to int64_t is
            // undefined. Comparing as integers keeps every digit: 9007199254740993 differs from
            // the real 9007199254740992.0, though converting it to double would make them equal.
            if (r.d_ < -9223372036854775808.0 || r.d_ >= 9223372036854775808.0) return false;
            return static_cast<int64_t>(r.d_) == n.i_;
        }
        // The largest UInt64 and -1 have the same bits in `i_`; this flag tells them apart.
        bool bigA = isNumber() && numberType_ == KsNumberType::UInt64 && i_ < 0;
        bool bigB = o.isNumber() && o.numberType_ == KsNumberType::UInt64 && o.i_ < 0;
        return bigA == bigB && i_ == o.i_;
    }
    if (type_ != o.type_) return false;
    switch (type_) {
        case KsValueType::Null: return true;
        // Strings on one payload are equal without comparing their text.
        case KsValueType::String: return p_ == o.p_ || *getIfString() == *o.getIfString();
        case KsValueType::Data: return p_ == o.p_ || *getIfData() == *o.getIfData();
        case KsValueType::Date: return d_ == o.d_;
        case KsValueType::Array: return a_ == o.a_;
        case KsValueType::Dictionary: return m_ == o.m_;
        case KsValueType::Boxed: return *getIfBoxed() == *o.getIfBoxed();
        // The same object is equal at once; otherwise the object's own isEqual decides.
        case KsValueType::Object: return o_ == o.o_ || o_->isEqual(o.o_.get());
        default: return false;
    }
}

size_t KsValue::hash() const {
    switch (type_) {
        case KsValueType::Null: return 0x9e3779b9u;
        case KsValueType::Boolean:
        case KsValueType::Number: {
            // Equal numbers of different kinds hash alike.
            if (isRealNumber() && (std::isnan(d_) || std::trunc(d_) != d_ || std::fabs(d_) >= 9.2e18))
                return std::hash<double>()(d_);
            return std::hash<int64_t>()(intOf());
        }
        case KsValueType::String: return std::hash<std::string>()(*getIfString());
        case KsValueType::Data: {
            const KsBytes& b = *getIfData();
            return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        }
        case KsValueType::Date: return std::hash<double>()(d_);
        // Only the count goes in, so hashing costs the same for any depth and equal arrays hash
        // alike. All arrays of three items get 100, and equality has to tell them apart.
        // Dictionaries work the same way.
        case KsValueType::Array: return getIfArray()->size() * 31 + 7;
        case KsValueType::Dictionary: return getIfDictionary()->size() * 37 + 11;
        case KsValueType::Boxed:
            // Only the kind and the first component are mixed in, so two rectangles with the same
            // x hash alike and are left to operator== to separate.
            return static_cast<size_t>(getIfBoxed()->type) * 131 + std::hash<double>()(getIfBoxed()->v[0]);
        case KsValueType::Object: return o_->hash();
    }
    return 0;
}

KS_DEFINE_CLASS(KsValueObject, KsObject, nullptr)

bool KsValueObject::isEqual(const KsObject* other) const {
    const KsValueObject* o = ksCast<KsValueObject>(other);
    return o && o->value_ == value_;
}
static_assert(sizeof(KsValue) == 16, "a value is a tag word and an 8-byte payload");
