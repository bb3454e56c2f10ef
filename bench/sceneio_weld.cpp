// Welding a triangle soup (every corner its own vertex: position, normal, texture coordinate) of a
// g × g grid, 10 k, 100 k and 1 M corners, against assimp's JoinIdenticalVertices step on the
// same mesh. Both end with the grid's (g + 1)² vertices.

#include <benchmark/benchmark.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/AssimpJoin.h"
#include "bench/support/BenchTimes.h"
#include "sceneio/core/TVXIOMeshCleanup.h"

namespace {

// Builds a soup of unshared triangle corners per size and times how long each side takes to merge
// equal corners. The soup function fills a static slot once with the raw arrays, data objects for
// our meshes and a serialized assimp scene. Our benchmark makes a new mesh from the data objects
// for every iteration, while assimp's is run by a shared helper from the serialized bytes. Both
// store the vertex count they reached in the slot, and main prints the counts beside the ratio so
// that the results can be compared.
struct Soup {
    int g = 0;
    std::vector<float> positions, normals, texcoords;  // per corner
    Ref<RfData> positionData, normalData, texcoordData, indexData;
    std::vector<char> assbin;
    size_t oursVertices = 0, assimpVertices = 0;
    size_t corners() const { return positions.size() / 3; }
};

// Builds the soup as an aiScene and returns it serialized. The scene lives on the stack and its
// destructor frees everything attached to it, so each array must come from new[] and the bytes
// must be made before the function returns.
std::vector<char> assimpScene(const Soup& s) {
    aiScene scene;
    scene.mRootNode = new aiNode();
    scene.mRootNode->mNumMeshes = 1;
    scene.mRootNode->mMeshes = new unsigned int[1]{0};
    scene.mNumMaterials = 1;
    scene.mMaterials = new aiMaterial* [1] { new aiMaterial() };
    scene.mNumMeshes = 1;
    scene.mMeshes = new aiMesh* [1] { new aiMesh() };
    aiMesh* mesh = scene.mMeshes[0];
    const size_t n = s.corners();
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = static_cast<unsigned>(n);
    mesh->mVertices = new aiVector3D[n];
    mesh->mNormals = new aiVector3D[n];
    mesh->mTextureCoords[0] = new aiVector3D[n];
    mesh->mNumUVComponents[0] = 2;
    for (size_t i = 0; i < n; ++i) {
        mesh->mVertices[i] = aiVector3D(s.positions[3 * i], s.positions[3 * i + 1], s.positions[3 * i + 2]);
        mesh->mNormals[i] = aiVector3D(s.normals[3 * i], s.normals[3 * i + 1], s.normals[3 * i + 2]);
        mesh->mTextureCoords[0][i] = aiVector3D(s.texcoords[2 * i], s.texcoords[2 * i + 1], 0);
    }
    mesh->mNumFaces = static_cast<unsigned>(n / 3);
    mesh->mFaces = new aiFace[n / 3];
    for (size_t f = 0; f < n / 3; ++f) {
        mesh->mFaces[f].mNumIndices = 3;
        // Face f takes corners 3f to 3f + 2, so no index occurs twice: face 2 is 6, 7, 8.
        mesh->mFaces[f].mIndices = new unsigned int[3]{unsigned(3 * f), unsigned(3 * f + 1), unsigned(3 * f + 2)};
    }
    return vxbench::assbinOf(scene);
}

// Builds the slot on the first call, with a nonzero g as the mark. The exact corner counts are
// 10086, 99846 and 1003686, and welding should bring them down to 42² = 1764, 130² = 16900 and
// 410² = 168100 vertices.
Soup& soup(int which) {
    static Soup soups[3];
    static const int sizes[3] = {41, 129, 409};  // 6 g² corners: about 10 k, 100 k and 1 M
    Soup& s = soups[which];
    if (s.g) return s;
    s.g = sizes[which];
    for (int y = 0; y < s.g; ++y) {
        for (int x = 0; x < s.g; ++x) {
            // Two triangles with the same winding share the diagonal from (x, y) to (x + 1, y +
            // 1), so those two corners occur twice within a cell. A vertex inside the grid is
            // repeated six times over its neighbouring cells.
            const int cell[6][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y}, {x + 1, y + 1}, {x, y + 1}};
            for (const auto& c : cell) {
                s.positions.insert(s.positions.end(), {float(c[0]), float(c[1]), 0});
                s.normals.insert(s.normals.end(), {0, 0, 1});
                // Derived from the corner's grid position, not from the cell, so repeated corners
                // get bit-identical values and can be merged by exact comparison.
                s.texcoords.insert(s.texcoords.end(), {float(c[0]) / float(s.g), float(c[1]) / float(s.g)});
            }
        }
    }
    auto data = [](const void* p, size_t n) {
        return RfDataCreate(kRfAllocatorDefault, static_cast<const uint8_t*>(p), RfIndex(n));
    };
    s.positionData = data(s.positions.data(), s.positions.size() * 4);
    s.normalData = data(s.normals.data(), s.normals.size() * 4);
    s.texcoordData = data(s.texcoords.data(), s.texcoords.size() * 4);
    std::vector<uint32_t> indices(s.corners());
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint32_t(i);
    s.indexData = data(indices.data(), indices.size() * 4);
    // Reads the corner arrays, so it has to come after the loops that fill them.
    s.assbin = assimpScene(s);
    return s;
}

