/*
 * Plays a keyframe controller over an animation and derives smooth tangents for its keys. Setup
 * has to come first: it compares the keyframes with the target's base type, remembers that type,
 * and refreshes paced key times and automatic tangents inside the controller. Evaluate then turns
 * a fraction into a controller time and leaves the interpolation to the controller. The animation
 * owns one reference to its controller, exchanged in TVXKeyframedAnimationSetController and
 * dropped by the finalizer.
 */
#include "engine/animation/TVXKeyframedAnimation.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "engine/animation/TVXAnimationTarget.h"
#include "engine/core/TVXColor.h"
#include "engine/foundation/TVXUtilities.h"
#include "engine/math/TVXMathTypes.h"

namespace {

using Keyframed = TVXKeyframedAnimation;

// Gives up the animation's own reference first and leaves the base part to TVXAnimationRfFinalize,
// which comes last because nothing here touches the object after it.
void keyframedFinalize(RfTypeRef object) {
    auto* k = TVXSelf<Keyframed>(object);
    TVXRelease(k->controller);
    k->controller = nullptr;
    TVXAnimationRfFinalize(object);
}
Ref<RfString> keyframedDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXKeyframedAnimation>");
}
Ref<RfString> keyframedDebugDescription(RfTypeRef object) { return keyframedDescription(object, nullptr); }

const TVXTypeRecord kKeyframedClass = {0,       "TVXKeyframedAnimation", nullptr,
                                       nullptr, keyframedFinalize,       nullptr,
                                       nullptr, keyframedDescription,    keyframedDebugDescription};

// Public calls that take an animation go through this check. A null reference or an object of
// another type raises the assertion and gives null, so callers must test the result.
Keyframed* keyframed(TVXAnimationRef animation) {
    if (!animation || RfGetTypeID(animation) != TVXKeyframedAnimationGetTypeID()) {
        TVXRaiseAssert("animation", __FILE__, __func__, __LINE__, "null argument");
        return nullptr;
    }
    return TVXSelf<Keyframed>(animation);
}

// The base animation writes its form first and the type entry is set afterwards, so this kind's
// name is the one that stays. A controller whose form is null is left out.
KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* k = TVXSelf<Keyframed>(object);
    KsValue form = TVXAnimationCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    d.set("type", KsValue("keyframedAnimation"));
    if (k->controller) {
        KsValue controller = TVXCopyPropertyList(k->controller, library, options, error);
        if (!controller.isNull()) d.set("keyframeController", std::move(controller));
    }
    return form;
}

// Answers true even when the keyframeController entry is missing: that case is logged, no
// controller is set, and the base part is still read.
bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                          Ref<KsError>* error) {
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsValue* entry = d ? d->find("keyframeController") : nullptr;
    if (entry) {
        Ref<TVXKeyframeController> c = TVXKeyframeControllerCreateWithPropertyList(entry, options, error);
        TVXKeyframedAnimationSetController(object, c.get());
    } else {
        TVX_LOG_ERROR("_TVXKeyframedAnimationInitWithPropertyList plist invalid");
    }
    TVXAnimationInitWithPropertyList(object, propertyList, options, error);
    return true;
}

const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList, TVXAnimationFinalizeDeserialization,
                                            TVXAnimationFillLibraryForSerialization};

// The numeric components of a value and how to read and write one of them as a double.
struct Components {
    int count = 0;
    size_t size = 0;  // bytes of one component
    bool isFloat = false, isInt = false;
};
// Describes how to read single numbers out of a value, for example a Color4 as four 4-byte floats.
// Unlisted types get a count of 0, so the tangent loop computes nothing for them.
Components componentsOf(TVXBaseType type) {
    switch (type) {
        case kTVXBaseTypeFloat: return {1, 4, true, false};
        case kTVXBaseTypeInt: return {1, 4, false, true};
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeTVXFloat: return {1, 8, false, false};
        case kTVXBaseTypeVector2: return {2, 8, false, false};
        case kTVXBaseTypeVector3: return {3, 8, false, false};
        case kTVXBaseTypeVector4: return {4, 8, false, false};
        case kTVXBaseTypeMatrix4x4: return {16, 8, false, false};
        case kTVXBaseTypeColor4: return {4, 4, true, false};
        default: return {};
    }
}
// Requires k below c.count. The bytes are copied instead of read through a typed pointer because
// the packed value buffer promises no alignment.
double component(const Components& c, const void* value, int k) {
    const auto* p = static_cast<const uint8_t*>(value) + c.size * size_t(k);
    if (c.isFloat) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    if (c.isInt) {
        int32_t i;
        std::memcpy(&i, p, 4);
        return i;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// A missing channel, an index past its end and an absent value all read as 0, the neutral setting
// for tension, continuity and bias.
float floatAt(TVXGenericSource* source, int64_t i) {
    if (!source || !source->accessor || i >= source->accessor->count) return 0;
    const void* p = TVXSourceAccessorGetValuePtrAtIndex(source->accessor, i);
    float f = 0;
    if (p) std::memcpy(&f, p, 4);
    return f;
}

}  // namespace

RfTypeID TVXKeyframedAnimationGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kKeyframedClass, kTVXTypeHasEntityPart);
}

