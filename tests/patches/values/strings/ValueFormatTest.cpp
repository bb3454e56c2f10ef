/*
 * Checks the patches that turn times and numbers into text, and the saving of their settings. The
 * results depend on the process-wide locale and time zone, so each test holds a scope that fixes
 * both and clears them at the end. A formatter is configured first, then set up, executed and
 * cleaned up. The date formatter skips work while the time stays in the same step of its finest
 * visible unit, and the tests make that visible by overwriting the output before each execution.
 */
#include <gtest/gtest.h>

#include "patches/values/strings/VXFormatterPatches.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Locale and zone for one test, restored after it.
struct LocaleScope {
    // Both settings are global, so formatters have to be created and set up while the scope is
    // alive.
    LocaleScope(const char* locale, const char* zone) {
        KsLocale::setCurrentLocaleIdentifier(std::string(locale));
        KsLocale::setSystemTimeZoneName(std::string(zone));
    }
    // Clears both settings instead of putting earlier ones back, so scopes are not meant to be
    // nested.
    ~LocaleScope() {
        KsLocale::setCurrentLocaleIdentifier(std::nullopt);
        KsLocale::setSystemTimeZoneName(std::nullopt);
    }
};

// Goes through the registry, as loading does by class name, and checks that the object has the
// expected type. A mismatch is reported but does not stop the test.
template <class T>
Ref<T> create(const char* name) {
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(name);
    EXPECT_NE(ksCast<T>(patch.get()), nullptr) << name;
    return Ref<T>(ksCast<T>(patch.get()));
}

using vxtest::asXML;
using vxtest::throughFile;

// Formats `t`, first marking the output, so that a skipped formatting shows as the mark.
std::string formatAt(VXDateFormatter* f, double t) {
    // The mark is written to the output port itself, so it survives exactly when the patch leaves
    // its output alone.
    f->outputString->setStringValue("(skipped)");
    f->inputTime->setDoubleValue(t);
    EXPECT_TRUE(f->execute(nullptr, t, {}));
    return f->outputString->stringValue();
}

}  // namespace

TEST(ValueFormat, DateFormatterFormatsOncePerStepOfItsFinestUnit) {
    LocaleScope scope("en_US", "UTC");
    struct Step {
        double t;
        const char* expected;
    };
    // The resolution is the length in seconds of the smallest unit shown: 1, 60 or 86400, with 0
    // meaning that every execution formats. Steps are counted downwards from the reference date
    // too, so -0.5 belongs to the second before it and reads 23:59:59. A pattern takes precedence
    // over the styles, which is why "'at' d" has a resolution of a day despite a medium time
    // style.
    struct Case {
        const char* zone;
        const char* pattern;
        int64_t dateStyle, timeStyle;
        double resolution;
        std::vector<Step> steps;
    } cases[] = {
        {"UTC",
         "yyyy-MM-dd HH:mm:ss",
         3,
         2,
         1,
         {{0, "2001-01-01 00:00:00"},
          {0.9, "(skipped)"},
          {10.2, "2001-01-01 00:00:10"},
          {10.9, "(skipped)"},
          {11, "2001-01-01 00:00:11"},
          {-0.5, "2000-12-31 23:59:59"}}},
        {"UTC", "HH:mm", 3, 2, 60, {{59, "00:00"}, {60, "00:01"}, {119, "(skipped)"}}},
        {"UTC", "'at' d", 3, 2, 86400, {{0, "at 1"}, {86399, "(skipped)"}, {86400, "at 2"}}},  // a quoted a is text
        {"UTC", "ss.SSS", 3, 2, 0, {{1.25, "01.250"}, {1.25, "01.250"}, {1.5, "01.500"}}},
        {"UTC", "", 3, 0, 86400, {{0, "January 1, 2001"}, {86399, "(skipped)"}, {86400, "January 2, 2001"}}},
        // Days begin at the zone's own midnight: 2001-01-02 00:00 in +05:30 is 66600 s after
        // the reference date.
        {"Asia/Kolkata",
         "",
         3,
         0,
         86400,
         {{0, "January 1, 2001"}, {66599, "(skipped)"}, {66600, "January 2, 2001"}, {86400, "(skipped)"}}},
        {"Asia/Kolkata", "HH:mm", 3, 2, 60, {{0, "05:30"}}},
        {"Nowhere/Unknown", "HH:mm", 3, 2, 60, {{0, "00:00"}}},  // unknown zones give the system's
        {"UTC", "", 0, 0, 86400, {{0, ""}, {86400, ""}}},        // both styles none: no field is shown
    };
    for (const Case& c : cases) {
        auto f = create<VXDateFormatter>("VXDateFormatter");
        EXPECT_EQ(f->dateStyle(), 3);
        EXPECT_EQ(f->timeStyle(), 2);
        f->setTimeZoneName(std::string(c.zone));
        f->setFormatString(std::string(c.pattern));
        f->setDateStyle(c.dateStyle);
        f->setTimeStyle(c.timeStyle);
        // Setup follows the setters, and the resolution is checked after it, before the first
        // execution.
        ASSERT_TRUE(f->setup(nullptr)) << c.pattern;
        EXPECT_EQ(f->resolution(), c.resolution) << c.pattern;
        for (const Step& s : c.steps)
            EXPECT_EQ(formatAt(f.get(), s.t), s.expected) << c.zone << " '" << c.pattern << "' at " << s.t;
        f->cleanup(nullptr);
    }

    // A new patch shows long date and medium time, so seconds: 10.2 and 10.9 format once.
    auto fresh = create<VXDateFormatter>("VXDateFormatter");
    // No time zone is set on this patch, so it relies on the UTC of the scope.
    ASSERT_TRUE(fresh->setup(nullptr));
    EXPECT_EQ(fresh->resolution(), 1);
    // Only the date part is searched for, which leaves the wording between date and time open.
    EXPECT_NE(formatAt(fresh.get(), 10.2).find("January 1, 2001"), std::string::npos);
    EXPECT_EQ(formatAt(fresh.get(), 10.9), "(skipped)");
    fresh->cleanup(nullptr);
    EXPECT_FALSE(VXDateFormatter::timeZoneNames().empty());
}

