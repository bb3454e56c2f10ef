#pragma once
// The HID input patch's panel: the device, chosen from the devices present, and a table of its
// input elements whose check boxes choose the elements that become outputs.

#include "editor/panels/VXSmallPanels.h"
#include "platform/KsApp/KsTableView.h"
#include "views/VXParameterControls.h"

// The elements table: a click in the check box column turns that element on or off.
class VXHIDElementsTableView : public VXTableView {
    KS_DECLARE_CLASS(VXHIDElementsTableView)
public:
    using VXTableView::VXTableView;
    void mouseDown(KsEvent* event) override;

protected:
    ~VXHIDElementsTableView() override;
};

class VXHIDInputUI : public VXSettingsPanel, public KsTableViewDataSource {
    VX_SETTINGS_PANEL_CLASS(VXHIDInputUI)
    void setupViewForPatch(VXPatch* patch) override;
    void resetView() override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    // Lists the devices present again, then shows the patch's choice.
    void _setupUI();
    void _updateUI();

    int64_t numberOfRowsInTableView(KsTableView* table) override;
    KsValue objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) override;
    void setObjectValueForTableColumn(KsTableView* table, const KsValue& value, const std::string& column,
                                      int64_t row) override;
    KsControl* dataCellForRow(KsTableView* table, const std::string& column, int64_t row) override;

    Ref<KsPopUpButton> deviceMenu;
    Ref<VXHIDElementsTableView> elementsTableView;

private:
    std::vector<std::pair<uint32_t, std::string>> _allElements;
    std::optional<std::vector<uint32_t>> _elements;
    Ref<KsButton> checkCell_;
};
