// Moving compositions between dictionaries and live root patches, and the values of a root
// patch's published inputs.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "graph/GFDictionaryUtilities.h"
#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFLogPrivate.h"
#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/url/KsURL.h"
#include "runtime/VXCompositionEditing.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionFilePrivate.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXPort.h"

namespace {

thread_local int tLoadDepth = 0;

struct LoadDepthScope {
    LoadDepthScope() { ++tLoadDepth; }
    ~LoadDepthScope() { --tLoadDepth; }
};

// Restores the thread's load state whatever way the load ends.
struct LoadStateScope {
    LoadStateScope(bool loadAttributes, bool safe) : safe_(safe) {
        previous_ = VXPatch::setShouldLoadAttributes(loadAttributes);
        if (safe_) EnterSafeMode();
    }
    ~LoadStateScope() {
        if (safe_) ExitSafeMode();
        VXPatch::setShouldLoadAttributes(previous_);
    }
    bool previous_;
    bool safe_;
};

// How deeply the macro patches of a state nest (1 for a state without subpatch states), counted
// without recursion; stops counting beyond `limit`.
int stateDepth(const KsDictionary& state, int limit) {
    std::vector<std::pair<const KsDictionary*, int>> pending{{&state, 1}};
    int deepest = 0;
    while (!pending.empty()) {
        auto [current, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (deepest > limit) return deepest;
        const KsArray* nodes = current->findArray("nodes");
        if (!nodes) continue;
        for (const KsValue& entry : *nodes)
            if (const KsDictionary* record = entry.getIfDictionary())
                if (const KsDictionary* sub = record->findDict("state")) pending.push_back({sub, depth + 1});
    }
    return deepest;
}

bool isSystemInput(const GFPort* port) {
    return (port->_flags() & kVXPortFlagSystem) && !(port->_flags() & kVXPortFlagPublished);
}

// Whether the port, or a port publishing it further up, takes its value from a link.
bool isFedByLink(const VXPort* port) {
    for (const VXPort* p = port; p; p = reinterpret_cast<const VXPort*>(p->proxyPort()))
        if (p->_connectedPort()) return true;
    return false;
}

VXPort* resolvePublished(VXPort* port) {
    VXPort* p = port;
    while (p && (p->_flags() & kVXPortFlagPublished)) p = ksCast<VXPort>(p->originalPort());
    return p;
}

std::optional<KsDictionary> patchToComposition(const VXPatch* patch, bool flatten) {
    if (!patch) return std::nullopt;
    VXPatch* mutablePatch = const_cast<VXPatch*>(patch);
    bool hadFlag = patch->_flags() & GFNode::kFlattenWhileSaving;
    if (flatten) mutablePatch->_setFlags(GFNode::kFlattenWhileSaving);
    std::optional<KsDictionary> state;
    {
        KsScopeExit restore([&] {
            if (flatten && !hadFlag) mutablePatch->_unsetFlags(GFNode::kFlattenWhileSaving);
        });
        state = patch->state();
    }
    if (!state) return std::nullopt;

    KsDictionary root{{"class", patch->className()}};
    if (patch->identifier()) root.set("identifier", *patch->identifier());
    if (!state->empty()) root.set("state", *state);
    KsDictionary composition{{VXCompositionRootPatchKey, root}};
    if (!flatten)
        if (std::optional<KsDictionary> virtualPatches = VXPatchVirtualPatches(patch))
            composition.set(VXCompositionVirtualPatchesKey, *virtualPatches);
    composition.set(VXCompositionFrameworkVersionKey, VXFrameworkVersionString());
    KsDictionary parameters = VXSavePatchInputParameters(patch);
    if (!parameters.empty()) composition.set(VXCompositionInputParametersKey, parameters);
    KsDictionary portAttributes;
    auto addPorts = [&](const std::vector<GFPort*>& ports) {
        for (GFPort* port : ports) {
            std::optional<KsDictionary> attributes;
            if (const KsDictionary* info = port->_userInfo())
                attributes = GFDictionaryStripDotEntries(*info);
            else
                attributes = port->attributes();
            std::optional<std::string> key = port->key();
            if (attributes && !attributes->empty() && key) portAttributes.set(*key, *attributes);
        }
    };
    addPorts(patch->inputPorts());
    addPorts(patch->outputPorts());
    if (!portAttributes.empty()) composition.set(VXCompositionPortAttributesKey, portAttributes);
    return composition;
}

}  // namespace

std::optional<KsDictionary> VXPatchToComposition(const VXPatch* patch) { return patchToComposition(patch, false); }

std::optional<KsDictionary> VXPatchToFlattenedComposition(const VXPatch* patch) {
    return patchToComposition(patch, true);
}

std::optional<KsDictionary> VXCompositionFromPatch(const VXPatch* patch) {
    NotifyDeprecatedAPI("VXCompositionFromPatch");
    return VXPatchToComposition(patch);
}

Ref<VXPatch> VXPatchFromComposition(const KsDictionary* composition, bool* success) {
    return VXPatchFromCompositionWithOptions(composition, nullptr, success);
}

namespace {

// The options of one load, read once.
struct LoadOptions {
    KsDictionary given;
    bool safe = false;
    bool loadAttributes = false;
    bool localize = false;
    bool restoreUserInfo = true;
};

LoadOptions readOptions(const KsDictionary* options) {
    LoadOptions o;
    o.given = options ? *options : KsDictionary();
    o.safe = o.given.findBool(VXCompositionEnableSafeModeOption).value_or(false);
    o.loadAttributes = o.given.findBool(VXCompositionShouldLoadAttributesOption).value_or(false);
    o.localize = o.given.findBool(VXCompositionLocalizeInterfaceOption).value_or(false);
    o.restoreUserInfo = o.safe ? false : o.given.findBool(VXCompositionRestoreUserInfoOption).value_or(true);
    if (EditCompositions()) o.restoreUserInfo = o.loadAttributes = true;
    return o;
}

KsValue pathOf(const KsDictionary& composition) {
    const std::string* path = composition.findString(VXCompositionPathKey);
    return path ? KsValue(*path) : KsValue::null();
}

// The composition as messages name it: by its file, or as read from data.
std::string named(const KsDictionary& composition) {
    const std::string* path = composition.findString(VXCompositionPathKey);
    return path ? KsFormat("composition \"%@\"", *path) : std::string("composition given as data");
}

// The saved port attributes to apply after the load, or null; sets `forceAttributes` when an old
// composition needs its attributes loaded with its patches.
const KsDictionary* savedPortAttributes(const KsDictionary& composition, const LoadOptions& o, bool& forceAttributes) {
    forceAttributes = o.loadAttributes;
    // The root's saved port attributes apply whether or not the patches load their own: a file an
    // editor saved keeps its published ports' names.
    const KsDictionary* portAttributes = composition.findDict(VXCompositionPortAttributesKey);
    if (portAttributes) return portAttributes;
    if (o.loadAttributes) return nullptr;
    const std::string* version = composition.findString(VXCompositionFrameworkVersionKey);
    const KsDictionary* rootRecord = composition.findDict(VXCompositionRootPatchKey);
    const KsDictionary* rootState = rootRecord ? rootRecord->findDict("state") : nullptr;
    bool recent = version && !(*version < std::string("85"));
    bool published =
        rootState && (rootState->contains("publishedInputPorts") || rootState->contains("publishedOutputPorts"));
    if (!recent && (published || o.restoreUserInfo)) {
        forceAttributes = true;
        if (GFLogWarnings())
            GFLog("<WARNING> Force loading attributes for %@ %@", named(composition),
                  version ? KsFormat("of version '%@'", *version) : std::string("of no version"));
    }
    return nullptr;
}

// What a load creates: patches, and bytes of restored state (estimated from the dictionaries).
struct LoadCost {
    size_t patches = 0;
    size_t bytes = 0;
    void add(const LoadCost& other, const VXCompositionLoadLimits& limits) {
        patches = std::min(patches + other.patches, limits.patches + 1);
        bytes = std::min(bytes + other.bytes, limits.bytes + 1);
    }
    // The reason the cost is over the limits, or nothing.
    std::optional<std::string> excess(const VXCompositionLoadLimits& limits) const {
        if (patches > limits.patches) return KsFormat("it would create more than %zu patches", limits.patches);
        if (bytes > limits.bytes) return KsFormat("it would restore more than %zu MiB of state", limits.bytes >> 20);
        return std::nullopt;
    }
};

// The bytes a property-list value takes, roughly, counted without recursion.
size_t estimatedBytes(const KsValue& root) {
    size_t bytes = 0;
    std::vector<const KsValue*> pending;
    pending.reserve(64);
    // Scalars, text and data are counted where they are met; only containers wait in the list.
    // Inlined in each loop: a state holds many small values.
    auto count = [&](const KsValue& v) __attribute__((always_inline)) {
        bytes += 16;
        switch (v.type()) {
            case KsValueType::String: bytes += v.getIfString()->size(); break;
            case KsValueType::Data: bytes += v.getIfData()->size(); break;
            case KsValueType::Array:
            case KsValueType::Dictionary: pending.push_back(&v); break;
            default: break;
        }
    };
    count(root);
    while (!pending.empty()) {
        const KsValue* v = pending.back();
        pending.pop_back();
        if (const KsArray* array = v->getIfArray()) {
            for (const KsValue& e : *array) count(e);
        } else {
            for (const auto& [key, e] : *v->getIfDictionary()) {
                bytes += key.size();
                count(e);
            }
        }
    }
    return bytes;
}

// Calls `visit` with each node record of the composition's root state, at every depth of macro
// patches, without recursion.
template <class Visit>
void forEachNodeRecord(const KsDictionary& composition, Visit visit) {
    const KsDictionary* rootRecord = composition.findDict(VXCompositionRootPatchKey);
    const KsDictionary* rootState = rootRecord ? rootRecord->findDict("state") : nullptr;
    std::vector<const KsDictionary*> pending;
    if (rootState) pending.push_back(rootState);
    while (!pending.empty()) {
        const KsDictionary* state = pending.back();
        pending.pop_back();
        const KsArray* nodes = state->findArray("nodes");
        if (!nodes) continue;
        for (const KsValue& entry : *nodes)
            if (const KsDictionary* record = entry.getIfDictionary()) {
                if (!visit(*record)) return;
                if (const KsDictionary* sub = record->findDict("state")) pending.push_back(sub);
            }
    }
}

// What one composition creates by itself below its root patch (which is a node of the composition
// that uses it, or the one patch of the outermost load): its patches and its state, without what
// the virtual patches and composition-file patches it uses create.
LoadCost ownCost(const KsDictionary& composition) {
    LoadCost cost{0, estimatedBytes(KsValue(composition))};
    forEachNodeRecord(composition, [&](const KsDictionary&) {
        ++cost.patches;
        return true;
    });
    return cost;
}

// What a composition creates with the virtual patches it carries unfolded in place, found before
// anything is created. Each virtual patch is reckoned once, however often it is used: a small file
// whose virtual patches use each other several times over is refused at once.
class Unfolding {
public:
    explicit Unfolding(const VXCompositionLoadLimits& limits) : limits_(limits) {}
    std::optional<LoadCost> of(const KsDictionary& composition) {
        std::optional<LoadCost> cost = unfold(composition, "", 1);
        if (cost) cost->add(LoadCost{1, 0}, limits_);  // the root patch
        return cost;
    }
    const std::string& failure() const { return failure_; }
    // What the composition given to `of` creates by itself, once `of` answered.
    const LoadCost& ownOfOutermost() const { return outermostOwn_; }

private:
    std::optional<LoadCost> unfold(const KsDictionary& composition, const std::string& name, int depth) {
        if (auto it = known_.find(&composition); it != known_.end()) return it->second;
        if (depth > kVXMaxCompositionLoadDepth)
            return fail(KsFormat("compositions are nested more than %d levels deep", kVXMaxCompositionLoadDepth));
        if (!open_.insert(&composition).second) return fail(KsFormat("the virtual patch \"%@\" uses itself", name));
        const KsDictionary* own = composition.findDict(VXCompositionVirtualPatchesKey);
        if (own) scopes_.push_back(own);
        LoadCost cost = ownCost(composition);
        if (depth == 1) outermostOwn_ = cost;
        auto use = [&](const KsDictionary& record) {
            const std::string* cls = record.findString("class");
            const std::string* identifier = record.findString("identifier");
            if (!cls) return true;
            std::string used = identifier && !identifier->empty() ? *cls + ":" + *identifier : *cls;
            const KsDictionary* virtualPatch = find(used);
            if (!virtualPatch) return true;
            std::optional<LoadCost> inner = unfold(*virtualPatch, used, depth + 1);
            if (!inner) return false;
            cost.add(*inner, limits_);
            if (std::optional<std::string> excess = cost.excess(limits_)) {
                fail(*excess);
                return false;
            }
            return true;
        };
        bool ok = true;
        // With no virtual patch in scope no record can name one.
        if (!scopes_.empty()) {
            if (const KsDictionary* rootRecord = composition.findDict(VXCompositionRootPatchKey)) ok = use(*rootRecord);
            if (ok) forEachNodeRecord(composition, [&](const KsDictionary& record) { return ok = use(record); });
        }
        if (own) scopes_.pop_back();
        open_.erase(&composition);
        if (!ok) return std::nullopt;
        known_[&composition] = cost;
        return cost;
    }

