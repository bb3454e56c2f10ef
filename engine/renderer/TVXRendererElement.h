#pragma once
// The render side of the scene tree and the units the engine draws. A render node mirrors one
// model node in its engine pipeline: its hidden state, which of the node's attachments it draws
// and its last frustum result. A renderer element is one mesh element (one index list with one
// material) of the geometry attached to a node, or a node's renderer delegate: it resolves the
// profile it is drawn with, whether it is opaque, double-sided and how it is culled, and which
// client arrays it needs. The pipeline sorts elements into draw lists (TVXEnginePipeline.h).
// Rendering thread only.

#include <cstdint>
#include <vector>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXGeometryLOD.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXNode.h"
#include "engine/renderer/TVXRendererElementProgramHashCode.h"
#include "engine/utilities/TVXMeshHelpers.h"

struct TVXRendererElementBody;
using TVXRendererElement = RfInstanceOf<TVXRendererElementBody>;
struct TVXFXRenderPassBody;
using TVXFXRenderPass = RfInstanceOf<TVXFXRenderPassBody>;
struct TVXEnginePipelineListBody;
using TVXEnginePipelineList = RfInstanceOf<TVXEnginePipelineListBody>;

enum : uint8_t {
    kTVXRenderNodeHidden = 1u << 0,
    kTVXRenderNodeNeedsSync = 1u << 1,
    kTVXRenderNodeHasSkinner = 1u << 2,  // the model node carries a skinner, as last synchronised
};

struct TVXRenderNodeBody {
    // Retained: elements of the node sit in draw lists that the rendering thread walks while
    // other threads edit the scene, so the node stays alive until the pipeline, on the rendering
    // thread, sees it leave the scene and drops its render node.
    Ref<TVXNode> modelNode;
    uint8_t flags;
    const char* currentRenderableKey;  // kTVXGeometryKey or kTVXGeometryLODKey, or null
    uint32_t frustumState;
    int32_t frustumHint;
    Ref<RfArray> drawnElements;               // the elements of the current renderable
    Ref<RfArray> geometryElements;            // made for the geometry
    std::vector<Ref<RfArray>> levelElements;  // one array per level of detail
    Ref<RfArray> boxElements;                 // the debug box, while shown
    Ref<RfArray> sphereElements;              // the debug sphere, while shown
    // Where the render tree's walk last recorded the node: its place in the walk of that record.
    uint64_t treeCacheBuild;
    int32_t treeCacheIndex;
};
using TVXRenderNode = RfInstanceOf<TVXRenderNodeBody>;

RfTypeID TVXRenderNodeGetTypeID();
// Hidden as the node is, needing synchronisation, outside the frustum until tested.
Ref<TVXRenderNode> TVXRenderNodeCreate(TVXNode* modelNode);
TVXNode* TVXRenderNodeGetModelNode(TVXRenderNode* node);
bool TVXRenderNodeIsHidden(TVXRenderNode* node);
// A change also marks the node as needing synchronisation.
void TVXRenderNodeSetHidden(TVXRenderNode* node, bool hidden);
// Counts the calls of the setters of render nodes' and elements' states (hidden, frustum position):
// the render tree's walk, which writes those states itself, starts over when it changes.
uint64_t _TVXRenderNodeGetStateChangeCount();

struct TVXRendererElementBody {
    int64_t meshElementIndex;
    int64_t level;                             // of the level-of-detail set, for an element of the level-of-detail key
    TVXRenderNode* renderNode;                 // not retained
    const char* attributeKey;                  // a node attribute key constant
    TVXEffectCommonProfileBindInfo* bindInfo;  // retained
    RfTypeRef profile;                         // retained; a common profile or another kind
    TVXEffectCommonProfile* commonProfile;     // retained
    double viewDepth;
    void* userInfo;
    int32_t frustumHint;
    uint32_t relativePositionState;
    TVXEnginePipelineList* list;  // not retained; the list holds the element
    // The program key of each pass that drew the element. The pass is held, so that its entry
    // never outlives it under a reused address; its cleanup notice removes the entry.
    std::vector<std::pair<Ref<TVXFXRenderPass>, Ref<TVXRendererElementProgramHashCode>>> programHashCodes;
    Ref<TVXRendererElementProgramHashCode> passlessProgramHashCode;  // drawing without a pass
};

RfTypeID TVXRendererElementGetTypeID();
// No list, outside the frustum.
Ref<TVXRendererElement> TVXRendererElementCreate();
// Draws the object the render node's model node carries under the key (its mesh element at the
// index); the profile is resolved at once. Reports "renderNode" or "rendererableAttributeKey"
// and answers null when one is missing.
Ref<TVXRendererElement> TVXRendererElementCreateWithRenderNode(TVXRenderNode* renderNode, const char* attributeKey,
                                                               int64_t meshElementIndex);
