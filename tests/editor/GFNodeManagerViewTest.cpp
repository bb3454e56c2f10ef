/*
 * Drives the node library view over a private registry of six nodes and checks what it lists,
 * sorts, shows, drags, announces and archives. The fixture gives each of its tests a fresh
 * headless application and view, while the registry is built once and shared, so a test that adds
 * a name to it has to take it out again. A double click travels as a notification from the view to
 * a linked graph editor, and a dragged row travels as a name on a pasteboard to a canvas. The
 * tests at the end work without the fixture and set up for themselves what they need.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/GFGraphEditorView.h"
#include "editor/GFGraphView.h"
#include "editor/GFNodeManagerView.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsArchiver.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXPatch.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TestSupport.h"

namespace gf_node_manager_view_test {

// One class stands behind every registered name, so the entries differ only in their names and
// attributes.
class LibraryNode : public GFNode {
    GF_NODE_CLASS(LibraryNode, GFNode)
};
GF_REGISTER_NODE_CLASS(LibraryNode)

struct Entry {
    const char* name;
    const char* display;   // null: no "name" attribute
    const char* category;  // null: no "category" attribute
    const char* description;
};

// The registry the tests list: registration order is the order ties keep.
const Entry kEntries[] = {
    {"gaussian", "Gaussian Blur Filter", "Blur", "Softens the image."},
    {"box", "Box Blur", "Blur", nullptr},
    {"plainBlur", "blur filter", nullptr, nullptr},
    {"anonymous", nullptr, "Blur", nullptr},
    {"color", "Color Filter", "Color", ""},
    {"aardvark", "Blur Filter", "blur", nullptr},
};

// Builds the registry on the first call and returns the same one afterwards. The static reference
// owns it, so callers get a plain pointer that stays valid between tests.
GFNodeManager* libraryManager() {
    static Ref<GFNodeManager> manager = [] {
        Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("GFNodeManagerViewTest");
        for (const Entry& e : kEntries) {
            KsDictionary attributes;
            if (e.display) attributes.set("name", KsValue(e.display));
            if (e.category) attributes.set("category", KsValue(e.category));
            if (e.description) attributes.set("description", KsValue(e.description));
            // The attributes are captured by value because the dictionary ends with its loop pass,
            // while the registry calls the function later. An attribute that was null in the entry
            // is absent here, which differs from the empty description of "color".
            m->registerNodeWithName(
                e.name, LibraryNode::staticClass(),
                [](const KsValue&) { return Ref<GFNode>(GFNode::make<LibraryNode>()); },
                [attributes](const KsValue&) { return std::optional<KsDictionary>(attributes); }, KsValue());
        }
        return m;
    }();
    return manager.get();
}

class Library : public ::testing::Test {
protected:
    // The measurer and the application are in place before the view is made, and the registry is
    // filled before the view is pointed at its namespace. The category column is added here
    // because the sorting test clicks its header.
    void SetUp() override {
        previous = TxSetTextMeasurer(&measurer);
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        libraryManager();
        view = GFNodeManagerView::make(DyRect{{0, 0}, {300, 400}});
        view->_addColumn("category", "Category", true);
        view->setNodeNamespace("GFNodeManagerViewTest");
    }
    // Undoes SetUp in reverse: the view goes while its application and measurer are still there.
    // The measurer is a member of the fixture, so the earlier one has to be put back before the
    // fixture is destroyed.
    void TearDown() override {
        view = nullptr;
        KsApplication::setShared(nullptr);
        TxSetTextMeasurer(previous);
    }
    std::vector<std::string> shown() const { return view->nodeNames(); }
    TxFixedAdvanceTextMeasurer measurer;
    const TxTextMeasurer* previous = nullptr;
    Ref<GFNodeManagerView> view;
};

using Names = std::vector<std::string>;

TEST_F(Library, FiltersByEveryWordOfTheSearchIgnoringCase) {
    struct Case {
        std::optional<std::string> filter;
        Names kept;  // nothing: every name
    };
    // "blur FILTER" drops "Box Blur", which lacks the second word, and "Color Filter", which lacks
    // the first. No entry is called "-", so that case expects an empty list, whereas an empty kept
    // list stands for the full registry. Blank text filters no more than a missing filter does.
    const Case cases[] = {
        {"blur FILTER", {"gaussian", "plainBlur", "aardvark"}},
        {"  box  ", {"box"}},
        {"color blur", {"-"}},
        {"", {}},
        {"   ", {}},
        {std::nullopt, {}},
    };
    const Names registry = libraryManager()->nodeNames();
    for (const Case& c : cases) {
        view->setFilterString(c.filter);
        Names expected;  // in the registry's order
        for (const std::string& n : registry)
            if (c.kept.empty() || std::find(c.kept.begin(), c.kept.end(), n) != c.kept.end()) expected.push_back(n);
        EXPECT_EQ(shown(), expected) << c.filter.value_or("(none)");
    }
    // A node without display name shows its registry name in angle brackets.
    auto row = std::find(registry.begin(), registry.end(), "anonymous") - registry.begin();
    EXPECT_EQ(view->objectValueForTableColumn(view->tableView(), "name", row), KsValue("<anonymous>"));
    // A missing description gives a null value, not a placeholder as the name does.
    EXPECT_TRUE(view->objectValueForTableColumn(view->tableView(), "description", row).isNull());
    view->setNodeNamespace(std::string());  // "" is none: the list empties
    EXPECT_FALSE(view->nodeNamespace());
    EXPECT_TRUE(shown().empty());
}

TEST_F(Library, SortsStablyByTwoColumnsWithMissingValuesAsEmptyText) {
    // The category decides first and the name breaks ties. The group "Blur" holds "" (anonymous),
    // "Blur Filter" (aardvark), "Box Blur" and "Gaussian Blur Filter", in that order, and "Color"
    // comes after it.
    view->_sortByIdentifiers({"category", "name"});
    // "plainBlur" has no category (the empty text sorts first), "anonymous" no name; "Blur" and
    // "blur" tie, so names decide.
    EXPECT_EQ(shown(), (Names{"plainBlur", "anonymous", "aardvark", "box", "gaussian", "color"}));
    // The click reverses only the category. Inside the tied "Blur" group the names still ascend,
    // so anonymous, aardvark, box and gaussian keep their order while "color" and "plainBlur"
    // change ends.
    view->tableView()->clickColumnHeader(view->tableView()->columnWithIdentifier("category"));  // descending
    EXPECT_EQ(shown(), (Names{"color", "anonymous", "aardvark", "box", "gaussian", "plainBlur"}));
    // A comparator against itself and on swapped sides is consistent.
    for (const Entry& a : kEntries)
        for (const Entry& b : kEntries)
            EXPECT_EQ(view->_compareNode(a.name, b.name, "category", true),
                      -view->_compareNode(b.name, a.name, "category", true))
                << a.name << " " << b.name;
}

TEST_F(Library, TheSelectionFollowsItsNameAndShowsTheStyledDescription) {
    view->_sortByIdentifiers({"name"});
    // Looks the name up in the current order on each call, so it gives the new row after a sort or
    // filter. A name that is not listed gives the row count.
    auto row = [&](const char* name) {
        Names n = shown();
        return std::find(n.begin(), n.end(), name) - n.begin();
    };
    view->_selectRow(row("gaussian"));
    const KsAttributedString& d = view->textView()->attributedString();
    EXPECT_EQ(d.string(), "Gaussian Blur Filter\n\nSoftens the image.");
    ASSERT_EQ(d.runs().size(), 2u);
    // The title "Gaussian Blur Filter" is 20 characters long and forms the bold run. The two line
    // breaks belong to the second run, together with the description.
    EXPECT_EQ(d.runs()[0].range, (KsTextRange{0, 20}));
    EXPECT_EQ(d.runs()[0].attributes.fontName, kTxBoldSystemFontName);
    EXPECT_EQ(d.runs()[0].attributes.fontSize, 13);
    EXPECT_EQ(d.runs()[1].attributes.fontName, kTxSystemFontName);
    EXPECT_EQ(d.runs()[1].attributes.fontSize, 11);
    view->tableView()->clickColumnHeader(0);  // re-sort: still selected, at its new row
    EXPECT_EQ(view->tableView()->selectedRow(), row("gaussian"));
    // Only one display name contains the word, so the selected node moves to row 0.
    view->setFilterString("gaussian");
    EXPECT_EQ(view->tableView()->selectedRow(), 0);
    view->_selectRow(0);
    // "gaussian" is no longer listed, so there is no row to follow. Row 0 stays selected but now
    // holds "color", and the text changes with it.
    view->setFilterString("color");  // filtered out: the table keeps its own selection
    EXPECT_EQ(view->tableView()->selectedRow(), 0);
    EXPECT_EQ(view->textView()->string(), "Color Filter");  // an empty description adds nothing
    view->setFilterString(std::nullopt);
    // With neither display name nor description the text stays empty: the bracketed registry name
    // appears in the table only.
    view->_selectRow(row("anonymous"));
    EXPECT_EQ(view->textView()->string(), "");
}

TEST_F(Library, DragsTheFirstRowsNameAndDoubleClicksAnnounceIt) {
    view->_sortByIdentifiers({"name"});  // anonymous, aardvark, plainBlur, box, color, gaussian
    KsPasteboard* pb = KsPasteboard::pasteboardWithName("GFNodeManagerViewTest");
    // Rows 3, 4 and 5 are box, color and gaussian, but only the first of them is written, as the
    // single type on the pasteboard.
    EXPECT_TRUE(view->tableView()->dragRows({3, 4, 5}, pb));
    EXPECT_EQ(pb->types(), (std::vector<std::string>{"GFNodeName"}));
    EXPECT_EQ(pb->stringForType("GFNodeName"), "box");

    std::vector<std::string> announced;
    // Listens to this view alone. The block holds a reference to the local vector, so the observer
    // is removed before the test returns.
    Ref<KsObject> token = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(GFNodeManagerViewInstantiateNodeNotification), view.get(),
        [&](const KsNotification& n) { announced.push_back(*n.userInfo().findString("GFNodeName")); });
    view->_tableViewDoubleClick();  // no selection
    view->_selectRow(4);
    view->_tableViewDoubleClick();
    // The first double click had no row to name and posted nothing, so row 4 gives the only entry.
    EXPECT_EQ(announced, Names{"color"});
    KsNotificationCenter::defaultCenter().removeObserver(token.get());
}

TEST_F(Library, FollowsRegistryUpdatesOfItsNamespaceOnly) {
    int before = static_cast<int>(shown().size());
    libraryManager()->registerNodeWithName(
        "late", LibraryNode::staticClass(), [](const KsValue&) { return Ref<GFNode>(GFNode::make<LibraryNode>()); },
        [](const KsValue&) {
            return std::optional<KsDictionary>(KsDictionary{{"name", KsValue("Late")}});
        },
        KsValue());
    // The test posts the update itself, with the manager as sender, so the check does not depend
    // on when the registry announces a change.
    KsNotificationCenter::defaultCenter().post(GFNodeManagerDidUpdateNotification, libraryManager());
    EXPECT_EQ(static_cast<int>(shown().size()), before + 1);
    // The registry outlives this test, and a leftover "late" would appear in the lists other tests
    // compare in full.
    libraryManager()->unregisterNodeWithName("late");
    // Without a namespace, an update from the manager it used to follow must not fill the list
    // again.
    view->setNodeNamespace(std::nullopt);
    KsNotificationCenter::defaultCenter().post(GFNodeManagerDidUpdateNotification, libraryManager());
    EXPECT_TRUE(shown().empty());
}

TEST_F(Library, ArchivesKeepNamespaceAndColumnsAndRestoreSorted) {
    // Clears the columns the view already has, so that the archive holds exactly the two added
    // next.
    view->_removeAllColumns();
    view->_addColumn("name", "Name", true);
    view->_addColumn("description", "About", true);
    Ref<KsKeyedArchiver> archiver = makeRef<KsKeyedArchiver>();
    view->encodeWithCoder(*archiver);
    std::optional<KsBytes> data = archiver->encodedData();
    ASSERT_TRUE(data);
    Ref<KsKeyedUnarchiver> unarchiver = KsKeyedUnarchiver::make(*data);
    ASSERT_TRUE(unarchiver);
    Ref<GFNodeManagerView> copy = GFNodeManagerView::makeWithCoder(*unarchiver);
    ASSERT_EQ(copy->_columns().size(), 2u);
    EXPECT_EQ(copy->_columns()[1].title, "About");
    EXPECT_EQ(copy->nodeNamespace(), "GFNodeManagerViewTest");
    // This test never sets a sort order: the restored view sorts by its columns from left to
    // right, ascending.
    EXPECT_EQ(copy->tableView()->sortDescriptors(),
              (std::vector<KsSortDescriptor>{{"name", true}, {"description", true}}));
    EXPECT_EQ(copy->tableView()->selectedRow(), 0);
    EXPECT_EQ(copy->nodeNames().front(), "anonymous");  // "" first

    // A coder without keys is refused with an exception, whose text reasonOf returns.
    Ref<KsArchiver> plain = makeRef<KsArchiver>();
    EXPECT_EQ(vxtest::reasonOf([&] { view->encodeWithCoder(*plain); }),
              "-[GFNodeManagerView encodeWithCoder:]: Only supports KsKeyedArchiver coders");
}

TEST_F(Library, ADoubleClickAddsTheNodeToTheLinkedEditorOrBeeps) {
    auto window = KsWindow::make(DyRect{{0, 0}, {500, 500}}, KsTitledWindowMask);
    auto editor = GFGraphEditorView::make(DyRect{{0, 0}, {500, 500}});
    window->contentView()->addSubview(editor.get());
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    editor->setGraph(graph.get());
    // Links the two: from here on the editor answers the view's instantiate notification by adding
    // the named node to its graph.
    editor->setNodeManager(view.get());
    // A real double click on the first row of the library, placed beside the editor.
    window->contentView()->addSubview(view.get());
    KsTableView* table = view->tableView();
    // Events carry window coordinates, which converting to a null view gives. The final 2 in the
    // event is the click count, and the event goes straight to the table without a hit test by the
    // window.
    DyPoint row0 = table->convertPointToView(DyPoint{10, 5}, nullptr);
    table->mouseDown(KsEvent::makeMouse(KsLeftMouseDown, row0, 0, 2).get());
    ASSERT_EQ(table->selectedRow(), 0);
    ASSERT_EQ(graph->nodes().size(), 1u);
    GFNode* node = graph->nodes()[0];
    EXPECT_TRUE(node->_userInfo()->contains(".selected"));
    DyRect b = editor->graphView()->boundsForNode(node);
    DyPoint c = editor->editorCenter();
    // The new node is centred on the middle of the editor, with one unit of slack for rounding.
    EXPECT_LE(std::abs(b.origin.x + b.size.width / 2 - c.x), 1);
    EXPECT_LE(std::abs(b.origin.y + b.size.height / 2 - c.y), 1);
    EXPECT_EQ(window->firstResponder(), editor->graphView());

    // A name the registry cannot make: a beep and nothing else.
    KsDictionary info;
    info.set("GFNodeName", KsValue("no such node"));
    uint64_t beeps = KsApplication::shared()->beepCount();
    // Posting with the view as sender takes the same path as a double click but allows a name no
    // row has.
    KsNotificationCenter::defaultCenter().post(GFNodeManagerViewInstantiateNodeNotification, view.get(), info);
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
    EXPECT_EQ(graph->nodes().size(), 1u);
    // After unlinking, double clicks reach no editor.
    editor->setNodeManager(nullptr);
    // Row 0 is still selected, so the view has a name to announce, and the unchanged count shows
    // that the editor no longer listens.
    view->_tableViewDoubleClick();
    EXPECT_EQ(graph->nodes().size(), 1u);
    editor->setGraph(nullptr);
    window->close();
}

// Pressing a row and moving the mouse onto a canvas carries the row's name there; a safe-mode
// graph refuses a class that is not safe.
TEST_F(Library, DraggingARowOntoACanvasAddsItsNodeThereUnlessTheGraphIsInSafeMode) {
    view->_sortByIdentifiers({"name"});  // anonymous, aardvark, plainBlur, box, ...
    Ref<GFGraph> plain = GFNode::make<GFGraph>();
    Ref<VXPatch> safe = GFNode::make<VXPatch>();
    safe->userInfo().set(".options", KsValue(KsDictionary{{"enableSafeMode", KsValue(true)}}));
    struct Case {
        GFGraph* graph;
        bool added;
    };
    for (const Case& c : {Case{plain.get(), true}, Case{safe.get(), false}}) {
        auto window = KsWindow::make(DyRect{{0, 0}, {800, 400}}, KsTitledWindowMask);
        window->orderFront();
        window->makeKeyWindow();
        window->contentView()->addSubview(view.get());
        // The canvas starts at x 300, where the 300 wide library ends, so the drop point lies over
        // the canvas alone.
        Ref<GFGraphView> canvas = GFGraphView::make(DyRect{{300, 0}, {500, 400}});
        window->contentView()->addSubview(canvas.get());
        canvas->setGraph(c.graph);
        KsTableView* table = view->tableView();
        const DyRect cell = table->frameOfCell(0, 3);
        const DyPoint row3 = table->convertPointToView(DyPoint{cell.origin.x + 10, cell.origin.y + 5}, nullptr);
        const DyPoint drop = canvas->convertPointToView(DyPoint{200, 150}, nullptr);
        auto event = [&](int32_t type, DyPoint at, int64_t clicks) {
            Ref<KsEvent> e = KsEvent::makeMouse(type, at, 0, clicks);
            e->setWindow(window.get());
            return e;
        };
        // The drag's own loop reads what follows the first move.
        KsApplication::shared()->postEvent(event(KsLeftMouseDragged, drop, 1).get());
        KsApplication::shared()->postEvent(event(KsLeftMouseUp, drop, 1).get());
        window->sendEvent(event(KsLeftMouseDown, row3, 1).get());
        // Moving 8 units sideways with the button down turns the press into a drag, which then
        // takes the two queued events.
        window->sendEvent(event(KsLeftMouseDragged, DyPoint{row3.x + 8, row3.y}, 1).get());
        // An empty queue shows that the drag consumed the move and the release itself.
        EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 0u);
        // The name is on the drag pasteboard in both cases, so safe mode refuses the node on the
        // canvas side and does not stop the drag from starting.
        EXPECT_EQ(KsPasteboard::pasteboardWithName(KsDragPasteboardName)->stringForType("GFNodeName"), "box");
        ASSERT_EQ(c.graph->nodes().size(), c.added ? 1u : 0u);
        if (c.added) {
            GFNode* node = c.graph->nodes()[0];
            const DyRect b = canvas->boundsForNode(node);
            // The node is centred on the drop point, (200, 150) in the canvas's own coordinates.
            EXPECT_LE(std::abs(b.origin.x + b.size.width / 2 - 200), 1);
            EXPECT_LE(std::abs(b.origin.y + b.size.height / 2 - 150), 1);
            EXPECT_TRUE(node->_userInfo()->contains(".selected"));
            EXPECT_EQ(window->firstResponder(), canvas.get());
        }
        canvas->setGraph(nullptr);
        // The fixture's view serves both passes, so it leaves this window before the next pass
        // puts it into another.
        view->removeFromSuperview();
        window->close();
    }
}

TEST(LibraryInterface, AMissingInterfaceRaises) {
    // The loader reports failure by returning false, which the view turns into an exception while
    // it is being made. The registry is global, so the real interface is registered again below,
    // or later tests could not make the view.
    KsInterfaceRegistry::registerInterface("GFNodeManagerView", [](KsObject*, KsInterfaceContents&) { return false; });
    EXPECT_EQ(vxtest::reasonOf([] {
                  GFNodeManagerView::make(DyRect{{0, 0}, {10, 10}});
              }),
              "-[GFNodeManagerView _finishInitialization]: Cannot find nib file");
    GFNodeManagerView::registerInterfaces();
    EXPECT_NO_THROW(GFNodeManagerView::make(DyRect{{0, 0}, {10, 10}}));
}

}  // namespace gf_node_manager_view_test

namespace gf_node_manager_view_test {

// Archives written elsewhere: keys "name", 12 and "Only" under one title: the number is skipped and
// the key without title shows itself.
TEST(LibraryArchives, ColumnsComeFromTheTextKeysOfTheFile) {
    KsApplication::setShared(makeRef<KsApplication>("headless"));
    struct Case {
        const char* file;
        std::vector<std::string> titles;
    };
    // In the odd file "name" has the title "Only", 12 gives no column, and the key "Only" serves
    // as its own title, which makes two equal titles.
    const Case cases[] = {{"library.bin", {"Name", "About"}}, {"library-odd.bin", {"Only", "Only"}}};
    for (const Case& c : cases) {
        std::string path = std::string(VX_TEST_SOURCE_DIR) + "/fuzz/corpus/editor_view_archives/" + c.file;
        std::string bytes = vxtest::readFile(path);
        ASSERT_GT(bytes.size(), 1u) << path;
        // The archive starts after the first byte, hence the check for more than one byte above.
        // The span only borrows the bytes, and the string holding them lives until the end of the
        // pass.
        Ref<KsKeyedUnarchiver> unarchiver = KsKeyedUnarchiver::make(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + 1, bytes.size() - 1));
        ASSERT_TRUE(unarchiver) << c.file;
        Ref<GFNodeManagerView> view = GFNodeManagerView::makeWithCoder(*unarchiver);
        std::vector<std::string> titles;
        for (const KsTableColumn& column : view->_columns()) titles.push_back(column.title);
        EXPECT_EQ(titles, c.titles) << c.file;
    }
    KsApplication::setShared(nullptr);
}

}  // namespace gf_node_manager_view_test
