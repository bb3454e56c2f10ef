/*
 * Starts, evaluates, draws, pauses and stops top-level patches. startRenderingPatch hands a new
 * rendering info and render state to the patch, and the frame calls then work through that info,
 * refusing a patch that is paused or belongs to another context. A frame has two halves:
 * nextExecutionTimeForPatch evaluates and marks the patch as evaluated, and renderPatch draws,
 * evaluating first when there is no mark for the same time. These methods share two lists of weak
 * references, the started and the evaluated patches, which shed dead entries as they are searched.
 */
#include "runtime/VXContext.h"

#include <algorithm>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/VXHostTime.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Sys/SysLog.h"
#include "platform/Sys/SysProbe.h"
#include "runtime/VXCompositionEditing.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRenderingInfo.h"
#include "runtime/VXRenderState.h"

const char* const VXPatchDidStartRenderingNotification = "VXPatchDidStartRenderingNotification";
const char* const VXPatchDidStopRenderingNotification = "VXPatchDidStopRenderingNotification";
const char* const VXPatchDidRenderNotification = "VXPatchDidRenderNotification";
// While this is null, contexts get no extension object. The constructor reads it once, so a class
// set later affects only contexts made afterwards.
KsClass* VXContextExtensionClass = nullptr;

// The render state needs a factory because startRenderingPatch creates it through its class; the
// rendering info has none, as its constructor demands a context.
KS_DEFINE_CLASS(VXContext, KsObject, ksFactory<VXContext>())
KS_DEFINE_CLASS(VXRenderState, KsObject, ksFactory<VXRenderState>())
KS_DEFINE_CLASS(VXPatchRenderingInfo, KsObject, nullptr)

namespace {
// Finds `patch` among weak entries, dropping on the way the entries whose patches went away.
std::vector<WeakRef<VXPatch>>::iterator findPatch(std::vector<WeakRef<VXPatch>>& list, const VXPatch* patch) {
    // Erasing moves the later entries down, so the loop continues from the returned iterator
    // without a step. A null `patch` matches nothing, since dead entries are dropped before the
    // comparison.
    for (auto it = list.begin(); it != list.end();) {
        Ref<VXPatch> p = it->lock();
        if (!p) {
            it = list.erase(it);
            continue;
        }
        if (p.get() == patch) return it;
        ++it;
    }
    return list.end();
}

// Only a disabled consumer counts as inactive; pausing and resuming then leave its activation
// alone.
bool isPausableActive(VXPatch* patch) { return !(patch->isConsumer() && !patch->_enabled()); }
}  // namespace

// ---- render states and rendering info ----

VXRenderState::VXRenderState() = default;
VXRenderState::~VXRenderState() = default;
bool VXRenderState::initWithContext(VXContext* context, VXPatch* patch) {
    context_ = context;
    patch_ = patch;
    return context != nullptr;
}

VXPatchRenderingInfo::VXPatchRenderingInfo(VXContext* context) : context_(context) {
    if (!context)
        GFThrowException(this, "initWithContext:", KsGenericException, "Argument \"%s\" cannot be null", "context");
}
VXPatchRenderingInfo::~VXPatchRenderingInfo() = default;

// ---- context ----

bool VXContext::printsRenderTree() {
    // Read once per process: a change to the default has no effect after the first call, which the
    // constructor makes at the latest.
    static const bool on = KsUserDefaults::standard().boolForKey("VXExecutionDebuggingPrintRenderTree");
    return on;
}

VXContext::VXContext(const KsDictionary* options) : iterationManager_(VXIterationManagerCreate()) {
    if (options) options_ = *options;
    printsRenderTree();
    if (VXContextExtensionClass) proExtension_ = VXContextExtensionClass->createInstance();
}

VXContext::~VXContext() { VXIterationManagerRelease(iterationManager_); }

KsClass* VXContext::renderStateClass() const { return VXRenderState::staticClass(); }

void VXContext::checkPatch(const VXPatch* patch, const char* selector) const {
    if (!patch || patch->graph()) GFThrowException(this, selector, KsGenericException, "This is not a top-level patch");
}

void VXContext::checkTime(double time, const char* selector) const {
    // Written as a negated comparison so that NaN is refused along with negative times.
    if (!(time >= 0.0))
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "time",
                         "time >= 0.0");
}

bool VXContext::isStarted(const VXPatch* patch) const {
    return findPatch(renderingPatches_, patch) != renderingPatches_.end();
}
bool VXContext::_isEvaluated(const VXPatch* patch) const { return findPatch(evaluated_, patch) != evaluated_.end(); }
void VXContext::setEvaluated(VXPatch* patch) {
    if (!_isEvaluated(patch)) evaluated_.emplace_back(patch);
}
void VXContext::removeEvaluated(const VXPatch* patch) {
    auto it = findPatch(evaluated_, patch);
    if (it != evaluated_.end()) evaluated_.erase(it);
}

