/*
 * Converts rows of pixels between OpenGL memory layouts. layoutOf turns a format and type pair
 * into sample positions and a sample kind, and VXGLConvertPixels uses two such layouts to choose
 * between a plain byte shuffle and a path through normalised floats. The float path goes sample by
 * sample through readSample and writeSample, which use the two half-float functions for 16-bit
 * floats. Nothing is kept between calls.
 */
#include "image/VXGLPixelConversion.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstring>

namespace {

enum class Sample { Byte, Short, Half, Float };

// Where R, G, B and A sit among a pixel's samples (-1: absent), and the sample kind.
struct Layout {
    int channels = 0;
    int index[4] = {-1, -1, -1, -1};
    Sample sample = Sample::Byte;
    bool luminance = false;
    int bytesPerSample() const { return sample == Sample::Byte ? 1 : sample == Sample::Float ? 4 : 2; }
    int bytesPerPixel() const { return channels * bytesPerSample(); }
};

// Returns false for an unknown pair, but may have set the sample kind in `l` by then, so a caller
// must not use `l` after a failure.
bool layoutOf(uint32_t format, uint32_t type, Layout& l) {
    switch (type) {
        case GL_UNSIGNED_BYTE: l.sample = Sample::Byte; break;
        case GL_UNSIGNED_SHORT: l.sample = Sample::Short; break;
        case GL_HALF_FLOAT: l.sample = Sample::Half; break;
        case GL_FLOAT: l.sample = Sample::Float; break;
        case GL_UNSIGNED_INT_8_8_8_8:
        case GL_UNSIGNED_INT_8_8_8_8_REV: l.sample = Sample::Byte; break;
        default: return false;
    }
    const bool packed = type == GL_UNSIGNED_INT_8_8_8_8 || type == GL_UNSIGNED_INT_8_8_8_8_REV;
    // In memory on a little-endian machine, the _REV packing keeps the component order and the
    // plain packing reverses it.
    const bool reversed = type == GL_UNSIGNED_INT_8_8_8_8;
    auto set = [&](int r, int g, int b, int a) { l.index[0] = r, l.index[1] = g, l.index[2] = b, l.index[3] = a; };
    switch (format) {
        case GL_RGB:
            if (packed) return false;
            l.channels = 3;
            set(0, 1, 2, -1);
            return true;
        case GL_RGBA:
            l.channels = 4;
            // The plain packing puts red in the top byte of a 32-bit word, so little-endian memory
            // holds A, B, G, R and red sits at index 3.
            reversed ? set(3, 2, 1, 0) : set(0, 1, 2, 3);
            return true;
        case GL_BGRA:
            if (!packed && type != GL_UNSIGNED_BYTE) return false;
            l.channels = 4;
            reversed ? set(1, 2, 3, 0) : set(2, 1, 0, 3);
            return true;
        case GL_LUMINANCE:
            if (packed) return false;
            l.channels = 1;
            // Red, green and blue all point at the single sample, so a luminance source reads as
            // three equal components.
            l.luminance = true;
            set(0, 0, 0, -1);
            return true;
        default: return false;
    }
}

inline float readSample(const uint8_t* p, Sample s) {
    switch (s) {
        case Sample::Byte: return float(*p) / 255.0f;
        case Sample::Short: {
            uint16_t v;
            // Copying the bytes out avoids a misaligned access, since a row may start at any
            // address.
            std::memcpy(&v, p, 2);
            return float(v) / 65535.0f;
        }
        case Sample::Half: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return VXHalfToFloat(v);
        }
        case Sample::Float: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
    return 0;
}

inline void writeSample(uint8_t* p, Sample s, float v) {
    switch (s) {
        case Sample::Byte: {
            // Clamping comes before scaling, so 1.7 gives 255 and -0.2 gives 0, and NaN gives 0. A
            // value of 0.5 scales to 127.5, which lround takes to 128.
            float c = std::isnan(v) ? 0 : std::fmin(std::fmax(v, 0.0f), 1.0f);
            *p = uint8_t(std::lround(c * 255.0f));
            return;
        }
        case Sample::Short: {
            float c = std::isnan(v) ? 0 : std::fmin(std::fmax(v, 0.0f), 1.0f);
            auto w = uint16_t(std::lround(c * 65535.0f));
            std::memcpy(p, &w, 2);
            return;
        }
        case Sample::Half: {
            uint16_t h = VXFloatToHalf(v);
            std::memcpy(p, &h, 2);
            return;
        }
        case Sample::Float: std::memcpy(p, &v, 4); return;
    }
}

}  // namespace

