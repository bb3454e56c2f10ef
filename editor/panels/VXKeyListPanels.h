#pragma once
// The list panels of the keyboard patch (the keys it watches, each captured by pressing the key
// itself in the table) and of the OpenGL information patch (the extension names it tests). Both
// add a placeholder that is then edited in place; the patch keeps the list (ordered, bounded,
// without repeats), so a placeholder it refuses beeps and one already listed is edited again.

#include "editor/panels/VXSmallPanels.h"
#include "platform/KsApp/KsTableView.h"
#include "views/VXParameterControls.h"

// The cell editor of the keyboard table: a key press becomes the cell's text, one character.
// Escape keeps the text, the help key edits as text does, a key without characters beeps.
class VXTextView : public KsTableFieldEditor {
    KS_DECLARE_CLASS(VXTextView)
public:
    using KsTableFieldEditor::KsTableFieldEditor;
    void keyDown(KsEvent* event) override;
    // Answers true: every key is captured, none reaches the menus.
    bool performKeyEquivalent(KsEvent* event) override;
    // Set when a captured key replaced the text, cleared by the panel that takes the edit. Main
    // thread only.
    static bool keyEdited;

protected:
    ~VXTextView() override;
};

class VXKeyboardTableView : public VXTableView {
    KS_DECLARE_CLASS(VXKeyboardTableView)
public:
    using VXTableView::VXTableView;

protected:
    ~VXKeyboardTableView() override;
    Ref<KsTextField> makeFieldEditor(DyRect frame) override;
};

// A list of strings kept by the patch under one key, edited in a one-column table.
class VXKeyListUI : public VXSettingsPanel, public KsTableViewDataSource {
    KS_DECLARE_CLASS(VXKeyListUI)
public:
    void setupViewForPatch(VXPatch* patch) override;
    int64_t numberOfRowsInTableView(KsTableView* table) override;

    Ref<VXTableView> tableView;

protected:
    VXKeyListUI() = default;
    ~VXKeyListUI() override;
    virtual std::string listKey() const = 0;
    std::vector<std::string> list() const;
    // Stores the list and answers the one the patch kept.
    std::vector<std::string> store(const std::vector<std::string>& list);
    // Appends `placeholder`, then selects it for editing, or beeps when the patch did not take it.
    void addPlaceholder(const std::string& placeholder);
    // Removes the selected row's entry (every entry equal to it), or beeps without a selection.
    void removeSelected();
    // Replaces the entry at `row` by `entry` and selects its new row.
    void replace(int64_t row, const std::string& entry);
    void frontWindow();
};

class VXKeyboardUI : public VXKeyListUI {
    VX_SETTINGS_PANEL_CLASS(VXKeyboardUI)
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    KsValue objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) override;
    void setObjectValueForTableColumn(KsTableView* table, const KsValue& value, const std::string& column,
                                      int64_t row) override;

protected:
    std::string listKey() const override { return "observedKeys"; }
};

class VXOpenGLInfoUI : public VXKeyListUI {
    VX_SETTINGS_PANEL_CLASS(VXOpenGLInfoUI)
    static constexpr const char* kPlaceholder = "GL_extension_name";
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    KsValue objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) override;
    void setObjectValueForTableColumn(KsTableView* table, const KsValue& value, const std::string& column,
                                      int64_t row) override;

protected:
    std::string listKey() const override { return "extensions"; }
};
