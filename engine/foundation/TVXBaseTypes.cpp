/*
 * Answers size and component questions about base types from a table, and converts runs of typed
 * values between their form in memory and the stored form. The public converters are thin wrappers
 * that pass a direction flag to convert, which looks up the type's layout, limits the element
 * count to what both buffers hold and then picks a kernel that swaps or narrows, or a plain byte
 * copy. The data versions work out sizes and strides from a number kind, allocate the result and
 * go through the same path. The byte swaps are unconditional, so they rely on a host that keeps
 * the least significant byte first. No state is kept between calls apart from one cached processor
 * check.
 */
#include "engine/foundation/TVXBaseTypes.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/foundation/TVXLog.h"

namespace {

// -1: the query has no answer for the type.
struct BaseTypeRow {
    int size;
    int size32;
    int components;
    int floating;
    // Kept by hand beside the two sizes: it must be 1 exactly where size and size32 differ, so a
    // change to either size means checking this too.
    int differs;
};

// Indexed directly by the enum value, so row order must follow TVXBaseType and a new type needs
// its row at the matching position. A row may answer some queries only: type 14 has a size in
// memory and -1 in the other columns.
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

// Null only for a value past the end of the table. Types whose row holds -1 still get a pointer,
// so callers have to test the column they read as well.
const BaseTypeRow* rowOf(TVXBaseType type) { return type < std::size(kRows) ? &kRows[type] : nullptr; }

// Serves both size queries; the member pointer says which column to read. A result of 0 therefore
// means failure, since no row holds a size of 0.
size_t sizeQuery(TVXBaseType type, int BaseTypeRow::*column) {
    // Type 0 would fail in the table lookup anyway; it is caught first so that it gets its own log
    // line.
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
// Describes the conversion separately from the size table. For pointers and half floats the stored
// size is 0, and convert returns before it would use that.
struct ValueLayout {
    size_t memory;
    size_t stored;
    Conversion conversion;
    int floats;  // components converted as 32-bit floats
};

// Does not consult kRows, and the two differ in coverage: a 3x3 matrix is 72 bytes in memory and
// 36 stored here, while the table has no size for it. On false the output is not written.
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

#if defined(__x86_64__)
// Compiled for AVX2 by its attribute alone, so it may run only after the processor check in
// swapWords32. The load accepts any alignment.
__attribute__((target("avx2"))) inline __m256i swappedWords256(const uint8_t* p, __m256i order) {
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), order);
}
inline __m256i* words256At(uint8_t* p) { return reinterpret_cast<__m256i*>(p); }

