#pragma once
// Image files made by our own encoders for the image source tests: solid RGBA pictures, one per
// page, and a read of one pixel of a decoded image.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyImageDestination.h"

namespace vxhost {

using RGBA = std::array<int, 4>;

struct Page {
    size_t width, height;
    RGBA color;  // straight alpha
};

inline Ref<DyImage> pageImage(const Page& p) {
    KsBytes pixels(p.width * p.height * 4);
    for (size_t i = 0; i < p.width * p.height; ++i)
        for (size_t c = 0; c < 4; ++c) pixels[i * 4 + c] = uint8_t(p.color[c]);
    return DyImageCreate(p.width, p.height, 8, 32, p.width * 4, VXGetIndexedColorSpace(2),
                         kDyImageAlphaLast | kDyBitmapByteOrder32Big, pixels);
}

// "public.png" for one page, "public.tiff" for several.
inline KsBytes encode(const std::vector<Page>& pages, const char* type = nullptr) {
    if (!type) type = pages.size() == 1 ? "public.png" : "public.tiff";
    Ref<DyImageDestination> d = DyImageDestinationCreateWithData(type, pages.size());
    EXPECT_TRUE(d);
    if (!d) return {};
    for (const Page& p : pages) EXPECT_TRUE(DyImageDestinationAddImage(d.get(), pageImage(p).get()));
    EXPECT_TRUE(DyImageDestinationFinalize(d.get()));
    const KsBytes* data = DyImageDestinationGetData(d.get());
    return data ? *data : KsBytes();
}

// A PNG of pseudo-random opaque pixels, which hardly compresses.
inline KsBytes noisePNG(size_t width, size_t height) {
    KsBytes pixels(width * height * 4);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < pixels.size(); ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        pixels[i] = i % 4 == 3 ? 255 : uint8_t(x);
    }
    Ref<DyImage> image = DyImageCreate(width, height, 8, 32, width * 4, VXGetIndexedColorSpace(2),
                                       kDyImageAlphaLast | kDyBitmapByteOrder32Big, pixels);
    Ref<DyImageDestination> d = DyImageDestinationCreateWithData("public.png", 1);
    EXPECT_TRUE(d && DyImageDestinationAddImage(d.get(), image.get()) && DyImageDestinationFinalize(d.get()));
    const KsBytes* data = d ? DyImageDestinationGetData(d.get()) : nullptr;
    return data ? *data : KsBytes();
}

inline std::string asString(const KsBytes& b) { return std::string(b.begin(), b.end()); }

// The RGBA8 (premultiplied) value of the image's pixel at its domain's origin.
inline RGBA firstPixel(const VXImage* image) {
    static Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    if (!image) return {-1, -1, -1, -1};
    DyRect b = image->bounds();
    Ref<VXImagePixelBuffer> buffer = image->provider()->createPixelBufferForManager(
        manager.get(), VXPixelFormat::pixelFormatRGBA8(), image->transformation(),
        DyRectMake(b.origin.x, b.origin.y, 1, 1), VXGetIndexedColorSpace(2), nullptr);
    if (!buffer) return {-2, -2, -2, -2};
    const auto* p = static_cast<const uint8_t*>(buffer->baseAddress());
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace vxhost
