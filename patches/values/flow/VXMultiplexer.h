#pragma once
// One of 2 to 128 sources ("source_0", ...), all of one port class, passed to "output" by
// "inputIndex". Only the selected source pulls its value, so the patches feeding the other
// sources do not execute. The state keys "portClass" and "inputCount" change the class and the
// count; both keep every link.

#include <vector>

#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXMultiplexer : public VXPatch, public VXMultiplexerSelection {
    VX_PATCH_CLASS(VXMultiplexer, VXPatch)
public:
    static constexpr size_t kMinCount = 2;
    static constexpr size_t kMaxCount = 128;

    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXMultiplexerUI");
        c.safe();
        c.stateKeys({"portClass", "inputCount"});
        c.port("inputIndex", &VXMultiplexer::inputIndex);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;

    // The plain class of the ports (VXNumberPort for a number multiplexer).
    KsClass* portClass() const;
    // Rebuilds the ports for `cls`, one of the nine value port classes; anything else is ignored.
    void setPortClass(KsClass* cls);
    size_t inputCount() const { return sources_.size(); }
    // Clamps to 2 ... 128.
    void setInputCount(size_t count);
    VXPort* sourcePort(size_t index) const { return index < sources_.size() ? sources_[index] : nullptr; }
    VXPort* outputPort() const { return output_; }
    // The multiplexer port class that stands for `cls`, or null when there is none.
    static KsClass* multiplexerPortClass(const KsClass* cls);

    VXPort* _activePort() const override;
    void _forwardRenderingFlag() override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // The state keys are saved by `state` itself, not by key-value access.
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXIndexPort* inputIndex = nullptr;

private:
    static void defineProperties();
    std::vector<VXPort*> sources_;
    VXPort* output_ = nullptr;
};
