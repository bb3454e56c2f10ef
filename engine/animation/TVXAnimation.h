#pragma once
// Animations: the timing and blending settings that every kind shares (the simple, keyframed and
// delegated animations, and groups), and the timing model that turns a clock time into the local
// content time, progress and blend weight of one play. An animation is a description that may be
// played on several targets at once; the state of each play lives in its play state (held by the
// animation node of that play).
//
// Every kind's body begins with a TVXAnimationBody, so the functions here take any kind (as a
// TVXAnimationRef); anything else is reported as a null argument and ignored.

#include <cstdint>

#include "engine/animation/TVXTimingFunction.h"
#include "engine/core/TVXEntity.h"

using TVXAnimationRef = RfTypeRef;
// The objects of the layers that play animations: the manager and its key.
using TVXAnimationManagerRef = RfTypeRef;

struct TVXAnimationCallbacks {
    void (*didStart)(TVXAnimationRef animation);
    void (*didStop)(TVXAnimationRef animation, bool finished, TVXAnimationManagerRef manager, RfTypeRef key);
    void (*didApply)(TVXAnimationRef animation, TVXFloat fraction);
};

enum TVXAnimationFlags : uint8_t {
    kTVXAnimationAutoreverses = 1u << 0,
    kTVXAnimationAdditive = 1u << 1,
    kTVXAnimationSceneTimeBased = 1u << 2,
    kTVXAnimationRemovedOnCompletion = 1u << 3,
    kTVXAnimationCommitWhenDone = 1u << 4,
    kTVXAnimationFillModeShift = 5,
    kTVXAnimationFillModeBits = 3u << 5,
};

enum TVXFillMode : uint8_t {
    kTVXFillModeForwards = 1,
    kTVXFillModeBackwards = 2,
    kTVXFillModeBoth = 3,
};

struct TVXAnimationBody {
    TVXEntityPart entity;
    TVXFloat duration;
    float repeatCount;                  // 0 and 1: one play; +∞ or the largest float: forever
    TVXTimingFunction* timingFunction;  // retained
    uint8_t flags;
    TVXFloat beginTime;
    TVXFloat timeOffset;
    TVXFloat speed;
    TVXFloat weight;
    TVXFloat fadeInDuration;
    TVXFloat fadeOutDuration;
    TVXTimingFunction* fadeInCurve;   // retained
    TVXTimingFunction* fadeOutCurve;  // retained
    void* delegate;                   // not retained
    RfTypeRef clientAnimation;        // retained
    RfTypeRef owner;                  // retained
    TVXAnimationCallbacks callbacks;
};
using TVXAnimation = RfInstanceOf<TVXAnimationBody>;

// The largest 32-bit float, widened: the total duration of an animation that repeats forever.
inline constexpr TVXFloat kTVXAnimationForever = 3.4028234663852886e38;

RfTypeID TVXAnimationGetTypeID();
// Whether the object is an animation of any kind.
bool TVXTypeIsAnimation(RfTypeRef object);
// The animation part of any kind, or null (reported) for anything else.
TVXAnimationBody* TVXAnimationGetBody(TVXAnimationRef animation);

Ref<TVXAnimation> TVXAnimationCreate();
void TVXAnimationCommonInit(TVXAnimationRef animation);
// A simple or keyframed animation from its property list; null for any other "type".
Ref<RfInstance> TVXAnimationCreateWithPropertyList(const KsValue* propertyList);
// A new animation of the source's kind with its content and settings; weight 1, no fades, no owner.
Ref<RfInstance> TVXAnimationCreateCopy(TVXAnimationRef source);

