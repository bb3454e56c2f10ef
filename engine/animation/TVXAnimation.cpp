/*
 * Implements what the animation kinds share: checked access to the common body, copying, property
 * lists and the timing of a play. Accessors pass one argument check, then read or write the body
 * in place, while setup and evaluation pick the kind's own function by type identifier. For a
 * play, the content time comes first: it walks up through the parent plays, turns the clock time
 * into progress and content time, and caches both in the play state. The weight computation makes
 * that call itself; the evaluation fraction just reads the cached content time, so a caller must
 * have computed it for the wanted time beforehand.
 */
#include "engine/animation/TVXAnimation.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXDelegatedAnimation.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/core/TVXLibrary.h"

namespace {

void animationFinalize(RfTypeRef object) { TVXAnimationRfFinalize(object); }
Ref<RfString> animationDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXAnimation>"); }
Ref<RfString> animationDebugDescription(RfTypeRef object) { return animationDescription(object, nullptr); }

const TVXTypeRecord kAnimationClass = {0,       "TVXAnimation",       nullptr,
                                       nullptr, animationFinalize,    nullptr,
                                       nullptr, animationDescription, animationDebugDescription};

bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                          Ref<KsError>* error) {
    return TVXAnimationInitWithPropertyList(object, propertyList, options, error);
}

// One table serves the base and whatever kind is passed to TVXAnimationRegisterSerializable, so
// its functions must work on the shared part of any kind.
const TVXSerializableTable kSerializable = {initWithPropertyList, TVXAnimationCopyPropertyList,
                                            TVXAnimationFinalizeDeserialization,
                                            TVXAnimationFillLibraryForSerialization};

// A bad argument is reported and then comes back as null. Callers test for that null and do not
// rely on the assert to stop them.
TVXAnimationBody* body(TVXAnimationRef animation) {
    if (!animation || !TVXTypeIsAnimation(animation)) {
        TVXRaiseAssert("animation", __FILE__, __func__, __LINE__, "null argument");
        return nullptr;
    }
    return static_cast<TVXAnimationBody*>(RfInstanceGetBody(animation));
}

// Stores a retained pointer in a body field. The new value is retained before the old one is
// released, because the old object may hold the last other reference to the new one.
template <class T>
void replace(T** field, T* value) {
    if (*field == value) return;
    TVXRetain(value);
    TVXRelease(*field);
    *field = value;
}

// The settings share one byte, so the other bits are carried over. The casts bring the result back
// from int, to which the bit operators promote it.
void setFlag(TVXAnimationRef animation, uint8_t flag, bool on) {
    if (TVXAnimationBody* a = body(animation)) a->flags = on ? uint8_t(a->flags | flag) : uint8_t(a->flags & ~flag);
}
bool getFlag(TVXAnimationRef animation, uint8_t flag) {
    TVXAnimationBody* a = body(animation);
    return a && (a->flags & flag);
}

bool repeatsForever(const TVXAnimationBody* a) {
    return std::isinf(a->repeatCount) || a->repeatCount == std::numeric_limits<float>::max();
}

// The mask is moved down to the low bits before the test, so a stored value of 3 answers true for
// either direction.
bool fills(const TVXAnimationBody* a, uint8_t mode) {
    return ((a->flags & kTVXAnimationFillModeBits) >> kTVXAnimationFillModeShift) & mode;
}

// A count of 0 is one play, not none. For example, duration 2 with repeat count 3 and autoreverse
// gives 2 * 3 * 2 = 12. The forever case leaves first, so an infinite count never enters the
// product.
TVXFloat totalDuration(const TVXAnimationBody* a) {
    if (repeatsForever(a)) return kTVXAnimationForever;
    const TVXFloat plays = a->repeatCount == 0 ? 1 : a->repeatCount;
    return ((a->flags & kTVXAnimationAutoreverses) ? 2 : 1) * plays * a->duration;
}

// The integer "repeatCount" key: a count beyond the integers (forever included) is written as the
// largest one, which reads back as a long finite count.
int32_t repeatCountKey(float count) {
    // The range tests must come before the cast, since converting NaN or an out-of-range float to
    // an integer is undefined. As a float, 2147483647 rounds up to 2147483648, so the upper test
    // has to include equality. In between, the fraction is dropped: 2.5 is written as 2.
    if (std::isnan(count)) return 0;
    if (count >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (count <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(count);
}

// False for a missing dictionary, a missing key or a value that is not a number; callers then
// leave the setting as it was.
bool readInt32(const KsDictionary* d, const char* key, int32_t* out) {
    const KsValue* v = d ? d->find(key) : nullptr;
    return v && v->isNumeric() && RfNumberValueGetValue(*v, kRfNumberSInt32Type, out);
}

}  // namespace

RfTypeID TVXAnimationGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kAnimationClass, kTVXTypeHasEntityPart);
}

