/*
 * Describes how bitmap bytes encode a pixel, and converts between those bytes and straight float
 * components. A layout is validated once, from the bit counts and flag word, and the pixel reader
 * and writer then rely on it without checking again. Whole-image copies try an integer or table
 * path for layouts that need no colour conversion, and send the rest through float RGBA, with
 * lcms2 converting row by row. One copy gives premultiplied 32-bit words, the other straight RGBA
 * bytes.
 */
#include "platform/Dy/DyPixelLayout.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Ks/core/KsScopeGuard.h"

// `out` is written only on success. For example, 8 bits, three colours, premultiplied alpha first
// and 32-bit little order give four channels in four bytes, reversed, so memory holds blue, green,
// red, alpha.
bool DyPixelLayoutMake(size_t bitsPerComponent, size_t bitsPerPixel, uint32_t bitmapInfo, int colorComponents,
                       DyPixelLayout* out) {
    DyPixelLayout l;
    l.colorComponents = colorComponents;
    l.bitsPerComponent = int(bitsPerComponent);
    l.isFloat = (bitmapInfo & kDyBitmapFloatComponents) != 0;
    if (bitsPerComponent != 8 && bitsPerComponent != 16 && bitsPerComponent != 32) return false;
    // The float flag and 32-bit components must come together; 32-bit integers and smaller floats
    // are refused.
    if (l.isFloat != (bitsPerComponent == 32)) return false;
    uint32_t alpha = bitmapInfo & kDyBitmapAlphaInfoMask;
    switch (alpha) {
        case kDyImageAlphaNone: break;
        case kDyImageAlphaPremultipliedLast: l.hasExtra = l.extraIsAlpha = l.premultiplied = true; break;
        case kDyImageAlphaPremultipliedFirst:
            l.hasExtra = l.extraIsAlpha = l.premultiplied = l.alphaFirst = true;
            break;
        case kDyImageAlphaLast: l.hasExtra = l.extraIsAlpha = true; break;
        case kDyImageAlphaFirst: l.hasExtra = l.extraIsAlpha = l.alphaFirst = true; break;
        case kDyImageAlphaNoneSkipLast: l.hasExtra = true; break;
        case kDyImageAlphaNoneSkipFirst: l.hasExtra = l.alphaFirst = true; break;
        case kDyImageAlphaOnly:
            if (colorComponents != 0) return false;
            l.hasExtra = l.extraIsAlpha = true;
            break;
        default: return false;
    }
    // The converse of the alpha-only case above: an image without colour components must be alpha
    // only.
    if (colorComponents == 0 && alpha != kDyImageAlphaOnly) return false;
    l.channels = colorComponents + (l.hasExtra ? 1 : 0);
    l.bytesPerPixel = size_t(l.channels) * bitsPerComponent / 8;
    // Pixels must be packed exactly. Three 8-bit components without a fourth slot need 24 bits; a
    // 32-bit pixel has to declare its spare byte with one of the skip values.
    if (bitsPerPixel != l.bytesPerPixel * 8) return false;
    uint32_t order = bitmapInfo & kDyBitmapByteOrderMask;
    if (bitsPerComponent == 8) {
        // For 8-bit components this order reverses the whole four-byte pixel, which makes sense
        // only with exactly four channels.
        if (order == kDyBitmapByteOrder32Little) {
            if (l.channels != 4) return false;
            l.reversed = true;
        } else if (order == kDyBitmapByteOrder16Little) {
            return false;
        }
    } else if (bitsPerComponent == 16) {
        // Without an explicit order, 16-bit components are read as big-endian, whereas the float
        // case below defaults to little-endian.
        l.littleEndian = order == kDyBitmapByteOrder16Little;
        if (order != kDyBitmapByteOrderDefault && order != kDyBitmapByteOrder16Little &&
            order != kDyBitmapByteOrder16Big)
            return false;
    } else {
        l.littleEndian = order != kDyBitmapByteOrder32Big;
        if (order == kDyBitmapByteOrder16Little || order == kDyBitmapByteOrder16Big) return false;
    }
    *out = l;
    return true;
}

