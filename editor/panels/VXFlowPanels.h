#pragma once
// The settings panels of the patches that carry values of a chosen port type: the multiplexer and
// demultiplexer choose the type; the splitter also bounds numbers and indexes to a range or to a
// list of labelled values. A "portClass" that is not in the type menu (a file may hold any class
// name) selects no item and leaves the panel usable.

#include "editor/panels/VXSmallPanels.h"
#include "platform/KsApp/KsMatrix.h"
#include "platform/KsApp/KsTabView.h"
#include "platform/KsApp/KsTableView.h"

class VXTableView;

// The multiplexer's and demultiplexer's panel: one type menu.
class VXPortClassUI : public VXSettingsPanel {
    KS_DECLARE_CLASS(VXPortClassUI)
public:
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsPopUpButton> classMenu;

protected:
    VXPortClassUI() = default;
    ~VXPortClassUI() override;
};

class VXMultiplexerUI : public VXPortClassUI {
    VX_SETTINGS_PANEL_CLASS(VXMultiplexerUI)
};

class VXDemultiplexerUI : public VXPortClassUI {
    VX_SETTINGS_PANEL_CLASS(VXDemultiplexerUI)
};

class VXSplitterUI : public VXSettingsPanel, public KsTableViewDataSource {
    VX_SETTINGS_PANEL_CLASS(VXSplitterUI)
    // Index limits: the rows of the radio group.
    enum IndexRow : int64_t { kLabelsRow = 0, kRangeRow = 1, kNoLimitRow = 2 };

    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    void _setupUI(VXPatch* patch);
    void _updateUI(VXPatch* patch);
    // The selected radio row; -1 for none.
    int64_t selectedIndexRow() const;
    void selectIndexRow(int64_t row);

    int64_t numberOfRowsInTableView(KsTableView* table) override;
    KsValue objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) override;
    void setObjectValueForTableColumn(KsTableView* table, const KsValue& value, const std::string& column,
                                      int64_t row) override;
    void selectionDidChange(KsTableView* table) override;

    Ref<KsPopUpButton> classMenu;
    Ref<KsTextField> minField, maxField;
    Ref<KsTabView> propertiesView;
    // Three radio cells, tagged with their row.
    Ref<KsMatrix> indexRadioMatrix;
    Ref<KsTabView> indexPropertiesView;
    Ref<VXTableView> tableView;
    Ref<KsButton> removeButton, addButton;
    Ref<KsTextField> maxIndices, minIndices;
};
