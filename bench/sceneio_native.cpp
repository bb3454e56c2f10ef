// The engine's scene files: writing a scene with large mesh data blobs (positions and normals of
// 250 k and 2 M vertices) into a binary property list, and reading it back into a scene, against
// libplist's plist_to_bin and plist_from_bin of the same property list. Prints each side's GB/s of
// file bytes and the ratios, and the GB/s of reading the same file by its URL (from the page cache).

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXProtocols.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/core/TVXIONativeScene.h"

namespace {

// Prepares one scene per size, serializes it once, and times four conversions between objects and
// file bytes plus a read from disk. The sample function fills a static slot on first use with the
// scene, its library, the encoded bytes, a temporary file holding them and libplist's tree parsed
// from them, so both libraries work on the same content. Every benchmark reports its throughput
// against the size of that one encoded file. The temporary files must outlive the runs, so main
// removes them only after printing its results.
struct Case {
    int64_t vertices = 0;
    Ref<TVXScene> scene;
    Ref<TVXLibrary> library;
    KsBytes file;
    std::string path;  // the file written out once, for reading by URL
    plist_t tree = nullptr;
};

Ref<RfData> dataOf(const std::vector<float>& v) {
    return RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(v.data()), RfIndex(v.size() * 4));
}

// Builds the slot on the first call and returns it afterwards; a nonzero vertex count marks it as
// built. The order matters: the scene is serialized to bytes, and the bytes then feed both the
// libplist tree and the temporary file.
Case& sample(int which) {
    static Case cases[2];
    static const int64_t sizes[2] = {250000, 2000000};
    Case& c = cases[which];
    if (c.vertices) return c;
    c.vertices = sizes[which];
    std::vector<float> positions(size_t(3 * c.vertices)), normals(size_t(3 * c.vertices));
    for (size_t i = 0; i < positions.size(); ++i) {
        positions[i] = float(i % 1000) * 0.5f;
        // Every third float is a z component, so each normal comes out as (0, 0, 1).
        normals[i] = (i % 3) == 2 ? 1.0f : 0.0f;
    }
    // Rounds down to whole triangles: 250000 vertices give 249999 indices and 83333 triangles,
    // 2000000 give 1999998 and 666666. The last one or two vertices are used by no triangle.
    std::vector<uint32_t> indices(size_t(c.vertices - c.vertices % 3));
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint32_t(i);
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), VXTVX_MeshSourceCreate(dataOf(positions).get(), kTVXMeshSourceSemanticVertex,
                                                           c.vertices, 3, kRfNumberFloatType)
                                        .get());
    VXTVX_MeshAddSource(mesh.get(), VXTVX_MeshSourceCreate(dataOf(normals).get(), kTVXMeshSourceSemanticNormal,
                                                           c.vertices, 3, kRfNumberFloatType)
                                        .get());
    Ref<TVXMeshElement> element = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(element.get(), kTVXMeshElementTypeTriangles);
    TVXMeshElementSetCount(element.get(), uint32_t(indices.size() / 3));
    VXTVX_MeshElementSetIndexes(
        element.get(),
        RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(indices.data()), RfIndex(indices.size() * 4))
            .get(),
        4);
    TVXMeshAppendElement(mesh.get(), element.get());
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    c.scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
    TVXNodeAddChildNode(root.get(), node.get());
    TVXSceneSetRootNode(c.scene.get(), root.get());
    c.library = TVXLibraryCreate();
    TVXFillLibraryForSerialization(c.scene.get(), c.library.get(), nullptr);
    const KsValue top = TVXCreatePropertyListFromScene(c.scene.get(), c.library.get(), nullptr, nullptr);
    // When serialization fails the file bytes stay empty.
    if (std::optional<KsBytes> bytes =
            KsPropertyListSerialization::dataWithPropertyList(top, KsPropertyListFormat::Binary, nullptr))
        c.file = std::move(*bytes);
    // The tree comes from our own bytes, so libplist later writes the same property list that we
    // do. It stays null if libplist cannot parse them, which BM_WriteLibplist checks.
    plist_from_bin(reinterpret_cast<const char*>(c.file.data()), uint32_t(c.file.size()), &c.tree);
    // mkstemp replaces the six X characters in place, so the array must be writable and holds the
    // real path afterwards.
    char name[] = "/tmp/bench_sceneio_native_XXXXXX";
    if (const int fd = mkstemp(name); fd >= 0) {
        // The path is recorded only when a single write took every byte. An empty path therefore
        // means that there is no complete file, and the read by URL is skipped.
        if (write(fd, c.file.data(), c.file.size()) == ssize_t(c.file.size())) c.path = name;
        close(fd);
    }
    return c;
}

// Each iteration covers both steps, building the property list from the scene and encoding it.
// BM_WriteLibplist starts from a finished tree and times the encoding alone, so our side does more
// work in the ratio.
void BM_WriteOurs(benchmark::State& state, int which) {
    Case& c = sample(which);
    for (auto _ : state) {
        const KsValue top = TVXCreatePropertyListFromScene(c.scene.get(), c.library.get(), nullptr, nullptr);
        std::optional<KsBytes> bytes =
            KsPropertyListSerialization::dataWithPropertyList(top, KsPropertyListFormat::Binary, nullptr);
        if (!bytes) {
            state.SkipWithError("the scene was not written");
            return;
        }
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.file.size()));
}

