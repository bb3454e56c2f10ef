#pragma once
// A digest-keyed cache in pool mode, bounded by total size and resource age: resources handed
// out come back when only the pool holds them, for reuse by a later request with the same key.

#include "image/VXCache.h"

class VX_EXPORT VXResourcePool : public VXCache {
    KS_DECLARE_CLASS(VXResourcePool)
public:
    // The option "trackedResources" (boolean, default false) adds tracked mode.
    static Ref<VXResourcePool> makeWithMaximumSize(double maxSize, double maxAge, const KsDictionary* options);

    // A pool cannot tell it is empty: raises.
    bool isEmpty() override;

protected:
    using VXCache::VXCache;
    Ref<VXCache> _copyCacheWithFunction(VXCacheFilteringFunction function, void* userInfo,
                                        VXCacheUserInfoReleaseCallback release, const VXMD5* md5List,
                                        const uint64_t* md5Indices, size_t md5Count) override;
};