namespace {

// `channel` is the logical position, alpha included, before any reversal: in a reversed pixel
// channel 0 is byte 3. Wider components are put together byte by byte, so neither the host's byte
// order nor the alignment of `p` matters.
inline float readComponent(const DyPixelLayout& l, const uint8_t* p, int channel) {
    if (l.bitsPerComponent == 8) return p[l.reversed ? 3 - channel : channel] / 255.0f;
    if (l.bitsPerComponent == 16) {
        const uint8_t* q = p + 2 * channel;
        uint16_t v = l.littleEndian ? uint16_t(q[0] | q[1] << 8) : uint16_t(q[0] << 8 | q[1]);
        return v / 65535.0f;
    }
    const uint8_t* q = p + 4 * channel;
    uint32_t bits = l.littleEndian
                        ? (uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24)
                        : (uint32_t(q[3]) | uint32_t(q[2]) << 8 | uint32_t(q[1]) << 16 | uint32_t(q[0]) << 24);
    float f;
    std::memcpy(&f, &bits, 4);
    // NaN and infinity become 0 so they cannot spread into the alpha division or the colour
    // conversion.
    if (!std::isfinite(f)) return 0;
    return f;
}

// Integer components are clamped and rounded, so 0.5 is stored as 128 in 8 bits. Floats are stored
// as they are, values outside 0 to 1 included.
inline void writeComponent(const DyPixelLayout& l, uint8_t* p, int channel, float v) {
    if (l.bitsPerComponent == 8) {
        p[l.reversed ? 3 - channel : channel] = uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
        return;
    }
    if (l.bitsPerComponent == 16) {
        uint16_t x = uint16_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535));
        uint8_t* q = p + 2 * channel;
        if (l.littleEndian) {
            q[0] = uint8_t(x);
            q[1] = uint8_t(x >> 8);
        } else {
            q[0] = uint8_t(x >> 8);
            q[1] = uint8_t(x);
        }
        return;
    }
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    uint8_t* q = p + 4 * channel;
    if (l.littleEndian) {
        q[0] = uint8_t(bits);
        q[1] = uint8_t(bits >> 8);
        q[2] = uint8_t(bits >> 16);
        q[3] = uint8_t(bits >> 24);
    } else {
        q[3] = uint8_t(bits);
        q[2] = uint8_t(bits >> 8);
        q[1] = uint8_t(bits >> 16);
        q[0] = uint8_t(bits >> 24);
    }
}

}  // namespace

// Colours go to v[0] onward and alpha to v[4], so a layout may have at most four colour
// components. Slots past the colour count are left untouched; the caller sets them beforehand if
// it reads them.
void DyPixelRead(const DyPixelLayout& l, const uint8_t* p, float v[5]) {
    int first = l.hasExtra && l.alphaFirst ? 1 : 0;
    float a = 1;
    if (l.extraIsAlpha) a = readComponent(l, p, l.alphaFirst ? 0 : l.channels - 1);
    for (int i = 0; i < l.colorComponents; ++i) {
        float c = readComponent(l, p, first + i);
        // Undoes premultiplication: colour 64 under alpha 128 reads as 0.5. The cap handles colour
        // greater than its alpha, and zero alpha gives black instead of a division by zero.
        if (l.premultiplied) c = a > 0 ? std::min(c / a, 1.0f) : 0;
        v[i] = c;
    }
    v[4] = std::clamp(a, 0.0f, 1.0f);
}

void DyPixelWrite(const DyPixelLayout& l, uint8_t* p, const float v[5]) {
    int first = l.hasExtra && l.alphaFirst ? 1 : 0;
    float a = std::clamp(v[4], 0.0f, 1.0f);
    for (int i = 0; i < l.colorComponents; ++i) writeComponent(l, p, first + i, l.premultiplied ? v[i] * a : v[i]);
    // A slot that is skipped rather than used as alpha is filled with full intensity, whatever
    // v[4] holds.
    if (l.hasExtra) writeComponent(l, p, l.alphaFirst ? 0 : l.channels - 1, l.extraIsAlpha ? a : 1.0f);
}

