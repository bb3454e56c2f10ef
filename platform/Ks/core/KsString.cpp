/*
 * Text, path, percent-escape and number routines over UTF-8 byte strings, with positions and
 * lengths counted in UTF-16 units. When the text is ASCII a unit is a byte, so several routines
 * work on the bytes directly; otherwise they convert to UTF-16, do the work there or in ICU, and
 * convert back. Searching, replacing and splitting of non-ASCII text share one matcher, which also
 * maps case-folded matches back to source positions. Decoding lets surrogates in three-byte form
 * through and turns invalid bytes into U+FFFD, so a round trip keeps a lone surrogate but not
 * invalid bytes. Path and escape routines stay on bytes, because their delimiters are ASCII.
 */
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/core/KsUTF8.h"

#include <locale.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace {

constexpr uint32_t kInvalid = detail::utf8::kMalformed;  // marks a maximal invalid subsequence
constexpr char16_t kReplacement = 0xFFFD;

bool isSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool isHigh(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// The range from tab to carriage return takes in line feed, vertical tab and form feed as well.
bool isASCIISpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

uint32_t decode(std::string_view s, size_t& i) { return detail::utf8::decode(s, i); }

// Picks the sequence length from the value and does no validation: a surrogate takes the
// three-byte branch, and callers that must refuse one test for it first. For example U+20AC gives
// 0xE0|2, 0x80|0x02 and 0x80|0x2C, which is E2 82 AC.
void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Walks the scalar values of a string, joining surrogate pairs written as two three-byte forms.
// Answers false at a lone surrogate or invalid bytes.
template <class F>
bool forEachScalar(std::string_view s, F&& f) {
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp = decode(s, i);
        // A low half is only legal right after a high half, and that case is consumed below, so
        // one met here stands alone.
        if (cp == kInvalid || isLow(cp)) return false;
        if (isHigh(cp)) {
            if (i >= s.size()) return false;
            uint32_t low = decode(s, i);
            if (!isLow(low)) return false;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        // The callback has already run for the scalars before a failure, so a caller must drop its
        // partial output when the walk answers false.
        f(cp);
    }
    return true;
}

// Works on ASCII letters only and ignores the locale; bytes of multi-byte characters pass through
// unchanged.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Runs an ICU string mapping (lower, upper, fold) with a buffer sized by a first pass.
template <class F>
std::u16string icuMap(const std::u16string& src, F&& map) {
    // A mapping can lengthen the text, so a little slack lets short strings finish in the first
    // pass.
    std::u16string out(src.size() + 8, u'\0');
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = map(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                    reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), &e);
    // On overflow ICU reports the length it needs, so the second pass has exactly enough room. The
    // error code must be reset first, because ICU functions return at once when they are handed a
    // failure.
    if (e == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n), u'\0');
        e = U_ZERO_ERROR;
        n = map(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), &e);
    }
    // A mapping that fails yields the source text unmapped, so callers get no error signal.
    if (U_FAILURE(e)) return src;
    out.resize(static_cast<size_t>(n));
    return out;
}

std::u16string foldCase(const std::u16string& s) {
    return icuMap(s, [](UChar* d, int32_t dc, const UChar* src, int32_t n, UErrorCode* e) {
        return u_strFoldCase(d, dc, src, n, U_FOLD_CASE_DEFAULT, e);
    });
}

// A haystack prepared for searching: the units of [from, to), or with case folding their folded
// form together with where each folded unit came from.
class Matcher {
public:
    // Expects from <= to <= haystack.size(). With folding, the haystack is folded one character at
    // a time rather than as a whole, so that each folded unit can record the source character it
    // came from; the needle needs no such map and is folded in one go.
    Matcher(const std::u16string& haystack, size_t from, size_t to, const std::u16string& needle, bool fold)
        : from_(from), folded_(fold) {
        if (!fold) {
            text_ = haystack.substr(from, to - from);
            needle_ = needle;
            return;
        }
        needle_ = foldCase(needle);
        for (size_t i = from; i < to;) {
            // A surrogate pair must be folded as one character. A high half at the end of the
            // window counts as a single unit, so nothing past `to` is read.
            size_t n = (isHigh(haystack[i]) && i + 1 < to && isLow(haystack[i + 1])) ? 2 : 1;
            char16_t one[2] = {haystack[i], n == 2 ? haystack[i + 1] : u'\0'};
            std::u16string f;
            // ASCII folds to its lower case, which spares an ICU call for each plain character.
            if (n == 1 && one[0] < 0x80)
                f.assign(1, static_cast<char16_t>(asciiLower(static_cast<char>(one[0]))));
            else
                f = foldCase(std::u16string(one, n));
            // One character may fold to several units: "ß" becomes "ss", giving two entries that
            // both span source units 0 to 1, with first_ true and then false.
            for (size_t k = 0; k < f.size(); ++k) {
                text_ += f[k];
                start_.push_back(static_cast<uint32_t>(i));
                end_.push_back(static_cast<uint32_t>(i + n));
                first_.push_back(k == 0);
            }
            i += n;
        }
    }

