#pragma once
// Internal: the state behind a DyContext, shared by the files of the 2-D layer that draw into it.

#include <cairo.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyPixelLayout.h"

namespace dyprivate {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using ZeroedArray = std::unique_ptr<T[], FreeDeleter>;

// Cleared memory from calloc: large blocks come as fresh zero pages, which cost nothing until they
// are touched.
template <class T>
ZeroedArray<T> zeroedArray(size_t count) {
    void* p = std::calloc(std::max<size_t>(count, 1), sizeof(T));
    if (!p) throw std::bad_alloc();
    return ZeroedArray<T>(static_cast<T*>(p));
}

}  // namespace dyprivate

using dyprivate::zeroedArray;
using dyprivate::ZeroedArray;

struct DyColorState {
    double fill[4] = {0, 0, 0, 1};
    double stroke[4] = {0, 0, 0, 1};
    double alpha = 1;
    DyInterpolationQuality quality = DyInterpolationQuality::Default;
    // A shadow under everything drawn: offset in base space (y up), blur, colour; off when the
    // colour is fully transparent.
    double shadowOffset[2] = {0, 0};
    double shadowBlur = 0;
    double shadowColor[4] = {0, 0, 0, 0};
    // A pattern colour for fills: the image tiled from the phase (in base space), or none.
    Ref<DyImage> fillPattern;
    DyPoint patternPhase{0, 0};
    bool hasShadow() const { return shadowColor[3] > 0; }
};

class DyContextPrivate {
public:
    size_t width = 0, height = 0, bitsPerComponent = 0, bitsPerPixel = 0, bytesPerRow = 0;
    uint32_t bitmapInfo = 0;
    Ref<DyColorSpace> space;
    uint8_t* data = nullptr;
    ZeroedArray<uint8_t> own;
    bool direct = false;
    bool vector = false;  // a page-description surface (PDF): cairo draws into it directly
    bool opaque = false;  // the working copy has no alpha
    DyPixelLayout layout;
    int model = 3;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    cairo_matrix_t base;
    // The working copy's memory exists from the start (cairo draws into it) but is only filled, and
    // the shadow and the last packed bytes only made, by the first drawing operation.
    ZeroedArray<uint32_t> working, shadow;
    ZeroedArray<uint8_t> lastPacked;
    bool prepared = false;
    bool importAll = true;
    Ref<DyColorSpace> cmyk;
    cmsHTRANSFORM toCMYK = nullptr, fromCMYK = nullptr;
    void* matchProfile = nullptr;
    DyColorState state;
    std::vector<DyColorState> stack;
    // The alpha each open transparency layer is composited with when it ends.
    std::vector<double> layerAlphas;