namespace {

// Rows of straight float RGBA in the target profile.
bool imageToFloatRGBA(const DyImage* image, void* target, std::vector<float>& rgba) {
    DyColorSpace* space = image->colorSpace();
    // A missing colour space counts as zero components, which the layout check accepts only for
    // alpha-only images.
    int nc = space ? int(space->numberOfComponents()) : 0;
    DyPixelLayout l;
    if (!DyPixelLayoutMake(image->bitsPerComponent(), image->bitsPerPixel(), image->bitmapInfo(), nc, &l)) return false;
    // One, three and four components are handled as grey, RGB and CMYK. More than four would also
    // overrun the colour slots of the pixel reader.
    if (nc == 2 || nc > 4) return false;
    size_t w = image->width(), h = image->height();
    rgba.assign(w * h * 4, 0);
    std::vector<float> colors(w * 4);
    const uint8_t* base = image->pixels().data();
    cmsHPROFILE source = space ? static_cast<cmsHPROFILE>(space->profile()) : nullptr;
    // lcms2 profiles are not shared between threads: each conversion makes its own sRGB.
    cmsHPROFILE srgb = target ? nullptr : cmsCreate_sRGBProfile();
    // Closes only the profile made here; `target` stays the caller's. The guard covers the early
    // returns below as well.
    auto closeSRGB = KsScopeExit([&] {
        if (srgb) cmsCloseProfile(srgb);
    });
    cmsHPROFILE dest = target ? static_cast<cmsHPROFILE>(target) : srgb;
    if (!dest) return false;
    cmsHTRANSFORM transform = nullptr;
    if (nc == 4) {
        // Holds the fallback CMYK profile while the transform is created. lcms2 does not need the
        // profiles afterwards, so it may go at the end of this block.
        Ref<DyColorSpace> cmyk;
        if (!source) {
            cmyk = DyColorSpaceCreateWithName(kDyColorSpaceGenericCMYK);
            source = cmyk ? static_cast<cmsHPROFILE>(cmyk->profile()) : nullptr;
        }
        if (!source) return false;
        transform = cmsCreateTransform(source, TYPE_CMYK_FLT, dest, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
        if (!transform) return false;
    } else if (nc == 3 && source && source != dest) {
        // Generic RGB going to sRGB needs no conversion. Whenever `transform` stays null, RGB
        // values pass through unchanged.
        bool same = !target && space->name() == kDyColorSpaceGenericRGB;
        if (!same) transform = cmsCreateTransform(source, TYPE_RGB_FLT, dest, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
    }
    auto release = KsScopeExit([&] {
        if (transform) cmsDeleteTransform(transform);
    });
    std::vector<float> in(w * 4), out(w * 3);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = base + y * image->bytesPerRow();
        float* dst = rgba.data() + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            float v[5] = {0, 0, 0, 0, 1};
            DyPixelRead(l, row + x * l.bytesPerPixel, v);
            // Alpha goes straight to the result, because the lcms2 formats used here carry colour
            // only.
            dst[4 * x + 3] = v[4];
            if (nc == 0) {
                dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = 0;
            } else if (nc == 1) {
                dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = v[0];
            } else if (nc == 3) {
                for (int i = 0; i < 3; ++i) dst[4 * x + i] = v[i];
            } else {
                // lcms2 takes floating-point CMYK as ink percentages from 0 to 100, so 0.5 becomes
                // 50.
                for (int i = 0; i < 4; ++i) in[4 * x + i] = v[i] * 100;
            }
        }
        if (transform) {
            // RGB has to be repacked from four floats per pixel to three before the transform;
            // CMYK was already put in `in` by the loop above.
            if (nc == 3)
                for (size_t x = 0; x < w; ++x)
                    for (int i = 0; i < 3; ++i) in[3 * x + i] = dst[4 * x + i];
            cmsDoTransform(transform, in.data(), out.data(), cmsUInt32Number(w));
            for (size_t x = 0; x < w; ++x)
                for (int i = 0; i < 3; ++i) dst[4 * x + i] = std::clamp(out[3 * x + i], 0.0f, 1.0f);
        }
    }
    return true;
}

}  // namespace