    size_t size() const { return text_.size(); }
    size_t needleSize() const { return needle_.size(); }

    // First match at or after `pos` (positions are in the prepared text), or npos.
    size_t forward(size_t pos) const {
        // An empty needle would be found at each position without moving on, and allMatches, which
        // advances by the needle's length, would not end.
        if (needle_.empty()) return std::u16string::npos;
        while (true) {
            size_t a = text_.find(needle_, pos);
            if (a == std::u16string::npos || onBoundaries(a)) return a;
            // Advances by one unit, not by the needle's length, because a candidate rejected for
            // its boundaries may overlap a good one.
            pos = a + 1;
        }
    }
    // Last match that ends at or before `limit`, or npos.
    size_t backward(size_t limit) const {
        if (needle_.empty() || needle_.size() > limit) return std::u16string::npos;
        // rfind limits where a match starts, so the limit on its end is moved back by the needle's
        // length. The test above keeps this subtraction from wrapping.
        size_t pos = limit - needle_.size();
        while (true) {
            size_t a = text_.rfind(needle_, pos);
            if (a == std::u16string::npos || onBoundaries(a)) return a;
            // A rejected candidate at 0 leaves nothing earlier to try, and a - 1 would wrap round
            // to the largest position.
            if (a == 0) return std::u16string::npos;
            pos = a - 1;
        }
    }
    bool matchesAt(size_t a) const {
        return a + needle_.size() <= text_.size() && text_.compare(a, needle_.size(), needle_) == 0 && onBoundaries(a);
    }
    // The match at `a` in units of the original haystack.
    KsRange range(size_t a) const {
        // Unfolded text matches the haystack unit for unit, so only the window's start has to be
        // added.
        if (!folded_) return KsRange{from_ + a, needle_.size()};
        // The source length can differ from the needle's: "ss" found in "ß" runs from start_[0] =
        // 0 to end_[1] = 1, a range of one unit. The end comes from the last matched unit, since a
        // + size may lie past the arrays.
        size_t last = a + needle_.size() - 1;
        return KsRange{start_[a], end_[last] - start_[a]};
    }

private:
    // Refuses a folded match that begins or ends inside one source character's expansion.
    // Searching "ß" for "s" finds a candidate at 0, but the next unit has first_ false, so half a
    // character is not reported.
    bool onBoundaries(size_t a) const {
        if (!folded_) return true;
        size_t b = a + needle_.size();
        return first_[a] && (b == text_.size() || first_[b]);
    }

    size_t from_;
    bool folded_;
    std::u16string text_, needle_;
    // start_, end_ and first_ run parallel to text_ and are filled only when folding.
    std::vector<uint32_t> start_, end_;
    std::vector<bool> first_;
};

// Every non-overlapping match from the start, in units of the haystack.
std::vector<KsRange> allMatches(const std::u16string& h, const std::u16string& n, bool fold) {
    std::vector<KsRange> out;
    Matcher m(h, 0, h.size(), n, fold);
    // Resuming after the whole match keeps the results ordered and free of overlaps: "aa" in
    // "aaaa" gives 0 and 2, not 1. The replace and split loops rely on that order when they
    // subtract positions.
    for (size_t a = m.forward(0); a != std::u16string::npos; a = m.forward(a + m.needleSize()))
        out.push_back(m.range(a));
    return out;
}

