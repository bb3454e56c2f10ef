/*
 * Numbers the distinct vertices of a mesh whose primitives share one input layout, then copies
 * source items into that numbering. parseInputsAndP runs first, once for each index list: it
 * checks every index against the counts in MeshSourceInfo and turns each vertex into a new index
 * through insertVertex. The set carries over from one list to the next, so equal vertices of
 * different primitives share a new index. applyDeindexing comes last and replays the stored tuples
 * into the source pairs, relying on the index order that parsing used.
 */
#include "sceneio/conditioners/FixedVertexSet.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "sceneio/conditioners/MeshSourceInfo.h"
#include "sceneio/conditioners/SourcePair.h"
#include "sceneio/conditioners/detail/ColladaAccess.h"
#include "sceneio/core/TVXIOLog.h"

using namespace ColladaDOM141;

namespace {

// Fibonacci hashing spreads the tuple hash (a plain sum) over the table.
inline size_t slotOf(uint64_t hash, unsigned shift) {
    // The top bits of the product pick the slot, so shift must be 64 minus the log2 of the slot
    // count: 60 for 16 slots gives 0 to 15.
    return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift);
}

}  // namespace

// The returned tuple points into pool_, so it is valid only until the next insertion or
// reservation moves that array.
FixedVertexIndexes FixedVertexSet::tuple(size_t k) const {
    FixedVertexIndexes t;
    t.vertexIndex = vertexIndexes_[k];
    t.newIndex = k;
    t.count = width_;
    t.indices = pool_.data() + k * width_;
    return t;
}

void FixedVertexSet::allocate(size_t n, size_t width) {
    // The first call fixes the width for the life of the set. A later width is ignored, because
    // the tuples already in pool_ are found by multiplying with width_.
    if (!widthSet_) {
        width_ = width;
        widthSet_ = true;
    }
    vertexIndexes_.reserve(vertexIndexes_.size() + n);
    pool_.reserve(pool_.size() + n * width_);
    // Twice the number of tuples keeps the table at most half full even if all n turn out to be
    // new, which spares rehashing during the inserts.
    const size_t wanted = (vertexIndexes_.size() + n) * 2;
    if (wanted > slots_.size()) rehash(wanted);
}

void FixedVertexSet::rehash(size_t wanted) {
    size_t slots = 16;
    unsigned shift = 60;
    // Slot count and shift move together: wanted 100 ends at 128 slots and shift 57.
    while (slots < wanted) {
        slots <<= 1;
        --shift;
    }
    if (slots <= slots_.size()) return;
    slots_.assign(slots, 0);
    shift_ = shift;
    const size_t mask = slots - 1;
    FixedVertexIndexes::Hash hash;
    // Stored tuples are known to differ, so reinserting them needs a free slot but no comparison.
    // Tuple numbers do not change, so new indexes already handed out stay valid.
    for (size_t k = 0; k < vertexIndexes_.size(); ++k) {
        size_t s = slotOf(hash(tuple(k)), shift_);
        while (slots_[s]) s = (s + 1) & mask;
        slots_[s] = static_cast<uint32_t>(k + 1);
    }
}

uint64_t FixedVertexSet::insertVertex(uint64_t vertexIndex, const uint64_t* indices) {
    // Growth must come before the slot is computed, since it changes both mask and shift_. With 16
    // slots the ninth tuple asks for 18 and the table grows to 32. This also creates the table
    // when allocate was not called.
    if ((vertexIndexes_.size() + 1) * 2 > slots_.size()) rehash((vertexIndexes_.size() + 1) * 2);
    FixedVertexIndexes candidate;
    candidate.vertexIndex = vertexIndex;
    candidate.count = width_;
    candidate.indices = indices;
    const size_t mask = slots_.size() - 1;
    size_t s = slotOf(FixedVertexIndexes::Hash()(candidate), shift_);
    FixedVertexIndexes::Equal equal;
    // The probe ends because at least half of the slots are empty. An entry is the tuple number
    // plus one, hence the subtraction.
    while (uint32_t entry = slots_[s]) {
        if (equal(tuple(entry - 1), candidate)) return entry - 1;
        s = (s + 1) & mask;
    }
    const size_t k = vertexIndexes_.size();
    vertexIndexes_.push_back(vertexIndex);
    // The indices must not point into pool_ itself, as this insertion may reallocate it.
    pool_.insert(pool_.end(), indices, indices + width_);
    slots_[s] = static_cast<uint32_t>(k + 1);
    return k;
}

