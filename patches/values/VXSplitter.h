#pragma once
// The pass-through patch: one input port "input" and one output port "output" of one chosen
// port class; executing it copies the input's value to the output. The port class is the state
// key "portClass" (a class, as a pointer value); changing it replaces both ports and keeps the
// links on either side. In saved states the class is stored by its file name, and a name from a
// file is resolved among the registered port classes only.

#include <optional>
#include <string>

#include "runtime/VXPatch.h"

class VXPort;

class VX_EXPORT VXSplitter : public VXPatch {
    VX_PATCH_CLASS(VXSplitter, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(false);
        c.safe();
        c.stateKeys({"portClass"});
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;

    // The class of the input port as the port reports it (VXIndexPort for an index splitter).
    KsClass* portClass() const;
    // Replaces both ports by ports of `cls`; ignored for anything that is not a port class that
    // can be made, and for the current class.
    void setPortClass(KsClass* cls);
    VXPort* inputPort() const { return input_; }
    VXPort* outputPort() const { return output_; }

    // The input takes the rendering-use flag of the output, so that the flag travels upstream.
    void _forwardRenderingFlag() override;
    // The output takes the input's value; answers what that answers.
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

private:
    static void defineProperties();
    VXPort* input_ = nullptr;
    VXPort* output_ = nullptr;
};
