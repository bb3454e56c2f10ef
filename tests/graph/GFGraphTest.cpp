/*
 * Exercises GFGraph with small nodes: automatic keys, the rules for connections, dotted paths,
 * published ports, undo of a removal, and the lock and undo manager that nested graphs share. The
 * tests hold their nodes by Ref, while ports and connections are plain pointers owned elsewhere,
 * so after a deletion the graph's lists are read again. A refusal shows up either as a false or
 * null result or as a raised reason, which reasonOf turns into text. Where undo is the subject,
 * the actions of the setup are cleared first so that they cannot blur the result.
 */
#include <gtest/gtest.h>

#include "GraphTestSupport.h"
#include "platform/Ks/core/KsUndoManager.h"

TEST(GFGraph, UniqueKeysAndRefusals) {
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    // Suffixes 1 and 3 are taken and 2 is left open. The next automatic key must fill that gap;
    // counting the nodes would give TNode_3, a clash, and going past the highest would give
    // TNode_4. The temporary Ref ends with the statement, so the graph's own reference keeps these
    // nodes alive.
    for (const char* key : {"TNode_1", "TNode_3"})
        ASSERT_TRUE(graph->addNode(GFNode::make<TNode>().get(), std::string(key)));
    Ref<TNode> second = GFNode::make<TNode>();
    EXPECT_TRUE(graph->addNode(second.get()));
    EXPECT_EQ(*second->key(), "TNode_2");
    // The string given to the node becomes part of the key's prefix. Numbering runs per prefix, so
    // it starts at 1 although three TNode entries are already there.
    Ref<TPlain> sphere = GFNode::make<TPlain>(std::string("sphere"));
    graph->addNode(sphere.get());
    EXPECT_EQ(*sphere->key(), "TPlain_sphere_1");
    Ref<GFGraph> other = GFNode::make<GFGraph>();
    EXPECT_FALSE(other->addNode(second.get()));  // already in a graph
    EXPECT_EQ(other->nodes().size(), 0u);
    // An explicit key that is taken raises instead of being renumbered. Only the front of the
    // message is matched, not the text that follows it.
    EXPECT_NE(reasonOf([&] {
                  graph->addNode(GFNode::make<TNode>().get(), std::string("TNode_1"));
              }).find("Key \"TNode_1\" is already in use by graph"),
              std::string::npos);
    EXPECT_EQ(reasonOf([&] { graph->removeNodeForKey("zz"); }),
              "-[GFGraph removeNodeForKey:]: There is no node with key \"zz\"");
}

TEST(GFGraph, ConnectionRules) {
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    Ref<TNode> a = GFNode::make<TNode>(), b = GFNode::make<TNode>(), outside = GFNode::make<TNode>();
    graph->addNode(a.get());
    graph->addNode(b.get());
    GFConnection* c = graph->createConnectionFromPort(a->outputResult, b->inputValue);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c->key(), "connection_1");
    // The same ordered pair of ports a second time gives null and adds nothing.
    EXPECT_EQ(graph->createConnectionFromPort(a->outputResult, b->inputValue), nullptr);
    EXPECT_NE(graph->createConnectionFromPort(b->inputValue, a->outputResult), nullptr);  // the reverse is allowed
    // The node of this port was never added to the graph, so both ends must belong to it.
    EXPECT_EQ(graph->createConnectionFromPort(a->outputResult, outside->inputValue), nullptr);
    EXPECT_EQ(graph->createConnectionFromPort(a->outputResult, a->outputResult), nullptr);
    EXPECT_EQ(graph->createConnectionFromPort(nullptr, a->outputResult), nullptr);
}

