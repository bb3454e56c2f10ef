/*
 * Builds planes, tetrahedra, icosahedra and spheres as vertex and index data in a TVXMeshPiece,
 * which is then turned into a TVXMesh. A sphere starts as one of the two solids in triangles, is
 * subdivided, gets its normals and texture coordinates from the vertex positions, has its seam
 * closed, and only then is changed to the requested element type. That order matters, because the
 * later steps read or overwrite what the earlier ones produced. The seam and attribute steps can
 * also be run alone on existing meshes and sources.
 */
#include "engine/primitives/TVXBuiltInMeshes.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/math/TVXVector.h"

// These are matched by their text, not by pointer, and the text lacks the TVX of the constant's
// name.
const char* const kTVXPrimitiveTypeTetrahedron = "kPrimitiveTypeTetrahedron";
const char* const kTVXPrimitiveTypeHexahedron = "kPrimitiveTypeHexahedron";
const char* const kTVXPrimitiveTypeOctahedron = "kPrimitiveTypeOctahedron";
const char* const kTVXPrimitiveTypeIcosahedron = "kPrimitiveTypeIcosahedron";

namespace {

constexpr double kPi = std::numbers::pi;

Ref<TVXMesh> meshOf(bool built, const TVXMeshPiece& piece) {
    return built ? TVXMeshPieceCreateMesh(piece) : Ref<TVXMesh>();
}

// The element of a fixed table: triangles, their edges, or the listed points.
TVXMeshPieceElement tableElement(uint32_t type, const std::vector<uint32_t>& triangles,
                                 const std::vector<uint32_t>& points) {
    // The points are passed separately because the solids repeat corners that need several texture
    // coordinates, and a point list should name each corner once. A type other than the three gets
    // no indices.
    TVXMeshPieceElement e;
    e.type = type;
    if (type == kTVXMeshElementTypeTriangles) {
        e.indices = triangles;
        e.count = uint32_t(triangles.size() / 3);
    } else if (type == kTVXMeshElementTypeLines) {
        // Each triangle gives its three sides, so a side shared by two triangles is listed twice:
        // {0, 2, 1} becomes 0-2, 2-1, 1-0.
        for (size_t t = 0; t + 2 < triangles.size(); t += 3)
            e.indices.insert(e.indices.end(), {triangles[t], triangles[t + 1], triangles[t + 1], triangles[t + 2],
                                               triangles[t + 2], triangles[t]});
        e.count = uint32_t(e.indices.size() / 2);
    } else if (type == kTVXMeshElementTypePoints) {
        e.indices = points;
        e.count = uint32_t(points.size());
    }
    return e;
}

// The normal is the direction from the origin, which gives smooth shading for a solid centred
// there. At radius 0 the normal stays zero, since normalising leaves a zero vector alone.
void addRadialVertex(TVXMeshPiece* piece, const TVXVector3& p, float s, float t) {
    TVXVector3 n = p;
    TVXVector3Normalize(&n);
    const float pf[3] = {float(p.x), float(p.y), float(p.z)}, nf[3] = {float(n.x), float(n.y), float(n.z)},
                tf[2] = {s, t};
    piece->addVertex(pf, nf, tf);
}

void tetrahedronPiece(uint32_t type, double radius, TVXMeshPiece* piece) {
    // A regular tetrahedron of circumradius R: apex on +y, the base ring at y = −R/3. The texture
    // table wraps the three side faces around a strip and repeats the first base vertex at s = 1.
    const double ring = radius * std::sqrt(8.0) / 3, y = -radius / 3;
    for (int k = 0; k < 4; ++k) {
        const double a = 2 * kPi * (k % 3) / 3;
        addRadialVertex(piece, {ring * std::sin(a), y, ring * std::cos(a)}, float(k) / 3, 1.0f / 3);
    }
    // One apex copy per side face, at s = 1/6, 1/2 and 5/6, the middle of that face's third of the
    // strip.
    for (int k = 0; k < 3; ++k) addRadialVertex(piece, {0, radius, 0}, float(1 + 2 * k) / 6, 1);
    // Vertices 0 to 3 are the base ring and 4 to 6 the apex copies. The point list leaves out 3, 5
    // and 6, which repeat positions.
    piece->elements.push_back(tableElement(type, {0, 2, 1, 0, 1, 4, 1, 2, 5, 2, 3, 6}, {0, 1, 2, 4}));
}

void icosahedronPiece(uint32_t type, double radius, TVXMeshPiece* piece) {
    // Ring height and ring radius satisfy h² + d² = R², so all corners lie on the sphere: R = √5
    // gives h = 1 and d = 2.
    const double h = radius / std::sqrt(5.0), d = 2 * radius / std::sqrt(5.0);
    // The vertex order is fixed by the index table below: 0-4 bottom pole, 5-10 lower ring with 10
    // repeating 5, 11-15 upper ring, 16-20 top pole.
    for (int k = 0; k < 5; ++k) addRadialVertex(piece, {0, -radius, 0}, 0.2f * float(k), 1);
    for (int k = 0; k < 6; ++k) {
        TVXVector3 p{0, -h, d};
        const TVXVector3 angles{0, 2 * kPi / 5 * (k % 5), 0};
        TVXVector3EulerRotate(&p, &angles);
        addRadialVertex(piece, p, 0.2f * float(k), 2.0f / 3);
    }
    for (int k = 0; k < 5; ++k) {
        // The upper ring's start lies opposite the lower one's, halfway between lower vertices 2 and 3.
        TVXVector3 p{0, h, -d};
        // Starting at 180°, three more steps of 72° give 396°, that is 36°: the first upper vertex
        // sits halfway between lower vertices 0 and 1, matching its s of 0.1.
        const TVXVector3 angles{0, 2 * kPi / 5 * ((k + 3) % 5), 0};
        TVXVector3EulerRotate(&p, &angles);
        addRadialVertex(piece, p, 0.1f + 0.2f * float(k), 1.0f / 3);
    }
    for (int k = 0; k < 5; ++k) addRadialVertex(piece, {0, radius, 0}, 0.2f * float(k), 0);
    piece->elements.push_back(
        tableElement(type, {0,  6,  5,  1,  7,  6,  2,  8,  7,  3,  9,  8,  4,  10, 9,  5,  6,  11, 11, 6,
                            12, 6,  7,  12, 12, 7,  13, 13, 7,  8,  13, 8,  14, 8,  9,  14, 14, 9,  15, 9,
                            10, 15, 15, 5,  11, 15, 11, 16, 11, 12, 17, 12, 13, 18, 13, 14, 19, 14, 15, 20},
                     {0, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16}));
}

struct SphereAttributes {
    float normal[3];
    float texcoord[2];
};

// s is the angle in the XY plane from +x as a fraction of a full turn; t is the angle from +z as a
// fraction of a half turn. For (0, −1, 0) that gives s = 0.75 and t = 0.5. A zero position gets a
// zero normal instead of a division by zero.
SphereAttributes sphereAttributes(float x, float y, float z) {
    SphereAttributes out{};
    const float length = std::sqrt(x * x + y * y + z * z);
    const float n[3] = {length > 0 ? x / length : 0, length > 0 ? y / length : 0, length > 0 ? z / length : 0};
    std::memcpy(out.normal, n, sizeof n);
    const float planar = std::sqrt(x * x + y * y);
    const float dx = planar > 0 ? x / planar : 0, dy = planar > 0 ? y / planar : 0;
    // Rounding can push a cosine just past ±1, where acos returns NaN, hence the clamp. acos
    // covers only half a turn; the sign of y selects the other half.
    float az = std::acos(std::fmax(-1.0f, std::fmin(1.0f, dx)));
    if (y < 0) az = float(2 * kPi) - az;
    // w is the angle between the normal and its XY direction, the unsigned latitude. On the Z axis
    // that direction is zero, so w is π/2 and t becomes exactly 0 or 1 up to rounding.
    const float w = std::acos(std::fmax(-1.0f, std::fmin(1.0f, dx * n[0] + dy * n[1])));
    const float lat = z >= 0 ? float(kPi / 2) - w : float(kPi / 2) + w;
    out.texcoord[0] = az / float(2 * kPi);
    out.texcoord[1] = lat / float(kPi);
    return out;
}

// The seam is the half-plane x = 0, z > 0, tested exactly, so a vertex with even a tiny x is not
// on it. With a positive radius, base vertex 0 of the tetrahedron is on it.
bool onSeam(const TVXMeshPiece& p, uint32_t i) { return p.positions[3 * i + 2] > 0 && p.positions[3 * i] == 0; }

// Gives each seam vertex a twin with s = 1 and makes triangles on the negative-x side use the
// twins, splitting those that straddle the seam. Reads only the first element, as triangles, and
// replaces the whole element list with the result.
void closeSeam(TVXMeshPiece* piece) {
    TVXMeshPiece& p = *piece;
    const uint32_t n = uint32_t(p.vertexCount());
    // Maps an original vertex to its replacement. 0 can mean "none" because replacements are
    // appended, so their indices are at least n. Keeping n fixed also stops the loop from visiting
    // its own additions.
    std::vector<uint32_t> entry(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (!onSeam(p, i)) continue;
        entry[i] = uint32_t(p.vertexCount());
        // Copied to locals first, since addVertex grows the same arrays that are being read.
        const float pos[3] = {p.positions[3 * i], p.positions[3 * i + 1], p.positions[3 * i + 2]};
        const float nor[3] = {p.normals[3 * i], p.normals[3 * i + 1], p.normals[3 * i + 2]};
        const float tex[2] = {1, p.texcoords[2 * i + 1]};
        p.addVertex(pos, nor, tex);
    }
    const TVXMeshPieceElement source = p.elements.empty() ? TVXMeshPieceElement{} : p.elements[0];
    TVXMeshPieceElement out;
    out.bytesPerIndex = 4;
    const auto x = [&](uint32_t i) { return p.positions[3 * i]; };
    const auto replaced = [&](uint32_t i) { return i < n && entry[i] ? entry[i] : i; };
    for (size_t t = 0; t + 2 < source.indices.size() && t / 3 < source.count; t += 3) {
        uint32_t c[3] = {source.indices[t], source.indices[t + 1], source.indices[t + 2]};
        int k = -1;
        for (int j = 0; j < 3 && k < 0; ++j)
            if (c[j] < n && onSeam(p, c[j])) k = j;
        if (k < 0) {
            out.indices.insert(out.indices.end(), c, c + 3);
            continue;
        }
        // k is the first seam corner; j1 and j2 are the other two, which are then ordered by x.
        // Their slots are remembered, not just their indices, so that replacements keep the
        // winding.
        const int j1 = k == 0 ? 1 : 0, j2 = k == 2 ? 1 : 2;
        const int hi = x(c[j1]) > x(c[j2]) ? j1 : j2, lo = hi == j1 ? j2 : j1;
        // Opposite signs mean the triangle crosses the seam: it is cut from corner k to the middle
        // of the opposite side. With x of −0.2 and 0.2 the new point has x = 0.
        if (x(c[lo]) * x(c[hi]) < 0) {
            if (c[lo] < n && !entry[c[lo]] && c[hi] < n) {
                const uint32_t a = c[lo], b = c[hi];
                float pos[3], nor[3];
                for (int q = 0; q < 3; ++q) {
                    pos[q] = (p.positions[3 * a + q] + p.positions[3 * b + q]) / 2;
                    nor[q] = (p.normals[3 * a + q] + p.normals[3 * b + q]) / 2;
                }
                // The middle point is stored twice, with s = 0 for the positive-x half and s = 1
                // for the negative-x half. Each takes t from the corner it replaces.
                const float ta[2] = {0, p.texcoords[2 * a + 1]}, tb[2] = {1, p.texcoords[2 * b + 1]};
                entry[a] = uint32_t(p.vertexCount());
                p.addVertex(pos, nor, ta);
                entry[b] = uint32_t(p.vertexCount());
                p.addVertex(pos, nor, tb);
            }
            uint32_t first[3] = {c[0], c[1], c[2]}, second[3] = {c[0], c[1], c[2]};
            // The first half keeps k and hi and puts the s = 0 point in place of lo; the second
            // keeps lo and uses the s = 1 twins of k and of the middle.
            first[lo] = replaced(c[lo]);
            second[k] = replaced(c[k]);
            second[hi] = replaced(c[hi]);
            out.indices.insert(out.indices.end(), first, first + 3);
            out.indices.insert(out.indices.end(), second, second + 3);
        } else {
            // Not crossing: a triangle reaching negative x takes the twin of k, while one with x
            // values 0, 0.1 and 0.3 stays as it is. A further corner at x = 0 takes its twin if it
            // has one.
            if (x(c[lo]) < 0) c[k] = replaced(c[k]);
            if (x(c[hi]) == 0) c[hi] = replaced(c[hi]);
            out.indices.insert(out.indices.end(), c, c + 3);
        }
    }
    out.count = uint32_t(out.indices.size() / 3);
    p.elements.assign(1, std::move(out));
}

}  // namespace

