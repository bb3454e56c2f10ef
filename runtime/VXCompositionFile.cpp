/*
 * Reads property lists into composition dictionaries and writes them back, and derives smaller
 * attribute dictionaries from them. File reading goes through detail::compositionFromFile to
 * VXCompositionFromData, which parses and checks the root type; both writers meet in serialize,
 * which strips the process-private keys from a copy. Failures are logged or handed back as an
 * empty result or false, while a missing framework version raises. Two values are cached for the
 * process, the framework version and the editing switch; the safe-mode counter belongs to VXPatch,
 * and each EnterSafeMode needs a matching ExitSafeMode.
 */
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionFilePrivate.h"

#include <strings.h>
#include <atomic>
#include <mutex>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "runtime/VXPatch.h"

const char* const GFStateDidFinishLoadingNotification = "GFStateDidFinishLoadingNotification";
const char* const VXCompositionRootPatchKey = "rootPatch";
const char* const VXCompositionVirtualPatchesKey = "virtualPatches";
const char* const VXCompositionFrameworkVersionKey = "frameworkVersion";
const char* const VXCompositionInputParametersKey = "inputParameters";
const char* const VXCompositionPortAttributesKey = "portAttributes";
const char* const VXCompositionPathKey = ".VXCompositionPath";
const char* const VXCompositionLocationKey = ".location";

const char* const VXCompositionAttributeNameKey = "name";
const char* const VXCompositionAttributeDescriptionKey = "description";
const char* const VXCompositionAttributeCopyrightKey = "copyright";
const char* const VXCompositionAttributeCategoryKey = "category";
const char* const VXCompositionAttributeProtocolsKey = "protocols";
const char* const VXCompositionAttributeExcludedHostsKey = "excludedHosts";
const char* const VXCompositionAttributeExclusiveHostsKey = "exclusiveHosts";
const char* const VXCompositionAttributeThumbnailDataKey = "thumbnailData";
const char* const VXCompositionAttributeOrvanePrivateKey = "orvanePrivate";
const char* const VXCompositionCategoryDistortion = "Distortion";
const char* const VXCompositionCategoryStylize = "Stylize";
const char* const VXCompositionCategoryUtility = "Utility";

const char* const VXCompositionEnableSafeModeOption = "enableSafeMode";
const char* const VXCompositionShouldLoadAttributesOption = "shouldLoadAttributes";
const char* const VXCompositionLocalizeInterfaceOption = "localizeInterface";
const char* const VXCompositionRestoreUserInfoOption = "restoreUserInfo";
const char* const VXCompositionURLOption = "compositionURL";
const char* const VXCompositionResourceURLDelegateOption = "resourceURLDelegate";

namespace {

// Unknown means the user default has not been read yet, which keeps "not asked" apart from a
// setting that is off.
enum class Switch : int { Unknown, Off, On };
std::atomic<Switch> gEditing{Switch::Unknown};

// Compares without regard to case, so "a.VXC" matches "vxc"; a path without an extension matches
// nothing.
bool extensionIs(const std::string& path, const char* extension) {
    std::string ext = KsString::pathExtension(path);
    return !ext.empty() && strcasecmp(ext.c_str(), extension) == 0;
}

// Works on a copy, so the caller's dictionary keeps its path and location entries after a save.
KsDictionary withoutPrivateKeys(const KsDictionary& composition) {
    KsDictionary copy = composition;
    copy.remove(VXCompositionPathKey);
    copy.remove(VXCompositionLocationKey);
    return copy;
}

void logSerializationError(const Ref<KsError>& error) {
    GFLog("KsPropertyListSerialization failed with error: \"%@\"",
          error ? error->localizedDescription() : std::string("unknown error"));
}

// The single way out to bytes for both formats, so a key that must stay in the process has to be
// removed in withoutPrivateKeys.
std::optional<KsBytes> serialize(const KsDictionary& composition, KsPropertyListFormat format) {
    Ref<KsError> error;
    std::optional<KsBytes> data =
        KsPropertyListSerialization::dataWithPropertyList(KsValue(withoutPrivateKeys(composition)), format, &error);
    if (!data) logSerializationError(error);
    return data;
}

}  // namespace

