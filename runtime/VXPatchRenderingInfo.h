#pragma once
// The record of one rendering run, shared by a root patch and all its subpatches: the context it
// runs on, the rendering flags, the pause count, frame numbers and time, the patch counters, the
// profiling record of the last rendered frame, and the abort and suspend controls that other
// threads use while the run renders.

#include <cstdint>

#include "platform/Ks/core/KsObject.h"
#include "runtime/VXContext.h"
#include "runtime/VXExecutionControl.h"

enum VXRenderingFlag : uint32_t {
    kVXRenderingFlagDebugging = 0x1,
    kVXRenderingFlagProfilingExtra = 0x10000,  // post "VXPatchDidRenderNotification" after every frame
    kVXRenderingFlagPostExecutionNotifications = 0x20000,
    kVXRenderingFlagCounters = 0x40000,  // profiling: traversed and executed counters, durations
};

// Positions in the profiling record (nine doubles, 72 bytes).
enum VXProfilingField {
    kVXProfilingRenderStart,
    kVXProfilingFrameNumber,
    kVXProfilingFrameTime,
    kVXProfilingExecutionDuration,
    kVXProfilingRenderDuration,
    kVXProfilingTotalPatches,
    kVXProfilingActivePatches,
    kVXProfilingTraversedPatches,
    kVXProfilingExecutedPatches,
    kVXProfilingFieldCount,
};

class VX_EXPORT VXPatchRenderingInfo : public KsObject {
    KS_DECLARE_CLASS(VXPatchRenderingInfo)
public:
    // `initWithContext:`: a null context raises.
    explicit VXPatchRenderingInfo(VXContext* context);

    VXContext* context() const { return context_.get(); }
    double profilingStats[kVXProfilingFieldCount] = {};
    uint32_t flags = 0;
    uint64_t pausedCount = 0;
    uint64_t frameID = 0;
    uint64_t lastRenderedFrameID = 0;
    // The frame number the last per-frame mark of a patch was set with (all ones: none yet).
    uint64_t markedFrameID = ~uint64_t(0);
    double frameTime = 0;
    double executionDuration = 0;
    uint64_t totalPatchCount = 0;
    uint64_t activePatchCount = 0;
    uint64_t traversedPatchCount = 0;
    uint64_t executedPatchCount = 0;
    // Whether a patch's per-frame mark may still equal the number of a pull to come: marks were
    // set in the current frame, or in the evaluated frame whose render (which runs under the
    // evaluation's number) has not happened yet. Otherwise every mark is of a frame gone by.
    bool marksMayBeCurrent() const {
        return markedFrameID == frameID || (markedFrameID + 1 == frameID && lastRenderedFrameID != markedFrameID);
    }
    // The last evaluation of the root failed: the frame that renders it fails too.
    bool evaluationFailed = false;

    // Abort and suspend; safe from any thread.
    void abort() { VXExecutionControlAbort(&control_); }
    bool isAborted() const { return VXExecutionControlIsAborted(&control_); }
    bool suspend() { return VXExecutionControlSuspend(&control_); }
    bool resume() { return VXExecutionControlResume(&control_); }
    bool isSuspended() const { return VXExecutionControlIsSuspended(&control_); }
    void waitWhileSuspended() { VXExecutionControlWaitWhileSuspended(&control_); }

protected:
    ~VXPatchRenderingInfo() override;

private:
    Ref<VXContext> context_;
    VXExecutionControl control_;
};
