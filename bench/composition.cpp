// Loading, tearing down and starting a composition of 1,001 patches (500 macros holding one
// processor each, whose input and output the macro publishes, linked in a chain from macro to
// macro) against the plain property-list parse of the same bytes. Loading takes the parse,
// registry look-ups, state restoration, published ports, links and input values; the teardown is
// timed apart. Goal: loading at most 30 ms and at most 5 times the parse.
//
// Saving a chain of built-in arithmetic patches (the composition's dictionary and its bytes) at
// 1,000 and 100,000 patches: the cost per patch must stay flat (goal: 100k over 1k at most 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/support/BenchTimes.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "patches/values/math/VXMath.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXContext.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXScalarPorts.h"

namespace {

// Times the parsing, loading, starting, releasing and saving of generated patch compositions.
// fixture() silences the log, registers the classes and serialises a chain of macros once; load()
// turns these bytes back into patches, while BM_PlistParse gives the baseline from the same bytes.
// The save benchmarks work on chains that mathChain() builds in memory and keeps per size. This
// class is the small processor inside each macro; the composition refers to it by class name, so
// it has to be registered before the first load. main prints ratios to the baseline and the save
// cost per patch.
class BLoadStep : public VXPatch {
    VX_PATCH_CLASS(BLoadStep, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        // makeComposition writes these port names as strings into the published ports, so a rename
        // has to be made in both places.
        c.port("inputValue", &BLoadStep::inputValue);
        c.port("outputValue", &BLoadStep::outputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        outputValue->setDoubleValue(inputValue->doubleValue() + 1);
        return true;
    }
    // Both pointers are null until the ports are bound, and execute uses them without a test.
    VXNumberPort* inputValue = nullptr;
    VXNumberPort* outputValue = nullptr;
};
VX_REGISTER_PATCH_CLASS(BLoadStep)

KsBytes makeComposition(int macros) {
    // n macros give 1 + 2n patches and n - 1 links, so 500 macros make 1001 patches and 499 links.
    KsArray nodes;
    KsDictionary::Storage links;
    for (int i = 0; i < macros; ++i) {
        std::string key = "macro_" + std::to_string(i);
        // The key "inner" repeats from macro to macro; the published ports beside it refer to the
        // node of their own macro's state.
        KsArray inner{KsDictionary{{"class", "BLoadStep"}, {"key", "inner"}}};
        KsDictionary state{
            {"nodes", inner},
            {"publishedInputPorts", KsArray{KsDictionary{{"key", "in"}, {"node", "inner"}, {"port", "inputValue"}}}},
            {"publishedOutputPorts", KsArray{KsDictionary{{"key", "out"}, {"node", "inner"}, {"port", "outputValue"}}}},
            {"userInfo", KsDictionary{}}};
        nodes.push_back(KsDictionary{{"class", "VXPatch"}, {"key", key}, {"state", state}});
        // The first macro has no predecessor. link_3 runs from the output of macro_2 to the input
        // of macro_3.
        if (i > 0)
            links.emplace_back("link_" + std::to_string(i),
                               KsDictionary{{"sourceNode", "macro_" + std::to_string(i - 1)},
                                            {"sourcePort", "out"},
                                            {"destinationNode", key},
                                            {"destinationPort", "in"}});
    }
    KsDictionary root{{"class", "VXPatch"},
                      {"state", KsDictionary{{"nodes", nodes}, {"connections", KsDictionary(links)}}}};
    KsDictionary composition{{"rootPatch", root}, {"frameworkVersion", "0.1.0"}, {"name", "Bench"}};
    return *VXCompositionToData(&composition);
}

struct Fixture {
    KsBytes bytes;
    Fixture() {
        // An empty callback takes the log messages, so printing them does not enter the timings.
        GFSetLogMessageCallback([](const KsObject*, const std::string&, void*) {}, nullptr);
        GFNodeManager::makeWithNamespace("bench.composition")->registerNodeWithClass(BLoadStep::staticClass());
        // The built-in classes register once per process, on first use: not part of any load.
        VXPatchRegistry::patchManager();
        bytes = makeComposition(500);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

Ref<VXPatch> load(const KsBytes& bytes) {
    // Gives null when the bytes do not parse and also when loading reports failure through ok,
    // even if a root came back, so callers need a single test.
    std::optional<KsDictionary> composition = VXCompositionFromData(&bytes);
    bool ok = false;
    Ref<VXPatch> root = composition ? VXPatchFromComposition(&*composition, &ok) : nullptr;
    return ok ? root : nullptr;
}

void BM_PlistParse(benchmark::State& state) {
    // Asking for the fixture before the loop keeps its set-up out of the timing.
    const KsBytes& bytes = fixture().bytes;
    for (auto _ : state) {
        // The parsed value is destroyed at the end of each iteration with the clock running, so
        // freeing it counts towards the baseline. load() likewise frees its dictionary before it
        // returns, which keeps the two comparable.
        auto v = KsPropertyListSerialization::propertyListWithData(bytes, KsPropertyListMutability::Immutable);
        benchmark::DoNotOptimize(v);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PlistParse)->Unit(benchmark::kMillisecond);

void BM_CompositionLoad(benchmark::State& state) {
    const KsBytes& bytes = fixture().bytes;
    for (auto _ : state) {
        Ref<VXPatch> root = load(bytes);
        // The expected counts follow from the 500 macros of the fixture: 500 direct children of
        // the root and 499 links. They have to change together with that number.
        if (!root || root->subpatches().size() != 500 || root->connections().size() != 499)
            state.SkipWithError("the composition did not load");
        benchmark::DoNotOptimize(root);
        // The release is left out here and measured by BM_CompositionTeardown, which stops the
        // clock for the load instead.
        state.PauseTiming();
        root = nullptr;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CompositionLoad)->Unit(benchmark::kMillisecond);

void BM_CompositionTeardown(benchmark::State& state) {
    const KsBytes& bytes = fixture().bytes;
    for (auto _ : state) {
        state.PauseTiming();
        Ref<VXPatch> root = load(bytes);
        if (!root) state.SkipWithError("the composition did not load");
        state.ResumeTiming();
        root = nullptr;
    }
}
BENCHMARK(BM_CompositionTeardown)->Unit(benchmark::kMillisecond);

// Load, start, stop and release: what a host pays around its frames.
void BM_CompositionLoadAndStart(benchmark::State& state) {
    const KsBytes& bytes = fixture().bytes;
    for (auto _ : state) {
        Ref<VXPatch> root = load(bytes);
        // Declared after the root and therefore destroyed before it. Both releases happen inside
        // the timed iteration.
        Ref<VXContext> context = makeRef<VXContext>();
        if (!root || !context->startRenderingPatch(root.get(), nullptr)) {
            state.SkipWithError("the composition did not load and start");
            break;
        }
        context->stopRenderingPatch(root.get());
    }
}
BENCHMARK(BM_CompositionLoadAndStart)->Unit(benchmark::kMillisecond);

// A root holding `n` built-in arithmetic patches linked in a chain, built once per size.
VXPatch* mathChain(int n) {
    static std::map<int, Ref<VXPatch>> built;
    // A new size gets an empty entry, which is filled through this reference; a std::map keeps its
    // elements in place. The map owns the patch, so the returned pointer stays good until the
    // statics are destroyed at exit.
    Ref<VXPatch>& root = built[n];
    if (root) return root.get();
    // Called for its side effects: the log is silenced and the built-in classes are registered
    // before a patch is made by class name.
    fixture();
    root = GFNode::make<VXPatch>();
    GFPort* previous = nullptr;
    for (int i = 0; i < n; ++i) {
        Ref<VXMath> math = ksCast<VXMath>(GFNodeManager::instantiateNodeWithClassName("VXMath", std::nullopt));
        root->addNode(math.get(), "math" + std::to_string(i));
        // The first patch has nothing to link to, so n patches get n - 1 links; link1 carries the
        // output of math0 to the input of math1.
        if (previous) root->createConnectionFromPort(previous, math->inputValue, "link" + std::to_string(i));
        previous = math->outputValue;
    }
    return root.get();
}

void BM_CompositionSave(benchmark::State& state) {
    // The chain is built, or found from an earlier benchmark of the same size, before the loop
    // starts.
    VXPatch* root = mathChain(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::optional<KsDictionary> composition = VXCompositionFromPatch(root);
        std::optional<KsBytes> bytes = composition ? VXCompositionToData(&*composition) : std::nullopt;
        if (!bytes) state.SkipWithError("the composition was not saved");
        benchmark::DoNotOptimize(bytes);
    }
    // Items are patches, so the rates at 1,000 and 100,000 can be compared directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CompositionSave)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The two halves of a save apart: the composition's dictionary, and the bytes of a dictionary made
// once.
void BM_CompositionSaveDictionary(benchmark::State& state) {
    VXPatch* root = mathChain(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(VXCompositionFromPatch(root));
}
BENCHMARK(BM_CompositionSaveDictionary)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CompositionSaveBytes(benchmark::State& state) {
    // Made once outside the loop, so the iterations time the conversion to bytes alone.
    std::optional<KsDictionary> composition = VXCompositionFromPatch(mathChain(static_cast<int>(state.range(0))));
    if (!composition) return state.SkipWithError("the composition was not saved");
    for (auto _ : state) benchmark::DoNotOptimize(VXCompositionToData(&*composition));
}
BENCHMARK(BM_CompositionSaveBytes)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ms = [&](const char* name) {
        // low and high are printed beside the median to show how far the repetitions spread.
        BenchSpread s = reporter.spread(name);
        std::printf("%-32s %8.2f ms (%.2f-%.2f)\n", name, s.median, s.low, s.high);
    };
    std::printf("\n");
    for (const char* name :
         {"BM_PlistParse", "BM_CompositionLoad", "BM_CompositionTeardown", "BM_CompositionLoadAndStart"})
        ms(name);
    // The first name is divided by the second, so 4 means that a load takes four times as long as
    // the parse.
    reporter.printRatio("composition load / property-list parse", "BM_CompositionLoad", "BM_PlistParse",
                        " (goal <= 5x and <= 30 ms)");
    reporter.printRatio("composition teardown / property-list parse", "BM_CompositionTeardown", "BM_PlistParse");
    reporter.printRatio("load, start, stop and release / property-list parse", "BM_CompositionLoadAndStart",
                        "BM_PlistParse");
    // Per patch: the time of 100,000 over a hundred times the time of 1,000.
    if (BenchSpread r = reporter.ratio("BM_CompositionSave/100000", "BM_CompositionSave/1000"); r.valid())
        std::printf("save per patch, 100,000 / 1,000 patches: %.2fx (%.2f-%.2f over %zu repetitions) (goal <= 1.5x)\n",
                    r.median / 100, r.low / 100, r.high / 100, reporter.samples.at("BM_CompositionSave/100000").size());
    else
        std::printf("save per patch, 100,000 / 1,000 patches: not measured\n");
    // Prefix and size join to a benchmark name such as BM_CompositionSave/1000. Milliseconds for n
    // patches become microseconds for one: 250 ms at 100,000 patches is 250 * 1000 / 100000 = 2.5.
    // Benchmarks without a valid spread are passed over.
    for (const char* part : {"BM_CompositionSave/", "BM_CompositionSaveDictionary/", "BM_CompositionSaveBytes/"})
        for (int n : {1000, 100000})
            if (BenchSpread t = reporter.spread(part + std::to_string(n)); t.valid())
                std::printf("%s%d: %.2f us a patch\n", part, n, t.median * 1000 / n);
    benchmark::Shutdown();
    return 0;
}