RfTypeRef TVXAnimationGetName(TVXAnimationRef animation);
void TVXAnimationSetName(TVXAnimationRef animation, RfTypeRef name);
TVXFloat TVXAnimationGetDuration(TVXAnimationRef animation);
void TVXAnimationSetDuration(TVXAnimationRef animation, TVXFloat duration);
float TVXAnimationGetRepeatCount(TVXAnimationRef animation);
void TVXAnimationSetRepeatCount(TVXAnimationRef animation, float repeatCount);
bool TVXAnimationGetAutoreverses(TVXAnimationRef animation);
void TVXAnimationSetAutoreverses(TVXAnimationRef animation, bool value);
TVXTimingFunction* TVXAnimationGetTimingFunction(TVXAnimationRef animation);
void TVXAnimationSetTimingFunction(TVXAnimationRef animation, TVXTimingFunction* function);
bool TVXAnimationGetAdditive(TVXAnimationRef animation);
void TVXAnimationSetAdditive(TVXAnimationRef animation, bool value);
bool TVXAnimationGetRemoveOnCompletion(TVXAnimationRef animation);
void TVXAnimationSetRemoveOnCompletion(TVXAnimationRef animation, bool value);
bool TVXAnimationGetIsSceneTimeBased(TVXAnimationRef animation);
void TVXAnimationSetIsSceneTimeBased(TVXAnimationRef animation, bool value);
TVXFloat TVXAnimationGetBeginTime(TVXAnimationRef animation);
void TVXAnimationSetBeginTime(TVXAnimationRef animation, TVXFloat time);
TVXFloat TVXAnimationGetTimeOffset(TVXAnimationRef animation);
void TVXAnimationSetTimeOffset(TVXAnimationRef animation, TVXFloat offset);
TVXFloat TVXAnimationGetSpeed(TVXAnimationRef animation);
void TVXAnimationSetSpeed(TVXAnimationRef animation, TVXFloat speed);
TVXFloat TVXAnimationGetWeight(TVXAnimationRef animation);
void TVXAnimationSetWeight(TVXAnimationRef animation, TVXFloat weight);
TVXFloat TVXAnimationGetFadeInDuration(TVXAnimationRef animation);
void TVXAnimationSetFadeInDuration(TVXAnimationRef animation, TVXFloat duration);
TVXFloat TVXAnimationGetFadeOutDuration(TVXAnimationRef animation);
void TVXAnimationSetFadeOutDuration(TVXAnimationRef animation, TVXFloat duration);
TVXTimingFunction* TVXAnimationGetFadeInCurve(TVXAnimationRef animation);
void TVXAnimationSetFadeInCurve(TVXAnimationRef animation, TVXTimingFunction* curve);
TVXTimingFunction* TVXAnimationGetFadeOutCurve(TVXAnimationRef animation);
void TVXAnimationSetFadeOutCurve(TVXAnimationRef animation, TVXTimingFunction* curve);
bool TVXAnimationGetCommitWhenDone(TVXAnimationRef animation);
void TVXAnimationSetCommitWhenDone(TVXAnimationRef animation, bool value);
uint8_t TVXAnimationGetFillModeMask(TVXAnimationRef animation);
// Keeps the two low bits.
void TVXAnimationSetFillModeMask(TVXAnimationRef animation, uint8_t mask);
void* TVXAnimationGetDelegate(TVXAnimationRef animation);
void TVXAnimationSetDelegate(TVXAnimationRef animation, void* delegate);
RfTypeRef TVXAnimationGetClientAnimation(TVXAnimationRef animation);
void TVXAnimationSetClientAnimation(TVXAnimationRef animation, RfTypeRef client);
RfTypeRef TVXAnimationGetOwner(TVXAnimationRef animation);
void TVXAnimationSetOwner(TVXAnimationRef animation, RfTypeRef owner);
// The callbacks inside the animation, filled in place by the caller.
TVXAnimationCallbacks* TVXAnimationGetAnimationCallbacks(TVXAnimationRef animation);

// kTVXAnimationForever when repeating forever, else (2 when autoreversing) × plays × duration.
TVXFloat TVXAnimationGetTotalDuration(TVXAnimationRef animation);
bool TVXAnimationRepeatsForever(TVXAnimationRef animation);
// Whether the target's current value must be in the output before evaluation.
bool TVXAnimationNeedsCurrentValue(TVXAnimationRef animation);

// The kinds' setup for one target (a TVXAnimationTarget) and evaluation at a fraction; false for
// the base type and any other object.
bool TVXAnimationSetup(TVXAnimationRef animation, TVXAnimationManagerRef manager, RfTypeRef target);
bool TVXAnimationEvaluate(TVXAnimationRef animation, bool reverse, void* output, TVXFloat fraction);

// The base's part of every kind's property list and its reading steps.
KsValue TVXAnimationCopyPropertyList(TVXAnimationRef animation, TVXLibraryRef library, const KsDictionary* options,
                                     Ref<KsError>* error);
bool TVXAnimationInitWithPropertyList(TVXAnimationRef animation, const KsValue* propertyList,
                                      const KsDictionary* options, Ref<KsError>* error);
bool TVXAnimationFinalizeDeserialization(TVXAnimationRef animation, TVXLibraryRef library, const KsValue* propertyList,
                                         Ref<KsError>* error);
void TVXAnimationFillLibraryForSerialization(TVXAnimationRef animation, TVXLibraryRef library,
                                             const KsDictionary* options);
// The base's part of every kind's finalizer: the retained settings and the entity part go.
void TVXAnimationRfFinalize(TVXAnimationRef animation);
// Registers the base's Serializable table for a kind (each kind does at its first creation).
void TVXAnimationRegisterSerializable(RfTypeID kind);

// The state of one play of an animation: its start, pause, completion and the results of its
// last timing computation, cached under the exact clock time they were computed for.
struct TVXAnimationPlayState {
    TVXAnimationRef animation;      // not retained: the owner of the state keeps it
    TVXAnimationPlayState* parent;  // the group's play this one is a member of, or null
    TVXFloat startTime;             // on the animation's clock
    TVXFloat pauseTime;
    TVXFloat lastTime = kTVXAnimationForever;
    TVXFloat contentTime;
    TVXFloat progress;
    bool paused;
    bool completionHandled;
    bool active;
    bool completed;
    bool reversed;
};

// The content time (seconds into one play) at clock time t; the flags are handed out when asked.
TVXFloat TVXAnimationPlayStateGetContentTimeForTime(TVXAnimationPlayState* state, TVXFloat t, bool* reversed,
                                                    bool* completed, bool* active);
// The blend weight at t, the parent's weight included, with the fades.
TVXFloat TVXAnimationPlayStateGetWeightAtTime(TVXAnimationPlayState* state, TVXFloat t);
// The fraction the kinds are evaluated at: the content time over the duration (1 for 0).
TVXFloat TVXAnimationPlayStateGetEvaluationFraction(TVXAnimationPlayState* state);
