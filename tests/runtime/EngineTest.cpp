#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "EngineTestSupport.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "tests/support/Exceptions.h"
#include "tests/support/FixturePatches.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using Trace = std::vector<std::string>;

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        takeEngineTrace();
        context = makeRef<VXContext>();
        root = makePatch<VXPatch>();
    }
    void TearDown() override {
        if (root && root->isRendering()) context->stopRenderingPatch(root.get());
    }
    template <class T>
    T* add(VXPatch* into = nullptr) {
        Ref<T> p = makePatch<T>();
        EXPECT_TRUE((into ? into : root.get())->addSubpatch(p.get()));
        return p.get();
    }
    VXIterator* addIterator(uint64_t count, VXPatch* into = nullptr) {
        auto* iterator = add<VXIterator>(into);
        iterator->inputCount->setIndexValue(count);
        return iterator;
    }
    void link(VXPatch* in, GFPort* from, GFPort* to) { ASSERT_TRUE(in->createConnectionFromPort(from, to)); }
    void unlink(GFPort* from, GFPort* to) {
        for (GFConnection* c : root->connections())
            if (c->sourcePort() == from && c->destinationPort() == to) return root->deleteConnection(c);
        ADD_FAILURE() << "no such link";
    }
    void start() { ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr)); }
    // One frame: the evaluation, then the rendering; answers the next time.
    double frame(double t) {
        double next = root->nextExecutionTime(t, KsDictionary());
        root->render(t, KsDictionary());
        return next;
    }

    Ref<VXContext> context;
    Ref<VXPatch> root;
};

// A processor (output = input) that runs a one-time edit of the graph while it executes.
class EEditor : public VXPatch {
    VX_PATCH_CLASS(EEditor, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.port("inputValue", &EEditor::inputValue);
        c.port("outputValue", &EEditor::outputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        engineTrace().push_back("editor");
        if (edit) std::exchange(edit, nullptr)();
        outputValue->setDoubleValue(inputValue->doubleValue());
        return !fail;
    }
    std::function<void()> edit;
    bool fail = false;
    VXNumberPort* inputValue = nullptr;
    VXNumberPort* outputValue = nullptr;
};
VX_REGISTER_PATCH_CLASS(EEditor)

// Edits between frames change what the consumers pull; the next frame follows the new graph.
TEST_F(Engine, EditsBetweenFramesChangeWhatThePullReaches) {
    auto* one = add<EConstant>();
    auto* five = add<EConstant>();
    five->value = 5;
    auto* first = add<EIncrement>();
    auto* second = add<EIncrement>();
    auto* sink = add<ESink>();
    link(root.get(), one->outputValue, first->inputValue);
    link(root.get(), first->outputValue, second->inputValue);
    link(root.get(), second->outputValue, sink->inputValue);
    start();
    frame(0);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "increment", "increment", "sink=3@0"}));
    // A patch removed from the middle of the chain, its neighbours linked across it.
    root->removeSubpatch(first);
    link(root.get(), one->outputValue, second->inputValue);
    frame(1);
    EXPECT_EQ(takeEngineTrace(), (Trace{"increment", "sink=2@0"}));
    // A link replaced: the chain now starts at the other constant.
    unlink(one->outputValue, second->inputValue);
    link(root.get(), five->outputValue, second->inputValue);
    frame(2);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "increment", "sink=6@0"}));
    // A consumer added after the others pulls in the same frame.
    auto* late = add<ESink>();
    late->name = "late";
    link(root.get(), one->outputValue, late->inputValue);
    frame(3);
    EXPECT_EQ(takeEngineTrace(), (Trace{"sink=6@0", "late=1@0"}));
}

// An edit made by a patch while the frame runs is followed at once: a consumer linked by an
// upstream patch of an earlier consumer pulls its new input in the same frame, and a link removed
// during the frame is not pulled any more (its consumer keeps the value it had).
TEST_F(Engine, EditsDuringAFrameAreFollowedInTheSameFrame) {
    auto* one = add<EConstant>();
    auto* five = add<EConstant>();
    five->value = 5;
    auto* editor = add<EEditor>();
    auto* first = add<ESink>();
    first->name = "first";
    auto* second = add<ESink>();
    second->name = "second";
    link(root.get(), one->outputValue, editor->inputValue);
    link(root.get(), editor->outputValue, first->inputValue);
    start();
    frame(0);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "editor", "first=1@0", "second=0@0"}));
    VXPatch* rootPatch = root.get();
    editor->edit = [&] { ASSERT_TRUE(rootPatch->createConnectionFromPort(five->outputValue, second->inputValue)); };
    one->value = 2;
    one->setNeedsExecution();
    frame(1);
    // Processors run in the evaluation, the consumers when the frame is rendered.
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "editor", "constant", "first=2@0", "second=5@0"}));
    // The editor now unlinks the later consumer's source before that consumer pulls it.
    editor->edit = [&] { unlink(five->outputValue, second->inputValue); };
    one->value = 3;
    one->setNeedsExecution();
    five->value = 6;
    five->setNeedsExecution();
    frame(2);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "editor", "first=3@0", "second=5@0"}));
}

// A value set on an unlinked input while a frame is under way is taken by a second pull of that
// frame (the frame's marks are cleared); one set between two frames is taken by the next frame.
TEST_F(Engine, UnlinkedInputSetWithinAFrameIsTakenByTheFramesNextPull) {
    auto* inc = add<EIncrement>();
    auto* sink = add<ESink>();
    link(root.get(), inc->outputValue, sink->inputValue);
    start();
    frame(0);
    EXPECT_EQ(takeEngineTrace(), (Trace{"increment", "sink=1@0"}));
    inc->inputValue->setDoubleValue(5);
    frame(1);
    EXPECT_EQ(takeEngineTrace(), (Trace{"increment", "sink=6@0"}));
    // Two pulls of one frame, the frame number unchanged between them.
    inc->inputValue->setDoubleValue(6);
    ASSERT_TRUE(root->_execute(2, KsDictionary()));
    EXPECT_EQ(takeEngineTrace(), (Trace{"increment"}));
    inc->inputValue->setDoubleValue(7);
    ASSERT_TRUE(root->_execute(2, KsDictionary()));
    EXPECT_EQ(takeEngineTrace(), (Trace{"increment"}));
    EXPECT_EQ(inc->outputValue->doubleValue(), 8);
    // Evaluated, then set before the render of the same frame: the next frame takes it.
    root->nextExecutionTime(3, KsDictionary());
    inc->inputValue->setDoubleValue(9);
    EXPECT_TRUE(root->render(3, KsDictionary()));
    frame(4);
    EXPECT_EQ(inc->outputValue->doubleValue(), 10);
}

TEST_F(Engine, ProcessorFedByConstantRunsOnceThenIsSkipped) {
    auto* constant = add<EConstant>();
    auto* inc = add<EIncrement>();
    auto* sink = add<ESink>();
    link(root.get(), constant->outputValue, inc->inputValue);
    link(root.get(), inc->outputValue, sink->inputValue);
    start();
    EXPECT_EQ(frame(0), 0);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "increment", "sink=2@0"}));
    for (double t : {1.0, 2.0, 3.0}) {
        EXPECT_EQ(frame(t), kInf);
        EXPECT_EQ(takeEngineTrace(), (Trace{"sink=2@0"}));  // replayed only
    }
    // A changed input runs the processor again, once.
    constant->value = 5;
    constant->setNeedsExecution();
    EXPECT_EQ(frame(4), 4);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "increment", "sink=6@0"}));
    EXPECT_EQ(frame(5), kInf);
    EXPECT_EQ(takeEngineTrace(), (Trace{"sink=6@0"}));
}

