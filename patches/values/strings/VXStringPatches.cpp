/*
 * Turns the values on a patch's input ports into one output per execution, for a set of
 * independent string operations. The patches share no state; what they have in common is the
 * pattern of reading ports, settling empty input early and writing the result port. Conversion to
 * UTF-16 is done where single code units matter, as in splitting into characters, truncating and
 * hashing. Truncation is a free function over small helpers that cut one end of a string, and the
 * patch merely feeds it from its ports. Initialisers run the base class first and then set port
 * defaults and limits.
 */
#include "patches/values/strings/VXStringPatches.h"

#include <openssl/evp.h>
#include <unicode/uchar.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "graph/VXMD5.h"
#include "patches/values/strings/VXCanonicalText.h"
#include "platform/Ks/core/KsString.h"
#include "runtime/VXStructure.h"

VX_REGISTER_PATCH_CLASS(VXStringReplace)
VX_REGISTER_PATCH_CLASS(VXStringCase)
VX_REGISTER_PATCH_CLASS(VXStringCompare)
VX_REGISTER_PATCH_CLASS(VXStringComponents)
VX_REGISTER_PATCH_CLASS(VXStringLength)
VX_REGISTER_PATCH_CLASS(VXStringRange)
VX_REGISTER_PATCH_CLASS(VXStringTruncate)
VX_REGISTER_PATCH_CLASS(VXStringTimecode)
VX_REGISTER_PATCH_CLASS(VXStringMD5)

// ---- Replace ----

bool VXStringReplace::initWithIdentifier(const GFIdentifier& identifier) {
    // The port members are declared null and this class does not assign them itself, so they are
    // used only after the base initialiser has succeeded. The other initialisers keep the same
    // order.
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputCaseSensitive->setBooleanValue(true);
    return true;
}

bool VXStringReplace::execute(VXContext*, double, const KsDictionary&) {
    const std::string& source = inputSourceString->stringValue();
    const std::string& search = inputSearchString->stringValue();
    // An empty search string matches nothing here: the source passes through unchanged, and an
    // empty source gives an empty result.
    if (source.empty() || search.empty()) {
        outputString->setStringValue(source);
        return true;
    }
    // The last argument asks for the case to be ignored, hence the negation of the port's value.
    outputString->setStringValue(detail::VXCanonicalReplaceAll(source, search, inputReplaceString->stringValue(),
                                                               !inputCaseSensitive->booleanValue()));
    return true;
}

// ---- Case ----

bool VXStringCase::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // Limits the port to the three modes the switch in execute tells apart; its default branch
    // takes 2 as lower case.
    inputMode->setMaxIndexValue(2);
    return true;
}

bool VXStringCase::execute(VXContext*, double, const KsDictionary&) {
    const std::string& s = inputString->stringValue();
    if (s.empty()) {
        outputString->setStringValue(std::string());
        return true;
    }
    switch (inputMode->indexValue()) {
        case 0: outputString->setStringValue(KsString::capitalized(s)); break;
        case 1: outputString->setStringValue(KsString::uppercase(s)); break;
        default: outputString->setStringValue(KsString::lowercase(s)); break;
    }
    return true;
}

// ---- Compare ----

bool VXStringCompare::execute(VXContext*, double, const KsDictionary&) {
    int order = detail::VXCanonicalCompareCaseInsensitive(inputString1->stringValue(), inputString2->stringValue());
    // The sign of the comparison is recoded as an index without negative values: -1 becomes 1, 0
    // stays 0 and 1 becomes 2.
    outputResult->setIndexValue(order == 0 ? 0 : order < 0 ? 1 : 2);
    return true;
}

// ---- Components ----

namespace {
constexpr const char* kKeylessKey = "keylessStructures";
}

void VXStringComponents::defineProperties() {
    // The initialiser of a static local runs once, so the accessor is added on the first call and
    // later instances skip it.
    static const bool defined = [] {
        KsPropertyAccessor keyless;
        keyless.get = [](const KsObject& o) {
            return KsValue(static_cast<const VXStringComponents&>(o).keylessStructures());
        };
        keyless.set = [](KsObject& o, const KsValue& v) {
            // Accepts a boolean, or an integer where non-zero means true; a value that is neither
            // sets false.
            static_cast<VXStringComponents&>(o).setKeylessStructures(
                v.getIfBool().value_or(v.getIfInt().value_or(0) != 0));
        };
        KsProperties<VXStringComponents>(VXStringComponents::staticClass()).add(kKeylessKey, keyless);
        return true;
    }();
    (void)defined;
}

bool VXStringComponents::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputString->setStringValue("Hello World");
    inputSeparator->setStringValue(" ");
    return true;
}

void VXStringComponents::setKeylessStructures(bool keyless) {
    // Setting the present value again returns early, so stateUpdated is called for real changes
    // only.
    if (keyless == keylessStructures_) return;
    keylessStructures_ = keyless;
    stateUpdated();
}

