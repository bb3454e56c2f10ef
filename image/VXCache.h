#pragma once
// A tree of resources kept under lists of 16-byte digests, each with a size, a cost and an age.
//
// A root cache owns its entries, kept dearest first (entries of cost 0 or less at the end, in the
// order they came). A sub-cache is a filtered view of a parent (a root or another sub-cache) that
// fills itself at its first use; it shares the root's entries, lock, clock and statistics. Views
// judge their freshness by the root's generation, which every addition and removal advances.
//
// Modes: plain (the cache retains its resources and drops them by age and size), pool (flag 1:
// `VXResource`s that come back when only the pool holds them; a handed-out entry is in use) and
// tracked (flag 4: resources shared by several caches, with purgeable backing and an age
// histogram). Flag 2 refuses a resource the cache already holds.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "graph/VXMD5.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class VXCache;
class VXResource;

// One entry, allocated and owned by the root; sub-caches point at the root's records.
struct VXResourceInfo {
    KsObject* resource = nullptr;  // retained
    uint64_t md5Count = 0;
    uint64_t index = 0;        // position in the root
    VXMD5* md5List = nullptr;  // private copy of the key, or null
    double size = 0;
    double cost = 0;
    double time = 0;  // root clock at insertion or last hit; -1 while a pool entry is in use
};

// Scores an entry for a sub-cache: above 0 selects it. Called again on the resource a lookup
// returns, so that it can note what was found in its user info (the answer is then ignored).
using VXCacheFilteringFunction = float (*)(KsObject* resource, const VXMD5* md5List, void* userInfo,
                                           const VXResourceInfo* info);
using VXCacheUserInfoReleaseCallback = void (*)(void* userInfo);
using VXCacheApplierFunction = void (*)(VXResourceInfo* info, void* userInfo);

// A rectangle of the rectangle filters.
struct VXCacheRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// Resources that the rectangle filters can compare answer their bounds; others count as the
// zero rectangle.
class VX_EXPORT VXCacheBoundedResource {
public:
    virtual ~VXCacheBoundedResource();
    virtual VXCacheRect bounds() const = 0;
};

// What a tracked cache needs of its resources.
class VX_EXPORT VXCacheTrackedResource {
public:
    virtual ~VXCacheTrackedResource();
    // The resource keeps the list of caches that hold it and tells each `setSizeNeedsUpdate(true)`
    // whenever that list changes.
    virtual void cacheRetain(VXCache* cache) = 0;
    virtual void cacheRelease(VXCache* cache) = 0;
    virtual uint32_t cacheRetainCount() const = 0;
    // Takes the resource out of every cache other than `root`.
    virtual void removeFromAllCachesExcept(VXCache* root) = 0;
    virtual bool purgeable() const = 0;
    // Marks the backing purgeable or not; false for "not" when the contents were discarded meanwhile.
    virtual bool setPurgeable(bool purgeable) = 0;
};

// The operations every cache offers; the image manager accepts any class that has them.
class VX_EXPORT VXCacheProtocol {
public:
    virtual ~VXCacheProtocol();
    virtual void addResource(KsObject* resource, double size, double cost, const VXMD5* md5List, size_t count) = 0;
    virtual void removeResource(KsObject* resource) = 0;
    virtual void removeAllResources() = 0;
    virtual void collectResources() = 0;
    virtual Ref<VXCache> subcacheMatchingMd5List(const VXMD5* list, const uint64_t* indices, size_t count) = 0;
    virtual Ref<VXCache> subcacheUsingFilteringFunction(VXCacheFilteringFunction function, void* userInfo,
                                                        VXCacheUserInfoReleaseCallback release) = 0;
    virtual Ref<KsObject> copyBestResource(float* score) = 0;
    virtual Ref<KsObject> copyAnyResource() = 0;
    virtual std::optional<std::vector<Ref<KsObject>>> copyAllResources() = 0;
};

class VX_EXPORT VXCache : public KsObject, public VXCacheProtocol {
    KS_DECLARE_CLASS(VXCache)
public:
    enum : uint64_t {
        kVXCacheFlagPool = 1,
        kVXCacheFlagUnique = 2,
        kVXCacheFlagTracked = 4,
    };
    static constexpr size_t kHistogramBuckets = 500;

    // A root with room for 1,024 entries.
    static Ref<VXCache> makeWithOptionFlags(uint64_t flags, double maxSize, double maxAge);
    // Flags 4 when the option "trackedResources" is true, else 0.
    static Ref<VXCache> makeWithMaximumSize(double maxSize, double maxAge, const KsDictionary* options);

    void addResource(KsObject* resource, double size, double cost, const VXMD5* md5List, size_t count) override;
    void removeResource(KsObject* resource) override;
    void removeAllResources() override;
    void collectResources() override;
    Ref<VXCache> subcacheMatchingMd5List(const VXMD5* list, const uint64_t* indices, size_t count) override;
    Ref<VXCache> subcacheUsingFilteringFunction(VXCacheFilteringFunction function, void* userInfo,
                                                VXCacheUserInfoReleaseCallback release) override;
    // Mode 0 intersects, 1 contains, 2 is contained in, 3 equals; other modes answer null.
    Ref<VXCache> subcacheUsingRectFilteringFunction(int32_t mode, const VXCacheRect& rect);
    Ref<KsObject> copyBestResource(float* score) override;
    Ref<KsObject> copyAnyResource() override;
    std::optional<std::vector<Ref<KsObject>>> copyAllResources() override;

