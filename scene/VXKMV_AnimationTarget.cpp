/*
 * Engine values are moved between raw memory and value objects, with the base type choosing the
 * conversion. Reading goes through VXKMV_BoxValue and writing through
 * VXKMV_AnimationTargetCopyValueToAddress, which checks that a value fits before it changes any
 * byte. Object slots take an extra step in the get and set functions, because the slot holds a
 * pointer whose reference count has to be looked after. VXKMV_CopyValue is a separate, silent path
 * for keyframe data, with its own rules for null and for the small types.
 */
#include "scene/VXKMV_AnimationTarget.h"

#include <cstring>

#include "engine/core/TVXColor.h"
#include "engine/core/TVXImage.h"
#include "platform/Dy/DyColor.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Material.h"

namespace {

// Copying with memcpy means the address needs no particular alignment and no object of type T
// behind it. The caller answers for sizeof(T) readable bytes.
template <class T>
T read(const void* bytes) {
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// Counterpart of read. The number of bytes written follows from T, so call sites with a converted
// value cast it, or name T, to match the width of the slot.
template <class T>
void write(void* address, const T& v) {
    std::memcpy(address, &v, sizeof v);
}

// Components are doubles in the colour object and floats in the engine. If the value is not a
// DyColor, out is left untouched.
bool colorComponents(const KsValue& value, TVXColor4* out) {
    const auto* color = value.getIfObject<DyColor>();
    if (!color) return false;
    double rgba[4];
    color->getRGBA(rgba);
    *out = {float(rgba[0]), float(rgba[1]), float(rgba[2]), float(rgba[3])};
    return true;
}

// Each type that can reach the refusal message in VXKMV_AnimationTargetCopyValueToAddress has a
// name here, since the result is formatted with %s. A new case there that ends in break needs a
// name here too.
const char* typeName(TVXBaseType type) {
    switch (type) {
        case kTVXBaseTypeFloat: return "float";
        case kTVXBaseTypeInt: return "integer";
        case kTVXBaseTypeBool: return "boolean";
        case kTVXBaseTypeVector3: return "vec3";
        case kTVXBaseTypeVector4: return "vec4";
        case kTVXBaseTypeMatrix4x4: return "matrix4x4";
        case kTVXBaseTypeColor4: return "color4";
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeTVXFloat: return "double";
        default: return nullptr;
    }
}

// The engine image a value stands for, or null.
Ref<KsObject> engineImageOf(const KsValue& value) {
    KsObject* o = value.getIfObject();
    return o && RfGetTypeID(o) == TVXImageGetTypeID() ? Ref<KsObject>(o) : nullptr;
}

}  // namespace

KsValue VXKMV_BoxValue(const void* bytes, TVXBaseType type, bool logUnknown) {
    if (!bytes) return KsValue();
    switch (type) {
        case kTVXBaseTypeFloat: return KsValue(read<float>(bytes));
        case kTVXBaseTypeInt: return KsValue(static_cast<long long>(read<int32_t>(bytes)));
        case kTVXBaseTypeBool: return KsValue(read<uint8_t>(bytes) != 0);
        // Read as signed char, so the byte 0xFF boxes as -1, while kTVXBaseTypeUInt8 boxes the
        // same byte as 255.
        case kTVXBaseTypeChar: return KsValue(static_cast<long long>(read<signed char>(bytes)));
        case kTVXBaseTypePointer: return KsValue::pointer(read<const void*>(bytes));
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeTVXFloat: return KsValue(read<double>(bytes));
        case kTVXBaseTypeVector2: return VXKMV_ValueWithTVXVector2(read<TVXVector2>(bytes));
        case kTVXBaseTypeVector3: return VXKMV_ValueWithTVXVector3(read<TVXVector3>(bytes));
        case kTVXBaseTypeVector4: return VXKMV_ValueWithTVXVector4(read<TVXVector4>(bytes));
        case kTVXBaseTypeMatrix4x4: return VXKMV_ValueWithTVXMatrix4x4(read<TVXMatrix4x4>(bytes));
        case kTVXBaseTypeColor4: return KsValue(Ref<DyColor>(VXKMV_ColorWithTVXColor4(read<TVXColor4>(bytes))));
        case kTVXBaseTypeUInt8: return KsValue(static_cast<long long>(read<uint8_t>(bytes)));
        default:
            if (logUnknown) VXKMV_LOG_ERR("VXKMV_AnimationTargetGetValue unknown type (%d)", static_cast<int>(type));
            return KsValue();
    }
}

KsValue VXKMV_AnimationTargetGetValue(TVXAnimationTarget* target) {
    if (!target) return KsValue();
    void* address = TVXAnimationTargetGetTargetAddress(target);
    // The address of an object slot leads to a pointer and not to the value itself, so that
    // pointer is read out first. A slot without an address or with a null pointer answers null,
    // with no log entry.
    if (TVXAnimationTargetGetTypeSemantic(target) == kTVXTypeSemanticObjectReference) {
        if (!address) return KsValue();
        auto* object = static_cast<KsObject*>(read<void*>(address));
        return object ? KsValue(Ref<KsObject>(object)) : KsValue();
    }
    if (!address) {
        VXKMV_LOG_ERR("VXKMV_AnimationTargetGetValue unknown type (%d)",
                      static_cast<int>(TVXAnimationTargetGetBaseType(target)));
        return KsValue();
    }
    return VXKMV_BoxValue(address, TVXAnimationTargetGetBaseType(target));
}

bool VXKMV_AnimationTargetSetValue(TVXAnimationTarget* target, const KsValue& value) {
    if (!target) return false;
    void* address = TVXAnimationTargetGetTargetAddress(target);
    if (!address) return false;
    const TVXTypeSemantic semantic = TVXAnimationTargetGetTypeSemantic(target);
    if (semantic != kTVXTypeSemanticObjectReference)
        return VXKMV_AnimationTargetCopyValueToAddress(value, TVXAnimationTargetGetBaseType(target), semantic, address);
    // The pointer goes to a local slot first, so a refused value leaves the target as it was. made
    // keeps a newly created image alive until the target's slot has its own reference.
    void* slot = nullptr;
    Ref<KsObject> made;
    if (!VXKMV_AnimationTargetCopyValueToAddress(value, TVXAnimationTargetGetBaseType(target), semantic, &slot, &made))
        return false;
    auto* added = static_cast<KsObject*>(slot);
    auto* old = static_cast<KsObject*>(read<void*>(address));
    // Retaining before releasing matters when the same object is set again: its count goes up
    // before it comes down and cannot reach zero in between.
    if (added) added->retain();
    write<void*>(address, added);
    if (old) old->release();
    return true;
}

bool VXKMV_AnimationTargetCopyValueToAddress(const KsValue& value, TVXBaseType type, TVXTypeSemantic semantic,
                                             void* address, Ref<KsObject>* keep) {
    if (!address) return false;
    // In the cases that set it, accepted is both the condition for the write and the return value,
    // so a refused value leaves the address unchanged.
    bool accepted = false;
    switch (type) {
        case kTVXBaseTypeFloat:
            if ((accepted = value.isNumeric())) write(address, value.floatValue());
            break;
        case kTVXBaseTypeInt:
            if ((accepted = value.isNumeric())) write(address, static_cast<int32_t>(value.integerValue()));
            break;
        case kTVXBaseTypeBool:
            if ((accepted = value.isNumeric())) write<uint8_t>(address, value.boolValue() ? 1 : 0);
            break;
        case kTVXBaseTypePointer: {
            // Only an engine image goes into an object slot; a number is never taken as an address.
            if (semantic != kTVXTypeSemanticObjectReference) return false;
            Ref<KsObject> image = engineImageOf(value);
            // An image is made only if keep can own it. Otherwise it would be released on return
            // and leave a dangling pointer in the slot.
            if (!image && keep) image = VXKMV_MaterialProperty::createTVXImageFromImage(value);
            if (!image) return false;
            // Has to come before the move, after which image no longer holds the pointer.
            write<const void*>(address, image.get());
            if (keep) *keep = std::move(image);
            return true;
        }
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeTVXFloat:
            if ((accepted = value.isNumeric())) write(address, value.doubleValue());
            break;
        case kTVXBaseTypeVector3: {
            TVXVector3 v;
            if ((accepted = VXKMV_ValueGetTVXVector3(value, &v))) write(address, v);
            break;
        }
        case kTVXBaseTypeVector4: {
            TVXVector4 v;
            if ((accepted = VXKMV_ValueGetTVXVector4(value, &v))) write(address, v);
            break;
        }
        case kTVXBaseTypeMatrix4x4: {
            TVXMatrix4x4 m;
            if ((accepted = VXKMV_ValueGetTVXMatrix4x4(value, &m))) write(address, m);
            break;
        }
        case kTVXBaseTypeColor4: {
            TVXColor4 c;
            if ((accepted = colorComponents(value, &c))) write(address, c);
            break;
        }
        // kTVXBaseTypeVector2, kTVXBaseTypeChar and kTVXBaseTypeUInt8 end up here, although
        // VXKMV_CopyValue accepts them.
        default:
            VXKMV_LOG_ERR("_KMVAnimationTargetCopyValueToAddress unknown value: %@ for type %d", value,
                          static_cast<int>(type));
            return false;
    }
    if (!accepted)
        VXKMV_LOG_ERR("_KMVAnimationTargetCopyValueToAddress unknown value: %@ for type %s", value, typeName(type));
    return accepted;
}

// Null is treated by kind: vectors and matrices take it as all zeros and report success, whereas a
// colour refuses it. The scalar types write only if the value is numeric.
bool VXKMV_CopyValue(const KsValue& value, void* address, TVXBaseType type) {
    if (!address) return false;
    const bool number = value.isNumeric();
    switch (type) {
        case kTVXBaseTypeFloat:
            if (number) write(address, value.floatValue());
            return number;
        case kTVXBaseTypeInt:
            if (number) write(address, static_cast<int32_t>(value.integerValue()));
            return number;
        case kTVXBaseTypeBool:
            if (number) write<uint8_t>(address, value.boolValue() ? 1 : 0);
            return number;
        case kTVXBaseTypeChar:
            if (number) write(address, static_cast<signed char>(value.integerValue()));
            return number;
        case kTVXBaseTypeUInt8:
            // The cast keeps the low 8 bits, so 300 is stored as 44.
            if (number) write(address, static_cast<uint8_t>(value.integerValue()));
            return number;
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeTVXFloat:
            if (number) write(address, value.doubleValue());
            return number;
        case kTVXBaseTypeVector2: {
            // Zeroed up front because a null value skips the getter and is written as it stands.
            // The other vector cases and the matrix do the same.
            TVXVector2 v{};
            if (!value.isNull() && !VXKMV_ValueGetTVXVector2(value, &v)) return false;
            write(address, v);
            return true;
        }
        case kTVXBaseTypeVector3: {
            TVXVector3 v{};
            if (!value.isNull() && !VXKMV_ValueGetTVXVector3(value, &v)) return false;
            write(address, v);
            return true;
        }
        case kTVXBaseTypeVector4: {
            TVXVector4 v{};
            if (!value.isNull() && !VXKMV_ValueGetTVXVector4(value, &v)) return false;
            write(address, v);
            return true;
        }
        case kTVXBaseTypeMatrix4x4: {
            TVXMatrix4x4 m{};
            if (!value.isNull() && !VXKMV_ValueGetTVXMatrix4x4(value, &m)) return false;
            write(address, m);
            return true;
        }
        case kTVXBaseTypeColor4: {
            TVXColor4 c;
            if (!colorComponents(value, &c)) return false;
            write(address, c);
            return true;
        }
        default: return false;
    }
}
