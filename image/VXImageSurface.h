#pragma once
// A GPU-shareable surface: pixel memory in a memory file (memfd), mapped into this process and
// shareable with others through its descriptor.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/Ks/core/KsObject.h"

class VXImageSurface : public KsObject {
    KS_DECLARE_CLASS(VXImageSurface)
public:
    struct Properties {
        uint64_t width = 0, height = 0, bytesPerRow = 0, bytesPerElement = 0;
        uint32_t pixelFormat = 0;  // a movie-framework pixel code
    };
    // Null when a size is 0, the rows are shorter than width × bytes per element, the size
    // overflows, or the memory file cannot be made.
    static Ref<VXImageSurface> create(const Properties& properties);

    const Properties& properties() const { return properties_; }
    uint64_t width() const { return properties_.width; }
    uint64_t height() const { return properties_.height; }
    uint64_t bytesPerRow() const { return properties_.bytesPerRow; }
    uint64_t bytesPerElement() const { return properties_.bytesPerElement; }
    uint32_t pixelFormat() const { return properties_.pixelFormat; }
    void* baseAddress() const { return base_; }
    size_t allocationSize() const { return size_; }
    // The memory file; map it (MAP_SHARED) to see the same pixels.
    int fileDescriptor() const { return fd_; }

    // Locks nest; the memory stays mapped for the surface's whole life.
    bool lock(uint32_t options);
    void unlock();
    int32_t lockCount() const { return locks_.load(); }

protected:
    ~VXImageSurface() override;

private:
    VXImageSurface() = default;
    Properties properties_;
    int fd_ = -1;
    void* base_ = nullptr;
    size_t size_ = 0;
    std::atomic<int32_t> locks_{0};
};
