// The picker view and its panel on the headless toolkit over a library of fixture compositions:
// the grid frame and navigation bar, window tracking, keys, swipes, drags, accessibility, the
// panel's notifications, and a screenshot of the panel with nine live previews compared to its
// golden image.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "graph/VXColor.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsArchiver.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "tests/support/GLTestSupport.h"
#include "tests/views/PickerFixtures.h"
#include "views/VXCompositionPickerView.h"

namespace {

// Collects delegate calls as short lines such as "did c01" or "drop c00", so a test can compare
// both the calls and their order in one vector. The view takes it by raw pointer, and the tests
// keep it as a local. They therefore call setDelegate(nullptr) before returning, since the
// fixture's view lives on until TearDown.
struct HostDelegate : VXCompositionPickerViewDelegate {
    std::vector<std::string> log;
    uint64_t operation = 1;
    // Answers "null" for no composition and "?" for one without a "name" attribute, so a wrong
    // callback shows up in the log instead of crashing. It is static because the panel test names
    // a composition without having a delegate.
    static std::string nameOf(VXComposition* c) {
        if (!c) return "null";
        const std::string* name = c->attributes() ? c->attributes()->findString("name") : nullptr;
        return name ? *name : "?";
    }
    void compositionPickerViewDidSelectComposition(VXCompositionPickerView*, VXComposition* c) override {
        log.push_back("did " + nameOf(c));
    }
    // The returned operation is what the view passes on from draggingEntered and draggingUpdated.
    // With the default of 1 a test can tell a preview (1) from empty space (0).
    uint64_t compositionPickerViewDraggingEnteredComposition(VXCompositionPickerView*, VXComposition* c,
                                                             KsObject*) override {
        log.push_back("drag " + nameOf(c));
        return operation;
    }
    bool compositionPickerViewPerformDragOperationOnComposition(VXCompositionPickerView*, VXComposition* c,
                                                                KsObject*) override {
        log.push_back("drop " + nameOf(c));
        return true;
    }
};

// Gives each test a fresh headless application and a library of fixture compositions. The view and
// window come into being only in open(), so a test that builds its own panel leaves both null,
// which TearDown allows for.
class PickerView : public ::testing::Test {
protected:
    void SetUp() override { KsApplication::setShared(makeRef<KsApplication>("headless")); }
    // The order matters: the window closes while the view is still held, then both references go,
    // and settle() runs while the shared application still exists. A test may have closed the
    // window already, so this can be a second close.
    void TearDown() override {
        if (window) window->close();
        window = nullptr;
        view = nullptr;
        pickertest::settle();
        KsApplication::setShared(nullptr);
    }
    // A 400 × 300 view over `count` compositions in a window, ordered on screen when asked.
    void open(int count, bool onScreen = true, const KsDictionary& options = {}) {
        // The compositions are written before the repository is handed over, and the repository is
        // set before the view asks it for compositions by protocol. The other way round the view
        // would look them up in a repository it does not have yet.
        library.writeAnimations(count);
        view = VXCompositionPickerView::make(DyRectMake(0, 0, 400, 300), options);
        view->controller()->setCompositionRepository(library.repository().get());
        view->setCompositionsFromRepositoryWithProtocol(std::string(VXCompositionProtocolGraphicAnimation));
        window = KsWindow::make(DyRectMake(0, 0, 400, 300), KsTitledWindowMask);
        // The view joins the window before the window is ordered front, so it lives through the
        // change to on screen just as it would in an application.
        window->setContentView(view.get());
        if (onScreen) window->orderFront();
    }
    // Builds a key-down event that belongs to the test's window. The tests hand it to keyDown
    // directly, so neither focus nor the window's own dispatch plays a part in the result.
    Ref<KsEvent> key(char16_t k) {
        Ref<KsEvent> e = KsEvent::makeKey(KsKeyDown, std::u16string(1, k));
        e->setWindow(window.get());
        return e;
    }

