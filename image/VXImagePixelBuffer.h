#pragma once
// Image buffers in host memory. Allocated rows are padded to the processor's cache line and
// allocations rounded to whole pages, in memory that can be marked purgeable. A rectangle of a
// pixel buffer is shared, never copied, and shared buffers always point at the buffer that owns the
// memory.
//
// Sizes are checked before any allocation: zero sizes answer null, and so does a buffer whose
// width × height × bytes per pixel (or padded rows × height) exceeds kVXImagePixelBufferMaximumBytes,
// with an error logged.

#include <atomic>
#include <cstddef>

#include "image/VXImageBuffer.h"

// The host's pixel memory: the allocator answers memory of `size` bytes (or null) and may keep one
// word of its own in `info`; the deallocator gets (memory, size, info) back.
using VXImagePixelBufferAllocator = void* (*)(size_t size, void** info);
using VXImagePixelBufferDeallocator = void (*)(void* memory, size_t size, void* info);
// Both null while no host allocator is registered.
extern std::atomic<VXImagePixelBufferAllocator> VXImagePixelBufferAllocatorFunction;
extern std::atomic<VXImagePixelBufferDeallocator> VXImagePixelBufferDeallocatorFunction;
// Registers both (or clears them with nulls). Buffers made earlier keep the deallocator they got.
void VXImagePixelBufferSetAllocationCallbacks(VXImagePixelBufferAllocator allocator,
                                              VXImagePixelBufferDeallocator deallocator);
// The release callback of memory that the host allocator gave: calls the deallocator recorded in
// the record that info points to, then frees the record.
void HostAllocatorReleaseCallback(void* backing, void* info);

// The largest pixel memory one buffer may ask for (4 GiB).
inline constexpr uint64_t kVXImagePixelBufferMaximumBytes = uint64_t(1) << 32;

class VXImagePixelBuffer : public VXImageBuffer {
    KS_DECLARE_CLASS(VXImagePixelBuffer)
public:
    // Allocated memory with rows padded to the cache line; status 0 until the first update. Null
    // for zero or oversized dimensions, or when the memory cannot be had.
    static Ref<VXImagePixelBuffer> makeWithFormat(VXPixelFormat* format, uint64_t width, uint64_t height,
                                                  const KsDictionary* options);
    // Over given memory (status 3) or, without an address, allocated as above. Row bytes below the
    // packed row length, or a callback without an address, raise.
    static Ref<VXImagePixelBuffer> makeWithFormatBaseAddress(VXPixelFormat* format, void* address,
                                                             VXImageBufferReleaseCallback callback, void* info,
                                                             uint64_t rowBytes, uint64_t width, uint64_t height,
                                                             bool flipped, DyColorSpace* colorSpace,
                                                             const KsDictionary* options);
    // Shares the memory of a rectangle of `pixelBuffer` (image coordinates, origin at the bottom
    // left), optionally reading it in another format; the owner of the memory is retained. A
    // rectangle without area answers null; one outside the source, or a replacing format wider
    // than the source's blocks, raises.
    static Ref<VXImagePixelBuffer> makeWithPixelBuffer(VXImagePixelBuffer* pixelBuffer, const DyRect& bounds,
                                                       VXPixelFormat* replacingFormat);

    virtual void* baseAddress() const { return backing(); }
    uint64_t bytesPerRow() const { return rowBytes_; }
    // The address of the pixel `pixels` of memory row `rows`.
    virtual void* baseAddressForSkippedRows(uint64_t rows, uint64_t pixels) const;

    virtual bool beginUpdatePixels(bool flipped, DyColorSpace* colorSpace);
    virtual void endUpdatePixels();
    // Zeroes the pixels of every row (not the padding between rows, which a shared rectangle does
    // not own), only while an update is in progress.
    void clearBuffer() override;
    Ref<VXImagePixelBuffer> pixelBufferRepresentation() override;

    // Only for memory the buffer allocated itself; answers whether the buffer is now in the state
    // asked for (false for "not purgeable" when the system emptied the memory meanwhile).
    bool setPurgeable(bool purgeable) override;
    bool purgeable() const override { return purgeable_; }
    std::string description() const override;

    // Empties the memory of a buffer marked purgeable, as the system may do under memory pressure.
    void _purgeForTesting();

protected:
    ~VXImagePixelBuffer() override;
    VXImagePixelBuffer(VXPixelFormat* format, uint64_t width, uint64_t height, const KsDictionary* options);
    // The designated set-up; false when the buffer cannot be made.
    bool setUp(void* address, VXImageBufferReleaseCallback callback, void* info, uint64_t rowBytes, bool flipped,
               DyColorSpace* colorSpace);

private:
    uint64_t rowBytes_ = 0;
    bool purgeable_ = false;
    bool purged_ = false;
};

namespace detail {
// Whether width × height pixels of the format, in rows of `rowBytes` (0: packed), fit the limit;
// logs the error when not.
bool VXImagePixelBufferSizeIsAcceptable(const VXPixelFormat* format, uint64_t width, uint64_t height,
                                        uint64_t rowBytes);
}  // namespace detail
