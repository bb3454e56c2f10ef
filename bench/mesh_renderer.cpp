// Meshes of 100k and 1M triangles drawn through the mesh renderer patch, as arrays and as an
// engine geometry, against a bare program that draws the same vertices and indices with
// glDrawElements from buffers uploaded once. Each frame clears and draws the mesh into a 256 x
// 256 off-screen target and waits for the rasteriser, so both sides leave the same work to the
// driver; the ratios report the patch path's per-frame overhead (goal below 1.1 at 1M).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/primitives/TVXBuiltInMeshes.h"
#include "patches/mesh/VXMeshRenderer.h"
#include "patches/mesh/VXMeshValues.h"
#include "patches/visual/VXClear.h"
#include "platform/Rf/RfValue.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"
#include "render/VXZGLContext.h"
#include "runtime/VXArray.h"
#include "streams/VXStream.h"

namespace {

// Builds one plane geometry per size and draws it by two routes: through a patch scene, or with
// raw GL calls on the context of such a scene. The arrays are read back out of the geometry, so
// the array patch and the bare loop work from the same vertices and indices. Setup, and one frame
// rendered by the scene, come before each timing loop. Each timed frame then ends in glFinish
// while the GL context is locked. main looks the results up by benchmark name and size to print
// the ratios.
constexpr int kSize = 256;

// A plane of about `triangles` triangles filling most of the view, with a grey material.
Ref<TVXGeometry> grid(int64_t triangles) {
    // A k by k plane has two triangles per cell, so k is the root of half the request, rounded
    // down. For 100000 that is 223, or 99458 triangles; for 1000000 it is 707, or 999698.
    const double k = std::floor(std::sqrt(double(triangles) / 2));
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), VXTVX_MeshCreatePlane(kTVXMeshElementTypeTriangles, 1.6, 1.6, k, k).get());
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    // The bare loop sets the same grey with glColor4f; change both together.
    const TVXColor4 grey{0.6, 0.6, 0.6, 1};
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &grey);
    TVXMaterialSetEffect(material.get(), effect.get());
    TVXGeometryAppendMaterial(geometry.get(), material.get());
    return geometry;
}

// The grid's vertices (three floats each) and 32-bit indices.
struct Arrays {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
};

Arrays arraysOf(TVXGeometry* geometry) {
    Arrays a;
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    TVXMeshSource* source = VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, kTVXMeshSourceSemanticVertex, 0);
    for (int64_t i = 0; i < VXTVX_MeshSourceGetCount(source); ++i) {
        TVXVector3 v;
        TVXMeshSourceGetValueAtIndexAsVector3(source, &v, i);
        // Packed as x, y, z with no padding, which the stride of 0 in the bare loop and the
        // element size of 3 in runPatch both rely on.
        a.vertices.insert(a.vertices.end(), {float(v.x), float(v.y), float(v.z)});
    }
    uint32_t width = 0;
    RfTypeRef data = VXTVX_MeshElementGetIndexes(VXTVX_MeshGetElementAtIndex(mesh, 0), &width);
    const uint8_t* bytes = RfDataGetBytePtr(data);
    // The byte length divided by the index width gives the index count: 12 bytes of 2-byte indices
    // are 6 indices.
    for (size_t i = 0; i < size_t(RfDataGetLength(data)) / width; ++i) {
        // Starting from zero lets narrower indices widen to 32 bits, as the copy fills only the
        // low bytes on a little-endian machine. The width must not exceed the 4 bytes of v.
        uint32_t v = 0;
        std::memcpy(&v, bytes + i * width, width);
        a.indices.push_back(v);
    }
    return a;
}

// Groups a flat vector into elements: 12 floats with an elementSize of 3 become 4 elements. The
// vector's length must be a multiple of elementSize and T must be the C++ type that `type` stands
// for, because the copy moves all of the vector's bytes into the array.
template <class T>
Ref<VXStream> streamOf(const std::vector<T>& values, uint32_t elementSize, int32_t type) {
    Ref<VXArray> array = VXArray::make(values.size() / elementSize, elementSize, type);
    std::memcpy(array->data<T>(), values.data(), values.size() * sizeof(T));
    return VXStream::makeWithArray(array.get(), nullptr);
}

struct Scene {
    Ref<VXPatch> root;
    Ref<VXRenderer> renderer;
};

// Puts a clear and a mesh renderer under one root and makes an off-screen renderer for it. The
// bare benchmark passes a null mesh, as it needs only the context and target. The returned
// renderer can be null, which callers check before using it.
Scene sceneWith(Ref<VXMesh> mesh) {
    Scene s;
    s.root = GFNode::make<VXPatch>();
    Ref<VXClear> clear = GFNode::make<VXClear>();
    s.root->addSubpatch(clear.get());
    Ref<VXMeshRenderer> renderer = GFNode::make<VXMeshRenderer>();
    renderer->inputMesh->setMeshValue(KsValue(mesh));
    s.root->addSubpatch(renderer.get());
    s.renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, kSize, kSize, nullptr, s.root.get());
    return s;
}

