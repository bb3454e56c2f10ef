/*
 * Exercises free functions of the graph layer: indexed colour spaces, host time, HSL conversion,
 * powers of two, lookup tables, error texts, debug switches, dictionary helpers and localized
 * strings. Several tests walk a table of cases and stream the input into the failure message, so a
 * failing row can be told from its neighbours. Environment variables, debug switches and the
 * localization table outlive a single test. The tests that change them put them back before they
 * end, because later tests can run in the same process.
 */
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "graph/GFDictionaryUtilities.h"
#include "graph/GFLog.h"
#include "graph/VXCLError.h"
#include "graph/VXColor.h"
#include "graph/VXDebugSwitches.h"
#include "graph/VXHostTime.h"
#include "graph/VXLocalization.h"
#include "graph/VXMD5.h"
#include "graph/VXPowerOfTwo.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"

TEST(VXUtilities, IndexedColorSpacesAreSharedAndOfTheirRoles) {
    struct Case {
        int index;
        DyColorSpaceModel model;
        DyColorSpace::Kind kind;
    } cases[] = {
        {1, DyColorSpaceModel::Monochrome, DyColorSpace::Kind::Profile},
        {2, DyColorSpaceModel::RGB, DyColorSpace::Kind::Profile},
        {3, DyColorSpaceModel::CMYK, DyColorSpace::Kind::Profile},
        {4, DyColorSpaceModel::Monochrome, DyColorSpace::Kind::DeviceGray},
        {5, DyColorSpaceModel::RGB, DyColorSpace::Kind::DeviceRGB},
        {6, DyColorSpaceModel::CMYK, DyColorSpace::Kind::DeviceCMYK},
        {7, DyColorSpaceModel::RGB, DyColorSpace::Kind::Profile},
        {8, DyColorSpaceModel::RGB, DyColorSpace::Kind::Profile},
        {9, DyColorSpaceModel::RGB, DyColorSpace::Kind::Profile},
        {10, DyColorSpaceModel::RGB, DyColorSpace::Kind::Profile},
        {11, DyColorSpaceModel::RGB, DyColorSpace::Kind::Profile},
    };
    for (const Case& c : cases) {
        DyColorSpace* space = VXGetIndexedColorSpace(c.index);
        ASSERT_NE(space, nullptr) << c.index;
        // Pointer equality on purpose: asking twice has to give the one shared object, not merely
        // an equal one.
        EXPECT_EQ(VXGetIndexedColorSpace(c.index), space);
        EXPECT_EQ(space->model(), c.model) << c.index;
        EXPECT_EQ(space->kind(), c.kind) << c.index;
    }
    // The display's space is generic RGB here; the other roles are all distinct definitions.
    EXPECT_TRUE(DyColorSpaceEqualToColorSpace(VXGetIndexedColorSpace(7), VXGetIndexedColorSpace(2)));
    // The digest has to agree with equality: equal spaces share a digest here, and the pairs below
    // that compare unequal must have different ones.
    EXPECT_EQ(VXMD5WithColorSpace(VXGetIndexedColorSpace(7)), VXMD5WithColorSpace(VXGetIndexedColorSpace(2)));
    // Visits each unordered pair once, 55 in all for eleven indices. The pair (2, 7) is left out
    // because it was just asserted equal.
    for (int i = 1; i <= 11; ++i)
        for (int j = i + 1; j <= 11; ++j) {
            if (i == 2 && j == 7) continue;
            EXPECT_FALSE(DyColorSpaceEqualToColorSpace(VXGetIndexedColorSpace(i), VXGetIndexedColorSpace(j)))
                << i << " " << j;
            EXPECT_NE(VXMD5WithColorSpace(VXGetIndexedColorSpace(i)), VXMD5WithColorSpace(VXGetIndexedColorSpace(j)))
                << i << " " << j;
        }

    // 0 and 12 sit directly outside the valid range of 1 to 11; -1 also shows that the message
    // prints the sign.
    for (int bad : {0, 12, -1}) {
        try {
            VXGetIndexedColorSpace(bad);
            // Reached only when the call did not throw. Without it a missing exception would go
            // unnoticed.
            ADD_FAILURE() << bad;
        } catch (const KsException& e) {
            EXPECT_EQ(e.name(), "KsInvalidArgumentException");
            EXPECT_EQ(e.reason(), "Colorspace index (" + std::to_string(bad) + ") is not valid");
        }
    }
}

