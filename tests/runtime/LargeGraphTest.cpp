// Graphs of many patches, links and members: restoring and building them must stay linear (they
// are sized so that a quadratic or exponential walk would not finish), and what is derived from
// their links must be what the link-by-link definition gives.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "RuntimeTestSupport.h"
#include "graph/GFNodeManager.h"
#include "patches/values/math/VXMath.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXContext.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXPullPlanPrivate.h"
#include "runtime/VXStructure.h"

namespace {

// A processor with two inputs, for graphs where paths branch and merge.
class TPair : public VXPatch {
    VX_PATCH_CLASS(TPair, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.port("inputA", &TPair::inputA);
        c.port("inputB", &TPair::inputB);
        c.port("outputValue", &TPair::outputValue);
    }
    VXNumberPort* inputA = nullptr;
    VXNumberPort* inputB = nullptr;
    VXNumberPort* outputValue = nullptr;
};
VX_REGISTER_PATCH_CLASS(TPair)

class LargeGraph : public ::testing::Test {
protected:
    void SetUp() override {
        static bool registered = [] {
            runtimeTestManager()->registerNodeWithClass(TPair::staticClass());
            return true;
        }();
        (void)registered;
        GFSetLogMessageCallback([](const KsObject*, const std::string&, void*) {}, nullptr);
    }
    void TearDown() override { GFSetLogMessageCallback(nullptr, nullptr); }
};

// The state of a macro: nodes given as (class, key), links as (from, output, to, input).
struct StateBuilder {
    KsArray nodes;
    KsDictionary::Storage links;
    void node(const char* cls, const std::string& key) { nodes.push_back(KsDictionary{{"class", cls}, {"key", key}}); }
    void link(const std::string& from, const char* output, const std::string& to, const char* input) {
        links.emplace_back(
            "link_" + std::to_string(links.size()),
            KsDictionary{
                {"sourceNode", from}, {"sourcePort", output}, {"destinationNode", to}, {"destinationPort", input}});
    }
    KsDictionary state() const { return KsDictionary{{"nodes", nodes}, {"connections", KsDictionary(links)}}; }
};

std::string key(const char* stem, int i) { return stem + std::to_string(i); }

TEST_F(LargeGraph, RestoredMacrosDeriveTheirTimebaseFromTheLinksOnce) {
    struct Case {
        const char* name;
        std::function<StateBuilder()> build;
        int32_t timebase;
    };
    auto chain = [](bool consumed) {
        StateBuilder b;
        b.node("TProvider", "provider");
        std::string previous = "provider";
        for (int i = 0; i < 20000; ++i) {
            b.node("TProcessor", key("p", i));
            b.link(previous, "outputValue", key("p", i), "inputValue");
            previous = key("p", i);
        }
        if (consumed) {
            b.node("TConsumer", "consumer");
            b.link(previous, "outputValue", "consumer", "inputValue");
        }
        return b;
    };
    // Patch i takes the outputs of patches i-1 and i-2: the number of paths from the head grows
    // like the Fibonacci numbers.
    auto ladder = [](bool consumed) {
        StateBuilder b;
        b.node("TProvider", "provider");
        for (int i = 0; i < 2000; ++i) {
            b.node("TPair", key("q", i));
            b.link(i == 0 ? std::string("provider") : key("q", i - 1), "outputValue", key("q", i), "inputA");
            if (i >= 1)
                b.link(i == 1 ? std::string("provider") : key("q", i - 2), "outputValue", key("q", i), "inputB");
        }
        if (consumed) {
            b.node("TConsumer", "consumer");
            b.link(key("q", 1999), "outputValue", "consumer", "inputValue");
        }
        return b;
    };
    const Case cases[] = {
        {"chain of 20,000 to a consumer", [&] { return chain(true); }, kVXTimebaseIdle},
        {"chain of 20,000 used by nothing", [&] { return chain(false); }, kVXTimebaseNone},
        {"ladder of 2,000 two-input patches to a consumer", [&] { return ladder(true); }, kVXTimebaseIdle},
        {"ladder of 2,000 two-input patches used by nothing", [&] { return ladder(false); }, kVXTimebaseNone},
        {"ring of 1,000 fed by a provider",
         [] {
             // A cycle counts as a use: the provider feeding it is used.
             StateBuilder b;
             b.node("TProvider", "provider");
             for (int i = 0; i < 1000; ++i) b.node("TPair", key("r", i));
             for (int i = 0; i < 1000; ++i) b.link(key("r", i), "outputValue", key("r", (i + 1) % 1000), "inputA");
             b.link("provider", "outputValue", "r0", "inputB");
             return b;
         },
         kVXTimebaseIdle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateBuilder b = c.build();
        Ref<VXPatch> macro = GFNode::make<VXPatch>();
        ASSERT_TRUE(macro->setState(b.state()));
        EXPECT_EQ(macro->subpatches().size(), b.nodes.size());
        EXPECT_EQ(macro->connections().size(), b.links.size());
        EXPECT_EQ(macro->timebase(), c.timebase);
    }
}

// The one-pass answer against the walk over every path, on small graphs of every kind.
TEST_F(LargeGraph, SubpatchesInUseAgreeWithTheWalkOverEveryPath) {
    uint32_t seed = 7;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        Ref<VXPatch> macro = GFNode::make<VXPatch>();
        const int n = 2 + static_cast<int>(next(9));
        std::vector<Ref<VXPatch>> patches;
        for (int i = 0; i < n; ++i) {
            const uint32_t kind = next(8);
            Ref<VXPatch> p = kind == 0 ? Ref<VXPatch>(GFNode::make<TConsumer>()) : Ref<VXPatch>(GFNode::make<TPair>());
            ASSERT_TRUE(macro->addNode(p.get(), key("n", i)));
            patches.push_back(p);
        }
        for (int k = 0, links = static_cast<int>(next(2 * n)); k < links; ++k) {
            auto* from = ksCast<TPair>(patches[next(n)].get());
            VXPatch* to = patches[next(n)].get();
            if (!from || from == to) continue;
            GFPort* input = ksCast<TConsumer>(to)
                                ? static_cast<GFPort*>(ksCast<TConsumer>(to)->inputValue)
                                : static_cast<GFPort*>(next(2) ? ksCast<TPair>(to)->inputA : ksCast<TPair>(to)->inputB);
            macro->createConnectionFromPort(from->outputValue, input);
        }
        if (next(3) == 0)
            if (auto* p = ksCast<TPair>(patches[next(n)].get())) macro->createProxyPortWithOriginalPort(p->outputValue);
        const std::vector<VXPatch*> subs = macro->subpatches();
        const std::vector<bool> inUse = macro->subpatchesInUse(subs);
        for (size_t i = 0; i < subs.size(); ++i) EXPECT_EQ(inUse[i], macro->__isPatchInUse(subs[i])) << i;
    }
}

TEST_F(LargeGraph, ManyNodesAndMembersBuildInLinearTime) {
    // Restored nodes that all carry one key get numbered keys.
    StateBuilder same;
    for (int i = 0; i < 5000; ++i) same.node("TProcessor", "same");
    Ref<VXPatch> macro = GFNode::make<VXPatch>();
    macro->setState(same.state());
    std::set<std::string> keys;
    for (VXPatch* sub : macro->subpatches()) keys.insert(*macro->keyForSubpatch(sub));
    EXPECT_EQ(keys.size(), 5000u);
    EXPECT_TRUE(keys.count("same"));

    // Macros added without keys take the first free number of their stem.
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    std::vector<Ref<VXPatch>> macros;
    for (int i = 0; i < 40000; ++i) {
        macros.push_back(GFNode::make<VXPatch>());
        ASSERT_TRUE(root->addNode(macros.back().get(), std::nullopt));
    }
    const std::string first = *root->keyForSubpatch(macros.front().get());
    const std::string stem = first.substr(0, first.rfind('_'));
    EXPECT_EQ(*root->keyForSubpatch(macros.back().get()), stem + "_40000");
    root->removeNode(macros[99].get());
    Ref<VXPatch> again = GFNode::make<VXPatch>();
    ASSERT_TRUE(root->addNode(again.get(), std::nullopt));
    EXPECT_EQ(*root->keyForSubpatch(again.get()), stem + "_100");
    macros.clear();
    root = nullptr;  // the teardown of 40,000 subpatches

    Ref<VXStructure> structure = VXStructure::make();
    for (int i = 0; i < 100000; ++i) structure->addMember(KsValue(i), KsValue(key("m", i)));
    EXPECT_EQ(structure->count(), 100000u);
    EXPECT_EQ(structure->memberForKey("m99999"), KsValue(99999));
    EXPECT_THROW(structure->addMember(KsValue(0), KsValue("m5")), KsException);
}

TEST_F(LargeGraph, DictionaryFormOfAStructureIsBuiltInOneSort) {
    // Keys arrive in an order far from sorted, so that inserting them one by one moves most of the
    // dictionary each time.
    constexpr int kMembers = 300000;
    Ref<VXStructure> structure = VXStructure::make();
    for (int i = 0; i < kMembers; ++i) {
        const int k = int((int64_t(i) * 7919) % kMembers);
        structure->addMember(KsValue(k), KsValue(key("k", kMembers - k)));
    }
    KsDictionary d = structure->dictionaryRepresentation();
    ASSERT_EQ(d.size(), size_t(kMembers));
    EXPECT_EQ(d.findInt("k1"), kMembers - 1);
    EXPECT_EQ(d.findInt(key("k", kMembers)), 0);
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));

    // A member without a key goes under its position; where that is another member's key, the
    // later member wins.
    Ref<VXStructure> mixed = VXStructure::make();
    mixed->addMember(KsValue("keyed"), KsValue("1"));
    mixed->addMember(KsValue("second"), KsValue());
    mixed->addMember(KsValue("later"), KsValue("0"));
    EXPECT_EQ(mixed->dictionaryRepresentation(), (KsDictionary{{"0", KsValue("later")}, {"1", KsValue("second")}}));
}