// Only triangles can be converted, to lines or points; other changes of type leave the element
// empty. Points keep every triangle corner, so shared vertices repeat: two triangles give six
// points, or six lines.
void TVXMeshPieceElementSetType(TVXMeshPieceElement* element, uint32_t primitiveType) {
    if (element->type == primitiveType) return;
    std::vector<uint32_t> out;
    if (element->type == kTVXMeshElementTypeTriangles && primitiveType == kTVXMeshElementTypeLines) {
        for (size_t t = 0; t + 2 < element->indices.size(); t += 3) {
            const uint32_t* c = &element->indices[t];
            out.insert(out.end(), {c[0], c[1], c[1], c[2], c[2], c[0]});
        }
        element->count = uint32_t(out.size() / 2);
    } else if (element->type == kTVXMeshElementTypeTriangles && primitiveType == kTVXMeshElementTypePoints) {
        out = element->indices;
        element->count = uint32_t(out.size());
    } else {
        element->count = 0;
    }
    element->indices = std::move(out);
    element->type = primitiveType;
}

bool TVXPrimitivePlanePiece(uint32_t type, double width, double height, double widthSegments, double heightSegments,
                            TVXMeshPiece* piece, int64_t maxVertices) {
    // Both refusals come before the piece is cleared, so on false its former contents remain.
    if (!TVXPrimitiveValuesAreFinite({width, height})) return false;
    const int32_t nx = TVXPrimitiveClampSegments(widthSegments), ny = TVXPrimitiveClampSegments(heightSegments);
    if (int64_t(nx + 1) * (ny + 1) > maxVertices) return false;
    *piece = {};
    const float w = float(width), h = float(height);
    for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i) {
            // The grid is centred on the origin in the XY plane: width 2 in two segments gives x =
            // −1, 0, 1. Vertices run row by row from the lowest y, so vertex (i, j) has index j ·
            // row + i, and t falls from 1 to 0 as y rises.
            const float p[3] = {float(i) * w / float(nx) - w / 2, float(j) * h / float(ny) - h / 2, 0};
            const float n[3] = {0, 0, 1}, t[2] = {float(i) / float(nx), 1 - float(j) / float(ny)};
            piece->addVertex(p, n, t);
        }
    TVXMeshPieceElement e;
    e.type = type;
    const uint32_t row = uint32_t(nx + 1);
    if (type == kTVXMeshElementTypeTriangles) {
        for (uint32_t j = 0; j < uint32_t(ny); ++j)
            for (uint32_t i = 0; i < uint32_t(nx); ++i) {
                const uint32_t b = j * row, u = (j + 1) * row;
                // Two triangles per cell, counter-clockwise seen from +z for positive sizes. A
                // single cell gives 0, 1, 3 and 0, 3, 2.
                e.indices.insert(e.indices.end(), {b + i, b + i + 1, u + i + 1, b + i, u + i + 1, u + i});
            }
        e.count = uint32_t(e.indices.size() / 3);
    } else if (type == kTVXMeshElementTypeLines) {
        for (uint32_t j = 0; j < uint32_t(ny); ++j)
            for (uint32_t i = 0; i < uint32_t(nx); ++i) {
                const uint32_t b = j * row, u = (j + 1) * row;
                // Each cell adds only its bottom and right edges, and the loops below add the left
                // and top borders, so no edge is listed twice: a single cell gives 2 + 1 + 1 = 4
                // lines, without a diagonal.
                e.indices.insert(e.indices.end(), {b + i, b + i + 1, b + i + 1, u + i + 1});
            }
        for (uint32_t j = 0; j < uint32_t(ny); ++j) e.indices.insert(e.indices.end(), {j * row, (j + 1) * row});
        const uint32_t top = uint32_t(ny) * row;
        for (uint32_t i = 0; i < uint32_t(nx); ++i) e.indices.insert(e.indices.end(), {top + i, top + i + 1});
        e.count = uint32_t(e.indices.size() / 2);
    } else if (type == kTVXMeshElementTypePoints) {
        for (uint32_t i = 0; i < uint32_t(piece->vertexCount()); ++i) e.indices.push_back(i);
        e.count = uint32_t(e.indices.size());
    }
    e.bytesPerIndex = TVXMeshIndexWidth(int64_t(e.indices.size()));
    piece->elements.push_back(std::move(e));
    return true;
}

