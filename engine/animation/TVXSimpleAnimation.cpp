#include "engine/animation/TVXSimpleAnimation.h"

#include <cstring>
#include <mutex>

#include "engine/animation/TVXAnimationTarget.h"

namespace {

using Simple = TVXSimpleAnimation;

void simpleFinalize(RfTypeRef object);
Ref<RfString> simpleDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXSimpleAnimation>"); }
Ref<RfString> simpleDebugDescription(RfTypeRef object) { return simpleDescription(object, nullptr); }

const TVXTypeRecord kSimpleClass = {0,       "TVXSimpleAnimation", nullptr,
                                    nullptr, simpleFinalize,       nullptr,
                                    nullptr, simpleDescription,    simpleDebugDescription};

Simple* simple(TVXAnimationRef animation) {
    if (!animation || RfGetTypeID(animation) != TVXSimpleAnimationGetTypeID()) {
        TVXRaiseAssert("animation", __FILE__, __func__, __LINE__, "null argument");
        return nullptr;
    }
    return TVXSelf<Simple>(animation);
}

// The object a value holds in its first pointer-sized word, when it has one.
RfTypeRef heldObject(TVXValue* value) {
    if (!value || TVXValueGetLength(value) < sizeof(void*)) return nullptr;
    RfTypeRef object;
    std::memcpy(&object, TVXValueGetBytes(value), sizeof object);
    return object;
}

void setValue(Simple* s, TVXValue** field, TVXValue* value) {
    Ref<TVXValue> copy = TVXValueCreateCopy(value);
    if (s->retainsValues) {
        TVXRetain(heldObject(copy.get()));
        TVXRelease(heldObject(*field));
    }
    TVXRelease(*field);
    *field = copy.leak();
}

void simpleFinalize(RfTypeRef object) {
    auto* s = TVXSelf<Simple>(object);
    for (TVXValue** field : {&s->startValue, &s->byValue, &s->endValue}) {
        if (s->retainsValues) TVXRelease(heldObject(*field));
        TVXRelease(*field);
        *field = nullptr;
    }
    TVXAnimationRfFinalize(object);
}

KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    KsValue form = TVXAnimationCopyPropertyList(object, library, options, error);
    form.mutableDictionary().set("type", KsValue("simpleAnimation"));
    return form;
}
// Nothing is restored beyond the creation defaults: the values are never written.
bool initWithPropertyList(RfTypeRef, const KsValue*, const KsDictionary*, Ref<KsError>*) { return true; }

const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList, TVXAnimationFinalizeDeserialization,
                                            TVXAnimationFillLibraryForSerialization};

bool sameType(TVXValue* value, uint32_t type) { return !value || TVXValueGetType(value) == type; }

}  // namespace

RfTypeID TVXSimpleAnimationGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSimpleClass, kTVXTypeHasEntityPart);
}

Ref<TVXSimpleAnimation> TVXSimpleAnimationCreate() {
    Ref<Simple> s = TVXTypeCreateInstance<TVXSimpleAnimationBody>(TVXSimpleAnimationGetTypeID());
    if (!s) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols, [] { TVXRegisterSerializableProtocol(TVXSimpleAnimationGetTypeID(), &kSerializable); });
    TVXAnimationCommonInit(s.get());
    return s;
}

void TVXSimpleAnimationSetStartValue(TVXAnimationRef a, TVXValue* value) {
    if (Simple* s = simple(a)) setValue(s, &s->startValue, value);
}
void TVXSimpleAnimationSetEndValue(TVXAnimationRef a, TVXValue* value) {
    if (Simple* s = simple(a)) setValue(s, &s->endValue, value);
}
void TVXSimpleAnimationSetByValue(TVXAnimationRef a, TVXValue* value) {
    if (Simple* s = simple(a)) setValue(s, &s->byValue, value);
}
TVXValue* TVXSimpleAnimationGetStartValue(TVXAnimationRef a) {
    Simple* s = simple(a);
    return s ? s->startValue : nullptr;
}
TVXValue* TVXSimpleAnimationGetEndValue(TVXAnimationRef a) {
    Simple* s = simple(a);
    return s ? s->endValue : nullptr;
}
TVXValue* TVXSimpleAnimationGetByValue(TVXAnimationRef a) {
    Simple* s = simple(a);
    return s ? s->byValue : nullptr;
}

void TVXSimpleAnimationSetRetainsValues(TVXAnimationRef a, bool retains) {
    Simple* s = simple(a);
    if (!s) return;
    if (s->retainsValues && !retains) {
        TVX_LOG_ERROR("TVXSimpleAnimationSetRetainsValues: setting true then false not supported yet");
        return;
    }
    if (s->retainsValues || !retains) return;
    s->retainsValues = 1;
    for (TVXValue* v : {s->startValue, s->byValue, s->endValue}) TVXRetain(heldObject(v));
}