ZGLContextObj glOf(VXRenderer* r) { return r->renderingContext()->openGLContext()->ZGLContext(); }

void finish(VXRenderer* r) {
    // The context stays locked while glFinish blocks until the GL has completed all earlier
    // commands. Without this wait a frame's time could cover little more than queuing its
    // commands.
    ZGLLockContext(glOf(r));
    glFinish();
    ZGLUnlockContext(glOf(r));
}

void runPatch(benchmark::State& state, bool engine) {
    Ref<TVXGeometry> geometry = grid(state.range(0));
    Ref<VXMesh> mesh;
    if (engine) {
        mesh = VXMesh::makeWithGeometry(geometry.get());
    } else {
        Arrays a = arraysOf(geometry.get());
        mesh = VXMeshCreate(VXMeshModeTriangles, {{KsValue(streamOf(a.vertices, 3, kVXArrayTypeFloat)), 0},
                                                  {KsValue(streamOf(a.indices, 1, kVXArrayTypeUInt32)), 3}});
    }
    Scene s = sceneWith(mesh);
    if (!s.renderer) return state.SkipWithError("no off-screen renderer");
    double t = 0;
    // An untimed first frame proves that the mesh draws and keeps any work done only once out of
    // the loop.
    if (!s.renderer->renderAtTime(t, nullptr)) return state.SkipWithError("the mesh is not drawn");
    finish(s.renderer.get());
    for (auto _ : state) {
        // The time advances by one each frame, so no two frames are asked for at the same time.
        s.renderer->renderAtTime(t += 1, nullptr);
        finish(s.renderer.get());
    }
    // Counts the requested triangles, slightly more than the grid really holds.
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_MeshPatchArrays(benchmark::State& state) { runPatch(state, false); }
void BM_MeshPatchEngine(benchmark::State& state) { runPatch(state, true); }

// The same vertices and indices from buffers uploaded once, drawn with one glDrawElements after
// the same clear.
void BM_BareDrawElements(benchmark::State& state) {
    Ref<TVXGeometry> geometry = grid(state.range(0));
    Arrays a = arraysOf(geometry.get());
    Scene s = sceneWith(nullptr);
    if (!s.renderer) return state.SkipWithError("no off-screen renderer");
    // The raw calls below set no viewport, matrices or render target: they draw with whatever
    // state this frame leaves in the context.
    s.renderer->renderAtTime(0, nullptr);
    ZGLContextObj c = glOf(s.renderer.get());
    ZGLLockContext(c);
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(a.vertices.size() * sizeof(float)), a.vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(a.indices.size() * sizeof(uint32_t)), a.indices.data(),
                 GL_STATIC_DRAW);
    ZGLUnlockContext(c);
    for (auto _ : state) {
        ZGLLockContext(c);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glColor4f(0.6f, 0.6f, 0.6f, 1);
        glEnableClientState(GL_VERTEX_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        // With a buffer bound to GL_ARRAY_BUFFER, the null pointer means offset 0 in that buffer,
        // so the bind has to come first. Stride 0 means tightly packed, 12 bytes per vertex.
        glVertexPointer(3, GL_FLOAT, 0, nullptr);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        // The count is in indices, three per triangle: 298374 for the 99458 triangles of the
        // smaller grid.
        glDrawElements(GL_TRIANGLES, GLsizei(a.indices.size()), GL_UNSIGNED_INT, nullptr);
        // The array state and both bindings are undone each frame, so none of them stays set in
        // the scene's context once the lock is released.
        glDisableClientState(GL_VERTEX_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glFinish();
        ZGLUnlockContext(c);
    }
    ZGLLockContext(c);
    // Deleting buffers needs the context too, hence one more lock after the loop.
    glDeleteBuffers(2, buffers);
    ZGLUnlockContext(c);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_MeshPatchArrays)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshPatchEngine)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDrawElements)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These strings must match the Arg values above, since they complete the names used for the
    // lookup.
    for (const char* n : {"100000", "1000000"}) {
        const std::string size(n);
        reporter.printRatio(("mesh patch (arrays) / bare glDrawElements, " + size + " triangles").c_str(),
                            "BM_MeshPatchArrays/" + size, "BM_BareDrawElements/" + size, " (goal < 1.1 at 1M)");
        reporter.printRatio(("mesh patch (engine) / bare glDrawElements, " + size + " triangles").c_str(),
                            "BM_MeshPatchEngine/" + size, "BM_BareDrawElements/" + size, " (goal < 1.1 at 1M)");
    }
    benchmark::Shutdown();
    return 0;
}
