// The binary property-list format: "bplist00", the objects, an offset table and a 32-byte
// trailer (offset size, reference size, object count, top object, offset-table position).

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include <sched.h>
#include <sys/mman.h>

#include "platform/Ks/plist/KsPropertyListCodecPrivate.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Ks/plist/KsPropertyListUID.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"

namespace detail {

namespace {

constexpr char kMagic[] = "bplist00";
constexpr size_t kTrailerSize = 32;
// How many objects ahead the writer asks for the text it will copy.
constexpr size_t kEmitAhead = 16;
// The items of a container this large (the values of a dictionary) are flattened in parts of
// kPartItems on the dispatch pool (see Writer::flattenInParts).
constexpr size_t kParallelItems = 4096;
constexpr size_t kPartItems = 1024;

inline uint64_t readBE(const uint8_t* p, unsigned width) {
    switch (width) {
        case 1: return p[0];
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return __builtin_bswap16(v);
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return __builtin_bswap32(v);
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, p, 8);
            return __builtin_bswap64(v);
        }
        default: {
            uint64_t v = 0;
            for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
            return v;
        }
    }
}

// Writes `v` most significant byte first at `w`, which moves past it.
inline void putBE(uint8_t*& w, uint64_t v, unsigned width) {
    for (unsigned i = width; i-- > 0;) {
        w[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
    w += width;
}

inline unsigned widthFor(uint64_t v) {
    if (v <= 0xFF) return 1;
    if (v <= 0xFFFF) return 2;
    if (v <= 0xFFFFFFFFull) return 4;
    return 8;
}

inline unsigned log2Width(unsigned w) { return w == 1 ? 0 : w == 2 ? 1 : w == 4 ? 2 : w == 8 ? 3 : 4; }

unsigned kindWidth(KsNumberType t) {
    switch (t) {
        case KsNumberType::SInt8:
        case KsNumberType::UInt8: return 1;
        case KsNumberType::SInt16:
        case KsNumberType::UInt16: return 2;
        case KsNumberType::SInt32:
        case KsNumberType::UInt32: return 4;
        default: return 8;
    }
}

// ---- Writer ----

std::atomic<BinaryWriterParts> gWriterParts{BinaryWriterParts::Automatic};

// Whether a container of at least kParallelItems items is flattened in parts.
[[gnu::cold]] bool inParts() {
    switch (gWriterParts.load(std::memory_order_relaxed)) {
        case BinaryWriterParts::Never: return false;
        case BinaryWriterParts::Always: return true;
        case BinaryWriterParts::Automatic: break;
    }
    // The processors this thread may run on: pinned to one, the parts would only add their merge.
    cpu_set_t usable;
    if (sched_getaffinity(0, sizeof usable, &usable) == 0) return CPU_COUNT(&usable) > 1;
    return ksActiveProcessorCount() > 1;
}

enum class Kind : uint8_t { Null, False, True, Int, BigUInt, Real32, Real64, Date, Data, String, Array, Dict, UID };

// 24 bytes: a large document holds millions of these.
struct Obj {
    Kind kind = Kind::Null;
    uint8_t width = 0;      // integers: 1, 2, 4 or 8 bytes; strings: 1 ASCII, 2 written as UTF-16
    uint32_t refBegin = 0;  // containers: first slot in the reference list
    uint32_t count = 0;     // containers: elements (pairs for dictionaries); strings: bytes or UTF-16 units
    uint32_t hash = 0;      // scalars: the hash they are uniqued by
    union {
        uint64_t bits = 0;  // integers, reals, dates, UIDs; UTF-16 strings, once measured: where their text is
        const void* p;      // std::string for strings (until a UTF-16 one is measured), KsBytes for data
    };
};
static_assert(sizeof(Obj) == 24);

// A growing array of plain values. A large one is mapped on its own and grown by remapping its
// pages, not by copying them into fresh ones as a vector's growth would, and is backed by huge
// pages where the kernel offers them: filling it then takes a page fault per 2 MiB.
template <class T>
class PlainArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PlainArray() = default;
    PlainArray(const PlainArray&) = delete;
    PlainArray& operator=(const PlainArray&) = delete;
    ~PlainArray() {
        if (mapped_)
            munmap(p_, capacity_ * sizeof(T));
        else
            std::free(p_);
    }

    size_t size() const { return n_; }
    T* data() { return p_; }
    T& operator[](size_t i) { return p_[i]; }
    const T& operator[](size_t i) const { return p_[i]; }
    T* begin() { return p_; }
    T* end() { return p_ + n_; }
    void push_back(const T& v) {
        if (n_ == capacity_) grow(n_ + 1);
        p_[n_++] = v;
    }
    // Grows to `n` items; the new ones are left unset.
    void growTo(size_t n) {
        if (n > capacity_) grow(n);
        n_ = n;
    }

private:
    static constexpr size_t kMappedBytes = size_t(4) << 20;
    static constexpr size_t kHugePage = size_t(2) << 20;

    void grow(size_t least) {
        size_t capacity = std::max<size_t>({least, capacity_ * 2, 256});
        if (capacity > SIZE_MAX / sizeof(T) / 2) throw std::bad_alloc();
        size_t bytes = capacity * sizeof(T);
        if (bytes < kMappedBytes) {
            void* p = std::realloc(p_, bytes);
            if (!p) throw std::bad_alloc();
            p_ = static_cast<T*>(p);
            capacity_ = capacity;
            return;
        }
        bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = mapped_ ? mremap(p_, capacity_ * sizeof(T), bytes, MREMAP_MAYMOVE)
                          : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        madvise(p, bytes, MADV_HUGEPAGE);
        if (!mapped_) {
            if (n_) std::memcpy(p, p_, n_ * sizeof(T));
            std::free(p_);
            mapped_ = true;
        }
        p_ = static_cast<T*>(p);
        capacity_ = bytes / sizeof(T);
    }

    T* p_ = nullptr;
    size_t n_ = 0;
    size_t capacity_ = 0;
    bool mapped_ = false;
};

class Writer {
public:
    explicit Writer(std::string& error) : error_(error) {}

    // The output is sized exactly before anything is written, made once without setting its
    // bytes, and filled in order: large data goes from its value into the output in one copy.
    bool write(const KsValue& top, KsBytes& out) {
        uint32_t topIndex;
        if (!flatten(top, 1, topIndex)) return false;
        const uint64_t count = objs_.size();
        const unsigned refSize = widthFor(count - 1);
        uint64_t tableOffset = 8;
        for (Obj& o : objs_) tableOffset += measure(o, refSize);
        const unsigned offsetSize = widthFor(tableOffset);
        out = KsBytesMakeUninitialized(tableOffset + count * offsetSize + kTrailerSize);
        uint8_t* w = out.data();
        std::memcpy(w, kMagic, 8);
        w += 8;
        uint8_t* table = out.data() + tableOffset;
        for (uint64_t i = 0; i < count; ++i) {
            // The text of the strings and data some objects on is asked for ahead.
            if (i + kEmitAhead < count) {
                const Obj& ahead = objs_[i + kEmitAhead];
                if ((ahead.kind == Kind::String && ahead.width == 1) || ahead.kind == Kind::Data)
                    __builtin_prefetch(ahead.p);
            }
            putBE(table, uint64_t(w - out.data()), offsetSize);
            emit(objs_[i], refSize, w);
        }
        if (w != out.data() + tableOffset) return fail("the objects did not take the bytes measured for them");
        std::memset(table, 0, 6);
        table[6] = static_cast<uint8_t>(offsetSize);
        table[7] = static_cast<uint8_t>(refSize);
        table += 8;
        putBE(table, count, 8);
        putBE(table, topIndex, 8);
        putBE(table, tableOffset, 8);
        return true;
    }

private:
    bool fail(std::string message) {
        error_ = "Cannot write a binary property list: " + message;
        return false;
    }

    // ---- uniquing of scalars (open addressing over object indices) ----

    static uint32_t stringHash(const std::string& s) {
        return static_cast<uint32_t>(std::hash<std::string_view>()(s) ^ 0x51ed27);
    }

    static size_t hashOf(const Obj& o) {
        if (o.kind == Kind::String) return stringHash(*static_cast<const std::string*>(o.p));
        // Every bit reaches the low ones the table is indexed by: reals of a few significant bits
        // (0.5, 42.0) differ only in their high bits.
        uint64_t h = o.bits ^ (uint64_t(o.kind) << 56) ^ (uint64_t(o.width) << 48);
        h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdull;
        h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ull;
        return static_cast<size_t>(h ^ (h >> 33));
    }

    static bool sameObj(const Obj& a, const Obj& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::String)
            return *static_cast<const std::string*>(a.p) == *static_cast<const std::string*>(b.p);
        return a.bits == b.bits && a.width == b.width;
    }

    // Each entry keeps its object's hash beside its index: growing the table hashes nothing again,
    // and a probe reads another object (a string elsewhere in memory) only when the hashes agree.
    struct Entry {
        uint32_t slot = 0;  // index + 1, 0 for an empty entry
        uint32_t hash = 0;
    };

    void growTable() {
        std::vector<Entry> old;
        old.swap(table_);
        const size_t n = old.empty() ? 1024 : old.size() * 2;
        table_.reserve(n);
        KsBytesAdviseHugePages(table_.data(), n * sizeof(Entry));
        table_.assign(n, Entry{});
        mask_ = table_.size() - 1;
        for (const Entry& e : old)
            if (e.slot) {
                size_t h = e.hash & mask_;
                while (table_[h].slot) h = (h + 1) & mask_;
                table_[h] = e;
            }
    }

    // Asks for the entry a scalar of hash `hash` is first looked for at: in a large document the
    // table is far bigger than the caches, and a container's scalars then wait for their entries
    // together rather than one after the other.
    void prefetchEntry(uint32_t hash) const {
        if (!table_.empty()) __builtin_prefetch(&table_[hash & mask_]);
    }

    // Where in the table an object identical to `o` is, or the empty entry it would go in.
    size_t entryFor(const Obj& o, uint32_t hash) const {
        size_t h = hash & mask_;
        while (const uint32_t slot = table_[h].slot) {
            if (table_[h].hash == hash && sameObj(objs_[slot - 1], o)) return h;
            h = (h + 1) & mask_;
        }
        return h;
    }

    // Adds a scalar unless an identical one exists; answers its index.
    bool addScalar(Obj o, uint32_t& index) { return addScalar(o, index, static_cast<uint32_t>(hashOf(o))); }
    bool addScalar(Obj o, uint32_t& index, uint32_t hash) {
        if ((used_ + 1) * 2 > table_.size()) growTable();
        const size_t h = entryFor(o, hash);
        if (const uint32_t slot = table_[h].slot) {
            index = slot - 1;
            return true;
        }
        if (o.kind == Kind::String) {
            // Looked at once here, while the text is in the caches: measuring and writing a large
            // document come back to it much later.
            const std::string& s = *static_cast<const std::string*>(o.p);
            if (isASCII(s)) {
                o.width = 1;
                o.count = static_cast<uint32_t>(s.size());
            } else if (!isValidWTF8(s)) {
                return fail("a string is not valid UTF-8");
            }
        }
        return addUnique(o, index, hash, h);
    }

    // Adds a scalar found in no entry, `h` the empty entry it goes in.
    bool addUnique(Obj o, uint32_t& index, uint32_t hash, size_t h) {
        o.hash = hash;
        if (!addObj(o, index)) return false;
        table_[h] = Entry{index + 1, hash};
        ++used_;
        return true;
    }

    bool addObj(const Obj& o, uint32_t& index) {
        if (objs_.size() >= KsPropertyListLimits::kMaxObjects)
            return fail("more than " + std::to_string(KsPropertyListLimits::kMaxObjects) + " objects");
        index = static_cast<uint32_t>(objs_.size());
        objs_.push_back(o);
        return true;
    }

    // ---- large containers, in parts ----

    // Flattens the `n` values `valueAt(0)`… at `depth`, the index of value i going to
    // refs_[slot + i]: each part of the values is flattened on the dispatch pool by a writer of its
    // own, which flattens in one pass, and the parts are then taken in, in order.
    template <class ValueAt>
    [[gnu::noinline, gnu::cold]] bool flattenInParts(size_t n, ValueAt valueAt, int depth, size_t slot) {
        struct Part {
            std::string error;
            std::unique_ptr<Writer> writer;
            std::vector<uint32_t> roots;  // the index of each value's object in the part
            bool ok = true;
        };
        const size_t partItems = gWriterParts.load(std::memory_order_relaxed) == BinaryWriterParts::Always
                                     ? std::max<size_t>(1, n / 3)
                                     : kPartItems;
        std::vector<Part> parts((n + partItems - 1) / partItems);
        ksDispatchApply(parts.size(), [&](size_t p) {
            Part& part = parts[p];
            part.writer = std::make_unique<Writer>(part.error);
            part.writer->part_ = true;
            const size_t end = std::min(n, (p + 1) * partItems);
            part.roots.reserve(end - p * partItems);
            for (size_t i = p * partItems; i < end; ++i) {
                uint32_t child;
                if (!part.writer->flatten(valueAt(i), depth, child)) {
                    part.ok = false;
                    return;
                }
                part.roots.push_back(child);
            }
        });
        // The first failure in the order of the document is the one a single pass meets.
        for (size_t p = 0; p < parts.size(); ++p) {
            if (!takeIn(*parts[p].writer, parts[p].roots, slot + p * partItems, parts[p].ok)) return false;
            if (!parts[p].ok) {
                error_ = parts[p].error;
                return false;
            }
            parts[p].writer.reset();
        }
        return true;
    }

    // Takes in the objects a part made, in its order, as a single pass would have made them here:
    // a scalar identical to one already here becomes that one, every other object is added after
    // the others; then the part's references, renumbered; then the indices of its values. Of a part
    // that failed only the objects are taken in (the writer may run out of room for them first):
    // its references are not all made.
    bool takeIn(const Writer& part, const std::vector<uint32_t>& roots, size_t slot, bool complete) {
        const size_t count = part.objs_.size();
        std::vector<uint32_t> renumbered(count);
        const size_t refBase = refs_.size();
        constexpr size_t kAhead = 8;
        for (size_t j = 0; j < count; ++j) {
            // The entries of scalars some objects on are asked for: most are far apart in the table.
            if (j + kAhead < count && !table_.empty()) {
                const Obj& ahead = part.objs_[j + kAhead];
                if (ahead.kind != Kind::Array && ahead.kind != Kind::Dict && ahead.kind != Kind::Data)
                    prefetchEntry(ahead.hash);
            }
            Obj o = part.objs_[j];
            bool ok = true;
            switch (o.kind) {
                case Kind::Array:
                case Kind::Dict:
                    o.refBegin += static_cast<uint32_t>(refBase);
                    ok = addObj(o, renumbered[j]);
                    break;
                case Kind::Data: ok = addObj(o, renumbered[j]); break;
                default: {
                    // Checked already, by the part.
                    if ((used_ + 1) * 2 > table_.size()) growTable();
                    const size_t h = entryFor(o, o.hash);
                    if (const uint32_t at = table_[h].slot)
                        renumbered[j] = at - 1;
                    else
                        ok = addUnique(o, renumbered[j], o.hash, h);
                    break;
                }
            }
            if (!ok) return false;
        }
        if (!complete) return true;
        const size_t refCount = part.refs_.size();
        refs_.growTo(refBase + refCount);
        for (size_t t = 0; t < refCount; ++t) refs_[refBase + t] = renumbered[part.refs_[t]];
        for (size_t i = 0; i < roots.size(); ++i) refs_[slot + i] = renumbered[roots[i]];
        return true;
    }

    bool addString(const std::string& s, uint32_t& index) { return addString(s, index, stringHash(s)); }
    bool addString(const std::string& s, uint32_t& index, uint32_t hash) {
        if (s.size() > KsPropertyListLimits::kMaxStringOrDataBytes) return fail("a string is too large");
        Obj o;
        o.kind = Kind::String;
        o.p = &s;
        return addScalar(o, index, hash);
    }

    bool flatten(const KsValue& v, int depth, uint32_t& index) {
        Obj o;
        switch (v.type()) {
            case KsValueType::Null: return addScalar(o, index);
            case KsValueType::Boolean: o.kind = *v.getIfBool() ? Kind::True : Kind::False; return addScalar(o, index);
            case KsValueType::Number: {
                KsNumberType t = v.numberType();
                if (t == KsNumberType::Float32) {
                    o.kind = Kind::Real32;
                    o.bits = std::bit_cast<uint32_t>(static_cast<float>(v.rawDouble()));
                } else if (t == KsNumberType::Float64) {
                    o.kind = Kind::Real64;
                    o.bits = std::bit_cast<uint64_t>(v.rawDouble());
                } else if (t == KsNumberType::UInt64 && v.rawUInt() > uint64_t(INT64_MAX)) {
                    o.kind = Kind::BigUInt;
                    o.bits = v.rawUInt();
                } else {
                    o.kind = Kind::Int;
                    int64_t i = v.rawInt();
                    if (i < 0) {
                        o.width = 8;  // narrow widths read back as unsigned
                    } else {
                        unsigned w = kindWidth(t);
                        while (w < 8 && uint64_t(i) >> (8 * w)) w *= 2;
                        o.width = static_cast<uint8_t>(w);
                    }
                    o.bits = static_cast<uint64_t>(i);
                }
                return addScalar(o, index);
            }
            case KsValueType::Date:
                o.kind = Kind::Date;
                o.bits = std::bit_cast<uint64_t>(v.getIfDate()->seconds);
                return addScalar(o, index);
            case KsValueType::String: {
                const std::string& s = *v.getIfString();
                return addString(s, index);
            }
            case KsValueType::Data: {
                const KsBytes& b = *v.getIfData();
                if (b.size() > KsPropertyListLimits::kMaxStringOrDataBytes) return fail("data is too large");
                o.kind = Kind::Data;
                o.p = &b;
                return addObj(o, index);
            }
            case KsValueType::Array:
            case KsValueType::Dictionary: {
                if (depth > KsPropertyListLimits::kMaxDepth)
                    return fail("containers are nested more than " + std::to_string(KsPropertyListLimits::kMaxDepth) +
                                " deep");
                bool isDict = v.isDictionary();
                o.kind = isDict ? Kind::Dict : Kind::Array;
                size_t n = isDict ? v.getIfDictionary()->size() : v.getIfArray()->size();
                o.count = static_cast<uint32_t>(n);
                o.refBegin = static_cast<uint32_t>(refs_.size());
                if (!addObj(o, index)) return false;
                size_t slot = refs_.size();
                refs_.growTo(slot + (isDict ? 2 * n : n));
                uint32_t child;
                if (isDict) {
                    const KsDictionary& d = *v.getIfDictionary();
                    // The hashes of the first keys and string values, their entries asked for.
                    constexpr size_t kAhead = 16;
                    uint32_t keyHashes[kAhead], valueHashes[kAhead];
                    const size_t ahead = std::min(n, kAhead);
                    size_t k = 0;
                    for (auto kv = d.begin(); k < ahead; ++kv, ++k) {
                        prefetchEntry(keyHashes[k] = stringHash(kv->first));
                        if (const std::string* s = kv->second.getIfString())
                            prefetchEntry(valueHashes[k] = stringHash(*s));
                    }
                    k = 0;
                    for (const auto& kv : d) {
                        if (!(k < ahead ? addString(kv.first, child, keyHashes[k]) : addString(kv.first, child)))
                            return false;
                        refs_[slot + k++] = child;
                    }
                    if (n >= kParallelItems && !part_ && inParts()) {
                        const KsDictionary::Entry* entries = d.begin();
                        return flattenInParts(
                            n, [entries](size_t i) -> const KsValue& { return entries[i].second; }, depth + 1,
                            slot + n);
                    }
                    size_t j = 0;
                    for (const auto& kv : d) {
                        const std::string* s = j < ahead ? kv.second.getIfString() : nullptr;
                        if (!(s ? addString(*s, child, valueHashes[j]) : flatten(kv.second, depth + 1, child)))
                            return false;
                        ++j;
                        refs_[slot + k++] = child;
                    }
                } else {
                    const KsValue* items = v.getIfArray()->begin();
                    if (n >= kParallelItems && !part_ && inParts())
                        return flattenInParts(
                            n, [items](size_t i) -> const KsValue& { return items[i]; }, depth + 1, slot);
                    for (size_t k = 0; k < n; ++k) {
                        if (!flatten(items[k], depth + 1, child)) return false;
                        refs_[slot + k] = child;
                    }
                }
                return true;
            }
            case KsValueType::Object:
                if (const KsUID* uid = ksUIDOf(v)) {
                    o.kind = Kind::UID;
                    o.bits = uid->value();
                    return addScalar(o, index);
                }
                return fail("an object of class " + v.className() + " is not a property-list value");
            case KsValueType::Boxed: return fail("a " + v.className() + " value is not a property-list value");
        }
        return fail("unknown value kind");
    }

    static uint64_t markerSize(uint64_t count) { return count < 15 ? 1 : 2 + widthFor(count); }

    static void marker(uint8_t*& w, uint8_t high, uint64_t count) {
        if (count < 15) {
            *w++ = static_cast<uint8_t>(high << 4 | count);
        } else {
            *w++ = static_cast<uint8_t>(high << 4 | 0xF);
            unsigned width = widthFor(count);
            *w++ = static_cast<uint8_t>(0x10 | log2Width(width));
            putBE(w, count, width);
        }
    }

    // The bytes `o` takes in the output. A string that is not ASCII is converted here: its UTF-16
    // text goes to utf16_, and `o` keeps that it is (width 2), where (bits) and how many units
    // (count).
    uint64_t measure(Obj& o, unsigned refSize) {
        switch (o.kind) {
            case Kind::Null:
            case Kind::False:
            case Kind::True: return 1;
            case Kind::Int: return 1 + o.width;
            case Kind::BigUInt: return 17;
            case Kind::Real32: return 5;
            case Kind::Real64:
            case Kind::Date: return 9;
            case Kind::Data: {
                const uint64_t n = static_cast<const KsBytes*>(o.p)->size();
                return markerSize(n) + n;
            }
            case Kind::String: {
                if (o.width == 1) return markerSize(o.count) + o.count;
                const std::string& s = *static_cast<const std::string*>(o.p);
                uint64_t units = 0;
                o.bits = utf16_.size();           // in place of the string, read just above
                appendUTF16BE(s, utf16_, units);  // validated when the string was added
                o.width = 2;
                o.count = static_cast<uint32_t>(units);
                return markerSize(units) + 2 * units;
            }
            case Kind::UID: return 1 + widthFor(o.bits);
            case Kind::Array:
            case Kind::Dict: {
                const uint64_t n = o.kind == Kind::Array ? o.count : 2 * uint64_t(o.count);
                return markerSize(o.count) + n * refSize;
            }
        }
        return 0;
    }

    // Writes `o` at `w`, exactly the bytes measure() counted, and moves `w` past them.
    void emit(const Obj& o, unsigned refSize, uint8_t*& w) {
        switch (o.kind) {
            case Kind::Null: *w++ = 0x00; return;
            case Kind::False: *w++ = 0x08; return;
            case Kind::True: *w++ = 0x09; return;
            case Kind::Int:
                *w++ = static_cast<uint8_t>(0x10 | log2Width(o.width));
                putBE(w, o.bits, o.width);
                return;
            case Kind::BigUInt:
                *w++ = 0x14;
                putBE(w, 0, 8);
                putBE(w, o.bits, 8);
                return;
            case Kind::Real32:
                *w++ = 0x22;
                putBE(w, o.bits, 4);
                return;
            case Kind::Real64:
                *w++ = 0x23;
                putBE(w, o.bits, 8);
                return;
            case Kind::Date:
                *w++ = 0x33;
                putBE(w, o.bits, 8);
                return;
            case Kind::Data: {
                const KsBytes& b = *static_cast<const KsBytes*>(o.p);
                marker(w, 0x4, b.size());
                if (!b.empty()) std::memcpy(w, b.data(), b.size());
                w += b.size();
                return;
            }
            case Kind::String: {
                if (o.width != 2) {
                    const std::string& s = *static_cast<const std::string*>(o.p);
                    marker(w, 0x5, o.count);
                    if (o.count) std::memcpy(w, s.data(), o.count);
                    w += o.count;
                } else {
                    marker(w, 0x6, o.count);
                    std::memcpy(w, utf16_.data() + o.bits, 2 * size_t(o.count));
                    w += 2 * size_t(o.count);
                }
                return;
            }
            case Kind::UID: {
                unsigned width = widthFor(o.bits);
                *w++ = static_cast<uint8_t>(0x80 | (width - 1));
                putBE(w, o.bits, width);
                return;
            }
            case Kind::Array:
            case Kind::Dict: {
                marker(w, o.kind == Kind::Array ? 0xA : 0xD, o.count);
                size_t n = o.kind == Kind::Array ? o.count : 2 * size_t(o.count);
                const uint32_t* r = refs_.data() + o.refBegin;
                for (size_t i = 0; i < n; ++i) {
                    uint32_t v = r[i];
                    for (unsigned b = refSize; b-- > 0;) {
                        w[b] = static_cast<uint8_t>(v);
                        v >>= 8;
                    }
                    w += refSize;
                }
                return;
            }
        }
    }

    std::string& error_;
    bool part_ = false;  // a part of a large container: see flattenInParts
    PlainArray<Obj> objs_;
    PlainArray<uint32_t> refs_;
    std::vector<Entry> table_;
    size_t mask_ = 0;
    size_t used_ = 0;
    // The UTF-16 text of the strings that are not ASCII, one after another (see measure).
    KsBytes utf16_;
};

