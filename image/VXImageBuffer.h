#pragma once
// The pixel storage behind an image: a rectangle of pixels in one pixel format with a colour
// space, a row order, an update status and a backing (the memory or object that holds the pixels)
// released through a callback. Buffers are pooled resources and keep the list of caches that hold
// them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/VXCache.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsValue.h"
#include "render/VXResource.h"

class DyColorSpace;
class VXImagePixelBuffer;
class VXPixelFormat;

// Update status.
enum : int32_t {
    kVXImageBufferStatus_New = 0,
    kVXImageBufferStatus_Updating = 1,
    kVXImageBufferStatus_Initialized = 2,            // by a completed update
    kVXImageBufferStatus_InitializedAtCreation = 3,  // with contents given at creation
};

VX_EXPORT extern const char* const kVXImageBufferDiscAuthoringBundleIdentifier;

// Releases a backing: called with (backing, info).
using VXImageBufferReleaseCallback = void (*)(void* backing, void* info);

// The release callbacks that tell who owns a buffer's memory; other code compares against them.
// Page memory that a pixel buffer allocated itself (info: its length). Logs a failure, never raises.
VX_EXPORT void PixelBufferDeallocateCallback(void* backing, void* info);
// Memory shared with the pixel buffer that owns it (info: that buffer, released).
VX_EXPORT void PixelBufferReleaseCallback(void* backing, void* info);
// Memory shared with another image buffer of any kind (info: that buffer, released).
VX_EXPORT void ImageBufferBackingReleaseCallback(void* backing, void* info);
// A pixel buffer's memory uploaded into a texture (info: the object, released).
VX_EXPORT void BackingReleaseCallback(void* backing, void* info);
// The infos of the callbacks that release an object are `KsObject*` values.

// Adds to a float accumulator (userInfo) the host memory behind one entry of a texture pool: the
// entry's size when its texture owns no backing, else the byte size of the buffer that owns the
// uploaded memory when no cache holds that buffer.
VX_EXPORT void ComputeBackingSize(VXResourceInfo* info, void* userInfo);

class VX_EXPORT VXImageBuffer : public VXResource, public VXCacheTrackedResource, public VXCacheBoundedResource {
    KS_DECLARE_CLASS(VXImageBuffer)
public:
    // The process-unique number of the current contents, drawn again at every recycling from a
    // 64-bit counter, so that it never repeats.
    virtual uint64_t identifier() const { return identifier_; }
    int32_t status() const { return status_; }
    // How many updates were begun on the buffer: the same identifier and count mean the same
    // contents.
    uint64_t updateCount() const { return updateCount_; }
    bool isInitialized() const { return status_ >= kVXImageBufferStatus_Initialized; }
    VXPixelFormat* pixelFormat() const { return format_; }
    DyColorSpace* colorSpace() const { return colorSpace_.get(); }
    uint64_t pixelsWide() const { return width_; }
    uint64_t pixelsHigh() const { return height_; }
    bool isFlipped() const { return flipped_; }
    // (0, 0, width, height); also what the rectangle filters of caches compare.
    VXCacheRect bounds() const override;
    DyRect boundsRect() const;
    // Whole blocks only.
    uint64_t byteSize() const;
    double cost() const { return cost_; }
    void setCost(double cost) { cost_ = cost; }

    // False while an update is in progress (or for a broken status); else status 1.
    bool beginUpdateBuffer(bool flipped);
    // The same; a granted update with a colour space takes it in place of the held one.
    bool beginUpdateBufferColorSpace(bool flipped, DyColorSpace* colorSpace);
    // Raises "Inconsistent state" when no update is in progress; status 2 when updated, else 3.
    void endUpdateBuffer(bool updated);

    // Releases the held backing unless the new one is the same pointer with a callback.
    void setBacking(void* backing, VXImageBufferReleaseCallback callback, void* info);
    void* backing() const { return backing_; }
    VXImageBufferReleaseCallback backingReleaseCallback() const { return backingCallback_; }
    void* backingReleaseInfo() const { return backingInfo_; }

    // A pixel buffer with the same pixels; the base class raises "Function not implemented".
    virtual Ref<VXImagePixelBuffer> pixelBufferRepresentation();
    virtual void clearBuffer();

    // Cache membership, guarded by the buffer's recursive mutex.
    void cacheRetain(VXCache* cache) override;
    void cacheRelease(VXCache* cache) override;
    uint32_t cacheRetainCount() const override;
    void removeFromAllCachesExcept(VXCache* keep) override;
    // After the pixels changed: pools are told their sizes changed, other caches drop the buffer.
    void _invalidateData();
    // The caches that hold the buffer, one entry per hold.
    std::vector<VXCache*> caches() const;
    // A word that holds the buffer's current identifier for as long as the buffer lives and 0 once
    // it is gone; it outlives the buffer, so that caches keyed by an identifier can tell, without
    // touching the buffer, that no lookup can name that identifier again. Made on first use.
    std::shared_ptr<const std::atomic<uint64_t>> identifierWatch();

    // Whether the host is the disc-authoring application (bundle identifier
    // kVXImageBufferDiscAuthoringBundleIdentifier), decided once; texture uploads read it.
    static bool discoraWorkAround();

    // Buffers without memory of their own cannot be purged: answers !purgeable.
    bool purgeable() const override { return false; }
    bool setPurgeable(bool purgeable) override { return !purgeable; }

    void willRecycleResource(VXCache* pool) override;
    bool didRecycleResource(VXCache* pool) override;
    std::string description() const override;

protected:
    ~VXImageBuffer() override;
    // A null format raises.
    VXImageBuffer(VXPixelFormat* format, uint64_t width, uint64_t height, const KsDictionary* options);
    // The description's common part, without the closing ">".
    std::string describeFields() const;

private:
    uint64_t identifier_;
    int32_t status_ = kVXImageBufferStatus_New;
    uint64_t updateCount_ = 0;
    Ref<DyColorSpace> colorSpace_;
    VXPixelFormat* format_;
    uint64_t width_, height_;
    bool flipped_ = false;
    void* backing_ = nullptr;
    VXImageBufferReleaseCallback backingCallback_ = nullptr;
    void* backingInfo_ = nullptr;
    double cost_ = 0;
    uint64_t cacheRetainCount_ = 0;
    std::vector<VXCache*> caches_;
    mutable std::recursive_mutex cachesMutex_;
    std::shared_ptr<std::atomic<uint64_t>> identifierWatch_;  // guarded by cachesMutex_
};

namespace detail {
// Draws the next buffer identifier (the first is 1).
VX_EXPORT uint64_t VXImageBufferNextIdentifier();
// Moves the identifier counter, so that tests can reach values above 32 bits.
VX_EXPORT void VXImageBufferSetIdentifierCounterForTesting(uint64_t value);
}  // namespace detail
