/*
 * Decodes, turns, scales and converts images between decoder sources, bitmaps, toolkit images and
 * raw data, with small helpers for the shared cache, key paths and colours. Drawing follows one
 * pattern: make a bitmap of the target size, draw into it under a saved state, then take an image
 * of the result. Orientation and unequal resolution are resolved in a single transform, shared by
 * the full decode and the decoded thumbnails. The fast thumbnail tries a picture stored with the
 * source first and falls back to decoding.
 */
#include "scene/VXKMV_ImageUtilities.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/TVXResourceCache.h"
#include "platform/Dy/DyColor.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/KsApp/KsBitmapImageRep.h"
#include "scene/VXKMV_ImagePixelSize.h"
#include "scene/VXKMV_KitUtilities.h"

namespace {

int orientationOf(const DyImageProperties& properties) {
    const int o = properties.orientation;
    // A value outside 1 to 8, such as 0, counts as upright, so the switch and the side swaps below
    // can rely on the range.
    return o >= 1 && o <= 8 ? o : 1;
}

double dpiOrDefault(double dpi) { return dpi > 0 ? dpi : 72; }

// The drawing state kept while an image is drawn, so that nothing leaks into the next drawing.
void drawImage(DyContext* bitmap, const DyImage* image, DyRect rect, const DyAffineTransform* transform,
               DyInterpolationQuality quality) {
    DyContextSaveGState(bitmap);
    DyContextSetInterpolationQuality(bitmap, quality);
    // Joined to the context before drawing, so with a transform rect is given in the image's own
    // coordinates, not the bitmap's.
    if (transform) DyContextConcatCTM(bitmap, *transform);
    DyContextDrawImage(bitmap, rect, image);
    DyContextRestoreGState(bitmap);
}

bool propertiesAt(const DyImageSource* source, size_t index, DyImageProperties* out) {
    return DyImageSourceCopyPropertiesAtIndex(source, index, out);
}

// Chooses an image of the source, then a decoding factor, decodes, and draws at the target size.
// Mode 0 subsamples as soon as the longer side is at least twice the target's; the other mode does
// so only for sources with a side of 10000 pixels or more, and less strongly.
Ref<DyImage> thumbnailOfSource(const DyImageSource* source, int mode, double width, double height) {
    if (!source) return nullptr;
    const size_t count = DyImageSourceGetCount(source);
    if (count == 0) return nullptr;
    size_t chosen = 0;
    // Looks for the smallest image that still covers the target. For 200 × 200 out of squares of
    // 1024, 256 and 128 pixels, 1024 is taken first, 256 replaces it and 128 is too small. A
    // replacement must be smaller in both width and height; when no image covers the target, the
    // first one is used.
    if (count > 1) {
        double bestWidth = std::numeric_limits<float>::max(), bestHeight = std::numeric_limits<float>::max();
        for (size_t i = 0; i < count; ++i) {
            DyImageProperties p;
            if (!propertiesAt(source, i, &p) || p.width == 0 || p.height == 0) continue;
            const double w = static_cast<double>(p.width), h = static_cast<double>(p.height);
            if (w >= width && h >= height && w < bestWidth && h < bestHeight) {
                chosen = i;
                bestWidth = w;
                bestHeight = h;
            }
        }
    }
    DyImageProperties properties;
    // Unreadable properties leave the size at 0, so the factor stays 0 and the image is decoded in
    // full and drawn as upright.
    const bool known = propertiesAt(source, chosen, &properties);
    const int64_t sw = known ? static_cast<int64_t>(properties.width) : 0;
    const int64_t sh = known ? static_cast<int64_t>(properties.height) : 0;

    int64_t factor = 0;
    if (mode == 0) {
        const float m = static_cast<float>(std::max(width, height));
        // 4000 × 3000 for a 300 × 300 target gives 13.3, cut to 13, and so a subsampling of 8. The
        // test keeps a target of 0 from being divided by.
        if (m != 0) factor = static_cast<int64_t>(static_cast<float>(std::max(sw, sh)) / m);
    } else if (sw >= 10000 || sh >= 10000) {
        float f = static_cast<float>(std::max(sw, sh)) / static_cast<float>(std::max(width, height));
        // Halving leaves the decoded picture about twice the target or more, so drawing still
        // scales down: 12000 pixels for 1000 give 12, then 6, hence a subsampling of 4 and 3000
        // decoded pixels.
        if (f > 2) f /= 2;
        factor = static_cast<int64_t>(f);
    }
    Ref<DyImage> image;
    bool subsampled = false;
    if (factor > 1) {
        // The decoder offers factors 2, 4 and 8: the largest that does not pass the one asked for.
        DyImageDecodeOptions options;
        options.subsampleFactor = factor >= 8 ? 8 : factor >= 4 ? 4 : 2;
        Ref<DyImage> reduced = DyImageSourceCreateImageAtIndex(source, chosen, options);
        // The reduced picture counts only when it is narrower than the source. If the decoder
        // fails or returns the full size, the plain decode below runs instead.
        if (reduced && DyImageGetWidth(reduced.get()) > 0 &&
            static_cast<int64_t>(DyImageGetWidth(reduced.get())) < sw) {
            image = reduced;
            subsampled = true;
        }
    }
    if (!image) image = DyImageSourceCreateImageAtIndex(source, chosen);
    if (!image) return nullptr;

    Ref<DyContext> bitmap = VXKMV_CreateDyBitmapContextWithSize(width, height);
    if (!bitmap) return nullptr;
    // Measured on the decoded image, not taken from the properties, since subsampling may have
    // made it smaller.
    const double w = static_cast<double>(DyImageGetWidth(image.get()));
    const double h = static_cast<double>(DyImageGetHeight(image.get()));
    const int orientation = known ? orientationOf(properties) : 1;
    const DyInterpolationQuality quality = subsampled ? DyInterpolationQuality::High : DyInterpolationQuality::Default;
    if (orientation >= 2) {
        DyAffineTransform t = VXKMV_OrientationTransform(w, h, properties);
        // Orientations 5 to 8 swap the sides. The larger ratio makes the turned picture cover the
        // target, and the excess falls outside the bitmap. A decoded 4000 × 3000 image with
        // orientation 6 and equal resolutions stands 3000 × 4000; for 300 × 300 the ratios are 0.1
        // and 0.075, so it is drawn at 300 × 400.
        const double ow = orientation <= 4 ? w : h, oh = orientation <= 4 ? h : w;
        const float s = std::max(static_cast<float>(width / ow), static_cast<float>(height / oh));
        // The orientation first, then the uniform scale.
        const DyAffineTransform scaled{t.a * s, t.b * s, t.c * s, t.d * s, t.tx * s, t.ty * s};
        drawImage(bitmap.get(), image.get(), DyRectMake(0, 0, w, h), &scaled, quality);
    } else {
        drawImage(bitmap.get(), image.get(), DyRectMake(0, 0, width, height), nullptr, quality);
    }
    return DyBitmapContextCreateImage(bitmap.get());
}

RfTypeRef cached(RfTypeRef source) {
    if (!source) return nullptr;
    return TVXResourceCacheGetResource(TVXResourceCacheGetSharedInstance(), source);
}

void cache(RfTypeRef resource, RfTypeRef source) {
    if (!resource || !source) return;
    // The cache takes the source, its lookup key, before the resource, the reverse of this
    // function's own argument order.
    TVXResourceCacheAddResource(TVXResourceCacheGetSharedInstance(), source, resource);
}

}  // namespace

