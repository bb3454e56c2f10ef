#pragma once
// The records of the GPU objects a renderer context makes: buffer objects (vertex or index data),
// textures, texture proxies (textures that outside code renders on demand), image proxies (images
// whose textures come from outside code) and framebuffer objects with their attachments. They hold
// state only and make no OpenGL call: the renderer context creates, fills, binds and deletes the GL
// objects, and the resource manager keeps them resident per share group.

#include <cstdint>

#include "engine/core/TVXTextureSampler.h"
#include "engine/renderer/TVXVRAMResource.h"

// The engine context a texture proxy renders for; made by the engine-context layer.
struct TVXEngineContextBody;
using TVXEngineContext = RfInstanceOf<TVXEngineContextBody>;
// A block of a shared heap buffer (TVXCustomAllocator.h): its first two words are the byte offset
// inside the heap buffer and the byte size.
struct TVXMemoryBlock;
struct TVXRectanglePackerBody;
using TVXRectanglePacker = RfInstanceOf<TVXRectanglePackerBody>;

// --- buffer objects --------------------------------------------------------------------------

enum TVXBufferObjectTarget : uint32_t {
    kTVXBufferObjectTargetVertices = 0,  // GL_ARRAY_BUFFER
    kTVXBufferObjectTargetIndexes = 1,   // GL_ELEMENT_ARRAY_BUFFER
};

struct TVXBufferObjectBody {
    TVXVRAMResourcePart vram;
    uint32_t target;
    TVXMemoryBlock* memoryBlock;  // with a block, the GL name is the heap buffer's
    uint8_t deleteWhenDone;       // false: deleting the record leaves the GL buffer alone
};
using TVXBufferObject = RfInstanceOf<TVXBufferObjectBody>;

RfTypeID TVXBufferObjectGetTypeID();
Ref<TVXBufferObject> VXTVX_BufferObjectCreate(uint32_t glName, uint32_t target, bool deleteWhenDone);
// Releases the OpenCL memory made for the buffer's GL object, if any (also when the buffer dies).
void TVXBufferObjectReleaseCLMem(TVXBufferObject* buffer);
uint32_t TVXBufferObjectGetBufferID(TVXBufferObject* bufferObject);
uint32_t TVXBufferObjectGetTarget(TVXBufferObject* bufferObject);
// The byte offset of the object's data inside its GL buffer: that of its block, else 0.
uint64_t TVXBufferObjectGetOffset(TVXBufferObject* bufferObject);

// --- textures --------------------------------------------------------------------------------

struct TVXTextureBody {
    TVXVRAMResourcePart vram;
    double width, height;
    double offsetX, offsetY;  // origin inside an atlas texture; (0, 0) for a texture of its own
    uint8_t mipmapped;        // false: the sampler's mip filter is ignored
    uint32_t targetMode;      // the GL target of the texture, 0 while unset
    uint32_t format;          // internal format (sized), pixel format (image), 0 (compressed)
    uint64_t appliedSamplerHash;
    // The wrap and filter settings last applied (S, T, P, min, mag, mip): the hash alone can be
    // equal for samplers that differ.
    uint32_t appliedSamplerSettings[6];
    TVXRectanglePacker* packer;  // not retained
    void* clientStorage;         // non-zero when the GL texture reads the image's memory in place
};
using TVXTexture = RfInstanceOf<TVXTextureBody>;

