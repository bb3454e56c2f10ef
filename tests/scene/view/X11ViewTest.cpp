// The 3-D view in a real window under Xvfb: entering the window starts its display loop, the
// loop's ticks draw the scene through the view's context, and mouse events sent through the
// window orbit the camera.

#include <gtest/gtest.h>

#include <array>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsBackendPrivate.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsWindow.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_Material.h"
#include "scene/view/VXKMV_View.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/scene/view/ViewTestSupport.h"
#include "tests/support/X11TestSupport.h"

using namespace vxtest;

namespace {

class X11View3D : public SceneTest {
protected:
    static void SetUpTestSuite() {
        server_ = new XvfbServer();
        setenv("VEXILO_UI_BACKEND", "x11", 1);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        SceneTest::SetUp();
        if (!server_->skipReason().empty()) GTEST_SKIP() << server_->skipReason();
        KsUserDefaults::standard().setValue("VXKMV_DisableDisplayLink", KsValue(true));
        KsApplication::setShared(makeRef<KsApplication>("x11"));
    }
    void TearDown() override {
        KsApplication::setShared(nullptr);
        KsUserDefaults::standard().removeValue("VXKMV_DisableDisplayLink");
        SceneTest::TearDown();
    }
    // Runs the main loop (its timers included) and the window display until `done`.
    template <class F>
    bool pumpUntil(F done, double seconds = 5) {
        const double until = KsClock::hostTime() + seconds;
        while (!done() && KsClock::hostTime() < until) {
            while (Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(
                       KsAnyEventMask, KsClock::absoluteTime() + 0.02, KsDefaultRunLoopMode, true))
                KsApplication::shared()->sendEvent(e.get());
            for (KsWindow* w : KsApplication::shared()->orderedWindows()) w->displayIfNeeded();
        }
        return done();
    }
    static inline XvfbServer* server_ = nullptr;
};

// Whether the frame's pixel (x from the left, y from the top) is red.
bool redAt(const DyImage* frame, size_t x, size_t y) {
    if (!frame || x >= frame->width() || y >= frame->height()) return false;
    const uint8_t* p = frame->pixels().data() + y * frame->bytesPerRow() + x * 4;  // BGRA
    return p[2] > 200 && p[1] < 60 && p[0] < 60;
}

TEST_F(X11View3D, TheDisplayLoopDrawsTheSceneAndMouseDragsOrbitTheCamera) {
    RedSquareScene square(0, 4, 60);

    Ref<KsWindow> w = KsWindow::make(DyRectMake(100, 500, 320, 240), KsTitledWindowMask);
    KsDictionary options{{VXKMV_RendererForceFixedPipelineKey, KsValue(true)}};
    Ref<VXKMV_View> v = VXKMV_View::make(DyRectMake(0, 0, 320, 240), &options);
    v->setAllowsCameraControl(true);
    v->setScene(square.scene.get());
    w->contentView()->addSubview(v.get());
    w->makeKeyAndOrderFront();
    EXPECT_TRUE(v->isRepetitiveDisplayRunning()) << "entering the window starts the loop";
    EXPECT_TRUE(v->usesTimer());

    KsOpenGLContext* gl = v->openGLContext();
    ASSERT_NE(gl, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return redAt(gl->lastFrame(), 160, 120); })) << "the square in the middle";
    // Once the loading notices and the window's first displays are through, nothing changes: the
    // loop ticks without drawing.
    pumpUntil([] { return false; }, 0.5);
    const uint64_t frames = gl->flushCount();
    pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(gl->flushCount(), frames);

    // A drag of 200 points to the right turns the camera by 0.2π around the square.
    const DyPoint origin = v->convertPointToView(DyPoint{160, 120}, nullptr);
    for (auto [type, dx] : {std::pair{KsLeftMouseDown, 0.0}, std::pair{KsLeftMouseDragged, 100.0},
                            std::pair{KsLeftMouseDragged, 200.0}, std::pair{KsLeftMouseUp, 200.0}}) {
        Ref<KsEvent> e = KsEvent::makeMouse(type, DyPoint{origin.x + dx, origin.y});
        e->setWindow(w.get());
        w->sendEvent(e.get());
    }
    Ref<VXKMV_Node> pov = v->pointOfView();
    ASSERT_NE(pov.get(), square.eye.get());
    const TVXMatrix4x4 t = pov->transform();
    EXPECT_NEAR(std::atan2(std::fabs(t.m[12]), t.m[14]), 0.2 * M_PI, 1e-5);
    ASSERT_TRUE(pumpUntil([&] { return gl->flushCount() > frames; })) << "the drag needs a frame";
    EXPECT_TRUE(pumpUntil([&] { return !v->eventHandler()->wantsRedraw(); }, 8)) << "inertia dies out";
    v->removeFromSuperview();
    EXPECT_FALSE(v->isRepetitiveDisplayRunning());
}

