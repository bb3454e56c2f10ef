#pragma once
// The remote control patch: the buttons of the first remote receiver that opens become seven
// signal outputs, each true for the one execution after a press (several presses between two
// executions show as one), and "outputAvailable" tells whether the receiver is open. Presses
// arrive on the shared run-loop thread; opening and closing the receiver run there too, so they
// never overlap the draining of its queue. In safe mode the receiver is never seized.

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "platform/Hid/HidDevice.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "runtime/VXRunLoopPatch.h"
#include "runtime/VXScalarPorts.h"

class VXOrvaneRemote : public VXRunLoopPatch {
    VX_PATCH_CLASS(VXOrvaneRemote, VXRunLoopPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXOrvaneRemoteUI");
        c.executionMode(kVXExecutionModeProvider);
        c.safe();
        c.stateKeys({"exclusiveAccess"});
        c.port("outputAvailable", &VXOrvaneRemote::outputAvailable);
        c.port("outputUpSignal", &VXOrvaneRemote::outputUpSignal);
        c.port("outputDownSignal", &VXOrvaneRemote::outputDownSignal);
        c.port("outputPreviousSignal", &VXOrvaneRemote::outputPreviousSignal);
        c.port("outputNextSignal", &VXOrvaneRemote::outputNextSignal);
        c.port("outputPlaySignal", &VXOrvaneRemote::outputPlaySignal);
        c.port("outputMenuSignal", &VXOrvaneRemote::outputMenuSignal);
        c.port("outputSelectSignal", &VXOrvaneRemote::outputSelectSignal);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void cleanup(VXContext* context) override;

    bool exclusiveAccess() const { return exclusive_; }
    // While the patch renders, closes and opens the receiver again at once.
    void setExclusiveAccess(bool exclusive);
    // The bit of a button usage (page × 65536 + usage), 0 for usages that are no button.
    static uint8_t buttonBit(uint32_t usage);

    VXBooleanPort* outputAvailable = nullptr;
    VXBooleanPort* outputUpSignal = nullptr;
    VXBooleanPort* outputDownSignal = nullptr;
    VXBooleanPort* outputPreviousSignal = nullptr;
    VXBooleanPort* outputNextSignal = nullptr;
    VXBooleanPort* outputPlaySignal = nullptr;
    VXBooleanPort* outputMenuSignal = nullptr;
    VXBooleanPort* outputSelectSignal = nullptr;

protected:
    ~VXOrvaneRemote() override;

private:
    static void defineProperties();
    // On the shared run-loop thread only.
    void _setUp();
    void _cleanUp();
    void _processEvents();
    // Runs `work` on the shared run-loop thread and waits for it.
    void onRunLoop(void (VXOrvaneRemote::*work)());

    bool exclusive_ = false;
    bool running_ = false;  // between setup and cleanup
    Ref<HidDevice> device_;
    Ref<HidQueue> queue_;
    Ref<KsRunLoopSource> source_;
    std::unordered_map<uint32_t, uint32_t> cookies_;  // element cookie to usage
    std::atomic<uint8_t> buttons_{0};
    std::atomic<bool> available_{false};
};