// ---- Reader ----

// Per-object bookkeeping lives in one table; large tables are mapped directly so that a big
// allocation never makes the allocator sweep the many small blocks a document leaves behind.
template <class T>
class Table {
public:
    explicit Table(size_t n) : n_(n) {
        size_t bytes = n * sizeof(T);
        if (bytes >= (1u << 20)) {
            void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            p_ = static_cast<T*>(p);
            mapped_ = true;
        } else {
            p_ = static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
            if (!p_) throw std::bad_alloc();
        }
    }
    ~Table() {
        if (mapped_)
            munmap(p_, n_ * sizeof(T));
        else
            std::free(p_);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    T& operator[](size_t i) { return p_[i]; }

private:
    T* p_ = nullptr;
    size_t n_;
    bool mapped_ = false;
};

class Reader {
public:
    Reader(std::span<const uint8_t> data, std::string& error) : d_(data.data()), n_(data.size()), error_(error) {}

    std::optional<KsValue> read() {
        if (!trailer()) return std::nullopt;
        slots_.emplace(count_);
        KsValue top;
        if (!object(top_, 1, top)) return std::nullopt;
        return top;
    }

private:
    // What a slot's pointer refers to: a decoded value, or a dictionary key string.
    enum : uint8_t { kUnread = 0, kReading = 1, kValue = 2, kKey = 3 };
    // Slots hold a pointer to where an object's value ended up inside the document being built,
    // so shared objects are decoded once and copied cheaply. Those places never move: arrays and
    // dictionaries reserve their storage up front.
    struct Slot {
        const void* p;
        uint32_t size;  // values in the object's tree, shared objects counted at each use
        uint8_t state;
    };