RfTypeID TVXTextureGetTypeID();
Ref<TVXTexture> VXTVX_TextureCreate();
void TVXTextureGetSize(TVXTexture* texture, double* width, double* height);
void VXTVX_TextureSetSize(TVXTexture* texture, double width, double height);
void TVXTextureGetOffset(TVXTexture* texture, double* x, double* y);
void TVXTextureSetOffset(TVXTexture* texture, double x, double y);
uint32_t TVXTextureGetID(TVXTexture* texture);
void VXTVX_TextureSetID(TVXTexture* texture, uint32_t glName, uint32_t targetMode);
uint32_t VXTVX_TextureGetTargetMode(TVXTexture* texture);
uint32_t TVXTextureGetFormat(TVXTexture* texture);
void TVXTextureSetFormat(TVXTexture* texture, uint32_t format);
void* TVXTextureGetClientStorage(TVXTexture* texture);
void TVXTextureSetClientStorage(TVXTexture* texture, void* storage);
TVXRectanglePacker* TVXTextureGetPacker(TVXTexture* texture);
void TVXTextureSetPacker(TVXTexture* texture, TVXRectanglePacker* packer);
bool TVXTextureIsAttachment(TVXTexture* texture);
bool TVXTextureIsMipmapped(TVXTexture* texture);
void TVXTextureSetMipmapped(TVXTexture* texture, bool mipmapped);

// --- texture proxies -------------------------------------------------------------------------

struct TVXTextureProxyCallbacks {
    // The texture to sample this frame, not retained for the caller.
    TVXTexture* (*getTexture)(TVXEngineContext* engineContext, RfTypeRef source, TVXTextureSampler* sampler);
    // Lets the source drop what it made for that renderer context.
    void (*cleanup)(TVXRendererContext* rendererContext, RfTypeRef source);
};

struct TVXTextureProxyBody {
    TVXVRAMResourcePart vram;
    TVXTextureProxyCallbacks callbacks;
    RfTypeRef source;  // retained
};
using TVXTextureProxy = RfInstanceOf<TVXTextureProxyBody>;

RfTypeID TVXTextureProxyGetTypeID();
Ref<TVXTextureProxy> TVXTextureProxyCreate();
// Copies both entries; null clears both.
void TVXTextureProxySetCallbacks(TVXTextureProxy* proxy, const TVXTextureProxyCallbacks* callbacks);
TVXTextureProxyCallbacks* TVXTextureProxyGetCallbacks(TVXTextureProxy* proxy);
void TVXTextureProxySetSource(TVXTextureProxy* proxy, RfTypeRef source);
RfTypeRef TVXTextureProxyGetSource(TVXTextureProxy* proxy);
TVXTexture* TVXTextureProxyGetTexture(TVXTextureProxy* proxy, TVXEngineContext* engineContext,
                                      TVXTextureSampler* sampler);

// --- image proxies ---------------------------------------------------------------------------

using TVXImageProxyCopyTextureProxyCallback = Ref<TVXTextureProxy> (*)(TVXRendererContext* rendererContext,
                                                                       TVXTextureSampler* sampler, RfTypeRef source);
using TVXImageProxyBooleanCallback = bool (*)(RfTypeRef source);

struct TVXImageProxyBody {
    TVXImageProxyCopyTextureProxyCallback copyTextureProxy;
    TVXImageProxyBooleanCallback isOpaque;
    TVXImageProxyBooleanCallback isPremultiplied;
    RfTypeRef source;  // retained
};
using TVXImageProxy = RfInstanceOf<TVXImageProxyBody>;

RfTypeID TVXImageProxyGetTypeID();
// A dying image proxy posts kTVXNotificationImageProxyWillDie on the process-local centre (its
// address as a number) before it releases its source.
Ref<TVXImageProxy> TVXImageProxyCreate();
void TVXImageProxySetCallbacks(TVXImageProxy* proxy, TVXImageProxyCopyTextureProxyCallback copyTextureProxy,
                               TVXImageProxyBooleanCallback isOpaque, TVXImageProxyBooleanCallback isPremultiplied);
void TVXImageProxySetSource(TVXImageProxy* proxy, RfTypeRef source);
RfTypeRef TVXImageProxyGetSource(TVXImageProxy* proxy);
Ref<TVXTextureProxy> TVXImageProxyCopyTextureProxy(TVXImageProxy* proxy, TVXTextureSampler* sampler,
                                                   TVXRendererContext* rendererContext);
