#pragma once
// The bridge between images and OpenCL 2-D images. VXProvider_OpenCL shows a stream over a 2-D
// image memory object as an image: consumers asking for pixels get the memory object's backing
// buffer or a read-back of it. VXExporter_OpenCL turns an image into a stream over a 2-D image
// memory object for kernels, and answers an untransformed stream image with its own stream.
// Both enter the image pipeline by class name.

#include "image/VXImageProvider.h"

class VXImage;
class VXImage2DMemObject;
class VXStream;
class VXStreamManager;

class VXProvider_OpenCL : public VXImageProvider {
    KS_DECLARE_CLASS(VXProvider_OpenCL)
public:
    // Null unless the stream's source is a 2-D image memory object. The option
    // "representation.colorSpace" gives the image's colour space (linear generic RGB otherwise).
    static Ref<VXProvider_OpenCL> makeWithStream(VXStream* stream, const KsDictionary* options);

    VXStream* stream() const { return stream_.get(); }
    // "VXStream" and the stream.
    std::string sourceRepresentationType() const override;
    KsValue sourceRepresentation() const override;
    Ref<VXRegion> domainOfDefinition() const override;
    DyColorSpace* colorSpace() const override { return colorSpace_.get(); }
    bool hasAlpha() const override;
    VXPixelFormat* nativePixelFormat() const override { return format_; }

    // The one format; none for a texture-backed object (the manager reads the texture back).
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager* manager) const override;
    // The memory object's pixel buffer (shared, seen in the provider's colour space), or a
    // read-back of its texture within the bounds.
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                        const VXAffineTransform* transformation, const DyRect& bounds,
                                                        DyColorSpace* colorSpace, const KsDictionary* options) override;
    // Rectangle textures only.
    std::vector<uint32_t> supportedTextureBufferTargetsForManager(VXImageManager* manager) const override;
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForManager(VXImageManager* manager) const override;
    // The backing texture whole, or an upload of the pixels within the bounds.
    Ref<VXImageTextureBuffer> createTextureBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                            uint32_t target, const VXAffineTransform* transformation,
                                                            const DyRect& bounds, DyColorSpace* colorSpace,
                                                            const KsDictionary* options) override;

protected:
    VXProvider_OpenCL();
    ~VXProvider_OpenCL() override;

private:
    Ref<VXImage2DMemObject> memObjectForManager(VXImageManager* manager, VXPixelFormat* format,
                                                const KsDictionary* options, bool forTexture) const;
    Ref<VXStream> stream_;
    Ref<DyColorSpace> colorSpace_;
    double width_ = 0, height_ = 0;
    VXPixelFormat* format_ = nullptr;
    bool textureBacking_ = false;
};

class VXExporter_OpenCL : public VXImageExporter {
    KS_DECLARE_CLASS(VXExporter_OpenCL)
public:
    static Ref<VXExporter_OpenCL> make(VXImageManager* manager);
    // "VXStream".
    std::vector<std::string> supportedRepresentationTypes() const override;
    // A stream over a 2-D image memory object of the provider's pixels, in the format of the
    // option "representation.pixelFormat" or the best one OpenCL reads; the provider's own stream
    // when nothing would change. Pixels come from providers that serve the format themselves.
    KsValue createRepresentationOfType(const std::string& type, VXImageProvider* provider,
                                       const VXAffineTransform* transformation, const DyRect& bounds,
                                       DyColorSpace* colorSpace, const KsDictionary* options) override;

protected:
    explicit VXExporter_OpenCL(VXImageManager* manager);
    ~VXExporter_OpenCL() override;
};

// `initWithVXStream:options:`: an image over the stream, or null.
Ref<VXImage> VXImageWithVXStream(VXStream* stream, const KsDictionary* options);
// `VXStreamRepresentation`: the image's own stream when it is an untransformed stream image.
Ref<VXStream> VXImageVXStreamRepresentation(const VXImage* image);
// `createVXStreamForManager:withOptions:`: the image exported as a stream for the manager.
Ref<VXStream> VXImageCreateVXStreamForManager(const VXImage* image, VXImageManager* manager,
                                              const KsDictionary* options);
