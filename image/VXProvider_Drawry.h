#pragma once
// The 2-D drawing provider: images made from files, file data, decoded image sources, 2-D images,
// 2-D layers and 2-D paths. It fills pixel buffers in every format a 2-D bitmap context draws into, and does
// crops, transformations and colour matching itself. A request that matches the decoded image's
// own layout is answered without copying: the buffer wraps the image's bytes and keeps the image
// alive.
//
// Files are read through the image-file layer: `file:` URLs and regular files only, with its size
// cap; PDF data and files show one page.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "image/VXCroppedProviderFor.h"
#include "image/VXImageProvider.h"
#include "platform/Dy/DyImage.h"

class DyContext;
class DyLayer;
class DyImageSource;
class KsURL;
class DyPath;

// Creation options.
extern const char* const kVXProviderDrawryPageNumber;       // "drawry.pageNumber", from 1
extern const char* const kVXProviderDrawryImageIndex;       // "drawry.imageIndex", from 0
extern const char* const kVXProviderDrawryExifOrientation;  // "drawry.exifOrientation", 1 to 8
// An array of numbers: (gray, alpha), (red, green, blue, alpha) or (cyan, magenta, yellow, black,
// alpha), in the generic space of that model.
extern const char* const kVXProviderDrawryBackgroundColor;  // "drawry.backgroundColor"
// Request options set by the cropped wrapper: a rectangle and a transformation value.
extern const char* const kVXProviderDrawryCroppingRect;    // "VXProvider_Drawry.croppingRect"
extern const char* const kVXProviderDrawryTransformation;  // "VXProvider_Drawry.transformation"
// The request's quality hint: -1 low, 0 normal, 1 high.
extern const char* const kVXImageManagerHintQuality;  // "imageManager.hint.quality"

class VXProvider_Drawry : public VXImageProvider {
    KS_DECLARE_CLASS(VXProvider_Drawry)
public:
    // The class-level answers: URLs, data, 2-D images, image sources, layers and paths.
    static bool isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5);
    static Ref<VXImageProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options);

    // Null when the source cannot be read. Data of fewer than 4 bytes never makes a provider.
    static Ref<VXProvider_Drawry> makeWithURL(const KsURL* url, const KsDictionary* options);
    static Ref<VXProvider_Drawry> makeWithData(const KsBytes& data, const KsDictionary* options);
    // A 2-D image, an image source, a layer or a path; a null source or one of another kind raises.
    static Ref<VXProvider_Drawry> makeWithDySource(KsObject* source, const KsDictionary* options);

    // The orientation transform from the pixel grid to the image's own space.
    VXAffineTransform imageTransform() const { return transform_; }
    VXMD5 providerMD5() const override { return md5_; }
    std::string sourceRepresentationType() const override;
    // For an image source, the decoded frame.
    KsValue sourceRepresentation() const override;
    Ref<VXRegion> domainOfDefinition() const override;
    DyColorSpace* colorSpace() const override { return colorSpace_.get(); }
    bool hasAlpha() const override { return hasAlpha_; }
    VXPixelFormat* nativePixelFormat() const override { return nativeFormat_; }
    bool supportsCropping() const override { return true; }
    bool supportsTransformation() const override { return true; }
    bool supportsColorMatching() const override { return true; }
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager* manager) const override;
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                        const VXAffineTransform* transformation, const DyRect& bounds,
                                                        DyColorSpace* colorSpace, const KsDictionary* options) override;
    Ref<VXImageProvider> createOptimizedProviderWithTransformation(const VXAffineTransform* transformation,
                                                                   const DyRect& cropping) const override;

    // The native format of a layout in a colour space, or null; `colorSpace` becomes generic RGB for
    // models the formats do not cover (and for monochrome with alpha).
    static VXPixelFormat* nativeFormatForLayout(Ref<DyColorSpace>& colorSpace, bool hasAlpha, uint32_t bitmapInfo,
                                                size_t bitsPerPixel);
    // The transform of an EXIF orientation (1 to 8; other values give the identity) for a W × H grid.
    static VXAffineTransform orientationTransform(int orientation, double width, double height);

