// The execution engine of patches: the evaluation by pulling, the hand-off to the rendering
// managers, the run entry, the walk over a macro's subpatches, the next execution times, the
// input-port pull and the controls that force, abort or suspend execution.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "graph/GFException.h"
#include "graph/GFList.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Sys/SysProbe.h"
#include "runtime/VXIteration.h"
#include "runtime/VXIteratorPatch.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXPullPlanPrivate.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStackGuardPrivate.h"
#include "runtime/VXValueChanges.h"

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr uint32_t kNever = 0xFFFFFFFFu;

void logAbort(const VXPatch* patch, double t) {
    if (GFDebuggingLevel() & 4) GFDebug("%@: Execution aborted at time %.03f", patch, t);
}

inline VXPort* portAt(GFList* list, size_t index) { return static_cast<VXPort*>(list->objectPtrAtIndex(index)); }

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

// The graph as a patch, or null: asked at every hand-off, so a read of the patch record that only
// patch classes have rather than a cast.
inline VXPatch* patchOf(GFGraph* graph) {
    return graph && VXPatchClassRecord::of(graph->ksClass()) ? static_cast<VXPatch*>(graph) : nullptr;
}

void postFailure(VXPatch* patch, const VXPatchRenderingInfo* info) {
    if (info->flags & kVXRenderingFlagPostExecutionNotifications)
        KsNotificationCenter::defaultCenter().post(VXPatchDidFailNotification, patch);
}
}  // namespace

uint8_t VXPatch::resolveEngineClassBits() {
    engineClassBits_ = 1;
    if (patchRecord_ && patchRecord_->runsOnEveryPull) engineClassBits_ |= 2;
    if (isKindOf(VXIteratorVariables::staticClass())) engineClassBits_ |= 4;
    if (allowsSubpatches()) engineClassBits_ |= 8;
    if (!(engineClassBits_ & (4 | 8)) && patchRecord_ && !patchRecord_->replacesRunSteps) engineClassBits_ |= 16;
    if (const auto& keys = cachedStateArrays(ksClass()); keys && !keys->empty()) engineClassBits_ |= 32;
    return engineClassBits_;
}

[[gnu::always_inline]] inline uint32_t& VXPatch::iterationFrame(VXPatchRenderingInfo* info, bool inGraph) {
    const uint64_t i = inGraph ? info->context()->iterationManager()->currentIndex : 0;
    if (i == 0) return frame0_;
    VXArray* frames = executionInfo_.iterationFrames.get();
    if (i >= frames->count()) [[unlikely]]
        growIterationFrames(frames, i);
    return frames->data<uint32_t>()[i];
}

void VXPatch::growIterationFrames(VXArray* frames, uint64_t i) {
    const size_t old = frames->count();
    if (!frames->setCount(std::max<size_t>(i + 1, old * 2)))
        GFThrowException(this, "_execute:arguments:", KsMallocException, "Requested array size is too large");
    uint32_t* data = frames->data<uint32_t>();
    for (size_t k = old; k < frames->count(); ++k) data[k] = kNever;
    iterationFramesGrown_ = true;
}

bool VXPatch::_execute(double t, const KsDictionary& arguments) {
    const int entered = enterPull(renderingInfo_.get(), t, arguments, graph() != nullptr);
    if (entered >= 0) return entered;
    VXPatchRenderingInfo* info = renderingInfo_.get();
    KsScopeExit done([this] { executionFlags_ &= ~uint64_t(kVXExecutionFlagExecuting); });
    const bool ok = pullInputs(t, arguments, 0) && finishPull(arguments);
    if (!ok) [[unlikely]]
        postFailure(this, info);
    return ok;
}

[[gnu::always_inline]] inline int VXPatch::enterPull(VXPatchRenderingInfo* info, double t,
                                                     const KsDictionary& arguments, bool inGraph) {
    if (!info) [[unlikely]]
        GFThrowException(this, "_execute:arguments:", KsGenericException, "Patch is not running");
    if (executionFlags_ & kVXExecutionFlagExecuting) return 1;
    uint32_t& entry = iterationFrame(info, inGraph);
    const uint32_t frame = static_cast<uint32_t>(info->frameID);
    if (entry == frame && !isConsumer() && !(engineClassBits() & 2)) return 1;
    entry = frame;
    info->markedFrameID = info->frameID;
    executionInfo_.inputsChanged = false;
    executionInfo_.directInputChanged = false;
    executionFlags_ |= kVXExecutionFlagExecuting;
    if (info->flags & kVXRenderingFlagCounters) ++info->traversedPatchCount;
    int gate = -1;
    try {
        info->waitWhileSuspended();
        // An enabled consumer with an unlinked Enable input that is on goes on at once.
        if (enableInput_ && isConsumer() &&
            !(enabled_ && !enableInput_->_connectedPort() && enableInput_->booleanValue())) [[unlikely]]
            gate = executeEnableGate(info, t, arguments);
        if (gate < 0) {
            if (activeCount_ == 0) [[unlikely]]
                GFThrowException(this, "_execute:arguments:", KsGenericException, "Patch is not activated");
            if (executionInfo_.activationTime < 0) executionInfo_.activationTime = t;
            if (timebase_ == kVXTimebaseNone || timebase_ == kVXTimebaseIdle) {
                pullTime_ = info->frameTime;
            } else if (timebase_ == kVXTimebaseParent) {
                pullTime_ = t;
            } else {
                gate = resolveTimebase(info, t, arguments, &pullTime_);
            }
        }
        if (gate < 0 && info->isAborted()) [[unlikely]] {
            logAbort(this, t);
            gate = 0;
        }
    } catch (...) {
        executionFlags_ &= ~uint64_t(kVXExecutionFlagExecuting);
        throw;
    }
    if (gate >= 0) {
        executionFlags_ &= ~uint64_t(kVXExecutionFlagExecuting);
        if (!gate) postFailure(this, info);
    }
    return gate;
}

bool VXPatch::pullInputs(double t, const KsDictionary& arguments, size_t first) {
    VXPort* const enablePort = enableInput_;
    VXPort* const timePort = timeInput_;
    // The list is read again at every step: a run upstream may change it.
    for (size_t k = first;; ++k) {
        GFList* inputs = _inputPorts();
        if (!inputs || k >= inputs->count()) return true;
        VXPort* port = portAt(inputs, k);
        if (!port || port == enablePort || port == timePort || !port->_connectedPort()) continue;
        if (!port->_execute(t, arguments)) return false;
    }
}

