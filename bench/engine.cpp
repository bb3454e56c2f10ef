// One frame of a chain of processors (a source, N steps, one consumer at the end) through the
// pull evaluation engine, idle (nothing changed: every step is asked and skipped) and changed
// (the source changes: every step runs), against a hand-written pull loop over plain structs
// that does the same timestamp bookkeeping. Prints ns per patch and the ratio to the hand loop, as
// medians over interleaved repetitions with their spread.
//
// The same changed frame through chains of built-in arithmetic patches from 100 (all in the
// caches) to 100,000 (goal: at most 60 ns a patch at 100k), and at 10,000 once another
// composition has been loaded before each frame (goal: at most 1.1 times the frame without), and
// whether a chain of 50,000 starts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "patches/values/math/VXMath.h"
#include "platform/Ks/core/KsException.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXContext.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXScalarPorts.h"
#include "tests/support/FixturePatches.h"

namespace {

// A processor whose value comes from its unconnected input: output = input.
class BSource : public VXPatch {
    VX_PATCH_CLASS(BSource, VXPatch)
public:
    // The member pointers tie the port names to the fields below, which start null. Execute uses
    // the fields unchecked, so the ports must be bound before the first frame.
    static void describeClass(VXPatchClassBuilder& c) {
        c.port("inputValue", &BSource::inputValue);
        c.port("outputValue", &BSource::outputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        outputValue->setDoubleValue(inputValue->doubleValue());
        return true;
    }
    VXNumberPort* inputValue = nullptr;
    VXNumberPort* outputValue = nullptr;
};

// Adds 1, so a new source value changes the output of every step and none can be skipped: with 5
// at the source, the third step yields 8.
class BStep : public VXPatch {
    VX_PATCH_CLASS(BStep, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.port("inputValue", &BStep::inputValue);
        c.port("outputValue", &BStep::outputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        outputValue->setDoubleValue(inputValue->doubleValue() + 1);
        return true;
    }
    VXNumberPort* inputValue = nullptr;
    VXNumberPort* outputValue = nullptr;
};

class BSink : public VXPatch {
    VX_PATCH_CLASS(BSink, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        // Declared a consumer, the patch for whose sake the frame pulls the steps before it.
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputValue", &BSink::inputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        // Reads the input so that the end of the chain really asks for its value.
        benchmark::DoNotOptimize(inputValue->doubleValue());
        return true;
    }
    VXNumberPort* inputValue = nullptr;
};

VX_REGISTER_PATCH_CLASS(BSource)
VX_REGISTER_PATCH_CLASS(BStep)
VX_REGISTER_PATCH_CLASS(BSink)

struct Chain {
    Ref<VXContext> context = makeRef<VXContext>();
    Ref<VXPatch> root = GFNode::make<FlatRoot>();
    // Does not own the patch: the constructor's reference ends with the constructor, and the patch
    // lives on through root.
    BSource* source = nullptr;
    double time = 0;

    explicit Chain(int n) {
        // Explicit keys: generated keys search the lists for a free number at every edit.
        Ref<BSource> s = GFNode::make<BSource>();
        root->addNode(s.get(), std::string("source"));
        source = s.get();
        // The output that the next patch is linked to. For n = 2 the chain is source, step0,
        // step1, sink; for n = 0 the sink hangs directly on the source.
        VXNumberPort* previous = s->outputValue;
        for (int i = 0; i < n; ++i) {
            Ref<BStep> step = GFNode::make<BStep>();
            root->addNode(step.get(), "step" + std::to_string(i));
            root->createConnectionFromPort(previous, step->inputValue, "link" + std::to_string(i));
            previous = step->outputValue;
        }
        Ref<BSink> sink = GFNode::make<BSink>();
        root->addNode(sink.get(), std::string("sink"));
        root->createConnectionFromPort(previous, sink->inputValue, std::string("linkSink"));
        // Started only once all patches and links are in place, so no edit follows the start.
        context->startRenderingPatch(root.get(), nullptr);
        // Two frames run here so that the work of the first ones stays out of the timed loops.
        frame();
        frame();
    }
    // The body runs before the members are released, so context and root are both still alive for
    // the stop.
    ~Chain() { context->stopRenderingPatch(root.get()); }
    void frame() {
        // Time moves on with every frame, also in the idle benchmark, where it is the only thing
        // that differs between frames.
        time += 0.01;
        root->render(time, KsDictionary());
    }
};

// The hand-written peer: the same pull with per-frame marks and timestamp comparisons.
struct Node {
    Node* upstream = nullptr;
    double value = 0;
    // Starts above seen, so the first pull finds a difference at every link and computes every
    // value.
    uint64_t stamp = 1;
    uint64_t seen = 0;
    // Means not visited yet. HandChain counts its frames from 1, so the first run does not take a
    // node for one already done.
    uint32_t frame = UINT32_MAX;
};

// Brings a node up to date after its upstream. It recurses once per link, so a chain of 10,000
// steps nests 10,001 calls deep.
void pull(Node* node, uint32_t frame) {
    if (node->frame == frame) return;
    // Marked before going upstream, so another request for the node in this frame returns at once.
    node->frame = frame;
    Node* up = node->upstream;
    if (!up) return;
    pull(up, frame);
    // Only stamps decide whether to compute. If the source goes from 0 to 1 and its stamp from 1
    // to 2, the next node has seen 1, computes 2 and raises its own stamp, which sends the change
    // one node further.
    if (up->stamp != node->seen) {
        node->seen = up->stamp;
        const double v = up->value + 1;
        // An unchanged result leaves the stamp alone, so the nodes after this one skip their work.
        if (v != node->value) {
            node->value = v;
            ++node->stamp;
        }
    }
}

struct HandChain {
    std::vector<Node> nodes;
    uint32_t frame = 0;
    // One node more than n, for the source at index 0. The nodes point at each other inside the
    // vector, so it must not grow afterwards, and a copy of the chain would still point into the
    // first one.
    explicit HandChain(int n) : nodes(static_cast<size_t>(n) + 1) {
        for (size_t i = 1; i < nodes.size(); ++i) nodes[i].upstream = &nodes[i - 1];
    }
    void run() { pull(&nodes.back(), ++frame); }
    // Value and stamp must move together: pull looks at the stamp alone and would miss a new value
    // without it.
    void change() {
        nodes[0].value += 1;
        ++nodes[0].stamp;
    }
};

// Counts n patches per frame, so the items per second are patches per second. The source and the
// sink are left out: n = 100 is a chain of 102 patches.
void report(benchmark::State& state, int n) { state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n); }

void BM_EngineIdleFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Chain chain(n);
    // No input is set between frames, so the steps have nothing new to compute.
    for (auto _ : state) chain.frame();
    report(state, n);
}

// One timed changed frame, out of line so that a profiler can collect it alone.
[[gnu::noinline]] void changedFrame(Chain& chain, double v) {
    chain.source->inputValue->setDoubleValue(v);
    chain.frame();
}

void BM_EngineChangedFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Chain chain(n);
    double v = 0;
    // Each pass sets a value different from the last one, so the source changes in every frame.
    for (auto _ : state) changedFrame(chain, v += 1);
    report(state, n);
}

