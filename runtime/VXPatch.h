#pragma once
// The base class of every patch: a graph with a class contract (execution mode, time mode,
// subpatch permission, state keys, safety), the resolved execution mode and timebase with the
// system inputs that follow from them, and the lifecycle inside a rendering run (setup,
// activation, enabling, disabling, deactivation, cleanup). A patch class is declared with
// VX_PATCH_CLASS in its body and VX_REGISTER_PATCH_CLASS in its source file, and gives its class
// contract and member ports in one static describeClass(VXPatchClassBuilder&).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "graph/GFGraph.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "runtime/VXArray.h"
#include "runtime/VXContext.h"
#include "runtime/VXObjectHeap.h"
#include "runtime/VXPatchRenderingInfo.h"
#include "runtime/VXPatchScheduler.h"
#include "runtime/VXRenderState.h"

class KsError;
class KsURL;
class VXBooleanPort;
class VXIterator;
struct VXIterationManager;
class VXPatch;
class VXNumberPort;
class VXPort;
class VXProxyPort;
struct VXPullPlan;

VX_EXPORT extern const char* const VXPatchDidActivateNotification;
VX_EXPORT extern const char* const VXPatchDidDeactivateNotification;
VX_EXPORT extern const char* const VXPatchDidExecuteNotification;
VX_EXPORT extern const char* const VXPatchDidFailNotification;
VX_EXPORT extern const char* const VXPatchTimebaseDidChangeNotification;
VX_EXPORT extern const char* const VXPatchLogMessageNotification;

enum VXExecutionMode : int32_t {
    kVXExecutionModeDerived = 0,
    kVXExecutionModeConsumer = 1,
    kVXExecutionModeProvider = 2,
    kVXExecutionModeProcessor = 3,
    kVXExecutionModeDerivedNoConsumer = 4,
};

enum VXTimeMode : int32_t {
    kVXTimeModeDerived = 0,
    kVXTimeModeTimebase = 1,
    kVXTimeModeNone = 2,
};

enum VXTimebase : int32_t {
    kVXTimebaseIdle = -1,
    kVXTimebaseNone = 0,
    kVXTimebaseParent = 1,
    kVXTimebaseExternal = 2,
    kVXTimebaseLocal = 3,
};

enum VXExecutionFlag : uint64_t {
    kVXExecutionFlagActivating = 0x1,
    kVXExecutionFlagExecuting = 0x2,
    kVXExecutionFlagVisiting = 0x4,
    kVXExecutionFlagEvaluating = 0x8,
    // While the patch restores its state, time-mode invalidations are noted and run once at the end.
    kVXExecutionFlagTimeModeDeferred = 0x10,
    kVXExecutionFlagTimeModePending = 0x20,
    kVXExecutionFlagForceInputsUpdate = 0x8000000,
    kVXExecutionFlagStateArraysSized = 0x10000000,
    kVXExecutionFlagNeedsExecution = 0x20000000,
    kVXExecutionFlagDodsInvalidated = 0x40000000,
    // Bits 0 to 23 survive the end of an execution.
    kVXExecutionFlagsPersistent = 0xFFFFFF,
};

enum VXNodeFlag : uint64_t {
    kVXNodeFlagInsideIterator = 0x10000,
    kVXNodeFlagRenderingPatch = 0x20000,
};

// The execution record of a patch.
struct VXPatchExecutionInfo {
    // Written in every frame, together (in the patch, on the one cache line a frame writes).
    double lastExecutionTime = -1;
    uint64_t lastExecutionFrame = 0xFFFFFFFFull;
    double nextExecutionTime = 0;
    bool inputsChanged = false;
    bool directInputChanged = false;
    double activationTime = -1;
    // 32-bit frame numbers per iteration index from 1 on (the patch keeps index 0); 0xFFFFFFFF: never
    Ref<VXArray> iterationFrames;
};

using VXPatchExecutionFunction = void (*)(VXPatch* patch, double time, const KsDictionary& arguments);
// The class of the per-patch extension object, and the hooks around each execution; empty until
// a host hook installs them.
VX_EXPORT extern KsClass* VXPatchExtensionClass;
VX_EXPORT extern VXPatchExecutionFunction VXPatchPreExecutionFunction;
VX_EXPORT extern VXPatchExecutionFunction VXPatchPostExecutionFunction;

// The class-level answers of a patch class: a typed extension of its class record, made once
// when the class is defined from its superclass's answers and the class's own description.
struct VX_EXPORT VXPatchClassRecord {
    KS_DECLARE_CLASS_EXTENSION()

