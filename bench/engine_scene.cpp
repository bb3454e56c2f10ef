// The scene graph's per-frame cost and the mesh preparation of imports: world matrices of a
// 10,000-node tree with 1 % of its nodes animated each frame (goal <= 1 ms per frame), and smooth
// normals, texture tangents and splitting of a 200,000-triangle mesh against assimp's
// GenSmoothNormals, CalcTangentSpace and SplitLargeMeshes steps on the same mesh (goal within 2x).
#include <benchmark/benchmark.h>

#include "bench/support/BenchTimes.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/utilities/TVXFlattening.h"
#include "engine/utilities/TVXNormals.h"
#include "platform/Sys/SysLog.h"

namespace {

// ---- The tree ----

struct Tree {
    // The only reference held here; the pointers in nodes are valid just as long as the root keeps
    // its descendants alive.
    Ref<TVXNode> root;
    // Breadth first, so a parent comes before its children.
    std::vector<TVXNode*> nodes;
};

// Ten children per node, four levels below the root: 11,111 nodes.
Tree makeTree() {
    Tree t;
    t.root = TVXNodeCreate();
    t.nodes.push_back(t.root.get());
    // Each pass gives children to the nodes the previous pass added, the range from first to end.
    // The ranges are 0–1, 1–11, 11–111 and 111–1111, which add 10, 100, 1,000 and 10,000 nodes.
    for (size_t level = 0, first = 0; level < 4; ++level) {
        // Taken before the inner loop, which appends to the same vector; testing against the
        // growing size would never end.
        const size_t end = t.nodes.size();
        for (size_t i = first; i < end; ++i)
            for (int c = 0; c < 10; ++c) {
                Ref<TVXNode> child = TVXNodeCreate();
                const TVXVector3 p = {double(c), 1, 0};
                TVXTransformsSetPosition(TVXNodeGetTransform(child.get()), &p);
                // The parent has to keep the child from here on, because the local reference ends
                // with this pass while nodes still holds the bare pointer.
                TVXNodeAddChildNode(t.nodes[i], child.get());
                t.nodes.push_back(child.get());
            }
        first = end;
    }
    return t;
}

void BM_Ours_WorldMatricesPerFrame(benchmark::State& state) {
    Tree t = makeTree();
    TVXMatrix4x4 m;
    // Asks for every matrix once before timing, so that work done only at a first request is not
    // charged to the first frame.
    for (TVXNode* n : t.nodes) TVXNodeComputeWorldMatrix(n, &m);
    double time = 0;
    // 1 % of the nodes, spread over the levels, move every frame.
    std::vector<TVXNode*> animated;
    // Picks 7, 107, 207 and so on up to 11107, 112 nodes: one on the first level, one on the
    // second, ten on the third and a hundred leaves. Node 7 alone carries a subtree of 1,111 nodes
    // whose world matrices change with it.
    for (size_t i = 7; i < t.nodes.size(); i += 100) animated.push_back(t.nodes[i]);
    for (auto _ : state) {
        // Advances so that every frame sets a position that differs from the last.
        time += 0.01;
        for (TVXNode* n : animated) {
            const TVXVector3 p = {time, 1, 0};
            TVXTransformsSetPosition(TVXNodeGetTransform(n), &p);
        }
        // Asks for all nodes, moved or not, as the goal is the cost of a whole frame.
        for (TVXNode* n : t.nodes) {
            TVXNodeComputeWorldMatrix(n, &m);
            benchmark::DoNotOptimize(m.m[12]);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * t.nodes.size()));
}

// ---- The mesh: a grid of 400 × 250 quads, 200,000 triangles over 100,651 vertices ----

constexpr uint32_t kW = 400, kH = 250;

// Vertices lie row by row, kW + 1 to a row, and the three float arrays run in parallel: three
// floats for a position or normal, two for a texture coordinate.
struct Grid {
    std::vector<float> positions, normals, texcoords;
    std::vector<uint32_t> triangles;
    Grid() {
        for (uint32_t y = 0; y <= kH; ++y)
            for (uint32_t x = 0; x <= kW; ++x) {
                // The height cycles through 0 to 0.4, so that neighbouring triangles face
                // different ways: vertex (1, 0) gets 7 % 5 = 2, or 0.2. The stored normals stay
                // (0, 0, 1) all the same.
                positions.insert(positions.end(), {float(x), float(y), float((x * 7 + y * 3) % 5) * 0.1f});
                normals.insert(normals.end(), {0, 0, 1});
                texcoords.insert(texcoords.end(), {float(x) / kW, float(y) / kH});
            }
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                // For the quad at x = 2, y = 1 the corners are a = 403, b = 404, c = 804 and d =
                // 805, giving the triangles 403, 404, 805 and 403, 805, 804. They share the
                // diagonal from a to d and both wind counter-clockwise seen from +z.
                const uint32_t a = y * (kW + 1) + x, b = a + 1, c = a + kW + 1, d = c + 1;
                triangles.insert(triangles.end(), {a, b, d, a, d, c});
            }
    }
    size_t vertexCount() const { return positions.size() / 3; }
};

