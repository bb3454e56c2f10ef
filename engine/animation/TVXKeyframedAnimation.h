#pragma once
// Keyframed animations: a keyframe controller played over the animation's duration.

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXKeyframeController.h"

struct TVXKeyframedAnimationBody {
    TVXAnimationBody animation;
    TVXKeyframeController* controller;  // retained, shared by copies
    uint32_t targetType;                // the base type of the target last set up for, or 0
};
using TVXKeyframedAnimation = RfInstanceOf<TVXKeyframedAnimationBody>;

RfTypeID TVXKeyframedAnimationGetTypeID();
Ref<TVXKeyframedAnimation> TVXKeyframedAnimationCreate();
// A duration of exactly 0 becomes the controller's.
void TVXKeyframedAnimationSetController(TVXAnimationRef animation, TVXKeyframeController* controller);
TVXKeyframeController* TVXKeyframedAnimationGetController(TVXAnimationRef animation);
// Paced key times and automatic tangents are computed here. False, with a log line, when the
// keyframes are not of the target's base type: a value of that type is all the output can hold.
bool TVXKeyframedAnimationSetup(TVXAnimationRef animation, TVXAnimationManagerRef manager, RfTypeRef target);
// Nothing is written when the controller no longer holds keyframes of the type set up for.
bool TVXKeyframedAnimationEvaluate(TVXAnimationRef animation, bool reverse, void* output, TVXFloat fraction);
void TVXKeyframedAnimationCopy(TVXAnimationRef source, TVXAnimationRef destination);
// The Kochanek–Bartels tangents of every key from its tension, continuity and bias.
void TVXKeyframeControllerComputeAutomaticTangents(TVXKeyframeController* controller);