    bool fail(uint64_t at, const std::string& message) {
        if (error_.empty())
            error_ = "Invalid binary property list: " + message + " (at byte offset " + std::to_string(at) + ")";
        return false;
    }

    bool trailer() {
        if (n_ < 8 + 1 + 1 + kTrailerSize) return fail(0, "the data is too short to hold a property list");
        if (std::memcmp(d_, kMagic, 8) != 0) return fail(0, "the data does not start with \"bplist00\"");
        const uint8_t* t = d_ + n_ - kTrailerSize;
        uint64_t at = n_ - kTrailerSize;
        offsetSize_ = t[6];
        refSize_ = t[7];
        count_ = readBE(t + 8, 8);
        top_ = readBE(t + 16, 8);
        tableOffset_ = readBE(t + 24, 8);
        auto okWidth = [](unsigned w) { return w == 1 || w == 2 || w == 4 || w == 8; };
        if (!okWidth(offsetSize_)) return fail(at + 6, "offset size " + std::to_string(offsetSize_) + " is invalid");
        if (!okWidth(refSize_))
            return fail(at + 7, "object reference size " + std::to_string(refSize_) + " is invalid");
        if (count_ == 0) return fail(at + 8, "the object count is zero");
        if (count_ > KsPropertyListLimits::kMaxObjects)
            return fail(at + 8, "the object count " + std::to_string(count_) + " exceeds the limit of " +
                                    std::to_string(KsPropertyListLimits::kMaxObjects));
        if (refSize_ < 8 && count_ - 1 > (uint64_t(1) << (8 * refSize_)) - 1)
            return fail(at + 7, "object references of " + std::to_string(refSize_) + " bytes cannot reach " +
                                    std::to_string(count_) + " objects");
        if (top_ >= count_) return fail(at + 16, "the top object " + std::to_string(top_) + " does not exist");
        if (tableOffset_ < 9 || tableOffset_ > at)
            return fail(at + 24, "the offset table position " + std::to_string(tableOffset_) + " is outside the data");
        if ((at - tableOffset_) / offsetSize_ < count_)
            return fail(tableOffset_,
                        "the offset table of " + std::to_string(count_) + " entries runs past the trailer");
        return true;
    }

