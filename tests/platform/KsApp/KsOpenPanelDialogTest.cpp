// The toolkit's file dialog, headless: a folder of a few files, events posted once the dialog
// becomes key (keys go to the key window, clicks to the dialog's views found by class and title).

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/Dy/DyImage.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsOpenPanel.h"
#include "platform/KsApp/KsTableView.h"
#include "platform/KsApp/KsWindow.h"

namespace ks_open_panel_dialog_test {

namespace fs = std::filesystem;

// X11 keysyms of keys without a printable character. Printable ASCII needs no constants here,
// since the keysym of such a character equals its code ('/' is 0x2f), which is what type() relies
// on.
constexpr uint32_t kDown = 0xff54, kReturn = 0xff0d, kEscape = 0xff1b;

// Searches depth first, testing the view itself before its subviews in their order, so with
// several matches the first one in that order wins. Null when nothing matches, and callers that
// dereference the result directly count on a match.
template <class T>
T* findView(KsView* view, const std::function<bool(T*)>& wanted) {
    if (auto* v = dynamic_cast<T*>(view); v && wanted(v)) return v;
    for (const Ref<KsView>& sub : view->subviews())
        if (T* found = findView<T>(sub.get(), wanted)) return found;
    return nullptr;
}

// A test stores a script and calls runModal(), which does not return until the dialog ends. The
// observer runs the script when the dialog becomes key, the script queues all its events at once,
// and the dialog then works through them. Each script must therefore end with something that
// closes the dialog, or runModal() would keep waiting.
class KsOpenPanelDialog : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ks-open-panel-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Comes before the loop because ofstream creates files but no folders, and "Sub/deep.png"
        // would silently not be written.
        fs::create_directory(dir + "/Sub");
        // Each name tests one rule of the listing: with "png" allowed, a.PNG matches despite its
        // case, while notes.txt and .hidden.png stay out, which leaves Sub/, a.PNG and b.png.
        for (const char* name : {"b.png", "a.PNG", "notes.txt", ".hidden.png", "Sub/deep.png"})
            std::ofstream(dir + "/" + name) << "x";
        KsOpenPanel::setChooser([](KsOpenPanel* panel) { return panel->runFileDialog(); });
        observer = KsNotificationCenter::defaultCenter().addObserverForName(
            std::string(KsWindowDidBecomeKeyNotification), nullptr, [this](const KsNotification& n) {
                auto* w = dynamic_cast<KsWindow*>(n.object());
                // Other windows become key too: the document window of the first test does so
                // before the dialog opens and again after it closes. The title keeps the script
                // from running for it.
                if (!w || w->title() != "Open" || !script) return;
                // The reference keeps the window alive after the dialog ends, so that a test can
                // still ask it whether it was closed.
                dialog = Ref<KsWindow>(w);
                script(w);
            });
    }
    void TearDown() override {
        // The observer's block holds a pointer to this fixture, so it has to go before the fixture
        // does.
        KsNotificationCenter::defaultCenter().removeObserver(observer.get());
        KsOpenPanel::setChooser(nullptr);
        std::error_code error;
        fs::remove_all(dir, error);
        dialog = nullptr;
        KsApplication::setShared(nullptr);
    }

    static void key(uint32_t keysym) {
        KsApplication::shared()->postEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, keysym, keysym, 0).get());
    }
    // The cast goes through unsigned char because char may be signed: a byte such as 0xe9 would
    // otherwise widen to 0xffffffe9 instead of 0xe9.
    static void type(const std::string& text) {
        for (char c : text) key(uint32_t(static_cast<unsigned char>(c)));
    }
    // Posts a press and a release at the centre of the rectangle, in window coordinates: {{20,
    // 10}, {104, 22}} gives (72, 21). The point is fixed when the event is posted, not when it is
    // handled, so a click meant for a later listing still uses the layout of the current one.
    static void click(KsWindow* w, KsView* view, DyRect rect, int64_t clicks = 1, uint64_t flags = 0) {
        DyRect base = view->convertRectToView(rect, nullptr);
        DyPoint at{base.origin.x + base.size.width / 2, base.origin.y + base.size.height / 2};
        for (int32_t type : {KsLeftMouseDown, KsLeftMouseUp}) {
            Ref<KsEvent> e = KsEvent::makeMouse(type, at, flags, clicks);
            e->setWindow(w);
            KsApplication::shared()->postEvent(e.get());
        }
    }
    static KsTableView* list(KsWindow* w) {
        return findView<KsTableView>(w->contentView(), [](KsTableView*) { return true; });
    }
    static void clickRow(KsWindow* w, int64_t row, int64_t clicks = 1, uint64_t flags = 0) {
        KsTableView* table = list(w);
        click(w, table, table->frameOfCell(0, row), clicks, flags);
    }
    // A failed ASSERT only returns from this helper; the script goes on and posts its remaining
    // events without this click.
    static void clickButton(KsWindow* w, const std::string& title) {
        KsButton* b = findView<KsButton>(w->contentView(), [&](KsButton* b) { return b->title() == title; });
        ASSERT_NE(b, nullptr) << title;
        click(w, b, b->bounds());
    }
    // Reads the names from the data source and not from what is drawn. Folders come back with a
    // trailing slash, as "Sub/".
    static std::vector<std::string> rows(KsWindow* w) {
        KsTableView* table = list(w);
        std::vector<std::string> out;
        for (int64_t r = 0; r < table->numberOfRows(); ++r)
            out.push_back(table->dataSource()->objectValueForTableColumn(table, "name", r).stringValue());
        return out;
    }

    std::string dir;
    Ref<KsObject> observer;
    std::function<void(KsWindow*)> script;
    Ref<KsWindow> dialog;
};