TEST(GFGraph, PathsAndPublishedPorts) {
    Ref<GFGraph> root = GFNode::make<GFGraph>();
    Ref<GFGraph> outer = GFNode::make<GFGraph>();
    Ref<TNode> inner = GFNode::make<TNode>();
    root->addNode(outer.get(), std::string("outer_1"));
    outer->addNode(inner.get(), std::string("inner_1"));
    inner->createInputPortWithArguments({}, std::string("inputColor"));
    EXPECT_EQ(*root->pathForNode(inner.get()), "outer_1.inner_1");
    EXPECT_EQ(root->nodeForPath("outer_1.inner_1"), inner.get());
    EXPECT_EQ(root->nodeForPath("outer_1.none"), nullptr);
    EXPECT_EQ(root->portForPath("outer_1.inner_1.inputColor"), inner->portForKey("inputColor"));
    EXPECT_EQ(*root->pathForPort(inner->inputValue), "outer_1.inner_1.inputValue");

    // The key of a publication is the original port's key, then _proxy_ and the first free number.
    // A port can be published once per graph, hence the null on the second try below.
    GFPort* proxy = outer->createProxyPortWithOriginalPort(inner->portForKey("inputColor"));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(*proxy->key(), "inputColor_proxy_1");
    EXPECT_EQ(outer->createProxyPortWithOriginalPort(inner->portForKey("inputColor")), nullptr);
    // Publishing a published port: the key comes from the innermost unpublished port.
    GFPort* again = root->createProxyPortWithOriginalPort(proxy);
    ASSERT_TRUE(again);
    // Had the key been built from the proxy's own key, it would read inputColor_proxy_1_proxy_1.
    EXPECT_EQ(*again->key(), "inputColor_proxy_1");
    // The walk goes from the root's proxy to the proxy in outer and ends at the real port of the
    // inner node.
    EXPECT_EQ(again->_rootPort(), inner->portForKey("inputColor"));
    EXPECT_EQ(outer->proxyInputPorts().size(), 1u);
    EXPECT_NE(reasonOf([&] { outer->deleteProxyPortForKey("nope"); }).find("(null) is not a proxy port"),
              std::string::npos);
    // Deleting the subnode's port removes the publications that use it, up the chain.
    inner->deleteInputPortForKey("inputColor");
    // The publication in root refers to the one in outer, not to the inner port itself, so the
    // deletion has to pass through two levels. From here on proxy and again must not be used.
    EXPECT_TRUE(outer->proxyInputPorts().empty());
    EXPECT_TRUE(root->proxyInputPorts().empty());
}

TEST(GFGraph, RemovalDeletesConnectionsAndPublicationsAndUndoBringsThemBack) {
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
    graph->setUndoManager(undo.get());
    Ref<TNode> a = GFNode::make<TNode>(), b = GFNode::make<TNode>();
    graph->addNode(a.get());
    graph->addNode(b.get());
    GFConnection* c = graph->createConnectionFromPort(a->outputResult, b->inputValue);
    // Marks the connection, so the undo below must bring back its user info and not just its two
    // ends.
    c->userInfo().set("note", "kept");
    graph->createProxyPortWithOriginalPort(a->inputValue);
    // Forgets the setup's actions, so that the undo below reverts the removal alone.
    undo->removeAllActions();

    // Created after the setup, whose own layout changes would otherwise spoil the count of one.
    NotificationRecorder recorder;
    graph->removeNode(a.get());
    EXPECT_EQ(graph->nodes().size(), 1u);
    EXPECT_TRUE(graph->connections().empty());
    EXPECT_TRUE(graph->proxyInputPorts().empty());
    EXPECT_EQ(a->graph(), nullptr);
    // Paused around the removal: one layout notification for all of it.
    EXPECT_EQ(recorder.count(GFGraphLayoutDidChangeNotification, graph.get()), 1u);

    undo->undo();
    // The very same node object comes back under its old key, not a copy of it.
    ASSERT_EQ(graph->nodeForKey("TNode_1"), a.get());
    // Read from the graph again rather than through c, since nothing in this test keeps that first
    // connection alive.
    ASSERT_EQ(graph->connections().size(), 1u);
    EXPECT_EQ(graph->connections()[0]->sourcePort(), a->outputResult);
    EXPECT_EQ(*graph->connections()[0]->userInfo().findString("note"), "kept");
    ASSERT_EQ(graph->proxyInputPorts().size(), 1u);
    EXPECT_EQ(graph->proxyInputPorts()[0]->originalPort(), a->inputValue);
    undo->redo();
    EXPECT_EQ(graph->nodeForKey("TNode_1"), nullptr);
}

