#pragma once
// A consumer that writes the value at its input to the log each time the input is updated.

#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"

class VXLog : public VXPatch {
    VX_PATCH_CLASS(VXLog, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputValue", &VXLog::inputValue);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXVirtualPort* inputValue = nullptr;
};
