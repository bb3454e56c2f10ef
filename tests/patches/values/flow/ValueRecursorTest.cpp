/*
 * Checks a value loop that runs from frame to frame: under the key of an output its macro
 * publishes, a recursor hands out the value that output had in the previous frame, or an initial
 * value at the start. `Loop` builds a small cycle from a `LoopStep`, the recursor and a probe, and
 * the frame tests drive it through a `ValueRig`. Other tests look at the recursor's ports rather
 * than its values: how they follow the published outputs, how they are saved and restored, and
 * which class names in a saved state may make ports. One test also renders a composition written
 * by Python through the command line tool.
 */
#include <gtest/gtest.h>

#include "image/VXImagePort.h"
#include "patches/values/flow/VXPortTypes.h"
#include "patches/values/flow/VXRecursor.h"
#include "patches/values/flow/VXSplitter.h"
#include "patches/values/flow/VXWatcher.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/values/time/ValueCounterTestRig.h"
#include "tests/support/LogCapture.h"

namespace {

// One step of a loop: outputValue = inputValue + 1 + 10 × inputIteration.
class LoopStep : public VXPatch {
    VX_PATCH_CLASS(LoopStep, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.port("inputValue", &LoopStep::inputValue);
        c.port("inputIteration", &LoopStep::inputIteration);
        c.port("outputValue", &LoopStep::outputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        // With an input of 21 in iteration 2 the step gives 21 + 1 + 20 = 42. Since the increment
        // differs per iteration (1, 11, 21, ...), a value leaking from one iteration into another
        // shows up as a wrong number.
        outputValue->setDoubleValue(inputValue->doubleValue() + 1 + 10.0 * double(inputIteration->indexValue()));
        return true;
    }
    // `execute` dereferences these ports without a check, so they must be filled in, through the
    // member pointers given to `describeClass`, before the step first runs.
    VXNumberPort* inputValue = nullptr;
    VXIndexPort* inputIteration = nullptr;
    VXNumberPort* outputValue = nullptr;
};

// Yields null when the patch has no port under the key; the tests rely on that to ask whether a
// mirror exists yet.
VXPort* outputOf(VXPatch* patch, const std::string& key) { return ksCast<VXPort>(patch->portForKey(key)); }
// Does the same lookup as `outputOf`. A port is found by its key alone, so the two names only tell
// the reader which side is meant.
VXPort* inputOf(VXPatch* patch, const std::string& key) { return ksCast<VXPort>(patch->portForKey(key)); }

// Keeps the order of the ports, which the tests compare as well. A port without a key shows up as
// "?" and so fails a comparison instead of vanishing from the list.
std::vector<std::string> keysOf(const std::vector<GFPort*>& ports) {
    std::vector<std::string> keys;
    for (GFPort* p : ports) keys.push_back(p->key().value_or("?"));
    return keys;
}

// Prefers the name in the port's user info and falls back to the one in its attributes; a port
// with neither gives the empty string.
std::string nameOf(const GFPort* port) {
    if (const KsDictionary* info = port->_userInfo())
        if (const std::string* name = info->findString("name")) return *name;
    // The dictionary is held in a local because `name` points into it and is read up to the
    // return.
    std::optional<KsDictionary> attributes = port->attributes();
    const std::string* name = attributes ? attributes->findString("name") : nullptr;
    return name ? *name : "";
}

// A macro holding a recursor and a loop step whose output the macro publishes as "x" (and its
// iteration input as "iteration"); the recursor's "x" feeds the step, and a probe beside the
// macro records what the macro outputs.
struct Loop {
    // The order matters: the outputs are published first, the recursor then makes its mirrors from
    // them, and only after that is there a port "x" on the recursor to link from.
    Loop(ValueRig& rig, VXPatch* container) {
        macro = rig.add<VXPatch>(container);
        recursor = rig.add<VXRecursor>(macro);
        step = rig.add<LoopStep>(macro);
        x = macro->createProxyPortWithOriginalPort(step->outputValue, "x");
        // Publishing the iteration input lets a patch outside the macro, such as an iterator's
        // variables, feed the step inside it.
        iteration = macro->createProxyPortWithOriginalPort(step->inputIteration, "iteration");
        // An `EXPECT` is used because googletest's `ASSERT` macros return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(x && iteration);
        // Called directly so that the mirrors exist before any frame has run; the link below needs
        // the recursor's "x" at once.
        recursor->_stateUpdated();
        EXPECT_TRUE(outputOf(recursor, "x"));
        // Closes the cycle: recursor "x" to step, step to the published "x", and from there back
        // to the recursor for the next frame.
        rig.link(outputOf(recursor, "x"), step->inputValue, macro);
        probe = rig.probe(x, container);
    }
    VXPatch* macro;
    VXRecursor* recursor;
    LoopStep* step;
    GFPort* x;
    GFPort* iteration;
    ValueProbe* probe;
};

}  // namespace

VX_REGISTER_PATCH_CLASS(LoopStep)

TEST(ValueRecursor, EachFrameGetsThePreviousFramesValueOrTheInitialValue) {
    ValueRig rig;
    Loop loop(rig, rig.root.get());
    // The initial value's port has the key of the mirrored output with "Initial_" in front.
    inputOf(loop.recursor, "Initial_x")->setValue(KsValue(10.0));
    // From the initial value 10 the step gives 11, then 12 and 13. At time 3 the flag makes the
    // recursor hand out 10 again, hence 11, and at time 4 the loop goes on from that 11 to 12.
    struct Frame {
        double time;
        bool initialize;
        double seen;
    } frames[] = {{0, false, 11}, {1, false, 12}, {2, false, 13}, {3, true, 11}, {4, false, 12}, {5, false, 13}};
    for (const Frame& f : frames) {
        loop.recursor->inputInitialize->setBooleanValue(f.initialize);
        rig.frame(f.time);
        EXPECT_EQ(loop.probe->last(), f.seen) << "at " << f.time;
    }
    // The frame at time 6 must ask to be followed at time 6 itself, so a loop keeps running
    // although none of its inputs change.
    EXPECT_EQ(rig.frame(6), 6) << "the recursor asks for every frame";
}

// Every iteration feeds back its own result of the previous frame, not the result another
// iteration produced earlier in the same frame; an iteration added by a growing count starts
// from the initial value while the others go on.
TEST(ValueRecursor, InsideAnIteratorEachIterationKeepsItsOwnLoopAlsoWhenTheCountGrows) {
    ValueRig rig;
    VXIterator* iterator = rig.addIterator(3);
    Loop loop(rig, iterator);
    auto* variables = rig.add<VXIteratorVariables>(iterator);
    // Gives the step the index of the current iteration through the macro's published input, so
    // the link is made in the iterator, not in the macro.
    rig.link(variables->outputIndex, loop.iteration, iterator);
    // Iteration i adds 1 + 10 × i per frame, starting from an initial value left at 0. Iteration 2
    // therefore runs 21, 42, 63, 84, 105, while iteration 3, which first exists at time 3, gives
    // 31 and then 62.
    struct Frame {
        double time;
        uint64_t count;
        std::vector<double> seen;
    } frames[] = {
        {0, 3, {1, 11, 21}},     {1, 3, {2, 22, 42}},      {2, 3, {3, 33, 63}},
        {3, 4, {4, 44, 84, 31}}, {4, 4, {5, 55, 105, 62}},
    };
    for (const Frame& f : frames) {
        iterator->inputCount->setIndexValue(f.count);
        rig.frame(f.time);
        // The probe runs once per iteration, so the last `count` records belong to this frame, in
        // iteration order.
        const std::vector<KsValue> seen = loop.probe->lastRun(f.count);
        for (size_t i = 0; i < f.count; ++i)
            EXPECT_EQ(seen[i].doubleValue(), f.seen[i]) << "iteration " << i << " at " << f.time;
    }
}

// The mirrors follow the macro's published outputs once the recursor runs: additions at the
// front move the others down, renames reach both ports, removals drop both, and only value
// ports are mirrored, each with its own class.
TEST(ValueRecursor, PortsFollowThePublishedOutputs) {
    ValueRig rig;
    auto* macro = rig.add<VXPatch>();
    auto* recursor = rig.add<VXRecursor>(macro);
    // Splitters serve here as plain sources of a port of a chosen class; their values play no part
    // in this test.
    auto* number = rig.add<VXSplitter>(macro);
    number->setPortClass(VXNumberPort::staticClass());
    auto* color = rig.add<VXSplitter>(macro);
    color->setPortClass(VXColorPort::staticClass());
    auto* structure = rig.add<VXSplitter>(macro);
    structure->setPortClass(VXStructurePort::staticClass());
    GFPort* x = macro->createProxyPortWithOriginalPort(number->outputPort(), "x");
    ASSERT_TRUE(x);
    // Publishing an output does not subscribe a fresh recursor; its first execution, in the frame
    // below, does.
    EXPECT_FALSE(recursor->isSubscribed());
    rig.frame(0);
    EXPECT_TRUE(recursor->isSubscribed());
    EXPECT_EQ(keysOf(recursor->customOutputPorts()), (std::vector<std::string>{"x"}));
    EXPECT_EQ(keysOf(recursor->inputPorts()), (std::vector<std::string>{"inputInitialize", "Initial_x"}));
    EXPECT_EQ(nameOf(recursor->portForKey("x")), "x");
    EXPECT_EQ(nameOf(recursor->portForKey("Initial_x")), "Initial x");

    ASSERT_TRUE(macro->createProxyPortWithOriginalPort(color->outputPort(), "tint"));
    // The new output is moved to the front after it was published, so the recursor has to follow a
    // change of order as well as an addition.
    macro->setOutputOrder(0, "tint");
    ASSERT_TRUE(macro->createProxyPortWithOriginalPort(structure->outputPort(), "list"));
    // No frame has run since the outputs were published, so the mirrors must have been made by
    // notification alone. On the input side the recursor's own `inputInitialize` stays ahead of
    // the mirrored ones.
    EXPECT_EQ(keysOf(recursor->customOutputPorts()), (std::vector<std::string>{"tint", "x", "list"}));
    EXPECT_EQ(keysOf(recursor->inputPorts()),
              (std::vector<std::string>{"inputInitialize", "Initial_tint", "Initial_x", "Initial_list"}));
    EXPECT_EQ(recursor->portForKey("tint")->ksClass(), VXColorPort::staticClass());
    EXPECT_EQ(recursor->portForKey("Initial_tint")->ksClass(), VXColorPort::staticClass());
    EXPECT_EQ(recursor->portForKey("list")->ksClass(), VXStructurePort::staticClass());

    // Writing into the user info does not by itself tell the recursor; `stateUpdated` does. The
    // keys stay "x" and "Initial_x", and only the names shown change, so links and saved values
    // that use the keys survive a renaming.
    x->userInfo().set("name", "Position");
    x->stateUpdated();
    EXPECT_EQ(nameOf(recursor->portForKey("x")), "Position");
    EXPECT_EQ(nameOf(recursor->portForKey("Initial_x")), "Initial Position");

    // Unpublishing takes the original port inside the macro, not the proxy that was made for it.
    macro->unpublishPort(color->outputPort());
    EXPECT_EQ(keysOf(recursor->customOutputPorts()), (std::vector<std::string>{"x", "list"}));
    EXPECT_EQ(keysOf(recursor->inputPorts()),
              (std::vector<std::string>{"inputInitialize", "Initial_x", "Initial_list"}));
    // A frame after the removal must still run with the mirrors that are left.
    EXPECT_TRUE(rig.root->render(1, KsDictionary()));
}

TEST(ValueRecursor, OnlyValuePortsAreMirrored) {
    // Null is accepted and gives no class, so a caller need not check the port first.
    EXPECT_EQ(VXRecursor::_PortClass(nullptr), nullptr);
    Ref<VXSplitter> index = GFNode::make<VXSplitter>();
    index->setPortClass(VXIndexPort::staticClass());
    // The splitter's own index port class is mirrored as an index port.
    EXPECT_NE(index->inputPort()->ksClass(), VXIndexPort::staticClass());
    // The class comes from what kind of value the port carries rather than from its exact class,
    // as the line above shows that the two differ here.
    EXPECT_EQ(VXRecursor::_PortClass(index->inputPort()), VXIndexPort::staticClass());
    Ref<LoopStep> step = GFNode::make<LoopStep>();
    EXPECT_EQ(VXRecursor::_PortClass(step->outputValue), VXNumberPort::staticClass());
    Ref<ValueProbe> probe = GFNode::make<ValueProbe>();
    EXPECT_EQ(VXRecursor::_PortClass(probe->inputValue), VXVirtualPort::staticClass());
}

// A published output that appears without its notification (posted later, or not at all) is
// mirrored at the next execution instead of stopping the frame.
TEST(ValueRecursor, AnOutputMissingAtExecutionIsMadeAndTheFrameGoesOn) {
    ValueRig rig;
    Loop loop(rig, rig.root.get());
    // This frame leaves 1 in the loop, the value the last check of the test builds on.
    rig.frame(0);
    auto* other = rig.add<LoopStep>(loop.macro);
    // With notifications off, the recursor does not hear of "y", and the check below confirms that
    // no mirror was made.
    loop.macro->disableNotifications();
    ASSERT_TRUE(loop.macro->createProxyPortWithOriginalPort(other->outputValue, "y"));
    loop.macro->enableNotifications();
    EXPECT_FALSE(outputOf(loop.recursor, "y"));
    EXPECT_NO_THROW(EXPECT_TRUE(rig.root->render(1, KsDictionary())));
    EXPECT_TRUE(outputOf(loop.recursor, "y"));
    EXPECT_TRUE(inputOf(loop.recursor, "Initial_y"));
    // The loop through "x" went on undisturbed while "y" was being added: 1 from the frame at time
    // 0, plus 1.
    EXPECT_EQ(loop.probe->last(), 2);
}

TEST(ValueRecursor, RegisteredAndMirrorsAndInitialValuesRestoredThroughAFile) {
    Ref<VXPatch> made = VXPatchRegistry::createPatchWithName("VXRecursor");
    ASSERT_TRUE(made);
    EXPECT_TRUE(VXPatchClassRecord::of(made->ksClass())->isSafe());

    ValueRig rig;
    auto* macro = rig.add<VXPatch>();
    auto* recursor = rig.add<VXRecursor>(macro);
    auto* splitter = rig.add<VXSplitter>(macro);
    splitter->setPortClass(VXNumberPort::staticClass());
    GFPort* x = macro->createProxyPortWithOriginalPort(splitter->outputPort(), "x");
    // The name is set before the mirrors are made, so they take it over at once, as "Level" and
    // "Initial Level".
    x->userInfo().set("name", "Level");
    recursor->_stateUpdated();
    rig.link(outputOf(recursor, "x"), splitter->inputPort(), macro);
    inputOf(recursor, "Initial_x")->setValue(KsValue(7.0));

    // Saved before the round trip, so the loaded composition is compared with the state the file
    // was written from.
    const std::optional<KsDictionary> saved = VXPatchToComposition(rig.root.get());
    Ref<VXPatch> loaded = vxtest::throughFile(rig.root.get());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(saved));
    VXPatch* loadedMacro = loaded->subpatches().at(0);
    VXRecursor* again = nullptr;
    for (VXPatch* p : loadedMacro->subpatches())
        if (auto* r = ksCast<VXRecursor>(p)) again = r;
    ASSERT_TRUE(again);
    // No frame has run on the loaded patches, so this differs from a recursor made in code, which
    // subscribes at its first execution.
    EXPECT_TRUE(again->isSubscribed()) << "the end of the load subscribes";
    EXPECT_EQ(keysOf(again->inputPorts()), (std::vector<std::string>{"inputInitialize", "Initial_x"}));
    EXPECT_EQ(nameOf(again->portForKey("x")), "Level");
    EXPECT_EQ(nameOf(again->portForKey("Initial_x")), "Initial Level");
    // The value can return only if the port "Initial_x" is made before its saved state is applied.
    EXPECT_EQ(inputOf(again, "Initial_x")->value().doubleValue(), 7);
    // The link starts at a mirrored port, so it too depends on the mirrors being there when the
    // connections are restored.
    EXPECT_EQ(loadedMacro->connections().size(), 1u);
}

