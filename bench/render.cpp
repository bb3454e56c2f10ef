// The renderer's paths against the same OpenGL work done by hand: a 1920x1080 snapshot against a
// bare glReadPixels of the frame giving the same bytes (rows top first, into a buffer reused), and one frame of a
// composition of 100 drawing consumers against the same GL calls made in a loop. First, each in a
// fresh process, the OpenGL contexts that an example's first off-screen frame makes.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"

#include "platform/ZGL/ZGLPrivate.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"
#include "render/VXRenderingPatch.h"
#include "render/VXZGLContext.h"
#include "runtime/VXComposition.h"
#include "runtime/VXPatch.h"

namespace {

constexpr int kW = 1920, kH = 1080, kConsumers = 100;

// Draws a small quad in its own colour.
class BQuad : public VXRenderingPatch {
    VX_PATCH_CLASS(BQuad, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.executionMode(kVXExecutionModeConsumer); }
    bool execute(VXContext* context, double, const KsDictionary&) override {
        ZGLContextObj c = ksCast<VXOpenGLContext>(context)->openGLContext()->ZGLContext();
        ZGLLockContext(c);
        draw(index);
        ZGLUnlockContext(c);
        return true;
    }
    static void draw(int i) {
        const float x = -1 + 0.02f * float(i % 100);
        glColor4f(float(i % 7) / 7, float(i % 5) / 5, float(i % 3) / 3, 1);
        glBegin(GL_QUADS);
        glVertex2f(x, -0.1f);
        glVertex2f(x + 0.02f, -0.1f);
        glVertex2f(x + 0.02f, 0.1f);
        glVertex2f(x, 0.1f);
        glEnd();
    }
    int index = 0;
};
VX_REGISTER_PATCH_CLASS(BQuad)

Ref<VXRenderer> makeRenderer(int width, int height, int consumers) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    for (int i = 0; i < consumers; ++i) {
        Ref<BQuad> q = GFNode::make<BQuad>();
        q->index = i;
        root->addSubpatch(q.get());
    }
    return VXRenderer::makeOffScreenWithPixelFormat(nullptr, width, height, nullptr, root.get());
}

// The first frame of an example through an off-screen renderer, in a child process where no
// context was made before: the contexts it made, the display's own included, and its time. The
// sprite example draws plain quads; the drawing example's antialiased sprites also make their
// border mask on the rendering thread's own minimal shared context.
void printFirstFrame(const char* label, const char* example, const char* note) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        const auto start = std::chrono::steady_clock::now();
        Ref<VXComposition> composition =
            VXComposition::compositionWithFile(std::string(VX_BENCH_SOURCE_DIR) + "/examples/" + example + ".vxc");
        Ref<VXRenderer> r = composition ? VXRenderer::makeOffScreen(640, 480, nullptr, composition.get()) : nullptr;
        if (!r || !r->renderAtTime(0, nullptr)) {
            std::printf("%s: not measured (no off-screen renderer)\n", label);
        } else {
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const auto contexts = static_cast<unsigned long long>(detail::zgl::contextsCreated());
            std::printf(
                "%s: %llu (%llu-%llu over 1 run) contexts of the %s example's first frame, %.1f ms with the "
                "display's set-up%s\n",
                label, contexts, contexts, contexts, example, ms, note);
        }
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