// Frames in which nothing changes leave the upstream patches alone; whatever changes between two
// such frames (a value, a request to run, a link) is pulled by the next frame.
TEST_F(Engine, ChangesAfterIdleFramesArePulledByTheNextFrame) {
    auto* constant = add<EConstant>();
    auto* first = add<EIncrement>();
    auto* second = add<EIncrement>();
    auto* sink = add<ESink>();
    auto* lone = add<EIncrement>();  // its input is not linked
    auto* other = add<ESink>();
    other->name = "other";
    link(root.get(), constant->outputValue, first->inputValue);
    link(root.get(), first->outputValue, second->inputValue);
    link(root.get(), second->outputValue, sink->inputValue);
    link(root.get(), lone->outputValue, other->inputValue);
    start();
    frame(0);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "increment", "increment", "increment", "sink=3@0", "other=1@0"}));
    struct Case {
        const char* change;
        std::function<void()> apply;
        Trace next;
    };
    const Case cases[] = {
        {"request to run",
         [&] {
             constant->value = 2;
             constant->setNeedsExecution();
         },
         {"constant", "increment", "increment", "sink=4@0", "other=1@0"}},
        {"value of an unlinked input",
         [&] { lone->inputValue->setDoubleValue(10); },
         {"increment", "sink=4@0", "other=11@0"}},
        {"value set on another thread",
         [&] { std::thread([&] { lone->inputValue->setDoubleValue(20); }).join(); },
         {"increment", "sink=4@0", "other=21@0"}},
        {"second value after an unread first",
         [&] {
             lone->inputValue->setDoubleValue(30);
             lone->inputValue->setDoubleValue(31);
         },
         {"increment", "sink=4@0", "other=32@0"}},
        {"link",
         [&] {
             unlink(first->outputValue, second->inputValue);
             link(root.get(), constant->outputValue, second->inputValue);
         },
         {"increment", "sink=3@0", "other=32@0"}},
    };
    double t = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        for (int k = 0; k < 3; ++k) {
            frame(t++);
            EXPECT_EQ(takeEngineTrace().size(), 2u);  // the consumers alone
        }
        c.apply();
        frame(t++);
        EXPECT_EQ(takeEngineTrace(), c.next);
    }
}

// A macro in the middle of a chain is reached through its published ports, whose timestamps
// are their originals': each change upstream reaches the patch inside it and comes out again.
TEST_F(Engine, ChangesPassThroughAMacrosPublishedPortsInTheChain) {
    auto* constant = add<EConstant>();
    auto* macro = add<VXPatch>();
    auto* inner = add<EIncrement>(macro);
    auto* after = add<EIncrement>();
    auto* sink = add<ESink>();
    GFPort* in = macro->publishPort(inner->inputValue);
    GFPort* out = macro->publishPort(inner->outputValue);
    ASSERT_TRUE(in && out);
    link(root.get(), constant->outputValue, in);
    link(root.get(), out, after->inputValue);
    link(root.get(), after->outputValue, sink->inputValue);
    start();
    frame(0);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "increment", "increment", "sink=3@0"}));
    for (double v : {5.0, 7.0}) {
        constant->value = v;
        constant->setNeedsExecution();
        EXPECT_EQ(frame(v), v);
        const std::string seen = KsFormat("sink=%g@0", v + 2);
        EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "increment", "increment", seen}));
        EXPECT_TRUE(static_cast<VXPort*>(in)->wasUpdated());
        EXPECT_EQ(frame(v + 1), kInf);
        EXPECT_EQ(takeEngineTrace(), (Trace{seen}));
        EXPECT_FALSE(static_cast<VXPort*>(in)->wasUpdated());
    }
    // Unlinked, the published input answers its original's timestamp: a value set on the port
    // inside reaches the next frame as a change of the macro's input.
    unlink(constant->outputValue, in);
    frame(20);
    takeEngineTrace();
    inner->inputValue->setDoubleValue(40);
    frame(21);
    EXPECT_EQ(takeEngineTrace(), (Trace{"increment", "increment", "sink=42@0"}));
    EXPECT_TRUE(static_cast<VXPort*>(in)->wasUpdated());
}

TEST_F(Engine, EveryFrameTimebaseRunsEveryFrameAndAsksForTheNextFrameNow) {
    auto* clock = add<EClock>();
    auto* sink = add<ESink>();
    link(root.get(), clock->outputValue, sink->inputValue);
    start();
    EXPECT_EQ(clock->timebase(), kVXTimebaseParent);
    for (double t : {0.0, 0.5, 1.0}) {
        EXPECT_EQ(frame(t), t);
        EXPECT_EQ(takeEngineTrace(), (Trace{KsFormat("clock@%g", t), KsFormat("sink=%g@0", t)}));
    }
}

TEST_F(Engine, NothingDueAnswersAtLeastAMicrosecondLater) {
    auto* clock = add<EClock>();
    clock->scale = 0;  // runs every frame, but its output never changes
    auto* sink = add<ESink>();
    link(root.get(), clock->outputValue, sink->inputValue);
    start();
    EXPECT_EQ(frame(0), 0);
    takeEngineTrace();
    for (double t : {1.0, 2.0}) {
        const double next = frame(t);
        EXPECT_GE(next, t + 0.000001);
        EXPECT_LT(next, t + 0.00001);
        EXPECT_EQ(takeEngineTrace(), (Trace{KsFormat("clock@%g", t), "sink=0@0"}));
    }
}

// A number input of a class of its own that takes twice the linked number.
class EDoublingPort : public VXNumberPort {
    KS_DECLARE_CLASS(EDoublingPort)
public:
    bool takeValue(VXContext* context, VXPort* source) override {
        if (auto* number = dynamic_cast<VXNumberPort*>(source)) {
            setDoubleValue(2 * number->doubleValue());
            return true;
        }
        return VXNumberPort::takeValue(context, source);
    }
};
KS_DEFINE_CLASS(EDoublingPort, VXNumberPort, ksFactory<EDoublingPort>())

// Every link between two scalar ports carries in a frame what takeValue copies between them, and
// a port class of its own still takes values its own way.
TEST_F(Engine, LinksBetweenScalarPortsCarryWhatTakeValueCopies) {
    const std::vector<KsClass*> classes = {VXBooleanPort::staticClass(), VXIndexPort::staticClass(),
                                           VXNumberPort::staticClass(), VXColorPort::staticClass(),
                                           VXStringPort::staticClass()};
    auto* source = add<EConstant>();
    auto* sink = add<ESink>();
    Ref<VXPatch> references = makePatch<VXPatch>();
    std::vector<VXPort*> outputs;
    struct Link {
        VXPort* output;
        VXPort* input;
        VXPort* reference;
    };
    std::vector<Link> links;
    for (size_t f = 0; f < classes.size(); ++f) {
        auto* output = static_cast<VXPort*>(
            source->createOutputWithPortClass(classes[f], "output" + std::to_string(f), std::nullopt));
        outputs.push_back(output);
        for (size_t d = 0; d < classes.size(); ++d) {
            const std::string key = "input" + std::to_string(f) + std::to_string(d);
            auto* input = static_cast<VXPort*>(sink->createInputWithPortClass(classes[d], key, std::nullopt));
            if (!input->canConnectToPort(output)) continue;
            link(root.get(), output, input);
            links.push_back({output, input, references->createInputWithPortClass(classes[d], key, std::nullopt)});
        }
    }
    ASSERT_GE(links.size(), 20u);
    auto* doubling = static_cast<VXNumberPort*>(
        sink->createInputWithPortClass(EDoublingPort::staticClass(), std::string("doubling"), std::nullopt));
    link(root.get(), outputs[2], doubling);
    start();

    struct Values {
        bool boolean;
        uint64_t index;
        double number;
        std::array<double, 4> color;
        std::string string;
    };
    const Values rounds[] = {{true, 7, 2.5, {0.5, 0.25, 1, 1}, "2.75"},
                             {false, 0, -0.4, {0, 0, 0, 0}, StringFromColor(0.5, 0.25, 1, 1)},
                             {true, 4294967295ull, 1e300, {1, 0, 0.5, 0.75}, "-12"}};
    double t = 0;
    for (const Values& v : rounds) {
        static_cast<VXBooleanPort*>(outputs[0])->setBooleanValue(v.boolean);
        static_cast<VXIndexPort*>(outputs[1])->setIndexValue(v.index);
        static_cast<VXNumberPort*>(outputs[2])->setDoubleValue(v.number);
        static_cast<VXColorPort*>(outputs[3])->setRGBA(v.color[0], v.color[1], v.color[2], v.color[3]);
        static_cast<VXStringPort*>(outputs[4])->setStringValue(v.string);
        frame(t += 0.1);
        for (const Link& l : links) {
            ASSERT_TRUE(l.reference->takeValue(nullptr, l.output));
            EXPECT_TRUE(l.input->value() == l.reference->value())
                << l.input->description() << " from " << l.output->description();
        }
        EXPECT_EQ(doubling->doubleValue(), 2 * v.number);
    }
}

