/*
 * Shows and edits the address and port of a network patch, and for OSC patches a list of named and
 * typed ports as well. An action hands the new value to the patch, then _updateUI() fills the
 * address controls from the patch again, so the patch is the only store. The address is one 32-bit
 * number with the first field in its high byte, and 0 stands for broadcast. The OSC panel reuses
 * these rows, handles the actions of its port list itself and passes the others on to the network
 * panel.
 */
#include "editor/panels/VXNetworkPanels.h"

#include "patches/network/VXOSCPatches.h"
#include "views/VXParameterControls.h"

KS_DEFINE_CLASS(VXNetworkPatchUI, VXSettingsPanel, nullptr)
VXNetworkPatchUI::~VXNetworkPatchUI() = default;
VX_DEFINE_SETTINGS_PANEL(VXNetworkBroadcasterUI, VXNetworkPatchUI)
VX_DEFINE_SETTINGS_PANEL(VXNetworkReceiverUI, VXNetworkPatchUI)
VX_DEFINE_SETTINGS_PANEL(VXNetworkSynchronizerUI, VXNetworkPatchUI)
KS_DEFINE_CLASS(VXOSCPatchUI, VXNetworkPatchUI, nullptr)
VXOSCPatchUI::~VXOSCPatchUI() = default;
VX_DEFINE_SETTINGS_PANEL(VXOSCReceiverUI, VXOSCPatchUI)
VX_DEFINE_SETTINGS_PANEL(VXOSCBroadcasterUI, VXOSCPatchUI)

namespace {
using namespace vxpanel;

constexpr uint32_t kMulticastGroup = 0xE1000000;  // 225.0.0.0
// The OSC type names the patches take.
const std::vector<std::string> kOSCTypes{"Float", "Index", "Boolean", "String", "Floats"};

// The address rows at the top of `v` (of height `height`).
void buildAddress(VXNetworkPatchUI& o, KsView* v, double top) {
    // The rows are placed downwards from `top`: with 120, the matrix sits at y = 76, the address
    // fields at 44 and the port at 14.
    o.protocolMatrix = KsMatrix::make(DyRect{{10, top - 44}, {200, 36}});
    o.protocolMatrix->addCell("Broadcast", 0);
    o.protocolMatrix->addCell("Multicast", 1);
    v->addSubview(o.protocolMatrix.get());
    label(v, DyRect{{10, top - 74}, {60, 18}}, "Address:");
    // Pointers to the panel's members, so that the loop fills them in place; their order, high
    // byte first, is also their order from left to right, at x = 80, 130, 180 and 230.
    Ref<KsTextField>* fields[] = {&o.ipField_1, &o.ipField_2, &o.ipField_3, &o.ipField_4};
    for (int i = 0; i < 4; ++i) *fields[i] = field(v, DyRect{{80 + 50.0 * i, top - 76}, {44, 22}});
    label(v, DyRect{{10, top - 104}, {60, 18}}, "Port:");
    o.portField = field(v, DyRect{{80, top - 106}, {80, 22}});
    o.connect(o.protocolMatrix.get(), "updateProtocol:");
    // The matrix and the four fields send the same action; the handler tells them apart by the
    // sender.
    for (Ref<KsTextField>* f : fields) o.connect(f->get(), "updateProtocol:");
    o.connect(o.portField.get(), "updatePort:");
}

void buildNetwork(VXNetworkPatchUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 120);
    buildAddress(o, v.get(), 120);
    o.setView(v.get());
    contents.add(v);
}

void buildOSC(VXOSCPatchUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 300);
    // With a top of 300 the port field ends at y = 194, which leaves room for the controls of the
    // list at 164 and the table below them.
    buildAddress(o, v.get(), 300);
    o.portName = field(v.get(), DyRect{{10, 164}, {130, 22}});
    o.portType = popUp(v.get(), DyRect{{146, 164}, {90, 22}}, kOSCTypes);
    Ref<KsButton> add = pushButton(v.get(), DyRect{{242, 164}, {24, 22}}, "+");
    Ref<KsButton> remove = pushButton(v.get(), DyRect{{268, 164}, {24, 22}}, "-");
    o.connect(add.get(), "addPort:");
    o.connect(remove.get(), "removePort:");
    o.tableView = VXTableView::make(DyRect{{10, 10}, {280, 148}});
    o.tableView->addTableColumn(KsTableColumn{"key", "Address", 180, false});
    o.tableView->addTableColumn(KsTableColumn{"class", "Type", 100, false});
    o.tableView->setDataSource(&o);
    v->addSubview(o.tableView.get());
    o.setView(v.get());
    contents.add(v);
}

void registerInterfaces() {
    // One builder serves these names, since their panels add no controls to those of
    // VXNetworkPatchUI.
    for (const char* name : {"VXNetworkBroadcasterUI", "VXNetworkReceiverUI", "VXNetworkSynchronizerUI"})
        KsInterfaceRegistry::registerInterfaceFor<VXNetworkPatchUI>(name, &buildNetwork);
    for (const char* name : {"VXOSCReceiverUI", "VXOSCBroadcasterUI"})
        KsInterfaceRegistry::registerInterfaceFor<VXOSCPatchUI>(name, &buildOSC);
}

// A field's byte: the low 8 bits of its integer.
uint32_t byteOf(const KsTextField* field) { return static_cast<uint32_t>(field->integerValue()) & 0xFF; }
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

// ---- network address ----

void VXNetworkPatchUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    // The call is virtual: an OSC panel that comes here through its base call runs its own
    // version.
    _updateUI(patch);
}

int64_t VXNetworkPatchUI::selectedProtocolTag() const { return protocolMatrix->selectedTag(); }

void VXNetworkPatchUI::_updateUI(VXPatch* patch) {
    auto* p = dynamic_cast<VXNetworkPatch*>(patch);
    // A null patch or one of another kind leaves the controls as they are.
    if (!p) return;
    const uint32_t a = p->address();
    // The protocol is not stored by itself but follows from the address: anything other than 0
    // selects the Multicast cell.
    protocolMatrix->selectCellWithTag(a != 0 ? 1 : 0);
    const Ref<KsTextField>* fields[] = {&ipField_1, &ipField_2, &ipField_3, &ipField_4};
    // The shifts are 24, 16, 8 and 0, so 0xE1000000 shows as 225, 0, 0 and 0. The fields are
    // disabled for address 0.
    for (int i = 0; i < 4; ++i) {
        (*fields[i])->setIntegerValue((a >> (24 - 8 * i)) & 0xFF);
        (*fields[i])->setEnabled(a != 0);
    }
    portField->setIntegerValue(p->port() & 0xFFFF);
}

bool VXNetworkPatchUI::performPanelAction(const std::string& selector, KsObject* sender) {
    auto* p = dynamic_cast<VXNetworkPatch*>(patch());
    if (selector == "updateProtocol:") {
        if (!p) return true;
        uint32_t address = 0;
        // Choosing a cell replaces the address without reading the four fields: tag 1 starts from
        // kMulticastGroup, and tag 0 clears it.
        if (sender == protocolMatrix.get()) {
            address = protocolMatrix->selectedTag() != 0 ? kMulticastGroup : 0;
        } else {
            // Each field gives its low 8 bits, so 300 counts as 44. The bytes 225, 0, 1 and 2 make
            // 0xE1000102, and four zeros make 0, which the refresh below shows as Broadcast.
            address = (byteOf(ipField_1.get()) << 24) | (byteOf(ipField_2.get()) << 16) |
                      (byteOf(ipField_3.get()) << 8) | byteOf(ipField_4.get());
        }
        p->setAddress(address);
        _updateUI(p);
        return true;
    }
    if (selector == "updatePort:") {
        if (!p) return true;
        // Only the low 16 bits are kept: 70000 becomes 4464, and the refresh shows that number in
        // the field.
        p->setPort(static_cast<uint16_t>(portField->integerValue() & 0xFFFF));
        _updateUI(p);
        return true;
    }
    return VXSettingsPanel::performPanelAction(selector, sender);
}

// ---- OSC ----

void VXOSCPatchUI::_updateUI(VXPatch* patch) {
    VXNetworkPatchUI::_updateUI(patch);
    if (!dynamic_cast<VXNetworkPatch*>(patch)) return;
    // This must follow the base call, which disables the fields for address 0. Here an address can
    // be typed while Broadcast is selected, and one other than 0 then moves the selection to
    // Multicast.
    for (KsTextField* f : {ipField_1.get(), ipField_2.get(), ipField_3.get(), ipField_4.get()}) f->setEnabled(true);
}

void VXOSCPatchUI::setupViewForPatch(VXPatch* patch) {
    VXNetworkPatchUI::setupViewForPatch(patch);
    // Starts from the first type, Float, so that addPort: has a selected title to pass on.
    portType->selectItemAtIndex(0);
    tableView->reloadData();
}

bool VXOSCPatchUI::performPanelAction(const std::string& selector, KsObject* sender) {
    auto* p = dynamic_cast<VXOSCPatch*>(patch());
    if (selector == "addPort:") {
        const std::string name = portName->stringValue();
        // An empty name beeps even without a patch, while a proper name without a patch is
        // silently ignored.
        if (name.empty()) {
            VXSettingsPanelBeep();
        } else if (p) {
            p->addPort(name, portType->titleOfSelectedItem());
            tableView->reloadData();
        }
        return true;
    }
    if (selector == "removePort:") {
        int64_t row = tableView->selectedRow();
        // The row doubles as the index into the patch's configuration, so the table must show that
        // list in its own order and be reloaded after each change.
        if (p && row >= 0 && size_t(row) < p->oscPortsConfiguration().size()) {
            p->removePortAtIndex(size_t(row));
            tableView->reloadData();
        }
        return true;
    }
    return VXNetworkPatchUI::performPanelAction(selector, sender);
}

int64_t VXOSCPatchUI::numberOfRowsInTableView(KsTableView*) {
    auto* p = dynamic_cast<VXOSCPatch*>(patch());
    return p ? static_cast<int64_t>(p->oscPortsConfiguration().size()) : 0;
}

KsValue VXOSCPatchUI::objectValueForTableColumn(KsTableView*, const std::string& column, int64_t row) {
    auto* p = dynamic_cast<VXOSCPatch*>(patch());
    // The row is checked against the current list, which may have become shorter since the table
    // last counted its rows.
    if (!p || row < 0 || size_t(row) >= p->oscPortsConfiguration().size()) return KsValue();
    const auto& entry = p->oscPortsConfiguration()[size_t(row)];
    // The names compared here must match the identifiers given to the columns in buildOSC(); the
    // entry's first part is the name and its second the type.
    if (column == "key") return KsValue(entry.first);
    if (column == "class") return KsValue(entry.second);
    return KsValue();
}
