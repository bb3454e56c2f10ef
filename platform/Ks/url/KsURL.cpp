/*
 * Turns URL text into percent-encoded components and back, and derives the other forms of a URL
 * from those components. parse checks the characters and cuts off scheme, fragment, query,
 * authority and path in that order; URLWithString then resolves a relative result against its
 * base. Methods that answer a changed URL copy the components, edit the copy and recompose its
 * text, so an existing object stays as it was. Equality and hash share one normalised string,
 * computed anew at each call. loggableString works on plain text, so it also serves text that
 * parse refuses.
 */
#include "platform/Ks/url/KsURL.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <vector>

#include "platform/Ks/core/KsString.h"

KS_DEFINE_CLASS(KsURL, KsObject, nullptr)

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
           c == ';' || c == '=';
}
bool isPChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// True when every character is allowed by `allowed` or is part of a well-formed escape.
bool validComponent(std::string_view s, const std::function<bool(char)>& allowed) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // An escape needs two more characters, so "%4" at the end fails on the size test
            // before anything past the end is read.
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
            i += 2;
        } else if (!allowed(s[i])) {
            return false;
        }
    }
    return true;
}

bool validScheme(std::string_view s) {
    if (s.empty() || !isAlpha(s[0])) return false;
    for (char c : s)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// Splits userinfo@host:port into c. After false, c may already hold the user information; parse
// then drops the whole result.
bool parseAuthority(std::string_view a, KsURL::Components& c) {
    // The last at sign ends the user information. An earlier one stays inside info and is refused
    // by the check, so "a@b@h" fails.
    size_t at = a.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view info = a.substr(0, at);
        if (!validComponent(info, [](char ch) { return isUnreserved(ch) || isSubDelim(ch) || ch == ':'; }))
            return false;
        c.userInfo = std::string(info);
        a.remove_prefix(at + 1);
    }
    std::string_view hostPort = a, port;
    bool hasPort = false;
    // A bracketed literal contains colons itself, so the port is looked for after the closing
    // bracket: "[::1]:80" gives host "[::1]", brackets kept, and port "80".
    if (!a.empty() && a[0] == '[') {
        size_t close = a.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view literal = a.substr(1, close - 1);
        if (literal.empty()) return false;
        for (char ch : literal)
            if (!isHex(ch) && ch != ':' && ch != '.' && !(ch == 'v' || ch == 'V') && !isUnreserved(ch) &&
                !isSubDelim(ch))
                return false;
        hostPort = a.substr(0, close + 1);
        std::string_view after = a.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return false;
            hasPort = true;
            port = after.substr(1);
        }
    } else {
        // Without brackets the last colon starts the port. An earlier one stays in hostPort, where
        // the check refuses it.
        size_t colon = a.rfind(':');
        if (colon != std::string_view::npos) {
            hostPort = a.substr(0, colon);
            hasPort = true;
            port = a.substr(colon + 1);
        }
        if (!validComponent(hostPort, [](char ch) { return isUnreserved(ch) || isSubDelim(ch); })) return false;
    }
    if (hasPort) {
        for (char ch : port)
            if (!isDigit(ch)) return false;
        // The length is tested first, so stoi gets at most five digits and cannot overflow:
        // "65536" fails on its value, "000080" on its length. An empty port, as in "host:", is
        // accepted and kept.
        if (port.size() > 5 || (!port.empty() && std::stoi(std::string(port)) > 65535)) return false;
        c.port = std::string(port);
    }
    c.host = std::string(hostPort);
    return true;
}

// Every "key=value" of a query or fragment becomes "key=*".
std::string maskValues(std::string_view s) {
    std::string out;
    for (const std::string& piece : KsString::split(s, "&")) {
        if (!out.empty()) out += '&';
        // The first equals sign ends the key and everything after it is masked, so "a=b=c" becomes
        // "a=*".
        size_t eq = piece.find('=');
        out += eq == std::string::npos ? piece : piece.substr(0, eq) + "=*";
    }
    return out;
}

