// The event tracker of menus, headless: events are queued before a menu pops up, the menus'
// windows are caught as they order in and read back as images.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsTimer.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/GoldenImage.h"

namespace ks_menu_tracking_test {

class Target : public KsResponder {
public:
    std::vector<std::string> received;
    bool performAction(const std::string& selector, KsObject*) override {
        received.push_back(selector);
        return true;
    }
};

constexpr uint32_t kLeft = 0xff51, kUp = 0xff52, kRight = 0xff53, kDown = 0xff54, kReturn = 0xff0d, kEscape = 0xff1b;

class KsMenuTracking : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRect{{300, 500}, {240, 160}}, KsTitledWindowMask);
        window->makeKeyAndOrderFront();
        KsMenu::setTracker(&KsMenu::trackWithEvents);
        observer = KsNotificationCenter::defaultCenter().addObserverForName(
            std::string(KsWindowDidOrderOnScreenNotification), nullptr, [this](const KsNotification& n) {
                auto* w = dynamic_cast<KsWindow*>(n.object());
                if (w && w->level() == KsPopUpMenuWindowLevel) menus.push_back(Ref<KsWindow>(w));
            });
    }
    void TearDown() override {
        KsNotificationCenter::defaultCenter().removeObserver(observer.get());
        KsMenu::setTracker(nullptr);
        menus.clear();
        window->close();
        window = nullptr;
        KsApplication::setShared(nullptr);
    }

    // A mouse event of the main window at a screen point (the point may lie outside the window).
    void postMouse(int32_t type, DyPoint screen) {
        Ref<KsEvent> e = KsEvent::makeMouse(type, window->convertScreenToBase(screen), 0, 1);
        e->setWindow(window.get());
        KsApplication::shared()->postEvent(e.get());
    }
    void postKey(uint32_t keysym, uint64_t flags = 0) {
        KsApplication::shared()->postEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, keysym, keysym, flags).get());
    }
    Ref<KsEvent> rightClickAt(DyPoint screen) {
        Ref<KsEvent> e = KsEvent::makeMouse(KsRightMouseDown, window->convertScreenToBase(screen), 0, 1);
        e->setWindow(window.get());
        return e;
    }
    // The pixel at (x, y) from the window's top left, BGRA.
    static std::array<uint8_t, 4> pixel(KsWindow* w, int x, int y) {
        Ref<DyImage> image = w->backingImage();
        const uint8_t* p = image->pixels().data() + size_t(y) * image->bytesPerRow() + size_t(x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // Rows of 20 below a margin of 4: the centre of row `row`, from the top of a menu at `top`.
    static double rowCentre(double top, int row) { return top - 4 - 20 * row - 10; }

    Ref<KsWindow> window;
    Ref<KsObject> observer;
    std::vector<Ref<KsWindow>> menus;
    Target target;
};

const std::array<uint8_t, 4> kHighlightBGRA{217, 107, 51, 255};
const std::array<uint8_t, 4> kMenuBackgroundBGRA{248, 248, 248, 255};  // 0.97 grey

TEST_F(KsMenuTracking, APopUpButtonsMenuOpensBelowItAndThePointerChoosesTheHighlightedItem) {
    auto popup = KsPopUpButton::make(DyRect{{20, 100}, {104, 22}});
    window->contentView()->addSubview(popup.get());
    popup->addItemsWithTitles({"Red", "Green", "Blue"});
    popup->setTarget(&target);
    popup->setAction("colourChanged:");
    // The button spans screen y 600 to 622; the menu hangs from its lower edge.
    const double left = 320, top = 600;
    postMouse(KsLeftMouseUp, {330, 611});  // the opening click's release keeps the menu open
    postMouse(KsMouseMoved, {340, rowCentre(top, 1)});
    postMouse(KsLeftMouseDown, {340, rowCentre(top, 1)});
    postMouse(KsLeftMouseUp, {340, rowCentre(top, 1)});
    Ref<KsEvent> down = KsEvent::makeMouse(KsLeftMouseDown, {30, 111}, 0, 1);
    down->setWindow(window.get());
    window->sendEvent(down.get());

    EXPECT_EQ(popup->indexOfSelectedItem(), 1);
    EXPECT_EQ(target.received, (std::vector<std::string>{"colourChanged:"}));
    EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 0u);
    ASSERT_EQ(menus.size(), 1u);
    KsWindow* menu = menus[0].get();
    EXPECT_TRUE(menu->isClosed());
    EXPECT_EQ(menu->frame().origin.x, left);
    EXPECT_EQ(menu->frame().origin.y + menu->frame().size.height, top);
    EXPECT_EQ(menu->frame().size.height, 4 + 3 * 20 + 4);
    EXPECT_GE(menu->frame().size.width, 104);
    // Drawn as it was when chosen: the middle row highlighted, the others plain, the check mark on
    // the item selected before (the first).
    const int right = int(menu->frame().size.width) - 8;  // past the titles
    EXPECT_EQ(pixel(menu, right, 4 + 20 + 10), kHighlightBGRA);
    EXPECT_EQ(pixel(menu, right, 4 + 10), kMenuBackgroundBGRA);
    EXPECT_EQ(pixel(menu, right, 4 + 40 + 10), kMenuBackgroundBGRA);
    int markInk = 0;
    for (int y = 4; y < 24; ++y)
        for (int x = 4; x < 18; ++x) markInk += pixel(menu, x, y)[0] < 128;
    EXPECT_GT(markInk, 5);
    EXPECT_EQ(KsApplication::shared()->orderedWindows(), (std::vector<KsWindow*>{window.get()}));
}

