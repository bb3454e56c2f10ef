/*
 * Tests the multiplexer, which passes on one of several sources, and the demultiplexer, which
 * sends its input to one of several destinations. MuxFeeder supplies values that reveal their
 * origin and frame and counts its runs, which shows that unselected sources are not evaluated. The
 * other tests change port class and port counts, both of which reshape the custom ports, and check
 * that links, index limits and values follow. States are then saved and loaded, with class names
 * from a state accepted only from the offered set. The last test covers the table between menu
 * indexes and port classes.
 */
#include <gtest/gtest.h>

#include "graph/GFConnection.h"
#include "image/VXImagePort.h"
#include "patches/values/flow/VXDemultiplexer.h"
#include "patches/values/flow/VXMultiplexer.h"
#include "patches/values/flow/VXPortTypes.h"
#include "patches/values/flow/VXSplitter.h"
#include "platform/Ks/core/KsException.h"
#include "runtime/VXContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/values/math/ValueMathSupport.h"

using namespace valuetest;

namespace {

// A processor on its parent's timebase, so that it runs at every frame it is pulled: output =
// its number × 10 + the time. Counts its executions.
class MuxFeeder : public VXPatch {
    VX_PATCH_CLASS(MuxFeeder, VXPatch)
public:
    // The time mode is what makes the run counts meaningful: without it an unchanged input would
    // give the patch no reason to run again at the next frame. The member pointers tie each port
    // key to the field that execute uses.
    static void describeClass(VXPatchClassBuilder& c) {
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.port("inputNumber", &MuxFeeder::inputNumber);
        c.port("outputValue", &MuxFeeder::outputValue);
    }
    // Number 2 at time 0.5 gives 20.5: the tens name the feeder and the rest is the time, as long
    // as the times stay below 10. The run is counted first, so runs equals the number of calls.
    bool execute(VXContext*, double time, const KsDictionary&) override {
        ++runs;
        outputValue->setDoubleValue(inputNumber->doubleValue() * 10 + time);
        return true;
    }
    int runs = 0;
    VXNumberPort* inputNumber = nullptr;
    VXNumberPort* outputValue = nullptr;
};

VX_REGISTER_PATCH_CLASS(MuxFeeder)

double numberOf(GFPort* port) { return ksCast<VXPort>(port)->value().doubleValue(); }

}  // namespace

TEST(ValueMux, OnlyTheSelectedSourcesUpstreamExecutes) {
    Ref<VXPatch> root = makeRoot();
    Ref<VXMultiplexer> mux = makeIn<VXMultiplexer>(root.get(), "mux");
    mux->setPortClass(VXNumberPort::staticClass());
    mux->setInputCount(3);
    std::vector<Ref<MuxFeeder>> feeders;
    for (int i = 0; i < 3; ++i) {
        // Feeder i holds i + 1, so feeder 0 gives 10 plus the time and cannot be mistaken for an
        // unset output of 0.
        feeders.push_back(makeIn<MuxFeeder>(root.get(), "feeder" + std::to_string(i)));
        feeders.back()->inputNumber->setDoubleValue(i + 1);
        ASSERT_NE(root->createConnectionFromPort(feeders.back()->outputValue, mux->sourcePort(i), std::nullopt),
                  nullptr);
    }
    // The proxies publish the multiplexer's output and index on the root, so the loop below can
    // steer and read it from outside the graph.
    ASSERT_NE(root->createProxyPortWithOriginalPort(mux->outputPort(), std::string("result")), nullptr);
    ASSERT_NE(root->createProxyPortWithOriginalPort(mux->inputIndex, std::string("index")), nullptr);

    Ref<VXContext> context = makeRef<VXContext>();
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    // Run counts are cumulative. At time 1 the index moves from 1 to 2: feeder 2 holds 3, so the
    // result is 30 + 1 = 31, feeder 2 has run once and feeder 1 stays at its two earlier runs.
    struct Frame {
        double time;
        uint64_t index;
        double result;
        int runs[3];
    } frames[] = {
        {0, 1, 20, {0, 1, 0}}, {0.5, 1, 20.5, {0, 2, 0}}, {1, 2, 31, {0, 2, 1}},
        {2, 2, 32, {0, 2, 2}}, {3, 0, 13, {1, 2, 2}},
    };
    for (const Frame& f : frames) {
        // The index is set before the render, so the switch takes effect in that same frame, with
        // no frame of the old source in between.
        ASSERT_TRUE(ksCast<VXPort>(root->portForKey("index"))->setValue(KsValue(f.index)));
        ASSERT_TRUE(root->render(f.time, KsDictionary())) << f.time;
        EXPECT_EQ(numberOf(root->portForKey("result")), f.result) << f.time;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(feeders[i]->runs, f.runs[i]) << "feeder " << i << " at " << f.time;
    }
    // Ends the rendering begun by startRenderingPatch while root and context are both still alive.
    context->stopRenderingPatch(root.get());
}

