// Framebuffers and FX render targets, shared by both back ends.
#include "engine/renderer/TVXRendererContextFramebuffers.h"

#include <epoxy/gl.h>

#include "engine/renderer/TVXRendererContextFuncs.h"
#include "engine/renderer/TVXRendererContextTextures.h"

namespace {

constexpr const char* kAttachOperationName = "TVXRendererContextAttachFXRenderTargetToFramebufferCommonGL";

// Turns a render target's colour format code into the GL internal format. Both RGBA16 codes give
// GL_RGBA16, and a code not listed becomes plain GL_RGBA without a message. Colour textures and
// colour render buffers both take their format from here, so one code means the same storage in
// either form.
uint32_t textureInternalFormat(uint32_t colorFormat) {
    switch (colorFormat) {
        case kTVXFXRenderTargetFormatRGBA32F: return GL_RGBA32F_ARB;
        case kTVXFXRenderTargetFormatRGBA16F: return GL_RGBA16F_ARB;
        case kTVXFXRenderTargetFormatRGBA16:
        case kTVXFXRenderTargetFormatRGBA16Alt: return GL_RGBA16;
        default: return GL_RGBA;
    }
}

bool isDepthFormat(uint32_t format) {
    switch (format) {
        case GL_DEPTH_COMPONENT:
        case GL_DEPTH_COMPONENT16:
        case GL_DEPTH_COMPONENT24:
        case GL_DEPTH_COMPONENT32:
        case GL_DEPTH_COMPONENT32F: return true;
        default: return false;
    }
}

// Makes a record current, or framebuffer 0 for a null one. The render buffer names sit in two
// lists, a plain array and an array of boxed numbers, and both are walked. GL has a single
// GL_RENDERBUFFER binding, so with names 3, 4 and 7 it is 7 that stays bound.
void bindRecord(TVXFramebuffer* f) {
    if (!f) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, f->fbo);
    uint32_t count = 0;
    const uint32_t* names = TVXFramebufferGetRBOs(f, &count);
    for (uint32_t i = 0; i < count; ++i) glBindRenderbuffer(GL_RENDERBUFFER, names[i]);
    if (RfArrayRef more = TVXFramebufferGetMoreRBOs(f))
        for (RfIndex i = 0, n = RfArrayGetCount(more); i < n; ++i) {
            int64_t name = 0;
            RfNumberGetValue(RfArrayGetObjectAtIndex(more, i), kRfNumberSInt64Type, &name);
            glBindRenderbuffer(GL_RENDERBUFFER, GLuint(name));
        }
}

// Gives a render buffer new storage, which discards its contents; a sample count of 0 selects the
// single-sample call. GL allocates for whatever is bound to GL_RENDERBUFFER, so the buffer is
// bound first and the caller's binding is put back at the end.
void resizeRBOCommonGL(TVXRendererContext*, uint32_t renderBuffer, uint32_t type, uint32_t width, uint32_t height,
                       uint32_t samples, uint32_t colorFormat) {
    GLint previous = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    GLenum format = TVXRenderBufferFormatForType(type, colorFormat);
    glBindRenderbuffer(GL_RENDERBUFFER, renderBuffer);
    if (samples)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, GLsizei(samples), format, GLsizei(width), GLsizei(height));
    else
        glRenderbufferStorage(GL_RENDERBUFFER, format, GLsizei(width), GLsizei(height));
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(previous));
}

// Reserves a name only: GL creates the framebuffer object when the name is first bound. The record
// is made first, so a failure there returns null before any GL name has been generated.
Ref<TVXFramebuffer> createFramebufferCommonGL(TVXRendererContext*) {
    Ref<TVXFramebuffer> f = TVXFramebufferCreate();
    if (!f) return nullptr;
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    TVXFramebufferSetFBO(f.get(), name);
    return f;
}

// Forgets the attachments but does not delete their GL objects. If those should go too,
// deleteFramebufferAttachmentsCommonGL has to run first, because afterwards the lists it reads are
// empty. A record whose fbo is already 0 is left untouched, attachments included.
void deleteFramebufferCommonGL(TVXRendererContext*, TVXFramebuffer* f) {
    if (!TVX_CHECK_ARGUMENT(f) || !f->fbo) return;
    TVXFramebufferRemoveAllTextures(f);
    TVXFramebufferRemoveAllRBOs(f);
    GLuint name = f->fbo;
    glDeleteFramebuffers(1, &name);
    // GL may hand a freed name out again, so a stale number kept here could make a later delete
    // hit an unrelated framebuffer.
    f->fbo = 0;
}

