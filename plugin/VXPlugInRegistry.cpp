// The plug-in registry: bundles found in the plug-in folders and classes registered by the host,
// each registered as a host patch and loaded only when its first patch is made; and the property
// ports of plug-in classes. Everything here runs under the node manager's lock.
#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFLogPrivate.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsLibraryDomains.h"
#include "plugin/VXPlugIn.h"
#include "plugin/VXPlugInPatch.h"
#include "plugin/detail/VXPlugInRegistryPrivate.h"
#include "runtime/VXPatchRegistry.h"

namespace {

// Holds the node manager's lock for a scope, so early returns and exceptions release it as well.
// Copies are forbidden because each one would unlock again in its destructor.
class NodeManagerLock {
public:
    NodeManagerLock() { GFNodeManager::lock(); }
    ~NodeManagerLock() { GFNodeManager::unlock(); }
    NodeManagerLock(const NodeManagerLock&) = delete;
    NodeManagerLock& operator=(const NodeManagerLock&) = delete;
};

// A class name maps to the bundle that declares it (code not loaded yet) or to the class.
struct Entry {
    // Null for a class the host registered itself; such an entry has its class set from the start.
    Ref<KsBundle> bundle;
    // Null until classForPlugInIdentifier has loaded the bundle and found the class in it.
    KsClass* cls = nullptr;
};

// Allocated once and not destroyed, so the map can still be reached while other statics are torn
// down at exit. Callers hold the node manager's lock.
std::map<std::string, Entry>& registry() {
    static auto* map = new std::map<std::string, Entry>();
    return *map;
}

using PropertyList = std::vector<std::pair<std::string, KsClass*>>;
struct PropertyLists {
    PropertyList inputs;
    PropertyList outputs;
};
// Port lists by class, filled on the first request. Entries are not erased, and a std::map leaves
// its elements in place when others are inserted, so references handed out stay valid after the
// lock is released.
std::map<const KsClass*, PropertyLists>& propertyCaches() {
    static auto* map = new std::map<const KsClass*, PropertyLists>();
    return *map;
}

constexpr std::string_view kPlugIn = "VXPlugIn";

std::string lowercase(std::string s) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // can be, hence the cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Tests one bit of the debugging level: 2 and 3 turn these messages on, 1 and 4 do not.
bool debugsRegistries() { return (GFDebuggingLevel() & 2) != 0; }

bool beginsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The system library folder, where the architecture of every bundle is checked.
bool isInSystemDomain(const std::string& path) {
    std::vector<std::string> domains = KsLibraryDomains::folders();
    if (domains.empty()) return false;
    // The last folder of the list counts as the system domain, as it does in
    // loadAndRegisterAllPlugIns. The trailing slash makes the match end at a folder boundary:
    // "/A/Lib/" matches "/A/Lib/x.plugin" but not "/A/Lib2/x.plugin".
    std::string prefix = domains.back();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return beginsWith(path, prefix.c_str());
}

void registerHostPatch(const std::string& className) {
    VXPatchRegistry::patchManager()->registerNodeWithClass(VXPlugInPatch::staticClass(), className);
}

// Picks the port class for a property type and direction. The two image types work one way each:
// an input image source asked for as an output gives null, and so does an output image provider
// asked for as an input. Null makes appendProperty leave the property out.
KsClass* portClassForProperty(VXPlugInPropertyType type, bool input) {
    const char* name = nullptr;
    switch (type) {
        case VXPlugInPropertyType::Double: name = "VXNumberPort"; break;
        case VXPlugInPropertyType::Bool: name = "VXBooleanPort"; break;
        case VXPlugInPropertyType::UnsignedInteger: name = "VXIndexPort"; break;
        case VXPlugInPropertyType::Color: name = "VXColorPort"; break;
        case VXPlugInPropertyType::String: name = "VXStringPort"; break;
        case VXPlugInPropertyType::Dictionary: name = "VXStructureDictionaryPort"; break;
        case VXPlugInPropertyType::Array: name = "VXStructureArrayPort"; break;
        case VXPlugInPropertyType::InputImageSource: name = input ? "VXImagePort" : nullptr; break;
        case VXPlugInPropertyType::OutputImageProvider: name = input ? nullptr : "VXImagePort"; break;
        default: break;
    }
    return name ? KsClass::named(name) : nullptr;
}

// The name prefix decides the direction: "inputSize" can become an input port, "outputSize" an
// output port, and a name with neither prefix gets no port. A key already in the list keeps its
// first port class, so the order in which callers append matters.
void appendProperty(PropertyLists& lists, const VXPlugInProperty& property) {
    auto add = [&](PropertyList& list, bool input) {
        KsClass* portClass = portClassForProperty(property.type, input);
        if (!portClass) return false;
        bool present = std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.first == property.name; });
        if (!present) list.emplace_back(property.name, portClass);
        return true;
    };
    if (beginsWith(property.name, "input") && add(lists.inputs, true)) return;
    if (beginsWith(property.name, "output")) add(lists.outputs, false);
}

