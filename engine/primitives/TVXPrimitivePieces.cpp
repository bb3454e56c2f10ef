/*
 * Clamps segment counts to the range the builders can allocate for, and turns and moves a sampled
 * piece in place.
 */
#include "engine/primitives/TVXPrimitivePieces.h"

#include <algorithm>

#include "engine/math/TVXMatrix4x4.h"

int32_t TVXPrimitiveClampSegments(int64_t segments) {
    return int32_t(std::clamp<int64_t>(segments, 1, kTVXPrimitiveMaxSegments));
}

int32_t TVXPrimitiveClampSegments(double segments) {
    // The negated test also catches a not-a-number.
    if (!(segments >= 1)) return 1;
    // Must precede the cast, which is undefined for doubles beyond int32_t.
    if (segments >= kTVXPrimitiveMaxSegments) return kTVXPrimitiveMaxSegments;
    return int32_t(segments);
}

void TVXPrimitivePieceRotate(TVXMeshPiece* piece, double x, double y, double z, const TVXVector3* moveTo) {
    TVXMatrix4x4 m;
    const TVXVector3 angles{x, y, z};
    TVXMatrix4x4MakeEulerRotation(&m, &angles);
    if (moveTo) m.m[12] = moveTo->x, m.m[13] = moveTo->y, m.m[14] = moveTo->z;
    TVXMeshPieceTransform(piece, &m);
}
