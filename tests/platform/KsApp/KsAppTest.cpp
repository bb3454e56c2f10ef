#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsTimer.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsKeysym.h"
#include "platform/KsApp/KsOpenGL.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/KsApp/KsView.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/GLTestSupport.h"

namespace {

// A fresh headless application per test, so that windows, the queue and the beep count start
// empty.
class KsAppFixture : public ::testing::Test {
protected:
    void SetUp() override { KsApplication::setShared(makeRef<KsApplication>("headless")); }
    void TearDown() override { KsApplication::setShared(nullptr); }
    KsApplication* app() { return KsApplication::shared(); }
};

// Records what reaches it and fills what it draws with one colour.
class RecordingView : public KsView {
public:
    explicit RecordingView(DyRect frame, bool flipped = false, KsRGBA fill = {1, 0, 0, 1})
        : KsView(frame), flipped_(flipped), fill_(fill) {}
    bool isFlipped() const override { return flipped_; }
    bool acceptsFirstResponder() const override { return accepts; }
    void drawRect(DyRect dirty) override {
        drawn.push_back(dirty);
        DyContextSetRGBFillColor(currentContext(), fill_.r, fill_.g, fill_.b, fill_.a);
        DyContextFillRect(currentContext(), dirty);
    }
    void mouseDown(KsEvent* e) override { log.push_back("down " + name), (void)e; }
    void mouseDragged(KsEvent*) override { log.push_back("drag " + name); }
    void mouseUp(KsEvent*) override { log.push_back("up " + name); }
    void keyDown(KsEvent* e) override {
        if (e->keyCode() == KsKeyCodeEscape && stopsModal) {
            KsApplication::shared()->stopModalWithCode(42);
            return;
        }
        if (handlesKeys) {
            log.push_back("key " + name);
            if (redrawsOnKeys) setNeedsDisplay(true);
        } else
            KsView::keyDown(e);
    }
    std::vector<DyRect> drawn;
    std::vector<std::string> log;
    std::string name = "view";
    bool accepts = true;
    bool handlesKeys = true;
    bool stopsModal = false;
    bool redrawsOnKeys = false;

private:
    bool flipped_;
    KsRGBA fill_;
};

// BGRA of the backing image at (x, y) in base coordinates (y up).
std::array<uint8_t, 4> pixelAt(KsWindow* window, int x, int y) {
    Ref<DyImage> image = window->backingImage();
    size_t row = image->height() - 1 - size_t(y);
    const uint8_t* p = image->pixels().data() + row * image->bytesPerRow() + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(KsKeysym, MapsKeysToCodesAndCharactersFromOneTable) {
    struct Case {
        uint32_t keysym, plain;
        uint16_t code;
        std::u16string chars, unmodified;
        bool function;
    } cases[] = {
        {0xff1b, 0xff1b, 53, u"\x1b", u"\x1b", false},                         // Escape
        {0xff0d, 0xff0d, 36, u"\r", u"\r", false},                             // Return
        {0xff09, 0xff09, 48, u"\t", u"\t", false},                             // Tab
        {0x20, 0x20, 49, u" ", u" ", false},                                   // space
        {0xff08, 0xff08, 51, u"\x7f", u"\x7f", false},                         // BackSpace: delete backward
        {0xffff, 0xffff, 117, u"\uF728", u"\uF728", true},                     // Delete: forward delete
        {0xff51, 0xff51, 123, u"\uF702", u"\uF702", true},                     // Left
        {0xff53, 0xff53, 124, u"\uF703", u"\uF703", true},                     // Right
        {0xff54, 0xff54, 125, u"\uF701", u"\uF701", true},                     // Down
        {0xff52, 0xff52, 126, u"\uF700", u"\uF700", true},                     // Up
        {0xffbe, 0xffbe, 122, u"\uF704", u"\uF704", true},                     // F1
        {0xffcc, 0xffcc, 113, u"\uF712", u"\uF712", true},                     // F15
        {0xff6a, 0xff6a, 114, u"\uF746", u"\uF746", true},                     // Help
        {0x3d, 0x3d, 24, u"=", u"=", false},                                   // =
        {0xffbd, 0xffbd, 81, u"=", u"=", false},                               // keypad =
        {0x41, 0x61, 0, u"A", u"a", false},                                    // Shift+a
        {0x21, 0x31, 18, u"!", u"1", false},                                   // Shift+1
        {0xe9, 0xe9, KsKeyCodeNone, u"\u00e9", u"\u00e9", false},              // a Latin-1 letter without a key code
        {0x010020ac, 0x010020ac, KsKeyCodeNone, u"\u20ac", u"\u20ac", false},  // a Unicode keysym
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keysym);
        Ref<KsEvent> e = KsEvent::makeKeyFromKeysym(KsKeyDown, c.keysym, c.plain, 0);
        EXPECT_EQ(e->keyCode(), c.code);
        EXPECT_EQ(e->characters(), c.chars);
        EXPECT_EQ(e->charactersIgnoringModifiers(), c.unmodified);
        EXPECT_EQ(bool(e->modifierFlags() & KsFunctionKeyMask), c.function);
    }
    EXPECT_EQ(KsKeysymForKeyCode(KsKeyCodeEscape), 0xff1bu);
    EXPECT_EQ(KsKeysymForKeyCode(KsKeyCodeLeftArrow), 0xff51u);
    EXPECT_EQ(KsKeysymForKeyCode(122), 0xffbeu);
    EXPECT_EQ(KsKeysymLookup(0xffe3).characters, u"");  // Control_L produces nothing
}

TEST(KsKeysym, LinuxModifiersReportControlAsCommandAndSuperAsControl) {
    struct Case {
        unsigned state;
        uint64_t flags;
    } cases[] = {
        {0x1, KsShiftKeyMask},
        {0x2, KsAlphaShiftKeyMask},
        {0x4, KsCommandKeyMask},
        {0x8, KsAlternateKeyMask},
        {0x40, KsControlKeyMask},
        {0x4 | 0x1, KsCommandKeyMask | KsShiftKeyMask},
        {0x10, 0},  // Num Lock reports nothing
    };
    for (const Case& c : cases) EXPECT_EQ(KsModifierFlagsFromX11State(c.state), c.flags) << c.state;
    EXPECT_EQ(KsShiftKeyMask, 0x20000u);
    EXPECT_EQ(KsCommandKeyMask, 0x100000u);
    EXPECT_EQ(KsFunctionKeyMask, 0x800000u);
}

TEST(KsScreen, HeadlessScreenListsAreParsedOrRefused) {
    std::vector<DyRect> one = KsScreen::parseHeadlessScreens("1920x1080");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], DyRectMake(0, 0, 1920, 1080));
    std::vector<DyRect> two = KsScreen::parseHeadlessScreens("800x600,1280x1024");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1], DyRectMake(800, 0, 1280, 1024));  // placed to the right
    std::vector<DyRect> placed = KsScreen::parseHeadlessScreens("640x480+-640+100");
    EXPECT_EQ(placed[0], DyRectMake(-640, 100, 640, 480));
    for (const char* bad :
         {"", "1920", "1920x", "0x100", "100x100,", "axb", "100x100+5", "100x100-5-5", "9999999x10"}) {
        SCOPED_TRACE(bad);
        try {
            KsScreen::parseHeadlessScreens(bad);
            ADD_FAILURE() << "accepted";
        } catch (const KsException& e) {
            EXPECT_EQ(e.name(), KsInvalidArgumentException);
            EXPECT_NE(e.reason().find("VEXILO_HEADLESS_SCREENS"), std::string::npos);
        }
    }
}