    pickertest::Library library;
    Ref<KsWindow> window;
    Ref<VXCompositionPickerView> view;
};

// An image drawn into RGBA bytes, rows from the top.
std::vector<uint8_t> rgbaOf(const DyImage* image, size_t w, size_t h) {
    // Eight bits per channel and w * 4 bytes per row leave no padding. Alpha last with big-endian
    // 32-bit order puts the bytes in memory as R, G, B, A, which the pixel tests rely on when they
    // index p[0] to p[2].
    Ref<DyContext> c = DyBitmapContextCreate(nullptr, w, h, 8, w * 4, VXGetIndexedColorSpace(2),
                                             kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
    // The image is stretched to w × h, so an image of another size still fills the buffer. Callers
    // that compare pixels must check the size themselves.
    DyContextDrawImage(c.get(), DyRectMake(0, 0, double(w), double(h)), image);
    auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(c.get()));
    // The bytes are copied out because the context owns them and is released when this function
    // returns.
    return std::vector<uint8_t>(p, p + w * h * 4);
}

}  // namespace

// Pins the layout numbers for a 400 × 300 view. The window stays off screen, which shows that the
// grid frame, the bar's frame and the preview size do not depend on the grid layer existing.
TEST_F(PickerView, LaysTheGridOutAboveATwentyUnitNavigationBar) {
    open(3, false);
    VXCompositionPickerController* c = view->controller();
    c->setZoomsOnSelection(true);
    // With zoom on selection the grid keeps 4 units at each side and at the top: 400 - 8 = 392
    // wide, and 24 + 272 = 296 leaves 4 of the 300.
    EXPECT_EQ(c->expandedGridFrame(), DyRectMake(4, 24, 392, 272));
    c->setZoomsOnSelection(false);
    // Without zoom the grid starts 3 units higher, at 27, and ends at 27 + 268 = 295. The bar,
    // from 3 to 23, stays clear of it in both cases.
    EXPECT_EQ(c->expandedGridFrame(), DyRectMake(4, 27, 392, 268));
    EXPECT_EQ(view->selectionZoomRect(), DyRectMake(0, 0, 400, 300));
    EXPECT_EQ(view->navigationView()->frame(), DyRectMake(0, 3, 400, 20));
    // The cast compares plain addresses without adjusting to a base class, so it holds as long as
    // the picker layer's LyLayer part lies at the start of the object.
    EXPECT_EQ(view->layer(), reinterpret_cast<LyLayer*>(view->pickerLayer()));
    // The view answers the preview size rounded up.
    const DySize exact = c->cellSize();
    // The size is narrowed to float before it is rounded up. A width like 120.000000001, off by
    // double arithmetic alone, becomes 120 as a float and stays 120 instead of growing to 121.
    EXPECT_EQ(view->cellSize().width, std::ceil(static_cast<float>(exact.width)));
    EXPECT_EQ(view->cellSize().height, std::ceil(static_cast<float>(exact.height)));
    // Previews play in preview mode.
    EXPECT_TRUE(c->defaultValueForInputKey(VXCompositionInputPreviewModeKey).boolValue());
    // Resetting goes back to the view's own defaults, which include preview mode. If it merely
    // emptied the values, the check that follows would read false.
    view->resetDefaultInputValues();
    EXPECT_TRUE(c->defaultValueForInputKey(VXCompositionInputPreviewModeKey).boolValue());
}

// Walks the ordered state through its three values: 0 before the first showing and after closing,
// 1 on screen, 2 after ordering out. The grid layer appears with the first showing and goes with
// the close.
TEST_F(PickerView, FollowsItsWindowOnAndOffScreen) {
    open(3, false);
    VXCompositionPickerController* c = view->controller();
    EXPECT_EQ(c->orderedState(), 0);
    EXPECT_EQ(c->gridLayer(), nullptr);
    window->orderFront();
    EXPECT_EQ(c->orderedState(), 1);
    ASSERT_TRUE(c->gridLayer());
    EXPECT_EQ(c->cellsCount(), 3u);
    // Animation is started once only. The later resume after orderOut() and orderFront() must
    // therefore come from the view remembering that it was running, not from a second call.
    view->startAnimation();
    EXPECT_FALSE(c->cellAtIndex(0)->compositionLayer()->isPaused());
    window->orderOut();
    EXPECT_EQ(c->orderedState(), 2);
    // Ordering out pauses the previews but keeps their cells, which is why cell 0 can still be
    // asked here.
    EXPECT_TRUE(c->cellAtIndex(0)->compositionLayer()->isPaused());
    window->orderFront();
    EXPECT_EQ(c->orderedState(), 1);
    EXPECT_FALSE(c->cellAtIndex(0)->compositionLayer()->isPaused());
    window->close();
    EXPECT_EQ(c->orderedState(), 0);
    EXPECT_EQ(c->gridLayer(), nullptr);
    // The window is closed already, so dropping it here makes TearDown skip its own close.
    window = nullptr;
}

