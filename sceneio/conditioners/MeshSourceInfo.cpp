/*
 * Gathers what the two vertex sets need to know about a mesh and decides which of them can be
 * used. The constructor does all the work: it ranks and counts the sources, takes the layout of
 * the first primitive as the reference, then compares each further primitive with it. The first
 * mismatch clears fixedLayout and ends the comparison. Source ranks, item counts and verticesCount
 * are set before that loop, so the generic set can rely on them either way.
 */
#include "sceneio/conditioners/MeshSourceInfo.h"

#include <string>

#include "sceneio/conditioners/detail/ColladaAccess.h"
#include "sceneio/core/TVXIOLog.h"

using namespace ColladaDOM141;

// The item count of the POSITION source of <vertices>, or 0 when it has none.
uint64_t positionCount(domVertices* vertices) {
    // Stays silent when there is no POSITION input, unlike getVerticesCount, because it runs for
    // each mesh with a <vertices>, whatever its layout.
    domInputLocal_Array& inputs = vertices->getInput_array();
    for (size_t i = 0; i < inputs.getCount(); ++i) {
        daeString semantic = inputs[i]->getSemantic();
        if (semantic && std::string(semantic) == "POSITION")
            return detail::colladaSourceItemCount(
                daeSafeCast<domSource>(detail::colladaResolve(inputs[i]->getSource())));
    }
    return 0;
}

uint64_t getVerticesCount(domVertices* vertices) {
    if (vertices) {
        // The first POSITION input decides, even if later ones exist. A null <vertices> ends at
        // the same log message and count of 0 as one without such an input.
        domInputLocal_Array& inputs = vertices->getInput_array();
        for (size_t i = 0; i < inputs.getCount(); ++i) {
            daeString semantic = inputs[i]->getSemantic();
            if (semantic && std::string(semantic) == "POSITION") {
                domSource* source = daeSafeCast<domSource>(detail::colladaResolve(inputs[i]->getSource()));
                return detail::colladaSourceItemCount(source);
            }
        }
    }
    TVXIO_LOG_ERROR("[Deindexer] Found a vertices element without a POSITION source");
    return 0;
}

namespace {

// Whether the inputs use the offsets 0 to n - 1, each exactly once.
bool offsetsAreDense(const domInputLocalOffset_Array& inputs) {
    const size_t n = inputs.getCount();
    std::vector<bool> used(n, false);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t offset = inputs[i]->getOffset();
        // n distinct offsets below n must cover 0 to n - 1, so no separate test for gaps is
        // needed. Offsets 0 2 1 pass, 0 0 1 fail on the repeat, and 0 1 3 fail because 3 is not
        // below 3.
        if (offset >= n || used[offset]) return false;
        used[offset] = true;
    }
    return true;
}

}  // namespace

MeshSourceInfo::MeshSourceInfo(domMesh* m) : mesh(m) {
    if (!mesh) return;
    domSource_Array& sources = mesh->getSource_array();
    sourceCount = sources.getCount();
    sourceCounts.reserve(sourceCount);
    for (size_t i = 0; i < sources.getCount(); ++i) {
        domSource* source = sources[i];
        domAccessor* accessor = detail::colladaAccessor(source);
        // This is the count as the document declares it; bounds checks use itemCounts_ instead,
        // which is limited by the values present.
        sourceCounts.push_back(accessor ? accessor->getCount() : 0);
        // The rank is the size before the push below, so these two lines must keep their order.
        ranks_.emplace(source, sources_.size());
        sources_.push_back(source);
        itemCounts_.push_back(detail::colladaSourceItemCount(source));
    }

    domVertices* ownVertices = mesh->getVertices();
    // The generic path needs the count too when the layout check below stops early (inputs that
    // share an offset, as single-index documents have them).
    if (ownVertices) verticesCount = positionCount(ownVertices);
    // Holds until disproved, so a mesh without primitives keeps it. When it ends up false,
    // sourcesByOffset and countsByOffset may be empty or partly filled and must not be used.
    fixedLayout = true;
    bool first = true;
    for (const detail::ColladaPrimitive& primitive : detail::colladaPrimitives(mesh)) {
        const domInputLocalOffset_Array& inputs = *primitive.inputs;
        const size_t n = inputs.getCount();
        const bool firstElement = first;
        if (first) {
            first = false;
            if (n == 0 || !offsetsAreDense(inputs)) {
                fixedLayout = false;
                break;
            }
            // One slot fewer than inputs, since the VERTEX input has none.
            sourcesByOffset.assign(n - 1, nullptr);
            // An input that resolves to neither a source nor a <vertices> keeps count 0, so the
            // fixed set rejects every index at its offset as out of bounds.
            countsByOffset.assign(n, 0);
            // The VERTEX input has to be found in a pass of its own: the slot of every source
            // depends on verticesOffset, and inputs may come in any order. It is recognized by its
            // target, not by its semantic.
            for (size_t i = 0; i < n; ++i) {
                daeElement* target = detail::colladaResolve(inputs[i]->getSource());
                if (target && target == ownVertices) {
                    verticesOffset = static_cast<int32_t>(inputs[i]->getOffset());
                    verticesCount = getVerticesCount(ownVertices);
                    countsByOffset[verticesOffset] = verticesCount;
                }
            }
        } else if (n != countsByOffset.size()) {
            fixedLayout = false;
            break;
        }
        // Only the first primitive can stop here, as the offset stays set once found.
        if (verticesOffset == -1) {
            TVXIO_LOG_ERROR("No source referencing the <vertices> element found");
            fixedLayout = false;
            break;
        }
        for (size_t i = 0; i < n && fixedLayout; ++i) {
            const uint64_t offset = inputs[i]->getOffset();
            daeElement* target = detail::colladaResolve(inputs[i]->getSource());
            if (domSource* source = daeSafeCast<domSource>(target)) {
                // A source of another mesh has no pair here: only the generic path can refuse it.
                if (offset >= n || offset == static_cast<uint64_t>(verticesOffset) || rankOf(source) < 0) {
                    fixedLayout = false;
                    break;
                }
                // Closes the gap left by the VERTEX offset: with verticesOffset 1, offset 0 takes
                // slot 0 and offset 2 takes slot 1.
                const size_t slot = offset > static_cast<uint64_t>(verticesOffset) ? offset - 1 : offset;
                if (firstElement) {
                    if (sourcesByOffset[slot]) {
                        fixedLayout = false;  // two inputs share an offset
                        break;
                    }
                    sourcesByOffset[slot] = source;
                    // Counts are indexed by offset and sources by slot, so the two arrays are one
                    // apart above verticesOffset.
                    countsByOffset[offset] = itemCounts_[rankOf(source)];
                } else if (sourcesByOffset[slot] != source) {
                    fixedLayout = false;
                    break;
                }
            } else if (daeSafeCast<domVertices>(target)) {
                // A later primitive may not move the VERTEX input to another offset, nor refer to
                // the <vertices> of another mesh.
                if (target != ownVertices || offset != static_cast<uint64_t>(verticesOffset)) fixedLayout = false;
            }
        }
        if (!fixedLayout) break;
    }
}

int64_t MeshSourceInfo::rankOf(const daeElement* source) const {
    auto it = ranks_.find(source);
    return it == ranks_.end() ? -1 : static_cast<int64_t>(it->second);
}
