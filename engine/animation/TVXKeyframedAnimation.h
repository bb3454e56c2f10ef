#pragma once
// Keyframed animations: a keyframe controller played over the animation's duration.

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXKeyframeController.h"

struct TVXKeyframedAnimationBody {
    TVXAnimationBody animation;
    TVXKeyframeController* controller;  // retained, shared by copies
};
using TVXKeyframedAnimation = RfInstanceOf<TVXKeyframedAnimationBody>;

RfTypeID TVXKeyframedAnimationGetTypeID();
Ref<TVXKeyframedAnimation> TVXKeyframedAnimationCreate();
// A duration of exactly 0 becomes the controller's.
void TVXKeyframedAnimationSetController(TVXAnimationRef animation, TVXKeyframeController* controller);
TVXKeyframeController* TVXKeyframedAnimationGetController(TVXAnimationRef animation);
// Paced key times and automatic tangents are computed here; always true.
bool TVXKeyframedAnimationSetup(TVXAnimationRef animation, TVXAnimationManagerRef manager, RfTypeRef target);
bool TVXKeyframedAnimationEvaluate(TVXAnimationRef animation, bool reverse, void* output, TVXFloat fraction);
void TVXKeyframedAnimationCopy(TVXAnimationRef source, TVXAnimationRef destination);
// The Kochanek–Bartels tangents of every key from its tension, continuity and bias.
void TVXKeyframeControllerComputeAutomaticTangents(TVXKeyframeController* controller);
