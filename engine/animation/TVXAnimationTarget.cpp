/*
 * Describes one animatable value as a counted object that pairs a retained owner with a raw
 * address inside it, a base type and a semantic. The accessors read and replace these parts one at
 * a time and do not check that they agree, so code that redirects a target has to keep address,
 * type and owner in step. Null targets are reported and answered with a neutral value. The last
 * function compares the stored address with the fields of a rotation to tell whether an angle is
 * being driven.
 */
#include "engine/animation/TVXAnimationTarget.h"

#include "engine/core/TVXRotation.h"

namespace {

// Gives back the three retained references. The value address needs no release because it points
// into the owner's storage.
void targetFinalize(RfTypeRef object) {
    auto* t = TVXSelf<TVXAnimationTarget>(object);
    TVXRelease(t->object);
    TVXRelease(t->pathRoot);
    TVXRelease(t->keyPath);
    t->object = t->pathRoot = t->keyPath = nullptr;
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

// Retains the owner, so the address inside it stays backed by a live object for as long as the
// target holds it. Returns null when no instance can be made.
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

void TVXAnimationTargetSetKeyPath(TVXAnimationTarget* t, RfTypeRef root, RfTypeRef path) {
    if (!TVX_CHECK_ARGUMENT(t)) return;
    // Both new values are retained before the old ones are released, so passing the objects
    // already held cannot destroy them midway.
    TVXRetain(root);
    TVXRetain(path);
    TVXRelease(t->pathRoot);
    TVXRelease(t->keyPath);
    t->pathRoot = root;
    t->keyPath = path;
}
RfTypeRef TVXAnimationTargetGetKeyPathRoot(TVXAnimationTarget* t) {
    return TVX_CHECK_ARGUMENT(t) ? t->pathRoot : nullptr;
}
RfTypeRef TVXAnimationTargetGetKeyPath(TVXAnimationTarget* t) { return TVX_CHECK_ARGUMENT(t) ? t->keyPath : nullptr; }

RfTypeRef TVXAnimationTargetGetTarget(TVXAnimationTarget* t) { return TVX_CHECK_ARGUMENT(t) ? t->object : nullptr; }
// Changes only the owner. The value address still points where it did, so moving a target to
// another object also takes a call to TVXAnimationTargetSetTargetAddress.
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

// Works purely on addresses: the value counts by where it lies in the rotation, not by its
// semantic or key path. The kind is written only when the result is true.
bool TVXAnimationTargetsARotationAngle(TVXAnimationTarget* target, int* kind) {
    if (!TVX_CHECK_ARGUMENT(target)) return false;
    auto* rotation = TVXObjectCast<TVXRotation>(target->object);
    if (!rotation) return false;
    const auto* at = static_cast<const uint8_t*>(target->valueAddress);
    const auto* axisAngle = reinterpret_cast<const uint8_t*>(&rotation->axisAngle);
    const auto* angle = reinterpret_cast<const uint8_t*>(&rotation->axisAngle.w);
    const auto* euler = reinterpret_cast<const uint8_t*>(&rotation->euler);
    const TVXBaseType type = TVXBaseType(target->baseType);
    // The stored type is a plain integer, so its size is asked for only within the known range.
    // Otherwise the size is 0, and an address exactly at the axis-angle's angle fails the overlap
    // test below.
    const size_t size = type > kTVXBaseTypeNone && type <= kTVXBaseTypeUShort ? TVXSizeOfBaseType(type) : 0;
    // A value of the axis-angle form is an angle when it covers part of the angle itself; an axis
    // component that ends where the angle starts is not one.
    const bool inAxisAngle = at >= axisAngle && at < axisAngle + sizeof rotation->axisAngle && at + size > angle;
    // The start address is enough here, since every Euler component is an angle.
    const bool inEuler = at >= euler && at < euler + sizeof rotation->euler;
    if (!inAxisAngle && !inEuler) return false;
    // With four-byte components the angle starts at byte 12. A 4-vector at byte 0 ends at 16 and
    // gives 4, a float at byte 12 gives 1, and a float at byte 8 ends at 12 and was rejected
    // above.
    if (kind) *kind = inAxisAngle && type == kTVXBaseTypeVector4 ? 4 : 1;
    return true;
}
