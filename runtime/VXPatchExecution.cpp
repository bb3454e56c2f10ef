// The execution engine of patches: the evaluation by pulling, the hand-off to the rendering
// managers, the run entry, the walk over a macro's subpatches, the next execution times, the
// input-port pull and the controls that force, abort or suspend execution.
#include <algorithm>
#include <cmath>
#include <limits>

#include "graph/GFException.h"
#include "graph/GFList.h"
#include "graph/GFLog.h"
#include "platform/Ks/KsClock.h"
#include "platform/Ks/KsNotificationCenter.h"
#include "platform/Ks/KsScopeGuard.h"
#include "platform/Sys/SysProbe.h"
#include "runtime/VXIteratorPatch.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStackGuardPrivate.h"

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr uint32_t kNever = 0xFFFFFFFFu;

void logAbort(const VXPatch* patch, double t) {
    if (GFDebuggingLevel() & 4) GFDebug("%@: Execution aborted at time %.03f", patch, t);
}

// Whether the patch is a splitter (or a subclass), which runs again when asked twice in a frame.
bool isSplitter(const VXPatch* patch) {
    for (const KsClass* c = patch->ksClass(); c; c = c->superclass())
        if (c->name() == "VXSplitter") return true;
    return false;
}

inline VXPort* portAt(GFList* list, size_t index) { return static_cast<VXPort*>(list->objectPtrAtIndex(index)); }

void postFailure(VXPatch* patch, const VXPatchRenderingInfo* info) {
    if (info->flags & kVXRenderingFlagPostExecutionNotifications)
        KsNotificationCenter::defaultCenter().post(VXPatchDidFailNotification, patch);
}
}  // namespace

uint8_t VXPatch::resolveEngineClassBits() {
    engineClassBits_ = 1;
    if (isSplitter(this)) engineClassBits_ |= 2;
    if (isKindOf(VXIteratorVariables::staticClass())) engineClassBits_ |= 4;
    return engineClassBits_;
}

void VXPatch::growIterationFrames(VXArray* frames, uint64_t i) {
    const size_t old = frames->count();
    if (!frames->setCount(std::max<size_t>(i + 1, old * 2)))
        GFThrowException(this, "_execute:arguments:", KsMallocException, "Requested array size is too large");
    uint32_t* data = frames->data<uint32_t>();
    for (size_t k = old; k < frames->count(); ++k) data[k] = kNever;
}

bool VXPatch::_execute(double t, const KsDictionary& arguments) {
    VXPatchRenderingInfo* info = renderingInfo_.get();
    if (!info) [[unlikely]]
        GFThrowException(this, "_execute:arguments:", KsGenericException, "Patch is not running");
    if (executionFlags_ & kVXExecutionFlagExecuting) return true;
    const uint64_t i = graph() ? info->context()->iterationManager()->currentIndex : 0;
    VXArray* frames = executionInfo_.iterationFrames.get();
    if (i != 0 && i >= frames->count()) [[unlikely]]
        growIterationFrames(frames, i);
    uint32_t& entry = frames->data<uint32_t>()[i];
    const uint32_t frame = static_cast<uint32_t>(info->frameID);
    if (entry == frame && !isConsumer() && !(engineClassBits() & 2)) return true;
    entry = frame;
    executionInfo_.inputsChanged = false;
    executionInfo_.directInputChanged = false;
    executionFlags_ |= kVXExecutionFlagExecuting;
    if (info->flags & kVXRenderingFlagCounters) ++info->traversedPatchCount;
    info->waitWhileSuspended();
    KsScopeExit done([this] { executionFlags_ &= ~uint64_t(kVXExecutionFlagExecuting); });
    const bool ok = executeEntry(info, t, arguments);
    if (!ok) [[unlikely]]
        postFailure(this, info);
    return ok;
}

int VXPatch::executeEnableGate(VXPatchRenderingInfo* info, double t, const KsDictionary& arguments) {
    if (enableInput_->_connectedPort() && !enableInput_->_execute(t, arguments)) return 0;
    if (enableInput_->booleanValue()) {
        if (!enabled_) _enable();
        return -1;
    }
    if (!enabled_) return 1;
    _disable();
    VXPatch* parent = parentPatch();
    if (parent && !(_flags() & kVXNodeFlagInsideIterator))
        if (VXPatchScheduler* manager = parent->renderingManager())
            return manager->addPatch(this, info->context(), -1, KsDictionary(), -1) ? 1 : 0;
    return 1;
}

