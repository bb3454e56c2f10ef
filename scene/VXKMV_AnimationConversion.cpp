/*
 * Animations are translated both ways between the compositor's classes and the engine's.
 * LyAnimationToKMVAnimation picks a converter by class: groups recurse and turn property
 * animations into channels on targets found through context.targetForKey, while basic and keyframe
 * animations are written as raw bytes of the target's base type. On the way back,
 * VXKMV_AnimationToLyAnimation picks by engine type ID and boxes those bytes into value objects.
 * Timing fields pass through one setup function per direction, and the two have to agree on the
 * fill mode codes. A member that cannot be converted is left out of its group while the others go
 * on.
 */
#include "scene/VXKMV_AnimationConversion.h"

#include <cstring>
#include <vector>

#include "engine/animation/TVXKeyframeController.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/core/TVXGenericSource.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/core/TVXValue.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "platform/Sys/SysLog.h"
#include "scene/VXKMV_Animatable.h"
#include "scene/VXKMV_AnimationTarget.h"
#include "scene/VXKMV_KitUtilities.h"

namespace {

// Size in bytes of the stack buffers that hold one keyframe value. Both keyframe converters
// compare the type's size with it before copying a value in, so an oversized type is refused
// instead of overrunning the buffer.
constexpr size_t kLargestValue = 136;

// Bit 0 stands for forwards and bit 1 for backwards, so 3 means both. A string that matches none
// of the tests also gives 3. LyAnimationSetupWithKMVAnimation reads the same codes back.
uint8_t fillMaskOf(const std::string& mode) {
    if (mode.empty() || mode == kLyFillModeRemoved) return 0;
    if (mode == kLyFillModeForwards) return 1;
    if (mode == kLyFillModeBackwards) return 2;
    return 3;
}

// Answers null for a missing source or accessor and for an index outside the count. T is not
// checked against the stored type, so the caller must ask for what the channel holds: float for
// the curve parameters, double for timing control points.
template <class T>
const T* channelValue(TVXGenericSource* source, int64_t index) {
    TVXSourceAccessor* a = source ? TVXGenericSourceGetAccessor(source) : nullptr;
    if (!a || index < 0 || index >= TVXSourceAccessorGetCount(a)) return nullptr;
    return static_cast<const T*>(TVXSourceAccessorGetValuePtrAtIndex(a, index));
}

// One TVXValue is scratch space for all three endpoints: the lambda fills its bytes and the
// matching setter runs before the next fill overwrites them. An endpoint that is null or refused
// stays unset, and the animation is still returned.
Ref<KsObject> basicToEngine(const LyBasicAnimation* a, TVXBaseType type, TVXTypeSemantic semantic,
                            const VXKMV_AnimationContext& context) {
    if (type == kTVXBaseTypeNone) return nullptr;
    Ref<TVXValue> v = TVXValueCreate(type, 1);
    if (!v) return nullptr;
    Ref<TVXSimpleAnimation> e = TVXSimpleAnimationCreate();
    VXKMV_AnimationSetupWithLyAnimation(e.get(), a, context);
    TVXAnimationSetAdditive(e.get(), a->isAdditive());
    // For an object slot the bytes are just a pointer, and the reference in made goes away at the
    // next accepted copy or on return. The animation needs a reference of its own, so the flag is
    // set before the first value goes in.
    if (semantic == kTVXTypeSemanticObjectReference) TVXSimpleAnimationSetRetainsValues(e.get(), true);
    void* bytes = TVXValueGetBytes(v.get());
    // An image made for an object slot lives until the animation has retained it.
    Ref<KsObject> made;
    auto copy = [&](const KsValue& value) {
        // Null is tested first because an unset endpoint is normal, while the copy function can
        // log it as a refused value.
        return !value.isNull() && VXKMV_AnimationTargetCopyValueToAddress(value, type, semantic, bytes, &made);
    };
    if (copy(a->toValue())) TVXSimpleAnimationSetEndValue(e.get(), v.get());
    if (copy(a->fromValue())) TVXSimpleAnimationSetStartValue(e.get(), v.get());
    if (copy(a->byValue())) TVXSimpleAnimationSetByValue(e.get(), v.get());
    return e;
}

Ref<KsObject> keyframeToEngine(const LyKeyframeAnimation* a, TVXBaseType type, const VXKMV_AnimationContext& context) {
    const size_t size = type == kTVXBaseTypeNone ? 0 : TVXSizeOfBaseType(type);
    if (size >= kLargestValue) {
        VXKMV_LOG_ERR("LyKeyframeAnimationToKMVAnimation :: too large value to animate : %d bytes", size);
        return nullptr;
    }
    if (a->path()) {
        SysLog(KsLogLevel::Notice, "LyKeyframeAnimation based on DyPath are not supported");
        return nullptr;
    }
    Ref<TVXKeyframedAnimation> e = TVXKeyframedAnimationCreate();
    VXKMV_AnimationSetupWithLyAnimation(e.get(), a, context);
    TVXAnimationSetAdditive(e.get(), a->isAdditive());
    const std::vector<KsValue>& values = a->values();
    const int64_t n = static_cast<int64_t>(values.size());
    const double duration = a->duration();
    const std::string& mode = a->calculationMode();
    const bool cubic = mode == kLyAnimationCubic || mode == kLyAnimationCubicPaced;
    const auto& functions = a->timingFunctions();
    // The fourth argument tells whether there are timing functions and the last two whether the
    // mode is cubic, in step with what the loop below supplies for the keys.
    Ref<TVXKeyframeController> c =
        TVXKeyframeControllerCreateWithCapacity(n, type, false, !functions.empty(), cubic, cubic);
    if (!c) return nullptr;
    const uint32_t interpolation = static_cast<uint32_t>(VXKMV_InterpolationModeFromLyCalculationMode(mode));
    const std::vector<double>& keyTimes = a->keyTimes();
    alignas(16) uint8_t buffer[kLargestValue] = {};
    // Lives outside the loop so that keys past the end of a short keyTimes list reuse the last
    // time. With times {0, 0.5}, three values and a duration of 4, the keys land at 0, 2 and 2
    // seconds.
    double t = 0;
    auto at = [](const std::vector<double>& v, int64_t i) { return i < int64_t(v.size()) ? float(v[size_t(i)]) : 0.f; };
    for (int64_t i = 0; i < n; ++i) {
        if (!keyTimes.empty()) {
            if (i < int64_t(keyTimes.size())) t = keyTimes[size_t(i)] * duration;
        } else {
            // Five values over 2 seconds give 0, 0.5, 1, 1.5 and 2. A single value would divide 0
            // by 0, so it is placed at 0.
            t = n > 1 ? double(i) / double(n - 1) * duration : 0;
        }
        // The function list may be shorter than the value list; keys past its end get null.
        Ref<TVXTimingFunction> f = i < int64_t(functions.size())
                                       ? VXKMV_TimingFunctionFromLyMediaTimingFunction(functions[size_t(i)].get())
                                       : nullptr;
        // A value the type does not take leaves the buffer alone, so its key repeats the bytes of
        // the key before it, or zeros if it is the first.
        VXKMV_CopyValue(values[size_t(i)], buffer, type);
        if (cubic)
            TVXKeyframeControllerSetKeyframeAtIndex(c.get(), i, buffer, interpolation, f.get(), nullptr, nullptr, t,
                                                    at(a->tensionValues(), i), at(a->continuityValues(), i),
                                                    at(a->biasValues(), i));
        else
            TVXKeyframeControllerSetKeyframeAtIndex(c.get(), i, buffer, interpolation, f.get(), nullptr, nullptr, t, 0,
                                                    0, 0);
    }
    // Calculation mode and default interpolation are separate settings, and cubic paced needs
    // both. A mode not listed here leaves the controller at its defaults.
    if (mode == kLyAnimationDiscrete) {
        TVXKeyframeControllerSetDefaultInterpolationMode(c.get(), 1);
    } else if (mode == kLyAnimationPaced) {
        TVXKeyframeControllerSetCalculationMode(c.get(), 1);
    } else if (mode == kLyAnimationCubic) {
        TVXKeyframeControllerSetDefaultInterpolationMode(c.get(), 2);
    } else if (mode == kLyAnimationCubicPaced) {
        TVXKeyframeControllerSetCalculationMode(c.get(), 1);
        TVXKeyframeControllerSetDefaultInterpolationMode(c.get(), 2);
    }
    TVXKeyframedAnimationSetController(e.get(), c.get());
    return e;
}

// The parameter and timing channels are optional, but the keys are not: one value that cannot be
// boxed makes the whole conversion return null, so key times and values never differ in number.
Ref<LyAnimation> keyframedToLy(TVXAnimationRef e) {
    TVXKeyframeController* c = TVXKeyframedAnimationGetController(e);
    if (!c) return nullptr;
    // The key path stays empty here; VXKMV_AnimationGroupToLyAnimationGroup fills it in from the
    // channel's target path.
    Ref<LyKeyframeAnimation> k = LyKeyframeAnimation::animationWithKeyPath("");
    const int64_t n = TVXKeyframeControllerGetKeyCount(c);
    const TVXBaseType type = TVXKeyframeControllerGetKeyframeType(c);
    TVXGenericSource* tension = TVXKeyframeControllerGetTensionValues(c);
    TVXGenericSource* continuity = TVXKeyframeControllerGetContinuityValues(c);
    TVXGenericSource* bias = TVXKeyframeControllerGetBiasValues(c);
    if (tension && continuity && bias) {
        std::vector<double> tv, cv, bv;
        for (int64_t i = 0; i < n; ++i) {
            const float* x = channelValue<float>(tension, i);
            const float* y = channelValue<float>(continuity, i);
            const float* z = channelValue<float>(bias, i);
            tv.push_back(x ? *x : 0);
            cv.push_back(y ? *y : 0);
            bv.push_back(z ? *z : 0);
        }
        k->setTensionValues(tv);
        k->setContinuityValues(cv);
        k->setBiasValues(bv);
    }
    if (TVXGenericSource* functions = TVXKeyframeControllerGetTimingFunctions(c)) {
        std::vector<Ref<LyMediaTimingFunction>> list;
        // Functions belong to the gaps between keys, so 4 keys yield 3 functions, and 0 or 1 keys
        // yield an empty list. A gap without control points gets the default curve so that later
        // functions keep their position.
        for (int64_t i = 0; i + 1 < n; ++i) {
            const double* p = channelValue<double>(functions, i);
            list.push_back(
                p ? LyMediaTimingFunction::functionWithControlPoints(float(p[0]), float(p[1]), float(p[2]), float(p[3]))
                  : LyMediaTimingFunction::functionWithName(kLyMediaTimingFunctionDefault));
        }
        k->setTimingFunctions(list);
    }
    const double duration = TVXKeyframeControllerGetDuration(c);
    std::vector<double> keyTimes;
    std::vector<KsValue> values;
    alignas(16) uint8_t buffer[kLargestValue] = {};
    for (int64_t i = 0; i < n; ++i) {
        const double seconds = TVXKeyframeControllerGetKeyTimeAtIndex(c, i);
        // Inverse of the forward conversion: a key at 0.5 seconds in a 2 second controller becomes
        // 0.25. Without a positive duration the seconds are kept as they are.
        keyTimes.push_back(duration > 0 ? seconds / duration : seconds);
        std::memset(buffer, 0, sizeof buffer);
        // Has to come before the read, which is not told the buffer's size.
        if (TVXSizeOfBaseType(type) > sizeof buffer) return nullptr;
        TVXKeyframeControllerGetValueAtIndex(c, i, buffer);
        KsValue boxed = VXKMV_BoxValue(buffer, type, false);
        if (boxed.isNull()) return nullptr;
        values.push_back(boxed);
    }
    k->setKeyTimes(keyTimes);
    k->setValues(values);
    k->setDuration(duration);
    LyAnimationSetupWithKMVAnimation(k.get(), e);
    return k;
}

// Start becomes the from value and end the to value, each boxed by its own type. Unlike in the
// keyframe case, a value that cannot be boxed is logged and left unset, and the animation is still
// returned.
Ref<LyAnimation> simpleToLy(TVXAnimationRef e) {
    Ref<LyBasicAnimation> b = LyBasicAnimation::animationWithKeyPath("");
    if (TVXValue* start = TVXSimpleAnimationGetStartValue(e)) {
        KsValue v = VXKMV_BoxValue(TVXValueGetBytes(start), TVXValueGetType(start), false);
        if (v.isNull())
            VXKMV_LOG_WARN("VXKMV_SimpleAnimationToLyBasicAnimation - can't convert startValue");
        else
            b->setFromValue(v);
    }
    if (TVXValue* end = TVXSimpleAnimationGetEndValue(e)) {
        KsValue v = VXKMV_BoxValue(TVXValueGetBytes(end), TVXValueGetType(end), false);
        if (v.isNull())
            VXKMV_LOG_WARN("VXKMV_SimpleAnimationToLyBasicAnimation - can't convert endValue");
        else
            b->setToValue(v);
    }
    LyAnimationSetupWithKMVAnimation(b.get(), e);
    return b;
}

}  // namespace

