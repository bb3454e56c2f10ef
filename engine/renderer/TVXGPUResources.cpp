/*
 * Implements the reference-counted records that stand for GPU objects, with their type
 * registration, accessors and finalizers. Types whose body starts with a VRAM part are registered
 * through registerVRAMType; image proxies and framebuffers go straight to TVXTypeRegister. Proxies
 * retain a source and pass it to the callbacks that outside code installs. Finalizers release what
 * a record retains but only log GL names or client storage still present, so the owner has to
 * delete those and clear the fields before the last release.
 */
#include "engine/renderer/TVXGPUResources.h"

#include <cinttypes>
#include <cstdio>

#ifndef CL_TARGET_OPENCL_VERSION
// Must be defined before cl.h is included, because that header selects the API it declares by this
// value.
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXNotificationCenter.h"

namespace {

// Equality is by address, so two records with the same GL name are still different objects. The
// address hash below agrees with this: equal objects hash alike, as hashed collections require.
bool identityEqual(RfTypeRef a, RfTypeRef b) { return a == b; }
RfHashCode addressHash(RfTypeRef object) { return RfHashCode(reinterpret_cast<uintptr_t>(object)); }

// The text is a template argument, so one function body yields a plain function pointer per type
// for the type records. This requires a constant array with static storage, not a string literal.
template <const char* Text>
Ref<RfString> fixedDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText(Text);
}
// Differs from fixedDescription only in its signature: the last entry of a type record takes no
// options dictionary.
template <const char* Text>
Ref<RfString> fixedDebugDescription(RfTypeRef) {
    return RfStringCreateWithText(Text);
}

// --- buffer objects ---

Ref<RfString> bufferDescription(RfTypeRef object) {
    TVXBufferObject* b = TVXSelf<TVXBufferObject>(object);
    char text[256];
    // snprintf limits the output to the buffer and terminates it, so an overlong description would
    // be cut short.
    std::snprintf(text, sizeof text,
                  "<TVXBufferObject vbo:%" PRIu64 "  addr:0x%" PRIxPTR " deleteWhenDone:%d lockCount:%" PRIu64
                  " target:%u retainCount:%ld>",
                  b->vram.glName, reinterpret_cast<uintptr_t>(object), int(b->deleteWhenDone), b->vram.lockCount,
                  b->target, long(RfGetRetainCount(object)));
    return RfStringCreateWithText(text);
}
// Adapts bufferDescription to the record entry that also receives options, which are ignored.
Ref<RfString> bufferFormattingDescription(RfTypeRef object, RfDictionaryRef) { return bufferDescription(object); }

// The OpenCL memory made for the buffer's OpenGL object goes with the buffer.
void bufferFinalize(RfTypeRef object) { TVXBufferObjectReleaseCLMem(TVXSelf<TVXBufferObject>(object)); }

// The entries are positional. The last five are the finalizer, equality, hash, description with
// options and debug description, and the other records here follow the same order.
const TVXTypeRecord kBufferObjectClass = {
    0,           "TVXBufferObject",           nullptr,          nullptr, bufferFinalize, identityEqual,
    addressHash, bufferFormattingDescription, bufferDescription};

// --- textures ---

constexpr char kTextureText[] = "<TVXTexture>";

// Frees nothing: it only reports storage that is still set. Whoever releases the storage should
// reset it through TVXTextureSetClientStorage before the last reference goes.
void textureFinalize(RfTypeRef object) {
    if (TVXSelf<TVXTexture>(object)->clientStorage) TVX_LOG_ERROR("may leak client storage");
}

const TVXTypeRecord kTextureClass = {0,
                                     "TVXTexture",
                                     nullptr,
                                     nullptr,
                                     textureFinalize,
                                     identityEqual,
                                     addressHash,
                                     fixedDescription<kTextureText>,
                                     fixedDebugDescription<kTextureText>};

// --- texture proxies ---

constexpr char kTextureProxyText[] = "<TVXTextureProxy>";

