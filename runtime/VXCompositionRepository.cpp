/*
 * Keeps a catalogue of the composition files found in the library's "Compositions" folders and
 * answers queries over it. Creation fills the catalogue from a cache file, corrects it against the
 * folders and, unless told not to, starts watching them. A change leads from a watch through a
 * delay timer to a scan of a copy, on one serial queue; the new catalogue is then put in place on
 * the main thread and a notification is posted. lock_ guards the catalogue and the protocol table,
 * while the watches, the timer and the pending flag belong to the queue.
 */
#include "runtime/VXCompositionRepository.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFLogPrivate.h"
#include "graph/GFNodeManager.h"
#include "graph/VXLocalization.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsLibraryDomains.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionTree.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"

// Posted by swapCompositions with the repository as its object, after the new catalogue is in
// place. The first load at creation does not post it.
const char* const VXCompositionRepositoryDidUpdateNotification = "VXCompositionRepositoryDidUpdateNotification";

// Joins the common prefix and a suffix at compile time, so "image-filter" gives
// "org.vexilo.framework.protocol.image-filter".
#define VX_PROTOCOL(suffix) "org.vexilo.framework.protocol." suffix
const char* const VXCompositionProtocolGraphicAnimation = VX_PROTOCOL("graphic-animation");
const char* const VXCompositionProtocolGraphicTransition = VX_PROTOCOL("graphic-transition");
const char* const VXCompositionProtocolImageFilter = VX_PROTOCOL("image-filter");
const char* const VXCompositionProtocolScreenSaver = VX_PROTOCOL("screensaver");
const char* const VXCompositionProtocolRSSVisualizer = VX_PROTOCOL("visualizer-rss");
const char* const VXCompositionProtocolMusicVisualizer = VX_PROTOCOL("visualizer-music");
const char* const VXCompositionProtocolPhotoVisualizer = VX_PROTOCOL("visualizer-photo");
const char* const VXCompositionProtocolMeshFilter = VX_PROTOCOL("mesh-filter");
#undef VX_PROTOCOL

// These keys name the ports a patch publishes for a protocol. doesPatchConformToProtocol looks
// them up with portForKey, so a changed string stops existing compositions from conforming.
const char* const VXCompositionInputImageKey = "_protocolInput_Image";
const char* const VXCompositionInputSourceImageKey = "_protocolInput_SourceImage";
const char* const VXCompositionInputDestinationImageKey = "_protocolInput_DestinationImage";
const char* const VXCompositionInputRSSFeedURLKey = "_protocolInput_RSSFeedURL";
const char* const VXCompositionInputRSSArticleDurationKey = "_protocolInput_RSSArticleDuration";
const char* const VXCompositionInputPreviewModeKey = "_protocolInput_PreviewMode";
const char* const VXCompositionInputXKey = "_protocolInput_X";
const char* const VXCompositionInputYKey = "_protocolInput_Y";
const char* const VXCompositionInputScreenImageKey = "_protocolInput_ScreenImage";
const char* const VXCompositionInputAudioPeakKey = "_protocolInput_AudioPeak";
const char* const VXCompositionInputAudioSpectrumKey = "_protocolInput_AudioSpectrum";
const char* const VXCompositionInputTrackPositionKey = "_protocolInput_TrackPosition";
const char* const VXCompositionInputTrackInfoKey = "_protocolInput_TrackInfo";
const char* const VXCompositionInputTrackSignalKey = "_protocolInput_TrackSignal";
const char* const VXCompositionInputPrimaryColorKey = "_protocolInput_PrimaryColor";
const char* const VXCompositionInputSecondaryColorKey = "_protocolInput_SecondaryColor";
const char* const VXCompositionInputPaceKey = "_protocolInput_Pace";
const char* const VXCompositionInputImageListKey = "_protocolInput_ImageList";
const char* const VXCompositionInputImageSignalKey = "_protocolInput_ImageSignal";
const char* const VXCompositionInputMeshKey = "_protocolInput_Mesh";
const char* const VXCompositionOutputImageKey = "_protocolOutput_Image";
const char* const VXCompositionOutputWebPageURLKey = "_protocolOutput_WebPageURL";
const char* const VXCompositionOutputTotalImageCountKey = "_protocolOutput_TotalImageCount";
const char* const VXCompositionOutputRefreshImageCountKey = "_protocolOutput_RefreshImageCount";
const char* const VXCompositionOutputMeshKey = "_protocolOutput_Mesh";

KS_DEFINE_CLASS(VXCompositionSortDescriptor, KsObject, nullptr)
KS_DEFINE_CLASS_FLAGS(VXCompositionRepository, KsObject, nullptr, KsClass::kFinal)

