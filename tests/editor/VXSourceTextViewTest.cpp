/*
 * Checks a source text view from its lexer up to its archives. The lexer cases call the static
 * parser directly and compare runs counted in UTF-16 units, while the view tests look at the
 * colours that land on the stored UTF-8 text, where offsets count bytes. The fixture puts the view
 * in a scroll view inside a window, which the ruler and the pixel checks need. It also replaces
 * the text measurer and the shared application and clears the remembered font size; these outlive
 * a test, so TearDown resets them. The last test sends the base view and two derived ones through
 * the same archive round trip.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "editor/VXProgrammablePatchView.h"
#include "editor/VXSourceCodeView.h"
#include "editor/VXSourceTextView.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/plist/KsArchiver.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/GoldenImage.h"

namespace vx_source_text_view_test {

using LexRun = std::tuple<uint32_t, size_t, size_t>;

// The lambda captures nothing and reaches the vector through the `user` pointer that parseSource
// hands back to it.
std::vector<LexRun> lex(const std::u16string& text) {
    std::vector<LexRun> runs;
    VXSourceTextView::parseSource(
        text,
        [](const std::u16string&, uint32_t state, size_t start, size_t length, void* user) {
            static_cast<std::vector<LexRun>*>(user)->emplace_back(state, start, length);
        },
        &runs);
    return runs;
}

TEST(SourceLexer, SplitsTextIntoRunsOfOneState) {
    struct Case {
        std::u16string text;
        std::vector<LexRun> runs;
    };
    // Runs are {state, start, length}. As the texts show, 0 is plain code, 1 a character literal,
    // 2 a string, 3 a line comment, 4 a block comment, 5 a preprocessor line and 6 a number. The
    // runs of a case follow on without gaps and cover its text: "x = " is units 0 to 3, "1.5f"
    // with its suffix 4 to 7, ";" is 8. The newline after a line comment belongs to the next run.
    const Case cases[] = {
        {u"x = 1.5f;", {{0, 0, 4}, {6, 4, 4}, {0, 8, 1}}},
        {u"#define N 4 // four\nint a;", {{5, 0, 12}, {3, 12, 7}, {0, 19, 7}}},
        // A digit after a letter and one at the very start open no number.
        {u"x1 = y2", {{0, 0, 7}}},
        {u"12 + a", {{0, 0, 6}}},
        // Inside a string, "/*" opens nothing and an escaped quote does not close it.
        {u"s = \"a/*\\\"b\";", {{0, 0, 4}, {2, 4, 8}, {0, 12, 1}}},
        {u"c = 'x';", {{0, 0, 4}, {1, 4, 3}, {0, 7, 1}}},
        // A block comment left open runs to the end; a closed one keeps its "*/".
        {u"a /* b", {{0, 0, 2}, {4, 2, 4}}},
        {u"a /* b */ c", {{0, 0, 2}, {4, 2, 7}, {0, 9, 2}}},
        // A number that ends a line ends at the newline.
        {u"x = 3\ny", {{0, 0, 4}, {6, 4, 1}, {0, 5, 2}}},
        // Hexadecimal: the leading zero alone, ended by the x.
        {u"a = 0x1F;", {{0, 0, 4}, {6, 4, 1}, {0, 5, 4}}},
        // A comment at the very start.
        {u"// c\nx", {{3, 0, 4}, {0, 4, 2}}},
        // Non-ASCII units count one each; a lone surrogate is just a unit.
        {u"\u00e9 \"\U0001F600\" \xd800", {{0, 0, 2}, {2, 2, 4}, {0, 6, 2}}},
        {u"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(lex(c.text), c.runs) << KsString::fromUTF16(c.text);
}

TEST(SourceLexer, RefusesANullCallback) {
    EXPECT_THROW(VXSourceTextView::parseSource(u"x", nullptr, nullptr), KsException);
}