void BM_Snapshot1080p(benchmark::State& state) {
    Ref<VXRenderer> r = makeRenderer(kW, kH, 1);
    if (!r) return state.SkipWithError("no off-screen renderer");
    r->renderAtTime(0, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(r->createSnapshotImageOfType("DyImage"));
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_ReadPixels1080p(benchmark::State& state) {
    Ref<VXRenderer> r = makeRenderer(kW, kH, 1);
    if (!r) return state.SkipWithError("no off-screen renderer");
    r->renderAtTime(0, nullptr);
    ZGLContextObj c = r->renderingContext()->openGLContext()->ZGLContext();
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    ZGLLockContext(c);
    for (auto _ : state) {
        glReadPixels(0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, px.data());
        benchmark::DoNotOptimize(px.data());
    }
    ZGLUnlockContext(c);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

// The same bytes as the snapshot: the rows read top first, by the driver where it can hand them
// over that way (as the snapshot does), or read and flipped.
void BM_ReadPixelsTopFirst1080p(benchmark::State& state) {
    Ref<VXRenderer> r = makeRenderer(kW, kH, 1);
    if (!r) return state.SkipWithError("no off-screen renderer");
    r->renderAtTime(0, nullptr);
    VXZGLContext* context = r->renderingContext()->openGLContext();
    ZGLContextObj c = context->ZGLContext();
    const bool invert = context->isExtensionSupported("GL_MESA_pack_invert");
    const size_t row = size_t(kW) * 4;
    std::vector<uint8_t> px(row * kH);
    ZGLLockContext(c);
    if (invert) glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    for (auto _ : state) {
        glReadPixels(0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, px.data());
        if (!invert)
            for (size_t top = 0, bottom = kH - 1; top < bottom; ++top, --bottom)
                std::swap_ranges(px.begin() + std::ptrdiff_t(top * row), px.begin() + std::ptrdiff_t((top + 1) * row),
                                 px.begin() + std::ptrdiff_t(bottom * row));
        benchmark::DoNotOptimize(px.data());
    }
    if (invert) glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    ZGLUnlockContext(c);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_Frame100Consumers(benchmark::State& state) {
    Ref<VXRenderer> r = makeRenderer(256, 256, kConsumers);
    if (!r) return state.SkipWithError("no off-screen renderer");
    ZGLContextObj c = r->renderingContext()->openGLContext()->ZGLContext();
    double t = 0;
    for (auto _ : state) {
        r->renderAtTime(t, nullptr);
        t += 1.0 / 60;
        ZGLLockContext(c);
        glFinish();
        ZGLUnlockContext(c);
    }
}

void BM_Frame100ByHand(benchmark::State& state) {
    Ref<VXRenderer> r = makeRenderer(256, 256, 0);
    if (!r) return state.SkipWithError("no off-screen renderer");
    ZGLContextObj c = r->renderingContext()->openGLContext()->ZGLContext();
    for (auto _ : state) {
        // The renderer holds the context for the whole frame and each consumer locks it again for
        // its drawing; releasing it after every quad would flush the rasteriser a hundred times.
        ZGLLockContext(c);
        for (int i = 0; i < kConsumers; ++i) {
            ZGLLockContext(c);
            BQuad::draw(i);
            ZGLUnlockContext(c);
        }
        ZGLUnlockContext(c);
        ZGLLockContext(c);
        glFinish();
        ZGLUnlockContext(c);
    }
}

}  // namespace

BENCHMARK(BM_Snapshot1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPixels1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPixelsTopFirst1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame100Consumers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame100ByHand)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    printFirstFrame("first frame, EGL contexts", "lfo-sprite", " (goal <= 2)");
    printFirstFrame("first frame with antialiased sprites, EGL contexts", "drawing-scene",
                    " (one more: the rendering thread's own, for the sprites' border mask)");
    std::printf("\n");
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The snapshot's image has its top row first, as every image has; a bare read hands the rows
    // over bottom up. The goal compares the same bytes out; the bottom-up read shows what the
    // turning of the rows costs in the driver.
    reporter.printRatio("\n1080p snapshot / bare glReadPixels", "BM_Snapshot1080p", "BM_ReadPixelsTopFirst1080p",
                        " (the same bytes, top row first; goal <= 1.05)");
    reporter.printRatio("1080p snapshot / bare glReadPixels bottom up", "BM_Snapshot1080p", "BM_ReadPixels1080p", "");
    reporter.printRatio("  bare glReadPixels, top row first / bottom up", "BM_ReadPixelsTopFirst1080p",
                        "BM_ReadPixels1080p", "");
    reporter.printRatio("frame of 100 consumers / the same GL calls by hand", "BM_Frame100Consumers",
                        "BM_Frame100ByHand", "");
    benchmark::Shutdown();
    return 0;
}
