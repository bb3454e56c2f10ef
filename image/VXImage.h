#pragma once
// The lazy, immutable image value that image ports carry: a provider (the source of pixels), an
// optional affine transformation from the provider's space to the image's, and a domain of
// definition (where pixels exist), asked of the provider on first use. Geometric copies only
// compose transformations and move domains; cropping wraps the provider.
//
// The class keeps the two process-wide registries of the pipeline, filled on first use: the
// provider classes, tried in registration order when an image is made from an arbitrary source,
// and the exporter classes. The classes of other layers enter by name; a name that resolves to no
// class is skipped (logged), so that the pipeline works in builds without those layers.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "image/VXAffineTransform.h"
#include "image/VXImageProvider.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/plist/KsCoding.h"
#include "runtime/VXObject.h"

class DyImage;
class FmImage;
class FyOpenGLBuffer;
class FyPixelBuffer;
class KsBitmapImageRep;
class KsImage;
class LyLayer;
class VXStream;
class VXRegion;
class VXImageManager;
class VXImagePixelBuffer;
class VXImageTextureBuffer;
class VXPixelFormat;
class DyColorSpace;

// Option keys of image initialisation (never saved): a VXRegion object, and a transformation made
// with VXAffineTransformValue.
VX_EXPORT extern const char* const kVXImageOptionDomainOfDefinition;  // ".domainOfDefinition"
VX_EXPORT extern const char* const kVXImageOptionTransformation;      // ".transformation"

// A transformation as an option value (a 4×4 matrix box holding the affine record) and back; a
// value of any other kind answers nothing.
VX_EXPORT KsValue VXAffineTransformValue(const VXAffineTransform& transformation);
VX_EXPORT std::optional<VXAffineTransform> VXAffineTransformFromValue(const KsValue& value);
// "[[m11,m12][m21,m22][tX,tY]]" with six decimals; empty for null.
VX_EXPORT std::string VXStringFromTransformation(const VXAffineTransform* transformation);
// A colour space's name in diagnostics: the shared indexed spaces by name ("GenericRGB",
// "LinearRGB", "709" ...), others by kind with their address ("Device RGB <0x...>", "ICC Based RGB
// \"description\" <0x...>"); empty for null.
VX_EXPORT std::string VXStringFromColorSpace(const DyColorSpace* colorSpace);
// Pairwise equal fields, a null transformation counting as six zeros (so null differs from the
// identity); NaN never compares equal.
VX_EXPORT bool VXEqualTransformations(const VXAffineTransform* a, const VXAffineTransform* b);

class VX_EXPORT VXImage : public VXObject, public KsCoding {
    KS_DECLARE_CLASS(VXImage)
public:
    // `initWithProvider:options:`: a null provider raises. The options may give the domain and the
    // transformation.
    static Ref<VXImage> makeWithProvider(VXImageProvider* provider, const KsDictionary* options);
    // `initWithImage:`: the same provider, transformation and domain, and the other image's
    // forwarded metadata.
    static Ref<VXImage> makeWithImage(const VXImage* image);
    // `initWithData:options:`: an image on a provider made from the data, or null.
    static Ref<VXImage> makeWithData(const KsBytes& data, const KsDictionary* options);
    // `initWithVXImageBuffer:options:`: null for a null buffer or when no provider can be made.
    static Ref<VXImage> makeWithImageBuffer(VXImageBuffer* buffer, const KsDictionary* options);

    // Provider classes: a class that does not implement the contract raises, a class registered
    // twice "is already registered".
    static void registerImageProviderClass(KsClass* cls);
    static std::vector<KsClass*> imageProviderClasses();
    // The registered classes in order: the first that accepts the source and makes a provider wins;
    // null when none does (or for a null source).
    static Ref<VXImage> createImageWithSource(const KsValue& source, const KsDictionary* options);
    // Exporter classes: the same checks; each registration raises the timestamp by one.
    static void registerImageExporterClass(KsClass* cls);
    static std::vector<KsClass*> imageExporterClasses();
    static uint64_t imageExporterRegistryTimestamp();
    // Registers the classes of these names in order (provider or exporter classes); names that
    // resolve to no class are skipped with a log line, classes already registered are left where
    // they are. The first use of the class does this for the pipeline's own lists.
    static void registerImageProviderClassesNamed(const std::vector<std::string>& names);
    static void registerImageExporterClassesNamed(const std::vector<std::string>& names);

