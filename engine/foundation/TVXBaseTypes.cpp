#include "engine/foundation/TVXBaseTypes.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/TVXLog.h"

namespace {

// -1: the query has no answer for the type.
struct BaseTypeRow {
    int size;
    int size32;
    int components;
    int floating;
    int differs;
};

constexpr BaseTypeRow kRows[] = {
    {-1, -1, -1, -1, -1},  // 0 none
    {4, 4, 1, 1, 0},       // 1 32-bit float
    {4, 4, 1, 0, 0},       // 2 32-bit integer
    {1, 1, 1, 0, 0},       // 3 boolean
    {1, 1, 1, 0, 0},       // 4 signed char
    {8, 4, 1, 0, 1},       // 5 pointer
    {8, 8, 1, 1, 0},       // 6 double
    {8, 4, 1, 1, 1},       // 7 engine scalar
    {16, 8, 2, 1, 1},      // 8 2-vector
    {24, 12, 3, 1, 1},     // 9 3-vector
    {32, 16, 4, 1, 1},     // 10 4-vector
    {128, 64, 16, 1, 1},   // 11 4x4 matrix
    {-1, -1, -1, -1, -1},  // 12 3x3 matrix
    {16, 16, 4, 1, 0},     // 13 colour
    {2, -1, -1, -1, -1},   // 14 signed 16-bit
    {-1, -1, -1, -1, -1},  // 15 half float
    {1, 1, 1, 0, 0},       // 16 unsigned byte
    {-1, -1, -1, -1, -1},  // 17 unsigned 16-bit
};

const BaseTypeRow* rowOf(TVXBaseType type) { return type < std::size(kRows) ? &kRows[type] : nullptr; }

size_t sizeQuery(TVXBaseType type, int BaseTypeRow::*column) {
    if (type == kTVXBaseTypeNone) {
        TVX_LOG_ERROR("TVXSizeOfBaseType: asking for sizeof type 'none'");
        return 0;
    }
    const BaseTypeRow* row = rowOf(type);
    if (!row || row->*column < 0) {
        TVX_LOG_ERROR("TVXSizeOfBaseType:: unknown type");
        return 0;
    }
    return static_cast<size_t>(row->*column);
}

// One value of a type: its bytes in memory, its bytes stored, and how it converts.
enum class Conversion { Floats32, ScalarsToFloats, Double, Copy, Pointer, Half };
struct ValueLayout {
    size_t memory;
    size_t stored;
    Conversion conversion;
    int floats;  // components converted as 32-bit floats
};

bool layoutOf(TVXBaseType type, ValueLayout* out) {
    switch (type) {
        case kTVXBaseTypeFloat: *out = {4, 4, Conversion::Floats32, 1}; return true;
        case kTVXBaseTypeColor4: *out = {16, 16, Conversion::Floats32, 4}; return true;
        case kTVXBaseTypeTVXFloat: *out = {8, 4, Conversion::ScalarsToFloats, 1}; return true;
        case kTVXBaseTypeVector2: *out = {16, 8, Conversion::ScalarsToFloats, 2}; return true;
        case kTVXBaseTypeVector3: *out = {24, 12, Conversion::ScalarsToFloats, 3}; return true;
        case kTVXBaseTypeVector4: *out = {32, 16, Conversion::ScalarsToFloats, 4}; return true;
        case kTVXBaseTypeMatrix4x4: *out = {128, 64, Conversion::ScalarsToFloats, 16}; return true;
        case kTVXBaseTypeMatrix3x3: *out = {72, 36, Conversion::ScalarsToFloats, 9}; return true;
        case kTVXBaseTypeDouble: *out = {8, 8, Conversion::Double, 0}; return true;
        case kTVXBaseTypeInt: *out = {4, 4, Conversion::Copy, 0}; return true;
        case kTVXBaseTypeShort:
        case kTVXBaseTypeUShort: *out = {2, 2, Conversion::Copy, 0}; return true;
        case kTVXBaseTypeBool:
        case kTVXBaseTypeChar:
        case kTVXBaseTypeUInt8: *out = {1, 1, Conversion::Copy, 0}; return true;
        case kTVXBaseTypePointer: *out = {8, 0, Conversion::Pointer, 0}; return true;
        case kTVXBaseTypeHalf: *out = {2, 0, Conversion::Half, 0}; return true;
        default: return false;
    }
}

void storeBigEndian32(uint8_t* to, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    to[0] = static_cast<uint8_t>(bits >> 24);
    to[1] = static_cast<uint8_t>(bits >> 16);
    to[2] = static_cast<uint8_t>(bits >> 8);
    to[3] = static_cast<uint8_t>(bits);
}

float loadBigEndian32(const uint8_t* from) {
    uint32_t bits = uint32_t(from[0]) << 24 | uint32_t(from[1]) << 16 | uint32_t(from[2]) << 8 | uint32_t(from[3]);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

void storeBigEndian64(uint8_t* to, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i) to[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

double loadBigEndian64(const uint8_t* from) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | from[i];
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

// The number of elements whose bytes lie inside a buffer.
long elementsThatFit(size_t length, size_t stride, size_t elementBytes, long count) {
    if (elementBytes > length) return 0;
    if (stride == 0) return count;
    size_t fit = (length - elementBytes) / stride + 1;
    return fit < static_cast<size_t>(count) ? static_cast<long>(fit) : count;
}

bool convert(bool toPortable, const void* source, void* destination, size_t sourceLength, size_t destinationLength,
             TVXBaseType type, long valuesPerElement, long elementCount, size_t sourceStride,
             size_t destinationStride) {
    const char* name = toPortable ? "TVXConvertToPlatformIndependentData" : "TVXConvertFromPlatformIndependentData";
    if (elementCount < 1) return true;
    ValueLayout layout;
    if (!layoutOf(type, &layout) || (!toPortable && layout.conversion == Conversion::Pointer)) {
        TVX_LOG_ERROR("%s - Type not supported", name);
        return false;
    }
    if (layout.conversion == Conversion::Pointer) {
        TVX_LOG_ERROR("%s - archiving pointers makes no sense", name);
        return true;
    }
    if (layout.conversion == Conversion::Half) {
        TVX_LOG_ERROR("%s - half float not supported", name);
        return true;
    }
    const char* readRoom = toPortable ? "Not enough room for the specified count & stride to read"
                                      : "TVXConvertFromPlatformIndependentData: Not enough room for the specified "
                                        "count & stride to read";
    const char* writeRoom = toPortable ? "Not enough room for the specified count & stride to write"
                                       : "TVXConvertFromPlatformIndependentData: Not enough room for the specified "
                                         "count & stride to write";
    const unsigned __int128 count = static_cast<unsigned __int128>(elementCount);
    TVX_ASSERT_TEXT("count * readStride <= read_length", count * sourceStride <= sourceLength, "%s", readRoom);
    TVX_ASSERT_TEXT("count * writeStride <= write_length", count * destinationStride <= destinationLength, "%s",
                    writeRoom);
    if (valuesPerElement < 1 || !source || !destination) return true;
    const long values = std::min(valuesPerElement, kTVXMaxValuesPerElement);
    const size_t readBytes = static_cast<size_t>(values) * (toPortable ? layout.memory : layout.stored);
    const size_t writeBytes = static_cast<size_t>(values) * (toPortable ? layout.stored : layout.memory);
    // Nothing is read or written outside the buffers, whatever the counts say.
    long n = elementsThatFit(sourceLength, sourceStride, readBytes, elementCount);
    n = std::min(n, elementsThatFit(destinationLength, destinationStride, writeBytes, elementCount));

    const uint8_t* from = static_cast<const uint8_t*>(source);
    uint8_t* to = static_cast<uint8_t*>(destination);
    for (long i = 0; i < n; ++i) {
        const uint8_t* in = from + static_cast<size_t>(i) * sourceStride;
        uint8_t* out = to + static_cast<size_t>(i) * destinationStride;
        for (long k = 0; k < values; ++k) {
            const uint8_t* valueIn = in + static_cast<size_t>(k) * (toPortable ? layout.memory : layout.stored);
            uint8_t* valueOut = out + static_cast<size_t>(k) * (toPortable ? layout.stored : layout.memory);
            switch (layout.conversion) {
                case Conversion::Floats32:
                    for (int c = 0; c < layout.floats; ++c) {
                        if (toPortable) {
                            float f;
                            std::memcpy(&f, valueIn + 4 * c, 4);
                            storeBigEndian32(valueOut + 4 * c, f);
                        } else {
                            float f = loadBigEndian32(valueIn + 4 * c);
                            std::memcpy(valueOut + 4 * c, &f, 4);
                        }
                    }
                    break;
                case Conversion::ScalarsToFloats:
                    for (int c = 0; c < layout.floats; ++c) {
                        if (toPortable) {
                            TVXFloat v;
                            std::memcpy(&v, valueIn + sizeof(TVXFloat) * c, sizeof v);
                            storeBigEndian32(valueOut + 4 * c, static_cast<float>(v));
                        } else {
                            TVXFloat v = loadBigEndian32(valueIn + 4 * c);
                            std::memcpy(valueOut + sizeof(TVXFloat) * c, &v, sizeof v);
                        }
                    }
                    break;
                case Conversion::Double:
                    if (toPortable) {
                        double d;
                        std::memcpy(&d, valueIn, 8);
                        storeBigEndian64(valueOut, d);
                    } else {
                        double d = loadBigEndian64(valueIn);
                        std::memcpy(valueOut, &d, 8);
                    }
                    break;
                case Conversion::Copy: std::memmove(valueOut, valueIn, layout.memory); break;
                case Conversion::Pointer:
                case Conversion::Half: break;
            }
        }
    }
    return true;
}

KsValue convertData(bool toPortable, const KsValue* data, RfNumberType kind, long count) {
    if (kind == 0) return {};
    if (!TVX_CHECK_ARGUMENT(data)) return {};
    const KsBytes* bytes = data->getIfData();
    if (!bytes) return {};
    TVXBaseType type = TVXBaseTypeForRfNumberType(kind);
    if (type == kTVXBaseTypeNone || count < 0) return {};
    size_t size = TVXSizeOfBaseType(type);
    KsBytes result(size * static_cast<size_t>(count));
    bool ok = toPortable ? TVXConvertToPlatformIndependentData(bytes->data(), result.data(), bytes->size(),
                                                               result.size(), type, 1, count, size, size)
                         : TVXConvertFromPlatformIndependentData(bytes->data(), result.data(), bytes->size(),
                                                                 result.size(), type, 1, count, size, size);
    if (!ok) return {};
    return KsValue::data(std::move(result));
}

}  // namespace

size_t TVXSizeOfBaseType(TVXBaseType type) { return sizeQuery(type, &BaseTypeRow::size); }

size_t TVXSizeOfBaseType_32(TVXBaseType type) { return sizeQuery(type, &BaseTypeRow::size32); }

int TVXBaseTypeGetComponentCount(TVXBaseType type) {
    const BaseTypeRow* row = rowOf(type);
    if (!row || row->components < 0) {
        TVX_LOG_ERROR("TVXBaseTypeGetComponentCount:: unknown type");
        return 1;
    }
    return row->components;
}

bool TVXBaseTypeIsFloatingValue(TVXBaseType type) {
    const BaseTypeRow* row = rowOf(type);
    if (!row || row->floating < 0) {
        TVX_LOG_ERROR("TVXBaseTypeIsFloatingValue:: unknown type");
        return false;
    }
    return row->floating != 0;
}

bool TVXBaseTypeRequires32to64Conversion(TVXBaseType type) {
    const BaseTypeRow* row = rowOf(type);
    if (!row || row->differs < 0) {
        TVX_LOG_ERROR("TVXBaseTypeRequires32to64Conversion:: unknown type");
        return false;
    }
    return row->differs != 0;
}

TVXBaseType TVXBaseTypeForRfNumberType(RfNumberType type) {
    switch (type) {
        case kRfNumberFloat32Type:
        case kRfNumberFloatType: return kTVXBaseTypeFloat;
        case kRfNumberCharType: return kTVXBaseTypeChar;
        case kRfNumberShortType: return kTVXBaseTypeShort;
        case kRfNumberIntType: return kTVXBaseTypeInt;
        case kRfNumberDoubleType: return kTVXBaseTypeDouble;
        default: break;
    }
    TVX_LOG_ERROR("TVXBaseTypeForRfNumberType: Type not supported");
    return kTVXBaseTypeNone;
}

bool TVXConvertToPlatformIndependentData(const void* source, void* destination, size_t sourceLength,
                                         size_t destinationLength, TVXBaseType type, long valuesPerElement,
                                         long elementCount, size_t sourceStride, size_t destinationStride) {
    return convert(true, source, destination, sourceLength, destinationLength, type, valuesPerElement, elementCount,
                   sourceStride, destinationStride);
}

bool TVXConvertFromPlatformIndependentData(const void* source, void* destination, size_t sourceLength,
                                           size_t destinationLength, TVXBaseType type, long valuesPerElement,
                                           long elementCount, size_t sourceStride, size_t destinationStride) {
    return convert(false, source, destination, sourceLength, destinationLength, type, valuesPerElement, elementCount,
                   sourceStride, destinationStride);
}

KsValue TVXCopyHostToLittleEndianRepresentationOfData(const KsValue* data, RfNumberType type, long count) {
    return convertData(true, data, type, count);
}

KsValue TVXCopyLittleEndianToHostRepresentationOfData(const KsValue* data, RfNumberType type, long count) {
    return convertData(false, data, type, count);
}

void TVXConvertDoubleToFloat(const double* source, float* destination, long count) {
    for (long i = 0; i < count; ++i) destination[i] = static_cast<float>(source[i]);
}

void TVXConvertFloatToDouble(const float* source, double* destination, long count) {
    for (long i = 0; i < count; ++i) destination[i] = source[i];
}
