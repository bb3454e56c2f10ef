/*
 * Converts meshes to and from pieces, and moves, merges and subdivides pieces as plain arrays. A
 * mesh is read into a piece, or a piece is filled by a builder, its arrays are reshaped, and
 * sources and elements are then made from them in one go. Positions, normals and texture
 * coordinates run in parallel, so an index means the same vertex in all three and code that adds a
 * vertex must extend all three. Indices are held as 32-bit numbers whatever the element's width,
 * which takes effect when the mesh element is made.
 */
#include "engine/core/TVXMeshPieces.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXVector.h"
#include "platform/Rf/RfValue.h"

namespace {

// The value count is the number of floats divided by the components: 12 floats make 4 positions of
// 3 components, or 6 texture coordinates of 2.
Ref<TVXMeshSource> floatSource(const std::vector<float>& values, uint32_t semantic, int64_t components) {
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(values.data()),
                                    RfIndex(values.size() * sizeof(float)));
    return VXTVX_MeshSourceCreate(data.get(), semantic, int64_t(values.size()) / components, components,
                                  kRfNumberFloatType);
}

Ref<TVXMeshElement> makeElement(const TVXMeshPieceElement& e) {
    Ref<TVXMeshElement> element = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(element.get(), e.type);
    TVXMeshElementSetCount(element.get(), e.count);
    // Without indices the element keeps its type and count but is given no index data.
    if (!e.indices.empty()) {
        KsBytes bytes(e.indices.size() * e.bytesPerIndex);
        for (size_t i = 0; i < e.indices.size(); ++i) {
            // The width has to be 2 or 4 here, since anything but 2 is written in 4-byte steps.
            // With 2, indices must not exceed 65535, because the cast keeps just the low 16 bits.
            if (e.bytesPerIndex == 2) {
                const uint16_t v = uint16_t(e.indices[i]);
                std::memcpy(&bytes[2 * i], &v, 2);
            } else {
                std::memcpy(&bytes[4 * i], &e.indices[i], 4);
            }
        }
        VXTVX_MeshElementSetIndexes(element.get(), RfDataCreateWithBytes(std::move(bytes)).get(), e.bytesPerIndex);
    }
    return element;
}

}  // namespace

Ref<TVXMesh> TVXMeshPieceCreateMesh(const TVXMeshPiece& piece) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(piece.positions, kTVXMeshSourceSemanticVertex, 3).get());
    VXTVX_MeshAddSource(mesh.get(), floatSource(piece.normals, kTVXMeshSourceSemanticNormal, 3).get());
    VXTVX_MeshAddSource(mesh.get(), floatSource(piece.texcoords, kTVXMeshSourceSemanticTexcoord, 2).get());
    for (const TVXMeshPieceElement& e : piece.elements) TVXMeshAppendElement(mesh.get(), makeElement(e).get());
    return mesh;
}

bool TVXMeshPieceFromMesh(TVXMesh* mesh, TVXMeshPiece* piece) {
    TVXMeshSource* vertices = mesh ? TVXMeshGetVertexes(mesh) : nullptr;
    if (!vertices) return false;
    TVXMeshSource* normals = TVXMeshGetNormals(mesh);
    TVXMeshSource* texcoords = VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, kTVXMeshSourceSemanticTexcoord, 0);
    *piece = {};
    const int64_t n = VXTVX_MeshSourceGetCount(vertices);
    for (int64_t i = 0; i < n; ++i) {
        // Zeroed afresh for each vertex: a read that fails leaves its output alone, so a normal
        // source shorter than the vertex source yields zeros and not the previous vertex's normal.
        TVXVector3 p{}, nv{};
        TVXVector2 t{};
        TVXMeshSourceGetValueAtIndexAsVector3(vertices, &p, i);
        if (normals) TVXMeshSourceGetValueAtIndexAsVector3(normals, &nv, i);
        if (texcoords) TVXMeshSourceGetValueAtIndexAsVector2(texcoords, &t, i);
        const float pf[3] = {float(p.x), float(p.y), float(p.z)}, nf[3] = {float(nv.x), float(nv.y), float(nv.z)},
                    tf[2] = {float(t.x), float(t.y)};
        piece->addVertex(pf, nf, tf);
    }
    for (int64_t k = 0, m = TVXMeshGetElementsCount(mesh); k < m; ++k) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, k);
        TVXMeshPieceElement e;
        e.type = TVXMeshElementGetType(element);
        e.count = TVXMeshElementGetCount(element);
        VXTVX_MeshElementGetIndexes(element, &e.bytesPerIndex);
        // One-byte indices are widened to 2, as makeElement writes no 1-byte form. The values
        // themselves are already held in 32 bits, so nothing is lost.
        if (e.bytesPerIndex != 4) e.bytesPerIndex = 2;
        for (uint64_t i = 0, c = VXTVX_MeshElementGetIndexCount(element); i < c; ++i)
            e.indices.push_back(TVXMeshElementGetIndexAtPosition(element, i));
        piece->elements.push_back(std::move(e));
    }
    return true;
}

