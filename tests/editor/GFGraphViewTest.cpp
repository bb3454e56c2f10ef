/*
 * Tests the graph view itself: settings and archive, zoom and scrolling, node placement, notes,
 * selection and its pasted copies, drawing, printing and the keyboard. The fixture puts the view
 * in a scroll view inside a headless window and replaces text measuring with fixed character
 * widths, so sizes can be worked out by hand. Small node classes and actors with static settings
 * let a test dictate a node's size, its anchor or its answer about the keyboard. Drawing is
 * checked by reading pixels from the window's image, from bitmaps, from a golden image and from a
 * printed page. Locals such as graphs and extra views are detached before they go away.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "editor/GFGraphView.h"
#include "editor/GFNodeActor.h"
#include "graph/GFGraph.h"
#include "graph/GFNodeManager.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Dy/DyPDFDocument.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/plist/KsArchiver.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/TestSupport.h"

namespace gf_graph_view_test {

// An actor that takes the keyboard for its nodes and lets it go only when allowed.
class KeyActor : public GFNodeActor {
    KS_DECLARE_CLASS(KeyActor)
public:
    // Static because one shared actor serves all nodes of the class. The fixture does not reset
    // these two, so the test that uses them sets both first and leaves them true.
    static inline bool resigns = true, becomes = true;
    bool nodeAcceptsFirstResponder(GFNode*, GFGraphView*) const override { return true; }
    bool nodeBecomesFirstResponder(GFNode*, GFGraphView*) const override { return becomes; }
    bool nodeResignsFirstResponder(GFNode*, GFGraphView*) const override { return resigns; }
};
KS_DEFINE_CLASS(KeyActor, GFNodeActor, nullptr)

class KeyNode : public GFNode {
    GF_NODE_CLASS(KeyNode, GFNode)
public:
    // The view asks the node for its actor, so this return value is what gives the class its
    // behaviour.
    KsObject* nodeActorForView(KsObject*) override { return GFNodeActor::sharedActor<KeyActor>(); }
};
GF_REGISTER_NODE_CLASS(KeyNode)

// An actor whose size and first anchor the test sets, and which counts the nodes it draws.
class TestActor : public GFNodeActor {
    KS_DECLARE_CLASS(TestActor)
public:
    // These statics carry over from test to test unless reset, which SetUp() does for all three.
    static inline DySize size{80, 40};
    static inline double anchorDrop = 17;
    static inline std::vector<GFNode*> drawn;
    DySize sizeForNode(const GFNode*) const override { return size; }
    // The port is ignored: all ports of a node share one anchor, 7 units in from the left and
    // anchorDrop below the top.
    DyPoint pointForPort(const GFPort*, const GFNode*, DyRect b) const override {
        return DyPoint{b.origin.x + 7, b.origin.y + anchorDrop};
    }
    // Paints nothing and just notes the node, so a test can see which nodes the pass reached and
    // in what order.
    void drawNode(GFNode* node, DyRect, GFGraphView*) const override { drawn.push_back(node); }
};
KS_DEFINE_CLASS(TestActor, GFNodeActor, nullptr)

class TestNode : public GFNode {
    GF_NODE_CLASS(TestNode, GFNode)
public:
    KsObject* nodeActorForView(KsObject*) override { return GFNodeActor::sharedActor<TestActor>(); }
};
GF_REGISTER_NODE_CLASS(TestNode)

// A node class the registry can make again from a state; it has the generic actor.
class PlainNode : public GFNode {
    GF_NODE_CLASS(PlainNode, GFNode)
};
GF_REGISTER_NODE_CLASS(PlainNode)

// A node with one member input and one member output, which states restore.
class PortedNode : public GFNode {
    GF_NODE_CLASS(PortedNode, GFNode)
public:
    static void describeClass(GFNodeClassBuilder& c) {
        c.port("inputImage", &PortedNode::inputImage);
        c.port("outputImage", &PortedNode::outputImage);
    }
    GFPort* inputImage = nullptr;
    GFPort* outputImage = nullptr;
};
GF_REGISTER_NODE_CLASS(PortedNode)

class NoActorNode : public GFNode {
    GF_NODE_CLASS(NoActorNode, GFNode)
public:
    // Returns the view, which is not a node actor, to provoke the failure of the look-up.
    KsObject* nodeActorForView(KsObject* view) override { return view; }
};
GF_REGISTER_NODE_CLASS(NoActorNode)

// Counts the connections the drawing pass hands on.
class CountingView : public GFGraphView {
    KS_DECLARE_CLASS(CountingView)
public:
    using GFGraphView::GFGraphView;
    // Grows with each pass, so a test clears it before looking at the next one.
    std::vector<GFConnection*> connectionsDrawn;
    void _drawConnection(GFConnection* c, GFPort* port, DyPoint p, DyPoint q) override {
        connectionsDrawn.push_back(c);
        // The inherited drawing still runs, so counting does not change the picture.
        GFGraphView::_drawConnection(c, port, p, q);
    }
};
KS_DEFINE_CLASS(CountingView, GFGraphView, nullptr)

DyPoint positionOf(GFNode* node) { return *GFPointFromValue(node->userInfo().find("position")); }

class GraphView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made once and kept to the end of the program. Pasting makes nodes again from a state,
        // for which their classes have to be registered.
        static Ref<GFNodeManager> manager = [] {
            Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("GFGraphViewTest");
            m->registerNodeWithClass(PlainNode::staticClass());
            m->registerNodeWithClass(PortedNode::staticClass());
            return m;
        }();
    }
    void SetUp() override {
        // The former measurer is kept for TearDown(), because the fake is a member of the fixture
        // and must not stay installed once the fixture is gone.
        previous = TxSetTextMeasurer(&fake);
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRect{{0, 0}, {600, 600}}, KsTitledWindowMask);
        window->makeKeyAndOrderFront();
        scroll = KsScrollView::make(DyRect{{0, 0}, {600, 600}});
        window->contentView()->addSubview(scroll.get());
        view = makeRef<CountingView>(DyRect{{0, 0}, {600, 600}});
        // As the scroll view's document the canvas can be scrolled and zoomed, which the tests of
        // the centre point depend on.
        scroll->setDocumentView(view.get());
        graph = GFNode::make<GFGraph>();
        undo = makeRef<KsUndoManager>();
        view->_setUndoManager(undo.get());
        TestActor::size = DySize{80, 40};
        TestActor::anchorDrop = 17;
        TestActor::drawn.clear();
    }
    void TearDown() override {
        // The view releases the graph while its window still exists; the window closes next, and
        // the shared application goes after it.
        view->setGraph(nullptr);
        window->close();
        window = nullptr;
        KsApplication::setShared(nullptr);
        TxSetTextMeasurer(previous);
    }
    template <class N = PlainNode>
    N* addNode(DyPoint at, size_t inputs = 0, size_t outputs = 0, const char* name = nullptr) {
        Ref<N> node = GFNode::make<N>();
        // Adds ports to the single node rather than to its class, so a test chooses how many rows
        // it has.
        for (size_t i = 0; i < inputs; ++i) node->createInputPortWithArguments(KsDictionary{}, std::nullopt);
        for (size_t i = 0; i < outputs; ++i) node->createOutputPortWithArguments(KsDictionary{}, std::nullopt);
        if (name) node->userInfo().set("name", KsValue(name));
        // Written before the node joins the graph, so the node is already in place when the graph
        // announces it.
        node->userInfo().set("position", GFValueWithPoint(at));
        EXPECT_TRUE(graph->addNode(node.get()));
        // A bare pointer that holds as long as the graph keeps the node.
        return node.get();
    }
    // Counts the zoom notices this one view posts while f runs; the observer is gone again before
    // the count is returned.
    size_t zoomNotifications(const std::function<void()>& f) {
        size_t count = 0;
        Ref<KsObject> token = KsNotificationCenter::defaultCenter().addObserverForName(
            std::string(GFGraphViewZoomDidChangeNotification), view.get(), [&](const KsNotification&) { ++count; });
        f();
        KsNotificationCenter::defaultCenter().removeObserver(token.get());
        return count;
    }

    // The advance is 0.5 and the line height 1.2 of the font size: text of size 10 is 5 wide per
    // character and 12 high.
    TxFixedAdvanceTextMeasurer fake{0.5, 1.2};
    const TxTextMeasurer* previous = nullptr;
    Ref<KsWindow> window;
    Ref<KsScrollView> scroll;
    Ref<CountingView> view;
    Ref<GFGraph> graph;
    Ref<KsUndoManager> undo;
};

TEST_F(GraphView, ANewViewHasTheDefaultSettingsAndTheArchiveKeepsThemUnderTheirKeys) {
    Ref<GFGraphView> fresh = GFGraphView::make(DyRect{{0, 0}, {100, 100}});
    EXPECT_TRUE(fresh->drawsBackground());
    EXPECT_TRUE(fresh->drawsShadows());
    EXPECT_EQ(fresh->gridStep(), 50u);
    EXPECT_EQ(fresh->backgroundColor(), (KsRGBA{1, 1, 1, 1}));
    EXPECT_FALSE(fresh->alignNodes());
    EXPECT_EQ(fresh->tooltipDelay(), 0);
    // A negative delay is stored as 0.
    fresh->setTooltipDelay(-2);
    EXPECT_EQ(fresh->tooltipDelay(), 0);

    fresh->setDrawsShadows(false);
    fresh->setGridStep(20);
    KsRGBA red{1, 0, 0, 1};
    fresh->setGridColor(&red);
    // A null colour leaves the grid colour as it was; the red is still expected after the round
    // trip.
    fresh->setGridColor(nullptr);
    fresh->setTooltipDelay(1.5);
    Ref<KsKeyedArchiver> archiver = makeRef<KsKeyedArchiver>();
    fresh->encodeWithCoder(*archiver);
    std::optional<KsBytes> data = archiver->encodedData();
    ASSERT_TRUE(data);
    Ref<KsKeyedUnarchiver> unarchiver = KsKeyedUnarchiver::make(*data);
    ASSERT_TRUE(unarchiver);
    // The key is compared letter for letter as archives hold it. Spelling it differently in the
    // view would lose the setting of existing archives.
    EXPECT_TRUE(unarchiver->containsValueForKey("drawsShawdows"));
    Ref<GFGraphView> back = GFGraphView::makeWithCoder(*unarchiver);
    EXPECT_FALSE(back->drawsShadows());
    EXPECT_TRUE(back->drawsBackground());
    EXPECT_EQ(back->gridStep(), 20u);
    EXPECT_EQ(back->gridColor(), red);
    EXPECT_EQ(back->tooltipDelay(), 1.5);

    // This archiver does not store values under keys, and the view refuses it with an exception.
    Ref<KsArchiver> sequential = makeRef<KsArchiver>();
    EXPECT_THROW(fresh->encodeWithCoder(*sequential), KsException);
}

// The first anchor lies 17 below the node's top. A top at 100 puts it at 117, the nearest row is
// 120, and the top becomes 103. From 109 it is 126, halfway between 120 and 132, and goes up: 115.
// Without inputs the top itself is aligned, 100 to 96.
TEST_F(GraphView, AlignmentPutsTheFirstAnchorOnTheTwelveUnitRows) {
    struct Case {
        double y;
        size_t inputs;
        double expected;
    } cases[] = {{100, 1, 103}, {109, 1, 115}, {100, 0, 96}};
    view->setAlignNodes(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        Ref<GFGraph> g = GFNode::make<GFGraph>();
        Ref<TestNode> node = GFNode::make<TestNode>();
        for (size_t i = 0; i < c.inputs; ++i) node->createInputPortWithArguments(KsDictionary{}, std::nullopt);
        node->userInfo().set("position", GFValueWithPoint(DyPoint{5, c.y}));
        g->addNode(node.get());
        view->setAlignNodes(false);
        view->setAlignNodes(true);
        EXPECT_EQ(view->boundsForNode(node.get()).origin.y, c.expected);
        // The view shows no graph here, so it is the call of boundsForNode() that wrote the
        // aligned position back to the node.
        EXPECT_EQ(positionOf(node.get()).y, c.expected);
        EXPECT_EQ(positionOf(node.get()).x, 5);
    }
    Ref<TestNode> plain = GFNode::make<TestNode>();
    plain->userInfo().set("position", GFValueWithPoint(DyPoint{0, 100}));
    // With alignment off the same height of 100 is returned untouched.
    view->setAlignNodes(false);
    EXPECT_EQ(view->boundsForNode(plain.get()).origin.y, 100);
}

TEST_F(GraphView, BoundsTruncateAndConnectionBoundsHaveAFourUnitMargin) {
    TestActor::size = DySize{80.9, 40.5};
    Ref<TestNode> node = GFNode::make<TestNode>();
    node->userInfo().set("position", GFValueWithPoint(DyPoint{10.7, -3.2}));
    // Truncation goes toward zero, so -3.2 becomes -3 and not -4; the size loses its fraction in
    // the same way.
    EXPECT_EQ(view->boundsForNode(node.get()), DyRectMake(10, -3, 80, 40));
    Ref<TestNode> unplaced = GFNode::make<TestNode>();
    // A node without a position counts as lying at the origin.
    EXPECT_EQ(view->boundsForNode(unplaced.get()).origin, (DyPoint{0, 0}));
    // The ends span x 20 to 100 and y 50 to 90 in either direction; 4 units on all sides give 16,
    // 46 and a size of 88 by 48.
    EXPECT_EQ(view->boundsForConnection(nullptr, DyPoint{100, 50}, DyPoint{20, 90}), DyRectMake(16, 46, 88, 48));
}

TEST_F(GraphView, PositionsAndNotesFromFilesFallBackWhenMalformed) {
    struct Case {
        KsValue value;
        DyPoint origin;
    } cases[] = {
        {GFValueWithPoint(DyPoint{NAN, 4}), {0, 0}},
        {GFValueWithPoint(DyPoint{INFINITY, 4}), {0, 0}},
        {KsValue("{12, 34}"), {12, 34}},
        {KsValue("{12, nan}"), {0, 0}},
        {KsValue(7.0), {0, 0}},
        {GFValueWithPoint(DyPoint{5.9, -5.9}), {5, -5}},
    };
    // One bad coordinate discards the whole point, so {12, nan} becomes {0, 0} and not {12, 0}. A
    // string in point form is read, while a bare number is not a point.
    for (const Case& c : cases) {
        Ref<TestNode> node = GFNode::make<TestNode>();
        node->userInfo().set("position", c.value);
        EXPECT_EQ(view->boundsForNode(node.get()).origin, c.origin) << c.value.description();
    }
    // A note with a malformed frame counts for nothing in the content bounds and draws nothing.
    KsArray notes;
    KsDictionary bad = GFMakeNote("x", DyRectMake(0, 0, 10, 10), KsRGBA{1, 1, 0, 1});
    bad.set("bounds", KsValue("{{0, 0}, {inf, 3}}"));
    notes.push_back(KsValue(bad));
    notes.push_back(KsValue(GFMakeNote("y", DyRectMake(40, 50, 60, 70), KsRGBA{1, 1, 0, 1})));
    // An entry that is no dictionary at all has to be skipped as well.
    notes.push_back(KsValue("not a note"));
    graph->userInfo().set("noteList", KsValue(notes));
    view->setGraph(graph.get());
    // Exactly the frame of the well-formed note: the other two entries add nothing.
    EXPECT_EQ(view->maxBounds(), DyRectMake(40, 50, 60, 70));
    // No picture is compared; the drawing pass just has to get through the malformed entries.
    window->display();
}

TEST_F(GraphView, TheGenericActorSizesAndPlacesPorts) {
    GFNodeActor* actor = GFNodeActor::sharedActor();
    // Asking twice yields the same object, while another actor class has a shared object of its
    // own.
    EXPECT_EQ(actor, GFNodeActor::sharedActor());
    EXPECT_NE(static_cast<GFNodeActor*>(GFNodeActor::sharedActor<TestActor>()), actor);
    GFNode* three = addNode(DyPoint{0, 0}, 3, 1, "A");
    GFNode* none = addNode(DyPoint{0, 0}, 0, 0, "B");
    EXPECT_EQ(actor->sizeForNode(three).height, 64);
    EXPECT_EQ(actor->sizeForNode(none), (DySize{102, 50}));
    DyRect b{{20, 40}, {102, 64}};
    // The first row lies 31 below the top and each further row 12 lower, so input 1 is at 40 + 31
    // + 12 = 83, and x is 20 + 7.
    EXPECT_EQ(actor->pointForPort(three->inputPorts()[1], three, b), (DyPoint{27, 83}));
    // Inputs and outputs use the same rows, each side counting from the top.
    EXPECT_EQ(actor->pointForPort(three->outputPorts()[0], three, b).y,
              actor->pointForPort(three->inputPorts()[0], three, b).y);
    // Asking for a port with a node it does not belong to is an error, not a default point.
    EXPECT_THROW(actor->pointForPort(three->inputPorts()[0], none, b), KsException);

    // Widths with a fake of one unit per character at the title's size 10: the title is the
    // name's length + 10, and w0 = title + 6.
    TxFixedAdvanceTextMeasurer narrow(0.1, 1.2);
    TxSetTextMeasurer(&narrow);
    struct Case {
        size_t nameLength;
        double width;
    } cases[] = {{10, 102}, {84, 102}, {104, 122}};
    // Ten letters give w0 = 26, which the least width of 102 covers. 84 give w0 = 100 and a width
    // of 102, and 104 give 120 and 122.
    for (const Case& c : cases) {
        none->userInfo().set("name", KsValue(std::string(c.nameLength, 'x')));
        EXPECT_EQ(actor->sizeForNode(none).width, c.width) << c.nameLength;
    }
    // narrow is a local, so the fixture's measurer is put back before it goes out of scope.
    TxSetTextMeasurer(&fake);

    // The plain hit test: a 13 × 13 square from the anchor − 6 to the anchor + 7.
    DyPoint a = actor->pointForPort(three->inputPorts()[0], three, b);
    EXPECT_EQ(actor->portForPoint(DyPoint{a.x - 6, a.y}, three, b), three->inputPorts()[0]);
    EXPECT_EQ(actor->portForPoint(DyPoint{a.x - 6.5, a.y}, three, b), nullptr);
    // Rows are 12 apart but the squares 13 high, so the next square starts at the anchor + 6. A
    // point at + 7 is already outside the first one, as the far edge does not count, and belongs
    // to the second port.
    EXPECT_EQ(actor->portForPoint(DyPoint{a.x, a.y + 7}, three, b), three->inputPorts()[1]);
    EXPECT_EQ(actor->portForPoint(DyPoint{a.x + 7, a.y}, three, b), nullptr);
}

TEST_F(GraphView, SavedZoomIsRestoredRoundedToHalves) {
    struct Case {
        std::optional<double> saved;
        float shown;
    } cases[] = {{1.3, 1.5f}, {1.2, 1.0f}, {1.25, 1.5f}, {std::nullopt, 1.0f}, {NAN, 1.0f}};
    // 1.25 lies midway between 1.0 and 1.5 and goes up, while 1.2 goes down. A missing zoom and
    // one that is not a number both show as 1.
    for (const Case& c : cases) {
        Ref<GFGraph> g = GFNode::make<GFGraph>();
        g->userInfo().set("scrolling", GFValueWithPoint(DyPoint{300, 300}));
        if (c.saved) g->userInfo().set("zoomFactor", KsValue(*c.saved));
        view->setGraph(g.get());
        EXPECT_FLOAT_EQ(view->_zoomFactor(), c.shown) << (c.saved ? *c.saved : -1);
        // g ends with this turn of the loop, so the view lets go of it first.
        view->setGraph(nullptr);
    }
}

TEST_F(GraphView, ZoomIsClampedNegativeZoomIgnoredAndAZeroWidthAnswersOne) {
    view->setGraph(graph.get());
    // Values outside 0.15 to 2.75 are moved to the nearer limit, and the change is still announced
    // once.
    EXPECT_EQ(zoomNotifications([&] { view->_setZoomFactor(0.1f); }), 1u);
    EXPECT_FLOAT_EQ(view->_zoomFactor(), 0.15f);
    view->_setZoomFactor(5);
    EXPECT_FLOAT_EQ(view->_zoomFactor(), 2.75f);
    DyPoint centre = view->_centerPoint();
    // A negative zoom is dropped rather than clamped to the lower limit: no notice, the same zoom
    // and the same centre.
    EXPECT_EQ(zoomNotifications([&] { view->_setZoomFactor(-1); }), 0u);
    EXPECT_FLOAT_EQ(view->_zoomFactor(), 2.75f);
    EXPECT_EQ(view->_centerPoint(), centre);

    view->_setZoomFactor(1);
    double bw = view->bounds().size.width;
    view->_zoomWithSpeedFactor(5);
    // A speed of 5 scales by the ratio of the width plus 50 to the width. With a width of 1000
    // that would be 1.05.
    EXPECT_NEAR(view->_zoomFactor(), (bw + 50) / bw, 1e-5);

    // The zoom is a ratio to the width, so a view without width has to answer something else, and
    // that is 1.
    Ref<GFGraphView> flat = GFGraphView::make(DyRect{{0, 0}, {0, 10}});
    EXPECT_EQ(flat->_zoomFactor(), 1.0f);
}

// Nodes of 80 by 40 at these places span 1000 by 500. With 130 on both sides that is 1260 by 760,
// and the 600 visible units fit at 0.476 across and 0.789 down; the smaller factor is used.
TEST_F(GraphView, FittingARectangleUsesTheMarginOf130) {
    addNode<TestNode>(DyPoint{0, 0});
    addNode<TestNode>(DyPoint{920, 460});
    view->setGraph(graph.get());
    ASSERT_EQ(view->maxBounds(), DyRectMake(0, 0, 1000, 500));
    view->_zoomToFitAll();
    EXPECT_NEAR(view->_zoomFactor(), 600.0 / 1260, 1e-4);
    EXPECT_NEAR(view->_zoomFactor(), 0.476, 5e-4);
    EXPECT_NEAR(view->_centerPoint().x, 500, 3);
    EXPECT_NEAR(view->_centerPoint().y, 250, 3);
    float before = view->_zoomFactor();
    // Neither an empty rectangle nor an empty selection gives anything to fit, so both calls leave
    // the zoom alone.
    view->_zoomToFitRect(DyRect{});
    view->_zoomToFitSelection();
    EXPECT_EQ(view->_zoomFactor(), before);
}

TEST_F(GraphView, CentringHasAThreeUnitTolerance) {
    view->setGraph(graph.get());
    DyPoint c = view->_centerPoint();
    // A move of 2 units is within the tolerance and is dropped, so the centre stays exactly as it
    // was; 40 units go through.
    view->_setCenterPoint(DyPoint{c.x + 2, c.y});
    EXPECT_EQ(view->_centerPoint(), c);
    view->_setCenterPoint(DyPoint{c.x + 40, c.y});
    EXPECT_NEAR(view->_centerPoint().x, c.x + 40, 1);
    // Scrolling writes the centre and the zoom into the graph's user info.
    EXPECT_TRUE(graph->userInfo().contains("zoomFactor"));
}

TEST_F(GraphView, ScrollingTellsTheGraphEditorOnceWhenIdle) {
    view->setGraph(graph.get());
    Ref<KsObject> editor = makeRef<KsObject>();
    // A bare object will do, as the test only needs something for the notification to be posted
    // about.
    view->_setGraphEditor(editor.get());
    size_t told = 0;
    Ref<KsObject> token = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(GFGraphEditorViewCenterDidChangeNotification), editor.get(),
        [&](const KsNotification&) { ++told; });
    DyPoint c = view->_centerPoint();
    view->_setCenterPoint(DyPoint{c.x + 40, c.y});
    view->_setCenterPoint(DyPoint{c.x - 40, c.y});
    // Both moves have been made, yet nothing is told until the run loop is idle. Then the two are
    // reported as one.
    EXPECT_EQ(told, 0u);
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(told, 1u);
    KsNotificationCenter::defaultCenter().removeObserver(token.get());
    // The editor is a local of this test, so the view must not go on pointing at it.
    view->_setGraphEditor(nullptr);
}

TEST_F(GraphView, NodesAreKeptInsideTheBounds) {
    view->setGraph(graph.get());
    DyRect b = view->bounds();
    // The node starts 2 units past the left edge and is brought back to 10 units inside it, not
    // just to the edge.
    GFNode* left = addNode<TestNode>(DyPoint{b.origin.x - 2, b.origin.y + 50});
    view->_validateNodePosition(left);
    EXPECT_EQ(positionOf(left).x, b.origin.x + 10);
    Ref<TestNode> unplaced = GFNode::make<TestNode>();
    graph->addNode(unplaced.get());
    view->_validateNodePositions();
    DyPoint p = positionOf(unplaced.get());
    // The centre is where the origin of an unplaced node goes, not its middle, and fractions are
    // cut off.
    EXPECT_EQ(p.x, std::trunc(b.origin.x + b.size.width / 2));
    EXPECT_EQ(p.y, std::trunc(b.origin.y + b.size.height / 2));
}

TEST_F(GraphView, NotesChangeUndoablyAndTheListGoesWithTheLastNote) {
    // The view does not show the graph in this test, so the graph is given the undo manager
    // directly.
    graph->setUndoManager(undo.get());
    auto note = [](const char* text) { return GFMakeNote(text, DyRectMake(0, 0, 100, 50), KsRGBA{1, 1, 0, 1}); };
    // Reads the texts in list order, and nothing at all when the list is missing.
    auto texts = [&] {
        std::vector<std::string> out;
        if (const KsArray* list = graph->userInfo().findArray("noteList"))
            for (size_t i = 0; i < list->size(); ++i)
                out.push_back(*(*list)[i].getIfDictionary()->findString("string"));
        return out;
    };
    KsDictionary a = note("a"), b = note("b"), c = note("c");
    // An index equal to the number of notes appends. The first call also creates the list.
    GFGraphSetNote(graph.get(), &a, 0);
    EXPECT_TRUE(graph->userInfo().contains("noteList"));
    GFGraphSetNote(graph.get(), &b, 1);
    GFGraphSetNote(graph.get(), &c, 2);
    // A null note removes the one at that index, and the later ones move up.
    GFGraphSetNote(graph.get(), nullptr, 1);
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "c"}));
    undo->undo();
    // The undo puts the note back at its old index 1, not at the end.
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b", "c"}));
    undo->redo();
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "c"}));
    KsDictionary replaced = note("z");
    GFGraphSetNote(graph.get(), &replaced, 0);
    undo->undo();
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "c"}));
    // Removed from the back, so that index 0 still means the remaining note. With the last one
    // gone the entry itself disappears instead of staying as an empty list.
    GFGraphSetNote(graph.get(), nullptr, 1);
    GFGraphSetNote(graph.get(), nullptr, 0);
    EXPECT_FALSE(graph->userInfo().contains("noteList"));
}

TEST_F(GraphView, TheActorCacheIsEmptiedForAnotherGraphAndPrunedOnLayoutChanges) {
    GFNode* a = addNode(DyPoint{10, 10});
    GFNode* b = addNode(DyPoint{200, 10});
    view->setGraph(graph.get());
    // Looking an actor up is what puts it in the cache.
    view->nodeActorForNode(a);
    view->nodeActorForNode(b);
    EXPECT_EQ(view->cachedActorCount(), 2u);
    graph->removeNode(b);
    EXPECT_EQ(view->cachedActorCount(), 1u);
    Ref<GFGraph> other = GFNode::make<GFGraph>();
    view->setGraph(other.get());
    EXPECT_EQ(view->cachedActorCount(), 0u);
    Ref<NoActorNode> lost = GFNode::make<NoActorNode>();
    // The failed look-up leaves no entry behind, as the count after it shows.
    EXPECT_THROW(view->nodeActorForNode(lost.get()), KsException);
    EXPECT_EQ(view->cachedActorCount(), 0u);
}

TEST_F(GraphView, SelectionOperationsFollowTheNodeList) {
    view->setGraph(graph.get());
    // The answer tells whether anything was deselected, and nothing was selected yet.
    EXPECT_FALSE(view->_deselectAll());
    GFNode* under = addNode<TestNode>(DyPoint{100, 100});
    GFNode* over = addNode<TestNode>(DyPoint{120, 110});
    DyRect hit{};
    // The point lies in both nodes, and the one later in the node list wins, as it is drawn on
    // top.
    EXPECT_EQ(view->_nodeAtPosition(DyPoint{130, 120}, &hit), over);
    EXPECT_EQ(hit, DyRectMake(120, 110, 80, 40));
    EXPECT_EQ(view->_nodeAtPosition(DyPoint{105, 105}, nullptr), under);
    EXPECT_EQ(view->_nodeAtPosition(DyPoint{5, 5}, nullptr), nullptr);

    // The band covers x 110 to 115 and y 100 to 105, which meets the first node and ends before
    // the second begins at x 120.
    DyRect band = DyRectMake(110, 100, 5, 5);
    view->_performActionOnAllNodes(&GFGraphView::__addToSelection, &band);
    // Without an action the call just counts the selected nodes.
    EXPECT_EQ(view->_performActionOnSelectedNodes(nullptr, nullptr), 1u);
    EXPECT_EQ(view->_boundsForSelection(), DyRectMake(100, 100, 80, 40));
    EXPECT_TRUE(view->_deselectAll());

    over->userInfo().set("position", GFValueWithPoint(DyPoint{10, 10}));
    // The saved position is the base for the restores below. With an offset they give 10 + 3.7 and
    // 10 - 2.2, cut to 13 and 7; without one they return to the saved point, which outlives the
    // first restore.
    view->__savePosition(over, nullptr);
    DySize offset{3.7, -2.2};
    view->__restorePosition(over, &offset);
    EXPECT_EQ(positionOf(over), (DyPoint{13, 7}));
    view->__restorePosition(over, nullptr);
    EXPECT_EQ(positionOf(over), (DyPoint{10, 10}));

    graph->setUndoManager(undo.get());
    DySize by{5, 5};
    // Unlike the save and restore pair, this move registers an undo step, as a finished drag
    // needs.
    view->__undoableMove(over, &by);
    EXPECT_EQ(positionOf(over), (DyPoint{15, 15}));
    undo->undo();
    EXPECT_EQ(positionOf(over), (DyPoint{10, 10}));
}

// The chain is a to b to c, with a and b selected. The archive therefore holds two nodes and one
// connection, and the link from b to c is left out because c is not copied.
TEST_F(GraphView, ASelectionStateCopiesSelectedNodesAndTheConnectionsBetweenThem) {
    view->setGraph(graph.get());
    GFNode* a = addNode<PortedNode>(DyPoint{10, 10});
    GFNode* b = addNode<PortedNode>(DyPoint{200, 10});
    GFNode* c = addNode<PortedNode>(DyPoint{400, 10});
    ASSERT_TRUE(graph->createConnectionFromPort(a->outputPorts()[0], b->inputPorts()[0]));
    ASSERT_TRUE(graph->createConnectionFromPort(b->outputPorts()[0], c->inputPorts()[0]));
    view->__select(a, nullptr);
    view->__select(b, nullptr);
    // The point is the reference for pasting. Reading the archive at {150, 50} shifts the copies
    // by 100 across: x 10 becomes 110 and 200 becomes 300.
    KsBytes archive = view->_archivedSelectionFromPoint(DyPoint{50, 50});
    // VEXILO_UPDATE_FUZZ_SEEDS=1 writes the archive as a seed of fuzz/graph_selection_state.
    if (const char* u = getenv("VEXILO_UPDATE_FUZZ_SEEDS"); u && std::string(u) == "1") {
        std::string seeds = std::string(VX_TEST_FIXTURES_DIR) + "/../../fuzz/corpus/graph_selection_state/";
        vxtest::writeFile(seeds + "two-connected-nodes.archive", std::string(archive.begin(), archive.end()));
        KsDictionary none;
        Ref<KsKeyedArchiver> empty = makeRef<KsKeyedArchiver>();
        none.set(GFGraphViewPositionKey, KsValue("{0, 0}"));
        empty->encodeObject(KsValue(none), "state");
        KsBytes bytes = *empty->encodedData();
        vxtest::writeFile(seeds + "empty-state.archive", std::string(bytes.begin(), bytes.end()));
    }
    // Pasting twice shows that the archive can be read again and that the copies replace the
    // previous selection instead of joining it.
    for (int paste = 0; paste < 2; ++paste) {
        ASSERT_TRUE(view->_readSelectionFromArchive(archive, DyPoint{150, 50}));
        std::vector<GFNode*> selected;
        for (GFNode* node : graph->nodes())
            if (node->userInfo().contains(".selected")) selected.push_back(node);
        ASSERT_EQ(selected.size(), 2u);
        EXPECT_EQ(positionOf(selected[0]), (DyPoint{110, 10}));
        EXPECT_EQ(positionOf(selected[1]), (DyPoint{300, 10}));
    }
    // Three nodes and two pastes of two make 7; two connections and two pastes of one make 4.
    EXPECT_EQ(graph->nodes().size(), 7u);
    EXPECT_EQ(graph->connections().size(), 4u);

    // Through a pasteboard of the single type "GFNodes"; a pasteboard without it is refused.
    KsPasteboard* board = KsPasteboard::pasteboardWithName("GFGraphViewTest");
    view->_writeSelectionToPasteboard(board, DyPoint{50, 50});
    ASSERT_NE(board->dataForType("GFNodes"), nullptr);
    view->_readSelectionFromPasteboard(board, DyPoint{50, 50});
    EXPECT_EQ(graph->nodes().size(), 9u);
    // Declaring other types discards what the board held, so the nodes are no longer on offer.
    board->declareTypes({"public.text"}, nullptr);
    EXPECT_THROW(view->_readSelectionFromPasteboard(board, DyPoint{0, 0}), KsException);

    // Without the reference point nothing is added.
    KsDictionary state;
    view->_writeSelectionToState(&state, DyPoint{0, 0});
    state.remove(GFGraphViewPositionKey);
    // The node count after the exception is the point: the state is refused as a whole, with no
    // nodes half added.
    EXPECT_THROW(view->_readSelectionFromState(&state, DyPoint{0, 0}), KsException);
    EXPECT_EQ(graph->nodes().size(), 9u);
    EXPECT_THROW(view->_readSelectionFromState(nullptr, DyPoint{0, 0}), KsException);
    const uint8_t junk[] = {1, 2, 3};
    EXPECT_THROW(view->_readSelectionFromArchive(junk, DyPoint{0, 0}), KsException);
    EXPECT_EQ(graph->nodes().size(), 9u);
}

TEST_F(GraphView, TheDrawingPassDrawsOnlyWhatReachesTheDirtyRectangle) {
    view->setGraph(graph.get());
    // The connection from near to far crosses the dirty rectangle although far itself lies
    // outside, so it has to be drawn while far is not.
    GFNode* near = addNode<TestNode>(DyPoint{100, 100}, 0, 1);
    GFNode* far = addNode<TestNode>(DyPoint{400, 400}, 1, 0);
    GFNode* edge = addNode<TestNode>(DyPoint{100, 205}, 0, 0);  // 5 units below a 100 × 100 rect at y 100
    GFConnection* k = graph->createConnectionFromPort(near->outputPorts()[0], far->inputPorts()[0]);
    ASSERT_TRUE(k);
    DyRect dirty = DyRectMake(100, 100, 100, 100);
    Ref<DyContext> c = DyBitmapContextCreate(nullptr, 600, 600, 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                             kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
    // _drawGraph() paints into the current context, so the calls need one in place.
    KsView::drawWithContext(c.get(), [&] {
        view->_drawGraph(dirty, nullptr, 0, {near, far, edge}, {k});
        // A node counts as reached when its shadow is. The shadow extends 12 units, so the node at
        // y 205 reaches up to 193, inside the rectangle that ends at 200.
        EXPECT_EQ(TestActor::drawn, (std::vector<GFNode*>{near, edge}));
        EXPECT_EQ(view->connectionsDrawn.size(), 1u);
        // Both lists only grow, so they are emptied before the next pass is judged.
        TestActor::drawn.clear();
        view->connectionsDrawn.clear();
        // The nearest node begins at 100 and its shadow at 88, well clear of this rectangle.
        view->_drawGraph(DyRectMake(0, 0, 50, 50), nullptr, 0, {near, far, edge}, {k});
        EXPECT_TRUE(TestActor::drawn.empty());
        EXPECT_TRUE(view->connectionsDrawn.empty());
        // A connection whose end node is not listed is skipped.
        view->_drawGraph(DyRectMake(0, 0, 600, 600), nullptr, 0, {near}, {k});
        EXPECT_TRUE(view->connectionsDrawn.empty());
    });
}

using Pixels = vxtest::ImagePixels;

TEST_F(GraphView, WithoutAGraphTheCanvasIsGrey) {
    window->display();
    Pixels p(window->backingImage().get());
    // 191 is three quarters of 255.
    EXPECT_EQ(int(p.at(300, 300)[0]), 191);
    EXPECT_EQ(int(p.at(300, 300)[1]), 191);
}

TEST_F(GraphView, ADirtyRectangleRedrawsOnlyWhatItMeets) {
    view->setGraph(graph.get());
    // A grid line running through one of the two probed points would spoil the colour comparison.
    view->setGridStep(0);
    window->display();
    KsRGBA red{1, 0, 0, 1};
    view->setBackgroundColor(&red);
    // Changing the colour marks the whole view for redrawing. The mark is taken back, so that the
    // rectangle below is all that gets painted red.
    view->setNeedsDisplay(false);
    DyRect visible = view->visibleRect();
    DyRect dirty = DyRectMake(visible.origin.x + 100, visible.origin.y + 100, 100, 100);
    view->setNeedsDisplayInRect(dirty);
    window->displayIfNeeded();
    Pixels p(window->backingImage().get());
    // Goes from canvas units to window coordinates, which count from the bottom, and then to an
    // image row, which counts from the top.
    auto pixel = [&](double x, double y) {
        DyPoint base = view->convertPointToView(DyPoint{x, y}, nullptr);
        return p.at(size_t(base.x), p.height - 1 - size_t(base.y));
    };
    const uint8_t* in = pixel(dirty.origin.x + 50, dirty.origin.y + 50);
    // 50 units past the right edge of the dirty rectangle: still the old white, although the
    // background colour is now red.
    const uint8_t* out = pixel(dirty.origin.x + 150, dirty.origin.y + 50);
    EXPECT_EQ(int(in[0]), 255);
    EXPECT_EQ(int(in[1]), 0);
    EXPECT_EQ(int(out[0]), 255);
    EXPECT_EQ(int(out[1]), 255);
}

using vxtest::expectMatchesGolden;

// Six generic nodes in two rows, joined in a chain, with two notes.
void buildSixNodes(GFGraph* graph, std::vector<GFNode*>& nodes) {
    const char* names[] = {"Source", "Blur", "Mix", "Levels", "Crop", "Output"};
    for (int i = 0; i < 6; ++i) {
        Ref<GFNode> node = GFNode::make<PlainNode>();
        node->createInputPortWithArguments(KsDictionary{}, std::string("inputImage"));
        // The third node alone gets a second input; the image test later makes a new connection to
        // it.
        if (i == 2) node->createInputPortWithArguments(KsDictionary{}, std::string("inputMask"));
        node->createOutputPortWithArguments(KsDictionary{}, std::string("outputImage"));
        node->userInfo().set("name", KsValue(names[i]));
        // Three columns 180 apart and two rows 150 apart: node 4 is in column 1 of row 1, at {220,
        // 210}.
        node->userInfo().set("position", GFValueWithPoint(DyPoint{40.0 + 180 * (i % 3), 60.0 + 150 * (i / 3)}));
        graph->addNode(node.get());
        nodes.push_back(node.get());
    }
    // Five connections in all, one fewer than the nodes, each to the first input of the next node.
    for (int i = 0; i + 1 < 6; ++i)
        graph->createConnectionFromPort(nodes[i]->outputPorts()[0], nodes[i + 1]->inputPorts()[0]);
    KsArray notes;
    notes.push_back(
        KsValue(GFMakeNote("Inputs come in from the left", DyRectMake(30, 10, 200, 40), KsRGBA{1, 1, 0.6, 1})));
    // A note without text, so the drawing of an empty title area is covered too.
    notes.push_back(KsValue(GFMakeNote("", DyRectMake(400, 330, 120, 50), KsRGBA{0.6, 0.8, 1, 1})));
    graph->userInfo().set("noteList", KsValue(notes));
}

TEST_F(GraphView, SixNodesWithNotesAndConnectionsDrawAsTheGoldenImage) {
    // Takes the fake widths away for this picture; TearDown() brings back the measurer from before
    // the test.
    TxSetTextMeasurer(nullptr);
    window->setContentSize(DySize{600, 400});
    Ref<GFGraphView> plain = GFGraphView::make(DyRect{{0, 0}, {600, 400}});
    window->contentView()->addSubview(plain.get());
    std::vector<GFNode*> nodes;
    buildSixNodes(graph.get(), nodes);
    plain->setGraph(graph.get());
    // The scroll view with the other canvas shares the window and would show in the image.
    scroll->removeFromSuperview();
    window->display();
    Ref<DyImage> image = window->backingImage();
    ASSERT_TRUE(image);
    expectMatchesGolden(image.get(), "graph-view-six-nodes");
    plain->setGraph(nullptr);
}

// The canvas drawn into a 600 x 400 bitmap under `transform` (after the flip to top-down), the
// part `part` only, its bytes.
std::vector<uint8_t> drawCanvas(GFGraphView* view, DyAffineTransform transform, DyRect part) {
    Ref<DyContext> c = DyBitmapContextCreate(nullptr, 600, 400, 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                             kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
    // The flip comes first and the given transform after it, so the transform and the part are
    // both in top-down canvas units.
    DyContextTranslateCTM(c.get(), 0, 400);
    DyContextScaleCTM(c.get(), 1, -1);
    DyContextConcatCTM(c.get(), transform);
    KsView::drawWithContext(c.get(), [&] {
        DyContextSaveGState(c.get());
        // The clip equals the part asked for, so anything the view paints beyond it is cut off as
        // it would be on screen.
        DyContextClipToRect(c.get(), part);
        view->drawRect(part);
        DyContextRestoreGState(c.get());
    });
    const auto* data = static_cast<const uint8_t*>(DyBitmapContextGetData(c.get()));
    // The bytes are copied because they belong to the context, which goes away on return. Whole
    // rows are taken, including any padding at their ends.
    return std::vector<uint8_t>(data, data + DyBitmapContextGetBytesPerRow(c.get()) * 400);
}

// The largest difference of a channel between the images. A node image composited onto the canvas
// rounds once more than the same drawing made straight onto it: up to 2 in a channel.
constexpr int kCompositingRounding = 2;
int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // 256 is more than two channels can differ by, so images of different sizes fail under any
    // tolerance.
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

// Two views show the same graph, one keeping images of nodes and connections and one drawing
// everything afresh. After each change both must give the same picture, which fails if an image is
// kept although something it depends on has changed.
TEST_F(GraphView, NodeAndConnectionImagesDrawTheSamePixelsAsDrawingAfreshAndFollowWhatTheDrawingReads) {
    TxSetTextMeasurer(nullptr);
    std::vector<GFNode*> nodes;
    buildSixNodes(graph.get(), nodes);
    Ref<GFGraphView> cached = GFGraphView::make(DyRect{{0, 0}, {600, 400}});
    Ref<GFGraphView> fresh = GFGraphView::make(DyRect{{0, 0}, {600, 400}});
    cached->setGraph(graph.get());
    fresh->setGraph(graph.get());
    // The reference view: with images turned off its counts stay 0 and it shows what the drawing
    // code gives right now.
    fresh->setCachesNodeImages(false);
    const DyRect all = DyRectMake(0, 0, 600, 400);
    const DyAffineTransform identity{};
    // Warm: every node has its image, and drawing again composites them.
    EXPECT_LE(largestDifference(drawCanvas(cached.get(), identity, all), drawCanvas(fresh.get(), identity, all)),
              kCompositingRounding);
    // One image for each of the six nodes and, below, one for each of the five connections.
    EXPECT_EQ(cached->cachedNodeImageCount(), nodes.size());
    EXPECT_EQ(cached->cachedConnectionImageCount(), graph->connections().size());
    EXPECT_EQ(fresh->cachedNodeImageCount(), 0u);
    EXPECT_EQ(fresh->cachedConnectionImageCount(), 0u);
    // The first comparison made the images as it drew; this one composites the images already
    // there.
    EXPECT_LE(largestDifference(drawCanvas(cached.get(), identity, all), drawCanvas(fresh.get(), identity, all)),
              kCompositingRounding);

    // Keeps the removed node alive: the list holds bare pointers, and the graph gives up its own
    // reference on removal.
    Ref<GFNode> extra;
    // The changes add up, as nothing is reset between cases. Those made to the graph reach both
    // views, including the selection made through one of them, while the shadow setting belongs to
    // a view and is changed on both.
    const struct {
        const char* change;
        std::function<void()> apply;
        DyAffineTransform transform;
        DyRect part;
    } cases[] = {
        {"renaming", [&] { nodes[1]->userInfo().set("name", KsValue("A much longer name")); }, identity, all},
        {"a new connection",
         [&] { graph->createConnectionFromPort(nodes[0]->outputPorts()[0], nodes[2]->inputPorts()[1]); }, identity,
         all},
        {"a removed connection", [&] { graph->deleteConnection(graph->connections()[0]); }, identity, all},
        {"a moved node, its connections' ends",
         [&] {
             nodes[2]->userInfo().set("position", GFValueWithPoint(DyPoint{376, 121}));
         },
         identity, all},
        {"an overlay", [&] { nodes[3]->userInfo().set(".overlayColor", KsValue(DyColor::makeRGB(0, 0, 1, 0.3))); },
         identity, all},
        {"selecting", [&] { cached->__select(nodes[4], nullptr); }, identity, all},
        {"no shadows", [&] { cached->setDrawsShadows(false), fresh->setDrawsShadows(false); }, identity, all},
        {"zooming", [] {}, DyAffineTransformMake(1.5, 0, 0, 1.5, 0, 0), all},
        {"half-pixel offset", [] {}, DyAffineTransformMake(1, 0, 0, 1, 0.5, 0.25), all},
        {"a part", [] {}, identity, DyRectMake(100, 50, 230, 170)},
        {"another text measurer, other node sizes", [&] { TxSetTextMeasurer(&fake); }, identity, all},
        {"a removed node", [&] { extra = nodes[5], graph->removeNode(nodes[5]); }, identity, all},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.change);
        k.apply();
        EXPECT_LE(largestDifference(drawCanvas(cached.get(), k.transform, k.part),
                                    drawCanvas(fresh.get(), k.transform, k.part)),
                  kCompositingRounding);
    }
    // The node removed by the last case has lost its image as well.
    EXPECT_EQ(cached->cachedNodeImageCount(), nodes.size() - 1);
    EXPECT_EQ(cached->cachedConnectionImageCount(), graph->connections().size()) << "none of a removed connection";
    cached->setGraph(nullptr);
    fresh->setGraph(nullptr);
}

// A damaged part whose edges fall between pixels (a menu closing over a zoomed canvas) is redrawn
// into the whole pixels the window clips to, grid lines and all, as a full redraw draws them.
TEST_F(GraphView, APartialRedrawOfAFractionalRectangleMatchesAFullRedraw) {
    std::vector<GFNode*> nodes;
    buildSixNodes(graph.get(), nodes);
    Ref<GFGraphView> canvas = GFGraphView::make(DyRect{{0, 0}, {600, 400}});
    canvas->setGraph(graph.get());
    canvas->setGridStep(10);
    const struct {
        double zoom;
        DyRect damage;  // in canvas units
    } cases[] = {
        {1, DyRectMake(49.6, 29.3, 120.8, 80.5)},  // edge pixels partly inside, lines at 50 and 30 there
        {1, DyRectMake(50.4, 30.6, 99.2, 69.7)},
        {0.75, DyRectMake(66.9, 40.1, 133.3, 93.4)},
        {1.5, DyRectMake(33.5, 19.9, 60.1, 40.2)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.zoom);
        const DyAffineTransform zoom = DyAffineTransformMake(k.zoom, 0, 0, k.zoom, 0, 0);
        // Dividing by the zoom gives the canvas area that fills the 600 by 400 bitmap exactly.
        const std::vector<uint8_t> full = drawCanvas(canvas.get(), zoom, DyRectMake(0, 0, 600 / k.zoom, 400 / k.zoom));
        Ref<DyContext> c = DyBitmapContextCreate(nullptr, 600, 400, 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                                 kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
        auto* data = static_cast<uint8_t*>(DyBitmapContextGetData(c.get()));
        // The partial picture starts as a copy of the full one, so in the end any difference comes
        // from the damaged area.
        std::copy(full.begin(), full.end(), data);
        DyContextTranslateCTM(c.get(), 0, 400);
        DyContextScaleCTM(c.get(), 1, -1);
        // What the menu covered, in whole pixels, and the canvas asked for the fractional part.
        const DyRect d = k.damage;
        // Grown outward to whole pixels: in the first case x runs from 49.6 to 170.4 and becomes
        // 49 to 171, and y from 29.3 to 109.8 becomes 29 to 110.
        const DyRect pixels =
            DyRectMake(std::floor(d.origin.x * k.zoom), std::floor(d.origin.y * k.zoom),
                       std::ceil((d.origin.x + d.size.width) * k.zoom) - std::floor(d.origin.x * k.zoom),
                       std::ceil((d.origin.y + d.size.height) * k.zoom) - std::floor(d.origin.y * k.zoom));
        // Red stands for what the menu left behind. A pixel the view fails to repaint keeps it and
        // shows up as a large difference.
        DyContextSetRGBFillColor(c.get(), 1, 0, 0, 1);
        DyContextFillRect(c.get(), pixels);
        // Clipped before the zoom is applied, because this rectangle is already in pixels.
        DyContextClipToRect(c.get(), pixels);
        DyContextConcatCTM(c.get(), zoom);
        KsView::drawWithContext(c.get(), [&] { canvas->drawRect(d); });
        std::vector<uint8_t> partial(data, data + full.size());
        // No tolerance here: both pictures come from the same view at the same scale, so they have
        // to agree to the last level.
        EXPECT_EQ(largestDifference(partial, full), 0);
    }
    canvas->setGraph(nullptr);
}

// A connection long enough to be drawn in pieces: any part of it redraws what the whole draws
// there, and the whole is the one curve stroked at once, within the rounding of antialiasing
// (cairo's stroker itself gives a clipped stroke's edge pixels a few levels apart).
TEST_F(GraphView, ALongConnectionDrawsInEveryPartWhatTheWholeCurveDraws) {
    TxSetTextMeasurer(nullptr);
    Ref<GFNode> a = GFNode::make<PlainNode>(), b = GFNode::make<PlainNode>();
    for (GFNode* n : {a.get(), b.get()}) {
        n->createInputPortWithArguments(KsDictionary{}, std::string("inputImage"));
        n->createOutputPortWithArguments(KsDictionary{}, std::string("outputImage"));
        graph->addNode(n);
    }
    a->userInfo().set("position", GFValueWithPoint(DyPoint{10, 10}));
    b->userInfo().set("position", GFValueWithPoint(DyPoint{440, 300}));
    graph->createConnectionFromPort(a->outputPorts()[0], b->inputPorts()[0]);
    graph->createConnectionFromPort(b->outputPorts()[0], a->inputPorts()[0]);  // back: an S across
    Ref<GFGraphView> canvas = GFGraphView::make(DyRect{{0, 0}, {600, 400}});
    canvas->setGraph(graph.get());
    // At 1.5 the canvas runs past the bitmap, which also covers parts that are cut off at its
    // edge.
    for (double zoom : {1.0, 1.5}) {
        SCOPED_TRACE(zoom);
        const DyAffineTransform m = DyAffineTransformMake(zoom, 0, 0, zoom, 0, 0);
        const std::vector<uint8_t> full = drawCanvas(canvas.get(), m, DyRectMake(0, 0, 600 / zoom, 400 / zoom));
        for (DyRect part : {DyRectMake(150, 100, 60, 40), DyRectMake(0, 150, 600, 30), DyRectMake(250, 0, 20, 400),
                            DyRectMake(330, 250, 80, 90)}) {
            SCOPED_TRACE(part.origin.x);
            const std::vector<uint8_t> partial = drawCanvas(canvas.get(), m, part);
            int most = 0;
            // Compares just the pixels of the part, since the rest of the partial picture was left
            // unpainted. The limits matter at zoom 1.5, where the last part would reach x 615 and
            // y 510.
            for (int y = int(part.origin.y * zoom); y < int((part.origin.y + part.size.height) * zoom) && y < 400; ++y)
                for (int x = int(part.origin.x * zoom); x < int((part.origin.x + part.size.width) * zoom) && x < 600;
                     ++x)
                    for (int k = 0; k < 4; ++k) {
                        // Rows of 600 pixels with 4 bytes each: x 10 in row 1 starts at byte 2440.
                        const size_t i = (size_t(y) * 600 + size_t(x)) * 4 + size_t(k);
                        most = std::max(most, std::abs(int(full[i]) - int(partial[i])));
                    }
            EXPECT_LE(most, 8);
        }
    }
    // The connection alone, against its curve stroked whole.
    const DyPoint p{300, 20}, q{40, 380};
    auto pixels = [&](bool whole) {
        Ref<DyContext> c = DyBitmapContextCreate(nullptr, 600, 400, 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                                 kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
        DyContextTranslateCTM(c.get(), 0, 400);
        DyContextScaleCTM(c.get(), 1, -1);
        KsView::drawWithContext(c.get(), [&] {
            // No connection object is needed to draw between two given points.
            if (!whole) return canvas->drawConnection(nullptr, p, q);
            DyContextSetLineCap(c.get(), DyLineCap::Round);
            // The wide black stroke goes first and the narrower white one over it, which leaves a
            // black outline 1 unit wide on both sides.
            for (double width : {4.0, 2.0}) {
                DyContextSetLineWidth(c.get(), width);
                DyContextSetRGBStrokeColor(c.get(), width == 4 ? 0 : 1, width == 4 ? 0 : 1, width == 4 ? 0 : 1, 1);
                DyContextBeginPath(c.get());
                DyContextAddPath(c.get(), GFGraphView::_connectionPath(p, q).get());
                DyContextStrokePath(c.get());
            }
        });
        const auto* data = static_cast<const uint8_t*>(DyBitmapContextGetData(c.get()));
        return std::vector<uint8_t>(data, data + DyBitmapContextGetBytesPerRow(c.get()) * 400);
    };
    EXPECT_LE(largestDifference(pixels(false), pixels(true)), 8);
    canvas->setGraph(nullptr);
}

TEST_F(GraphView, PrintingMakesOnePageWithoutGridShadowsOrSelectionChanges) {
    vxtest::TempDir dir;
    std::vector<GFNode*> nodes;
    buildSixNodes(graph.get(), nodes);
    view->setGraph(graph.get());
    // The selection is made so that the checks after printing can show it was kept.
    view->__select(nodes[1], nullptr);
    KsPrintInfo info;
    // Less the margins, 612 by 792 leaves 500 by 700 to print on.
    info.paperSize = DySize{612, 792};
    info.leftMargin = info.rightMargin = 56;
    info.topMargin = info.bottomMargin = 46;
    info.outputPath = dir.str() + "/graph.pdf";
    bool panelShown = false;
    // Stands in for the print panel: it notes that it was asked and answers yes. It is taken away
    // right after printing, since it refers to a local of this test.
    KsPrintOperation::setPanelResponder([&](KsPrintInfo&) { return panelShown = true; });
    ASSERT_TRUE(view->_printWithInfo(info, true));
    KsPrintOperation::setPanelResponder(nullptr);
    EXPECT_TRUE(panelShown);
    EXPECT_TRUE(nodes[1]->userInfo().contains(".selected"));
    EXPECT_FALSE(nodes[0]->userInfo().contains(".selected"));

    std::string command = "pdfinfo '" + info.outputPath + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    int status = pclose(pipe);
    // The tool is an optional part of the system. Without it the rest of the test is skipped,
    // while the checks above have already run.
    if (status != 0 && out.empty()) GTEST_SKIP() << "pdfinfo is not installed (poppler-utils)";
    size_t at = out.find("Pages:");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(std::stoi(out.substr(at + 6)), 1) << out;

    // The page, rendered: white where the grid would run, and nothing cast beside a node.
    std::string file = vxtest::readFile(info.outputPath);
    Ref<DyPDFDocument> pdf = DyPDFDocumentCreateWithData(KsBytes(file.begin(), file.end()));
    ASSERT_TRUE(pdf);
    ASSERT_EQ(DyPDFDocumentGetNumberOfPages(pdf.get()), 1u);
    Ref<DyContext> page = DyBitmapContextCreate(nullptr, 612, 792, 8, 612 * 4, DyColorSpaceCreateDeviceRGB().get(),
                                                kDyImageAlphaPremultipliedLast);
    // The canvas is filled with white first, because pixels the page does not paint would
    // otherwise stay transparent black and count as dark.
    DyContextSetGrayFillColor(page.get(), 1, 1);
    DyContextFillRect(page.get(), DyRectMake(0, 0, 612, 792));
    ASSERT_TRUE(DyContextDrawPDFPage(page.get(), pdf.get(), 1));
    auto* px = static_cast<const uint8_t*>(DyBitmapContextGetData(page.get()));
    size_t dark = 0, grey = 0;
    for (size_t i = 0; i < 612 * 792; ++i) {
        const uint8_t* q = px + i * 4;
        // Counts neutral pixels below near white, black ones included. Printed grid lines or
        // shadows would raise this number across the page.
        if (q[0] < 250 && q[0] == q[1] && q[1] == q[2]) ++grey;
        if (q[0] < 128 && q[1] < 128) ++dark;
    }
    EXPECT_GT(dark, 0u);  // the connections' outlines
    // The content (560 units wide with its notes) fits the 500-point printable width only scaled;
    // without shadows and grid, greys come only from outlines, labels and marks.
    EXPECT_LT(grey, size_t(612 * 792 / 20));
}

TEST_F(GraphView, TheFirstResponderNodeChangesOnlyWhenBothNodesAgree) {
    view->setGraph(graph.get());
    GFNode* a = addNode<KeyNode>(DyPoint{10, 10});
    GFNode* b = addNode<KeyNode>(DyPoint{200, 10});
    GFNode* generic = addNode(DyPoint{400, 10});
    // Set explicitly, as these statics keep whatever was last assigned.
    KeyActor::resigns = KeyActor::becomes = true;
    // The generic actor does not accept the keyboard, so the node is turned down before anything
    // changes.
    EXPECT_FALSE(view->_setFirstResponderNode(generic));
    EXPECT_TRUE(view->_setFirstResponderNode(a));
    EXPECT_EQ(view->_firstResponderNode(), a);
    KeyActor::resigns = false;
    // The current node is asked first, and its refusal leaves it in place.
    EXPECT_FALSE(view->_setFirstResponderNode(b));
    EXPECT_EQ(view->_firstResponderNode(), a);
    KeyActor::resigns = true;
    KeyActor::becomes = false;
    // Here a has already resigned when b declines, and a is not reinstated: the view ends up
    // without a responder node.
    EXPECT_FALSE(view->_setFirstResponderNode(b));
    EXPECT_EQ(view->_firstResponderNode(), nullptr);
    KeyActor::becomes = true;

    // The view itself stays first responder while its node refuses to resign.
    ASSERT_TRUE(window->makeFirstResponder(view.get()));
    ASSERT_TRUE(view->_setFirstResponderNode(a));
    KeyActor::resigns = false;
    EXPECT_FALSE(view->resignFirstResponder());
    EXPECT_EQ(view->_firstResponderNode(), a);
    KeyActor::resigns = true;
    // Once the node lets go, the view can resign, and it forgets the node in doing so.
    EXPECT_TRUE(view->resignFirstResponder());
    EXPECT_EQ(view->_firstResponderNode(), nullptr);
}

TEST_F(GraphView, TheViewTakesItsWindowsUndoManager) {
    Ref<GFGraphView> other = GFGraphView::make(DyRect{{0, 0}, {100, 100}});
    other->setGraph(graph.get());
    // Joining the window passes the window's undo manager to the view and on to the graph it
    // shows.
    window->contentView()->addSubview(other.get());
    EXPECT_EQ(other->undoManager(), window->undoManager());
    EXPECT_EQ(graph->undoManager(), window->undoManager());
    other->removeFromSuperview();
    // Leaving the window takes the manager away again, so the view does not record into a window
    // it is no longer in.
    EXPECT_EQ(other->undoManager(), nullptr);
    other->setGraph(nullptr);
}

TEST_F(GraphView, StateChangesRedrawTheNodeOrReportContent) {
    view->setGraph(graph.get());
    GFNode* node = addNode<TestNode>(DyPoint{100, 100}, 1, 0);
    Ref<GFGraph> nested = GFNode::make<GFGraph>();
    graph->addNode(nested.get());
    Ref<GFNode> deep = GFNode::make<PlainNode>();
    nested->addNode(deep.get());
    size_t content = 0;
    Ref<KsObject> token = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(GFGraphViewContentDidChangeNotification), view.get(), [&](const KsNotification&) { ++content; });
    // Cleared first, so that the rectangle read below is due to this one state change.
    view->setNeedsDisplay(false);
    node->inputPorts()[0]->stateUpdated();
    // The node and as far as its shadow reaches.
    EXPECT_EQ(view->needsDisplayRect(), DyRectMake(88, 88, 104, 64));
    EXPECT_EQ(content, 1u);
    view->setNeedsDisplay(false);
    // A node inside a nested graph is not on this canvas, so nothing is redrawn, but the content
    // still counts as changed.
    deep->stateUpdated();
    EXPECT_FALSE(view->needsDisplay());
    EXPECT_EQ(content, 2u);
    KsNotificationCenter::defaultCenter().removeObserver(token.get());
}

TEST_F(GraphView, NoteTitleAreasFollowTheirTextHeight) {
    // The fake gives lines 12 high at the notes' size 10.
    std::string text = "ab";
    struct Case {
        const std::string* text;
        double height;
        double title;
    } cases[] = {{&text, 50, 12}, {nullptr, 50, 0}, {&text, 10, 6}};
    // The title lies 6 in from the sides and 2 from the top, so it is 100 - 12 = 88 wide. It is
    // one line of 12 high, 0 without text, and at most the note's height less 4: 10 - 4 = 6.
    for (const Case& c : cases) {
        DyRect t = view->titlebarBoundsForNote(c.text, DyRectMake(20, 30, 100, c.height));
        EXPECT_EQ(t, DyRectMake(26, 32, 88, c.title)) << c.height;
    }
    // A square of 14 in the far corner: 20 + 100 - 14 = 106 and 30 + 50 - 14 = 66.
    EXPECT_EQ(view->resizeBoundsForNote(&text, DyRectMake(20, 30, 100, 50)), DyRectMake(106, 66, 14, 14));
}

TEST_F(GraphView, TheGridStartsOneStepInsideTheBoundsAndTheRubberBandNeedsAnArea) {
    Ref<GFGraphView> plain = GFGraphView::make(DyRect{{0, 0}, {200, 100}});
    scroll->removeFromSuperview();
    window->contentView()->addSubview(plain.get());
    plain->setGraph(graph.get());
    // A band with height but no width, which must leave no mark.
    plain->setSelectionBounds(DyRectMake(120, 20, 0, 40));
    window->display();
    Pixels p(window->backingImage().get());
    // The view sits at the bottom of the window and image rows count from the top, so its first
    // row is 100 above the image's end.
    const size_t top = p.height - 100;
    // With the default step of 50 the first line runs at x 50, and the column before it stays
    // white.
    EXPECT_LT(int(p.at(50, top + 20)[0]), 255);  // the first line, on a pixel column
    EXPECT_EQ(int(p.at(49, top + 20)[0]), 255);
    EXPECT_EQ(int(p.at(0, top + 20)[0]), 255);    // none on the edge
    EXPECT_EQ(int(p.at(120, top + 30)[0]), 255);  // no band without width
    plain->setSelectionBounds(DyRectMake(120, 20, 20, 40));
    window->display();
    Pixels q(window->backingImage().get());
    // A grey of 85 laid over white at one third: 255 - 56 = 199.
    EXPECT_NEAR(int(q.at(130, top + 30)[0]), 255 - (255 - 85) / 3, 3);
    plain->setGraph(nullptr);
}

TEST_F(GraphView, TheSelectionPictureIsThreeQuartersOpaque) {
    view->setGraph(graph.get());
    // With shadows off the picture is as large as the node alone, 102 by 50. The unselected
    // neighbour adds nothing to it.
    view->setDrawsShadows(false);
    GFNode* a = addNode(DyPoint{100, 100}, 0, 0, "A");
    addNode(DyPoint{300, 100}, 0, 0, "B");
    view->__select(a, nullptr);
    Ref<DyImage> image = view->_imageForSelection();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 102u);
    EXPECT_EQ(image->height(), 50u);
    Pixels p(image.get());
    // An alpha of 191 is three quarters of 255.
    EXPECT_NEAR(int(p.at(50, 12)[3]), 191, 2);  // the orange band
}

// The margins leave 500 by 700. Content 1000 wide fits at half scale, which makes the page 1000 by
// 1400 canvas units, and centring the node of height 100 puts its top at 50 - 700 = -650.
TEST_F(GraphView, PrintingFitsWideContentAtHalfScale) {
    vxtest::TempDir dir;
    TestActor::size = DySize{1000, 100};
    addNode<TestNode>(DyPoint{0, 0});
    view->setGraph(graph.get());
    KsPrintInfo info;
    info.paperSize = DySize{600, 800};
    info.leftMargin = info.rightMargin = info.topMargin = info.bottomMargin = 50;
    info.outputPath = dir.str() + "/wide.pdf";
    KsPrintOperation* operation = nullptr;
    ASSERT_TRUE(view->_printWithInfo(info, false, &operation));
    // The operation comes back with a reference that belongs to the caller. The Ref takes its own
    // and release() gives up the other, so the object lives exactly as long as held.
    Ref<KsPrintOperation> held(operation);
    operation->release();
    EXPECT_EQ(operation->pageCount(), 1u);
    EXPECT_EQ(operation->view()->bounds(), DyRectMake(0, -650, 1000, 1400));
    // Content that fits is not enlarged: the page stays at 500 by 700 units, centred on the node,
    // so its origin is 100 - 250 = -150 and 50 - 350 = -300.
    TestActor::size = DySize{200, 100};
    ASSERT_TRUE(view->_printWithInfo(info, false, &operation));
    held = Ref<KsPrintOperation>(operation);
    operation->release();
    EXPECT_EQ(operation->view()->bounds(), DyRectMake(-150, -300, 500, 700));
}

TEST_F(GraphView, APublishedPortIsLabelledWithItsOwnNameAndWidensTheNode) {
    GFNode* node = addNode(DyPoint{0, 0}, 1, 0, "N");
    GFPort* port = node->inputPorts()[0];
    GFNodeActor* actor = GFNodeActor::sharedActor();
    // Both widths are read before publishing, so the later values can be compared with them.
    double plain = actor->labelWidthForPort(port, node);
    double width = actor->sizeForNode(node).width;
    GFPort* published = graph->createProxyPortWithOriginalPort(port);
    ASSERT_TRUE(published);
    published->userInfo().set("name", KsValue(std::string(40, 'p')));
    // At 4.5 units per character the 40 letters take 180, plus 10 makes 190.
    EXPECT_EQ(actor->labelWidthForPort(port, node), 40 * 4.5 + 10);
    EXPECT_NE(plain, actor->labelWidthForPort(port, node));
    EXPECT_GT(actor->sizeForNode(node).width, width);
}

TEST_F(GraphView, PortMarksShowPublishingBeforeConnectionsAndOverlaysTintTheNode) {
    Ref<GFGraphView> plain = GFGraphView::make(DyRect{{0, 0}, {400, 200}});
    scroll->removeFromSuperview();
    window->contentView()->addSubview(plain.get());
    // Grid and shadows are off so that the pixels read below show marks and bodies alone.
    plain->setGridStep(0);
    plain->setDrawsShadows(false);
    GFNode* source = addNode(DyPoint{250, 20}, 0, 1, "S");
    GFNode* node = addNode(DyPoint{20, 20}, 3, 0, "N");
    // The three inputs cover three states: the first is connected, the second connected and
    // published, the third neither.
    ASSERT_TRUE(graph->createConnectionFromPort(source->outputPorts()[0], node->inputPorts()[0]));
    ASSERT_TRUE(graph->createConnectionFromPort(source->outputPorts()[0], node->inputPorts()[1]));
    ASSERT_TRUE(graph->createProxyPortWithOriginalPort(node->inputPorts()[1]));
    GFNode* tinted = addNode(DyPoint{250, 120}, 0, 0, "T");
    tinted->userInfo().set(".overlayColor", KsValue(Ref<KsObject>(DyColor::makeRGB(1, 0, 0, 1))));
    plain->setGraph(graph.get());
    window->display();
    Pixels p(window->backingImage().get());
    const size_t top = p.height - 200;
    // The anchor of a row: 7 in from the node's left, 31 below its top and 12 more per row, for
    // the node at {20, 20}.
    auto mark = [&](size_t row) { return p.at(20 + 7, top + 20 + 31 + 12 * row); };
    EXPECT_EQ(int(mark(0)[0]), 0);  // connected: the connection's green
    EXPECT_EQ(int(mark(0)[1]), 255);
    // Both states apply to this port, and the publishing mark is the one shown.
    EXPECT_EQ(int(mark(1)[0]), 128);  // published and connected: grey
    EXPECT_EQ(int(mark(1)[1]), 128);
    EXPECT_EQ(int(mark(2)[1]), 255);  // neither: hollow, the white body shows
    EXPECT_EQ(int(mark(2)[0]), int(mark(2)[2]));
    const uint8_t* body = p.at(250 + 50, top + 120 + 40);
    // The overlay is fully opaque, so pure red replaces the white of the body.
    EXPECT_EQ(int(body[0]), 255);
    EXPECT_EQ(int(body[1]), 0);
    plain->setGraph(nullptr);
}

TEST_F(GraphView, ABadgeWidensTheTitleByItsScaledWidthAndFive) {
    // 30 letters take 150 units, which already exceeds the least node width. With a short name
    // that minimum would swallow part of the badge's share.
    GFNode* node = addNode(DyPoint{0, 0}, 0, 0, std::string(30, 'n').c_str());
    GFNodeActor* actor = GFNodeActor::sharedActor();
    double without = actor->sizeForNode(node).width;
    KsBytes pixels(24 * 12 * 4, 255);
    Ref<DyImage> badge =
        DyImageCreate(24, 12, 8, 32, 24 * 4, DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaLast, std::move(pixels));
    node->userInfo().set(".badgeImage", KsValue(Ref<KsObject>(badge)));
    // The badge adds its full 24 here, plus 5 beside it.
    EXPECT_EQ(actor->sizeForNode(node).width, without + 24 + 5);
}

TEST_F(GraphView, NewBoundsMoveNodesInsideAndAutoscrollFollowsADrag) {
    view->setGraph(graph.get());
    GFNode* node = addNode<TestNode>(DyPoint{300, 300});
    const DyRect b = view->bounds();
    ASSERT_LT(b.origin.x + 10, 300);
    // Moves the left edge to 400, past the node at 300, which is therefore shifted along.
    view->setBoundsOrigin(DyPoint{400, b.origin.y});
    EXPECT_EQ(view->boundsForNode(node).origin.x, 410) << "kept 10 inside the new left edge";
    view->setBoundsSize(DySize{200, 200});
    // Shrinking the bounds puts the node past their lower edge, so it is pulled in to 10 units
    // above it.
    EXPECT_EQ(DyRectGetMaxY(view->boundsForNode(node)), DyRectGetMaxY(view->bounds()) - 10);

    // A drag past the visible part's right edge scrolls toward it; one inside does not.
    view->setFrameSize(DySize{2000, 2000});
    view->setBounds(DyRect{{0, 0}, {2000, 2000}});
    auto dragAt = [&](DyPoint p) {
        return KsEvent::makeMouse(KsLeftMouseDragged, view->convertPointToView(p, nullptr));
    };
    const DyRect before = scroll->documentVisibleRect();
    // The height stays in the middle of the visible part, so the scrolling is sideways only. The
    // answer tells whether anything scrolled.
    EXPECT_TRUE(view->autoscroll(dragAt(DyPoint{DyRectGetMaxX(before) + 50, DyRectGetMidY(before)}).get()));
    const DyRect after = scroll->documentVisibleRect();
    EXPECT_GT(after.origin.x, before.origin.x);
    EXPECT_FALSE(view->autoscroll(dragAt(DyPoint{DyRectGetMidX(after), DyRectGetMidY(after)}).get()));
}

}  // namespace gf_graph_view_test
