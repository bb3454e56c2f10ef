// Lock and unlock of a context already current on the thread, against a bare recursive mutex:
// the lock must cost a mutex and no EGL call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/ZGL/ZGL.h"

namespace {

Ref<ZGLContext> makeContext() {
    Ref<ZGLPixelFormat> pix;
    const ZGLPixelFormatAttribute none[] = {kZGLPFAListEnd};
    ZGLChoosePixelFormat(none, &pix, nullptr);
    Ref<ZGLContext> ctx;
    if (pix) ZGLCreateContext(pix.get(), nullptr, &ctx);
    return ctx;
}

void BM_LockCurrentContext(benchmark::State& state) {
    Ref<ZGLContext> ctx = makeContext();
    if (!ctx) return state.SkipWithError("no context");
    ZGLSetCurrentContext(ctx.get());
    for (auto _ : state) {
        ZGLLockContext(ctx.get());
        ZGLUnlockContext(ctx.get());
    }
    ZGLSetCurrentContext(nullptr);
}

void BM_RecursiveMutex(benchmark::State& state) {
    std::recursive_mutex m;
    for (auto _ : state) {
        m.lock();
        benchmark::DoNotOptimize(&m);
        m.unlock();
    }
}

void BM_LockNotCurrentContext(benchmark::State& state) {
    Ref<ZGLContext> ctx = makeContext();
    if (!ctx) return state.SkipWithError("no context");
    for (auto _ : state) {
        ZGLLockContext(ctx.get());
        ZGLUnlockContext(ctx.get());
    }
}

void printRatio() {
    Ref<ZGLContext> ctx = makeContext();
    if (!ctx) return;
    constexpr int n = 1000000;
    std::recursive_mutex m;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        m.lock();
        m.unlock();
    }
    auto t1 = std::chrono::steady_clock::now();
    ZGLSetCurrentContext(ctx.get());
    for (int i = 0; i < n; ++i) {
        ZGLLockContext(ctx.get());
        ZGLUnlockContext(ctx.get());
    }
    auto t2 = std::chrono::steady_clock::now();
    ZGLSetCurrentContext(nullptr);
    double mutex = std::chrono::duration<double>(t1 - t0).count(), lock = std::chrono::duration<double>(t2 - t1).count();
    std::printf("lock of a current context / recursive mutex: %.2f\n", lock / mutex);
}

}  // namespace

BENCHMARK(BM_LockCurrentContext);
BENCHMARK(BM_RecursiveMutex);
BENCHMARK(BM_LockNotCurrentContext);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printRatio();
    benchmark::Shutdown();
    return 0;
}
