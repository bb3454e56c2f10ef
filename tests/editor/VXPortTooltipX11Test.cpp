// A port tooltip in a real X window: xdotool rests the pointer on an input of a patch, and the
// shared tooltip panel shows the port's value, checked on the screen's pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "editor/GFTooltipWindow.h"
#include "editor/VXPatchView.h"
#include "editor/VXPortTooltip.h"
#include "graph/VXLocalization.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/editor/VXPatchEditorTestSupport.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/X11ToolkitTest.h"

namespace vx_port_tooltip_x11_test {
using namespace vx_patch_editor_test;

// Fixture for tests on a live X display. The test patches are registered before the base class
// sets up the suite. The tooltip window is shared by the whole process, so it is discarded after
// each test, before the base class tears down, and the next test starts with a fresh one.
class X11PortTooltip : public vxtest::X11ToolkitTest {
protected:
    static void SetUpTestSuite() {
        registerTestPatches();
        X11ToolkitTest::SetUpTestSuite();
    }
    void TearDown() override {
        GFTooltipWindow::discardSharedWindow();
        X11ToolkitTest::TearDown();
    }
};

TEST_F(X11PortTooltip, RestingOnAnInputShowsItsValueInTheTooltipPanel) {
    // X top edge of the window: 1024 - 424 - 300 = 300.
    Ref<KsWindow> w = KsWindow::make(DyRectMake(200, 424, 400, 300), KsTitledWindowMask);
    Ref<VXPatchView> view = VXPatchView::make(DyRectMake(0, 0, 400, 300));
    Ref<KsScrollView> scroll = KsScrollView::make(DyRectMake(0, 0, 400, 300));
    w->contentView()->addSubview(scroll.get());
    scroll->setDocumentView(view.get());
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<TestProcessor> patch = GFNode::make<TestProcessor>();
    auto* level = static_cast<VXNumberPort*>(patch->in(VXNumberPort::staticClass(), "inputLevel", "Level"));
    level->setDoubleValue(3.14159);
    patch->userInfo().set("position", GFValueWithPoint(DyPoint{60, 60}));
    root->addSubpatch(patch.get());
    view->setPatch(root.get());
    // A short delay keeps the wait below far inside its limit of 5 seconds.
    view->setTooltipDelay(0.2);
    w->makeKeyAndOrderFront();
    w->makeFirstResponder(view.get());
    GFTooltipWindow* panel = GFTooltipWindow::sharedWindow();
    // Runs the application by hand, since no main loop is running here: it drains the X events,
    // waiting up to 0.02 s for one, lets timers and queued work run, then redraws both windows. It
    // returns when done() holds or the time is up, so the caller has to check which of the two it
    // was.
    auto pump = [&](double seconds, const std::function<bool()>& done) {
        const double until = KsClock::hostTime() + seconds;
        while (KsClock::hostTime() < until && !done()) {
            while (Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(
                       KsAnyEventMask, KsClock::absoluteTime() + 0.02, KsDefaultRunLoopMode, true))
                KsApplication::shared()->sendEvent(e.get());
            KsRunLoop::current().runUntilIdle();
            w->displayIfNeeded();
            panel->displayIfNeeded();
        }
    };
    pump(0.3, [] { return false; });
    const DyPoint anchor =
        view->convertPointToView(view->_pointForPort(level, patch.get(), view->boundsForNode(patch.get())), nullptr);
    const std::string x = std::to_string(int(std::lround(200 + anchor.x)));
    // X counts rows from the top and the window from its bottom edge, which lies at X row 300 +
    // 300 = 600. An anchor 240 points up is therefore row 360.
    const std::string y = std::to_string(int(std::lround(300 + 300 - anchor.y)));
    ASSERT_EQ(vxtest::runProcess({"xdotool", "mousemove", "--sync", x, y}), 0);
    // One pixel further, so that the pointer also moves inside the window after having entered it.
    ASSERT_EQ(vxtest::runProcess({"xdotool", "mousemove", "--sync", std::to_string(std::stoi(x) + 1), y}), 0);
    pump(5.0, [&] { return panel->isVisible(); });
    ASSERT_TRUE(panel->isVisible()) << "no tooltip at " << x << "," << y;
    auto* tip = dynamic_cast<VXPortTooltipView*>(panel->contentView());
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->valueString(), VXLocalizedStringUI("PortTooltip_Value") + ": 3.142");
    // Gives the panel time to reach the screen: being visible does not yet mean its pixels are
    // there.
    pump(0.5, [] { return false; });

    // The screenshot: the panel's pale yellow, framed in dark grey, where the panel is.
    const DyRect f = panel->frame();
    // The same flip for the panel on a screen 1024 high: its top row is 1024 less its bottom edge
    // less its height.
    const int px = int(f.origin.x), py = int(1024 - f.origin.y - f.size.height);
    std::vector<unsigned long> shot = vxtest::grabScreen(px, py, int(f.size.width), int(f.size.height));
    // The lookups below index without a bounds check and rely on this size.
    ASSERT_EQ(shot.size(), size_t(f.size.width) * size_t(f.size.height));
    auto at = [&](int cx, int cy) { return shot[size_t(cy) * size_t(f.size.width) + size_t(cx)]; };
    EXPECT_EQ(at(int(f.size.width) - 3, 2), 0xFFFF80ul);
    EXPECT_EQ(at(0, int(f.size.height) / 2), 0x555555ul);
    // Dark means green and blue both below 0x60; the yellow ground, with green 0xFF, does not
    // count.
    size_t dark = 0;
    for (unsigned long p : shot)
        if ((p & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60) ++dark;
    EXPECT_GT(dark, shot.size() / 50) << "no text drawn";
    view->setGraph(nullptr);
    w->close();
}

}  // namespace vx_port_tooltip_x11_test