const Grid& grid() {
    static const Grid g;
    return g;
}

Ref<TVXMeshSource> source(uint32_t semantic, int64_t components, const std::vector<float>& values) {
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(values.data()),
                                    RfIndex(values.size() * sizeof(float)));
    // The vertex count is floats divided by components, 301,953 / 3 = 100,651 for the positions;
    // the length of values has to be a multiple of components.
    return VXTVX_MeshSourceCreate(data.get(), semantic, int64_t(values.size()) / components, components,
                                  kRfNumberFloat32Type);
}

Ref<TVXMeshElement> element(const std::vector<uint32_t>& triangles) {
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(triangles.data()),
                                    RfIndex(triangles.size() * 4));
    Ref<TVXMeshElement> e = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(e.get(), kTVXMeshElementTypeTriangles);
    TVXMeshElementSetCount(e.get(), uint32_t(triangles.size() / 3));
    // Four bytes per index, because the grid's vertex numbers go past 65,535.
    VXTVX_MeshElementSetIndexes(e.get(), data.get(), 4);
    return e;
}

// Makes a new mesh over the shared grid at each call. Normals are left out where they are the
// thing to compute and included where tangents or the split take them as input.
Ref<TVXMesh> ourMesh(bool withNormals) {
    const Grid& g = grid();
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), source(kTVXMeshSourceSemanticVertex, 3, g.positions).get());
    if (withNormals) VXTVX_MeshAddSource(mesh.get(), source(kTVXMeshSourceSemanticNormal, 3, g.normals).get());
    VXTVX_MeshAddSource(mesh.get(), source(kTVXMeshSourceSemanticTexcoord, 2, g.texcoords).get());
    TVXMeshAppendElement(mesh.get(), element(g.triangles).get());
    return mesh;
}

// The same mesh for assimp: an importer holding a scene read from an OBJ text with its identical
// vertices joined (the reading is not timed).
std::string objText(bool withNormals) {
    const Grid& g = grid();
    std::string text;
    // Enough for the whole text without regrowing: the longest face line, with normals and
    // six-digit indices, has 65 characters against the 72 reserved for its three indices.
    text.reserve(g.vertexCount() * 60 + g.triangles.size() * 24);
    char line[128];
    for (size_t v = 0; v < g.vertexCount(); ++v) {
        // The six digits of %g suffice, as texture coordinates step by 1/400 and 1/250 and so need
        // four decimals at most.
        std::snprintf(line, sizeof line, "v %g %g %g\nvt %g %g\n", g.positions[3 * v], g.positions[3 * v + 1],
                      g.positions[3 * v + 2], g.texcoords[2 * v], g.texcoords[2 * v + 1]);
        text += line;
        if (withNormals) text += "vn 0 0 1\n";
    }
    for (size_t t = 0; t < g.triangles.size(); t += 3) {
        // OBJ counts from 1: the first triangle 0, 1, 402 is written as f 1/1 2/2 403/403. Each
        // vertex has its own v, vt and vn line, so one number serves for all its parts.
        const uint32_t a = g.triangles[t] + 1, b = g.triangles[t + 1] + 1, c = g.triangles[t + 2] + 1;
        if (withNormals)
            std::snprintf(line, sizeof line, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c, c);
        else
            std::snprintf(line, sizeof line, "f %u/%u %u/%u %u/%u\n", a, a, b, b, c, c);
        text += line;
    }
    return text;
}

bool readInto(Assimp::Importer& importer, const std::string& text) {
    // The importer keeps ownership of the scene it returns, so the caller needs only to know
    // whether there is one.
    return importer.ReadFileFromMemory(text.data(), text.size(), aiProcess_JoinIdenticalVertices, "obj") != nullptr;
}

