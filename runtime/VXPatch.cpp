/*
 * Runs a patch graph's nodes through their life: creation, setup for a run, activation, teardown,
 * archiving and copying. _setup hands one shared rendering info down the tree of subpatches and
 * _cleanup takes it back, subpatches first. Between the two, activation counts decide when the
 * enable and disable hooks run, and they spread from consumers backwards along links to the
 * patches that feed them. Execution mode and timebase are worked out from the subpatches; a change
 * is stored, then passed up to a parent that derives its own. Frames themselves are handed to the
 * context, under the graph lock.
 */
#include "runtime/VXPatch.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "graph/GFException.h"
#include "graph/GFList.h"
#include "graph/GFLog.h"
#include "graph/GFNodeClassDescription.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "runtime/VXCompositionEditing.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionFilePrivate.h"
#include "runtime/VXIteratorPatch.h"
#include "runtime/VXLink.h"
#include "runtime/VXList.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatchClassDescription.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXValueChanges.h"

// The activate and deactivate notifications are posted only in a run whose flags ask for
// post-execution notifications; the timebase and log message ones are posted without that
// condition. The patch is the sender.
const char* const VXPatchDidActivateNotification = "VXPatchDidActivateNotification";
const char* const VXPatchDidDeactivateNotification = "VXPatchDidDeactivateNotification";
const char* const VXPatchDidExecuteNotification = "VXPatchDidExecuteNotification";
const char* const VXPatchDidFailNotification = "VXPatchDidFailNotification";
const char* const VXPatchTimebaseDidChangeNotification = "VXPatchTimebaseDidChangeNotification";
const char* const VXPatchLogMessageNotification = "VXPatchLogMessageNotification";

// Read once per patch, in initWithIdentifier: a patch initialised while this is null gets no
// extension object, and setting it later does not add one.
KsClass* VXPatchExtensionClass = nullptr;
VXPatchExecutionFunction VXPatchPreExecutionFunction = nullptr;
VXPatchExecutionFunction VXPatchPostExecutionFunction = nullptr;

namespace {
// Atomic because setDefaultRenderingManagerFactory must test for null and store in one step, while
// other threads may be creating patches that load it.
std::atomic<VXPatch::RenderingManagerFactory> gRenderingManagerFactory{nullptr};

// Both are per thread: switching attribute loading off, or entering safe mode, on one thread
// leaves patches created on another thread unaffected.
thread_local bool tLoadAttributes = true;
thread_local uint64_t tSafeModeCounter = 0;

// The user default is read at the first call and kept for the life of the process, so changing it
// afterwards has no effect.
bool renderingManagerDisabled() {
    static const bool disabled = KsUserDefaults::standard().boolForKey("VXDisableRenderingManager");
    return disabled;
}

VXPort* asPort(GFPort* port) { return ksCast<VXPort>(port); }

VXPatch* ownerOf(GFPort* port) { return port ? ksCast<VXPatch>(port->node()) : nullptr; }

// The walk starts at the enclosing graph, so an iterator does not count as lying inside itself. An
// ancestor that already carries the flag ends the walk early, as it stands for the rest of the way
// up.
bool insideIterator(const VXPatch* patch) {
    for (const GFNode* n = patch->graph(); n; n = n->graph())
        if ((n->_flags() & kVXNodeFlagInsideIterator) || n->isKindOf(VXIterator::staticClass())) return true;
    return false;
}
}  // namespace

// ---- class records ----

KS_DEFINE_CLASS_EXTENSION(VXPatchClassRecord)

VXPatchClassRecord* VXPatchClassRecord::inheritedFrom(const KsClass* superclass) {
    // A subclass starts from a copy of its superclass's record, but the safe mark and the subpatch
    // declaration are reset: each class has to declare these two for itself. A superclass without
    // a record gives a fresh one.
    const VXPatchClassRecord* inherited = of(superclass);
    auto* record = inherited ? new VXPatchClassRecord(*inherited) : new VXPatchClassRecord;
    record->safe = false;
    record->subpatches = {};
    return record;
}

std::shared_ptr<const std::vector<std::string>> VXPatchClassRecord::serializedStateKeysWithIdentifier(
    const GFIdentifier& identifier) const {
    // Bounds the cache per class record. Once 64 identifiers are stored, further ones are still
    // answered, but worked out again at each call and not kept.
    constexpr size_t kCachedIdentifiers = 64;
    auto ask = [&] {
        return std::make_shared<const std::vector<std::string>>(
            stateKeysWithIdentifier(identifier).value_or(std::vector<std::string>()));
    };
    static const GFIdentifier kNoIdentifier;
    // The answer can differ by identifier only when a function supplies the keys. Otherwise every
    // identifier shares the one entry under the default identifier, so the cache holds a single
    // list.
    const GFIdentifier& key = stateKeys.function ? identifier : kNoIdentifier;
    // The lock is held while ask() runs, so two threads do not compute the same entry. It is not
    // recursive: a state key function must not come back to this method on the same record, or the
    // thread blocks on itself.
    std::lock_guard<std::mutex> lock(cache_.lock);
    auto it = cache_.keys.find(key);
    if (it != cache_.keys.end()) return it->second;
    if (cache_.keys.size() >= kCachedIdentifiers) return ask();
    return cache_.keys.emplace(key, ask()).first->second;
}

KsClass* VXPatchClassDefine(const char* name, KsClass* superclass, KsClass::Factory factory,
                            const GFNodeClassRecord* nodeRecord, const VXPatchClassRecord* patchRecord) {
    // Both records are attached as extensions of the class, each found again by its own type; this
    // is where VXPatchClassRecord::of gets the patch record from.
    return KsClass::define(name, superclass, std::move(factory), 0,
                           {KsClass::extensionEntry(nodeRecord), KsClass::extensionEntry(patchRecord)});
}

bool VXPatchAllocationAllowed(KsClass* cls) {
    // The counter is zero outside safe mode, and then any class passes without a record lookup. In
    // safe mode a class without a patch record is refused just like one whose record is not
    // marked.
    if (tSafeModeCounter == 0) return true;
    const VXPatchClassRecord* record = VXPatchClassRecord::of(cls);
    if (record && record->isSafe()) return true;
    GFLog("Patch class \"%@\" is not allowed in safe mode", cls->name());
    return false;
}

VX_REGISTER_PATCH_CLASS(VXPatch)

void VXPatch::describeClass(VXPatchClassBuilder& c) {
    c.descriptionClass(&VXPatchClassDescription::staticClass);
    c.listClass(&VXList::staticClass);
    c.keyFromName(&VXPatch::_keyFromName);
    c.loadsAttributes(&VXPatch::shouldLoadAttributes);
    c.allowsSubpatches(true);
    // The mark covers VXPatch itself only. inheritedFrom clears it for subclasses, so one that
    // should be allowed in safe mode has to make this call in its own description.
    c.safe();
}

