#pragma once
// Timing functions: the easing of an animation play, of its fades and of each keyframe segment.
// A timing function is either one of the named curves (a formula) or a cubic Bézier curve from
// (0, 0) to (1, 1) given by its two inner control points.

#include "engine/foundation/TVXBaseTypes.h"
#include "engine/foundation/TVXRuntime.h"

struct TVXTimingFunctionBody {
    TVXFloat (*function)(TVXFloat);  // when set, the control points are not used
    TVXFloat controlPoints[4];       // x1, y1, x2, y2
};
using TVXTimingFunction = RfInstanceOf<TVXTimingFunctionBody>;

// The names are compared by identity: only these objects select their curves.
extern const char* const kTVXTimingFunctionLinear;
extern const char* const kTVXTimingFunctionEaseIn;
extern const char* const kTVXTimingFunctionEaseOut;
extern const char* const kTVXTimingFunctionEaseInEaseOut;
extern const char* const kTVXTimingFunctionDefault;

RfTypeID TVXTimingFunctionGetTypeID();
// Any name other than the ease constants and the default one (the linear name included) gives the
// linear curve.
Ref<TVXTimingFunction> TVXTimingFunctionCreateWithName(const char* name);
Ref<TVXTimingFunction> TVXTimingFunctionCreateWithControlPoints(TVXFloat x1, TVXFloat y1, TVXFloat x2, TVXFloat y2);
// One shared instance of the default curve, kept for the life of the process (not to be released).
TVXTimingFunction* TVXTimingFunctionGetDefaultFunction();
TVXFloat* TVXTimingFunctionGetControlPoints(TVXTimingFunction* function);
TVXFloat TVXTimingFunctionSolve(TVXTimingFunction* function, TVXFloat t);
// The y of the Bézier curve at abscissa x, to within 0.001 in x (Newton, then bisection).
TVXFloat TVXTimingFunctionSolveCurve(const TVXFloat* controlPoints, TVXFloat x);

TVXFloat TVXTimingFunctionLinear(TVXFloat t);
TVXFloat TVXTimingFunctionEaseIn(TVXFloat t);
TVXFloat TVXTimingFunctionEaseOut(TVXFloat t);
TVXFloat TVXTimingFunctionEaseInEaseOut(TVXFloat t);
