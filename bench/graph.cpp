// Port lookup by key in a node's port list (scanned when short, hashed when long) against std::unordered_map,
// and building a long list.
#include <benchmark/benchmark.h>

#include "bench/support/BenchTimes.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/GFList.h"

namespace {

// Times finding entries by string key in GFList and std::unordered_map at four sizes, and
// appending 100,000 entries to a GFList and to a vector of pairs. Both look-ups use the same
// generated keys in the same order. main pairs the results by name to print ratios.
std::vector<std::string> keys(int n) {
    std::vector<std::string> k;
    for (int i = 0; i < n; ++i) k.push_back("inputPort_" + std::to_string(i));
    return k;
}

void BM_GFListPortLookup(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    auto k = keys(n);
    Ref<GFList> list = makeRef<GFList>(0, GFList::kUniqueFlags);
    // The value comes first and the key second, the reverse of the map's emplace.
    for (int i = 0; i < n; ++i) list->addObject(KsValue(i), KsValue(k[i]));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list->objectPtrForKey(k[i]));
        // 7 shares no factor with the registered sizes, all powers of two, so every key is visited
        // before one repeats: for 4 the order is 0, 3, 2, 1.
        i = (i + 7) % n;
    }
}

void BM_UnorderedMapPortLookup(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    auto k = keys(n);
    std::unordered_map<std::string, int> map;
    for (int i = 0; i < n; ++i) map.emplace(k[i], i);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(k[i]));
        i = (i + 7) % n;
    }
}

void BM_GFListBuild100000(benchmark::State& state) {
    for (auto _ : state) {
        Ref<GFList> list = makeRef<GFList>(0, 0);
        for (int i = 0; i < 100000; ++i) list->addObject(KsValue(i), KsValue(i));
        benchmark::DoNotOptimize(list->count());
    }
}

void BM_VectorBuild100000(benchmark::State& state) {
    for (auto _ : state) {
        // Nothing is reserved, so the vector's regrowth is timed too.
        std::vector<std::pair<KsValue, KsValue>> v;
        for (int i = 0; i < 100000; ++i) v.emplace_back(KsValue(i), KsValue(i));
        benchmark::DoNotOptimize(v.size());
    }
}

}  // namespace

BENCHMARK(BM_GFListPortLookup)->Arg(4)->Arg(16)->Arg(64)->Arg(1024);
BENCHMARK(BM_UnorderedMapPortLookup)->Arg(4)->Arg(16)->Arg(64)->Arg(1024);
BENCHMARK(BM_GFListBuild100000);
BENCHMARK(BM_VectorBuild100000);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Google Benchmark appends the argument after a slash, so these must match the Arg values
    // above.
    for (const char* n : {"4", "16", "64", "1024"})
        reporter.printRatio((std::string("GFList port look-up, ") + n + " ports / unordered_map").c_str(),
                            std::string("BM_GFListPortLookup/") + n, std::string("BM_UnorderedMapPortLookup/") + n);
    reporter.printRatio("GFList build of 100,000 / vector", "BM_GFListBuild100000", "BM_VectorBuild100000");
    benchmark::Shutdown();
    return 0;
}