KsClass* VXPatch::baseClass() { return VXPatch::staticClass(); }
KsClass* VXPatch::proxyPortClass() { return VXProxyPort::staticClass(); }
KsClass* VXPatch::connectionClass() { return VXLink::staticClass(); }
bool VXPatch::shouldLoadAttributes() { return tLoadAttributes; }
// Answers the previous setting, so that a caller can put it back when done and nested changes
// unwind in order.
bool VXPatch::setShouldLoadAttributes(bool load) { return std::exchange(tLoadAttributes, load); }
uint64_t& VXPatch::_safeModeCounter() { return tSafeModeCounter; }
void VXPatch::setRenderingManagerFactory(RenderingManagerFactory factory) { gRenderingManagerFactory = factory; }

// Installs the factory only where none is set and answers whether it did. A factory given through
// setRenderingManagerFactory therefore wins, whichever of the two calls comes first.
bool VXPatch::setDefaultRenderingManagerFactory(RenderingManagerFactory factory) {
    RenderingManagerFactory none = nullptr;
    return gRenderingManagerFactory.compare_exchange_strong(none, factory);
}

std::optional<std::vector<std::string>> VXPatch::cachedStateArrays(const KsClass* cls) {
    const VXPatchClassRecord* record = VXPatchClassRecord::of(cls);
    return record ? record->stateArrays() : std::nullopt;
}

// Strips the prefix twice, before and after the base class forms the key, because leading
// underscores can hide it. If the base answers "_VXBlur", the underscore goes first, then "VX",
// leaving "Blur". Keys that come down to nothing, such as "__" or "VX", give no key at all.
std::optional<std::string> VXPatch::_keyFromName(const std::string& name) {
    std::string rest = name;
    if (rest.rfind("VX", 0) == 0) rest = rest.size() <= 2 ? std::string() : rest.substr(2);
    std::optional<std::string> key = GFNode::_keyFromName(rest);
    if (!key) return std::nullopt;
    size_t start = key->find_first_not_of('_');
    std::string result = start == std::string::npos ? std::string() : key->substr(start);
    if (result.rfind("VX", 0) == 0) {
        if (result.size() <= 2) return std::nullopt;
        result = result.substr(2);
    }
    if (result.empty()) return std::nullopt;
    return result;
}

// Unlike _keyFromName this may answer an empty string: a base key of exactly "VX" has nothing
// after the prefix.
std::string VXPatch::_baseKey() const {
    std::string key = GFGraph::_baseKey();
    if (key.rfind("VX", 0) == 0) key = key.substr(2);
    return key;
}

// ---- initialisation ----

VXPatch::VXPatch() = default;

VXPatch::~VXPatch() {
    // Comes first, while the patch's members and subpatches are still in place for the editing
    // code to look at.
    VXCompositionEditingWillDestroyPatch(this);
    if (renderingInfo_) {
        VXContext* context = renderingInfo_->context();
        if (activeCount_ > 0) disable(context);
        cleanup(context);
    }
}

// The record is set in initWithIdentifier. Without one, this and the next two answer the plain
// defaults: no subpatches, and 0 for both modes.
bool VXPatch::allowsSubpatches() const {
    return patchRecord_ && patchRecord_->allowsSubpatchesWithIdentifier(identifier());
}
int32_t VXPatch::declaredExecutionMode() const {
    return patchRecord_ ? patchRecord_->executionModeWithIdentifier(identifier()) : 0;
}
int32_t VXPatch::declaredTimeMode() const {
    return patchRecord_ ? patchRecord_->timeModeWithIdentifier(identifier()) : 0;
}

std::shared_ptr<const std::vector<std::string>> VXPatch::serializedStateKeys() const {
    // One shared empty list, so callers can use the pointer without testing it for null.
    static const auto none = std::make_shared<const std::vector<std::string>>();
    return patchRecord_ ? patchRecord_->serializedStateKeysWithIdentifier(identifier()) : none;
}

bool VXPatch::initWithIdentifier(const GFIdentifier& identifier) {
    static std::once_flag seeded;
    std::call_once(seeded, [] { std::srand(static_cast<unsigned>(KsClock::hostTimeNanoseconds())); });
    // Fetched before the base class initialises, so that anything asking about the class during
    // that step, such as allowsSubpatches, already finds the record.
    patchRecord_ = VXPatchClassRecord::of(ksClass());
    if (!GFGraph::initWithIdentifier(identifier)) return false;
    executionMode_ = 0;
    timebase_ = kVXTimebaseParent;
    // Patches that cannot hold subpatches get no rendering manager, nor does any patch when the
    // user default switches them off.
    if (!renderingManagerDisabled() && allowsSubpatches()) {
        RenderingManagerFactory factory = gRenderingManagerFactory.load();
        if (!factory) {
            // The rendering layer installs its factory before the first class lookup.
            KsClass::allClasses();
            // Loaded a second time because the class lookup just above may have installed a
            // factory. If there is still none, the patch simply goes without a rendering manager.
            factory = gRenderingManagerFactory.load();
        }
        if (factory) renderingManager_ = factory(this);
    }
    if (VXPatchExtensionClass) proExtension_ = VXPatchExtensionClass->createInstance();
    // One slot of frame marks, for a patch outside any iteration. 0xFFFFFFFF is the mark for "no
    // frame yet"; _setup and setForceInputsUpdate go back to the same value.
    executionInfo_.iterationFrames = VXArray::make(1, 1, kVXArrayTypeUInt32);
    if (!executionInfo_.iterationFrames) return false;
    executionInfo_.iterationFrames->data<uint32_t>()[0] = 0xFFFFFFFFu;
    // The first derivation of mode and timebase may create the _enable or _time port. Observers
    // are not told, since the patch is still being built. The mode goes first because the timebase
    // of a patch without subpatches depends on it.
    disableNotifications();
    _invalidateExecutionMode();
    _invalidateTimeMode();
    enableNotifications();
    return true;
}

// ---- hooks ----

bool VXPatch::setup(VXContext*) { return true; }
// The hooks come in pairs: setup and cleanup bracket a run, enable and disable bracket an active
// period within it. enable runs when the activation count leaves 0 and disable when it returns
// there, not at each activation.
void VXPatch::enable(VXContext*) {}
void VXPatch::disable(VXContext*) {}
void VXPatch::cleanup(VXContext*) {}
void VXPatch::receiveMessage(const KsValue&, const std::string&, const KsDictionary*) {}
void VXPatch::_forwardRenderingFlag() {}