int VXPatch::resolveTimebase(VXPatchRenderingInfo* info, double t, const KsDictionary& arguments, double* T) {
    switch (timebase_) {
        case kVXTimebaseIdle:
        case kVXTimebaseNone: *T = info->frameTime; return -1;
        case kVXTimebaseParent: *T = t; return -1;
        case kVXTimebaseExternal: {
            *T = 0;
            if (!timeInput_) return -1;
            if (timeInput_->_connectedPort() && !timeInput_->_execute(t, arguments)) return 0;
            auto* root = static_cast<VXPort*>(timeInput_->_rootPort());
            if (root->_timestamp() != timeInput_->_previousTimestamp()) {
                timeInput_->_setPreviousTimestamp(root->_timestamp());
                timeInput_->_setUpdated(true);
                executionInfo_.inputsChanged = true;
                executionInfo_.directInputChanged = true;
            } else {
                timeInput_->_setUpdated(false);
            }
            *T = timeInput_->doubleValue();
            if (std::isnan(*T)) *T = 0;
            return -1;
        }
        case kVXTimebaseLocal: *T = t - executionInfo_.activationTime; return -1;
        default: GFThrowException(this, "_execute:arguments:", KsInternalInconsistencyException, "Inconsistent state");
    }
}

bool VXPatch::executeEntry(VXPatchRenderingInfo* info, double t, const KsDictionary& arguments) {
    if (enableInput_ && isConsumer()) [[unlikely]] {
        const int gate = executeEnableGate(info, t, arguments);
        if (gate >= 0) return gate;
    }
    if (activeCount_ == 0) [[unlikely]]
        GFThrowException(this, "_execute:arguments:", KsGenericException, "Patch is not activated");
    if (executionInfo_.activationTime < 0) executionInfo_.activationTime = t;

    double T;
    if (timebase_ == kVXTimebaseNone || timebase_ == kVXTimebaseIdle) {
        T = info->frameTime;
    } else if (timebase_ == kVXTimebaseParent) {
        T = t;
    } else {
        const int r = resolveTimebase(info, t, arguments, &T);
        if (r >= 0) return r;
    }

    if (info->isAborted()) [[unlikely]] {
        logAbort(this, t);
        return false;
    }
    GFList* inputs = _inputPorts();
    const size_t n = inputs ? inputs->count() : 0;
    VXPort* const enablePort = enableInput_;
    VXPort* const timePort = timeInput_;
    for (size_t k = 0; k < n; ++k) {
        VXPort* port = portAt(inputs, k);
        if (port == enablePort || port == timePort || !port->_connectedPort()) continue;
        if (!port->_execute(t, arguments)) return false;
    }
    for (size_t k = 0; k < n; ++k) {
        VXPort* port = portAt(inputs, k);
        if (port == timePort) continue;
        auto* root = static_cast<VXPort*>(port->_rootPort());
        const uint64_t stamp = root->_timestamp();
        if (stamp != port->_previousTimestamp()) {
            port->_setPreviousTimestamp(stamp);
            port->_setUpdated(true);
            executionInfo_.inputsChanged = true;
            if (root == port) executionInfo_.directInputChanged = true;
        } else {
            port->_setUpdated(false);
        }
    }
    if (!executionInfo_.inputsChanged && (timebase_ == kVXTimebaseNone || timebase_ == kVXTimebaseExternal) &&
        !(executionFlags_ & kVXExecutionFlagNeedsExecution) && executionMode_ == kVXExecutionModeProcessor &&
        executionInfo_.lastExecutionTime >= 0 && !(engineClassBits() & 4))
        return true;
    return __execute(T, arguments);
}

void VXPatch::_VXArrayResetSize(VXArray* array, uint64_t count) {
    const uint64_t typeSize = std::max<uint64_t>(VXArrayTypeSize(array->type()), 1);
    if (count > 0xFFFFFFFFull / typeSize)
        GFThrowException(GFReceiver::classNamed("VXPatch"), "_VXArrayResetSize:newSize:", KsMallocException,
                         "Requested array size is too large");
    if (!array->setCount(count))
        GFThrowException(GFReceiver::classNamed("VXPatch"), "_VXArrayResetSize:newSize:", KsMallocException,
                         "Requested array size is too large");
}

