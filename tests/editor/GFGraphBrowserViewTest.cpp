/*
 * Exercises the graph browser view on a small tree in a headless window, with and without a graph
 * editor attached. Column 0 holds the root, and each further column lists the children of the node
 * selected before it. The tests act through the current node, key events, the pasteboard and
 * notifications, then read back the titles, the selected rows and the current node. Expected row
 * numbers depend on the editor, because attaching one hides nodes that are not graphs and shifts
 * the rows below them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/GFGraphBrowserView.h"
#include "editor/GFGraphEditorView.h"
#include "editor/GFGraphView.h"
#include "editor/GFInterfaceText.h"
#include "graph/GFNodeManager.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsImageView.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXPatch.h"
#include "tests/support/Exceptions.h"

namespace gf_graph_browser_view_test {

Ref<GFGraph> namedGraph(const char* name) {
    Ref<GFGraph> g = GFNode::make<GFGraph>();
    // A null name leaves the key unset, which is different from an empty name.
    if (name) g->userInfo().set("name", KsValue(name));
    return g;
}

class GraphBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRect{{0, 0}, {600, 400}}, KsTitledWindowMask);
        view = GFGraphBrowserView::make(DyRect{{0, 200}, {600, 200}});
        window->contentView()->addSubview(view.get());
        // R holds a plain node P, an empty graph E and A, which holds B.
        root = namedGraph("R");
        plain = GFNode::make<GFNode>();
        plain->userInfo().set("name", KsValue("P"));
        empty = namedGraph("E");
        a = namedGraph("A");
        b = namedGraph("B");
        root->addNode(plain.get());
        root->addNode(empty.get());
        root->addNode(a.get());
        a->addNode(b.get());
        // Set last, when the tree is complete, so that the browser's first listing already covers
        // it.
        view->setRootGraph(root.get());
    }
    void TearDown() override {
        // Tests that attach an editor leave it attached, so it is detached here before the window
        // closes.
        view->setGraphEditor(nullptr);
        window->close();
        KsApplication::setShared(nullptr);
    }
    // Titles from top to bottom; for the fixture's tree this is the order in which the nodes were
    // added.
    std::vector<std::string> column(int64_t c) const {
        std::vector<std::string> out;
        for (int64_t r = 0; r < view->browser()->numberOfRowsInColumn(c); ++r)
            out.push_back(view->browser()->cellAt(r, c).title);
        return out;
    }
    Ref<KsWindow> window;
    Ref<GFGraphBrowserView> view;
    Ref<GFGraph> root, empty, a, b;
    Ref<GFNode> plain;
};

using Titles = std::vector<std::string>;

TEST_F(GraphBrowser, ListsEveryNodeWithoutEditorAndOnlyGraphsWithOne) {
    EXPECT_EQ(column(0), Titles{"R"});
    // Column 1 is filled without any click, because setting the root also selects it.
    EXPECT_EQ(column(1), (Titles{"P", "E", "A"}));
    // cellAt takes the row first, then the column: row 1 is E, row 0 is P and row 2 is A. Only A
    // has children, so only A is not a leaf.
    EXPECT_TRUE(view->browser()->cellAt(1, 1).leaf);  // the empty graph
    EXPECT_TRUE(view->browser()->cellAt(0, 1).leaf);
    EXPECT_FALSE(view->browser()->cellAt(2, 1).leaf);

    auto editor = GFGraphEditorView::make(DyRect{{0, 0}, {600, 200}});
    window->contentView()->addSubview(editor.get());
    // The editor takes on the browser's current node, here the root. P drops out of the list, so E
    // moves from row 1 to row 0 and A from row 2 to row 1.
    view->setGraphEditor(editor.get());
    EXPECT_EQ(editor->graph(), root.get());
    EXPECT_EQ(column(1), (Titles{"E", "A"}));
    EXPECT_FALSE(view->browser()->cellAt(0, 1).leaf);  // with an editor no row is a leaf

    // Switching the editor to a graph below the root selects it.
    editor->setGraph(b.get());
    EXPECT_EQ(view->currentNode(), b.get());
    // The path to B runs through A, now at row 1 of column 1, and B is the single row of column 2.
    EXPECT_EQ(view->browser()->selectedRowInColumn(1), 1);
    EXPECT_EQ(view->browser()->selectedRowInColumn(2), 0);
    // A click selects and opens.
    view->browser()->selectRow(0, 1);
    // Selecting a row in code does not stand for the whole click; this call carries the selection
    // over to the current node and the editor.
    view->_selectItem();
    EXPECT_EQ(view->currentNode(), empty.get());
    EXPECT_EQ(editor->graph(), empty.get());
    editor->setGraph(nullptr);  // a graph-less editor changes nothing
    EXPECT_EQ(view->currentNode(), empty.get());
}

TEST_F(GraphBrowser, RootNamesAndClosedGraphs) {
    Ref<GFGraph> unnamed = GFNode::make<GFGraph>();
    view->setRootGraph(unnamed.get());
    // The expected title is built with the same text function and node name as the interface uses,
    // so the test does not depend on the wording.
    EXPECT_EQ(column(0), Titles{GFInterfaceTextWithObject("Browser_RootGraphName", GFNameForNode(unnamed.get()))});
    Ref<GFGraph> closed = GFNode::make<GFGraph>();
    // This key makes the graph count as closed, and a closed graph is refused as a root.
    closed->userInfo().set(".className", KsValue("Saved"));
    EXPECT_EQ(vxtest::reasonOf([&] { view->setRootGraph(closed.get()); }),
              "-[GFGraphBrowserView setRootGraph:]: \"graph\" must be a graph");
    // The refusal leaves the earlier root in place.
    EXPECT_EQ(view->rootGraph(), unnamed.get());
    unnamed->addNode(closed.get());
    // With plain nodes hidden, a closed graph is left out as well, although its C++ type is
    // GFGraph; the column therefore ends up empty.
    view->_setDisplayNodes(false);
    EXPECT_TRUE(column(1).empty());
}

TEST_F(GraphBrowser, DeletingMakesTheParentCurrentAndRemovalsFallBackToTheRoot) {
    view->setCurrentNode(b.get());
    ASSERT_EQ(view->currentNode(), b.get());
    auto del = KsEvent::makeKey(KsKeyDown, u"\x7f");
    del->setKeyCode(GFGraphBrowserView::kDeleteKeyCode);
    view->keyDown(del.get());
    EXPECT_EQ(view->currentNode(), a.get());
    EXPECT_TRUE(a->nodes().empty());
    // No editor is attached, so P is still listed and A sits at row 2.
    EXPECT_EQ(view->browser()->selectedRowInColumn(1), 2);

    view->setCurrentNode(root.get());
    view->keyDown(del.get());  // the root is never deleted
    EXPECT_EQ(root->nodes().size(), 3u);

    view->setCurrentNode(a.get());
    view->copy();
    EXPECT_TRUE(KsPasteboard::generalPasteboard()->dataForType("GFNode_Archived"));
    root->removeNode(a.get());  // from elsewhere
    // The removal went straight to the graph, not through the view. On this notice the view finds
    // that its current node A has left the tree and falls back to the root.
    KsNotificationCenter::defaultCenter().post(GFStateDidChangeNotification, root.get());
    EXPECT_EQ(view->currentNode(), root.get());
    EXPECT_EQ(view->browser()->selectedRowInColumn(0), 0);
}

// Adds nothing to GFNode; it gives the registry a concrete class to make when the archive is read
// back.
class BrowsedNode : public GFNode {
    GF_NODE_CLASS(BrowsedNode, GFNode)
};
GF_REGISTER_NODE_CLASS(BrowsedNode)

// Pasted and dropped nodes come only from what a registry can make.
GFNodeManager* browsedNodes() {
    // The static reference owns the manager, which keeps the returned raw pointer valid for the
    // rest of the process.
    static Ref<GFNodeManager> manager = [] {
        Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("GFGraphBrowserViewTest");
        m->registerNodeWithName(
            "BrowsedNode", BrowsedNode::staticClass(),
            [](const KsValue&) { return Ref<GFNode>(GFNode::make<BrowsedNode>()); },
            [](const KsValue&) { return std::optional<KsDictionary>(KsDictionary{}); }, KsValue());
        return m;
    }();
    return manager.get();
}

// What the browser copies pastes or drops onto a canvas as one node; a safe-mode graph refuses it.
TEST_F(GraphBrowser, ACopiedNodeLandsOnACanvasUnlessItsGraphIsInSafeMode) {
    // Called for its side effect: the class must be registered before the canvas tries to make the
    // node from the archive.
    browsedNodes();
    Ref<BrowsedNode> copied = GFNode::make<BrowsedNode>();
    copied->userInfo().set("name", KsValue("C"));
    root->addNode(copied.get());
    view->setCurrentNode(copied.get());
    view->copy();
    Ref<KsPasteboard> general(KsPasteboard::generalPasteboard());
    KsPasteboard* drag = KsPasteboard::pasteboardWithName("GFGraphBrowserViewTest.drag");
    drag->declareTypes({"GFNode_Archived"}, nullptr);
    // The drag pasteboard gets the same bytes as the general one, so the paste and the drop below
    // work from one archive.
    drag->setData(*general->dataForType("GFNode_Archived"), "GFNode_Archived");
    Ref<GFGraphView> canvas = GFGraphView::make(DyRect{{0, 0}, {600, 200}});
    window->contentView()->addSubview(canvas.get());
    Ref<VXPatch> safe = GFNode::make<VXPatch>();
    safe->userInfo().set(".options", KsValue(KsDictionary{{"enableSafeMode", KsValue(true)}}));
    for (bool inSafeMode : {false, true}) {
        Ref<GFGraph> target = inSafeMode ? Ref<GFGraph>(safe) : GFNode::make<GFGraph>();
        canvas->setGraph(target.get());
        // The count is compared with its value at the start of the pass, since the first pass runs
        // on the same application.
        const uint64_t beeps = KsApplication::shared()->beepCount();
        canvas->pasteSelection();
        auto info = makeRef<KsDraggingInfo>(drag, KsDragOperationCopy, canvas->convertPointToView({50, 50}, nullptr));
        EXPECT_EQ(canvas->performDragOperation(info.get()), !inSafeMode);
        // The safe-mode graph refuses both the paste and the drop, yet one beep in total is
        // expected for the pair.
        EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + (inSafeMode ? 1 : 0));
        // Two nodes in the ordinary graph: one pasted, one dropped.
        ASSERT_EQ(target->nodes().size(), inSafeMode ? 0u : 2u);
        for (GFNode* node : target->nodes()) EXPECT_EQ(*node->userInfo().findString("name"), "C");
    }
    canvas->setGraph(nullptr);
}

TEST_F(GraphBrowser, MenuItemsNeedANonRootCurrentNodeOnlyWithAnEditor) {
    Ref<KsMenuItem> cut = makeRef<KsMenuItem>("Cut", "cut:"), copy = makeRef<KsMenuItem>("Copy", "copy:");
    EXPECT_TRUE(view->validateMenuItem(cut.get()));
    auto editor = GFGraphEditorView::make(DyRect{{0, 0}, {600, 200}});
    view->setGraphEditor(editor.get());
    // The current node is still the root, which may be copied but not cut once an editor is
    // attached.
    EXPECT_FALSE(view->validateMenuItem(cut.get()));
    EXPECT_TRUE(view->validateMenuItem(copy.get()));
    view->setCurrentNode(a.get());
    EXPECT_TRUE(view->validateMenuItem(cut.get()));
    editor->setGraph(nullptr);
}

TEST_F(GraphBrowser, FollowsNodesNestedFarDeeperThanAFixedBuffer) {
    GFGraph* parent = b.get();
    // Holds a reference to each graph, so the raw parent pointer stays valid while the chain
    // grows.
    std::vector<Ref<GFGraph>> chain;
    for (int i = 0; i < 300; ++i) {
        chain.push_back(GFNode::make<GFGraph>());
        parent->addNode(chain.back().get());
        parent = chain.back().get();
    }
    view->setCurrentNode(chain.back().get());
    EXPECT_EQ(view->currentNode(), chain.back().get());
    // R is in column 0, A in 1 and B in 2, so the 300 chained graphs take columns 3 to 302, which
    // makes 303 columns in all.
    EXPECT_EQ(view->browser()->numberOfColumns(), 303);  // R, A, B and the chain; the last graph is an empty leaf
}

}  // namespace gf_graph_browser_view_test
