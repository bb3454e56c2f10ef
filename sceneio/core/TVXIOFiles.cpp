/*
 * Turns an image reference into a loaded image and supplies small helpers for paths, text,
 * identifiers and rotations. TVXIOCreateImageFromURLAndCacheIfNeeded reads the load options and
 * splits by scheme: a web URL goes to downloadedImage if the options permit it, while a file URL
 * goes through TVXIOCopyURLForInitialURL. That search tries the preferred extensions at each place
 * and checks each hit against the allow and deny folders. The functions keep no state of their own
 * between calls.
 */
#include "sceneio/core/TVXIOFiles.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <uuid/uuid.h>

#include "engine/core/TVXFileLoading.h"
#include "engine/core/TVXImage.h"
#include "platform/Ks/url/KsURLConnection.h"
#include "platform/Ks/url/KsURLRequest.h"
#include "platform/Ks/url/KsURLResponse.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/core/TVXIOLog.h"
#include "sceneio/core/TVXIOOptions.h"

namespace {

// A missing key and a value of another type both read as false, so a number 1 does not switch an
// option on.
bool boolOption(RfDictionaryRef options, const char* key) {
    if (!options) return false;
    auto* value = static_cast<RfTypeRef>(options->getString(key));
    return value && RfGetTypeID(value) == RfBooleanGetTypeID() && RfBooleanGetValue(value);
}

// stat follows symbolic links, so a link to a regular file counts, while folders and devices do
// not.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A file URL naming a regular file; other schemes are not available here.
bool isAvailable(const KsURL* url) { return url && url->isFileURL() && isRegularFile(url->path()); }

// Preferred extensions win over the URL as written, in list order. For /t/wood.tga with png and
// jpg, /t/wood.png is tried first, then /t/wood.jpg, and /t/wood.tga last. Null means that none of
// them is a regular file.
Ref<KsURL> withPreferredExtensions(const KsURL* url, const std::vector<std::string>& extensions) {
    if (!url) return nullptr;
    if (!extensions.empty()) {
        std::string path = url->path();
        std::string ext = url->pathExtension();
        // The extra 1 removes the dot before the extension.
        std::string stem = ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1);
        for (const std::string& e : extensions) {
            Ref<KsURL> candidate = KsURL::fileURLWithPath(stem + "." + e);
            // The candidate is built as a file URL from the bare path, so the original's scheme is
            // tested too; otherwise the path of a web URL could match a local file.
            if (url->isFileURL() && isAvailable(candidate.get())) return candidate;
        }
    }
    if (isAvailable(url)) return KsURL::URLWithString(url->absoluteString());
    return nullptr;
}

// An image of the bytes at a web URL, fetched with time limits and a size cap; null (logged) for
// any other scheme, a failed load or an answer other than 200. A plain "http" reference is first
// asked for its status alone (HEAD) and fetched only when that answers 200.
Ref<KsObject> downloadedImage(const KsURL* url) {
    const std::string scheme = url->scheme();
    if (scheme != "http" && scheme != "https") {
        TVXIO_LOG_WARNING("Unsupported scheme for an image: %@", RfStringCreateWithText(url->loggableString()).get());
        return nullptr;
    }
    if (scheme == "http") {
        // Plain web references are asked for their status first (no content); only one that is
        // there is fetched.
        KsURLRequest head(url->absoluteString(), KsURLRequestCachePolicy::UseProtocolCachePolicy,
                          kTVXIONetworkAssetTimeout);
        head.setHTTPMethod("HEAD");
        head.setLoadTimeLimit(kTVXIONetworkAssetLoadTimeLimit);
        head.setMaxBytes(kTVXIONetworkAssetMaxBytes);
        KsURLResponse answer;
        Ref<KsError> failure;
        // Only success and the status matter here; the bytes of this answer are not used.
        const std::optional<KsBytes> ignored = KsURLConnection::sendSynchronousRequest(head, &answer, &failure);
        if (!ignored || answer.statusCode() != 200) {
            TVXIO_LOG_WARNING("Unable to download the image at %@",
                              RfStringCreateWithText(url->loggableString()).get());
            return nullptr;
        }
    }
    // An https reference comes straight here, and the limits are set again because this is a new
    // request object.
    KsURLRequest request(url->absoluteString(), KsURLRequestCachePolicy::UseProtocolCachePolicy,
                         kTVXIONetworkAssetTimeout);
    request.setLoadTimeLimit(kTVXIONetworkAssetLoadTimeLimit);
    request.setMaxBytes(kTVXIONetworkAssetMaxBytes);
    KsURLResponse response;
    Ref<KsError> error;
    std::optional<KsBytes> body = KsURLConnection::sendSynchronousRequest(request, &response, &error);
    if (!body || response.statusCode() != 200) {
        TVXIO_LOG_WARNING("Unable to download the image at %@", RfStringCreateWithText(url->loggableString()).get());
        return nullptr;
    }
    Ref<TVXImage> image = TVXImageCreateWithData(RfDataCreateWithBytes(std::move(*body)).get());
    return image;
}

}  // namespace

