#pragma once
// The provider image cache: buffers an image manager rendered from providers, keyed by (0) the
// virtual screen for textures, (1) the provider's digest, (2) the format, transformation, colour
// space and options of the request, (3) the origin of the buffer's bounds as two raw doubles and
// (4) the texture target (the null digest for pixel buffers).
//
// It keeps the manager's image cache and representation cache in step with it: an entry of those
// caches carries a flag digest that is true while this cache holds a buffer of its provider. When
// the last buffer of a provider goes, the provider's image and representation entries go with it;
// when this cache runs short of room, the entries whose provider never got a buffer go too.
//
// Also here: the scoring and filter functions the manager selects cache entries with.

#include <cstdint>

#include "graph/VXMD5.h"
#include "image/VXCache.h"
#include "platform/Ks/core/KsGeometry.h"

// Boolean digests of cache keys: fifteen zero bytes then 1, and sixteen zero bytes.
extern const VXMD5 kVXTrueMD5;
extern const VXMD5 kVXFalseMD5;

// What a request for a provider's buffer is scored against.
struct VXProviderImageRequest {
    DyRect rect{};             // the requested bounds
    uint32_t target = 0;       // 0 a pixel buffer, else a texture target
    int64_t flippedState = 0;  // above 0 wants unflipped, below 0 flipped, 0 either
    bool sameKind = false;     // only a texture answers a texture request, only a pixel buffer a pixel one
    DyRect found{};            // written back: the rectangle of the buffer last scored
};

// 0.5 for a buffer whose rectangle equals the request (0 for one that only contains it, nothing
// for one that does not), +0.3 for the same target or +0.15 for another texture target, +0.2 for
// an acceptable orientation: an exact match scores 1.0. User info: a VXProviderImageRequest.
float VXProviderImageCacheFunction(KsObject* resource, const VXMD5* md5List, void* userInfo,
                                   const VXResourceInfo* info);
// Sets the entry's flag digest (2) to true and answers 0: applied for its effect.
float VXImageCacheUpdateFunction(KsObject* resource, const VXMD5* md5List, void* userInfo, const VXResourceInfo* info);
// 1 for texture entries (digest 4 not null).
float VXTextureBufferFilterFunction(KsObject* resource, const VXMD5* md5List, void* userInfo,
                                    const VXResourceInfo* info);
// 1 for resources whose backing is not purgeable.
float VXPurgeableFilterFunction(KsObject* resource, const VXMD5* md5List, void* userInfo, const VXResourceInfo* info);
// 1 for pixel-buffer entries and for textures of the virtual screen the user info points at (a
// uint64_t).
float VXVirtualScreenFilterFunction(KsObject* resource, const VXMD5* md5List, void* userInfo,
                                    const VXResourceInfo* info);

// The digest of a virtual screen number (8 bytes), the first digest of texture entries.
VXMD5 VXVirtualScreenMD5(uint64_t virtualScreen);

class VXProviderImageCache : public VXCache {
    KS_DECLARE_CLASS(VXProviderImageCache)
public:
    // Tracked when "trackedResources" is true; "imageCache" and "representationCache" (caches)
    // are the caches kept in step, either may be absent.
    static Ref<VXProviderImageCache> makeWithMaximumSize(double maxSize, double maxAge, const KsDictionary* options);

    VXCache* imageCache() const { return imageCache_.get(); }
    VXCache* representationCache() const { return representationCache_.get(); }

    void addResource(KsObject* resource, double size, double cost, const VXMD5* md5List, size_t count) override;
    void _removeResourceAtIndex(uint64_t index) override;
    void _collectResourcesForSize() override;

protected:
    VXProviderImageCache(uint64_t flags, double maxSize, double maxAge);
    VXProviderImageCache(VXProviderImageCache* parent, VXCacheFilteringFunction function, void* userInfo,
                         VXCacheUserInfoReleaseCallback release, const VXMD5* md5List, const uint64_t* md5Indices,
                         size_t md5Count);
    ~VXProviderImageCache() override;
    Ref<VXCache> _copyCacheWithFunction(VXCacheFilteringFunction function, void* userInfo,
                                        VXCacheUserInfoReleaseCallback release, const VXMD5* md5List,
                                        const uint64_t* md5Indices, size_t md5Count) override;

private:
    // Marks (or drops) the image and representation entries of the provider of digest `provider`.
    void markProvider(const VXMD5& provider);
    void dropProvider(const VXMD5& provider);

    Ref<VXCache> imageCache_;
    Ref<VXCache> representationCache_;
};
