/*
 * Checks the node manager from registration to use: which names and arguments it accepts, how
 * records turn into nodes, how attributes are computed, cached and filtered, and when update
 * notifications go out. Cases that build their own manager give it a namespace of its own, because
 * a second manager for a namespace in use raises. Refusals are compared as text through reasonOf,
 * so the wording of a raise is part of the contract. The last two cases use threads: one counts
 * concurrent instantiations, the other probes the framework lock from a second thread while an
 * attribute callback runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "GraphTestSupport.h"
#include "platform/Ks/runloop/KsNotificationQueue.h"
#include "platform/Ks/runloop/KsRunLoop.h"

TEST(GFNodeManager, IdentifierRules) {
    Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("test.identifiers");
    m->registerNodeWithClass(TPlain::staticClass(), std::string("rgb"));
    EXPECT_TRUE(m->isNodeRegisteredWithName("TPlain:rgb"));
    EXPECT_EQ(reasonOf([&] { m->registerNodeWithClass(TPlain::staticClass(), std::string()); }),
              "-[GFNodeManager registerNodeWithClass:identifier:]: String argument \"identifier\" cannot be empty");
    // A space, a letter outside ASCII (two bytes in UTF-8) and a dot each make an identifier
    // invalid, and the raise quotes it unchanged.
    for (const char* bad : {"a b", "caf\xc3\xa9", "x.y"})
        EXPECT_EQ(reasonOf([&] { m->registerNodeWithClass(TPlain::staticClass(), std::string(bad)); }),
                  std::string("+[GFNodeManager checkIdentifier:]: Identifier \"") + bad + "\" is not valid");
    EXPECT_EQ(
        reasonOf([] { GFNodeManager::makeWithNamespace("test.identifiers"); }),
        "-[GFNodeManager initWithNamespace:]: There is already a node manager for namespace \"test.identifiers\"");
    EXPECT_TRUE(GFNodeManager::trylock());  // the raise left the framework lock free
    GFNodeManager::unlock();
    // The refused second manager must not have displaced the first, which still answers for the
    // namespace.
    EXPECT_EQ(GFNodeManager::managerForNodeNamespace("test.identifiers"), m.get());
}

TEST(GFNodeManager, ARegistrationNeedsAConstructorAndBothSelectors) {
    Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("test.arguments");
    auto make = [](const KsValue&) { return GFNode::make<TPlain>(); };
    auto attributes = [](const KsValue&) { return std::optional<KsDictionary>(); };
    const std::string prefix =
        "-[GFNodeManager registerNodeWithName:constructor:instantiateSelector:attributesSelector:info:]: ";
    // Each row leaves out one argument and names it, so the raise can be checked to blame that one
    // and not merely to happen.
    struct Case {
        KsClass* constructor;
        GFNodeInfo::Instantiate instantiate;
        GFNodeInfo::Attributes attributes;
        const char* argument;
    } cases[] = {
        {nullptr, make, attributes, "constructor"},
        {TPlain::staticClass(), nullptr, attributes, "instantiateSelector"},
        {TPlain::staticClass(), make, nullptr, "attributesSelector"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reasonOf([&] {
                      m->registerNodeWithName("refused", c.constructor, c.instantiate, c.attributes, KsValue());
                  }),
                  prefix + "Argument \"" + c.argument + "\" cannot be null");
        // A refused registration leaves no record behind; the rows share one name, so a leftover
        // from one would show in the next.
        EXPECT_FALSE(m->isNodeRegisteredWithName("refused"));
    }
    // A template is constructed by the manager, which names its own class as the constructor.
    Ref<TPlain> node = GFNode::make<TPlain>();
    m->registerNode(node.get(), "template");
    KsClass* constructor = nullptr;
    m->enumerateNodesUsingBlock(
        [&](const std::string& name, KsClass* cls, const KsValue&, const std::optional<KsDictionary>&) {
            if (name == "template") constructor = cls;
        });
    EXPECT_EQ(constructor, m->ksClass());
    EXPECT_TRUE(m->instantiateNodeWithNameInManager("template"));
}

TEST(GFNodeManager, RegistrationsInstantiateFreshNodesAndGrowTheTable) {
    Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("test.growth");
    for (int i = 0; i < 300; ++i) m->registerNodeWithClass(TPlain::staticClass(), "id" + std::to_string(i));
    EXPECT_EQ(m->_infoListSize(), 512u);
    // Steps of 37 visit 0, 37, 74 and so on up to 296, nine names spread over the whole run of
    // registrations, so records made early and late are both looked up.
    for (int i = 0; i < 300; i += 37) {
        Ref<GFNode> node = m->instantiateNodeWithNameInManager("TPlain:id" + std::to_string(i));
        ASSERT_TRUE(node);
        EXPECT_EQ(*node->identifier(), "id" + std::to_string(i));
    }
    EXPECT_FALSE(m->instantiateNodeWithNameInManager("TPlain:none"));

    Ref<TNode> templ = GFNode::make<TNode>();
    // The name goes into the template's user info before it is registered; the checks below find
    // it both in the nodes made from the template and in the attributes of its record.
    templ->userInfo().set("name", "Template");
    m->registerNode(templ.get(), "My Template");
    Ref<GFNode> a = m->instantiateNodeWithNameInManager("My Template");
    Ref<GFNode> b = m->instantiateNodeWithNameInManager("My Template");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(GFNameForNode(a.get()), "Template");
    EXPECT_EQ(*m->nodeAttributesWithName("My Template")->findString("name"), "Template");
}

TEST(GFNodeManager, AttributeFiltersAndCaching) {
    Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("test.filters");
    int calls = 0;
    // The answer is captured by value, so each record keeps its own, while the call counter is
    // captured by reference and adds up over all records.
    auto reg = [&](const std::string& name, std::optional<KsDictionary> attributes) {
        m->registerNodeWithName(
            name, TPlain::staticClass(), [](const KsValue&) { return GFNode::make<TPlain>(); },
            [&calls, attributes](const KsValue&) {
                ++calls;
                return attributes;
            },
            KsValue());
    };
    reg("red", KsDictionary{{"category", "color"}, {"name", "Red"}});
    reg("blue", KsDictionary{{"category", "color"}, {"name", "Blue"}});
    reg("empty", KsDictionary{});
    reg("none", std::nullopt);
    // Listings do not come in registration order, as the enumeration at the end of this test
    // shows, so names are sorted before comparing.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(m->nodeNamesContainingAttributes({{"category", "color"}})),
              (std::vector<std::string>{"blue", "red"}));
    EXPECT_EQ(sorted(m->nodeNamesExcludingAttributes({{"name", "Red"}})),
              (std::vector<std::string>{"blue", "empty", "none"}));
    EXPECT_EQ(m->nodeNamesMatchingAttributes(KsDictionary{{"category", "color"}, {"name", "Red"}}),
              (std::vector<std::string>{"red"}));
    // An empty filter matches both the record answering an empty dictionary and the one answering
    // nothing. The next check agrees: an empty dictionary is reported as no attributes.
    EXPECT_EQ(sorted(m->nodeNamesMatchingAttributes(KsDictionary{})), (std::vector<std::string>{"empty", "none"}));
    EXPECT_FALSE(m->nodeAttributesWithName("empty"));
    EXPECT_EQ(calls, 4);  // computed once per record, the "none" answers included

    m->unregisterNodeWithName("red");
    std::vector<std::string> order;
    m->enumerateNodesUsingBlock([&](const std::string& name, KsClass*, const KsValue&,
                                    const std::optional<KsDictionary>&) { order.push_back(name); });
    // The order is exact: "none" was registered last but comes first. Code that lists nodes must
    // not rely on registration order.
    EXPECT_EQ(order, (std::vector<std::string>{"none", "blue", "empty"}));
}

// A family registered on first use fills once: for a lookup, registration or removal of a name it
// covers that is missing, or for a listing; never for names it does not cover or that exist.
TEST(GFNodeManager, FamiliesRegisteredOnFirstUseFillOnceWhenNeeded) {
    Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("test.deferred");
    m->registerNodeWithClass(TPlain::staticClass(), std::string("own"));
    // Finding the prefix at position 0 makes this a starts-with test: "TPlain:late" is covered,
    // "TOther:x" is not.
    auto covers = [](const std::string& name) { return name.rfind("TPlain:", 0) == 0; };
    struct Case {
        const char* what;
        std::function<void(GFNodeManager*)> use;
        bool fills;
    } cases[] = {
        {"a name of the family that exists", [](GFNodeManager* g) { g->isNodeRegisteredWithName("TPlain:own"); },
         false},
        {"a name it does not cover", [](GFNodeManager* g) { g->instantiateNodeWithNameInManager("TOther:x"); }, false},
        {"a missing name it covers", [](GFNodeManager* g) { g->instantiateNodeWithNameInManager("TPlain:late"); },
         true},
        {"attributes of a missing name", [](GFNodeManager* g) { g->nodeAttributesWithName("TPlain:nope"); }, true},
        {"a listing", [](GFNodeManager* g) { g->nodeNames(); }, true},
        {"an enumeration", [](GFNodeManager* g) { g->enumerateNodesUsingBlock([](auto&&...) {}); }, true},
    };
    for (const Case& c : cases) {
        int fills = 0;
        // Takes away the record left by the previous row. This has to precede the registration of
        // the family, since removing a missing name the family covers would itself trigger the
        // fill.
        m->unregisterNodeWithName("TPlain:late");
        // The block refers to this pass's counter, so it must run before the pass ends; the lookup
        // after the first count forces that even for rows whose use fills nothing.
        m->registerNodesOnFirstUse(covers, [&] {
            ++fills;
            m->registerNodeWithClass(TPlain::staticClass(), std::string("late"));
        });
        c.use(m.get());
        c.use(m.get());
        EXPECT_EQ(fills, c.fills ? 1 : 0) << c.what;
        EXPECT_TRUE(m->isNodeRegisteredWithName("TPlain:late")) << c.what << ": the lookup fills what is left";
        EXPECT_EQ(fills, 1) << c.what;
        EXPECT_TRUE(m->instantiateNodeWithNameInManager("TPlain:late")) << c.what;
    }
    // A registration of a name the family covers comes after the family's own: the first one stays.
    int fills = 0;
    m->unregisterNodeWithName("TPlain:late");
    m->registerNodesOnFirstUse(covers, [&] {
        ++fills;
        m->registerNodeWithName(
            "TPlain:late", TPlain::staticClass(), [](const KsValue&) { return GFNode::make<TPlain>(); },
            [](const KsValue&) {
                return std::optional<KsDictionary>(KsDictionary{{"from", "family"}});
            },
            KsValue());
    });
    // The family is still pending here, so this call first runs the fill, which records
    // "TPlain:late" with "from" set to "family". The host's own record then arrives as a duplicate
    // and is dropped.
    m->registerNodeWithName(
        "TPlain:late", TPlain::staticClass(), [](const KsValue&) { return GFNode::make<TPlain>(); },
        [](const KsValue&) {
            return std::optional<KsDictionary>(KsDictionary{{"from", "host"}});
        },
        KsValue());
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(*m->nodeAttributesWithName("TPlain:late")->findString("from"), "family");
}

TEST(GFNodeManager, UpdateNotificationsCoalesceWhenIdle) {
    Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("test.updates");
    NotificationRecorder recorder;
    m->registerNodeWithClass(TPlain::staticClass());
    m->registerNodeWithClass(TPlain::staticClass());  // a duplicate keeps the first record
    EXPECT_EQ(recorder.count(GFNodeManagerDidUpdateNotification, m.get()), 0u);
    // Registrations only schedule the notification; it is delivered once the run loop gets to run,
    // a single time for the two registrations above.
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(recorder.count(GFNodeManagerDidUpdateNotification, m.get()), 1u);
}

TEST(GFNodeManagerThreads, InstantiationByNameFromSeveralThreads) {
    testManager();
    std::vector<std::thread> threads;
    // Atomic because four threads add to it; 4 threads times 50 rounds gives the 200 expected
    // below, so one failed lookup shows up as a lower count.
    std::atomic<int> made{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (GFNodeManager::instantiateNodeWithClassName("TSub", std::nullopt)) made.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(made.load(), 200);
}

// Attribute callbacks may initialise node classes, which takes the framework lock. The attribute
// queries must hold that lock before the manager's own, as instantiation and enumeration do, or
// two threads taking them in opposite orders deadlock.
TEST(GFNodeManagerThreads, AttributeQueriesTakeTheFrameworkLockFirst) {
    Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("test.lockorder");
    std::vector<bool> heldDuringCallback;
    // A fresh record, so that the next query computes its attributes.
    auto registerProbe = [&] {
        // Registering a name that exists keeps the first record, whose attributes are already
        // cached; without the removal the callback would run for the first query and not for later
        // ones.
        m->unregisterNodeWithName("probe");
        m->registerNodeWithName(
            "probe", TPlain::staticClass(), [](const KsValue&) { return GFNode::make<TPlain>(); },
            [&](const KsValue&) {
                bool freeElsewhere = false;
                // The attempt comes from another thread: if the lock can be taken again by its
                // holder, a trylock on the thread running the query would prove nothing.
                std::thread other([&] {
                    freeElsewhere = GFNodeManager::trylock();
                    if (freeElsewhere) GFNodeManager::unlock();
                });
                other.join();
                heldDuringCallback.push_back(!freeElsewhere);
                return std::optional<KsDictionary>(KsDictionary{{"name", "Probe"}});
            },
            KsValue());
    };
    struct Query {
        const char* what;
        std::function<void()> run;
    };
    const Query queries[] = {
        {"nodeAttributesWithName", [&] { m->nodeAttributesWithName("probe"); }},
        {"nodeNamesContainingAttributes",
         [&] {
             m->nodeNamesContainingAttributes({{"name", "Probe"}});
         }},
        {"nodeNamesExcludingAttributes",
         [&] {
             m->nodeNamesExcludingAttributes({{"name", "Probe"}});
         }},
        {"nodeNamesMatchingAttributes",
         [&] {
             m->nodeNamesMatchingAttributes(KsDictionary{{"name", "Probe"}});
         }},
        {"enumerateNodesUsingBlock",
         [&] {
             m->enumerateNodesUsingBlock(
                 [](const std::string&, KsClass*, const KsValue&, const std::optional<KsDictionary>&) {});
         }},
    };
    for (const Query& q : queries) {
        registerProbe();
        heldDuringCallback.clear();
        q.run();
        // Exactly one callback proves that the query computed the attributes itself, and guards
        // the index on the next line.
        ASSERT_EQ(heldDuringCallback.size(), 1u) << q.what;
        EXPECT_TRUE(heldDuringCallback[0]) << q.what;
    }
}