std::vector<Ref<VXPatch>> VXContext::renderingPatches() const {
    std::vector<Ref<VXPatch>> patches;
    for (auto it = renderingPatches_.begin(); it != renderingPatches_.end();) {
        if (Ref<VXPatch> p = it->lock()) {
            patches.push_back(p);
            ++it;
        } else {
            it = renderingPatches_.erase(it);
        }
    }
    return patches;
}

namespace {

// The context as debugging messages name it: by its size when it draws.
std::string contextName(const VXContext* context) {
    const DyRect bounds = context->fullBounds();
    if (DyRectIsInfinite(bounds)) return "the evaluation context";
    // In the context's units (a 4:3 view is 2 by 1.5), not truncated to whole ones.
    return KsFormat("the %gx%g drawing context", double(bounds.size.width), double(bounds.size.height));
}

}  // namespace

bool VXContext::startRenderingPatch(VXPatch* patch, const KsDictionary*) {
    static const char* const kSel = "startRenderingPatch:options:";
    checkPatch(patch, kSel);
    // An evaluation asked for before the start leaves a mark without having run anything; clearing
    // it keeps the first renderPatch from taking it for a finished frame.
    removeEvaluated(patch);
    if (patch->_renderingInfo()) return false;
    Ref<VXPatchRenderingInfo> info = makeRef<VXPatchRenderingInfo>(this);
    // The debugging level is captured here, so the stop and resume messages follow the level at
    // the start, not the current one.
    if (GFDebuggingLevel() != 0) info->flags |= kVXRenderingFlagDebugging;
    info->totalPatchCount = VXPatchCountInTree(patch);
    KsClass* cls = renderStateClass();
    if (!cls || !cls->isSubclassOf(VXRenderState::staticClass()))
        GFThrowException(this, kSel, KsInternalInconsistencyException,
                         "Class \"%@\" is not a subclass of VXRenderState", cls ? cls->name() : std::string("(null)"));
    Ref<VXRenderState> state = ksCast<VXRenderState>(cls->createInstance());
    if (!state || !state->initWithContext(this, patch)) return false;
    if (!patch->_setup(info.get(), state.get())) return false;
    patch->_activate();
    if (GFDebuggingLevel() & 4) GFDebug("Rendering started on %@", contextName(this));
    // Listed before the notification goes out, so an observer that asks isStarted gets true.
    renderingPatches_.emplace_back(patch);
    KsNotificationCenter::defaultCenter().post(VXPatchDidStartRenderingNotification, patch);
    VXCompositionEditingDidUpdateRendering(patch);
    return true;
}

void VXContext::stopRenderingPatch(VXPatch* patch) {
    checkPatch(patch, "stopRenderingPatch:");
    if (!isStarted(patch)) return;
    // Cleanup and observers may drop the last outside references, so both objects are held until
    // the end. The flags are copied early for a similar reason: the info may be gone after
    // _cleanup.
    Ref<VXContext> keep(this);
    Ref<VXPatch> keepPatch(patch);
    const uint32_t flags = patch->_renderingInfo() ? patch->_renderingInfo()->flags : 0;
    if (patch->_renderingInfo()) patch->_cleanup();
    // Looked up after _cleanup, as an iterator taken earlier could be stale by then, and removed
    // before the notification, so observers see the patch as stopped.
    auto it = findPatch(renderingPatches_, patch);
    if (it != renderingPatches_.end()) renderingPatches_.erase(it);
    removeEvaluated(patch);
    KsNotificationCenter::defaultCenter().post(VXPatchDidStopRenderingNotification, patch);
    VXCompositionEditingDidUpdateRendering(patch);
    if (flags & kVXRenderingFlagDebugging) patch->logMessage("Rendering terminated on %@", contextName(this));
}

void VXContext::pauseRenderingPatch(VXPatch* patch) {
    checkPatch(patch, "pauseRenderingPatch:");
    if (!isStarted(patch)) return;
    VXPatchRenderingInfo* info = patch->_renderingInfo();
    // Pauses nest: the first deactivates the patch, later ones only count, and it takes as many
    // resumes to activate it again. After two pauses the count is 2; the first resume makes it 1
    // and changes nothing else, the second makes it 0 and activates.
    if (info->pausedCount == 0) {
        if (isPausableActive(patch)) patch->_deactivate();
        if (GFDebuggingLevel() & 4) GFDebug("Rendering paused on %@", this);
    }
    ++info->pausedCount;
    if (info->pausedCount == 1) VXCompositionEditingDidUpdateRendering(patch);
}

