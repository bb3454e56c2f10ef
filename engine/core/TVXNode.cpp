/*
 * Implements a scene graph node: an entity with a transform, an opacity, a hidden flag and an
 * ordered child list. The list holds the children, while a child's pointer to its parent is not
 * retained and is cleared when either leaves. World matrix, world opacity and subtree box are
 * cached per node behind stale bits; setters and tree edits only set these bits, downward for
 * world values and upward for boxes, and the getters compute on demand. Edits also write to a
 * shared, locked change log that readers poll by record number, and tree edits post their
 * notifications last, once the tree is consistent again.
 */
#include "engine/core/TVXNode.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/TVXLight.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/math/TVXGeometry.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXVector.h"

namespace {

constexpr uint8_t kCaches = kTVXNodeBoundingBoxIsStale | kTVXNodeWorldMatrixIsStale | kTVXNodeWorldAlphaIsStale;

TVXNode* self(RfTypeRef object) { return TVXSelf<TVXNode>(object); }
TVXNotificationCenter* center() { return TVXNotificationCenterGetSharedInstance(); }
void post(const char* name, RfTypeRef object) {
    TVXNotificationCenterPostNotification(center(), name, object, nullptr, true);
}

// The change log: a ring of records numbered from 0. `readMark` is the highest count any reader
// has read up to: a record numbered at or above it is still unread by everyone, so the same change
// of the same node need not be recorded again.
struct ChangeLog {
    // 65536 slots; record n lives in slot n % 65536, so record 65536 overwrites record 0.
    static constexpr uint64_t kCapacity = uint64_t(1) << 16;
    // Guards the ring, both counters and the `logged` numbers kept in the nodes.
    std::mutex lock;
    std::vector<TVXNodeChange> ring = std::vector<TVXNodeChange>(kCapacity);
    // Records ever appended, not records held: it never goes down, so a reader can keep it as its
    // position.
    uint64_t count = 0;
    uint64_t readMark = 0;
};

// Counts the changes of geometries' boxes: a node's cached box of its subtree holds only while the
// count is the one it was computed at.
std::atomic<uint64_t> geometryEpoch{1};

ChangeLog& changeLog() {
    static ChangeLog* log = new ChangeLog;  // used from finalizers until the process ends
    return *log;
}

void appendChange(ChangeLog& log, const void* object, uint8_t kind) {
    log.ring[log.count % ChangeLog::kCapacity] = {object, kind};
    ++log.count;
}

// Records a change of the node itself, once while unread; the log's lock is held.
void recordLocked(ChangeLog& log, TVXNode* node, uint8_t kind) {
    // Holds the number of the node's last record of this kind plus 1, so that 0 can mean that
    // there is none.
    uint64_t& logged = node->logged[kind];
    // The earlier record serves again only if nobody has read it and the ring has not overwritten
    // it. With record 9, `logged` is 10: the change is dropped while readMark is at most 9 and
    // fewer than 9 + 65536 records exist. Once a reader has reached 10, a new record is needed or
    // that reader would miss the change.
    if (logged > log.readMark && logged - 1 + ChangeLog::kCapacity > log.count) return;
    logged = log.count + 1;
    appendChange(log, node, kind);
}

void recordNodeChange(TVXNode* node, uint8_t kind) {
    ChangeLog& log = changeLog();
    std::lock_guard<std::mutex> hold(log.lock);
    recordLocked(log, node, kind);
}

RfIndex childCount(const TVXNode* n) { return n->children ? RfArrayGetCount(n->children) : 0; }
TVXNode* childAt(const TVXNode* n, RfIndex i) { return TVXSelf<TVXNode>(RfArrayGetObjectAtIndex(n->children, i)); }

// Calls f on the node and every descendant, pre-order, without recursion (trees read from
// documents may be deep).
template <class F>
void forSubtree(TVXNode* root, F&& f) {
    // The stack holds bare pointers, so f must not change the tree; code that posts notices walks
    // the list from subtreeOf instead.
    std::vector<TVXNode*> pending{root};
    while (!pending.empty()) {
        TVXNode* n = pending.back();
        pending.pop_back();
        f(n);
        // Pushed last to first, so that the first child is popped first and siblings are visited
        // in list order.
        for (RfIndex i = childCount(n); i-- > 0;) pending.push_back(childAt(n, i));
    }
}

// The walk cannot stop at a node that is already stale: the getters clear the bit of the queried
// node alone, so a clean node may sit below stale ancestors.
void markSubtree(TVXNode* node, uint8_t bits) {
    forSubtree(node, [bits](TVXNode* n) { n->flags |= bits; });
}

// A node's box includes its descendants, so each ancestor up to the root goes stale and is logged.
// The lock is taken once for the whole climb, which is why recordLocked is called here and not
// recordNodeChange, which would lock again.
void markBoxesUpward(TVXNode* node) {
    ChangeLog& log = changeLog();
    std::lock_guard<std::mutex> hold(log.lock);
    for (TVXNode* n = node; n; n = n->parent) {
        n->flags |= kTVXNodeBoundingBoxIsStale;
        recordLocked(log, n, kTVXNodeChangeBox);
    }
}

// World matrices depend on what is above a node and boxes on what is below, hence one mark going
// down and one going up. Only the node itself gets a transform record; whoever reads the log has
// to infer that its descendants moved too.
void transformDidChange(TVXNode* node) {
    markSubtree(node, kTVXNodeWorldMatrixIsStale);
    recordNodeChange(node, kTVXNodeChangeTransform);
    markBoxesUpward(node);
}

TVXLight* lightOf(TVXNode* node) { return TVXObjectCast<TVXLight>(TVXEntityGetAttribute(node, kTVXLightKey)); }

// Tells observers that something affecting rendering appeared or vanished. The floor is tested
// first, so a node with both a floor and a light posts only the pass invalidation; a node with
// neither posts nothing.
void visibilitySignal(TVXNode* node) {
    if (TVXEntityHasAttribute(node, kTVXFloorKey)) {
        post(kTVXNotificationEngineContextInvalidatePasses, node->sceneID);
    } else if (TVXLight* light = lightOf(node)) {
        post(kTVXNotificationLightVisibilityDidChange, node);
        if (light->castsShadow) post(kTVXNotificationEngineContextInvalidatePasses, node->sceneID);
    }
}

// The nodes of a subtree, kept alive while notices (whose observers may change the tree) run.
std::vector<Ref<TVXNode>> subtreeOf(TVXNode* node) {
    std::vector<Ref<TVXNode>> nodes;
    forSubtree(node, [&](TVXNode* n) { nodes.emplace_back(n); });
    return nodes;
}

void addedSignal(TVXNode* node, TVXNode* child) {
    // The scene ID is handed down before the notices, because visibilitySignal posts with the ID
    // stored in the node.
    TVXSetSceneID(child, node->sceneID);
    for (const Ref<TVXNode>& n : subtreeOf(child)) {
        post(kTVXNotificationChildNodeAdded, n.get());
        visibilitySignal(n.get());
    }
}

void removedSignal(TVXNode* node) {
    // The removed node signals while it still has its old scene ID, since the next line takes the
    // ID away.
    visibilitySignal(node);
    TVXSetSceneID(node, nullptr);
    std::vector<Ref<TVXNode>> nodes = subtreeOf(node);
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Index 0 is the removed node itself, which has already signalled above.
        if (i > 0) visibilitySignal(nodes[i].get());
        post(kTVXNotificationChildNodeRemoved, nodes[i].get());
    }
}

