#pragma once
// The leading part of every record of a GPU object the engine makes for its data (buffer objects,
// textures, texture proxies, program and kernel objects): list links, so that the resource manager
// can keep records in use order; the engine object the GPU object stands for; a lock count that
// keeps the GPU object alive while outside code uses it; the renderer context that made it; its
// OpenGL name; whether outside code made it and attached it; and the OpenCL memory object that
// shares it, if any. The lock count is changed without a lock, on the rendering thread.

#include <cstdint>

#include "engine/foundation/TVXList.h"

struct TVXRendererContextBody;
using TVXRendererContext = RfInstanceOf<TVXRendererContextBody>;

struct TVXVRAMResourcePart {
    TVXLinkableBody link;
    RfTypeRef source;                     // not retained; set by the resource manager
    uint64_t lockCount;                   // a locked record is never deleted
    TVXRendererContext* rendererContext;  // not retained; cleared when that context dies
    uint64_t glName;                      // or the OpenCL kernel of a kernel object
    uint8_t attachment;                   // made by outside code and attached to engine data
    void* clMem;                          // the OpenCL memory object sharing the GL object, or null
};

// A record whose body begins with the VRAM part (a buffer object, texture or texture proxy).
struct TVXVRAMResourceBody {
    TVXVRAMResourcePart vram;
};
using TVXVRAMResource = RfInstanceOf<TVXVRAMResourceBody>;

// The VRAM part of a record of one of the types above (null, with an assertion, for anything else).
TVXVRAMResourcePart* TVXVRAMResourceGetPart(RfTypeRef resource);

uint64_t VXTVX_VRAMResourceGetID(RfTypeRef resource);
void TVXVRAMResourceSetID(RfTypeRef resource, uint64_t glName);
bool TVXVRAMResourceIsAttachment(RfTypeRef resource);
void TVXVRAMResourceSetIsAttachment(RfTypeRef resource, bool attachment);
RfTypeRef TVXVRAMResourceGetSource(RfTypeRef resource);
void TVXVRAMResourceSetSource(RfTypeRef resource, RfTypeRef source);
TVXRendererContext* TVXVRAMResourceGetRendererContext(RfTypeRef resource);
void TVXVRAMResourceSetRendererContext(RfTypeRef resource, TVXRendererContext* context);
void* TVXVRAMResourceGetCLMem(RfTypeRef resource);
void TVXVRAMResourceSetCLMem(RfTypeRef resource, void* clMem);

uint64_t TVXVRAMResourceLockCount(RfTypeRef resource);
// Adds 1 and answers the new count.
uint64_t TVXVRAMResourceLock(RfTypeRef resource);
// Subtracts 1 when the count is above 0; otherwise warns "unlock not locked ressource\n" and
// leaves it at 0. Answers the new count.
uint64_t TVXVRAMResourceUnlock(RfTypeRef resource);

// Registers a type whose body begins with the VRAM part (the record types do at their first use).
void TVXVRAMResourceRegisterType(RfTypeID typeID);
