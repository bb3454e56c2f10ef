/*
 * Stores retained resources in one root array ordered by falling cost and answers lookups through
 * views, whose arrays point at the same records with a score of their own. A lookup takes the
 * root's recursive lock, brings its chain of views up to date, picks an entry, prepares its
 * resource and returns it with an extra reference. Additions and removals advance the root's
 * generation; a view that lags behind it must filter again before it reads a record, since the
 * root may have freed it. Age is measured on a clock that moves during age collections and not
 * with real time. In pool mode a returned entry stays marked in use until its resource is
 * recycled.
 */
#include "image/VXCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "render/VXResource.h"

KS_DEFINE_CLASS(VXCache, KsObject, nullptr)
KS_REGISTER_CLASS(VXCache)

VXCacheBoundedResource::~VXCacheBoundedResource() = default;
// Defining the destructor out of line gives the interface one home for its vtable and type
// information, which the dynamic_casts below rely on.
VXCacheTrackedResource::~VXCacheTrackedResource() = default;
VXCacheProtocol::~VXCacheProtocol() = default;

namespace {

// Must stay above zero: a full root grows by doubling its capacity, and doubling zero would make
// no room.
constexpr uint64_t kInitialCapacity = 1024;
// In units of the root clock. With 500 buckets the histogram spans ages 0 to 5, and one age
// collection moves the clock by at most three buckets.
constexpr double kBucketWidth = 0.01;
// An age collection drops entries beyond this many from the cheap end however young they are,
// except those in use.
constexpr uint64_t kAgeCap = 1000;

using Lock = std::lock_guard<std::recursive_mutex>;

// Exact comparison works because -1.0 is stored as a literal. The clock starts at 0 and does not
// run backwards, so a real timestamp cannot equal it.
bool inUse(const VXResourceInfo* info) { return info->time == -1.0; }

// Null when the resource lacks the interface. In tracked mode _addResource refuses such resources,
// so later code uses the result without a test.
VXCacheTrackedResource* tracked(KsObject* resource) { return dynamic_cast<VXCacheTrackedResource*>(resource); }

VXCacheRect boundsOf(KsObject* resource) {
    auto* b = dynamic_cast<VXCacheBoundedResource*>(resource);
    return b ? b->bounds() : VXCacheRect{};
}

// Touching edges do not count: x ranges 0 to 10 and 10 to 20 give w = 0 and the score 0.
float rectIntersectsRect(KsObject* resource, const VXMD5*, void* userInfo, const VXResourceInfo*) {
    VXCacheRect b = boundsOf(resource), r = *static_cast<VXCacheRect*>(userInfo);
    double w = std::min(b.x + b.width, r.x + r.width) - std::max(b.x, r.x);
    double h = std::min(b.y + b.height, r.y + r.height) - std::max(b.y, r.y);
    return w > 0 && h > 0 ? 1.0f : 0.0f;
}

// Shared edges count as inside. The demand for a positive outer area also keeps the two scoring
// functions below from dividing by zero.
bool contains(const VXCacheRect& outer, const VXCacheRect& inner) {
    return outer.width > 0 && outer.height > 0 && inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;
}

// The score is the part of the entry's area that the wanted rectangle covers, so the tightest
// entry wins: 50 x 50 inside 100 x 100 gives 0.5 * 0.5 = 0.25, an exact fit gives 1. A wanted
// rectangle of zero area scores 0 and selects nothing.
float rectContainsRect(KsObject* resource, const VXMD5*, void* userInfo, const VXResourceInfo*) {
    VXCacheRect b = boundsOf(resource), r = *static_cast<VXCacheRect*>(userInfo);
    if (!contains(b, r)) return 0.0f;
    return static_cast<float>((r.width / b.width) * (r.height / b.height));
}

// The reverse of the case above: the entry that fills most of the wanted rectangle scores highest.
// A resource without bounds has zero width and height and so scores 0.
float rectIsContainedInRect(KsObject* resource, const VXMD5*, void* userInfo, const VXResourceInfo*) {
    VXCacheRect b = boundsOf(resource), r = *static_cast<VXCacheRect*>(userInfo);
    if (!contains(r, b)) return 0.0f;
    return static_cast<float>((b.width / r.width) * (b.height / r.height));
}

// Compares the doubles exactly, without tolerance. A wanted rectangle of four zeros also matches
// resources that have no bounds.
float rectEqualToRect(KsObject* resource, const VXMD5*, void* userInfo, const VXResourceInfo*) {
    VXCacheRect b = boundsOf(resource), r = *static_cast<VXCacheRect*>(userInfo);
    return b.x == r.x && b.y == r.y && b.width == r.width && b.height == r.height ? 1.0f : 0.0f;
}

void freeRect(void* userInfo) { delete static_cast<VXCacheRect*>(userInfo); }

}  // namespace

// --- creation --------------------------------------------------------------------------------

VXCache::VXCache(uint64_t flags, double maxSize, double maxAge)
    : flags_(flags), maxSize_(maxSize), maxAge_(maxAge), mutex_(std::make_unique<std::recursive_mutex>()), root_(this) {
    reserve(kInitialCapacity);
    // Left null in other modes; _updateStatsForResourceAtIndex tests this pointer to decide
    // whether to record anything.
    if (isTracked()) stats_ = std::make_unique<double[]>(kHistogramBuckets);  // zeroed
}