TEST_F(KsOpenPanelDialog, ListsFoldersThenAllowedFilesAndChoosesWithKeysTypedPathsOrThePointer) {
    struct Case {
        const char* name;
        std::function<void(KsWindow*)> script;
        int64_t response;
        std::string chosen;  // below the folder
    };
    // Rows are Sub/ (0), a.PNG (1) and b.png (2), with nothing selected at first. So one Down
    // reaches Sub/ and two reach a.PNG; after Return has opened Sub, the next Down lands on
    // deep.png, its row 0.
    const Case cases[] = {
        {"arrows and Return choose a file", [](KsWindow*) { key(kDown), key(kDown), key(kReturn); }, KsModalResponseOK,
         "a.PNG"},
        {"Return opens a folder first", [](KsWindow*) { key(kDown), key(kReturn), key(kDown), key(kReturn); },
         KsModalResponseOK, "Sub/deep.png"},
        {"a name typed over the listing goes after the folder", [](KsWindow*) { type("Sub/deep.png"), key(kReturn); },
         KsModalResponseOK, "Sub/deep.png"},
        {"a typed path from the root replaces it", [this](KsWindow*) { type(dir + "/Sub/../b.png"), key(kReturn); },
         KsModalResponseOK, "b.png"},
        {"a typed file of another type beeps and stays",
         [](KsWindow*) { type("notes.txt"), key(kReturn), key(kEscape); }, KsModalResponseCancel, ""},
        {"double click opens, click and Open choose",
         [](KsWindow* w) {
             // The same row three times: the first click selects Sub/, the one with a count of 2
             // opens it, and by the third click row 0 is deep.png.
             clickRow(w, 0);
             clickRow(w, 0, 2);
             clickRow(w, 0);
             clickButton(w, "Open");
         },
         KsModalResponseOK, "Sub/deep.png"},
        {"Cancel cancels", [](KsWindow* w) { clickRow(w, 1), clickButton(w, "Cancel"); }, KsModalResponseCancel, ""},
    };
    // Made key while script is still empty, so the observer ignores it. It gives the keyboard a
    // window to return to when each dialog closes.
    Ref<KsWindow> document = KsWindow::make(DyRect{{0, 0}, {300, 200}}, KsTitledWindowMask);
    document->makeKeyAndOrderFront();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto panel = KsOpenPanel::openPanel();
        panel->setAllowedFileTypes({"png"});
        panel->setDirectory(dir);
        script = [&](KsWindow* w) {
            EXPECT_EQ(rows(w), (std::vector<std::string>{"Sub/", "a.PNG", "b.png"}));
            c.script(w);
        };
        uint64_t beeps = KsApplication::shared()->beepCount();
        // Cleared so that the check after the run proves this case opened a dialog, and not an
        // earlier one.
        dialog = nullptr;
        EXPECT_EQ(panel->runModal(), c.response);
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isClosed());
        EXPECT_TRUE(document->isKeyWindow());  // the keyboard goes back where it was
        // An event left over would be handled by the next case's dialog and spoil it.
        EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 0u);
        if (c.response == KsModalResponseOK) {
            EXPECT_EQ(panel->filenames(), (std::vector<std::string>{dir + "/" + c.chosen}));
            ASSERT_EQ(panel->URLs().size(), 1u);
            EXPECT_TRUE(panel->URLs()[0]->isFileURL());
            EXPECT_EQ(panel->URLs()[0]->path(), dir + "/" + c.chosen);
        } else {
            EXPECT_TRUE(panel->filenames().empty());
        }
        // The case's name is part of the test: one containing "beeps" expects exactly one beep
        // more, the others none. Renaming a case can change what is expected.
        EXPECT_EQ(KsApplication::shared()->beepCount(),
                  beeps + (std::string(c.name).find("beeps") != std::string::npos));
    }
}

