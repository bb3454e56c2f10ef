// The hidraw backend: devices from udev (subsystem "hidraw"; identity from the HID parent's
// HID_ID and HID_NAME, the manufacturer from the USB parent when there is one), elements from the
// report descriptor the HID parent shows in sysfs, input reports read from /dev/hidraw*.
// Exclusive use grabs the device's event node, hidraw having no grab of its own.
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Hid/HidDevice.h"
#include "platform/Sys/SysLog.h"

namespace {

constexpr size_t kMaxReport = 4096;

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// The descriptor file of a HID device in sysfs, read through one descriptor opened without
// following links; at most one byte more than the largest descriptor, so that a longer one fails.
std::vector<uint8_t> readDescriptor(const std::string& syspath) {
    std::vector<uint8_t> bytes;
    const int fd = ::open((syspath + "/report_descriptor").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return bytes;
    bytes.resize(detail::kHidMaxDescriptorSize + 1);
    size_t used = 0;
    while (used < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += size_t(n);
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

// "0003:0000045E:0000028E": bus, vendor, product in hexadecimal.
bool parseHidID(const std::string& id, long* vendor, long* product) {
    const size_t a = id.find(':');
    const size_t b = a == std::string::npos ? a : id.find(':', a + 1);
    if (b == std::string::npos) return false;
    char* end = nullptr;
    *vendor = std::strtol(id.c_str() + a + 1, &end, 16);
    if (end != id.c_str() + b) return false;
    *product = std::strtol(id.c_str() + b + 1, &end, 16);
    return *end == 0;
}

class HidRawDevice : public HidDevice {
public:
    HidRawDevice(std::string node, std::string eventNode, KsDictionary properties, std::vector<uint8_t> descriptor)
        : node_(std::move(node)),
          eventNode_(std::move(eventNode)),
          properties_(std::move(properties)),
          parsed_(HidParseReportDescriptor(descriptor.data(), descriptor.size())) {
        if (parsed_) {
            properties_.set("PrimaryUsagePage", KsValue(int64_t(parsed_->primaryUsagePage)));
            properties_.set("PrimaryUsage", KsValue(int64_t(parsed_->primaryUsage)));
        }
    }

    KsDictionary properties() const override { return properties_; }
    const HidReportDescriptor* descriptor() const override { return parsed_ ? &*parsed_ : nullptr; }

    bool open(bool seize, std::string* error) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (fd_ >= 0) return true;
        fd_ = ::open(node_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) {
            if (error) *error = node_ + ": " + std::strerror(errno);
            return false;
        }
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
    ~HidRawDevice() override { close(); }

    bool readReport(std::vector<uint8_t>& report) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (fd_ < 0) return false;
        report.resize(kMaxReport);
        ssize_t n;
        do n = ::read(fd_, report.data(), report.size());
        while (n < 0 && errno == EINTR);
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
        if (grabFD_ >= 0 && libevdev_new_from_fd(grabFD_, &evdev_) == 0 && libevdev_grab(evdev_, LIBEVDEV_GRAB) == 0)
            return;
        SysLog(KsLogLevel::Notice, "Exclusive access to " + node_ + " failed: " + std::strerror(errno));
        ungrab();
    }

    void ungrab() {
        if (evdev_) {
            libevdev_grab(evdev_, LIBEVDEV_UNGRAB);
            libevdev_free(evdev_);
            evdev_ = nullptr;
        }
        if (grabFD_ >= 0) ::close(grabFD_);
        grabFD_ = -1;
    }

    const std::string node_;
    const std::string eventNode_;
    KsDictionary properties_;
    std::optional<HidReportDescriptor> parsed_;
    mutable std::mutex lock_;
    int fd_ = -1;
    int grabFD_ = -1;
    libevdev* evdev_ = nullptr;
};

class HidRawBackend : public HidBackend {
public:
    HidRawBackend() : udev_(udev_new()) {
        if (!udev_) return;
        // Without a udev daemon the kernel's own events still tell arrivals and removals.
        struct stat st;
        const bool daemon = ::stat("/run/udev/control", &st) == 0;
        monitor_ = udev_monitor_new_from_netlink(udev_, daemon ? "udev" : "kernel");
        if (monitor_ && (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
                         udev_monitor_enable_receiving(monitor_) < 0)) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    }

    std::vector<Ref<HidDevice>> copyDevices() override {
        std::vector<Ref<HidDevice>> devices;
        if (!udev_) return devices;
        udev_enumerate* e = udev_enumerate_new(udev_);
        if (!e) return devices;
        udev_enumerate_add_match_subsystem(e, "hidraw");
        udev_enumerate_scan_devices(e);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
            udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
            if (!dev) continue;
            if (Ref<HidDevice> device = make(dev)) devices.push_back(device);
            udev_device_unref(dev);
        }
        udev_enumerate_unref(e);
        return devices;
    }

    int monitorFD() const override { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }

    bool readChanges() override {
        bool changed = false;
        if (!monitor_) return false;
        while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
            const std::string action = text(udev_device_get_action(dev));
            if (action == "add" || action == "remove") changed = true;
            udev_device_unref(dev);
        }
        return changed;
    }

protected:
    ~HidRawBackend() override {
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
    }

private:
    Ref<HidDevice> make(udev_device* dev) {
        const std::string node = text(udev_device_get_devnode(dev));
        udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
        if (node.empty() || !hid) return nullptr;
        KsDictionary properties;
        long vendor = 0, product = 0;
        if (parseHidID(text(udev_device_get_property_value(hid, "HID_ID")), &vendor, &product)) {
            properties.set("VendorID", KsValue(int64_t(vendor)));
            properties.set("ProductID", KsValue(int64_t(product)));
        }
        if (const char* name = udev_device_get_property_value(hid, "HID_NAME"); name && *name)
            properties.set("Product", KsValue(std::string(name)));
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device"))
            if (const char* maker = udev_device_get_sysattr_value(usb, "manufacturer"); maker && *maker)
                properties.set("Manufacturer", KsValue(std::string(maker)));
        return makeRef<HidRawDevice>(node, eventNodeOf(hid), std::move(properties),
                                     readDescriptor(text(udev_device_get_syspath(hid))));
    }

    // The event node below the same HID device, or empty.
    std::string eventNodeOf(udev_device* hid) {
        std::string found;
        udev_enumerate* e = udev_enumerate_new(udev_);
        if (!e) return found;
        udev_enumerate_add_match_subsystem(e, "input");
        udev_enumerate_add_match_parent(e, hid);
        udev_enumerate_scan_devices(e);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
            if (!found.empty()) break;
            udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
            if (!dev) continue;
            const std::string node = text(udev_device_get_devnode(dev));
            if (node.rfind("/dev/input/event", 0) == 0) found = node;
            udev_device_unref(dev);
        }
        udev_enumerate_unref(e);
        return found;
    }

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

}  // namespace

Ref<HidBackend> HidCreateRawBackend() { return makeRef<HidRawBackend>(); }
