// The 3-D engine's animation and picking hot paths: one apply of 1,000 stacks, each a keyframed
// animation over a 100-key controller (goal < 0.5 ms per apply), and a segment against a mesh of
// a million triangles, against a bare Möller–Trumbore loop over the same vertices.
#include <benchmark/benchmark.h>

#include "bench/support/BenchTimes.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/utilities/TVXHitTest.h"
#include "platform/Rf/RfMutableData.h"

namespace {

constexpr int kStacks = 1000;
constexpr int kKeys = 100;
constexpr int kGrid = 708;  // 707 × 707 quads: 999,698 triangles

struct AnimatedValues {
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    Ref<TVXAnimation> owner = TVXAnimationCreate();
    // Sized once and never resized: the animation targets hold the addresses of its elements.
    std::vector<float> values = std::vector<float>(kStacks, 0);
    AnimatedValues() {
        for (int s = 0; s < kStacks; ++s) {
            Ref<TVXKeyframeController> c =
                TVXKeyframeControllerCreateWithCapacity(kKeys, kTVXBaseTypeFloat, false, false, false, false);
            for (int k = 0; k < kKeys; ++k) {
                // The stack's number shifts the phase, so the stacks do not all hold the same
                // curve.
                const float v = std::sin(0.1f * float(k + s));
                // Keys lie 0.1 apart, so the 100 keys cover the times 0 to 9.9.
                TVXKeyframeControllerSetKeyframeAtIndex(c.get(), k, &v, 0, nullptr, nullptr, nullptr, 0.1 * k, 0, 0, 0);
            }
            Ref<TVXKeyframedAnimation> a = TVXKeyframedAnimationCreate();
            TVXKeyframedAnimationSetController(a.get(), c.get());
            // Ties the animation to the scene time, which the benchmark sets before each apply.
            TVXAnimationSetIsSceneTimeBased(a.get(), true);
            // The scene time passes the last key after about 723 applies; endless repeats keep
            // every stack animating however many iterations run.
            TVXAnimationSetRepeatCount(a.get(), std::numeric_limits<float>::infinity());
            Ref<TVXAnimationTarget> t =
                TVXAnimationTargetCreate(owner.get(), &values[size_t(s)], kTVXBaseTypeFloat, kTVXTypeSemanticValue);
            // All stacks share one owner, so each animation needs a key of its own, k0 to k999.
            const std::string key = "k" + std::to_string(s);
            TVXAnimationManagerAddAnimationForKey(manager.get(), a.get(), t.get(), owner.get(), key.c_str());
        }
    }
};

void BM_Apply_1000Stacks(benchmark::State& state) {
    // Built on the first call only and kept for later ones, outside the timed loop.
    static AnimatedValues animated;
    TVXFloat time = 0;
    for (auto _ : state) {
        // Not a divisor of the key spacing: about 7.3 applies pass per key interval, so the times
        // fall at varying places between keys.
        time += 0.0137;
        TVXAnimationManagerSetSceneTime(animated.manager.get(), time);
        benchmark::DoNotOptimize(TVXAnimationManagerApply(animated.manager.get()));
        benchmark::DoNotOptimize(animated.values.data());
    }
}

struct Grid {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    Ref<TVXMesh> mesh;
    Grid() {
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                // Maps 0 to 707 onto -0.5 to 0.5 in x and y; z ripples by at most 0.01, so the
                // mesh is nearly but not quite flat.
                positions.push_back(float(x) / (kGrid - 1) - 0.5f);
                positions.push_back(float(y) / (kGrid - 1) - 0.5f);
                positions.push_back(0.01f * std::sin(float(x + y)));
            }
        for (int y = 0; y + 1 < kGrid; ++y)
            for (int x = 0; x + 1 < kGrid; ++x) {
                // Corners of one quad, cut along the diagonal a-d. The first quad has a = 0, b =
                // 1, c = 708, d = 709 and gives the triangles 0, 1, 709 and 0, 709, 708. The loops
                // stop one short, so c and d stay inside the grid.
                const uint32_t a = uint32_t(y * kGrid + x), b = a + 1, c = a + kGrid, d = c + 1;
                indices.insert(indices.end(), {a, b, d, a, d, c});
            }
        Ref<RfMutableData> p = RfDataCreateMutable(nullptr, 0);
        // The length is set before the pointer is taken: the data starts empty and needs room for
        // the copy.
        RfDataSetLength(p.get(), RfIndex(positions.size() * 4));
        std::memcpy(RfDataGetMutableBytePtr(p.get()), positions.data(), positions.size() * 4);
        mesh = VXTVX_MeshCreate();
        VXTVX_MeshAddSource(mesh.get(), VXTVX_MeshSourceCreate(p.get(), kTVXMeshSourceSemanticVertex,
                                                               int64_t(positions.size() / 3), 3, kRfNumberFloatType)
                                            .get());
        Ref<RfMutableData> i = RfDataCreateMutable(nullptr, 0);
        RfDataSetLength(i.get(), RfIndex(indices.size() * 4));
        std::memcpy(RfDataGetMutableBytePtr(i.get()), indices.data(), indices.size() * 4);
        Ref<TVXMeshElement> e = VXTVX_MeshElementCreate();
        TVXMeshElementSetType(e.get(), kTVXMeshElementTypeTriangles);
        // Four bytes an index: the grid has 501,264 vertices, more than 16 bits can number.
        VXTVX_MeshElementSetIndexes(e.get(), i.get(), 4);
        // Counts triangles, not indices: 2,999,094 / 3 = 999,698.
        TVXMeshElementSetCount(e.get(), uint32_t(indices.size() / 3));
        TVXMeshInsertElementAtIndex(mesh.get(), e.get(), 0);
    }
};

