/*
 * Copies regions of image buffers into new pixel buffers and fills pixel buffers with black. A
 * copy first settles its region in whole pixels, then branches on the buffer's class. Pixel
 * buffers are copied row by row when their orientation already suits, and go through the image
 * manager when the rows must be turned over; texture buffers are first read into a pixel buffer by
 * the manager. Regions arrive in image coordinates, counted from the bottom, and become memory
 * rows before any address is computed. Two image functions are also handed to the runtime as
 * hooks.
 */
#include "image/VXImageOvalis.h"

#include <cmath>
#include <cstring>

#include "graph/GFException.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "runtime/VXOvalis.h"

namespace {

// Coordinates beyond this are refused rather than converted to integers.
constexpr double kLargestCoordinate = 1099511627776.0;  // 2^40

// State 0 fails both tests, so the source's orientation stands. State 1 with a flipped source
// answers true, state -1 with the same source false.
bool mustTurnOver(int64_t flippedState, bool flipped) {
    return (flippedState > 0 && flipped) || (flippedState < 0 && !flipped);
}

// The region in whole pixels: the bounds snapped outward, forgiving 1/256 of a pixel on each edge.
bool snapRegion(const DyRect& bounds, DyRect* region) {
    DyRect r = DyRectStandardize(bounds);
    // NaN and infinity fail here too, since converting them to uint64_t later would be undefined.
    // On false the caller's region is left untouched.
    for (double v : {r.origin.x, r.origin.y, r.size.width, r.size.height})
        if (!std::isfinite(v) || std::fabs(v) > kLargestCoordinate) return false;
    constexpr double tolerance = 1.0 / 256.0;
    // An origin of 9.998 plus 1/256 floors to 10, not 9. A right edge of 20.002 minus 1/256 rounds
    // up to 20, not 21, while an edge at 20.5 still reaches 21.
    double x0 = std::floor(r.origin.x + tolerance), y0 = std::floor(r.origin.y + tolerance);
    double x1 = std::ceil(r.origin.x + r.size.width - tolerance);
    double y1 = std::ceil(r.origin.y + r.size.height - tolerance);
    *region = DyRectMake(x0, y0, x1 - x0, y1 - y0);
    return true;
}

Ref<VXImagePixelBuffer> copyFromPixelBuffer(VXImageManager* manager, VXImagePixelBuffer* source, DyRect region,
                                            int64_t flippedState, const KsDictionary* options) {
    if (mustTurnOver(flippedState, source->isFlipped()))
        return manager->createPixelBufferFromPixelBuffer(source, region, true, options);
    if (region.size.width < 1 || region.size.height < 1) return nullptr;
    const DyRect all = source->boundsRect();
    // Tested before the conversion below, while both rectangles are still in image coordinates.
    bool contained = DyRectContainsRect(all, region);
    // From here on rows are memory rows, counted from the first row in memory.
    if (!source->isFlipped()) region.origin.y = double(source->pixelsHigh()) - region.origin.y - region.size.height;
    // In an unflipped source of 10 rows, a region at y 2 with height 3 now starts at memory row 10
    // - 2 - 3 = 5.
    auto width = uint64_t(region.size.width), height = uint64_t(region.size.height);
    VXPixelFormat* format = source->pixelFormat();
    Ref<VXImagePixelBuffer> result = manager->createPixelBufferWithFormat(format, width, height, options);
    // The result takes the source's orientation, so memory rows correspond one to one and can be
    // copied in order.
    if (!result || !result->beginUpdatePixels(source->isFlipped(), source->colorSpace())) return nullptr;
    DyRect part = region;
    if (!contained) {
        // This must follow beginUpdatePixels, because clearBuffer does nothing outside an update.
        result->clearBuffer();
        part = DyRectIntersection(all, region);
    }
    if (!DyRectIsEmpty(part) && part.size.width >= 1 && part.size.height >= 1) {
        auto px = uint64_t(part.origin.x), py = uint64_t(part.origin.y);
        // Where the part lands in the result: a region starting at x -2 finds its first source
        // pixel at x 0, which goes to column 2.
        auto dx = uint64_t(part.origin.x - region.origin.x), dy = uint64_t(part.origin.y - region.origin.y);
        auto rows = uint64_t(part.size.height);
        auto length = size_t(format->packedBytesPerRowForWidth(uint64_t(part.size.width)));
        for (uint64_t row = 0; row < rows; ++row)
            std::memcpy(result->baseAddressForSkippedRows(dy + row, dx),
                        source->baseAddressForSkippedRows(py + row, px), length);
    }
    result->endUpdatePixels();
    result->setCost(source->cost() + double(width) * double(height));
    return result;
}

// The video-effects host hook reaches the image pipeline through these.
void installOvalisImageHooks() {
    VXOvalisImageHooks hooks;
    hooks.registerPixelFormats = &VXImageRegisterHostPixelFormats;
    hooks.setAllocationCallbacks = &VXImagePixelBufferSetAllocationCallbacks;
    VXOvalisSetImageHooks(hooks);
}

}  // namespace

