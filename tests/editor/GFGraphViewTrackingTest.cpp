/*
 * Drives the canvas's mouse, key, wheel and pinch handling without a screen and checks the graph,
 * the selection and the undo stack afterwards. The tracking loops take their events from the
 * application's queue, so a test queues the rest of a gesture first and then hands the press to
 * trackMouse, which returns when the gesture is over. RecordingView hooks autoscroll, called once
 * per drag step, to note what the view looks like in the middle of a loop. The Tracking fixture
 * builds the headless application, window, scroll view, graph and undo manager, and takes them
 * down in an order that leaves no observer or measurer behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/GFGraphView.h"
#include "editor/GFNodeActor.h"
#include "editor/GFStringEditor.h"
#include "graph/GFGraph.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsCursor.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/editor/StringEditorEvents.h"

namespace gf_graph_view_tracking_test {

class TrackedNode : public GFNode {
    GF_NODE_CLASS(TrackedNode, GFNode)
};
GF_REGISTER_NODE_CLASS(TrackedNode)

// Records the rubber band each time the loop autoscrolls, that is once per drag event.
class RecordingView : public GFGraphView {
    KS_DECLARE_CLASS(RecordingView)
public:
    using GFGraphView::GFGraphView;
    // Holds an empty rectangle for a step without a rubber band, which is how the note test shows
    // that none was started.
    std::vector<DyRect> bands;
    std::vector<KsCursor*> cursors;
    std::vector<DyRect> damage;  // what the view has to redraw at each step
    // Displays each step as a window on the screen does between events, and counts the steps
    // whose picture differs from a full redraw.
    bool displaysEachStep = false;
    int stepsUnlikeAFullRedraw = 0;
    bool autoscroll(KsEvent* event) override {
        // Everything is noted before the base class scrolls. The damage has to be read before the
        // display below, which uses it up.
        bands.push_back(_selectionBounds());
        damage.push_back(needsDisplay() ? needsDisplayRect() : DyRect{});
        if (displaysEachStep && window()) {
            // Draws just the damaged part over the previous picture; the full display that follows
            // redraws it all. If the damage was too small, stale pixels remain in the first image
            // and the two differ.
            window()->displayIfNeeded();
            Ref<DyImage> step = window()->backingImage();
            window()->display();
            Ref<DyImage> full = window()->backingImage();
            // A missing image counts as a difference, so a window that draws nothing cannot pass.
            if (!step || !full || step->pixels() != full->pixels()) ++stepsUnlikeAFullRedraw;
        }
        // The loop puts the cursor back when it ends, so the cursor of a drag can only be seen
        // from in here.
        cursors.push_back(KsCursor::currentCursor());
        return GFGraphView::autoscroll(event);
    }
};
KS_DEFINE_CLASS(RecordingView, GFGraphView, nullptr)

bool selected(GFNode* node) { return node->userInfo().contains(".selected"); }
// Needs a node whose userInfo holds a point under "position", as addNode stores it; the optional
// is dereferenced without a check.
DyPoint positionOf(GFNode* node) { return *GFPointFromValue(node->userInfo().find("position")); }

class Tracking : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any view or node is measured, so that node sizes do not depend on installed
        // fonts. The old measurer is kept for TearDown.
        previous = TxSetTextMeasurer(&fake);
        // The application comes before the window and is kept alive by the shared slot; app is a
        // plain pointer, valid until TearDown clears that slot.
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        app = KsApplication::shared();
        window = KsWindow::make(DyRect{{0, 0}, {600, 600}}, KsTitledWindowMask);
        window->makeKeyAndOrderFront();
        scroll = KsScrollView::make(DyRect{{0, 0}, {600, 600}});
        window->contentView()->addSubview(scroll.get());
        view = makeRef<RecordingView>(DyRect{{0, 0}, {600, 600}});
        scroll->setDocumentView(view.get());
        graph = GFNode::make<GFGraph>();
        undo = makeRef<KsUndoManager>();
        // The view gets this undo manager before its graph, so the tests can inspect and clear the
        // very stack that the view's changes go to.
        view->_setUndoManager(undo.get());
        view->setGraph(graph.get());
        // Observes this view only. The block captures the fixture, so it must be removed through
        // the token before the fixture goes.
        token = KsNotificationCenter::defaultCenter().addObserverForName(
            GFGraphViewSelectionDidChangeNotification, view.get(), [this](const KsNotification&) { ++selectionPosts; });
    }
    void TearDown() override {
        KsNotificationCenter::defaultCenter().removeObserver(token.get());
        // The view lets go of the graph while window and application still exist.
        view->setGraph(nullptr);
        window->close();
        window = nullptr;
        KsApplication::setShared(nullptr);
        // The installed measurer is a member of this fixture, so the pointer to it must not
        // outlive the test.
        TxSetTextMeasurer(previous);
    }
    // Returns a plain pointer: the graph keeps the node once the local reference is gone, so the
    // pointer is good as long as the node stays in that graph.
    GFNode* addNode(DyPoint at, size_t inputs = 0, size_t outputs = 0) {
        Ref<TrackedNode> node = GFNode::make<TrackedNode>();
        for (size_t i = 0; i < inputs; ++i) node->createInputPortWithArguments(KsDictionary{}, std::nullopt);
        for (size_t i = 0; i < outputs; ++i) node->createOutputPortWithArguments(KsDictionary{}, std::nullopt);
        node->userInfo().set("position", GFValueWithPoint(at));
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
        // in a function that returns one.
        EXPECT_TRUE(graph->addNode(node.get()));
        return node.get();
    }
    // Events at points of the view.
    Ref<KsEvent> mouse(int32_t type, DyPoint p, uint64_t flags = 0, int64_t clicks = 1) {
        // Events carry window coordinates. The conversion uses the view's scroll position and zoom
        // at the time of this call, so an event made before a scroll keeps its old place in the
        // window.
        return KsEvent::makeMouse(type, view->convertPointToView(p, nullptr), flags, clicks);
    }
    // For the events after a press; the press itself goes straight to trackMouse and is never
    // queued.
    void queue(int32_t type, DyPoint p, uint64_t flags = 0) { app->postEvent(mouse(type, p, flags).get()); }
    // The characters are always a space whatever the key, so the handlers under test have to go by
    // the key code.
    Ref<KsEvent> key(int32_t type, uint16_t code, uint64_t flags = 0, bool repeat = false) {
        Ref<KsEvent> e = KsEvent::makeKey(type, u" ");
        e->setKeyCode(code);
        e->setModifierFlags(flags);
        e->setIsARepeat(repeat);
        return e;
    }
    // Half way across and 4 units below the top edge, a spot where a press takes hold of the node
    // itself, also when it has ports.
    DyPoint inside(GFNode* node) {
        DyRect b = view->boundsForNode(node);
        return DyPoint{b.origin.x + b.size.width / 2, b.origin.y + 4};
    }
    DyPoint anchor(GFPort* port) {
        GFNode* node = port->node();
        // The point where connections attach, in view coordinates, so it can be passed to mouse
        // and queue as it is.
        return view->_pointForPort(port, node, view->boundsForNode(node));
    }

    TxFixedAdvanceTextMeasurer fake{0.5, 1.2};
    const TxTextMeasurer* previous = nullptr;
    KsApplication* app = nullptr;
    Ref<KsWindow> window;
    Ref<KsScrollView> scroll;
    Ref<RecordingView> view;
    Ref<GFGraph> graph;
    Ref<KsUndoManager> undo;
    Ref<KsObject> token;
    // Tests set this back to 0 when they want to count from a later point than SetUp.
    int selectionPosts = 0;
};

TEST_F(Tracking, APressWithoutMovingSelectsTheNodeAloneAndMakesNoUndoStep) {
    GFNode* a = addNode(DyPoint{50, 50});
    GFNode* b = addNode(DyPoint{250, 50});
    GFNode* c = addNode(DyPoint{50, 250});
    view->__select(a, nullptr);
    view->__select(b, nullptr);
    // Drops whatever the preparation registered, so that canUndo below speaks of the press alone.
    undo->removeAllActions();
    queue(KsLeftMouseUp, inside(c));
    EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, inside(c)).get()));
    EXPECT_FALSE(selected(a));
    EXPECT_FALSE(selected(b));
    EXPECT_TRUE(selected(c));
    EXPECT_EQ(positionOf(c), (DyPoint{50, 250}));
    EXPECT_FALSE(undo->canUndo());
    // The counter was not reset, so this also shows that __select posts nothing itself:
    // deselecting two nodes and selecting a third is one post.
    EXPECT_EQ(selectionPosts, 1);
}

TEST_F(Tracking, ModifiersDecideHowAPressChangesTheSelection) {
    struct Case {
        const char* name;
        uint64_t flags;
        bool wasSelected;
        bool selectedAfter;
        bool otherAfter;
        // A press that leaves the selection as it was posts nothing.
        int posts;
    } cases[] = {
        {"shift keeps a selected node", KsShiftKeyMask, true, true, true, 0},
        {"shift adds an unselected node", KsShiftKeyMask, false, true, true, 1},
        {"command deselects a selected node", KsCommandKeyMask, true, false, true, 1},
        {"command adds an unselected node", KsCommandKeyMask, false, true, true, 1},
        {"a plain press keeps the selection of a selected node", 0, true, true, true, 0},
        {"a plain press on an unselected node selects it alone", 0, false, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new graph for each case, so no node or selection carries over from the one before.
        graph = GFNode::make<GFGraph>();
        view->setGraph(graph.get());
        GFNode* other = addNode(DyPoint{300, 300});
        GFNode* node = addNode(DyPoint{50, 50});
        view->__select(other, nullptr);
        if (c.wasSelected) view->__select(node, nullptr);
        selectionPosts = 0;
        // A drag follows: a command press that deselects must not move the node, the others do.
        queue(KsLeftMouseDragged, DyPoint{inside(node).x + 20, inside(node).y}, c.flags);
        // The points are taken from the node before the press, 20 to the right of the place where
        // it is pressed.
        queue(KsLeftMouseUp, DyPoint{inside(node).x + 20, inside(node).y}, c.flags);
        EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, inside(node), c.flags).get()));
        EXPECT_EQ(selected(node), c.selectedAfter);
        EXPECT_EQ(selected(other), c.otherAfter);
        EXPECT_EQ(selectionPosts, c.posts);
        // Starts at 50 and is dragged by 20. The one case that ends deselected must stay at 50.
        EXPECT_EQ(positionOf(node).x, c.selectedAfter ? 70 : 50);
        // A case that starts no drag can leave its drag and release unread, and the next case's
        // loop would take them for its own.
        app->discardEventsMatchingMask(KsAnyEventMask);
    }
}

TEST_F(Tracking, DraggingMovesTheSelectionByWholeUnitsWithOneUndoStep) {
    GFNode* a = addNode(DyPoint{50, 50});
    GFNode* b = addNode(DyPoint{200, 200});
    GFNode* still = addNode(DyPoint{400, 400});
    view->__select(a, nullptr);
    view->__select(b, nullptr);
    undo->removeAllActions();
    // Taken once, because inside follows the node and would give another point after the move.
    const DyPoint p = inside(a);
    queue(KsLeftMouseDragged, DyPoint{p.x + 10.3, p.y + 4.1});
    queue(KsLeftMouseDragged, DyPoint{p.x + 30.6, p.y + 10.2});
    queue(KsLeftMouseUp, DyPoint{p.x + 30.6, p.y + 10.2});
    int contentNotices = 0;
    Ref<KsObject> t = KsNotificationCenter::defaultCenter().addObserverForName(
        GFGraphViewContentDidChangeNotification, view.get(), [&](const KsNotification&) { ++contentNotices; });
    EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, p).get()));
    KsNotificationCenter::defaultCenter().removeObserver(t.get());
    // The mouse travelled 30.6 and 10.2, the node 30 and 10: fractions are dropped, not rounded,
    // which would have given 81.
    EXPECT_EQ(positionOf(a), (DyPoint{80, 60}));
    EXPECT_EQ(positionOf(b), (DyPoint{230, 210}));
    EXPECT_EQ(positionOf(still), (DyPoint{400, 400}));
    // One entry for each of the two drag events; the release adds none.
    EXPECT_EQ(view->cursors, (std::vector<KsCursor*>(2, KsCursor::closedHandCursor())));
    EXPECT_EQ(KsCursor::currentCursor(), KsCursor::arrowCursor());
    EXPECT_GT(contentNotices, 0);
    EXPECT_EQ(app->queuedEventCount(), 0u);
    // A single undo takes back both nodes and both drag events, and canUndo then finds nothing
    // left.
    undo->undo();
    EXPECT_EQ(positionOf(a), (DyPoint{50, 50}));
    EXPECT_EQ(positionOf(b), (DyPoint{200, 200}));
    EXPECT_FALSE(undo->canUndo());
    undo->redo();
    EXPECT_EQ(positionOf(a), (DyPoint{80, 60}));
}

// A drag step redraws where the moved node and its connections were and are, not the whole
// window; what each step leaves on the screen is what a full redraw draws.
TEST_F(Tracking, ADragStepRedrawsOnlyWhatMovedAndLeavesTheFullPicture) {
    GFNode* a = addNode(DyPoint{60, 60}, 1, 1);
    GFNode* b = addNode(DyPoint{300, 120}, 1, 1);
    GFNode* far = addNode(DyPoint{420, 480}, 1, 1);
    graph->createConnectionFromPort(a->outputPorts()[0], b->inputPorts()[0]);
    graph->createConnectionFromPort(far->outputPorts()[0], far->inputPorts()[0]);
    // Uses up the damage left by the setup, which would otherwise be counted into the first step.
    window->display();
    // Also clears the damage between the steps, so each recorded rectangle belongs to one step and
    // does not pile up on the last.
    view->displaysEachStep = true;
    const DyPoint p = inside(a);
    queue(KsLeftMouseDragged, DyPoint{p.x + 20, p.y + 90});
    queue(KsLeftMouseDragged, DyPoint{p.x + 45, p.y + 160});
    queue(KsLeftMouseUp, DyPoint{p.x + 45, p.y + 160});
    EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, p).get()));
    ASSERT_EQ(view->damage.size(), 2u);
    for (const DyRect& step : view->damage) {
        // Half of the 600 by 600 window is 180000 square units; a view that simply marked itself
        // whole would exceed that.
        EXPECT_LT(step.size.width * step.size.height, 0.5 * 600 * 600);
        EXPECT_FALSE(DyRectIntersectsRect(step, view->boundsForNode(far))) << "an unmoved node out of the way";
    }
    EXPECT_EQ(view->stepsUnlikeAFullRedraw, 0);
}

TEST_F(Tracking, AKeyDuringANodeDragCommitsTheMoveAndIsThenHandled) {
    GFNode* a = addNode(DyPoint{50, 50});
    undo->removeAllActions();
    const DyPoint p = inside(a);
    queue(KsLeftMouseDragged, DyPoint{p.x + 20, p.y + 10});
    // Comes in the middle of the gesture, before any release, and so has to end the drag by
    // itself.
    app->postEvent(key(KsKeyDown, KsKeyCodeRightArrow).get());
    // Left over for the caller: the loop ends at the key and reads no further.
    queue(KsLeftMouseUp, DyPoint{p.x + 90, p.y + 90});
    queue(KsMouseMoved, DyPoint{p.x, p.y});
    EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, p).get()));
    EXPECT_EQ(positionOf(a), (DyPoint{75, 60})) << "the drag, then the arrow's nudge";
    // Two events were queued after the key. The release is still there, the mouse move is not.
    EXPECT_EQ(app->queuedEventCount(), 1u) << "the stray move is dropped";
    // Two separate undo steps: the first takes back the nudge, 75 to 70, the second the drag, 70
    // to 50.
    undo->undo();
    EXPECT_EQ(positionOf(a), (DyPoint{70, 60}));
    undo->undo();
    EXPECT_EQ(positionOf(a), (DyPoint{50, 50}));
    EXPECT_FALSE(undo->canUndo());
}

TEST_F(Tracking, TheRubberBandSpansThePressAndTheMouseAndCommandRemovesWhatItTouches) {
    GFNode* touched = addNode(DyPoint{20, 20});
    GFNode* kept = addNode(DyPoint{300, 300});
    GFNode* far = addNode(DyPoint{450, 100});
    view->__select(touched, nullptr);
    view->__select(kept, nullptr);
    // Up and left of the press: the band is the minimum corner with absolute extents.
    queue(KsLeftMouseDragged, DyPoint{15, 30}, KsCommandKeyMask);
    // The release carries the same modifier and point as the drag, so the band has one step only.
    queue(KsLeftMouseUp, DyPoint{15, 30}, KsCommandKeyMask);
    EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, DyPoint{40, 10}, KsCommandKeyMask).get()));
    ASSERT_EQ(view->bands.size(), 1u);
    // From the press at (40, 10) to the mouse at (15, 30): the corner is the smaller of each
    // coordinate, (15, 10), and the size the differences, 25 by 20.
    EXPECT_EQ(view->bands[0], (DyRect{{15, 10}, {25, 20}}));
    EXPECT_TRUE(DyRectIsEmpty(view->_selectionBounds()));
    EXPECT_FALSE(selected(touched));
    // Command works on what the band touches and on nothing else; a selected node outside it stays
    // selected.
    EXPECT_TRUE(selected(kept));
    EXPECT_FALSE(selected(far));

    // Without modifiers the band starts from nothing, and shrinking it gives back what it left.
    view->bands.clear();
    // Large enough to take in all three nodes; the next drag shrinks the band to the corner that
    // holds only the first.
    queue(KsLeftMouseDragged, DyPoint{500, 500});
    queue(KsLeftMouseDragged, DyPoint{100, 100});
    queue(KsLeftMouseUp, DyPoint{100, 100});
    selectionPosts = 0;
    EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, DyPoint{1, 1}).get()));
    EXPECT_TRUE(selected(touched));
    EXPECT_FALSE(selected(kept));
    EXPECT_FALSE(selected(far));
    // However many nodes come and go while the band changes, its steps post nothing.
    EXPECT_EQ(selectionPosts, 2) << "the clearing and the end of the band";
}

TEST_F(Tracking, StickyConnectionDragsConnectOnOptionClicksAndOnEscape) {
    GFNode* source = addNode(DyPoint{20, 20}, 0, 1);
    GFNode* t1 = addNode(DyPoint{250, 20}, 1, 0);
    GFNode* t2 = addNode(DyPoint{250, 200}, 1, 0);
    GFNode* t3 = addNode(DyPoint{250, 400}, 1, 0);
    GFPort* out = source->outputPorts()[0];
    const DyPoint a = anchor(out);
    // The press must land on the port and not on the node around it, or trackMouse would drag the
    // node instead.
    ASSERT_EQ(view->_portForPoint(a, source, view->boundsForNode(source)), out);
    // The loop needs mouse-moved events and turns them on for its own use. Starting from off makes
    // the check at the end mean something.
    ASSERT_FALSE(window->acceptsMouseMovedEvents());
    // A release on the spot enters sticky mode; moves show previews.
    queue(KsLeftMouseUp, a);
    // Moves and not drags, since no button is held in sticky mode. Each move sets the port that
    // the following option click or Escape connects.
    queue(KsMouseMoved, anchor(t1->inputPorts()[0]));
    queue(KsLeftMouseDown, anchor(t1->inputPorts()[0]), KsAlternateKeyMask);
    queue(KsMouseMoved, anchor(t2->inputPorts()[0]));
    queue(KsLeftMouseDown, anchor(t2->inputPorts()[0]), KsAlternateKeyMask);
    queue(KsMouseMoved, anchor(t3->inputPorts()[0]));
    app->postEvent(key(KsKeyDown, KsKeyCodeEscape).get());
    EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, a).get()));
    EXPECT_EQ(graph->connections().size(), 3u);
    // The count alone could be met by two connections to the same input, so each target is looked
    // up by its port.
    for (GFNode* t : {t1, t2, t3}) {
        bool found = false;
        for (GFConnection* c : graph->connections())
            found |= c->sourcePort() == out && c->destinationPort() == t->inputPorts()[0];
        EXPECT_TRUE(found);
    }
    EXPECT_FALSE(window->acceptsMouseMovedEvents()) << "restored at the end";
    EXPECT_EQ(view->_connectionPort(), nullptr);
    EXPECT_EQ(view->_previewConnection(), nullptr);
}

// The cases share one graph and build on each other, so their order matters: the third makes the
// connection that the fourth finds already there, and the fifth adds a second one. Connection
// counts are therefore running totals.
TEST_F(Tracking, APlainConnectionDragConnectsOnlyOverAnAcceptingPort) {
    GFNode* source = addNode(DyPoint{20, 20}, 0, 1);
    GFNode* target = addNode(DyPoint{250, 20}, 1, 1);
    GFPort* out = source->outputPorts()[0];
    const DyPoint a = anchor(out);
    struct Case {
        const char* name;
        DyPoint release;
        bool escape;
        size_t connections;
        bool connects;
    } cases[] = {
        {"released over nothing", DyPoint{150, 500}, false, 0, false},
        {"escape over nothing", DyPoint{150, 500}, true, 0, false},
        {"released over an input", anchor(target->inputPorts()[0]), false, 1, true},
        {"released over the input it already feeds", anchor(target->inputPorts()[0]), false, 1, false},
        {"escape over an accepting port", anchor(target->outputPorts()[0]), true, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue(KsLeftMouseDragged, c.release);
        if (c.escape)
            app->postEvent(key(KsKeyDown, KsKeyCodeEscape).get());
        else
            queue(KsLeftMouseUp, c.release);
        // Called directly with the port, past the hit test of trackMouse. The result tells whether
        // this drag made a connection, so repeating an existing one gives false while the count
        // stays at 1.
        EXPECT_EQ(view->trackConnection(mouse(KsLeftMouseDown, a).get(), out, a), c.connects);
        EXPECT_EQ(graph->connections().size(), c.connections);
        EXPECT_EQ(app->queuedEventCount(), 0u);
    }
    // A double click on the port drops its connections.
    EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, a, 0, 2).get()));
    // Both connections made by the cases go at once. No release was queued, as the double click is
    // handled without a tracking loop.
    EXPECT_EQ(graph->connections().size(), 0u);
    EXPECT_EQ(app->queuedEventCount(), 0u);
}

TEST_F(Tracking, ArrowKeysNudgeTheSelectionAsOneUndoStepAndStayInsideTheView) {
    GFNode* a = addNode(DyPoint{100, 100});
    GFNode* b = addNode(DyPoint{200, 150});
    view->__select(a, nullptr);
    view->__select(b, nullptr);
    // A plain arrow moves by 5 and one with shift by 50. The view's y grows downwards, so up is
    // negative.
    struct Case {
        uint16_t code;
        uint64_t flags;
        double dx, dy;
    } cases[] = {{KsKeyCodeUpArrow, 0, 0, -5},
                 {KsKeyCodeUpArrow, KsShiftKeyMask, 0, -50},
                 {KsKeyCodeLeftArrow, 0, -5, 0},
                 {KsKeyCodeRightArrow, KsShiftKeyMask, 50, 0},
                 {KsKeyCodeDownArrow, 0, 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const DyPoint before = positionOf(b);
        EXPECT_TRUE(view->handleKeyDown(key(KsKeyDown, c.code, c.flags).get()));
        const DyPoint after = positionOf(b);
        EXPECT_EQ(after.x - before.x, c.dx);
        EXPECT_EQ(after.y - before.y, c.dy);
        // Where the first node stands after the move; the single undo must take it away from here
        // as well.
        const DyPoint undoneA = positionOf(a);
        undo->undo();
        EXPECT_EQ(positionOf(b), before) << "both nodes in one step";
        EXPECT_NE(positionOf(a), undoneA);
        // Redone so that the cases add up. After all five the second node stands at (245, 100),
        // having started from (200, 150).
        undo->redo();
    }
    // Under alignment a vertical step is at least one row, so that the snapped node moves.
    view->setAlignNodes(true);
    const double y = view->boundsForNode(b).origin.y;
    EXPECT_TRUE(view->handleKeyDown(key(KsKeyDown, KsKeyCodeUpArrow).get()));
    // One whole row of 12 instead of the plain step of 5.
    EXPECT_EQ(view->boundsForNode(b).origin.y, y - 12);
    view->setAlignNodes(false);

    // A move that would take the selection within 10 of the edge is refused.
    view->__deselect(b, nullptr);
    // Read from the view and not assumed to start at 0, since the limit is measured from the edge
    // of these bounds.
    const DyRect inBounds = view->bounds();
    // At 12 from the left edge a step of 5 would leave 7, less than the 10 required.
    a->userInfo().set("position", GFValueWithPoint(DyPoint{inBounds.origin.x + 12, 300}));
    const DyPoint before = positionOf(a);
    // A refused move still counts as handled, so the key is not passed on.
    EXPECT_TRUE(view->handleKeyDown(key(KsKeyDown, KsKeyCodeLeftArrow).get()));
    EXPECT_EQ(positionOf(a), before);
    // Nothing selected: consumed, nothing moves.
    view->__deselect(a, nullptr);
    EXPECT_TRUE(view->handleKeyDown(key(KsKeyDown, KsKeyCodeRightArrow).get()));
    EXPECT_EQ(positionOf(a), before);
    // A key the canvas has no use for is reported as not handled.
    EXPECT_FALSE(view->handleKeyDown(key(KsKeyDown, KsKeyCodeA).get()));
}

TEST_F(Tracking, TheSpaceBarTurnsPressesAndArrowsIntoScrolling) {
    // Far larger than the 600 by 600 scroll view, so that there is room to scroll both ways from
    // (300, 300).
    view->setFrameSize(DySize{2000, 2000});
    view->setBounds(DyRect{{0, 0}, {2000, 2000}});
    KsClipView* clip = scroll->contentView();
    clip->scrollToPoint(DyPoint{300, 300});
    scroll->reflectScrolledClipView();
    // Space works as a mode that lasts until its key-up; the presses and arrows below are sent
    // while it is held.
    EXPECT_TRUE(view->handleKeyDown(key(KsKeyDown, KsKeyCodeSpace).get()));
    ASSERT_TRUE(view->_isSpaceDown());
    EXPECT_EQ(scroll->documentCursor(), KsCursor::openHandCursor());
    EXPECT_TRUE(view->handleKeyDown(key(KsKeyDown, KsKeyCodeRightArrow).get()));
    EXPECT_EQ(clip->bounds().origin, (DyPoint{305, 300}));
    // Scrolling also records the scroll position and the zoom factor in the graph's own userInfo.
    EXPECT_TRUE(graph->userInfo().contains("scrolling"));
    EXPECT_TRUE(graph->userInfo().contains("zoomFactor"));

    // Plain window points, not made with mouse or queue: those convert through the view, whose
    // content moves under the hand during this drag.
    const DyPoint w0{100, 100};
    app->postEvent(KsEvent::makeMouse(KsLeftMouseDragged, DyPoint{140, 100}).get());
    app->postEvent(KsEvent::makeMouse(KsLeftMouseUp, DyPoint{140, 100}).get());
    EXPECT_TRUE(view->trackMouse(KsEvent::makeMouse(KsLeftMouseDown, w0).get()));
    // The hand moves 40 to the right, so the clip origin goes 40 to the left, from 305 to 265.
    EXPECT_EQ(clip->bounds().origin, (DyPoint{265, 300})) << "the content follows the hand";
    // Back to the open hand and not the arrow, because the space bar is still down.
    EXPECT_EQ(KsCursor::currentCursor(), KsCursor::openHandCursor());

    EXPECT_TRUE(view->handleKeyUp(key(KsKeyUp, KsKeyCodeSpace).get()));
    EXPECT_FALSE(view->_isSpaceDown());
    EXPECT_EQ(scroll->documentCursor(), KsCursor::arrowCursor());
    EXPECT_EQ(KsCursor::currentCursor(), KsCursor::arrowCursor());
}

TEST_F(Tracking, HoldingEqualsFitsEverythingUntilItsRelease) {
    addNode(DyPoint{20, 20});
    // Far enough from the first node that both cannot fit in 600 units at full size, so fitting
    // has to zoom out.
    addNode(DyPoint{1500, 1500});
    view->_setZoomFactor(1.0f);
    const float zoom = view->_zoomFactor();
    EXPECT_TRUE(view->handleKeyDown(key(KsKeyDown, KsKeyCodeEqual).get()));
    const float fitted = view->_zoomFactor();
    EXPECT_LT(fitted, zoom);
    // A value that is neither the saved nor the fitted zoom, so that either mistake by the repeat
    // would show.
    view->_setZoomFactor(2.0f);
    EXPECT_TRUE(view->handleKeyDown(key(KsKeyDown, KsKeyCodeEqual, 0, true).get()));
    EXPECT_FLOAT_EQ(view->_zoomFactor(), 2.0f) << "a repeat neither saves nor fits again";
    EXPECT_TRUE(view->handleKeyUp(key(KsKeyUp, KsKeyCodeEqual).get()));
    // Back to the zoom from before the first press, whatever happened to it while the key was
    // held.
    EXPECT_FLOAT_EQ(view->_zoomFactor(), zoom);
}

TEST_F(Tracking, DraggingANoteByItsTitleMovesItAndByItsCornerResizesItWithOneUndoStep) {
    const DyRect f0{{100, 100}, {100, 100}};
    auto centre = [](DyRect r) { return DyPoint{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}; };
    const std::string text = "note";
    // The drag is added to the origin for the title and to the size for the corner. From 100 by
    // 100, a corner drag of (-80, -80) would give 20 by 20 and stops at the minimum of 50 by 50.
    // In the body nothing changes, and the checks below recognise that case by expected being
    // equal to f0.
    struct Case {
        const char* name;
        DyPoint press;
        DySize drag;
        DyRect expected;
    } cases[] = {
        {"title", centre(view->titlebarBoundsForNote(&text, f0)), {30, 20}, {{130, 120}, {100, 100}}},
        {"corner, up and left past the minimum",
         centre(view->resizeBoundsForNote(&text, f0)),
         {-80, -80},
         {{100, 100}, {50, 50}}},
        {"corner, outwards", centre(view->resizeBoundsForNote(&text, f0)), {40, 10}, {{100, 100}, {140, 110}}},
        {"body", DyPoint{150, f0.origin.y + f0.size.height / 2 + 5}, {30, 20}, f0},
    };
    // Looks the note up in the graph at each call, so it sees the current value even after the
    // note has been replaced.
    auto frame = [&] {
        const KsDictionary* note = (*graph->userInfo().findArray("noteList"))[0].getIfDictionary();
        return *GFRectFromValue(note->find("bounds"));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KsDictionary note = GFMakeNote(text, f0, KsRGBA{1, 1, 0.6, 1});
        // Replaces the whole list, so each case starts with a single note at f0.
        graph->userInfo().set("noteList", KsValue(KsArray{KsValue(note)}));
        undo->removeAllActions();
        const DyPoint end{c.press.x + c.drag.width, c.press.y + c.drag.height};
        queue(KsLeftMouseDragged, end);
        queue(KsLeftMouseUp, end);
        EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, c.press).get()));
        EXPECT_EQ(frame(), c.expected);
        for (DyRect band : view->bands) EXPECT_TRUE(DyRectIsEmpty(band)) << "no rubber band over a note";
        // A press in the body reads nothing, the drags read to the release.
        EXPECT_EQ(app->queuedEventCount(), c.expected == f0 ? 2u : 0u);
        // A drag that changes the note leaves one undo step; the press in the body leaves none.
        EXPECT_EQ(undo->canUndo(), !(c.expected == f0));
        undo->undo();
        EXPECT_EQ(frame(), f0);
        // Removes the drag and release that the body case leaves unread.
        app->discardEventsMatchingMask(KsAnyEventMask);
    }
}

TEST_F(Tracking, ADoubleClickOnANoteTitleEditsItsTextAsOneUndoableChange) {
    const DyRect f0{{100, 100}, {160, 100}};
    KsDictionary n = GFMakeNote("old", f0, KsRGBA{1, 1, 0.6, 1});
    GFGraphSetNote(graph.get(), &n, 0);
    undo->removeAllActions();
    auto text = [&] { return *(*graph->userInfo().findArray("noteList"))[0].getIfDictionary()->findString("string"); };
    const std::string old = "old";
    const DyRect title = view->titlebarBoundsForNote(&old, f0);
    const DyPoint inTitle{title.origin.x + 5, title.origin.y + title.size.height / 2};
    // The keys are queued before the double click because the string editor runs inside trackMouse
    // and takes them from the queue. The return ends the editing.
    vxtest::queueStringEditorKeys(u"new\r");
    EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, inTitle, 0, 2).get()));
    // Not "oldnew": the typed text takes the place of the old one.
    EXPECT_EQ(text(), "new");
    EXPECT_EQ(app->queuedEventCount(), 0u);
    undo->undo();
    EXPECT_EQ(text(), "old");
    // A double click in the body edits nothing and reads no event.
    EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, DyPoint{150, 180}, 0, 2).get()));
    // A wrongly opened editor would have to read events, and none are queued here.
    EXPECT_EQ(text(), "old");
}

TEST_F(Tracking, PinchesAndOptionWheelsZoomTheCanvas) {
    addNode(DyPoint{20, 20});
    view->_setZoomFactor(1.0f);
    struct Case {
        const char* name;
        int32_t type;
        double amount;
        uint64_t flags;
        bool editor;
        // Only the sign of the zoom change is checked, 1 for in, -1 for out and 0 for none, so the
        // cases do not depend on the zoom speed.
        int direction;
    } cases[] = {
        {"pinch out", KsEventTypeMagnify, 0.1, 0, false, 1},
        {"pinch in", KsEventTypeMagnify, -0.1, 0, false, -1},
        {"option wheel in an editor", KsScrollWheel, 2, KsAlternateKeyMask, true, 1},
        {"option wheel without an editor", KsScrollWheel, 2, KsAlternateKeyMask, false, 0},
        {"plain wheel in an editor", KsScrollWheel, 2, 0, true, 0},
    };
    // A plain object will do, as the wheel cases only depend on whether the view has an editor at
    // all.
    Ref<KsObject> editor = makeRef<KsObject>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->_setGraphEditor(c.editor ? editor.get() : nullptr);
        view->_setZoomFactor(1.0f);
        Ref<KsEvent> e = mouse(c.type, DyPoint{100, 100}, c.flags, 0);
        e->setMagnification(c.amount);
        // Pinches get no scroll deltas, so a zoom in those cases can only come from the
        // magnification.
        e->setDeltas(0, c.type == KsScrollWheel ? c.amount : 0);
        if (c.type == KsScrollWheel)
            view->scrollWheel(e.get());
        else
            view->magnifyWithEvent(e.get());
        const float z = view->_zoomFactor();
        // A change within 0.0001 of 1 counts as none, which leaves room for float rounding.
        EXPECT_EQ(z > 1.0001f ? 1 : z < 0.9999f ? -1 : 0, c.direction) << z;
    }
    // The editor is a local of this test, so the view must not be left pointing at it.
    view->_setGraphEditor(nullptr);
}

// Opens graphs it is asked to.
class OpeningEditor : public KsObject, public GFGraphEditing {
public:
    // Records the graph without opening it; the pointers are only compared, never followed.
    void setGraph(GFGraph* graph) override { opened.push_back(graph); }
    std::vector<GFGraph*> opened;
};

TEST_F(Tracking, ACommandDoubleClickOnANodeIsPostedWithTheNodeAndAPlainOneOpensASubgraph) {
    GFNode* node = addNode(DyPoint{50, 50});
    std::vector<KsObject*> clicked;
    Ref<KsObject> t = KsNotificationCenter::defaultCenter().addObserverForName(
        GFGraphViewNodeDoubleClickedWithModifiersNotification, view.get(), [&](const KsNotification& n) {
            const KsValue* v = n.userInfo().find("clickedNode");
            // A missing entry is recorded as null, which makes the comparison below fail instead
            // of crashing here.
            clicked.push_back(v ? v->getIfObject() : nullptr);
        });
    EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, inside(node), KsCommandKeyMask, 2).get()));
    // Without command a node that opens nothing leaves the press to the toolkit.
    EXPECT_FALSE(view->trackMouse(mouse(KsLeftMouseDown, inside(node), 0, 2).get()));
    KsNotificationCenter::defaultCenter().removeObserver(t.get());
    // Exactly one entry, so the plain double click posted nothing.
    EXPECT_EQ(clicked, (std::vector<KsObject*>{node}));
    EXPECT_EQ(app->queuedEventCount(), 0u);

    Ref<GFGraph> inner = GFNode::make<GFGraph>();
    // The position is set by hand because addNode only makes TrackedNode; it keeps the subgraph
    // clear of the node at (50, 50).
    inner->userInfo().set("position", GFValueWithPoint(DyPoint{300, 300}));
    ASSERT_TRUE(graph->addNode(inner.get()));
    Ref<OpeningEditor> editor = makeRef<OpeningEditor>();
    view->_setGraphEditor(editor.get());
    EXPECT_TRUE(view->trackMouse(mouse(KsLeftMouseDown, inside(inner.get()), 0, 2).get()));
    // The subgraph itself is handed to the editor, compared by identity.
    EXPECT_EQ(editor->opened, std::vector<GFGraph*>{inner.get()});
    view->_setGraphEditor(nullptr);
}

}  // namespace gf_graph_view_tracking_test
