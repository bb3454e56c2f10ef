/*
 * Plots the profiling counters of one patch, frame by frame. Setting a patch subscribes to its
 * start and render notifications; the start handler raises the profiling flags and clears the
 * graph, and the render handler copies the frame's counters into a record. That record is handed
 * to the main thread, where __addStats scales it, keeps the frame and patch numbers for the
 * captions and adds it to the graph. Only a patch that is rendering and has no parent has its
 * flags changed.
 */
#include "editor/VXPatchProfileView.h"

#include <cmath>
#include <cstring>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/VXDebugSwitches.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "runtime/VXContext.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRenderingInfo.h"

KS_DEFINE_CLASS(VXPatchProfileView, VXProfileView, ksFactory<VXPatchProfileView>())

namespace {
// One frame's record: kVXProfilingFieldCount doubles, the layout that both _didRender and
// __addStats rely on.
constexpr size_t kRecordSize = kVXProfilingFieldCount * sizeof(double);
}  // namespace

VXPatchProfileView::VXPatchProfileView(DyRect frame) : VXProfileView(frame) {
    // The underscored setter is needed because the public setSampleSize throws in this class.
    _setSampleSize(kVXProfilingFieldCount);
    setUnits(100);
    setColor(KsRGBA{0, 1, 1, 1}, 3);
    setColor(KsRGBA{0, 0, 1, 1}, 4);
    setColor(KsRGBA{0, 1, 0, 1}, 6);
    setColor(KsRGBA{1, 0.5, 0, 1}, 7);
    setColor(KsRGBA{1, 0, 0, 1}, 8);
    std::optional<KsValue> names = propertyListResource("VXPatchPerformanceCounters");
    std::vector<std::optional<std::string>> list = stringsOf(names ? &*names : nullptr);
    // Stops at the shorter of the two, so a missing or short name list leaves the remaining fields
    // unnamed.
    for (uint64_t i = 0; i < sampleSize() && i < list.size(); ++i) setName(list[i], i);
}

// Unsubscribes, lowers the flags of a rendering root patch and turns the dirty-rectangle display
// off. If no patch is set, this returns at once.
VXPatchProfileView::~VXPatchProfileView() { setPatch(nullptr); }

// The sample size is tied to the record layout, so callers may not change it.
void VXPatchProfileView::setSampleSize(uint64_t) {
    GFThrowException(this, "setSampleSize:", KsInternalInconsistencyException, "Function not implemented");
}

// Samples enter through __addStats only, which also updates the caption values.
void VXPatchProfileView::addSample(const double*) {
    GFThrowException(this, "addSample:", KsInternalInconsistencyException, "Function not implemented");
}

void VXPatchProfileView::stopObserving() {
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    if (startToken_) center.removeObserver(startToken_.get());
    if (renderToken_) center.removeObserver(renderToken_.get());
    // Clearing the tokens makes a second call do nothing.
    startToken_ = renderToken_ = nullptr;
}

void VXPatchProfileView::setPatch(VXPatch* patch) {
    // Setting the same patch again keeps the samples and the observers.
    if (patch == patch_.get()) return;
    if (patch_) {
        if (patch_->isRendering() && !patch_->parentPatch())
            patch_->setRenderingFlags(patch_->renderingFlags() & ~kProfilingFlags);
        stopObserving();
    }
    // The old patch is released only here, after its flags and observers have been dealt with.
    patch_ = Ref<VXPatch>(patch);
    if (patch_) {
        // Weak: a notification under way on the rendering thread never reaches a freed view.
        WeakRef<VXPatchProfileView> self(this);
        KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
        startToken_ = center.addObserverForName(std::string(VXPatchDidStartRenderingNotification), patch_.get(),
                                                [self](const KsNotification& n) {
                                                    if (Ref<VXPatchProfileView> v = self.lock())
                                                        v->_didStart(dynamic_cast<VXPatch*>(n.object()));
                                                });
        renderToken_ = center.addObserverForName(std::string(VXPatchDidRenderNotification), patch_.get(),
                                                 [self](const KsNotification& n) {
                                                     if (Ref<VXPatchProfileView> v = self.lock())
                                                         v->_didRender(dynamic_cast<VXPatch*>(n.object()));
                                                 });
        // A patch already rendering may have sent its start notification before the observer
        // existed, so its flags are raised here; otherwise _didStart does it.
        if (patch_->isRendering() && !patch_->parentPatch())
            patch_->setRenderingFlags(patch_->renderingFlags() | kProfilingFlags);
    } else {
        VXPerformanceDebuggingSetShowDirtyRect(false);
    }
    clearAllSamples();
}

