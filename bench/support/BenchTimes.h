#pragma once
// Benchmark reporting shared by the bench programs.
//
// Every case runs several repetitions, interleaved at random with the other cases of the program so
// that a peer and our side see the same machine load. The console shows the aggregates only; the
// reporter keeps each repetition's time so that a program can print ratios of medians together with
// their spread over repetitions.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// Median and range of one set of repetition times, or of ratios.
struct BenchSpread {
    double median = 0, low = 0, high = 0;
    bool valid() const { return median > 0; }
};

inline BenchSpread benchSpreadOf(std::vector<double> v) {
    BenchSpread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.low = v.front();
    s.high = v.back();
    return s;
}

class BenchTimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration) {
                if (r.error_occurred) continue;
                samples[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
                times[r.benchmark_name()] = benchSpreadOf(samples[r.benchmark_name()]).median;
                if (r.repetitions <= 1) shown.push_back(r);
            } else {
                shown.push_back(r);
            }
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // Time per iteration of a case, in the case's unit, over its repetitions.
    BenchSpread spread(const std::string& name) const {
        auto it = samples.find(name);
        return it == samples.end() ? BenchSpread{} : benchSpreadOf(it->second);
    }

    // `numerator` over `denominator`: the ratio of the medians, and as its spread the range of the
    // ratios of repetitions taken in the same position (the repetitions are interleaved, so these
    // ran close together). Both cases must report in the same unit.
    BenchSpread ratio(const std::string& numerator, const std::string& denominator) const {
        auto a = samples.find(numerator), b = samples.find(denominator);
        BenchSpread r;
        if (a == samples.end() || b == samples.end()) return r;
        BenchSpread ma = benchSpreadOf(a->second), mb = benchSpreadOf(b->second);
        if (mb.median <= 0) return r;
        std::vector<double> pairs;
        for (size_t i = 0; i < std::min(a->second.size(), b->second.size()); ++i)
            if (b->second[i] > 0) pairs.push_back(a->second[i] / b->second[i]);
        BenchSpread p = benchSpreadOf(pairs);
        r.median = ma.median / mb.median;
        r.low = std::min(p.low, r.median);
        r.high = std::max(p.high, r.median);
        return r;
    }

    // `numerator` over the slower of two cases: the median over the larger of the two medians, and
    // as its spread the range of each position's repetition over the slower of that position's two.
    BenchSpread ratioToSlower(const std::string& numerator, const std::string& first, const std::string& second) const {
        auto n = samples.find(numerator), a = samples.find(first), b = samples.find(second);
        BenchSpread r;
        if (n == samples.end() || a == samples.end() || b == samples.end()) return r;
        const double slower = std::max(benchSpreadOf(a->second).median, benchSpreadOf(b->second).median);
        if (slower <= 0) return r;
        std::vector<double> pairs;
        for (size_t i = 0; i < std::min({n->second.size(), a->second.size(), b->second.size()}); ++i)
            if (const double floor = std::max(a->second[i], b->second[i]); floor > 0)
                pairs.push_back(n->second[i] / floor);
        BenchSpread p = benchSpreadOf(pairs);
        r.median = benchSpreadOf(n->second).median / slower;
        r.low = std::min(p.low, r.median);
        r.high = std::max(p.high, r.median);
        return r;
    }

    // One line "label: 1.23x (1.10-1.31 over N repetitions)note".
    void printRatio(const char* label, const std::string& numerator, const std::string& denominator,
                    const char* note = "") const {
        print(label, ratio(numerator, denominator), numerator, note);
    }
    void printRatioToSlower(const char* label, const std::string& numerator, const std::string& first,
                            const std::string& second, const char* note = "") const {
        print(label, ratioToSlower(numerator, first, second), numerator, note);
    }

    // Median time per iteration of each case, in the case's unit.
    std::map<std::string, double> times;
    // Every repetition's time per iteration, in the order they ran.
    std::map<std::string, std::vector<double>> samples;

private:
    void print(const char* label, const BenchSpread& r, const std::string& numerator, const char* note) const {
        if (!r.valid()) {
            std::printf("%s: not measured\n", label);
            return;
        }
        std::printf("%s: %.2fx (%.2f-%.2f over %zu repetitions)%s\n", label, r.median, r.low, r.high,
                    samples.at(numerator).size(), note);
    }
};

// benchmark::Initialize with this project's defaults: `repetitions` interleaved repetitions of each
// case, aggregates shown. A flag given on the command line wins over the default.
inline void benchInitialize(int* argc, char** argv, int repetitions = 7) {
    static std::vector<std::string> storage;
    auto given = [&](const char* flag) {
        for (int i = 1; i < *argc; ++i)
            if (std::string(argv[i]).rfind(flag, 0) == 0) return true;
        return false;
    };
    storage.clear();
    storage.reserve(2);
    if (!given("--benchmark_repetitions")) storage.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
    if (!given("--benchmark_enable_random_interleaving"))
        storage.push_back("--benchmark_enable_random_interleaving=true");
    static std::vector<char*> all;
    all.assign(argv, argv + *argc);
    for (std::string& s : storage) all.push_back(s.data());
    all.push_back(nullptr);
    int n = static_cast<int>(all.size()) - 1;
    benchmark::Initialize(&n, all.data());
    *argc = n;
    for (int i = 0; i < n; ++i) argv[i] = all[i];
}
