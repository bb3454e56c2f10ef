#include "engine/renderer/TVXRenderTree.h"

#include <cstring>

#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/math/TVXMatrix4x4.h"

namespace {

const char* const* const kSynchronizedKeys[] = {&kTVXGeometryKey, &kTVXGeometryLODKey, &kTVXRendererDelegateKey,
                                                &kTVXLightKey,    &kTVXCameraKey,      &kTVXMorpherKey,
                                                &kTVXSkinnerKey,  &kTVXFloorKey};

bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

const char* synchronizedKey(const char* key) {
    for (const char* const* k : kSynchronizedKeys)
        if (same(*k, key)) return *k;
    return nullptr;
}

void removeElements(RfArray* elements, TVXEnginePipeline* pipeline) {
    for (RfIndex i = 0, n = elements ? RfArrayGetCount(elements) : 0; i < n; ++i)
        if (auto* e = TVXObjectCast<TVXRendererElement>(RfArrayGetObjectAtIndex(elements, i))) {
            TVXRendererElementAlphaDidChange(e);
            TVXEnginePipelineRemoveRendererElement(pipeline, e);
        }
}

void setDrawn(TVXRenderNode* r, TVXEnginePipeline* pipeline, Ref<RfArray> elements) {
    if (r->drawnElements == elements) return;
    Ref<TVXRenderNode> keep(r);
    Ref<RfArray> old = std::move(r->drawnElements);
    removeElements(old.get(), pipeline);
    r->drawnElements = std::move(elements);
}

// Whether the node carries a skinner, as its render node last synchronised that attribute: the walk
// asks every frame and an attribute look-up goes by the key's text.
bool hasSkinner(const TVXRenderNode* r) { return r->flags & kTVXRenderNodeHasSkinner; }

uint32_t boxAgainstFrustum(RfTypeRef object, bool children, TVXNode* node, TVXRendererContext* rc, int32_t* hint,
                           bool* tested) {
    TVXVector3 lo{}, hi{};
    *tested = object && TVXGetBoundingBox(object, children, &lo, &hi);
    if (!*tested) return kTVXFrustumInside;
    const TVXFloat box[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
    TVXMatrix4x4 world;
    TVXNodeComputeWorldMatrix(node, &world);
    return uint32_t(TVXGetOBBRelativePositionAgainstFrustum(box, &world, rc->frustum, hint));
}

void updateElements(TVXRenderNode* r, TVXEngineIterationContext* c, RfArray* elements, uint32_t state) {
    TVXNode* node = r->modelNode.get();
    const bool children = node && TVXNodeGetChildNodesCount(node) > 0;
    const bool skinner = node && hasSkinner(r);
    if (skinner) state = kTVXFrustumInside;
    const RfIndex count = RfArrayGetCount(elements);
    const bool perElement = count >= 2 && children && !skinner;
    for (RfIndex i = 0; i < count; ++i) {
        TVXRendererElement* e = TVXObjectCast<TVXRendererElement>(RfArrayGetObjectAtIndex(elements, i));
        if (!e) continue;
        uint32_t s = state;
        if (TVXRendererElementIsRendererDelegate(e)) {
            s = kTVXFrustumInside;
        } else if (perElement) {
            bool tested = false;
            const uint32_t own = boxAgainstFrustum(TVXRendererElementGetGeometry(e), false, node, c->rendererContext,
                                                   &e->frustumHint, &tested);
            if (tested) s = own;
        }
        TVXRendererElementSetRelativePositionState(e, s);
        if (!TVXRendererElementIsInsidePipeline(e))
            TVXEnginePipelineAddRendererElement(c->pipeline, c->rendererContext, e);
    }
}

// The debug volumes go with every change of what the node draws and come back when next shown
// (the node keeps the shapes it was given).
void dropDebugVolumes(TVXRenderNode* r, TVXEnginePipeline* pipeline) {
    for (Ref<RfArray>* elements : {&r->boxElements, &r->sphereElements}) {
        Ref<RfArray> old = std::move(*elements);
        removeElements(old.get(), pipeline);
    }
}

// Shows or hides one debug volume: the node's own shape under the key (the shared unit wire frame
// unless the node was given a coloured one), scaled to the volume when drawn. The volume is looked
// for only while shown and not yet made: the walk runs every frame.
template <class HasVolume>
void syncDebugVolume(TVXRenderNode* r, TVXEngineIterationContext* c, bool show, Ref<RfArray>& elements, const char* key,
                     HasVolume hasVolume, TVXGeometry* sharedShape) {
    TVXNode* node = r->modelNode.get();
    if (!show) {
        if (elements) {
            Ref<RfArray> old = std::move(elements);
            removeElements(old.get(), c->pipeline);
        }
        return;
    }
    if (!elements && node && hasVolume(node)) {
        if (!TVXNodeGetAttribute(node, key)) TVXNodeSetAttribute(node, key, sharedShape);
        elements = TVXCreateRendererElementsWithRenderNode(r, key);
    }
    if (elements) updateElements(r, c, elements.get(), kTVXFrustumInside);
}

void syncDebugVolumes(TVXRenderNode* r, TVXEngineIterationContext* c) {
    if (!c->showBoundingBoxes && !r->boxElements && !c->showBoundingSpheres && !r->sphereElements) return;
    syncDebugVolume(
        r, c, c->showBoundingBoxes, r->boxElements, kTVXBoundingBoxGeometryKey,
        [](TVXNode* node) {
            TVXVector3 lo{}, hi{};
            return TVXGetBoundingBox(node, true, &lo, &hi);
        },
        TVXSharedUnitWireframeCube());
    syncDebugVolume(
        r, c, c->showBoundingSpheres, r->sphereElements, kTVXBoundingSphereGeometryKey,
        [](TVXNode* node) {
            TVXSphere sphere{};
            return TVXGetBoundingSphere(node, true, &sphere);
        },
        TVXSharedUnitWireframeSphere());
}

void syncAll(TVXRenderNode* r, TVXEngineIterationContext* c) {
    for (const char* const* k : kSynchronizedKeys) TVXRenderNodeSynchronizeAttribute(r, c, *k);
    r->flags &= ~kTVXRenderNodeNeedsSync;
}

uint32_t innerSync(TVXRenderNode* r, TVXEngineIterationContext* c) {
    TVXNode* node = r->modelNode.get();
    const bool hidden = r->flags & kTVXRenderNodeHidden;
    uint32_t state = kTVXFrustumInside;
    if ((r->flags & kTVXRenderNodeNeedsSync) || (!r->drawnElements && r->currentRenderableKey)) syncAll(r, c);
    if (!hidden && c->frustumCulling && node && !hasSkinner(r) && c->parentState != kTVXFrustumInside &&
        c->rendererContext) {
        bool tested = false;
        const uint32_t s = boxAgainstFrustum(node, true, node, c->rendererContext, &r->frustumHint, &tested);
        if (tested) state = s;
    }
    if (hidden) return r->frustumState;

    if (!r->levelElements.empty() && node && c->rendererContext) {
        TVXGeometryLOD* set = TVXObjectCast<TVXGeometryLOD>(TVXNodeGetAttribute(node, kTVXGeometryLODKey));
        TVXMatrix4x4 world, worldView;
        TVXNodeComputeWorldMatrix(node, &world);
        TVXMatrix4x4Mult(&world, TVXRendererContextGetMatrix4x4(c->rendererContext, kTVXMatrixView), &worldView);
        const int64_t level = set ? TVXGeometryLODGetMeshLevelIndexForDistance(set, -worldView.m[14]) : -1;
        setDrawn(r, c->pipeline,
                 level >= 0 && size_t(level) < r->levelElements.size() ? r->levelElements[size_t(level)] : nullptr);
    }
    if (r->drawnElements) updateElements(r, c, r->drawnElements.get(), state);
    if (state == kTVXFrustumOutside && r->frustumState == kTVXFrustumOutside) return kTVXFrustumOutside;
    r->frustumState = state;
    syncDebugVolumes(r, c);
    return r->frustumState;
}

// Gives the existing render nodes of the subtree their hidden state (hidden when they or an
// ancestor are), stopping below a node without render node.
void propagateHidden(TVXNode* node, bool ancestorHidden, TVXEnginePipeline* pipeline) {
    TVXRenderNode* r = TVXEnginePipelineGetRenderNodeForNode(pipeline, node, false);
    if (!r) return;
    const bool hidden = ancestorHidden || TVXNodeIsHidden(node);
    TVXRenderNodeSetHidden(r, hidden);
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(node); i < n; ++i)
        propagateHidden(TVXNodeGetChildNodeAtIndex(node, i), hidden, pipeline);
}

void syncBelow(TVXNode* node, TVXEngineIterationContext* c) {
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(node); i < n; ++i) {
        TVXNode* child = TVXNodeGetChildNodeAtIndex(node, i);
        TVXRenderNode* r = TVXEnginePipelineGetRenderNodeForNode(c->pipeline, child, false);
        if (!r) continue;
        syncBelow(child, c);
        innerSync(r, c);
    }
}

}  // namespace