TEST_F(KsAppFixture, ScreensHaveNumbersAndTheBackendComesFromItsName) {
    ASSERT_FALSE(app()->screens().empty());
    KsScreen* main = KsScreen::mainScreen();
    EXPECT_EQ(main->deviceDescription().findInt(KsScreenNumberKey), std::optional<int64_t>(1));
    EXPECT_EQ(main->backingScaleFactor(), 1.0);
    EXPECT_EQ(app()->backendName(), "headless");
    try {
        makeRef<KsApplication>("wayland");
        ADD_FAILURE() << "accepted";
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), KsInvalidArgumentException);
        EXPECT_NE(e.reason().find("wayland"), std::string::npos);
    }
}

TEST_F(KsAppFixture, AnEmptyHeadlessQueueRaisesInsteadOfWaiting) {
    try {
        app()->nextEventMatchingMask(KsAnyEventMask, KsRunLoopDistantFuture, KsDefaultRunLoopMode, true);
        ADD_FAILURE() << "returned";
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), KsInternalInconsistencyException);
        EXPECT_EQ(e.reason(), "headless event queue is empty");
    }
    // A read with a date in the past polls.
    EXPECT_EQ(app()->nextEventMatchingMask(KsAnyEventMask, 0, KsDefaultRunLoopMode, true), nullptr);
    // A modal run on an empty queue raises too.
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 50, 50), KsTitledWindowMask);
    EXPECT_THROW(app()->runModalForWindow(w.get()), KsException);
    EXPECT_EQ(app()->modalWindow(), nullptr);
}

TEST_F(KsAppFixture, TimedHeadlessReadsSleepToANearDateAndRaiseForAFarOne) {
    // Near: the read sleeps to the date and answers nothing, without spinning on the processor.
    auto cpu = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    double started = KsClock::absoluteTime(), cpuBefore = cpu();
    EXPECT_EQ(app()->nextEventMatchingMask(KsAnyEventMask, started + 0.3, KsDefaultRunLoopMode, true), nullptr);
    EXPECT_GE(KsClock::absoluteTime() - started, 0.3);
    EXPECT_LT(cpu() - cpuBefore, 0.15) << "the read spun instead of sleeping";
    // Far (an hour, a year, the distant future): nothing can post an event, so the read raises at
    // once instead of hanging.
    for (double ahead : {3600.0, 365 * 86400.0, KsRunLoopDistantFuture - started}) {
        SCOPED_TRACE(ahead);
        double before = KsClock::absoluteTime();
        try {
            app()->nextEventMatchingMask(KsAnyEventMask, before + ahead, KsDefaultRunLoopMode, true);
            ADD_FAILURE() << "returned";
        } catch (const KsException& e) {
            EXPECT_EQ(e.reason(), "headless event queue is empty");
        }
        EXPECT_LT(KsClock::absoluteTime() - before, 5.0);
    }
}