// Makes a new mesh around the data objects already in the slot, with indices that simply count up.
// Welding changes the mesh in place, so a reused one would already be welded from the second
// iteration on.
Ref<TVXMesh> meshOf(const Soup& s) {
    const int64_t n = int64_t(s.corners());
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(
        mesh.get(),
        VXTVX_MeshSourceCreate(s.positionData.get(), kTVXMeshSourceSemanticVertex, n, 3, kRfNumberFloatType).get());
    VXTVX_MeshAddSource(
        mesh.get(),
        VXTVX_MeshSourceCreate(s.normalData.get(), kTVXMeshSourceSemanticNormal, n, 3, kRfNumberFloatType).get());
    VXTVX_MeshAddSource(
        mesh.get(),
        VXTVX_MeshSourceCreate(s.texcoordData.get(), kTVXMeshSourceSemanticTexcoord, n, 2, kRfNumberFloatType).get());
    Ref<TVXMeshElement> element = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(element.get(), kTVXMeshElementTypeTriangles);
    TVXMeshElementSetCount(element.get(), uint32_t(n / 3));
    VXTVX_MeshElementSetIndexes(element.get(), s.indexData.get(), 4);
    TVXMeshAppendElement(mesh.get(), element.get());
    return mesh;
}

void BM_WeldOurs(benchmark::State& state, int which) {
    Soup& s = soup(which);
    for (auto _ : state) {
        // Building the mesh, reading the result and releasing the mesh all happen with the clock
        // stopped, which leaves only TVXIOOptimizeMesh in the measured time.
        state.PauseTiming();
        Ref<TVXMesh> mesh = meshOf(s);
        state.ResumeTiming();
        if (!TVXIOOptimizeMesh(mesh.get(), {})) {
            state.SkipWithError("the mesh was not welded");
            return;
        }
        state.PauseTiming();
        s.oursVertices = size_t(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(mesh.get())));
        // Cleared before timing resumes; at the end of the scope its release would be timed.
        mesh = nullptr;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.corners()));
}

void BM_WeldAssimp(benchmark::State& state, int which) {
    Soup& s = soup(which);
    // The helper receives the state and runs the timed loop itself, so the item count can be set
    // only after it returns.
    vxbench::assimpJoinIdenticalVertices(state, s.assbin, &s.assimpVertices);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.corners()));
}

// The order follows the sizes in soup, and the strings must equal the case names registered below.
const char* const kNames[3] = {"10k", "100k", "1M"};

}  // namespace

BENCHMARK_CAPTURE(BM_WeldOurs, 10k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WeldAssimp, 10k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WeldOurs, 100k, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WeldAssimp, 100k, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WeldOurs, 1M, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WeldAssimp, 1M, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nWelding (assimp time / our time, above 1: we are faster)\n");
    for (int which = 0; which < 3; ++which) {
        const Soup& s = soup(which);
        const std::string name = kNames[which];
        // A vertex count of 0 here means that the benchmark for that side did not run.
        std::printf("%zu corners, %zu vertices (assimp: %zu)\n", s.corners(), s.oursVertices, s.assimpVertices);
        reporter.printRatio(("  welding " + name).c_str(), "BM_WeldAssimp/" + name, "BM_WeldOurs/" + name);
    }
    benchmark::Shutdown();
    return 0;
}
