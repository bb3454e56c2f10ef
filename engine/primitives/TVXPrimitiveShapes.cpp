/*
 * Builds the meshes of rings, spheres, cylinders, cones, tubes, capsules, tori, chamfered boxes
 * and pyramids from sampled surface patches. The VXTVX_MeshCreate functions check their sizes,
 * describe each patch as a PieceSpec and have build sample it; the generate...Profile functions
 * then turn a (u, v) pair into the one attribute named by the semantic. Caps and cut faces are
 * made flat and turned into place against the walls. Apart from geospheres, the pieces of a call
 * draw on one Budget, and a refusal at any step gives an empty reference.
 */
#include "engine/primitives/TVXPrimitiveShapes.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXVector.h"
#include "engine/primitives/TVXBuiltInMeshes.h"
#include "engine/primitives/TVXProfileMesh.h"

// Matched by characters in VXTVX_MeshCreateSphere, not by address; a null or unknown type gives
// the full sphere.
const char* const kTVXPrimitiveTypeSphere = "kPrimitiveTypeSphere";
const char* const kTVXPrimitiveTypeGeosphere = "kPrimitiveTypeGeosphere";
const char* const kTVXPrimitiveTypeHemisphere = "kPrimitiveTypeHemisphere";

namespace {

constexpr float kPiF = std::numbers::pi_v<float>;
constexpr double kPi = std::numbers::pi;

void write3(float* out, float x, float y, float z) { out[0] = x, out[1] = y, out[2] = z; }
void write2(float* out, float s, float t) { out[0] = s, out[1] = t; }
// The angle around y, in radians. The seam v = 0 lies at pi, the -z direction; v = 0.25 points to
// -x and v = 0.5 to +z. Cut faces are placed at negative z for this reason, so the seam cannot
// move without them.
float phiOf(float v) { return 2 * kPiF * v + kPiF; }

TVXVector3 eulerRotated(TVXVector3 v, double x, double y, double z) {
    const TVXVector3 angles{x, y, z};
    TVXVector3EulerRotate(&v, &angles);
    return v;
}

// One profile piece: [u counts | v counts].
struct PieceSpec {
    TVXProfileFunction profile;
    // Segment counts, one entry per section; the index reaches the profile as uSection or
    // vSection, so the order must match the cases there. A capsule has u = {cap, wall, cap}.
    std::vector<int32_t> u, v;
    // Set where the first or last u row shrinks to a point, such as a pole, an apex or a disc's
    // centre.
    bool closeStart = false, closeEnd = false;
    float p[5] = {};
    float span = 1;
};

// The vertices a shape may still make: every piece draws on one allowance, so that a shape of many
// pieces is refused before the piece that would exceed it is sampled.
struct Budget {
    int64_t left = kTVXPrimitiveMaxVertices;
    // Subtracts before it tests, so once a piece goes over, left stays negative and later pieces
    // fail too. Of 1048576 vertices, a first piece of 1000000 leaves 48576.
    bool spend(const TVXMeshPiece& piece) {
        left -= piece.vertexCount();
        return left >= 0;
    }
};

// The remaining allowance is the sampler's limit; the piece is charged only after it is made,
// since spend reads its vertex count.
bool build(Budget& budget, uint32_t type, const PieceSpec& s, TVXMeshPiece* out) {
    return TVXPrimitiveProfilePiece(s.profile, type, s.u.data(), int32_t(s.u.size()), s.closeStart, s.closeEnd,
                                    s.v.data(), int32_t(s.v.size()), s.p[0], s.p[1], s.p[2], s.p[3], s.p[4], s.span,
                                    out, budget.left) &&
           budget.spend(*out);
}

bool planePiece(Budget& budget, uint32_t type, double width, double height, double widthSegments, double heightSegments,
                TVXMeshPiece* out) {
    return TVXPrimitivePlanePiece(type, width, height, widthSegments, heightSegments, out, budget.left) &&
           budget.spend(*out);
}

bool copyPiece(Budget& budget, const TVXMeshPiece& piece, TVXMeshPiece* out) {
    // Tested before the copy so that an oversized duplicate is never allocated.
    if (piece.vertexCount() > budget.left) return false;
    *out = piece;
    return budget.spend(*out);
}

Ref<TVXMesh> merged(std::vector<TVXMeshPiece>& pieces) {
    if (pieces.size() == 1) return TVXMeshPieceCreateMesh(pieces[0]);
    return TVXMeshPieceCreateMesh(TVXMeshPiecesMerge(pieces));
}

// A flat ring at height y, facing down only for y < 0. An inner radius of 0 makes a disc, closed
// at its centre.
bool ringPiece(Budget& budget, uint32_t type, int32_t segments, double outer, double inner, double y, double span,
               TVXMeshPiece* out) {
    PieceSpec s{generateRingProfile, {1}, {segments}};
    s.closeEnd = inner == 0;
    s.p[0] = float(outer), s.p[1] = float(inner), s.p[2] = float(y);
    s.span = float(span);
    return build(budget, type, s, out);
}

// The face across the cut of a partial cylinder or tube, and its copy at the far end.
bool cutFaces(Budget& budget, uint32_t type, double width, double height, int32_t heightSegments, double z, double span,
              std::vector<TVXMeshPiece>* pieces) {
    TVXMeshPiece face, side;
    if (!planePiece(budget, type, width, height, 1, heightSegments, &face)) return false;
    // The wall starts on the plane x = 0 at negative z, so the face is turned to run along z and
    // moved to the middle of the cut. A cylinder of radius 2 has width 2 and z = -1, covering -2
    // to 0.
    const TVXVector3 at{0, 0, z};
    TVXPrimitivePieceRotate(&face, 0, kPi / 2, 0, &at);
    if (!copyPiece(budget, face, &side)) return false;
    TVXPrimitivePieceRadialSpanSide(&side, span);
    pieces->push_back(std::move(face));
    pieces->push_back(std::move(side));
    return true;
}

}  // namespace

