#pragma once
// HID report descriptors: the parser that turns a device's descriptor into its elements, and the
// decoder that turns one input report into element values.
//
// Elements come in descriptor order and are numbered from 1 (their cookie). Each field of an
// input, output or feature item is one element; padding (constant fields) makes none, and each
// collection is one. Fields of a variable item take the item's usages in turn, the last usage
// repeating for the fields beyond them (those carry a duplicate index, counted from 1); the
// fields of an array item all take the item's first usage, every field after the first with a
// duplicate index. Descriptors come from devices: every count and depth is bounded, and
// anything malformed answers an error instead of elements.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsBase.h"

// Element types, as the element dictionaries carry them under "Type".
enum HidElementType : uint32_t {
    kHidElementTypeInputMisc = 1,
    kHidElementTypeInputButton = 2,
    kHidElementTypeInputAxis = 3,
    kHidElementTypeInputScanCodes = 4,
    kHidElementTypeOutput = 129,
    kHidElementTypeFeature = 257,
    kHidElementTypeCollection = 513,
};

struct HidElementInfo {
    uint32_t cookie = 0;
    uint32_t type = kHidElementTypeInputMisc;
    uint32_t usagePage = 0;
    uint32_t usage = 0;
    int32_t min = 0;  // logical range
    int32_t max = 0;
    bool isRelative = false;
    bool isArray = false;
    std::optional<uint32_t> duplicateIndex;
    uint8_t reportID = 0;
    uint32_t bitOffset = 0;  // in the report, after the report ID byte
    uint32_t bitSize = 0;
};

struct HidReportDescriptor {
    std::vector<HidElementInfo> elements;
    // From the first application collection; 0 when there is none.
    uint32_t primaryUsagePage = 0;
    uint32_t primaryUsage = 0;
    // Whether the reports start with a report ID byte.
    bool usesReportIDs = false;
};

struct HidEvent {
    uint32_t cookie = 0;
    int32_t value = 0;
    bool operator==(const HidEvent&) const = default;
};

namespace detail {
// Bounds of the parser: the kernel's largest descriptor, and limits that no real device reaches.
inline constexpr size_t kHidMaxDescriptorSize = 4096;
inline constexpr size_t kHidMaxElements = 4096;
inline constexpr size_t kHidMaxGlobalStack = 16;
inline constexpr size_t kHidMaxCollectionDepth = 32;
inline constexpr size_t kHidMaxUsages = 1024;
inline constexpr uint32_t kHidMaxReportBits = 8 * 4096;
}  // namespace detail

// The elements of a descriptor, or nothing with the reason in `error`.
std::optional<HidReportDescriptor> HidParseReportDescriptor(const uint8_t* bytes, size_t size,
                                                            std::string* error = nullptr);
// The values of the input elements that `report` (as read from the device, with its report ID
// byte when the descriptor uses IDs) carries, in element order. A report too short for a field
// leaves that field out; a report of an unknown ID gives none.
std::vector<HidEvent> HidDecodeInputReport(const HidReportDescriptor& descriptor, const uint8_t* report, size_t size);