// ---- execution mode and timebase ----

int32_t VXPatch::_checkExecutionMode() const {
    int32_t declared = declaredExecutionMode();
    if (declared != kVXExecutionModeDerived && declared != kVXExecutionModeDerivedNoConsumer) return declared;
    // A consumer settles the answer at once, while a provider is only remembered, since a later
    // subpatch may still be a consumer. With subpatches provider, processor, consumer the derived
    // mode is consumer; under the no-consumer variant the consumer is passed over and the answer
    // is provider.
    int32_t answer = kVXExecutionModeProcessor;
    for (VXPatch* sub : subpatches()) {
        if (sub->_executionMode() == kVXExecutionModeConsumer && declared != kVXExecutionModeDerivedNoConsumer)
            return kVXExecutionModeConsumer;
        if (sub->_executionMode() == kVXExecutionModeProvider) answer = kVXExecutionModeProvider;
    }
    return answer;
}

void VXPatch::_invalidateExecutionMode() {
    int32_t mode = _checkExecutionMode();
    // Ends the upward spread: a parent whose derived mode comes out the same does not trouble its
    // own parent.
    if (mode == executionMode_) return;
    if (mode == kVXExecutionModeConsumer) {
        {
            pauseNotifications();
            KsScopeExit resume([this] { resumeNotifications(); });
            VXPort* port = createInputWithPortClass(
                VXBooleanPort::staticClass(), std::string("_enable"),
                KsDictionary{{"name", "Enable"}, {"description", "Controls execution of the patch."}});
            // The system flag is what VXIsSystemPort tests, which sets this port apart from those
            // the patch declares. It goes to position 0, and updateTimebase places _time after it.
            port->_setFlags(kVXPortFlagSystem);
            GFNode::setInputPortOrder(0, "_enable");
            enableInput_ = static_cast<VXBooleanPort*>(port);
            // Starts as true, so a patch that has just become a consumer runs until something
            // switches it off.
            enableInput_->setBooleanValue(true);
        }
        if (isRendering()) {
            // Stored ahead of the common assignment below because _enable throws on a patch that
            // is not a consumer.
            executionMode_ = kVXExecutionModeConsumer;
            _enable();
            // A patch with no enclosing graph gives up the activation it held on its own account,
            // now that _enable has taken one. In this order a count of 1 goes to 2 and back to 1,
            // so the disable hook does not run in between.
            if (!graph()) _deactivate();
        }
    } else if (executionMode_ == kVXExecutionModeConsumer) {
        if (enableInput_) {
            // Cleared before the port is deleted, so that code reached from the deletion does not
            // find a pointer to a port on its way out.
            enableInput_ = nullptr;
            GFGraph::deleteInputPortForKey("_enable");
        }
        if (isRendering() && enabled_) {
            // The mirror of the step above: activating first keeps the count over 0 when _disable
            // takes its activation away. executionMode_ still says consumer here, which _disable
            // insists on.
            if (!graph()) _activate();
            _disable();
        }
    }
    executionMode_ = mode;
    // Comes after the new mode is stored, and so does the parent's derivation below, because both
    // may lead to the mode being read again.
    GFList::noteStructureChangeFrom(this);
    if (VXPatch* parent = parentPatch()) {
        int32_t declared = parent->declaredExecutionMode();
        if (declared == kVXExecutionModeDerived || declared == kVXExecutionModeDerivedNoConsumer) {
            parent->pauseNotifications();
            parent->_invalidateExecutionMode();
            parent->resumeNotifications();
        }
    }
}

// The walk along the links from `sub`, depth first with a stack of its own (a chain of links may
// be longer than the thread's stack could recurse): in use as soon as it reaches a patch in use by
// itself or one on the path it is on (a cycle). A patch whose walk ended without either is not in
// use from anywhere else either, and is not walked again.
bool VXPatch::__isPatchInUse(VXPatch* sub) {
    if (!sub) return false;
    // Answers before the table of links is built, which is the costly part and is needed only for
    // a patch that depends on others.
    if (usedByItself(sub)) return true;
    std::unordered_map<VXPatch*, std::vector<VXPatch*>> downstream;
    // Groups the destinations by the patch a link starts from. A link with no source patch is
    // dropped; one with no destination patch stays as null and is passed over in the walk.
    for (GFConnection* link : connections())
        if (VXPatch* from = ownerOf(link->sourcePort())) downstream[from].push_back(ownerOf(link->destinationPort()));
    struct Level {
        VXPatch* patch;
        size_t next = 0;
    };
    std::vector<Level> path;
    std::unordered_set<VXPatch*> onPath, unused;
    auto enter = [&](VXPatch* p) {
        path.push_back({p});
        onPath.insert(p);
    };
    enter(sub);
    while (!path.empty()) {
        Level& level = path.back();
        auto it = downstream.find(level.patch);
        if (it == downstream.end() || level.next == it->second.size()) {
            // Reached when the links of the patch are exhausted without meeting a use or a cycle.
            // Remembering it keeps shared branches cheap: with A to B to D and A to C to D, D is
            // walked through B and skipped through C.
            unused.insert(level.patch);
            onPath.erase(level.patch);
            path.pop_back();
            continue;
        }
        VXPatch* to = it->second[level.next++];
        if (!to || unused.count(to)) continue;
        // Meeting a patch on the current path means a cycle, which counts as use. It differs from
        // meeting one in unused, which was walked to its end and led nowhere.
        if (onPath.count(to) || usedByItself(to)) return true;
        enter(to);
    }
    return false;
}

// A consumer, a patch being visited or one publishing an output is in use whatever its links.
bool VXPatch::usedByItself(VXPatch* p) {
    if (p->isConsumer() || (p->executionFlags_ & kVXExecutionFlagVisiting)) return true;
    if (GFList* outputs = p->_outputPorts())
        for (const KsValue& v : *outputs)
            if (VXPort* vp = ksCast<VXPort>(v.getIfObject()); vp && vp->proxyPort()) return true;
    return false;
}