void VXContext::resumeRenderingPatch(VXPatch* patch) {
    checkPatch(patch, "resumeRenderingPatch:");
    if (!isStarted(patch)) return;
    VXPatchRenderingInfo* info = patch->_renderingInfo();
    // An unmatched resume throws here, before the count is touched.
    if (info->pausedCount == 0)
        GFThrowException(this, "resumeRenderingPatch:", KsInternalInconsistencyException, "Inconsistent state");
    if (--info->pausedCount == 0) {
        if (isPausableActive(patch)) patch->_activate();
        if (info->flags & kVXRenderingFlagDebugging) patch->logMessage("Rendering resumed on %@", this);
        VXCompositionEditingDidUpdateRendering(patch);
    }
}

double VXContext::nextExecutionTimeForPatch(VXPatch* patch, double time, const KsDictionary& arguments) {
    static const char* const kSel = "nextExecutionTimeForPatch:time:arguments:";
    checkPatch(patch, kSel);
    checkTime(time, kSel);
    // Marked after the checks: a refused call leaves no mark behind.
    setEvaluated(patch);
    VXPatchRenderingInfo* info = patch->_renderingInfo();
    // The answer is 0 for a patch that is paused or not started here. The mark set above stays in
    // that case, until renderPatch or the next start clears it.
    if (!info || info->context() != this || info->pausedCount != 0) return 0;
    const bool probe = VX_PROBE_ENABLED(composition_frame_nextexecution);
    const uint64_t start = probe ? KsClock::hostTimeNanoseconds() : 0;
    if (!patch->beginLocalContext()) return 0;
    info->frameTime = time;
    if (info->flags & kVXRenderingFlagCounters) {
        info->traversedPatchCount = 0;
        info->executedPatchCount = 0;
        // Holds the start time for now; renderPatch turns it into an elapsed time. Started at 100
        // and finished at 103, it ends as 3.
        info->executionDuration = VXHostTime();
    }
    double next = time;
    VXPatchScheduler* manager = patch->renderingManager();
    {
        // Closes the frame even when execution throws. Without a manager nothing is executed here,
        // so the local context stays open and renderPatch closes it.
        KsScopeExit endFrame([&] {
            if (manager) {
                ++info->frameID;
                patch->endLocalContext();
            }
        });
        info->evaluationFailed = false;
        if (manager) {
            // An aborted run is not recorded as a failure. When execution does not succeed, `next`
            // keeps the value `time`.
            if (patch->_execute(time, arguments))
                next = manager->nextExecutionTime(time, arguments);
            else
                info->evaluationFailed = !info->isAborted();
            manager->_nextFrame();
        }
        if (GFDebuggingLevel() & 8) GFDebug("Next execution time for time %f is %f", time, next);
    }
    if (probe)
        SysProbeCompositionFrameNextExecution(patch->className().c_str(),
                                              SysProbeDuration(int64_t(KsClock::hostTimeNanoseconds() - start)));
    return next;
}

