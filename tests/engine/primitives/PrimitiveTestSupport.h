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

}  // namespace vxtest
