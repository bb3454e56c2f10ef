#pragma once
// Conversion between the OpenGL pixel layouts of the pixel formats: formats GL_RGB, GL_RGBA,
// GL_BGRA and GL_LUMINANCE with types GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_HALF_FLOAT,
// GL_FLOAT, GL_UNSIGNED_INT_8_8_8_8 and its _REV form (as the format table pairs them). Rows may
// run upwards (a negative source row stride). Integer samples are normalised; conversions to
// integers round to nearest and clamp. 8-bit four-channel swizzles take a direct path.

#include <cstdint>

#include "platform/Ks/core/KsObject.h"

// The source has no alpha but the destination does: the destination's alpha is made opaque
// (whatever the source's ignored channel holds).
inline constexpr uint32_t kVXGLConvertOpaqueAlpha = 0x8000;

// Whether the pair is one of the layouts above.
bool VXGLPixelLayoutIsKnown(uint32_t format, uint32_t type);
// Converts `width` × `height` pixels; false (nothing written) for an unknown pair. Between two
// luminance layouts, or two colour layouts; a luminance source read as colour gives grey.
bool VXGLConvertPixels(const void* source, int64_t sourceRowBytes, uint32_t sourceFormat, uint32_t sourceType,
                       void* destination, int64_t destinationRowBytes, uint32_t destinationFormat,
                       uint32_t destinationType, uint64_t width, uint64_t height, uint32_t flags);
// IEEE half precision, rounding to nearest even.
uint16_t VXFloatToHalf(float value);
float VXHalfToFloat(uint16_t half);