    // Pool mode: a resource whose last outside holder let go. Drops that holder's reference.
    void _recycleResource(VXResource* resource);
    void _applyFunctionOnAllResources(VXCacheApplierFunction function, void* userInfo);
    void _collectResourcesForAge();
    virtual void _collectResourcesForSize();

    uint64_t optionFlags() const { return flags_; }
    uint64_t maximumSize() const;
    void setMaximumSize(uint64_t size);
    double maximumAge() const;
    void setMaximumAge(double age);
    double totalSize();
    virtual bool isEmpty();
    // True: the size shares of the root's entries changed (roots only); false: this cache's sum is current.
    void setSizeNeedsUpdate(bool needsUpdate);

    // Tracked roots: the root-mean-square age of the histogram.
    double standardDeviation();
    // Tracked roots: eight words (0 the byte offset of the histogram copy that follows them, 1 the
    // sample count, 2 the buckets worth showing, 3 the bucket width, 4 the maximum age, 5 the purge
    // age, 6 the standard deviation, 7 the hit ratio), then a copy of the 500 buckets.
    KsBytes ageStatistics();
    // Five doubles: entry count, total size, sum of costs, entries whose time is 0 or less, and the
    // average age of the others.
    KsBytes performanceCounters();
    std::string listResources();
    std::string _listResources(bool refresh);
    std::string branchDescription();
    std::string description() const override;

    // Internal accessors.
    VXCache* _parent() const { return parent_.get(); }
    VXCache* _root() const { return root_; }
    uint64_t _resourceCount() const { return resourceCount_; }
    uint64_t _timestamp() const { return generation_; }
    VXResourceInfo* const* _resources() const { return resources_.get(); }
    bool _needsUpdate() const;
    bool _sizeNeedsUpdate() const;
    bool _isAtEnd() const;
    void _filterAllResourcesIfNeeded();
    void _updateSize();
    void _updateSizeIfNeeded();
    void _runGarbageCollection();
    void _runGarbageCollectionForSize();
    void _runGarbageCollectionForAge();
    void _updateStatsForResourceAtIndex(uint64_t index);
    virtual void _removeResourceAtIndex(uint64_t index);

protected:
    ~VXCache() override;
    // A root.
    VXCache(uint64_t flags, double maxSize, double maxAge);
    // A sub-cache of `parent`; `function` and `md5List` exclude each other.
    VXCache(VXCache* parent, VXCacheFilteringFunction function, void* userInfo, VXCacheUserInfoReleaseCallback release,
            const VXMD5* md5List, const uint64_t* md5Indices, size_t md5Count);
    // Makes a sub-cache of this cache's class.
    virtual Ref<VXCache> _copyCacheWithFunction(VXCacheFilteringFunction function, void* userInfo,
                                                VXCacheUserInfoReleaseCallback release, const VXMD5* md5List,
                                                const uint64_t* md5Indices, size_t md5Count);
    virtual void _addResource(KsObject* resource, double size, double cost, const VXMD5* md5List, size_t count);

private:
    std::recursive_mutex& mutex() const { return *root_->mutex_; }
    bool isPool() const { return flags_ & kVXCacheFlagPool; }
    bool isTracked() const { return flags_ & kVXCacheFlagTracked; }
    void filterResources(bool fromScratch);
    void reserve(uint64_t capacity);
    double shareOf(const VXResourceInfo* info) const;
    double hitRatio() const;
    double purgeAge() const;
    // Takes the in-use entry at `index` away from every other cache; false when the walk must look
    // at `index` again.
    bool takeFromOtherCaches(uint64_t index, KsObject* resource);
    void closeGap(uint64_t index);

    uint64_t flags_;
    double maxSize_;
    double time_ = 0;
    double maxAge_;
    uint64_t generation_ = 0;                      // root: advances at each addition and removal
    std::atomic<uint64_t> sizeGeneration_{0};      // root: advances when size shares go stale
    uint64_t totalSizeGeneration_ = 0;             // the root's size generation when this cache last summed
    std::unique_ptr<std::recursive_mutex> mutex_;  // roots only
    uint64_t maxResources_ = 0;
    uint64_t resourceCount_ = 0;
    uint64_t position_ = 0;
    uint64_t md5Count_ = 0;
    uint64_t statCount_ = 0;
    std::unique_ptr<uint64_t[]> md5Indices_;
    std::unique_ptr<VXMD5[]> md5List_;
    std::unique_ptr<VXResourceInfo*[]> resources_;
    std::unique_ptr<float[]> scores_;
    std::unique_ptr<double[]> stats_;
    uint64_t hits_ = 0;
    uint64_t successfulHits_ = 0;
    VXCacheFilteringFunction function_ = nullptr;
    Ref<VXCache> parent_;
    VXCache* root_;
    void* userInfo_ = nullptr;
    VXCacheUserInfoReleaseCallback userInfoRelease_ = nullptr;
    double totalSize_ = 0;
};