TEST_F(Engine, AnInputThatIsNotSelectedKeepsItsValueAndLeavesItsUpstreamAlone) {
    auto* first = add<EClock>();
    auto* second = add<EClock>();
    second->scale = 10;
    auto* select = add<ESelect>();
    link(root.get(), first->outputValue, select->inputFirst);
    link(root.get(), second->outputValue, select->inputSecond);
    start();
    frame(1);
    EXPECT_EQ(takeEngineTrace(), (Trace{"clock@1", "select=1,0"}));
    frame(2);
    EXPECT_EQ(takeEngineTrace(), (Trace{"clock@2", "select=2,0"}));
    select->selected = 1;
    frame(3);
    EXPECT_EQ(takeEngineTrace(), (Trace{"clock@3", "select=2,30"}));
}

TEST_F(Engine, ConsumersAreQueuedAndReplayedInOrder) {
    for (const char* name : {"a", "b", "c"}) add<ESink>()->name = name;
    start();
    const double next = root->nextExecutionTime(0, KsDictionary());
    EXPECT_EQ(next, 0);
    EXPECT_TRUE(takeEngineTrace().empty());  // queued, not run
    ASSERT_TRUE(root->renderingManager());
    EXPECT_EQ(VXRenderingManagerOfPatch(root.get())->queue()->count, 3u);
    EXPECT_TRUE(root->render(0, KsDictionary()));
    EXPECT_EQ(takeEngineTrace(), (Trace{"a=0@0", "b=0@0", "c=0@0"}));
}

TEST_F(Engine, ConsumerRemovedAfterQueueingIsNotReplayed) {
    add<ESink>()->name = "a";
    Ref<ESink> b = makePatch<ESink>();
    b->name = "b";
    ASSERT_TRUE(root->addSubpatch(b.get()));
    add<ESink>()->name = "c";
    start();
    root->nextExecutionTime(0, KsDictionary());
    root->removeSubpatch(b.get());
    b.reset();  // only the queue still refers to it
    EXPECT_TRUE(root->render(0, KsDictionary()));
    EXPECT_EQ(takeEngineTrace(), (Trace{"a=0@0", "c=0@0"}));
}

TEST_F(Engine, FailingConsumerEndsTheReplay) {
    add<ESink>()->name = "a";
    auto* b = add<ESink>();
    b->name = "b";
    b->fail = true;
    add<ESink>()->name = "c";
    start();
    EXPECT_FALSE(root->render(0, KsDictionary()));
    EXPECT_EQ(takeEngineTrace(), (Trace{"a=0@0", "b=0@0"}));
}

TEST_F(Engine, DisabledConsumerIsDisabledOnceAndNoLongerQueued) {
    auto* sink = add<ESink>();
    start();
    frame(0);
    takeEngineTrace();
    sink->_enableInput()->setBooleanValue(false);
    EXPECT_EQ(frame(1), 1);  // what it drew must be redrawn
    EXPECT_FALSE(sink->_enabled());
    EXPECT_TRUE(takeEngineTrace().empty());
    EXPECT_EQ(VXRenderingManagerOfPatch(root.get())->queue()->count, 0u);
    frame(2);
    EXPECT_TRUE(takeEngineTrace().empty());
}

TEST_F(Engine, CycleOfLinksTerminates) {
    auto* a = add<EIncrement>();
    auto* b = add<EIncrement>();
    auto* sink = add<ESink>();
    link(root.get(), a->outputValue, b->inputValue);
    link(root.get(), b->outputValue, a->inputValue);
    link(root.get(), b->outputValue, sink->inputValue);
    start();
    frame(0);
    Trace t = takeEngineTrace();
    EXPECT_EQ(std::count(t.begin(), t.end(), "increment"), 2);
    EXPECT_EQ(t.back(), "sink=2@0");
}

TEST_F(Engine, IteratorGivesEachConsumerItsOwnSnapshotAndIndex) {
    auto* iterator = add<VXIterator>();
    EXPECT_EQ(iterator->inputCount->indexValue(), 10u);
    iterator->inputCount->setIndexValue(3);
    auto* vars = add<VXIteratorVariables>(iterator);
    auto* sink = add<ESink>(iterator);
    link(iterator, vars->outputIndex, sink->inputValue);
    start();
    frame(0);
    EXPECT_EQ(takeEngineTrace(), (Trace{"sink=0@0", "sink=1@1", "sink=2@2"}));
    VXRenderingManager* manager = VXRenderingManagerOfPatch(iterator);
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->queue()->count, 3u);
    EXPECT_TRUE(manager->queue()->slots[0]->snapshot);
    frame(1);
    EXPECT_EQ(takeEngineTrace(), (Trace{"sink=0@0", "sink=1@1", "sink=2@2"}));
}

// Records of one consumer whose inputs are alike from one iteration to the next still get their
// values back at replay when the consumer's own run changed them in between.
TEST_F(Engine, IteratorReplayRestoresInputsTheConsumerChangedInItsRun) {
    auto* iterator = add<VXIterator>();
    iterator->inputCount->setIndexValue(4);
    auto* sink = add<ESink>(iterator);
    sink->inputValue->setDoubleValue(5);
    start();
    VXPatchPostExecutionFunction = [](VXPatch* patch, double, const KsDictionary&) {
        if (auto* s = ksCast<ESink>(patch)) s->inputValue->setDoubleValue(9);
    };
    frame(0);
    VXPatchPostExecutionFunction = nullptr;
    EXPECT_EQ(takeEngineTrace(), (Trace{"sink=5@0", "sink=5@1", "sink=5@2", "sink=5@3"}));
}

// A consumer that traces whether its input was marked updated for its run, and at which index.
class EMarkSink : public VXPatch {
    VX_PATCH_CLASS(EMarkSink, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputValue", &EMarkSink::inputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        engineTrace().push_back(KsFormat("%s@%llu", inputValue->wasUpdated() ? "updated" : "same",
                                         static_cast<unsigned long long>(currentIterationOf(this))));
        return true;
    }
    VXNumberPort* inputValue = nullptr;
};
VX_REGISTER_PATCH_CLASS(EMarkSink)

// The updated marks of a consumer's inputs follow their timestamps in every iteration, however
// many iterations and frames pass without a change: a new value marks the first iteration after
// it, a mark left on a port without a new value (as a replay leaves one) is cleared, and a reset
// of the port's timestamps marks it again.
TEST_F(Engine, InputMarksFollowTheTimestampsThroughQuietIterations) {
    auto* iterator = addIterator(3);
    auto* sink = add<EMarkSink>(iterator);
    sink->inputValue->setDoubleValue(1);
    start();
    const Trace first{"updated@0", "same@1", "same@2"}, none{"same@0", "same@1", "same@2"};
    struct Case {
        const char* change;
        std::function<void()> apply;
        Trace next;
    };
    const Case cases[] = {
        {"nothing", [] {}, none},
        {"a new value", [&] { sink->inputValue->setDoubleValue(2); }, first},
        {"a mark without a new value", [&] { sink->inputValue->_setUpdated(true); }, none},
        {"a reset of the timestamps", [&] { sink->inputValue->_resetUpdate(); }, first},
        {"the same value again", [&] { sink->inputValue->setDoubleValue(2); }, none},
    };
    frame(0);
    EXPECT_EQ(takeEngineTrace(), first);
    double t = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        frame(t++);
        EXPECT_EQ(takeEngineTrace(), none);
        c.apply();
        frame(t++);
        EXPECT_EQ(takeEngineTrace(), c.next);
    }
}

