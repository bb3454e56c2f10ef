/*
 * Edits a list of strings that the patch keeps, without holding a copy in the panel: row counts,
 * cells and edits read it afresh through list(), and changes go through store(), which answers
 * what the patch kept. VXKeyListUI does the adding, removing and replacing, while its two
 * subclasses supply the key, the cell text and the action names. For the keyboard, VXTextView
 * turns a key press into the cell's text and raises the static flag keyEdited, which the panel's
 * setter needs to see before it accepts the edit.
 */
#include "editor/panels/VXKeyListPanels.h"

#include <algorithm>

#include "patches/interaction/VXKeyboard.h"
#include "platform/Ks/core/KsString.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsWindow.h"

KS_DEFINE_CLASS(VXTextView, KsTableFieldEditor, nullptr)
KS_DEFINE_CLASS(VXKeyboardTableView, VXTableView, ksFactory<VXKeyboardTableView>())
KS_DEFINE_CLASS(VXKeyListUI, VXSettingsPanel, nullptr)
VXKeyListUI::~VXKeyListUI() = default;
VX_DEFINE_SETTINGS_PANEL(VXKeyboardUI, VXKeyListUI)
VX_DEFINE_SETTINGS_PANEL(VXOpenGLInfoUI, VXKeyListUI)

bool VXTextView::keyEdited = false;

VXTextView::~VXTextView() = default;
VXKeyboardTableView::~VXKeyboardTableView() = default;

namespace {
using namespace vxpanel;

// The placeholder of a new keyboard row. U+FFFF is a Unicode noncharacter, and it differs from 0,
// which keyOf() answers for an empty entry.
constexpr char16_t kUnassignedKey = 0xFFFF;

// The caller makes the table because the keyboard needs VXKeyboardTableView for its key capture,
// while a plain VXTableView serves the extensions. The two action names must match those compared
// in the panel's performPanelAction().
void buildList(VXKeyListUI& o, Ref<VXTableView> table, const char* title, const char* add, const char* remove,
               KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 220);
    o.tableView = table;
    o.tableView->setFrame(DyRect{{10, 40}, {280, 170}});
    o.tableView->addTableColumn(KsTableColumn{"name", title, 270, true});
    o.tableView->setDataSource(&o);
    v->addSubview(o.tableView.get());
    Ref<KsButton> addButton = pushButton(v.get(), DyRect{{10, 8}, {24, 24}}, "+");
    Ref<KsButton> removeButton = pushButton(v.get(), DyRect{{40, 8}, {24, 24}}, "-");
    o.connect(addButton.get(), add);
    o.connect(removeButton.get(), remove);
    o.setView(v.get());
    contents.add(v);
}

void registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<VXKeyboardUI>(
        "VXKeyboardUI", [](VXKeyboardUI& o, KsInterfaceContents& contents) {
            buildList(o, makeRef<VXKeyboardTableView>(DyRect{}), "Key", "addKey:", "removeKey:", contents);
        });
    KsInterfaceRegistry::registerInterfaceFor<VXOpenGLInfoUI>(
        "VXOpenGLInfoUI", [](VXOpenGLInfoUI& o, KsInterfaceContents& contents) {
            buildList(o, VXTableView::make(DyRect{}), "Extension", "addExtension:", "removeExtension:", contents);
        });
}

// Only the first character of an entry counts; 0 means that there is no key.
char16_t keyOf(const std::string& entry) { return entry.empty() ? 0 : KsString::characterAt(entry, 0); }
std::string entryOf(char16_t key) { return KsString::fromUTF16(std::u16string_view(&key, 1)); }
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

// ---- key capture ----

void VXTextView::keyDown(KsEvent* event) {
    if (event->keyCode() == KsKeyCodeHelp) return KsTableFieldEditor::keyDown(event);
    // This test must come before the capture below, which reads the first character without
    // looking at the length.
    if (event->characters().empty()) return VXSettingsPanelBeep();
    // Escape does not raise keyEdited, so ending the edit this way does not count as a captured
    // key.
    if (event->keyCode() == KsKeyCodeEscape) {
        // Editing ends with the text it began with.
        abortEditing();
        tableView()->textDidEndEditing(this, KsOtherTextMovement);
        return;
    }
    setEditedText(KsString::fromUTF16(std::u16string_view(event->characters().data(), 1)));
    // Raised before editing ends, because the panel's setter drops a value that arrives while the
    // flag is false.
    keyEdited = true;
    tableView()->textDidEndEditing(this, KsOtherTextMovement);
}

bool VXTextView::performKeyEquivalent(KsEvent* event) {
    keyDown(event);
    return true;
}

// This puts VXTextView into the cells of the keyboard table. With an ordinary field editor the
// flag would not be raised, and the panel would ignore every edit.
Ref<KsTextField> VXKeyboardTableView::makeFieldEditor(DyRect frame) { return makeRef<VXTextView>(frame, this); }

// ---- lists ----

void VXKeyListUI::setupViewForPatch(VXPatch* patch) {
    // The base goes first because the table's rows are read through patch(), not from the
    // argument.
    VXSettingsPanel::setupViewForPatch(patch);
    tableView->reloadData();
}

