#pragma once
// URLs: RFC 3986 references, parsed strictly, resolved against a base at creation, immutable.
// Components are kept percent-encoded; user, password, host and path answer their decoded form.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsObject.h"

class VX_EXPORT KsURL : public KsObject {
    KS_DECLARE_CLASS(KsURL)
public:
    struct Components {
        std::optional<std::string> scheme;
        std::optional<std::string> userInfo;  // present only with an authority
        std::optional<std::string> host;      // present exactly when there is an authority
        std::optional<std::string> port;      // the digits as written (may be empty)
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };

    // Null when `text` is not a URI reference (characters outside the URL set, a malformed
    // escape, a bad scheme or port). A relative reference is resolved against `base`.
    static Ref<KsURL> URLWithString(std::string_view text, const KsURL* base = nullptr);
    // The file URL of a path (made absolute against the working folder), every byte outside the
    // path characters percent-escaped; a directory gets a trailing slash. Null for "".
    static Ref<KsURL> fileURLWithPath(std::string_view path, bool isDirectory = false);

    const Components& components() const { return c_; }
    std::string scheme() const { return c_.scheme.value_or(""); }
    std::string user() const;
    std::string password() const;
    std::string host() const;  // without the brackets of an IP literal
    std::optional<int> port() const;
    // Decoded bytes, without a trailing slash (except for "/").
    std::string path() const;
    const std::string& percentEncodedPath() const { return c_.path; }
    std::optional<std::string> query() const { return c_.query; }
    std::optional<std::string> fragment() const { return c_.fragment; }
    bool isFileURL() const;
    std::string pathExtension() const;
    std::string lastPathComponent() const;

    // The resolved URL as text.
    std::string absoluteString() const;
    // The text the URL was made from, and the base it was resolved against (null if none).
    const std::string& relativeString() const { return relative_; }
    KsURL* baseURL() const { return base_.get(); }
    // Without user information (for metadata and cache keys).
    std::string redactedString() const;
    // For logs and error texts: without user information, and every value of the query and of
    // the fragment replaced by "*" ("?token=*&flag"). The form of URL text that may not parse
    // (a request's URL as given) is the same, worked out lexically, so no secret of a malformed
    // URL leaks either.
    std::string loggableString() const;
    static std::string loggableString(std::string_view urlText);

    Ref<KsURL> URLByAppendingPathComponent(std::string_view component) const;
    Ref<KsURL> URLByDeletingLastPathComponent() const;
    // Dot segments removed.
    Ref<KsURL> standardizedURL() const;

    // Equal when the normalised strings are (scheme and host case, escape case, escaped
    // unreserved characters and dot segments do not matter).
    bool isEqual(const KsObject* other) const override;
    size_t hash() const override;
    std::string description() const override { return absoluteString(); }

    // RFC 3986 section 5.2.4.
    static std::string removeDotSegments(std::string_view path);
    static std::optional<Components> parse(std::string_view text);
    static std::string recompose(const Components& c);
    // RFC 3986 section 5.2.2 (strict).
    static Components resolve(const Components& reference, const Components& base);

    explicit KsURL(Components c, std::string relative = {}, Ref<KsURL> base = nullptr)
        : c_(std::move(c)), relative_(std::move(relative)), base_(std::move(base)) {}

private:
    std::string normalizedString() const;

    Components c_;
    std::string relative_;
    Ref<KsURL> base_;
};
