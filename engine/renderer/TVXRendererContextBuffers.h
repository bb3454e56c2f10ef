#pragma once
// Mesh data on the GPU and its drawing, through the selected back end: mesh sources become vertex
// buffers and mesh elements index buffers (TVXBufferObject); at draw time a source is wired to a
// fixed-function client array (vertex, normal, colour, texture coordinates) or to a generic
// attribute of the bound program, and an element is drawn from its bound index buffer. Sources
// read from a buffer object take their offsets inside the bound GL_ARRAY_BUFFER; the others are
// read from client memory.

#include <cstdint>

#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/renderer/TVXRendererContext.h"

// The low 16 bits of a client-state word; the high 16 bits count the texture coordinate sets.
enum TVXClientStateFlags : uint32_t {
    kTVXClientStateVertexArray = 1,
    kTVXClientStateNormalArray = 2,
    kTVXClientStateTexCoordArrays = 4,
    kTVXClientStateColorArray = 8,
};

// A new buffer of that many bytes, storage uninitialised (target 0 vertices, 1 indexes).
Ref<TVXBufferObject> TVXRendererContextAllocateBufferObject(TVXRendererContext* context, uint32_t target,
                                                            uint64_t byteSize);
Ref<TVXBufferObject> TVXRendererContextCreateBufferObjectForMeshSource(TVXRendererContext* context,
                                                                       TVXMeshSource* source);
// None, with an error, when the element's index bytes are fewer than its index count needs.
Ref<TVXBufferObject> TVXRendererContextCreateBufferObjectForMeshElement(TVXRendererContext* context,
                                                                        TVXMeshElement* element);
// Into the buffer object's heap block (at most the block's size).
void TVXRendererContextUploadMeshSourceToBufferObject(TVXRendererContext* context, TVXMeshSource* source,
                                                      TVXBufferObject* buffer);
void TVXRendererContextUploadMeshElementToBufferObject(TVXRendererContext* context, TVXMeshElement* element,
                                                       TVXBufferObject* buffer);
// A buffer object with GL name 0 is logged and not bound.
void TVXRendererContextBindBufferObject(TVXRendererContext* context, TVXBufferObject* buffer);
// Nothing while locked, attached or not owned (delete-when-done false); otherwise the GL buffer is
// deleted and the GL name and OpenCL reference cleared.
void TVXRendererContextDeleteBufferObject(TVXRendererContext* context, TVXBufferObject* buffer);
// The same without a renderer context: both back ends delete alike, in the current OpenGL context.
void TVXBufferObjectDeleteGLObject(TVXBufferObject* buffer);
void TVXRendererContextUninstallMeshSource(TVXRendererContext* context);
void TVXRendererContextUninstallMeshElement(TVXRendererContext* context);
void TVXRendererContextSetupClientState(TVXRendererContext* context, uint32_t flags, uint32_t textureCoordinateSets);
void TVXRendererContextCleanupClientState(TVXRendererContext* context, uint32_t flags, uint32_t textureCoordinateSets);
// Fixed-function back end only: callers check TVXRendererContextIsProgrammable first.
void TVXRendererContextSetupMeshSourceAtSetIndex(TVXRendererContext* context, TVXMeshSource* source, uint32_t setIndex);
void TVXRendererContextSetupResidentMeshSourceAtSetIndex(TVXRendererContext* context, TVXMeshSource* source,
                                                         TVXBufferObject* buffer, uint32_t setIndex);
// Location UINT32_MAX (−1) does nothing.
void TVXRendererContextSetupMeshSourceAtLocation(TVXRendererContext* context, TVXMeshSource* source, uint32_t location);
void TVXRendererContextSetupResidentMeshSourceAtLocation(TVXRendererContext* context, TVXMeshSource* source,
                                                         TVXBufferObject* buffer, uint32_t location);
int32_t TVXRendererContextGetMaxAttributesCount(TVXRendererContext* context);
void TVXRendererContextDisableAttributeAtIndex(TVXRendererContext* context, uint32_t index);
// Draws from the bound index buffer; lines are smoothed and blended unless multisampling is on.
void TVXRendererContextRenderResidentMeshElement(TVXRendererContext* context, TVXMeshElement* element,
                                                 TVXBufferObject* indexes);

// The blend function, with alpha blended (GL_ONE, GL_ONE_MINUS_SRC_ALPHA) when the framebuffer
// destination is premultiplied.
void TVXRendererContextSetBlendFunc(TVXRendererContext* context, uint32_t source, uint32_t destination);

// Whether the element's index bytes hold at least its index count of indexes.
bool TVXMeshElementIndexBytesCoverIndexCount(TVXMeshElement* element);