// u runs from the rim p0 to the inner radius p1. A negative p2 mirrors x as well as turning the
// normal down, because the mirroring reverses the winding to suit a face seen from below. The
// mirrored ring also sweeps the other way from the seam, which partial shapes undo with a turn
// about y.
void generateRingProfile(float* out, uint32_t semantic, int32_t, int32_t, float p0, float p1, float p2, float, float,
                         float u, float v) {
    const float r = p0 * (1 - u) + p1 * u, sg = p2 < 0 ? -1.0f : 1.0f, phi = phiOf(v);
    if (semantic == kTVXMeshSourceSemanticVertex) write3(out, sg * r * std::sin(phi), p2, r * std::cos(phi));
    if (semantic == kTVXMeshSourceSemanticNormal) write3(out, 0, sg, 0);
    if (semantic == kTVXMeshSourceSemanticTexcoord)
        write2(out, 0.5f + 0.5f * (1 - u) * std::cos(2 * kPiF * v), 0.5f + 0.5f * (1 - u) * std::sin(2 * kPiF * v));
}

// p0 is the radius; p1 and p2 are the start and end latitudes, from 0 at the south pole to 1 at
// the north. With p1 = 0.5 and p2 = 1, theta goes from 0 to pi / 2, the upper half.
void generateSphereProfile(float* out, uint32_t semantic, int32_t, int32_t, float p0, float p1, float p2, float, float,
                           float u, float v) {
    const float theta = kPiF * ((p1 - 0.5f) * (1 - u) + (p2 - 0.5f) * u), phi = phiOf(v);
    const float c = std::cos(theta), s = std::sin(theta);
    if (semantic == kTVXMeshSourceSemanticVertex) write3(out, p0 * c * std::sin(phi), p0 * s, p0 * c * std::cos(phi));
    if (semantic == kTVXMeshSourceSemanticNormal) write3(out, c * std::sin(phi), s, c * std::cos(phi));
    if (semantic == kTVXMeshSourceSemanticTexcoord) write2(out, v, 1 - u);
}