void VXKMV_AnimationSetupWithLyAnimation(TVXAnimationRef e, const LyAnimation* a,
                                         const VXKMV_AnimationContext& context) {
    TVXAnimationSetOwner(e, context.owner);
    TVXAnimationSetDuration(e, a->duration());
    float repeat = a->repeatCount();
    // An explicit repeat count wins; otherwise the count is derived from the repeat duration. 12
    // seconds over a duration of 3 gives 4 repeats, or 2 with autoreverse, where one repeat runs
    // forward and back and takes 6 seconds. The test for a zero duration keeps the division
    // defined.
    if (repeat == 0 && a->repeatDuration() != 0 && a->duration() != 0) {
        double r = a->repeatDuration() / a->duration();
        if (a->autoreverses()) r /= 2;
        repeat = static_cast<float>(r);
    }
    TVXAnimationSetRepeatCount(e, repeat);
    TVXAnimationSetAutoreverses(e, a->autoreverses());
    TVXAnimationSetBeginTime(e, a->beginTime());
    TVXAnimationSetTimeOffset(e, a->timeOffset());
    TVXAnimationSetSpeed(e, a->speed());
    TVXAnimationSetRemoveOnCompletion(e, a->isRemovedOnCompletion());
    TVXAnimationSetFadeInDuration(e, static_cast<TVXFloat>(a->fadeInDuration()));
    TVXAnimationSetFadeOutDuration(e, static_cast<TVXFloat>(a->fadeOutDuration()));
    TVXAnimationSetCommitWhenDone(e, a->commitOnCompletion());
    TVXAnimationSetIsSceneTimeBased(e, a->usesSceneTimeBase());
    TVXAnimationSetFillModeMask(e, fillMaskOf(a->fillMode()));
    if (LyMediaTimingFunction* f = a->timingFunction())
        TVXAnimationSetTimingFunction(e, VXKMV_TimingFunctionFromLyMediaTimingFunction(f).get());
    // The handlers are set through the returned pointer, on groups as well as on their members,
    // since the converters for all three kinds call this function.
    TVXAnimationCallbacks* callbacks = TVXAnimationGetAnimationCallbacks(e);
    callbacks->didStart = VXKMV_AnimationDidStart;
    callbacks->didStop = VXKMV_AnimationDidStop;
}

