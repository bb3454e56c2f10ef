/*
 * Implements a tagged value that holds a number, text, bytes, a date, an array, a dictionary, a
 * small boxed struct or an object, along with the array and dictionary types it nests. Container
 * copies share one storage block: reads go through readable(), while writes go through writable(),
 * which separates the storage first. Dictionaries are vectors sorted by key without repeats, and
 * every lookup is a binary search that relies on that order. In a value, the type tag decides
 * which payload member is alive, so construction, destroy() and takePayload() must keep tag and
 * payload in step. Text output recurses between description() and describe().
 */
#include "platform/Ks/KsValue.h"

#include "platform/Ks/KsString.h"
#include "platform/Ks/KsTextEscaping.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>

namespace {

// Converts with clamping, because casting a double outside the int64_t range is undefined. The
// upper literal rounds to 2^63 as a double, so 2^63 itself already clamps to the maximum. NaN
// becomes 0, and 2.9 truncates to 2.
int64_t saturatingInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Shortest text that reads back as the same number.
template <class T>
std::string realText(T d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buffer[64];
    // The overload for T picks the digits: a float 0.1 gives "0.1", while the same number widened
    // to double would give "0.10000000149011612".
    auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, r.ptr);
}

// Takes an unsigned char because std::isalnum is undefined for negative values. Bytes from 0x80 up
// count as word characters, so UTF-8 text outside ASCII does not force quotes by itself.
bool isBareWordChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '$' || c == '.' || c == '/' || c == ':' || c == '-' || c >= 0x80;
}

std::string quoted(const std::string& s) {
    // An empty string starts out as not bare, since written without quotes it would vanish from
    // the output.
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
    // Moves the origin from 2001 to 1970, which lie 978307200 seconds apart. The floor matters
    // before 1970: a sum of -0.5 becomes -1, giving 23:59:59 on the last day of 1969, where a
    // plain cast would give midnight of the next day.
    std::time_t t = static_cast<std::time_t>(std::floor(secondsSince2001 + 978307200.0));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

void describe(const KsValue& v, int indent, bool nested, std::string& out);

void pad(std::string& out, int indent) { out.append(static_cast<size_t>(indent) * 4, ' '); }

// Appends the text of v to out. The caller has already padded the line on which the value starts,
// so only inner lines and the closing bracket are padded here. A string at the top level is
// written as it is, a nested one goes through quoted(). An array of 1 and 2 at indent 0 gives "(",
// then "    1,", "    2" and ")" on lines of their own.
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
                // Array items are separated by commas with none after the last, whereas each
                // dictionary entry below ends in a semicolon.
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
        // description() calls back into describe() only for arrays and dictionaries, which are
        // handled above, so this mutual recursion ends.
        default: out += v.description();
    }
}

// Copy on write: storage shared with another container is copied before the first change.
template <class S>
S& writable(std::shared_ptr<S>& data) {
    // A null pointer stands for an empty container and gets storage on the first write. The copy
    // is one level deep: nested containers are copied as handles and stay shared until they are
    // written themselves. References, pointers and iterators taken before a write may refer to the
    // old storage afterwards.
    if (!data)
        data = std::make_shared<S>();
    else if (data.use_count() > 1)
        data = std::make_shared<S>(*data);
    return *data;
}

template <class S>
const S& readable(const std::shared_ptr<S>& data) {
    // One shared empty container for each storage type, so begin() and end() of a container
    // without storage come from the same object. It is never freed, which keeps it usable while
    // other statics are being destroyed.
    static const S* empty = new S();
    return data ? *data : *empty;
}

template <class T>
const T& payload(const std::shared_ptr<const void>& p) {
    // Nothing is checked here: T must be the type the pointer was made with, and p must not be
    // null. The getIf methods test the type tag before they call this.
    return *static_cast<const T*>(p.get());
}

}  // namespace

bool KsBoxed::operator==(const KsBoxed& o) const {
    if (type != o.type) return false;
    if (type == KsBoxedType::Pointer) return pointer == o.pointer;
    // The whole array is compared bit for bit, so 0.0 and -0.0 count as different here, unlike in
    // a comparison of doubles.
    return std::memcmp(v, o.v, sizeof v) == 0;
}

// ---- KsArray ----

KsArray::KsArray(std::initializer_list<KsValue> values) : data_(std::make_shared<Storage>(values)) {}
KsArray::KsArray(Storage values) : data_(std::make_shared<Storage>(std::move(values))) {}

