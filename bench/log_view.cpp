// Appending 10,000 lines to the editor's log in batches of 10, the way logged messages reach it
// (one batch per run-loop turn): the text view given the new lines only, against the same view
// given the whole text again each time, which lays everything out anew. Both keep the end in view
// in a scroll view as the log does. Printed: microseconds per batch.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "editor/VXLogView.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/KsApp/KsApplication.h"
#include "runtime/VXPatch.h"

namespace {

constexpr int kLines = 10000, kBatch = 10;
// The name the library gives a case run for a fixed number of iterations.
constexpr const char* kSuffix = "/iterations:1";

// The lines of one batch, shaped like the log's own.
std::string batch(int first) {
    std::string out;
    for (int i = first; i < first + kBatch; ++i)
        out += "12:34:56.789 [\"Counter\" @ \"Main\"] > value " + std::to_string(i) + " is ready\n";
    return out;
}

void textView(benchmark::State& state, bool whole) {
    for (auto _ : state) {
        Ref<VXLogView> log = VXLogView::make(DyRect{{0, 0}, {500, 300}});
        KsTextView* text = log->textView();
        std::string all;
        for (int i = 0; i < kLines; i += kBatch) {
            std::string lines = batch(i);
            if (whole) {
                all += lines;
                text->setString(all);
            } else {
                text->appendString(lines);
            }
            text->scrollToEndOfDocument();
        }
        benchmark::DoNotOptimize(text->numberOfLines());
    }
}

void appendNewLines(benchmark::State& state) { textView(state, false); }
void setWholeText(benchmark::State& state) { textView(state, true); }

// The log's own path: patches log, the lines reach the main thread in one hand-off per batch.
void logMessages(benchmark::State& state) {
    Ref<VXPatch> patch = GFNode::make<VXPatch>();
    patch->userInfo().set("name", KsValue("Counter"));
    for (auto _ : state) {
        Ref<VXLogView> log = VXLogView::make(DyRect{{0, 0}, {500, 300}});
        for (int i = 0; i < kLines; i += kBatch) {
            for (int j = i; j < i + kBatch; ++j) patch->_logMessage("value " + std::to_string(j) + " is ready");
            KsDispatchQueue::drainMainForTesting();
        }
        benchmark::DoNotOptimize(log->textView()->numberOfLines());
    }
}

}  // namespace

BENCHMARK(appendNewLines)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(setWholeText)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(logMessages)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    KsApplication::setShared(makeRef<KsApplication>("headless"));
    benchInitialize(&argc, argv, 3);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (std::string name : {"appendNewLines", "setWholeText", "logMessages"})
        if (auto it = reporter.times.find(name + kSuffix); it != reporter.times.end())
            std::printf("%s: %.1f us per batch of %d lines (%d lines)\n", name.c_str(),
                        it->second * 1000.0 / (kLines / kBatch), kBatch, kLines);
    reporter.printRatio("Whole text again / new lines only", std::string("setWholeText") + kSuffix,
                        std::string("appendNewLines") + kSuffix);
    benchmark::Shutdown();
    KsApplication::setShared(nullptr);
    return 0;
}