    ~DyContextPrivate() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
        if (toCMYK) cmsDeleteTransform(toCMYK);
        if (fromCMYK) cmsDeleteTransform(fromCMYK);
    }

    uint32_t toARGB(const uint8_t* p) const {
        float v[5] = {0, 0, 0, 0, 1};
        DyPixelRead(layout, p, v);
        float rgb[3];
        if (model == 3) {
            rgb[0] = v[0];
            rgb[1] = v[1];
            rgb[2] = v[2];
        } else if (model == 1) {
            rgb[0] = rgb[1] = rgb[2] = v[0];
        } else {
            float in[4] = {v[0] * 100, v[1] * 100, v[2] * 100, v[3] * 100};
            cmsDoTransform(fromCMYK, in, rgb, 1);
        }
        float a = opaque ? 1 : v[4];
        auto c = [&](float x) { return uint32_t(std::lround(std::clamp(x, 0.0f, 1.0f) * a * 255)); };
        return uint32_t(std::lround(a * 255)) << 24 | c(rgb[0]) << 16 | c(rgb[1]) << 8 | c(rgb[2]);
    }

    void fromARGB(uint32_t px, uint8_t* p) const {
        float a = opaque ? 1 : (px >> 24) / 255.0f;
        float rgb[3] = {float((px >> 16) & 255), float((px >> 8) & 255), float(px & 255)};
        for (float& c : rgb) c = a > 0 ? std::min(c / 255.0f / a, 1.0f) : 0;
        float v[5] = {0, 0, 0, 0, a};
        if (model == 3) {
            v[0] = rgb[0];
            v[1] = rgb[1];
            v[2] = rgb[2];
        } else if (model == 1) {
            v[0] = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
        } else {
            float out[4];
            cmsDoTransform(toCMYK, rgb, out, 1);
            for (int i = 0; i < 4; ++i) v[i] = out[i] / 100;
        }
        DyPixelWrite(layout, p, v);
    }

    uint32_t mask() const { return opaque ? 0x00FFFFFFu : 0xFFFFFFFFu; }

    // Makes the shadow and the last packed bytes, and fills the working copy for a buffer of the
    // context's own: its pixels start as zeros, whose colour is set at once, so that only those
    // the caller wrote since are read one by one.
    void prepare() {
        prepared = true;
        shadow = zeroedArray<uint32_t>(width * height);
        lastPacked = zeroedArray<uint8_t>(width * layout.bytesPerPixel * height);
        if (data != own.get()) return;
        const std::vector<uint8_t> zero(layout.bytesPerPixel, 0);
        if (const uint32_t v = toARGB(zero.data())) {
            std::fill_n(working.get(), width * height, v);
            std::fill_n(shadow.get(), width * height, v);
            cairo_surface_mark_dirty(surface);
        }
        importAll = false;
    }

    // Brings pixels the caller changed into the working copy.
    void begin() {
        if (vector) return;
        if (direct) {
            cairo_surface_mark_dirty(surface);
            return;
        }
        if (!prepared) prepare();
        size_t bpp = layout.bytesPerPixel, rowBytes = width * bpp;
        bool changed = false;
        for (size_t y = 0; y < height; ++y) {
            const uint8_t* row = data + y * bytesPerRow;
            uint8_t* last = lastPacked.get() + y * rowBytes;
            if (!importAll && std::memcmp(row, last, rowBytes) == 0) continue;
            for (size_t x = 0; x < width; ++x) {
                if (!importAll && std::memcmp(row + x * bpp, last + x * bpp, bpp) == 0) continue;
                uint32_t v = toARGB(row + x * bpp);
                working[y * width + x] = shadow[y * width + x] = v;
            }
            std::memcpy(last, row, rowBytes);
            changed = true;
        }
        importAll = false;
        if (changed) cairo_surface_mark_dirty(surface);
    }

    // Writes the pixels drawing changed back to the caller's memory.
    void end() {
        if (vector) return;
        cairo_surface_flush(surface);
        if (direct) return;
        size_t bpp = layout.bytesPerPixel, rowBytes = width * bpp;
        uint32_t m = mask();
        for (size_t y = 0; y < height; ++y) {
            uint8_t* row = data + y * bytesPerRow;
            uint8_t* last = lastPacked.get() + y * rowBytes;
            for (size_t x = 0; x < width; ++x) {
                size_t i = y * width + x;
                if (((working[i] ^ shadow[i]) & m) == 0) continue;
                shadow[i] = working[i];
                fromARGB(working[i], row + x * bpp);
                std::memcpy(last + x * bpp, row + x * bpp, bpp);
            }
        }
    }

    void setSource(const double c[4]) {
        cairo_set_source_rgba(cr, c[0], c[1], c[2], std::clamp(c[3] * state.alpha, 0.0, 1.0));
    }

    // The fill colour, or the pattern colour when one is set.
    void setFillSource();

    void rgbOfCMYK(double c, double m, double y, double k, double out[3]) {
        if (!fromCMYK) {
            // Contexts of other models make the CMYK conversion on first use and keep it.
            cmyk = DyColorSpaceCreateWithName(kDyColorSpaceGenericCMYK);
            cmsHPROFILE srgb = cmsCreate_sRGBProfile();
            if (cmyk && srgb)
                fromCMYK = cmsCreateTransform(static_cast<cmsHPROFILE>(cmyk->profile()), TYPE_CMYK_FLT, srgb,
                                              TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
            if (srgb) cmsCloseProfile(srgb);
        }
        if (!fromCMYK) {
            out[0] = (1 - c) * (1 - k);
            out[1] = (1 - m) * (1 - k);
            out[2] = (1 - y) * (1 - k);
            return;
        }
        float in[4] = {float(c * 100), float(m * 100), float(y * 100), float(k * 100)}, rgb[3];
        cmsDoTransform(fromCMYK, in, rgb, 1);
        for (int i = 0; i < 3; ++i) out[i] = std::clamp(double(rgb[i]), 0.0, 1.0);
    }
};

// Keeps the caller's bytes current around one drawing operation.
class DyOperation {
public:
    explicit DyOperation(DyContext* c) : d(c ? c->d : nullptr) {
        if (d) d->begin();
    }
    ~DyOperation() {
        if (d) d->end();
    }
    explicit operator bool() const { return d != nullptr; }
    DyContextPrivate* d;
};

// Paints the pixels of a bitmap context into `rect` of `c` as DyContextDrawImage paints an image
// made of them, without copying them; false (nothing drawn) when they need a conversion first.
bool dyDrawBitmapContextInRect(DyContext* c, DyRect rect, DyContext* bitmap);

// Paints the shadow of the current path (kept) as filled and/or stroked with the context's state:
// its coverage blurred and composited with the shadow colour at the shadow offset.
void dyDrawShadowOfPath(DyContextPrivate* d, bool fill, bool evenOdd, bool stroke);
