/*
 * Checks a loop that runs its subpatches several times within a frame, each run seeing its own
 * time. Run i of n gets start + (end − start) × curve(i ÷ (n − 1)), and a single run gets the
 * middle of the range. A time patch inside the loop feeds a probe, so the recorded values are the
 * times of the runs in order. Further tests show that state inside the loop is kept per run and
 * that the settings survive saving. The last one has a composition written outside the program and
 * reads the log of the command line tool.
 */
#include <gtest/gtest.h>

#include "ValueCounterTestRig.h"
#include "patches/values/time/VXClock.h"
#include "patches/values/time/VXSampleHold.h"
#include "patches/values/time/VXTimeLoop.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/PatchTestSupport.h"

namespace {

// The time patch and the probe are both added inside the loop, so each run leaves one entry in
// `seen`, and the number of entries is the number of runs. The rig itself is built before the
// constructor body adds to it.
struct TimeLoopRig {
    TimeLoopRig() {
        loop = rig.add<VXTimeLoop>();
        auto* time = rig.add<VXTime>(loop);
        probe = rig.probe(time->outputTime, loop);
    }
    ValueRig rig;
    VXTimeLoop* loop;
    ValueProbe* probe;
};

}  // namespace

// Every frame runs the subpatches once per count, each run at its own time and as its own
// iteration; the frame's time does not matter.
TEST(ValueTimeLoop, RunsTheSubpatchesAtTimesSpreadOverTheRange) {
    // Half way is the only inner position with three runs. Four runs have 1/3 and 2/3, which is
    // where the other curve is evaluated.
    const double quadratic = VXInterpolationPort::interpolate(uint64_t(1), 0.5);
    const double cubicOut = VXInterpolationPort::interpolate(uint64_t(5), 1.0 / 3);
    // A count of 0 runs nothing at all, and an equal start and end gives the same time in every
    // run. One run over 2 to 6 is at 4.
    struct Case {
        uint64_t count;
        uint64_t curve;
        double start, end;
        std::vector<double> times;
    } cases[] = {
        {3, 0, 0, 1, {0, 0.5, 1}},
        {1, 0, 0, 1, {0.5}},
        {1, 4, 2, 6, {4}},
        {0, 0, 0, 1, {}},
        {3, 1, 2, 4, {2, 2 + 2 * quadratic, 4}},
        {4, 5, 1, 1, {1, 1, 1, 1}},
        {4, 5, 0, 3, {0, 3 * cubicOut, 3 * VXInterpolationPort::interpolate(uint64_t(5), 2.0 / 3), 3}},
    };
    TimeLoopRig r;
    double frameTime = 0;
    for (const Case& c : cases) {
        r.loop->inputCount->setIndexValue(c.count);
        r.loop->inputInterpolation->setIndexValue(c.curve);
        r.loop->inputStart->setDoubleValue(c.start);
        r.loop->inputEnd->setDoubleValue(c.end);
        const size_t before = r.probe->seen.size();
        for (int frame = 0; frame < 2; ++frame) {
            // Drops the runs of the frame before, so both frames of a case are compared from the
            // same index and must give the same times.
            r.probe->seen.resize(before);
            // Frame times go on rising by 10 across all cases and lie outside every range, so a
            // run that saw the frame's time would stand out.
            r.rig.frame(frameTime += 10);
            // Has to stop the test on a mismatch, since the loop below indexes as many entries as
            // were asked for.
            ASSERT_EQ(r.probe->seen.size() - before, c.count) << "count " << c.count << " curve " << c.curve;
            for (size_t i = 0; i < c.count; ++i) {
                EXPECT_EQ(r.probe->seen[before + i].iteration, i);
                EXPECT_DOUBLE_EQ(r.probe->seen[before + i].value.doubleValue(), c.times[i])
                    << "run " << i << " of " << c.count << ", curve " << c.curve;
            }
        }
    }
}

// The runs keep their own state: a sample-and-hold inside holds each run's own time.
TEST(ValueTimeLoop, EachRunKeepsItsOwnState) {
    TimeLoopRig r;
    auto* hold = r.rig.add<VXSampleHold>(r.loop);
    auto* time = r.rig.add<VXTime>(r.loop);
    r.rig.link(time->outputTime, hold->inputSampleValue, r.loop);
    ValueProbe* held = r.rig.probe(hold->outputValue, r.loop);
    // Two runs over the default range 0 to 1 are at 0 and 1, which are the values the two holds
    // take in the first frame.
    r.loop->inputCount->setIndexValue(2);
    r.rig.frame(1);
    // From here on the holds must keep their values, while the new range moves the runs to 5 and
    // 6.
    hold->inputSampling->setBooleanValue(false);
    r.loop->inputStart->setDoubleValue(5);
    r.loop->inputEnd->setDoubleValue(6);
    r.rig.frame(2);
    // Two frames of two runs. Entries 2 and 3 belong to the second frame and still show 0 and 1; a
    // state shared between the runs would give the same value twice.
    ASSERT_EQ(held->seen.size(), 4u);
    EXPECT_EQ(held->seen[2].value.doubleValue(), 0);
    EXPECT_EQ(held->seen[3].value.doubleValue(), 1);
    EXPECT_EQ(r.probe->seen[3].value.doubleValue(), 6) << "the runs moved on";
}

