/*
 * Copies a mesh into flat arrays and runs geometric checks on the copy, without touching the mesh
 * again. contentsOf comes first and sets what the checks rely on: positions, normals and texcoords
 * of equal length, and one index list per element, in mesh order. The checks return counts or a
 * verdict and leave the judgement to the caller.
 */
#include "tests/engine/primitives/PrimitiveTestSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "engine/math/TVXVector.h"

namespace vxtest {

size_t MeshContents::triangles() const {
    size_t n = 0;
    for (const Element& e : elements)
        if (e.type == kTVXMeshElementTypeTriangles) n += e.count;
    return n;
}

// A null mesh gives empty contents. Missing normals or texcoords are filled with zeros, so that
// one vertex index fits all three arrays.
MeshContents contentsOf(TVXMesh* mesh) {
    MeshContents out;
    if (!mesh) return out;
    TVXMeshSource* vertices = TVXMeshGetVertexes(mesh);
    TVXMeshSource* normals = TVXMeshGetNormals(mesh);
    TVXMeshSource* texcoords = VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, kTVXMeshSourceSemanticTexcoord, 0);
    for (int64_t i = 0, n = vertices ? VXTVX_MeshSourceGetCount(vertices) : 0; i < n; ++i) {
        TVXVector3 p{}, nv{};
        TVXVector2 t{};
        TVXMeshSourceGetValueAtIndexAsVector3(vertices, &p, i);
        if (normals) TVXMeshSourceGetValueAtIndexAsVector3(normals, &nv, i);
        if (texcoords) TVXMeshSourceGetValueAtIndexAsVector2(texcoords, &t, i);
        out.positions.push_back(p);
        out.normals.push_back(nv);
        out.texcoords.push_back(t);
    }
    for (int64_t k = 0, m = TVXMeshGetElementsCount(mesh); k < m; ++k) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, k);
        MeshContents::Element e{TVXMeshElementGetType(element), TVXMeshElementGetCount(element), 0, {}};
        VXTVX_MeshElementGetIndexes(element, &e.bytesPerIndex);
        // Strips keep their type and count but get no indices, so the index checks find nothing to
        // look at in them.
        if (e.type != kTVXMeshElementTypeTriangleStrip)
            for (uint64_t i = 0, c = VXTVX_MeshElementGetIndexCount(element); i < c; ++i)
                e.indices.push_back(TVXMeshElementGetIndexAtPosition(element, i));
        out.elements.push_back(std::move(e));
    }
    return out;
}

// Compares the cross product of two edges with the sum of the corner normals. For (0,0,0),
// (1,0,0), (0,1,0) the face is (0,0,1); normals of (0,0,1) give a dot product of 3, and swapping
// two corners gives -3. Indices must be in range, since they are used unchecked.
size_t invertedTriangles(const MeshContents& mesh) {
    size_t inverted = 0;
    for (const MeshContents::Element& e : mesh.elements) {
        if (e.type != kTVXMeshElementTypeTriangles) continue;
        for (size_t t = 0; t + 2 < e.indices.size(); t += 3) {
            const TVXVector3 &a = mesh.positions[e.indices[t]], &b = mesh.positions[e.indices[t + 1]],
                             &c = mesh.positions[e.indices[t + 2]];
            TVXVector3 ab{b.x - a.x, b.y - a.y, b.z - a.z}, ac{c.x - a.x, c.y - a.y, c.z - a.z}, face;
            TVXVector3CrossProduct(&ab, &ac, &face);
            // The length is twice the triangle's area; near zero its direction is mere rounding
            // noise.
            if (TVXVector3Length(&face) < 1e-9) continue;
            TVXVector3 sum{};
            for (int k = 0; k < 3; ++k) {
                const TVXVector3& n = mesh.normals[e.indices[t + size_t(k)]];
                sum.x += n.x, sum.y += n.y, sum.z += n.z;
            }
            // Zero counts as inverted, so triangles without normals are reported too.
            if (TVXVector3Dot(&face, &sum) <= 0) ++inverted;
        }
    }
    return inverted;
}

bool allFinite(const MeshContents& mesh) {
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        const TVXVector3 &p = mesh.positions[i], &n = mesh.normals[i];
        const TVXVector2& t = mesh.texcoords[i];
        for (double v : {p.x, p.y, p.z, n.x, n.y, n.z, t.x, t.y})
            if (!std::isfinite(v)) return false;
    }
    return true;
}

size_t indicesOutOfRange(const MeshContents& mesh) {
    size_t n = 0;
    for (const MeshContents::Element& e : mesh.elements)
        for (uint32_t i : e.indices)
            if (i >= mesh.positions.size()) ++n;
    return n;
}