// Deletes the render buffers of both lists, then the textures of both lists. Each pair is cleared
// only after it has been walked, since it supplies what is to be deleted. The framebuffer's own
// name stays, so it can take new attachments.
void deleteFramebufferAttachmentsCommonGL(TVXRendererContext* c, TVXFramebuffer* f) {
    if (!TVX_CHECK_ARGUMENT(f)) return;
    uint32_t count = 0;
    const uint32_t* names = TVXFramebufferGetRBOs(f, &count);
    for (uint32_t i = 0; i < count; ++i) TVXRendererContextDeleteRenderBufferCommonGL(c, names[i]);
    if (RfArrayRef more = TVXFramebufferGetMoreRBOs(f))
        for (RfIndex i = 0, n = RfArrayGetCount(more); i < n; ++i) {
            int64_t name = 0;
            RfNumberGetValue(RfArrayGetObjectAtIndex(more, i), kRfNumberSInt64Type, &name);
            TVXRendererContextDeleteRenderBufferCommonGL(c, uint32_t(name));
        }
    TVXFramebufferRemoveAllRBOs(f);
    int32_t textureCount = 0;
    TVXTexture* const* textures = TVXFramebufferGetTextures(f, &textureCount);
    for (int32_t i = 0; i < textureCount; ++i) TVXRendererContextDeleteTexture(c, textures[i]);
    if (RfArrayRef more = TVXFramebufferGetMoreTextures(f))
        for (RfIndex i = 0, n = RfArrayGetCount(more); i < n; ++i)
            TVXRendererContextDeleteTexture(c, TVXObjectCast<TVXTexture>(RfArrayGetObjectAtIndex(more, i)));
    TVXFramebufferRemoveAllTextures(f);
}

// Opens a stack level for f and binds it. Null binds framebuffer 0 but still takes a level, so it
// needs its own unbind. For example, with framebuffer 5 current, binding A and then B remembers 5;
// the first unbind brings back A and the second brings back 5.
void bindFramebufferCommonGL(TVXRendererContext* c, TVXFramebuffer* f) {
    if (!c->framebufferStack) c->framebufferStack = TVXStackCreate(8, &kRfTypeStackCallBacks, sizeof(void*)).leak();
    // Only the first level asks GL for the current framebuffer, and it must do so before
    // bindRecord replaces it. Deeper levels are restored from the records on the stack.
    if (TVXStackGetCount(c->framebufferStack) == 0) {
        GLint outer = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &outer);
        c->outerFramebuffer = uintptr_t(uint32_t(outer));
    }
    TVXStackPush(c->framebufferStack);
    TVXStackSetValue(c->framebufferStack, f);
    bindRecord(f);
}

// Closes one level and rebinds what lies below it. The count is read again after the pop, because
// that decides between the record now on top and the remembered outer framebuffer. Each bind needs
// one such call.
void unbindFramebufferCommonGL(TVXRendererContext* c) {
    if (!c->framebufferStack) c->framebufferStack = TVXStackCreate(8, &kRfTypeStackCallBacks, sizeof(void*)).leak();
    // The record leaves the stack with its reference; an unbalanced pop is reported by the stack.
    if (TVXStackGetCount(c->framebufferStack) > 0) TVXStackSetValue(c->framebufferStack, nullptr);
    TVXStackPop(c->framebufferStack);
    if (TVXStackGetCount(c->framebufferStack) > 0)
        bindRecord(TVXObjectCast<TVXFramebuffer>(static_cast<RfTypeRef>(TVXStackGetValue(c->framebufferStack))));
    else
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(c->outerFramebuffer));
}

