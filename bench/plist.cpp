// Binary property-list reading and writing against libplist on two documents of about 2 MB: a
// list of records (strings, numbers, dates, data, small arrays) and one shaped like a composition
// (nested dictionaries of patch states with many repeated keys).

#include <benchmark/benchmark.h>

#include <plist/plist.h>
#include "bench/support/BenchTimes.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Ks/plist/KsPropertyListSerialization.h"

namespace {

// Builds two documents in memory and times reading and writing them in binary form with both
// libraries. Each document becomes a Fixture, which holds the value, our encoding of it and
// libplist's tree parsed from that encoding. Both readers therefore start from the same bytes, and
// each writer from its own in-memory form of the same content. The content depends only on loop
// counters, so every run measures the same documents. main runs the benchmarks and then looks up
// their times by name to print libplist's time over ours.
KsValue makeListDocument() {
    KsArray items;
    for (int i = 0; i < 9000; ++i) {
        KsBytes blob(16);
        // The sum is cut to its low eight bits, so the blobs vary between records: for i = 9 the
        // first byte is 279 - 256 = 23.
        for (size_t b = 0; b < blob.size(); ++b) blob[b] = static_cast<uint8_t>(i * 31 + b);
        // Mixes values that repeat with values that do not: names are unique, the second tag
        // cycles through 50 strings and the first is the same everywhere. The accented tag is not
        // ASCII, so the binary format stores it as UTF-16 and that path is exercised too.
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

// Patches of a few kinds, each with its input states, grouped in macros of 24 with connections
// between neighbours, as a saved composition holds them.
KsDictionary portState(KsValue value) { return KsDictionary{{"value", std::move(value)}}; }

// The result depends on n alone, so calling it again for the same n yields the same key;
// makeCompositionDocument relies on that to name connection ends. For n = 47 the class is
// VXSprite, the key Sprite_47 and the position {210, 20}.
KsDictionary patchRecord(int n) {
    static const char* const classes[] = {"VXSplitter", "VXMathPatch", "VXSprite", "VXInterpolation", "VXLFO"};
    KsDictionary inputs;
    // The cases follow the order of the classes array, since both are chosen by n % 5. Reordering
    // one without the other would give a class the inputs of another.
    switch (n % 5) {
        case 0: inputs = KsDictionary{{"input", portState(n * 0.25)}}; break;
        case 1:
            inputs = KsDictionary{{"inputValue", portState(n * 0.5)},
                                  {"operand_1", portState(2.0)},
                                  {"operation_1", portState(KsValue(int64_t(n % 4), KsNumberType::SInt32))}};
            // The operation number above cycles through 0 to 3 and is given an explicit 32-bit
            // integer type, unlike the operands, which are reals.
            break;
        case 2:
            inputs = KsDictionary{
                {"inputX", portState(n * 0.01)},
                {"inputY", portState(-n * 0.01)},
                {"inputWidth", portState(0.5)},
                {"inputHeight", portState(0.5)},
                {"inputColor", portState(KsDictionary{{"red", 1.0}, {"green", 0.5}, {"blue", 0.25}, {"alpha", 1.0}})},
                {"inputBlending", portState(KsValue(int64_t(0), KsNumberType::SInt32))}};
            break;
        case 3:
            // Only the duration varies in this case, from 1 to 7: n = 13 gives 13 % 7 + 1 = 7.
            inputs = KsDictionary{{"inputStart", portState(0.0)},
                                  {"inputEnd", portState(1.0)},
                                  {"inputDuration", portState(n % 7 + 1.0)},
                                  {"inputRepeat", portState(KsValue(int64_t(1), KsNumberType::SInt32))}};
            break;
        // Reached when n % 5 is 4. These inputs are the same for each such patch, which adds to
        // the repeated content.
        default:
            inputs = KsDictionary{
                {"inputPeriod", portState(2.0)}, {"inputAmplitude", portState(0.5)}, {"inputOffset", portState(0.5)}};
            break;
    }
    KsDictionary state{{"version", KsValue(uint64_t(1), KsNumberType::UInt32)},
                       {"ivarInputPortStates", inputs},
                       {"systemInputPortStates", KsDictionary{{"_enable", portState(true)}}},
                       {"userInfo", KsDictionary{{"name", "Patch " + std::to_string(n)},
                                                 {"position", "{" + std::to_string(n % 40 * 30) + ", " +
                                                                  std::to_string(n / 40 * 20) + "}"}}}};
    std::string kind = classes[n % 5];
    // Dropping the first two characters of the class name gives the key its stem, and n makes it
    // unique: n = 6 yields MathPatch_6.
    return KsDictionary{{"class", kind}, {"key", kind.substr(2) + "_" + std::to_string(n)}, {"state", state}};
}

KsValue makeCompositionDocument() {
    KsArray macros;
    int n = 0;
    for (int m = 0; m < 256; ++m) {
        KsArray nodes;
        KsDictionary connections;
        // n is not reset between macros, so patch keys are unique across the whole document: 256 *
        // 24 = 6,144 patches, numbered from 0 to 6143.
        for (int i = 0; i < 24; ++i, ++n) {
            nodes.push_back(patchRecord(n));
            // The first patch of a macro has no neighbour before it in that macro, so each macro
            // gets 23 connections. In the second macro, i = 1 is n = 25 and links LFO_24 to
            // Splitter_25. The looked-up key is dereferenced unchecked, which holds because
            // patchRecord sets it in each record.
            if (i)
                connections.set("connection_" + std::to_string(n),
                                KsDictionary{{"sourceNode", *patchRecord(n - 1).findString("key")},
                                             {"sourcePort", "outputValue"},
                                             {"destinationNode", *patchRecord(n).findString("key")},
                                             {"destinationPort", "input"}});
        }
        macros.push_back(
            KsDictionary{{"class", "VXPatch"},
                         {"key", "Patch_" + std::to_string(m)},
                         {"state", KsDictionary{{"nodes", nodes},
                                                {"connections", connections},
                                                {"timebase", "parent"},
                                                {"version", KsValue(uint64_t(1), KsNumberType::UInt32)}}}});
    }
    // The root has the same shape as a macro, with the macros as its nodes, so the patches sit two
    // levels of nodes deep.
    KsDictionary root{{"class", "VXPatch"}, {"key", "Patch_root"}, {"state", KsDictionary{{"nodes", macros}}}};
    return KsValue(KsDictionary{
        {"rootPatch", root}, {"frameworkVersion", "1.0"}, {"editorViewerWindow", "{{100, 100}, {640, 480}}"}});
}

struct Fixture {
    KsValue value;
    KsBytes bytes;
    plist_t tree = nullptr;
    size_t peerSize = 0;
    // The order matters: the value is encoded first, because libplist's tree is parsed from those
    // bytes, and its own encoding is then made from the tree.
    explicit Fixture(KsValue v) : value(std::move(v)) {
        bytes = *KsPropertyListSerialization::dataWithPropertyList(value, KsPropertyListFormat::Binary);
        plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &tree);
        // Without a tree there is nothing to time libplist's writer on, so the program stops
        // instead of printing a ratio.
        if (!tree) {
            std::fprintf(stderr, "libplist could not read the document\n");
            std::abort();
        }
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_bin(tree, &out, &length);
        // Only the length of libplist's output is kept, for the note printed beside the write
        // ratio. The buffer belongs to the caller and is freed at once.
        peerSize = length;
        std::free(out);
    }
};

// 0: the list of records; 1: the composition.
Fixture& fixture(int which) {
    // Both fixtures are built on the first call, whichever is asked for, and are deliberately kept
    // on the heap until the process ends. Benchmarks call this before their loop so that building
    // is not timed.
    static Fixture* list = new Fixture(makeListDocument());
    static Fixture* composition = new Fixture(makeCompositionDocument());
    return which ? *composition : *list;
}

void BM_ReadOurs(benchmark::State& state, int which) {
    Fixture& f = fixture(which);
    for (auto _ : state) {
        // The result is destroyed at the end of each pass, so releasing it is timed here as
        // plist_free is for libplist.
        auto v = KsPropertyListSerialization::propertyListWithData(f.bytes, KsPropertyListMutability::Immutable);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void BM_ReadLibplist(benchmark::State& state, int which) {
    Fixture& f = fixture(which);
    for (auto _ : state) {
        plist_t t = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(f.bytes.data()), static_cast<uint32_t>(f.bytes.size()), &t);
        benchmark::DoNotOptimize(t);
        plist_free(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void BM_WriteOurs(benchmark::State& state, int which) {
    Fixture& f = fixture(which);
    for (auto _ : state) {
        auto d = KsPropertyListSerialization::dataWithPropertyList(f.value, KsPropertyListFormat::Binary);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void BM_WriteLibplist(benchmark::State& state, int which) {
    Fixture& f = fixture(which);
    for (auto _ : state) {
        char* out = nullptr;
        uint32_t length = 0;
        // Each call allocates a new buffer, which must be freed within the pass. That matches our
        // writer, whose result also dies at the end of its pass.
        plist_to_bin(f.tree, &out, &length);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    // Throughput is based on the size of our encoding, not libplist's own output, so both writers'
    // rates use the same base.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

// The capture name becomes part of the registered name, here BM_ReadOurs/list. main builds the
// same suffix to look the times up, so the two must stay in step. The number picks the document in
// fixture.
BENCHMARK_CAPTURE(BM_ReadOurs, list, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadLibplist, list, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteOurs, list, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteLibplist, list, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadOurs, composition, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadLibplist, composition, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteOurs, composition, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteLibplist, composition, 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nlibplist time / our time (above 1: we are faster)\n");
    for (int which = 0; which < 2; ++which) {
        const char* name = which ? "composition" : "list";
        std::string suffix = std::string("/") + name;
        // If a command-line filter left out the benchmarks, this call is what builds the
        // documents.
        Fixture& f = fixture(which);
        std::printf("%s document: %zu bytes\n", name, f.bytes.size());
        // libplist comes first, so larger is better for us: 10 ms against 5 ms gives 2.
        reporter.printRatio("  binary read", "BM_ReadLibplist" + suffix, "BM_ReadOurs" + suffix, " (goal >= 2)");
        // The writers make different files (libplist shares fewer or more objects): the sizes differ.
        char note[160];
        // snprintf cuts the text to the array and terminates it, so a long note cannot overrun it.
        std::snprintf(note, sizeof note, " (outputs differ: ours %zu bytes, libplist's %zu)", f.bytes.size(),
                      f.peerSize);
        reporter.printRatio("  binary write", "BM_WriteLibplist" + suffix, "BM_WriteOurs" + suffix, note);
    }
    benchmark::Shutdown();
    return 0;
}
