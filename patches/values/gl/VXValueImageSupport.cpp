/*
 * Produces the pixels of a rectangle of an image in the format and colour space the caller wants.
 * It first settles on a format and colour space the provider can serve, then fetches along one of
 * three paths depending on the image's transformation, and last lets the manager convert whatever
 * still differs. Failure at any step gives a null reference.
 */
#include "patches/values/gl/VXValueImageSupport.h"

#include <algorithm>
#include <cmath>

#include "image/VXRegion.h"
#include "platform/Dy/DyColorSpace.h"

namespace {

// Points are row vectors here: x' = x·m11 + y·m21 + tX. A scale of 2 with a move of 10 inverts to
// 0.5 and -5, so 30 goes back to 10. A zero, infinite or NaN determinant gives nothing.
std::optional<VXAffineTransform> inverted(const VXAffineTransform& t) {
    const double det = t.m11 * t.m22 - t.m12 * t.m21;
    if (!(std::abs(det) > 0) || !std::isfinite(det)) return std::nullopt;
    VXAffineTransform i{t.m22 / det, -t.m12 / det, -t.m21 / det, t.m11 / det, 0, 0};
    i.tX = -(t.tX * i.m11 + t.tY * i.m21);
    i.tY = -(t.tX * i.m12 + t.tY * i.m22);
    return i;
}

// Grows to whole pixels on all sides: x 1.2 with width 2.5 ends at 3.7 and becomes x 1 with width
// 3.
DyRect outward(const DyRect& r) {
    const double x = std::floor(r.origin.x), y = std::floor(r.origin.y);
    return DyRectMake(x, y, std::ceil(r.origin.x + r.size.width) - x, std::ceil(r.origin.y + r.size.height) - y);
}

// Pixels without a colour space of their own are taken as they are: there is nothing to match
// them from.
bool needsNoMatching(DyColorSpace* have, DyColorSpace* want) {
    return !have || have == want || (want && have->isEqual(want));
}

}  // namespace

Ref<VXImagePixelBuffer> VXValueImagePixelBuffer(VXImageManager* manager, const VXImage* image, VXPixelFormat* format,
                                                const DyRect& bounds, DyColorSpace* colorSpace,
                                                const KsDictionary* options) {
    if (!manager || !image || !format) return nullptr;
    // Written as a negated comparison so that NaN sizes are turned away too.
    if (!(bounds.size.width >= 1) || !(bounds.size.height >= 1)) return nullptr;
    VXImageProvider* provider = image->provider();
    std::vector<VXPixelFormat*> served = provider->supportedPixelBufferFormatsForManager(manager);
    if (served.empty()) return nullptr;
    const bool matches = provider->supportsColorMatching();
    // A provider that cannot match colours is asked in its own colour space; the matching is left
    // to the manager afterwards.
    DyColorSpace* asked = matches ? colorSpace : provider->colorSpace();
    // The wanted format comes first because it saves a conversion, then the closest one the search
    // finds, then simply the first served.
    VXPixelFormat* first = std::find(served.begin(), served.end(), format) != served.end()
                               ? format
                               : VXPixelFormat::findPixelFormat(&served, asked, {format});
    if (!first) first = served.front();
    // The chosen format may not accept the colour space, so its default takes over and the last
    // step converts from there.
    if (!first->isValidColorSpace(asked)) asked = first->defaultColorSpace();

    const VXAffineTransform* transformation = image->transformation();
    Ref<VXImageBuffer> result;
    if (!transformation || provider->supportsTransformation()) {
        result = provider->createPixelBufferForManager(manager, first, transformation, bounds, asked, options);
    } else if (transformation->hasIdentityLinearPart()) {
        // A move: the same pixels, asked where they lie in the provider's space.
        const DyRect moved = DyRectMake(bounds.origin.x - transformation->tX, bounds.origin.y - transformation->tY,
                                        bounds.size.width, bounds.size.height);
        // With a move of 100, a rectangle at x 120 is fetched at x 20 in the provider's space.
        result = provider->createPixelBufferForManager(manager, first, nullptr, moved, asked, options);
    } else {
        // The provider works in its own space: ask for the part under the rectangle and let the
        // manager apply the transformation, placed at the origin of that part.
        std::optional<VXAffineTransform> back = inverted(*transformation);
        if (!back) return nullptr;
        DyRect source = outward(back->applyToRect(bounds));
        Ref<VXRegion> domain = provider->domainOfDefinition();
        // Limits the request to where the provider has pixels. An infinite domain sets no limit,
        // and an empty overlap ends in null below.
        if (domain && !domain->isInfinite()) source = DyRectIntersection(source, domain->bounds());
        if (!(source.size.width >= 1) || !(source.size.height >= 1)) return nullptr;
        Ref<VXImagePixelBuffer> part =
            provider->createPixelBufferForManager(manager, first, nullptr, source, asked, options);
        if (!part) return nullptr;
        // The part's own pixels start at (0, 0), so they are first shifted to source.origin and
        // only then transformed.
        const VXAffineTransform placed = VXAffineTransform::concat(
            VXAffineTransform::translation(source.origin.x, source.origin.y), *transformation);
        result =
            manager->_createImageBufferFromImageBuffer(part.get(), format, 0, &placed, bounds, colorSpace, options);
    }
    if (!result) return nullptr;
    // Formats are compared by pointer. A buffer that already fits skips this second pass.
    if (result->pixelFormat() != format || !needsNoMatching(result->colorSpace(), colorSpace))
        result = manager->_createImageBufferFromImageBuffer(result.get(), format, 0, nullptr, DyRectMake(0, 0, 0, 0),
                                                            colorSpace, options);
    return Ref<VXImagePixelBuffer>(ksCast<VXImagePixelBuffer>(result.get()));
}
