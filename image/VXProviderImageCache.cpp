/*
 * Holds rendered buffers and carries their arrival and departure over to two dependent caches.
 * Adding a buffer sets the flag digest of its provider's entries there to true; removing one from
 * the root searches for another buffer of the same provider and, finding none, empties those
 * entries. Filtered views share the two dependent caches of their parent but leave the bookkeeping
 * of removals to the root. The free functions are callbacks of one signature: four judge an entry
 * by its digests or its resource, and one rewrites a digest in place.
 */
#include "image/VXProviderImageCache.h"

#include <cstring>
#include <typeinfo>

#include "image/VXImageBuffer.h"
#include "image/VXImageTextureBuffer.h"

KS_DEFINE_CLASS(VXProviderImageCache, VXCache, nullptr)

const VXMD5 kVXTrueMD5 = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
const VXMD5 kVXFalseMD5 = {{0}};

VXMD5 VXVirtualScreenMD5(uint64_t virtualScreen) { return VXMD5WithBytes(&virtualScreen, sizeof virtualScreen); }

// --- functions -----------------------------------------------------------------------------------

float VXProviderImageCacheFunction(KsObject* resource, const VXMD5* md5List, void* userInfo,
                                   const VXResourceInfo* info) {
    auto* q = static_cast<VXProviderImageRequest*>(userInfo);
    auto* buffer = ksCast<VXImageBuffer>(resource);
    // The origin is read from digest 3, so a shorter key cannot be judged and scores 0, the same
    // as a misfit.
    if (!q || !buffer || !md5List || (info && info->md5Count < 4)) return 0;
    // Exactly a texture buffer, not a subclass, counts as a texture.
    const auto* texture = ksCast<VXImageTextureBuffer>(buffer);
    const uint32_t target = texture && typeid(*texture) == typeid(VXImageTextureBuffer) ? texture->target() : 0;
    double origin[2];
    std::memcpy(origin, md5List[3].bytes, sizeof origin);
    // The key holds only the origin; the size comes from the buffer itself, and the two together
    // give the rectangle to compare.
    const DyRect r = DyRectMake(origin[0], origin[1], double(buffer->pixelsWide()), double(buffer->pixelsHigh()));
    if (q->sameKind && ((target == 0) != (q->target == 0))) return 0;
    double score;
    // Example: the exact rectangle on another texture target with an accepted orientation scores
    // 0.5 + 0.15 + 0.2 = 0.85. A larger buffer with the same target and an accepted orientation
    // scores 0 + 0.3 + 0.2 = 0.5, and one that earns neither bonus ends at 0, like a miss.
    if (r == q->rect)
        score = 0.5;
    else if (DyRectContainsRect(r, q->rect))
        score = 0;
    else
        return 0;
    // Two pixel buffers both have target 0 and earn the full 0.3; a pixel buffer against a texture
    // earns nothing.
    if (target == q->target)
        score += 0.3;
    else if (target != 0 && q->target != 0)
        score += 0.15;
    if (q->flippedState == 0 || (q->flippedState > 0 && !buffer->isFlipped()) ||
        (q->flippedState < 0 && buffer->isFlipped()))
        score += 0.2;
    // Rejected candidates return earlier, so they leave the rectangle of a previous candidate in
    // place.
    q->found = r;
    return float(score);
}

float VXImageCacheUpdateFunction(KsObject*, const VXMD5*, void*, const VXResourceInfo* info) {
    // Writes through the entry's own digest list, hence the check that digest 2 exists.
    if (info && info->md5List && info->md5Count > 2) info->md5List[2] = kVXTrueMD5;
    return 0;
}

float VXTextureBufferFilterFunction(KsObject*, const VXMD5* md5List, void*, const VXResourceInfo* info) {
    if (!md5List || (info && info->md5Count < 5)) return 0;
    return md5List[4] != kVXNullMD5 ? 1.0f : 0.0f;
}

float VXPurgeableFilterFunction(KsObject* resource, const VXMD5*, void*, const VXResourceInfo*) {
    const auto* t = dynamic_cast<const VXCacheTrackedResource*>(resource);
    // A resource that is not of the tracked kind has no purgeable state to ask about and passes
    // with 1.
    return t && t->purgeable() ? 0.0f : 1.0f;
}

float VXVirtualScreenFilterFunction(KsObject*, const VXMD5* md5List, void* userInfo, const VXResourceInfo* info) {
    if (!md5List || !userInfo || (info && info->md5Count < 5)) return 0;
    // Pixel buffers have no texture target and are not tied to a screen, so digest 0 is compared
    // for textures only.
    if (md5List[4] == kVXNullMD5) return 1;
    return md5List[0] == VXVirtualScreenMD5(*static_cast<const uint64_t*>(userInfo)) ? 1.0f : 0.0f;
}

// --- the cache -----------------------------------------------------------------------------------

VXProviderImageCache::VXProviderImageCache(uint64_t flags, double maxSize, double maxAge)
    : VXCache(flags, maxSize, maxAge) {}

