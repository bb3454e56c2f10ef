/*
 * Feeds one to three coordinate ports into a seeded lattice and puts the result on the output
 * port. setDimensions adds and removes the coordinate ports, and their number picks the noise
 * function in execute. The seed and the lattice tables are separate: setState itself changes the
 * seed alone, and setup rebuilds the tables from it.
 */
#include "patches/values/math/VXNoise.h"

#include <algorithm>
#include <string>

#include "patches/values/math/VXRandomDraw.h"

VX_REGISTER_PATCH_CLASS(VXNoise)

namespace {

constexpr const char* kSeedKey = "randomSeed";

// Maps −1 ... 1 to 0 ... 1, so −0.5 becomes 0.25; a NaN passes through.
double mapped(double v) { return static_cast<double>(static_cast<float>(0.5 * v + 0.5)); }

}  // namespace

void VXNoise::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor dimensions;
        dimensions.get = [](const KsObject& o) {
            return KsValue(static_cast<const VXNoise&>(o).dimensions(), KsNumberType::UInt64);
        };
        dimensions.set = [](KsObject& o, const KsValue& v) {
            const int64_t n = v.integerValue();
            // Cast directly, a negative number would become a huge unsigned one and be clamped to
            // 3; as 0 it is clamped to 1.
            static_cast<VXNoise&>(o).setDimensions(n < 0 ? 0 : static_cast<uint64_t>(n));
        };
        KsProperties<VXNoise>(VXNoise::staticClass()).add("dimensions", dimensions);
        return true;
    }();
    (void)defined;
}

bool VXNoise::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // Cut to 32 bits at once, as in setState, so that a saved seed comes back unchanged and builds
    // the same tables.
    seed_ = static_cast<int32_t>(static_cast<uint32_t>(VXRandomNewSeed()));
    noise_.build(seed_);
    setDimensions(2);
    return dimensions() == 2;
}

void VXNoise::setDimensions(uint64_t count) {
    const uint64_t n = std::clamp<uint64_t>(count, 1, 3);
    if (n == inPorts_.size()) return;
    pauseNotifications();
    struct Resume {
        VXNoise* patch;
        ~Resume() { patch->resumeNotifications(); }
    } resume{this};
    const std::optional<KsDictionary> attributes = this->attributes();
    const KsArray* names = attributes ? attributes->findArray("_dynamicAttributes") : nullptr;
    while (inPorts_.size() < n) {
        const size_t p = inPorts_.size();
        std::optional<KsDictionary> portAttributes;
        // Names from the attribute file are plain text, never formats.
        if (names && p < names->size())
            if (const KsDictionary* entry = (*names)[p].getIfDictionary()) {
                KsDictionary d;
                if (const std::string* s = entry->findString("inName")) d.set("name", KsValue(*s));
                if (const std::string* s = entry->findString("inDescription")) d.set("description", KsValue(*s));
                portAttributes = d;
            }
        // The suffix counts up from X, so ports 0, 1 and 2 become inputX, inputY and inputZ; the
        // limit of three keeps it within the alphabet.
        const std::string key = std::string("input") + static_cast<char>('X' + p);
        auto* port = ksCast<VXNumberPort>(createInputWithPortClass(VXNumberPort::staticClass(), key, portAttributes));
        // Leaves fewer ports than asked for, which a caller can tell from dimensions, as
        // initWithIdentifier does.
        if (!port) break;
        inPorts_.push_back(port);
    }
    while (inPorts_.size() > n) {
        const std::string key = inPorts_.back()->key().value_or(std::string());
        inPorts_.pop_back();
        deleteInputForKey(key);
    }
    stateUpdated();
}

bool VXNoise::setup(VXContext* context) {
    noise_.build(seed_);
    return VXPatch::setup(context);
}

double VXNoise::noise1(double x) const { return mapped(noise_.noise1(x)); }
double VXNoise::noise2(double x, double y) const { return mapped(noise_.noise2(x, y)); }
double VXNoise::noise3(double x, double y, double z) const { return mapped(noise_.noise3(x, y, z)); }

bool VXNoise::execute(VXContext*, double, const KsDictionary&) {
    auto at = [&](size_t k) { return inPorts_[k]->doubleValue(); };
    switch (inPorts_.size()) {
        case 1: outputValue->setDoubleValue(noise1(at(0))); break;
        case 2: outputValue->setDoubleValue(noise2(at(0), at(1))); break;
        case 3: outputValue->setDoubleValue(noise3(at(0), at(1), at(2))); break;
        // Without coordinate ports nothing is written to the output.
        default: break;
    }
    return true;
}

std::optional<KsDictionary> VXNoise::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    state->set(kSeedKey, KsValue(static_cast<int64_t>(seed_)));
    // A vector of derived pointers does not convert to a vector of base pointers, so the list is
    // copied.
    const std::vector<GFPort*> inputs(inPorts_.begin(), inPorts_.end());
    if (!saveCustomInputPortStates(inputs, *state)) return std::nullopt;
    return state;
}

bool VXNoise::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    if (!state.findBool("copy").value_or(false))
        if (const KsValue* seed = state.find(kSeedKey); seed && seed->isNumber())
            seed_ = static_cast<int32_t>(static_cast<uint32_t>(seed->integerValue()));
    // Taken after the base call, so that the list holds the ports as they stand once that call has
    // finished.
    const std::vector<GFPort*> inputs(inPorts_.begin(), inPorts_.end());
    return restoreCustomInputPortStates(inputs, state) && ok;
}
