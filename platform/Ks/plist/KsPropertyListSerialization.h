#pragma once
// Reading and writing property lists in the binary ("bplist00") and XML formats.
//
// Both readers take outside input and are hardened: nesting depth, object count and string and
// data sizes are capped, every offset and reference is checked, reference cycles are refused and
// no allocation is sized from a count the input has not shown to be backed by real bytes. Errors
// say where (byte offset or line) and what was wrong.
//
// Number kinds survive binary round trips: 4-byte reals read back as Float32, integers are
// written in the width of their kind, unsigned 64-bit values above INT64_MAX in the 16-byte
// form. The binary format stores integers of 1, 2 and 4 bytes as unsigned, so a negative value of
// a narrow signed kind is written in 8 bytes and reads back as SInt64; a narrow integer reads
// back as the signed kind of its width when its value fits that kind, else as the unsigned one.
// XML keeps only "integer" and "real": integers read back as SInt64 (UInt64 above INT64_MAX),
// reals as Float64 written with the shortest text that restores the value exactly (a Float32 is
// written with the digits of its exact double value), dates to the second.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsValue.h"

enum class KsPropertyListFormat : uint8_t { Binary, XML };

// Accepted for the callers that state it; values are copy-on-write, so every result can be
// changed by its holder whatever is asked for.
enum class KsPropertyListMutability : uint8_t { Immutable, MutableContainers, MutableContainersAndLeaves };

// Hard limits of the readers and writers.
struct KsPropertyListLimits {
    static constexpr int kMaxDepth = 512;
    static constexpr uint64_t kMaxObjects = 16u * 1024 * 1024;
    static constexpr uint64_t kMaxStringOrDataBytes = 256u * 1024 * 1024;
    // Bytes of text and data a document read may hold in all: every string and data object once
    // (shared ones are shared), every dictionary key at each use (each dictionary holds its own).
    static constexpr uint64_t kMaxDecodedBytes = 512u * 1024 * 1024;
};

class KsPropertyListSerialization {
public:
    // The encoded bytes, or nothing with an error when the value is not a property list of that
    // format (an object, a boxed value, null in XML, a string that is not valid text, ...).
    static std::optional<KsBytes> dataWithPropertyList(const KsValue& value, KsPropertyListFormat format,
                                                       Ref<KsError>* error = nullptr);

    // Reads either format: binary when the data starts with "bplist00", XML otherwise. Answers
    // the value (possibly a present null) or nothing with an error.
    static std::optional<KsValue> propertyListWithData(std::span<const uint8_t> data,
                                                       KsPropertyListMutability mutability,
                                                       KsPropertyListFormat* format = nullptr,
                                                       Ref<KsError>* error = nullptr);

    // True when dataWithPropertyList would succeed for that format.
    static bool isValidPropertyList(const KsValue& value, KsPropertyListFormat format);
};
