#pragma once
// The meshes built without the profile generator: the subdivided plane (also the cut faces of
// partial shapes, the base of the pyramid and the render passes' screen quad), the smooth
// tetrahedron and icosahedron tables, and the geosphere that subdivides one of them.
//
// Every mesh has a vertex, a normal and a texture-coordinate source of 32-bit floats and one
// element of the requested primitive type: triangles, lines or points; any other type gives an
// element of that type with no indices.

#include <cstdint>

#include "engine/core/TVXMesh.h"
#include "engine/primitives/TVXPrimitivePieces.h"

// The geosphere bases; builders compare them by their characters.
extern const char* const kTVXPrimitiveTypeTetrahedron;  // "kPrimitiveTypeTetrahedron"
extern const char* const kTVXPrimitiveTypeHexahedron;   // "kPrimitiveTypeHexahedron"
extern const char* const kTVXPrimitiveTypeOctahedron;   // "kPrimitiveTypeOctahedron"
extern const char* const kTVXPrimitiveTypeIcosahedron;  // "kPrimitiveTypeIcosahedron"

// Centred on the origin in the x-y plane, facing +z. The segment counts are truncated, then kept
// between 1 and kTVXPrimitiveMaxSegments; null for a grid of more than kTVXPrimitiveMaxVertices.
Ref<TVXMesh> VXTVX_MeshCreatePlane(uint32_t primitiveType, double width, double height, double widthSegments,
                                   double heightSegments);
// Both return meshes: four faces over seven vertices (the base ring repeats its first vertex at the
// texture seam, the apex has three copies), and twenty faces over 21 vertices (five copies of each
// pole, the lower ring repeating its first vertex); every vertex at distance `radius`, with radial
// normals.
Ref<TVXMesh> VXTVX_GeometryCreateSmoothTetrahedron(uint32_t primitiveType, double radius);
Ref<TVXMesh> VXTVX_GeometryCreateSmoothIcosahedron(uint32_t primitiveType, double radius);
// The tetrahedron when `base` has the characters of kTVXPrimitiveTypeTetrahedron, else the
// icosahedron, subdivided ceil(log3(segments − 5)) times (none for 6 segments or fewer, 4 for 48),
// with spherical normals and texture coordinates and the texture seam cut open.
Ref<TVXMesh> VXTVX_MeshCreateGeosphere(uint32_t primitiveType, int32_t segments, const char* base, double radius);
// The number of subdivisions of a geosphere of that many segments.
int32_t TVXGeosphereSubdivisionLevels(int32_t segments);

// Appends one normal (the position normalised) and one texture coordinate (the azimuth about z
// from +x as s, the angle from +z as t) per vertex to the two mutable sources.
void CreateSphereNormalsAndTexCoordForPoints(TVXMeshSource* vertices, TVXMeshSource* normals, TVXMeshSource* texcoords);
// A new mesh whose triangles across the seam (the vertices on x = 0 with z > 0) use copies of the
// seam vertices with s = 1, in one triangle element of 32-bit indices.
Ref<TVXMesh> CreateGeosphereWithFixedClosure(TVXMesh* mesh);

// The pieces behind them, for the shape builders.
// False, before allocating, for more than `maxVertices` vertices.
bool TVXPrimitivePlanePiece(uint32_t primitiveType, double width, double height, double widthSegments,
                            double heightSegments, TVXMeshPiece* piece, int64_t maxVertices = kTVXPrimitiveMaxVertices);
bool TVXPrimitiveGeospherePiece(uint32_t primitiveType, int32_t segments, bool tetrahedron, double radius,
                                TVXMeshPiece* piece);
// Triangles become lines (a, b, b, c, c, a) or points (a, b, c); another type keeps the type and
// drops the indices.
void TVXMeshPieceElementSetType(TVXMeshPieceElement* element, uint32_t primitiveType);
