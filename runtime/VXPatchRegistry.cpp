/*
 * Turns names into patches. Patch classes, template nodes, composition files and composition
 * dictionaries become records of one node manager, and a lookup by name ends in a VXPatch or null.
 * The static functions that create, list and load patches reach that manager through
 * patchManager(), which publishes it only once RegisterPatches has filled it. Virtual patch scopes
 * of the current thread are searched before the records. Saving runs the other way:
 * VXPatchVirtualPatches collects compositions under the same "/" names that a scope later
 * resolves.
 */
#include "runtime/VXPatchRegistry.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>

#include <sys/stat.h>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsLibraryDomains.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionFilePrivate.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"

const char* const VXPatchRegistryNamespace = "org.vexilo.framework";

KS_DEFINE_CLASS(VXNodeManager, GFNodeManager, nullptr)

namespace {

// Stays null until RegisterPatches has returned, so a thread that loads a non-null pointer without
// the lock also sees the finished registrations, through the release/acquire pair.
std::atomic<VXNodeManager*> gRegistry{nullptr};
// The registry while RegisterPatches fills it (guarded by the framework lock).
VXNodeManager* gFilling = nullptr;

// Unknown means the user default has not been read yet, which a plain bool could not tell apart
// from Off.
enum class Switch : int { Unknown, Off, On };
std::atomic<Switch> gShowPrivate{Switch::Unknown};

// Reads the user default once and caches it, so a later change of the default has no effect until
// the cache is reset. Two threads that both find Unknown each read the default and store their
// result, which needs no lock.
bool showPrivatePatches() {
    Switch s = gShowPrivate.load(std::memory_order_acquire);
    if (s == Switch::Unknown) {
        s = KsUserDefaults::standard().boolForKey("VXShowPrivatePatches") ? Switch::On : Switch::Off;
        gShowPrivate.store(s, std::memory_order_release);
    }
    return s == Switch::On;
}

// Holds the node manager's lock for a scope, so it is released on early returns and when
// patchManager() throws.
struct FrameworkLock {
    FrameworkLock() { GFNodeManager::lock(); }
    ~FrameworkLock() { GFNodeManager::unlock(); }
};

// Works byte by byte. The parameter is unsigned char because tolower is undefined for negative
// values, which a plain char can hold for non-ASCII bytes.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string fileBaseName(const std::string& path) {
    return KsString::deletingPathExtension(KsString::lastPathComponent(path));
}

// The virtual patches of the compositions being restored on this thread, innermost last.
thread_local std::vector<const KsDictionary*> tVirtualPatchScopes;

// Searches from the innermost scope outwards, so a nested composition's own virtual patch hides an
// outer one of the same name. The result points into the scope's dictionary and is valid only
// while that dictionary lives.
const KsDictionary* scopedVirtualPatch(const std::string& name) {
    for (auto it = tVirtualPatchScopes.rbegin(); it != tVirtualPatchScopes.rend(); ++it)
        if (const KsDictionary* composition = (*it)->findDict(name)) return composition;
    return nullptr;
}

}  // namespace

VXNodeManager::VXNodeManager(std::string aNamespace) : GFNodeManager(std::move(aNamespace)) {}
VXNodeManager::~VXNodeManager() = default;

void VXNodeManager::registerNodeWithClass(KsClass* patchClass, const GFIdentifier& identifier) {
    registerNodeWithClassIsPrivate(patchClass, identifier, false);
}

