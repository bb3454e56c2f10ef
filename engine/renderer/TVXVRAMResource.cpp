/*
 * Gives uniform access to the VRAM part that GPU resource records of differing types share. A
 * record type registers its type ID first; after that, TVXVRAMResourceGetPart checks a record's
 * type against the registered ones and casts its body to the part, and the getters and setters go
 * through it. A null or unregistered record makes the setters do nothing and the getters answer 0,
 * false or null, so those answers don't tell a refused record from an unset field.
 */
#include "engine/renderer/TVXVRAMResource.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <type_traits>

#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXGPUResources.h"

// Each record type's body begins with the VRAM part, with a layout that puts it at the body's
// address.
template <class Body>
constexpr bool kBeginsWithVRAMPart = std::is_standard_layout_v<Body>&& offsetof(Body, vram) == 0 &&
                                     std::is_same_v<decltype(Body::vram), TVXVRAMResourcePart>;
// TVXVRAMResourceGetPart casts a body pointer straight to the part, which is correct only under
// these conditions. A record type added to the registry belongs in this list too.
static_assert(kBeginsWithVRAMPart<TVXVRAMResourceBody> && kBeginsWithVRAMPart<TVXBufferObjectBody> &&
              kBeginsWithVRAMPart<TVXTextureBody> && kBeginsWithVRAMPart<TVXTextureProxyBody> &&
              kBeginsWithVRAMPart<TVXFXGLSLProgramObjectBody> && kBeginsWithVRAMPart<TVXFXCLKernelObjectBody>);

namespace {

constexpr size_t kMaxVRAMTypes = 16;
// Filled front to back and never cleared, so readers can search it without taking the registration
// lock.
std::array<std::atomic<RfTypeID>, kMaxVRAMTypes> gVRAMTypes{};

bool isVRAMType(RfTypeID type) {
    for (const std::atomic<RfTypeID>& t : gVRAMTypes) {
        RfTypeID known = t.load(std::memory_order_acquire);
        // The first empty slot ends the search: with two types registered, slot 2 is empty and a
        // third type is refused there.
        if (known == kRfNotATypeID) return false;
        if (known == type) return true;
    }
    return false;
}

}  // namespace

void TVXVRAMResourceRegisterType(RfTypeID typeID) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    // The check and the store share one lock, so two threads registering the same type fill one
    // slot, not two.
    if (isVRAMType(typeID)) return;
    for (std::atomic<RfTypeID>& t : gVRAMTypes)
        if (t.load(std::memory_order_relaxed) == kRfNotATypeID) {
            // Pairs with the acquire load in isVRAMType, which reads the slots without the lock.
            t.store(typeID, std::memory_order_release);
            return;
        }
    // A 17th distinct type is dropped, and its records then fail the check in
    // TVXVRAMResourceGetPart.
    TVX_LOG_ERROR("too many VRAM resource types");
}

TVXVRAMResourcePart* TVXVRAMResourceGetPart(RfTypeRef resource) {
    if (!TVX_CHECK_ARGUMENT(resource)) return nullptr;
    if (!TVX_ASSERT(isVRAMType(RfGetTypeID(resource)), "not a VRAM resource")) return nullptr;
    // The part is the first member of each record type's body, so it sits where the body does;
    // the record itself is an instance of its own body type, not of TVXVRAMResourceBody.
    return static_cast<TVXVRAMResourcePart*>(RfInstanceGetBody(resource));
}

uint64_t VXTVX_VRAMResourceGetID(RfTypeRef resource) {
    TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource);
    return part ? part->glName : 0;
}

void TVXVRAMResourceSetID(RfTypeRef resource, uint64_t glName) {
    if (TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource)) part->glName = glName;
}

bool TVXVRAMResourceIsAttachment(RfTypeRef resource) {
    TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource);
    return part && part->attachment;
}

void TVXVRAMResourceSetIsAttachment(RfTypeRef resource, bool attachment) {
    if (TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource)) part->attachment = attachment;
}

RfTypeRef TVXVRAMResourceGetSource(RfTypeRef resource) {
    TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource);
    return part ? part->source : nullptr;
}

void TVXVRAMResourceSetSource(RfTypeRef resource, RfTypeRef source) {
    if (TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource)) part->source = source;
}

TVXRendererContext* TVXVRAMResourceGetRendererContext(RfTypeRef resource) {
    TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource);
    return part ? part->rendererContext : nullptr;
}

void TVXVRAMResourceSetRendererContext(RfTypeRef resource, TVXRendererContext* context) {
    if (TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource)) part->rendererContext = context;
}

void* TVXVRAMResourceGetCLMem(RfTypeRef resource) {
    TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource);
    return part ? part->clMem : nullptr;
}

void TVXVRAMResourceSetCLMem(RfTypeRef resource, void* clMem) {
    if (TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource)) part->clMem = clMem;
}

uint64_t TVXVRAMResourceLockCount(RfTypeRef resource) {
    TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource);
    return part ? part->lockCount : 0;
}

uint64_t TVXVRAMResourceLock(RfTypeRef resource) {
    TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource);
    return part ? ++part->lockCount : 0;
}

uint64_t TVXVRAMResourceUnlock(RfTypeRef resource) {
    TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource);
    if (!part) return 0;
    // The count is unsigned, so a decrement at 0 would wrap to 2^64 - 1 and the record would look
    // locked.
    if (part->lockCount == 0) {
        TVX_LOG_WARNING("unlock not locked ressource\n");
        return 0;
    }
    return --part->lockCount;
}
