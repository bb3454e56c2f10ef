/*
 * Takes patches through modes, timebases, setup, activation, cleanup and editing, and checks both
 * the order of the calls and the exact text of the errors. The test patches write to one shared
 * lifecycle log, and takeLog() empties it, so each comparison covers only what happened since the
 * last one. PatchTree builds the small graph that the running tests use: setup has to come before
 * activation, and stopping undoes both. reasonOf gives the message of the error raised by the call
 * passed to it.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "RuntimeTestSupport.h"
#include "graph/GFList.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "runtime/VXPort.h"

namespace {

// Counted objects are destroyed by their last release only: none of them can be made on the stack
// or deleted by hand.
static_assert(!std::is_destructible_v<KsObject>);
static_assert(!std::is_destructible_v<KsNotificationCenter>);
static_assert(!std::is_destructible_v<GFList>);
static_assert(!std::is_destructible_v<GFNode>);
static_assert(!std::is_destructible_v<GFGraph>);
static_assert(!std::is_destructible_v<VXPatch>);
static_assert(!std::is_destructible_v<VXPort>);

// The name stored in the patch's user info is the one that appears in the lifecycle log, as in
// "setup root".
template <class T>
Ref<T> named(const std::string& name) {
    Ref<T> p = GFNode::make<T>();
    p->userInfo().set("name", name);
    return p;
}

std::vector<std::string> takeLog() {
    std::vector<std::string> log = std::move(lifecycleLog());
    // A moved-from vector may hold anything, so it is cleared explicitly to start the next stretch
    // of the log empty.
    lifecycleLog().clear();
    return log;
}

TEST(PatchModes, DeclarationsResolveModesAndSystemInputs) {
    Ref<TProcessor> processor = GFNode::make<TProcessor>();
    EXPECT_EQ(processor->_executionMode(), kVXExecutionModeProcessor);
    EXPECT_EQ(processor->timebase(), kVXTimebaseNone);
    EXPECT_TRUE(processor->systemInputPorts().empty());

    // A consumer gets an enable input by itself. It is a system port, stands first among the
    // inputs and starts as true, so the patch runs unless something turns it off.
    Ref<TConsumer> consumer = GFNode::make<TConsumer>();
    ASSERT_TRUE(consumer->_enableInput());
    EXPECT_EQ(consumer->inputPorts()[0], consumer->_enableInput());
    EXPECT_TRUE(consumer->_enableInput()->booleanValue());
    EXPECT_TRUE(VXIsSystemPort(consumer->_enableInput()));
    EXPECT_EQ(*consumer->_enableInput()->attributes()->findString("name"), "Enable");

    Ref<TProvider> provider = GFNode::make<TProvider>();
    EXPECT_EQ(provider->timebase(), kVXTimebaseIdle);

    Ref<TRecorder> macro = GFNode::make<TRecorder>();
    // A macro takes its mode from what it holds: a provider makes it a provider, and a consumer
    // outweighs that. Only as a consumer does it have an enable input.
    ASSERT_TRUE(macro->addSubpatch(provider.get()));
    EXPECT_EQ(macro->_executionMode(), kVXExecutionModeProvider);
    ASSERT_TRUE(macro->addSubpatch(consumer.get()));
    EXPECT_EQ(macro->_executionMode(), kVXExecutionModeConsumer);
    EXPECT_TRUE(macro->_enableInput());
    // Without the consumer the macro falls back to provider, and its enable input must be gone
    // from the key lookup too.
    macro->removeSubpatch(consumer.get());
    EXPECT_EQ(macro->_executionMode(), kVXExecutionModeProvider);
    EXPECT_FALSE(macro->_enableInput());
    EXPECT_EQ(macro->portForKey("_enable"), nullptr);

    Ref<TNoConsumerMacro> never = GFNode::make<TNoConsumerMacro>();
    Ref<TConsumer> inner = GFNode::make<TConsumer>();
    // This class does not become a consumer through its contents, so it stays a processor.
    ASSERT_TRUE(never->addSubpatch(inner.get()));
    EXPECT_EQ(never->_executionMode(), kVXExecutionModeProcessor);
}

TEST(PatchModes, TimebaseFollowsSubpatchesInUse) {
    Ref<TRecorder> macro = GFNode::make<TRecorder>();
    Ref<TProvider> provider = GFNode::make<TProvider>();
    Ref<TConsumer> consumer = GFNode::make<TConsumer>();
    ASSERT_TRUE(macro->addSubpatch(provider.get()));
    EXPECT_EQ(macro->timebase(), kVXTimebaseNone);  // the provider is not in use yet
    ASSERT_TRUE(macro->addSubpatch(consumer.get()));
    // The link to a consumer puts the provider in use, and the macro takes over its idle timebase.
    ASSERT_TRUE(macro->createConnectionFromPort(provider->outputValue, consumer->inputValue));
    EXPECT_EQ(macro->timebase(), kVXTimebaseIdle);

    // The timebase of a TRecorder comes from its contents, so setting it is an error.
    EXPECT_EQ(reasonOf([&] { macro->setTimebase(kVXTimebaseLocal); }),
              "-[TRecorder setTimebase:]: Patch timebase cannot be set");
    Ref<TRecorder> timed = GFNode::make<TRecorder>();
    Ref<TRecorder> outer = GFNode::make<TRecorder>();
    ASSERT_TRUE(outer->addSubpatch(timed.get()));
    ASSERT_TRUE(timed->addSubpatch(GFNode::make<TConsumer>().get()));
    // A consumer macro without time-dependent content has timebase 0; the outer then too.
    EXPECT_EQ(timed->timebase(), kVXTimebaseNone);
}

// Declares a timebase of its own, unlike TRecorder, so setTimebase works on it.
class TimedMacro : public TRecorder {
    VX_PATCH_CLASS(TimedMacro, TRecorder)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        // Stated again because a class does not inherit this permission from its superclass.
        c.allowsSubpatches(true);
        c.timeMode(kVXTimeModeTimebase);
    }
};
VX_REGISTER_PATCH_CLASS(TimedMacro)

TEST(PatchModes, ExternalTimebaseAddsTimeInputAfterEnable) {
    Ref<TimedMacro> macro = GFNode::make<TimedMacro>();
    ASSERT_TRUE(macro->addSubpatch(GFNode::make<TConsumer>().get()));
    // The parent's timebase is the starting value, before anything is set.
    EXPECT_EQ(macro->timebase(), kVXTimebaseParent);
    // An external timebase needs the time from outside, so a time input appears, right after the
    // enable input.
    macro->setTimebase(kVXTimebaseExternal);
    ASSERT_TRUE(macro->_timeInput());
    EXPECT_EQ(macro->inputPorts()[0], macro->_enableInput());
    EXPECT_EQ(macro->inputPorts()[1], macro->_timeInput());
    EXPECT_EQ(macro->_timeInput()->minDoubleValue(), 0.0);
    // Ordinary inputs come after the system ones, so the first one made here has index 2.
    auto* custom = macro->createInputWithPortClass(VXNumberPort::staticClass(), std::string("x"), std::nullopt);
    EXPECT_EQ(macro->inputPorts()[2], custom);
    // System ports keep their places: asking to move one raises an error.
    EXPECT_EQ(
        reasonOf([&] { macro->setInputOrder(0, "_time"); }),
        "-[TimedMacro setInputPortOrder:forKey:]: Argument \"key\" does not verify \"port && !VXIsSystemPort(port)\"");
    EXPECT_EQ(reasonOf([&] { macro->setTimebase(7); }), "-[TimedMacro setTimebase:]: Invalid timebase");
    // Any timebase without outside time takes the time input away again; here the local one does.
    macro->setTimebase(kVXTimebaseLocal);
    EXPECT_EQ(macro->_timeInput(), nullptr);
    EXPECT_EQ(macro->portForKey("_time"), nullptr);
}

// Root holds c, p, q and the macro m, and m holds mc. Links run from q through p to c, so enabling
// c must reach all three, while m and mc stay apart from that chain.
class PatchTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is shared by the whole program, so entries from earlier tests are dropped before
        // this one begins.
        takeLog();
        root = named<TRecorder>("root");
        c = named<TConsumer>("c");
        p = named<TProcessor>("p");
        q = named<TProvider>("q");
        m = named<TRecorder>("m");
        mc = named<TConsumer>("mc");
        ASSERT_TRUE(root->addSubpatch(c.get()));
        ASSERT_TRUE(root->addSubpatch(p.get()));
        ASSERT_TRUE(root->addSubpatch(q.get()));
        ASSERT_TRUE(root->addSubpatch(m.get()));
        ASSERT_TRUE(m->addSubpatch(mc.get()));
        ASSERT_TRUE(root->createConnectionFromPort(p->outputValue, c->inputValue));
        ASSERT_TRUE(root->createConnectionFromPort(q->outputValue, p->inputValue));
        context = makeRef<TestContext>();
    }
    Ref<TRecorder> root, m;
    Ref<TConsumer> c, mc;
    Ref<TProcessor> p;
    Ref<TProvider> q;
    Ref<TestContext> context;
};

TEST_F(PatchTree, SetupActivationAndCleanupRunInOrder) {
    // Setup goes through the subpatches in the order they were added, each macro before its
    // contents. Starting enables only root; the others wait until something activates them.
    ASSERT_TRUE(root->startRendering(context.get(), nullptr));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"setup root", "setup c", "setup p", "setup q", "setup m", "setup mc",
                                                   "enable root"}));
    EXPECT_TRUE(root->isRendering() && mc->isRendering());
    // Subpatches work with the same render state object as the root.
    EXPECT_EQ(c->_renderState(), root->_renderState());
    EXPECT_EQ(reasonOf([&] { root->_setup(context->info.get(), root->_renderState()); }),
              "-[TRecorder _setup:state:]: Patch is already running");

    // Enabling a consumer activates what feeds it, outward along the links.
    c->_enable();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"enable c", "enable p", "enable q"}));
    // The four are root, c, p and q; m and mc are set up but not active.
    EXPECT_EQ(context->info->activePatchCount, 4u);
    // Activation is counted: a second activation calls nothing.
    p->_activate();
    // p already counted one activation from c, so the count goes from one to two and back. It
    // never reaches zero, hence no disable call.
    p->_deactivate();
    EXPECT_TRUE(takeLog().empty());
    EXPECT_EQ(reasonOf([&] { c->_enable(); }), "-[TConsumer _enable]: Patch is already enabled");

    // Stopping first disables the active chain from c outward. Cleanup then takes contents before
    // their macro, mc before m and root last, and root stays enabled until its subpatches are
    // done. m and mc were never enabled, so they get no disable call.
    root->stopRendering();
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{"disable c", "disable p", "disable q", "cleanup c", "cleanup p", "cleanup q",
                                        "cleanup mc", "cleanup m", "disable root", "cleanup root"}));
    EXPECT_FALSE(root->isRendering() || c->isRendering() || mc->isRendering());
    // Activation needs a patch that is set up, and after stopping none is.
    EXPECT_EQ(reasonOf([&] { root->_activate(); }), "-[TRecorder _activate]: Patch is not running");
}

TEST_F(PatchTree, FailingSetupUnwindsWhatWasSetUp) {
    LogCapture log;
    // q fails after logging its setup, so it gets no cleanup call itself. c and p were set up
    // before it and are cleaned up, then root; m and mc were never reached.
    q->failSetup = true;
    EXPECT_FALSE(root->startRendering(context.get(), nullptr));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"setup root", "setup c", "setup p", "setup q", "cleanup c",
                                                   "cleanup p", "cleanup root"}));
    EXPECT_TRUE(log.containsText("Initialization failed"));
    for (VXPatch* patch : std::initializer_list<VXPatch*>{root.get(), c.get(), p.get(), q.get(), m.get(), mc.get()})
        EXPECT_FALSE(patch->isRendering());
    // Nothing stays set up: a second start succeeds once the fault is gone.
    q->failSetup = false;
    EXPECT_TRUE(root->startRendering(context.get(), nullptr));
    root->stopRendering();
}

// m already runs by itself in another context when root tries to set it up.
TEST_F(PatchTree, SubpatchAlreadyRunningFailsTheMacro) {
    Ref<TestContext> other = makeRef<TestContext>();
    ASSERT_TRUE(m->startRendering(other.get(), nullptr));
    // Drops the entries that starting m has just written.
    takeLog();
    EXPECT_FALSE(root->startRendering(context.get(), nullptr));
    // No "setup m" appears, since m is refused before its own setup. The patches before it are
    // unwound, q included this time because its setup had succeeded.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"setup root", "setup c", "setup p", "setup q", "cleanup c",
                                                   "cleanup p", "cleanup q", "cleanup root"}));
    // The failed start must not stop m, which still belongs to the other context.
    EXPECT_TRUE(m->isRendering());
    m->stopRendering();
}

TEST_F(PatchTree, EditsWhileRunningSetUpAndActivate) {
    ASSERT_TRUE(root->startRendering(context.get(), nullptr));
    // Makes p and q active, so that the edits below act on a live chain.
    c->_enable();
    takeLog();
    Ref<TProvider> extra = named<TProvider>("extra");
    // Adding to a running macro sets the new patch up at once, but does not enable it, as nothing
    // reads its output yet.
    ASSERT_TRUE(root->addSubpatch(extra.get()));
    EXPECT_TRUE(extra->isRendering());
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"setup extra"}));
    // Linking into an active patch activates the new source; unlinking deactivates it.
    ASSERT_TRUE(root->createConnectionFromPort(extra->outputValue, p->inputValue));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"disable q", "enable extra"}));
    // Removing an active patch must also end its run: it is disabled first, then cleaned up.
    root->removeSubpatch(extra.get());
    EXPECT_FALSE(extra->isRendering());
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"disable extra", "cleanup extra"}));
    root->stopRendering();
}

TEST(PatchSetup, RequiresArguments) {
    Ref<TRecorder> patch = GFNode::make<TRecorder>();
    Ref<TestContext> context = makeRef<TestContext>();
    Ref<VXPatchRenderingInfo> info = makeRef<VXPatchRenderingInfo>(context.get());
    // Both arguments are null here, and the message names info, so info is checked before state.
    EXPECT_EQ(reasonOf([&] { patch->_setup(nullptr, nullptr); }),
              "-[TRecorder _setup:state:]: Argument \"info\" cannot be null");
    EXPECT_EQ(reasonOf([&] { patch->_setup(info.get(), nullptr); }),
              "-[TRecorder _setup:state:]: Argument \"state\" cannot be null");
}

TEST(PatchSafeMode, UnsafeClassesAreRefused) {
    LogCapture log;
    // Safe mode is a counter, raised just around the three creations and lowered again, so that
    // later tests can make any class.
    VXPatch::_safeModeCounter()++;
    Ref<GFNode> refused = GFNode::newWithIdentifier(TRecorder::staticClass(), std::nullopt);
    Ref<GFNode> allowed = GFNode::newWithIdentifier(TProcessor::staticClass(), std::nullopt);
    Ref<GFNode> base = GFNode::newWithIdentifier(VXPatch::staticClass(), std::nullopt);
    VXPatch::_safeModeCounter()--;
    // A refused class gives a null node and a log entry rather than an error. TRecorder is not
    // marked safe, while TProcessor and VXPatch are.
    EXPECT_FALSE(refused);
    EXPECT_TRUE(allowed);
    EXPECT_TRUE(base);
    EXPECT_TRUE(log.containsText("Patch class \"TRecorder\" is not allowed in safe mode"));
}

TEST(PatchEditing, ConsumerOrderAndCustomizedName) {
    Ref<TRecorder> root = GFNode::make<TRecorder>();
    Ref<TConsumer> a = GFNode::make<TConsumer>(), b = GFNode::make<TConsumer>();
    Ref<TProcessor> p = GFNode::make<TProcessor>();
    ASSERT_TRUE(root->addSubpatch(a.get()));
    ASSERT_TRUE(root->addSubpatch(p.get()));
    ASSERT_TRUE(root->addSubpatch(b.get()));
    // The order counts consumers only: b is the third subpatch, but p between them is a processor,
    // so b has order 1.
    EXPECT_EQ(root->orderForConsumerSubpatch(b.get()), 1u);
    root->setOrderForConsumerSubpatch(0, b.get());
    EXPECT_EQ(*root->consumerSubpatches(), (std::vector<VXPatch*>{b.get(), a.get()}));
    // With two consumers the valid orders are 0 and 1.
    EXPECT_EQ(reasonOf([&] { root->setOrderForConsumerSubpatch(5, a.get()); }),
              "-[TRecorder setOrder:forConsumerSubpatch:]: (5) is an out-of-range order for consumer subpatches");
    EXPECT_EQ(reasonOf([&] { p->consumerSubpatches(); }),
              "-[TProcessor consumerSubpatches]: Patch does not accept subpatches");

    // Only the first line is kept, with an ellipsis for the rest, and the name is put in quotation
    // marks.
    p->setCustomizedName(std::string("first line\nsecond"));
    EXPECT_EQ(*p->userInfo().findString("name"), "\"first line\u2026\"");
    // A name that no longer matches the customized one is taken as chosen by the user. The next
    // customized name is stored under its own key and leaves "name" alone.
    p->userInfo().set("name", "typed");
    p->setCustomizedName(std::string("other"));
    EXPECT_EQ(*p->userInfo().findString("name"), "typed");
    EXPECT_EQ(*p->userInfo().findString(".customizedName"), "\"other\"");
}

TEST(PatchEditing, ConsumersTakeNoOutputs) {
    Ref<TRecorder> outer = GFNode::make<TRecorder>();
    Ref<TRecorder> macro = GFNode::make<TRecorder>();
    ASSERT_TRUE(outer->addSubpatch(macro.get()));
    Ref<TProcessor> p = GFNode::make<TProcessor>();
    ASSERT_TRUE(macro->addSubpatch(p.get()));
    // The published output gives macro an output port.
    macro->publishPort(p->outputValue);
    // A consumer inside would turn macro into a consumer, which may not have outputs, so the check
    // refuses it.
    EXPECT_FALSE(macro->canAddSubpatch(GFNode::make<TConsumer>().get()));
    // The same arrangement, but top is in no other macro, and there the consumer is accepted.
    Ref<TRecorder> top = GFNode::make<TRecorder>();
    Ref<TProcessor> p2 = GFNode::make<TProcessor>();
    ASSERT_TRUE(top->addSubpatch(p2.get()));
    top->publishPort(p2->outputValue);
    EXPECT_TRUE(top->addSubpatch(GFNode::make<TConsumer>().get()));
    Ref<TConsumer> c = GFNode::make<TConsumer>();
    ASSERT_TRUE(outer->addSubpatch(c.get()));
    // The rule also works the other way round: a patch that is already a consumer inside a macro
    // cannot gain an output.
    EXPECT_EQ(reasonOf([&] { addOutput<VXNumberPort>(c.get(), "o"); }),
              "-[TConsumer createOutputPortWithArguments:forKey:]: A consumer patch cannot have output ports");
}

// Observers of a patch hear a port or subpatch arrive under their key, before and after, and only
// then: a patch nobody observes makes no announcement, one observed again makes them again.
TEST(PatchEditing, ObserversHearPortsAndSubpatchesArriveUnderTheirKeys) {
    struct Recorder : KsKeyValueObserver {
        std::vector<std::string> events;
        void observeValueForKeyPath(const std::string& keyPath, KsObject*, const KsKeyValueChange& change,
                                    void*) override {
            // With the prior option an observer is called twice for each change; isPrior tells the
            // call before it from the call after it.
            events.push_back((change.isPrior ? "prior " : "after ") + keyPath);
        }
    };
    Ref<TRecorder> macro = GFNode::make<TRecorder>();
    Recorder recorder;
    addInput<VXNumberPort>(macro.get(), "before");  // nobody listens yet
    for (const char* key : {"extra", "inner", "published"})
        macro->addObserver(&recorder, key, KsKeyValueObservingOptionPrior, nullptr);
    addInput<VXNumberPort>(macro.get(), "extra");
    addOutput<VXNumberPort>(macro.get(), "unobserved");
    Ref<TProcessor> inner = GFNode::make<TProcessor>();
    // Ports, subpatches and published ports arrive through different calls, and each must announce
    // itself under its own key. The unobserved output made just before leaves no event.
    ASSERT_TRUE(macro->addNode(inner.get(), std::string("inner")));
    ASSERT_TRUE(macro->createProxyPortWithOriginalPort(inner->outputValue, std::string("published")));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"prior extra", "after extra", "prior inner", "after inner",
                                                         "prior published", "after published"}));
    // The recorder is a local declared after macro and is destroyed first, so it must not stay
    // registered. This also brings back the state in which nobody observes the patch.
    for (const char* key : {"extra", "inner", "published"}) macro->removeObserver(&recorder, key);
    recorder.events.clear();
    addInput<VXNumberPort>(macro.get(), "later");
    EXPECT_TRUE(recorder.events.empty());
}

TEST(PatchEditing, SearchStopsAtMatchingMacros) {
    Ref<TRecorder> root = GFNode::make<TRecorder>();
    Ref<TRecorder> macro = GFNode::make<TRecorder>();
    Ref<TConsumer> deep = GFNode::make<TConsumer>();
    Ref<TProcessor> inner = GFNode::make<TProcessor>();
    ASSERT_TRUE(root->addSubpatch(macro.get()));
    ASSERT_TRUE(macro->addSubpatch(deep.get()));
    ASSERT_TRUE(macro->addSubpatch(inner.get()));
    // Part of the class name is enough for a match. The macro itself does not match "Consumer", so
    // the search goes into it and finds deep.
    EXPECT_EQ(root->findSubpatchesWithName("Consumer", 0), (std::vector<VXPatch*>{deep.get()}));
    // Differs from TRecorder only in case, so the option is needed. The macro is in the result;
    // root, where the search begins, is not.
    EXPECT_EQ(root->findSubpatchesWithName("trecorder", VXPatch::kSearchCaseInsensitive),
              (std::vector<VXPatch*>{macro.get()}));
}

TEST(PatchKeys, KeyFromName) {
    EXPECT_EQ(VXPatch::_keyFromName("VXClear"), std::optional<std::string>("Clear"));
    // Nothing is left once the prefix is gone, and an empty key is not allowed, so there is no
    // value. The same goes for the form with leading underscores.
    EXPECT_EQ(VXPatch::_keyFromName("VX"), std::nullopt);
    EXPECT_EQ(VXPatch::_keyFromName("__VX"), std::nullopt);
    EXPECT_EQ(VXPatch::_keyFromName("__VXab"), std::optional<std::string>("ab"));
    // A space cannot stay in a key and becomes an underscore.
    EXPECT_EQ(VXPatch::_keyFromName("My Patch"), std::optional<std::string>("My_Patch"));
    Ref<VXPatch> root = makeHost();
    Ref<VXPatch> sub = makeHost();
    ASSERT_TRUE(root->addSubpatch(sub.get()));
    // The key given to a subpatch is the name part with a number added, so that several of a kind
    // can sit in one macro.
    EXPECT_EQ(*root->keyForSubpatch(sub.get()), "Patch_1");
}

}  // namespace
