#pragma once
// The provider of images of the filter layer (FmImage): a lazy recipe that the filter layer renders
// on demand into host memory (through the calling thread's bitmap filter context) or straight into
// a texture (through the OpenGL context's filter context). Transformations and crops change the
// recipe; colour matching sets the output colour space of the context.

#include <mutex>
#include <vector>

#include "image/VXImageProvider.h"
#include "platform/Fm/FmImage.h"

// The request option that compiles instead of drawing.
extern const char* const kVXImageManagerImageBufferPrecompilation;  // "imageManager.imageBuffer.precompilation"

class VXProvider_Filtrum : public VXImageProvider {
    KS_DECLARE_CLASS(VXProvider_Filtrum)
public:
    // A null image raises; an image with an empty extent makes no provider.
    static Ref<VXProvider_Filtrum> make(FmImage* image, const KsDictionary* options);
    static bool isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5);
    static Ref<VXImageProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options);

    FmImage* image() const { return image_.get(); }
    std::string sourceRepresentationType() const override { return "FmImage"; }
    KsValue sourceRepresentation() const override { return KsValue(image_); }
    Ref<VXRegion> domainOfDefinition() const override;
    // Generic linear RGB.
    DyColorSpace* colorSpace() const override;
    bool hasAlpha() const override { return true; }
    bool supportsCropping() const override { return true; }
    bool supportsTransformation() const override { return true; }
    bool supportsColorMatching() const override { return true; }
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager* manager) const override;
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                        const VXAffineTransform* transformation, const DyRect& bounds,
                                                        DyColorSpace* colorSpace, const KsDictionary* options) override;
    // The rectangle target, then the 2-D target.
    std::vector<uint32_t> supportedTextureBufferTargetsForManager(VXImageManager* manager) const override;
    // None unless the thread's OpenGL context runs the filter layer accelerated.
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForManager(VXImageManager* manager) const override;
    Ref<VXImageTextureBuffer> createTextureBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                            uint32_t target, const VXAffineTransform* transformation,
                                                            const DyRect& bounds, DyColorSpace* colorSpace,
                                                            const KsDictionary* options) override;
    Ref<VXImageProvider> createOptimizedProviderWithTransformation(const VXAffineTransform* transformation,
                                                                   const DyRect& cropping) const override;

protected:
    VXProvider_Filtrum();
    ~VXProvider_Filtrum() override;

private:
    Ref<FmImage> image_;
    Ref<VXRegion> domain_;
    std::vector<VXPixelFormat*> pixelFormats_;
    std::vector<VXPixelFormat*> textureFormats_;
    mutable std::mutex mutex_;
};

// `initWithFmImage:options:` of images: null for a null image or when no provider can be made.
Ref<VXImage> VXImageCreateWithFmImage(FmImage* image, const KsDictionary* options);
// `FmImageRepresentation`: the filter image behind an image (with the image's transformation), or
// null when the image is not a filter image.
Ref<FmImage> VXImageFmImageRepresentation(const VXImage* image);
// The pipeline's transformation record as the filter layer's.
inline DyAffineTransform VXFmTransform(const VXAffineTransform& t) { return {t.m11, t.m12, t.m21, t.m22, t.tX, t.tY}; }

// Installs the filter contexts of OpenGL context wrappers (done before the first class lookup).
void VXProviderFiltrumInstallContextProvider();
