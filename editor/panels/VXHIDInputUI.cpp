/*
 * Builds the HID input panel and keeps its device menu and element table in step with the patch.
 * Setting up a patch fills the menu and then reads the patch's device and chosen elements; picking
 * a device writes its ID to the patch and reads everything back. The panel is the table's data
 * source and answers from two cached lists, the device's elements and the chosen cookies. A click
 * in the check box column goes through that same data source, which updates the cache and stores
 * the new list in the patch.
 */
#include "editor/panels/VXHIDInputUI.h"

#include <algorithm>

#include "patches/devices/VXHIDInput.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/KsApp/KsEvent.h"

KS_DEFINE_CLASS(VXHIDElementsTableView, VXTableView, ksFactory<VXHIDElementsTableView>())
VX_DEFINE_SETTINGS_PANEL(VXHIDInputUI, VXSettingsPanel)

VXHIDElementsTableView::~VXHIDElementsTableView() = default;

namespace {
using namespace vxpanel;

constexpr const char* kNameColumn = "name";
constexpr const char* kUseColumn = "use";

void buildHIDInput(VXHIDInputUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 260);
    label(v.get(), DyRect{{10, 228}, {60, 18}}, "Device:");
    o.deviceMenu = popUp(v.get(), DyRect{{70, 226}, {220, 22}}, {});
    // The selector string has to match the one performPanelAction compares with, or choosing a
    // device does nothing.
    o.connect(o.deviceMenu.get(), "updateDevice:");
    o.elementsTableView = makeRef<VXHIDElementsTableView>(DyRect{{10, 10}, {280, 206}});
    o.elementsTableView->addTableColumn(KsTableColumn{kUseColumn, "", 24, false});
    o.elementsTableView->addTableColumn(KsTableColumn{kNameColumn, "Element", 250, false});
    o.elementsTableView->setDataSource(&o);
    v->addSubview(o.elementsTableView.get());
    o.setView(v.get());
    contents.add(v);
}

void registerInterfaces() { KsInterfaceRegistry::registerInterfaceFor<VXHIDInputUI>("VXHIDInputUI", &buildHIDInput); }
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void VXHIDElementsTableView::mouseDown(KsEvent* event) {
    // The base class handles the click first. The second press of a double click has a click count
    // of 2 and is ignored below, so a double click toggles the element once, not on and off again.
    VXTableView::mouseDown(event);
    const DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    const int64_t row = rowAtPoint(p), column = columnAtPoint(p);
    if (!dataSource() || row < 0 || column != columnWithIdentifier(kUseColumn) || event->clickCount() != 1) return;
    const bool on = dataSource()->objectValueForTableColumn(this, kUseColumn, row).boolValue();
    dataSource()->setObjectValueForTableColumn(this, KsValue(!on), kUseColumn, row);
    reloadData();
}

void VXHIDInputUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    _setupUI();
}

void VXHIDInputUI::resetView() {
    // With both lists empty the table has zero rows, and a late request for an old row gets an
    // empty value instead of the previous patch's elements.
    _elements.reset();
    _allElements.clear();
    VXSettingsPanel::resetView();
}

void VXHIDInputUI::_setupUI() {
    const std::vector<VXHIDInput::DeviceEntry> devices = VXHIDInput::deviceIDList(true);
    deviceMenu->removeAllItems();
    deviceMenu->menu()->setAutoenablesItems(false);
    for (const VXHIDInput::DeviceEntry& d : devices) {
        KsMenuItem* item = deviceMenu->menu()->addItemWithTitle(KsFormat(
            "%s (%s - %s)", d.product.value_or("").c_str(), d.primaryUsagePage.c_str(), d.primaryUsage.c_str()));
        // The ID travels with the item because titles can repeat: two identical devices show the
        // same product and usage text.
        item->setRepresentedObject(KsValue(d.deviceID));
    }
    _updateUI();
}