// Keys whose attachment has a box of its own: a new one makes the cached subtree boxes wrong.
bool affectsBox(const std::string& key) {
    return key == kTVXGeometryKey || key == kTVXGeometryLODKey || key == kTVXFloorKey || key == kTVXSkinnerKey ||
           key == kTVXMorpherKey;
}

void attributeDidChange(TVXNotificationCenter*, RfTypeRef observer, const std::string&, RfTypeRef object,
                        const KsDictionary* userInfo) {
    // The node is registered as the observer of its own attribute changes, so observer and object
    // are the same.
    TVXNode* node = self(observer);
    TVX_ASSERT_TEXT("object == node", object == observer, "__AttributeDidChange - invalid observer");
    const KsValue* nameValue = userInfo ? userInfo->find(kTVXNotificationEntityAttributeName) : nullptr;
    const std::string* name = nameValue ? nameValue->getIfString() : nullptr;
    if (!name) return;
    // Read back from the node rather than from the notice: after a removal this is null, and there
    // is no value to give a scene ID.
    RfTypeRef value = TVXEntityGetAttribute(node, name->c_str());
    if (value && node->sceneID) TVXSetSceneID(value, node->sceneID);
    if (*name == kTVXLightKey) {
        // The key alone decides, so this is posted for a light that was set as well as for one
        // that was removed.
        post(kTVXNotificationLightVisibilityDidChange, node);
        if (TVXLight* light = lightOf(node); light && light->castsShadow)
            post(kTVXNotificationEngineContextInvalidatePasses, node->sceneID);
    } else if (*name == kTVXFloorKey) {
        post(kTVXNotificationEngineContextInvalidatePasses, node->sceneID);
    }
    if (affectsBox(*name)) markBoxesUpward(node);
}

void nodeFinalize(RfTypeRef object) {
    TVXNode* node = self(object);
    // Comes first, so that nothing posted or released further down calls back into a node that is
    // being torn down.
    TVXNotificationCenterRemoveObserver(center(), node, kTVXNotificationEntityAttributeDidChange, node);
    TVXPostWillDieNotification(kTVXNotificationNodeWillDie, node);
    // The transforms object may since have been given to another node; its back pointer is cleared
    // only if it still names this one.
    if (node->transforms && TVXTransformsGetParent(node->transforms) == node)
        TVXTransformsSetParent(node->transforms, nullptr);
    for (RfIndex i = 0, n = childCount(node); i < n; ++i) {
        TVXNode* child = childAt(node, i);
        // A child held elsewhere outlives this node and would keep a dangling parent pointer. A
        // null parent is accepted silently; a different one is logged and left alone.
        if (child->parent == node)
            child->parent = nullptr;
        else if (child->parent)
            TVX_LOG_ERROR("inconsistency in scene graph found in TVXNode finalize");
    }
    TVXRelease(node->transforms);
    node->transforms = nullptr;
    TVXRelease(node->children);
    node->children = nullptr;
    TVXRelease(node->worldTransforms);
    node->worldTransforms = nullptr;
    TVXRelease(node->sceneID);
    node->sceneID = nullptr;
    TVXEntityRfFinalize(object);
}

