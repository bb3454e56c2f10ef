// Timeline evaluation: 8 curves of 10,000 curved keyframes each, every curve evaluated at one time
// per step, against the same lookup with the segment's time cubic solved by GSL's
// gsl_poly_solve_cubic instead of the bisection. Prints the nanoseconds per curve evaluation and
// the ratio to the peer.
#include <benchmark/benchmark.h>
#include <gsl/gsl_poly.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "editor/model/VXKeyFrameList.h"

namespace {

constexpr int kCurves = 8;
constexpr int kKeyFrames = 10000;

std::vector<Ref<VXKeyFrameList>> makeCurves() {
    std::vector<Ref<VXKeyFrameList>> curves;
    for (int c = 0; c < kCurves; ++c) {
        auto list = makeRef<VXKeyFrameList>();
        for (int k = 0; k < kKeyFrames; ++k) {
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
std::vector<double> times() {
    std::vector<double> t;
    for (int i = 0; i < 64; ++i) t.push_back(std::fmod(i * 157.37, kKeyFrames - 1) + 0.4);
    return t;
}

// The peer: the same base-keyframe scan, then u from GSL's real roots of t(u) - time in [0, 1].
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

double gOurs = 0, gPeer = 0;

void ours(benchmark::State& state) {
    std::vector<Ref<VXKeyFrameList>> curves = makeCurves();
    const std::vector<double> t = times();
    for (auto _ : state)
        for (double time : t)
            for (const Ref<VXKeyFrameList>& c : curves) benchmark::DoNotOptimize(c->valueAtTime(time));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.size()) * kCurves);
}

void peer(benchmark::State& state) {
    std::vector<Ref<VXKeyFrameList>> curves = makeCurves();
    const std::vector<double> t = times();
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
            const double ns = run.GetAdjustedRealTime() / (64.0 * kCurves);
            if (run.benchmark_name().find("ours") != std::string::npos) gOurs = ns;
            if (run.benchmark_name().find("gsl") != std::string::npos) gPeer = ns;
        }
    }
};

}  // namespace

BENCHMARK(ours)->Name("timeline/ours")->Unit(benchmark::kNanosecond);
BENCHMARK(peer)->Name("timeline/gsl_poly_solve_cubic")->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (gOurs > 0 && gPeer > 0)
        std::printf("timeline evaluation: %.1f ns per curve (GSL peer %.1f ns), ratio %.2f\n", gOurs, gPeer,
                    gOurs / gPeer);
    return 0;
}