KsArray::Storage& KsArray::mut() { return writable(data_); }
const KsArray::Storage& KsArray::values() const { return readable(data_); }

size_t KsArray::size() const { return data_ ? data_->size() : 0; }
// No range check: i must be below size(). at() is the checked form and returns null instead.
const KsValue& KsArray::operator[](size_t i) const { return values()[i]; }
const KsValue* KsArray::at(size_t i) const { return i < size() ? &(*data_)[i] : nullptr; }
// The argument is taken by value, so appending one of the array's own elements works: it is copied
// before the storage can move.
void KsArray::push_back(KsValue v) { mut().push_back(std::move(v)); }
void KsArray::insert(size_t index, KsValue v) {
    Storage& s = mut();
    // An index past the end appends: with 2 elements, index 9 inserts at position 2. The iterators
    // are taken after mut(), as they must belong to the separated storage.
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(std::min(index, s.size())), std::move(v));
}
void KsArray::erase(size_t index) {
    // Tested before mut(), so a call that changes nothing does not copy shared storage. set()
    // keeps the same order.
    if (index >= size()) return;
    Storage& s = mut();
    s.erase(s.begin() + static_cast<std::ptrdiff_t>(index));
}
void KsArray::set(size_t index, KsValue v) {
    if (index >= size()) return;
    mut()[index] = std::move(v);
}
// Drops only this array's hold on the storage; other arrays that share it keep their elements.
void KsArray::clear() { data_.reset(); }
void KsArray::reserve(size_t n) { mut().reserve(n); }
KsArray::Storage::const_iterator KsArray::begin() const { return values().begin(); }
KsArray::Storage::const_iterator KsArray::end() const { return values().end(); }
// Arrays sharing one storage are equal without a walk through the elements. An array without
// storage equals one whose storage is empty, because values() yields an empty vector for both.
bool KsArray::operator==(const KsArray& o) const { return data_ == o.data_ || values() == o.values(); }

// ---- KsDictionary ----

namespace {

bool entryLess(const KsDictionary::Entry& a, const KsDictionary::Entry& b) { return a.first < b.first; }

// Sorts by key (stable, so the first of repeated keys stays first) and drops repeated keys.
void normalise(KsDictionary::Storage& s) {
    bool sortedUnique = true;
    // Strict less-than catches both wrong order and repeated neighbours, so input that is already
    // normal skips the sort.
    for (size_t i = 1; i < s.size() && sortedUnique; ++i) sortedUnique = s[i - 1].first < s[i].first;
    if (sortedUnique) return;
    std::stable_sort(s.begin(), s.end(), entryLess);
    // std::unique keeps the first of each run of equal keys, which after the stable sort is the
    // one given first: b=1, a=2, b=3 ends as a=2, b=1.
    s.erase(std::unique(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.first == b.first; }), s.end());
}

}  // namespace

KsDictionary::KsDictionary(std::initializer_list<std::pair<const std::string, KsValue>> values) {
    Storage s;
    s.reserve(values.size());
    // Elements of an initializer list are const, so keys and values are copied here rather than
    // moved.
    for (const auto& v : values) s.emplace_back(v.first, v.second);
    normalise(s);
    data_ = std::make_shared<Storage>(std::move(s));
}

KsDictionary::KsDictionary(Storage values) {
    normalise(values);
    data_ = std::make_shared<Storage>(std::move(values));
}

KsDictionary::KsDictionary(Map values) {
    Storage s;
    s.reserve(values.size());
    // normalise() is not called, so this constructor depends on Map iterating in ascending key
    // order with no repeated keys.
    for (auto& v : values) s.emplace_back(v.first, std::move(v.second));
    data_ = std::make_shared<Storage>(std::move(s));
}