    VXImageProvider* provider() const { return provider_.get(); }
    // Null for the identity.
    const VXAffineTransform* transformation() const { return transformation_ ? &*transformation_ : nullptr; }
    // Asked of the provider once; a provider without one raises "Provider must have a domain of
    // definition".
    Ref<VXRegion> domainOfDefinition() const;
    // The infinite domain raises "Inconsistent state".
    DyRect bounds() const;
    bool isInfinite() const;

    // Copies: a new image, or the receiver itself when the operation changes nothing. Each appends
    // its mapping to the transformation and maps the domain with it.
    Ref<VXImage> createTransformedImage(const VXAffineTransform* transformation) const;
    Ref<VXImage> createTranslatedImage(double dx, double dy) const;
    Ref<VXImage> createScaledImage(double sx, double sy) const;
    Ref<VXImage> createScaledImage(double sx, double sy, double cx, double cy) const;
    Ref<VXImage> createRotatedImage(double degrees) const;
    Ref<VXImage> createRotatedImage(double degrees, double cx, double cy) const;
    // Snapped to whole pixels (1/256 tolerance); null when empty or outside a finite domain, the
    // receiver when it holds the whole finite domain. The result has no transformation of its own:
    // the (possibly merged) cropped provider applies it.
    Ref<VXImage> createCroppedImage(const DyRect& rect) const;

    // The image's pixels through a manager (its provider under its transformation): a null
    // manager raises.
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                        const DyRect& bounds, DyColorSpace* colorSpace,
                                                        const KsDictionary* options) const;
    Ref<VXImageTextureBuffer> createTextureBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                            uint32_t target, const DyRect& bounds,
                                                            DyColorSpace* colorSpace,
                                                            const KsDictionary* options) const;

    // The image handed out in another form ("KsImage", "DyImage", "VXStream", "FyPixelBuffer", ...)
    // by the manager's exporter of that type, the image's transformation applied before any the
    // options name ("representation.transformation"); null for a null manager or when nothing
    // makes the type.
    KsValue createRepresentationOfType(const std::string& type, VXImageManager* manager,
                                       const KsDictionary* options) const;
    // As a new video frame: a pixel buffer over a GPU-shareable surface, or an OpenGL buffer the
    // manager's OpenGL context draws the image into; null when none can be made.
    Ref<FyPixelBuffer> createFyPixelBufferForManager(VXImageManager* manager, const KsDictionary* options) const;
    Ref<FyOpenGLBuffer> createFyOpenGLBufferForManager(VXImageManager* manager, const KsDictionary* options) const;
    // The other forms of the exporters, each null when it cannot be made: a 2-D drawing image, an
    // encoded file ("data.type", "data.properties"), a filter image, a toolkit image and bitmap, a
    // layer, and a stream of the pixels on the manager's OpenCL context.
    Ref<DyImage> createDyImageForManager(VXImageManager* manager, const KsDictionary* options) const;
    std::optional<KsBytes> createImageDataForManager(VXImageManager* manager, const KsDictionary* options) const;
    Ref<FmImage> createFmImageForManager(VXImageManager* manager, const KsDictionary* options) const;
    Ref<KsImage> createKsImageForManager(VXImageManager* manager, const KsDictionary* options) const;
    Ref<KsBitmapImageRep> createKsBitmapImageRepForManager(VXImageManager* manager, const KsDictionary* options) const;
    Ref<LyLayer> createLyLayerForManager(VXImageManager* manager, const KsDictionary* options) const;
    Ref<VXStream> createVXStreamForManager(VXImageManager* manager, const KsDictionary* options) const;

    // One image, or images with the same provider, domain bounds, transformation (both missing or
    // both present with equal fields) and metadata.
    static bool equalValues(const VXImage* a, const VXImage* b);

    std::string description() const override;

    // Archiving (image/VXImageArchiving.cpp): one data object, the encoded file the image was read
    // from ("rawData" metadata) or else PNG data; decoding reads it back as a new image.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

protected:
    ~VXImage() override;
    VXImage();

private:
    // A new image on the receiver's provider with `then` appended and the given domain, carrying
    // the forwarded metadata.
    Ref<VXImage> copyWith(const VXAffineTransform& then, Ref<VXRegion> domain) const;
    Ref<VXImage> self() const;

    Ref<VXImageProvider> provider_;
    std::optional<VXAffineTransform> transformation_;
    mutable std::mutex domainLock_;
    mutable Ref<VXRegion> domain_;
};
