/*
 * Simulates particles and draws them as textured squares facing the viewer. Set-up allocates the
 * buffer and gives each particle a birth time; execute then adjusts the count, starts or ends
 * lives, computes size, colour and position from the age within the life, and draws the result.
 * Nothing is integrated from frame to frame, so a particle's place follows from its starting
 * values and the time. Random values come from a seed, the particle's number and the start of its
 * life, and so can be repeated. A mode switch exchanges one set of input ports for another, which
 * is why those ports are looked up by key.
 */
#include "patches/visual/VXParticleSystem.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>

#include "patches/common/VXVisualSupport.h"
#include "patches/visual/VXVisualRandom.h"

VX_REGISTER_PATCH_CLASS(VXParticleSystem)

namespace {

constexpr const char* kInterpolateKey = "interpolateSizeAndColor";
// Size comes first and the colour channels follow in red, green, blue, opacity order; execute
// relies on this when it reads channel c from entry c + 1.
const char* const kDeltaPorts[5] = {"inputSizeDelta", "inputRedDelta", "inputGreenDelta", "inputBlueDelta",
                                    "inputOpacityDelta"};
const char* const kChannelInterpolations[4] = {"inputRedInterpolation", "inputGreenInterpolation",
                                               "inputBlueInterpolation", "inputOpacityInterpolation"};
std::atomic<bool> gFailAllocations{false};

// Rounds to the nearest integer, halves away from zero, within the range of 64-bit integers.
int64_t roundToInteger(double v) {
    // The negated test also catches NaN, which gives 0. Converting a double outside the 64-bit
    // range to an integer is undefined, so larger values are pinned to the limits.
    if (!(std::fabs(v) < 9.2e18)) return v > 0 ? INT64_MAX : v < 0 ? INT64_MIN : 0;
    return int64_t(std::round(v));
}

// Sums that wrap round instead of overflowing.
int64_t wrappingSum(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
// The work is done in unsigned arithmetic, where overflow wraps; in signed arithmetic it would be
// undefined.
int64_t wrappingProduct(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

}  // namespace

void VXParticleSystem::failAllocationsForTesting(bool fail) { gFailAllocations = fail; }

bool VXParticleSystem::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputCount->setMaxIndexValue(kMaxParticles);
    inputCount->setIndexValue(256);
    inputColor->setRGBA(1, 1, 1, 1);
    for (VXNumberPort* p : {inputVelocityMinX, inputVelocityMinY, inputVelocityMinZ}) p->setDoubleValue(-1);
    for (VXNumberPort* p : {inputVelocityMaxX, inputVelocityMaxY, inputVelocityMaxZ}) p->setDoubleValue(1);
    inputMinSize->setMinDoubleValue(0);
    inputMinSize->setDoubleValue(0.1);
    inputMaxSize->setMinDoubleValue(0);
    inputMaxSize->setDoubleValue(0.15);
    inputLifeTime->setMinDoubleValue(0.1);
    inputLifeTime->setDoubleValue(2);
    inputAttraction->setDoubleValue(0.5);
    inputBlending->setIndexValue(1);
    seed_ = int64_t(random());
    // The flag is set to the opposite first, because setInterpolateSizeAndColor returns early when
    // nothing changes. Without this the delta ports would not be created.
    interpolateSizeAndColor_ = true;
    setInterpolateSizeAndColor(false);
    return true;
}

// Returns null when the port does not belong to the current mode, so callers that can run in
// either mode must check.
VXPort* VXParticleSystem::variablePort(const char* key) const {
    GFPort* port = _inputPorts() ? static_cast<GFPort*>(_inputPorts()->objectPtrForKey(key)) : nullptr;
    return ksCast<VXPort>(port);
}

// Counts the position among the inputs that are not system ports: with a system port followed by A
// and B, B has order 1. An unknown key gives the total, which is the position after the last one.
size_t VXParticleSystem::inputOrderOf(const char* key) const {
    size_t order = 0;
    GFList* ports = _inputPorts();
    for (size_t i = 0, n = ports ? ports->count() : 0; i < n; ++i) {
        auto* p = static_cast<GFPort*>(ports->objectPtrAtIndex(i));
        if (VXIsSystemPort(p)) continue;
        if (p->key() && *p->key() == key) return order;
        ++order;
    }
    return order;
}

// Deletes the ports of the mode being left and creates those of the new one with default values.
// Values set on the deleted ports are not carried over.
void VXParticleSystem::setInterpolateSizeAndColor(bool on) {
    if (on == interpolateSizeAndColor_) return;
    pauseNotifications();
    interpolateSizeAndColor_ = on;
    std::optional<KsDictionary> classAttributes = xmlAttributes();
    auto attributesOf = [&](const char* key) -> std::optional<KsDictionary> {
        // The attributes of these ports are stored in the class description under the key with a
        // leading underscore, such as "_inputFinalSize".
        const KsDictionary* d = classAttributes ? classAttributes->findDict(std::string("_") + key) : nullptr;
        return d ? std::optional<KsDictionary>(*d) : std::nullopt;
    };
    auto append = [&](KsClass* cls, const char* key) {
        return createInputWithPortClass(cls, std::string(key), attributesOf(key));
    };
    auto before = [&](KsClass* cls, const char* key, const char* next) {
        return createInputWithPortClass(cls, std::string(key), attributesOf(key), nullptr, inputOrderOf(next));
    };
    const char* const interpolationPorts[] = {
        "inputFinalSize",          "inputSizeInterpolation", "inputFinalColor",          "inputRedInterpolation",
        "inputGreenInterpolation", "inputBlueInterpolation", "inputOpacityInterpolation"};
    if (on) {
        // The ports may be absent, as they are on the first call from initWithIdentifier, so each
        // is checked before deletion.
        for (const char* key : kDeltaPorts)
            if (variablePort(key)) deleteInputForKey(key);
        static_cast<VXNumberPort*>(before(VXNumberPort::staticClass(), "inputFinalSize", "inputMaxSize"))
            ->setDoubleValue(0.05);
        append(VXInterpolationPort::staticClass(), "inputSizeInterpolation");
        static_cast<VXColorPort*>(before(VXColorPort::staticClass(), "inputFinalColor", "inputColor"))
            ->setRGBA(1, 1, 1, 1);
        for (const char* key : kChannelInterpolations) append(VXInterpolationPort::staticClass(), key);
    } else {
        for (const char* key : interpolationPorts)
            if (variablePort(key)) deleteInputForKey(key);
        for (const char* key : kDeltaPorts) append(VXNumberPort::staticClass(), key);
        static_cast<VXNumberPort*>(variablePort("inputSizeDelta"))->setDoubleValue(-0.05);
    }
    resumeNotifications();
}

void VXParticleSystem::setStartUpDelay(double delay) {
    // Written as a negation so that NaN becomes 0 along with negative delays.
    if (!(delay > 0)) delay = 0;
    if (delay == startUpDelay_) return;
    startUpDelay_ = delay;
    stateUpdated();
    _resetExecution();
}

std::optional<KsValue> VXParticleSystem::serializedValueForStateKey(const std::string& key) const {
    if (key == kInterpolateKey) return KsValue(interpolateSizeAndColor_);
    return VXPatch::serializedValueForStateKey(key);
}

void VXParticleSystem::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kInterpolateKey) {
        // A missing or non-numeric value leaves the mode as it is.
        if (value && value->isNumeric()) setInterpolateSizeAndColor(value->doubleValue() != 0);
        return;
    }
    VXPatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXParticleSystem::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    if (!saveCustomInputPortStates(customInputPorts(), *state)) return std::nullopt;
    state->set("particleCount", KsValue(int64_t(inputCount->indexValue())));
    // Files of the time when these two were declared ports read them from here.
    if (const KsDictionary* custom = state->findDict("customInputPortStates")) {
        KsDictionary ivars =
            state->findDict("ivarInputPortStates") ? *state->findDict("ivarInputPortStates") : KsDictionary();
        for (const char* key : {"inputSizeDelta", "inputOpacityDelta"})
            if (const KsValue* v = custom->find(key)) ivars.set(key, *v);
        if (!ivars.empty()) state->set("ivarInputPortStates", ivars);
    }
    state->set("startUpDelay", KsValue(startUpDelay_));
    state->set("randomSeed", KsValue(seed_));
    return state;
}

