#pragma once
// Mesh cleanup after a load: texture-coordinate sets that neither a material nor the node's light
// map uses are removed, then vertices that are equal byte for byte in every source are welded,
// the indices of every element renumbered and the influences of the skins over the mesh rebuilt.
//
// Welding numbers the vertices by first occurrence: vertex i takes the number of the first vertex
// before it that has the same bytes in every source, else the next new number. The values are
// hashed, so the numbering takes time linear in the vertex count; equal hashes are compared byte
// for byte, so only exact equality welds.
//
// A mesh that a morph reads (its base, its morphed copy or a target) is never welded: the morph's
// other meshes keep the old numbering. A mesh shared by several nodes is welded once, with every
// distinct skin of those nodes rebuilt. A mesh whose sources, indices or skins do not agree with
// its vertex count is left as it is (logged).

#include <cstdint>
#include <vector>

#include "engine/core/TVXMesh.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXSkin.h"

// The texture-coordinate sets of the node's geometry's mesh that its light map ("uv_set" of
// kTVXLightmapInfoKey, 1 when missing or out of range) and the effect slots of its bind infos
// (every slot but the reflective one) do not name are removed.
void TVXIOCleanupMesh(TVXNode* node);

// The welding numbering of the mesh: per vertex its new number, and per new number the vertex
// that represents it. False (and nothing filled) when the mesh has no vertices or a source holds
// fewer values than the first vertex source, or does not lie inside its data.
bool TVXIOComputeWeldNumbering(TVXMesh* mesh, std::vector<int64_t>* newNumbers, std::vector<int64_t>* representatives);

// Welds the mesh and rebuilds the influences of the skins (each over this mesh's vertices). False
// when nothing was changed: no numbering, an element whose indices are inconsistent or name a
// vertex past the count, or a skin whose influences do not cover the vertices.
bool TVXIOOptimizeMesh(TVXMesh* mesh, const std::vector<TVXSkin*>& skins);

// Both passes over every geometry node under the root (included), in the order of
// TVXNodeCopyNodesWithAttribute: every node's cleanup, then each mesh welded once.
void TVXIOCleanupMeshesOfNodeTree(TVXNode* root);