Ref<RfString> nodeDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "<TVXNode %p name:%@ %@>",
                                    static_cast<const void*>(object), TVXEntityGetName(object),
                                    TVXEntityGetAttributes(object));
}
Ref<RfString> nodeDebugDescription(RfTypeRef object) { return nodeDescription(object, nullptr); }

const TVXTypeRecord kNodeClass = {
    0, "TVXNode", nullptr, nullptr, nodeFinalize, nullptr, nullptr, nodeDescription, nodeDebugDescription};

// ---- Protocols ----

RfArrayRef treeGetChildNodes(RfTypeRef node) { return TVXNodeGetChildNodes(self(node)); }
void treeAddChildNode(RfTypeRef node, RfTypeRef child) {
    // The protocol hands over untyped objects, so anything that is not a node is refused before it
    // can enter a child list.
    TVXNode* c = TVXObjectCast<TVXNode>(child);
    if (TVX_ASSERT(c, "the child is no node")) TVXNodeAddChildNode(self(node), c);
}
void treeInsertChildNodeAtIndex(RfTypeRef node, RfTypeRef child, RfIndex index) {
    TVXNode* c = TVXObjectCast<TVXNode>(child);
    if (TVX_ASSERT(c, "the child is no node")) TVXNodeInsertChildNodeAtIndex(self(node), c, index);
}
void treeReplaceChildNodeAtIndex(RfTypeRef node, RfTypeRef child, RfIndex index) {
    TVXNode* c = TVXObjectCast<TVXNode>(child);
    if (TVX_ASSERT(c, "the child is no node")) TVXNodeReplaceChildNodeAtIndex(self(node), c, index);
}
RfIndex treeGetChildNodesCount(RfTypeRef node) { return TVXNodeGetChildNodesCount(self(node)); }
RfTypeRef treeGetChildNodeAtIndex(RfTypeRef node, RfIndex index) {
    return TVXNodeGetChildNodeAtIndex(self(node), index);
}
RfTypeRef treeGetParent(RfTypeRef node) { return TVXNodeGetParent(self(node)); }
void treeRemoveFromParentNode(RfTypeRef node) { TVXNodeRemoveFromParentNode(self(node)); }

bool boundingBox(RfTypeRef node, bool recursive, TVXVector3* min, TVXVector3* max) {
    return _TVXNodeGetBoundingBox(self(node), recursive, min, max);
}
bool boundingSphere(RfTypeRef node, bool recursive, TVXSphere* sphere) {
    return _TVXNodeGetBoundingSphere(self(node), recursive, sphere);
}

void setValue(RfTypeRef node, void* address, const void* bytes, size_t size) {
    _TVXNodeSetValue(self(node), address, bytes, size);
}
// Setting a value through _TVXNodeSetValue needs no preparation, so the table entry does nothing.
void prepareValue(RfTypeRef, void*) {}
void valueWillChange(RfTypeRef, const void*) {}
void valueDidChange(RfTypeRef node, const void* address) { _TVXNodeValueDidChange(self(node), address); }

TVXSceneIDRef getSceneID(RfTypeRef node) { return self(node)->sceneID; }
void setSceneID(RfTypeRef node, TVXSceneIDRef sceneID) { _TVXNodeSetSceneID(self(node), sceneID); }
void sceneDidChange(RfTypeRef node) { _TVXNodeSceneDidChange(self(node)); }

const TVXTreeTable kTree = {treeGetChildNodes,
                            treeAddChildNode,
                            treeInsertChildNodeAtIndex,
                            treeReplaceChildNodeAtIndex,
                            treeGetChildNodesCount,
                            treeGetChildNodeAtIndex,
                            treeGetParent,
                            treeRemoveFromParentNode};
const TVXBoundingVolumesTable kBoundingVolumes = {boundingBox, boundingSphere};
const TVXAnimatableTable kAnimatable = {setValue, prepareValue};
const TVXKVOTable kKVO = {valueWillChange, valueDidChange};
const TVXSceneLinkTable kSceneLink = {getSceneID, setSceneID, sceneDidChange};

// Makes no test for an unchanged value, so a caller that wants to skip equal values has to do so
// itself, as TVXNodeSetAlpha does.
void setOpacity(TVXNode* node, float alpha) {
    const float old = node->opacity;
    node->opacity = alpha;
    markSubtree(node, kTVXNodeWorldAlphaIsStale);
    recordNodeChange(node, kTVXNodeChangeStructure);
    // Posted only when the opacity crosses 1: going from 1 to 0.5 posts, going from 0.5 to 0.2
    // does not.
    if ((old >= 1) != (alpha >= 1)) post(kTVXNotificationNodeIsOpaqueDidChange, node);
}

// The checks that keep a node in one list at most and the tree free of cycles.
bool mayAdopt(TVXNode* node, TVXNode* child, const char* function) {
    // The search climbs from `node` towards the root looking for `child`. It also succeeds when
    // both are the same node, so inserting a node into itself is refused too.
    if (TVXNodeHasChildNode(child, node)) {
        TVXRaiseAssert("!TVXNodeHasChildNode(child, node)", __FILE__, function, __LINE__,
                       "a node cannot be inserted below itself");
        return false;
    }
    return true;
}

// Takes the child out of its former parent; when that parent is `node`, moves `index` with it.
void detach(TVXNode* node, TVXNode* child, RfIndex* index) {
    if (!child->parent) return;
    if (child->parent == node) {
        const RfIndex current = TVXNodeGetIndexOfChildNode(node, child);
        // Removal shifts later siblings down by one. Inserting A at 3 in [A, B, C]: A is at 0, so
        // the index becomes 2, and the remaining [B, C] ends as [B, C, A].
        if (current >= 0 && current < *index) --*index;
    }
    // This may drop the last reference to the child, so the callers hold one of their own across
    // the call.
    TVXNodeRemoveFromParentNode(child);
}

