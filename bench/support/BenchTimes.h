#pragma once
// A console reporter that also keeps each benchmark's time per iteration by name, so that a program
// can print its ratios against the peer after the run.
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

class BenchTimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};
