// One frame of a 4,096-particle system (update and immediate-mode drawing into a small surface)
// against a tight loop over the same records with the same per-particle update, the floor of the
// work; and one frame of the flame (128²) and plasma (256²) images, field, table and upload.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "patches/visual/VXFlameImage.h"
#include "patches/visual/VXParticleSystem.h"
#include "patches/visual/VXPlasmaImage.h"
#include "patches/visual/VXSprite.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"
#include "render/VXZGLContext.h"

namespace {

// Measures whole rendered frames of small patch scenes, and a bare loop that serves as the
// yardstick for the particle scene. A scene function builds a root patch and an off-screen
// renderer for it, and renderFrames advances the time by a sixtieth of a second per iteration.
// Each frame ends by waiting for OpenGL, so drawing still in the queue is not left out of its
// time. The particle count is shared by the scene, the loop and the item totals, which keeps the
// two comparable.
constexpr int kParticles = 4096;

struct Scene {
    Ref<VXPatch> root;
    // Declared after root, so its reference is released first when a Scene is destroyed.
    Ref<VXRenderer> renderer;
};

Scene particleScene() {
    Scene s;
    s.root = GFNode::make<VXPatch>();
    Ref<VXParticleSystem> particles = GFNode::make<VXParticleSystem>();
    particles->inputCount->setIndexValue(kParticles);
    particles->setStartUpDelay(0);
    particles->inputMinSize->setDoubleValue(0.002);
    particles->inputMaxSize->setDoubleValue(0.004);
    s.root->addSubpatch(particles.get());
    s.renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 64, nullptr, s.root.get());
    return s;
}

// Generator must offer setWidthHeight and outputImage. The image size is set here, apart from the
// 64 by 64 surface the sprite is drawn into.
template <class Generator>
Scene generatorScene(int64_t width, int64_t height) {
    Scene s;
    s.root = GFNode::make<VXPatch>();
    Ref<Generator> generator = GFNode::make<Generator>();
    generator->setWidthHeight(width, height);
    Ref<VXSprite> sprite = GFNode::make<VXSprite>();
    s.root->addSubpatch(generator.get());
    s.root->addSubpatch(sprite.get());
    s.root->createConnectionFromPort(generator->outputImage, sprite->inputImage);
    s.renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 64, nullptr, s.root.get());
    return s;
}

void finish(VXRenderer* r) {
    ZGLContextObj c = r->renderingContext()->openGLContext()->ZGLContext();
    ZGLLockContext(c);
    // glFinish returns only once the commands issued before it are complete. Without it a frame's
    // time could cover merely queueing them.
    glFinish();
    ZGLUnlockContext(c);
}

void renderFrames(benchmark::State& state, Scene s) {
    // A scene without a renderer reports an error and returns before the loop, so no time is
    // recorded for it.
    if (!s.renderer) return state.SkipWithError("no off-screen renderer");
    double t = 0;
    // One frame at time 0 is drawn and finished before timing starts, which keeps first-frame
    // setup out of the results. The first timed frame is at 1/60.
    s.renderer->renderAtTime(t, nullptr);
    finish(s.renderer.get());
    for (auto _ : state) {
        s.renderer->renderAtTime(t += 1.0 / 60, nullptr);
        finish(s.renderer.get());
    }
}

void BM_ParticleSystem(benchmark::State& state) {
    renderFrames(state, particleScene());
    state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
}

// The same records and the same update of a live particle, without random draws or drawing.
void BM_ParticleLoop(benchmark::State& state) {
    std::vector<VXParticleSystem::Particle> records(kParticles);
    // The remainders vary the velocities between neighbours: record 10 gets vx = 3 * 0.1 = 0.3 and
    // vy = 0.
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].vx = float(i % 7) * 0.1f;
        records[i].vy = float(i % 5) * 0.2f;
        records[i].vz = 0;
        records[i].size0 = 0.003f;
        records[i].alpha0 = 1;
        records[i].lifeDuration = 2;
    }
    double t = 0;
    for (auto _ : state) {
        t += 1.0 / 60;
        const float a = 0.5f, g = 0.1f, delta = -0.05f;
        for (auto& p : records) {
            // The age wraps every 2 seconds, the lifeDuration set above. At t = 2.5, u is 0.5, so
            // a record with vx = 0.6 and x0 = 0 gets x = 0.3 - 0.075 = 0.225.
            const float u = float(std::fmod(t, 2.0));
            p.size = p.size0 + delta * u;
            p.alpha = p.alpha0 - 0.1 * u;
            const float u2 = u * u;
            p.x = p.x0 + p.vx * u - a * p.vx * u2;
            p.y = p.y0 + p.vy * u - a * p.vy * u2 - 0.5f * g * u2;
            p.z = p.z0 + p.vz * u - a * p.vz * u2;
        }
        // Nothing reads the records afterwards, so exposing their address and clobbering memory
        // keeps the compiler from dropping the stores.
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
}

void BM_Flame128(benchmark::State& state) { renderFrames(state, generatorScene<VXFlameImage>(128, 128)); }
void BM_Plasma256(benchmark::State& state) { renderFrames(state, generatorScene<VXPlasmaImage>(256, 256)); }

BENCHMARK(BM_ParticleSystem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticleLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flame128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plasma256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The first name is the numerator: a result of 3 means a patch frame takes three times as long
    // as the loop.
    reporter.printRatio("4,096 particles, patch frame / update loop", "BM_ParticleSystem", "BM_ParticleLoop");
    benchmark::Shutdown();
    return 0;
}
