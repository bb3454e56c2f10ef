#include "render/VXRenderingManager.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <typeinfo>
#include <vector>

#include "graph/GFList.h"
#include "graph/VXDebugSwitches.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsGeometryInline.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "render/VXExecutionPrivate.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXContext.h"
#include "runtime/VXIteratorPatch.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRenderingInfo.h"
#include "runtime/VXValueChanges.h"

const char* const VXRenderingHintMeshOnlyModeKey = "VXRenderingHintMeshOnlyModeKey";

KS_DEFINE_CLASS(VXRenderingManager, VXPatchScheduler, nullptr)
KS_REGISTER_CLASS(VXRenderingManager)

namespace {
Ref<VXPatchScheduler> makeRenderingManager(VXPatch* patch) { return makeRef<VXRenderingManager>(patch); }
}  // namespace

void detail::VXRenderingManagerInstallDefaultFactory() {
    VXPatch::setDefaultRenderingManagerFactory(&makeRenderingManager);
}
KS_REGISTER_INSTALLER(detail::VXRenderingManagerInstallDefaultFactory)

VXRenderingManager* VXRenderingManagerOfPatch(const VXPatch* patch) {
    // The class is final: comparing the dynamic type is exact and cheaper than a cast on this path.
    VXPatchScheduler* scheduler = patch ? patch->renderingManager() : nullptr;
    return scheduler && typeid(*scheduler) == typeid(VXRenderingManager) ? static_cast<VXRenderingManager*>(scheduler)
                                                                         : nullptr;
}

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The performance-debugging switches follow their defaults once the class is first used.
void readPerformanceDefaults() {
    static std::once_flag once;
    std::call_once(once, [] {
        KsUserDefaults& defaults = KsUserDefaults::standard();
        VXPerformanceDebuggingSetShowDirtyRect(defaults.boolForKey("VXPerformanceDebuggingShowDirtyRect"));
        VXPerformanceDebuggingSetShowCacheMisses(defaults.boolForKey("VXPerformanceDebuggingShowCacheMisses"));
        VXPerformanceDebuggingSetShowPoolMisses(defaults.boolForKey("VXPerformanceDebuggingShowPoolMisses"));
    });
}

inline bool isRenderingPatch(const VXPatch* p) { return p->_flags() & kVXNodeFlagRenderingPatch; }
inline bool liesInIterator(const VXPatch* p) { return p->_flags() & kVXNodeFlagInsideIterator; }
inline VXRenderingPatch* asRenderingPatch(VXPatch* p) { return static_cast<VXRenderingPatch*>(p); }

// Whether the manager applies a record's render states around its run.
bool takesAutomaticStates(const VXExecutionInfo* r) {
    return isRenderingPatch(r->patch) && asRenderingPatch(r->patch)->automaticStateSet(r->context);
}

// The area a queued patch covers now: its own manager's, else its domain's bounds.
DyRect currentArea(VXPatch* p) {
    if (VXRenderingManager* own = VXRenderingManagerOfPatch(p)) return own->dod();
    return asRenderingPatch(p)->_dodBoundingRect();
}

inline uint64_t iterationIndexOf(VXPatch* p, VXContext* context) {
    if (!p->graph() || !context) return 0;
    return context->iterationManager()->currentIndex;
}

// A record whose patch was removed from the macro (or stopped) after it was queued is not replayed.
inline bool stillQueued(const VXExecutionInfo* r, const VXPatch* macro) {
    return r->patch->graph() == macro && r->patch->isRendering();
}

inline uint32_t countArgument(uint64_t count) { return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count); }

}  // namespace

