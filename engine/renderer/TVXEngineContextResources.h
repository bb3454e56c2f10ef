#pragma once
// What outside code does with the engine's GPU objects through an engine context: obtain resident
// textures and buffers, lock them beyond the current frame, lend its own textures, buffers and
// programs to engine data, and warm a whole scene up before its first frame.

#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXScene.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXProgramObjects.h"

// Not retained for the caller.
TVXTexture* VXTVX_EngineContextGetResidentImage(TVXEngineContext* context, TVXImage* image, TVXTextureSampler* sampler);
TVXBufferObject* VXTVX_EngineContextGetResidentMeshSource(TVXEngineContext* context, TVXMeshSource* source);
TVXBufferObject* TVXEngineContextGetResidentMeshElement(TVXEngineContext* context, TVXMeshElement* element);
// The same; warns once per process that it is deprecated.
TVXBufferObject* VXTVX_GetResidentMeshElement(TVXEngineContext* context, TVXMeshElement* element);

void VXTVX_EngineContextLockResidentResource(TVXEngineContext* context, RfTypeRef resource);
// Releases the resource from the resource manager when its last lock goes; an unlock without a
// lock only warns.
void VXTVX_EngineContextUnlockResidentResource(TVXEngineContext* context, RfTypeRef resource);

void TVXEngineContextAttachVRAMResourceToImage(TVXEngineContext* context, TVXImage* image, TVXTextureSampler* sampler,
                                               TVXTexture* texture);
void VXTVX_EngineContextAttachVRAMResourceToMeshSource(TVXEngineContext* context, TVXMeshSource* source,
                                                       TVXBufferObject* buffer);
void VXTVX_EngineContextAttachVRAMResourceToMeshElement(TVXEngineContext* context, TVXMeshElement* element,
                                                        TVXBufferObject* buffer);
// The texture becomes the slot's image's texture: the slot's attachment image, or a new one.
void VXTVX_EngineContextAttachVRAMResourceToMaterialEffectProperty(TVXEngineContext* context, TVXMaterial* material,
                                                                   uint32_t slot, TVXTexture* texture,
                                                                   TVXTextureSampler* sampler);
void TVXEngineContextDetachVRAMResourceFromMaterialEffectProperty(TVXEngineContext* context, TVXMaterial* material,
                                                                  uint32_t slot);
// Every element of the material then draws with the program object (a GLSL one; anything else
// does nothing).
void TVXEngineContextAttachShaderToMaterial(TVXEngineContext* context, TVXMaterial* material, KsObject* programObject);
void TVXEngineContextDetachShaderFromMaterialEffectProperty(TVXEngineContext* context, TVXMaterial* material);

// Answers true once asked whether to stop (with the engine context).
using TVXWarmupAbortCallback = bool (*)(TVXEngineContext* context);
// Makes the scene's textures, vertex buffers and index buffers resident, as the flags ask; false
// when nothing was asked, without scene, or when the callback stopped it.
bool TVXWarmupSceneVRAMResourcesForEngineContext(TVXScene* scene, TVXEngineContext* context, bool textures,
                                                 bool meshSources, bool meshElements, TVXWarmupAbortCallback abort);
// Every image of the scene's materials with its sampler, pairwise: two-dimensional images first.
void TVXSceneAppendImagesAndTextureSamplers(TVXScene* scene, RfMutableArrayRef images, RfMutableArrayRef samplers);
