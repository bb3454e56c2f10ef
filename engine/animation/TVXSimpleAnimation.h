#pragma once
// Simple animations: one typed value from a start value to an end value, either of which may be
// given, derived from a by value, or taken from the target's current value at evaluation.

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXKeyframeController.h"
#include "engine/core/TVXValue.h"

struct TVXSimpleAnimationBody {
    TVXAnimationBody animation;
    TVXValue* startValue;  // owned copies, or null
    TVXValue* byValue;
    TVXValue* endValue;
    uint8_t startFromCurrent;
    uint8_t endFromCurrent;
    uint8_t retainsValues;  // the values hold an object in their first pointer-sized word
    TVXKeyFrameInterpolator interpolator;
    uint32_t targetType;  // the base type setup accepted the values for
    // Where a scene file plays it (set when a scene is written, restored when it is read): the
    // object its key is stored under, the object its key path starts at, the path and the key.
    RfTypeRef placementRoot;  // retained, or null
    RfTypeRef placementPathRoot;
    RfTypeRef placementPath;
    RfTypeRef placementKey;
};
using TVXSimpleAnimation = RfInstanceOf<TVXSimpleAnimationBody>;

RfTypeID TVXSimpleAnimationGetTypeID();
Ref<TVXSimpleAnimation> TVXSimpleAnimationCreate();
void TVXSimpleAnimationSetStartValue(TVXAnimationRef animation, TVXValue* value);
void TVXSimpleAnimationSetEndValue(TVXAnimationRef animation, TVXValue* value);
void TVXSimpleAnimationSetByValue(TVXAnimationRef animation, TVXValue* value);
TVXValue* TVXSimpleAnimationGetStartValue(TVXAnimationRef animation);
TVXValue* TVXSimpleAnimationGetEndValue(TVXAnimationRef animation);
TVXValue* TVXSimpleAnimationGetByValue(TVXAnimationRef animation);
void TVXSimpleAnimationSetRetainsValues(TVXAnimationRef animation, bool retains);
// Whether the start or end value is taken from the target's current value.
bool TVXSimpleAnimationTakesCurrentValue(TVXAnimationRef animation);
// Fails for a target type without an interpolator and for a given value of another type than the
// target's (its bytes would be read as the target's type).
bool TVXSimpleAnimationSetup(TVXAnimationRef animation, TVXAnimationManagerRef manager, RfTypeRef target);
bool TVXSimpleAnimationEvaluate(TVXAnimationRef animation, bool reverse, void* output, TVXFloat fraction);
// The placement of a simple animation in a scene file (see the body); the outputs may be null.
void TVXSimpleAnimationSetPlacement(TVXAnimationRef animation, RfTypeRef root, RfTypeRef pathRoot, RfTypeRef path,
                                    RfTypeRef key);
bool TVXSimpleAnimationGetPlacement(TVXAnimationRef animation, RfTypeRef* root, RfTypeRef* pathRoot, RfTypeRef* path,
                                    RfTypeRef* key);
void TVXSimpleAnimationCopy(TVXAnimationRef source, TVXAnimationRef destination);