void VXNodeManager::registerNodeWithClassIsPrivate(KsClass* patchClass, const GFIdentifier& identifier,
                                                   bool isPrivate) {
    static const char* const kSel = "registerNodeWithClass:identifier:isPrivate:";
    if (!patchClass || !patchClass->isSubclassOf(VXPatch::staticClass()))
        GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "aClass",
                         "[aClass isSubclassOfClass:[VXPatch class]]");
    // An absent identifier is accepted and stored as an empty KsValue; one that is present must be
    // non-empty and pass checkIdentifier.
    if (identifier) {
        if (identifier->empty())
            GFThrowException(this, kSel, KsGenericException, "String argument \"%s\" cannot be empty", "identifier");
        checkIdentifier(*identifier);
    }
    // The closures capture just the class and the privacy flag. The identifier travels as the
    // record's info value, and each closure turns it back into an optional, with a non-string
    // meaning no identifier.
    registerNodeWithName(
        nodeNameWithClassName(patchClass->name(), identifier), patchClass,
        [patchClass](const KsValue& info) {
            const std::string* s = info.getIfString();
            return GFNode::newWithIdentifier(patchClass, s ? GFIdentifier(*s) : std::nullopt);
        },
        [patchClass, isPrivate](const KsValue& info) {
            const std::string* s = info.getIfString();
            GFIdentifier id = s ? GFIdentifier(*s) : std::nullopt;
            return isPrivate ? VXPatchRegistry::_privateAttributesWithIdentifier(patchClass, id)
                             : VXPatchRegistry::_publicAttributesWithIdentifier(patchClass, id);
        },
        identifier ? KsValue(*identifier) : KsValue());
}

