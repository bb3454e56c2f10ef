#pragma once
// Bitmap images of the 2-D drawing layer: immutable pixels with their layout (bits per component
// and pixel, row bytes, bitmap info) and colour space.

#include <cstdint>
#include <mutex>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

// Alpha placement (the low bits of the bitmap info).
enum DyImageAlphaInfo : uint32_t {
    kDyImageAlphaNone = 0,
    kDyImageAlphaPremultipliedLast = 1,
    kDyImageAlphaPremultipliedFirst = 2,
    kDyImageAlphaLast = 3,
    kDyImageAlphaFirst = 4,
    kDyImageAlphaNoneSkipLast = 5,
    kDyImageAlphaNoneSkipFirst = 6,
    kDyImageAlphaOnly = 7,
};

inline constexpr uint32_t kDyBitmapAlphaInfoMask = 0x1F;
inline constexpr uint32_t kDyBitmapFloatComponents = 1u << 8;
inline constexpr uint32_t kDyBitmapByteOrderMask = 0x7000;
inline constexpr uint32_t kDyBitmapByteOrderDefault = 0;
inline constexpr uint32_t kDyBitmapByteOrder16Little = 1u << 12;
inline constexpr uint32_t kDyBitmapByteOrder32Little = 2u << 12;
inline constexpr uint32_t kDyBitmapByteOrder16Big = 3u << 12;
inline constexpr uint32_t kDyBitmapByteOrder32Big = 4u << 12;

// Largest image the layer makes or decodes: a side and a frame's pixel count.
inline constexpr uint64_t kDyImageMaxSide = 32768;
inline constexpr uint64_t kDyImageMaxPixels = 1ull << 28;

// True when width × height fits the limits above (both non-zero).
VX_EXPORT bool DyImageSizeAllowed(uint64_t width, uint64_t height);

// The bytes of an image made before its pixels exist: asked once, on the first read of the image's
// bytes, from whichever thread reads first.
class VX_EXPORT DyDataProvider : public KsObject {
    KS_DECLARE_CLASS(DyDataProvider)
public:
    // The image's bytes (at least the image's height × row bytes), valid for the provider's life,
    // or null when they cannot be made.
    virtual const uint8_t* bytePointer() = 0;
};

class VX_EXPORT DyImage : public KsObject {
    KS_DECLARE_CLASS(DyImage)
public:
    DyImage(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
            Ref<DyColorSpace> space, uint32_t bitmapInfo, KsBytes pixels);

    size_t width() const { return width_; }
    size_t height() const { return height_; }
    size_t bitsPerComponent() const { return bitsPerComponent_; }
    size_t bitsPerPixel() const { return bitsPerPixel_; }
    size_t bytesPerRow() const { return bytesPerRow_; }
    uint32_t bitmapInfo() const { return bitmapInfo_; }
    DyImageAlphaInfo alphaInfo() const { return DyImageAlphaInfo(bitmapInfo_ & kDyBitmapAlphaInfoMask); }
    DyColorSpace* colorSpace() const { return space_.get(); }
    // For an image on a data provider, the provider's bytes, fetched once; when the provider has
    // none they read as zero bytes (and a line is logged).
    const KsBytes& pixels() const;
    DyDataProvider* dataProvider() const { return provider_.get(); }
    // Unique among the images of this process.
    uint32_t identifier() const { return identifier_; }
    std::string description() const override;

private:
    size_t width_, height_, bitsPerComponent_, bitsPerPixel_, bytesPerRow_;
    Ref<DyColorSpace> space_;
    uint32_t bitmapInfo_;
    mutable KsBytes pixels_;
    uint32_t identifier_;
    Ref<DyDataProvider> provider_;
    mutable std::once_flag fetched_;
    friend Ref<DyImage> DyImageCreateWithDataProvider(size_t, size_t, size_t, size_t, size_t, DyColorSpace*, uint32_t,
                                                      DyDataProvider*);
};

// Null when the layout is inconsistent (components that do not fit the pixel, rows too short,
// fewer bytes than height × row bytes, a size over the limits).
VX_EXPORT Ref<DyImage> DyImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                                     size_t bytesPerRow, DyColorSpace* space, uint32_t bitmapInfo, KsBytes pixels);
// The same checks, for an image whose bytes come from `provider` when first read.
VX_EXPORT Ref<DyImage> DyImageCreateWithDataProvider(size_t width, size_t height, size_t bitsPerComponent,
                                                     size_t bitsPerPixel, size_t bytesPerRow, DyColorSpace* space,
                                                     uint32_t bitmapInfo, DyDataProvider* provider);
VX_EXPORT size_t DyImageGetWidth(const DyImage* image);
VX_EXPORT size_t DyImageGetHeight(const DyImage* image);
VX_EXPORT size_t DyImageGetBitsPerComponent(const DyImage* image);
VX_EXPORT size_t DyImageGetBitsPerPixel(const DyImage* image);
VX_EXPORT size_t DyImageGetBytesPerRow(const DyImage* image);
VX_EXPORT uint32_t DyImageGetBitmapInfo(const DyImage* image);
VX_EXPORT DyImageAlphaInfo DyImageGetAlphaInfo(const DyImage* image);
VX_EXPORT DyColorSpace* DyImageGetColorSpace(const DyImage* image);
VX_EXPORT bool DyImageHasAlpha(const DyImage* image);
VX_EXPORT uint32_t DyImageGetIdentifier(const DyImage* image);
// The same pixels tagged with another space of the same model; null when the models differ.
VX_EXPORT Ref<DyImage> DyImageCreateCopyWithColorSpace(const DyImage* image, DyColorSpace* space);
