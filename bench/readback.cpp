// Read-back of a 1920x1080 BGRA8 frame through the context wrapper against a bare glReadPixels loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/support/BenchTimes.h"

#include "render/VXZGLContext.h"

namespace {

// Times reading a 1920 by 1080 frame into client memory on one shared context, through
// readPixelsFromBounds and by calling glReadPixels directly. context() makes that context and its
// off-screen drawable on first use, and both benchmarks skip when it is null.
constexpr int kW = 1920, kH = 1080;

Ref<VXZGLContext>& context() {
    static Ref<VXZGLContext> c = [] {
        const ZGLPixelFormatAttribute none[] = {kZGLPFAListEnd};
        Ref<VXZGLContext> made = VXZGLContext::makeWithPixelFormatAttributes(none, nullptr);
        if (made) ZGLSetOffScreenDrawable(made->ZGLContext(), kW, kH);
        return made;
    }();
    return c;
}

void BM_ReadPixelsWrapper(benchmark::State& state) {
    if (!context()) return state.SkipWithError(ZGLDisplayFailureReason() ? ZGLDisplayFailureReason() : "no context");
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    VXZGLBounds b{0, 0, kW, kH};
    for (auto _ : state)
        benchmark::DoNotOptimize(context()->readPixelsFromBounds(&b, px.data(), kW * 4, GL_UNSIGNED_INT_8_8_8_8_REV));
    // A frame is 1920 * 1080 * 4 = 8,294,400 bytes, so a 32-bit total would overflow after 258
    // iterations; the count is widened before it is multiplied.
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_ReadPixelsRaw(benchmark::State& state) {
    if (!context()) return state.SkipWithError("no context");
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    // glReadPixels acts on the calling thread's current context. It is set once before the loop
    // and cleared after it, so the switch stays out of the time.
    ZGLSetCurrentContext(context()->ZGLContext());
    for (auto _ : state) glReadPixels(0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, px.data());
    ZGLSetCurrentContext(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

}  // namespace

BENCHMARK(BM_ReadPixelsWrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPixelsRaw)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("\nread-back, wrapper / bare glReadPixels", "BM_ReadPixelsWrapper", "BM_ReadPixelsRaw",
                        " (goal <= 1.1)");
    benchmark::Shutdown();
    return 0;
}
