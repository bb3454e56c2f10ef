/*
 * Drives a headless GFGraphView through the edits a user can make and checks the result in the
 * graph's data. A shared fixture wires a view, a graph and an undo manager together and counts the
 * view's selection notifications. The tests act through performAction, key events or note calls,
 * then read back nodes or the "noteList" array in the graph's userInfo. Most edits are followed by
 * one undo, which must restore the earlier state, so setup steps are cleared from the undo manager
 * where they would get in the way.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/GFGraphView.h"
#include "graph/GFGraph.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsWindow.h"

namespace gf_graph_view_editing_test {

class EditedNode : public GFNode {
    GF_NODE_CLASS(EditedNode, GFNode)
};
GF_REGISTER_NODE_CLASS(EditedNode)

class Editing : public ::testing::Test {
protected:
    void SetUp() override {
        // The measurer is process-wide and fake lives in the fixture, so TearDown must put the
        // previous one back before the fixture is destroyed.
        previous = TxSetTextMeasurer(&fake);
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        view = GFGraphView::make(DyRect{{0, 0}, {600, 600}});
        graph = GFNode::make<GFGraph>();
        undo = makeRef<KsUndoManager>();
        view->_setUndoManager(undo.get());
        view->setGraph(graph.get());
        // Passing the view as the sender limits the count to its own posts. The lambda captures
        // this, so TearDown removes the observer while the fixture still exists.
        token = KsNotificationCenter::defaultCenter().addObserverForName(
            GFGraphViewSelectionDidChangeNotification, view.get(), [this](const KsNotification&) { ++selectionPosts; });
    }
    void TearDown() override {
        KsNotificationCenter::defaultCenter().removeObserver(token.get());
        view->setGraph(nullptr);
        KsApplication::setShared(nullptr);
        TxSetTextMeasurer(previous);
    }
    // Position, selection and protection are all set before the node joins the graph. The local
    // Ref ends on return, so the raw pointer is good only while something else holds the node.
    GFNode* addNode(double x, bool select, bool protectedNode = false) {
        Ref<EditedNode> node = GFNode::make<EditedNode>();
        node->userInfo().set("position", GFValueWithPoint(DyPoint{x, 50}));
        if (select) view->__select(node.get(), nullptr);
        if (protectedNode) node->userInfo().set(".protectedFromDelete", KsValue(true));
        EXPECT_TRUE(graph->addNode(node.get()));
        return node.get();
    }
    // A graph without a "noteList" gives an empty result, the same as an empty list. Each entry
    // must be a dictionary with a "string", because both lookups are dereferenced unchecked.
    std::vector<std::string> noteTexts() {
        std::vector<std::string> out;
        if (const KsArray* list = graph->userInfo().findArray("noteList"))
            for (size_t i = 0; i < list->size(); ++i)
                out.push_back(*(*list)[i].getIfDictionary()->findString("string"));
        return out;
    }
    // Needs an existing list and i below its size. The tests call it again after each edit instead
    // of keeping the pointer.
    const KsDictionary* note(size_t i) { return (*graph->userInfo().findArray("noteList"))[i].getIfDictionary(); }

    TxFixedAdvanceTextMeasurer fake{0.5, 1.2};
    const TxTextMeasurer* previous = nullptr;
    Ref<GFGraphView> view;
    Ref<GFGraph> graph;
    Ref<KsUndoManager> undo;
    Ref<KsObject> token;
    int selectionPosts = 0;
};

TEST_F(Editing, DeletingRemovesTheUnprotectedSelectedNodesInOneStepOrBeepsWithoutASelection) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, bool>> nodes;  // selected, protected
        size_t left;
        // The mixed case selects three of four nodes, one of them protected, so two go and two
        // stay, with a single selection post for both removals. A selection of only protected
        // nodes deletes nothing, yet doesn't beep.
        uint64_t beeps;
        int posts;
    } cases[] = {
        {"nothing selected", {{false, false}, {false, false}}, 2, 1, 0},
        {"only protected nodes selected", {{true, true}, {false, false}}, 2, 0, 1},
        {"a mixed selection", {{true, false}, {true, true}, {true, false}, {false, false}}, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graph = GFNode::make<GFGraph>();
        view->setGraph(graph.get());
        double x = 20;
        for (auto [selected, protectedNode] : c.nodes) addNode(x += 100, selected, protectedNode);
        // Drops whatever adding the nodes recorded, so the undo below can reach only the deletion.
        // When nothing was deleted it leaves the count as it was.
        undo->removeAllActions();
        selectionPosts = 0;
        const uint64_t beeps = KsApplication::shared()->beepCount();
        EXPECT_TRUE(view->performAction("delete:", nullptr));
        EXPECT_EQ(graph->nodes().size(), c.left);
        EXPECT_EQ(KsApplication::shared()->beepCount() - beeps, c.beeps);
        EXPECT_EQ(selectionPosts, c.posts);
        undo->undo();
        EXPECT_EQ(graph->nodes().size(), c.nodes.size()) << "one step brings every node back";
    }
}

TEST_F(Editing, TheDeleteKeysDeleteButTheirRepeatsDoNot) {
    Ref<KsEvent> key = KsEvent::makeKey(KsKeyDown, u"\x7f");
    for (uint16_t code : {KsKeyCodeDelete, KsKeyCodeForwardDelete}) {
        SCOPED_TRACE(code);
        addNode(100, true);
        key->setKeyCode(code);
        key->setIsARepeat(true);
        // A repeat is still reported as handled, but the node stays until a fresh press.
        EXPECT_TRUE(view->handleKeyDown(key.get()));
        EXPECT_EQ(graph->nodes().size(), 1u);
        key->setIsARepeat(false);
        EXPECT_TRUE(view->handleKeyDown(key.get()));
        EXPECT_EQ(graph->nodes().size(), 0u);
    }
}

TEST_F(Editing, NotesAreAddedRecolouredAndDeletedAsUndoableChanges) {
    view->_addNoteAtPoint(DyPoint{300, 200});
    ASSERT_EQ(noteTexts().size(), 1u);
    // The 200 by 100 note is centred on the point horizontally, 300 - 200 / 2 = 200, while its y
    // origin is 10 less than the point's, 200 - 10 = 190.
    EXPECT_EQ(GFRectFromValue(note(0)->find("bounds")), (DyRect{{200, 190}, {200, 100}}));
    EXPECT_EQ(*note(0)->find("color"), *GFMakeNote({}, DyRect{}, KsRGBA{1, 1, 0.5, 1}).find("color"));
    undo->undo();
    EXPECT_TRUE(noteTexts().empty());

    for (const char* t : {"a", "b", "c"}) {
        KsDictionary n = GFMakeNote(t, DyRect{{10, 10}, {100, 100}}, KsRGBA{1, 1, 0.5, 1});
        // The current count as index appends: 0, 1, then 2.
        GFGraphSetNote(graph.get(), &n, noteTexts().size());
    }
    undo->removeAllActions();
    // The colour comes from the menu item the user chose; only that note changes.
    Ref<KsMenu> menu = view->_menuForNote(2);
    ASSERT_EQ(menu->itemAtIndex(1)->submenu()->numberOfItems(), 5u);
    KsMenuItem* blue = menu->itemAtIndex(1)->submenu()->itemAtIndex(3);
    // Copied by value, so it keeps the old colour once the action has changed the note.
    const KsValue before = *note(2)->find("color");
    EXPECT_TRUE(view->performAction(blue->action(), blue));
    EXPECT_EQ(*note(2)->find("color"), *GFMakeNote({}, DyRect{}, KsRGBA{0.6, 0.8, 1, 1}).find("color"));
    EXPECT_EQ(*note(1)->find("color"), before);
    undo->undo();
    EXPECT_EQ(*note(2)->find("color"), before);

    Ref<KsMenu> second = view->_menuForNote(1);
    KsMenuItem* remove = second->itemAtIndex(3);
    // The item's tag carries the index of the note the menu was built for, which is how the action
    // knows what to remove.
    ASSERT_EQ(remove->tag(), 1);
    EXPECT_TRUE(view->performAction(remove->action(), remove));
    EXPECT_EQ(noteTexts(), (std::vector<std::string>{"a", "c"}));
    undo->undo();
    EXPECT_EQ(noteTexts(), (std::vector<std::string>{"a", "b", "c"}));
    // An index past the end changes nothing.
    remove->setTag(7);
    EXPECT_TRUE(view->performAction(remove->action(), remove));
    EXPECT_EQ(noteTexts().size(), 3u);
}

}  // namespace gf_graph_view_editing_test