// Works in three steps: weld the vertices, collect the edges of the remaining triangles, then sort
// them and count equal ones. `weld` must be above zero, as positions are divided by the cell size.
OpenEdges openEdges(const MeshContents& mesh, double weld) {
    // Vertices weld to the first one met within `weld`. The grid's cells are twice that wide, so
    // that a point's partners lie in its own cell or in the neighbour on the side of each axis
    // where it lies in the nearer half: eight cells to look in.
    const double cell = 2 * weld;
    const auto mix = [](int64_t x, int64_t y, int64_t z) {
        uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y) * 0xC2B2AE3D27D4EB4Full ^
                     uint64_t(z) * 0x165667B19E3779F9ull;
        h ^= h >> 29;
        return h * 0xBF58476D1CE4E5B9ull;
    };
    std::unordered_map<uint64_t, uint32_t> heads;  // cell → last vertex kept in it
    heads.reserve(mesh.positions.size());
    // `next` chains the kept vertices that share a hash key, ending at UINT32_MAX.
    std::vector<uint32_t> next(mesh.positions.size(), UINT32_MAX), id(mesh.positions.size());
    std::vector<std::array<int64_t, 3>> cellOf(mesh.positions.size());
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        const TVXVector3& p = mesh.positions[i];
        const double f[3] = {p.x / cell, p.y / cell, p.z / cell};
        int64_t c[3], side[3];
        for (int k = 0; k < 3; ++k) {
            // floor keeps cells equally wide below zero. With weld 0.01, x = 0.033 gives 1.65:
            // cell 1, upper half, so cell 2 is searched as well.
            c[k] = int64_t(std::floor(f[k]));
            side[k] = f[k] - double(c[k]) < 0.5 ? -1 : 1;
        }
        id[i] = uint32_t(i);
        bool found = false;
        // Each bit of `corner` moves one axis to its neighbour: 0 is the point's own cell, 5
        // shifts x and z.
        for (int corner = 0; corner < 8 && !found; ++corner) {
            const int64_t x = c[0] + (corner & 1 ? side[0] : 0), y = c[1] + (corner & 2 ? side[1] : 0),
                          z = c[2] + (corner & 4 ? side[2] : 0);
            const auto head = heads.find(mix(x, y, z));
            if (head == heads.end()) continue;
            for (uint32_t j = head->second; j != UINT32_MAX && !found; j = next[j]) {
                const TVXVector3& q = mesh.positions[j];
                // Different cells can hash to the same key, so the chain may hold vertices of
                // others.
                if (cellOf[j] != std::array<int64_t, 3>{x, y, z}) continue;
                if (std::fabs(p.x - q.x) <= weld && std::fabs(p.y - q.y) <= weld && std::fabs(p.z - q.z) <= weld) {
                    // Only unwelded vertices are chained, so j stands for itself and no id needs
                    // following further.
                    id[i] = j;
                    found = true;
                }
            }
        }
        if (found) continue;
        cellOf[i] = {c[0], c[1], c[2]};
        auto [head, fresh] = heads.emplace(mix(c[0], c[1], c[2]), uint32_t(i));
        // The old head must be saved in `next` before it is overwritten, or the rest of the chain
        // is lost.
        if (!fresh) next[i] = head->second, head->second = uint32_t(i);
    }
    std::vector<uint64_t> edges;
    for (const MeshContents::Element& e : mesh.elements) {
        if (e.type != kTVXMeshElementTypeTriangles) continue;
        for (size_t t = 0; t + 2 < e.indices.size(); t += 3) {
            const uint32_t v[3] = {id[e.indices[t]], id[e.indices[t + 1]], id[e.indices[t + 2]]};
            if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
            // The smaller id goes in the upper half, so 7→3 and 3→7 give the same key and
            // neighbours match whatever their winding.
            for (int k = 0; k < 3; ++k)
                edges.push_back(uint64_t(std::min(v[k], v[(k + 1) % 3])) << 32 | std::max(v[k], v[(k + 1) % 3]));
        }
    }
    std::sort(edges.begin(), edges.end());
    OpenEdges open;
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j] == edges[i]) ++j;
        const int uses = int(j - i);
        // One use marks a border, three or more a place where extra surfaces meet.
        if (uses != 2) {
            const TVXVector3 &a = mesh.positions[edges[i] >> 32], &b = mesh.positions[edges[i] & 0xFFFFFFFFu];
            const double length =
                std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
            // The first open edge is recorded even at length zero, so `at` is set whenever `count`
            // is not 0.
            if (open.count++ == 0 || length > open.longest) open.longest = length, open.at = a;
            open.edges.push_back({a, b, uses});
        }
        i = j;
    }
    return open;
}

}  // namespace vxtest