    GFClassAnswer<int32_t> executionMode{kVXExecutionModeDerived};
    GFClassAnswer<int32_t> timeMode{kVXTimeModeDerived};
    // Not inherited, like safety: a class takes subpatches only when it says so.
    GFClassAnswer<bool> subpatches{false};
    GFClassAnswer<bool> optimizedExecution{false};
    GFClassAnswer<bool> localContext{false};
    GFClassAnswer<std::optional<std::vector<std::string>>> stateKeys;
    std::optional<std::vector<std::string>> stateArrayKeys;
    // Not inherited: a class is safe only when it says so.
    bool safe = false;
    // Whether the class or an ancestor below VXPatch replaces the execution entry `_execute`; the
    // engine then always calls that entry instead of running the steps of the base entry itself.
    bool replacesExecuteEntry = false;
    // Whether the class or an ancestor below VXPatch replaces a step of the run that follows the
    // pull of the inputs (`__execute`, `_renderAtTime`), or answers its own `nextExecutionTime`;
    // otherwise the engine does the work of those steps in place.
    bool replacesRunSteps = false;
    bool answersNextExecutionTime = false;
    // Whether a patch of the class runs each time it is pulled, even again within a frame, and
    // outside the engine's pull plans (splitters). Inherited.
    bool runsOnEveryPull = false;
    // Whether the class is one of the library's own rather than a plug-in's, a host's or a
    // test's: set where the class is registered.
    bool builtIn = false;
    // The class's settings panel in the editor, inherited: the name of an interface loaded into a
    // plain panel, or else the name of a panel class (a registered subclass of the editor's
    // VXInspector, made with its own interface). Both empty: the class has no settings panel.
    GFClassAnswer<std::string> inspectorNibName;
    GFClassAnswer<std::string> inspectorClassName;

    // The record of a class or of its nearest ancestor that has one; null for non-patch classes.
    static const VXPatchClassRecord* of(const KsClass* cls) {
        return cls ? cls->extension<VXPatchClassRecord>() : nullptr;
    }
    // A record for a subclass of `superclass`: its answers, not safe and without subpatches.
    static VXPatchClassRecord* inheritedFrom(const KsClass* superclass);

    int32_t executionModeWithIdentifier(const GFIdentifier& id) const { return executionMode(id); }
    int32_t timeModeWithIdentifier(const GFIdentifier& id) const { return timeMode(id); }
    bool allowsSubpatchesWithIdentifier(const GFIdentifier& id) const { return subpatches(id); }
    bool supportsOptimizedExecutionForIdentifier(const GFIdentifier& id) const { return optimizedExecution(id); }
    bool usesLocalContextForIdentifier(const GFIdentifier& id) const { return localContext(id); }
    std::optional<std::vector<std::string>> stateKeysWithIdentifier(const GFIdentifier& id) const {
        return stateKeys(id);
    }
    const std::optional<std::vector<std::string>>& stateArrays() const { return stateArrayKeys; }
    bool isSafe() const { return safe; }
    std::string inspectorNibNameWithIdentifier(const GFIdentifier& id) const { return inspectorNibName(id); }
    std::string inspectorClassWithIdentifier(const GFIdentifier& id) const { return inspectorClassName(id); }
    // The state keys of the class for an identifier, asked once and kept: one list for a class
    // whose keys do not depend on the identifier, else one for each of the first identifiers
    // asked (files may give nodes ever new identifiers; later ones are asked each time).
    std::shared_ptr<const std::vector<std::string>> serializedStateKeysWithIdentifier(
        const GFIdentifier& identifier) const;

private:
    // Not copied with the answers: each class keeps its own.
    struct StateKeyCache {
        StateKeyCache() = default;
        StateKeyCache(const StateKeyCache&) {}
        StateKeyCache& operator=(const StateKeyCache&) { return *this; }
        std::mutex lock;
        std::map<GFIdentifier, std::shared_ptr<const std::vector<std::string>>> keys;
    };
    mutable StateKeyCache cache_;
};

// What a patch class's `describeClass` fills in: the node answers and ports of GFNodeClassBuilder,
// and the patch answers. A class answers only what differs from its superclass, with a value or,
// where the answer depends on the identifier, a function of it.
class VX_EXPORT VXPatchClassBuilder : public GFNodeClassBuilder {
public:
    VXPatchClassBuilder(GFNodeClassRecord& node, VXPatchClassRecord& patch) : GFNodeClassBuilder(node), patch_(patch) {}
    void executionMode(int32_t mode) { patch_.executionMode.set(mode); }
    void executionMode(GFClassAnswer<int32_t>::Function f) { patch_.executionMode.set(f); }
    void timeMode(int32_t mode) { patch_.timeMode.set(mode); }
    void timeMode(GFClassAnswer<int32_t>::Function f) { patch_.timeMode.set(f); }
    void allowsSubpatches(bool on) { patch_.subpatches.set(on); }
    void allowsSubpatches(GFClassAnswer<bool>::Function f) { patch_.subpatches.set(f); }
    void optimizedExecution(bool on) { patch_.optimizedExecution.set(on); }
    void optimizedExecution(GFClassAnswer<bool>::Function f) { patch_.optimizedExecution.set(f); }
    void localContext(bool on) { patch_.localContext.set(on); }
    void localContext(GFClassAnswer<bool>::Function f) { patch_.localContext.set(f); }
    void stateKeys(std::vector<std::string> keys) { patch_.stateKeys.set(std::optional(std::move(keys))); }
    void stateKeys(GFClassAnswer<std::optional<std::vector<std::string>>>::Function f) { patch_.stateKeys.set(f); }
    void stateArrays(std::vector<std::string> keys) { patch_.stateArrayKeys = std::move(keys); }
    void safe(bool on = true) { patch_.safe = on; }
    void runsOnEveryPull(bool on = true) { patch_.runsOnEveryPull = on; }
    void inspectorNibName(std::string name) { patch_.inspectorNibName.set(std::move(name)); }
    void inspectorNibName(GFClassAnswer<std::string>::Function f) { patch_.inspectorNibName.set(f); }
    void inspectorClass(std::string name) { patch_.inspectorClassName.set(std::move(name)); }
    void inspectorClass(GFClassAnswer<std::string>::Function f) { patch_.inspectorClassName.set(f); }
    VXPatchClassRecord& patchRecord() { return patch_; }

private:
    VXPatchClassRecord& patch_;
};

