#include "engine/renderer/TVXRenderTree.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXVector.h"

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
        e->relativePositionState = s;  // not through the setter, which counts outside writes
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

// What a walk leaves for the next frames: the visited nodes in walk order with what culling needs
// of each, so that while nothing but the frustum changes a frame is one pass over contiguous
// arrays. A node's entry is "simple" when the walk does nothing for it but cull its box and hand
// the answer to its elements: its world corners are kept (computed when first tested), and its
// render node and elements are written only when the answer changes. A hidden node keeps its
// state. Every other node (levels of detail, skinners, elements culled one by one, debug volumes, a
// node still to synchronise) is synchronised as the walk does it. The change log tells which nodes moved (their corners
// and those of their ancestors are computed again); any other change of a visited node, of the root's ancestors, of the
// pipeline or of a state written from outside makes the next frame walk the tree again and record it anew.
struct detail::TVXRenderTreeCache {
    enum : uint8_t { kSimple, kHidden, kSynchronized };
    static constexpr uint8_t kUnknown = 2;
    struct Entry {
        int32_t parent;  // −1 for the root
        int32_t end;     // one past the subtree's last entry
        uint32_t firstElement;
        uint32_t elementCount;
        uint8_t kind;
        uint8_t testable;  // has a box; kUnknown until first needed
        uint8_t state;     // what its render node and elements hold
        int8_t hint;       // the plane to try first
    };
    struct alignas(16) Corners {
        Corners() {}  // left unset: written when first needed
        float x[8], y[8], z[8];
    };
    std::vector<Entry> entries;
    std::vector<Corners> corners;
    std::vector<TVXRenderNode*> renderNodes;  // held by the pipeline's table
    std::vector<TVXRendererElement*> elements;
    std::vector<uint8_t> states;  // this frame's answers
    std::vector<const void*> rootAncestors;
    std::vector<TVXNodeChange> changes;
    TVXNode* root = nullptr;
    int32_t answer = 0;
    uint64_t build = 0;
    uint64_t pipelineChanges = 0;
    uint64_t stateChanges = 0;
    uint64_t logMark = 0;
    bool valid = false;
    bool busy = false;  // walking or scanning
    // A tree that changes in every frame (a fade, a blinking node) would be recorded each frame for
    // nothing: after two recordings in a row that no frame used, the walks between recordings go
    // unrecorded, 1, 3, 7 ... up to 31 of them, until a recording is used again.
    bool recorded = false;
    bool used = false;
    uint32_t wasted = 0;
    uint32_t unrecorded = 0;  // walks still to make without recording
};

namespace {

using Cache = detail::TVXRenderTreeCache;

std::atomic<uint64_t> gBuilds{0};

void computeCorners(Cache& k, size_t i) {
    Cache::Entry& e = k.entries[i];
    TVXNode* node = k.renderNodes[i]->modelNode.get();
    TVXVector3 lo{}, hi{};
    e.testable = TVXGetBoundingBox(node, true, &lo, &hi);
    if (!e.testable) return;
    TVXMatrix4x4 world;
    TVXNodeComputeWorldMatrix(node, &world);
    // The corners of the box test, moved the same way.
    TVXVector3 corners[8] = {{lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, lo.y, lo.z},
                             {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z}};
    Cache::Corners& out = k.corners[i];
    for (int j = 0; j < 8; ++j) {
        TVXVector3MultMatrix4x4(&corners[j], &world, &corners[j]);
        out.x[j] = float(corners[j].x);
        out.y[j] = float(corners[j].y);
        out.z[j] = float(corners[j].z);
    }
}

// Whether the walk does more for the node than cull its box and hand the answer to its elements.
bool synchronizesEachFrame(TVXRenderNode* r) {
    TVXNode* node = r->modelNode.get();
    if (!node || !r->levelElements.empty() || hasSkinner(r) || (r->flags & kTVXRenderNodeNeedsSync) || r->boxElements ||
        r->sphereElements)
        return true;
    if (!r->drawnElements) return r->currentRenderableKey != nullptr;
    return RfArrayGetCount(r->drawnElements.get()) >= 2 && TVXNodeGetChildNodesCount(node) > 0;
}

int32_t record(Cache& k, TVXRenderNode* r, int32_t parent) {
    const int32_t index = int32_t(k.entries.size());
    Cache::Entry e{parent,
                   index + 1,
                   uint32_t(k.elements.size()),
                   0,
                   Cache::kSimple,
                   0,
                   uint8_t(r->frustumState),
                   int8_t(r->frustumHint >= 0 && r->frustumHint < 6 ? r->frustumHint : 0)};
    if (synchronizesEachFrame(r))
        e.kind = Cache::kSynchronized;
    else if (r->flags & kTVXRenderNodeHidden)
        e.kind = Cache::kHidden;
    k.entries.push_back(e);
    k.corners.emplace_back();
    k.renderNodes.push_back(r);
    r->treeCacheBuild = k.build;
    r->treeCacheIndex = index;
    if (e.kind != Cache::kSimple) return index;
    k.entries.back().testable = Cache::kUnknown;  // the corners are computed when first tested
    RfArray* drawn = r->drawnElements.get();
    for (RfIndex i = 0, n = drawn ? RfArrayGetCount(drawn) : 0; i < n; ++i)
        if (auto* element = TVXObjectCast<TVXRendererElement>(RfArrayGetObjectAtIndex(drawn, i));
            element && !TVXRendererElementIsRendererDelegate(element))
            k.elements.push_back(element);
    k.entries.back().elementCount = uint32_t(k.elements.size()) - e.firstElement;
    return index;
}

// The walk proper, recording the visited nodes when given a cache.
int32_t walk(TVXNode* root, TVXEngineIterationContext* c, Cache* k, int32_t parent) {
    if (!root) return 0;
    const uint32_t parentState = c->parentState;
    TVXRenderNode* r = TVXEnginePipelineGetRenderNodeForNode(c->pipeline, root, true);
    if (!r) {
        if (k) k->valid = false;
        return 0;
    }
    const uint32_t state = TVXRenderNodeSync(r, false, c);
    const int32_t index = k ? record(*k, r, parent) : -1;
    if (TVXNodeIsHiddenOrTransparent(root)) return 2;
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(root); i < n; ++i) {
        c->parentState = state;
        const int32_t answer = walk(TVXNodeGetChildNodeAtIndex(root, i), c, k, index);
        c->parentState = parentState;
        if (answer == 3) {
            if (k) k->valid = false;
            return 3;
        }
    }
    if (k) k->entries[size_t(index)].end = int32_t(k->entries.size());
    c->parentState = parentState;
    return 0;
}