// A new kind has to be added to both the array and the comparison, or body() will reject its
// objects and the shared accessors will do nothing for them. The copy, setup and evaluation
// functions below have their own chains of kinds to extend.
bool TVXTypeIsAnimation(RfTypeRef object) {
    if (!object) return false;
    // The kinds' identifiers, asked for once: every accessor checks its argument with them.
    static const RfTypeID kinds[5] = {TVXAnimationGetTypeID(), TVXSimpleAnimationGetTypeID(),
                                      TVXKeyframedAnimationGetTypeID(), TVXDelegatedAnimationGetTypeID(),
                                      TVXAnimationGroupGetTypeID()};
    const RfTypeID type = RfGetTypeID(object);
    return type == kinds[0] || type == kinds[1] || type == kinds[2] || type == kinds[3] || type == kinds[4];
}

TVXAnimationBody* TVXAnimationGetBody(TVXAnimationRef animation) { return body(animation); }

void TVXAnimationRegisterSerializable(RfTypeID kind) { TVXRegisterSerializableProtocol(kind, &kSerializable); }

Ref<TVXAnimation> TVXAnimationCreate() {
    Ref<TVXAnimation> a = TVXTypeCreateInstance<TVXAnimationBody>(TVXAnimationGetTypeID());
    if (!a) return nullptr;
    // The serialization table is registered at the first creation and not again, even when several
    // threads create animations at once.
    static std::once_flag protocols;
    std::call_once(protocols, [] { TVXAnimationRegisterSerializable(TVXAnimationGetTypeID()); });
    TVXAnimationCommonInit(a.get());
    return a;
}

// Speed and weight must start at 1: a zero speed would hold the progress at 0 and a zero weight
// would blend the animation out. The flags are assigned whole, so this has to run before any flag
// is set.
void TVXAnimationCommonInit(TVXAnimationRef animation) {
    TVXAnimationBody* a = body(animation);
    if (!a) return;
    a->speed = 1;
    a->weight = 1;
    a->flags = kTVXAnimationRemovedOnCompletion;
}

Ref<RfInstance> TVXAnimationCreateWithPropertyList(const KsValue* propertyList) {
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsValue* type = d ? d->find("type") : nullptr;
    const std::string* name = type ? type->getIfString() : nullptr;
    if (!name) return nullptr;
    Ref<RfInstance> animation;
    if (*name == "simpleAnimation")
        animation = TVXSimpleAnimationCreate();
    else if (*name == "keyframedAnimation")
        animation = TVXKeyframedAnimationCreate();
    if (!animation) return nullptr;
    // No error slot is passed and the result is not consulted, so a recognised type gives back an
    // object whatever the reading reports.
    TVXInitWithPropertyList(animation.get(), propertyList, nullptr, nullptr);
    return animation;
}

// The kind's own content is copied first, then the shared settings on top. A source of the base
// type matches no branch and gives null. The timing function and client animation are shared with
// the source, each retained once more, while the delegate is copied as a bare pointer.
Ref<RfInstance> TVXAnimationCreateCopy(TVXAnimationRef source) {
    TVXAnimationBody* s = body(source);
    if (!s) return nullptr;
    const RfTypeID type = RfGetTypeID(source);
    Ref<RfInstance> copy;
    if (type == TVXSimpleAnimationGetTypeID()) {
        copy = TVXSimpleAnimationCreate();
        TVXSimpleAnimationCopy(source, copy.get());
    } else if (type == TVXKeyframedAnimationGetTypeID()) {
        copy = TVXKeyframedAnimationCreate();
        TVXKeyframedAnimationCopy(source, copy.get());
    } else if (type == TVXDelegatedAnimationGetTypeID()) {
        copy = TVXDelegatedAnimationCreate();
        TVXDelegatedAnimationCopy(source, copy.get());
    } else if (type == TVXAnimationGroupGetTypeID()) {
        copy = TVXAnimationGroupCreate();
        TVXAnimationGroupCopy(source, copy.get());
    }
    if (!copy) return nullptr;
    TVXEntityCopyTo(source, copy.get());
    TVXAnimationBody* c = body(copy.get());
    TVXAnimationSetName(copy.get(), TVXAnimationGetName(source));
    c->duration = s->duration;
    c->repeatCount = s->repeatCount;
    replace(&c->timingFunction, s->timingFunction);
    // Together these masks cover the low seven bits, so the copy keeps just its own top bit.
    const uint8_t copied = kTVXAnimationAutoreverses | kTVXAnimationAdditive | kTVXAnimationSceneTimeBased |
                           kTVXAnimationRemovedOnCompletion | kTVXAnimationCommitWhenDone | kTVXAnimationFillModeBits;
    c->flags = uint8_t((c->flags & ~copied) | (s->flags & copied));
    c->beginTime = s->beginTime;
    c->timeOffset = s->timeOffset;
    c->speed = s->speed;
    c->delegate = s->delegate;
    replace(&c->clientAnimation, s->clientAnimation);
    c->callbacks = s->callbacks;
    return copy;
}