namespace {

// loadAllCompositions ignores a cache that carries another number and rebuilds the catalogue from
// the folders. Raise it when the meaning or form of the cached entries changes, or old entries go
// on being used.
constexpr int32_t kCacheVersion = 13;
constexpr uint32_t kWatchMask = 0x63;  // delete, write, rename, revoke

// Holds the node manager's lock for a scope, so that it is released on early returns and
// exceptions too.
struct GlobalLock {
    GlobalLock() { GFNodeManager::lock(); }
    ~GlobalLock() { GFNodeManager::unlock(); }
};

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char can give for bytes above 127.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The last library domain counts as the system one. The result ends in a slash so that a prefix
// test matches whole folder names: "/a/Library/" does not match "/a/LibraryOld/x". It is empty
// when there are no domains.
std::string systemDomainPrefix() {
    std::vector<std::string> domains = KsLibraryDomains::folders();
    if (domains.empty()) return std::string();
    std::string system = KsString::standardizingPath(domains.back());
    return system.empty() || system.back() == '/' ? system : system + "/";
}

// An empty prefix must answer false here, because every path begins with the empty string and
// would otherwise count as built in.
bool isUnderSystemDomain(const std::string& path) {
    std::string prefix = systemDomainPrefix();
    return !prefix.empty() && KsString::standardizingPath(path).rfind(prefix, 0) == 0;
}

// Read once and kept for the process. It is nullopt for a host whose bundle has no identifier,
// which excludedForHost treats as being on no list.
const std::optional<std::string>& hostIdentifier() {
    static const std::optional<std::string> identifier = KsBundle::mainBundle()->bundleIdentifier();
    return identifier;
}

// A null pointer or a value that is not an array answers false, and elements that are not strings
// are passed over. Callers can therefore hand in the result of a find directly.
bool arrayContainsString(const KsValue* array, const std::string& text) {
    const KsArray* a = array ? array->getIfArray() : nullptr;
    if (!a) return false;
    for (const KsValue& v : *a)
        if (const std::string* s = v.getIfString(); s && *s == text) return true;
    return false;
}

// Whether the host lists (excluded) or does not list (exclusive) keep the entry out.
bool excludedForHost(const KsDictionary& attributes) {
    // A host without an identifier cannot match the excluded list, but any exclusive list keeps it
    // out. An exclusive value that is not an array keeps every host out, as no host is found in
    // it.
    const std::optional<std::string>& host = hostIdentifier();
    if (const KsValue* excluded = attributes.find(VXCompositionAttributeExcludedHostsKey))
        if (host && arrayContainsString(excluded, *host)) return true;
    if (const KsValue* exclusive = attributes.find(VXCompositionAttributeExclusiveHostsKey))
        if (!host || !arrayContainsString(exclusive, *host)) return true;
    return false;
}

// Answers 0 when the date cannot be read. Catalogue entries have a timestamp above 0, so a deleted
// file never compares equal to its entry and updateCompositions drops it.
double fileTimestamp(const std::string& path) {
    std::optional<KsDate> date = KsFileManager::modificationDate(path);
    return date ? date->seconds : 0;
}

// Builds the dictionary that descriptionForProtocol returns. Each key group maps a port key to the
// class name its port must have.
KsDictionary protocolDescription(const char* nameKey, bool allowConsumers, bool isPrivate,
                                 std::initializer_list<std::pair<const std::string, KsValue>> requiredInputs,
                                 std::initializer_list<std::pair<const std::string, KsValue>> optionalInputs,
                                 std::initializer_list<std::pair<const std::string, KsValue>> requiredOutputs,
                                 std::initializer_list<std::pair<const std::string, KsValue>> optionalOutputs) {
    KsDictionary d{{"name", KsBundle::frameworkBundle()->localizedStringForKey(nameKey, "", "VXUserInterface")},
                   {"allowConsumers", allowConsumers},
                   {"private", isPrivate}};
    auto add = [&](const char* key, std::initializer_list<std::pair<const std::string, KsValue>> entries) {
        // An empty group gets no key at all, and doesPatchConformToProtocol passes over groups it
        // does not find.
        if (entries.size()) d.set(key, KsDictionary(entries));
    };
    add("requiredInputKeys", requiredInputs);
    add("optionalInputKeys", optionalInputs);
    add("requiredOutputKeys", requiredOutputs);
    add("optionalOutputKeys", optionalOutputs);
    return d;
}

// The display order: an array of catalogue identifiers from the system domain, read once.
const std::optional<std::vector<std::string>>& displayOrder() {
    // The static is filled by the first caller and not read again, so a changed file has no effect
    // until the next launch. A missing or unreadable file gives nullopt; an array without strings
    // gives an empty list, in which every composition counts as unlisted.
    static const std::optional<std::vector<std::string>> order = [] {
        std::optional<std::vector<std::string>> result;
        std::vector<std::string> domains = KsLibraryDomains::folders();
        if (domains.empty()) return result;
        std::optional<KsBytes> data = KsFileManager::readFile(
            KsString::appendingPathComponent(domains.back(), "Compositions/DefaultOrder.plist"));
        if (!data) return result;
        std::optional<KsValue> plist =
            KsPropertyListSerialization::propertyListWithData(*data, KsPropertyListMutability::Immutable);
        const KsArray* array = plist ? plist->getIfArray() : nullptr;
        if (!array) return result;
        result.emplace();
        for (const KsValue& v : *array)
            if (const std::string* s = v.getIfString()) result->push_back(*s);
        return result;
    }();
    return order;
}

// Set once, under GlobalLock, and never cleared. The release store pairs with the acquire loads,
// so a thread that sees the pointer also sees the finished object.
std::atomic<VXCompositionRepository*> gShared{nullptr};

}  // namespace

// ---- sort descriptor ----

Ref<VXCompositionSortDescriptor> VXCompositionSortDescriptor::descriptor() {
    // Reads the order file now, so that the first sort does not have to.
    displayOrder();
    return makeRef<VXCompositionSortDescriptor>();
}