TEST_F(KsAppFixture, EachEventIsOneUndoStepAndTrackingLoopsShowWhatEachDragChanged) {
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 100, 100), KsTitledWindowMask);
    w->makeKeyAndOrderFront();
    Ref<RecordingView> v = makeRef<RecordingView>(DyRectMake(0, 0, 100, 100));
    w->contentView()->addSubview(v.get());
    w->makeFirstResponder(v.get());
    KsUndoManager* undo = w->undoManager();
    int value = 0;
    // A key makes two changes, each registered apart: one undo takes back both.
    auto change = [&](int by) {
        value += by;
        undo->registerUndo(nullptr, [&value, by] { value -= by; });
    };
    v->handlesKeys = false;
    struct KeyView : RecordingView {
        using RecordingView::RecordingView;
        std::function<void()> onKey;
        void keyDown(KsEvent*) override { onKey(); }
    };
    Ref<KeyView> keys = makeRef<KeyView>(DyRectMake(0, 0, 100, 100));
    keys->onKey = [&] { change(1), change(10); };
    w->contentView()->addSubview(keys.get());
    w->makeFirstResponder(keys.get());
    app()->sendEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, 0x61, 0x61, 0).get());
    app()->sendEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, 0x61, 0x61, 0).get());
    EXPECT_EQ(value, 22);
    undo->undo();
    EXPECT_EQ(value, 11);
    // Outside an event each registration stays a step of its own.
    change(100);
    change(1000);
    undo->undo();
    EXPECT_EQ(value, 111);

    // A press that tracks the drags itself: each drag marks the view, which draws before the next
    // one is read, and the whole drag is one undo step.
    std::vector<size_t> drawnAtEachDrag;
    struct TrackingView : RecordingView {
        using RecordingView::RecordingView;
        std::function<void()> onDrag;
        std::vector<size_t>* seen = nullptr;
        void mouseDown(KsEvent*) override {
            const uint64_t mask = KsEventMaskFromType(KsLeftMouseDragged) | KsEventMaskFromType(KsLeftMouseUp);
            while (Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(mask, KsRunLoopDistantFuture,
                                                                                   KsEventTrackingRunLoopMode, true)) {
                if (e->type() == KsLeftMouseUp) return;
                seen->push_back(drawn.size());
                onDrag();
                setNeedsDisplay(true);
            }
        }
    };
    Ref<TrackingView> tracker = makeRef<TrackingView>(DyRectMake(0, 0, 100, 100));
    tracker->seen = &drawnAtEachDrag;
    tracker->onDrag = [&] { change(1); };
    w->contentView()->addSubview(tracker.get());
    w->displayIfNeeded();
    for (int32_t type : {KsLeftMouseDragged, KsLeftMouseDragged, KsLeftMouseDragged, KsLeftMouseUp}) {
        Ref<KsEvent> e = KsEvent::makeMouse(type, DyPoint{50, 50});
        e->setWindow(w.get());
        app()->postEvent(e.get());
    }
    Ref<KsEvent> press = KsEvent::makeMouse(KsLeftMouseDown, DyPoint{50, 50});
    press->setWindow(w.get());
    value = 0;
    app()->sendEvent(press.get());
    ASSERT_EQ(drawnAtEachDrag.size(), 3u);
    EXPECT_LT(drawnAtEachDrag[0], drawnAtEachDrag[1]);
    EXPECT_LT(drawnAtEachDrag[1], drawnAtEachDrag[2]);
    EXPECT_EQ(value, 3);
    undo->undo();
    EXPECT_EQ(value, 0);
}

TEST_F(KsAppFixture, AWindowFarLargerThanTheScreensKeepsABoundedBackingStore) {
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 100, 100), KsTitledWindowMask);
    w->makeKeyAndOrderFront();
    const double limit = KsWindow::maximumBackingSide();
    EXPECT_GE(limit, 4096.0);
    struct Case {
        double width, height;
    } cases[] = {{640, 480}, {16000, 16000}, {30000, 200}, {limit + 1, limit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        w->setFrame(DyRectMake(0, 0, c.width, c.height));
        EXPECT_EQ(w->frame().size, (DySize{c.width, c.height})) << "the window keeps its size";
        DyContext* backing = w->backingContext();
        ASSERT_TRUE(backing);
        EXPECT_EQ(double(DyBitmapContextGetWidth(backing)), std::min(c.width, limit));
        EXPECT_EQ(double(DyBitmapContextGetHeight(backing)), std::min(c.height, limit));
        w->display();
    }
}