Ref<RfString> TVXIOCreateRandomIdentifier() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // The text form of a UUID has 36 characters, and the last place is for the terminating zero.
    char text[37];
    uuid_unparse_upper(uuid, text);
    return RfStringCreateWithText(text);
}

// A dot counts as the start of an extension only in the last path component: "a.b/c" with "png"
// becomes "a.b/c.png". After a slash, a leading dot belongs to the name, so "/x/.rc" becomes
// "/x/.rc.png". The new extension is given without its dot.
std::string TVXIOCopyFilePathByChangingExtension(const std::string& path, const std::string& extension) {
    if (path.empty()) return {};
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? path.substr(0, dot) : path) + "." + extension;
}

// Answers the full length of the source, not the number of characters copied, so a caller can't
// use the result as the end of the copy. With capacity 4, "abc:def" and ':' the destination holds
// "abc" and the answer is 7. A null source answers 0 and leaves the destination unwritten.
size_t strCpyToEndChar(char* destination, size_t capacity, const char* source, char end) {
    if (!source) return 0;
    const size_t length = std::strlen(source);
    if (!destination || capacity == 0) return length;
    size_t i = 0;
    // The test on i + 1 keeps one place free for the terminating zero, which is written even when
    // the text is cut.
    for (; i + 1 < capacity && source[i] && source[i] != end; ++i) destination[i] = source[i];
    destination[i] = '\0';
    return length;
}

