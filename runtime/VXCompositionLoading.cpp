// Moving compositions between dictionaries and live root patches, and the values of a root
// patch's published inputs.
#include <algorithm>
#include <string>
#include <vector>

#include "graph/GFDictionaryUtilities.h"
#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "platform/Ks/KsNotificationCenter.h"
#include "platform/Ks/KsScopeGuard.h"
#include "platform/Ks/KsURL.h"
#include "runtime/VXCompositionFile.h"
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

std::optional<KsDictionary> VXPatchToFlattenedComposition(const VXPatch* patch) { return patchToComposition(patch, true); }

std::optional<KsDictionary> VXCompositionFromPatch(const VXPatch* patch) {
    NotifyDeprecatedAPI("VXCompositionFromPatch");
    return VXPatchToComposition(patch);
}

Ref<VXPatch> VXPatchFromComposition(const KsDictionary* composition, bool* success) {
    return VXPatchFromCompositionWithOptions(composition, nullptr, success);
}

Ref<VXPatch> VXPatchFromCompositionWithOptions(const KsDictionary* composition, const KsDictionary* options,
                                               bool* success) {
    KsDictionary givenOptions = options ? *options : KsDictionary();
    bool safe = givenOptions.findBool(VXCompositionEnableSafeModeOption).value_or(false);
    bool loadAttributes = givenOptions.findBool(VXCompositionShouldLoadAttributesOption).value_or(false);
    bool localize = givenOptions.findBool(VXCompositionLocalizeInterfaceOption).value_or(false);
    bool restoreUserInfo = safe ? false : givenOptions.findBool(VXCompositionRestoreUserInfoOption).value_or(true);
    if (!composition) return nullptr;

    const std::string* path = composition->findString(VXCompositionPathKey);
    const std::string* version = composition->findString(VXCompositionFrameworkVersionKey);
    if (GFDebuggingLevel() & 1)
        GFDebug("Creating patch from composition \"%@\" of version '%@' with options:\n%@",
                path ? KsValue(*path) : KsValue::null(), version ? KsValue(*version) : KsValue::null(),
                KsValue(givenOptions));
    if (EditCompositions()) restoreUserInfo = loadAttributes = true;

    const KsDictionary* rootRecord = composition->findDict(VXCompositionRootPatchKey);
    const KsDictionary* rootState = rootRecord ? rootRecord->findDict("state") : nullptr;
    const KsDictionary* portAttributes = nullptr;
    bool forceAttributes = loadAttributes;
    if (!loadAttributes) {
        portAttributes = composition->findDict(VXCompositionPortAttributesKey);
        if (!portAttributes) {
            bool recent = version && !(*version < std::string("85"));
            bool published = rootState && (rootState->contains("publishedInputPorts") ||
                                           rootState->contains("publishedOutputPorts"));
            if (!recent && (published || restoreUserInfo)) {
                forceAttributes = true;
                if (GFLogWarnings())
                    GFLog("<WARNING> Force loading attributes for composition \"%@\" of version '%@'",
                          path ? KsValue(*path) : KsValue::null(), version ? KsValue(*version) : KsValue::null());
            }
        }
    }

    if (rootState && stateDepth(*rootState, GFGraph::kMaxStateDepth) > GFGraph::kMaxStateDepth) {
        GFLog("Could not load composition \"%@\": macro patches are nested more than %d levels deep",
              path ? KsValue(*path) : KsValue::null(), GFGraph::kMaxStateDepth);
        return nullptr;
    }
    if (tLoadDepth >= kVXMaxCompositionLoadDepth) {
        GFLog("Could not load composition \"%@\": compositions are nested more than %d levels deep",
              path ? KsValue(*path) : KsValue::null(), kVXMaxCompositionLoadDepth);
        return nullptr;
    }
    LoadDepthScope depth;
    VXNodeManager* registry = VXPatchRegistry::patchManager();

    Ref<VXPatch> root;
    {
        LoadStateScope loadState(forceAttributes, safe);
        try {
            if (rootRecord) {
                const std::string* className = rootRecord->findString("class");
                const std::string* identifier = rootRecord->findString("identifier");
                Ref<GFNode> node;
                if (className)
                    node = GFNodeManager::instantiateNodeWithClassName(
                        *className, identifier ? GFIdentifier(*identifier) : std::nullopt);
                root = ksCast<VXPatch>(node);
                if (!root) {
                    // A node of another namespace's class is no root patch: it is dropped here.
                    GFLog("Could not create patch of class \"%@\" with identifier \"%@\"",
                          className ? KsValue(*className) : KsValue::null(),
                          identifier ? KsValue(*identifier) : KsValue::null());
                } else {
                    if (!restoreUserInfo) root->_setFlags(GFNode::kUserInfoNotRestoredBelow);
                    if (success) *success = true;
                    if (rootState && !rootState->empty()) {
                        root->disableNotifications();
                        struct Enable {
                            VXPatch* patch;
                            ~Enable() { patch->enableNotifications(); }
                        } enable{root.get()};
                        const KsDictionary* virtualPatches = composition->findDict(VXCompositionVirtualPatchesKey);
                        if (virtualPatches)
                            for (const auto& [name, entry] : *virtualPatches)
                                if (const KsDictionary* c = entry.getIfDictionary();
                                    c && !registry->isNodeRegisteredWithName(name))
                                    registry->loadPlugInFromComposition(*c, name);
                        VXPatchRegistry::VirtualPatchScope scope(virtualPatches);
                        if (!root->setState(*rootState)) {
                            GFLog("State restoration failed on %@", root.get());
                            if (success) *success = false;
                        }
                        if (const KsDictionary* parameters = composition->findDict(VXCompositionInputParametersKey))
                            if (!VXRestorePatchInputParameters(root.get(), *parameters)) {
                                GFLog("Input parameters restoration failed on %@", root.get());
                                if (success) *success = false;
                            }
                    }
                }
            }
        } catch (const KsException& e) {
            GFLog("EXCEPTION IGNORED: %@", std::string(e.what()));
            root.reset();
        } catch (const std::exception& e) {
            GFLog("EXCEPTION IGNORED: %@", std::string(e.what()));
            root.reset();
        }
    }
    if (!root) return nullptr;
    KsNotificationCenter::defaultCenter().post(GFStateDidFinishLoadingNotification, root.get());

    KsDictionary keptOptions = givenOptions;
    if (safe && !keptOptions.contains(VXCompositionResourceURLDelegateOption))
        keptOptions.set(VXCompositionResourceURLDelegateOption, KsValue::pointer(VXPatch::staticClass()));
    if (!keptOptions.empty()) root->userInfo().set(".options", keptOptions);

    if (portAttributes) {
        auto apply = [&](const std::vector<GFPort*>& ports) {
            for (GFPort* port : ports) {
                if (port->attributes()) continue;
                std::optional<std::string> key = port->key();
                const KsDictionary* saved = key ? portAttributes->findDict(*key) : nullptr;
                if (!saved) continue;
                KsDictionary merged = *saved;
                if (const KsDictionary* previous = port->_userInfo())
                    for (const auto& [k, v] : *previous) merged.set(k, v);
                port->setUserInfo(merged);
            }
        };
        apply(root->inputPorts());
        apply(root->outputPorts());
    }
    if (localize) {
        for (GFPort* port : root->inputPorts())
            if (VXPort* p = ksCast<VXPort>(port)) LocalizePortInfo(p);
        for (GFPort* port : root->outputPorts())
            if (VXPort* p = ksCast<VXPort>(port)) LocalizePortInfo(p);
    }
    if (EditCompositions()) {
        root->userInfo().set(VXCompositionLocationKey, path ? KsValue(*path) : KsValue::null());
        root->userInfo().set(".editor", KsValue::null());
    }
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
    if (!patch || values.empty() || patch->inputPorts().empty()) return true;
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
        if (!accepted) ok = false;
        if (original->_timestamp() != before) changed = true;
    }
    if (changed) patch->stateUpdated();
    return ok;
}
