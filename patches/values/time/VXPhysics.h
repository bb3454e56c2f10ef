#pragma once
// A simple motion model for up to 16 numbers, one step of 0.033 s per frame: while sampling, the
// outputs follow the inputs and the patch measures their speeds; otherwise each output is its
// input moved on by a speed damped by friction. Each iteration of an enclosing iterator keeps
// its own motion, and a growing iteration count keeps the motion of the others.

#include <cstdint>
#include <vector>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXPhysics : public VXPatch {
    VX_PATCH_CLASS(VXPhysics, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXPhysicsUI");
        c.executionMode(kVXExecutionModeProcessor);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.stateKeys({"numberOfInputs"});
        c.port("inputSampling", &VXPhysics::inputSampling);
        c.port("inputFriction", &VXPhysics::inputFriction);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    uint64_t numberOfInputs() const { return inputValues_.size(); }
    // Clamped to 1 ... 16; every iteration's motion starts again.
    void setNumberOfInputs(uint64_t count);
    const std::vector<VXNumberPort*>& valueInputs() const { return inputValues_; }
    const std::vector<VXNumberPort*>& valueOutputs() const { return outputValues_; }

    VXBooleanPort* inputSampling = nullptr;
    VXNumberPort* inputFriction = nullptr;

private:
    struct Entry {
        bool initialized = false;  // whether this iteration ran since set-up
        bool needRedraw = false;
        bool savSample = false;
        double time = 0;
        double dt = 0;
        std::vector<double> pos, inputPos, speed;
    };
    static void defineProperties();
    Entry& entry(VXContext* context);
    std::vector<VXNumberPort*> inputValues_;
    std::vector<VXNumberPort*> outputValues_;
    std::vector<Entry> entries_;
};