// Creates the target's storage, as a render buffer or as a texture depending on renderToTexture. A
// width of 0 takes both dimensions from the viewport, even if a height is set. Fractions are cut
// off and negative sizes become 0, so 640.9 by -2 gives 640 by 0. The size used is not written
// back to the target.
void setupFXRenderTargetCommonGL(TVXRendererContext* c, TVXFXRenderTarget* t, uint32_t type) {
    if (!TVX_CHECK_ARGUMENT(t)) return;
    double width = t->width, height = t->height;
    if (width == 0) {
        double viewport[4] = {0, 0, 0, 0};
        TVXRendererContextGetViewport(viewport, c);
        width = viewport[2];
        height = viewport[3];
    }
    uint32_t w = width > 0 ? uint32_t(width) : 0, h = height > 0 ? uint32_t(height) : 0;
    // The kind is kept in renderBufferType because a later resize has to ask for the same storage
    // format again.
    if (!t->renderToTexture) {
        GLuint name = 0;
        glGenRenderbuffers(1, &name);
        resizeRBOCommonGL(c, name, type, w, h, t->samples, t->type);
        t->renderBuffer = name;
        t->renderBufferType = type;
        return;
    }
    TVXTextureSampler* sampler = t->textureSampler ? t->textureSampler : TVXTextureSamplerRectNearest();
    Ref<TVXTexture> texture;
    switch (type) {
        case kTVXRenderBufferTypeColor:
            // No pixels are handed over, so the 8-bit BGRA layout does not limit the texture; its
            // precision comes from the internal format chosen by t->type. The sample count is used
            // only in the render buffer form.
            texture = TVXRendererContextCreateTextureWithSizeAndFormat(
                c, w, h, sampler, false, textureInternalFormat(t->type), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV);
            break;
        case kTVXRenderBufferTypeDepth: texture = TVXRendererContextCreateDepthTextureWithSize(c, w, h, sampler); break;
        case kTVXRenderBufferTypeStencilIndex:
            TVX_LOG_ERROR("TVXRendererContextSetupRenderTarget::TVXRenderBufferTypeStencilIndex not implemented");
            break;
        default: break;
    }
    TVXFXRenderTargetSetTexture(t, texture.get());
}

// Logs the status and nothing more: the attachment stays and the caller gets no result. The line
// argument is the caller's, so the message points at the check itself. A complete framebuffer logs
// nothing.
void logIncompleteness(GLenum status, int line) {
    switch (status) {
        case GL_FRAMEBUFFER_COMPLETE: return;
        case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
            TVX_LOG_ERROR("%s:%d incomplete attachment (%x)", kAttachOperationName, line, status);
            return;
        case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
            TVX_LOG_ERROR("%s:%d missing attachment (%x)", kAttachOperationName, line, status);
            return;
        case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
            TVX_LOG_ERROR("%s:%d incomplete dimensions (%x)", kAttachOperationName, line, status);
            return;
        case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
            TVX_LOG_ERROR("%s:%d incomplete format (%x)", kAttachOperationName, line, status);
            return;
        case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
            TVX_LOG_ERROR("%s:%d incomplete draw buffer (%x)", kAttachOperationName, line, status);
            return;
        case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
            TVX_LOG_ERROR("%s:%d incomplete read buffer (%x)", kAttachOperationName, line, status);
            return;
        case GL_FRAMEBUFFER_UNSUPPORTED:
            TVX_LOG_ERROR("%s:%d framebuffer unsupported (%x)", kAttachOperationName, line, status);
            return;
        case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
            TVX_LOG_ERROR("%s:%d incomplete multisample ext (%x)", kAttachOperationName, line, status);
            return;
        default: TVX_LOG_ERROR("%s:%d unknown error (%x)", kAttachOperationName, line, status); return;
    }
}

// Attaches the target's storage to f and records it there, which is how
// deleteFramebufferAttachmentsCommonGL finds it later. GL attaches to the bound framebuffer, so f
// is bound for the duration and the previous one restored, without using the stack. A texture in
// the target takes precedence over its render buffer.
void attachFXRenderTargetCommonGL(TVXRendererContext*, TVXFramebuffer* f, TVXFXRenderTarget* t, const char* slot) {
    if (!TVX_CHECK_ARGUMENT(f) || !TVX_CHECK_ARGUMENT(t)) return;
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, f->fbo);
    // An unknown slot has no attachment point: OpenGL would refuse it with an error left pending for
    // whoever checks next, so nothing is attached, but the object is recorded to be deleted with the rest.
    GLenum point = TVXFramebufferAttachmentForSlot(slot);
    if (TVXTexture* texture = t->texture) {
        GLenum target = VXTVX_TextureGetTargetMode(texture);
        glEnable(target);
        if (point) glFramebufferTexture2D(GL_FRAMEBUFFER, point, target, TVXTextureGetID(texture), 0);
        glDisable(target);
        // The first texture sets the framebuffer's size and later ones leave it alone: 512 by 512
        // followed by 256 by 256 stays 512 by 512. A render buffer does not set it.
        if (f->width == 0) TVXFramebufferSetSize(f, texture->width, texture->height);
        TVXFramebufferRecordTexture(f, texture);
    } else {
        if (point) glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, t->renderBuffer);
        TVXFramebufferRecordRBO(f, t->renderBuffer);
    }
    // The status belongs to the bound framebuffer, so this has to come before the previous one is
    // restored.
    logIncompleteness(glCheckFramebufferStatus(GL_FRAMEBUFFER), __LINE__);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
}

