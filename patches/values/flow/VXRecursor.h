#pragma once
// Closes feedback loops inside a macro: for each published output of its macro the recursor has
// an output of the same key and class that delivers the value the published output had at the
// previous frame, and an input "Initial_<key>" that it delivers instead at time 0 and while
// "inputInitialize" is on. Inside an iterator each iteration has its own loop.
//
// The ports follow the macro's published outputs (added, moved, renamed, removed) once the
// recursor has subscribed to the macro's notifications: at set-up, or when the composition that
// holds it finishes loading. Saved states carry the mirrored ports ("savedPorts"); class names
// from files resolve among the value port classes only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXRecursor : public VXPatch {
    VX_PATCH_CLASS(VXRecursor, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.port("inputInitialize", &VXRecursor::inputInitialize);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;

    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    // The class a published output is mirrored with, or null when it is not mirrored.
    static KsClass* _PortClass(const GFPort* port);
    // Brings the ports in step with the macro's published outputs.
    void _stateUpdated();
    // Whether the macro's notifications are subscribed.
    bool isSubscribed() const { return initialized_; }

    VXBooleanPort* inputInitialize = nullptr;

protected:
    ~VXRecursor() override;

private:
    // The published outputs of the parent that are mirrored, in the parent's order.
    std::vector<GFPort*> mirroredOutputs() const;
    // Deletes the output of `key` and its initial-value input.
    void removeMirror(const std::string& key);
    void initNotifications();
    void listenToNotification(const KsObject* object);
    // Whether a notification of a state or layout change concerns the parent's published ports.
    bool concernsParent(const KsObject* object) const;

    bool updating_ = false;
    bool initialized_ = false;
    bool observingLoad_ = false;
    size_t components_ = 0;
    // Per iteration, one value per mirrored output.
    std::vector<std::vector<KsValue>> values_;
    // Per iteration, the frame it last ran in.
    std::vector<uint32_t> frames_;
};
