/*
 * Reads the bytes or the image behind a URL and turns a document's relative paths into file URLs.
 * Both readers ask the installed hook first and touch the file system only when it declines the
 * URL. Paths are joined and cleaned as text, then checked against what exists at the result. The
 * variant for stored paths adds a containment test on canonical paths when its options ask for
 * one. The hook and its user info are the only shared state, guarded by one mutex.
 */
#include "engine/core/TVXFileLoading.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Ks/files/KsFileManager.h"

namespace {

std::mutex gHookMutex;
TVXFileDecryptionCallbacks gHook{};
void* gHookInfo = nullptr;

// Whether the hook supplies the URL, with its content in `*content`.
bool hookContent(const KsURL* url, Ref<RfData>* content) {
    // The record is copied out and called after the lock is released, so a hook may itself call
    // the getter or setter without deadlocking on this non-recursive mutex.
    TVXFileDecryptionCallbacks hook;
    void* info = nullptr;
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        hook = gHook;
        info = gHookInfo;
    }
    // Both callbacks must be set for the hook to count. True with null content means the hook
    // claimed the URL but has nothing for it; callers then fail instead of reading the file.
    if (!hook.wants || !hook.content || !hook.wants(url, info)) return false;
    *content = hook.content(url, info);
    return true;
}

}  // namespace

void TVXSetFileDecryptionCallbacks(const TVXFileDecryptionCallbacks* callbacks, void* userInfo) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gHook = callbacks ? *callbacks : TVXFileDecryptionCallbacks{};
    gHookInfo = callbacks ? userInfo : nullptr;
}

TVXFileDecryptionCallbacks TVXGetFileDecryptionCallbacks(void** userInfo) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    if (userInfo) *userInfo = gHookInfo;
    return gHook;
}

Ref<RfData> TVXCreateDataWithContentOfURL(const KsURL* url, Ref<KsError>* error) {
    if (!TVX_CHECK_ARGUMENT(url)) return nullptr;
    if (Ref<RfData> supplied; hookContent(url, &supplied)) {
        if (!supplied) ksSetError(error, KsPOSIXErrorDomain, ENOENT, "No content for " + url->loggableString());
        return supplied;
    }
    if (!url->isFileURL()) {
        ksSetError(error, KsPOSIXErrorDomain, EPROTONOSUPPORT, "Only files can be read: " + url->loggableString());
        return nullptr;
    }
    std::string reason;
    // Cleared so that a value left by an earlier call is not reported for this one; a failure that
    // sets no errno becomes EIO.
    errno = 0;
    std::optional<KsBytes> bytes = KsFileManager::readFile(url->path(), KsReadOptions{}, &reason);
    if (!bytes) {
        const int code = errno ? errno : EIO;
        ksSetError(error, KsPOSIXErrorDomain, code, reason.empty() ? std::strerror(code) : reason);
        return nullptr;
    }
    return RfDataCreateWithBytes(std::move(*bytes));
}

Ref<DyImageSource> TVXCreateImageSourceWithURL(const KsURL* url) {
    if (!TVX_CHECK_ARGUMENT(url)) return nullptr;
    if (Ref<RfData> supplied; hookContent(url, &supplied)) {
        if (!supplied) return nullptr;
        const uint8_t* bytes = RfDataGetBytePtr(supplied.get());
        return DyImageSourceCreateWithData(KsBytes(bytes, bytes + RfDataGetLength(supplied.get())));
    }
    if (!url->isFileURL()) return nullptr;
    return DyImageSourceCreateWithURL(url);
}

Ref<KsURL> TVXCreateURLForDocumentRelativePath(const KsURL* folder, const std::string& relativePath) {
    if (!folder || !folder->isFileURL() || relativePath.empty()) return nullptr;
    std::string path = folder->path();
    if (path.empty() || path.back() != '/') path += '/';
    // Leading slashes are dropped so the path stays joined to the folder: "/a/b" with "//c.png"
    // gives "/a/b/c.png". A path of slashes alone names nothing and is refused.
    size_t start = relativePath.find_first_not_of('/');
    if (start == std::string::npos) return nullptr;
    path += relativePath.substr(start);
    path = KsURL::removeDotSegments(path);
    Ref<KsURL> url = KsURL::fileURLWithPath(path);
    if (!url || !url->isFileURL()) return nullptr;
    bool isDirectory = false;
    if (KsFileManager::fileExists(url->path(), &isDirectory)) {
        std::optional<KsFileAttributes> attributes = KsFileManager::attributesOfItem(url->path(), true);
        if (isDirectory || !attributes || attributes->type != KsFileType::Regular) return nullptr;
    }
    return url;
}

namespace {

std::string canonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), resolved)) return {};
    return resolved;
}

}  // namespace

bool TVXPathIsInsideFolder(const std::string& path, const std::string& folder) {
    const std::string p = canonicalPath(path), f = canonicalPath(folder);
    if (p.empty() || f.empty()) return false;
    if (f == "/") return true;
    // The byte after the prefix must be a slash, so "/a/bc" does not count as inside "/a/b". The
    // root is handled before this, because it already ends in the slash the test looks for.
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

Ref<KsURL> TVXCreateURLForStoredFilePath(const KsURL* folder, const std::string& relativePath,
                                         const KsDictionary* options) {
    Ref<KsURL> url = TVXCreateURLForDocumentRelativePath(folder, relativePath);
    const KsValue* safe = options ? options->find("kSceneSourceUseSafeMode") : nullptr;
    if (!url || !safe || !safe->isBool() || !safe->boolValue()) return url;
    bool isDirectory = false;
    if (!TVXPathIsInsideFolder(url->path(), folder->path()) || !KsFileManager::fileExists(url->path(), &isDirectory) ||
        isDirectory)
        return nullptr;
    return url;
}
