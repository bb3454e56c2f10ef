/*
 * Numbers the vertices of a mesh whose primitives may use different inputs. Each vertex becomes a
 * position index plus a list of (source rank, index) pairs, and GenericVertexIndexes::Comparator
 * decides which vertices are one. Parsing one index list after another grows the same set, and a
 * vertex found again in a later list can gain the sources it lacked. applyDeindexing then writes
 * the items of each tuple to its new index, so it has to run after the lists are parsed.
 */
#include "sceneio/conditioners/GenericVertexSet.h"

#include <algorithm>
#include <limits>

#include "sceneio/conditioners/MeshSourceInfo.h"
#include "sceneio/conditioners/SourcePair.h"
#include "sceneio/conditioners/detail/ColladaAccess.h"
#include "sceneio/core/TVXIOLog.h"

using namespace ColladaDOM141;

// Both lists must be sorted by source rank, and the result is sorted too. Merging (0,7) (1,3) into
// (0,5) (2,1) gives (0,5) (1,3) (2,1): the index 5 of source 0 wins over 7.
void GenericVertexIndexes::merge(const GenericVertexIndexes& other) {
    std::vector<std::pair<uint32_t, uint64_t>> joined;
    joined.reserve(pairs.size() + other.pairs.size());
    size_t i = 0;
    size_t j = 0;
    while (i < pairs.size() || j < other.pairs.size()) {
        // The test for an exhausted other list comes first, so neither list is read past its end.
        if (j == other.pairs.size() || (i < pairs.size() && pairs[i].first < other.pairs[j].first)) {
            joined.push_back(pairs[i++]);
        } else if (i == pairs.size() || other.pairs[j].first < pairs[i].first) {
            joined.push_back(other.pairs[j++]);
        } else {
            // A source both have: this tuple's pairs of it stay, the other's are passed over.
            const uint32_t source = pairs[i].first;
            while (i < pairs.size() && pairs[i].first == source) joined.push_back(pairs[i++]);
            while (j < other.pairs.size() && other.pairs[j].first == source) ++j;
        }
    }
    pairs = std::move(joined);
}

uint64_t GenericVertexSet::insertVertex(GenericVertexIndexes* tuple, bool merge) {
    // The number is provisional: it holds only if the insertion succeeds, in which case it equals
    // the tuple's place in byNewIndex_.
    tuple->newIndex = byNewIndex_.size();
    auto [it, inserted] = set_.insert(tuple);
    if (inserted) {
        byNewIndex_.push_back(tuple);
        return tuple->newIndex;
    }
    // The set holds pointers, so the stored tuple can be extended in place while keeping its new
    // index. The passed tuple is not stored, and the caller may drop it.
    if (merge) (*it)->merge(*tuple);
    return (*it)->newIndex;
}