// Listed compositions come first, in list order; the rest follow by name, ignoring case. With the
// list {"/b", "/a"}, "/b" has position 0 and "/a" position 1, so "/b" precedes "/a", and both
// precede an unlisted "c" whatever its name.
int VXCompositionSortDescriptor::compare(const VXComposition* a, const VXComposition* b) const {
    if (const std::optional<std::vector<std::string>>& order = displayOrder()) {
        auto position = [&](const VXComposition* c) -> long {
            // No identifier and not being in the list both give -1, so such compositions are
            // ordered by name.
            if (!c->identifier()) return -1;
            auto it = std::find(order->begin(), order->end(), *c->identifier());
            return it == order->end() ? -1 : it - order->begin();
        };
        long pa = position(a), pb = position(b);
        if (pa >= 0 && pb < 0) return -1;
        if (pb >= 0 && pa < 0) return 1;
        if (pa >= 0 && pb >= 0) return pa < pb ? -1 : 1;
    }
    auto name = [](const VXComposition* c) {
        std::optional<KsDictionary> attributes = c->attributes();
        const std::string* n = attributes ? attributes->findString(VXCompositionAttributeNameKey) : nullptr;
        // A missing name compares as the empty string and so sorts before the named ones.
        return n ? *n : std::string();
    };
    int r = strcasecmp(name(a).c_str(), name(b).c_str());
    // Reduces the result to -1, 0 or 1, since strcasecmp only promises a sign.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// ---- creation ----

VXCompositionRepository* VXCompositionRepository::sharedCompositionRepository() {
    return sharedCompositionRepositoryWithOptions(KsDictionary());
}

// The first call decides the options for the whole process; later calls get the same object and
// their options are ignored. This also holds for the two variants below, which only build an
// options dictionary.
VXCompositionRepository* VXCompositionRepository::sharedCompositionRepositoryWithOptions(const KsDictionary& options) {
    if (VXCompositionRepository* shared = gShared.load(std::memory_order_acquire)) return shared;
    GlobalLock lock;
    // Checked again under the lock, because another thread may have created the repository between
    // the first check and the lock. Without this, two objects could be made, each with its own
    // watches.
    if (VXCompositionRepository* shared = gShared.load(std::memory_order_acquire)) return shared;
    VXCompositionRepository* shared = new VXCompositionRepository(options);  // lives for the process
    gShared.store(shared, std::memory_order_release);
    return shared;
}

VXCompositionRepository* VXCompositionRepository::sharedCompositionRepositoryAutoUpdate(bool autoUpdate) {
    return sharedCompositionRepositoryWithOptions(KsDictionary{{"noAutoUpdate", !autoUpdate}});
}

VXCompositionRepository* VXCompositionRepository::sharedCompositionRepositoryWithRequiredProtocol(
    const std::string& protocol) {
    return sharedCompositionRepositoryWithOptions(KsDictionary{{"requiredProtocol", protocol}});
}

// Makes a separate repository that the caller owns and leaves the shared one alone, so its
// destructor does run.
Ref<VXCompositionRepository> VXCompositionRepository::makeForTesting(const KsDictionary& options) {
    return Ref<VXCompositionRepository>::adopt(new VXCompositionRepository(options));
}

// The list is made on first use and never freed. Callers get a copy of the vector, so changing
// theirs does not alter the default.
VXCompositionRepository::SortDescriptors VXCompositionRepository::defaultSortDescriptors() {
    static SortDescriptors* descriptors = nullptr;
    GlobalLock lock;
    if (!descriptors) descriptors = new SortDescriptors{VXCompositionSortDescriptor::descriptor()};
    return *descriptors;
}

// The order matters: folders_, safeMode_ and requiredProtocol_ must be set before
// loadAllCompositions reads them, and the watches start last, so that no update can run against a
// catalogue that is still being filled.
VXCompositionRepository::VXCompositionRepository(const KsDictionary& options) {
    safeMode_ = options.findBool("safeMode").value_or(false);
    if (const std::string* p = options.findString("requiredProtocol")) requiredProtocol_ = *p;
    // The paths are standardised here because isUnderFolders compares them as text with a
    // standardised path. Their order also decides which file wins when two folders hold the same
    // identifier.
    for (const std::string& f : KsLibraryDomains::folders("Compositions"))
        folders_.push_back(KsString::standardizingPath(KsString::expandingTildeInPath(f)));
    using P = std::pair<const std::string, KsValue>;
    // Pairs a port key with the name of the port class it needs. The name is compared as text with
    // the class name of the port's base class, so it must match exactly.
    auto in = [](const char* k, const char* cls) { return P(k, KsValue(cls)); };
    const char* const kColor = "VXColorPort";
    const char* const kNumber = "VXNumberPort";
    const char* const kBoolean = "VXBooleanPort";
    const char* const kImage = "VXImagePort";
    const char* const kString = "VXStringPort";
    const char* const kStructure = "VXStructurePort";
    const char* const kIndex = "VXIndexPort";
    const char* const kMesh = "VXMeshPort";
    // The order of this table is the order in which registeredProtocols lists the built-in
    // protocols.
    struct Builtin {
        const char* identifier;
        KsDictionary description;
    };
    Builtin builtins[] = {
        {VXCompositionProtocolGraphicAnimation,
         protocolDescription(
             "Protocol_GraphicAnimation", true, false, {},
             {in(VXCompositionInputPrimaryColorKey, kColor), in(VXCompositionInputSecondaryColorKey, kColor),
              in(VXCompositionInputPaceKey, kNumber), in(VXCompositionInputXKey, kNumber),
              in(VXCompositionInputYKey, kNumber), in(VXCompositionInputPreviewModeKey, kBoolean)},
             {}, {})},
        {VXCompositionProtocolGraphicTransition,
         protocolDescription(
             "Protocol_GraphicTransition", true, false,
             {in(VXCompositionInputSourceImageKey, kImage), in(VXCompositionInputDestinationImageKey, kImage)},
             {in(VXCompositionInputPreviewModeKey, kBoolean), in(VXCompositionInputPrimaryColorKey, kColor),
              in(VXCompositionInputSecondaryColorKey, kColor)},
             {}, {})},
        {VXCompositionProtocolImageFilter,
         protocolDescription("Protocol_ImageFilter", false, false, {in(VXCompositionInputImageKey, kImage)},
                             {in(VXCompositionInputXKey, kNumber), in(VXCompositionInputYKey, kNumber),
                              in(VXCompositionInputPreviewModeKey, kBoolean)},
                             {in(VXCompositionOutputImageKey, kImage)}, {})},
        {VXCompositionProtocolScreenSaver, protocolDescription("Protocol_ScreenSaver", true, false, {},
                                                               {in(VXCompositionInputScreenImageKey, kImage),
                                                                in(VXCompositionInputPreviewModeKey, kBoolean)},
                                                               {}, {in(VXCompositionOutputWebPageURLKey, kString)})},
        {VXCompositionProtocolRSSVisualizer,
         protocolDescription("Protocol_RSSVisualizer", true, false, {in(VXCompositionInputRSSFeedURLKey, kString)},
                             {in(VXCompositionInputRSSArticleDurationKey, kNumber)}, {}, {})},
        {VXCompositionProtocolMusicVisualizer,
         protocolDescription(
             "Protocol_MusicVisualizer", true, false,
             {in(VXCompositionInputAudioPeakKey, kNumber), in(VXCompositionInputAudioSpectrumKey, kStructure)},
             {in(VXCompositionInputTrackPositionKey, kNumber), in(VXCompositionInputTrackInfoKey, kStructure),
              in(VXCompositionInputTrackSignalKey, kBoolean)},
             {}, {})},
        {VXCompositionProtocolPhotoVisualizer,
         protocolDescription(
             "Protocol_PhotoVisualizer", true, true,
             {in(VXCompositionInputImageListKey, kStructure), in(VXCompositionInputImageSignalKey, kBoolean)}, {},
             {in(VXCompositionOutputTotalImageCountKey, kIndex), in(VXCompositionOutputRefreshImageCountKey, kIndex)},
             {})},
        {VXCompositionProtocolMeshFilter,
         protocolDescription("Protocol_MeshFilter", false, false, {in(VXCompositionInputMeshKey, kMesh)}, {},
                             {in(VXCompositionOutputMeshKey, kMesh)}, {})},
    };
    // Uses the same entry point as callers do, so a protocol listed twice in the table would throw
    // here.
    for (Builtin& b : builtins) registerProtocol(std::string(b.identifier), b.description);
    loadAllCompositions();
    // Without automatic updates queue_ stays null, which the destructor and
    // updatePendingForTesting check for.
    if (!options.findBool("noAutoUpdate").value_or(false)) watchFolders();
    if (GFDebuggingLevel() & 2) GFDebug("%@ created with options:\n%@", this, KsValue(options));
}

VXCompositionRepository::~VXCompositionRepository() {
    if (queue_) {
        // Stop the watches and wait for what the queue still runs for this object.
        queue_->sync([this] {
            // Cancelling a source runs its cancel handler, which closes the folder's descriptor.
            // This happens on the queue because the handlers there use the same members.
            for (auto& [folder, source] : watches_) source->cancel();
            watches_.clear();
            if (timer_) timer_->cancel();
            timer_.reset();
        });
    }
}

// ---- catalogue ----

std::string VXCompositionRepository::cachePath() const {
    std::optional<std::string> id = KsBundle::mainBundle()->bundleIdentifier();
    std::string name = id ? *id : std::string(program_invocation_short_name);
    return KsString::appendingPathComponent(KsFileManager::cachesDirectory(),
                                            KsFormat("VXCompositionRepository-%@.cache", name));
}

bool VXCompositionRepository::isUnderFolders(const std::string& path) const {
    // Accepts only files lying directly in a folder. With "/L/Compositions" (15 characters),
    // "/L/Compositions/a.vxc" passes: character 15 is a slash and none follows.
    // "/L/Compositions/sub/a.vxc" fails on its second slash, and "/L/CompositionsOld/a.vxc"
    // because character 15 is "O".
    std::string p = KsString::standardizingPath(path);
    for (const std::string& folder : folders_)
        if (p.size() > folder.size() + 1 && p.compare(0, folder.size(), folder) == 0 && p[folder.size()] == '/' &&
            p.find('/', folder.size() + 1) == std::string::npos)
            return true;
    return false;
}

// "Sunset.vxc" gives "sunset", or "/sunset" under the system domain, so a user's file cannot hide
// a system one of the same name. compositionWithCompositionFile builds the same text; if the two
// differed, entries read from the cache would be stored under other keys than the scan looks for.
std::string VXCompositionRepository::identifierForFile(const std::string& folder, const std::string& name) const {
    std::string identifier = lowercase(KsString::deletingPathExtension(name));
    if (isUnderSystemDomain(KsString::appendingPathComponent(folder, name))) identifier = "/" + identifier;
    return identifier;
}

void VXCompositionRepository::loadAllCompositions() {
    // Filled locally and assigned under the lock at the end, so that lock_ is not held during file
    // access. If the cache is refused, this stays empty and the folder scan loads everything.
    Catalogue catalogue;
    if (std::optional<KsBytes> data = KsFileManager::readFile(cachePath())) {
        Ref<KsError> error;
        std::optional<KsValue> root =
            KsKeyedUnarchiver::unarchiveObjectWithData(*data, {VXComposition::staticClass()}, &error);
        const KsDictionary* cache = root ? root->getIfDictionary() : nullptr;
        // Called without a string, this yields a signature of the current localisation. The
        // entries hold localised names, so a cache written under another localisation must not be
        // used.
        std::optional<std::string> signature = GetLocalizedString(std::nullopt, false);
        const std::string* localization = cache ? cache->findString("localization") : nullptr;
        if (cache && cache->findInt("version") == kCacheVersion && signature && localization &&
            *localization == *signature) {
            if (const KsArray* entries = cache->findArray("compositions"))
                for (const KsValue& entry : *entries) {
                    VXComposition* c = entry.getIfObject<VXComposition>();
                    std::optional<std::string> path = c ? c->filePath() : std::nullopt;
                    // The cache lies in a user-writable folder: only entries naming files of
                    // the repository's own folders are taken.
                    if (c && c->identifier() && path && isUnderFolders(*path))
                        catalogue[*c->identifier()] = Ref<VXComposition>(c);
                }
            if (GFDebuggingLevel() & 2) GFDebug("Loaded composition repository cache");
        }
    }
    // Runs even after a good cache, since files may have been added, changed or removed while no
    // repository was running.
    bool changed = updateCompositions(catalogue);
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        compositions_ = catalogue;
    }
    if (changed) {
        // A failed write is only logged. The catalogue in memory is complete, and the next launch
        // loads the files again.
        bool ok = writeCache(catalogue);
        if (GFDebuggingLevel() & 2)
            GFDebug(ok ? "Updated composition repository cache" : "Failed updating composition repository cache");
    }
}