RfTypeRef TVXAnimationGetName(TVXAnimationRef animation) {
    return body(animation) ? TVXEntityGetName(animation) : nullptr;
}
void TVXAnimationSetName(TVXAnimationRef animation, RfTypeRef name) {
    if (body(animation)) TVXEntitySetName(animation, name);
}

// Generates a getter and setter for a plain field. With a rejected argument the getter returns the
// type's zero and the setter does nothing.
#define TVX_ANIMATION_FIELD(Name, Type, field)                          \
    Type TVXAnimationGet##Name(TVXAnimationRef animation) {             \
        TVXAnimationBody* a = body(animation);                          \
        return a ? a->field : Type();                                   \
    }                                                                   \
    void TVXAnimationSet##Name(TVXAnimationRef animation, Type value) { \
        if (TVXAnimationBody* a = body(animation)) a->field = value;    \
    }
TVX_ANIMATION_FIELD(Duration, TVXFloat, duration)
TVX_ANIMATION_FIELD(RepeatCount, float, repeatCount)
TVX_ANIMATION_FIELD(BeginTime, TVXFloat, beginTime)
TVX_ANIMATION_FIELD(TimeOffset, TVXFloat, timeOffset)
TVX_ANIMATION_FIELD(Speed, TVXFloat, speed)
TVX_ANIMATION_FIELD(Weight, TVXFloat, weight)
TVX_ANIMATION_FIELD(FadeInDuration, TVXFloat, fadeInDuration)
TVX_ANIMATION_FIELD(FadeOutDuration, TVXFloat, fadeOutDuration)
#undef TVX_ANIMATION_FIELD

#define TVX_ANIMATION_OBJECT(Name, Type, field)                               \
    Type* TVXAnimationGet##Name(TVXAnimationRef animation) {                  \
        TVXAnimationBody* a = body(animation);                                \
        return a ? a->field : nullptr;                                        \
    }                                                                         \
    void TVXAnimationSet##Name(TVXAnimationRef animation, Type* value) {      \
        if (TVXAnimationBody* a = body(animation)) replace(&a->field, value); \
    }
TVX_ANIMATION_OBJECT(TimingFunction, TVXTimingFunction, timingFunction)
TVX_ANIMATION_OBJECT(FadeInCurve, TVXTimingFunction, fadeInCurve)
TVX_ANIMATION_OBJECT(FadeOutCurve, TVXTimingFunction, fadeOutCurve)
#undef TVX_ANIMATION_OBJECT

void* TVXAnimationGetDelegate(TVXAnimationRef animation) {
    TVXAnimationBody* a = body(animation);
    return a ? a->delegate : nullptr;
}
void TVXAnimationSetDelegate(TVXAnimationRef animation, void* delegate) {
    // A plain assignment, since the delegate is not retained: whoever sets it must clear it before
    // the delegate goes away.
    if (TVXAnimationBody* a = body(animation)) a->delegate = delegate;
}

RfTypeRef TVXAnimationGetClientAnimation(TVXAnimationRef animation) {
    TVXAnimationBody* a = body(animation);
    return a ? a->clientAnimation : nullptr;
}
void TVXAnimationSetClientAnimation(TVXAnimationRef animation, RfTypeRef client) {
    if (TVXAnimationBody* a = body(animation)) replace(&a->clientAnimation, client);
}
RfTypeRef TVXAnimationGetOwner(TVXAnimationRef animation) {
    TVXAnimationBody* a = body(animation);
    return a ? a->owner : nullptr;
}
// The owner is retained. If it retains the animation too, the two keep each other alive until the
// owner is set to null here.
void TVXAnimationSetOwner(TVXAnimationRef animation, RfTypeRef owner) {
    if (TVXAnimationBody* a = body(animation)) replace(&a->owner, owner);
}

