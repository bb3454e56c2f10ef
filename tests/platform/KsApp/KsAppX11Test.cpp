// The toolkit's X11 backend against a real X server: an Xvfb of its own per suite (one
// 1280x1024x24 screen, no window manager), xdotool for input, screenshots of the root window.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsBackendPrivate.h"
#include "platform/KsApp/KsView.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/X11TestSupport.h"

namespace {

using vxtest::onPath;
using vxtest::runProcess;

class X11Toolkit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new vxtest::XvfbServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_->skipReason().empty()) GTEST_SKIP() << server_->skipReason();
        KsApplication::setShared(makeRef<KsApplication>("x11"));
    }
    void TearDown() override { KsApplication::setShared(nullptr); }

    // Runs the application's queue until `done` or two seconds have passed.
    template <class F>
    bool pumpUntil(F done) {
        double until = KsClock::hostTime() + 2.0;
        while (!done() && KsClock::hostTime() < until) {
            while (Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(
                       KsAnyEventMask, KsClock::absoluteTime() + 0.02, KsDefaultRunLoopMode, true))
                KsApplication::shared()->sendEvent(e.get());
            for (KsWindow* w : KsApplication::shared()->orderedWindows()) w->displayIfNeeded();
        }
        return done();
    }

    // The screen's pixel at (x, y) in X coordinates (top left origin), 0xRRGGBB.
    unsigned long screenPixel(int x, int y) {
        std::vector<unsigned long> p = vxtest::grabScreen(x, y, 1, 1);
        return p.empty() ? ~0ul : p[0];
    }

    static inline vxtest::XvfbServer* server_ = nullptr;
};

class PaintView : public KsView {
public:
    using KsView::KsView;
    void drawRect(DyRect) override {
        DyContextSetRGBFillColor(currentContext(), 1, 0, 0, 1);
        DyContextFillRect(currentContext(), DyRectMake(0, 0, bounds().size.width / 2, bounds().size.height));
        DyContextSetRGBFillColor(currentContext(), 0, 0, 1, 1);
        DyContextFillRect(currentContext(),
                          DyRectMake(bounds().size.width / 2, 0, bounds().size.width / 2, bounds().size.height));
    }
    bool acceptsFirstResponder() const override { return true; }
    bool acceptsFirstMouse(KsEvent*) override { return true; }
    void mouseDown(KsEvent* e) override { downs.push_back(e->locationInWindow()); }
    void keyDown(KsEvent* e) override { keys.push_back(e->keyCode()); }
    std::vector<DyPoint> downs;
    std::vector<uint16_t> keys;
};

TEST_F(X11Toolkit, ScreensComeFromTheServer) {
    const auto& screens = KsApplication::shared()->screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0]->frame(), DyRectMake(0, 0, 1280, 1024));
    EXPECT_EQ(screens[0]->displayID(), 1u);
}

TEST_F(X11Toolkit, AWindowShowsItsBackingStoreWhereItsYUpFrameSays) {
    // y-up frame: bottom at 624, so the X top edge is at 1024 - 624 - 200 = 200.
    Ref<KsWindow> w = KsWindow::make(DyRectMake(100, 624, 300, 200), KsTitledWindowMask);
    w->setTitle("vexilo toolkit test");
    Ref<PaintView> v = makeRef<PaintView>(DyRectMake(0, 0, 300, 200));
    w->contentView()->addSubview(v.get());
    w->makeKeyAndOrderFront();
    ASSERT_TRUE(pumpUntil([&] { return screenPixel(150, 300) == 0xFF0000 && screenPixel(350, 300) == 0x0000FF; }))
        << std::hex << screenPixel(150, 300) << " " << screenPixel(350, 300);
    EXPECT_EQ(screenPixel(50, 300), 0x000000u);  // outside the window: the server's black root
}

TEST_F(X11Toolkit, XdotoolClicksAndKeysArriveAsEventsInBaseCoordinates) {
    if (!onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps.sh installs it)";
    Ref<KsWindow> w = KsWindow::make(DyRectMake(200, 424, 400, 300), KsTitledWindowMask);
    w->setTitle("vexilo input test");
    Ref<PaintView> v = makeRef<PaintView>(DyRectMake(0, 0, 400, 300));
    w->contentView()->addSubview(v.get());
    w->makeKeyAndOrderFront();
    w->makeFirstResponder(v.get());
    ASSERT_TRUE(pumpUntil([&] { return screenPixel(250, 400) == 0xFF0000; }));
    // X (210, 310) is 10 right of the window's left edge and 10 below its top (X y 300).
    ASSERT_EQ(runProcess({"xdotool", "mousemove", "210", "310", "click", "1"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return !v->downs.empty(); }));
    EXPECT_EQ(v->downs[0].x, 10);
    EXPECT_EQ(v->downs[0].y, 290);
    ASSERT_EQ(runProcess({"xdotool", "key", "Escape", "Left"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return v->keys.size() >= 2; }));
    EXPECT_EQ(v->keys, (std::vector<uint16_t>{KsKeyCodeEscape, KsKeyCodeLeftArrow}));
}

TEST_F(X11Toolkit, BorderlessWindowsAreOverrideRedirectAndCursorHidingWorks) {
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 100, 100), KsBorderlessWindowMask);
    w->orderFront();
    uint64_t id = KsApplication::shared()->backend()->nativeWindow(w.get());
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(vxtest::isOverrideRedirect(id));  // borderless: placed by us alone
    EXPECT_TRUE(KsApplication::shared()->hideCursor(1));
    KsApplication::shared()->showCursor(1);
    w->close();
    EXPECT_EQ(KsApplication::shared()->backend()->nativeWindow(w.get()), 0u);
}

}  // namespace