VXRenderingManager::VXRenderingManager(VXPatch* patch) : rootPatch_(patch) {
    readPerformanceDefaults();
    // addPatch below: a non-consumer with time base none, no manager of its own and outside the
    // iteration variables runs when t >= n and is not recorded.
    runsUntimedPatchesWhenDue = true;
    patches_ = VXExecutionArrayCreate(detail::kExecutionGrowth);
    iterationStride_ = VXExecutionStrideCreate();
    nextIdleTime_ = kInfinity;
    isIterator_ = patch && patch->isKindOf(VXIterator::staticClass());
    if (isIterator_) iterationStack_ = VXIterationStackCreate();
    dod_ = DyRectNull();
    dirtyRect_ = DyRectNull();
    previousDirtyRect_ = DyRectInfinite();
    indicesCapacity_ = 2;
    indices_ = static_cast<uint64_t*>(std::malloc(indicesCapacity_ * sizeof(uint64_t)));
    if (!indices_) throw std::bad_alloc();
}

VXRenderingManager::~VXRenderingManager() {
    VXExecutionArrayRelease(patches_);
    VXExecutionStrideRelease(iterationStride_);
    if (iterationStack_) VXIterationStackRelease(iterationStack_);
    std::free(indices_);
}

bool VXRenderingManager::addPatch(VXPatch* p, VXContext* c, double t, const KsDictionary& arguments, double n) {
    if (p == rootPatch_) {
        nextIdleTime_ = std::min(nextIdleTime_, n);
        return true;
    }
    if (!p->isConsumer()) {
        if (p->timebase() != kVXTimebaseNone) nextIdleTime_ = std::min(nextIdleTime_, n);
        if (VXRenderingManager* own = VXRenderingManagerOfPatch(p)) own->_nextIteration();
        if (t < n && !(liesInIterator(p) && p->timebase() != kVXTimebaseNone) &&
            !p->isKindOf(VXIteratorVariables::staticClass()))
            return true;
        return p->_renderAtTime(t, arguments);
    }

    const uint64_t i = iterationIndexOf(p, c);
    // The context's bounds, read where an area is clipped to them.
    auto fullBounds = [c] { return c ? c->fullBounds() : DyRectInfinite(); };
    if (t < 0) {
        // A consumer that was just disabled: what it drew last must be drawn over.
        needsRender_ = true;
        DyRect area;
        if (VXRenderingManager* own = VXRenderingManagerOfPatch(p))
            area = own->dod_;
        else if (isRenderingPatch(p))
            area = asRenderingPatch(p)->_previousDodBoundingRect(i);
        else
            return true;
        previousDirtyRect_ = detail::DyRectUnionInline(previousDirtyRect_, DyRectIntersection(area, fullBounds()));
        return true;
    }

    GFList* inputs = p->_inputPorts();
    GFList* ports = liesInIterator(p) && inputs && inputs->count() > 1 ? inputs : nullptr;
    VXExecutionAddPatch(patches_, p, c, arguments, ports, t, n);
    const bool due = t >= n;
    needsRender_ = needsRender_ || due;
    if (isRenderingPatch(p) && due) asRenderingPatch(p)->_setDodNeedsUpdate(i);

    VXRenderingManager* own = VXRenderingManagerOfPatch(p);
    if (!DyRectIsInfinite(dirtyRect_)) {
        if (isRenderingPatch(p) && asRenderingPatch(p)->allowsScissors(c)) {
            VXRenderingPatch* rp = asRenderingPatch(p);
            if (own) {
                dirtyRect_ = detail::DyRectUnionInline(dirtyRect_, own->dirtyRect_);
                previousDirtyRect_ = detail::DyRectUnionInline(previousDirtyRect_, own->previousDirtyRect_);
                dod_ = detail::DyRectUnionInline(dod_, own->dod_);
            } else if (!rp->_dodNeedsUpdate(i)) {
                dod_ = detail::DyRectUnionInline(dod_, rp->_dodBoundingRect());
            } else {
                previousDirtyRect_ = detail::DyRectUnionInline(previousDirtyRect_, rp->_previousDodBoundingRect(i));
                const DyRect r = rp->_dodBoundingRect();
                dirtyRect_ = detail::DyRectUnionInline(dirtyRect_, DyRectIntersection(r, fullBounds()));
                dod_ = detail::DyRectUnionInline(dod_, r);
            }
        } else if (own) {
            dirtyRect_ = detail::DyRectUnionInline(dirtyRect_, own->dirtyRect_);
            previousDirtyRect_ = detail::DyRectUnionInline(previousDirtyRect_, own->previousDirtyRect_);
            dod_ = detail::DyRectUnionInline(dod_, own->dod_);
        } else {
            previousDirtyRect_ = dod_ = dirtyRect_ = DyRectInfinite();
        }
    }

    if (p->timebase() != kVXTimebaseNone) nextIdleTime_ = std::min(nextIdleTime_, n);
    if (own) own->_nextIteration();
    if (iterationStack_) {
        const uint64_t current = static_cast<VXIterator*>(rootPatch_)->_currentIndex;
        if (current != detail::stackCurrentIteration(iterationStack_))
            detail::stackAdd(iterationStack_, current, patches_->count - 1);
    }
    return true;
}

