/*
 * Checks patches that react to time or to a change of input: the signal and the watcher give a
 * pulse that lasts one execution, and the logger writes its input when that is updated. Each frame
 * is one execution, so a pulse is read as a nonzero probe value right after the frame, and the
 * next frame shows whether it has ended. What a patch remembers from earlier frames decides the
 * result, hence the fixed sequences of times and values. The watcher can also change the class of
 * its input port, which has to keep the link and survive a file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ValueCounterTestRig.h"
#include "graph/GFConnection.h"
#include "patches/values/flow/VXLog.h"
#include "patches/values/flow/VXWatcher.h"
#include "patches/values/time/VXClock.h"
#include "patches/values/time/VXSignal.h"
#include "platform/Ks/core/KsClassObject.h"
#include "runtime/VXCompositionFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares unequal to itself, so it makes a case of its own both as a period and as a watched
// value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(ValueSignal, EachModePulsesForOneExecution) {
    // One row is a sequence of frames on one patch, with the expected pulse for each. With period
    // 1 the times 1, 2 and 3 pulse while 1.5 and 2.25 lie inside a period. At the end of the first
    // change script NaN gives no pulse right after the one for −3, but the second NaN pulses,
    // since it differs even from the NaN before it.
    struct Script {
        const char* name;
        uint64_t mode;
        std::vector<double> times, params;  // one parameter for all times, or one per time
        std::vector<bool> expected;
    } scripts[] = {
        {"periodic", 1, {0, 0.5, 1, 1.5, 2, 2.25, 3}, {1}, {0, 0, 1, 0, 1, 0, 1}},
        {"periodic from the start", 2, {0, 0.5, 1, 1.5}, {1}, {1, 0, 1, 0}},
        {"once", 0, {0, 1, 2, 3, 5}, {2}, {0, 0, 1, 0, 0}},
        // Firing at every execution alternates.
        {"periodic without a period", 1, {0, 1, 2, 3}, {0}, {1, 0, 1, 0}},
        {"periodic with a NaN period", 2, {0, 1, 2}, {kNaN}, {1, 0, 1}},
        // The first value is only recorded; changes among negative values pulse too.
        {"on change",
         3,
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         {5, 5, 7, 7, -2, -2, -3, kNaN, kNaN},
         {0, 0, 1, 0, 1, 0, 1, 0, 1}},
        // The first execution pulses whatever the value, −1 included.
        {"on change from the start", 4, {0, 1, 2, 3}, {-1, -1, 2, 2}, {1, 0, 1, 0}},
        {"on change from the start", 4, {0, 1}, {0.5, 0.5}, {1, 0}},
    };
    for (const Script& s : scripts) {
        // A new rig for each script, so no recorded value or pulse carries over from the one
        // before.
        ValueRig rig;
        auto* signal = rig.add<VXSignal>();
        signal->inputMode->setIndexValue(s.mode);
        ValueProbe* probe = rig.probe(signal->outputSignal);
        for (size_t k = 0; k < s.times.size(); ++k) {
            // A single parameter stands for the whole script. Otherwise `params` needs as many
            // entries as `times`.
            signal->inputParam->setDoubleValue(s.params.size() == 1 ? s.params[0] : s.params[k]);
            rig.frame(s.times[k]);
            EXPECT_EQ(probe->last() != 0, s.expected[k]) << s.name << " at " << s.times[k];
        }
    }
}

TEST(ValueSignal, OnceFiresAgainAfterBeingEnabledAgain) {
    ValueRig rig;
    auto* signal = rig.add<VXSignal>();
    // The indices 0 to 4 are the five modes the scripts above go through. Here neither the mode
    // nor the parameter is set, so the defaults are what runs.
    EXPECT_EQ(signal->inputMode->maxIndexValue(), 4u);
    EXPECT_EQ(signal->inputParam->doubleValue(), 1);
    ValueProbe* probe = rig.probe(signal->outputSignal);
    const std::vector<double> times = {0, 1, 2};
    std::vector<bool> seen;
    for (double t : times) {
        rig.frame(t);
        seen.push_back(probe->last() != 0);
    }
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
    // Stopping makes the patch forget that it has fired. The next frame, at 3, is already past the
    // parameter's 1 and pulses at once, so the time is not counted from the restart.
    rig.context->stopRenderingPatch(rig.root.get());
    rig.frame(3);
    EXPECT_NE(probe->last(), 0);
}

TEST(ValueWatcher, PulsesOncePerChangeAfterTheFirstValue) {
    ValueRig rig;
    auto* watcher = rig.add<VXWatcher>();
    // The class comes first: the watched port is a number port only after this call, and a pointer
    // taken earlier would not be this input.
    watcher->setPortClass(VXNumberPort::staticClass());
    auto* input = ksCast<VXNumberPort>(watcher->watchedPort());
    ASSERT_NE(input, nullptr);
    ValueProbe* probe = rig.probe(watcher->outputSignal);
    // The first value gives no pulse, as there is nothing to compare it with. The run 2, 3, 4 has
    // two changes in successive frames and both pulse; the watcher needs no pause between pulses.
    struct Step {
        double value;
        bool expected;
    } steps[] = {{1, false}, {1, false}, {2, true}, {2, false}, {3, true}, {4, true}, {4, false}};
    double t = 0;
    for (const Step& s : steps) {
        input->setDoubleValue(s.value);
        rig.frame(t);
        EXPECT_EQ(probe->last() != 0, s.expected) << "value " << s.value << " at " << t;
        t += 1;
    }
    EXPECT_EQ(watcher->nextExecutionTime(rig.context.get(), t, KsDictionary()), kInf);
    input->setDoubleValue(9);
    // An input that has changed but not yet been run asks for a frame at once.
    EXPECT_EQ(watcher->nextExecutionTime(rig.context.get(), t, KsDictionary()), t);
}

TEST(ValueWatcher, PortClassChangesKeepTheLinkAndRestoreThroughAFile) {
    ValueRig rig;
    auto* time = rig.add<VXTime>();
    auto* watcher = rig.add<VXWatcher>();
    EXPECT_EQ(watcher->portClass(), VXVirtualPort::staticClass());
    // Linked while the port is still the virtual one; the class change below has to carry this
    // link over to the number port.
    rig.link(time->outputTime, watcher->watchedPort());
    watcher->setValueForStateKey(KsClassObject::valueOf(VXNumberPort::staticClass()), "portClass");
    ASSERT_EQ(watcher->portClass(), VXNumberPort::staticClass());
    EXPECT_EQ(watcher->watchedPort()->key(), "input");
    EXPECT_EQ(watcher->watchedPort()->connectedPort(), time->outputTime);
    // The new class also gives the patch a display name, stored in its user info with the
    // quotation marks as part of the text.
    ASSERT_TRUE(watcher->_userInfo() && watcher->_userInfo()->findString(".customizedName"));
    EXPECT_EQ(*watcher->_userInfo()->findString(".customizedName"), "\"Number Watcher\"");
    // Classes that are no usable port classes leave the input as it is.
    VXPort* before = watcher->watchedPort();
    // The last of the three is the class already in place, so setting it again must not rebuild
    // the port either. Comparing pointers would reveal a new port of the same class.
    for (KsClass* refused : {VXPort::staticClass(), VXPatch::staticClass(), VXNumberPort::staticClass()})
        watcher->setPortClass(refused);
    EXPECT_EQ(watcher->watchedPort(), before);

    for (GFConnection* link : rig.root->connections())
        if (link->destinationPort() == watcher->watchedPort()) {
            rig.root->deleteConnection(link);
            // Leaves the loop at once, because the deletion changes the connections being gone
            // through.
            break;
        }
    // With the link gone, the 2.5 is the port's own value and not one delivered by the time patch.
    ksCast<VXNumberPort>(watcher->watchedPort())->setDoubleValue(2.5);
    std::optional<KsDictionary> composition = VXPatchToComposition(rig.root.get());
    ASSERT_TRUE(composition);
    vxtest::TempDir dir;
    ASSERT_TRUE(VXCompositionToFile(&*composition, dir.str() + "/watcher.vxc"));
    std::optional<KsDictionary> read = VXCompositionFromFile(dir.str() + "/watcher.vxc");
    ASSERT_TRUE(read);
    Ref<VXPatch> loaded = VXPatchFromComposition(&*read);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(VXPatchToComposition(loaded.get()), composition);
    VXWatcher* again = nullptr;
    for (VXPatch* p : loaded->subpatches())
        if (auto* w = ksCast<VXWatcher>(p)) again = w;
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->portClass(), VXNumberPort::staticClass());
    EXPECT_EQ(ksCast<VXNumberPort>(again->watchedPort())->doubleValue(), 2.5);

    // A state naming a class that is no port class keeps the input.
    std::optional<KsDictionary> state = again->state();
    ASSERT_TRUE(state);
    state->set("portClass", KsValue("VXPatch"));
    // Setting the state still succeeds; only the class name that cannot be used is passed over.
    EXPECT_TRUE(again->setState(*state));
    EXPECT_EQ(again->portClass(), VXNumberPort::staticClass());
}

TEST(ValueLog, LogsItsInputAsPlainTextWhenItIsUpdated) {
    vxtest::LogCapture log;
    ValueRig rig;
    auto* time = rig.add<VXTime>();
    auto* logger = rig.add<VXLog>();
    auto* text = rig.add<VXLog>();
    rig.link(time->outputTime, logger->inputValue);
    // Taken as a printf-style format, %s, %@ and %n would be replaced or would ask for arguments.
    // The text has to arrive unchanged.
    text->inputValue->setRawValue(KsValue("100%s %@ %n done"));
    rig.frame(1.5);
    rig.frame(2);
    EXPECT_EQ(log.countContaining("1.5"), 1u);
    // Matches a single line only because neither 1.5 nor the fixed text contains a 2.
    EXPECT_EQ(log.countContaining("2"), 1u);
    EXPECT_TRUE(log.contains("100%s %@ %n done"));
}
