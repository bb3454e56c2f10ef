// The engine's per-frame drawing and its render-tree culling against their floors.
//
// Drawing: 10,000 quads over 100 materials drawn through the pipeline (draw lists, element state
// caching, the fixed-function back end) on llvmpipe into a small framebuffer, against a bare loop of
// the OpenGL calls the drawing cannot avoid: per quad the model matrix and the draw, per material
// its colour. Prints the engine's CPU time per element over the floor's and the recorded OpenGL
// calls per element (the recorder sees the state, matrix, buffer and draw calls).
//
// Culling: the render-tree walk of a 100,000-node scene with frustum culling on (every node tested
// as an oriented box against the six planes), against a plain loop over the same box test with
// world matrices computed beforehand. Prints ns per node. The walk keeps the nodes' world corners
// between frames; three more rows show its other frames: the view panning (a fifth of the nodes
// change their answer every frame), one node moving every frame (its corners and its ancestors'
// are computed again), and a node hidden and shown in turn (the whole tree walked and recorded
// again).
#include <epoxy/gl.h>

#include <cstdio>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererElementState.h"
#include "engine/utilities/TVXMeshHelpers.h"
#include "platform/ZGL/ZGL.h"
#include "tests/engine/support/GLCallRecorder.h"

namespace {

constexpr int kElements = 10000;
constexpr int kMaterials = 100;
constexpr int kCullNodes = 100000;

const std::vector<float> kQuad = {-0.01f, -0.01f, 0, 0.01f, -0.01f, 0, 0.01f, 0.01f, 0, -0.01f, 0.01f, 0};

Ref<TVXMesh> quadMesh() {
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(kQuad.data()),
                                    RfIndex(kQuad.size() * sizeof(float)));
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(
        mesh.get(), VXTVX_MeshSourceCreate(data.get(), kTVXMeshSourceSemanticVertex, 4, 3, kRfNumberFloat32Type).get());
    const std::vector<uint16_t> indexes = {0, 1, 2, 0, 2, 3};
    Ref<TVXMeshElement> e = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(e.get(), kTVXMeshElementTypeTriangles);
    TVXMeshElementSetCount(e.get(), 2);
    VXTVX_MeshElementSetIndexes(
        e.get(), RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(indexes.data()), 12).get(), 2);
    TVXMeshAppendElement(mesh.get(), e.get());
    return mesh;
}

Ref<TVXNode> placedNode(float x, float y) {
    Ref<TVXNode> node = TVXNodeCreate();
    TVXMatrix4x4 m;
    const TVXVector3 t{x, y, 0};
    TVXMatrix4x4MakeTranslation(&m, &t);
    TVXTransformsSetMatrix(TVXNodeGetTransform(node.get()), &m);
    return node;
}

// One GL context with a 64 × 64 framebuffer, an engine context on the fixed-function back end and
// the two scenes.
struct Bench {
    Ref<ZGLContext> context;
    Ref<TVXEngineContext> engine;
    TVXRendererContext* rc = nullptr;
    Ref<TVXNode> drawRoot, cullRoot;
    TVXEnginePipeline* drawPipeline = nullptr;
    TVXEnginePipeline* cullPipeline = nullptr;
    Ref<TVXRendererElementState> state;
    Ref<TVXMesh> mesh;
    std::vector<Ref<TVXMaterial>> materials;
    std::vector<TVXMatrix4x4> cullWorlds;
    std::vector<TVXFloat> cullBox;
    bool ready = false;

    // One culling frame of the 100k-node scene. Each row first takes one frame of its own, so that
    // it does not measure the walk that another row's changes left to do.
    void cullFrame() {
        TVXEngineIterationContext c{cullPipeline, engine.get(), rc, kTVXFrustumOutside, true, false};
        benchmark::DoNotOptimize(TVXRenderTreeIterateTree(cullRoot.get(), false, &c));
    }

    Bench() {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        if (ZGLDisplayFailureReason()) return;
        Ref<ZGLPixelFormat> pix;
        const ZGLPixelFormatAttribute none[] = {kZGLPFAListEnd};
        if (ZGLChoosePixelFormat(none, &pix, nullptr) != kZGLNoError || !pix) return;
        if (ZGLCreateContext(pix.get(), nullptr, &context) != kZGLNoError) return;
        ZGLSetCurrentContext(context.get());
        GLuint fbo = 0, color = 0;
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 64, 64);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        glViewport(0, 0, 64, 64);

        KsDictionary options{{"forceFixedPipeline", KsValue(true)}};
        engine = VXTVX_EngineContextCreateWithOptions(&options);
        VXTVX_EngineContextSetGLContext(engine.get(), context.get());
        rc = engine->rendererContext;
        TVXRendererContextSetRenderer(rc, kTVXRendererFixedFunction);
        TVXMatrix4x4 identity;
        TVXMatrix4x4MakeIdentity(&identity);
        for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
            TVXRendererContextSetMatrix4x4(rc, kind, &identity);
        TVXRendererContextExtractFrustum(rc);
        state = TVXRendererElementStateCreate();

