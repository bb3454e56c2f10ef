#pragma once
// The profile mesh generator: a profile maps (u along it, v around or across it) to a position, a
// normal and a texture coordinate; the generator samples it over a grid of u- and v-sections,
// each with its own segment count (the boundary of two sections is sampled by both), and makes one
// element of the requested primitive type. Vertex order: v-section, row, u-section, column.
//
// Segment counts are kept between 1 and kTVXPrimitiveMaxSegments; a grid of more than
// kTVXPrimitiveMaxVertices vertices is refused (null).

#include <cstdint>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXTransforms.h"
#include "engine/primitives/TVXPrimitivePieces.h"

// Writes three floats for semantics 0 (vertex) and 1 (normal), two for 3 (texture coordinate).
using TVXProfileFunction = void (*)(float* out, uint32_t semantic, int32_t uSection, int32_t vSection, float p0,
                                    float p1, float p2, float p3, float p4, float u, float v);

Ref<TVXMesh> VXTVX_MeshCreateFromProfile(TVXProfileFunction profile, uint32_t primitiveType, const int32_t* uSegments,
                                         int32_t uSectionCount, bool closeStart, bool closeEnd,
                                         const int32_t* vSegments, int32_t vSectionCount, float p0, float p1, float p2,
                                         float p3, float p4, float span);
Ref<TVXGeometry> VXTVX_GeometryCreateSurfaceFromProfile(TVXProfileFunction profile, uint32_t primitiveType,
                                                        const int32_t* uSegments, int32_t uSectionCount,
                                                        bool closeStart, bool closeEnd, const int32_t* vSegments,
                                                        int32_t vSectionCount, float p0, float p1, float p2, float p3,
                                                        float p4, float span);
bool TVXPrimitiveProfilePiece(TVXProfileFunction profile, uint32_t primitiveType, const int32_t* uSegments,
                              int32_t uSectionCount, bool closeStart, bool closeEnd, const int32_t* vSegments,
                              int32_t vSectionCount, float p0, float p1, float p2, float p3, float p4, float span,
                              TVXMeshPiece* piece, int64_t maxVertices = kTVXPrimitiveMaxVertices);

// The rotation of the Euler angles (radians) as the transforms' rotation, replacing any other.
void TVXTransformAddRotationEuler(TVXTransforms* transforms, double x, double y, double z);
Ref<TVXTransforms> TVXTransformCreateRotationEuler(double x, double y, double z);
// The cut face that closes the far end of a partial revolution: the face turned by
// (0, (1 − span) 2π, π).
Ref<TVXMesh> CreateRadialSpanSide(TVXMesh* mesh, double span);
void TVXPrimitivePieceRadialSpanSide(TVXMeshPiece* piece, double span);
