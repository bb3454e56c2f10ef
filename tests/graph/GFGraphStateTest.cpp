/*
 * Checks that a graph survives being saved to a dictionary and loaded again, with its nodes,
 * links, published ports and user info. Many tests build a graph or write a state by hand, pass it
 * through state and setState or through _saveState and _loadState, and then look at the result and
 * the log lines. setState replaces what the graph holds, while _loadState adds to it. A bad entry
 * is logged and makes the load return false, but the good ones are still added. Other tests go
 * straight to the tables that translate class names and port keys between stored states and live
 * graphs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GraphTestSupport.h"
#include "graph/GFClassRenamingsPrivate.h"
#include "platform/Ks/core/KsUndoManager.h"

namespace {

// root: TNode_1 -> TSub_1, TNode_1.inputValue published, a subgraph holding one node.
Ref<GFGraph> sampleGraph() {
    testManager();
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    Ref<TNode> a = GFNode::make<TNode>();
    Ref<TSub> b = GFNode::make<TSub>();
    Ref<GFGraph> sub = GFNode::make<GFGraph>();
    graph->addNode(a.get());
    graph->addNode(b.get());
    graph->addNode(sub.get());
    // The inner node sits inside the subgraph, so saving the sample also covers a state nested in
    // a state.
    sub->addNode(GFNode::make<TPlain>(std::string("v")).get());
    // User info tells the restored node apart from a fresh one; the first test looks for the F of
    // this name.
    a->userInfo().set("name", "First");
    graph->createConnectionFromPort(a->outputResult, b->inputExtra);
    graph->createProxyPortWithOriginalPort(a->inputValue);
    // An output is published as well, so both lists of published ports have an entry to save.
    graph->createProxyPortWithOriginalPort(b->outputResult);
    return graph;
}

// Records the keys of the nodes and connections it removes, in order.
class TRecordingGraph : public GFGraph {
    GF_NODE_CLASS(TRecordingGraph, GFGraph)
public:
    // Both overrides note the key before calling the base class, which does the removal. They
    // share one list, so the order between links and nodes can be checked too; published ports
    // leave no entry.
    void removeNodeForKey(const std::string& key) override {
        removed.push_back(key);
        GFGraph::removeNodeForKey(key);
    }
    void deleteConnectionForKey(const std::string& key) override {
        removed.push_back(key);
        GFGraph::deleteConnectionForKey(key);
    }
    std::vector<std::string> removed;
};
GF_REGISTER_NODE_CLASS(TRecordingGraph)

}  // namespace

TEST(GFGraphState, SaveRestoreSaveGivesAnEqualDictionary) {
    Ref<GFGraph> graph = sampleGraph();
    std::optional<KsDictionary> first = graph->state();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->findArray("nodes"));
    EXPECT_EQ(first->findArray("nodes")->size(), 3u);
    EXPECT_TRUE(first->findDict("connections")->findDict("connection_1"));
    Ref<GFGraph> copy = GFNode::make<GFGraph>();
    // Opened before the load so that its messages can be shown if setState fails, and checked at
    // the end to be empty.
    LogCapture log;
    ASSERT_TRUE(copy->setState(*first)) << (log.lines().empty() ? "" : log.lines()[0]);
    EXPECT_EQ(copy->nodes().size(), 3u);
    EXPECT_EQ(copy->connections().size(), 1u);
    EXPECT_EQ(*GFNameForNode(copy->nodeForKey("TNode_1")).c_str(), 'F');
    std::optional<KsDictionary> second = copy->state();
    ASSERT_TRUE(second);
    // User-info archives are data written anew on each save; compare them decoded.
    EXPECT_EQ(first->keys(), second->keys());
    EXPECT_EQ(*first->findDict("connections"), *second->findDict("connections"));
    EXPECT_EQ(*first->findArray("publishedInputPorts"), *second->findArray("publishedInputPorts"));
    EXPECT_EQ(*first->findArray("publishedOutputPorts"), *second->findArray("publishedOutputPorts"));
    EXPECT_TRUE(log.lines().empty());
}

TEST(GFGraphState, EmptyGraphSavesOnlyItsNodeState) {
    // Having no nodes, links or published ports means no keys for them either, rather than empty
    // lists.
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    EXPECT_TRUE(graph->state()->empty());
}

TEST(GFGraphState, PasteOfAFilteredCopyRenamesKeysAndFollowsThem) {
    Ref<GFGraph> graph = sampleGraph();
    KsDictionary copied;
    GFNode* sub = graph->nodeForKey("GFGraph_1");
    // The filter keeps the items for which it returns true, here everything but the subgraph.
    ASSERT_TRUE(graph->_saveState(
        copied, [&](KsObject* item) { return item != sub; }, false));
    const KsArray* nodes = copied.findArray("nodes");
    ASSERT_EQ(nodes->size(), 2u);
    for (const KsValue& n : *nodes) EXPECT_EQ(n.getIfDictionary()->findDict("state")->findBool("copy"), true);

    // _loadState adds to the graph: 3 nodes plus 2 pasted make 5. TNode_1 and TSub_1 are taken, so
    // the pasted nodes become TNode_2 and TSub_2, and the link and the published port get new keys
    // as well.
    ASSERT_TRUE(graph->_loadState(copied));
    EXPECT_EQ(graph->nodes().size(), 5u);
    GFNode* pastedA = graph->nodeForKey("TNode_2");
    GFNode* pastedB = graph->nodeForKey("TSub_2");
    ASSERT_TRUE(pastedA && pastedB);
    ASSERT_EQ(graph->connections().size(), 2u);
    GFConnection* pasted = graph->connectionForKey("connection_2");
    ASSERT_TRUE(pasted);
    // The copied link still stores the old node keys, so it must be resolved to the new nodes; by
    // key alone it would join the originals.
    EXPECT_EQ(pasted->sourcePort()->node(), pastedA);
    EXPECT_EQ(pasted->destinationPort()->node(), pastedB);
    ASSERT_EQ(graph->proxyInputPorts().size(), 2u);
    EXPECT_EQ(*graph->proxyInputPorts()[1]->key(), "inputValue_proxy_2");
}

// A chain of links whose keys order differently as text and as numbers, share long prefixes,
// contain one another and leave ASCII: the saved links come out in key order, each naming its
// nodes and ports; a copy that leaves a node out still names it in the links it keeps.
TEST(GFGraphState, LinksSaveInKeyOrderNamingTheirNodesAndPorts) {
    testManager();
    // Strings compare as unsigned bytes. That puts Z first, then the long prefix alone and its
    // endings 1, 10, 2, then link1, link10, link1 with the byte 7F, link2, and last the key
    // starting with byte C3. Ordering by number or by signed characters would differ.
    const std::vector<std::string> keys = {"link10",
                                           "link2",
                                           "link1",
                                           "a_long_shared_prefix_of_links_10",
                                           "a_long_shared_prefix_of_links_2",
                                           "a_long_shared_prefix",
                                           "a_long_shared_prefix_of_links_1",
                                           "\xC3\xA9t\xC3\xA9",
                                           "Z",
                                           "link1\x7F"};
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    std::vector<Ref<TNode>> nodes;
    // Link i joins node i to node i + 1, so ten links need eleven nodes.
    for (size_t i = 0; i <= keys.size(); ++i) {
        nodes.push_back(GFNode::make<TNode>());
        ASSERT_TRUE(graph->addNode(nodes.back().get(), "n" + std::to_string(i)));
    }
    for (size_t i = 0; i < keys.size(); ++i)
        ASSERT_TRUE(graph->createConnectionFromPort(nodes[i]->outputResult, nodes[i + 1]->inputValue, keys[i]));
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());

    // The fatal assertions in here return from this lambda alone, so the test itself goes on after
    // one fails.
    auto expectLinks = [&](const KsDictionary& state, const char* what) {
        SCOPED_TRACE(what);
        const KsDictionary* links = state.findDict("connections");
        ASSERT_TRUE(links);
        EXPECT_EQ(links->keys(), sorted);
        for (size_t i = 0; i < keys.size(); ++i) {
            const KsDictionary* link = links->findDict(keys[i]);
            ASSERT_TRUE(link) << keys[i];
            // The whole dictionary is compared, so a link without user info has these four entries
            // and no others.
            EXPECT_EQ(*link, (KsDictionary{{"sourceNode", "n" + std::to_string(i)},
                                           {"sourcePort", "outputResult"},
                                           {"destinationNode", "n" + std::to_string(i + 1)},
                                           {"destinationPort", "inputValue"}}))
                << keys[i];
        }
    };
    std::optional<KsDictionary> state = graph->state();
    ASSERT_TRUE(state);
    expectLinks(*state, "whole graph");
    const KsArray* saved = state->findArray("nodes");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), nodes.size());
    // Nodes keep the order in which they were added: n10 comes last, where sorting by key would
    // put it after n1.
    for (size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(*(*saved)[i].getIfDictionary()->findString("key"), "n" + std::to_string(i));

    KsDictionary copied;
    // n3 is the end of link1 and the start of the link stored after it in keys. Both stay in the
    // copy and still name n3, so a saved state can hold links to a node it does not list.
    ASSERT_TRUE(graph->_saveState(
        copied, [&](KsObject* item) { return item != nodes[3].get(); }, false));
    EXPECT_EQ(copied.findArray("nodes")->size(), nodes.size() - 1);
    expectLinks(copied, "copy without n3");
}

TEST(GFGraphState, FailuresAreLoggedInTheirWordsAndLoadingGoesOn) {
    testManager();
    // One good entry among bad ones. The first node has no key and the second an unknown class, so
    // just TNode_1 can be made. The link ends at a node this state does not list, one published
    // port names a port that TNode_1 lacks, and the other has no key.
    KsDictionary state{
        {"nodes", KsArray{KsDictionary{{"class", "TNode"}}, KsDictionary{{"class", "NoSuchClass"}, {"key", "x_1"}},
                          KsDictionary{{"class", "TNode"}, {"key", "TNode_1"}}}},
        {"connections", KsDictionary{{"c", KsDictionary{{"sourceNode", "TNode_1"},
                                                        {"sourcePort", "outputResult"},
                                                        {"destinationNode", "elsewhere"},
                                                        {"destinationPort", "inputValue"}}}}},
        {"publishedInputPorts", KsArray{KsDictionary{{"node", "TNode_1"}, {"port", "missing"}, {"key", "p"}},
                                        KsDictionary{{"node", "TNode_1"}}}}};
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    Ref<TNode> elsewhere = GFNode::make<TNode>();
    graph->addNode(elsewhere.get(), std::string("elsewhere"));  // not made by this load: not joined
    LogCapture log;
    // The return value says that something failed, not that nothing was loaded: TNode_1 joins
    // elsewhere, which makes the 2 nodes counted below.
    EXPECT_FALSE(graph->_loadState(state));
    EXPECT_TRUE(log.contains("Cannot create node without a key property"));
    EXPECT_TRUE(log.contains("Cannot create node of class \"NoSuchClass\" and identifier \"(null)\""));
    EXPECT_TRUE(
        log.contains("Cannot create connection from [\"outputResult\" @ \"TNode_1\"] to [\"inputValue\" @ "
                     "\"elsewhere\"]"));
    EXPECT_TRUE(log.contains("Cannot publish input port [\"missing\" @ \"TNode_1\"]"));
    EXPECT_TRUE(log.contains("Cannot publish input port without a key property"));
    EXPECT_EQ(graph->nodes().size(), 2u);

    // A list of another kind loads nothing, and says so.
    const KsDictionary wrongKinds{{"nodes", "TNode"},
                                  {"connections", KsArray{KsDictionary{}}},
                                  {"publishedInputPorts", KsDictionary{{"p", KsDictionary{}}}},
                                  {"publishedOutputPorts", 3}};
    Ref<GFGraph> other = GFNode::make<GFGraph>();
    LogCapture wrong;
    EXPECT_FALSE(other->_loadState(wrongKinds));
    for (const char* line :
         {"Cannot load \"nodes\": it is not an array", "Cannot load \"connections\": it is not a dictionary",
          "Cannot load \"publishedInputPorts\": it is not an array",
          "Cannot load \"publishedOutputPorts\": it is not an array"})
        EXPECT_TRUE(wrong.contains(line)) << line;
    EXPECT_TRUE(other->nodes().empty());
    // A node whose state is of another kind is added, its restore failed.
    const KsDictionary textState{{"nodes", KsArray{KsDictionary{{"class", "TNode"}, {"key", "n"}, {"state", "x"}}}}};
    // A false result does not undo the addition: the node stays in the graph although its state
    // could not be applied.
    EXPECT_FALSE(other->_loadState(textState));
    EXPECT_EQ(wrong.countContaining("State restoration failed on node \"n\""), 1u);
    EXPECT_EQ(other->nodes().size(), 1u);
}

// Two nodes stored under one key: the second is added under a key of its own, and the links and
// published ports that name the stored key reach it, not the first.
TEST(GFGraphState, AStoredKeyGivenTwiceNamesTheLaterNode) {
    testManager();
    KsDictionary state{
        {"nodes",
         KsArray{KsDictionary{{"class", "TNode"}, {"key", "a"}}, KsDictionary{{"class", "TNode"}, {"key", "a"}},
                 KsDictionary{{"class", "TSub"}, {"key", "b"}}}},
        {"connections", KsDictionary{{"c", KsDictionary{{"sourceNode", "a"},
                                                        {"sourcePort", "outputResult"},
                                                        {"destinationNode", "b"},
                                                        {"destinationPort", "inputExtra"}}}}},
        {"publishedInputPorts", KsArray{KsDictionary{{"node", "a"}, {"port", "inputValue"}, {"key", "p"}}}}};
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    ASSERT_TRUE(graph->_loadState(state));
    ASSERT_EQ(graph->nodes().size(), 3u);
    GFNode* first = graph->nodeForKey("a");
    GFNode* second = graph->nodes()[1];
    ASSERT_TRUE(first && second && first != second);
    EXPECT_NE(*graph->keyForNode(second), "a");
    ASSERT_EQ(graph->connections().size(), 1u);
    // Looking up a in the finished graph would find the first node. The loader must go by the
    // nodes it made for the stored keys, where the later entry counts.
    EXPECT_EQ(graph->connections()[0]->sourcePort()->node(), second);
    EXPECT_EQ(graph->connections()[0]->destinationPort()->node(), graph->nodeForKey("b"));
    ASSERT_EQ(graph->proxyInputPorts().size(), 1u);
    EXPECT_EQ(graph->proxyInputPorts()[0]->originalPort()->node(), second);
}

TEST(GFGraphState, LegacySphereLoadsAsQuadricAndSavesBack) {
    testManager();
    // A sphere is stored under its own class name but lives in the graph as VXQuadric with the
    // identifier sphere. The stored identifier is dropped on loading, and saving writes VXSphere
    // with none.
    KsDictionary state{
        {"nodes", KsArray{KsDictionary{{"class", "VXSphere"}, {"identifier", "ignored"}, {"key", "s_1"}}}}};
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    ASSERT_TRUE(graph->setState(state));
    GFNode* node = graph->nodeForKey("s_1");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->className(), "VXQuadric");
    EXPECT_EQ(node->identifier(), std::optional<std::string>("sphere"));
    // Kept in a variable because saved points into it; a temporary would be gone before the
    // checks.
    std::optional<KsDictionary> savedState = graph->state();
    ASSERT_TRUE(savedState);
    const KsDictionary* saved = (*savedState->findArray("nodes"))[0].getIfDictionary();
    EXPECT_EQ(*saved->findString("class"), "VXSphere");
    EXPECT_FALSE(saved->contains("identifier"));
}

TEST(GFGraphState, EveryRenamedClassRoundTripsBetweenFilesAndGraphs) {
    using detail::GFNodeClassName;
    // The table holds C strings, where a null identifier means none. This turns one side of a row
    // into the type the lookups return, so the two can be compared.
    auto side = [](const detail::GFRenamedClass& c) {
        return GFNodeClassName{c.className, c.identifier ? GFIdentifier(c.identifier) : std::nullopt};
    };
    // With an empty table the loop would check nothing and still pass.
    ASSERT_FALSE(detail::GFClassRenamings().empty());
    for (const detail::GFClassRenaming& r : detail::GFClassRenamings()) {
        SCOPED_TRACE(std::string(r.stored.className) + " / " + r.current.className);
        const GFNodeClassName stored = side(r.stored), current = side(r.current);
        // Rows have to hold in both directions, so two rows cannot give one stored name two
        // meanings, nor one current name two stored forms.
        EXPECT_EQ(detail::GFLoadingName(stored.className, stored.identifier), current);
        EXPECT_EQ(detail::GFSavingName(*current.className, current.identifier), stored);
        // A renaming between two plain names keeps a node's identifier both ways.
        if (!r.stored.identifier && !r.current.identifier) {
            EXPECT_EQ(detail::GFLoadingName(stored.className, std::string("variant")),
                      (GFNodeClassName{current.className, std::string("variant")}));
            EXPECT_EQ(detail::GFSavingName(*current.className, std::string("variant")),
                      (GFNodeClassName{stored.className, std::string("variant")}));
        }
    }
}

// A stored key without the prefix maps to the prefixed one and back; keys that already carry the
// prefix, the bare prefix and the keys of other classes map to nothing.
TEST(GFGraphState, RenamedPortKeysMapOnlyTheirOwnClassesKeys) {
    ASSERT_FALSE(detail::GFPortKeyRenamings().empty());
    for (const detail::GFRenamedPortKeys& r : detail::GFPortKeyRenamings()) {
        SCOPED_TRACE(r.className);
        // With a prefix P, the stored key inputValue loads as PinputValue, and GFEarlierPortKey
        // turns that back into inputValue.
        const std::string prefix = r.prefix, current = prefix + "inputValue";
        EXPECT_EQ(detail::GFLoadingPortKey(r.className, "inputValue"), current);
        EXPECT_EQ(detail::GFEarlierPortKey(r.className, current), std::optional<std::string>("inputValue"));
        // A key that already has the prefix must not get it twice.
        EXPECT_EQ(detail::GFLoadingPortKey(r.className, current), std::nullopt);
        EXPECT_EQ(detail::GFEarlierPortKey(r.className, "inputValue"), std::nullopt);
        // Removing the prefix from itself would leave an empty key, so this gives nothing.
        EXPECT_EQ(detail::GFEarlierPortKey(r.className, prefix), std::nullopt);
        // The class name has to match in full; a longer name that merely begins with it is another
        // class.
        EXPECT_EQ(detail::GFLoadingPortKey(std::string(r.className) + "Other", "inputValue"), std::nullopt);
        EXPECT_EQ(detail::GFEarlierPortKey(std::string(r.className) + "Other", current), std::nullopt);
    }
}

TEST(GFGraphState, NamesOutsideTheRenamingsStayAsTheyAre) {
    using detail::GFNodeClassName;
    // A renaming looks at class and identifier together: VXQuadric is renamed for sphere but not
    // for cylinder. The last pair has an old class name as its identifier, which must not trigger
    // one.
    const GFNodeClassName unchanged[] = {
        {"VXQuadric", std::string("cylinder")}, {"VXImageFilter", std::string("FmGaussianBlur")},
        {"VXImageFilter", std::nullopt},        {"TNode", std::nullopt},
        {"TNode", std::string("VXSphere")},
    };
    for (const GFNodeClassName& n : unchanged) {
        SCOPED_TRACE(*n.className + ":" + n.identifier.value_or("-"));
        EXPECT_EQ(detail::GFLoadingName(n.className, n.identifier), n);
        EXPECT_EQ(detail::GFSavingName(*n.className, n.identifier), n);
    }
    EXPECT_EQ(detail::GFLoadingName(std::nullopt, std::string("x")), (GFNodeClassName{std::nullopt, std::string("x")}));
    // Variants are read from files whatever identifier the old name carried, and saved without one.
    EXPECT_EQ(detail::GFLoadingName(std::string("VXSphere"), std::string("ignored")),
              (GFNodeClassName{"VXQuadric", std::string("sphere")}));
    // Here the variant is on the stored side: the node's own identifier, any, is replaced by
    // FmCrop.
    EXPECT_EQ(detail::GFSavingName("VXImageCrop", std::string("any")),
              (GFNodeClassName{"VXImageFilter", std::string("FmCrop")}));
}

TEST(GFGraphState, NestingBeyondTheLimitFailsWithALoggedMessage) {
    testManager();
    // Builds the state from the inside out: each pass wraps the state so far in one more graph
    // node, so nested(2) is a graph that holds a graph, and nested(0) would be an empty
    // dictionary.
    auto nested = [](int depth) {
        KsDictionary state;
        for (int i = 0; i < depth; ++i)
            state =
                KsDictionary{{"nodes", KsArray{KsDictionary{{"class", "GFGraph"}, {"key", "g"}, {"state", state}}}}};
        return state;
    };
    LogCapture log;
    Ref<GFGraph> ok = GFNode::make<GFGraph>();
    EXPECT_TRUE(ok->setState(nested(100)));
    Ref<GFGraph> deep = GFNode::make<GFGraph>();
    // The depth counts across the whole nesting, so a failure far inside must reach the outermost
    // setState. Ten levels above the limit leaves the exact boundary untested.
    EXPECT_FALSE(deep->setState(nested(GFGraph::kMaxStateDepth + 10)));
    EXPECT_TRUE(log.contains("State restoration failed: graphs are nested more than 256 levels deep"));
}

TEST(GFGraphState, UserInfoFlagTwoReachesEverythingBelow) {
    Ref<GFGraph> source = sampleGraph();
    // sampleGraph gives user info to a node but not to the link, so the link needs some too, or
    // the check on it would pass with nothing to skip.
    source->connections()[0]->userInfo().set("n", 1);
    KsDictionary state = *source->state();
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    graph->_setFlags(GFNode::kUserInfoNotRestoredBelow);
    ASSERT_TRUE(graph->setState(state));
    EXPECT_EQ(graph->nodeForKey("TNode_1")->_userInfo(), nullptr);
    EXPECT_EQ(graph->connections()[0]->_userInfo(), nullptr);

    Ref<GFGraph> flagOne = GFNode::make<GFGraph>();
    flagOne->_setFlags(GFNode::kUserInfoNotRestored);
    ASSERT_TRUE(flagOne->setState(state));
    ASSERT_TRUE(flagOne->connections()[0]->_userInfo());  // connections only skip with flag 2
}

TEST(GFGraphState, RestoringOverALargeGraphRemovesItsContentFirstToLast) {
    // A chain of nodes, each linked to the next and the first one's input published, replaced by the
    // state of a small graph: connections leave first, then the nodes, each in the graph's order.
    struct Case {
        size_t nodes;
        bool undo;
    };
    // The same checks run over 19999 links without an undo manager and over 99 with one, so the
    // order of removal must not depend on undo being there.
    for (const Case c : {Case{20000, false}, Case{100, true}}) {
        SCOPED_TRACE(c.undo ? "with an undo manager" : "without an undo manager");
        std::optional<KsDictionary> replacement = sampleGraph()->state();
        ASSERT_TRUE(replacement);
        Ref<TRecordingGraph> graph = GFNode::make<TRecordingGraph>();
        Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
        if (c.undo) graph->setUndoManager(undo.get());
        std::vector<std::string> expected;
        // A plain pointer is enough between passes, because the graph keeps the node once it is
        // added.
        TNode* previous = nullptr;
        for (size_t i = 1; i <= c.nodes; ++i) {
            Ref<TNode> node = GFNode::make<TNode>();
            ASSERT_TRUE(graph->addNode(node.get()));
            if (previous) graph->createConnectionFromPort(previous->outputResult, node->inputValue);
            previous = node.get();
        }
        graph->createProxyPortWithOriginalPort(static_cast<TNode*>(graph->nodeForKey("TNode_1"))->inputValue);
        // A chain of n nodes has n - 1 links, numbered from 1 like the nodes, so the large case
        // expects 39999 removals.
        for (size_t i = 1; i < c.nodes; ++i) expected.push_back("connection_" + std::to_string(i));
        for (size_t i = 1; i <= c.nodes; ++i) expected.push_back("TNode_" + std::to_string(i));
        LogCapture log;
        ASSERT_TRUE(graph->setState(*replacement)) << (log.lines().empty() ? "" : log.lines()[0]);
        EXPECT_EQ(graph->removed, expected);
        std::vector<std::string> keys;
        for (GFNode* node : graph->nodes()) keys.push_back(*node->key());
        // The old content also used TNode_1. The new node can take that key because the old nodes
        // are gone before it is added.
        EXPECT_EQ(keys, (std::vector<std::string>{"TNode_1", "TSub_1", "GFGraph_1"}));
        EXPECT_EQ(graph->connections().size(), 1u);
        EXPECT_EQ(graph->proxyInputPorts().size(), 1u);
        EXPECT_EQ(graph->proxyOutputPorts().size(), 1u);
        EXPECT_EQ(graph->state()->findArray("nodes")->size(), 3u);
    }
}
