/*
 * Computes an oscillator value from the patch time and the input ports; the random waveform also
 * holds a value between runs. execute scales the result of waveform by the amplitude and adds the
 * offset. The saved state carries the seed, from which the random waveform derives its value for a
 * non-negative cycle.
 */
#include "patches/values/math/VXLFO.h"

#include <cmath>
#include <mutex>
#include <numbers>

#include "patches/values/math/VXRandomDraw.h"

VX_REGISTER_PATCH_CLASS(VXLFO)

namespace {

constexpr const char* kSeedKey = "randomSeed";

// Shared by every LFO; draws for negative cycles, which have no seeded value.
int64_t nextModuleDraw() {
    // The generator is one object for all instances, so the lock keeps concurrent draws from
    // disturbing its state.
    static std::mutex mutex;
    static VXRandomGenerator generator;
    std::lock_guard<std::mutex> lock(mutex);
    return generator.next();
}

}  // namespace

bool VXLFO::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputType->setMaxIndexValue(7);
    inputPeriod->setMinDoubleValue(0);
    inputPeriod->setDoubleValue(1);
    inputAmplitude->setMinDoubleValue(0);
    inputAmplitude->setDoubleValue(0.5);
    inputOffset->setDoubleValue(0.5);
    inputPWMRatio->setMinDoubleValue(0);
    inputPWMRatio->setMaxDoubleValue(1);
    inputPWMRatio->setDoubleValue(0.25);
    seed_ = VXRandomNewSeed();
    return true;
}

bool VXLFO::setup(VXContext* context) {
    randomTime_ = -1;
    return VXPatch::setup(context);
}

double VXLFO::waveform(double time) {
    const double period = inputPeriod->doubleValue();
    // A period of 0 stops the oscillator at its phase instead of dividing by zero. With period 2,
    // time 3 and phase 90, x is 1.5 + 0.25 = 1.75, and f, the position within the cycle, is 0.75.
    double x = period > 0 ? time / period : 0;
    x += inputPhase->doubleValue() / 360;
    const double f = x - std::floor(x);
    constexpr double kTwoPi = 2 * std::numbers::pi;
    switch (inputType->indexValue()) {
        case 0: return std::sin(kTwoPi * x);
        case 1: return std::cos(kTwoPi * x);
        // Rises from 0 to 1 at a quarter, falls to −1 at three quarters and climbs back to 0, in
        // step with the sine.
        case 2: return f <= 0.25 ? 4 * f : f >= 0.75 ? 4 * f - 4 : 2 - 4 * f;
        case 3: return f < 0.5 ? 1 : -1;
        case 4: return 2 * f - 1;
        case 5: return 1 - 2 * f;
        case 6: return f < inputPWMRatio->doubleValue() ? 1 : -1;
        default: break;
    }
    const double k = std::floor(x);
    // A time that is not finite has no cycle: like every other waveform it gives no number.
    if (!std::isfinite(k)) return std::nan("");
    // Draws only when the cycle changes. A non-negative cycle depends on just its number and the
    // seed, so jumping back in time finds the same value again.
    if (k != randomTime_) {
        const int64_t r = k >= 0 ? VXRandomSeededDraw(k, seed_) : nextModuleDraw();
        randomValue_ = 2.0 * static_cast<double>(r) / static_cast<double>(kVXRandomModulus) - 1;
        randomTime_ = k;
    }
    return randomValue_;
}

bool VXLFO::execute(VXContext*, double time, const KsDictionary&) {
    outputValue->setDoubleValue(inputOffset->doubleValue() + inputAmplitude->doubleValue() * waveform(time));
    return true;
}

double VXLFO::nextExecutionTime(VXContext*, double time, const KsDictionary&) { return time; }

std::optional<KsDictionary> VXLFO::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (state) state->set(kSeedKey, KsValue(seed_));
    return state;
}

bool VXLFO::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    if (!state.findBool("copy").value_or(false))
        if (const KsValue* seed = state.find(kSeedKey))
            if (std::optional<int64_t> value = seed->getIfInt(); value && seed->isNumber()) seed_ = *value;
    return ok;
}
