#include "platform/Hid/HidUdevBackendPrivate.h"

#include <unistd.h>

#include <cstring>

detail::HidUdevBackend::HidUdevBackend(const char* monitoredSubsystem) : udev_(udev_new()) {
    if (!udev_) return;
    monitor_ = udev_monitor_new_from_netlink(udev_, ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel");
    if (monitor_ && (udev_monitor_filter_add_match_subsystem_devtype(monitor_, monitoredSubsystem, nullptr) < 0 ||
                     udev_monitor_enable_receiving(monitor_) < 0)) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

detail::HidUdevBackend::~HidUdevBackend() {
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
}

int detail::HidUdevBackend::monitorFD() const { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }

bool detail::HidUdevBackend::watches(udev_device*) const { return true; }

bool detail::HidUdevBackend::readChanges() {
    bool changed = false;
    if (!monitor_) return false;
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(dev);
        if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0) && watches(dev))
            changed = true;
        udev_device_unref(dev);
    }
    return changed;
}

void detail::HidUdevBackend::forEachDevice(const char* subsystem, udev_device* parent,
                                           const std::function<bool(udev_device*)>& visit) const {
    if (!udev_) return;
    udev_enumerate* e = udev_enumerate_new(udev_);
    if (!e) return;
    udev_enumerate_add_match_subsystem(e, subsystem);
    if (parent) udev_enumerate_add_match_parent(e, parent);
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
        udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
        if (!dev) continue;
        const bool more = visit(dev);
        udev_device_unref(dev);
        if (!more) break;
    }
    udev_enumerate_unref(e);
}

void detail::HidReleaseEventDevice(libevdev*& evdev, int& fd) {
    if (evdev) {
        libevdev_grab(evdev, LIBEVDEV_UNGRAB);
        libevdev_free(evdev);
        evdev = nullptr;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
}