// Makes either wall of a tube, chosen by sign. With p0 = 2 and p1 = 4, v = 0 gives z = -2 and
// normal -z, outward. With p0 = -1 and p1 = -4 it gives z = -1 and normal +z, inward, and u runs
// from the top down, which reverses the winding. Both signs must change together, or the two
// walls' seams fall on opposite sides.
void generateCylinderProfile(float* out, uint32_t semantic, int32_t, int32_t, float p0, float p1, float, float, float,
                             float u, float v) {
    const float a = 2 * kPiF * v + (p1 > 0 ? kPiF : 0);
    if (semantic == kTVXMeshSourceSemanticVertex) write3(out, p0 * std::sin(a), p1 * (u - 0.5f), p0 * std::cos(a));
    if (semantic == kTVXMeshSourceSemanticNormal) write3(out, std::sin(a), 0, std::cos(a));
    if (semantic == kTVXMeshSourceSemanticTexcoord) {
        if (p1 > 0)
            write2(out, v, 1 - u);
        else
            write2(out, 1 - v, u);
    }
}

void generateConeProfile(float* out, uint32_t semantic, int32_t, int32_t, float p0, float p1, float p2, float, float,
                         float u, float v) {
    const float r = p1 * (1 - u) + p0 * u, phi = phiOf(v);
    if (semantic == kTVXMeshSourceSemanticVertex) write3(out, r * std::sin(phi), p2 * (u - 0.5f), r * std::cos(phi));
    if (semantic == kTVXMeshSourceSemanticNormal) write3(out, std::sin(phi), 0, std::cos(phi));
    if (semantic == kTVXMeshSourceSemanticTexcoord) write2(out, v, 1 - u);
}

// p0 reaches from the axis to the middle of the tube, p1 is the tube's radius. u starts and ends
// on the inner side: for p0 = 3 and p1 = 1, c is 2 there and 4 at u = 0.5.
void generateTorusProfile(float* out, uint32_t semantic, int32_t, int32_t, float p0, float p1, float, float, float,
                          float u, float v) {
    const float b = 2 * kPiF * (u - 0.5f), c = p0 + p1 * std::cos(b), phi = phiOf(v);
    if (semantic == kTVXMeshSourceSemanticVertex) write3(out, c * std::sin(phi), p1 * std::sin(b), c * std::cos(phi));
    if (semantic == kTVXMeshSourceSemanticNormal)
        write3(out, std::cos(b) * std::sin(phi), std::sin(b), std::cos(b) * std::cos(phi));
    if (semantic == kTVXMeshSourceSemanticTexcoord) write2(out, v, 1 - u);
}

void generateCapsuleProfile(float* out, uint32_t semantic, int32_t uSection, int32_t, float p0, float p1, float, float,
                            float, float u, float v) {
    const float r = p0, h = p1, phi = phiOf(v);
    if (semantic == kTVXMeshSourceSemanticTexcoord) {
        const float q = r / h;
        // t falls from 1 at the bottom to 0 at the top, shared out by height. With r = 1 and h =
        // 4, q is 0.25: the lower cap covers 1 to 0.75, the wall 0.75 to 0.25 and the upper cap
        // 0.25 to 0, so the texture stays continuous at the joints.
        const float t = uSection == 0 ? 1 - q * u : uSection == 1 ? q * u + (1 - q) * (1 - u) : q * (1 - u);
        write2(out, v, t);
        return;
    }
    if (uSection == 1) {
        if (semantic == kTVXMeshSourceSemanticVertex)
            write3(out, r * std::sin(phi), (h - 2 * r) * (u - 0.5f), r * std::cos(phi));
        if (semantic == kTVXMeshSourceSemanticNormal) write3(out, std::sin(phi), 0, std::cos(phi));
        return;
    }
    // Both caps run upward like the wall, the lower from -pi / 2 to 0 and the upper from 0 to pi /
    // 2. With r = 1 and h = 4 their centres are at y = -1 and 1, the ends of the wall.
    const float w = uSection == 0 ? (u - 1) * kPiF / 2 : u * kPiF / 2;
    const float centre = uSection == 0 ? -h / 2 + r : h / 2 - r;
    const float c = std::cos(w), s = std::sin(w);
    if (semantic == kTVXMeshSourceSemanticVertex)
        write3(out, r * c * std::sin(phi), centre + r * s, r * c * std::cos(phi));
    if (semantic == kTVXMeshSourceSemanticNormal) write3(out, c * std::sin(phi), s, c * std::cos(phi));
}