// A group ignores type and semantic because its members look up targets of their own, and the
// keyframe converter takes just the type. An animation of another class gives null without a log
// entry.
Ref<KsObject> LyAnimationToKMVAnimation(const LyAnimation* a, TVXBaseType type, TVXTypeSemantic semantic,
                                        const VXKMV_AnimationContext& context) {
    if (!a) return nullptr;
    if (const auto* g = ksCast<LyAnimationGroup>(a)) return LyAnimationGroupToKMVAnimation(g, context);
    if (const auto* b = ksCast<LyBasicAnimation>(a)) return basicToEngine(b, type, semantic, context);
    if (const auto* k = ksCast<LyKeyframeAnimation>(a)) return keyframeToEngine(k, type, context);
    return nullptr;
}

// Nested groups are converted with the same context, so key paths at any depth resolve against the
// same wrapper. A group whose members are all skipped is still returned, without channels.
Ref<TVXAnimationGroup> LyAnimationGroupToKMVAnimation(const LyAnimationGroup* a,
                                                      const VXKMV_AnimationContext& context) {
    Ref<TVXAnimationGroup> g = TVXAnimationGroupCreate();
    VXKMV_AnimationSetupWithLyAnimation(g.get(), a, context);
    for (const Ref<LyAnimation>& m : a->animations()) {
        if (const auto* sub = ksCast<LyAnimationGroup>(m.get())) {
            TVXAnimationGroupAppendSubGroup(g.get(), LyAnimationGroupToKMVAnimation(sub, context).get());
            continue;
        }
        const auto* p = ksCast<LyPropertyAnimation>(m.get());
        if (!p) continue;
        if (p->keyPath().empty()) {
            VXKMV_LOG_ERR("sub-animation %@ of %@ has no keyPath - ignoring", static_cast<const KsObject*>(p),
                          static_cast<const KsObject*>(g.get()));
            continue;
        }
        // An unset resolver and a key path without a target are treated alike: the member is
        // skipped without a log entry.
        Ref<TVXAnimationTarget> t = context.targetForKey ? context.targetForKey(p->keyPath()) : nullptr;
        if (!t) continue;
        Ref<KsObject> x = LyAnimationToKMVAnimation(p, TVXAnimationTargetGetBaseType(t.get()),
                                                    TVXAnimationTargetGetTypeSemantic(t.get()), context);
        if (!x) continue;
        Ref<TVXAnimationChannel> channel = TVXAnimationChannelCreate();
        TVXAnimationChannelSetAnimation(channel.get(), x.get());
        TVXAnimationChannelSetTarget(channel.get(), t.get());
        TVXAnimationGroupAppendAnimationChannel(g.get(), channel.get());
    }
    return g;
}

