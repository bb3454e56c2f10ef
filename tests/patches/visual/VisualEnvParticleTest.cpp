/*
 * Renders particle systems at chosen times and checks the records of their particles and the
 * pixels they leave. The thread through the tests is that, with unchanged inputs, a particle
 * follows from the time and the seed, so two scenes with the same state must agree at the same
 * time, whichever frames came before. Random values are compared with a Python script, motion and
 * colour with sums done by hand. Ports that come with a mode are looked up by key once the mode is
 * set. The last test makes allocations fail through a static switch, which it turns off again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "VisualTestSupport.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXFPSDisplay.h"
#include "patches/visual/VXParticleSystem.h"
#include "patches/visual/VXSprite.h"
#include "runtime/VXCompositionFile.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using vxtest::near;
using vxtest::VisualScene;
using Particle = VXParticleSystem::Particle;

class VisualEnvParticles : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// Gives the keys in port order and leaves out the system ports, so that positions can be compared.
// Without a port list the count is 0 and the answer is empty.
std::vector<std::string> inputKeys(const VXPatch* patch) {
    std::vector<std::string> keys;
    GFList* ports = patch->_inputPorts();
    for (size_t i = 0, n = ports ? ports->count() : 0; i < n; ++i) {
        auto* p = static_cast<GFPort*>(ports->objectPtrAtIndex(i));
        if (!VXIsSystemPort(p)) keys.push_back(*p->key());
    }
    return keys;
}

// Finds ports by key because some come and go with the mode. The key has to fit the present mode:
// inputSizeDelta, for one, is gone while interpolation is on.
VXNumberPort* numberPort(VXPatch* patch, const char* key) {
    return ksCast<VXNumberPort>(static_cast<GFPort*>(patch->_inputPorts()->objectPtrForKey(key)));
}

bool sameParticles(const std::vector<Particle>& a, const std::vector<Particle>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const Particle &p = a[i], &q = b[i];
        // The fields are copied into arrays, so memcmp sees their bits and no padding of the
        // record. This is stricter than ==, as 0.0 and -0.0 count as different.
        const double pd[] = {p.x,    p.y,     p.z,    p.size,   p.red,   p.green,
                             p.blue, p.alpha, p.red0, p.green0, p.blue0, p.alpha0};
        const double qd[] = {q.x,    q.y,     q.z,    q.size,   q.red,   q.green,
                             q.blue, q.alpha, q.red0, q.green0, q.blue0, q.alpha0};
        const float pf[] = {p.birth, p.lifeStart, p.lifeDuration, p.x0, p.y0, p.z0, p.vx, p.vy, p.vz, p.size0};
        const float qf[] = {q.birth, q.lifeStart, q.lifeDuration, q.x0, q.y0, q.z0, q.vx, q.vy, q.vz, q.size0};
        if (std::memcmp(pd, qd, sizeof pd) || std::memcmp(pf, qf, sizeof pf) || p.number != q.number) return false;
    }
    return true;
}

struct ParticleScene : VisualScene {
    explicit ParticleScene(int size = 32) : VisualScene(size, size) {
        add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        particles = add<VXParticleSystem>();
    }
    VXParticleSystem* particles;
};

TEST_F(VisualEnvParticles, TheSameTimeAndSeedGiveBitIdenticalParticles) {
    KsDictionary state;
    std::vector<Particle> first;
    for (int run = 0; run < 2; ++run) {
        ParticleScene scene;
        if (run == 0) {
            scene.particles->inputGravity->setDoubleValue(0.7);
            scene.particles->setStartUpDelay(0.5);
            // Taken after gravity and delay are set, so the second run gets both, and the seed,
            // from the state alone.
            state = *scene.particles->state();
        } else {
            EXPECT_TRUE(scene.particles->setState(state));
        }
        // Frames on the way to 3.7 s differ between the runs: the particles depend only on the time.
        for (double t : run == 0 ? std::vector<double>{0, 0.4, 1.9, 3.7} : std::vector<double>{3.7})
            ASSERT_TRUE(scene.render(t));
        std::vector<Particle> now = scene.particles->particlesForTesting();
        ASSERT_EQ(now.size(), 256u);
        if (run == 0) {
            first = now;
            // Going back in time and forth again gives the same records.
            ASSERT_TRUE(scene.render(0.2));
            ASSERT_TRUE(scene.render(3.7));
            EXPECT_TRUE(sameParticles(scene.particles->particlesForTesting(), first));
        } else {
            EXPECT_TRUE(sameParticles(now, first)) << "the seed of the state gives the same particles";
        }
    }
    // Another seed gives other particles.
    ParticleScene other;
    state.set("randomSeed", KsValue(int64_t(12345)));
    EXPECT_TRUE(other.particles->setState(state));
    ASSERT_TRUE(other.render(3.7));
    EXPECT_FALSE(sameParticles(other.particles->particlesForTesting(), first));
}

TEST_F(VisualEnvParticles, RandomVelocitiesAndSizesMatchAnIndependentComputation) {
    if (vxtest::runCommand("python3 -c 'import struct' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not available";
    struct Case {
        int64_t seed;
        double time;
    };
    for (const Case& c : {Case{987654321, 3.3}, Case{0, 0}, Case{2147483646, 17.05}}) {
        ParticleScene scene;
        VXParticleSystem* ps = scene.particles;
        // The patch's own state with another seed. It is set before the inputs, since it could
        // otherwise put back the values it was read with.
        KsDictionary state = *ps->state();
        state.set("randomSeed", KsValue(c.seed));
        ASSERT_TRUE(ps->setState(state));
        ps->inputCount->setIndexValue(40);
        ps->setStartUpDelay(0);
        ps->inputVelocityMinY->setDoubleValue(-0.5);
        ps->inputVelocityMaxY->setDoubleValue(2);
        ps->inputVelocityMinZ->setDoubleValue(0);
        ps->inputVelocityMaxZ->setDoubleValue(0);
        ASSERT_TRUE(scene.render(c.time));
        char arguments[256];
        // After the time come the lifetime 2, the X bounds -1 and 1, the Y and Z bounds and the
        // sizes 0.1 to 0.15. Lifetime, X bounds and sizes are not set above: they are the patch's
        // defaults, and this text has to follow if those change.
        std::snprintf(arguments, sizeof arguments, "particles %lld 40 %.17g 2 -1 1 -0.5 2 0 0 0.1 0.15",
                      (long long)c.seed, c.time);
        std::string output;
        const std::string script = std::string(VX_TEST_SOURCE_DIR) + "/tests/fixtures/visual/generators.py";
        ASSERT_EQ(vxtest::runCommand("python3 '" + script + "' " + arguments, &output), 0) << output;
        std::istringstream lines(output);
        for (const Particle& p : ps->particlesForTesting()) {
            float want[5];
            std::string line;
            ASSERT_TRUE(std::getline(lines, line));
            ASSERT_EQ(std::sscanf(line.c_str(), "%f %f %f %f %f", &want[0], &want[1], &want[2], &want[3], &want[4]), 5);
            // EXPECT_EQ on floats allows no rounding, so the script's text has to carry enough
            // digits to give the same float back. At 17.05 s the ninth life of 2 s is running, so
            // lifeStart is 16.
            EXPECT_EQ(p.lifeStart, want[0]) << c.seed << " " << p.number;
            EXPECT_EQ(p.vx, want[1]) << c.seed << " " << p.number;
            EXPECT_EQ(p.vy, want[2]) << c.seed << " " << p.number;
            EXPECT_EQ(p.vz, want[3]) << c.seed << " " << p.number;
            EXPECT_EQ(p.size0, want[4]) << c.seed << " " << p.number;
        }
    }
}

TEST_F(VisualEnvParticles, ParticlesMoveAndChangeAsTheirAgeSays) {
    struct Case {
        const char* what;
        double time, attraction, gravity, sizeDelta, opacityDelta;
        // Expected values at the given time. Attraction: 0.5 × (1 - 0.5 × 0.5) = 0.375. Gravity:
        // 0.5 - 2 × 1² / 2 = -0.5. Deltas count per second of age: 0.2 - 0.05 = 0.15 and 1 - 0.25
        // = 0.75. At 5 s, lives of 2 s have begun at 0, 2 and 4, so the age is 1 and x is 1.
        double x, y, size, alpha, lifeStart;
    };
    // Velocity (1, 0.5, 0) for every particle, lifetime 2, no start-up delay.
    const Case cases[] = {
        {"free flight", 0.5, 0, 0, 0, 0, 0.5, 0.25, 0.2, 1, 0},
        {"attraction pulls back", 0.5, 0.5, 0, 0, 0, 0.375, 0.1875, 0.2, 1, 0},
        {"gravity along Y", 1, 0, 2, 0, 0, 1, -0.5, 0.2, 1, 0},
        {"size and opacity deltas", 1, 0, 0, -0.05, -0.25, 1, 0.5, 0.15, 0.75, 0},
        {"a later life starts at the emitter", 5, 0, 0, 0, 0, 1, 0.5, 0.2, 1, 4},
    };
    for (const Case& c : cases) {
        ParticleScene scene;
        VXParticleSystem* ps = scene.particles;
        ps->inputCount->setIndexValue(3);
        ps->setStartUpDelay(0);
        // Equal lower and upper bounds leave nothing to chance, so all three particles must give
        // the same numbers.
        ps->inputVelocityMinX->setDoubleValue(1);
        ps->inputVelocityMaxX->setDoubleValue(1);
        ps->inputVelocityMinY->setDoubleValue(0.5);
        ps->inputVelocityMaxY->setDoubleValue(0.5);
        ps->inputVelocityMinZ->setDoubleValue(0);
        ps->inputVelocityMaxZ->setDoubleValue(0);
        ps->inputMinSize->setDoubleValue(0.2);
        ps->inputMaxSize->setDoubleValue(0.2);
        ps->inputAttraction->setDoubleValue(c.attraction);
        ps->inputGravity->setDoubleValue(c.gravity);
        numberPort(ps, "inputSizeDelta")->setDoubleValue(c.sizeDelta);
        numberPort(ps, "inputOpacityDelta")->setDoubleValue(c.opacityDelta);
        ASSERT_TRUE(scene.render(c.time)) << c.what;
        const std::vector<Particle> all = ps->particlesForTesting();
        ASSERT_EQ(all.size(), 3u);
        for (const Particle& p : all) {
            EXPECT_NEAR(p.x, c.x, 1e-6) << c.what;
            EXPECT_NEAR(p.y, c.y, 1e-6) << c.what;
            EXPECT_NEAR(p.size, c.size, 1e-6) << c.what;
            EXPECT_NEAR(p.alpha, c.alpha, 1e-6) << c.what;
            EXPECT_EQ(p.lifeStart, float(c.lifeStart)) << c.what;
            EXPECT_EQ(p.vx, 1.0f) << "equal bounds make no draw";
        }
    }
}

TEST_F(VisualEnvParticles, InterpolationModeEasesSizeAndColourTowardsTheirFinalValues) {
    Ref<VXParticleSystem> fresh = GFNode::make<VXParticleSystem>();
    EXPECT_FALSE(fresh->interpolateSizeAndColor());
    const std::vector<std::string> fixed = inputKeys(fresh.get());
    ASSERT_GE(fixed.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(fixed.end() - 5, fixed.end()),
              (std::vector<std::string>{"inputSizeDelta", "inputRedDelta", "inputGreenDelta", "inputBlueDelta",
                                        "inputOpacityDelta"}));
    fresh->setInterpolateSizeAndColor(true);
    const std::vector<std::string> keys = inputKeys(fresh.get());
    // Position of a key, or keys.size() when it is absent, which is how the missing delta ports
    // are checked below.
    auto at = [&keys](const char* key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
    EXPECT_EQ(at("inputFinalSize") + 1, at("inputMaxSize"));
    EXPECT_EQ(at("inputFinalColor") + 1, at("inputColor"));
    EXPECT_EQ(at("inputSizeDelta"), ptrdiff_t(keys.size())) << "the delta ports are gone";
    EXPECT_EQ(std::vector<std::string>(keys.end() - 5, keys.end()),
              (std::vector<std::string>{"inputSizeInterpolation", "inputRedInterpolation", "inputGreenInterpolation",
                                        "inputBlueInterpolation", "inputOpacityInterpolation"}));

    ParticleScene scene;
    VXParticleSystem* ps = scene.particles;
    // The mode is set before the ports that go with it are looked up by key.
    ps->setInterpolateSizeAndColor(true);
    ps->inputCount->setIndexValue(1);
    ps->setStartUpDelay(0);
    ps->inputMinSize->setDoubleValue(0.2);
    ps->inputMaxSize->setDoubleValue(0.2);
    numberPort(ps, "inputFinalSize")->setDoubleValue(0.1);
    ksCast<VXColorPort>(static_cast<GFPort*>(ps->_inputPorts()->objectPtrForKey("inputFinalColor")))
        ->setRGBA(0, 0, 1, 0.5);
    // Quadratic ease-in for red: at a quarter of the life it has covered 1/16 of its way.
    ksCast<VXIndexPort>(static_cast<GFPort*>(ps->_inputPorts()->objectPtrForKey("inputRedInterpolation")))
        ->setIndexValue(1);
    ASSERT_TRUE(scene.render(0.5));
    const Particle p = ps->particlesForTesting().at(0);
    // At 0.5 s of a 2 s life a quarter has passed. Size goes evenly from 0.2 to 0.1, which gives
    // 0.175, and opacity from 1 to 0.5, which gives 0.875.
    EXPECT_NEAR(p.size, 0.2 - 0.1 * 0.25, 1e-6);
    // Red goes from 1 to 0 and has lost 0.25² = 0.0625, so 0.9375 is left; blue starts and ends at
    // 1 and must not move.
    EXPECT_NEAR(p.red, 1 - 1.0 / 16, 1e-6);
    EXPECT_NEAR(p.blue, 1, 1e-6);
    EXPECT_NEAR(p.alpha, 1 - 0.5 * 0.25, 1e-6);
}

TEST_F(VisualEnvParticles, BirthsFollowTheCountAndTheStartUpDelay) {
    ParticleScene scene;
    VXParticleSystem* ps = scene.particles;
    ps->inputCount->setIndexValue(100);
    ps->setStartUpDelay(4);
    ps->inputLifeTime->setDoubleValue(1);
    ASSERT_TRUE(scene.render(0));
    size_t bornEarly = 0;
    for (const Particle& p : ps->particlesForTesting()) {
        EXPECT_GE(p.birth, 0);
        // The comparison adds 0 or 1. An even spread of 100 births over 4 s would put about 25 in
        // the first second; the bounds of 5 and 60 leave room for chance.
        bornEarly += p.birth <= 1;
    }
    EXPECT_GT(bornEarly, 5u);
    EXPECT_LT(bornEarly, 60u) << "births spread over the delay";

    // Raising the count adds particles born from now on; lowering it lets the surplus live out
    // their lives (1 s) and then drops them.
    ps->inputCount->setIndexValue(200);
    // The new count is first seen by this frame at 10 s, so the added particles, from index 100
    // on, are born at 10 or later.
    ASSERT_TRUE(scene.render(10));
    std::vector<Particle> all = ps->particlesForTesting();
    ASSERT_EQ(all.size(), 200u);
    EXPECT_GE(all[150].birth, 10);
    EXPECT_EQ(all[150].number, 151);
    ps->setStartUpDelay(0);
    ASSERT_TRUE(scene.render(20));
    ps->inputCount->setIndexValue(10);
    // Half a second after the last full frame, part of the surplus is still inside its 1 s life.
    // No new life follows for these, so by 21.5 the last one has ended and 10 remain.
    ASSERT_TRUE(scene.render(20.5));
    EXPECT_GT(ps->activeParticleCountForTesting(), 10u) << "the surplus is still alive";
    ASSERT_TRUE(scene.render(21.5));
    EXPECT_EQ(ps->activeParticleCountForTesting(), 10u);
}

TEST_F(VisualEnvParticles, ParticlesAreDrawnAsPremultipliedSquaresAndTheStateIsLeftAsFound) {
    ParticleScene scene;
    VXParticleSystem* ps = scene.particles;
    ps->inputCount->setIndexValue(1);
    ps->setStartUpDelay(0);
    for (VXNumberPort* p : {ps->inputVelocityMinX, ps->inputVelocityMaxX, ps->inputVelocityMinY, ps->inputVelocityMaxY,
                            ps->inputVelocityMinZ, ps->inputVelocityMaxZ})
        p->setDoubleValue(0);
    ps->inputPositionX->setDoubleValue(0.5);
    ps->inputMinSize->setDoubleValue(0.25);
    ps->inputMaxSize->setDoubleValue(0.25);
    numberPort(ps, "inputSizeDelta")->setDoubleValue(0);
    ps->inputColor->setRGBA(1, 0, 0, 0.5);
    ASSERT_TRUE(scene.renderer());
    vxtest::GLStateSnapshot before(scene.platform());
    ASSERT_TRUE(scene.render(0.3));
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    // A square from x = 0.25 to 0.75, half red over black.
    EXPECT_TRUE(near(scene.pixel(24, 16), {128, 0, 0, 255}));
    // The size of 0.25 reaches from the centre to an edge. Pixel 16 is x = 0, left of the square,
    // and row 10 is 6 / 16 = 0.375 from the middle, beyond its upper edge.
    EXPECT_TRUE(near(scene.pixel(16, 16), {0, 0, 0, 255}));
    EXPECT_TRUE(near(scene.pixel(24, 10), {0, 0, 0, 255}));
    EXPECT_EQ(scene.primitivesOfFrame(0.4), 1) << "one quadrilateral for the one particle";
}

TEST_F(VisualEnvParticles, ASpriteDrawnAfterThemIsWhereItsInputsPutIt) {
    // Consumers that are not rendering patches leave the evaluation no area to cull by, so the
    // sprite after them finds its domain while it draws, without its own transformation in it.
    for (int before = 0; before < 3; ++before) {
        VisualScene scene(32, 32);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        // Round 0 has nothing between the clear and the sprite, round 1 a particle system without
        // particles and round 2 a VXFPSDisplay.
        if (before == 1) scene.add<VXParticleSystem>()->inputCount->setIndexValue(0);
        if (before == 2) scene.add<VXFPSDisplay>();
        auto* sprite = scene.add<VXSprite>();
        sprite->inputY->setDoubleValue(0.75);
        sprite->inputWidth->setDoubleValue(2);
        sprite->inputHeight->setDoubleValue(0.3);
        ASSERT_TRUE(scene.render(0.5)) << before;
        // The sprite reaches from y = 0.6 to 0.9 over the full width. Row 4 from the top is near
        // 0.75 and has to be white; row 16 is the middle and stays black.
        EXPECT_TRUE(near(scene.pixel(16, 4), {255, 255, 255, 255})) << before;
        EXPECT_TRUE(near(scene.pixel(16, 16), {0, 0, 0, 255})) << before;
    }
}

TEST_F(VisualEnvParticles, TheFountainExampleMovesOverFramesAndRepeatsAtTheSameTime) {
    std::optional<KsDictionary> composition =
        VXCompositionFromFile(std::string(VX_TEST_SOURCE_DIR) + "/examples/particles.vxc");
    ASSERT_TRUE(composition);
    auto frameAt = [&composition](double time) {
        bool ok = false;
        // Each call builds the patches and the renderer anew, so equal pixels at 0.5 s cannot come
        // from particles left over from an earlier frame.
        Ref<VXPatch> root = VXPatchFromComposition(&*composition, &ok);
        EXPECT_TRUE(ok && root) << "every class of the example is built";
        Ref<VXRenderer> renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 48, nullptr, root.get());
        EXPECT_TRUE(renderer && renderer->renderAtTime(time, nullptr));
        Ref<KsObject> o = renderer ? renderer->createSnapshotImageOfType("DyImage") : nullptr;
        auto* image = ksCast<DyImage>(o.get());
        return image ? std::vector<uint8_t>(image->pixels().begin(), image->pixels().end()) : std::vector<uint8_t>();
    };
    const std::vector<uint8_t> a = frameAt(0.5), b = frameAt(1.0), again = frameAt(0.5);
    // A failed step gives an empty result, which is ruled out first: two empty images would
    // otherwise count as equal.
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b) << "the fountain moves";
    EXPECT_EQ(a, again) << "a time shows the same particles in a new run";
}

TEST_F(VisualEnvParticles, SettingsRoundTripThroughAFileAndAPastedCopyKeepsItsOwnSeed) {
    Ref<VXParticleSystem> ps = GFNode::make<VXParticleSystem>();
    ps->setInterpolateSizeAndColor(true);
    numberPort(ps.get(), "inputFinalSize")->setDoubleValue(0.3);
    ps->inputCount->setIndexValue(77);
    ps->setStartUpDelay(1.5);
    Ref<VXPatch> loaded = vxtest::throughFile(ps.get());
    auto* copy = ksCast<VXParticleSystem>(loaded.get());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->interpolateSizeAndColor());
    EXPECT_EQ(numberPort(copy, "inputFinalSize")->doubleValue(), 0.3);
    EXPECT_EQ(copy->inputCount->indexValue(), 77u);
    EXPECT_EQ(copy->startUpDelay(), 1.5);
    EXPECT_EQ(copy->seed(), ps->seed());
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(copy).get())),
              vxtest::asXML(VXPatchToComposition(copy)));

    Ref<VXParticleSystem> pasted = GFNode::make<VXParticleSystem>();
    const int64_t own = pasted->seed();
    KsDictionary state = *ps->state();
    // A state marked as a copy hands over its settings but not its seed, so a pasted patch keeps
    // its own random sequence. The delay of 1.5 shows that the rest was taken.
    state.set("copy", KsValue(true));
    EXPECT_TRUE(pasted->setState(state));
    EXPECT_EQ(pasted->seed(), own);
    EXPECT_EQ(pasted->startUpDelay(), 1.5);
    // A delta-mode state of old, with the size delta among the declared ports.
    Ref<VXParticleSystem> old = GFNode::make<VXParticleSystem>();
    KsDictionary delta;
    delta.set("value", KsValue(-0.2));
    KsDictionary ivars;
    ivars.set("inputSizeDelta", KsValue(delta));
    KsDictionary oldState;
    oldState.set("ivarInputPortStates", KsValue(ivars));
    // The state names no mode, so the new patch stays with its delta ports and the value finds its
    // port.
    EXPECT_TRUE(old->setState(oldState));
    EXPECT_EQ(numberPort(old.get(), "inputSizeDelta")->doubleValue(), -0.2);
}

TEST_F(VisualEnvParticles, ABufferThatCannotBeMadeOrGrownFailsTheFrameWithoutRaising) {
    LogCapture log;
    {
        ParticleScene scene;
        // The switch is static and is set before the scene makes its renderer, so that it already
        // hits the set-up.
        VXParticleSystem::failAllocationsForTesting(true);
        // The set-up fails: no renderer can start the composition, or its frame fails.
        bool rendered = true;
        EXPECT_NO_THROW({
            VXRenderer* renderer = scene.renderer();
            rendered = renderer && renderer->renderAtTime(0, nullptr);
        });
        EXPECT_FALSE(rendered);
        VXParticleSystem::failAllocationsForTesting(false);
    }
    EXPECT_TRUE(log.containsText("Memory allocation failed"));
    // Emptied so that the same text below can come only from the failed growth.
    log.clear();
    ParticleScene scene;
    scene.particles->inputCount->setIndexValue(10);
    ASSERT_TRUE(scene.render(0));
    // From 10 to 1000 particles, the buffer that served the frame before is too small and has to
    // grow.
    scene.particles->inputCount->setIndexValue(1000);
    VXParticleSystem::failAllocationsForTesting(true);
    // Starts as true, so a frame that raises before it answers fails the check below as well.
    bool rendered = true;
    EXPECT_NO_THROW(rendered = scene.renderer()->renderAtTime(1, nullptr));
    // Turned off before the checks and for the last frame, which must succeed with all 1000
    // particles: the failure is not lasting and the count is kept.
    VXParticleSystem::failAllocationsForTesting(false);
    EXPECT_FALSE(rendered);
    EXPECT_TRUE(log.containsText("Memory allocation failed"));
    ASSERT_TRUE(scene.render(2));
    EXPECT_EQ(scene.particles->particlesForTesting().size(), 1000u);
}

}  // namespace
