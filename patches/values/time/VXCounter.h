#pragma once
// Counts rising edges of an up signal and of a down signal (a down edge wins over an up edge of
// the same execution), saturating at 0 and 2^32 − 1; a rising edge of the reset signal sets the
// count to 0. Each iteration of an enclosing iterator keeps its own count.

#include <cstdint>
#include <vector>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXCounter : public VXPatch {
    VX_PATCH_CLASS(VXCounter, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.port("inputSignal", &VXCounter::inputSignal);
        c.port("inputSignalDown", &VXCounter::inputSignalDown);
        c.port("inputSignalReset", &VXCounter::inputSignalReset);
        c.port("outputCount", &VXCounter::outputCount);
    }

    bool setup(VXContext* context) override;
    void enable(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;

    VXBooleanPort* inputSignal = nullptr;
    VXBooleanPort* inputSignalDown = nullptr;
    VXBooleanPort* inputSignalReset = nullptr;
    VXIndexPort* outputCount = nullptr;

private:
    struct Entry {
        bool lastUp = false;
        bool lastDown = false;
        bool lastReset = false;
        uint32_t count = 0;
    };
    std::vector<Entry> entries_;
};
