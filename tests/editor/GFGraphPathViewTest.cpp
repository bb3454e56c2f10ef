/*
 * Checks the path bar that shows the chain of graphs from a root down to the current node, and its
 * link with the editor: choosing a graph in the bar opens it in the editor, and a graph opened in
 * the editor moves the bar. The fixture builds a small tree, gives the bar its root and then the
 * editor, and counts the selection notifications. A separate test covers the text insertion used
 * for an unnamed root.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/GFGraphEditorView.h"
#include "editor/GFGraphPathView.h"
#include "editor/GFInterfaceText.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/Exceptions.h"

namespace gf_graph_path_view_test {

Ref<GFGraph> namedGraph(const char* name) {
    Ref<GFGraph> g = GFNode::make<GFGraph>();
    if (name) g->userInfo().set("name", KsValue(name));
    return g;
}

class PathBar : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRect{{0, 0}, {500, 400}}, KsTitledWindowMask);
        editor = GFGraphEditorView::make(DyRect{{0, 0}, {500, 370}});
        bar = GFGraphPathView::make(DyRect{{0, 370}, {500, 30}});
        window->contentView()->addSubview(editor.get());
        window->contentView()->addSubview(bar.get());
        // R holds C (with a plain node) and A, which holds B.
        root = namedGraph("R");
        a = namedGraph("A");
        b = namedGraph("B");
        c = namedGraph("C");
        c->addNode(GFNode::make<GFNode>().get());
        // C goes in before A, so the search for B tries C first and has to drop it again when
        // nothing is found there.
        ASSERT_TRUE(root->addNode(c.get()));
        ASSERT_TRUE(root->addNode(a.get()));
        ASSERT_TRUE(a->addNode(b.get()));
        bar->setRootGraph(root.get());
        // Once both are set, the editor shows the bar's root without a setGraph() call by the
        // fixture.
        bar->setGraphEditor(editor.get());
        token = KsNotificationCenter::defaultCenter().addObserverForName(
            std::string(GFGraphBrowserViewNodeDidSelectNotification), bar.get(),
            [this](const KsNotification&) { ++selections; });
    }
    void TearDown() override {
        KsNotificationCenter::defaultCenter().removeObserver(token.get());
        // Detached before the editor loses its graph, as the bar follows the editor's graph
        // changes.
        bar->setGraphEditor(nullptr);
        editor->setGraph(nullptr);
        window->close();
        KsApplication::setShared(nullptr);
    }
    std::vector<std::string> segments() const { return bar->pathControl()->segmentTitles(); }
    Ref<KsWindow> window;
    Ref<GFGraphEditorView> editor;
    Ref<GFGraphPathView> bar;
    Ref<GFGraph> root, a, b, c;
    Ref<KsObject> token;
    int selections = 0;
};

using Segments = std::vector<std::string>;

TEST_F(PathBar, ShowsTheChainAndOpensTheClickedGraph) {
    EXPECT_EQ(editor->graph(), root.get());
    bar->setCurrentNode(b.get());
    // Naming the current node again posts nothing, so the count stays at 1.
    bar->setCurrentNode(b.get());
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(segments(), (Segments{"R", "A", "B"}));  // nothing of C's failed search
    EXPECT_EQ(bar->pathControl()->URL(), "vexilo://editor/R/A/B");
    EXPECT_EQ(editor->graph(), b.get());
    // Runs from the current node up to the root, the reverse of the segments.
    EXPECT_EQ(bar->nodes(), (std::vector<GFNode*>{b.get(), a.get(), root.get()}));
    bar->pathControl()->clickSegment(0);
    EXPECT_EQ(bar->currentNode(), root.get());
    EXPECT_EQ(editor->graph(), root.get());
    EXPECT_EQ(segments(), Segments{"R"});
    bar->pathControl()->clickSegment(-1);  // outside the segments
    EXPECT_EQ(bar->currentNode(), root.get());

    // The editor opening another graph moves the bar; a graph-less editor leaves it.
    editor->setGraph(a.get());
    EXPECT_EQ(segments(), (Segments{"R", "A"}));
    editor->setGraph(nullptr);
    EXPECT_EQ(segments(), (Segments{"R", "A"}));
    EXPECT_EQ(bar->currentNode(), a.get());

    Ref<GFGraph> outside = namedGraph("X");
    // A node that is not under the root is ignored, whereas null raises.
    bar->setCurrentNode(outside.get());
    EXPECT_EQ(bar->currentNode(), a.get());
    EXPECT_EQ(vxtest::reasonOf([&] { bar->setCurrentNode(nullptr); }),
              "-[GFGraphPathView setCurrentNode:]: Argument \"node\" cannot be null");
}

TEST_F(PathBar, NamesAreEscapedIntoOneSegmentAndNonGraphsEndTheChain) {
    b->userInfo().set("name", KsValue("in/out %@ 100%"));
    GFNode* plain = c->nodes()[0];
    bar->setCurrentNode(b.get());
    EXPECT_EQ(segments(), (Segments{"R", "A", "in/out %@ 100%"}));
    // The slash in the name is escaped; left as it is, it would split the name into two path
    // segments.
    EXPECT_NE(bar->pathControl()->URL().find("in%2Fout"), std::string::npos);
    bar->setCurrentNode(plain);
    EXPECT_EQ(bar->currentNode(), plain);
    // R, C and the plain node.
    EXPECT_EQ(segments().size(), 3u);
    EXPECT_EQ(editor->graph(), nullptr);  // a plain node is no graph to open
}

TEST_F(PathBar, FollowsRenamesAndRemovals) {
    bar->setCurrentNode(b.get());
    root->userInfo().set("name", KsValue("Renamed"));
    // Posted for A although the root was renamed: a state change of one graph in the chain has the
    // titles read anew.
    KsNotificationCenter::defaultCenter().post(GFStateDidChangeNotification, a.get());
    EXPECT_EQ(segments(), (Segments{"Renamed", "A", "B"}));
    a->removeNode(b.get());
    KsNotificationCenter::defaultCenter().post(GFStateDidChangeNotification, a.get());
    // The bar goes back to the root, not to A, once its node is gone from the tree.
    EXPECT_EQ(bar->currentNode(), root.get());
    EXPECT_EQ(editor->graph(), root.get());
    EXPECT_EQ(segments(), Segments{"Renamed"});
    // A root without name shows the interface text with its display name inserted.
    Ref<GFGraph> unnamed = GFNode::make<GFGraph>();
    bar->setRootGraph(unnamed.get());
    EXPECT_EQ(segments(), Segments{GFInterfaceTextWithObject("Path_RootGraphName", GFNameForNode(unnamed.get()))});
    Ref<GFGraph> closed = GFNode::make<GFGraph>();
    // With a saved class name the object does not count as a graph here, though it is a GFGraph.
    closed->userInfo().set(".className", KsValue("Saved"));
    EXPECT_EQ(vxtest::reasonOf([&] { bar->setRootGraph(closed.get()); }),
              "-[GFGraphPathView setRootGraph:]: \"graph\" must be a graph");
}

// Only the first %@ takes the object and %% becomes one percent sign; the other specifiers stay as
// they are, so nothing is read as a format argument. 100%% %s comes out as 100% %s.
TEST(InterfaceText, InsertsTheObjectWithoutReadingFormats) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"%@ (root)", "R (root)"}, {"%@ %@", "R %@"}, {"100%% %s %d %n", "100% %s %d %n"}, {"%", "%"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(GFTextWithObject(c.text, "R"), c.expected) << c.text;
}

}  // namespace gf_graph_path_view_test