// One element per mesh element of the geometry under the key, in order; null without model node,
// geometry or mesh.
Ref<RfArray> TVXCreateRendererElementsWithRenderNode(TVXRenderNode* renderNode, const char* attributeKey);
// One element per mesh element of that level of the node's level-of-detail set: it draws the
// level's mesh with the materials of the node's geometry.
Ref<RfArray> TVXCreateRendererElementsForLevel(TVXRenderNode* renderNode, int64_t level);

TVXNode* TVXRendererElementGetNode(TVXRendererElement* element);
bool TVXRendererElementIsHidden(TVXRendererElement* element);
bool TVXRendererElementIsRendererDelegate(TVXRendererElement* element);
// The geometry whose materials the element uses (the node's geometry for a level of detail).
TVXGeometry* TVXRendererElementGetGeometry(TVXRendererElement* element);
TVXMesh* TVXRendererElementGetMesh(TVXRendererElement* element);
TVXMeshElement* TVXRendererElementGetMeshElement(TVXRendererElement* element);
int64_t TVXRendererElementGetMeshElementIndex(TVXRendererElement* element);
TVXEffectCommonProfileBindInfo* TVXRendererElementGetEffectBindInfo(TVXRendererElement* element);
// The material of the element's mesh element (index modulo the geometry's material count) gives
// the effect, the default effect standing in for a missing one: its common profile, and its
// profile (the common one unless the effect has another). Nothing for a renderer delegate.
void TVXRendererElementResetProfile(TVXRendererElement* element);
RfTypeRef TVXRendererElementGetProfile(TVXRendererElement* element);
TVXEffectCommonProfile* TVXRendererElementGetCommonProfile(TVXRendererElement* element);
// What the element is drawn with in the pass: a pass with a "profile" input replaces the material
// of opaque elements only (none for a renderer delegate; the element's own without a pass). The
// common-profile form takes the pass's profile when the element's common profile is opaque.
RfTypeRef TVXRendererElementGetProfileForRenderPass(TVXRendererElement* element, TVXFXRenderPass* pass);
TVXEffectCommonProfile* TVXRendererElementGetCommonProfileForRenderPass(TVXRendererElement* element,
                                                                        TVXFXRenderPass* pass);
// A renderer delegate element is opaque when its delegate draws opaque. Otherwise transparent when
// the node's world opacity is below 1, the mesh has edge-antialiasing sources or
// the common profile is not opaque.
bool TVXRendererElementIsOpaque(TVXRendererElement* element);
bool TVXRendererElementIsDoubleSided(TVXRendererElement* element);
uint32_t TVXRendererElementGetCullMode(TVXRendererElement* element);
// Bit 0 vertices, 1 normals, 2 texture coordinates (with the image count in bits 16-31), 3 colours.
uint32_t TVXRendererElementGetClientState(TVXRendererElement* element);
uint32_t TVXRendererElementGetRelativePositionState(TVXRendererElement* element);
void TVXRendererElementSetRelativePositionState(TVXRendererElement* element, uint32_t state);
TVXEnginePipelineList* TVXRendererElementGetList(TVXRendererElement* element);
void TVXRendererElementSetList(TVXRendererElement* element, TVXEnginePipelineList* list);
bool TVXRendererElementIsInsidePipeline(TVXRendererElement* element);
// What the element's owner keeps with it; the element neither retains nor reads it.
void* TVXRendererElementGetUserInfo(TVXRendererElement* element);
void TVXRendererElementSetUserInfo(TVXRendererElement* element, void* userInfo);

// The element's program key for the pass, or null. Storing null removes the pass's entry; storing
// the first key of a pass starts listening for the pass's will-die notice, which removes it.
TVXRendererElementProgramHashCode* TVXRendererElementGetProgramHashCodeForRenderPass(TVXRendererElement* element,
                                                                                     TVXFXRenderPass* pass);
void TVXRendererElementSetProgramHashCodeForRenderPass(TVXRendererElement* element, TVXFXRenderPass* pass,
                                                       TVXRendererElementProgramHashCode* hashCode);
// Change hooks: the part of the keys that the change makes stale, for the passes in which the
// element is drawn with the profile concerned (the given one; the element's common profile; the
// element's own profile).
void TVXRendererElementProfileDidChange(TVXRendererElement* element, RfTypeRef profile);
void TVXRendererElementLightsDidChange(TVXRendererElement* element);
void TVXRendererElementAlphaDidChange(TVXRendererElement* element);
