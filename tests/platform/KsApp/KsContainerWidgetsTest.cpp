/*
 * Drives the table, text, scroll, path and browser views without a screen and checks their state,
 * the calls they make to their data sources, delegates and targets, and in places the pixels they
 * draw. Almost every test runs on one shared fixture, which sets up a headless application, a 400
 * by 300 window and a text measurer with fixed advances, so that expected positions can be worked
 * out by hand. Input arrives as direct method calls, as synthetic mouse events, or as key events
 * sent through the shared application. Drawing is checked by displaying the window and reading its
 * backing image. The measurer, the application and the notification center are global, so whatever
 * a test installs there has to be taken out again before its locals die.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsBrowser.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsPathControl.h"
#include "platform/KsApp/KsResponder.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsTableView.h"
#include "platform/KsApp/KsTextView.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/GoldenImage.h"

namespace ks_container_widgets_test {

// The aliases declared further down reuse this class under other names, so each widget gets its
// own suite name while the setup stays the same. The window's origin is zero, and y grows upwards
// in window coordinates.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        previous = TxSetTextMeasurer(&measurer);
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRect{{0, 0}, {400, 300}}, KsTitledWindowMask);
    }
    // Undoes the setup in reverse: the window closes while the application and the measurer are
    // still in place. The old measurer comes back last, and it must come back, because the global
    // pointer refers to a member of this fixture.
    void TearDown() override {
        window->close();
        window = nullptr;
        KsApplication::setShared(nullptr);
        TxSetTextMeasurer(previous);
    }
    // Takes a point in the view's own coordinates and converts it to window coordinates, which is
    // what a mouse event carries. The last argument is the click count, so 2 makes a double click.
    Ref<KsEvent> click(KsView* view, DyPoint p, int64_t count = 1) {
        return KsEvent::makeMouse(KsLeftMouseDown, view->convertPointToView(p, nullptr), 0, count);
    }
    TxFixedAdvanceTextMeasurer measurer{0.5, 1.25};
    const TxTextMeasurer* previous = nullptr;
    Ref<KsWindow> window;
};

// Rows of letters; records what the table asks of it.
class Source : public KsTableViewDataSource {
public:
    std::vector<std::string> rows{"a", "b", "c"};
    std::vector<std::vector<KsSortDescriptor>> sorts;
    std::vector<int64_t> dragged;
    int selectionChanges = 0;
    int64_t numberOfRowsInTableView(KsTableView*) override { return static_cast<int64_t>(rows.size()); }
    KsValue objectValueForTableColumn(KsTableView*, const std::string&, int64_t row) override {
        return KsValue(rows[static_cast<size_t>(row)]);
    }
    // Stores the order the table now has, not the descriptors passed in, so the expectations also
    // prove that the table has updated its order before it tells the source.
    void sortDescriptorsDidChange(KsTableView* t, const std::vector<KsSortDescriptor>&) override {
        sorts.push_back(t->sortDescriptors());
    }
    // Needs at least one row, since it reads the first. It writes only that row's text, though it
    // records the whole list.
    bool writeRowsToPasteboard(KsTableView*, const std::vector<int64_t>& r, KsPasteboard* pb) override {
        dragged = r;
        pb->declareTypes({"Row"}, nullptr);
        return pb->setString(rows[static_cast<size_t>(r.front())], "Row");
    }
    void selectionDidChange(KsTableView*) override { ++selectionChanges; }
};

using TableView = Fixture;

// The prototype gives a column its first direction: x ascending, y descending. A click on a new
// column puts it in front and keeps the older ones behind it as lesser keys; a second click on the
// leading column only turns its direction round. The three clicks therefore give x up, then y down
// before x up, then y up before x up.
TEST_F(TableView, HeaderClicksBuildTheSortOrderAndDoubleClicksOfFixedCellsRunTheDoubleAction) {
    Source source;
    auto table = KsTableView::make(DyRect{{0, 0}, {200, 100}});
    window->contentView()->addSubview(table.get());
    table->setDataSource(&source);
    table->addTableColumn(KsTableColumn{"x", "X", 100, false});
    table->addTableColumn(KsTableColumn{"y", "Y", 100, false});
    table->setSortDescriptorPrototype("x", KsSortDescriptor{"x", true});
    table->setSortDescriptorPrototype("y", KsSortDescriptor{"y", false});
    table->clickColumnHeader(0);
    table->clickColumnHeader(1);
    table->clickColumnHeader(1);
    using D = KsSortDescriptor;
    std::vector<std::vector<D>> expected{{D{"x", true}}, {D{"y", false}, D{"x", true}}, {D{"y", true}, D{"x", true}}};
    EXPECT_EQ(source.sorts, expected);
    table->setSortDescriptors(table->sortDescriptors());  // the same order tells no one
    EXPECT_EQ(source.sorts.size(), 3u);
    // With y gone, index 1 no longer names a column, so the click must change nothing and report
    // nothing.
    table->removeTableColumn("y");
    table->clickColumnHeader(1);
    EXPECT_EQ(source.sorts.size(), 3u);

    int doubles = 0;
    table->setDoubleAction([&] { ++doubles; });
    // Rows are 17 high and counted from the table's top, so y 20 falls in row 1, which spans 17 to
    // 34. The double click both selects that row, which is one selection change, and runs the
    // action instead of starting an edit.
    table->mouseDown(click(table.get(), {10, 20}, 2).get());
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(table->selectedRow(), 1);
    EXPECT_FALSE(table->isEditing());
    EXPECT_EQ(source.selectionChanges, 1);
    // Row 1 is selected but only row 0 is left. The reload has to drop the selection and report
    // it, which makes the second change.
    source.rows.resize(1);
    table->reloadData();
    EXPECT_EQ(table->selectedRow(), -1);
    EXPECT_EQ(source.selectionChanges, 2);
}

// A control that records what it was asked to draw.
class CellControl : public KsControl {
public:
    std::vector<std::pair<KsValue, DySize>> drawn;
    bool flipped = false;
    bool isFlipped() const override { return flipped; }
    // Captures the value and size the control has at the moment of drawing, which shows that the
    // table prepares the cell before it draws it. The 4 by 4 mark sits at y 0 when flipped, and at
    // 17 - 4 = 13 in an unflipped cell 17 high.
    void drawRect(DyRect) override {
        drawn.emplace_back(objectValue(), bounds().size);
        // A mark at the top left of the cell as the control sees its own coordinates.
        DyContext* c = currentContext();
        DyContextSetRGBFillColor(c, 1, 0, 0, 1);
        DyContextFillRect(c, DyRect{{0, flipped ? 0.0 : bounds().size.height - 4}, {4, 4}});
    }
};

TEST_F(TableView, PerRowCellsDrawTheirRowsValuesInTheCell) {
    struct RowCells : Source {
        Ref<CellControl> cell = makeRef<CellControl>();
        // Only row 1 of column y gets the control; null leaves the other cells to the table
        // itself. That is why exactly one drawing is expected below.
        KsControl* dataCellForRow(KsTableView*, const std::string& column, int64_t row) override {
            return column == "y" && row == 1 ? cell.get() : nullptr;
        }
    };
    // Runs once for each orientation of the cell, because the table must place a control correctly
    // whichever way its y axis runs.
    for (bool flipped : {false, true}) {
        RowCells source;
        source.cell->flipped = flipped;
        auto table = KsTableView::make(DyRect{{0, 0}, {200, 100}});
        window->contentView()->addSubview(table.get());
        table->setDataSource(&source);
        table->addTableColumn(KsTableColumn{"x", "X", 100, false});
        table->addTableColumn(KsTableColumn{"y", "Y", 100, false});
        window->display();
        ASSERT_EQ(source.cell->drawn.size(), 1u);
        EXPECT_EQ(source.cell->drawn[0].first, KsValue("b"));
        EXPECT_EQ(source.cell->drawn[0].second, (DySize{100, 17}));
        // The mark lands at the top left of row 1's cell either way: the table's top is 200 below
        // the window's, and row 1 starts 17 lower.
        Ref<DyImage> image = window->backingImage();
        ASSERT_TRUE(image);
        // Redraws the image into a bitmap of known layout, four bytes a pixel with red first and
        // alpha last, so that the byte offsets below hold whatever format the backing image has.
        Ref<DyContext> bitmap =
            DyBitmapContextCreate(nullptr, image->width(), image->height(), 8, image->width() * 4,
                                  DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaPremultipliedLast);
        DyContextDrawImage(bitmap.get(), DyRectMake(0, 0, double(image->width()), double(image->height())),
                           image.get());
        auto at = [&](size_t x, size_t y) {
            return static_cast<const uint8_t*>(DyBitmapContextGetData(bitmap.get())) + (y * image->width() + x) * 4;
        };
        // Column y starts at x 100 and row 1 at 200 + 17 = 217 from the top, so the mark covers
        // 100 to 104 by 217 to 221 and (101, 218) lies inside it. Red alone would be 255 on white
        // paper too; the zero green is what proves the mark is there.
        EXPECT_EQ(int(at(101, 218)[0]), 255) << flipped;
        EXPECT_EQ(int(at(101, 218)[1]), 0) << flipped;
        EXPECT_EQ(int(at(101, 214)[1]), 255) << flipped;  // row 0 above it stays white
        // Takes the table out of the window before its source goes out of scope. Otherwise the
        // next pass would display this table as well, with its source gone.
        table->removeFromSuperview();
    }
}

TEST_F(TableView, DraggingRowsAsksTheSourceToWriteThem) {
    Source source;
    auto table = KsTableView::make(DyRect{{0, 0}, {200, 100}});
    table->setDataSource(&source);
    KsPasteboard* pb = KsPasteboard::pasteboardWithName("KsContainerWidgetsTest");
    EXPECT_FALSE(table->dragRows({}, pb));  // nothing selected
    table->selectRow(2);
    // With nothing named in the first argument the selection is what gets dragged, here row 2, so
    // the source is handed {2} and writes "c".
    EXPECT_TRUE(table->dragRows({}, pb));
    EXPECT_EQ(source.dragged, std::vector<int64_t>{2});
    EXPECT_EQ(pb->stringForType("Row"), "c");
}

// Ranges are a location and a length. "Name" is run {0, 4} and the seven appended characters are
// {4, 7}. Making {6, 2} bold cuts the second run in three, giving {0, 4}, {4, 2}, {6, 2} and {8,
// 3}; setting it back to small must join these three again, leaving two runs.
TEST(AttributedString, RunsFollowReplacementsAndAttributeChanges) {
    TxTextAttributes bold{"Sans Bold", 13, {0, 0, 0, 1}}, small{"Sans", 10, {0, 0, 0, 1}};
    KsAttributedString s("Name", bold);
    s.append("\n\nabout", small);
    ASSERT_EQ(s.runs().size(), 2u);
    EXPECT_EQ(s.runs()[1].range, (KsTextRange{4, 7}));
    s.replaceCharacters({0, 4}, "Blur");  // takes the attributes of the start
    EXPECT_EQ(s.attributesAtIndex(0).fontName, "Sans Bold");
    s.setAttributes(bold, {6, 2});
    ASSERT_EQ(s.runs().size(), 4u);
    EXPECT_EQ(s.runs()[2].range, (KsTextRange{6, 2}));
    s.setAttributes(small, {6, 2});  // equal neighbours merge again
    EXPECT_EQ(s.runs().size(), 2u);
    // Five characters from index 2 of "Blur\n\nabout" cross the border at 4, so the piece keeps
    // both runs: a bold "ur" and a small "\n\na".
    EXPECT_EQ(s.substring({2, 5}).string(), "ur\n\na");
    EXPECT_EQ(s.substring({2, 5}).runs().size(), 2u);
}

using TextView = Fixture;

TEST_F(TextView, EditsUndoOnTheGivenManagerAndPostChanges) {
    auto text = KsTextView::make(DyRect{{0, 0}, {200, 100}});
    window->contentView()->addSubview(text.get());
    auto undo = makeRef<KsUndoManager>();
    text->setUndoManager(undo.get());
    // Set before the observer is added, so it is not among the counted changes. It is not undone
    // either: two undos end at "hello", not at an empty text.
    text->setString("hello");
    int changes = 0;
    Ref<KsObject> token = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(KsTextDidChangeNotification), text.get(), [&](const KsNotification&) { ++changes; });
    text->setSelectedRange({5, 0});
    text->insertText(u" world");
    text->setSelectedRange({0, 1});
    // With a range selected, deleting backwards removes the selection, here the "h", rather than
    // the character before it. Undoing this must bring back the selection {0, 1} as well as the
    // letter.
    text->doCommandBySelector("deleteBackward:");
    EXPECT_EQ(text->string(), "ello world");
    EXPECT_EQ(changes, 2);
    undo->undo();
    EXPECT_EQ(text->string(), "hello world");
    EXPECT_EQ(text->selectedRange(), (KsTextRange{0, 1}));
    undo->undo();
    EXPECT_EQ(text->string(), "hello");
    undo->redo();
    EXPECT_EQ(text->string(), "hello world");
    // Undo and redo post changes like any edit: two edits, two undos and one redo make five.
    EXPECT_EQ(changes, 5);
    text->setEditable(false);
    text->insertText(u"x");
    EXPECT_EQ(text->string(), "hello world");
    // The observer's lambda refers to a local counter while the notification center outlives the
    // test, so the observer has to go before the function returns.
    KsNotificationCenter::defaultCenter().removeObserver(token.get());
}

TEST_F(TextView, WrapsOrRunsOnAndHonoursTheLineHeight) {
    // 10-point text: 5 units a character, lines 12.5 high.
    auto text = KsTextView::make(DyRect{{0, 0}, {104, 50}});
    text->setTypingAttributes(TxTextAttributes{"Sans", 10, {0, 0, 0, 1}});
    text->setString("aaaa bbbb cccc dddd\nee");
    EXPECT_EQ(text->numberOfLines(), 2u);  // 100 units fit "aaaa bbbb cccc dddd" (95), then "ee"
    text->setFrameSize(DySize{49, 50});    // 45: "aaaa bbbb " (the blank may hang), "cccc dddd", "ee"
    EXPECT_EQ(text->numberOfLines(), 3u);
    EXPECT_DOUBLE_EQ(text->usedSize().height, 3 * 12.5);
    // The minimum replaces the natural 12.5 because it is larger, and the three lines become 3 *
    // 20 = 60.
    text->setMinimumLineHeight(20);
    EXPECT_DOUBLE_EQ(text->usedSize().height, 60);
    // Only the newline breaks lines now. The longer line has 19 characters, so the used width is
    // 19 * 5 = 95, and sizing to fit adds the 2 units on either side to make 99.
    text->setWrapsLines(false);
    EXPECT_EQ(text->numberOfLines(), 2u);
    EXPECT_DOUBLE_EQ(text->usedSize().width, 95);
    text->sizeToFit();
    EXPECT_DOUBLE_EQ(text->frame().size.width, 99);
}

TEST_F(TextView, ScrollsToTheEndAndFindsWrappingAround) {
    auto scroll = KsScrollView::make(DyRect{{0, 0}, {200, 40}});
    scroll->setHasVerticalScroller(true);
    window->contentView()->addSubview(scroll.get());
    auto text = KsTextView::make(DyRect{{0, 0}, {180, 40}});
    scroll->setDocumentView(text.get());
    std::string many;
    for (int i = 0; i < 20; ++i) many += "line " + std::to_string(i) + "\n";
    text->setString(many + "Last");
    text->scrollToEndOfDocument();
    EXPECT_GT(scroll->documentVisibleRect().origin.y, 100);
    text->scrollToBeginningOfDocument();
    EXPECT_DOUBLE_EQ(scroll->documentVisibleRect().origin.y, 0);

    // The second argument is where the search starts and the third ignores case. "Last" follows
    // the twenty numbered lines, so it begins at their total length. An empty search string
    // matches nowhere, not at the start.
    EXPECT_EQ(text->rangeOfString("LAST", 0, true).location, many.size());
    EXPECT_EQ(text->rangeOfString("LAST", 0, false).location, KsTextView::npos);
    EXPECT_EQ(text->rangeOfString("", 0, true).location, KsTextView::npos);
    text->setSelectedRange({many.size(), 0});
    EXPECT_TRUE(text->findNext("line 1"));  // wraps to the start
    EXPECT_EQ(text->selectedRange(), (KsTextRange{0 + std::string("line 0\n").size(), 6}));
    EXPECT_FALSE(text->findNext("absent"));
}

TEST_F(TextView, TheFindBarSearchesAsItIsTypedAndHighlightsEveryMatch) {
    auto scroll = KsScrollView::make(DyRect{{10, 10}, {300, 200}});
    scroll->setHasVerticalScroller(true);
    window->contentView()->addSubview(scroll.get());
    auto text = KsTextView::make(DyRect{{0, 0}, {280, 200}});
    scroll->setDocumentView(text.get());
    // Three "ab" (one in capitals), and one "abc".
    text->setString("xx ab yy\nAB zz abc\nend ab\n");
    text->setSelectedRange({0, 0});
    window->makeKeyAndOrderFront();
    window->makeFirstResponder(text.get());
    // Sends the key through the application, so it reaches whatever has the keyboard: the text
    // view at first, the find bar's field once the bar is open. That is why the window is made key
    // and the text view its first responder beforehand. A key code of 0 means that none is set.
    auto key = [](const char16_t* chars, uint32_t keyCode = 0, uint64_t flags = 0) {
        Ref<KsEvent> e = KsEvent::makeKey(KsKeyDown, chars);
        e->setModifierFlags(flags);
        if (keyCode) e->setKeyCode(uint16_t(keyCode));
        KsApplication::shared()->sendEvent(e.get());
    };
    const DyRect before = scroll->frame();

    // Off by default: Ctrl+F does nothing.
    key(u"f", 0, KsCommandKeyMask);
    EXPECT_FALSE(text->isFindBarVisible());

    text->setUsesFindBar(true);
    text->setIncrementalSearchingEnabled(true);
    key(u"f", 0, KsCommandKeyMask);
    ASSERT_TRUE(text->isFindBarVisible());
    // The bar takes its room at the top of the scroll view, and has the keyboard.
    EXPECT_EQ(scroll->frame(), (DyRect{{10, 10}, {300, 172}}));
    // The bar is 28 high. The scroll view shrinks from 200 to 172 and keeps its origin, so the bar
    // starts at 10 + 172 = 182, above it.
    EXPECT_EQ(text->findBar()->frame(), (DyRect{{10, 182}, {300, 28}}));
    EXPECT_NE(window->firstResponder(), static_cast<KsResponder*>(text.get()));

    struct Step {
        const char* name;
        std::function<void()> keys;
        KsTextRange selected;
    };
    // The steps build on one another and must run in this order. Matches of "ab" start at 3, 9, 15
    // and 23. Return and Shift+Return move the point from which typing searches, while typing
    // itself leaves it alone: with that point at 9, "abc" is found at 15, and deleting the "c"
    // comes back to 9 instead of staying at 15.
    const Step steps[] = {
        {"typing selects the first match as it goes", [&] { key(u"a"); }, {3, 1}},
        {"and narrows it", [&] { key(u"b"); }, {3, 2}},
        {"Return finds the next, ignoring case", [&] { key(u"\r", KsKeyCodeReturn); }, {9, 2}},
        {"Return again", [&] { key(u"\r", KsKeyCodeReturn); }, {15, 2}},
        {"Shift+Return goes back", [&] { key(u"\r", KsKeyCodeReturn, KsShiftKeyMask); }, {9, 2}},
        {"a third letter searches on from where the search began", [&] { key(u"c"); }, {15, 3}},
        {"deleting it widens the search again", [&] { key(u"\x7f", KsKeyCodeDelete); }, {9, 2}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.keys();
        EXPECT_EQ(text->selectedRange(), step.selected);
    }
    EXPECT_EQ(text->findString(), "ab");
    EXPECT_EQ(text->findHighlightRanges(), (std::vector<KsTextRange>{{3, 2}, {9, 2}, {15, 2}, {23, 2}}));

    // Every match is drawn highlighted, the current one in the selection's colour.
    window->display();
    vxtest::ImagePixels pixels(window->backingImage().get());
    // Gives the colour behind a character. Image rows count down from the top while window
    // coordinates count up, so the top edge of the rectangle is subtracted from the image's
    // height.
    auto shown = [&](size_t index) {
        DyRect r = text->convertRectToView(text->rectForIndex(index), nullptr);
        // Just inside the top left of the character's line box, above the letters.
        size_t x = size_t(r.origin.x + 1), y = size_t(pixels.height - (r.origin.y + r.size.height) + 1);
        const uint8_t* p = pixels.at(x, y);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Lets each channel be off by one, which leaves room for rounding when colours become bytes.
    auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        for (size_t i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > 1) return false;
        return true;
    };
    // The selection is still {9, 2}, so index 9 shows the selection's colour and the other three
    // matches the highlight's. Index 0 belongs to no match and stays paper white.
    const std::array<int, 3> match{255, 219, 77}, selection{179, 209, 255}, paper{255, 255, 255};
    EXPECT_PRED2(near, shown(3), match);
    EXPECT_PRED2(near, shown(9), selection);
    EXPECT_PRED2(near, shown(15), match);
    EXPECT_PRED2(near, shown(23), match);
    EXPECT_PRED2(near, shown(0), paper);
    // The bar itself: field, count of matches, Previous, Next and Done above the scroll view.
    vxtest::expectMatchesGolden(window->backingImage().get(), "text-view-find-bar");

    // Escape closes the bar: the scroll view gets its room back, the highlights go, the text has
    // the keyboard, and Ctrl+G goes on finding what was typed.
    key(u"\x1b", KsKeyCodeEscape);
    EXPECT_FALSE(text->isFindBarVisible());
    EXPECT_EQ(scroll->frame(), before);
    EXPECT_TRUE(text->findHighlightRanges().empty());
    EXPECT_EQ(window->firstResponder(), static_cast<KsResponder*>(text.get()));
    // The selection is still at 9 after the bar has closed, so finding the next "ab" gives 15, and
    // with Shift the search goes back to 9.
    key(u"g", 0, KsCommandKeyMask);
    EXPECT_EQ(text->selectedRange(), (KsTextRange{15, 2}));
    key(u"G", 0, KsCommandKeyMask | KsShiftKeyMask);
    EXPECT_EQ(text->selectedRange(), (KsTextRange{9, 2}));

    // Without incremental search typing only fills the field; Return searches.
    text->setIncrementalSearchingEnabled(false);
    text->setSelectedRange({0, 0});
    key(u"f", 0, KsCommandKeyMask);
    key(u"e");
    key(u"n");
    key(u"d");
    EXPECT_EQ(text->selectedRange(), (KsTextRange{0, 0}));
    EXPECT_TRUE(text->findHighlightRanges().empty());
    // "end" starts the third line, at index 19. Finding it shows that the typed letters replaced
    // the earlier "ab" in the field, since the text holds no "abend".
    key(u"\r", KsKeyCodeReturn);
    EXPECT_EQ(text->selectedRange(), (KsTextRange{19, 3}));
    // Compared with a count taken just before, so that beeps from earlier in the test do not
    // matter. One failed search must beep exactly once.
    uint64_t beeps = KsApplication::shared()->beepCount();
    text->setFindString("absent");
    key(u"\r", KsKeyCodeReturn);
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
    text->hideFindBar();
    EXPECT_EQ(scroll->frame(), before);
}

// Drawn alone in a window of its own size, the view's pixels.
std::vector<uint8_t> pixelsOf(KsTextView* text) {
    auto window = KsWindow::make(DyRect{{0, 0}, text->frame().size}, KsBorderlessWindowMask);
    text->setFrameOrigin(DyPoint{0, 0});
    window->contentView()->addSubview(text);
    window->display();
    Ref<DyImage> image = window->backingImage();
    vxtest::ImagePixels pixels(image.get());
    std::vector<uint8_t> out(pixels.at(0, 0), pixels.at(0, 0) + pixels.width * pixels.height * 4);
    text->removeFromSuperview();
    window->close();
    return out;
}

// Everything the layout answers for, compared with a view given the whole text at once.
void expectLaidOutAsAWhole(KsTextView* text) {
    auto whole = KsTextView::make(text->frame());
    whole->setWrapsLines(text->wrapsLines());
    whole->setAttributedString(text->attributedString());
    whole->setSelectedRange(text->selectedRange());
    ASSERT_EQ(text->numberOfLines(), whole->numberOfLines());
    EXPECT_EQ(text->usedSize(), whole->usedSize());
    // Runs one past the last byte, since the position after the text has a rectangle too.
    for (size_t i = 0; i <= text->string().size(); ++i)
        ASSERT_EQ(text->rectForIndex(i), whole->rectForIndex(i)) << "at " << i;
    text->sizeToFit();
    whole->sizeToFit();
    EXPECT_EQ(text->frame().size, whole->frame().size);
    EXPECT_TRUE(pixelsOf(text) == pixelsOf(whole.get()));
}

TEST_F(TextView, AppendingAndRemovingLeadingTextLaysOutAsTheWholeText) {
    // 10-point text: 5 units a character, lines 12.5 high; 45 units wide wraps after 9.
    const TxTextAttributes plain{"Sans", 10, {0, 0, 0, 1}}, big{"Sans", 16, {0.8f, 0, 0, 1}};
    using Step = std::function<void(KsTextView*)>;
    auto append = [](std::string t) -> Step { return [t](KsTextView* v) { v->appendString(t); }; };
    // Counts bytes but never splits a character. In the accented case the text starts with a
    // two-byte letter, a "t" and another two-byte letter, so cutting 4 would fall inside the third
    // character and only 3 go. A count beyond the end, such as 100, empties the text.
    auto remove = [](size_t n) -> Step { return [n](KsTextView* v) { v->removeLeadingCharacters(n); }; };
    // Affects only what is appended afterwards, so switching to the big font and back puts a run
    // of its own between plain ones.
    auto typing = [](TxTextAttributes a) -> Step { return [a](KsTextView* v) { v->setTypingAttributes(a); }; };
    struct Case {
        const char* what;
        bool wraps;
        std::vector<Step> steps;
        std::string result;
    };
    const Case cases[] = {
        {"whole paragraphs",
         true,
         {append("aaaa bbbb cccc dddd\n"), append("ee ff\n"), append("gggg hhhh iiii jj\n")},
         "aaaa bbbb cccc dddd\nee ff\ngggg hhhh iiii jj\n"},
        {"into an unfinished paragraph",
         true,
         {append("aaaa bb"), append("bb cccc dd"), append("dd\nee"), append(" ffff gggg")},
         "aaaa bbbb cccc dddd\nee ffff gggg"},
        {"a new run, then the first paragraphs go",
         true,
         {append("aaaa bbbb cccc\n"), typing(big), append("ee ff gg hh\n"), typing(plain), append("ii\n"), remove(15),
          append("jj kk\n")},
         "ee ff gg hh\nii\njj kk\n"},
        {"part of a line goes, then all of it",
         true,
         {append("aaaa bbbb cccc\ndd\n"), remove(5), append("ee\n"), remove(100), append("ff")},
         "ff"},
        {"up to a character boundary",
         true,
         {append("\xC3\xA9t\xC3\xA9 x\ny\n"), remove(4), append("z")},
         "\xC3\xA9 x\ny\nz"},
        {"without wrapping",
         false,
         {append("aaaa bbbb cccc dddd\n"), append("ee"), append("eeeeeeeeeeeeeeeeeeeeeeeeee\n"), remove(20)},
         "eeeeeeeeeeeeeeeeeeeeeeeeeeee\n"},
    };
    for (const Case& c : cases) {
        // Asking for the line count forces a layout. With it, each edit has to update a finished
        // layout; without it, several edits pile up before the first one. Both ways must end with
        // the same result.
        for (bool layoutBetween : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (layoutBetween ? ", laid out between steps" : ""));
            auto text = KsTextView::make(DyRect{{0, 0}, {49, 30}});
            text->setWrapsLines(c.wraps);
            text->setTypingAttributes(plain);
            text->setSelectedRange({0, 0});
            for (const Step& step : c.steps) {
                step(text.get());
                if (layoutBetween) text->numberOfLines();
            }
            EXPECT_EQ(text->string(), c.result);
            expectLaidOutAsAWhole(text.get());
        }
    }
}

// Records the texts measured, to show what a layout went through.
class RecordingMeasurer : public TxTextMeasurer {
public:
    // Only this call is recorded, and the answers come from the same factors as the fixture's
    // measurer, so recording does not alter the layout.
    DySize sizeOfString(std::string_view text, const TxTextAttributes& attributes) const override {
        measured.emplace_back(text);
        return inner.sizeOfString(text, attributes);
    }
    DySize sizeOfLines(std::string_view text, const TxTextAttributes& attributes, DySize size) const override {
        return inner.sizeOfLines(text, attributes, size);
    }
    TxFixedAdvanceTextMeasurer inner{0.5, 1.25};
    // Mutable because the measuring methods are const, yet have to add to the list.
    mutable std::vector<std::string> measured;
};

TEST_F(TextView, AppendingLaysOutOnlyTheLastParagraphAndRemovingNone) {
    RecordingMeasurer recording;
    TxSetTextMeasurer(&recording);
    auto text = KsTextView::make(DyRect{{0, 0}, {200, 30}});
    text->setTypingAttributes(TxTextAttributes{"Sans", 10, {0, 0, 0, 1}});
    text->setString("first line\nsecond\nthird ");
    text->numberOfLines();
    // Hands back what was measured since the last call and empties the record, leaving out the
    // measurements of a lone "X", which is no word of the text.
    auto words = [&] {
        std::vector<std::string> out;
        for (const std::string& m : recording.measured)
            if (m != "X") out.push_back(m);
        recording.measured.clear();
        return out;
    };
    // Throws away the words of the first full layout, so the next call shows only the work caused
    // by the append.
    words();
    text->appendString("part\nnext\n");
    text->numberOfLines();
    // The append continues the unfinished "third ", so that paragraph is measured afresh along
    // with the new one. "first line" and "second" must not turn up, as nothing in them changed.
    EXPECT_EQ(words(), (std::vector<std::string>{"third ", "third", "part", "next"}));
    text->removeLeadingCharacters(std::string("first line\n").size());
    // Four lines remain: "second", "third part", "next" and the empty one after the final newline.
    // They were moved up without measuring anything, and the first now starts at the top margin of
    // 2.
    EXPECT_EQ(text->numberOfLines(), 4u);
    EXPECT_EQ(words(), std::vector<std::string>{});
    EXPECT_EQ(text->rectForIndex(0).origin.y, 2);
    // The recording measurer is a local, so the fixture's goes back in before it is destroyed.
    TxSetTextMeasurer(&measurer);
}

TEST_F(TextView, AsAFieldEditorReturnAndTabEndEditing) {
    auto text = KsTextView::make(DyRect{{0, 0}, {200, 20}});
    std::vector<int> movements;
    text->setEndEditingHandler([&](KsTextView*, int m) { movements.push_back(m); });
    text->insertText(u"a\nb");
    text->doCommandBySelector("insertNewline:");
    EXPECT_EQ(text->string(), "a\nb\n");
    EXPECT_TRUE(movements.empty());
    // From here on newlines are refused: inserting "c\nd" adds just "cd", while those already in
    // the text stay. Return, Tab and Backtab leave the text alone and reach the handler as
    // movements, which had not been called before this.
    text->setFieldEditor(true);
    text->insertText(u"c\nd");
    text->doCommandBySelector("insertNewline:");
    text->doCommandBySelector("insertTab:");
    text->doCommandBySelector("insertBacktab:");
    EXPECT_EQ(text->string(), "a\nb\ncd");
    EXPECT_EQ(movements, (std::vector<int>{KsReturnTextMovement, KsTabTextMovement, KsBacktabTextMovement}));
}

using ScrollView = Fixture;

// A tall document that is flipped or not.
class TallView : public KsView {
public:
    using KsView::KsView;
    bool flipped = false;
    bool isFlipped() const override { return flipped; }
};

TEST_F(ScrollView, TheVerticalKnobDragsKeepingItsGripAndATrackPressCentresIt) {
    struct Case {
        bool flipped, horizontal;
    };
    // Covers both document orientations, with and without the horizontal scroller, since that one
    // shortens the visible part but not the vertical track.
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.flipped ? "flipped" : "unflipped") + (c.horizontal ? ", both scrollers" : ""));
        auto scroll = KsScrollView::make(DyRect{{20, 30}, {200, 100}});
        scroll->setBorderType(KsLineBorder);
        scroll->setHasVerticalScroller(true);
        scroll->setHasHorizontalScroller(c.horizontal);
        window->contentView()->addSubview(scroll.get());
        auto doc = makeRef<TallView>(DyRect{{0, 0}, {180, 400}});
        doc->flipped = c.flipped;
        scroll->setDocumentView(doc.get());
        KsClipView* clip = scroll->contentView();

        // The track runs the scroll view's height inside the border; the knob shows the visible part.
        const DyRect track = scroll->verticalScrollerTrack();
        EXPECT_EQ(track, (DyRect{{184, 1}, {15, 98}}));
        // The border takes 1 on each side, which leaves 98, and the horizontal scroller another
        // 15, which leaves 83. With 98 visible of 400 the knob is 98 * 98 / 400 = 24.01 long, can
        // travel 73.99, and moves the document through 302.
        const double visible = clip->bounds().size.height, range = 400 - visible;
        EXPECT_DOUBLE_EQ(visible, c.horizontal ? 83 : 98);
        const double knobLength = 98 * visible / 400, travel = 98 - knobLength;
        EXPECT_DOUBLE_EQ(scroll->verticalScrollerKnob().size.height, knobLength);
        // The clip's y for a scroll position from the document's top (0) to its bottom (1).
        auto originAt = [&](double position) { return (c.flipped ? position : 1 - position) * range; };

        auto at = [&](double y, int32_t type) {
            Ref<KsEvent> e = KsEvent::makeMouse(type, scroll->convertPointToView(DyPoint{191, y}, nullptr));
            e->setWindow(window.get());
            return e;
        };
        // The moves are queued before the press, because the mouse-down call follows the drag up
        // to the mouse-up before it returns and takes these events from the application's queue.
        auto press = [&](double y, std::vector<std::pair<double, int32_t>> moves) {
            for (auto [to, type] : moves) KsApplication::shared()->postEvent(at(to, type).get());
            scroll->mouseDown(at(y, KsLeftMouseDown).get());
        };

        // A press at the track's top centres the knob there, clamped: the document's top shows.
        press(DyRectGetMaxY(track) - 1, {{DyRectGetMaxY(track) - 1, KsLeftMouseUp}});
        EXPECT_DOUBLE_EQ(clip->bounds().origin.y, originAt(0));
        EXPECT_DOUBLE_EQ(DyRectGetMaxY(scroll->verticalScrollerKnob()), DyRectGetMaxY(track));

        // A press near the knob's edge keeps its grip: the knob follows the pointer by as much.
        DyRect knob = scroll->verticalScrollerKnob();
        // The grip is 3 below the knob's upper edge. The mouse-up counts as a move too, so the
        // knob ends 30 lower, not 10; with 73.99 of travel that is a scroll position of about
        // 0.405.
        const double grip = DyRectGetMaxY(knob) - 3;
        press(grip, {{grip - 10, KsLeftMouseDragged}, {grip - 30, KsLeftMouseUp}});
        EXPECT_NEAR(scroll->verticalScrollerKnob().origin.y, knob.origin.y - 30, 1e-9);
        EXPECT_NEAR(clip->bounds().origin.y, originAt(30 / travel), 1e-9);
        EXPECT_NEAR(scroll->verticalScrollPosition(), 30 / travel, 1e-9);

        // Dragged to the track's bottom and past it, the knob stops at the end.
        knob = scroll->verticalScrollerKnob();
        press(DyRectGetMidY(knob), {{DyRectGetMinY(track), KsLeftMouseDragged}, {-200, KsLeftMouseUp}});
        EXPECT_DOUBLE_EQ(clip->bounds().origin.y, originAt(1));
        EXPECT_DOUBLE_EQ(scroll->verticalScrollPosition(), 1);
        EXPECT_DOUBLE_EQ(scroll->verticalScrollerKnob().origin.y, track.origin.y);

        // A press in the middle of the track centres the knob on it.
        const double middle = DyRectGetMidY(track);
        press(middle, {{middle, KsLeftMouseUp}});
        knob = scroll->verticalScrollerKnob();
        EXPECT_NEAR(DyRectGetMidY(knob), middle, 1e-9);
        EXPECT_NEAR(clip->bounds().origin.y, originAt(0.5), 1e-9);

        // The wheel's vertical axis still scrolls: a positive delta moves towards the top.
        Ref<KsEvent> wheel = KsEvent::makeMouse(KsScrollWheel, DyPoint{});
        // One unit of delta scrolls by 10. Towards the top means a larger y when unflipped and a
        // smaller one when flipped, and the position drops by 10 / 302, about 0.033, when 98 are
        // visible.
        wheel->setDeltas(0, 1);
        scroll->scrollWheel(wheel.get());
        EXPECT_NEAR(clip->bounds().origin.y, originAt(0.5) + (c.flipped ? -10 : 10), 1e-9);
        EXPECT_NEAR(scroll->verticalScrollPosition(), 0.5 - 10 / range, 1e-9);

        // Drawn, the knob's grey fills its place and the track shows above and below it.
        knob = scroll->verticalScrollerKnob();
        window->display();
        Ref<DyImage> image = window->backingImage();
        ASSERT_TRUE(image);
        vxtest::ImagePixels pixels(image.get());
        const size_t height = pixels.height;
        // Turns a y of the scroll view, whose origin is (20, 30), into an image row counted from
        // the top. Column 191 runs inside the track, which spans 184 to 199. The knob reads 153
        // and the bare track 230.
        auto grey = [&](double y) { return int(pixels.at(20 + 191, height - size_t(30 + y) - 1)[0]); };
        EXPECT_EQ(grey(DyRectGetMidY(knob)), 153);
        EXPECT_EQ(grey(knob.origin.y + 1), 153);
        EXPECT_EQ(grey(DyRectGetMaxY(knob) - 1), 153);
        EXPECT_EQ(grey(knob.origin.y - 2), 230);
        EXPECT_EQ(grey(DyRectGetMaxY(knob) + 2), 230);
        scroll->removeFromSuperview();
    }
}

using PathControl = Fixture;

TEST_F(PathControl, SegmentsComeFromTheURLPathAndClicksReportTheirIndex) {
    struct Case {
        const char* url;
        std::vector<std::string> titles;
    };
    // Scheme and host give no segments and empty parts are dropped. Escapes are decoded after the
    // path is split, so "in%2Fout" stays one segment although its title contains a slash, and a
    // percent sign that starts no valid escape is kept as it is.
    const Case cases[] = {
        {"vexilo://editor/Root/A/B", {"Root", "A", "B"}},
        {"vexilo://editor/Root/in%2Fout", {"Root", "in/out"}},
        {"vexilo://editor/50%/x", {"50%", "x"}},
        {"vexilo://editor", {}},
        {"/a//b/", {"a", "b"}},
    };
    auto control = KsPathControl::make(DyRect{{0, 0}, {300, 20}});
    for (const Case& c : cases) {
        control->setURL(c.url);
        EXPECT_EQ(control->segmentTitles(), c.titles) << c.url;
    }
    control->setURL("vexilo://editor/Root/A/B");
    window->contentView()->addSubview(control.get());
    std::vector<int64_t> clicks;
    // Asks for the clicked index while the action is being delivered, which proves that the
    // control sets it before sending.
    struct Target : KsResponder {
        KsPathControl* c;
        std::vector<int64_t>* out;
        bool performAction(const std::string&, KsObject*) override {
            out->push_back(c->clickedSegmentIndex());
            return true;
        }
    };
    auto target = makeRef<Target>();
    target->c = control.get();
    target->out = &clicks;
    control->setTarget(target.get());
    control->setAction("segment:");
    std::vector<DyRect> frames = control->segmentFrames();
    ASSERT_EQ(frames.size(), 3u);
    control->mouseDown(click(control.get(), {frames[2].origin.x + 2, 10}).get());
    control->mouseDown(click(control.get(), {frames[0].origin.x + 2, 10}).get());
    // Lies beyond the last segment: the action is still sent, with -1 as the index.
    control->mouseDown(click(control.get(), {299, 10}).get());
    EXPECT_EQ(clicks, (std::vector<int64_t>{2, 0, -1}));
    control->setFrameSize(DySize{30, 20});  // short of space: segments shrink inside the bounds
    frames = control->segmentFrames();
    EXPECT_LE(frames.back().origin.x + frames.back().size.width, 30.0);
}

// A tree of depth `depth`, each level with two rows: row 0 opens the next level, row 1 is a leaf.
class Tree : public KsBrowserDelegate {
public:
    int64_t depth = 3;
    int64_t browserNumberOfRowsInColumn(KsBrowser*, int64_t column) override { return column < depth ? 2 : 0; }
    void browserWillDisplayCell(KsBrowser*, KsBrowserCell& cell, int64_t row, int64_t column) override {
        cell.title = std::to_string(column) + ":" + std::to_string(row);
        // The second condition ends the tree: with depth 3, both rows of column 2 are leaves, so
        // no column 3 can open.
        cell.leaf = row == 1 || column + 1 >= depth;
    }
};

using Browser = Fixture;

TEST_F(Browser, SelectingARowOpensItsChildrenAndClosesColumnsToItsRight) {
    Tree tree;
    auto browser = KsBrowser::make(DyRect{{0, 0}, {600, 200}});
    window->contentView()->addSubview(browser.get());
    browser->setDelegate(&tree);
    EXPECT_EQ(browser->numberOfColumns(), 1);
    // The arguments are row, then column. Row 0 of column 0 opens column 1, and row 0 of column 1
    // opens column 2. Nothing is selected in that last one, so the selected column is 1. Titles
    // read the other way round, column before row, hence "2:1" for row 1 of column 2.
    browser->selectRow(0, 0);
    browser->selectRow(0, 1);
    EXPECT_EQ(browser->numberOfColumns(), 3);
    EXPECT_EQ(browser->selectedColumn(), 1);
    EXPECT_EQ(browser->cellAt(1, 2).title, "2:1");
    browser->selectRow(1, 0);  // a leaf
    EXPECT_EQ(browser->numberOfColumns(), 1);
    EXPECT_EQ(browser->selectedRowInColumn(0), 1);
    int actions = 0;
    struct Target : KsResponder {
        int* n;
        bool performAction(const std::string&, KsObject*) override { return ++*n; }
    };
    auto target = makeRef<Target>();
    target->n = &actions;
    browser->setTarget(target.get());
    browser->setAction("pick:");
    // Hits row 0 of column 0, which is no leaf, so column 1 opens again and the action is sent
    // once. The later click at y 150 hits no row and must not send it.
    browser->mouseDown(click(browser.get(), {10, 5}).get());
    EXPECT_EQ(browser->selectedRowInColumn(0), 0);
    EXPECT_EQ(browser->numberOfColumns(), 2);
    EXPECT_EQ(actions, 1);
    browser->mouseDown(click(browser.get(), {10, 150}).get());  // below the rows
    EXPECT_EQ(actions, 1);
    // The tree is now empty, so reloading column 0 finds no rows and has to forget that row 0 was
    // selected.
    tree.depth = 0;
    browser->reloadColumn(0);
    EXPECT_EQ(browser->selectedRowInColumn(0), -1);
}

}  // namespace ks_container_widgets_test
