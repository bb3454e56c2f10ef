/*
 * Keeps what the renderer needs between frames: a render node per scene node, lists of nodes per
 * attribute key, and the drawable elements filed in a tree with one level per ordering criterion.
 * AddRendererElement files an element in a leaf list and notes which geometry and profile it uses;
 * VisitInDrawOrder walks the tree. ApplyNotificationQueue must run on the rendering thread before
 * drawing: it takes the queued changes, finds the affected users through those notes, and
 * synchronises or unfiles them so that a later walk files them again. Changes to the render nodes
 * or the filing advance a shared change counter.
 */
#include "engine/renderer/TVXEnginePipeline.h"

#include <algorithm>

#include "engine/core/TVXLight.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/fx/TVXEffectProfiles.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/primitives/TVXParametricGeometry.h"
#include "engine/renderer/TVXRenderTree.h"

namespace {

using detail::TVXOrderingLevel;

// Empties the lists but leaves the levels and the list objects in place, so later elements with
// the same keys reuse them.
void emptyLists(TVXOrderingLevel& level) {
    if (level.list) TVXEnginePipelineListRemoveAllRendererElements(level.list.get());
    for (auto& [key, child] : level.children) emptyLists(*child);
}

// Stops observing first, so no notification is recorded for a pipeline that is being taken apart.
// The lists are emptied before the maps go, so an element that outlives the pipeline no longer
// counts as filed.
void pipelineFinalize(RfTypeRef object) {
    TVXEnginePipeline* p = TVXSelf<TVXEnginePipeline>(object);
    TVXEnginePipelineStopObserving(p);
    emptyLists(p->ordering);
    p->elementLists.clear();
    p->elementUses.clear();
    p->geometryUsers.clear();
    p->profileUsers.clear();
    p->ordering.children.clear();
    p->nodeLists.clear();
    p->treeCache = nullptr;
    p->renderNodes.clear();
}

// Resets the back pointer of the remaining elements; an element held elsewhere could otherwise
// never be added to a list again.
void listFinalize(RfTypeRef object) {
    TVXEnginePipelineList* l = TVXSelf<TVXEnginePipelineList>(object);
    TVXEnginePipelineListRemoveAllRendererElements(l);
}

Ref<RfString> listDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "<TVXEnginePipelineList %p>",
                                    static_cast<const void*>(object));
}

const TVXTypeRecord kListClass = {0,       "TVXEnginePipelineList", nullptr, nullptr, listFinalize, nullptr,
                                  nullptr, listDescription,         nullptr};

// Without a context or an ordering the result is empty; AddRendererElement reports that and files
// nothing, and VisitInDrawOrder returns.
std::vector<int64_t> criteriaOf(TVXRendererContext* context) {
    std::vector<int64_t> criteria;
    RfArray* ordering = context ? TVXRendererContextOrdering(context) : nullptr;
    // The criteria are plain integers stored as the array's values.
    for (RfIndex i = 0, n = ordering ? RfArrayGetCount(ordering) : 0; i < n; ++i)
        criteria.push_back(static_cast<int64_t>(reinterpret_cast<intptr_t>(RfArrayGetValueAtIndex(ordering, i))));
    return criteria;
}

// Eye-space depth of the element: the middle of its mesh element's box, else the node's origin.
double viewDepthOf(TVXRendererElement* e, TVXRendererContext* context) {
    TVXNode* node = TVXRendererElementGetNode(e);
    if (!node) return 0;
    TVXMatrix4x4 world, worldView;
    TVXNodeComputeWorldMatrix(node, &world);
    // The world matrix comes first in the product and the translation sits in elements 12 to 14,
    // so m[14] is the eye-space z of the node's origin.
    TVXMatrix4x4Mult(&world, TVXRendererContextGetMatrix4x4(context, kTVXMatrixView), &worldView);
    const TVXFloat* m = worldView.m;
    TVXMesh* mesh = TVXRendererElementGetMesh(e);
    TVXVector3 lo{}, hi{};
    if (!mesh) return m[14];
    // The boxes are computed on demand and must be brought up to date before one is read.
    TVXUpdateMeshElementsBBoxIfNeeded(mesh);
    if (!TVXMeshGetElementBBoxAtIndex(mesh, TVXRendererElementGetMeshElementIndex(e), &lo, &hi)) return m[14];
    const double x = (lo.x + hi.x) / 2, y = (lo.y + hi.y) / 2, z = (lo.z + hi.z) / 2;
    // Only the z row of the transform is needed. With no rotation or scaling, m[14] = -10 and a
    // box from z = 0 to z = 2, the middle is 1 and the depth is 1 - 10 = -9.
    return x * m[2] + y * m[6] + z * m[10] + m[14];
}

// The arguments that stay the same through the recursion. The criteria are held by reference and
// must outlive the walk.
struct DrawWalk {
    TVXRendererContext* context;
    TVXCamera* camera;
    const std::vector<int64_t>& criteria;
    TVXRendererElementApplier function;
    void* argument;
};