TEST_F(KsMenuTracking, KeysMoveTheHighlightOverWhatCanBeChosenAndOpenSubmenus) {
    auto menu = makeRef<KsMenu>();
    for (const char* title : {"Almond", "Banana", "Cherry", "Damson"})
        menu->addItemWithTitle(title, "fruit:")->setTarget(&target);
    menu->itemWithTitle("Banana")->setEnabled(false);
    menu->insertItem(KsMenuItem::separatorItem(), 2);
    auto more = makeRef<KsMenu>();
    more->addItemWithTitle("Elder", "fruit:")->setTarget(&target);
    more->addItemWithTitle("Fig", "fruit:")->setTarget(&target);
    menu->itemWithTitle("Damson")->setSubmenu(more);
    // Shown in Almond's place with Option held, so it follows Almond.
    auto apricot = makeRef<KsMenuItem>("Apricot", "fruit:");
    apricot->setAlternate(true);
    apricot->setTarget(&target);
    menu->insertItem(apricot, 1);

    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint64_t>> keys;
        const char* chosen;  // null: dismissed
        size_t windows;
    };
    const Case cases[] = {
        {"down skips the disabled item and the separator", {{kDown, 0}, {kDown, 0}, {kReturn, 0}}, "Cherry", 1},
        {"up from nothing starts at the last item", {{kUp, 0}, {kReturn, 0}, {kReturn, 0}}, "Elder", 2},
        {"right opens the submenu at its first item", {{kUp, 0}, {kRight, 0}, {kDown, 0}, {kReturn, 0}}, "Fig", 2},
        {"left closes it again", {{kUp, 0}, {kRight, 0}, {kLeft, 0}, {kUp, 0}, {kReturn, 0}}, "Cherry", 2},
        {"a letter jumps to its item", {{'c', 0}, {' ', 0}}, "Cherry", 1},
        {"option shows the alternate", {{kDown, KsAlternateKeyMask}, {kReturn, KsAlternateKeyMask}}, "Apricot", 1},
        {"return on nothing chooses nothing", {{kReturn, 0}, {kEscape, 0}}, nullptr, 1},
        {"escape dismisses", {{kDown, 0}, {kEscape, 0}}, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        menus.clear();
        target.received.clear();
        for (auto [keysym, flags] : c.keys) {
            if (flags) {
                Ref<KsEvent> f = KsEvent::make(KsFlagsChanged);
                f->setModifierFlags(flags);
                KsApplication::shared()->postEvent(f.get());
            }
            postKey(keysym, flags);
        }
        KsMenuItem* chosen = KsMenu::popUpContextMenu(menu.get(), rightClickAt({400, 600}).get(), nullptr);
        EXPECT_EQ(chosen ? chosen->title() : "(dismissed)", c.chosen ? c.chosen : "(dismissed)");
        EXPECT_EQ(target.received.size(), c.chosen ? 1u : 0u);
        EXPECT_EQ(menus.size(), c.windows);
        for (const Ref<KsWindow>& w : menus) EXPECT_TRUE(w->isClosed());
        EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 0u);
    }
}

