#pragma once
// The set that collects the distinct index tuples of one mesh (or of one morph group) and numbers
// them 0, 1, 2 ... in the order of first insertion: the new vertices.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>

class MeshSourceInfo;
class SourcePair;

// The source pairs of a mesh being deindexed, by old source.
using SourcePairMap = std::unordered_map<const daeElement*, std::unique_ptr<SourcePair>>;

class PoolableVertexSet {
public:
    virtual ~PoolableVertexSet() = default;

    // The number of new vertices.
    virtual size_t size() const = 0;
    // The position index of new vertex k (k below size()).
    virtual uint64_t vertexIndexOfNewVertex(size_t k) const = 0;

    // Inserts the tuples of one <p> of a primitive with those inputs and appends the new index of
    // each of its vertices to `out`; false, logged, when an index is out of bounds or the
    // primitive cannot be read. A trailing incomplete vertex is ignored.
    virtual bool parseInputsAndP(const MeshSourceInfo& info, const ColladaDOM141::domP& p,
                                 const ColladaDOM141::domInputLocalOffset_Array& inputs, uint32_t maxOffset,
                                 std::vector<uint64_t>& out) = 0;

    // Fills the new sources: unless targetOnly, every primitive input's source receives, at each new
    // vertex, the item that vertex used; in every case the <vertices> sources (vertexPairs) receive
    // the item of its position.
    virtual void applyDeindexing(const MeshSourceInfo& info, const SourcePairMap& pairs,
                                 const std::vector<SourcePair*>& vertexPairs, bool targetOnly) const = 0;
};
