#pragma once
// The record of one rendering run, shared by a root patch and all its subpatches: the context it
// runs on, the rendering flags and the counters the patches keep. The rendering manager extends
// it with its profiling record.

#include <cstdint>

#include "platform/Ks/KsObject.h"
#include "runtime/VXContext.h"

enum VXRenderingFlag : uint32_t {
    kVXRenderingFlagDebugging = 0x1,
    kVXRenderingFlagProfilingExtra = 0x10000,
    kVXRenderingFlagPostExecutionNotifications = 0x20000,
    kVXRenderingFlagCounters = 0x40000,
};

class VX_EXPORT VXPatchRenderingInfo : public KsObject {
    KS_DECLARE_CLASS(VXPatchRenderingInfo)
public:
    explicit VXPatchRenderingInfo(VXContext* context);
    ~VXPatchRenderingInfo() override;

    VXContext* context() const { return context_.get(); }
    uint32_t flags = 0;
    uint64_t pausedCount = 0;
    uint64_t frameID = 0;
    uint64_t activePatchCount = 0;
    uint64_t totalPatchCount = 0;

private:
    Ref<VXContext> context_;
};
