// One frame of a chain of processors (a source, N steps, one consumer at the end) through the
// pull evaluation engine, idle (nothing changed: every step is asked and skipped) and changed
// (the source changes: every step runs), against a hand-written pull loop over plain structs
// that does the same timestamp bookkeeping. Prints ns per patch and the ratio to the hand loop, as
// medians over interleaved repetitions with their spread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "runtime/VXContext.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "tests/support/FixturePatches.h"

namespace {

// A processor whose value comes from its unconnected input: output = input.
class BSource : public VXPatch {
    VX_PATCH_CLASS(BSource, VXPatch)
public:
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
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputValue", &BSink::inputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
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
    BSource* source = nullptr;
    double time = 0;

    explicit Chain(int n) {
        // Explicit keys: generated keys search the lists for a free number at every edit.
        Ref<BSource> s = GFNode::make<BSource>();
        root->addNode(s.get(), std::string("source"));
        source = s.get();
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
        context->startRenderingPatch(root.get(), nullptr);
        frame();
        frame();
    }
    ~Chain() { context->stopRenderingPatch(root.get()); }
    void frame() {
        time += 0.01;
        root->render(time, KsDictionary());
    }
};

// The hand-written peer: the same pull with per-frame marks and timestamp comparisons.
struct Node {
    Node* upstream = nullptr;
    double value = 0;
    uint64_t stamp = 1;
    uint64_t seen = 0;
    uint32_t frame = UINT32_MAX;
};

void pull(Node* node, uint32_t frame) {
    if (node->frame == frame) return;
    node->frame = frame;
    Node* up = node->upstream;
    if (!up) return;
    pull(up, frame);
    if (up->stamp != node->seen) {
        node->seen = up->stamp;
        const double v = up->value + 1;
        if (v != node->value) {
            node->value = v;
            ++node->stamp;
        }
    }
}

struct HandChain {
    std::vector<Node> nodes;
    uint32_t frame = 0;
    explicit HandChain(int n) : nodes(static_cast<size_t>(n) + 1) {
        for (size_t i = 1; i < nodes.size(); ++i) nodes[i].upstream = &nodes[i - 1];
    }
    void run() { pull(&nodes.back(), ++frame); }
    void change() {
        nodes[0].value += 1;
        ++nodes[0].stamp;
    }
};

void report(benchmark::State& state, int n) { state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n); }

void BM_EngineIdleFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Chain chain(n);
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

BENCHMARK(BM_EngineIdleFrame)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_HandLoopIdleFrame)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_EngineChangedFrame)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_HandLoopChangedFrame)->Arg(100)->Arg(1000)->Arg(10000);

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
            const std::string engine = std::string("BM_Engine") + frame + "Frame/" + std::to_string(n);
            const std::string hand = std::string("BM_HandLoop") + frame + "Frame/" + std::to_string(n);
            BenchSpread e = reporter.spread(engine), h = reporter.spread(hand), r = reporter.ratio(engine, hand);
            std::printf("%-8s %-8d %10.2f (%.1f-%.1f) %10.2f (%.1f-%.1f) %10.2f (%.1f-%.1f)\n", frame, n, e.median / n,
                        e.low / n, e.high / n, h.median / n, h.low / n, h.high / n, r.median, r.low, r.high);
        }
    for (int n : {100, 1000, 10000}) {
        const std::string idle = "BM_EngineIdleFrame/" + std::to_string(n);
        const std::string changed = "BM_EngineChangedFrame/" + std::to_string(n);
        const double extra = (reporter.spread(changed).median - reporter.spread(idle).median) / n;
        std::printf("changed frame over idle, %d patches: %+.1f ns/patch (goal <= +100)\n", n, extra);
    }
    std::printf("goal: idle <= 50 ns/patch at every size and <= 3x the hand loop\n");
    benchmark::Shutdown();
    return 0;
}
