#include "render/VXResource.h"

#include "graph/GFException.h"
#include "image/VXCache.h"

KS_DEFINE_CLASS_FLAGS(VXResource, KsObject, nullptr, KsClass::kAbstract)

VXResource::VXResource() { setInterceptsReleaseAtTwo(true); }

VXResource::~VXResource() = default;

void VXResource::setResourcePool(VXCache* pool) {
    std::lock_guard<std::mutex> guard(poolLock_);
    if (pool && pool_)
        GFThrowException(this, "setResourcePool:", KsGenericException, "Argument \"%s\" does not verify \"%s\"", "pool",
                         "(pool == NULL) || (_pool == NULL)");
    pool_ = pool;
}

VXCache* VXResource::resourcePool() const {
    std::lock_guard<std::mutex> guard(poolLock_);
    return pool_;
}

void VXResource::willRecycleResource(VXCache*) {}

bool VXResource::didRecycleResource(VXCache*) { return true; }

std::string VXResource::description() const {
    return KsFormat("<%@ = %p | cache = %@>", className(), static_cast<const void*>(this), resourcePool());
}

Ref<VXCache> VXResource::copyPool() const {
    std::lock_guard<std::mutex> guard(poolLock_);
    // A pool clears this link under the same lock before it lets go of the resource, so a set
    // link names a pool whose memory is still there; a pool being torn down refuses the retain.
    if (pool_ && pool_->tryRetain()) return Ref<VXCache>::adopt(pool_);
    return nullptr;
}

bool VXResource::interceptReleaseAtTwo() const {
    Ref<VXCache> pool = copyPool();
    if (!pool) return false;
    // The pool drops the reference under its lock, where nothing can take the resource out of the
    // pool at the same moment.
    pool->_recycleResource(const_cast<VXResource*>(this));
    return true;
}