bool VXParticleSystem::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    // Clamping happens while the number is still signed; a negative count cast directly would
    // become a huge unsigned one.
    if (std::optional<int64_t> count = state.findInt("particleCount"))
        inputCount->setIndexValue(uint64_t(std::clamp<int64_t>(*count, 0, int64_t(kMaxParticles))));
    if (const KsDictionary* ivars = state.findDict("ivarInputPortStates"))
        for (const char* key : {"inputSizeDelta", "inputOpacityDelta"})
            if (const KsDictionary* entry = ivars->findDict(key))
                if (VXPort* port = variablePort(key)) port->setState(*entry);
    // Runs after the older entries above, so where a state holds both, the custom port states are
    // applied last.
    restoreCustomInputPortStates(customInputPorts(), state);
    if (std::optional<double> delay = state.findDouble("startUpDelay")) setStartUpDelay(*delay);
    // A state marked as a copy does not bring its seed, so the duplicate keeps its own and its
    // particles differ from those of the source.
    if (!state.findBool("copy").value_or(false))
        if (std::optional<int64_t> seed = state.findInt("randomSeed")) seed_ = *seed;
    return ok;
}

// Makes a repeatable number from a time t, an offset c, a factor k and a particle number n. The
// time is rounded to milliseconds and scaled, then n * k and the seed are added, and the sum both
// starts the generator and sets how many steps it runs, from 0 to 15. For t = 1 with the other
// terms and the seed 0, x is 24855 and 24855 % 16 gives 7 steps.
double VXParticleSystem::draw(double t, double c, int64_t k, int64_t n) const {
    int64_t x;
    if (t + c >= 0) {
        const int64_t ms = roundToInteger((t + c) * 1000);
        x = roundToInteger(double(ms) * 0.001 * 24.855 * 1000);
        x = wrappingSum(wrappingSum(x, wrappingProduct(n, k)), seed_);
        // Negating as unsigned also works for INT64_MIN, which has no positive signed counterpart.
        const uint64_t magnitude = x < 0 ? 0 - uint64_t(x) : uint64_t(x);
        for (uint64_t m = magnitude % 16; m > 0; --m) x = VXVisualRandomStep(x);
    } else {
        // Before time zero the value comes from a running generator instead, so it does not depend
        // on the arguments.
        x = VXVisualRandomAdvance();
    }
    return double(x) / 2147483647.0;
}