void VXHIDInputUI::_updateUI() {
    auto* p = dynamic_cast<VXHIDInput*>(patch());
    if (!p) return;
    // Stays -1 when the patch has no device or its device is not in the menu, so no present device
    // is shown as the choice. Should two items carry the same ID, the last one wins.
    int64_t selected = -1;
    for (size_t i = 0; p->deviceID() && i < deviceMenu->numberOfItems(); ++i) {
        const std::string* id = deviceMenu->itemAtIndex(i)->representedObject().getIfString();
        if (id && *id == *p->deviceID()) selected = static_cast<int64_t>(i);
    }
    deviceMenu->selectItemAtIndex(selected);
    _elements = p->deviceID() ? std::optional(p->deviceElements()) : std::nullopt;
    // An unset device, or one whose elements cannot be listed, gives an empty table.
    _allElements = p->deviceID() ? VXHIDInput::allElementsForDeviceID(*p->deviceID()).value_or(decltype(_allElements)())
                                 : decltype(_allElements)();
    elementsTableView->reloadData();
}

bool VXHIDInputUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector != "updateDevice:") return false;
    KsMenuItem* item = deviceMenu->selectedItem();
    const std::string* id = item ? item->representedObject().getIfString() : nullptr;
    if (VXPatch* p = patch(); p && id) p->setValueForStateKey(KsValue(*id), "deviceID");
    // Runs even if nothing was stored, which puts the menu back to what the patch holds.
    _updateUI();
    return true;
}

int64_t VXHIDInputUI::numberOfRowsInTableView(KsTableView*) { return static_cast<int64_t>(_allElements.size()); }

KsValue VXHIDInputUI::objectValueForTableColumn(KsTableView*, const std::string& column, int64_t row) {
    if (row < 0 || size_t(row) >= _allElements.size()) return KsValue();
    const auto& [cookie, name] = _allElements[size_t(row)];
    if (column == kNameColumn) return KsValue(name);
    // Membership is tested by cookie, not by row, so the chosen list may be in a different order
    // from the table.
    const bool on = _elements && std::find(_elements->begin(), _elements->end(), cookie) != _elements->end();
    return KsValue(on ? 1 : 0);
}

void VXHIDInputUI::setObjectValueForTableColumn(KsTableView*, const KsValue& value, const std::string& column,
                                                int64_t row) {
    VXPatch* p = patch();
    if (!p || column != kUseColumn || row < 0 || size_t(row) >= _allElements.size()) return;
    const uint32_t cookie = _allElements[size_t(row)].first;
    std::vector<uint32_t> chosen = _elements.value_or(std::vector<uint32_t>());
    // Removing the cookie first serves both cases: switching off needs nothing more, and switching
    // on an element already chosen cannot add it twice.
    std::erase(chosen, cookie);
    if (value.boolValue()) {
        chosen.push_back(cookie);
        // In the order of the device's elements.
        auto position = [&](uint32_t c) {
            return std::find_if(_allElements.begin(), _allElements.end(), [c](const auto& e) { return e.first == c; }) -
                   _allElements.begin();
        };
        // With device elements 7, 3, 9 and 7, 9 chosen, switching on 3 gives 7, 9, 3; their
        // positions 0, 2, 1 sort it to 7, 3, 9. A chosen cookie the device does not list gets the
        // end position and sorts last.
        std::sort(chosen.begin(), chosen.end(), [&](uint32_t a, uint32_t b) { return position(a) < position(b); });
    }
    // The cache changes together with the patch, since the table reloads right after a click and
    // reads the check marks from here.
    _elements = chosen;
    KsArray cookies;
    for (uint32_t c : chosen) cookies.push_back(KsValue(int64_t(c)));
    p->setValueForStateKey(KsValue(cookies), "deviceElements");
}

KsControl* VXHIDInputUI::dataCellForRow(KsTableView*, const std::string& column, int64_t) {
    if (column != kUseColumn) return nullptr;
    // One button is made on first use and returned for every row, so it must not carry state that
    // belongs to a single row.
    if (!checkCell_) {
        checkCell_ = KsButton::make(DyRect{});
        checkCell_->setButtonType(KsButtonType::Switch);
    }
    return checkCell_.get();
}
