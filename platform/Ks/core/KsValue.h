#pragma once
// The one value type of the library: the property-list kinds (null, boolean, number, string, data,
// date, array, dictionary), boxed geometry and pointers, and objects that are not property lists.
// Value semantics with cheap copies: containers, strings and data are shared until written.
//
// A present null (`KsValue::null()`, the shared null object) and an absent entry are different:
// look-ups answer `const KsValue*` (null pointer for absent) or `std::optional<KsValue>`.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Ks/core/KsBytes.h"
#include "platform/Ks/core/KsObject.h"

class KsValue;
class KsArray;
class KsDictionary;

enum class KsValueType : uint8_t {
    Null,
    Boolean,
    Number,
    String,
    Data,
    Date,
    Array,
    Dictionary,
    Boxed,
    Object,
};

// The storage kind of a number; round trips through property lists keep it.
enum class KsNumberType : uint8_t {
    SInt8,
    SInt16,
    SInt32,
    SInt64,
    UInt8,
    UInt16,
    UInt32,
    UInt64,
    Float32,
    Float64,
};

inline bool KsNumberTypeIsReal(KsNumberType t) { return t == KsNumberType::Float32 || t == KsNumberType::Float64; }
inline bool KsNumberTypeIsUnsigned(KsNumberType t) { return t >= KsNumberType::UInt8 && t <= KsNumberType::UInt64; }

// Boxed values: geometry, ranges, vectors, matrices and raw pointers. Not property-list values.
enum class KsBoxedType : uint8_t { Point, Size, Rect, Range, Vector2, Vector3, Vector4, Matrix4, Pointer };

struct KsBoxed {
    KsBoxedType type = KsBoxedType::Point;
    double v[16] = {};
    const void* pointer = nullptr;
    bool operator==(const KsBoxed& o) const;
};

