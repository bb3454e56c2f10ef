#pragma once
// The analysis of one <mesh> before it is deindexed: the item count of each of its sources, where
// its VERTEX input sits and how many positions its <vertices> holds, and whether every primitive
// uses one input layout (the same sources at the same offsets, offsets 0 to n - 1 each used once),
// which allows the fixed-layout vertex set.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>

// The number of positions of a <vertices>: the item count of its first "POSITION" input's source
// (bounded by the values the source holds). Logs "[Deindexer] Found a vertices element without a
// POSITION source" and answers 0 when it has none.
uint64_t getVerticesCount(ColladaDOM141::domVertices* vertices);

class MeshSourceInfo {
public:
    explicit MeshSourceInfo(ColladaDOM141::domMesh* mesh);
    MeshSourceInfo(const MeshSourceInfo&) = delete;
    MeshSourceInfo& operator=(const MeshSourceInfo&) = delete;

    ColladaDOM141::domMesh* mesh = nullptr;
    uint64_t sourceCount = 0;
    // Per source of the mesh, in document order: its accessor's count, 0 without one.
    std::vector<uint64_t> sourceCounts;
    bool fixedLayout = false;
    int32_t verticesOffset = -1;
    uint64_t verticesCount = 0;
    // One slot per input offset but the VERTEX one (offset o sits at o - 1 above verticesOffset).
    std::vector<ColladaDOM141::domSource*> sourcesByOffset;
    // One entry per input offset: verticesCount at verticesOffset, the source's item count elsewhere.
    std::vector<uint64_t> countsByOffset;

    // The mesh's sources in document order; the rank of a source is its place in that order.
    const std::vector<ColladaDOM141::domSource*>& sources() const { return sources_; }
    // The rank of a source of this mesh, or -1 for any other element.
    int64_t rankOf(const daeElement* source) const;
    // The item count of a source of this mesh: its accessor's count bounded by the values it holds.
    uint64_t itemCount(size_t rank) const { return itemCounts_[rank]; }

private:
    std::vector<ColladaDOM141::domSource*> sources_;
    std::vector<uint64_t> itemCounts_;
    std::unordered_map<const daeElement*, size_t> ranks_;
};
