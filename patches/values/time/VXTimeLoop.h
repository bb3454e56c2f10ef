#pragma once
// A macro that runs its subpatches "inputCount" times per frame at times spread from
// "inputStart" to "inputEnd" along the curve of "inputInterpolation": run i of n runs at
// start + curve(i ÷ (n − 1)) × (end − start), a single run at the middle time whatever the curve.
// The macro's own time is not used. Each run is an iteration of its own, so the state of the
// patches inside is kept per run, and the iterator variables inside give the run's index and
// position.

#include "patches/common/VXInterpolationPort.h"
#include "runtime/VXIteratorPatch.h"
#include "runtime/VXScalarPorts.h"

class VXTimeLoop : public VXIterator {
    VX_PATCH_CLASS(VXTimeLoop, VXIterator)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.executionMode(kVXExecutionModeConsumer);
        c.timeMode(kVXTimeModeDerived);
        c.safe();
        c.port("inputInterpolation", &VXTimeLoop::inputInterpolation);
        c.port("inputStart", &VXTimeLoop::inputStart);
        c.port("inputEnd", &VXTimeLoop::inputEnd);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    double iterationTime(uint64_t index, uint64_t count, double time) const override;

    VXInterpolationPort* inputInterpolation = nullptr;
    VXNumberPort* inputStart = nullptr;
    VXNumberPort* inputEnd = nullptr;
};