// Class names in saved mirrors come from the file: only value port classes are made, anything
// else is skipped with a log line and the rest of the state still loads.
TEST(ValueRecursor, SavedPortsOfOtherClassesAreSkipped) {
    Ref<VXRecursor> recursor = GFNode::make<VXRecursor>();
    // Starts from the recursor's own state, so that the list of saved ports is the one thing
    // changed.
    KsDictionary state = *recursor->state();
    // An entry is an array of class name and key; the composition written by Python below adds a
    // third element, a dictionary holding the port's name.
    auto entry = [](const char* cls, const char* key) {
        KsArray e;
        e.push_back(KsValue(std::string(cls)));
        e.push_back(KsValue(std::string(key)));
        return KsValue(std::move(e));
    };
    KsArray saved;
    saved.push_back(entry("VXNumberPort", "a"));
    saved.push_back(entry("VXPatch", "b"));
    saved.push_back(entry("VXProxyPort", "c"));
    saved.push_back(entry("VXInterpolationPort", "d"));
    saved.push_back(entry("VXPixmorphPort", "e"));
    // An entry with a class but no key is skipped too: it adds no port to the lists checked below.
    saved.push_back(KsValue(KsArray{KsValue(std::string("VXStringPort"))}));
    state.set("savedPorts", KsValue(std::move(saved)));
    LogCapture log;
    EXPECT_TRUE(recursor->setState(state));
    EXPECT_EQ(keysOf(recursor->customOutputPorts()), (std::vector<std::string>{"a", "e"}));
    EXPECT_EQ(keysOf(recursor->inputPorts()), (std::vector<std::string>{"inputInitialize", "Initial_a", "Initial_e"}));
    // "VXPixmorphPort" is accepted as another name for the image port; the port made has the class
    // `VXImagePort`.
    EXPECT_EQ(recursor->portForKey("e")->ksClass()->name(), "VXImagePort");
    for (const char* name : {"VXPatch", "VXProxyPort", "VXInterpolationPort"})
        EXPECT_TRUE(log.containsText(std::string("\"") + name + "\" is not a value port class")) << name;
}