void TVXRenderNodeSynchronizeAttribute(TVXRenderNode* r, TVXEngineIterationContext* c, const char* given) {
    if (!TVX_CHECK_ARGUMENT(r) || !TVX_CHECK_ARGUMENT(c) || !r->modelNode) return;
    const char* key = synchronizedKey(given);
    if (!key) return;
    TVXNode* node = r->modelNode.get();
    TVXEnginePipeline* p = c->pipeline;
    if (key != kTVXGeometryKey) {
        const bool carries = TVXNodeHasAttribute(node, key);
        if (key == kTVXSkinnerKey)
            r->flags = uint8_t(carries ? r->flags | kTVXRenderNodeHasSkinner : r->flags & ~kTVXRenderNodeHasSkinner);
        bool changed = false;
        if ((r->flags & kTVXRenderNodeHidden) || !carries)
            changed = TVXEnginePipelineRemoveNodeForKey(p, node, key);
        else
            changed = TVXEnginePipelineAddNodeForKeyIfAbsent(p, node, key);
        if (key == kTVXLightKey) {
            if (changed) c->lightsChanged = true;
            return;
        }
    }
    if (key != kTVXGeometryKey && key != kTVXGeometryLODKey && key != kTVXRendererDelegateKey) return;
    if (r->currentRenderableKey && r->currentRenderableKey != key && key != kTVXRendererDelegateKey) return;
    r->currentRenderableKey = nullptr;
    r->levelElements.clear();
    dropDebugVolumes(r, p);
    // A renderer delegate replaces whatever else the node would draw.
    if (TVXNodeGetAttribute(node, kTVXRendererDelegateKey)) {
        Ref<RfArray> elements = RfArrayCreateMutable(kRfAllocatorDefault, 1, &kRfTypeArrayCallBacks);
        if (Ref<TVXRendererElement> e = TVXRendererElementCreateWithRenderNode(r, kTVXRendererDelegateKey, 0))
            RfArrayAppendValue(elements.get(), e.get());
        r->currentRenderableKey = kTVXRendererDelegateKey;
        setDrawn(r, p, elements);
        return;
    }
    if (TVXGeometryLOD* set = TVXObjectCast<TVXGeometryLOD>(TVXNodeGetAttribute(node, kTVXGeometryLODKey));
        set && TVXGeometryLODGetMeshLevelsCount(set) > 0) {
        const int64_t levels = TVXGeometryLODGetMeshLevelsCount(set);
        for (int64_t i = 0; i < levels; ++i) r->levelElements.push_back(TVXCreateRendererElementsForLevel(r, i));
        r->currentRenderableKey = kTVXGeometryLODKey;
        setDrawn(r, p, nullptr);
        return;
    }
    if (TVXNodeGetAttribute(node, kTVXGeometryKey)) {
        r->geometryElements = TVXCreateRendererElementsWithRenderNode(r, kTVXGeometryKey);
        r->currentRenderableKey = kTVXGeometryKey;
        setDrawn(r, p, r->geometryElements);
        return;
    }
    r->geometryElements = nullptr;
    setDrawn(r, p, nullptr);
}