// Iterations whose inputs hold the same values and updated flags share one snapshot, the others
// get their own: each record replays with its own iteration's value, frame after frame.
TEST_F(Engine, IteratorRecordsSharingASnapshotReplayTheirOwnValues) {
    auto* iterator = addIterator(6);
    auto* vars = add<VXIteratorVariables>(iterator);
    auto* half = add<EHalf>(iterator);
    auto* quarter = add<EHalf>(iterator);
    auto* sink = add<ESink>(iterator);
    link(iterator, vars->outputIndex, half->inputValue);
    link(iterator, half->outputValue, quarter->inputValue);
    link(iterator, quarter->outputValue, sink->inputValue);
    start();
    const Trace expected{"sink=0@0", "sink=0@1", "sink=0@2", "sink=0@3", "sink=1@4", "sink=1@5"};
    // Iterations 0 and 4 see their input updated, the others do not.
    const bool shares[] = {false, true, true, false, false};
    for (int f = 0; f < 2; ++f) {
        frame(f);
        EXPECT_EQ(takeEngineTrace(), expected) << f;
        const VXExecutionArray* queue = VXRenderingManagerOfPatch(iterator)->queue();
        ASSERT_EQ(queue->count, 6u);
        for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(VXExecutionSharesSnapshot(queue, i, i + 1), shares[i]) << i;
    }
}

// A run of records sharing a snapshot hands its render states on to a neighbouring record of
// another patch with an equal state: the state is set once before the run and unset once after.
TEST_F(Engine, RenderStatesPassFromARunOfSharedSnapshotsToTheNextPatch) {
    auto* iterator = addIterator(3);
    auto* vars = add<VXIteratorVariables>(iterator);
    auto* half = add<EHalf>(iterator);
    auto* first = add<ESprite>(iterator);
    auto* second = add<ESprite>(iterator);
    first->state->setIndexValue(7);
    second->state->setIndexValue(7);
    // The second sprite draws in the last iteration only (floor(2 / 2) = 1).
    link(iterator, vars->outputIndex, half->inputValue);
    link(iterator, half->outputValue, second->_enableInput());
    start();
    frame(0);
    EXPECT_EQ(takeEngineTrace(), (Trace{"set 7", "sprite 7@0", "sprite 7@1", "sprite 7@2", "sprite 7@2", "unset 7"}));
    second->state->setIndexValue(8);
    frame(1);
    EXPECT_EQ(takeEngineTrace(),
              (Trace{"set 7", "sprite 7@0", "sprite 7@1", "sprite 7@2", "unset 7", "set 8", "sprite 8@2", "unset 8"}));
}

// A run that fails stops the replay: the render states it holds, including those it shares with the
// records before and after it, are undone all the same.
TEST_F(Engine, AFailedRunUndoesTheRenderStatesItSharesWithItsNeighbours) {
    auto* iterator = addIterator(3);
    auto* sprite = add<ESprite>(iterator);
    sprite->state->setIndexValue(7);
    sprite->failAt = 1;
    start();
    root->nextExecutionTime(0, KsDictionary());
    EXPECT_FALSE(root->render(0, KsDictionary()));
    EXPECT_EQ(takeEngineTrace(), (Trace{"set 7", "sprite 7@0", "sprite 7@1", "unset 7"}));
}

TEST_F(Engine, IteratorVariablesGivePositions) {
    struct Case {
        uint64_t count;
        std::vector<double> positions;
    };
    for (const Case& c : {Case{1, {0.5}}, Case{5, {0, 0.25, 0.5, 0.75, 1}}}) {
        SetUp();
        auto* iterator = add<VXIterator>();
        iterator->inputCount->setIndexValue(c.count);
        auto* vars = add<VXIteratorVariables>(iterator);
        auto* sink = add<ESink>(iterator);
        link(iterator, vars->outputPosition, sink->inputValue);
        start();
        frame(0);
        Trace expected;
        for (size_t i = 0; i < c.positions.size(); ++i) expected.push_back(KsFormat("sink=%g@%zu", c.positions[i], i));
        EXPECT_EQ(takeEngineTrace(), expected) << c.count;
        TearDown();
    }
}

TEST_F(Engine, IteratorOfZeroEvaluatesNothing) {
    auto* iterator = addIterator(0);
    auto* clock = add<EClock>(iterator);
    auto* sink = add<ESink>(iterator);
    link(iterator, clock->outputValue, sink->inputValue);
    start();
    frame(0);
    EXPECT_TRUE(takeEngineTrace().empty());
    EXPECT_EQ(VXRenderingManagerOfPatch(iterator)->queue()->count, 0u);
    // The count changing asks for a frame now.
    iterator->inputCount->setIndexValue(1);
    EXPECT_EQ(frame(1), 1);
    EXPECT_EQ(takeEngineTrace(), (Trace{"clock@1", "sink=1@0"}));
}