// The root survives: "///" becomes "/", while "a//" becomes "a". The result is a view into the
// argument.
std::string_view stripTrailingSlashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// Offset of the extension's dot in the last component of a slash-stripped path, or npos.
size_t extensionDot(std::string_view q) {
    size_t start = q.rfind('/');
    start = start == std::string_view::npos ? 0 : start + 1;
    size_t dot = q.rfind('.');
    // A dot at the start of the component marks a hidden name such as ".profile", not an
    // extension; a smaller offset belongs to an earlier folder, as in "/a.b/c" with dot 2 and
    // start 5. A final dot has no extension after it.
    if (dot == std::string_view::npos || dot <= start || dot + 1 == q.size()) return std::string_view::npos;
    return dot;
}

// An empty name means the current user, for whom a non-empty HOME wins over the password database.
// A named user is looked up only in the database.
std::string homeFolder(std::string_view user) {
    if (user.empty()) {
        if (const char* h = getenv("HOME"); h && *h) return h;
    }
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    int rc = user.empty() ? getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found)
                          : getpwnam_r(std::string(user).c_str(), &pw, buffer.data(), buffer.size(), &found);
    // A missing entry is reported as rc 0 with `found` null, so both need testing. pw_dir points
    // into `buffer`, so the returned string has to be a copy.
    if (rc != 0 || !found || !pw.pw_dir) return "";
    return pw.pw_dir;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Narrows a comparison result of any size to -1, 0 or 1, so the ASCII and UTF-16 paths answer
// alike.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

void KsString::appendCodePoint(std::string& out, uint32_t codePoint) { appendUTF8(out, codePoint); }

// ---- Encodings ----

bool KsString::isASCII(std::string_view s) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as
    // small. An empty string counts as ASCII.
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool KsString::isValidUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp = decode(s, i);
        // The decoder accepts surrogates in three-byte form, which strict UTF-8 forbids, so they
        // are refused separately.
        if (cp == kInvalid || isSurrogate(cp)) return false;
    }
    return true;
}

// Counts the units toUTF16 would produce without building the string: "a€" plus U+1F600 is 8 bytes
// but 1 + 1 + 2 = 4 units.
size_t KsString::length(std::string_view s) {
    if (isASCII(s)) return s.size();
    size_t n = 0, i = 0;
    while (i < s.size()) {
        uint32_t cp = decode(s, i);
        // An invalid subsequence counts as one unit, to agree with the single U+FFFD it becomes;
        // the second test stops its marker from being taken for a large code point.
        n += (cp >= 0x10000 && cp != kInvalid) ? 2 : 1;
    }
    return n;
}

// Walks from the start on each call, so the cost grows with the index. An index past the end
// answers 0, the same value as a NUL character in the text.
char16_t KsString::characterAt(std::string_view s, size_t index) {
    size_t unit = 0, i = 0;
    while (i < s.size()) {
        uint32_t cp = decode(s, i);
        if (cp == kInvalid) cp = kReplacement;
        if (cp >= 0x10000) {
            // A character beyond the BMP fills two indexes: for U+1F600 the first gives D83D and
            // the second DE00.
            if (unit == index) return static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            if (unit + 1 == index) return static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            unit += 2;
        } else {
            if (unit == index) return static_cast<char16_t>(cp);
            unit += 1;
        }
    }
    return 0;
}

std::u16string KsString::toUTF16(std::string_view s) {
    std::u16string out;
    // No UTF-8 sequence yields more units than it has bytes, so the byte count is room enough.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp = decode(s, i);
        if (cp == kInvalid) {
            out += kReplacement;
        } else if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            // Surrogates are copied as they stand, so a pair written as two three-byte forms
            // becomes a proper pair here and leaves fromUTF16 as one four-byte sequence.
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string KsString::fromUTF16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t u = s[i];
        // The length test must come before the look at the next unit; a high half at the end falls
        // to the lone-surrogate branch.
        if (isHigh(u) && i + 1 < s.size() && isLow(s[i + 1])) {
            appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00u));
            ++i;
        } else {
            appendUTF8(out, u);  // a lone surrogate keeps its three-byte form
        }
    }
    return out;
}