bool VXStringComponents::execute(VXContext*, double, const KsDictionary&) {
    const std::string& s = inputString->stringValue();
    if (s.empty()) {
        // An empty string gives a null value rather than a structure with no members.
        outputComponents->setStructureValue(KsValue());
        return true;
    }
    const std::string& separator = inputSeparator->stringValue();
    KsArray members;
    const char* prefix = "component_";
    if (separator.empty()) {
        prefix = "character_";
        // Splitting goes by code unit, so a character outside the Basic Multilingual Plane, stored
        // as a surrogate pair, takes up two members.
        std::u16string units = KsString::toUTF16(s);
        for (char16_t unit : units) members.push_back(KsValue(KsString::fromUTF16(std::u16string_view(&unit, 1))));
    } else {
        for (std::string& component : KsString::split(s, separator)) members.push_back(KsValue(std::move(component)));
    }
    // The prefix matters only for keyed structures, where it tells pieces between separators from
    // single characters.
    Ref<VXStructure> structure = keylessStructures_
                                     ? VXStructure::makeWithMembers(members)
                                     : VXStructure::makeWithMembersKeyPrefix(members, std::string(prefix));
    outputComponents->setStructureValue(KsValue(structure));
    return true;
}

// ---- Length ----

bool VXStringLength::execute(VXContext*, double, const KsDictionary&) {
    outputLength->setIndexValue(KsString::length(inputString->stringValue()));
    return true;
}

// ---- Range ----

bool VXStringRange::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputIndex->setIndexValue(0);
    inputLength->setIndexValue(1);
    return true;
}

bool VXStringRange::execute(VXContext*, double, const KsDictionary&) {
    const std::string& s = inputString->stringValue();
    uint64_t n = KsString::length(s), i = inputIndex->indexValue(), l = inputLength->indexValue();
    // The test i >= n has to come before n - i is computed below, because the unsigned subtraction
    // would wrap.
    if (n == 0 || i >= n || l == 0) {
        outputString->setStringValue(std::string());
        return true;
    }
    // Clamping against n - i avoids the sum i + l, which could overflow. With n = 5, i = 3 and l =
    // 10 the length becomes min(10, 2) = 2.
    outputString->setStringValue(KsString::substring(s, i, std::min<uint64_t>(l, n - i)));
    return true;
}

// ---- Truncate ----

namespace {

// Separators between words: white space, line breaks and punctuation. Surrogates are neither.
bool isWordSeparator(char16_t unit) {
    UChar32 c = unit;
    // Punctuation inside a word splits it, so "don't" counts as two words, while symbols such as
    // "$" are not punctuation to ICU and belong to words.
    return u_isUWhiteSpace(c) || u_ispunct(c);
}

// Cuts after the m-th word from the start (or, backwards, before the m-th word from the end);
// answers the string unchanged when there are not that many words ending (or beginning) at a
// separator. `cut` receives whether the string was cut.
std::u16string wordsFromStart(const std::u16string& s, uint64_t m, const std::u16string& token, bool* cut) {
    // A word is counted when the separator after it is reached, so a last word running to the end
    // of the string is not counted. For "one two three", m = 2 stops at index 7 and keeps "one
    // two"; m = 3 leaves the string whole. Callers pass m of at least 1.
    uint64_t words = 0;
    bool inWord = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!isWordSeparator(s[i])) {
            inWord = true;
            continue;
        }
        // The count rises only on leaving a word, so a run of several separators counts once.
        if (inWord && ++words == m) {
            *cut = true;
            return s.substr(0, i) + token;
        }
        inWord = false;
    }
    *cut = false;
    return s;
}

std::u16string wordsFromEnd(const std::u16string& s, uint64_t m, const std::u16string& token, bool* cut) {
    uint64_t words = 0;
    bool inWord = false;
    // The test decrements i after comparing it, which lets the unsigned index visit 0 and then
    // stop.
    for (size_t i = s.size(); i-- > 0;) {
        if (!isWordSeparator(s[i])) {
            inWord = true;
            continue;
        }
        if (inWord && ++words == m) {
            *cut = true;
            // The separator itself is dropped. For "one two three" and m = 2 the cut is at index
            // 3, leaving "two three" behind the token.
            return token + s.substr(i + 1);
        }
        inWord = false;
    }
    *cut = false;
    return s;
}

std::u16string truncateEnd(const std::u16string& s, uint64_t m, const std::u16string& token, uint64_t mode, bool* cut) {
    if (mode == 1) return wordsFromStart(s, m, token, cut);
    *cut = s.size() > m;
    // A string of exactly m units is left alone. The token comes on top of the m units kept, so
    // the result can be longer than m.
    return *cut ? s.substr(0, m) + token : s;
}