TEST(VXUtilities, HostTimeIsTheLibraryClockInSeconds) {
    // The library clock is read before and after, so the value in between is bracketed. The
    // comparisons allow equality because two readings can fall on the same tick.
    double before = KsClock::hostTime();
    double t = VXHostTime();
    EXPECT_GE(t, before);
    EXPECT_LE(t, KsClock::hostTime());
    // Has to come after the bracketed readings, which need the running clock. 123.5 is exact in
    // binary, so plain equality works.
    KsTestClock clock(123.5);
    EXPECT_EQ(VXHostTime(), 123.5);
}

TEST(VXUtilities, HSLAndRGBConvertBothWays) {
    // Hue is a fraction of a full turn, so 1/3 is green and 2/3 blue. In the last row the channels
    // span 0.25 around lightness 0.75, from 0.625 to 0.875, and hue 0.25 lies halfway from yellow
    // to green, which puts red at 0.75. The grey row expects hue 0 and saturation 0 on the way
    // back.
    struct Case {
        double h, s, l, r, g, b;
    } cases[] = {
        {0, 1, 0.5, 1, 0, 0},       {1.0 / 6, 1, 0.5, 1, 1, 0},
        {1.0 / 3, 1, 0.5, 0, 1, 0}, {0.5, 1, 0.5, 0, 1, 1},
        {2.0 / 3, 1, 0.5, 0, 0, 1}, {5.0 / 6, 1, 0.5, 1, 0, 1},
        {0, 0, 0.3, 0.3, 0.3, 0.3}, {0.25, 0.5, 0.75, 0.75, 0.875, 0.625},
    };
    for (const Case& c : cases) {
        double r, g, b;
        Color_HSL2RGB(&r, &g, &b, c.h, c.s, c.l);
        EXPECT_NEAR(r, c.r, 1e-9) << c.h;
        EXPECT_NEAR(g, c.g, 1e-9) << c.h;
        EXPECT_NEAR(b, c.b, 1e-9) << c.h;
        double h, s, l;
        Color_RGB2HSL(&h, &s, &l, c.r, c.g, c.b);
        EXPECT_NEAR(h, c.h, 1e-9) << c.h;
        EXPECT_NEAR(s, c.s, 1e-9) << c.h;
        EXPECT_NEAR(l, c.l, 1e-9) << c.h;
    }
    // Null outputs are skipped. Starting from -1, which no conversion gives, proves that the 0 was
    // really written.
    double g = -1;
    Color_HSL2RGB(nullptr, &g, nullptr, 0, 1, 0.5);
    EXPECT_EQ(g, 0);
    // Ties go to the later channel: red and green equal and dominant is green's hue formula.
    double h, s, l;
    // Green's formula gives (2 + (0 - 1) / 1) / 6 = 1/6.
    Color_RGB2HSL(&h, &s, &l, 1, 1, 0);
    EXPECT_NEAR(h, 1.0 / 6, 1e-12);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(l, 0.5);
}

TEST(VXUtilities, PowersOfTwo) {
    struct Case {
        int64_t n;
        // Unsigned results, because the ceiling of INT64_MAX is 2^63, one more than a signed
        // 64-bit integer holds. Zero and negative input give 0 for all three. Rounding sends a tie
        // upwards: 3 lies midway between 2 and 4 and gives 4, 6 gives 8, while 5 is nearer to 4.
        uint64_t floor, ceiling, round;
        bool is;
    } cases[] = {
        {-4, 0, 0, 0, false},
        {0, 0, 0, 0, false},
        {1, 1, 1, 1, true},
        {2, 2, 2, 2, true},
        {3, 2, 4, 4, false},
        {4, 4, 4, 4, true},
        {5, 4, 8, 4, false},
        {6, 4, 8, 8, false},
        {7, 4, 8, 8, false},
        {12, 8, 16, 16, false},
        {1000, 512, 1024, 1024, false},
        {INT64_MAX, uint64_t(1) << 62, uint64_t(1) << 63, uint64_t(1) << 63, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Math_FloorToPowerOfTwo(c.n), c.floor) << c.n;
        EXPECT_EQ(Math_CeilingToPowerOfTwo(c.n), c.ceiling) << c.n;
        EXPECT_EQ(Math_RoundToPowerOfTwo(c.n), c.round) << c.n;
        EXPECT_EQ(Math_IsPowerOfTwo(c.n), c.is) << c.n;
    }
}