std::optional<std::u32string> KsString::toUTF32(std::string_view s) {
    std::u32string out;
    if (!forEachScalar(s, [&](uint32_t cp) { out += static_cast<char32_t>(cp); })) return std::nullopt;
    return out;
}

std::optional<std::string> KsString::fromUTF32(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) {
        // UTF-32 has no use for surrogates, so even a high and low value in a row are refused
        // rather than joined.
        if (c > 0x10FFFF || isSurrogate(c)) return std::nullopt;
        appendUTF8(out, c);
    }
    return out;
}

std::optional<std::string> KsString::toUTF32BE(std::string_view s) {
    std::string out;
    bool ok = forEachScalar(s, [&](uint32_t cp) {
        out += static_cast<char>(cp >> 24);
        out += static_cast<char>((cp >> 16) & 0xFF);
        out += static_cast<char>((cp >> 8) & 0xFF);
        out += static_cast<char>(cp & 0xFF);
    });
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::string> KsString::fromUTF32BE(std::string_view bytes) {
    // A trailing partial unit fails the whole conversion, while empty input gives an empty string.
    if (bytes.size() % 4) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t c = 0;
        // Without the cast a byte from 0x80 up could be sign-extended and overwrite the bits
        // already gathered.
        for (size_t k = 0; k < 4; ++k) c = (c << 8) | static_cast<unsigned char>(bytes[i + k]);
        if (c > 0x10FFFF || isSurrogate(c)) return std::nullopt;
        appendUTF8(out, c);
    }
    return out;
}

std::optional<std::string> KsString::toStrictUTF8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Surrogate pairs in three-byte forms come out as normal four-byte sequences; a lone surrogate
    // or an invalid byte gives no result.
    if (!forEachScalar(s, [&](uint32_t cp) { appendUTF8(out, cp); })) return std::nullopt;
    return out;
}

// ---- Ranges ----

std::string KsString::substring(std::string_view s, size_t location, size_t length) {
    if (isASCII(s)) {
        // substr throws for a start past the end, so this test has to come first. A length that
        // runs too far is simply cut off.
        if (location >= s.size()) return "";
        return std::string(s.substr(location, length));
    }
    std::u16string u = toUTF16(s);
    if (location >= u.size()) return "";
    // A range may cut a surrogate pair in two; the half that is left is written in its three-byte
    // form.
    return fromUTF16(std::u16string_view(u).substr(location, length));
}

std::string KsString::substringFrom(std::string_view s, size_t location) {
    // The largest size_t stands for "to the end", as substr clamps it.
    return substring(s, location, static_cast<size_t>(-1));
}

std::string KsString::substringTo(std::string_view s, size_t end) { return substring(s, 0, end); }

// ---- Comparison and search ----

int KsString::compare(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) return sign(a.compare(b));
    // Unit order is not byte order: U+1F600 starts with D83D and sorts before U+FF5E, though its
    // UTF-8 bytes sort after. Comparing bytes here would change the order of non-ASCII text.
    return sign(toUTF16(a).compare(toUTF16(b)));
}