TEST(ValueMux, ChangingThePortClassKeepsEveryLink) {
    Ref<VXPatch> root = makeRoot();
    Ref<VXMultiplexer> mux = makeIn<VXMultiplexer>(root.get(), "mux");
    Ref<VXDemultiplexer> demux = makeIn<VXDemultiplexer>(root.get(), "demux");
    Ref<VXSplitter> before = makeIn<VXSplitter>(root.get(), "before");
    Ref<VXSplitter> after = makeIn<VXSplitter>(root.get(), "after");
    // Starting from the number class, which also ends the list below, makes each step of the loop
    // a real change, the last one included.
    mux->setPortClass(VXNumberPort::staticClass());
    mux->setInputCount(3);
    demux->setPortClass(VXNumberPort::staticClass());
    // The reset port exists only while this option is on, so it must be set before the link to
    // that port is made.
    demux->setResetOutputs(true);
    Ref<VXSplitter> third = makeIn<VXSplitter>(root.get(), "third");
    // Virtual splitters around, which link to ports of any class: before → sources 0 and 2 and
    // the demultiplexer's input and reset; the multiplexer's output → after; destination 3 →
    // third; before → source 1.
    auto link = [&](GFPort* from, GFPort* to) {
        // ASSERT_NE returns from the lambda only, which is why a failed link is reported without
        // ending the test itself.
        ASSERT_NE(root->createConnectionFromPort(from, to, std::nullopt), nullptr);
    };
    link(before->outputPort(), mux->sourcePort(0));
    link(before->outputPort(), mux->sourcePort(2));
    link(before->outputPort(), demux->inputPort());
    link(before->outputPort(), demux->resetPort());
    link(mux->outputPort(), after->inputPort());
    // Destination 3 is the last of the four a demultiplexer has by default, so a class change that
    // rebuilt fewer ports would lose this link.
    link(demux->destinationPort(3), third->inputPort());
    link(before->outputPort(), mux->sourcePort(1));
    // Seven links at this point; the total is compared after every change, so a link that was
    // doubled or left behind shows up as well as a lost one.
    const size_t links = root->connections().size();

    for (KsClass* cls : {VXStringPort::staticClass(), VXColorPort::staticClass(), VXIndexPort::staticClass(),
                         VXBooleanPort::staticClass(), VXImagePort::staticClass(), VXStructurePort::staticClass(),
                         VXMeshPort::staticClass(), VXVirtualPort::staticClass(), VXNumberPort::staticClass()}) {
        SCOPED_TRACE(cls->name());
        mux->setPortClass(cls);
        demux->setPortClass(cls);
        EXPECT_EQ(mux->portClass(), cls);
        EXPECT_EQ(demux->portClass(), cls);
        // The output does not carry the chosen class itself but the multiplexer's counterpart of
        // it, so the expected class goes through multiplexerPortClass.
        EXPECT_EQ(mux->outputPort()->ksClass(), VXMultiplexer::multiplexerPortClass(cls));
        EXPECT_EQ(mux->inputCount(), 3u);
        EXPECT_EQ(demux->outputCount(), 4u);
        ASSERT_NE(demux->resetPort(), nullptr);
        // The reset port is compared by baseClass for the same reason: its own class need not be
        // the chosen one.
        EXPECT_EQ(demux->resetPort()->baseClass(), cls);
        // Ports are fetched from the patches again after each change; pointers taken before it may
        // no longer name the current ports.
        EXPECT_EQ(mux->sourcePort(0)->connectedPort(), before->outputPort());
        EXPECT_EQ(mux->sourcePort(1)->connectedPort(), before->outputPort());
        EXPECT_EQ(third->inputPort()->connectedPort(), demux->destinationPort(3));
        EXPECT_EQ(mux->sourcePort(2)->connectedPort(), before->outputPort());
        EXPECT_EQ(demux->inputPort()->connectedPort(), before->outputPort());
        EXPECT_EQ(demux->resetPort()->connectedPort(), before->outputPort());
        EXPECT_EQ(after->inputPort()->connectedPort(), mux->outputPort());
        EXPECT_EQ(root->connections().size(), links);
    }
}