TEST(VXUtilities, ColorLookupTablesRunThroughTheThreeColours) {
    const double black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    uint32_t table[256];
    MakeCLUT(table, black, white, black);
    // Alpha is the lowest byte of an entry, so opaque black is 0xFF. Fractions are cut off, not
    // rounded: 252.99 is stored as 0xFC and 1.97 as 0x01.
    EXPECT_EQ(table[0], 0xFFu);
    EXPECT_EQ(table[127], 0xFFFFFFFFu);
    EXPECT_EQ(table[126], 0xFCFCFCFFu);  // one step short of the middle: 126 · 255/127 = 252.99
    EXPECT_EQ(table[255], 0x010101FFu);  // one step short of the last: 255 − 128 · 255/129 = 1.97
    // Looks at the bytes in memory instead of the integer value; this expectation holds on a
    // little-endian host only.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&table[0]);
    EXPECT_EQ(bytes[0], 0xFF);  // alpha first in little-endian memory

    // Premultiplied: half-transparent red gives red 127, alpha 127.
    const double red[4] = {1, 0, 0, 0.5}, blue[4] = {0, 0, 1, 1};
    // Equal first and second colours make the lower ramp flat, so entries 0 and 127 agree. Red
    // sits in the byte above alpha, and 0.5 · 255 = 127.5 is cut to 0x7F in both.
    MakeCLUT(table, red, red, blue);
    EXPECT_EQ(table[0], 0x00007F7Fu);
    EXPECT_EQ(table[127], 0x00007F7Fu);
}

TEST(VXUtilities, OpenCLErrorTexts) {
    // The texts are pinned to the character, including the one without a full stop. A negative
    // code is not enough to get a text of its own: -62, next to the known -61, answers "Unknown."
    // just as the positive 5 does.
    struct Case {
        int32_t code;
        const char* text;
    } cases[] = {{0, "Success."},
                 {-1, "Device Not Found."},
                 {-35, "Invalid Queue Properties"},
                 {-30, "Invalid Value."},
                 {-61, "Invalid Buffer Size."},
                 {-11, "Unknown."},
                 {-32, "Unknown."},
                 {-55, "Unknown."},
                 {-62, "Unknown."},
                 {5, "Unknown."}};
    // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
    for (const Case& c : cases) EXPECT_STREQ(CLErrorString(c.code), c.text) << c.code;
}

TEST(VXUtilities, DesignToolAndPerformanceSwitches) {
    // Cleared first so that a value inherited from the shell cannot decide the result. The answer
    // follows each later change, so it must not be cached, and "0" counts as off even though the
    // variable is set.
    unsetenv("VEXILO_DESIGN_TOOL");
    EXPECT_FALSE(VXIsRunningInFormwright());
    setenv("VEXILO_DESIGN_TOOL", "1", 1);
    EXPECT_TRUE(VXIsRunningInFormwright());
    setenv("VEXILO_DESIGN_TOOL", "0", 1);
    EXPECT_FALSE(VXIsRunningInFormwright());
    unsetenv("VEXILO_DESIGN_TOOL");

    // Relies on the switch still being off, so a test that turns it on has to turn it off again.
    EXPECT_FALSE(VXPerformanceDebuggingShowDirtyRect());
    VXPerformanceDebuggingSetShowDirtyRect(true);
    VXPerformanceDebuggingSetShowPoolMisses(true);
    EXPECT_TRUE(VXPerformanceDebuggingShowDirtyRect());
    // The switches are independent: turning on the two others leaves this one off.
    EXPECT_FALSE(VXPerformanceDebuggingShowCacheMisses());
    EXPECT_TRUE(VXPerformanceDebuggingShowPoolMisses());
    VXPerformanceDebuggingSetShowDirtyRect(false);
    VXPerformanceDebuggingSetShowPoolMisses(false);
    VXPerformanceDebuggingSetShowCacheMisses(true);
    EXPECT_TRUE(VXPerformanceDebuggingShowCacheMisses());
    VXPerformanceDebuggingSetShowCacheMisses(false);
}

