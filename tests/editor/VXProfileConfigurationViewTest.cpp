/*
 * Drives the view that configures a profile chart and checks its three connections: the table that
 * turns channels on and off, the shared colour panel, and the user defaults under an autosave
 * name. Changes go in through the table's methods, a click or the panel, and are read back from
 * the chart itself. A saved configuration is one array: an entry for each channel, then the
 * selected cache, then the virtual screen. It is restored whether the name or the chart is set
 * first.
 */
#include <gtest/gtest.h>

#include "editor/VXImageManagerAgeProfileView.h"
#include "editor/VXImageManagerProfileView.h"
#include "editor/VXPatchProfileView.h"
#include "editor/VXProfileConfigurationView.h"
#include "graph/VXDebugSwitches.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsColorPanel.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsWindow.h"

namespace vx_profile_configuration_view_test {

// Fixture with a configuration view, a patch chart of nine channels and an age view. The tests
// save under the names "A" and "B" in the standard defaults, which the process shares, so both are
// removed before and after each test.
class ProfileConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        for (const char* key : {"A", "B"}) KsUserDefaults::standard().removeValue(key);
        config = VXProfileConfigurationView::make(DyRect{{0, 0}, {300, 220}});
        chart = VXPatchProfileView::make(DyRect{{0, 0}, {200, 100}});
        ages = VXImageManagerAgeProfileView::make(DyRect{{0, 0}, {200, 100}});
    }
    void TearDown() override {
        // Released before the keys are removed, so that nothing it might still save outlasts the
        // removal.
        config = nullptr;
        for (const char* key : {"A", "B"}) KsUserDefaults::standard().removeValue(key);
        KsApplication::setShared(nullptr);
    }
    // Reads what is stored under the key, or null if there is nothing or no array. The pointer
    // leads into the member "stored", so the next call ends its validity: copy the array if it is
    // needed longer.
    const KsArray* saved(const char* key) {
        stored = KsUserDefaults::standard().objectForKey(key);
        return stored ? stored->getIfArray() : nullptr;
    }
    Ref<VXProfileConfigurationView> config;
    Ref<VXPatchProfileView> chart;
    Ref<VXImageManagerAgeProfileView> ages;
    std::optional<KsValue> stored;
};

TEST_F(ProfileConfiguration, TheTableTurnsChannelsOffAndBackOnWithTheirColours) {
    config->setProfileView(chart.get());
    KsTableView* table = config->tableView();
    EXPECT_EQ(config->numberOfRowsInTableView(table), 9);
    EXPECT_EQ(config->objectValueForTableColumn(table, "name", 3), KsValue("Execution (us)"));
    EXPECT_EQ(config->objectValueForTableColumn(table, "active", 0), KsValue(false));
    EXPECT_EQ(config->channelColors()[0], (KsRGBA{1, 1, 1, 1})) << "an inactive channel shows white";
    const KsRGBA cyan{0, 1, 1, 1};
    // Turning a channel off takes its colour from the chart; the configuration view remembers it,
    // which is how turning it on again brings back cyan.
    config->setObjectValueForTableColumn(table, KsValue(false), "active", 3);
    EXPECT_FALSE(chart->colorForIndex(3));
    config->setObjectValueForTableColumn(table, KsValue(true), "active", 3);
    EXPECT_EQ(chart->colorForIndex(3), cyan);
    // A click in the "active" column toggles the channel.
    Ref<KsWindow> window = KsWindow::make(DyRect{{0, 0}, {300, 220}}, KsTitledWindowMask);
    window->contentView()->addSubview(config.get());
    DyRect cell = table->frameOfCell(table->columnWithIdentifier("active"), 6);
    DyPoint click = table->convertPointToView(DyPoint{cell.origin.x + 5, cell.origin.y + 5}, nullptr);
    // Channel 6 starts out active, so the first press turns it off and the second brings back its
    // green.
    table->mouseDown(KsEvent::makeMouse(KsLeftMouseDown, click, 0, 1).get());
    EXPECT_FALSE(chart->colorForIndex(6));
    table->mouseDown(KsEvent::makeMouse(KsLeftMouseDown, click, 0, 1).get());
    EXPECT_EQ(chart->colorForIndex(6), (KsRGBA{0, 1, 0, 1}));
    // Taken out of the window before that closes, since the view is used further on.
    config->removeFromSuperview();
    window->close();

    // A colour chosen in the panel goes to the row being edited.
    config->tableViewShouldEditTableColumn(table, "color", 4);
    KsColorPanel* panel = KsColorPanel::sharedColorPanel();
    EXPECT_EQ(panel->color(), (KsRGBA{0, 0, 1, 1}));
    panel->setColorByUser(KsRGBA{0.2, 0.4, 0.6, 1});
    EXPECT_EQ(chart->colorForIndex(4), (KsRGBA{0.2, 0.4, 0.6, 1}));
    // A row that is past the channels by the time the colour comes beeps and changes nothing.
    uint64_t beeps = KsApplication::shared()->beepCount();
    // Row 8 exists in the chart of nine channels, but the chart is then exchanged for one with
    // two. The row waiting for a colour is remembered across the exchange and is checked when the
    // colour arrives.
    config->tableViewShouldEditTableColumn(table, "color", 8);
    auto small = VXProfileView::make(DyRect{});
    small->setSampleSize(2);
    config->setProfileView(small.get());
    panel->setColorByUser(KsRGBA{1, 1, 0, 1});
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
    EXPECT_FALSE(small->colorForIndex(1));
}

