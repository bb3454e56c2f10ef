#pragma once
// The image provider of 3-D engine images: an engine image, with the texture sampler a material
// uses it with, travels through the image pipeline as a lazy image. Textures are the engine's own
// resident texture of the image in the engine context of the current OpenGL context (kept locked
// while the texture buffer lives); pixel buffers wrap the engine's decoded bitmap (premultiplied
// RGBA, locked while the buffer lives). Option "sampler": the sampler, as an engine object.

#include "engine/core/TVXImage.h"
#include "engine/core/TVXTextureSampler.h"
#include "image/VXImageProvider.h"

class VXProvider_Kemova : public VXImageProvider {
    KS_DECLARE_CLASS(VXProvider_Kemova)
public:
    // A null image raises "Argument \"image\" cannot be null".
    static Ref<VXProvider_Kemova> makeWithTVXImage(TVXImage* image, const KsDictionary* options);

    TVXImage* image() const { return image_.get(); }
    TVXTextureSampler* sampler() const { return sampler_.get(); }
    DySize size() const { return size_; }

    VXMD5 providerMD5() const override;
    // "TVXImageRef" and the engine image.
    std::string sourceRepresentationType() const override { return "TVXImageRef"; }
    KsValue sourceRepresentation() const override;
    Ref<VXRegion> domainOfDefinition() const override;
    DyColorSpace* colorSpace() const override;
    bool hasAlpha() const override;
    VXPixelFormat* nativePixelFormat() const override { return format_; }
    uint32_t nativeTextureTarget() const override { return target_; }

    // None while the engine holds no decoded bitmap of the image.
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager* manager) const override;
    std::vector<uint32_t> supportedTextureBufferTargetsForManager(VXImageManager* manager) const override;
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForManager(VXImageManager* manager) const override;
    // Both answer the whole image in its native form, whatever format, transformation, bounds and
    // colour space are asked for.
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                        const VXAffineTransform* transformation, const DyRect& bounds,
                                                        DyColorSpace* colorSpace, const KsDictionary* options) override;
    Ref<VXImageTextureBuffer> createTextureBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                            uint32_t target, const VXAffineTransform* transformation,
                                                            const DyRect& bounds, DyColorSpace* colorSpace,
                                                            const KsDictionary* options) override;

protected:
    VXProvider_Kemova();
    ~VXProvider_Kemova() override;

private:
    Ref<TVXImage> image_;
    Ref<TVXTextureSampler> sampler_;
    DySize size_{};
    VXPixelFormat* format_ = nullptr;
    uint32_t target_ = 0;
    Ref<VXRegion> domain_;
};

// `-[VXImage TVXImageRepresentation]`: the engine image behind an image of this provider without
// a transformation, else null.
TVXImage* VXImageTVXImageRepresentation(const VXImage* image);
