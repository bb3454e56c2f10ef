/*
 * Evaluates easing curves by index: the instance method passes the port's current index to the
 * static one, which needs no port.
 */
#include "patches/common/VXInterpolationPort.h"

#include <cmath>
#include <numbers>

#include "graph/GFException.h"
#include "platform/Ks/core/KsException.h"

KS_DEFINE_CLASS(VXInterpolationPort, VXIndexPort, ksFactory<VXInterpolationPort>())

bool VXInterpolationPort::initWithNode(GFNode* node, const KsDictionary& arguments) {
    if (!VXIndexPort::initWithNode(node, _argumentsFromAttributesKey("_interpolationPortAttributes", arguments)))
        return false;
    // Caps the index at 12, the last curve the switch knows.
    setMaxIndexValue(kCurveCount - 1);
    return true;
}

double VXInterpolationPort::interpolate(double t) const { return interpolate(indexValue(), t); }

double VXInterpolationPort::interpolate(uint64_t curve, double t) {
    constexpr double halfPi = std::numbers::pi / 2;
    switch (curve) {
        case 0: return t;
        case 1: return t * t;
        case 2: return t * (2 - t);
        case 3: return t <= 0.5 ? 2 * t * t : 2 * t * (2 - t) - 1;
        // Both halves give 0.5 at t = 0.5, so the curve has no jump.
        case 4: return t * t * t;
        case 5: return 1 - std::pow(1 - t, 3);
        case 6: return t <= 0.5 ? 4 * t * t * t : 1 - 4 * std::pow(1 - t, 3);
        // The formula alone gives 2^-10, about 0.001, at t = 0, so the end point is set by hand;
        // curve 8 does the same at t = 1.
        case 7: return t == 0 ? 0 : std::exp2(10 * (t - 1));
        case 8: return t == 1 ? 1 : 1 - std::exp2(-10 * t);
        case 9:
            if (t == 0) return 0;
            if (t == 1) return 1;
            // At t = 0.25 this is 0.5 * 2^-5, or 0.015625; t = 0.75 mirrors it as 0.984375.
            return t <= 0.5 ? 0.5 * std::exp2(10 * (2 * t - 1)) : 1 - 0.5 * std::exp2(10 * (2 * (1 - t) - 1));
        case 10: return std::sin(-(1 - t) * halfPi) + 1;
        case 11: return std::sin(t * halfPi);
        case 12: return 0.5 * std::sin((2 * t - 1) * halfPi) + 0.5;
        default: GFException(KsInternalInconsistencyException, "Inconsistent state");
    }
}