bool FixedVertexSet::parseInputsAndP(const MeshSourceInfo& info, const domP& p, const domInputLocalOffset_Array&,
                                     uint32_t maxOffset, std::vector<uint64_t>& out) {
    if (info.verticesOffset < 0) {
        TVXIO_LOG_ERROR("[Deindexer] Found a mesh element without a <vertices> element in its inputs");
        return false;
    }
    const uint64_t stride = uint64_t(maxOffset) + 1;
    const domListOfUInts& values = p.getValue();
    // Integer division drops an incomplete last vertex: 14 values at stride 3 give 4 vertices.
    const uint64_t n = values.getCount() / stride;
    if (stride != info.countsByOffset.size()) {
        TVXIO_LOG_ERROR("[Deindexer] Found a mesh element whose inputs do not match the layout of its mesh");
        return false;
    }
    // Slots hold the tuple number plus one in 32 bits. The test assumes that all n vertices are
    // new, so no insertion below can overflow an entry.
    if (vertexIndexes_.size() + n >= std::numeric_limits<uint32_t>::max()) {
        TVXIO_LOG_ERROR("[Deindexer] Too many vertices in one mesh");
        return false;
    }
    out.reserve(out.size() + n);
    allocate(n, stride - 1);
    const size_t verticesOffset = static_cast<size_t>(info.verticesOffset);
    std::vector<uint64_t> indices(width_);
    const daeString verticesID = info.mesh && info.mesh->getVertices() ? info.mesh->getVertices()->getID() : nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t base = i * stride;
        const uint64_t v = values[base + verticesOffset];
        if (v >= info.verticesCount) {
            TVXIO_LOG_ERROR("[Deindexer] Vertices %s: index %llu -> %llu out of bounds (%llu)",
                            verticesID ? verticesID : "", static_cast<unsigned long long>(base),
                            static_cast<unsigned long long>(v), static_cast<unsigned long long>(info.verticesCount));
            // A failure part way leaves the vertices read so far in both the set and out.
            return false;
        }
        size_t j = 0;
        for (uint64_t k = 0; k < stride; ++k) {
            if (k == verticesOffset) continue;
            const uint64_t x = values[base + k];
            if (x >= info.countsByOffset[k]) {
                TVXIO_LOG_ERROR("[Deindexer] Input %d: index %llu out of bounds (%llu)", static_cast<int>(k),
                                static_cast<unsigned long long>(x),
                                static_cast<unsigned long long>(info.countsByOffset[k]));
                return false;
            }
            // The remaining indices close up over the VERTEX one, matching the slots of
            // sourcesByOffset. With verticesOffset 1, the values 7 4 9 give v = 4 and the indices
            // 7 and 9.
            indices[j++] = x;
        }
        out.push_back(insertVertex(v, indices.data()));
    }
    return true;
}

void FixedVertexSet::applyDeindexing(const MeshSourceInfo& info, const SourcePairMap& pairs,
                                     const std::vector<SourcePair*>& vertexPairs, bool targetOnly) const {
    // One pair per slot, null where the slot's source has no pair, so that slot j stays index j.
    std::vector<SourcePair*> offsetPairs(info.sourcesByOffset.size(), nullptr);
    for (size_t j = 0; j < info.sourcesByOffset.size(); ++j) {
        auto it = pairs.find(info.sourcesByOffset[j]);
        if (it != pairs.end()) offsetPairs[j] = it->second.get();
    }
    // An unused set still has width_ 0, and the minimum keeps j within both the tuple and the
    // slots.
    const size_t width = std::min<size_t>(width_, offsetPairs.size());
    for (size_t k = 0; k < size(); ++k) {
        // With targetOnly just the pairs of the <vertices> inputs are filled, by position index;
        // the sources at the other offsets are left out.
        if (!targetOnly) {
            const uint64_t* indices = pool_.data() + k * width_;
            for (size_t j = 0; j < width; ++j)
                if (offsetPairs[j]) offsetPairs[j]->transpose(indices[j], k);
        }
        for (SourcePair* pair : vertexPairs) pair->transpose(vertexIndexes_[k], k);
    }
}