    // Reads a length: the low nibble, or an integer object that follows when it is 15.
    bool length(uint64_t start, uint64_t& at, uint8_t low, uint64_t& len) {
        if (low != 0xF) {
            len = low;
            return true;
        }
        if (at >= tableOffset_) return fail(start, "a length runs past the object area");
        uint8_t m = d_[at];
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return fail(at, "a length is not an integer");
        unsigned w = 1u << (m & 0x0F);
        if (tableOffset_ - at - 1 < w) return fail(at, "a length runs past the object area");
        len = readBE(d_ + at + 1, w);
        at += 1 + w;
        return true;
    }

    bool fits(uint64_t at, uint64_t bytes) const { return at <= tableOffset_ && tableOffset_ - at >= bytes; }

    std::string what(uint64_t index) const { return "object " + std::to_string(index); }

    // Counts `bytes` more text or data against the document's limit before they are allocated.
    __attribute__((always_inline)) bool spend(uint64_t at, uint64_t bytes) {
        if (bytes > KsPropertyListLimits::kMaxDecodedBytes - decodedBytes_) [[unlikely]]
            return overspent(at);
        decodedBytes_ += bytes;
        return true;
    }

    bool overspent(uint64_t at) {
        return fail(at, "the document holds more than " + std::to_string(KsPropertyListLimits::kMaxDecodedBytes) +
                            " bytes of text and data when dictionary keys are counted at each use");
    }