Ref<DyContext> VXKMV_CreateDyBitmapContextWithSize(double width, double height) {
    // The negated comparisons refuse NaN as well. A side below 1 would truncate to 0, and the
    // upper bound keeps the casts and the row size of 4 × w bytes in range. A width of 100.9 gives
    // 100 pixels.
    if (!(width >= 1) || !(height >= 1) || width > 1e9 || height > 1e9) return nullptr;
    const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
    return DyBitmapContextCreate(nullptr, w, h, 8, 4 * w, space.get(), kDyImageAlphaPremultipliedLast);
}

// Stretches the axis with the lower resolution and never shrinks the other: 72 by 144 dots per
// inch gives xs 2 and ys 1. A resolution of 0 or below counts as 72, so two absent values give 1
// and 1.
void VXKMV_AspectCorrection(double dpiX, double dpiY, float* xs, float* ys) {
    const double x = dpiOrDefault(dpiX), y = dpiOrDefault(dpiY);
    *xs = x < y ? static_cast<float>(y / x) : 1.0f;
    *ys = y < x ? static_cast<float>(x / y) : 1.0f;
}

// Maps the image as stored to its upright position. Flips and turns send coordinates negative, and
// the translation brings the result back to start at (0, 0). For 400 × 300 at equal resolutions,
// orientation 6 maps (x, y) to (y, 400 - x), filling 300 × 400. Orientations 5 to 8 need a target
// of H × W, not W × H.
DyAffineTransform VXKMV_OrientationTransform(double width, double height, const DyImageProperties& properties) {
    float xs = 1, ys = 1;
    VXKMV_AspectCorrection(properties.dpiWidth, properties.dpiHeight, &xs, &ys);
    const double W = width * xs, H = height * ys;
    switch (orientationOf(properties)) {
        case 2: return {-xs, 0, 0, ys, W, 0};
        case 3: return {-xs, 0, 0, -ys, W, H};
        case 4: return {xs, 0, 0, -ys, 0, H};
        case 5: return {0, -xs, -ys, 0, H, W};
        case 6: return {0, -xs, ys, 0, 0, W};
        case 7: return {0, xs, ys, 0, 0, 0};
        case 8: return {0, xs, -ys, 0, H, 0};
        default: return {xs, 0, 0, ys, 0, 0};
    }
}