// Without a patch, or when the value is no array, the list is empty. Entries that are not strings
// are skipped, so a row equals the patch's own index only while the array holds nothing but
// strings.
std::vector<std::string> VXKeyListUI::list() const {
    std::vector<std::string> out;
    VXPatch* p = patch();
    KsValue v = p ? p->valueForKey(listKey()) : KsValue();
    if (const KsArray* a = v.getIfArray())
        for (const KsValue& e : *a)
            if (const std::string* s = e.getIfString()) out.push_back(*s);
    return out;
}

// Writes the whole list, then reads it back, since the patch may reorder or refuse entries.
// Callers must look up rows in the answer, not in what they passed; without a patch it is empty.
std::vector<std::string> VXKeyListUI::store(const std::vector<std::string>& entries) {
    if (VXPatch* p = patch()) {
        KsArray a;
        for (const std::string& e : entries) a.push_back(KsValue(e));
        p->setValueForKey(KsValue(a), listKey());
    }
    return list();
}

int64_t VXKeyListUI::numberOfRowsInTableView(KsTableView*) { return static_cast<int64_t>(list().size()); }

void VXKeyListUI::frontWindow() {
    if (KsWindow* w = tableView->window()) {
        w->makeKeyAndOrderFront();
        w->makeFirstResponder(tableView.get());
    }
}

void VXKeyListUI::addPlaceholder(const std::string& placeholder) {
    std::vector<std::string> entries = list();
    entries.push_back(placeholder);
    // Fronting makes the table the first responder, so it comes before editColumn(); done later,
    // it would take the focus from the cell being edited.
    frontWindow();
    std::vector<std::string> kept = store(entries);
    // The placeholder is searched for by value because the patch chooses its place: if it kept
    // {"GL_a", "GL_extension_name", "GL_z"}, row 1 is edited, though the entry was appended last.
    auto found = std::find(kept.begin(), kept.end(), placeholder);
    if (found == kept.end()) return VXSettingsPanelBeep();
    tableView->reloadData();
    const int64_t row = found - kept.begin();
    tableView->selectRow(row);
    tableView->editColumn(0, row, true);
}

void VXKeyListUI::removeSelected() {
    frontWindow();
    const int64_t row = tableView->selectedRow();
    std::vector<std::string> entries = list();
    // Covers a missing selection as well as a row past the end of a list that has become shorter
    // since the table was loaded.
    if (row < 0 || size_t(row) >= entries.size()) return VXSettingsPanelBeep();
    // This has to be a copy: std::erase shifts the elements while it compares, so a reference into
    // the vector could change its value halfway.
    const std::string gone = entries[size_t(row)];
    std::erase(entries, gone);
    store(entries);
    tableView->reloadData();
}

// An unchanged entry returns early, as it would otherwise be appended and then erased together
// with the old one. For a real change, replacing row 0 of {"a", "b"} by "c" gives {"a", "b", "c"},
// then {"b", "c"}; the patch decides the final order, so the row is looked up again.
void VXKeyListUI::replace(int64_t row, const std::string& entry) {
    std::vector<std::string> entries = list();
    if (row < 0 || size_t(row) >= entries.size() || entries[size_t(row)] == entry) return;
    const std::string old = entries[size_t(row)];
    entries.push_back(entry);
    std::erase(entries, old);
    std::vector<std::string> kept = store(entries);
    tableView->reloadData();
    auto found = std::find(kept.begin(), kept.end(), entry);
    if (found != kept.end()) tableView->selectRow(found - kept.begin());
}

// ---- keyboard ----

bool VXKeyboardUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector == "addKey:") {
        addPlaceholder(entryOf(kUnassignedKey));
    } else if (selector == "removeKey:") {
        removeSelected();
    } else {
        return false;
    }
    return true;
}

// The cell shows VXKeyboard's string for the key, while the list holds the character itself. Cell
// text is therefore not what gets stored, and the setter relies on a captured character instead.
KsValue VXKeyboardUI::objectValueForTableColumn(KsTableView*, const std::string&, int64_t row) {
    std::vector<std::string> entries = list();
    if (row < 0 || size_t(row) >= entries.size()) return KsValue();
    return KsValue(VXKeyboard::stringWithKey(keyOf(entries[size_t(row)])));
}

void VXKeyboardUI::setObjectValueForTableColumn(KsTableView*, const KsValue& value, const std::string&, int64_t row) {
    // Only a captured key press edits a key; text typed otherwise is dropped.
    if (!VXTextView::keyEdited) return;
    // Cleared before the value is looked at, so one key press is good for one edit even if its
    // text turns out unusable.
    VXTextView::keyEdited = false;
    const std::string* text = value.getIfString();
    const char16_t key = text ? keyOf(*text) : 0;
    if (key) replace(row, entryOf(key));
}

// ---- OpenGL information ----

bool VXOpenGLInfoUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector == "addExtension:") {
        addPlaceholder(kPlaceholder);
    } else if (selector == "removeExtension:") {
        removeSelected();
    } else {
        return false;
    }
    return true;
}

KsValue VXOpenGLInfoUI::objectValueForTableColumn(KsTableView*, const std::string&, int64_t row) {
    std::vector<std::string> entries = list();
    if (row < 0 || size_t(row) >= entries.size()) return KsValue();
    return KsValue(entries[size_t(row)]);
}

void VXOpenGLInfoUI::setObjectValueForTableColumn(KsTableView*, const KsValue& value, const std::string&, int64_t row) {
    const std::string* text = value.getIfString();
    // Empty text leaves the entry as it was; removing a name is left to the remove button.
    if (text && !text->empty()) replace(row, *text);
}