// Resized in its window, the view's frames follow: its context's drawable and the child window it
// shows them in take the new size, and the screen shows the scene drawn at that size.
TEST_F(X11View3D, AResizedViewShowsItsSceneAtTheNewSize) {
    RedSquareScene square(0, 4, 60);
    // y-up frame: the X top edge is at 1024 - 500 - 240 = 284.
    Ref<KsWindow> w = KsWindow::make(DyRectMake(100, 500, 320, 240), KsTitledWindowMask);
    w->setTitle("vexilo resized view test");
    KsDictionary options{{VXKMV_RendererForceFixedPipelineKey, KsValue(true)}};
    Ref<VXKMV_View> v = VXKMV_View::make(DyRectMake(0, 0, 160, 120), &options);
    v->setScene(square.scene.get());
    w->contentView()->addSubview(v.get());
    w->makeKeyAndOrderFront();
    KsOpenGLContext* gl = v->openGLContext();
    ASSERT_NE(gl, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return redAt(gl->lastFrame(), 80, 60); })) << "the square in the middle";
    auto screen = [](int x, int y) {
        std::vector<unsigned long> p = grabScreen(x, y, 1, 1);
        return p.empty() ? ~0ul : p[0];
    };
    // The window's middle lies outside the small view (its bottom left quarter).
    const int middleX = 100 + 160, middleY = 284 + 120;
    EXPECT_NE(screen(middleX, middleY), 0xFF0000u);

    v->setFrameSize(DySize{320, 240});
    ASSERT_TRUE(pumpUntil([&] {
        const DyImage* f = gl->lastFrame();
        return f && f->width() == 320 && f->height() == 240 && redAt(f, 160, 120);
    })) << "a frame drawn at the new size";
    EXPECT_FALSE(w->screenUpdatesHeld());
    if (gl->usesWindowSurface()) {
        std::vector<ChildWindow> children = mappedChildren(KsApplication::shared()->backend()->nativeWindow(w.get()));
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ((std::array<int, 4>{children[0].x, children[0].y, children[0].width, children[0].height}),
                  (std::array<int, 4>{0, 0, 320, 240}));
    }
    EXPECT_TRUE(pumpUntil([&] { return screen(middleX, middleY) == 0xFF0000u; }))
        << std::hex << screen(middleX, middleY);
    v->removeFromSuperview();
}

// On the screen too, a see-through view shows its window beneath it: the square at opacity 0.2
// over the white window is a light red, not a dark one on black.
TEST_F(X11View3D, ASeeThroughViewShowsItsWindowBeneathIt) {
    RedSquareScene square(0, 4, 60);
    square.quad->setOpacity(0.2);
    Ref<KsWindow> w = KsWindow::make(DyRectMake(100, 500, 320, 240), KsTitledWindowMask);
    w->setTitle("vexilo see-through view test");
    w->setBackgroundColor(KsRGBA{1, 1, 1, 1});
    KsDictionary options{{VXKMV_RendererForceFixedPipelineKey, KsValue(true)}};
    Ref<VXKMV_View> v = VXKMV_View::make(DyRectMake(0, 0, 320, 240), &options);
    v->setScene(square.scene.get());
    v->setBackgroundColor(DyColor::makeRGB(0, 0, 0, 0).get());
    w->contentView()->addSubview(v.get());
    w->makeKeyAndOrderFront();
    auto screen = [](int x, int y) {
        std::vector<unsigned long> p = grabScreen(x, y, 1, 1);
        return p.empty() ? ~0ul : p[0];
    };
    // y-up frame: the X top edge is at 1024 - 500 - 240 = 284; the middle, and a corner of the window.
    const auto lightRed = [](unsigned long c) {
        const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
        return r == 255 && std::abs(g - 204) <= 3 && std::abs(b - 204) <= 3;
    };
    EXPECT_TRUE(pumpUntil([&] { return lightRed(screen(260, 404)); })) << std::hex << screen(260, 404);
    EXPECT_EQ(screen(105, 290), 0xFFFFFFu) << "the window around the square";
    EXPECT_FALSE(v->openGLContext()->usesWindowSurface());
    v->removeFromSuperview();
}

}  // namespace