// A root holding a chain of `length` built-in arithmetic patches, each adding 1, that ends at a
// consumer, built through the API one patch and one link at a time.
struct MathChain {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    VXMath* head = nullptr;
    TConsumer* sink = nullptr;
    explicit MathChain(int length) {
        VXPatchRegistry::patchManager();
        GFPort* previous = nullptr;
        for (int i = 0; i < length; ++i) {
            Ref<VXMath> math = ksCast<VXMath>(GFNodeManager::instantiateNodeWithClassName("VXMath", std::nullopt));
            if (!math) return;
            math->operandPort(1)->setDoubleValue(1);
            root->addNode(math.get(), key("math", i));
            if (previous) root->createConnectionFromPort(previous, math->inputValue, key("link", i));
            if (!head) head = math.get();
            previous = math->outputValue;
        }
        Ref<TConsumer> consumer = GFNode::make<TConsumer>();
        root->addNode(consumer.get(), std::string("sink"));
        root->createConnectionFromPort(previous, consumer->inputValue, std::string("linkSink"));
        sink = consumer.get();
    }
};

// Runs `body` on a thread with a 512 KB stack, far too small for a walk that recurses per patch.
void onSmallStack(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    auto run = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// A chain of 50,000 linked patches is built, started, evaluated, stopped and saved without a walk
// that recurses on its depth; the saved file, over the limit of untrusted loads, loads again
// locally and evaluates to the same value, and is refused in safe mode.
TEST_F(LargeGraph, AChainOfFiftyThousandPatchesStartsRendersAndSaves) {
    constexpr int kLength = 50000;
    MathChain chain(kLength);
    ASSERT_TRUE(chain.sink);
    EXPECT_EQ(chain.root->connections().size(), size_t(kLength));
    EXPECT_EQ(chain.root->timebase(), kVXTimebaseNone);
    Ref<VXContext> context = makeRef<VXContext>();
    chain.head->inputValue->setDoubleValue(2);
    std::string failure;
    onSmallStack([&] {
        try {
            if (!context->startRenderingPatch(chain.root.get(), nullptr)) failure = "not started";
            if (failure.empty() && !chain.root->render(0, KsDictionary())) failure = "first frame failed";
            chain.head->inputValue->setDoubleValue(3);
            if (failure.empty() && !chain.root->render(1, KsDictionary())) failure = "second frame failed";
            context->stopRenderingPatch(chain.root.get());
        } catch (const KsException& e) {
            failure = e.reason();
        }
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(chain.sink->inputValue->doubleValue(), 3 + kLength);

    std::optional<KsDictionary> saved = VXCompositionFromPatch(chain.root.get());
    ASSERT_TRUE(saved);
    const std::string path = ::testing::TempDir() + "/chain-" + std::to_string(::getpid()) + ".vxc";
    ASSERT_TRUE(VXCompositionToFile(&*saved, path));
    std::optional<KsDictionary> read = VXCompositionFromFile(path);
    ::unlink(path.c_str());
    ASSERT_TRUE(read);

    Ref<VXPatch> loaded = VXPatchFromComposition(&*read);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->subpatches().size(), size_t(kLength + 1));
    auto* sink = ksCast<TConsumer>(loaded->subpatchForKey("sink"));
    ASSERT_TRUE(sink);
    ASSERT_TRUE(context->startRenderingPatch(loaded.get(), nullptr));
    EXPECT_TRUE(loaded->render(0, KsDictionary()));
    context->stopRenderingPatch(loaded.get());
    EXPECT_EQ(sink->inputValue->doubleValue(), 3 + kLength);

    LogCapture log;
    const KsDictionary safe{{VXCompositionEnableSafeModeOption, true}};
    EXPECT_FALSE(VXPatchFromCompositionWithOptions(&*read, &safe));
    EXPECT_TRUE(log.containsText(KsFormat("it would create more than %zu patches", kVXMaxCompositionLoadPatches)));
}

// A macro that derives its timebase from its subpatches in use, built link by link through the API
// from a provider to a consumer: the timebase is worked out once, when it is asked for, rather than
// at every link (which would not finish at this size).
TEST_F(LargeGraph, BuildingThroughTheApiDerivesTheTimebaseOnce) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<TProvider> provider = GFNode::make<TProvider>();
    root->addNode(provider.get(), std::string("provider"));
    GFPort* previous = provider->outputValue;
    for (int i = 0; i < 100000; ++i) {
        Ref<TProcessor> p = GFNode::make<TProcessor>();
        root->addNode(p.get(), key("p", i));
        root->createConnectionFromPort(previous, p->inputValue, key("link", i));
        previous = p->outputValue;
    }
    // Used by nothing yet: the provider does not count.
    EXPECT_EQ(root->timebase(), kVXTimebaseNone);
    Ref<TConsumer> consumer = GFNode::make<TConsumer>();
    root->addNode(consumer.get(), std::string("consumer"));
    root->createConnectionFromPort(previous, consumer->inputValue, std::string("linkConsumer"));
    EXPECT_EQ(root->timebase(), kVXTimebaseIdle);
    // Cut in the middle, the provider's end is used by nothing again.
    root->deleteConnection(root->connectionForKey("link50000"));
    EXPECT_EQ(root->timebase(), kVXTimebaseNone);
}

// A running graph's pull plan is laid out again after a change of its own structure only: another
// composition loaded or edited in the same process leaves it as it is.
TEST_F(LargeGraph, APullPlanOutlivesChangesOfOtherGraphs) {
    MathChain chain(200);
    ASSERT_TRUE(chain.sink);
    Ref<VXContext> context = makeRef<VXContext>();
    ASSERT_TRUE(context->startRenderingPatch(chain.root.get(), nullptr));
    double t = 0;
    auto frame = [&] { return chain.root->render(t += 0.01, KsDictionary()); };
    ASSERT_TRUE(frame());
    struct Case {
        const char* name;
        std::function<void()> change;
        bool ownGraph;
    };
    Ref<VXPatch> other;
    const Case cases[] = {
        {"another composition loaded",
         [&] {
             StateBuilder b;
             for (int i = 0; i < 50; ++i) b.node("TProcessor", key("p", i));
             for (int i = 1; i < 50; ++i) b.link(key("p", i - 1), "outputValue", key("p", i), "inputValue");
             KsDictionary composition{{"rootPatch", KsDictionary{{"class", "VXPatch"}, {"state", b.state()}}}};
             other = VXPatchFromComposition(&composition);
         },
         false},
        {"a link made in the other graph",
         [&] {
             auto* first = ksCast<TProcessor>(other->subpatchForKey("p0"));
             Ref<TConsumer> consumer = GFNode::make<TConsumer>();
             other->addNode(consumer.get(), std::string("c"));
             other->createConnectionFromPort(first->outputValue, consumer->inputValue);
         },
         false},
        {"a link removed in its own graph",
         [&] { chain.root->deleteConnection(chain.root->connectionForKey("link100")); }, true},
        {"a patch added to its own graph",
         [&] { chain.root->addNode(GFNode::make<TProcessor>().get(), std::string("extra")); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const uint64_t before = VXPullPlanBuildCount();
        const double previous = chain.sink->inputValue->doubleValue();
        const double value = t;
        chain.head->inputValue->setDoubleValue(value);
        ASSERT_TRUE(frame());
        EXPECT_EQ(VXPullPlanBuildCount() - before, c.ownGraph ? 1u : 0u);
        // The value went through the chain as it stands: once it is cut, the end keeps its value.
        EXPECT_NEAR(chain.sink->inputValue->doubleValue(), c.ownGraph ? previous : value + 200, 1e-9);
    }
    context->stopRenderingPatch(chain.root.get());
}

}  // namespace
