/*
 * Turns a time into a number between two input ports in one of three ways, chosen in execute: a
 * separate draw per time when the variability is 0, lattice noise, or a smooth blend of two
 * neighbouring draws. Draws for times from 0 up depend on time and seed alone, so equal times
 * repeat equal numbers; other times step a generator shared under a lock. The seed feeds both the
 * draws and the lattice, so setup has to follow setState for a restored seed to reach the lattice.
 */
#include "patches/values/math/VXRandom.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "patches/values/math/VXRandomDraw.h"

VX_REGISTER_PATCH_CLASS(VXRandom)

namespace {

constexpr const char* kSeedKey = "randomSeed";
// A draw lies in 1 ... kModulus − 1, so its quotient stays strictly between 0 and 1.
constexpr double kModulus = static_cast<double>(kVXRandomModulus);

// Shared by every random patch; draws for negative times, which have no seeded value.
int64_t nextModuleDraw() {
    static std::mutex mutex;
    static VXRandomGenerator generator;
    std::lock_guard<std::mutex> lock(mutex);
    return generator.next();
}

// A NaN time fails the comparison too and takes the shared generator.
int64_t drawAt(double time, int64_t seed) { return time >= 0 ? VXRandomSeededDraw(time, seed) : nextModuleDraw(); }

}  // namespace

void VXRandom::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor variability;
        variability.get = [](const KsObject& o) { return KsValue(static_cast<const VXRandom&>(o).variability_); };
        variability.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXRandom&>(o).variability_ = v.doubleValue();
        };
        variability.validate = [](const KsObject&, KsValue& v, std::string& error) {
            const std::optional<double> d = v.isNumber() ? v.getIfDouble() : std::nullopt;
            // NaN fails both comparisons and is refused like a number outside the range.
            if (d && *d >= 0 && *d <= 1) return true;
            error = "the variability is a number in 0 ... 1";
            return false;
        };
        KsPropertyAccessor perlin;
        perlin.get = [](const KsObject& o) { return KsValue(static_cast<const VXRandom&>(o).usePerlinNoise_); };
        perlin.set = [](KsObject& o, const KsValue& v) { static_cast<VXRandom&>(o).usePerlinNoise_ = v.boolValue(); };
        KsProperties<VXRandom>(VXRandom::staticClass()).add("variability", variability).add("usePerlinNoise", perlin);
        return true;
    }();
    (void)defined;
}

bool VXRandom::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputMin->setDoubleValue(0);
    inputMax->setDoubleValue(1);
    seed_ = VXRandomNewSeed();
    noise_.build(seed_);
    return true;
}

bool VXRandom::setup(VXContext* context) {
    // setState changes seed_ without touching the lattice, so it is rebuilt here.
    noise_.build(seed_);
    lastTime_ = -1;
    lastSampleTime_ = 0;
    return VXPatch::setup(context);
}

double VXRandom::noise2(double x, double y, double min, double max) const {
    return min + (max - min) * (noise_.noise2(x, y) + 1) / 2;
}

bool VXRandom::execute(VXContext*, double t, const KsDictionary&) {
    const double m = inputMin->doubleValue(), M = inputMax->doubleValue();
    const double v = variability_;
    if (v == 0) {
        // For a negative time a second draw would give another number, so a repeated time keeps
        // the output.
        if (t == lastTime_) return true;
        outputValue->setDoubleValue(m == M ? m : m + (M - m) * static_cast<double>(drawAt(t, seed_)) / kModulus);
        lastTime_ = t;
    } else if (usePerlinNoise_) {
        // Times before −1 have no real power; the noise then gives no number.
        outputValue->setDoubleValue(noise2(static_cast<double>(seed_), std::pow(t + 1, v + 1), m, M));
    } else {
        // The lower bound keeps the period above 0 at variability 1, since it is a divisor below.
        const double P = std::max(0.001, 1 - v);
        // L moves in whole periods P. With v = 0.5, t = 1.2 and L = 0, P is 0.5, u is 1.7 and L
        // becomes 1.5; the output then blends the draws at 1.0 and 1.5.
        const double u = t + P;
        double L = lastSampleTime_;
        if (u >= L + P)
            L += std::floor((u - L) / P) * P;
        else if (L - P > u)
            L -= std::floor((L - u) / P) * P;
        lastSampleTime_ = L;
        const double a = L - P;
        const double f = (u - a) / P - 1;
        const double w0 = static_cast<double>(drawAt(a, seed_)) / kModulus;
        const double w1 = static_cast<double>(drawAt(L, seed_)) / kModulus;
        // The cubic is flat at f = 0 and f = 1, so successive segments join without a kink; f =
        // 0.4 gives the weight 0.352.
        outputValue->setDoubleValue(m + (M - m) * (w0 + (w1 - w0) * (3 * f * f - 2 * f * f * f)));
    }
    return true;
}

std::optional<KsDictionary> VXRandom::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (state) state->set(kSeedKey, KsValue(seed_));
    return state;
}

bool VXRandom::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    if (!state.findBool("copy").value_or(false))
        if (const KsValue* seed = state.find(kSeedKey); seed && seed->isNumber())
            seed_ = seed->getIfInt().value_or(seed_);
    return ok;
}