void adopt(TVXNode* node, TVXNode* child) {
    // Must precede transformDidChange, whose upward climb follows this pointer to make the boxes
    // of the new ancestors stale.
    child->parent = node;
    transformDidChange(child);
    // The world opacity depends on the new ancestors as much as the world matrix does.
    markSubtree(child, kTVXNodeWorldAlphaIsStale);
}

}  // namespace

RfTypeID TVXNodeGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kNodeClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

// The tables that need the node's serialisation and search live with the attributes.
void TVXNodeRegisterAttributeProtocols(RfTypeID type);

Ref<TVXNode> TVXNodeCreate() {
    Ref<TVXNode> node = TVXTypeCreateInstance<TVXNodeBody>(TVXNodeGetTypeID());
    if (!node) return nullptr;
    static std::once_flag protocols;
    // Runs with the first node created, so the protocol tables are registered once for the type
    // however many nodes follow.
    std::call_once(protocols, [] {
        const RfTypeID type = TVXNodeGetTypeID();
        TVXNodeRegisterAttributeProtocols(type);
        TVXRegisterTreeProtocol(type, &kTree);
        TVXRegisterBoundingVolumesProtocol(type, &kBoundingVolumes);
        TVXRegisterAnimatableProtocol(type, &kAnimatable);
        TVXRegisterKVOProtocol(type, &kKVO);
        TVXRegisterSceneLinkProtocol(type, &kSceneLink);
    });
    TVXRegisterFoundationAsIntrospectable();
    Ref<TVXTransforms> transforms = TVXTransformsCreate();
    // TVXNodeSetTransform takes a reference of its own; the local one ends with this function.
    TVXNodeSetTransform(node.get(), transforms.get());
    node->opacity = 1;
    // Assigned whole: nothing has been computed yet, so all three caches start stale, and the
    // joint and gizmo bits start cleared.
    node->flags = kCaches;
    // The node takes over the reference, which nodeFinalize releases.
    node->worldTransforms = TVXTransformsCreate().leak();
    // Filtered to notices about this very node; nodeFinalize takes the registration back.
    TVXNotificationCenterAddObserver(center(), node.get(), attributeDidChange, kTVXNotificationEntityAttributeDidChange,
                                     node.get(), RfNotificationSuspensionBehaviorDeliverImmediately);
    return node;
}

TVXTransforms* TVXNodeGetTransform(TVXNode* node) {
    if (!TVX_ASSERT(node, "TVXNodeGetTransform: null node")) return nullptr;
    // Created on demand, so callers can ask for the matrix of a node whose transforms were never
    // set or were lost.
    if (!node->transforms) node->transforms = TVXTransformsCreate().leak();
    return node->transforms;
}

void TVXNodeSetTransform(TVXNode* node, TVXTransforms* transforms) {
    if (!TVX_ASSERT(node, "TVXNodeSetTransform: null node")) return;
    if (!TVX_ASSERT(transforms, "TVXNodeSetTransform: null tranforms")) return;
    if (node->transforms == transforms) return;
    TVXRetain(transforms);
    // An object that has meanwhile been given to another node keeps that node as its parent.
    if (node->transforms && TVXTransformsGetParent(node->transforms) == node)
        TVXTransformsSetParent(node->transforms, nullptr);
    TVXRelease(node->transforms);
    node->transforms = transforms;
    TVXTransformsSetParent(transforms, node);
    // Done after the new object is in place, since a getter called from here on must compute with
    // the new local matrix.
    transformDidChange(node);
}

void TVXNodeComputeWorldMatrix(TVXNode* node, TVXMatrix4x4* out) {
    if (!TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(out)) return;
    if (!(node->flags & kTVXNodeWorldMatrixIsStale)) {
        *out = *TVXTransformsGetTransformMatrix(node->worldTransforms);
        return;
    }
    // Starts from the local matrix and takes in one ancestor after another. For C below B below A,
    // with only A clean, C's local matrix is combined with B's local one and then with A's cached
    // world matrix, where the climb ends.
    TVXMatrix4x4 result = *TVXTransformsGetMatrix(TVXNodeGetTransform(node));
    for (TVXNode* a = node->parent; a; a = a->parent) {
        if (!(a->flags & kTVXNodeWorldMatrixIsStale)) {
            // A clean ancestor's matrix already includes everything above it. This holds because a
            // transform change marks the whole subtree below it, so no node stays clean under a
            // moved ancestor.
            TVXMatrix4x4Mult(&result, TVXTransformsGetTransformMatrix(a->worldTransforms), &result);
            break;
        }
        TVXMatrix4x4Mult(&result, TVXTransformsGetMatrix(TVXNodeGetTransform(a)), &result);
    }
    TVXTransformsSetTransformMatrix(node->worldTransforms, &result);
    // Only the queried node becomes clean; the stale ancestors passed on the way keep their bits
    // and are computed when asked for.
    node->flags &= static_cast<uint8_t>(~kTVXNodeWorldMatrixIsStale);
    *out = result;
}

