#pragma once
// The image provider over a plug-in's output image object. Nothing is drawn when the output is
// set; when a consumer asks for pixels, the object draws into host memory, hands over a texture
// it made, or draws into a texture made here, as it chooses. Which texture mode applies is fixed
// by the first request: an object that lists rendered-texture formats hands textures over.

#include <mutex>
#include <optional>
#include <vector>

#include "image/VXImageProvider.h"
#include "plugin/VXPlugInImageSources.h"

class VX_EXPORT VXPlugOutputImage : public VXImageProvider {
    KS_DECLARE_CLASS(VXPlugOutputImage)
public:
    // `source` must be a KsObject adopting VXPlugInOutputImageProvider. Null (not a raise) for an
    // object whose bounds have no area or that gives no colour space.
    static Ref<VXPlugOutputImage> make(KsObject* source);
    static bool isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5);
    static Ref<VXImageProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options);

    VXPlugInOutputImageProvider* plugInProvider() const { return provider_; }

    Ref<VXRegion> domainOfDefinition() const override;
    DyColorSpace* colorSpace() const override;
    bool hasAlpha() const override;
    bool supportsCropping() const override { return true; }
    // Names outside the plug-in pixel formats raise "Inconsistent state".
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager* manager) const override;
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                        const VXAffineTransform* transformation, const DyRect& bounds,
                                                        DyColorSpace* colorSpace, const KsDictionary* options) override;
    std::vector<uint32_t> supportedTextureBufferTargetsForManager(VXImageManager* manager) const override;
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForManager(VXImageManager* manager) const override;
    Ref<VXImageTextureBuffer> createTextureBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                            uint32_t target, const VXAffineTransform* transformation,
                                                            const DyRect& bounds, DyColorSpace* colorSpace,
                                                            const KsDictionary* options) override;

protected:
    VXPlugOutputImage();
    ~VXPlugOutputImage() override;

private:
    // Decided on first request: the handed-over texture formats, or none (the object draws into
    // textures made here).
    bool handsOverTextures() const;

    Ref<KsObject> object_;
    VXPlugInOutputImageProvider* provider_ = nullptr;
    Ref<VXRegion> region_;
    Ref<DyColorSpace> colorSpace_;
    mutable std::mutex formatsLock_;
    mutable std::optional<std::vector<VXPixelFormat*>> bufferFormats_;
    // Empty optional inside: the null marker (no texture formats of the object's own).
    mutable std::optional<std::optional<std::vector<VXPixelFormat*>>> textureFormats_;
};