Ref<DyImage> VXKMV_DyImageFromDyImageSourceRef(const DyImageSource* source, int32_t index) {
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
    if (!source || index < 0) return nullptr;
    Ref<DyImage> decoded = DyImageSourceCreateImageAtIndex(source, static_cast<size_t>(index));
    if (!decoded) return nullptr;
    DyImageProperties properties;
    if (!propertiesAt(source, static_cast<size_t>(index), &properties)) return decoded;
    const int orientation = orientationOf(properties);
    // Upright images come back as decoded; the resolution correction is applied only together with
    // a turn or flip.
    if (orientation < 2) return decoded;
    const double w = static_cast<double>(DyImageGetWidth(decoded.get()));
    const double h = static_cast<double>(DyImageGetHeight(decoded.get()));
    float xs = 1, ys = 1;
    VXKMV_AspectCorrection(properties.dpiWidth, properties.dpiHeight, &xs, &ys);
    // The same W and H that the transform computes, since bitmap and transform must agree. 400 ×
    // 300 with orientation 6 at 72 by 144 dots per inch gives W 800 and H 300, and so a bitmap of
    // 300 × 800.
    const double W = w * xs, H = h * ys;
    Ref<DyContext> bitmap =
        orientation <= 4 ? VXKMV_CreateDyBitmapContextWithSize(W, H) : VXKMV_CreateDyBitmapContextWithSize(H, W);
    if (!bitmap) return nullptr;
    const DyAffineTransform t = VXKMV_OrientationTransform(w, h, properties);
    drawImage(bitmap.get(), decoded.get(), DyRectMake(0, 0, w, h), &t, DyInterpolationQuality::Default);
    return DyBitmapContextCreateImage(bitmap.get());
}

Ref<DyImage> VXKMV_DyImageFromData(const KsBytes* data) {
    if (!data || data->empty()) return nullptr;
    Ref<DyImageSource> source = DyImageSourceCreateWithData(*data);
    return source ? VXKMV_DyImageFromDyImageSourceRef(source.get(), 0) : nullptr;
}

Ref<DyImage> VXKMV_DyImageFromDyBitmapContextRef(DyContext* context) {
    return context ? DyBitmapContextCreateImage(context) : nullptr;
}

