/*
 * Tests the two panels that edit a list in a table: the keys watched by a keyboard patch and the
 * extension names of an OpenGL info patch. Both add a placeholder row and start editing it at
 * once, but a key is captured from a key press while an extension name is typed as text. Shown
 * places the panel in a window and sends key events to the cell editor. Each list is emptied
 * first, and the table reloaded, so the rows do not depend on what a new patch contains.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/panels/VXKeyListPanels.h"
#include "patches/interaction/VXKeyboard.h"
#include "patches/visual/VXOpenGLInfo.h"
#include "platform/Ks/core/KsString.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/editor/panels/VXPanelTestSupport.h"

using namespace vx_panel_test;

namespace {
// Adds a window around the inspected panel, so that table cells can be edited. The base class
// depends on the template parameters, so its members have to be reached through this->.
template <class Panel, class Patch>
struct Shown : Inspected<Panel, Patch> {
    explicit Shown(const std::string& name) : Inspected<Panel, Patch>(name) {
        // Without a panel no window is made, and the test stops at its own assertion; the
        // destructor allows for both being missing.
        if (!this->panel) return;
        window = KsWindow::make(DyRect{{0, 0}, {300, 220}}, KsTitledWindowMask);
        window->contentView()->addSubview(this->panel->view());
    }
    // This runs before the base class destructor, so the view leaves the window while the panel
    // still exists.
    ~Shown() {
        if (this->panel) this->panel->view()->removeFromSuperview();
        if (window) window->close();
    }
    // The key goes to the cell editor, as the window would send it.
    void press(const std::u16string& characters) {
        // The editor is fetched anew for each key, because it is there only while a cell is being
        // edited.
        KsTextField* editor = this->panel->tableView->fieldEditor();
        ASSERT_TRUE(editor) << "no cell is being edited";
        editor->keyDown(KsEvent::makeKey(KsKeyDown, characters).get());
    }
    void pressEscape() {
        KsTextField* editor = this->panel->tableView->fieldEditor();
        ASSERT_TRUE(editor);
        // 0xff1b is the X11 keysym for Escape. It is passed by keysym because the key is
        // recognised by its code and not by a printed character.
        editor->keyDown(KsEvent::makeKeyFromKeysym(KsKeyDown, 0xff1b, 0xff1b, 0).get());
    }
    Ref<KsWindow> window;
};
using Keys = Shown<VXKeyboardUI, VXKeyboard>;
using Extensions = Shown<VXOpenGLInfoUI, VXOpenGLInfo>;

// Splits the text into one string per byte, so "bm" becomes {"b", "m"}. It suits ASCII keys only.
std::vector<std::string> keys(const char* text) {
    std::vector<std::string> out;
    for (const char* c = text; *c; ++c) out.push_back(std::string(1, *c));
    return out;
}
}  // namespace

TEST(VXKeyListPanels, KeysAreCapturedByPressingThem) {
    Keys k("VXKeyboard");
    ASSERT_TRUE(k.panel);
    VXKeyboardUI& ui = *k.panel;
    // Without the keys a new patch watches.
    k.patch->setObservedKeys({});
    ui.tableView->reloadData();
    for (const char16_t* c : {u"m", u"b"}) {
        ui.performPanelAction("addKey:", nullptr);
        ASSERT_TRUE(ui.tableView->isEditing());
        k.press(c);
        // The flag is static and so shared by all text views. It has to be down again after each
        // capture, or text typed later could pass for a pressed key.
        EXPECT_FALSE(VXTextView::keyEdited);
    }
    // The keys were pressed as m, then b. The patch keeps them in order of their codes.
    EXPECT_EQ(k.patch->observedKeys(), keys("bm"));
    EXPECT_EQ(ui.objectValueForTableColumn(ui.tableView.get(), "name", 0).description(),
              VXKeyboard::stringWithKey(u'b'));
    // A higher key code moves the row below the lower ones.
    ui.tableView->editColumn(0, 0, true);
    // Row 0 held "b", so the list is briefly z, m and is then sorted to m, z. The selection
    // follows the edited key from row 0 to row 1.
    k.press(u"z");
    EXPECT_EQ(k.patch->observedKeys(), keys("mz"));
    EXPECT_EQ(ui.tableView->selectedRow(), 1);
    // Escape keeps the key.
    ui.tableView->editColumn(0, 0, true);
    k.pressEscape();
    EXPECT_FALSE(ui.tableView->isEditing());
    EXPECT_FALSE(VXTextView::keyEdited);
    EXPECT_EQ(k.patch->observedKeys(), keys("mz"));
    // A key without characters beeps and editing goes on.
    uint64_t beeped = beeps();
    ui.tableView->editColumn(0, 0, true);
    k.press(u"");
    EXPECT_EQ(beeps(), beeped + 1);
    EXPECT_TRUE(ui.tableView->isEditing());
    k.pressEscape();
    // Typed text that no key press made is not a key.
    ui.setObjectValueForTableColumn(ui.tableView.get(), KsValue("q"), "name", 0);
    EXPECT_EQ(k.patch->observedKeys(), keys("mz"));
}

TEST(VXKeyListPanels, PlaceholdersAndLimits) {
    Keys k("VXKeyboard");
    ASSERT_TRUE(k.panel);
    VXKeyboardUI& ui = *k.panel;
    // Without the keys a new patch watches.
    k.patch->setObservedKeys({});
    ui.tableView->reloadData();
    // A placeholder still listed is edited again rather than added twice.
    ui.performPanelAction("addKey:", nullptr);
    // Escape ends the editing but leaves the placeholder in the list, so the count is 1.
    k.pressEscape();
    ASSERT_EQ(k.patch->observedKeys().size(), 1u);
    // With the selection cleared, the next add has to find the listed placeholder by itself and
    // edit its row.
    ui.tableView->selectRow(-1);
    ui.performPanelAction("addKey:", nullptr);
    EXPECT_EQ(k.patch->observedKeys().size(), 1u);
    EXPECT_EQ(ui.tableView->editedRow(), 0);
    k.pressEscape();
    // Remove needs a selection.
    uint64_t beeped = beeps();
    ui.tableView->selectRow(-1);
    ui.performPanelAction("removeKey:", nullptr);
    EXPECT_EQ(beeps(), beeped + 1);
    ui.tableView->selectRow(0);
    ui.performPanelAction("removeKey:", nullptr);
    EXPECT_TRUE(k.patch->observedKeys().empty());
    // A full list refuses the placeholder.
    std::vector<std::string> full;
    // Takes successive characters from '0' (0x30) on, so all keys differ. With a limit of 64 the
    // last one is 0x6F, the letter o.
    for (char16_t c = u'0'; full.size() < VXKeyboard::kMaxKeys; ++c)
        full.push_back(KsString::fromUTF16(std::u16string_view(&c, 1)));
    k.patch->setObservedKeys(full);
    ASSERT_EQ(k.patch->observedKeys().size(), 64u);
    beeped = beeps();
    // With 64 keys listed, the add must beep, leave the list alone and not start editing.
    ui.performPanelAction("addKey:", nullptr);
    EXPECT_EQ(beeps(), beeped + 1);
    EXPECT_EQ(k.patch->observedKeys().size(), 64u);
    EXPECT_FALSE(ui.tableView->isEditing());
}

TEST(VXKeyListPanels, ExtensionNamesAreEditedInPlace) {
    Extensions e("VXOpenGLInfo");
    ASSERT_TRUE(e.panel);
    VXOpenGLInfoUI& ui = *e.panel;
    e.patch->setExtensions({});
    ui.tableView->reloadData();
    ui.performPanelAction("addExtension:", nullptr);
    ASSERT_TRUE(ui.tableView->isEditing());
    // The placeholder name is stored in the patch as soon as the row is added, before any text has
    // been typed.
    EXPECT_EQ(e.patch->extensions(), std::vector<std::string>{"GL_extension_name"});
    KsTextField* editor = ui.tableView->fieldEditor();
    editor->setEditedText("GL_ARB_multitexture");
    // The end of editing is reported by hand, with Return as the cause, which makes the table
    // store the text that was just set.
    ui.tableView->textDidEndEditing(editor, KsReturnTextMovement);
    EXPECT_EQ(e.patch->extensions(), std::vector<std::string>{"GL_ARB_multitexture"});
    EXPECT_EQ(ui.tableView->selectedRow(), 0);
    uint64_t beeped = beeps();
    // With no row selected the remove action only beeps. The entry is still there for the removal
    // after it.
    ui.tableView->selectRow(-1);
    ui.performPanelAction("removeExtension:", nullptr);
    EXPECT_EQ(beeps(), beeped + 1);
    ui.tableView->selectRow(0);
    ui.performPanelAction("removeExtension:", nullptr);
    EXPECT_TRUE(e.patch->extensions().empty());
}