namespace {

// A loop that doubles its value each frame, starting from the initial value 1.
const char* const kWriteLoop = R"PY(
import plistlib, sys
inner = [
    {"class": "VXRecursor", "key": "rec", "state": {
        "savedPorts": [["VXNumberPort", "x", {"name": "x"}]],
        "customInputPortStates": {"Initial_x": {"value": 1.0}}}},
    {"class": "VXMath", "key": "math", "state": {"version": 1, "operationCount": 1,
        "customInputPortStates": {"operation_1": {"value": 2}, "operand_1": {"value": 2.0}}}},
]
links = {"connection_1": {"sourceNode": "rec", "sourcePort": "x", "destinationNode": "math", "destinationPort": "inputValue"}}
loop = {"class": "VXPatch", "key": "loop", "state": {"nodes": inner, "connections": links,
        "publishedOutputPorts": [{"key": "x", "node": "math", "port": "outputValue"}]}}
composition = {"rootPatch": {"class": "VXPatch", "state": {"nodes": [loop],
               "publishedOutputPorts": [{"key": "value", "node": "loop", "port": "x"}]}},
               "frameworkVersion": "0.1.0"}
with open(sys.argv[1] + "/loop.vxc", "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_BINARY)
)PY";

}  // namespace

// The recursor starts at 1 and the math patch doubles it, so the frames at 0, 1, 2 and 3 give 2,
// 4, 8 and 16. The file comes from Python's plistlib, so reading it does not depend on the
// project's own writer.
TEST(ValueRecursor, ACompositionWrittenByPlistlibRendersTheSameNumbers) {
    vxtest::TempDir dir;
    vxtest::writeFile(dir.str() + "/write.py", kWriteLoop);
    ASSERT_EQ(vxtest::runCommand("python3 " + dir.str() + "/write.py " + dir.str()), 0);
    std::string out;
    const std::string tool = std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render";
    // The times run from 0 to 3 in steps of 1, with the end included. The tool is taken from the
    // build directory and has to be built before this test runs.
    ASSERT_EQ(vxtest::runCommand(tool + " --json --times 0:3:1 " + dir.str() + "/loop.vxc", &out), 0);
    // The text is compared character by character, so key order, spacing and the final line break
    // are part of what the tool must keep.
    EXPECT_EQ(out, "{\"file\": \"" + dir.str() +
                       "/loop.vxc\", \"frames\": [{\"outputs\": {\"value\": 2}, \"time\": 0}, "
                       "{\"outputs\": {\"value\": 4}, \"time\": 1}, {\"outputs\": {\"value\": 8}, \"time\": 2}, "
                       "{\"outputs\": {\"value\": 16}, \"time\": 3}]}\n");
}

