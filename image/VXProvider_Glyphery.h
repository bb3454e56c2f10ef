#pragma once
// The text image provider: renders a text renderer's text, white on a cleared background (opaque
// black in CMYK formats), into pixel buffers for an image manager. Its domain is the renderer's
// layout rectangle; made from a string, the layout size decides that rectangle, measuring the
// text on a side that is not given. It draws only the requested bounds, through the request's
// transformation, and does crops and transformations itself (the cropped form below).
//
// The provider is immutable: it keeps its own copy of the renderer's settings, so that its domain
// and digest always describe what it draws. Images with equal text settings have equal digests
// and share the manager's caches.

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "image/VXCroppedProviderFor.h"
#include "image/VXImageProvider.h"
#include "image/VXTextRenderer.h"

// Attributes of a string (numbers, read as single-precision floats; the alignments as integers).
extern const char* const kVXTextAttributeFontName;             // "font.name", a string
extern const char* const kVXTextAttributeFontSize;             // "font.size"
extern const char* const kVXTextAttributeFontKerning;          // "font.kerning"
extern const char* const kVXTextAttributeFontLeading;          // "font.leading"
extern const char* const kVXTextAttributeAlignmentHorizontal;  // "alignment.horizontal"
extern const char* const kVXTextAttributeAlignmentVertical;    // "alignment.vertical"
// Request options set by the cropped form: a rectangle and a transformation value.
extern const char* const kVXProviderGlypheryCroppingRect;    // "VXProvider_Glyphery.croppingRect"
extern const char* const kVXProviderGlypheryTransformation;  // "VXProvider_Glyphery.transformation"

class VXProvider_Glyphery : public VXImageProvider {
    KS_DECLARE_CLASS(VXProvider_Glyphery)
public:
    // The class-level answers: any string, whose digest is that of its text.
    static bool isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5);
    // The string laid out with no attributes and a zero layout size.
    static Ref<VXImageProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options);

    // A null renderer raises "Argument \"renderer\" cannot be null". The creation options are not
    // read by the provider.
    static Ref<VXProvider_Glyphery> makeWithTextRenderer(const VXTextRenderer* renderer, const KsDictionary* options);
    // A null string raises "Argument \"string\" cannot be null". A layout size with both sides above
    // 0 is the layout rectangle (rounded up); otherwise the missing sides are measured from the
    // text (a side that is given keeps its unrounded value).
    static Ref<VXProvider_Glyphery> makeWithString(std::optional<std::string_view> string,
                                                   const KsDictionary* attributes, DySize layoutSize,
                                                   const KsDictionary* options);

    // The renderer the provider draws with (not to be changed).
    const VXTextRenderer* renderer() const { return renderer_.get(); }

    // Made from the settings when first asked (drawing does not need it).
    VXMD5 providerMD5() const override;
    Ref<VXRegion> domainOfDefinition() const override;
    DyColorSpace* colorSpace() const override;
    bool hasAlpha() const override { return true; }
    bool supportsCropping() const override { return true; }
    bool supportsTransformation() const override { return true; }
    bool supportsColorMatching() const override { return true; }
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager* manager) const override;
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                        const VXAffineTransform* transformation, const DyRect& bounds,
                                                        DyColorSpace* colorSpace, const KsDictionary* options) override;
    Ref<VXImageProvider> createOptimizedProviderWithTransformation(const VXAffineTransform* transformation,
                                                                   const DyRect& cropping) const override;

protected:
    VXProvider_Glyphery();
    ~VXProvider_Glyphery() override;

private:
    void initWithTextRenderer(Ref<VXTextRenderer> renderer);

    Ref<VXTextRenderer> renderer_;
    Ref<VXRegion> domain_;
    mutable std::once_flag md5Made_;
    mutable VXMD5 md5_{};
    std::vector<VXPixelFormat*> pixelFormats_;
    // Requests may come from several threads; the renderer's layout caches are not locked.
    std::mutex drawing_;
};

// Carries a crop and a transformation and hands both to the text provider as request options.
using VXCroppedProvider_Glyphery =
    VXCroppedProviderFor<VXProvider_Glyphery, kVXProviderGlypheryCroppingRect, kVXProviderGlypheryTransformation>;
template <>
KsClass* VXCroppedProvider_Glyphery::staticClass();

// Images of text: null for a null renderer or string, or when no provider can be made. The options
// go to both the provider and the image.
Ref<VXImage> VXImageCreateWithTextRenderer(const VXTextRenderer* renderer, const KsDictionary* options);
Ref<VXImage> VXImageCreateWithString(std::optional<std::string_view> string, const KsDictionary* attributes,
                                     DySize layoutSize, const KsDictionary* options);
