#pragma once
// Turns a boolean signal into a pulse that lasts one execution, on the rising edge, the falling
// edge or both ("inputMode" 0, 1, 2). Each iteration of an enclosing iterator keeps its own edge
// state.

#include <cstdint>
#include <vector>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXPulse : public VXPatch {
    VX_PATCH_CLASS(VXPulse, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.port("inputSignal", &VXPulse::inputSignal);
        c.port("inputMode", &VXPulse::inputMode);
        c.port("outputSignal", &VXPulse::outputSignal);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    void enable(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;

    VXBooleanPort* inputSignal = nullptr;
    VXIndexPort* inputMode = nullptr;
    VXBooleanPort* outputSignal = nullptr;

private:
    std::vector<uint8_t> lastSignal_;   // the signal at the previous execution
    std::vector<uint8_t> inputSignal_;  // the signal the last execution saw
};