Ref<TVXKeyframedAnimation> TVXKeyframedAnimationCreate() {
    Ref<Keyframed> k = TVXTypeCreateInstance<TVXKeyframedAnimationBody>(TVXKeyframedAnimationGetTypeID());
    if (!k) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols,
                   [] { TVXRegisterSerializableProtocol(TVXKeyframedAnimationGetTypeID(), &kSerializable); });
    TVXAnimationCommonInit(k.get());
    return k;
}

void TVXKeyframedAnimationSetController(TVXAnimationRef a, TVXKeyframeController* controller) {
    Keyframed* k = keyframed(a);
    if (!k) return;
    // The new controller is retained before the old one is released, so the field goes from one
    // owned reference to another. Setting the same controller again leaves the counts alone.
    if (k->controller != controller) {
        TVXRetain(controller);
        TVXRelease(k->controller);
        k->controller = controller;
    }
    if (k->animation.duration == 0 && controller) k->animation.duration = TVXKeyframeControllerGetDuration(controller);
}

TVXKeyframeController* TVXKeyframedAnimationGetController(TVXAnimationRef a) {
    Keyframed* k = keyframed(a);
    return k ? k->controller : nullptr;
}

// Having no controller counts as success. A target that is not a TVXAnimationTarget skips the type
// comparison and leaves targetType unchanged.
bool TVXKeyframedAnimationSetup(TVXAnimationRef a, TVXAnimationManagerRef, RfTypeRef targetObject) {
    Keyframed* k = keyframed(a);
    if (!k) return true;
    TVXKeyframeController* c = k->controller;
    if (!c) return true;
    if (auto* target = TVXObjectCast<TVXAnimationTarget>(targetObject)) {
        const TVXBaseType type = TVXKeyframeControllerGetKeyframeType(c);
        if (type != TVXBaseType(target->baseType)) {
            TVX_LOG_ERROR("TVXKeyframedAnimationSetup - keyframes of type %d cannot drive a value of type %d",
                          int(type), int(target->baseType));
            return false;
        }
        k->targetType = target->baseType;
    }
    // Paced times come before the tangents, which are weighted by the gaps between key times and
    // would otherwise be built from the old ones. Both steps write into the controller, so other
    // animations sharing it see the result.
    if (c->calculationMode == kTVXCalculationModePaced) TVXKeyframeControllerSetupKeyTimesForPacedMode(c);
    if (c->automaticTangents) TVXKeyframeControllerComputeAutomaticTangents(c);
    return true;
}

bool TVXKeyframedAnimationEvaluate(TVXAnimationRef a, bool, void* output, TVXFloat fraction) {
    Keyframed* k = keyframed(a);
    if (!k || !k->controller) return false;
    if (k->targetType && TVXKeyframeControllerGetKeyframeType(k->controller) != TVXBaseType(k->targetType))
        return false;
    // The fraction is scaled by the controller's duration, not the animation's: with a controller
    // duration of 4, a fraction of 0.25 evaluates the track at time 1.
    return TVXKeyframeControllerEvaluateAtTime(k->controller, TVXAnimationGetAdditive(a), output,
                                               TVXKeyframeControllerGetDuration(k->controller) * fraction);
}

void TVXKeyframedAnimationCopy(TVXAnimationRef source, TVXAnimationRef destination) {
    Keyframed* s = keyframed(source);
    if (s && keyframed(destination)) TVXKeyframedAnimationSetController(destination, s->controller);
}

