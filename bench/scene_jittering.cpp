// The view's progressive refinement of a still frame: the 81 jittered passes of one refinement of
// a one-quad scene on the view's own context, run on the calling thread, against 81 normal frames
// of the same view, at 1920 × 1080 and at 128 × 72. Prints the refinement's wall time and the ratio
// of medians.
#include <cstdio>
#include <string>

#include "bench/support/BenchTimes.h"
#include "engine/primitives/TVXPrimitiveShapes.h"
#include "platform/Dy/DyColor.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_Material.h"
#include "scene/VXKMV_Transaction.h"
#include "scene/view/VXKMV_View.h"

namespace {

// Compares one progressive refinement of a still view with 81 ordinary frames of it, at two sizes.
// A Stage holds a view of a scene with one red shape and a camera, draws once to warm up, and
// reports through ready whether it can be used. Both benchmarks share the same two stages and
// check ready before they touch the view. main rebuilds the benchmarks' full names to look up
// their times.
struct Stage {
    Ref<VXKMV_View> view;
    ZGLContextObj context = nullptr;
    bool ready = false;

    Stage(int width, int height) {
        // The last argument, 0, keeps a value already in the environment. Mesa reads the variable
        // when it picks its driver, so it has to be set before the first call that may open the
        // display.
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        // Leaves view null and ready false, which is why the benchmarks test ready first.
        if (ZGLDisplayFailureReason()) return;
        Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
        Ref<TVXGeometry> g = VXTVX_GeometryCreate();
        Ref<TVXMesh> mesh = VXTVX_MeshCreateChamferBox(0, 1, 1, 1, 1, 2, 2, 0.01, 0);
        VXTVX_GeometrySetMesh(g.get(), mesh.get());
        Ref<VXKMV_Node> box = VXKMV_Node::nodeWithGeometry(VXKMV_Geometry::geometryWithGeometryRef(g.get()).get());
        Ref<VXKMV_Material> red = VXKMV_Material::materialWithColor(DyColor::makeRGB(1, 0, 0, 1).get());
        box->geometry()->setMaterials({red});
        Ref<VXKMV_Node> eye = VXKMV_Node::node();
        eye->setCamera(VXKMV_Camera::camera().get());
        eye->setPosition({0, 0, 3});
        scene->rootNode()->addChildNode(box.get());
        scene->rootNode()->addChildNode(eye.get());
        VXKMV_Transaction::flush();
        KsDictionary options{{VXKMV_RendererForceFixedPipelineKey, KsValue(true)}};
        view = VXKMV_View::make(DyRect{{0, 0}, {double(width), double(height)}}, &options);
        view->setScene(scene.get());
        VXKMV_Transaction::flush();
        context = view->context();
        if (!context) return;
        ZGLLockContext(context);
        // The drawable is given the size of the view, and the context stays locked while it is
        // attached.
        ready = ZGLSetOffScreenDrawable(context, width, height) == kZGLNoError;
        ZGLUnlockContext(context);
        // Draws a frame before asking about jittering, which also keeps first-frame costs out of
        // the timed loops.
        view->_drawInZGLContext(context);
        ready = ready && view->jitteringSupported();
    }
};

Stage& stage(int64_t width, int64_t height) {
    // The first call makes both stages, whichever size it asks for, and does so before either
    // benchmark's timed loop. The width alone chooses between them.
    static Stage* full = new Stage(1920, 1080);  // GL objects live until the process ends
    static Stage* small = new Stage(128, 72);
    return width == 1920 ? *full : *small;
}

void refinement(benchmark::State& state) {
    Stage& s = stage(state.range(0), state.range(1));
    if (!s.ready) {
        state.SkipWithError("no OpenGL context with float textures");
        return;
    }
    for (auto _ : state) {
        s.view->jittering()._jitter();
        ZGLLockContext(s.context);
        // OpenGL may return before the drawing is done; waiting here puts the rendering itself in
        // the time, not just the issuing of commands.
        glFinish();
        ZGLUnlockContext(s.context);
    }
    // The ratio only means something if the refinement drew as many passes as normalFrames draws
    // frames, so any other count is reported as an error.
    if (s.view->jittering().lastPassCount() != 81) state.SkipWithError("the refinement did not run 81 passes");
}

void normalFrames(benchmark::State& state) {
    Stage& s = stage(state.range(0), state.range(1));
    if (!s.ready) {
        state.SkipWithError("no OpenGL context with float textures");
        return;
    }
    for (auto _ : state) {
        // One wait follows all 81 frames, to match the single wait after a refinement.
        for (int i = 0; i < 81; ++i) s.view->_drawInZGLContext(s.context);
        ZGLLockContext(s.context);
        glFinish();
        ZGLUnlockContext(s.context);
    }
}

}  // namespace

// Fixing the iterations adds a suffix to the reported name, as in
// refinement/1920/1080/iterations:1. main spells these names out, so a change to the arguments or
// the count must be made there too.
BENCHMARK(refinement)->Args({1920, 1080})->Args({128, 72})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(normalFrames)->Args({1920, 1080})->Args({128, 72})->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 3);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"1920/1080", "128/72"}) {
        const std::string refinement = std::string("refinement/") + size + "/iterations:1";
        const std::string normal = std::string("normalFrames/") + size + "/iterations:1";
        const BenchSpread wall = reporter.spread(refinement);
        if (wall.valid())
            std::printf("81 jittered passes at %s: %.0f ms wall time (%.0f-%.0f)\n", size, wall.median, wall.low,
                        wall.high);
        const std::string label = std::string("81 jittered passes / 81 normal frames at ") + size;
        reporter.printRatio(label.c_str(), refinement, normal);
    }
    benchmark::Shutdown();
    return 0;
}
