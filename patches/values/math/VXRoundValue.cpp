/*
 * Writes three roundings of one input at each execution; −2.5 gives −3, −3 and −2.
 */
#include "patches/values/math/VXRoundValue.h"

#include <cmath>

VX_REGISTER_PATCH_CLASS(VXRoundValue)

bool VXRoundValue::execute(VXContext*, double, const KsDictionary&) {
    const double v = inputValue->doubleValue();
    outputRound->setDoubleValue(std::round(v));
    outputFloor->setDoubleValue(std::floor(v));
    outputCeil->setDoubleValue(std::ceil(v));
    return true;
}