uint32_t TVXRenderNodeSync(TVXRenderNode* r, bool, TVXEngineIterationContext* c) {
    if (!TVX_CHECK_ARGUMENT(r) || !TVX_CHECK_ARGUMENT(c)) return kTVXFrustumOutside;
    TVXNode* node = r->modelNode.get();
    if (node && TVXNodeIsHidden(node) != bool(r->flags & kTVXRenderNodeHidden)) {
        bool ancestorHidden = false;
        for (TVXNode* a = TVXNodeGetParent(node); a && !ancestorHidden; a = TVXNodeGetParent(a))
            ancestorHidden = TVXNodeIsHidden(a);
        propagateHidden(node, ancestorHidden, c->pipeline);
        if (r->flags & kTVXRenderNodeHidden) syncBelow(node, c);
    }
    return innerSync(r, c);
}

void TVXRenderNodeRemoveRendererElementsFromPipeline(TVXRenderNode* r, TVXEnginePipeline* pipeline, bool recursive) {
    if (!TVX_CHECK_ARGUMENT(r) || !TVX_CHECK_ARGUMENT(pipeline)) return;
    Ref<TVXRenderNode> keep(r);
    removeElements(r->drawnElements.get(), pipeline);
    removeElements(r->boxElements.get(), pipeline);
    removeElements(r->sphereElements.get(), pipeline);
    if (!recursive || !r->modelNode) return;
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(r->modelNode.get()); i < n; ++i)
        if (TVXRenderNode* child = TVXEnginePipelineGetRenderNodeForNode(
                pipeline, TVXNodeGetChildNodeAtIndex(r->modelNode.get(), i), true))
            TVXRenderNodeRemoveRendererElementsFromPipeline(child, pipeline, true);
}