// Balances the retain made in TVXTextureProxySetSource. The cleanup callback is not called from
// here.
void textureProxyFinalize(RfTypeRef object) {
    TVXTextureProxy* p = TVXSelf<TVXTextureProxy>(object);
    TVXRelease(p->source);
    p->source = nullptr;
}

const TVXTypeRecord kTextureProxyClass = {0,
                                          "TVXTextureProxy",
                                          nullptr,
                                          nullptr,
                                          textureProxyFinalize,
                                          identityEqual,
                                          addressHash,
                                          fixedDescription<kTextureProxyText>,
                                          fixedDebugDescription<kTextureProxyText>};

// --- image proxies ---

constexpr char kImageProxyText[] = "<TVXImageProxy>";

void imageProxyFinalize(RfTypeRef object) {
    // Observers still find what was made for the proxy by its address, before the source goes.
    TVXPostLocalWillDieNotification(kTVXNotificationImageProxyWillDie, object);
    TVXImageProxy* p = TVXSelf<TVXImageProxy>(object);
    TVXRelease(p->source);
    p->source = nullptr;
}

const TVXTypeRecord kImageProxyClass = {0,
                                        "TVXImageProxy",
                                        nullptr,
                                        nullptr,
                                        imageProxyFinalize,
                                        identityEqual,
                                        addressHash,
                                        fixedDescription<kImageProxyText>,
                                        fixedDebugDescription<kImageProxyText>};

// --- framebuffers ---

constexpr char kFramebufferText[] = "<TVXFramebuffer>";

// The textures are released first, while the overflow array still exists, because
// TVXFramebufferRemoveAllTextures empties that array too. Only then is the array itself released.
void framebufferFinalize(RfTypeRef object) {
    TVXFramebuffer* f = TVXSelf<TVXFramebuffer>(object);
    TVXFramebufferRemoveAllTextures(f);
    TVXRelease(f->moreTextures);
    f->moreTextures = nullptr;
    // The count is read before the array is released, since the check below still needs it.
    bool moreRBOs = f->moreRenderBuffers && RfArrayGetCount(f->moreRenderBuffers);
    TVXRelease(f->moreRenderBuffers);
    f->moreRenderBuffers = nullptr;
    // Render buffer names and the framebuffer name are plain numbers that this record cannot
    // delete. After deleting the GL objects, the owner calls TVXFramebufferRemoveAllRBOs and sets
    // the FBO to 0, or these messages appear.
    if (f->renderBufferCount || moreRBOs) TVX_LOG_ERROR("leaking rbo");
    if (f->fbo) TVX_LOG_ERROR("leaking a framebuffer");
}

const TVXTypeRecord kFramebufferClass = {0,
                                         "TVXFramebuffer",
                                         nullptr,
                                         nullptr,
                                         framebufferFinalize,
                                         identityEqual,
                                         addressHash,
                                         fixedDescription<kFramebufferText>,
                                         fixedDebugDescription<kFramebufferText>};

// Registers a type twice: with the type system, and with the VRAM resource layer under the ID just
// obtained. Once the slot holds an ID, the early return skips both steps.
RfTypeID registerVRAMType(std::atomic<RfTypeID>* slot, const TVXTypeRecord* record) {
    RfTypeID known = slot->load(std::memory_order_acquire);
    if (known != kRfNotATypeID) return known;
    RfTypeID id = TVXTypeRegister(slot, record, kTVXTypeIsLinkable);
    TVXVRAMResourceRegisterType(id);
    return id;
}

}  // namespace

// A macro rather than a function so that __func__ and __LINE__ name the accessor that was called
// with null. It yields a bool, which lets accessors test the record and return a neutral value in
// the same statement.
#define TVX_CHECK_RECORD(name, record) \
    ((record) ? true : (TVXRaiseAssert(name, __FILE__, __func__, __LINE__, "null argument"), false))

// --- buffer objects ---------------------------------------------------------------------------

