#pragma once
// What a plug-in sees of an image input: the image value with the rendering context's image
// manager, from which it locks pixels in host memory or as a texture. The last buffer and the
// last texture made are kept after unlocking and given again for an equal request, so an
// unchanging input costs one conversion per representation. A recursive mutex is held from each
// successful lock to its unlock.

#include <cstdint>
#include <mutex>
#include <optional>

#include "image/VXImageTextureBuffer.h"
#include "plugin/VXPlugInImageSources.h"

class VXContext;
class VXImage;
class VXImageManager;
class VXImagePixelBuffer;
class VXPixelFormat;

class VX_EXPORT VXPlugInInputImage : public KsObject, public VXPlugInInputImageSource {
    KS_DECLARE_CLASS(VXPlugInInputImage)
public:
    // Null without an image, or when the context has no image manager.
    static Ref<VXPlugInInputImage> make(VXImage* image, VXContext* context);

    VXImage* image() const { return image_.get(); }
    std::string description() const override;

    DyRect imageBounds() const override;
    DyColorSpace* imageColorSpace() const override;
    bool shouldColorMatch() const override;

    bool lockBufferRepresentationWithPixelFormat(const std::string& format, DyColorSpace* colorSpace,
                                                 const DyRect& bounds) override;
    size_t bufferPixelsWide() const override;
    size_t bufferPixelsHigh() const override;
    std::string bufferPixelFormat() const override;
    DyColorSpace* bufferColorSpace() const override;
    const void* bufferBaseAddress() const override;
    size_t bufferBytesPerRow() const override;
    void unlockBufferRepresentation() override;

    bool lockTextureRepresentationWithColorSpace(DyColorSpace* colorSpace, const DyRect& bounds) override;
    size_t texturePixelsWide() const override;
    size_t texturePixelsHigh() const override;
    uint32_t textureTarget() const override;
    uint32_t textureName() const override;
    DyColorSpace* textureColorSpace() const override;
    bool textureFlipped() const override;
    const float* textureMatrix() const override;
    void bindTextureRepresentationToZGLContext(ZGLContextObj cgl_ctx, uint32_t unit,
                                               bool normalizeCoordinates) override;
    void unbindTextureRepresentationFromZGLContext(ZGLContextObj cgl_ctx, uint32_t unit) override;
    void unlockTextureRepresentation() override;

    // The target textures are made for, and how many conversions each kind has made.
    uint32_t _textureTarget() const { return target_; }
    uint64_t _bufferConversions() const { return bufferConversions_; }
    uint64_t _textureConversions() const { return textureConversions_; }
    // The mipmap levels a texture of the adjusted rectangle asks for (0: none).
    static uint64_t mipmapLevelsForBounds(uint64_t textureLevels, const DyRect& adjusted);

protected:
    VXPlugInInputImage();
    ~VXPlugInInputImage() override;

private:
    // A buffer of the image for the rectangle: in host memory (target 0) or a texture.
    Ref<VXImageBuffer> convert(VXPixelFormat* format, uint32_t target, const DyRect& bounds, DyColorSpace* colorSpace,
                               const KsDictionary& options);
    // The bounds of a texture for the rectangle: whole pixels, within the maximum size.
    DyRect adjustedTextureBounds(const DyRect& bounds) const;

    Ref<VXImage> image_;
    Ref<VXImageManager> imageManager_;
    KsDictionary defaultOptions_;
    uint32_t target_ = 0;
    uint64_t maxTextureSize_ = 0;
    VXPixelFormat* renderingPixelFormat_ = nullptr;
    std::recursive_mutex mutex_;
    Ref<VXImagePixelBuffer> pixelBuffer_;
    Ref<VXImagePixelBuffer> pixelBufferCached_;
    DyRect pixelBufferBounds_{};
    Ref<VXImageTextureBuffer> textureBuffer_;
    Ref<VXImageTextureBuffer> textureBufferCached_;
    DyRect textureBufferBounds_{};
    VXImageTextureBuffer::SavedState savedState_;
    std::optional<std::vector<float>> textureMatrix_;
    uint64_t bufferConversions_ = 0;
    uint64_t textureConversions_ = 0;
};