TEST(ValueMux, CountsAreClampedAndTheIndexMaximumFollows) {
    Ref<VXMultiplexer> mux = GFNode::make<VXMultiplexer>();
    Ref<VXDemultiplexer> demux = GFNode::make<VXDemultiplexer>();
    EXPECT_EQ(mux->inputCount(), 2u);
    EXPECT_EQ(mux->outputPort()->ksClass(), VXMultiplexerVirtualPort::staticClass());
    EXPECT_EQ(demux->outputCount(), 4u);
    EXPECT_EQ(demux->inputPort()->ksClass(), VXVirtualPort::staticClass());
    struct Case {
        size_t asked, count;
    };
    // Counts are held between 2 and 128. The rows run on the same two patches, so ports are added
    // going from 2 to 128 and taken away going from 128 to 5.
    for (const Case& c : {Case{0, 2}, Case{500, 128}, Case{5, 5}, Case{1, 2}}) {
        mux->setInputCount(c.asked);
        demux->setOutputCount(c.asked);
        EXPECT_EQ(mux->inputCount(), c.count) << c.asked;
        EXPECT_EQ(demux->outputCount(), c.count) << c.asked;
        // Indexes count from 0, so 128 ports give a largest index of 127.
        EXPECT_EQ(mux->inputIndex->maxIndexValue(), c.count - 1) << c.asked;
        EXPECT_EQ(demux->inputIndex->maxIndexValue(), c.count - 1) << c.asked;
        EXPECT_NE(mux->portForKey("source_" + std::to_string(c.count - 1)), nullptr);
        // After shrinking to 5, source_4 must exist and source_5 must be gone; a left-over port
        // would still be found by its key.
        EXPECT_EQ(mux->portForKey("source_" + std::to_string(c.count)), nullptr);
        EXPECT_NE(demux->portForKey("destination_" + std::to_string(c.count - 1)), nullptr);
    }
    // Source names come from the attribute file, numbered from 0.
    mux->setInputCount(5);
    ASSERT_TRUE(mux->sourcePort(4)->attributes());
    EXPECT_EQ(*mux->sourcePort(4)->attributes()->findString("name"), "Source #4");
    // Classes that are not value port classes are refused.
    for (KsClass* cls : {VXPort::staticClass(), VXObjectPort::staticClass(), VXPatch::staticClass(),
                         VXMultiplexerNumberPort::staticClass(), static_cast<KsClass*>(nullptr)}) {
        // Neither patch was given a class before, so a refusal shows as the virtual class staying
        // in place. The list holds abstract-looking bases, a patch class, the multiplexer's own
        // port class and null.
        mux->setPortClass(cls);
        demux->setPortClass(cls);
        EXPECT_EQ(mux->portClass(), VXVirtualPort::staticClass());
        EXPECT_EQ(demux->portClass(), VXVirtualPort::staticClass());
    }
}

