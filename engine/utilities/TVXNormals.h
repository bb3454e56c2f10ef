#pragma once
// Smooth vertex normals from triangles, texture tangents with handedness, and narrower normal and
// colour sources. Only vertices that share an index are smoothed together: vertices duplicated at
// one position keep their own normals, which is how hard edges survive.

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"

// A new immutable normal source (3 floats per vertex) with the smooth normals of the element's
// triangles; null when the vertex source has no values or the element no triangles to walk.
Ref<TVXMeshSource> TVXCreateNormalsWithGeometry(TVXMeshSource* vertices, TVXMeshElement* element);
// Overwrites every normal with the mean of the unit normals of the triangles at its vertex
// (normalised; a vertex of no triangle gets zero). False, writing nothing, for an element that is
// no triangle list or strip, or a normal source that does not have the vertex source's count or
// 3 float components per value.
bool TVXUnifyNormalsWithGeometry(TVXMeshSource* vertices, TVXMeshElement* element, TVXMeshSource* normals);
// A new mutable tangent source (semantic 4) of 4 floats per vertex over the mesh's triangle lists
// and strips: the tangent orthogonal to the normal along increasing s, with the handedness of the
// t direction in the fourth component. Triangles whose texture coordinates are collinear carry no
// direction and are left out; a vertex without any gets a unit vector perpendicular to its normal
// and handedness 1. Null when an argument is missing or a source is shorter than the vertices.
Ref<TVXMeshSource> TVXCreateTexTangentWithGeometry(TVXMesh* mesh, TVXMeshSource* vertices, TVXMeshSource* normals,
                                                   TVXMeshSource* coordinates);
// Tangents for every texture-coordinate set, at the same input set, unless the mesh has tangents
// or lacks coordinates, normals or vertices. True when one was made.
bool VXTVX_MeshCreateTextureTangentsIfNeeded(TVXMesh* mesh);
// The same for the geometry's mesh, only when one of its materials has a normal map (an image in
// property 7).
bool VXTVX_GeometryCreateTextureTangentsIfNeeded(TVXGeometry* geometry);
// A mesh whose sources (semantic by semantic, input set by input set) read one interleaved
// buffer, each value record holding every source's value in that order; it shares the mesh's
// elements. Null, with the warning "Cannot create an interleaved copy, count mismatch", when the
// sources do not all have the first one's count.
Ref<TVXMesh> VXTVX_MeshCreateCopyWithInterleavedSources(TVXMesh* mesh);
// Normals become signed bytes (× 127) and colours unsigned bytes (× 255), each at its input set;
// a source that cannot be converted stays.
void TVXGeometryMakeSourcesCheaperWhenRelevant(TVXGeometry* geometry, void* unused);