namespace {
// The input ports of a patch as its list holds them.
struct ListedPorts {
    GFList* list;
    size_t size() const { return list ? list->count() : 0; }
    VXPort* operator[](size_t k) const { return portAt(list, k); }
    static VXPort* root(VXPort* port, size_t) { return static_cast<VXPort*>(port->_rootPort()); }
    static uint64_t timestamp(VXPort* root, size_t) { return root->_timestamp(); }
    static VXPatch* parentOf(const VXPatch* patch) { return patchOf(patch->graph()); }
    static constexpr bool plain() { return false; }
    static constexpr VXPatch::DirectExecute direct = nullptr;
};
}  // namespace

inline bool VXPatch::skipsUnchangedPull() {
    return (timebase_ == kVXTimebaseNone || timebase_ == kVXTimebaseExternal) &&
           !(executionFlags_ & kVXExecutionFlagNeedsExecution) && executionMode_ == kVXExecutionModeProcessor &&
           executionInfo_.lastExecutionTime >= 0 && !(engineClassBits() & 4);
}

template <class Ports>
[[gnu::always_inline]] inline bool VXPatch::runAfterPull(const Ports& inputs, const KsDictionary& arguments) {
    return (engineClassBits() & 16) ? runInPlace(pullTime_, arguments, inputs.parentOf(this), inputs.direct)
                                    : __execute(pullTime_, arguments);
}

template <class Ports>
bool VXPatch::finishPull(const Ports& inputs, const KsDictionary& arguments) {
    VXPort* const timePort = timeInput_;
    // A timestamp moves only with a value change, a previous timestamp only in the pass below or
    // in a port's reset (counted as a value change), an updated mark only through its setter
    // (counted), and the ports and their roots only with the structure. So after a pass that
    // found no input changed (every mark cleared), the next pass would change nothing as long as
    // none of the three counts moved.
    const uint64_t changes = VXValueChangeCountNow();
    const uint64_t generation = GFList::structureGeneration();
    if (changes == quietPull_.changes && generation == quietPull_.generation &&
        VXPortMarkChangeCountNow() == quietPull_.marks) {
        if (!executionInfo_.inputsChanged && skipsUnchangedPull()) return true;
        return runAfterPull(inputs, arguments);
    }
    const bool changed =
        inputs.plain() ? passOverInputs<true>(inputs, timePort) : passOverInputs<false>(inputs, timePort);
    // The counts are kept after the pass: it changes no value, and its own clearing of marks moved
    // the mark count.
    if (!changed)
        quietPull_ = QuietPull{VXValueChangeCount(), generation, VXPortMarkChangeCount()};
    else if (quietPull_.changes != ~uint64_t(0))
        quietPull_ = QuietPull{};
    if (!executionInfo_.inputsChanged && skipsUnchangedPull()) return true;
    return runAfterPull(inputs, arguments);
}

template <bool Plain, class Ports>
[[gnu::always_inline]] inline bool VXPatch::passOverInputs(const Ports& inputs, VXPort* timePort) {
    bool changed = false, direct = false;
    for (size_t k = 0, n = inputs.size(); k < n; ++k) {
        VXPort* port = inputs[k];
        if (!Plain && (!port || port == timePort)) continue;
        VXPort* root = Plain ? port : inputs.root(port, k);
        const uint64_t stamp = Plain ? port->_ownTimestamp() : inputs.timestamp(root, k);
        if (stamp != port->_previousTimestamp()) {
            port->_setPreviousTimestamp(stamp);
            port->_setUpdated(true);
            changed = true;
            direct = direct || root == port;
        } else {
            port->_setUpdated(false);
        }
    }
    if (changed) executionInfo_.inputsChanged = true;
    if (direct) executionInfo_.directInputChanged = true;
    return changed;
}

bool VXPatch::finishPull(const KsDictionary& arguments) { return finishPull(ListedPorts{_inputPorts()}, arguments); }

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

void VXPatch::_VXArrayResetSize(VXArray* array, uint64_t count) {
    const uint64_t typeSize = std::max<uint64_t>(VXArrayTypeSize(array->type()), 1);
    if (count > 0xFFFFFFFFull / typeSize)
        GFThrowException(GFReceiver::classNamed("VXPatch"), "_VXArrayResetSize:newSize:", KsMallocException,
                         "Requested array size is too large");
    if (!array->setCount(count))
        GFThrowException(GFReceiver::classNamed("VXPatch"), "_VXArrayResetSize:newSize:", KsMallocException,
                         "Requested array size is too large");
}

void VXPatch::sizeStateArrays(VXPatchRenderingInfo* info, VXPatch* parent) {
    if (!stateArrayKeysResolved_) {
        stateArrayKeys_ = cachedStateArrays(ksClass());
        stateArrayKeysResolved_ = true;
    }
    if (stateArrayKeys_ && !stateArrayKeys_->empty()) {
        const uint64_t n = parent ? std::max<uint64_t>(info->context()->iterationManager()->totalCount, 1) : 1;
        for (const std::string& key : *stateArrayKeys_) {
            KsValue value = KsKeyValueCoding::valueForKey(key);
            if (auto* array = value.getIfObject<VXArray>(); array && array->count() != n) _VXArrayResetSize(array, n);
        }
    }
    executionFlags_ |= kVXExecutionFlagStateArraysSized;
}

inline VXPatchScheduler* VXPatch::prepareRun(VXPatchRenderingInfo* info, VXPatch* parent) {
    if ((engineClassBits() & 32) && !(executionFlags_ & kVXExecutionFlagStateArraysSized))
        sizeStateArrays(info, parent);
    VXPatchScheduler* manager = parent ? parent->renderingManager_.get() : nullptr;
    return manager ? manager : renderingManager_.get();
}

