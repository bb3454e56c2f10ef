/*
 * Drives the shared graph inspector panel against an editor whose graph has two nodes, and checks
 * which panes it shows, how the panel is sized around them and whose undo manager it uses. Pane
 * sizes come from static data on the test actor, so a test sets them first and then calls
 * select(), which marks nodes and posts the notification that makes a visible inspector reload.
 * The NodePane tests reuse that fixture but call the shared node pane controller directly.
 * Inspector and controller outlive a test, so they are detached from its objects at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "editor/GFGraphEditorInspector.h"
#include "editor/GFGraphEditorView.h"
#include "editor/GFNodeActor.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/Exceptions.h"

namespace gf_graph_editor_inspector_test {

// The mask decides per axis whether the panel may grow: a pane sizable in width leaves the maximum
// width open, otherwise the panel's width is pinned to its minimum.
struct PaneShape {
    DySize size;
    uint32_t mask;
};

// An actor that supplies the panes the test sets.
class PaneActor : public GFNodeActor, public GFInspectorPaneProvider {
    KS_DECLARE_CLASS(PaneActor)
public:
    // Static because the tests never hold the actor itself: nodes return the one shared instance.
    // It is read when the inspector asks for panes, so a change has no effect until the next
    // select() or reload.
    static inline std::vector<PaneShape> shapes;
    static inline GFInspectorPanes last;
    static inline int resets = 0;
    // Makes new views on each call, so two selections of the same node get different pane objects,
    // titled from 1 upwards: two shapes give Pane 1 and Pane 2.
    GFInspectorPanes setupInspectorViewsForNode(GFNode*) override {
        last.clear();
        for (size_t i = 0; i < shapes.size(); ++i) {
            Ref<KsView> pane = KsView::make(DyRect{{0, 0}, shapes[i].size});
            pane->setAutoresizingMask(shapes[i].mask | KsViewMinXMargin);
            last.emplace_back("Pane " + std::to_string(i + 1), pane);
        }
        return last;
    }
    void resetInspectorViews() override { ++resets; }
};
KS_DEFINE_CLASS(PaneActor, GFNodeActor, nullptr)

class PaneNode : public GFNode {
    GF_NODE_CLASS(PaneNode, GFNode)
public:
    KsObject* nodeActorForView(KsObject*) override { return GFNodeActor::sharedActor<PaneActor>(); }
};
GF_REGISTER_NODE_CLASS(PaneNode)

// A node class whose description attribute the test sets.
class DescribedNode : public GFNode {
    GF_NODE_CLASS(DescribedNode, GFNode)
public:
    static inline std::string text;
    static std::optional<KsDictionary> attributes(KsClass*, const GFIdentifier&) {
        return KsDictionary{{"name", KsValue("Described")}, {"description", KsValue(text)}};
    }
    static void describeClass(GFNodeClassBuilder& c) { c.attributes(&DescribedNode::attributes); }
};
GF_REGISTER_NODE_CLASS(DescribedNode)

class Inspector : public ::testing::Test {
protected:
    void SetUp() override {
        previous = TxSetTextMeasurer(&measurer);
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRect{{0, 0}, {500, 400}}, KsTitledWindowMask);
        editor = GFGraphEditorView::make(DyRect{{0, 0}, {500, 400}});
        window->contentView()->addSubview(editor.get());
        graph = GFNode::make<GFGraph>();
        graph->setUndoManager(makeRef<KsUndoManager>().get());
        for (int i = 0; i < 2; ++i) {
            Ref<PaneNode> n = GFNode::make<PaneNode>();
            graph->addNode(n.get());
            // A borrowed pointer: the local reference ends with this pass, and from then on the
            // graph keeps the node alive.
            nodes.push_back(n.get());
        }
        editor->setGraph(graph.get());
        PaneActor::shapes = {{{250, 300}, KsViewNotSizable}};
        inspector = GFGraphEditorInspector::sharedInspector();
        inspector->show();
        inspector->setGraphEditor(editor.get());
    }
    // The shared inspector lives on after the fixture, so it has to let go of the editor before
    // the editor, graph and window are released. The measurer is a member of the fixture and must
    // not stay installed past its end.
    void TearDown() override {
        inspector->hide();
        inspector->setGraphEditor(nullptr);
        editor->setGraph(nullptr);
        window->close();
        KsApplication::setShared(nullptr);
        TxSetTextMeasurer(previous);
    }
    // Imitates a user selection: old marks are cleared, then the key is set with a null value,
    // since its presence is what counts. The notification tells the inspector to reload, so the
    // marks have to be in place before it is posted.
    void select(std::vector<GFNode*> selected) {
        for (GFNode* n : graph->nodes()) n->userInfo().remove(".selected");
        for (GFNode* n : selected) n->userInfo().set(".selected", KsValue::null());
        KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, editor->graphView());
    }
    DySize panelSize() const { return inspector->_window()->frame().size; }
    TxFixedAdvanceTextMeasurer measurer;
    const TxTextMeasurer* previous = nullptr;
    Ref<KsWindow> window;
    Ref<GFGraphEditorView> editor;
    Ref<GFGraph> graph;
    std::vector<GFNode*> nodes;
    GFGraphEditorInspector* inspector = nullptr;
};

constexpr double kLargest = std::numeric_limits<float>::max();

// The space for a pane is at least 300 by 400 and the panel adds 46 in height. The fixed 250 by
// 300 pane therefore gives a 300 by 446 panel with the pane at the top left, y = 400 - 300 = 100.
// A pane sizable along one axis only is centred on the other: 300 high in 400 gives y = 50, and
// 200 wide in 300 gives x = 50.
TEST_F(Inspector, PanesFitThePanelWithinTheirSizeRules) {
    struct Case {
        PaneShape pane;
        DySize paneSize, panel, minimum, maximum;
        DyPoint origin;
        bool resizable;
    };
    const Case cases[] = {
        // A fixed pane sits at the top, right under the band.
        {{{250, 300}, KsViewNotSizable}, {250, 300}, {300, 446}, {300, 446}, {300, 446}, {0, 100}, false},
        {{{250, 300}, KsViewWidthSizable | KsViewHeightSizable},
         {300, 400},
         {300, 446},
         {300, 446},
         {kLargest, kLargest},
         {0, 0},
         true},
        {{{500, 300}, KsViewWidthSizable}, {500, 300}, {500, 446}, {500, 446}, {kLargest, 446}, {0, 50}, true},
        {{{200, 600}, KsViewHeightSizable}, {200, 600}, {300, 646}, {300, 646}, {300, kLargest}, {50, 0}, true},
    };
    for (const Case& c : cases) {
        PaneActor::shapes = {c.pane};
        select({nodes[0]});
        ASSERT_EQ(inspector->panes().size(), 1u);
        KsView* pane = inspector->currentView();
        ASSERT_TRUE(pane);
        EXPECT_EQ(pane->frame().size, c.paneSize);
        EXPECT_EQ(pane->frame().origin, c.origin);
        EXPECT_EQ(panelSize(), c.panel);
        EXPECT_EQ(inspector->_window()->minSize(), c.minimum);
        EXPECT_EQ(inspector->_window()->maxSize(), c.maximum);
        EXPECT_EQ((inspector->_window()->styleMask() & KsResizableWindowMask) != 0, c.resizable);
        EXPECT_EQ(inspector->_window()->title(), GFNameForNode(nodes[0]));
        // Moves the inspector off node 0, so that the next case begins with a change of target and
        // not with a reload for the same node.
        select({});
    }
}

TEST_F(Inspector, TwoSelectedNodesEmptyItAndOneShowsItsPanes) {
    select({nodes[0], nodes[1]});
    EXPECT_TRUE(inspector->panes().empty());
    EXPECT_FALSE(inspector->emptyText()->isHidden());
    EXPECT_EQ(inspector->menu()->itemTitles(), std::vector<std::string>{inspector->emptyText()->stringValue()});
    EXPECT_EQ(panelSize(), (DySize{300, 446}));
    select({nodes[1]});
    EXPECT_EQ(inspector->targetNode(), nodes[1]);
    EXPECT_EQ(inspector->menu()->itemTitles(), std::vector<std::string>{"Pane 1"});
    EXPECT_TRUE(inspector->emptyText()->isHidden());
    EXPECT_EQ(inspector->_window()->undoManager(), nodes[1]->undoManager());
    // Nothing selected: the graph's panes (the generic pane) under the graph's undo manager.
    select({});
    ASSERT_EQ(inspector->panes().size(), 1u);
    EXPECT_EQ(inspector->targetNode(), nullptr);
    EXPECT_EQ(inspector->_window()->title(), "Inspector");
    EXPECT_EQ(inspector->_window()->undoManager(), graph->undoManager());
    // A hidden inspector does not follow; showing it reloads.
    inspector->hide();
    // The inspector is hidden when the notification comes, so its panes stay empty; show() then
    // reads the marks left on the nodes and finds node 0.
    select({nodes[0]});
    EXPECT_TRUE(inspector->panes().empty());
    inspector->show();
    EXPECT_EQ(inspector->targetNode(), nodes[0]);
}

// Steps through indices 0, 1, 2, back to 0 and then backwards to 2. Menu items count from 0 but
// their keys from 1, so the item at index 2 answers to 3.
TEST_F(Inspector, PaneActionsWrapAround) {
    PaneActor::shapes = {{{250, 300}, KsViewWidthSizable | KsViewHeightSizable},
                         {{300, 400}, KsViewNotSizable},
                         {{320, 420}, KsViewNotSizable}};
    select({nodes[0]});
    ASSERT_EQ(inspector->panes().size(), 3u);
    EXPECT_EQ(inspector->menu()->itemAtIndex(2)->keyEquivalent(), "3");
    inspector->_nextPanel();
    inspector->_nextPanel();
    EXPECT_EQ(inspector->menu()->indexOfSelectedItem(), 2);
    EXPECT_EQ(inspector->currentView(), inspector->panes()[2].second.get());
    inspector->_nextPanel();
    EXPECT_EQ(inspector->currentView(), inspector->panes()[0].second.get());
    inspector->_previousPanel();
    EXPECT_EQ(inspector->currentView(), inspector->panes()[2].second.get());
    PaneActor::shapes.resize(1);
    select({nodes[1]});
    KsView* only = inspector->currentView();
    inspector->_nextPanel();
    EXPECT_EQ(inspector->currentView(), only);
}

// Command-digit on a canvas brings the inspector to that canvas's editor and shows that pane.
TEST_F(Inspector, DigitKeysOnTheCanvasPickTheInspectorsPanes) {
    inspector->hide();
    inspector->setGraphEditor(nullptr);
    PaneActor::shapes = {
        {{250, 300}, KsViewNotSizable}, {{300, 400}, KsViewNotSizable}, {{320, 420}, KsViewNotSizable}};
    // Only the mark is set and nothing is posted: the inspector has to read the selection when it
    // is attached.
    nodes[0]->userInfo().set(".selected", KsValue::null());
    auto key = [](const char16_t* digit) {
        Ref<KsEvent> e = KsEvent::makeKey(KsKeyDown, digit);
        e->setModifierFlags(KsCommandKeyMask);
        return e;
    };
    window->makeFirstResponder(editor->graphView());
    window->sendEvent(key(u"3").get());
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_EQ(inspector->graphEditor(), editor.get());
    ASSERT_EQ(inspector->panes().size(), 3u);
    EXPECT_EQ(inspector->menu()->indexOfSelectedItem(), 2);
    EXPECT_EQ(inspector->currentView(), inspector->panes()[2].second.get());
    // A digit past the panes is not taken; the shown pane stays.
    EXPECT_FALSE(editor->graphView()->performKeyEquivalent(key(u"7").get()));
    EXPECT_EQ(inspector->currentView(), inspector->panes()[2].second.get());
    EXPECT_TRUE(editor->graphView()->performKeyEquivalent(key(u"1").get()));
    EXPECT_EQ(inspector->currentView(), inspector->panes()[0].second.get());
    // A canvas outside any editor leaves the digits alone.
    Ref<GFGraphView> loose = GFGraphView::make(DyRect{{0, 0}, {100, 100}});
    EXPECT_FALSE(loose->performKeyEquivalent(key(u"2").get()));
    EXPECT_EQ(inspector->currentView(), inspector->panes()[0].second.get());
}

TEST_F(Inspector, APaneResizedByTheUserKeepsItsSizeForTheSameTarget) {
    PaneActor::shapes = {{{250, 300}, KsViewWidthSizable | KsViewHeightSizable}};
    select({});  // the generic pane of the graph comes back as the same view on every reload
    KsView* pane = inspector->currentView();
    ASSERT_TRUE(pane);
    // Stands in for the user making the pane larger. The reload must find the same view for the
    // same target and keep 340 by 520, which makes the panel 520 + 46 = 566 high.
    pane->setFrameSize(DySize{340, 520});
    inspector->_reloadInspector();
    EXPECT_EQ(inspector->currentView(), pane);
    EXPECT_EQ(pane->frame().size, (DySize{340, 520}));
    EXPECT_EQ(panelSize(), (DySize{340, 566}));
}

TEST_F(Inspector, UndoInThePanelRunsOnTheInspectedObjectsManager) {
    select({nodes[0]});
    GFInspectorWindow* panel = inspector->_window();
    ASSERT_EQ(panel->undoManager(), nodes[0]->undoManager());
    // The change is recorded with the node's undo manager, which is the one the panel reports, so
    // the panel's Undo item becomes available while Redo stays off.
    nodes[0]->setUndoableValue(KsValue("Named"), "userInfo.name", true);
    Ref<KsMenuItem> undoItem = makeRef<KsMenuItem>("Undo", "undo:"), redoItem = makeRef<KsMenuItem>("Redo", "redo:");
    EXPECT_TRUE(panel->validateMenuItem(undoItem.get()));
    EXPECT_FALSE(panel->validateMenuItem(redoItem.get()));
    int selections = 0;
    Ref<KsObject> token = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(GFGraphViewSelectionDidChangeNotification), editor->graphView(),
        [&](const KsNotification&) { ++selections; });
    // Undoing through the panel also posts one selection change for the canvas. The observer is
    // removed straight after because it writes to a local variable.
    panel->undo();
    KsNotificationCenter::defaultCenter().removeObserver(token.get());
    EXPECT_FALSE(nodes[0]->_userInfo()->contains("name"));
    EXPECT_EQ(selections, 1);
    // The selection notification reloaded the inspector for the same node.
    EXPECT_EQ(panel->undoManager(), nodes[0]->undoManager());
}

using NodePane = Inspector;

TEST_F(NodePane, TitleAndNoteEditsGoThroughTheNodesUndoableSetter) {
    GFNodeInspectorViewsController* pane = GFNodeInspectorViewsController::sharedController();
    Ref<DescribedNode> node = GFNode::make<DescribedNode>();
    graph->addNode(node.get());
    GFInspectorPanes panes = pane->setupViewsForNode(node.get());
    ASSERT_EQ(panes.size(), 1u);
    EXPECT_EQ(pane->nameField_->stringValue(), "Described");
    struct Case {
        const char* typed;
        std::optional<std::string> stored;
    };
    // The class's own name typed in removes the given one.
    const Case cases[] = {{"My node", "My node"}, {"Described", std::nullopt}, {"Again", "Again"}, {"", std::nullopt}};
    for (const Case& c : cases) {
        pane->titleField_->setStringValue(c.typed);
        pane->titleEdited();
        const std::string* name = node->_userInfo() ? node->_userInfo()->findString("name") : nullptr;
        EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, c.stored) << c.typed;
    }
    pane->noteField_->setStringValue("remember");
    pane->noteEdited();
    EXPECT_EQ(*node->_userInfo()->findString("note"), "remember");
    // Changes the name without the pane; the state notification for the shown node is what must
    // bring the title field up to date.
    node->userInfo().set("name", KsValue("Given"));
    KsNotificationCenter::defaultCenter().post(GFStateDidChangeNotification, node.get());
    EXPECT_EQ(pane->titleField_->stringValue(), "Given");
    pane->resetTitle();
    EXPECT_FALSE(node->_userInfo()->contains("name"));
    EXPECT_EQ(pane->titleField_->stringValue(), "");

    node->userInfo().set(".protectedFromPatchRename", KsValue(true));
    uint64_t beeps = KsApplication::shared()->beepCount();
    pane->titleField_->setStringValue("Refused");
    pane->titleEdited();
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
    EXPECT_FALSE(node->_userInfo()->contains("name"));
    // The controller is shared, so it has to drop the node before the local reference to it ends.
    pane->resetInspectorViews();
    EXPECT_EQ(pane->targetNode(), nullptr);
}

// Ten lines fit the 212 taken off in the cases below, so the pane stays 400 high. Twenty lines
// need 275, which gives 400 + 275 - 212 = 463. At 300 words 34 lines would need 467.5; the text
// goes down to 9 points, where 28 lines need 315 and the pane becomes 503 high. Each height is
// counted from 400, not from the node shown before.
TEST_F(NodePane, LongDescriptionsMakeThePaneTallerAndThenSmaller) {
    GFNodeInspectorViewsController* pane = GFNodeInspectorViewsController::sharedController();
    // 11-point text: nine 5.5-wide words to a 260-wide line, 13.75 high; 9 points: eleven words,
    // 11.25 high.
    struct Case {
        int words;
        double height;
        double fontSize;
    };
    const Case cases[] = {
        {90, 400, 11},                      // 10 lines: 137.5
        {180, 400 + 20 * 13.75 - 212, 11},  // 20 lines: 275
        {300, 400 + 28 * 11.25 - 212, 9},   // 34 lines (467.5) in the small font, 28 in the mini one
    };
    for (const Case& c : cases) {
        DescribedNode::text.clear();
        // Each word is five characters with its space: 27.5 wide at 11 points and 22.5 at 9, hence
        // nine and eleven words to a 260-wide line.
        for (int i = 0; i < c.words; ++i) DescribedNode::text += "abcd ";
        Ref<DescribedNode> node = GFNode::make<DescribedNode>();
        pane->setupViewsForNode(node.get());
        EXPECT_EQ(pane->descriptionField_->stringValue(), DescribedNode::text);
        EXPECT_EQ(pane->informationView_->frame().size, (DySize{300, std::ceil(c.height)})) << c.words;
        EXPECT_EQ(pane->descriptionField_->fontSize(), c.fontSize) << c.words;
    }
    pane->resetInspectorViews();
}

TEST(NodePaneInterface, AMissingInterfaceRaises) {
    // Replaces the registered interface by a loader that reports failure, which the controller's
    // constructor has to turn into an exception. The registry is shared by the whole process, so
    // the real interface is registered again before the test ends.
    KsInterfaceRegistry::registerInterface("GFNodeActorInspectorViews",
                                           [](KsObject*, KsInterfaceContents&) { return false; });
    EXPECT_EQ(vxtest::reasonOf([] { makeRef<GFNodeInspectorViewsController>(); }),
              "-[GFNodeInspectorViewsController init]: Cannot find nib file");
    GFNodeInspectorViewsController::registerInterfaces();
    EXPECT_NO_THROW(makeRef<GFNodeInspectorViewsController>());
}

}  // namespace gf_graph_editor_inspector_test