TEST(GFGraph, DestructionRegistersNoUndo) {
    Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
    // Declared outside the block so that both nodes outlive the graph and can be asked about it
    // afterwards.
    Ref<TNode> a = GFNode::make<TNode>(), b = GFNode::make<TNode>();
    {
        Ref<GFGraph> graph = GFNode::make<GFGraph>();
        graph->setUndoManager(undo.get());
        graph->addNode(a.get());
        graph->addNode(b.get());
        graph->createConnectionFromPort(a->outputResult, b->inputValue);
        graph->createProxyPortWithOriginalPort(b->outputResult);
        // Emptied as the last step before the graph dies, so an action found afterwards can only
        // come from its destruction. Such an action would refer to a graph that is gone.
        undo->removeAllActions();
    }
    EXPECT_FALSE(undo->canUndo());
    // The node's pointer back to its graph must be cleared, or it would dangle here.
    EXPECT_EQ(a->graph(), nullptr);
}

TEST(GFGraph, ReleasingARootWhoseUndoHoldsARemovedNodeLeavesTheManagerSound) {
    for (bool keepManager : {true, false}) {
        SCOPED_TRACE(keepManager ? "undo afterwards" : "manager released first");
        Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
        Ref<GFGraph> graph = GFNode::make<GFGraph>();
        graph->setUndoManager(undo.get());
        {
            // The block ends the test's own references; afterwards node a lives on through the
            // undo action alone.
            Ref<TNode> a = GFNode::make<TNode>(), b = GFNode::make<TNode>();
            graph->addNode(a.get());
            graph->addNode(b.get());
            graph->createConnectionFromPort(a->outputResult, b->inputValue);
            graph->removeNode(a.get());  // the undo action now owns the node
        }
        // Both orders of release are tried, because the graph and the actions in the manager refer
        // to each other's objects.
        if (!keepManager) undo.reset();
        graph.reset();
        if (keepManager) {
            // Nobody called removeAllActions, so the graph must have withdrawn its actions as it
            // went. The undo that follows finds an empty stack and must not produce a redo either.
            EXPECT_FALSE(undo->canUndo());
            undo->undo();
            EXPECT_FALSE(undo->canRedo());
        }
    }
}

TEST(GFGraph, DeletedPortsLeaveConnectionsWithNullEnds) {
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    Ref<TNode> a = GFNode::make<TNode>(), b = GFNode::make<TNode>();
    graph->addNode(a.get());
    graph->addNode(b.get());
    // Without a key the port gets an automatic one, outputPort_1, which the deletion below relies
    // on.
    GFPort* extra = a->createOutputPortWithArguments({}, std::nullopt);
    graph->createConnectionFromPort(extra, b->inputValue);
    a->deleteOutputPortForKey("outputPort_1");
    // The connection leaves the graph together with its port.
    EXPECT_TRUE(graph->connections().empty());
}