    const KsDictionary* find(const std::string& name) const {
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
            if (const KsDictionary* c = (*it)->findDict(name)) return c;
        return nullptr;
    }

    std::nullopt_t fail(std::string reason) {
        if (failure_.empty()) failure_ = std::move(reason);
        return std::nullopt;
    }

    VXCompositionLoadLimits limits_;
    std::vector<const KsDictionary*> scopes_;
    std::map<const KsDictionary*, LoadCost> known_;
    std::set<const KsDictionary*> open_;
    std::string failure_;
    LoadCost outermostOwn_;
};

// The load under way on this thread, with the compositions it loads inside (virtual patches,
// composition-file patches): what they created so far and why the whole load fails, once one of
// them went over the limits.
struct LoadUnderWay {
    VXCompositionLoadLimits limits;
    LoadCost spent;
    std::string failure;
    std::map<VXCompositionFileIdentity, KsDictionary> files;
};
thread_local LoadUnderWay* tLoad = nullptr;

// Whether this load may go ahead; logs and records the reason when it may not.
bool admitLoad(const KsDictionary& composition, const KsDictionary* rootState, bool outermost) {
    std::string reason;
    if (!tLoad->failure.empty()) return false;
    std::optional<LoadCost> own;
    if (rootState && stateDepth(*rootState, GFGraph::kMaxStateDepth) > GFGraph::kMaxStateDepth) {
        reason = KsFormat("macro patches are nested more than %d levels deep", GFGraph::kMaxStateDepth);
    } else if (tLoadDepth >= kVXMaxCompositionLoadDepth) {
        reason = KsFormat("compositions are nested more than %d levels deep", kVXMaxCompositionLoadDepth);
    } else if (outermost) {
        Unfolding unfolding(tLoad->limits);
        if (!unfolding.of(composition))
            reason = unfolding.failure();
        else
            own = unfolding.ownOfOutermost();  // the unfolding counted it already
    }
    if (reason.empty()) {
        tLoad->spent.add(own ? *own : ownCost(composition), tLoad->limits);
        if (outermost) tLoad->spent.add(LoadCost{1, 0}, tLoad->limits);  // the root patch
        if (std::optional<std::string> excess = tLoad->spent.excess(tLoad->limits)) reason = *excess;
    }
    if (reason.empty()) return true;
    tLoad->failure = reason;
    GFLogError("Could not load %@: %@", named(composition), reason);
    return false;
}

// What a property-list value is, in a message: "a string", "an array".
std::string kindOf(const KsValue& value) {
    switch (value.type()) {
        case KsValueType::Null: return "nothing";
        case KsValueType::Boolean: return "a boolean";
        case KsValueType::Number: return "a number";
        case KsValueType::String: return "a string";
        case KsValueType::Data: return "data";
        case KsValueType::Date: return "a date";
        case KsValueType::Array: return "an array";
        case KsValueType::Dictionary: return "a dictionary";
        default: return "an object";
    }
}

// Makes the root patch the record names; null (logged) when the record is missing or malformed, or
// names no patch class.
Ref<VXPatch> instantiateRoot(const KsDictionary& composition) {
    const KsValue* record = composition.find(VXCompositionRootPatchKey);
    const KsDictionary* rootRecord = record ? record->getIfDictionary() : nullptr;
    if (!rootRecord) {
        GFLogError("Could not load %@: %@", named(composition),
                   record ? KsFormat("its root patch (\"%s\") is %@, not a dictionary", VXCompositionRootPatchKey,
                                     kindOf(*record))
                          : KsFormat("it has no root patch (\"%s\")", VXCompositionRootPatchKey));
        return nullptr;
    }
    const KsValue* classValue = rootRecord->find("class");
    const std::string* className = classValue ? classValue->getIfString() : nullptr;
    const std::string* identifier = rootRecord->findString("identifier");
    if (!className || className->empty()) {
        GFLogError("Could not load %@: its root patch has %@", named(composition),
                   classValue ? KsFormat("a \"class\" that is not a class name (%@)", *classValue)
                              : std::string("no \"class\""));
        return nullptr;
    }
    VXPatchRegistry::patchManager();  // the built-in patch classes register on first use
    Ref<GFNode> node =
        GFNodeManager::instantiateNodeWithClassName(*className, identifier ? GFIdentifier(*identifier) : std::nullopt);
    Ref<VXPatch> root = ksCast<VXPatch>(node);
    // A node of another namespace's class is no root patch: it is dropped here.
    if (!root)
        GFLog("Could not create patch of class \"%@\" with identifier \"%@\"", *className,
              identifier ? KsValue(*identifier) : KsValue::null());
    return root;
}

// Restores the root's state (when it has one) with the composition's virtual patches at hand, then
// the values of its inputs. False when either was not restored completely.
bool restoreRoot(VXPatch* root, const KsDictionary& composition, const KsDictionary* rootState) {
    root->disableNotifications();
    KsScopeExit enable([root] { root->enableNotifications(); });
    bool ok = true;
    const KsDictionary* virtualPatches = composition.findDict(VXCompositionVirtualPatchesKey);
    if (virtualPatches) {
        VXNodeManager* registry = VXPatchRegistry::patchManager();
        for (const auto& [name, entry] : *virtualPatches)
            if (const KsDictionary* c = entry.getIfDictionary(); c && !registry->isNodeRegisteredWithName(name))
                registry->loadPlugInFromComposition(*c, name);
    }
    VXPatchRegistry::VirtualPatchScope scope(virtualPatches);
    if (rootState && !root->setState(*rootState)) {
        GFLog("State restoration failed on %@", root);
        ok = false;
    }
    if (const KsDictionary* parameters = composition.findDict(VXCompositionInputParametersKey))
        if (std::string refused; !detail::restorePatchInputParameters(root, *parameters, &refused)) {
            GFLog("Input parameters restoration failed on %@: %@", named(composition), refused);
            ok = false;
        }
    return ok;
}

// Makes and restores the root patch under the load's thread state; exceptions are logged and give
// null. `success` is written once a root patch exists.
Ref<VXPatch> buildRoot(const KsDictionary& composition, const LoadOptions& o, bool forceAttributes, bool* success) {
    LoadStateScope loadState(forceAttributes, o.safe);
    try {
        Ref<VXPatch> root = instantiateRoot(composition);
        if (!root) return nullptr;
        if (!o.restoreUserInfo) root->_setFlags(GFNode::kUserInfoNotRestoredBelow);
        if (success) *success = true;
        const KsDictionary* rootRecord = composition.findDict(VXCompositionRootPatchKey);
        // A root without a state of its own (no state keys, no subpatches) still has its input values.
        const KsDictionary* rootState = rootRecord->findDict("state");
        if (rootState && rootState->empty()) rootState = nullptr;
        const bool hasParameters = composition.findDict(VXCompositionInputParametersKey);
        if ((rootState || hasParameters) && !restoreRoot(root.get(), composition, rootState) && success)
            *success = false;
        // What is there in another kind than a dictionary restores nothing: the load is partial.
        const struct {
            const KsDictionary* record;
            const char* key;
            const char* whose;
        } saved[] = {{rootRecord, "state", "its root patch's"},
                     {&composition, VXCompositionInputParametersKey, "its"},
                     {&composition, VXCompositionPortAttributesKey, "its"},
                     {&composition, VXCompositionVirtualPatchesKey, "its"}};
        for (const auto& [record, key, whose] : saved)
            if (const KsValue* value = record->find(key); value && !value->getIfDictionary()) {
                GFLogError("Could not load %@: %s \"%s\" is %@, not a dictionary", named(composition), whose, key,
                           kindOf(*value));
                if (success) *success = false;
            }
        return root;
    } catch (const KsException& e) {
        GFLog("EXCEPTION IGNORED: %@", std::string(e.what()));
    } catch (const std::exception& e) {
        GFLog("EXCEPTION IGNORED: %@", std::string(e.what()));
    }
    return nullptr;
}

// What follows a successful load: the notification, the kept options, the saved port attributes,
// localized port names and the editing information.
void finishRoot(VXPatch* root, const KsDictionary& composition, const LoadOptions& o,
                const KsDictionary* portAttributes) {
    KsNotificationCenter::defaultCenter().post(GFStateDidFinishLoadingNotification, root);
    KsDictionary keptOptions = o.given;
    if (o.safe && !keptOptions.contains(VXCompositionResourceURLDelegateOption))
        keptOptions.set(VXCompositionResourceURLDelegateOption, KsClassObject::valueOf(VXPatch::staticClass()));
    if (!keptOptions.empty()) root->userInfo().set(".options", keptOptions);
    if (portAttributes) {
        auto apply = [&](const std::vector<GFPort*>& ports) {
            for (GFPort* port : ports) {
                std::optional<std::string> key = port->key();
                const KsDictionary* saved = key ? portAttributes->findDict(*key) : nullptr;
                // A port that shows other attributes than the file saved (made without the class's
                // attributes, say) takes the file's, so that the next save writes them again.
                std::optional<KsDictionary> own = port->attributes();
                if (!saved || (own && *own == *saved)) continue;
                KsDictionary merged = *saved;
                if (const KsDictionary* previous = port->_userInfo())
                    for (const auto& [k, v] : *previous) merged.set(k, v);
                // Shown as the port's, but the file's: a save keeps them with the file's attributes
                // and not a second time in the port's own state.
                merged.set(GFUserInfoFileAttributesKey, *saved);
                port->setUserInfo(merged);
            }
        };
        apply(root->inputPorts());
        apply(root->outputPorts());
    }
    if (o.localize) {
        for (GFPort* port : root->inputPorts())
            if (VXPort* p = ksCast<VXPort>(port)) LocalizePortInfo(p);
        for (GFPort* port : root->outputPorts())
            if (VXPort* p = ksCast<VXPort>(port)) LocalizePortInfo(p);
    }
    if (EditCompositions()) {
        root->userInfo().set(VXCompositionLocationKey, pathOf(composition));
        root->userInfo().set(".editor", KsValue::null());
        VXCompositionEditingDidLoadPatch(root);
    }
}

}  // namespace

std::map<VXCompositionFileIdentity, KsDictionary>* VXCompositionFilesOfLoad() {
    return tLoad ? &tLoad->files : nullptr;
}

VXCompositionLoadLimits VXCompositionLocalLoadLimits() {
    static const VXCompositionLoadLimits limits = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        const uint64_t memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
        // A quarter of the memory, for the patches and their ports, and for the restored state.
        const uint64_t budget = memory / 4;
        VXCompositionLoadLimits l;
        l.patches = std::max<uint64_t>(l.patches, budget / kVXCompositionBytesPerLoadedPatch);
        l.bytes = std::max<uint64_t>(l.bytes, budget);
        return l;
    }();
    return limits;
}