void generatePyramidProfile(float* out, uint32_t semantic, int32_t, int32_t, float p0, float p1, float p2, float p3,
                            float, float u, float v) {
    if (semantic == kTVXMeshSourceSemanticTexcoord) {
        write2(out, v, 1 - u);
        return;
    }
    // A side is worked out as if it faced +z, then turned by p3 quarter turns about y. Turning the
    // size back by the same angle swaps width and length for odd sides, and fabs drops the signs
    // this leaves.
    const double side = double(p3) * kPi / 2;
    const TVXVector3 extent = eulerRotated({p0, p1, p2}, 0, -side, 0);
    const float a = float(std::fabs(extent.x)), b = float(std::fabs(extent.y)), c = float(std::fabs(extent.z));
    TVXVector3 local;
    if (semantic == kTVXMeshSourceSemanticVertex) {
        local = {(v - 0.5f) * a * (1 - u), b * u, (c / 2) * (1 - u)};
    } else {
        // Height 4 and depth 6 give b = 4, c / 2 = 3, length = 5 and the normal (0, 0.6, 0.8). The
        // tests on length avoid dividing by 0 when height and depth are both 0.
        const float length = std::sqrt(b * b + (c / 2) * (c / 2));
        local = {0, length > 0 ? (c / 2) / length : 0, length > 0 ? b / length : 0};
    }
    const TVXVector3 r = eulerRotated(local, 0, side, 0);
    write3(out, float(r.x), float(r.y), float(r.z));
}

namespace {

struct Corner {
    int k;
    float centre[3];
    float u, v;
};

// The direction from a corner sphere's centre, for k from 4 to 7: odd is right, 6 and 7 are upper.
// (0, 0) looks along z and (1, 1) along the diagonal of the corner.
TVXVector3 cornerDirection(int k, double u, double v) {
    const double sx = k % 2 ? 1 : -1, sy = k >= 6 ? 1 : -1;
    // The two edges shared with the chamfer strips use the strips' own arc, so that positions and
    // normals match along the joint; the rest is a normalised blend of four directions.
    if (v == 0) return {0, sy * std::sin(u * kPi / 4), std::cos(u * kPi / 4)};
    if (u == 0) return {sx * std::sin(v * kPi / 4), 0, std::cos(v * kPi / 4)};
    const double r2 = 1 / std::sqrt(2.0), r3 = 1 / std::sqrt(3.0);
    const TVXVector3 A{0, 0, 1}, B{0, sy * r2, r2}, E{sx * r2, 0, r2}, D{sx * r3, sy * r3, r3};
    TVXVector3 d{(1 - v) * ((1 - u) * A.x + u * B.x) + v * ((1 - u) * E.x + u * D.x),
                 (1 - v) * ((1 - u) * A.y + u * B.y) + v * ((1 - u) * E.y + u * D.y),
                 (1 - v) * ((1 - u) * A.z + u * B.z) + v * ((1 - u) * E.z + u * D.z)};
    TVXVector3Normalize(&d);
    return d;
}

// The face rotation and its inverse.
void faceAngles(int face, TVXVector3* rotation, TVXVector3* inverse) {
    // Each rotation is about a single axis, so negating the angle inverts it.
    if (face < 4) {
        *rotation = {0, face * kPi / 2, 0};
        *inverse = {0, -face * kPi / 2, 0};
    } else if (face == 4) {
        *rotation = {-kPi / 2, 0, 0};
        *inverse = {kPi / 2, 0, 0};
    } else {
        *rotation = {kPi / 2, 0, 0};
        *inverse = {-kPi / 2, 0, 0};
    }
}

}  // namespace

void generateChamferCornerProfile(float* out, uint32_t semantic, int32_t, int32_t, float p0, float p1, float p2,
                                  float p3, float p4, float u, float v) {
    const TVXVector3 d = cornerDirection(int(p4), u, v);
    if (semantic == kTVXMeshSourceSemanticVertex)
        write3(out, float(p0 + p3 * d.x), float(p1 + p3 * d.y), float(p2 + p3 * d.z));
    if (semantic == kTVXMeshSourceSemanticNormal) write3(out, float(d.x), float(d.y), float(d.z));
    if (semantic == kTVXMeshSourceSemanticTexcoord) write2(out, 0, 0);
}