bool TVXAnimationGetAutoreverses(TVXAnimationRef a) { return getFlag(a, kTVXAnimationAutoreverses); }
void TVXAnimationSetAutoreverses(TVXAnimationRef a, bool v) { setFlag(a, kTVXAnimationAutoreverses, v); }
bool TVXAnimationGetAdditive(TVXAnimationRef a) { return getFlag(a, kTVXAnimationAdditive); }
void TVXAnimationSetAdditive(TVXAnimationRef a, bool v) { setFlag(a, kTVXAnimationAdditive, v); }
bool TVXAnimationGetRemoveOnCompletion(TVXAnimationRef a) { return getFlag(a, kTVXAnimationRemovedOnCompletion); }
void TVXAnimationSetRemoveOnCompletion(TVXAnimationRef a, bool v) { setFlag(a, kTVXAnimationRemovedOnCompletion, v); }
bool TVXAnimationGetIsSceneTimeBased(TVXAnimationRef a) { return getFlag(a, kTVXAnimationSceneTimeBased); }
void TVXAnimationSetIsSceneTimeBased(TVXAnimationRef a, bool v) { setFlag(a, kTVXAnimationSceneTimeBased, v); }
bool TVXAnimationGetCommitWhenDone(TVXAnimationRef a) { return getFlag(a, kTVXAnimationCommitWhenDone); }
void TVXAnimationSetCommitWhenDone(TVXAnimationRef a, bool v) { setFlag(a, kTVXAnimationCommitWhenDone, v); }

uint8_t TVXAnimationGetFillModeMask(TVXAnimationRef animation) {
    TVXAnimationBody* a = body(animation);
    return a ? uint8_t((a->flags & kTVXAnimationFillModeBits) >> kTVXAnimationFillModeShift) : 0;
}
// Replaces the two fill bits and leaves the rest. With flags 0x08, mask 2 gives 0x48; mask 5 is
// cut to 1 and gives 0x28.
void TVXAnimationSetFillModeMask(TVXAnimationRef animation, uint8_t mask) {
    if (TVXAnimationBody* a = body(animation))
        a->flags = uint8_t((a->flags & ~kTVXAnimationFillModeBits) | ((mask & 3u) << kTVXAnimationFillModeShift));
}

// The pointer leads into the animation's own body, so it must not be used after the animation is
// gone.
TVXAnimationCallbacks* TVXAnimationGetAnimationCallbacks(TVXAnimationRef animation) {
    TVXAnimationBody* a = body(animation);
    return a ? &a->callbacks : nullptr;
}

TVXFloat TVXAnimationGetTotalDuration(TVXAnimationRef animation) {
    TVXAnimationBody* a = body(animation);
    return a ? totalDuration(a) : 0;
}

bool TVXAnimationRepeatsForever(TVXAnimationRef animation) {
    TVXAnimationBody* a = body(animation);
    return a && repeatsForever(a);
}

// An additive animation of any kind needs the value it adds to. Otherwise just the simple kind is
// asked, and the type test must stay in front of that call because the function belongs to that
// kind.
bool TVXAnimationNeedsCurrentValue(TVXAnimationRef animation) {
    TVXAnimationBody* a = body(animation);
    if (!a) return false;
    if (a->flags & kTVXAnimationAdditive) return true;
    return RfGetTypeID(animation) == TVXSimpleAnimationGetTypeID() && TVXSimpleAnimationTakesCurrentValue(animation);
}

// A group passes the argument check but has no branch here, so it gets false just as the base type
// does. The same holds for evaluation.
bool TVXAnimationSetup(TVXAnimationRef animation, TVXAnimationManagerRef manager, RfTypeRef target) {
    if (!body(animation)) return false;
    const RfTypeID type = RfGetTypeID(animation);
    if (type == TVXSimpleAnimationGetTypeID()) return TVXSimpleAnimationSetup(animation, manager, target);
    if (type == TVXKeyframedAnimationGetTypeID()) return TVXKeyframedAnimationSetup(animation, manager, target);
    if (type == TVXDelegatedAnimationGetTypeID()) return TVXDelegatedAnimationSetup(animation, manager, target);
    return false;
}