TEST_F(KsOpenPanelDialog, UpListsTheParentAndAnUnreadableStartFallsBackToTheRoot) {
    auto panel = KsOpenPanel::openPanel();
    panel->setAllowedFileTypes({"png"});
    panel->setDirectory(dir + "/Sub");
    std::vector<std::string> before;
    script = [&](KsWindow* w) {
        before = rows(w);
        clickButton(w, "Up");
        // Posted while Sub, with its single row, is still listed. Row 1 exists only once the click
        // on Up has been handled, so this needs frameOfCell to give a place for a row past the
        // end.
        clickRow(w, 1, 2);  // a.PNG of the parent
    };
    EXPECT_EQ(panel->runModal(), KsModalResponseOK);
    EXPECT_EQ(before, (std::vector<std::string>{"deep.png"}));
    EXPECT_EQ(panel->filenames(), (std::vector<std::string>{dir + "/a.PNG"}));

    // Folders that can be chosen are chosen with Open (a double click still opens them); files
    // that cannot are not listed. What the keys select shows while the panel runs.
    panel->setDirectory(dir);
    panel->setCanChooseDirectories(true);
    panel->setCanChooseFiles(false);
    std::array<uint8_t, 4> selected{};
    script = [&](KsWindow* w) {
        before = rows(w);
        key(kDown);
        KsApplication::shared()->postEvent(KsEvent::make(KsAppKitDefined).get());
        clickButton(w, "Open");
    };
    // Reads the pixel as the dialog gives up the keyboard, after its events have been handled but
    // while its image can still be found through `dialog`. The block writes to locals of this
    // test, so it is removed right after the run.
    Ref<KsObject> reading = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(KsWindowDidResignKeyNotification), nullptr, [&](const KsNotification& n) {
            auto* w = dynamic_cast<KsWindow*>(n.object());
            if (!w || w != dialog.get()) return;
            KsTableView* table = list(w);
            DyRect row = table->convertRectToView(table->frameOfCell(0, 0), nullptr);
            Ref<DyImage> image = w->backingImage();
            // Window coordinates count up from the bottom and image rows down from the top, hence
            // the flip: in an image 400 high, a row centred at y 300 is read at image row 100.
            size_t y = image->height() - size_t(row.origin.y + row.size.height / 2);
            const uint8_t* p = image->pixels().data() + y * image->bytesPerRow() + size_t(row.origin.x + 200) * 4;
            selected = {p[0], p[1], p[2], p[3]};
        });
    EXPECT_EQ(panel->runModal(), KsModalResponseOK);
    KsNotificationCenter::defaultCenter().removeObserver(reading.get());
    EXPECT_EQ(before, (std::vector<std::string>{"Sub/"}));
    EXPECT_EQ(panel->filenames(), (std::vector<std::string>{dir + "/Sub"}));
    // Bytes are in BGRA order, so this is red 166, green 199, blue 243.
    EXPECT_EQ(selected, (std::array<uint8_t, 4>{243, 199, 166, 255}));  // the table's selection blue
    EXPECT_EQ(panel->URLs()[0]->percentEncodedPath().back(), '/');      // a folder's URL

    panel->setCanChooseFiles(true);
    panel->setDirectory(dir + "/missing");
    std::string shown;
    script = [&](KsWindow* w) {
        shown = findView<KsTextField>(w->contentView(), [](KsTextField*) { return true; })->stringValue();
        key(kEscape);
    };
    EXPECT_EQ(panel->runModal(), KsModalResponseCancel);
    EXPECT_EQ(shown, "/");

    // A relative starting folder (a file opened as "examples/x.vxc") is below the working directory.
    panel->setDirectory(fs::relative(dir + "/Sub").string());
    // Makes sure the path really is relative; an absolute one would pass the check below without
    // testing anything.
    ASSERT_NE(panel->directory()[0], '/');
    // The script of the previous run is still set: it records the folder shown in the text field
    // and cancels with Escape.
    EXPECT_EQ(panel->runModal(), KsModalResponseCancel);
    EXPECT_EQ(shown, dir + "/Sub/");
}