// The limits are copied, so later changes to the parent's limits do not reach this view. Holding
// the parent by reference keeps the chain alive, which is what keeps the plain root_ pointer
// valid. A view gets no mutex and locks the root's.
VXCache::VXCache(VXCache* parent, VXCacheFilteringFunction function, void* userInfo,
                 VXCacheUserInfoReleaseCallback release, const VXMD5* md5List, const uint64_t* md5Indices,
                 size_t md5Count)
    : flags_(parent->flags_),
      maxSize_(parent->maxSize_),
      maxAge_(parent->maxAge_),
      parent_(parent),
      root_(parent->root_) {
    if (function && md5List)
        GFThrowException(this,
                         "_initWithOptionFlags:maxSize:maxAge:resources:maxResources:parent:root:function:"
                         "userInfo:userInfoReleaseCallback:md5List:md5Indices:md5Count:",
                         KsInternalInconsistencyException, "Inconsistent state");
    // A new view has not filtered yet: it is stale against any root.
    generation_ = root_->generation_ - 1;
    if (function) {
        function_ = function;
        userInfo_ = userInfo;
        userInfoRelease_ = release;
    }
    // With neither a function nor digests md5Count_ stays 0, the filter has nothing to compare,
    // and the view selects every entry of its parent with score 1.
    if (md5List && md5Count) {
        md5Count_ = md5Count;
        md5List_ = std::make_unique<VXMD5[]>(md5Count);
        std::memcpy(md5List_.get(), md5List, md5Count * sizeof(VXMD5));
        if (md5Indices) {
            md5Indices_ = std::make_unique<uint64_t[]>(md5Count);
            std::memcpy(md5Indices_.get(), md5Indices, md5Count * sizeof(uint64_t));
        }
    }
}

Ref<VXCache> VXCache::makeWithOptionFlags(uint64_t flags, double maxSize, double maxAge) {
    return Ref<VXCache>::adopt(new VXCache(flags, maxSize, maxAge));
}

Ref<VXCache> VXCache::makeWithMaximumSize(double maxSize, double maxAge, const KsDictionary* options) {
    bool trackedResources = options && options->findBool("trackedResources").value_or(false);
    return makeWithOptionFlags(trackedResources ? uint64_t(kVXCacheFlagTracked) : uint64_t(0), maxSize, maxAge);
}

// Views retain their parent, so a root gets here only when no view of it is left. A view frees no
// records, as they belong to the root.
VXCache::~VXCache() {
    if (!parent_) {
        // The guard must end with this block: the mutex itself is destroyed with the members after
        // the body.
        Lock guard(*mutex_);
        for (uint64_t i = 0; i < resourceCount_; ++i) {
            VXResourceInfo* info = resources_[i];
            // The pool link and the cache's registration are undone before release(), because that
            // call may destroy the resource.
            if (isPool()) static_cast<VXResource*>(info->resource)->setResourcePool(nullptr);
            if (isTracked())
                if (auto* t = tracked(info->resource)) t->cacheRelease(this);
            info->resource->release();
            delete[] info->md5List;
            delete info;
        }
        resourceCount_ = 0;
    }
    if (userInfoRelease_) userInfoRelease_(userInfo_);
}

Ref<VXCache> VXCache::_copyCacheWithFunction(VXCacheFilteringFunction function, void* userInfo,
                                             VXCacheUserInfoReleaseCallback release, const VXMD5* md5List,
                                             const uint64_t* md5Indices, size_t md5Count) {
    return Ref<VXCache>::adopt(new VXCache(this, function, userInfo, release, md5List, md5Indices, md5Count));
}

Ref<VXCache> VXCache::subcacheMatchingMd5List(const VXMD5* list, const uint64_t* indices, size_t count) {
    Lock guard(mutex());
    return _copyCacheWithFunction(nullptr, nullptr, nullptr, list, indices, count);
}

// The view takes over userInfo and hands it to the release callback in its destructor; the caller
// must keep it usable until then.
Ref<VXCache> VXCache::subcacheUsingFilteringFunction(VXCacheFilteringFunction function, void* userInfo,
                                                     VXCacheUserInfoReleaseCallback release) {
    Lock guard(mutex());
    return _copyCacheWithFunction(function, userInfo, release, nullptr, nullptr, 0);
}

Ref<VXCache> VXCache::subcacheUsingRectFilteringFunction(int32_t mode, const VXCacheRect& rect) {
    static const VXCacheFilteringFunction functions[] = {rectIntersectsRect, rectContainsRect, rectIsContainedInRect,
                                                         rectEqualToRect};
    // Tested before the rectangle is allocated, so a refused mode has nothing to free.
    if (mode < 0 || mode > 3) return nullptr;
    return subcacheUsingFilteringFunction(functions[mode], new VXCacheRect(rect), freeRect);
}

// --- filtering -------------------------------------------------------------------------------

void VXCache::reserve(uint64_t capacity) {
    // Capacity does not shrink, so a view that filters again from the start reuses its arrays.
    if (capacity <= maxResources_) return;
    // Both arrays are allocated before either member is replaced: a failed allocation leaves the
    // cache as it was.
    auto resources = std::make_unique<VXResourceInfo*[]>(capacity);
    auto scores = std::make_unique<float[]>(capacity);
    if (resourceCount_) {
        std::memcpy(resources.get(), resources_.get(), resourceCount_ * sizeof(VXResourceInfo*));
        std::memcpy(scores.get(), scores_.get(), resourceCount_ * sizeof(float));
    }
    resources_ = std::move(resources);
    scores_ = std::move(scores);
    maxResources_ = capacity;
}

