/*
 * Glides the output towards the input over a set duration, with a separate duration and curve for
 * rising and falling. execute() keeps one transition per iteration: while the input equals the
 * target it calls advance(), and when the input changes it starts a new transition from the value
 * and slope reached. needsRender_ then keeps nextExecutionTime() asking for runs until the values
 * arrive.
 */
#include "patches/values/time/VXSmooth.h"

#include "patches/common/VXPerIteration.h"

VX_REGISTER_PATCH_CLASS(VXSmooth)

void VXSmooth::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor tangent;
        tangent.get = [](const KsObject& o) { return KsValue(static_cast<const VXSmooth&>(o).useTangent_); };
        tangent.set = [](KsObject& o, const KsValue& v) { static_cast<VXSmooth&>(o).useTangent_ = v.boolValue(); };
        KsProperties<VXSmooth>(VXSmooth::staticClass()).add("useTangent", tangent);
        return true;
    }();
    (void)defined;
}

bool VXSmooth::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    for (VXNumberPort* duration : {inputIncreasingDuration, inputDecreasingDuration}) {
        duration->setMinDoubleValue(0);
        duration->setDoubleValue(1);
    }
    return true;
}

bool VXSmooth::setup(VXContext* context) {
    transitions_.clear();
    needsRender_ = false;
    return VXPatch::setup(context);
}

void VXSmooth::cleanup(VXContext* context) {
    transitions_.clear();
    VXPatch::cleanup(context);
}

void VXSmooth::advance(Transition& e, double t, double d, const VXInterpolationPort* c) const {
    const double s = e.startTime;
    if (s >= t) {
        // The transition starts now, or time went backwards.
        e.value = inputValue->doubleValue();
        e.slope = 0;
    } else if (t >= s + d) {
        // This branch also takes a duration of 0, so the division by d below is reached only with
        // d above 0.
        e.value = e.target;
        e.slope = 0;
    } else {
        // The weight of the start fades from 1 to 0 along the curve: where the curve gives 0.25,
        // going from 0 to 10 without tangent yields 0.75 * 0 + 0.25 * 10 = 2.5.
        const double w = static_cast<float>(1 - c->interpolate((t - s) / d));
        // With the tangent on, the start point itself keeps moving at the slope it had, so a
        // change of target midway does not stop the motion abruptly.
        const double base = useTangent_ ? e.startValue + (t - s) * e.startSlope : e.startValue;
        const double v = static_cast<float>((1 - w) * e.target + w * base);
        // Two evaluations at one time keep the slope they had: a division by zero would make
        // every later base, and so the output, NaN.
        if (t != e.lastTime) e.slope = (v - e.value) / (t - e.lastTime);
        e.value = v;
    }
    e.lastTime = t;
}

bool VXSmooth::execute(VXContext* context, double t, const KsDictionary&) {
    const uint64_t i = VXCurrentIteration(context);
    Transition& e = VXIterationEntry(transitions_, i);
    const double x = inputValue->doubleValue();
    const double n = e.target;
    // The running transition's curve follows its own direction.
    const VXInterpolationPort* runningCurve =
        n < e.startValue ? inputDecreasingInterpolation : inputIncreasingInterpolation;
    if (n == x) {
        const double d =
            n >= e.startValue ? inputIncreasingDuration->doubleValue() : inputDecreasingDuration->doubleValue();
        advance(e, t, d, runningCurve);
    } else if (std::isnan(n)) {
        e.startValue = e.value = e.target = x;
        e.startSlope = e.slope = 0;
        e.lastTime = e.startTime = t;
    } else {
        const double d = x >= e.value ? inputIncreasingDuration->doubleValue() : inputDecreasingDuration->doubleValue();
        if (d == 0) {
            e.value = x;
            e.slope = 0;
            e.lastTime = t;
        } else {
            // Brings the old transition up to t before its fields are overwritten, as the new one
            // starts from the value and slope this leaves.
            advance(e, t, d, runningCurve);
        }
        e.startValue = e.value;
        e.startSlope = e.slope;
        e.startTime = t;
        e.target = x;
    }
    outputValue->setDoubleValue(e.value);
    // The flag is shared by the iterations: the first one clears it and any unfinished one sets
    // it, so iteration 0 has to run first.
    if (i == 0) needsRender_ = false;
    if (!(e.value == e.target)) needsRender_ = true;
    return true;
}

double VXSmooth::nextExecutionTime(VXContext* context, double time, const KsDictionary&) {
    if (needsRender_) return time;
    const uint64_t i = VXCurrentIteration(context);
    if (i >= transitions_.size()) return time;
    return transitions_[i].target == inputValue->doubleValue() ? std::numeric_limits<double>::infinity() : time;
}
