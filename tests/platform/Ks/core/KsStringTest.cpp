/*
 * Checks the string functions, which keep text as bytes but count, cut and compare it in UTF-16
 * units. Most tests are tables of inputs and expected results run through one loop, with a trace
 * naming the failing row. Surrogate halves appear throughout, because a cut between two units can
 * leave one alone. The later tests cover paths, percent escapes and number parsing. The home
 * folder and locale tests change process-wide settings and put them back at the end.
 */
#include <clocale>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsString.h"
#include "platform/Ks/core/KsValue.h"
#include "tests/support/TestSupport.h"

namespace {

// U+1F600 (two UTF-16 units), its lone halves in WTF-8, and a few BMP characters.
const std::string kGrin = "\xF0\x9F\x98\x80";
// Encodes the surrogate as an ordinary three-byte sequence: 0xD000 + 0x20 * 64 + 0x3D = 0xD83D.
// Strict UTF-8 forbids this form, which is why the strict conversions refuse it.
const std::string kHigh = "\xED\xA0\xBD";  // U+D83D alone
const std::string kLow = "\xED\xB8\x80";   // U+DE00 alone
const std::string kEAcute = "\xC3\xA9";
const std::string kSharpS = "\xC3\x9F";

}  // namespace

TEST(KsString, LengthsAndIndicesCountUTF16Units) {
    struct Case {
        std::string s;
        std::u16string units;
    };
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"a" + kGrin + "b",
         u"a\xD83D\xDE00"
         u"b"},
        {kEAcute + kHigh, u"\x00E9\xD83D"},
        {kHigh + kLow, u"\xD83D\xDE00"},  // a pair written as two halves reads as the pair
        {"\xFF"
         "a",
         u"\xFFFD"
         u"a"},  // invalid byte
        {"\xF0\x9F\x98"
         "a",
         u"\xFFFD"
         u"a"},                         // truncated sequence: one replacement
        {"\xC0\xAF", u"\xFFFD\xFFFD"},  // overlong form: two invalid bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        // Length, conversion and indexing must agree on the same units, so one table drives all
        // three.
        EXPECT_EQ(KsString::length(c.s), c.units.size());
        EXPECT_EQ(KsString::toUTF16(c.s), c.units);
        for (size_t i = 0; i < c.units.size(); ++i) EXPECT_EQ(KsString::characterAt(c.s, i), c.units[i]);
        // The index just past the end gives 0 instead of failing.
        EXPECT_EQ(KsString::characterAt(c.s, c.units.size()), 0);
    }
}

TEST(KsString, UTF16RoundTripIsLosslessForLoneSurrogates) {
    const std::u16string samples[] = {
        u"plain", u"\xD800", u"\xDC00x\xD800", u"a\xD83D\xDE00\xDBFF", u"\xDFFF\xD800\xDC00",
    };
    // The samples put halves alone, in the wrong order and next to real pairs. In the last one the
    // first unit stays alone and the two after it form a character.
    for (const std::u16string& u : samples) {
        std::string w = KsString::fromUTF16(u);
        EXPECT_EQ(KsString::toUTF16(w), u);
        EXPECT_EQ(KsString::length(w), u.size());
    }
    // A complete pair is joined into the four-byte form; only a half without its partner gets
    // three bytes.
    EXPECT_EQ(KsString::fromUTF16(u"\xD83D\xDE00"), kGrin);
    EXPECT_EQ(KsString::fromUTF16(u"\xD83D"), kHigh);
}