// Reallocates the storage under the same GL name, so existing attachments keep referring to it
// while its contents are lost. The size is taken straight from the target, with no fallback to the
// viewport.
void updateFXRenderTargetSizeCommonGL(TVXRendererContext* c, TVXFXRenderTarget* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return;
    uint32_t w = t->width > 0 ? uint32_t(t->width) : 0, h = t->height > 0 ? uint32_t(t->height) : 0;
    if (TVXTexture* texture = t->texture) {
        GLenum target = VXTVX_TextureGetTargetMode(texture);
        uint32_t format = TVXTextureGetFormat(texture);
        // Depth storage takes depth pixels: reallocating it from colour pixels fails and would
        // leave the texture at its old size.
        bool depth = isDepthFormat(format);
        glEnable(target);
        glBindTexture(target, TVXTextureGetID(texture));
        glTexImage2D(target, 0, GLint(format), GLsizei(w), GLsizei(h), 0, depth ? GL_DEPTH_COMPONENT : GL_RGBA,
                     depth ? GL_FLOAT : GL_BYTE, nullptr);
        glBindTexture(target, 0);
        glDisable(target);
        // Rectangle texture matrices scale by the recorded size.
        VXTVX_TextureSetSize(texture, w, h);
    } else {
        resizeRBOCommonGL(c, t->renderBuffer, t->renderBufferType, w, h, t->samples, t->type);
    }
}

// Both rectangles are the same w by h, as GL requires when resolving samples, and GL_NEAREST is
// the only filter it accepts once depth is in the mask. The size is the one recorded in the
// destination, so that must be set beforehand. On return the two framebuffers are still bound for
// reading and drawing, so the caller has to bind what it needs next.
void resolveMultisamplingFramebufferCommonGL(TVXRendererContext*, TVXFramebuffer* destination,
                                             TVXFramebuffer* multisampled) {
    if (!TVX_CHECK_ARGUMENT(destination) || !TVX_CHECK_ARGUMENT(multisampled)) return;
    GLint w = GLint(destination->width), h = GLint(destination->height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, multisampled->fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination->fbo);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, GL_NEAREST);
}

// Clears each field after deleting what it named, so a second call finds nothing left to delete.
void deleteFXRenderTargetCommonGL(TVXRendererContext* c, TVXFXRenderTarget* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return;
    if (t->texture) {
        TVXRendererContextDeleteTexture(c, t->texture);
        TVXFXRenderTargetSetTexture(t, nullptr);
    }
    if (t->renderBuffer) {
        TVXRendererContextDeleteRenderBufferCommonGL(c, t->renderBuffer);
        t->renderBuffer = 0;
    }
}

// Looks the table up on each call from the context's renderer. The dispatchers below check the
// context first, because the lookup depends on it.
const TVXRendererContextFuncs& backEnd(TVXRendererContext* c) {
    return *TVXRendererContextGetFuncs(c, TVXRendererContextGetRenderer(c));
}

}  // namespace

// Compares pointers, so a string with the same characters at another address counts as unknown.
// The table stores the addresses of the key variables, which means the keys are read at call time.
// GL numbers colour attachments consecutively, so slot 3 gives GL_COLOR_ATTACHMENT0 + 3.
uint32_t TVXFramebufferAttachmentForSlot(const char* slot) {
    static const char* const* const colours[] = {&kTVXFramebufferColorSlot0Key, &kTVXFramebufferColorSlot1Key,
                                                 &kTVXFramebufferColorSlot2Key, &kTVXFramebufferColorSlot3Key,
                                                 &kTVXFramebufferColorSlot4Key, &kTVXFramebufferColorSlot5Key,
                                                 &kTVXFramebufferColorSlot6Key, &kTVXFramebufferColorSlot7Key};
    for (uint32_t i = 0; i < 8; ++i)
        if (slot == *colours[i]) return GL_COLOR_ATTACHMENT0 + i;
    if (slot == kTVXFramebufferDepthSlot0Key) return GL_DEPTH_ATTACHMENT;
    if (slot == kTVXFramebufferStencilSlot0Key) return GL_STENCIL_ATTACHMENT;
    TVX_LOG_ERROR("_convertSlotToAttachmentID : unknown slot");
    return 0;
}

