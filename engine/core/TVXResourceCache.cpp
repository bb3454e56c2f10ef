/*
 * Maps sources to the resources made from them and back again, in two tables guarded by one mutex.
 * Neither table retains a resource, so caching one does not keep it alive. Instead the cache
 * listens on the process-local centre for dying images and drops their entries by address.
 * Explicit removal takes the same path.
 */
#include "engine/core/TVXResourceCache.h"

#include <mutex>

#include "engine/core/TVXNotificationCenter.h"

namespace {

std::atomic<TVXResourceCache*> gShared{nullptr};

// The caller must hold the lock, which is not recursive. After adding S with R1 and then S with
// R2, the forward table has S to R2 and both reverse entries name S; removing R1 erases only its
// reverse entry. A resource that is not cached is ignored, so a death notice after an explicit
// removal does nothing.
void removeLocked(TVXResourceCache* cache, const void* resource) {
    bool found = false;
    // Holds a reference of its own, because removing the reverse entry releases the table's
    // reference while the source is still needed for the forward lookup.
    Ref<KsObject> source(
        const_cast<KsObject*>(static_cast<RfTypeRef>(cache->sourcesByResource->get(resource, &found))));
    if (!found) return;
    cache->sourcesByResource->remove(resource);
    // The source may have been given to another resource since: that one stays cached.
    if (cache->resourcesBySource->get(source.get()) == resource) cache->resourcesBySource->remove(source.get());
}

// Hears of every dying image, cached or not. The address serves only as a key and is not
// dereferenced.
void imageWillDie(RfNotificationCenterRef, void* observer, const std::string&, RfTypeRef object, const KsDictionary*) {
    int64_t address = 0;
    if (!RfNumberGetValue(object, kRfNumberSInt64Type, &address)) return;
    auto* cache = static_cast<TVXResourceCache*>(observer);
    std::lock_guard<std::mutex> hold(cache->lock);
    removeLocked(cache, reinterpret_cast<const void*>(intptr_t(address)));
}

void cacheFinalize(RfTypeRef object) {
    auto* cache = TVXSelf<TVXResourceCache>(object);
    // A copy, because a failed exchange overwrites its expected value. The shared pointer is
    // cleared only if it names this cache.
    TVXResourceCache* self = cache;
    gShared.compare_exchange_strong(self, nullptr);
    // Unregistering comes before the tables are released, since the callback uses both.
    RfNotificationCenterRemoveObserver(RfNotificationCenterGetLocalCenter(), cache, kTVXNotificationImageWillDie,
                                       nullptr);
    std::lock_guard<std::mutex> hold(cache->lock);
    TVXRelease(cache->resourcesBySource);
    cache->resourcesBySource = nullptr;
    TVXRelease(cache->sourcesByResource);
    cache->sourcesByResource = nullptr;
}

Ref<RfString> cacheDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(nullptr, nullptr, "<TVXResourceCache 0x%x>", static_cast<const void*>(object));
}
Ref<RfString> cacheDebugDescription(RfTypeRef object) { return cacheDescription(object, nullptr); }

const TVXTypeRecord kCacheClass = {
    0, "TVXResourceCache", nullptr, nullptr, cacheFinalize, nullptr, nullptr, cacheDescription, cacheDebugDescription};

}  // namespace

RfTypeID TVXResourceCacheGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kCacheClass);
}

Ref<TVXResourceCache> TVXResourceCacheCreate() {
    Ref<TVXResourceCache> cache = TVXTypeCreateInstance<TVXResourceCacheBody>(TVXResourceCacheGetTypeID());
    if (!cache) return nullptr;
    cache->resourcesBySource = RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, nullptr).leak();
    // The reverse entries keep their sources too: a source replaced in the forward table must
    // stay valid for the resource that still names it.
    cache->sourcesByResource = RfDictionaryCreateMutable(nullptr, 0, nullptr, &kRfTypeDictionaryValueCallBacks).leak();
    RfNotificationCenterAddObserver(RfNotificationCenterGetLocalCenter(), cache.get(), imageWillDie,
                                    kTVXNotificationImageWillDie, nullptr,
                                    RfNotificationSuspensionBehaviorDeliverImmediately);
    return cache;
}

TVXResourceCache* TVXResourceCacheGetSharedInstance() {
    static std::once_flag once;
    // The flag fires once: if the shared cache were finalized, later calls would answer null
    // rather than make another.
    std::call_once(once, [] { gShared.store(TVXResourceCacheCreate().leak()); });
    return gShared.load();
}

// Answers a borrowed pointer, or null when the source has no entry; the cache holds no reference
// to the resource.
RfTypeRef TVXResourceCacheGetResource(TVXResourceCache* cache, RfTypeRef source) {
    if (!TVX_CHECK_ARGUMENT(cache) || !TVX_CHECK_ARGUMENT(source)) return nullptr;
    std::lock_guard<std::mutex> hold(cache->lock);
    return static_cast<RfTypeRef>(cache->resourcesBySource->get(source));
}

RfTypeRef TVXResourceCacheGetSource(TVXResourceCache* cache, RfTypeRef resource) {
    if (!TVX_CHECK_ARGUMENT(cache) || !TVX_CHECK_ARGUMENT(resource)) return nullptr;
    std::lock_guard<std::mutex> hold(cache->lock);
    return static_cast<RfTypeRef>(cache->sourcesByResource->get(resource));
}

// Both tables change under one hold of the lock, so a reader cannot see one direction without the
// other.
void TVXResourceCacheAddResource(TVXResourceCache* cache, RfTypeRef source, RfTypeRef resource) {
    if (!TVX_CHECK_ARGUMENT(cache) || !TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(resource)) return;
    std::lock_guard<std::mutex> hold(cache->lock);
    cache->resourcesBySource->set(source, resource);
    cache->sourcesByResource->set(resource, source);
}

void TVXResourceCacheRemoveResource(TVXResourceCache* cache, RfTypeRef resource) {
    if (!TVX_CHECK_ARGUMENT(cache) || !TVX_CHECK_ARGUMENT(resource)) return;
    std::lock_guard<std::mutex> hold(cache->lock);
    removeLocked(cache, resource);
}