TEST(KsString, StrictConversionsRefuseLoneSurrogatesAndInvalidBytes) {
    EXPECT_EQ(KsString::toUTF32("a" + kGrin), std::u32string(U"a\U0001F600"));
    // Two halves in the right order are accepted and joined. In the reverse order, as tested
    // below, they form no character and the conversion gives nothing.
    EXPECT_EQ(KsString::toUTF32(kHigh + kLow), std::u32string(U"\U0001F600"));
    EXPECT_FALSE(KsString::toUTF32(kHigh).has_value());
    EXPECT_FALSE(KsString::toUTF32(kLow + kHigh).has_value());
    EXPECT_FALSE(KsString::toUTF32("\xFF").has_value());
    // Strict output repairs a split pair into the four-byte form, but gives nothing where a half
    // is left over.
    EXPECT_EQ(KsString::toStrictUTF8(kHigh + kLow), kGrin);
    EXPECT_FALSE(KsString::toStrictUTF8("x" + kLow).has_value());
    EXPECT_TRUE(KsString::isValidUTF8(kEAcute + kGrin));
    EXPECT_FALSE(KsString::isValidUTF8(kHigh));

    EXPECT_EQ(KsString::fromUTF32(U"\U0001F600"
                                  U"e"),
              kGrin + "e");
    // 0xD800 is a surrogate and 0x110000 lies just above the last code point; neither is a
    // character.
    EXPECT_FALSE(KsString::fromUTF32(std::u32string(1, char32_t(0xD800))).has_value());
    EXPECT_FALSE(KsString::fromUTF32(std::u32string(1, char32_t(0x110000))).has_value());

    // Four bytes for each character, highest first, so U+1F600 becomes 00 01 F6 00. The explicit
    // lengths here and below are needed because the literals contain zero bytes.
    EXPECT_EQ(*KsString::toUTF32BE("A" + kGrin), std::string("\0\0\0A\0\x01\xF6\x00", 8));
    EXPECT_FALSE(KsString::toUTF32BE(kHigh).has_value());
    EXPECT_EQ(*KsString::fromUTF32BE(std::string("\0\0\0\xE9", 4)), kEAcute);
    // Five bytes are not a whole number of four-byte units, so the input is refused, not cut
    // short.
    EXPECT_FALSE(KsString::fromUTF32BE(std::string("\0\0\0A\0", 5)).has_value());
    EXPECT_FALSE(KsString::fromUTF32BE(std::string("\0\0\xD8\0", 4)).has_value());
    EXPECT_FALSE(KsString::fromUTF32BE(std::string("\0\x11\0\0", 4)).has_value());
}