    bool begin(uint64_t index, uint64_t& start) {
        start = readBE(d_ + tableOffset_ + index * offsetSize_, offsetSize_);
        if ((*slots_)[index].state == kReading)
            return fail(start, "object " + std::to_string(index) + " contains itself (a reference cycle)");
        if (start < 8 || start >= tableOffset_)
            return fail(tableOffset_ + index * offsetSize_, "object " + std::to_string(index) + " has offset " +
                                                                std::to_string(start) + " outside the object area");
        return true;
    }

    // Decodes object `index` into `out`, which must stay where it is while the reader runs.
    bool object(uint64_t index, int depth, KsValue& out) {
        Slot& s = (*slots_)[index];
        if (s.state == kValue) {
            out = *static_cast<const KsValue*>(s.p);
            return true;
        }
        if (s.state == kKey) {
            out = KsValue(*static_cast<const std::string*>(s.p));
            return true;
        }
        uint64_t start;
        if (!begin(index, start)) return false;
        s.state = kReading;
        uint32_t size = 1;
        if (!decode(index, start, depth, out, size)) return false;
        Slot& done = (*slots_)[index];
        done.p = &out;
        done.size = size;
        done.state = kValue;
        return true;
    }

    // A dictionary key: decoded straight into the string the dictionary node will hold.
    bool key(uint64_t index, uint64_t refAt, std::string& out, bool& known) {
        Slot& s = (*slots_)[index];
        known = s.state == kValue || s.state == kKey;
        if (s.state == kKey) {
            const std::string& str = *static_cast<const std::string*>(s.p);
            if (!spend(refAt, str.size())) return false;
            out = str;
            return true;
        }
        if (s.state == kValue) {
            const std::string* str = static_cast<const KsValue*>(s.p)->getIfString();
            if (!str) return fail(refAt, "a dictionary key is not a string");
            if (!spend(refAt, str->size())) return false;
            out = *str;
            return true;
        }
        uint64_t start;
        if (!begin(index, start)) return false;
        uint8_t m = d_[start];
        uint8_t high = m >> 4;
        if (high != 0x5 && high != 0x6) return fail(refAt, "a dictionary key is not a string");
        uint64_t at = start + 1, len;
        if (!length(start, at, m & 0x0F, len)) return false;
        uint64_t bytes = high == 0x6 ? len * 2 : len;
        if (len > KsPropertyListLimits::kMaxStringOrDataBytes)
            return fail(start, what(index) + " is larger than the limit of " +
                                   std::to_string(KsPropertyListLimits::kMaxStringOrDataBytes) + " bytes");
        if (!fits(at, bytes)) return fail(start, what(index) + " runs past the object area");
        if (!spend(start, bytes)) return false;
        if (high == 0x5) {
            out.assign(reinterpret_cast<const char*>(d_ + at), bytes);
            if (!isASCII(out)) return fail(start, what(index) + " is an ASCII string with a non-ASCII byte");
        } else {
            out.clear();
            appendWTF8FromUTF16BE(d_ + at, len, out);
        }
        return true;
    }

