#pragma once
// The GPU copies of engine data for one OpenGL share group: textures of images, texture proxies of
// image proxies, vertex buffers of mesh sources and index buffers of mesh elements, made on first
// request and found again by identity. Engine data can die on any thread: the manager then queues
// the deletion of its GPU record and performs it on the rendering thread at the next flush, never
// while outside code holds the record locked. A process-wide registry maps OpenGL contexts to
// managers, one per share group.
//
// Locks, taken only in this order: the registry lock, the command lock (the queued deletions), the
// residency lock (the maps, the resident texture list and the used size). The records handed out
// are not retained for the caller: the manager's maps own them.

#include <cstdint>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/fx/TVXFXDescriptions.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/renderer/TVXRendererContext.h"

struct TVXResourceManagerState;
struct TVXResourceManagerBody {
    TVXResourceManagerState* state;  // owned
};
using TVXResourceManager = RfInstanceOf<TVXResourceManagerBody>;

// The commands of the queued deletions.
extern const char* const kTVXResourceManagerPendingImageRemoval;
extern const char* const kTVXResourceManagerPendingImageProxyRemoval;
extern const char* const kTVXResourceManagerPendingProgramRemoval;
extern const char* const kTVXResourceManagerPendingMeshSourceRemoval;
extern const char* const kTVXResourceManagerPendingMeshElementRemoval;

// --- registry -------------------------------------------------------------------------------------

// The manager of the context's share group (found through any registered context sharing objects
// with it), made when there is none and `create` is set; not retained.
TVXResourceManager* TVXResourceManagerRegistryGetResourceManagerForContext(ZGLContextObj context, bool create);
void TVXResourceManagerRegistryRetainContext(ZGLContextObj context);
// Takes one from the context's count. At its last release the context's entry goes; the manager is
// emptied (with the context made current for it) only when no other registered context still uses
// it.
void TVXResourceManagerRegistryReleaseContext(TVXRendererContext* rendererContext, ZGLContextObj context);
// A dying renderer context: the records it made forget it, so that nothing reaches it later.
void TVXResourceManagerRegistryForgetRendererContext(TVXRendererContext* rendererContext);

// --- manager --------------------------------------------------------------------------------------

RfTypeID TVXResourceManagerGetTypeID();
Ref<TVXResourceManager> TVXResourceManagerCreate();

// Texture key: texture type × 2, plus 1 when the sampler uses mipmaps (a missing sampler: 0).
uint32_t TVXResourceManagerTextureKey(TVXRendererContext* context, TVXImage* image, TVXTextureSampler* sampler);

// The image's attached texture, else its texture for the sampler's key, else a new one (none for
// an image of zero size or one that yields no pixels).
TVXTexture* TVXResourceManagerMakeImageResident(TVXResourceManager* manager, TVXImage* image,
                                                TVXTextureSampler* sampler, TVXRendererContext* context);
// Attaches a texture the host made: it stands for the image whatever the sampler, and the engine
// never deletes its GL texture.
void _TVXResourceManagerMakeTextureResident(TVXResourceManager* manager, TVXImage* image, TVXTextureSampler* sampler,
                                            TVXTexture* texture, TVXRendererContext* context);
bool TVXResourceManagerIsImageResident(TVXResourceManager* manager, TVXImage* image);
void TVXResourceManagerRemoveResidentImage(TVXResourceManager* manager, TVXImage* image);

TVXTexture* TVXResourceManagerMakeImageProxyResident(TVXResourceManager* manager, TVXImageProxy* proxy,
                                                     TVXTextureSampler* sampler, TVXRendererContext* context,
                                                     TVXEngineContext* engineContext);
void TVXResourceManagerRemoveResidentTextureProxy(TVXResourceManager* manager, TVXImageProxy* proxy);
void TVXResourceManagerRemoveAllTextureProxy(TVXResourceManager* manager, TVXRendererContext* context);

