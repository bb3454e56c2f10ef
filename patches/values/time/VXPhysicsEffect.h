#pragma once
// Offsets up to 32 values by an acceleration each: while sampling is off, every output is its
// value input moved by one step (0.033 s) of its acceleration; while it is on, the outputs equal
// the inputs. Value inputs carry the even numbers ("input_0", "input_2", ...), accelerations the
// odd ones ("effect_1", ...), outputs are numbered from 1. Registered with the identifier "force".

#include <cstdint>
#include <vector>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXPhysicsEffect : public VXPatch {
    VX_PATCH_CLASS(VXPhysicsEffect, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXPhysicsEffectUI");
        c.executionMode(kVXExecutionModeProcessor);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.stateKeys({"numberOfInputs"});
        c.port("inputSampling", &VXPhysicsEffect::inputSampling);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    // The number of value and acceleration pairs, clamped to 1 ... 32.
    uint64_t numberOfInputs() const { return outputValues_.size(); }
    void setNumberOfInputs(uint64_t count);
    // Value and acceleration inputs alternating: 2k the value of pair k, 2k + 1 its acceleration.
    const std::vector<VXNumberPort*>& pairInputs() const { return inputValues_; }
    const std::vector<VXNumberPort*>& valueOutputs() const { return outputValues_; }

    VXBooleanPort* inputSampling = nullptr;

private:
    static void defineProperties();
    std::vector<VXNumberPort*> inputValues_;
    std::vector<VXNumberPort*> outputValues_;
    std::vector<std::vector<double>> values_;  // per iteration: the value inputs at the last run
};
