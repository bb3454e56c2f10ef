/*
 * Tests the command that moves the selected nodes into a new graph node, and the helpers it leans
 * on for centring a node and opening a graph in an editor. Most tests wire a small graph, run the
 * command, then compare node keys and connections as sorted sets of strings, before and after an
 * undo. Moved nodes are made again from their saved state, so a test copies the keys it needs
 * first and finds the nodes by key afterwards. The suite registers the node classes once, and log
 * messages go to a shared list for the length of each test.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "tests/editor/GFCanvasTestFixture.h"

namespace gf_graph_view_subgraph_test {

// One input and one output, enough to build chains whose links fall inside the selection or cross
// its border.
class Piped : public GFNode {
    GF_NODE_CLASS(Piped, GFNode)
public:
    static void describeClass(GFNodeClassBuilder& c) {
        c.port("inputValue", &Piped::inputValue);
        c.port("outputValue", &Piped::outputValue);
    }
    GFPort* inputValue = nullptr;
    GFPort* outputValue = nullptr;
};
GF_REGISTER_NODE_CLASS(Piped)

// Saves a state that it then refuses to restore.
class Unrestorable : public Piped {
    GF_NODE_CLASS(Unrestorable, Piped)
public:
    // Refusing makes the restoring half of the move fail after the saving half has succeeded.
    bool setState(const KsDictionary&) override { return false; }
};
GF_REGISTER_NODE_CLASS(Unrestorable)

class Editor : public KsObject, public GFGraphEditing {
public:
    void setGraph(GFGraph* graph) override { shown.push_back(graph); }
    std::vector<GFGraph*> shown;
};

// Lives at namespace scope because the log callback is a plain function without a capture. It is
// cleared before each test and before each case of the failure test.
std::vector<std::string> logged;
void recordLog(const KsObject*, const std::string& message, void*) { logged.push_back(message); }

class Subgraph : public GFCanvasTest {
protected:
    static void SetUpTestSuite() {
        // The static reference is filled on the first call and keeps the manager alive until the
        // program ends.
        static Ref<GFNodeManager> manager = [] {
            Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("GFGraphViewSubgraphTest");
            m->registerNodeWithClass(Piped::staticClass());
            m->registerNodeWithClass(Unrestorable::staticClass());
            m->registerNodeWithClass(GFGraph::staticClass());
            return m;
        }();
    }
    void SetUp() override {
        GFCanvasTest::SetUp();
        // The old callback has to be read before the new one is set. The other way round,
        // TearDown() would put recordLog back and later tests would go on filling this list.
        GFGetLogMessageCallback(&oldLog, &oldLogReference);
        GFSetLogMessageCallback(recordLog, nullptr);
        logged.clear();
    }
    void TearDown() override {
        GFSetLogMessageCallback(oldLog, oldLogReference);
        GFCanvasTest::TearDown();
    }
    template <class T = Piped>
    T* addNode(GFGraph* into, DyPoint at, bool select) {
        return addNodeOf<T>(at, select, into);
    }
    // "source key.port -> destination key.port" for each connection of a graph, sorted.
    static std::set<std::string> wiring(GFGraph* g) {
        // A set ignores the order of the connections and also merges equal lines, so two
        // connections between the same pair of ports would show as one.
        std::set<std::string> out;
        for (GFConnection* c : g->connections())
            out.insert(*c->sourcePort()->node()->key() + "." + *c->sourcePort()->key() + " -> " +
                       *c->destinationPort()->node()->key() + "." + *c->destinationPort()->key());
        return out;
    }
    static std::set<std::string> nodeKeys(GFGraph* g) {
        std::set<std::string> out;
        for (GFNode* n : g->nodes()) out.insert(*n->key());
        return out;
    }

    GFLogMessageCallback oldLog = nullptr;
    void* oldLogReference = nullptr;
};

// The chain is c to a to b with a and b selected. The link from a to b moves inside, while the one
// from c to a crosses the border and has to come back through a published input of the new node.
TEST_F(Subgraph, TheSelectionMovesIntoANewNodeWiredThroughAPublishedInputAndOneUndoRestoresIt) {
    Piped* a = addNode(graph.get(), {100, 100}, true);
    Piped* b = addNode(graph.get(), {300, 140}, true);
    Piped* c = addNode(graph.get(), {100, 400}, false);
    ASSERT_TRUE(graph->createConnectionFromPort(a->outputValue, b->inputValue));
    ASSERT_TRUE(graph->createConnectionFromPort(c->outputValue, a->inputValue));
    // Copied now, because a and b are replaced by restored nodes and their pointers are of no use
    // after the command.
    const std::string ak = *a->key(), bk = *b->key(), ck = *c->key();
    const std::set<std::string> wiredBefore = wiring(graph.get());
    // Measured before the move for the same reason: the new node's expected place derives from
    // these bounds.
    const DyRect s = DyRectUnion(view->boundsForNode(a), view->boundsForNode(b));
    undo->removeAllActions();

    auto* m = ksCast<GFGraph>(view->_createSubgraphFromSelection(nullptr));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(nodeKeys(graph.get()), (std::set<std::string>{ck, *m->key()}));
    EXPECT_EQ(nodeKeys(m), (std::set<std::string>{ak, bk}));
    EXPECT_EQ(wiring(m), (std::set<std::string>{ak + ".outputValue -> " + bk + ".inputValue"}));
    ASSERT_EQ(m->proxyInputPorts().size(), 1u);
    // b.outputValue had no connection and was not published, so nothing is published for it.
    EXPECT_TRUE(m->proxyOutputPorts().empty());
    GFPort* published = m->proxyInputPorts()[0];
    // The moved nodes keep their keys, which is how the restored a is found here.
    EXPECT_EQ(published->originalPort(), m->nodeForKey(ak)->portForKey("inputValue"));
    EXPECT_EQ(wiring(graph.get()),
              (std::set<std::string>{ck + ".outputValue -> " + *m->key() + "." + *published->key()}));
    // Centred on the centre of the former selection, alone in the selection.
    const DySize size = view->_sizeForNode(m);
    // Truncation happens twice, first for the centre and then for the origin derived from it: a
    // centre at 250.5 counts as 250 before half the node's width is taken off.
    const DyPoint centre{std::trunc(s.origin.x + s.size.width / 2), std::trunc(s.origin.y + s.size.height / 2)};
    EXPECT_EQ(positionOf(m).x, std::trunc(centre.x - size.width / 2));
    EXPECT_EQ(positionOf(m).y, std::trunc(centre.y - size.height / 2));
    EXPECT_TRUE(isSelected(m));
    EXPECT_FALSE(isSelected(c));
    EXPECT_EQ(view->_firstResponderNode(), nullptr) << "a graph node does not take the keyboard";
    // Every connection was made again (registries may log their own look-ups meanwhile).
    for (const std::string& message : logged) EXPECT_EQ(message.find("Cannot create connection"), std::string::npos);

    undo->undo();
    EXPECT_EQ(nodeKeys(graph.get()), (std::set<std::string>{ak, bk, ck}));
    EXPECT_EQ(wiring(graph.get()), wiredBefore);
    // A single undo took back the new node, the moved nodes and the connections together, and left
    // no further step.
    EXPECT_FALSE(undo->canUndo());
}

TEST_F(Subgraph, PublishedValuesOfTheMovedNodesStayPublishedAndKeepTheirOuterConnections) {
    // The edited graph sits in a parent that feeds one of its published inputs and reads one of
    // its published outputs; a port of the same name keeps the republished key from being reused.
    Ref<GFGraph> parent = GFNode::make<GFGraph>();
    // The parent needs the same undo manager, since its own connections to the edited graph are
    // remade too and must return with the same undo.
    parent->setUndoManager(undo.get());
    ASSERT_TRUE(parent->addNode(graph.get()));
    Piped* a = addNode(graph.get(), {100, 100}, true);
    Piped* kept = addNode(graph.get(), {400, 100}, false);
    // The new key is built from this name and would be "Level". The node kept outside already
    // publishes that key, hence "Level_1" further down.
    a->inputValue->userInfo().set("name", KsValue("Level"));
    ASSERT_TRUE(graph->createProxyPortWithOriginalPort(a->inputValue, std::string("level")));
    ASSERT_TRUE(graph->createProxyPortWithOriginalPort(a->outputValue, std::string("result")));
    ASSERT_TRUE(graph->createProxyPortWithOriginalPort(kept->inputValue, std::string("Level")));
    // feeder supplies both published inputs, "level" of the moved node and "Level" of the kept
    // one, and reader takes "result". Only the first and last of these three links are affected by
    // the move.
    Piped* feeder = addNode(parent.get(), {0, 0}, false);
    Piped* reader = addNode(parent.get(), {0, 300}, false);
    ASSERT_TRUE(parent->createConnectionFromPort(feeder->outputValue, graph->portForKey("level")));
    ASSERT_TRUE(parent->createConnectionFromPort(graph->portForKey("result"), reader->inputValue));
    ASSERT_TRUE(parent->createConnectionFromPort(feeder->outputValue, graph->portForKey("Level")));
    undo->removeAllActions();

    auto* m = ksCast<GFGraph>(view->_createSubgraphFromSelection(nullptr));
    ASSERT_NE(m, nullptr);
    // Inside the new node the ports keep their keys; the edited graph publishes them again.
    ASSERT_TRUE(m->portForKey("level"));
    ASSERT_TRUE(m->portForKey("result"));
    GFPort* in = graph->proxyPortForOriginalPort(m->portForKey("level"));
    GFPort* out = graph->proxyPortForOriginalPort(m->portForKey("result"));
    ASSERT_TRUE(in && out);
    EXPECT_EQ(*in->key(), "Level_1") << "made from the display name, unique";
    // No name was set on this port, so its new key in the edited graph comes from the port's own
    // "outputValue" and not from the former "result".
    EXPECT_EQ(*out->key(), "outputValue");
    const std::string fk = *feeder->key(), rk = *reader->key(), gk = *graph->key();
    EXPECT_EQ(wiring(parent.get()),
              (std::set<std::string>{fk + ".outputValue -> " + gk + ".Level", fk + ".outputValue -> " + gk + ".Level_1",
                                     gk + ".outputValue -> " + rk + ".inputValue"}));
    undo->undo();
    EXPECT_EQ(wiring(parent.get()),
              (std::set<std::string>{fk + ".outputValue -> " + gk + ".Level", fk + ".outputValue -> " + gk + ".level",
                                     gk + ".result -> " + rk + ".inputValue"}));
    // The restored a and the kept node; the subgraph node is gone.
    EXPECT_EQ(graph->nodes().size(), 2u);
    // The parent is a local of this test, so the fixture's graph is taken out of the view and out
    // of the parent before it ends.
    view->setGraph(nullptr);
    parent->removeNode(graph.get());
}

// Though both nodes are selected, the one protected from deletion cannot leave the graph. The link
// from a to it therefore becomes a link from a published output of the new node.
TEST_F(Subgraph, AProtectedNodeStaysOutsideAndIsWiredAcrossTheBorder) {
    Piped* a = addNode(graph.get(), {100, 100}, true);
    Piped* p = addNode(graph.get(), {300, 100}, true);
    p->userInfo().set(".protectedFromDelete", KsValue(true));
    ASSERT_TRUE(graph->createConnectionFromPort(a->outputValue, p->inputValue));
    const std::string ak = *a->key();

    auto* m = ksCast<GFGraph>(view->_createSubgraphFromSelection(nullptr));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(nodeKeys(m), (std::set<std::string>{ak}));
    EXPECT_EQ(nodeKeys(graph.get()), (std::set<std::string>{*p->key(), *m->key()}));
    ASSERT_EQ(m->proxyOutputPorts().size(), 1u);
    EXPECT_EQ(wiring(graph.get()), (std::set<std::string>{*m->key() + "." + *m->proxyOutputPorts()[0]->key() + " -> " +
                                                          *p->key() + ".inputValue"}));
}

// Fails the command at two different points and expects the same outcome for both: a null result,
// the old nodes and connection in place, and nothing to undo.
TEST_F(Subgraph, ARefusedNodeOrAStateThatDoesNotRestoreChangesNothing) {
    struct Case {
        const char* name;
        bool refusingGraph;
        bool unrestorable;
        const char* log;
    } cases[] = {
        {"the graph refuses the new node", true, false, nullptr},
        {"a selected node does not restore", false, true, "State restoration failed for selected items"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new graph for each case, so that neither the refusing mark nor the nodes of one case
        // reach the next.
        graph = GFNode::make<GFGraph>();
        graph->setUndoManager(undo.get());
        view->setGraph(graph.get());
        Piped* a = addNode(graph.get(), {100, 100}, true);
        // The cast gives both branches of the conditional one pointer type.
        GFNode* b = c.unrestorable ? static_cast<GFNode*>(addNode<Unrestorable>(graph.get(), {300, 100}, true))
                                   : addNode(graph.get(), {300, 100}, true);
        ASSERT_TRUE(graph->createConnectionFromPort(a->outputValue, b->portForKey("inputValue")));
        // Set after both nodes are in, because a graph with this entry refuses new ones.
        if (c.refusingGraph) graph->userInfo().set(".className", KsValue("Stored"));
        undo->removeAllActions();
        logged.clear();

        EXPECT_EQ(view->_createSubgraphFromSelection(nullptr), nullptr);
        EXPECT_EQ(graph->nodes().size(), 2u);
        EXPECT_EQ(graph->connections().size(), 1u);
        EXPECT_FALSE(undo->canUndo());
        if (c.log) {
            // The whole message has to match, not a part of it.
            EXPECT_NE(std::find(logged.begin(), logged.end(), c.log), logged.end());
        }
        // Notifications were not left paused: a change is heard at once.
        int heard = 0;
        // Had the failed command left posting suspended, the removal below would go unheard and
        // the count would stay 0. Using a here also relies on the original node having survived.
        Ref<KsObject> t = KsNotificationCenter::defaultCenter().addObserverForName(
            std::nullopt, graph.get(), [&heard](const KsNotification&) { ++heard; });
        graph->removeNode(a);
        KsNotificationCenter::defaultCenter().removeObserver(t.get());
        EXPECT_GT(heard, 0);
    }
}

// An empty selection is no failure: the command adds a graph node without content and leaves the
// existing node where it was, which makes two nodes.
TEST_F(Subgraph, WithNothingSelectedAnEmptyNodeGoesToTheVisibleCentre) {
    addNode(graph.get(), {100, 100}, false);
    auto* m = ksCast<GFGraph>(view->_createSubgraphFromSelection(nullptr));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->nodes().empty());
    const DySize size = view->_sizeForNode(m);
    const DyPoint centre = view->_centerPoint();
    EXPECT_EQ(positionOf(m).x, std::trunc(centre.x - size.width / 2));
    EXPECT_EQ(positionOf(m).y, std::trunc(centre.y - size.height / 2));
    EXPECT_EQ(graph->nodes().size(), 2u);
}

TEST_F(Subgraph, AddingANodeCentresItAndSelectsItAlone) {
    Piped* other = addNode(graph.get(), {10, 10}, true);
    selectionPosts = 0;
    Ref<Piped> node = GFNode::make<Piped>();
    // Taken before the node is added, as the expected origin depends on it.
    const DySize size = view->_sizeForNode(node.get());
    ASSERT_TRUE(view->_addNode(node.get(), DyPoint{200.7, 150.2}));
    // Here the given point keeps its fraction until the end: a width of 102 would give 200.7 - 51
    // = 149.7, and so 149.
    EXPECT_EQ(positionOf(node.get()).x, std::trunc(200.7 - size.width / 2));
    EXPECT_EQ(positionOf(node.get()).y, std::trunc(150.2 - size.height / 2));
    EXPECT_TRUE(isSelected(node.get()));
    EXPECT_FALSE(isSelected(other));
    // Deselecting the other node and selecting the new one are reported as one change.
    EXPECT_EQ(selectionPosts, 1);

    // A refused node keeps the position written for it and leaves the selection alone.
    Ref<Piped> refused = GFNode::make<Piped>();
    graph->userInfo().set(".className", KsValue("Stored"));
    EXPECT_FALSE(view->_addNode(refused.get(), DyPoint{50, 50}));
    // The position is written before the graph is asked, so it stays on the node even when the
    // answer is no.
    EXPECT_TRUE(refused->userInfo().contains("position"));
    EXPECT_TRUE(isSelected(node.get()));
    EXPECT_EQ(selectionPosts, 1);
}

TEST_F(Subgraph, OnlyPlainGraphsOpenInTheEditorAndTheTopGraphBeeps) {
    Ref<Editor> editor = makeRef<Editor>();
    Ref<GFGraph> inner = GFNode::make<GFGraph>();
    Ref<GFGraph> stored = GFNode::make<GFGraph>();
    // A graph with this entry is not a plain one, and the view declines to open it just as it
    // declines a node that is no graph.
    stored->userInfo().set(".className", KsValue("Stored"));
    Ref<Piped> plain = GFNode::make<Piped>();
    EXPECT_FALSE(view->_editNode(inner.get())) << "no editor";
    view->_setGraphEditor(editor.get());
    EXPECT_FALSE(view->_editNode(plain.get()));
    EXPECT_FALSE(view->_editNode(stored.get()));
    EXPECT_TRUE(view->_editNode(inner.get()));
    EXPECT_EQ(editor->shown, (std::vector<GFGraph*>{inner.get()}));

    const uint64_t beeps = KsApplication::shared()->beepCount();
    // The action counts as handled even without a parent graph; the beep is the only answer.
    EXPECT_TRUE(view->performAction("_editParentGraph:", nullptr));
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
    Ref<GFGraph> parent = GFNode::make<GFGraph>();
    ASSERT_TRUE(parent->addNode(graph.get()));
    view->performAction("_editParentGraph:", nullptr);
    EXPECT_EQ(editor->shown.back(), parent.get());
    // The count from the first attempt is unchanged, so going to a real parent makes no sound.
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
    view->setGraph(nullptr);
    parent->removeNode(graph.get());
}

}  // namespace gf_graph_view_subgraph_test