void BM_WriteLibplist(benchmark::State& state, int which) {
    Case& c = sample(which);
    if (!c.tree) {
        state.SkipWithError("libplist could not read our file");
        return;
    }
    for (auto _ : state) {
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_bin(c.tree, &out, &length);
        benchmark::DoNotOptimize(out);
        // plist_to_bin allocates a new buffer on each call and the caller must free it; otherwise
        // memory would grow by a whole file per iteration.
        free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.file.size()));
}

// Reads the sample's scene through `read` (given a fresh library) each iteration; the scene and
// library go untimed.
template <class Read>
void readOurs(benchmark::State& state, const Case& c, Read read) {
    for (auto _ : state) {
        Ref<TVXLibrary> library = TVXLibraryCreate();
        Ref<TVXScene> scene = read(library.get());
        if (!scene) {
            state.SkipWithError("the file was not read");
            return;
        }
        // Both references are cleared by hand while the clock is stopped. Left to the end of the
        // scope, they would be released after ResumeTiming and the teardown would count as reading
        // time.
        state.PauseTiming();
        scene = nullptr;
        library = nullptr;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.file.size()));
}

void BM_ReadOurs(benchmark::State& state, int which) {
    Case& c = sample(which);
    // The span refers to the bytes held in the slot, so handing them over makes no copy.
    readOurs(state, c, [&](TVXLibrary* library) {
        return TVXIOCreateSceneWithData(std::span<const uint8_t>(c.file.data(), c.file.size()), library, nullptr,
                                        nullptr, nullptr);
    });
}

void BM_ReadOursFromFile(benchmark::State& state, int which) {
    Case& c = sample(which);
    if (c.path.empty()) {
        state.SkipWithError("the file could not be written");
        return;
    }
    // The URL is made once, outside the timed loop, while opening and reading the file happen in
    // each iteration.
    Ref<KsURL> url = KsURL::fileURLWithPath(c.path);
    readOurs(state, c,
             [&](TVXLibrary* library) { return TVXIOCreateSceneAtURL(url.get(), library, nullptr, nullptr, nullptr); });
}

// Times parsing into a plist tree, whereas BM_ReadOurs goes on to a scene. The tree is freed with
// the clock stopped, in line with readOurs.
void BM_ReadLibplist(benchmark::State& state, int which) {
    Case& c = sample(which);
    for (auto _ : state) {
        plist_t tree = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(c.file.data()), uint32_t(c.file.size()), &tree);
        // The handle is reset to null in each iteration, so a failed parse shows here as a null
        // tree.
        if (!tree) {
            state.SkipWithError("libplist could not read the file");
            return;
        }
        state.PauseTiming();
        plist_free(tree);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.file.size()));
}

// Must agree with the case names in the BENCHMARK_CAPTURE lines, since main looks up times under
// keys such as BM_ReadOurs/250k.
const char* const kNames[2] = {"250k", "2M"};

}  // namespace

// The last argument is the index into the cases and into kNames: 0 for the small scene, 1 for the
// large one.
BENCHMARK_CAPTURE(BM_WriteOurs, 250k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteLibplist, 250k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadOurs, 250k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadLibplist, 250k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadOursFromFile, 250k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteOurs, 2M, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteLibplist, 2M, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadOurs, 2M, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadLibplist, 2M, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadOursFromFile, 2M, 1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nScene files (libplist time / our time, above 1: we are faster; goal 1 GB/s)\n");
    for (int which = 0; which < 2; ++which) {
        const Case& c = sample(which);
        const std::string name = kNames[which];
        const double megabytes = double(c.file.size()) / 1e6;
        std::printf("%s vertices: file of %.1f MB\n", name.c_str(), megabytes);
        for (const char* side : {"WriteOurs", "WriteLibplist", "ReadOurs", "ReadLibplist", "ReadOursFromFile"}) {
            // Sides that a filter left out have no entry and are passed over. For the others, a
            // file of 56 MB handled in 20 ms would print 2.80 GB/s.
            auto it = reporter.times.find(std::string("BM_") + side + "/" + name);
            if (it != reporter.times.end() && it->second > 0)
                std::printf("  %-14s %.2f GB/s\n", side, megabytes / it->second);  // MB per ms is GB/s
        }
        reporter.printRatio(("  writing " + name).c_str(), "BM_WriteLibplist/" + name, "BM_WriteOurs/" + name);
        reporter.printRatio(("  reading " + name).c_str(), "BM_ReadLibplist/" + name, "BM_ReadOurs/" + name);
    }
    // The slots were all built by the loop above, so these calls only fetch the paths; an empty
    // one has no complete file to remove.
    for (int which = 0; which < 2; ++which)
        if (!sample(which).path.empty()) unlink(sample(which).path.c_str());
    benchmark::Shutdown();
    return 0;
}