bool VXFileIsComposition(const std::optional<std::string>& path) {
    return path && (extensionIs(*path, "vxc") || extensionIs(*path, "xml"));
}

std::optional<KsDictionary> VXCompositionFromFile(const std::optional<std::string>& path) {
    if (!VXFileIsComposition(path)) return std::nullopt;
    return detail::compositionFromFile(*path, {}, nullptr);
}

namespace detail {

// With `refused` given, a read error goes into it instead of the log, leaving the caller to report
// it. It covers reading only: a parse failure is logged by VXCompositionFromData and leaves
// `refused` untouched.
std::optional<KsDictionary> compositionFromFile(const std::string& path, const KsReadOptions& options,
                                                std::string* refused) {
    if (GFDebuggingLevel() & 1) GFDebug("Creating composition from file \"%@\"", path);
    std::string error;
    std::optional<KsBytes> data = KsFileManager::readFile(path, options, &error);
    if (!data) {
        if (refused)
            *refused = error;
        else
            GFLog("KsPropertyListSerialization failed with error: \"%@\"", error);
        return std::nullopt;
    }
    std::optional<KsDictionary> composition = VXCompositionFromData(&*data);
    // The source path is recorded only when warnings, debugging level 3 or above, or composition
    // editing are on, so code that reads this key must cope with its absence. serialize removes it
    // again before writing.
    if (composition && (GFLogWarnings() || GFDebuggingLevel() >= 3 || EditCompositions()))
        composition->set(VXCompositionPathKey, path);
    return composition;
}

}  // namespace detail

std::optional<KsDictionary> VXCompositionFromData(const KsBytes* data) {
    if (!data) return std::nullopt;
    Ref<KsError> error;
    std::optional<KsValue> plist =
        KsPropertyListSerialization::propertyListWithData(*data, KsPropertyListMutability::Immutable, nullptr, &error);
    if (!plist) {
        logSerializationError(error);
        return std::nullopt;
    }
    // A property list may legally have an array, string or number at its root; only a dictionary
    // can be a composition, so other roots are turned away here.
    const KsDictionary* dictionary = plist->getIfDictionary();
    if (!dictionary) {
        GFLog("The composition appears to be invalid");
        return std::nullopt;
    }
    return *dictionary;
}

std::optional<KsBytes> VXCompositionToData(const KsDictionary* composition) {
    if (!composition) return std::nullopt;
    return serialize(*composition, KsPropertyListFormat::Binary);
}

std::optional<KsBytes> VXDataFromComposition(const KsDictionary* composition) {
    NotifyDeprecatedAPI("VXDataFromComposition");
    return VXCompositionToData(composition);
}

// The extension picks the format before anything is serialized: "look.XML" gives XML, "look.vxc"
// binary, and "look.txt" returns false without touching the disk or logging.
bool VXCompositionToFile(const KsDictionary* composition, const std::string& path) {
    if (!composition) return false;
    KsPropertyListFormat format;
    if (extensionIs(path, "vxc"))
        format = KsPropertyListFormat::Binary;
    else if (extensionIs(path, "xml"))
        format = KsPropertyListFormat::XML;
    else
        return false;
    std::optional<KsBytes> data = serialize(*composition, format);
    if (!data) return false;
    std::string error;
    if (!KsFileManager::writeAtomically(path, *data, 0644, &error)) {
        GFLog("Failed writing composition file \"%@\": %@", path, error);
        return false;
    }
    return true;
}

// Removes what describes the graph and its ports and keeps the rest. For example, {rootPatch,
// name} gives {name}, while {rootPatch} alone gives nothing rather than an empty dictionary.
std::optional<KsDictionary> VXInfoFromComposition(const KsDictionary* composition) {
    if (!composition) return std::nullopt;
    KsDictionary info = *composition;
    for (const char* key : {VXCompositionLocationKey, VXCompositionPathKey, VXCompositionRootPatchKey,
                            VXCompositionInputParametersKey, VXCompositionPortAttributesKey})
        info.remove(key);
    if (info.empty()) return std::nullopt;
    return info;
}

