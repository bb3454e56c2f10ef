/*
 * Two patches that turn files on disk into a structure of entries: one walks a folder, the other
 * runs a search for images. In both, execute() first publishes the result of a finished thread,
 * then looks at the signal and the input and starts a worker if none is running. The worker
 * collects paths, lets VXFileListForPaths() build the structure and leaves it as the thread result
 * for a later execution. rerun_ remembers changes that arrive during a run, and cleanup() waits
 * for the worker because it uses the patch.
 */
#include "patches/services/VXFileListPatches.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

#include "graph/GFLog.h"
#include "platform/Ds/DsQuery.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/url/KsURL.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatchRenderingInfo.h"

VX_REGISTER_PATCH_CLASS(VXDirectoryScanner)
VX_REGISTER_PATCH_CLASS(VXFindola)

namespace fs = std::filesystem;

namespace {

// fileTypeForMode() hands these strings to the saved state, so changing one makes older states
// fail to match it and fall back to images.
constexpr const char* kImageType = "public.image";
constexpr const char* kMovieType = "public.movie";
constexpr const char* kCompositionType = "org.vexilo.composition";

std::string lowercase(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII names can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Shares one accessor between both patch classes. The casts are unchecked, so P must be the class
// the property is registered on.
template <class P>
KsPropertyAccessor keylessAccessor() {
    KsPropertyAccessor a;
    a.get = [](const KsObject& o) { return KsValue(static_cast<const P&>(o).keylessStructures()); };
    a.set = [](KsObject& o, const KsValue& v) { static_cast<P&>(o).setKeylessStructures(v.boolValue()); };
    return a;
}

}  // namespace

// Builds the entry for one file. Keyless entries leave out "path", so their members are "name" and
// "url"; a path that yields no URL gets an empty string there, which keeps the member present.
Ref<VXStructure> VXFileEntryForPath(const std::string& path, bool keyless) {
    Ref<VXStructure> entry = VXStructure::make();
    entry->addMember(KsValue(fs::path(path).filename().string()), KsValue("name"));
    if (!keyless) entry->addMember(KsValue(path), KsValue("path"));
    Ref<KsURL> url = KsURL::fileURLWithPath(path);
    entry->addMember(KsValue(url ? url->absoluteString() : std::string()), KsValue("url"));
    return entry;
}

Ref<VXStructure> VXFileListForPaths(const std::vector<std::string>& paths, bool keyless) {
    KsArray entries;
    for (const std::string& path : paths) entries.push_back(KsValue(VXFileEntryForPath(path, keyless)));
    return VXStructure::makeWithMembersKeyPrefix(entries, keyless ? std::nullopt : std::optional<std::string>("file_"));
}

// ---- VXDirectoryScanner ----

void VXDirectoryScanner::defineProperties() {
    // The static initializer runs once, however many scanners are made, so the property is
    // registered a single time.
    static const bool defined = [] {
        KsProperties<VXDirectoryScanner>(VXDirectoryScanner::staticClass())
            .add("keylessStructures", keylessAccessor<VXDirectoryScanner>());
        return true;
    }();
    (void)defined;
}

const char* VXDirectoryScanner::fileTypeForMode(int32_t mode) {
    switch (mode) {
        case 1: return kMovieType;
        case 2: return kCompositionType;
        default: return kImageType;
    }
}

// Expects the extension without its dot and ignores case, so "MOV" passes in mode 1. Mode 0
// accepts whatever the image library knows a type for, and a mode outside 0 to 2 accepts nothing.
bool VXDirectoryScanner::acceptsExtension(int32_t mode, const std::string& extension) {
    const std::string e = lowercase(extension);
    switch (mode) {
        case 0: return !e.empty() && DyImageTypeForExtension(e) != nullptr;
        case 1: return e == "mov" || e == "avi" || e == "dv" || e == "mpg";
        case 2: return e == "vxc";
        default: return false;
    }
}

// Appends to paths without clearing it, which lets the recursion collect into one list. False
// means this folder could not be read to its end; none of its entries are added then.
bool VXDirectoryScanner::listFolder(const std::string& folder, int32_t mode, bool recursive,
                                    std::vector<std::string>& paths) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return false;
    // Directory iteration has no defined order, so sorting keeps the result stable. Subfolders are
    // expanded in their sorted place: a.mov, b/c.mov, d.mov.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        std::error_code kind;
        // is_directory() follows links, hence the separate link test. Not descending into linked
        // folders also keeps a link to a parent from causing endless recursion.
        if (entry.is_directory(kind) && !entry.is_symlink(kind)) {
            // An unreadable subfolder is skipped; only the folder asked for must be readable.
            if (recursive) listFolder(entry.path().string(), mode, true, paths);
            continue;
        }
        if (entry.is_directory(kind)) continue;  // a link to a folder is not followed
        // The resolved path decides: an alias named "clip" that resolves to "trip.MOV" gives the
        // extension "MOV", is accepted in mode 1, and is listed under the resolved path.
        const std::string resolved = VXResolveAliasPath(entry.path().string());
        std::string extension = fs::path(resolved).extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        if (acceptsExtension(mode, extension)) paths.push_back(resolved);
    }
    return true;
}