// Tests for difference, not order. A view made while the root is at generation 0 starts at the
// wrapped maximum value, which still counts as stale.
bool VXCache::_needsUpdate() const { return parent_ && generation_ != root_->generation_; }

// A view is complete when it has examined all entries its parent holds and the parent is complete
// too; the recursion ends at the root.
bool VXCache::_isAtEnd() const {
    if (!parent_) return true;
    return position_ >= parent_->resourceCount_ && parent_->_isAtEnd();
}

// Brings the ancestors up to date first, then examines the parent's entries from position_ on.
// Starting from scratch just resets the counters, since the records are not the view's to free.
// Parent order is kept, so views stay dearest first as well.
void VXCache::filterResources(bool fromScratch) {
    if (!parent_) return;
    if (fromScratch) {
        position_ = 0;
        resourceCount_ = 0;
        // A tracked total is left alone here because _updateSize sums it anew when the size
        // generation says so.
        if (!isTracked()) totalSize_ = 0;
    }
    // A view takes each root record at most once, so the root's count is enough room. The minimum
    // of 1 gives a view of an empty root an array too.
    reserve(std::max<uint64_t>(root_->resourceCount_, 1));
    if (parent_->_needsUpdate())
        parent_->filterResources(true);
    else if (!parent_->_isAtEnd())
        parent_->filterResources(false);
    VXCache* p = parent_.get();
    for (; position_ < p->resourceCount_; ++position_) {
        VXResourceInfo* info = p->resources_[position_];
        float score = 0;
        if (function_) {
            score = function_(info->resource, info->md5List, userInfo_, info);
        } else {
            score = 1.0f;
            for (uint64_t k = 0; k < md5Count_; ++k) {
                // Without indices the list is matched against the entry's leading digests, and
                // further digests are ignored. With indices {2} the single digest is compared with
                // the entry's third one. An entry too short to have the slot does not match.
                uint64_t slot = md5Indices_ ? md5Indices_[k] : k;
                if (slot >= info->md5Count || info->md5List[slot] != md5List_[k]) {
                    score = 0;
                    break;
                }
            }
        }
        // Written as a negation so that a NaN score is refused as well.
        if (!(score > 0)) continue;
        reserve(resourceCount_ + 1);
        resources_[resourceCount_] = info;
        // Scores multiply down the chain: 0.5 here on a parent score of 0.5 gives 0.25. Root
        // entries have score 1.
        scores_[resourceCount_] = score * p->scores_[position_];
        ++resourceCount_;
        if (!isTracked()) totalSize_ += info->size;
    }
    generation_ = root_->generation_;
}

// After a root change a view is rebuilt from nothing, because its pointers may lead to freed
// records. Filter functions therefore run again on entries they have already scored.
void VXCache::_filterAllResourcesIfNeeded() {
    if (_needsUpdate())
        filterResources(true);
    else if (!_isAtEnd())
        filterResources(false);
}

// --- adding ----------------------------------------------------------------------------------

void VXCache::addResource(KsObject* resource, double size, double cost, const VXMD5* md5List, size_t count) {
    // This is just a warning; the entry is added all the same.
    if (size <= 0)
        GFLog(
            "A negative or zero-sized resource was added to the cache.  This will be hard error in the future, "
            "as it thrashes memory. Resource was: %@",
            resource);
    _addResource(resource, size, cost, md5List, count);
}

// Checks its arguments before it takes the lock or changes anything. Views are refused: entries
// enter through the root, and views find them when they next filter.
void VXCache::_addResource(KsObject* resource, double size, double cost, const VXMD5* md5List, size_t count) {
    const char* selector = "_addResource:withSize:cost:md5List:count:";
    // The cast of a null resource yields null, so this test refuses null as well in pool mode.
    if (isPool()) {
        if (!dynamic_cast<VXResource*>(resource))
            GFThrowException(this, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "resource",
                             "_GFFastIsKindOfClass(resource, [VXResource class])");
    } else if (!resource) {
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "resource");
    }
    if (isTracked() && !tracked(resource))
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "resource",
                         "[resource conformsToProtocol:@protocol(VXCacheTrackedResource)]");
    if (parent_) GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
    if (count && !md5List)
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "md5List");

    Lock guard(*mutex_);
    uint64_t position = resourceCount_;
    // An entry of cost 0 or less is appended at once, without a scan.
    if (cost > 0) {
        position = 0;
        for (uint64_t i = 0; i < resourceCount_; ++i) {
            if ((flags_ & kVXCacheFlagUnique) && resources_[i]->resource == resource)
                GFThrowException(this, selector, KsGenericException, "Resource already in cache: %@", resource);
            // The new entry goes right behind the last dearer one and so before older entries of
            // equal cost: with costs 9, 5, 5, 2 a new 5 lands at position 1.
            if (resources_[i]->cost > cost) position = i + 1;
        }
    }
    if (resourceCount_ == maxResources_) reserve(maxResources_ * 2);
    // A resource that another pool holds (or this one already) makes this raise: before anything
    // changes, so that the entry does not stay behind pointing at a resource of another pool.
    if (isPool()) static_cast<VXResource*>(resource)->setResourcePool(this);
    // Shifts from the tail so that nothing is overwritten. Each record's index must follow its
    // slot, because a removal through a view uses it to find the entry in the root.
    for (uint64_t i = resourceCount_; i > position; --i) {
        resources_[i] = resources_[i - 1];
        scores_[i] = scores_[i - 1];
        resources_[i]->index = i;
    }
    auto* info = new VXResourceInfo;
    resource->retain();
    info->resource = resource;
    info->md5Count = count;
    if (count) {
        info->md5List = new VXMD5[count];
        std::memcpy(info->md5List, md5List, count * sizeof(VXMD5));
    }
    info->size = size;
    info->cost = cost;
    info->index = position;
    // A pool entry starts out in use, as the caller still holds the resource. It can be found as a
    // free entry after _recycleResource stamps it with the clock.
    info->time = isPool() ? -1.0 : time_;
    resources_[position] = info;
    scores_[position] = 1.0f;
    ++resourceCount_;
    ++generation_;
    if (isTracked()) tracked(resource)->cacheRetain(this);
    // A plain cache collects at once, and that may delete the record just added, for instance when
    // the total is over the limit and its cost is the lowest. Nothing may touch info after this
    // point.
    if (!isPool() && !isTracked()) {
        totalSize_ += size;
        _runGarbageCollection();
    }
}