// Visits the branch that was chosen by key for the criterion at index, and recurses until the last
// criterion, where the lists sit. A null transparent vector means that elements go straight to the
// function; otherwise the non-opaque ones are collected there for the caller to sort.
void visitStage(DrawWalk& w, int64_t key, TVXOrderingLevel& value, size_t index,
                std::vector<TVXRendererElement*>* transparent) {
    const bool lines = w.criteria[index] == kTVXOrderingPrimitiveType && key == kTVXMeshElementTypeLines;
    bool depthRange = false;
    if (lines) {
        TVXProjectionInfos* infos = w.camera ? TVXCameraGetProjectionInfosPtr(w.camera) : nullptr;
        const bool ortho = infos && TVXProjectionInfosGetOrtho(infos);
        // Without projection infos, or with equal near and far planes, there is no depth range to
        // use. The pop below must receive the same flag as the push.
        depthRange = infos && infos->zFar != infos->zNear;
        TVXRendererContextPushTweekedProjectionForLineOffset(w.context, ortho, depthRange, infos ? infos->zNear : 0,
                                                             infos ? infos->zFar : 0);
    }
    if (index + 1 < w.criteria.size()) {
        for (auto& [childKey, child] : value.children) visitStage(w, childKey, *child, index + 1, transparent);
    } else if (value.list && !value.list->elements.empty()) {
        // A copy of the pointers, so the loop is not disturbed if the function edits the list. The
        // elements are not retained by it.
        std::vector<TVXRendererElement*> elements = TVXEnginePipelineListGetRendererElements(value.list.get());
        // The first element answers for the whole list: with opacity among the criteria, the
        // elements of one list were filed under the same opacity.
        if (!transparent || TVXRendererElementIsOpaque(elements.front())) {
            for (TVXRendererElement* e : elements) w.function(e, w.argument);
        } else {
            for (TVXRendererElement* e : elements) {
                // The depth is computed anew on each walk, because it depends on the current view
                // matrix and node position.
                e->viewDepth = viewDepthOf(e, w.context);
                transparent->push_back(e);
            }
        }
    }
    if (lines) TVXRendererContextPopTweekedProjectionForLineOffset(w.context, depthRange);
}

Ref<RfString> pipelineDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "<TVXEnginePipeline %p>",
                                    static_cast<const void*>(object));
}

const TVXTypeRecord kPipelineClass = {0,       "TVXEnginePipeline", nullptr, nullptr, pipelineFinalize, nullptr,
                                      nullptr, pipelineDescription, nullptr};

// Compares the pointer first and then the text, since RemoveNodeForAllKeys passes the map's own
// copy of the key. A changed light list makes the known light types stale.
void lightListChanged(TVXEnginePipeline* p, const char* key) {
    if (key == kTVXLightKey || std::string_view(key) == kTVXLightKey) p->flags &= ~kTVXEnginePipelineLightTypesKnown;
}

// Passed through the queue's untyped context argument, and collects whether any applied event
// touched the lights.
struct ApplyState {
    TVXEnginePipeline* pipeline;
    bool lightsChanged;
};

// The light listing is removed separately because DiscardNode does not report whether the node was
// listed as a light. The children are walked because the event names only the top node of what was
// removed.
void discardSubtree(TVXEnginePipeline* p, TVXNode* node, ApplyState* s) {
    if (TVXEnginePipelineRemoveNodeForKey(p, node, kTVXLightKey)) s->lightsChanged = true;
    TVXEnginePipelineDiscardNode(p, node);
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(node); i < n; ++i)
        discardSubtree(p, TVXNodeGetChildNodeAtIndex(node, i), s);
}

// Starts at the node itself, so its own hidden state counts as well as that of its ancestors.
bool hiddenInTree(TVXNode* node) {
    for (TVXNode* n = node; n; n = TVXNodeGetParent(n))
        if (TVXNodeIsHidden(n)) return true;
    return false;
}

// A node is listed under a key while it carries the attribute and neither it nor an ancestor is
// hidden.
bool syncListing(TVXEnginePipeline* p, TVXNode* node, const char* key) {
    // Either way the result is true only when the listing really changed, which callers use to
    // decide whether the lights are dirty.
    if (!hiddenInTree(node) && TVXNodeHasAttribute(node, key))
        return TVXEnginePipelineAddNodeForKeyIfAbsent(p, node, key);
    return TVXEnginePipelineRemoveNodeForKey(p, node, key);
}

// Counts how often a user relies on the same object. A render node is added once per filed
// element, so three elements with one geometry give a count of 3. With once set, as for an element
// and its profile, a repeat is logged and not counted.
template <class T>
void addUser(std::unordered_map<const void*, TVXEnginePipelineBody::Users<T>>& map, const void* used, T* user,
             bool once) {
    auto& entry = map[used].byIdentity[user];
    if (!entry.first) entry.first = Ref<T>(user);
    if (once && entry.second > 0)
        TVX_LOG_ERROR("inconsitency error");
    else
        ++entry.second;
}

