// The alert, the save panel and the menu bar, headless: answers from keys and clicks posted once a
// panel is key, the save panel's extension and folders, and the bar's menus and key equivalents.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsAlert.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsMenuBar.h"
#include "platform/KsApp/KsSavePanel.h"
#include "platform/KsApp/KsWindow.h"

namespace ks_dialogs_test {

namespace fs = std::filesystem;

// X11 keysyms for the two keys; they are not character codes.
constexpr uint32_t kReturn = 0xff0d, kEscape = 0xff1b;

// Searches the view itself and then its subviews, depth first, and returns the first button with
// this exact title, or null. The result is borrowed from the view tree.
KsButton* findButton(KsView* view, const std::string& title) {
    if (auto* b = dynamic_cast<KsButton*>(view); b && b->title() == title) return b;
    for (const Ref<KsView>& sub : view->subviews())
        if (KsButton* found = findButton(sub.get(), title)) return found;
    return nullptr;
}

// Answers modal panels from inside their own loop. A modal run does not return to the test until
// it is answered, so a test stores a script beforehand, and the observer runs it when the panel
// becomes key.
class KsDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        // A writable array, because mkdtemp replaces the six X characters in place with the name
        // it made.
        char pattern[] = "/tmp/ks-dialogs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        observer = KsNotificationCenter::defaultCenter().addObserverForName(
            std::string(KsWindowDidBecomeKeyNotification), nullptr, [this](const KsNotification& n) {
                auto* w = dynamic_cast<KsWindow*>(n.object());
                // The script is emptied before it is called, so it runs for one window only, even
                // if its own work makes another window key. A test with several runs must set it
                // again each time.
                if (w && script) std::exchange(script, nullptr)(w);
            });
    }
    void TearDown() override {
        // Goes first, because the observer's lambda uses the fixture through this.
        KsNotificationCenter::defaultCenter().removeObserver(observer.get());
        KsAlert::setResponder(nullptr);
        KsSavePanel::setChooser(nullptr);
        KsMenu::setTracker(nullptr);
        // With an error code the removal reports failure without throwing, so the rest of the
        // teardown still runs.
        std::error_code error;
        fs::remove_all(dir, error);
        KsApplication::setShared(nullptr);
    }
    // Posts the key to the application's queue instead of sending it, so it waits there until the
    // panel's modal loop takes it.
    static void key(uint32_t keysym, uint64_t flags = 0) {
        KsApplication::shared()->postEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, keysym, keysym, flags).get());
    }
    static void clickButton(KsWindow* w, const std::string& title) {
        KsButton* b = findButton(w->contentView(), title);
        // A missing button ends this helper before anything is posted, and the title in the
        // message tells which one was sought.
        ASSERT_NE(b, nullptr) << title;
        // The button's bounds in window coordinates; the click goes to their centre.
        DyRect base = b->convertRectToView(b->bounds(), nullptr);
        DyPoint at{base.origin.x + base.size.width / 2, base.origin.y + base.size.height / 2};
        for (int32_t type : {KsLeftMouseDown, KsLeftMouseUp}) {
            Ref<KsEvent> e = KsEvent::makeMouse(type, at, 0, 1);
            // Events from the queue are handed out by the application, so each one has to name the
            // window it is for.
            e->setWindow(w);
            KsApplication::shared()->postEvent(e.get());
        }
    }
    // The order of the titles fixes the answers: Save is the first button, Cancel the second and
    // Don't Save the third.
    static Ref<KsAlert> question() {
        Ref<KsAlert> a = KsAlert::alert();
        a->setMessageText("Save the changes?");
        for (const char* title : {"Save", "Cancel", "Don't Save"}) a->addButtonWithTitle(title);
        return a;
    }

    std::string dir;
    Ref<KsObject> observer;
    // Runs once, on the next window that becomes key, and is empty at other times.
    std::function<void(KsWindow*)> script;
};

