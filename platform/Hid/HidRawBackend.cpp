// The hidraw backend: devices from udev (subsystem "hidraw"; identity from the HID parent's
// HID_ID and HID_NAME, the manufacturer from the USB parent when there is one), elements from the
// report descriptor the HID parent shows in sysfs, input reports read from /dev/hidraw*.
// Exclusive use grabs the device's event node, hidraw having no grab of its own.
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Hid/HidDevice.h"
#include "platform/Hid/HidUdevBackendPrivate.h"
#include "platform/Sys/SysLog.h"

namespace {

// The buffer size for one read; a longer report would be cut to this.
constexpr size_t kMaxReport = 4096;

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// The descriptor file of a HID device in sysfs, read through one descriptor opened without
// following links; at most one byte more than the largest descriptor, so that a longer one fails.
std::vector<uint8_t> readDescriptor(const std::string& syspath) {
    std::vector<uint8_t> bytes;
    const int fd = ::open((syspath + "/report_descriptor").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A file that cannot be opened gives an empty vector, which the parser accepts as a descriptor
    // without elements.
    if (fd < 0) return bytes;
    bytes.resize(detail::kHidMaxDescriptorSize + 1);
    size_t used = 0;
    while (used < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both end the loop, and the bytes read so far are kept.
        if (n <= 0) break;
        used += size_t(n);
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

// "0003:0000045E:0000028E": bus, vendor, product in hexadecimal.
bool parseHidID(const std::string& id, long* vendor, long* product) {
    // In the example above the colons are at 4 and 13, and the numbers between and after them give
    // vendor 1118 and product 654.
    const size_t a = id.find(':');
    const size_t b = a == std::string::npos ? a : id.find(':', a + 1);
    if (b == std::string::npos) return false;
    char* end = nullptr;
    *vendor = std::strtol(id.c_str() + a + 1, &end, 16);
    // The number must end exactly at the second colon, so stray characters in the vendor make the
    // whole ID fail.
    if (end != id.c_str() + b) return false;
    *product = std::strtol(id.c_str() + b + 1, &end, 16);
    return *end == 0;
}

// One hidraw node, with an optional second descriptor on the event node that serves only to hold
// the grab. lock_ guards the descriptors; the properties and the parsed descriptor do not change
// after construction and are read without it.
class HidRawDevice : public HidDevice {
public:
    HidRawDevice(std::string node, std::string eventNode, KsDictionary properties, std::vector<uint8_t> descriptor)
        : node_(std::move(node)),
          eventNode_(std::move(eventNode)),
          properties_(std::move(properties)),
          parsed_(HidParseReportDescriptor(descriptor.data(), descriptor.size())) {
        if (parsed_) {
            // The descriptor's primary usage is stored with the other properties, where
            // HidDeviceID looks for it; without a parsed descriptor both keys stay absent.
            properties_.set("PrimaryUsagePage", KsValue(int64_t(parsed_->primaryUsagePage)));
            properties_.set("PrimaryUsage", KsValue(int64_t(parsed_->primaryUsage)));
        }
    }

    KsDictionary properties() const override { return properties_; }
    const HidReportDescriptor* descriptor() const override { return parsed_ ? &*parsed_ : nullptr; }

    bool open(bool seize, std::string* error) override {
        std::lock_guard<std::mutex> hold(lock_);
        // A device that is already open keeps its state: `seize` has no effect until it is closed
        // and opened again.
        if (fd_ >= 0) return true;
        fd_ = ::open(node_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) {
            if (error) *error = node_ + ": " + std::strerror(errno);
            return false;
        }
        // A grab that fails is logged but does not fail the open; reports are then read without
        // exclusive use.
        if (seize) grab();
        return true;
    }

    void close() override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ungrab();
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }
        // Called with lock_ released, because the mutex is not recursive: a base class method that
        // came back to isOpen() or fd() would otherwise deadlock.
        forgetValues();
    }

    bool isOpen() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return fd_ >= 0;
    }

    int fd() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return fd_;
    }

protected:
    // In a destructor the call resolves to this class's own close(), while its mutex and
    // descriptors still exist.
    ~HidRawDevice() override { close(); }