bool GenericVertexSet::parseInputsAndP(const MeshSourceInfo& info, const domP& p,
                                       const domInputLocalOffset_Array& inputs, uint32_t maxOffset,
                                       std::vector<uint64_t>& out) {
    // While the set is empty, this list's tuples all come from one prototype and cover the same
    // sources, so there is nothing to merge. A later list may bring other sources.
    const bool merge = !byNewIndex_.empty();
    domVertices* ownVertices = info.mesh ? info.mesh->getVertices() : nullptr;
    const uint64_t stride = uint64_t(maxOffset) + 1;
    // (source rank, offset) of every input on a source of the mesh.
    std::vector<std::pair<uint32_t, uint64_t>> prototype;
    int64_t verticesOffset = -1;
    for (size_t i = 0; i < inputs.getCount(); ++i) {
        const uint64_t offset = inputs[i]->getOffset();
        // An offset beyond the stride would read values of the next vertex, or run past the end of
        // the list.
        if (offset >= stride) {
            TVXIO_LOG_ERROR("[Deindexer] Input %d: offset %llu beyond the stride (%llu)", static_cast<int>(i),
                            static_cast<unsigned long long>(offset), static_cast<unsigned long long>(stride));
            return false;
        }
        daeElement* target = detail::colladaResolve(inputs[i]->getSource());
        const int64_t rank = info.rankOf(target);
        if (rank >= 0) {
            // The second member is an offset only in the prototype; each tuple's copy has it
            // replaced by the index read there.
            prototype.emplace_back(static_cast<uint32_t>(rank), offset);
        } else if (target && target == ownVertices) {
            verticesOffset = static_cast<int64_t>(offset);
        } else if (daeSafeCast<domSource>(target)) {
            // A source of another mesh has no pair here: rewriting the indices would leave it behind.
            TVXIO_LOG_ERROR("[Deindexer] Found a source referencing %s which is not a vertices or input element",
                            inputs[i]->getSource().originalStr().c_str());
            return false;
        } else {
            // An input that resolves to neither is logged and passed over without failing. Its
            // values still count in the stride, which comes from maxOffset.
            TVXIO_LOG_ERROR("[Deindexer] Found a source referencing %s which is not a vertices or input element",
                            inputs[i]->getSource().originalStr().c_str());
        }
    }
    const uint64_t verticesCount = info.verticesCount;
    // merge walks the pairs in rank order, and inputs that share a source must stand next to each
    // other there.
    std::sort(prototype.begin(), prototype.end());
    if (verticesOffset < 0) {
        TVXIO_LOG_ERROR("[Deindexer] Found a mesh element without a <vertices> element in its inputs");
        return false;
    }
    const domListOfUInts& values = p.getValue();
    const uint64_t n = values.getCount() / stride;
    // Counts all n vertices as new, so that the total stays below the 32-bit maximum whatever the
    // list holds.
    if (byNewIndex_.size() + n >= std::numeric_limits<uint32_t>::max()) {
        TVXIO_LOG_ERROR("[Deindexer] Too many vertices in one mesh");
        return false;
    }
    out.reserve(out.size() + n);
    const daeString verticesID = ownVertices ? ownVertices->getID() : nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t base = i * stride;
        // The set and byNewIndex_ keep pointers into this deque. Adding or removing at its end
        // does not move the other tuples, which a growing vector would do.
        tuples_.emplace_back();
        GenericVertexIndexes& tuple = tuples_.back();
        tuple.pairs = prototype;
        for (auto& pair : tuple.pairs) {
            const uint64_t idx = values[base + pair.second];
            const uint64_t count = info.itemCount(pair.first);
            if (idx >= count) {
                const daeString id = info.sources()[pair.first]->getID();
                TVXIO_LOG_ERROR("[Deindexer] Source %s: index %llu out of bounds (%llu)", id ? id : "",
                                static_cast<unsigned long long>(idx), static_cast<unsigned long long>(count));
                // The tuple has not reached the set yet, so removing it leaves no dangling
                // pointer. Tuples accepted earlier stay.
                tuples_.pop_back();
                return false;
            }
            pair.second = idx;
        }
        const uint64_t v = values[base + static_cast<uint64_t>(verticesOffset)];
        if (v >= verticesCount) {
            TVXIO_LOG_ERROR("[Deindexer] Vertices %s: index %llu -> %llu out of bounds (%llu)",
                            verticesID ? verticesID : "", static_cast<unsigned long long>(base),
                            static_cast<unsigned long long>(v), static_cast<unsigned long long>(verticesCount));
            tuples_.pop_back();
            return false;
        }
        tuple.vertexIndex = v;
        const uint64_t before = byNewIndex_.size();
        const uint64_t index = insertVertex(&tuple, merge);
        // An unchanged count means that an equivalent tuple was there and nothing points to this
        // one, so its storage is given back.
        if (byNewIndex_.size() == before) tuples_.pop_back();
        out.push_back(index);
    }
    return true;
}

void GenericVertexSet::applyDeindexing(const MeshSourceInfo& info, const SourcePairMap& pairs,
                                       const std::vector<SourcePair*>& vertexPairs, bool targetOnly) const {
    // Resolves each rank to its pair once, instead of a map lookup for every index. Null marks a
    // source without a pair, whose indices are skipped below.
    std::vector<SourcePair*> byRank(info.sources().size(), nullptr);
    for (size_t r = 0; r < byRank.size(); ++r) {
        auto it = pairs.find(info.sources()[r]);
        if (it != pairs.end()) byRank[r] = it->second.get();
    }
    for (size_t k = 0; k < byNewIndex_.size(); ++k) {
        const GenericVertexIndexes& tuple = *byNewIndex_[k];
        if (!targetOnly) {
            // A tuple lists only the sources its primitives used. For any other source nothing is
            // written at new index k here.
            for (const auto& [rank, index] : tuple.pairs)
                if (rank < byRank.size() && byRank[rank]) byRank[rank]->transpose(index, k);
        }
        for (SourcePair* pair : vertexPairs) pair->transpose(tuple.vertexIndex, k);
    }
}
