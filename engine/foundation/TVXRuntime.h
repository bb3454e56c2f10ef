#pragma once
// The engine's object model: every engine object is an instance of an engine type, registered once
// and lazily into a type-ID slot of its own, whose body starts zero-filled. An engine type is an
// RfInstanceOf<Body> (platform/Rf/RfRuntime.h) with a standard-layout body struct; the type's
// record gives its class name and callbacks (finalize releases what the body owns).
//
// Conventions of every engine function: a name with Create or Copy answers a reference the
// caller owns (Ref<T>); Get answers a borrowed pointer, valid while its owner holds it. Setters
// of object fields retain the new object before releasing the old one and do nothing when it is
// the one already held (TVXRetain accepts null). A type registers its protocol tables
// (TVXProtocols.h) the first time one of its instances is created.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/foundation/TVXLog.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfRuntime.h"
#include "platform/Rf/RfValue.h"

using TVXTypeRecord = RfRuntimeClass;

// What a type is, beyond its record, set when it registers.
enum TVXTypeFlags : uint32_t {
    // The body begins with the entity part (TVXEntity.h): entities and the animations.
    kTVXTypeHasEntityPart = 1u << 0,
    // One of the entity types (RfTypeIsTVXEntity).
    kTVXTypeIsEntity = 1u << 1,
    // The body begins with the link fields of lists (TVXList.h).
    kTVXTypeIsLinkable = 1u << 2,
    // The body begins with the fields of a generic source (TVXGenericSource.h): generic and mesh
    // sources.
    kTVXTypeIsGenericSource = 1u << 3,
};

// The type-ID slot's ID when it is not 0; otherwise registers the record with the runtime, stores
// the new ID in the slot and answers it. Once per slot, whichever thread gets there first. A
// subtype names its parent type: its body must begin with the parent's body, so that an instance
// of it can be used as an instance of the parent (TVXObjectCast).
RfTypeID TVXTypeRegister(std::atomic<RfTypeID>* slot, const TVXTypeRecord* record, uint32_t flags = 0,
                         RfTypeID parent = kRfNotATypeID);
// The flags the type registered with (0 for an unknown type or one of the platform's).
uint32_t TVXTypeGetFlags(RfTypeID typeID);
// The parent type it registered with, or 0.
RfTypeID TVXTypeGetParent(RfTypeID typeID);
// True when `typeID` is `ancestor` or one of its subtypes, at any depth; false when either is 0.
bool TVXTypeIsKindOf(RfTypeID typeID, RfTypeID ancestor);

// The type ID of an engine type, for the types that have subtypes: such a type specialises this
// beside its declaration, so that TVXObjectCast accepts instances of its subtypes.
template <class T>
struct TVXTypeIDOf {
    static RfTypeID get() { return kRfNotATypeID; }
};

// An instance of `typeID` with a zero-filled body of `extraSize` bytes. Above 2^32 − 1 bytes it
// logs "Failed to create instance of type %i. Extra size too large" and answers null; when the
// runtime cannot make it, "Failed to create instance of type %@" and null.
Ref<RfInstance> TVXTypeCreateInstance_(RfAllocatorRef allocator, RfTypeID typeID, uint64_t extraSize);

// An instance of an engine type whose body is a `Body`, value-initialised; null, with the same
// log line, when the runtime cannot make it.
template <class Body>
Ref<RfInstanceOf<Body>> TVXTypeCreateInstance(RfTypeID typeID) {
    static_assert(sizeof(Body) <= UINT32_MAX);
    Ref<RfInstanceOf<Body>> instance = RfRuntimeCreateInstanceOf<Body>(kRfAllocatorDefault, typeID);
    if (!instance) TVX_LOG_ERROR("Failed to create instance of type %@", RfCopyTypeIDDescription(typeID));
    return instance;
}

// Retains a non-null object and answers it; null is answered unchanged.
RfTypeRef TVXRetain(RfTypeRef object);
template <class T>
T* TVXRetain(T* object) {
    if (object) object->retain();
    return object;
}
// Releases a non-null object (the runtime's release must not be given null).
inline void TVXRelease(RfTypeRef object) {
    if (object) object->release();
}
// Stores `value` in a field that holds its object retained: the new object is retained before the
// old one is released, so storing what the field already holds is safe.
template <class T>
void TVXAssignRetained(T*& field, T* value) {
    if (field == value) return;
    TVXRetain(value);
    TVXRelease(field);
    field = value;
}
// Releases what a retained field holds and clears it.
template <class T>
void TVXClearRetained(T*& field) {
    TVXRelease(field);
    field = nullptr;
}
// False when either is null; otherwise the runtime's equality (the type's equal callback).
bool TVXEqual(RfTypeRef a, RfTypeRef b);

// Memory of the engine's bodies. TVXMalloc answers null when the allocation fails, with the
// warning "malloc failed" when warnings are on; TVXFree ignores null.
void* TVXMalloc(size_t byteCount);
void TVXFree(void* memory);

// The engine object of type T behind `object`, which the caller knows to be one (a record
// callback, a protocol entry of that type).
template <class T>
T* TVXSelf(RfTypeRef object) {
    return static_cast<T*>(const_cast<KsObject*>(object));
}
// The engine object of type T behind `object`, or null when it is something else. An instance of a
// registered subtype of T is a T: its body begins with T's body at the same place.
template <class T>
T* TVXObjectCast(RfTypeRef object) {
    if (const T* exact = ksCast<T>(object)) return const_cast<T*>(exact);
    const RfTypeID ancestor = TVXTypeIDOf<T>::get();
    if (ancestor == kRfNotATypeID || !ksCast<RfInstance>(object)) return nullptr;
    if (!TVXTypeIsKindOf(RfGetTypeID(object), ancestor)) return nullptr;
    return reinterpret_cast<T*>(const_cast<KsObject*>(object));
}
