#pragma once
// Up to 4,096 particles emitted from a point and drawn as textured squares facing the viewer.
// Every particle lives for a fixed time and is emitted again when it dies, moving with a random
// velocity under an attraction back to the emitter and a gravity along Y, its size and colour
// changing over its life either by per-second deltas or along easing curves towards final values.
// Every random value comes from the particle's number, the start of its life and the patch's seed,
// so the system shows the same particles whenever it is drawn at the same time.
#include <vector>

#include "patches/common/VXInterpolationPort.h"
#include "patches/common/VXOpenGLPort_Image.h"
#include "render/VXOpenGLPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXParticleSystem : public VXPatch {
    VX_PATCH_CLASS(VXParticleSystem, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXParticleSystemUI");
        c.executionMode(kVXExecutionModeConsumer);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.stateVersion(1);
        c.stateKeys({"interpolateSizeAndColor"});
        c.port("inputCount", &VXParticleSystem::inputCount);
        c.port("inputPositionX", &VXParticleSystem::inputPositionX);
        c.port("inputPositionY", &VXParticleSystem::inputPositionY);
        c.port("inputPositionZ", &VXParticleSystem::inputPositionZ);
        c.port("inputColor", &VXParticleSystem::inputColor);
        c.port("inputVelocityMinX", &VXParticleSystem::inputVelocityMinX);
        c.port("inputVelocityMaxX", &VXParticleSystem::inputVelocityMaxX);
        c.port("inputVelocityMinY", &VXParticleSystem::inputVelocityMinY);
        c.port("inputVelocityMaxY", &VXParticleSystem::inputVelocityMaxY);
        c.port("inputVelocityMinZ", &VXParticleSystem::inputVelocityMinZ);
        c.port("inputVelocityMaxZ", &VXParticleSystem::inputVelocityMaxZ);
        c.port("inputMinSize", &VXParticleSystem::inputMinSize);
        c.port("inputMaxSize", &VXParticleSystem::inputMaxSize);
        c.port("inputLifeTime", &VXParticleSystem::inputLifeTime);
        c.port("inputAttraction", &VXParticleSystem::inputAttraction);
        c.port("inputGravity", &VXParticleSystem::inputGravity);
        c.port("inputImage", &VXParticleSystem::inputImage);
        c.port("inputBlending", &VXParticleSystem::inputBlending);
    }
    static constexpr uint64_t kMaxParticles = 4096;

    struct Particle {
        double x, y, z;
        double size;
        double red, green, blue, alpha;
        float birth;
        int64_t number;
        // -1: a new life is needed; the largest float: not started yet.
        float lifeStart;
        float lifeDuration;
        float x0, y0, z0;
        float vx, vy, vz;
        double red0, green0, blue0, alpha0;
        float size0;
    };

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    double nextExecutionTime(VXContext*, double time, const KsDictionary&) override { return time; }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    double startUpDelay() const { return startUpDelay_; }
    // Negative delays become 0; a change restarts the patch, which rebuilds the particles.
    void setStartUpDelay(double delay);
    bool interpolateSizeAndColor() const { return interpolateSizeAndColor_; }
    // Replaces the ports of the other mode by those of this one, with their defaults.
    void setInterpolateSizeAndColor(bool on);
    int64_t seed() const { return seed_; }
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    // The particle records below the active count.
    std::vector<Particle> particlesForTesting() const;
    uint64_t activeParticleCountForTesting() const { return activeCount_; }
    // Makes the particle buffer fail to be made or to grow, as when memory runs out.
    static void failAllocationsForTesting(bool fail);

    VXIndexPort* inputCount = nullptr;
    VXNumberPort* inputPositionX = nullptr;
    VXNumberPort* inputPositionY = nullptr;
    VXNumberPort* inputPositionZ = nullptr;
    VXColorPort* inputColor = nullptr;
    VXNumberPort* inputVelocityMinX = nullptr;
    VXNumberPort* inputVelocityMaxX = nullptr;
    VXNumberPort* inputVelocityMinY = nullptr;
    VXNumberPort* inputVelocityMaxY = nullptr;
    VXNumberPort* inputVelocityMinZ = nullptr;
    VXNumberPort* inputVelocityMaxZ = nullptr;
    VXNumberPort* inputMinSize = nullptr;
    VXNumberPort* inputMaxSize = nullptr;
    VXNumberPort* inputLifeTime = nullptr;
    VXNumberPort* inputAttraction = nullptr;
    VXNumberPort* inputGravity = nullptr;
    VXOpenGLPort_Image* inputImage = nullptr;
    VXOpenGLPort_Blending* inputBlending = nullptr;

private:
    // The random value between `min` and `max` for time t, offset c, multiplier k and number n.
    double randomBetween(double min, double max, double t, double c, int64_t k, int64_t n) const;
    double draw(double t, double c, int64_t k, int64_t n) const;
    void startLife(Particle& p, float start) const;
    bool resizeBuffer(uint64_t count);
    VXPort* variablePort(const char* key) const;
    size_t inputOrderOf(const char* key) const;

    double startUpDelay_ = 2;
    bool interpolateSizeAndColor_ = true;
    int64_t seed_ = 0;
    uint64_t particleCount_ = 0;
    uint64_t activeCount_ = 0;
    std::vector<Particle> particles_;
};
