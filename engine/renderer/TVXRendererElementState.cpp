#include "engine/renderer/TVXRendererElementState.h"

#include <algorithm>
#include <string_view>

#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/fx/TVXProgramTreeModifier.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXRenderPass.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextTextureBinding.h"
#include "engine/renderer/TVXResourceManager.h"
#include "engine/utilities/TVXSkinner.h"

namespace {

void stateFinalize(RfTypeRef object) {
    TVXRendererElementState* s = TVXSelf<TVXRendererElementState>(object);
    TVXTextureUnitRecordsClear(&s->records);
}

Ref<RfString> stateDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "<TVXRendererElementState %p>",
                                    static_cast<const void*>(object));
}

const TVXTypeRecord kStateClass = {0,       "TVXRendererElementState", nullptr, nullptr, stateFinalize, nullptr,
                                   nullptr, stateDescription,          nullptr};

void unsetSettings(TVXRendererElementState* s) {
    s->depthWrite = s->blend = s->doubleSided = s->cullMode = s->forcedCullMode = s->lighting =
        kTVXRendererElementStateUnset;
}

void unbindLastProfile(TVXRendererElementState* s, TVXRendererContext* rc, TVXResourceManager* manager) {
    if (s->lastCommonProfile) TVXRendererContextUnbindProfile(rc, s->lastCommonProfile, &s->records, manager);
    s->lastCommonProfile = nullptr;
    s->lastBindInfo = nullptr;
}

void installSource(TVXRendererContext* rc, TVXResourceManager* manager, TVXMesh* mesh, uint32_t semantic,
                   int64_t inputSet, uint32_t setIndex) {
    TVXMeshSource* source = TVXMeshGetSourceWithSemanticAtIndex(mesh, semantic, inputSet);
    if (!source) return;
    if (TVXMeshSourceIsMutable(source) || !manager) {
        TVXRendererContextSetupMeshSourceAtSetIndex(rc, source, setIndex);
        return;
    }
    TVXBufferObject* buffer = TVXResourceManagerMakeMeshSourceResident(manager, source, rc);
    if (buffer) {
        TVXRendererContextBindBufferObject(rc, buffer);
        TVXRendererContextSetupResidentMeshSourceAtSetIndex(rc, source, buffer, setIndex);
    } else
        TVXRendererContextSetupMeshSourceAtSetIndex(rc, source, setIndex);
}

template <class T>
void setCached(uint32_t& cache, bool value, T&& apply) {
    if (cache == uint32_t(value)) return;
    apply(value);
    cache = uint32_t(value);
}

}  // namespace

namespace {

// A debug volume's unit shape is scaled and moved onto the node's current box or sphere (children
// included) before the node's world matrix; a node that has lost its volume draws none: a unit
// shape at its origin would show a volume it does not have.
bool applyModelTransform(TVXRendererElement* r, TVXRendererContext* rc) {
    TVXNode* node = TVXRendererElementGetNode(r);
    if (!node) return true;
    const std::string_view key = r->attributeKey ? r->attributeKey : "";
    TVXVector3 scale{1, 1, 1}, centre{0, 0, 0};
    if (key == kTVXBoundingBoxGeometryKey) {
        TVXVector3 lo{}, hi{};
        if (!TVXGetBoundingBox(node, true, &lo, &hi)) return false;
        scale = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
        centre = {(hi.x + lo.x) / 2, (hi.y + lo.y) / 2, (hi.z + lo.z) / 2};
    } else if (key == kTVXBoundingSphereGeometryKey) {
        TVXSphere sphere{};
        if (!TVXGetBoundingSphere(node, true, &sphere)) return false;
        scale = {sphere.radius, sphere.radius, sphere.radius};
        centre = {sphere.center.x, sphere.center.y, sphere.center.z};
    } else {
        TVXRendererContextMultTransforms(rc, kTVXMatrixModel, _TVXNodeGetWorldTransforms(node));
        return true;
    }
    TVXMatrix4x4 scaling, moving, world, volume, placed;
    TVXMatrix4x4MakeScale(&scaling, &scale);
    TVXMatrix4x4MakeTranslation(&moving, &centre);
    TVXNodeComputeWorldMatrix(node, &world);
    // In the order applied to a point: scale, then move, then the node's world matrix.
    TVXMatrix4x4Mult(&scaling, &moving, &volume);
    TVXMatrix4x4Mult(&volume, &world, &placed);
    TVXRendererContextMultMatrix4x4(rc, kTVXMatrixModel, &placed);
    return true;
}

// A node's renderer delegate draws in place of the node, placed by the node's world transform,
// unless a delegate is drawing already: one that renders the tree again finds its own node drawn
// as nothing instead of calling itself without end.
bool fireRendererDelegate(TVXRendererElementState* s, TVXRendererElement* r, TVXEngineIterationContext* c) {
    TVXEngineContext* e = c->engineContext;
    TVXNode* node = TVXRendererElementGetNode(r);
    auto* delegate =
        node ? TVXObjectCast<TVXRendererDelegate>(TVXNodeGetAttribute(node, kTVXRendererDelegateKey)) : nullptr;
    if (!delegate || e->delegateRendering) return false;
    TVXRendererContext* rc = e->rendererContext;
    TVXRendererContextPushTransforms(rc, kTVXMatrixModel);
    TVXRendererElementStateReset(s, e);
    TVXRendererContextMultTransforms(rc, kTVXMatrixModel, _TVXNodeGetWorldTransforms(node));
    e->delegateRendering = 1;
    TVXRendererDelegateFireWithNode(delegate, e, node, c->pass);
    e->delegateRendering = 0;
    TVXRendererContextPopTransforms(rc, kTVXMatrixModel);
    return true;
}

}  // namespace

