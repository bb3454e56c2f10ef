#pragma once
// Assimp as the peer of the welding benchmarks: a mesh stored in assimp's binary form, and the
// timed JoinIdenticalVertices step over it (reading the stored mesh back is not timed).

#include <cstddef>
#include <vector>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>

namespace vxbench {

// The scene in assimp's binary form; empty when assimp cannot store it.
inline std::vector<char> assbinOf(const aiScene& scene) {
    Assimp::Exporter exporter;
    const aiExportDataBlob* blob = exporter.ExportToBlob(&scene, "assbin");
    if (!blob) return {};
    const char* data = static_cast<const char*>(blob->data);
    return std::vector<char>(data, data + blob->size);
}

// Times JoinIdenticalVertices on the stored mesh each iteration and leaves the vertex count it kept
// in `vertices`; skips the benchmark with its reason when assimp fails.
inline void assimpJoinIdenticalVertices(benchmark::State& state, const std::vector<char>& assbin, size_t* vertices) {
    if (assbin.empty()) {
        state.SkipWithError("assimp could not store the mesh");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Assimp::Importer importer;
        if (!importer.ReadFileFromMemory(assbin.data(), assbin.size(), 0, "assbin")) {
            state.SkipWithError("assimp could not read the mesh");
            return;
        }
        state.ResumeTiming();
        const aiScene* scene = importer.ApplyPostProcessing(aiProcess_JoinIdenticalVertices);
        state.PauseTiming();
        if (!scene) {
            state.SkipWithError("assimp's step failed");
            return;
        }
        *vertices = scene->mMeshes[0]->mNumVertices;
        importer.FreeScene();
        state.ResumeTiming();
    }
}

}  // namespace vxbench
