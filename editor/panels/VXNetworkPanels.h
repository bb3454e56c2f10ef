#pragma once
// The address panels of the network patches: protocol (none or multicast), the four bytes of an
// IPv4 address and the port; the OSC panels add the list of messages, each a name and a type.

#include "editor/panels/VXSmallPanels.h"
#include "platform/KsApp/KsMatrix.h"
#include "platform/KsApp/KsTableView.h"

class VXTableView;

class VXNetworkPatchUI : public VXSettingsPanel {
    KS_DECLARE_CLASS(VXNetworkPatchUI)
public:
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    virtual void _updateUI(VXPatch* patch);
    // The selected protocol cell's tag; -1 for none.
    int64_t selectedProtocolTag() const;

    // Two radio cells tagged 0 and 1.
    Ref<KsMatrix> protocolMatrix;
    Ref<KsTextField> ipField_1, ipField_2, ipField_3, ipField_4, portField;

protected:
    VXNetworkPatchUI() = default;
    ~VXNetworkPatchUI() override;
};

class VXNetworkBroadcasterUI : public VXNetworkPatchUI {
    VX_SETTINGS_PANEL_CLASS(VXNetworkBroadcasterUI)
};

class VXNetworkReceiverUI : public VXNetworkPatchUI {
    VX_SETTINGS_PANEL_CLASS(VXNetworkReceiverUI)
};

class VXNetworkSynchronizerUI : public VXNetworkPatchUI {
    VX_SETTINGS_PANEL_CLASS(VXNetworkSynchronizerUI)
};

class VXOSCPatchUI : public VXNetworkPatchUI, public KsTableViewDataSource {
    KS_DECLARE_CLASS(VXOSCPatchUI)
public:
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    void _updateUI(VXPatch* patch) override;

    int64_t numberOfRowsInTableView(KsTableView* table) override;
    KsValue objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) override;

    Ref<KsTextField> portName;
    Ref<KsPopUpButton> portType;
    Ref<VXTableView> tableView;

protected:
    VXOSCPatchUI() = default;
    ~VXOSCPatchUI() override;
};

class VXOSCReceiverUI : public VXOSCPatchUI {
    VX_SETTINGS_PANEL_CLASS(VXOSCReceiverUI)
};

class VXOSCBroadcasterUI : public VXOSCPatchUI {
    VX_SETTINGS_PANEL_CLASS(VXOSCBroadcasterUI)
};
