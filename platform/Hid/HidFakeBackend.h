#pragma once
// A backend of scripted devices, for tests and for hosts without HID hardware: devices are added
// and removed by the caller, and each delivers the input reports it is given, decoded through its
// report descriptor like a real device's. Reports given while a device is closed are lost, as
// they are on hardware.

#include <deque>
#include <mutex>
#include <vector>

#include "platform/Hid/HidDevice.h"

class HidFakeDevice : public HidDevice {
    KS_DECLARE_CLASS(HidFakeDevice)
public:
    // The primary usage comes from the descriptor when `properties` has none.
    HidFakeDevice(KsDictionary properties, std::vector<uint8_t> descriptor);

    KsDictionary properties() const override;
    bool open(bool seize, std::string* error) override;
    void close() override;
    bool isOpen() const override;
    int fd() const override;
    const HidReportDescriptor* descriptor() const override { return parsed_ ? &*parsed_ : nullptr; }

    // Delivers one input report (from any thread).
    void sendReport(std::vector<uint8_t> report);
    bool isSeized() const;
    // Whether the device is unplugged (removed from its backend): opening it fails.
    bool isGone() const;
    void setGone();

protected:
    ~HidFakeDevice() override;
    bool readReport(std::vector<uint8_t>& report) override;

private:
    KsDictionary properties_;
    std::optional<HidReportDescriptor> parsed_;
    mutable std::mutex lock_;
    std::deque<std::vector<uint8_t>> reports_;
    int pipe_[2] = {-1, -1};
    bool open_ = false;
    bool seized_ = false;
    bool gone_ = false;
};

class HidFakeBackend : public HidBackend {
    KS_DECLARE_CLASS(HidFakeBackend)
public:
    HidFakeBackend();
    Ref<HidFakeDevice> addDevice(KsDictionary properties, std::vector<uint8_t> descriptor);
    void removeDevice(HidFakeDevice* device);

    std::vector<Ref<HidDevice>> copyDevices() override;
    int monitorFD() const override { return pipe_[0]; }
    bool readChanges() override;

protected:
    ~HidFakeBackend() override;

private:
    void signal();
    mutable std::mutex lock_;
    std::vector<Ref<HidFakeDevice>> devices_;
    int pipe_[2] = {-1, -1};
};
