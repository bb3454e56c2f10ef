// Writing a COLLADA document of one mesh (positions, normals and texture coordinates of a g × g
// grid, about 100 k and 1 M vertices) in memory, against assimp's exporter writing the same mesh
// as COLLADA into a blob. Prints each side's MB/s of document and the ratio.

#include <benchmark/benchmark.h>

#include <assimp/scene.h>
#include <assimp/Exporter.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXProtocols.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaWriter.h"

namespace {

// Builds one grid mesh per size in two forms, an engine scene with its library and an aiScene, and
// times turning each into a COLLADA text. The grid function fills a static slot on first use, so
// setup stays outside the timed loops and both benchmarks of a size share the same arrays. Each
// benchmark leaves the size of its last document in that slot. After the runs, main combines those
// sizes with the reporter's times, looked up by benchmark name, to print throughput and ratios.
struct Grid {
    int g = 0;
    std::vector<float> positions, normals, texcoords;
    std::vector<uint32_t> indices;
    Ref<TVXScene> scene;
    Ref<TVXLibrary> library;
    std::unique_ptr<aiScene> peer;
    size_t oursBytes = 0, peerBytes = 0;
    size_t vertices() const { return positions.size() / 3; }
};

// The length is in bytes, so callers multiply their element counts by 4, the size of a float or a
// uint32_t.
Ref<RfData> dataOf(const void* p, size_t n) {
    return RfDataCreate(kRfAllocatorDefault, static_cast<const uint8_t*>(p), RfIndex(n));
}

// Copies the finished arrays into assimp's own structures, so positions, normals, texcoords and
// indices must be complete before the call. The aiScene destructor releases the whole tree with
// delete and delete[], which is why every node, mesh and array here comes from a matching new and
// none may point into the Grid's vectors.
void buildPeer(Grid& s) {
    s.peer = std::make_unique<aiScene>();
    aiScene& scene = *s.peer;
    scene.mRootNode = new aiNode();
    aiNode* child = new aiNode("grid");
    child->mParent = scene.mRootNode;
    child->mNumMeshes = 1;
    child->mMeshes = new unsigned int[1]{0};
    scene.mRootNode->mNumChildren = 1;
    scene.mRootNode->mChildren = new aiNode* [1] { child };
    scene.mNumMaterials = 1;
    scene.mMaterials = new aiMaterial* [1] { new aiMaterial() };
    scene.mNumMeshes = 1;
    scene.mMeshes = new aiMesh* [1] { new aiMesh() };
    aiMesh* mesh = scene.mMeshes[0];
    const size_t n = s.vertices();
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = unsigned(n);
    mesh->mVertices = new aiVector3D[n];
    mesh->mNormals = new aiVector3D[n];
    mesh->mTextureCoords[0] = new aiVector3D[n];
    // Assimp stores texture coordinates as three floats. Declaring two components marks the third,
    // set to 0 below, as unused.
    mesh->mNumUVComponents[0] = 2;
    for (size_t i = 0; i < n; ++i) {
        mesh->mVertices[i] = aiVector3D(s.positions[3 * i], s.positions[3 * i + 1], s.positions[3 * i + 2]);
        mesh->mNormals[i] = aiVector3D(s.normals[3 * i], s.normals[3 * i + 1], s.normals[3 * i + 2]);
        mesh->mTextureCoords[0][i] = aiVector3D(s.texcoords[2 * i], s.texcoords[2 * i + 1], 0);
    }
    // Three indices make a face: at g = 316 there are 315 × 315 cells of two triangles, so 198450
    // faces.
    const size_t faces = s.indices.size() / 3;
    mesh->mNumFaces = unsigned(faces);
    mesh->mFaces = new aiFace[faces];
    for (size_t f = 0; f < faces; ++f) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices = new unsigned int[3]{s.indices[3 * f], s.indices[3 * f + 1], s.indices[3 * f + 2]};
    }
}