// One face of the box with its half of the surrounding chamfers. Section 0 is the flat part, 1 the
// lower or left strip, 2 the upper or right one; two non-zero sections meet in a corner. The face
// is laid out looking along +z and turned at the end.
void generateChamferQuadProfile(float* out, uint32_t semantic, int32_t uSection, int32_t vSection, float p0, float p1,
                                float p2, float p3, float p4, float u, float v) {
    const int face = int(p4);
    TVXVector3 rotation, inverse;
    faceAngles(face, &rotation, &inverse);
    TVXVector3 extent{p0, p1, p2};
    TVXVector3EulerRotate(&extent, &inverse);
    // The size as the face sees it: for face 1 of a box of width 2, height 3 and length 4, a = 4,
    // b = 3 and hz = 1.
    const float a = float(std::fabs(extent.x)), b = float(std::fabs(extent.y)), hz = float(std::fabs(extent.z)) / 2;
    const float hx = a / 2, hy = b / 2, r = p3;
    if (semantic == kTVXMeshSourceSemanticTexcoord) {
        // The chamfer takes its share of the texture: with a = 4 and r = 1, s covers 0 to 0.25 in
        // the left strip, 0.25 to 0.75 on the flat part and 0.75 to 1 in the right strip.
        const float t1 = a > 0 ? r / a : 0, t2 = b > 0 ? r / b : 0;
        const float s = vSection == 0 ? t1 + (1 - 2 * t1) * v : vSection == 1 ? t1 * v : 1 - t1 + t1 * v;
        const float t = uSection == 0 ? 1 - t2 - (1 - 2 * t2) * u : uSection == 1 ? 1 - t2 * u : t2 * (1 - u);
        write2(out, s, t);
        return;
    }
    TVXVector3 position{}, normal{};
    const float across = (v - 0.5f) * (a - 2 * r), up = (u - 0.5f) * (b - 2 * r);
    if (vSection == 0 && uSection == 0) {
        position = {across, up, hz};
        normal = {0, 0, 1};
    } else if (vSection == 0) {
        // A strip covers 45 degrees, half of the rounded edge; the neighbouring face supplies the
        // other half. w = 0 is the side touching the flat part.
        const float w = uSection == 1 ? u * kPiF / 4 - kPiF / 4 : u * kPiF / 4;
        const float base = uSection == 1 ? r - hy : hy - r;
        position = {across, base + r * std::sin(w), (hz - r) + r * std::cos(w)};
        normal = {0, std::sin(w), std::cos(w)};
    } else if (uSection == 0) {
        const float w = vSection == 1 ? v * kPiF / 4 - kPiF / 4 : v * kPiF / 4;
        const float base = vSection == 1 ? r - hx : hx - r;
        position = {base + r * std::sin(w), up, (hz - r) + r * std::cos(w)};
        normal = {std::sin(w), 0, std::cos(w)};
    } else {
        const bool right = vSection == 2, upper = uSection == 2;
        const int k = 4 + (right ? 1 : 0) + (upper ? 2 : 0);
        // cornerDirection measures outward from the flat part, but the lower and left strips run
        // towards it, so their parameters are reversed.
        const float cu = upper ? u : 1 - u, cv = right ? v : 1 - v;
        const TVXVector3 d = cornerDirection(k, cu, cv);
        position = {(right ? hx - r : r - hx) + r * d.x, (upper ? hy - r : r - hy) + r * d.y, (hz - r) + r * d.z};
        normal = d;
    }
    const TVXVector3 turned = semantic == kTVXMeshSourceSemanticVertex ? position : normal;
    TVXVector3 result = turned;
    TVXVector3EulerRotate(&result, &rotation);
    write3(out, float(result.x), float(result.y), float(result.z));
}

Ref<TVXMesh> VXTVX_MeshCreateRing(uint32_t type, int32_t segments, double outer, double inner, double y, double span) {
    if (!TVXPrimitiveValuesAreFinite({outer, inner, y, span})) return {};
    Budget budget;
    TVXMeshPiece piece;
    if (!ringPiece(budget, type, segments, outer, inner, y, span, &piece)) return {};
    return TVXMeshPieceCreateMesh(piece);
}