// Undoes one addUser. The user goes when its count reaches 0, and the used object's entry goes
// with its last user, so the map keeps no stale addresses as keys. Unknown objects and users are
// ignored.
template <class T>
void dropUser(std::unordered_map<const void*, TVXEnginePipelineBody::Users<T>>& map, const void* used, T* user) {
    if (!used) return;
    auto found = map.find(used);
    if (found == map.end()) return;
    auto at = found->second.byIdentity.find(user);
    if (at != found->second.byIdentity.end() && --at->second.second <= 0) found->second.byIdentity.erase(at);
    if (found->second.byIdentity.empty()) map.erase(found);
}

// The returned references keep the users alive while the caller changes the map they came from.
template <class T>
std::vector<Ref<T>> copyUsers(const std::unordered_map<const void*, TVXEnginePipelineBody::Users<T>>& map,
                              const void* used) {
    std::vector<Ref<T>> out;
    if (auto found = map.find(used); found != map.end())
        for (auto& [identity, entry] : found->second.byIdentity) out.push_back(entry.first);
    return out;
}

// Pairs a change flag with the key of the node list it affects, so that one merged code can update
// several lists in a single pass.
struct ListedAttribute {
    uint32_t flag;
    const char* const* key;
};

const ListedAttribute kListedAttributes[] = {
    {kTVXNotificationEventGeometryAttribute, &kTVXGeometryKey},
    {kTVXNotificationEventLODAttribute, &kTVXGeometryLODKey},
    {kTVXNotificationEventCameraAttribute, &kTVXCameraKey},
    {kTVXNotificationEventLightAttribute, &kTVXLightKey},
    {kTVXNotificationEventSkinnerAttribute, &kTVXSkinnerKey},
    {kTVXNotificationEventMorpherAttribute, &kTVXMorpherKey},
    {kTVXNotificationEventFloorAttribute, &kTVXFloorKey},
};

// Works through a merged code in order: light visibility, removal, attributes, and last the
// changes that affect the draw order.
void applyNode(RfTypeRef object, uint32_t code, void* context) {
    auto* s = static_cast<ApplyState*>(context);
    if (!TVX_ASSERT_TEXT("kind", (code & kTVXNotificationEventKindMask) == kTVXNotificationEventType_Node,
                         "wrong notification type"))
        return;
    TVXNode* node = TVXSelf<TVXNode>(object);
    TVXEnginePipeline* p = s->pipeline;
    if (code & kTVXNotificationEventLightVisibility)
        if (syncListing(p, node, kTVXLightKey)) s->lightsChanged = true;
    // The scene is checked now rather than when the event was posted: a node removed and put back
    // into a scene before the queue was applied keeps its render node and goes on to the attribute
    // flags.
    if ((code & kTVXNotificationEventRemovedOrChanged) && !TVXGetSceneID(node)) {
        // Dropping the render nodes releases the nodes that left the scene, here on the rendering
        // thread, after the frames that might still have drawn them.
        discardSubtree(p, node, s);
        // Attribute flags merged into the same code no longer matter once the node has been
        // discarded.
        return;
    }
    // Creates nothing: a node that has no render node yet only has its listings updated.
    TVXRenderNode* r = TVXEnginePipelineGetRenderNodeForNode(p, node, false);
    // Stands in for a running walk; synchronising reports through it whether the lights changed.
    TVXEngineIterationContext c{p, nullptr, nullptr, kTVXFrustumIntersecting, false, false};
    for (const ListedAttribute& a : kListedAttributes) {
        if (!(code & a.flag)) continue;
        if (r)
            TVXRenderNodeSynchronizeAttribute(r, &c, *a.key);
        else if (syncListing(p, node, *a.key) && *a.key == kTVXLightKey)
            s->lightsChanged = true;
    }
    if (c.lightsChanged) s->lightsChanged = true;
    // Priority and opacity are keys of the ordering tree, so elements filed under the old values
    // have to leave it before they can be filed under the new ones.
    if (r && (code & (kTVXNotificationEventOpacityOrEdgeAA | kTVXNotificationEventPriority)))
        TVXRenderNodeRemoveRendererElementsFromPipeline(r, p, true);
}