class SourceView : public ::testing::Test {
protected:
    void SetUp() override {
        previous = TxSetTextMeasurer(&measurer);
        // Has to come before the view is made: a new view takes its size from this default, and
        // the font test expects to start at 10.
        KsUserDefaults::standard().removeValue("VXSourceFontSize");
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRect{{0, 0}, {300, 200}}, KsTitledWindowMask);
        scroll = KsScrollView::make(DyRect{{0, 0}, {300, 200}});
        window->contentView()->addSubview(scroll.get());
        view = VXSourceTextView::make(DyRect{{0, 0}, {300, 200}});
        scroll->setDocumentView(view.get());
        view->setUndoManager(undo.get());
    }
    void TearDown() override {
        window->close();
        window = nullptr;
        KsApplication::setShared(nullptr);
        // The font test leaves a size behind, which views made by later tests would otherwise pick
        // up.
        KsUserDefaults::standard().removeValue("VXSourceFontSize");
        TxSetTextMeasurer(previous);
    }
    Ref<KsEvent> optionKey(const char16_t* key) {
        Ref<KsEvent> e = KsEvent::makeKey(KsKeyDown, key);
        e->setModifierFlags(KsAlternateKeyMask);
        return e;
    }
    static KsRGBA colorAt(const VXSourceTextView* v, size_t byte) {
        TxTextAttributes a = v->attributedString().attributesAtIndex(byte);
        return KsRGBA{a.rgba[0], a.rgba[1], a.rgba[2], a.rgba[3]};
    }
    TxFixedAdvanceTextMeasurer measurer{0.6, 1.2};
    const TxTextMeasurer* previous = nullptr;
    Ref<KsWindow> window;
    Ref<KsScrollView> scroll;
    Ref<VXSourceTextView> view;
    Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
};

TEST_F(SourceView, ColoursKeywordsLiteralsAndNumbersOnTheUTF8Text) {
    KsRGBA keyword{0.5, 0, 0.5, 1};
    view->setKeywordColors(VXSourceKeywordTable{{"float", keyword}, {"#define", keyword}});
    // "é" takes two bytes but one unit: the runs must land on the right bytes after it.
    view->setSource("\u00e9; float x = 2.0f; \"s\" // c\nfloats");
    const std::string& s = view->string();
    EXPECT_EQ(colorAt(view.get(), s.find("float")), keyword);
    EXPECT_EQ(colorAt(view.get(), s.find(" x")), (KsRGBA{0, 0, 0, 1}));
    EXPECT_EQ(colorAt(view.get(), s.find("2.0f")), *view->numberColor());
    // This is the "f" after the digits, coloured as part of the number.
    EXPECT_EQ(colorAt(view.get(), s.find("0f;") + 1), *view->numberColor());
    EXPECT_EQ(colorAt(view.get(), s.find("\"s\"")), *view->stringColor());
    EXPECT_EQ(colorAt(view.get(), s.find("// c")), *view->commentColor());
    EXPECT_EQ(colorAt(view.get(), s.find("floats")), (KsRGBA{0, 0, 0, 1})) << "a longer word is not the keyword";
    // Without a colour of their own, strings fall back to black, and the text already shown is
    // recoloured at once.
    view->setStringColor(std::nullopt);
    EXPECT_EQ(colorAt(view.get(), s.find("\"s\"")), (KsRGBA{0, 0, 0, 1}));
    EXPECT_EQ(view->attributedString().attributesAtIndex(0).fontName, "DejaVuSansMono");
}

TEST_F(SourceView, ShiftsBlocksOfLinesWithUndo) {
    view->setSource("a\nb\nc");
    view->setSelectedRange({0, 5});
    view->shiftRight();
    EXPECT_EQ(view->string(), "\ta\n\tb\n\tc");
    // Three tabs go in, the first of them in front of the selection: the start moves from 0 to 1
    // and the end from 5 to 8, which makes the length 7. One undo takes back all three.
    EXPECT_EQ(view->selectedRange(), (KsTextRange{1, 7}));
    undo->undo();
    EXPECT_EQ(view->string(), "a\nb\nc");
    undo->redo();
    EXPECT_EQ(view->string(), "\ta\n\tb\n\tc");

    // A selection ending after a newline leaves the next line alone.
    view->setSource("x\ny\nz");
    // The range ends at 2, just after the first newline, so one tab is added and the end moves to
    // 3.
    EXPECT_EQ(view->__shiftRight({0, 2}), (KsTextRange{1, 2}));
    EXPECT_EQ(view->string(), "\tx\ny\nz");

    // Left: only lines that start with a tab lose one.
    view->setSource("\ta\nb\n\tc");
    EXPECT_EQ(view->__shiftLeft({1, 7}), (KsTextRange{0, 6}));
    EXPECT_EQ(view->string(), "a\nb\nc");

    // A caret after a trailing newline at the end changes nothing and registers nothing.
    view->setSource("a\n");
    undo->removeAllActions();
    view->setSelectedRange({2, 0});
    view->shiftLeft();
    EXPECT_EQ(view->string(), "a\n");
    EXPECT_FALSE(undo->canUndo());

    // Read-only stops the shift command but not setSource, which still puts "q" in.
    view->setEditable(false);
    view->setSource("q");
    view->setSelectedRange({0, 1});
    view->shiftRight();
    EXPECT_EQ(view->string(), "q");
}