TEST(VXUtilities, DictionaryHelpers) {
    KsDictionary inner{{"a", KsValue(1)}, {"b", KsValue(2)}};
    // "nested" is a dictionary on both sides, "keep" exists only here, and "plain" is a number
    // here but a dictionary in `other`.
    KsDictionary receiver{{"nested", KsValue(inner)}, {"keep", KsValue("x")}, {"plain", KsValue(1)}};
    KsDictionary other{{"nested", KsValue(KsDictionary{{"b", KsValue(20)}, {"c", KsValue(30)}})},
                       {"plain", KsValue(KsDictionary{{"z", KsValue(0)}})}};

    KsDictionary flat = receiver;
    // The last argument is the depth to which nested dictionaries are merged. At 0 the whole value
    // is replaced, so "a" disappears from "nested".
    GFDictionaryMergeEntries(flat, other, 0);
    EXPECT_EQ(*flat.findDict("nested"), (KsDictionary{{"b", KsValue(20)}, {"c", KsValue(30)}}));
    EXPECT_EQ(*flat.findString("keep"), "x");

    KsDictionary deep = receiver;
    // At depth 1 "nested" is merged key by key: "a" stays, "b" becomes 20 and "c" is added.
    GFDictionaryMergeEntries(deep, other, 1);
    EXPECT_EQ(*deep.findDict("nested"), (KsDictionary{{"a", KsValue(1)}, {"b", KsValue(20)}, {"c", KsValue(30)}}));
    EXPECT_EQ(*deep.findDict("plain"), (KsDictionary{{"z", KsValue(0)}}));  // a non-dictionary is replaced
    EXPECT_EQ(*receiver.findDict("nested"), inner);                         // the sources are unchanged

    KsDictionary state{{"name", KsValue("n")}, {".editor", KsValue(1)}, {"", KsValue(2)}, {"a.b", KsValue(3)}};
    KsDictionary stripped = GFDictionaryStripDotEntries(state);
    // Only a leading dot removes an entry; the empty key and "a.b" stay. The result is a new
    // dictionary, so `state` still has its four entries.
    EXPECT_EQ(stripped.keys(), (std::vector<std::string>{"", "a.b", "name"}));
    EXPECT_EQ(state.size(), 4u);

    GFDictionarySetNullForKey(stripped, "gone");
    // A key set to null is present and holds a null value, unlike a missing key, for which find()
    // gives a null pointer.
    ASSERT_NE(stripped.find("gone"), nullptr);
    EXPECT_TRUE(stripped.find("gone")->isNull());
}

#include <filesystem>

#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "tests/support/TestSupport.h"

TEST(VXUtilities, LocalizedNamesComeFromTheSystemDomainsTable) {
    vxtest::TempDir domain;
    std::string resources = domain.str() + "/Compositions/.Localization.bundle/Resources";
    std::filesystem::create_directories(resources);
    // Two separate tables: the second argument of GetLocalizedString picks the parameter table
    // when true and the name table when false.
    KsDictionary root{
        {"nameTable", KsValue(KsDictionary{{"_LOCALIZABLE_", KsValue(KsDictionary{{"Blur", KsValue("Flou")}})}})},
        {"parameterTable",
         KsValue(KsDictionary{{"_LOCALIZABLE_", KsValue(KsDictionary{{"inputRadius", KsValue("Rayon")}})}})}};
    auto data = KsPropertyListSerialization::dataWithPropertyList(KsValue(root), KsPropertyListFormat::XML);
    ASSERT_TRUE(data);
    vxtest::writeFile(resources + "/Localizable.plist", std::string(data->begin(), data->end()));
    setenv("VEXILO_LIBRARY_DOMAINS", domain.str().c_str(), 1);
    // Follows each change of the variable, so that the lookups after it start from the new
    // directory.
    GetLocalizedStringResetForTesting();

    // With no name given, the answer is the table's digest as 32 characters, which must parse back
    // to something other than the null digest.
    std::optional<std::string> digest = GetLocalizedString(std::nullopt, false);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size(), 32u);
    EXPECT_NE(VXMD5FromString(*digest), kVXNullMD5);
    EXPECT_EQ(GetLocalizedString(std::string("Blur"), false), "Flou");
    EXPECT_EQ(GetLocalizedString(std::string("inputRadius"), true), "Rayon");
    EXPECT_EQ(GetLocalizedString(std::string("Blur"), true), "Blur");  // not a parameter name
    EXPECT_EQ(GetLocalizedString(std::string("Missing"), false), "Missing");
    EXPECT_EQ(GetLocalizedString(std::nullopt, false), digest);

    // Without the resource the names answer themselves and there is no digest.
    vxtest::TempDir empty;
    setenv("VEXILO_LIBRARY_DOMAINS", empty.str().c_str(), 1);
    GetLocalizedStringResetForTesting();
    EXPECT_FALSE(GetLocalizedString(std::nullopt, false));
    EXPECT_EQ(GetLocalizedString(std::string("Blur"), false), "Blur");
    // Variable first, then reset, so that nothing from the temporary directories reaches later
    // tests.
    unsetenv("VEXILO_LIBRARY_DOMAINS");
    GetLocalizedStringResetForTesting();
}

TEST(VXLocalizedStrings, FrameworkTablesAnswerTheirTextOrTheKey) {
    EXPECT_EQ(VXLocalizedStringUI("Protocol_ImageFilter"), "Image Filter");
    // A missing key is returned unchanged, so callers can show the result without a check.
    EXPECT_EQ(VXLocalizedStringUI("No such key"), "No such key");
    // The framework has no "Localizable" table: the key answers itself.
    EXPECT_EQ(VXLocalizedString("No such key"), std::optional<std::string>("No such key"));
}
