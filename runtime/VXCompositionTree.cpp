/*
 * Walks patch trees upward to find a root or build a path and downward to count, turns published
 * ports into plain dictionaries, and screens a saved state. AttributesFromPatch collects one
 * dictionary from PortAttributesFromPort for each port that has a key and is not a system port,
 * the same ports IOKeysFromList lists. The screening reads dictionaries and class records without
 * creating a patch, so it can run before a state is loaded.
 */
#include "runtime/VXCompositionTree.h"

#include <cmath>

#include "graph/GFLog.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"
#include "runtime/VXScalarPorts.h"

const char* const VXPortAttributeNameKey = "VXPortAttributeNameKey";
const char* const VXPortAttributeTypeKey = "VXPortAttributeTypeKey";
const char* const VXPortAttributeMinimumValueKey = "VXPortAttributeMinimumValueKey";
const char* const VXPortAttributeMaximumValueKey = "VXPortAttributeMaximumValueKey";
const char* const VXPortAttributeMenuItemsKey = "VXPortAttributeMenuItemsKey";
const char* const VXPortTypeBoolean = "VXPortTypeBoolean";
const char* const VXPortTypeIndex = "VXPortTypeIndex";
const char* const VXPortTypeNumber = "VXPortTypeNumber";
const char* const VXPortTypeString = "VXPortTypeString";
const char* const VXPortTypeColor = "VXPortTypeColor";
const char* const VXPortTypeImage = "VXPortTypeImage";
const char* const VXPortTypeStructure = "VXPortTypeStructure";

namespace {

// Recursion is bounded: the top state is depth 0, node lists are read down to depth 255, and a
// node list found at depth 256 fails the whole state. A state without a node array passes at any
// depth.
bool stateIsSafe(const KsDictionary& state, int depth) {
    const KsArray* nodes = state.findArray("nodes");
    if (!nodes) return true;
    if (depth >= kVXMaxSafetyCheckDepth) return false;
    for (const KsValue& entry : *nodes) {
        const KsDictionary* record = entry.getIfDictionary();
        if (!record) continue;
        if (const std::string* name = record->findString("class")) {
            KsClass* cls = KsClass::named(*name);
            if (cls && cls->isSubclassOf(VXPatch::staticClass())) {
                const VXPatchClassRecord* ops = VXPatchClassRecord::of(cls);
                if (!ops || !ops->isSafe()) return false;
            }
        }
        // Nested states are read whether or not the class name resolved, so the nodes inside an
        // unknown class still count.
        if (const KsDictionary* sub = record->findDict("state"))
            if (sub->contains("nodes") && !stateIsSafe(*sub, depth + 1)) return false;
    }
    return true;
}

// The user info entry wins even when its type is of no use to the caller. The result points into
// the port's user info or into `attributes` and must not outlive them.
const KsValue* userInfoOrAttribute(GFPort* port, const char* key, const std::optional<KsDictionary>& attributes) {
    if (const KsDictionary* info = port->_userInfo())
        if (const KsValue* v = info->find(key)) return v;
    return attributes ? attributes->find(key) : nullptr;
}

}  // namespace

VXPatch* FindRootPatch(VXPatch* patch) {
    if (!patch) return nullptr;
    while (VXPatch* parent = patch->parentPatch()) patch = parent;
    return patch;
}

uint64_t CountPatches(const VXPatch* patch) {
    if (!patch) return 0;
    uint64_t count = 1;
    // A root with two subpatches, one of which holds three more, gives 1 + (1 + 3) + 1 = 6.
    for (VXPatch* sub : patch->subpatches()) count += CountPatches(sub);
    return count;
}

std::string _setPathFromRoot(VXPatch* patch) {
    // The kept string is returned without looking at the current parent or key, so moving or
    // renaming a patch does not change a path already computed. A patch keyed "a" under the root
    // yields "root/a", and one without a key yields "root/".
    if (std::optional<KsValue> kept = patch->_getUserInfo(".pathFromRoot"))
        if (const std::string* s = kept->getIfString()) return *s;
    std::string path;
    VXPatch* parent = patch->parentPatch();
    if (!parent)
        path = "root";
    else
        path = KsFormat("%@/%@", _setPathFromRoot(parent), patch->key().value_or(std::string()));
    patch->userInfo().set(".pathFromRoot", path);
    return path;
}