namespace detail {

// Items shared copy on write. One allocation holds the number of owners, the size, the capacity
// and the items themselves; an empty sequence holds no allocation at all. The members that touch
// items are defined in KsValue.cpp for the two item types used there.
template <class T>
class VX_EXPORT SharedItems {
public:
    SharedItems() noexcept = default;
    SharedItems(const SharedItems& o) noexcept : b_(o.b_) {
        if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedItems(SharedItems&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
    SharedItems& operator=(const SharedItems& o) noexcept {
        SharedItems copy(o);
        std::swap(b_, copy.b_);
        return *this;
    }
    SharedItems& operator=(SharedItems&& o) noexcept {
        SharedItems moved(std::move(o));
        std::swap(b_, moved.b_);
        return *this;
    }
    // Out of line with the other members that release storage: constructors of the classes that
    // hold a sequence name it (for unwinding) wherever they are inlined.
    ~SharedItems();

    size_t size() const { return b_ ? b_->size : 0; }
    const T* data() const { return b_ ? b_->items() : nullptr; }
    T* data() { return b_ ? b_->items() : nullptr; }
    bool sameStorage(const SharedItems& o) const { return b_ == o.b_; }
    void reset() noexcept { SharedItems().swap(*this); }
    void swap(SharedItems& o) noexcept { std::swap(b_, o.b_); }

    // Storage owned by this sequence alone with room for `n` items: a shared one is copied first.
    void makeUnique(size_t n);
    // Moves the items of `v` into fresh storage of exactly their number.
    static SharedItems adopt(std::vector<T>&& v);
    // Inserts at `i` (at most the size); answers the new item, which stays where it is until the
    // sequence next grows past its capacity.
    T& insert(size_t i, T&& item);
    // Appends; storage of this sequence's own with room left takes the item in place.
    T& append(T&& item) {
        if (b_ && b_->size < b_->capacity && b_->refs.load(std::memory_order_acquire) == 1) {
            T* at = new (b_->items() + b_->size) T(std::move(item));
            ++b_->size;
            return *at;
        }
        return insert(size(), std::move(item));
    }
    // Appends an item made in place from `args`.
    template <class... Args>
    T& emplaceBack(Args&&... args) {
        if (b_ && b_->size < b_->capacity && b_->refs.load(std::memory_order_acquire) == 1) {
            T* at = new (b_->items() + b_->size) T(std::forward<Args>(args)...);
            ++b_->size;
            return *at;
        }
        return insert(size(), T(std::forward<Args>(args)...));
    }
    // Appends `n` items, the i-th made in place by `make(i)`, into room made once for all of them.
    template <class Make>
    void appendMade(size_t n, Make&& make) {
        if (n == 0) return;
        if (!b_ || b_->capacity - b_->size < n || b_->refs.load(std::memory_order_acquire) != 1)
            makeUnique(b_ && b_->capacity - b_->size < n ? std::max<size_t>(b_->size + n, 2 * size_t{b_->capacity})
                                                         : size() + n);
        T* at = b_->items() + b_->size;
        // The size follows each item made, so that an item that throws leaves the others counted.
        for (size_t i = 0; i < n; ++i, ++b_->size) new (at + i) T(make(i));
    }
    void erase(size_t i);
    // Inserts `m` items, the j-th made in place by `make(j, slot)` just before the item now at index
    // `at(j)` (non-decreasing in j, at most the size), in one pass from the end: only the items at and
    // after `at(0)` move, each once. Defined where it is used.
    template <class At, class Make>
    void insertAt(size_t m, At at, Make make);

private:
    struct Block {
        std::atomic<uint32_t> refs;
        uint32_t size;
        uint32_t capacity;
        uint32_t inRegion;  // carved from a region of a bulk build (see BulkStorageScope)
        T* items() { return reinterpret_cast<T*>(this + 1); }
    };
    static Block* allocate(size_t capacity);
    void release() noexcept;
    Block* b_ = nullptr;
};

// Carves the storage of small arrays and dictionaries made on this thread, while it lasts, one after
// another from regions of 2 MiB, instead of one heap allocation each. A region is freed when the
// last storage in it is: for a build of many values that mostly live and die together (a large
// document being saved), which are then quicker to make, walk and free. Scopes nest.
class BulkStorageScope {
public:
    BulkStorageScope();
    ~BulkStorageScope();
    BulkStorageScope(const BulkStorageScope&) = delete;
    BulkStorageScope& operator=(const BulkStorageScope&) = delete;
};

// How many regions are mapped, the one kept for the next build included.
size_t regionsMappedForTesting();

// A string, bytes or boxed value shared by the values that hold it.
struct Payload {
    std::atomic<uint32_t> refs{1};
};
template <class T>
struct PayloadOf : Payload {
    explicit PayloadOf(T v) : value(std::move(v)) {}
    T value;
};

// The first eight bytes of `s` as one number that orders as the bytes do.
inline uint64_t leadingBytes(const char* s) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
}

// Byte order of UTF-8, as std::string_view compares, eight bytes at a time and without a library
// call: keys often share a prefix ("/a/b/1", "/a/b/2").
inline bool keyLess(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    if (n >= 8) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const uint64_t x = leadingBytes(a.data() + i), y = leadingBytes(b.data() + i);
            if (x != y) return x < y;
        }
        // The last bytes, in a word that overlaps bytes already found equal.
        if (i < n) {
            const uint64_t x = leadingBytes(a.data() + n - 8), y = leadingBytes(b.data() + n - 8);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return a.size() < b.size();
}

}  // namespace detail

class VX_EXPORT KsArray {
public:
    // A builder for the constructor; the array keeps its values in one shared block.
    using Storage = std::vector<KsValue>;
    using const_iterator = const KsValue*;
    KsArray() = default;
    KsArray(std::initializer_list<KsValue> values);
    explicit KsArray(Storage values);
    // Releasing storage is the library's own business (its helpers are not exported): whatever
    // may release it is defined out of line.
    KsArray(const KsArray&) noexcept = default;
    KsArray(KsArray&&) noexcept = default;
    KsArray& operator=(const KsArray&) noexcept;
    KsArray& operator=(KsArray&&) noexcept;
    ~KsArray();

    size_t size() const { return items_.size(); }
    bool empty() const { return size() == 0; }
    const KsValue& operator[](size_t i) const;
    // Answers null for an index out of range.
    const KsValue* at(size_t i) const;
    void push_back(KsValue v);
    // Appends `v` and answers the stored value, which keeps its address until the array grows past
    // the room reserved.
    KsValue& emplace_back(KsValue v);
    // Appends `n` values, the i-th made by `make(i)`, into room made once for all of them: for
    // readers that know how many values follow.
    template <class Make>
    void appendEach(size_t n, Make&& make) {
        items_.appendMade(n, std::forward<Make>(make));
    }
    void insert(size_t index, KsValue v);
    void erase(size_t index);
    void set(size_t index, KsValue v);
    void clear();
    void reserve(size_t n);
    const_iterator begin() const;
    const_iterator end() const;
    std::span<const KsValue> values() const;

