// Read-back of a 1920x1080 BGRA8 frame through the context wrapper against a bare glReadPixels loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "render/VXZGLContext.h"

namespace {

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

double gOurs = 0, gRaw = 0;

void BM_ReadPixelsWrapper(benchmark::State& state) {
    if (!context()) return state.SkipWithError(ZGLDisplayFailureReason() ? ZGLDisplayFailureReason() : "no context");
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    VXZGLBounds b{0, 0, kW, kH};
    for (auto _ : state) benchmark::DoNotOptimize(context()->readPixelsFromBounds(&b, px.data(), kW * 4, GL_UNSIGNED_INT_8_8_8_8_REV));
    gOurs = state.iterations() ? double(state.iterations()) : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_ReadPixelsRaw(benchmark::State& state) {
    if (!context()) return state.SkipWithError("no context");
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    ZGLSetCurrentContext(context()->ZGLContext());
    for (auto _ : state) glReadPixels(0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, px.data());
    ZGLSetCurrentContext(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

// Times n read-backs each way and prints the ratio (goal: at most 1.1).
void printRatio() {
    if (!context()) return;
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    VXZGLBounds b{0, 0, kW, kH};
    auto time = [](auto f) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 30; ++i) f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    gOurs = time([&] { context()->readPixelsFromBounds(&b, px.data(), kW * 4, GL_UNSIGNED_INT_8_8_8_8_REV); });
    ZGLSetCurrentContext(context()->ZGLContext());
    gRaw = time([&] { glReadPixels(0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, px.data()); });
    ZGLSetCurrentContext(nullptr);
    std::printf("readback ratio (wrapper / bare glReadPixels): %.3f (goal <= 1.1)\n", gOurs / gRaw);
}

}  // namespace

BENCHMARK(BM_ReadPixelsWrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPixelsRaw)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printRatio();
    benchmark::Shutdown();
    return 0;
}