TEST_F(KsAppFixture, ReadsWaitForTimersThatPostEvents) {
    Ref<KsTimer> timer = makeRef<KsTimer>(KsClock::absoluteTime() + 0.01, 0, false, [](KsTimer*) {
        KsApplication::shared()->postEvent(KsEvent::make(KsKeyDown).get());
    });
    KsRunLoop::current().addTimer(timer, KsDefaultRunLoopMode);
    Ref<KsEvent> e = app()->nextEventMatchingMask(KsAnyEventMask, KsRunLoopDistantFuture, KsDefaultRunLoopMode, true);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type(), KsKeyDown);
}

TEST_F(KsAppFixture, TheQueueMatchesMasksAndDiscards) {
    Ref<KsEvent> key = KsEvent::make(KsKeyDown), move = KsEvent::make(KsMouseMoved), up = KsEvent::make(KsKeyUp);
    app()->postEvent(key.get());
    app()->postEvent(move.get());
    app()->postEvent(up.get());
    EXPECT_EQ(app()->nextEventMatchingMask(KsEventMaskFromType(KsMouseMoved), 0, KsDefaultRunLoopMode, false), move);
    EXPECT_EQ(app()->queuedEventCount(), 3u);  // not dequeued
    EXPECT_EQ(app()->nextEventMatchingMask(KsEventMaskFromType(KsKeyUp), 0, KsDefaultRunLoopMode, true), up);
    app()->postEvent(KsEvent::make(KsLeftMouseDown).get(), true);
    app()->discardEventsMatchingMask(KsEventMaskFromType(KsKeyDown) | KsEventMaskFromType(KsLeftMouseDown));
    ASSERT_EQ(app()->queuedEventCount(), 1u);
    EXPECT_EQ(app()->nextEventMatchingMask(KsAnyEventMask, 0, KsDefaultRunLoopMode, true), move);
}

TEST_F(KsAppFixture, ModalRunsEndWithTheirCodeAndSessionsRunStepwise) {
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 100, 100), KsTitledWindowMask);
    Ref<RecordingView> v = makeRef<RecordingView>(DyRectMake(0, 0, 100, 100));
    v->stopsModal = true;
    v->redrawsOnKeys = true;
    w->contentView()->addSubview(v.get());
    w->makeFirstResponder(v.get());
    app()->postEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, 0x61, 0x61, 0).get());
    app()->postEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, 0xff1b, 0xff1b, 0).get());
    EXPECT_EQ(app()->runModalForWindow(w.get()), 42);
    EXPECT_EQ(v->log, std::vector<std::string>{"key view"});
    // Drawn as the window came up, and again after the key marked it: modal runs display too.
    EXPECT_EQ(v->drawn.size(), 2u);

    KsModalSession* session = app()->beginModalSession(w.get());
    EXPECT_EQ(app()->modalWindow(), w.get());
    EXPECT_EQ(app()->runModalSession(session), KsModalResponseContinue);  // empty queue: goes on
    app()->abortModal();
    EXPECT_EQ(app()->runModalSession(session), KsModalResponseAbort);
    app()->endModalSession(session);
    EXPECT_EQ(app()->modalWindow(), nullptr);
}

TEST_F(KsAppFixture, WindowsBecomeKeyAndMainOrderByLevelAndClose) {
    std::vector<std::string> seen;
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    for (const char* name : {KsWindowDidBecomeKeyNotification, KsWindowDidResignKeyNotification,
                             KsWindowWillCloseNotification, KsWindowDidOrderOffScreenNotification}) {
        center.addObserver(this, std::string(name), nullptr,
                           [&seen, name](const KsNotification&) { seen.push_back(name); });
    }
    Ref<KsWindow> a = KsWindow::make(DyRectMake(0, 0, 100, 100), KsTitledWindowMask);
    Ref<KsWindow> b = KsWindow::make(DyRectMake(10, 10, 100, 100), KsTitledWindowMask);
    Ref<KsPanel> floating = makeRef<KsPanel>(DyRectMake(0, 0, 40, 40), KsTitledWindowMask);
    Ref<KsWindow> borderless = KsWindow::make(DyRectMake(0, 0, 40, 40), KsBorderlessWindowMask);
    floating->setFloatingPanel(true);
    floating->orderFront();
    a->makeKeyAndOrderFront();
    b->makeKeyAndOrderFront();
    EXPECT_TRUE(b->isKeyWindow());
    EXPECT_TRUE(b->isMainWindow());
    EXPECT_FALSE(a->isKeyWindow());
    // The floating panel stays in front of normal windows ordered after it.
    EXPECT_EQ(app()->orderedWindows(), (std::vector<KsWindow*>{floating.get(), b.get(), a.get()}));
    borderless->makeKeyWindow();
    EXPECT_TRUE(b->isKeyWindow());  // a borderless window refuses
    b->close();
    EXPECT_TRUE(b->isClosed());
    EXPECT_EQ(app()->keyWindow(), nullptr);
    EXPECT_EQ(app()->orderedWindows(), (std::vector<KsWindow*>{floating.get(), a.get()}));
    center.removeObserver(this);
    EXPECT_EQ(seen,
              (std::vector<std::string>{KsWindowDidBecomeKeyNotification, KsWindowDidResignKeyNotification,
                                        KsWindowDidBecomeKeyNotification, KsWindowWillCloseNotification,
                                        KsWindowDidResignKeyNotification, KsWindowDidOrderOffScreenNotification}));
    // Frames are y-up in screen space and clamp to the size limits.
    a->setMinSize(DySize{50, 50});
    a->setFrame(DyRectMake(5, 6, 10, 300));
    EXPECT_EQ(a->frame(), DyRectMake(5, 6, 50, 300));
    EXPECT_EQ(a->contentView()->frame(), DyRectMake(0, 0, 50, 300));
    EXPECT_EQ(a->convertBaseToScreen(DyPoint{1, 2}), (DyPoint{6, 8}));
}