bool TVXAnimationEvaluate(TVXAnimationRef animation, bool reverse, void* output, TVXFloat fraction) {
    if (!body(animation)) return false;
    const RfTypeID type = RfGetTypeID(animation);
    if (type == TVXSimpleAnimationGetTypeID()) return TVXSimpleAnimationEvaluate(animation, reverse, output, fraction);
    if (type == TVXKeyframedAnimationGetTypeID())
        return TVXKeyframedAnimationEvaluate(animation, reverse, output, fraction);
    if (type == TVXDelegatedAnimationGetTypeID())
        return TVXDelegatedAnimationEvaluate(animation, reverse, output, fraction);
    return false;
}

// The entity's form comes first and the base's keys are added to it. Of the base's settings, these
// four are written; speed, begin time, offset, fades and curves are not. The two switches are
// stored as the integers 0 and 1.
KsValue TVXAnimationCopyPropertyList(TVXAnimationRef animation, TVXLibraryRef library, const KsDictionary* options,
                                     Ref<KsError>* error) {
    TVXAnimationBody* a = body(animation);
    if (!a) return {};
    KsValue form = TVXEntityCopyPropertyList(animation, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    d.set("duration", KsValue(a->duration));
    d.set("repeatCount", KsValue(int64_t(repeatCountKey(a->repeatCount)), KsNumberType::SInt32));
    d.set("autoreverses", KsValue(int64_t((a->flags & kTVXAnimationAutoreverses) ? 1 : 0), KsNumberType::SInt32));
    d.set("additive", KsValue(int64_t((a->flags & kTVXAnimationAdditive) ? 1 : 0), KsNumberType::SInt32));
    return form;
}

// Reading is lenient: a missing dictionary or an unusable value leaves the present settings alone,
// and the result is true either way.
bool TVXAnimationInitWithPropertyList(TVXAnimationRef animation, const KsValue* propertyList,
                                      const KsDictionary* options, Ref<KsError>* error) {
    TVXAnimationBody* a = body(animation);
    if (!a) return true;
    TVXEntityInitWithPropertyList(animation, propertyList, options, error);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (!d) return true;
    // A duration that is not a finite number would carry NaN through every timing computation; keep the default.
    if (const KsValue* v = d->find("duration"); v && v->isNumeric() && std::isfinite(v->doubleValue()))
        a->duration = v->doubleValue();
    int32_t number = 0;
    if (readInt32(d, "repeatCount", &number)) a->repeatCount = float(number);
    // The lowest bit decides, so 1 and 3 switch the flag on while 0 and 2 switch it off.
    if (readInt32(d, "autoreverses", &number)) setFlag(animation, kTVXAnimationAutoreverses, number & 1);
    if (readInt32(d, "additive", &number)) setFlag(animation, kTVXAnimationAdditive, number & 1);
    return true;
}

// Makes the animation known to the library under its name and entry identifier. Without a name or
// a library there is nothing to track, which still counts as success.
bool TVXAnimationFinalizeDeserialization(TVXAnimationRef animation, TVXLibraryRef library, const KsValue*,
                                         Ref<KsError>*) {
    if (RfTypeRef name = TVXAnimationGetName(animation); name && library)
        TVXLibraryTrackID(library, name, TVXLibraryGetEntryID(library, animation), animation);
    return true;
}

void TVXAnimationFillLibraryForSerialization(TVXAnimationRef, TVXLibraryRef, const KsDictionary*) {}

// Takes the body directly, without the argument check, as the object is already being torn down.
// The delegate is left out because it was never retained. The pointers are cleared before the
// entity part goes, so none is left to a released object.
void TVXAnimationRfFinalize(TVXAnimationRef animation) {
    auto* a = static_cast<TVXAnimationBody*>(RfInstanceGetBody(animation));
    TVXRelease(a->timingFunction);
    TVXRelease(a->fadeInCurve);
    TVXRelease(a->fadeOutCurve);
    TVXRelease(a->clientAnimation);
    TVXRelease(a->owner);
    a->timingFunction = a->fadeInCurve = a->fadeOutCurve = nullptr;
    a->clientAnimation = a->owner = nullptr;
    TVXEntityRfFinalize(animation);
}

TVXFloat TVXAnimationPlayStateGetContentTimeForTime(TVXAnimationPlayState* state, TVXFloat t, bool* reversedOut,
                                                    bool* completedOut, bool* activeOut) {
    if (!TVX_CHECK_ARGUMENT(state)) return 0;
    TVXAnimationBody* A = body(state->animation);
    if (!A) return 0;
    // Hands out the cached flags; a caller may pass null for those it does not want.
    auto hand = [&] {
        if (reversedOut) *reversedOut = state->reversed;
        if (completedOut) *completedOut = state->completed;
        if (activeOut) *activeOut = state->active;
        return state->contentTime;
    };
    // While paused, the clock time is replaced by the pause time, so repeated calls find the same
    // cached result.
    if (state->paused) t = state->pauseTime;
    // The cache is keyed on time alone. A setting changed on the animation, such as its speed,
    // shows up here only once a different time is asked for.
    if (t == state->lastTime) return hand();
    // Stored before a parent replaces t with its content time, because the next call will compare
    // against the clock time it is given.
    state->lastTime = t;
    bool reversed = false, parentCompleted = false;
    // From here on the paths end in this helper. As the new time is already recorded, a bare
    // return would leave the previous results cached under it. The reversed flag is captured by
    // reference, so it is stored as it stands when the helper is called.
    auto finish = [&](TVXFloat content, TVXFloat progress, bool active, bool completed) {
        state->contentTime = content;
        state->progress = progress;
        state->active = active;
        state->completed = completed;
        state->reversed = reversed;
        return hand();
    };
    if (state->parent) {
        bool parentActive = false;
        // A member lives on its parent's content time, so the parent's repeats, speed and curve
        // all shape it. It also starts from the parent's direction. An inactive parent makes the
        // member inactive.
        t = TVXAnimationPlayStateGetContentTimeForTime(state->parent, t, &reversed, &parentCompleted, &parentActive);
        if (!parentActive) return finish(0, 0, false, false);
    }
    const TVXFloat d = A->duration;
    // A member starts at its begin time within the parent. A play without a parent starts at the
    // state's start time, and the begin time is not read here.
    const TVXFloat b = state->parent ? A->beginTime : state->startTime;
    const TVXFloat s = A->speed;
    const TVXFloat o = A->timeOffset;
    if (s < 0) reversed = !reversed;
    const TVXFloat e = t - b;
    // A zero duration cannot be divided by: the content time is then simply the time elapsed since
    // the start, and the play stays active without completing.
    if (d == 0) return finish(e, 0, true, false);
    // Zero has already left, so this replaces a negative or NaN duration by 1.
    const TVXFloat D = d > 0 ? d : 1;
    // Progress counted in plays, not seconds: 3 seconds at speed 2 with duration 4 gives 1.5. The
    // speed's sign is left out here and applied later by mirroring.
    TVXFloat p = e * std::fabs(s) / D;
    TVXFloat x = p;
    // Before the start the play is inactive unless it fills backwards; then it holds the position
    // 0. The progress stays negative, which keeps the fades from applying.
    if (p < 0) {
        if (!fills(A, kTVXFillModeBackwards)) return finish(0, p, false, false);
        x = 0;
    }
    const bool forever = repeatsForever(A);
    const bool autoreverses = A->flags & kTVXAnimationAutoreverses;
    const TVXFloat r = A->repeatCount;
    TVXFloat n = 1;
    // Changes p from plays to a share of the whole run, while x stays in plays. With repeat count
    // 3 and autoreverse, n is 6, so 4.5 plays give p = 0.75. When repeating forever there is no
    // whole to divide by, and p goes on counting plays.
    if (autoreverses || (r != 0 && r != 1)) {
        n = r == 0 ? 1 : r;
        if (!forever) {
            if (autoreverses) n *= 2;
            p /= n;
        }
    }
    // An endless animation does not complete by itself, but it does take over its parent's
    // completion.
    const bool completed = (!forever && p >= 1) ? true : parentCompleted;
    if (completed && p > 1) {
        // Past the end, a member without forward fill goes inactive at once. A play without a
        // parent is still held at its end until its completion has been handled, so the final
        // state can be applied first.
        if ((state->parent || state->completionHandled) && !fills(A, kTVXFillModeForwards))
            return finish(0, p, false, true);
        x = n;
        p = 1;
    }
    // The offset as a fraction of a play. It is negated for a negative speed because f is mirrored
    // below: with offset 1, duration 4 and x = 0.5, f becomes 0.25 and then 0.75, which is the
    // mirrored 0.5 moved forward by 0.25.
    TVXFloat q = o == 0 ? 0 : (s < 0 ? -o / D : o / D);
    x += q;
    TVXFloat f;
    // Exactly 1 is kept and not wrapped, so a single play rests on its end. Otherwise the position
    // within a play is taken: 2.25 gives 0.25, and -0.25 gives 0.75.
    if (x >= 0 && x <= 1)
        f = x;
    else if (x > 1)
        f = std::fmod(x, 1.0);
    else
        f = std::fmod(x, 1.0) + 1;
    if (autoreverses) {
        const TVXFloat k = (p >= 1 && !forever) ? n + q : x;
        // Position -0.25 becomes 1.25 and so leg 1: the leg just before the start counts as a
        // backward one, which lets an offset reach there smoothly.
        const TVXFloat whole = std::trunc(k > 0 ? k : 1 - k);
        // Beyond the integers the parity is lost anyway; fmod keeps it defined.
        bool odd = std::fmod(whole, 2.0) == 1.0;
        if (s < 0) odd = !odd;
        // Odd legs run backwards. At k = 1.25 the leg is 1 and f goes from 0.25 to 0.75, a quarter
        // of the way back from the end.
        if (odd) {
            reversed = !reversed;
            f = 1 - f;
        }
    }
    if (s < 0) f = 1 - f;
    // The curve comes after the mirroring, so a backward leg passes through the same curve values
    // in reverse. The range test also keeps NaN from the solver.
    if (f >= 0 && f <= 1 && A->timingFunction) f = TVXTimingFunctionSolve(A->timingFunction, f);
    return finish(D * f, p, true, completed);
}

TVXFloat TVXAnimationPlayStateGetWeightAtTime(TVXAnimationPlayState* state, TVXFloat t) {
    if (!TVX_CHECK_ARGUMENT(state)) return 0;
    TVXAnimationBody* A = body(state->animation);
    if (!A) return 0;
    // The parent's weight is taken at the same clock time, so a group's weight and fades multiply
    // into those of its members, at any depth.
    TVXFloat w = state->parent ? TVXAnimationPlayStateGetWeightAtTime(state->parent, t) : 1;
    // Called for its effect on the state: it brings the progress read on the next line up to date
    // for t.
    TVXAnimationPlayStateGetContentTimeForTime(state, t, nullptr, nullptr, nullptr);
    const TVXFloat p = state->progress;
    w *= A->weight;
    const bool forever = repeatsForever(A);
    // Must match the unit of the progress: plays when repeating forever, a share of the whole run
    // otherwise. Either way p * L is the time played, scaled by the speed.
    const TVXFloat L = forever ? A->duration : totalDuration(A);
    if (p > 0) {
        const TVXFloat F = A->fadeInDuration;
        // With L = 6 and p = 0.1, 0.6 has been played; a fade-in of 1.2 then gives a factor of
        // 0.5, which the curve may reshape.
        if (F != 0 && p * L < F) {
            TVXFloat g = p * L / F;
            if (A->fadeInCurve) g = TVXTimingFunctionSolve(A->fadeInCurve, g);
            w *= g;
        }
        const TVXFloat G = A->fadeOutDuration;
        // Fading out needs an end at which the animation is removed; one that stays on or repeats
        // forever keeps its weight.
        if (G != 0 && (A->flags & kTVXAnimationRemovedOnCompletion) && !forever) {
            const TVXFloat u = L * (1 - p);
            // The time left: with L = 6 and p = 0.9 it is 0.6, so a fade-out of 2.4 gives 0.25. A
            // progress above 1 makes u negative and is passed over. When the two fades overlap,
            // their factors multiply.
            if (u < G && u >= 0) {
                TVXFloat g = u / G;
                if (A->fadeOutCurve) g = TVXTimingFunctionSolve(A->fadeOutCurve, g);
                w *= g;
            }
        }
    }
    return w;
}

// For duration 4 and content time 1 this gives 0.25. With a zero duration the divisor is 1, so the
// kinds receive the elapsed time itself.
TVXFloat TVXAnimationPlayStateGetEvaluationFraction(TVXAnimationPlayState* state) {
    if (!TVX_CHECK_ARGUMENT(state)) return 0;
    const TVXFloat d = TVXAnimationGetDuration(state->animation);
    return state->contentTime / (d == 0 ? 1 : d);
}