// A processor (output = input) that traces its input and fails when the input is `failAt`.
class EFailAt : public VXPatch {
    VX_PATCH_CLASS(EFailAt, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.port("inputValue", &EFailAt::inputValue);
        c.port("outputValue", &EFailAt::outputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        const double v = inputValue->doubleValue();
        engineTrace().push_back("run=" + std::to_string(int(v)));
        outputValue->setDoubleValue(v);
        return v != failAt;
    }
    double failAt = -1;
    VXNumberPort* inputValue = nullptr;
    VXNumberPort* outputValue = nullptr;
};
VX_REGISTER_PATCH_CLASS(EFailAt)

// An iteration whose evaluation fails ends the iterator's evaluation there: the later iterations
// do not run, the frame fails, the iteration levels are closed again, and once the fault is gone
// every iteration runs with its own index.
TEST_F(Engine, AFailingIterationEndsTheEvaluationWithTheLevelsClosed) {
    auto* iterator = addIterator(4);
    auto* vars = add<VXIteratorVariables>(iterator);
    auto* step = add<EFailAt>(iterator);
    auto* sink = add<ESink>(iterator);
    link(iterator, vars->outputIndex, step->inputValue);
    link(iterator, step->outputValue, sink->inputValue);
    step->failAt = 2;
    start();
    const VXIterationManager* levels = context->iterationManager();
    for (double t : {0.0, 1.0}) {
        SCOPED_TRACE(t);
        root->nextExecutionTime(t, KsDictionary());
        EXPECT_EQ(takeEngineTrace(), (Trace{"run=0", "run=1", "run=2"}));
        EXPECT_EQ(levels->countDepth, 0u);
        EXPECT_EQ(levels->iterationDepth, 0u);
        EXPECT_EQ(levels->currentIndex, 0u);
        // The iterations evaluated before the failure replay, and the frame fails.
        EXPECT_FALSE(root->render(t, KsDictionary()));
        EXPECT_EQ(takeEngineTrace(), (Trace{"sink=0@0", "sink=1@1"}));
    }
    step->failAt = -1;
    step->setNeedsExecution();
    root->nextExecutionTime(2, KsDictionary());
    EXPECT_TRUE(root->render(2, KsDictionary()));
    EXPECT_EQ(takeEngineTrace(),
              (Trace{"run=0", "run=1", "run=2", "run=3", "sink=0@0", "sink=1@1", "sink=2@2", "sink=3@3"}));
    EXPECT_EQ(iterator->_currentIndex, 4u);
}

TEST_F(Engine, EmptyRangeAnswersYesAndAdvancesTheCursor) {
    add<ESink>();
    start();
    VXRenderingManager* m = VXRenderingManagerOfPatch(root.get());
    ASSERT_EQ(m->queue()->count, 0u);
    EXPECT_TRUE(m->renderAtTime(0, KsDictionary()));
    EXPECT_EQ(m->stride()->cursor, 1u);
}

TEST_F(Engine, NestedIteratorsFlattenTheIndices) {
    auto* outer = addIterator(3);
    auto* inner = addIterator(4, outer);
    add<ESink>(inner);
    start();
    Trace expected;
    for (int i = 0; i < 12; ++i) expected.push_back(KsFormat("sink=0@%i", i));
    frame(0);
    EXPECT_EQ(takeEngineTrace(), expected);
    frame(1);
    EXPECT_EQ(takeEngineTrace(), expected);
    EXPECT_EQ(context->iterationManager()->countDepth, 0u);
    EXPECT_EQ(context->iterationManager()->iterationDepth, 0u);
}

TEST_F(Engine, EqualRenderStatesAreSetOncePerRun) {
    auto* iterator = addIterator(4);
    auto* vars = add<VXIteratorVariables>(iterator);
    auto* half = add<EHalf>(iterator);
    auto* sprite = add<ESprite>(iterator);
    link(iterator, vars->outputIndex, half->inputValue);
    link(iterator, half->outputValue, sprite->state);
    start();
    frame(0);
    EXPECT_EQ(takeEngineTrace(),
              (Trace{"set 0", "sprite 0@0", "sprite 0@1", "unset 0", "set 1", "sprite 1@2", "sprite 1@3", "unset 1"}));
    // Without automatic states nothing is applied.
    sprite->automatic = false;
    frame(1);
    EXPECT_EQ(takeEngineTrace(), (Trace{"sprite 0@0", "sprite 0@1", "sprite 1@2", "sprite 1@3"}));
}

TEST_F(Engine, RecordsWithoutSnapshotApplyEveryState) {
    auto* a = add<ESprite>();
    auto* b = add<ESprite>();
    a->state->setIndexValue(7);
    b->state->setIndexValue(7);
    start();
    frame(0);
    EXPECT_EQ(takeEngineTrace(), (Trace{"set 7", "sprite 7@0", "unset 7", "set 7", "sprite 7@0", "unset 7"}));
}

TEST_F(Engine, DirtyRectanglesFollowTheConsumersAreas) {
    auto* a = add<ESprite>();
    a->scissors = true;
    a->area = DyRectMake(0, 0, 2, 2);
    start();
    VXRenderingManager* m = VXRenderingManagerOfPatch(root.get());
    EXPECT_TRUE(DyRectIsInfinite(m->previousDirtyRect()));  // the first frame redraws everything
    frame(0);
    EXPECT_TRUE(DyRectEqualToRect(m->dod(), DyRectMake(0, 0, 2, 2)));
    EXPECT_TRUE(DyRectEqualToRect(m->dirtyRect(), DyRectMake(0, 0, 2, 2)));
    // A consumer that cannot be scissored makes the whole area dirty.
    auto* b = add<ESink>();
    (void)b;
    frame(1);
    EXPECT_TRUE(DyRectIsInfinite(m->dirtyRect()));
    EXPECT_TRUE(DyRectIsInfinite(m->dod()));
    m->_reset();
    EXPECT_TRUE(DyRectIsNull(m->dirtyRect()));
    EXPECT_TRUE(DyRectIsNull(m->previousDirtyRect()));
    EXPECT_TRUE(DyRectIsNull(m->dod()));
}

TEST_F(Engine, DisabledDrawingConsumerMarksWhatItDrewAsDirty) {
    auto* a = add<ESprite>();
    a->scissors = true;
    a->area = DyRectMake(1, 1, 2, 3);
    start();
    frame(0);
    takeEngineTrace();
    a->_enableInput()->setBooleanValue(false);
    EXPECT_EQ(frame(1), 1);
    VXRenderingManager* m = VXRenderingManagerOfPatch(root.get());
    EXPECT_TRUE(m->needsRender());
    EXPECT_TRUE(DyRectEqualToRect(m->previousDirtyRect(), DyRectMake(1, 1, 2, 3)));
    EXPECT_TRUE(DyRectIsNull(m->dod()));
    EXPECT_TRUE(takeEngineTrace().empty());
}

TEST_F(Engine, RenderTreeDumpLeavesTheFrameUnchanged) {
    auto* iterator = addIterator(2);
    auto* inner = addIterator(2, iterator);
    add<ESink>(inner);
    add<ESink>()->name = "top";
    start();
    root->nextExecutionTime(0, KsDictionary());
    const std::string tree = VXRenderingManagerOfPatch(root.get())->_renderTree();
    EXPECT_NE(tree.find("ITERATION: INDEX=0 | COUNT=0 | START=0 | END=2 ==="), std::string::npos) << tree;
    EXPECT_NE(tree.find("CUSTOM INPUT PORTS"), std::string::npos);
    EXPECT_EQ(VXRenderingManagerOfPatch(root.get())->stride()->cursor, 0u);
    EXPECT_EQ(VXRenderingManagerOfPatch(inner)->stride()->cursor, 0u);
    EXPECT_TRUE(root->render(0, KsDictionary()));
    EXPECT_EQ(takeEngineTrace(), (Trace{"sink=0@0", "sink=0@1", "sink=0@2", "sink=0@3", "top=0@0"}));
}

TEST_F(Engine, ProfilingCountsTraversedAndExecutedPatches) {
    auto* constant = add<EConstant>();
    auto* sink = add<ESink>();
    link(root.get(), constant->outputValue, sink->inputValue);
    start();
    root->setRenderingFlags(kVXRenderingFlagCounters);
    frame(0);
    VXPatchRenderingInfo* info = root->_renderingInfo();
    EXPECT_EQ(info->profilingStats[kVXProfilingTotalPatches], 3);
    EXPECT_GE(info->profilingStats[kVXProfilingTraversedPatches], 3);
    EXPECT_GE(info->profilingStats[kVXProfilingExecutedPatches], 3);
    EXPECT_EQ(info->profilingStats[kVXProfilingFrameTime], 0);
    EXPECT_EQ(info->lastRenderedFrameID + 1, info->frameID);
}

TEST_F(Engine, PathFromRootIsCachedInUserInfo) {
    auto* iterator = add<VXIterator>();
    auto* sink = add<ESink>(iterator);
    EXPECT_EQ(root->_pathFromRoot(), "root");
    const std::string path = sink->_pathFromRoot();
    EXPECT_EQ(path, KsFormat("root/%@/%@", *root->keyForSubpatch(iterator), *iterator->keyForSubpatch(sink)));
    EXPECT_EQ(*sink->_userInfo()->findString(".pathFromRoot"), path);
}

TEST_F(Engine, StateArraysResizeAndRefuseHugeCounts) {
    Ref<VXArray> array = VXArray::make(2, 1, kVXArrayTypeUInt32);
    array->data<uint32_t>()[0] = 7;
    VXPatch::_VXArrayResetSize(array.get(), 5);
    EXPECT_EQ(array->count(), 5u);
    EXPECT_EQ(array->data<uint32_t>()[0], 7u);
    EXPECT_EQ(array->data<uint32_t>()[4], 0u);
    EXPECT_EQ(reasonOf([&] { VXPatch::_VXArrayResetSize(array.get(), 0x40000000ull); }),
              "+[VXPatch _VXArrayResetSize:newSize:]: Requested array size is too large");
}

TEST_F(Engine, TimebasesGiveThePatchTime) {
    auto* clock = add<EClock>();
    auto* sink = add<ESink>();
    link(root.get(), clock->outputValue, sink->inputValue);
    clock->setTimebase(kVXTimebaseExternal);
    ASSERT_TRUE(clock->_timeInput());
    clock->_timeInput()->setDoubleValue(NAN);
    start();
    frame(5);
    EXPECT_EQ(takeEngineTrace(), (Trace{"clock@0", "sink=0@0"}));
    clock->_timeInput()->setDoubleValue(2.5);
    frame(6);
    EXPECT_EQ(takeEngineTrace(), (Trace{"clock@2.5", "sink=2.5@0"}));
    frame(7);  // unchanged external time: skipped
    EXPECT_EQ(takeEngineTrace(), (Trace{"sink=2.5@0"}));
    root->stopRendering();

    clock->setTimebase(kVXTimebaseLocal);
    start();
    frame(10);
    frame(11.5);
    EXPECT_EQ(takeEngineTrace(), (Trace{"clock@0", "sink=0@0", "clock@1.5", "sink=1.5@0"}));
}

TEST_F(Engine, ProcessorInsideAnIteratorKeepsOneFrameEntryPerIndex) {
    auto* iterator = addIterator(3);
    auto* vars = add<VXIteratorVariables>(iterator);
    auto* inc = add<EIncrement>(iterator);
    auto* sink = add<ESink>(iterator);
    link(iterator, vars->outputIndex, inc->inputValue);
    link(iterator, inc->outputValue, sink->inputValue);
    start();
    frame(0);
    Trace t = takeEngineTrace();
    EXPECT_EQ(std::count(t.begin(), t.end(), "increment"), 3);
    EXPECT_EQ(std::vector<std::string>(t.end() - 3, t.end()), (Trace{"sink=1@0", "sink=2@1", "sink=3@2"}));
    EXPECT_GE(inc->_executionInfo()->iterationFrames->count(), 3u);
}

// A context whose surface has a scissor test that keeps the unit square.
class ScissorContext : public VXContext {
public:
    bool scissorTest() const override { return true; }
    DyRect dirtyRegion() const override { return DyRectMake(0, 0, 1, 1); }
};

TEST_F(Engine, ScissorTestReplaysOnlyConsumersMeetingTheDirtyRegion) {
    context = makeRef<ScissorContext>();
    auto* inside = add<ESprite>();
    inside->automatic = false;
    inside->state->setIndexValue(1);
    auto* outside = add<ESprite>();
    outside->automatic = false;
    outside->state->setIndexValue(2);
    outside->area = DyRectMake(5, 5, 1, 1);
    add<ESink>();
    start();
    frame(0);
    EXPECT_EQ(takeEngineTrace(), (Trace{"sprite 1@0", "sink=0@0"}));
}

TEST_F(Engine, ExecutionNotificationsFollowTheRenderingFlags) {
    auto* constant = add<EConstant>();
    auto* sink = add<ESink>();
    link(root.get(), constant->outputValue, sink->inputValue);
    std::vector<std::string> posted;
    int token = 0;
    for (const char* name : {VXPatchDidExecuteNotification, VXPatchDidFailNotification})
        KsNotificationCenter::defaultCenter().addObserver(&token, std::string(name), nullptr,
                                                          [&](const KsNotification& n) {
                                                              if (n.object() == sink) posted.push_back(n.name());
                                                          });
    start();
    frame(0);
    EXPECT_TRUE(posted.empty());
    root->setRenderingFlags(kVXRenderingFlagPostExecutionNotifications);
    frame(1);
    sink->fail = true;
    root->render(2, KsDictionary());
    KsNotificationCenter::defaultCenter().removeObserver(&token);
    EXPECT_EQ(posted, (std::vector<std::string>{VXPatchDidExecuteNotification, VXPatchDidFailNotification}));
}

// Each run of a chain of processors is counted and posted once, whichever of the two flags are on,
// and only for the patches that ran: a quiet frame runs the consumer alone.
TEST_F(Engine, EachRunIsCountedAndPostedOnceUnderEitherFlag) {
    auto* first = add<EIncrement>();
    auto* second = add<EIncrement>();
    auto* sink = add<ESink>();
    link(root.get(), first->outputValue, second->inputValue);
    link(root.get(), second->outputValue, sink->inputValue);
    std::vector<const KsObject*> posted;
    int token = 0;
    KsNotificationCenter::defaultCenter().addObserver(&token, std::string(VXPatchDidExecuteNotification), nullptr,
                                                      [&](const KsNotification& n) { posted.push_back(n.object()); });
    start();
    frame(0);
    const uint32_t both = kVXRenderingFlagCounters | kVXRenderingFlagPostExecutionNotifications;
    double t = 1;
    double counted[2] = {-1, -1};
    for (uint32_t flags : {both, uint32_t(kVXRenderingFlagCounters),
                           uint32_t(kVXRenderingFlagPostExecutionNotifications), uint32_t(0)}) {
        SCOPED_TRACE(flags);
        root->setRenderingFlags(flags);
        for (bool changed : {true, false}) {
            if (changed) first->inputValue->setDoubleValue(t);
            posted.clear();
            frame(t++);
            std::vector<const KsObject*> chain;
            for (const KsObject* o : posted)
                if (o == first || o == second || o == sink) chain.push_back(o);
            std::vector<const KsObject*> ran{sink};
            if (changed) ran = {first, second, sink};
            EXPECT_EQ(chain,
                      (flags & kVXRenderingFlagPostExecutionNotifications) ? ran : std::vector<const KsObject*>{});
            const double executed = root->_renderingInfo()->profilingStats[kVXProfilingExecutedPatches];
            // Every run posts under both flags; the count alone matches it.
            if (flags == both) {
                EXPECT_EQ(executed, double(posted.size()));
                counted[changed] = executed;
            } else if (flags & kVXRenderingFlagCounters) {
                EXPECT_EQ(executed, counted[changed]);
            }
        }
    }
    KsNotificationCenter::defaultCenter().removeObserver(&token);
}

// A patch that fails in the middle of a chain fails each patch downstream of it on the way to its
// consumer, innermost first, and the frame stops there: a later consumer is not run.
TEST_F(Engine, FailureUpstreamFailsEachPatchOnTheWayToTheConsumer) {
    auto* one = add<EConstant>();
    auto* editor = add<EEditor>();
    auto* inc = add<EIncrement>();
    auto* sink = add<ESink>();
    auto* later = add<ESink>();
    later->name = "later";
    link(root.get(), one->outputValue, editor->inputValue);
    link(root.get(), editor->outputValue, inc->inputValue);
    link(root.get(), inc->outputValue, sink->inputValue);
    link(root.get(), one->outputValue, later->inputValue);
    std::vector<std::string> failed;
    int token = 0;
    KsNotificationCenter::defaultCenter().addObserver(&token, std::string(VXPatchDidFailNotification), nullptr,
                                                      [&](const KsNotification& n) {
                                                          failed.push_back(n.object() == editor ? "editor"
                                                                           : n.object() == inc  ? "increment"
                                                                           : n.object() == sink ? "sink"
                                                                                                : "other");
                                                      });
    start();
    root->setRenderingFlags(kVXRenderingFlagPostExecutionNotifications);
    frame(0);
    EXPECT_TRUE(failed.empty());
    takeEngineTrace();
    editor->fail = true;
    one->value = 2;
    one->setNeedsExecution();
    root->nextExecutionTime(1, KsDictionary());
    KsNotificationCenter::defaultCenter().removeObserver(&token);
    // The editor's run fails, then its entry, then each entry downstream (the root's evaluation
    // answers no next time rather than failing).
    EXPECT_EQ(failed, (std::vector<std::string>{"editor", "editor", "increment", "sink"}));
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "editor"}));
    // The frame whose evaluation failed fails when it renders; the next one that succeeds renders.
    EXPECT_FALSE(root->render(1, KsDictionary()));
    editor->fail = false;
    one->value = 3;
    one->setNeedsExecution();
    root->nextExecutionTime(2, KsDictionary());
    EXPECT_TRUE(root->render(2, KsDictionary()));
}