// Works in two passes and answers whether anything changed. The first drops outdated entries, the
// second loads files that have no entry. A changed file is thus dropped and then loaded again,
// while an unchanged one is never parsed.
bool VXCompositionRepository::updateCompositions(Catalogue& catalogue) const {
    bool changed = false;
    for (auto it = catalogue.begin(); it != catalogue.end();) {
        std::optional<std::string> path = it->second->filePath();
        // The dates are compared for inequality, not for being newer, so a file replaced by an
        // older copy is also noticed.
        if (!path || fileTimestamp(*path) != it->second->_timestamp() || !KsFileManager::isTrustedFile(*path)) {
            if (GFDebuggingLevel() & 2) GFDebug("Removing %@", it->second.get());
            // erase returns the next iterator; advancing the old one would be undefined.
            it = catalogue.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    for (const std::string& folder : folders_) {
        std::optional<std::vector<std::string>> names =
            KsFileManager::contentsOfDirectory(folder, KsDirectoryOrder::ByName);
        // A folder that does not exist or cannot be listed is passed over, and the others are
        // still scanned.
        if (!names) continue;
        for (const std::string& name : *names) {
            if (!VXFileIsComposition(name)) continue;
            std::string identifier = identifierForFile(folder, name);
            // The first file with an identifier wins. "Blur.vxc" in an earlier folder keeps
            // "blur.vxc" in a later one out, unless just one of them is under the system domain. A
            // file already in the catalogue is passed over here too.
            if (catalogue.count(identifier)) continue;
            // Compositions of the library folders run in every host: only from places no other
            // user can change.
            std::string reason;
            if (!KsFileManager::isTrustedFile(KsString::appendingPathComponent(folder, name), &reason)) {
                GFLog("Skipping composition file: %@", reason);
                continue;
            }
            // A file that fails to load gives null and gets no entry, so it is tried again at the
            // next update.
            if (Ref<VXComposition> c = compositionWithCompositionFile(KsString::appendingPathComponent(folder, name),
                                                                      safeMode_, requiredProtocol_)) {
                if (GFDebuggingLevel() & 2) GFDebug("Adding %@", c.get());
                catalogue[identifier] = c;
                changed = true;
            }
        }
    }
    return changed;
}

// Stores the entries with the version and the localisation signature that loadAllCompositions
// demands. Returns false if archiving or writing fails.
bool VXCompositionRepository::writeCache(const Catalogue& catalogue) const {
    KsArray entries;
    for (const auto& [identifier, c] : catalogue)
        if (c->_timestamp() > 0 && c->_stateOK()) entries.push_back(KsValue(c));
    KsDictionary cache{{"version", KsValue(int64_t(kCacheVersion), KsNumberType::SInt32)}, {"compositions", entries}};
    // Without a signature the key is missing, and the next load ignores this cache.
    if (std::optional<std::string> signature = GetLocalizedString(std::nullopt, false))
        cache.set("localization", *signature);
    std::optional<KsBytes> data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(cache));
    if (!data) return false;
    std::string path = cachePath();
    KsFileManager::createDirectory(KsString::deletingLastPathComponent(path), true, 0700);
    // Written atomically, so that a reader never meets a half-written cache. The modes give access
    // to the owner only.
    return KsFileManager::writeAtomically(path, *data, 0600);
}

// Loads one file and describes it as a composition that refers back to its path. A relative or
// empty path throws; a file without a date, that cannot be read or that yields no patch gives
// null. A file skipped for its protocol, host or safe mode still gives a composition, but one
// without port keys or runtime attributes.
Ref<VXComposition> VXCompositionRepository::compositionWithCompositionFile(
    const std::string& filePath, bool safeMode, const std::optional<std::string>& requiredProtocol) {
    if (filePath.empty() || filePath[0] != '/')
        GFThrowException(GFReceiver::instanceOf("VXComposition"),
                         "initWithCompositionFile:safeMode:requiredProtocol:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "filePath", "[filePath isAbsolutePath]");
    // Taken before the contents are read. If the file changes in between, the stored date is older
    // than the file's, and the next update loads it again; the other way round the change would go
    // unnoticed.
    double timestamp = fileTimestamp(filePath);
    if (!(timestamp > 0)) {
        GFLog("Failed retrieving modification date from \"%@\"", filePath);
        return nullptr;
    }
    std::optional<KsDictionary> dictionary = VXCompositionFromFile(filePath);
    if (!dictionary) {
        GFLogError("Failed loading composition file from \"%@\"", filePath);
        return nullptr;
    }
    const KsDictionary* rootRecord = dictionary->findDict(VXCompositionRootPatchKey);
    const KsDictionary* rootState = rootRecord ? rootRecord->findDict("state") : nullptr;
    // Decided from the dictionary alone, so that no patch is built for a composition this host
    // will not use. The state is examined only in safe mode.
    bool skipped = (requiredProtocol && !VXCompositionCompliesToProtocol(&*dictionary, *requiredProtocol)) ||
                   excludedForHost(*dictionary) || (safeMode && !isCompositionSafe(rootState));
    bool builtIn = isUnderSystemDomain(filePath);
    Ref<VXPatch> root;
    bool stateOK = true;
    if (!skipped) {
        KsDictionary options{{VXCompositionEnableSafeModeOption, safeMode}};
        // Can return a patch and still clear stateOK, when only parts of the state failed to load.
        // Such a composition is kept and marked, not refused.
        root = VXPatchFromCompositionWithOptions(&*dictionary, &options, &stateOK);
        if (!root) {
            GFLogError("Failed creating composition from \"%@\"", filePath);
            return nullptr;
        }
        if (!stateOK) GFLog("Errors loading composition from \"%@\"", filePath);
        // Port texts are localised for system compositions only. It is done before the attributes
        // and keys are taken from the patch.
        if (builtIn)
            for (const std::vector<GFPort*>& ports : {root->inputPorts(), root->outputPorts()})
                for (GFPort* port : ports)
                    if (VXPort* p = ksCast<VXPort>(port)) LocalizePortInfo(p);
    } else if (GFDebuggingLevel() & 2) {
        GFDebug("Skipping composition at \"%@\"", filePath);
    }

    VXComposition::Fields fields;
    // The composition keeps the path as its backing. The patch built above serves here only to
    // read attributes and port keys.
    fields.backing = KsValue(filePath);
    fields.timestamp = timestamp;
    std::string baseName = KsString::deletingPathExtension(KsString::lastPathComponent(filePath));
    // Must give the same text as identifierForFile for the same file.
    fields.identifier = (builtIn ? "/" : "") + lowercase(baseName);
    const KsArray* protocols = dictionary->findArray(VXCompositionAttributeProtocolsKey);
    fields.protocols = protocols ? *protocols : KsArray();
    KsDictionary attributes = VXDescriptiveAttributesFromComposition(*dictionary);
    // Copied into the attributes because compositionsWithProtocols calls excludedForHost on them
    // for every query.
    for (const char* key : {VXCompositionAttributeExcludedHostsKey, VXCompositionAttributeExclusiveHostsKey})
        if (const KsValue* v = dictionary->find(key)) attributes.set(key, *v);
    const std::string* name = attributes.findString(VXCompositionAttributeNameKey);
    // A composition without a name gets its file name, without extension and with its case kept:
    // "Sunset.vxc" has the identifier "sunset" and the name "Sunset".
    if (!name)
        attributes.set(VXCompositionAttributeNameKey, baseName);
    else if (builtIn)
        attributes.set(VXCompositionAttributeNameKey, GetLocalizedString(*name, false).value_or(*name));
    attributes.set(VXCompositionAttributeSourceKey, "File");
    if (builtIn) attributes.set(VXCompositionAttributeBuiltInKey, true);
    if (root) {
        VXComposition::_addRuntimeAttributes(attributes, root.get());
        fields.inputKeys = InputKeysFromComposition(root.get());
        fields.outputKeys = OutputKeysFromComposition(root.get());
    } else {
        // Empty arrays, not unset fields, record that a skipped file has no keys to offer.
        fields.inputKeys = KsArray();
        fields.outputKeys = KsArray();
    }
    fields.attributes = attributes;
    fields.stateOK = stateOK;
    return VXComposition::_makeWithFields(std::move(fields));
}

// ---- folder watching ----

void VXCompositionRepository::watchFolders() {
    // The queue is serial, so folder events, the timer and the update never overlap. That is why
    // watches_, timer_ and updatePending_ need no lock, as long as they are touched only there.
    queue_ = KsDispatchQueue::makeSerial("compositions_queue");
    queue_->sync([this] {
        for (const std::string& folder : folders_) {
            bool isDirectory = false;
            // A folder that is missing at this moment gets no watch.
            if (KsFileManager::fileExists(folder, &isDirectory) && isDirectory) watchFolder(folder);
        }
    });
}

// Runs on the queue. A folder that cannot be opened or watched is logged and left out; the others
// are still watched.
void VXCompositionRepository::watchFolder(const std::string& folder) {
    // O_DIRECTORY makes the open fail if the path is no longer a folder, and O_CLOEXEC keeps child
    // processes from inheriting the descriptor.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Ref<KsDispatchSource> source = fd > 0 ? KsDispatchSource::makeVnode(fd, kWatchMask, *queue_) : nullptr;
    if (!source) {
        if (fd >= 0) ::close(fd);
        GFLog("Cannot watch directory \"%@\"", folder);
        return;
    }
    // From here the source owns the descriptor. Closing it anywhere else would close it twice, or
    // close another file that had since been given the same number.
    source->setCancelHandler([fd] { ::close(fd); });
    // The watch stays armed after each update, so that every later change is noticed too.
    source->setEventHandler([this, folder] { folderChanged(folder); });
    // The map keeps the source alive; the destructor cancels it through this entry.
    watches_[folder] = source;
    source->start();
}

// Runs on the queue for each event of a watched folder. With a delay of 2 seconds, changes at 0, 1
// and 2.5 seconds lead to a single update at 4.5 seconds.
void VXCompositionRepository::folderChanged(const std::string& folder) {
    // The update runs once the folders have been quiet for the delay: each change moves it back,
    // so that copying many files in scans once.
    uint64_t at = ksDispatchTime(KsDispatchTimeNow, static_cast<int64_t>(updateDelayNs_.load()));
    // A timer that is already waiting is moved, not replaced, so at most one update is pending for
    // all folders together.
    if (updatePending_ && timer_) {
        timer_->setTimer(at, KsDispatchTimeForever, 0);
        return;
    }
    updatePending_ = true;
    timer_ = KsDispatchSource::makeTimer(*queue_);
    // The interval of forever makes the timer fire once. The next change creates a new one.
    timer_->setTimer(at, KsDispatchTimeForever, 0);
    timer_->setEventHandler([this] { runUpdate(); });
    timer_->start();
    if (GFDebuggingLevel() & 2) GFDebug("Updating composition repository \"%@\"...", folder);
}

void VXCompositionRepository::setUpdateDelayForTesting(double seconds) {
    // 0.25 seconds becomes 250,000,000 nanoseconds. The value is atomic because folderChanged
    // reads it on the queue, and it applies from the next folder event on.
    updateDelayNs_.store(static_cast<uint64_t>(seconds * KsNanosecondsPerSecond));
}

// Runs on the queue when the timer fires. It scans a copy, so queries go on using the old
// catalogue during the file access.
void VXCompositionRepository::runUpdate() {
    if (!updatePending_) return;
    // Changes from here on schedule a new update: the scan below may miss them.
    updatePending_ = false;
    if (timer_) timer_->cancel();
    timer_.reset();
    Catalogue copy;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        copy = compositions_;
    }
    // With nothing changed there is no swap, no notification and no cache write, for example after
    // a change to a file that is not a composition.
    if (!updateCompositions(copy)) return;
    // The block may run after the repository is gone. A weak reference lets it do nothing then,
    // and the strong one taken inside keeps the object alive during the swap.
    WeakRef<VXCompositionRepository> weak(this);
    KsRunLoop::performOnMainThread(
        [weak, copy] {
            if (Ref<VXCompositionRepository> self = weak.lock()) self->swapCompositions(copy);
        },
        false);
    bool ok = writeCache(copy);
    if (GFDebuggingLevel() & 2)
        GFDebug(ok ? "Updated composition repository cache" : "Failed updating composition repository cache");
}

// Called on the main thread by runUpdate's block. It replaces the whole catalogue at once, so a
// query sees either the old set or the new one, never a mixture.
void VXCompositionRepository::swapCompositions(Catalogue catalogue) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        compositions_ = std::move(catalogue);
    }
    if (GFDebuggingLevel() & 2) GFDebug("Composition repository updated");
    // Posted after the lock is released, so that observers do not run while other threads wait for
    // the catalogue.
    KsNotificationCenter::defaultCenter().post(VXCompositionRepositoryDidUpdateNotification, this);
}