std::string TVXIOCopyTrimmedCString(const char* text) {
    if (!text) return {};
    std::string s(text);
    // isspace is defined only for unsigned char values and EOF, hence the casts below. Text of
    // nothing but blanks ends with b equal to e and gives "".
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Each single separator ends a token, and an empty token counts as 0: "1  2" with two spaces fills
// three floats with 1, 0, 2. Text that is no number also reads as 0. Values beyond count are
// ignored; with too few the answer is false, but the floats already read stay in out.
bool TVXIOReadFloatVectorFromCString(const char* text, float* out, size_t count) {
    if (!text || !out || count == 0) return false;
    size_t read = 0;
    const char* p = text;
    while (read < count) {
        const char* end = p;
        while (*end && *end != ' ' && *end != '\t' && *end != '\n') ++end;
        std::string token(p, end);
        out[read++] = token.empty() ? 0.0f : std::strtof(token.c_str(), nullptr);
        // The end of the text is tested before stepping on, so p never moves past the terminating
        // zero.
        if (!*end) break;
        p = end + 1;
    }
    return read == count;
}

std::string TVXIOCopyLastPathComponent(const KsURL* url) {
    if (!url) return {};
    std::string last = url->lastPathComponent();
    if (!last.empty() && last != "/") return last;
    // The authority as written: a drive path there reads as host and port to a URL parser.
    std::string text = url->absoluteString(), host;
    if (size_t start = text.find("//"); start != std::string::npos) {
        size_t end = text.find('/', start + 2);
        const std::string raw = text.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
        for (size_t i = 0; i < raw.size(); ++i) {
            // A percent sign without two hex digits after it is kept as it stands.
            if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
                host += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                host += raw[i];
            }
        }
    }
    // The split comes after decoding, so an encoded separator counts too: "C:%5Ctex%5Ca.png"
    // decodes to "C:\tex\a.png" and gives "a.png".
    size_t slash = host.find_last_of("\\/");
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

bool TVXIOPathIsInFolder(const std::string& path, const std::string& folder) {
    return TVXPathIsInsideFolder(path, folder);
}

// A path must lie in one of the allow folders, unless that list is empty, and in none of the deny
// folders. Deny is tested last and wins: a folder denied inside an allowed one stays refused. Only
// the path is judged, not the scheme.
bool TVXIOCheckURLPermissions(const KsURL* url, const std::vector<std::string>& allow,
                              const std::vector<std::string>& deny) {
    if (!url) return false;
    const std::string path = url->path();
    bool allowed = allow.empty();
    for (const std::string& folder : allow) allowed = allowed || TVXIOPathIsInFolder(path, folder);
    if (!allowed) return false;
    for (const std::string& folder : deny)
        if (TVXIOPathIsInFolder(path, folder)) return false;
    return true;
}

// The URL itself comes first, then each asset folder in order, and the first hit that passes the
// folder check is the answer. With override set the URL's own place is skipped, so without asset
// folders the result is null.
Ref<KsURL> TVXIOCopyURLForInitialURL(const KsURL* url, const std::vector<Ref<KsURL>>& assetFolders,
                                     const std::vector<std::string>& preferredExtensions,
                                     const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                                     bool override) {
    if (!url) return nullptr;
    if (!override) {
        Ref<KsURL> found = withPreferredExtensions(url, preferredExtensions);
        // A hit that is refused does not end the search: a file of the same name in an asset
        // folder may still be taken.
        if (found && TVXIOCheckURLPermissions(found.get(), allow, deny)) return found;
    }
    if (assetFolders.empty()) return nullptr;
    const std::string name = TVXIOCopyLastPathComponent(url);
    // Joined to a folder, these names would stand for the folder itself or its parent rather than
    // a file in it.
    if (name.empty() || name == "." || name == "..") return nullptr;
    for (const Ref<KsURL>& folder : assetFolders) {
        if (!folder || !folder->isFileURL()) continue;
        // Only the last component is carried over, so a reference to textures/wood/a.png is looked
        // up as a.png directly in the folder.
        Ref<KsURL> candidate = KsURL::fileURLWithPath(folder->path() + "/" + name);
        Ref<KsURL> found = withPreferredExtensions(candidate.get(), preferredExtensions);
        if (found && TVXIOCheckURLPermissions(found.get(), allow, deny)) return found;
    }
    return nullptr;
}

std::vector<std::string> TVXIOSafeModeDenyFolders() {
    return {"/dev", "/proc", "/sys", "/etc", "/usr/lib", "/usr/share", "/lib", "/var/lib", "/root"};
}

Ref<KsObject> TVXIOCreateImageFromURLAndCacheIfNeeded(const KsURL* url, RfDictionaryRef options) {
    if (!url) return nullptr;
    const bool safe = boolOption(options, kTVXIOSceneSourceUseSafeMode);
    if (!url->isFileURL()) {
        // Safe mode is tested before the network option, so it refuses web URLs even when network
        // assets are allowed.
        if (safe) {
            TVXIO_LOG_WARNING("Safe mode enabled, denying the download of a network URL %@",
                              RfStringCreateWithText(url->loggableString()).get());
            return nullptr;
        }
        if (!boolOption(options, kTVXIOSceneSourceAllowNetworkAssets)) {
            TVXIO_LOG_WARNING("Network assets are not allowed by the load's options: %@",
                              RfStringCreateWithText(url->loggableString()).get());
            return nullptr;
        }
        return downloadedImage(url);
    }
    std::vector<std::string> extensions;
    std::vector<Ref<KsURL>> folders;
    if (options) {
        // An option that is no array, or an entry that is no string, is skipped without a message;
        // the asset folders below are read in the same way.
        if (auto* list = static_cast<RfTypeRef>(options->getString(kTVXIOPreferredExtensions));
            list && RfGetTypeID(list) == RfArrayGetTypeID())
            for (RfIndex i = 0; i < RfArrayGetCount(static_cast<RfArrayRef>(list)); ++i)
                if (const std::string* t = RfStringGetText(
                        static_cast<RfTypeRef>(RfArrayGetValueAtIndex(static_cast<RfArrayRef>(list), i))))
                    extensions.push_back(*t);
        if (auto* list = static_cast<RfTypeRef>(options->getString(kTVXIOSceneSourceAssetDirectoryURLs));
            list && RfGetTypeID(list) == RfArrayGetTypeID())
            for (RfIndex i = 0; i < RfArrayGetCount(static_cast<RfArrayRef>(list)); ++i)
                if (auto* folder = dynamic_cast<const KsURL*>(
                        static_cast<RfTypeRef>(RfArrayGetValueAtIndex(static_cast<RfArrayRef>(list), i))))
                    folders.push_back(KsURL::URLWithString(folder->absoluteString()));
    }
    std::vector<std::string> deny = safe ? TVXIOSafeModeDenyFolders() : std::vector<std::string>{};
    std::vector<std::string> allow;
    if (safe)
        for (const Ref<KsURL>& folder : folders)
            if (folder && folder->isFileURL()) allow.push_back(folder->path());
    Ref<KsURL> found = TVXIOCopyURLForInitialURL(url, folders, extensions, allow, deny,
                                                 boolOption(options, kTVXIOSceneSourceOverrideAssetURLs));
    if (!found) {
        // The name only chooses the message: a URL from which no name can be taken is reported as
        // invalid, not as a file that was not found.
        std::string name = TVXIOCopyLastPathComponent(url);
        if (!name.empty())
            TVXIO_LOG_WARNING("Unable to find the image named %@ at the specified path (%@)",
                              RfStringCreateWithText(name).get(), RfStringCreateWithText(url->loggableString()).get());
        else
            TVXIO_LOG_WARNING("Invalid URL %@", RfStringCreateWithText(url->loggableString()).get());
        return nullptr;
    }
    Ref<TVXImage> image = TVXImageCreateWithURL(found.get());
    if (image && boolOption(options, kTVXIOSceneSourcePreloadImages)) TVXImageCacheBitmap(image.get());
    return image;
}

bool TVXIOImportContextShouldInvertOpacity(RfDictionaryRef options) {
    return boolOption(options, kTVXIOSceneSourceInvertMaterialOpacity);
}

// Writes a quaternion as x, y, z, w from an axis and an angle in degrees. The axis is used as
// given, so it must have length 1 for the result to be a unit quaternion. A turn of 90 about z
// gives about 0, 0, 0.7071, 0.7071.
void GetRotationFromAxisRot(double out[4], float x, float y, float z, float angle) {
    const double radians = angle * M_PI / 180.0;
    const double s = std::sin(radians / 2), c = std::cos(radians / 2);
    // The product equals half the sine of the full angle, so in exact arithmetic it can't exceed
    // 0.5; only rounding near 90 degrees can take it over.
    if (s * c > 0.5)
        TVXIO_LOG_WARNING("Possible rounding error, got sin(x) * cos(x) > 0.5, this might lead to NaNs later on.");
    out[0] = x * s;
    out[1] = y * s;
    out[2] = z * s;
    out[3] = c;
}

// Transposes the matrix in place, so a second call restores it. The inner loop starts past the
// diagonal to swap each pair once; going over all the columns would swap every pair back. Entry 3
// changes places with 12, and 7 with 13.
void TVXIOFlipColladaMatrix(double matrix[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c) std::swap(matrix[4 * r + c], matrix[4 * c + r]);
}