TVXTransforms* _TVXNodeGetWorldTransforms(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    TVXMatrix4x4 m;
    // Called for its side effect of refreshing worldTransforms; the copy in m is not used.
    TVXNodeComputeWorldMatrix(node, &m);
    return node->worldTransforms;
}

Ref<TVXTransforms> TVXNodeCopyWorldTransforms(TVXNode* node) {
    // The node's own object is rewritten in place at the next recomputation, so a caller that
    // wants to keep the values needs this copy.
    TVXTransforms* world = _TVXNodeGetWorldTransforms(node);
    return world ? TVXTransformsCreateCopy(world) : nullptr;
}

void TVXTransformBoundingBox(const TVXVector3* min, const TVXVector3* max, TVXVector3* outMin, TVXVector3* outMax,
                             const TVXMatrix4x4* matrix) {
    if (!TVX_CHECK_ARGUMENT(min) || !TVX_CHECK_ARGUMENT(max) || !TVX_CHECK_ARGUMENT(outMin) ||
        !TVX_CHECK_ARGUMENT(outMax) || !TVX_CHECK_ARGUMENT(matrix))
        return;
    // Copied first because callers may pass the same variables as input and output, as
    // _TVXNodeGetBoundingBox does.
    const TVXVector3 lo = *min, hi = *max;
    TVXVector3 rmin = {FLT_MAX, FLT_MAX, FLT_MAX}, rmax = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int corner = 0; corner < 8; ++corner) {
        // The three low bits of `corner` choose low or high per axis: corner 5 (binary 101) is
        // (hi.x, lo.y, hi.z). All eight are needed, as a rotation can make any of them the extreme
        // one; the result is again aligned to the axes and may be larger than the turned box.
        const TVXVector3 p = {corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
        TVXVector3 q;
        TVXVector3MultMatrix4x4(&p, matrix, &q);
        rmin = {std::min(rmin.x, q.x), std::min(rmin.y, q.y), std::min(rmin.z, q.z)};
        rmax = {std::max(rmax.x, q.x), std::max(rmax.y, q.y), std::max(rmax.z, q.z)};
    }
    *outMin = rmin;
    *outMax = rmax;
}

void TVXTransformBoundingSphere(const TVXSphere* sphere, TVXTransforms* transforms, TVXSphere* out) {
    if (!TVX_CHECK_ARGUMENT(sphere) || !TVX_CHECK_ARGUMENT(transforms) || !TVX_CHECK_ARGUMENT(out)) return;
    const TVXVector3 center = sphere->center;
    TVXVector3 moved;
    TVXVector3MultMatrix4x4(&center, TVXTransformsGetMatrix(transforms), &moved);
    const TVXVector3* scale = TVXTransformsGetScale(transforms);
    // A sphere stays a sphere, so uneven scaling takes the largest factor in order to still
    // enclose the content. Absolute values are used because mirroring gives negative factors:
    // radius 2 with scale (1, -3, 2) becomes 6.
    const float largest =
        std::max({std::fabs(float(scale->x)), std::fabs(float(scale->y)), std::fabs(float(scale->z))});
    out->radius = sphere->radius * largest;
    out->center = moved;
}

float TVXNodeGetAlpha(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return 0;
    return node->opacity;
}

void TVXNodeSetAlpha(TVXNode* node, float alpha) {
    if (!TVX_CHECK_ARGUMENT(node) || node->opacity == alpha) return;
    setOpacity(node, alpha);
}

float TVXNodeGetWorldAlpha(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return 0;
    if (!(node->flags & kTVXNodeWorldAlphaIsStale)) return node->worldOpacity;
    // The same climb as for the world matrix: an opacity of 0.5 below a stale parent of 0.5 below
    // a clean ancestor with world opacity 0.8 gives 0.5 * 0.5 * 0.8 = 0.2. The hidden flag plays
    // no part.
    float product = node->opacity;
    for (TVXNode* a = node->parent; a; a = a->parent) {
        if (!(a->flags & kTVXNodeWorldAlphaIsStale)) {
            product *= a->worldOpacity;
            break;
        }
        product *= a->opacity;
    }
    node->worldOpacity = product;
    node->flags &= static_cast<uint8_t>(~kTVXNodeWorldAlphaIsStale);
    return product;
}

bool TVXNodeIsHidden(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return false;
    return node->hidden;
}

void TVXNodeSetHidden(TVXNode* node, bool hidden) {
    // The field is a byte that _TVXNodeSetValue may fill with any value; the conversion makes
    // every nonzero one count as hidden.
    if (!TVX_CHECK_ARGUMENT(node) || bool(node->hidden) == hidden) return;
    node->hidden = hidden;
    recordNodeChange(node, kTVXNodeChangeStructure);
    // Descendants keep their own hidden flag, but their lights and floors appear or vanish along
    // with this node, so each of them signals.
    for (const Ref<TVXNode>& n : subtreeOf(node)) visibilitySignal(n.get());
}

bool TVXNodeIsHiddenOrTransparent(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return false;
    // Looks at the node alone; a hidden or transparent ancestor does not count.
    return node->hidden || node->opacity == 0;
}

RfArrayRef TVXNodeGetChildNodes(TVXNode* node) {
    if (!TVX_ASSERT(node, "TVXNodeGetChildNodes: null node")) return nullptr;
    // The live list, not a copy, and null as long as no insertion or replacement has created one.
    return node->children;
}

RfIndex TVXNodeGetChildNodesCount(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return 0;
    return childCount(node);
}