void VXRenderingManager::_nextIteration() { VXExecutionStrideSet(iterationStride_, patches_->count); }

uint64_t VXRenderingManager::_currentIteration() const {
    if (!isIterator_) return iterationStride_->count;
    auto* iterator = static_cast<VXIterator*>(rootPatch_);
    return iterationStride_->count * iterator->countValue() + iterator->_currentIndex;
}

double VXRenderingManager::nextExecutionTime(double t, const KsDictionary&) {
    if (patches_->count != previousPatchCount_) {
        previousPatchCount_ = patches_->count;
        return t;
    }
    if (needsRender_) return t;
    rootPatch_->_resetExecutionFlags();
    if (needsRender_) return t;
    return std::max(nextIdleTime_, t + 0.000001);
}

void VXRenderingManager::_nextFrame() {
    // The subpatches that have a manager of their own, listed again after any change of structure
    // (a patch's manager is made with the patch, so only the node list changes the answer).
    const uint64_t generation = GFList::structureGeneration();
    if (const uint64_t epoch = rootPatch_->structureEpoch(); epoch != nestedGeneration_) {
        nested_.clear();
        GFList* nodes = rootPatch_->_nodes();
        for (size_t k = 0, n = nodes ? nodes->count() : 0; k < n; ++k)
            if (VXPatchScheduler* own = static_cast<VXPatch*>(nodes->objectPtrAtIndex(k))->renderingManager())
                nested_.push_back(own);
        nestedGeneration_ = epoch;
    }
    for (size_t k = 0; k < nested_.size(); ++k) {
        nested_[k]->_nextFrame();
        // A pass that changed the structure may have ended a patch listed further on: the rest
        // goes by the node list itself (a second pass of a manager only sets the same cursors).
        if (GFList::structureGeneration() != generation) {
            GFList* nodes = rootPatch_->_nodes();
            for (size_t i = 0; i < (nodes ? nodes->count() : 0); ++i)
                if (VXPatchScheduler* own = static_cast<VXPatch*>(nodes->objectPtrAtIndex(i))->renderingManager())
                    own->_nextFrame();
            break;
        }
    }
    iterationStride_->cursor = 0;
    if (iterationStack_) iterationStack_->readPosition = 0;
    canReset_ = true;
}

void VXRenderingManager::_reset() {
    VXExecutionRemoveAllPatches(patches_);
    VXExecutionStrideReset(iterationStride_);
    if (iterationStack_) VXIterationStackReset(iterationStack_);
    nextIdleTime_ = kInfinity;
    needsRender_ = false;
    canReset_ = false;
    previousDirtyRect_ = dod_ = dirtyRect_ = DyRectNull();
}