KS_REGISTER_INSTALLER(installOvalisImageHooks)

void VXImageRegisterHostPixelFormats() {
    for (VXPixelFormat* format : {VXPixelFormat::pixelFormatM_I8(), VXPixelFormat::pixelFormatM_I16(),
                                  VXPixelFormat::pixelFormatM_Ih(), VXPixelFormat::pixelFormatM_If()})
        VXPixelFormat::registerPixelFormat(format);
}

Ref<VXImagePixelBuffer> VXImageManagerCopyPixelBufferFromImageBuffer(VXImageManager* manager, VXImageBuffer* buffer,
                                                                     const DyRect& sourceBounds,
                                                                     const KsDictionary* options) {
    if (!manager || !buffer) return nullptr;
    if (buffer->status() < kVXImageBufferStatus_Initialized)
        GFThrowException(manager, "copyPixelBufferFromImageBuffer:sourceBounds:options:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "buffer",
                         "[buffer status] >= kVXImageBufferStatus_Initialized");
    int64_t flippedState = options ? options->findInt("imageManager.imageBuffer.flippedState").value_or(0) : 0;
    DyRect region = buffer->boundsRect();
    if (!DyRectIsEmpty(sourceBounds) && !snapRegion(sourceBounds, &region)) return nullptr;
    if (auto* pixels = ksCast<VXImagePixelBuffer>(buffer))
        return copyFromPixelBuffer(manager, pixels, region, flippedState, options);
    if (auto* texture = ksCast<VXImageTextureBuffer>(buffer)) {
        Ref<VXImagePixelBuffer> p = manager->createPixelBufferFromTextureBuffer(texture, region, options);
        // The orientation can be compared only once the manager has made the pixel buffer, so
        // turning over is a second copy of all of it.
        if (p && mustTurnOver(flippedState, p->isFlipped()))
            return manager->createPixelBufferFromPixelBuffer(p.get(), p->boundsRect(), true, options);
        return p;
    }
    return nullptr;
}

void VXImagePixelBufferClearToBlack(VXImagePixelBuffer* buffer) {
    if (!buffer || buffer->status() != kVXImageBufferStatus_Updating) return;
    auto* base = static_cast<uint8_t*>(buffer->baseAddress());
    if (!base) return;
    VXPixelFormat* format = buffer->pixelFormat();
    uint8_t pixel[16] = {};
    size_t pixelSize = 0;
    if (format == VXPixelFormat::pixelFormatRGBAf()) {
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        std::memcpy(pixel, black, sizeof black);
        pixelSize = sizeof black;
    } else if (format == VXPixelFormat::pixelFormatRGBAh()) {
        const uint16_t black[4] = {0, 0, 0, 0x3C00};  // 1.0 as a half float
        std::memcpy(pixel, black, sizeof black);
        pixelSize = sizeof black;
    }
    // The padding of a row belongs to the buffer only when the buffer allocated the memory; a
    // shared rectangle's rows run on into its owner's pixels.
    VXImageBufferReleaseCallback c = buffer->backingReleaseCallback();
    // The release callback tells who allocated the memory.
    bool ownsRows = c == &PixelBufferDeallocateCallback || c == &HostAllocatorReleaseCallback;
    uint64_t rowLength = ownsRows ? buffer->bytesPerRow() : format->packedBytesPerRowForWidth(buffer->pixelsWide());
    // setUp allocates bytesPerRow times pixelsHigh, so that many rows exist even for block
    // formats. Otherwise only block rows count: 10 pixel rows in blocks 4 high make 13 / 4 = 3.
    uint64_t rows = ownsRows ? buffer->pixelsHigh()
                             : (buffer->pixelsHigh() + format->pixelBlockHeight() - 1) / format->pixelBlockHeight();
    for (uint64_t y = 0; y < rows; ++y) {
        uint8_t* row = base + y * buffer->bytesPerRow();
        if (!pixelSize) {
            std::memset(row, 0, size_t(rowLength));
            continue;
        }
        // The pattern restarts with each row, so padding that is no multiple of the pixel size
        // cannot shift the next row's pixels.
        for (uint64_t i = 0; i < rowLength; ++i) row[i] = pixel[i % pixelSize];
    }
}
