#pragma once
// The built-in meshes are built as mesh pieces (engine/core/TVXMeshPieces.h): the parts of a
// shape are sampled, rotated into place and merged in plain memory, and the mesh made once.
//
// Parameters come from compositions, so every size a builder allocates from is bounded here:
// segment counts below 1 are 1 (a count of 0 would divide by zero), counts above
// kTVXPrimitiveMaxSegments are that maximum, and a mesh of more than kTVXPrimitiveMaxVertices
// vertices (32 MB of vertex data) is refused before its pieces are sampled.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/core/TVXMeshPieces.h"
#include "engine/math/TVXMathTypes.h"

inline constexpr int32_t kTVXPrimitiveMaxSegments = 4096;
inline constexpr int64_t kTVXPrimitiveMaxVertices = int64_t(1) << 20;

// 1 for counts below 1 (and not-a-numbers), kTVXPrimitiveMaxSegments above it.
// Whether every size and angle a primitive is given is a finite number that a float holds: an
// infinite or too large one would give non-finite vertices.
inline bool TVXPrimitiveValuesAreFinite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v) || std::abs(v) > double(FLT_MAX)) return false;
    return true;
}

int32_t TVXPrimitiveClampSegments(int64_t segments);
int32_t TVXPrimitiveClampSegments(double segments);

// The rotation of the Euler angles, then the translation.
void TVXPrimitivePieceRotate(TVXMeshPiece* piece, double x, double y, double z, const TVXVector3* moveTo = nullptr);
