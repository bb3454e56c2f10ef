/*
 * Builds a pixel buffer over a newly created surface and holds a surface lock around each update
 * of the base class. Both factories end in makeWithBaseAddress, which sizes the surface from the
 * format and passes its mapping to setUp. The buffer keeps a reference to the surface, so the
 * pixels live as long as the buffer does. Each granted beginUpdatePixels must be matched by one
 * endUpdatePixels, which gives the lock back.
 */
#include "image/VXImageSurfaceBuffer.h"

#include "graph/GFLog.h"
#include "graph/VXColor.h"
#include "image/VXPixelFormat.h"

KS_DEFINE_CLASS(VXImageSurfaceBuffer, VXImagePixelBuffer, nullptr)

VXImageSurfaceBuffer::~VXImageSurfaceBuffer() = default;

Ref<VXImageSurfaceBuffer> VXImageSurfaceBuffer::makeWithFormat(VXPixelFormat* format, uint64_t width, uint64_t height,
                                                               const KsDictionary* options) {
    return makeWithBaseAddress(nullptr, format, width, height, options);
}

Ref<VXImageSurfaceBuffer> VXImageSurfaceBuffer::makeWithBaseAddress(void* address, VXPixelFormat* format,
                                                                    uint64_t width, uint64_t height,
                                                                    const KsDictionary* options) {
    if (!format || !width || !height || !detail::VXImagePixelBufferSizeIsAcceptable(format, width, height, 0))
        return nullptr;
    VXImageSurface::Properties p;
    p.width = width;
    p.height = height;
    // Packed rows carry no padding: if 100 pixels pack into 400 bytes, the division below gives 4
    // bytes per element.
    p.bytesPerRow = format->packedBytesPerRowForWidth(width);
    p.bytesPerElement = p.bytesPerRow / width;
    p.pixelFormat = format->MvPixelFormat();
    if (address) GFLog("Tried to use client address, but could not.");
    Ref<VXImageSurface> surface = VXImageSurface::create(p);
    if (!surface) {
        GFLog("Could not create surface of %llux%llu pixels, %llu bytes per row, %llu bytes per element, format %u",
              (unsigned long long)p.width, (unsigned long long)p.height, (unsigned long long)p.bytesPerRow,
              (unsigned long long)p.bytesPerElement, (unsigned)p.pixelFormat);
        return nullptr;
    }
    auto buffer = Ref<VXImageSurfaceBuffer>::adopt(new VXImageSurfaceBuffer(format, width, height, options));
    // Assigned before setUp, so that baseAddress() answers with the mapping instead of null from
    // here on.
    buffer->surface_ = surface;
    if (!buffer->setUp(surface->baseAddress(), nullptr, nullptr, surface->bytesPerRow(), false,
                       VXGetIndexedColorSpace(2))) {
        GFLog("Could not make an image buffer over a drawing surface of %ix%i pixels", int(width), int(height));
        return nullptr;
    }
    return buffer;
}

void* VXImageSurfaceBuffer::baseAddress() const { return surface_ ? surface_->baseAddress() : nullptr; }

// Rows and pixels are skipped as in any pixel buffer, so that rectangles of a surface start where
// they are.
void* VXImageSurfaceBuffer::baseAddressForSkippedRows(uint64_t rows, uint64_t pixels) const {
    return VXImagePixelBuffer::baseAddressForSkippedRows(rows, pixels);
}

bool VXImageSurfaceBuffer::beginUpdatePixels(bool flipped, DyColorSpace* colorSpace) {
    if (GFDebuggingLevel() & 8) GFDebug("Locking surface buffer %@", this);
    if (!surface_ || !surface_->lock(0)) return false;
    // The surface is locked before the base class is asked. A refused update gets no
    // endUpdatePixels, so its lock has to be given back here.
    bool granted = VXImagePixelBuffer::beginUpdatePixels(flipped, colorSpace);
    if (!granted) surface_->unlock();
    return granted;
}

void VXImageSurfaceBuffer::endUpdatePixels() {
    if (GFDebuggingLevel() & 8) GFDebug("Unlocking surface buffer %@", this);
    if (surface_) surface_->unlock();
    VXImagePixelBuffer::endUpdatePixels();
}
