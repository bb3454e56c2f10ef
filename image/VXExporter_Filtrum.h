#pragma once
// The "FmImage" representation: a filter image standing for a provider's pixels. Nothing is
// rendered on export: an existing filter image is reused, an image buffer is wrapped, and any other
// provider is asked for pixels (or textures) one tile at a time when the filter layer needs them.

#include <atomic>
#include <mutex>

#include "image/VXImageProvider.h"
#include "platform/Fm/FmFilter.h"

extern const char* const kVXRepresentationTypeFmImage;  // "FmImage"

class VXExporter_Filtrum : public VXImageExporter {
    KS_DECLARE_CLASS(VXExporter_Filtrum)
public:
    static Ref<VXExporter_Filtrum> make(VXImageManager* manager);
    std::vector<std::string> supportedRepresentationTypes() const override;
    // A filter image object, or null. "disableColorMatching" keeps the provider's own colours.
    KsValue createRepresentationOfType(const std::string& type, VXImageProvider* provider,
                                       const VXAffineTransform* transformation, const DyRect& bounds,
                                       DyColorSpace* colorSpace, const KsDictionary* options) override;
    // Takes the image, applies the transformation and trims it to the bounds; null (with an error
    // line) when the bounds reach outside the image's extent.
    Ref<FmImage> _createTransformedFmImage(Ref<FmImage> image, const VXAffineTransform* transformation,
                                           const DyRect& bounds);
    // The row order of the latest buffer-backed request's buffer.
    bool flipped() const { return flipped_; }

protected:
    using VXImageExporter::VXImageExporter;
    ~VXExporter_Filtrum() override;

private:
    Ref<FmFilter> matrixFilter();

    std::mutex lock_;
    Ref<FmFilter> matrixFilter_;
    std::atomic<bool> flipped_{false};
};

// The texture parameters kept while a texture is lent to the filter layer (36 bytes).
struct VXFiltrumTextureParameters {
    int32_t wrapS, wrapT, wrapR;
    float borderColor[4];
    int32_t minFilter, magFilter;
};
static_assert(sizeof(VXFiltrumTextureParameters) == 36);