Ref<TVXMesh> VXTVX_MeshCreatePlane(uint32_t type, double width, double height, double widthSegments,
                                   double heightSegments) {
    TVXMeshPiece piece;
    // meshOf takes the piece by reference and reads it only in its body, after the build call
    // among its arguments has filled it.
    return meshOf(TVXPrimitivePlanePiece(type, width, height, widthSegments, heightSegments, &piece), piece);
}

Ref<TVXMesh> VXTVX_GeometryCreateSmoothTetrahedron(uint32_t type, double radius) {
    if (!TVXPrimitiveValuesAreFinite({radius})) return {};
    TVXMeshPiece piece;
    tetrahedronPiece(type, radius, &piece);
    return TVXMeshPieceCreateMesh(piece);
}

Ref<TVXMesh> VXTVX_GeometryCreateSmoothIcosahedron(uint32_t type, double radius) {
    if (!TVXPrimitiveValuesAreFinite({radius})) return {};
    TVXMeshPiece piece;
    icosahedronPiece(type, radius, &piece);
    return TVXMeshPieceCreateMesh(piece);
}

// The level is the base-3 logarithm of segments − 5, rounded up: 10 segments, if the clamp keeps
// them, give log₃ 5 ≈ 1.46 and so 2 levels. The test for x < 2 also keeps zero and negative values
// out of the logarithm.
int32_t TVXGeosphereSubdivisionLevels(int32_t segments) {
    const double x = double(TVXPrimitiveClampSegments(int64_t(segments))) - 5;
    return x < 2 ? 0 : int32_t(std::ceil(std::log(x) / std::log(3.0)));
}

