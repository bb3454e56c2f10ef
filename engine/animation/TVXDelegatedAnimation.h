/*
 * Declares an animation type whose value is computed by a client function: its body extends the
 * common animation body with a callback and a user pointer, and the functions below set both, set
 * the animation up on a target, evaluate it and copy it.
 */
#pragma once
// Delegated animations: evaluation handed to a client callback.

#include "engine/animation/TVXAnimation.h"

using TVXDelegatedAnimationCallback = bool (*)(TVXAnimationRef animation, void* output, TVXFloat fraction);

struct TVXDelegatedAnimationBody {
    TVXAnimationBody animation;
    TVXDelegatedAnimationCallback callback;
    // The client has to keep the pointee alive for as long as the callback may use it.
    void* userInfo;  // not retained
};
using TVXDelegatedAnimation = RfInstanceOf<TVXDelegatedAnimationBody>;

RfTypeID TVXDelegatedAnimationGetTypeID();
Ref<TVXDelegatedAnimation> TVXDelegatedAnimationCreate();
void TVXDelegatedAnimationSetCallback(TVXAnimationRef animation, TVXDelegatedAnimationCallback callback);
TVXDelegatedAnimationCallback TVXDelegatedAnimationGetCallback(TVXAnimationRef animation);
void TVXDelegatedAnimationSetUserInfo(TVXAnimationRef animation, void* userInfo);
void* TVXDelegatedAnimationGetUserInfo(TVXAnimationRef animation);
bool TVXDelegatedAnimationSetup(TVXAnimationRef animation, TVXAnimationManagerRef manager, RfTypeRef target);
bool TVXDelegatedAnimationEvaluate(TVXAnimationRef animation, bool reverse, void* output, TVXFloat fraction);
void TVXDelegatedAnimationCopy(TVXAnimationRef source, TVXAnimationRef destination);
