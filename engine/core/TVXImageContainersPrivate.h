#pragma once
// The compressed texture containers the engine reads itself, over bytes: the legacy PVRTC header
// and DDS. Every size the header gives is checked against the bytes with arithmetic that cannot
// wrap, and the mipmap levels are never more than a full chain of the largest side.

#include <cstddef>
#include <cstdint>

#include "engine/core/TVXImage.h"

namespace detail {

struct TVXContainerImage {
    uint32_t width = 0, height = 0;
    bool hasAlpha = false;
};

// Whether the bytes start with a PVRTC header of 2 or 4 bits per pixel.
bool tvxIsPVRTC(const uint8_t* bytes, size_t length);
// The levels (data objects, appended to `info->levels`) of a PVRTC file, largest first, ending
// with the last level the bytes hold whole; false when the bytes are not PVRTC.
bool tvxReadPVRTC(const uint8_t* bytes, size_t length, TVXImagePVRTCInfo* info, TVXContainerImage* out);

// Whether the bytes start with the 128 bytes of a DDS header the engine takes.
bool tvxHasDDSHeader(const uint8_t* bytes, size_t length);
// The layout and levels of a DDS file; false for a layout the engine does not read, a size of 0,
// or levels (and palette) that the bytes do not hold.
bool tvxReadDDS(const uint8_t* bytes, size_t length, TVXImageDDSInfo* info, TVXContainerImage* out);

// The most levels a chain from a side of `largest` pixels has: ⌊log2(largest)⌋ + 1.
uint32_t tvxMaximumLevelCount(uint32_t largest);

}  // namespace detail