// A view holds its own references to the parent's two dependent caches. The parent is dereferenced
// here and must not be null.
VXProviderImageCache::VXProviderImageCache(VXProviderImageCache* parent, VXCacheFilteringFunction function,
                                           void* userInfo, VXCacheUserInfoReleaseCallback release, const VXMD5* md5List,
                                           const uint64_t* md5Indices, size_t md5Count)
    : VXCache(parent, function, userInfo, release, md5List, md5Indices, md5Count),
      imageCache_(parent->imageCache_),
      representationCache_(parent->representationCache_) {}

VXProviderImageCache::~VXProviderImageCache() = default;

Ref<VXProviderImageCache> VXProviderImageCache::makeWithMaximumSize(double maxSize, double maxAge,
                                                                    const KsDictionary* options) {
    const bool tracked = options && options->findBool("trackedResources").value_or(false);
    Ref<VXProviderImageCache> made = Ref<VXProviderImageCache>::adopt(
        new VXProviderImageCache(tracked ? uint64_t(kVXCacheFlagTracked) : uint64_t(0), maxSize, maxAge));
    if (options) {
        if (const KsValue* v = options->find("imageCache")) made->imageCache_ = Ref<VXCache>(v->getIfObject<VXCache>());
        if (const KsValue* v = options->find("representationCache"))
            made->representationCache_ = Ref<VXCache>(v->getIfObject<VXCache>());
    }
    return made;
}

Ref<VXCache> VXProviderImageCache::_copyCacheWithFunction(VXCacheFilteringFunction function, void* userInfo,
                                                          VXCacheUserInfoReleaseCallback release, const VXMD5* md5List,
                                                          const uint64_t* md5Indices, size_t md5Count) {
    // Makes views of this class rather than of the base class, so that the overrides below also
    // apply to them.
    return Ref<VXCache>::adopt(
        new VXProviderImageCache(this, function, userInfo, release, md5List, md5Indices, md5Count));
}

void VXProviderImageCache::markProvider(const VXMD5& provider) {
    // The image cache names the provider in digest 3, the representation cache in digest 0.
    const uint64_t imageIndex = 3, representationIndex = 0;
    // First narrows the cache to the provider's entries, then lays the update function over them.
    // The answer of isEmpty is discarded: the call is there to have the function run on the
    // entries.
    if (imageCache_)
        if (Ref<VXCache> sub = imageCache_->subcacheMatchingMd5List(&provider, &imageIndex, 1))
            if (Ref<VXCache> marked = sub->subcacheUsingFilteringFunction(VXImageCacheUpdateFunction, nullptr, nullptr))
                (void)marked->isEmpty();
    if (representationCache_)
        if (Ref<VXCache> sub = representationCache_->subcacheMatchingMd5List(&provider, &representationIndex, 1))
            if (Ref<VXCache> marked = sub->subcacheUsingFilteringFunction(VXImageCacheUpdateFunction, nullptr, nullptr))
                (void)marked->isEmpty();
}

// Uses the same digest positions as markProvider; the two must change together.
void VXProviderImageCache::dropProvider(const VXMD5& provider) {
    const uint64_t imageIndex = 3, representationIndex = 0;
    if (imageCache_)
        if (Ref<VXCache> sub = imageCache_->subcacheMatchingMd5List(&provider, &imageIndex, 1); sub && !sub->isEmpty())
            sub->removeAllResources();
    if (representationCache_)
        if (Ref<VXCache> sub = representationCache_->subcacheMatchingMd5List(&provider, &representationIndex, 1);
            sub && !sub->isEmpty())
            sub->removeAllResources();
}

void VXProviderImageCache::addResource(KsObject* resource, double size, double cost, const VXMD5* md5List,
                                       size_t count) {
    VXCache::addResource(resource, size, cost, md5List, count);
    // Marks only after the buffer has been added. A key without digest 1 names no provider and
    // leaves the other caches alone.
    if (md5List && count > 1) markProvider(md5List[1]);
}

void VXProviderImageCache::_removeResourceAtIndex(uint64_t index) {
    if (_parent()) {
        // Through a view: the root's removal below does the bookkeeping.
        VXCache::_removeResourceAtIndex(index);
        return;
    }
    VXResourceInfo* info = _resources()[index];
    const bool named = info->md5List && info->md5Count > 1;
    // Copied by value, because the entry's digest list may not outlive the removal that follows.
    const VXMD5 provider = named ? info->md5List[1] : kVXNullMD5;
    // The entry has to leave before the scan below, which would otherwise find it and conclude
    // that the provider still has a buffer.
    VXCache::_removeResourceAtIndex(index);
    if (!named) return;
    // A linear scan of the remaining entries: one survivor with the same digest is enough to keep
    // the provider's dependent entries.
    for (uint64_t i = 0; i < _resourceCount(); ++i) {
        const VXResourceInfo* other = _resources()[i];
        if (other->md5List && other->md5Count > 1 && other->md5List[1] == provider) return;
    }
    dropProvider(provider);
}

void VXProviderImageCache::_collectResourcesForSize() {
    // The base class collects first. Removals made through the root there can drop dependent
    // entries; what is then still flagged false is removed below.
    VXCache::_collectResourcesForSize();
    const uint64_t flagIndex = 2;
    for (VXCache* cache : {imageCache_.get(), representationCache_.get()})
        if (cache)
            if (Ref<VXCache> unused = cache->subcacheMatchingMd5List(&kVXFalseMD5, &flagIndex, 1);
                unused && !unused->isEmpty())
                unused->removeAllResources();
}