void TVXBufferObjectReleaseCLMem(TVXBufferObject* buffer) {
    if (buffer && buffer->vram.clMem) clReleaseMemObject(static_cast<cl_mem>(buffer->vram.clMem));
    // Clearing the handle makes a second call do nothing. That matters because the finalizer calls
    // this again after an explicit release.
    if (buffer) buffer->vram.clMem = nullptr;
}

RfTypeID TVXBufferObjectGetTypeID() {
    // One slot per type, kept for the life of the process. It is atomic because the first calls
    // may come from several threads.
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return registerVRAMType(&slot, &kBufferObjectClass);
}

// Wraps a GL name that already exists. The memory block is not set here, so a buffer that lives in
// a shared heap needs it assigned afterwards.
Ref<TVXBufferObject> VXTVX_BufferObjectCreate(uint32_t glName, uint32_t target, bool deleteWhenDone) {
    Ref<TVXBufferObject> b = TVXTypeCreateInstance<TVXBufferObjectBody>(TVXBufferObjectGetTypeID());
    if (!b) return nullptr;
    b->vram.glName = glName;
    b->target = target;
    b->deleteWhenDone = deleteWhenDone;
    return b;
}

uint32_t TVXBufferObjectGetBufferID(TVXBufferObject* b) {
    if (!TVX_CHECK_RECORD("bufferObject", b)) return 0;
    // The VRAM part stores names in 64 bits, while OpenGL names have 32, so the cast loses nothing
    // for a name that came from GL.
    return uint32_t(b->vram.glName);
}

uint32_t TVXBufferObjectGetTarget(TVXBufferObject* b) {
    if (!TVX_CHECK_RECORD("bufferObject", b)) return 0;
    return b->target;
}

uint64_t TVXBufferObjectGetOffset(TVXBufferObject* b) {
    if (!TVX_CHECK_RECORD("bufferObject", b)) return 0;
    // The block type is only declared in the header, so its first word is read through a uint64_t
    // pointer. A block starting with the words 4096 and 512 gives offset 4096. Changing the
    // block's layout would break this line.
    return b->memoryBlock ? reinterpret_cast<const uint64_t*>(b->memoryBlock)[0] : 0;
}

// --- textures ---------------------------------------------------------------------------------

RfTypeID TVXTextureGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return registerVRAMType(&slot, &kTextureClass);
}

Ref<TVXTexture> VXTVX_TextureCreate() {
    Ref<TVXTexture> t = TVXTypeCreateInstance<TVXTextureBody>(TVXTextureGetTypeID());
    // A new texture honours the sampler's mip filter until TVXTextureSetMipmapped turns that off.
    if (t) t->mipmapped = true;
    return t;
}

// Either output may be null when the caller wants just one value. For a null texture neither is
// written, so callers should initialise them.
void TVXTextureGetSize(TVXTexture* t, double* width, double* height) {
    if (!TVX_CHECK_RECORD("texture", t)) return;
    if (width) *width = t->width;
    if (height) *height = t->height;
}

void VXTVX_TextureSetSize(TVXTexture* t, double width, double height) {
    if (!TVX_CHECK_RECORD("texture", t)) return;
    t->width = width;
    t->height = height;
}

void TVXTextureGetOffset(TVXTexture* t, double* x, double* y) {
    if (!TVX_CHECK_RECORD("texture", t)) return;
    if (x) *x = t->offsetX;
    if (y) *y = t->offsetY;
}

void TVXTextureSetOffset(TVXTexture* t, double x, double y) {
    if (!TVX_CHECK_RECORD("texture", t)) return;
    t->offsetX = x;
    t->offsetY = y;
}

uint32_t TVXTextureGetID(TVXTexture* t) {
    if (!TVX_CHECK_RECORD("texture", t)) return 0;
    return uint32_t(t->vram.glName);
}

// Name and target are set together because a GL texture name is bound through its target. The name
// held before is overwritten, not deleted.
void VXTVX_TextureSetID(TVXTexture* t, uint32_t glName, uint32_t targetMode) {
    if (!TVX_CHECK_RECORD("texture", t)) return;
    t->vram.glName = glName;
    t->targetMode = targetMode;
}