bool VXPatch::__execute(double T, const KsDictionary& arguments) {
    VXPatchRenderingInfo* info = renderingInfo_.get();
    VXPatch* parent = parentPatch();
    if (!(executionFlags_ & kVXExecutionFlagStateArraysSized)) {
        if (!stateArrayKeysResolved_) {
            stateArrayKeys_ = cachedStateArrays(ksClass());
            stateArrayKeysResolved_ = true;
        }
        if (stateArrayKeys_ && !stateArrayKeys_->empty()) {
            const uint64_t n = parent ? std::max<uint64_t>(info->context()->iterationManager()->totalCount, 1) : 1;
            for (const std::string& key : *stateArrayKeys_) {
                KsValue value = KsKeyValueCoding::valueForKey(key);
                if (auto* array = value.getIfObject<VXArray>(); array && array->count() != n)
                    _VXArrayResetSize(array, n);
            }
        }
        executionFlags_ |= kVXExecutionFlagStateArraysSized;
    }
    VXPatchScheduler* manager = parent ? parent->renderingManager_.get() : nullptr;
    if (!manager) manager = renderingManager_.get();
    if (manager) {
        executionInfo_.nextExecutionTime = _nextExecutionTime(T, arguments);
        return manager->addPatch(this, info->context(), T, arguments, executionInfo_.nextExecutionTime);
    }
    return _renderAtTime(T, arguments);
}

std::string VXPatch::_pathFromRoot() {
    if (const KsDictionary* info = _userInfo())
        if (const std::string* cached = info->findString(".pathFromRoot")) return *cached;
    VXPatch* parent = parentPatch();
    std::string path;
    if (!parent) {
        path = "root";
    } else {
        std::optional<std::string> key = parent->keyForSubpatch(this);
        path = KsFormat("%@/%@", parent->_pathFromRoot(), key.value_or(std::string()));
    }
    KsDictionary userInfo = _userInfo() ? *_userInfo() : KsDictionary();
    userInfo.set(".pathFromRoot", KsValue(path));
    _setUserInfo(userInfo);
    return path;
}

bool VXPatch::_renderAtTime(double t, const KsDictionary& arguments) {
    VXPatchRenderingInfo* info = renderingInfo_.get();
    if (!info) GFThrowException(this, "_renderAtTime:arguments:", KsGenericException, "Patch is not running");
    executionInfo_.lastExecutionTime = -1;
    if (VXPatchPreExecutionFunction) VXPatchPreExecutionFunction(this, t, arguments);
    const bool probe = VX_PROBE_ENABLED(patch_frame_rendered);
    std::string path;
    uint64_t start = 0;
    if (probe) {
        path = _pathFromRoot();
        start = KsClock::hostTimeNanoseconds();
    }
    if (!execute(info->context(), t, arguments)) {
        if (!info->isAborted()) logMessage("Execution failed at time %.03f", t);
        postFailure(this, info);
        return false;
    }
    if (probe)
        SysProbePatchFrameRendered(path.c_str(), SysProbeDuration(int64_t(KsClock::hostTimeNanoseconds() - start)));
    if (VXPatchPostExecutionFunction) VXPatchPostExecutionFunction(this, t, arguments);
    executionInfo_.lastExecutionFrame = info->frameID;
    executionInfo_.lastExecutionTime = t;
    _resetExecutionFlags();
    return true;
}

void VXPatch::_resetExecutionFlags() {
    executionFlags_ &= kVXExecutionFlagsPersistent;
    VXPatchRenderingInfo* info = renderingInfo_.get();
    if (!info) return;
    if (info->flags & kVXRenderingFlagCounters) ++info->executedPatchCount;
    if (info->flags & kVXRenderingFlagPostExecutionNotifications)
        KsNotificationCenter::defaultCenter().post(VXPatchDidExecuteNotification, this);
}

bool VXPatch::execute(VXContext*, double t, const KsDictionary& arguments) {
    GFList* nodes = _nodes();
    if (!nodes) return true;
    return executeSubpatches(t, arguments);
}

bool VXPatch::executeSubpatches(double t, const KsDictionary& arguments) {
    if (renderingManager_ && !(executionFlags_ & kVXExecutionFlagEvaluating))
        return renderingManager_->renderAtTime(t, arguments);
    return _executeSubpatches(t, arguments);
}

