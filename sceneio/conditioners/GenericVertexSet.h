#pragma once
// The vertex set of a mesh whose primitives differ in inputs: an ordered set of tuples of
// (source, index) pairs under GenericVertexIndexes::Comparator. Tuples come in blocks, one per <p>,
// and live as long as the set.

#include <deque>
#include <set>
#include <vector>

#include "sceneio/conditioners/PoolableVertexSet.h"
#include "sceneio/conditioners/VertexIndexes.h"

class GenericVertexSet : public PoolableVertexSet {
public:
    size_t size() const override { return byNewIndex_.size(); }
    uint64_t vertexIndexOfNewVertex(size_t k) const override { return byNewIndex_[k]->vertexIndex; }
    const GenericVertexIndexes& tuple(size_t k) const { return *byNewIndex_[k]; }

    bool parseInputsAndP(const MeshSourceInfo& info, const ColladaDOM141::domP& p,
                         const ColladaDOM141::domInputLocalOffset_Array& inputs, uint32_t maxOffset,
                         std::vector<uint64_t>& out) override;
    void applyDeindexing(const MeshSourceInfo& info, const SourcePairMap& pairs,
                         const std::vector<SourcePair*>& vertexPairs, bool targetOnly) const override;

    // The new index of the tuple, inserting it when no equivalent one is there; with `merge`, an
    // equivalent tuple already there takes the pairs of the sources it lacks.
    uint64_t insertVertex(GenericVertexIndexes* tuple, bool merge);

private:
    std::deque<GenericVertexIndexes> tuples_;
    std::set<GenericVertexIndexes*, GenericVertexIndexes::Comparator> set_;
    std::vector<GenericVertexIndexes*> byNewIndex_;
};
