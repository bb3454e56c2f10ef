#pragma once
// Solid meshes of laid-out text (TVXText.h): each glyph of a line becomes a front cap and, when the
// text has depth, a back cap and side walls, with a chamfer strip between each cap and the walls
// when the glyph has a chamfer. z runs from −|depth|/2 at the back to +|depth|/2 at the front. The
// lines of a frame sit at their layout origins, one mesh for all. Texture coordinates come from a
// box projection over the bounds of the vertices made.
//
// A chamfer strip is the surface the inset's wavefront sweeps (TVXStraightSkeleton.h): between
// the rings of the profile, and wherever a stage of the inset ends, every edge of the wavefront's
// loops gives a band from where it was to where it went, so the strip follows the loops through
// their cuts, joins and merges up to the loops the caps fill. Each component's profile spans the
// distance its inset reached: where strokes close up before the chamfer, the walls rise higher and
// the strips meet in ridges.
//
// Elements per glyph: the front cap alone at depth 0; front, back and walls with depth; two more
// (the front and back chamfer strips) when the glyph has a chamfer; none for a glyph that draws
// nothing (a space).

#include <cstdint>

#include "engine/core/TVXMesh.h"
#include "engine/primitives/TVXParametricGeometry.h"
#include "engine/primitives/TVXPrimitivePieces.h"
#include "engine/primitives/TVXText.h"

struct TVXPackedFloat2 {
    float x, y;
};
struct TVXPackedFloat3 {
    float x, y, z;
};

TVXPackedFloat3 TVXFloat3Make(double x, double y, double z);
TVXPackedFloat2 TVXFloat2Make(double x, double y);
TVXPackedFloat3 TVXFloat3Min(TVXPackedFloat3 a, TVXPackedFloat3 b);
TVXPackedFloat3 TVXFloat3Max(TVXPackedFloat3 a, TVXPackedFloat3 b);
// Divided by its length in double precision; a zero vector stays zero.
TVXPackedFloat3 TVXFloat3MakeNormalized(double x, double y, double z);

// The most vertices one text mesh takes, as for the other primitives; more is refused (null)
// before anything is allocated.
inline constexpr int64_t kTVXTextMeshMaxVertices = kTVXPrimitiveMaxVertices;

// The selector must be 0 or 1 (null above). Null for a null line, a line that makes no vertex,
// or one over kTVXTextMeshMaxVertices. Chamfer segments are bounded as the primitives' are; a null
// profile is the round one.
Ref<TVXMesh> VXTVX_MeshCreateTextLine(uint32_t selector, TVXTextLine* line, TVXChamferProfile profile,
                                      int64_t chamferSegments, double depth);
Ref<TVXMesh> VXTVX_MeshCreateOffsetTextLine(uint32_t selector, TVXTextLine* line, TVXChamferProfile profile,
                                            int64_t chamferSegments, double depth, double offsetX, double offsetY);
// Every line at its origin plus the offset (a negative line at its own coordinates); the frame's
// chamfer is first clamped to half the depth. A null frame is logged.
Ref<TVXMesh> VXTVX_MeshCreateTextFrame(uint32_t selector, TVXTextFrame* frame, TVXChamferProfile profile,
                                       int64_t chamferSegments, double depth, double offsetX, double offsetY);

// (x / width, 1 − y / height) for each position (three floats), into two floats each.
void TVXPlanarMappingXY(int64_t count, float* texcoords, const float* positions, DyRect rect);
// The box projection by the dominant axis of each normal over the box min..max; an extent of 0 is
// taken as 1, so that flat text maps to 0 along it instead of dividing by zero.
void TVXCubicMapping(int64_t count, float* texcoords, const float* positions, const float* normals, TVXPackedFloat3 min,
                     TVXPackedFloat3 max);
