#pragma once
// The base of every object that can live in a resource pool (OpenGL context wrappers, image
// buffers, memory objects). When a release leaves only the pool holding the resource, the
// resource goes back to the pool instead of away.

#include <mutex>
#include <string>

#include "platform/Ks/core/KsObject.h"

class VXCache;

class VX_EXPORT VXResource : public KsObject {
    KS_DECLARE_CLASS(VXResource)
public:
    // Sets or clears the owning pool; a second pool raises. The pool is not retained.
    virtual void setResourcePool(VXCache* pool);
    VXCache* resourcePool() const;

    // Told when the resource comes back to its pool.
    virtual void willRecycleResource(VXCache* pool);
    // Asked before the pool hands the resource out again; false drops it from the pool.
    virtual bool didRecycleResource(VXCache* pool);

    std::string description() const override;

protected:
    ~VXResource() override;
    VXResource();

private:
    friend class VXCache;  // drops the last outside reference under its lock
    bool interceptReleaseAtTwo() const override;
    // The pool, with a reference, unless it is being torn down.
    Ref<VXCache> copyPool() const;

    mutable std::mutex poolLock_;
    VXCache* pool_ = nullptr;
};