bool VXContext::renderPatch(VXPatch* patch, double time, const KsDictionary& arguments) {
    static const char* const kSel = "renderPatch:time:arguments:";
    checkPatch(patch, kSel);
    checkTime(time, kSel);
    VXPatchRenderingInfo* info = patch->_renderingInfo();
    if (!info || info->context() != this || info->pausedCount != 0) {
        removeEvaluated(patch);
        return false;
    }
    // An evaluation left from another time (a look-ahead, or a frame its host chose not to draw)
    // holds that time's values: the frame evaluates again at its own.
    if (!_isEvaluated(patch) || info->frameTime != time) nextExecutionTimeForPatch(patch, time, arguments);
    const bool profiling = info->flags & kVXRenderingFlagCounters;
    const bool probe = VX_PROBE_ENABLED(composition_frame_rendered);
    const double renderStart = profiling ? VXHostTime() : 0;
    const uint64_t probeStart = probe ? KsClock::hostTimeNanoseconds() : 0;
    VXPatchScheduler* manager = patch->renderingManager();
    // With a manager the evaluation closed its local context, so drawing opens one again; without
    // a manager the evaluation's context is still open.
    if (manager && !patch->beginLocalContext()) {
        removeEvaluated(patch);
        return false;
    }
    bool ok = false;
    {
        // Covers leaving by an exception; the normal path clears the mark at the end. endFrame is
        // declared later and so runs first.
        KsScopeFailure forget([&] { removeEvaluated(patch); });
        KsScopeExit endFrame([&] {
            ++info->frameID;
            patch->endLocalContext();
        });
        // The evaluation already advanced the frame number, so drawing steps back to share it.
        // Evaluated as frame 7, the count stands at 8, drops to 7 for the drawing and returns to 8
        // in endFrame.
        if (manager) --info->frameID;
        info->lastRenderedFrameID = info->frameID;
        if (GFDebuggingLevel() & 4) GFDebug("Render frame %f for context %@", time, this);
        if (manager) {
            if (printsRenderTree()) SysLog(SysLogLevel::Debug, manager->_renderTree());
            // A patch that failed while the frame was evaluated fails the frame, though the
            // replay of the consumers has nothing left to run.
            ok = patch->_renderAtTime(time, arguments) && !info->evaluationFailed;
        } else {
            ok = patch->_execute(time, arguments);
        }
        if (profiling) info->executionDuration = VXHostTime() - info->executionDuration;
    }
    if (probe)
        SysProbeCompositionFrameRendered(patch->className().c_str(),
                                         SysProbeDuration(int64_t(KsClock::hostTimeNanoseconds() - probeStart)));
    if (profiling) {
        // Filled after the frame has closed, so the frame number here is one past
        // lastRenderedFrameID, and the render duration includes endLocalContext.
        double* s = info->profilingStats;
        const double now = VXHostTime();
        s[kVXProfilingRenderStart] = renderStart;
        s[kVXProfilingFrameNumber] = double(info->frameID);
        s[kVXProfilingFrameTime] = time;
        s[kVXProfilingExecutionDuration] = info->executionDuration;
        s[kVXProfilingRenderDuration] = now - renderStart;
        s[kVXProfilingTotalPatches] = double(info->totalPatchCount);
        s[kVXProfilingActivePatches] = double(info->activePatchCount);
        s[kVXProfilingTraversedPatches] = double(info->traversedPatchCount);
        s[kVXProfilingExecutedPatches] = double(info->executedPatchCount);
    }
    // Posted after the figures are written, so an observer reads this frame's values. The flag is
    // separate from the counters flag: without that one the notification still goes out, but the
    // figures are not refreshed.
    if (info->flags & kVXRenderingFlagProfilingExtra)
        KsNotificationCenter::defaultCenter().post(VXPatchDidRenderNotification, patch);
    // One evaluation serves one drawing: the next renderPatch evaluates again even at the same
    // time.
    removeEvaluated(patch);
    return ok;
}

bool VXContext::prerenderPatch(VXPatch*, double, DySize, const KsDictionary&) {
    GFThrowException(this, "prerenderPatch:time:imageSizeHint:arguments:", KsInternalInconsistencyException,
                     "Function not implemented");
}

void VXContext::_drawDirtyRectForPatch(VXPatch*) {
    GFThrowException(this, "_drawDirtyRectForPatch:", KsInternalInconsistencyException, "Function not implemented");
}

bool VXContext::willPushRenderState(VXRenderState*) { return true; }
void VXContext::didPushRenderState(VXRenderState*) {}
void VXContext::willPopRenderState(VXRenderState*) {}
void VXContext::didPopRenderState(VXRenderState*) {}

namespace {
void deliver(VXPatch* patch, VXRenderState* state, const std::string& message, const KsDictionary* attributes) {
    VXContext* context = patch->renderingContext();
    // The patch gets the message before its state is compared. One running under a different state
    // therefore still hears it, but its subpatches do not; a handler that replaces the state also
    // stops the descent.
    patch->receiveMessage(context ? KsValue(Ref<KsObject>(context)) : KsValue(), message, attributes);
    if (patch->_renderState() != state || !patch->allowsSubpatches()) return;
    patch->enumerateNodesWithOptions(0, [&](GFNode* node, size_t, bool*) {
        if (auto* sub = ksCast<VXPatch>(node)) deliver(sub, state, message, attributes);
    });
}
}  // namespace

void VXContext::sendRenderState(VXRenderState* state, const std::string& message, const KsDictionary* attributes) {
    if (!state)
        GFThrowException(this, "sendRenderState:didChangeMessage:withAttributes:", KsGenericException,
                         "Argument \"%s\" cannot be null", "state");
    // A state without a patch has no receivers, and the message is dropped.
    if (VXPatch* patch = state->patch()) deliver(patch, state, message, attributes);
}

std::string VXContext::description() const {
    // Counts through renderingPatches(), so patches that have gone away are left out.
    return KsFormat("<%@ = %p | %i rendering patches>", className(), static_cast<const void*>(this),
                    static_cast<int>(renderingPatches().size()));
}
