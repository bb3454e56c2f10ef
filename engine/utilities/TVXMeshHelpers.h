#pragma once
// Free functions over meshes and geometries that the engine shares: building meshes from sources
// and elements, merging meshes, copying a mesh under a transform, subdividing a triangle element
// one to four (optionally keeping the new vertices on the surface the normals imply), testing
// bounding volumes against a view frustum, and the shared wire-frame debug cube and sphere.

#include <cstdint>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXScene.h"
#include "engine/math/TVXMathTypes.h"

// Every source added in order (each to the next input set of its semantic), then every element.
Ref<TVXMesh> VXTVX_MeshCreateWithMeshSourcesAndMeshElements(RfArrayRef sources, RfArrayRef elements);
Ref<TVXGeometry> VXTVX_GeometryCreateWithMeshSourcesAndMeshElements(RfArrayRef sources, RfArrayRef elements);
// One mesh of the meshes' first vertex, normal and texture-coordinate sources (a mesh without
// normals or coordinates contributes zeros) and their elements with offset indices: 2-byte while
// the vertices so far fit, 4-byte after. Strips become triangle lists (degenerate triangles
// dropped). Null for no mesh or a mesh without vertices; a copy for one mesh.
Ref<TVXMesh> VXTVX_MeshCreateByMergingMeshes(RfArrayRef meshes);
Ref<TVXGeometry> TVXGeometryMergeMeshes(RfArrayRef meshes);
// A copy whose first vertex source is moved by the transforms' matrix and whose first normal
// source is turned by its normal matrix (not renormalised).
Ref<TVXMesh> TVXMeshCopyWithTransform(TVXMesh* mesh, TVXTransforms* transforms);
// A copy whose first vertex source is moved by the matrix and whose first normal source is turned by
// it and renormalised.
Ref<TVXMesh> TVXCreateTransformedGeometry(TVXMesh* mesh, const TVXMatrix4x4* matrix);
// The geometries of the scene's nodes in search order (each once with `unique`), as copies under
// the nodes' world transforms with `transformed`.
Ref<RfArray> VXTVX_SceneCopyMeshes(TVXScene* scene, bool transformed, bool unique);

// A new triangle element of four triangles for each of the element's, over the vertices it adds:
// one per edge, appended to the (mutable) vertex, normal and texture-coordinate sources. With
// `smooth` and normals, each new vertex moves off the edge's midpoint onto the surface the end
// normals imply (onto the sphere for radial normals). Null for an element that is no triangle
// list or sources that cannot grow.
Ref<TVXMeshElement> TVXMeshSubdivide(TVXMesh* mesh, int64_t elementIndex, TVXMeshElement* element,
                                     TVXMeshSource* vertices, TVXMeshSource* normals, TVXMeshSource* texcoords,
                                     bool smooth);

enum : int32_t {
    kTVXFrustumInside = 0,
    kTVXFrustumOutside = 1,
    kTVXFrustumIntersecting = 2,
};
// The box (min x, y, z, then max) moved by the matrix, or the sphere moved by the transforms,
// against six planes (a point is inside when normal · p + d > 0). The hint, when given, names
// the plane to try first and receives the one that culled.
int32_t TVXGetOBBRelativePositionAgainstFrustum(const TVXFloat box[6], const TVXMatrix4x4* matrix,
                                                const TVXPlane planes[6], int32_t* hint);
int32_t TVXGetBoundingSphereRelativePositionAgainstFrustum(const TVXSphere* sphere, TVXTransforms* transforms,
                                                           const TVXPlane planes[6], int32_t* hint);

// The outline of a box centred at the origin: 8 corners, 12 lines, an unlit double-sided material.
Ref<TVXGeometry> TVXCreateWireFrameCube(TVXFloat width, TVXFloat height, TVXFloat length);
TVXGeometry* TVXSharedUnitWireframeCube();
// A copy of the shared cube with a material of its own, coloured (diffuse) when a colour is given.
Ref<TVXGeometry> TVXCreateUnitWireframeCubeWithColor(const TVXColor4* color);
// A unit sphere drawn as lines with an unlit double-sided material (TVXUnitSphere.cpp).
Ref<TVXGeometry> TVXCreateUnitSphere();
TVXGeometry* TVXSharedUnitWireframeSphere();
Ref<TVXGeometry> TVXCreateUnitWireframeSphereWithColor(const TVXColor4* color);

// The debug volumes of a node: the shared shape for no colour, a coloured copy otherwise. The
// colour read back is the diffuse colour of the shape's first material, or null without shape.
void TVXNodeSetBoundingSphereColor(TVXNode* node, const TVXColor4* color);
const TVXColor4* TVXNodeGetBoundingSphereColor(TVXNode* node);
void TVXNodeSetBoundingBoxColor(TVXNode* node, const TVXColor4* color);
const TVXColor4* TVXNodeGetBoundingBoxColor(TVXNode* node);

// The unlit, double-sided material of the debug shapes.
Ref<TVXMaterial> TVXCreateDebugShapeMaterial();
// A new element of the type over the indices, 2-byte when every index fits, else 4-byte.
Ref<TVXMeshElement> TVXMeshElementCreateWithIndices(uint32_t type, const uint32_t* indices, size_t count,
                                                    uint32_t primitives, bool wide);
