/*
 * Stands in for a real image provider: a test sets the public fields and the virtual getters hand
 * them back. Both create methods log the request before they look at `fails`, then take their
 * pixels from render(). A texture therefore starts as a pixel buffer, which the manager converts.
 * The fields are read at each call, so they can be changed between requests, and `requests` keeps
 * growing until the test clears it.
 */
#pragma once
// A provider whose answers the test sets: domain (a rectangle or infinite), colour space, alpha,
// native format and target, the formats and targets it offers and what it can do itself. It
// fills what it is asked for with the test image of ImageTestPixels.h at the asked rectangle's
// place in its domain (so cropping shows), and records every request.
#include <optional>
#include <string>
#include <vector>

#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageProvider.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyColorSpace.h"
#include "tests/image/ImageTestPixels.h"

class FakeProvider : public VXImageProvider {
    KS_DECLARE_CLASS(FakeProvider)
public:
    struct Request {
        // As passed in, so null when the caller named no format; the fallback to `native` happens
        // later, in render().
        VXPixelFormat* format = nullptr;
        uint32_t target = 0;  // 0: a pixel buffer
        // A copy of the caller's matrix. Empty means a null pointer was passed, which keeps "no
        // transformation" apart from an identity.
        std::optional<VXAffineTransform> transformation;
        DyRect bounds{};
    };

    FakeProvider() = default;

    // Settings.
    std::optional<DyRect> domain = DyRectMake(0, 0, 16, 16);  // nothing: infinite
    Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
    bool alpha = true;
    VXPixelFormat* native = VXPixelFormat::pixelFormatBGRA8();
    uint32_t nativeTarget = 0;
    // By default only BGRA8 pixel buffers are offered. The texture formats and targets start
    // empty, so a test that wants textures to be on offer fills in both.
    std::vector<VXPixelFormat*> pixelFormats{VXPixelFormat::pixelFormatBGRA8()};
    std::vector<VXPixelFormat*> textureFormats;
    std::vector<uint32_t> textureTargets;
    // These are answers only and don't change what is drawn: a transformation is recorded in the
    // request, but render() never receives it.
    bool crops = true, transforms = false, matchesColors = false;
    bool fails = false;  // answers null to every request
    double cost = 0;     // the cost of the buffers it makes

    std::vector<Request> requests;

    Ref<VXRegion> domainOfDefinition() const override {
        return domain ? VXRegion::regionWithRect(*domain) : VXRegion::infiniteRegion();
    }
    DyColorSpace* colorSpace() const override { return space.get(); }
    bool hasAlpha() const override { return alpha; }
    VXPixelFormat* nativePixelFormat() const override { return native; }
    uint32_t nativeTextureTarget() const override { return nativeTarget; }
    bool supportsCropping() const override { return crops; }
    bool supportsTransformation() const override { return transforms; }
    bool supportsColorMatching() const override { return matchesColors; }
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager*) const override {
        return pixelFormats;
    }
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForManager(VXImageManager*) const override {
        return textureFormats;
    }
    std::vector<uint32_t> supportedTextureBufferTargetsForManager(VXImageManager*) const override {
        return textureTargets;
    }

    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager*, VXPixelFormat* format,
                                                        const VXAffineTransform* t, const DyRect& bounds,
                                                        DyColorSpace* colorSpace, const KsDictionary*) override {
        // Logged before the `fails` check, so that refused requests can be counted too.
        requests.push_back({format, 0, t ? std::optional<VXAffineTransform>(*t) : std::nullopt, bounds});
        return fails ? nullptr : render(format, bounds, colorSpace);
    }
    Ref<VXImageTextureBuffer> createTextureBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                            uint32_t target, const VXAffineTransform* t,
                                                            const DyRect& bounds, DyColorSpace* colorSpace,
                                                            const KsDictionary*) override {
        requests.push_back({format, target, t ? std::optional<VXAffineTransform>(*t) : std::nullopt, bounds});
        if (fails) return nullptr;
        // Drawing through render() keeps a texture's content the same as that of a pixel buffer
        // asked for with the same format, bounds and colour space.
        Ref<VXImagePixelBuffer> pixels = render(format, bounds, colorSpace);
        return pixels ? manager->createTextureBufferFromPixelBuffer(pixels.get(), target, pixels->boundsRect(), nullptr)
                      : nullptr;
    }

    // The pixels of `bounds` (in the domain's space, with the domain's origin at the test image's
    // (0, 0)).
    Ref<VXImagePixelBuffer> render(VXPixelFormat* format, const DyRect& bounds, DyColorSpace* colorSpace) const {
        // A null format falls back to `native`, as a null colour space does to `space` below.
        VXPixelFormat* f = format ? format : native;
        // Fractional sizes are cut to whole pixels.
        auto w = uint64_t(bounds.size.width), h = uint64_t(bounds.size.height);
        Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(f, w, h, nullptr);
        if (!b || !b->beginUpdatePixels(false, colorSpace ? colorSpace : space.get())) return nullptr;
        // Bytes per pixel: a 32-bit block one pixel wide gives 4, and a 32-bit block two pixels
        // wide gives 2.
        const uint64_t size = f->bitsPerBlock() / 8 / f->pixelBlockWidth();
        // An infinite domain has no corner to measure from, so the test image then starts at (0,
        // 0).
        const double ox = domain ? domain->origin.x : 0, oy = domain ? domain->origin.y : 0;
        for (uint64_t y = 0; y < h; ++y)
            for (uint64_t x = 0; x < w; ++x) {
                // Position within the test image. With a domain origin of 10 and bounds starting
                // at 12, column 3 of the buffer shows column 12 - 10 + 3 = 5.
                const int64_t sx = int64_t(bounds.origin.x - ox) + int64_t(x);
                const int64_t sy = int64_t(bounds.origin.y - oy) + int64_t(y);
                std::vector<uint8_t> p(size, 0);
                // Left of or below the domain the pixel stays zero, because a negative position
                // would turn into a huge number when made unsigned. There is no check at the far
                // edges: beyond the domain's size the pattern simply goes on.
                if (sx >= 0 && sy >= 0) p = vxtest::pixelBytes(f, uint64_t(sx), uint64_t(sy));
                // The row address comes back const, hence the cast. Writing has to stay between
                // beginUpdatePixels() and endUpdatePixels().
                std::memcpy(const_cast<uint8_t*>(vxtest::imageRow(b.get(), y)) + x * size, p.data(), size);
            }
        b->endUpdatePixels();
        b->setCost(cost);
        return b;
    }
};
