#pragma once
// Turns jumps of its input into transitions of the output over a duration and along an easing
// curve, with separate durations and curves for rising and falling values. With "useTangent" on,
// a new transition leaves along the slope the output had, so a target changed in mid-flight bends
// the motion. Each iteration of an enclosing iterator smooths on its own; an iteration added when
// the count grows takes its first input at once, like every iteration after set-up.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "patches/common/VXInterpolationPort.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXSmooth : public VXPatch {
    VX_PATCH_CLASS(VXSmooth, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXSmoothUI");
        c.executionMode(kVXExecutionModeProcessor);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.stateKeys({"useTangent"});
        c.stateVersion(1);
        c.port("inputValue", &VXSmooth::inputValue);
        c.port("inputIncreasingDuration", &VXSmooth::inputIncreasingDuration);
        c.port("inputIncreasingInterpolation", &VXSmooth::inputIncreasingInterpolation);
        c.port("inputDecreasingDuration", &VXSmooth::inputDecreasingDuration);
        c.port("inputDecreasingInterpolation", &VXSmooth::inputDecreasingInterpolation);
        c.port("outputValue", &VXSmooth::outputValue);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;

    bool useTangent() const { return useTangent_; }
    void setUseTangent(bool on) { useTangent_ = on; }

    VXNumberPort* inputValue = nullptr;
    VXNumberPort* inputIncreasingDuration = nullptr;
    VXInterpolationPort* inputIncreasingInterpolation = nullptr;
    VXNumberPort* inputDecreasingDuration = nullptr;
    VXInterpolationPort* inputDecreasingInterpolation = nullptr;
    VXNumberPort* outputValue = nullptr;

private:
    // The transition of one iteration; a NaN target marks an iteration not evaluated yet.
    struct Transition {
        double target = std::numeric_limits<double>::quiet_NaN();
        double value = 0, slope = 0, lastTime = 0;
        double startValue = 0, startSlope = 0, startTime = 0;
    };
    static void defineProperties();
    // Moves the transition on to time t with duration d along curve c.
    void advance(Transition& e, double t, double d, const VXInterpolationPort* c) const;

    bool useTangent_ = false;
    bool needsRender_ = false;
    std::vector<Transition> transitions_;
};