// --- removal ---------------------------------------------------------------------------------

double VXCache::shareOf(const VXResourceInfo* info) const {
    if (!isTracked()) return info->size;
    // A shared resource is charged in equal parts: size 90 held by three caches counts 30 in each.
    // No holders counts as one, which avoids a division by zero.
    uint32_t holders = tracked(info->resource)->cacheRetainCount();
    return info->size / (holders ? holders : 1);
}

// Moves the arrays only. It leaves the record alone and does not renumber, so the root's removal
// must do that afterwards.
void VXCache::closeGap(uint64_t index) {
    for (uint64_t i = index; i + 1 < resourceCount_; ++i) {
        resources_[i] = resources_[i + 1];
        scores_[i] = scores_[i + 1];
    }
    --resourceCount_;
}

// The caller must have brought the view up to date, because the slot is read without a check. A
// root frees the record; a view passes the removal to the root and then repairs the views on the
// way.
void VXCache::_removeResourceAtIndex(uint64_t index) {
    Lock guard(mutex());
    VXResourceInfo* info = resources_[index];
    if (!parent_) {
        // Must come before cacheRelease, which changes the number of holders that the share is
        // divided by.
        totalSize_ -= shareOf(info);
        KsObject* resource = info->resource;
        if (isPool()) static_cast<VXResource*>(resource)->setResourcePool(nullptr);
        if (isTracked()) tracked(resource)->cacheRelease(this);
        closeGap(index);
        for (uint64_t i = index; i < resourceCount_; ++i) resources_[i]->index = i;
        ++generation_;
        delete[] info->md5List;
        delete info;
        // Comes last because it may destroy the resource; the pointer was saved since the record
        // is already deleted.
        resource->release();
        return;
    }
    // Through a view: the views from here up to the root lose the entry too. When they were all
    // current they stay current, each having examined one parent entry less.
    double share = shareOf(info);
    // Has to be worked out now: the root's removal advances the generation, after which every view
    // would look stale.
    bool chainCurrent = true;
    for (VXCache* c = this; c != root_; c = c->parent_.get())
        if (c->generation_ != root_->generation_) chainCurrent = false;
    // From here on info dangles. The share was read beforehand, and below the pointer serves for
    // comparison alone.
    root_->_removeResourceAtIndex(info->index);
    for (VXCache* c = this; c != root_; c = c->parent_.get()) {
        // With a stale chain only the view that was called is repaired; the others rebuild
        // themselves at their next use.
        if (c != this && !chainCurrent) break;
        uint64_t at = c == this ? index : c->resourceCount_;
        if (c != this)
            for (uint64_t i = 0; i < c->resourceCount_; ++i)
                if (c->resources_[i] == info) at = i;  // compares addresses only: the record is gone
        if (at < c->resourceCount_) {
            c->closeGap(at);
            c->totalSize_ -= share;
        }
        if (chainCurrent) {
            // A view that had examined 10 of 10 parent entries now stands at 9 of 9, still at the
            // end, so taking over the new generation saves a full filter run.
            if (c->position_) --c->position_;
            c->generation_ = root_->generation_;
        }
    }
}

void VXCache::removeResource(KsObject* resource) {
    if (!resource)
        GFThrowException(this, "removeResource:", KsGenericException, "Argument \"%s\" cannot be null", "resource");
    {
        Lock guard(mutex());
        // A stale view may point at records the root has freed: bring it up to date first.
        _filterAllResourcesIfNeeded();
        for (uint64_t i = 0; i < resourceCount_; ++i)
            if (resources_[i]->resource == resource) {
                // Takes out the first match only; a resource that was added twice keeps its other
                // entry.
                _removeResourceAtIndex(i);
                return;
            }
    }
    GFThrowException(this, "removeResource:", KsGenericException, "Resource not in cache: %@", resource);
}