// A subpatch is in use when it is a consumer, publishes an output or has a path of links to a
// subpatch in use or to a cycle of links. The ones that are not are peeled off from the ends of
// the paths: a subpatch none of whose links lead to a subpatch in use, and that is not in use by
// itself, is not in use. What is never peeled reaches a use or a cycle.
std::vector<bool> VXPatch::subpatchesInUse(const std::vector<VXPatch*>& subs) {
    if (subs.empty()) return {};
    GFList* links = _connections();
    if (!links || !links->count()) {
        // Without links a subpatch is in use by itself or not at all.
        std::vector<bool> answer(subs.size());
        for (size_t i = 0; i < subs.size(); ++i) answer[i] = usedByItself(subs[i]);
        return answer;
    }
    // Positions by address: the subpatches sorted once, other patches that links reach (there
    // are none in a well-formed graph) in a short list after them.
    std::vector<VXPatch*> patches(subs.begin(), subs.end());
    std::vector<std::pair<const VXPatch*, size_t>> position(subs.size());
    for (size_t i = 0; i < subs.size(); ++i) position[i] = {subs[i], i};
    std::sort(position.begin(), position.end());
    auto indexOf = [&](VXPatch* patch) {
        // Pairs sort by address, then by index. Searching with index 0 therefore lands on the
        // first entry of that address if there is one.
        auto it = std::lower_bound(position.begin(), position.end(), std::pair<const VXPatch*, size_t>(patch, 0));
        if (it != position.end() && it->first == patch) return it->second;
        for (size_t i = subs.size(); i < patches.size(); ++i)
            if (patches[i] == patch) return i;
        patches.push_back(patch);
        return patches.size() - 1;
    };
    std::vector<std::pair<size_t, size_t>> edges;
    edges.reserve(links->count());
    for (const KsValue& v : *links) {
        auto* link = static_cast<GFConnection*>(v.getIfObject());
        VXPatch* from = ownerOf(link->sourcePort());
        VXPatch* to = ownerOf(link->destinationPort());
        if (!from || !to) continue;  // a link to no patch leads to no use
        edges.emplace_back(indexOf(from), indexOf(to));
    }
    const size_t n = patches.size();
    std::vector<uint8_t> used(n, 0);
    // Also asked of patches that links added beyond subs, since one of them may be what keeps a
    // subpatch in use. The answer at the end covers the first subs.size() entries only.
    for (size_t i = 0; i < n; ++i) used[i] = usedByItself(patches[i]);
    if (edges.empty()) {
        // Without links a subpatch is in use by itself or not at all.
        std::vector<bool> answer(subs.size());
        for (size_t i = 0; i < subs.size(); ++i) answer[i] = used[i];
        return answer;
    }
    // Links by destination, and the count of links of each patch that are not yet known unused.
    std::vector<size_t> remaining(n, 0), firstIn(n + 1, 0), sources(edges.size());
    for (const auto& [from, to] : edges) {
        ++remaining[from];
        ++firstIn[to + 1];
    }
    for (size_t i = 0; i < n; ++i) firstIn[i + 1] += firstIn[i];
    {
        // A separate copy of the start positions is advanced while filling, because firstIn itself
        // is needed unchanged by the peeling loop.
        std::vector<size_t> fill(firstIn.begin(), firstIn.end() - 1);
        for (const auto& [from, to] : edges) sources[fill[to]++] = from;
    }
    std::vector<uint8_t> unused(n, 0);
    std::vector<size_t> queue;
    queue.reserve(n);
    // Seeds the peeling with the ends of the paths: patches with no outgoing link that are not in
    // use by themselves.
    for (size_t i = 0; i < n; ++i)
        if (!used[i] && remaining[i] == 0) {
            unused[i] = 1;
            queue.push_back(i);
        }
    for (size_t q = 0; q < queue.size(); ++q) {
        const size_t x = queue[q];
        for (size_t k = firstIn[x]; k < firstIn[x + 1]; ++k) {
            const size_t from = sources[k];
            // A patch falls when its last link to a possibly used patch is gone. In the example
            // above 2 falls first, then 1, then 0. If 1 is in use by itself it stays, remaining[0]
            // stops at 1, and 0 counts as in use too.
            if (--remaining[from] == 0 && !used[from] && !unused[from]) {
                unused[from] = 1;
                queue.push_back(from);
            }
        }
    }
    std::vector<bool> answer(subs.size());
    for (size_t i = 0; i < subs.size(); ++i) answer[i] = !unused[i];
    return answer;
}

void VXPatch::_invalidateTimeMode() {
    // While deferred, requests collapse into one pending bit instead of a derivation for each,
    // which matters when many subpatches or links change together.
    if (executionFlags_ & kVXExecutionFlagTimeModeDeferred) {
        executionFlags_ |= kVXExecutionFlagTimeModePending;
        return;
    }
    int32_t declared = declaredTimeMode();
    if (declared == kVXTimeModeTimebase) {
        applyTimebase(timebase_);
    } else if (declared == kVXTimeModeNone) {
        applyTimebase(kVXTimebaseNone);
    } else if (!allowsSubpatches()) {
        // Nothing to derive from here, so the mode decides: a provider gets the idle timebase, the
        // others none.
        applyTimebase(executionMode_ == kVXExecutionModeProvider ? kVXTimebaseIdle : kVXTimebaseNone);
    } else if (!isRendering()) {
        // Outside a run the derivation is put off and the patch only marked stale; resolveTimeMode
        // does the work later. _setup asks for the timebase before the run begins, so a running
        // patch takes the branch below instead.
        timeModeStale_ = true;
    } else {
        deriveTimebase();
    }
}

void VXPatch::resolveTimeMode() const {
    auto* self = const_cast<VXPatch*>(this);
    // Cleared before the derivation, so code reached from it finds the patch no longer marked. A
    // deferred patch swaps the stale mark for the pending bit, and the request is not lost.
    self->timeModeStale_ = false;
    if (executionFlags_ & kVXExecutionFlagTimeModeDeferred) {
        self->executionFlags_ |= kVXExecutionFlagTimeModePending;
        return;
    }
    self->pauseNotifications();
    KsScopeExit resume([self] { self->resumeNotifications(); });
    self->deriveTimebase();
}

void VXPatch::deriveTimebase() {
    {
        // The timebase the subpatches in use lead to: the parent's as soon as one follows a parent
        // or local time, else idle when one is idle, else none.
        int32_t result = kVXTimebaseNone;
        // Answers true for a subpatch that settles the result, which lets the callers stop. An
        // idle one only raises result, and a later one with no timebase does not lower it again.
        auto follows = [&](VXPatch* sub) {
            const int32_t t = sub->timebase();
            if (t == kVXTimebaseParent || t == kVXTimebaseLocal) return true;
            if (t == kVXTimebaseIdle) result = kVXTimebaseIdle;
            return false;
        };
        bool followsParent = false;
        GFList* links = _connections();
        if (!links || !links->count()) {
            // Without links a subpatch is in use by itself or not at all: no graph to walk.
            if (GFList* nodes = _nodes())
                for (const KsValue& v : *nodes) {
                    auto* p = ksCast<VXPatch>(v.getIfObject());
                    if (p && usedByItself(p) && (followsParent = follows(p))) break;
                }
        } else {
            std::vector<VXPatch*> subs;
            if (GFList* nodes = _nodes(); nodes && nodes->count()) {
                subs.reserve(nodes->count());
                for (const KsValue& v : *nodes)
                    if (auto* p = ksCast<VXPatch>(v.getIfObject())) subs.push_back(p);
            }
            const std::vector<bool> inUse = subpatchesInUse(subs);
            for (size_t i = 0; i < subs.size() && !followsParent; ++i)
                if (inUse[i]) followsParent = follows(subs[i]);
        }
        // The maximum keeps a choice made through setTimebase: a patch on local time stays there
        // while its subpatches need time, and one with a lower timebase rises to the parent's.
        applyTimebase(followsParent ? std::max<int32_t>(timebase_, kVXTimebaseParent) : result);
    }
}