RfTypeID TVXRendererElementStateGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kStateClass);
}

Ref<TVXRendererElementState> TVXRendererElementStateCreate() {
    Ref<TVXRendererElementState> s =
        TVXTypeCreateInstance<TVXRendererElementStateBody>(TVXRendererElementStateGetTypeID());
    if (s) unsetSettings(s.get());
    return s;
}

void TVXRendererElementStateReset(TVXRendererElementState* s, TVXEngineContext* e) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(e) || !e->rendererContext) return;
    TVXRendererContext* rc = e->rendererContext;
    s->lastElement = nullptr;
    TVXRendererContextUninstallMeshSource(rc);
    TVXRendererElementStateResetClientState(s, rc);
    unbindLastProfile(s, rc, TVXEngineContextGetResourceManager(e));
    TVXRendererContextUninstallMeshElement(rc);
    s->lastIndexBuffer = nullptr;
    unsetSettings(s);
}

void TVXRendererElementStateBeginProcessing(TVXRendererElementState* s, TVXEngineContext* e) {
    TVXRendererElementStateReset(s, e);
    if (s) s->records.count = 0;
}

void TVXRendererElementStateEndProcessing(TVXRendererElementState* s, TVXEngineContext* e) {
    TVXRendererElementStateReset(s, e);
    if (e && e->rendererContext) VXTVX_RendererContextSetEnableBlendMode(e->rendererContext, false);
}

void TVXRendererElementStateSetupClientState(TVXRendererElementState* s, TVXRendererContext* rc, uint32_t word) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(rc) || word == s->clientState) return;
    if (s->clientState) TVXRendererContextCleanupClientState(rc, s->clientState & 0xFFFF, s->clientState >> 16);
    if (word) TVXRendererContextSetupClientState(rc, word & 0xFFFF, word >> 16);
    s->clientState = word;
}

void TVXRendererElementStateResetClientState(TVXRendererElementState* s, TVXRendererContext* rc) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(rc)) return;
    if (s->clientState) TVXRendererContextCleanupClientState(rc, s->clientState & 0xFFFF, s->clientState >> 16);
    s->clientState = 0;
}

void TVXRendererElementStateSetForcedCullMode(TVXRendererElementState* s, uint32_t mode) {
    if (TVX_CHECK_ARGUMENT(s)) s->forcedCullMode = mode;
}

uint32_t TVXRendererElementStateGetForcedCullMode(TVXRendererElementState* s) {
    return TVX_CHECK_ARGUMENT(s) ? s->forcedCullMode : kTVXRendererElementStateUnset;
}

