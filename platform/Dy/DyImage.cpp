#include "platform/Dy/DyImage.h"

#include <atomic>

#include "platform/Ks/KsFormat.h"

KS_DEFINE_CLASS(DyImage, KsObject, nullptr)

namespace {
std::atomic<uint32_t> gNextImageIdentifier{1};
}

bool DyImageSizeAllowed(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kDyImageMaxSide && height <= kDyImageMaxSide &&
           width * height <= kDyImageMaxPixels;
}

DyImage::DyImage(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
                 Ref<DyColorSpace> space, uint32_t bitmapInfo, KsBytes pixels)
    : width_(width),
      height_(height),
      bitsPerComponent_(bitsPerComponent),
      bitsPerPixel_(bitsPerPixel),
      bytesPerRow_(bytesPerRow),
      space_(std::move(space)),
      bitmapInfo_(bitmapInfo),
      pixels_(std::move(pixels)),
      identifier_(gNextImageIdentifier.fetch_add(1, std::memory_order_relaxed)) {}

std::string DyImage::description() const {
    return "<DyImage " + std::to_string(width_) + "x" + std::to_string(height_) + " " +
           std::to_string(bitsPerComponent_) + "/" + std::to_string(bitsPerPixel_) + ">";
}

Ref<DyImage> DyImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                           size_t bytesPerRow, DyColorSpace* space, uint32_t bitmapInfo, KsBytes pixels) {
    if (!DyImageSizeAllowed(width, height)) return nullptr;
    switch (bitsPerComponent) {
        case 1:
        case 2:
        case 4:
        case 5:
        case 8:
        case 16:
        case 32: break;
        default: return nullptr;
    }
    if ((bitmapInfo & kDyBitmapFloatComponents) && bitsPerComponent != 32 && bitsPerComponent != 16) return nullptr;
    uint32_t alpha = bitmapInfo & kDyBitmapAlphaInfoMask;
    if (alpha > kDyImageAlphaOnly) return nullptr;
    size_t components;
    if (alpha == kDyImageAlphaOnly) {
        if (space) return nullptr;
        components = 1;
    } else {
        if (!space) return nullptr;
        components = space->numberOfComponents() + (alpha == kDyImageAlphaNone ? 0 : 1);
    }
    if (bitsPerPixel < components * bitsPerComponent || bitsPerPixel > 128) return nullptr;
    uint64_t rowBits = uint64_t(width) * bitsPerPixel;
    if (uint64_t(bytesPerRow) * 8 < rowBits) return nullptr;
    uint64_t needed = uint64_t(bytesPerRow) * (height - 1) + (rowBits + 7) / 8;
    if (pixels.size() < needed) return nullptr;
    return makeRef<DyImage>(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, Ref<DyColorSpace>(space),
                            bitmapInfo, std::move(pixels));
}

size_t DyImageGetWidth(const DyImage* image) { return image ? image->width() : 0; }
size_t DyImageGetHeight(const DyImage* image) { return image ? image->height() : 0; }
size_t DyImageGetBitsPerComponent(const DyImage* image) { return image ? image->bitsPerComponent() : 0; }
size_t DyImageGetBitsPerPixel(const DyImage* image) { return image ? image->bitsPerPixel() : 0; }
size_t DyImageGetBytesPerRow(const DyImage* image) { return image ? image->bytesPerRow() : 0; }
uint32_t DyImageGetBitmapInfo(const DyImage* image) { return image ? image->bitmapInfo() : 0; }
DyImageAlphaInfo DyImageGetAlphaInfo(const DyImage* image) { return image ? image->alphaInfo() : kDyImageAlphaNone; }
DyColorSpace* DyImageGetColorSpace(const DyImage* image) { return image ? image->colorSpace() : nullptr; }
uint32_t DyImageGetIdentifier(const DyImage* image) { return image ? image->identifier() : 0; }

bool DyImageHasAlpha(const DyImage* image) {
    if (!image) return false;
    switch (image->alphaInfo()) {
        case kDyImageAlphaPremultipliedLast:
        case kDyImageAlphaPremultipliedFirst:
        case kDyImageAlphaLast:
        case kDyImageAlphaFirst:
        case kDyImageAlphaOnly: return true;
        default: return false;
    }
}

Ref<DyImage> DyImageCreateCopyWithColorSpace(const DyImage* image, DyColorSpace* space) {
    if (!image || !space || !image->colorSpace()) return nullptr;
    if (image->colorSpace()->model() != space->model()) return nullptr;
    return makeRef<DyImage>(image->width(), image->height(), image->bitsPerComponent(), image->bitsPerPixel(),
                            image->bytesPerRow(), Ref<DyColorSpace>(space), image->bitmapInfo(), image->pixels());
}