void VXPatch::applyTimebase(int32_t timebase) { updateTimebase(timebase); }

void VXPatch::countTimedSubpatch(int32_t timebase, int step) {
    // Subpatches are counted by timebase whether they are in use or not. Parent and local share a
    // counter since both make the parent follow time; the timebases left over are not counted.
    uint32_t* count = timebase == kVXTimebaseParent || timebase == kVXTimebaseLocal ? &followingSubpatches_
                      : timebase == kVXTimebaseIdle                                 ? &idleSubpatches_
                                                                                    : nullptr;
    if (!count) return;
    // The counters are unsigned, so stepping below zero would wrap to a huge number. The counts
    // are given up instead, and linkMayMoveTimebase then answers true without consulting them.
    if (step < 0 && *count == 0)
        timedCountsExact_ = false;  // a subpatch came in some other way: the counts no longer say
    else
        *count += step;
}

// A link only adds subpatches in use, which moves a derived timebase from none to idle to the
// parent's, never back; removing one only takes subpatches out of use.
bool VXPatch::linkMayMoveTimebase(bool added) const {
    // A true answer means a derivation is worth doing, not that the timebase will change. A false
    // one lets the caller skip it, so doubt has to come out as true.
    if (!timedCountsExact_) return true;
    if (added) {
        if (timebase_ >= kVXTimebaseParent) return false;
        // With no timebase, no following subpatch and one idle one, a new link may raise the patch
        // to idle. Already idle with the same counts, it has nowhere to go and the answer is
        // false.
        return followingSubpatches_ > 0 || (timebase_ != kVXTimebaseIdle && idleSubpatches_ > 0);
    }
    return timebase_ != kVXTimebaseNone || followingSubpatches_ > 0 || idleSubpatches_ > 0;
}

void VXPatch::updateTimebase(int32_t timebase) {
    if (timebase < -1 || timebase > 3)
        GFThrowException(this, "updateTimebase:", KsGenericException, "Invalid timebase");
    // Stops both repeated port creation and the upward spread: a parent whose derived timebase is
    // unchanged does not ask its own parent.
    if (timebase == timebase_) return;
    if (timebase == kVXTimebaseExternal) {
        pauseNotifications();
        VXPort* port = createInputWithPortClass(
            VXNumberPort::staticClass(), std::string("_time"),
            KsDictionary{{"name", "Patch Time"}, {"description", "Execution time of the patch."}});
        port->_setFlags(kVXPortFlagSystem);
        // Second place when there is an _enable port, first otherwise.
        GFNode::setInputPortOrder(enableInput_ ? 1 : 0, "_time");
        timeInput_ = static_cast<VXNumberPort*>(port);
        timeInput_->setMinDoubleValue(0.0);
        resumeNotifications();
    } else if (timebase_ == kVXTimebaseExternal && timeInput_) {
        // As with _enable, the pointer is cleared before the port it refers to is deleted.
        timeInput_ = nullptr;
        GFGraph::deleteInputPortForKey("_time");
    }
    if (VXPatch* parent = parentPatch()) {
        // Needs the old value, so it comes before timebase_ is overwritten. The move is one step
        // out of the old counter and one into the new; a timebase that is not counted makes its
        // half do nothing.
        parent->countTimedSubpatch(timebase_, -1);
        parent->countTimedSubpatch(timebase, 1);
    }
    // Stored before the notification and before the parent derives, as both may read the timebase
    // of this patch.
    timebase_ = timebase;
    GFList::noteStructureChangeFrom(this);
    _postNotification(VXPatchTimebaseDidChangeNotification, this);
    if (VXPatch* parent = parentPatch(); parent && parent->declaredTimeMode() == kVXTimeModeDerived) {
        parent->pauseNotifications();
        parent->_invalidateTimeMode();
        parent->resumeNotifications();
    }
}

void VXPatch::setTimebase(int32_t timebase) {
    // Only a patch that follows time has a choice to make; with none or idle, the timebase comes
    // from what the patch is or contains. Asking through timebase() rather than the field settles
    // a stale value first.
    if (this->timebase() < kVXTimebaseParent)
        GFThrowException(this, "setTimebase:", KsGenericException, "Patch timebase cannot be set");
    if (timebase < kVXTimebaseParent || timebase > kVXTimebaseLocal)
        GFThrowException(this, "setTimebase:", KsGenericException, "Invalid timebase");
    if (timebase == timebase_) return;
    // Kept for the undo action. Running that action comes through setTimebase again, which
    // registers the opposite change in turn.
    int32_t old = timebase_;
    updateTimebase(timebase);
    if (KsUndoManager* undo = undoManager()) {
        VXPatch* self = this;  // not retained: the node removes its actions when it goes away
        undo->registerUndo(this, [self, old] { self->setTimebase(old); });
    }
}

// ---- lifecycle ----

void VXPatch::resetPorts() {
    // Outputs lose their values as well, so a new run does not start with results of the last one.
    // Inputs keep theirs, since an unlinked input's value is a setting.
    for (GFPort* p : inputPorts())
        if (VXPort* port = asPort(p)) port->_resetUpdate();
    for (GFPort* p : outputPorts())
        if (VXPort* port = asPort(p)) {
            port->_resetUpdate();
            port->setValue(KsValue());
        }
}

void VXPatch::releaseRun() {
    // Clearing the flags drops marks such as visiting or needs-execution along with the run.
    // Callers do their hook calls first, because those take the context from renderingInfo_.
    executionFlags_ = 0;
    renderState_.reset();
    renderingInfo_.reset();
}

