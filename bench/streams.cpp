// The stream manager's paths against their bare peers: a cached buffer-object representation of a
// host stream against uploading the same bytes with glBufferData, a memory object of a host array
// from the device cache against clCreateBuffer over the same memory, and the Int → Float (2 → 3
// components) conversion through the helper graphs against a plain loop on the host.
#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

#include "bench/support/BenchTimes.h"

#include "render/VXZGLContext.h"
#include "runtime/VXArray.h"
#include "streams/VXCLContext.h"
#include "streams/VXMemObject.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"

namespace {

// Each case asks for this many elements, so the two sides of a ratio handle the same amount of
// data.
constexpr size_t kCount = 65536;

// Members are destroyed in reverse order of declaration, so the streams drop their references
// before the arrays, the manager and the root context do.
struct Setup {
    Ref<VXZGLContext> root;
    Ref<VXStreamManager> manager;
    Ref<VXArray> floats, ints;
    Ref<VXStream> floatStream, intStream;
};

// Built on the first call and shared by every case, so none of this work falls inside a timed
// loop. Without an OpenGL context the manager and both streams stay null, but the arrays are
// filled all the same: the host conversion can still run while the cases that need the manager or
// the context skip themselves.
Setup& setup() {
    static Setup s = [] {
        Setup made;
        made.root = VXZGLContext::createUniqueContextWithOptions(nullptr);
        if (made.root) made.manager = VXStreamManager::copyManagerWithOpenGLContext(made.root.get());
        made.floats = VXArray::make(kCount, 4, kVXArrayTypeFloat);
        // Writes 0 to 262143 (65536 * 4 values). All lie below 2^24, so a float holds each exactly
        // and the running increment never sticks at one value.
        std::iota(made.floats->data<float>(), made.floats->data<float>() + kCount * 4, 0.0f);
        made.ints = VXArray::make(kCount, 2, kVXArrayTypeSInt32);
        std::iota(made.ints->data<int32_t>(), made.ints->data<int32_t>() + kCount * 2, 0);
        for (VXArray* a : {made.floats.get(), made.ints.get()}) {
            a->beginUpdateArray();
            a->endUpdateArray();
        }
        if (made.manager) {
            made.floatStream = made.manager->createStreamWithSource(KsValue(Ref<KsObject>(made.floats)), nullptr);
            made.intStream = made.manager->createStreamWithSource(KsValue(Ref<KsObject>(made.ints)), nullptr);
        }
        return made;
    }();
    return s;
}

void BM_BufferObjectRepresentation(benchmark::State& state) {
    Setup& s = setup();
    if (!s.manager) return state.SkipWithError("no stream manager");
    // The provider and the requested format stay the same on each pass, which is what lets a
    // cached representation answer. A new stream made here would measure the first conversion
    // instead.
    for (auto _ : state)
        benchmark::DoNotOptimize(s.manager->createRepresentationFromProvider(
            s.floatStream->provider(), "VXArrayBufferObject", kCount, 4, kVXArrayTypeFloat, nullptr));
}

void BM_BufferObjectUpload(benchmark::State& state) {
    Setup& s = setup();
    if (!s.root) return state.SkipWithError("no context");
    VXZGLContext* gl = s.root->minimalSharedContextForCurrentThread();
    // The lock, the buffer name and the binding are taken once, outside the loop, so that only the
    // upload and its completion are timed.
    ZGLLockContext(gl->ZGLContext());
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    for (auto _ : state) {
        // Each pass specifies the whole data store anew. glBufferData may return before the driver
        // has finished, so the glFinish after it keeps the remaining work inside the same
        // iteration.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(s.floats->byteSize()), s.floats->array(), GL_DYNAMIC_DRAW);
        glFinish();
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    ZGLUnlockContext(gl->ZGLContext());
}

void BM_MemObjectFromProvider(benchmark::State& state) {
    Setup& s = setup();
    if (!s.manager) return state.SkipWithError("no stream manager");
    // Uses the array's own layout, four floats per element, so no conversion is asked for and the
    // time is that of the lookup.
    for (auto _ : state)
        benchmark::DoNotOptimize(s.manager->createArrayMemObjectFromProvider(s.floatStream->provider(), kCount, 4,
                                                                             kVXArrayTypeFloat, nullptr));
}

void BM_MemObjectCreateBuffer(benchmark::State& state) {
    Setup& s = setup();
    if (!s.manager) return state.SkipWithError("no stream manager");
    cl_context context = s.manager->context();
    for (auto _ : state) {
        cl_int error = CL_SUCCESS;
        // CL_MEM_USE_HOST_PTR makes the buffer refer to the array's own memory, which must
        // therefore outlive it; the array belongs to the static setup and does. The release below
        // is timed together with the creation.
        cl_mem m = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, s.floats->byteSize(),
                                  s.floats->array(), &error);
        benchmark::DoNotOptimize(m);
        clReleaseMemObject(m);
    }
}

void BM_ConversionThroughHelpers(benchmark::State& state) {
    Setup& s = setup();
    if (!s.manager) return state.SkipWithError("no stream manager");
    // A new provider each time, so that the device cache does not answer.
    for (auto _ : state) {
        Ref<VXStream> stream = VXStream::makeWithArray(s.ints.get(), nullptr);
        // The source holds two 32-bit integers per element and three floats are requested, so the
        // stored bytes cannot simply be handed over. Making the stream above is part of the
        // measured time.
        Ref<VXArrayMemObject> m =
            s.manager->createArrayMemObjectFromProvider(stream->provider(), kCount, 3, kVXArrayTypeFloat, nullptr);
        benchmark::DoNotOptimize(m ? m->array() : nullptr);
    }
}

// Needs only the integer array, so it has no skip path.
void BM_ConversionOnTheHost(benchmark::State& state) {
    Setup& s = setup();
    std::vector<float> out(kCount * 3);
    const int32_t* in = s.ints->data<int32_t>();
    for (auto _ : state) {
        for (size_t i = 0; i < kCount; ++i) {
            // Element 1 reads in[2] = 2 and in[3] = 3 and writes 2, 3, 0 to out[3] to out[5]; the
            // missing third component becomes zero.
            out[i * 3] = float(in[i * 2]);
            out[i * 3 + 1] = float(in[i * 2 + 1]);
            out[i * 3 + 2] = 0;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

// Both cases of a ratio must keep the same unit, because the reporter divides the times as
// reported, without converting them.
BENCHMARK(BM_BufferObjectRepresentation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BufferObjectUpload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemObjectFromProvider)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemObjectCreateBuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConversionThroughHelpers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConversionOnTheHost)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered functions, since they are the keys of the stored
    // samples. A case that was skipped leaves no samples, and its ratio prints as not measured.
    reporter.printRatio("\ncached buffer-object representation / glBufferData upload", "BM_BufferObjectRepresentation",
                        "BM_BufferObjectUpload", " (goal < 1)");
    reporter.printRatio("cached memory object / clCreateBuffer over the host memory", "BM_MemObjectFromProvider",
                        "BM_MemObjectCreateBuffer", " (goal <= 2)");
    reporter.printRatio("Int -> Float conversion through the helpers / host loop", "BM_ConversionThroughHelpers",
                        "BM_ConversionOnTheHost", "");
    benchmark::Shutdown();
    return 0;
}
