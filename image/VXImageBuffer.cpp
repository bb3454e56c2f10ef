/*
 * Keeps what image buffers have in common: an identifier for the current contents, an update
 * state, a backing with its release callback, and the list of caches that hold the buffer. An
 * update runs from beginUpdateBuffer to endUpdateBuffer, and recycling puts the state back to new
 * under a fresh identifier. The mutex over the cache list and the identifier watch is recursive,
 * so a cache called under it may call back into the buffer on the same thread.
 */
#include "image/VXImageBuffer.h"

#include <algorithm>
#include <optional>

#include "graph/GFException.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/files/KsBundle.h"
#include "render/VXResourcePool.h"

KS_DEFINE_CLASS_FLAGS(VXImageBuffer, VXResource, nullptr, KsClass::kAbstract)

namespace {
// Counting from here, the first identifier handed out is 1, which leaves 0 free to mean a
// destroyed buffer in the watch.
std::atomic<uint64_t> gIdentifierCounter{0};

void releaseObjectInfo(void* info) {
    if (info) static_cast<KsObject*>(info)->release();
}
}  // namespace

uint64_t detail::VXImageBufferNextIdentifier() {
    return gIdentifierCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}
void detail::VXImageBufferSetIdentifierCounterForTesting(uint64_t value) { gIdentifierCounter.store(value); }

const char* const kVXImageBufferDiscAuthoringBundleIdentifier = "org.vexilo.disc-authoring";

bool VXImageBuffer::discoraWorkAround() {
    static const bool answer = [] {
        KsBundle* main = KsBundle::mainBundle();
        std::optional<std::string> identifier = main ? main->bundleIdentifier() : std::nullopt;
        return identifier && *identifier == kVXImageBufferDiscAuthoringBundleIdentifier;
    }();
    return answer;
}

// Adds one resource's bytes to the float behind userInfo. Without a release callback the
// resource's own size counts. With one, the memory is that of the object in the callback's info,
// reached through one more step when that object is itself backed by a pixel buffer, and it counts
// only while no cache retains that holder.
void ComputeBackingSize(VXResourceInfo* info, void* userInfo) {
    auto* total = static_cast<float*>(userInfo);
    auto* texture = ksCast<VXImageBuffer>(info ? info->resource : nullptr);
    if (!texture || !total) return;
    if (!texture->backingReleaseCallback()) {
        *total += float(info->size);
        return;
    }
    auto* holder = ksCast<VXImageBuffer>(static_cast<KsObject*>(texture->backingReleaseInfo()));
    if (holder && holder->backingReleaseCallback() == &PixelBufferReleaseCallback)
        holder = ksCast<VXImageBuffer>(static_cast<KsObject*>(holder->backingReleaseInfo()));
    if (holder && holder->cacheRetainCount() == 0) *total += float(holder->byteSize());
}

// These callbacks do the same work but must stay separate functions: ComputeBackingSize compares
// against the address of PixelBufferReleaseCallback to recognise that kind of backing.
void PixelBufferReleaseCallback(void*, void* info) { releaseObjectInfo(info); }
void ImageBufferBackingReleaseCallback(void*, void* info) { releaseObjectInfo(info); }
void BackingReleaseCallback(void*, void* info) { releaseObjectInfo(info); }

