/*
 * Compares the date formatter, number formatter and text image panels with outside sources: ICU
 * opened directly for the locale patterns, and the fc-list command for the font families. In the
 * style menus the item position is the style number itself, and style 0 means a custom format, the
 * one case where the format field can be edited. Expected patterns are computed for the current
 * locale at run time, so the tests do not depend on the language of the machine. The helpers
 * return UTF-8 text because the panel fields hold their strings that way.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include <unicode/udat.h>
#include <unicode/unum.h>

#include "editor/panels/VXFormatterPanels.h"
#include "patches/values/strings/VXFormatterPatches.h"
#include "patches/visual/VXTextImage.h"
#include "platform/Ks/core/KsFormatters.h"
#include "tests/editor/panels/VXPanelTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace vx_panel_test;

namespace {
// Turns ICU's UTF-16 text into UTF-8. Each unit is taken as one whole code point, which holds for
// characters up to U+FFFF outside the surrogate range.
std::string utf8(const UChar* s, int32_t n) {
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        char32_t c = s[i];
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // Two bytes: the currency sign U+00A4 gives 0xC0 | 2 = 0xC2 and then 0x80 | 0x24 =
            // 0xA4.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            // Three bytes: the narrow no-break space U+202F, which some locales put in their time
            // patterns, gives E2 80 AF.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ICU's own pattern for panel styles (1 short … 4 full, 0 none).
std::string icuDatePattern(const std::string& locale, int dateStyle, int timeStyle) {
    // ICU numbers its styles in another order, with UDAT_FULL as 0 and UDAT_NONE as -1, so the
    // panel's number cannot be passed on directly. The table is indexed without a check and takes
    // only 0 to 4.
    auto icu = [](int style) {
        static const UDateFormatStyle map[] = {UDAT_NONE, UDAT_SHORT, UDAT_MEDIUM, UDAT_LONG, UDAT_FULL};
        return map[style];
    };
    UErrorCode status = U_ZERO_ERROR;
    // udat_open wants the time style before the date style, the reverse of this helper's own
    // parameters. The -1 says that the zone name ends with a null character. The zone has no
    // effect on the pattern.
    UDateFormat* f = udat_open(icu(timeStyle), icu(dateStyle), locale.c_str(), u"UTC", -1, nullptr, 0, &status);
    // This text equals no real pattern, so a locale that ICU cannot open shows up as a readable
    // mismatch in the calling test.
    if (U_FAILURE(status)) return "<no formatter>";
    UChar buffer[256];
    // With false ICU gives the pattern in its standard letters and not in localized ones. It is
    // copied into the local buffer, so the formatter can be closed before the text is converted.
    int32_t n = udat_toPattern(f, false, buffer, 256, &status);
    udat_close(f);
    return utf8(buffer, n);
}

std::string icuNumberPattern(const std::string& locale, UNumberFormatStyle style) {
    UErrorCode status = U_ZERO_ERROR;
    // No pattern is passed in, because these styles take theirs from the locale's data.
    UNumberFormat* f = unum_open(style, nullptr, 0, locale.c_str(), nullptr, &status);
    if (U_FAILURE(status)) return "<no formatter>";
    UChar buffer[256];
    int32_t n = unum_toPattern(f, false, buffer, 256, &status);
    unum_close(f);
    return utf8(buffer, n);
}
}  // namespace

TEST(VXFormatterPanels, DateStylesShowTheLocalePattern) {
    Inspected<VXDateFormatterUI, VXDateFormatter> d("VXDateFormatter");
    ASSERT_TRUE(d.panel);
    VXDateFormatterUI& ui = *d.panel;
    const std::string locale = KsLocale::currentLocaleIdentifier();
    EXPECT_EQ(ui.dateMenu->indexOfSelectedItem(), d.patch->dateStyle());
    EXPECT_FALSE(ui.formatField->isEnabled());
    struct Case {
        int date, time;
    };
    // Each pair has at least one style other than 0, since 0 with 0 is the custom format tested
    // afterwards. Case{0, 4} covers a time without a date and Case{1, 0} a date without a time.
    for (const Case& c : {Case{3, 2}, Case{1, 0}, Case{0, 4}, Case{4, 1}}) {
        choose(ui.dateMenu.get(), c.date);
        choose(ui.timeMenu.get(), c.time);
        // While a style is in use the patch holds no format string of its own; the pattern in the
        // field is for display only.
        EXPECT_EQ(d.patch->formatString(), std::nullopt);
        EXPECT_EQ(ui.formatField->stringValue(), icuDatePattern(locale, c.date, c.time)) << c.date << c.time;
        EXPECT_FALSE(ui.formatField->isEnabled());
    }
    // Both styles 0: the custom format, editable.
    choose(ui.dateMenu.get(), 0);
    // The loop ended with date 4 and time 1, so after the date menu goes to 0 a time style is
    // still in use. Only this second choice gives 0 with 0 and brings in the custom format.
    choose(ui.timeMenu.get(), 0);
    EXPECT_EQ(d.patch->formatString(), "yyyy-MM-dd HH:mm:ss z");
    EXPECT_EQ(ui.formatField->stringValue(), "yyyy-MM-dd HH:mm:ss z");
    EXPECT_TRUE(ui.formatField->isEnabled());
    type(ui.formatField.get(), "HH:mm");
    EXPECT_EQ(d.patch->formatString(), "HH:mm");
}

TEST(VXFormatterPanels, DateTimeZoneFollowsTheButton) {
    Inspected<VXDateFormatterUI, VXDateFormatter> d("VXDateFormatter");
    ASSERT_TRUE(d.panel);
    VXDateFormatterUI& ui = *d.panel;
    // The zone is later moved from Europe/Oslo to item 0, which needs a menu with more than one
    // entry.
    ASSERT_GT(ui.zoneMenu->numberOfItems(), 1u);
    EXPECT_FALSE(ui.zoneMenu->isEnabled());
    EXPECT_EQ(ui.zoneMenu->titleOfSelectedItem(), KsLocale::systemTimeZoneName());
    // This only selects the title. The patch gets the zone when the button is turned on in the
    // next step, which takes whatever the menu shows at that time.
    ui.zoneMenu->selectItemWithTitle("Europe/Oslo");
    click(ui.zoneButton.get(), 1);
    EXPECT_EQ(d.patch->timeZoneName(), "Europe/Oslo");
    EXPECT_TRUE(ui.zoneMenu->isEnabled());
    choose(ui.zoneMenu.get(), 0);
    EXPECT_EQ(d.patch->timeZoneName(), ui.zoneMenu->itemAtIndex(0)->title());
    click(ui.zoneButton.get(), 0);
    // With the button off the patch may hold no name or an empty one; both count as having no zone
    // of its own.
    EXPECT_FALSE(d.patch->timeZoneName().has_value() && !d.patch->timeZoneName()->empty());
    EXPECT_FALSE(ui.zoneMenu->isEnabled());
}

TEST(VXFormatterPanels, NumberStylesShowTheLocalePattern) {
    Inspected<VXNumberFormatterUI, VXNumberFormatter> n("VXNumberFormatter");
    ASSERT_TRUE(n.panel);
    VXNumberFormatterUI& ui = *n.panel;
    const std::string locale = KsLocale::currentLocaleIdentifier();
    struct Case {
        int style;
        UNumberFormatStyle icu;
    };
    for (const Case& c :
         {Case{1, UNUM_DECIMAL}, Case{2, UNUM_CURRENCY}, Case{3, UNUM_PERCENT}, Case{4, UNUM_SCIENTIFIC}}) {
        choose(ui.styleMenu.get(), c.style);
        EXPECT_EQ(ui.formatField->stringValue(), icuNumberPattern(locale, c.icu)) << c.style;
        EXPECT_FALSE(ui.formatField->isEnabled());
    }
    choose(ui.styleMenu.get(), 5);
    // Style 5 leaves the field empty, unlike styles 1 to 4, which show the locale's pattern.
    EXPECT_EQ(ui.formatField->stringValue(), "");
    choose(ui.styleMenu.get(), 0);
    EXPECT_EQ(n.patch->formatString(), "#,##0.###");
    EXPECT_EQ(ui.formatField->stringValue(), "#,##0.###");
    EXPECT_TRUE(ui.formatField->isEnabled());
}

TEST(VXFormatterPanels, TextImageFontMenuIsTheInstalledFamilies) {
    std::string listing;
    // Without fc-list there is nothing to compare the menu with, so the test is skipped and does
    // not fail.
    if (vxtest::runCommand("fc-list : family style 2>/dev/null", &listing) != 0) GTEST_SKIP() << "fc-list missing";
    std::set<std::string> families;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // A line lists the family, perhaps other names after commas, then a colon and the style.
        // "DejaVu Sans,DejaVu Sans Condensed:style=Condensed" is cut to "DejaVu Sans". A line with
        // neither mark is kept whole.
        std::string family = line.substr(0, line.find_first_of(",:"));
        // A family has a line for each of its styles, and the set reduces these to one entry.
        // Names that begin with '#' are left out of the expected list.
        if (!family.empty() && family[0] != '#') families.insert(family);
    }
    Inspected<VXTextImageUI, VXTextImage> t("VXTextImage");
    ASSERT_TRUE(t.panel);
    std::vector<std::string> titles = t.panel->fontMenu->itemTitles();
    // Comparing as sets hides the order, so the sorting of the titles has its own check on the
    // next line.
    EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()), families);
    EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end()));
    // Choosing a member sets the patch's font by its font name.
    KsMenuItem* family = t.panel->fontMenu->itemAtIndex(0);
    ASSERT_TRUE(family && family->submenu() && family->submenu()->numberOfItems() > 0);
    KsMenuItem* member = family->submenu()->itemAtIndex(0);
    ASSERT_TRUE(KsMenu::performActionForItem(member));
    // The member item carries an array as its represented object, with the font name as the first
    // element.
    EXPECT_EQ(t.patch->inputFontName->stringValue(), *member->representedObject().getIfArray()->at(0)->getIfString());
}

TEST(VXFormatterPanels, TextImageAlignmentAndUnits) {
    Inspected<VXTextImageUI, VXTextImage> t("VXTextImage");
    ASSERT_TRUE(t.panel);
    VXTextImageUI& ui = *t.panel;
    // Indexed by menu item, the values are the alignments the patch stores. The two orders differ:
    // item 1 is alignment 3, and alignment 0 is item 4. Both conversions have to agree with this
    // table.
    const int32_t values[] = {-1, 3, 4, 5, 0, 1, 2};
    for (int64_t item = 0; item < 7; ++item) {
        EXPECT_EQ(VXTextImageUI::alignmentForHorizontalItem(item), values[item]);
        EXPECT_EQ(VXTextImageUI::horizontalItemForAlignment(values[item]), item);
    }
    t.patch->setHorizontalAlignment(0);
    // The alignment was set on the patch and not through the panel, so the panel is told to read
    // it again before the menu is checked.
    ui._updateText(t.patch.get());
    EXPECT_EQ(ui.alignmentHMenu->indexOfSelectedItem(), 4);
    choose(ui.alignmentHMenu.get(), 1);
    EXPECT_EQ(t.patch->horizontalAlignment(), 3);
    choose(ui.alignmentVMenu.get(), 0);
    EXPECT_EQ(t.patch->verticalAlignment(), -1);
    clickCell(ui.layoutMatrix.get(), 1);
    EXPECT_TRUE(t.patch->usePixels());
    EXPECT_EQ(ui.layoutMatrix->selectedTag(), 1);
    clickCell(ui.layoutMatrix.get(), 0);
    EXPECT_FALSE(t.patch->usePixels());
}