// An exception out of a run upstream goes to the host, and leaves none of the patches on its way
// to the consumer marked as running: the next frame runs each of them again.
TEST_F(Engine, AnExceptionOutOfARunUpstreamLeavesTheNextFrameWhole) {
    auto* one = add<EConstant>();
    auto* first = add<EIncrement>();
    auto* editor = add<EEditor>();
    auto* second = add<EIncrement>();
    auto* sink = add<ESink>();
    link(root.get(), one->outputValue, first->inputValue);
    link(root.get(), first->outputValue, editor->inputValue);
    link(root.get(), editor->outputValue, second->inputValue);
    link(root.get(), second->outputValue, sink->inputValue);
    start();
    frame(0);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "increment", "editor", "increment", "sink=3@0"}));
    editor->edit = [] { throw std::runtime_error("out of the run"); };
    one->value = 2;
    one->setNeedsExecution();
    EXPECT_THROW(root->nextExecutionTime(1, KsDictionary()), std::runtime_error);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "increment", "editor"}));
    for (VXPatch* patch : std::initializer_list<VXPatch*>{one, first, editor, second, sink})
        EXPECT_FALSE(patch->_executionFlags() & kVXExecutionFlagExecuting);
    one->value = 3;
    one->setNeedsExecution();
    frame(2);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "increment", "editor", "increment", "sink=5@0"}));
}

// A processor that fails behind a published output, with no consumer to carry the failure: the
// frame fails, whether the host evaluates it first or renders it at once.
TEST_F(Engine, AFailingProcessorBehindAPublishedOutputFailsTheFrame) {
    auto* one = add<EConstant>();
    auto* editor = add<EEditor>();
    link(root.get(), one->outputValue, editor->inputValue);
    ASSERT_TRUE(root->publishPort(editor->outputValue));
    editor->fail = true;
    start();
    for (double t : {0.0, 1.0}) {
        one->value = t + 1;
        one->setNeedsExecution();
        if (t == 0) root->nextExecutionTime(t, KsDictionary());
        EXPECT_FALSE(root->render(t, KsDictionary())) << t;
    }
    editor->fail = false;
    one->value = 5;
    one->setNeedsExecution();
    EXPECT_TRUE(root->render(2, KsDictionary()));
}