Ref<TVXMesh> VXTVX_MeshCreateSphere(uint32_t type, int32_t segments, const char* sphereType, double radius,
                                    double span) {
    Budget budget;
    if (!(radius > 0) || !TVXPrimitiveValuesAreFinite({radius, span})) return {};
    std::vector<TVXMeshPiece> pieces(1);
    if (sphereType && std::strcmp(sphereType, kTVXPrimitiveTypeGeosphere) == 0) {
        // A geosphere is made whole: this branch returns before the span is used.
        if (!TVXPrimitiveGeospherePiece(type, segments, false, radius, &pieces[0])) return {};
        return TVXMeshPieceCreateMesh(pieces[0]);
    }
    const bool hemi = sphereType && std::strcmp(sphereType, kTVXPrimitiveTypeHemisphere) == 0;
    PieceSpec s{generateSphereProfile, {segments}, {segments}};
    // A hemisphere starts at the open equator, not at a pole, so only its top is closed.
    s.closeStart = !hemi, s.closeEnd = true;
    s.p[0] = float(radius), s.p[1] = hemi ? 0.5f : 0, s.p[2] = 1;
    s.span = float(span);
    if (!build(budget, type, s, &pieces[0])) return {};
    if (span != 1) {
        TVXMeshPiece face;
        if (!ringPiece(budget, type, segments, radius, 0, 0, hemi ? 0.25 : 0.5, &face)) return {};
        TVXPrimitivePieceRotate(&face, -kPi / 2, -kPi / 2, 0);
        TVXMeshPiece second;
        if (hemi) {
            // The quarter disc lands below the equator: a quarter turn about x lifts it into the
            // hemisphere's cut, facing the same way. The far cut is that face turned over about
            // its own diagonal and carried round by the span (a half turn about z, which serves the
            // half disc, would put it below the equator again).
            TVXPrimitivePieceRotate(&face, kPi / 2, 0, 0);
            if (!copyPiece(budget, face, &second)) return {};
            TVXMatrix4x4 flip;
            const TVXVector3 diagonal{0, 1, -1};
            TVXMatrix4x4MakeAxisAngleRotation(&flip, &diagonal, kPi);
            TVXMeshPieceTransform(&second, &flip);
            TVXPrimitivePieceRotate(&second, 0, 2 * kPi * span, 0);
        } else {
            if (!copyPiece(budget, face, &second)) return {};
            // The half turn about z makes the copy face the other way. For a span of 0.75 the turn
            // about y is a quarter turn.
            TVXPrimitivePieceRotate(&second, 0, (1 - span) * 2 * kPi, kPi);
        }
        pieces.push_back(std::move(face));
        pieces.push_back(std::move(second));
    }
    return merged(pieces);
}

Ref<TVXMesh> VXTVX_MeshCreateCylinder(uint32_t type, int32_t rotationSegments, int32_t heightSegments, double radius,
                                      double height, double span) {
    Budget budget;
    if (!(height > 0) || !(radius > 0) || !TVXPrimitiveValuesAreFinite({radius, height, span})) return {};
    std::vector<TVXMeshPiece> pieces(3);
    PieceSpec side{generateCylinderProfile, {heightSegments}, {rotationSegments}};
    side.p[0] = float(radius), side.p[1] = float(height);
    side.span = float(span);
    if (!build(budget, type, side, &pieces[0]) ||
        !ringPiece(budget, type, rotationSegments, radius, 0, height / 2, span, &pieces[1]) ||
        !ringPiece(budget, type, rotationSegments, radius, 0, -height / 2, span, &pieces[2]))
        return {};
    // The lower ring is mirrored and sweeps away from the seam in the opposite direction. Turning
    // it by the span lays it under the wall again: a quarter turn for a span of 0.25.
    TVXPrimitivePieceRotate(&pieces[2], 0, 2 * kPi * span, 0);
    if (span < 1 && !cutFaces(budget, type, radius, height, heightSegments, -radius / 2, span, &pieces)) return {};
    return merged(pieces);
}

