#pragma once
// The vertex set of a mesh whose primitives share one input layout: a hash set of fixed-width
// tuples (FixedVertexIndexes::Hash and ::Equal), open addressing at most half full, with the
// tuples' positions and indices kept in flat arrays in new-index order, so that inserting a vertex
// allocates nothing but the arrays' growth.

#include <cstdint>
#include <vector>

#include "sceneio/conditioners/PoolableVertexSet.h"
#include "sceneio/conditioners/VertexIndexes.h"

class FixedVertexSet : public PoolableVertexSet {
public:
    size_t size() const override { return vertexIndexes_.size(); }
    uint64_t vertexIndexOfNewVertex(size_t k) const override { return vertexIndexes_[k]; }
    // The tuple of new vertex k.
    FixedVertexIndexes tuple(size_t k) const;

    bool parseInputsAndP(const MeshSourceInfo& info, const ColladaDOM141::domP& p,
                         const ColladaDOM141::domInputLocalOffset_Array& inputs, uint32_t maxOffset,
                         std::vector<uint64_t>& out) override;
    void applyDeindexing(const MeshSourceInfo& info, const SourcePairMap& pairs,
                         const std::vector<SourcePair*>& vertexPairs, bool targetOnly) const override;

    // Room for n more tuples of `width` indices each.
    void allocate(size_t n, size_t width);
    // The new index of the tuple (vertexIndex, indices[0 .. width)), inserting it when new.
    uint64_t insertVertex(uint64_t vertexIndex, const uint64_t* indices);

private:
    void rehash(size_t slots);

    size_t width_ = 0;
    bool widthSet_ = false;
    std::vector<uint64_t> vertexIndexes_;
    std::vector<uint64_t> pool_;
    // Tuple number + 1 per slot, 0 for an empty slot.
    std::vector<uint32_t> slots_;
    unsigned shift_ = 64;
};