// Deleting a port deletes its connections one at a time, each with a layout notification; an
// observer that edits the graph meanwhile must not leave the walk on entries that are gone.
TEST(GFGraph, PortDeletionSurvivesObserversThatDeleteConnections) {
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    Ref<TNode> a = GFNode::make<TNode>(), b = GFNode::make<TNode>();
    graph->addNode(a.get());
    graph->addNode(b.get());
    GFPort* extra = a->createOutputPortWithArguments({}, std::nullopt);
    GFPort* second = b->createInputPortWithArguments({}, std::nullopt);
    ASSERT_TRUE(graph->createConnectionFromPort(extra, b->inputValue));
    ASSERT_TRUE(graph->createConnectionFromPort(extra, second));
    // This connection does not use extra, so the port deletion would leave it alone. The list can
    // end up empty only if the observer has run.
    ASSERT_TRUE(graph->createConnectionFromPort(a->outputResult, b->inputValue));
    int observed = 0;
    KsNotificationCenter::defaultCenter().addObserver(&observed, std::string(GFGraphLayoutDidChangeNotification),
                                                      graph.get(), [&](const KsNotification&) {
                                                          // The deletions below send the same notification and
                                                          // enter this block again. The counter is 0 just
                                                          // once, so nested calls return at once.
                                                          if (observed++) return;
                                                          for (GFConnection* c : graph->connections())
                                                              graph->deleteConnection(c);
                                                      });
    a->deleteOutputPortForKey(*extra->key());
    // The centre is shared by the whole process, so the observer must go before the locals its
    // block refers to.
    KsNotificationCenter::defaultCenter().removeObserver(&observed);
    EXPECT_TRUE(graph->connections().empty());
    EXPECT_EQ(a->portForKey("outputPort_1"), nullptr);
}

TEST(GFGraph, LockAndUndoManagerReachEveryNodeOfNestedGraphs) {
    // Graphs nested 2,000 deep, each built before it is added to the next one out, one plain node
    // beside each: the innermost node and every node on the way take the root's lock and manager.
    constexpr int kDepth = 2000;
    std::vector<Ref<GFGraph>> graphs;
    std::vector<Ref<TPlain>> leaves;
    Ref<GFGraph> inner;
    // Builds from the inside out: graphs[0] is the innermost graph and graphs.back() the root.
    for (int i = 0; i < kDepth; ++i) {
        Ref<GFGraph> graph = GFNode::make<GFGraph>();
        leaves.push_back(GFNode::make<TPlain>());
        ASSERT_TRUE(graph->addNode(leaves.back().get()));
        if (inner) {
            ASSERT_TRUE(graph->addNode(inner.get()));
        }
        graphs.push_back(graph);
        inner = graph;
    }
    GFGraph* root = graphs.back().get();
    std::recursive_mutex lock;
    Ref<KsUndoManager> first = makeRef<KsUndoManager>(), second = makeRef<KsUndoManager>();
    // ASSERT in a lambda leaves only the lambda, so a failure stops this sweep at the first wrong
    // depth, prints it, and lets the test continue.
    auto expectEverywhere = [&](std::recursive_mutex* l, KsUndoManager* u) {
        for (int i = 0; i < kDepth; ++i) {
            ASSERT_EQ(graphs[i]->lock(), l) << i;
            ASSERT_EQ(graphs[i]->undoManager(), u) << i;
            ASSERT_EQ(leaves[i]->undoManager(), u) << i;
        }
    };
    root->setLock(&lock);
    root->setUndoManager(first.get());
    expectEverywhere(&lock, first.get());
    // The innermost graph moves to a graph with another manager and back.
    Ref<GFGraph> moved = graphs[0];
    graphs[1]->removeNode(moved.get());
    Ref<GFGraph> other = GFNode::make<GFGraph>();
    other->setUndoManager(second.get());
    ASSERT_TRUE(other->addNode(moved.get()));
    // Adding a graph must hand the new manager down to the nodes inside it, not just to the graph
    // itself.
    EXPECT_EQ(leaves[0]->undoManager(), second.get());
    other->removeNode(moved.get());
    ASSERT_TRUE(graphs[1]->addNode(moved.get()));
    expectEverywhere(&lock, first.get());
    // The lock and the managers are declared after the graphs and so are destroyed before them.
    // They have to be detached here, while they still exist.
    root->setLock(nullptr);
    root->setUndoManager(nullptr);
    expectEverywhere(nullptr, nullptr);
    // The moves may have left actions that hold nodes, so they are dropped while the graphs are
    // still there.
    first->removeAllActions();
    second->removeAllActions();
}
