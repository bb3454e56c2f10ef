/*
 * Passes a value through while sampling and keeps it per iteration afterwards. execute() handles
 * the reset first, then sampling, then writes the output if it differs; nextExecutionTime() makes
 * the same comparison, so an output showing another iteration's value is written again.
 */
#include "patches/values/time/VXSampleHold.h"

#include <limits>

#include "patches/common/VXPerIteration.h"

VX_REGISTER_PATCH_CLASS(VXSampleHold)

namespace {

// Held objects are compared by identity, so that an equal but new object still reaches the
// output; plain values by equality.
bool isSame(const KsValue& a, const KsValue& b) {
    if (a.isObject() || b.isObject()) return a.getIfObject() == b.getIfObject();
    return a.type() == b.type() && a == b;
}

}  // namespace

bool VXSampleHold::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputSampling->setBooleanValue(true);
    return true;
}

bool VXSampleHold::setup(VXContext* context) {
    lastResetSignal_.clear();
    value_.clear();
    return VXPatch::setup(context);
}

void VXSampleHold::cleanup(VXContext* context) {
    lastResetSignal_.clear();
    value_.clear();
    VXPatch::cleanup(context);
}

bool VXSampleHold::execute(VXContext* context, double, const KsDictionary&) {
    const uint64_t i = VXCurrentIteration(context);
    KsValue& held = VXIterationEntry(value_, i);
    const bool reset = inputResetSignal->booleanValue();
    // Relies on the held value having been fetched above: that call has grown value_ to cover i,
    // so its size is enough here.
    if (i >= lastResetSignal_.size()) lastResetSignal_.resize(value_.size(), false);
    // Only the change to true empties the value, so a reset signal that stays on does not block
    // sampling. With sampling on, the value is filled again in this same run.
    if (reset && !lastResetSignal_[i]) {
        outputValue->setRawValue(KsValue());
        held = KsValue();
    }
    lastResetSignal_[i] = reset;
    if (inputSampling->booleanValue()) held = inputSampleValue->rawValue();
    if (!isSame(held, outputValue->rawValue())) outputValue->setRawValue(held);
    return true;
}

double VXSampleHold::nextExecutionTime(VXContext* context, double time, const KsDictionary&) {
    const uint64_t i = VXCurrentIteration(context);
    if (_executionInfo()->inputsChanged || i >= value_.size()) return time;
    return isSame(value_[i], outputValue->rawValue()) ? std::numeric_limits<double>::infinity() : time;
}
