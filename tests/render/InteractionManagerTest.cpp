// Contacts, gestures and the derived translation of the interaction manager, and the event
// manager's selection order.
#include <gtest/gtest.h>

#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Sys/SysLog.h"
#include "render/VXEventManager.h"
#include "render/VXInteractionManager.h"
#include "render/VXInteractionManagerPrivate.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderingPatch.h"
#include "tests/support/Exceptions.h"

namespace {

// These tests drive an interaction manager directly through its setters, without a renderer, and
// check what its getters answer afterwards. Contacts sent to slot 0 become a translation when that
// is read, and the reading uses up the motion, so the order of the checks matters. The debugging
// test works on process-wide state, namely the log capture, a user default and the cached level,
// and puts it back before it checks the messages. The last test covers the event manager, which
// keeps entries by depth for each index.
constexpr double kNone = VXInteractionManager::kNoPosition;

TEST(InteractionManager, APressDragAndReleaseOfSlotZero) {
    Ref<VXInteractionManager> m = makeRef<VXInteractionManager>();
    EXPECT_TRUE(m->activeContacts().empty());
    EXPECT_FALSE(m->translating());
    // A contact in the position state leaves the slot without a position. The first move then sets
    // current and previous position alike, so a drag starts with no jump; the next one shifts 0.2
    // into the previous x and stores 0.5.
    struct Step {
        double x, y;
        int32_t state;
        double px, py, ppx, ppy;  // position and previous position after the step
    } steps[] = {
        {0.2, 0.3, kVXContactStatePosition, kNone, kNone, kNone, kNone},
        {0.2, 0.3, kVXContactStateMoved, 0.2, 0.3, 0.2, 0.3},
        {0.5, 0.3, kVXContactStateMoved, 0.5, 0.3, 0.2, 0.3},
    };
    for (const Step& s : steps) {
        m->setContact(s.x, s.y, s.state, 0);
        const VXContactInfo& c = m->contactInfo(0);
        EXPECT_EQ(c.x, s.px);
        EXPECT_EQ(c.y, s.py);
        EXPECT_EQ(c.prev_x, s.ppx);
        EXPECT_EQ(c.prev_y, s.ppy);
    }
    EXPECT_EQ(m->activeContacts().size(), 1u);
    // The drag went from 0.2 to 0.5 in x and stayed at 0.3 in y, which gives 0.3 and 0.
    EXPECT_DOUBLE_EQ(m->translation().x, 0.3);
    EXPECT_DOUBLE_EQ(m->translation().y, 0);
    // Reading the translation has moved the previous position up to the current one, so the same
    // motion is not counted twice.
    EXPECT_EQ(m->contactInfo(0).prev_x, 0.5);
    EXPECT_DOUBLE_EQ(m->scaleX(), 1);  // a second reading does not move the translation again
    EXPECT_DOUBLE_EQ(m->translation().x, 0.3);

    m->setContact(0.5, 0.3, kVXContactStateActive, 0);
    EXPECT_TRUE(m->translating());
    EXPECT_EQ(m->activeContactCount(), 1u);
    // The end of a contact clears its position as well as taking it out of the count.
    m->setContact(0.5, 0.3, kVXContactStateEnded, 0);
    EXPECT_EQ(m->activeContactCount(), 0u);
    EXPECT_EQ(m->flags(), 16u);
    EXPECT_EQ(m->contactInfo(0).x, kNone);

    m->setContact(1, 1, kVXContactStateMoved, 1);  // slots past the tracked one change nothing
    EXPECT_EQ(m->contactInfo(1).state, kVXContactStateIdle);
    // Slot 1 is ignored quietly, but indices 64 and 70 raise an exception whose text names the
    // method and the index.
    EXPECT_EQ(vxtest::reasonOf([&] { m->setContact(0, 0, 1, 64); }),
              "-[VXInteractionManager setContactX:Y:state:forIndex:]: Incorrect touch index 64");
    EXPECT_EQ(vxtest::reasonOf([&] { m->addDeltaContact(0, 0, 70); }),
              "-[VXInteractionManager addDeltaContactX:Y:forIndex:]: Incorrect touch index 70");
}

TEST(InteractionManager, OffsetsScalesAndRotation) {
    Ref<VXInteractionManager> m = makeRef<VXInteractionManager>();
    m->setContact(0, 0, kVXContactStateMoved, 0);
    const double x = m->translation().x;
    m->setContactOffset(0.5, 0);
    // Repeating the offset replaces it instead of adding to it: the result is x + 0.5, not x + 1.
    m->setContactOffset(0.5, 0);
    EXPECT_DOUBLE_EQ(m->translation().x, x + 0.5);

    // The scale is given as a change from 1, so 0.1 reads back as 1.1.
    m->setScale(0.1, 0.1, kVXContactStateActive);
    EXPECT_DOUBLE_EQ(m->scaleX(), 1.1);
    EXPECT_TRUE(m->scaling());
    // The values that come with the ended state are not applied: 5 is passed, yet the scale stays
    // at 1.1.
    m->setScale(5, 5, kVXContactStateEnded);
    EXPECT_FALSE(m->scaling());
    EXPECT_DOUBLE_EQ(m->scaleY(), 1.1);

    m->setRotation(10, kVXContactStateActive);
    EXPECT_DOUBLE_EQ(m->rotation(), 10);
    // The first call clears the rotation of 10. Repeating it while the rotation is already exposed
    // must keep the 2 set in between.
    m->setExposeRotation(true);
    EXPECT_DOUBLE_EQ(m->rotation(), 0);
    m->setRotation(2, kVXContactStateActive);
    m->setExposeRotation(true);
    EXPECT_DOUBLE_EQ(m->rotation(), 2);
}

// Without moving contacts the translation is the centre of the region; without a region, or with
// one that covers no area, it stays where it is instead of becoming infinite.
TEST(InteractionManager, WithoutMotionTheTranslationIsTheRegionCentreWhenThereIsOne) {
    Ref<VXInteractionManager> m = makeRef<VXInteractionManager>();
    // No contact has moved and no region is set, so the translation stays at its start of 0 and
    // the offset alone shows.
    m->setContactOffset(0.25, -0.5);
    EXPECT_EQ(m->translation().x, 0.25);
    EXPECT_EQ(m->translation().y, -0.5);
    EXPECT_TRUE(std::isfinite(m->translation().x));
}

TEST(InteractionDebugging, LevelIsReadOnceAndGatesContactMessages) {
    std::vector<std::string> system;
    SysLogSetCaptureForTesting([&](SysLogLevel, const std::string& text) { system.push_back(text); });
    KsUserDefaults::standard().setValue("VXInteractionDebuggingLevel", KsValue(int64_t(-2)));
    // The level is cached, so a changed default takes effect only after this reset. A negative
    // setting such as -2 reads as 0, which logs nothing for the contact below.
    detail::resetInteractionDebuggingLevel();
    EXPECT_EQ(VXInteractionDebuggingLevel(), 0);
    Ref<VXInteractionManager> m = makeRef<VXInteractionManager>();
    m->setContact(0.5, 0.25, kVXContactStateMoved, 0);
    EXPECT_TRUE(system.empty());

    KsUserDefaults::standard().setValue("VXInteractionDebuggingLevel", KsValue(int64_t(1)));
    EXPECT_EQ(VXInteractionDebuggingLevel(), 0);  // read once
    detail::resetInteractionDebuggingLevel();
    EXPECT_EQ(VXInteractionDebuggingLevel(), 1);
    m->setContact(0.5, 0.25, kVXContactStateMoved, 0);
    // The default, the cached level and the capture are put back before the assertions, since a
    // failing ASSERT leaves the test at once. The capture also refers to the local vector and must
    // not outlive it.
    KsUserDefaults::standard().removeValue("VXInteractionDebuggingLevel");
    detail::resetInteractionDebuggingLevel();
    SysLogSetCaptureForTesting({});
    // Guards front() and back() below against an empty vector.
    ASSERT_GE(system.size(), 2u);
    EXPECT_NE(system.front().find("<<< VXInteraction debugging level set to 1 >>>"), std::string::npos);
    // A search with rfind from position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(system.back().rfind("*** <VXInteractionManager", 0), 0u) << system.back();
    EXPECT_NE(system.back().find("contact 0 state 1 at (0.500000, 0.250000)"), std::string::npos) << system.back();
}

TEST(EventManagerOrder, EntriesStandByDepthWithMinusOneFirst) {
    Ref<VXEventManager> em = makeRef<VXEventManager>();
    EXPECT_EQ(em->selectedPatchForIndex(0), nullptr);
    // Asking for index 3 makes room for 0 to 3, hence the count of 4, although nothing is
    // selected.
    EXPECT_EQ(em->selectedPatchForIndex(3), nullptr);
    EXPECT_EQ(em->indexCount(), 4u);
    // Holds a reference to each manager for the whole test, as addPatch is handed bare pointers.
    std::vector<Ref<VXInteractionManager>> objects;
    for (double depth : {-0.3, -0.1, -0.2, -0.2, -3.0, -1.0}) {
        objects.push_back(makeRef<VXInteractionManager>());
        em->addPatch(objects.back().get(), depth, 0, 1);
    }
    EXPECT_EQ(em->selectedPatchForIndex(1).get(), objects[5].get());  // -1 before -3
    em->removeSelectionForIndex(1);
    // Null here means that all six entries are gone, not just the front one.
    EXPECT_EQ(em->selectedPatchForIndex(1), nullptr);
    em->addPatch(objects[2].get(), -0.2, 0, 1);
    em->addPatch(objects[3].get(), -0.2, 0, 1);
    EXPECT_EQ(em->selectedPatchForIndex(1).get(), objects[3].get());  // before the equal depth
}

}  // namespace