// Reaches the render nodes through geometryUsers, so a geometry that no filed element draws costs
// one lookup.
void applyGeometry(RfTypeRef object, uint32_t code, void* context) {
    auto* s = static_cast<ApplyState*>(context);
    if (!TVX_ASSERT_TEXT("kind", (code & kTVXNotificationEventKindMask) == kTVXNotificationEventType_Geometry,
                         "wrong notification type"))
        return;
    // A code with only the will-die flag, 0x103, stops here; 0x203 and 0x403 go on.
    if (!(code & (kTVXNotificationEventRemovedOrChanged | kTVXNotificationEventOpacityOrEdgeAA))) return;
    TVXEnginePipeline* p = s->pipeline;
    // A copy: synchronising files the users again.
    const std::vector<Ref<TVXRenderNode>> users = copyUsers(p->geometryUsers, object);
    TVXEngineIterationContext c{p, nullptr, nullptr, kTVXFrustumIntersecting, false, false};
    for (const Ref<TVXRenderNode>& r : users) {
        // Edge antialiasing changes take the elements out of the draw lists before the geometry is
        // synchronised.
        if (code & kTVXNotificationEventOpacityOrEdgeAA)
            TVXRenderNodeRemoveRendererElementsFromPipeline(r.get(), p, false);
        TVXRenderNodeSynchronizeAttribute(r.get(), &c, kTVXGeometryKey);
    }
}

// Unfiles the elements that were filed with this profile.
void applyProfile(RfTypeRef object, uint32_t code, void* context) {
    auto* s = static_cast<ApplyState*>(context);
    if (!TVX_ASSERT_TEXT("kind", (code & kTVXNotificationEventKindMask) == kTVXNotificationEventType_Profile,
                         "wrong notification type"))
        return;
    // A code with only the will-die flag, 0x102, stops here, while a merged 0x302 goes on because
    // it contains 0x200.
    if (!(code & kTVXNotificationEventRemovedOrChanged)) return;
    TVXEnginePipeline* p = s->pipeline;
    // The next walk files each element again under the keys of its profile as it is now.
    const std::vector<Ref<TVXRendererElement>> users = copyUsers(p->profileUsers, object);
    for (const Ref<TVXRendererElement>& e : users) {
        TVXRendererElementProfileDidChange(e.get(), object);
        // The removal goes by the uses noted at filing time, so it finds the old profile entry
        // whatever the element answers now. Afterwards the element belongs to no list and may be
        // added again.
        TVXEnginePipelineRemoveRendererElement(p, e.get());
        TVXRendererElementResetProfile(e.get());
    }
}

}  // namespace

RfTypeID TVXEnginePipelineGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kPipelineClass);
}

namespace detail {

// Does not look for an equal key, so the caller must know the key is absent; GetRenderNodeForNode
// searches first. The returned pointer is not retained for the caller.
TVXRenderNode* TVXRenderNodeTable::insert(const void* key, Ref<TVXRenderNode> value) {
    if (!key || !value) return nullptr;
    // Keeps the table at most half full, so a probe always meets an empty slot and ends. With 64
    // slots the 33rd entry makes it grow, as 2 * 33 = 66 > 64.
    if (2 * (count_ + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    size_t i = hashOf(key) & mask;
    while (slots_[i].key) i = (i + 1) & mask;
    // The slot takes over the reference; take and clear give it up again.
    slots_[i] = {key, value.leak()};
    ++count_;
    return slots_[i].value;
}

// Removes the entry and hands its reference to the caller. Null when the key is absent, which the
// probe knows at the first empty slot.
Ref<TVXRenderNode> TVXRenderNodeTable::take(const void* key) {
    if (slots_.empty() || !key) return nullptr;
    const size_t mask = slots_.size() - 1;
    size_t i = hashOf(key) & mask;
    while (slots_[i].key != key) {
        if (!slots_[i].key) return nullptr;
        i = (i + 1) & mask;
    }
    Ref<TVXRenderNode> taken = Ref<TVXRenderNode>::adopt(slots_[i].value);
    slots_[i] = {nullptr, nullptr};
    --count_;
    // Backward shift: entries after the hole that probed past it move into it.
    for (size_t hole = i, j = (i + 1) & mask; slots_[j].key; j = (j + 1) & mask) {
        const size_t home = hashOf(slots_[j].key) & mask;
        // An entry may move only if its probe path from home to j crosses the hole. With the hole
        // at 5 and j at 7, home 4 moves but home 6 stays, since slot 5 lies before its start. The
        // second case is for a scan that wrapped: with 64 slots, hole 63 and j 1, home 62 moves
        // and home 0 stays.
        const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
        if (!movable) continue;
        slots_[hole] = slots_[j];
        slots_[j] = {nullptr, nullptr};
        // The slot just vacated is the new hole, and the scan continues until it meets an empty
        // slot. Stopping early could cut off later entries from their probe path.
        hole = j;
    }
    return taken;
}

// Detaches the slots before releasing anything, so a release that leads back to this table finds
// it already empty.
void TVXRenderNodeTable::clear() {
    std::vector<Slot> held;
    held.swap(slots_);
    count_ = 0;
    for (const Slot& s : held)
        if (s.value) TVXRelease(s.value);
}

void TVXRenderNodeTable::grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    // The size starts at 64 and doubles, so it stays a power of two, which the hash mask relies
    // on.
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{nullptr, nullptr});
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (!s.key) continue;
        size_t i = hashOf(s.key) & mask;
        while (slots_[i].key) i = (i + 1) & mask;
        // Moves the slot with its reference; no count changes. The position is probed again
        // because the mask is now wider.
        slots_[i] = s;
    }
}

}  // namespace detail

