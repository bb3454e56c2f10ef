// The toolkit's X11 backend against a real X server: an Xvfb of its own per suite (one
// 1280x1024x24 screen, no window manager), xdotool for input, XGetImage for screenshots.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Last: Xlib's macros clash with names of our headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(':', start);
        std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

pid_t spawn(std::vector<std::string> args, int stdoutFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int run(std::vector<std::string> args) {
    pid_t pid = spawn(std::move(args));
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class X11Toolkit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!onPath("Xvfb")) {
            skipReason_ = "Xvfb is not installed (scripts/install-deps.sh installs it)";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            skipReason_ = "no pipe for Xvfb";
            return;
        }
        // -displayfd makes the server pick a free display and write its number when ready.
        server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                         "tcp", "-noreset"});
        close(fds[1]);
        std::string number;
        char c;
        while (server_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (server_ <= 0 || number.empty()) {
            skipReason_ = "Xvfb did not start here (no permission for its socket or lock file?)";
            return;
        }
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    static void TearDownTestSuite() {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
            server_ = -1;
        }
    }
    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        KsApplication::setShared(makeRef<KsApplication>("x11"));
        xdisplay_ = static_cast<Display*>(KsApplication::shared()->backend()->nativeDisplay());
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
        XImage* image = XGetImage(xdisplay_, DefaultRootWindow(xdisplay_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return ~0ul;
        unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    static inline pid_t server_ = -1;
    static inline std::string display_;
    static inline std::string skipReason_;
    Display* xdisplay_ = nullptr;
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
    ASSERT_EQ(run({"xdotool", "mousemove", "210", "310", "click", "1"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return !v->downs.empty(); }));
    EXPECT_EQ(v->downs[0].x, 10);
    EXPECT_EQ(v->downs[0].y, 290);
    ASSERT_EQ(run({"xdotool", "key", "Escape", "Left"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return v->keys.size() >= 2; }));
    EXPECT_EQ(v->keys, (std::vector<uint16_t>{KsKeyCodeEscape, KsKeyCodeLeftArrow}));
}

TEST_F(X11Toolkit, BorderlessWindowsAreOverrideRedirectAndCursorHidingWorks) {
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 100, 100), KsBorderlessWindowMask);
    w->orderFront();
    uint64_t id = KsApplication::shared()->backend()->nativeWindow(w.get());
    ASSERT_NE(id, 0u);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(xdisplay_, Window(id), &attributes));
    EXPECT_TRUE(attributes.override_redirect);  // borderless: placed by us alone
    EXPECT_TRUE(KsApplication::shared()->hideCursor(1));
    KsApplication::shared()->showCursor(1);
    w->close();
    EXPECT_EQ(KsApplication::shared()->backend()->nativeWindow(w.get()), 0u);
}

}  // namespace