void BM_HandLoopIdleFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    HandChain chain(n);
    for (auto _ : state) chain.run();
    report(state, n);
}

void BM_HandLoopChangedFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    HandChain chain(n);
    for (auto _ : state) {
        chain.change();
        chain.run();
    }
    report(state, n);
}

// A chain of built-in arithmetic patches, each adding 1, from the first one's input to a sink.
struct BuiltInChain {
    Ref<VXContext> context = makeRef<VXContext>();
    Ref<VXPatch> root = GFNode::make<FlatRoot>();
    // First patch of the chain, held by root. Its input has no link, so changedBuiltInFrame can
    // set it from outside.
    VXMath* head = nullptr;
    double time = 0;
    // Guards the warm-up frames, the stop in the destructor and the benchmarks: a chain that did
    // not start is neither rendered nor stopped.
    bool started = false;

    explicit BuiltInChain(int n) {
        // Called for its effect, its result dropped, before patches are asked for by class name.
        VXPatchRegistry::patchManager();
        GFPort* previous = nullptr;
        for (int i = 0; i < n; ++i) {
            Ref<VXMath> math = ksCast<VXMath>(GFNodeManager::instantiateNodeWithClassName("VXMath", std::nullopt));
            // The second operand is set once and stays constant, so in each later frame only the
            // first operand brings a change.
            math->operandPort(1)->setDoubleValue(1);
            root->addNode(math.get(), "math" + std::to_string(i));
            if (previous) root->createConnectionFromPort(previous, math->inputValue, "link" + std::to_string(i));
            if (!head) head = math.get();
            previous = math->outputValue;
        }
        Ref<BSink> sink = GFNode::make<BSink>();
        root->addNode(sink.get(), std::string("sink"));
        // Needs n of at least 1: with 0 there is no output to link and head stays null.
        root->createConnectionFromPort(previous, sink->inputValue, std::string("linkSink"));
        // A refusal to start may come as false or as an exception; both end as started = false, so
        // a very long chain gives a result instead of ending the program.
        try {
            started = context->startRenderingPatch(root.get(), nullptr);
        } catch (const KsException&) {
            started = false;
        }
        if (started) {
            frame();
            frame();
        }
    }
    ~BuiltInChain() {
        if (started) context->stopRenderingPatch(root.get());
    }
    void frame() {
        time += 0.01;
        root->render(time, KsDictionary());
    }
};

// Keeps one chain per length until the program ends, as the library may call a benchmark function
// several times and building 100,000 patches is slow. The two benchmarks at 10,000 share the same
// chain.
BuiltInChain& builtInChain(int n) {
    static std::map<int, std::unique_ptr<BuiltInChain>> chains;
    // A new length gets an empty pointer here, filled on the next line. The chain lives behind the
    // pointer, so references to it hold while the map grows.
    auto& c = chains[n];
    if (!c) c = std::make_unique<BuiltInChain>(n);
    return *c;
}

[[gnu::noinline]] void changedBuiltInFrame(BuiltInChain& chain, double v) {
    chain.head->inputValue->setDoubleValue(v);
    chain.frame();
}

