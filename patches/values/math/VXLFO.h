#pragma once
// The low-frequency oscillator: eight waveforms (sine, cosine, triangle, square, sawtooth up and
// down, pulse width, stepped random) with period, phase in degrees, amplitude and offset. The
// random waveform holds one seeded draw per period; the seed is saved as "randomSeed", so a
// reloaded composition replays the same values while a pasted copy draws its own.

#include <cstdint>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXLFO : public VXPatch {
    VX_PATCH_CLASS(VXLFO, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.port("inputType", &VXLFO::inputType);
        c.port("inputPeriod", &VXLFO::inputPeriod);
        c.port("inputPhase", &VXLFO::inputPhase);
        c.port("inputAmplitude", &VXLFO::inputAmplitude);
        c.port("inputOffset", &VXLFO::inputOffset);
        c.port("inputPWMRatio", &VXLFO::inputPWMRatio);
        c.port("outputValue", &VXLFO::outputValue);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    // The waveform value in −1 ... 1 at time t for the current inputs.
    double waveform(double time);
    int64_t seed() const { return seed_; }

    VXIndexPort* inputType = nullptr;
    VXNumberPort* inputPeriod = nullptr;
    VXNumberPort* inputPhase = nullptr;
    VXNumberPort* inputAmplitude = nullptr;
    VXNumberPort* inputOffset = nullptr;
    VXNumberPort* inputPWMRatio = nullptr;
    VXNumberPort* outputValue = nullptr;

private:
    double randomTime_ = -1;  // the cycle of the held random value
    double randomValue_ = 0;
    int64_t seed_ = 0;
};
