#pragma once
// The patch that hosts one plug-in instance. The registry registers this class once per plug-in
// class, with the plug-in class name as identifier, so every class answer is that plug-in
// class's. An instance makes its plug-in, builds ports from the plug-in's port properties, calls
// the plug-in at each point of the patch life cycle, bridges values between its ports and the
// plug-in with a cache of converted inputs, and saves the plug-in's settings under
// "plugInState".

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "runtime/VXPatch.h"

class VXPlugIn;
class VXPort;

class VX_EXPORT VXPlugInPatch : public VXPatch {
    VX_PATCH_CLASS(VXPlugInPatch, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c);
    VXPlugInPatch();

    // Class answers by plug-in class name (the identifier); an answer outside the plug-in modes
    // raises "Inconsistent state".
    static KsDictionary plugInAttributesWithIdentifier(const GFIdentifier& identifier);
    static int32_t plugInExecutionModeWithIdentifier(const GFIdentifier& identifier);
    static int32_t plugInTimeModeWithIdentifier(const GFIdentifier& identifier);

    // False when the plug-in class cannot be had (logged by the registry) or its constructor
    // gives no plug-in.
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    VXPlugIn* plugIn() const { return plugIn_.get(); }

    bool setup(VXContext* context) override;
    void enable(VXContext* context) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void disable(VXContext* context) override;
    void cleanup(VXContext* context) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;
    void setUndoManager(KsUndoManager* undoManager) override;

    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    std::string description() const override;

    // 0 none, 1 a life-cycle call, 2 an execute or execution-time call.
    uint32_t _executionLevel() const { return executionLevel_; }

    // The port operations behind VXPlugIn's.
    VXPort* _addInputPortWithClass(KsClass* portClass, const std::optional<std::string>& key,
                                   const std::optional<KsDictionary>& attributes);
    VXPort* _addOutputPortWithClass(KsClass* portClass, const std::optional<std::string>& key,
                                    const std::optional<KsDictionary>& attributes);
    KsValue _valueForInputPort(VXPort* port);
    bool _setValueForOutputPort(const KsValue& value, VXPort* port);
    // The property port behind a supplied accessor; null below level 2.
    VXPort* _portFromSelector(const char* accessor);
    // The port an accessor was already resolved to at level 2, else null.
    VXPort* _resolvedPortForSelector(const char* accessor) const {
        if (executionLevel_ < 2) return nullptr;
        auto found = propertyPorts_.find(accessor);
        return found == propertyPorts_.end() ? nullptr : found->second;
    }
    // Drops the cached converted value of a port.
    void _dropCachedValue(VXPort* port) { inputValueCache_.erase(port); }
    bool _hasPropertyPortMap() const { return hasPropertyPorts_; }

protected:
    ~VXPlugInPatch() override;

private:
    Ref<VXPlugIn> plugIn_;
    uint32_t executionLevel_ = 0;
    // Converted input values since the port last changed; a null value is the null marker.
    std::map<VXPort*, KsValue> inputValueCache_;
    bool hasPropertyPorts_ = false;
    std::map<std::string, VXPort*, std::less<>> propertyPorts_;
};
