/*
 * Registers engine types with the platform runtime, creates their instances and wraps retaining,
 * comparing and raw memory. A type's ID is cached in a slot the caller provides, while its flags
 * and parent ID live in the runtime's own type entry as integers stored in pointer slots. The kind
 * check climbs those parent entries, so it knows a subtype only when a parent was named at
 * registration.
 */
#include "engine/foundation/TVXRuntime.h"

#include <cstdlib>
#include <mutex>

#include "engine/foundation/TVXTypeSlots.h"

RfTypeID TVXTypeRegister(std::atomic<RfTypeID>* slot, const TVXTypeRecord* record, uint32_t flags, RfTypeID parent) {
    if (!slot) return kRfNotATypeID;
    RfTypeID id = slot->load(std::memory_order_acquire);
    if (id != kRfNotATypeID) return id;
    // One lock for every first registration: a type registers once even when two threads make
    // its first instances at the same moment.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    // The mutex already orders this load after another thread's store, so relaxed is enough. It
    // catches a thread that waited here while the type was being registered.
    id = slot->load(std::memory_order_relaxed);
    if (id != kRfNotATypeID) return id;
    id = RfRuntimeRegisterClass(record);
    if (id != kRfNotATypeID && flags)
        RfRuntimeSetTypeSlot(id, kTVXTypeSlotFlags, reinterpret_cast<const void*>(static_cast<uintptr_t>(flags)));
    if (id != kRfNotATypeID && parent != kRfNotATypeID)
        RfRuntimeSetTypeSlot(id, kTVXTypeSlotParent, reinterpret_cast<const void*>(static_cast<uintptr_t>(parent)));
    // The ID is published last: a thread whose acquire load sees it also sees the flags and parent
    // set above. A failed registration stores kRfNotATypeID again, so the next call retries.
    slot->store(id, std::memory_order_release);
    return id;
}

uint32_t TVXTypeGetFlags(RfTypeID typeID) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(RfRuntimeGetTypeSlot(typeID, kTVXTypeSlotFlags)));
}

RfTypeID TVXTypeGetParent(RfTypeID typeID) {
    return static_cast<RfTypeID>(reinterpret_cast<uintptr_t>(RfRuntimeGetTypeSlot(typeID, kTVXTypeSlotParent)));
}

bool TVXTypeIsKindOf(RfTypeID typeID, RfTypeID ancestor) {
    if (ancestor == kRfNotATypeID) return false;
    // A parent registers before its subtype, so the chain ends; the bound only guards a slot set wrongly.
    for (int depth = 0; typeID != kRfNotATypeID && depth < 64; ++depth, typeID = TVXTypeGetParent(typeID))
        if (typeID == ancestor) return true;
    return false;
}

Ref<RfInstance> TVXTypeCreateInstance_(RfAllocatorRef allocator, RfTypeID typeID, uint64_t extraSize) {
    if (extraSize > UINT32_MAX) {
        TVX_LOG_ERROR("Failed to create instance of type %i. Extra size too large", static_cast<int>(typeID));
        return nullptr;
    }
    Ref<RfInstance> instance = RfRuntimeCreateInstance(allocator, typeID, extraSize);
    if (!instance) TVX_LOG_ERROR("Failed to create instance of type %@", RfCopyTypeIDDescription(typeID));
    return instance;
}

RfTypeRef TVXRetain(RfTypeRef object) { return RfRetain(object); }

bool TVXEqual(RfTypeRef a, RfTypeRef b) { return a && b && RfEqual(a, b); }

void* TVXMalloc(size_t byteCount) {
    void* memory = std::malloc(byteCount);
    if (!memory) TVX_LOG_WARNING("malloc failed");
    return memory;
}

void TVXFree(void* memory) { std::free(memory); }
