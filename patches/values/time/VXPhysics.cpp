/*
 * Carries numbers on by inertia. On each run execute() takes the record of the current iteration,
 * updates a position and speed for each numbered input and writes the matching output. With
 * sampling on, speeds are measured from the input changes; with it off, they are damped and
 * applied. nextExecutionTime() compares the same record with the inputs to decide whether another
 * run is due. setNumberOfInputs() adds or removes ports in pairs and clears the records, which
 * entry() sizes again on the next run.
 */
#include "patches/values/time/VXPhysics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "patches/common/VXNumberedPortAttributes.h"
#include "patches/common/VXPerIteration.h"
#include "platform/Ks/core/KsFormat.h"

VX_REGISTER_PATCH_CLASS(VXPhysics)

namespace {

constexpr double kStep = 0.033;

}  // namespace

void VXPhysics::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor count;
        count.get = [](const KsObject& o) {
            return KsValue(static_cast<const VXPhysics&>(o).numberOfInputs(), KsNumberType::UInt64);
        };
        count.set = [](KsObject& o, const KsValue& v) {
            // A negative count becomes 0 before the cast, which would otherwise turn -1 into a
            // huge unsigned number and so into 16 ports; the setter then raises 0 to 1.
            const int64_t n = v.integerValue();
            static_cast<VXPhysics&>(o).setNumberOfInputs(n < 0 ? 0 : static_cast<uint64_t>(n));
        };
        KsProperties<VXPhysics>(VXPhysics::staticClass()).add("numberOfInputs", count);
        return true;
    }();
    (void)defined;
}

bool VXPhysics::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputFriction->setDoubleValue(1);
    setNumberOfInputs(1);
    return numberOfInputs() == 1;
}

void VXPhysics::setNumberOfInputs(uint64_t count) {
    const uint64_t n = std::clamp<uint64_t>(count, 1, 16);
    if (n == inputValues_.size()) return;
    pauseNotifications();
    struct Resume {
        VXPhysics* patch;
        ~Resume() { patch->resumeNotifications(); }
    } resume{this};
    const std::optional<KsDictionary> xml = xmlAttributes();
    const KsDictionary* values = xml ? xml->findDict("_valueAttributes") : nullptr;
    while (inputValues_.size() < n) {
        const uint64_t number = inputValues_.size() + 1;
        auto* input = ksCast<VXNumberPort>(
            createInputWithPortClass(VXNumberPort::staticClass(), KsFormat("input_%i", number),
                                     VXNumberedPortAttributes(values, "inputName", "inputDescription", number), nullptr,
                                     static_cast<size_t>(number)));
        auto* output = ksCast<VXNumberPort>(
            createOutputWithPortClass(VXNumberPort::staticClass(), KsFormat("output_%i", number),
                                      VXNumberedPortAttributes(values, "outputName", "outputDescription", number)));
        if (!input || !output) break;
        inputValues_.push_back(input);
        outputValues_.push_back(output);
    }
    while (inputValues_.size() > n) {
        deleteInputForKey(inputValues_.back()->key().value_or(std::string()));
        deleteOutputForKey(outputValues_.back()->key().value_or(std::string()));
        inputValues_.pop_back();
        outputValues_.pop_back();
    }
    // Keeps the number of iterations but drops their motion; the vectors of the fresh entries stay
    // empty until entry() sizes them to the new count.
    entries_.assign(std::max<size_t>(entries_.size(), 1), Entry());
    stateUpdated();
}

bool VXPhysics::setup(VXContext* context) {
    entries_.assign(entries_.size(), Entry());
    return VXPatch::setup(context);
}

VXPhysics::Entry& VXPhysics::entry(VXContext* context) {
    Entry& e = VXIterationEntry(entries_, VXCurrentIteration(context));
    const size_t n = inputValues_.size();
    if (e.pos.size() != n) {
        e.pos.assign(n, 0);
        e.inputPos.assign(n, 0);
        e.speed.assign(n, 0);
    }
    return e;
}

bool VXPhysics::execute(VXContext* context, double t, const KsDictionary&) {
    Entry& e = entry(context);
    double p = e.time;
    e.time = t;
    if (!e.initialized) {
        e.initialized = true;
        p = t;
        for (size_t k = 0; k < inputValues_.size(); ++k) e.pos[k] = e.inputPos[k] = inputValues_[k]->doubleValue();
    }
    // The interval was stored by the previous run. It is 0 after a first run with sampling on,
    // where p equals t, and is then replaced by the step, since it divides below.
    const double dt = e.dt != 0 ? e.dt : kStep;
    const double F = inputFriction->doubleValue();
    const bool S = inputSampling->booleanValue();
    for (size_t k = 0; k < inputValues_.size(); ++k) {
        const double x = inputValues_[k]->doubleValue();
        if (S) {
            // When sampling has just begun, the old position is moved to the input, so the jump
            // between them does not count as speed.
            if (!e.savSample) {
                e.speed[k] = 0;
                e.pos[k] = e.inputPos[k] = x;
            }
            // Averages the old speed with the new one: from speed 0, an input going from 1 to
            // 1.066 gives 0.5 * 0.066 / 0.033 = 1.
            e.speed[k] = 0.5 * e.speed[k] + 0.5 * (x - e.inputPos[k]) / kStep;
            e.inputPos[k] = x;
            e.pos[k] = x;
        } else {
            // With friction 1 and dt 0.033, 0.967 of the speed is left. From a friction of 1 / dt
            // on nothing is left, and the lower bound keeps the motion from reversing.
            const double D = std::max(0.0, 1 - F * dt);
            // The first run after sampling damps the measured speed; later runs derive the speed
            // from the input's own movement. If the input repeats the previous output, at speed 2
            // it has moved by 0.066, which gives 2 again, or 1.934 after damping with 0.967.
            e.speed[k] = e.savSample ? e.speed[k] * D : (x - e.inputPos[k]) * D / dt;
            e.inputPos[k] = x;
            e.needRedraw = std::fabs(e.speed[k]) >= 0.03;
            e.pos[k] = x + e.speed[k] * kStep;
        }
        outputValues_[k]->setDoubleValue(e.pos[k]);
    }
    e.dt = S ? t - p : kStep;
    e.savSample = S;
    return true;
}

double VXPhysics::nextExecutionTime(VXContext* context, double t, const KsDictionary&) {
    const uint64_t i = VXCurrentIteration(context);
    if (i >= entries_.size() || !entries_[i].initialized) return t;
    const Entry& e = entry(context);
    if (e.needRedraw || inputSampling->booleanValue() || inputSampling->wasUpdated()) return t;
    // The negated comparison also holds for a NaN speed, which therefore asks for another run
    // instead of counting as rest.
    for (size_t k = 0; k < inputValues_.size(); ++k)
        if (inputValues_[k]->doubleValue() != e.inputPos[k] || !(e.speed[k] == 0)) return t;
    return std::numeric_limits<double>::infinity();
}

std::optional<KsDictionary> VXPhysics::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    const std::vector<GFPort*> inputs(inputValues_.begin(), inputValues_.end());
    if (!saveCustomInputPortStates(inputs, *state)) return std::nullopt;
    return state;
}

bool VXPhysics::setState(const KsDictionary& state) {
    // The base goes first, so that the port list below includes any change of count made there.
    // The ports are restored even if the base reports failure.
    const bool ok = VXPatch::setState(state);
    const std::vector<GFPort*> inputs(inputValues_.begin(), inputValues_.end());
    return restoreCustomInputPortStates(inputs, state) && ok;
}