void TVXKeyframeControllerComputeAutomaticTangents(TVXKeyframeController* c) {
    if (!TVX_CHECK_ARGUMENT(c) || !c->values || !c->inTangents || !c->outTangents) return;
    // Only keys with a value take part in the slopes. The loop below still runs over the whole key
    // count, so keys from n on get zero tangents.
    const int64_t n =
        std::min(TVXKeyframeControllerGetKeyCount(c), c->values->accessor ? c->values->accessor->count : 0);
    const Components comp = componentsOf(TVXKeyframeControllerGetKeyframeType(c));
    const int64_t pairs = std::min(c->inTangents->accessor ? c->inTangents->accessor->componentsPerValue : 0,
                                   c->outTangents->accessor ? c->outTangents->accessor->componentsPerValue : 0);
    const size_t length = TVXSizeOfBaseType(TVXKeyframeControllerGetKeyframeType(c));
    if (length == 0 || pairs <= 0) return;
    std::vector<uint8_t> values(size_t(std::max<int64_t>(n, 0)) * length);
    for (int64_t i = 0; i < n; ++i) TVXKeyframeControllerGetValueAtIndex(c, i, values.data() + size_t(i) * length);
    auto P = [&](int64_t i, int k) { return component(comp, values.data() + size_t(i) * length, k); };
    auto T = [&](int64_t i) { return TVXKeyframeControllerGetKeyTimeAtIndex(c, i); };
    std::vector<TVXVector2> in(static_cast<size_t>(pairs)), out(static_cast<size_t>(pairs));
    for (int64_t i = 0; i < TVXKeyframeControllerGetKeyCount(c); ++i) {
        std::fill(in.begin(), in.end(), TVXVector2{0, 0});
        std::fill(out.begin(), out.end(), TVXVector2{0, 0});
        // A single key has no neighbours to take a slope from: its tangents stay flat.
        if (n >= 2 && i < n) {
            const TVXFloat t = T(i);
            // The first and last key lack one neighbour, which is mirrored through the key itself.
            // With times 0, 1 and 3, the first key gets a previous time of -1 and the last a next
            // time of 5; values are mirrored the same way below.
            const TVXFloat tNext = i + 1 < n ? T(i + 1) : t + (t - T(i - 1));
            const TVXFloat tPrev = i > 0 ? T(i - 1) : t - (T(i + 1) - t);
            const TVXFloat dn = tNext - t, dp = t - tPrev;
            const TVXFloat sum = dn + dp;
            // Neighbours that share one time give a sum of 0, and equal weights then avoid the
            // division.
            const TVXFloat wa = sum != 0 ? dn / sum : 0.5, wb = sum != 0 ? dp / sum : 0.5;
            const float tension = floatAt(c->tensionValues, i), continuity = floatAt(c->continuityValues, i),
                        bias = floatAt(c->biasValues, i);
            const TVXFloat o1 = TVXFloat((1 + continuity) * (1 - tension) * (1 + bias)) * wa;
            const TVXFloat o2 = TVXFloat((1 - continuity) * (1 - tension) * (1 - bias)) * wa;
            const TVXFloat i1 = TVXFloat((1 - continuity) * (1 - tension) * (1 + bias)) * wb;
            const TVXFloat i2 = TVXFloat((1 + continuity) * (1 - tension) * (1 - bias)) * wb;
            for (int k = 0; k < comp.count && k < pairs; ++k) {
                const TVXFloat p = P(i, k);
                const TVXFloat next = i + 1 < n ? P(i + 1, k) : 2 * p - P(i - 1, k);
                const TVXFloat prev = i > 0 ? P(i - 1, k) : 2 * p - P(i + 1, k);
                // Each pair holds a time part and a value part. With times 0, 1, 3, values 0, 2, 6
                // and neutral settings, the middle key has dn 2, dp 1, wa 2/3 and wb 1/3: out is
                // {2, 4} and in is {1, 2}, both with a slope of 2.
                out[size_t(k)] = {dn * o2 + dp * o1, o2 * (next - p) + o1 * (p - prev)};
                in[size_t(k)] = {dn * i2 + dp * i1, i2 * (next - p) + i1 * (p - prev)};
            }
        }
        for (auto [channel, pairsOfKey] : {std::pair{c->inTangents, &in}, std::pair{c->outTangents, &out}}) {
            if (!channel->accessor || i >= channel->accessor->count) continue;
            if (void* p = TVXSourceAccessorGetMutableValuePtrAtIndex(channel->accessor, i))
                std::memcpy(p, pairsOfKey->data(), sizeof(TVXVector2) * size_t(pairs));
        }
    }
}
