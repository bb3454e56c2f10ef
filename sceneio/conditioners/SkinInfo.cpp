/*
 * Splits the flat weight lists of a skin into one run of values per old vertex, then rebuilds them
 * run by run in the order the caller asks for. The constructor finds where each run starts and
 * stops at the first mismatch, leaving a problem text. AppendIndex copies runs into private
 * buffers, and commit puts these buffers in place of the document's lists.
 */
#include "sceneio/conditioners/SkinInfo.h"

#include "platform/Ks/core/KsFormat.h"
#include "sceneio/conditioners/detail/ColladaAccess.h"

using namespace ColladaDOM141;

SkinInfo::SkinInfo(domSkin::domVertex_weights* vw, uint64_t perInfluence)
    : valuesPerInfluence(perInfluence), vertexWeights(vw) {
    if (!vw) {
        problem_ = "it has no <vertex_weights>";
        return;
    }
    const domListOfUInts* vcount = vw->getVcount() ? &vw->getVcount()->getValue() : nullptr;
    const domListOfInts* v = vw->getV() ? &vw->getV()->getValue() : nullptr;
    vertexCount = vcount ? vcount->getCount() : 0;
    counts.reserve(vertexCount);
    starts.reserve(vertexCount);
    const uint64_t have = v ? v->getCount() : 0;
    uint64_t next = 0;
    for (uint64_t i = 0; i < vertexCount; ++i) {
        // With 2 values per influence and a vcount of 2, 1, the runs start at 0 and 4 and next
        // ends at 6.
        const uint64_t c = (*vcount)[i];
        // Overflow-checked: c x valuesPerInfluence values must still fit in what <v> holds.
        if (perInfluence != 0 && c > (have - next) / perInfluence) {
            problem_ = KsFormat("its <vcount> asks for more than the %llu values of its <v>",
                                static_cast<unsigned long long>(have));
            return;
        }
        counts.push_back(c);
        starts.push_back(next);
        next += c * perInfluence;
    }
    // Only a surplus in <v> can get here, since the loop stops on a shortage.
    if (next != have) {
        problem_ = KsFormat("its <v> holds %llu values, but its <vcount> asks for %llu",
                            static_cast<unsigned long long>(have), static_cast<unsigned long long>(next));
        return;
    }
    if (v && have > 0) values.assign(&(*v)[0], &(*v)[0] + have);
}

// The same old vertex may be appended again and again; each call repeats its run. Call it only on
// a valid copy: vertexCount is set before the walk, so after an early stop counts and starts may
// be shorter.
void SkinInfo::AppendIndex(uint64_t i) {
    if (i >= vertexCount) return;
    newVcount_.push_back(counts[i]);
    const uint64_t n = counts[i] * valuesPerInfluence;
    newV_.insert(newV_.end(), values.begin() + static_cast<ptrdiff_t>(starts[i]),
                 values.begin() + static_cast<ptrdiff_t>(starts[i] + n));
}

void SkinInfo::commit() {
    if (!vertexWeights) return;
    if (!vertexWeights->getVcount()) vertexWeights->add("vcount");
    if (!vertexWeights->getV()) vertexWeights->add("v");
    detail::colladaAssign(vertexWeights->getVcount()->getValue(), newVcount_);
    detail::colladaAssign(vertexWeights->getV()->getValue(), newV_);
    vertexWeights->setCount(newCount_);
}