// Sets up this patch before its subpatches, which receive the same rendering info. A false answer
// leaves this patch and the subpatches it had set up out of the run, so a caller need not call
// _cleanup after it.
bool VXPatch::_setup(VXPatchRenderingInfo* info, VXRenderState* state) {
    static const char* const kSel = "_setup:state:";
    GF_CHECK_ARGUMENT_NOT_NULL(this, kSel, info);
    GF_CHECK_ARGUMENT_NOT_NULL(this, kSel, state);
    if (renderingInfo_) GFThrowException(this, kSel, KsGenericException, "Patch is already running");
    (void)timebase();  // a running patch keeps its timebase up to date
    resetPorts();
    executionFlags_ = 0;
    renderingInfo_ = info;
    VXContext* context = info->context();
    if (!setup(context)) {
        executionFlags_ = 0;
        // The setup hook itself failed, so the cleanup hook is not called. Further down, where a
        // subpatch fails after this hook succeeded, cleanup does run.
        renderingInfo_.reset();
        logMessage("Initialization failed");
        return false;
    }
    // A patch that declares a local context gets a render state of its own, of the class the
    // context names, and hands that to its subpatches below. The others pass on the state they
    // were given.
    if (patchRecord_ && patchRecord_->usesLocalContextForIdentifier(identifier())) {
        KsClass* cls = context ? context->renderStateClass() : VXRenderState::staticClass();
        if (!cls || !cls->isSubclassOf(VXRenderState::staticClass()))
            GFThrowException(this, kSel, KsInternalInconsistencyException,
                             "Class \"%@\" is not a subclass of VXRenderState", cls ? cls->name() : std::string());
        Ref<VXRenderState> own = ksCast<VXRenderState>(cls->createInstance());
        if (!own || !own->initWithContext(context, this))
            GFThrowException(this, kSel, KsGenericException, "Object creation failed");
        renderState_ = own;
    } else {
        renderState_ = state;
    }
    std::vector<VXPatch*> done;
    for (VXPatch* sub : subpatches()) {
        // A subpatch already in a run makes the whole setup fail. It is not put in done, so the
        // rollback leaves that other run alone.
        if (sub->isRendering() || !sub->_setup(info, renderState_.get())) {
            for (VXPatch* d : done) d->_cleanup();
            cleanup(context);
            releaseRun();
            return false;
        }
        done.push_back(sub);
    }
    // A run starts inactive and disabled. Setup does not activate; that is left to _activate and
    // _enable.
    enabled_ = false;
    activeCount_ = 0;
    executionInfo_.lastExecutionTime = -1;
    executionInfo_.lastExecutionFrame = 0xFFFFFFFFull;
    executionInfo_.activationTime = -1;
    executionInfo_.inputsChanged = false;
    executionInfo_.directInputChanged = false;
    VXArray* frames = executionInfo_.iterationFrames.get();
    for (size_t i = 0; i < frames->count() * frames->elementSize(); ++i) frames->data<uint32_t>()[i] = 0xFFFFFFFFu;
    frame0_ = 0xFFFFFFFFu;
    if (insideIterator(this)) _setFlags(kVXNodeFlagInsideIterator);
    return true;
}

// The patches an activation (or deactivation) of this patch spreads to, in the order it reaches
// them: its enabled consumer subpatches when it is a consumer itself (entries with `consumer` set,
// whose condition is asked when the walk comes to them), the patches feeding the subpatches'
// Enable inputs, the patches behind its published outputs and the patches feeding its inputs.
void VXPatch::spreadActivation(std::vector<ActivationStep>& out) const {
    // A patch may be listed more than once, say when it feeds two inputs. Activation and
    // deactivation count each entry alike, so the entries balance.
    out.clear();
    for (VXPatch* sub : subpatches()) {
        if (!sub->isConsumer()) continue;
        if (isConsumer()) out.push_back({sub, true});
        if (VXBooleanPort* enable = sub->_enableInput())
            if (VXPort* feeding = enable->_connectedPort())
                if (VXPatch* p = feeding->parentPatch()) out.push_back({p, false});
    }
    for (GFPort* p : outputPorts())
        if ((p->_flags() & kVXPortFlagPublished) && p->originalPort())
            if (VXPatch* owner = ownerOf(p->originalPort())) out.push_back({owner, false});
    for (GFPort* p : inputPorts())
        if (VXPort* port = asPort(p); port && port->_connectedPort())
            if (VXPatch* owner = port->_connectedPort()->parentPatch()) out.push_back({owner, false});
}

// This patch's own step of an activation: answers whether the activation spreads on from it.
bool VXPatch::activateOne() {
    if (!renderingInfo_) GFThrowException(this, "_activate", KsGenericException, "Patch is not running");
    // The count stands for how many users need the patch. Fed to two active consumers it reaches
    // 2, while enable ran and the activation spread only at the first.
    if (activeCount_ > 0) {
        ++activeCount_;
        return false;
    }
    if (executionFlags_ & kVXExecutionFlagActivating) return false;
    enable(renderingInfo_->context());
    activeCount_ = 1;
    ++renderingInfo_->activePatchCount;
    if (renderingInfo_->flags & kVXRenderingFlagPostExecutionNotifications)
        KsNotificationCenter::defaultCenter().post(VXPatchDidActivateNotification, this);
    return true;
}

bool VXPatch::deactivateOne() {
    if (!renderingInfo_) GFThrowException(this, "_deactivate", KsGenericException, "Patch is not running");
    if (activeCount_ == 0) GFThrowException(this, "_deactivate", KsGenericException, "Patch is not active");
    // Other users remain, so only the count drops: of two activations the first _deactivate takes
    // it from 2 to 1, and the second runs disable and spreads on.
    if (activeCount_ >= 2) {
        --activeCount_;
        return false;
    }
    if (executionFlags_ & kVXExecutionFlagActivating) return false;
    disable(renderingInfo_->context());
    activeCount_ = 0;
    executionInfo_.activationTime = -1;
    // Tested for zero because the counter is shared by the whole run and would wrap if lowered
    // further.
    if (renderingInfo_->activePatchCount) --renderingInfo_->activePatchCount;
    if (renderingInfo_->flags & kVXRenderingFlagPostExecutionNotifications)
        KsNotificationCenter::defaultCenter().post(VXPatchDidDeactivateNotification, this);
    return true;
}

