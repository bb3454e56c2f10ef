#pragma once
// A copy of one skin's <vertex_weights> split by old vertex (the position index before
// deindexing), from which the weights are rebuilt with one <vcount> entry, and its influences, per
// new vertex. Nothing in the document changes before commit().

#include <cstdint>
#include <string>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>

class SkinInfo {
public:
    SkinInfo(ColladaDOM141::domSkin::domVertex_weights* vertexWeights, uint64_t valuesPerInfluence);

    // Whether the copy is whole: the <vcount> entries ask for exactly the values <v> holds. When
    // not, `problem` says why.
    bool isValid() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }
    // Whether old vertex i has a <vcount> entry.
    bool hasVertex(uint64_t i) const { return i < vertexCount; }

    // Appends old vertex i's count and influences to the rebuilt weights (i must have an entry).
    void AppendIndex(uint64_t i);
    void SetWeightsCount(uint64_t count) { newCount_ = count; }
    // Writes the rebuilt <vcount>, <v> and `count` into the document.
    void commit();

    uint64_t vertexCount = 0;
    std::vector<uint64_t> counts;
    // Where old vertex i's values start in `values`.
    std::vector<uint64_t> starts;
    std::vector<int64_t> values;
    uint64_t valuesPerInfluence = 0;
    ColladaDOM141::domSkin::domVertex_weights* vertexWeights = nullptr;

private:
    std::string problem_;
    std::vector<uint64_t> newVcount_;
    std::vector<int64_t> newV_;
    uint64_t newCount_ = 0;
};