// Finds the first entry whose key is not less than the given one. Comparing through string_view
// avoids building a std::string for each lookup. The result may be end() or an entry with a
// greater key, so callers must still compare the key.
KsDictionary::Storage::const_iterator KsDictionary::lowerBound(std::string_view key) const {
    const Storage& s = values();
    return std::lower_bound(s.begin(), s.end(), key,
                            [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
}

KsDictionary::Storage& KsDictionary::mut() { return writable(data_); }
const KsDictionary::Storage& KsDictionary::values() const { return readable(data_); }

size_t KsDictionary::size() const { return data_ ? data_->size() : 0; }

const KsValue* KsDictionary::find(std::string_view key) const {
    // Returning early here also ensures that the iterator from lowerBound() belongs to *data_ and
    // may be compared with its end. The returned pointer leads into the storage, so it should not
    // be kept across a change to the dictionary.
    if (!data_) return nullptr;
    auto it = lowerBound(key);
    return it != data_->end() && it->first == key ? &it->second : nullptr;
}

std::optional<KsValue> KsDictionary::get(std::string_view key) const {
    const KsValue* v = find(key);
    return v ? std::optional<KsValue>(*v) : std::nullopt;
}

std::optional<bool> KsDictionary::findBool(std::string_view key) const {
    const KsValue* v = find(key);
    // Only numeric values count. A string such as "1" gives no result here, although boolValue()
    // on that value would read the text.
    if (!v || !v->isNumeric()) return std::nullopt;
    return v->boolValue();
}

std::optional<int64_t> KsDictionary::findInt(std::string_view key) const {
    const KsValue* v = find(key);
    // Reals are accepted and come back truncated and clamped: a stored 2.9 reads as 2.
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

// Follows a dotted path one dictionary at a time: "a.b" finds "a", requires it to be a dictionary,
// then finds "b" in it. A missing step or a value of another type on the way, arrays included,
// gives null. A key that itself contains a dot cannot be reached this way, and an empty path looks
// up the empty key.
const KsValue* KsDictionary::findPath(std::string_view path) const {
    const KsDictionary* d = this;
    while (true) {
        size_t dot = path.find('.');
        // Without a dot the length is npos, so substr() takes the rest of the path as the last
        // key.
        const KsValue* v = d->find(path.substr(0, dot));
        if (!v || dot == std::string_view::npos) return v;
        d = v->getIfDictionary();
        if (!d) return nullptr;
        path.remove_prefix(dot + 1);
    }
}

void KsDictionary::set(std::string key, KsValue value) {
    // Storage is separated before the search, because the iterator must point into the block that
    // is then changed.
    Storage& s = mut();
    auto it =
        std::lower_bound(s.begin(), s.end(), key, [](const Entry& e, const std::string& k) { return e.first < k; });
    if (it != s.end() && it->first == key)
        it->second = std::move(value);
    else
        s.emplace(it, std::move(key), std::move(value));
}

bool KsDictionary::remove(std::string_view key) {
    // Looking first avoids copying shared storage for a missing key. The position is searched
    // again after mut(), since the entry found here may lie in the block that was left behind.
    if (!find(key)) return false;
    Storage& s = mut();
    s.erase(std::lower_bound(s.begin(), s.end(), key,
                             [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; }));
    return true;
}

void KsDictionary::clear() { data_.reset(); }

std::vector<std::string> KsDictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(size());
    // Keys come out in ascending order, the order of the storage, not the order in which they were
    // set.
    for (auto& kv : values()) out.push_back(kv.first);
    return out;
}

KsDictionary::Storage::const_iterator KsDictionary::begin() const { return values().begin(); }
KsDictionary::Storage::const_iterator KsDictionary::end() const { return values().end(); }
bool KsDictionary::operator==(const KsDictionary& o) const { return data_ == o.data_ || values() == o.values(); }

// ---- KsValue ----

KsValue::KsValue(bool b) : type_(KsValueType::Boolean), b_(b), n_{b ? 1 : 0, b ? 1.0 : 0.0} {}

// A number keeps an integer and a floating form side by side, so later reads need no conversion.
// 2.5 is stored as 2 and 2.5, and 1e30 as the largest int64_t and 1e30.
KsValue::KsValue(float v) : type_(KsValueType::Number), numberType_(KsNumberType::Float32), n_{saturatingInt(v), v} {}

KsValue::KsValue(double v) : type_(KsValueType::Number), numberType_(KsNumberType::Float64), n_{saturatingInt(v), v} {}

KsValue::KsValue(int64_t v, KsNumberType type) : type_(KsValueType::Number), numberType_(type), n_{v, 0} {
    if (KsNumberTypeIsReal(type)) {
        n_.d = static_cast<double>(v);
    } else if (type == KsNumberType::UInt64) {
        // For the unsigned 64-bit kind the integer field holds a bit pattern. An argument of -1
        // therefore means 18446744073709551615, and the floating form has to be made from the
        // unsigned reading.
        n_.d = static_cast<double>(static_cast<uint64_t>(v));
    } else {
        n_.d = static_cast<double>(v);
    }
}

KsValue::KsValue(uint64_t v, KsNumberType type)
    : type_(KsValueType::Number), numberType_(type), n_{static_cast<int64_t>(v), static_cast<double>(v)} {
    if (!KsNumberTypeIsUnsigned(type) && !KsNumberTypeIsReal(type) && v > static_cast<uint64_t>(INT64_MAX)) {
        // Too large for a signed kind: keep the value exact as an unsigned 64-bit number.
        numberType_ = KsNumberType::UInt64;
    }
}

// A null pointer becomes an empty string, not a null value.
KsValue::KsValue(const char* s) : KsValue(std::string(s ? s : "")) {}
// The text is immutable behind a shared pointer, so copies of the value share it instead of
// duplicating characters.
KsValue::KsValue(std::string s) : type_(KsValueType::String), p_(std::make_shared<const std::string>(std::move(s))) {}
KsValue::KsValue(std::string_view s) : KsValue(std::string(s)) {}
KsValue::KsValue(KsArray a) : type_(KsValueType::Array), a_(std::move(a)) {}
KsValue::KsValue(KsDictionary d) : type_(KsValueType::Dictionary), m_(std::move(d)) {}
// The seconds go in the floating field only; the integer field of a date is 0 and is not read.
KsValue::KsValue(KsDate d) : type_(KsValueType::Date), n_{0, d.seconds} {}
KsValue::KsValue(KsBoxed b) : type_(KsValueType::Boxed), p_(std::make_shared<const KsBoxed>(b)) {}
KsValue::KsValue(Ref<KsObject> o) {
    if (o) {
        type_ = KsValueType::Object;
        // The payload member is not alive yet, so it is constructed in place rather than assigned.
        // A null reference skips this and leaves a null value.
        new (&o_) Ref<KsObject>(std::move(o));
    }
}

// Ends the lifetime of the payload member named by the tag, then resets the tag to Null. That
// reset makes a second call harmless, which matters because moved-from values are destroyed
// explicitly and again by their destructor.
void KsValue::destroy() noexcept {
    switch (type_) {
        case KsValueType::String:
        case KsValueType::Data:
        // One pointer type serves three kinds of payload: a shared_ptr to void remembers how to
        // delete the object it was made with.
        case KsValueType::Boxed: p_.~shared_ptr(); break;
        case KsValueType::Array: a_.~KsArray(); break;
        case KsValueType::Dictionary: m_.~KsDictionary(); break;
        case KsValueType::Object: o_.~Ref(); break;
        default: break;
    }
    type_ = KsValueType::Null;
}

// Copies the payload from an lvalue or moves it from an rvalue. This value must hold no live
// payload on entry, as the placement news would overwrite it without releasing it. After a move
// the source still has its tag and an emptied member, so callers run destroy() on it.
template <class V>
void KsValue::takePayload(V&& o) {
    numberType_ = o.numberType_;
    b_ = o.b_;
    switch (o.type_) {
        case KsValueType::Boolean:
        case KsValueType::Number:
        case KsValueType::Date: n_ = o.n_; break;
        case KsValueType::String:
        case KsValueType::Data:
        case KsValueType::Boxed: new (&p_) std::shared_ptr<const void>(std::forward<V>(o).p_); break;
        case KsValueType::Array: new (&a_) KsArray(std::forward<V>(o).a_); break;
        case KsValueType::Dictionary: new (&m_) KsDictionary(std::forward<V>(o).m_); break;
        case KsValueType::Object: new (&o_) Ref<KsObject>(std::forward<V>(o).o_); break;
        default: break;
    }
    // Set after the payload exists, since destroy() trusts the tag to choose which member to end.
    type_ = o.type_;
}

KsValue::KsValue(const KsValue& o) { takePayload(o); }
KsValue::KsValue(KsValue&& o) noexcept {
    takePayload(std::move(o));
    // Leaves the source as a proper null value, not as an array or string with an emptied pointer
    // that getIfString() would dereference.
    o.destroy();
}

KsValue& KsValue::operator=(const KsValue& o) {
    if (this != &o) {
        KsValue copy(o);  // o may live inside this value's own payload
        // With v = (*v.getIfArray())[0], this call can free the array that owns the source
        // element. The local copy made above keeps the payload alive through it.
        destroy();
        takePayload(std::move(copy));
        copy.destroy();
    }
    return *this;
}

KsValue& KsValue::operator=(KsValue&& o) noexcept {
    if (this != &o) {
        KsValue moved(std::move(o));  // o may live inside this value's own payload
        destroy();
        takePayload(std::move(moved));
        moved.destroy();
    }
    return *this;
}

KsValue::~KsValue() { destroy(); }

KsValue KsValue::data(KsBytes bytes) {
    KsValue v;
    // v starts as a null value with no live payload, so the pointer is constructed in place and
    // the tag set afterwards. If the allocation throws, v is still a valid null.
    new (&v.p_) std::shared_ptr<const void>(std::make_shared<const KsBytes>(std::move(bytes)));
    v.type_ = KsValueType::Data;
    return v;
}

// Copies the bytes, so the caller's buffer is not needed after the call.
KsValue KsValue::data(const void* bytes, size_t size) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    return data(KsBytes(b, b + size));
}

namespace {

KsValue boxed(KsBoxedType type, std::initializer_list<double> values) {
    KsBoxed b;
    b.type = type;
    // Nothing limits the count here: the list must fit in the box's array. The callers below pass
    // two or four numbers.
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
    // Only the address is stored; the value neither owns nor extends the life of what it points
    // to.
    b.pointer = p;
    return KsValue(b);
}

// Checks the whole tree: a single boxed value or object at any depth makes the result false. Null
// counts as acceptable, and so do empty containers.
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
    // Strictly the Boolean type: the number 1 gives no result here, while KsDictionary::findBool()
    // accepts it.
    if (isBool()) return b_;
    return std::nullopt;
}

std::optional<double> KsValue::getIfDouble() const {
    if (isNumeric()) return n_.d;
    return std::nullopt;
}

std::optional<int64_t> KsValue::getIfInt() const {
    if (!isNumeric()) return std::nullopt;
    // The integer field of an unsigned 64-bit number may look negative. 18446744073709551615 is
    // stored as -1 and is reported as INT64_MAX instead.
    if (isNumber() && numberType_ == KsNumberType::UInt64 && static_cast<uint64_t>(n_.i) > INT64_MAX) return INT64_MAX;
    return n_.i;
}

const std::string* KsValue::getIfString() const { return isString() ? &payload<std::string>(p_) : nullptr; }
const KsBytes* KsValue::getIfData() const { return isData() ? &payload<KsBytes>(p_) : nullptr; }
std::optional<KsDate> KsValue::getIfDate() const {
    if (isDate()) return KsDate{n_.d};
    return std::nullopt;
}
const KsArray* KsValue::getIfArray() const { return isArray() ? &a_ : nullptr; }
const KsDictionary* KsValue::getIfDictionary() const { return isDictionary() ? &m_ : nullptr; }
const KsBoxed* KsValue::getIfBoxed() const { return isBoxed() ? &payload<KsBoxed>(p_) : nullptr; }
Ref<KsObject> KsValue::object() const { return isObject() ? o_ : nullptr; }

// Any other type is replaced by an empty array, which discards the old value. Changes made through
// the returned reference still copy shared storage first, so other values are not affected.
KsArray& KsValue::mutableArray() {
    if (!isArray()) *this = KsValue(KsArray());
    return a_;
}

KsDictionary& KsValue::mutableDictionary() {
    if (!isDictionary()) *this = KsValue(KsDictionary());
    return m_;
}

bool KsValue::boolValue() const {
    // Reals are tested in their floating form because 0.5 has an integer form of 0 and would
    // otherwise read as false.
    if (isNumeric()) return isRealNumber() ? n_.d != 0 : n_.i != 0;
    if (const std::string* s = getIfString()) return KsString::boolValue(*s);
    return false;
}

int64_t KsValue::integerValue() const {
    if (isNumeric()) return *getIfInt();
    if (const std::string* s = getIfString()) return KsString::integerValue(*s);
    return 0;
}

double KsValue::doubleValue() const {
    if (isNumeric()) return n_.d;
    if (const std::string* s = getIfString()) return KsString::doubleValue(*s);
    return 0;
}

// Converts only strings and numbers. Null, dates, data and containers give an empty string,
// whereas description() writes text for them.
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
                // Narrowing back to float restores the short form: a value made from 0.1f prints
                // as "0.1", not with the extra digits of its double form.
                return numberType_ == KsNumberType::Float32 ? realText(static_cast<float>(n_.d)) : realText(n_.d);
            }
            if (numberType_ == KsNumberType::UInt64) return std::to_string(static_cast<uint64_t>(n_.i));
            return std::to_string(n_.i);
        case KsValueType::String: return *getIfString();
        case KsValueType::Data: {
            static const char* hex = "0123456789abcdef";
            std::string out = "<";
            const KsBytes& b = *getIfData();
            for (size_t i = 0; i < b.size(); ++i) {
                // A space goes before every fourth byte except the first, so the bytes 1 to 5
                // print as "<01020304 05>".
                if (i && i % 4 == 0) out += ' ';
                out += hex[b[i] >> 4];
                out += hex[b[i] & 15];
            }
            return out + ">";
        }
        case KsValueType::Date: return dateText(n_.d);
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
                // Origin and size are grouped in pairs: a rect of 0, 0, 10, 20 prints as "{{0, 0},
                // {10, 20}}".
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