// The activation spreads depth first, in the order a patch lists what it reaches, with a stack of
// its own rather than the thread's: patches may be linked in a chain of any length. A patch is
// marked while the patches it reaches are activated, so that a cycle of links ends.
void VXPatch::spreadFrom(bool activate) {
    // The patch's own step comes first. When it only changes the count, the patches it depends on
    // are left as they are.
    if (!(activate ? activateOne() : deactivateOne())) return;
    struct Level {
        VXPatch* patch;
        std::vector<ActivationStep> next;
        size_t at = 0;
    };
    std::vector<Level> stack;
    auto open = [&](VXPatch* p) {
        // Marked before its list is gathered and followed; the mark goes when its level is popped,
        // or in the handler below when a hook throws.
        p->executionFlags_ |= kVXExecutionFlagActivating;
        stack.push_back({p, {}, 0});
        p->spreadActivation(stack.back().next);
    };
    try {
        open(this);
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.at == level.next.size()) {
                level.patch->executionFlags_ &= ~kVXExecutionFlagActivating;
                stack.pop_back();
                continue;
            }
            const ActivationStep step = level.next[level.at++];
            VXPatch* p = step.patch;
            // Asked here rather than when the list was gathered, because steps in between may have
            // changed the patch. A consumer whose Enable is off is passed over, and on
            // deactivation so is one that is not active.
            if (step.consumer && !(p->_enabled() && (activate || p->activeCount_ > 0))) continue;
            // deactivateOne throws on an inactive or stopped patch. During _cleanup a feeding
            // sibling may already have been cleaned up, with its count at 0, and is passed over
            // here.
            if (!activate && p->activeCount_ == 0) continue;
            if (activate ? p->activateOne() : p->deactivateOne()) open(p);
        }
    } catch (...) {
        // Patches still on the stack are the ones still marked. Left in place, the marks would
        // make later activations of them stop short.
        for (Level& level : stack) level.patch->executionFlags_ &= ~kVXExecutionFlagActivating;
        throw;
    }
}

void VXPatch::_activate() { spreadFrom(true); }

void VXPatch::_deactivate() {
    if (!renderingInfo_) GFThrowException(this, "_deactivate", KsGenericException, "Patch is not running");
    if (activeCount_ == 0) GFThrowException(this, "_deactivate", KsGenericException, "Patch is not active");
    spreadFrom(false);
}

void VXPatch::_enable() {
    if (!renderingInfo_) GFThrowException(this, "_enable", KsGenericException, "Patch is not running");
    if (!isConsumer()) GFThrowException(this, "_enable", KsGenericException, "Patch is not a consumer");
    if (enabled_) GFThrowException(this, "_enable", KsGenericException, "Patch is already enabled");
    _activate();
    // Set after the activation, so if a hook throws the patch does not count as enabled.
    enabled_ = true;
}

void VXPatch::_disable() {
    if (!renderingInfo_) GFThrowException(this, "_disable", KsGenericException, "Patch is not running");
    if (!isConsumer()) GFThrowException(this, "_disable", KsGenericException, "Patch is not a consumer");
    if (!enabled_) GFThrowException(this, "_disable", KsGenericException, "Patch is not enabled");
    // An enabled patch may be inactive: deactivating a consumer parent takes the activation away
    // from its subpatches but leaves their enabled_ as it is.
    if (activeCount_ > 0) _deactivate();
    enabled_ = false;
}

void VXPatch::_cleanup() {
    if (!renderingInfo_) GFThrowException(this, "_cleanup", KsGenericException, "Patch is not running");
    // Subpatches go first, the reverse of _setup, so this patch's hooks still have their run in
    // place when its turn comes. Ones that are not running are passed over, since _cleanup throws
    // on them.
    for (VXPatch* sub : subpatches())
        if (sub->isRendering()) sub->_cleanup();
    if (activeCount_ > 0) {
        // Makes this the last deactivation however many were counted: a patch at 3 goes straight
        // to 0, with its disable hook run once.
        activeCount_ = 1;
        _deactivate();
    }
    cleanup(renderingInfo_->context());
    // Values that came in over a link are dropped, while an unconnected virtual input keeps its
    // own. The outputs are cleared whether linked or not.
    for (GFPort* p : inputPorts())
        if (auto* v = ksCast<VXVirtualPort>(p); v && v->_connectedPort()) v->setRawValue(KsValue());
    for (GFPort* p : outputPorts())
        if (auto* v = ksCast<VXVirtualPort>(p)) v->setRawValue(KsValue());
    activeCount_ = 0;
    enabled_ = false;
    releaseRun();
}

// Runs the hooks as if the run had ended and begun again, without touching the activation count,
// the ports or other patches. An inactive patch gets only cleanup and setup, and one outside a run
// nothing.
void VXPatch::_resetExecution() {
    if (!renderingInfo_) return;
    VXContext* context = renderingInfo_->context();
    if (activeCount_ > 0) disable(context);
    cleanup(context);
    if (!setup(context))
        GFThrowException(this, "_resetExecution", KsInternalInconsistencyException, "Inconsistent state");
    if (activeCount_ > 0) enable(context);
}

void VXPatch::setNeedsExecution() {
    if (!renderingInfo_) return;
    VXNoteValueChange();
    // The enclosing patches are marked as well, because the subpatch gets its turn through them.
    // Graph nodes that are not patches are stepped over.
    for (GFNode* n = this; n; n = n->graph())
        if (auto* p = ksCast<VXPatch>(n)) p->executionFlags_ |= kVXExecutionFlagNeedsExecution;
}

// Makes the inputs count as not yet fetched by clearing the frame marks, here and in the
// subpatches below.
void VXPatch::setForceInputsUpdate() {
    // Marks of frames gone by match no pull to come: the common change between two frames clears
    // nothing, rather than every mark of the subtree.
    if (renderingInfo_ && !renderingInfo_->marksMayBeCurrent()) return;
    executionFlags_ |= kVXExecutionFlagForceInputsUpdate;
    // Entries past index 0 exist only once an iteration index reached the patch.
    VXArray* frames = iterationFramesGrown_ ? executionInfo_.iterationFrames.get() : nullptr;
    if (frames)
        for (size_t i = 0; i < frames->count() * frames->elementSize(); ++i) frames->data<uint32_t>()[i] = 0xFFFFFFFFu;
    // The mark for the case without an iteration index, held apart from the array, so it is reset
    // even when the array was left alone.
    frame0_ = 0xFFFFFFFFu;
    if (!(engineClassBits() & 8)) return;
    // Every change of an unlinked input of a running patch comes here: the subpatches are walked
    // in place rather than gathered (a patch takes only patches as subpatches, see canAddNode).
    GFList* nodes = _nodes();
    for (size_t k = 0, n = nodes ? nodes->count() : 0; k < n; ++k) {
        auto* sub = static_cast<VXPatch*>(nodes->objectPtrAtIndex(k));
        // A subpatch already marked is not entered again, which keeps repeated changes to one
        // patch from walking its subtree each time.
        if (sub && !(sub->executionFlags_ & kVXExecutionFlagForceInputsUpdate)) sub->setForceInputsUpdate();
    }
}

// ---- rendering run ----

