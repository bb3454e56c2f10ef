// The 3-D engine's text geometry: flattening a curved outline at the default flatness of text (0.6)
// and the constrained triangulation of its components, the latter against CGAL's constrained
// Delaunay triangulation with the same constraints and the same inside/outside marking (built only
// where CGAL's headers are found); whole glyphs of the alphabet; and chamfered text solids.
#include <benchmark/benchmark.h>

#include "bench/support/BenchTimes.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/primitives/TVXOutlinePath.h"
#include "engine/primitives/TVXText.h"
#include "engine/primitives/TVXTextMesh.h"
#include "engine/primitives/TVXTriangulation.h"
#include "platform/Tx/TxFrame.h"
#include "platform/Tx/TxGlyphOutline.h"

#if VX_BENCH_HAVE_CGAL
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>

#include <list>
#endif

namespace {

// A ring of cubic arcs around the origin, as the outline of a round letter: the outer loop
// counter-clockwise, the inner one clockwise.
Ref<DyPath> roundLetter(double outer, double inner) {
    Ref<DyPath> path = DyPathCreateMutable();
    const double k = 0.5522847498;  // a quarter circle's control distance
    for (double r : {outer, -inner}) {
        const double s = r < 0 ? -1 : 1, a = std::fabs(r);
        DyPathMoveToPoint(path.get(), nullptr, a, 0);
        for (int q = 0; q < 4; ++q) {
            const double a0 = s * q * M_PI / 2, a1 = s * (q + 1) * M_PI / 2;
            const double x0 = a * std::cos(a0), y0 = a * std::sin(a0), x1 = a * std::cos(a1), y1 = a * std::sin(a1);
            DyPathAddCurveToPoint(path.get(), nullptr, x0 - s * k * y0, y0 + s * k * x0, x1 + s * k * y1,
                                  y1 - s * k * x1, x1, y1);
        }
        DyPathCloseSubpath(path.get());
    }
    return path;
}

// A star of many tips around four square holes: most of its edges must be forced in.
std::vector<TVXPath> starWithHoles(int tips) {
    std::vector<TVXPath> paths(5);
    for (int i = 0; i < 2 * tips; ++i) {
        const double a = M_PI * i / tips, r = i % 2 ? 6 : 10;
        TVXAppendPointToBoundary(&paths[0], TVXPointOriginLine, r * std::cos(a), r * std::sin(a), 0, 0);
    }
    const double corners[4][2] = {{-3, -3}, {1, -3}, {-3, 1}, {1, 1}};
    for (int h = 0; h < 4; ++h) {
        const double x = corners[h][0], y = corners[h][1];
        for (const auto& [px, py] : {std::pair{x, y}, {x, y + 2}, {x + 2, y + 2}, {x + 2, y}})
            TVXAppendPointToBoundary(&paths[size_t(h + 1)], TVXPointOriginLine, px, py, 0, 0);
    }
    return paths;
}

constexpr int kTips = 200;

void BM_Ours_FlattenRoundLetter(benchmark::State& state) {
    Ref<DyPath> letter = roundLetter(700, 500);  // in font units of a 1000-unit em
    size_t points = 0;
    for (auto _ : state) {
        std::vector<TVXPath> paths = TVXPathsFromOutline(letter.get(), 0.6, 1e9);
        points = paths[0].points.size() + paths[1].points.size();
        benchmark::DoNotOptimize(paths.data());
    }
    state.counters["points"] = double(points);
}

void BM_Ours_TriangulateRoundLetter(benchmark::State& state) {
    Ref<DyPath> letter = roundLetter(700, 500);
    std::vector<TVXPath> paths = TVXPathsFromOutline(letter.get(), 0.6, 1e9);
    for (auto _ : state) {
        std::vector<TVXTriangulationTriangle> triangles = TVXTriangulate({paths.data(), int64_t(paths.size())});
        benchmark::DoNotOptimize(triangles.data());
    }
}

// Every capital letter of DejaVu Sans at a 1000-unit size built as a glyph: outline, flattening
// at 0.6, components, triangulation and the inset of the chamfer given (0 or 20 units).
void BM_Ours_Alphabet(benchmark::State& state) {
    Ref<TxFont> font = TxFontCreateWithName("DejaVuSans", 1000);
    std::vector<uint32_t> glyphs;
    for (uint32_t c = 'A'; c <= 'Z'; ++c) glyphs.push_back(TxFontGetGlyphForCharacter(font.get(), c));
    const double chamfer = double(state.range(0));
    for (auto _ : state)
        for (uint32_t glyph : glyphs) {
            Ref<TVXGlyph> g = TVXGlyphCreate(font.get(), glyph, chamfer, 0.6, 1e9);
            benchmark::DoNotOptimize(g.get());
        }
    state.counters["per glyph"] = benchmark::Counter(
        double(glyphs.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A line of text as a text patch makes it: DejaVu Sans at size 100, the chamfer given, depth 20 and
// the round profile at 10 segments; its glyphs built (outline, triangulation, inset) and the solid
// made, or (with the glyphs built once) the solid alone.
constexpr const char* kChamferedLine = "Vexilo&g@W 0123 abcdefghijklm";
void chamferedText(benchmark::State& state, bool glyphsEachTime) {
    Ref<TxFont> font = TxFontCreateWithName("DejaVuSans", 100);
    Ref<TxLine> laid = TxLineCreateWithString(kChamferedLine, font.get(), 0);
    const double chamfer = double(state.range(0));
    Ref<TVXTextLine> line = TVXTextLineCreate(laid.get(), chamfer, 0.6);
    int64_t vertices = 0;
    for (auto _ : state) {
        if (glyphsEachTime) line = TVXTextLineCreate(laid.get(), chamfer, 0.6);
        Ref<TVXMesh> mesh = VXTVX_MeshCreateTextLine(0, line.get(), kChamferProfileRound, 10, 20);
        vertices = mesh ? VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(mesh.get())) : 0;
        benchmark::DoNotOptimize(mesh.get());
    }
    state.counters["vertices"] = double(vertices);
}
void BM_Ours_ChamferedText(benchmark::State& state) { chamferedText(state, true); }
void BM_Ours_ChamferedTextSolid(benchmark::State& state) { chamferedText(state, false); }

void BM_Ours_Triangulate(benchmark::State& state) {
    std::vector<TVXPath> paths = starWithHoles(kTips);
    size_t count = 0;
    for (auto _ : state) {
        std::vector<TVXTriangulationTriangle> triangles = TVXTriangulate({paths.data(), int64_t(paths.size())});
        count = triangles.size();
        benchmark::DoNotOptimize(triangles.data());
    }
    state.counters["triangles"] = double(count);
}

#if VX_BENCH_HAVE_CGAL
struct FaceInfo {
    int nesting = -1;
    bool inside() const { return nesting % 2 == 1; }
};
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_2<Kernel>;
using Fbb = CGAL::Triangulation_face_base_with_info_2<FaceInfo, Kernel>;
using Fb = CGAL::Constrained_triangulation_face_base_2<Kernel, Fbb>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_predicates_tag>;

// The same parity fill as ours: across a constrained edge the nesting grows by one.
void markDomains(CDT& cdt) {
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info().nesting = -1;
    std::list<CDT::Edge> border;
    const auto fill = [&](CDT::Face_handle start, int index) {
        std::list<CDT::Face_handle> queue{start};
        while (!queue.empty()) {
            CDT::Face_handle fh = queue.front();
            queue.pop_front();
            if (fh->info().nesting != -1) continue;
            fh->info().nesting = index;
            for (int i = 0; i < 3; ++i) {
                CDT::Face_handle n = fh->neighbor(i);
                if (n->info().nesting != -1) continue;
                if (cdt.is_constrained(CDT::Edge(fh, i)))
                    border.push_back(CDT::Edge(fh, i));
                else
                    queue.push_back(n);
            }
        }
    };
    fill(cdt.infinite_face(), 0);
    while (!border.empty()) {
        CDT::Edge e = border.front();
        border.pop_front();
        CDT::Face_handle n = e.first->neighbor(e.second);
        if (n->info().nesting == -1) fill(n, e.first->info().nesting + 1);
    }
}

void BM_CGAL_Triangulate(benchmark::State& state) {
    const std::vector<TVXPath> paths = starWithHoles(kTips);
    size_t count = 0;
    for (auto _ : state) {
        CDT cdt;
        for (const TVXPath& path : paths) {
            std::vector<Kernel::Point_2> ring;
            for (const TVXPathPoint& p : path.points) ring.emplace_back(p.position.x, p.position.y);
            cdt.insert_constraint(ring.begin(), ring.end(), true);
        }
        markDomains(cdt);
        count = 0;
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) count += f->info().inside();
        benchmark::DoNotOptimize(count);
    }
    state.counters["triangles"] = double(count);
}
BENCHMARK(BM_CGAL_Triangulate);
#endif

}  // namespace

BENCHMARK(BM_Ours_FlattenRoundLetter);
BENCHMARK(BM_Ours_TriangulateRoundLetter);
BENCHMARK(BM_Ours_Triangulate);
BENCHMARK(BM_Ours_Alphabet)->Arg(0)->Arg(20);
BENCHMARK(BM_Ours_ChamferedText)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_ChamferedTextSolid)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\na round letter at flatness 0.6: flattening and triangulation (goal < 1 ms per glyph)\n");
    std::printf("the alphabet A-Z at flatness 0.6, chamfer 0 and 20: see 'per glyph' (goal < 1 ms per glyph)\n");
    std::printf("'%s' at size 100, chamfer 2 and 5, depth 20, 10 round segments: glyphs and solid, solid alone\n",
                kChamferedLine);
#if VX_BENCH_HAVE_CGAL
    std::printf("our time / CGAL's constrained Delaunay triangulation of %d points with 4 holes\n", 2 * kTips + 16);
    reporter.printRatio("Triangulate", "BM_Ours_Triangulate", "BM_CGAL_Triangulate");
#else
    std::printf("CGAL's headers were not found: no ratio\n");
#endif
    benchmark::Shutdown();
    return 0;
}