VXImageBuffer::VXImageBuffer(VXPixelFormat* format, uint64_t width, uint64_t height, const KsDictionary*)
    : identifier_(detail::VXImageBufferNextIdentifier()), format_(format), width_(width), height_(height) {
    // Throwing here keeps the destructor from running, so its release of format_ never meets a
    // null.
    if (!format)
        GFThrowException(this, "initWithFormat:pixelsWide:pixelsHigh:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "format");
    format_->retain();
}

VXImageBuffer::~VXImageBuffer() {
    // Callbacks log their failures; nothing may leave a destructor.
    if (backing_ && backingCallback_) backingCallback_(backing_, backingInfo_);
    {
        std::lock_guard<std::recursive_mutex> lock(cachesMutex_);
        caches_.clear();
        // Zero tells holders of the watch, which can outlive the buffer, that it is gone.
        if (identifierWatch_) identifierWatch_->store(0, std::memory_order_release);
    }
    format_->release();
}

VXCacheRect VXImageBuffer::bounds() const { return VXCacheRect{0, 0, double(width_), double(height_)}; }
DyRect VXImageBuffer::boundsRect() const { return DyRectMake(0, 0, double(width_), double(height_)); }

uint64_t VXImageBuffer::byteSize() const {
    // Counts blocks, not pixels: 1920x1080 in 2x1 blocks of 32 bits gives 960 * 1080 * 4 =
    // 4,147,200 bytes.
    return (width_ / format_->pixelBlockWidth()) * (height_ / format_->pixelBlockHeight()) *
           (format_->bitsPerBlock() / 8);
}

bool VXImageBuffer::beginUpdateBuffer(bool flipped) {
    // A refused call changes nothing: a second begin during an update answers false and leaves the
    // count and the orientation as they were.
    if (status_ == kVXImageBufferStatus_Updating || status_ > kVXImageBufferStatus_InitializedAtCreation ||
        status_ < kVXImageBufferStatus_New)
        return false;
    status_ = kVXImageBufferStatus_Updating;
    ++updateCount_;
    flipped_ = flipped;
    return true;
}

bool VXImageBuffer::beginUpdateBufferColorSpace(bool flipped, DyColorSpace* colorSpace) {
    bool granted = beginUpdateBuffer(flipped);
    // A null colour space keeps the one already set.
    if (granted && colorSpace) colorSpace_ = Ref<DyColorSpace>(colorSpace);
    return granted;
}

void VXImageBuffer::endUpdateBuffer(bool updated) {
    if (status_ != kVXImageBufferStatus_Updating)
        GFThrowException(this, "endUpdateBuffer:", KsInternalInconsistencyException, "Inconsistent state");
    status_ = updated ? kVXImageBufferStatus_Initialized : kVXImageBufferStatus_InitializedAtCreation;
}

void VXImageBuffer::setBacking(void* backing, VXImageBufferReleaseCallback callback, void* info) {
    // The old backing goes to its own callback before the fields are overwritten. Setting the same
    // pointer again with a callback skips that, since the memory stays in use; only callback and
    // info change.
    if (backing_ && !(backing == backing_ && callback) && backingCallback_) backingCallback_(backing_, backingInfo_);
    backing_ = backing;
    backingCallback_ = callback;
    backingInfo_ = info;
}

Ref<VXImagePixelBuffer> VXImageBuffer::pixelBufferRepresentation() {
    GFThrowException(this, "pixelBufferRepresentation", KsInternalInconsistencyException, "Function not implemented");
}

void VXImageBuffer::clearBuffer() {
    GFThrowException(this, "clearBuffer", KsInternalInconsistencyException, "Function not implemented");
}

// --- caches --------------------------------------------------------------------------------------

void VXImageBuffer::cacheRetain(VXCache* cache) {
    std::lock_guard<std::recursive_mutex> lock(cachesMutex_);
    ++cacheRetainCount_;
    // Duplicates are not filtered: a cache added twice needs two releases, each erasing one entry.
    caches_.push_back(cache);
    for (VXCache* c : std::vector<VXCache*>(caches_)) c->setSizeNeedsUpdate(true);
}

void VXImageBuffer::cacheRelease(VXCache* cache) {
    std::lock_guard<std::recursive_mutex> lock(cachesMutex_);
    auto it = std::find(caches_.begin(), caches_.end(), cache);
    if (it == caches_.end())
        GFThrowException(this, "cacheRelease:", KsInternalInconsistencyException, "Inconsistent state");
    --cacheRetainCount_;
    // The released cache is still listed here, so it gets the size update too.
    for (VXCache* c : std::vector<VXCache*>(caches_)) c->setSizeNeedsUpdate(true);
    caches_.erase(it);
}

uint32_t VXImageBuffer::cacheRetainCount() const {
    std::lock_guard<std::recursive_mutex> lock(cachesMutex_);
    return uint32_t(std::min<uint64_t>(cacheRetainCount_, UINT32_MAX));
}

std::vector<VXCache*> VXImageBuffer::caches() const {
    std::lock_guard<std::recursive_mutex> lock(cachesMutex_);
    return caches_;
}

void VXImageBuffer::removeFromAllCachesExcept(VXCache* keep) {
    if (!keep || keep->_root() != keep)
        GFThrowException(this, "removeFromAllCachesExcept:", KsInternalInconsistencyException,
                         "removeFromAllCachesExcept: called on a cache that is not a root");
    Ref<VXImageBuffer> self(this);  // the caches may hold the last other references
    // Declared after self, so the mutex is unlocked before the last reference can go and destroy
    // it.
    std::lock_guard<std::recursive_mutex> lock(cachesMutex_);
    bool removed = false;
    for (VXCache* c : std::vector<VXCache*>(caches_)) {
        if (c == keep) continue;
        c->removeResource(this);
        removed = true;
    }
    if (removed) keep->_root()->setSizeNeedsUpdate(true);
}

void VXImageBuffer::_invalidateData() {
    Ref<VXImageBuffer> self(this);
    std::lock_guard<std::recursive_mutex> lock(cachesMutex_);
    // Walks backwards and rereads the size, because a removal may shrink the list by more than
    // one. With three entries, if the call at index 2 leaves one, index 1 is out of range, i is
    // reset to 1, and index 0 is visited next.
    for (size_t i = caches_.size(); i > 0;) {
        --i;
        if (i >= caches_.size()) {
            i = caches_.size();
            continue;
        }
        VXCache* c = caches_[i];
        // A pool keeps the buffer and its root only recounts its size; other caches drop it.
        if (c->isKindOf<VXResourcePool>())
            c->_root()->setSizeNeedsUpdate(true);
        else
            c->removeResource(this);
    }
}

std::shared_ptr<const std::atomic<uint64_t>> VXImageBuffer::identifierWatch() {
    std::lock_guard<std::recursive_mutex> lock(cachesMutex_);
    if (!identifierWatch_) identifierWatch_ = std::make_shared<std::atomic<uint64_t>>(identifier_);
    return identifierWatch_;
}

// --- recycling and description -------------------------------------------------------------------

void VXImageBuffer::willRecycleResource(VXCache* pool) {
    VXResource::willRecycleResource(pool);
    colorSpace_.reset();
}

bool VXImageBuffer::didRecycleResource(VXCache*) {
    // With a new identifier, anything remembered under the old one stops matching, and an existing
    // watch shows the change. The backing and the update count are left alone.
    identifier_ = detail::VXImageBufferNextIdentifier();
    {
        std::lock_guard<std::recursive_mutex> lock(cachesMutex_);
        if (identifierWatch_) identifierWatch_->store(identifier_, std::memory_order_release);
    }
    status_ = kVXImageBufferStatus_New;
    flipped_ = false;
    return true;
}

// The bracket stays open here; description closes it.
std::string VXImageBuffer::describeFields() const {
    const KsObject* noSpace = nullptr;
    return colorSpace_ ? KsFormat("<%@ = %p | dimensions = %ix%i | format = %@ | flip = %i | colorspace = %@",
                                  className(), static_cast<const void*>(this), int(width_), int(height_),
                                  static_cast<const KsObject*>(format_), int(flipped_), colorSpace_->name())
                       : KsFormat("<%@ = %p | dimensions = %ix%i | format = %@ | flip = %i | colorspace = %@",
                                  className(), static_cast<const void*>(this), int(width_), int(height_),
                                  static_cast<const KsObject*>(format_), int(flipped_), noSpace);
}

std::string VXImageBuffer::description() const { return describeFields() + ">"; }
