#pragma once
// Framebuffer objects for off-screen rendering, the same in both back ends: framebuffer records
// with their GL names, a binding stack that gives the caller's framebuffer back when it empties,
// the texture or render buffer behind an FX render target, attachment with a completeness check,
// resizing, and the resolve of a multisampled framebuffer into a single-sampled one.

#include <cstdint>

#include "engine/renderer/TVXFXContext.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/renderer/TVXRendererContext.h"

// A new record with a new GL framebuffer name.
Ref<TVXFramebuffer> TVXRendererContextCreateFramebuffer(TVXRendererContext* context);
// Deletes the GL framebuffer (when it has a name) and forgets its attachments without deleting
// them; the record stays.
void TVXRendererContextDeleteFramebuffer(TVXRendererContext* context, TVXFramebuffer* framebuffer);
// Deletes the render buffers and textures recorded as its attachments and forgets them.
void TVXRendererContextDeleteFramebufferAttachments(TVXRendererContext* context, TVXFramebuffer* framebuffer);
// Pushes the record and binds it (with its render buffers); the framebuffer bound when the stack
// was empty is remembered.
void TVXRendererContextBindFramebuffer(TVXRendererContext* context, TVXFramebuffer* framebuffer);
// Pops and binds the record now on top, or the remembered framebuffer once the stack is empty.
void TVXRendererContextUnbindFramebuffer(TVXRendererContext* context);
// Makes the texture or render buffer of the target, of the given kind (TVXRenderBufferType), at the
// target's size or, with a width of 0, the viewport's.
void TVXRendererContextSetupFXRenderTarget(TVXRendererContext* context, TVXFXRenderTarget* target,
                                           uint32_t renderBufferType);
// Attaches at the slot (one of the kTVXFramebuffer…SlotKey constants, compared by identity) and
// records the attachment in the framebuffer; an incomplete framebuffer is logged.
void TVXRendererContextAttachFXRenderTargetToFramebuffer(TVXRendererContext* context, TVXFramebuffer* framebuffer,
                                                         TVXFXRenderTarget* target, const char* slot);
// Gives the target's texture or render buffer the target's size.
void TVXRendererContextUpdateFXRenderTargetSize(TVXRendererContext* context, TVXFXRenderTarget* target);
// Copies colour and depth of the multisampled framebuffer over the destination's size.
void TVXRendererContextResolveMultisamplingFramebuffer(TVXRendererContext* context, TVXFramebuffer* destination,
                                                       TVXFramebuffer* multisampled);
// Deletes the target's texture or render buffer.
void TVXRendererContextDeleteFXRenderTarget(TVXRendererContext* context, TVXFXRenderTarget* target);
void TVXRendererContextDeleteRenderBufferCommonGL(TVXRendererContext* context, uint32_t renderBuffer);

// The attachment point of a slot key (0, with an error, for anything else).
uint32_t TVXFramebufferAttachmentForSlot(const char* slot);
// The render buffer storage format of a kind and colour format code (0, with an error, for an
// unknown kind).
uint32_t TVXRenderBufferFormatForType(uint32_t renderBufferType, uint32_t colorFormat);
