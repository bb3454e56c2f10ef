#pragma once
// Engine images over bitmaps the tests lay out themselves.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/TVXImage.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"

namespace vxtest {

// An image whose cached bitmap holds `bytes` in the layout given (null when Dy has no such layout).
inline Ref<TVXImage> imageWithBitmap(size_t width, size_t height, size_t bitsPerComponent, size_t bytesPerRow,
                                     bool grey, uint32_t bitmapInfo, const std::vector<uint8_t>& bytes) {
    Ref<DyColorSpace> space = grey ? DyColorSpaceCreateDeviceGray() : DyColorSpaceCreateDeviceRGB();
    Ref<DyContext> bitmap =
        DyBitmapContextCreate(nullptr, width, height, bitsPerComponent, bytesPerRow, space.get(), bitmapInfo);
    if (!bitmap) return nullptr;
    std::memcpy(DyBitmapContextGetData(bitmap.get()), bytes.data(),
                std::min(bytes.size(), DyBitmapContextGetBytesPerRow(bitmap.get()) * height));
    Ref<TVXImage> image = TVXImageCreateWithType(kTVXImageType2D);
    image->bitmap = TVXRetain(bitmap.get());
    return image;
}

// An opaque RGBA8 image of one colour.
inline Ref<TVXImage> solidImage(size_t width, size_t height, uint8_t grey = 128) {
    std::vector<uint8_t> bytes(width * height * 4, grey);
    for (size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 255;
    return imageWithBitmap(width, height, 8, width * 4, false, kDyImageAlphaPremultipliedLast, bytes);
}

}  // namespace vxtest