double VXParticleSystem::randomBetween(double min, double max, double t, double c, int64_t k, int64_t n) const {
    // Equal limits skip the draw, which also leaves the running generator untouched.
    if (min == max) return min;
    return min + (max - min) * draw(t, c, k, n);
}

// Fixes the values a particle keeps for one whole life, so later changes to these inputs show up
// only in lives that start afterwards. Each random property uses its own offset and factor, which
// keeps the velocity components and the size from sharing one draw.
void VXParticleSystem::startLife(Particle& p, float start) const {
    p.x0 = float(inputPositionX->doubleValue());
    p.y0 = float(inputPositionY->doubleValue());
    p.z0 = float(inputPositionZ->doubleValue());
    p.vx = float(
        randomBetween(inputVelocityMinX->doubleValue(), inputVelocityMaxX->doubleValue(), start, 5637, 12, p.number));
    p.vy = float(
        randomBetween(inputVelocityMinY->doubleValue(), inputVelocityMaxY->doubleValue(), start, 4313, 13, p.number));
    p.vz = float(
        randomBetween(inputVelocityMinZ->doubleValue(), inputVelocityMaxZ->doubleValue(), start, 3728, 17, p.number));
    inputColor->getRGBA(&p.red0, &p.green0, &p.blue0, &p.alpha0);
    p.size0 = float(randomBetween(inputMinSize->doubleValue(), inputMaxSize->doubleValue(), start, 1573, 3, p.number));
}

// Existing particles are kept and added slots are zeroed. On failure the buffer stays as it was.
bool VXParticleSystem::resizeBuffer(uint64_t count) {
    try {
        if (gFailAllocations) throw std::bad_alloc();
        particles_.resize(size_t(count), Particle{});
    } catch (const std::bad_alloc&) {
        logMessage("Memory allocation failed for %llu particles", (unsigned long long)count);
        return false;
    }
    return true;
}

bool VXParticleSystem::setup(VXContext* context) {
    if (!ksCast<VXOpenGLContext>(context)) return false;
    // With a connected count the number is left at 0 here, and execute adds the particles once it
    // reads the input.
    particleCount_ = inputCount->connectedPort() ? 0 : inputCount->indexValue();
    particles_.clear();
    activeCount_ = 0;
    if (!resizeBuffer(std::max<uint64_t>(particleCount_, 64))) {
        particleCount_ = 0;
        return false;
    }
    for (uint64_t j = 1; j <= particleCount_; ++j) {
        Particle& p = particles_[j - 1];
        p.number = int64_t(j);
        // Births are spread over the start-up delay: with a delay of 4, a draw of 0.5 gives birth
        // at 2. Without a delay they are all born at 0.
        p.birth = startUpDelay_ == 0 ? 0.0f : float(startUpDelay_ * draw(double(j), 0, 0, 0));
        // Any ordinary time lies before FLT_MAX, so execute sees this particle as outside its life
        // and starts a new one.
        p.lifeStart = FLT_MAX;
    }
    activeCount_ = particleCount_;
    return true;
}

