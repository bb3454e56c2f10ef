// Converting 10^7 floats of a mesh source to half floats (the copy with a cheaper component
// type), against the processor's own conversion (F16C, truncating too) over a
// plain array. Prints values per second.
#include <immintrin.h>

#include <cstdio>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "engine/core/TVXMeshSource.h"

namespace {

// The float count has to stay a multiple of kComponents: kFloats / kComponents makes 2,500,000
// whole vectors, while the items reported count every float.
constexpr int64_t kFloats = 10'000'000;
constexpr int64_t kComponents = 4;

const std::vector<float>& values() {
    static std::vector<float> v = [] {
        std::vector<float> out(kFloats);
        // i % 2001 runs from 0 to 2000, so the values climb from -1000 / 997 (about -1.003)
        // through 0 at i = 1000 to about 1.003, then start over.
        for (int64_t i = 0; i < kFloats; ++i) out[size_t(i)] = float((i % 2001) - 1000) / 997.0f;
        return out;
    }();
    return v;
}

void meshSourceToHalf(benchmark::State& state) {
    Ref<RfData> data = RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(values().data()),
                                    RfIndex(values().size() * sizeof(float)));
    Ref<TVXMeshSource> source = VXTVX_MeshSourceCreate(data.get(), kTVXMeshSourceSemanticNormal, kFloats / kComponents,
                                                       kComponents, kRfNumberFloatType);
    for (auto _ : state) {
        Ref<TVXMeshSource> half = VXTVX_MeshSourceCreateCopyWithComponentsBaseType(source.get(), kTVXBaseTypeHalf);
        if (!half) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(RfDataGetBytePtr(VXTVX_MeshSourceGetData(half.get())));
    }
    state.SetItemsProcessed(state.iterations() * kFloats);
}

// The attribute turns on F16C and AVX for this function alone, so the caller has to test the
// processor first.
__attribute__((target("f16c,avx"))) void convertF16C(const float* in, uint16_t* out, size_t n) {
    size_t i = 0;
    // i + 8 <= n keeps the eight-float load inside the array; n - 8 would wrap round for n below
    // 8. With n = 10 one round runs and two values go to the loop below.
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_ZERO));
    for (; i < n; ++i) out[i] = TVXHalfFromFloat(in[i]);
}

void hardwareToHalf(benchmark::State& state) {
    if (!__builtin_cpu_supports("f16c")) {
        state.SkipWithError("no F16C on this processor");
        return;
    }
    for (auto _ : state) {
        // A new vector every iteration puts the allocation in the measured time, as the other
        // benchmark makes a new mesh source each time.
        std::vector<uint16_t> out(static_cast<size_t>(kFloats));
        convertF16C(values().data(), out.data(), values().size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFloats);
}

}  // namespace

BENCHMARK(meshSourceToHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(hardwareToHalf)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"meshSourceToHalf", "hardwareToHalf"}) {
        const BenchSpread s = reporter.spread(name);
        // The median is in milliseconds: 20 ms gives 10^7 / 0.02 s / 10^6 = 500 M values/s.
        if (s.valid()) std::printf("%s: %.0f M values/s\n", name, double(kFloats) / (s.median * 1e-3) / 1e6);
    }
    reporter.printRatio("half conversion, mesh source / F16C", "meshSourceToHalf", "hardwareToHalf");
    benchmark::Shutdown();
    return 0;
}
