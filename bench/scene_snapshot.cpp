// The object layer's snapshot against its floor: a frame of a one-quad scene read back by the
// off-screen renderer (draw, readback as BGRA, row flip, image) at 1920 × 1080 and 3840 × 2160,
// against glReadPixels of the same size plus one memcpy of the pixels on the same context.
// Prints the ratio of medians (goal: at most 1.1).
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "engine/primitives/TVXPrimitiveShapes.h"
#include "platform/Dy/DyColor.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_Material.h"
#include "scene/VXKMV_Renderer.h"
#include "scene/VXKMV_Transaction.h"

namespace {

struct Stage {
    Ref<VXKMV_Scene> scene;
    Ref<VXKMV_Renderer> renderer;
    bool ready = false;

    Stage(double width, double height) {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        if (ZGLDisplayFailureReason()) return;
        scene = VXKMV_Scene::scene();
        Ref<TVXGeometry> g = VXTVX_GeometryCreate();
        Ref<TVXMesh> mesh = VXTVX_MeshCreateChamferBox(0, 1, 1, 1, 1, 2, 2, 0.01, 0);
        VXTVX_GeometrySetMesh(g.get(), mesh.get());
        Ref<VXKMV_Node> quad = VXKMV_Node::nodeWithGeometry(VXKMV_Geometry::geometryWithGeometryRef(g.get()).get());
        Ref<VXKMV_Material> red = VXKMV_Material::materialWithColor(DyColor::makeRGB(1, 0, 0, 1).get());
        quad->geometry()->setMaterials({red});
        Ref<VXKMV_Node> eye = VXKMV_Node::node();
        eye->setCamera(VXKMV_Camera::camera().get());
        eye->setPosition({0, 0, 3});
        scene->rootNode()->addChildNode(quad.get());
        scene->rootNode()->addChildNode(eye.get());
        VXKMV_Transaction::flush();
        renderer = VXKMV_Renderer::makeOffscreen(width, height);
        if (!renderer->context()) return;
        renderer->setScene(scene.get());
        ready = bool(renderer->copySnapshotWithSize(width, height));
        // The peer draws into a framebuffer of the same size on the same context.
        ZGLLockContext(renderer->context());
        ready = ready && ZGLSetOffScreenDrawable(renderer->context(), GLsizei(width), GLsizei(height)) == kZGLNoError;
        ZGLUnlockContext(renderer->context());
    }
};

Stage& stage(int64_t width) {
    static Stage* full = new Stage(1920, 1080);  // GL objects live until the process ends
    static Stage* uhd = new Stage(3840, 2160);
    return width == 1920 ? *full : *uhd;
}

void snapshot(benchmark::State& state) {
    const int64_t w = state.range(0), h = state.range(1);
    Stage& s = stage(w);
    if (!s.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(s.renderer->copySnapshotWithSize(double(w), double(h)));
}

// The same frame drawn, then the raw readback and one copy.
void readPixelsAndCopy(benchmark::State& state) {
    const int64_t w = state.range(0), h = state.range(1);
    Stage& s = stage(w);
    if (!s.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    std::vector<uint8_t> read(size_t(w * h * 4)), copy(size_t(w * h * 4));
    ZGLContextObj gl = s.renderer->context();
    for (auto _ : state) {
        ZGLLockContext(gl);
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(gl));
        glViewport(0, 0, GLsizei(w), GLsizei(h));
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        s.renderer->drawInGLContext(gl);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, read.data());
        std::memcpy(copy.data(), read.data(), read.size());
        ZGLUnlockContext(gl);
        benchmark::DoNotOptimize(copy.data());
    }
}

}  // namespace

BENCHMARK(snapshot)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(readPixelsAndCopy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("snapshot / readback + memcpy at 1920 x 1080", "snapshot/1920/1080",
                        "readPixelsAndCopy/1920/1080");
    reporter.printRatio("snapshot / readback + memcpy at 3840 x 2160", "snapshot/3840/2160",
                        "readPixelsAndCopy/3840/2160");
    benchmark::Shutdown();
    return 0;
}
