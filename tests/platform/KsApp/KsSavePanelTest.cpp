// The save panel: the chooser's answer, and the toolkit's dialog driven by keys, headless.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsSavePanel.h"
#include "platform/KsApp/KsWindow.h"

namespace ks_save_panel_test {

constexpr uint32_t kReturn = 0xff0d, kEscape = 0xff1b;

class KsSavePanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        // runModal() does not return until the dialog is answered, so keys have to come from
        // inside it: the script runs when a window titled "Save" becomes key. Other windows and an
        // unset script are ignored.
        observer = KsNotificationCenter::defaultCenter().addObserverForName(
            std::string(KsWindowDidBecomeKeyNotification), nullptr, [this](const KsNotification& n) {
                auto* w = dynamic_cast<KsWindow*>(n.object());
                if (w && w->title() == "Save" && script) script();
            });
    }
    // The observer's block captures this fixture, and the chooser and the shared application are
    // static, so all three are undone here before the next test runs.
    void TearDown() override {
        KsNotificationCenter::defaultCenter().removeObserver(observer.get());
        KsSavePanel::setChooser(nullptr);
        KsApplication::setShared(nullptr);
    }
    static void key(uint32_t keysym) {
        KsApplication::shared()->postEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, keysym, keysym, 0).get());
    }
    static void type(const std::string& text) {
        // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into a
        // huge keysym where char is signed.
        for (char c : text) key(uint32_t(static_cast<unsigned char>(c)));
    }
    Ref<KsObject> observer;
    std::function<void()> script;
};

TEST_F(KsSavePanelTest, TheChooserAnswersAFileAndFoldersAreRefused) {
    Ref<KsSavePanel> panel = KsSavePanel::savePanel();
    panel->setDirectory("/tmp");
    panel->setNameFieldStringValue("Image Data");
    EXPECT_EQ(panel->proposedPath(), "/tmp/Image Data");
    // Headless without a chooser nobody answers: cancelled.
    EXPECT_EQ(panel->runModal(), KsModalResponseCancel);
    KsSavePanel::setChooser([](KsSavePanel* p) { return std::optional<std::string>(p->proposedPath()); });
    EXPECT_EQ(panel->runModal(), KsModalResponseOK);
    EXPECT_EQ(panel->filename(), "/tmp/Image Data");
    // "/tmp" is an existing folder, so the answer counts as a cancel, and the filename left by the
    // run before is cleared too.
    KsSavePanel::setChooser([](KsSavePanel*) { return std::optional<std::string>("/tmp"); });
    EXPECT_EQ(panel->runModal(), KsModalResponseCancel);
    EXPECT_EQ(panel->filename(), "");
}

TEST_F(KsSavePanelTest, TheDialogSavesTheEditedPathOrCancels) {
    // runModal() asks the chooser, and this one hands the question on to the toolkit's own dialog.
    KsSavePanel::setChooser([](KsSavePanel* p) { return p->runSaveDialog(); });
    struct Case {
        const char* name;
        std::function<void()> script;
        int64_t response;
        std::string chosen;
    };
    // The typed path is expected alone, not appended to the prefilled "/tmp/Image Data". After
    // Escape the typed "/tmp/x" is dropped and the filename is empty.
    const Case cases[] = {
        {"Return saves the proposed path", [] { key(kReturn); }, KsModalResponseOK, "/tmp/Image Data"},
        {"typing replaces the whole path", [] { type("/tmp/other.png"), key(kReturn); }, KsModalResponseOK,
         "/tmp/other.png"},
        {"Escape cancels", [] { type("/tmp/x"), key(kEscape); }, KsModalResponseCancel, ""},
    };
    for (const Case& c : cases) {
        // Set before runModal(), because the observer calls it while the dialog opens. A new panel
        // per case keeps an earlier filename out of the result.
        script = c.script;
        Ref<KsSavePanel> panel = KsSavePanel::savePanel();
        panel->setDirectory("/tmp");
        panel->setNameFieldStringValue("Image Data");
        EXPECT_EQ(panel->runModal(), c.response) << c.name;
        EXPECT_EQ(panel->filename(), c.chosen) << c.name;
    }
}

}  // namespace ks_save_panel_test