bool VXCompositionRepository::updatePendingForTesting() const {
    bool pending = false;
    // The flag belongs to the queue, so it is read there. The call also waits for work queued
    // before it. Without automatic updates there is no queue and the answer is false.
    if (queue_) queue_->sync([&] { pending = updatePending_; });
    return pending;
}

// ---- queries ----

Ref<VXComposition> VXCompositionRepository::compositionWithIdentifier(
    const std::optional<std::string>& identifier) const {
    // A null identifier is a caller's error and throws, while an unknown one gives null.
    // Identifiers are matched exactly and in lower case: "Sunset" finds nothing where "sunset"
    // does.
    if (!identifier)
        GFThrowException(this, "compositionWithIdentifier:", KsGenericException, "Argument \"%s\" cannot be null",
                         "identifier");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = compositions_.find(*identifier);
    // The reference keeps the composition valid even if an update drops it from the catalogue
    // afterwards.
    return it == compositions_.end() ? nullptr : it->second;
}

// Returns everything in the catalogue's order, including private compositions and those excluded
// for this host.
VXCompositionRepository::Compositions VXCompositionRepository::allCompositions() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Compositions all;
    for (const auto& [identifier, c] : compositions_) all.push_back(c);
    return all;
}

// A composition matches if it has all the asked protocols and satisfies all the asked attributes.
// The result is a vector of references, so later updates do not affect it.
VXCompositionRepository::Compositions VXCompositionRepository::compositionsWithProtocols(
    const std::optional<KsArray>& protocols, const std::optional<KsDictionary>& attributes,
    const SortDescriptors* sortDescriptors) const {
    bool noProtocols = !protocols || protocols->empty();
    bool noAttributes = !attributes || attributes->empty();
    // With nothing asked, the result is that of allCompositions; the host test, the private test
    // and the sorting below do not apply.
    if (noProtocols && noAttributes) return allCompositions();
    KsDictionary asked = attributes.value_or(KsDictionary());
    // Private compositions stay out unless the caller asks about this key. Asking for true returns
    // only the private ones.
    if (!asked.contains(VXCompositionAttributeOrvanePrivateKey))
        asked.set(VXCompositionAttributeOrvanePrivateKey, false);
    Compositions matches;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (const auto& [identifier, c] : compositions_) {
            std::optional<KsDictionary> own = c->attributes();
            KsDictionary entry = own.value_or(KsDictionary());
            // Skipped files are in the catalogue as well, so the host lists are tested for each
            // entry here.
            if (excludedForHost(entry)) continue;
            if (!noProtocols) {
                std::optional<KsArray> mine = c->protocols();
                if (!mine || mine->empty()) continue;
                bool all = true;
                for (const KsValue& p : *protocols)
                    if (std::find(mine->begin(), mine->end(), p) == mine->end()) {
                        all = false;
                        break;
                    }
                if (!all) continue;
            }
            bool pass = true;
            for (const auto& [key, value] : asked) {
                const KsValue* have = entry.find(key);
                if (!have) {
                    // A missing attribute counts as false: asking for false or 0 passes, asking
                    // for true or for a string fails. This lets compositions without the private
                    // key match the default set above.
                    pass = value.isNumeric() && !value.boolValue();
                } else if (have->isArray() && !value.isArray()) {
                    const KsArray& a = *have->getIfArray();
                    // Asking for a single value against an array means membership: "x" passes for
                    // {"x", "y"}. An array asked against an array has to be equal as a whole.
                    pass = std::find(a.begin(), a.end(), value) != a.end();
                } else {
                    pass = *have == value;
                }
                if (!pass) break;
            }
            if (pass) matches.push_back(c);
        }
    }
    if (sortDescriptors && !sortDescriptors->empty())
        std::stable_sort(matches.begin(), matches.end(), [&](const Ref<VXComposition>& a, const Ref<VXComposition>& b) {
            for (const Ref<VXCompositionSortDescriptor>& d : *sortDescriptors)
                if (int r = d->compare(a.get(), b.get())) return r < 0;
            return false;
        });
    return matches;
}

