/*
 * Tests the image loader panel's import, export, reload and file drop, with the open and save
 * panels answered by the test itself. Choosers holds these answers for one scope and counts how
 * often a save panel was asked for. Imported data is compared with the bytes of a fixture file,
 * and exports are compared with the same file. Failures are seen through the beep counter and
 * through a patch that stays unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "editor/panels/VXImageLoaderUI.h"
#include "patches/visual/VXImageLoader.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsOpenPanel.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsSavePanel.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/editor/panels/VXPanelTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace vx_panel_test;

namespace {
using Loader = Inspected<VXImageLoaderUI, VXImageLoader>;

// A real PNG file of the fixtures.
std::string pngFile() { return vxtest::fixturePath("golden/panel-quadric.png"); }

// Choosers that answer `path` (or cancel), set while the object lives.
struct Choosers {
    // The answers are captured by value because the choosers are called long after the parameters
    // are gone. The save chooser also keeps a pointer to this object, so the object must not move
    // and has to remove the choosers when it dies.
    explicit Choosers(std::optional<std::string> open, std::optional<std::string> save = std::nullopt) {
        KsOpenPanel::setChooser([open](KsOpenPanel*) -> std::optional<std::vector<std::string>> {
            // Having no value stands for the user cancelling the panel.
            if (!open) return std::nullopt;
            return std::vector<std::string>{*open};
        });
        KsSavePanel::setChooser([save, this](KsSavePanel* panel) {
            // Counting the calls lets a test tell a cancelled save panel from one that was never
            // shown.
            ++saves;
            proposed = panel->nameFieldStringValue();
            return save;
        });
    }
    ~Choosers() {
        KsOpenPanel::setChooser(nullptr);
        KsSavePanel::setChooser(nullptr);
    }
    int saves = 0;
    std::string proposed;
};
}  // namespace

TEST(VXImageLoaderUI, ImportReadsTheFileIntoThePatch) {
    Loader l("VXImageLoader");
    ASSERT_TRUE(l.panel);
    EXPECT_FALSE(l.panel->reloadButton->isEnabled());
    {
        Choosers c(pngFile());
        l.panel->performPanelAction("import:", nullptr);
    }
    ASSERT_TRUE(l.patch->imageData());
    // The patch keeps the file's bytes as they are, with no decoding and writing anew, which is
    // also why an export can equal the source exactly.
    EXPECT_EQ(*l.patch->imageData(), *KsFileManager::readFile(pngFile()));
    EXPECT_EQ(l.patch->sourcePath(), pngFile());
    EXPECT_TRUE(l.panel->reloadButton->isEnabled());
    EXPECT_TRUE(l.panel->imageView->image());
    // A file that cannot be read beeps and changes nothing.
    uint64_t beeped = beeps();
    {
        Choosers c(std::string("/nonexistent/picture.png"));
        l.panel->performPanelAction("import:", nullptr);
    }
    EXPECT_EQ(beeps(), beeped + 1);
    EXPECT_EQ(l.patch->sourcePath(), pngFile());
}

TEST(VXImageLoaderUI, ExportWritesTheDataAndOptionImportExports) {
    vxtest::TempDir dir;
    const std::string out = dir.str() + "/out.png";
    Loader l("VXImageLoader");
    ASSERT_TRUE(l.panel);
    {
        // Nothing to export yet: no panel is shown.
        Choosers c(std::nullopt, out);
        l.panel->performPanelAction("export:", nullptr);
        EXPECT_EQ(c.saves, 0);
    }
    ASSERT_TRUE(l.panel->_importFile(pngFile()));
    {
        Choosers c(std::nullopt, out);
        l.panel->performPanelAction("export:", nullptr);
        EXPECT_EQ(c.saves, 1);
        // The proposed name is fixed and does not come from the imported file.
        EXPECT_EQ(c.proposed, "Image Data");
    }
    EXPECT_EQ(vxtest::readFile(out), vxtest::readFile(pngFile()));

    // A click on Import with the option key held exports.
    const std::string second = dir.str() + "/second.png";
    Ref<KsWindow> window = KsWindow::make(DyRect{{0, 0}, {300, 220}}, KsTitledWindowMask);
    window->contentView()->addSubview(l.panel->view());
    window->makeKeyWindow();
    // The open chooser has an answer too. If the option key were ignored, the click would import
    // the file again and the save count would stay at 0.
    Choosers c(pngFile(), second);
    for (int32_t type : {KsLeftMouseDown, KsLeftMouseUp}) {
        // The point is in window coordinates and has to lie on the Import button, so it must
        // change along with the panel's layout.
        Ref<KsEvent> e = KsEvent::makeMouse(type, DyPoint{54, 26}, KsAlternateKeyMask, 1);
        e->setWindow(window.get());
        KsApplication::shared()->sendEvent(e.get());
    }
    EXPECT_EQ(c.saves, 1);
    EXPECT_EQ(vxtest::readFile(second), vxtest::readFile(pngFile()));
    // A write that fails beeps: the folder exists, but nobody (root included) makes files in it.
    uint64_t beeped = beeps();
    // These choosers replace those of c, which is still alive, so c.saves no longer counts from
    // here on.
    Choosers failing(std::nullopt, "/proc/self/vexilo-export.png");
    l.panel->performPanelAction("export:", nullptr);
    EXPECT_EQ(beeps(), beeped + 1);
    l.panel->view()->removeFromSuperview();
    window->close();
}

TEST(VXImageLoaderUI, ADroppedImageFileIsImported) {
    Loader l("VXImageLoader");
    ASSERT_TRUE(l.panel);
    Ref<KsPasteboard> board = makeRef<KsPasteboard>("VXImageLoaderUITest");
    board->declareTypes({KsFilenamesPboardType}, nullptr);
    board->setFileNames({"/tmp/notes.txt"});
    // The dragging info refers to the pasteboard, so the same object serves for all the drops
    // below while the file names on the board change.
    auto other = makeRef<KsDraggingInfo>(board.get(), KsDragOperationCopy);
    EXPECT_EQ(l.panel->imageView->draggingEntered(other.get()), uint64_t(KsDragOperationNone));
    EXPECT_FALSE(l.panel->imageView->performDragOperation(other.get()));
    board->setFileNames({pngFile(), pngFile()});
    // Two files are refused even though each alone would be accepted: a drop must hold exactly
    // one.
    EXPECT_FALSE(l.panel->imageView->performDragOperation(other.get()));
    board->setFileNames({pngFile()});
    EXPECT_EQ(l.panel->imageView->draggingEntered(other.get()), uint64_t(KsDragOperationCopy));
    EXPECT_TRUE(l.panel->imageView->performDragOperation(other.get()));
    EXPECT_EQ(l.patch->sourcePath(), pngFile());
    // Reload reads the file again.
    l.patch->setImageData(std::nullopt);
    // Only the data was cleared. The patch still knows its source path, and that is what reload
    // reads from.
    l.panel->reloadButton->performClick();
    EXPECT_TRUE(l.patch->imageData());
}
