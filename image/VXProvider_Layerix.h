#pragma once
// The image provider of layer trees: pixel buffers are the tree drawn into a 2-D bitmap context
// on the buffer (a copy of the layer carries a transformation as its transform; the provider's
// layer is never changed). The domain is the layer's bounds at creation.

#include <vector>

#include "image/VXImageProvider.h"
#include "platform/Ly/LyLayer.h"

class VXProvider_Layerix : public VXImageProvider {
    KS_DECLARE_CLASS(VXProvider_Layerix)
public:
    static bool isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5);
    static Ref<VXImageProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options);
    // Raises KsGenericException "Argument "layer" cannot be null" for a null layer. The options are
    // not read.
    static Ref<VXProvider_Layerix> makeWithLyLayer(LyLayer* layer, const KsDictionary* options);

    LyLayer* layer() const { return layer_.get(); }
    std::string sourceRepresentationType() const override { return "LyLayer"; }
    KsValue sourceRepresentation() const override;
    Ref<VXRegion> domainOfDefinition() const override;
    // Generic linear RGB.
    DyColorSpace* colorSpace() const override;
    bool hasAlpha() const override { return true; }
    bool supportsCropping() const override { return true; }
    bool supportsTransformation() const override { return true; }
    bool supportsColorMatching() const override { return true; }
    VXPixelFormat* nativePixelFormat() const override;
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager* manager) const override;
    // The buffer is cleared first (pooled buffers hold old pixels) and the layer drawn with the
    // request's origin at the buffer's corner.
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                        const VXAffineTransform* transformation, const DyRect& bounds,
                                                        DyColorSpace* colorSpace, const KsDictionary* options) override;
    // The tree composited by a layer renderer into a new texture of the manager's context for the
    // calling thread, cleared first, the request's origin at the texture's first pixel; null
    // without such a context. The provider offers no texture formats or targets to the manager:
    // only callers that ask for a texture directly get one.
    Ref<VXImageTextureBuffer> createTextureBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                            uint32_t target, const VXAffineTransform* transformation,
                                                            const DyRect& bounds, DyColorSpace* colorSpace,
                                                            const KsDictionary* options) override;
    Ref<VXImageProvider> createOptimizedProviderWithTransformation(const VXAffineTransform* transformation,
                                                                   const DyRect& cropping) const override;

    // The layer drawn for a transformation: the provider's own without one, else a copy of it
    // carrying the transformation as its transform.
    Ref<LyLayer> workingLayer(const VXAffineTransform* transformation) const;

protected:
    VXProvider_Layerix() = default;
    ~VXProvider_Layerix() override;

private:
    Ref<LyLayer> layer_;
    Ref<VXRegion> domain_;
    std::vector<VXPixelFormat*> pixelFormats_;
};

// An image on the layer provider; null for a null layer.
Ref<VXImage> VXImageCreateWithLyLayer(LyLayer* layer, const KsDictionary* options);
// The layer behind an image on the layer provider (a transformed copy when the image has a
// transformation), or null.
Ref<LyLayer> VXImageGetLyLayerRepresentation(const VXImage* image);