// Port class names read from files make only value ports, in the watcher and the menu patches too.
TEST(ValueRecursor, SavedClassNamesMakeOnlyValuePorts) {
    // A null class means that the name must be refused. Some of the refused names also end in
    // "Port", so a test of the name's form would not be enough.
    struct Case {
        const char* name;
        KsClass* value;
    } cases[] = {
        {"VXNumberPort", VXNumberPort::staticClass()},
        {"VXIndexPort", VXIndexPort::staticClass()},
        {"VXBooleanPort", VXBooleanPort::staticClass()},
        {"VXColorPort", VXColorPort::staticClass()},
        {"VXStringPort", VXStringPort::staticClass()},
        {"VXPixmorphPort", VXImagePort::staticClass()},
        {"VXImagePort", VXImagePort::staticClass()},
        {"VXMeshPort", VXMeshPort::staticClass()},
        {"VXStructurePort", VXStructurePort::staticClass()},
        {"VXVirtualPort", VXVirtualPort::staticClass()},
        {"VXInterpolationPort", nullptr},
        {"VXSplitterIndexPort", nullptr},
        {"VXStructureArrayPort", nullptr},
        {"VXProxyPort", nullptr},
        {"VXPatch", nullptr},
        {"", nullptr},
    };
    LogCapture log;
    for (const Case& c : cases) {
        // Both lookups must agree on every name in the table; a name accepted by one of them alone
        // would fail here.
        EXPECT_EQ(VXValuePortClassFromString(c.name), c.value) << c.name;
        EXPECT_EQ(VXPortTypeClassFromString(c.name), c.value) << c.name;
    }
    Ref<VXWatcher> watcher = GFNode::make<VXWatcher>();
    KsDictionary state = *watcher->state();
    state.set("portClass", KsValue(std::string("VXInterpolationPort")));
    // The table above looked up the same name, so the log is emptied to be sure that the line
    // found below was written by `setState`.
    log.clear();
    EXPECT_TRUE(watcher->setState(state));
    // A refused class does not fail the load; the watcher ends up with the virtual port class.
    EXPECT_EQ(watcher->portClass(), VXVirtualPort::staticClass());
    EXPECT_TRUE(log.containsText("\"VXInterpolationPort\" is not a value port class"));
    state.set("portClass", KsValue(std::string("VXColorPort")));
    EXPECT_TRUE(watcher->setState(state));
    EXPECT_EQ(watcher->portClass(), VXColorPort::staticClass());
}
