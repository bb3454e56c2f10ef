#pragma once
// The render side of the scene tree and the units the engine draws. A render node mirrors one
// model node in its engine pipeline: its hidden state, which of the node's attachments it draws
// and its last frustum result. A renderer element is one mesh element (one index list with one
// material) of the geometry attached to a node, or a node's renderer delegate: it resolves the
// profile it is drawn with, whether it is opaque, double-sided and how it is culled, and which
// client arrays it needs. The pipeline sorts elements into draw lists (TVXEnginePipeline.h).
// Rendering thread only.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXGeometryLOD.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXNode.h"
#include "engine/utilities/TVXMeshHelpers.h"

struct TVXRendererElementBody;
using TVXRendererElement = RfInstanceOf<TVXRendererElementBody>;
struct TVXEnginePipelineListBody;
using TVXEnginePipelineList = RfInstanceOf<TVXEnginePipelineListBody>;

enum : uint8_t {
    kTVXRenderNodeHidden = 1u << 0,
    kTVXRenderNodeNeedsSync = 1u << 1,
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
};
using TVXRenderNode = RfInstanceOf<TVXRenderNodeBody>;

RfTypeID TVXRenderNodeGetTypeID();
// Hidden as the node is, needing synchronisation, outside the frustum until tested.
Ref<TVXRenderNode> TVXRenderNodeCreate(TVXNode* modelNode);
TVXNode* TVXRenderNodeGetModelNode(TVXRenderNode* node);
bool TVXRenderNodeIsHidden(TVXRenderNode* node);
// A change also marks the node as needing synchronisation.
void TVXRenderNodeSetHidden(TVXRenderNode* node, bool hidden);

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
    // By render pass (identity; null for drawing without pass): the key of the generated program.
    std::unordered_map<const void*, Ref<RfInstance>> programHashCodes;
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
// Transparent when the node's world opacity is below 1, the mesh has edge-antialiasing sources or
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