Ref<VXPatch> VXPatchFromCompositionWithOptions(const KsDictionary* composition, const KsDictionary* options,
                                               bool* success) {
    return VXPatchFromCompositionWithAccount(composition, options, nullptr, success);
}

Ref<VXPatch> VXPatchFromCompositionWithAccount(const KsDictionary* composition, const KsDictionary* options,
                                               VXCompositionLoadAccount* account, bool* success) {
    LoadOptions o = readOptions(options);
    if (!composition) return nullptr;
    if (GFDebuggingLevel() & 1) {
        const std::string* version = composition->findString(VXCompositionFrameworkVersionKey);
        GFDebug("Creating patch from %@ %@ with options:\n%@", named(*composition),
                version ? KsFormat("of version '%@'", *version) : std::string("of no version"), KsValue(o.given));
    }
    bool forceAttributes = false;
    const KsDictionary* portAttributes = savedPortAttributes(*composition, o, forceAttributes);

    // The outermost load keeps the account of everything the loads inside it create.
    LoadUnderWay load;
    bool outermost = !tLoad;
    if (outermost) tLoad = &load;
    // Inside another load the outer one keeps the account.
    if (!outermost) account = nullptr;
    if (account) load.spent = LoadCost{account->patches, account->bytes};
    // A file opened here goes as far as the machine's memory allows; what may come from elsewhere
    // (safe mode, compositions loaded by running compositions) keeps the fixed limits.
    if (outermost && !o.safe && !account) load.limits = VXCompositionLocalLoadLimits();
    KsScopeExit endLoad([outermost] {
        if (outermost) tLoad = nullptr;
    });
    const KsDictionary* rootRecord = composition->findDict(VXCompositionRootPatchKey);
    if (!admitLoad(*composition, rootRecord ? rootRecord->findDict("state") : nullptr, outermost)) return nullptr;

    Ref<VXPatch> root;
    {
        LoadDepthScope depth;
        root = buildRoot(*composition, o, forceAttributes, success);
    }
    // A load inside this one went over the limits: the graph is incomplete, so none is answered.
    if (root && !tLoad->failure.empty()) {
        if (outermost) GFLogError("Could not load %@: %@", named(*composition), tLoad->failure);
        if (success) *success = false;
        root.reset();
    }
    if (!root) return nullptr;
    finishRoot(root.get(), *composition, o, portAttributes);
    if (account) *account = VXCompositionLoadAccount{load.spent.patches, load.spent.bytes};
    return root;
}