void VXPatchProfileView::_didStart(VXPatch* patch) {
    if (patch && patch->isRendering() && !patch->parentPatch())
        patch->setRenderingFlags(patch->renderingFlags() | kProfilingFlags);
    // Stays on until the patch is set to null; switching straight to another patch leaves it on.
    VXPerformanceDebuggingSetShowDirtyRect(true);
    WeakRef<VXPatchProfileView> self(this);
    KsRunLoop::performOnMainThread(
        [self] {
            if (Ref<VXPatchProfileView> v = self.lock()) v->clearAllSamples();
        },
        false);
}

void VXPatchProfileView::_didRender(VXPatch* patch) {
    VXPatchRenderingInfo* info = patch ? patch->_renderingInfo() : nullptr;
    if (!info) {
        GFLog("Profile view: a frame of %@ came without its counters", patch ? patch->className() : "(null)");
        return;
    }
    // The counters are copied now, so the main-thread block owns its data and never reads the
    // patch's rendering info.
    KsBytes record(kRecordSize);
    std::memcpy(record.data(), info->profilingStats, kRecordSize);
    WeakRef<VXPatchProfileView> self(this);
    KsRunLoop::performOnMainThread(
        [self, record = std::move(record)] {
            if (Ref<VXPatchProfileView> v = self.lock()) v->__addStats(record);
        },
        false);
}

void VXPatchProfileView::__addStats(const KsBytes& record) {
    if (record.size() != kRecordSize) {
        GFLog("Profile view: a frame record of %i bytes is dropped", static_cast<int>(record.size()));
        return;
    }
    double v[kVXProfilingFieldCount];
    std::memcpy(v, record.data(), kRecordSize);
    // NaN, infinite, zero and negative values become 0, which drawRect takes to mean that there is
    // no frame to caption.
    lastFrameID_ = std::isfinite(v[1]) && v[1] > 0 ? static_cast<uint64_t>(v[1]) : 0;
    lastFrameTime_ = v[2];
    lastPatchCount_ = std::isfinite(v[5]) && v[5] > 0 ? static_cast<uint64_t>(v[5]) : 0;
    // Fields 3 and 4 are plotted a million times larger: 0.002 is stored as 2000. The other fields
    // go in as they came.
    v[3] *= 1e6;
    v[4] *= 1e6;
    _addSample(v);
}

void VXPatchProfileView::clearAllSamples() {
    VXProfileView::clearAllSamples();
    // Hides the captions until the next record arrives.
    lastFrameID_ = 0;
}

void VXPatchProfileView::drawRect(DyRect dirty) {
    VXProfileView::drawRect(dirty);
    DyContext* context = currentContext();
    // The base class has already drawn the graph; without a context or a frame only the captions
    // are left out.
    if (!context || lastFrameID_ == 0) return;
    const double w = frame().size.width, h = frame().size.height;
    char text[64];
    std::snprintf(text, sizeof text, "(Frame #%llu)", static_cast<unsigned long long>(lastFrameID_));
    drawText(context, text, DyPoint{10, h - 16}, false, 1.0 / 3.0);
    std::snprintf(text, sizeof text, "(%llu Patches)", static_cast<unsigned long long>(lastPatchCount_));
    drawText(context, text, DyPoint{w - 10, h - 16}, true, 1.0 / 3.0);
}
