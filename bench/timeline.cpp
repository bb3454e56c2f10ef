// Timeline evaluation: 8 curves of 2, 100 and 10,000 curved keyframes each, every curve evaluated
// at one time per step, against the same lookup with the segment's time cubic solved by GSL's
// gsl_poly_solve_cubic instead of the bisection. Prints the nanoseconds per curve evaluation and
// the ratio to the peer for each length.
#include <benchmark/benchmark.h>
#include <gsl/gsl_poly.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "editor/model/VXKeyFrameList.h"

namespace {

constexpr int kCurves = 8;
constexpr int kTimes = 64;

std::vector<Ref<VXKeyFrameList>> makeCurves(int keyFrames) {
    std::vector<Ref<VXKeyFrameList>> curves;
    for (int c = 0; c < kCurves; ++c) {
        auto list = makeRef<VXKeyFrameList>();
        for (int k = 0; k < keyFrames; ++k) {
            VXKeyFrame record;
            record.kf = {double(k), std::sin(0.1 * k + c)};
            record.lc = {-0.3, 0.2};
            record.rc = {0.3, -0.2};
            list->_appendKeyFrame(record);
        }
        curves.push_back(list);
    }
    return curves;
}

// The times of one pass: spread over the whole curves, so that lookups go everywhere.
std::vector<double> times(int keyFrames) {
    std::vector<double> t;
    for (int i = 0; i < kTimes; ++i) t.push_back(std::fmod(i * 157.37, keyFrames - 1) + 0.4);
    return t;
}

// The peer: the same base-keyframe search, then u from GSL's real roots of t(u) - time in [0, 1].
double peerValue(const VXKeyFrameList& list, double time) {
    const std::vector<VXKeyFrame>& k = list._keyFrames();
    const int64_t i = list.baseKeyFrameIndexAtTime(time, false);
    if (i < 0) return k.front().kf.v;
    if (size_t(i) + 1 >= k.size()) return k.back().kf.v;
    const VXKeyFramePoint p0 = k[size_t(i)].kf, p3 = k[size_t(i) + 1].kf;
    const VXKeyFramePoint p1 = {p0.t + k[size_t(i)].rc.t, p0.v + k[size_t(i)].rc.v};
    const VXKeyFramePoint p2 = {p3.t + k[size_t(i) + 1].lc.t, p3.v + k[size_t(i) + 1].lc.v};
    const double ct = 3 * (p1.t - p0.t), bt = 3 * (p2.t - p1.t) - ct, at = p3.t - p0.t - ct - bt;
    double roots[3];
    const int n = gsl_poly_solve_cubic(bt / at, ct / at, (p0.t - time) / at, &roots[0], &roots[1], &roots[2]);
    double u = 0;
    for (int r = 0; r < n; ++r)
        if (roots[r] >= -1e-9 && roots[r] <= 1 + 1e-9) u = roots[r];
    const double cv = 3 * (p1.v - p0.v), bv = 3 * (p2.v - p1.v) - cv, av = p3.v - p0.v - cv - bv;
    return cv * u + bv * u * u + av * u * u * u + p0.v;
}

// Nanoseconds per curve evaluation, by curve length: ours and the peer's.
std::map<int64_t, std::pair<double, double>> gResults;

void ours(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<Ref<VXKeyFrameList>> curves = makeCurves(n);
    const std::vector<double> t = times(n);
    for (auto _ : state)
        for (double time : t)
            for (const Ref<VXKeyFrameList>& c : curves) benchmark::DoNotOptimize(c->valueAtTime(time));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.size()) * kCurves);
}

void peer(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<Ref<VXKeyFrameList>> curves = makeCurves(n);
    const std::vector<double> t = times(n);
    // Both answer the same curve, within the bisection's tolerance.
    for (double time : t)
        for (const Ref<VXKeyFrameList>& c : curves)
            if (std::fabs(peerValue(*c, time) - c->valueAtTime(time)) > 1e-4) state.SkipWithError("values differ");
    for (auto _ : state)
        for (double time : t)
            for (const Ref<VXKeyFrameList>& c : curves) benchmark::DoNotOptimize(peerValue(*c, time));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.size()) * kCurves);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const double ns = run.GetAdjustedRealTime() / (double(kTimes) * kCurves);
            const std::string name = run.benchmark_name();
            const int64_t length = std::stoll(name.substr(name.rfind('/') + 1));
            if (name.find("ours") != std::string::npos) gResults[length].first = ns;
            if (name.find("gsl") != std::string::npos) gResults[length].second = ns;
        }
    }
};

}  // namespace

BENCHMARK(ours)->Name("timeline/ours")->Arg(2)->Arg(100)->Arg(10000)->Unit(benchmark::kNanosecond);
BENCHMARK(peer)->Name("timeline/gsl_poly_solve_cubic")->Arg(2)->Arg(100)->Arg(10000)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [length, ns] : gResults)
        if (ns.first > 0 && ns.second > 0)
            std::printf("timeline evaluation, %lld keyframes: %.1f ns per curve (GSL peer %.1f ns), ratio %.2f\n",
                        (long long)length, ns.first, ns.second, ns.first / ns.second);
    return 0;
}