        mesh = quadMesh();
        for (int i = 0; i < kMaterials; ++i) {
            Ref<TVXMaterial> m = VXTVX_MaterialCreate();
            Ref<TVXEffect> effect = TVXEffectCreate();
            const TVXColor4 c{float(i) / kMaterials, 0.5f, 1 - float(i) / kMaterials, 1};
            TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &c);
            TVXMaterialSetEffect(m.get(), effect.get());
            materials.push_back(m);
        }
        drawRoot = TVXNodeCreate();
        for (int i = 0; i < kElements; ++i) {
            Ref<TVXNode> node = placedNode(float(i % 100) / 50 - 1, float(i / 100) / 50 - 1);
            Ref<TVXGeometry> g = VXTVX_GeometryCreate();
            VXTVX_GeometrySetMesh(g.get(), mesh.get());
            TVXGeometryAppendMaterial(g.get(), materials[size_t(i % kMaterials)].get());
            TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
            TVXNodeAddChildNode(drawRoot.get(), node.get());
        }
        drawPipeline = TVXEngineContextGetEnginePipelineForNode(engine.get(), drawRoot.get(), true, false);
        TVXEngineIterationContext c{drawPipeline, engine.get(), rc, kTVXFrustumInside, false, false};
        TVXRenderTreeIterateTree(drawRoot.get(), false, &c);

        // Half the culled nodes lie beyond the right edge, the rest inside: both answers come up.
        cullRoot = TVXNodeCreate();
        Ref<TVXGeometry> shared = VXTVX_GeometryCreate();
        VXTVX_GeometrySetMesh(shared.get(), mesh.get());
        TVXGeometryAppendMaterial(shared.get(), materials[0].get());
        for (int i = 0; i < kCullNodes; ++i) {
            Ref<TVXNode> node = placedNode(float(i % 1000) / 250 - 1, float(i / 1000) / 50 - 1);
            TVXNodeSetAttribute(node.get(), kTVXGeometryKey, shared.get());
            TVXNodeAddChildNode(cullRoot.get(), node.get());
            TVXMatrix4x4 world;
            TVXNodeComputeWorldMatrix(node.get(), &world);
            cullWorlds.push_back(world);
        }
        cullBox = {-0.01, -0.01, 0, 0.01, 0.01, 0};
        cullPipeline = TVXEngineContextGetEnginePipelineForNode(engine.get(), cullRoot.get(), true, false);
        cullFrame();  // makes the render nodes and elements
        ready = true;
    }
};

Bench& bench() {
    static Bench* b = new Bench;  // the GL objects live until the process ends
    return *b;
}

void engineFrame(benchmark::State& state) {
    Bench& b = bench();
    if (!b.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    TVXEngineIterationContext c{b.drawPipeline, b.engine.get(), b.rc, kTVXFrustumInside, false, false};
    for (auto _ : state) {
        TVXEnginePipelineProcess(&c, b.state.get());
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kElements);
}

// The same quads through the calls no drawing can skip.
void bareGLFrame(benchmark::State& state) {
    Bench& b = bench();
    if (!b.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const void* positions = kQuad.data();
    const std::vector<uint16_t> indexes = {0, 1, 2, 0, 2, 3};
    std::vector<TVXMatrix4x4> worlds;
    for (RfIndex i = 0; i < TVXNodeGetChildNodesCount(b.drawRoot.get()); ++i) {
        TVXMatrix4x4 m;
        TVXNodeComputeWorldMatrix(TVXNodeGetChildNodeAtIndex(b.drawRoot.get(), i), &m);
        worlds.push_back(m);
    }
    glMatrixMode(GL_MODELVIEW);
    for (auto _ : state) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, positions);
        // Drawn by material, as the pipeline's lists order them.
        for (int m = 0; m < kMaterials; ++m) {
            glColor4f(float(m) / kMaterials, 0.5f, 1 - float(m) / kMaterials, 1);
            for (int i = m; i < kElements; i += kMaterials) {
                glLoadMatrixd(worlds[size_t(i)].m);
                glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indexes.data());
            }
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kElements);
}

