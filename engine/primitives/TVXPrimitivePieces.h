#pragma once
// The working form of the built-in meshes: plain arrays of positions, normals and texture
// coordinates with their index lists, turned into a mesh once at the end. Builders work on pieces
// so that merging and moving the parts of a shape touches plain memory, and the mesh objects are
// made once per shape.
//
// Parameters come from compositions, so every size a builder allocates from is bounded here:
// segment counts below 1 are 1 (a count of 0 would divide by zero), counts above
// kTVXPrimitiveMaxSegments are that maximum, and a mesh of more than kTVXPrimitiveMaxVertices
// vertices (32 MB of vertex data) is refused before its pieces are sampled.

#include <cstdint>
#include <vector>

#include "engine/core/TVXMesh.h"
#include "engine/math/TVXMathTypes.h"

inline constexpr int32_t kTVXPrimitiveMaxSegments = 4096;
inline constexpr int64_t kTVXPrimitiveMaxVertices = int64_t(1) << 20;

struct TVXPrimitiveElement {
    uint32_t type = kTVXMeshElementTypeTriangles;
    uint32_t count = 0;
    uint32_t bytesPerIndex = 2;
    std::vector<uint32_t> indices;
};

struct TVXPrimitivePiece {
    std::vector<float> positions;  // 3 per vertex
    std::vector<float> normals;    // 3 per vertex
    std::vector<float> texcoords;  // 2 per vertex
    std::vector<TVXPrimitiveElement> elements;

    int64_t vertexCount() const { return int64_t(positions.size() / 3); }
    void addVertex(const float p[3], const float n[3], const float t[2]) {
        positions.insert(positions.end(), p, p + 3);
        normals.insert(normals.end(), n, n + 3);
        texcoords.insert(texcoords.end(), t, t + 2);
    }
};

// 1 for counts below 1 (and not-a-numbers), kTVXPrimitiveMaxSegments above it.
int32_t TVXPrimitiveClampSegments(int64_t segments);
int32_t TVXPrimitiveClampSegments(double segments);

// A mesh of three float sources (vertex, normal, texture coordinate, all immutable) and one
// element per piece element, each at its own index width.
Ref<TVXMesh> TVXPrimitivePieceCreateMesh(const TVXPrimitivePiece& piece);
// The piece of a mesh's first vertex, normal and texture-coordinate sources (zeros for a missing
// normal or coordinate) and all of its elements; false without vertices.
bool TVXPrimitivePieceFromMesh(TVXMesh* mesh, TVXPrimitivePiece* piece);

// Positions as points through the matrix, normals through the transpose of its inverse, not
// renormalised (normals stay as they are when the matrix has no inverse).
void TVXPrimitivePieceTransform(TVXPrimitivePiece* piece, const TVXMatrix4x4* matrix);
// The rotation of the Euler angles, then the translation.
void TVXPrimitivePieceRotate(TVXPrimitivePiece* piece, double x, double y, double z,
                             const TVXVector3* moveTo = nullptr);
// The pieces' vertices one after the other and each piece's elements with its indices offset by
// the vertices before it: 2-byte indices while the vertex total including that piece is at most
// 65535, else 4-byte ones.
TVXPrimitivePiece TVXPrimitivePiecesMerge(std::vector<TVXPrimitivePiece>& pieces);
// 2 when `count` (of vertices or indices, as the builder decides) is below 65536, else 4.
inline uint32_t TVXPrimitiveIndexWidth(int64_t count) { return count < 65536 ? 2 : 4; }

// One-to-four subdivision of the first (triangle) element: one new vertex per distinct edge,
// appended in the order of the edges sorted by smaller then larger index, with the normalised mean
// of the end normals; smoothing moves each new vertex onto the surface the end normals imply (onto
// the sphere for radial normals). Each new texture coordinate is the midpoint of its edge's.
void TVXPrimitivePieceSubdivide(TVXPrimitivePiece* piece, bool smooth);