// Defines the record of a patch class with its node and patch records attached.
VX_EXPORT KsClass* VXPatchClassDefine(const char* name, KsClass* superclass, KsClass::Factory factory,
                                      const GFNodeClassRecord* nodeRecord, const VXPatchClassRecord* patchRecord);
// Whether a patch of the class may be made now; logs the refusal.
VX_EXPORT bool VXPatchAllocationAllowed(KsClass* cls);

namespace detail {
// Class answers used to be static members that subclasses redeclared; such a member would now be
// ignored, so it does not compile.
template <class N>
concept VXRedeclaresClassAnswer = requires {
    &N::executionModeWithIdentifier;
}
|| requires { &N::timeModeWithIdentifier; }
|| requires { &N::allowsSubpatchesWithIdentifier; }
|| requires { &N::isSafe; }
|| requires { &N::stateKeysWithIdentifier; }
|| requires { &N::declarePorts; }
|| requires { &N::supportsOptimizedExecutionForIdentifier; }
|| requires { &N::usesLocalContextForIdentifier; };

// Whether N or one of its ancestors below VXPatch declares its own `_execute`.
template <class N>
constexpr bool vxReplacesExecuteEntry() {
    return !std::is_same_v<decltype(&N::_execute), bool (VXPatch::*)(double, const KsDictionary&)>;
}

template <class C>
C* vxDeclarerOfNextExecutionTime(double (C::*)(VXContext*, double, const KsDictionary&));

// Whether N or one of its ancestors below VXPatch declares its own `__execute` or
// `_renderAtTime` (a declaration the class keeps to itself counts).
template <class N>
constexpr bool vxReplacesRunSteps() {
    using Step = bool (VXPatch::*)(double, const KsDictionary&);
    if constexpr (requires {
                      &N::__execute;
                      &N::_renderAtTime;
                  })
        return !std::is_same_v<decltype(&N::__execute), Step> || !std::is_same_v<decltype(&N::_renderAtTime), Step>;
    else
        return true;
}

// Whether N or one of its ancestors below VXPatch declares its own `nextExecutionTime` answer.
template <class N>
constexpr bool vxAnswersNextExecutionTime() {
    if constexpr (requires { vxDeclarerOfNextExecutionTime(&N::nextExecutionTime); })
        return !std::is_same_v<decltype(vxDeclarerOfNextExecutionTime(&N::nextExecutionTime)), VXPatch*>;
    else
        return true;
}

// The engine's answers about the class's own code.
template <class N>
void vxNoteEngineAnswers(VXPatchClassRecord* patch) {
    patch->replacesExecuteEntry = vxReplacesExecuteEntry<N>();
    patch->replacesRunSteps = vxReplacesRunSteps<N>();
    patch->answersNextExecutionTime = vxAnswersNextExecutionTime<N>();
}

template <class N>
KsClass* vxDefinePatchClass(const char* name, bool builtIn) {
    static_assert(!VXRedeclaresClassAnswer<N>, "declare the class answers in describeClass(VXPatchClassBuilder&)");
    using Super = typename N::SuperNode;
    KsClass* superclass = Super::staticClass();
    GFNodeClassRecord* node = GFNodeClassRecord::inheritedFrom(superclass);
    node->code = reinterpret_cast<const void*>(&N::staticClass);
    VXPatchClassRecord* patch = VXPatchClassRecord::inheritedFrom(superclass);
    vxNoteEngineAnswers<N>(patch);
    patch->builtIn = builtIn;
    VXPatchClassBuilder builder(*node, *patch);
    if (gfDeclaresOwnDescription<N, Super>()) N::describeClass(builder);
    return VXPatchClassDefine(
        name, superclass,
        []() -> Ref<KsObject> {
            if (!VXPatchAllocationAllowed(N::staticClass())) return nullptr;
            return Ref<KsObject>(makeRef<N>());
        },
        node, patch);
}
}  // namespace detail

