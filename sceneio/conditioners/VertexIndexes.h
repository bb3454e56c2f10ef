#pragma once
// The index tuples of deindexing: one vertex of a primitive's <p> as the group of indices it
// holds, numbered by the new vertex it becomes.

#include <cstdint>
#include <utility>
#include <vector>

struct VertexIndexes {
    uint64_t vertexIndex = 0;  // into the mesh's <vertices>: the position index
    uint64_t newIndex = 0;     // the new vertex this tuple stands for

    struct LessInNewIndex {
        bool operator()(const VertexIndexes* a, const VertexIndexes* b) const { return a->newIndex < b->newIndex; }
    };
};

// A tuple of a mesh whose primitives share one input layout: the indices at every offset but the
// VERTEX one, in offset order. The values live in the set's pool.
struct FixedVertexIndexes : VertexIndexes {
    uint64_t count = 0;
    const uint64_t* indices = nullptr;

    // vertexIndex + indices[0] (vertexIndex alone without indices), wrapping.
    struct Hash {
        uint64_t operator()(const FixedVertexIndexes& t) const {
            return t.count == 0 ? t.vertexIndex : t.vertexIndex + t.indices[0];
        }
    };
    // The same position and the same first a.count indices.
    struct Equal {
        bool operator()(const FixedVertexIndexes& a, const FixedVertexIndexes& b) const {
            if (a.vertexIndex != b.vertexIndex) return false;
            for (uint64_t k = 0; k < a.count; ++k)
                if (a.indices[k] != b.indices[k]) return false;
            return true;
        }
    };
};

// A tuple of a mesh whose primitives differ in inputs: (source, index) pairs, one for each input
// whose source is a <source> of the mesh, sorted by source (its rank in the mesh) and, for one
// source, by the input's offset. Two tuples are the same vertex when they share the position and
// agree on every source they both have.
struct GenericVertexIndexes : VertexIndexes {
    std::vector<std::pair<uint32_t, uint64_t>> pairs;  // (source rank, index)

    struct Comparator {
        bool operator()(const GenericVertexIndexes* a, const GenericVertexIndexes* b) const {
            if (a->vertexIndex != b->vertexIndex) return a->vertexIndex < b->vertexIndex;
            size_t i = 0;
            size_t j = 0;
            while (i < a->pairs.size() && j < b->pairs.size()) {
                const auto& pa = a->pairs[i];
                const auto& pb = b->pairs[j];
                if (pa.first < pb.first) {
                    ++i;
                } else if (pb.first < pa.first) {
                    ++j;
                } else {
                    if (pa.second != pb.second) return pa.second < pb.second;
                    ++i;
                    ++j;
                }
            }
            return false;
        }
    };

    // Adds the pairs of the sources this tuple lacks; for a source both have, this tuple's pair
    // stays.
    void merge(const GenericVertexIndexes& other);
};