// 0 can mean an unset target or a null texture.
uint32_t VXTVX_TextureGetTargetMode(TVXTexture* t) {
    if (!TVX_CHECK_RECORD("texture", t)) return 0;
    return t->targetMode;
}

uint32_t TVXTextureGetFormat(TVXTexture* t) {
    if (!TVX_CHECK_RECORD("texture", t)) return 0;
    return t->format;
}

void TVXTextureSetFormat(TVXTexture* t, uint32_t format) {
    if (TVX_CHECK_RECORD("texture", t)) t->format = format;
}

void* TVXTextureGetClientStorage(TVXTexture* t) {
    if (!TVX_CHECK_RECORD("texture", t)) return nullptr;
    return t->clientStorage;
}

// Overwrites the pointer without freeing the old storage. Passing null also silences the
// finalizer's message.
void TVXTextureSetClientStorage(TVXTexture* t, void* storage) {
    if (TVX_CHECK_RECORD("texture", t)) t->clientStorage = storage;
}

TVXRectanglePacker* TVXTextureGetPacker(TVXTexture* t) {
    if (!TVX_CHECK_RECORD("texture", t)) return nullptr;
    return t->packer;
}

// The texture keeps a bare pointer, so the packer's owner must keep it alive or reset this to null
// first.
void TVXTextureSetPacker(TVXTexture* t, TVXRectanglePacker* packer) {
    if (TVX_CHECK_RECORD("texture", t)) t->packer = packer;
}

// Reads a flag of the shared VRAM part, for which this group of accessors has no setter.
bool TVXTextureIsAttachment(TVXTexture* t) {
    if (!TVX_CHECK_RECORD("texture", t)) return false;
    return t->vram.attachment;
}

bool TVXTextureIsMipmapped(TVXTexture* t) {
    if (!TVX_CHECK_RECORD("texture", t)) return false;
    return t->mipmapped;
}

void TVXTextureSetMipmapped(TVXTexture* t, bool mipmapped) {
    if (TVX_CHECK_RECORD("texture", t)) t->mipmapped = mipmapped;
}

// --- texture proxies --------------------------------------------------------------------------

RfTypeID TVXTextureProxyGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return registerVRAMType(&slot, &kTextureProxyClass);
}

Ref<TVXTextureProxy> TVXTextureProxyCreate() {
    return TVXTypeCreateInstance<TVXTextureProxyBody>(TVXTextureProxyGetTypeID());
}

void TVXTextureProxySetCallbacks(TVXTextureProxy* p, const TVXTextureProxyCallbacks* callbacks) {
    if (!TVX_CHECK_RECORD("textureProxy", p)) return;
    p->callbacks = callbacks ? *callbacks : TVXTextureProxyCallbacks{};
}

// Returns the proxy's own table, not a copy: writing through it changes the proxy, and the pointer
// is good only while the proxy lives. Its entries may be null.
TVXTextureProxyCallbacks* TVXTextureProxyGetCallbacks(TVXTextureProxy* p) {
    if (!TVX_CHECK_RECORD("textureProxy", p)) return nullptr;
    return &p->callbacks;
}

void TVXTextureProxySetSource(TVXTextureProxy* p, RfTypeRef source) {
    if (!TVX_CHECK_RECORD("textureProxy", p) || p->source == source) return;
    // Retaining the new source before releasing the old one matters when the old source holds the
    // last reference to the new one; the reverse order could destroy it before it is stored.
    TVXRetain(source);
    TVXRelease(p->source);
    p->source = source;
}

RfTypeRef TVXTextureProxyGetSource(TVXTextureProxy* p) {
    if (!TVX_CHECK_RECORD("textureProxy", p)) return nullptr;
    return p->source;
}