// In the class body of a patch class: its class record and superclass (it leaves `public:`).
// The class describes itself in `static void describeClass(VXPatchClassBuilder&)`; see the
// README's "How to add a patch class".
#define VX_PATCH_CLASS(Name, Super) GF_NODE_CLASS(Name, Super)
// Whether a patch class registered in this source file is one of the library's own.
#ifdef VX_BUILDING_LIBRARY
#define VX_PATCH_CLASS_IS_BUILT_IN true
#else
#define VX_PATCH_CLASS_IS_BUILT_IN false
#endif
// In the class's source file: defines the record (its factory refuses classes that are not safe
// while the calling thread is in safe mode) and registers the class for lookups by name.
#define VX_REGISTER_PATCH_CLASS(Name)                                                                 \
    KsClass* Name::staticClass() {                                                                    \
        static KsClass* record = detail::vxDefinePatchClass<Name>(#Name, VX_PATCH_CLASS_IS_BUILT_IN); \
        return record;                                                                                \
    }                                                                                                 \
    KS_REGISTER_CLASS(Name)

class VX_EXPORT VXPatch : public GFGraph, public KsKeyValueCoding {
    VX_PATCH_CLASS(VXPatch, GFGraph)
public:
    VX_OBJECT_HEAP_ALLOCATION
    VXPatch();

    // ---- class contract ----
    // The answers of the base class: derived modes, subpatches allowed, safe, described with the
    // patch registry's description class and patch lists. Subclasses take subpatches only when
    // they say so.
    static void describeClass(VXPatchClassBuilder& c);
    static std::optional<std::string> _keyFromName(const std::string& name);
    static KsClass* baseClass();
    static KsClass* proxyPortClass();
    static KsClass* connectionClass();
    KsClass* _proxyPortClass() const override { return proxyPortClass(); }
    KsClass* _connectionClass() const override { return connectionClass(); }
    // The calling thread's flag for loading node attributes; the setter answers the old value.
    static bool shouldLoadAttributes();
    static bool setShouldLoadAttributes(bool load);
    // The calling thread's safe-mode nesting count.
    static uint64_t& _safeModeCounter();
    // The state-array keys of a class, asked once and kept.
    static std::optional<std::vector<std::string>> cachedStateArrays(const KsClass* cls);

    const VXPatchClassRecord* patchRecord() const { return patchRecord_; }
    bool allowsSubpatches() const;
    std::shared_ptr<const std::vector<std::string>> serializedStateKeys() const;

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    std::string _baseKey() const override;

    // ---- lifecycle hooks of patch classes ----
    virtual bool setup(VXContext* context);
    virtual void enable(VXContext* context);
    virtual void disable(VXContext* context);
    virtual void cleanup(VXContext* context);
    virtual void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes);
    virtual void _forwardRenderingFlag();

    // ---- lifecycle ----
    bool _setup(VXPatchRenderingInfo* info, VXRenderState* state);
    void _activate();
    void _deactivate();
    void _enable();
    void _disable();
    void _cleanup();
    void _resetExecution();

    // ---- execution mode and timebase ----
    int32_t _executionMode() const { return executionMode_; }
    bool isConsumer() const { return executionMode_ == kVXExecutionModeConsumer; }
    virtual int32_t _checkExecutionMode() const;
    void _invalidateExecutionMode();
    void _invalidateTimeMode();
    virtual void updateTimebase(int32_t timebase);
    void setTimebase(int32_t timebase);
    int32_t timebase() const {
        if (timeModeStale_) [[unlikely]]
            resolveTimeMode();
        return timebase_;
    }
    bool __isPatchInUse(VXPatch* subpatch);
    // Whether each subpatch is in use, as __isPatchInUse answers for it, for all of them at once in
    // time linear in the subpatches and links.
    std::vector<bool> subpatchesInUse(const std::vector<VXPatch*>& subpatches);

    // ---- rendering run ----
    bool startRendering(VXContext* context, const KsDictionary* options);
    void stopRendering();
    void pauseRendering();
    void resumeRendering();
    bool render(double time, const KsDictionary& arguments);
    double nextExecutionTime(double time, const KsDictionary& arguments);
    bool prerenderAtTime(double time, DySize imageSizeHint, const KsDictionary& arguments);
    bool isRendering() const { return renderingInfo_ != nullptr; }
    bool isPausedRendering() const { return renderingInfo_ && renderingInfo_->pausedCount != 0; }
    VXContext* renderingContext() const { return renderingInfo_ ? renderingInfo_->context() : nullptr; }
    VXPatchRenderingInfo* _renderingInfo() const { return renderingInfo_.get(); }
    VXRenderState* _renderState() const { return renderState_.get(); }
    VXBooleanPort* _enableInput() const { return enableInput_; }
    VXNumberPort* _timeInput() const { return timeInput_; }
    bool _enabled() const { return enabled_; }
    uint64_t _activeCount() const { return activeCount_; }
    uint32_t _executionFlags() const { return static_cast<uint32_t>(executionFlags_); }
    uint64_t _allExecutionFlags() const { return executionFlags_; }
    // `execute` reached without the virtual call, as the execution engine may find it once.
    using DirectExecute = bool (*)(VXPatch*, VXContext*, double, const KsDictionary&);
    // Where the fields every frame reads begin (the first fields of the patch's class follow them):
    // for prefetching.
    const void* _frameState() const { return &renderingInfo_; }
    void _setExecutionFlags(uint64_t bits) { executionFlags_ |= bits; }
    void _clearExecutionFlags(uint64_t bits) { executionFlags_ &= ~bits; }
    VXPatchExecutionInfo* _executionInfo() { return &executionInfo_; }
    KsObject* _proExtension() const { return proExtension_.get(); }
    void setRenderingFlags(uint32_t flags);
    uint32_t renderingFlags() const;
    bool debuggingMode() const;
    // Marks the patch and its ancestors for execution at the next frame (when running).
    void setNeedsExecution();
    // Makes the patch and its subpatches take their inputs again in the current frame.
    void setForceInputsUpdate();
    // Installs the maker of the rendering managers of macro patches (the rendering layer installs
    // its own before the first class lookup).
    using RenderingManagerFactory = Ref<VXPatchScheduler> (*)(VXPatch* patch);
    static void setRenderingManagerFactory(RenderingManagerFactory factory);
    // Installs `factory` unless one is installed already, so that a host's factory outlives the
    // registration of the rendering layer's; answers whether it did.
    static bool setDefaultRenderingManagerFactory(RenderingManagerFactory factory);

    // ---- ports (editing) ----
    VXPort* createInputWithPortClass(KsClass* portClass, const std::optional<std::string>& key,
                                     const std::optional<KsDictionary>& attributes);
    VXPort* createInputWithPortClass(KsClass* portClass, const std::optional<std::string>& key,
                                     const std::optional<KsDictionary>& attributes, const KsDictionary* arguments,
                                     size_t order);
    VXPort* createOutputWithPortClass(KsClass* portClass, const std::optional<std::string>& key,
                                      const std::optional<KsDictionary>& attributes);
    VXPort* createOutputWithPortClass(KsClass* portClass, const std::optional<std::string>& key,
                                      const std::optional<KsDictionary>& attributes, const KsDictionary* arguments,
                                      size_t order);
    GFPort* createInputPortWithArguments(const KsDictionary& arguments, const std::optional<std::string>& key) override;
    GFPort* createOutputPortWithArguments(const KsDictionary& arguments,
                                          const std::optional<std::string>& key) override;
    void setInputPortOrder(size_t index, const std::string& key) override;
    void setOutputPortOrder(size_t index, const std::string& key) override;
    void setInputOrder(size_t order, const std::string& key) { setInputPortOrder(order, key); }
    void setOutputOrder(size_t order, const std::string& key) { setOutputPortOrder(order, key); }
    void deleteInputPortForKey(const std::string& key) override;
    void deleteOutputPortForKey(const std::string& key) override;
    void deleteInputForKey(const std::string& key) { deleteInputPortForKey(key); }
    void deleteOutputForKey(const std::string& key) { deleteOutputPortForKey(key); }
    std::vector<GFPort*> customInputPorts() const override;
    std::vector<GFPort*> customOutputPorts() const override;
    std::vector<GFPort*> systemInputPorts() const;
    std::vector<GFPort*> systemOutputPorts() const;
    std::vector<GFPort*> inputs() const;
    std::vector<GFPort*> outputs() const;

    // ---- subpatches (editing) ----
    bool canAddNode(const KsObject* node) const override;
    bool addNode(GFNode* node, const std::optional<std::string>& key) override;
    void removeNodeForKey(const std::string& key) override;
    void nodeDidAddToGraph(GFGraph* graph) override;
    VXPatch* parentPatch() const;
    std::vector<VXPatch*> subpatches() const;
    bool canAddSubpatch(const VXPatch* patch) const { return canAddNode(patch); }
    bool addSubpatch(VXPatch* patch) { return addNode(patch, std::nullopt); }
    void removeSubpatch(VXPatch* patch) { removeNode(patch); }
    VXPatch* subpatchForKey(std::string_view key) const;
    std::optional<std::string> keyForSubpatch(const VXPatch* patch) const { return keyForNode(patch); }
    std::optional<std::string> pathForSubpatch(const VXPatch* patch) const { return pathForNode(patch); }
    VXPatch* subpatchForPath(const std::string& path) const;
    std::optional<std::vector<VXPatch*>> consumerSubpatches() const;
    size_t orderForConsumerSubpatch(const VXPatch* patch) const;
    void setOrderForConsumerSubpatch(size_t order, VXPatch* patch);
    // String-search options: 1 compares case-insensitively.
    enum SearchOptions : uint32_t { kSearchCaseInsensitive = 1 };
    std::vector<VXPatch*> findSubpatchesWithName(const std::string& name, uint32_t options) const;
    using SubpatchFunction = void (*)(VXPatch* subpatch, void* context);
    void applyFunctionOnSubpatches(SubpatchFunction function, void* context, bool recursive) const;

    // ---- links and published ports (editing) ----
    bool canCreateConnectionFromPort(const GFPort* source, const GFPort* destination) const override;
    GFConnection* createConnectionFromPort(GFPort* source, GFPort* destination,
                                           const std::optional<std::string>& key) override;
    using GFGraph::createConnectionFromPort;
    void deleteConnectionForKey(const std::string& key) override;
    GFPort* createProxyPortWithOriginalPort(GFPort* port, const std::optional<std::string>& key) override;
    using GFGraph::createProxyPortWithOriginalPort;
    void deleteProxyPortForKey(const std::string& key) override;
    bool canPublishPort(const GFPort* port) const { return canCreateProxyPortWithOriginalPort(port); }
    GFPort* publishPort(GFPort* port) { return createProxyPortWithOriginalPort(port, std::nullopt); }
    void unpublishPort(GFPort* port) { deleteProxyPortWithOriginalPort(port); }
    GFPort* isPortPublished(const GFPort* port) const { return proxyPortForOriginalPort(port); }
    void setCustomizedName(const std::optional<std::string>& name);

    // ---- coding and copying (the end of VXPatch.cpp) ----
    // The graph layer's coding with the patch's input parameters under "inputParameters"; keyed
    // coders only. Decoding applies the input parameters to the decoded patch with its
    // notifications disabled; an "inputParameters" entry that is not a dictionary fails the
    // decode.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;
    // The graph layer's copy, then the input parameters of this patch restored into the copy
    // (its notifications disabled) and the same ".options" user-info object.
    Ref<GFNode> copy() const override;

    // ---- state (VXPatchState.cpp) ----
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    virtual std::optional<KsValue> serializedValueForStateKey(const std::string& key) const;
    virtual void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key);
    bool isStateKey(const std::string& key) const;
    KsValue valueForStateKey(const std::string& key) const;
    void setValueForStateKey(const KsValue& value, const std::string& key);
    bool boolForStateKey(const std::string& key) const;
    int64_t integerForStateKey(const std::string& key) const;
    double doubleForStateKey(const std::string& key) const;
    void setBoolForStateKey(bool value, const std::string& key) { setValueForStateKey(KsValue(value), key); }
    void setIntegerForStateKey(int64_t value, const std::string& key) { setValueForStateKey(KsValue(value), key); }
    void setDoubleForStateKey(double value, const std::string& key) { setValueForStateKey(KsValue(value), key); }
    void stateUpdated() override;

    // Key-value coding of a patch.
    KsValue valueForKey(const std::string& key) const override;
    void setValueForKey(const KsValue& value, const std::string& key) override;
    void setNilValueForKey(const std::string& key) override;

    // Logging and safe mode.
    void _logMessage(const std::string& message) const override;
    bool inSafeMode() const;

    // ---- resource URLs (VXPatchURL.cpp) ----
    // A URL typed by a user or received through a port, as the composition's resource policy
    // allows it: "~..." and "/..." are files, a reference without scheme is relative to the
    // composition's own location; null when there is none or it is refused (logged).
    Ref<KsURL> safeURLFromString(const std::string& string) const;
    Ref<KsURL> safeURLFromURL(const KsURL* url) const;
    // The validator of safe mode: the URL when it has the origin of the "compositionURL" option
    // (same scheme, same host in any case, same effective port), else null.
    static Ref<KsURL> validateResourceURL(const KsURL* url, const KsDictionary& options);
    // The data at a URL read on the calling thread, or nothing with the error handed back. A body
    // or file larger than `maxBytes` (0: the loading layer's own limit) is an error, and so is a
    // remote load taking longer than `loadTimeLimit` seconds (0: kSynchronousLoadTimeLimit, as the
    // load holds the thread that renders).
    std::optional<KsBytes> dataWithContentsOfURL(const KsURL* url, Ref<KsError>* error, uint64_t maxBytes = 0,
                                                 double loadTimeLimit = 0) const;
    static constexpr double kSynchronousLoadTimeLimit = 8.0;
    // Replaces kSynchronousLoadTimeLimit (0 restores it).
    static void setSynchronousLoadTimeLimitForTesting(double seconds);
    // The loader options of the patch or its nearest ancestor that has them.
    KsDictionary resourceOptions() const;

    // ---- execution engine (VXPatchExecution.cpp) ----
    // The execution entry of the evaluation phase, used by parents, input ports and the context.
    virtual bool _execute(double time, const KsDictionary& arguments);
    // Hands the patch to its macro's rendering manager, or runs it directly.
    virtual bool __execute(double time, const KsDictionary& arguments);
    // The run entry: the patch's own work with its hooks and tracing probe.
    virtual bool _renderAtTime(double time, const KsDictionary& arguments);
    // The patch's own work; the default evaluates or replays the subpatches.
    virtual bool execute(VXContext* context, double time, const KsDictionary& arguments);
    virtual bool executeSubpatches(double time, const KsDictionary& arguments);
    virtual bool _executeSubpatches(double time, const KsDictionary& arguments);
    double _nextExecutionTime(double time, const KsDictionary& arguments);
    virtual double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments);
    virtual double nextExecutionTimeForSubpatches(VXContext* context, double time, const KsDictionary& arguments);
    double _nextExecutionTime() const { return executionInfo_.nextExecutionTime; }
    void _resetExecutionFlags();
    void abortExecution();
    bool shouldAbortExecution() const;
    void suspendExecution();
    void resumeExecution();
    bool isExecutionSuspended() const;
    void invalidateDodForSubpatches();
    virtual void _invalidateDodForSubpatches();
    // Marks the patch's own domains of definition for recomputation; patches that draw keep some.
    virtual void _invalidateDod() {}
    bool beginLocalContext();
    void endLocalContext();
    void _drawDirtyRect();
    // Resizes a state array to `count` elements, zeroing what it adds.
    static void _VXArrayResetSize(VXArray* array, uint64_t count);
    // The path from the root ("root", "root/key/..."), kept in the user info.
    std::string _pathFromRoot();
    // The rendering manager of a macro patch, or null.
    VXPatchScheduler* renderingManager() const { return renderingManager_.get(); }

