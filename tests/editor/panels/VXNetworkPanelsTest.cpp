/*
 * Drives the network and OSC settings panels through their controls and checks that the patch
 * behind the panel follows. The first two tests take a panel and patch pair from Inspected and
 * stay off the network: address bytes, port, protocol cells and the OSC argument list. The last
 * one builds a small graph by hand, configures an OSC receiver through its panel, connects the
 * port that the panel added to a StructureSink and sends it a real message over loopback. The port
 * has to be added before it can be connected, and the receive count is read before the message
 * goes out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "editor/panels/VXNetworkPanels.h"
#include "patches/network/VXNetworkPatch.h"
#include "patches/network/VXOSCPatches.h"
#include "runtime/VXContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXStructure.h"
#include "tests/editor/panels/VXPanelTestSupport.h"
#include "tests/patches/network/NetworkTestSupport.h"
#include "tests/support/TestSupport.h"
#include "views/VXParameterControls.h"

using namespace vx_panel_test;

namespace vx_network_panels_test {

// A consumer that pulls a structure at every frame.
class StructureSink : public VXPatch {
    VX_PATCH_CLASS(StructureSink, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputStructure", &StructureSink::inputStructure);
    }
    // Has no work of its own: the test reads the value off inputStructure after the render.
    bool execute(VXContext*, double, const KsDictionary&) override { return true; }
    // Bound through the member pointer in describeClass; the loopback test uses it unchecked, so
    // it must be set by the time the sink is connected.
    VXStructurePort* inputStructure = nullptr;
};
VX_REGISTER_PATCH_CLASS(StructureSink)

}  // namespace vx_network_panels_test

using namespace vx_network_panels_test;

TEST(VXNetworkPanels, AddressFieldsAndProtocolCells) {
    Inspected<VXNetworkBroadcasterUI, VXNetworkPatch> n("VXNetworkBroadcaster");
    ASSERT_TRUE(n.panel);
    VXNetworkPatchUI& ui = *n.panel;
    n.patch->setAddress(0);
    // setAddress goes straight to the patch, so the panel is told to read it again.
    ui._updateUI(n.patch.get());
    EXPECT_EQ(ui.selectedProtocolTag(), 0);
    EXPECT_FALSE(ui.ipField_1->isEnabled());
    clickCell(ui.protocolMatrix.get(), 1);
    EXPECT_EQ(n.patch->address(), 0xE1000000u);
    EXPECT_EQ(ui.selectedProtocolTag(), 1);
    EXPECT_TRUE(ui.ipField_4->isEnabled());
    EXPECT_EQ(ui.ipField_1->integerValue(), 225);
    // Each field keeps its low byte: 300 gives 44.
    ui.ipField_1->setStringValue("10");
    ui.ipField_2->setStringValue("300");
    ui.ipField_3->setStringValue("0");
    // Just the last field sends its action, yet all four bytes reach the patch, first field
    // highest: 10, 300 & 0xFF = 44 (0x2C), 0 and 1 pack to 0x0A2C0001.
    type(ui.ipField_4.get(), "1");
    EXPECT_EQ(n.patch->address(), 0x0A2C0001u);
    EXPECT_EQ(ui.ipField_2->integerValue(), 44);
    // 70000 is 65536 + 4464, so the 16-bit port keeps 4464 and the field is rewritten to show it.
    type(ui.portField.get(), "70000");
    EXPECT_EQ(n.patch->port(), 70000 & 0xFFFF);
    EXPECT_EQ(ui.portField->integerValue(), 70000 & 0xFFFF);
    clickCell(ui.protocolMatrix.get(), 0);
    EXPECT_EQ(n.patch->address(), 0u);
    EXPECT_FALSE(ui.ipField_2->isEnabled());

    // The OSC panels keep the address fields enabled without an address.
    Inspected<VXOSCBroadcasterUI, VXOSCPatch> o("VXOSCBroadcaster");
    ASSERT_TRUE(o.panel);
    clickCell(o.panel->protocolMatrix.get(), 0);
    EXPECT_EQ(o.patch->address(), 0u);
    EXPECT_TRUE(o.panel->ipField_1->isEnabled());
}

TEST(VXNetworkPanels, OSCArgumentList) {
    Inspected<VXOSCReceiverUI, VXOSCPatch> o("VXOSCReceiver");
    ASSERT_TRUE(o.panel);
    VXOSCPatchUI& ui = *o.panel;
    // The later checks count from here, so ports that a new receiver already has do not matter;
    // row `before` is the one added below.
    const size_t before = o.patch->oscPortsConfiguration().size();
    uint64_t beeped = beeps();
    ui.portName->setStringValue("");
    ui.performPanelAction("addPort:", nullptr);
    EXPECT_EQ(beeps(), beeped + 1);
    EXPECT_EQ(o.patch->oscPortsConfiguration().size(), before);
    ui.portName->setStringValue("/level");
    ui.portType->selectItemWithTitle("Index");
    ui.performPanelAction("addPort:", nullptr);
    ASSERT_EQ(o.patch->oscPortsConfiguration().size(), before + 1);
    EXPECT_EQ(ui.numberOfRowsInTableView(ui.tableView.get()), int64_t(before + 1));
    EXPECT_EQ(ui.objectValueForTableColumn(ui.tableView.get(), "key", int64_t(before)).description(), "/level");
    EXPECT_EQ(ui.objectValueForTableColumn(ui.tableView.get(), "class", int64_t(before)).description(), "Index");
    // The rows now run from 0 to `before`; one past the end gives a null value.
    EXPECT_TRUE(ui.objectValueForTableColumn(ui.tableView.get(), "key", int64_t(before + 1)).isNull());
    // Remove without a selected row does nothing.
    ui.tableView->selectRow(-1);
    ui.performPanelAction("removePort:", nullptr);
    EXPECT_EQ(o.patch->oscPortsConfiguration().size(), before + 1);
    ui.tableView->selectRow(int64_t(before));
    ui.performPanelAction("removePort:", nullptr);
    EXPECT_EQ(o.patch->oscPortsConfiguration().size(), before);
}

TEST(VXNetworkPanels, OscsendReachesAReceiverConfiguredThroughThePanel) {
    Ref<VXContext> context = makeRef<VXContext>();
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXOSCReceiver> receiver = GFNode::make<VXOSCReceiver>();
    Ref<StructureSink> sink = GFNode::make<StructureSink>();
    ASSERT_TRUE(root->addSubpatch(receiver.get()));
    ASSERT_TRUE(root->addSubpatch(sink.get()));

    // `made` owns the panel for the rest of the test; `ui` is a plain pointer into it.
    Ref<VXInspector> made = panelFor(receiver.get());
    auto* ui = dynamic_cast<VXOSCPatchUI*>(made.get());
    ASSERT_TRUE(ui);
    ui->setupViewForPatch(receiver.get());
    // Asks for a port that is free now, so that the test does not depend on a fixed number; 0
    // means that none was found.
    const uint16_t port = vxtest::freeUDPPort();
    ASSERT_NE(port, 0);
    const char* bytes[] = {"127", "0", "0", "1"};
    KsTextField* fields[] = {ui->ipField_1.get(), ui->ipField_2.get(), ui->ipField_3.get(), ui->ipField_4.get()};
    for (int i = 0; i < 4; ++i) type(fields[i], bytes[i]);
    type(ui->portField.get(), std::to_string(port));
    EXPECT_EQ(receiver->address(), 0x7F000001u);
    EXPECT_EQ(receiver->port(), port);
    ui->portName->setStringValue("/path");
    ui->portType->selectItemWithTitle("Floats");
    ui->performPanelAction("addPort:", nullptr);
    ASSERT_FALSE(receiver->oscPorts().empty());
    // The panel appends the new argument, so its port is the last one.
    VXPort* values = receiver->oscPorts().back();
    ASSERT_TRUE(root->createConnectionFromPort(values, sink->inputStructure));

    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    double t = 0;
    EXPECT_TRUE(root->render(t, KsDictionary()));
    // Read after the first frame and before sending, so the wait below ends on a message that came
    // later.
    const uint64_t taken = receiver->receivedCount();
    ASSERT_EQ(vxtest::runCommand("oscsend 127.0.0.1 " + std::to_string(port) + " /path fi 1.5 2 2>&1"), 0)
        << "liblo-tools missing?";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The message arrives on its own time, with no render in between, so the count is polled every
    // 5 ms for up to 20 s. A timeout just ends the loop; the structure checks below then fail.
    while (receiver->receivedCount() <= taken && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Renders a second frame, at time 1, in which the sink pulls what has arrived.
    EXPECT_TRUE(root->render(t += 1, KsDictionary()));
    VXStructure* s = sink->inputStructure->structureValue();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->count(), 2u);
    // The float and the int of one message become two members of one structure; 1.5 and 2 are
    // exact in binary, so plain equality holds.
    EXPECT_EQ(s->memberAtIndex(0).doubleValue(), 1.5);
    EXPECT_EQ(s->memberAtIndex(1).doubleValue(), 2);
    context->stopRenderingPatch(root.get());
    ui->resetView();
}