bool VXPatch::_executeSubpatches(double t, const KsDictionary& arguments) {
    static const char* const kSel = "_executeSubpatches:arguments:";
    VXPatchRenderingInfo* info = renderingInfo_.get();
    if (!info) GFThrowException(this, kSel, KsGenericException, "Patch is not rendering");
    if (!(t >= 0)) GFThrowException(this, kSel, KsGenericException, "\"time\" must be positive or null");
    executionInfo_.lastExecutionTime = t;
    if (GFList* nodes = _nodes()) {
        for (size_t k = 0, n = nodes->count(); k < n; ++k) {
            if (info->isAborted()) {
                logAbort(this, t);
                return false;
            }
            auto* sub = static_cast<VXPatch*>(nodes->objectPtrAtIndex(k));
            if (sub->isConsumer() && !sub->_execute(t, arguments)) return false;
        }
    }
    GFList* outputs = _outputPorts();
    for (size_t k = 0, n = outputs ? outputs->count() : 0; k < n; ++k) {
        if (info->isAborted()) {
            logAbort(this, t);
            return false;
        }
        GFPort* port = static_cast<GFPort*>(outputs->objectPtrAtIndex(k));
        if (!(port->_flags() & kVXPortFlagPublished) || !port->originalPort()) continue;
        auto* owner = ksCast<VXPatch>(port->originalPort()->node());
        if (owner && !owner->isConsumer() && !owner->_execute(t, arguments)) return false;
    }
    return true;
}

double VXPatch::_nextExecutionTime(double T, const KsDictionary& arguments) {
    VXContext* context = renderingInfo_->context();
    bool recompute = executionInfo_.lastExecutionTime < 0;
    double b = recompute ? T : kInfinity;
    if (executionFlags_ & kVXExecutionFlagNeedsExecution) {
        recompute = true;
        b = std::min(T, b);
    }
    VXPatchScheduler* m = renderingManager_.get();
    if (!m) return std::min(nextExecutionTime(context, T, arguments), b);
    if (!(m->_previousArguments == arguments)) {
        recompute = true;
        m->_previousArguments = arguments;
    }
    const uint64_t subpatchCount = _nodes() ? _nodes()->count() : 0;
    if (m->_subpatchesCount != subpatchCount) {
        m->_subpatchesCount = subpatchCount;
    } else if (!recompute && !executionInfo_.inputsChanged && !(executionFlags_ & kVXExecutionFlagNeedsExecution) &&
               m->_previousExecutionTime == T && !(isConsumer() && (_flags() & kVXNodeFlagInsideIterator))) {
        return m->_previousExecutionTime;
    }
    if (m->_canReset()) m->_reset();
    const double answer = std::min(nextExecutionTime(context, T, arguments), b);
    m->_previousExecutionTime = answer;
    return answer;
}

double VXPatch::nextExecutionTime(VXContext* context, double T, const KsDictionary& arguments) {
    double answer;
    if (_nodes() && _nodes()->count() > 0)
        answer = nextExecutionTimeForSubpatches(context, T, arguments);
    else
        answer = (timebase_ != kVXTimebaseNone || executionMode_ == kVXExecutionModeProvider) ? T : kInfinity;
    return executionInfo_.directInputChanged ? T : answer;
}

double VXPatch::nextExecutionTimeForSubpatches(VXContext* context, double T, const KsDictionary& arguments) {
    bool ok;
    if (!(patchRecord_ && patchRecord_->supportsOptimizedExecutionForIdentifier(identifier()))) {
        executionFlags_ |= kVXExecutionFlagEvaluating;
        KsScopeExit done([this] { executionFlags_ &= ~uint64_t(kVXExecutionFlagEvaluating); });
        ok = execute(context, T, arguments);
    } else {
        ok = _executeSubpatches(T, arguments);
    }
    if (!ok) return kInfinity;
    return renderingManager_ ? renderingManager_->nextExecutionTime(T, arguments) : 0;
}

// ---- abort and suspend ----

void VXPatch::abortExecution() {
    if (parentPatch() || !renderingInfo_)
        GFThrowException(this, "abortExecution", KsInternalInconsistencyException, "Inconsistent state");
    renderingInfo_->abort();
}

bool VXPatch::shouldAbortExecution() const { return renderingInfo_ && renderingInfo_->isAborted(); }

