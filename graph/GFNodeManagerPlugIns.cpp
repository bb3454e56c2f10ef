// Plug-in bundles of node managers.
#include <algorithm>
#include <atomic>
#include <cctype>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFLogPrivate.h"
#include "graph/GFNodeManager.h"
#include "graph/GFPlugInRegistration.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsLibraryDomains.h"
#include "platform/Ks/files/KsUserDefaults.h"

// Finds plug-in bundles, decides whether each may load, and lets their principal classes register
// nodes with the manager. Control runs from the library folders to one folder to one path; a
// bundle then passes the loading limit, its property list, the host list, a preflight and the load
// before its registration is called. The limit is worked out afresh from the process-wide host
// setting and the user default on each query, so a change affects later loads and unloads nothing.
// A bundle that fails a check is passed over and the scan goes on, whereas an empty path raises.
const char* const GFPlugInLoadingKey = "GFPlugInLoading";

namespace {

std::atomic<uint8_t> gHostLoading{static_cast<uint8_t>(GFPlugInLoading::All)};

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which bytes above 127 become where char is signed.
std::string lowercase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A missing default adds no limit, while unrecognised text gives the strictest one: "SYSTEM" means
// SystemDomain but "sys" means None.
GFPlugInLoading loadingFromDefaults() {
    std::optional<std::string> text = KsUserDefaults::standard().stringForKey(GFPlugInLoadingKey);
    if (!text) return GFPlugInLoading::All;
    std::string value = lowercase(*text);
    if (value == "all") return GFPlugInLoading::All;
    if (value == "system") return GFPlugInLoading::SystemDomain;
    if (value == "none") return GFPlugInLoading::None;
    static std::atomic<bool> reported{false};
    // exchange answers the earlier value, so a single caller sees false and logs, even when
    // several threads get here together.
    if (!reported.exchange(true))
        GFLog("Unknown value \"%@\" of \"%s\": plug-in loading is off (use \"all\", \"system\" or \"none\")", *text,
              GFPlugInLoadingKey);
    return GFPlugInLoading::None;
}

// The system library folder with every link resolved, or nothing when it does not exist.
std::optional<std::string> systemDomainFolder() {
    std::vector<std::string> domains = KsLibraryDomains::folders();
    if (domains.empty()) return std::nullopt;
    return KsFileManager::resolvingSymlinks(domains.back());
}

// Whether `path`, with its links resolved, lies inside the system library folder.
bool isInSystemDomain(const std::string& path) {
    std::optional<std::string> system = systemDomainFolder();
    std::optional<std::string> resolved = KsFileManager::resolvingSymlinks(path);
    if (!system || !resolved) return false;
    // The trailing slash keeps sibling names out: with "/a/lib" the prefix is "/a/lib/", which
    // "/a/library/x" does not start with. The root folder already ends in one.
    std::string prefix = *system == "/" ? *system : *system + "/";
    return resolved->compare(0, prefix.size(), prefix) == 0;
}

bool debugsRegistries() { return (GFDebuggingLevel() & 2) != 0; }

}  // namespace

void GFNodeManager::setPlugInLoading(GFPlugInLoading loading) { gHostLoading.store(static_cast<uint8_t>(loading)); }

GFPlugInLoading GFNodeManager::plugInLoading() {
    // The enumerators grow stricter with their number, so the maximum is the limit in force: host
    // All (0) with default "system" (1) gives 1, SystemDomain.
    return static_cast<GFPlugInLoading>(std::max(gHostLoading.load(), static_cast<uint8_t>(loadingFromDefaults())));
}

bool GFNodeManager::plugInLoadingAllows(const std::string& path) const {
    switch (plugInLoading()) {
        case GFPlugInLoading::All: return true;
        case GFPlugInLoading::SystemDomain:
            // Judged on the resolved path, so a link inside the system folder that leads elsewhere
            // is refused.
            if (isInSystemDomain(path)) return true;
            if (debugsRegistries())
                GFDebug("%@: Skipping plug-in at path \"%@\" (plug-in loading is limited to the system domain)", this,
                        path);
            return false;
        case GFPlugInLoading::None: break;
    }
    if (debugsRegistries()) GFDebug("%@: Skipping plug-in at path \"%@\" (plug-in loading is off)", this, path);
    return false;
}