bool VXDirectoryScanner::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXThreadPatch::initWithIdentifier(identifier)) return false;
    inputPath->setStringValue(kDefaultPath);
    inputSignal->setBooleanValue(true);
    keylessStructures_ = true;
    return true;
}

bool VXDirectoryScanner::canInstantiateWithFile(const std::string& path) {
    bool folder = false;
    return KsFileManager::fileExists(KsString::expandingTildeInPath(path), &folder) && folder;
}

Ref<VXDirectoryScanner> VXDirectoryScanner::instantiateWithFile(const std::string& path) {
    std::string folder = KsString::expandingTildeInPath(path);
    if (!canInstantiateWithFile(folder)) return nullptr;
    Ref<VXDirectoryScanner> scanner = GFNode::make<VXDirectoryScanner>();
    if (!scanner) return nullptr;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    scanner->inputPath->setStringValue(folder);
    // Trailing slashes had to go first, as the filename of "/clips/trip.2/" would be empty.
    // Without the slash it is "trip.2", and cutting at the last dot gives "trip"; a leading dot,
    // as in ".cache", is kept.
    std::string name = std::filesystem::path(folder).filename().string();
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    scanner->userInfo().set("name", KsValue(name));
    return scanner;
}

void VXDirectoryScanner::setFileMode(int32_t mode) {
    // Out-of-range modes become 0 before the comparison, so setting 7 while the mode is 0 changes
    // nothing and starts no new scan.
    if (mode < 0 || mode > 2) mode = 0;
    if (mode == fileMode_.load()) return;
    fileMode_ = mode;
    stateUpdated();
    // Outside rendering no request is needed: setup() clears rerun_ anyway, and a signal that is
    // on then starts a scan.
    if (isRendering()) rerun_ = true;
}

void VXDirectoryScanner::setRecursive(bool recursive) {
    if (recursive == recursive_.load()) return;
    recursive_ = recursive;
    stateUpdated();
    if (isRendering()) rerun_ = true;
}

std::optional<KsDictionary> VXDirectoryScanner::state() const {
    std::optional<KsDictionary> state = VXThreadPatch::state();
    if (!state) return state;
    state->set("recursive", KsValue(recursive()));
    state->set("fileType", KsValue(fileTypeForMode(fileMode())));
    return state;
}

bool VXDirectoryScanner::setState(const KsDictionary& state) {
    bool ok = VXThreadPatch::setState(state);
    // A missing entry keeps the current setting. An unknown file type, by contrast, selects mode
    // 0, because the loop below finds no match.
    if (std::optional<bool> r = state.findBool("recursive")) setRecursive(*r);
    if (const std::string* type = state.findString("fileType")) {
        int32_t mode = 0;
        for (int32_t m = 1; m <= 2; ++m)
            if (*type == fileTypeForMode(m)) mode = m;
        setFileMode(mode);
    }
    return ok;
}

bool VXDirectoryScanner::setup(VXContext* context) {
    if (!VXThreadPatch::setup(context)) return false;
    // Forgetting the last signal makes one that is already on count as rising in the first
    // execution, so a scan starts without a toggle.
    lastSignal_ = false;
    rerun_ = false;
    outputFiles->setStructureValue(KsValue());
    return true;
}

bool VXDirectoryScanner::execute(VXContext*, double, const KsDictionary&) {
    const bool debug = debuggingMode();
    // A null result is a failed scan: it clears the list but still raises the output signal, which
    // therefore means finished and not successful. An execution that finds no result lowers the
    // signal again.
    if (std::optional<KsValue> result = getThreadResult()) {
        outputFiles->setStructureValue(result->isNull() ? KsValue() : *result);
        outputSignal->setBooleanValue(true);
        if (debug) GFLog("Directory scan completed");
    } else {
        outputSignal->setBooleanValue(false);
    }
    const bool signal = inputSignal->booleanValue();
    const bool rising = signal && !lastSignal_;
    lastSignal_ = signal;
    if (inputPath->wasUpdated()) rerun_ = true;
    // This test comes after the updates above, so a new path seen during a running scan stays
    // noted in rerun_ and starts another scan later. A rising signal is not remembered that way.
    if ((!rising && !rerun_) || isThreadRunning()) return true;

    const std::string path = inputPath->stringValue();
    Ref<KsURL> url = path.empty() ? nullptr : safeURLFromString(path);
    if (url && url->isFileURL()) {
        KsArray argument;
        argument.push_back(KsValue(url->path()));
        // The mode travels with the argument, so a change during the scan does not affect it. The
        // recursive setting is read when the worker starts, the keyless one when it builds the
        // list.
        argument.push_back(KsValue(static_cast<int64_t>(fileMode())));
        runThreadWithSelector([this](const KsValue& a) { _folderThread(a); }, KsValue(argument));
        if (debug) GFLog("Directory \"%@\" scan started", path);
    } else {
        outputFiles->setStructureValue(KsValue());
    }
    rerun_ = false;
    return true;
}

