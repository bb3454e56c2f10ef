#pragma once
// Two restructurings of a node tree's geometry. Flattening bakes every geometry below a node
// into one new geometry in the node's space, fusing the elements that share a material (and a
// render kind) so that a static model draws with as few elements as it has materials. Splitting
// cuts a geometry with more vertices than an index limit into sub-geometries under child nodes,
// never cutting a primitive, so that each can be drawn with narrow indices.

#include <cstdint>
#include <vector>

#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXNode.h"

// What the flattening learns of one mesh element of a node: the render engine's renderer element
// reduced to the facts flattening reads (the renderer gives it its behaviour).
struct TVXFlatteningElement {
    TVXGeometry* geometry;  // borrowed from the node while the flattening runs
    int64_t elementIndex;
    TVXNode* node;
    bool opaque;
    bool doubleSided;
    TVXEffectCommonProfileBindInfo* bindInfo;  // borrowed, or null
    int64_t userInfo;                          // free for the caller
};

// The node's renderer elements, one per mesh element of its geometry, in order. Opaque: the node's
// world opacity is 1 and the mesh has no edge-antialiasing source. Double-sided: the element's
// flag or the material's.
std::vector<TVXFlatteningElement> TVXCreateRendererElementsWithNode(TVXNode* node);

// A new geometry of every geometry at or below the node, moved into the node's space. With
// `merge`, or for opaque elements, the elements of one material and render kind become one.
// Elements are sorted by material name, then by primitive count. Null (logged) when a required
// source cannot be made.
Ref<TVXGeometry> _VXTVX_CreateFlattenedGeometryFromNodeHierarchy(TVXNode* node, RfTypeRef unused1, RfTypeRef unused2,
                                                                 bool merge);
Ref<TVXGeometry> VXTVX_CreateFlattenedGeometryFromNodeHierarchy(TVXNode* node);
Ref<TVXGeometry> TVXCreateFlattenedMeshFromNodeHierarchy(TVXNode* node);

// When the node's geometry has more vertices than the limit: a container child of the node (not
// retained for the caller) holding one child per chunk, and the node's geometry removed. Null
// otherwise, for a node with a skinner or morpher, and (logged) for a limit below the indices of
// one primitive of the mesh.
TVXNode* TVXSplitMeshIfNeeded(TVXNode* node, int64_t limit);
// Every geometry of the tree, once per shared geometry: the other nodes sharing it get a deep copy
// of the first one's container.
void TVXSplitMeshesIfNeededInNodeTree(TVXNode* root, int64_t limit);