// Unlike the plane, this clears the piece before checking the radius, so a refused call leaves it
// empty.
bool TVXPrimitiveGeospherePiece(uint32_t type, int32_t segments, bool tetrahedron, double radius, TVXMeshPiece* piece) {
    *piece = {};
    if (!TVXPrimitiveValuesAreFinite({radius})) return false;
    if (tetrahedron)
        tetrahedronPiece(kTVXMeshElementTypeTriangles, radius, piece);
    else
        icosahedronPiece(kTVXMeshElementTypeTriangles, radius, piece);
    for (int32_t level = TVXGeosphereSubdivisionLevels(segments); level > 0; --level)
        TVXMeshPieceSubdivide(piece, true);
    // Runs after subdivision so that the added vertices are covered too, and before closeSeam,
    // whose s = 1 values it would otherwise overwrite.
    for (int64_t i = 0, n = piece->vertexCount(); i < n; ++i) {
        const float* p = &piece->positions[3 * size_t(i)];
        const SphereAttributes a = sphereAttributes(p[0], p[1], p[2]);
        std::memcpy(&piece->normals[3 * size_t(i)], a.normal, sizeof a.normal);
        std::memcpy(&piece->texcoords[2 * size_t(i)], a.texcoord, sizeof a.texcoord);
    }
    closeSeam(piece);
    // closeSeam always leaves exactly one element, so index 0 exists.
    TVXMeshPieceElementSetType(&piece->elements[0], type);
    return true;
}

