/*
 * Covers remote controls read as HID devices. One test checks the table from Linux key codes to
 * HID usages; the other creates a remote through uinput, finds it in the remote backend by its
 * name, and follows one key press into a queue. Each key the remote offers becomes an element, and
 * pressing and releasing it gives the values 1 and 0.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/Hid/HidDevice.h"

TEST(HidRemote, KeysMapToTheRemotesUsages) {
    struct Case {
        uint32_t code, page, usage;
    } cases[] = {
        {KEY_UP, 1, 0x8C},           {KEY_DOWN, 1, 0x8D},       {KEY_LEFT, 1, 0x8B}, {KEY_PREVIOUS, 1, 0x8B},
        {KEY_PREVIOUSSONG, 1, 0x8B}, {KEY_RIGHT, 1, 0x8A},      {KEY_NEXT, 1, 0x8A}, {KEY_NEXTSONG, 1, 0x8A},
        {KEY_PLAY, 12, 0xCD},        {KEY_PLAYPAUSE, 12, 0xCD}, {KEY_MENU, 1, 0x86}, {KEY_OK, 12, 0x41},
        {KEY_SELECT, 12, 0x41},      {KEY_ENTER, 12, 0x41},
    };
    // The page sits in the upper 16 bits and the usage in the lower: KEY_UP is 1 << 16 | 0x8C =
    // 0x1008C. Several keys may share a usage, as left, previous and previous song do.
    for (const Case& c : cases) EXPECT_EQ(HidRemoteUsageForKey(c.code), c.page << 16 | c.usage) << c.code;
    // 0 means that the key is not one of the remote's, and codes at both ends of the range must
    // give it too.
    for (uint32_t other : {uint32_t(KEY_A), uint32_t(KEY_ESC), uint32_t(KEY_STOP), uint32_t(KEY_MAX), 0u})
        EXPECT_EQ(HidRemoteUsageForKey(other), 0u) << other;
}

namespace {

// A remote made through /dev/uinput with the seven keys of the remote patch and one more.
class VirtualRemote {
public:
    VirtualRemote() {
        const int fd = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        libevdev* dev = libevdev_new();
        libevdev_set_name(dev, "Vexilo Test Remote");
        libevdev_set_id_vendor(dev, 0x1209);
        libevdev_set_id_product(dev, 0x7A52);
        libevdev_enable_event_type(dev, EV_KEY);
        for (unsigned code : {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_PLAYPAUSE, KEY_MENU, KEY_OK, KEY_A})
            libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
        // On failure the pointer is set back to null, which is what made() and the destructor go
        // by.
        if (libevdev_uinput_create_from_device(dev, fd, &uinput_) != 0) uinput_ = nullptr;
        // dev is only the template for the kernel device, so it can go whether or not the creation
        // worked.
        libevdev_free(dev);
        // libevdev does not close a descriptor that the caller passed in. Without a device the
        // destructor does nothing, so it is closed here.
        if (!uinput_) ::close(fd);
    }
    ~VirtualRemote() {
        if (uinput_) {
            // The descriptor is fetched before the destroy call, which frees the object that knows
            // it.
            const int fd = libevdev_uinput_get_fd(uinput_);
            libevdev_uinput_destroy(uinput_);
            ::close(fd);
        }
    }
    bool made() const { return uinput_ != nullptr; }
    // Needs made() to be true. Each change is followed by its own SYN_REPORT, so press and release
    // arrive as two separate frames.
    void press(unsigned code) {
        libevdev_uinput_write_event(uinput_, EV_KEY, code, 1);
        libevdev_uinput_write_event(uinput_, EV_SYN, SYN_REPORT, 0);
        libevdev_uinput_write_event(uinput_, EV_KEY, code, 0);
        libevdev_uinput_write_event(uinput_, EV_SYN, SYN_REPORT, 0);
    }

private:
    libevdev_uinput* uinput_ = nullptr;
};

}  // namespace

TEST(HidRealDevice, ARemoteThroughUinputIsFoundAndDeliversPresses) {
    VirtualRemote remote;
    if (!remote.made()) GTEST_SKIP() << "/dev/uinput cannot make a device here (the uinput module and root are needed)";
    Ref<HidBackend> backend = HidCreateRemoteBackend();
    Ref<HidDevice> device;
    // The input node appears some time after creation, so this tries for about 2 seconds, 100
    // times 20 ms.
    for (int attempt = 0; attempt < 100 && !device; ++attempt) {
        for (const Ref<HidDevice>& d : backend->copyDevices()) {
            const std::string* name = d->properties().findString("Product");
            if (name && *name == "Vexilo Test Remote") device = d;
        }
        if (!device) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(device) << "the virtual remote did not appear";
    std::optional<KsArray> elements = device->copyElements();
    ASSERT_TRUE(elements);
    // Eight keys give eight elements; unlike the joystick, there are no collections among them.
    ASSERT_EQ(elements->size(), 8u);
    // Cookies follow the key codes: KEY_A (30) first, then up, left, right, down, menu, play-pause and OK.
    const KsDictionary* first = (*elements)[0].getIfDictionary();
    // KEY_A has no usage on the remote, yet it keeps an element and a cookie, with 0xFFFF as its
    // usage.
    EXPECT_EQ(first->find("Usage")->integerValue(), 0xFFFF);
    const KsDictionary* up = (*elements)[1].getIfDictionary();
    EXPECT_EQ(up->find("UsagePage")->integerValue(), 1);
    EXPECT_EQ(up->find("Usage")->integerValue(), 0x8C);

    std::string error;
    ASSERT_TRUE(device->open(true, &error)) << error;
    Ref<HidQueue> queue = makeRef<HidQueue>(device, 8);
    // With all eight cookies queued, an event for a wrong key would show up in the comparison
    // below.
    for (uint32_t cookie = 1; cookie <= 8; ++cookie) queue->addElement(cookie);
    ASSERT_TRUE(queue->start());
    remote.press(KEY_UP);
    pollfd pfd{queue->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
    std::vector<HidEvent> events;
    // The poll may wake for the press alone, so the release gets up to 50 more rounds of 10 ms.
    for (int k = 0; k < 50 && events.size() < 2; ++k) {
        while (std::optional<HidEvent> e = queue->nextEvent()) events.push_back(*e);
        if (events.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // KEY_UP has the second lowest code of the eight, hence cookie 2.
    EXPECT_EQ(events, (std::vector<HidEvent>{{2, 1}, {2, 0}}));
    device->close();
}
