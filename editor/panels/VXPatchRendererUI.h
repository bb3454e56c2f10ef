#pragma once
// The patch renderer's panel: its execution mode and the composition inputs and outputs it
// mirrors, edited by hand or taken from a composition file (read in safe mode: only its published
// ports are needed) or from a protocol of the composition repository.

#include "editor/panels/VXSmallPanels.h"
#include "platform/KsApp/KsBox.h"
#include "platform/KsApp/KsTableView.h"

class VXTableView;

class VXPatchRendererUI : public VXSettingsPanel, public KsTableViewDataSource {
    VX_SETTINGS_PANEL_CLASS(VXPatchRendererUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    void _setup(VXPatch* patch);
    // Takes the ports of the composition file at `path`; false (with a beep) when it yields no patch.
    bool autoconfigureFromFile(const std::string& path);

    int64_t numberOfRowsInTableView(KsTableView* table) override;
    KsValue objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) override;

    Ref<KsPopUpButton> executionMenu;
    Ref<VXTableView> inputTableView, outputTableView;
    Ref<KsBox> outputsBox;
    Ref<KsPopUpButton> inputMenu;
    Ref<KsTextField> inputField;
    Ref<KsPopUpButton> outputMenu;
    Ref<KsTextField> outputField;
    Ref<KsPopUpButton> protocolMenu;

private:
    void addEntry(bool input);
    void removeEntry(bool input);
    void showOutputs();
};
