#pragma once
// Nodes: the elements of the scene graph. A node has a local transform, an opacity, a hidden
// flag, an ordered list of children and a parent; what it shows or emits hangs on it as entity
// attributes (TVXNodeAttributes.h). Three caches, each guarded by a stale flag, keep the
// renderer's per-frame work proportional to what changed: the world matrix and the world opacity
// (a query stops at the first ancestor whose cache is clean) and the box of the subtree (only the
// nodes on the path of a change recompute). Invalidation is eager and cheap, computation lazy.
//
// Every structural, visibility, opacity and priority change is posted on the shared notification
// centre, which is how a renderer learns that its render tree or passes must be rebuilt. A node
// in a scene carries the scene's identifier and hands it on to its descendants and attachments.
//
// A tree never holds a node twice: a child that still has a parent leaves it before it is
// inserted, a node is never inserted below itself, and an index outside the children is refused.
//
// No lock: threads that read or change a tree hold the lock of the scene that owns it.

#include <cstdint>
#include <vector>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXTransforms.h"
#include "engine/math/TVXMathTypes.h"

enum : uint8_t {
    kTVXNodeBoundingBoxIsStale = 1,
    kTVXNodeWorldMatrixIsStale = 2,
    kTVXNodeWorldAlphaIsStale = 4,
    kTVXNodeIsJoint = 8,
    kTVXNodeIsGizmo = 16,  // an editing aid: nothing of it is written
};

struct TVXNodeBody;
using TVXNode = RfInstanceOf<TVXNodeBody>;

struct TVXNodeBody {
    TVXEntityPart entity;
    TVXNode* parent;            // not retained
    RfArray* children;          // of TVXNode, retained; made by the first insertion
    RfTypeRef sceneID;          // retained, or null
    TVXTransforms* transforms;  // retained; the node is its owner
    float opacity;
    uint8_t hidden;
    TVXVector3 boundingBoxMin;  // cached box of the subtree in the node's own space
    TVXVector3 boundingBoxMax;
    TVXTransforms* worldTransforms;  // holds the cached world matrix; no owner
    float worldOpacity;
    uint8_t flags;
    uint64_t logged[3];    // per change kind, 1 + the number of the node's last change record, or 0
    uint64_t boundsEpoch;  // the geometry epoch the cached box of the subtree was computed in
};

RfTypeID TVXNodeGetTypeID();
// At identity, opaque, visible, without children; every cache stale.
Ref<TVXNode> TVXNodeCreate();

TVXTransforms* TVXNodeGetTransform(TVXNode* node);
// Adopts the transforms (their owner becomes the node): the world matrices below go stale.
void TVXNodeSetTransform(TVXNode* node, TVXTransforms* transforms);
// The node's matrix applies first, the root's last; computed and cached when stale.
void TVXNodeComputeWorldMatrix(TVXNode* node, TVXMatrix4x4* out);
TVXTransforms* _TVXNodeGetWorldTransforms(TVXNode* node);
Ref<TVXTransforms> TVXNodeCopyWorldTransforms(TVXNode* node);
// The box of the eight transformed corners; out may alias the input.
void TVXTransformBoundingBox(const TVXVector3* min, const TVXVector3* max, TVXVector3* outMin, TVXVector3* outMax,
                             const TVXMatrix4x4* matrix);

// The centre through the transforms' final matrix, the radius times the largest absolute scale
// component; out may be the sphere.
void TVXTransformBoundingSphere(const TVXSphere* sphere, TVXTransforms* transforms, TVXSphere* out);

float TVXNodeGetAlpha(TVXNode* node);
// Posts kTVXNotificationNodeIsOpaqueDidChange when the opacity crosses 1.
void TVXNodeSetAlpha(TVXNode* node, float alpha);
// The product of the opacities from the node up to its root.
float TVXNodeGetWorldAlpha(TVXNode* node);
bool TVXNodeIsHidden(TVXNode* node);
// Signals the visibility of the floors and lights of the subtree.
void TVXNodeSetHidden(TVXNode* node, bool hidden);
// The node's own flag, or its own opacity exactly 0; ancestors are not consulted.
bool TVXNodeIsHiddenOrTransparent(TVXNode* node);

