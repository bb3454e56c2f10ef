/*
 * Builds resource pools and filtered views of them: the factory turns its options into cache
 * flags, and the subcache hook makes a view of a pool another VXResourcePool, so the view behaves
 * as one too.
 */
#include "render/VXResourcePool.h"

#include "graph/GFException.h"

KS_DEFINE_CLASS(VXResourcePool, VXCache, nullptr)

Ref<VXResourcePool> VXResourcePool::makeWithMaximumSize(double maxSize, double maxAge, const KsDictionary* options) {
    // Null options, or options without the key, leave tracked mode off; the pool flag is set
    // either way.
    bool trackedResources = options && options->findBool("trackedResources").value_or(false);
    uint64_t flags = kVXCacheFlagPool | (trackedResources ? uint64_t(kVXCacheFlagTracked) : uint64_t(0));
    return Ref<VXResourcePool>::adopt(new VXResourcePool(flags, maxSize, maxAge));
}

bool VXResourcePool::isEmpty() {
    GFThrowException(this, "isEmpty", KsInternalInconsistencyException, "Function not implemented");
}

Ref<VXCache> VXResourcePool::_copyCacheWithFunction(VXCacheFilteringFunction function, void* userInfo,
                                                    VXCacheUserInfoReleaseCallback release, const VXMD5* md5List,
                                                    const uint64_t* md5Indices, size_t md5Count) {
    return Ref<VXCache>::adopt(new VXResourcePool(this, function, userInfo, release, md5List, md5Indices, md5Count));
}
