/*
 * Gives every object a type ID and runs the behaviour that a type's record supplies. A
 * process-wide registry maps IDs to entries; each instance points straight at its entry and
 * reaches its callbacks through it. Registration and the first look-up of an unregistered class
 * add entries under a lock, while look-ups by ID read the table without one. Entries are never
 * removed, so pointers to them stay valid. A type must be registered before instances of it are
 * created.
 */
#include "platform/Rf/RfRuntime.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/Sys/SysLog.h"

namespace detail {

// Everything but the slots is filled in before the entry is published and stays fixed afterwards,
// which is why readers need no lock. The record is null for built-in types and for classes entered
// on first look-up.
struct RfTypeEntry {
    RfTypeID id = kRfNotATypeID;
    std::string name;
    const RfRuntimeClass* cls = nullptr;
    KsClass* ksClass = nullptr;
    std::atomic<const void*> slots[kRfTypeSlotCount] = {};
};

}  // namespace detail

namespace {

using detail::RfTypeEntry;

// Type IDs index a fixed table, so that a look-up is one load without a lock.
constexpr RfTypeID kMaxTypes = RfTypeID(1) << 14;

// The lock guards the next ID, the class map and additions to the table. Position 0 stays null, as
// 0 means no type.
struct Registry {
    std::mutex lock;
    RfTypeID next = 1;
    std::atomic<RfTypeEntry*> entries[kMaxTypes] = {};
    // The types of classes that are not registered through the runtime.
    std::unordered_map<const KsClass*, RfTypeID> byClass;

    // Runs while the registry's static pointer is being initialised, so nothing called here may
    // call registry(). The value types share one class and differ only by ID.
    Registry() {
        const struct {
            RfTypeID id;
            const char* name;
            KsClass* cls;
        } builtIns[] = {
            {detail::kRfNullTypeID, "RfNull", KsValueObject::staticClass()},
            {detail::kRfBooleanTypeID, "RfBoolean", KsValueObject::staticClass()},
            {detail::kRfNumberTypeID, "RfNumber", KsValueObject::staticClass()},
            {detail::kRfStringTypeID, "RfString", KsValueObject::staticClass()},
            {detail::kRfDataTypeID, "RfData", KsValueObject::staticClass()},
            {detail::kRfDateTypeID, "RfDate", KsValueObject::staticClass()},
            {detail::kRfArrayTypeID, "RfArray", KsClass::define("RfArray", RfInstance::staticClass())},
            {detail::kRfDictionaryTypeID, "RfDictionary", KsClass::define("RfDictionary", RfInstance::staticClass())},
            {detail::kRfMutableDataTypeID, "RfMutableData",
             KsClass::define("RfMutableData", RfInstance::staticClass())},
        };
        for (const auto& b : builtIns) {
            auto* e = new RfTypeEntry;
            e->id = b.id;
            e->name = b.name;
            e->ksClass = b.cls;
            entries[b.id].store(e, std::memory_order_release);
            // The list must stay in ascending order: the last ID, 9, leaves 10 for the first type
            // added later.
            next = b.id + 1;
        }
    }

    // Under the lock.
    RfTypeEntry* add(std::string name, const RfRuntimeClass* cls, KsClass* ksClass) {
        if (next >= kMaxTypes) {
            SysLog(KsLogLevel::Error, "RfRuntime: no type IDs left for " + name);
            return nullptr;
        }
        auto* e = new RfTypeEntry;
        e->id = next++;
        e->name = std::move(name);
        e->cls = cls;
        e->ksClass = ksClass;
        // Published last, with release order, so a reader that sees the pointer also sees the
        // filled entry.
        entries[e->id].store(e, std::memory_order_release);
        return e;
    }
};

// Made on first use and kept for the life of the process: objects may still be released while
// the process exits.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// An instance whose body follows the header in the same allocation.
class RfPlainInstance final : public RfInstance {
public:
    // Rounds the header up to a multiple of 16 to keep the body aligned: 40 bytes would become (40
    // + 15) & ~15 = 48.
    static constexpr size_t kHeaderSize = (sizeof(RfInstance) + 15) & ~size_t(15);