TEST_F(KsAppFixture, AnAutosavedFrameIsStoredInTheDefaultsAndTakenByTheNextWindowOfThatName) {
    KsUserDefaults& defaults = KsUserDefaults::standard();
    const std::string key = KsWindow::frameDefaultsKey("Autosave test");
    defaults.removeValue(key);
    {
        Ref<KsWindow> first = KsWindow::make(DyRectMake(10, 20, 300, 200), KsTitledWindowMask);
        first->setFrameAutosaveName("Autosave test");
        EXPECT_EQ(defaults.stringForKey(key), "10 20 300 200");
        first->setFrame(DyRectMake(50.25, -60, 320, 240));
        first->close();
    }
    EXPECT_EQ(defaults.stringForKey(key), "50.25 -60 320 240");
    Ref<KsWindow> second = KsWindow::make(DyRectMake(0, 0, 100, 100), KsTitledWindowMask);
    second->setMinSize(DySize{400, 100});
    second->setFrameAutosaveName("Autosave test");
    // Taken back within the window's own size limits, and stored as it is now.
    EXPECT_EQ(second->frame(), DyRectMake(50.25, -60, 400, 240));
    EXPECT_EQ(defaults.stringForKey(key), "50.25 -60 400 240");
    // Without a name the frame is no longer written.
    second->setFrameAutosaveName("");
    second->setFrame(DyRectMake(1, 2, 500, 300));
    EXPECT_EQ(defaults.stringForKey(key), "50.25 -60 400 240");
    defaults.removeValue(key);
}

TEST_F(KsAppFixture, AMalformedStoredFrameIsReplacedByTheWindowsOwn) {
    KsUserDefaults& defaults = KsUserDefaults::standard();
    const std::string key = KsWindow::frameDefaultsKey("Autosave bad");
    for (const char* text : {"", "1 2 3", "1 2 3 4 5", "a b c d", "1 2 -3 4", "nan 1 2 3", "1 2 3 4x", "1e999 2 3 4"}) {
        SCOPED_TRACE(text);
        defaults.setValue(key, KsValue(text));
        Ref<KsWindow> w = KsWindow::make(DyRectMake(7, 8, 90, 80), KsTitledWindowMask);
        w->setFrameAutosaveName("Autosave bad");
        EXPECT_EQ(w->frame(), DyRectMake(7, 8, 90, 80));
        EXPECT_EQ(defaults.stringForKey(key), "7 8 90 80");
        w->close();
    }
    defaults.removeValue(key);
}

TEST_F(KsAppFixture, ConversionsFollowFramesBoundsAndFlipping) {
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 200, 200), KsTitledWindowMask);
    Ref<RecordingView> outer = makeRef<RecordingView>(DyRectMake(10, 20, 100, 100), true);
    Ref<RecordingView> inner = makeRef<RecordingView>(DyRectMake(5, 10, 50, 40));
    w->contentView()->addSubview(outer.get());
    outer->addSubview(inner.get());
    // outer is flipped: its y grows downward from its top edge at window y 120.
    EXPECT_EQ(outer->convertPointToView(DyPoint{0, 0}, nullptr), (DyPoint{10, 120}));
    EXPECT_EQ(outer->convertPointFromView(DyPoint{10, 120}, nullptr), (DyPoint{0, 0}));
    // inner (not flipped) in a flipped superview: its origin is its bottom left at outer y 50.
    EXPECT_EQ(inner->convertPointToView(DyPoint{0, 0}, nullptr), (DyPoint{15, 70}));
    EXPECT_EQ(inner->convertPointToView(DyPoint{0, 0}, outer.get()), (DyPoint{5, 50}));
    EXPECT_EQ(outer->convertPointToView(DyPoint{5, 50}, inner.get()), (DyPoint{0, 0}));
    EXPECT_EQ(inner->convertRectToView(inner->bounds(), nullptr), DyRectMake(15, 70, 50, 40));
    // Bounds of their own scale the content.
    inner->setBounds(DyRectMake(0, 0, 100, 80));
    EXPECT_EQ(inner->convertPointToView(DyPoint{100, 80}, nullptr), (DyPoint{65, 110}));
    // Hit testing takes the deepest view; points outside answer null.
    EXPECT_EQ(w->contentView()->hitTest(DyPoint{20, 80}), inner.get());
    EXPECT_EQ(w->contentView()->hitTest(DyPoint{12, 118}), outer.get());
    EXPECT_EQ(w->contentView()->hitTest(DyPoint{150, 150}), w->contentView());
    EXPECT_EQ(outer->hitTest(DyPoint{300, 300}), nullptr);
    inner->setHidden(true);
    EXPECT_EQ(w->contentView()->hitTest(DyPoint{20, 80}), outer.get());
}