bool VXRenderingManager::renderAtTime(double, const KsDictionary& arguments) {
    VXPatchRenderingInfo* info = rootPatch_->_renderingInfo();
    VXContext* c0 = info ? info->context() : nullptr;
    VXIterationManager* im = c0 ? c0->iterationManager() : nullptr;
    const uint64_t start = VXExecutionStrideStart(iterationStride_, patches_->count);
    const uint64_t end = VXExecutionStrideEnd(iterationStride_, patches_->count);
    if (start >= end) {
        VXExecutionStrideContinue(iterationStride_);
        return true;
    }
    VXIterationStack* stack = im ? iterationStack_ : nullptr;
    if (stack)
        VXIterationManagerPushIterationCount(im, countArgument(static_cast<VXIterator*>(rootPatch_)->countValue()));

    const uint64_t n = end - start;
    if (n > indicesCapacity_ || indicesCapacity_ > n + 20) {
        const uint64_t capacity = n + 10 - (n % 10);
        void* grown = std::realloc(indices_, capacity * sizeof(uint64_t));
        if (!grown) throw std::bad_alloc();
        indices_ = static_cast<uint64_t*>(grown);
        indicesCapacity_ = capacity;
    }

    // The walk: every position of the range, or with the scissor test those whose area meets the
    // dirty region.
    uint64_t walk = 0;
    if (c0 && c0->scissorTest()) {
        const DyRect region = c0->dirtyRegion();
        const uint64_t savedRead = stack ? stack->readPosition : 0;
        bool pushed = false;
        for (uint64_t p = start; p < end; ++p) {
            if (stack && detail::stackNextIndex(stack) <= p) {
                if (pushed) detail::popIteration(im);
                detail::pushIteration(im, countArgument(detail::stackContinue(stack)));
                pushed = true;
            }
            VXPatch* patch = patches_->slots[p]->patch;
            if (!stillQueued(patches_->slots[p], rootPatch_)) {
                // not replayed
            } else if ((!isRenderingPatch(patch) && !patch->renderingManager()) ||
                       DyRectIntersectsRect(currentArea(patch), region))
                indices_[walk++] = p;
            if (stack && pushed && detail::stackNextIndex(stack) <= p + 1) {
                detail::popIteration(im);
                pushed = false;
            }
        }
        if (stack) {
            stack->readPosition = savedRead;
            if (pushed) detail::popIteration(im);
        }
    } else {
        for (uint64_t p = start; p < end; ++p)
            if (stillQueued(patches_->slots[p], rootPatch_)) indices_[walk++] = p;
    }

    const KsValue* meshValue = arguments.find(VXRenderingHintMeshOnlyModeKey);
    const bool meshOnly = meshValue && meshValue->boolValue();

    bool pushed = false;
    bool automatic = walk ? takesAutomaticStates(patches_->slots[indices_[0]]) : false;
    bool ok = true;
    // A record's comparison marks are cleared as soon as it is undone, while its snapshot is still
    // in the cache; those of records a failure left unreplayed are cleared after the loop. Records
    // replayed one after the other that share a snapshot are linked: their states carry over from
    // one to the next, only the first compares with the record before them and only the last with
    // the record after them, and the shared marks are cleared after the last.
    uint64_t cleared = 0;
    bool linkedPrevious = false;
    struct Applied {
        uint64_t position = UINT64_MAX - 1;
        const VXPatch* patch = nullptr;
        uint64_t changes = 0;
    } applied;
    for (uint64_t k = 0; k < walk; ++k) {
        const uint64_t q = indices_[k];
        VXExecutionInfo* r = patches_->slots[q];
        const bool last = k + 1 == walk;
        if (stack && detail::stackNextIndex(stack) <= q) {
            if (pushed) detail::popIteration(im);
            detail::pushIteration(im, countArgument(detail::stackContinue(stack)));
            pushed = true;
        }
        bool nextAutomatic = false;
        bool linkedNext = false;
        if (!last) {
            VXExecutionInfo* next = patches_->slots[indices_[k + 1]];
            nextAutomatic = takesAutomaticStates(next);
            linkedNext = automatic && nextAutomatic && VXExecutionSharesSnapshot(patches_, q, indices_[k + 1]);
            if (automatic && nextAutomatic && !linkedNext && r->patch->ksClass() == next->patch->ksClass())
                VXExecutionCompare(patches_, q, indices_[k + 1]);
        }
        if (r->snapshot) {
            // A snapshot equal to the one of the record just replayed, of the same patch without
            // subpatches, is on the ports already when no port value has changed since.
            const bool onPorts = VXExecutionMatchesPrevious(patches_, q) && applied.position + 1 == q &&
                                 applied.patch == r->patch && applied.changes == VXValueChangeCountNow() &&
                                 !(r->patch->_nodes() && r->patch->_nodes()->count());
            if (!onPorts) VXExecutionPortArraySetOnPorts(r->snapshot, r->patch->_inputPorts());
            applied = {q, r->patch, VXValueChangeCount()};
        } else {
            applied = {};
        }
        // Between linked records only the varying states are applied; often there are none.
        const bool setting = automatic && !(linkedPrevious && r->snapshot->varyingCount == 0);
        const bool unsetting = automatic && !(linkedNext && r->snapshot->varyingCount == 0);
        if (setting) VXExecutionSetStates(patches_, q, meshOnly, r->context, linkedPrevious);
        if (!r->patch->_renderAtTime(r->time, arguments)) {
            if (automatic) VXExecutionUnsetEveryState(patches_, q, meshOnly, r->context);
            ok = false;
            break;
        }
        if (unsetting) VXExecutionUnsetStates(patches_, q, meshOnly, r->context, linkedNext);
        if (!linkedNext) VXExecutionCompareReset(patches_, q);
        cleared = k + 1;
        linkedPrevious = linkedNext;
        if (stack && pushed && (last || detail::stackNextIndex(stack) <= indices_[k + 1])) {
            detail::popIteration(im);
            pushed = false;
        }
        automatic = nextAutomatic;
    }
    for (uint64_t k = cleared; k < walk; ++k) VXExecutionCompareReset(patches_, indices_[k]);
    VXExecutionStrideContinue(iterationStride_);
    if (stack) {
        if (pushed) detail::popIteration(im);
        VXIterationManagerPopIterationCount(im);
    }
    return ok;
}

