/*
 * Checks the context menus a graph view builds for nodes, notes and the bare canvas, and the keys
 * and swipes that move between graphs. describe() flattens a menu into strings, with keyOf()
 * turning titles back into interface-text keys, so one comparison covers item order, actions, tags
 * and submenu sizes. The tests share the canvas fixture's graph, view, undo manager and count of
 * selection posts, and add an editor that records the graphs it is told to show. Items are chosen
 * either by performing them directly or by installing a tracker that answers with one. Keys for
 * the name editor have to be queued before the publishing item is performed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/GFNodeActor.h"
#include "editor/GFStringEditor.h"
#include "platform/KsApp/KsMenu.h"
#include "tests/editor/GFCanvasTestFixture.h"
#include "tests/editor/StringEditorEvents.h"

namespace gf_graph_view_menu_test {

// Two inputs let a node be fed from two places at once: in the walk test b takes a on inputValue
// and d on inputOther.
class Menued : public GFNode {
    GF_NODE_CLASS(Menued, GFNode)
public:
    static void describeClass(GFNodeClassBuilder& c) {
        // The order of these calls is the order of the submenu entries: the tests take entry 0 as
        // inputValue and entry 1 as inputOther.
        c.port("inputValue", &Menued::inputValue);
        c.port("inputOther", &Menued::inputOther);
        c.port("outputValue", &Menued::outputValue);
    }
    GFPort* inputValue = nullptr;
    GFPort* inputOther = nullptr;
    GFPort* outputValue = nullptr;
};
GF_REGISTER_NODE_CLASS(Menued)

class OutputOnly : public GFNode {
    GF_NODE_CLASS(OutputOnly, GFNode)
public:
    static void describeClass(GFNodeClassBuilder& c) { c.port("outputValue", &OutputOnly::outputValue); }
    GFPort* outputValue = nullptr;
};
GF_REGISTER_NODE_CLASS(OutputOnly)

class Editor : public KsObject, public GFGraphEditing {
public:
    // Records the request instead of opening anything, so a test can check both which graphs were
    // shown and in what order.
    void setGraph(GFGraph* graph) override { shown.push_back(graph); }
    std::vector<GFGraph*> shown;
};

// The interface-string key whose text is the title, or the title itself.
std::string keyOf(const std::string& title) {
    // Expectations written with keys hold whatever text the interface shows. A menu item whose key
    // is missing from this list appears under its plain title, and a comparison with its key then
    // fails.
    static const char* const keys[] = {"NodeMenu_EditSubgraph",       "NodeMenu_PublishedInputs",
                                       "NodeMenu_PublishedOutputs",   "NodeMenu_SelectDownstream",
                                       "NodeMenu_DeselectDownstream", "NodeMenu_SelectUpstream",
                                       "NodeMenu_DeselectUpstream",   "NoteMenu_Edit",
                                       "GraphMenu_CreateSubgraph",    "GraphMenu_AddSubgraph",
                                       "GraphMenu_EditParent",        "GraphMenu_AddNote",
                                       "GraphMenu_ZoomToFit",         "GraphMenu_FitSelection"};
    // The first match wins, so two keys with the same text would both be reported as the earlier
    // one.
    for (const char* key : keys)
        if (GFInterfaceText(key) == title) return key;
    return title;
}

// "title key/action/tag" per item ("-" for a separator; "+alt" marks an alternate; "[n]" a
// submenu of n).
std::vector<std::string> describe(const KsMenu* menu) {
    std::vector<std::string> out;
    for (const Ref<KsMenuItem>& item : menu->items()) {
        if (item->isSeparatorItem()) {
            out.push_back("-");
            continue;
        }
        // An item without an action leaves its field empty, which gives two slashes in a row, as
        // in "NodeMenu_PublishedInputs//1002".
        std::string d = keyOf(item->title()) + "/" + item->action() + "/" + std::to_string(item->tag());
        if (item->isAlternate()) d += "+alt";
        // No brackets means that the item has no submenu at all, which is a different result from
        // "[0]", a submenu without entries.
        if (item->submenu()) d += "[" + std::to_string(item->submenu()->numberOfItems()) + "]";
        out.push_back(d);
    }
    return out;
}

class Menus : public GFCanvasTest {
protected:
    void SetUp() override {
        GFCanvasTest::SetUp();
        editor = makeRef<Editor>();
    }
    void TearDown() override {
        // The tracker is shared by all menus, and the ones set here may capture a test's locals by
        // reference, so it has to go before another test can open a menu.
        KsMenu::setTracker(nullptr);
        GFCanvasTest::TearDown();
    }
    template <class T = Menued>
    T* addNode(DyPoint at, bool select = false) {
        return addNodeOf<T>(at, select);
    }
    // The middle of the node across, but 8 units in from its top edge rather than halfway down.
    DyPoint centreOf(GFNode* node) {
        DyRect b = view->boundsForNode(node);
        return DyPoint{b.origin.x + b.size.width / 2, b.origin.y + 8};
    }
    // The keys wait in the queue until an editor reads them, hence the call before the menu item
    // is performed.
    void typeIntoEditor(const std::u16string& keys) { vxtest::queueStringEditorKeys(keys); }

    Ref<Editor> editor;
};

// The wiring is source to a.inputOther and a to b.inputValue. So a has neighbours both ways, b has
// them upstream and source has them downstream, which decides the walk items each menu offers.
TEST_F(Menus, TheNodeMenuOffersSubgraphsPublishingAndTheWalksThatTheConnectionsAllow) {
    Menued* a = addNode({50, 50});
    Menued* b = addNode({250, 50});
    OutputOnly* source = addNode<OutputOnly>({50, 300});
    ASSERT_TRUE(graph->createConnectionFromPort(a->outputValue, b->inputValue));
    ASSERT_TRUE(graph->createConnectionFromPort(source->outputValue, a->inputOther));
    Ref<GFGraph> inner = GFNode::make<GFGraph>();
    ASSERT_TRUE(graph->addNode(inner.get()));
    Ref<Menued> lone = GFNode::make<Menued>();
    // With its inputs protected the node loses the whole published-inputs item, not just the
    // entries in it: the last case expects the outputs item alone.
    lone->userInfo().set(".protectedInputPorts", KsValue(true));
    ASSERT_TRUE(graph->addNode(lone.get()));
    view->_setGraphEditor(editor.get());

    // Both are prefixes without a submenu count. Each case appends "[n]" for n port entries, or
    // nothing where the node has no such ports and the item carries no submenu.
    const std::string in = "NodeMenu_PublishedInputs//1002", out = "NodeMenu_PublishedOutputs//1003";
    // A deselect walk comes straight after its select walk, is marked as the alternate and has the
    // next tag: 1004 with 1005, 1006 with 1007.
    const std::string down = "NodeMenu_SelectDownstream/_selectDownstream:/1004",
                      undown = "NodeMenu_DeselectDownstream/_deselectDownstream:/1005+alt",
                      up = "NodeMenu_SelectUpstream/_selectUpstream:/1006",
                      unup = "NodeMenu_DeselectUpstream/_deselectUpstream:/1007+alt";
    struct Case {
        const char* name;
        GFNode* node;
        std::vector<std::string> items;
    } cases[] = {
        {"downstream first, then upstream", a, {in + "[2]", out + "[1]", down, undown, up, unup}},
        {"upstream only", b, {in + "[2]", out + "[1]", up, unup}},
        {"no inputs: the item has no entries", source, {in, out + "[1]", down, undown}},
        {"a graph the editor opens", inner.get(), {"NodeMenu_EditSubgraph/_editSubgraph:/1000", "-", in, out}},
        {"protected inputs", lone.get(), {out + "[1]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<KsMenu> menu = view->_menuForNode(c.node);
        EXPECT_EQ(describe(menu.get()), c.items);
        // Items that do something must aim at the actor of the node they were built for.
        // Separators and the two publishing items, which have no action of their own, are exempt.
        for (const Ref<KsMenuItem>& item : menu->items())
            EXPECT_TRUE(item->isSeparatorItem() || item->action().empty() ||
                        item->target() == view->nodeActorForNode(c.node));
    }

    // The entries of a published port are checked and name both ports.
    ASSERT_TRUE(graph->createProxyPortWithOriginalPort(a->inputValue, std::string("level")));
    Ref<KsMenu> menu = view->_menuForNode(a);
    // Item 0 is the published-inputs item, as the first case above established for this node.
    KsMenu* inputs = menu->itemAtIndex(0)->submenu();
    ASSERT_NE(inputs, nullptr);
    EXPECT_FALSE(inputs->autoenablesItems());
    EXPECT_EQ(inputs->itemAtIndex(0)->title(), "inputValue (\"level\")");
    EXPECT_EQ(inputs->itemAtIndex(0)->state(), KsOnState);
    EXPECT_EQ(inputs->itemAtIndex(1)->title(), "inputOther");
    EXPECT_EQ(inputs->itemAtIndex(1)->state(), KsOffState);

    // Opening the subgraph.
    menu = view->_menuForNode(inner.get());
    // Item 0 is the edit item here, because the menu of a graph node begins with it (tag 1000).
    KsMenu::performActionForItem(menu->itemAtIndex(0));
    EXPECT_EQ(editor->shown, std::vector<GFGraph*>{inner.get()});
}

// The graph holds the cycle a to b to c and back to a, a node d that feeds b from outside the
// cycle, and a node connected to itself. A walk that did not remember where it had been would run
// forever on the last two forms of loop.
TEST_F(Menus, WalksSelectAndDeselectEverythingUpOrDownstreamOnceAndStopAtCycles) {
    Menued* a = addNode({50, 50});
    Menued* b = addNode({200, 50});
    Menued* c = addNode({350, 50});
    Menued* d = addNode({50, 300});
    Menued* self = addNode({300, 300});
    ASSERT_TRUE(graph->createConnectionFromPort(a->outputValue, b->inputValue));
    ASSERT_TRUE(graph->createConnectionFromPort(b->outputValue, c->inputValue));
    ASSERT_TRUE(graph->createConnectionFromPort(c->outputValue, a->inputOther));
    ASSERT_TRUE(graph->createConnectionFromPort(d->outputValue, b->inputOther));
    ASSERT_TRUE(graph->createConnectionFromPort(self->outputValue, self->inputValue));
    // Adding and connecting the nodes may have filled the undo stack. Emptying it makes the last
    // check speak of the walks alone.
    undo->removeAllActions();
    // Finds the item by tag, since its index shifts with the connections a node has. A failed
    // ASSERT leaves this lambda but not the test around it.
    auto choose = [&](GFNode* node, int64_t tag) {
        Ref<KsMenu> menu = view->_menuForNode(node);
        KsMenuItem* item = menu->itemWithTag(tag);
        ASSERT_NE(item, nullptr) << tag;
        // Reset right before the action, so the count shows one post for the whole walk however
        // many nodes it changed.
        selectionPosts = 0;
        EXPECT_TRUE(KsMenu::performActionForItem(item));
        EXPECT_EQ(selectionPosts, 1);
    };
    // Collects in the order of the graph's node list, which is the order of the addNode() calls,
    // not the order of the walk. That is why the walk b, c, a is expected as {a, b, c}.
    auto selection = [&] {
        std::vector<GFNode*> out;
        for (GFNode* n : graph->nodes())
            if (isSelected(n)) out.push_back(n);
        return out;
    };
    choose(b, 1004);
    EXPECT_EQ(selection(), (std::vector<GFNode*>{a, b, c})) << "the cycle comes back to b and stops";
    // Upstream of a lie c, then b, then a again and d. Being unselected already, d is passed over
    // without harm.
    choose(a, 1007);
    EXPECT_EQ(selection(), std::vector<GFNode*>{}) << "a, c, b and d lie upstream of a";
    // Starting outside the cycle, the walk takes d itself, then b, c and a, and stops when it
    // meets b a second time.
    choose(d, 1004);
    EXPECT_EQ(selection(), (std::vector<GFNode*>{a, b, c, d}));
    choose(d, 1005);
    EXPECT_EQ(selection(), std::vector<GFNode*>{});
    // A node feeding only itself has only the downstream pair, and reaches only itself.
    EXPECT_EQ(view->_menuForNode(self)->itemWithTag(1006), nullptr);
    choose(self, 1004);
    EXPECT_EQ(selection(), std::vector<GFNode*>{self});
    EXPECT_FALSE(undo->canUndo()) << "selection walks are not undoable";
}

// b publishes the key "Input_Image" beforehand, so the key derived from the display name "Input
// Image" of a's port collides and gets the suffix "_1".
TEST_F(Menus, PublishingAsksForANameMakesItsKeyUniqueAndUnpublishesACheckedEntry) {
    Menued* a = addNode({100, 100});
    Menued* b = addNode({100, 300});
    a->inputValue->userInfo().set("name", KsValue("Input Image"));
    ASSERT_TRUE(graph->createProxyPortWithOriginalPort(b->inputValue, std::string("Input_Image")));
    undo->removeAllActions();
    Ref<KsMenu> menu;
    // Builds a new menu per call, because an entry shows whether its port was published when the
    // menu was made. The menu is held outside the lambda since the returned item is a bare pointer
    // into it.
    auto entry = [&](size_t index) {
        menu = view->_menuForNode(a);
        return menu->itemAtIndex(0)->submenu()->itemAtIndex(index);
    };

    // Accepted unchanged: the key is made unique and no name is stored.
    typeIntoEditor(u"\r");
    KsMenu::performActionForItem(entry(0));
    GFPort* published = graph->proxyPortForOriginalPort(a->inputValue);
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(*published->key(), "Input_Image_1");
    ASSERT_NE(published->userInfo().findString("name"), nullptr);
    EXPECT_EQ(*published->userInfo().findString("name"), "Input Image");
    // The editor consumed the queued return; a key left over would be read by the next editor to
    // open.
    EXPECT_EQ(app->queuedEventCount(), 0u);
    undo->undo();
    EXPECT_FALSE(undo->canUndo()) << "publishing was the only change";
    EXPECT_EQ(graph->proxyPortForOriginalPort(a->inputValue), nullptr);
    // Publishes the port again, so that the next entry(0) is a checked one and performing it
    // unpublishes.
    undo->redo();
    // A checked entry unpublishes at once, without the editor.
    KsMenu::performActionForItem(entry(0));
    EXPECT_EQ(graph->proxyPortForOriginalPort(a->inputValue), nullptr);

    // A typed name is stored with undo.
    typeIntoEditor(u"Gain\r");
    // Entry 1 is inputOther, which is still unpublished and has no name set, so key and name can
    // both come only from the typed "Gain".
    KsMenu::performActionForItem(entry(1));
    published = graph->proxyPortForOriginalPort(a->inputOther);
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(*published->key(), "Gain");
    ASSERT_NE(published->userInfo().findString("name"), nullptr);
    EXPECT_EQ(*published->userInfo().findString("name"), "Gain");

    // A node that protects its port names publishes under the display name, asking nothing.
    b->userInfo().set(".protectedFromPortRename", KsValue(true));
    menu = view->_menuForNode(b);
    KsMenu::performActionForItem(menu->itemAtIndex(0)->submenu()->itemAtIndex(1));
    ASSERT_NE(graph->proxyPortForOriginalPort(b->inputOther), nullptr);
    EXPECT_EQ(*graph->proxyPortForOriginalPort(b->inputOther)->key(), "inputOther");
}

// The installed tracker records each menu the view brings up and returns null, which stands for
// choosing nothing. The number of recorded menus therefore tells whether a press opened one.
TEST_F(Menus, ARightPressPicksTheMenuOfWhatLiesUnderItAndQuietlySelectsAnUnselectedNode) {
    Menued* a = addNode({50, 50}, true);
    Menued* b = addNode({300, 50});
    KsDictionary note = GFMakeNote("n", DyRect{{100, 300}, {200, 100}}, KsRGBA{1, 1, 0.5, 1});
    GFGraphSetNote(graph.get(), &note, 0);
    // The canvas menu expected below contains the item that leads to the parent, so the graph is
    // put inside one.
    Ref<GFGraph> parent = GFNode::make<GFGraph>();
    ASSERT_TRUE(parent->addNode(graph.get()));
    std::vector<std::vector<std::string>> shown;
    KsMenu::setTracker([&](KsMenu* menu, KsEvent*, KsView*) -> KsMenuItem* {
        shown.push_back(describe(menu));
        return nullptr;
    });
    // Points are given in canvas units. Converting them to a null view yields the window
    // coordinates a mouse event carries.
    auto press = [&](DyPoint p) {
        view->rightMouseDown(KsEvent::makeMouse(KsRightMouseDown, view->convertPointToView(p, nullptr), 0, 1).get());
    };
    selectionPosts = 0;
    press(centreOf(b));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].front(), "NodeMenu_PublishedInputs//1002[2]");
    EXPECT_TRUE(isSelected(b));
    EXPECT_FALSE(isSelected(a));
    // The press moved the selection from a to b, yet no selection change was posted.
    EXPECT_EQ(selectionPosts, 0);

    // A control press over the note asks for its menu too.
    view->mouseDown(
        KsEvent::makeMouse(KsLeftMouseDown, view->convertPointToView(DyPoint{150, 350}, nullptr), KsControlKeyMask, 1)
            .get());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].front(), "NoteMenu_Edit/_editNote:/0");
    EXPECT_EQ(app->queuedEventCount(), 0u);

    // The canvas menu needs a graph editor.
    press(DyPoint{500, 500});
    // The point lies clear of both nodes and the note. The count stays at 2 because no menu came
    // up without an editor.
    EXPECT_EQ(shown.size(), 2u);
    view->_setGraphEditor(editor.get());
    press(DyPoint{500, 500});
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2],
              (std::vector<std::string>{
                  "GraphMenu_CreateSubgraph/_createSubgraphFromSelection:/1000", "-",
                  "GraphMenu_EditParent/_editParentGraph:/1001", "-", "GraphMenu_AddNote/_addNote:/1002", "-",
                  "GraphMenu_ZoomToFit/_zoomToFitAll/1004", "GraphMenu_FitSelection/_zoomToFitSelection/1003"}));
    // With b still selected the first item read "CreateSubgraph"; with an empty selection the same
    // action and tag appear under "AddSubgraph".
    view->_deselectAll();
    EXPECT_EQ(describe(view->menuForGraph().get()).front(), "GraphMenu_AddSubgraph/_createSubgraphFromSelection:/1000");

    // Choosing from the canvas menu reaches the view through the responder chain.
    KsMenu::setTracker([](KsMenu* menu, KsEvent*, KsView*) { return menu->itemWithTag(1002); });
    // The add-note action is sent along the responder chain, so the view has to be first responder
    // for it to arrive.
    window->makeFirstResponder(view.get());
    press(DyPoint{500, 500});
    // One note was there from the start and the chosen item added the second.
    EXPECT_EQ(graph->userInfo().findArray("noteList")->size(), 2u);
    // The view lets go of the graph and the graph leaves its parent, because the parent dies with
    // this test while the fixture still holds the graph.
    view->setGraph(nullptr);
    parent->removeNode(graph.get());
}

// Command with 0xF700 goes up to the parent graph, and command with 0xF701 goes down into the
// selected graph node. Swipes do the same by the sign of their vertical delta.
TEST_F(Menus, CommandArrowsAndSwipesMoveBetweenGraphs) {
    Ref<GFGraph> parent = GFNode::make<GFGraph>();
    ASSERT_TRUE(parent->addNode(graph.get()));
    Ref<GFGraph> inner = GFNode::make<GFGraph>();
    // Selection is marked by the presence of this entry, not by its value: a null value is enough
    // to select the node.
    inner->userInfo().set(".selected", KsValue::null());
    ASSERT_TRUE(graph->addNode(inner.get()));
    view->_setGraphEditor(editor.get());
    auto key = [](char16_t c, uint64_t flags) {
        Ref<KsEvent> e = KsEvent::makeKey(KsKeyDown, std::u16string(1, c));
        e->setModifierFlags(flags);
        return e;
    };
    // Without the command key the event is declined, so the plain arrow stays available to others.
    EXPECT_FALSE(view->performKeyEquivalent(key(0xF700, 0).get()));
    EXPECT_TRUE(view->performKeyEquivalent(key(0xF700, KsCommandKeyMask).get()));
    EXPECT_TRUE(view->performKeyEquivalent(key(0xF701, KsCommandKeyMask).get()));
    EXPECT_EQ(editor->shown, (std::vector<GFGraph*>{parent.get(), inner.get()}));
    EXPECT_FALSE(view->performKeyEquivalent(key(u'x', KsCommandKeyMask).get()));

    // Two selected nodes: command-down beeps, a downward swipe does nothing.
    addNode({300, 300}, true);
    const uint64_t beeps = app->beepCount();
    // True although nothing opens: the view has taken the key and answers with a beep, so nobody
    // else handles it.
    EXPECT_TRUE(view->performKeyEquivalent(key(0xF701, KsCommandKeyMask).get()));
    EXPECT_EQ(app->beepCount(), beeps + 1);
    Ref<KsEvent> swipe = KsEvent::make(KsEventTypeSwipe);
    // A delta of -1 is the downward swipe, which is ignored without a beep while two nodes are
    // selected. The later +1 goes up to the parent and is the third graph shown.
    swipe->setDeltas(0, -1);
    view->swipeWithEvent(swipe.get());
    EXPECT_EQ(editor->shown.size(), 2u);
    swipe->setDeltas(0, 1);
    view->swipeWithEvent(swipe.get());
    EXPECT_EQ(editor->shown.back(), parent.get());
    EXPECT_EQ(editor->shown.size(), 3u);
    view->setGraph(nullptr);
    parent->removeNode(graph.get());
}

}  // namespace gf_graph_view_menu_test