Ref<TVXMesh> VXTVX_MeshCreateCone(uint32_t type, int32_t rotationSegments, int32_t heightSegments, double topRadius,
                                  double bottomRadius, double height) {
    Budget budget;
    if (topRadius < 0 || bottomRadius < 0 || (topRadius == 0 && bottomRadius == 0) || !(height > 0)) return {};
    // A not-a-number radius passes the comparisons above, which are false for it, and is refused
    // here.
    if (!TVXPrimitiveValuesAreFinite({topRadius, bottomRadius, height})) return {};
    if (std::isnan(topRadius) || std::isnan(bottomRadius)) return {};
    std::vector<TVXMeshPiece> pieces(1);
    const bool top = topRadius > 0, bottom = bottomRadius > 0;
    PieceSpec side{generateConeProfile, {heightSegments}, {rotationSegments}};
    // Where a radius is 0 the wall closes into a tip; otherwise that end stays open and a disc
    // covers it.
    side.closeStart = !bottom, side.closeEnd = !top;
    side.p[0] = float(topRadius), side.p[1] = float(bottomRadius), side.p[2] = float(height);
    if (!build(budget, type, side, &pieces[0])) return {};
    if (top) {
        pieces.emplace_back();
        if (!ringPiece(budget, type, rotationSegments, topRadius, 0, height / 2, 1, &pieces.back())) return {};
    }
    if (bottom) {
        pieces.emplace_back();
        if (!ringPiece(budget, type, rotationSegments, bottomRadius, 0, -height / 2, 1, &pieces.back())) return {};
    }
    return merged(pieces);
}

Ref<TVXMesh> VXTVX_MeshCreateTube(uint32_t type, int32_t rotationSegments, int32_t heightSegments, double inner,
                                  double outer, double height, double span) {
    Budget budget;
    if (!(inner > 0) || !(outer > 0) || !(height > 0) || inner > outer) return {};
    if (!TVXPrimitiveValuesAreFinite({inner, outer, height, span})) return {};
    std::vector<TVXMeshPiece> pieces(4);
    PieceSpec wall{generateCylinderProfile, {heightSegments}, {rotationSegments}};
    wall.p[0] = float(outer), wall.p[1] = float(height);
    wall.span = float(span);
    if (!build(budget, type, wall, &pieces[0])) return {};
    // Negating both values makes generateCylinderProfile produce the inner wall.
    wall.p[0] = -float(inner), wall.p[1] = -float(height);
    if (!build(budget, type, wall, &pieces[1]) ||
        !ringPiece(budget, type, rotationSegments, outer, inner, height / 2, span, &pieces[2]) ||
        !ringPiece(budget, type, rotationSegments, outer, inner, -height / 2, span, &pieces[3]))
        return {};
    TVXPrimitivePieceRotate(&pieces[3], 0, 2 * kPi * span, 0);
    // The cut spans the wall's thickness: inner 1 and outer 3 give a width of 2 centred on z = -2,
    // from -3 to -1.
    if (span < 1 && !cutFaces(budget, type, outer - inner, height, heightSegments, -(inner + outer) / 2, span, &pieces))
        return {};
    return merged(pieces);
}

Ref<TVXMesh> VXTVX_MeshCreateCapsule(uint32_t type, int32_t rotationSegments, int32_t heightSegments,
                                     int32_t capSegments, double radius, double height) {
    Budget budget;
    // The caps take 2 * radius of the height. If that equals the height, the wall has length 0 and
    // the shape is a sphere; more would make the wall run backwards.
    if (!(radius > 0) || !(height > 0) || 2 * radius > height || !TVXPrimitiveValuesAreFinite({radius, height}))
        return {};
    std::vector<TVXMeshPiece> pieces(1);
    PieceSpec s{generateCapsuleProfile, {capSegments, heightSegments, capSegments}, {rotationSegments}};
    s.closeStart = s.closeEnd = true;
    s.p[0] = float(radius), s.p[1] = float(height);
    if (!build(budget, type, s, &pieces[0])) return {};
    return merged(pieces);
}