bool VXPatch::__execute(double T, const KsDictionary& arguments) {
    VXPatchRenderingInfo* info = renderingInfo_.get();
    VXPatchScheduler* manager = prepareRun(info, patchOf(graph()));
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

namespace {
// The patch's own work under the tracing probe: its path and how long it took.
[[gnu::noinline]] bool executeTraced(VXPatch* patch, VXContext* context, double t, const KsDictionary& arguments) {
    const std::string path = patch->_pathFromRoot();
    const uint64_t start = KsClock::hostTimeNanoseconds();
    const bool ok = patch->execute(context, t, arguments);
    if (ok) SysProbePatchFrameRendered(path.c_str(), SysProbeDuration(int64_t(KsClock::hostTimeNanoseconds() - start)));
    return ok;
}
}  // namespace

[[gnu::always_inline]] inline bool VXPatch::runOwnWork(double t, const KsDictionary& arguments, DirectExecute direct) {
    VXPatchRenderingInfo* info = renderingInfo_.get();
    if (!info) GFThrowException(this, "_renderAtTime:arguments:", KsGenericException, "Patch is not running");
    executionInfo_.lastExecutionTime = -1;
    if (VXPatchPreExecutionFunction) VXPatchPreExecutionFunction(this, t, arguments);
    const bool ok = VX_PROBE_ENABLED(patch_frame_rendered) ? executeTraced(this, info->context(), t, arguments)
                    : direct                               ? direct(this, info->context(), t, arguments)
                                                           : execute(info->context(), t, arguments);
    if (!ok) {
        if (!info->isAborted()) logMessage("Execution failed at time %.03f", t);
        postFailure(this, info);
        return false;
    }
    if (VXPatchPostExecutionFunction) VXPatchPostExecutionFunction(this, t, arguments);
    executionInfo_.lastExecutionFrame = info->frameID;
    executionInfo_.lastExecutionTime = t;
    // _resetExecutionFlags, with its call left for the counters and the notification.
    executionFlags_ &= kVXExecutionFlagsPersistent;
    if (VXPatchRenderingInfo* now = renderingInfo_.get();
        now && (now->flags & (kVXRenderingFlagCounters | kVXRenderingFlagPostExecutionNotifications))) [[unlikely]]
        _resetExecutionFlags();
    return true;
}

bool VXPatch::_renderAtTime(double t, const KsDictionary& arguments) { return runOwnWork(t, arguments); }

// __execute, _nextExecutionTime, the scheduler's addPatch and _renderAtTime as they go for a
// patch without subpatches whose class keeps the base steps: the same answers and stores, with
// the scheduler asked only when it does more than run a due patch.
[[gnu::always_inline]] inline bool VXPatch::runInPlace(double T, const KsDictionary& arguments, VXPatch* parent,
                                                       DirectExecute direct) {
    VXPatchRenderingInfo* info = renderingInfo_.get();
    VXPatchScheduler* manager = prepareRun(info, parent);
    if (!manager) return runOwnWork(T, arguments, direct);
    double b = executionInfo_.lastExecutionTime < 0 ? T : kInfinity;
    if (executionFlags_ & kVXExecutionFlagNeedsExecution) b = std::min(T, b);
    double answer;
    if (patchRecord_->answersNextExecutionTime || renderingManager_)
        answer = std::min(
            renderingManager_ ? _nextExecutionTime(T, arguments) : nextExecutionTime(info->context(), T, arguments), b);
    else
        answer = std::min(executionInfo_.directInputChanged || timebase_ != kVXTimebaseNone ||
                                  executionMode_ == kVXExecutionModeProvider
                              ? T
                              : kInfinity,
                          b);
    executionInfo_.nextExecutionTime = answer;
    if (!manager->runsUntimedPatchesWhenDue || timebase_ != kVXTimebaseNone || isConsumer() || renderingManager_)
        return manager->addPatch(this, info->context(), T, arguments, answer);
    if (T < answer) return true;
    return runOwnWork(T, arguments, direct);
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

bool VXPatch::_executeSubpatches(double t, const KsDictionary& arguments) { return runSubpatches(t, arguments); }

bool VXPatch::executeSubpatchesPerIteration(VXIterator* iterator, VXIterationManager* manager, uint64_t count,
                                            double time, const KsDictionary& arguments) {
    for (iterator->_currentIndex = 0; iterator->_currentIndex < count; ++iterator->_currentIndex) {
        const uint64_t i = iterator->_currentIndex;
        detail::pushIteration(manager, i > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(i));
        const bool ok = runSubpatches(iterator->iterationTime(i, count, time), arguments);
        detail::popIteration(manager);
        if (!ok) return false;
    }
    return true;
}

[[gnu::always_inline]] inline bool VXPatch::runSubpatches(double t, const KsDictionary& arguments) {
    static const char* const kSel = "_executeSubpatches:arguments:";
    VXPatchRenderingInfo* info = renderingInfo_.get();
    if (!info) GFThrowException(this, kSel, KsGenericException, "Patch is not rendering");
    if (!(t >= 0)) GFThrowException(this, kSel, KsGenericException, "\"time\" must be positive or null");
    executionInfo_.lastExecutionTime = t;
    if (_nodes() && !executeConsumersByPlan(info, t, arguments)) return false;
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

bool VXPatch::executeConsumersFrom(VXPatchRenderingInfo* info, double t, const KsDictionary& arguments, size_t first) {
    for (size_t k = first;; ++k) {
        GFList* nodes = _nodes();
        if (!nodes || k >= nodes->count()) return true;
        if (info->isAborted()) {
            logAbort(this, t);
            return false;
        }
        auto* sub = static_cast<VXPatch*>(nodes->objectPtrAtIndex(k));
        if (sub && sub->isConsumer() && !sub->_execute(t, arguments)) return false;
    }
}

bool VXPatch::pullsByPlan() {
    if (engineClassBits() & (2 | 4)) return false;
    if (patchRecord_ && patchRecord_->replacesExecuteEntry) return false;
    if (timebase_ == kVXTimebaseExternal || timeInput_) return false;
    // A consumer pulls its Enable input before anything else.
    return !(isConsumer() && enableInput_ && enableInput_->_connectedPort());
}

namespace {
// The scalar copies by the numbers a plan keeps of them.
const std::array<VXScalarTransfer, kVXScalarTransferIndices> kScalarTransfers = [] {
    std::array<VXScalarTransfer, kVXScalarTransferIndices> transfers{};
    for (size_t i = 0; i < transfers.size(); ++i) transfers[i] = VXScalarTransferAt(static_cast<uint8_t>(i));
    return transfers;
}();
}  // namespace

// The pull of a macro's consumers laid out once as a flat list of steps, in the order the
// execution entries run them when each pulls its inputs in turn: for every consumer, for every
// linked input, the input's upstream patch with its own upstream before it, then the input's
// value taken; a patch runs after its last input is taken. Each upstream patch is laid out
// where it is first reached; an input that reaches it again, or reaches a patch the plan may not
// run itself (splitters, patches that replace their entry, patches with an external time input,
// consumers with an Enable input, patches of other graphs), calls that patch's entry, which
// answers at once when the patch already ran in the frame.
//
// A patch is marked for the frame when its first input is taken rather than before its upstream
// runs; nothing upstream can see the difference, since an upstream patch never pulls a
// downstream one (links make no cycles; a plan that finds one is not used). What is observable
// stays as the recursive pull has it: the order patches run in, their notifications and failures
// (a failure fails every patch downstream of it on the way to its consumer, innermost first).
// Any change of the graph's structure while the steps run (a patch that links, unlinks, adds or
// removes patches or ports, changes an execution mode or a timebase) stops the plan at the step
// it is at and the remaining work goes on through the execution entries.
//
// A quiet frame skips the patches upstream of the consumers. It may follow a whole run after
// which no upstream patch is due to run again on its own (each is a processor without a time
// base whose inputs did not change, see finishPull), when no port value has changed and no
// execution was requested anywhere since that run began: the upstream patches would all be
// asked and all skip. The consumers run their steps as always, each taking its inputs.
struct VXPullPlan {
    enum Kind : uint8_t { kAbortCheck, kCallConsumer, kCheck, kGuard, kEnter, kTake, kFinish, kRun };
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr uint64_t kNever = ~uint64_t(0);
    struct Step {
        Kind kind;
        bool flag;       // kTake: call the upstream entry; kGuard: the first input (enter on skip)
        bool quietSkip;  // kGuard: a consumer's input from a patch laid out after it
        bool pulls;      // kGuard: the port is of a class that always pulls
        uint32_t node;   // the patch the step belongs to
        uint32_t index;  // kGuard: where to go when the input does not pull; kTake: the input's index;
                         // kCallConsumer: the consumer's index; kRun: its first take in `runTakes`
        uint32_t slot;   // kGuard, kTake: the input's entry in `ports`; kCallConsumer: in `consumers`;
                         // kRun: the count of its takes
    };
    // A take of a kRun step: the input's entry in `ports` and its index.
    struct RunTake {
        uint32_t slot;
        uint32_t index;
    };
    // An input of a laid-out patch with, when it is linked, the upstream root port and the number
    // of the copy between the two when both are plain scalar ports (`transfers` holds the copies);
    // its root port when that is another (published ports), in `roots`; for both roots, whether
    // the timestamp is the port's own (only a published port without original answers another's).
    // A frame reads one of these for each input of each patch: they are kept to 24 bytes.
    struct Input {
        VXPort* port;
        VXPort* sourceRoot;
        uint32_t rootSlot;  // kNone: the port is its own root
        uint8_t transfer;
        bool ownTimestamp;
        bool sourceOwnTimestamp;
    };
    static_assert(sizeof(Input) <= 24);
    struct Node {
        VXPatch* patch;
        uint32_t parent;      // the patch whose input pulled it, or kNone for a consumer
        uint32_t parentPort;  // that input's index, or the consumer's index
        uint32_t enterStep;
        uint32_t endStep;  // the step after its run
        uint32_t portsBegin;
        uint32_t portsCount : 31;
        // Every input is a port of its own (its own root, its timestamp its own counter), and none
        // is the time input: finishPull reads each one's two timestamps and nothing else.
        uint32_t plainInputs : 1;
        VXPatch::DirectExecute direct;  // see directExecuteOf
    };
    static_assert(sizeof(Node) <= 40);
    // A laid-out patch's inputs; while the structure is the plan's, the patch's graph is `macro`.
    struct Ports {
        const Input* begin;
        size_t count;
        VXPatch* macro;
        uint64_t generation;
        VXPatch::DirectExecute direct;
        VXPort* const* roots;
        bool plainInputs;
        size_t size() const { return count; }
        bool plain() const { return plainInputs; }
        VXPort* operator[](size_t k) const { return begin[k].port; }
        VXPort* root(VXPort* port, size_t k) const {
            return begin[k].rootSlot == kNone ? port : roots[begin[k].rootSlot];
        }
        uint64_t timestamp(VXPort* root, size_t k) const {
            return begin[k].ownTimestamp ? root->_ownTimestamp() : root->_timestamp();
        }
        VXPatch* parentOf(const VXPatch* patch) const {
            return GFList::structureGeneration() == generation ? macro : patchOf(patch->graph());
        }
    };

    // The process-wide structure generation the steps are checked against while they run, and the
    // macro's own structure epoch the plan was made at: a change elsewhere only moves the first,
    // after which the next run takes the plan again at the new generation.
    uint64_t generation = 0;
    uint64_t epoch = 0;
    bool usable = false;
    bool opaque = false;  // some patch is reached through its own entry
    std::vector<Step> steps;
    std::vector<Node> nodes;
    std::vector<Input> ports;
    std::vector<VXPort*> roots;
    std::vector<RunTake> runTakes;
    std::vector<VXPatch*> consumers;
    // The count of value changes at the start of the last whole run after which the upstream
    // patches were all idle, or kNever.
    mutable uint64_t quietSince = kNever;
    uint32_t running = 0;  // runs of the plan now on the stack
    bool prefetches = false;
    bool hasUpstream = false;  // some laid-out patch is not a consumer

    static inline std::atomic<uint64_t> builds{0};

    static std::shared_ptr<VXPullPlan> make(VXPatch* macro) {
        builds.fetch_add(1, std::memory_order_relaxed);
        for (bool checks : {false, true}) {
            auto plan = std::make_shared<VXPullPlan>();
            plan->generation = GFList::structureGeneration();
            plan->epoch = macro->structureEpoch();
            plan->usable = plan->build(macro, checks, &plan->opaque);
            if (plan->usable) {
                plan->markQuietSkips();
                plan->fuseRuns();
            }
            plan->prefetches = plan->nodes.size() >= kPrefetchFromNodes;
            plan->hasUpstream = std::any_of(plan->nodes.begin(), plan->nodes.end(),
                                            [](const Node& node) { return node.parent != kNone; });
            if (!plan->usable || !plan->opaque || checks) return plan;
        }
        return nullptr;
    }

    // A consumer's guard whose next step belongs to another patch leads into that patch's
    // layout; its take is the step before the guard's target.
    void markQuietSkips() {
        for (size_t i = 0; i + 1 < steps.size(); ++i) {
            Step& s = steps[i];
            if (s.kind == kGuard && nodes[s.node].parent == kNone && steps[i + 1].node != s.node &&
                steps[i + 1].node != kNone && s.index > i + 1 && steps[s.index - 1].kind == kTake &&
                steps[s.index - 1].node == s.node)
                s.quietSkip = true;
        }
    }

    // An upstream patch whose steps follow one another, its entry, the takes of its inputs from
    // patches laid out and run before it, and its run, becomes one kRun step doing the three in
    // turn: a chain of patches costs one step a patch. The steps that stay are numbered again.
    void fuseRuns() {
        std::vector<Step> fused;
        fused.reserve(steps.size());
        std::vector<uint32_t> renumbered(steps.size() + 1);
        for (size_t i = 0; i < steps.size();) {
            const Step& s = steps[i];
            size_t finish = i;
            if (s.kind == kEnter && nodes[s.node].parent != kNone) {
                size_t j = i + 1;
                while (j < steps.size() && steps[j].kind == kTake && steps[j].node == s.node && !steps[j].flag) ++j;
                if (j < steps.size() && steps[j].kind == kFinish && steps[j].node == s.node) finish = j;
            }
            const auto at = static_cast<uint32_t>(fused.size());
            if (finish == i) {
                renumbered[i++] = at;
                fused.push_back(s);
                continue;
            }
            const auto first = static_cast<uint32_t>(runTakes.size());
            for (size_t k = i + 1; k < finish; ++k) runTakes.push_back({steps[k].slot, steps[k].index});
            fused.push_back({kRun, false, false, false, s.node, first, static_cast<uint32_t>(finish - i - 1)});
            for (size_t k = i; k <= finish; ++k) renumbered[k] = at;
            i = finish + 1;
        }
        renumbered[steps.size()] = static_cast<uint32_t>(fused.size());
        // A guard leads to the step after a consumer's take and a check past a patch's run, never
        // into a fused patch; a quiet skip's take before that step is a consumer's, which stays.
        for (Step& s : fused)
            if (s.kind == kGuard || s.kind == kCheck) s.index = renumbered[s.index];
        for (Node& node : nodes) {
            if (node.enterStep != kNone) node.enterStep = renumbered[node.enterStep];
            if (node.endStep != kNone) node.endStep = renumbered[node.endStep];
        }
        steps = std::move(fused);
    }

    // After a whole run: every upstream patch would skip the next run as finishPull decides it.
    bool upstreamIdle() const {
        if (!hasUpstream) return true;
        for (const Node& node : nodes) {
            if (node.parent == kNone) continue;
            VXPatch* patch = node.patch;
            if (patch->executionInfo_.inputsChanged || !patch->skipsUnchangedPull()) return false;
        }
        return true;
    }

    bool build(VXPatch* macro, bool checks, bool* opaque) {
        std::unordered_map<VXPatch*, uint8_t> state;  // 1 being laid out, 2 laid out
        GFList* list = macro->_nodes();
        for (size_t k = 0, n = list ? list->count() : 0; k < n; ++k) {
            auto* sub = static_cast<VXPatch*>(list->objectPtrAtIndex(k));
            if (!sub || !sub->isConsumer()) continue;
            steps.push_back({kAbortCheck, false, false, false, kNone, 0, 0});
            if (!sub->pullsByPlan() || state.count(sub)) {
                *opaque = true;
                consumers.push_back(sub);
                steps.push_back({kCallConsumer, false, false, false, kNone, static_cast<uint32_t>(k),
                                 static_cast<uint32_t>(consumers.size() - 1)});
                continue;
            }
            if (!layout(macro, sub, static_cast<uint32_t>(k), checks, opaque, state)) return false;
        }
        // Then the patches behind the published outputs, in their order, as the walk over the
        // outputs pulls them after the consumers (it then finds them run). Their index is past
        // the consumers', so that a change of structure under one goes on with the outputs' walk.
        // One that cannot be laid out (it is reached otherwise, or leads into a cycle) is left to
        // that walk.
        const auto afterConsumers = static_cast<uint32_t>(list ? list->count() : 0);
        GFList* outputs = macro->_outputPorts();
        for (size_t k = 0, n = outputs ? outputs->count() : 0; k < n; ++k) {
            auto* port = static_cast<GFPort*>(outputs->objectPtrAtIndex(k));
            if (!port || !(port->_flags() & kVXPortFlagPublished) || !port->originalPort()) continue;
            auto* owner = ksCast<VXPatch>(port->originalPort()->node());
            if (!owner || owner->isConsumer() || owner->graph() != macro || !owner->pullsByPlan() || state.count(owner))
                continue;
            const size_t stepCount = steps.size(), nodeCount = nodes.size(), portCount = ports.size();
            const bool wasOpaque = *opaque;
            steps.push_back({kAbortCheck, false, false, false, kNone, 0, 0});
            if (layout(macro, owner, afterConsumers, checks, opaque, state)) continue;
            for (size_t m = nodeCount; m < nodes.size(); ++m) state.erase(nodes[m].patch);
            steps.resize(stepCount);
            nodes.resize(nodeCount);
            ports.resize(portCount);
            *opaque = wasOpaque;
        }
        return true;
    }

    // Lays out a consumer and its upstream, depth first with a stack of its own: a chain may be
    // longer than the thread's stack could recurse.
    bool layout(VXPatch* macro, VXPatch* consumer, uint32_t consumerIndex, bool checks, bool* opaque,
                std::unordered_map<VXPatch*, uint8_t>& state) {
        static constexpr size_t kNoGuard = ~size_t(0);
        struct Level {
            uint32_t node;
            size_t check;
            size_t port = 0;
            size_t guard = 0;
            bool call = false;
            bool taking = false;  // the input `port` waits for its take step
        };
        std::vector<Level> stack;
        auto open = [&](VXPatch* patch, uint32_t parent, uint32_t parentPort) {
            state[patch] = 1;
            const auto n = static_cast<uint32_t>(nodes.size());
            nodes.push_back({patch, parent, parentPort, kNone, kNone, static_cast<uint32_t>(ports.size()), 0, 0,
                             directExecuteOf(patch)});
            stack.push_back({n, steps.size()});
            if (checks) steps.push_back({kCheck, false, false, false, n, 0, 0});
            // A consumer is entered first: its Enable input decides whether anything upstream runs.
            if (parent == kNone) {
                nodes[n].enterStep = static_cast<uint32_t>(steps.size());
                steps.push_back({kEnter, false, false, false, n, 0, 0});
            }
            GFList* inputs = patch->_inputPorts();
            const size_t count = inputs ? inputs->count() : 0;
            if (count >> 31) return false;
            bool plain = true;
            for (size_t k = 0; k < count; ++k) {
                VXPort* port = portAt(inputs, k);
                VXPort* root = port ? static_cast<VXPort*>(port->_rootPort()) : nullptr;
                uint32_t rootSlot = kNone;
                if (root != port) {
                    rootSlot = static_cast<uint32_t>(roots.size());
                    roots.push_back(root);
                }
                const bool own = ownsTimestamp(root);
                ports.push_back({port, nullptr, rootSlot, 0, own, false});
                plain = plain && port && root == port && own && port != patch->timeInput_;
            }
            nodes[n].portsCount = static_cast<uint32_t>(count);
            nodes[n].plainInputs = plain;
            return true;
        };
        if (!open(consumer, kNone, consumerIndex)) return false;
        while (!stack.empty()) {
            Level& level = stack.back();
            const uint32_t n = level.node;
            if (level.taking) {
                if (nodes[n].enterStep == kNone) {
                    nodes[n].enterStep = static_cast<uint32_t>(steps.size());
                    steps.push_back({kEnter, false, false, false, n, 0, 0});
                }
                const auto slot = static_cast<uint32_t>(nodes[n].portsBegin + level.port);
                Input& input = ports[slot];
                input.sourceRoot = static_cast<VXPort*>(input.port->_connectedPort()->_rootPort());
                input.transfer = VXScalarTransferIndexBetween(rootOf(input), input.sourceRoot);
                input.sourceOwnTimestamp = ownsTimestamp(input.sourceRoot);
                steps.push_back({kTake, level.call, false, false, n, static_cast<uint32_t>(level.port), slot});
                if (level.guard != kNoGuard) steps[level.guard].index = static_cast<uint32_t>(steps.size());
                level.taking = false;
                ++level.port;
                continue;
            }
            if (level.port < nodes[n].portsCount) {
                VXPort* port = ports[nodes[n].portsBegin + level.port].port;
                VXPort* source = port ? port->_connectedPort() : nullptr;
                if (!source) {
                    ++level.port;
                    continue;
                }
                // The input of an upstream patch whose class always pulls needs no guard: it would
                // only go on to the next step (a consumer's may still skip in a quiet frame).
                const bool pulls = alwaysPulls(port);
                if (pulls && nodes[n].parent != kNone) {
                    level.guard = kNoGuard;
                } else {
                    level.guard = steps.size();
                    steps.push_back({kGuard, nodes[n].enterStep == kNone, false, pulls, n, 0,
                                     static_cast<uint32_t>(nodes[n].portsBegin + level.port)});
                }
                level.taking = true;
                level.call = false;
                auto* upstream = static_cast<VXPatch*>(source->node());
                if (upstream && !upstream->isConsumer()) {
                    auto seen = state.find(upstream);
                    if (seen != state.end() && seen->second == 1) return false;
                    if (seen == state.end() && upstream->graph() == macro && upstream->pullsByPlan()) {
                        // `level` is stale from here.
                        if (!open(upstream, n, static_cast<uint32_t>(level.port))) return false;
                    } else {
                        level.call = true;
                        if (seen == state.end()) *opaque = true;
                    }
                }
                continue;
            }
            if (nodes[n].enterStep == kNone) {
                nodes[n].enterStep = static_cast<uint32_t>(steps.size());
                steps.push_back({kEnter, false, false, false, n, 0, 0});
            }
            steps.push_back({kFinish, false, false, false, n, 0, 0});
            nodes[n].endStep = static_cast<uint32_t>(steps.size());
            if (checks) steps[level.check].index = nodes[n].endStep;
            state[nodes[n].patch] = 2;
            stack.pop_back();
        }
        return true;
    }

    // A long chain outgrows the caches: entering a patch asks for the lines the steps some patches
    // ahead will read: that patch's first line (its class) when its run is a virtual call, the
    // three from its per-frame fields on (with the first fields of its class), its inputs' lines
    // of per-frame fields and value, and
    // its own output, which its downstream input takes (an upstream port of a laid-out patch is
    // asked for as that patch's output). Plans small enough to stay cached between frames do
    // without: a patch's lines come to about a kilobyte, so a few thousand patches stay in the
    // last-level cache, where the requests cost more than they save.
    static constexpr size_t kPrefetchSteps = 12;
    static constexpr size_t kPrefetchFromNodes = 4096;
    static void prefetchLine(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
        // (gcc drops the builtin here.)
        asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
        __builtin_prefetch(p);
#endif
    }
    static void prefetchPort(const VXPort* port) { prefetchLine(port->_frameState()); }
    void prefetch(uint32_t n) const {
        const Node& node = nodes[n];
        const char* hot = static_cast<const char*>(node.patch->_frameState());
        if (!node.direct) prefetchLine(node.patch);
        for (int line = 0; line < 3; ++line) prefetchLine(hot + 64 * line);
        for (uint32_t k = node.portsBegin, end = k + node.portsCount; k < end; ++k)
            if (ports[k].port) prefetchPort(ports[k].port);
        if (node.parent != kNone)
            if (const VXPort* out = ports[nodes[node.parent].portsBegin + node.parentPort].sourceRoot)
                prefetchPort(out);
    }

    Ports portsOf(uint32_t n, VXPatch* macro) const {
        return {
            ports.data() + nodes[n].portsBegin, nodes[n].portsCount, macro, generation, nodes[n].direct, roots.data(),
            nodes[n].plainInputs != 0};
    }
    VXPort* rootOf(const Input& input) const { return input.rootSlot == kNone ? input.port : roots[input.rootSlot]; }

    // The function the virtual call of `execute` would reach for the patch, read once from its
    // class, so that running it reads nothing of the patch before its per-frame fields. Only where
    // the compiler can answer it, and for a patch that is the start of its object (its subclass
    // derives from it first); null otherwise.
    static VXPatch::DirectExecute directExecuteOf(VXPatch* patch) {
#if defined(__GNUC__) && !defined(__clang__)
        if (dynamic_cast<void*>(patch) != static_cast<void*>(patch)) return nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
        return (VXPatch::DirectExecute)(patch->*(&VXPatch::execute));
#pragma GCC diagnostic pop
#else
        (void)patch;
        return nullptr;
#endif
    }

    static bool ownsTimestamp(const VXPort* port) { return port && port->ksClass() != VXProxyPort::staticClass(); }
    // The scalar port classes take the base class's answer (always).
    static bool alwaysPulls(const VXPort* port) {
        const KsClass* c = port->ksClass();
        return c == VXNumberPort::staticClass() || c == VXIndexPort::staticClass() ||
               c == VXBooleanPort::staticClass() || c == VXColorPort::staticClass() || c == VXStringPort::staticClass();
    }

    // Clears the executing mark of the patches on the way from node `n` to its consumer that were
    // entered before step `at`.
    void leave(uint32_t n, size_t at) const {
        for (uint32_t m = n; m != kNone; m = nodes[m].parent)
            if (nodes[m].enterStep < at) nodes[m].patch->executionFlags_ &= ~uint64_t(kVXExecutionFlagExecuting);
    }

    // A failure of node `n` at step `at`: each patch on the way to the consumer fails in turn.
    bool fail(VXPatchRenderingInfo* info, uint32_t n, size_t at) const {
        leave(n, at);
        for (uint32_t m = n; m != kNone; m = nodes[m].parent) postFailure(nodes[m].patch, info);
        return false;
    }

    // Goes on through the execution entries after step `at` of node `n` ran: node `n` continues
    // from input `port` (entered or not), then each patch on the way to its consumer, then the
    // consumers after it.
    bool resume(VXPatch* macro, VXPatchRenderingInfo* info, double t, const KsDictionary& arguments, uint32_t n,
                size_t port, bool entered, size_t at) const {
        uint32_t consumer = 0;
        for (uint32_t m = n; m != kNone;) {
            VXPatch* patch = nodes[m].patch;
            bool ran = true;
            if (!entered) {
                const int r = patch->enterPull(info, t, arguments, true);
                if (r == 0) return failAbove(info, m, at);
                ran = r < 0;
            }
            if (ran) {
                bool ok;
                try {
                    ok = patch->pullInputs(t, arguments, port) && patch->finishPull(arguments);
                } catch (...) {
                    patch->executionFlags_ &= ~uint64_t(kVXExecutionFlagExecuting);
                    if (nodes[m].parent != kNone) leave(nodes[m].parent, at);
                    throw;
                }
                patch->executionFlags_ &= ~uint64_t(kVXExecutionFlagExecuting);
                if (!ok) return fail(info, m, at);
            }
            consumer = nodes[m].parentPort;
            port = nodes[m].parentPort;
            m = nodes[m].parent;
            entered = m != kNone && nodes[m].enterStep < at;
        }
        return macro->executeConsumersFrom(info, t, arguments, consumer + 1);
    }

    bool run(VXPatch* macro, VXPatchRenderingInfo* info, double t, const KsDictionary& arguments) const {
        const uint64_t changes = VXValueChangeCount();
        const bool quiet = quietSince == changes && !(info->flags & kVXRenderingFlagCounters) &&
                           info->context()->iterationManager()->currentIndex == 0;
        if (quiet) return walk(macro, info, t, arguments, true, nullptr);
        quietSince = kNever;
        bool pulledAll = true;
        const bool ok = walk(macro, info, t, arguments, false, &pulledAll);
        if (ok && pulledAll && !opaque && VXValueChangeCountNow() == changes &&
            GFList::structureGeneration() == generation && upstreamIdle())
            quietSince = changes;
        return ok;
    }

    // `pulledAll` (whole runs) is cleared when an input declines to pull: a patch it leaves alone
    // may be out of date.
    bool walk(VXPatch* macro, VXPatchRenderingInfo* info, double t, const KsDictionary& arguments, bool quiet,
              bool* pulledAll) const {
        const Step* const base = steps.data();
        const size_t count = steps.size();
        size_t i = 0;
        const uint32_t frame = static_cast<uint32_t>(info->frameID);
        try {
            while (i < count) {
                const Step& step = base[i];
                switch (step.kind) {
                    case kAbortCheck:
                        if (info->isAborted()) {
                            logAbort(macro, t);
                            return false;
                        }
                        ++i;
                        break;
                    case kCallConsumer: {
                        if (!consumers[step.slot]->_execute(t, arguments)) return false;
                        if (GFList::structureGeneration() != generation)
                            return macro->executeConsumersFrom(info, t, arguments, step.index + 1);
                        ++i;
                        break;
                    }
                    case kCheck: {
                        VXPatch* patch = nodes[step.node].patch;
                        const bool skip = (patch->executionFlags_ & kVXExecutionFlagExecuting) ||
                                          (patch->iterationFrame(info, true) == frame && !patch->isConsumer());
                        i = skip ? step.index : i + 1;
                        break;
                    }
                    case kGuard: {
                        if (step.pulls || ports[step.slot].port->_shouldPull()) {
                            i = quiet && step.quietSkip ? step.index - 1 : i + 1;
                            break;
                        }
                        if (pulledAll) *pulledAll = false;
                        if (step.flag) {
                            const int r = nodes[step.node].patch->enterPull(info, t, arguments, true);
                            if (r == 0) return failAbove(info, step.node, i);
                            if (r > 0) {
                                i = nodes[step.node].endStep;
                                break;
                            }
                        }
                        i = step.index;
                        break;
                    }
                    case kEnter: {
                        if (prefetches && i + kPrefetchSteps < count && base[i + kPrefetchSteps].node != kNone)
                            prefetch(base[i + kPrefetchSteps].node);
                        const int r = nodes[step.node].patch->enterPull(info, t, arguments, true);
                        if (r == 0) return failAbove(info, step.node, i);
                        i = r > 0 ? nodes[step.node].endStep : i + 1;
                        break;
                    }
                    case kTake: {
                        const Input& take = ports[step.slot];
                        VXPort* port = take.port;
                        if (!step.flag) {
                            bool moved = false;
                            if (!takeFromLaidOut(take, &moved)) return fail(info, step.node, i);
                            if (moved && GFList::structureGeneration() != generation)
                                return resume(macro, info, t, arguments, step.node, step.index + 1, true, i);
                            ++i;
                            break;
                        }
                        VXPort* source = port->_connectedPort();
                        auto* upstream = static_cast<VXPatch*>(source->node());
                        if (!upstream->_execute(t, arguments)) return fail(info, step.node, i);
                        auto* S = static_cast<VXPort*>(source->_rootPort());
                        const uint64_t stamp = S->_timestamp();
                        if (stamp != port->_connectedPortTimestamp()) {
                            if (!takeChangedValue(port, S)) return fail(info, step.node, i);
                            port->_setConnectedPortTimestamp(stamp);
                            if (GFList::structureGeneration() != generation)
                                return resume(macro, info, t, arguments, step.node, step.index + 1, true, i);
                        }
                        if (step.flag && GFList::structureGeneration() != generation)
                            return resume(macro, info, t, arguments, step.node, step.index + 1, true, i);
                        ++i;
                        break;
                    }
                    case kFinish: {
                        if (const int r = finish(macro, info, t, arguments, step.node, i); r >= 0) return r;
                        ++i;
                        break;
                    }
                    case kRun: {
                        if (prefetches && i + kPrefetchSteps < count && base[i + kPrefetchSteps].node != kNone)
                            prefetch(base[i + kPrefetchSteps].node);
                        const uint32_t n = step.node;
                        const int r = nodes[n].patch->enterPull(info, t, arguments, true);
                        if (r == 0) return failAbove(info, n, i);
                        if (r > 0) {
                            i = nodes[n].endStep;
                            break;
                        }
                        // What follows the entry is numbered as the step after it: the patch
                        // counts as entered.
                        const size_t at = i + 1;
                        for (const RunTake *take = runTakes.data() + step.index, *end = take + step.slot; take != end;
                             ++take) {
                            bool moved = false;
                            if (!takeFromLaidOut(ports[take->slot], &moved)) return fail(info, n, at);
                            if (moved && GFList::structureGeneration() != generation)
                                return resume(macro, info, t, arguments, n, take->index + 1, true, at);
                        }
                        if (const int f = finish(macro, info, t, arguments, n, at); f >= 0) return f;
                        i = at;
                        break;
                    }
                }
            }
        } catch (...) {
            if (i < count && base[i].node != kNone) leave(base[i].node, base[i].kind == kRun ? i + 1 : i);
            throw;
        }
        return true;
    }

    // The value of a linked input from its upstream patch, laid out and run before the input is
    // taken, when it changed (`moved`): false when the input could not take it.
    [[gnu::always_inline]] bool takeFromLaidOut(const Input& take, bool* moved) const {
        const uint64_t stamp =
            take.sourceOwnTimestamp ? take.sourceRoot->_ownTimestamp() : take.sourceRoot->_timestamp();
        if (stamp == take.port->_connectedPortTimestamp()) return true;
        if (take.transfer)
            kScalarTransfers[take.transfer](rootOf(take), take.sourceRoot);
        else if (!takeChangedValue(take.port, take.sourceRoot))
            return false;
        take.port->_setConnectedPortTimestamp(stamp);
        *moved = true;
        return true;
    }

    // The run of node `n` once its inputs are taken, at step `at`: -1 to go on with the next step,
    // else the walk's answer.
    [[gnu::always_inline]] int finish(VXPatch* macro, VXPatchRenderingInfo* info, double t,
                                      const KsDictionary& arguments, uint32_t n, size_t at) const {
        const Node& node = nodes[n];
        VXPatch* patch = node.patch;
        bool ok;
        {
            KsScopeExit done([patch] { patch->executionFlags_ &= ~uint64_t(kVXExecutionFlagExecuting); });
            ok = patch->finishPull(portsOf(n, macro), arguments);
        }
        if (!ok) {
            postFailure(patch, info);
            return node.parent == kNone ? 0 : fail(info, node.parent, at);
        }
        if (GFList::structureGeneration() != generation) {
            if (node.parent == kNone) return macro->executeConsumersFrom(info, t, arguments, node.parentPort + 1);
            return resume(macro, info, t, arguments, node.parent, node.parentPort, nodes[node.parent].enterStep < at,
                          at);
        }
        return -1;
    }

    // A failure while entering node `n` (it posted its own): the patches downstream of it fail.
    bool failAbove(VXPatchRenderingInfo* info, uint32_t n, size_t at) const {
        if (nodes[n].parent != kNone) fail(info, nodes[n].parent, at);
        return false;
    }
};

uint64_t VXPullPlanBuildCount() { return VXPullPlan::builds.load(std::memory_order_relaxed); }

[[gnu::always_inline]] inline bool VXPatch::executeConsumersByPlan(VXPatchRenderingInfo* info, double t,
                                                                   const KsDictionary& arguments) {
    VXPullPlan* plan = pullPlan_.get();
    if (plan && plan->generation != GFList::structureGeneration() && plan->epoch == structureEpoch() && !plan->running)
        [[unlikely]]
        plan->generation = GFList::structureGeneration();  // the change was in another graph
    if (!plan || plan->generation != GFList::structureGeneration()) {
        std::shared_ptr<VXPullPlan> fresh = VXPullPlan::make(this);
        if (plan && plan->running) retiredPullPlans_.push_back(std::move(pullPlan_));
        pullPlan_ = std::move(fresh);
        plan = pullPlan_.get();
    }
    if (!plan || !plan->usable) return executeConsumersFrom(info, t, arguments, 0);
    // The count of runs on the stack keeps the plan alive when the graph changes under one.
    ++plan->running;
    KsScopeExit done([this, plan] {
        if (--plan->running != 0 || plan == pullPlan_.get()) return;
        std::erase_if(retiredPullPlans_, [plan](const std::shared_ptr<VXPullPlan>& p) { return p.get() == plan; });
    });
    return plan->run(this, info, t, arguments);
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
    if ((engineClassBits() & 8) && _nodes() && _nodes()->count() > 0)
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
    if (!ok) {
        // The answer cannot carry the failure: the run records it, and the frame it belongs to fails.
        if (renderingInfo_ && !renderingInfo_->isAborted()) renderingInfo_->evaluationFailed = true;
        return kInfinity;
    }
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
