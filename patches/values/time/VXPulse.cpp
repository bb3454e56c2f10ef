/*
 * Detects edges by comparing the input with the signal stored for the current iteration. execute()
 * stores the new signal after the comparison, and nextExecutionTime() asks for a run when the
 * input differs from it or a pulse is still on.
 */
#include "patches/values/time/VXPulse.h"

#include <limits>

#include "patches/common/VXPerIteration.h"

VX_REGISTER_PATCH_CLASS(VXPulse)

bool VXPulse::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputMode->setMaxIndexValue(2);
    return true;
}

void VXPulse::enable(VXContext* context) {
    VXPatch::enable(context);
    // Starting from false makes a signal that is already true at enabling count as a rising edge.
    lastSignal_.assign(lastSignal_.size(), 0);
    inputSignal_.assign(inputSignal_.size(), 0);
}

bool VXPulse::execute(VXContext* context, double, const KsDictionary&) {
    const uint64_t i = VXCurrentIteration(context);
    const bool s = inputSignal->booleanValue();
    uint8_t& last = VXIterationEntry<uint8_t>(lastSignal_, i);
    VXIterationEntry<uint8_t>(inputSignal_, i) = s;
    bool pulse = false;
    switch (inputMode->indexValue()) {
        case 0: pulse = s && !last; break;
        case 1: pulse = last && !s; break;
        case 2: pulse = s != static_cast<bool>(last); break;
        default: break;
    }
    last = s;
    outputSignal->setBooleanValue(pulse);
    return true;
}

double VXPulse::nextExecutionTime(VXContext* context, double time, const KsDictionary&) {
    const uint64_t i = VXCurrentIteration(context);
    const bool seen = i < inputSignal_.size() && inputSignal_[i];
    // A pulse that is on needs one more run, which sets the output back to false.
    if (inputSignal->booleanValue() != seen || outputSignal->booleanValue()) return time;
    return std::numeric_limits<double>::infinity();
}
