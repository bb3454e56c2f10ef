/*
 * Runs the HID input patch against a fake backend, from listing devices to opening them, reading
 * reports and coping with removal. InputRig installs the backend, adds a joystick and a mouse and
 * probes the patch so that frames execute it. A test then chooses a device ID and element cookies,
 * renders a frame to open the device, sends raw reports and renders on until the expected output
 * shows. Outputs are scaled to 0 ... 1, so the expected numbers follow from the signed bytes in
 * the reports. The threaded test reopens the device while reports and frames keep coming.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "patches/devices/VXHIDInput.h"
#include "platform/Hid/HidFakeBackend.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/values/time/ValueCounterTestRig.h"
#include "tests/platform/Hid/HidTestDescriptors.h"
#include "tests/support/LogCapture.h"

namespace {

// Owns the fake devices and the graph. The backend is declared before the graph, so it is
// destroyed after it.
struct InputRig {
    InputRig() {
        HidSetBackend(backend);
        stick = backend->addDevice(hidtest::deviceProperties("Test Stick", 0x1209, 1), hidtest::kJoystick);
        mouse = backend->addDevice(hidtest::deviceProperties("A Mouse", 0x1209, 2), hidtest::kMouse);
        // Listed after both devices were added, so the names and elements are known before a test
        // chooses a device.
        VXHIDInput::deviceIDList(true);
        input = rig.add<VXHIDInput>();
        rig.probe(input->outputAvailable);  // pulls the patch at every frame
    }
    // Rendering stops while the fake backend is still installed, so the patch can close its
    // device. The list is then asked for again, so that the fake devices do not stay in it for
    // later tests.
    ~InputRig() {
        if (rig.root->isRendering()) rig.context->stopRenderingPatch(rig.root.get());
        HidSetBackend(nullptr);
        VXHIDInput::deviceIDList(true);
    }
    // The cookie must be among the chosen elements, because the port is used without a null check.
    double value(uint32_t cookie) const { return input->elementPort(cookie)->doubleValue(); }
    // Renders frames until `ready` holds (two seconds at most).
    template <class F>
    bool until(F ready) {
        for (int k = 0; k < 400; ++k) {
            // A frame comes before the test because a report reaches the outputs only through an
            // execution. The time moves on by 1 so that each frame is a new one.
            rig.frame(t += 1);
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    Ref<HidFakeBackend> backend = makeRef<HidFakeBackend>();
    Ref<HidFakeDevice> stick, mouse;
    ValueRig rig;
    VXHIDInput* input;
    double t = 0;
};

// The parts are vendor, product, primary usage page and primary usage in decimal: 0x1209 is 4617,
// and 1:4 is the joystick usage on the generic desktop page.
const std::string kStickID = "4617:1:1:4";
const std::string kMouseID = "4617:2:1:2";

}  // namespace

// One entry per device ID, sorted by product; input elements without a duplicate index, named
// from their usage numbers without usage tables.
TEST(HidInputPatch, TheDeviceListNamesDevicesAndTheirInputElements) {
    InputRig r;
    r.backend->addDevice(hidtest::deviceProperties("Test Stick", 0x1209, 1),
                         hidtest::kJoystick);  // a second of one model
    const std::vector<VXHIDInput::DeviceEntry> list = VXHIDInput::deviceIDList(true);
    // Three devices are attached, but the two sticks share one ID and so one entry.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].deviceID, kMouseID);
    EXPECT_EQ(list[0].product, "A Mouse");
    EXPECT_EQ(list[0].primaryUsagePage, "<Usage Page 0x0001>");
    EXPECT_EQ(list[0].primaryUsage, "<Usage 0x0002>");
    EXPECT_EQ(list[0].elements, (std::vector<std::pair<uint32_t, std::string>>{
                                    {2, "<0x0009> - <0x0001>"},
                                    {5, "<0x0001> - <0x0030> (Relative)"},
                                    {6, "<0x0001> - <0x0031> (Relative)"},
                                    {7, "<0x0007> - <0x0000>"},
                                }));
    EXPECT_EQ(list[1].deviceID, kStickID);
    EXPECT_EQ(list[1].elements.size(), 6u);
    EXPECT_EQ(list[1].elements[0], (std::pair<uint32_t, std::string>{3, "<0x0001> - <0x0030>"}));
    // An ID that matches no listed device gives an empty answer, not an empty list.
    EXPECT_FALSE(VXHIDInput::allElementsForDeviceID("1:2:3:4"));
    EXPECT_EQ(VXHIDInput::allElementsForDeviceID(kStickID)->size(), 6u);
}

TEST(HidInputPatch, ChosenElementsBecomeNormalisedOutputs) {
    InputRig r;
    r.input->setDeviceID(kStickID);
    EXPECT_EQ(*r.input->userInfo().findString(".customizedName"), "\"Test Stick\"");
    // Neither sorted nor filtered: the outputs keep the order given here, and 99, which the stick
    // does not have, still gets a port.
    r.input->setDeviceElements(std::vector<uint32_t>{5, 3, 99});
    EXPECT_EQ(r.input->deviceElements(), (std::vector<uint32_t>{5, 3, 99}));
    std::vector<std::string> keys;
    for (GFPort* p : r.input->outputPorts()) keys.push_back(p->key().value_or("?"));
    EXPECT_EQ(keys, (std::vector<std::string>{"outputAvailable", "5", "3", "99"}));
    auto name = [&](uint32_t c) { return *r.input->elementPort(c)->attributes()->findString("name"); };
    EXPECT_EQ(name(3), "<0x0001> - <0x0030>");
    EXPECT_EQ(name(99), "<99>") << "an element the list does not know";

    r.rig.frame(0);
    EXPECT_TRUE(r.input->outputAvailable->booleanValue());
    // The axis runs from -127 to 127, so an output is (value + 127) / 254. At rest that is 127 /
    // 254, or 0.5.
    EXPECT_EQ(r.value(3), 127.0 / 254) << "an axis at rest reads 0";
    // 0x7F is 127, which gives 254 / 254 = 1. The lowest bit of the third byte is the button,
    // element 5.
    r.stick->sendReport({0x7F, 0x00, 0x01});
    EXPECT_TRUE(r.until([&] { return r.value(5) == 1; }));
    EXPECT_EQ(r.value(3), 1);
    // 0x81 is -127 as a signed byte, which gives 0, the lower end of the range.
    r.stick->sendReport({0x81, 0x00, 0x00});
    EXPECT_TRUE(r.until([&] { return r.value(5) == 0; }));
    EXPECT_EQ(r.value(3), 0);
    EXPECT_EQ(r.value(99), 0) << "an element the device lacks stays 0";

    // Choosing other elements while rendering reopens the device at once.
    r.input->setDeviceElements(std::vector<uint32_t>{4});
    EXPECT_EQ(r.input->deviceElements(), (std::vector<uint32_t>{4}));
    EXPECT_FALSE(r.input->elementPort(3));
    // The second byte moves element 4. The first byte belongs to element 3, which no longer has a
    // port.
    r.stick->sendReport({0x81, 0x7F, 0x00});
    EXPECT_TRUE(r.until([&] { return r.value(4) == 1; }));
}

// A relative element shows its last change once: +3 then −1 before an execution shows −1,
// and the execution after shows the rest value.
TEST(HidInputPatch, ARelativeElementShowsItsLastChangeOnce) {
    InputRig r;
    r.input->setDeviceID(kMouseID);
    // Element 5 is the relative x movement and element 2 the first button, which serves as the
    // sign that the second report has arrived.
    r.input->setDeviceElements(std::vector<uint32_t>{5, 2});
    r.rig.frame(0);
    ASSERT_TRUE(r.input->outputAvailable->booleanValue());
    r.mouse->sendReport({2, 0x00, 0x03, 0, 0, 0});
    r.mouse->sendReport({2, 0x01, 0xFF, 0, 0, 0});
    // The button is down only in the second report, so once it shows, both movements have been
    // taken in. 0xFF is -1, which gives (-1 + 127) / 254 = 126 / 254.
    ASSERT_TRUE(r.until([&] { return r.value(2) == 1; }));
    EXPECT_EQ(r.value(5), 126.0 / 254);
    // No report came in between, so the movement falls back to its rest value, 127 / 254.
    r.rig.frame(r.t += 1);
    EXPECT_EQ(r.value(5), 127.0 / 254);
}

TEST(HidInputPatch, UnpluggingAndReplugging) {
    InputRig r;
    r.input->setDeviceID(kStickID);
    r.input->setDeviceElements(std::vector<uint32_t>{3});
    r.rig.frame(0);
    r.stick->sendReport({0x7F, 0, 0});
    ASSERT_TRUE(r.until([&] { return r.value(3) == 1; }));
    r.backend->removeDevice(r.stick.get());
    EXPECT_TRUE(r.until([&] { return !r.input->outputAvailable->booleanValue(); }));
    EXPECT_EQ(r.value(3), 0) << "outputs of an absent device are 0";
    // A new device object with the same properties has the same ID, so the patch finds it without
    // being told again.
    Ref<HidFakeDevice> again =
        r.backend->addDevice(hidtest::deviceProperties("Test Stick", 0x1209, 1), hidtest::kJoystick);
    EXPECT_TRUE(r.until([&] { return r.input->outputAvailable->booleanValue(); }));
    EXPECT_TRUE(again->isOpen());
    again->sendReport({0x81, 0, 0});
    // An absent device also reads 0, so the value counts only together with the available output.
    EXPECT_TRUE(r.until([&] { return r.value(3) == 0 && r.input->outputAvailable->booleanValue(); }));
}

TEST(HidInputPatch, NotSafeAndItsChoicesRestoredThroughAFile) {
    Ref<VXPatch> made = VXPatchRegistry::createPatchWithName("VXHIDInput");
    ASSERT_TRUE(made);
    EXPECT_FALSE(VXPatchClassRecord::of(made->ksClass())->isSafe());
    InputRig r;
    // The rig supplies the devices for the names, while the graph to be saved is a separate one
    // that holds just the configured patch and is not rendered here.
    ValueRig plain;
    auto* input = plain.add<VXHIDInput>();
    input->setDeviceID(kStickID);
    input->setDeviceElements(std::vector<uint32_t>{4, 3});
    input->setExclusiveAccess(true);
    const std::optional<KsDictionary> saved = VXPatchToComposition(plain.root.get());
    Ref<VXPatch> loaded = vxtest::throughFile(plain.root.get());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(saved));
    auto* again = ksCast<VXHIDInput>(loaded->subpatches().at(0));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->deviceID(), kStickID);
    EXPECT_EQ(again->deviceElements(), (std::vector<uint32_t>{4, 3}));
    // The restored port has the element's descriptive name, not the "<3>" form used for unknown
    // elements.
    EXPECT_EQ(*again->elementPort(3)->attributes()->findString("name"), "<0x0001> - <0x0030>");
    EXPECT_TRUE(again->exclusiveAccess());

    r.input->setDeviceID(kStickID);
    r.input->setExclusiveAccess(true);
    r.rig.frame(0);
    EXPECT_TRUE(r.stick->isSeized());
}

// Reopening from another thread (as an editor does) while reports arrive and frames render never
// overlaps the queue callback (run under TSan too).
TEST(HidInputPatchThreads, ReopeningNeverOverlapsTheQueueCallback) {
    InputRig r;
    r.input->setDeviceID(kStickID);
    r.input->setDeviceElements(std::vector<uint32_t>{3, 5});
    r.rig.frame(0);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        // Each change of the setting reopens the device if it is rendering. The last pass has k =
        // 39, which is odd, so the access ends as not exclusive.
        for (int k = 0; k < 40; ++k) r.input->setExclusiveAccess(k % 2 == 0);
        done = true;
    });
    std::thread device([&] {
        for (int k = 0; !done; ++k) {
            // The axis byte stays within 0 ... 127 and the button bit alternates, so both chosen
            // elements keep changing.
            r.stick->sendReport({uint8_t(k & 0x7F), 0, uint8_t(k & 1)});
            std::this_thread::yield();
        }
    });
    while (!done) r.rig.frame(r.t += 1);
    // Both threads must have ended before the last report, or a later one from the device thread
    // could replace the values awaited below.
    editor.join();
    device.join();
    r.stick->sendReport({0x7F, 0, 1});
    EXPECT_TRUE(r.until([&] { return r.value(3) == 1 && r.value(5) == 1; }));
    EXPECT_FALSE(r.stick->isSeized());
}
