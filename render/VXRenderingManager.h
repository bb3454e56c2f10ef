#pragma once
// The queue of one macro patch. During evaluation the macro hands it every subpatch it
// evaluates: providers and processors run at once (or are spared while not due), consumers are
// recorded with their time, next execution time and, inside iterators, a snapshot of their
// inputs. Meanwhile the manager gathers whether anything must be rendered, the earliest time a
// time-dependent subpatch must run again, the changed areas and the area everything covers, and
// where each iteration's records begin. At render time it replays one range of its queue.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "runtime/VXPatchScheduler.h"

class VXContext;
struct VXExecutionArray;
struct VXExecutionStride;
struct VXIterationStack;
class VXPatch;
class VXRenderingManager;

// The rendering manager of `patch`, or null when it has none.
VXRenderingManager* VXRenderingManagerOfPatch(const VXPatch* patch);

namespace detail {
// Makes rendering managers the schedulers of the macro patches made from now on, unless a host
// installed its own factory (VXPatch::setRenderingManagerFactory). Installed before the first
// class lookup.
void VXRenderingManagerInstallDefaultFactory();
}  // namespace detail

// The argument key that asks the manager to apply only mesh render states.
extern const char* const VXRenderingHintMeshOnlyModeKey;

class VXRenderingManager final : public VXPatchScheduler {
    KS_DECLARE_CLASS(VXRenderingManager)
public:
    // `initWithPatch:`: the manager of macro `patch` (not retained).
    explicit VXRenderingManager(VXPatch* patch);

    bool addPatch(VXPatch* patch, VXContext* context, double time, const KsDictionary& arguments,
                  double nextExecutionTime) override;
    double nextExecutionTime(double time, const KsDictionary& arguments) override;
    bool renderAtTime(double time, const KsDictionary& arguments) override;
    bool needsRender() const { return needsRender_; }
    double nextIdleTime() const { return nextIdleTime_; }
    uint64_t currentIteration() const { return _currentIteration(); }

    void _reset() override;
    void _nextFrame() override;
    void _nextIteration();
    uint64_t _currentIteration() const;
    // A dump of the current range for debugging; it leaves every cursor below as it found it.
    std::string _renderTree() override;
    bool _canReset() const override { return canReset_; }

    const DyRect& dirtyRect() const override { return dirtyRect_; }
    const DyRect& previousDirtyRect() const { return previousDirtyRect_; }
    const DyRect& dod() const { return dod_; }
    VXPatch* rootPatch() const { return rootPatch_; }
    const VXExecutionArray* queue() const { return patches_; }
    const VXExecutionStride* stride() const { return iterationStride_; }
    const VXIterationStack* iterationStack() const { return iterationStack_; }

protected:
    ~VXRenderingManager() override;

private:
    std::string renderTree();

    VXExecutionArray* patches_;
    VXExecutionStride* iterationStride_;
    VXIterationStack* iterationStack_ = nullptr;
    double nextIdleTime_;
    uint64_t previousPatchCount_ = 0;
    uint64_t* indices_ = nullptr;
    uint64_t indicesCapacity_ = 0;
    bool canReset_ = false;
    DyRect dirtyRect_;
    DyRect previousDirtyRect_;
    DyRect dod_;
    VXPatch* rootPatch_;
    bool needsRender_ = false;
    bool isIterator_ = false;
    // The managers of the subpatches, as of the structure generation beside them.
    std::vector<VXPatchScheduler*> nested_;
    uint64_t nestedGeneration_ = ~uint64_t(0);
};