TEST_F(SourceView, ReturnKeepsTheIndentationOfTheLine) {
    view->setSource("\t\tint a;");
    view->setSelectedRange({8, 0});
    view->doCommandBySelector("insertNewline:");
    EXPECT_EQ(view->string(), "\t\tint a;\n\t\t");
    // Nothing stands before a caret at 0, so the new line gets no indentation.
    view->setSelectedRange({0, 0});
    view->doCommandBySelector("insertNewline:");
    EXPECT_EQ(view->string(), "\n\t\tint a;\n\t\t");
    // Indentation stops at the caret.
    view->setSource("    x");
    view->setSelectedRange({2, 0});
    // Two of the four spaces stay before the break. Two are copied after it, in front of the two
    // that were behind the caret, which makes four.
    view->insertNewline();
    EXPECT_EQ(view->string(), "  \n    x");
}

TEST_F(SourceView, FontKeysClampAndAreRemembered) {
    EXPECT_EQ(view->fontSize(), 10);
    view->keyDown(optionKey(u"+").get());
    EXPECT_EQ(view->fontSize(), 12);
    EXPECT_EQ(KsUserDefaults::standard().doubleForKey("VXSourceFontSize"), 12);
    EXPECT_EQ(VXSourceTextView::make(DyRect{})->fontSize(), 12) << "a new view takes the remembered size";
    // Thirty presses run well past the limit, so the size has to stop at 50 here and at 5 on the
    // way back.
    for (int i = 0; i < 30; ++i) view->keyDown(optionKey(u"+").get());
    EXPECT_EQ(view->fontSize(), 50);
    for (int i = 0; i < 30; ++i) view->keyDown(optionKey(u"-").get());
    EXPECT_EQ(view->fontSize(), 5);
    // A plain "+" is typed.
    view->setSource("");
    view->insertText(u"+");
    EXPECT_EQ(view->string(), "+");
    // Sizes from the defaults file outside the key range are brought into it.
    KsUserDefaults::standard().setValue("VXSourceFontSize", KsValue(-3.0));
    // A negative size gives the default of 10, not the lower limit of 5, whereas one that is too
    // large gives the upper limit.
    EXPECT_EQ(VXSourceTextView::make(DyRect{})->fontSize(), 10);
    KsUserDefaults::standard().setValue("VXSourceFontSize", KsValue(1e9));
    EXPECT_EQ(VXSourceTextView::make(DyRect{})->fontSize(), 50);
}

TEST_F(SourceView, LineHighlightsAndTheRulerAreDrawn) {
    EXPECT_TRUE(scroll->rulersVisible());
    ASSERT_TRUE(scroll->verticalRulerView());
    EXPECT_EQ(scroll->verticalRulerView()->frame().size.width, 30);
    EXPECT_FALSE(view->wrapsLines());
    view->setSource("   first\n   second\n   third\n   fourth");
    // The line setters count from 1, the colour lookup from 0.
    view->setErrorLine(3);
    EXPECT_EQ(view->highlightColorOfLine(2), view->errorHighlightColor());
    view->setErrorLine(9);  // past the end: nothing
    EXPECT_FALSE(view->highlightColorOfLine(8));
    window->display();
    vxtest::ImagePixels p(window->backingImage().get());
    // Gives the colour behind the character at `byte`. The rectangle is in window coordinates,
    // where y grows upwards, while image rows count from the top, so y is subtracted from the
    // height. The point lies 3 to the right of the character's left edge; the lines start with
    // spaces so that it meets background and not a glyph.
    auto pixelAt = [&](size_t byte) {
        DyRect r = view->convertRectToView(view->rectForIndex(byte), nullptr);
        size_t x = size_t(r.origin.x + 3), y = size_t(p.height - (r.origin.y + r.size.height / 2));
        return std::vector<int>{p.at(x, y)[0], p.at(x, y)[1], p.at(x, y)[2]};
    };
    const std::string& s = view->string();
    EXPECT_EQ(pixelAt(s.find("   third")), (std::vector<int>{255, 102, 128})) << "line 3 in the error colour";
    EXPECT_EQ(pixelAt(s.find("   second")), (std::vector<int>{255, 255, 255}));
    // The ruler's grey, left of the text, with the number of the first line at its top.
    EXPECT_NEAR(int(p.at(2, 5)[0]), 230, 1);
    // The ruler is 30 wide. A dark pixel in columns 15 to 27 and none in 2 to 11 shows that the
    // number stands at the right, whatever the exact shape of the digit.
    int darkest = 255;
    for (size_t y = 0; y < 12; ++y)
        for (size_t x = 15; x < 28; ++x) darkest = std::min(darkest, int(p.at(x, y)[0]));
    EXPECT_LT(darkest, 150) << "the digit 1";
    int below = 255;
    for (size_t y = 0; y < 12; ++y)
        for (size_t x = 2; x < 12; ++x) below = std::min(below, int(p.at(x, y)[0]));
    EXPECT_GT(below, 200) << "nothing left of it";

    view->setHighlightLine(2);
    EXPECT_FALSE(view->highlightColorOfLine(2));
    ASSERT_TRUE(view->highlightColorOfLine(1));
    // Typing removes the highlights.
    view->setSelectedRange({0, 0});
    view->insertText(u"x");
    EXPECT_FALSE(view->highlightColorOfLine(1));

    // Turning line numbers off removes the ruler and also turns wrapping on.
    view->setHasLineNumbers(false);
    EXPECT_FALSE(scroll->verticalRulerView());
    EXPECT_TRUE(view->wrapsLines());
}