TEST_F(KsMenuTracking, ThePointerOpensSubmenusBesideTheirRowAndAClickOutsideDismisses) {
    auto menu = makeRef<KsMenu>();
    menu->addItemWithTitle("One", "pick:")->setTarget(&target);
    KsMenuItem* more = menu->addItemWithTitle("More");
    auto sub = makeRef<KsMenu>();
    sub->addItemWithTitle("Two", "pick:")->setTarget(&target);
    sub->addItemWithTitle("Three", "pick:")->setTarget(&target);
    more->setSubmenu(sub);
    // From the event's point down: the menu's top left is (400, 700).
    const double top = 700;
    postMouse(KsMouseMoved, {410, rowCentre(top, 1)});  // onto "More": its submenu opens
    // The submenu's first row is level with "More"; its left edge overlaps the menu's right by 2.
    // Its position depends on the menu's width (the titles' widths), so it is read once it opens.
    int opened = 0;
    Ref<KsObject> placing = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(KsWindowDidOrderOnScreenNotification), nullptr, [&](const KsNotification& n) {
            auto* w = dynamic_cast<KsWindow*>(n.object());
            if (!w || w->level() != KsPopUpMenuWindowLevel || ++opened != 2) return;
            DyRect f = w->frame();
            postMouse(KsLeftMouseDragged, {f.origin.x + 10, rowCentre(f.origin.y + f.size.height, 1)});
            postMouse(KsLeftMouseUp, {f.origin.x + 10, rowCentre(f.origin.y + f.size.height, 1)});
        });
    KsMenuItem* chosen = KsMenu::popUpContextMenu(menu.get(), rightClickAt({400, top}).get(), nullptr);
    KsNotificationCenter::defaultCenter().removeObserver(placing.get());
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(chosen, sub->itemAtIndex(1));
    EXPECT_EQ(target.received, (std::vector<std::string>{"pick:"}));
    DyRect outer = menus[0]->frame(), inner = menus[1]->frame();
    EXPECT_EQ(outer.origin, (DyPoint{400, top - outer.size.height}));
    EXPECT_EQ(inner.origin.x, outer.origin.x + outer.size.width - 2);
    EXPECT_EQ(inner.origin.y + inner.size.height, top - 20);

    // A press outside every menu dismisses; one on the menu's margin does not.
    menus.clear();
    target.received.clear();
    postMouse(KsLeftMouseDown, {405, top - 2});
    postMouse(KsLeftMouseUp, {405, top - 2});
    postMouse(KsLeftMouseDown, {100, 100});
    EXPECT_EQ(KsMenu::popUpContextMenu(menu.get(), rightClickAt({400, top}).get(), nullptr), nullptr);
    EXPECT_TRUE(target.received.empty());
    EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 0u);
}

TEST_F(KsMenuTracking, AMenuWithNoRoomBelowItsButtonOpensAbove) {
    window->setFrameOrigin(DyPoint{300, 10});
    auto popup = KsPopUpButton::make(DyRect{{20, 10}, {104, 22}});
    window->contentView()->addSubview(popup.get());
    popup->addItemsWithTitles({"Near", "The", "Bottom"});
    postKey(kEscape);
    Ref<KsEvent> down = KsEvent::makeMouse(KsLeftMouseDown, {30, 21}, 0, 1);
    down->setWindow(window.get());
    window->sendEvent(down.get());
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0]->frame().origin.y, 10 + 10 + 22);
    EXPECT_EQ(popup->indexOfSelectedItem(), 0);
}

