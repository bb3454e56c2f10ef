#pragma once
// The index port that picks an easing curve and evaluates it: 0 linear; 1-3 quadratic, 4-6
// cubic, 7-9 exponential and 10-12 sinusoidal, each as ease in, ease out and ease in and out.
// Every such port takes its attributes (the menu of curve names) from the entry
// "_interpolationPortAttributes" of the base patch class's attribute file, overridden by the
// attributes it is created with.

#include "runtime/VXScalarPorts.h"

class VXInterpolationPort : public VXIndexPort {
    KS_DECLARE_CLASS(VXInterpolationPort)
public:
    static constexpr uint64_t kCurveCount = 13;

    bool initWithNode(GFNode* node, const KsDictionary& arguments) override;
    // f(t) of the curve of the current index, for t in 0 ... 1.
    double interpolate(double t) const;
    // f(t) of curve `curve`; raises "Inconsistent state" for a curve above 12.
    static double interpolate(uint64_t curve, double t);
};
