#pragma once
// Pixel layouts described by bits per component and pixel, bitmap info and the number of colour
// components, with readers and writers of one pixel as straight (non-premultiplied) floats. Used by
// the bitmap contexts, image drawing and the image writers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Dy/DyImage.h"

struct DyPixelLayout {
    int colorComponents = 0;   // 0 alpha only, 1 grey, 3 RGB, 4 CMYK
    int bitsPerComponent = 8;  // 8, 16 or 32
    bool isFloat = false;
    bool alphaFirst = false;    // alpha or skipped channel before the colours
    bool hasExtra = false;      // an alpha or skipped channel exists
    bool extraIsAlpha = false;  // that channel holds alpha (else it is skipped)
    bool premultiplied = false;
    bool reversed = false;      // 8-bit channels of a 32-bit pixel stored in reverse order
    bool littleEndian = false;  // 16- and 32-bit components stored little-endian
    int channels = 0;
    size_t bytesPerPixel = 0;
};

// False for a layout the readers cannot handle.
bool DyPixelLayoutMake(size_t bitsPerComponent, size_t bitsPerPixel, uint32_t bitmapInfo, int colorComponents,
                       DyPixelLayout* out);

// True when `image` holds 8-bit RGB in four channels (alpha or a skipped channel with the colours)
// in a space that needs no conversion to sRGB, its layout in `layout`.
bool DyImagePlainRGBA8Layout(const DyImage* image, DyPixelLayout* layout);

// value[0..colorComponents-1] colours and value[4] alpha, each in 0…1 and straight.
void DyPixelRead(const DyPixelLayout& layout, const uint8_t* pixel, float value[5]);
void DyPixelWrite(const DyPixelLayout& layout, uint8_t* pixel, const float value[5]);

// The image as 8-bit premultiplied BGRA in native 32-bit words (cairo's ARGB32), its colours
// converted to the profile `target` (an lcms2 handle; null means sRGB). False when the image's
// layout or space cannot be read. `out` holds width × height words.
bool DyImageCopyARGB32(const DyImage* image, void* target, std::vector<uint32_t>& out);

// The image as straight 8-bit RGBA rows without padding, colours converted to sRGB.
bool DyImageCopyRGBA8(const DyImage* image, KsBytes& out, bool* hasAlpha);