int KsString::compareCaseInsensitive(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) {
        size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            // Folding to lower case decides where the signs between 'Z' and 'a' go: "_" (0x5F)
            // sorts before "A", which is compared as 0x61.
            char x = asciiLower(a[i]), y = asciiLower(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    std::u16string x = toUTF16(a), y = toUTF16(b);
    UErrorCode e = U_ZERO_ERROR;
    int r = u_strCaseCompare(reinterpret_cast<const UChar*>(x.data()), static_cast<int32_t>(x.size()),
                             reinterpret_cast<const UChar*>(y.data()), static_cast<int32_t>(y.size()),
                             U_FOLD_CASE_DEFAULT, &e);
    // If ICU fails, the answer falls back to the case-sensitive order.
    if (U_FAILURE(e)) return sign(x.compare(y));
    return sign(r);
}

bool KsString::equalsCaseInsensitive(std::string_view a, std::string_view b) {
    return compareCaseInsensitive(a, b) == 0;
}

bool KsString::hasPrefix(std::string_view s, std::string_view prefix) {
    // In valid UTF-8 equal text means equal bytes, so the bytes can be compared directly. Other
    // input goes through UTF-16, where a prefix that ends inside a multi-byte character becomes
    // U+FFFD instead of matching its first bytes.
    if (isValidUTF8(s) && isValidUTF8(prefix)) return s.substr(0, prefix.size()) == prefix;
    std::u16string a = toUTF16(s), p = toUTF16(prefix);
    return a.compare(0, p.size(), p) == 0 && a.size() >= p.size();
}

bool KsString::hasSuffix(std::string_view s, std::string_view suffix) {
    if (isValidUTF8(s) && isValidUTF8(suffix))
        return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
    std::u16string a = toUTF16(s), p = toUTF16(suffix);
    return a.size() >= p.size() && a.compare(a.size() - p.size(), p.size(), p) == 0;
}

// The range returned is in units of the whole string, even when `within` narrows the search.
KsRange KsString::find(std::string_view s, std::string_view needle, uint32_t options, std::optional<KsRange> within) {
    std::u16string h = toUTF16(s), n = toUTF16(needle);
    size_t from = 0, to = h.size();
    if (within) {
        from = std::min(within->location, h.size());
        // Clamping against the space left, instead of adding location and length, avoids overflow:
        // with 5 units, location 3 and a huge length, `to` is 3 + 2 = 5. A location past the end
        // gives an empty window.
        to = from + std::min(within->length, h.size() - from);
    }
    Matcher m(h, from, to, n, options & KsCaseInsensitiveSearch);
    size_t a;
    // Positions from here on are in the matcher's prepared text, whose size can differ from the
    // window's when folding; only range() turns them back into source units.
    if (options & KsBackwardsSearch) {
        if (options & KsAnchoredSearch)
            a = m.size() >= m.needleSize() && m.matchesAt(m.size() - m.needleSize()) ? m.size() - m.needleSize()
                                                                                     : std::u16string::npos;
        else
            a = m.backward(m.size());
    } else if (options & KsAnchoredSearch) {
        a = m.matchesAt(0) && m.needleSize() ? 0 : std::u16string::npos;
    } else {
        a = m.forward(0);
    }
    // A default-made KsRange stands for "not found".
    if (a == std::u16string::npos) return KsRange{};
    return m.range(a);
}

std::string KsString::replaceAll(std::string_view s, std::string_view target, std::string_view replacement,
                                 uint32_t options) {
    if (target.empty()) return std::string(s);
    bool fold = options & KsCaseInsensitiveSearch;
    // The replacement need not be ASCII, since its bytes are copied whole and not searched.
    if (!fold && isASCII(s) && isASCII(target)) {
        std::string out;
        size_t pos = 0;
        for (size_t a = s.find(target); a != std::string_view::npos; a = s.find(target, pos)) {
            out.append(s.substr(pos, a - pos)).append(replacement);
            // The search resumes in the source after the match, so inserted text is not matched
            // again. For "a-b-c" and "-", pos goes 0, 2, 4 and the tail is "c".
            pos = a + target.size();
        }
        // The target is not empty, so any match would have moved pos off 0.
        if (pos == 0) return std::string(s);
        return out.append(s.substr(pos));
    }
    std::u16string h = toUTF16(s);
    std::vector<KsRange> matches = allMatches(h, toUTF16(target), fold);
    // Returning the original bytes matters when nothing matched: a trip through UTF-16 would turn
    // invalid bytes into U+FFFD.
    if (matches.empty()) return std::string(s);
    std::u16string r = toUTF16(replacement), out;
    size_t pos = 0;
    for (const KsRange& m : matches) {
        out.append(h, pos, m.location - pos).append(r);
        pos = m.end();
    }
    out.append(h, pos, std::u16string::npos);
    return fromUTF16(out);
}

std::vector<std::string> KsString::split(std::string_view s, std::string_view separator) {
    std::vector<std::string> out;
    // An empty separator gives the whole string as a single piece.
    if (separator.empty()) {
        out.emplace_back(s);
        return out;
    }
    if (isASCII(s) && isASCII(separator)) {
        size_t pos = 0;
        for (size_t a = s.find(separator); a != std::string_view::npos; a = s.find(separator, pos)) {
            out.emplace_back(s.substr(pos, a - pos));
            pos = a + separator.size();
        }
        // The tail is added even when empty, so n matches give n + 1 pieces: "a,,b" gives "a", "",
        // "b", and an empty string gives one empty piece.
        out.emplace_back(s.substr(pos));
        return out;
    }
    std::u16string h = toUTF16(s);
    size_t pos = 0;
    for (const KsRange& m : allMatches(h, toUTF16(separator), false)) {
        out.push_back(fromUTF16(std::u16string_view(h).substr(pos, m.location - pos)));
        pos = m.end();
    }
    out.push_back(fromUTF16(std::u16string_view(h).substr(pos)));
    return out;
}

std::string KsString::trim(std::string_view s) {
    // begin and end start crossed over, so a string of nothing but white space leaves begin >= end
    // and yields "".
    size_t begin = s.size(), end = 0, i = 0;
    while (i < s.size()) {
        size_t at = i;
        uint32_t cp = decode(s, i);
        // decode has already advanced i, so skipping here still makes progress. Invalid bytes
        // count as content, and the result is cut from the original bytes, so they are kept. For "
        // a b " begin stays 1 and end moves from 2 to 4, giving "a b".
        if (cp != kInvalid && u_isUWhiteSpace(static_cast<UChar32>(cp))) continue;
        begin = std::min(begin, at);
        end = i;
    }
    if (begin >= end) return "";
    return std::string(s.substr(begin, end - begin));
}

// ---- Case ----

std::string KsString::lowercase(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (char& c : out) c = asciiLower(c);
        return out;
    }
    return fromUTF16(icuMap(toUTF16(s), [](UChar* d, int32_t dc, const UChar* src, int32_t n, UErrorCode* e) {
        return u_strToLower(d, dc, src, n, "", e);
    }));
}

