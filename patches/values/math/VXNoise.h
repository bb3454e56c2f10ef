#pragma once
// Smooth lattice noise of one, two or three coordinate inputs ("inputX", "inputY", "inputZ"; the
// state key "dimensions"), in 0 ... 1. Seeded per instance with a 32-bit seed saved as
// "randomSeed"; a pasted copy keeps its own.

#include <cstdint>
#include <vector>

#include "patches/values/math/VXLatticeNoise.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXNoise : public VXPatch {
    VX_PATCH_CLASS(VXNoise, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXNoiseUI");
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.stateKeys({"dimensions"});
        c.port("outputValue", &VXNoise::outputValue);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    uint64_t dimensions() const { return inPorts_.size(); }
    // Clamped to 1 ... 3; grows or shrinks the coordinate inputs.
    void setDimensions(uint64_t count);
    const std::vector<VXNumberPort*>& coordinateInputs() const { return inPorts_; }
    int32_t seed() const { return seed_; }

    // Lattice noise in 0 ... 1, rounded to single precision.
    double noise1(double x) const;
    double noise2(double x, double y) const;
    double noise3(double x, double y, double z) const;
    const VXLatticeNoise& lattice() const { return noise_; }

    VXNumberPort* outputValue = nullptr;

private:
    static void defineProperties();
    std::vector<VXNumberPort*> inPorts_;
    int32_t seed_ = 0;
    VXLatticeNoise noise_;
};