void sortByKeys(PropertyList& list, const std::vector<std::string>& keys) {
    // A key that is not named gets the position one past the end and so sorts last. With keys
    // {inputB, inputA}, the list inputA, inputC, inputB has positions 1, 2, 0 and becomes inputB,
    // inputA, inputC.
    auto position = [&](const std::string& key) {
        auto found = std::find(keys.begin(), keys.end(), key);
        return found == keys.end() ? keys.size() : size_t(found - keys.begin());
    };
    // Stable: keys the list does not name keep their declaration order.
    std::stable_sort(list.begin(), list.end(),
                     [&](const auto& a, const auto& b) { return position(a.first) < position(b.first); });
}

// Builds both lists of a class on the first request and answers from the cache afterwards.
// Properties are read once per class, so later changes to its records do not show.
const PropertyLists& propertyListsForClass(KsClass* cls) {
    NodeManagerLock lock;
    auto found = propertyCaches().find(cls);
    if (found != propertyCaches().end()) return found->second;
    // This inserts the cache entry, so a null class also gets one, with two empty lists.
    PropertyLists& lists = propertyCaches()[cls];
    if (!cls) return lists;
    // Interfaces the class itself adopts first, then its own properties and its ancestors', from
    // the one nearest VXPlugIn down; the first declaration of a key wins.
    if (const VXPlugInClassRecord* own = cls->ownExtension<VXPlugInClassRecord>())
        for (const VXPlugInInterface& interface : own->ownInterfaces)
            for (const VXPlugInProperty& property : interface.properties) appendProperty(lists, property);
    // Collected from the class upward and then walked backward. For B derived from A derived from
    // VXPlugIn the chain is {B, A} and A's properties are appended first, so A's port class stands
    // when both declare the same key. VXPlugIn's own properties are left out.
    std::vector<const KsClass*> chain;
    for (const KsClass* c = cls; c && c != VXPlugIn::staticClass(); c = c->superclass()) chain.push_back(c);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (const VXPlugInClassRecord* own = (*it)->ownExtension<VXPlugInClassRecord>())
            for (const VXPlugInProperty& property : own->ownProperties) appendProperty(lists, property);
    // One key list orders both directions. Only relative positions count, so output keys among the
    // input keys do no harm.
    if (std::optional<std::vector<std::string>> keys = VXPlugIn::sortedPropertyPortKeys(cls)) {
        sortByKeys(lists.inputs, *keys);
        sortByKeys(lists.outputs, *keys);
    }
    return lists;
}

}  // namespace

const std::vector<std::pair<std::string, KsClass*>>& VXPlugIn::inputPropertiesForClass(KsClass* cls) {
    return propertyListsForClass(cls).inputs;
}

const std::vector<std::pair<std::string, KsClass*>>& VXPlugIn::outputPropertiesForClass(KsClass* cls) {
    return propertyListsForClass(cls).outputs;
}

