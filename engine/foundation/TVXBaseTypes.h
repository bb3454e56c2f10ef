#pragma once
// The base types that typed values, mesh sources, accessors, animation targets and
// instance-variable descriptions share, their sizes in memory and in the 32-bit layout, and the
// conversion of typed data between the memory form and the portable stored form of scene files:
// 32-bit floats (engine scalars, vectors and matrices converted to them) and doubles most
// significant byte first, integers and bytes unchanged, pointers and half floats not stored.

#include <cstddef>
#include <cstdint>

#include "platform/Ks/core/KsValue.h"
#include "platform/Rf/RfValue.h"

// The engine scalar: vectors, quaternions, matrices, planes and spheres are made of it.
using TVXFloat = double;

enum TVXBaseType : uint32_t {
    kTVXBaseTypeNone = 0,
    kTVXBaseTypeFloat = 1,
    kTVXBaseTypeInt = 2,
    kTVXBaseTypeBool = 3,
    kTVXBaseTypeChar = 4,
    kTVXBaseTypePointer = 5,
    kTVXBaseTypeDouble = 6,
    kTVXBaseTypeTVXFloat = 7,
    kTVXBaseTypeVector2 = 8,
    kTVXBaseTypeVector3 = 9,
    kTVXBaseTypeVector4 = 10,
    kTVXBaseTypeMatrix4x4 = 11,
    kTVXBaseTypeMatrix3x3 = 12,
    kTVXBaseTypeColor4 = 13,
    kTVXBaseTypeShort = 14,
    kTVXBaseTypeHalf = 15,
    kTVXBaseTypeUInt8 = 16,
    kTVXBaseTypeUShort = 17,
};

// How the address of an instance variable is meant (Introspectable, model descriptions).
enum TVXTypeSemantic : int32_t {
    kTVXTypeSemanticValue = 0,
    kTVXTypeSemanticObject = 1,
    kTVXTypeSemanticObjectReference = 2,
    kTVXTypeSemanticQuaternion = 3,
    kTVXTypeSemanticAxisAngle = 4,
};

// The size of one value in memory and in the 32-bit layout (engine scalars and pointers 4
// bytes), its components, whether it is made of floating-point numbers and whether its size
// differs between the layouts. Types without an answer log their error and answer 0, 1 or false;
// type 0 logs "TVXSizeOfBaseType: asking for sizeof type 'none'".
size_t TVXSizeOfBaseType(TVXBaseType type);
size_t TVXSizeOfBaseType_32(TVXBaseType type);
int TVXBaseTypeGetComponentCount(TVXBaseType type);
bool TVXBaseTypeIsFloatingValue(TVXBaseType type);
bool TVXBaseTypeRequires32to64Conversion(TVXBaseType type);
// The base type of a number kind: 32-bit float and float → 1, char → 4, short → 14, int → 2,
// double → 6; any other kind logs "TVXBaseTypeForRfNumberType: Type not supported" and answers 0.
TVXBaseType TVXBaseTypeForRfNumberType(RfNumberType type);

// The most values per element the conversions take (their counter is 16-bit).
inline constexpr long kTVXMaxValuesPerElement = 32767;

// Converts `elementCount` elements of `valuesPerElement` values of `type`, element i at
// source + i × sourceStride and destination + i × destinationStride. A count or stride too large
// for a buffer is reported ("count * readStride <= read_length", "count * writeStride <=
// write_length") and only the elements that fit both buffers are converted. Pointers and half
// floats are skipped with their log line; a type outside 1 to 17 fails (false) at once.
bool TVXConvertToPlatformIndependentData(const void* source, void* destination, size_t sourceLength,
                                         size_t destinationLength, TVXBaseType type, long valuesPerElement,
                                         long elementCount, size_t sourceStride, size_t destinationStride);
// The inverse; pointers (and types outside 1 to 17) fail, half floats are skipped.
bool TVXConvertFromPlatformIndependentData(const void* source, void* destination, size_t sourceLength,
                                           size_t destinationLength, TVXBaseType type, long valuesPerElement,
                                           long elementCount, size_t sourceStride, size_t destinationStride);

// `count` values of the number kind's base type, from the memory form of `data` into new data of
// the portable form and back; null for a kind of 0 or one without a base type, for anything but
// data, and when the conversion fails.
KsValue TVXCopyHostToLittleEndianRepresentationOfData(const KsValue* data, RfNumberType type, long count);
KsValue TVXCopyLittleEndianToHostRepresentationOfData(const KsValue* data, RfNumberType type, long count);

// Element-wise conversions; nothing for a count below 1.
void TVXConvertDoubleToFloat(const double* source, float* destination, long count);
void TVXConvertFloatToDouble(const float* source, double* destination, long count);