KsDictionary VXSavePatchInputParameters(const VXPatch* patch) {
    KsDictionary values;
    if (!patch) return values;
    for (GFPort* port : patch->inputPorts()) {
        VXPort* input = ksCast<VXPort>(port);
        if (!input || isSystemInput(input) || isFedByLink(input)) continue;
        VXPort* original = resolvePublished(input);
        std::optional<std::string> key = input->key();
        if (!original || !key) continue;
        std::optional<KsValue> value = original->stateValue();
        if (value && !value->isNull()) values.set(*key, *value);
    }
    return values;
}

bool VXRestorePatchInputParameters(VXPatch* patch, const KsDictionary& values) {
    return detail::restorePatchInputParameters(patch, values, nullptr);
}

bool detail::restorePatchInputParameters(VXPatch* patch, const KsDictionary& values, std::string* refused) {
    if (refused) refused->clear();
    if (!patch || values.empty() || patch->inputPorts().empty()) return true;
    std::vector<std::string> refusing;
    bool ok = true;
    bool changed = false;
    for (GFPort* port : patch->inputPorts()) {
        VXPort* input = ksCast<VXPort>(port);
        std::optional<std::string> key = input ? input->key() : std::nullopt;
        const KsValue* value = key ? values.find(*key) : nullptr;
        if (!value || isSystemInput(input) || isFedByLink(input)) continue;
        VXPort* original = resolvePublished(input);
        if (!original) continue;
        uint64_t before = original->_timestamp();
        GFNode* node = original->node();
        if (node) node->disableNotifications();
        bool accepted = original->setStateValue(*value);
        if (node) node->enableNotifications();
        if (!accepted) {
            ok = false;
            refusing.push_back("\"" + *key + "\"");
        }
        if (original->_timestamp() != before) changed = true;
    }
    if (changed) patch->stateUpdated();
    if (refused && !refusing.empty()) {
        std::string list = refusing.back();
        for (size_t i = refusing.size() - 1; i-- > 0;)
            list = refusing[i] + (i + 2 == refusing.size() ? " and " : ", ") + list;
        *refused = refusing.size() == 1 ? "the input " + list + " refuses its saved value"
                                        : "the inputs " + list + " refuse their saved values";
    }
    return ok;
}
