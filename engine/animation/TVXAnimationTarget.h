#pragma once
// Animation targets: one animatable value, named by the object that owns it, the address of the
// value inside that object, its base type and its type semantic. Every write an animation makes
// through a target is sized from the target's base type, never from the animation's values.

#include "engine/foundation/TVXBaseTypes.h"
#include "engine/foundation/TVXRuntime.h"

struct TVXAnimationTargetBody {
    RfTypeRef object;    // retained
    void* valueAddress;  // inside the object
    uint32_t baseType;
    int32_t typeSemantic;
    RfTypeRef pathRoot;  // retained: the object the target's key path starts at, or null
    RfTypeRef keyPath;   // retained string, or null
};
using TVXAnimationTarget = RfInstanceOf<TVXAnimationTargetBody>;

RfTypeID TVXAnimationTargetGetTypeID();
Ref<TVXAnimationTarget> TVXAnimationTargetCreate(RfTypeRef object, void* valueAddress, TVXBaseType baseType,
                                                 TVXTypeSemantic semantic);
RfTypeRef TVXAnimationTargetGetTarget(TVXAnimationTarget* target);
// A null object is refused (the null-argument report).
void TVXAnimationTargetSetTarget(TVXAnimationTarget* target, RfTypeRef object);
void* TVXAnimationTargetGetTargetAddress(TVXAnimationTarget* target);
void TVXAnimationTargetSetTargetAddress(TVXAnimationTarget* target, void* address);
TVXBaseType TVXAnimationTargetGetBaseType(TVXAnimationTarget* target);
void TVXAnimationTargetSetBaseType(TVXAnimationTarget* target, TVXBaseType type);
TVXTypeSemantic TVXAnimationTargetGetTypeSemantic(TVXAnimationTarget* target);
void TVXAnimationTargetSetTypeSemantic(TVXAnimationTarget* target, TVXTypeSemantic semantic);
// The key path the target was resolved from and the object it starts at (null when the target
// was made from an address).
void TVXAnimationTargetSetKeyPath(TVXAnimationTarget* target, RfTypeRef root, RfTypeRef path);
RfTypeRef TVXAnimationTargetGetKeyPathRoot(TVXAnimationTarget* target);
RfTypeRef TVXAnimationTargetGetKeyPath(TVXAnimationTarget* target);
// Whether the target drives an angle of a rotation object: a value of its Euler angles, or a
// value of its axis-angle form that covers the angle. The kind is 4 for the whole axis-angle
// (a 4-vector), else 1 (one angle). Scene import and export convert angle units by it.
bool TVXAnimationTargetsARotationAngle(TVXAnimationTarget* target, int* kind);