double VXDirectoryScanner::nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) {
    // Asks for another execution at once while the output signal is up, so that it drops again,
    // and while the input signal was last seen off.
    if (outputSignal->booleanValue() || !lastSignal_) return time;
    return VXThreadPatch::nextExecutionTime(context, time, arguments);
}

void VXDirectoryScanner::cleanup(VXContext* context) {
    // Must come before the base cleanup: the worker runs a lambda that holds a plain pointer to
    // this patch.
    waitUntilThreadDone();
    VXThreadPatch::cleanup(context);
}

void VXDirectoryScanner::_folderThread(const KsValue& argument) {
    // An argument of another shape leaves the folder name empty; listing that fails and ends in
    // the null result below.
    const KsArray* a = argument.getIfArray();
    const std::string folder = a && a->size() == 2 ? (*a)[0].stringValue() : std::string();
    const int32_t mode = a && a->size() == 2 ? static_cast<int32_t>((*a)[1].integerValue()) : 0;
    std::vector<std::string> paths;
    if (!listFolder(folder, mode, recursive(), paths)) {
        GFLog("Could not scan folder at path: %@", folder);
        setThreadResult(KsValue());
        return;
    }
    setThreadResult(KsValue(VXFileListForPaths(paths, keylessStructures())));
}

// ---- VXFindola ----

void VXFindola::defineProperties() {
    static const bool defined = [] {
        KsProperties<VXFindola>(VXFindola::staticClass()).add("keylessStructures", keylessAccessor<VXFindola>());
        return true;
    }();
    (void)defined;
}

bool VXFindola::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXThreadPatch::initWithIdentifier(identifier)) return false;
    inputQuery->setStringValue(kDefaultQuery);
    inputSignal->setBooleanValue(true);
    keylessStructures_ = true;
    return true;
}

bool VXFindola::setup(VXContext* context) {
    if (!VXThreadPatch::setup(context)) return false;
    lastSignal_ = false;
    rerun_ = false;
    outputFiles->setStructureValue(KsValue());
    return true;
}

// Follows the same steps as the scanner's execute(), with the query text in place of the path. An
// empty text clears the list and starts no thread.
bool VXFindola::execute(VXContext*, double, const KsDictionary&) {
    const bool debug = debuggingMode();
    if (std::optional<KsValue> result = getThreadResult()) {
        outputFiles->setStructureValue(result->isNull() ? KsValue() : *result);
        outputSignal->setBooleanValue(true);
        if (debug) GFLog("Findola query completed");
    } else {
        outputSignal->setBooleanValue(false);
    }
    const bool signal = inputSignal->booleanValue();
    const bool rising = signal && !lastSignal_;
    lastSignal_ = signal;
    if (inputQuery->wasUpdated()) rerun_ = true;
    if ((!rising && !rerun_) || isThreadRunning()) return true;

    const std::string text = inputQuery->stringValue();
    if (!text.empty()) {
        runThreadWithSelector([this](const KsValue& a) { _roredevThread(a); }, KsValue(text));
        if (debug) GFLog("Starting Findola query: \"%@\"", text);
    } else {
        outputFiles->setStructureValue(KsValue());
    }
    rerun_ = false;
    return true;
}

void VXFindola::cleanup(VXContext* context) {
    waitUntilThreadDone();
    VXThreadPatch::cleanup(context);
}

void VXFindola::_roredevThread(const KsValue& argument) {
    // The text is handed to the search as data; it never becomes part of a query's own syntax.
    const std::string text = argument.stringValue();
    std::optional<DsQuery> query = DsQuery::createFromFreeText(text, "public.image", "displayName");
    // Failure to create the query and failure to run it end alike, in a null result, so execute()
    // still sees the search as finished.
    if (!query || !query->run()) {
        GFLog("Failed to run Findola query \"%@\"", text);
        setThreadResult(KsValue());
        return;
    }
    std::vector<std::string> paths;
    for (size_t i = 0; i < query->resultCount(); ++i) paths.push_back(query->resultPath(i));
    // No hits also give null, which clears the output. The folder scanner differs: a readable
    // folder without matches still goes through VXFileListForPaths().
    if (paths.empty()) {
        setThreadResult(KsValue());
        return;
    }
    setThreadResult(KsValue(VXFileListForPaths(paths, keylessStructures())));
}