void VXParticleSystem::cleanup(VXContext*) {
    // Swapping with an empty vector releases the memory, whereas clear() would keep the capacity.
    std::vector<Particle>().swap(particles_);
    particleCount_ = activeCount_ = 0;
}

std::vector<VXParticleSystem::Particle> VXParticleSystem::particlesForTesting() const {
    return std::vector<Particle>(particles_.begin(), particles_.begin() + ptrdiff_t(activeCount_));
}

bool VXParticleSystem::execute(VXContext* context, double time, const KsDictionary&) {
    const float gravity = float(inputGravity->doubleValue()), attraction = float(inputAttraction->doubleValue()),
                lifeTime = float(inputLifeTime->doubleValue());
    auto* sizeDeltaPort = static_cast<VXNumberPort*>(variablePort("inputSizeDelta"));
    const float sizeDelta = sizeDeltaPort ? float(sizeDeltaPort->doubleValue()) : 0.0f;
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    auto* gl = ksCast<VXOpenGLContext>(context);

    // Holds the final colour when interpolating, and otherwise the change of each channel per unit
    // of time.
    double targets[4] = {0, 0, 0, 0};
    auto* finalColor = ksCast<VXColorPort>(variablePort("inputFinalColor"));
    if (interpolateSizeAndColor_ && finalColor) {
        finalColor->getRGBA(&targets[0], &targets[1], &targets[2], &targets[3]);
    } else {
        for (int c = 0; c < 4; ++c)
            if (auto* p = static_cast<VXNumberPort*>(variablePort(kDeltaPorts[c + 1]))) targets[c] = p->doubleValue();
    }
    auto* finalSizePort = static_cast<VXNumberPort*>(variablePort("inputFinalSize"));
    const double finalSize = finalSizePort ? finalSizePort->doubleValue() : 0;
    VXInterpolationPort* sizeCurve = ksCast<VXInterpolationPort>(variablePort("inputSizeInterpolation"));
    VXInterpolationPort* channelCurves[4];
    for (int c = 0; c < 4; ++c) channelCurves[c] = ksCast<VXInterpolationPort>(variablePort(kChannelInterpolations[c]));

    const uint64_t wanted = inputCount->indexValue();
    if (wanted != particleCount_) {
        // Growth reserves twice the wanted number, up to the maximum, so that a slowly rising
        // count does not reallocate each time: 100 wanted with 64 slots gives 200. On failure
        // particleCount_ is unchanged, so the next run tries again.
        if (wanted > particles_.size() && !resizeBuffer(std::min<uint64_t>(2 * wanted, kMaxParticles))) return false;
        for (uint64_t j = particleCount_; j < wanted; ++j) {
            // After an earlier decrease this slot is still playing out its last life; it simply
            // counts as wanted again and keeps its birth time.
            if (j < activeCount_) continue;
            Particle& p = particles_[j];
            p.number = int64_t(j + 1);
            p.birth = startUpDelay_ == 0 ? float(time) : float(time + startUpDelay_ * draw(double(j + 1), 0, 0, 0));
            p.lifeStart = FLT_MAX;
        }
        particleCount_ = wanted;
        // A lower count does not cut particles off: activeCount_ stays up until the surplus ones
        // have finished their lives.
        activeCount_ = std::max(activeCount_, wanted);
    }

    uint64_t keep = particleCount_;
    for (uint64_t i = 0; i < activeCount_; ++i) {
        Particle& p = particles_[i];
        // Marks a life that has ended, has not been started, or lies ahead because time moved
        // backwards.
        if (time < p.lifeStart || time >= double(p.lifeStart + p.lifeDuration)) p.lifeStart = -1;
        if (double(p.birth) > time) continue;
        if (p.lifeStart < 0) {
            if (i >= particleCount_) {
                // A surplus particle is not reborn. Zero alpha hides it while a later slot still
                // keeps it inside the active range.
                p.alpha = 0;
                continue;
            }
            p.lifeDuration = lifeTime;
            // Lives follow one another from the birth time, not from the frame that notices the
            // change. With birth 0.5, life time 2 and time 5, two full lives have passed and this
            // one starts at 4.5. A late frame therefore still gets the same start and the same
            // random values.
            p.lifeStart = p.birth + std::floor((float(time) - p.birth) / lifeTime) * lifeTime;
            startLife(p, p.lifeStart);
        }
        const float u = float(time) - p.lifeStart;
        if (!interpolateSizeAndColor_) {
            // Changes are linear in age: a size of 0.1 with a delta of -0.05 is 0.05 at age 1 and
            // reaches 0 at age 2, after which the particle is not drawn.
            p.size = p.size0 + sizeDelta * u;
            p.red = p.red0 + targets[0] * u;
            p.green = p.green0 + targets[1] * u;
            p.blue = p.blue0 + targets[2] * u;
            p.alpha = p.alpha0 + targets[3] * u;
        } else {
            const double f = std::clamp(double(u / p.lifeDuration), 0.0, 1.0);
            // A missing curve means plain linear progress. Halfway, a size going from 0.1 to 0.05
            // is then 0.075.
            auto eased = [f](const VXInterpolationPort* curve) { return curve ? curve->interpolate(f) : f; };
            p.size = p.size0 + (finalSize - p.size0) * eased(sizeCurve);
            p.red = p.red0 + (targets[0] - p.red0) * eased(channelCurves[0]);
            p.green = p.green0 + (targets[1] - p.green0) * eased(channelCurves[1]);
            p.blue = p.blue0 + (targets[2] - p.blue0) * eased(channelCurves[2]);
            p.alpha = p.alpha0 + (targets[3] - p.alpha0) * eased(channelCurves[3]);
        }
        if (p.size > 0 && p.alpha > 0) {
            const float u2 = u * u;
            // Attraction pulls against the starting velocity with the square of the age. With
            // velocity 1 and attraction 0.5, the offset peaks at 0.5 at age 1 and is back to 0 at
            // age 2. Gravity acts on y alone.
            p.x = p.x0 + p.vx * u - attraction * p.vx * u2;
            p.y = p.y0 + p.vy * u - attraction * p.vy * u2 - 0.5f * gravity * u2;
            p.z = p.z0 + p.vz * u - attraction * p.vz * u2;
        }
        // Remembers the last surplus particle still alive. If the count fell from 10 to 5 and
        // index 7 is the last one living, the active range shrinks to 8.
        if (i >= particleCount_) keep = i + 1;
    }
    activeCount_ = std::min(activeCount_, keep);

    VXVisualGLLock lock(platform);
    VXMatrix m;
    glMatrixMode(GL_MODELVIEW);
    // The matrix must be read before identity is loaded. Particle centres are transformed by it on
    // the CPU and the corners are added afterwards, so the squares face the viewer whatever the
    // rotation, and their size is not scaled by it.
    glGetDoublev(GL_MODELVIEW_MATRIX, m.m);
    double saved[16];
    VXVisualPushModelView(gl, saved);
    glLoadIdentity();
    // Keeps the context's own record of the model-view matrix equal to the identity just loaded.
    glGetDoublev(GL_MODELVIEW_MATRIX, gl->matrices().modelView);
    // Image and blending are set before glBegin, since OpenGL does not allow such state changes
    // between glBegin and glEnd.
    inputImage->setOnOpenGLContext(context);
    inputBlending->setOnOpenGLContext(context);
    glNormal3f(0, 0, 1);
    glBegin(GL_QUADS);
    for (uint64_t i = 0; i < activeCount_; ++i) {
        const Particle& p = particles_[i];
        if (double(p.birth) > time || !(p.alpha > 0) || !(p.size > 0)) continue;
        // The colour is multiplied by its alpha: red 1 at alpha 0.5 is sent as 0.5.
        glColor4d(p.red * p.alpha, p.green * p.alpha, p.blue * p.alpha, p.alpha);
        VXVector at{p.x, p.y, p.z}, e{};
        VXMatrix_TransformVector(&m, &at, &e);
        // The size is half the side, so 0.1 draws a square 0.2 wide.
        const double s = p.size;
        glTexCoord2f(0, 1);
        glVertex3d(e.x - s, e.y + s, e.z);
        glTexCoord2f(1, 1);
        glVertex3d(e.x + s, e.y + s, e.z);
        glTexCoord2f(1, 0);
        glVertex3d(e.x + s, e.y - s, e.z);
        glTexCoord2f(0, 0);
        glVertex3d(e.x - s, e.y - s, e.z);
    }
    glEnd();
    inputBlending->unsetOnOpenGLContext(context);
    inputImage->unsetOnOpenGLContext(context);
    VXVisualPopModelView(gl, saved);
    return VXPatchCheckForGLError(this);
}