Ref<TVXMesh> VXTVX_MeshCreateGeosphere(uint32_t type, int32_t segments, const char* base, double radius) {
    TVXMeshPiece piece;
    // Any other name, or a null one, selects the icosahedron.
    const bool tetrahedron = base && std::strcmp(base, kTVXPrimitiveTypeTetrahedron) == 0;
    return meshOf(TVXPrimitiveGeospherePiece(type, segments, tetrahedron, radius, &piece), piece);
}

void CreateSphereNormalsAndTexCoordForPoints(TVXMeshSource* vertices, TVXMeshSource* normals,
                                             TVXMeshSource* texcoords) {
    if (!vertices || !normals || !texcoords) return;
    // Appends one normal and one texture coordinate per position, in order, after whatever the two
    // outputs already hold.
    for (int64_t i = 0, n = VXTVX_MeshSourceGetCount(vertices); i < n; ++i) {
        TVXVector3 p{};
        TVXMeshSourceGetValueAtIndexAsVector3(vertices, &p, i);
        const SphereAttributes a = sphereAttributes(float(p.x), float(p.y), float(p.z));
        const TVXVector3 nv{a.normal[0], a.normal[1], a.normal[2]};
        const TVXVector2 tv{a.texcoord[0], a.texcoord[1]};
        TVXMeshSourceAppendVector3(normals, &nv, 1);
        TVXMeshSourceAppendVector2(texcoords, &tv, 1);
    }
}

// Works on a piece read from the mesh and returns a new mesh, or an empty reference when the mesh
// cannot be read into a piece.
Ref<TVXMesh> CreateGeosphereWithFixedClosure(TVXMesh* mesh) {
    TVXMeshPiece piece;
    if (!TVXMeshPieceFromMesh(mesh, &piece)) return {};
    closeSeam(&piece);
    return TVXMeshPieceCreateMesh(piece);
}
