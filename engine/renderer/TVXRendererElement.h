#pragma once
// The render side of the scene tree and the units the engine draws. A render node mirrors one
// model node in its engine pipeline: its hidden state, which of the node's attachments it draws
// and its last frustum result. A renderer element is one mesh element (one index list with one
// material) of the geometry attached to a node, or a node's renderer delegate: it resolves the
// profile it is drawn with, whether it is opaque, double-sided and how it is culled, and which
// client arrays it needs. The pipeline sorts elements into draw lists (TVXEnginePipeline.h).
// Rendering thread only.

#include <cstdint>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXNode.h"

struct TVXRendererElementBody;
using TVXRendererElement = RfInstanceOf<TVXRendererElementBody>;
struct TVXEnginePipelineListBody;
using TVXEnginePipelineList = RfInstanceOf<TVXEnginePipelineListBody>;

// Frustum results.
enum : uint32_t {
    kTVXFrustumInside = 0,
    kTVXFrustumOutside = 1,
    kTVXFrustumIntersecting = 2,
};

enum : uint8_t {
    kTVXRenderNodeHidden = 1u << 0,
    kTVXRenderNodeNeedsSync = 1u << 1,
};

struct TVXRenderNodeBody {
    TVXNode* modelNode;  // not retained: the pipeline drops the render node when the node dies
    uint8_t flags;
    const char* currentRenderableKey;  // one of the node attribute key constants, or null
    uint32_t frustumState;
    uint32_t frustumHint;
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
    TVXRenderNode* renderNode;                 // not retained
    const char* attributeKey;                  // a node attribute key constant
    TVXEffectCommonProfileBindInfo* bindInfo;  // retained
    RfTypeRef profile;                         // retained; a common profile or another kind
    TVXEffectCommonProfile* commonProfile;     // retained
    double viewDepth;
    void* userInfo;
    uint32_t frustumHint;
    uint32_t relativePositionState;
    TVXEnginePipelineList* list;  // not retained; the list holds the element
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

TVXNode* TVXRendererElementGetNode(TVXRendererElement* element);
bool TVXRendererElementIsHidden(TVXRendererElement* element);
bool TVXRendererElementIsRendererDelegate(TVXRendererElement* element);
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