bool TVXMeshNormalMatrix(const TVXMatrix4x4* matrix, TVXMatrix4x4* normalMatrix) {
    TVXMatrix4x4 inverse{};
    const bool invertible = TVXMatrix4x4Invert(matrix, &inverse);
    // The identity is its own transpose, so the caller gets a usable matrix even when false is
    // returned.
    if (!invertible) TVXMatrix4x4MakeIdentity(&inverse);
    TVXMatrix4x4Transpose(&inverse, normalMatrix);
    return invertible;
}

void TVXMeshTransformDirection(const TVXMatrix4x4* matrix, TVXVector3* direction) {
    // Elements 0–2, 4–6 and 8–10 are the images of the x, y and z axes; 12–14, the translation,
    // are not read.
    const TVXFloat* e = matrix->m;
    const TVXVector3 d = *direction;
    *direction = {d.x * e[0] + d.y * e[4] + d.z * e[8], d.x * e[1] + d.y * e[5] + d.z * e[9],
                  d.x * e[2] + d.y * e[6] + d.z * e[10]};
}

void TVXMeshPieceTransform(TVXMeshPiece* piece, const TVXMatrix4x4* matrix) {
    TVXMatrix4x4 normalMatrix;
    const bool invertible = TVXMeshNormalMatrix(matrix, &normalMatrix);
    // Comparing i + 2 with the size skips an incomplete trailing vertex and also copes with an
    // empty array, where size − 2 would wrap around.
    for (size_t i = 0; i + 2 < piece->positions.size(); i += 3) {
        float* p = &piece->positions[i];
        TVXVector3 v{p[0], p[1], p[2]}, out;
        TVXVector3MultMatrix4x4(&v, matrix, &out);
        p[0] = float(out.x), p[1] = float(out.y), p[2] = float(out.z);
        if (!invertible) continue;
        float* n = &piece->normals[i];
        TVXVector3 normal{n[0], n[1], n[2]};
        TVXMeshTransformDirection(&normalMatrix, &normal);
        n[0] = float(normal.x), n[1] = float(normal.y), n[2] = float(normal.z);
    }
}

TVXMeshPiece TVXMeshPiecesMerge(std::vector<TVXMeshPiece>& pieces) {
    TVXMeshPiece out;
    for (TVXMeshPiece& piece : pieces) {
        // Read before the vertices are appended, so it is the index this piece's first vertex will
        // have. The width below is taken after appending, so it covers this piece too. Pieces of
        // 40000 and 30000 vertices get base 0 with 2 bytes, then base 40000 with 4 bytes; the
        // first piece's elements keep their 2.
        const uint32_t base = uint32_t(out.vertexCount());
        out.positions.insert(out.positions.end(), piece.positions.begin(), piece.positions.end());
        out.normals.insert(out.normals.end(), piece.normals.begin(), piece.normals.end());
        out.texcoords.insert(out.texcoords.end(), piece.texcoords.begin(), piece.texcoords.end());
        const uint32_t width = out.vertexCount() <= 65535 ? 2 : 4;
        for (TVXMeshPieceElement& e : piece.elements) {
            // The index lists are moved out, so the caller's pieces keep their vertices but can't
            // be merged or drawn again.
            TVXMeshPieceElement moved = std::move(e);
            for (uint32_t& i : moved.indices) i += base;
            moved.bytesPerIndex = width;
            out.elements.push_back(std::move(moved));
        }
    }
    return out;
}

namespace {

TVXVector3 at(const std::vector<float>& v, uint32_t i) { return {v[3 * i], v[3 * i + 1], v[3 * i + 2]}; }

double angleBetween(const TVXVector3& a, const TVXVector3& b) {
    // Rounding can push the cosine of parallel vectors slightly past 1, where acos gives NaN.
    return std::acos(std::clamp(TVXVector3NormalizedDot(&a, &b), -1.0, 1.0));
}

}  // namespace