TVXNode* TVXNodeGetChildNodeAtIndex(TVXNode* node, RfIndex index) {
    // An index out of range simply gives null here, whereas insertion asserts.
    if (!TVX_CHECK_ARGUMENT(node) || index < 0 || index >= childCount(node)) return nullptr;
    return childAt(node, index);
}

void TVXNodeAddChildNode(TVXNode* node, TVXNode* child) {
    if (!TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(child)) return;
    RfIndex end = childCount(node);
    // Moving a child of this node to the end: it is counted before it leaves.
    if (child->parent == node) --end;
    // Already the last child: nothing to do, and no notices. In [A, B, C], adding C gives end = 2,
    // which is C's index.
    if (child->parent == node && TVXNodeGetIndexOfChildNode(node, child) == end) return;
    if (child->parent == node) {
        // The child list may hold the only reference, and the removal gives it up before the
        // insertion takes a new one.
        Ref<TVXNode> keep(child);
        TVXNodeRemoveFromParentNode(child);
        // Counted anew, since observers of the removal may have changed the list: adding A to [A,
        // B, C] normally leaves [B, C] and inserts at 2.
        TVXNodeInsertChildNodeAtIndex(node, child, childCount(node));
        return;
    }
    TVXNodeInsertChildNodeAtIndex(node, child, end);
}

void TVXNodeInsertChildNodeAtIndex(TVXNode* node, TVXNode* child, RfIndex index) {
    if (!TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(child)) return;
    // An index equal to the count is allowed and appends.
    if (!TVX_ASSERT(index >= 0 && index <= childCount(node), "TVXNodeInsertChildNodeAtIndex index out of bounds"))
        return;
    // Checked before anything is detached, so a refused insertion leaves the child where it was.
    if (!mayAdopt(node, child, __func__)) return;
    Ref<TVXNode> keep(child);
    detach(node, child, &index);
    if (!node->children) node->children = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).leak();
    RfArrayInsertValueAtIndex(node->children, index, child);
    recordNodeChange(node, kTVXNodeChangeStructure);
    recordNodeChange(child, kTVXNodeChangeStructure);
    adopt(node, child);
    // Comes last, so that observers find list, parent pointer and stale bits already in agreement.
    addedSignal(node, child);
}

void TVXNodeReplaceChildNodeAtIndex(TVXNode* node, TVXNode* child, RfIndex index) {
    if (!TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(child)) return;
    if (!node->children) node->children = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).leak();
    if (index < 0 || index >= childCount(node)) {
        TVX_LOG_ERROR("TVXNodeReplaceChildNodeAtIndex index out of bounds");
        return;
    }
    // Without this test the child would be detached from the very slot it is about to fill.
    if (childAt(node, index) == child) return;
    if (!mayAdopt(node, child, __func__)) return;
    Ref<TVXNode> keepChild(child);
    // The index may move here. Replacing index 2 of [A, B, C] by A leaves [B, C] with index 1, so
    // C is replaced and the result is [B, A].
    detach(node, child, &index);
    // Read only now, as detach may have shifted the slot; the reference keeps the old child alive
    // for its notices after the list drops it.
    Ref<TVXNode> old(childAt(node, index));
    old->parent = nullptr;
    RfArraySetValueAtIndex(node->children, index, child);
    recordNodeChange(node, kTVXNodeChangeStructure);
    recordNodeChange(child, kTVXNodeChangeStructure);
    recordNodeChange(old.get(), kTVXNodeChangeStructure);
    adopt(node, child);
    markSubtree(old.get(), kTVXNodeWorldMatrixIsStale | kTVXNodeWorldAlphaIsStale);
    // The removal is announced before the addition, when the tree already has its final shape.
    removedSignal(old.get());
    addedSignal(node, child);
}

void TVXNodeRemoveFromParentNode(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node) || !node->parent) return;
    // The list's reference goes away below, yet the node is still marked and announced afterwards.
    Ref<TVXNode> keep(node);
    TVXNode* parent = node->parent;
    const RfIndex index = TVXNodeGetIndexOfChildNode(parent, node);
    node->parent = nullptr;
    // If the parent's list does not contain the node, only the parent pointer has been cleared;
    // nothing is logged or posted.
    if (!TVX_ASSERT_TEXT("index != -1", index >= 0, "TVXNodeRemoveFromParentNode inconsistency in tree")) return;
    RfArrayRemoveValueAtIndex(parent->children, index);
    recordNodeChange(parent, kTVXNodeChangeStructure);
    recordNodeChange(node, kTVXNodeChangeStructure);
    // Without its former ancestors, its world matrix and opacity are its own again.
    markSubtree(node, kTVXNodeWorldMatrixIsStale | kTVXNodeWorldAlphaIsStale);
    removedSignal(node);
    // The former ancestors' boxes may have included the removed subtree, so they must go stale;
    // the climb starts at the parent because the node no longer points to it.
    transformDidChange(parent);
}

// A linear search; -1 stands for a child that is not in the list as well as for a node without a
// list.
RfIndex TVXNodeGetIndexOfChildNode(TVXNode* node, TVXNode* child) {
    if (!TVX_CHECK_ARGUMENT(node) || !node->children) return -1;
    return RfArrayGetFirstIndexOfValue(node->children, 0, childCount(node), child);
}

TVXNode* TVXNodeGetParent(TVXNode* node) {
    if (!TVX_ASSERT(node, "TVXNodeGetParent: null node")) return nullptr;
    return node->parent;
}