TEST_F(KsAppFixture, AutoresizingSharesTheChangeAmongFlexibleParts) {
    struct Case {
        uint32_t mask;
        DyRect expected;
    } cases[] = {
        {KsViewNotSizable, DyRectMake(10, 10, 80, 80)},
        {KsViewWidthSizable | KsViewHeightSizable, DyRectMake(10, 10, 180, 130)},
        {KsViewMinXMargin | KsViewMaxYMargin, DyRectMake(110, 10, 80, 80)},
        {KsViewMinXMargin | KsViewMaxXMargin, DyRectMake(60, 10, 80, 80)},  // equal margins keep it centred
        {KsViewMinYMargin, DyRectMake(10, 60, 80, 80)},
    };
    for (const Case& c : cases) {
        Ref<KsView> parent = KsView::make(DyRectMake(0, 0, 100, 100));
        Ref<KsView> child = KsView::make(DyRectMake(10, 10, 80, 80));
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child.get());
        parent->setFrameSize(DySize{200, 150});
        EXPECT_EQ(child->frame(), c.expected) << c.mask;
    }
}

TEST_F(KsAppFixture, MarkedRectanglesAreUnionedIntoOneDrawIntoTheBackingStore) {
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 100, 80), KsTitledWindowMask);
    w->setBackgroundColor(KsRGBA{0, 0, 1, 1});
    Ref<RecordingView> v = makeRef<RecordingView>(DyRectMake(0, 0, 100, 80), false, KsRGBA{1, 0, 0, 1});
    w->contentView()->addSubview(v.get());
    w->displayIfNeeded();
    v->drawn.clear();
    w->display();
    ASSERT_EQ(v->drawn.size(), 1u);
    EXPECT_EQ(v->drawn[0], DyRectMake(0, 0, 100, 80));
    v->drawn.clear();
    // Two marks are drawn as their union, in one call.
    v->setNeedsDisplayInRect(DyRectMake(10, 10, 10, 10));
    v->setNeedsDisplayInRect(DyRectMake(30, 20, 10, 10));
    EXPECT_TRUE(w->viewsNeedDisplay());
    w->displayIfNeeded();
    ASSERT_EQ(v->drawn.size(), 1u);
    EXPECT_EQ(v->drawn[0], DyRectMake(10, 10, 30, 20));
    EXPECT_EQ(w->lastDisplayedRect(), DyRectMake(10, 10, 30, 20));
    EXPECT_EQ(pixelAt(w.get(), 15, 15), (std::array<uint8_t, 4>{0, 0, 255, 255}));  // BGRA red
    // Nothing marked: nothing drawn.
    v->drawn.clear();
    w->displayIfNeeded();
    EXPECT_TRUE(v->drawn.empty());
    // A hidden subview leaves the window background.
    v->setHidden(true);
    w->display();
    EXPECT_EQ(pixelAt(w.get(), 15, 15), (std::array<uint8_t, 4>{255, 0, 0, 255}));  // BGRA blue
    // A mark reaching past what a view shows (a large canvas in a small clip) adds only the part
    // shown: the views beside it are not drawn again; a mark wholly out of sight adds nothing.
    v->setHidden(false);
    Ref<RecordingView> inner = makeRef<RecordingView>(DyRectMake(0, 0, 40, 30));
    Ref<RecordingView> canvas = makeRef<RecordingView>(DyRectMake(-500, -500, 2000, 2000));
    v->addSubview(inner.get());
    inner->addSubview(canvas.get());
    w->display();
    v->drawn.clear();
    canvas->setNeedsDisplay(true);
    w->displayIfNeeded();
    EXPECT_EQ(w->lastDisplayedRect(), DyRectMake(0, 0, 40, 30));
    ASSERT_EQ(v->drawn.size(), 1u);
    EXPECT_EQ(v->drawn[0], DyRectMake(0, 0, 40, 30));
    v->drawn.clear();
    canvas->setNeedsDisplayInRect(DyRectMake(900, 900, 50, 50));
    w->displayIfNeeded();
    EXPECT_TRUE(v->drawn.empty());
}