// True when the entry is absent.
bool TVXImageProxyIsOpaque(TVXImageProxy* proxy);
bool TVXImageProxyIsPremultiplied(TVXImageProxy* proxy);

// --- framebuffers ----------------------------------------------------------------------------

inline constexpr uint32_t kTVXFramebufferMaxAttachments = 10;

struct TVXFramebufferBody {
    uint32_t fbo;
    uint32_t renderBuffers[kTVXFramebufferMaxAttachments];
    uint32_t renderBufferCount;
    TVXTexture* textures[kTVXFramebufferMaxAttachments];  // retained
    int32_t textureCount;
    double width, height;
    uint8_t dirty;  // not cleared yet in the current frame
    // Attachments made while the arrays above were full, kept so that they are deleted too.
    RfArray* moreRenderBuffers;  // retained; numbers
    RfArray* moreTextures;       // retained
};
using TVXFramebuffer = RfInstanceOf<TVXFramebufferBody>;

// The attachment points; operations taking a slot compare it with these by identity.
extern const char* const kTVXFramebufferColorSlot0Key;
extern const char* const kTVXFramebufferColorSlot1Key;
extern const char* const kTVXFramebufferColorSlot2Key;
extern const char* const kTVXFramebufferColorSlot3Key;
extern const char* const kTVXFramebufferColorSlot4Key;
extern const char* const kTVXFramebufferColorSlot5Key;
extern const char* const kTVXFramebufferColorSlot6Key;
extern const char* const kTVXFramebufferColorSlot7Key;
extern const char* const kTVXFramebufferDepthSlot0Key;
extern const char* const kTVXFramebufferStencilSlot0Key;

RfTypeID TVXFramebufferGetTypeID();
Ref<TVXFramebuffer> TVXFramebufferCreate();
void TVXFramebufferSetFBO(TVXFramebuffer* framebuffer, uint32_t fbo);
uint32_t TVXFramebufferGetFBO(TVXFramebuffer* framebuffer);
// False, changing nothing, when ten are held.
bool TVXFramebufferAddRBO(TVXFramebuffer* framebuffer, uint32_t renderBuffer);
const uint32_t* TVXFramebufferGetRBOs(TVXFramebuffer* framebuffer, uint32_t* count);
bool TVXFramebufferAddTexture(TVXFramebuffer* framebuffer, TVXTexture* texture);
TVXTexture* const* TVXFramebufferGetTextures(TVXFramebuffer* framebuffer, int32_t* count);
// Adds to the arrays, or past them when they are full.
void TVXFramebufferRecordRBO(TVXFramebuffer* framebuffer, uint32_t renderBuffer);
void TVXFramebufferRecordTexture(TVXFramebuffer* framebuffer, TVXTexture* texture);
// What was recorded past the arrays (null when nothing was): numbers, textures.
RfArrayRef TVXFramebufferGetMoreRBOs(TVXFramebuffer* framebuffer);
RfArrayRef TVXFramebufferGetMoreTextures(TVXFramebuffer* framebuffer);
// Forget the names (those past the arrays too); the GL render buffers are untouched.
void TVXFramebufferRemoveAllRBOs(TVXFramebuffer* framebuffer);
void TVXFramebufferRemoveAllTextures(TVXFramebuffer* framebuffer);
void TVXFramebufferGetSize(TVXFramebuffer* framebuffer, double* width, double* height);
void TVXFramebufferSetSize(TVXFramebuffer* framebuffer, double width, double height);
void TVXFramebufferSetDirty(TVXFramebuffer* framebuffer, bool dirty);
bool TVXFramebufferGetDirty(TVXFramebuffer* framebuffer);
// The number of held textures.
int32_t TVXFramebufferGetFBOCount(TVXFramebuffer* framebuffer);
// "color-0" to "color-7"; any other index logs an error and answers null.
const char* TVXFrameBufferGetColorSlotKeyWithIndex(int64_t index);