// ---- the context ----

TEST_F(Engine, ContextChecksItsArguments) {
    auto* sub = add<ESink>();
    EXPECT_EQ(reasonOf([&] { context->startRenderingPatch(sub, nullptr); }),
              KsFormat("-[VXContext startRenderingPatch:options:]: This is not a top-level patch"));
    EXPECT_NE(reasonOf([&] { context->startRenderingPatch(nullptr, nullptr); }), vxtest::kNothingRaised);
    start();
    EXPECT_FALSE(context->startRenderingPatch(root.get(), nullptr));  // already running
    EXPECT_EQ(
        reasonOf([&] { context->nextExecutionTimeForPatch(root.get(), -1, KsDictionary()); }),
        "-[VXContext nextExecutionTimeForPatch:time:arguments:]: Argument \"time\" does not verify \"time >= 0.0\"");
    EXPECT_NE(reasonOf([&] { context->renderPatch(root.get(), NAN, KsDictionary()); }), vxtest::kNothingRaised);
    EXPECT_FALSE(context->_isEvaluated(root.get()));  // a refused call leaves no mark
    EXPECT_EQ(reasonOf([&] { context->resumeRenderingPatch(root.get()); }),
              "-[VXContext resumeRenderingPatch:]: Inconsistent state");
    Ref<VXPatch> never = makePatch<VXPatch>();
    context->stopRenderingPatch(never.get());  // nothing happens
    EXPECT_EQ(context->renderingPatches().size(), 1u);
}

TEST_F(Engine, RenderingRightAfterAnEvaluationDoesNotEvaluateAgain) {
    auto* clock = add<EClock>();
    auto* sink = add<ESink>();
    link(root.get(), clock->outputValue, sink->inputValue);
    start();
    root->nextExecutionTime(1, KsDictionary());
    EXPECT_TRUE(context->_isEvaluated(root.get()));
    EXPECT_TRUE(root->render(1, KsDictionary()));
    EXPECT_FALSE(context->_isEvaluated(root.get()));
    EXPECT_EQ(takeEngineTrace(), (Trace{"clock@1", "sink=1@0"}));
    // Two renderings in a row evaluate before each.
    EXPECT_TRUE(root->render(2, KsDictionary()));
    EXPECT_TRUE(root->render(3, KsDictionary()));
    EXPECT_EQ(takeEngineTrace(), (Trace{"clock@2", "sink=2@0", "clock@3", "sink=3@0"}));
}

TEST_F(Engine, PausedRootIsNeitherEvaluatedNorRendered) {
    auto* clock = add<EClock>();
    auto* sink = add<ESink>();
    link(root.get(), clock->outputValue, sink->inputValue);
    start();
    root->pauseRendering();
    root->pauseRendering();
    EXPECT_TRUE(root->isPausedRendering());
    EXPECT_EQ(root->_activeCount(), 1u);  // a consumer root that was never enabled stays as it is
    EXPECT_EQ(root->nextExecutionTime(1, KsDictionary()), 0);
    EXPECT_TRUE(context->_isEvaluated(root.get()));
    EXPECT_FALSE(root->render(1, KsDictionary()));
    EXPECT_FALSE(context->_isEvaluated(root.get()));
    root->resumeRendering();
    EXPECT_TRUE(root->isPausedRendering());
    root->resumeRendering();
    EXPECT_FALSE(root->isPausedRendering());
    EXPECT_TRUE(takeEngineTrace().empty());
    frame(2);
    EXPECT_EQ(takeEngineTrace(), (Trace{"clock@2", "sink=2@0"}));
}

TEST_F(Engine, PausingDeactivatesARootThatIsNotAConsumer) {
    add<EClock>();
    start();
    EXPECT_EQ(root->_activeCount(), 1u);
    root->pauseRendering();
    EXPECT_EQ(root->_activeCount(), 0u);
    root->resumeRendering();
    EXPECT_EQ(root->_activeCount(), 1u);
}

TEST_F(Engine, StartStopAndRenderPostTheirNotifications) {
    std::vector<std::string> posted;
    int token = 0;
    for (const char* name :
         {VXPatchDidStartRenderingNotification, VXPatchDidStopRenderingNotification, VXPatchDidRenderNotification})
        KsNotificationCenter::defaultCenter().addObserver(&token, std::string(name), root.get(),
                                                          [&](const KsNotification& n) { posted.push_back(n.name()); });
    add<ESink>();
    start();
    root->setRenderingFlags(kVXRenderingFlagProfilingExtra);
    frame(0);
    root->stopRendering();
    KsNotificationCenter::defaultCenter().removeObserver(&token);
    EXPECT_EQ(posted, (std::vector<std::string>{VXPatchDidStartRenderingNotification, VXPatchDidRenderNotification,
                                                VXPatchDidStopRenderingNotification}));
    EXPECT_FALSE(root->isRendering());
    EXPECT_TRUE(context->renderingPatches().empty());
}

TEST_F(Engine, StopRemovesTheEvaluatedMark) {
    add<ESink>();
    start();
    root->nextExecutionTime(0, KsDictionary());
    EXPECT_TRUE(context->_isEvaluated(root.get()));
    root->stopRendering();
    EXPECT_FALSE(context->_isEvaluated(root.get()));
}

TEST_F(Engine, PatchGoneWhileStartedLeavesTheContext) {
    add<ESink>();
    start();
    root->nextExecutionTime(0, KsDictionary());
    root->_cleanup();  // the run ends without the context
    root.reset();
    EXPECT_TRUE(context->renderingPatches().empty());
    // A new root is evaluated afresh, whatever its address.
    root = makePatch<VXPatch>();
    auto* constant = add<EConstant>();
    auto* sink = add<ESink>();
    link(root.get(), constant->outputValue, sink->inputValue);
    start();
    EXPECT_FALSE(context->_isEvaluated(root.get()));
    EXPECT_TRUE(root->render(0, KsDictionary()));
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "sink=1@0"}));
}

TEST_F(Engine, SendRenderStateReachesThePatchesOfTheState) {
    add<ESink>();
    auto* iterator = add<VXIterator>();
    add<ESink>(iterator);
    start();
    EXPECT_NE(reasonOf([&] { context->sendRenderState(nullptr, "m", nullptr); }), vxtest::kNothingRaised);
    context->sendRenderState(root->_renderState(), "graphicsContext.frameDidChange",
                             nullptr);  // reaches all, raises nothing
}

// ---- abort and suspend from other threads ----

class EngineThreads : public Engine {};

TEST_F(EngineThreads, AbortFromAnotherThreadFailsEveryLaterEvaluation) {
    auto* clock = add<EClock>();
    auto* sink = add<ESink>();
    link(root.get(), clock->outputValue, sink->inputValue);
    start();
    frame(0);
    takeEngineTrace();
    std::thread([&] { root->abortExecution(); }).join();
    EXPECT_TRUE(root->shouldAbortExecution());
    for (double t : {1.0, 2.0}) {
        EXPECT_EQ(root->nextExecutionTime(t, KsDictionary()), t);  // the failure answers the time itself
        root->render(t, KsDictionary());
        Trace trace = takeEngineTrace();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), KsFormat("clock@%g", t)), 0);
    }
    root->stopRendering();
    start();
    EXPECT_FALSE(root->shouldAbortExecution());
    frame(3);
    EXPECT_EQ(takeEngineTrace(), (Trace{"clock@3", "sink=3@0"}));
}

TEST_F(EngineThreads, SuspendBlocksTheRenderingThreadUntilResume) {
    auto* clock = add<EClock>();
    auto* sink = add<ESink>();
    link(root.get(), clock->outputValue, sink->inputValue);
    start();
    root->suspendExecution();
    EXPECT_TRUE(root->isExecutionSuspended());
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        root->render(1, KsDictionary());
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    root->resumeExecution();
    renderer.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(takeEngineTrace(), (Trace{"clock@1", "sink=1@0"}));
}

