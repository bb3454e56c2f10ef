#pragma once
// Reading and writing the engine value an animation target names, and the boxing of engine
// values as value objects, by base type: numbers for the scalar types, boxes for vectors and
// matrices, colours for colours. Slots of semantic 2 hold a retained engine object (the image of
// a texture slot): they are read as that object and written with the engine image of any image
// object a texture slot takes (paths, URLs, bytes, platform images, engine images), the old one
// released after the new one is in place. No value ever becomes a raw engine pointer.

#include "engine/animation/TVXAnimationTarget.h"
#include "engine/foundation/TVXBaseTypes.h"
#include "platform/Ks/core/KsValue.h"

// The bytes of one value of the type as a value object; null (logged with `logUnknown`) for a
// type without boxing (0, 12, 14, 15, 17).
KsValue VXKMV_BoxValue(const void* bytes, TVXBaseType type, bool logUnknown = true);

KsValue VXKMV_AnimationTargetGetValue(TVXAnimationTarget* target);
// Whether the value was written; a target without address is never written.
bool VXKMV_AnimationTargetSetValue(TVXAnimationTarget* target, const KsValue& value);

// The bytes of the value for a target of the type, refusals logged; nothing written then. For an
// object slot the engine image written is held by `keep` (it may have been made here); the caller
// keeps it until the slot's owner has retained it. Without `keep` only an engine image is written.
bool VXKMV_AnimationTargetCopyValueToAddress(const KsValue& value, TVXBaseType type, TVXTypeSemantic semantic,
                                             void* address, Ref<KsObject>* keep = nullptr);
// The bytes of a keyframe value, silently: a value of a class the type does not take, and any
// value for a pointer slot, leave the bytes as they were. Answers whether it wrote.
bool VXKMV_CopyValue(const KsValue& value, void* address, TVXBaseType type);
