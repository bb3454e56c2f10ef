// Filtering the node library per keystroke: 400 registered names, each with a display name, a
// category and a description, refreshed for every prefix of "blur filter" typed (and the search
// cleared again), sorted by name. The peer is a bare loop over the same display names doing the
// case-insensitive word test with no registry, table or sort. Goal: a keystroke below 1 ms.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "editor/GFNodeManagerView.h"
#include "graph/GFNodeManager.h"
#include "platform/KsApp/KsApplication.h"

namespace {

// Measures how long a node list view takes to apply a new filter string, beside a plain loop that
// filters the same names. Both step through the same growing prefixes of kTyped, one per
// iteration. The registry is filled once and reached by the view through its namespace string.
// main prints the view's time per keystroke, then its ratio to the loop.
constexpr int kNames = 400;
const char* const kWords[] = {"Blur", "Filter", "Color", "Mix", "Crop", "Levels", "Noise", "Gradient"};
const std::string kTyped = "blur filter";

std::string displayName(int i) {
    // Index 10 gives "Color Filter 10". The word pairs repeat after 64 names; the number keeps
    // every name distinct.
    return std::string(kWords[i % 8]) + " " + kWords[(i / 8) % 8] + " " + std::to_string(i);
}

GFNodeManager* manager() {
    // Built on the first call and kept for later ones, so repeated runs of the benchmark do not
    // register the names again.
    static Ref<GFNodeManager> m = [] {
        Ref<GFNodeManager> made = GFNodeManager::makeWithNamespace("BenchNodeLibrary");
        for (int i = 0; i < kNames; ++i) {
            // The attributes lambda below captures this dictionary by value, because it outlives
            // the loop pass that made it.
            KsDictionary a{{"name", KsValue(displayName(i))},
                           {"category", KsValue(kWords[(i / 3) % 8])},
                           {"description", KsValue("Node number " + std::to_string(i) + " of the library.")}};
            made->registerNodeWithName(
                "node" + std::to_string(i), GFNode::staticClass(),
                [](const KsValue&) { return Ref<GFNode>(GFNode::make<GFNode>()); },
                [a](const KsValue&) { return std::optional<KsDictionary>(a); }, KsValue());
        }
        return made;
    }();
    return m.get();
}

void libraryKeystroke(benchmark::State& state) {
    KsApplication::setShared(makeRef<KsApplication>("headless"));
    // Called for its effect: the namespace must be filled before the view is pointed at it by the
    // same string.
    manager();
    Ref<GFNodeManagerView> view = GFNodeManagerView::make(DyRect{{0, 0}, {300, 400}});
    view->setNodeNamespace("BenchNodeLibrary");
    view->_sortByIdentifiers({"name"});
    size_t typed = 0;
    for (auto _ : state) {
        // Runs 1, 2, up to 11, then back to 1, so the filter goes from "b" to "blur filter" and
        // starts over.
        typed = typed % kTyped.size() + 1;
        view->setFilterString(kTyped.substr(0, typed));
        benchmark::DoNotOptimize(view->nodeNames().size());
    }
    // The view is released while the shared application is still set.
    view = nullptr;
    KsApplication::setShared(nullptr);
}

bool containsIgnoringCase(const std::string& text, const std::string& word) {
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        // tolower is undefined for negative values other than EOF, hence the casts to unsigned
        // char.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

void bareLoop(benchmark::State& state) {
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) names.push_back(displayName(i));
    std::vector<const std::string*> kept;
    size_t typed = 0;
    for (auto _ : state) {
        typed = typed % kTyped.size() + 1;
        std::string search = kTyped.substr(0, typed);
        std::vector<std::string> words;
        // Splits at spaces and drops empty pieces: "blur f" gives "blur" and "f", while "blur "
        // gives just "blur".
        for (size_t at = 0; at < search.size();) {
            size_t end = search.find(' ', at);
            if (end == std::string::npos) end = search.size();
            if (end > at) words.push_back(search.substr(at, end - at));
            at = end + 1;
        }
        // kept points into names, which does not change during the loop; clearing it keeps its
        // capacity for the next pass.
        kept.clear();
        for (const std::string& n : names)
            if (std::all_of(words.begin(), words.end(),
                            [&](const std::string& w) { return containsIgnoringCase(n, w); }))
                kept.push_back(&n);
        benchmark::DoNotOptimize(kept.size());
    }
}

}  // namespace

BENCHMARK(libraryKeystroke)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareLoop)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The entry is absent when a filter left this benchmark out. Times are in microseconds, so 250
    // prints as 0.250 ms.
    if (auto it = reporter.times.find("libraryKeystroke"); it != reporter.times.end())
        std::printf("library: one keystroke over %d names %.3f ms (goal < 1 ms)\n", kNames, it->second / 1000);
    reporter.printRatio("Library keystroke / bare loop", "libraryKeystroke", "bareLoop");
    benchmark::Shutdown();
    return 0;
}