TEST_F(EngineThreads, AbortResumesASuspendedRun) {
    auto* clock = add<EClock>();
    auto* sink = add<ESink>();
    link(root.get(), clock->outputValue, sink->inputValue);
    start();
    root->suspendExecution();
    double next = -1;
    std::thread renderer([&] { next = root->nextExecutionTime(1, KsDictionary()); });
    std::thread([&] { root->abortExecution(); }).join();
    renderer.join();
    EXPECT_EQ(next, 1);
    EXPECT_FALSE(root->isExecutionSuspended());
    EXPECT_TRUE(takeEngineTrace().empty());
}

}  // namespace

// An incrementing processor whose class replaces the execution entry (and calls the base one), so
// that its upstream is pulled through the entries, one level of the thread's stack each.
class EIncrementOwnEntry : public EIncrement {
    VX_PATCH_CLASS(EIncrementOwnEntry, EIncrement)
public:
    bool _execute(double time, const KsDictionary& arguments) override { return VXPatch::_execute(time, arguments); }
};
VX_REGISTER_PATCH_CLASS(EIncrementOwnEntry)

// Incrementing processors whose classes replace a later step of the run, kept to themselves: one
// asks to run again only ten seconds on, the other counts its runs.
class EIncrementLater : public EIncrement {
    VX_PATCH_CLASS(EIncrementLater, EIncrement)
protected:
    double nextExecutionTime(VXContext*, double time, const KsDictionary&) override { return time + 10; }
};
VX_REGISTER_PATCH_CLASS(EIncrementLater)

class EIncrementCounted : public EIncrement {
    VX_PATCH_CLASS(EIncrementCounted, EIncrement)
public:
    int runs = 0;

protected:
    bool _renderAtTime(double time, const KsDictionary& arguments) override {
        ++runs;
        return EIncrement::_renderAtTime(time, arguments);
    }
};
VX_REGISTER_PATCH_CLASS(EIncrementCounted)

namespace {

// The steps a class replaces are taken, whatever their access: a processor not due yet keeps its
// output though a linked input changed, and a run goes through the class's own run step.
TEST_F(Engine, ReplacedRunStepsOfAProcessorAreTaken) {
    auto* constant = add<EConstant>();
    auto* later = add<EIncrementLater>();
    auto* counted = add<EIncrementCounted>();
    auto* sink = add<ESink>();
    link(root.get(), constant->outputValue, later->inputValue);
    link(root.get(), later->outputValue, counted->inputValue);
    link(root.get(), counted->outputValue, sink->inputValue);
    start();
    frame(0);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "increment", "increment", "sink=3@0"}));
    constant->value = 5;
    constant->setNeedsExecution();
    frame(1);
    EXPECT_EQ(takeEngineTrace(), (Trace{"constant", "sink=3@0"}));
    EXPECT_EQ(later->outputValue->doubleValue(), 2);
    EXPECT_EQ(counted->runs, 1);
}

}  // namespace

namespace {

// A root holding a constant, `length` incrementing processors and a sink, linked in a chain.
Ref<VXPatch> makeLongChain(int length, EConstant** constantOut, bool ownEntries = false) {
    Ref<VXPatch> root = GFNode::make<FlatRoot>();
    Ref<EConstant> constant = makePatch<EConstant>();
    root->addNode(constant.get(), std::string("constant"));
    GFPort* out = constant->outputValue;
    for (int i = 0; i < length; ++i) {
        Ref<EIncrement> inc = ownEntries ? Ref<EIncrement>(makePatch<EIncrementOwnEntry>()) : makePatch<EIncrement>();
        root->addNode(inc.get(), "step" + std::to_string(i));
        root->createConnectionFromPort(out, inc->inputValue, "link" + std::to_string(i));
        out = inc->outputValue;
    }
    Ref<ESink> sink = makePatch<ESink>();
    root->addNode(sink.get(), std::string("sink"));
    root->createConnectionFromPort(out, sink->inputValue, std::string("linkSink"));
    if (constantOut) *constantOut = constant.get();
    return root;
}

// Runs `body` on a thread with a 512 KB stack.
void onSmallStack(void (*body)(void*), void* argument) {
    struct Call {
        void (*body)(void*);
        void* argument;
    } call{body, argument};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      auto* c = static_cast<Call*>(p);
                      c->body(c->argument);
                      return nullptr;
                  },
                  &call),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

TEST(EngineStack, ChainTooLongForTheStackFailsTheFrameInsteadOfCrashing) {
    Ref<VXContext> context = makeRef<VXContext>();
    EConstant* constant = nullptr;
    Ref<VXPatch> root = makeLongChain(1500, &constant, true);
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    // The first frame, on the main thread's large stack, activates the chain and evaluates it.
    EXPECT_TRUE(root->render(0, KsDictionary()));
    Trace trace = takeEngineTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "sink=1501@0");
    // A changed source makes the next frame pull through the whole chain again, on a small stack.
    constant->value = 2;
    constant->setNeedsExecution();
    onSmallStack([](void* p) { static_cast<VXPatch*>(p)->render(1, KsDictionary()); }, root.get());
    // The pull stopped with a logged message: the sink was not run on the small stack.
    trace = takeEngineTrace();
    EXPECT_TRUE(
        std::none_of(trace.begin(), trace.end(), [](const std::string& e) { return e.rfind("sink=", 0) == 0; }));
    // The main thread's larger stack evaluates the same chain.
    EXPECT_TRUE(root->render(2, KsDictionary()));
    trace = takeEngineTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "sink=1502@0");
    context->stopRenderingPatch(root.get());
}

// Patches that keep the base execution entry are pulled in a planned order without recursion: the
// same chain evaluates on the small stack.
TEST(EngineStack, ChainOfPlainEntriesEvaluatesOnASmallStack) {
    Ref<VXContext> context = makeRef<VXContext>();
    EConstant* constant = nullptr;
    Ref<VXPatch> root = makeLongChain(1500, &constant);
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    EXPECT_TRUE(root->render(0, KsDictionary()));
    takeEngineTrace();
    constant->value = 2;
    constant->setNeedsExecution();
    bool rendered = false;
    struct Job {
        VXPatch* root;
        bool* rendered;
    } job{root.get(), &rendered};
    onSmallStack(
        [](void* p) { *static_cast<Job*>(p)->rendered = static_cast<Job*>(p)->root->render(1, KsDictionary()); }, &job);
    EXPECT_TRUE(rendered);
    Trace trace = takeEngineTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "sink=1502@0");
    context->stopRenderingPatch(root.get());
}

// Activation spreads up the links with a stack of its own: a chain of any length activates,
// evaluates and stops on a small stack.
TEST(EngineStack, ALongChainActivatesAndStopsOnASmallStack) {
    Ref<VXContext> context = makeRef<VXContext>();
    EConstant* constant = nullptr;
    Ref<VXPatch> root = makeLongChain(50000, &constant);
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    std::string reason = "not run";
    struct Job {
        VXContext* context;
        VXPatch* root;
        std::string* reason;
    } job{context.get(), root.get(), &reason};
    onSmallStack(
        [](void* p) {
            auto* j = static_cast<Job*>(p);
            try {
                *j->reason = j->root->render(0, KsDictionary()) ? "" : "frame failed";
                j->context->stopRenderingPatch(j->root);
            } catch (const KsException& e) {
                *j->reason = e.reason();
            }
        },
        &job);
    EXPECT_EQ(reason, "");
    Trace trace = takeEngineTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "sink=50001@0");
    EXPECT_FALSE(root->isRendering());
}

// A host that installs a graph lock gets frames that never overlap its own changes: while another
// thread holds the lock, a frame waits; it runs once the lock is free.
TEST_F(EngineThreads, AnInstalledGraphLockKeepsFramesOutOfOtherThreadsChanges) {
    add<ESink>()->name = "a";
    std::recursive_mutex lock;
    root->setLock(&lock);
    start();
    std::atomic<bool> done{false};
    std::unique_lock<std::recursive_mutex> held(lock);
    std::thread renderer([&] {
        frame(0);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(takeEngineTrace().empty());
    held.unlock();
    renderer.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(takeEngineTrace(), (Trace{"a=0@0"}));
    context->stopRenderingPatch(root.get());
    root->setLock(nullptr);
}