TEST_F(SourceView, ArchivesWhatItShowsAndHowForEachSourceView) {
    struct Case {
        const char* name;
        Ref<VXSourceTextView> view;
        bool editableAfter;  // the shared OpenCL source stays read only
    };
    const Case cases[] = {
        {"a source view", VXSourceTextView::make(DyRect{{4, 6}, {250, 120}}), false},
        {"a programmable patch's view", VXProgrammablePatchView::make(DyRect{{4, 6}, {250, 120}}), false},
        {"the OpenCL source view", VXSourceCodeView::make(DyRect{{4, 6}, {250, 120}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VXSourceTextView* v = c.view.get();
        v->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
        v->setSource("int main() { return 42; } // done\n");
        v->setEditable(false);
        v->setFontSize(14);
        v->setHasLineNumbers(false);
        // Has to follow setHasLineNumbers(false), which turns wrapping on; in the other order the
        // archive would hold the wrong value for the check below.
        v->setWrapsLines(false);
        v->setCommentColor(std::nullopt);
        v->setNumberColor(KsRGBA{0.25, 0.5, 0.75, 1});
        // The OpenCL view comes with a keyword table of its own, which is left in place and
        // compared as it is.
        if (!dynamic_cast<VXSourceCodeView*>(v)) v->setKeywordColors(VXSourceKeywordTable{{"int", {0, 0, 1, 1}}});
        v->setErrorLine(1);
        std::optional<KsBytes> data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(Ref<KsObject>(v)));
        ASSERT_TRUE(data);
        // The one class allowed is that of the view itself, so a derived view has to be archived
        // under its own class.
        std::optional<KsValue> decoded = KsKeyedUnarchiver::unarchiveObjectWithData(*data, {v->ksClass()});
        ASSERT_TRUE(decoded);
        auto* back = decoded->getIfObject<VXSourceTextView>();
        ASSERT_TRUE(back);
        EXPECT_EQ(back->ksClass(), v->ksClass());
        EXPECT_EQ(back->frame(), (DyRect{{4, 6}, {250, 120}}));
        EXPECT_EQ(back->autoresizingMask(), uint32_t(KsViewWidthSizable | KsViewHeightSizable));
        EXPECT_EQ(back->source(), v->source());
        EXPECT_EQ(back->isEditable(), c.editableAfter);
        EXPECT_EQ(back->fontSize(), 14);
        EXPECT_FALSE(back->hasLineNumbers());
        EXPECT_FALSE(back->wrapsLines());
        // A colour that was removed has to come back as none, not as the default of a new view.
        EXPECT_EQ(back->commentColor(), std::nullopt);
        EXPECT_EQ(back->numberColor(), (KsRGBA{0.25, 0.5, 0.75, 1}));
        EXPECT_EQ(back->stringColor(), v->stringColor());
        EXPECT_EQ(back->usesFindBar(), v->usesFindBar());
        EXPECT_EQ(back->isIncrementalSearchingEnabled(), v->isIncrementalSearchingEnabled());
        ASSERT_TRUE(back->keywordColors());
        EXPECT_EQ(*back->keywordColors(), *v->keywordColors());
        // Coloured as it was, without the error line, which belongs to a compile of the moment.
        EXPECT_EQ(colorAt(back, 0), colorAt(v, 0));
        EXPECT_EQ(colorAt(back, 20), (KsRGBA{0.25, 0.5, 0.75, 1}));  // "42"
        EXPECT_FALSE(back->highlightColorOfLine(0));
        // Only keyed coders.
        EXPECT_THROW(KsArchiver::archivedDataWithRootObject(KsValue(Ref<KsObject>(v))), KsException);
    }
}

}  // namespace vx_source_text_view_test