// The colour code matters only for the colour kind; depth is 24 bits whatever the code says.
uint32_t TVXRenderBufferFormatForType(uint32_t type, uint32_t colorFormat) {
    switch (type) {
        case kTVXRenderBufferTypeDepth: return GL_DEPTH_COMPONENT24;
        case kTVXRenderBufferTypeColor: return textureInternalFormat(colorFormat);
        case kTVXRenderBufferTypeStencilIndex: return GL_STENCIL_INDEX;
        default: TVX_LOG_ERROR("_convertRenderBufferTypeToGLFormat : unknown type"); return 0;
    }
}

// GL ignores the name 0, so a field that was never filled may be passed.
void TVXRendererContextDeleteRenderBufferCommonGL(TVXRendererContext*, uint32_t renderBuffer) {
    GLuint name = renderBuffer;
    glDeleteRenderbuffers(1, &name);
}

// Puts the same ten functions into both tables, so a change to one of them reaches both back ends.
// These are slots 77 to 86, assigned by member name and therefore in any order.
void TVXRendererContextFillFramebufferFuncs(TVXRendererContextFuncs* f, TVXRendererContextFuncs* p) {
    for (TVXRendererContextFuncs* t : {f, p}) {
        t->bindFramebuffer = bindFramebufferCommonGL;
        t->unbindFramebuffer = unbindFramebufferCommonGL;
        t->attachFXRenderTargetToFramebuffer = attachFXRenderTargetCommonGL;
        t->updateFXRenderTargetSize = updateFXRenderTargetSizeCommonGL;
        t->createFramebuffer = createFramebufferCommonGL;
        t->deleteFramebuffer = deleteFramebufferCommonGL;
        t->deleteFramebufferAttachments = deleteFramebufferAttachmentsCommonGL;
        t->resolveMultisamplingFramebuffer = resolveMultisamplingFramebufferCommonGL;
        t->deleteFXRenderTarget = deleteFXRenderTargetCommonGL;
        t->setupFXRenderTarget = setupFXRenderTargetCommonGL;
    }
}

// The dispatchers check only the context and leave the other arguments to the back-end function. A
// null context gives null here and skips the call in the others.
Ref<TVXFramebuffer> TVXRendererContextCreateFramebuffer(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    return backEnd(c).createFramebuffer(c);
}

void TVXRendererContextDeleteFramebuffer(TVXRendererContext* c, TVXFramebuffer* f) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).deleteFramebuffer(c, f);
}

void TVXRendererContextDeleteFramebufferAttachments(TVXRendererContext* c, TVXFramebuffer* f) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).deleteFramebufferAttachments(c, f);
}

void TVXRendererContextBindFramebuffer(TVXRendererContext* c, TVXFramebuffer* f) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).bindFramebuffer(c, f);
}

void TVXRendererContextUnbindFramebuffer(TVXRendererContext* c) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).unbindFramebuffer(c);
}

// Has to come before attaching or resizing the target, since both work on the storage made here.
void TVXRendererContextSetupFXRenderTarget(TVXRendererContext* c, TVXFXRenderTarget* t, uint32_t type) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).setupFXRenderTarget(c, t, type);
}

void TVXRendererContextAttachFXRenderTargetToFramebuffer(TVXRendererContext* c, TVXFramebuffer* f, TVXFXRenderTarget* t,
                                                         const char* slot) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).attachFXRenderTargetToFramebuffer(c, f, t, slot);
}

void TVXRendererContextUpdateFXRenderTargetSize(TVXRendererContext* c, TVXFXRenderTarget* t) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).updateFXRenderTargetSize(c, t);
}

void TVXRendererContextResolveMultisamplingFramebuffer(TVXRendererContext* c, TVXFramebuffer* destination,
                                                       TVXFramebuffer* multisampled) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).resolveMultisamplingFramebuffer(c, destination, multisampled);
}

void TVXRendererContextDeleteFXRenderTarget(TVXRendererContext* c, TVXFXRenderTarget* t) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).deleteFXRenderTarget(c, t);
}