TEST(ValueTimeLoop, RegisteredPrivateWithItsDefaultsAndRestoredThroughAFile) {
    Ref<VXPatch> made = VXPatchRegistry::createPatchWithName("VXTimeLoop");
    ASSERT_TRUE(made);
    EXPECT_TRUE(VXPatchClassRecord::of(made->ksClass())->isSafe());
    auto* fresh = ksCast<VXTimeLoop>(made.get());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->inputCount->indexValue(), 10u);
    EXPECT_EQ(fresh->inputStart->doubleValue(), 0);
    EXPECT_EQ(fresh->inputEnd->doubleValue(), 1);
    // Times cannot be set below 0 at the end of the range.
    EXPECT_EQ(fresh->inputEnd->minDoubleValue(), 0);
    EXPECT_TRUE(fresh->isConsumer());

    ValueRig rig;
    auto* loop = rig.add<VXTimeLoop>();
    // Two subpatches of the same class check that the loop's contents are saved with it and that
    // neither replaces the other.
    rig.add<VXTime>(loop);
    rig.add<VXTime>(loop);
    loop->inputCount->setIndexValue(4);
    loop->inputInterpolation->setIndexValue(7);
    loop->inputStart->setDoubleValue(0.25);
    loop->inputEnd->setDoubleValue(2);
    const std::optional<KsDictionary> saved = VXPatchToComposition(rig.root.get());
    Ref<VXPatch> loaded = vxtest::throughFile(rig.root.get());
    ASSERT_TRUE(loaded);
    // Compared as XML text, so a failure prints a readable difference.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(saved));
    // The loop is the only patch directly under the root, so it is the first one there; its two
    // time patches are one level further down.
    auto* again = ksCast<VXTimeLoop>(loaded->subpatches().at(0));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->inputCount->indexValue(), 4u);
    EXPECT_EQ(again->inputInterpolation->indexValue(), 7u);
    EXPECT_EQ(again->inputStart->doubleValue(), 0.25);
    EXPECT_EQ(again->inputEnd->doubleValue(), 2);
    EXPECT_EQ(again->subpatches().size(), 2u);
}

namespace {

// A time loop of three runs over [2, 4] that logs each run's time.
const char* const kWriteTimeLoop = R"PY(
import plistlib, sys
inner = [{"class": "VXTime", "key": "time", "state": {}},
         {"class": "VXLog", "key": "log", "state": {}}]
links = {"connection_1": {"sourceNode": "time", "sourcePort": "outputTime", "destinationNode": "log", "destinationPort": "inputValue"}}
loop = {"class": "VXTimeLoop", "key": "loop", "state": {"nodes": inner, "connections": links,
        "ivarInputPortStates": {"inputCount": {"value": 3}, "inputStart": {"value": 2.0}, "inputEnd": {"value": 4.0}}}}
composition = {"rootPatch": {"class": "VXPatch", "state": {"nodes": [loop]}}, "frameworkVersion": "0.1.0"}
with open(sys.argv[1] + "/timeloop.vxc", "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_BINARY)
)PY";

}  // namespace

TEST(ValueTimeLoop, ACompositionWrittenByPlistlibLogsEachRunsTime) {
    vxtest::TempDir dir;
    vxtest::writeFile(dir.str() + "/write.py", kWriteTimeLoop);
    // Needs python3 with its standard plistlib. The script gets the directory as its argument and
    // leaves the composition there.
    ASSERT_EQ(vxtest::runCommand("python3 " + dir.str() + "/write.py " + dir.str()), 0);
    std::string out;
    const std::string tool = std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render";
    // Standard error is joined to the output, so log lines and the tool's own lines are read as
    // one text.
    ASSERT_EQ(vxtest::runCommand(tool + " --verbose --times 0:1:1 " + dir.str() + "/timeloop.vxc 2>&1", &out), 0);
    // Three runs over 2 to 4 log 2, 3 and 4, once for each of the two frames, ahead of the two
    // time lines. The leading line break makes sure that the first 2 starts a line and is not the
    // end of a longer number.
    EXPECT_NE(out.find("\n2\n3\n4\n2\n3\n4\ntime 0\ntime 1\n"), std::string::npos) << out;
}