TEST_F(KsAppFixture, DrawingIsClippedAndPlacedInTheViewsCoordinates) {
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 60, 60), KsTitledWindowMask);
    w->setBackgroundColor(KsRGBA{0, 0, 0, 1});
    // A flipped view in the upper left quarter draws its own (0, 0, 10, 10): the window's top left.
    class Corner : public KsView {
    public:
        using KsView::KsView;
        bool isFlipped() const override { return true; }
        void drawRect(DyRect) override {
            DyContextSetRGBFillColor(currentContext(), 0, 1, 0, 1);
            DyContextFillRect(currentContext(), DyRectMake(0, 0, 10, 10));
            DyContextFillRect(currentContext(), DyRectMake(-100, -100, 50, 50));  // outside: clipped
        }
    };
    Ref<Corner> corner = makeRef<Corner>(DyRectMake(0, 30, 30, 30));
    w->contentView()->addSubview(corner.get());
    w->display();
    EXPECT_EQ(pixelAt(w.get(), 2, 57), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixelAt(w.get(), 2, 45), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixelAt(w.get(), 2, 2), (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

TEST_F(KsAppFixture, MouseAndKeyEventsFollowTheResponderChain) {
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 200, 100), KsTitledWindowMask);
    w->makeKeyAndOrderFront();
    Ref<RecordingView> left = makeRef<RecordingView>(DyRectMake(0, 0, 100, 100));
    Ref<RecordingView> right = makeRef<RecordingView>(DyRectMake(100, 0, 100, 100));
    left->name = "left";
    right->name = "right";
    right->accepts = false;
    w->contentView()->addSubview(left.get());
    w->contentView()->addSubview(right.get());
    auto mouse = [&](int32_t type, double x) {
        Ref<KsEvent> e = KsEvent::makeMouse(type, DyPoint{x, 50});
        e->setWindow(w.get());
        app()->sendEvent(e.get());
    };
    mouse(KsLeftMouseDown, 50);
    mouse(KsLeftMouseDragged, 150);  // a drag stays with the view that took the mouse down
    mouse(KsLeftMouseUp, 150);
    mouse(KsLeftMouseDown, 150);  // the right view takes clicks but not first responder
    EXPECT_EQ(left->log, (std::vector<std::string>{"down left", "drag left", "up left"}));
    EXPECT_EQ(right->log, (std::vector<std::string>{"down right"}));
    EXPECT_EQ(w->firstResponder(), left.get());
    // Keys go to the first responder; unhandled ones climb to the application, which beeps.
    Ref<KsEvent> key = KsEvent::makeKeyFromKeysym(KsKeyDown, 0x61, 0x61, 0);
    app()->sendEvent(key.get());
    EXPECT_EQ(left->log.back(), "key left");
    left->handlesKeys = false;
    uint64_t beeps = app()->beepCount();
    app()->sendEvent(key.get());
    EXPECT_EQ(app()->beepCount(), beeps + 1);
    // Key interpretation names the commands of the Parts.
    EXPECT_EQ(KsResponder::commandForKeyEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, 0xff51, 0xff51, 0).get()),
              "moveLeft:");
    EXPECT_EQ(KsResponder::commandForKeyEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, 0xff0d, 0xff0d, 0).get()),
              "insertNewline:");
    EXPECT_EQ(KsResponder::commandForKeyEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, 0xff1b, 0xff1b, 0).get()),
              "cancelOperation:");
    EXPECT_EQ(KsResponder::commandForKeyEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, 0xff08, 0xff08, 0).get()),
              "deleteBackward:");
    // Removing the first responder from the window gives first responder back to the window.
    left->removeFromSuperview();
    EXPECT_EQ(w->firstResponder(), w.get());
}

TEST_F(KsAppFixture, LayerBackingInstallsTheViewsBackingLayer) {
    Ref<KsView> v = KsView::make(DyRectMake(0, 0, 10, 10));
    EXPECT_EQ(v->layer(), nullptr);
    v->setWantsLayer(true);
    EXPECT_NE(v->layer(), nullptr);
    v->setWantsLayer(false);
    EXPECT_EQ(v->layer(), nullptr);
}

// A view can draw only shown, in a shown window, with a size: only then does lockFocusIfCanDraw
// lock its focus (balanced by unlockFocus).
TEST_F(KsAppFixture, OnlyAViewThatCanDrawLocksItsFocusIfItCanDraw) {
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 100, 80), KsTitledWindowMask);
    Ref<KsView> outer = KsView::make(DyRectMake(0, 0, 100, 80));
    Ref<KsView> v = KsView::make(DyRectMake(10, 10, 40, 30));
    outer->addSubview(v.get());
    const struct {
        const char* name;
        bool inWindow, shown, hidden, superviewHidden, empty, draws;
    } cases[] = {
        {"outside a window", false, true, false, false, false, false},
        {"in a window not shown", true, false, false, false, false, false},
        {"hidden", true, true, true, false, false, false},
        {"in a hidden superview", true, true, false, true, false, false},
        {"of no size", true, true, false, false, true, false},
        {"shown in a shown window", true, true, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inWindow && outer->window() != w.get()) w->contentView()->addSubview(outer.get());
        if (!c.inWindow) outer->removeFromSuperview();
        if (c.shown)
            w->orderFront();
        else
            w->orderOut();
        v->setHidden(c.hidden);
        outer->setHidden(c.superviewHidden);
        v->setFrameSize(c.empty ? DySize{0, 30} : DySize{40, 30});
        EXPECT_EQ(v->canDraw(), c.draws);
        ASSERT_EQ(v->lockFocusIfCanDraw(), c.draws);
        EXPECT_EQ(KsView::currentContext() != nullptr, c.draws);
        if (c.draws) {
            EXPECT_EQ(KsView::currentContext(), w->backingContext());
            v->unlockFocus();
        }
        EXPECT_EQ(KsView::currentContext(), nullptr);
    }
}