Ref<TVXEnginePipeline> TVXEnginePipelineCreate() {
    Ref<TVXEnginePipeline> p = TVXTypeCreateInstance<TVXEnginePipelineBody>(TVXEnginePipelineGetTypeID());
    // Starts with the lights marked dirty, so they are worked out without waiting for a first
    // notification.
    if (p) p->flags = kTVXEnginePipelineLightsDirty;
    return p;
}

// Does nothing while a queue exists, so repeated calls do not register twice. The pipeline owns
// the leaked reference until StopObserving.
void TVXEnginePipelineStartObserving(TVXEnginePipeline* pipeline) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || pipeline->queue) return;
    pipeline->queue = TVXEngineNotificationQueueCreate().leak();
    if (pipeline->queue) TVXEngineNotificationQueueStartObserving(pipeline->queue);
}

void TVXEnginePipelineStopObserving(TVXEnginePipeline* pipeline) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !pipeline->queue) return;
    // Ended explicitly rather than left to the queue's finalizer, because another holder could
    // keep the queue alive after the release. Events not yet applied are not carried over to a
    // later queue.
    TVXEngineNotificationQueueStopObserving(pipeline->queue);
    TVXRelease(pipeline->queue);
    pipeline->queue = nullptr;
}

TVXEngineNotificationQueue* TVXEnginePipelineGetNotificationQueue(TVXEnginePipeline* pipeline) {
    return TVX_CHECK_ARGUMENT(pipeline) ? pipeline->queue : nullptr;
}

// Returns the pipeline's own list, not a copy: it shows later additions, and RemoveNodesForKey and
// Reset destroy it.
const std::vector<Ref<TVXNode>>* TVXEnginePipelineGetNodesForKey(TVXEnginePipeline* pipeline, const char* key,
                                                                 bool create) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(key)) return nullptr;
    auto found = pipeline->nodeLists.find(key);
    if (found != pipeline->nodeLists.end()) return &found->second;
    if (!create) return nullptr;
    return &pipeline->nodeLists[key];
}

RfIndex TVXEnginePipelineGetValuesCountForKey(TVXEnginePipeline* pipeline, const char* key) {
    const std::vector<Ref<TVXNode>>* list = TVXEnginePipelineGetNodesForKey(pipeline, key, false);
    return list ? static_cast<RfIndex>(list->size()) : 0;
}

// A node appears at most once per key, which lets the removing functions stop at the first match.
// The order of adding is kept.
bool TVXEnginePipelineAddNodeForKeyIfAbsent(TVXEnginePipeline* pipeline, TVXNode* node, const char* key) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(key)) return false;
    std::vector<Ref<TVXNode>>& list = pipeline->nodeLists[key];
    if (std::find(list.begin(), list.end(), node) != list.end()) return false;
    list.emplace_back(node);
    lightListChanged(pipeline, key);
    return true;
}

// An emptied list stays under its key; only RemoveNodesForKey and Reset drop the list itself.
bool TVXEnginePipelineRemoveNodeForKey(TVXEnginePipeline* pipeline, TVXNode* node, const char* key) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(key)) return false;
    auto found = pipeline->nodeLists.find(key);
    if (found == pipeline->nodeLists.end()) return false;
    auto at = std::find(found->second.begin(), found->second.end(), node);
    if (at == found->second.end()) return false;
    found->second.erase(at);
    lightListChanged(pipeline, key);
    return true;
}

void TVXEnginePipelineRemoveNodesForKey(TVXEnginePipeline* pipeline, const char* key) {
    if (TVX_CHECK_ARGUMENT(pipeline) && TVX_CHECK_ARGUMENT(key)) pipeline->nodeLists.erase(key);
}

void TVXEnginePipelineRemoveNodeForAllKeys(TVXEnginePipeline* pipeline, TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(node)) return;
    // Visits every key, since the node's current attributes need not match the lists it was put
    // in.
    for (auto& [key, list] : pipeline->nodeLists) {
        auto at = std::find(list.begin(), list.end(), node);
        if (at == list.end()) continue;
        list.erase(at);
        lightListChanged(pipeline, key.c_str());
    }
}

// The table keeps the only reference made here, so the result is valid until the node is discarded
// or the pipeline is reset. If creation fails, nothing is stored and the change counter stays.
TVXRenderNode* TVXEnginePipelineGetRenderNodeForNode(TVXEnginePipeline* pipeline, TVXNode* node, bool create) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(node)) return nullptr;
    if (TVXRenderNode* found = pipeline->renderNodes.find(node)) return found;
    if (!create) return nullptr;
    Ref<TVXRenderNode> r = TVXRenderNodeCreate(node);
    if (!r) return nullptr;
    ++pipeline->changes;
    return pipeline->renderNodes.insert(node, std::move(r));
}

