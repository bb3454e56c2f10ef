#pragma once
// The image-filter layer's bitmap formats.

#include <cstddef>
#include <cstdint>

#include "platform/Ks/core/KsBase.h"

// Bitmap formats. Values of our own: distinct, and 0 only for "no format".
enum : int32_t {
    kFmFormatNil = 0,
    kFmFormatRGB8 = 1,
    kFmFormatRGB16,
    kFmFormatRGBf,
    kFmFormatARGB8,
    kFmFormatBGRA8,
    kFmFormatRGBA8,
    kFmFormatRGBA16,
    kFmFormatRGBAf,
    kFmFormatI8,
    kFmFormatI16,
    kFmFormatIf,
    kFmFormatRGBA14,  // 16-bit storage
};
// Bytes per pixel of a format; 0 for kFmFormatNil and unknown values.
VX_EXPORT size_t FmFormatBytesPerPixel(int32_t format);
