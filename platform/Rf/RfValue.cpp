/*
 * Makes and reads the value objects behind the C interface, each a KsValue wrapped in a
 * KsValueObject. Type-checked access goes through valueOf, so an object of the wrong kind yields a
 * neutral result such as false, 0 or null. Reading a number takes two steps: sourceOf widens it to
 * int64_t, uint64_t or double, then storeInteger or storeReal narrows it to the requested type and
 * reports whether anything was lost. The data getters try RfMutableData first and fall back to an
 * immutable value.
 */
#include "platform/Rf/RfValue.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Ks/core/KsString.h"
#include "platform/Rf/RfMutableData.h"

namespace {

// The result points at the value held by the object, so it must not be used after the object is
// released.
const KsValue* valueOf(RfTypeRef object, KsValueType type) {
    const KsValueObject* v = ksCast<KsValueObject>(object);
    return v && v->value().type() == type ? &v->value() : nullptr;
}

// A number's value in the widest form of its kind.
struct Source {
    // Selects which one of the fields below is meaningful; the other two stay 0.
    enum { Signed, Unsigned, Real } kind;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
};

// Only UInt64 needs the unsigned field, since the narrower unsigned kinds fit in int64_t. The kind
// starts as Signed, which the last branch relies on.
Source sourceOf(const KsValue& v) {
    Source s{Source::Signed};
    if (v.isRealNumber()) {
        s.kind = Source::Real;
        s.d = v.rawDouble();
    } else if (v.numberType() == KsNumberType::UInt64) {
        s.kind = Source::Unsigned;
        s.u = v.rawUInt();
    } else {
        s.i = v.rawInt();
    }
    return s;
}

// Clamps to the range of T and returns true only if the stored value equals the source. The range
// tests run in the wide type, before the cast: 300 read as int8_t stores 127 and returns false.
template <class T>
bool storeInteger(const Source& s, void* out) {
    using L = std::numeric_limits<T>;
    T result = 0;
    bool exact = true;
    switch (s.kind) {
        case Source::Signed:
            if (s.i < static_cast<int64_t>(L::min())) {
                result = L::min();
                exact = false;
            } else if (s.i > static_cast<int64_t>(L::max())) {
                result = L::max();
                exact = false;
            } else {
                result = static_cast<T>(s.i);
            }
            break;
        case Source::Unsigned:
            // No lower bound is needed, as an unsigned source cannot be below the minimum of T.
            if (s.u > static_cast<uint64_t>(L::max())) {
                result = L::max();
                exact = false;
            } else {
                result = static_cast<T>(s.u);
            }
            break;
        case Source::Real:
            // NaN fails every ordered comparison, so it would slip past both range tests into the
            // cast. It stores the initial 0 instead.
            if (std::isnan(s.d)) {
                exact = false;
            } else if (s.d <= static_cast<long double>(L::min()) - 1.0L) {
                // The limits lie one beyond the range because the cast truncates toward zero. For
                // int8_t, -128.5 still becomes -128 through the cast, while -129 and below,
                // including negative infinity, clamp here.
                result = L::min();
                exact = false;
            } else if (s.d >= static_cast<long double>(L::max()) + 1.0L) {
                result = L::max();
                exact = false;
            } else {
                // Converting a real whose truncated value does not fit T is undefined in C++, so
                // this must stay behind the range tests. 2.5 stores 2 and is inexact; 2.0 is
                // exact.
                result = static_cast<T>(s.d);
                exact = std::trunc(s.d) == s.d;
            }
            break;
    }
    // Runs for inexact results too, so a false return still leaves a clamped or truncated value in
    // `out`. The byte copy lets `out` be unaligned.
    std::memcpy(out, &result, sizeof result);
    return exact;
}

template <class T>
bool storeReal(const Source& s, void* out) {
    T result;
    bool exact;
    switch (s.kind) {
        case Source::Signed:
            result = static_cast<T>(s.i);
            // Compares in long double because comparing `result` with the integer directly would
            // round the integer the same way and hide the loss. As a float, 16777217 becomes
            // 16777216, which shows up here as inexact.
            exact = static_cast<long double>(result) == static_cast<long double>(s.i);
            break;
        case Source::Unsigned:
            result = static_cast<T>(s.u);
            exact = static_cast<long double>(result) == static_cast<long double>(s.u);
            break;
        default:
            result = static_cast<T>(s.d);
            // Widening back to double exposes lost precision: 0.5 survives a float, 0.1 does not.
            // NaN never equals itself, so NaN to NaN is accepted separately.
            exact = static_cast<double>(result) == s.d || (std::isnan(s.d) && std::isnan(result));
            break;
    }
    std::memcpy(out, &result, sizeof result);
    return exact;
}

template <class T>
T load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

RfTypeID RfNullGetTypeID() { return detail::kRfNullTypeID; }
RfTypeID RfBooleanGetTypeID() { return detail::kRfBooleanTypeID; }
RfTypeID RfNumberGetTypeID() { return detail::kRfNumberTypeID; }
RfTypeID RfStringGetTypeID() { return detail::kRfStringTypeID; }
RfTypeID RfDataGetTypeID() { return detail::kRfDataTypeID; }
RfTypeID RfDateGetTypeID() { return detail::kRfDateTypeID; }

RfNullRef RfNullGetShared() {
    // Never deleted, so the pointer stays valid and can be compared by identity. Initialisation of
    // a function-local static is thread-safe.
    static const RfNull* shared = new RfNull(KsValue::null());
    return shared;
}

RfBooleanRef RfBooleanGetShared(bool value) {
    static const RfBoolean* yes = new RfBoolean(KsValue(true));
    static const RfBoolean* no = new RfBoolean(KsValue(false));
    return value ? yes : no;
}

bool RfBooleanGetValue(RfTypeRef boolean) {
    const KsValue* v = valueOf(boolean, KsValueType::Boolean);
    return v && v->boolValue();
}

// These sizes must agree with the widths that RfNumberCreate loads and RfNumberValueGetValue
// stores, since callers can size their buffers by them. The long kinds count as 8 bytes.
RfIndex RfNumberTypeGetByteSize(RfNumberType type) {
    switch (type) {
        case kRfNumberSInt8Type:
        case kRfNumberCharType: return 1;
        case kRfNumberSInt16Type:
        case kRfNumberShortType: return 2;
        case kRfNumberSInt32Type:
        case kRfNumberIntType:
        case kRfNumberFloat32Type:
        case kRfNumberFloatType: return 4;
        case kRfNumberSInt64Type:
        case kRfNumberFloat64Type:
        case kRfNumberLongType:
        case kRfNumberLongLongType:
        case kRfNumberDoubleType:
        case kRfNumberIndexType:
        case kRfNumberIntegerType:
        case kRfNumberGraphicsFloatType: return 8;
    }
    return 0;
}

// Only the storage width is kept, not the requested kind: a number made as kRfNumberIndexType is
// stored as SInt64 and later reported as kRfNumberLongType. `valuePtr` must have as many readable
// bytes as the kind takes, but need not be aligned.
Ref<RfNumber> RfNumberCreate(RfAllocatorRef, RfNumberType type, const void* valuePtr) {
    if (!valuePtr) return nullptr;
    switch (type) {
        case kRfNumberSInt8Type:
        case kRfNumberCharType: return makeRef<RfNumber>(KsValue(int64_t(load<int8_t>(valuePtr)), KsNumberType::SInt8));
        case kRfNumberSInt16Type:
        case kRfNumberShortType:
            return makeRef<RfNumber>(KsValue(int64_t(load<int16_t>(valuePtr)), KsNumberType::SInt16));
        case kRfNumberSInt32Type:
        case kRfNumberIntType:
            return makeRef<RfNumber>(KsValue(int64_t(load<int32_t>(valuePtr)), KsNumberType::SInt32));
        case kRfNumberSInt64Type:
        case kRfNumberLongType:
        case kRfNumberLongLongType:
        case kRfNumberIndexType:
        case kRfNumberIntegerType: return makeRef<RfNumber>(KsValue(load<int64_t>(valuePtr), KsNumberType::SInt64));
        case kRfNumberFloat32Type:
        case kRfNumberFloatType: return makeRef<RfNumber>(KsValue(load<float>(valuePtr)));
        case kRfNumberFloat64Type:
        case kRfNumberDoubleType:
        case kRfNumberGraphicsFloatType: return makeRef<RfNumber>(KsValue(load<double>(valuePtr)));
    }
    return nullptr;
}

RfNumberType RfNumberGetType(RfTypeRef number) {
    const KsValue* v = valueOf(number, KsValueType::Number);
    if (!v) return RfNumberType(0);
    switch (v->numberType()) {
        case KsNumberType::SInt8: return kRfNumberCharType;
        case KsNumberType::SInt16:
        // An unsigned kind reports the next wider signed one so that its whole range fits: a UInt8
        // of 200 exceeds the int8_t maximum of 127 but fits a short.
        case KsNumberType::UInt8: return kRfNumberShortType;
        case KsNumberType::SInt32:
        case KsNumberType::UInt16: return kRfNumberIntType;
        case KsNumberType::SInt64:
        case KsNumberType::UInt32:
        // UInt64 has no wider kind to move to, so values above the int64_t maximum clamp when read
        // back as a long.
        case KsNumberType::UInt64: return kRfNumberLongType;
        case KsNumberType::Float32: return kRfNumberFloatType;
        case KsNumberType::Float64: return kRfNumberDoubleType;
    }
    return RfNumberType(0);
}

bool RfNumberIsFloatType(RfTypeRef number) {
    const KsValue* v = valueOf(number, KsValueType::Number);
    return v && v->isRealNumber();
}

bool RfNumberGetValue(RfTypeRef number, RfNumberType type, void* valuePtr) {
    const KsValue* v = valueOf(number, KsValueType::Number);
    return v && RfNumberValueGetValue(*v, type, valuePtr);
}

// `valuePtr` needs room for RfNumberTypeGetByteSize(type) bytes. False alone does not tell a
// failed call from an inexact one: the early return and an unknown kind leave the target
// untouched, while an inexact conversion has written to it.
bool RfNumberValueGetValue(const KsValue& number, RfNumberType type, void* valuePtr) {
    if (!number.isNumber() || !valuePtr) return false;
    Source s = sourceOf(number);
    switch (type) {
        case kRfNumberSInt8Type:
        case kRfNumberCharType: return storeInteger<int8_t>(s, valuePtr);
        case kRfNumberSInt16Type:
        case kRfNumberShortType: return storeInteger<int16_t>(s, valuePtr);
        case kRfNumberSInt32Type:
        case kRfNumberIntType: return storeInteger<int32_t>(s, valuePtr);
        case kRfNumberSInt64Type:
        case kRfNumberLongType:
        case kRfNumberLongLongType:
        case kRfNumberIndexType:
        case kRfNumberIntegerType: return storeInteger<int64_t>(s, valuePtr);
        case kRfNumberFloat32Type:
        case kRfNumberFloatType: return storeReal<float>(s, valuePtr);
        case kRfNumberFloat64Type:
        case kRfNumberDoubleType:
        case kRfNumberGraphicsFloatType: return storeReal<double>(s, valuePtr);
    }
    return false;
}

Ref<RfString> RfStringCreateWithCString(RfAllocatorRef, const char* cStr, RfStringEncoding encoding) {
    if (!cStr) return nullptr;
    std::string_view text(cStr);
    // Text that passes needs no conversion, because 7-bit ASCII has the same bytes in UTF-8.
    if (encoding == kRfStringEncodingASCII && !KsString::isASCII(text)) return nullptr;
    if (encoding != kRfStringEncodingASCII && encoding != kRfStringEncodingUTF8) return nullptr;
    return RfStringCreateWithText(text);
}

Ref<RfString> RfStringCreateWithText(std::string_view text) { return makeRef<RfString>(KsValue(text)); }

const std::string* RfStringGetText(RfTypeRef string) {
    const KsValue* v = valueOf(string, KsValueType::String);
    return v ? v->getIfString() : nullptr;
}

RfIndex RfStringGetLength(RfTypeRef string) {
    const std::string* text = RfStringGetText(string);
    return text ? static_cast<RfIndex>(KsString::length(*text)) : 0;
}

RfIndex RfStringGetMaximumSizeForEncoding(RfIndex length, RfStringEncoding encoding) {
    if (length < 0) return 0;
    // A single UTF-16 unit takes up to 3 bytes in UTF-8, and a surrogate pair takes 4 for its two
    // units, so 3 per unit is enough: 10 units give 30.
    return encoding == kRfStringEncodingUTF8 ? length * 3 : length;
}

RfIndex RfStringGetBytes(RfTypeRef string, RfRange range, RfStringEncoding encoding, uint8_t lossByte, bool,
                         uint8_t* buffer, RfIndex maxBufLen, RfIndex* usedBufLen) {
    // Cleared before the checks so that the early return reports 0 bytes as well.
    if (usedBufLen) *usedBufLen = 0;
    const std::string* text = RfStringGetText(string);
    if (!text || range.location < 0 || range.length < 0) return 0;
    std::u16string units = KsString::toUTF16(*text);
    // Both parts are non-negative by now, and the sum is cut to the text's length. A location past
    // the end leaves the loop with nothing to do.
    size_t end = std::min(units.size(), static_cast<size_t>(range.location) + static_cast<size_t>(range.length));
    RfIndex converted = 0, used = 0;
    for (size_t i = static_cast<size_t>(range.location); i < end;) {
        std::string bytes;
        size_t take = 1;
        char16_t c = units[i];
        if (encoding == kRfStringEncodingASCII) {
            if (c < 0x80) {
                bytes.push_back(static_cast<char>(c));
            } else if (lossByte) {
                // ASCII works one unit at a time, so a character outside the BMP produces two loss
                // bytes, one for each surrogate.
                bytes.push_back(static_cast<char>(lossByte));
            } else {
                break;
            }
        } else if (encoding == kRfStringEncodingUTF8) {
            // A surrogate pair is converted as one character, but only if both halves lie within
            // the range; the check against `end` also keeps the look-ahead in bounds.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < end && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) take = 2;
            bytes = KsString::fromUTF16(std::u16string_view(units.data() + i, take));
        } else {
            break;
        }
        // A character is written whole or not at all: with room for 3 bytes, two characters of 2
        // bytes each stop after the first, with 2 bytes used. Without a buffer the limit is
        // ignored and the loop just measures.
        if (buffer && used + static_cast<RfIndex>(bytes.size()) > maxBufLen) break;
        if (buffer) std::memcpy(buffer + used, bytes.data(), bytes.size());
        used += static_cast<RfIndex>(bytes.size());
        converted += static_cast<RfIndex>(take);
        i += take;
    }
    if (usedBufLen) *usedBufLen = used;
    // Counted in UTF-16 units, so a caller can resume at range.location plus this result.
    return converted;
}

Ref<RfData> RfDataCreate(RfAllocatorRef, const uint8_t* bytes, RfIndex length) {
    // A null pointer is accepted only with length 0, which makes empty data.
    if (length < 0 || (!bytes && length > 0)) return nullptr;
    return makeRef<RfData>(KsValue::data(bytes, static_cast<size_t>(length)));
}

Ref<RfData> RfDataCreateWithBytes(KsBytes bytes) { return makeRef<RfData>(KsValue::data(std::move(bytes))); }

const uint8_t* RfDataGetBytePtr(RfTypeRef data) {
    if (RfMutableData* m = RfMutableDataCast(data)) return RfDataGetMutableBytePtr(m);
    const KsValue* v = valueOf(data, KsValueType::Data);
    // Empty immutable data gives null just as a wrong object does, so a null result does not
    // identify the kind.
    return v && !v->getIfData()->empty() ? v->getIfData()->data() : nullptr;
}

RfIndex RfDataGetLength(RfTypeRef data) {
    if (const RfMutableData* m = RfMutableDataCast(data)) return static_cast<RfIndex>(m->bytes().size());
    const KsValue* v = valueOf(data, KsValueType::Data);
    return v ? static_cast<RfIndex>(v->getIfData()->size()) : 0;
}

Ref<RfDate> RfDateCreate(RfAllocatorRef, double absoluteTime) { return makeRef<RfDate>(KsValue::date(absoluteTime)); }

double RfDateGetAbsoluteTime(RfTypeRef date) {
    const KsValue* v = valueOf(date, KsValueType::Date);
    // The 0 for a non-date is also a valid time, the 2001 reference date itself, so callers that
    // must tell them apart need to check the type first.
    return v ? v->getIfDate()->seconds : 0;
}
