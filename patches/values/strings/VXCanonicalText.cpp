/*
 * Finds, replaces and compares text by bringing both sides into one comparable form, in which a
 * plain search over UTF-16 units is enough. The searched text is converted character by character,
 * with a map from each converted unit back to the original. A hit counts when it begins and ends
 * between characters, and the map then turns it into a range of the original text. Replacement
 * copies from the original, so the conversion does not show in the result.
 */
#include "patches/values/strings/VXCanonicalText.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace detail {
namespace {

// ICU owns the instance, so it is not closed here. With null, decomposed returns its input and
// prepare treats each code point as a character.
const UNormalizer2* decomposition() {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    return U_SUCCESS(status) ? nfd : nullptr;
}

std::u16string decomposed(const std::u16string& s) {
    const UNormalizer2* nfd = decomposition();
    if (!nfd || s.empty()) return s;
    UErrorCode status = U_ZERO_ERROR;
    // The call without a buffer reports the length needed, so the overflow status is expected
    // here.
    const int32_t n =
        unorm2_normalize(nfd, reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()), nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return s;
    std::u16string out(size_t(n), u'\0');
    // ICU functions do nothing when handed a failure status, so the overflow must be cleared
    // before the second call.
    status = U_ZERO_ERROR;
    unorm2_normalize(nfd, reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()),
                     reinterpret_cast<UChar*>(out.data()), n, &status);
    return U_SUCCESS(status) ? out : s;
}

std::u16string folded(const std::u16string& s) {
    if (s.empty()) return s;
    UErrorCode status = U_ZERO_ERROR;
    // Folding can change the length, as "ß" becomes "ss", so the size is asked for first.
    const int32_t n = u_strFoldCase(nullptr, 0, reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()),
                                    U_FOLD_CASE_DEFAULT, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return s;
    std::u16string out(size_t(n), u'\0');
    status = U_ZERO_ERROR;
    u_strFoldCase(reinterpret_cast<UChar*>(out.data()), n, reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()),
                  U_FOLD_CASE_DEFAULT, &status);
    return U_SUCCESS(status) ? out : s;
}

// The comparable form of a piece of text: decomposed, and case-folded when asked (folding can
// compose, so the text is decomposed again after it).
std::u16string comparable(const std::u16string& s, bool fold) {
    return fold ? decomposed(folded(decomposed(s))) : decomposed(s);
}

// The text in comparable form, each unit remembering the character of the original it came from.
struct Prepared {
    // The vectors stay as long as the text. "é" and "a", decomposed, give three units with start
    // 0, 0, 1, end 1, 1, 2 and first true, false, true.
    std::u16string text;
    std::vector<size_t> start, end;  // per unit: the original character's units
    std::vector<bool> first;         // per unit: the first of its character
};

Prepared prepare(const std::u16string& s, bool fold) {
    Prepared p;
    const UNormalizer2* nfd = decomposition();
    size_t i = 0;
    while (i < s.size()) {
        // A character: one code point and the code points after it that have no boundary before.
        size_t j = i;
        UChar32 c;
        U16_NEXT(s.data(), j, s.size(), c);
        while (j < s.size()) {
            // k looks one code point ahead; j moves past it only when it belongs to the current
            // character.
            size_t k = j;
            U16_NEXT(s.data(), k, s.size(), c);
            if (!nfd || unorm2_hasBoundaryBefore(nfd, c)) break;
            j = k;
        }
        // Converting one character at a time is what lets its units be tied to i and j, even when
        // their number changes.
        const std::u16string piece = comparable(s.substr(i, j - i), fold);
        for (size_t k = 0; k < piece.size(); ++k) {
            p.text += piece[k];
            p.start.push_back(i);
            p.end.push_back(j);
            p.first.push_back(k == 0);
        }
        i = j;
    }
    return p;
}

bool onBoundaries(const Prepared& p, size_t a, size_t length) {
    const size_t b = a + length;
    // Searching "e" in "é" hits the base letter, but the next unit is not a first one, so the hit
    // is rejected. Testing for the end of the text keeps the index in range.
    return p.first[a] && (b == p.text.size() || p.first[b]);
}

// Matches in prepared units, from prepared position `pos`.
size_t findPrepared(const Prepared& p, const std::u16string& needle, size_t pos) {
    // An empty needle would match at each position without advancing, and the replace loop would
    // not end.
    if (needle.empty()) return std::u16string::npos;
    while (true) {
        const size_t a = p.text.find(needle, pos);
        if (a == std::u16string::npos || onBoundaries(p, a, needle.size())) return a;
        // A rejected hit resumes one unit later, so an overlapping candidate is still found.
        pos = a + 1;
    }
}

KsRange original(const Prepared& p, size_t a, size_t length) {
    // The length must be at least 1. Ignoring case, "SS" in "aß" matches two prepared units from
    // 1, which map back to location 1 and length 1.
    return KsRange{p.start[a], p.end[a + length - 1] - p.start[a]};
}

}  // namespace

KsRange VXCanonicalFind(std::string_view text, std::string_view needle, bool caseInsensitive, size_t from) {
    const std::u16string h = KsString::toUTF16(text);
    const Prepared p = prepare(h, caseInsensitive);
    const std::u16string n = comparable(KsString::toUTF16(needle), caseInsensitive);
    // `from` counts original units while pos counts prepared ones; a `from` inside a character
    // skips to the next character.
    size_t pos = 0;
    while (pos < p.start.size() && p.start[pos] < from) ++pos;
    const size_t a = findPrepared(p, n, pos);
    return a == std::u16string::npos ? KsRange{} : original(p, a, n.size());
}

std::optional<size_t> VXCanonicalPrefixLength(std::string_view text, std::string_view prefix, bool caseInsensitive) {
    const Prepared p = prepare(KsString::toUTF16(text), caseInsensitive);
    const std::u16string n = comparable(KsString::toUTF16(prefix), caseInsensitive);
    // An empty prefix has no last unit for original to look up, so it is answered here.
    if (n.empty()) return 0;
    // A text shorter than the prefix already fails the comparison, so the flags are read only for
    // units that exist.
    if (p.text.compare(0, n.size(), n) != 0 || !onBoundaries(p, 0, n.size())) return std::nullopt;
    return original(p, 0, n.size()).end();
}

std::string VXCanonicalReplaceAll(std::string_view text, std::string_view target, std::string_view replacement,
                                  bool caseInsensitive) {
    const std::u16string h = KsString::toUTF16(text);
    const Prepared p = prepare(h, caseInsensitive);
    const std::u16string n = comparable(KsString::toUTF16(target), caseInsensitive);
    const std::u16string with = KsString::toUTF16(replacement);
    std::u16string out;
    size_t kept = 0;  // original units copied so far
    bool any = false;
    // Resuming after the whole match keeps matches apart: replacing "aa" by "b" in "aaa" gives
    // "ba".
    for (size_t a = findPrepared(p, n, 0); a != std::u16string::npos; a = findPrepared(p, n, a + n.size())) {
        const KsRange r = original(p, a, n.size());
        out.append(h, kept, r.location - kept).append(with);
        kept = r.end();
        any = true;
    }
    // Without a match the input is returned directly, with no conversion to UTF-16 and back.
    if (!any) return std::string(text);
    out.append(h, kept, std::u16string::npos);
    return KsString::fromUTF16(out);
}

int VXCanonicalCompareCaseInsensitive(std::string_view a, std::string_view b) {
    const std::u16string x = comparable(KsString::toUTF16(a), true), y = comparable(KsString::toUTF16(b), true);
    // The order is that of UTF-16 units, not of a language's alphabet.
    const int order = x.compare(y);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace detail
