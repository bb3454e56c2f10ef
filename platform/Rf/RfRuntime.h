#pragma once
// The C face of the library's objects, as the 3-D engine uses it: every object is a `KsObject`
// (RfTypeRef is a borrowed pointer to one), reference counted with RfRetain and RfRelease, and
// every object answers a type ID. Types registered at run time (RfRuntimeRegisterClass) get
// instances that are a header followed by a body of their own: either a body of a size chosen at
// each creation (RfRuntimeCreateInstance), or the standard-layout struct `Body` of an
// RfInstanceOf<Body> (RfRuntimeCreateInstanceOf). Either way the body starts zero-filled and the
// type's finalize callback runs exactly once, on the thread that drops the last reference, before
// the memory goes.
//
// A registered type also gets a KsClass record of its name, so names, descriptions and type IDs
// work on both faces. Each type has a few extension slots for the layers above (the engine keeps
// its protocol tables there); a slot is set once and read without a lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

using RfTypeRef = const KsObject*;
using RfTypeID = unsigned long;
using RfIndex = long;
using RfHashCode = unsigned long;
using RfOptionFlags = unsigned long;

// Allocators are accepted for the callers that pass one; every object comes from the one heap.
struct RfAllocator;
using RfAllocatorRef = const RfAllocator*;
inline constexpr RfAllocatorRef kRfAllocatorDefault = nullptr;

// Strings, numbers, booleans, data, dates and the null object are value objects (RfValue.h).
using RfString = KsValueObject;
using RfStringRef = const RfString*;
class RfDictionary;
using RfDictionaryRef = const RfDictionary*;

inline constexpr RfTypeID kRfNotATypeID = 0;

// The record of a type: registered once, kept for the life of the process. Version is 0. Absent
// callbacks take the defaults: identity for equality, the address for the hash, "<Name 0x…>" for
// descriptions, and the format description for the debug one.
struct RfRuntimeClass {
    RfIndex version;
    const char* className;
    void (*init)(RfTypeRef cf);
    RfTypeRef (*copy)(RfAllocatorRef allocator, RfTypeRef cf);
    void (*finalize)(RfTypeRef cf);
    bool (*equal)(RfTypeRef cf1, RfTypeRef cf2);
    RfHashCode (*hash)(RfTypeRef cf);
    Ref<RfString> (*copyFormattingDesc)(RfTypeRef cf, RfDictionaryRef formatOptions);
    Ref<RfString> (*copyDebugDesc)(RfTypeRef cf);
};

// Extension slots per type for the layers above.
inline constexpr unsigned kRfTypeSlotCount = 16;

namespace detail {
struct RfTypeEntry;
// The platform's own types, registered before any other.
enum : RfTypeID {
    kRfNullTypeID = 1,
    kRfBooleanTypeID,
    kRfNumberTypeID,
    kRfStringTypeID,
    kRfDataTypeID,
    kRfDateTypeID,
    kRfArrayTypeID,
    kRfDictionaryTypeID,
    kRfMutableDataTypeID,
};
// The entry of a registered type, or null. Lock-free.
const RfTypeEntry* rfTypeEntry(RfTypeID typeID);
// The registered type of an object that is no RfInstance.
RfTypeID rfTypeIDOfObject(RfTypeRef object);
}  // namespace detail

// The header of every instance of a registered type.
class RfInstance : public KsObject {
public:
    static KsClass* staticClass();
    KsClass* ksClass() const override;

    RfTypeID typeID() const;
    const RfRuntimeClass* runtimeClass() const;
    // The first byte of the body.
    void* body() const { return const_cast<char*>(reinterpret_cast<const char*>(this)) + bodyOffset_; }
    const void* typeSlot(unsigned slot) const;

    // Through the record's callbacks (KsObject's answers when absent).
    bool isEqual(const KsObject* other) const override;
    size_t hash() const override;
    std::string description() const override;
    std::string debugDescription() const;

protected:
    explicit RfInstance(const detail::RfTypeEntry* type) : type_(type) {}
    ~RfInstance() override = default;
    void setBodyOffset(uint32_t offset) { bodyOffset_ = offset; }
    // The type's finalize callback; the most-derived destructor calls it first, while the object
    // is whole.
    void finalize() const;

private:
    const detail::RfTypeEntry* type_;
    uint32_t bodyOffset_ = 0;
};