// Returns the slot for 0 (316² = 99856 vertices) or 1 (1000² = 1000000 vertices), building it on
// the first call. A nonzero g marks a slot as built, so the repeated calls that the benchmark
// library makes to size its runs cost nothing more.
Grid& grid(int which) {
    static Grid grids[2];
    static const int sizes[2] = {316, 1000};
    Grid& s = grids[which];
    if (s.g) return s;
    s.g = sizes[which];
    for (int y = 0; y < s.g; ++y)
        for (int x = 0; x < s.g; ++x) {
            s.positions.insert(s.positions.end(), {float(x) * 0.25f, float(y) * 0.25f, float((x * y) % 7) * 0.1f});
            s.normals.insert(s.normals.end(), {0, 0, 1});
            s.texcoords.insert(s.texcoords.end(), {float(x) / float(s.g), float(y) / float(s.g)});
        }
    for (int y = 0; y + 1 < s.g; ++y)
        for (int x = 0; x + 1 < s.g; ++x) {
            // Corners a and b lie on row y, c and d on the row above it. With g = 316 the first
            // cell has a = 0, b = 1, c = 316, d = 317 and gives the triangles 0, 1, 317 and 0,
            // 317, 316, which share the diagonal. The loops stop one short of g so that b and c
            // stay inside the grid.
            const uint32_t a = uint32_t(y * s.g + x), b = a + 1, c = a + uint32_t(s.g), d = c + 1;
            s.indices.insert(s.indices.end(), {a, b, d, a, d, c});
        }
    const int64_t n = int64_t(s.vertices());
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), VXTVX_MeshSourceCreate(dataOf(s.positions.data(), s.positions.size() * 4).get(),
                                                           kTVXMeshSourceSemanticVertex, n, 3, kRfNumberFloatType)
                                        .get());
    VXTVX_MeshAddSource(mesh.get(), VXTVX_MeshSourceCreate(dataOf(s.normals.data(), s.normals.size() * 4).get(),
                                                           kTVXMeshSourceSemanticNormal, n, 3, kRfNumberFloatType)
                                        .get());
    VXTVX_MeshAddSource(mesh.get(), VXTVX_MeshSourceCreate(dataOf(s.texcoords.data(), s.texcoords.size() * 4).get(),
                                                           kTVXMeshSourceSemanticTexcoord, n, 2, kRfNumberFloatType)
                                        .get());
    Ref<TVXMeshElement> element = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(element.get(), kTVXMeshElementTypeTriangles);
    // The element counts triangles, not indices; the final 4 in the next call is the width of one
    // index in bytes.
    TVXMeshElementSetCount(element.get(), uint32_t(s.indices.size() / 3));
    VXTVX_MeshElementSetIndexes(element.get(), dataOf(s.indices.data(), s.indices.size() * 4).get(), 4);
    TVXMeshAppendElement(mesh.get(), element.get());
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    TVXGeometryAppendMaterial(geometry.get(), VXTVX_MaterialCreate().get());
    s.scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
    TVXNodeAddChildNode(root.get(), node.get());
    TVXSceneSetRootNode(s.scene.get(), root.get());
    s.library = TVXLibraryCreate();
    // The library is filled from the scene, so this has to follow the attaching of the geometry
    // and the root node. It happens once, and its cost is not part of the timed writing.
    TVXFillLibraryForSerialization(s.scene.get(), s.library.get(), nullptr);
    buildPeer(s);
    return s;
}

// Times only the creation of the text from the prepared scene and library. An empty string counts
// as failure and ends the run before any item count is set.
void BM_WriteOurs(benchmark::State& state, int which) {
    Grid& s = grid(which);
    for (auto _ : state) {
        std::string text = TVXIO_COLLADA_CreateDocumentText(s.scene.get(), s.library.get(), nullptr, nullptr);
        if (text.empty()) {
            state.SkipWithError("the document was not written");
            return;
        }
        s.oursBytes = text.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.vertices()));
}

// The exporter owns the blob it returns, so the size is taken before the exporter goes out of
// scope. Constructing and destroying the exporter falls within each timed iteration.
void BM_WriteAssimp(benchmark::State& state, int which) {
    Grid& s = grid(which);
    for (auto _ : state) {
        Assimp::Exporter exporter;
        const aiExportDataBlob* blob = exporter.ExportToBlob(s.peer.get(), "collada");
        if (!blob) {
            state.SkipWithError("assimp wrote no document");
            return;
        }
        s.peerBytes = blob->size;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.vertices()));
}

// These must match the case names given to BENCHMARK_CAPTURE below, because main rebuilds the
// reporter's keys from them, such as BM_WriteOurs/100k.
const char* const kNames[2] = {"100k", "1M"};

}  // namespace

BENCHMARK_CAPTURE(BM_WriteOurs, 100k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteAssimp, 100k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteOurs, 1M, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteAssimp, 1M, 1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nCOLLADA writing (assimp time / our time, above 1: we are faster)\n");
    for (int which = 0; which < 2; ++which) {
        // If a filter left out both benchmarks of a size, this call builds the grid now and the
        // document sizes print as 0.
        const Grid& s = grid(which);
        const std::string name = kNames[which];
        std::printf("%zu vertices: our document %.1f MB, assimp's %.1f MB\n", s.vertices(), double(s.oursBytes) / 1e6,
                    double(s.peerBytes) / 1e6);
        auto ours = reporter.times.find("BM_WriteOurs/" + name), peer = reporter.times.find("BM_WriteAssimp/" + name);
        // The times are in milliseconds, so bytes / 1000 / ms gives MB/s: 50000000 bytes in 100 ms
        // are 500 MB/s. The lookup and the test for a positive time cover benchmarks that did not
        // run.
        if (ours != reporter.times.end() && ours->second > 0)
            std::printf("  ours   %.1f MB/s\n", double(s.oursBytes) / 1e3 / ours->second);
        if (peer != reporter.times.end() && peer->second > 0)
            std::printf("  assimp %.1f MB/s\n", double(s.peerBytes) / 1e3 / peer->second);
        reporter.printRatio(("  writing " + name).c_str(), "BM_WriteAssimp/" + name, "BM_WriteOurs/" + name);
    }
    benchmark::Shutdown();
    return 0;
}