    static RfPlainInstance* make(const RfTypeEntry* type, size_t extraBytes) {
        // Zeroed by the allocator: a large body costs no memory until it is written.
        void* memory = std::calloc(1, kHeaderSize + extraBytes);
        if (!memory) return nullptr;
        // Placement construction touches the header only, so the body keeps its zeros.
        return new (memory) RfPlainInstance(type);
    }
    // The memory came from calloc, so deleting through the virtual destructor has to end in free.
    static void operator delete(void* memory) { std::free(memory); }

protected:
    ~RfPlainInstance() override { finalize(); }

private:
    explicit RfPlainInstance(const RfTypeEntry* type) : RfInstance(type) { setBodyOffset(kHeaderSize); }
};
// A member added to this class could push it into the body's space; this stops the build if so.
static_assert(sizeof(RfPlainInstance) <= RfPlainInstance::kHeaderSize);
// The allocator's alignment is the body's.
static_assert(alignof(std::max_align_t) >= 16);

std::string textOf(const Ref<RfString>& s) {
    if (!s) return {};
    if (const std::string* text = s->value().getIfString()) return *text;
    return s->value().description();
}

}  // namespace

namespace detail {

const RfTypeEntry* rfTypeEntry(RfTypeID typeID) {
    if (typeID == kRfNotATypeID || typeID >= kMaxTypes) return nullptr;
    return registry().entries[typeID].load(std::memory_order_acquire);
}

// Instances know their type, and simple values are told apart by the kind they hold. Anything
// else, including value objects of other kinds, gets a type for its class.
RfTypeID rfTypeIDOfObject(RfTypeRef object) {
    if (!object) return kRfNotATypeID;
    if (const RfInstance* instance = ksCast<RfInstance>(object)) return instance->typeID();
    if (const KsValueObject* v = ksCast<KsValueObject>(object)) {
        switch (v->value().type()) {
            case KsValueType::Null: return kRfNullTypeID;
            case KsValueType::Boolean: return kRfBooleanTypeID;
            case KsValueType::Number: return kRfNumberTypeID;
            case KsValueType::String: return kRfStringTypeID;
            case KsValueType::Data: return kRfDataTypeID;
            case KsValueType::Date: return kRfDateTypeID;
            default: break;
        }
    }
    KsClass* cls = object->ksClass();
    Registry& r = registry();
    // Held across both the search and the addition, so two threads meeting a class for the first
    // time cannot give it two IDs.
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.byClass.find(cls);
    if (it != r.byClass.end()) return it->second;
    RfTypeEntry* e = r.add(cls->name(), nullptr, cls);
    if (!e) return kRfNotATypeID;
    r.byClass.emplace(cls, e->id);
    return e->id;
}

}  // namespace detail

KsClass* RfInstance::staticClass() {
    static KsClass* record = KsClass::define("RfInstance", KsObject::staticClass());
    return record;
}

KsClass* RfInstance::ksClass() const { return type_->ksClass; }

RfTypeID RfInstance::typeID() const { return type_->id; }

const RfRuntimeClass* RfInstance::runtimeClass() const { return type_->cls; }

const void* RfInstance::typeSlot(unsigned slot) const {
    return slot < kRfTypeSlotCount ? type_->slots[slot].load(std::memory_order_acquire) : nullptr;
}

// The equal callback only ever receives two objects of the same type. Without one, distinct
// objects are unequal.
bool RfInstance::isEqual(const KsObject* other) const {
    if (other == this) return true;
    const RfInstance* o = ksCast<RfInstance>(other);
    if (!o || o->type_ != type_) return false;
    return type_->cls && type_->cls->equal && type_->cls->equal(this, o);
}

// A record with an equal callback needs a matching hash callback, since equal objects would
// otherwise hash by address and be missed in hashed collections.
size_t RfInstance::hash() const {
    if (type_->cls && type_->cls->hash) return type_->cls->hash(this);
    return KsObject::hash();
}

std::string RfInstance::description() const {
    if (type_->cls && type_->cls->copyFormattingDesc) return textOf(type_->cls->copyFormattingDesc(this, nullptr));
    return KsObject::description();
}

std::string RfInstance::debugDescription() const {
    if (type_->cls && type_->cls->copyDebugDesc) return textOf(type_->cls->copyDebugDesc(this));
    // This call is virtual, so a class that overrides description(), such as RfMutableData, also
    // answers here.
    return description();
}

void RfInstance::finalize() const {
    if (type_->cls && type_->cls->finalize) type_->cls->finalize(this);
}