private:
    VX_HIDDEN static bool usedByItself(VXPatch* patch);
    friend struct VXPullPlan;
    // The three steps of the execution entry. enterPull marks the frame and checks the gates: -1
    // to go on with the inputs, else the entry's answer (0 or 1; a failure is posted, the
    // executing mark cleared). pullInputs pulls the linked inputs from `first` on; finishPull
    // notes which inputs changed and runs the patch when it must.
    // `inGraph`: whether the patch has a parent (a root runs at iteration index 0).
    int enterPull(VXPatchRenderingInfo* info, double time, const KsDictionary& arguments, bool inGraph);
    bool pullInputs(double time, const KsDictionary& arguments, size_t first);
    template <class Ports>
    bool finishPull(const Ports& inputs, const KsDictionary& arguments);
    bool finishPull(const KsDictionary& arguments);
    // finishPull's pass over the inputs: marks each updated or not, and answers whether any was.
    // `Plain`: every input is its own root and counts its own timestamp, and none is the time
    // input (the pass then reads each one's two timestamps alone).
    template <bool Plain, class Ports>
    VX_HIDDEN bool passOverInputs(const Ports& inputs, VXPort* timePort);
    // The run after the pull: `__execute`, or its work done in place for a patch whose class
    // keeps the base steps (runInPlace), the patch's own work with its hooks (runOwnWork).
    // `parent` is the graph as a patch, or null, as the caller knows it.
    template <class Ports>
    bool runAfterPull(const Ports& inputs, const KsDictionary& arguments);
    // `execute` as the patch's class answers it, found once, or null for the virtual call.
    VX_HIDDEN bool runInPlace(double time, const KsDictionary& arguments, VXPatch* parent,
                              DirectExecute direct = nullptr);
    VX_HIDDEN bool runOwnWork(double time, const KsDictionary& arguments, DirectExecute direct = nullptr);
    VX_HIDDEN void sizeStateArrays(VXPatchRenderingInfo* info, VXPatch* parent);
    // Sizes the state arrays when the class has them; answers the scheduler that takes the run
    // (the parent's, else the patch's own), or null.
    VX_HIDDEN VXPatchScheduler* prepareRun(VXPatchRenderingInfo* info, VXPatch* parent);
    // Whether finishPull leaves the patch alone when no input changed: a processor without a time
    // base, not asked to run, that has run before.
    bool skipsUnchangedPull();
    // Whether the plan of the subpatches may run the steps of this patch itself.
    bool pullsByPlan();
    // The consumers from index `first` on, each through its execution entry.
    bool executeConsumersFrom(VXPatchRenderingInfo* info, double time, const KsDictionary& arguments, size_t first);
    bool executeConsumersByPlan(VXPatchRenderingInfo* info, double time, const KsDictionary& arguments);
    // The steps of the base `_executeSubpatches`, for it and for the iterations of an iterator.
    bool runSubpatches(double time, const KsDictionary& arguments);
    // The rarer steps of the entry, out of line so that each level of a pull keeps a small frame:
    // -1 to go on, else the entry's answer (0 or 1).
    int executeEnableGate(VXPatchRenderingInfo* info, double time, const KsDictionary& arguments);
    int resolveTimebase(VXPatchRenderingInfo* info, double time, const KsDictionary& arguments, double* T);
    void growIterationFrames(VXArray* frames, uint64_t index);
    // The frame the patch last ran in at the current iteration index (0xFFFFFFFF: never). Index
    // 0 is kept in the patch, the others in the execution record's array.
    uint32_t& iterationFrame(VXPatchRenderingInfo* info, bool inGraph);
    // The order the consumers pull their upstream subpatches in, made again after any change of
    // the graph's structure. A plan replaced while a run of it is still on the stack waits among
    // the retired ones until that run returns.
    std::shared_ptr<VXPullPlan> pullPlan_;
    std::vector<std::shared_ptr<VXPullPlan>> retiredPullPlans_;
    Ref<VXRenderState> renderState_;
    Ref<KsObject> proExtension_;
    // The class's state-array keys, looked up at the first execution.
    std::optional<std::vector<std::string>> stateArrayKeys_;
    bool stateArrayKeysResolved_ = false;
    bool timedCountsExact_ = true;
    // A derived timebase of a patch that is not running is worked out when it is next asked for
    // (or when the patch starts), so that building a graph edit by edit scans it once.
    mutable bool timeModeStale_ = false;
    // Whether the iteration-frame array ever grew past its first entry (index 0 is frame0_).
    bool iterationFramesGrown_ = false;
    // How many subpatches follow the parent's or a local time, and how many are idle: a link made
    // or removed that cannot move the derived timebase leaves it without a scan of the graph.
    uint32_t followingSubpatches_ = 0;
    uint32_t idleSubpatches_ = 0;
    // What every frame reads of the patch, together and last from a cache line boundary (patches
    // are made on 64-byte boundaries, and the padding puts the first field at 448 bytes), next to
    // the fields of its class: the entry's state, the execution record, the patch's own rendering
    // manager and the class record, 152 bytes that leave 40 of the third line to the class. What a
    // frame writes lies in the first line, up to the record's activation time; the other two are
    // only read.
    [[maybe_unused]] char frameLinePadding_[20] = {};
    Ref<VXPatchRenderingInfo> renderingInfo_;
    uint64_t executionFlags_ = 0;
    // The time the patch runs at, from its entry to its run.
    double pullTime_ = 0;
    uint32_t frame0_ = 0xFFFFFFFFu;
    // Class tests of the execution entry, made once: 1 resolved, 2 splitter, 4 iterator variables,
    // 8 subpatches allowed (a patch whose class refuses them never has a subpatch list), 16 the
    // run after the pull may be done in place (none of 4 and 8, the class keeps the base steps),
    // 32 the class has state arrays (sized before each run).
    uint8_t engineClassBits_ = 0;
    bool enabled_ = false;
    VXPatchExecutionInfo executionInfo_;
    VXBooleanPort* enableInput_ = nullptr;
    VXNumberPort* timeInput_ = nullptr;
    // The value-change count, structure generation and mark-change count after the last pass of
    // finishPull over the inputs' timestamps that found none changed; all ones otherwise (written
    // only when it changes, so that a frame of changes leaves its line clean).
    struct QuietPull {
        uint64_t changes = ~uint64_t(0);
        uint64_t generation = ~uint64_t(0);
        uint64_t marks = ~uint64_t(0);
    } quietPull_;
    int32_t executionMode_ = 0;
    int32_t timebase_ = kVXTimebaseParent;
    uint64_t activeCount_ = 0;
    Ref<VXPatchScheduler> renderingManager_;
    const VXPatchClassRecord* patchRecord_ = nullptr;
    uint8_t engineClassBits() { return engineClassBits_ ? engineClassBits_ : resolveEngineClassBits(); }
    uint8_t resolveEngineClassBits();
    // ---- end of the execution engine ----