Ref<DyContext> VXKMV_DyBitmapContextRefFromDyImageRef(const DyImage* image) {
    if (!image) return nullptr;
    const double w = static_cast<double>(DyImageGetWidth(image)), h = static_cast<double>(DyImageGetHeight(image));
    Ref<DyContext> bitmap = VXKMV_CreateDyBitmapContextWithSize(w, h);
    if (!bitmap) return nullptr;
    drawImage(bitmap.get(), image, DyRectMake(0, 0, w, h), nullptr, DyInterpolationQuality::Default);
    return bitmap;
}

Ref<DyContext> VXKMV_DyBitmapContextRefFromData(const KsBytes* data) {
    Ref<DyImage> image = VXKMV_DyImageFromData(data);
    // A failed decode arrives here as null and is answered with null, so no test is needed in
    // between.
    return VXKMV_DyBitmapContextRefFromDyImageRef(image.get());
}

// Prefers bitmap representations and returns the widest, the first of equals, at its own pixel
// size without redrawing. Only an image that has none is drawn into a new bitmap, and on that path
// VXKMV_Size may resize the caller's image.
Ref<DyImage> VXKMV_DyImageFromKsImage(KsImage* image) {
    if (!image) return nullptr;
    const KsImageRep* widest = nullptr;
    for (const Ref<KsImageRep>& rep : image->representations()) {
        if (!dynamic_cast<const KsBitmapImageRep*>(rep.get())) continue;
        if (!widest || VXKMV_PixelsWide(rep.get()) > VXKMV_PixelsWide(widest)) widest = rep.get();
    }
    if (widest) return widest->createDyImage();
    const DySize size = VXKMV_Size(image);
    if (!(size.width > 0 && size.height > 0)) return nullptr;
    KsImageRep* best = image->bestRepresentationForPixelSize(size);
    if (!best) return nullptr;
    Ref<DyImage> picture = best->createDyImage();
    if (!picture) return nullptr;
    Ref<DyContext> bitmap = VXKMV_CreateDyBitmapContextWithSize(size.width, size.height);
    if (!bitmap) return nullptr;
    drawImage(bitmap.get(), picture.get(), DyRectMake(0, 0, size.width, size.height), nullptr,
              DyInterpolationQuality::Default);
    return DyBitmapContextCreateImage(bitmap.get());
}

Ref<DyContext> VXKMV_DyBitmapContextRefFromKsImage(KsImage* image) {
    Ref<DyImage> picture = VXKMV_DyImageFromKsImage(image);
    return VXKMV_DyBitmapContextRefFromDyImageRef(picture.get());
}

Ref<KsImage> VXKMV_KsImageFromDyImage(const DyImage* image) {
    if (!image) return nullptr;
    const size_t w = DyImageGetWidth(image), h = DyImageGetHeight(image);
    if (w == 0 || h == 0) return nullptr;
    Ref<KsBitmapImageRep> rep = KsBitmapImageRep::makeWithDyImage(image);
    if (!rep) return nullptr;
    // One point per pixel, so the image's size in points states its pixel size directly.
    Ref<KsImage> result = KsImage::makeWithSize(DySize{static_cast<double>(w), static_cast<double>(h)});
    result->addRepresentation(rep.get());
    return result;
}

Ref<KsImage> VXKMV_KsImageFromDyImageSourceRef(const DyImageSource* source) {
    Ref<DyImage> image = VXKMV_DyImageFromDyImageSourceRef(source, 0);
    return VXKMV_KsImageFromDyImage(image.get());
}

Ref<DyImage> VXKMV_ThumbnailImageFromDyImage(const DyImage* image, DyInterpolationQuality quality, double width,
                                             double height) {
    if (!image) return nullptr;
    Ref<DyContext> bitmap = VXKMV_CreateDyBitmapContextWithSize(width, height);
    if (!bitmap) return nullptr;
    // Fills the whole target, so the proportions change when width and height do not match the
    // image's.
    drawImage(bitmap.get(), image, DyRectMake(0, 0, width, height), nullptr, quality);
    return DyBitmapContextCreateImage(bitmap.get());
}