// Eight words per byte shuffle, four shuffles a step; answers the words swapped (a multiple of 8).
// Runs larger than the caches are written around them (streaming stores, once the output is
// aligned for them): the bytes are not read again soon, and a fresh buffer is not read first.
__attribute__((target("avx2"))) size_t swapWords32Wide(const uint8_t* in, uint8_t* out, size_t n) {
    // The shuffle works within each 16-byte half separately, which is why the same sixteen indices
    // appear twice. Each group of four, such as 3, 2, 1, 0, reverses one word.
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                           11, 10, 9, 8, 15, 14, 13, 12);
    constexpr size_t kStreamWords = size_t(1) << 20;
    size_t j = 0;
    // Streaming stores need a 32-byte aligned address, and stepping by whole words can reach one
    // only if the output starts on a multiple of 4. With the output 12 bytes past a boundary, head
    // is (32 - 12) / 4 = 5 words; when already aligned, the mask makes it 0.
    if (n >= kStreamWords && (reinterpret_cast<uintptr_t>(out) & 3) == 0) {
        // Word by word up to the first 32-byte boundary of the output (each word is read before
        // it is written, as in place).
        for (const size_t head = ((32 - (reinterpret_cast<uintptr_t>(out) & 31)) & 31) / 4; j < head; ++j) {
            uint32_t bits;
            std::memcpy(&bits, in + 4 * j, 4);
            bits = __builtin_bswap32(bits);
            std::memcpy(out + 4 * j, &bits, 4);
        }
        // All four loads come before the first store, so converting in place reads each block
        // before it is overwritten.
        for (; j + 32 <= n; j += 32) {
            const __m256i a = swappedWords256(in + 4 * j, order), b = swappedWords256(in + 4 * j + 32, order),
                          c = swappedWords256(in + 4 * j + 64, order), d = swappedWords256(in + 4 * j + 96, order);
            _mm256_stream_si256(words256At(out + 4 * j), a);
            _mm256_stream_si256(words256At(out + 4 * j + 32), b);
            _mm256_stream_si256(words256At(out + 4 * j + 64), c);
            _mm256_stream_si256(words256At(out + 4 * j + 96), d);
        }
        // Streaming stores are weakly ordered. The fence makes them visible before any later
        // store, such as one that tells another thread the buffer is ready.
        _mm_sfence();
    }
    // Does the bulk of runs that were not streamed. After the streaming loop fewer than 32 words
    // remain, so this is passed over and only the eight-word loop below may still run.
    for (; j + 32 <= n; j += 32) {
        const __m256i a = swappedWords256(in + 4 * j, order), b = swappedWords256(in + 4 * j + 32, order),
                      c = swappedWords256(in + 4 * j + 64, order), d = swappedWords256(in + 4 * j + 96, order);
        _mm256_storeu_si256(words256At(out + 4 * j), a);
        _mm256_storeu_si256(words256At(out + 4 * j + 32), b);
        _mm256_storeu_si256(words256At(out + 4 * j + 64), c);
        _mm256_storeu_si256(words256At(out + 4 * j + 96), d);
    }
    for (; j + 8 <= n; j += 8) _mm256_storeu_si256(words256At(out + 4 * j), swappedWords256(in + 4 * j, order));
    // The caller carries on from this index. After an unaligned head it need not be a multiple of
    // 8.
    return j;
}
#endif

// Runs of `n` values, one after another. Words go through memcpy so that any alignment works, and
// each value is read before it is written, so a run converted in place stays right.
void swapWords32(const uint8_t* in, uint8_t* out, size_t n) {
    // Counts the words done so far and is carried through every stage below, each one picking up
    // where the last stopped.
    size_t j = 0;
    // Several words at a time where that cannot read a word an earlier step wrote: in place, or
    // between buffers that do not overlap. The swapped pair is the 64-bit swap with its halves
    // exchanged.
    if (in == out || in + 4 * n <= out || out + 4 * n <= in) {
#if defined(__x86_64__)
        // The processor is asked once, on the first call that gets here, and the answer is kept
        // for later calls.
        static const bool wide = __builtin_cpu_supports("avx2") != 0;
        if (wide && n >= 8) j = swapWords32Wide(in, out, n);
#endif
        for (; j + 2 <= n; j += 2) {
            uint64_t bits;
            std::memcpy(&bits, in + 4 * j, 8);
            bits = __builtin_bswap64(bits);
            // The 64-bit swap also exchanges the two words, and this puts them back. Bytes 01 02
            // 03 04 05 06 07 08 become 08 07 06 05 04 03 02 01 after the swap and 04 03 02 01 08
            // 07 06 05 after this line.
            bits = bits >> 32 | bits << 32;
            std::memcpy(out + 4 * j, &bits, 8);
        }
    }
    // Finishes an odd last word, or does the whole run when the buffers partly overlap, where the
    // result must be that of strict word-by-word order.
    for (; j < n; ++j) {
        uint32_t bits;
        std::memcpy(&bits, in + 4 * j, 4);
        bits = __builtin_bswap32(bits);
        std::memcpy(out + 4 * j, &bits, 4);
    }
}

void swapWords64(const uint8_t* in, uint8_t* out, size_t n) {
    for (size_t j = 0; j < n; ++j) {
        uint64_t bits;
        std::memcpy(&bits, in + 8 * j, 8);
        bits = __builtin_bswap64(bits);
        std::memcpy(out + 8 * j, &bits, 8);
    }
}