TEST_F(KsDialogs, TheAlertPanelAnswersWithKeysAndClicksAndHeadlessWithItsLastButton) {
    const struct {
        const char* name;
        std::function<void(KsWindow*)> script;
        int64_t answer;
    } cases[] = {
        {"Return: the first button", [](KsWindow*) { key(kReturn); }, KsAlertFirstButtonReturn},
        {"Escape: the Cancel button", [](KsWindow*) { key(kEscape); }, KsAlertSecondButtonReturn},
        {"a click on a button", [](KsWindow* w) { clickButton(w, "Don't Save"); }, KsAlertThirdButtonReturn},
    };
    for (const auto& c : cases) {
        // Has to be set before runModal, which does not return until the script's events have
        // answered the panel.
        script = c.script;
        Ref<KsAlert> a = question();
        // The responder runs the real panel; without one, a headless alert is answered without
        // being shown.
        KsAlert::setResponder([](KsAlert* alert) { return alert->runAlertPanel(); });
        EXPECT_EQ(a->runModal(), c.answer) << c.name;
    }
    // No responder headless: nobody waits, the last button answers; out-of-range answers are cut.
    KsAlert::setResponder(nullptr);
    EXPECT_EQ(question()->runModal(), KsAlertThirdButtonReturn);
    // The alert has three buttons, so 5000 is cut to the third.
    KsAlert::setResponder([](KsAlert*) -> int64_t { return 5000; });
    EXPECT_EQ(question()->runModal(), KsAlertThirdButtonReturn);
    // No button was added, so the alert supplies "OK" itself. The responder above is still in
    // place, and its 5000 is now cut to the only button, the first.
    Ref<KsAlert> plain = KsAlert::alert();
    EXPECT_EQ(plain->runModal(), KsAlertFirstButtonReturn);
    EXPECT_EQ(plain->buttonTitles(), std::vector<std::string>{"OK"});
}

TEST_F(KsDialogs, TheSavePanelAddsTheExtensionMakesFoldersAndCancels) {
    Ref<KsSavePanel> panel = KsSavePanel::savePanel();
    // The first type is the one that gets added; the others are only accepted when already there.
    panel->setAllowedFileTypes({"vxc", "xml"});
    const struct {
        const char* path;
        const char* expected;
    } names[] = {{"a", "a.vxc"}, {"a.vxc", "a.vxc"}, {"a.XML", "a.XML"}, {"a.png", "a.png.vxc"}, {"", ""}};
    // An allowed extension is kept in any case, as in "a.XML". One that is not allowed is kept as
    // part of the name: "a.png" becomes "a.png.vxc".
    for (const auto& n : names) EXPECT_EQ(panel->pathWithAllowedExtension(n.path), n.expected) << n.path;

    // Headless without a chooser: cancelled.
    EXPECT_EQ(panel->runModal(), KsModalResponseCancel);
    const struct {
        const char* name;
        std::string answer;
        int64_t response;
        std::string chosen;
    } cases[] = {
        {"a missing folder is made", dir + "/new/folder/file", KsModalResponseOK, dir + "/new/folder/file.vxc"},
        {"a folder is no file", dir, KsModalResponseCancel, ""},
        {"an empty path cancels", "", KsModalResponseCancel, ""},
    };
    // The first answer names two folders that do not exist yet; the panel makes them and adds
    // ".vxc" to the file. In the cancelled cases the filename must be empty and not left over from
    // the run before.
    for (const auto& c : cases) {
        KsSavePanel::setChooser([&](KsSavePanel*) { return std::optional<std::string>(c.answer); });
        EXPECT_EQ(panel->runModal(), c.response) << c.name;
        EXPECT_EQ(panel->filename(), c.chosen) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(dir + "/new/folder"));
    // With this off, a path in a missing folder cancels the panel, and nothing is created on the
    // way.
    panel->setCanCreateDirectories(false);
    KsSavePanel::setChooser([&](KsSavePanel*) { return std::optional<std::string>(dir + "/other/file"); });
    EXPECT_EQ(panel->runModal(), KsModalResponseCancel);
    EXPECT_FALSE(fs::exists(dir + "/other"));
}

TEST_F(KsDialogs, TheSaveDialogProposesTheFolderAndNameAndAnswersReturnOrEscape) {
    Ref<KsSavePanel> panel = KsSavePanel::savePanel();
    panel->setTitle("Save As");
    panel->setDirectory(dir);
    panel->setNameFieldStringValue("picture.vxc");
    panel->setAllowedFileTypes({"vxc"});
    // Opens the real dialog from within the chooser, so the answers come from keys and clicks and
    // not from a fixed path.
    KsSavePanel::setChooser([](KsSavePanel* p) { return p->runSaveDialog(); });
    std::string title;
    // The title is copied while the dialog is up and checked after the run.
    script = [&](KsWindow* w) {
        title = w->title();
        key(kReturn);
    };
    EXPECT_EQ(panel->runModal(), KsModalResponseOK);
    EXPECT_EQ(title, "Save As");
    // The proposed folder and name joined; the name already ends in ".vxc", so it is not added
    // twice.
    EXPECT_EQ(panel->filename(), dir + "/picture.vxc");
    // Set again because the observer emptied it when the first dialog became key.
    script = [](KsWindow*) { key(kEscape); };
    EXPECT_EQ(panel->runModal(), KsModalResponseCancel);
    script = [](KsWindow* w) { clickButton(w, "Cancel"); };
    EXPECT_EQ(panel->runModal(), KsModalResponseCancel);
}

// A responder that records the actions it receives.
class Recorder : public KsResponder {
public:
    bool performAction(const std::string& selector, KsObject*) override {
        performed.push_back(selector);
        return true;
    }
    std::vector<std::string> performed;
};