void VXPatch::suspendExecution() {
    if (parentPatch() || !renderingInfo_)
        GFThrowException(this, "suspendExecution", KsInternalInconsistencyException, "Inconsistent state");
    renderingInfo_->suspend();
}

void VXPatch::resumeExecution() {
    if (parentPatch() || !renderingInfo_)
        GFThrowException(this, "resumeExecution", KsInternalInconsistencyException, "Inconsistent state");
    renderingInfo_->resume();
}

bool VXPatch::isExecutionSuspended() const {
    if (parentPatch() || !renderingInfo_)
        GFThrowException(this, "isExecutionSuspended", KsInternalInconsistencyException, "Inconsistent state");
    return renderingInfo_->isSuspended();
}

// ---- domains of definition ----

void VXPatch::invalidateDodForSubpatches() {
    if (!(executionFlags_ & kVXExecutionFlagDodsInvalidated)) _invalidateDodForSubpatches();
}

void VXPatch::_invalidateDodForSubpatches() {
    executionFlags_ |= kVXExecutionFlagDodsInvalidated;
    for (VXPatch* sub : subpatches()) {
        if (sub->executionFlags_ & kVXExecutionFlagDodsInvalidated) continue;
        if (sub->renderingManager_)
            sub->_invalidateDodForSubpatches();
        else if (sub->_flags() & kVXNodeFlagRenderingPatch)
            sub->_invalidateDod();
    }
}

// ---- local render state ----

namespace {
bool ownsRenderState(const VXPatch* patch) {
    VXRenderState* state = patch->_renderState();
    return patch->isRendering() && state && state->patch() == patch;
}
}  // namespace

bool VXPatch::beginLocalContext() {
    if (!ownsRenderState(this))
        GFThrowException(this, "beginLocalContext", KsInternalInconsistencyException, "Inconsistent state");
    VXContext* context = renderingContext();
    if (!context->willPushRenderState(renderState_.get())) return false;
    context->didPushRenderState(renderState_.get());
    return true;
}

void VXPatch::endLocalContext() {
    if (!ownsRenderState(this))
        GFThrowException(this, "endLocalContext", KsInternalInconsistencyException, "Inconsistent state");
    VXContext* context = renderingContext();
    context->willPopRenderState(renderState_.get());
    context->didPopRenderState(renderState_.get());
}

void VXPatch::_drawDirtyRect() {
    // Drawing needs an OpenGL context; a context without one has nothing to draw into.
    if (!renderingInfo_ || !renderingManager_) return;
    DyRect r = renderingManager_->dirtyRect();
    if (DyRectIsInfinite(r)) r = DyRectMake(-2, -2, 4, 4);
    if (DyRectIsEmpty(r)) return;
    renderingContext()->_drawDirtyRectForPatch(this);
}

// ---- the input-port pull ----

namespace {

// The cold ends of the pull, out of line so that each level of a long chain keeps a small frame.
[[gnu::noinline, gnu::cold]] bool refuseDeepChain(VXPort* port) {
    VXPatch* owner = port->parentPatch();
    if (owner) owner->logMessage("<ERROR> %@: the chain of patches upstream is too long to evaluate", owner);
    return false;
}

[[gnu::noinline]] bool takeChangedValue(VXPort* port, VXPort* S) {
    auto* D = static_cast<VXPort*>(port->_rootPort());
    SyncFlagsBetweenPorts(D, S);
    VXPatch* owner = D->parentPatch();
    if (!D->takeValue(owner ? owner->renderingContext() : nullptr, S)) {
        if (owner) owner->logMessage("%@ could not take value from %@", port, S);
        return false;
    }
    return true;
}

}  // namespace

bool VXPort::_execute(double t, const KsDictionary& arguments) {
    VXPort* source = _connectedPort();
    // A port that declines the pull (an input that is not selected) keeps its value as it is.
    if (!source || !_shouldPull()) return true;
    auto* upstream = static_cast<VXPatch*>(source->node());
    if (upstream && !upstream->isConsumer()) {
        if (VXStackIsNearlyExhausted()) [[unlikely]]
            return refuseDeepChain(this);
        if (!upstream->_execute(t, arguments)) return false;
    }
    auto* S = static_cast<VXPort*>(source->_rootPort());
    const uint64_t stamp = S->_timestamp();
    if (stamp != _connectedPortTimestamp() && !takeChangedValue(this, S)) return false;
    _setConnectedPortTimestamp(stamp);
    return true;
}
