#pragma once
// Helpers of the primitive mesh tests: a mesh read back through the mesh accessors, and the checks
// every built-in shape must pass (finite values, triangles facing the way their normals point).

#include <cstdint>
#include <vector>

#include "engine/core/TVXMesh.h"

namespace vxtest {

struct MeshContents {
    std::vector<TVXVector3> positions, normals;
    std::vector<TVXVector2> texcoords;
    struct Element {
        uint32_t type, count, bytesPerIndex;
        std::vector<uint32_t> indices;
    };
    std::vector<Element> elements;
    size_t triangles() const;  // over all triangle elements
};

MeshContents contentsOf(TVXMesh* mesh);
// Triangles whose winding disagrees with their vertex normals (ignoring degenerate ones).
size_t invertedTriangles(const MeshContents& mesh);
bool allFinite(const MeshContents& mesh);
// Indices outside the vertex range.
size_t indicesOutOfRange(const MeshContents& mesh);

// The edges of a solid that are not shared by exactly two triangles once vertices closer than
// `weld` are taken as one (degenerate triangles, which weld to fewer than three corners, left
// out), the length of the longest of them and where one of them starts.
struct OpenEdges {
    size_t count = 0;
    double longest = 0;
    TVXVector3 at{};
    struct Edge {
        TVXVector3 from, to;
        int uses;
    };
    std::vector<Edge> edges;
};
OpenEdges openEdges(const MeshContents& mesh, double weld);

}  // namespace vxtest