// Culls the bench's tree once an iteration, after `step` changed what it changes for the frame
// numbered from 1; the tree has been culled once before.
template <class Step>
void cullFrames(benchmark::State& state, Step step) {
    Bench& b = bench();
    if (!b.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    b.cullFrame();
    TVXEngineIterationContext c{b.cullPipeline, b.engine.get(), b.rc, kTVXFrustumOutside, true, false};
    int frame = 0;
    for (auto _ : state) {
        step(b, ++frame);
        c.parentState = kTVXFrustumOutside;
        benchmark::DoNotOptimize(TVXRenderTreeIterateTree(b.cullRoot.get(), false, &c));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCullNodes);
}

void renderTreeCulling(benchmark::State& state) {
    cullFrames(state, [](Bench&, int) {});
}

// The view moves a tenth of the scene's width right and back, frame by frame: the nodes of a fifth
// of it change their answer.
void renderTreeCullingPanningView(benchmark::State& state) {
    TVXMatrix4x4 views[2];
    TVXMatrix4x4MakeIdentity(&views[0]);
    const TVXVector3 by{-0.4, 0, 0};
    TVXMatrix4x4MakeTranslation(&views[1], &by);
    auto viewOf = [&](Bench& b, int frame) {
        TVXRendererContextSetMatrix4x4(b.rc, kTVXMatrixView, &views[frame % 2]);
        TVXRendererContextExtractFrustum(b.rc);
    };
    cullFrames(state, viewOf);
    if (bench().ready) viewOf(bench(), 0);
}

// One node steps along every frame, or is hidden and shown in turn.
void cullingWithChange(benchmark::State& state, bool hide) {
    if (!bench().ready) return cullFrames(state, [](Bench&, int) {});
    TVXNode* changed = TVXNodeGetChildNodeAtIndex(bench().cullRoot.get(), kCullNodes / 2);
    const TVXMatrix4x4 start = bench().cullWorlds[kCullNodes / 2];
    cullFrames(state, [&](Bench&, int frame) {
        if (hide) {
            TVXNodeSetHidden(changed, frame % 2);
        } else {
            TVXMatrix4x4 m = start;
            m.m[12] += 0.001 * (frame % 100);
            TVXTransformsSetMatrix(TVXNodeGetTransform(changed), &m);
        }
    });
    TVXNodeSetHidden(changed, false);
    TVXTransformsSetMatrix(TVXNodeGetTransform(changed), &start);
}
void renderTreeCullingOneNodeMoving(benchmark::State& state) { cullingWithChange(state, false); }
void renderTreeCullingOneNodeHiding(benchmark::State& state) { cullingWithChange(state, true); }

void plainBoxTests(benchmark::State& state) {
    Bench& b = bench();
    if (!b.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    std::vector<int32_t> hints(b.cullWorlds.size(), 0);
    for (auto _ : state) {
        int32_t inside = 0;
        for (size_t i = 0; i < b.cullWorlds.size(); ++i)
            inside += TVXGetOBBRelativePositionAgainstFrustum(b.cullBox.data(), &b.cullWorlds[i], b.rc->frustum,
                                                              &hints[i]) == int32_t(kTVXFrustumInside);
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCullNodes);
}

}  // namespace

BENCHMARK(engineFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(bareGLFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(renderTreeCulling)->Unit(benchmark::kMillisecond);
BENCHMARK(renderTreeCullingPanningView)->Unit(benchmark::kMillisecond);
BENCHMARK(renderTreeCullingOneNodeMoving)->Unit(benchmark::kMillisecond);
BENCHMARK(renderTreeCullingOneNodeHiding)->Unit(benchmark::kMillisecond);
BENCHMARK(plainBoxTests)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"engineFrame", "bareGLFrame"}) {
        const BenchSpread s = reporter.spread(name);
        if (s.valid()) std::printf("%s: %.2f us per element\n", name, s.median * 1e3 / kElements);
    }
    for (const char* name : {"renderTreeCulling", "renderTreeCullingPanningView", "renderTreeCullingOneNodeMoving",
                             "renderTreeCullingOneNodeHiding", "plainBoxTests"}) {
        const BenchSpread s = reporter.spread(name);
        if (s.valid()) std::printf("%s: %.1f ns per node\n", name, s.median * 1e6 / kCullNodes);
    }
    reporter.printRatio("engine frame / bare OpenGL calls, 10k elements over 100 materials", "engineFrame",
                        "bareGLFrame");
    reporter.printRatio("render-tree culling / plain box tests, 100k nodes", "renderTreeCulling", "plainBoxTests");
    Bench& b = bench();
    if (b.ready) {
        vxtest::GLCallRecorder calls;
        TVXEngineIterationContext c{b.drawPipeline, b.engine.get(), b.rc, kTVXFrustumInside, false, false};
        TVXEnginePipelineProcess(&c, b.state.get());
        std::printf("recorded OpenGL calls per element: %.2f (glColor4f %zu, glDrawElements %zu per frame)\n",
                    double(calls.calls().size()) / kElements, calls.count("glColor4f"), calls.count("glDrawElements"));
    }
    benchmark::Shutdown();
    return 0;
}