// A proxy without a getTexture entry answers null, which callers must expect. The callback
// receives the stored source between the context and the sampler.
TVXTexture* TVXTextureProxyGetTexture(TVXTextureProxy* p, TVXEngineContext* engineContext, TVXTextureSampler* sampler) {
    if (!TVX_CHECK_RECORD("textureProxy", p) || !p->callbacks.getTexture) return nullptr;
    return p->callbacks.getTexture(engineContext, p->source, sampler);
}

// --- image proxies ----------------------------------------------------------------------------

RfTypeID TVXImageProxyGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    // Registered without the VRAM step, because the body has no TVXVRAMResourcePart.
    return TVXTypeRegister(&slot, &kImageProxyClass);
}

// The hook is installed by the initialiser of a function-local static, which C++ runs once even
// when threads race. It is therefore in place before the first proxy is handed out.
Ref<TVXImageProxy> TVXImageProxyCreate() {
    // Effects sit below this layer and learn through the hook how a proxy answers for its opacity.
    static const bool hooked = (TVXEffectSetImageProxyOpacityTest([](RfTypeRef proxy) {
                                    TVXImageProxy* p = TVXObjectCast<TVXImageProxy>(proxy);
                                    // An object that is not an image proxy counts as opaque.
                                    return !p || TVXImageProxyIsOpaque(p);
                                }),
                                true);
    (void)hooked;
    return TVXTypeCreateInstance<TVXImageProxyBody>(TVXImageProxyGetTypeID());
}

// Replaces all three entries at once. A null entry selects the default: no texture proxy, opaque,
// or premultiplied.
void TVXImageProxySetCallbacks(TVXImageProxy* p, TVXImageProxyCopyTextureProxyCallback copyTextureProxy,
                               TVXImageProxyBooleanCallback isOpaque, TVXImageProxyBooleanCallback isPremultiplied) {
    if (!TVX_CHECK_RECORD("ImageProxy", p)) return;
    p->copyTextureProxy = copyTextureProxy;
    p->isOpaque = isOpaque;
    p->isPremultiplied = isPremultiplied;
}

void TVXImageProxySetSource(TVXImageProxy* p, RfTypeRef source) {
    if (!TVX_CHECK_RECORD("ImageProxy", p) || p->source == source) return;
    // Retain comes before release for the same reason as in TVXTextureProxySetSource.
    TVXRetain(source);
    TVXRelease(p->source);
    p->source = source;
}

RfTypeRef TVXImageProxyGetSource(TVXImageProxy* p) {
    if (!TVX_CHECK_RECORD("ImageProxy", p)) return nullptr;
    return p->source;
}

Ref<TVXTextureProxy> TVXImageProxyCopyTextureProxy(TVXImageProxy* p, TVXTextureSampler* sampler,
                                                   TVXRendererContext* rendererContext) {
    if (!TVX_CHECK_RECORD("ImageProxy", p) || !p->copyTextureProxy) return nullptr;
    // The callback takes the context before the sampler, the reverse of this function's
    // parameters. The caller owns the reference it gets back.
    return p->copyTextureProxy(rendererContext, sampler, p->source);
}

bool TVXImageProxyIsOpaque(TVXImageProxy* p) {
    if (!TVX_CHECK_RECORD("ImageProxy", p)) return false;
    // The two fallbacks differ: a null proxy answers false above, while a proxy without the
    // callback answers true.
    return p->isOpaque ? p->isOpaque(p->source) : true;
}

bool TVXImageProxyIsPremultiplied(TVXImageProxy* p) {
    if (!TVX_CHECK_RECORD("ImageProxy", p)) return false;
    return p->isPremultiplied ? p->isPremultiplied(p->source) : true;
}

// --- framebuffers -----------------------------------------------------------------------------