// On a view this removes the matching entries from the root and leaves the others there. Working
// from the end means nothing in this array has to shift.
void VXCache::removeAllResources() {
    Lock guard(mutex());
    _filterAllResourcesIfNeeded();
    while (resourceCount_) _removeResourceAtIndex(resourceCount_ - 1);
}

// --- lookups ---------------------------------------------------------------------------------

void VXCache::_updateStatsForResourceAtIndex(uint64_t index) {
    VXCache* root = root_;
    if (!root->stats_) return;
    // Ages are rounded down to a bucket: 0.025 falls in bucket 2, and 7 would be bucket 700 but
    // lands in the last one, 499.
    double age = root->time_ - resources_[index]->time;
    double bucket = std::floor(age / kBucketWidth);
    size_t k = bucket < 0 ? 0 : static_cast<size_t>(std::min<double>(bucket, kHistogramBuckets - 1));
    root->stats_[k] += 1;
    // Lookups that find nothing raise this count without filling a bucket, so the buckets can add
    // up to less than it.
    ++root->statCount_;
}

bool VXCache::takeFromOtherCaches(uint64_t index, KsObject* resource) {
    // Never call into other caches with this tree's lock held: they lock the resource and then
    // themselves. The entry may move meanwhile; the caller looks at the position again.
    Ref<KsObject> hold(resource);
    std::recursive_mutex& m = mutex();
    // Gives up one level of the recursive lock. Other threads get in only if the caller held it
    // exactly once.
    m.unlock();
    tracked(resource)->removeFromAllCachesExcept(root_);
    m.lock();
    _filterAllResourcesIfNeeded();
    // The reference held above keeps the address from being reused, so an equal pointer does mean
    // the same resource.
    return index < resourceCount_ && resources_[index]->resource == resource;
}

// Walks forward for the first free entry. In a cache that is both pool and tracked, a forward walk
// that ends on its last entry without success turns round and looks for in-use entries whose
// backing is purgeable.
Ref<KsObject> VXCache::copyAnyResource() {
    Lock guard(mutex());
    ++root_->hits_;
    bool poolTracked = isPool() && isTracked();
    bool backwards = false;
    int64_t i = 0;
    for (;;) {
        if (!backwards) {
            if (_needsUpdate()) filterResources(true);
            if (static_cast<uint64_t>(i) >= resourceCount_ && !_isAtEnd()) filterResources(false);
            if (static_cast<uint64_t>(i) >= resourceCount_) break;
        } else if (i < 0 || static_cast<uint64_t>(i) >= resourceCount_) {
            break;
        }
        VXResourceInfo* info = resources_[i];
        KsObject* resource = info->resource;
        bool busy = inUse(info);
        bool take = backwards ? busy && tracked(resource)->purgeable() : !busy;
        auto next = [&] {
            if (!backwards && poolTracked && static_cast<uint64_t>(i) + 1 == resourceCount_ && _isAtEnd())
                backwards = true;  // stand on the last entry again, going back
            else
                i += backwards ? -1 : 1;
        };
        if (!take) {
            next();
            continue;
        }
        if (isTracked()) {
            _updateStatsForResourceAtIndex(i);
            if (busy) {
                // The index stays put: the entry may have moved while the lock was free, so the
                // same position is judged afresh.
                if (!takeFromOtherCaches(i, resource)) continue;
                info = resources_[i];  // the lock was let go: the record may have been replaced
            }
            // Also without a step; the next round sees that the entry no longer qualifies and
            // moves on.
            if (backwards && !tracked(resources_[i]->resource)->purgeable()) continue;
            if (!tracked(resource)->setPurgeable(false)) {
                // Removal pulls later entries down by one. Going forward, i already names the next
                // entry; going back it has to be lowered.
                _removeResourceAtIndex(i);
                if (backwards) --i;
                continue;
            }
        }
        if (isPool()) {
            if (!static_cast<VXResource*>(resource)->didRecycleResource(this)) {
                _removeResourceAtIndex(i);
                if (backwards) --i;
                continue;
            }
            info->time = -1.0;
        } else {
            info->time = root_->time_;
        }
        Ref<KsObject> result(resource);
        if (function_ && userInfo_) function_(resource, info->md5List, userInfo_, info);
        ++root_->successfulHits_;
        return result;
    }
    ++root_->statCount_;
    return nullptr;
}