RfArrayRef TVXNodeGetChildNodes(TVXNode* node);
RfIndex TVXNodeGetChildNodesCount(TVXNode* node);
// Null outside the children.
TVXNode* TVXNodeGetChildNodeAtIndex(TVXNode* node, RfIndex index);
void TVXNodeAddChildNode(TVXNode* node, TVXNode* child);
// A child with a parent leaves it first. Refused (logged, nothing changes): the node itself or
// one of its ancestors as child, an index beyond the count.
void TVXNodeInsertChildNodeAtIndex(TVXNode* node, TVXNode* child, RfIndex index);
// The child at the index is removed (with its notices) and the new one takes its place. The same
// refusals as insertion; the child already there changes nothing.
void TVXNodeReplaceChildNodeAtIndex(TVXNode* node, TVXNode* child, RfIndex index);
void TVXNodeRemoveFromParentNode(TVXNode* node);
// −1 when the child is not there.
RfIndex TVXNodeGetIndexOfChildNode(TVXNode* node, TVXNode* child);
TVXNode* TVXNodeGetParent(TVXNode* node);
// True when node is parent itself or lies below it.
bool TVXNodeHasChildNode(TVXNode* parent, TVXNode* node);
// The nodes from node up to its root, both included.
RfIndex TVXNodeGetDepth(TVXNode* node);

bool TVXNodeIsJoint(TVXNode* node);
void TVXNodeSetIsJoint(TVXNode* node, bool flag);
bool TVXNodeIsGizmo(TVXNode* node);
void TVXNodeSetIsGizmo(TVXNode* node, bool flag);

// The node's geometry's volumes, with the children's merged in when recursive; in the node's own
// space. False when nothing has one. Boxes of subtrees are cached.
bool _TVXNodeGetBoundingBox(TVXNode* node, bool recursive, TVXVector3* min, TVXVector3* max);
// Stores a box as the node's cached one; its stale flag is left as it is, so a stale box is still
// recomputed when asked for.
void TVXNodeSetBoundingBox(TVXNode* node, const TVXVector3* min, const TVXVector3* max);
bool _TVXNodeGetBoundingSphere(TVXNode* node, bool recursive, TVXSphere* sphere);

RfTypeRef _TVXNodeGetSceneID(TVXNode* node);
void _TVXNodeSetSceneID(TVXNode* node, RfTypeRef sceneID);
// Hands the node's identifier on to its attachments and its subtree.
void _TVXNodeSceneDidChange(TVXNode* node);

// Writes an animated value into the field at the address (the opacity, the hidden flag) with the
// side effects of its change.
void _TVXNodeSetValue(TVXNode* node, void* address, const void* bytes, size_t size);
void _TVXNodeValueDidChange(TVXNode* node, const void* address);

// The change log: a bounded record, shared by every tree, of the changes that can alter what a
// renderer's walk over a tree finds, for renderers that keep per-node data between frames. Each
// record names the object it concerns (a node, another entity, or null for a change that may
// concern any tree) and what changed. A reader keeps the number it read up to and asks for the
// records since; records that have already been dropped make it start over. A change that is
// already recorded and not yet read by anyone is not recorded twice.
enum : uint8_t {
    kTVXNodeChangeStructure = 0,  // hidden flag, opacity, attributes, children, anything else
    kTVXNodeChangeTransform = 1,  // the world matrices of the node's subtree
    kTVXNodeChangeBox = 2,        // the node's box of its subtree, in its own space
};
struct TVXNodeChange {
    const void* object;
    uint8_t kind;
};
// A record for null (a geometry's mesh or vertices changed, in whatever trees show it) also makes
// every node's cached box of its subtree stale, since a geometry does not know its nodes.
void _TVXNodeRecordChange(const void* object, uint8_t kind);
// The number of records made so far; the caller counts as having read up to it.
uint64_t _TVXNodeGetChangeCount();
// Appends the records numbered from `since` to the current count, which it stores in `until`;
// false (nothing appended) when some of them were dropped.
bool _TVXNodeCopyChanges(uint64_t since, uint64_t* until, std::vector<TVXNodeChange>* out);
