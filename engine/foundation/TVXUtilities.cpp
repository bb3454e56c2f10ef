/*
 * Small helpers shared by the engine: scene-loading errors, relative paths between URLs, C string
 * conversion, dictionary keys, power-of-two sizes and version numbers. The malformed-document
 * error is built in layers, from localised texts to an error object to a setter that respects an
 * error already reported. The relative path comes from climbing the reference's folders one at a
 * time until one contains the target, using two purely textual path helpers.
 */
#include "engine/foundation/TVXUtilities.h"

#include <cstring>

#include "engine/foundation/TVXLog.h"
#include "engine/foundation/TVXRuntime.h"
#include "platform/Ks/files/KsBundle.h"

const char* const kTVXKemovaErrorDomain = "VXKMV_KitErrorDomain";

namespace {

std::string localized(const char* text) {
    // Without a main bundle the English text itself is used, so an error has its message either
    // way.
    KsBundle* bundle = KsBundle::mainBundle();
    return bundle ? bundle->localizedStringForKey(text, "") : text;
}

// Whether `path` lies in the folder `folder` (whole components), and the rest of it after the
// folder and its separator.
bool isInFolder(const std::string& path, const std::string& folder, std::string* rest) {
    // The root needs its own case because it already ends in the separator: for "/a" the general
    // test below would look for a second slash at index 1.
    if (folder == "/") {
        if (path.empty() || path[0] != '/') return false;
        *rest = path.substr(1);
        return true;
    }
    if (path == folder) {
        rest->clear();
        return true;
    }
    // The separator test keeps "/ab/c" from counting as inside "/a".
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/') {
        *rest = path.substr(folder.size() + 1);
        return true;
    }
    return false;
}

// The folder holding a path: "/a/b" → "/a", "/a" → "/", "/" and "a" → "".
std::string parentOf(const std::string& path) {
    if (path.empty() || path == "/") return {};
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Ref<KsError> TVXErrorCreate(int64_t code, const std::string& description, const std::string& recoverySuggestion) {
    KsDictionary info;
    info.set(KsLocalizedDescriptionKey, KsValue(description));
    info.set(KsLocalizedRecoverySuggestionErrorKey, KsValue(recoverySuggestion));
    return makeRef<KsError>(kTVXKemovaErrorDomain, code, std::move(info));
}

Ref<KsError> TVXSceneSourceCreateMalformedDocumentError(bool collada) {
    const char* recovery =
        collada ? "The document does not appear to be a valid COLLADA file. Please check that is has not been "
                  "corrupted."
                : "The document does not appear to be valid. Please re-create it from your original COLLADA assets.";
    return TVXErrorCreate(-5, localized("Could not load the scene"), localized(recovery));
}

void TVXSetMalformedDocumentError(Ref<KsError>* error) {
    // The first error wins: one that the caller already holds is not overwritten by this more
    // general one.
    if (error && !*error) *error = TVXSceneSourceCreateMalformedDocumentError(false);
}

// The reference path itself is tried as the first folder, so it counts as a folder even when it
// names a file. From "/a/b" to "/a/c/d", "/a/b" does not hold the target, one step up adds "../",
// and "/a" leaves "c/d", giving "../c/d". Equal paths give an empty string.
Ref<RfString> TVXCopyRelativePathBetweenURLs(const KsURL* referenceURL, const KsURL* targetURL) {
    std::string result;
    if (!TVX_CHECK_ARGUMENT(referenceURL) || !TVX_CHECK_ARGUMENT(targetURL)) return RfStringCreateWithText(result);
    Ref<KsURL> reference = KsURL::URLWithString(referenceURL->absoluteString());
    Ref<KsURL> target = KsURL::URLWithString(targetURL->absoluteString());
    std::string folder = reference ? reference->path() : std::string();
    const std::string targetPath = target ? target->path() : std::string();
    while (!folder.empty()) {
        std::string rest;
        if (isInFolder(targetPath, folder, &rest)) return RfStringCreateWithText(result + rest);
        // Each step shortens the folder, and the parent of "/" or of a bare name is empty, which
        // ends the loop.
        folder = parentOf(folder);
        result += "../";
    }
    TVX_LOG_ERROR("TVXCopyRelativePathBetweenURLs , referenceURL and targetURL does not share common root path");
    // On failure the caller gets the "../" steps collected so far, not null or an empty string.
    return RfStringCreateWithText(result);
}

char* TVXCreateCStringFromString(RfTypeRef string) {
    if (!TVX_CHECK_ARGUMENT(string)) return nullptr;
    RfIndex length = RfStringGetLength(string);
    // The extra byte is for the terminator: the buffer is zeroed and the conversion is told one
    // byte less than its size, so the last byte stays 0. The caller owns the buffer and frees it
    // with TVXFree.
    RfIndex size = RfStringGetMaximumSizeForEncoding(length, kRfStringEncodingASCII) + 1;
    char* buffer = static_cast<char*>(TVXMalloc(static_cast<size_t>(size)));
    if (!buffer) return nullptr;
    std::memset(buffer, 0, static_cast<size_t>(size));
    RfIndex used = 0;
    RfIndex converted = RfStringGetBytes(string, RfRangeMake(0, length), kRfStringEncodingASCII, ' ', false,
                                         reinterpret_cast<uint8_t*>(buffer), size - 1, &used);
    // Having converted no characters counts as failure, which also covers an empty string: it
    // gives null, not "".
    if (converted == 0) {
        TVX_LOG_ERROR("Conversion to C string failed");
        TVXFree(buffer);
        return nullptr;
    }
    return buffer;
}

Ref<RfArray> TVXArrayCreateWithKeysOfDictionary(RfDictionaryRef dictionary, const RfArrayCallBacks* callBacks) {
    Ref<RfArray> keys = RfArrayCreateMutable(kRfAllocatorDefault, RfDictionaryGetCount(dictionary), callBacks);
    if (dictionary) dictionary->forEach([&](const void* key, const void*) { RfArrayAppendValue(keys.get(), key); });
    return keys;
}

// Rounds up: 5 gives 8, 8 stays 8, and zero or a negative number gives 1. The result stops at
// 2^30, since one more doubling would overflow int32_t, so larger inputs get a value below
// themselves.
int32_t TVXMakePowerOfTwo(int32_t n) {
    int32_t p = 1;
    while (p < n && p < (int32_t(1) << 30)) p <<= 1;
    return p;
}

// Each component weighs a hundredth of the one before: "1.4.1" gives 1 + 0.04 + 0.0001 = 1.0401,
// and "1.10" ranks above "1.9" (1.10 against 1.09). A component of 100 or more spills into the one
// before it, so "1.100" equals "2". Digits are read up to the first other character, and an empty
// component counts as 0.
double TVXParseVersionNumber(const std::string* version) {
    if (!version) {
        TVX_LOG_WARNING("TVXParseVersionNumber - No version found");
        return 0;
    }
    double result = 0, scale = 1;
    size_t at = 0;
    for (;;) {
        size_t end = version->find('.', at);
        std::string_view component(version->data() + at, (end == std::string::npos ? version->size() : end) - at);
        int64_t value = 0;
        for (char c : component) {
            if (c < '0' || c > '9') break;
            // Once past INT32_MAX the value takes no more digits, which keeps a very long
            // component from overflowing the 64-bit integer.
            value = value > INT32_MAX ? value : value * 10 + (c - '0');
        }
        result += static_cast<double>(value) * scale;
        if (end == std::string::npos) break;
        scale /= 100;
        at = end + 1;
    }
    return result;
}
