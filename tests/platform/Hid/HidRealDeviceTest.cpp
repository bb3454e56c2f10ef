// A real virtual HID device made through /dev/uhid from the joystick descriptor, found, opened
// and read through the hidraw backend. Where /dev/uhid cannot be opened (no uhid module, or not
// root), the tests say so and skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Hid/HidDevice.h"
#include "tests/platform/Hid/HidTestDescriptors.h"

namespace {

// findStick picks the device by this pair, so other HID devices on the machine are passed over.
constexpr uint32_t kVendor = 0x1209;
constexpr uint32_t kProduct = 0x7A51;

// The object's lifetime is the time the stick is plugged in: the constructor creates the kernel
// device and the destructor removes it.
class VirtualJoystick {
public:
    VirtualJoystick() {
        fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return;
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        // The event was zeroed, so copying at most one byte less than the field leaves the name
        // terminated.
        std::strncpy(reinterpret_cast<char*>(ev.u.create2.name), "Vexilo Test Stick", sizeof ev.u.create2.name - 1);
        ev.u.create2.rd_size = uint16_t(hidtest::kJoystick.size());
        std::memcpy(ev.u.create2.rd_data, hidtest::kJoystick.data(), hidtest::kJoystick.size());
        ev.u.create2.bus = BUS_USB;
        ev.u.create2.vendor = kVendor;
        ev.u.create2.product = kProduct;
        // uhid takes one whole event per write, so anything but the full size counts as no device
        // made.
        created_ = ::write(fd_, &ev, sizeof ev) == ssize_t(sizeof ev);
    }
    ~VirtualJoystick() {
        if (fd_ < 0) return;
        uhid_event ev{};
        ev.type = UHID_DESTROY;
        [[maybe_unused]] ssize_t n = ::write(fd_, &ev, sizeof ev);
        ::close(fd_);
    }
    bool made() const { return created_; }
    // The report must fit input2.data, as its length is copied unchecked. This descriptor has no
    // report IDs, so the first byte is already X.
    bool send(std::vector<uint8_t> report) {
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        ev.u.input2.size = uint16_t(report.size());
        std::memcpy(ev.u.input2.data, report.data(), report.size());
        return ::write(fd_, &ev, sizeof ev) == ssize_t(sizeof ev);
    }

private:
    int fd_ = -1;
    bool created_ = false;
};

// The hidraw node appears some time after the create event, so the list is read again up to 100
// times, 20 ms apart, about 2 seconds, before giving null. Devices that lack either ID are
// skipped.
Ref<HidDevice> findStick(HidBackend* backend) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (const Ref<HidDevice>& d : backend->copyDevices()) {
            const KsDictionary p = d->properties();
            const KsValue* vendor = p.find("VendorID");
            const KsValue* product = p.find("ProductID");
            if (vendor && product && vendor->integerValue() == kVendor && product->integerValue() == kProduct) return d;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

}  // namespace

TEST(HidRealDevice, AVirtualJoystickIsFoundDescribedAndRead) {
    VirtualJoystick stick;
    if (!stick.made()) GTEST_SKIP() << "/dev/uhid cannot make a device here (the uhid module and root are needed)";
    Ref<HidBackend> backend = HidCreateRawBackend();
    Ref<HidDevice> device = findStick(backend.get());
    ASSERT_TRUE(device) << "the virtual device did not appear under hidraw";
    const KsDictionary p = device->properties();
    EXPECT_EQ(*p.findString("Product"), "Vexilo Test Stick");
    EXPECT_EQ(p.find("PrimaryUsagePage")->integerValue(), 1);
    EXPECT_EQ(p.find("PrimaryUsage")->integerValue(), 4);
    std::optional<KsArray> elements = device->copyElements();
    ASSERT_TRUE(elements);
    EXPECT_EQ(elements->size(), 8u);

    std::string error;
    ASSERT_TRUE(device->open(false, &error)) << error;
    Ref<HidQueue> queue = makeRef<HidQueue>(device, 16);
    queue->addElement(3);
    queue->addElement(7);
    ASSERT_TRUE(queue->start());
    // X is 0x40 = 64, and 0x04 sets bit 2, which is button 3 with cookie 7. Y stays 0 and is not
    // queued.
    ASSERT_TRUE(stick.send({0x40, 0x00, 0x04}));
    pollfd pfd{queue->fd(), POLLIN, 0};
    // The report travels through the kernel, so the test waits up to 2 seconds. Both expected
    // events come from this one report.
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
    std::vector<HidEvent> events;
    while (std::optional<HidEvent> e = queue->nextEvent()) events.push_back(*e);
    EXPECT_EQ(events, (std::vector<HidEvent>{{3, 0x40}, {7, 1}}));
    device->close();
    EXPECT_FALSE(device->isOpen());
}

TEST(HidRealDevice, ArrivalAndRemovalReachTheMonitor) {
    // Access is tested first so that a failure to create the stick below is an error, not a reason
    // to skip.
    if (::access("/dev/uhid", W_OK) != 0) GTEST_SKIP() << "/dev/uhid is missing here (the uhid module is needed)";
    Ref<HidBackend> backend = HidCreateRawBackend();
    if (backend->monitorFD() < 0) GTEST_SKIP() << "udev gives no monitor here";
    // Uses up changes already waiting; otherwise the first poll could wake for some other device.
    // The result does not matter.
    backend->readChanges();
    {
        // The stick lives only in this block; its destructor at the closing brace is the removal
        // the second half waits for.
        VirtualJoystick stick;
        ASSERT_TRUE(stick.made());
        pollfd pfd{backend->monitorFD(), POLLIN, 0};
        // A missing arrival skips the test, since containers may not pass udev events on. Once an
        // arrival has been seen, a missing removal is a failure, hence the assert further down.
        if (::poll(&pfd, 1, 2000) != 1) GTEST_SKIP() << "device events do not reach this namespace";
        EXPECT_TRUE(backend->readChanges());
    }
    pollfd pfd{backend->monitorFD(), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
    EXPECT_TRUE(backend->readChanges());
}