    bool readReport(std::vector<uint8_t>& report) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (fd_ < 0) return false;
        // The buffer is grown to the full size first, because one hidraw read returns one report,
        // and then cut to the length received.
        report.resize(kMaxReport);
        ssize_t n;
        do n = ::read(fd_, report.data(), report.size());
        while (n < 0 && errno == EINTR);
        // No report waiting, end of file and a read error all come back as false; the device stays
        // open in each case.
        if (n <= 0) return false;
        report.resize(size_t(n));
        return true;
    }

private:
    void grab() {
        if (eventNode_.empty()) {
            SysLog(KsLogLevel::Notice, "Exclusive access is not available for " + node_ + ": it has no event node");
            return;
        }
        grabFD_ = ::open(eventNode_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        // Each step runs only if the one before it succeeded, so a failure can leave a descriptor
        // without a libevdev object, or both without a grab.
        if (grabFD_ >= 0 && libevdev_new_from_fd(grabFD_, &evdev_) == 0 && libevdev_grab(evdev_, LIBEVDEV_GRAB) == 0)
            return;
        SysLog(KsLogLevel::Notice, "Exclusive access to " + node_ + " failed: " + std::strerror(errno));
        // Releases whatever the failed attempt had already opened.
        ungrab();
    }

    // Also reached when nothing was grabbed, with evdev_ null and grabFD_ at -1.
    void ungrab() { detail::HidReleaseEventDevice(evdev_, grabFD_); }

    const std::string node_;
    const std::string eventNode_;
    KsDictionary properties_;
    std::optional<HidReportDescriptor> parsed_;
    mutable std::mutex lock_;
    // At least 0 exactly while the device is open; the other methods test this instead of a
    // separate flag.
    int fd_ = -1;
    // Kept open for as long as the grab is wanted. The grab holds back input from other readers of
    // the event node, not from other readers of the hidraw node.
    int grabFD_ = -1;
    libevdev* evdev_ = nullptr;
};

class HidRawBackend : public detail::HidUdevBackend {
public:
    HidRawBackend() : HidUdevBackend("hidraw") {}

    std::vector<Ref<HidDevice>> copyDevices() override {
        std::vector<Ref<HidDevice>> devices;
        forEachDevice("hidraw", nullptr, [&](udev_device* dev) {
            // Nodes for which make() gives null are left out and the walk goes on.
            if (Ref<HidDevice> device = make(dev)) devices.push_back(device);
            return true;
        });
        return devices;
    }

private:
    Ref<HidDevice> make(udev_device* dev) {
        const std::string node = text(udev_device_get_devnode(dev));
        // The parent belongs to `dev` and is released with it, so it gets no unref here. The same
        // holds for the USB parent below.
        udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
        if (node.empty() || !hid) return nullptr;
        KsDictionary properties;
        long vendor = 0, product = 0;
        // When the ID does not parse, both keys are left out, and HidDeviceID shows 0 for them.
        if (parseHidID(text(udev_device_get_property_value(hid, "HID_ID")), &vendor, &product)) {
            properties.set("VendorID", KsValue(int64_t(vendor)));
            properties.set("ProductID", KsValue(int64_t(product)));
        }
        if (const char* name = udev_device_get_property_value(hid, "HID_NAME"); name && *name)
            properties.set("Product", KsValue(std::string(name)));
        // A device that is not on USB, such as a Bluetooth one, has no such parent and gets no
        // manufacturer.
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device"))
            if (const char* maker = udev_device_get_sysattr_value(usb, "manufacturer"); maker && *maker)
                properties.set("Manufacturer", KsValue(std::string(maker)));
        return makeRef<HidRawDevice>(node, eventNodeOf(hid), std::move(properties),
                                     readDescriptor(text(udev_device_get_syspath(hid))));
    }

    // The event node below the same HID device, or empty.
    std::string eventNodeOf(udev_device* hid) const {
        std::string found;
        forEachDevice("input", hid, [&](udev_device* dev) {
            const std::string node = text(udev_device_get_devnode(dev));
            // A prefix test: the same HID device may also have mouse or joystick nodes, and an
            // input device without a node gives an empty text.
            if (node.rfind("/dev/input/event", 0) == 0) found = node;
            // True while nothing is found, so the walk is to end at the first event node.
            return found.empty();
        });
        return found;
    }
};

}  // namespace

Ref<HidBackend> HidCreateRawBackend() { return makeRef<HidRawBackend>(); }