TEST(ValueMux, DemultiplexerRoutesAndResetsTheOthers) {
    Ref<VXDemultiplexer> demux = GFNode::make<VXDemultiplexer>();
    demux->setPortClass(VXNumberPort::staticClass());
    // Goes through the generic port interface, so a value the port will not take fails here and
    // not later as a wrong output.
    auto set = [](VXPort* port, double v) { ASSERT_TRUE(port->setValue(KsValue(v))); };
    // Reads the destinations anew at each call, following the current output count.
    auto outputs = [&] {
        std::vector<double> values;
        for (size_t i = 0; i < demux->outputCount(); ++i) values.push_back(numberOf(demux->destinationPort(i)));
        return values;
    };
    set(demux->inputPort(), 5);
    demux->inputIndex->setIndexValue(1);
    run(demux.get());
    // The value goes to index 1 alone; the rest still hold their initial 0.
    EXPECT_EQ(outputs(), (std::vector<double>{0, 5, 0, 0}));
    // Without reset the other outputs keep their values.
    set(demux->inputPort(), 7);
    demux->inputIndex->setIndexValue(2);
    run(demux.get());
    EXPECT_EQ(outputs(), (std::vector<double>{0, 5, 7, 0}));
    demux->setValueForStateKey(KsValue(true), "resetOutputs");
    // Switching the option on through its state key creates the reset port at once, so it can be
    // given a value before the next run.
    ASSERT_NE(demux->resetPort(), nullptr);
    set(demux->resetPort(), -1);
    set(demux->inputPort(), 9);
    run(demux.get());
    // The index is still 2, so 9 goes there. The others take the reset value, output 1 included,
    // which had kept its 5 until now.
    EXPECT_EQ(outputs(), (std::vector<double>{-1, -1, 9, -1}));
    demux->setResetOutputs(false);
    // Switching the option off removes the port from the patch, by accessor and by key, so a
    // pointer to it must not be kept across the change.
    EXPECT_EQ(demux->resetPort(), nullptr);
    EXPECT_EQ(demux->portForKey("inputReset"), nullptr);
}

TEST(ValueMux, StatesSurviveACompositionFile) {
    Ref<VXPatch> root = makeRoot();
    Ref<VXMultiplexer> mux = makeIn<VXMultiplexer>(root.get(), "mux");
    Ref<VXDemultiplexer> demux = makeIn<VXDemultiplexer>(root.get(), "demux");
    mux->setPortClass(VXStringPort::staticClass());
    // The default count is 2, so source 3 exists only after this call; its value can be set only
    // afterwards.
    mux->setInputCount(4);
    ASSERT_TRUE(mux->sourcePort(3)->setValue(KsValue("three")));
    mux->inputIndex->setIndexValue(3);
    demux->setPortClass(VXColorPort::staticClass());
    demux->setOutputCount(3);
    demux->setResetOutputs(true);
    // The reset port carries the demultiplexer's class, so its value must be a colour, and both
    // class and option have to be set by now.
    ASSERT_TRUE(demux->resetPort()->setValue(VXColorPort::colorValue(1, 0, 0, 1)));
    const std::optional<KsDictionary> muxState = mux->state(), demuxState = demux->state();
    ASSERT_TRUE(muxState && demuxState);
    // The class is saved by name, which is why loading has to look the name up again.
    EXPECT_EQ(*muxState->findString("portClass"), "VXStringPort");
    EXPECT_EQ(muxState->find("inputCount")->integerValue(), 4);

    Ref<VXPatch> loaded = throughFile(root.get());
    VXMultiplexer* m = nodeIn<VXMultiplexer>(loaded.get(), "mux");
    VXDemultiplexer* d = nodeIn<VXDemultiplexer>(loaded.get(), "demux");
    ASSERT_TRUE(m && d);
    EXPECT_EQ(m->state(), muxState);
    EXPECT_EQ(d->state(), demuxState);
    EXPECT_EQ(m->portClass(), VXStringPort::staticClass());
    // Source 3 lies beyond the default count, so its value comes back only if the count and class
    // are restored before the port values.
    EXPECT_EQ(m->sourcePort(3)->value(), KsValue("three"));
    EXPECT_EQ(m->inputIndex->indexValue(), 3u);
    ASSERT_NE(d->resetPort(), nullptr);
    EXPECT_EQ(d->resetPort()->value(), VXColorPort::colorValue(1, 0, 0, 1));
}