void VXPlugIn::loadAndRegisterAllPlugIns() {
    GFPlugInLoading loading = GFNodeManager::plugInLoading();
    if (loading == GFPlugInLoading::None) {
        if (debugsRegistries()) GFDebug("%@: Not scanning for plug-ins (plug-in loading is off)", kPlugIn);
        return;
    }
    std::vector<std::string> folders = KsLibraryDomains::folders("Graphics/Vexilo Plug-Ins");
    // Keeps the last folder, the system one: of three folders the first two are dropped.
    if (loading == GFPlugInLoading::SystemDomain && folders.size() > 1)
        folders.erase(folders.begin(), folders.end() - 1);
    for (const std::string& listed : folders) {
        std::string folder = KsString::expandingTildeInPath(listed);
        if (debugsRegistries()) GFDebug("%@: Scanning \"%@\" for plug-ins...", kPlugIn, folder);
        auto names = KsFileManager::contentsOfDirectory(folder, KsDirectoryOrder::FileSystem);
        // A folder that cannot be listed is passed over without a message. Results of
        // loadPlugInAtPath are ignored too, so one rejected bundle does not end the scan.
        if (!names) continue;
        for (const std::string& name : *names) loadPlugInAtPath(KsString::appendingPathComponent(folder, name));
    }
}

// Checks a bundle and registers the classes its info dictionary lists, without loading its code.
// True means that at least one name was newly registered; a bundle whose names are all taken gives
// false.
bool VXPlugIn::loadPlugInAtPath(const std::string& path) {
    if (lowercase(KsString::pathExtension(path)) != "plugin") return false;
    Ref<KsBundle> bundle = KsBundle::bundleWithPath(path);
    if (!bundle) {
        GFLog("%@: Could not create bundle at path \"%@\"", kPlugIn, path);
        return false;
    }
    // Entries that are not strings are skipped, and a missing or non-array value leaves the list
    // empty, which rejects the bundle below.
    std::vector<std::string> classNames;
    if (std::optional<KsValue> listed = bundle->objectForInfoDictionaryKey("VXPlugInClasses"))
        if (const KsArray* array = listed->getIfArray())
            for (const KsValue& v : *array)
                if (const std::string* s = v.getIfString()) classNames.push_back(*s);
    if (classNames.empty()) {
        GFLog("%@: Bundle at path \"%@\" is not a valid Vexilo plug-in", kPlugIn, path);
        return false;
    }
    // Without this key every host is admitted. With it, the main bundle's identifier must equal
    // one of the listed strings, so a value that is not an array, an empty array or a host without
    // an identifier excludes the plug-in.
    if (std::optional<KsValue> hosts = bundle->objectForInfoDictionaryKey("VXPlugInExclusiveHosts")) {
        std::optional<std::string> host = KsBundle::mainBundle()->bundleIdentifier();
        const KsArray* list = hosts->getIfArray();
        bool admitted = host && list && std::any_of(list->begin(), list->end(), [&](const KsValue& v) {
                            const std::string* s = v.getIfString();
                            return s && *s == *host;
                        });
        if (!admitted) {
            if (debugsRegistries()) GFDebug("%@: Skipping plug-in at path \"%@\" (excluded host)", kPlugIn, path);
            return false;
        }
    }
    Ref<KsError> error;
    bool preflighted = bundle->preflight(&error);
    // A wrong architecture is told apart from other preflight failures because in the system
    // folder it is mentioned only when debugging. Elsewhere it falls through to the general
    // failure, which is logged in any case.
    bool wrongArchitecture = !preflighted && error && error->domain() == KsBundleErrorDomain &&
                             error->code() == KsBundleErrorArchitectureMismatch;
    if (wrongArchitecture && isInSystemDomain(path)) {
        if (debugsRegistries()) GFDebug("%@: Skipping plug-in at path \"%@\" (invalid architecture)", kPlugIn, path);
        return false;
    }
    if (!preflighted) {
        // Code that others may have written is never registered, let alone loaded.
        if (error && error->domain() == KsBundleErrorDomain && error->code() == KsBundleErrorUnsafePermissions)
            GFLog("%@: Skipping plug-in at path \"%@\" (unsafe permissions: %@)", kPlugIn, path,
                  error->localizedDescription());
        else
            GFLog("%@: Cannot preflight plug-in at path \"%@\" (%@)", kPlugIn, path,
                  error ? error->localizedDescription() : std::string("unknown error"));
        return false;
    }
    bool registered = false;
    NodeManagerLock lock;
    for (const std::string& name : classNames) {
        // The first registration of a name wins. A name listed twice in one bundle is also caught
        // here, and the remaining names are still tried.
        if (registry().count(name)) {
            GFLog("%@: There is already a VXPlugIn registered for class \"%@\"", kPlugIn, name);
            continue;
        }
        // The entry goes in before the host patch is registered, so lookups by this name find it
        // from then on.
        registry()[name] = Entry{bundle, nullptr};
        registerHostPatch(name);
        registered = true;
        if (debugsRegistries()) GFDebug("%@: Successfully loaded plug-in \"%@\" at path \"%@\"", kPlugIn, name, path);
    }
    return registered;
}