// An instance whose body is the struct `Body`, value-initialised (all zero) at creation. `Body`
// must not declare a default constructor of its own, so that value-initialisation zero-fills it,
// and its members must not share names with those of RfInstance.
template <class Body>
class RfInstanceOf final : public RfInstance, public Body {
public:
    template <class B>
    friend Ref<RfInstanceOf<B>> RfRuntimeCreateInstanceOf(RfAllocatorRef allocator, RfTypeID typeID);

protected:
    ~RfInstanceOf() override { finalize(); }

private:
    explicit RfInstanceOf(const detail::RfTypeEntry* type) : RfInstance(type), Body() {
        setBodyOffset(static_cast<uint32_t>(reinterpret_cast<const char*>(static_cast<const Body*>(this)) -
                                            reinterpret_cast<const char*>(static_cast<const RfInstance*>(this))));
    }
};

// Registers a type; answers its ID (never 0), or 0 for a null record or one of another version.
// Thread-safe. The record must outlive the process.
RfTypeID RfRuntimeRegisterClass(const RfRuntimeClass* cls);
// The record of a registered type, or null (also for the platform's own types).
const RfRuntimeClass* RfRuntimeGetClassWithTypeID(RfTypeID typeID);

// A new instance of a registered type with a zero-filled body of `extraBytes` bytes, after the
// type's init callback; null for an unknown type, above 2^32 − 1 bytes or when memory runs out.
Ref<RfInstance> RfRuntimeCreateInstance(RfAllocatorRef allocator, RfTypeID typeID, uint64_t extraBytes);

// A new instance whose body is a `Body`, or null for an unknown type or when memory runs out.
template <class Body>
Ref<RfInstanceOf<Body>> RfRuntimeCreateInstanceOf(RfAllocatorRef, RfTypeID typeID) {
    const detail::RfTypeEntry* type = detail::rfTypeEntry(typeID);
    if (!type) return nullptr;
    auto* instance = new (std::nothrow) RfInstanceOf<Body>(type);
    if (!instance) return nullptr;
    Ref<RfInstanceOf<Body>> result = Ref<RfInstanceOf<Body>>::adopt(instance);
    if (const RfRuntimeClass* cls = result->runtimeClass(); cls && cls->init) cls->init(result.get());
    return result;
}

// The body of an instance of a registered type, or null for any other object.
void* RfInstanceGetBody(RfTypeRef object);

// Extension slots: each is set at most once (later values are refused, answering false) and read
// without a lock. The type must be registered; slots of unknown types read as null.
bool RfRuntimeSetTypeSlot(RfTypeID typeID, unsigned slot, const void* value);
const void* RfRuntimeGetTypeSlot(RfTypeID typeID, unsigned slot);
// The slot of an object's type (null object: null).
const void* RfGetTypeSlot(RfTypeRef object, unsigned slot);

// Reference counting. RfRetain of null answers null; RfRelease of null is logged and ignored.
RfTypeRef RfRetain(RfTypeRef object);
void RfRelease(RfTypeRef object);
RfIndex RfGetRetainCount(RfTypeRef object);

// The type of any object: registered types, the platform's values and collections (RfValue.h,
// RfArray.h, RfDictionary.h), and every other class (a type of its own per KsClass, made on
// first use). 0 for null.
inline RfTypeID RfGetTypeID(RfTypeRef object) {
    if (!object) return kRfNotATypeID;
    if (const RfInstance* instance = ksCast<RfInstance>(object)) return instance->typeID();
    return detail::rfTypeIDOfObject(object);
}

// Equality through the type's callback (identity by default); two nulls are equal, null and an
// object are not.
bool RfEqual(RfTypeRef a, RfTypeRef b);
// 0 for null.
RfHashCode RfHash(RfTypeRef object);
// The debug description; "(null)" for null.
Ref<RfString> RfCopyDescription(RfTypeRef object);
// The registered name of a type, or null for an unknown one.
Ref<RfString> RfCopyTypeIDDescription(RfTypeID typeID);
