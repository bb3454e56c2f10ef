// Binary property-list reading and writing against libplist on the same ~2 MB document.

#include <benchmark/benchmark.h>

#include "bench/support/BenchTimes.h"
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/Ks/KsPropertyListSerialization.h"

namespace {

KsValue makeDocument() {
    KsArray items;
    for (int i = 0; i < 9000; ++i) {
        KsBytes blob(16);
        for (size_t b = 0; b < blob.size(); ++b) blob[b] = static_cast<uint8_t>(i * 31 + b);
        items.push_back(KsDictionary{
            {"name", "Item number " + std::to_string(i)},
            {"identifier", i},
            {"value", i * 0.125},
            {"enabled", i % 3 == 0},
            {"tags", KsArray{"alpha", "tag " + std::to_string(i % 50), "caf\xc3\xa9"}},
            {"modified", KsValue::date(7e8 + i)},
            {"payload", KsValue::data(blob)},
            {"position", KsArray{KsValue(i * 1.5), KsValue(i * -0.5), KsValue(float(i))}},
        });
    }
    return KsValue(KsDictionary{{"items", items}, {"version", 13}, {"title", "Benchmark document"}});
}

struct Fixture {
    KsValue value = makeDocument();
    KsBytes bytes;
    plist_t tree = nullptr;
    Fixture() {
        bytes = *KsPropertyListSerialization::dataWithPropertyList(value, KsPropertyListFormat::Binary);
        plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &tree);
        if (!tree) {
            std::fprintf(stderr, "libplist could not read the document\n");
            std::abort();
        }
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void BM_ReadOurs(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto v = KsPropertyListSerialization::propertyListWithData(f.bytes, KsPropertyListMutability::Immutable);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void BM_ReadLibplist(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        plist_t t = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(f.bytes.data()), static_cast<uint32_t>(f.bytes.size()), &t);
        benchmark::DoNotOptimize(t);
        plist_free(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void BM_WriteOurs(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto d = KsPropertyListSerialization::dataWithPropertyList(f.value, KsPropertyListFormat::Binary);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void BM_WriteLibplist(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_bin(f.tree, &out, &length);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

BENCHMARK(BM_ReadOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLibplist)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLibplist)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's time per iteration so the ratios can be printed at the end.
class RatioReporter : public BenchTimesReporter {
public:
    void printRatios() const {
        auto ratio = [&](const char* peer, const char* ours) {
            auto p = times.find(peer), o = times.find(ours);
            return p != times.end() && o != times.end() && o->second > 0 ? p->second / o->second : 0.0;
        };
        std::printf("\ndocument: %zu bytes\n", fixture().bytes.size());
        std::printf("binary read:  %.2fx faster than libplist\n", ratio("BM_ReadLibplist", "BM_ReadOurs"));
        std::printf("binary write: %.2fx faster than libplist\n", ratio("BM_WriteLibplist", "BM_WriteOurs"));
    }

};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
