#pragma once
// A strip chart of a root patch's frames: one sample of its nine profiling counters per rendered
// frame (durations in microseconds), with the frame number and patch count written below. The
// patch's profiling flags stay on from its start notification until the view lets it go. Render
// notifications come on the rendering thread: the view copies the counters there and does the
// rest on the main thread.

#include "editor/VXProfileView.h"
#include "platform/Ks/core/KsBytes.h"

class VXPatch;

class VXPatchProfileView : public VXProfileView {
    KS_DECLARE_CLASS(VXPatchProfileView)
public:
    // The rendering flags the view keeps on: per-frame notifications and counters.
    static constexpr uint32_t kProfilingFlags = 0x50000;

    explicit VXPatchProfileView(DyRect frame = DyRect{});
    static Ref<VXPatchProfileView> make(DyRect frame) { return makeRef<VXPatchProfileView>(frame); }

    VXPatch* patch() const { return patch_.get(); }
    void setPatch(VXPatch* patch);

    // The channels are fixed: both raise "Function not implemented".
    void setSampleSize(uint64_t size) override;
    void addSample(const double* values) override;
    void clearAllSamples() override;
    void drawRect(DyRect dirty) override;

    uint64_t lastFrameID() const { return lastFrameID_; }
    double lastFrameTime() const { return lastFrameTime_; }
    uint64_t lastPatchCount() const { return lastPatchCount_; }

    void _didStart(VXPatch* patch);
    void _didRender(VXPatch* patch);
    // One frame's record (nine doubles); another size is dropped with a log line.
    void __addStats(const KsBytes& record);

protected:
    ~VXPatchProfileView() override;

private:
    void stopObserving();

    Ref<VXPatch> patch_;
    double lastFrameTime_ = 0;
    uint64_t lastFrameID_ = 0;
    uint64_t lastPatchCount_ = 0;
    Ref<KsObject> startToken_;
    Ref<KsObject> renderToken_;
};
