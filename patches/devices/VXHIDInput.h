#pragma once
// The HID input patch: reads one HID device, chosen by its device ID ("vendor:product:page:usage"),
// and shows each chosen element as a number output keyed by the element's cookie, normalised by
// the element's logical range ((value − min) ÷ (max − min), not clamped); a relative element
// shows its last change once, then 0. "outputAvailable" tells whether the device is open. Any
// device arriving or leaving makes the next execution open the device again.
//
// Opening, closing and the draining of the device's queue all run on the shared run-loop thread,
// and the element records are guarded by one lock that the execution takes too, so a change of
// device, elements or exclusive access from the editor never overlaps the event callback.
// Editor changes of ports take the graph's lock, which rendering holds.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Hid/HidDevice.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "runtime/VXRunLoopPatch.h"
#include "runtime/VXScalarPorts.h"

class VXHIDInput : public VXRunLoopPatch {
    VX_PATCH_CLASS(VXHIDInput, VXRunLoopPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXHIDInputUI");
        c.executionMode(kVXExecutionModeProvider);
        c.stateKeys({"deviceID", "deviceElements", "exclusiveAccess"});
        c.port("outputAvailable", &VXHIDInput::outputAvailable);
    }

    // One device of the device list.
    struct DeviceEntry {
        std::string deviceID;
        std::optional<std::string> product, manufacturer;
        std::vector<std::pair<uint32_t, std::string>> elements;  // cookie and display name
        std::string primaryUsagePage, primaryUsage;              // display names
    };
    // The process-wide device list, sorted by product, page and usage names; built when there is
    // none or when `rebuild` is set. The first device of an ID wins.
    static std::vector<DeviceEntry> deviceIDList(bool rebuild);
    // The elements of a device of the list, or nothing.
    static std::optional<std::vector<std::pair<uint32_t, std::string>>> allElementsForDeviceID(const std::string& id);

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void cleanup(VXContext* context) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    const std::optional<std::string>& deviceID() const { return deviceID_; }
    // Clears the chosen elements and names the patch after the device.
    void setDeviceID(const std::optional<std::string>& id);
    // The cookies of the element outputs, in output order.
    std::vector<uint32_t> deviceElements() const;
    // Makes one output per cookie, in the given order, and deletes the others.
    void setDeviceElements(const std::optional<std::vector<uint32_t>>& cookies);
    bool exclusiveAccess() const { return exclusive_; }
    void setExclusiveAccess(bool exclusive);
    VXNumberPort* elementPort(uint32_t cookie) const;

    VXBooleanPort* outputAvailable = nullptr;

protected:
    ~VXHIDInput() override;

private:
    struct Record {
        VXNumberPort* port;
        int32_t value = 0;
        int32_t min = 0, max = 0;
        bool relative = false;
    };
    static void defineProperties();
    // On the shared run-loop thread only.
    void _setUp();
    void _cleanUp();
    void _processEvents();
    void onRunLoop(void (VXHIDInput::*work)());
    void reopen();

    std::optional<std::string> deviceID_;
    bool exclusive_ = false;
    bool running_ = false;
    std::vector<std::pair<uint32_t, VXNumberPort*>> elementPorts_;  // in output order
    Ref<HidBackend> backend_;
    Ref<HidDevice> device_;
    Ref<HidQueue> queue_;
    Ref<KsRunLoopSource> source_;
    Ref<KsRunLoopSource> monitor_;
    std::mutex recordsLock_;  // records_ and available_
    std::unordered_map<uint32_t, Record> records_;
    bool available_ = false;
    bool zeroed_ = false;
    std::atomic<bool> reset_{false};
};
