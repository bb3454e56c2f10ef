#pragma once
// One-execution pulses: once when the time reaches the parameter (mode 0), periodically with the
// parameter as period (1; 2 also at the start), or when the parameter changes (3; 4 also at the
// first execution). A patch that fires at every execution alternates true and false.

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXSignal : public VXPatch {
    VX_PATCH_CLASS(VXSignal, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.port("inputMode", &VXSignal::inputMode);
        c.port("inputParam", &VXSignal::inputParam);
        c.port("outputSignal", &VXSignal::outputSignal);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    void enable(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXIndexPort* inputMode = nullptr;
    VXNumberPort* inputParam = nullptr;
    VXBooleanPort* outputSignal = nullptr;

private:
    bool fires(double t, double p);
    double fireTime_ = -1;    // the memory of the current mode
    bool hasMemory_ = false;  // whether a mode recorded a value since enabling
};