    void keyStored(uint64_t index, const std::string& where) {
        Slot& s = (*slots_)[index];
        if (s.state == kUnread) {
            s.p = &where;
            s.size = 1;
            s.state = kKey;
        }
    }

    bool decode(uint64_t index, uint64_t start, int depth, KsValue& v, uint32_t& size) {
        uint8_t m = d_[start];
        uint8_t high = m >> 4, low = m & 0x0F;
        uint64_t at = start + 1;
        switch (high) {
            case 0x0:
                if (m == 0x00) return v = KsValue::null(), true;
                if (m == 0x08) return v = KsValue(false), true;
                if (m == 0x09) return v = KsValue(true), true;
                return fail(start, what(index) + " has the unknown marker " + std::to_string(m));
            case 0x1: {
                if (low > 4) return fail(start, what(index) + " is an integer of invalid size");
                unsigned w = 1u << low;
                if (!fits(at, w)) return fail(start, what(index) + " runs past the object area");
                if (w <= 4) {
                    uint64_t u = readBE(d_ + at, w);
                    static const KsNumberType sk[] = {KsNumberType::SInt8, KsNumberType::SInt16, KsNumberType::SInt32};
                    static const KsNumberType uk[] = {KsNumberType::UInt8, KsNumberType::UInt16, KsNumberType::UInt32};
                    bool fitsSigned = u <= (uint64_t(1) << (8 * w - 1)) - 1;
                    v = fitsSigned ? KsValue(int64_t(u), sk[low]) : KsValue(u, uk[low]);
                } else if (w == 8) {
                    v = KsValue(static_cast<int64_t>(readBE(d_ + at, 8)), KsNumberType::SInt64);
                } else {
                    uint64_t hi = readBE(d_ + at, 8), lo = readBE(d_ + at + 8, 8);
                    if (hi == 0)
                        v = KsValue(lo, KsNumberType::UInt64);
                    else if (hi == UINT64_MAX && static_cast<int64_t>(lo) < 0)
                        v = KsValue(static_cast<int64_t>(lo), KsNumberType::SInt64);
                    else
                        return fail(start, what(index) + " is an integer outside the 64-bit range");
                }
                return true;
            }
            case 0x2: {
                if (low == 2) {
                    if (!fits(at, 4)) return fail(start, what(index) + " runs past the object area");
                    v = KsValue(std::bit_cast<float>(static_cast<uint32_t>(readBE(d_ + at, 4))));
                } else if (low == 3) {
                    if (!fits(at, 8)) return fail(start, what(index) + " runs past the object area");
                    v = KsValue(std::bit_cast<double>(readBE(d_ + at, 8)));
                } else {
                    return fail(start, what(index) + " is a real of invalid size");
                }
                return true;
            }
            case 0x3:
                if (m != 0x33) return fail(start, what(index) + " is a date of invalid size");
                if (!fits(at, 8)) return fail(start, what(index) + " runs past the object area");
                v = KsValue::date(std::bit_cast<double>(readBE(d_ + at, 8)));
                return true;
            case 0x4:
            case 0x5:
            case 0x6: {
                uint64_t len;
                if (!length(start, at, low, len)) return false;
                uint64_t bytes = high == 0x6 ? len * 2 : len;
                if (len > KsPropertyListLimits::kMaxStringOrDataBytes)
                    return fail(start, what(index) + " is larger than the limit of " +
                                           std::to_string(KsPropertyListLimits::kMaxStringOrDataBytes) + " bytes");
                if (!fits(at, bytes)) return fail(start, what(index) + " runs past the object area");
                if (!spend(start, bytes)) return false;
                const uint8_t* p = d_ + at;
                if (high == 0x4) {
                    // Made without setting its bytes first, then copied in once.
                    KsBytes copy = KsBytesMakeUninitialized(size_t(bytes));
                    if (bytes) std::memcpy(copy.data(), p, size_t(bytes));
                    v = KsValue::data(std::move(copy));
                } else if (high == 0x5) {
                    std::string_view s(reinterpret_cast<const char*>(p), bytes);
                    if (!isASCII(s)) return fail(start, what(index) + " is an ASCII string with a non-ASCII byte");
                    v = KsValue(std::string(s));
                } else {
                    std::string s;
                    appendWTF8FromUTF16BE(p, len, s);
                    v = KsValue(std::move(s));
                }
                return true;
            }
            case 0x8: {
                unsigned w = low + 1u;
                if (w > 8) return fail(start, what(index) + " is a UID of more than 8 bytes");
                if (!fits(at, w)) return fail(start, what(index) + " runs past the object area");
                v = KsUID::value(readBE(d_ + at, w));
                return true;
            }
            case 0xA:
            case 0xD: {
                if (depth > KsPropertyListLimits::kMaxDepth)
                    return fail(start, "containers are nested more than " +
                                           std::to_string(KsPropertyListLimits::kMaxDepth) + " deep");
                uint64_t len;
                if (!length(start, at, low, len)) return false;
                bool isDict = high == 0xD;
                uint64_t refs = isDict ? len * 2 : len;
                if (len > KsPropertyListLimits::kMaxObjects || !fits(at, refs * refSize_))
                    return fail(start,
                                what(index) + " has " + std::to_string(len) + " entries, more than the data holds");
                const uint8_t* r = d_ + at;
                uint64_t total = 1;
                auto badRef = [&](uint64_t i, uint64_t child) {
                    return fail(at + i * refSize_,
                                what(index) + " refers to object " + std::to_string(child) + ", which does not exist");
                };
                auto ref = [&](uint64_t i, uint64_t & child) __attribute__((always_inline)) {
                    child = readBE(r + i * refSize_, refSize_);
                    return child < count_ || badRef(i, child);
                };
                if (!isDict) {
                    KsArray items;
                    items.reserve(len);  // element addresses must not move (see Slot)
                    for (uint64_t i = 0; i < len; ++i) {
                        uint64_t c;
                        if (!ref(i, c)) return false;
                        if (!object(c, depth + 1, items.emplace_back(KsValue()))) return false;
                        total += (*slots_)[c].size;
                    }
                    v = KsValue(std::move(items));
                } else {
                    // Keys first, in file order; the values are then decoded in key order straight
                    // into their final places, so the addresses shared objects remember never move.
                    // The entries of every dictionary being read share one scratch table: this
                    // dictionary's are those from `base` on, and nested ones come after them.
                    const size_t base = scratch_.size();
                    struct Release {
                        std::vector<Entry>& table;
                        size_t base;
                        ~Release() { table.resize(base); }
                    } release{scratch_, base};
                    scratch_.resize(base + len);
                    bool sorted = true;
                    for (uint64_t i = 0; i < len; ++i) {
                        Entry& e = scratch_[base + i];
                        if (!ref(i, e.k) || !key(e.k, at + i * refSize_, e.name, e.known)) return false;
                        if (!ref(len + i, e.c)) return false;
                        if (i && !(scratch_[base + i - 1].name < e.name)) sorted = false;
                    }
                    if (!sorted)
                        std::stable_sort(scratch_.begin() + base, scratch_.end(),
                                         [](const Entry& a, const Entry& b) { return a.name < b.name; });
                    KsDictionary items;
                    items.reserve(len);  // entry addresses must not move (see Slot)
                    const KsDictionary::Entry* last = nullptr;
                    for (size_t i = 0; i < len; ++i) {
                        // Copied out: nested dictionaries grow the table, which may move it.
                        Entry& e = scratch_[base + i];
                        const uint64_t child = e.c;
                        if (last && last->first == e.name) {
                            // A repeated key: the first entry stays; the value is still checked.
                            spill_.emplace_back();
                            if (!object(child, depth + 1, spill_.back())) return false;
                        } else {
                            KsDictionary::Entry& entry = items.appendInOrder(std::move(e.name));
                            last = &entry;
                            if (!e.known) keyStored(e.k, entry.first);
                            if (!object(child, depth + 1, entry.second)) return false;
                        }
                        total += 1 + (*slots_)[child].size;
                    }
                    v = KsValue(std::move(items));
                }
                if (total > KsPropertyListLimits::kMaxObjects)
                    return fail(start, "the document holds more than " +
                                           std::to_string(KsPropertyListLimits::kMaxObjects) +
                                           " objects when shared objects are counted at each use");
                size = static_cast<uint32_t>(total);
                return true;
            }
            default: return fail(start, what(index) + " has the unsupported marker " + std::to_string(m));
        }
    }

