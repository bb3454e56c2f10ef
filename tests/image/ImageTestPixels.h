#pragma once
// Test images for the transfer suites: every pixel of a buffer gets bytes made from its place in
// the image (x, and y counted from the bottom), valid for the format (finite halfs and floats, the
// unused byte of X formats at 0xFF, which is what the GPU reads back there), so that any pixel that
// lands in the wrong place or is changed on the way shows.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"

namespace vxtest {

inline uint32_t mix(uint64_t x, uint64_t y, uint64_t i) {
    uint64_t h = x * 0x9E3779B97F4A7C15ull ^ (y + 1) * 0xC2B2AE3D27D4EB4Full ^ (i + 7) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return uint32_t(h);
}

// The bytes of pixel (x, y) in the format.
inline std::vector<uint8_t> pixelBytes(const VXPixelFormat* f, uint64_t x, uint64_t y) {
    uint64_t size = f->bitsPerBlock() / 8 / f->pixelBlockWidth();
    std::vector<uint8_t> bytes(size);
    if (f->pixelType() == kVXPixelType_Float && f->bitsPerBlock() / f->pixelSamples() == 16) {
        for (uint64_t i = 0; i < size / 2; ++i) {
            uint32_t h = mix(x, y, i);
            auto half = uint16_t(((1 + h % 29) << 10) | ((h >> 8) & 0x3FF));
            std::memcpy(&bytes[i * 2], &half, 2);
        }
    } else if (f->pixelType() == kVXPixelType_Float) {
        for (uint64_t i = 0; i < size / 4; ++i) {
            float v = float(mix(x, y, i) % 100000) / 64.0f;
            std::memcpy(&bytes[i * 4], &v, 4);
        }
    } else {
        for (uint64_t i = 0; i < size; ++i) bytes[i] = uint8_t(mix(x, y, i));
        std::string name = f->name();
        if (name == "XRGB8") bytes[0] = 0xFF;
        if (name == "BGRX8" || name == "RGBX8") bytes[3] = 0xFF;
    }
    return bytes;
}

// The memory of image row y (from the bottom).
inline const uint8_t* imageRow(const VXImagePixelBuffer* b, uint64_t y) {
    uint64_t memory = b->isFlipped() ? y : b->pixelsHigh() - 1 - y;
    return static_cast<const uint8_t*>(b->baseAddressForSkippedRows(memory, 0));
}

inline Ref<VXImagePixelBuffer> makeTestImage(VXPixelFormat* f, uint64_t w, uint64_t h, bool flipped) {
    Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(f, w, h, nullptr);
    if (!b || !b->beginUpdatePixels(flipped, nullptr)) return nullptr;
    uint64_t size = f->bitsPerBlock() / 8 / f->pixelBlockWidth();
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            std::vector<uint8_t> p = pixelBytes(f, x, y);
            std::memcpy(const_cast<uint8_t*>(imageRow(b.get(), y)) + x * size, p.data(), size);
        }
    b->endUpdatePixels();
    return b;
}

// Checks that `b` shows the test image's rectangle (x, y, b's size): the image's pixels where the
// rectangle lies on a `sourceW` × `sourceH` image, zero bytes elsewhere. Answers the first mismatch.
inline std::string compareWithTestImage(const VXImagePixelBuffer* b, int64_t x0, int64_t y0, int64_t sourceW,
                                        int64_t sourceH) {
    const VXPixelFormat* f = b->pixelFormat();
    uint64_t size = f->bitsPerBlock() / 8 / f->pixelBlockWidth();
    for (uint64_t y = 0; y < b->pixelsHigh(); ++y)
        for (uint64_t x = 0; x < b->pixelsWide(); ++x) {
            int64_t sx = x0 + int64_t(x), sy = y0 + int64_t(y);
            std::vector<uint8_t> want(size, 0);
            if (sx >= 0 && sy >= 0 && sx < sourceW && sy < sourceH) want = pixelBytes(f, uint64_t(sx), uint64_t(sy));
            if (std::memcmp(imageRow(b, y) + x * size, want.data(), size) != 0)
                return f->name() + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs";
        }
    return "";
}

}  // namespace vxtest