// Registers a class whose code is already in the process. Null or a class outside VXPlugIn's
// hierarchy raises before the lock is taken; a name already in use is logged and left as it was.
void VXPlugIn::registerPlugInClass(KsClass* aClass) {
    if (!aClass || !aClass->isSubclassOf(VXPlugIn::staticClass()))
        GFThrowException(VXPlugIn::staticClass(), "registerPlugInClass:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "aClass",
                         "[aClass isSubclassOfClass:[VXPlugIn class]]");
    NodeManagerLock lock;
    const std::string& name = aClass->name();
    if (registry().count(name)) {
        GFLog("There is already a VXPlugIn registered for class \"%@\"", name);
        return;
    }
    registry()[name] = Entry{nullptr, aClass};
    registerHostPatch(name);
    if (debugsRegistries()) GFDebug("%@: Successfully registering plug-in class \"%@\"", kPlugIn, name);
}

// Resolves a name to its class, loading the bundle on the first request. An unknown name gives
// null.
KsClass* VXPlugIn::classForPlugInIdentifier(const std::string& className) {
    NodeManagerLock lock;
    auto found = registry().find(className);
    if (found == registry().end()) return nullptr;
    // Classes registered by the host return here, so the bundle used below is not null.
    if (found->second.cls) return found->second.cls;
    Ref<KsBundle> bundle = found->second.bundle;
    bool wasLoaded = bundle->isLoaded();
    Ref<KsError> error;
    if (!bundle->load(&error)) {
        GFLogError("Cannot load plug-in code at path \"%@\" (%@)", bundle->bundlePath(),
                   error ? error->localizedDescription() : std::string("unknown error"));
        // The failed entry is removed: later lookups give null without trying again, until the
        // name is registered anew. The host patch registration is not undone.
        registry().erase(found);
        return nullptr;
    }
    // For a bundle with two classes, the second lookup finds the code loaded and logs nothing.
    if (!wasLoaded) GFLog("%@: Loaded plug-in code at path \"%@\"", kPlugIn, bundle->executablePath());
    KsClass* cls = bundle->classNamed(className);
    if (!cls || !cls->isSubclassOf(VXPlugIn::staticClass())) {
        GFLogError("Cannot load class \"%@\" from Vexilo plug-in at path \"%@\"", className, bundle->bundlePath());
        registry().erase(found);
        return nullptr;
    }
    found->second.cls = cls;
    return cls;
}

// Does not load code. An unknown name gives null as well, so null alone does not prove that a host
// class is meant.
Ref<KsBundle> VXPlugInBundleForIdentifier(const std::string& className) {
    NodeManagerLock lock;
    auto found = registry().find(className);
    return found == registry().end() ? nullptr : found->second.bundle;
}

void VXPlugInRegisterWithPatchRegistry() {
    // A patch registry made again (after a reset) gets the classes known so far, then the scan.
    {
        // The lock is confined to this block and released before the scan, which takes it again
        // for each bundle it registers. Names repeated here are met again by the scan and skipped
        // as duplicates.
        NodeManagerLock lock;
        for (const auto& [name, entry] : registry()) {
            (void)entry;
            registerHostPatch(name);
        }
    }
    VXPlugIn::loadAndRegisterAllPlugIns();
}

namespace {
// Just hands over the function; folders are not scanned until the patch registry calls it.
void installPlugInRegistration() { VXPatchRegistrySetPlugInRegistration(&VXPlugInRegisterWithPatchRegistry); }
}  // namespace

KS_REGISTER_INSTALLER(installPlugInRegistration)
