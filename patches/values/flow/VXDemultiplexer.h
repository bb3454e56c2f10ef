#pragma once
// "input" routed to one of 2 to 128 outputs ("destination_0", ...) chosen by "inputIndex". The
// other outputs keep their last values, or, with "resetOutputs" on, take the value of the
// "inputReset" input. The state keys "portClass", "outputCount" and "resetOutputs" change the
// ports and keep every link.

#include <vector>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXDemultiplexer : public VXPatch {
    VX_PATCH_CLASS(VXDemultiplexer, VXPatch)
public:
    static constexpr size_t kMinCount = 2;
    static constexpr size_t kMaxCount = 128;

    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXDemultiplexerUI");
        c.safe();
        c.stateKeys({"portClass", "outputCount", "resetOutputs"});
        c.port("inputIndex", &VXDemultiplexer::inputIndex);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;

    KsClass* portClass() const;
    // Any of the offered port classes; anything else is ignored.
    void setPortClass(KsClass* cls);
    size_t outputCount() const { return outputs_.size(); }
    void setOutputCount(size_t count);
    bool resetOutputs() const { return reset_ != nullptr; }
    void setResetOutputs(bool on);
    VXPort* inputPort() const { return input_; }
    VXPort* resetPort() const { return reset_; }
    VXPort* destinationPort(size_t index) const { return index < outputs_.size() ? outputs_[index] : nullptr; }

    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXIndexPort* inputIndex = nullptr;

private:
    static void defineProperties();
    std::vector<VXPort*> outputs_;
    VXPort* input_ = nullptr;
    VXPort* reset_ = nullptr;
};
