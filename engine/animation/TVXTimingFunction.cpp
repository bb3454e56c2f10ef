/*
 * Maps a fraction of time to an eased fraction, by a formula or by a cubic Bézier curve. Creation
 * stores either a formula or four control points, and solving takes the formula when there is one
 * and the curve otherwise.
 */
#include "engine/animation/TVXTimingFunction.h"

#include <cmath>

const char* const kTVXTimingFunctionLinear = "linear";
const char* const kTVXTimingFunctionEaseIn = "easeIn";
const char* const kTVXTimingFunctionEaseOut = "easeOut";
const char* const kTVXTimingFunctionEaseInEaseOut = "easeInEaseOut";
const char* const kTVXTimingFunctionDefault = "default";

namespace {

Ref<RfString> description(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXTimingFunction>"); }
Ref<RfString> debugDescription(RfTypeRef object) { return description(object, nullptr); }

// No finalizer is given, as the body holds only a function pointer and numbers.
const TVXTypeRecord kTimingFunctionClass = {0,       "TVXTimingFunction", nullptr,         nullptr, nullptr, nullptr,
                                            nullptr, description,         debugDescription};

// The default curve's y1 is the 32-bit float nearest to 0.1.
constexpr TVXFloat kDefaultCurve[4] = {0.25, static_cast<double>(0.1f), 0.25, 1.0};

Ref<TVXTimingFunction> make() { return TVXTypeCreateInstance<TVXTimingFunctionBody>(TVXTimingFunctionGetTypeID()); }

}  // namespace

RfTypeID TVXTimingFunctionGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTimingFunctionClass);
}

TVXFloat TVXTimingFunctionLinear(TVXFloat t) { return t; }
TVXFloat TVXTimingFunctionEaseIn(TVXFloat t) { return t * t; }
TVXFloat TVXTimingFunctionEaseOut(TVXFloat t) { return 2 * t - t * t; }
// Two parabolas that meet at (0.5, 0.5): 0.25 gives 0.125 and 0.75 gives 0.875. The cut at 1
// matters, because the second one turns back down: 1.5 would give 0.5.
TVXFloat TVXTimingFunctionEaseInEaseOut(TVXFloat t) {
    if (t >= 1) return 1;
    if (t < 0.5) return 2 * t * t;
    const TVXFloat u = t - 0.5;
    return 2 * u - 2 * u * u + 0.5;
}

Ref<TVXTimingFunction> TVXTimingFunctionCreateWithName(const char* name) {
    Ref<TVXTimingFunction> f = make();
    if (!f) return nullptr;
    // Pointers are compared, not text: a name read at run time, even one spelling easeIn, falls
    // through to linear, and so does null.
    if (name == kTVXTimingFunctionEaseIn) {
        f->function = TVXTimingFunctionEaseIn;
    } else if (name == kTVXTimingFunctionEaseOut) {
        f->function = TVXTimingFunctionEaseOut;
    } else if (name == kTVXTimingFunctionEaseInEaseOut) {
        f->function = TVXTimingFunctionEaseInEaseOut;
    } else if (name == kTVXTimingFunctionDefault) {
        // The function pointer is not set here, since any formula would take precedence over the
        // points.
        for (int i = 0; i < 4; ++i) f->controlPoints[i] = kDefaultCurve[i];
    } else {
        f->function = TVXTimingFunctionLinear;
    }
    return f;
}

Ref<TVXTimingFunction> TVXTimingFunctionCreateWithControlPoints(TVXFloat x1, TVXFloat y1, TVXFloat x2, TVXFloat y2) {
    Ref<TVXTimingFunction> f = make();
    if (!f) return nullptr;
    f->controlPoints[0] = x1, f->controlPoints[1] = y1, f->controlPoints[2] = x2, f->controlPoints[3] = y2;
    return f;
}

TVXTimingFunction* TVXTimingFunctionGetDefaultFunction() {
    static TVXTimingFunction* shared = TVXTimingFunctionCreateWithName(kTVXTimingFunctionDefault).leak();
    return shared;
}

TVXFloat* TVXTimingFunctionGetControlPoints(TVXTimingFunction* function) {
    return TVX_CHECK_ARGUMENT(function) ? function->controlPoints : nullptr;
}

TVXFloat TVXTimingFunctionSolve(TVXTimingFunction* function, TVXFloat t) {
    if (!TVX_CHECK_ARGUMENT(function)) return t;
    if (function->function) return function->function(t);
    return TVXTimingFunctionSolveCurve(function->controlPoints, t);
}

TVXFloat TVXTimingFunctionSolveCurve(const TVXFloat* p, TVXFloat x) {
    if (!TVX_CHECK_ARGUMENT(p)) return x;
    // Polynomial coefficients of the curve; a and b are chosen so that X(1) and Y(1) are 1. For x1
    // = x2 = 0.25, cx is 0.75, bx is -0.75 and ax is 1.
    const TVXFloat cx = 3 * p[0], bx = 3 * (p[2] - p[0]) - cx, ax = 1 - cx - bx;
    const TVXFloat cy = 3 * p[1], by = 3 * (p[3] - p[1]) - cy, ay = 1 - cy - by;
    auto X = [&](TVXFloat u) { return ((ax * u + bx) * u + cx) * u; };
    auto Y = [&](TVXFloat u) { return ((ay * u + by) * u + cy) * u; };
    auto dX = [&](TVXFloat u) { return (3 * ax * u + 2 * bx) * u + cx; };
    constexpr TVXFloat kTolerance = 0.001;
    TVXFloat u = x;
    for (int i = 0; i < 8; ++i) {
        // Newton's step on X(u) = x. With the coefficients above and x = 0.5, X(0.5) is 0.3125 and
        // the slope 0.75, so u moves to 0.75.
        const TVXFloat e = X(u) - x;
        if (std::fabs(e) < kTolerance) return Y(u);
        const TVXFloat d = dX(u);
        // A nearly flat slope would throw u far away, so bisection takes over.
        if (std::fabs(d) < 1e-6) break;
        u -= e / d;
    }
    // Outside 0 to 1 bisection has no bracket, so the nearer end of the curve is used.
    if (x < 0) return Y(0);
    if (x > 1) return Y(1);
    TVXFloat lo = 0, hi = 1;
    u = x;
    // A NaN abscissa compares false everywhere: the bounded loop below ends on its own.
    for (int i = 0; hi > lo && i < 64; ++i) {
        const TVXFloat at = X(u);
        if (std::fabs(at - x) < kTolerance) return Y(u);
        if (at < x)
            lo = u;
        else
            hi = u;
        u = lo + (hi - lo) / 2;
    }
    return Y(u);
}
