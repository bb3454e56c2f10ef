#pragma once
// Colour helpers: the shared indexed colour spaces, RGB/HSL conversions and colour lookup tables.

#include <cstdint>

#include "platform/Ks/core/KsBase.h"

class DyColorSpace;

// The shared colour space of an index (not owned by the caller), made on first request:
//  1 generic grey, 2 generic RGB, 3 generic CMYK, 4 device grey, 5 device RGB, 6 device CMYK,
//  7 the main display's (generic RGB without a display), 8 generic linear RGB,
//  9 SMPTE-C video, 10 EBU 3213 video (both BT.709 transfer, BT.601 matrix), 11 BT.709 video.
// Raises KsInvalidArgumentException outside 1 to 11.
DyColorSpace* VXGetIndexedColorSpace(int index);

// HSL and RGB, every component in 0 to 1 (hue as a fraction of the circle). Null outputs of
// HSL2RGB are skipped; RGB2HSL needs all three.
void Color_HSL2RGB(double* red, double* green, double* blue, double hue, double saturation, double lightness);
void Color_RGB2HSL(double* hue, double* saturation, double* lightness, double red, double green, double blue);

// 256 premultiplied colours: 127 from `first` towards `middle`, 129 from `middle` towards `last`.
// Colours are (red, green, blue, alpha) in 0 to 1; entries hold blue in the high byte, then green,
// red and alpha in the low byte.
void MakeCLUT(uint32_t table[256], const double first[4], const double middle[4], const double last[4]);