    bool operator==(const KsArray& o) const;
    bool operator!=(const KsArray& o) const { return !(*this == o); }

private:
    detail::SharedItems<KsValue> items_;
};

// String-keyed dictionary, keys sorted by code point (byte order of UTF-8).
class VX_EXPORT KsDictionary {
public:
    // Entries sorted by key, keys unique, all in one shared block.
    using Entry = std::pair<std::string, KsValue>;
    // A builder for the constructor.
    using Storage = std::vector<Entry>;
    using const_iterator = const Entry*;
    // A convenient builder for code that fills a dictionary key by key.
    using Map = std::map<std::string, KsValue, std::less<>>;
    KsDictionary() = default;
    // Of repeated keys the first wins.
    KsDictionary(std::initializer_list<std::pair<const std::string, KsValue>> values);
    // Entries in any order; of repeated keys the first wins. Sorted input is taken as it is.
    explicit KsDictionary(Storage values);
    explicit KsDictionary(Map values);
    // Defined out of line, as KsArray's are.
    KsDictionary(const KsDictionary&) noexcept = default;
    KsDictionary(KsDictionary&&) noexcept = default;
    KsDictionary& operator=(const KsDictionary&) noexcept;
    KsDictionary& operator=(KsDictionary&&) noexcept;
    ~KsDictionary();

    size_t size() const { return entries_.size(); }
    bool empty() const { return size() == 0; }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Null when absent; a present null answers a pointer to a null value.
    const KsValue* find(std::string_view key) const;
    std::optional<KsValue> get(std::string_view key) const;
    // Typed look-ups: empty when absent or of another kind (numbers convert among themselves).
    std::optional<bool> findBool(std::string_view key) const;
    std::optional<int64_t> findInt(std::string_view key) const;
    std::optional<double> findDouble(std::string_view key) const;
    const std::string* findString(std::string_view key) const;
    const KsDictionary* findDict(std::string_view key) const;
    const KsArray* findArray(std::string_view key) const;
    const KsBytes* findData(std::string_view key) const;
    // Dotted path through nested dictionaries ("a.b.c").
    const KsValue* findPath(std::string_view path) const;

    void set(std::string key, KsValue value);
    bool remove(std::string_view key);
    void clear();
    // Room for `n` entries in storage of this dictionary's own.
    void reserve(size_t n);
    // For readers whose keys arrive sorted: appends an entry whose key sorts after every key
    // present and answers it, to be filled in place. It keeps its address until the dictionary
    // grows past the room reserved.
    Entry& appendInOrder(std::string key);
    // The same with the key made in place.
    Entry& appendInOrder(std::string_view key);
    Entry& appendInOrder(const char* key) { return appendInOrder(std::string_view(key)); }
    // Whether `a` sorts before `b` in the order of keys.
    static bool keyLess(std::string_view a, std::string_view b) { return detail::keyLess(a, b); }
    // Whether `key` sorts after every key present: a key that appendInOrder takes.
    bool sortsAfterLast(std::string_view key) const;
    // The first entry whose key does not sort before `key`: its entry when present, else where it
    // would go.
    const_iterator lowerBound(std::string_view key) const;
    // The entry of `key`, added with a null value when absent, for readers that looked the key up
    // with lowerBound and found it absent or want to replace it: `hint` is what lowerBound
    // answered; any other hint costs a search. The entry keeps its address until the dictionary
    // grows past the room reserved.
    Entry& entryAt(const_iterator hint, std::string key);
    // A new entry for insertSorted (defined after KsValue).
    struct Insertion;
    // Inserts `entries`, for readers that collect new entries out of order and look each key up once:
    // keys sorted, each absent, each at the index lowerBound answered for it, which stays right while
    // the dictionary changes only by values replaced and entries appended in order. One pass from the
    // end moves each entry at or after the first position once, with no comparison but of each new key
    // with its neighbours; entries that are not so go in one by one as set() would. Values are moved
    // from `entries`.
    void insertSorted(std::span<Insertion> entries);
    std::vector<std::string> keys() const;
    const_iterator begin() const;
    const_iterator end() const;
    std::span<const Entry> values() const;