TEST_F(KsMenuTracking, AMenuTallerThanTheScreenScrollsWithTheKeysAndTheWheel) {
    auto menu = makeRef<KsMenu>();
    for (int i = 0; i < 200; ++i) menu->addItemWithTitle("Item " + std::to_string(i), "pick:")->setTarget(&target);
    // The headless screen is 1080 high: the 4008 of the menu are cut to it.
    for (int i = 0; i < 60; ++i) postKey(kDown);
    postKey(kReturn);
    KsMenuItem* chosen = KsMenu::popUpContextMenu(menu.get(), rightClickAt({400, 700}).get(), nullptr);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0]->frame(), DyRectMake(400, 0, menus[0]->frame().size.width, 1080));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->title(), "Item 59");
    // Scrolled just far enough: the row sits at the bottom, above the strip of the down arrow.
    const int right = int(menus[0]->frame().size.width) - 8;  // past the titles
    EXPECT_EQ(pixel(menus[0].get(), right, 1080 - 16 - 10), kHighlightBGRA);
    EXPECT_EQ(pixel(menus[0].get(), right, 1080 - 16 - 30), kMenuBackgroundBGRA);

    // Three rows a notch: after one down the wheel, the top row is "Item 3".
    menus.clear();
    Ref<KsEvent> wheel = KsEvent::makeMouse(KsScrollWheel, window->convertScreenToBase({420, 900}));
    wheel->setWindow(window.get());
    wheel->setDeltas(0, -1);
    KsApplication::shared()->postEvent(wheel.get());
    postMouse(KsMouseMoved, {420, 1080 - 16 - 10});
    postMouse(KsLeftMouseDown, {420, 1080 - 16 - 10});
    postMouse(KsLeftMouseUp, {420, 1080 - 16 - 10});
    chosen = KsMenu::popUpContextMenu(menu.get(), rightClickAt({400, 700}).get(), nullptr);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->title(), "Item 3");
}

