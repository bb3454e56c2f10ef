/*
 * Holds a bitmap's layout and pixels and lets other code create, query and retag such images. Both
 * creating functions pass the layout through bytesNeeded before an object exists, so an image they
 * return has a size within the limits and rows wide enough for its pixels. One takes the bytes at
 * once. The other keeps a provider, whose bytes pixels() copies in on the first read and holds
 * from then on. The query functions accept a null image.
 */
#include "platform/Dy/DyImage.h"

#include <atomic>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsLog.h"

KS_DEFINE_CLASS(DyImage, KsObject, nullptr)
KS_DEFINE_CLASS_FLAGS(DyDataProvider, KsObject, nullptr, KsClass::kAbstract)

namespace {
// Starts at 1 so that 0 stays free for DyImageGetIdentifier to return on a null image. Relaxed
// order is enough: the counter only hands out distinct numbers and publishes no other data.
std::atomic<uint32_t> gNextImageIdentifier{1};
}

// The sides are tested before the product, which therefore cannot overflow: at most 32768 × 32768
// = 2^30. Both limits matter: 16384 × 16384 is exactly 2^28 pixels and passes, while 32768 × 16384
// has legal sides but too many pixels.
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

const KsBytes& DyImage::pixels() const {
    if (provider_) {
        // Threads that arrive during the first fetch wait here until pixels_ is filled; later
        // calls skip the body. The result is final, so a provider that returned null is not asked
        // again.
        std::call_once(fetched_, [this] {
            size_t size = bytesPerRow_ * height_;
            const uint8_t* bytes = provider_->bytePointer();
            if (bytes) {
                pixels_.assign(bytes, bytes + size);
            } else {
                KsLogWrite(KsLogLevel::Error, "DyImage: the data provider of " + description() +
                                                  " has no bytes; the image reads as zeros");
                // Filled to full size rather than left empty, so that callers who index by row and
                // stride stay within the buffer.
                pixels_.assign(size, 0);
            }
        });
    }
    return pixels_;
}

namespace {
// The bytes a layout needs, or 0 when the layout is not one images can have.
uint64_t bytesNeeded(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
                     DyColorSpace* space, uint32_t bitmapInfo) {
    // Also guarantees a height of at least 1, which the height - 1 at the end relies on.
    if (!DyImageSizeAllowed(width, height)) return 0;
    switch (bitsPerComponent) {
        case 1:
        case 2:
        case 4:
        case 5:
        case 8:
        case 16:
        case 32: break;
        default: return 0;
    }
    if ((bitmapInfo & kDyBitmapFloatComponents) && bitsPerComponent != 32 && bitsPerComponent != 16) return 0;
    uint32_t alpha = bitmapInfo & kDyBitmapAlphaInfoMask;
    if (alpha > kDyImageAlphaOnly) return 0;
    size_t components;
    if (alpha == kDyImageAlphaOnly) {
        if (space) return 0;
        components = 1;
    } else {
        if (!space) return 0;
        // The two skip kinds count a component as well, since their unused channel takes up room:
        // three colours with kDyImageAlphaNoneSkipLast at 8 bits need 32 bits per pixel.
        components = space->numberOfComponents() + (alpha == kDyImageAlphaNone ? 0 : 1);
    }
    // A pixel may be wider than its components: three of 5 bits use 15 bits and fit a 16-bit
    // pixel.
    if (bitsPerPixel < components * bitsPerComponent || bitsPerPixel > 128) return 0;
    uint64_t rowBits = uint64_t(width) * bitsPerPixel;
    if (uint64_t(bytesPerRow) * 8 < rowBits) return 0;
    // The last row needs its pixels but not its padding. With width 3, 32 bits per pixel, 16 bytes
    // per row and height 2, that is 16 + 12 = 28 bytes, not 32.
    return uint64_t(bytesPerRow) * (height - 1) + (rowBits + 7) / 8;
}
}  // namespace

Ref<DyImage> DyImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                           size_t bytesPerRow, DyColorSpace* space, uint32_t bitmapInfo, KsBytes pixels) {
    uint64_t needed = bytesNeeded(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, space, bitmapInfo);
    // Zero must be tested by itself, since a buffer of any length, even an empty one, would
    // satisfy the size comparison.
    if (needed == 0 || pixels.size() < needed) return nullptr;
    return makeRef<DyImage>(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, Ref<DyColorSpace>(space),
                            bitmapInfo, std::move(pixels));
}

Ref<DyImage> DyImageCreateWithDataProvider(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                                           size_t bytesPerRow, DyColorSpace* space, uint32_t bitmapInfo,
                                           DyDataProvider* provider) {
    if (!provider) return nullptr;
    if (bytesNeeded(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, space, bitmapInfo) == 0) return nullptr;
    Ref<DyImage> image = makeRef<DyImage>(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow,
                                          Ref<DyColorSpace>(space), bitmapInfo, KsBytes());
    // Set before the image is handed out, because pixels() reads provider_ without a lock.
    image->provider_ = Ref<DyDataProvider>(provider);
    return image;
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

// The skip kinds answer false: they have a fourth channel, but its contents mean nothing.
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
    // The bytes are reused unconverted, which is why the models have to match. Reading pixels()
    // makes a provider-backed image fetch now; the copy owns its bytes, has no provider and gets
    // its own identifier.
    return makeRef<DyImage>(image->width(), image->height(), image->bitsPerComponent(), image->bitsPerPixel(),
                            image->bytesPerRow(), Ref<DyColorSpace>(space), image->bitmapInfo(), image->pixels());
}
