// Region union and intersection of 1,000 rectangles: our regions against pixman's 32-bit regions
// used directly.
#include <pixman.h>

#include <random>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "image/VXRegion.h"

namespace {

// Times three region operations, each with our types and with pixman: a union built rectangle by
// rectangle, the intersection of two finished regions, and a region made from the whole list at
// once. setA() and setB() make their lists once from fixed seeds, so both sides work on identical
// input. The intersection benchmarks build their operands before the timed loop, with the same
// routines that the union benchmarks time.
constexpr int kCount = 1000;

std::vector<DyRect> rectangles(uint32_t seed) {
    std::mt19937 rng(seed);
    // Both bounds are inclusive, so a side is at least 1 and no rectangle is empty; the far edges
    // reach 2120 at most.
    std::uniform_int_distribution<int> pos(0, 2000), size(1, 120);
    std::vector<DyRect> out;
    for (int i = 0; i < kCount; ++i) out.push_back(DyRectMake(pos(rng), pos(rng), size(rng), size(rng)));
    return out;
}

const std::vector<DyRect>& setA() {
    static const std::vector<DyRect> r = rectangles(1);
    return r;
}
const std::vector<DyRect>& setB() {
    static const std::vector<DyRect> r = rectangles(2);
    return r;
}

// Unions rectangle by rectangle; the first is cut so that the region is complex from the start,
// as it is for pixman (two rectangular regions would unite into their bounding box).
Ref<VXRegion> oursUnion(const std::vector<DyRect>& rects) {
    // rects must hold at least one rectangle, since the first is read unconditionally here.
    Ref<VXRegion> r =
        VXRegion::regionWithRect(rects[0])->subtractRect(DyRectMake(rects[0].origin.x, rects[0].origin.y, 1, 1));
    // r is replaced by each result, so making the new region and letting go of the old one are
    // both part of the time.
    for (size_t i = 1; i < rects.size(); ++i) r = r->unionWithRect(rects[i]);
    return r;
}

// Initialises out itself, so the caller passes a region that owns nothing yet and must call
// pixman_region32_fini on it afterwards.
void pixmanUnion(pixman_region32_t* out, const std::vector<DyRect>& rects) {
    pixman_region32_init_rect(out, int(rects[0].origin.x), int(rects[0].origin.y), unsigned(rects[0].size.width),
                              unsigned(rects[0].size.height));
    pixman_region32_t cut;
    pixman_region32_init_rect(&cut, int(rects[0].origin.x), int(rects[0].origin.y), 1, 1);
    // pixman allows the destination to be one of the sources, so out is updated in place here and
    // in the loop below.
    pixman_region32_subtract(out, out, &cut);
    pixman_region32_fini(&cut);
    for (size_t i = 1; i < rects.size(); ++i)
        pixman_region32_union_rect(out, out, int(rects[i].origin.x), int(rects[i].origin.y),
                                   unsigned(rects[i].size.width), unsigned(rects[i].size.height));
}

void BM_OursUnion(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(oursUnion(setA()));
}

void BM_PixmanUnion(benchmark::State& state) {
    for (auto _ : state) {
        pixman_region32_t r;
        pixmanUnion(&r, setA());
        benchmark::DoNotOptimize(pixman_region32_n_rects(&r));
        // A complex region owns heap storage, so each pass has to free its own; this cost is
        // timed, as the release of our region is.
        pixman_region32_fini(&r);
    }
}

void BM_OursIntersection(benchmark::State& state) {
    // Built outside the loop, so only the intersection is timed.
    Ref<VXRegion> a = oursUnion(setA()), b = oursUnion(setB());
    for (auto _ : state) benchmark::DoNotOptimize(a->intersectWithRegion(b.get()));
}

void BM_PixmanIntersection(benchmark::State& state) {
    pixman_region32_t a, b;
    pixmanUnion(&a, setA());
    pixmanUnion(&b, setB());
    for (auto _ : state) {
        pixman_region32_t r;
        // The destination must be a valid region before pixman writes to it, because it may reuse
        // or free the storage already there.
        pixman_region32_init(&r);
        pixman_region32_intersect(&r, &a, &b);
        benchmark::DoNotOptimize(pixman_region32_n_rects(&r));
        pixman_region32_fini(&r);
    }
    pixman_region32_fini(&a);
    pixman_region32_fini(&b);
}

// All at once, as the tiles of a transformation are gathered.
void BM_OursBuilder(benchmark::State& state) {
    for (auto _ : state) {
        DySRegion* r = DySRegionCreateWithRects(setA());
        benchmark::DoNotOptimize(r);
        // Balances the create above; without it each iteration would leak a region.
        DySRegionRelease(r);
    }
}

void BM_PixmanInitRects(benchmark::State& state) {
    // pixman boxes hold two corners, not an origin and a size: a 30 by 40 rectangle at (10, 20)
    // becomes {10, 20, 40, 60}. The conversion is done once, outside the time.
    std::vector<pixman_box32_t> boxes;
    for (const DyRect& r : setA())
        boxes.push_back(
            {int(r.origin.x), int(r.origin.y), int(r.origin.x + r.size.width), int(r.origin.y + r.size.height)});
    for (auto _ : state) {
        pixman_region32_t r;
        pixman_region32_init_rects(&r, boxes.data(), int(boxes.size()));
        benchmark::DoNotOptimize(pixman_region32_n_rects(&r));
        pixman_region32_fini(&r);
    }
}

BENCHMARK(BM_OursUnion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanUnion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursIntersection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanIntersection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursBuilder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanInitRects)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("union of 1,000 rectangles, ours / pixman", "BM_OursUnion", "BM_PixmanUnion");
    reporter.printRatio("intersection of two 1,000-rectangle regions, ours / pixman", "BM_OursIntersection",
                        "BM_PixmanIntersection");
    reporter.printRatio("union of 1,000 rectangles at once, ours / pixman", "BM_OursBuilder", "BM_PixmanInitRects");
    benchmark::Shutdown();
    return 0;
}