TEST_F(ProfileConfiguration, TheAutosaveNameMovesTheSavedConfiguration) {
    config->setProfileView(chart.get());
    config->setAgeProfileView(ages.get());
    config->setSelectedCache("Conversions");
    // Setting a name with nothing stored under it saves the present state at once: 9 channels, the
    // cache name and the virtual screen make 11 entries.
    config->setAutosaveName(std::string("A"));
    const KsArray* a = saved("A");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 11u);
    EXPECT_EQ(*(*a)[3].getIfDictionary()->find("active"), KsValue(true));
    EXPECT_EQ(VXProfileConfigurationView::colorFromValue(*(*a)[3].getIfDictionary()->find("color")),
              (KsRGBA{0, 1, 1, 1}));
    EXPECT_EQ((*a)[9], KsValue("Conversions"));
    EXPECT_TRUE((*a)[10].isNull()) << "a patch profile has no virtual screen";

    config->setObjectValueForTableColumn(config->tableView(), KsValue(false), "active", 3);
    // Renaming carries the present state along, with channel 3 now off, and removes the old key.
    config->setAutosaveName(std::string("B"));
    EXPECT_FALSE(saved("A"));
    const KsArray* b = saved("B");
    ASSERT_TRUE(b);
    EXPECT_EQ(*(*b)[3].getIfDictionary()->find("active"), KsValue(false));

    // A new view restores it, an empty cache name choosing the first cache.
    KsArray edited = *b;
    edited.erase(9);
    edited.insert(9, KsValue(""));
    KsUserDefaults::standard().setValue("B", KsValue(edited));
    auto other = VXPatchProfileView::make(DyRect{});
    auto otherAges = VXImageManagerAgeProfileView::make(DyRect{});
    // Starts on another cache, so that the first one being selected later can come only from the
    // restored configuration.
    otherAges->setSelectedCache("Texture Pool");
    auto restoring = VXProfileConfigurationView::make(DyRect{{0, 0}, {300, 220}});
    // Here the name comes before the views, so each view takes over its part when it is attached.
    restoring->setAutosaveName(std::string("B"));
    restoring->setProfileView(other.get());
    restoring->setAgeProfileView(otherAges.get());
    EXPECT_FALSE(other->colorForIndex(3));
    EXPECT_EQ(otherAges->selectedCache(), "Pixel Buffer Pool");
}

TEST_F(ProfileConfiguration, StoredValuesThatDoNotFitAreIgnored) {
    auto managerChart = VXImageManagerProfileView::make(DyRect{});
    config->setProfileView(managerChart.get());
    config->setVirtualScreen(0);
    config->setAutosaveName(std::string("A"));
    const KsArray* wide = saved("A");
    ASSERT_TRUE(wide);
    // 25 channels and the two closing entries; the virtual screen is the last, at index 26.
    ASSERT_EQ(wide->size(), 27u);
    EXPECT_EQ((*wide)[26], KsValue(int64_t(0)));
    // Copied because later calls of saved() replace what the pointer leads to.
    KsArray kept = *wide;

    // 25 channels into a 9-channel view: nothing changes.
    auto patchConfig = VXProfileConfigurationView::make(DyRect{{0, 0}, {300, 220}});
    patchConfig->setProfileView(chart.get());
    KsUserDefaults::standard().setValue("B", KsValue(kept));
    // The length gives the mismatch away: 27 entries where a chart of nine channels takes 11. None
    // of them is applied, not even those for the first nine channels.
    patchConfig->setAutosaveName(std::string("B"));
    EXPECT_EQ(chart->colorForIndex(3), (KsRGBA{0, 1, 1, 1}));
    EXPECT_FALSE(chart->colorForIndex(1));

    // A colour in any form but four numbers is not read; the entry's switch still applies.
    KsArray odd = kept;
    // Entry 1 gets its colour as raw bytes, entry 2 as an array whose first element is a string
    // and not a number. Both are switched on.
    odd.erase(1);
    odd.insert(1, KsValue(KsDictionary{{"active", KsValue(true)}, {"color", KsValue::data("\x01\x02", 2)}}));
    odd.erase(2);
    odd.insert(
        2, KsValue(KsDictionary{{"active", KsValue(true)},
                                {"color", KsValue(KsArray{KsValue("1"), KsValue(0.0), KsValue(0.0), KsValue(1.0)})}}));
    KsUserDefaults::standard().setValue("A", KsValue(odd));
    auto again = VXProfileConfigurationView::make(DyRect{{0, 0}, {300, 220}});
    auto fresh = VXImageManagerProfileView::make(DyRect{});
    // The chart comes first this time and the name after it, so the restoring happens when the
    // name is set.
    again->setProfileView(fresh.get());
    again->setAutosaveName(std::string("A"));
    EXPECT_EQ(fresh->colorForIndex(1), (KsRGBA{0, 1, 0, 1})) << "the colour it had";
    EXPECT_EQ(fresh->colorForIndex(2), (KsRGBA{0, 0.5, 0, 1}));
}

TEST_F(ProfileConfiguration, TheSwitchesReachTheDebuggingFlagsAndThePurgeableSetting) {
    auto managerChart = VXImageManagerProfileView::make(DyRect{});
    config->setProfileView(managerChart.get());
    config->setShowPurgeable(false);
    EXPECT_FALSE(managerChart->purgeable());
    EXPECT_FALSE(config->showPurgeable());
    // The flag belongs to the whole process. The test reads it first, flips it from whatever it
    // was and puts it back, so it holds from either start and leaves other tests alone.
    bool before = VXPerformanceDebuggingShowPoolMisses();
    config->setShowPoolMisses(!before);
    EXPECT_EQ(VXPerformanceDebuggingShowPoolMisses(), !before);
    config->setShowPoolMisses(before);
    config->setShowCacheMisses(true);
    EXPECT_TRUE(config->showCacheMisses());
    config->setShowCacheMisses(false);
}

}  // namespace vx_profile_configuration_view_test