std::string KsString::uppercase(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (char& c : out) c = asciiUpper(c);
        return out;
    }
    // The result can be longer than the input, as with "ß" becoming "SS", which is why this goes
    // through icuMap.
    return fromUTF16(icuMap(toUTF16(s), [](UChar* d, int32_t dc, const UChar* src, int32_t n, UErrorCode* e) {
        return u_strToUpper(d, dc, src, n, "", e);
    }));
}

// Only white space separates words, so "o'neil smith" becomes "O'neil Smith".
std::string KsString::capitalized(std::string_view s) {
    std::u16string u = toUTF16(s), out;
    out.reserve(u.size());
    size_t i = 0;
    while (i < u.size()) {
        UChar32 c;
        size_t start = i;
        U16_NEXT(u.data(), i, u.size(), c);
        if (u_isUWhiteSpace(c)) {
            out.append(u, start, i - start);
            continue;
        }
        // A word: title-case its first character, lower-case the rest as one run (so that
        // context-dependent mappings such as a final sigma see the whole word).
        UChar32 title = u_totitle(c);
        if (U_IS_BMP(title)) {
            out += static_cast<char16_t>(title);
        } else {
            out += static_cast<char16_t>(U16_LEAD(title));
            out += static_cast<char16_t>(U16_TRAIL(title));
        }
        size_t restStart = i;
        while (i < u.size()) {
            size_t at = i;
            U16_NEXT(u.data(), i, u.size(), c);
            if (u_isUWhiteSpace(c)) {
                // Steps back to the white space so that the outer loop copies it.
                i = at;
                break;
            }
        }
        std::u16string rest = u.substr(restStart, i - restStart);
        out += icuMap(rest, [](UChar* d, int32_t dc, const UChar* src, int32_t n, UErrorCode* e) {
            return u_strToLower(d, dc, src, n, "", e);
        });
    }
    return fromUTF16(out);
}

// ---- Paths ----

std::string KsString::pathExtension(std::string_view path) {
    std::string_view q = stripTrailingSlashes(path);
    size_t dot = extensionDot(q);
    // Only the last extension counts: "/x/a.tar.gz/" gives "gz".
    return dot == std::string_view::npos ? "" : std::string(q.substr(dot + 1));
}

std::string KsString::deletingPathExtension(std::string_view path) {
    std::string_view q = stripTrailingSlashes(path);
    size_t dot = extensionDot(q);
    // Trailing slashes go even when there is no extension to remove: "a.txt/" gives "a" and "dir/"
    // gives "dir".
    return std::string(dot == std::string_view::npos ? q : q.substr(0, dot));
}