// Escapes in upper case and escaped unreserved characters decoded, for comparisons.
std::string normalizeEscapes(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            // stoi throws when the two characters are not hex digits, so the input must have
            // well-formed escapes, as parse ensures. "%7e" becomes "~", while "%2f" becomes "%2F":
            // decoding a reserved character would change how the URL splits.
            int v = std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16);
            char ch = static_cast<char>(v);
            if (isUnreserved(ch)) {
                out += ch;
            } else {
                out += '%';
                out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 1])));
                out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 2])));
            }
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The slash is included so that a whole path can be escaped in one go and keep its segments. The
// question mark, hash and percent signs are left out: unescaped, they would start a query, a
// fragment or an escape.
constexpr std::string_view kPathCharacters = "-._~!$&'()*+,;=:@/";

}  // namespace

std::optional<KsURL::Components> KsURL::parse(std::string_view text) {
    // Spaces, control characters and bytes beyond ASCII must arrive percent-escaped. Square
    // brackets pass this loop, but the component checks refuse them except around an IP literal.
    for (unsigned char ch : text) {
        if (ch <= 0x20 || ch >= 0x7F) return std::nullopt;
        if (ch == '"' || ch == '<' || ch == '>' || ch == '\\' || ch == '^' || ch == '`' || ch == '{' || ch == '|' ||
            ch == '}')
            return std::nullopt;
    }
    Components c;
    std::string_view rest = text;
    size_t colon = rest.find(':');
    // A colon ends a scheme only when it comes before the first slash, question mark or hash sign:
    // "a:b" has the scheme "a", "./a:b" is a path, and "1a:b" is refused.
    size_t delimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter)) {
        // A colon in the first segment: a scheme, or else not a valid reference.
        std::string_view scheme = rest.substr(0, colon);
        if (!validScheme(scheme)) return std::nullopt;
        c.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }
    // The fragment goes first because it may contain a question mark, and the query next because
    // it may contain slashes. In another order "#a?b" or "?a/b" would be cut in the wrong place.
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (!validComponent(fragment, [](char ch) { return isPChar(ch) || ch == '/' || ch == '?'; }))
            return std::nullopt;
        c.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        if (!validComponent(query, [](char ch) { return isPChar(ch) || ch == '/' || ch == '?'; })) return std::nullopt;
        c.query = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        if (!parseAuthority(rest.substr(0, slash), c)) return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!validComponent(rest, [](char ch) { return isPChar(ch) || ch == '/'; })) return std::nullopt;
    c.path = std::string(rest);
    return c;
}

std::string KsURL::recompose(const Components& c) {
    std::string out;
    if (c.scheme) out += *c.scheme + ":";
    if (c.host) {
        out += "//";
        if (c.userInfo) out += *c.userInfo + "@";
        out += *c.host;
        if (c.port) out += ":" + *c.port;
    }
    out += c.path;
    if (c.query) out += "?" + *c.query;
    if (c.fragment) out += "#" + *c.fragment;
    return out;
}