// Reads the change log: the corners of moved nodes, of their subtrees and of the nodes above them are
// computed again when next needed, and so are every node's once a mesh changed anywhere (the mesh
// does not know the nodes that show it). False when the tree must be walked again.
bool applyChanges(Cache& k, TVXEnginePipeline* p) {
    k.changes.clear();
    uint64_t until = 0;
    if (!_TVXNodeCopyChanges(k.logMark, &until, &k.changes)) return false;
    k.logMark = until;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    bool meshes = false;
    for (const TVXNodeChange& change : k.changes) {
        if (!change.object) {
            meshes = true;
            continue;
        }
        if (std::find(k.rootAncestors.begin(), k.rootAncestors.end(), change.object) != k.rootAncestors.end()) {
            if (change.kind == kTVXNodeChangeBox) continue;  // the boxes above the root are not used
            return false;
        }
        TVXRenderNode* r = p->renderNodes.find(change.object);
        if (!r || r->treeCacheBuild != k.build) continue;  // not visited: outside the tree or under a hidden node
        const int32_t i = r->treeCacheIndex;
        if (change.kind == kTVXNodeChangeStructure) return false;
        ranges.emplace_back(i, change.kind == kTVXNodeChangeTransform ? k.entries[size_t(i)].end : i + 1);
    }
    std::sort(ranges.begin(), ranges.end());
    int32_t done = 0;
    for (auto [begin, end] : ranges) {
        for (int32_t i = std::max(begin, done); i < end; ++i)
            if (k.entries[size_t(i)].kind == Cache::kSimple) k.entries[size_t(i)].testable = Cache::kUnknown;
        done = std::max(done, end);
    }
    if (meshes)
        for (Cache::Entry& e : k.entries)
            if (e.kind == Cache::kSimple) e.testable = Cache::kUnknown;
    return true;
}

// The box test on the kept corners: the same sums in the same order as the test on a box and a
// matrix, so the same answers.
uint32_t cornersAgainstFrustum(const Cache::Corners& k, const float planes[6][4], int8_t* hint) {
    const int start = *hint >= 0 && *hint < 6 ? *hint : 0;
    bool partly = false;
    for (int i = 0, p = start; i < 6; ++i, p = p == 5 ? 0 : p + 1) {
        const float* q = planes[p];
#if defined(__SSE2__)
        const __m128 a = _mm_set1_ps(q[0]), b = _mm_set1_ps(q[1]), c = _mm_set1_ps(q[2]), d = _mm_set1_ps(q[3]);
        const __m128 zero = _mm_setzero_ps();
        const __m128 first =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, _mm_load_ps(k.x)), _mm_mul_ps(b, _mm_load_ps(k.y))),
                                  _mm_mul_ps(c, _mm_load_ps(k.z))),
                       d);
        const __m128 second =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, _mm_load_ps(k.x + 4)), _mm_mul_ps(b, _mm_load_ps(k.y + 4))),
                                  _mm_mul_ps(c, _mm_load_ps(k.z + 4))),
                       d);
        const int inFront =
            _mm_movemask_ps(_mm_cmpgt_ps(first, zero)) | (_mm_movemask_ps(_mm_cmpgt_ps(second, zero)) << 4);