protected:
    VXProvider_Drawry();
    ~VXProvider_Drawry() override;

private:
    bool setUp(KsObject* source, const KsDictionary* options);
    // The frame at full size or subsampled, decoded under the mutex; null when decoding fails.
    Ref<DyImage> decodedFrame(int subsample) const;

    Ref<KsObject> source_;
    uint64_t index_ = 0;
    DyRect bounds_{};
    Ref<VXRegion> domain_;
    Ref<DyColorSpace> colorSpace_;
    bool hasAlpha_ = false;
    VXPixelFormat* nativeFormat_ = nullptr;
    VXAffineTransform transform_;
    std::vector<VXPixelFormat*> pixelFormats_;
    VXMD5 md5_{};
    double imageWidth_ = 0, imageHeight_ = 0;
    mutable Ref<DyImage> cachedImage_;
    mutable std::mutex mutex_;
    Ref<DyColorSpace> backgroundSpace_;
    std::vector<double> backgroundColor_;
};

// Carries a crop and a transformation and hands both to the 2-D provider as request options.
using VXCroppedProvider_Drawry =
    VXCroppedProviderFor<VXProvider_Drawry, kVXProviderDrawryCroppingRect, kVXProviderDrawryTransformation>;
template <>
KsClass* VXCroppedProvider_Drawry::staticClass();

// Convenience makers of images on the 2-D provider; null when the source is null, out of range or
// no provider can be made.
Ref<VXImage> VXImageCreateWithURL(const KsURL* url, const KsDictionary* options);
Ref<VXImage> VXImageCreateWithFile(const std::string& path, const KsDictionary* options);
Ref<VXImage> VXImageCreateWithDyImage(DyImage* image, const KsDictionary* options);
Ref<VXImage> VXImageCreateWithDyPath(DyPath* path, const KsDictionary* options);
// The layer's pixels at the time each buffer is made, over (0, 0) to its size.
Ref<VXImage> VXImageCreateWithDyLayer(DyLayer* layer, const KsDictionary* options);
Ref<VXImage> VXImageCreateWithDyImageSource(DyImageSource* source, size_t index, const KsDictionary* options);
// What the frames or pages of one file may decode to together, by their declared sizes at 4 bytes
// a pixel (an animation's canvas once per frame): the one-image limit, so that a file of many
// frames cannot multiply it.
inline constexpr uint64_t kVXImageSourceMaxDecodedBytes = uint64_t(1) << 30;
// One image per frame or page of the data, up to the frame that would take the frames past
// `maxBytes` (logged; the first frame always comes); null when it opens as no
// image file.
std::optional<std::vector<Ref<VXImage>>> VXImageCreateAllImagesFromData(
    const KsBytes& data, const KsDictionary* options, uint64_t maxBytes = kVXImageSourceMaxDecodedBytes);
// The bytes the first image of the data (or all the frames VXImageCreateAllImagesFromData
// answers) decode to by their declared sizes, at 4 bytes a pixel; nothing when it opens as no
// image file.
std::optional<uint64_t> VXImageDeclaredDecodedBytes(const KsBytes& data, bool allFrames);
// The readable file-name extensions and type identifiers.
const std::vector<std::string>& VXImageFileExtensions();
const std::vector<std::string>& VXImageFileTypes();

namespace detail {
// Sets a 2-D context's antialiasing and interpolation for a request's quality hint: on and high
// for 0 and 1, off and low for -1; any other value leaves the context as it is.
void VXDyContextApplyQualityHint(DyContext* context, int64_t quality);
// Fills a CMYK buffer (CMYK8, KYMC8, CMYK16, CMYKf) with opaque black ink, written straight into its
// pixels; other formats are left alone.
void VXPixelBufferFillBlackInk(VXImagePixelBuffer* buffer, VXPixelFormat* format);
}  // namespace detail