// The OpenGL contexts attached to a view follow its size on update, or at the next lockFocus after
// renewGState; a view that goes away takes their drawables. A layer-backed view's layer takes the
// view's size on update.
TEST_F(KsAppFixture, UpdateAndRenewGStateBringTheViewsContextsToItsSize) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 200, 150), KsTitledWindowMask);
    w->orderFront();
    Ref<KsView> v = KsView::make(DyRectMake(0, 0, 64, 48));
    w->contentView()->addSubview(v.get());
    const ZGLPixelFormatAttribute attributes[] = {kZGLPFAAllowOfflineRenderers, kZGLPFAListEnd};
    Ref<KsOpenGLPixelFormat> format = KsOpenGLPixelFormat::makeWithAttributes(attributes);
    ASSERT_TRUE(format);
    Ref<KsOpenGLContext> gl = KsOpenGLContext::make(format.get());
    ASSERT_TRUE(gl);
    gl->setView(v.get());
    auto size = [&] {
        GLsizei width = 0, height = 0;
        ZGLGetDrawableSize(gl->ZGLContext(), &width, &height);
        return std::array<int, 2>{int(width), int(height)};
    };
    EXPECT_EQ(v->attachedOpenGLContexts(), std::vector<KsOpenGLContext*>{gl.get()});
    EXPECT_EQ(size(), (std::array<int, 2>{64, 48}));

    v->setFrameSize(DySize{100, 80});
    EXPECT_EQ(size(), (std::array<int, 2>{64, 48})) << "nothing follows by itself";
    v->update();
    EXPECT_EQ(size(), (std::array<int, 2>{100, 80}));

    v->setFrameSize(DySize{120, 90});
    v->renewGState();
    EXPECT_TRUE(v->needsGStateRenewal());
    EXPECT_EQ(size(), (std::array<int, 2>{100, 80})) << "renewed at the next lock";
    v->lockFocus();
    v->unlockFocus();
    EXPECT_FALSE(v->needsGStateRenewal());
    EXPECT_EQ(size(), (std::array<int, 2>{120, 90}));

    Ref<KsOpenGLContext> other = KsOpenGLContext::make(format.get());
    other->setView(v.get());
    EXPECT_EQ(v->attachedOpenGLContexts(), (std::vector<KsOpenGLContext*>{gl.get(), other.get()}));
    gl->clearDrawable();
    EXPECT_EQ(v->attachedOpenGLContexts(), std::vector<KsOpenGLContext*>{other.get()});
    v->removeFromSuperview();
    v = nullptr;
    EXPECT_EQ(other->view(), nullptr) << "the view took its context's drawable with it";
    EXPECT_FALSE(other->hasDrawable());

    Ref<KsView> backed = KsView::make(DyRectMake(0, 0, 30, 20));
    backed->setWantsLayer(true);
    backed->setFrameSize(DySize{50, 40});
    backed->update();
    EXPECT_TRUE(backed->layer()->bounds().size == (DySize{50, 40}));
}

// Held screen updates gather what is flushed and show it at the next flush of the window, which
// every display ends with.
TEST_F(KsAppFixture, HeldScreenUpdatesWaitForTheWindowsNextFlush) {
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 100, 80), KsTitledWindowMask);
    w->orderFront();
    w->disableScreenUpdatesUntilFlush();
    EXPECT_TRUE(w->screenUpdatesHeld());
    w->flushRect(DyRectMake(0, 0, 10, 10));
    w->flushRect(DyRectMake(20, 20, 10, 10));
    EXPECT_EQ(w->heldScreenRect(), DyRectMake(0, 0, 30, 30));
    w->displayIfNeeded();
    EXPECT_FALSE(w->screenUpdatesHeld());
    EXPECT_TRUE(DyRectIsNull(w->heldScreenRect()));
    w->flushRect(DyRectMake(0, 0, 10, 10));
    EXPECT_TRUE(DyRectIsNull(w->heldScreenRect())) << "shown at once again";
    w->orderOut();
    w->disableScreenUpdatesUntilFlush();
    w->flushRect(DyRectMake(0, 0, 10, 10));
    EXPECT_TRUE(DyRectIsNull(w->heldScreenRect())) << "a window not shown shows nothing";
    w->flushWindow();
}

}  // namespace