std::u16string truncateStart(const std::u16string& s, uint64_t m, const std::u16string& token, uint64_t mode,
                             bool* cut) {
    if (mode == 1) return wordsFromEnd(s, m, token, cut);
    *cut = s.size() > m;
    return *cut ? token + s.substr(s.size() - m) : s;
}

}  // namespace

std::string _TruncateString(const std::string& string, const std::string& token, uint64_t maximum, uint64_t direction,
                            uint64_t mode) {
    // Comes first, so a maximum of 0 gives an empty string without a token, whatever the other
    // arguments are.
    if (maximum == 0) return std::string();
    if (string.empty() || direction > 2 || mode > 1) return string;
    std::u16string s = KsString::toUTF16(string), t = KsString::toUTF16(token);
    bool cut = false;
    switch (direction) {
        case 0: return KsString::fromUTF16(truncateEnd(s, maximum, t, mode, &cut));
        case 2: return KsString::fromUTF16(truncateStart(s, maximum, t, mode, &cut));
        default: break;
    }
    // A trial cut with the full maximum, whose text is thrown away; it only finds out whether the
    // string is too long. Without it the two halves below would be cut out of strings that fit.
    truncateEnd(s, maximum, std::u16string(), mode, &cut);
    if (!cut) return string;
    // With no words (or characters) wanted on one side, that side is empty.
    uint64_t head = (maximum + 1) / 2, tail = maximum / 2;
    // The odd unit goes to the head. With "abcdefgh", maximum 5 and token "-", head is 3 and tail
    // is 2, giving "abc-gh"; with maximum 1 the tail is 0 and is skipped. The halves are cut with
    // an empty token so that the real one appears once, between them.
    std::u16string result = head ? truncateEnd(s, head, std::u16string(), mode, &cut) : std::u16string();
    result += t;
    if (tail) result += truncateStart(s, tail, std::u16string(), mode, &cut);
    return KsString::fromUTF16(result);
}

bool VXStringTruncate::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // Both limits match the ranges _TruncateString handles; beyond them it returns its input
    // unchanged.
    inputDirection->setMaxIndexValue(2);
    inputMode->setMaxIndexValue(1);
    inputMax->setIndexValue(10);
    inputToken->setStringValue("\u2026");
    return true;
}

bool VXStringTruncate::execute(VXContext*, double, const KsDictionary&) {
    outputString->setStringValue(_TruncateString(inputString->stringValue(), inputToken->stringValue(),
                                                 inputMax->indexValue(), inputDirection->indexValue(),
                                                 inputMode->indexValue()));
    return true;
}

// ---- Timecode ----

bool VXStringTimecode::execute(VXContext*, double, const KsDictionary&) {
    double t = inputTime->doubleValue();
    // Infinity and NaN have to be turned away before the conversions to int below, which are
    // undefined for them.
    if (!std::isfinite(t)) {
        outputString->setStringValue(std::string());
        logMessage("The time %f has no timecode", t);
        return false;
    }
    // Hours stay within what the 32-bit fields print.
    constexpr double kLimit = 2147483647.0 * 3600.0;
    // At the limit, hours come to 2147483647, the largest value the cast to a 32-bit int can hold.
    t = std::fmax(-kLimit, std::fmin(kLimit, t));
    // The time is taken apart from the minutes up. For 3725.5, wholeMinutes is 62, seconds 5.5,
    // hours 1 and minutes 2, printed as "01:02:05.500". Fractions of a millisecond are dropped,
    // not rounded.
    double wholeMinutes = std::trunc(t / 60);
    double seconds = t - 60 * wholeMinutes;
    double hours = std::trunc(wholeMinutes / 60);
    double minutes = wholeMinutes - 60 * hours;
    char text[64];
    int written = std::snprintf(text, sizeof text, "%02i:%02i:%02i.%03i", static_cast<int>(hours),
                                static_cast<int>(minutes), static_cast<int>(std::trunc(seconds)),
                                static_cast<int>(std::trunc((seconds - std::floor(seconds)) * 1000)));
    // snprintf returns the length it needed, so a value of 64 or more would mean truncated text.
    if (written < 0 || static_cast<size_t>(written) >= sizeof text) {
        outputString->setStringValue(std::string());
        return false;
    }
    outputString->setStringValue(text);
    return true;
}

// ---- MD5 ----

bool VXStringMD5::execute(VXContext*, double, const KsDictionary&) {
    std::u16string units = KsString::toUTF16(inputString->stringValue());
    std::vector<unsigned char> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        // Splitting the units by hand fixes the byte order, so the digest does not depend on the
        // byte order of the machine.
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    VXMD5 digest{};
    unsigned int size = 0;
    // On failure the function returns before the output port is written.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.bytes, &size, EVP_md5(), nullptr) != 1 || size != 16)
        return false;
    outputString->setStringValue(VXMD5ToString(&digest).value_or(std::string()));
    return true;
}
