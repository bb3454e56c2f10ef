/*
 * Copies a video frame's 32-bit pixels into tightly packed rows, top row first, and wraps the copy
 * as a bitmap image, so the image does not depend on the frame's memory afterwards.
 */
#include "platform/Fm/FmFrameImage.h"

#include <cstring>
#include <memory>

#include "platform/Fy/FyImageBuffer.h"
#include "platform/Fy/FyOpenGL.h"

Ref<FmImage> FmImageCreateWithFyImageBuffer(FyImageBuffer* frame, DyColorSpace* colorSpace) {
    Ref<FyPixelBuffer> pixels = FyPixelBufferCreateFromFyImageBufferRef(frame);
    if (!pixels) return nullptr;
    const int32_t format = pixels->pixelFormatType() == kFyPixelFormat32ARGB   ? kFmFormatARGB8
                           : pixels->pixelFormatType() == kFyPixelFormat32BGRA ? kFmFormatBGRA8
                                                                               : kFmFormatNil;
    // The format is tested first, so an unsupported buffer is never locked and this return needs
    // no unlock.
    if (format == kFmFormatNil || !pixels->lockBaseAddress(0)) return nullptr;
    const size_t width = size_t(pixels->width()), height = size_t(pixels->height()), row = width * 4;
    auto bytes = std::make_shared<KsBytes>(row * height);
    const auto* base = static_cast<const uint8_t*>(pixels->baseAddress());
    // Filter bitmaps run top row first; an unflipped frame has its bottom row first.
    for (size_t y = 0; y < height; ++y) {
        // In an unflipped frame of 3 rows, output row 0 reads row 2 and row 2 reads row 0.
        const size_t from = pixels->isFlipped() ? y : height - 1 - y;
        std::memcpy(bytes->data() + y * row, base + from * pixels->bytesPerRow(), row);
    }
    pixels->unlockBaseAddress(0);
    return FmImage::makeWithBitmapData(bytes, row, DySizeMake(double(width), double(height)), format,
                                       colorSpace ? colorSpace : frame->colorSpace());
}