const char* const kTVXFramebufferColorSlot0Key = "color-0";
// Other code should pass these constants themselves, because an equal string literal may have a
// different address.
const char* const kTVXFramebufferColorSlot1Key = "color-1";
const char* const kTVXFramebufferColorSlot2Key = "color-2";
const char* const kTVXFramebufferColorSlot3Key = "color-3";
const char* const kTVXFramebufferColorSlot4Key = "color-4";
const char* const kTVXFramebufferColorSlot5Key = "color-5";
const char* const kTVXFramebufferColorSlot6Key = "color-6";
const char* const kTVXFramebufferColorSlot7Key = "color-7";
// Depth and stencil have one slot each and are not reachable through the index lookup at the end.
const char* const kTVXFramebufferDepthSlot0Key = "depth-0";
const char* const kTVXFramebufferStencilSlot0Key = "stencil-0";

RfTypeID TVXFramebufferGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kFramebufferClass);
}

Ref<TVXFramebuffer> TVXFramebufferCreate() {
    Ref<TVXFramebuffer> f = TVXTypeCreateInstance<TVXFramebufferBody>(TVXFramebufferGetTypeID());
    // Starts dirty so that a new framebuffer counts as not yet cleared.
    if (f) f->dirty = true;
    return f;
}

// Only records the name; a previous one is overwritten without being deleted.
void TVXFramebufferSetFBO(TVXFramebuffer* f, uint32_t fbo) {
    if (TVX_CHECK_RECORD("framebuffer", f)) f->fbo = fbo;
}

uint32_t TVXFramebufferGetFBO(TVXFramebuffer* f) {
    if (!TVX_CHECK_RECORD("framebuffer", f)) return 0;
    return f->fbo;
}

bool TVXFramebufferAddRBO(TVXFramebuffer* f, uint32_t renderBuffer) {
    // The tenth name goes into index 9 and brings the count to 10, so the eleventh call returns
    // false. A null framebuffer also gives false, so the result alone does not say which case
    // occurred.
    if (!TVX_CHECK_RECORD("framebuffer", f) || f->renderBufferCount >= kTVXFramebufferMaxAttachments) return false;
    f->renderBuffers[f->renderBufferCount++] = renderBuffer;
    return true;
}

// Points into the record itself, so it is valid only while the framebuffer lives. Names recorded
// past the array are not included; TVXFramebufferGetMoreRBOs has those.
const uint32_t* TVXFramebufferGetRBOs(TVXFramebuffer* f, uint32_t* count) {
    if (!TVX_CHECK_RECORD("framebuffer", f)) {
        if (count) *count = 0;
        return nullptr;
    }
    if (count) *count = f->renderBufferCount;
    return f->renderBuffers;
}

bool TVXFramebufferAddTexture(TVXFramebuffer* f, TVXTexture* texture) {
    if (!TVX_CHECK_RECORD("framebuffer", f) || !TVX_CHECK_ARGUMENT(texture)) return false;
    if (f->textureCount >= int32_t(kTVXFramebufferMaxAttachments)) return false;
    // The reference taken here is given back in TVXFramebufferRemoveAllTextures. The bounds test
    // above comes first, so a refused texture is not retained.
    f->textures[f->textureCount++] = TVXRetain(texture);
    return true;
}

TVXTexture* const* TVXFramebufferGetTextures(TVXFramebuffer* f, int32_t* count) {
    if (!TVX_CHECK_RECORD("framebuffer", f)) {
        if (count) *count = 0;
        return nullptr;
    }
    if (count) *count = f->textureCount;
    return f->textures;
}

void TVXFramebufferRecordRBO(TVXFramebuffer* f, uint32_t renderBuffer) {
    // The add fails for a null framebuffer as well as for a full array. Testing f afterwards
    // leaves just the full case for the overflow array.
    if (TVXFramebufferAddRBO(f, renderBuffer) || !f) return;
    if (!f->moreRenderBuffers)
        f->moreRenderBuffers = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).leak();
    // The value is widened to int64_t because RfNumberCreate reads it through a pointer as the
    // 64-bit type named in the call.
    int64_t name = renderBuffer;
    // The temporary number ends with this statement, so the array has to keep its own reference,
    // which is the job of its callbacks.
    RfArrayAppendValue(f->moreRenderBuffers, RfNumberCreate(kRfAllocatorDefault, kRfNumberSInt64Type, &name).get());
}