void TVXRendererElementStateProcessRendererElement(TVXRendererElementState* s, TVXRendererElement* r,
                                                   TVXEngineIterationContext* c) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(r) || !TVX_CHECK_ARGUMENT(c) || !c->engineContext) return;
    TVXEngineContext* e = c->engineContext;
    TVXRendererContext* rc = e->rendererContext;
    if (!rc) return;
    if (TVXRendererElementGetRelativePositionState(r) == kTVXFrustumOutside || TVXRendererElementIsHidden(r)) return;
    TVXNode* node = TVXRendererElementGetNode(r);
    if (fireRendererDelegate(s, r, c)) return;
    if (node && TVXNodeGetAlpha(node) <= 0) return;
    TVXMeshElement* meshElement = TVXRendererElementGetMeshElement(r);
    TVXMesh* mesh = TVXRendererElementGetMesh(r);
    if (!meshElement || !mesh) return;
    TVXResourceManager* manager = TVXEngineContextGetResourceManager(e);

    TVXRendererContextPushTransforms(rc, kTVXMatrixModel);
    const float alpha = node ? TVXNodeGetWorldAlpha(node) : 1;
    RfTypeRef profile = TVXRendererElementGetProfileForRenderPass(r, c->pass);
    TVXEffectCommonProfile* common = TVXObjectCast<TVXEffectCommonProfile>(profile);
    const bool opaque = TVXRendererElementIsOpaque(r);
    const bool doubleSided = TVXRendererElementIsDoubleSided(r);
    bool lit = false;
    if (!profile) {
        unbindLastProfile(s, rc, manager);
    } else {
        const bool proxied = common && TVXRendererContextExecuteTextureProxy(rc, e, common, r->bindInfo, &s->records,
                                                                             doubleSided, alpha);
        if (proxied) TVXRendererElementStateReset(s, e);
        const bool changed = !TVXEffectCommonProfileBindInfoIsEqual(r->bindInfo, s->lastBindInfo);
        if (changed || proxied || common != s->lastCommonProfile || !opaque) {
            unbindLastProfile(s, rc, manager);
            TVXRendererContextBindProfile(rc, manager, profile, r->bindInfo, &s->records, doubleSided,
                                          alpha * rc->additionalMaterialModulationColor[3], true);
            s->lastCommonProfile = common;
            s->lastBindInfo = r->bindInfo;
        }
        if (common) {
            if (e->scene)
                setCached(s->lighting, TVXEffectCommonProfileGetLightingModel(common) != 4,
                          [&](bool on) { VXTVX_RendererContextSetEnableLighting(rc, on); });
            setCached(s->depthWrite, TVXEffectCommonProfileGetEnableWriteInDepthBuffer(common),
                      [&](bool on) { VXTVX_RendererContextSetEnableWriteToDepth(rc, on); });
            lit = true;
        }
    }
    setCached(s->blend, !opaque || rc->additionalMaterialModulationColor[3] != 1,
              [&](bool on) { VXTVX_RendererContextSetEnableBlendMode(rc, on); });
    setCached(s->doubleSided, doubleSided, [&](bool on) { TVXRendererContextSetDoubleSided(rc, on); });
    if (lit && !doubleSided) {
        const uint32_t mode =
            s->forcedCullMode != kTVXRendererElementStateUnset ? s->forcedCullMode : TVXRendererElementGetCullMode(r);
        if (s->cullMode != mode) {
            TVXRendererContextSetCullMode(rc, mode);
            s->cullMode = mode;
        }
    }
    TVXRendererElementStateSetupClientState(s, rc, TVXRendererElementGetClientState(r));

    if (!applyModelTransform(r, rc)) {
        TVXRendererContextPopTransforms(rc, kTVXMatrixModel);
        return;
    }
    for (uint32_t semantic : {kTVXMeshSourceSemanticVertex, kTVXMeshSourceSemanticNormal, kTVXMeshSourceSemanticColor})
        installSource(rc, manager, mesh, semantic, 0, 0);
    const uint64_t lastName = s->lastElement && s->lastIndexBuffer ? s->lastIndexBuffer->vram.glName : 0;
    s->lastElement = r;
    for (uint32_t i = 0; i < s->records.count && i < kTVXTextureUnitRecordCount; ++i)
        if (s->records.records[i].inputSet != -1)
            installSource(rc, manager, mesh, kTVXMeshSourceSemanticTexcoord, s->records.records[i].inputSet,
                          s->records.records[i].unit);
    TVXBufferObject* indexes = manager ? TVXResourceManagerMakeMeshElementResident(manager, meshElement, rc) : nullptr;
    s->lastIndexBuffer = indexes;
    if (indexes && indexes->vram.glName != lastName) TVXRendererContextBindBufferObject(rc, indexes);
    TVXRendererContextRenderResidentMeshElement(rc, meshElement, indexes);
    TVXRendererContextPopTransforms(rc, kTVXMatrixModel);
}

