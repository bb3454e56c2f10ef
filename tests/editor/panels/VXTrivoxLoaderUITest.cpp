// The 3-D loader's panel: the preview of the scene the patch's path names, loaded off the main
// thread, following the path while the panel is shown, and the log line of a file that does not
// load.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "editor/panels/VXTrivoxLoaderUI.h"
#include "patches/mesh/VXTrivoxLoader.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "scene/VXKMV_Scene.h"
#include "scene/view/VXKMV_View.h"
#include "tests/editor/panels/VXPanelTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

using namespace vx_panel_test;

namespace {
using Loader = Inspected<VXTrivoxLoaderUI, VXTrivoxLoader>;

// Runs the main queue until the preview under way has ended (bounded).
bool waitForPreview(VXTrivoxLoaderUI* panel) {
    // At most 1000 rounds of 10 ms, so about ten seconds before it gives up with false. The queue
    // is drained before each look at isLoading(), so a result already waiting there is taken in
    // without a sleep.
    for (int i = 0; i < 1000; ++i) {
        KsDispatchQueue::drainMainForTesting();
        if (!panel->isLoading()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The fixed start of the log line for a scene that did not load. The tests count the lines that
// contain it, so the error text after it does not matter.
constexpr const char* kFailure = "Scene preview failed with error: ";
}  // namespace

TEST(VXTrivoxLoaderUI, ThePreviewShowsTheSceneOfThePathOrLogsWhyNot) {
    KsApplication::setShared(makeRef<KsApplication>("headless"));
    const std::string scene = vxtest::fixturePath("collada/two_meshes.dae");
    // loads and logged are separate because the empty path is a third outcome: no scene, but no
    // failure to log either.
    const struct Case {
        const char* name;
        std::string path;
        bool loads;
        bool logged;
    } cases[] = {
        {"a COLLADA file", scene, true, false},
        {"a path with dot steps", vxtest::fixturePath("collada/../collada/./two_meshes.dae"), true, false},
        {"a missing file", vxtest::fixturePath("collada/no-such-file.dae"), false, true},
        {"a picture, no scene", vxtest::fixturePath("collada/textured_quad.png"), false, true},
        {"no path", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture of its own for each case keeps the failure counts apart.
        vxtest::LogCapture log;
        // The patch is made directly and the panel set up by hand, since the test has to look at
        // the progress indicator between the start of the load and its end.
        Ref<VXTrivoxLoader> patch = GFNode::make<VXTrivoxLoader>();
        patch->inputPath->setStringValue(c.path);
        Ref<VXInspector> found = panelFor(patch.get());
        auto* panel = dynamic_cast<VXTrivoxLoaderUI*>(found.get());
        ASSERT_TRUE(panel);
        ASSERT_EQ(panel->view(), panel->previewView->superview());
        panel->setupViewForPatch(patch.get());
        // The end of a load is only taken in when the main queue is drained, so the indicator must
        // still be turning here, even for a missing file. With no path nothing starts.
        EXPECT_EQ(panel->progressIndicator->isAnimating(), !c.path.empty());
        ASSERT_TRUE(waitForPreview(panel));
        EXPECT_FALSE(panel->progressIndicator->isAnimating());
        EXPECT_EQ(panel->previewView->scene() != nullptr, c.loads);
        EXPECT_EQ(log.countContaining(kFailure), c.logged ? 1u : 0u);
        if (c.path.empty()) {
            EXPECT_TRUE(panel->pathControl->URL().empty());
        } else {
            // The control holds a URL and not the path as it was given, so only the file name, the
            // text after the last slash, is looked for.
            EXPECT_NE(panel->pathControl->URL().find(c.path.substr(c.path.rfind('/') + 1)), std::string::npos)
                << panel->pathControl->URL();
            EXPECT_EQ(panel->pathControl->frame().size.width, VXTrivoxLoaderUI::kPathWidth);
            for (const std::string& step : panel->pathControl->segmentTitles())
                EXPECT_TRUE(step != "." && step != "..") << panel->pathControl->URL();
        }
        panel->resetView();
    }
    KsApplication::setShared(nullptr);
}

// While shown, a new path on the port runs the preview again; once the panel is reset the port
// goes unobserved.
TEST(VXTrivoxLoaderUI, ThePreviewFollowsThePathWhileShown) {
    KsApplication::setShared(makeRef<KsApplication>("headless"));
    vxtest::LogCapture log;
    Loader l("VXTrivoxLoader");
    ASSERT_TRUE(l.panel);
    VXTrivoxLoaderUI* panel = l.panel.get();
    ASSERT_TRUE(waitForPreview(panel));
    // The new patch names no path yet, so there is no scene to begin with.
    EXPECT_FALSE(panel->previewView->scene());

    l.patch->inputPath->setStringValue(vxtest::fixturePath("collada/two_meshes.dae"));
    // Loading must be under way as soon as the port's value is set, before the main queue has had
    // a turn.
    EXPECT_TRUE(panel->isLoading());
    ASSERT_TRUE(waitForPreview(panel));
    // Holding a reference keeps the first scene alive, so the second one cannot be given the same
    // address and compare equal by chance.
    Ref<VXKMV_Scene> first = panel->previewView->scene();
    EXPECT_TRUE(first);

    l.patch->inputPath->setStringValue(vxtest::fixturePath("collada/animated_nodes.dae"));
    ASSERT_TRUE(waitForPreview(panel));
    EXPECT_TRUE(panel->previewView->scene());
    EXPECT_NE(panel->previewView->scene(), first);
    EXPECT_NE(panel->pathControl->URL().find("animated_nodes.dae"), std::string::npos);
    EXPECT_EQ(log.countContaining(kFailure), 0u);

    panel->resetView();
    EXPECT_FALSE(panel->previewView->scene());
    l.patch->inputPath->setStringValue(vxtest::fixturePath("collada/no-such-file.dae"));
    EXPECT_FALSE(panel->isLoading());
    // isLoading() already shows that nothing started; draining the queue also gives a failure line
    // the chance to appear before the count is taken.
    KsDispatchQueue::drainMainForTesting();
    EXPECT_EQ(log.countContaining(kFailure), 0u);
    KsApplication::setShared(nullptr);
}