// A page holds nine previews, so nine compositions give "1 of 1" with the bar hidden, and a tenth
// gives "1 of 2" with both buttons showing.
TEST_F(PickerView, TheNavigationBarShowsForTwoPagesOrMore) {
    const struct {
        int count;
        bool hidden;
        std::string label;
    } cases[] = {{9, true, "1 of 1"}, {10, false, "1 of 2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // Each round replaces the fixture's window and view. After the loop, view is the one from
        // the second round, with ten compositions and two pages, and the button checks below use
        // it although its window is closed.
        open(c.count);
        VXCompositionPickerNavigationView* bar = view->navigationView();
        EXPECT_EQ(bar->isHidden(), c.hidden);
        EXPECT_EQ(bar->leftButton()->isHidden(), c.hidden);
        EXPECT_EQ(bar->rightButton()->isHidden(), c.hidden);
        EXPECT_EQ(bar->rightButton()->label(), c.label);
        EXPECT_EQ(bar->leftButton()->direction(), -1);
        EXPECT_EQ(bar->rightButton()->direction(), 1);
        window->close();
    }
    // The buttons grow into a capsule under the pointer and their click turns the page.
    VXGlanceryButton* next = view->navigationView()->rightButton();
    // At rest the sensitive area is a 15-unit square at x 82, 18 units in from the button's right
    // edge at 100.
    EXPECT_EQ(next->activeRect(), DyRectMake(100 - 18, 3, 15, 15));
    next->mouseEntered(nullptr);
    EXPECT_TRUE(next->showsCapsule());
    EXPECT_GT(next->activeRect().size.width, 22);
    const DyRect r = next->activeRect();
    // Mouse events carry window coordinates, so the point is converted from the button's space
    // first. The events go straight to the button, which must itself judge whether the point lies
    // in its active area; no window hit test filters them.
    auto click = [&](DyPoint inButton) {
        const DyPoint at = next->convertPointToView(inButton, nullptr);
        next->mouseDown(KsEvent::makeMouse(KsLeftMouseDown, at).get());
        next->mouseUp(KsEvent::makeMouse(KsLeftMouseUp, at).get());
    };
    // A click outside the capsule does nothing; one inside turns the page.
    click(DyPoint{r.origin.x - 5, r.origin.y + 7});
    // Five units left of the capsule is outside the active area, even though the button itself
    // received the press and the release.
    EXPECT_EQ(view->controller()->currentPage(), 0);
    click(DyPoint{r.origin.x + r.size.width / 2, r.origin.y + 7});
    EXPECT_EQ(view->controller()->currentPage(), 1);
    next->mouseExited(nullptr);
    EXPECT_FALSE(next->showsCapsule());
    // When the pointer leaves, the active area shrinks back from the capsule to the rectangle for
    // the button's direction.
    EXPECT_EQ(next->activeRect(), next->hoverRectForDirection());
}

TEST_F(PickerView, SwipesTurnPagesAndAZeroSwipeDoesNothing) {
    open(10);
    // The swipes follow one another without a wait, so layout animations are off and no page slide
    // is in progress between them.
    view->setAllowsLayoutAnimations(false);
    VXCompositionPickerController* c = view->controller();
    const struct {
        double dx;
        int64_t page;
    } cases[] = {{0, 0}, {1, 1}, {0, 1}, {-1, 0}, {-1, 1}};
    // Each case starts from the page the last one left: 0 stays 0, +1 goes to 1, 0 stays 1, -1
    // goes back to 0, and a further -1 wraps around from the first page to the last, which is page
    // 1 again.
    for (const auto& s : cases) {
        Ref<KsEvent> e = KsEvent::make(KsEventTypeSwipe);
        e->setDeltas(s.dx, 0, 0);
        view->swipeWithEvent(e.get());
        EXPECT_EQ(c->currentPage(), s.page) << s.dx;
    }
    EXPECT_EQ(view->navigationView()->rightButton()->label(), "2 of 2");
}

TEST_F(PickerView, KeysMoveTheSelectionAndOthersCountAsHandledWithoutDelegate) {
    open(5);
    HostDelegate host;
    // The delegate is set after open(), so the selection of c00 made while loading is not in the
    // log, and the right arrow's move to c01 is its only line.
    view->setDelegate(&host);
    view->keyDown(key(KsRightArrowFunctionKey).get());
    EXPECT_EQ(host.log, (std::vector<std::string>{"did c01"}));
    view->setDelegate(nullptr);
    // A letter key means nothing to the picker. With no delegate to ask it still counts as
    // handled.
    EXPECT_TRUE(view->controller()->keyDown(key(u'a').get()));
    // The host's default answer is the same.
    view->setDelegate(&host);
    // HostDelegate does not override any key callback, so this answer comes from the delegate
    // class's default.
    EXPECT_TRUE(view->controller()->keyDown(key(u'a').get()));
    view->setDelegate(nullptr);
}

TEST_F(PickerView, DragsAskTheDelegateOncePerPreviewEntered) {
    open(9);
    HostDelegate host;
    view->setDelegate(&host);
    // Window and view coordinates agree; cell 0 is top left, cell 1 beside it.
    const DyPoint first = view->controller()->cellAtIndex(0)->frame().origin;
    // The cell's frame is relative to the grid layer, so the grid's own origin is added to get a
    // point in the view. The extra 50 units land well inside the preview.
    const DyPoint grid = view->controller()->gridLayer()->frame().origin;
    const DyPoint a{grid.x + first.x + 50, grid.y + first.y + 50};
    EXPECT_EQ(view->draggingEntered(a, nullptr), 1u);
    // A move of (3, 2) stays within cell 0: the earlier answer is given again and the log gets no
    // new line. The 130-unit move after it reaches cell 1 and asks the delegate a second time.
    EXPECT_EQ(view->draggingUpdated(DyPoint{a.x + 3, a.y + 2}, nullptr), 1u);
    EXPECT_EQ(view->draggingUpdated(DyPoint{a.x + 130, a.y}, nullptr), 1u);
    EXPECT_EQ(host.log, (std::vector<std::string>{"drag c00", "drag c01"}));
    // Leaving the previews answers no operation.
    EXPECT_EQ(view->draggingUpdated(DyPoint{200, 10}, nullptr), 0u);
    // The drop looks up the preview under its own point. The last update lay outside the previews,
    // yet a drop at a still reaches c00.
    EXPECT_TRUE(view->performDragOperation(a, nullptr));
    // The point (200, 10) lies below the grid, so the drop is refused without asking the delegate,
    // and the last log line is still the one for c00.
    EXPECT_FALSE(view->performDragOperation(DyPoint{200, 10}, nullptr));
    EXPECT_EQ(host.log.back(), "drop c00");
    view->setDelegate(nullptr);
}

TEST_F(PickerView, PreviewsAnswerAssistiveToolsAsButtons) {
    open(4);
    std::vector<Ref<KsObject>> children = view->accessibilityChildren();
    std::vector<VXCompositionCellLayer*> previews;
    // The children mix the navigation bar with the preview layers. The cast picks out the previews
    // and keeps their order, so previews[2] is the third composition, c02.
    for (const Ref<KsObject>& o : children)
        if (auto* p = ksCast<VXCompositionCellLayer>(o.get())) previews.push_back(p);
    ASSERT_EQ(previews.size(), 4u);
    EXPECT_EQ(children.size(), 5u);  // the navigation bar first
    VXCompositionCellLayer* third = previews[2];
    EXPECT_EQ(third->accessibilityAttributeValue("AXRole").stringValue(), "AXButton");
    EXPECT_EQ(third->accessibilityAttributeValue("AXTitle").stringValue(), "c02");
    EXPECT_EQ(third->accessibilityAttributeValue("AXWindow").getIfObject<KsWindow>(), window.get());
    EXPECT_EQ(third->accessibilityActionDescription("AXPress"), "Select this effect.");
    // Pressing through accessibility goes the same way as a selection by the user: the picker's
    // selected index becomes 2.
    EXPECT_TRUE(third->accessibilityPerformAction("AXPress"));
    EXPECT_EQ(view->pickerInfos()->selectedCompositionIndex(), 2);
    // A hit at a preview's centre on the screen finds it.
    const DyRect f = third->frame();
    // The frame is in the superlayer's space, so its centre is converted to the view's layer. The
    // view fills the window from (0, 0), so the result also serves as a window point, and the hit
    // test then needs it in screen coordinates.
    DyPoint centre = third->superlayer()->convertPointToLayer(
        DyPoint{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2}, view->layer());
    EXPECT_EQ(view->accessibilityHitTest(window->convertBaseToScreen(centre)), third);
}

TEST_F(PickerView, ThePanelRepostsTheViewsSelections) {
    VXCompositionPickerPanel* panel = VXCompositionPickerPanel::sharedCompositionPickerPanel();
    ASSERT_TRUE(panel);
    // The shared panel is made once and outlives the test, unlike everything the fixture holds.
    // What the test attaches to it must be detached again before the end.
    EXPECT_EQ(VXCompositionPickerPanel::sharedCompositionPickerPanel(), panel);
    EXPECT_EQ(panel->frame().size, (DySize{400, 320}));
    EXPECT_TRUE(panel->isFloatingPanel());
    EXPECT_FALSE(panel->isReleasedWhenClosed());
    VXCompositionPickerView* v = panel->compositionPickerView();
    EXPECT_TRUE(v->pickerInfos()->useHUDStyle());
    // The HUD style leaves the picker layer without a background colour, so the panel's own look
    // shows through.
    EXPECT_EQ(v->pickerLayer()->backgroundColor(), nullptr);
    library.writeAnimations(2);
    v->controller()->setCompositionRepository(library.repository().get());
    std::vector<std::pair<std::string, KsDictionary>> seen;
    // Its address identifies the observer, so one removeObserver(&token) drops both registrations.
    int token;
    for (const char* name : {VXCompositionPickerViewDidSelectCompositionNotification,
                             VXCompositionPickerPanelDidSelectCompositionNotification})
        KsNotificationCenter::defaultCenter().addObserver(
            &token, std::string(name), nullptr, [&](const KsNotification& n) {
                seen.push_back({n.name(), n.userInfo()});
                // The sender must match the notification: the panel for its own, the view for the
                // other. The name alone decides which one is expected.
                EXPECT_EQ(n.object(), n.name().find("Panel") != std::string::npos ? static_cast<KsObject*>(panel)
                                                                                  : static_cast<KsObject*>(v));
            });
    // Loading compositions selects the first one by itself, and that selection sets off both
    // notifications with no key or click involved.
    v->setCompositionsFromRepositoryWithProtocol(std::string(VXCompositionProtocolGraphicAnimation));
    // The block captures locals by reference, so it is removed before they go out of scope.
    KsNotificationCenter::defaultCenter().removeObserver(&token);
    // The panel reposts while the view's notification is delivered: either may arrive first.
    ASSERT_EQ(seen.size(), 2u);
    if (seen[0].first != VXCompositionPickerViewDidSelectCompositionNotification) std::swap(seen[0], seen[1]);
    EXPECT_EQ(seen[0].first, VXCompositionPickerViewDidSelectCompositionNotification);
    EXPECT_EQ(seen[1].first, VXCompositionPickerPanelDidSelectCompositionNotification);
    EXPECT_EQ(seen[0].second, seen[1].second);
    EXPECT_EQ(HostDelegate::nameOf(seen[1].second.find("VXComposition")->getIfObject<VXComposition>()), "c00");
    // Takes the fixture library's repository away from the shared panel, which lives on after the
    // library is gone.
    v->controller()->setCompositionRepository(nullptr);
}

// The panel with nine previews, drawn into its backing store, against tests/views/golden/.
// VX_UPDATE_GOLDEN=1 writes the image instead.
TEST_F(PickerView, ThePanelWithNinePreviewsMatchesItsGoldenImage) {
    // The previews are drawn with GL, so the test depends on it being there before it builds
    // anything.
    VX_ASSERT_GL_AVAILABLE();
    library.writeAnimations(9);
    // A panel of its own, not the shared one, so its size, contents and lifetime belong to this
    // test alone.
    Ref<VXCompositionPickerPanel> panel = makeRef<VXCompositionPickerPanel>(DyRectMake(100, 100, 400, 320));
    VXCompositionPickerView* v = panel->compositionPickerView();
    v->controller()->setCompositionRepository(library.repository().get());
    v->setCompositionsFromRepositoryWithProtocol(std::string(VXCompositionProtocolGraphicAnimation));
    panel->orderFront();
    v->startAnimation();
    // An assertion and not an expectation, because the loop below takes cells 0 to 8 without
    // checking them for null.
    ASSERT_EQ(v->controller()->cellsCount(), 9u);
    // Previews draw on threads of their own: the window shows them once each has finished one.
    const size_t w = 400, h = 320;
    std::vector<uint8_t> shot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // displayIfNeeded() draws only what has been marked, so the view is marked in each round
        // to pick up frames finished since the last one.
        v->setNeedsDisplay(true);
        panel->displayIfNeeded();
        shot = rgbaOf(panel->backingImage().get(), w, h);
        bool all = true;
        for (size_t i = 0; i < 9 && all; ++i) {
            VXCompositionPickerGridCellLayer* cell = v->controller()->cellAtIndex(i);
            const DyRect f = cell->frame();
            DyPoint centre = cell->superlayer()->convertPointToLayer(
                DyPoint{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2}, v->layer());
            // Rows in shot run from the top while the layer's y runs up from the bottom, hence h -
            // 1 - y. A centre at (66, 50) is row 269, so its pixel starts at byte (269 * 400 + 66)
            // * 4 = 430664.
            const uint8_t* p = shot.data() + (h - 1 - size_t(centre.y)) * w * 4 + size_t(centre.x) * 4;
            const pickertest::Rgb want = pickertest::colourOf(int(i));
            // Three channels are compared, each within 3 of its expected value. The first preview
            // that is not ready ends the inner loop, and the whole window is drawn again after a
            // short sleep.
            all = std::abs(p[0] - want.r * 255) < 3 && std::abs(p[1] - want.g * 255) < 3 &&
                  std::abs(p[2] - want.b * 255) < 3;
        }
        if (all) break;
        // The deadline turns a preview that never appears into a failure after about 20 seconds
        // instead of an endless loop.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the previews never all showed";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string golden = std::string(VX_TEST_SOURCE_DIR) + "/tests/views/golden/picker_panel.png";
    if (std::getenv("VX_UPDATE_GOLDEN")) {
        Ref<DyImage> image =
            DyImageCreate(w, h, 8, 32, w * 4, VXGetIndexedColorSpace(2),
                          kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big, KsBytes(shot.begin(), shot.end()));
        Ref<DyImageDestination> out = DyImageDestinationCreateWithPath(golden, "public.png", 1);
        ASSERT_TRUE(out && DyImageDestinationAddImage(out.get(), image.get()) && DyImageDestinationFinalize(out.get()));
        // Ends as skipped, so a run that only rewrote the reference is not counted as a comparison
        // that passed.
        GTEST_SKIP() << "wrote " << golden;
    }
    Ref<DyImageSource> source = DyImageSourceCreateWithPath(golden);
    ASSERT_TRUE(source) << golden << " is missing: run the test with VX_UPDATE_GOLDEN=1";
    Ref<DyImage> expected = DyImageSourceCreateImageAtIndex(source.get(), 0);
    ASSERT_TRUE(expected);
    // The sizes are checked before drawing, because rgbaOf() would scale an image of another size
    // to fit and hide the mismatch.
    ASSERT_EQ(expected->width(), w);
    ASSERT_EQ(expected->height(), h);
    const std::vector<uint8_t> want = rgbaOf(expected.get(), w, h);
    size_t off = 0;
    for (size_t i = 0; i < want.size(); ++i)
        if (std::abs(int(want[i]) - int(shot[i])) > 8) ++off;
    // Antialiased edges of text and arrows may differ by a shade between font versions.
    EXPECT_LT(off, want.size() / 500) << off << " channel values differ";
    panel->close();
}

// Sets each property to something other than what a new view is likely to show, sends the view
// through a keyed archive, and then draws the decoded view to check the border.
TEST_F(PickerView, KeyedArchivesKeepTheSettingsAndTheBackground) {
    Ref<VXCompositionPickerView> v = VXCompositionPickerView::make(DyRectMake(0, 0, 200, 150));
    v->setCompositionAspectRatio(DySize{4, 3});
    v->setShowsCompositionNames(true);
    v->setAllowsEmptySelection(true);
    v->setMaxAnimationFrameRate(12);
    v->setBorderType(3);
    v->setDrawsBackground(false);
    Ref<DyColor> colour = DyColor::makeRGB(0.2, 0.4, 0.6, 1);
    v->setBackgroundColor(colour.get());
    std::optional<KsBytes> data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(Ref<KsObject>(v.get())));
    ASSERT_TRUE(data);
    // The decoder is given the class it may create at the root, and the result is checked both as
    // present and as that class.
    std::optional<KsValue> decoded =
        KsKeyedUnarchiver::unarchiveObjectWithData(*data, {VXCompositionPickerView::staticClass()});
    ASSERT_TRUE(decoded);
    auto* back = decoded->getIfObject<VXCompositionPickerView>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame(), DyRectMake(0, 0, 200, 150));
    EXPECT_EQ(back->compositionAspectRatio(), (DySize{4, 3}));
    EXPECT_TRUE(back->showsCompositionNames());
    EXPECT_TRUE(back->allowsEmptySelection());
    EXPECT_EQ(back->maxAnimationFrameRate(), 12);
    EXPECT_EQ(back->borderType(), 3u);
    EXPECT_FALSE(back->drawsBackground());
    // The archived colour survives the light grey the picker layer chooses while it is made.
    double rgba[4];
    back->backgroundColor()->getRGBA(rgba);
    EXPECT_NEAR(rgba[1], 0.4, 1e-9);
    // Turning the background off clears the layer's colour but not the view's. The view keeps the
    // archived colour and gives it back to the layer once the background is turned on again, where
    // index 2, blue, reads 0.6.
    EXPECT_EQ(back->pickerLayer()->backgroundColor(), nullptr);
    back->setDrawsBackground(true);
    back->pickerLayer()->backgroundColor()->getRGBA(rgba);
    EXPECT_NEAR(rgba[2], 0.6, 1e-9);
    // The margins are the same as in the 400 × 300 view: 200 - 8 = 192 wide, and 150 - 32 = 118
    // high.
    EXPECT_EQ(back->controller()->expandedGridFrame(), DyRectMake(4, 27, 192, 118));
    // The groove of border type 3 without a background stays in the 2-unit band of the edges.
    Ref<KsWindow> w = KsWindow::make(DyRectMake(0, 0, 200, 150), KsTitledWindowMask);
    w->setContentView(back);
    w->display();
    std::vector<uint8_t> shot = rgbaOf(w->backingImage().get(), 200, 150);
    // Returns the R, G and B bytes at column x of the row yTop counted from the top. For (0, 75)
    // they start at byte 75 * 200 * 4 = 60000.
    auto at = [&](int x, int yTop) {
        return std::vector<int>(shot.begin() + (yTop * 200 + x) * 4, shot.begin() + (yTop * 200 + x) * 4 + 3);
    };
    EXPECT_EQ(at(0, 75), (std::vector<int>{128, 128, 128}));
    // Ten units in and the centre are both past the border band, so equal colours there mean the
    // groove has not filled the interior.
    EXPECT_EQ(at(100, 75), at(10, 75));
    w->close();

    try {
        // A sequential archiver must be refused with an exception. The line after this call runs
        // only when none is thrown, and then fails the test.
        KsArchiver::archivedDataWithRootObject(KsValue(Ref<KsObject>(v.get())));
        ADD_FAILURE() << "a coder that is not keyed was taken";
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), KsInvalidArchiveOperationException);
        EXPECT_EQ(e.reason(), "Only supports KsKeyedArchiver coders");
    }
}
