// The remote receivers through evdev: every /dev/input/event* device with a remote's keys. Each
// key code the device has is one button element; presses give 1 (repeats 2), releases 0.
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/Hid/HidDevice.h"
#include "platform/Hid/HidUdevBackendPrivate.h"

namespace {

// Pairs a Linux key code with a HID usage packed into 32 bits.
struct KeyUsage {
    uint32_t code;
    uint32_t usage;
};

// The page goes in the high half: usage(1, 0x8C) is 0x1008C. copyElements() takes the two halves
// apart again.
constexpr uint32_t usage(uint32_t page, uint32_t id) { return page << 16 | id; }

// Several keys may share one usage, such as KEY_LEFT and KEY_PREVIOUS. Each of them still becomes
// an element with its own cookie, so the two stay distinguishable.
constexpr KeyUsage kRemoteKeys[] = {
    {KEY_UP, usage(1, 0x8C)},         {KEY_DOWN, usage(1, 0x8D)},         {KEY_LEFT, usage(1, 0x8B)},
    {KEY_PREVIOUS, usage(1, 0x8B)},   {KEY_PREVIOUSSONG, usage(1, 0x8B)}, {KEY_RIGHT, usage(1, 0x8A)},
    {KEY_NEXT, usage(1, 0x8A)},       {KEY_NEXTSONG, usage(1, 0x8A)},     {KEY_PLAY, usage(12, 0xCD)},
    {KEY_PLAYPAUSE, usage(12, 0xCD)}, {KEY_MENU, usage(1, 0x86)},         {KEY_OK, usage(12, 0x41)},
    {KEY_SELECT, usage(12, 0x41)},    {KEY_ENTER, usage(12, 0x41)},
};

// A remote has a direction key and a key that only remotes and media keyboards have.
bool isRemote(const libevdev* dev) {
    if (!libevdev_has_event_type(dev, EV_KEY)) return false;
    const bool direction =
        libevdev_has_event_code(dev, EV_KEY, KEY_UP) || libevdev_has_event_code(dev, EV_KEY, KEY_DOWN);
    bool special = false;
    for (uint32_t code : {KEY_OK, KEY_SELECT, KEY_MENU, KEY_PLAYPAUSE, KEY_PLAY})
        special = special || libevdev_has_event_code(dev, EV_KEY, code);
    // Both are required: a keyboard with arrows but none of the five keys is left out, and so is a
    // headset with only KEY_PLAYPAUSE.
    return direction && special;
}

// One evdev node presented as a HID device without a report descriptor. An element's cookie is its
// position in codes_ plus one, and copyElements(), readEvents() and currentValue() all depend on
// that numbering.
class HidRemoteDevice : public HidDevice {
public:
    HidRemoteDevice(std::string node, KsDictionary properties, std::vector<uint32_t> codes)
        : node_(std::move(node)), properties_(std::move(properties)), codes_(std::move(codes)) {
        // With codes {103, 108}, code 103 gets cookie 1 and code 108 cookie 2; 0 is left free to
        // mean no element.
        for (size_t k = 0; k < codes_.size(); ++k) cookies_[codes_[k]] = uint32_t(k + 1);
    }

    KsDictionary properties() const override { return properties_; }
    const HidReportDescriptor* descriptor() const override { return nullptr; }

    std::optional<KsArray> copyElements() const override {
        KsArray elements;
        for (size_t k = 0; k < codes_.size(); ++k) {
            HidElementInfo e;
            e.cookie = uint32_t(k + 1);
            e.type = kHidElementTypeInputButton;
            const uint32_t u = HidRemoteUsageForKey(codes_[k]);
            // KEY_UP maps to 0x1008C, which splits into page 1 and usage 0x8C. A key that is not
            // in the table gives 0 and is put on page 0xFF00 with usage 0xFFFF, so it is still
            // listed and still delivers events.
            e.usagePage = u ? u >> 16 : 0xFF00;
            e.usage = u ? u & 0xFFFF : 0xFFFF;
            e.min = 0;
            e.max = 1;
            elements.push_back(KsValue(HidElementDictionary(e)));
        }
        return elements;
    }

    bool open(bool seize, std::string* error) override {
        std::lock_guard<std::mutex> hold(lock_);
        // An open device is left as it is, and `seize` is not looked at again.
        if (evdev_) return true;
        fd_ = ::open(node_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0 || libevdev_new_from_fd(fd_, &evdev_) != 0) {
            if (error) *error = node_ + ": " + std::strerror(errno);
            // Either step may have failed, so fd_ may be -1, or valid with evdev_ still null.
            shut();
            return false;
        }
        // Here a failed grab fails the whole open, unlike in the hidraw backend, which goes on
        // without it.
        if (seize && libevdev_grab(evdev_, LIBEVDEV_GRAB) != 0) {
            if (error) *error = node_ + ": exclusive access failed: " + std::strerror(errno);
            shut();
            return false;
        }
        return true;
    }

    void close() override {
        std::lock_guard<std::mutex> hold(lock_);
        shut();
        values_.clear();
    }

    bool isOpen() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return evdev_ != nullptr;
    }

    int fd() const override {
        std::lock_guard<std::mutex> hold(lock_);
        // Tied to evdev_, so that fd() and isOpen() agree.
        return evdev_ ? fd_ : -1;
    }