// The styles are 1 decimal, 2 currency, 3 percent, 4 scientific and 5 spelled out. The same number
// and style give 1,234.5 or 1.234,5 depending on the locale. A pattern replaces the style:
// "000.00" pads 3.14159 to three integer digits and rounds it to 003.14.
TEST(ValueFormat, NumberFormatterStyles) {
    struct Case {
        const char* locale;
        int64_t style;
        const char* pattern;
        double number;
        const char* expected;
    } cases[] = {
        {"en_US", 5, "", 42, "forty-two"},         {"en_US", 3, "", 0.5, "50%"},
        {"en_US", 1, "", 1234.5, "1,234.5"},       {"de_DE", 1, "", 1234.5, "1.234,5"},
        {"en_US", 4, "", 1234.5, "1.2345E3"},      {"en_US", 2, "", 3.5, "$3.50"},
        {"en_US", 1, "000.00", 3.14159, "003.14"},
    };
    for (const Case& c : cases) {
        // The scope is opened before the formatter is created, so that each row is formatted in
        // its own locale.
        LocaleScope scope(c.locale, "UTC");
        auto f = create<VXNumberFormatter>("VXNumberFormatter");
        EXPECT_EQ(f->style(), 1);
        f->setStyle(c.style);
        f->setFormatString(std::string(c.pattern));
        ASSERT_TRUE(f->setup(nullptr));
        f->inputNumber->setDoubleValue(c.number);
        ASSERT_TRUE(f->execute(nullptr, 0, {}));
        EXPECT_EQ(f->outputString->stringValue(), c.expected) << c.locale << " style " << c.style;
        f->cleanup(nullptr);
    }
}

TEST(ValueFormat, SettingsSurviveTheFile) {
    LocaleScope scope("en_US", "UTC");
    auto date = create<VXDateFormatter>("VXDateFormatter");
    date->setTimeZoneName(std::string("Europe/Oslo"));
    // The styles 4 and 1 differ from the defaults 3 and 2, so a setting lost in the file would
    // show.
    date->setDateStyle(4);
    date->setTimeStyle(1);
    date->setFormatString(std::string("HH 'h'"));
    Ref<VXPatch> loaded = throughFile(date.get());
    auto* back = ksCast<VXDateFormatter>(loaded.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->timeZoneName(), std::optional<std::string>("Europe/Oslo"));
    EXPECT_EQ(back->dateStyle(), 4);
    EXPECT_EQ(back->timeStyle(), 1);
    EXPECT_EQ(back->formatString(), std::optional<std::string>("HH 'h'"));
    // A second trip has to produce the same XML as the first, which also covers settings that are
    // not compared one by one above.
    EXPECT_EQ(asXML(VXPatchToComposition(throughFile(back).get())), asXML(VXPatchToComposition(back)));

    // A state without styles gives none and none, not the new-patch defaults.
    auto bare = create<VXDateFormatter>("VXDateFormatter");
    ASSERT_TRUE(bare->setState(KsDictionary{}));
    EXPECT_EQ(bare->dateStyle(), 0);
    EXPECT_EQ(bare->timeStyle(), 0);
    // Style names are matched with regard to case: "Medium" gives 2, while "medium" is unknown and
    // gives 0, the style none.
    EXPECT_EQ(_FormatterStyleFromString(std::string("Medium")), 2);
    EXPECT_EQ(_FormatterStyleFromString(std::string("medium")), 0);

    auto number = create<VXNumberFormatter>("VXNumberFormatter");
    // Both settings are again unlike those of a new patch, whose style is 1.
    number->setStyle(5);
    number->setFormatString(std::string("#,##0"));
    Ref<VXPatch> loadedNumber = throughFile(number.get());
    auto* backNumber = ksCast<VXNumberFormatter>(loadedNumber.get());
    ASSERT_NE(backNumber, nullptr);
    EXPECT_EQ(backNumber->style(), 5);
    EXPECT_EQ(backNumber->formatString(), std::optional<std::string>("#,##0"));
}