Ref<DyImage> VXKMV_ThumbnailImage(const KsBytes* data, double width, double height) {
    if (!data || data->empty()) return nullptr;
    Ref<DyImageSource> source = DyImageSourceCreateWithData(*data);
    return thumbnailOfSource(source.get(), 1, width, height);
}

Ref<DyImage> VXKMV_ThumbnailImageFromSourceRef(const DyImageSource* source, double width, double height) {
    return thumbnailOfSource(source, 1, width, height);
}

Ref<DyImage> VXKMV_FastThumbnailImageFromSourceRef(const DyImageSource* source, double width, double height) {
    if (!source || DyImageSourceGetCount(source) == 0) return thumbnailOfSource(source, 0, width, height);
    DyImageThumbnailOptions options;
    options.maxPixelSize = static_cast<size_t>(std::max(width, height));
    // Only a thumbnail that already exists is wanted here; without one, the decoding path takes
    // over.
    options.createIfAbsent = false;
    options.applyOrientation = true;
    Ref<DyImage> stored = DyImageSourceCreateThumbnailAtIndex(source, 0, options);
    if (!stored) return thumbnailOfSource(source, 0, width, height);
    const double tw = static_cast<double>(DyImageGetWidth(stored.get()));
    const double th = static_cast<double>(DyImageGetHeight(stored.get()));
    if (tw == 0) return stored;
    const double dx = width - tw, dy = height - th;
    // A stored picture at most one pixel short in each direction is returned without redrawing, so
    // the result can be slightly smaller than asked: 160 × 119 for 160 × 120.
    if (dx >= 0 && dx <= 1 && dy >= 0 && dy <= 1) return stored;

    DyImageProperties properties;
    const int orientation = propertiesAt(source, 0, &properties) ? properties.orientation : 1;
    // The stored picture was requested already turned, so the orientation only chooses which
    // direction is cropped. A 160 × 120 picture for 160 × 100 has scale 1 and an excess of -20, so
    // offsetY becomes -10 and extraH 20, a centred cut. Without a negative excess these stay 0 and
    // the picture fills the target.
    float offsetX = 0, offsetY = 0, extraW = 0, extraH = 0;
    if (orientation < 5) {
        const float scale = static_cast<float>(width / tw);
        const float excess = static_cast<float>(height) - static_cast<float>(th) * scale;
        if (excess < 0) {
            offsetY = excess / 2;
            extraH = -excess;
        }
    } else if (th != 0) {
        const float scale = static_cast<float>(height / th);
        const float excess = static_cast<float>(width) - static_cast<float>(tw) * scale;
        if (excess < 0) {
            offsetX = excess / 2;
            extraW = -excess;
        }
    }
    Ref<DyContext> bitmap = VXKMV_CreateDyBitmapContextWithSize(width, height);
    if (!bitmap) return thumbnailOfSource(source, 0, width, height);
    DyContextSaveGState(bitmap.get());
    // The crop reaches one pixel beyond each cut edge, so that no blended border shows.
    if (static_cast<int64_t>(offsetY) != 0) {
        // With the numbers above, extraH becomes 22 and the shift -11, so the picture spans -11 to
        // 111 over a bitmap 100 high. The 2 and the 1 belong together: changing one alone moves
        // the cut off centre.
        extraH += 2;
        DyContextTranslateCTM(bitmap.get(), 0, offsetY - 1);
    } else if (static_cast<int64_t>(offsetX) != 0) {
        extraW += 2;
        DyContextTranslateCTM(bitmap.get(), offsetX - 1, 0);
    }
    DyContextSetInterpolationQuality(bitmap.get(), DyInterpolationQuality::Default);
    DyContextDrawImage(bitmap.get(), DyRectMake(0, 0, width + extraW, height + extraH), stored.get());
    DyContextRestoreGState(bitmap.get());
    Ref<DyImage> result = DyBitmapContextCreateImage(bitmap.get());
    return result ? result : thumbnailOfSource(source, 0, width, height);
}