bool VXPatch::startRendering(VXContext* context, const KsDictionary* options) {
    return context && context->startRenderingPatch(this, options);
}
void VXPatch::stopRendering() {
    if (VXContext* c = renderingContext()) c->stopRenderingPatch(this);
}
void VXPatch::pauseRendering() {
    if (VXContext* c = renderingContext()) c->pauseRenderingPatch(this);
}
void VXPatch::resumeRendering() {
    if (VXContext* c = renderingContext()) c->resumeRenderingPatch(this);
}
// A frame holds the graph lock when a host installed one, so that values and edits from other
// threads land between frames, never inside one.
bool VXPatch::render(double time, const KsDictionary& arguments) {
    // Taken before the context is looked up, so a stop from another thread that holds the same
    // lock cannot come between the lookup and its use. A patch without a context answers false.
    GFGraphLockScope lock(this);
    VXContext* c = renderingContext();
    return c && c->renderPatch(this, time, arguments);
}
double VXPatch::nextExecutionTime(double time, const KsDictionary& arguments) {
    GFGraphLockScope lock(this);
    VXContext* c = renderingContext();
    // Outside a run the answer is 0.0, which cannot be told from a time of zero; a caller that
    // cares has to know whether the patch is rendering.
    return c ? c->nextExecutionTimeForPatch(this, time, arguments) : 0.0;
}
bool VXPatch::prerenderAtTime(double time, DySize hint, const KsDictionary& arguments) {
    GFGraphLockScope lock(this);
    VXContext* c = renderingContext();
    return c && c->prerenderPatch(this, time, hint, arguments);
}

void VXPatch::setRenderingFlags(uint32_t flags) {
    if (parentPatch() || !renderingInfo_)
        GFThrowException(this, "setRenderingFlags:", KsInternalInconsistencyException, "Inconsistent state");
    // Replaces the whole set of flags for the run, which the subpatches share through the
    // rendering info. The debugging bit is added afterwards, so a non-zero debugging level wins
    // over what the caller passed.
    renderingInfo_->flags = flags;
    if (GFDebuggingLevel() != 0) renderingInfo_->flags |= kVXRenderingFlagDebugging;
}

uint32_t VXPatch::renderingFlags() const {
    if (parentPatch() || !renderingInfo_)
        GFThrowException(this, "renderingFlags", KsInternalInconsistencyException, "Inconsistent state");
    return renderingInfo_->flags;
}

bool VXPatch::debuggingMode() const {
    // Unlike the two above this may be asked of a subpatch too, and it then reads the flags set on
    // the top patch.
    if (!renderingInfo_)
        GFThrowException(this, "debuggingMode", KsInternalInconsistencyException, "Inconsistent state");
    return renderingInfo_->flags & kVXRenderingFlagDebugging;
}

// ---- logging and safe mode ----

void VXPatch::_logMessage(const std::string& message) const {
    // Observers hear of the message before the base class logs it. The const_cast is there because
    // the sender of a notification is passed as non-const.
    KsNotificationCenter::defaultCenter().post(VXPatchLogMessageNotification, const_cast<VXPatch*>(this),
                                               KsDictionary{{"message", message}});
    GFGraph::_logMessage(message);
}

bool VXPatch::inSafeMode() const {
    // The answer comes from the ".options" entry of the user info. A missing entry, one that is
    // not a dictionary or one without the key all mean false.
    std::optional<KsValue> options = _getUserInfo(".options");
    const KsDictionary* d = options ? options->getIfDictionary() : nullptr;
    return d && d->findBool("enableSafeMode").value_or(false);
}

uint64_t VXPatchCountInTree(const VXPatch* patch) {
    if (!patch) return 0;
    // Counts the patch itself, so one with two subpatches, of which one holds a third, gives 4.
    // Null gives 0.
    uint64_t n = 1;
    for (VXPatch* sub : patch->subpatches()) n += VXPatchCountInTree(sub);
    return n;
}

bool VXIsSystemPort(const GFPort* port) { return port && (port->_flags() & kVXPortFlagSystem); }

// ---- coding and copying ----
// Input values of a top-level patch are not part of its state (they belong to a graph), so
// archives and copies carry them as the patch's input parameters.

void VXPatch::encodeWithCoder(KsCoder& coder) const {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "encodeWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedArchiver coders");
    GFGraph::encodeWithCoder(coder);
    // Written after the base class's part, under a key of its own that initWithCoder looks for
    // once the graph has been rebuilt.
    coder.encodeObject(KsValue(VXSavePatchInputParameters(this)), "inputParameters");
}

Ref<KsObject> VXPatch::initWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "initWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedUnarchiver decoders");
    Ref<KsObject> decoded = GFGraph::initWithCoder(coder);
    if (!decoded) return nullptr;
    KsValue parameters = coder.decodeObjectForKey("inputParameters");
    // An archive without the entry is accepted, and the patch keeps the input values its decoding
    // gave it.
    if (parameters.isNull()) return decoded;
    const KsDictionary* values = parameters.getIfDictionary();
    if (!values) {
        // The archive is outside input: a malformed entry fails the decode.
        if (auto* unarchiver = dynamic_cast<KsKeyedUnarchiver*>(&coder))
            unarchiver->failWithMessage("a patch's \"inputParameters\" is not a dictionary");
        return nullptr;
    }
    VXPatch* patch = ksCast<VXPatch>(decoded.get());
    if (!patch) return decoded;
    // Restoring sets values on a patch nobody has received yet, so observers are not told.
    // Notifications go back on before the result is examined, on success and on failure alike.
    patch->disableNotifications();
    std::string refused;
    bool ok = detail::restorePatchInputParameters(patch, *values, &refused);
    patch->enableNotifications();
    // Values that cannot be restored do not fail the decode: the patch is returned and the refused
    // input is named in the log. This differs from a malformed entry above, which gives null.
    if (!ok) {
        std::optional<std::string> key = patch->key();
        patch->logMessage("Input parameters restoration failed on %@: %@",
                          key ? KsFormat("the patch \"%@\"", *key) : std::string("a patch"), refused);
    }
    return decoded;
}

Ref<GFNode> VXPatch::copy() const {
    Ref<GFNode> copied = GFGraph::copy();
    auto* patch = ksCast<VXPatch>(copied.get());
    if (!patch) return copied;
    patch->disableNotifications();
    // The values are carried over by saving them from this patch and restoring them into the copy,
    // the same form the archive uses.
    VXRestorePatchInputParameters(patch, VXSavePatchInputParameters(this));
    patch->enableNotifications();
    // Carries the options over, so inSafeMode gives the same answer for the copy as for this
    // patch.
    if (const KsDictionary* info = _userInfo())
        if (const KsValue* options = info->find(".options")) patch->userInfo().set(".options", *options);
    return copied;
}