TEST(ValueMux, SavedClassNamesResolveOnlyAmongTheOfferedPortClasses) {
    Ref<VXMultiplexer> source = GFNode::make<VXMultiplexer>();
    source->setPortClass(VXNumberPort::staticClass());
    // Starts from the state of a real number multiplexer, so that apart from the class name it is
    // a valid state.
    KsDictionary base = *source->state();
    // The saved port states belong to ports of the number class; without them the outcome depends
    // on the class name alone.
    base.remove("customInputPortStates");
    base.remove("customOutputPortStates");
    for (const char* name : {"VXPatch", "VXPort", "VXObjectPort", "VXProxyPort", "VXMultiplexerNumberPort",
                             "VXSplitterIndexPort", "KsFileManager", "NoSuchPort", ""}) {
        KsDictionary state = base;
        state.set("portClass", name);
        Ref<VXMultiplexer> mux = GFNode::make<VXMultiplexer>();
        // The string class differs both from the virtual default and from the number class of the
        // saved state, so falling back to either would be noticed.
        mux->setPortClass(VXStringPort::staticClass());
        Ref<VXDemultiplexer> demux = GFNode::make<VXDemultiplexer>();
        demux->setPortClass(VXStringPort::staticClass());
        // A name that is not offered does not make setState fail: it returns true and the current
        // class stays. The names include existing classes, so being a known class is not enough.
        EXPECT_TRUE(mux->setState(state)) << name;
        EXPECT_TRUE(demux->setState(state)) << name;
        EXPECT_EQ(mux->portClass(), VXStringPort::staticClass()) << name;
        EXPECT_EQ(demux->portClass(), VXStringPort::staticClass()) << name;
    }
}

TEST(ValueMux, PortTypeMenuTable) {
    // The splitter's index port is looked up through its superclass, which is the class listed at
    // index 3.
    EXPECT_EQ(IndexFromClass(VXSplitterIndexPort::staticClass()->superclass()), 3u);
    // Going from index to class and back must return the same index, so no two entries can share a
    // class. The indexes have gaps at 1 and 7.
    for (uint64_t i : {0, 2, 3, 4, 5, 6, 8, 9, 10}) EXPECT_EQ(IndexFromClass(ClassFromIndex(i)), i);
    // The gaps 1 and 7 are rejected just like the indexes past the last entry, 10.
    for (uint64_t i : {1, 7, 11, 13, 1000}) {
        try {
            ClassFromIndex(i);
            // Reached only if ClassFromIndex returned without throwing.
            ADD_FAILURE() << i;
        } catch (const KsException& e) {
            EXPECT_EQ(e.reason(), "Out of bounds index (" + std::to_string(i) + ")");
        }
    }
    // Lookup the other way throws as well, since neither the multiplexer's own port class nor the
    // general VXPort has an entry.
    EXPECT_THROW(IndexFromClass(VXMultiplexerNumberPort::staticClass()), KsException);
    EXPECT_THROW(IndexFromClass(VXPort::staticClass()), KsException);
}