// Produces one premultiplied word per pixel, alpha in the top byte and blue in the lowest, with
// rows packed tightly whatever the image's own row stride. A null `target` means sRGB.
bool DyImageCopyARGB32(const DyImage* image, void* target, std::vector<uint32_t>& out) {
    if (!image) return false;
    size_t w = image->width(), h = image->height();
    // The common decoded layout (straight or skipped RGBA8 in sRGB or a device space) has a fast path.
    DyColorSpace* space = image->colorSpace();
    bool plainRGB = space && space->model() == DyColorSpaceModel::RGB && !target &&
                    (space->kind() == DyColorSpace::Kind::DeviceRGB || space->name() == kDyColorSpaceGenericRGB);
    uint32_t info = image->bitmapInfo();
    if (plainRGB && image->bitsPerComponent() == 8 && image->bitsPerPixel() == 32 &&
        (info & kDyBitmapByteOrderMask) == 0) {
        // Default byte order with the fourth slot last means the bytes lie as red, green, blue,
        // alpha, which the loop below assumes.
        uint32_t alpha = info & kDyBitmapAlphaInfoMask;
        if (alpha == kDyImageAlphaLast || alpha == kDyImageAlphaNoneSkipLast ||
            alpha == kDyImageAlphaPremultipliedLast) {
            out.resize(w * h);
            for (size_t y = 0; y < h; ++y) {
                const uint8_t* p = image->pixels().data() + y * image->bytesPerRow();
                uint32_t* d = out.data() + y * w;
                for (size_t x = 0; x < w; ++x, p += 4) {
                    // The skipped byte may hold anything, so such pixels count as opaque.
                    uint32_t a = alpha == kDyImageAlphaNoneSkipLast ? 255 : p[3];
                    uint32_t r = p[0], g = p[1], b = p[2];
                    if (alpha == kDyImageAlphaLast) {
                        // Adding 127 rounds to the nearest value: 200 under alpha 128 is 25727 /
                        // 255, giving 100. Input that is already premultiplied skips this step.
                        r = (r * a + 127) / 255;
                        g = (g * a + 127) / 255;
                        b = (b * a + 127) / 255;
                    }
                    d[x] = a << 24 | r << 16 | g << 8 | b;
                }
            }
            return true;
        }
    }
    std::vector<float> rgba;
    if (!imageToFloatRGBA(image, target, rgba)) return false;
    out.resize(w * h);
    for (size_t i = 0; i < w * h; ++i) {
        float a = rgba[4 * i + 3];
        // The float rows hold straight colour, so it is multiplied by alpha here before rounding
        // to 8 bits.
        auto c = [&](int k) { return uint32_t(std::lround(std::clamp(rgba[4 * i + k] * a, 0.0f, 1.0f) * 255)); };
        out[i] = uint32_t(std::lround(a * 255)) << 24 | c(0) << 16 | c(1) << 8 | c(2);
    }
    return true;
}

// Accepts three-component spaces that have no profile or are named generic RGB. `layout` may be
// filled in even when the answer is false, for instance for 16-bit pixels, so the result must be
// checked before using it.
bool DyImagePlainRGBA8Layout(const DyImage* image, DyPixelLayout* layout) {
    DyColorSpace* space = image ? image->colorSpace() : nullptr;
    if (!space || space->numberOfComponents() != 3 || (space->profile() && space->name() != kDyColorSpaceGenericRGB))
        return false;
    return DyPixelLayoutMake(image->bitsPerComponent(), image->bitsPerPixel(), image->bitmapInfo(), 3, layout) &&
           layout->bitsPerComponent == 8 && layout->channels == 4;
}

