// How patches turn strings into URLs, check them against the composition's resource policy and
// read what they name.

#include <algorithm>
#include <atomic>
#include <cctype>

#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Ks/url/KsURLConnection.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatch.h"
#include "runtime/VXResourceURLValidator.h"

VXResourceURLValidator::~VXResourceURLValidator() = default;

namespace {

std::atomic<double> gSynchronousLoadTimeLimit{VXPatch::kSynchronousLoadTimeLimit};

std::string lowercase(std::string s) {
    // The cast to unsigned char is needed: std::tolower is undefined for negative values other
    // than EOF, and a plain char above 127 can be negative.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The port a URL reaches: the one written, else the scheme's own; -1 when there is neither.
int effectivePort(const KsURL& url) {
    if (std::optional<int> port = url.port()) return *port;
    const std::string scheme = lowercase(url.scheme());
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return -1;
}

// Tells whether the text before the first colon has the form of a URL scheme. "ab+c:x" passes;
// "pics/a:b" fails at the slash, "1a:b" at the digit and "name" for want of a colon.
bool hasLexicalScheme(const std::string& s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s) {
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// The option may hold a URL object or its text; anything else counts as absent.
Ref<KsURL> urlOption(const KsDictionary& options) {
    const KsValue* value = options.find(VXCompositionURLOption);
    if (!value) return nullptr;
    if (KsURL* url = value->getIfObject<KsURL>()) return Ref<KsURL>(url);
    if (const std::string* text = value->getIfString()) return KsURL::URLWithString(*text);
    return nullptr;
}

// A redirection left as the final answer: the transfer did not reach the resource.
bool isRedirectStatus(int status) { return status >= 300 && status < 400; }

}  // namespace

KsDictionary VXPatch::resourceOptions() const {
    std::optional<KsValue> options = _getUserInfo(".options");
    const KsDictionary* d = options ? options->getIfDictionary() : nullptr;
    return d ? *d : KsDictionary();
}

// A leading '~' or '/' makes a file path, text with a scheme is taken as it stands, and the rest
// is relative to the composition's folder: for a composition at /a/b/c.x, "d.png" names
// /a/b/d.png. Whatever comes out still has to pass safeURLFromURL().
Ref<KsURL> VXPatch::safeURLFromString(const std::string& string) const {
    if (string.empty()) return nullptr;
    Ref<KsURL> url;
    if (string[0] == '~') {
        url = KsURL::fileURLWithPath(KsString::expandingTildeInPath(string));
    } else if (string[0] == '/') {
        url = KsURL::fileURLWithPath(string);
    } else {
        Ref<KsURL> parsed = KsURL::URLWithString(string);
        if (parsed && !parsed->scheme().empty()) {
            url = parsed;
        } else if (!parsed && hasLexicalScheme(string)) {
            // Text that starts like an absolute URL but does not parse is refused here, not tried
            // as a relative name.
            return nullptr;
        } else {
            Ref<KsURL> composition = urlOption(resourceOptions());
            if (!composition) return nullptr;
            Ref<KsURL> folder = composition->URLByDeletingLastPathComponent();
            if (!folder) return nullptr;
            // Escaped first, since a URL cannot contain a space: "my pic.png" goes in as
            // "my%20pic.png".
            url = KsURL::URLWithString(KsString::addingPercentEscapes(string), folder.get());
        }
    }
    if (!url) return nullptr;
    if (url->isFileURL()) {
        // Aliases are resolved before the policy check, so the validator judges the file the alias
        // leads to and not the alias.
        std::string resolved = VXResolveAliasPath(url->path());
        if (resolved != url->path()) url = KsURL::fileURLWithPath(resolved);
    }
    return safeURLFromURL(url.get());
}

// Without a delegate option the URL comes back unchanged. With one, the validator's answer is
// final: null is logged as a denial, and a URL it returns replaces the one asked about, so callers
// must go on with the result and not with their argument.
Ref<KsURL> VXPatch::safeURLFromURL(const KsURL* url) const {
    if (!url) return nullptr;
    KsDictionary options = resourceOptions();
    const KsValue* delegate = options.find(VXCompositionResourceURLDelegateOption);
    if (!delegate) return Ref<KsURL>(const_cast<KsURL*>(url));
    Ref<KsURL> answer;
    if (auto* validator = dynamic_cast<VXResourceURLValidator*>(delegate->getIfObject())) {
        answer = validator->validateResourceURL(url, options);
    } else if (const KsClass* cls = KsClassObject::classOf(*delegate)) {
        // A patch class: its validator. Anything else given as the delegate allows nothing.
        if (cls->isSubclassOf(VXPatch::staticClass())) answer = VXPatch::validateResourceURL(url, options);
    }
    if (!answer) logMessage("Access denied to URL: \"%@\"", url->loggableString());
    return answer;
}

// Accepts only the composition's own origin: scheme, host and port must agree, the first two
// without regard to case. A composition URL without a host allows nothing.
Ref<KsURL> VXPatch::validateResourceURL(const KsURL* url, const KsDictionary& options) {
    Ref<KsURL> composition = urlOption(options);
    if (!url || !composition || composition->host().empty()) return nullptr;
    if (lowercase(composition->scheme()) != lowercase(url->scheme())) return nullptr;
    if (lowercase(composition->host()) != lowercase(url->host())) return nullptr;
    // Defaults are filled in before comparing: http without a port and http with port 80 match, as
    // both give 80.
    if (effectivePort(*composition) != effectivePort(*url)) return nullptr;
    return Ref<KsURL>(const_cast<KsURL*>(url));
}

void VXPatch::setSynchronousLoadTimeLimitForTesting(double seconds) {
    // Zero or a negative number brings back the built-in limit.
    gSynchronousLoadTimeLimit.store(seconds > 0 ? seconds : kSynchronousLoadTimeLimit);
}

// No data does not imply an error object: a null URL and an HTTP error status both return nullopt
// and leave the error null, so callers must test the result itself.
std::optional<KsBytes> VXPatch::dataWithContentsOfURL(const KsURL* url, Ref<KsError>* error, uint64_t maxBytes,
                                                      double loadTimeLimit) const {
    if (error) *error = nullptr;
    if (!url) return std::nullopt;
    if (url->isFileURL()) {
        std::string why;
        KsReadOptions read;
        // A limit of 0 keeps the reader's own maximum, and a larger one cannot raise it.
        if (maxBytes) read.maxBytes = std::min(read.maxBytes, maxBytes);
        std::optional<KsBytes> data = KsFileManager::readFile(url->path(), read, &why);
        if (!data) ksSetError(error, KsURLErrorDomain, KsURLErrorUnknown, why);
        return data;
    }
    const bool allowRedirections = !inSafeMode();
    KsURLRequest request(url->absoluteString(), KsURLRequestCachePolicy::ReloadIgnoringLocalCacheData, 60.0);
    if (maxBytes) request.setMaxBytes(maxBytes);
    // A limit of 0 or less falls back to the shared one.
    request.setLoadTimeLimit(loadTimeLimit > 0 ? loadTimeLimit : gSynchronousLoadTimeLimit.load());
    KsURLResponse response;
    Ref<KsError> failure;
    std::optional<KsBytes> data =
        KsURLConnection::sendSynchronousRequest(request, &response, &failure, allowRedirections);
    if (failure) {
        if (error) *error = failure;
        return std::nullopt;
    }
    if (KsURLResponse::isErrorStatus(response.statusCode())) return std::nullopt;
    if (!allowRedirections && isRedirectStatus(response.statusCode())) {
        // The redirect's own body is not the resource: a refused redirection is a failure.
        ksSetError(error, KsURLErrorDomain, KsURLErrorUnknown,
                   KsFormat("Redirection refused in safe mode for URL \"%s\"", url->loggableString().c_str()));
        return std::nullopt;
    }
    return data;
}
