// The structure sort on 100,000 members: already sorted, reversed and shuffled, by a key path
// into record members and by the members themselves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "patches/values/structures/VXStructurePatches.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXStructure.h"

namespace {

enum Order { kSorted, kReversed, kShuffled };

// Builds n members in the given order: for n = 3, sorted gives 0, 1, 2 and reversed gives 3, 2, 1.
// With `keyed`, each number is wrapped in a one-member structure under the key "v".
KsValue records(size_t n, Order order, bool keyed) {
    std::vector<int64_t> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = static_cast<int64_t>(order == kReversed ? n - i : i);
    // The fixed seed gives the same permutation on each run, so timings can be compared.
    if (order == kShuffled) std::shuffle(values.begin(), values.end(), std::mt19937(3));
    std::vector<KsValue> members, keys(n);
    for (int64_t v : values) {
        if (keyed) {
            KsValue field(v), key(std::string("v"));
            members.push_back(KsValue(VXStructure::makeWithMembers(&field, &key, 1)));
        } else {
            members.push_back(KsValue(v));
        }
    }
    return KsValue(VXStructure::makeWithMembers(members.data(), keys.data(), n));
}

void sortBench(benchmark::State& state, Order order, bool keyed) {
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName("VXStructureSort");
    auto* sort = ksCast<VXStructureSort>(patch.get());
    // The input is built once, before the loop, so creating 100,000 members is not timed.
    sort->inputStructure->setValue(records(100000, order, keyed));
    // "v" must stay the key that records() gives the wrapped numbers.
    sort->inputSortingKey->setStringValue(keyed ? "v" : "");
    sort->inputSortingKey->_setUpdated(true);
    for (auto _ : state) benchmark::DoNotOptimize(sort->execute(nullptr, 0, {}));
}

}  // namespace

BENCHMARK_CAPTURE(sortBench, sorted_values, kSorted, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortBench, reversed_values, kReversed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortBench, shuffled_values, kShuffled, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortBench, sorted_key_path, kSorted, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortBench, shuffled_key_path, kShuffled, true)->Unit(benchmark::kMillisecond);

// The stock main: the repetition and interleaving defaults of benchInitialize do not apply here,
// and no ratios are printed.
BENCHMARK_MAIN();
