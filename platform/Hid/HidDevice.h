#pragma once
// HID devices: the backend that enumerates them and reports arrivals and removals, the devices
// with their properties and elements, and the event queue that a reader drains.
//
// Device properties: "VendorID", "ProductID", "PrimaryUsagePage", "PrimaryUsage" (numbers),
// "Product" and "Manufacturer" (strings, absent when the device reports none). Elements are
// dictionaries with "Type", "Usage", "UsagePage", "IsRelative", "ElementCookie", "Min", "Max",
// and "DuplicateIndex" and "Name" when the element has them.
//
// The process uses one backend: the hidraw backend (devices from udev, reports read from
// /dev/hidraw*, elements from the report descriptor) unless a test installs another, such as
// the fake backend of HidFakeBackend.h.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Hid/HidReportDescriptor.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class HidDevice : public KsObject {
    KS_DECLARE_CLASS(HidDevice)
public:
    virtual KsDictionary properties() const = 0;
    // Every element of the device, or nothing when its descriptor cannot be had.
    virtual std::optional<KsArray> copyElements() const;
    // Opens the device for reading; `seize` asks for exclusive use, which other programs then
    // lose. Answers false with the reason in `error`.
    virtual bool open(bool seize, std::string* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Readable while reports wait; -1 when closed.
    virtual int fd() const = 0;
    // Reads the reports that wait, without blocking, and appends their element values.
    virtual void readEvents(std::vector<HidEvent>& events);
    // The latest value the device reported for an input element, or nothing before any report.
    virtual std::optional<int32_t> currentValue(uint32_t cookie) const;
    // The parsed report descriptor, or nothing.
    virtual const HidReportDescriptor* descriptor() const = 0;

protected:
    // One waiting report into `report`; false when none waits.
    virtual bool readReport(std::vector<uint8_t>& report) = 0;
    void forgetValues();

private:
    mutable std::mutex valuesLock_;
    std::unordered_map<uint32_t, int32_t> values_;
};

class HidBackend : public KsObject {
    KS_DECLARE_CLASS(HidBackend)
public:
    // The devices present now, in a stable order.
    virtual std::vector<Ref<HidDevice>> copyDevices() = 0;
    // Readable when devices arrived or left; -1 when the backend cannot tell.
    virtual int monitorFD() const = 0;
    // Reads what the monitor reported, without blocking: whether any device arrived or left.
    virtual bool readChanges() = 0;
};

// The process's backend (the hidraw backend unless one was installed).
Ref<HidBackend> HidCopyBackend();
// Installs `backend` for the process (null: back to the hidraw backend).
void HidSetBackend(Ref<HidBackend> backend);
// The hidraw backend; its device list is empty where udev is unavailable.
Ref<HidBackend> HidCreateRawBackend();

// The remote receivers: event devices with the keys of a remote (rc-core receivers, consumer
// control keyboards). Their elements are buttons, one per key code the device has, in ascending
// code order, with the usages of HidRemoteUsageForKey (0xFFFF for other keys).
Ref<HidBackend> HidCreateRemoteBackend();
// The process's backend of remote receivers (the evdev one unless one was installed), and its
// replacement (null: back to the evdev backend).
Ref<HidBackend> HidCopyRemoteBackend();
void HidSetRemoteBackend(Ref<HidBackend> backend);
// The usage (page × 65536 + usage) a remote key code stands for: up 1/0x8C, down 1/0x8D, left
// and previous 1/0x8B, right and next 1/0x8A, play and play-pause 12/0xCD, menu 1/0x86, OK,
// select and enter 12/0x41; 0 for any other key.
uint32_t HidRemoteUsageForKey(uint32_t code);

// The element dictionary of a parsed element.
KsDictionary HidElementDictionary(const HidElementInfo& element);

// The queue of one open device: keeps the latest `depth` events of the elements added to it,
// reading the device as it is drained. Starting, stopping and draining may come from different
// threads: one lock orders them, so a drain never overlaps a stop.
class HidQueue : public KsObject {
    KS_DECLARE_CLASS(HidQueue)
public:
    HidQueue(Ref<HidDevice> device, size_t depth);
    void addElement(uint32_t cookie);
    // Fails when the device is not open.
    bool start();
    void stop();
    bool isStarted() const;
    // Readable while events wait on the device; -1 when stopped.
    int fd() const;
    // The oldest waiting event of an added element, reading the device first; nothing when none
    // waits or the queue is stopped.
    std::optional<HidEvent> nextEvent();

private:
    mutable std::mutex lock_;
    Ref<HidDevice> device_;
    size_t depth_;
    std::unordered_set<uint32_t> cookies_;
    std::deque<HidEvent> events_;
    bool started_ = false;
};