TVXBufferObject* TVXResourceManagerMakeMeshSourceResident(TVXResourceManager* manager, TVXMeshSource* source,
                                                          TVXRendererContext* context);
void _TVXResourceManagerMakeMeshSourceResident(TVXResourceManager* manager, TVXMeshSource* source,
                                               TVXBufferObject* buffer, TVXRendererContext* context);
bool TVXResourceManagerIsMeshSourceResident(TVXResourceManager* manager, TVXMeshSource* source);
void TVXResourceManagerRemoveResidentMeshSource(TVXResourceManager* manager, TVXMeshSource* source,
                                                TVXRendererContext* context);
TVXBufferObject* TVXResourceManagerMakeMeshElementResident(TVXResourceManager* manager, TVXMeshElement* element,
                                                           TVXRendererContext* context);
void _TVXResourceManagerMakeMeshElementResident(TVXResourceManager* manager, TVXMeshElement* element,
                                                TVXBufferObject* buffer, TVXRendererContext* context);
bool TVXResourceManagerIsMeshElementResident(TVXResourceManager* manager, TVXMeshElement* element);
void TVXResourceManagerRemoveResidentMeshElement(TVXResourceManager* manager, TVXMeshElement* element,
                                                 TVXRendererContext* context);

// The program's stored program object, else a new one from the renderer context (none when the
// program cannot be built, and none again without building until the program dies); the program
// object is deleted when the program dies.
KsObject* TVXResourceManagerMakeProgramResident(TVXResourceManager* manager, TVXFXProgram* program,
                                                TVXRendererContext* context);
// Attaches a program object the host made: the engine never deletes its GL program.
void _TVXResourceManagerMakeProgramObjectResident(TVXResourceManager* manager, TVXFXProgram* program,
                                                  RfTypeRef programObject, TVXRendererContext* context);
bool TVXResourceManagerIsProgramResident(TVXResourceManager* manager, TVXFXProgram* program);
void TVXResourceManagerRemoveAllPrograms(TVXResourceManager* manager);

// Removes whatever the record stands for: the mesh source or element of a buffer object, the
// image of a texture, the image proxy of a texture proxy.
void TVXResourceManagerReleaseResidentVRAMResource(TVXResourceManager* manager, RfTypeRef resource,
                                                   TVXRendererContext* context);

void TVXResourceManagerRemoveAllImages(TVXResourceManager* manager);
void TVXResourceManagerRemoveAllMeshSources(TVXResourceManager* manager);
void TVXResourceManagerRemoveAllMeshElements(TVXResourceManager* manager, TVXRendererContext* context);
// Flush, then images, mesh elements, mesh sources, texture proxies and programs.
void TVXResourceManagerRemoveAllResources(TVXResourceManager* manager, TVXRendererContext* context);
// Performs the queued deletions (on the rendering thread, its OpenGL context current); records
// outside code still holds locked keep their GL objects.
void TVXResourceManagerFlush(TVXResourceManager* manager);

uint32_t TVXResourceManagerGetTextureCacheSize(TVXResourceManager* manager);
void TVXResourceManagerSetTextureCacheSize(TVXResourceManager* manager, uint32_t size);
uint32_t TVXResourceManagerGetUsedTextureCacheSize(TVXResourceManager* manager);
bool TVXResourceManagerGetAllowsTexturePacking(TVXResourceManager* manager);
void TVXResourceManagerSetAllowsTexturePacking(TVXResourceManager* manager, bool allows);
RfIndex _TVXResourceManagerGetCountOfResidentTexture(TVXResourceManager* manager);
TVXTexture* _TVXResourceManagerGetResidentTextureAtIndex(TVXResourceManager* manager, RfIndex index);
// The rectangle packers of the manager's 2048 × 2048 atlases (used only while texture packing is
// allowed, which is off by default).
RfArray* TVXResourceManagerGetPackers(TVXResourceManager* manager);
// How many records wait for the next flush (tests and diagnostics).
size_t TVXResourceManagerGetPendingRemovalCount(TVXResourceManager* manager);