// Covers any depth, and a node counts as its own descendant, which mayAdopt relies on. Climbing
// from `node` costs its depth rather than the size of the subtree.
bool TVXNodeHasChildNode(TVXNode* parent, TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(parent) || !TVX_CHECK_ARGUMENT(node)) return false;
    for (TVXNode* n = node; n; n = n->parent)
        if (n == parent) return true;
    return false;
}

RfIndex TVXNodeGetDepth(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return 0;
    RfIndex depth = 0;
    // Counts the node itself, so a root has depth 1; 0 is returned only for a null node.
    for (TVXNode* n = node; n; n = n->parent) ++depth;
    return depth;
}

// Changes the bit and nothing else: the joint and gizmo setters neither log a change nor post a
// notice.
static void setFlag(TVXNode* node, uint8_t bit, bool flag) {
    if (flag)
        node->flags |= bit;
    else
        node->flags &= static_cast<uint8_t>(~bit);
}

bool TVXNodeIsJoint(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return false;
    return node->flags & kTVXNodeIsJoint;
}

void TVXNodeSetIsJoint(TVXNode* node, bool flag) {
    if (TVX_CHECK_ARGUMENT(node)) setFlag(node, kTVXNodeIsJoint, flag);
}

bool TVXNodeIsGizmo(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return false;
    return node->flags & kTVXNodeIsGizmo;
}

void TVXNodeSetIsGizmo(TVXNode* node, bool flag) {
    if (TVX_CHECK_ARGUMENT(node)) setFlag(node, kTVXNodeIsGizmo, flag);
}

void TVXNodeSetBoundingBox(TVXNode* node, const TVXVector3* min, const TVXVector3* max) {
    if (!TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(min) || !TVX_CHECK_ARGUMENT(max)) return;
    node->boundingBoxMin = *min;
    node->boundingBoxMax = *max;
    node->boundsEpoch = geometryEpoch.load(std::memory_order_acquire);
    recordNodeChange(node, kTVXNodeChangeBox);
}

bool _TVXNodeGetBoundingBox(TVXNode* node, bool recursive, TVXVector3* min, TVXVector3* max) {
    if (!TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(min) || !TVX_CHECK_ARGUMENT(max)) return false;
    // The cached box of the subtree holds the geometry's own: culling asks for it every frame.
    const uint64_t epoch = geometryEpoch.load(std::memory_order_acquire);
    // Two conditions, because two things can outdate the box: the bit covers changes in the tree,
    // the epoch covers a geometry changing its box without the node being told.
    if (recursive && !(node->flags & kTVXNodeBoundingBoxIsStale) && node->boundsEpoch == epoch) {
        *min = node->boundingBoxMin;
        *max = node->boundingBoxMax;
        return true;
    }
    TVXVector3 lo, hi;
    bool found = false;
    if (RfTypeRef geometry = TVXEntityGetAttribute(node, kTVXGeometryKey))
        found = TVXGetBoundingBox(geometry, recursive, &lo, &hi);
    // A result without the children is not stored, since the cache is defined as the box of the
    // whole subtree.
    if (!recursive) {
        if (found) *min = lo, *max = hi;
        return found;
    }
    for (RfIndex i = 0, n = childCount(node); i < n; ++i) {
        TVXNode* child = childAt(node, i);
        TVXVector3 cmin, cmax;
        if (!_TVXNodeGetBoundingBox(child, true, &cmin, &cmax)) continue;
        // A child's box is in the child's own space, and its local matrix brings it into this
        // node's. A child spanning 0 to 1 in x and shifted by 5 spans 5 to 6; merged with a
        // geometry spanning 0 to 1 this gives 0 to 6.
        TVXTransformBoundingBox(&cmin, &cmax, &cmin, &cmax, TVXTransformsGetMatrix(TVXNodeGetTransform(child)));
        if (!found) {
            lo = cmin, hi = cmax;
            found = true;
        } else {
            lo = {std::min(lo.x, cmin.x), std::min(lo.y, cmin.y), std::min(lo.z, cmin.z)};
            hi = {std::max(hi.x, cmax.x), std::max(hi.y, cmax.y), std::max(hi.z, cmax.z)};
        }
    }
    // An empty subtree stays stale and leaves the outputs untouched, so callers must check the
    // result before using them.
    if (!found) return false;
    node->boundingBoxMin = *min = lo;
    node->boundingBoxMax = *max = hi;
    // Stores the epoch read before the walk, not the current one: if a geometry's box changed
    // meanwhile, the numbers differ and the next query computes again.
    node->boundsEpoch = epoch;
    node->flags &= static_cast<uint8_t>(~kTVXNodeBoundingBoxIsStale);
    return true;
}

// Works like the box query but caches nothing, so each recursive call walks the whole subtree.
bool _TVXNodeGetBoundingSphere(TVXNode* node, bool recursive, TVXSphere* sphere) {
    if (!TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(sphere)) return false;
    TVXSphere result;
    bool found = false;
    if (RfTypeRef geometry = TVXEntityGetAttribute(node, kTVXGeometryKey))
        found = TVXGetBoundingSphere(geometry, recursive, &result);
    if (recursive) {
        for (RfIndex i = 0, n = childCount(node); i < n; ++i) {
            TVXNode* child = childAt(node, i);
            TVXSphere s;
            if (!_TVXNodeGetBoundingSphere(child, true, &s)) continue;
            TVXTransformBoundingSphere(&s, TVXNodeGetTransform(child), &s);
            if (found) {
                // Merged into a separate variable, as `result` is one of the inputs.
                TVXSphere merged;
                TVXSphereMakeByMergingSpheres(&merged, &result, &s);
                result = merged;
            } else {
                result = s;
                found = true;
            }
        }
    }
    if (found) *sphere = result;
    return found;
}

