/*
 * Plays small patches in a 64 x 48 headless window and checks what the view draws, posts and
 * queues. A fixture joins window, view and root patch, records the view's notifications and reads
 * pixels from the window's backing image. Most tests drive frames by hand, through a timer tick, a
 * given time or a display, so they decide when a frame happens; the asynchronous test waits for
 * the view's render queue instead. The application, pasteboard owner and user default are shared
 * by the whole process, so the fixture puts them back after each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "graph/GFNode.h"
#include "image/VXCache.h"
#include "image/VXImageManager.h"
#include "patches/values/math/VXLFO.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXSprite.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/plist/KsArchiver.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsScreen.h"
#include "render/VXEventManager.h"
#include "render/VXOpenGLContext.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXScalarPorts.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/LogCapture.h"
#include "views/VXCompositionLayer_VXViewBacking.h"
#include "views/VXPatchController.h"
#include "views/VXView.h"

// A patch class that does not declare itself safe.
class VXViewTestUnsafe : public VXPatch {
    VX_PATCH_CLASS(VXViewTestUnsafe, VXPatch)
};
VX_REGISTER_PATCH_CLASS(VXViewTestUnsafe)

// A processor on its parent's timebase whose output is the time it ran at.
class VXViewTestClock : public VXPatch {
    VX_PATCH_CLASS(VXViewTestClock, VXPatch)
public:
    // The string is the key under which the port is known, and the member pointer ties it to the
    // field below. The class declares itself safe, which the class above leaves out.
    static void describeClass(VXPatchClassBuilder& c) {
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.port("outputTime", &VXViewTestClock::outputTime);
    }
    // Writing the time to a port makes visible which evaluation a published output came from.
    bool execute(VXContext*, double time, const KsDictionary&) override {
        outputTime->setDoubleValue(time);
        return true;
    }
    // Null until the port has been made from the description above, so it can be used on a
    // finished node only.
    VXNumberPort* outputTime = nullptr;
};
VX_REGISTER_PATCH_CLASS(VXViewTestClock)

namespace {

// A headless application, a visible 64 x 48 window and a playback view filling it, playing a root
// patch that clears to red.
class VXViewFixture : public ::testing::Test {
protected:
    // The application is in place before the window is made, and the view has its patch before it
    // enters the window. Rendering isn't started here, as several tests look at a view that has
    // not begun.
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRectMake(0, 0, 64, 48), KsTitledWindowMask);
        view = VXView::make(DyRectMake(0, 0, 64, 48));
        root = GFNode::make<VXPatch>();
        clear = GFNode::make<VXClear>();
        ASSERT_TRUE(root->addSubpatch(clear.get()));
        clear->inputColor->setRGBA(1, 0, 0, 1);
        view->setPatch(root.get());
        window->contentView()->addSubview(view.get());
        window->makeKeyAndOrderFront();
        // Observing begins after setPatch, which posts a notification of its own, so posted starts
        // out empty. The callback captures the fixture and has to be removed before the fixture
        // goes.
        KsNotificationCenter::defaultCenter().addObserver(
            this, std::nullopt, view.get(), [this](const KsNotification& n) { posted.push_back(n.name()); });
    }
    void TearDown() override {
        KsNotificationCenter::defaultCenter().removeObserver(this);
        // The view can be missing: some tests drop it themselves, and gtest calls TearDown even
        // when SetUp ended early.
        if (view) view->stopRendering();
        // A copy leaves the view owning the general pasteboard, which would keep it alive.
        if (KsPasteboard::generalPasteboard()->owner() == view.get())
            KsPasteboard::generalPasteboard()->declareTypes({}, nullptr);
        view.reset();
        window.reset();
        KsApplication::setShared(nullptr);
        // The asynchronous test sets this default; left in place, it would let later tests in the
        // same process switch the mode on.
        KsUserDefaults::standard().removeValue("VXAsynchronousVXView");
    }
    // The image has its top row first while y counts from the bottom, so with 48 rows y = 10 is
    // read from row 37. Neither coordinate is checked, so callers have to stay inside the window.
    std::array<uint8_t, 4> pixel(int x, int y) {  // base coordinates, BGRA
        Ref<DyImage> image = window->backingImage();
        const uint8_t* p =
            image->pixels().data() + (image->height() - 1 - size_t(y)) * image->bytesPerRow() + size_t(x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // The point counts for mouse events only; its default is the centre of the view. The event is
    // tied to the fixture's window, so a test that sends one elsewhere sets the window itself.
    Ref<KsEvent> event(int32_t type, DyPoint at = {32, 24}) {
        Ref<KsEvent> e =
            type == KsKeyDown ? KsEvent::makeKeyFromKeysym(type, 0x61, 0x61, 0) : KsEvent::makeMouse(type, at);
        e->setWindow(window.get());
        return e;
    }
    Ref<KsWindow> window;
    Ref<VXView> view;
    Ref<VXPatch> root;
    Ref<VXClear> clear;
    // The names in the order in which they were posted. A test clears the list to look at one step
    // by itself.
    std::vector<std::string> posted;
};

// In the byte order blue, green, red, alpha: the clear colour (1, 0, 0, 1) reads back as 0, 0,
// 255, 255.
const std::array<uint8_t, 4> kRedBGRA{0, 0, 255, 255};

TEST(VXViewPixelFormat, TheOptionsGiveTheAttributeList) {
    using A = ZGLPixelFormatAttribute;
    // Lists are compared entry by entry, so their order counts and the closing 0 belongs to them.
    // The options aren't independent: the scissor option adds 76 to the default list, but together
    // with the single-buffered option it adds nothing, and the 5 is gone as well.
    struct Case {
        uint64_t flags;
        std::vector<int32_t> list;
    } cases[] = {
        {0, {96, 12, 24, 5, 0}},
        {VXViewOptionSoftwareRenderer, {96, 70, 0x20400, 12, 24, 5, 0}},
        {VXViewOptionNoDepthBuffer | VXViewOptionSingleBuffered, {96, 0}},
        {VXViewOptionScissorTest, {96, 12, 24, 5, 76, 0}},
        {VXViewOptionSingleBuffered | VXViewOptionScissorTest, {96, 12, 24, 0}},
        {VXViewOptionMultisampling, {96, 12, 24, 5, 59, 56, 4, 55, 1, 0}},
    };
    for (const Case& c : cases) {
        std::vector<A> got = VXView::pixelFormatAttributes(c.flags);
        EXPECT_EQ(std::vector<int32_t>(got.begin(), got.end()), c.list) << c.flags;
    }
}

TEST_F(VXViewFixture, AFrameReachesTheWindowsBackingStore) {
    ASSERT_TRUE(view->startRendering());
    EXPECT_EQ(posted, std::vector<std::string>{VXViewDidStartRenderingNotification});
    EXPECT_TRUE(view->_hasSurface());
    // No timer has been run up to here, so the red pixel shows that startRendering draws the first
    // frame itself.
    EXPECT_EQ(pixel(10, 10), kRedBGRA);
    ASSERT_NE(view->snapshotImage(), nullptr);
    EXPECT_EQ(view->snapshotImage()->width(), 64u);
    Ref<DyImage> snapshot = ksCast<DyImage>(view->createSnapshotImageOfType("DyImage"));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->width(), 64u);
    EXPECT_EQ(snapshot->height(), 48u);
    // The whole frame has one colour, so it doesn't matter here whether row 20 is counted from the
    // top or from the bottom.
    const uint8_t* p = snapshot->pixels().data() + 20 * snapshot->bytesPerRow() + 10 * 4;
    EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), kRedBGRA);
    EXPECT_EQ(view->createSnapshotImageOfType("no such type"), nullptr);
    // A second start answers false and posts nothing.
    EXPECT_FALSE(view->startRendering());
    EXPECT_EQ(posted.size(), 1u);
    // A new colour shows once the patch is asked again.
    clear->inputColor->setRGBA(0, 1, 0, 1);
    // Setting the render time also draws a frame at that time, so the new colour can be read right
    // after the call.
    view->setRenderTime(1.0);
    EXPECT_EQ(pixel(10, 10), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    view->stopRendering();
    EXPECT_EQ(posted.back(), VXViewDidStopRenderingNotification);
    EXPECT_FALSE(view->isRendering());
}

// A frame at a given time publishes the outputs of that time, whatever the view evaluated
// before it: a frame the view's own timer left undrawn, or a look-ahead at another time.
TEST_F(VXViewFixture, AFrameAtAGivenTimePublishesThatTimesOutputs) {
    Ref<VXPatch> timed = GFNode::make<VXPatch>();
    Ref<VXViewTestClock> clock = GFNode::make<VXViewTestClock>();
    ASSERT_TRUE(timed->addSubpatch(clock.get()));
    // The clock sits inside the root patch; the proxy port publishes its output on the root under
    // the key "time", where valueForOutputKey finds it.
    ASSERT_TRUE(timed->createProxyPortWithOriginalPort(clock->outputTime, std::string("time")));
    view->setPatch(timed.get());
    ASSERT_TRUE(view->startRendering());
    // Two ways to evaluate the patch without drawing a frame at a given time, each followed by
    // such a frame.
    struct Case {
        const char* before;
        std::function<void(double)> evaluate;
    } cases[] = {
        {"an undrawn frame", [&](double t) { EXPECT_TRUE(view->render(t, nullptr)); }},
        {"a look-ahead", [&](double t) { view->nextExecutionTime(t, nullptr); }},
    };
    double time = 1;
    // Time only moves forward. The first case evaluates at 1.25, draws at 2.25, then looks ahead
    // to 3.25 and draws there; the second continues with 3.5, 4.5 and 5.5.
    for (const Case& c : cases) {
        c.evaluate(time += 0.25);
        // The evaluation by itself has already published its own time, so a stale value would show
        // up in the check after the frame.
        EXPECT_NEAR(view->valueForOutputKey("time").doubleValue(), time, 1e-9) << c.before;
        ASSERT_TRUE(view->renderAtTime(time += 1, nullptr));
        EXPECT_NEAR(view->valueForOutputKey("time").doubleValue(), time, 1e-9) << "after " << c.before;
        // The same time again reuses the evaluation and still reads that time.
        view->nextExecutionTime(time += 1, nullptr);
        ASSERT_TRUE(view->renderAtTime(time, nullptr));
        EXPECT_NEAR(view->valueForOutputKey("time").doubleValue(), time, 1e-9) << "after " << c.before;
    }
}

// A consumer taken out of a playing composition is gone from the next frame, whether the frame
// comes from the view's timer or from a display of the view, and whether a timed patch is left
// behind or the composition becomes still.
TEST_F(VXViewFixture, ARemovedConsumerIsGoneFromTheNextFrame) {
    // The sprite is green over the red clear, so the colour of one pixel tells whether the sprite
    // was drawn.
    const std::array<uint8_t, 4> green{0, 255, 0, 255};
    struct Case {
        const char* name;
        bool driven;  // the sprite's position comes from a low-frequency oscillator
        bool byDisplay;
    } cases[] = {
        {"a still sprite, the next tick", false, false},
        {"a still sprite, a display", false, true},
        {"a driven sprite, the next tick", true, false},
        {"a driven sprite, a display", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sprite is added after the clear and made large enough to cover the pixel that is
        // read.
        Ref<VXSprite> sprite = GFNode::make<VXSprite>();
        ASSERT_TRUE(root->addSubpatch(sprite.get()));
        sprite->inputWidth->setDoubleValue(4);
        sprite->inputHeight->setDoubleValue(4);
        sprite->inputColor->setRGBA(0, 1, 0, 1);
        Ref<VXLFO> lfo;
        if (c.driven) {
            lfo = GFNode::make<VXLFO>();
            ASSERT_TRUE(root->addSubpatch(lfo.get()));
            // With no amplitude the oscillator doesn't swing the sprite away from the pixel, but
            // its connection still makes the position depend on a timed patch.
            lfo->inputAmplitude->setDoubleValue(0);
            ASSERT_TRUE(root->createConnectionFromPort(lfo->outputValue, sprite->inputX));
        }
        ASSERT_TRUE(view->startRendering());
        // The tick is called directly, so the test doesn't depend on a run loop or on real time
        // passing.
        view->_renderTimer();
        // Seeing green first is needed, as red after the removal would otherwise also fit a sprite
        // that was never drawn.
        EXPECT_EQ(pixel(10, 10), green);
        // The key is read while the sprite is still in the root. The local reference keeps the
        // node itself alive after its removal.
        root->removeNodeForKey(*sprite->key());
        if (c.byDisplay) {
            // Marking the render view only asks for a display; displayIfNeeded then carries it out
            // before the pixel is read.
            view->renderView()->setNeedsDisplay(true);
            window->displayIfNeeded();
        } else {
            view->_renderTimer();
        }
        EXPECT_EQ(pixel(10, 10), kRedBGRA);
        view->stopRendering();
        // The oscillator stays for the check, being the timed patch left behind, and goes now so
        // that the next case starts with the clear alone in the shared root.
        if (lfo) root->removeNodeForKey(*lfo->key());
    }
}

TEST_F(VXViewFixture, ATimelessCompositionRunsNoTimerUntilAnEventIsQueued) {
    // Without a timebase nothing in the root changes by itself, so the first frame stays valid and
    // needs no timer after it.
    root->updateTimebase(kVXTimebaseNone);
    // With the default mask the key would not be queued, and there would be no reason for a timer
    // to start.
    view->setEventForwardingMask(KsEventMaskFromType(KsKeyDown));
    ASSERT_TRUE(view->startRendering());
    EXPECT_FALSE(view->hasTimer());
    view->keyDown(event(KsKeyDown).get());
    EXPECT_TRUE(view->hasTimer());
    ASSERT_EQ(view->eventQueue().size(), 1u);
    // The tick hands the event to one frame; with nothing left to change the timer stops again.
    view->_renderTimer();
    EXPECT_TRUE(view->eventQueue().empty());
    EXPECT_FALSE(view->hasTimer());
}

// The main thread never runs its queue or timers here: any frame after the first comes from the
// view's render queue.
TEST_F(VXViewFixture, AsynchronousFramesRunOnTheRenderQueueUnderTheGraphLock) {
    view->setAsynchronous(true);
    EXPECT_FALSE(view->isAsynchronous()) << "only the user default allows the mode";
    // The first call was refused without raising, and setting the default does not switch the mode
    // on by itself: setAsynchronous has to be called again.
    KsUserDefaults::standard().setValue("VXAsynchronousVXView", KsValue(true));
    view->setAsynchronous(true);
    ASSERT_TRUE(view->isAsynchronous());
    // The mode gives the patch a lock, which the render queue and other threads share through
    // lockGraph and unlockGraph.
    EXPECT_NE(root->lock(), nullptr);
    // Finding the text at position 0 is a test for a prefix; what follows the colon is left open.
    EXPECT_EQ(view->renderQueue()->label().rfind("VXViewAsyncRenderer:", 0), 0u);
    view->setEventForwardingMask(KsEventMaskFromType(KsKeyDown));
    ASSERT_TRUE(view->startRendering());
    EXPECT_EQ(pixel(10, 10), kRedBGRA);
    EXPECT_FALSE(view->hasTimer()) << "a still composition needs no frames";

    const std::array<uint8_t, 4> green{0, 255, 0, 255};
    // Polls up to 500 times with 10 ms between, so about 5 seconds at most. The state is read
    // under the graph lock because frames are drawn on another thread, and the lock is released
    // before the sleep so that a frame can get in.
    auto waitFor = [&](const std::array<uint8_t, 4>& colour) {
        for (int i = 0; i < 500; ++i) {
            view->lockGraph();
            bool done = view->eventQueue().empty() && !view->hasTimer() && pixel(10, 10) == colour;
            view->unlockGraph();
            if (done) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    // Holding the lock over all three steps keeps the render queue from drawing between the colour
    // and the key. It also lets the timer be seen running before a frame can take the key and stop
    // it again.
    view->lockGraph();
    clear->inputColor->setRGBA(0, 1, 0, 1);
    view->keyDown(event(KsKeyDown).get());
    EXPECT_TRUE(view->hasTimer());
    view->unlockGraph();
    EXPECT_TRUE(waitFor(green)) << "the queued key and the new colour reach a frame off the main thread";
    EXPECT_GT(view->renderTime(), 0.0);

    // Back on the main run loop the patch drops the lock and frames wait for the shared timers.
    view->setAsynchronous(false);
    // Frames no longer come from another thread, so the patch and the view are used without the
    // lock from here on.
    EXPECT_EQ(root->lock(), nullptr);
    clear->inputColor->setRGBA(1, 0, 0, 1);
    view->keyDown(event(KsKeyDown).get());
    // Leaves time for a frame that the render queue might still run. The key still being queued
    // and the pixel still green show that none came.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(view->eventQueue().size(), 1u);
    EXPECT_EQ(pixel(10, 10), green);
    // The tick that the main run loop would have delivered; it takes the key and draws the new
    // colour.
    view->_renderTimer();
    EXPECT_EQ(pixel(10, 10), kRedBGRA);

    // A patch that outlives its view keeps no lock of the view's.
    view->setAsynchronous(true);
    // The user default is still set, so the mode can be switched on again directly.
    EXPECT_NE(root->lock(), nullptr);
    view->stopRendering();
    // The superview holds a reference too, so the view has to leave it before the reset can
    // destroy the view.
    view->removeFromSuperview();
    view.reset();
    EXPECT_EQ(root->lock(), nullptr);
}

TEST_F(VXViewFixture, MotionEventsCoalesceAndOthersQueueInOrder) {
    ASSERT_TRUE(view->startRendering());
    // With a mask of 0 nothing is queued and the view does not take first responder.
    view->mouseMoved(event(KsMouseMoved).get());
    EXPECT_TRUE(view->eventQueue().empty());
    EXPECT_FALSE(view->becomeFirstResponder());
    view->setEventForwardingMask(KsAnyEventMask);
    // Three separate events, so that comparing references shows which of the two moves was kept.
    Ref<KsEvent> key = event(KsKeyDown), first = event(KsMouseMoved, {1, 1}), latest = event(KsMouseMoved, {2, 2});
    view->keyDown(key.get());
    view->mouseMoved(first.get());
    view->mouseMoved(latest.get());
    // The second move has replaced the first, so three events leave two entries: the key, then the
    // move to (2, 2).
    ASSERT_EQ(view->eventQueue().size(), 2u);
    EXPECT_EQ(view->eventQueue()[0], key);
    EXPECT_EQ(view->eventQueue()[1], latest);
    // Key downs do not coalesce.
    view->keyDown(key.get());
    EXPECT_EQ(view->eventQueue().size(), 3u);
    // A stopped view queues nothing.
    view->stopRendering();
    view->mouseMoved(first.get());
    EXPECT_TRUE(view->eventQueue().empty());
}

TEST_F(VXViewFixture, PausesNestAndMisusedCallsRaise) {
    // Gives the reason of the exception, or an empty text when the call raises nothing; the search
    // for the expected words then fails. Exceptions of other types pass through.
    auto reasonOf = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const KsException& e) {
            return e.reason();
        }
        return "";
    };
    EXPECT_NE(reasonOf([&] { view->averageFPS(); }).find("View is not rendering"), std::string::npos);
    ASSERT_TRUE(view->startRendering());
    // A resume needs a pause before it. The pauses below still count from zero after this refused
    // call.
    EXPECT_NE(reasonOf([&] { view->resumeRendering(); }).find("-resumeRendering called too many times"),
              std::string::npos);
    // Two pauses need two resumes: the view is still paused after the first and goes on after the
    // second.
    view->pauseRendering();
    view->pauseRendering();
    view->resumeRendering();
    EXPECT_TRUE(view->isPausedRendering());
    view->resumeRendering();
    EXPECT_FALSE(view->isPausedRendering());
    // A negative time raises, while a negative frame rate is taken quietly and stored as 0.
    EXPECT_NE(reasonOf([&] { view->setRenderTime(-1); }).find("time >= 0.0"), std::string::npos);
    view->setMaxRenderingFrameRate(-5);
    EXPECT_EQ(view->maxRenderingFrameRate(), 0.f);
}

TEST_F(VXViewFixture, TheMouseIsNormalisedAcrossTheRenderSubview) {
    // The window's origin is (0, 0), so the screen location is also the place in the view: 32 of
    // 64 gives 0.5 and 12 of 48 gives 0.25. The null event makes the view use the application's
    // mouse location.
    KsApplication::shared()->setMouseLocation(DyPoint{32, 12});
    DyPoint p = view->_normalizedMouseLocationWithOptionalEvent(nullptr);
    EXPECT_DOUBLE_EQ(p.x, 0.5);
    EXPECT_DOUBLE_EQ(p.y, 0.25);
    // Given an event, its own point counts and not the mouse location set above: 16 of 64 is 0.25,
    // and 48 of 48 is 1 at the top edge.
    Ref<KsEvent> e = event(KsLeftMouseDown, {16, 48});
    p = view->_normalizedMouseLocationWithOptionalEvent(e.get());
    EXPECT_DOUBLE_EQ(p.x, 0.25);
    EXPECT_DOUBLE_EQ(p.y, 1.0);
    // A render subview without area gives (0, 0), never infinities or NaN.
    view->setFrameSize(DySize{0, 0});
    p = view->_normalizedMouseLocationWithOptionalEvent(e.get());
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
}

TEST_F(VXViewFixture, FullScreenCoversTheScreenLetterboxesAndLeavesOnEscape) {
    ASSERT_TRUE(view->startRendering());
    // The ratio is set before entering, so the full-screen window has to take it over for its
    // larger area.
    view->setAspectRatio(DySize{4, 3});
    KsScreen* screen = KsScreen::mainScreen();  // 1920 x 1080 headless
    KsDictionary options{{"view.fullscreen.hidecursor", KsValue(true)}};
    view->setFullScreen(screen, &options);
    ASSERT_TRUE(view->isFullScreen());
    // Used only until Escape is sent below; after that the view has left full screen and the
    // pointer isn't touched again.
    VXFullScreenWindow* full = view->_fullScreenWindow();
    EXPECT_EQ(full->frame(), screen->frame());
    EXPECT_EQ(full->level(), KsScreenSaverWindowLevel);
    EXPECT_TRUE(full->isKeyWindow());
    EXPECT_EQ(full->firstResponder(), view->renderView());
    EXPECT_TRUE(KsApplication::shared()->isCursorHidden());
    // 4:3 in 1920 x 1080 is 1440 wide from x = 240: its left edge is x = 0, the bars are outside 0 to 1.
    KsApplication::shared()->setMouseLocation(DyPoint{240, 540});
    DyPoint p = view->_normalizedMouseLocationWithOptionalEvent(nullptr);
    EXPECT_NEAR(p.x, 0, 1e-9);
    EXPECT_NEAR(p.y, 0.5, 1e-9);
    // The left edge is x = 240 and the width 1440, so 100 gives (100 - 240) / 1440, about -0.1.
    // The value isn't clamped, and a composition can tell that the mouse is over a bar.
    KsApplication::shared()->setMouseLocation(DyPoint{100, 540});
    EXPECT_LT(view->_normalizedMouseLocationWithOptionalEvent(nullptr).x, 0);
    // A second entry does nothing; other keys reach the composition, Escape leaves.
    view->setFullScreen(screen, nullptr);
    view->setEventForwardingMask(KsEventMaskFromType(KsKeyDown));
    Ref<KsEvent> a = KsEvent::makeKeyFromKeysym(KsKeyDown, 0x61, 0x61, 0);
    a->setWindow(full);
    // Sent through the application, not to the view, so the key has to find its way from the
    // full-screen window to the view's queue.
    KsApplication::shared()->sendEvent(a.get());
    EXPECT_EQ(view->eventQueue().size(), 1u);
    Ref<KsEvent> escape = KsEvent::makeKeyFromKeysym(KsKeyDown, 0xff1b, 0xff1b, 0);
    escape->setWindow(full);
    KsApplication::shared()->sendEvent(escape.get());
    EXPECT_FALSE(view->isFullScreen());
    EXPECT_FALSE(KsApplication::shared()->isCursorHidden());
    // The render view had moved into the full-screen window and is now back under its own view.
    EXPECT_EQ(view->renderView()->superview(), view.get());
    // One entry and one exit: the second setFullScreen posted nothing, and playback was neither
    // stopped nor started again on the way.
    EXPECT_EQ(posted,
              (std::vector<std::string>{VXViewDidStartRenderingNotification, VXViewDidEnterFullScreenNotification,
                                        VXViewDidExitFullScreenNotification}));
    EXPECT_THROW(VXFullScreenWindow::makeWithScreen(nullptr), KsException);
}

TEST_F(VXViewFixture, TheBackgroundPaintsTheBandsOutsideTheRenderSubview) {
    view->setBackgroundColor(KsRGBA{0, 1, 0, 1});
    ASSERT_TRUE(view->startRendering());
    // The largest square in 64 x 48 has a side of 48, which leaves (64 - 48) / 2 = 8 on the left
    // and on the right.
    view->setAspectRatio(DySize{1, 1});  // 48 x 48 centred: bars of 8 on each side
    EXPECT_EQ(view->renderView()->frame(), DyRectMake(8, 0, 48, 48));
    // The display paints the background, then the new render time draws the frame into the
    // narrower subview. The pixels at x = 3 and x = 60 lie in the bands, the one at 32 in the
    // frame.
    window->display();
    view->setRenderTime(2.0);
    EXPECT_EQ(pixel(3, 24), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(60, 24), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(32, 24), kRedBGRA);
    // The same quotient again changes nothing.
    view->setAspectRatio(DySize{2, 2});
    // 2:2 has the same quotient as 1:1, and the stored size stays the earlier one instead of
    // taking the new numbers.
    EXPECT_EQ(view->aspectRatio(), (DySize{1, 1}));
}

TEST_F(VXViewFixture, AFileThatIsNotACompositionKeepsTheCurrentPatch) {
    // mkstemp writes the name it chose into this array, so it can't be a string literal.
    char path[] = "/tmp/vxview-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "not a composition", 17), 17);
    close(fd);
    // The first path can be read but holds something else, the second doesn't exist. Both answer
    // false, and neither disturbs the patch or posts anything.
    EXPECT_FALSE(view->loadCompositionFromFile(path));
    EXPECT_FALSE(view->loadCompositionFromFile("/nonexistent/x.vxc"));
    unlink(path);
    EXPECT_EQ(view->patch(), root.get());
    EXPECT_TRUE(posted.empty());
    view->setPatch(root.get());  // the current patch: nothing posted
    EXPECT_TRUE(posted.empty());
}

TEST_F(VXViewFixture, TheBackReferenceIsAWeakHandleHiddenFromPlugIns) {
    VXOpenGLContext* context = view->renderingContext();
    ASSERT_NE(context, nullptr);
    // Keeps the context, and the dictionary in it, usable after the view has been dropped further
    // down.
    Ref<VXOpenGLContext> keep(context);
    const KsValue* entry = context->userInfo().find(".VXView");
    ASSERT_NE(entry, nullptr);
    Ref<VXViewHandle> handle(dynamic_cast<VXViewHandle*>(entry->object().get()));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->view(), view);
    // An entry of another kind, to show that userInfo leaves out the back reference alone and not
    // everything.
    context->userInfo().set("visible", KsValue(1));
    KsDictionary seen = view->userInfo();
    EXPECT_FALSE(seen.contains(".VXView"));
    EXPECT_TRUE(seen.contains("visible"));
    view->removeFromSuperview();
    // This destroys the view although the handle is still held, so the handle doesn't keep it
    // alive; from then on it answers null.
    view.reset();
    EXPECT_EQ(handle->view(), nullptr);
}

TEST_F(VXViewFixture, DroppingThePatchPurgesTheImageManagerOnlyWhenNoClientNeedsIt) {
    VXImageManager* manager = view->renderingContext()->imageManager();
    ASSERT_NE(manager, nullptr);
    // The round with a second client comes first: the resource has to survive there and to be gone
    // in the round where the view was alone.
    for (bool foreignClient : {true, false}) {
        // The patch has to be set again in each round, because dropping it is what sets off the
        // purge.
        view->setPatch(root.get());
        Ref<KsObject> resource = makeRef<KsObject>(), other = makeRef<KsObject>();
        manager->imageCache()->addResource(resource.get(), 1, 1, nullptr, 0);
        if (foreignClient) manager->registerClient(other.get());
        view->setPatch(nullptr);
        EXPECT_EQ(manager->imageCache()->copyAnyResource() == nullptr, !foreignClient) << foreignClient;
        if (foreignClient) manager->unregisterClient(other.get());
        // Clears what the first round kept, so the second starts with an empty cache.
        manager->purgeResources();
    }
}

TEST_F(VXViewFixture, InteractivityGoesToTheContextsEventManager) {
    VXEventManager* manager = view->renderingContext()->eventManager();
    ASSERT_NE(manager, nullptr);
    // Runs through both directions of the switch, including on again after off, and reads the
    // result from the manager each time.
    for (bool on : {true, false, true}) {
        view->setInteractive(on);
        EXPECT_EQ(manager->interactive(), on);
    }
}

TEST_F(VXViewFixture, CopyPutsATIFFOfTheFrameOnTheGeneralPasteboard) {
    ASSERT_TRUE(view->startRendering());
    ASSERT_TRUE(view->copyToPasteboard());
    KsPasteboard* board = KsPasteboard::generalPasteboard();
    // The pasteboard now refers to the view as its owner, which the fixture's TearDown has to
    // undo.
    EXPECT_EQ(board->owner(), view.get());
    const KsBytes* tiff = board->dataForType(KsPasteboardTypeTIFF);
    ASSERT_NE(tiff, nullptr);
    ASSERT_GT(tiff->size(), 8u);
    // A TIFF begins with its byte order, as II or MM, and either is accepted.
    EXPECT_TRUE(((*tiff)[0] == 'I' && (*tiff)[1] == 'I') || ((*tiff)[0] == 'M' && (*tiff)[1] == 'M'));
    // A missing tool marks the test as skipped here, but the checks above have run by then.
    if (system("command -v tiffinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "tiffinfo is not installed";
    char path[] = "/tmp/vxview-copy-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, tiff->data(), tiff->size()), ssize_t(tiff->size()));
    close(fd);
    // The status of a pipeline is that of its last command, so 0 means that grep found a line with
    // the size of the view.
    std::string command = std::string("tiffinfo ") + path + " 2>&1 | grep -q 'Image Width: 64 Image Length: 48'";
    EXPECT_EQ(system(command.c_str()), 0);
    unlink(path);
}

TEST_F(VXViewFixture, ADisabledViewMakesNoContextsAndPaintsItsEraseColour) {
    Ref<VXView> disabled = VXView::make(DyRectMake(0, 0, 64, 48), VXViewOptionRenderingDisabled);
    EXPECT_EQ(disabled->renderingContext(), nullptr);
    EXPECT_EQ(disabled->openGLContext(), nullptr);
    // The render view is still made, so there is something to paint the erase colour even without
    // a context.
    ASSERT_NE(disabled->renderView(), nullptr);
    disabled->setPatch(root.get());
    EXPECT_FALSE(disabled->startRendering());
    // The fixture's view fills the same area and would otherwise share it with the disabled one.
    view->removeFromSuperview();
    disabled->setEraseColor(KsRGBA{0, 0, 1, 1});
    window->contentView()->addSubview(disabled.get());
    window->display();
    // The erase colour is blue, whose byte comes first in this order.
    EXPECT_EQ(pixel(10, 10), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST_F(VXViewFixture, SavedCompositionsLoadBackAndRestartAPlayingView) {
    ASSERT_TRUE(view->startRendering());
    char dir[] = "/tmp/vxview-save-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/saved.vxc";
    ASSERT_TRUE(view->saveCompositionToFile(file));
    // A missing folder isn't created by saving; the call answers false.
    EXPECT_FALSE(view->saveCompositionToFile(std::string(dir) + "/missing/folder/x.vxc"));
    posted.clear();
    bool stateOK = false;
    ASSERT_TRUE(view->loadCompositionFromFile(file, &stateOK));
    unlink(file.c_str());
    rmdir(dir);
    EXPECT_NE(view->patch(), root.get());
    EXPECT_TRUE(view->isRendering());  // restarted on the new patch
    // The restart is silent: the view is rendering again, yet only the change of patch was posted,
    // with neither a stop nor a start.
    EXPECT_EQ(posted, std::vector<std::string>{VXViewDidSetPatchNotification});
    EXPECT_EQ(pixel(10, 10), kRedBGRA);
    // The inputs' property list round-trips; without a patch it raises.
    KsDictionary inputs = view->propertyListFromInputValues();
    EXPECT_TRUE(view->setInputValuesWithPropertyList(inputs));
    // Setting no patch while rendering stops, then says so.
    posted.clear();
    // Here the stop is posted, and before the change of patch, so an observer hears of it first.
    view->setPatch(nullptr);
    EXPECT_EQ(posted, (std::vector<std::string>{VXViewDidStopRenderingNotification, VXViewDidSetPatchNotification}));
    EXPECT_THROW(view->propertyListFromInputValues(), KsException);
    EXPECT_THROW(view->valueForInputKey("nothing"), KsException);
}

TEST_F(VXViewFixture, BecomingLayerBackedContinuesTheCompositionTimeBothWays) {
    // Only a loaded composition makes a backing layer.
    EXPECT_EQ(view->makeBackingLayer(), nullptr);
    std::optional<KsDictionary> dictionary = VXPatchToComposition(root.get());
    ASSERT_TRUE(dictionary);
    ASSERT_TRUE(view->loadComposition(VXComposition::initWithComposition(&*dictionary).get()));
    ASSERT_TRUE(view->startRendering());
    view->setRenderTime(10.0);
    EXPECT_EQ(view->renderTime(), 10.0);
    // Switching to a layer takes down the render view and its context, so pointers to them must
    // not be kept across this call.
    view->setWantsLayer(true);
    VXCompositionLayer_VXViewBacking* layer = view->_backingLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(view->renderView(), nullptr);  // no surface of its own while layer-backed
    EXPECT_EQ(view->openGLContext(), nullptr);
    // The layer runs on a clock of its own; subtracting the offset gives the composition's time.
    // It continues from 10, and the upper bound allows up to a second for the switch.
    double layerTime = layer->currentLocalTime() - layer->beginTimeOffset();
    EXPECT_GE(layerTime, 10.0);
    EXPECT_LT(layerTime, 11.0);
    // Pausing goes to the layer.
    view->pauseRendering();
    EXPECT_TRUE(layer->isPausedRendering());
    view->resumeRendering();
    EXPECT_FALSE(layer->isPausedRendering());
    // Back to a surface: the next frames continue from the layer's time.
    view->setWantsLayer(false);
    ASSERT_NE(view->renderView(), nullptr);
    ASSERT_NE(view->openGLContext(), nullptr);
    EXPECT_TRUE(view->isRendering());
    // The -1 isn't taken as a time here, unlike in setRenderTime, which raises on it: the render
    // time that results lies between 10 and 11, on the view's own clock.
    ASSERT_TRUE(view->render(-1, nullptr));
    EXPECT_GE(view->renderTime(), 10.0);
    EXPECT_LT(view->renderTime(), 11.0);
    EXPECT_EQ(pixel(10, 10), kRedBGRA);
}

TEST_F(VXViewFixture, TheSafeModeOptionMakesTheBackingLayerInSafeMode) {
    // The registry lasts as long as the process, so the class is registered once even when the
    // tests are repeated in one run.
    static std::once_flag registered;
    std::call_once(registered,
                   [] { VXPatchRegistry::patchManager()->registerNodeWithClass(VXViewTestUnsafe::staticClass()); });
    ASSERT_TRUE(root->addSubpatch(GFNode::make<VXViewTestUnsafe>().get()));
    std::optional<KsDictionary> dictionary = VXPatchToComposition(root.get());
    ASSERT_TRUE(dictionary);
    ASSERT_TRUE(view->loadComposition(VXComposition::initWithComposition(&*dictionary).get()));
    const std::string refusal = "Patch class \"VXViewTestUnsafe\" is not allowed in safe mode";
    for (bool safe : {false, true}) {
        // Only this one bit is switched. The cast comes before the complement so that the mask
        // keeps all the other bits of the 64.
        view->setOptionFlags(safe ? view->optionFlags() | VXViewOptionSafeMode
                                  : view->optionFlags() & ~uint64_t(VXViewOptionSafeMode));
        // A capture of its own for each round, so a refusal logged in one can't count in the
        // other.
        vxtest::LogCapture log;
        // The layer is made either way; the refusal of the patch class shows in the log, not in
        // the result.
        EXPECT_NE(view->makeBackingLayer(), nullptr);
        EXPECT_EQ(log.containsText(refusal), safe);
        // The level is back at 0 after each layer, so safe mode doesn't carry over to what is
        // loaded next.
        EXPECT_EQ(SafeModeLevel(), 0u);
    }
}

TEST_F(VXViewFixture, TheSurfaceFollowsTheWindowOnAndOffScreen) {
    // Started before it has a surface: view and patch wait paused at time 0.
    Ref<VXView> early = VXView::make(DyRectMake(0, 0, 64, 48));
    Ref<VXPatch> own = GFNode::make<VXPatch>();
    Ref<VXClear> red = GFNode::make<VXClear>();
    ASSERT_TRUE(own->addSubpatch(red.get()));
    red->inputColor->setRGBA(1, 0, 0, 1);
    early->setPatch(own.get());
    ASSERT_TRUE(early->startRendering());
    EXPECT_TRUE(early->isPausedRendering());
    EXPECT_TRUE(own->isPausedRendering());
    EXPECT_EQ(early->renderTime(), 0.0);
    // Makes room for the new view, which covers the same area of the window.
    view->removeFromSuperview();
    // Entering the window brings the surface, which ends the pause of both view and patch and
    // draws a first frame without a tick.
    window->contentView()->addSubview(early.get());
    EXPECT_TRUE(early->_hasSurface());
    EXPECT_FALSE(early->isPausedRendering());
    EXPECT_FALSE(own->isPausedRendering());
    EXPECT_EQ(pixel(10, 10), kRedBGRA);
    // Ordering the window out stops; ordering it in starts again only with autostart.
    window->orderOut();
    EXPECT_FALSE(early->isRendering());
    EXPECT_FALSE(early->_hasSurface());
    window->orderFront();
    EXPECT_TRUE(early->_hasSurface());
    EXPECT_FALSE(early->isRendering());
    window->orderOut();
    // Set while the window is out, so it takes effect when the window is ordered in again.
    early->setAutostartsRendering(true);
    window->orderFront();
    EXPECT_TRUE(early->isRendering());
    // The play action toggles between pausing and resuming; stop stops.
    EXPECT_TRUE(early->tryToPerform("play:", nullptr));
    EXPECT_TRUE(early->isPausedRendering());
    EXPECT_TRUE(early->renderView()->tryToPerform("play:", nullptr));  // up the chain to the view
    EXPECT_FALSE(early->isPausedRendering());
    EXPECT_TRUE(early->tryToPerform("stop:", nullptr));
    EXPECT_FALSE(early->isRendering());
    // TearDown stops only the fixture's own view, so this one is stopped here. The action above
    // has already done it, and a second stop is accepted.
    early->stopRendering();
}

TEST_F(VXViewFixture, TheKeyedArchiveRoundTripsThroughTheClassRestrictedUnarchiver) {
    Ref<VXView> v = VXView::make(DyRectMake(1, 2, 30, 20), VXViewOptionNoDepthBuffer | VXViewOptionLoadAttributes);
    v->setPatch(root.get());
    v->setAspectRatio(DySize{4, 3});
    v->setAllowsDragIn(true);
    v->setMaxRenderingFrameRate(30);
    v->setAutostartsRendering(true);
    v->setEventForwardingMask(KsEventMaskFromType(KsKeyDown));
    v->setEraseColor(KsRGBA{0.5, 0.25, 0, 1});
    v->setBackgroundColor(KsRGBA{0, 0, 1, 1});
    v->setBackgroundCheckerboardSize(50);
    v->setClearsBackground(true);
    // An archive takes a value, so the view is first turned into a reference to the base class.
    std::optional<KsBytes> data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(Ref<KsObject>(v)));
    ASSERT_TRUE(data);
    std::optional<KsValue> decoded = KsKeyedUnarchiver::unarchiveObjectWithData(*data, {VXView::staticClass()});
    ASSERT_TRUE(decoded);
    // Decoding gives a reference to the base class; a result of another type would become null
    // here and fail the next check.
    Ref<VXView> back(dynamic_cast<VXView*>(decoded->object().get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame(), DyRectMake(1, 2, 30, 20));
    EXPECT_EQ(back->aspectRatio(), (DySize{4, 3}));
    EXPECT_TRUE(back->allowsDragIn());
    // Not set above, so the two drag settings must have been stored apart from each other.
    EXPECT_FALSE(back->allowsDragOut());
    EXPECT_EQ(back->maxRenderingFrameRate(), 30.f);
    EXPECT_TRUE(back->autostartsRendering());
    EXPECT_EQ(back->eventForwardingMask(), KsEventMaskFromType(KsKeyDown));
    EXPECT_EQ(back->eraseColor(), (KsRGBA{0.5, 0.25, 0, 1}));
    EXPECT_EQ(back->backgroundColor(), (KsRGBA{0, 0, 1, 1}));
    EXPECT_EQ(back->backgroundCheckerboardSize(), 50u);
    EXPECT_TRUE(back->clearsBackground());
    // The load option is this process's, not the archive's.
    EXPECT_EQ(back->optionFlags() & (VXViewOptionNoDepthBuffer | VXViewOptionLoadAttributes),
              uint64_t(VXViewOptionNoDepthBuffer));
    // A directly set patch was archived as a composition: it decodes loaded, surface-backed.
    ASSERT_NE(back->loadedComposition(), nullptr);
    ASSERT_NE(back->patch(), nullptr);
    // The single subpatch is the clear that the fixture put into the root, so the content came
    // along and not just an empty patch.
    EXPECT_EQ(back->patch()->subpatches().size(), 1u);
    // The decoded view has its render view and context before it has been in any window.
    ASSERT_NE(back->renderView(), nullptr);
    EXPECT_NE(back->renderingContext(), nullptr);
    // Outside the allowed classes nothing is made.
    EXPECT_FALSE(KsKeyedUnarchiver::unarchiveObjectWithData(*data, {VXComposition::staticClass()}));
    // Only keyed coders.
    EXPECT_THROW(KsArchiver::archivedDataWithRootObject(KsValue(Ref<KsObject>(v))), KsException);
}

}  // namespace

namespace {

TEST_F(VXViewFixture, AViewBoundToAPatchControllerLeavesItsPatchToTheController) {
    std::vector<std::string> bindings = view->exposedBindings();
    EXPECT_EQ(bindings, std::vector<std::string>{"patch"});
    EXPECT_EQ(view->valueClassForBinding("patch"), "VXPatch");
    Ref<VXPatchController> controller = VXPatchController::make();
    ASSERT_TRUE(view->startRendering());
    // Binding takes effect at once and replaces the root that was playing; the fixture's reference
    // keeps the root for later.
    view->bind("patch", controller.get(), "patch");
    // Binding shows the controller's patch (none yet).
    EXPECT_EQ(view->patch(), nullptr);

    char dir[] = "/tmp/vxview-bind-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::optional<KsDictionary> saved = VXPatchToComposition(root.get());
    ASSERT_TRUE(saved);
    const std::string file = std::string(dir) + "/bound.vxc";
    ASSERT_TRUE(VXCompositionToFile(&*saved, file));
    // Each way of loading hands the new patch to the controller, and the view plays it; the load
    // says once that it set the patch.
    struct Load {
        const char* how;
        std::function<bool()> load;
    } loads[] = {
        {"a file", [&] { return view->loadCompositionFromFile(file, nullptr); }},
        {"a composition", [&] { return view->loadComposition(VXComposition::compositionWithFile(file).get()); }},
        {"a dictionary", [&] { return view->loadCompositionDictionary(*saved, nullptr, nullptr); }},
    };
    // The controller's patch from the load before. Each load has to bring a new patch, not leave
    // the earlier one in place.
    VXPatch* before = nullptr;
    for (const Load& l : loads) {
        SCOPED_TRACE(l.how);
        posted.clear();
        ASSERT_TRUE(l.load());
        ASSERT_NE(controller->patch(), nullptr);
        EXPECT_NE(controller->patch(), before);
        EXPECT_EQ(view->patch(), controller->patch());
        before = controller->patch();
        // The patch passes through the controller and comes back to the view, so a second
        // notification could arise on the way; exactly one is expected.
        EXPECT_EQ(std::count(posted.begin(), posted.end(), std::string(VXViewDidSetPatchNotification)), 1);
    }
    // The controller's own changes reach the view; unbound, loads are the view's alone.
    controller->setPatch(root.get());
    EXPECT_EQ(view->patch(), root.get());
    // From here on the controller keeps the root it was given, while the next load changes the
    // view alone.
    view->unbind("patch");
    ASSERT_TRUE(view->loadCompositionFromFile(file, nullptr));
    EXPECT_EQ(controller->patch(), root.get());
    EXPECT_NE(view->patch(), root.get());
    unlink(file.c_str());
    rmdir(dir);
}

TEST_F(VXViewFixture, BackgroundPixelShapeAndCleanApertureReachTheRenderingContext) {
    // Whatever its argument, drawsBackground switches the checkerboard background on.
    view->setDrawsBackground(false);
    EXPECT_TRUE(view->drawsBackground());
    EXPECT_TRUE(view->clearsBackground());
    EXPECT_EQ(view->backgroundCheckerboardSize(), 50u);
    EXPECT_EQ(view->eraseColor(), (KsRGBA{0.85, 0.85, 0.85, 1}));
    // A composition that draws nothing shows the checkerboard: light grey up to x = 50 (all the
    // view's height), then a white square.
    Ref<VXPatch> nothing = GFNode::make<VXPatch>();
    // The clock gives the root a patch to run that draws nothing, so what shows is the background.
    ASSERT_TRUE(nothing->addSubpatch(GFNode::make<VXViewTestClock>().get()));
    view->setPatch(nothing.get());
    ASSERT_TRUE(view->startRendering());
    ASSERT_TRUE(view->renderAtTime(0, nullptr));
    window->display();
    // The grey of 0.85 gives 0.85 x 255 = 216.75, rounded to 217. With squares of 50, x = 10 lies
    // in the first and x = 55 in the second, while y = 40 is still in the first row.
    EXPECT_EQ(pixel(10, 10), (std::array<uint8_t, 4>{217, 217, 217, 255}));
    EXPECT_EQ(pixel(10, 40), pixel(10, 10));
    EXPECT_EQ(pixel(55, 10), (std::array<uint8_t, 4>{255, 255, 255, 255}));

    EXPECT_EQ(view->pixelAspectRatio(), (DySize{1, 1}));
    view->setPixelAspectRatio(DySize{2, 1});
    EXPECT_EQ(view->pixelAspectRatio(), (DySize{2, 1}));
    EXPECT_EQ(view->renderingContext()->pixelAspectRatio(), (DySize{2, 1}));
    // The quotient in the message isn't the whole rule: 1 / 0 is infinite and -2 / -1 is 2, both
    // above 0, yet both are refused with the same text. Infinity over infinity and NaN compare as
    // not greater than 0.
    for (DySize bad :
         {DySize{0, 1}, DySize{1, 0}, DySize{-1, 1}, DySize{-2, -1}, DySize{NAN, 1}, DySize{INFINITY, INFINITY}}) {
        SCOPED_TRACE(bad.width);
        try {
            view->setPixelAspectRatio(bad);
            ADD_FAILURE() << "accepted " << bad.width << " x " << bad.height;
        } catch (const KsException& e) {
            EXPECT_NE(e.reason().find(
                          "Argument \"aspectRatio\" does not verify \"aspectRatio.width / aspectRatio.height > 0.0\""),
                      std::string::npos)
                << e.reason();
        }
        // A refused value leaves the earlier 2:1 in place, so the check comes before anything is
        // stored.
        EXPECT_EQ(view->pixelAspectRatio(), (DySize{2, 1}));
    }

    view->setCleanAperture(DyRectMake(4, 4, 32, 24));
    EXPECT_EQ(view->cleanAperture(), DyRectMake(4, 4, 32, 24));
    EXPECT_EQ(view->renderingContext()->cleanAperture(), DyRectMake(4, 4, 32, 24));
    // A rectangle without width counts as no aperture: the origin and the height are reset with
    // it, in the view as in the context.
    view->setCleanAperture(DyRectMake(4, 4, 0, 24));
    EXPECT_EQ(view->cleanAperture(), DyRectMake(0, 0, 0, 0));
    EXPECT_EQ(view->renderingContext()->cleanAperture(), DyRectMake(0, 0, 0, 0));
}

TEST_F(VXViewFixture, TheSurfaceGoingAndComingBackIsLoggedAtDebuggingLevelEight) {
    ASSERT_TRUE(view->startRendering());
    // The level is shared by the whole process, so the old value is taken out in the same step
    // that sets the new one.
    const int64_t level = GFDebuggingLevelValue.exchange(8);
    {
        vxtest::LogCapture debug(vxtest::LogCapture::Debug);
        // The two steps are called directly, without ordering the window out, so the view pauses
        // and resumes here and isn't stopped.
        view->_surfaceWillGoAway();
        EXPECT_TRUE(view->isPausedRendering());
        view->_surfaceDidComeBack();
        EXPECT_FALSE(view->isPausedRendering());
        EXPECT_EQ(debug.countContaining(": Surface will go away"), 1u);
        EXPECT_EQ(debug.countContaining(": Surface did come back"), 1u);
    }
    // The checks above don't end the test when they fail, so the old level is put back in any
    // case.
    GFDebuggingLevelValue.store(level);
}

}  // namespace