// Repetition comes back as a count: a repeat duration of 12 over a duration of 3 went forward as 4
// repeats and returns as repeat count 4, with no repeat duration set.
void LyAnimationSetupWithKMVAnimation(LyAnimation* a, TVXAnimationRef e) {
    a->setDuration(TVXAnimationGetDuration(e));
    a->setRepeatCount(TVXAnimationGetRepeatCount(e));
    a->setAutoreverses(TVXAnimationGetAutoreverses(e));
    a->setBeginTime(TVXAnimationGetBeginTime(e));
    a->setTimeOffset(TVXAnimationGetTimeOffset(e));
    a->setSpeed(static_cast<float>(TVXAnimationGetSpeed(e)));
    a->setRemovedOnCompletion(TVXAnimationGetRemoveOnCompletion(e));
    a->setFadeInDuration(TVXAnimationGetFadeInDuration(e));
    a->setFadeOutDuration(TVXAnimationGetFadeOutDuration(e));
    a->setCommitOnCompletion(TVXAnimationGetCommitWhenDone(e));
    a->setUsesSceneTimeBase(TVXAnimationGetIsSceneTimeBased(e));
    // Counterpart of fillMaskOf. A mask outside 0 to 3 is logged, and the animation keeps the fill
    // mode it had.
    switch (TVXAnimationGetFillModeMask(e)) {
        case 0: a->setFillMode(kLyFillModeRemoved); break;
        case 1: a->setFillMode(kLyFillModeForwards); break;
        case 2: a->setFillMode(kLyFillModeBackwards); break;
        case 3: a->setFillMode(kLyFillModeBoth); break;
        default: VXKMV_LOG_ERR("unknown fill mode"); break;
    }
    if (TVXTimingFunction* f = TVXAnimationGetTimingFunction(e))
        a->setTimingFunction(LyMediaTimingFunctionFromKMVTimingFunction(f));
}