TEST_F(KsDialogs, TheMenuBarPopsItsMenusUpBelowTheirTitlesAndPerformsKeyEquivalents) {
    Ref<KsWindow> window = KsWindow::make(DyRect{{0, 0}, {400, 300}}, KsTitledWindowMask);
    // Along the top edge of the window: y counts upwards, so the bar's origin is its height below
    // 300.
    Ref<KsMenuBar> bar = KsMenuBar::make(DyRect{{0, 300 - KsMenuBar::kHeight}, {400, KsMenuBar::kHeight}});
    window->contentView()->addSubview(bar.get());
    Ref<Recorder> target = makeRef<Recorder>();
    bool undoEnabled = false;
    Ref<KsMenu> file = makeRef<KsMenu>("File");
    // Makes an item that sends to the recorder. The returned pointer is borrowed and stays good
    // because the menu keeps the item after the local reference ends.
    auto add = [&](KsMenu* m, const char* title, const char* action, const char* keys) {
        Ref<KsMenuItem> i = makeRef<KsMenuItem>(title, action, keys);
        i->setTarget(target.get());
        m->addItem(i);
        return i.get();
    };
    add(file.get(), "Save", "save:", "s");
    add(file.get(), "Save As...", "saveAs:", "S");
    // Shares the letter "s" with Save, so only the modifiers tell the two apart. "Save As..." uses
    // the capital letter instead, which is matched with Shift.
    add(file.get(), "Save All", "saveAll:", "s")->setKeyEquivalentModifierMask(KsAlternateKeyMask);
    bar->addMenu(file);
    // A menu made as it opens: its enabling follows the moment.
    bar->addMenu("Edit", [&] {
        // Reads undoEnabled when the menu is made, not when it is added to the bar, so a later
        // change of the flag shows up the next time.
        Ref<KsMenu> edit = makeRef<KsMenu>("Edit");
        add(edit.get(), "Undo", "undo:", "z")->setEnabled(undoEnabled);
        return edit;
    });
    window->makeKeyAndOrderFront();

    // Sends a key-down straight to the window, which offers it to the menu bar.
    auto command = [&](uint32_t keysym, uint64_t flags) {
        Ref<KsEvent> e = KsEvent::makeKeyFromKeysym(KsKeyDown, keysym, keysym, flags);
        e->setWindow(window.get());
        window->sendEvent(e.get());
    };
    command('s', KsCommandKeyMask);
    command('S', uint64_t(KsCommandKeyMask) | uint64_t(KsShiftKeyMask));
    command('s', 0);  // no command key: no equivalent
    // Alt, as the item shows it ("Ctrl+Alt+S"); with Super as well it is no one's.
    command('s', uint64_t(KsCommandKeyMask) | uint64_t(KsAlternateKeyMask));
    command('s', uint64_t(KsCommandKeyMask) | uint64_t(KsAlternateKeyMask) | uint64_t(KsControlKeyMask));
    command('z', KsCommandKeyMask);
    // The press before this finds Undo disabled and does nothing; the one after it finds it
    // enabled. So "undo:" appears only once in the list below.
    undoEnabled = true;
    command('z', KsCommandKeyMask);
    EXPECT_EQ(target->performed, (std::vector<std::string>{"save:", "saveAs:", "saveAll:", "undo:"}));

    // A press on "Edit" opens its menu from the title's lower left corner; the chosen item acts.
    std::string opened;
    DyPoint at{};
    // Notes which menu opened and where, then chooses its first item.
    KsMenu::setTracker([&](KsMenu* menu, KsEvent* event, KsView*) -> KsMenuItem* {
        opened = menu->title();
        at = event->locationInWindow();
        return menu->itemAtIndex(0);
    });
    // In the bar's own coordinates; the conversion below gives window coordinates, which the
    // events use.
    DyRect edit = bar->rectOfMenu(1);
    DyRect base = bar->convertRectToView(edit, nullptr);
    // The press is 4 points in from the corner on both axes, so the test can tell whether the menu
    // opens at the title's corner or at the pointer.
    Ref<KsEvent> down = KsEvent::makeMouse(KsLeftMouseDown, DyPoint{base.origin.x + 4, base.origin.y + 4}, 0, 1);
    down->setWindow(window.get());
    window->sendEvent(down.get());
    EXPECT_EQ(opened, "Edit");
    EXPECT_DOUBLE_EQ(at.x, base.origin.x);
    EXPECT_DOUBLE_EQ(at.y, base.origin.y);
    EXPECT_EQ(target->performed.back(), "undo:");
    // The second title begins clearly to the right of the first, so the two do not share one
    // place.
    EXPECT_GT(bar->rectOfMenu(1).origin.x, bar->rectOfMenu(0).origin.x + 10);
    window->close();
}

}  // namespace ks_dialogs_test