// Starts from VXInfoFromComposition and also drops the virtual patches. Unlike that function it
// answers an empty dictionary when nothing is left, so callers need no null check.
KsDictionary VXDescriptiveAttributesFromComposition(const KsDictionary& composition) {
    std::optional<KsDictionary> info = VXInfoFromComposition(&composition);
    if (!info) return {};
    for (const char* key :
         {VXCompositionAttributeExcludedHostsKey, VXCompositionAttributeExclusiveHostsKey,
          VXCompositionAttributeProtocolsKey, "aspectRatio", "fixedSize", VXCompositionFrameworkVersionKey,
          VXCompositionAttributeThumbnailDataKey, VXCompositionVirtualPatchesKey})
        info->remove(key);
    return *info;
}

// The match is exact and case-sensitive. Entries that are not strings are skipped, and a null
// composition or a missing protocols array answers false.
bool VXCompositionCompliesToProtocol(const KsDictionary* composition, const std::string& protocol) {
    const KsArray* protocols = composition ? composition->findArray(VXCompositionAttributeProtocolsKey) : nullptr;
    if (!protocols) return false;
    for (const KsValue& p : *protocols)
        if (const std::string* s = p.getIfString(); s && *s == protocol) return true;
    return false;
}

// An empty path counts as no path.
std::optional<std::string> VXStateFromPath(const std::optional<std::string>& path) {
    if (!path || path->empty()) return std::nullopt;
    return path;
}

KsValue VXPathFromState(const KsValue& state) { return state; }

std::string VXResolveAliasPath(const std::string& path) { return path; }

// Double-checked caching: after the first success, calls return from the acquire load without
// taking the node manager's lock. The reference stays valid because the string is never freed.
const std::string& VXFrameworkVersionString() {
    static std::atomic<const std::string*> cached{nullptr};
    if (const std::string* s = cached.load(std::memory_order_acquire)) return *s;
    GFNodeManager::lock();
    // The guard also releases the lock when the exception below leaves the function. Nothing has
    // been cached then, so the next call looks the version up again.
    KsScopeExit unlock([] { GFNodeManager::unlock(); });
    // Another thread may have stored the version while this one waited for the lock; without this
    // second look a second string would be allocated and replace the first.
    if (const std::string* s = cached.load(std::memory_order_acquire)) return *s;
    std::optional<KsValue> version = KsBundle::frameworkBundle()->objectForInfoDictionaryKey(KsBundleVersionKey);
    const std::string* text = version ? version->getIfString() : nullptr;
    if (!text)
        GFThrowException(GFReceiver::classNamed("VXComposition"), "frameworkVersion", KsInternalInconsistencyException,
                         "Inconsistent state");
    const std::string* kept = new std::string(*text);  // kept for the process
    // Release pairs with the acquire loads above, so a thread that sees the pointer also sees the
    // finished string.
    cached.store(kept, std::memory_order_release);
    return *kept;
}

void EnterSafeMode() { ++VXPatch::_safeModeCounter(); }

void ExitSafeMode() {
    uint64_t& counter = VXPatch::_safeModeCounter();
    // Tested before the decrement because the counter is unsigned: taking 1 from 0 would wrap to
    // the largest uint64_t and read as deeply nested safe mode.
    if (counter == 0) GFException(KsInternalInconsistencyException, "_ExitSafeMode() called too many times");
    --counter;
}

unsigned SafeModeLevel() { return static_cast<unsigned>(VXPatch::_safeModeCounter()); }

// The first call reads the user default and stores On or Off; later calls use the stored value, so
// changing the default while the process runs has no effect. No lock is taken: threads that meet
// Unknown together each read the default themselves.
bool EditCompositions() {
    Switch s = gEditing.load(std::memory_order_acquire);
    if (s == Switch::Unknown) {
        s = KsUserDefaults::standard().boolForKey("VXEditCompositions") ? Switch::On : Switch::Off;
        gEditing.store(s, std::memory_order_release);
    }
    return s == Switch::On;
}

// Back to Unknown, so the next EditCompositions() call reads the user default afresh.
void VXCompositionFileResetForTesting() { gEditing.store(Switch::Unknown, std::memory_order_release); }
