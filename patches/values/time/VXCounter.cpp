/*
 * Keeps one entry of last signal levels and count per iteration, while all iterations write the
 * same output port. For that reason execute and nextExecutionTime compare the port with the entry
 * of the current iteration.
 */
#include "patches/values/time/VXCounter.h"

#include <limits>

#include "patches/common/VXPerIteration.h"

VX_REGISTER_PATCH_CLASS(VXCounter)

bool VXCounter::setup(VXContext* context) {
    if (!VXPatch::setup(context)) return false;
    outputCount->setIndexValue(0);
    return true;
}

void VXCounter::enable(VXContext* context) {
    VXPatch::enable(context);
    entries_.assign(entries_.size(), Entry());
}

bool VXCounter::execute(VXContext* context, double, const KsDictionary&) {
    Entry& e = VXIterationEntry(entries_, VXCurrentIteration(context));
    const bool up = inputSignal->booleanValue();
    const bool down = inputSignalDown->booleanValue();
    const bool reset = inputSignalReset->booleanValue();
    if (reset && !e.lastReset) {
        e.count = 0;
        outputCount->setIndexValue(0);
        // Forgetting the levels makes a signal still held high count as a new edge below: a reset
        // with the up signal high ends at 1.
        e.lastUp = false;
        e.lastDown = false;
    }
    int step = up && !e.lastUp ? 1 : 0;
    e.lastUp = up;
    // Overwrites an up step: with both edges at a count of 5 the result is 4.
    if (down && !e.lastDown) step = -1;
    e.lastDown = down;
    if (step > 0 && e.count < std::numeric_limits<uint32_t>::max()) ++e.count;
    if (step < 0 && e.count > 0) --e.count;
    if (outputCount->indexValue() != e.count) outputCount->setIndexValue(e.count);
    e.lastReset = reset;
    return true;
}

double VXCounter::nextExecutionTime(VXContext* context, double time, const KsDictionary&) {
    if (_executionInfo()->inputsChanged) return time;
    const uint64_t i = VXCurrentIteration(context);
    // An iteration without an entry has counted nothing yet.
    const uint32_t count = i < entries_.size() ? entries_[i].count : 0;
    return outputCount->indexValue() == count ? std::numeric_limits<double>::infinity() : time;
}