void TVXRenderNodeKillRendererElements(TVXRenderNode* r, TVXNode* node, bool recursive, TVXEngineIterationContext* c) {
    if (!TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(c)) return;
    if (!r) r = TVXEnginePipelineGetRenderNodeForNode(c->pipeline, node, false);
    if (!r) return;
    Ref<TVXRenderNode> keep(r);
    setDrawn(r, c->pipeline, nullptr);
    dropDebugVolumes(r, c->pipeline);
    if (TVXEnginePipelineRemoveNodeForKey(c->pipeline, node, kTVXLightKey)) c->lightsChanged = true;
    for (const char* key :
         {kTVXCameraKey, kTVXSkinnerKey, kTVXMorpherKey, kTVXGeometryKey, kTVXFloorKey, kTVXGeometryLODKey})
        TVXEnginePipelineRemoveNodeForKey(c->pipeline, node, key);
    if (!recursive) return;
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(node); i < n; ++i)
        TVXRenderNodeKillRendererElements(nullptr, TVXNodeGetChildNodeAtIndex(node, i), true, c);
}

int32_t TVXRenderTreeIterateTree(TVXNode* root, bool postOrder, TVXEngineIterationContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return 0;
    if (!TVX_ASSERT_TEXT("!postOrder", !postOrder, "TVXRenderTreeIterateTree:postOrder not implemented")) return 0;
    if (!root) return 0;
    const uint32_t parentState = c->parentState;
    TVXRenderNode* r = TVXEnginePipelineGetRenderNodeForNode(c->pipeline, root, true);
    if (!r) return 0;
    const uint32_t state = TVXRenderNodeSync(r, false, c);
    if (TVXNodeIsHiddenOrTransparent(root)) return 2;
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(root); i < n; ++i) {
        c->parentState = state;
        const int32_t answer = TVXRenderTreeIterateTree(TVXNodeGetChildNodeAtIndex(root, i), false, c);
        c->parentState = parentState;
        if (answer == 3) return 3;
    }
    c->parentState = parentState;
    return 0;
}
