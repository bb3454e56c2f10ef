// Loading and starting a composition of 1,000 patches (property-list parse, registry look-ups,
// state restoration, published ports and input values, then the start of the root on a context
// without a drawing surface: set-up and activation of every patch) against the plain
// property-list parse of the same bytes. Goal: at most 30 ms and at most 5 times the parse.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "graph/GFLog.h"
#include "platform/Ks/KsPropertyListSerialization.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXContext.h"
#include "runtime/VXPatch.h"

namespace {

KsBytes makeComposition(int patches) {
    KsArray nodes;
    KsArray published;
    KsDictionary parameters;
    for (int i = 0; i < patches; ++i) {
        std::string key = "patch_" + std::to_string(i);
        KsArray inner{KsDictionary{{"class", "VXPatch"}, {"key", "inner"}}};
        nodes.push_back(KsDictionary{{"class", "VXPatch"}, {"key", key},
                                     {"state", KsDictionary{{"nodes", inner}, {"userInfo", KsDictionary{}}}}});
    }
    KsDictionary root{{"class", "VXPatch"}, {"state", KsDictionary{{"nodes", nodes}}}};
    KsDictionary composition{{"rootPatch", root}, {"frameworkVersion", "0.1.0"}, {"name", "Bench"}};
    return *VXCompositionToData(&composition);
}

struct Fixture {
    KsBytes bytes = makeComposition(500);  // 500 macros holding one patch each: 1,001 patches
    Fixture() {
        GFSetLogMessageCallback([](const KsObject*, const std::string&, void*) {}, nullptr);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_PlistParse(benchmark::State& state) {
    const KsBytes& bytes = fixture().bytes;
    for (auto _ : state) {
        auto v = KsPropertyListSerialization::propertyListWithData(bytes, KsPropertyListMutability::Immutable);
        benchmark::DoNotOptimize(v);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PlistParse)->Unit(benchmark::kMillisecond);

void BM_CompositionLoad(benchmark::State& state) {
    const KsBytes& bytes = fixture().bytes;
    for (auto _ : state) {
        std::optional<KsDictionary> composition = VXCompositionFromData(&bytes);
        bool ok = false;
        Ref<VXPatch> root = VXPatchFromComposition(&*composition, &ok);
        if (!root || !ok) state.SkipWithError("the composition did not load");
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_CompositionLoad)->Unit(benchmark::kMillisecond);

// Load, start and stop: what a host pays before its first frame.
bool loadAndStart(const KsBytes& bytes) {
    std::optional<KsDictionary> composition = VXCompositionFromData(&bytes);
    bool ok = false;
    Ref<VXPatch> root = VXPatchFromComposition(&*composition, &ok);
    if (!root || !ok) return false;
    Ref<VXContext> context = makeRef<VXContext>();
    if (!context->startRenderingPatch(root.get(), nullptr)) return false;
    context->stopRenderingPatch(root.get());
    return true;
}

void BM_CompositionLoadAndStart(benchmark::State& state) {
    const KsBytes& bytes = fixture().bytes;
    for (auto _ : state)
        if (!loadAndStart(bytes)) state.SkipWithError("the composition did not load and start");
}
BENCHMARK(BM_CompositionLoadAndStart)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // A summary of the ratio, measured once more outside the framework for a stable figure.
    const KsBytes& bytes = fixture().bytes;
    auto time = [](auto&& fn) {
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            auto start = std::chrono::steady_clock::now();
            fn();
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    double parse = time([&] {
        benchmark::DoNotOptimize(KsPropertyListSerialization::propertyListWithData(bytes, KsPropertyListMutability::Immutable));
    });
    double load = time([&] {
        std::optional<KsDictionary> composition = VXCompositionFromData(&bytes);
        benchmark::DoNotOptimize(VXPatchFromComposition(&*composition));
    });
    double start = time([&] { benchmark::DoNotOptimize(loadAndStart(bytes)); });
    std::printf("composition load %.2f ms (%.1fx), load and start %.2f ms (%.1fx), property-list parse %.2f ms "
                "(goal: <= 30 ms and <= 5x)\n",
                load, load / parse, start, start / parse, parse);
    benchmark::Shutdown();
    return 0;
}
