/*
 * Draws a node tree through an engine context: the renderer state is pushed, the root's pipeline
 * found, projection and view installed from the pass's or the context's point of view, the tree
 * walked if needed, the lights set and the elements handed to the pipeline, after which the state
 * is popped. One iteration context carries the pass, the options and the lights-changed mark from
 * step to step. A single geometry goes the same way, hung on a node of the context for the length
 * of one draw.
 */
#include "engine/renderer/TVXEngineRendering.h"

#include "engine/core/TVXLight.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineProjection.h"
#include "engine/renderer/TVXFXRenderPassInputs.h"

namespace {

TVXRendererElementState* stateOf(TVXEngineContext* c) {
    // Made on the first draw and kept in the engine context, so later draws share one element
    // state.
    if (!c->elementState) c->elementState = TVXRendererElementStateCreate();
    return static_cast<TVXRendererElementState*>(c->elementState.get());
}

// The default light is moved to the eye for both kinds of renderer; GL light slots are filled only
// for the fixed-function one.
void setLights(TVXEngineContext* c, TVXNode* eye, TVXEngineIterationContext* it) {
    TVXRendererContext* rc = c->rendererContext;
    const std::vector<Ref<TVXNode>>* lights = _TVXEngineContextGetLights(c, &it->lightsChanged);
    const bool fixed = !TVXRendererContextIsProgrammable(rc);
    if (!c->defaultLight.empty() && eye) {
        TVXMatrix4x4 world;
        TVXNodeComputeWorldMatrix(eye, &world);
        TVXTransformsSetMatrix(TVXNodeGetTransform(c->defaultLight[0].get()), &world);
    }
    if (!fixed || !lights || lights->empty()) return;
    VXTVX_RendererContextSetEnableLighting(rc, true);
    TVXRendererContextShutdownLights(rc);
    uint32_t index = 0;
    // Ambient lights go first so that they get slots before the others. With three ambient and
    // seven other lights, the ambient ones take 0 to 2, five others take 3 to 7 and the last two
    // are left out.
    for (bool ambient : {true, false})
        for (const Ref<TVXNode>& node : *lights) {
            TVXLight* light = TVXObjectCast<TVXLight>(TVXNodeGetAttribute(node.get(), kTVXLightKey));
            if (!light || (TVXLightGetType(light) == kTVXLightTypeAmbient) != ambient || index >= 8) continue;
            TVXMatrix4x4 world;
            TVXNodeComputeWorldMatrix(node.get(), &world);
            TVXRendererContextSetLight(rc, light, &world, nullptr, index++);
        }
}

}  // namespace

void TVXOrvaneEngineRenderNodeTree(TVXEngineContext* c, TVXFXRenderPass* pass, TVXNode* root, bool synchronize) {
    if (!TVX_ASSERT_TEXT("engineContext", c, "null argument") || !TVX_ASSERT_TEXT("root", root, "null argument") ||
        !c->rendererContext)
        return;
    TVXRendererContext* rc = c->rendererContext;
    // Holds the root until the draw ends, whatever the calls in between release.
    Ref<TVXNode> keep(root);
    TVXRendererContextPushAllStates(rc);
    if (!pass) pass = TVXFXGetDefaultRenderPass();
    TVXEnginePipeline* p = TVXEngineContextGetEnginePipelineForNode(c, root, true, true);
    if (!p) {
        TVXRendererContextPopAllStates(rc);
        return;
    }
    const bool culling = TVXEngineContextGetBooleanOptionForKey(c, kTVXEngineRenderingOptionFrustumCulling, false);
    TVXEngineIterationContext it{
        p, c, rc, culling ? uint32_t(kTVXFrustumOutside) : uint32_t(kTVXFrustumInside), culling, false};
    it.pass = pass;
    it.showBoundingBoxes = TVXEngineContextGetBooleanOptionForKey(c, kTVXEngineRenderingOptionShowBoundingBoxes, false);
    it.showBoundingSpheres =
        TVXEngineContextGetBooleanOptionForKey(c, kTVXEngineRenderingOptionShowBoundingSpheres, false);
    // Only the caller's own flag applies the queue. A pass with its own point of view sets the
    // flag afterwards, which brings the walk but leaves the queue alone.
    if (synchronize && TVXEnginePipelineApplyNotificationQueue(p)) it.lightsChanged = true;
    // A pass drawing from its own point of view sees the tree from elsewhere than the last pass did:
    // the culling must be redone even when nothing changed.
    TVXNode* eye = TVXObjectCast<TVXNode>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassPointOfView));
    if (eye)
        synchronize = true;
    else if (c->scene)
        eye = TVXEngineContextGetPointOfView(c);
    TVXNode* mirror = TVXObjectCast<TVXNode>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassMirrorNode));
    // Must come before the frustum is extracted below, as must the view. When no camera is found
    // the projection stays as it was.
    TVXEngineContextInstallProjection(c, eye, mirror);
    if (eye) {
        TVXMatrix4x4 world, view;
        TVXNodeComputeWorldMatrix(eye, &world);
        if (TVXMatrix4x4Invert(&world, &view)) TVXRendererContextLookAtMatrix(rc, &view);
    }
    if (synchronize) {
        TVXRendererContextExtractFrustum(rc);
        TVXRenderTreeIterateTree(root, false, &it);
    }
    if (c->scene) setLights(c, eye, &it);
    TVXEnginePipelineProcess(&it, stateOf(c));
    TVXRendererContextPopAllStates(rc);
}

void _VXTVX_OrvaneEngineRenderGeometry(TVXEngineContext* c, TVXFXRenderPass* pass, TVXGeometry* geometry,
                                       const TVXMatrix4x4* matrix) {
    if (!TVX_ASSERT_TEXT("geometry", geometry, "null argument") || !TVX_ASSERT_TEXT("context", c, "null argument"))
        return;
    Ref<TVXNode> node(_TVXEngineContextGetGeometryNode(c, geometry));
    if (!node) return;
    // No queue: every call synchronises the tree instead.
    TVXEngineContextGetEnginePipelineForNode(c, node.get(), true, false);
    if (matrix) TVXTransformsSetMatrix(TVXNodeGetTransform(node.get()), matrix);
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry);
    TVXOrvaneEngineRenderNodeTree(c, pass, node.get(), true);
    // Detached after the draw, so the node does not go on holding a geometry that the caller may
    // be done with.
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, nullptr);
}

void VXTVX_OrvaneEngineRenderGeometry(TVXEngineContext* c, TVXGeometry* geometry) {
    _VXTVX_OrvaneEngineRenderGeometry(c, nullptr, geometry, nullptr);
}

void VXTVX_EngineRenderGeometry(TVXEngineContext* c, TVXGeometry* geometry) {
    _VXTVX_OrvaneEngineRenderGeometry(c, nullptr, geometry, nullptr);
}
