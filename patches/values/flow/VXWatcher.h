#pragma once
// Pulses for one execution whenever its watched input ("input", of a chosen port class, the
// state key "portClass") changes, except for the first value seen after set-up. Changing the
// port class keeps the upstream link; saved states name the class, resolved among the value
// port classes only.

#include <optional>
#include <string>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXWatcher : public VXPatch {
    VX_PATCH_CLASS(VXWatcher, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.stateKeys({"portClass"});
        c.port("outputSignal", &VXWatcher::outputSignal);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void updateTimebase(int32_t timebase) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;

    KsClass* portClass() const;
    // Replaces the watched input by one of `cls`; ignored for anything that is not a port class
    // that can be made, and for the current class.
    void setPortClass(KsClass* cls);
    VXPort* watchedPort() const { return input_; }

    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXBooleanPort* outputSignal = nullptr;

private:
    static void defineProperties();
    VXPort* input_ = nullptr;
    uint64_t lastTimestamp_ = 4294967295ull;
};