Ref<KsObject> VXCache::copyBestResource(float* score) {
    if (!function_)
        GFThrowException(this, "copyBestResource:", KsGenericException, "Argument \"%s\" cannot be null", "_function");
    // Set first so that each path that returns null leaves a score of 0.
    if (score) *score = 0;
    Lock guard(mutex());
    ++root_->hits_;
    _filterAllResourcesIfNeeded();
    bool poolTracked = isPool() && isTracked();
    int64_t best = -1;
    float bestScore = 0;
    for (uint64_t i = 0; i < resourceCount_; ++i) {
        VXResourceInfo* info = resources_[i];
        bool busy = inUse(info);
        if (busy && !(poolTracked && tracked(info->resource)->purgeable())) continue;
        // While the best so far is in use, the next candidate replaces it whatever its score: 0.9
        // in use followed by 0.4 free leaves 0.4 as the best. Among free entries a tie keeps the
        // earlier one, which is the dearer.
        if (scores_[i] > bestScore || (best >= 0 && inUse(resources_[best]))) {
            best = static_cast<int64_t>(i);
            bestScore = scores_[i];
            if (bestScore >= 1.0f) break;
        }
    }
    if (best < 0) {
        ++root_->statCount_;
        return nullptr;
    }
    VXResourceInfo* info = resources_[best];
    KsObject* resource = info->resource;
    Ref<KsObject> hold(resource);
    if (inUse(info)) {
        bool same = takeFromOtherCaches(static_cast<uint64_t>(best), resource);
        // An entry that moved, or whose backing is no longer purgeable, is counted as a miss; the
        // search is not repeated.
        if (!same || !tracked(resource)->purgeable()) {
            ++root_->statCount_;
            return nullptr;
        }
        info = resources_[best];  // the lock was let go: the record may have been replaced
    }
    if (isTracked()) {
        _updateStatsForResourceAtIndex(best);
        // The contents are gone, so the entry is dropped and the lookup answers null without
        // trying the second best.
        if (!tracked(resource)->setPurgeable(false)) {
            _removeResourceAtIndex(best);
            return nullptr;
        }
    }
    if (isPool()) {
        if (!static_cast<VXResource*>(resource)->didRecycleResource(this)) {
            _removeResourceAtIndex(best);
            return nullptr;
        }
        info->time = -1.0;
    } else {
        info->time = root_->time_;
    }
    if (score) {
        *score = bestScore;
        if (function_ && userInfo_) function_(resource, info->md5List, userInfo_, info);
    }
    ++root_->successfulHits_;
    return hold;
}

// Answers nullopt when there are no entries, but an empty vector when there were some and none
// could be handed out.
std::optional<std::vector<Ref<KsObject>>> VXCache::copyAllResources() {
    Lock guard(mutex());
    ++root_->hits_;
    _filterAllResourcesIfNeeded();
    if (!resourceCount_) {
        ++root_->statCount_;
        return std::nullopt;
    }
    std::vector<Ref<KsObject>> all;
    // The loop header does not advance i, because a removal puts the next entry into the same
    // slot.
    for (uint64_t i = 0; i < resourceCount_;) {
        VXResourceInfo* info = resources_[i];
        KsObject* resource = info->resource;
        if (inUse(info)) {
            ++i;
            continue;
        }
        if (isTracked()) {
            _updateStatsForResourceAtIndex(i);
            if (!tracked(resource)->setPurgeable(false)) {
                _removeResourceAtIndex(i);
                continue;
            }
        }
        if (isPool()) {
            if (!static_cast<VXResource*>(resource)->didRecycleResource(this)) {
                _removeResourceAtIndex(i);
                continue;
            }
            info->time = -1.0;
        } else {
            info->time = root_->time_;
        }
        if (function_ && userInfo_) function_(resource, info->md5List, userInfo_, info);
        all.emplace_back(resource);
        ++i;
    }
    if (all.empty())
        ++root_->statCount_;
    else
        ++root_->successfulHits_;
    return all;
}

void VXCache::_recycleResource(VXResource* resource) {
    std::unique_lock<std::recursive_mutex> guard(mutex());
    // A count of 2 beforehand means the caller's reference and the pool's own, so the resource is
    // now free for reuse.
    uint32_t before = resource->dropReference();
    if (before == 1) {
        // The pool had let go already: this was the last reference.
        guard.unlock();
        resource->destroy();
        return;
    }
    if (before != 2) return;  // someone took the resource again meanwhile
    VXCache* root = root_;
    for (uint64_t i = 0; i < root->resourceCount_; ++i) {
        VXResourceInfo* info = root->resources_[i];
        if (info->resource != resource) continue;
        // Without an age or size limit no collection would drop the idle entry later, so it is
        // removed right away.
        if (!(root->maxAge_ > 0) && !(root->maxSize_ > 0)) {
            root->_removeResourceAtIndex(i);
        } else {
            resource->willRecycleResource(this);
            // Ends the in-use state and starts the entry's age from the moment it came back.
            info->time = root->time_;
        }
        return;
    }
}

// The callback runs under the lock. It must not add or remove entries, since that would shift the
// array beneath this loop.
void VXCache::_applyFunctionOnAllResources(VXCacheApplierFunction function, void* userInfo) {
    Lock guard(mutex());
    _filterAllResourcesIfNeeded();
    for (uint64_t i = 0; i < resourceCount_; ++i) function(resources_[i], userInfo);
}

// --- collection ------------------------------------------------------------------------------

double VXCache::hitRatio() const { return root_->hits_ ? double(root_->successfulHits_) / double(root_->hits_) : 0.0; }

// The age up to which an expired tracked entry may stay as purgeable instead of being removed. It
// rises in a line from 1 at a maximum age of 0.03 to 5 at 5: a maximum age of 2.515 gives 1 +
// 2.485 * 4 / 4.97 = 3.
double VXCache::purgeAge() const { return maxAge_ > 0.03 ? std::min(5.0, 1 + (maxAge_ - 0.03) * 4 / 4.97) : 1.0; }

// Age goes first here, while the collection after an insertion starts with size. Called on a view,
// it judges that view's entries by the view's own limits.
void VXCache::collectResources() {
    Lock guard(mutex());
    _filterAllResourcesIfNeeded();
    _runGarbageCollectionForAge();
    _runGarbageCollectionForSize();
}

void VXCache::_collectResourcesForAge() {
    Lock guard(mutex());
    _filterAllResourcesIfNeeded();
    _runGarbageCollectionForAge();
}