Ref<DyImage> VXKMV_FastThumbnailImageFromPath(const std::string& path, double width, double height) {
    Ref<DyImageSource> source = DyImageSourceCreateWithPath(path);
    if (!source || DyImageSourceGetCount(source.get()) == 0) return nullptr;
    return VXKMV_FastThumbnailImageFromSourceRef(source.get(), width, height);
}

// Images and proxies go through the same shared cache, with the source as the key.
RfTypeRef VXKMV_CachedImageFromSource(RfTypeRef source) { return cached(source); }
void VXKMV_CacheImageWithSource(RfTypeRef image, RfTypeRef source) { cache(image, source); }
RfTypeRef VXKMV_CachedImageProxyFromSource(RfTypeRef source) { return cached(source); }
void VXKMV_CacheImageProxyWithSource(RfTypeRef proxy, RfTypeRef source) { cache(proxy, source); }

// Splits at the first dot only: "a.b.c" gives "a" and "b.c". Without a dot the whole path is
// first, rest is reset to no value and the answer is false. Either output may be null.
bool VXKMV_KitSplitKVCPath(const std::string& path, std::string* first, std::optional<std::string>* rest) {
    const size_t dot = path.find('.');
    if (dot == std::string::npos) {
        if (first) *first = path;
        if (rest) rest->reset();
        return false;
    }
    if (first) *first = path.substr(0, dot);
    if (rest) *rest = path.substr(dot + 1);
    return true;
}

size_t VXKMV_GIFConsumerPutBytes(KsBytes* data, const void* bytes, size_t count) {
    if (!data) return 0;
    const auto* begin = static_cast<const uint8_t*>(bytes);
    data->assign(begin, begin + (bytes ? count : 0));
    return count;
}

// Frees nothing, so the byte buffer outlives the consumer and stays with its owner.
void VXKMV_GIFConsumerRelease(KsBytes*) {}

// Goes by the number of components, not by the colour space: four are read as red, green, blue and
// alpha, two as grey and alpha, with the grey copied to all three colours. Another count, such as
// the five of CMYK with alpha, answers false and leaves the outputs untouched. Null outputs are
// skipped.
bool VXKMV_GetComponents(const DyColor* color, double* red, double* green, double* blue, double* alpha) {
    if (!color) return false;
    const std::vector<double>& c = color->components();
    if (c.size() == 4) {
        if (red) *red = c[0];
        if (green) *green = c[1];
        if (blue) *blue = c[2];
        if (alpha) *alpha = c[3];
        return true;
    }
    if (c.size() == 2) {
        if (red) *red = c[0];
        if (green) *green = c[0];
        if (blue) *blue = c[0];
        if (alpha) *alpha = c[1];
        return true;
    }
    return false;
}

bool VXKMV_ColorGetRGBA(const DyColor* color, float* red, float* green, float* blue, float* alpha) {
    if (!color) return false;
    // A colour without a colour space counts as Unknown and is refused below.
    const DyColorSpaceModel model = color->colorSpace() ? color->colorSpace()->model() : DyColorSpaceModel::Unknown;
    const bool convertible =
        !color->components().empty() &&
        (model == DyColorSpaceModel::RGB || model == DyColorSpaceModel::Monochrome || model == DyColorSpaceModel::CMYK);
    if (!convertible) {
        VXKMV_LOG_WARN("can't convert a non RGB KsColor");
        return false;
    }
    double rgba[4] = {0, 0, 0, 0};
    color->getRGBA(rgba);
    // Rebuilt as an RGB colour so that grey and CMYK input reach VXKMV_GetComponents in its
    // four-component form. The outputs are written only after that succeeds and, unlike there,
    // must not be null.
    Ref<DyColor> rgb = DyColor::makeRGB(rgba[0], rgba[1], rgba[2], rgba[3]);
    double r = 0, g = 0, b = 0, a = 0;
    if (!VXKMV_GetComponents(rgb.get(), &r, &g, &b, &a)) return false;
    *red = static_cast<float>(r);
    *green = static_cast<float>(g);
    *blue = static_cast<float>(b);
    *alpha = static_cast<float>(a);
    return true;
}
