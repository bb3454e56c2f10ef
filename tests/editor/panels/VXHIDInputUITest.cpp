/*
 * Runs the HID input panel against a fake backend with a joystick and a mouse, and checks that the
 * chosen device and the ticked elements reach the patch. The fake devices have to be in place
 * before the panel is made, because its menu is filled from the device list. Expected names and
 * ids are read from VXHIDInput::deviceIDList, so the test does not depend on the order of the
 * devices. Boxes are first set through the table's data methods and then by mouse events sent
 * through a real window.
 */
#include <gtest/gtest.h>

#include "editor/panels/VXHIDInputUI.h"
#include "patches/devices/VXHIDInput.h"
#include "platform/Hid/HidFakeBackend.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/editor/panels/VXPanelTestSupport.h"
#include "tests/platform/Hid/HidTestDescriptors.h"

using namespace vx_panel_test;

namespace {
// Installs the fake backend for as long as the object lives. Declare it before the panel: locals
// are destroyed in reverse order, so the panel and patch then go away while the backend is still
// set.
struct Devices {
    Devices() {
        HidSetBackend(backend);
        backend->addDevice(hidtest::deviceProperties("Test Stick", 0x1209, 1), hidtest::kJoystick);
        backend->addDevice(hidtest::deviceProperties("A Mouse", 0x1209, 2), hidtest::kMouse);
    }
    ~Devices() {
        HidSetBackend(nullptr);
        // The list is requested after the backend has been taken away, so this call can no longer
        // ask the fake one.
        VXHIDInput::deviceIDList(true);
    }
    // Member initializers run before the constructor body, so the backend already exists when the
    // body installs it, although it is declared last.
    Ref<HidFakeBackend> backend = makeRef<HidFakeBackend>();
};
}  // namespace

TEST(VXHIDInputUI, ChoosesTheDeviceAndItsElements) {
    Devices devices;
    Inspected<VXHIDInputUI, VXHIDInput> h("VXHIDInput");
    ASSERT_TRUE(h.panel);
    VXHIDInputUI& ui = *h.panel;
    const std::vector<VXHIDInput::DeviceEntry> list = VXHIDInput::deviceIDList(false);
    ASSERT_EQ(ui.deviceMenu->numberOfItems(), list.size());
    EXPECT_EQ(ui.deviceMenu->itemAtIndex(0)->title(),
              *list[0].product + " (" + list[0].primaryUsagePage + " - " + list[0].primaryUsage + ")");
    // A new patch has no device, and the filled menu must not suggest one by selecting its first
    // item.
    EXPECT_EQ(ui.deviceMenu->indexOfSelectedItem(), -1);
    choose(ui.deviceMenu.get(), 0);
    EXPECT_EQ(h.patch->deviceID(), list[0].deviceID);
    ASSERT_EQ(ui.numberOfRowsInTableView(ui.elementsTableView.get()), int64_t(list[0].elements.size()));
    // The steps below use elements 0, 1 and 2 by index.
    ASSERT_GE(list[0].elements.size(), 3u);

    // Boxes turned on in any order give outputs in the device's element order.
    ui.setObjectValueForTableColumn(ui.elementsTableView.get(), KsValue(true), "use", 2);
    ui.setObjectValueForTableColumn(ui.elementsTableView.get(), KsValue(true), "use", 0);
    EXPECT_EQ(h.patch->deviceElements(), (std::vector<uint32_t>{list[0].elements[0].first, list[0].elements[2].first}));
    EXPECT_EQ(ui.objectValueForTableColumn(ui.elementsTableView.get(), "use", 0).integerValue(), 1);
    EXPECT_EQ(ui.objectValueForTableColumn(ui.elementsTableView.get(), "use", 1).integerValue(), 0);
    EXPECT_EQ(ui.objectValueForTableColumn(ui.elementsTableView.get(), "name", 1).description(),
              list[0].elements[1].second);
    ui.setObjectValueForTableColumn(ui.elementsTableView.get(), KsValue(false), "use", 0);
    EXPECT_EQ(h.patch->deviceElements(), (std::vector<uint32_t>{list[0].elements[2].first}));

    // A click in the box column toggles the row.
    Ref<KsWindow> window = KsWindow::make(DyRect{{0, 0}, {300, 260}}, KsTitledWindowMask);
    window->contentView()->addSubview(ui.view());
    window->makeKeyWindow();
    DyRect cell = ui.elementsTableView->frameOfCell(0, 1);
    // A null view as the target gives window coordinates, which are what mouse events carry. The
    // cell is the one in column 0, row 1, and its middle is used.
    DyPoint at = ui.elementsTableView->convertPointToView(
        DyPoint{cell.origin.x + cell.size.width / 2, cell.origin.y + cell.size.height / 2}, nullptr);
    for (int32_t type : {KsLeftMouseDown, KsLeftMouseUp}) {
        Ref<KsEvent> e = KsEvent::makeMouse(type, at, 0, 1);
        e->setWindow(window.get());
        KsApplication::shared()->sendEvent(e.get());
    }
    // Element 2 was still on, so the click on row 1 adds element 1 in front of it.
    EXPECT_EQ(h.patch->deviceElements(), (std::vector<uint32_t>{list[0].elements[1].first, list[0].elements[2].first}));
    // The view leaves the window before it closes, because the panel is used once more below.
    ui.view()->removeFromSuperview();
    window->close();

    // Shown again: the patch's device is selected.
    h.again();
    EXPECT_EQ(ui.deviceMenu->indexOfSelectedItem(), 0);
}