// Both segment benchmarks use this one grid, so they search the same vertices.
Grid& grid() {
    static Grid g;
    return g;
}

// Runs straight down z through the inside of the grid. As the surface stays within 0.01 of z = 0,
// the hit lies about halfway along.
const TVXSegment3 kSegment = {{0.123, -0.211, 2}, {0.123, -0.211, -2}};

void BM_Ours_SegmentMesh(benchmark::State& state) {
    Grid& g = grid();
    // With the identity, the segment is already in the mesh's own coordinates, as the bare loop
    // assumes.
    TVXMatrix4x4 identity;
    TVXMatrix4x4MakeIdentity(&identity);
    for (auto _ : state) {
        Ref<RfArray> hits = TVXMeshCreateHitTestResultsWithSegment(g.mesh.get(), &identity, &kSegment, nullptr);
        benchmark::DoNotOptimize(hits.get());
    }
}

// Möller–Trumbore over every triangle, keeping the nearest hit within the segment.
void BM_Bare_SegmentMesh(benchmark::State& state) {
    Grid& g = grid();
    const double o[3] = {kSegment.a.x, kSegment.a.y, kSegment.a.z};
    // Left unnormalized, (0, 0, -4), so that the hit parameter runs from 0 at the segment's start
    // to 1 at its end.
    const double dir[3] = {kSegment.b.x - o[0], kSegment.b.y - o[1], kSegment.b.z - o[2]};
    for (auto _ : state) {
        // Lies beyond the valid range 0 to 1, so it stands for no hit.
        double nearest = 2;
        for (size_t t = 0; t < g.indices.size(); t += 3) {
            const float* p0 = &g.positions[g.indices[t] * 3];
            const float* p1 = &g.positions[g.indices[t + 1] * 3];
            const float* p2 = &g.positions[g.indices[t + 2] * 3];
            const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            const double h[3] = {dir[1] * e2[2] - dir[2] * e2[1], dir[2] * e2[0] - dir[0] * e2[2],
                                 dir[0] * e2[1] - dir[1] * e2[0]};
            // The determinant, near 0 when the segment is parallel to the triangle. For this grid
            // and segment it is about 8e-6 in size, far above the limit tested before the
            // division.
            const double a = e1[0] * h[0] + e1[1] * h[1] + e1[2] * h[2];
            if (std::fabs(a) < 1e-12) continue;
            const double f = 1 / a;
            const double s[3] = {o[0] - p0[0], o[1] - p0[1], o[2] - p0[2]};
            const double u = f * (s[0] * h[0] + s[1] * h[1] + s[2] * h[2]);
            // Leaves before the second cross product, which spares most of the work for triangles
            // clearly to one side.
            if (u < 0 || u > 1) continue;
            const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
            const double v = f * (dir[0] * q[0] + dir[1] * q[1] + dir[2] * q[2]);
            // u and v weigh the corners p1 and p2; a sum above 1 lies past the edge opposite p0.
            if (v < 0 || u + v > 1) continue;
            const double tt = f * (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]);
            if (tt >= 0 && tt <= 1 && tt < nearest) nearest = tt;
        }
        benchmark::DoNotOptimize(nearest);
    }
}

BENCHMARK(BM_Apply_1000Stacks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_SegmentMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_SegmentMesh)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const BenchSpread apply = reporter.spread("BM_Apply_1000Stacks");
    // Validity is tested before the goal, so a benchmark that was filtered out prints as not
    // measured rather than as met.
    std::printf("\n1,000 stacks over 100-key controllers: %.3f ms per apply (%.3f-%.3f), goal < 0.5 ms: %s\n",
                apply.median, apply.low, apply.high,
                !apply.valid()       ? "not measured"
                : apply.median < 0.5 ? "met"
                                     : "not met");
    std::printf("segment against %d triangles: ours %.2f ms, bare Möller–Trumbore loop %.2f ms\n",
                2 * (kGrid - 1) * (kGrid - 1), reporter.spread("BM_Ours_SegmentMesh").median,
                reporter.spread("BM_Bare_SegmentMesh").median);
    std::printf("our segment hit test / bare Möller–Trumbore loop, 1M triangles\n");
    reporter.printRatio("SegmentMesh", "BM_Ours_SegmentMesh", "BM_Bare_SegmentMesh");
    benchmark::Shutdown();
    return 0;
}