void TVXEnginePipelineDiscardNode(TVXEnginePipeline* pipeline, TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(node)) return;
    // The render node or a list may hold the last reference, and the node is still needed for the
    // final removal.
    Ref<TVXNode> keep(node);
    ++pipeline->changes;
    if (Ref<TVXRenderNode> r = pipeline->renderNodes.take(node)) {
        // The elements leave the draw lists before the render node lets go of them, otherwise the
        // lists would keep elements of a discarded node.
        TVXRenderNodeRemoveRendererElementsFromPipeline(r.get(), pipeline, false);
        r->drawnElements = nullptr;
        r->geometryElements = nullptr;
        r->levelElements.clear();
    }
    TVXEnginePipelineRemoveNodeForAllKeys(pipeline, node);
}

RfTypeID TVXEnginePipelineListGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kListClass);
}

Ref<TVXEnginePipelineList> TVXEnginePipelineListCreate() {
    return TVXTypeCreateInstance<TVXEnginePipelineListBody>(TVXEnginePipelineListGetTypeID());
}

// An element is in at most one list at a time, and its back pointer is the record of that; the
// pair of changes here must stay together.
void TVXEnginePipelineListAddRendererElement(TVXEnginePipelineList* list, TVXRendererElement* element) {
    if (!TVX_CHECK_ARGUMENT(list) || !TVX_CHECK_ARGUMENT(element)) return;
    if (!TVX_ASSERT_TEXT("rendererElement->list == NULL", !element->list,
                         "TVXEnginePipelineListAddRendererElement: inconsistency, rendererElement already inside "
                         "pipelineList"))
        return;
    list->elements.emplace_back(element);
    element->list = list;
}

void TVXEnginePipelineListRemoveRendererElement(TVXEnginePipelineList* list, TVXRendererElement* element) {
    if (!TVX_CHECK_ARGUMENT(list) || !TVX_CHECK_ARGUMENT(element)) return;
    auto at = std::find(list->elements.begin(), list->elements.end(), element);
    if (!TVX_ASSERT_TEXT("rendererElement->list == list", element->list == list && at != list->elements.end(),
                         "TVXRendererElement unexpected list"))
        return;
    // Written before the erase, which may release the last reference to the element.
    element->list = nullptr;
    list->elements.erase(at);
}

void TVXEnginePipelineListRemoveAllRendererElements(TVXEnginePipelineList* list) {
    if (!TVX_CHECK_ARGUMENT(list)) return;
    std::vector<Ref<TVXRendererElement>> elements;
    // The list is already empty when the references go at the end of the function, so a finalizer
    // that looks at it sees no half-removed elements.
    elements.swap(list->elements);
    for (const Ref<TVXRendererElement>& e : elements)
        if (e->list == list) e->list = nullptr;
}

// Latest added first. The pointers are not retained and hold only as long as something else keeps
// the elements.
std::vector<TVXRendererElement*> TVXEnginePipelineListGetRendererElements(TVXEnginePipelineList* list) {
    std::vector<TVXRendererElement*> out;
    if (!TVX_CHECK_ARGUMENT(list)) return out;
    out.reserve(list->elements.size());
    for (auto it = list->elements.rbegin(); it != list->elements.rend(); ++it) out.push_back(it->get());
    return out;
}

// Gives the branch an element takes at one tree level; elements with equal keys for all criteria
// share a list. An unknown criterion gives 0 for every element and so separates nothing.
int64_t TVXEnginePipelineKeyForCriterion(TVXRendererElement* e, int64_t criterion) {
    if (!TVX_CHECK_ARGUMENT(e)) return 0;
    switch (criterion) {
        case kTVXOrderingProfile:
            // The address serves only to group elements by profile; the order between profiles has
            // no meaning.
            return static_cast<int64_t>(reinterpret_cast<uintptr_t>(TVXRendererElementGetProfile(e)));
        case kTVXOrderingOpacity: return TVXRendererElementIsOpaque(e) ? 1 : 0;
        case kTVXOrderingDoubleSided: return TVXRendererElementIsDoubleSided(e) ? 1 : 0;
        case kTVXOrderingPrimitiveType: {
            // A renderer delegate is filed under 0 without its mesh element being asked for.
            if (TVXRendererElementIsRendererDelegate(e)) return 0;
            TVXMeshElement* element = TVXRendererElementGetMeshElement(e);
            return element ? TVXMeshElementGetType(element) : 0;
        }
        case kTVXOrderingPriority: {
            TVXNode* node = TVXRendererElementGetNode(e);
            return node ? TVXNodeGetRenderingPriority(node) : 0;
        }
        default: return 0;
    }
}

