// The command-line renderer as a whole process: its start-up describing an empty composition against
// the same program only printing its version (the dynamic link and the library's initialisers, the
// floor of any run); a PNG frame sequence written into an empty folder against the same sequence
// written beside 20,000 files; and the peak memory of a run of 10,000 frames against one of 300,
// and of the particles example over 9,000 frames against 300.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/BenchProcess.h"
#include "bench/support/BenchTimes.h"

namespace {

const std::string kTool = VX_BENCH_TOOL;
const std::string kExamples = std::string(VX_BENCH_SOURCE_DIR) + "/examples/";
constexpr int kSequenceFrames = 300;

// Runs the tool with `arguments`, its output thrown away; the child's peak resident set in
// kilobytes, or -1 when it could not run or failed.
long run(const std::vector<std::string>& arguments) {
    rusage usage{};
    return benchRunQuietly(kTool, arguments, nullptr, &usage) == 0 ? usage.ru_maxrss : -1;
}

void runEach(benchmark::State& state, const std::vector<std::string>& arguments) {
    for (auto _ : state)
        if (run(arguments) < 0) return state.SkipWithError(("the tool failed: " + kTool).c_str());
}

void BM_StartUpInfoOfEmpty(benchmark::State& state) { runEach(state, {"--info", kExamples + "empty.vxc"}); }
void BM_StartUpVersionOnly(benchmark::State& state) { runEach(state, {"--version"}); }

// A folder of its own for each case, made once (the crowded one with `others` files that are not
// frames) and removed at the end; the frames of each run are removed before the next.
std::vector<std::filesystem::path> gFolders;

std::string sequenceFolder(const char* name, int others) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("vexilo-bench-" + std::to_string(::getpid()) + "-" + name);
    if (fs::create_directories(folder)) {
        gFolders.push_back(folder);
        for (int i = 0; i < others; ++i)
            std::fclose(std::fopen((folder / ("other-" + std::to_string(i))).c_str(), "w"));
    }
    return folder;
}

void sequence(benchmark::State& state, const char* name, int others) {
    const std::string folder = sequenceFolder(name, others);
    const std::vector<std::string> arguments = {
        "--quiet",
        "--fast-png",
        "--size=64x48",
        "--times=0:" + std::to_string((kSequenceFrames - 1) / 30.0) + ":" + std::to_string(1 / 30.0),
        "--output=" + folder + "/frame-%04d.png",
        kExamples + "empty.vxc"};
    for (auto _ : state) {
        if (run(arguments) < 0) return state.SkipWithError(("the tool failed: " + kTool).c_str());
        state.PauseTiming();
        for (int i = 0; i < kSequenceFrames; ++i) {
            char frame[32];
            std::snprintf(frame, sizeof frame, "/frame-%04d.png", i);
            ::unlink((folder + frame).c_str());
        }
        state.ResumeTiming();
    }
}

void BM_SequenceIntoEmptyFolder(benchmark::State& state) { sequence(state, "empty", 0); }
void BM_SequenceBeside20000Files(benchmark::State& state) { sequence(state, "crowded", 20000); }

// Peak memory of an example over a number of frames, printed after the runs.
long peakKilobytes(int frames, const char* example = "image-geometry.vxc") {
    return run({"--quiet", "--times=0:" + std::to_string((frames - 1) / 30.0) + ":" + std::to_string(1 / 30.0),
                kExamples + example});
}

// The growth of the peak memory from `shorter` to `longer` frames of `example`, over three
// interleaved pairs of runs.
void printGrowth(const char* label, const char* example, int shorter, int longer) {
    std::vector<double> growth;
    for (int i = 0; i < 3; ++i) {
        const long a = peakKilobytes(shorter, example), b = peakKilobytes(longer, example);
        if (a < 0 || b < 0) break;
        growth.push_back(double(b - a) / 1024);
    }
    if (growth.size() == 3) {
        const BenchSpread g = benchSpreadOf(growth);
        std::printf("%s: %.2f MB (%.2f-%.2f over 3 runs) (goal <= 2)\n", label, g.median, g.low, g.high);
    } else {
        std::printf("%s: not measured (the tool failed)\n", label);
    }
}

}  // namespace

BENCHMARK(BM_StartUpInfoOfEmpty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpVersionOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequenceIntoEmptyFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequenceBeside20000Files)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("\nstart-up, --info of an empty composition / --version", "BM_StartUpInfoOfEmpty",
                        "BM_StartUpVersionOnly", " (goal <= 1.3)");
    reporter.printRatio("frame sequence beside 20,000 files / into an empty folder", "BM_SequenceBeside20000Files",
                        "BM_SequenceIntoEmptyFolder", " (goal <= 1.05)");
    printGrowth("memory, 10,000 frames over 300", "image-geometry.vxc", 300, 10000);
    printGrowth("particles memory, 9,000 frames over 300", "particles.vxc", 300, 9000);
    for (const std::filesystem::path& folder : gFolders) std::filesystem::remove_all(folder);
    benchmark::Shutdown();
    return 0;
}