std::string VXRenderingManager::_renderTree() {
    // The dump walks the ranges the way a replay does. It saves every cursor of the tree below
    // first and puts them back at the end, so that printing it never changes what is replayed.
    struct Saved {
        VXRenderingManager* manager;
        uint64_t cursor;
        uint64_t readPosition;
    };
    std::vector<Saved> saved;
    std::vector<VXRenderingManager*> pending{this};
    while (!pending.empty()) {
        VXRenderingManager* m = pending.back();
        pending.pop_back();
        saved.push_back({m, m->iterationStride_->cursor, m->iterationStack_ ? m->iterationStack_->readPosition : 0});
        for (GFNode* node : m->rootPatch_->nodes())
            if (auto* sub = ksCast<VXPatch>(node))
                if (VXRenderingManager* own = VXRenderingManagerOfPatch(sub)) pending.push_back(own);
    }
    KsScopeExit restore([&saved] {
        for (const Saved& s : saved) {
            s.manager->iterationStride_->cursor = s.cursor;
            if (s.manager->iterationStack_) s.manager->iterationStack_->readPosition = s.readPosition;
        }
    });
    return renderTree();
}

std::string VXRenderingManager::renderTree() {
    const uint64_t start = VXExecutionStrideStart(iterationStride_, patches_->count);
    const uint64_t end = VXExecutionStrideEnd(iterationStride_, patches_->count);
    std::string text = KsFormat("%@ {{{\n", rootPatch_);
    text += KsFormat("%@ ITERATION: INDEX=%i | COUNT=%i | START=%i | END=%i ===\n", rootPatch_,
                     static_cast<int>(iterationStride_->cursor), static_cast<int>(iterationStride_->count),
                     static_cast<int>(start), static_cast<int>(end));
    for (uint64_t p = start; p < end; ++p) {
        VXExecutionInfo* r = patches_->slots[p];
        if (VXRenderingManager* own = VXRenderingManagerOfPatch(r->patch))
            text += own->renderTree();
        else
            text += KsFormat("%@\n", r->patch);
        if (r->snapshot) text += "CUSTOM INPUT PORTS\n";
    }
    text += "}}}\n";
    VXExecutionStrideContinue(iterationStride_);
    return text;
}