void TVXFramebufferRecordTexture(TVXFramebuffer* f, TVXTexture* texture) {
    if (TVXFramebufferAddTexture(f, texture) || !f || !texture) return;
    // Created on first overflow. leak() hands the reference to the raw field, and the finalizer
    // releases it.
    if (!f->moreTextures) f->moreTextures = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).leak();
    RfArrayAppendValue(f->moreTextures, texture);
}

RfArrayRef TVXFramebufferGetMoreRBOs(TVXFramebuffer* f) {
    return TVX_CHECK_RECORD("framebuffer", f) ? f->moreRenderBuffers : nullptr;
}

RfArrayRef TVXFramebufferGetMoreTextures(TVXFramebuffer* f) {
    return TVX_CHECK_RECORD("framebuffer", f) ? f->moreTextures : nullptr;
}

// The names are lost after this call, so delete the GL render buffers beforehand. The overflow
// array is emptied but kept for reuse.
void TVXFramebufferRemoveAllRBOs(TVXFramebuffer* f) {
    if (!TVX_CHECK_RECORD("framebuffer", f)) return;
    f->renderBufferCount = 0;
    if (f->moreRenderBuffers) RfArrayRemoveAllValues(f->moreRenderBuffers);
}

void TVXFramebufferRemoveAllTextures(TVXFramebuffer* f) {
    if (!TVX_CHECK_RECORD("framebuffer", f)) return;
    for (int32_t i = 0; i < f->textureCount; ++i) {
        // Drops the reference taken by TVXFramebufferAddTexture. If it was the last one, the
        // texture record dies here, so callers must not use borrowed pointers from
        // TVXFramebufferGetTextures afterwards.
        TVXRelease(f->textures[i]);
        f->textures[i] = nullptr;
    }
    f->textureCount = 0;
    if (f->moreTextures) RfArrayRemoveAllValues(f->moreTextures);
}

void TVXFramebufferGetSize(TVXFramebuffer* f, double* width, double* height) {
    if (!TVX_CHECK_RECORD("framebuffer", f)) return;
    if (width) *width = f->width;
    if (height) *height = f->height;
}

void TVXFramebufferSetSize(TVXFramebuffer* f, double width, double height) {
    if (!TVX_CHECK_RECORD("framebuffer", f)) return;
    f->width = width;
    f->height = height;
}

void TVXFramebufferSetDirty(TVXFramebuffer* f, bool dirty) {
    if (TVX_CHECK_RECORD("framebuffer", f)) f->dirty = dirty;
}

bool TVXFramebufferGetDirty(TVXFramebuffer* f) {
    if (!TVX_CHECK_RECORD("framebuffer", f)) return false;
    return f->dirty;
}

int32_t TVXFramebufferGetFBOCount(TVXFramebuffer* f) {
    if (!TVX_CHECK_RECORD("framebuffer", f)) return 0;
    // Textures recorded past the array are not counted: with twelve recorded, this answers 10.
    return f->textureCount;
}

const char* TVXFrameBufferGetColorSlotKeyWithIndex(int64_t index) {
    // The table holds the addresses of the exported constants, so the lookup returns the very
    // pointers that slot comparisons by identity expect.
    static const char* const* const keys[] = {&kTVXFramebufferColorSlot0Key, &kTVXFramebufferColorSlot1Key,
                                              &kTVXFramebufferColorSlot2Key, &kTVXFramebufferColorSlot3Key,
                                              &kTVXFramebufferColorSlot4Key, &kTVXFramebufferColorSlot5Key,
                                              &kTVXFramebufferColorSlot6Key, &kTVXFramebufferColorSlot7Key};
    // The bound must match the eight entries of the table. Index 7 gives the last key, while 8 and
    // -1 are refused.
    if (index < 0 || index > 7) {
        TVX_LOG_ERROR("TVXFrameBufferGetColorSlotKeyWithIndex index out of bounds");
        return nullptr;
    }
    return *keys[index];
}