void VXCache::_collectResourcesForSize() {
    Lock guard(mutex());
    _filterAllResourcesIfNeeded();
    _runGarbageCollectionForSize();
}

void VXCache::_runGarbageCollection() {
    _runGarbageCollectionForSize();
    _runGarbageCollectionForAge();
}

void VXCache::_runGarbageCollectionForSize() {
    if (!(maxSize_ > 0)) return;
    _updateSizeIfNeeded();
    if (totalSize_ <= maxSize_) return;
    // Starts at the cheap end. Going down also means that a removal does not move the entries
    // still to be visited.
    for (uint64_t i = resourceCount_; i-- > 0;) {
        VXResourceInfo* info = resources_[i];
        if (inUse(info)) continue;
        if (isTracked()) {
            auto* t = tracked(info->resource);
            // Each cache holds one reference, so a higher count means that someone outside the
            // caches is using the resource.
            if (info->resource->retainCount() > t->cacheRetainCount()) continue;
            // Below twice the limit, marking the backing purgeable is enough and the entry stays.
            // With a limit of 100 and a total of 250, entries are removed until the total is under
            // 200, and from there on they are marked. An entry that cannot be marked is removed.
            if (totalSize_ < 2 * maxSize_ && t->setPurgeable(true)) continue;
        }
        _removeResourceAtIndex(i);
        if (totalSize_ < maxSize_) break;
    }
    // Removals have already taken their shares off the total, so the running sum is accepted
    // instead of being summed again.
    setSizeNeedsUpdate(false);
}

void VXCache::_runGarbageCollectionForAge() {
    double ratio = hitRatio();
    if (!(maxAge_ > 0)) return;
    _updateSizeIfNeeded();
    // With 1003 entries this tries indices 1002, 1001 and 1000. It asks neither for outside
    // holders nor for purgeable backing.
    for (uint64_t i = resourceCount_; i-- > kAgeCap;)
        if (!inUse(resources_[i])) _removeResourceAtIndex(i);
    double now = root_->time_, p = purgeAge();
    for (uint64_t i = resourceCount_; i-- > 0;) {
        VXResourceInfo* info = resources_[i];
        if (inUse(info) || !(now > info->time + maxAge_)) continue;
        if (isTracked()) {
            auto* t = tracked(info->resource);
            if (info->resource->retainCount() > t->cacheRetainCount()) continue;
            // With a maximum age of 0.3 the purge age is about 1.22: a tracked entry between the
            // two is kept if it can be marked, and an older one is removed.
            if (now - info->time < p && t->setPurgeable(true)) continue;
        }
        _removeResourceAtIndex(i);
    }
    setSizeNeedsUpdate(false);
    // The one place where the clock moves. A hit ratio of 0 adds 0.03, 0.5 adds 0.015 and 1 adds
    // nothing, so entries age faster the more lookups miss. With no maximum age the function has
    // returned before this and the clock stands still.
    root_->time_ += (1 - ratio) * 3 * kBucketWidth;
}

// --- limits and sizes ------------------------------------------------------------------------