KsArray IOKeysFromList(const std::vector<GFPort*>& ports) {
    KsArray keys;
    for (GFPort* port : ports)
        if (!(port->_flags() & kVXPortFlagSystem))
            if (std::optional<std::string> key = port->key()) keys.push_back(*key);
    return keys;
}

KsArray InputKeysFromComposition(const VXPatch* root) { return root ? IOKeysFromList(root->inputPorts()) : KsArray(); }
KsArray OutputKeysFromComposition(const VXPatch* root) {
    return root ? IOKeysFromList(root->outputPorts()) : KsArray();
}

KsDictionary PortAttributesFromPort(GFPort* port) {
    VXPort* vxPort = ksCast<VXPort>(port);
    std::optional<std::string> key = port->key();
    // Must come before attributes() is read, so that what the call changes on the port can reach
    // the description.
    if (vxPort && key && (key->rfind("_protocolInput_", 0) == 0 || key->rfind("_protocolOutput_", 0) == 0))
        LocalizePortInfo(vxPort);
    std::optional<KsDictionary> attributes = port->attributes();
    KsDictionary description;
    if (const KsValue* name = userInfoOrAttribute(port, "name", attributes))
        if (const std::string* s = name->getIfString(); s && !s->empty()) description.set(VXPortAttributeNameKey, *s);
    KsClass* base = vxPort ? vxPort->baseClass() : nullptr;
    const std::string baseName = base ? base->name() : std::string();
    // A base class outside this table, or a port that is not a VXPort, leaves the type entry out.
    static const std::pair<const char*, const char* const*> kTypes[] = {
        {"VXBooleanPort", &VXPortTypeBoolean},     {"VXIndexPort", &VXPortTypeIndex},
        {"VXNumberPort", &VXPortTypeNumber},       {"VXStringPort", &VXPortTypeString},
        {"VXColorPort", &VXPortTypeColor},         {"VXImagePort", &VXPortTypeImage},
        {"VXStructurePort", &VXPortTypeStructure},
    };
    for (const auto& [name, type] : kTypes)
        if (baseName == name) description.set(VXPortAttributeTypeKey, *type);
    // Limits come from the original port, while the name and menu come from the port passed in.
    VXPort* original = vxPort ? FindOriginalPort(vxPort) : nullptr;
    if (auto* index = ksCast<VXIndexPort>(original)) {
        description.set(VXPortAttributeMinimumValueKey, KsValue(uint64_t(0), KsNumberType::UInt64));
        // A maximum of 4294967295 gets no entry; a maximum of 7 gives the range 0 to 7.
        if (index->maxIndexValue() != 4294967295ull)
            description.set(VXPortAttributeMaximumValueKey, KsValue(index->maxIndexValue(), KsNumberType::UInt64));
        if (const KsValue* menu = userInfoOrAttribute(port, "menu", attributes))
            description.set(VXPortAttributeMenuItemsKey, *menu);
    } else if (auto* number = ksCast<VXNumberPort>(original)) {
        // NaN means no bound, and each side is tested alone: minimum 0 with maximum NaN gives only
        // a minimum entry.
        if (!std::isnan(number->minDoubleValue()))
            description.set(VXPortAttributeMinimumValueKey, number->minDoubleValue());
        if (!std::isnan(number->maxDoubleValue()))
            description.set(VXPortAttributeMaximumValueKey, number->maxDoubleValue());
    }
    return description;
}

KsDictionary AttributesFromPatch(const VXPatch* patch, const KsDictionary& attributes) {
    KsDictionary result = attributes;
    if (!patch) return result;
    for (const std::vector<GFPort*>& ports : {patch->inputPorts(), patch->outputPorts()})
        for (GFPort* port : ports) {
            if (port->_flags() & kVXPortFlagSystem) continue;
            // A port replaces an entry of `attributes` with the same key, and an output replaces
            // an input, since outputs come second.
            if (std::optional<std::string> key = port->key()) result.set(*key, PortAttributesFromPort(port));
        }
    return result;
}

bool isCompositionSafe(const KsDictionary* state) { return !state || stateIsSafe(*state, 0); }
