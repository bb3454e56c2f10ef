#pragma once
// Reading image files and data: PNG, JPEG, TIFF (pages), GIF (frames), WebP (frames), PDF
// (pages, drawn at 72 dpi), TGA and BMP. Every decoder checks the declared size against the layer's limits
// before it allocates, and a truncated or corrupt file answers an error, never a partial image.
// Decoded images are 8-bit RGBA: straight alpha last, or a skipped last byte when opaque (PDF pages
// and TIFF images with alpha are premultiplied). With deep samples allowed, 16-bit PNG and TIFF
// images and 32-bit float TIFF images keep their samples, grey or RGB, in native byte order.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/url/KsURL.h"

extern const char* const kDyImageErrorDomain;
enum : int64_t {
    kDyImageErrorUnknownType = 1,
    kDyImageErrorCorrupt = 2,
    kDyImageErrorTooLarge = 3,
    kDyImageErrorUnreadable = 4,
    kDyImageErrorBadIndex = 5,
    kDyImageErrorUnsupported = 6,
    kDyImageErrorWrite = 7,
};

extern const char* const kDyImageTypePNG;   // "public.png"
extern const char* const kDyImageTypeJPEG;  // "public.jpeg"
extern const char* const kDyImageTypeTIFF;  // "public.tiff"
extern const char* const kDyImageTypeGIF;   // "public.gif"
extern const char* const kDyImageTypeWebP;  // "public.webp"
extern const char* const kDyImageTypePDF;   // "public.pdf"
extern const char* const kDyImageTypeTGA;   // "com.truevision.tga-image"
extern const char* const kDyImageTypeBMP;   // "com.microsoft.bmp"

// Most frames (pages) a source answers.
inline constexpr size_t kDyImageMaxFrames = 1024;

// The type of a lower-case or mixed-case extension ("jpg" → "public.jpeg"); null when unknown.
const char* DyImageTypeForExtension(const std::string& extension);
std::vector<std::string> DyImageSourceCopyTypeIdentifiers();

// How a file is read.
struct DyImageReadOptions {
    uint64_t maxBytes = 256ull << 20;  // a larger file is refused
};

struct DyImageProperties {
    size_t width = 0, height = 0;  // pixels as stored, before orientation
    int orientation = 1;           // 1–8 as in EXIF; 5–8 swap the axes
    bool hasAlpha = false;
    int depth = 8;  // bits per sample as stored
    DyColorSpaceModel colorModel = DyColorSpaceModel::RGB;
    double dpiWidth = 72, dpiHeight = 72;
    std::string profileName;  // description of an embedded ICC profile
    // Tags of the image's baseline (TIFF) directory and of its EXIF directory, under the names the
    // two standards give them: one number as a number, several as an array, text as a string.
    KsDictionary tiff, exif;
    bool hasThumbnail = false;  // a thumbnail is stored with the image (in its EXIF block)
};

struct DyImageDecodeOptions {
    int subsampleFactor = 1;  // 1, 2, 4 or 8: JPEG decodes at that scale, other types are reduced after
    // Keep 16-bit and float samples as stored (see above); otherwise every image decodes to 8 bits.
    bool allowFloat = false;
    // Opaque 8-bit images as 32-bit pixels with a skipped last byte; otherwise as packed 24-bit RGB.
    bool preferRGB32 = true;
};

struct DyImageThumbnailOptions {
    size_t maxPixelSize = 0;        // the longer side at most this (0: no limit)
    bool createIfAbsent = true;     // without a stored thumbnail, make one from the image itself
    bool applyOrientation = false;  // turn the pixels upright by the image's orientation
};

class DyContext;

class DyImageSource : public KsObject {
    KS_DECLARE_CLASS(DyImageSource)
public:
    struct Frame {
        DyImageProperties properties;
        KsBytes thumbnail;  // the stored thumbnail's encoded bytes
    };
    DyImageSource(const char* type, KsBytes data);
    ~DyImageSource() override;
    const char* type() const { return type_; }
    const KsBytes& data() const { return data_; }
    std::vector<Frame>& frames() { return frames_; }
    const std::vector<Frame>& frames() const { return frames_; }
    // The PDF document of a PDF source.
    Ref<KsObject> document;

    // What a decoder keeps between calls to resume where it stopped (an animation's canvas after
    // the last frame it composed); used only under `decodeLock`.
    struct DecodeState;
    mutable std::mutex decodeLock;
    mutable std::unique_ptr<DecodeState> decodeState;

private:
    const char* type_;
    KsBytes data_;
    std::vector<Frame> frames_;
};

// A copy of the bytes is kept. Null, with an error, when the type is not recognised or the header
// is corrupt or too large.
Ref<DyImageSource> DyImageSourceCreateWithData(const KsBytes& data, Ref<KsError>* error = nullptr);
// A regular file (symbolic links as the last component refused), at most `maxBytes`.
Ref<DyImageSource> DyImageSourceCreateWithPath(const std::string& path, const DyImageReadOptions& options = {},
                                               Ref<KsError>* error = nullptr);
// `file:` URLs only.
Ref<DyImageSource> DyImageSourceCreateWithURL(const KsURL* url, const DyImageReadOptions& options = {},
                                              Ref<KsError>* error = nullptr);
const char* DyImageSourceGetType(const DyImageSource* source);
size_t DyImageSourceGetCount(const DyImageSource* source);
bool DyImageSourceCopyPropertiesAtIndex(const DyImageSource* source, size_t index, DyImageProperties* out,
                                        Ref<KsError>* error = nullptr);
Ref<DyImage> DyImageSourceCreateImageAtIndex(const DyImageSource* source, size_t index,
                                             const DyImageDecodeOptions& options = {}, Ref<KsError>* error = nullptr);
// The pixels of a 4-byte-per-pixel bitmap (width × height as stored, rows `bytesPerRow` apart) as they
// show under EXIF orientation 1–8 (any other value: unchanged), packed; the shown size goes to
// `outWidth` and `outHeight`.
KsBytes DyOrientPixels32(const uint8_t* pixels, size_t width, size_t height, size_t bytesPerRow, int orientation,
                         size_t* outWidth, size_t* outHeight);

enum class DyImageDecodeResult { Decoded, Declined, Failed };

// Decodes image `index` of a PNG or JPEG source straight into `bitmap`'s memory, with no image in
// between: the pixels DyImageSourceCreateImageAtIndex answers with the default options, as stored
// (before orientation), alpha premultiplied (rounded to nearest) or 255 where the image has none.
// The bitmap must be 8-bit RGB in device or generic RGB with alpha premultiplied and last, in
// memory order R, G, B, A, at the image's size; other bitmaps, other types and images that decode
// to another colour space (an embedded profile) or to another layout are declined, and a decline
// writes nothing. A failure gives the error the decode to an image gives, and may leave the bitmap
// partly written.
DyImageDecodeResult DyImageSourceDecodeIntoBitmap(const DyImageSource* source, size_t index, DyContext* bitmap,
                                                  Ref<KsError>* error = nullptr);
// A small version of the image at `index`, 8-bit RGBA: the stored thumbnail when there is one, else
// (unless the options forbid it) the image reduced; scaled down to fit the maximum size. Null, with
// an error, when there is none to answer.
Ref<DyImage> DyImageSourceCreateThumbnailAtIndex(const DyImageSource* source, size_t index,
                                                 const DyImageThumbnailOptions& options = {},
                                                 Ref<KsError>* error = nullptr);