TEST_F(KsOpenPanelDialog, APanelAllowingSeveralFilesChoosesTheRowsSelectedWithShiftAndCtrl) {
    for (const char* name : {"c.png", "d.png"}) std::ofstream(dir + "/" + name) << "x";
    // Rows: Sub/, a.PNG, b.png, c.png, d.png.
    struct Case {
        const char* name;
        bool multiple;
        std::function<void(KsWindow*)> script;
        std::vector<std::string> chosen;  // below the folder; empty: cancelled
    };
    const Case cases[] = {
        {"shift and a click select a range",
         true,
         [](KsWindow* w) { clickRow(w, 1), clickRow(w, 3, 1, KsShiftKeyMask), clickButton(w, "Open"); },
         {"a.PNG", "b.png", "c.png"}},
        {"ctrl and a click add and remove rows",
         true,
         [](KsWindow* w) {
             // Selects row 1, adds 4, adds 2, then takes 1 away, leaving 2 and 4. The files come
             // back in row order, b.png before d.png, although d.png was clicked first. The Ctrl
             // of the case's name is KsCommandKeyMask in events.
             clickRow(w, 1), clickRow(w, 4, 1, KsCommandKeyMask), clickRow(w, 2, 1, KsCommandKeyMask);
             clickRow(w, 1, 1, KsCommandKeyMask), clickButton(w, "Open");
         },
         {"b.png", "d.png"}},
        {"shift and the arrows extend, Return chooses",
         true,
         [](KsWindow*) {
             // The two Downs reach row 1, a.PNG; the Down with Shift then extends the selection to
             // row 2, b.png.
             key(kDown), key(kDown);
             KsApplication::shared()->postEvent(
                 KsEvent::makeKeyFromKeysym(KsKeyDown, kDown, kDown, KsShiftKeyMask).get());
             key(kReturn);
         },
         {"a.PNG", "b.png"}},
        {"a folder among files is left out",
         true,
         [](KsWindow* w) { clickRow(w, 0), clickRow(w, 2, 1, KsShiftKeyMask), clickButton(w, "Open"); },
         {"a.PNG", "b.png"}},
        {"a plain click starts again",
         true,
         [](KsWindow* w) { clickRow(w, 1), clickRow(w, 3, 1, KsShiftKeyMask), clickRow(w, 4), clickButton(w, "Open"); },
         {"d.png"}},
        {"a panel for one file selects one",
         false,
         [](KsWindow* w) { clickRow(w, 1), clickRow(w, 3, 1, KsShiftKeyMask), clickButton(w, "Open"); },
         {"c.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto panel = KsOpenPanel::openPanel();
        panel->setAllowedFileTypes({"png"});
        panel->setDirectory(dir);
        panel->setAllowsMultipleSelection(c.multiple);
        script = c.script;
        // An empty list of names stands for a cancelled panel, so a case cannot expect OK with no
        // files.
        EXPECT_EQ(panel->runModal(), c.chosen.empty() ? KsModalResponseCancel : KsModalResponseOK);
        std::vector<std::string> expected;
        for (const std::string& name : c.chosen) expected.push_back(dir + "/" + name);
        EXPECT_EQ(panel->filenames(), expected);
        EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 0u);
    }

    // Only folders selected, in a panel that chooses files: nothing to open, a beep.
    auto panel = KsOpenPanel::openPanel();
    panel->setDirectory(dir);
    panel->setAllowsMultipleSelection(true);
    // Folders are listed before files, so rows 0 and 1 are now Sub/ and Two/, and the range
    // selected below holds no file.
    fs::create_directory(dir + "/Two");
    uint64_t beeps = KsApplication::shared()->beepCount();
    script = [](KsWindow* w) {
        clickRow(w, 0), clickRow(w, 1, 1, KsShiftKeyMask), clickButton(w, "Open");
        // Open only beeps here and leaves the dialog up, so this Escape is what ends the run.
        key(kEscape);  // the button clicked has the keyboard
    };
    EXPECT_EQ(panel->runModal(), KsModalResponseCancel);
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
}

}  // namespace ks_open_panel_dialog_test
