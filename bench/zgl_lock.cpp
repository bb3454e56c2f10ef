// Lock and unlock of a context already current on the thread, against a bare recursive mutex:
// the lock must cost a mutex and no EGL call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>

#include "bench/support/BenchTimes.h"

#include "platform/ZGL/ZGL.h"

namespace {

// Gives null when no pixel format is found or the context cannot be made; the benchmarks then skip
// with an error instead of timing a null context.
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
    // Made current outside the loop, so each lock meets a context that is already current on this
    // thread.
    ZGLSetCurrentContext(ctx.get());
    for (auto _ : state) {
        ZGLLockContext(ctx.get());
        ZGLUnlockContext(ctx.get());
    }
    // Leaves the thread without a current context, which BM_LockNotCurrentContext, run later on
    // the same thread, starts from.
    ZGLSetCurrentContext(nullptr);
}

void BM_RecursiveMutex(benchmark::State& state) {
    std::recursive_mutex m;
    for (auto _ : state) {
        m.lock();
        // Lets the mutex's address escape, so the compiler cannot treat the pair as having no
        // effect.
        benchmark::DoNotOptimize(&m);
        m.unlock();
    }
}

// The same pair without the context being made current first. Its time is reported but enters no
// ratio.
void BM_LockNotCurrentContext(benchmark::State& state) {
    Ref<ZGLContext> ctx = makeContext();
    if (!ctx) return state.SkipWithError("no context");
    for (auto _ : state) {
        ZGLLockContext(ctx.get());
        ZGLUnlockContext(ctx.get());
    }
}

}  // namespace

BENCHMARK(BM_LockCurrentContext);
BENCHMARK(BM_RecursiveMutex);
BENCHMARK(BM_LockNotCurrentContext);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("\nlock of a current context / recursive mutex", "BM_LockCurrentContext", "BM_RecursiveMutex");
    benchmark::Shutdown();
    return 0;
}