void scalarsToStoredFloats(const uint8_t* in, uint8_t* out, size_t n) {
    for (size_t j = 0; j < n; ++j) {
        TVXFloat v;
        std::memcpy(&v, in + sizeof(TVXFloat) * j, sizeof v);
        const float f = static_cast<float>(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        bits = __builtin_bswap32(bits);
        std::memcpy(out + 4 * j, &bits, 4);
    }
}

// The output grows twice as fast as the input, so this cannot run in place: writing the first
// 8-byte scalar would overwrite the second stored float before it is read.
void storedFloatsToScalars(const uint8_t* in, uint8_t* out, size_t n) {
    for (size_t j = 0; j < n; ++j) {
        uint32_t bits;
        std::memcpy(&bits, in + 4 * j, 4);
        bits = __builtin_bswap32(bits);
        float f;
        std::memcpy(&f, &bits, 4);
        const TVXFloat v = f;
        std::memcpy(out + sizeof(TVXFloat) * j, &v, sizeof v);
    }
}

// The number of elements whose bytes lie inside a buffer.
long elementsThatFit(size_t length, size_t stride, size_t elementBytes, long count) {
    // Also keeps the subtraction below from wrapping around.
    if (elementBytes > length) return 0;
    // With no stride every element lies at the same address, so if one fits they all do; this also
    // avoids dividing by zero.
    if (stride == 0) return count;
    // The last element needs only its own bytes, not a full stride. With length 100, stride 32 and
    // 24-byte elements this is 76 / 32 + 1 = 3: they start at 0, 32 and 64, and the last ends at
    // 88.
    size_t fit = (length - elementBytes) / stride + 1;
    return fit < static_cast<size_t>(count) ? static_cast<long>(fit) : count;
}

bool convert(bool toPortable, const void* source, void* destination, size_t sourceLength, size_t destinationLength,
             TVXBaseType type, long valuesPerElement, long elementCount, size_t sourceStride,
             size_t destinationStride) {
    const char* name = toPortable ? "TVXConvertToPlatformIndependentData" : "TVXConvertFromPlatformIndependentData";
    // Comes before the type check, so an empty request succeeds even for an unsupported type.
    if (elementCount < 1) return true;
    ValueLayout layout;
    // Pointers fail here only when reading the stored form. When writing it they go on to the next
    // check, which logs and answers true without touching the destination.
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
    // A product of two 64-bit numbers fits in 128 bits. In 64 bits a count of 2^33 with a stride
    // of 2^31 would wrap to 0 and pass the checks below.
    const unsigned __int128 count = static_cast<unsigned __int128>(elementCount);
    TVX_ASSERT_TEXT("count * readStride <= read_length", count * sourceStride <= sourceLength, "%s", readRoom);
    TVX_ASSERT_TEXT("count * writeStride <= write_length", count * destinationStride <= destinationLength, "%s",
                    writeRoom);
    if (valuesPerElement < 1 || !source || !destination) return true;
    const long values = std::min(valuesPerElement, kTVXMaxValuesPerElement);
    // The memory and stored sizes trade places with the direction. Two 3-vectors per element read
    // 48 bytes and write 24 towards the stored form, and the reverse on the way back.
    const size_t readBytes = static_cast<size_t>(values) * (toPortable ? layout.memory : layout.stored);
    const size_t writeBytes = static_cast<size_t>(values) * (toPortable ? layout.stored : layout.memory);
    // Nothing is read or written outside the buffers, whatever the counts say.
    long n = elementsThatFit(sourceLength, sourceStride, readBytes, elementCount);
    // The tighter buffer decides, so both sides stop at the same element.
    n = std::min(n, elementsThatFit(destinationLength, destinationStride, writeBytes, elementCount));

    const uint8_t* from = static_cast<const uint8_t*>(source);
    uint8_t* to = static_cast<uint8_t*>(destination);
    // One kernel per type, over the values of an element; when both sides are packed, over all of
    // them in one run, which visits the same values in the same order.
    void (*kernel)(const uint8_t*, uint8_t*, size_t) = nullptr;
    // Counts what the kernel steps over, not base type values: two 4x4 matrices per element make 2
    // × 16 = 32 floats. Doubles keep the plain value count, because their layout has 0 in floats.
    size_t perElement = static_cast<size_t>(values);
    switch (layout.conversion) {
        case Conversion::Floats32:
            kernel = swapWords32;
            perElement *= static_cast<size_t>(layout.floats);
            break;
        case Conversion::ScalarsToFloats:
            kernel = toPortable ? scalarsToStoredFloats : storedFloatsToScalars;
            perElement *= static_cast<size_t>(layout.floats);
            break;
        case Conversion::Double: kernel = swapWords64; break;
        // Leaves the kernel null, which selects the byte copy below. Pointers and half floats have
        // already returned; they are listed to complete the switch.
        case Conversion::Copy:
        case Conversion::Pointer:
        case Conversion::Half: break;
    }
    // Must precede the n - 1 below, which would turn into a huge unsigned number for n = 0.
    if (n < 1) return true;
    // Packed means no gaps on either side, each measured by its own element size: for one 3-vector
    // stored from memory, strides of 24 and 12.
    const bool packed = sourceStride == readBytes && destinationStride == writeBytes;
    if (!kernel) {
        // Bytes are copied value by value; the ranges may overlap, so only disjoint ones are
        // copied in larger pieces.
        const size_t span = static_cast<size_t>(n - 1);
        const uint8_t* fromEnd = from + span * sourceStride + readBytes;
        const uint8_t* toEnd = to + span * destinationStride + writeBytes;
        const bool disjoint = fromEnd <= to || toEnd <= from;
        if (disjoint && packed) {
            std::memcpy(to, from, static_cast<size_t>(n) * readBytes);
        } else if (disjoint) {
            // Copies only each element's own bytes, so whatever lies in the gaps between
            // destination elements is preserved.
            for (long i = 0; i < n; ++i)
                std::memcpy(to + static_cast<size_t>(i) * destinationStride,
                            from + static_cast<size_t>(i) * sourceStride, readBytes);
        } else {
            // Runs forward, one value at a time, so with overlapping ranges a later value may read
            // bytes an earlier one wrote. One offset serves both sides because copied types have
            // the same size in memory and stored.
            for (long i = 0; i < n; ++i)
                for (long k = 0; k < values; ++k)
                    std::memmove(
                        to + static_cast<size_t>(i) * destinationStride + static_cast<size_t>(k) * layout.memory,
                        from + static_cast<size_t>(i) * sourceStride + static_cast<size_t>(k) * layout.memory,
                        layout.memory);
        }
        return true;
    }
    if (packed) {
        kernel(from, to, static_cast<size_t>(n) * perElement);
        return true;
    }
    // The kernel restarts at each element's stride, leaving destination bytes between elements as
    // they were.
    for (long i = 0; i < n; ++i)
        kernel(from + static_cast<size_t>(i) * sourceStride, to + static_cast<size_t>(i) * destinationStride,
               perElement);
    return true;
}

// Null stands for every failure. A count of 0 with a supported kind is not one: it gives empty
// data.
KsValue convertData(bool toPortable, const KsValue* data, RfNumberType kind, long count) {
    if (kind == 0) return {};
    if (!TVX_CHECK_ARGUMENT(data)) return {};
    const KsBytes* bytes = data->getIfData();
    if (!bytes) return {};
    TVXBaseType type = TVXBaseTypeForRfNumberType(kind);
    if (type == kTVXBaseTypeNone || count < 0) return {};
    // One size serves as stride and length for both buffers. That holds because each type a number
    // kind maps to is equally large in memory and stored; an engine scalar, 8 bytes against 4,
    // would not work here.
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

// Type 0 has no message of its own here, unlike in the size queries. The fallback of 1 equals a
// real answer, so a caller cannot tell failure from a single-component type.
int TVXBaseTypeGetComponentCount(TVXBaseType type) {
    const BaseTypeRow* row = rowOf(type);
    if (!row || row->components < 0) {
        TVX_LOG_ERROR("TVXBaseTypeGetComponentCount:: unknown type");
        return 1;
    }
    return row->components;
}

// False can mean an integer type or a type without an answer, such as 14; only the log tells them
// apart.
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

// Both sides are ordinary numbers in host byte order, with no swap, unlike the stored form above.
// Neither buffer is checked, so each must hold count values.
void TVXConvertDoubleToFloat(const double* source, float* destination, long count) {
    for (long i = 0; i < count; ++i) destination[i] = static_cast<float>(source[i]);
}

// Widening is exact, so converting the result back to float gives the same finite values.
void TVXConvertFloatToDouble(const float* source, double* destination, long count) {
    for (long i = 0; i < count; ++i) destination[i] = source[i];
}