// ---- protocols ----

void VXCompositionRepository::registerProtocol(const std::optional<std::string>& protocol,
                                               const std::optional<KsDictionary>& description) {
    static const char* const kSel = "registerProtocol:withDescription:";
    if (!protocol) GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "protocol");
    if (protocol->empty())
        GFThrowException(this, kSel, KsGenericException, "String argument \"%s\" cannot be empty", "protocol");
    if (!description) GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "description");
    // Held from the duplicate check to the insertion, so that two threads cannot both register the
    // same name. The guard also releases it when the check throws.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (protocols_.count(*protocol))
        GFThrowException(this, kSel, KsGenericException, "There is already a registered protocol \"%@\"", *protocol);
    protocols_[*protocol] = *description;
    // Keeps the order of registration for registeredProtocols; both containers must always hold
    // the same names.
    protocolOrder_.push_back(*protocol);
}

std::vector<std::string> VXCompositionRepository::registeredProtocols() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return protocolOrder_;
}

std::optional<KsDictionary> VXCompositionRepository::descriptionForProtocol(
    const std::optional<std::string>& protocol) const {
    if (!protocol)
        GFThrowException(this, "descriptionForProtocol:", KsGenericException, "Argument \"%s\" cannot be null",
                         "protocol");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = protocols_.find(*protocol);
    // Unlike a null protocol, an unknown one is not an error here. doesPatchConformToProtocol
    // turns it into an exception.
    if (it == protocols_.end()) return std::nullopt;
    return it->second;
}