// Moves segments from in to out, each with its leading slash, so that ".." can take back the last
// one. For "/a/b/../c", out grows to "/a/b", then "/../" leaves "/c" in the input and cuts out to
// "/a"; the result is "/a/c".
std::string KsURL::removeDotSegments(std::string_view path) {
    std::string in(path), out;
    auto dropLastSegment = [&] {
        // The slash goes along with its segment. When out is empty nothing is left to drop, so
        // "/../a" gives "/a".
        size_t slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.rfind("../", 0) == 0) {
            in.erase(0, 3);
        } else if (in.rfind("./", 0) == 0) {
            in.erase(0, 2);
        } else if (in.rfind("/./", 0) == 0) {
            // The second slash stays, because it begins the next segment.
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.rfind("/../", 0) == 0) {
            in.erase(0, 3);
            dropLastSegment();
        } else if (in == "/..") {
            in = "/";
            dropLastSegment();
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // The search skips a leading slash, so one pass moves "/a" out of "/a/b". Every branch
            // shortens in, which is what ends the loop.
            size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

// Takes over from the base b what the reference r lacks, from the scheme downwards. The fragment
// comes from r in every case; that of the base is dropped.
KsURL::Components KsURL::resolve(const Components& r, const Components& b) {
    Components t;
    if (r.scheme) {
        t = r;
        t.path = removeDotSegments(r.path);
        return t;
    }
    if (r.host) {
        t.userInfo = r.userInfo;
        t.host = r.host;
        t.port = r.port;
        t.path = removeDotSegments(r.path);
        t.query = r.query;
    } else {
        if (r.path.empty()) {
            t.path = b.path;
            t.query = r.query ? r.query : b.query;
        } else {
            if (r.path[0] == '/') {
                t.path = removeDotSegments(r.path);
            } else {
                std::string merged;
                if (b.host && b.path.empty()) {
                    merged = "/" + r.path;
                } else {
                    size_t slash = b.path.rfind('/');
                    // What follows the last slash of the base path is replaced: "c" against "/a/b"
                    // gives "/a/c", and against "/a/b/" it gives "/a/b/c".
                    merged = (slash == std::string::npos ? "" : b.path.substr(0, slash + 1)) + r.path;
                }
                t.path = removeDotSegments(merged);
            }
            t.query = r.query;
        }
        t.userInfo = b.userInfo;
        t.host = b.host;
        t.port = b.port;
    }
    t.scheme = b.scheme;
    t.fragment = r.fragment;
    return t;
}

Ref<KsURL> KsURL::URLWithString(std::string_view text, const KsURL* base) {
    std::optional<Components> c = parse(text);
    if (!c) return nullptr;
    // Here the components stay as parsed, dot segments included, and baseURL answers null even
    // when a base was passed.
    if (!base || c->scheme) return makeRef<KsURL>(std::move(*c), std::string(text));
    return makeRef<KsURL>(resolve(*c, base->c_), std::string(text), Ref<KsURL>(const_cast<KsURL*>(base)));
}

Ref<KsURL> KsURL::fileURLWithPath(std::string_view path, bool isDirectory) {
    if (path.empty()) return nullptr;
    std::string absolute(path);
    if (absolute[0] != '/') {
        std::vector<char> buffer(4096);
        if (!getcwd(buffer.data(), buffer.size())) return nullptr;
        absolute = KsString::appendingPathComponent(buffer.data(), absolute);
    }
    if (isDirectory && absolute.back() != '/') absolute += '/';
    Components c;
    c.scheme = "file";
    c.host = "";
    c.path = KsString::addingPercentEscapes(absolute, kPathCharacters);
    std::string text = recompose(c);
    return makeRef<KsURL>(std::move(c), std::move(text));
}

std::string KsURL::user() const {
    if (!c_.userInfo) return "";
    // Split before decoding, so that an escaped colon stays part of the name. Without a colon the
    // whole user information is the name.
    return KsString::removingPercentEscapesToBytes(c_.userInfo->substr(0, c_.userInfo->find(':')));
}

std::string KsURL::password() const {
    if (!c_.userInfo) return "";
    size_t colon = c_.userInfo->find(':');
    return colon == std::string::npos ? "" : KsString::removingPercentEscapesToBytes(c_.userInfo->substr(colon + 1));
}

std::string KsURL::host() const {
    if (!c_.host) return "";
    const std::string& h = *c_.host;
    if (h.size() >= 2 && h.front() == '[') return h.substr(1, h.size() - 2);
    return KsString::removingPercentEscapesToBytes(h);
}

std::optional<int> KsURL::port() const {
    // A port that parse accepted has one to five digits once the empty one is ruled out, so stoi
    // succeeds.
    if (!c_.port || c_.port->empty()) return std::nullopt;
    return std::stoi(*c_.port);
}

std::string KsURL::path() const {
    // After decoding, an escaped slash looks like a separator; percentEncodedPath keeps the two
    // apart.
    std::string p = KsString::removingPercentEscapesToBytes(c_.path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool KsURL::isFileURL() const { return c_.scheme && KsString::equalsCaseInsensitive(*c_.scheme, "file"); }

std::string KsURL::pathExtension() const { return KsString::pathExtension(path()); }
std::string KsURL::lastPathComponent() const { return KsString::lastPathComponent(path()); }

std::string KsURL::absoluteString() const { return recompose(c_); }

std::string KsURL::redactedString() const {
    Components c = c_;
    // The query and fragment stay in full here, unlike in loggableString.
    c.userInfo.reset();
    return recompose(c);
}

std::string KsURL::loggableString() const { return loggableString(absoluteString()); }

std::string KsURL::loggableString(std::string_view text) {
    std::string_view fragment, query;
    bool hasFragment = false, hasQuery = false;
    if (size_t hash = text.find('#'); hash != std::string_view::npos) {
        fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
        hasFragment = true;
    }
    if (size_t mark = text.find('?'); mark != std::string_view::npos) {
        query = text.substr(mark + 1);
        text = text.substr(0, mark);
        hasQuery = true;
    }
    // The authority follows "//" at the start or after the first ":" (a scheme, even a malformed
    // one); its user information runs up to the last "@" before the path.
    size_t start = std::string_view::npos;
    if (text.substr(0, 2) == "//") {
        start = 2;
    } else if (size_t colon = text.find(':');
               colon != std::string_view::npos && colon < text.find('/') && text.substr(colon + 1, 2) == "//") {
        start = colon + 3;
    }
    std::string out(text);
    if (start != std::string_view::npos) {
        size_t end = std::min(out.find('/', start), out.size());
        size_t at = out.rfind('@', end - 1);  // end >= start >= 2
        if (at != std::string::npos && at >= start && at < end) out.erase(start, at + 1 - start);
    }
    if (hasQuery) out += "?" + maskValues(query);
    if (hasFragment) out += "#" + maskValues(fragment);
    return out;
}

Ref<KsURL> KsURL::URLByAppendingPathComponent(std::string_view component) const {
    Components c = c_;
    std::string escaped = KsString::addingPercentEscapes(component, kPathCharacters);
    while (!escaped.empty() && escaped.front() == '/') escaped.erase(0, 1);
    // With a host the path must begin with a slash, or "a" would run into the host name. In the
    // other cases a slash is added only between a non-empty path and the component, whose own
    // leading slashes are gone.
    if (c.path.empty() && c.host)
        c.path = "/" + escaped;
    else if (c.path.empty() || c.path.back() == '/')
        c.path += escaped;
    else
        c.path += "/" + escaped;
    return makeRef<KsURL>(c, recompose(c));
}

Ref<KsURL> KsURL::URLByDeletingLastPathComponent() const {
    Components c = c_;
    std::string& p = c.path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    // The slash is kept: "/a/b/" is trimmed to "/a/b" and cut to "/a/", while "b" becomes empty
    // and "/" stays.
    p.erase(slash == std::string::npos ? 0 : slash + 1);
    c.query.reset();
    c.fragment.reset();
    return makeRef<KsURL>(c, recompose(c));
}

Ref<KsURL> KsURL::standardizedURL() const {
    Components c = c_;
    c.path = removeDotSegments(c.path);
    return makeRef<KsURL>(c, recompose(c));
}

std::string KsURL::normalizedString() const {
    Components c = c_;
    if (c.scheme) c.scheme = KsString::lowercase(*c.scheme);
    if (c.host) c.host = KsString::lowercase(normalizeEscapes(*c.host));
    if (c.userInfo) c.userInfo = normalizeEscapes(*c.userInfo);
    // Escapes are decoded first, so that "/a/%2e%2e/b" ends up as "/b", just like "/a/../b".
    c.path = removeDotSegments(normalizeEscapes(c.path));
    if (c.query) c.query = normalizeEscapes(*c.query);
    if (c.fragment) c.fragment = normalizeEscapes(*c.fragment);
    return recompose(c);
}

bool KsURL::isEqual(const KsObject* other) const {
    const KsURL* o = ksCast<KsURL>(other);
    return o && (o == this || o->normalizedString() == normalizedString());
}

// Must use the same string as isEqual, or equal URLs could land in different hash buckets.
size_t KsURL::hash() const { return std::hash<std::string>()(normalizedString()); }