namespace {

// Each morphing node, once however often it is listed, shows its morph as blended for this frame.
void updateMorphers(TVXEnginePipeline* p) {
    const std::vector<Ref<TVXNode>>* listed = TVXEnginePipelineGetNodesForKey(p, kTVXMorpherKey, false);
    if (!listed) return;
    std::vector<TVXNode*> nodes;
    for (const Ref<TVXNode>& node : *listed)
        if (std::find(nodes.begin(), nodes.end(), node.get()) == nodes.end()) nodes.push_back(node.get());
    for (TVXNode* node : nodes) {
        auto* morpher = TVXObjectCast<TVXMorpher>(TVXNodeGetAttribute(node, kTVXMorpherKey));
        if (!morpher) continue;
        TVXMorpherUpdate(morpher);
        TVXMorph* morph = TVXMorpherGetMorph(morpher);
        TVXGeometry* morphed = morph ? TVXMorphGetMorphedGeometry(morph) : nullptr;
        auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
        if (morphed && geometry) VXTVX_GeometrySetMesh(geometry, VXTVX_GeometryGetMesh(morphed));
    }
}

bool drawsWithGLSLProfile(TVXGeometry* geometry) {
    for (int64_t i = 0, n = TVXGeometryGetMaterialsCount(geometry); i < n; ++i) {
        TVXMaterial* material = VXTVX_GeometryGetMaterialAtIndex(geometry, i);
        TVXEffect* effect = material ? TVXMaterialGetEffect(material) : nullptr;
        if (effect && TVXEffectGetProfile(effect, kTVXFXProfileGLSL, 0)) return true;
    }
    return false;
}

// Each skinned node shows its skin posed by the joints of this frame: skinned on the CPU where no
// program can do it (the fixed-function back end, or a material of custom programs).
void updateSkinners(TVXEngineIterationContext* c) {
    const std::vector<Ref<TVXNode>>* listed = TVXEnginePipelineGetNodesForKey(c->pipeline, kTVXSkinnerKey, false);
    if (!listed) return;
    const std::vector<Ref<TVXNode>> nodes = *listed;  // synchronising may edit the list
    TVXRendererContext* rc = c->engineContext->rendererContext;
    const bool fixed = !TVXRendererContextIsProgrammable(rc);
    for (const Ref<TVXNode>& node : nodes) {
        auto* skinner = TVXObjectCast<TVXSkinner>(TVXNodeGetAttribute(node.get(), kTVXSkinnerKey));
        if (!TVX_ASSERT_TEXT("skinner", skinner, "null argument")) continue;
        if (!TVXSkinnerForcesSoftwareRendering(skinner))
            if (auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node.get(), kTVXGeometryKey));
                geometry && (fixed || drawsWithGLSLProfile(geometry)))
                TVXSkinnerSetForcesSoftwareRendering(skinner, true);
        if (!TVXSkinnerUpdateCurrentMesh(skinner, node.get())) continue;
        if (fixed) TVXValueDidChange(node.get(), nullptr);
        if (TVXRenderNode* r = TVXEnginePipelineGetRenderNodeForNode(c->pipeline, node.get(), true))
            TVXRenderNodeSync(r, false, c);
    }
}

struct ProcessArgument {
    TVXRendererElementState* state;
    TVXEngineIterationContext* context;
};
}  // namespace

void TVXEnginePipelineProcess(TVXEngineIterationContext* c, TVXRendererElementState* s) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(s) || !c->engineContext || !c->pipeline) return;
    TVXEngineContext* e = c->engineContext;
    if (TVXResourceManager* manager = TVXEngineContextGetResourceManager(e)) TVXResourceManagerFlush(manager);
    updateMorphers(c->pipeline);
    updateSkinners(c);
    TVXRendererElementStateBeginProcessing(s, e);
    TVXNode* eye = TVXEngineContextGetPointOfView(e);
    TVXCamera* camera = eye ? TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(eye, kTVXCameraKey)) : nullptr;
    ProcessArgument argument{s, c};
    TVXEnginePipelineVisitInDrawOrder(
        c->pipeline, e->rendererContext, camera,
        [](TVXRendererElement* element, void* arg) {
            auto* a = static_cast<ProcessArgument*>(arg);
            TVXRendererElementStateProcessRendererElement(a->state, element, a->context);
        },
        &argument);
    TVXRendererElementStateEndProcessing(s, e);
}