// Tests the patch's published ports against the four key groups of the description. A missing
// group asks for nothing, so a protocol with no groups accepts any patch that passes the execution
// mode test.
bool VXCompositionRepository::doesPatchConformToProtocol(const VXPatch* patch, const std::string& protocol) const {
    static const char* const kSel = "doesPatch:conformToProtocol:";
    if (!patch) GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "patch");
    std::optional<KsDictionary> description = descriptionForProtocol(protocol);
    if (!description) GFThrowException(this, kSel, KsInternalInconsistencyException, "Inconsistent state");
    // An image filter has to deliver an image as output, so a patch that runs as a consumer is
    // refused before its ports are looked at.
    if (patch->_executionMode() == kVXExecutionModeConsumer && protocol == VXCompositionProtocolImageFilter)
        return false;
    struct Group {
        const char* key;
        bool input;
        bool required;
    } groups[] = {{"requiredInputKeys", true, true},
                  {"requiredOutputKeys", false, true},
                  {"optionalInputKeys", true, false},
                  {"optionalOutputKeys", false, false}};
    for (const Group& g : groups) {
        const KsDictionary* keys = description->findDict(g.key);
        if (!keys) continue;
        for (const auto& [key, portClass] : *keys) {
            GFPort* port = patch->portForKey(key);
            bool published = port && (port->_flags() & kVXPortFlagPublished);
            bool rightSide = false;
            if (published) {
                // A key can belong to a port on the other side of the patch, so the port is also
                // looked for among the inputs or outputs the group stands for.
                const std::vector<GFPort*> side = g.input ? patch->inputPorts() : patch->outputPorts();
                rightSide = std::find(side.begin(), side.end(), port) != side.end();
            }
            if (!published || !rightSide) {
                // An optional port may be absent; a required one may not.
                if (g.required) return false;
                continue;
            }
            VXPort* p = ksCast<VXPort>(port);
            KsClass* base = p ? p->baseClass() : nullptr;
            const std::string* wanted = portClass.getIfString();
            // Reached for optional ports as well: one that is published on the right side must
            // have the right class. For the mesh filter, a "_protocolInput_Mesh" port whose base
            // class is "VXImagePort" makes the patch fail.
            if (!base || !wanted || base->name() != *wanted) return false;
        }
    }
    return true;
}

void VXCompositionRepository::reclaimResources() {
    // The lock is held throughout, so the catalogue cannot be swapped while its compositions are
    // visited.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& [identifier, c] : compositions_) c->_reclaimResources();
}

std::string VXCompositionRepository::description() const {
    // lock_ is recursive, so a thread that already holds it can still ask for the description.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return KsFormat("<%@ = %p | compositions = %i>", className(), static_cast<const void*>(this),
                    static_cast<int>(compositions_.size()));
}
