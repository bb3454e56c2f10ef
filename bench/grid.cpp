// The grid patch at 256 × 256 cells (its client-array path) against the same triangle strip sent
// by bare OpenGL, once in immediate mode and once from a vertex buffer object: whether the array
// path pays off on the software rasteriser, and what the patch adds to the draw itself.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/support/BenchTimes.h"
#include "patches/values/gl/VXGrid.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"
#include "render/VXZGLContext.h"

namespace {

// Three benchmarks draw the same size of grid into off-screen targets, and main prints the patch's
// time over that of each bare version. Each one builds its own scene with makeScene and gives up
// if there is no renderer. The patch case goes through renderAtTime, while the bare cases borrow
// only the renderer's context and send vertices from VXGrid::makeVertices themselves. Every timed
// iteration calls glFinish, so the figures cover finished drawing and not just queued commands.
constexpr int kSize = 256;
// Cells per side. The patch's inputs, makeVertices and vertexCount all take this value, which
// keeps the three cases comparable.
constexpr uint64_t kCells = 256;

struct Scene {
    Ref<VXPatch> root;
    Ref<VXRenderer> renderer;
};

// The renderer can come back null, so callers test s.renderer before they use the scene.
Scene makeScene() {
    Scene s;
    s.root = GFNode::make<VXPatch>();
    Ref<VXGrid> grid = GFNode::make<VXGrid>();
    grid->inputWidthResolution->setIndexValue(kCells);
    grid->inputHeightResolution->setIndexValue(kCells);
    s.root->addSubpatch(grid.get());
    s.renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, kSize, kSize, nullptr, s.root.get());
    return s;
}

// Follows the chain without checks, so r must be a renderer that was really made.
ZGLContextObj platformOf(VXRenderer* r) { return r->renderingContext()->openGLContext()->ZGLContext(); }

void BM_GridPatch(benchmark::State& state) {
    Scene s = makeScene();
    if (!s.renderer) return state.SkipWithError("no off-screen renderer");
    double t = 0;
    // One frame before the loop keeps work that only the first frame does out of the timing.
    s.renderer->renderAtTime(t, nullptr);
    for (auto _ : state) {
        s.renderer->renderAtTime(t += 1, nullptr);
        ZGLLockContext(platformOf(s.renderer.get()));
        glFinish();
        ZGLUnlockContext(platformOf(s.renderer.get()));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * VXGrid::vertexCount(kCells, kCells)));
}

void BM_StripImmediateGL(benchmark::State& state) {
    Scene s = makeScene();
    if (!s.renderer) return state.SkipWithError("no off-screen renderer");
    // Four floats per vertex, texture coordinate first and position second: vertex 3 takes v[12]
    // and v[13] for glTexCoord2f, v[14] and v[15] for glVertex2f.
    const std::unique_ptr<float[]> v = VXGrid::makeVertices(kCells, kCells, 1, 1);
    const size_t n = VXGrid::vertexCount(kCells, kCells);
    ZGLContextObj c = platformOf(s.renderer.get());
    for (auto _ : state) {
        ZGLLockContext(c);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor4f(1, 1, 1, 1);
        glBegin(GL_TRIANGLE_STRIP);
        for (size_t i = 0; i < n; ++i) {
            // glVertex2f emits the vertex with the current texture coordinate, so the coordinate
            // has to be set first.
            glTexCoord2f(v[4 * i], v[4 * i + 1]);
            glVertex2f(v[4 * i + 2], v[4 * i + 3]);
        }
        glEnd();
        glFinish();
        ZGLUnlockContext(c);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * n));
}

void BM_StripBufferObjectGL(benchmark::State& state) {
    Scene s = makeScene();
    if (!s.renderer) return state.SkipWithError("no off-screen renderer");
    const std::unique_ptr<float[]> v = VXGrid::makeVertices(kCells, kCells, 1, 1);
    const size_t n = VXGrid::vertexCount(kCells, kCells);
    ZGLContextObj c = platformOf(s.renderer.get());
    ZGLLockContext(c);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // 16 bytes is one vertex of four floats. The upload happens once, before the loop, so only
    // drawing is timed.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n * 16), v.get(), GL_STATIC_DRAW);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // With a buffer bound, the pointer arguments are byte offsets into it: positions start at 8,
    // after the two texture floats. The buffer must be bound before these calls, since they record
    // the current binding.
    glVertexPointer(2, GL_FLOAT, 16, reinterpret_cast<const void*>(8));
    glTexCoordPointer(2, GL_FLOAT, 16, nullptr);
    ZGLUnlockContext(c);
    for (auto _ : state) {
        ZGLLockContext(c);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor4f(1, 1, 1, 1);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(n));
        glFinish();
        ZGLUnlockContext(c);
    }
    ZGLLockContext(c);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    ZGLUnlockContext(c);
    state.SetItemsProcessed(int64_t(state.iterations() * n));
}

BENCHMARK(BM_GridPatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripImmediateGL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripBufferObjectGL)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("256 x 256 grid, patch (client array) / bare immediate mode", "BM_GridPatch",
                        "BM_StripImmediateGL", "");
    reporter.printRatio("256 x 256 grid, patch (client array) / bare vertex buffer", "BM_GridPatch",
                        "BM_StripBufferObjectGL", "");
    benchmark::Shutdown();
    return 0;
}
