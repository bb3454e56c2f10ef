#pragma once
// The value objects of the C face: the null object, booleans, numbers, strings, data and dates.
// Each is a KsValueObject holding a value of that kind, immutable, compared by value (RfEqual) and
// by identity where a caller compares references. The null object and the two booleans are
// process-wide singletons, made on first use.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Rf/RfRuntime.h"

using RfNull = KsValueObject;
using RfNullRef = const RfNull*;
using RfBoolean = KsValueObject;
using RfBooleanRef = const RfBoolean*;
using RfNumber = KsValueObject;
using RfNumberRef = const RfNumber*;
using RfData = KsValueObject;
using RfDataRef = const RfData*;
using RfDate = KsValueObject;
using RfDateRef = const RfDate*;

RfTypeID RfNullGetTypeID();
RfTypeID RfBooleanGetTypeID();
RfTypeID RfNumberGetTypeID();
RfTypeID RfStringGetTypeID();
RfTypeID RfDataGetTypeID();
RfTypeID RfDateGetTypeID();

// ---- The null object (the "any object" marker of notification centres, the property-list null) ----
RfNullRef RfNullGetShared();
#define kRfNull (RfNullGetShared())

// ---- Booleans ----
RfBooleanRef RfBooleanGetShared(bool value);
#define kRfBooleanTrue (RfBooleanGetShared(true))
#define kRfBooleanFalse (RfBooleanGetShared(false))
// The value of a boolean; false for anything else.
bool RfBooleanGetValue(RfTypeRef boolean);

// ---- Numbers ----
// The kinds a number is made from and read as: 1–4 signed 8- to 64-bit integers, 5–6 32- and
// 64-bit floats, then the C types (char, short, int, long, long long, float, double), the index
// and integer kinds (64-bit) and the graphics float (64-bit).
enum RfNumberType : RfIndex {
    kRfNumberSInt8Type = 1,
    kRfNumberSInt16Type = 2,
    kRfNumberSInt32Type = 3,
    kRfNumberSInt64Type = 4,
    kRfNumberFloat32Type = 5,
    kRfNumberFloat64Type = 6,
    kRfNumberCharType = 7,
    kRfNumberShortType = 8,
    kRfNumberIntType = 9,
    kRfNumberLongType = 10,
    kRfNumberLongLongType = 11,
    kRfNumberFloatType = 12,
    kRfNumberDoubleType = 13,
    kRfNumberIndexType = 14,
    kRfNumberIntegerType = 15,
    kRfNumberGraphicsFloatType = 16,
    kRfNumberMaxType = 16,
};

// The size in bytes of one value of a kind; 0 for an unknown kind.
RfIndex RfNumberTypeGetByteSize(RfNumberType type);
// A number holding the value at `valuePtr`, read as `type`; null for an unknown kind or pointer.
Ref<RfNumber> RfNumberCreate(RfAllocatorRef allocator, RfNumberType type, const void* valuePtr);
// The kind of a number by its storage width: char, short, int or long for integers of 8, 16, 32
// and 64 bits (an unsigned one by the next wider kind, 64-bit ones long), float or double for
// reals; 0 for anything that is no number.
RfNumberType RfNumberGetType(RfTypeRef number);
bool RfNumberIsFloatType(RfTypeRef number);
// Stores the number converted to `type` at `valuePtr` and answers whether the conversion was
// exact: integers out of range are clamped and answer false, as do reals that are not whole;
// a float target answers false when the value does not survive the round trip. False, writing
// nothing, for anything that is no number or an unknown kind.
bool RfNumberGetValue(RfTypeRef number, RfNumberType type, void* valuePtr);
// The same conversion of a number value (false for any other kind).
bool RfNumberValueGetValue(const KsValue& number, RfNumberType type, void* valuePtr);

// ---- Strings ----
enum RfStringEncoding : uint32_t {
    kRfStringEncodingASCII = 0x0600,
    kRfStringEncodingUTF8 = 0x08000100,
};
struct RfRange {
    RfIndex location;
    RfIndex length;
};
inline RfRange RfRangeMake(RfIndex location, RfIndex length) { return {location, length}; }

// A string of the text (UTF-8; ASCII when asked must be 7-bit, else null).
Ref<RfString> RfStringCreateWithCString(RfAllocatorRef allocator, const char* cStr, RfStringEncoding encoding);
Ref<RfString> RfStringCreateWithText(std::string_view text);
// A string of the formatted text ("%@" prints descriptions, see KsFormat).
template <class... Args>
Ref<RfString> RfStringCreateWithFormat(RfAllocatorRef, RfDictionaryRef, std::string_view format, const Args&... args) {
    return RfStringCreateWithText(KsFormat(format, args...));
}
// The text of a string, or null for anything else.
const std::string* RfStringGetText(RfTypeRef string);
// The length in UTF-16 code units; 0 for anything that is no string.
RfIndex RfStringGetLength(RfTypeRef string);
// The most bytes `length` code units take in an encoding.
RfIndex RfStringGetMaximumSizeForEncoding(RfIndex length, RfStringEncoding encoding);
// Converts the characters of `range` (UTF-16 code units) into `buffer` (when given, at most
// `maxBufLen` bytes): characters without a form in the encoding become `lossByte`, or end the
// conversion when it is 0. Answers the number of characters converted; `usedBufLen` the bytes.
RfIndex RfStringGetBytes(RfTypeRef string, RfRange range, RfStringEncoding encoding, uint8_t lossByte,
                         bool isExternalRepresentation, uint8_t* buffer, RfIndex maxBufLen, RfIndex* usedBufLen);

// ---- Data ----
Ref<RfData> RfDataCreate(RfAllocatorRef allocator, const uint8_t* bytes, RfIndex length);
// Data that takes over the buffer.
Ref<RfData> RfDataCreateWithBytes(KsBytes bytes);
// The bytes of data of either kind (RfMutableData.h too); null for anything else, and for empty
// data. The length (0 likewise).
const uint8_t* RfDataGetBytePtr(RfTypeRef data);
RfIndex RfDataGetLength(RfTypeRef data);

// ---- Dates (seconds since 2001-01-01 00:00:00 UTC) ----
Ref<RfDate> RfDateCreate(RfAllocatorRef allocator, double absoluteTime);
double RfDateGetAbsoluteTime(RfTypeRef date);
