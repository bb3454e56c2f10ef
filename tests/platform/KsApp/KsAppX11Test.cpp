// The toolkit's X11 backend against a real X server: an Xvfb of its own per suite (one
// 1280x1024x24 screen, no window manager), xdotool for input, screenshots of the root window.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsBackendPrivate.h"
#include "platform/KsApp/KsOpenGL.h"
#include "platform/KsApp/KsView.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/X11TestSupport.h"

namespace {

using vxtest::onPath;
using vxtest::runProcess;

class X11Toolkit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new vxtest::XvfbServer();
        // GL contexts live on EGL's X11 platform, as under the player, so that views can have window
        // surfaces (the process's EGL display is chosen once, at its first use).
        setenv("VEXILO_UI_BACKEND", "x11", 1);
    }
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

// While the window holds its screen updates, what is flushed stays off the screen until the
// window's next flush shows it.
TEST_F(X11Toolkit, HeldScreenUpdatesReachTheScreenAtTheNextFlush) {
    Ref<KsWindow> w = KsWindow::make(DyRectMake(100, 624, 300, 200), KsTitledWindowMask);
    w->setTitle("vexilo held updates test");
    Ref<PaintView> v = makeRef<PaintView>(DyRectMake(0, 0, 300, 200));
    w->contentView()->addSubview(v.get());
    w->makeKeyAndOrderFront();
    ASSERT_TRUE(pumpUntil([&] { return screenPixel(150, 300) == 0xFF0000; })) << std::hex << screenPixel(150, 300);
    pumpUntil([] { return false; });  // the window's first exposures are through
    DyContext* backing = w->backingContext();
    DyContextSetRGBFillColor(backing, 0, 1, 0, 1);
    DyContextFillRect(backing, DyRectMake(0, 0, 300, 200));
    w->disableScreenUpdatesUntilFlush();
    w->flushRect(DyRectMake(0, 0, 300, 200));
    // The screen, read without running the window's display (which would flush it).
    auto shows = [&](unsigned long colour) {
        for (double until = KsClock::hostTime() + 0.5; KsClock::hostTime() < until; usleep(20000))
            if (screenPixel(150, 300) == colour) return true;
        return false;
    };
    EXPECT_FALSE(shows(0x00FF00)) << "held";
    w->flushWindow();
    EXPECT_TRUE(shows(0x00FF00)) << std::hex << screenPixel(150, 300);
}

// Fills the context's drawable with three areas, so that a flipped or shifted copy shows: red at
// the bottom left, green at the top left, blue on the right half (GL coordinates, y up).
void fillThreeAreas(KsOpenGLContext* gl, int w, int h) {
    gl->makeCurrentContext();
    glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(gl->ZGLContext()));
    glEnable(GL_SCISSOR_TEST);
    const struct {
        int x, y, w, h;
        float r, g, b;
    } areas[] = {
        {0, 0, w / 2, h / 2, 1, 0, 0}, {0, h / 2, w / 2, h - h / 2, 0, 1, 0}, {w / 2, 0, w - w / 2, h, 0, 0, 1}};
    for (const auto& a : areas) {
        glScissor(a.x, a.y, a.w, a.h);
        glClearColor(a.r, a.g, a.b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
}

TEST_F(X11Toolkit, AGLViewShowsItsFramesThroughAWindowSurfaceOnAChildWindow) {
    // y-up frame: the X top edge is at 1024 - 524 - 300 = 200; the view sits 40, 30 into it.
    Ref<KsWindow> w = KsWindow::make(DyRectMake(100, 524, 400, 300), KsTitledWindowMask);
    w->setTitle("vexilo gl view test");
    Ref<KsView> v = makeRef<KsView>(DyRectMake(40, 30, 200, 120));
    w->contentView()->addSubview(v.get());
    w->makeKeyAndOrderFront();
    const ZGLPixelFormatAttribute attributes[] = {kZGLPFAAllowOfflineRenderers, kZGLPFAListEnd};
    Ref<KsOpenGLPixelFormat> format = KsOpenGLPixelFormat::makeWithAttributes(attributes);
    ASSERT_TRUE(format);
    Ref<KsOpenGLContext> gl = KsOpenGLContext::make(format.get());
    ASSERT_TRUE(gl);
    gl->setView(v.get());
    ASSERT_TRUE(gl->hasDrawable());
    ASSERT_TRUE(gl->usesWindowSurface()) << "see the log for why the window surface was not made";

    // The child window covers the view: X top = 300 - (30 + 120) = 150 inside the window.
    std::vector<vxtest::ChildWindow> children =
        vxtest::mappedChildren(KsApplication::shared()->backend()->nativeWindow(w.get()));
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].id, gl->surfaceWindow());
    EXPECT_EQ((std::array<int, 4>{children[0].x, children[0].y, children[0].width, children[0].height}),
              (std::array<int, 4>{40, 150, 200, 120}));

    fillThreeAreas(gl.get(), 200, 120);
    gl->flushBuffer();
    const int x0 = 100 + 40, y0 = 200 + 150;
    ASSERT_TRUE(pumpUntil([&] { return screenPixel(x0 + 150, y0 + 60) == 0x0000FF; }))
        << std::hex << screenPixel(x0 + 150, y0 + 60);
    // The screen holds the same frame as the read-back one, row for row.
    DyImage* frame = gl->lastFrame();
    ASSERT_TRUE(frame);
    std::vector<unsigned long> shot = vxtest::grabScreen(x0, y0, 200, 120);
    ASSERT_EQ(shot.size(), 200u * 120);
    int mismatches = 0;
    for (int y = 0; y < 120; ++y) {
        const uint8_t* row = frame->pixels().data() + size_t(y) * frame->bytesPerRow();
        for (int x = 0; x < 200; ++x) {
            unsigned long expected =
                (unsigned long)(row[4 * x + 2]) << 16 | (unsigned long)(row[4 * x + 1]) << 8 | row[4 * x];
            mismatches += shot[size_t(y) * 200 + size_t(x)] != expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(shot[size_t(10) * 200 + 10], 0x00FF00u);   // top left
    EXPECT_EQ(shot[size_t(110) * 200 + 10], 0xFF0000u);  // bottom left
    // The frame did not go through the backing store: the window's own pixels there are untouched.
    const auto* base = static_cast<const uint8_t*>(DyBitmapContextGetData(w->backingContext()));
    size_t bpr = DyBitmapContextGetBytesPerRow(w->backingContext());
    const uint8_t* px = base + size_t(150 + 60) * bpr + size_t(40 + 150) * 4;
    EXPECT_FALSE(px[0] == 0xFF && px[1] == 0 && px[2] == 0) << "blue reached the backing store";

    // Moving the view moves the child; ordering the window out takes the surface away.
    v->setFrameOrigin(DyPoint{60, 30});
    gl->update();
    children = vxtest::mappedChildren(KsApplication::shared()->backend()->nativeWindow(w.get()));
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].x, 60);
    w->orderOut();
    gl->update();
    EXPECT_FALSE(gl->hasDrawable());
    EXPECT_FALSE(gl->usesWindowSurface());
    gl->clearDrawable();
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
