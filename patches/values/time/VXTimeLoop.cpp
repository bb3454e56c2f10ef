/*
 * Sets the default time range, 0 to 1, and turns a run's index into its time.
 */
#include "patches/values/time/VXTimeLoop.h"

VX_REGISTER_PATCH_CLASS(VXTimeLoop)

bool VXTimeLoop::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXIterator::initWithIdentifier(identifier)) return false;
    inputStart->setMinDoubleValue(0);
    inputStart->setDoubleValue(0);
    inputEnd->setMinDoubleValue(0);
    inputEnd->setDoubleValue(1);
    return true;
}

double VXTimeLoop::iterationTime(uint64_t index, uint64_t count, double) const {
    const double start = inputStart->doubleValue();
    const double end = inputEnd->doubleValue();
    // One run would divide 0 by 0, so it takes 0.5 directly: start 2 and end 6 give 4.
    const double fraction =
        count == 1 ? 0.5 : inputInterpolation->interpolate(static_cast<double>(index) / static_cast<double>(count - 1));
    return start + fraction * (end - start);
}