std::string KsString::lastPathComponent(std::string_view path) {
    std::string_view q = stripTrailingSlashes(path);
    // Without this case the root would give the empty text after its slash.
    if (q == "/") return "/";
    size_t slash = q.rfind('/');
    return std::string(slash == std::string_view::npos ? q : q.substr(slash + 1));
}

std::string KsString::deletingLastPathComponent(std::string_view path) {
    std::string_view q = stripTrailingSlashes(path);
    if (q == "/") return "/";
    size_t slash = q.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    // The parent can itself end in slashes: "a//b" is cut to "a/" and then to "a". The tests above
    // give "" for a bare name and "/" for a child of the root.
    return std::string(stripTrailingSlashes(q.substr(0, slash)));
}

std::string KsString::appendingPathComponent(std::string_view path, std::string_view component) {
    std::string out(stripTrailingSlashes(path));
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    // With nothing to add, the path still comes back without its trailing slashes.
    if (component.empty()) return out;
    // The root already ends in a slash, and an empty path must not gain one, or a relative
    // component would turn absolute.
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(component);
    return std::string(stripTrailingSlashes(out));
}

std::string KsString::appendingPathExtension(std::string_view path, std::string_view extension) {
    std::string_view q = stripTrailingSlashes(path);
    // An extension cannot be put on an empty path or the root, nor hold a slash, which would start
    // a new component; in these cases the path returns without it.
    if (q.empty() || q == "/" || extension.empty() || extension.find('/') != std::string_view::npos)
        return std::string(q);
    std::string out(q);
    out += '.';
    out.append(extension);
    return out;
}

std::vector<std::string> KsString::pathComponents(std::string_view path) {
    std::vector<std::string> out;
    if (path.empty()) return out;
    // The root is a component of its own, and so is a trailing slash: "/a//b/" gives "/", "a",
    // "b", "/".
    if (path.front() == '/') out.emplace_back("/");
    size_t pos = 0;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        // Runs of slashes leave empty parts, which are dropped.
        if (slash > pos) out.emplace_back(path.substr(pos, slash - pos));
        pos = slash + 1;
    }
    // The size test keeps "/" from being listed twice.
    if (path.size() > 1 && path.back() == '/') out.emplace_back("/");
    return out;
}

std::string KsString::expandingTildeInPath(std::string_view path) {
    if (path.empty() || path.front() != '~') return std::string(path);
    size_t slash = path.find('/');
    // The path starts with '~', so a slash is at offset 1 or later and slash - 1 cannot wrap.
    // "~/x" gives an empty name, the current user; "~ann/x" gives "ann".
    std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    std::string home = homeFolder(user);
    // A user without a known home leaves the path untouched, tilde included.
    if (home.empty()) return std::string(path);
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    return appendingPathComponent(home, rest);
}

// Works on the text alone after the tilde is expanded: the file system is not asked whether parts
// exist or are symbolic links. "/a/./b/../c" becomes "/a/c".
std::string KsString::standardizingPath(std::string_view path) {
    std::string expanded = expandingTildeInPath(path);
    if (expanded.empty()) return "";
    bool absolute = expanded.front() == '/';
    // These views point into `expanded`, which must stay alive and unchanged until the result is
    // joined.
    std::vector<std::string_view> parts;
    std::string_view rest(expanded);
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." cancels the part before it unless that is itself a kept "..", so "../../a"
            // keeps both.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            // Nothing lies above the root, so a ".." there vanishes; in a relative path it is
            // kept.
            if (absolute) continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out.append(parts[i]);
    }
    // A relative path that cancels out, such as "a/..", means the current folder.
    return out.empty() ? "." : out;
}

std::string KsString::abbreviatingWithTildeInPath(std::string_view path) {
    std::string home = standardizingPath(homeFolder(""));
    // With no usable home, or with the root as home, no abbreviation is made.
    if (home.empty() || home == "/" || home == ".") return std::string(path);
    if (path == home) return "~";
    // The slash test stops a partial name from matching: home "/home/al" must not shorten
    // "/home/alex/x". Only the home is standardized, so the path has to spell it the same way.
    if (path.size() > home.size() && path.substr(0, home.size()) == home && path[home.size()] == '/')
        return "~" + std::string(path.substr(home.size()));
    return std::string(path);
}