TVXVector3 TVXMeshSubdivisionSmoothMidpoint(const TVXVector3& pa, const TVXVector3& na, const TVXVector3& pb,
                                            const TVXVector3& nb, const TVXVector3& normal, bool* inconsistent) {
    const TVXVector3 mid{(pa.x + pb.x) / 2, (pa.y + pb.y) / 2, (pa.z + pb.z) / 2};
    TVXVector3 moved = mid;
    for (const auto& [p, endNormal] : {std::pair{pa, na}, std::pair{pb, nb}}) {
        // Each end contributes half of a step along the mean normal. On the unit sphere with ends
        // (1,0,0) and (0,1,0), the midpoint is (0.5,0.5,0), length 0.7071, phi 90° and theta 45°.
        // One step is cos 67.5° × 0.7071 / cos 22.5° / 2 = 0.1464, so two steps move the point
        // 0.2929 to (0.7071,0.7071,0), back on the sphere.
        TVXVector3 d{p.x - mid.x, p.y - mid.y, p.z - mid.z};
        const double length = TVXVector3Length(&d);
        const double phi = angleBetween(d, normal), theta = angleBetween(normal, endNormal);
        double c = std::cos(theta / 2);
        if (c == 0) {
            // End normals opposite to the edge's: no surface bends through both.
            if (inconsistent) *inconsistent = true;
            c = 1;
        }
        const double step = std::cos(phi - theta / 2) * length / c / 2;
        moved.x += normal.x * step, moved.y += normal.y * step, moved.z += normal.z * step;
    }
    return moved;
}

void TVXMeshPieceSubdivide(TVXMeshPiece* piece, bool smooth) {
    if (piece->elements.empty() || piece->elements[0].type != kTVXMeshElementTypeTriangles) return;
    // Further elements keep their indices, which stay valid because vertices are appended and none
    // is moved.
    TVXMeshPieceElement& element = piece->elements[0];
    const uint32_t n = uint32_t(piece->vertexCount());
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> edges;
    const uint32_t triangles = std::min<uint32_t>(element.count, uint32_t(element.indices.size() / 3));
    for (uint32_t t = 0; t < triangles; ++t)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = element.indices[3 * t + k], b = element.indices[3 * t + (k + 1) % 3];
            // The smaller index comes first, so two triangles that run along a shared edge in
            // opposite directions find the same entry. The 0 is a placeholder until the numbering
            // below.
            edges.emplace(std::minmax(a, b), 0);
        }
    uint32_t next = n;
    for (auto& [edge, vertex] : edges) {
        // Must equal the position at which addVertex puts the vertex, so exactly one vertex is
        // added per edge, in map order.
        vertex = next++;
        const auto [a, b] = edge;
        const TVXVector3 pa = at(piece->positions, a), pb = at(piece->positions, b);
        TVXVector3 na = at(piece->normals, a), nb = at(piece->normals, b);
        TVXVector3 normal{na.x + nb.x, na.y + nb.y, na.z + nb.z};
        TVXVector3Normalize(&normal);
        TVXVector3 mid{(pa.x + pb.x) / 2, (pa.y + pb.y) / 2, (pa.z + pb.z) / 2};
        if (smooth) mid = TVXMeshSubdivisionSmoothMidpoint(pa, na, pb, nb, normal, nullptr);
        const float p[3] = {float(mid.x), float(mid.y), float(mid.z)};
        const float nf[3] = {float(normal.x), float(normal.y), float(normal.z)};
        const float t[2] = {(piece->texcoords[2 * a] + piece->texcoords[2 * b]) / 2,
                            (piece->texcoords[2 * a + 1] + piece->texcoords[2 * b + 1]) / 2};
        piece->addVertex(p, nf, t);
    }
    std::vector<uint32_t> out;
    out.reserve(size_t(triangles) * 12);
    for (uint32_t t = 0; t < triangles; ++t) {
        const uint32_t a = element.indices[3 * t], b = element.indices[3 * t + 1], c = element.indices[3 * t + 2];
        const uint32_t ab = edges[std::minmax(a, b)], bc = edges[std::minmax(b, c)], ca = edges[std::minmax(c, a)];
        // Three corner triangles and the middle one, wound like the original. A lone triangle 0,
        // 1, 2 has edges 0–1, 0–2 and 1–2 numbered 3, 4 and 5, and becomes 0 3 4, 4 5 2, 4 3 5 and
        // 3 1 5.
        out.insert(out.end(), {a, ab, ca, ca, bc, c, ca, ab, bc, ab, b, bc});
    }
    element.indices = std::move(out);
    element.count = triangles * 4;
}
