#pragma once
// What the udev backends share: the udev handle, a monitor of one subsystem's arrivals and
// removals (the udev daemon's events, or the kernel's own where no daemon runs), the walk over a
// subsystem's devices, and letting go of an event device.
#include <libevdev/libevdev.h>
#include <libudev.h>

#include <functional>

#include "platform/Hid/HidDevice.h"

namespace detail {

class HidUdevBackend : public HidBackend {
public:
    int monitorFD() const override;
    // Whether a device the backend watches (watches()) was added or removed since the last read.
    bool readChanges() override;

protected:
    // Without udev the backend lists no devices and has no monitor.
    explicit HidUdevBackend(const char* monitoredSubsystem);
    ~HidUdevBackend() override;

    // Calls `visit` with each device of `subsystem` (those below `parent` when it is given), in
    // udev's order, until it answers false; each device is released after its visit.
    void forEachDevice(const char* subsystem, udev_device* parent,
                       const std::function<bool(udev_device*)>& visit) const;
    // Whether the arrival or removal of `device` counts for readChanges(); all of them by default.
    virtual bool watches(udev_device* device) const;

private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

// Ungrabs and frees `evdev` and closes `fd`, leaving both empty (null, -1); either may be empty.
void HidReleaseEventDevice(libevdev*& evdev, int& fd);

}  // namespace detail
