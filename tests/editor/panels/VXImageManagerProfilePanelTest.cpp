/*
 * Checks the floating panel that shows an image manager's profiles: its size and title, the three
 * views inside and how they are connected, the names its settings are saved under, and its
 * lifetime. A panel is opened either by calling open or by making a manager while the
 * VXPerformanceWindows default is set. It closes on request or when its manager goes away. The
 * tests write to the standard user defaults, so they remove what they or the panel may have stored
 * there.
 */
#include <gtest/gtest.h>

#include "editor/VXImageManagerAgeProfileView.h"
#include "editor/VXImageManagerProfileView.h"
#include "editor/VXProfileConfigurationView.h"
#include "editor/panels/VXImageManagerProfilePanel.h"
#include "image/VXCache.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsSplitView.h"

namespace {
// Gives each test its own headless shared application and takes it away afterwards, so no window
// state passes from one test to the next.
class ImageManagerProfilePanel : public ::testing::Test {
protected:
    void SetUp() override { KsApplication::setShared(makeRef<KsApplication>("headless")); }
    void TearDown() override { KsApplication::setShared(nullptr); }
};

// Finds the first view of the wanted type inside the panel's split view. The split view has to be
// the first subview of the content view, which must not be empty. The result is null if that
// subview is of another type or holds no such view.
template <class View>
View* viewIn(KsPanel* panel) {
    auto* split = dynamic_cast<KsSplitView*>(panel->contentView()->subviews().front().get());
    if (!split) return nullptr;
    for (const Ref<KsView>& v : split->subviews())
        if (auto* found = dynamic_cast<View*>(v.get())) return found;
    return nullptr;
}
}  // namespace

TEST_F(ImageManagerProfilePanel, ShowsTheManagersProfilesUntilClosed) {
    const KsDictionary options{{"imageManager.imageBufferPool.maxAge", KsValue(2.0)}};
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(nullptr, &options);
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager->imageCache());
    Ref<KsPanel> panel = VXImageManagerProfilePanel::open(manager.get());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isFloatingPanel());
    EXPECT_EQ(panel->contentView()->frame().size, (DySize{500, 400}));
    EXPECT_EQ(panel->minSize(), (DySize{200, 200}));
    EXPECT_EQ(panel->maxSize().width, 1024);
    char address[32];
    // The title holds the manager's address, which tells the panels of several managers apart. It
    // is printed here with %p to get the same text, and 32 bytes are ample for a 64-bit address.
    snprintf(address, sizeof address, "%p", static_cast<void*>(manager.get()));
    EXPECT_EQ(panel->title(),
              std::string("Vexilo Image Manager (") + address + ") - " + manager->imageCache()->className());

    auto* counters = viewIn<VXImageManagerProfileView>(panel.get());
    auto* ages = viewIn<VXImageManagerAgeProfileView>(panel.get());
    auto* configuration = viewIn<VXProfileConfigurationView>(panel.get());
    ASSERT_TRUE(counters && ages && configuration);
    EXPECT_EQ(counters->imageManager(), manager);
    EXPECT_EQ(ages->imageManager(), manager);
    // The configuration view has to refer to these very two views, since it is the panel's link
    // between settings and display.
    EXPECT_EQ(configuration->profileView(), counters);
    EXPECT_EQ(configuration->ageProfileView(), ages);
    EXPECT_EQ(configuration->autosaveName(), VXImageManagerProfilePanel::configurationAutosaveName(manager.get()));

    VXImageManagerProfilePanel::close(panel.get());
    EXPECT_TRUE(panel->isClosed());
    // Closing has to make both views let go of the manager. The plain pointers are still used
    // here, which relies on the panel reference held by the test to keep the views alive.
    EXPECT_FALSE(counters->imageManager());
    EXPECT_FALSE(ages->imageManager());
    // User defaults outlast the test, so the saved configuration is removed by name.
    KsUserDefaults::standard().removeValue(VXImageManagerProfilePanel::configurationAutosaveName(manager.get()));
    EXPECT_FALSE(VXImageManagerProfilePanel::open(nullptr));
}

TEST_F(ImageManagerProfilePanel, ManagersMadeAlikeShareTheSavedNames) {
    // The two dictionaries have the same key and differ only in the value, so the names must
    // depend on option values as well.
    const KsDictionary a{{"imageManager.imageBufferPool.maxAge", KsValue(2.0)}};
    const KsDictionary b{{"imageManager.imageBufferPool.maxAge", KsValue(3.0)}};
    Ref<VXImageManager> first = VXImageManager::makeWithOpenGLContext(nullptr, &a);
    Ref<VXImageManager> second = VXImageManager::makeWithOpenGLContext(nullptr, &a);
    Ref<VXImageManager> other = VXImageManager::makeWithOpenGLContext(nullptr, &b);
    Ref<VXImageManager> plain = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    ASSERT_TRUE(first && second && other && plain);
    const std::string name = VXImageManagerProfilePanel::windowAutosaveName(first.get());
    // A name is 32 characters made from the options, followed by a suffix of 7, so 39 in all. The
    // configuration name has the same form with another suffix.
    EXPECT_EQ(name.size(), 32u + std::string("-Window").size());
    // first and second are separate managers with equal options. Sharing a name is what lets a
    // later manager of the same kind find the saved window position again.
    EXPECT_EQ(name, VXImageManagerProfilePanel::windowAutosaveName(second.get()));
    EXPECT_NE(name, VXImageManagerProfilePanel::windowAutosaveName(other.get()));
    EXPECT_EQ(VXImageManagerProfilePanel::windowAutosaveName(plain.get()), std::string(32, '0') + "-Window");
    EXPECT_EQ(VXImageManagerProfilePanel::configurationAutosaveName(plain.get()),
              std::string(32, '0') + "-Configuration");
}

TEST_F(ImageManagerProfilePanel, OpensForEachNewManagerWhileTheDefaultIsSet) {
    Ref<VXImageManager> quiet = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(VXImageManagerProfilePanel::panelOfManager(quiet.get()));

    KsUserDefaults::standard().setValue("VXPerformanceWindows", KsValue(true));
    Ref<VXImageManager> watched = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    // The default matters only while a manager is being made. It is removed before the next
    // assertion, so a failure there cannot leave it set for other tests.
    KsUserDefaults::standard().removeValue("VXPerformanceWindows");
    ASSERT_TRUE(watched);
    Ref<KsPanel> panel = VXImageManagerProfilePanel::panelOfManager(watched.get());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    auto* counters = viewIn<VXImageManagerProfileView>(panel.get());
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->imageManager(), watched);

    // The manager going away closes its panel.
    const VXImageManager* gone = watched.get();
    // This has to be enough to destroy the manager. If the panel or one of its views owned a
    // reference, the manager would live on and the panel would stay open.
    watched = nullptr;
    EXPECT_TRUE(panel->isClosed());
    EXPECT_FALSE(VXImageManagerProfilePanel::panelOfManager(gone));
    // The watched manager no longer exists, but quiet was also made without options and so has the
    // same saved name.
    KsUserDefaults::standard().removeValue(VXImageManagerProfilePanel::configurationAutosaveName(quiet.get()));
}