void BM_EngineBuiltInChangedFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    BuiltInChain& chain = builtInChain(n);
    if (!chain.started) return state.SkipWithError("the chain did not start");
    double v = 0;
    for (auto _ : state) changedBuiltInFrame(chain, v += 1);
    report(state, n);
}

// Before each frame, untimed, another small composition is loaded (and released): the running
// chain's plan stays.
void BM_EngineBuiltInChangedFrameAfterLoad(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    BuiltInChain& chain = builtInChain(n);
    if (!chain.started) return state.SkipWithError("the chain did not start");
    KsArray nodes;
    // Twenty patches, keyed m0 to m19, with no links between them.
    for (int i = 0; i < 20; ++i) nodes.push_back(KsDictionary{{"class", "VXMath"}, {"key", "m" + std::to_string(i)}});
    const KsDictionary other{
        {"rootPatch", KsDictionary{{"class", "VXPatch"}, {"state", KsDictionary{{"nodes", nodes}}}}}};
    double v = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Ref<VXPatch> loaded = VXPatchFromComposition(&other);
        benchmark::DoNotOptimize(loaded);
        // Released while the clock is stopped, so neither loading nor freeing the other
        // composition is timed, only their after-effects on the frame.
        loaded = nullptr;
        state.ResumeTiming();
        changedBuiltInFrame(chain, v += 1);
    }
    report(state, n);
}

BENCHMARK(BM_EngineIdleFrame)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_HandLoopIdleFrame)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_EngineChangedFrame)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_HandLoopChangedFrame)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_EngineBuiltInChangedFrame)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_EngineBuiltInChangedFrameAfterLoad)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Times are per frame; per patch they are divided by the chain's length.
    std::printf("\n%-8s %-8s %22s %22s %22s\n", "frame", "patches", "engine ns/patch", "hand ns/patch",
                "engine / hand");
    for (const char* frame : {"Idle", "Changed"})
        for (int n : {100, 1000, 10000}) {
            // Must spell the registered name with its argument, such as BM_EngineIdleFrame/1000,
            // since results are looked up by it.
            const std::string engine = std::string("BM_Engine") + frame + "Frame/" + std::to_string(n);
            const std::string hand = std::string("BM_HandLoop") + frame + "Frame/" + std::to_string(n);
            BenchSpread e = reporter.spread(engine), h = reporter.spread(hand), r = reporter.ratio(engine, hand);
            // Times are divided by n; the ratio is not, as n cancels out between two chains of the
            // same length.
            std::printf("%-8s %-8d %10.2f (%.1f-%.1f) %10.2f (%.1f-%.1f) %10.2f (%.1f-%.1f)\n", frame, n, e.median / n,
                        e.low / n, e.high / n, h.median / n, h.low / n, h.high / n, r.median, r.low, r.high);
        }
    for (int n : {100, 1000, 10000}) {
        const std::string idle = "BM_EngineIdleFrame/" + std::to_string(n);
        const std::string changed = "BM_EngineChangedFrame/" + std::to_string(n);
        // The cost of running a step over merely asking it: medians of 900,000 and 300,000 ns at n
        // = 10,000 give 60 ns a patch.
        const double extra = (reporter.spread(changed).median - reporter.spread(idle).median) / n;
        std::printf("changed frame over idle, %d patches: %+.1f ns/patch (goal <= +100)\n", n, extra);
    }
    std::printf("goal: idle <= 50 ns/patch at every size and <= 3x the hand loop\n");
    for (int n : {100, 1000, 10000, 100000}) {
        const BenchSpread b = reporter.spread("BM_EngineBuiltInChangedFrame/" + std::to_string(n));
        // Checked first because a filter on the command line can leave a length unmeasured, and
        // the lookup of its samples below needs an entry.
        if (b.valid())
            std::printf("changed frame of built-in patches, %d patches: %.2f ns (%.2f-%.2f over %zu repetitions)%s\n",
                        n, b.median / n, b.low / n, b.high / n,
                        reporter.samples.at("BM_EngineBuiltInChangedFrame/" + std::to_string(n)).size(),
                        n == 100000 ? " (goal <= 60 ns a patch)" : "");
        else
            std::printf("changed frame of built-in patches, %d patches: not measured\n", n);
    }
    reporter.printRatio("changed frame of built-in patches after another composition loads, 10000 patches / without",
                        "BM_EngineBuiltInChangedFrameAfterLoad/10000", "BM_EngineBuiltInChangedFrame/10000",
                        " (goal <= 1.1)");
    {
        // Log messages are dropped from here on, so that none from the long chain mix with the
        // printed results.
        GFSetLogMessageCallback([](const KsObject*, const std::string&, void*) {}, nullptr);
        BuiltInChain chain(50000);
        // Renders only if the chain started, at a time later than its two warm-up frames.
        const bool evaluated = chain.started && chain.root->render(chain.time + 1, KsDictionary());
        std::printf("a 50,000-patch chain starts and evaluates: %s\n", evaluated ? "yes" : "no");
    }
    benchmark::Shutdown();
    return 0;
}
