#pragma once
// The image provider of video frames: a pixel buffer, OpenGL buffer or OpenGL texture of the
// video-frame layer becomes an image without a copy where it can. The provider renders nothing: it wraps the frame's
// memory (white-is-zero grey frames excepted, which are inverted into a buffer of their own) and leaves cropping,
// transformation and colour matching to the image manager. The frame's pixel format comes from its
// type code and YCbCr matrix, its colour space from the frame or its gamma; an image can show the
// frame through its clean aperture at its display size.

#include "image/VXImageProvider.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyColorSpace.h"

class FyImageBuffer;
class FyOpenGLBuffer;
class FyPixelBuffer;

extern const char* const kVXProviderFramelyForceColorSpace;   // "framely.forceColorSpace"
extern const char* const kVXProviderFramelyUseCleanAperture;  // "framely.useCleanAperture"

class VXProvider_Framely : public VXImageProvider {
    KS_DECLARE_CLASS(VXProvider_Framely)
public:
    static bool isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5);
    static Ref<VXImageProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options);
    // `initWithFyImageBuffer:options:`: null when the frame has no matching pixel format. A source
    // that is no frame raises.
    static Ref<VXProvider_Framely> makeWithFyImageBuffer(KsObject* buffer, const KsDictionary* options);

    std::string sourceRepresentationType() const override;
    KsValue sourceRepresentation() const override;
    Ref<VXRegion> domainOfDefinition() const override { return domain_; }
    DyColorSpace* colorSpace() const override { return colorSpace_.get(); }
    VXPixelFormat* nativePixelFormat() const override { return format_; }
    bool hasAlpha() const override;
    uint32_t nativeTextureTarget() const override { return target_; }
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

    FyImageBuffer* buffer() const { return buffer_.get(); }

protected:
    ~VXProvider_Framely() override;

private:
    VXProvider_Framely() = default;
    bool setUp(KsObject* buffer, const KsDictionary* options);
    Ref<FyImageBuffer> buffer_;
    Ref<DyColorSpace> colorSpace_;
    Ref<VXRegion> domain_;
    VXPixelFormat* format_ = nullptr;
    uint32_t target_ = 0;
};

// `initWithFyImageBuffer:options:` of images: the image of a frame (its clean form when
// "framely.useCleanAperture" is true), or null for no frame or when no provider can be made.
Ref<VXImage> VXImageCreateWithFyImageBuffer(KsObject* buffer, const KsDictionary* options);
// The image as a new video frame, through the exporters with the request keys of
// VXImageCreateRepresentation: a pixel buffer over a GPU-shareable surface, or an OpenGL buffer
// drawn by the manager's OpenGL context; null when none can be made.
Ref<FyPixelBuffer> VXImageCreateFyPixelBuffer(const VXImage* image, VXImageManager* manager,
                                              const KsDictionary* options);
Ref<FyOpenGLBuffer> VXImageCreateFyOpenGLBuffer(const VXImage* image, VXImageManager* manager,
                                                const KsDictionary* options);
// The image shown through the frame's clean aperture at its display size.
Ref<VXImage> VXProviderFramelyCleanImage(Ref<VXImage> image, const FyImageBuffer* buffer);