    const uint8_t* d_;
    uint64_t n_;
    std::string& error_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    uint64_t count_ = 0, top_ = 0, tableOffset_ = 0;
    std::optional<Table<Slot>> slots_;
    std::deque<KsValue> spill_;
    struct Entry {
        std::string name;
        uint64_t k, c;
        bool known;
    };
    std::vector<Entry> scratch_;
    uint64_t decodedBytes_ = 0;
};

}  // namespace

KsNumberType binaryReadBackKind(const KsValue& v) {
    KsNumberType t = v.numberType();
    if (KsNumberTypeIsReal(t)) return t;
    if (t == KsNumberType::UInt64 && v.rawUInt() > uint64_t(INT64_MAX)) return KsNumberType::UInt64;
    int64_t i = v.rawInt();
    if (i < 0 || t == KsNumberType::SInt64 || t == KsNumberType::UInt64) return KsNumberType::SInt64;
    unsigned w = kindWidth(t);
    while (w < 8 && uint64_t(i) >> (8 * w)) w *= 2;
    if (w == 8) return KsNumberType::SInt64;
    bool fitsSigned = uint64_t(i) <= (uint64_t(1) << (8 * w - 1)) - 1;
    static const KsNumberType sk[] = {KsNumberType::SInt8, KsNumberType::SInt16, KsNumberType::SInt32};
    static const KsNumberType uk[] = {KsNumberType::UInt8, KsNumberType::UInt16, KsNumberType::UInt32};
    unsigned k = log2Width(w);
    return fitsSigned ? sk[k] : uk[k];
}

void setBinaryWriterPartsForTesting(BinaryWriterParts parts) { gWriterParts.store(parts); }

bool writeBinary(const KsValue& value, KsBytes& out, std::string& error) {
    try {
        Writer w(error);
        return w.write(value, out);
    } catch (const std::bad_alloc&) {
        error = "Cannot write a binary property list: not enough memory";
        return false;
    }
}

std::optional<KsValue> readBinary(std::span<const uint8_t> data, std::string& error) {
    error.clear();
    try {
        Reader r(data, error);
        return r.read();
    } catch (const std::bad_alloc&) {
        error = "Invalid binary property list: not enough memory";
        return std::nullopt;
    }
}

}  // namespace detail