// Moves the exponent from a bias of 127 to one of 15 and cuts the mantissa from 23 bits to 10. For
// 1.0 the float exponent 127 gives e = 15, and the result is 0x3C00. A NaN stays a NaN but loses
// its payload.
uint16_t VXFloatToHalf(float value) {
    uint32_t f;
    std::memcpy(&f, &value, 4);
    const uint32_t sign = (f >> 16) & 0x8000;
    const int32_t exponent = int32_t((f >> 23) & 0xFF);
    uint32_t mantissa = f & 0x7FFFFF;
    if (exponent == 0xFF) return uint16_t(sign | 0x7C00 | (mantissa ? 0x200 : 0));  // inf, NaN
    int32_t e = exponent - 127 + 15;
    if (e >= 31) return uint16_t(sign | 0x7C00);
    if (e <= 0) {
        if (e < -10) return uint16_t(sign);
        // The result is subnormal, so the hidden leading 1 is written out and shifted into place:
        // 2^-24 has e = -9 and a shift of 23, giving 1, the smallest half. Magnitudes below 2^-25
        // have already become a signed zero.
        mantissa |= 0x800000;
        const uint32_t shift = uint32_t(14 - e);
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1), mid = 1u << (shift - 1);
        if (rest > mid || (rest == mid && (half & 1))) ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = (uint32_t(e) << 10) | (mantissa >> 13);
    // Ties go to the even result. For 65520 the kept bits are 0x7BFF and the rest is exactly
    // 0x1000, so the carry gives 0x7C00, which is infinity.
    const uint32_t rest = mantissa & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into the exponent: right
    return uint16_t(sign | half);
}

float VXHalfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    uint32_t f;
    if (exponent == 0) {
        if (mantissa == 0) {
            f = sign;
        } else {
            // A subnormal half is its mantissa times 2^-24, which a float holds exactly as a
            // normal number.
            float v = std::ldexp(float(mantissa), -24);
            std::memcpy(&f, &v, 4);
            f |= sign;
        }
    } else if (exponent == 31) {
        f = sign | 0x7F800000 | (mantissa << 13);
    } else {
        // 112 is 127 - 15, the difference of the two exponent biases: 0x3C00 has exponent 15,
        // which becomes 127 and gives 1.0.
        f = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    float v;
    std::memcpy(&v, &f, 4);
    return v;
}

bool VXGLPixelLayoutIsKnown(uint32_t format, uint32_t type) {
    Layout l;
    return layoutOf(format, type, l);
}

bool VXGLConvertPixels(const void* source, int64_t sourceRowBytes, uint32_t sourceFormat, uint32_t sourceType,
                       void* destination, int64_t destinationRowBytes, uint32_t destinationFormat,
                       uint32_t destinationType, uint64_t width, uint64_t height, uint32_t flags) {
    Layout from, to;
    if (!layoutOf(sourceFormat, sourceType, from) || !layoutOf(destinationFormat, destinationType, to)) return false;
    const bool opaque = (flags & kVXGLConvertOpaqueAlpha) != 0;
    const int fs = from.bytesPerSample(), ts = to.bytesPerSample();
    const int fp = from.bytesPerPixel(), tp = to.bytesPerPixel();
    // With four byte samples on both sides the values need reordering but no arithmetic, so they
    // pass through exactly.
    const bool swizzle =
        from.sample == Sample::Byte && to.sample == Sample::Byte && from.channels == 4 && to.channels == 4;
    for (uint64_t y = 0; y < height; ++y) {
        // The row number is made signed before the multiplication, so a negative stride steps back
        // from `source`, which must then point at the row that lies last in memory.
        const uint8_t* s = static_cast<const uint8_t*>(source) + int64_t(y) * sourceRowBytes;
        uint8_t* d = static_cast<uint8_t*>(destination) + int64_t(y) * destinationRowBytes;
        if (swizzle) {
            for (uint64_t x = 0; x < width; ++x, s += 4, d += 4) {
                // All four samples are read before one is written, so the shuffle also works in
                // place when both strides are equal.
                uint8_t px[4] = {s[from.index[0]], s[from.index[1]], s[from.index[2]], s[from.index[3]]};
                if (opaque) px[3] = 255;
                d[to.index[0]] = px[0], d[to.index[1]] = px[1], d[to.index[2]] = px[2], d[to.index[3]] = px[3];
            }
            continue;
        }
        for (uint64_t x = 0; x < width; ++x, s += fp, d += tp) {
            float c[4];
            for (int i = 0; i < 3; ++i) c[i] = readSample(s + from.index[i] * fs, from.sample);
            // A source without alpha counts as opaque even without the flag; the flag matters when
            // the source has a fourth channel to be ignored.
            c[3] = from.index[3] < 0 || opaque ? 1.0f : readSample(s + from.index[3] * fs, from.sample);
            if (to.luminance) {
                writeSample(d, to.sample, c[0]);
                continue;
            }
            for (int i = 0; i < 3; ++i) writeSample(d + to.index[i] * ts, to.sample, c[i]);
            if (to.index[3] >= 0) writeSample(d + to.index[3] * ts, to.sample, c[3]);
        }
    }
    return true;
}
