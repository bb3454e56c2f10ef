#include "engine/animation/TVXAnimationTarget.h"

namespace {

void targetFinalize(RfTypeRef object) {
    auto* t = TVXSelf<TVXAnimationTarget>(object);
    TVXRelease(t->object);
    t->object = nullptr;
}
Ref<RfString> targetDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXAnimationTarget>"); }
Ref<RfString> targetDebugDescription(RfTypeRef object) { return targetDescription(object, nullptr); }

const TVXTypeRecord kTargetClass = {0,       "TVXAnimationTarget", nullptr,
                                    nullptr, targetFinalize,       nullptr,
                                    nullptr, targetDescription,    targetDebugDescription};

}  // namespace

RfTypeID TVXAnimationTargetGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTargetClass);
}

Ref<TVXAnimationTarget> TVXAnimationTargetCreate(RfTypeRef object, void* valueAddress, TVXBaseType baseType,
                                                 TVXTypeSemantic semantic) {
    Ref<TVXAnimationTarget> t = TVXTypeCreateInstance<TVXAnimationTargetBody>(TVXAnimationTargetGetTypeID());
    if (!t) return nullptr;
    t->object = TVXRetain(object);
    t->valueAddress = valueAddress;
    t->baseType = baseType;
    t->typeSemantic = semantic;
    return t;
}

RfTypeRef TVXAnimationTargetGetTarget(TVXAnimationTarget* t) { return TVX_CHECK_ARGUMENT(t) ? t->object : nullptr; }
void TVXAnimationTargetSetTarget(TVXAnimationTarget* t, RfTypeRef object) {
    if (!TVX_CHECK_ARGUMENT(t) || !TVX_CHECK_ARGUMENT(object) || t->object == object) return;
    TVXRetain(object);
    TVXRelease(t->object);
    t->object = object;
}
void* TVXAnimationTargetGetTargetAddress(TVXAnimationTarget* t) {
    return TVX_CHECK_ARGUMENT(t) ? t->valueAddress : nullptr;
}
void TVXAnimationTargetSetTargetAddress(TVXAnimationTarget* t, void* address) {
    if (TVX_CHECK_ARGUMENT(t)) t->valueAddress = address;
}
TVXBaseType TVXAnimationTargetGetBaseType(TVXAnimationTarget* t) {
    return TVX_CHECK_ARGUMENT(t) ? TVXBaseType(t->baseType) : kTVXBaseTypeNone;
}
void TVXAnimationTargetSetBaseType(TVXAnimationTarget* t, TVXBaseType type) {
    if (TVX_CHECK_ARGUMENT(t)) t->baseType = type;
}
TVXTypeSemantic TVXAnimationTargetGetTypeSemantic(TVXAnimationTarget* t) {
    return TVX_CHECK_ARGUMENT(t) ? TVXTypeSemantic(t->typeSemantic) : kTVXTypeSemanticValue;
}
void TVXAnimationTargetSetTypeSemantic(TVXAnimationTarget* t, TVXTypeSemantic semantic) {
    if (TVX_CHECK_ARGUMENT(t)) t->typeSemantic = semantic;
}