RfTypeRef _TVXNodeGetSceneID(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    return node->sceneID;
}

// Sets this one node only; _TVXNodeSceneDidChange spreads the ID to descendants and attributes.
void _TVXNodeSetSceneID(TVXNode* node, RfTypeRef sceneID) {
    if (!TVX_CHECK_ARGUMENT(node) || node->sceneID == sceneID) return;
    TVXRetain(sceneID);
    TVXRelease(node->sceneID);
    node->sceneID = sceneID;
}

void _TVXNodeSceneDidChange(TVXNode* root) {
    if (!TVX_CHECK_ARGUMENT(root)) return;
    RfTypeRef sceneID = root->sceneID;
    forSubtree(root, [sceneID](TVXNode* n) {
        _TVXNodeSetSceneID(n, sceneID);
        if (RfDictionaryRef attributes = TVXEntityGetAttributes(n)) {
            const RfIndex count = RfDictionaryGetCount(attributes);
            std::vector<const void*> values(static_cast<size_t>(count));
            // The values are copied out first, so that the calls below do not run while the
            // dictionary is being read.
            RfDictionaryGetKeysAndValues(attributes, nullptr, values.data());
            for (const void* value : values) TVXSetSceneID(static_cast<RfTypeRef>(value), sceneID);
        }
    });
}

void _TVXNodeSetValue(TVXNode* node, void* address, const void* bytes, size_t size) {
    if (!TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(bytes)) return;
    // The address tells which field is meant, and the size must match it; any other combination is
    // logged and changes nothing.
    if (address == &node->opacity && size == sizeof(float)) {
        float alpha;
        std::memcpy(&alpha, bytes, sizeof alpha);
        setOpacity(node, alpha);
        return;
    }
    if (address == &node->hidden && size == sizeof(uint8_t)) {
        node->hidden = *static_cast<const uint8_t*>(bytes);
        recordNodeChange(node, kTVXNodeChangeStructure);
        // This records the same structure change once more, which recordLocked drops as long as
        // the first record is unread.
        _TVXNodeValueDidChange(node, address);
        return;
    }
    TVX_LOG_ERROR("_TVXNodeSetValue: the address is no animatable value of the node");
}

void _TVXNodeValueDidChange(TVXNode* node, const void* address) {
    if (!TVX_CHECK_ARGUMENT(node)) return;
    // Transforms are recognised by the address of the object itself, opacity and hidden by the
    // address of the field in the node. The value has already been written by then; only stale
    // bits and records follow.
    if (address == node->transforms)
        transformDidChange(node);
    else if (address == &node->opacity) {
        markSubtree(node, kTVXNodeWorldAlphaIsStale);
        recordNodeChange(node, kTVXNodeChangeStructure);
    } else if (address == &node->hidden) {
        recordNodeChange(node, kTVXNodeChangeStructure);
    }
}

void _TVXNodeRecordChange(const void* object, uint8_t kind) {
    // A null object stands for a change of some geometry's box. Raising the epoch outdates every
    // cached subtree box at once, and it happens before the test for repeats below, so that a
    // dropped record still has this effect.
    if (!object) geometryEpoch.fetch_add(1, std::memory_order_acq_rel);
    ChangeLog& log = changeLog();
    std::lock_guard<std::mutex> hold(log.lock);
    if (log.count > 0) {
        const TVXNodeChange& last = log.ring[(log.count - 1) % ChangeLog::kCapacity];
        // There is no per-object number as nodes have, so only the latest record is compared: X, X
        // is logged once, X, Y, X three times.
        if (log.count > log.readMark && last.object == object && last.kind == kind) return;
    }
    appendChange(log, object, kind);
}

uint64_t _TVXNodeGetChangeCount() {
    ChangeLog& log = changeLog();
    std::lock_guard<std::mutex> hold(log.lock);
    // A reader starting from this count will not look at older records. Raising the mark makes a
    // later change of the same node get a new record instead of being dropped in favour of one the
    // reader skips.
    log.readMark = std::max(log.readMark, log.count);
    return log.count;
}

bool _TVXNodeCopyChanges(uint64_t since, uint64_t* until, std::vector<TVXNodeChange>* out) {
    ChangeLog& log = changeLog();
    std::lock_guard<std::mutex> hold(log.lock);
    // Set even when the call fails, so that a reader that fell behind can start over from this
    // position.
    if (until) *until = log.count;
    log.readMark = std::max(log.readMark, log.count);
    // The first test also keeps the unsigned subtraction from wrapping. With count 70000, since
    // 4000 fails because 66000 records no longer fit in the ring, while since 5000 yields 65000.
    // After false the reader cannot know what changed and must treat everything as changed.
    if (since > log.count || log.count - since > ChangeLog::kCapacity) return false;
    // Appends in recording order without clearing `out`; if `since` equals the count, nothing is
    // added and the call still succeeds.
    if (out)
        for (uint64_t i = since; i < log.count; ++i) out->push_back(log.ring[i % ChangeLog::kCapacity]);
    return true;
}
