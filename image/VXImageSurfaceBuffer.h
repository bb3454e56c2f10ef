#pragma once
// An image buffer whose pixels live in a GPU-shareable surface.

#include "image/VXImagePixelBuffer.h"
#include "image/VXImageSurface.h"

class VXImageSurfaceBuffer : public VXImagePixelBuffer {
    KS_DECLARE_CLASS(VXImageSurfaceBuffer)
public:
    // A given address cannot be used (logged); the surface gets packed rows. Status 3, generic RGB.
    // Null for zero sizes or when the surface cannot be made.
    static Ref<VXImageSurfaceBuffer> makeWithBaseAddress(void* address, VXPixelFormat* format, uint64_t width,
                                                         uint64_t height, const KsDictionary* options);
    static Ref<VXImageSurfaceBuffer> makeWithFormat(VXPixelFormat* format, uint64_t width, uint64_t height,
                                                    const KsDictionary* options);

    VXImageSurface* surface() const { return surface_.get(); }
    void* baseAddress() const override;
    void* baseAddressForSkippedRows(uint64_t rows, uint64_t pixels) const override;
    // Locks the surface for the update, unlocking it again when the update is refused.
    bool beginUpdatePixels(bool flipped, DyColorSpace* colorSpace) override;
    void endUpdatePixels() override;

protected:
    ~VXImageSurfaceBuffer() override;

private:
    using VXImagePixelBuffer::VXImagePixelBuffer;
    Ref<VXImageSurface> surface_;
};