public:
protected:
    ~VXPatch() override;
    const KsObject* kvcSelf() const override { return this; }
    // The evaluation of an iterator's subpatches: for each index from 0 while below `count`, the
    // index is set on `iterator` and pushed on `manager`, and the subpatches run at the
    // iteration's time as the base `_executeSubpatches` runs them. False at the first failure
    // (its iteration popped again). The receiver is `iterator`.
    bool executeSubpatchesPerIteration(VXIterator* iterator, VXIterationManager* manager, uint64_t count, double time,
                                       const KsDictionary& arguments);
    // The declared modes of the patch's class for its identifier.
    int32_t declaredExecutionMode() const;
    int32_t declaredTimeMode() const;

private:
    void setOwnPortDirection(GFPort* port, int32_t direction);
    GFPort* createPatchPort(bool input, const KsDictionary& arguments, const std::optional<std::string>& key);
    size_t defaultPortOrder(bool input) const;
    struct ActivationStep {
        VXPatch* patch;
        bool consumer;  // an enabled consumer subpatch: reached only while it is enabled
    };
    void spreadActivation(std::vector<ActivationStep>& out) const;
    bool activateOne();
    bool deactivateOne();
    void spreadFrom(bool activate);
    void countTimedSubpatch(int32_t timebase, int step);
    bool linkMayMoveTimebase(bool added) const;
    void resolveTimeMode() const;
    void deriveTimebase();
    void resetPorts();
    void releaseRun();
    void applyTimebase(int32_t timebase);
    void addToParentRun();
};

// The number of patches in a subtree (the patch and all its descendants).
VX_EXPORT uint64_t VXPatchCountInTree(const VXPatch* patch);
// Whether a port carries the system flag (the Enable and time inputs).
VX_EXPORT bool VXIsSystemPort(const GFPort* port);