namespace {

// Straight 8-bit colour of premultiplied colour `c` under alpha `a`, as the float path rounds it.
const uint8_t* unpremultiplyTable() {
    // Built once, on first use, and indexed by alpha * 256 + colour: alpha 128 with colour 64
    // gives 128. Row 0 stays zero, matching the black that the pixel reader returns for zero
    // alpha.
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(256 * 256, 0);
        for (int a = 1; a < 256; ++a)
            for (int c = 0; c < 256; ++c) {
                const float straight = std::min((c / 255.0f) / (a / 255.0f), 1.0f);
                t[size_t(a) * 256 + size_t(c)] = uint8_t(std::lround(std::clamp(straight, 0.0f, 1.0f) * 255));
            }
        return t;
    }();
    return table.data();
}

// 8-bit RGB images with four channels in a space that needs no conversion to sRGB are reordered
// (and unpremultiplied) in one pass, to the same bytes the float path gives; false for others.
bool copyPlainRGBA8(const DyImage* image, KsBytes& out, bool* anyTranslucent) {
    DyPixelLayout l;
    if (!DyImagePlainRGBA8Layout(image, &l)) return false;
    // Maps a logical channel to its byte. With alpha first and reversed order, red, green, blue
    // and alpha are found at bytes 2, 1, 0 and 3.
    auto offset = [&](int channel) { return l.reversed ? 3 - channel : channel; };
    const int first = l.alphaFirst ? 1 : 0;
    const int r = offset(first), g = offset(first + 1), b = offset(first + 2), a = offset(l.alphaFirst ? 0 : 3);
    const uint8_t* table = l.premultiplied ? unpremultiplyTable() : nullptr;
    const size_t w = image->width(), h = image->height();
    out.resize(w * h * 4);
    // The AND of every alpha value stays 0xFF only if all of them are 255, which spares a branch
    // per pixel. An image with no pixels therefore counts as opaque.
    uint8_t translucent = 0xFF;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* p = image->pixels().data() + y * image->bytesPerRow();
        uint8_t* d = out.data() + y * w * 4;
        for (size_t x = 0; x < w; ++x, p += 4, d += 4) {
            const uint8_t alpha = l.extraIsAlpha ? p[a] : 255;
            if (table) {
                const uint8_t* row = table + size_t(alpha) * 256;
                d[0] = row[p[r]];
                d[1] = row[p[g]];
                d[2] = row[p[b]];
            } else {
                d[0] = p[r];
                d[1] = p[g];
                d[2] = p[b];
            }
            d[3] = alpha;
            translucent &= alpha;
        }
    }
    *anyTranslucent = translucent != 0xFF;
    return true;
}

}  // namespace

bool DyImageCopyRGBA8(const DyImage* image, KsBytes& out, bool* hasAlpha) {
    if (!image) return false;
    bool alpha = false;
    // The fast path refuses an image before touching `out`, so the float path can start afresh.
    if (!copyPlainRGBA8(image, out, &alpha)) {
        std::vector<float> rgba;
        if (!imageToFloatRGBA(image, nullptr, rgba)) return false;
        size_t n = image->width() * image->height();
        out.resize(n * 4);
        for (size_t i = 0; i < n * 4; ++i) {
            out[i] = uint8_t(std::lround(std::clamp(rgba[i], 0.0f, 1.0f) * 255));
            // Every fourth value is alpha; it is tested after rounding, so a value that rounds to
            // 255 counts as opaque.
            if (i % 4 == 3 && out[i] != 255) alpha = true;
        }
    }
    // True only if the image counts as having alpha and some pixel actually uses it: an RGBA image
    // whose alpha is 255 throughout reports false.
    if (hasAlpha) *hasAlpha = DyImageHasAlpha(image) && alpha;
    return true;
}
