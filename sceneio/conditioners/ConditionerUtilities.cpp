/*
 * Works out two things from COLLADA input lists: how far the index offsets of a primitive reach,
 * and which geometries a morph blends. The morph lookup follows a chain from the MORPH_TARGET
 * input to its source, that source's accessor and the array behind the accessor, and gives up at
 * the first broken link. The array may hold IDREFs, which resolve by themselves, or names, which
 * are searched for in the document. Both branches require each entry they read to be a geometry.
 */
#include "sceneio/conditioners/ConditionerUtilities.h"

#include <algorithm>
#include <limits>
#include <string>

#include "sceneio/conditioners/detail/ColladaAccess.h"
#include "sceneio/core/TVXIOLog.h"

using namespace ColladaDOM141;

// With offsets 0, 1 and 1 the result is 1, so each vertex takes 2 indices: inputs that share an
// offset share an index.
uint32_t getMaxOffset(const domInputLocalOffset_Array& inputs) {
    uint64_t maxOffset = 0;
    for (size_t i = 0; i < inputs.getCount(); ++i) maxOffset = std::max<uint64_t>(maxOffset, inputs[i]->getOffset());
    return static_cast<uint32_t>(std::min<uint64_t>(maxOffset, std::numeric_limits<uint32_t>::max()));
}

namespace {

const char* const kTargetMissing = "Found a morph target which does not exist or is not a geometry, ignoring the morph";

// The number of entries of an array to read: its `count` attribute, bounded by its values.
uint64_t entriesToRead(uint64_t countAttribute, size_t values) {
    // A count of 5 over 3 values reads 3 with a warning, while a count of 2 over 3 values reads 2.
    // Bounding here, before the callers reserve, also keeps an oversized count from asking for a
    // huge allocation.
    if (countAttribute > values) {
        TVXIO_LOG_WARNING("The count attribute of a morph target array (%llu) exceeds its %llu values",
                          static_cast<unsigned long long>(countAttribute), static_cast<unsigned long long>(values));
        return values;
    }
    return countAttribute;
}

}  // namespace

bool getMorphTargets(domMorph* morph, std::vector<domGeometry*>& targets) {
    if (!morph) return false;
    domInputLocal* targetInput = nullptr;
    if (domMorph::domTargets* list = morph->getTargets()) {
        domInputLocal_Array& inputs = list->getInput_array();
        for (size_t i = 0; i < inputs.getCount(); ++i) {
            daeString semantic = inputs[i]->getSemantic();
            // The loop does not stop at a match, so with several MORPH_TARGET inputs the last one
            // is used.
            if (semantic && std::string(semantic) == "MORPH_TARGET") targetInput = inputs[i];
        }
    }
    if (!targetInput) {
        TVXIO_LOG_WARNING("Targets input missing in a <morph> element, ignoring the morph");
        return false;
    }
    domSource* source = daeSafeCast<domSource>(detail::colladaResolve(targetInput->getSource()));
    if (!source) {
        TVXIO_LOG_WARNING("Invalid <input> in a <morph> element, ignoring the morph");
        return false;
    }
    domAccessor* accessor = detail::colladaAccessor(source);
    if (!accessor) {
        TVXIO_LOG_WARNING("Invalid morph, targets accessor missing, ignoring the morph.");
        return false;
    }
    daeElement* array = detail::colladaResolve(accessor->getSource());
    if (domIDREF_array* ids = daeSafeCast<domIDREF_array>(array)) {
        const xsIDREFS& values = ids->getValue();
        const uint64_t n = entriesToRead(ids->getCount(), values.getCount());
        targets.reserve(targets.size() + n);
        for (uint64_t i = 0; i < n; ++i) {
            // One bad entry rejects the whole morph; skipping it would shift the later targets
            // against the morph's weights, which match by position.
            domGeometry* g = daeSafeCast<domGeometry>(values[i].getElement());
            if (!g) {
                TVXIO_LOG_WARNING(kTargetMissing);
                return false;
            }
            targets.push_back(g);
        }
        return true;
    }
    if (domName_array* names = daeSafeCast<domName_array>(array)) {
        const domListOfNames& values = names->getValue();
        const uint64_t n = entriesToRead(names->getCount(), values.getCount());
        targets.reserve(targets.size() + n);
        daeDocument* document = morph->getDocument();
        // Without a root no name can be found, so the first entry read fails the morph; an array
        // with no entries still succeeds.
        daeElement* root = document ? document->getDomRoot() : nullptr;
        for (uint64_t i = 0; i < n; ++i) {
            const char* name = values[i];
            daeElement* found = nullptr;
            if (name && root) {
                // The name is first taken as an element name, then as an ID.
                found = root->getDescendant(name);
                if (!found) found = morph->getDAE()->getDatabase()->idLookup(name, document);
            }
            domGeometry* g = daeSafeCast<domGeometry>(found);
            if (!g) {
                TVXIO_LOG_WARNING(kTargetMissing);
                return false;
            }
            targets.push_back(g);
        }
        return true;
    }
    // An array reference that resolves to nothing also ends here, since both casts then give null.
    TVXIO_LOG_WARNING("We only support name arrays and IDREF arrays for morph targets for now, ignoring the morph");
    return false;
}