Ref<TVXMesh> VXTVX_MeshCreateTorus(uint32_t type, int32_t ringSegments, int32_t pipeSegments, double ringRadius,
                                   double pipeRadius, double span) {
    Budget budget;
    if (!(ringRadius > 0) || !(pipeRadius > 0) || !TVXPrimitiveValuesAreFinite({ringRadius, pipeRadius, span}))
        return {};
    std::vector<TVXMeshPiece> pieces(1);
    PieceSpec s{generateTorusProfile, {pipeSegments}, {ringSegments}};
    s.p[0] = float(ringRadius), s.p[1] = float(pipeRadius);
    s.span = float(span);
    if (!build(budget, type, s, &pieces[0])) return {};
    if (span != 1) {
        TVXMeshPiece face;
        // The tube's end is a full disc whatever the span. It is turned on edge and moved to z =
        // -ringRadius, where the tube's centre lies at v = 0.
        if (!ringPiece(budget, type, pipeSegments, pipeRadius, 0, 0, 1, &face)) return {};
        const TVXVector3 at{0, 0, -ringRadius};
        TVXPrimitivePieceRotate(&face, 0, kPi, -kPi / 2, &at);
        TVXMeshPiece second;
        if (!copyPiece(budget, face, &second)) return {};
        TVXPrimitivePieceRadialSpanSide(&second, span);
        pieces.push_back(std::move(face));
        pieces.push_back(std::move(second));
    }
    return merged(pieces);
}

Ref<TVXMesh> VXTVX_MeshCreateChamferBox(uint32_t type, int32_t widthSegments, int32_t heightSegments,
                                        int32_t lengthSegments, int32_t chamferSegments, double width, double height,
                                        double length, double chamferRadius) {
    Budget budget;
    if (!(width > 0) || !(height > 0) || !(length > 0) || !(chamferRadius >= 0)) return {};
    if (!TVXPrimitiveValuesAreFinite({width, height, length, chamferRadius})) return {};
    if (chamferRadius > width / 2 || chamferRadius > height / 2 || chamferRadius > length / 2) return {};
    // A face draws half of each chamfer, so it takes half the segments, rounded down but at least
    // 1: 5 gives 2.
    const int32_t cs = chamferSegments < 2 ? 1 : chamferSegments / 2;
    const bool chamfered = chamferRadius != 0;
    std::vector<TVXMeshPiece> pieces(6);
    for (int face = 0; face < 6; ++face) {
        // Faces 1 and 3 are as wide as the box is long, and faces 4 and 5 as high as it is long,
        // matching the turns of faceAngles.
        const int32_t across = face == 0 || face == 2 || face >= 4 ? widthSegments : lengthSegments;
        const int32_t up = face < 4 ? heightSegments : lengthSegments;
        PieceSpec s{generateChamferQuadProfile, {up}, {across}};
        // Without a chamfer the strips would have no area, so only the flat section is sampled.
        // The order of the counts is the section numbering of generateChamferQuadProfile.
        if (chamfered) s.u = {up, cs, cs}, s.v = {across, cs, cs};
        s.p[0] = float(width), s.p[1] = float(height), s.p[2] = float(length), s.p[3] = float(chamferRadius);
        s.p[4] = float(face);
        if (!build(budget, type, s, &pieces[size_t(face)])) return {};
    }
    return merged(pieces);
}

Ref<TVXMesh> VXTVX_MeshCreatePyramid(uint32_t type, double width, double height, double length, double widthSegments,
                                     double heightSegments, double lengthSegments) {
    if (!TVXPrimitiveValuesAreFinite({width, height, length})) return {};
    Budget budget;
    std::vector<TVXMeshPiece> pieces(5);
    // The counts arrive as doubles; clamping also turns a not-a-number into 1.
    const int32_t ws = TVXPrimitiveClampSegments(widthSegments), hs = TVXPrimitiveClampSegments(heightSegments),
                  ls = TVXPrimitiveClampSegments(lengthSegments);
    for (int side = 0; side < 4; ++side) {
        PieceSpec s{generatePyramidProfile, {hs}, {side % 2 ? ls : ws}};
        s.closeEnd = true;
        s.p[0] = float(width), s.p[1] = float(height), s.p[2] = float(length), s.p[3] = float(side);
        if (!build(budget, type, s, &pieces[size_t(side)])) return {};
    }
    // The base stays at y = 0, where the sides start, and is turned a quarter about x to lie flat.
    if (!planePiece(budget, type, width, length, ws, ls, &pieces[4])) return {};
    TVXPrimitivePieceRotate(&pieces[4], kPi / 2, 0, 0);
    return merged(pieces);
}
