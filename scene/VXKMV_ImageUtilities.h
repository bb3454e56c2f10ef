#pragma once
// Pictures for the object layer: standard bitmaps, decodes made upright by their EXIF orientation
// and square pixels by their resolution, thumbnails that avoid decoding large images in full,
// toolkit-image conversions, the engine-image caches keyed by the object an image was made from,
// the key-path split and the GIF data consumer.
//
// A standard bitmap is device RGB, 8 bits per component, premultiplied alpha last, 4 × width bytes
// a row, with pixels of its own. Nothing here caches decoded data. Null in gives null out.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Dy/DyPath.h"
#include "platform/KsApp/KsImage.h"
#include "platform/Rf/RfRuntime.h"

// A new standard bitmap of the sizes truncated to whole pixels; null for a size below one pixel.
Ref<DyContext> VXKMV_CreateDyBitmapContextWithSize(double width, double height);

Ref<DyImage> VXKMV_DyImageFromData(const KsBytes* data);
// The image at the index, turned upright and corrected for unequal resolutions.
Ref<DyImage> VXKMV_DyImageFromDyImageSourceRef(const DyImageSource* source, int32_t index);
Ref<DyImage> VXKMV_DyImageFromDyBitmapContextRef(DyContext* context);
// A standard bitmap of the image's pixel size with the image drawn over all of it.
Ref<DyContext> VXKMV_DyBitmapContextRefFromDyImageRef(const DyImage* image);
Ref<DyContext> VXKMV_DyBitmapContextRefFromData(const KsBytes* data);
Ref<DyContext> VXKMV_DyBitmapContextRefFromKsImage(KsImage* image);

// The drawing transform that turns a W × H image of those properties upright, aspect corrected.
DyAffineTransform VXKMV_OrientationTransform(double width, double height, const DyImageProperties& properties);
// xs and ys of the aspect correction for the resolutions (a resolution of 0 counts as 72).
void VXKMV_AspectCorrection(double dpiX, double dpiY, float* xs, float* ys);

// The widest bitmap representation's image; else, drawn at its pixel size (VXKMV_Size).
Ref<DyImage> VXKMV_DyImageFromKsImage(KsImage* image);
// One representation of the image's pixels, sized in points as in pixels; null for an empty image.
Ref<KsImage> VXKMV_KsImageFromDyImage(const DyImage* image);
Ref<KsImage> VXKMV_KsImageFromDyImageSourceRef(const DyImageSource* source);

// The image stretched over a standard bitmap of width × height with that interpolation.
Ref<DyImage> VXKMV_ThumbnailImageFromDyImage(const DyImage* image, DyInterpolationQuality quality, double width,
                                             double height);
Ref<DyImage> VXKMV_ThumbnailImage(const KsBytes* data, double width, double height);
Ref<DyImage> VXKMV_ThumbnailImageFromSourceRef(const DyImageSource* source, double width, double height);
// A stored thumbnail fitted to the request, else a thumbnail of the image.
Ref<DyImage> VXKMV_FastThumbnailImageFromPath(const std::string& path, double width, double height);
Ref<DyImage> VXKMV_FastThumbnailImageFromSourceRef(const DyImageSource* source, double width, double height);

// Engine images (and image proxies) cached under the object they were made from. The callers hold
// the transaction lock around a look-up and the insertion that follows it.
RfTypeRef VXKMV_CachedImageFromSource(RfTypeRef source);
void VXKMV_CacheImageWithSource(RfTypeRef image, RfTypeRef source);
RfTypeRef VXKMV_CachedImageProxyFromSource(RfTypeRef source);
void VXKMV_CacheImageProxyWithSource(RfTypeRef proxy, RfTypeRef source);

// "a.b.c" gives "a" and "b.c" (true); "abc" gives "abc" and none (false).
bool VXKMV_KitSplitKVCPath(const std::string& path, std::string* first, std::optional<std::string>* rest);

// A data consumer over a byte buffer: each put replaces what it held; release does nothing.
size_t VXKMV_GIFConsumerPutBytes(KsBytes* data, const void* bytes, size_t count);
void VXKMV_GIFConsumerRelease(KsBytes* data);

class DyColor;
// Four components (red, green, blue, alpha) as they are, two (white, alpha) with white as each of
// red, green and blue; any pointer may be null. False, writing nothing, for other counts.
bool VXKMV_GetComponents(const DyColor* color, double* red, double* green, double* blue, double* alpha);
// The colour in device RGB as floats. A colour that has no RGB form (indexed, pattern, Lab and
// colours of unknown spaces) logs "can't convert a non RGB KsColor" and answers false.
bool VXKMV_ColorGetRGBA(const DyColor* color, float* red, float* green, float* blue, float* alpha);