// Follows one key per criterion down the tree, creating levels as needed. With the criteria
// priority, opacity and primitive type, an opaque line element of priority 10 lands in the list at
// 10, 1, kTVXMeshElementTypeLines.
void TVXEnginePipelineAddRendererElement(TVXEnginePipeline* pipeline, TVXRendererContext* context,
                                         TVXRendererElement* element) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(context) || !TVX_CHECK_ARGUMENT(element)) return;
    if (!TVX_ASSERT_TEXT("!TVXRendererElementIsInsidePipeline(rendererElement)", !element->list,
                         "TVXEnginePipelineAddRendererElement: rendererElement already in pipeline"))
        return;
    const std::vector<int64_t> criteria = criteriaOf(context);
    if (!TVX_ASSERT_TEXT("selectedEngineList", !criteria.empty(), "null argument")) return;
    TVXOrderingLevel* level = &pipeline->ordering;
    for (int64_t criterion : criteria) {
        std::unique_ptr<TVXOrderingLevel>& child =
            level->children[TVXEnginePipelineKeyForCriterion(element, criterion)];
        if (!child) child = std::make_unique<TVXOrderingLevel>();
        level = child.get();
    }
    if (!level->list) level->list = TVXEnginePipelineListCreate();
    // Returns before any user is noted, so a failed list creation leaves no partial registration.
    if (!level->list) return;
    RfTypeRef profile = TVXRendererElementGetProfileForRenderPass(element, nullptr);
    if (profile) addUser(pipeline->profileUsers, profile, element, true);
    TVXGeometry* geometry = element->renderNode ? TVXRendererElementGetGeometry(element) : nullptr;
    if (geometry) addUser(pipeline->geometryUsers, geometry, element->renderNode, false);
    // Remembers exactly what was registered above. The element's geometry or profile may change
    // while it is filed, and removal must drop the old ones.
    pipeline->elementUses[element] = {geometry, profile};
    // The map holds the list too, so removal can reach it directly without computing the keys
    // again.
    pipeline->elementLists[element] = level->list;
    TVXEnginePipelineListAddRendererElement(level->list.get(), element);
    ++pipeline->changes;
}

// Ignores an element that is in no list, or in a list that this pipeline did not file it in.
void TVXEnginePipelineRemoveRendererElement(TVXEnginePipeline* pipeline, TVXRendererElement* element) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(element) || !element->list) return;
    auto found = pipeline->elementLists.find(element);
    if (found == pipeline->elementLists.end()) return;
    Ref<TVXEnginePipelineList> list = found->second;
    // The maps and the list may hold the last references, and both objects are used until the end.
    Ref<TVXRendererElement> keep(element);
    ++pipeline->changes;
    if (auto uses = pipeline->elementUses.find(element); uses != pipeline->elementUses.end()) {
        // Copied out because the entry is erased before the values are used.
        const auto [geometry, profile] = uses->second;
        pipeline->elementUses.erase(uses);
        dropUser(pipeline->profileUsers, profile, element);
        // The render node stays a user while another of its elements still draws the geometry.
        dropUser(pipeline->geometryUsers, geometry, element->renderNode);
    }
    TVXEnginePipelineListRemoveRendererElement(list.get(), element);
    pipeline->elementLists.erase(found);
}

std::vector<Ref<TVXRenderNode>> TVXEnginePipelineCopyGeometryUsers(TVXEnginePipeline* pipeline, RfTypeRef geometry) {
    if (!TVX_CHECK_ARGUMENT(pipeline)) return {};
    return copyUsers(pipeline->geometryUsers, geometry);
}

std::vector<Ref<TVXRendererElement>> TVXEnginePipelineCopyProfileUsers(TVXEnginePipeline* pipeline, RfTypeRef profile) {
    if (!TVX_CHECK_ARGUMENT(pipeline)) return {};
    return copyUsers(pipeline->profileUsers, profile);
}

// Collects references first, so the function may remove elements from the pipeline. The order is
// that of the map, not the draw order.
void TVXEnginePipelineApplyForAllRendererElements(TVXEnginePipeline* pipeline, TVXRendererElementApplier function,
                                                  void* argument) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(function)) return;
    std::vector<Ref<TVXRendererElement>> elements;
    for (auto& [element, list] : pipeline->elementLists)
        elements.emplace_back(static_cast<TVXRendererElement*>(const_cast<void*>(element)));
    for (const Ref<TVXRendererElement>& e : elements) function(e.get(), argument);
}