    void readEvents(std::vector<HidEvent>& events) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (!evdev_) return;
        input_event ev;
        // Starts in normal mode on each call; the sync mode lasts only while a resync is being
        // taken.
        int flags = LIBEVDEV_READ_FLAG_NORMAL;
        for (;;) {
            const int rc = libevdev_next_event(evdev_, flags, &ev);
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                // libevdev also returns this status for each event of the resync, so control goes
                // on to the key check below, and a release among the dropped events still reaches
                // the caller.
                flags = LIBEVDEV_READ_FLAG_SYNC;  // the kernel dropped events: take the resync
            } else if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
                if (flags == LIBEVDEV_READ_FLAG_SYNC && ev.type == EV_SYN) flags = LIBEVDEV_READ_FLAG_NORMAL;
            } else if (rc == -EAGAIN && flags == LIBEVDEV_READ_FLAG_SYNC) {
                // In sync mode this means that the resync is complete, not that the device has no
                // more input, so reading goes on in normal mode. No event was returned, hence the
                // continue.
                flags = LIBEVDEV_READ_FLAG_NORMAL;
                continue;
            } else {
                // Nothing left to read, or an error such as an unplugged device; events collected
                // so far stay in `events`.
                return;
            }
            // Drops the markers that separate event frames, along with scan codes and other types
            // that have no element.
            if (ev.type != EV_KEY) continue;
            auto it = cookies_.find(ev.code);
            if (it == cookies_.end()) continue;
            values_[it->second] = ev.value;
            events.push_back({it->second, ev.value});
        }
    }

    std::optional<int32_t> currentValue(uint32_t cookie) const override {
        std::lock_guard<std::mutex> hold(lock_);
        // Valid cookies run from 1 to codes_.size(); the check keeps the index below in range.
        if (cookie == 0 || cookie > codes_.size()) return std::nullopt;
        // libevdev's own state, which starts from the keys held when the device was opened and
        // moves on as readEvents() takes events.
        if (evdev_) return libevdev_get_event_value(evdev_, EV_KEY, codes_[cookie - 1]);
        auto it = values_.find(cookie);
        return it == values_.end() ? std::nullopt : std::optional<int32_t>(it->second);
    }

protected:
    ~HidRemoteDevice() override { close(); }
    // There are no raw reports here; input arrives through readEvents().
    bool readReport(std::vector<uint8_t>&) override { return false; }

private:
    void shut() { detail::HidReleaseEventDevice(evdev_, fd_); }

    const std::string node_;
    const KsDictionary properties_;
    const std::vector<uint32_t> codes_;
    // Filled in the constructor and only read afterwards.
    std::unordered_map<uint32_t, uint32_t> cookies_;  // key code to cookie
    mutable std::mutex lock_;
    std::unordered_map<uint32_t, int32_t> values_;
    int fd_ = -1;
    libevdev* evdev_ = nullptr;
};

// Event nodes only: the input subsystem also lists the devices above them.
bool isEventNode(const char* node) { return node && std::strncmp(node, "/dev/input/event", 16) == 0; }

class HidRemoteBackend : public detail::HidUdevBackend {
public:
    HidRemoteBackend() : HidUdevBackend("input") {}

    std::vector<Ref<HidDevice>> copyDevices() override {
        std::vector<Ref<HidDevice>> devices;
        forEachDevice("input", nullptr, [&](udev_device* dev) {
            const char* node = udev_device_get_devnode(dev);
            if (isEventNode(node))
                if (Ref<HidDevice> device = probe(node)) devices.push_back(device);
            return true;
        });
        return devices;
    }

protected:
    // Limits the monitor to event nodes, the same ones that copyDevices() looks at.
    bool watches(udev_device* dev) const override { return isEventNode(udev_device_get_devnode(dev)); }

private:
    // The device at `node` when it is a remote; it is opened only to read its capabilities.
    static Ref<HidDevice> probe(const char* node) {
        // Non-blocking and without a grab, so probing does not take input away from other readers
        // of the node.
        const int fd = ::open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return nullptr;
        libevdev* dev = nullptr;
        Ref<HidDevice> result;
        if (libevdev_new_from_fd(fd, &dev) == 0 && isRemote(dev)) {
            KsDictionary properties;
            properties.set("VendorID", KsValue(int64_t(libevdev_get_id_vendor(dev))));
            properties.set("ProductID", KsValue(int64_t(libevdev_get_id_product(dev))));
            // There is no descriptor to take a primary usage from, so each remote gets this fixed
            // pair.
            properties.set("PrimaryUsagePage", KsValue(int64_t(12)));
            properties.set("PrimaryUsage", KsValue(int64_t(1)));
            if (const char* name = libevdev_get_name(dev); name && *name)
                properties.set("Product", KsValue(std::string(name)));
            std::vector<uint32_t> codes;
            // Codes are collected in ascending order, so a device with the same keys gets the same
            // cookies each time it is probed.
            for (uint32_t code = 0; code <= KEY_MAX; ++code)
                if (libevdev_has_event_code(dev, EV_KEY, code)) codes.push_back(code);
            // The new device gets the path, not this descriptor, and opens the node itself in
            // open().
            result = makeRef<HidRemoteDevice>(node, std::move(properties), std::move(codes));
        }
        // Null when the node was not accepted by libevdev. Freeing it does not close the
        // descriptor, which is closed separately.
        if (dev) libevdev_free(dev);
        ::close(fd);
        return result;
    }
};

}  // namespace

uint32_t HidRemoteUsageForKey(uint32_t code) {
    // The result is 0 for a code that is not in the table; no entry has usage 0, so the two cannot
    // be confused.
    for (const KeyUsage& k : kRemoteKeys)
        if (k.code == code) return k.usage;
    return 0;
}

Ref<HidBackend> HidCreateRemoteBackend() { return makeRef<HidRemoteBackend>(); }