    bool operator==(const KsDictionary& o) const;
    bool operator!=(const KsDictionary& o) const { return !(*this == o); }

private:
    detail::SharedItems<Entry> entries_;
};

// A date: seconds since 2001-01-01 00:00:00 UTC.
struct KsDate {
    double seconds = 0;
    bool operator==(const KsDate& o) const { return seconds == o.seconds; }
};

class VX_EXPORT KsValue {
public:
    // A default value is the null object.
    KsValue() noexcept {}
    static KsValue null() { return KsValue(); }
    KsValue(const KsValue& o) noexcept;
    KsValue(KsValue&& o) noexcept;
    KsValue& operator=(const KsValue& o) noexcept;
    KsValue& operator=(KsValue&& o) noexcept;
    ~KsValue() {
        if (hasPointer()) destroy();
    }

    KsValue(bool b);
    KsValue(int v) : KsValue(static_cast<int64_t>(v), KsNumberType::SInt32) {}
    KsValue(unsigned v) : KsValue(static_cast<uint64_t>(v), KsNumberType::UInt32) {}
    KsValue(long v) : KsValue(static_cast<int64_t>(v), KsNumberType::SInt64) {}
    KsValue(unsigned long v) : KsValue(static_cast<uint64_t>(v), KsNumberType::UInt64) {}
    KsValue(long long v) : KsValue(static_cast<int64_t>(v), KsNumberType::SInt64) {}
    KsValue(unsigned long long v) : KsValue(static_cast<uint64_t>(v), KsNumberType::UInt64) {}
    // Numbers are made inline: readers of long runs of them make each in place.
    KsValue(float v) noexcept : type_(KsValueType::Number), numberType_(KsNumberType::Float32), d_(v) {}
    KsValue(double v) noexcept : type_(KsValueType::Number), numberType_(KsNumberType::Float64), d_(v) {}
    KsValue(int64_t v, KsNumberType type) noexcept : type_(KsValueType::Number), numberType_(type), i_(v) {
        if (KsNumberTypeIsReal(type)) d_ = static_cast<double>(v);
    }
    KsValue(uint64_t v, KsNumberType type);
    KsValue(const char* s);
    KsValue(std::string s);
    KsValue(std::string_view s);
    KsValue(KsArray a);
    KsValue(KsDictionary d);
    KsValue(KsDate d);
    KsValue(KsBoxed b);
    template <class T, class = std::enable_if_t<std::is_base_of_v<KsObject, T>>>
    KsValue(const Ref<T>& o) : KsValue(Ref<KsObject>(o)) {}
    KsValue(Ref<KsObject> o);
    // Never converts a pointer to a boolean by accident.
    KsValue(const void*) = delete;

    static KsValue data(KsBytes bytes);
    static KsValue data(const void* bytes, size_t size);
    static KsValue date(double secondsSince2001) { return KsValue(KsDate{secondsSince2001}); }
    static KsValue point(double x, double y);
    static KsValue size(double w, double h);
    static KsValue rect(double x, double y, double w, double h);
    static KsValue range(double location, double length);
    static KsValue pointer(const void* p);

    KsValueType type() const { return type_; }
    // The heap block the value holds (the payload of a string, data or boxed value, the items of an
    // array or dictionary, the object), or null: a walk over many values asks for it ahead.
    const void* _heapBlock() const noexcept {
        switch (type_) {
            case KsValueType::String:
            case KsValueType::Data:
            case KsValueType::Boxed:
            case KsValueType::Array:
            case KsValueType::Dictionary:
            case KsValueType::Object: {
                // Each of those members is one pointer to its block.
                const void* block;
                std::memcpy(&block, &i_, sizeof block);
                return block;
            }
            default: return nullptr;
        }
    }
    bool isNull() const { return type_ == KsValueType::Null; }
    bool isBool() const { return type_ == KsValueType::Boolean; }
    bool isNumber() const { return type_ == KsValueType::Number; }
    // Booleans count as numbers here, as the platform's number class holds both.
    bool isNumeric() const { return isNumber() || isBool(); }
    bool isString() const { return type_ == KsValueType::String; }
    bool isData() const { return type_ == KsValueType::Data; }
    bool isDate() const { return type_ == KsValueType::Date; }
    bool isArray() const { return type_ == KsValueType::Array; }
    bool isDictionary() const { return type_ == KsValueType::Dictionary; }
    bool isBoxed() const { return type_ == KsValueType::Boxed; }
    bool isObject() const { return type_ == KsValueType::Object; }
    // Null, booleans, numbers, strings, data, dates, and arrays and dictionaries of those.
    bool isPropertyList() const;

