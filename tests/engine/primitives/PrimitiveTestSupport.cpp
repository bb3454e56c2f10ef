#include "tests/engine/primitives/PrimitiveTestSupport.h"

#include <cmath>

#include "engine/math/TVXVector.h"

namespace vxtest {

size_t MeshContents::triangles() const {
    size_t n = 0;
    for (const Element& e : elements)
        if (e.type == kTVXMeshElementTypeTriangles) n += e.count;
    return n;
}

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
        if (e.type != kTVXMeshElementTypeTriangleStrip)
            for (uint64_t i = 0, c = VXTVX_MeshElementGetIndexCount(element); i < c; ++i)
                e.indices.push_back(TVXMeshElementGetIndexAtPosition(element, i));
        out.elements.push_back(std::move(e));
    }
    return out;
}

size_t invertedTriangles(const MeshContents& mesh) {
    size_t inverted = 0;
    for (const MeshContents::Element& e : mesh.elements) {
        if (e.type != kTVXMeshElementTypeTriangles) continue;
        for (size_t t = 0; t + 2 < e.indices.size(); t += 3) {
            const TVXVector3 &a = mesh.positions[e.indices[t]], &b = mesh.positions[e.indices[t + 1]],
                             &c = mesh.positions[e.indices[t + 2]];
            TVXVector3 ab{b.x - a.x, b.y - a.y, b.z - a.z}, ac{c.x - a.x, c.y - a.y, c.z - a.z}, face;
            TVXVector3CrossProduct(&ab, &ac, &face);
            if (TVXVector3Length(&face) < 1e-9) continue;
            TVXVector3 sum{};
            for (int k = 0; k < 3; ++k) {
                const TVXVector3& n = mesh.normals[e.indices[t + size_t(k)]];
                sum.x += n.x, sum.y += n.y, sum.z += n.z;
            }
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

}  // namespace vxtest
