/*
 * Exercises VXTimeLine, a patch that holds a list of keyframed curves and, on execute, writes each
 * curve's value at the given time to a number output. A curve is addressed by its index in the
 * list, but its output key is "output_" plus the curve's port number, and the two can differ after
 * removals or loading. The tests cover evaluation, the saved state and its repairs, refusals,
 * undo, selection and state notifications. State goes in either directly through
 * setSerializedValueForStateKey or through a composition file, and the last test plays an example
 * file with the command-line tool. Refusals are raised as exceptions, and reasonOf returns their
 * text for comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "editor/model/GFNames.h"
#include "editor/model/VXAlert.h"
#include "editor/model/VXTimeLine.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXScalarPorts.h"
#include "tests/runtime/CompositionTestSupport.h"
#include "tests/support/Exceptions.h"

namespace {

// Keys come in port order, and the tests compare the whole list, so they check the order of the
// outputs as well as their names. A port without a key shows as an empty string.
std::vector<std::string> outputKeys(const VXTimeLine* p) {
    std::vector<std::string> keys;
    for (GFPort* port : p->outputPorts()) keys.push_back(port->key().value_or(""));
    return keys;
}

// Looks up by key, not by curve index: with port numbers 3, 1, 2 the curve at index 0 writes to
// "output_3".
VXNumberPort* output(const VXTimeLine* p, const std::string& key) { return ksCast<VXNumberPort>(p->portForKey(key)); }

// The form shared by a keyframe's "kf" and its handles "lc" and "rc".
KsDictionary point(double t, double v) { return KsDictionary{{"time", KsValue(t)}, {"value", KsValue(v)}}; }

// The list sits under "timeLines" inside the state value, whose own key is also "timeLines". That
// is why the Python script below indexes that name twice.
KsDictionary state(KsArray curves) { return KsDictionary{{"timeLines", KsValue(std::move(curves))}}; }

// A timeline whose state is `curves`, loaded as a composition file loads it.
Ref<VXTimeLine> loaded(KsArray curves) {
    // A new patch starts with a default curve, which the loaded state replaces.
    Ref<VXTimeLine> p = GFNode::make<VXTimeLine>();
    p->setSerializedValueForStateKey(KsValue(state(std::move(curves))), "timeLines");
    return p;
}

// Shared by the whole file, so a test sets it to zero before counting.
int sBeeps = 0;

// Counts the state updates a patch posts, for as long as it lives.
struct StateUpdates {
    // Observes posts from p alone. The callback captures this, so the object must stay where it
    // was made, and the destructor removes the observer before count goes away.
    explicit StateUpdates(const VXTimeLine* p)
        : token(KsNotificationCenter::defaultCenter().addObserverForName(GFStateDidChangeNotification, p,
                                                                         [this](const KsNotification&) { ++count; })) {}
    ~StateUpdates() { KsNotificationCenter::defaultCenter().removeObserver(token.get()); }
    // Declared before token, so it is already zero when token's initializer registers the
    // callback.
    size_t count = 0;
    Ref<KsObject> token;
};

TEST(VXTimeLine, NewPatchHasOneEasedOutput) {
    Ref<VXTimeLine> p = GFNode::make<VXTimeLine>();
    ASSERT_EQ(outputKeys(p.get()), std::vector<std::string>{"output_1"});
    VXNumberPort* port = output(p.get(), "output_1");
    EXPECT_EQ(GFNameForPort(port), "Timeline 1");
    EXPECT_EQ(p->identifierForTimeLine(0), "Timeline 1");
    EXPECT_TRUE(p->visibilityForTimeLine(0));
    const VXKeyFrameColor color = *p->colorForTimeLine(0);
    EXPECT_NEAR(color[0], 0, 1e-12);
    EXPECT_NEAR(color[1], 0.05, 1e-12);
    EXPECT_NEAR(color[2], 0.5, 1e-12);
    // Linear interpolation would give 0.25 at time 0.25; the easing gives 0.157305. The curve is
    // symmetric about its middle, so the values at 0.25 and 0.75 add up to 1. Past the last
    // keyframe, at time 2, the final value 1 holds.
    const struct {
        double t, v;
    } cases[] = {{0, 0}, {0.1, 0.028392}, {0.25, 0.157305}, {0.5, 0.5}, {0.75, 0.842695}, {1, 1}, {2, 1}};
    for (const auto& c : cases) {
        ASSERT_TRUE(p->execute(nullptr, c.t, {}));
        EXPECT_NEAR(port->doubleValue(), c.v, 1e-5) << "t = " << c.t;
    }
    EXPECT_NE(reasonOf([&] { p->execute(nullptr, -1, {}); }).find("\"time\" does not verify \"(time >= 0.0)\""),
              std::string::npos);
    // The patch has one curve, so 1 is the first index out of range.
    EXPECT_NE(reasonOf([&] { p->keyFramesCountForTimeLine(1); })
                  .find("\"timeLineIndex\" does not verify \"((timeLineIndex < [_timeLines count]) && "
                        "(timeLineIndex >= 0))\""),
              std::string::npos);
}

// Saved by our writer, read by python's plistlib: integer port numbers and only non-zero handles.
const char* const kInspectState = R"PY(
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    root = plistlib.load(f)["rootPatch"]["state"]["timeLines"]["timeLines"]
for curve in root:
    handles = [k for kf in curve["keyFrames"] for k in ("lc", "rc") if k in kf]
    zero = [k for kf in curve["keyFrames"] for k in ("lc", "rc") if k in kf and kf[k] == {"time": 0.0, "value": 0.0}]
    print(type(curve["portNumber"]).__name__, curve["portNumber"], len(curve["keyFrames"]), len(handles), len(zero),
          curve["identifier"], curve["visible"], [round(c, 9) for c in curve["color"]])
)PY";

TEST(VXTimeLine, SavedStateReadsBackInPlistlibAndThroughACompositionFile) {
    Ref<VXTimeLine> p = GFNode::make<VXTimeLine>();
    // The new curve has index 1 and one keyframe, value 2 at time 0.5. The next call adds value 3
    // at time 1.5, which becomes keyframe 1 of that curve.
    ASSERT_EQ(p->createTimeLineWithTime(0.5, 2), 1);
    ASSERT_EQ(p->addKeyFrameAtTime(1.5, 3, 1, false), 1);
    // Moves the right handle of keyframe 0 in curve 1 away from zero. It is the one handle the
    // script should count for that curve.
    p->offsetControlType(kVXTimeLine_RightSplineControlType, 0.25, 0.5, 0, 1);
    p->setControlsFixedForKeyFrame(true, 1, 1);
    p->setIdentifierForTimeLine("Height", 1);
    p->setColorForTimeLine(VXKeyFrameColor{0.25, 0.5, 0.75, 1}, 1);
    p->setVisibilityForTimeLine(false, 0);
    // Selecting a keyframe makes curve 1 active before saving. The checks on the loaded patch can
    // then show that neither selection nor activity travels with the file.
    p->setSelectedForKeyFrame(true, 0, 1, false);
    ASSERT_TRUE(p->timeLineActive(1));

    vxtest::TempDir dir;
    const std::string path = dir.str() + "/timeline.vxc";
    std::optional<KsDictionary> composition = VXPatchToComposition(p.get());
    ASSERT_TRUE(composition);
    ASSERT_TRUE(VXCompositionToFile(&*composition, path));
    std::string printed;
    ASSERT_EQ(vxtest::runPython(kInspectState, path, &printed), 0);
    // The columns are the port number's type and value, the keyframes, the handles written, how
    // many of those are zero, then name, visibility and colour. The first curve's two handles are
    // those of its default easing.
    const std::string expected =
        "int 1 2 2 0 Timeline 1 False [0.0, 0.05, 0.5, 1.0]\n"
        "int 2 2 1 0 Height True [0.25, 0.5, 0.75, 1.0]\n";
    EXPECT_EQ(printed, expected);
    // libplist reads the same file: converted to XML, it holds the same state.
    const bool haveUtil = vxtest::runCommand("command -v plistutil >/dev/null 2>&1") == 0;
    if (haveUtil) {
        const std::string xml = dir.str() + "/timeline.xml";
        std::string log;
        ASSERT_EQ(vxtest::runCommand("plistutil -i '" + path + "' -o '" + xml + "' -f xml 2>&1", &log), 0) << log;
        // Emptied so that text left from the first run cannot satisfy the comparison.
        printed.clear();
        ASSERT_EQ(vxtest::runPython(kInspectState, xml, &printed), 0);
        EXPECT_EQ(printed, expected);
    }

    std::optional<KsDictionary> read = VXCompositionFromFile(path);
    ASSERT_TRUE(read);
    // Starts false, so the check below passes only if loading reports success.
    bool ok = false;
    Ref<VXTimeLine> back = ksCast<VXTimeLine>(VXPatchFromComposition(&*read, &ok));
    ASSERT_TRUE(back);
    EXPECT_TRUE(ok);
    EXPECT_EQ(outputKeys(back.get()), (std::vector<std::string>{"output_1", "output_2"}));
    EXPECT_EQ(GFNameForPort(back->portForKey("output_2")), "Height");
    ASSERT_EQ(back->timeLinesCount(), 2u);
    for (int64_t t = 0; t < 2; ++t) {
        ASSERT_EQ(back->keyFramesCountForTimeLine(t), p->keyFramesCountForTimeLine(t));
        // Each keyframe has three control types, and the time and value of each must come back
        // exactly, without a tolerance.
        for (int64_t k = 0; k < int64_t(p->keyFramesCountForTimeLine(t)); ++k)
            for (int32_t type : {0, 1, 2}) {
                EXPECT_EQ(back->timeForKeyFrame(k, type, t), p->timeForKeyFrame(k, type, t));
                EXPECT_EQ(back->valueForKeyFrame(k, type, t), p->valueForKeyFrame(k, type, t));
            }
        EXPECT_FALSE(back->timeLineActive(t));
        EXPECT_EQ(back->colorForTimeLine(t), p->colorForTimeLine(t));
        EXPECT_EQ(back->visibilityForTimeLine(t), p->visibilityForTimeLine(t));
    }
    EXPECT_TRUE(back->controlsFixedForKeyFrame(1, 1));
    EXPECT_FALSE(back->keyFrameSelected(0, 1));
    // Time 1 lies between the second curve's keyframes at 0.5 and 1.5, where its moved handle
    // shapes the result.
    back->execute(nullptr, 1, {});
    p->execute(nullptr, 1, {});
    EXPECT_EQ(output(back.get(), "output_2")->doubleValue(), output(p.get(), "output_2")->doubleValue());
    // Skipping comes last, after the other checks have run, so a missing tool costs just the XML
    // comparison and is still reported.
    if (!haveUtil) GTEST_SKIP() << "plistutil is not installed (libplist-utils, scripts/install-deps.sh)";
}

TEST(VXTimeLine, StatesAreReadWithTheirDefaultsAndRepairs) {
    // Has keyframes and nothing else: no port number, name, visibility or colour.
    KsDictionary bare{{"keyFrames", KsArray{KsDictionary{{"kf", point(0, 4)}}}}};
    // The first two curves both claim port number 3, and neither has a usable colour: one is raw
    // bytes, the other three numbers instead of four. The second also has an empty keyframe list.
    Ref<VXTimeLine> p = loaded(
        {KsDictionary{{"portNumber", KsValue(3)},
                      {"identifier", KsValue("A")},
                      {"keyFrames", KsArray{KsDictionary{{"kf", point(0, 1)}}, KsDictionary{{"kf", point(1, 2)}}}},
                      {"color", KsValue::data(KsBytes{1, 2, 3})}},
         KsDictionary{{"portNumber", KsValue(3)},
                      {"identifier", KsValue("B")},
                      {"keyFrames", KsArray{}},
                      {"visible", KsValue(false)},
                      {"color", KsArray{KsValue(1), KsValue(0), KsValue(0)}}},
         bare});
    ASSERT_EQ(p->timeLinesCount(), 3u);
    // A repeated port number takes the next free one; so does a missing one.
    EXPECT_EQ(p->timeLine(0)->portNumber(), 3u);
    // The first curve keeps 3. The second finds it taken and gets 1, and the third, which names
    // none, gets 2.
    EXPECT_EQ(p->timeLine(1)->portNumber(), 1u);
    EXPECT_EQ(p->timeLine(2)->portNumber(), 2u);
    // Outputs follow the order of the curves, not of their numbers.
    EXPECT_EQ(outputKeys(p.get()), (std::vector<std::string>{"output_3", "output_1", "output_2"}));
    // Absent handles are zero; absent visibility is visible; colours not of four numbers are none.
    EXPECT_EQ(p->timeLine(0)->_keyFrames()[1].lc, VXKeyFramePoint{});
    EXPECT_TRUE(p->visibilityForTimeLine(0));
    EXPECT_FALSE(p->visibilityForTimeLine(1));
    EXPECT_FALSE(p->colorForTimeLine(0));
    EXPECT_FALSE(p->colorForTimeLine(1));
    // A curve without keyframes writes nothing to its output.
    output(p.get(), "output_1")->setDoubleValue(42);
    p->execute(nullptr, 0.5, {});
    // 42 is a value no curve here produces, so finding it again shows that the output was left
    // alone.
    EXPECT_EQ(output(p.get(), "output_1")->doubleValue(), 42);
    // Without handles the curve is a straight line, so halfway from 1 to 2 it gives 1.5.
    EXPECT_NEAR(output(p.get(), "output_3")->doubleValue(), 1.5, 1e-5);
    // A single keyframe, here at time 0, holds its value 4 at later times.
    EXPECT_EQ(output(p.get(), "output_2")->doubleValue(), 4);
    // A new curve numbered after the last one (2) skips the 3 the first curve holds: an output of its own.
    ASSERT_EQ(p->createTimeLineWithTime(0, 8), 3);
    EXPECT_EQ(p->timeLine(3)->portNumber(), 4u);
    EXPECT_EQ(p->identifierForTimeLine(3), "Timeline 4");
    EXPECT_EQ(outputKeys(p.get()), (std::vector<std::string>{"output_3", "output_1", "output_2", "output_4"}));
    // Playing again shows that the added curve did not take over the first one's output: output_3
    // still gives 1.5.
    p->execute(nullptr, 0.5, {});
    EXPECT_NEAR(output(p.get(), "output_3")->doubleValue(), 1.5, 1e-5);
    EXPECT_EQ(output(p.get(), "output_4")->doubleValue(), 8);
    // A state without the key has no curves and no outputs.
    p->setSerializedValueForStateKey(std::nullopt, "timeLines");
    EXPECT_EQ(p->timeLinesCount(), 0u);
    EXPECT_TRUE(outputKeys(p.get()).empty());
    // With no curves left there is nothing to deselect, and the call must simply return.
    p->deselectAll();
}

TEST(VXTimeLine, MalformedStatesAreRefusedAndKeepTheCurves) {
    // In order: keyframe times that run backwards, a negative time, a string for a point, a value
    // that is not a number, a right handle pointing back in time, a string for a port number, a
    // number for a curve, a string for the list and a number for the whole state. Each reason is
    // the part of the message that names the refused item.
    const struct {
        KsValue value;
        const char* reason;
    } cases[] = {
        {KsValue(state({KsDictionary{
             {"keyFrames", KsArray{KsDictionary{{"kf", point(1, 0)}}, KsDictionary{{"kf", point(0.5, 0)}}}}}})),
         "\"keyFrame\" does not verify"},
        {KsValue(state({KsDictionary{{"keyFrames", KsArray{KsDictionary{{"kf", point(-1, 0)}}}}}})),
         "\"time\" does not verify \"(time >= 0.0)\""},
        {KsValue(state({KsDictionary{{"keyFrames", KsArray{KsDictionary{{"kf", KsValue("soon")}}}}}})), "\"kf\""},
        {KsValue(state({KsDictionary{{"keyFrames", KsArray{KsDictionary{{"kf", point(0, NAN)}}}}}})), "\"kf\""},
        {KsValue(
             state({KsDictionary{{"keyFrames", KsArray{KsDictionary{{"kf", point(0, 0)}, {"rc", point(-1, 0)}}}}}})),
         "\"rc\""},
        {KsValue(state({KsDictionary{{"portNumber", KsValue("one")}}})), "\"portNumber\""},
        {KsValue(state({KsValue(7)})), "\"timeLine\""},
        {KsValue(KsDictionary{{"timeLines", KsValue("none")}}), "\"timeLines\""},
        {KsValue(5), "\"value\""},
    };
    for (const auto& c : cases) {
        // A fresh patch for each case, so one refusal cannot influence the next.
        Ref<VXTimeLine> p = GFNode::make<VXTimeLine>();
        EXPECT_NE(reasonOf([&] { p->setSerializedValueForStateKey(c.value, "timeLines"); }).find(c.reason),
                  std::string::npos)
            << c.reason;
        // The default curve, its two keyframes and its output survive, so a refused state must not
        // leave the patch half replaced.
        EXPECT_EQ(outputKeys(p.get()), std::vector<std::string>{"output_1"});
        EXPECT_EQ(p->keyFramesCountForTimeLine(0), 2u);
    }
    Ref<VXTimeLine> p = GFNode::make<VXTimeLine>();
    // An unknown state key raises too; it does not give back an empty value.
    EXPECT_EQ(reasonOf([&] { p->serializedValueForStateKey("other"); }),
              "-[VXTimeLine serializedValueForStateKey:]: Inconsistent state");
}

// A port operation that raises while the curves are replaced leaves the patch's notifications
// running: later changes are announced at once.
TEST(VXTimeLine, ARefusedOutputLeavesNotificationsRunning) {
    Ref<VXTimeLine> p = GFNode::make<VXTimeLine>();
    // Inputs and outputs share one set of keys. This input takes the key that the second curve's
    // output would need, which makes the creation below fail partway.
    ASSERT_TRUE(p->createInputWithPortClass(VXNumberPort::staticClass(), "output_2", std::nullopt));
    StateUpdates updates(p.get());
    EXPECT_NE(reasonOf([&] { p->createTimeLineWithTime(0, 0); }).find("\"output_2\" is already in use"),
              std::string::npos);
    // Drops whatever the failed creation posted, so that the next count belongs to one change.
    updates.count = 0;
    p->setActiveForTimeLine(true, 0, false);
    // Were notifications still held back after the failure, this would be 0.
    EXPECT_EQ(updates.count, 1u);
    // The curve that found no output writes nothing; the first one plays on.
    p->execute(nullptr, 1, {});
    EXPECT_EQ(output(p.get(), "output_1")->doubleValue(), 1);
    EXPECT_EQ(outputKeys(p.get()), std::vector<std::string>{"output_1"});
}

// Safe mode allows the patch; its curves then load without colours and play as before.
TEST(VXTimeLine, SafeModeLoadsNoColours) {
    std::optional<KsDictionary> composition =
        VXCompositionFromFile(std::string(VX_TEST_SOURCE_DIR) + "/examples/timeline.vxc");
    ASSERT_TRUE(composition);
    for (bool safe : {false, true}) {
        // The same composition is loaded once without safe mode and once with it, so the colour is
        // the difference to look for.
        const KsDictionary options{{"enableSafeMode", KsValue(safe)}};
        bool complete = false;
        Ref<VXPatch> root = VXPatchFromCompositionWithOptions(&*composition, &options, &complete);
        ASSERT_TRUE(root);
        EXPECT_TRUE(complete);
        ASSERT_EQ(root->subpatches().size(), 1u);
        auto* p = ksCast<VXTimeLine>(root->subpatches()[0]);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->inSafeMode(), safe);
        EXPECT_EQ(p->colorForTimeLine(0).has_value(), !safe);
        p->execute(nullptr, 0.25, {});
        // The same value as a new patch's default curve at this time, in both modes.
        EXPECT_NEAR(output(p, "output_1")->doubleValue(), 0.157305, 1e-5);
    }
    Ref<VXTimeLine> p = GFNode::make<VXTimeLine>();
    // Safe mode is read from the patch's user info, so it can be switched on without loading a
    // file.
    p->userInfo().set(".options", KsDictionary{{"enableSafeMode", KsValue(true)}});
    ASSERT_TRUE(p->inSafeMode());
    // The state comes from a patch outside safe mode and so carries a colour, which loading must
    // then drop.
    p->setSerializedValueForStateKey(*GFNode::make<VXTimeLine>()->serializedValueForStateKey("timeLines"), "timeLines");
    EXPECT_FALSE(p->colorForTimeLine(0));
}

TEST(VXTimeLine, CurveEditsAreUndoableAndKeepOtherPortKeys) {
    Ref<VXTimeLine> p = GFNode::make<VXTimeLine>();
    Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
    p->setUndoManager(undo.get());
    EXPECT_EQ(p->createTimeLineWithTime(0, 5), 1);
    EXPECT_EQ(p->createTimeLineWithTime(0, 6), 2);
    EXPECT_EQ(outputKeys(p.get()), (std::vector<std::string>{"output_1", "output_2", "output_3"}));
    VXNumberPort* third = output(p.get(), "output_3");
    p->removeTimeLine(1);
    EXPECT_EQ(outputKeys(p.get()), (std::vector<std::string>{"output_1", "output_3"}));
    // The same port object as before, not a new one under the same key, so removing a neighbour
    // leaves this output in place.
    EXPECT_EQ(output(p.get(), "output_3"), third);
    // Indices close up after a removal, so index 1 now means the curve of output_3. With that
    // gone, the next new curve gets number 2 again.
    p->removeTimeLine(1);
    EXPECT_EQ(p->createTimeLineWithTime(0, 7), 1);
    EXPECT_EQ(outputKeys(p.get()), (std::vector<std::string>{"output_1", "output_2"}));
    EXPECT_EQ(p->identifierForTimeLine(1), "Timeline 2");

    // Sets keyframe 1 of the first curve. Time 3 is past that last keyframe, so the output shows
    // its value directly.
    p->setValueForKeyFrame(9, 1, kVXTimeLine_PrimaryControlType, 0);
    p->execute(nullptr, 3, {});
    EXPECT_EQ(output(p.get(), "output_1")->doubleValue(), 9);
    // Each edit is its own undo step, taken back newest first. This one restores the value 1, and
    // the three further below rebuild the list as it stood before the first removal.
    undo->undo();
    p->execute(nullptr, 3, {});
    EXPECT_EQ(output(p.get(), "output_1")->doubleValue(), 1);
    undo->undo();  // the third curve's creation
    undo->undo();  // its removal
    undo->undo();  // the second curve's removal
    EXPECT_EQ(outputKeys(p.get()), (std::vector<std::string>{"output_1", "output_2", "output_3"}));
    // The restored third curve has its keyframe back as well, with the value 6 it was created
    // with.
    EXPECT_EQ(p->valueForKeyFrame(0, kVXTimeLine_PrimaryControlType, 2), 6);

    VXSetBeepFunction([] { ++sBeeps; });
    // Undo actions are cleared before each attempt, so canUndo() speaks for that attempt alone.
    undo->removeAllActions();
    sBeeps = 0;
    // Time 0.5 falls between the keyframes at 0 and 1, so the new one takes index 1.
    EXPECT_EQ(p->addKeyFrameAtTime(0.5, 0, 0, true), 1);
    EXPECT_TRUE(undo->canUndo());
    undo->removeAllActions();
    // Time 4 lies past the curve's last keyframe at 1. The call returns -1, beeps once and records
    // nothing to undo.
    EXPECT_EQ(p->addKeyFrameAtTime(4, 0, 0, true), -1);
    EXPECT_EQ(sBeeps, 1);
    EXPECT_FALSE(undo->canUndo());
    // Removed again so that later tests do not count into sBeeps.
    VXSetBeepFunction(nullptr);
    // Three curves are back after the undos, so index 3 is the first one out of range.
    EXPECT_NE(reasonOf([&] {
                  p->removeTimeLine(3);
              }).find("\"index\" does not verify \"((index < [_timeLines count]) && (index >= 0))\""),
              std::string::npos);
}

TEST(VXTimeLine, SelectionOperations) {
    Ref<VXTimeLine> p = GFNode::make<VXTimeLine>();
    p->createTimeLineWithTime(0, 5);
    StateUpdates updates(p.get());
    // No active curve is reported as an empty optional, not as an empty list.
    EXPECT_FALSE(p->activeTimeLineIndices());
    // The rectangle holds keyframe (1, 1) of the first curve; its maximum edges are outside.
    p->setSelectedIfInRect(true, DyRectMake(0.5, 0.5, 1, 1));
    // One post for the whole rectangle.
    EXPECT_EQ(updates.count, 1u);
    EXPECT_TRUE(p->keyFrameSelected(1, 0));
    EXPECT_FALSE(p->keyFrameSelected(0, 0));
    // Selecting a keyframe makes its curve active.
    EXPECT_EQ(p->activeTimeLineIndices(), std::vector<uint32_t>{0});
    EXPECT_EQ(p->inactiveTimeLineIndices(), std::vector<uint32_t>{1});
    // Keyframe (1, 1) is already selected, so this changes nothing and posts nothing. The next
    // rectangle starts at (0, 0), and its minimum edges count as inside.
    p->setSelectedIfInRect(true, DyRectMake(0.5, 0.5, 1, 1));
    p->setSelectedIfInRect(true, DyRectMake(0, 0, 1, 1.0));
    EXPECT_EQ(updates.count, 2u) << "only the second rectangle holds an unselected keyframe, (0, 0)";
    // The second curve's keyframe (0, 5) lies below 5.5, so the rectangle is empty and no update
    // is posted.
    p->setSelectedIfInRect(true, DyRectMake(0, 5.5, 1, 1));
    EXPECT_EQ(updates.count, 2u);

    std::vector<std::pair<int64_t, int64_t>> visited;
    // The callback gets the keyframe index before the curve index, and the pairs are stored the
    // other way round. Keyframes are visited from last to first: keyframe 1 returns true and the
    // walk goes on, keyframe 0 returns false, which ends it and becomes the result.
    EXPECT_FALSE(p->performAction(
        [&](int64_t k, int64_t t, void*) {
            visited.emplace_back(t, k);
            return k != 0;
        },
        true, true, nullptr));
    EXPECT_EQ(visited, (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {0, 0}}));

    p->deselectAll();
    EXPECT_FALSE(p->activeTimeLineIndices());
    for (int64_t t = 0; t < 2; ++t)
        for (int64_t k = 0; k < int64_t(p->keyFramesCountForTimeLine(t)); ++k) EXPECT_FALSE(p->keyFrameSelected(k, t));
    // Makes the second curve active without selecting a keyframe, so that hiding it is what
    // empties the list.
    p->setActiveForTimeLine(true, 1, false);
    p->setVisibilityForTimeLine(false, 1);
    EXPECT_FALSE(p->activeTimeLineIndices()) << "a hidden curve is not active";
}

}  // namespace

namespace {

// The example composition played by the command-line tool gives the default curve's values.
TEST(VXTimeLine, ExampleCompositionPlaysTheCurvesThroughTheRenderTool) {
    const std::string tool = std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render";
    const std::string example = std::string(VX_TEST_SOURCE_DIR) + "/examples/timeline.vxc";
    // The value column repeats the default curve. The fade stays at 1 up to time 1 and then falls
    // in a straight line to 0 at time 2, giving 0.5 at 1.5.
    const struct {
        double t, value, fade;
    } cases[] = {{0, 0, 1},           {0.1, 0.028392, 1}, {0.25, 0.157305, 1}, {0.5, 0.5, 1},
                 {0.75, 0.842695, 1}, {1, 1, 1},          {1.5, 1, 0.5},       {2, 1, 0}};
    for (const auto& c : cases) {
        std::string out;
        ASSERT_EQ(vxtest::runCommand(tool + " -q --time " + std::to_string(c.t) + " " + example, &out), 0) << out;
        const size_t value = out.find("  value = "), fade = out.find("  fade = ");
        ASSERT_NE(value, std::string::npos) << out;
        ASSERT_NE(fade, std::string::npos) << out;
        // The label "  value = " is 10 characters long and "  fade = " is 9, so each substr starts
        // at the number. std::stod stops at the first character that is not part of it, so the
        // rest of the output does no harm.
        EXPECT_NEAR(std::stod(out.substr(value + 10)), c.value, 1e-5) << "t = " << c.t;
        EXPECT_NEAR(std::stod(out.substr(fade + 9)), c.fade, 1e-5) << "t = " << c.t;
    }
}

}  // namespace
