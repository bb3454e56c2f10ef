#pragma once
// A pseudo-random number in min ... max that changes over time: a fresh value at every frame
// (variability 0), a smoothed random walk, or lattice noise ("usePerlinNoise"). Seeded per
// instance; the seed is saved as "randomSeed" and a pasted copy keeps its own.

#include <cstdint>

#include "patches/values/math/VXLatticeNoise.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXRandom : public VXPatch {
    VX_PATCH_CLASS(VXRandom, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXRandomUI");
        c.executionMode(kVXExecutionModeProcessor);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.stateKeys({"variability", "usePerlinNoise"});
        c.port("inputMin", &VXRandom::inputMin);
        c.port("inputMax", &VXRandom::inputMax);
        c.port("outputValue", &VXRandom::outputValue);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    // Two-dimensional lattice noise mapped to min ... max.
    double noise2(double x, double y, double min, double max) const;
    int64_t seed() const { return seed_; }
    double variability() const { return variability_; }
    bool usesPerlinNoise() const { return usePerlinNoise_; }

    VXNumberPort* inputMin = nullptr;
    VXNumberPort* inputMax = nullptr;
    VXNumberPort* outputValue = nullptr;

private:
    static void defineProperties();
    double variability_ = 0.5;
    bool usePerlinNoise_ = true;
    double lastTime_ = -1;
    double lastSampleTime_ = 0;
    int64_t seed_ = 0;
    VXLatticeNoise noise_;
};