// Each successful call makes a new type, even for the same record, so callers should register once
// and keep the ID. The record is stored by pointer, not copied.
RfTypeID RfRuntimeRegisterClass(const RfRuntimeClass* cls) {
    if (!cls || cls->version != 0 || !cls->className) return kRfNotATypeID;
    // The class table has a lock of its own: take it before this one, never inside.
    KsClass* ksClass = KsClass::define(cls->className, RfInstance::staticClass());
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    RfTypeEntry* e = r.add(cls->className, cls, ksClass);
    return e ? e->id : kRfNotATypeID;
}

const RfRuntimeClass* RfRuntimeGetClassWithTypeID(RfTypeID typeID) {
    const RfTypeEntry* e = detail::rfTypeEntry(typeID);
    return e ? e->cls : nullptr;
}

Ref<RfInstance> RfRuntimeCreateInstance(RfAllocatorRef, RfTypeID typeID, uint64_t extraBytes) {
    const RfTypeEntry* type = detail::rfTypeEntry(typeID);
    // Types without a record are refused, which keeps built-in types from being created as plain
    // instances.
    if (!type || !type->cls || extraBytes > UINT32_MAX) return nullptr;
    RfPlainInstance* instance = RfPlainInstance::make(type, static_cast<size_t>(extraBytes));
    if (!instance) return nullptr;
    // The reference takes ownership before init runs, so the callback sees a counted object with
    // its zeroed body in place.
    Ref<RfInstance> result = Ref<RfInstance>::adopt(instance);
    if (type->cls->init) type->cls->init(result.get());
    return result;
}

void* RfInstanceGetBody(RfTypeRef object) {
    const RfInstance* instance = ksCast<RfInstance>(object);
    return instance ? instance->body() : nullptr;
}

bool RfRuntimeSetTypeSlot(RfTypeID typeID, unsigned slot, const void* value) {
    const RfTypeEntry* e = detail::rfTypeEntry(typeID);
    if (!e || slot >= kRfTypeSlotCount) return false;
    const void* expected = nullptr;
    // Succeeds only while the slot is null, so of two racing callers just one gets true. Storing
    // null into an empty slot also succeeds but leaves it open for a later value.
    return const_cast<RfTypeEntry*>(e)->slots[slot].compare_exchange_strong(expected, value, std::memory_order_acq_rel);
}

const void* RfRuntimeGetTypeSlot(RfTypeID typeID, unsigned slot) {
    const RfTypeEntry* e = detail::rfTypeEntry(typeID);
    if (!e || slot >= kRfTypeSlotCount) return nullptr;
    // Acquire order pairs with the exchange above: what was written to a table before it was set
    // is visible to whoever reads its pointer.
    return e->slots[slot].load(std::memory_order_acquire);
}

const void* RfGetTypeSlot(RfTypeRef object, unsigned slot) {
    if (!object) return nullptr;
    if (const RfInstance* instance = ksCast<RfInstance>(object)) return instance->typeSlot(slot);
    // Objects without a type entry of their own go through their type ID, which may take the lock
    // and register their class.
    return RfRuntimeGetTypeSlot(detail::rfTypeIDOfObject(object), slot);
}

RfTypeRef RfRetain(RfTypeRef object) {
    if (object) object->retain();
    return object;
}

void RfRelease(RfTypeRef object) {
    if (!object) {
        SysLog(KsLogLevel::Error, "RfRelease: a null object cannot be released");
        return;
    }
    object->release();
}

RfIndex RfGetRetainCount(RfTypeRef object) { return object ? static_cast<RfIndex>(object->retainCount()) : 0; }

bool RfEqual(RfTypeRef a, RfTypeRef b) {
    // Also settles the case of two nulls. Otherwise the first object's type decides.
    if (a == b) return true;
    return a && b && a->isEqual(b);
}

RfHashCode RfHash(RfTypeRef object) { return object ? static_cast<RfHashCode>(object->hash()) : 0; }

Ref<RfString> RfCopyDescription(RfTypeRef object) {
    if (!object) return makeRef<RfString>(KsValue("(null)"));
    // debugDescription() belongs to RfInstance and is not virtual, so the cast must come before
    // the general description.
    if (const RfInstance* instance = ksCast<RfInstance>(object))
        return makeRef<RfString>(KsValue(instance->debugDescription()));
    return makeRef<RfString>(KsValue(object->description()));
}

Ref<RfString> RfCopyTypeIDDescription(RfTypeID typeID) {
    const RfTypeEntry* e = detail::rfTypeEntry(typeID);
    return e ? makeRef<RfString>(KsValue(e->name)) : nullptr;
}