// Expects priority as the first criterion, opacity as the second and at least one more, and does
// nothing with fewer than three. The function must not reset the pipeline, because the loops hold
// iterators into the tree.
void TVXEnginePipelineVisitInDrawOrder(TVXEnginePipeline* pipeline, TVXRendererContext* context, TVXCamera* camera,
                                       TVXRendererElementApplier function, void* argument) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(context) || !TVX_CHECK_ARGUMENT(function)) return;
    const std::vector<int64_t> criteria = criteriaOf(context);
    if (criteria.size() < 3) return;
    DrawWalk walk{context, camera, criteria, function, argument};
    // std::map enumerates signed keys ascending: the priorities in draw order.
    std::vector<TVXRendererElement*> transparent;
    for (auto& [priority, byOpacity] : pipeline->ordering.children) {
        // Within each priority the opaque branch, key 1, comes before the transparent one, key 0.
        for (int64_t opacity : {1, 0}) {
            transparent.clear();
            auto level = byOpacity->children.find(opacity);
            if (level == byOpacity->children.end()) continue;
            for (auto& [key, stage] : level->second->children)
                visitStage(walk, key, *stage, 2, opacity == 0 ? &transparent : nullptr);
            // Sorted across all stages of the priority, not within each list. Depths of -5 and -20
            // come out as -20, then -5, which is back to front where the view looks along negative
            // z. The order of equal depths is not defined.
            if (transparent.size() >= 2)
                std::sort(transparent.begin(), transparent.end(),
                          [](TVXRendererElement* a, TVXRendererElement* b) { return a->viewDepth < b->viewDepth; });
            for (TVXRendererElement* e : transparent) function(e, argument);
        }
    }
}

// Unfiles every element but keeps render nodes, node lists and the empty levels. The user maps go
// too, since they describe only filed elements.
void TVXEnginePipelineRemoveOrderedListsFromPool(TVXEnginePipeline* pipeline) {
    if (!TVX_CHECK_ARGUMENT(pipeline)) return;
    ++pipeline->changes;
    emptyLists(pipeline->ordering);
    pipeline->elementLists.clear();
    pipeline->elementUses.clear();
    pipeline->geometryUsers.clear();
    pipeline->profileUsers.clear();
}

bool TVXEnginePipelineApplyNotificationQueue(TVXEnginePipeline* pipeline) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !pipeline->queue) return false;
    Ref<TVXEngineNotificationQueue> copy = TVXEngineNotificationQueueCreateCopyAndPurge(pipeline->queue);
    // If no copy could be made, the events are still in the queue and are applied by a later call.
    if (!copy) return false;
    ApplyState s{pipeline, false};
    // Light events need no work per object; that there are some is enough to mark the lights
    // dirty.
    if (TVXEngineNotificationQueueContainsNotificationsForEntityType(copy.get(), TVXLightGetTypeID()))
        s.lightsChanged = true;
    // Node deaths need no handling here: a listed node is held by its list and cannot die.
    TVXEngineNotificationQueueApplyForEntityType(copy.get(), TVXNodeGetTypeID(), applyNode, &s);
    // Runs after the node events, so render nodes of discarded nodes are no longer among the
    // geometry's users. The two geometry types are asked for separately because events are grouped
    // by exact type.
    TVXEngineNotificationQueueApplyForEntityType(copy.get(), TVXParametricGeometryGetTypeID(), applyGeometry, &s);
    TVXEngineNotificationQueueApplyForEntityType(copy.get(), VXTVX_GeometryGetTypeID(), applyGeometry, &s);
    TVXEngineNotificationQueueApplyForEntityType(copy.get(), TVXEffectCommonProfileGetTypeID(), applyProfile, &s);
    // An element drawn with a material's own GLSL profile is filed under that profile: its change
    // or removal must reach the element as well, or the element keeps drawing with it.
    TVXEngineNotificationQueueApplyForEntityType(copy.get(), TVXFXGLSLProfileGetTypeID(), applyProfile, &s);
    if (s.lightsChanged) {
        pipeline->flags |= kTVXEnginePipelineLightsDirty;
        pipeline->flags &= ~kTVXEnginePipelineLightTypesKnown;
    }
    // Reports light changes only; false does not mean that nothing was applied.
    return s.lightsChanged;
}

// Forgets everything learned from the scene but keeps the notification queue, so observing goes on
// and waiting events are still applied later.
void TVXEnginePipelineReset(TVXEnginePipeline* pipeline) {
    if (!TVX_CHECK_ARGUMENT(pipeline)) return;
    ++pipeline->changes;
    pipeline->treeCache = nullptr;
    pipeline->geometryUsers.clear();
    pipeline->profileUsers.clear();
    pipeline->elementUses.clear();
    pipeline->nodeLists.clear();
    pipeline->renderNodes.clear();
    // The lists are emptied before the tree is dropped, so elements held elsewhere lose their back
    // pointer and can be filed again.
    emptyLists(pipeline->ordering);
    pipeline->ordering.children.clear();
    pipeline->elementLists.clear();
    pipeline->flags |= kTVXEnginePipelineLightsDirty;
    pipeline->flags &= ~kTVXEnginePipelineLightTypesKnown;
}
