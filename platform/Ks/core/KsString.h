#pragma once
// String functions over the library's strings: UTF-8 `std::string`s that may also hold lone
// surrogates (WTF-8: a surrogate code point written as its three-byte form), so that every
// sequence of UTF-16 code units round-trips. Lengths, indices and ranges count UTF-16 code units.
// Bytes that are neither UTF-8 nor WTF-8 read as U+FFFD, one per maximal invalid subsequence.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Ks/core/KsBase.h"

// A range of UTF-16 code units.
struct KsRange {
    static constexpr size_t kNotFound = static_cast<size_t>(-1);
    size_t location = kNotFound;
    size_t length = 0;
    bool found() const { return location != kNotFound; }
    size_t end() const { return location + length; }
    bool operator==(const KsRange& o) const { return location == o.location && length == o.length; }
};

// Search and comparison options (bit values as hosts pass them).
enum KsStringOptions : uint32_t {
    KsCaseInsensitiveSearch = 1,
    KsLiteralSearch = 2,  // comparisons are by code unit already; accepted for callers that pass it
    KsBackwardsSearch = 4,
    KsAnchoredSearch = 8,
};

class VX_EXPORT KsString {
public:
    KsString() = delete;

    // ---- Encodings ----
    static bool isASCII(std::string_view s);
    // Appends one code point (a lone surrogate too) in UTF-8 (WTF-8) form.
    static void appendCodePoint(std::string& out, uint32_t codePoint);
    // Strict UTF-8: no lone surrogates, no invalid bytes.
    static bool isValidUTF8(std::string_view s);
    // Number of UTF-16 code units.
    static size_t length(std::string_view s);
    // The code unit at `index`; 0 when the index is out of range.
    static char16_t characterAt(std::string_view s, size_t index);
    // Lossless both ways for WTF-8 (lone surrogates survive).
    static std::u16string toUTF16(std::string_view s);
    static std::string fromUTF16(std::u16string_view s);
    // Scalar values only: answers nothing for a string holding a lone surrogate or invalid bytes.
    static std::optional<std::u32string> toUTF32(std::string_view s);
    // Answers nothing for a surrogate or a value above U+10FFFF.
    static std::optional<std::string> fromUTF32(std::u32string_view s);
    // Big-endian UTF-32 bytes, no byte-order mark; strict in both directions.
    static std::optional<std::string> toUTF32BE(std::string_view s);
    static std::optional<std::string> fromUTF32BE(std::string_view bytes);
    // The string as strict UTF-8 (a surrogate pair written as two three-byte forms is joined);
    // nothing when it holds a lone surrogate or invalid bytes.
    static std::optional<std::string> toStrictUTF8(std::string_view s);

    // ---- Ranges ----
    // The units [location, location + length), cut at the end of the string.
    static std::string substring(std::string_view s, size_t location, size_t length);
    static std::string substringFrom(std::string_view s, size_t location);
    static std::string substringTo(std::string_view s, size_t end);

    // ---- Comparison and search ----
    // -1, 0 or 1, by UTF-16 code unit.
    static int compare(std::string_view a, std::string_view b);
    // -1, 0 or 1 after full case folding (root locale), by UTF-16 code unit.
    static int compareCaseInsensitive(std::string_view a, std::string_view b);
    static bool equalsCaseInsensitive(std::string_view a, std::string_view b);
    static bool hasPrefix(std::string_view s, std::string_view prefix);
    static bool hasSuffix(std::string_view s, std::string_view suffix);
    // The first (or with KsBackwardsSearch the last) occurrence of `needle` inside `within`
    // (the whole string by default). An empty needle is never found. Case-insensitive matches
    // begin and end on whole characters of the haystack.
    static KsRange find(std::string_view s, std::string_view needle, uint32_t options = 0,
                        std::optional<KsRange> within = std::nullopt);
    static bool contains(std::string_view s, std::string_view needle, uint32_t options = 0) {
        return find(s, needle, options).found();
    }
    // Every non-overlapping occurrence, searched from the start, replaced.
    static std::string replaceAll(std::string_view s, std::string_view target, std::string_view replacement,
                                  uint32_t options = 0);
    // Pieces between the occurrences of `separator` (empty pieces kept); an empty separator
    // answers the string itself.
    static std::vector<std::string> split(std::string_view s, std::string_view separator);
    // Without leading and trailing white space and line breaks (Unicode White_Space).
    static std::string trim(std::string_view s);

    // ---- Case (root locale, full mappings) ----
    static std::string lowercase(std::string_view s);
    static std::string uppercase(std::string_view s);
    // Words are runs between white space; each word's first character is title-cased and the
    // rest lower-cased.
    static std::string capitalized(std::string_view s);

    // ---- Paths ----
    static std::string pathExtension(std::string_view path);
    static std::string deletingPathExtension(std::string_view path);
    static std::string lastPathComponent(std::string_view path);
    static std::string deletingLastPathComponent(std::string_view path);
    static std::string appendingPathComponent(std::string_view path, std::string_view component);
    static std::string appendingPathExtension(std::string_view path, std::string_view extension);
    // "/a/b" → {"/", "a", "b"}; a trailing slash adds a "/" component.
    static std::vector<std::string> pathComponents(std::string_view path);
    // "~" and "~/…" through $HOME (the password database when unset), "~user/…" through the
    // password database; unknown users leave the path as it is.
    static std::string expandingTildeInPath(std::string_view path);
    // Tilde expanded, empty and "." components removed, ".." taken back lexically (never above
    // the root of an absolute path), no trailing slash.
    static std::string standardizingPath(std::string_view path);
    // The home folder (as "~" expands) at the start of a path replaced by "~"; other paths, and
    // every path when the home folder is "/" or unknown, as they are.
    static std::string abbreviatingWithTildeInPath(std::string_view path);

    // ---- Percent escapes (UTF-8) ----
    // Characters a URL may hold as they are ('%' excluded, so escapes never look pre-escaped).
    static constexpr std::string_view kURLLegalCharacters = "-._~:/?#[]@!$&'()*+,;=";
    static constexpr std::string_view kURLUnreservedCharacters = "-._~";
    // Every byte other than ASCII letters, digits and `keep` becomes "%XX" (upper-case hex).
    static std::string addingPercentEscapes(std::string_view s, std::string_view keep = kURLLegalCharacters);
    // Nothing for a '%' not followed by two hex digits, or when the bytes decoded are not
    // UTF-8 (WTF-8 accepted, so escaped lone surrogates come back).
    static std::optional<std::string> removingPercentEscapes(std::string_view s);
    // Decodes "%XX" to bytes whatever they make (file names are bytes); malformed escapes stay.
    static std::string removingPercentEscapesToBytes(std::string_view s);

    // ---- Numbers (C locale) ----
    // Leading ASCII white space, an optional sign and digits; saturates on overflow.
    static int64_t integerValue(std::string_view s);
    static double doubleValue(std::string_view s);
    static float floatValue(std::string_view s) { return static_cast<float>(doubleValue(s)); }
    // "YES"/"true" (any case, by first letter) and non-zero integers are true.
    static bool boolValue(std::string_view s);
};

// strtod in the C locale whatever the process locale: leading white space, sign, decimal or
// hexadecimal forms, "inf", "nan". `consumed` receives the bytes read (0 when nothing parsed).
VX_EXPORT double KsParseDouble(std::string_view text, size_t* consumed = nullptr);