TEST_F(KsMenuTracking, AMenuTallerThanTheScreenScrollsWithItsArrows) {
    auto menu = makeRef<KsMenu>();
    for (int i = 0; i < 200; ++i) menu->addItemWithTitle("Item " + std::to_string(i), "pick:")->setTarget(&target);
    // The arrows' strips are 16 high at the top and bottom of the 1080 of the screen; the rows
    // start below the upper one. A screen point `fromTop` below the top of the menu:
    auto at = [](double fromTop) { return DyPoint{420, 1080 - fromTop}; };
    const DyPoint up = at(8), down = at(1080 - 8);
    auto arrowInk = [&](KsWindow* w, DyPoint p) {
        int x = int(w->frame().size.width / 2);
        std::array<uint8_t, 4> px = pixel(w, x, int(1080 - p.y));
        return px[0] < 128 && px[1] < 128 && px[2] < 128;
    };
    struct Case {
        const char* name;
        std::function<void()> events;
        const char* chosen;  // null: dismissed
        bool upArrow;        // shown at the end
    };
    const Case cases[] = {
        {"at first only the down arrow shows, the first row below the upper strip",
         [&] {
             postMouse(KsMouseMoved, at(16 + 4 + 10)), postMouse(KsLeftMouseDown, at(30)),
                 postMouse(KsLeftMouseUp, at(30));
         },
         "Item 0", false},
        {"each press on the down arrow scrolls a row, its release chooses nothing",
         [&] {
             postMouse(KsMouseMoved, down);
             for (int i = 0; i < 2; ++i) postMouse(KsLeftMouseDown, down), postMouse(KsLeftMouseUp, down);
             postMouse(KsLeftMouseDown, at(30)), postMouse(KsLeftMouseUp, at(30));
         },
         "Item 2", true},
        {"the up arrow scrolls back, and goes at the top",
         [&] {
             for (int i = 0; i < 3; ++i) postMouse(KsLeftMouseDown, down), postMouse(KsLeftMouseUp, down);
             for (int i = 0; i < 5; ++i) postMouse(KsLeftMouseDown, up), postMouse(KsLeftMouseUp, up);
             postKey(kEscape);
         },
         nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        menus.clear();
        c.events();
        KsMenuItem* chosen = KsMenu::popUpContextMenu(menu.get(), rightClickAt({400, 700}).get(), nullptr);
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(chosen ? chosen->title() : std::string("none"), c.chosen ? c.chosen : "none");
        EXPECT_EQ(arrowInk(menus[0].get(), up), c.upArrow);
        EXPECT_TRUE(arrowInk(menus[0].get(), down));
        EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 0u);
    }

    // Resting on the down arrow scrolls on without events, until the pointer leaves it.
    menus.clear();
    postMouse(KsMouseMoved, down);
    Ref<KsTimer> later = KsTimer::make(KsClock::absoluteTime() + 0.3, 0, false, [&](KsTimer*) {
        postMouse(KsMouseMoved, at(30)), postMouse(KsLeftMouseDown, at(30)), postMouse(KsLeftMouseUp, at(30));
    });
    KsRunLoop::current().addTimer(later, KsEventTrackingRunLoopMode);
    KsMenuItem* chosen = KsMenu::popUpContextMenu(menu.get(), rightClickAt({400, 700}).get(), nullptr);
    ASSERT_TRUE(chosen);
    EXPECT_GT(menu->indexOfItem(chosen), 0);
    EXPECT_TRUE(arrowInk(menus[0].get(), up));

    // The end of the rows: the last row just above the lower strip, the down arrow gone.
    menus.clear();
    for (int i = 0; i < 260; ++i) postMouse(KsLeftMouseDown, down), postMouse(KsLeftMouseUp, down);
    postMouse(KsLeftMouseDown, at(1080 - 16 - 4 - 10)), postMouse(KsLeftMouseUp, at(1080 - 16 - 4 - 10));
    chosen = KsMenu::popUpContextMenu(menu.get(), rightClickAt({400, 700}).get(), nullptr);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->title(), "Item 199");
    EXPECT_FALSE(arrowInk(menus[0].get(), down));
}

TEST_F(KsMenuTracking, KeyEquivalentsAreDrawnRightAlignedBesideTheTitles) {
    auto menu = makeRef<KsMenu>();
    menu->addItemWithTitle("New", "new:", "n");
    menu->addItemWithTitle("Save As...", "saveAs:", "S");  // upper case: with Shift
    menu->addItem(KsMenuItem::separatorItem());
    menu->addItemWithTitle("Zoom In", "zoomIn:", "=");
    menu->addItemWithTitle("Close", "close:");
    menu->addItemWithTitle("Delete", "delete:", "\x7f");      // named, not drawn as a character
    menu->addItemWithTitle("Nameless", "nameless:", "\x01");  // no name: no keys shown
    menu->addItemWithTitle("Print", "print:", "p")->setEnabled(false);
    KsMenuItem* alt = menu->addItemWithTitle("Option", "option:", "o");
    alt->setKeyEquivalentModifierMask(KsAlternateKeyMask | KsShiftKeyMask);
    auto sub = makeRef<KsMenu>("More");
    sub->addItemWithTitle("Inner", "inner:", "i");
    menu->addItemWithTitle("More")->setSubmenu(sub);
    postKey(kDown);
    postKey(kEscape);
    KsMenu::popUpContextMenu(menu.get(), rightClickAt({400, 700}).get(), nullptr);
    ASSERT_EQ(menus.size(), 1u);
    // The first row lit, keys in the same ink as their titles (white when lit, grey disabled),
    // right-aligned against the submenus' arrow column.
    vxtest::expectMatchesGolden(menus[0]->backingImage().get(), "menu-key-equivalents");
}

}  // namespace ks_menu_tracking_test