void GFNodeManager::loadPlugInAtPath(const std::string& path) {
    if (path.empty())
        GFThrowException(this, "loadPlugInAtPath:", KsGenericException, "String argument \"%s\" cannot be empty",
                         "path");
    if (!plugInLoadingAllows(path)) return;

    Ref<KsBundle> bundle = KsBundle::bundleWithPath(path);
    if (!bundle) {
        GFLog("%@: Could not create bundle at path \"%@\"", this, path);
        return;
    }
    std::optional<KsValue> isPlugIn = bundle->objectForInfoDictionaryKey("GFPlugIn");
    // The value must be a boolean; another type is refused just as false or a missing key is.
    if (!isPlugIn || !isPlugIn->isBool() || !isPlugIn->boolValue()) {
        GFLog("%@: Bundle at path \"%@\" is not a valid Dizar Edovozazad plug-in", this, path);
        return;
    }
    if (std::optional<KsValue> hosts = bundle->objectForInfoDictionaryKey("GFPlugInExclusiveHosts")) {
        // A list that is not an array of strings admits no host.
        std::optional<std::string> host = KsBundle::mainBundle()->bundleIdentifier();
        const KsArray* list = hosts->getIfArray();
        // Once the key is present, a host without a bundle identifier is refused, and an empty
        // array admits nobody because any_of over no elements is false.
        bool admitted = host && list && std::any_of(list->begin(), list->end(), [&](const KsValue& v) {
                            const std::string* s = v.getIfString();
                            return s && *s == *host;
                        });
        if (!admitted) {
            if (debugsRegistries()) GFDebug("%@: Skipping plug-in at path \"%@\" (excluded host)", this, path);
            return;
        }
    }
    if (isInSystemDomain(path)) {
        Ref<KsError> error;
        // Only an architecture mismatch ends here, with a debug message; after other preflight
        // failures load is still tried, and its own failure is logged as an error.
        if (!bundle->preflight(&error) && error->domain() == KsBundleErrorDomain &&
            error->code() == KsBundleErrorArchitectureMismatch) {
            if (debugsRegistries()) GFDebug("%@: Skipping plug-in at path \"%@\" (invalid architecture)", this, path);
            return;
        }
    }
    // Read before load, because afterwards a bundle loaded just now looks the same as one loaded
    // earlier.
    bool wasLoaded = bundle->isLoaded();
    Ref<KsError> error;
    if (!bundle->load(&error)) {
        GFLogError("%@: Could not load bundle at path \"%@\" (%@)", this, path,
                   error ? error->localizedDescription() : std::string("it cannot be loaded"));
        return;
    }
    if (!wasLoaded) GFDebug("%@: Loaded plug-in code from \"%@\"", this, bundle->executablePath());
    KsClass* principal = bundle->principalClass();
    const GFPlugInRegistration* registration = GFPlugInRegistrationOf(principal);
    if (!registration) {
        GFLog(
            "%@: Principal class \"%@\" from bundle at path \"%@\" does not conform to <GFPlugInRegistration> protocol",
            this, principal ? principal->name() : std::string("(null)"), path);
        return;
    }
    try {
        // Runs even when the code was already loaded, so a second manager loading the same bundle
        // gets its nodes too.
        registration->registerNodesWithManager(this);
    } catch (const std::exception& e) {
        // One failing plug-in does not stop the others.
        GFLogError("%@: Could not load bundle at path \"%@\" (%@)", this, path, std::string(e.what()));
        return;
    }
    if (debugsRegistries()) GFDebug("%@: Successfully loaded plug-in at path \"%@\"", this, path);
}

void GFNodeManager::loadPlugInsInFolder(const std::string& folder, const std::vector<std::string>& extensions) {
    if (debugsRegistries()) GFDebug("%@: Scanning \"%@\" for plug-ins...", this, folder);
    auto names = KsFileManager::contentsOfDirectory(folder, KsDirectoryOrder::FileSystem);
    if (!names) return;
    std::vector<std::string> wanted;
    for (const std::string& e : extensions) wanted.push_back(lowercase(e));
    for (const std::string& name : *names) {
        // Both sides are lowered, so "Plugin" in the list accepts a name ending in ".PLUGIN".
        if (!wanted.empty() &&
            std::find(wanted.begin(), wanted.end(), lowercase(KsString::pathExtension(name))) == wanted.end())
            continue;
        loadPlugInAtPath(KsString::appendingPathComponent(folder, name));
    }
}

void GFNodeManager::loadPlugInsInLibrary(const std::string& subpath, const std::vector<std::string>& extensions) {
    // The order is user, local, system, so under the system limit erasing all but the last entry
    // leaves the system folder. The size test there also keeps end() - 1 off an empty list.
    std::vector<std::string> folders = KsLibraryDomains::folders(subpath);
    GFPlugInLoading loading = plugInLoading();
    if (loading == GFPlugInLoading::None) {
        if (debugsRegistries()) GFDebug("%@: Not scanning \"%@\" for plug-ins (plug-in loading is off)", this, subpath);
        return;
    }
    // Limited to the system domain: the other folders are not even listed.
    if (loading == GFPlugInLoading::SystemDomain && folders.size() > 1)
        folders.erase(folders.begin(), folders.end() - 1);
    for (const std::string& folder : folders) loadPlugInsInFolder(KsString::expandingTildeInPath(folder), extensions);
}