uint64_t VXCache::maximumSize() const {
    Lock guard(mutex());
    // Truncated; sizes past the 64-bit range (an infinite limit among them) saturate.
    if (!(maxSize_ > 0)) return 0;
    // This is 2 to the 64th, the first double that no longer fits; converting it to an integer
    // would be undefined.
    if (maxSize_ >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(maxSize_);
}

// Collects nothing itself: the new limit counts from the next collection on, and views that exist
// already keep the limit they copied.
void VXCache::setMaximumSize(uint64_t size) {
    Lock guard(mutex());
    maxSize_ = static_cast<double>(size);
}

double VXCache::maximumAge() const {
    Lock guard(mutex());
    return maxAge_;
}

void VXCache::setMaximumAge(double age) {
    Lock guard(mutex());
    maxAge_ = age;
}

double VXCache::totalSize() {
    Lock guard(mutex());
    _filterAllResourcesIfNeeded();
    _updateSizeIfNeeded();
    return totalSize_;
}

bool VXCache::isEmpty() {
    Lock guard(mutex());
    _filterAllResourcesIfNeeded();
    return resourceCount_ == 0;
}

void VXCache::setSizeNeedsUpdate(bool needsUpdate) {
    if (needsUpdate) {
        if (parent_)
            GFThrowException(this, "setSizeNeedsUpdate:", KsInternalInconsistencyException, "Inconsistent state");
        // Atomic, so a resource can report a change of its holders without taking the tree's lock.
        sizeGeneration_.fetch_add(1, std::memory_order_acq_rel);
    } else {
        totalSizeGeneration_ = root_->sizeGeneration_.load(std::memory_order_acquire);
    }
}

bool VXCache::_sizeNeedsUpdate() const {
    return totalSizeGeneration_ != root_->sizeGeneration_.load(std::memory_order_acquire);
}

// For tracked caches only, where a share changes when another cache takes or drops the resource.
// The other modes keep no such shares.
void VXCache::_updateSize() {
    if (!isTracked()) GFThrowException(this, "_updateSize", KsInternalInconsistencyException, "Inconsistent state");
    double total = 0;
    for (uint64_t i = 0; i < resourceCount_; ++i) total += shareOf(resources_[i]);
    totalSize_ = total;
}

void VXCache::_updateSizeIfNeeded() {
    if (!isTracked() || !_sizeNeedsUpdate()) return;
    _updateSize();
    setSizeNeedsUpdate(false);
}

// --- statistics and descriptions -------------------------------------------------------------

double VXCache::standardDeviation() {
    if (parent_ || !isTracked())
        GFThrowException(this, "standardDeviation", KsInternalInconsistencyException, "Inconsistent state");
    Lock guard(*mutex_);
    if (statCount_ == 0) return 0;
    // Old hits are scaled down so that recent ones weigh more: 800 of 1000 becomes 400 of 500, the
    // same ratio. Multiplying first keeps the integer division from losing it.
    if (hits_ >= 601) {
        successfulHits_ = successfulHits_ * 500 / hits_;
        hits_ = 500;
    }
    if (statCount_ >= 601) {
        // Buckets and count shrink by the same factor, 600/700 for 700 samples, so the proportions
        // hold. Reading this statistic thus changes the stored state.
        double factor = double(statCount_ - 100) / double(statCount_);
        for (size_t k = 0; k < kHistogramBuckets; ++k) stats_[k] *= factor;
        statCount_ -= 100;
    }
    double sum = 0;
    for (size_t k = 0; k < kHistogramBuckets; ++k) {
        double age = double(k) * kBucketWidth;
        sum += (stats_[k] / double(statCount_)) * age * age;
    }
    return std::sqrt(sum);
}

KsBytes VXCache::ageStatistics() {
    if (parent_ || !isTracked())
        GFThrowException(this, "ageStatistics", KsInternalInconsistencyException, "Inconsistent state");
    // standardDeviation locks again below, which works because the mutex is recursive.
    Lock guard(*mutex_);
    // Must run before the counts and buckets are copied, because it may scale them down.
    double deviation = standardDeviation();
    double p = purgeAge();
    double k = p != maxAge_ ? 1.2 : 3.0;
    // A maximum age of 0.3 gives 1.2 * 1.2173 / 0.01, rounded up to 147 buckets; the result is
    // held between 10 and 500.
    double shown = std::clamp(std::ceil(k * p / kBucketWidth), 10.0, double(kHistogramBuckets));
    KsBytes data(64 + kHistogramBuckets * sizeof(double));
    auto putWord = [&](size_t word, uint64_t v) { std::memcpy(data.data() + 8 * word, &v, 8); };
    auto putReal = [&](size_t word, double v) { std::memcpy(data.data() + 8 * word, &v, 8); };
    putWord(0, 64);
    putWord(1, statCount_);
    putWord(2, static_cast<uint64_t>(shown));
    putReal(3, kBucketWidth);
    putReal(4, maxAge_);
    putReal(5, p);
    putReal(6, deviation);
    putReal(7, hitRatio());
    std::memcpy(data.data() + 64, stats_.get(), kHistogramBuckets * sizeof(double));
    return data;
}

KsBytes VXCache::performanceCounters() {
    Lock guard(mutex());
    _filterAllResourcesIfNeeded();
    _updateSizeIfNeeded();
    double costs = 0, stale = 0, ages = 0, others = 0;
    for (uint64_t i = 0; i < resourceCount_; ++i) {
        const VXResourceInfo* info = resources_[i];
        costs += info->cost;
        // Covers pool entries in use, at -1, as well as entries stamped while the clock still
        // stood at 0.
        if (info->time <= 0) {
            stale += 1;
        } else {
            ages += root_->time_ - info->time;
            others += 1;
        }
    }
    double words[5] = {double(resourceCount_), totalSize_, costs, stale, ages / others};
    return KsBytes(reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + sizeof words);
}

std::string VXCache::_listResources(bool refresh) {
    Lock guard(mutex());
    if (refresh) _filterAllResourcesIfNeeded();
    std::string s = KsFormat("%@ contains %i resources", this, resourceCount_);
    if (function_)
        s += KsFormat(" | Filtering function: %@ ", "YES");
    else
        s += KsFormat(" | MD5s: %@ ", VXMD5ListToString(md5List_.get(), md5Count_));
    // A stale view may hold records the root has freed: list its entries only once it is current.
    if (resourceCount_ && !_needsUpdate()) {
        s += ":";
        for (uint64_t i = 0; i < resourceCount_; ++i) {
            const VXResourceInfo* info = resources_[i];
            s += KsFormat("\n\t[%i] %@\n\t\t(Size = %f | Cost = %f | Timestamp = %f | Md5s = %@ | Score = %f)", i,
                          info->resource, info->size, info->cost, info->time,
                          VXMD5ListToString(info->md5List, info->md5Count), double(scores_[i]));
        }
    }
    return s;
}

std::string VXCache::listResources() { return _listResources(true); }

std::string VXCache::branchDescription() {
    Lock guard(mutex());
    std::string s;
    // Goes from this view up to the root and lists each cache without refreshing it, so the output
    // shows the state as it stands.
    for (VXCache* c = this; c; c = c->parent_.get())
        s += c->_listResources(false) +
             KsFormat("\nposition: %i| ressource count:%i\n", c->position_, c->resourceCount_);
    return s;
}

// Takes no lock and does not filter, so for a stale view the count is that of its last update.
std::string VXCache::description() const {
    return KsFormat("<%@ = %p | count = %i>", className(), static_cast<const void*>(this), resourceCount_);
}
