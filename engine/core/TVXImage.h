#pragma once
// Engine images: the picture a material property or a cube-map face shows. An image is made from
// a URL, from encoded data, from a file path or from a 2-D drawing image; it knows its pixel size
// without decoding (turned upright by the file's orientation, and corrected to square pixels by its
// resolution), and decodes lazily into a cached bitmap: device RGB, 8 bits per component, alpha
// premultiplied and last, rows of exactly 4 × width bytes, drawn upright. Two compressed texture
// containers are read by the engine itself: PVRTC files (the 52-byte header) and DDS files (DXT1,
// DXT3, DXT5, six uncompressed layouts and 8-bit palettes); their headers are checked against the
// data, and a level that the data does not hold is never read.
//
// A dying image posts kTVXNotificationImageWillDie on the platform's process-local centre (its
// address as a number), which empties the resource cache (TVXResourceCache.h) of it.
//
// No lock: an image is used by one thread at a time; the lock count only keeps the bitmap cache
// from being dropped while a reader holds its pixels.

#include <cstdint>
#include <string>

#include "engine/core/TVXEntity.h"
#include "engine/math/TVXMathTypes.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Ks/url/KsURL.h"

enum : uint32_t {
    kTVXImageType1D = 0,
    kTVXImageType2D = 1,
    kTVXImageType3D = 2,
    kTVXImageTypeCubeMap = 3,
};

// Bits of the flags.
enum : uint32_t {
    kTVXImageAlphaKnown = 1u << 0,
    kTVXImageSizeKnown = 1u << 1,
    // Its decoding was refused for the decoded images' limit, and the refusal logged (once).
    kTVXImageDecodeRefused = 1u << 2,
};

struct TVXImagePVRTCInfo {
    uint32_t glInternalFormat;  // 0x84EE
    RfArray* levels;            // of data, largest first
    uint32_t bitsPerPixel;
};

struct TVXImageDDSInfo {
    uint8_t compressed;
    uint8_t swapBytes;
    uint8_t paletted;
    uint32_t blockSize;
    uint32_t blockBytes;
    uint32_t glInternalFormat, glPixelFormat, glPixelType;
    RfArray* levels;  // of data, largest first
};

struct TVXImageBody {
    TVXEntityPart entity;
    KsURL* url;         // retained, or null
    DyContext* bitmap;  // retained cached pixels, or null
    RfTypeRef data;     // retained encoded bytes, or null
    uint32_t lockCount;
    uint8_t hasAlpha;
    uint8_t needsUnpremultiply;
    TVXVector2 size;
    uint32_t flags;
    uint32_t type;
    TVXImagePVRTCInfo* pvrtcInfo;  // owned
    TVXImageDDSInfo* ddsInfo;      // owned
    uint64_t decodedCharge;        // what `bitmap` counts on the account of decoded images
};
using TVXImage = RfInstanceOf<TVXImageBody>;

// "subImage": the faces of a cube map are attributes "subImage-1" to "subImage-6".
extern const char* const kTVXImageSubImageKey;

RfTypeID TVXImageGetTypeID();
RfTypeID VXTVX_ImageGetTypeID();
Ref<TVXImage> TVXImageCreate();
Ref<TVXImage> TVXImageCreateWithURL(const KsURL* url);
Ref<TVXImage> TVXImageCreateWithData(RfTypeRef data);
Ref<TVXImage> TVXImageCreateWithPath(const std::string& path);
Ref<TVXImage> TVXImageCreateWithType(uint32_t type);
// Decoded into a new bitmap at the image's own size.
Ref<TVXImage> TVXImageCreateWithDyImage(DyImage* image);
// The same, then resized to the size truncated to integers; the size is recorded as given.
Ref<TVXImage> TVXImageCreateWithDyImageAndSize(DyImage* image, float width, float height);

KsURL* TVXImageGetURL(TVXImage* image);
RfTypeRef VXTVX_ImageGetData(TVXImage* image);
// Computed once (PVRTC, DDS, the cached bitmap, else the file's properties); (0, 0), asked again
// next time, while no image source opens.
TVXVector2 VXTVX_ImageGetSize(TVXImage* image);
bool VXTVX_ImageHasAlpha(TVXImage* image);
bool TVXImageIsPVRTC(TVXImage* image);
bool TVXImageIsDDS(TVXImage* image);
TVXImagePVRTCInfo* TVXImageGetPVRTCInfo(TVXImage* image);
TVXImageDDSInfo* TVXImageGetDDSInfo(TVXImage* image);
uint32_t TVXImageGetImageType(TVXImage* image);
bool TVXImageNeedsUnpremultiply(TVXImage* image);
void TVXImageSetNeedsUnpremultiply(TVXImage* image, bool needsUnpremultiply);
void TVXImageSetAttribute(TVXImage* image, const char* key, RfTypeRef value);
RfTypeRef TVXImageGetAttribute(TVXImage* image, const char* key);

// The cached bitmap as an image, else image 0 of the data or the file, upright; null when neither.
Ref<DyImage> TVXImageCopyDyImage(TVXImage* image);
// Decodes into the cached bitmap. The bitmaps of all images together hold at most 2 GiB, each
// counted three times (its provider's copy and its texture beside it): an image that would take
// them past it is not decoded, and "Image of W x H pixels refused: the images of the scenes would
// hold more than 2048 MiB decoded" is logged.
void TVXImageCacheBitmap(TVXImage* image);
// Lowers that limit for a test; 0 restores it.
void TVXImageSetDecodedBytesLimitForTesting(uint64_t bytes);
// The cached bitmap; when none is cached and `decode` is set, decoded first.
Ref<DyContext> TVXImageCopyBitmap(TVXImage* image, bool decode);
void* TVXBitmapGetData(DyContext* bitmap);
void VXTVX_ImageLockBitmapData(TVXImage* image);
// Below 0 logs "bad image lock/unlock count" and stays at 0.
void VXTVX_ImageUnlockBitmapData(TVXImage* image);
// Only while unlocked, and only for an image read from a URL (which can decode it again).
void TVXImageReleaseBitmapCache(TVXImage* image);
// Drops what came from the old URL (bitmap, data, records, known size and alpha).
void TVXImageSetURL(TVXImage* image, const KsURL* url);
// Decodes, then forgets the URL; an image that cannot decode keeps it.
void TVXImageUnlinkFromURL(TVXImage* image);
// Redraws the bitmap at the size (truncated) unless it already has it; records the size as given.
void TVXImageResize_(TVXImage* image, float width, float height);
// Fills the image's DDS record from its data or file; false for a header the data does not back.
bool TVXLoadDDS(TVXImage* image);
// Whether bytes hold an image: one that opens as an image source, or a PVRTC or DDS header.
bool TVXImageBytesHoldImage(const uint8_t* bytes, size_t length);