// Times one post-processing step on a freshly read scene; reading and freeing are not timed.
void runAssimpStep(benchmark::State& state, const std::string& text, unsigned step, bool split) {
    // Declared outside the loop so that the assignment below, made while the clock is stopped,
    // frees the previous scene; the last one goes after the loop.
    std::unique_ptr<Assimp::Importer> importer;
    for (auto _ : state) {
        state.PauseTiming();
        importer = std::make_unique<Assimp::Importer>();
        if (split) {
            // The vertex limit equals the one given to TVXSplitMeshIfNeeded. The triangle limit is
            // far above the mesh's 200,000, so vertices alone decide where assimp splits.
            importer->SetPropertyInteger(AI_CONFIG_PP_SLM_VERTEX_LIMIT, 65535);
            importer->SetPropertyInteger(AI_CONFIG_PP_SLM_TRIANGLE_LIMIT, 1 << 30);
        }
        if (!readInto(*importer, text)) state.SkipWithError("assimp could not read the mesh");
        state.ResumeTiming();
        benchmark::DoNotOptimize(importer->ApplyPostProcessing(step));
    }
}

void BM_Ours_SmoothNormals(benchmark::State& state) {
    // Built once before the loop; e points into this mesh and must not outlive it.
    Ref<TVXMesh> mesh = ourMesh(false);
    TVXMeshElement* e = VXTVX_MeshGetElementAtIndex(mesh.get(), 0);
    for (auto _ : state) {
        Ref<TVXMeshSource> normals = TVXCreateNormalsWithGeometry(TVXMeshGetVertexes(mesh.get()), e);
        benchmark::DoNotOptimize(normals.get());
    }
}

void BM_Assimp_SmoothNormals(benchmark::State& state) {
    // Static because the library may call a benchmark function several times, and the text would
    // otherwise be written anew at each call.
    static const std::string text = objText(false);
    runAssimpStep(state, text, aiProcess_GenSmoothNormals, false);
}

void BM_Ours_Tangents(benchmark::State& state) {
    Ref<TVXMesh> mesh = ourMesh(true);
    for (auto _ : state) {
        Ref<TVXMeshSource> tangents = TVXCreateTexTangentWithGeometry(
            mesh.get(), TVXMeshGetVertexes(mesh.get()), TVXMeshGetNormals(mesh.get()),
            TVXMeshGetSourceWithSemanticAtIndex(mesh.get(), kTVXMeshSourceSemanticTexcoord, 0));
        benchmark::DoNotOptimize(tangents.get());
    }
}

void BM_Assimp_Tangents(benchmark::State& state) {
    static const std::string text = objText(true);
    runAssimpStep(state, text, aiProcess_CalcTangentSpace, false);
}

void BM_Ours_Split(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration splits a fresh node, since one that has been split is no longer the same
        // input. With 100,651 vertices the mesh is over the limit of 65,535.
        Ref<TVXNode> node = TVXNodeCreate();
        Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
        VXTVX_GeometrySetMesh(geometry.get(), ourMesh(true).get());
        TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
        // Drops the local reference so that the node's release below, with the clock stopped, is
        // what lets the geometry go.
        geometry = nullptr;
        state.ResumeTiming();
        benchmark::DoNotOptimize(TVXSplitMeshIfNeeded(node.get(), 65535));
        state.PauseTiming();
        node = nullptr;
        state.ResumeTiming();
    }
}

void BM_Assimp_Split(benchmark::State& state) {
    static const std::string text = objText(true);
    runAssimpStep(state, text, aiProcess_SplitLargeMeshes, true);
}

BENCHMARK(BM_Ours_WorldMatricesPerFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_SmoothNormals)->Unit(benchmark::kMillisecond);
// A fixed count becomes part of the reported name, so the suffix that main appends has to change
// together with it.
BENCHMARK(BM_Assimp_SmoothNormals)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Ours_Tangents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Assimp_Tangents)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Ours_Split)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Assimp_Split)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // The engine logs what the splitting does; the lines are not what is measured.
    SysLogSetCaptureForTesting([](KsLogLevel, const std::string&) {});
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto frame = reporter.times.find("BM_Ours_WorldMatricesPerFrame");
    // Absent when a filter on the command line left the benchmark out; the line is then not
    // printed.
    if (frame != reporter.times.end())
        std::printf("\nworld matrices of 11,111 nodes, 1%% animated: %.3f ms per frame (goal <= 1 ms)\n",
                    frame->second);
    std::printf("our time / assimp's (goal <= 2)\n");
    // The peer's steps run a fixed number of times: each needs a scene read anew.
    const std::string fixed = "/iterations:5";
    reporter.printRatio("SmoothNormals", "BM_Ours_SmoothNormals", "BM_Assimp_SmoothNormals" + fixed);
    reporter.printRatio("Tangents", "BM_Ours_Tangents", "BM_Assimp_Tangents" + fixed);
    // Both names take the suffix here, because our split also runs a fixed number of iterations.
    reporter.printRatio("Split", "BM_Ours_Split" + fixed, "BM_Assimp_Split" + fixed);
    benchmark::Shutdown();
    return 0;
}