bool KsValue::operator==(const KsValue& o) const {
    // Booleans and numbers compare by numeric value whatever their kind, so true, 1 and 1.0 are
    // all equal. Every other pairing needs matching types.
    if (isNumeric() && o.isNumeric()) {
        bool realA = isRealNumber(), realB = o.isRealNumber();
        if (realA || realB) {
            if (realA && realB) return n_.d == o.n_.d;
            // An exact comparison between a real and an integer.
            const KsValue& r = realA ? *this : o;
            const KsValue& n = realA ? o : *this;
            // A fraction can never equal an integer. Infinity passes this test and is turned away
            // by the range checks below.
            if (std::isnan(r.n_.d) || std::trunc(r.n_.d) != r.n_.d) return false;
            bool unsignedBig = n.isNumber() && n.numberType_ == KsNumberType::UInt64 && n.n_.i < 0;
            // Range checks come before the casts, which would otherwise be undefined. Comparing as
            // integers keeps the result exact: 9007199254740993 would round to 9007199254740992.0
            // as a double and wrongly match it.
            if (unsignedBig)
                return r.n_.d >= 9223372036854775808.0 && r.n_.d < 18446744073709551616.0 &&
                       static_cast<uint64_t>(r.n_.d) == static_cast<uint64_t>(n.n_.i);
            if (r.n_.d < -9223372036854775808.0 || r.n_.d >= 9223372036854775808.0) return false;
            return static_cast<int64_t>(r.n_.d) == n.n_.i;
        }
        bool bigA = isNumber() && numberType_ == KsNumberType::UInt64 && n_.i < 0;
        bool bigB = o.isNumber() && o.numberType_ == KsNumberType::UInt64 && o.n_.i < 0;
        // Signed -1 and unsigned 18446744073709551615 have the same stored bits, so the flags are
        // needed to tell them apart.
        return bigA == bigB && n_.i == o.n_.i;
    }
    if (type_ != o.type_) return false;
    switch (type_) {
        case KsValueType::Null: return true;
        case KsValueType::String: return p_ == o.p_ || *getIfString() == *o.getIfString();
        case KsValueType::Data: return p_ == o.p_ || *getIfData() == *o.getIfData();
        case KsValueType::Date: return n_.d == o.n_.d;
        case KsValueType::Array: return a_ == o.a_;
        case KsValueType::Dictionary: return m_ == o.m_;
        case KsValueType::Boxed: return *getIfBoxed() == *o.getIfBoxed();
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
            if (isRealNumber() && (std::isnan(n_.d) || std::trunc(n_.d) != n_.d || std::fabs(n_.d) >= 9.2e18))
                return std::hash<double>()(n_.d);
            return std::hash<int64_t>()(n_.i);
        }
        case KsValueType::String: return std::hash<std::string>()(*getIfString());
        case KsValueType::Data: {
            const KsBytes& b = *getIfData();
            return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        }
        case KsValueType::Date: return std::hash<double>()(n_.d);
        // Only the count is hashed, so the cost does not grow with the content. Arrays of equal
        // length collide, all two-element ones giving 69, and operator== must separate them.
        case KsValueType::Array: return getIfArray()->size() * 31 + 7;
        case KsValueType::Dictionary: return getIfDictionary()->size() * 37 + 11;
        case KsValueType::Boxed:
            return static_cast<size_t>(getIfBoxed()->type) * 131 + std::hash<double>()(getIfBoxed()->v[0]);
        case KsValueType::Object: return o_->hash();
    }
    return 0;
}

KS_DEFINE_CLASS(KsValueObject, KsObject, nullptr)

bool KsValueObject::isEqual(const KsObject* other) const {
    // Two wrappers are equal when the values inside them are equal, even if they are different
    // objects. An object of another class never matches.
    const KsValueObject* o = ksCast<KsValueObject>(other);
    return o && o->value_ == value_;
}
// Adding a member to KsArray or KsDictionary beyond their one shared pointer would enlarge the
// payload and trip this check.
static_assert(sizeof(KsValue) == 24, "a value is a tag word and a 16-byte payload");