TEST(KsString, SubstringsByUnitRange) {
    const std::string s = "a" + kGrin + kEAcute;  // units: a D83D DE00 e9
    struct Case {
        // Both count UTF-16 units. A range running past the end is cut to what exists, and a
        // location at or beyond the end gives an empty string, so {2, 5} on four units yields
        // units 2 and 3.
        size_t location, length;
        std::string expected;
    };
    const Case cases[] = {
        {0, 1, "a"},
        {1, 2, kGrin},
        {1, 1, kHigh},
        {2, 1, kLow},
        {2, 5, kLow + kEAcute},
        {4, 1, ""},
        {9, 1, ""},
        {0, static_cast<size_t>(-1), s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(KsString::substring(s, c.location, c.length), c.expected);
    }
    EXPECT_EQ(KsString::substring("hello", 3, 10), "lo");
    EXPECT_EQ(KsString::substringFrom(s, 3), kEAcute);
    // Two units end in the middle of the pair, so the result keeps the high half alone instead of
    // dropping or completing it.
    EXPECT_EQ(KsString::substringTo(s, 2), "a" + kHigh);
    // Halves cut apart and joined again read as the character.
    EXPECT_EQ(KsString::toUTF16(KsString::substring(s, 1, 1) + KsString::substring(s, 2, 1)), u"\xD83D\xDE00");
}

TEST(KsString, ComparisonsAreByUTF16UnitAndCaseFolding) {
    struct Case {
        std::string a, b;
        // Expected results of the exact and the case-folded comparison. "abc" against "ABC" gives
        // 1 exactly, since 'a' has the larger unit, and 0 when folded.
        int literal, folded;
    };
    const Case cases[] = {
        {"abc", "abd", -1, -1},
        {"abc", "ABC", 1, 0},
        {"", "a", -1, -1},
        {"", "", 0, 0},
        {"Stra" + kSharpS + "e", "STRASSE", 1, 0},
        // U+1F600 orders before U+FF61 by UTF-16 unit, though after it by code point.
        {kGrin, "\xEF\xBD\xA1", -1, -1},
        {"\xC3\x80", "\xC3\xA0", -1, 0},  // À and à
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(KsString::compare(c.a, c.b), c.literal);
        // Swapping the arguments must flip the sign; the results are exactly -1, 0 or 1, so
        // negation is enough.
        EXPECT_EQ(KsString::compare(c.b, c.a), -c.literal);
        EXPECT_EQ(KsString::compareCaseInsensitive(c.a, c.b), c.folded);
        // Equality has to agree with the folded comparison, also where lengths differ, as with
        // sharp s against "SS".
        EXPECT_EQ(KsString::equalsCaseInsensitive(c.a, c.b), c.folded == 0);
    }
}

TEST(KsString, PrefixAndSuffixCountUnits) {
    EXPECT_TRUE(KsString::hasPrefix("hello", "he"));
    EXPECT_TRUE(KsString::hasPrefix("hello", ""));
    EXPECT_FALSE(KsString::hasPrefix("he", "hello"));
    EXPECT_TRUE(KsString::hasSuffix("file.PLUGIN", ".PLUGIN"));
    // Matching a suffix respects case, so a file extension in another case does not match.
    EXPECT_FALSE(KsString::hasSuffix("file.PLUGIN", ".plugin"));
    // A lone half is a prefix (or suffix) of the character it belongs to.
    EXPECT_TRUE(KsString::hasPrefix(kGrin + "x", kHigh));
    // The character starts with its high half, so the low half is not a prefix of it; at the end
    // of a string the roles are reversed.
    EXPECT_FALSE(KsString::hasPrefix(kGrin + "x", kLow));
    EXPECT_TRUE(KsString::hasSuffix("x" + kGrin, kLow));
}

TEST(KsString, Find) {
    const std::string s = "a" + kGrin + "b" + kGrin;  // a D83D DE00 b D83D DE00
    struct Case {
        std::string haystack, needle;
        uint32_t options;
        // Limits the search to part of the haystack, but results still count from its start:
        // within {1, 2} of "aXa" the match is at 2, not 1.
        std::optional<KsRange> within;
        KsRange expected;
    };
    // A default range stands for no match, the result for an empty needle as well.
    const KsRange none{};
    const Case cases[] = {
        {s, "b", 0, std::nullopt, {3, 1}},
        {s, kGrin, 0, std::nullopt, {1, 2}},
        {s, kGrin, KsBackwardsSearch, std::nullopt, {4, 2}},
        {s, kLow, 0, std::nullopt, {2, 1}},
        {s, "", 0, std::nullopt, none},
        {"abc", "abcd", 0, std::nullopt, none},
        {"aXa", "a", 0, KsRange{1, 2}, {2, 1}},
        {"aXa", "a", KsBackwardsSearch, KsRange{0, 2}, {0, 1}},
        {"xab", "ab", KsAnchoredSearch, std::nullopt, none},
        {"xab", "ab", KsAnchoredSearch | KsBackwardsSearch, std::nullopt, {1, 2}},
        {"abx", "AB", KsAnchoredSearch | KsCaseInsensitiveSearch, std::nullopt, {0, 2}},
        {"Sprite", "sprite", 0, std::nullopt, none},
        {"mySprite", "SPRITE", KsCaseInsensitiveSearch, std::nullopt, {2, 6}},
        // Folding changes lengths: the range is in units of the haystack.
        {"xStra" + kSharpS + "ey", "STRASSE", KsCaseInsensitiveSearch, std::nullopt, {1, 6}},
        {kEAcute + "STRASSE", "stra" + kSharpS + "e", KsCaseInsensitiveSearch, std::nullopt, {1, 7}},
        // A match must not begin or end inside one character's folded form.
        {kSharpS, "s", KsCaseInsensitiveSearch, std::nullopt, none},
        // The Kelvin sign folds to k.
        {"\xE2\x84\xAA", "k", KsCaseInsensitiveSearch, std::nullopt, {0, 1}},
        {"abAB", "ab", KsCaseInsensitiveSearch | KsBackwardsSearch, std::nullopt, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.haystack + " / " + c.needle);
        KsRange r = KsString::find(c.haystack, c.needle, c.options, c.within);
        EXPECT_EQ(r.location, c.expected.location);
        // Without an expected match only the location is compared, so the table does not fix a
        // length for that case.
        if (c.expected.found()) {
            EXPECT_EQ(r.length, c.expected.length);
        }
    }
    EXPECT_TRUE(KsString::contains("Billboard", "BOARD", KsCaseInsensitiveSearch));
}

TEST(KsString, ReplaceAllAndSplit) {
    struct Replace {
        std::string s, target, replacement;
        uint32_t options;
        std::string expected;
    };
    const Replace replaces[] = {
        {"aXbxc", "x", "-", 0, "aXb-c"},
        {"aXbxc", "x", "-", KsCaseInsensitiveSearch, "a-b-c"},
        {"aaaa", "aa", "b", 0, "bb"},
        {"aaa", "aa", "", 0, "a"},
        {"abc", "", "z", 0, "abc"},
        {kGrin + "a" + kGrin, kGrin, "", 0, "a"},
        {"STRASSE", "stra" + kSharpS + "e", "ok", KsCaseInsensitiveSearch, "ok"},
        {kEAcute + "x" + kEAcute, "X", kGrin, KsCaseInsensitiveSearch, kEAcute + kGrin + kEAcute},
    };
    for (const Replace& c : replaces) {
        SCOPED_TRACE(c.s);
        // Matches are taken from left to right without overlap: "aaaa" holds two of "aa", and
        // "aaa" holds one with an "a" left over. An empty target changes nothing.
        EXPECT_EQ(KsString::replaceAll(c.s, c.target, c.replacement, c.options), c.expected);
    }

    struct Split {
        std::string s, separator;
        std::vector<std::string> expected;
    };
    const Split splits[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {",", ",", {"", ""}},
        {"abc", "", {"abc"}},
        {"abc", ";", {"abc"}},
        {kEAcute + "|" + kGrin + "|", "|", {kEAcute, kGrin, ""}},
        {"a" + kGrin + "b", kGrin, {"a", "b"}},
    };
    for (const Split& c : splits) {
        SCOPED_TRACE(c.s);
        // There is one piece more than there are separators, so leading, trailing and doubled
        // separators leave empty pieces. An empty separator cannot cut and returns the whole
        // string.
        EXPECT_EQ(KsString::split(c.s, c.separator), c.expected);
    }
}

TEST(KsString, TrimAndCase) {
    // Trimming removes Unicode spaces from both ends, including multi-byte ones, and leaves the
    // space between x and y.
    EXPECT_EQ(KsString::trim("\xC2\xA0 \tx y\n\xE3\x80\x80"), "x y");  // no-break and ideographic spaces
    EXPECT_EQ(KsString::trim(" \r\n "), "");
    EXPECT_EQ(KsString::trim("x"), "x");

    struct Case {
        std::string s, lower, upper, capitalized;
    };
    const Case cases[] = {
        {"hello wORLD\tfoo", "hello world\tfoo", "HELLO WORLD\tFOO", "Hello World\tFoo"},
        {"stra" + kSharpS + "e", "stra" + kSharpS + "e", "STRASSE", "Stra" + kSharpS + "e"},
        // Root locale: the dotted capital I lowers to i with a combining dot, i uppers to I.
        {"\xC4\xB0i", "i\xCC\x87i", "\xC4\xB0I", "\xC4\xB0i"},
        // Greek capital sigma lowers to the final form at the end of a word.
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", "\xCE\xA3\xCE\x91\xCE\xA3",
         "\xCE\xA3\xCE\xB1\xCF\x82"},
        {kHigh + "A", kHigh + "a", kHigh + "A", kHigh + "a"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        // Case changes may alter the length, as sharp s becomes "SS" in capitals. A lone surrogate
        // half must pass through unchanged.
        EXPECT_EQ(KsString::lowercase(c.s), c.lower);
        EXPECT_EQ(KsString::uppercase(c.s), c.upper);
        EXPECT_EQ(KsString::capitalized(c.s), c.capitalized);
    }
}

TEST(KsString, PathFunctions) {
    struct Case {
        // One trailing slash is ignored, and a dot counts as an extension mark only with text on
        // both sides, so ".hidden" and "a." have none. A dot in a parent folder does not count
        // either.
        std::string path, extension, withoutExtension, last, withoutLast;
    };
    const Case cases[] = {
        {"/a/b.tar.gz", "gz", "/a/b.tar", "b.tar.gz", "/a"},
        {"/a/b.PLUGIN/", "PLUGIN", "/a/b", "b.PLUGIN", "/a"},
        {"/a.d/b", "", "/a.d/b", "b", "/a.d"},
        {"/a/.hidden", "", "/a/.hidden", ".hidden", "/a"},
        {"a.", "", "a.", "a.", ""},
        {"/", "", "/", "/", "/"},
        {"/x", "", "/x", "x", "/"},
        {"x", "", "x", "x", ""},
        {"a//b", "", "a//b", "b", "a"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(KsString::pathExtension(c.path), c.extension);
        EXPECT_EQ(KsString::deletingPathExtension(c.path), c.withoutExtension);
        EXPECT_EQ(KsString::lastPathComponent(c.path), c.last);
        // The root is its own parent, while a single relative name has an empty one.
        EXPECT_EQ(KsString::deletingLastPathComponent(c.path), c.withoutLast);
    }

    struct Append {
        std::string path, component, expected;
    };
    const Append appends[] = {
        {"/a", "b", "/a/b"}, {"/a/", "/b/", "/a/b"}, {"/", "b", "/b"},
        {"", "b", "b"},      {"a", "", "a"},         {"a", "b/c", "a/b/c"},
    };
    // Exactly one slash joins the parts, whatever slashes they bring along, and an empty part adds
    // none.
    for (const Append& c : appends) EXPECT_EQ(KsString::appendingPathComponent(c.path, c.component), c.expected);
    // The extension goes on the last component, after dropping a trailing slash. The root has no
    // name to extend, and an extension containing a slash would alter the folder structure, so
    // both leave the path unchanged.
    EXPECT_EQ(KsString::appendingPathExtension("/a/b/", "png"), "/a/b.png");
    EXPECT_EQ(KsString::appendingPathExtension("/", "png"), "/");
    EXPECT_EQ(KsString::appendingPathExtension("a", "x/y"), "a");

    // The leading and the trailing slash each count as a component, but a doubled slash inside
    // adds no empty one.
    EXPECT_EQ(KsString::pathComponents("/a//b/"), (std::vector<std::string>{"/", "a", "b", "/"}));
    EXPECT_EQ(KsString::pathComponents("a/b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(KsString::pathComponents("").empty());
}

TEST(KsString, TildeAndStandardizing) {
    const char* saved = getenv("HOME");
    // Copied at once because the setenv calls below may invalidate the pointer. After this, saved
    // is only tested for null.
    std::string savedHome = saved ? saved : "";
    // The trailing slash is deliberate input: the expanded paths below must not contain it or a
    // doubled slash.
    setenv("HOME", "/home/tester/", 1);
    EXPECT_EQ(KsString::expandingTildeInPath("~"), "/home/tester");
    EXPECT_EQ(KsString::expandingTildeInPath("~/Library/x.vxc"), "/home/tester/Library/x.vxc");
    // An unknown user name leaves the path as it is; this relies on the machine having no such
    // user.
    EXPECT_EQ(KsString::expandingTildeInPath("~no_such_user_here/x"), "~no_such_user_here/x");
    // A tilde is expanded only at the start of a path.
    EXPECT_EQ(KsString::expandingTildeInPath("/a/~"), "/a/~");

    struct Case {
        std::string path, expected;
    };
    const Case cases[] = {
        {"/a/./b/../c/", "/a/c"},
        {"/../a", "/a"},
        {"a/../../b", "../b"},
        {"a//b/.", "a/b"},
        {"~/x/..", "/home/tester"},
        {"a/..", "."},
        {"/", "/"},
        {"", ""},
    };
    // A ".." removes the component before it. In "a/../../b" the first one cancels "a" and the
    // second has nothing left to remove, so it stays; at the root it is dropped. A relative path
    // that cancels out becomes ".".
    for (const Case& c : cases) EXPECT_EQ(KsString::standardizingPath(c.path), c.expected) << c.path;
    // Abbreviation matches whole components of the (standardised) home folder only.
    const Case abbreviations[] = {
        {"/home/tester", "~"}, {"/home/tester/x/y", "~/x/y"},      {"/home/testerx", "/home/testerx"},
        {"/home", "/home"},    {"x/home/tester", "x/home/tester"},
    };
    for (const Case& c : abbreviations) EXPECT_EQ(KsString::abbreviatingWithTildeInPath(c.path), c.expected) << c.path;
    // With the root as home folder every absolute path would begin with it, so no abbreviation
    // takes place.
    setenv("HOME", "/", 1);
    EXPECT_EQ(KsString::abbreviatingWithTildeInPath("/x"), "/x");
    // Tells a variable that was unset from one that was empty, so that the environment ends up as
    // it began.
    if (saved)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(KsString, PercentEscapes) {
    // By default the slash and question mark stay readable, but the percent sign is escaped, or
    // decoding could not tell it from an escape.
    EXPECT_EQ(KsString::addingPercentEscapes("a b/" + kEAcute + "%?"), "a%20b/%C3%A9%25?");
    EXPECT_EQ(KsString::addingPercentEscapes("a/b?c", KsString::kURLUnreservedCharacters), "a%2Fb%3Fc");
    EXPECT_EQ(*KsString::removingPercentEscapes("a%20b%C3%a9"), "a b" + kEAcute);
    // The first three are broken escapes. The last two are well formed but decode to bytes that
    // are not complete text, which is refused too.
    const std::string malformed[] = {"%4", "%", "%GG", "%FF", "a%C3"};
    for (const std::string& m : malformed) EXPECT_FALSE(KsString::removingPercentEscapes(m).has_value()) << m;
    // A lone surrogate survives a round trip.
    std::string escaped = KsString::addingPercentEscapes(kHigh);
    EXPECT_EQ(escaped, "%ED%A0%BD");
    EXPECT_EQ(*KsString::removingPercentEscapes(escaped), kHigh);
    // The byte version is lenient: %FF becomes a raw byte, the malformed %2x stays as written and
    // %41 becomes A.
    EXPECT_EQ(KsString::removingPercentEscapesToBytes("%FF%2x%41"), "\xFF%2xA");
}

TEST(KsString, NumberConversionsMatchValues) {
    struct Case {
        std::string s;
        // Integer and real are parsed separately: "1e400" gives 1, as the integer stops at the e,
        // while the real overflows to HUGE_VAL. Twenty nines stop at INT64_MAX.
        int64_t integer;
        double real;
        // Has rules of its own and does not follow from the numbers: "YES" is true with a value of
        // 0, and ".5" is false with a value of 0.5.
        bool boolean;
    };
    const Case cases[] = {
        {"  42abc", 42, 42, true},    {"-3.5", -3, -3.5, true},
        {"+7", 7, 7, true},           {"YES", 0, 0, true},
        {"no", 0, 0, false},          {"", 0, 0, false},
        {"1e400", 1, HUGE_VAL, true}, {"-1e400", -1, -HUGE_VAL, true},
        {"1e-400", 1, 0, true},       {"99999999999999999999", INT64_MAX, 1e20, true},
        {"0x10", 0, 0, false},        {"\t.5", 0, 0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(KsString::integerValue(c.s), c.integer);
        EXPECT_EQ(KsString::doubleValue(c.s), c.real);
        EXPECT_FLOAT_EQ(KsString::floatValue(c.s), static_cast<float>(c.real));
        EXPECT_EQ(KsString::boolValue(c.s), c.boolean);
        // Wraps the same text in a value, whose conversions must give the same answers.
        KsValue v(c.s);
        EXPECT_EQ(v.integerValue(), c.integer);
        EXPECT_EQ(v.doubleValue(), c.real);
        EXPECT_EQ(v.boolValue(), c.boolean);
    }
}

TEST(KsString, ParseDoubleIgnoresTheProcessLocale) {
    struct Case {
        std::string text;
        double value;
        // Number of characters used, leading spaces included: "  -1e3x" uses 2 + 4 = 6. It is 0
        // when no number was found.
        size_t consumed;
    };
    const Case cases[] = {
        {"2.5", 2.5, 3}, {"  -1e3x", -1000, 6}, {"0x1p3", 8, 5}, {"inf", HUGE_VAL, 3}, {"abc", 0, 0},
        {"", 0, 0},      {"1.5,2", 1.5, 3},
    };
    // Run once in the starting locale and again under one with a decimal comma, with the same
    // expectations.
    auto check = [&] {
        for (const Case& c : cases) {
            // Starts at a value no row expects, so the test fails if the function leaves it
            // unwritten when nothing is parsed.
            size_t consumed = 99;
            EXPECT_EQ(KsParseDouble(c.text, &consumed), c.value) << c.text;
            EXPECT_EQ(consumed, c.consumed) << c.text;
        }
        EXPECT_EQ(KsString::doubleValue("2.5"), 2.5);
    };
    check();

    // A locale whose decimal separator is a comma, built for the test.
    vxtest::TempDir dir;
    // Swaps the usual separators, so a parser that follows the locale would stop at the dot in
    // "2.5".
    vxtest::writeFile(dir.str() + "/comma.src",
                      "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    // The output is thrown away and the result is not checked here; whether the locale can be
    // loaded decides that below.
    vxtest::runCommand("localedef -c -i " + dir.str() + "/comma.src -f UTF-8 " + dir.str() +
                       "/xx_XX.UTF-8 >/dev/null 2>&1");
    // Has to be set before setlocale, which searches this folder for the name.
    setenv("LOCPATH", dir.str().c_str(), 1);
    bool switched = std::setlocale(LC_NUMERIC, "xx_XX.UTF-8") != nullptr;
    if (switched) {
        // Proves that the C library really reads a comma now; otherwise the second run would show
        // nothing new.
        EXPECT_EQ(std::strtod("2,5", nullptr), 2.5);  // the locale is in force
        check();
    }
    // The locale belongs to the whole process and would otherwise affect tests that run later.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    // Comes last because it leaves the function, and by then the settings are back. The first run
    // of the checks has still counted.
    if (!switched) GTEST_SKIP() << "localedef could not build a test locale";
}