Ref<LyAnimation> VXKMV_AnimationToLyAnimation(TVXAnimationRef e) {
    if (!e) return nullptr;
    const RfTypeID id = RfGetTypeID(e);
    if (id == TVXKeyframedAnimationGetTypeID()) return keyframedToLy(e);
    if (id == TVXAnimationGroupGetTypeID())
        return VXKMV_AnimationGroupToLyAnimationGroup(static_cast<TVXAnimationGroup*>(const_cast<KsObject*>(e)));
    if (id == TVXSimpleAnimationGetTypeID()) return simpleToLy(e);
    VXKMV_LOG_ERR("VXKMV_AnimationToLyAnimation: unsupported animation");
    return nullptr;
}

// Channels are converted first and subgroups after them, so a group built from a nested group
// followed by a basic animation returns with the basic one in front.
Ref<LyAnimationGroup> VXKMV_AnimationGroupToLyAnimationGroup(TVXAnimationGroup* g) {
    Ref<LyAnimationGroup> p = LyAnimationGroup::animation();
    LyAnimationSetupWithKMVAnimation(p.get(), g);
    std::vector<Ref<LyAnimation>> members;
    for (RfIndex i = 0, n = TVXAnimationGroupGetAnimationChannelsCount(g); i < n; ++i) {
        TVXAnimationChannel* channel = TVXAnimationGroupGetAnimationChannelAtIndex(g, i);
        Ref<LyAnimation> x = VXKMV_AnimationToLyAnimation(TVXAnimationChannelGetAnimation(channel));
        if (!x) continue;
        if (auto* property = ksCast<LyPropertyAnimation>(x.get())) {
            RfArrayRef path = RfArrayCast(TVXAnimationChannelGetTargetPath(channel));
            std::string joined;
            // The path is stored in parts: position and x become position.x, with no dot before
            // the first part. Elements without text are skipped, and a missing path counts as
            // length 0.
            for (RfIndex c = 0, m = path ? RfArrayGetCount(path) : 0; c < m; ++c) {
                const std::string* part = RfStringGetText(RfArrayGetObjectAtIndex(path, c));
                if (!part) continue;
                joined = joined.empty() ? *part : joined + "." + *part;
            }
            // Without a path the member stays in the list with an empty key path. A later forward
            // conversion would ignore it for that reason.
            if (!path) VXKMV_LOG_WARN("VXKMV_AnimationGroupToLyAnimationGroup - no target path");
            property->setKeyPath(joined);
        }
        members.push_back(x);
    }
    for (RfIndex i = 0, n = TVXAnimationGroupGetSubGroupsCount(g); i < n; ++i)
        members.push_back(VXKMV_AnimationGroupToLyAnimationGroup(TVXAnimationGroupGetSubGroupAtIndex(g, i)));
    p->setAnimations(members);
    return p;
}
