/*
 * Checks text measuring, first with a fake of fixed character width, whose results are plain
 * arithmetic, then with the installed measurer, held to relations such as growth with font size.
 * The installed measurer is shared state, so the test that swaps it puts the earlier one back.
 * Font family listings are checked last and need DejaVu Sans on the system.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Tx/TxTextMeasurer.h"

namespace {

TEST(TxTextMeasurer, TheFixedAdvanceFakeMeasuresByCharactersAndBreaksAtBlanks) {
    TxFixedAdvanceTextMeasurer fake(0.5, 1.2);
    TxTextAttributes a;
    a.fontSize = 10;
    // Width is characters * 0.5 * font size, 4 * 5 = 20; height is lines * 1.2 * font size, 12.
    EXPECT_EQ(fake.sizeOfString("abcd", a), (DySize{20, 12}));
    EXPECT_EQ(fake.sizeOfString("\xC3\xA9t\xC3\xA9", a).width, 15);  // code points, not bytes
    // "aaaa bbbb" is 9 * 5 = 45 wide, so a width of 30 breaks it into two lines of 20. A word
    // wider than the limit is split.
    struct Case {
        const char* text;
        double width;
        DySize expected;
    } cases[] = {
        {"", 100, {0, 12}},         {"aaaa bbbb", 100, {45, 12}}, {"aaaa bbbb", 30, {20, 24}},
        {"aaaaaaaa", 20, {20, 24}}, {"a\nb", 100, {5, 24}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fake.sizeOfLines(c.text, a, DySize{c.width, 1000}), c.expected) << c.text << " in " << c.width;
}

TEST(TxTextMeasurer, TheInstalledMeasurerIsTheOneLayoutUses) {
    TxFixedAdvanceTextMeasurer fake(1, 1);
    const TxTextMeasurer* before = TxSetTextMeasurer(&fake);
    TxTextAttributes a;
    a.fontSize = 9;
    EXPECT_EQ(TxCurrentTextMeasurer().sizeOfString("abc", a).width, 27);
    TxSetTextMeasurer(before);
    double pango = TxCurrentTextMeasurer().sizeOfString("abc", a).width;
    EXPECT_GT(pango, 0);
    a.fontSize = 18;
    EXPECT_NEAR(TxCurrentTextMeasurer().sizeOfString("abc", a).width, 2 * pango, 0.5);
    EXPECT_GT(TxCurrentTextMeasurer().sizeOfLines("one two three four", a, DySize{40, 1000}).height,
              TxCurrentTextMeasurer().sizeOfString("one", a).height);
}

TEST(TxTextMeasurer, FontFamiliesListTheSystemFontAndItsMembers) {
    std::vector<std::string> families = TxCopyFontFamilyNames();
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    ASSERT_NE(std::find(families.begin(), families.end(), "DejaVu Sans"), families.end());
    std::vector<TxFontFamilyMember> members = TxCopyFontFamilyMembers("DejaVu Sans");
    auto found = std::find_if(members.begin(), members.end(),
                              [](const TxFontFamilyMember& m) { return m.postScriptName == kTxSystemFontName; });
    // The iterator is dereferenced next, so a miss has to end the test here.
    ASSERT_NE(found, members.end());
    EXPECT_EQ(found->styleName, "Book");
    EXPECT_TRUE(TxCopyFontFamilyMembers("No Such Family Here").empty());
}

}  // namespace
