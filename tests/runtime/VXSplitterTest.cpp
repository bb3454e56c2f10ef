/*
 * Exercises a splitter patch: one input and one output port of a shared, changeable class, with
 * the input value handed on to the output. The class is set in three ways: directly with
 * setPortClass, as a class value under the state key "portClass", and as a class name inside a
 * saved state. A change of class puts new port objects in place, so the tests hold a port pointer
 * across a change only to compare its identity. Later tests put splitters in a macro or under a
 * rendering context, and the last ones count how often a frame enters them.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "RuntimeTestSupport.h"
#include "image/VXImagePort.h"
#include "patches/values/flow/VXSplitter.h"
#include "platform/Ks/core/KsClassObject.h"
#include "runtime/VXLink.h"
#include "runtime/VXPatchRegistry.h"

namespace {

// The state key "portClass" takes a value and not a bare class pointer, so a class has to be
// wrapped first. The refusal test passes nullptr through here as well, to get the value made for
// no class.
KsValue classValue(const KsClass* cls) { return KsClassObject::valueOf(cls); }

// A macro with a → splitter → b and a → splitter → c, linked through numbers.
struct Chain {
    // These references hold the patches for as long as the Chain lives, so the tests may use raw
    // pointers taken from them.
    Ref<VXPatch> macro = makeHost();
    Ref<TProcessor> a = GFNode::make<TProcessor>();
    Ref<TProcessor> b = GFNode::make<TProcessor>();
    Ref<TProcessor> c = GFNode::make<TProcessor>();
    Ref<VXSplitter> splitter = GFNode::make<VXSplitter>();
    // The checks here are EXPECT and not ASSERT because an ASSERT returns from the function on
    // failure, which a constructor does not allow.
    Chain() {
        // The casts give the list elements one common type. Without it the braced list has no
        // deducible element type and the loop does not compile.
        for (VXPatch* p : {static_cast<VXPatch*>(a.get()), static_cast<VXPatch*>(b.get()),
                           static_cast<VXPatch*>(c.get()), static_cast<VXPatch*>(splitter.get())})
            EXPECT_TRUE(macro->addSubpatch(p));
        // The class is set before the links are made, so all three links start out between number
        // ports. The class change test then has existing links to carry over.
        splitter->setPortClass(VXNumberPort::staticClass());
        EXPECT_NE(macro->createConnectionFromPort(a->outputValue, splitter->inputPort(), std::nullopt), nullptr);
        EXPECT_NE(macro->createConnectionFromPort(splitter->outputPort(), b->inputValue, std::nullopt), nullptr);
        EXPECT_NE(macro->createConnectionFromPort(splitter->outputPort(), c->inputValue, std::nullopt), nullptr);
    }
};

// A splitter subclass that describes nothing of its own: it runs on every pull like a splitter.
class TSplitterKind : public VXSplitter {
    // Deriving from VXSplitter is enough for traversalsThroughTwoConsumers to give this class
    // number ports. The last test uses it to show that a subclass is pulled in the same way as
    // VXSplitter itself.
    VX_PATCH_CLASS(TSplitterKind, VXSplitter)
};

}  // namespace

VX_REGISTER_PATCH_CLASS(TSplitterKind)

TEST(VXSplitter, IsRegisteredByNameAndStartsWithVirtualPorts) {
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName("VXSplitter");
    // The registry hands back a plain VXPatch, so the cast also proves that the name led to the
    // right class. The ASSERT below it stops the test before a null result is used.
    auto* splitter = ksCast<VXSplitter>(patch.get());
    ASSERT_NE(splitter, nullptr);
    EXPECT_TRUE(VXPatchClassRecord::of(VXSplitter::staticClass())->isSafe());
    ASSERT_NE(splitter->inputPort(), nullptr);
    ASSERT_NE(splitter->outputPort(), nullptr);
    EXPECT_EQ(splitter->inputPort()->key(), "input");
    EXPECT_EQ(splitter->outputPort()->key(), "output");
    EXPECT_EQ(splitter->portClass(), VXVirtualPort::staticClass());
    // In memory the state key reports the class itself as a value. A saved state holds a name for
    // it instead.
    EXPECT_EQ(splitter->valueForStateKey("portClass"), classValue(VXVirtualPort::staticClass()));
    // Both ports count as custom ports, which is why a saved splitter carries
    // "customInputPortStates" and "customOutputPortStates" next to its class.
    EXPECT_EQ(splitter->customInputPorts().size(), 1u);
    EXPECT_EQ(splitter->customOutputPorts().size(), 1u);
}

// Starts from three number links and turns the splitter into a string splitter. The patches around
// it keep their number ports, so the links have to survive although the classes at their two ends
// now differ.
TEST(VXSplitter, ChangingThePortClassKeepsTheLinksOnBothSides) {
    Chain chain;
    chain.splitter->setValueForStateKey(classValue(VXStringPort::staticClass()), "portClass");
    VXSplitter* s = chain.splitter.get();
    // The ports are asked for again after the change. A C++ object cannot change its class, so
    // string ports must be different objects from the number ports that Chain linked.
    ASSERT_NE(ksCast<VXStringPort>(s->inputPort()), nullptr);
    ASSERT_NE(ksCast<VXStringPort>(s->outputPort()), nullptr);
    // Each link is checked from its receiving end, where connectedPort() gives the source. For b
    // and c that source must be the new output port, not the replaced one.
    EXPECT_EQ(s->inputPort()->connectedPort(), chain.a->outputValue);
    EXPECT_EQ(chain.b->inputValue->connectedPort(), s->outputPort());
    EXPECT_EQ(chain.c->inputValue->connectedPort(), s->outputPort());
    // One link into the splitter and two out of it make three. A dropped link would give fewer,
    // and an old link left beside its replacement would give more.
    EXPECT_EQ(chain.macro->connections().size(), 3u);
    // Beyond the system inputs there is just the splitter's own input. If the old port stayed
    // behind after the change, the difference would be 2.
    EXPECT_EQ(s->inputPorts().size(), s->systemInputPorts().size() + 1);
    EXPECT_EQ(s->outputPorts().size(), 1u);
}

// The index class is a special case: the input gets the subclass VXSplitterIndexPort while the
// output is a plain VXIndexPort. portClass() still answers VXIndexPort, so callers and saved
// states do not see the subclass.
TEST(VXSplitter, AnIndexSplitterTakesTheLabelledIndexPortAsInput) {
    auto splitter = GFNode::make<VXSplitter>();
    splitter->setPortClass(VXIndexPort::staticClass());
    EXPECT_NE(ksCast<VXSplitterIndexPort>(splitter->inputPort()), nullptr);
    // Comparing ksClass() tests for the exact class. A cast would also accept a
    // VXSplitterIndexPort here.
    EXPECT_EQ(splitter->outputPort()->ksClass(), VXIndexPort::staticClass());
    EXPECT_EQ(splitter->portClass(), VXIndexPort::staticClass());
    // Asking again for the class the input reports changes nothing.
    VXPort* input = splitter->inputPort();
    // A comparison with the input port's real class would find a difference here and rebuild the
    // port. The comparison has to use the reported class.
    splitter->setPortClass(VXIndexPort::staticClass());
    EXPECT_EQ(splitter->inputPort(), input);
}

TEST(VXSplitter, ClassesThatAreNotUsablePortClassesAreRefused) {
    auto splitter = GFNode::make<VXSplitter>();
    splitter->setPortClass(VXNumberPort::staticClass());
    // The input's address is the test for refusal. Building a new port, even one of the same
    // number class, would change it and could lose links and values.
    VXPort* input = splitter->inputPort();
    int garbage = 0;
    // The first three are port classes that cannot be used for a splitter, then come a class that
    // is no port, no class at all, a raw pointer to an int, a string and a number. The string
    // names a usable port class, but this key accepts class values only; names are looked up when
    // a state is restored.
    const std::vector<KsValue> refused = {
        classValue(VXPort::staticClass()),
        classValue(VXObjectPort::staticClass()),
        classValue(VXProxyPort::staticClass()),
        classValue(VXPatch::staticClass()),
        classValue(nullptr),
        KsValue::pointer(&garbage),
        KsValue("VXStringPort"),
        KsValue(3),
    };
    LogCapture log;
    for (const KsValue& v : refused) {
        splitter->setValueForStateKey(v, "portClass");
        EXPECT_EQ(splitter->inputPort(), input) << v.description();
    }
    // The direct setter has to refuse on its own, since it is reached without going through the
    // state key. The cast on nullptr is needed to give the list a single element type.
    for (KsClass* cls : {VXPort::staticClass(), VXObjectPort::staticClass(), VXProxyPort::staticClass(),
                         VXPatch::staticClass(), static_cast<KsClass*>(nullptr)}) {
        splitter->setPortClass(cls);
        EXPECT_EQ(splitter->inputPort(), input);
    }
    EXPECT_EQ(splitter->portClass(), VXNumberPort::staticClass());
}

TEST(VXSplitter, ExecutingPassesTheInputValueToTheOutput) {
    auto splitter = GFNode::make<VXSplitter>();
    splitter->setPortClass(VXNumberPort::staticClass());
    // The downcast is valid because setPortClass has just made both ports number ports. A change
    // of the class above needs a matching change in these casts.
    static_cast<VXNumberPort*>(splitter->inputPort())->setDoubleValue(3.5);
    // Called by hand with no context and no arguments: copying 3.5 from input to output needs
    // neither.
    EXPECT_TRUE(splitter->execute(nullptr, 0, {}));
    EXPECT_EQ(static_cast<VXNumberPort*>(splitter->outputPort())->doubleValue(), 3.5);
}

// Values run from input to output, but this flag runs the other way: what the consumer side says
// about the output is copied to the input, where the patch upstream is linked.
TEST(VXSplitter, TheRenderingUseFlagTravelsFromTheOutputToTheInput) {
    auto splitter = GFNode::make<VXSplitter>();
    splitter->setPortClass(VXImagePort::staticClass());
    // The order matters. The second round begins with the flag still set on the input from the
    // first, so it proves that clearing is forwarded too and not just setting.
    for (bool set : {true, false}) {
        if (set)
            splitter->outputPort()->_setFlags(kVXPortFlagRenderingUse);
        else
            splitter->outputPort()->_unsetFlags(kVXPortFlagRenderingUse);
        splitter->_forwardRenderingFlag();
        EXPECT_EQ((splitter->inputPort()->_flags() & kVXPortFlagRenderingUse) != 0, set);
    }
}

// Saves a splitter, restores the state into a fresh one and compares class, value and the whole
// state. The restored splitter is given no class beforehand, so "hello" and 7 can only come back
// if the saved class is applied and the port states reach ports of that class.
TEST(VXSplitter, StateSavesTheClassByFileNameAndRestoresThePortValues) {
    struct Case {
        KsClass* cls;
        const char* fileName;
    };
    // The image port shows that the saved name need not be the C++ class name: VXImagePort is
    // written as "VXPixmorphPort" and must be found again under that name. The index case checks
    // that the input's subclass does not leak into the file.
    for (const Case& c :
         {Case{VXStringPort::staticClass(), "VXStringPort"}, Case{VXImagePort::staticClass(), "VXPixmorphPort"},
          Case{VXIndexPort::staticClass(), "VXIndexPort"}}) {
        // Input values are saved for patches inside a graph.
        Ref<VXPatch> host = makeHost(), otherHost = makeHost();
        auto splitter = GFNode::make<VXSplitter>();
        ASSERT_TRUE(host->addSubpatch(splitter.get()));
        splitter->setPortClass(c.cls);
        if (auto* s = ksCast<VXStringPort>(splitter->inputPort())) s->setStringValue("hello");
        if (auto* i = ksCast<VXIndexPort>(splitter->inputPort())) i->setIndexValue(7);
        std::optional<KsDictionary> state = splitter->state();
        ASSERT_TRUE(state) << c.fileName;
        EXPECT_EQ(state->findString("portClass") ? *state->findString("portClass") : "", c.fileName);

        auto restored = GFNode::make<VXSplitter>();
        ASSERT_TRUE(otherHost->addSubpatch(restored.get()));
        ASSERT_TRUE(restored->setState(*state)) << c.fileName;
        EXPECT_EQ(restored->portClass(), c.cls) << c.fileName;
        if (auto* s = ksCast<VXStringPort>(restored->inputPort())) {
            EXPECT_EQ(s->stringValue(), "hello");
        }
        if (auto* i = ksCast<VXIndexPort>(restored->inputPort())) {
            EXPECT_EQ(i->indexValue(), 7u);
        }
        // Saving the restored splitter must give the same dictionary again, which catches anything
        // the single checks above do not look at.
        EXPECT_EQ(restored->state(), state) << c.fileName;
    }
}

// A class name in a saved state is input from outside, so it may only select a usable port class.
// For any other name or type the splitter keeps the class it has, and setState still reports
// success.
TEST(VXSplitter, ClassNamesFromFilesResolveOnlyAmongRegisteredPortClasses) {
    auto source = GFNode::make<VXSplitter>();
    source->setPortClass(VXNumberPort::staticClass());
    KsDictionary base = *source->state();
    // The list mixes patch classes, a class that is neither patch nor port, port classes unfit for
    // a splitter, an unknown name, an empty name and a value that is not a string.
    const std::vector<KsValue> names = {KsValue("VXPatch"),
                                        KsValue("VXSplitter"),
                                        KsValue("KsFileManager"),
                                        KsValue("VXPort"),
                                        KsValue("VXObjectPort"),
                                        KsValue("VXProxyPort"),
                                        KsValue("NoSuchPort"),
                                        KsValue(""),
                                        KsValue(4)};
    for (const KsValue& name : names) {
        KsDictionary state = base;
        state.set("portClass", name);
        auto splitter = GFNode::make<VXSplitter>();
        // The splitter starts with strings while the base state was saved with numbers, so the
        // final check can tell a kept class from one taken over from the state.
        splitter->setPortClass(VXStringPort::staticClass());
        // The port states in the base were saved from number ports. Without them the result
        // depends on the class name alone.
        state.remove("customInputPortStates");
        state.remove("customOutputPortStates");
        EXPECT_TRUE(splitter->setState(state)) << name.description();
        EXPECT_EQ(splitter->portClass(), VXStringPort::staticClass()) << name.description();
    }
    // A state without "portClass" leaves the class too.
    KsDictionary state = base;
    state.remove("portClass");
    state.remove("customInputPortStates");
    state.remove("customOutputPortStates");
    auto splitter = GFNode::make<VXSplitter>();
    // Again a class other than the saved one, so that keeping it is visible.
    splitter->setPortClass(VXColorPort::staticClass());
    EXPECT_TRUE(splitter->setState(state));
    EXPECT_EQ(splitter->portClass(), VXColorPort::staticClass());
}

// Restores two linked splitters as part of their macro's state. The subpatches, their port classes
// and the link between them all have to come back from one dictionary.
TEST(VXSplitter, SplittersInsideAMacroSurviveTheMacrosStateRoundTrip) {
    Ref<VXPatch> macro = makeHost();
    auto first = GFNode::make<VXSplitter>();
    auto second = GFNode::make<VXSplitter>();
    ASSERT_TRUE(macro->addSubpatch(first.get()));
    ASSERT_TRUE(macro->addSubpatch(second.get()));
    first->setPortClass(VXNumberPort::staticClass());
    second->setPortClass(VXStringPort::staticClass());
    // The link joins a number output to a string input, so restoring it needs both splitters to
    // have their saved classes and ports first.
    ASSERT_NE(macro->createConnectionFromPort(first->outputPort(), second->inputPort(), std::nullopt), nullptr);
    static_cast<VXNumberPort*>(first->inputPort())->setDoubleValue(2.5);
    std::optional<KsDictionary> state = macro->state();
    ASSERT_TRUE(state);

    // Subpatches are made again through the patch registry, where the splitter is registered.
    ASSERT_NE(VXPatchRegistry::patchManager(), nullptr);
    Ref<VXPatch> copy = makeHost();
    ASSERT_TRUE(copy->setState(*state));
    // The restored subpatches are found under the keys of the originals, so the keys must survive
    // the round trip as well.
    auto* restoredFirst = ksCast<VXSplitter>(copy->subpatchForKey(*first->key()));
    auto* restoredSecond = ksCast<VXSplitter>(copy->subpatchForKey(*second->key()));
    ASSERT_NE(restoredFirst, nullptr);
    ASSERT_NE(restoredSecond, nullptr);
    EXPECT_EQ(restoredFirst->portClass(), VXNumberPort::staticClass());
    EXPECT_EQ(restoredSecond->portClass(), VXStringPort::staticClass());
    EXPECT_EQ(static_cast<VXNumberPort*>(restoredFirst->inputPort())->doubleValue(), 2.5);
    EXPECT_EQ(restoredSecond->inputPort()->connectedPort(), restoredFirst->outputPort());
    // The copy saves to the same dictionary as the macro it came from.
    EXPECT_EQ(copy->state(), state);
}

TEST(VXSplitter, TheEnginePassesValuesThroughASplitterInAFrame) {
    // Throws away what earlier code recorded, because the test compares the whole trace with an
    // exact list.
    takeEngineTrace();
    Ref<VXContext> context = makeRef<VXContext>();
    Ref<VXPatch> root = makePatch<VXPatch>();
    auto constant = makePatch<EConstant>();
    auto splitter = makePatch<VXSplitter>();
    auto sink = makePatch<ESink>();
    for (VXPatch* p : {static_cast<VXPatch*>(constant.get()), static_cast<VXPatch*>(splitter.get()),
                       static_cast<VXPatch*>(sink.get())})
        ASSERT_TRUE(root->addSubpatch(p));
    splitter->setPortClass(VXNumberPort::staticClass());
    ASSERT_TRUE(root->createConnectionFromPort(constant->outputValue, splitter->inputPort()));
    ASSERT_TRUE(root->createConnectionFromPort(splitter->outputPort(), sink->inputValue));
    constant->value = 4;
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    root->nextExecutionTime(0, KsDictionary());
    EXPECT_TRUE(root->render(0, KsDictionary()));
    // The constant runs before the sink that pulls it, and the sink receives 4. The splitter adds
    // no line of its own to the trace.
    EXPECT_EQ(takeEngineTrace(), (std::vector<std::string>{"constant", "sink=4@0"}));
    context->stopRenderingPatch(root.get());
}

namespace {

// These overloads let the template below write inputOf(middle) for both kinds of patch. A splitter
// gives its ports through accessors, while EIncrement has them as members.
GFPort* inputOf(VXSplitter* s) { return s->inputPort(); }
GFPort* outputOf(VXSplitter* s) { return s->outputPort(); }
GFPort* inputOf(EIncrement* p) { return p->inputValue; }
GFPort* outputOf(EIncrement* p) { return p->outputValue; }

// The patches one frame's pulls enter (the profiling counter) with constant -> middle -> two sinks.
template <class Middle>
double traversalsThroughTwoConsumers() {
    Ref<VXContext> context = makeRef<VXContext>();
    Ref<VXPatch> root = makePatch<VXPatch>();
    auto constant = makePatch<EConstant>();
    auto middle = makePatch<Middle>();
    // EIncrement has no setPortClass, so the call must be discarded at compile time; a plain if
    // would not compile. The base class test also takes in TSplitterKind.
    if constexpr (std::is_base_of_v<VXSplitter, Middle>) middle->setPortClass(VXNumberPort::staticClass());
    EXPECT_TRUE(root->addSubpatch(constant.get()));
    EXPECT_TRUE(root->addSubpatch(middle.get()));
    EXPECT_TRUE(root->createConnectionFromPort(constant->outputValue, inputOf(middle.get())));
    std::vector<Ref<ESink>> sinks;
    for (const char* name : {"a", "b"}) {
        sinks.push_back(makePatch<ESink>());
        sinks.back()->name = name;
        EXPECT_TRUE(root->addSubpatch(sinks.back().get()));
        EXPECT_TRUE(root->createConnectionFromPort(outputOf(middle.get()), sinks.back()->inputValue));
    }
    EXPECT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    // The counters are switched on before the one frame is rendered and read before rendering
    // stops.
    root->setRenderingFlags(kVXRenderingFlagCounters);
    EXPECT_TRUE(context->renderPatch(root.get(), 0, KsDictionary()));
    const double traversed = root->_renderingInfo()->profilingStats[kVXProfilingTraversedPatches];
    context->stopRenderingPatch(root.get());
    // Clears the lines this run recorded, so that the next test to compare a trace does not find
    // them.
    takeEngineTrace();
    return traversed;
}

}  // namespace

// The middle patch feeds two sinks. A processor counts once for the frame, while a splitter counts
// once for each sink that pulls it, which makes the total higher by exactly 1. The constant behind
// the splitter is not counted a second time. The processor run serves as the baseline, so the test
// does not depend on the absolute count.
TEST(VXSplitter, EachConsumerPullsASplitterAgainInAFrameWhereAProcessorIsPulledOnce) {
    const double processor = traversalsThroughTwoConsumers<EIncrement>();
    EXPECT_EQ(traversalsThroughTwoConsumers<VXSplitter>(), processor + 1);
    EXPECT_EQ(traversalsThroughTwoConsumers<TSplitterKind>(), processor + 1);
}