// The type is checked before the base class takes the node, because createPatchWithName casts
// whatever the manager returns to VXPatch.
void VXNodeManager::registerNode(GFNode* node, const std::string& name) {
    if (!node || !node->isKindOf<VXPatch>())
        GFThrowException(this, "registerNode:withName:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "node", "[node isKindOfClass:[VXPatch class]]");
    GFNodeManager::registerNode(node, name);
}

// Must accept the same names as instantiateNodeWithNameInManager: scoped virtual patches as well
// as records. The answer can therefore differ between threads and change when a scope ends.
bool VXNodeManager::providesNodeWithName(const std::string& name) const {
    return scopedVirtualPatch(name) || isNodeRegisteredWithName(name);
}

Ref<GFNode> VXNodeManager::instantiateNodeWithNameInManager(const std::string& name) const {
    Ref<GFNode> node;
    if (const KsDictionary* embedded = scopedVirtualPatch(name)) {
        // Works on a copy because the scope's dictionary is shared and const. The name is replaced
        // by the lookup key so that ".className" is derived from it: the key "/blur" stays
        // "/blur", whereas a stored name "Soft Blur" would give "/soft blur" and the patch would
        // be saved under a different key.
        KsDictionary composition = *embedded;
        composition.set("name", name);
        node = _patchFromComposition(composition);
    } else {
        node = GFNodeManager::instantiateNodeWithNameInManager(name);
    }
    if (!node) {
        // Separates a record whose factory returned null from a name that has no record.
        if (isNodeRegisteredWithName(name))
            GFLog("%@: Failed instantiating patch with name \"%@\"", this, name);
        else
            GFLog("%@: Patch with name \"%@\" is missing", this, name);
    }
    return node;
}

void VXNodeManager::loadPlugInAtPath(const std::string& path) {
    if (VXFileIsComposition(path)) {
        // A composition found among plug-ins becomes a patch of every host: it must come from a
        // place no other user can change, as code does.
        std::string reason;
        if (!KsFileManager::isTrustedFile(path, &reason)) {
            GFLog("%@: Skipping composition at path \"%@\" (%@)", this, path, reason);
            return;
        }
        // "Blur.vxc" is registered as "/blur", so files whose names differ only in case or folder
        // compete for one name. Only the path is kept in the record; the file is read when a patch
        // or its attributes are requested. The closures hold a bare `this`, which relies on the
        // manager living as long as its records.
        registerNodeWithName(
            "/" + lowercase(fileBaseName(path)), ksClass(),
            [this](const KsValue& info) -> Ref<GFNode> {
                const std::string* p = info.getIfString();
                return p ? Ref<GFNode>(_patchFromCompositionPath(*p)) : nullptr;
            },
            [this](const KsValue& info) -> std::optional<KsDictionary> {
                const std::string* p = info.getIfString();
                if (!p) return std::nullopt;
                return _attributesFromCompositionPath(*p);
            },
            KsValue(path));
        return;
    }
    GFNodeManager::loadPlugInAtPath(path);
}

std::vector<std::string> VXNodeManager::nodeNames() {
    bool all = showPrivatePatches();
    std::vector<std::string> names;
    enumerateNodesUsingBlock(
        [&](const std::string& name, KsClass*, const KsValue&, const std::optional<KsDictionary>& attributes) {
            // A record without attributes, or without the flag, counts as public.
            bool isPrivate = attributes && attributes->findBool("orvanePrivate").value_or(false);
            if (all || !isPrivate) names.push_back(name);
        });
    return names;
}

// False also results when the name yields no attributes, so it does not prove that a public patch
// exists.
bool VXNodeManager::isNodePrivateWithName(const std::string& name) {
    std::optional<KsDictionary> attributes = nodeAttributesWithName(name);
    return attributes && attributes->findBool("orvanePrivate").value_or(false);
}

KsDictionary VXNodeManager::attributesFromComposition(const KsDictionary& composition) const {
    KsDictionary attributes;
    // Null values are skipped, so a caller testing contains("name") can still supply a fallback.
    for (const char* key : {"name", "description", "copyright", "orvanePrivate"})
        if (const KsValue* v = composition.find(key); v && !v->isNull()) attributes.set(key, *v);
    // The list is present even if the composition has no categories: own categories ["Blur"] give
    // ["- Custom", "Blur"], and none give ["- Custom"].
    KsArray categories{"- Custom"};
    if (const KsArray* own = composition.findArray("categories"))
        for (const KsValue& c : *own) categories.push_back(c);
    attributes.set("categories", categories);
    if (const KsValue* examples = composition.find("examples")) attributes.set("examples", *examples);
    return attributes;
}

// Takes a pointer so that the result of getIfDictionary() can be passed straight in; null gives no
// attributes.
std::optional<KsDictionary> VXNodeManager::_attributesFromComposition(const KsDictionary* composition) const {
    if (!composition) return std::nullopt;
    return attributesFromComposition(*composition);
}

// A file that cannot be read still yields attributes: its base name as "name", and "path".
KsDictionary VXNodeManager::_attributesFromCompositionPath(const std::string& path) const {
    std::optional<KsDictionary> composition = VXCompositionFromFile(path);
    KsDictionary attributes = composition ? attributesFromComposition(*composition) : KsDictionary();
    if (!attributes.contains("name")) attributes.set("name", fileBaseName(path));
    attributes.set("path", path);
    return attributes;
}

namespace {

// The identity of the file at `path` itself (a link is not followed), when it is a regular file.
std::optional<VXCompositionFileIdentity> fileIdentity(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Size and modification time join device and inode so that a file rewritten in place no longer
    // matches its earlier entry. The time is in nanoseconds: 2 s and 5 ns become 2000000005.
    return VXCompositionFileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                     static_cast<uint64_t>(st.st_size),
                                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

Ref<VXPatch> VXNodeManager::_patchFromCompositionPath(const std::string& path) const {
    // Within one load, a file already checked and read is taken again as it was read, as long as it
    // is still that very file, unchanged.
    std::map<VXCompositionFileIdentity, KsDictionary>* files = VXCompositionFilesOfLoad();
    // Without a current load there is no map, so no identity is taken and the file is read afresh.
    std::optional<VXCompositionFileIdentity> identity = files ? fileIdentity(path) : std::nullopt;
    std::optional<KsDictionary> composition;
    if (identity)
        if (auto it = files->find(*identity); it != files->end()) {
            composition = it->second;
            // One file can be reached through several paths, such as hard links. The stored
            // dictionary carries the path it was first read under, so the copy gets the one asked
            // for now.
            if (composition->contains(VXCompositionPathKey)) composition->set(VXCompositionPathKey, path);
        }
    if (!composition) {
        // Checked and read through one descriptor, so the file read is the file checked.
        std::string reason;
        KsReadOptions trusted;
        trusted.trustedOnly = true;
        composition = detail::compositionFromFile(path, trusted, &reason);
        if (!composition) {
            if (!reason.empty()) GFLog("%@: Skipping composition at path \"%@\" (%@)", this, path, reason);
            return nullptr;
        }
        // Kept only when the file did not change while it was read.
        if (identity && fileIdentity(path) == identity) files->emplace(*identity, *composition);
    }
    // Done after the dictionary is stored, so the stored one never holds a name made from a path,
    // and each path to the file gets its own fallback name.
    if (!composition->contains("name")) composition->set("name", fileBaseName(path));
    return _patchFromComposition(*composition);
}

// Every composition, whether from a file, a record or a scope, becomes a patch here. The user info
// written at the end is what later identifies the patch as a virtual one.
Ref<VXPatch> VXNodeManager::_patchFromComposition(const KsDictionary& composition) const {
    const std::string* name = composition.findString("name");
    std::string lower = name ? lowercase(*name) : std::string();
    KsDictionary options{{VXCompositionLocalizeInterfaceOption, true}};
    Ref<VXPatch> patch = VXPatchFromCompositionWithOptions(&composition, &options, nullptr);
    if (!patch) return nullptr;
    // Ports flagged as object ports start out null, whatever value the composition restored into
    // them.
    for (GFPort* port : patch->inputPorts())
        if (VXPort* p = ksCast<VXPort>(port); p && (p->_flags() & kVXPortFlagObject)) p->setValue(KsValue::null());
    KsDictionary attributes = patch->attributes().value_or(KsDictionary());
    // The composition's values replace the patch's own under the same key; other attributes of the
    // patch remain.
    for (const auto& [key, value] : attributesFromComposition(composition)) attributes.set(key, value);
    patch->userInfo().set(".customAttributes", attributes);
    // "Blur" becomes "/blur", "/blur" stays as it is, and a missing name gives "/".
    // VXPatchVirtualPatches recognises such patches by the leading slash.
    patch->userInfo().set(".className", (!lower.empty() && lower[0] == '/') ? lower : "/" + lower);
    if (name) patch->userInfo().set(".customizedName", *name);
    return patch;
}

// The record carries the whole dictionary as its info, so no file is needed later. The name is
// used exactly as given, without lower-casing or an added slash, and replaces the one inside the
// copy.
void VXNodeManager::loadPlugInFromComposition(const KsDictionary& composition, const std::string& name) {
    KsDictionary copy = composition;
    copy.set("name", name);
    registerNodeWithName(
        name, ksClass(),
        [this](const KsValue& info) -> Ref<GFNode> {
            const KsDictionary* c = info.getIfDictionary();
            return c ? Ref<GFNode>(_patchFromComposition(*c)) : nullptr;
        },
        [this](const KsValue& info) { return _attributesFromComposition(info.getIfDictionary()); }, KsValue(copy));
}

VXNodeManager* VXPatchRegistry::patchManager() {
    if (VXNodeManager* registry = gRegistry.load(std::memory_order_acquire)) return registry;
    FrameworkLock lock;
    // Another thread may have finished filling the registry while this one waited for the lock.
    if (VXNodeManager* registry = gRegistry.load(std::memory_order_acquire)) return registry;
    // Registrations can call back into patchManager() on the same thread. Returning the
    // half-filled manager prevents endless recursion; this relies on the lock being re-entrant.
    if (gFilling) return gFilling;  // asked again while the built-in registrations run
    VXNodeManager* registry = nullptr;
    if (GFNodeManager* existing = GFNodeManager::managerForNodeNamespace(VXPatchRegistryNamespace)) {
        registry = ksCast<VXNodeManager>(existing);
        if (!registry)
            GFThrowException(GFReceiver::classNamed("VXPatch"), "patchManager", KsGenericException,
                             "Manager for namespace \"%@\" must be of class VXNodeManager",
                             std::string(VXPatchRegistryNamespace));
    } else {
        Ref<VXNodeManager> made = Ref<VXNodeManager>::adopt(new VXNodeManager(VXPatchRegistryNamespace));
        VXNodeManager::_addManager(made.get());  // the managers' list keeps it for the process
        registry = made.get();
    }
    gFilling = registry;
    {
        // Clears gFilling even if a registration throws. gRegistry then stays null, so the next
        // call takes the slow path again.
        KsScopeExit done([] { gFilling = nullptr; });
        RegisterPatches(registry);
    }
    // Must come last: from here on, callers skip the lock.
    gRegistry.store(registry, std::memory_order_release);
    return registry;
}

std::vector<std::string> VXPatchRegistry::patchNames() { return patchManager()->nodeNames(); }

Ref<VXPatch> VXPatchRegistry::createPatchWithName(const std::string& name) {
    return ksCast<VXPatch>(patchManager()->instantiateNodeWithNameInManager(name));
}

Ref<VXPatch> VXPatchRegistry::patchWithName(const std::string& name) {
    NotifyDeprecatedAPI("+[VXPatch patchWithName:]");
    return createPatchWithName(name);
}

std::optional<KsDictionary> VXPatchRegistry::patchAttributesWithName(const std::string& name) {
    return patchManager()->nodeAttributesWithName(name);
}

void VXPatchRegistry::registerPatch(VXPatch* patch, const std::string& name) {
    patchManager()->registerNode(patch, name);
}

void VXPatchRegistry::loadPlugInAtPath(const std::string& path) { patchManager()->loadPlugInAtPath(path); }

void VXPatchRegistry::loadPlugInsInFolder(const std::string& folder) {
    patchManager()->loadPlugInsInFolder(folder, {"plugin", "vxc"});
}

void VXPatchRegistry::loadPlugInsInLibrary(const std::string& subpath) {
    patchManager()->loadPlugInsInLibrary(subpath, {"plugin", "vxc"});
}

std::optional<KsDictionary> VXPatchRegistry::_publicAttributesWithIdentifier(KsClass* patchClass,
                                                                             const GFIdentifier& identifier) {
    // Attribute loading is switched on just for this call. The previous value is restored, rather
    // than false, so that nested calls do not switch it off for an outer one.
    bool previous = VXPatch::setShouldLoadAttributes(true);
    KsScopeExit restore([previous] { VXPatch::setShouldLoadAttributes(previous); });
    const GFNodeClassRecord* ops = GFNodeClassRecord::of(patchClass);
    if (ops) return ops->attributesWithIdentifier(patchClass, identifier);
    return std::nullopt;
}

std::optional<KsDictionary> VXPatchRegistry::_privateAttributesWithIdentifier(KsClass* patchClass,
                                                                              const GFIdentifier& identifier) {
    // A class without attributes still gets a dictionary, because without the flag in it
    // nodeNames() would list the class as public.
    KsDictionary attributes = _publicAttributesWithIdentifier(patchClass, identifier).value_or(KsDictionary());
    attributes.set("orvanePrivate", true);
    return attributes;
}

// Stores the pointer, not a copy, so the dictionary must outlive the scope. Null or empty
// dictionaries push nothing, and pushed_ keeps the destructor from popping an outer scope's entry.
// Scopes must end on their own thread, in reverse order of creation.
VXPatchRegistry::VirtualPatchScope::VirtualPatchScope(const KsDictionary* virtualPatches) {
    if (virtualPatches && !virtualPatches->empty()) {
        tVirtualPatchScopes.push_back(virtualPatches);
        pushed_ = true;
    }
}

VXPatchRegistry::VirtualPatchScope::~VirtualPatchScope() {
    if (pushed_) tVirtualPatchScopes.pop_back();
}

// Walks the tree breadth first, starting with the subpatches; the given patch itself is not
// collected. A "/" patch is not descended into, since its flattened composition stands for its
// contents. With subpatches "/blur" and a plain group holding "/glow", the result has both keys.
std::optional<KsDictionary> VXPatchVirtualPatches(const VXPatch* patch) {
    if (!patch) return std::nullopt;
    KsDictionary found;
    std::deque<const VXPatch*> queue{patch};
    while (!queue.empty()) {
        const VXPatch* current = queue.front();
        queue.pop_front();
        for (VXPatch* sub : current->subpatches()) {
            std::optional<KsValue> className = sub->_getUserInfo(".className");
            // The ".className" set by _patchFromComposition takes precedence, because the real
            // class name does not tell which composition a patch came from.
            std::string name = className && className->getIfString() ? *className->getIfString() : sub->className();
            if (!name.empty() && name[0] == '/') {
                // The first patch found under a name supplies the composition, so the one nearest
                // the root wins. If flattening yields nothing, the name stays free for a later
                // patch.
                if (!found.contains(name))
                    if (std::optional<KsDictionary> composition = VXPatchToFlattenedComposition(sub))
                        found.set(name, *composition);
            } else {
                queue.push_back(sub);
            }
        }
    }
    if (found.empty()) return std::nullopt;
    return found;
}

// Drops just the cached user default; the registry and its records stay.
void VXPatchRegistryResetForTesting() { gShowPrivate.store(Switch::Unknown, std::memory_order_release); }
