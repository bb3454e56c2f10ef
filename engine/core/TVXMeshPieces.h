#pragma once
// Meshes in working form: plain arrays of positions, normals and texture coordinates with their
// index lists, turned into a mesh once at the end. Builders and mesh helpers work on pieces so that
// merging, moving and subdividing touch plain memory, and the mesh objects are made once.

#include <cstdint>
#include <vector>

#include "engine/core/TVXMesh.h"
#include "engine/math/TVXMathTypes.h"

struct TVXMeshPieceElement {
    uint32_t type = kTVXMeshElementTypeTriangles;
    uint32_t count = 0;
    uint32_t bytesPerIndex = 2;
    std::vector<uint32_t> indices;
};

struct TVXMeshPiece {
    std::vector<float> positions;  // 3 per vertex
    std::vector<float> normals;    // 3 per vertex
    std::vector<float> texcoords;  // 2 per vertex
    std::vector<TVXMeshPieceElement> elements;

    int64_t vertexCount() const { return int64_t(positions.size() / 3); }
    void addVertex(const float p[3], const float n[3], const float t[2]) {
        positions.insert(positions.end(), p, p + 3);
        normals.insert(normals.end(), n, n + 3);
        texcoords.insert(texcoords.end(), t, t + 2);
    }
};

// A mesh of three float sources (vertex, normal, texture coordinate, all immutable) and one
// element per piece element, each at its own index width.
Ref<TVXMesh> TVXMeshPieceCreateMesh(const TVXMeshPiece& piece);
// The piece of a mesh's first vertex, normal and texture-coordinate sources (zeros for a missing
// normal or coordinate) and all of its elements; false without vertices.
bool TVXMeshPieceFromMesh(TVXMesh* mesh, TVXMeshPiece* piece);

// The transpose of the matrix's inverse, which turns normals as the matrix moves points; the
// identity (and false) for a matrix without inverse.
bool TVXMeshNormalMatrix(const TVXMatrix4x4* matrix, TVXMatrix4x4* normalMatrix);
// A direction through the matrix's upper 3 × 3 part (no translation), not renormalised.
void TVXMeshTransformDirection(const TVXMatrix4x4* matrix, TVXVector3* direction);
// Positions as points through the matrix, normals through the transpose of its inverse, not
// renormalised (normals stay as they are when the matrix has no inverse).
void TVXMeshPieceTransform(TVXMeshPiece* piece, const TVXMatrix4x4* matrix);
// The pieces' vertices one after the other and each piece's elements with its indices offset by
// the vertices before it: 2-byte indices while the vertex total including that piece is at most
// 65535, else 4-byte ones.
TVXMeshPiece TVXMeshPiecesMerge(std::vector<TVXMeshPiece>& pieces);
// 2 when `count` (of vertices or indices, as the builder decides) is below 65536, else 4.
inline uint32_t TVXMeshIndexWidth(int64_t count) { return count < 65536 ? 2 : 4; }

// One-to-four subdivision of the first (triangle) element: one new vertex per distinct edge,
// appended in the order of the edges sorted by smaller then larger index, with the normalised mean
// of the end normals; smoothing moves each new vertex onto the surface the end normals imply (onto
// the sphere for radial normals). Each new texture coordinate is the midpoint of its edge's.
void TVXMeshPieceSubdivide(TVXMeshPiece* piece, bool smooth);
// The new vertex of the edge a–b (end normals na, nb; `normal` their normalised mean) moved off the
// midpoint onto the surface the end normals imply. `inconsistent` (when not null) is set when an
// end normal stands opposite the mean, where no such surface exists (the step is then taken as if
// the normals agreed).
TVXVector3 TVXMeshSubdivisionSmoothMidpoint(const TVXVector3& pa, const TVXVector3& na, const TVXVector3& pb,
                                            const TVXVector3& nb, const TVXVector3& normal, bool* inconsistent);