    KsNumberType numberType() const { return numberType_; }
    bool isRealNumber() const { return isNumber() && KsNumberTypeIsReal(numberType_); }
    bool isIntegerNumber() const { return isNumber() && !KsNumberTypeIsReal(numberType_); }

    // Accessors that answer null or empty for another kind; they never throw.
    std::optional<bool> getIfBool() const;
    std::optional<double> getIfDouble() const;  // numbers and booleans
    std::optional<int64_t> getIfInt() const;    // numbers (reals truncate, saturating) and booleans
    const std::string* getIfString() const;
    const KsBytes* getIfData() const;
    std::optional<KsDate> getIfDate() const;
    const KsArray* getIfArray() const;
    const KsDictionary* getIfDictionary() const;
    const KsBoxed* getIfBoxed() const;
    KsObject* getIfObject() const { return type_ == KsValueType::Object ? o_.get() : nullptr; }
    template <class T>
    T* getIfObject() const {
        return ksCast<T>(getIfObject());
    }
    Ref<KsObject> object() const;

    // Mutable access to containers; converts a null value into an empty container first.
    KsArray& mutableArray();
    KsDictionary& mutableDictionary();

    // Raw storage of numbers (and of booleans as 0 or 1, of dates as seconds); 0 for other kinds.
    int64_t rawInt() const { return hasRaw() && type_ != KsValueType::Date ? intOf() : 0; }
    uint64_t rawUInt() const { return static_cast<uint64_t>(rawInt()); }
    double rawDouble() const { return hasRaw() ? doubleOf() : 0; }

    // Conversions of numbers, booleans and strings (strings parse in the C locale: leading
    // white space, an optional sign and digits; "YES"/"true" are true). Other kinds answer 0/false/"".
    bool boolValue() const;
    int64_t integerValue() const;
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    std::string stringValue() const;

    // The kind's class name as hosts see it: "KsNull", "KsNumber", "KsString", "KsData", "KsDate",
    // "KsArray", "KsDictionary", "KsValue", or the object's class.
    std::string className() const;
    // Old-style property-list text: strings quoted when needed, null "(null)", points "{x, y}".
    std::string description() const;

    bool operator==(const KsValue& o) const;
    bool operator!=(const KsValue& o) const { return !(*this == o); }
    size_t hash() const;

private:
    // Releases the payload of a kind that holds one.
    void destroy() noexcept;
    // Takes the payload of `o` into this empty value, leaving `o` null.
    void moveFrom(KsValue& o) noexcept;
    void copyFrom(const KsValue& o) noexcept;

    // Booleans, numbers and dates keep one raw word: reals and dates a double (d_), the other kinds
    // an integer (i_; unsigned 64-bit numbers by their bits). The other kinds keep a payload.
    bool hasRaw() const {
        return type_ == KsValueType::Number || type_ == KsValueType::Boolean || type_ == KsValueType::Date;
    }
    bool hasPointer() const { return type_ != KsValueType::Null && !hasRaw(); }
    bool storesReal() const {
        return type_ == KsValueType::Date || (type_ == KsValueType::Number && KsNumberTypeIsReal(numberType_));
    }
    // The raw word as an integer (reals truncated, saturating) and as a real.
    int64_t intOf() const {
        if (!storesReal()) return i_;
        if (__builtin_isnan(d_)) return 0;
        if (d_ >= 9223372036854775807.0) return INT64_MAX;
        if (d_ <= -9223372036854775808.0) return INT64_MIN;
        return static_cast<int64_t>(d_);
    }
    double doubleOf() const {
        if (storesReal()) return d_;
        if (numberType_ == KsNumberType::UInt64) return static_cast<double>(static_cast<uint64_t>(i_));
        return static_cast<double>(i_);
    }