bool TVXSimpleAnimationTakesCurrentValue(TVXAnimationRef a) {
    Simple* s = simple(a);
    return s && (s->startFromCurrent || s->endFromCurrent);
}

bool TVXSimpleAnimationSetup(TVXAnimationRef a, TVXAnimationManagerRef, RfTypeRef targetObject) {
    Simple* s = simple(a);
    auto* target = TVXObjectCast<TVXAnimationTarget>(targetObject);
    if (!s || !TVX_CHECK_ARGUMENT(target)) return false;
    const uint32_t type = target->baseType;
    s->interpolator = TVXKeyFrameInterpolatorForType(TVXBaseType(type), TVXTypeSemantic(target->typeSemantic));
    if (!s->interpolator) return false;
    if (!sameType(s->startValue, type) || !sameType(s->byValue, type) || !sameType(s->endValue, type)) {
        TVX_LOG_ERROR("TVXSimpleAnimationSetup - the values are not of the target's type %d", int(type));
        s->interpolator = nullptr;
        return false;
    }
    s->targetType = type;
    if (s->startValue && s->endValue) return true;
    if (s->startValue && s->byValue) {
        Ref<TVXValue> end = TVXValueCreate(TVXBaseType(type), 1);
        TVXValueAdd(s->startValue, s->byValue, end.get());
        TVXSimpleAnimationSetEndValue(a, end.get());
        return true;
    }
    if (s->byValue && s->endValue) {
        Ref<TVXValue> start = TVXValueCreate(TVXBaseType(type), 1);
        TVXValueSub(s->endValue, s->byValue, start.get());
        TVXSimpleAnimationSetStartValue(a, start.get());
        return true;
    }
    if (s->startValue) {
        s->endFromCurrent = 1;
        return true;
    }
    if (s->endValue) {
        s->startFromCurrent = 1;
        return true;
    }
    if (s->byValue) {
        s->startFromCurrent = s->endFromCurrent = 1;
        return true;
    }
    if (!target->valueAddress) return false;
    TVXPrepareValue(target->object, target->valueAddress);
    Ref<TVXValue> start = TVXValueCreate(TVXBaseType(type), 1);
    if (!start) return false;
    TVXValueInitFrom(start.get(), target->valueAddress);
    TVXSimpleAnimationSetStartValue(a, start.get());
    s->endFromCurrent = 1;
    return true;
}

bool TVXSimpleAnimationEvaluate(TVXAnimationRef a, bool reverse, void* output, TVXFloat t) {
    Simple* s = simple(a);
    if (!s || !TVX_CHECK_ARGUMENT(output)) return false;
    if (!s->interpolator) {
        TVX_LOG_ERROR("TVXSimpleAnimationEvaluate - invalid evaluation function");
        return false;
    }
    // Values set after setup are read as the target's type only when they are of it.
    const uint32_t type = s->targetType;
    if (!sameType(s->startValue, type) || !sameType(s->byValue, type) || !sameType(s->endValue, type)) {
        TVX_LOG_ERROR("TVXSimpleAnimationEvaluate - the values are not of the target's type %d", int(type));
        return false;
    }
    const size_t length = TVXSizeOfBaseType(TVXBaseType(type));
    // The current contents, kept apart from the output, which the interpolator writes.
    alignas(16) uint8_t current[sizeof(double) * 16];
    if (length == 0 || length > sizeof current) return false;
    std::memcpy(current, output, length);
    const void* from = s->startFromCurrent ? current : (s->startValue ? TVXValueGetBytes(s->startValue) : nullptr);
    const void* to = s->endValue ? TVXValueGetBytes(s->endValue) : nullptr;
    if (s->endFromCurrent) {
        if (s->byValue) {
            if (!s->startValue) TVXSimpleAnimationSetStartValue(a, s->byValue);
            if (!s->endValue) TVXSimpleAnimationSetEndValue(a, s->byValue);
            TVXValueInitFrom(s->startValue, current);
            TVXValueAdd(s->startValue, s->byValue, s->endValue);
            if (!s->startFromCurrent) from = TVXValueGetBytes(s->startValue);
            to = TVXValueGetBytes(s->endValue);
        } else {
            to = current;
        }
    }
    const bool additive = TVXAnimationGetAdditive(a);
    if (!reverse) return s->interpolator(from, to, 0, nullptr, nullptr, additive, output, t);
    return s->interpolator(to, from, 0, nullptr, nullptr, additive, output, 1 - t);
}

void TVXSimpleAnimationCopy(TVXAnimationRef source, TVXAnimationRef destination) {
    Simple* s = simple(source);
    Simple* d = simple(destination);
    if (!s || !d) return;
    if (s->retainsValues) TVXSimpleAnimationSetRetainsValues(destination, true);
    d->interpolator = s->interpolator;
    d->targetType = s->targetType;
    TVXSimpleAnimationSetStartValue(destination, s->startValue);
    TVXSimpleAnimationSetByValue(destination, s->byValue);
    TVXSimpleAnimationSetEndValue(destination, s->endValue);
}
