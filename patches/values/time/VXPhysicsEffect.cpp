/*
 * Adds one step of acceleration to each value, without keeping a speed between runs. execute()
 * reads the inputs two by two, writes one output per pair and records the plain values for the
 * current iteration. nextExecutionTime() needs that record to tell whether a value has changed
 * since, and asks for a run at once while sampling is on or an acceleration is noticeable.
 * setNumberOfInputs() keeps the input list exactly twice as long as the output list, which the 2k
 * and 2k + 1 indexing relies on.
 */
#include "patches/values/time/VXPhysicsEffect.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "patches/common/VXNumberedPortAttributes.h"
#include "patches/common/VXPerIteration.h"
#include "platform/Ks/core/KsFormat.h"

VX_REGISTER_PATCH_CLASS(VXPhysicsEffect)

namespace {

constexpr double kStep = 0.033;
// An acceleration below this moves a value by less than 1/1920000 of a step squared: at rest.
constexpr double kRestingAcceleration = 5.208333333333334e-07;

}  // namespace

void VXPhysicsEffect::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor count;
        count.get = [](const KsObject& o) {
            return KsValue(static_cast<const VXPhysicsEffect&>(o).numberOfInputs(), KsNumberType::UInt64);
        };
        count.set = [](KsObject& o, const KsValue& v) {
            // The cast would turn a negative count into a huge one and so into 32 pairs; going
            // through 0 makes it end as 1 pair.
            const int64_t n = v.integerValue();
            static_cast<VXPhysicsEffect&>(o).setNumberOfInputs(n < 0 ? 0 : static_cast<uint64_t>(n));
        };
        KsProperties<VXPhysicsEffect>(VXPhysicsEffect::staticClass()).add("numberOfInputs", count);
        return true;
    }();
    (void)defined;
}

bool VXPhysicsEffect::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    setNumberOfInputs(1);
    // The setter reports no failure itself, so the count shows whether the first pair of inputs
    // and its output were created.
    return numberOfInputs() == 1;
}

void VXPhysicsEffect::setNumberOfInputs(uint64_t count) {
    const uint64_t n = std::clamp<uint64_t>(count, 1, 32);
    // The outputs give the number of pairs; the input list holds two ports for each. An unchanged
    // count leaves the ports and the recorded values alone.
    if (n == outputValues_.size()) return;
    pauseNotifications();
    struct Resume {
        VXPhysicsEffect* patch;
        ~Resume() { patch->resumeNotifications(); }
    } resume{this};
    const std::optional<KsDictionary> xml = xmlAttributes();
    const KsDictionary* values = xml ? xml->findDict("_valueAttributes") : nullptr;
    while (outputValues_.size() < n) {
        // Pairs count from 0 here, but the attribute and output numbers from 1: the fourth pair, k
        // = 3, gets the keys "input_6", "effect_7" and "output_4".
        const uint64_t k = outputValues_.size();
        auto* value = ksCast<VXNumberPort>(
            createInputWithPortClass(VXNumberPort::staticClass(), KsFormat("input_%i", 2 * k),
                                     VXNumberedPortAttributes(values, "inputName", "inputDescription", k + 1), nullptr,
                                     static_cast<size_t>(2 * k + 1)));
        auto* effect = ksCast<VXNumberPort>(createInputWithPortClass(
            VXNumberPort::staticClass(), KsFormat("effect_%i", 2 * k + 1),
            VXNumberedPortAttributes(values, "inputEffectName", "inputEffectDescription", k + 1), nullptr,
            static_cast<size_t>(2 * k + 2)));
        auto* output = ksCast<VXNumberPort>(
            createOutputWithPortClass(VXNumberPort::staticClass(), KsFormat("output_%i", k + 1),
                                      VXNumberedPortAttributes(values, "outputName", "outputDescription", k + 1)));
        if (!value || !effect || !output) break;
        inputValues_.push_back(value);
        inputValues_.push_back(effect);
        outputValues_.push_back(output);
    }
    while (outputValues_.size() > n) {
        // The acceleration was added last and so goes first, then its value; removing whole pairs
        // from the end leaves the keys of the others unchanged.
        for (int side = 0; side < 2; ++side) {
            deleteInputForKey(inputValues_.back()->key().value_or(std::string()));
            inputValues_.pop_back();
        }
        deleteOutputForKey(outputValues_.back()->key().value_or(std::string()));
        outputValues_.pop_back();
    }
    // Only a zeroed record for the first iteration is left; those of further iterations are
    // dropped and built again as execute() reaches them.
    values_.assign(1, std::vector<double>(n, 0));
    stateUpdated();
}

bool VXPhysicsEffect::setup(VXContext* context) { return VXPatch::setup(context); }

bool VXPhysicsEffect::execute(VXContext* context, double, const KsDictionary&) {
    if (inputValues_.size() < 2) return true;
    std::vector<double>& stored = VXIterationEntry(values_, VXCurrentIteration(context));
    // A record that was just created for an iteration, or that has another length, is fitted to
    // the present number of pairs before it is written by index.
    stored.resize(outputValues_.size(), 0);
    const bool sampling = inputSampling->booleanValue();
    for (size_t k = 0; k < outputValues_.size(); ++k) {
        const double x = inputValues_[2 * k]->doubleValue();
        const double a = inputValues_[2 * k + 1]->doubleValue();
        // The step enters squared, as acceleration times time squared: a value of 10 with an
        // acceleration of 100 gives 10 + 100 * 0.033 * 0.033 = 10.1089.
        outputValues_[k]->setDoubleValue(sampling ? x : x + a * kStep * kStep);
        stored[k] = x;
    }
    return true;
}

double VXPhysicsEffect::nextExecutionTime(VXContext* context, double t, const KsDictionary&) {
    // A change of the sampling input needs a run even when it was switched off, because the
    // outputs then start to include the acceleration.
    if (inputSampling->booleanValue() || inputSampling->wasUpdated()) return t;
    const uint64_t i = VXCurrentIteration(context);
    // Looks the record up without creating one; an iteration that has none yet asks to run now.
    const std::vector<double>* stored = i < values_.size() ? &values_[i] : nullptr;
    for (size_t k = 0; k < outputValues_.size(); ++k) {
        if (std::fabs(inputValues_[2 * k + 1]->doubleValue()) > kRestingAcceleration) return t;
        const double x = inputValues_[2 * k]->doubleValue();
        if (!stored || k >= stored->size() || (*stored)[k] != x) return t;
    }
    return std::numeric_limits<double>::infinity();
}

std::optional<KsDictionary> VXPhysicsEffect::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    const std::vector<GFPort*> inputs(inputValues_.begin(), inputValues_.end());
    if (!saveCustomInputPortStates(inputs, *state)) return std::nullopt;
    return state;
}

bool VXPhysicsEffect::setState(const KsDictionary& state) {
    // The port list is taken after the base has run, so that it matches a pair count changed
    // there; the base's failure still shows in the result.
    const bool ok = VXPatch::setState(state);
    const std::vector<GFPort*> inputs(inputValues_.begin(), inputValues_.end());
    return restoreCustomInputPortStates(inputs, state) && ok;
}