    KsValueType type_ = KsValueType::Null;
    KsNumberType numberType_ = KsNumberType::SInt64;
    bool b_ = false;
    // The payload lives in place; which member is alive follows from type_. 8 bytes in all.
    union {
        int64_t i_ = 0;
        double d_;
        detail::Payload* p_;  // strings, data, boxed values
        KsArray a_;
        KsDictionary m_;
        Ref<KsObject> o_;
    };
};

inline void KsValue::moveFrom(KsValue& o) noexcept {
    numberType_ = o.numberType_;
    b_ = o.b_;
    switch (o.type_) {
        case KsValueType::String:
        case KsValueType::Data:
        case KsValueType::Boxed: p_ = o.p_; break;
        case KsValueType::Array: new (&a_) KsArray(std::move(o.a_)); break;
        case KsValueType::Dictionary: new (&m_) KsDictionary(std::move(o.m_)); break;
        case KsValueType::Object: new (&o_) Ref<KsObject>(std::move(o.o_)); break;
        default: i_ = o.i_; break;
    }
    // What `o` held is now empty and needs no destruction.
    type_ = o.type_;
    o.type_ = KsValueType::Null;
}

inline void KsValue::copyFrom(const KsValue& o) noexcept {
    numberType_ = o.numberType_;
    b_ = o.b_;
    switch (o.type_) {
        case KsValueType::String:
        case KsValueType::Data:
        case KsValueType::Boxed:
            p_ = o.p_;
            p_->refs.fetch_add(1, std::memory_order_relaxed);
            break;
        case KsValueType::Array: new (&a_) KsArray(o.a_); break;
        case KsValueType::Dictionary: new (&m_) KsDictionary(o.m_); break;
        case KsValueType::Object: new (&o_) Ref<KsObject>(o.o_); break;
        default: i_ = o.i_; break;
    }
    type_ = o.type_;
}

inline KsValue::KsValue(const KsValue& o) noexcept { copyFrom(o); }
inline KsValue::KsValue(KsValue&& o) noexcept { moveFrom(o); }

inline KsValue& KsValue::operator=(const KsValue& o) noexcept {
    if (this != &o) {
        KsValue copy(o);  // o may live inside this value's own payload
        if (hasPointer()) destroy();
        moveFrom(copy);
    }
    return *this;
}

inline KsValue& KsValue::operator=(KsValue&& o) noexcept {
    if (this != &o) {
        KsValue moved(std::move(o));  // o may live inside this value's own payload
        if (hasPointer()) destroy();
        moveFrom(moved);
    }
    return *this;
}

// A new entry for KsDictionary::insertSorted: its key and value, and `at`, the index of what
// lowerBound answered for the key.
struct KsDictionary::Insertion {
    std::string_view key;
    KsValue value;
    size_t at = 0;
};

inline const KsValue& KsArray::operator[](size_t i) const { return items_.data()[i]; }
inline KsArray::const_iterator KsArray::begin() const { return items_.data(); }
inline KsArray::const_iterator KsArray::end() const { return items_.data() + items_.size(); }
inline std::span<const KsValue> KsArray::values() const { return {items_.data(), items_.size()}; }
inline KsDictionary::const_iterator KsDictionary::begin() const { return entries_.data(); }
inline KsDictionary::const_iterator KsDictionary::end() const { return entries_.data() + entries_.size(); }
inline std::span<const KsDictionary::Entry> KsDictionary::values() const { return {entries_.data(), entries_.size()}; }
inline bool KsDictionary::sortsAfterLast(std::string_view key) const {
    return empty() || keyLess(end()[-1].first, key);
}

// An object wrapper of a value, for APIs that hold objects but carry property-list values.
class VX_EXPORT KsValueObject : public KsObject {
    KS_DECLARE_CLASS(KsValueObject)
public:
    explicit KsValueObject(KsValue v) : value_(std::move(v)) {}
    const KsValue& value() const { return value_; }
    std::string className() const override { return value_.className(); }
    bool isEqual(const KsObject* other) const override;
    size_t hash() const override { return value_.hash(); }
    std::string description() const override { return value_.description(); }

private:
    KsValue value_;
};
