#pragma once
// The Coherencytest members that read input arrays of either kind, for its sources.

#include <limits>
#include <string>

#include <dae.h>
#include <dae/daeUtils.h>
#include <dom/domCOLLADA.h>

#include "sceneio/conditioners/Coherencytest.h"

template <class Inputs>
uint64_t Coherencytest::CHECK_inputs(daeElement* element, const Inputs& inputs, const char* semantic) {
    for (size_t i = 0; i < inputs.getCount(); ++i) {
        daeString s = inputs[i]->getSemantic();
        if (s && cdom::strcasecmp(s, semantic) == 0) return 0;
    }
    // This message alone is used as it stands, not localised.
    const KsFormatArg args[] = {KsFormatArg(semantic)};
    addErrorArgs(element, kCoherencyMissingChild, "No input with the semantic \"%s\" found", false, args, 1);
    return 1;
}

template <class Inputs>
uint64_t Coherencytest::GetMaxOffsetFromInputs(const Inputs& inputs) {
    uint64_t largest = 0;
    for (size_t i = 0; i < inputs.getCount(); ++i) largest = std::max<uint64_t>(largest, inputs[i]->getOffset());
    return largest == std::numeric_limits<uint64_t>::max() ? largest : largest + 1;
}