// ---- Percent escapes ----

std::string KsString::addingPercentEscapes(std::string_view s, std::string_view keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        unsigned char b = static_cast<unsigned char>(c);
        // '%' is escaped even when `keep` lists it, since otherwise a literal "%41" would be
        // decoded to "A" later. Bytes from 0x80 up are escaped one by one, so "é" becomes
        // "%C3%A9".
        bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                     (b < 0x80 && b != '%' && keep.find(c) != std::string_view::npos);
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::optional<std::string> KsString::removingPercentEscapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must be present: "%41" passes, with 2 < 3, while "%4" fails the whole
        // string.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // The check waits until all bytes are decoded, because one character may be spread over
    // several escapes. Surrogates in three-byte form pass, as only the decoder's invalid marker is
    // refused.
    size_t i = 0;
    while (i < out.size())
        if (decode(out, i) == kInvalid) return std::nullopt;
    return out;
}

std::string KsString::removingPercentEscapesToBytes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // The lenient counterpart: a broken escape stays as literal text, and the resulting bytes
        // need not be UTF-8. The digit at i + 2 is read only when hi is valid, which implies that
        // it exists.
        int hi = s[i] == '%' && i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
        int lo = hi >= 0 ? hexValue(s[i + 2]) : -1;
        if (lo < 0) {
            out += s[i];
            continue;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// ---- Numbers ----

int64_t KsString::integerValue(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isASCIISpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        int digit = s[i] - '0';
        // Tests before multiplying, so the sum cannot overflow. With value 922337203685477580 a 7
        // still fits, but for an 8 the limit drops to 922337203685477579 and the result is pinned.
        // INT64_MIN takes this path too and comes out exact.
        if (value > (INT64_MAX - digit) / 10) return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + digit;
    }
    // Reading stops at the first character that is not a digit, so "12ab" gives 12 and text
    // without leading digits gives 0.
    return negative ? -value : value;
}

double KsString::doubleValue(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isASCIISpace(s[i])) ++i;
    // from_chars does not accept a leading plus, so it is skipped by hand; a minus is left for it
    // to read.
    if (i < s.size() && s[i] == '+') ++i;
    const char* p = s.data() + i;
    const char* end = s.data() + s.size();
    double d = 0;
    auto r = std::from_chars(p, end, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: strtod's answer (infinity or a tiny value).
        return KsParseDouble(std::string_view(p, static_cast<size_t>(r.ptr - p)));
    }
    return r.ec == std::errc() ? d : 0.0;
}

bool KsString::boolValue(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isASCIISpace(s[i])) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    // Sign and leading zeros are skipped, so "-0" and "000" end here as false while "007" goes on
    // to its 7. The first character left decides alone: " yes" is true, and "0.5" is false because
    // of its dot.
    if (i >= s.size()) return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

double KsParseDouble(std::string_view text, size_t* consumed) {
    // Parsing with the "C" locale keeps '.' as the decimal point whatever locale the process has
    // set. The locale is made once, on the first call, and kept.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    size_t i = 0;
    while (i < text.size() && isASCIISpace(text[i])) ++i;
    // Only the characters a number can be made of are copied, so parsing a number at the
    // start of a long text costs the number's length.
    size_t j = i;
    while (j < text.size()) {
        char c = text[j];
        // The letters and brackets let exponents, hexadecimal, "infinity" and "nan(...)" through.
        // Taking too much does no harm, as strtod_l stops where the number ends.
        bool part = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '+' || c == '-' || c == '_' || c == '(' || c == ')';
        if (!part) break;
        ++j;
    }
    // The copy also supplies the terminating NUL that strtod_l needs and a string_view does not
    // promise.
    std::string buffer(text.substr(i, j - i));
    char* end = nullptr;
    double d = strtod_l(buffer.c_str(), &end, cLocale);
    size_t used = static_cast<size_t>(end - buffer.c_str());
    // The count includes the leading white space, and is 0 when no number was found: "  1.5x" has
    // i = 2 and used = 3, so 5 is reported.
    if (consumed) *consumed = used ? i + used : 0;
    return used ? d : 0.0;
}