#else
        int inFront = 0;
        for (int j = 0; j < 8; ++j)
            if (q[0] * k.x[j] + q[1] * k.y[j] + q[2] * k.z[j] + q[3] > 0) inFront |= 1 << j;
#endif
        if (inFront == 0) {
            *hint = int8_t(p);
            return kTVXFrustumOutside;
        }
        if (inFront != 0xFF) partly = true;
    }
    return partly ? kTVXFrustumIntersecting : kTVXFrustumInside;
}

// One frame over the kept entries: what the walk would do, node by node, in the same order.
int32_t scan(Cache& k, TVXEngineIterationContext* c) {
    TVXRendererContext* rc = c->rendererContext;
    const bool tests = c->frustumCulling && rc;
    float planes[6][4] = {};
    if (rc)
        for (int i = 0; i < 6; ++i)
            planes[i][0] = float(rc->frustum[i].a), planes[i][1] = float(rc->frustum[i].b),
            planes[i][2] = float(rc->frustum[i].c), planes[i][3] = float(rc->frustum[i].d);
    const uint32_t rootParentState = c->parentState;
    const size_t n = k.entries.size();
    k.states.resize(n);
    Cache::Entry* entries = k.entries.data();
    uint8_t* states = k.states.data();
    for (size_t i = 0; i < n; ++i) {
        Cache::Entry& e = entries[i];
        const uint32_t parentState = e.parent < 0 ? rootParentState : states[e.parent];
        uint32_t state = e.state;
        if (e.kind == Cache::kSimple) {
            state = kTVXFrustumInside;
            if (e.testable && tests && parentState != kTVXFrustumInside) {
                if (e.testable == Cache::kUnknown) computeCorners(k, i);
                if (e.testable) state = cornersAgainstFrustum(k.corners[i], planes, &e.hint);
            }
            if (state != e.state) {
                e.state = uint8_t(state);
                k.renderNodes[i]->frustumState = state;
                for (uint32_t j = 0; j < e.elementCount; ++j)
                    k.elements[e.firstElement + j]->relativePositionState = state;
            }
        } else if (e.kind == Cache::kSynchronized) {
            c->parentState = parentState;
            state = TVXRenderNodeSync(k.renderNodes[i], false, c);
            c->parentState = rootParentState;
        }
        states[i] = uint8_t(state);
    }
    return k.answer;
}

// A frame from the kept entries when they still hold, or a walk that records them anew.
int32_t keptWalk(Cache& k, TVXNode* root, TVXEngineIterationContext* c) {
    TVXEnginePipeline* p = c->pipeline;
    if (k.valid && k.root == root && k.pipelineChanges == p->changes &&
        k.stateChanges == _TVXRenderNodeGetStateChangeCount() && applyChanges(k, p)) {
        k.used = true;
        k.wasted = 0;
        return scan(k, c);
    }
    if (k.unrecorded == 0 && k.recorded && !k.used) {
        k.wasted = std::min(k.wasted + 1, 6u);
        if (k.wasted >= 2) k.unrecorded = (1u << (k.wasted - 1)) - 1;
    }
    if (k.unrecorded > 0) {
        --k.unrecorded;
        k.valid = false;
        k.recorded = false;
        return walk(root, c, nullptr, -1);
    }
    k.recorded = true;
    k.used = false;
    k.entries.clear();
    k.corners.clear();
    k.renderNodes.clear();
    k.elements.clear();
    k.rootAncestors.clear();
    k.root = root;
    k.build = ++gBuilds;
    k.valid = true;
    k.logMark = _TVXNodeGetChangeCount();
    for (TVXNode* a = TVXNodeGetParent(root); a; a = TVXNodeGetParent(a)) k.rootAncestors.push_back(a);
    const int32_t answer = walk(root, c, &k, -1);
    k.answer = answer;
    k.pipelineChanges = p->changes;
    k.stateChanges = _TVXRenderNodeGetStateChangeCount();
    if (answer == 3) k.valid = false;
    return answer;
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
    if (!root || !c->pipeline) return 0;
    TVXEnginePipeline* p = c->pipeline;
    // Debug volumes are made and dropped by the walk itself.
    if (c->showBoundingBoxes || c->showBoundingSpheres) {
        p->treeCache = nullptr;
        return walk(root, c, nullptr, -1);
    }
    if (!p->treeCache) p->treeCache = std::make_shared<Cache>();
    const std::shared_ptr<Cache> held = p->treeCache;  // whatever the walk does to the pipeline
    Cache& k = *held;
    if (k.busy) {  // a walk of the pipeline from within its own walk: recorded by neither
        k.valid = false;
        return walk(root, c, nullptr, -1);
    }
    k.busy = true;
    const int32_t answer = keptWalk(k, root, c);
    k.busy = false;
    return answer;
}
