// The whole COLLADA load against assimp's import of the same file:
// - a document of about 70 MB (grid meshes whose positions, normals and texture coordinates are
//   indexed separately, with materials bound by name), read from the file, with and without the
//   consistency check, against aiImportFile with triangulation and joined vertices (what our load
//   does to every mesh);
// - thousands of instances of one geometry, each a per-node copy with its bound materials: the
//   time per instance (the nodes are kept apart and released outside the timing: attaching them to
//   a parent and releasing them are the node's costs, not the instance's).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>

#include "bench/support/BenchTimes.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXNode.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaDocument.h"
#include "sceneio/collada/TVXIOColladaImport.h"
#include "sceneio/core/TVXIOOptions.h"

using namespace ColladaDOM141;

namespace {

// Writes a large generated COLLADA document to a temporary folder and times its load by two
// importers, then times the reading of many instances of one small geometry. document() assembles
// the text from lists that numbers() prints, and file() stores it on disk on first use for both
// load benchmarks and main. BM_Instances takes a one-mesh document from the same generator, swaps
// its node for thousands of instances and reads it from memory. The benchmarks stop the clock
// while they release their results. main turns the medians into ratios and a time per instance.
std::string numbers(int count, double (*value)(int, int), int stride) {
    std::string out;
    char buffer[32];
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < stride; ++k) {
            std::snprintf(buffer, sizeof buffer, (i || k) ? " %.5g" : "%.5g", value(i, k));
            out += buffer;
        }
    return out;
}

// `meshes` grids of g × g quads; every corner indexes its position, normal and texture coordinate
// separately (offsets 0, 1, 2).
std::string document(int meshes, int g) {
    // The value and index lists are built once and repeated in each mesh, so the meshes differ in
    // their ids alone. g must be at least 1, as the texture coordinates divide by it.
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
        "COLLADASchema\" "
        "version=\"1.4.1\"><asset><created>2024-01-01T00:00:00Z</created><modified>2024-01-01T00:00:00Z</"
        "modified><up_axis>Y_UP</up_axis></asset>"
        "<library_effects><effect id=\"e\"><profile_COMMON><technique sid=\"t\"><phong><diffuse><color>1 0.5 0.25 1"
        "</color></diffuse></phong></technique></profile_COMMON></effect></library_effects><library_materials>"
        "<material id=\"m\" name=\"M\"><instance_effect url=\"#e\"/></material></library_materials>"
        "<library_geometries>";
    const int points = (g + 1) * (g + 1);
    // numbers() takes a plain function pointer, and a lambda converts to one only if it captures
    // nothing, so the grid width reaches the lambdas through a static. It is set on each call
    // before numbers() runs, and calls must not overlap, since they share it.
    static int side;
    side = g;
    // Point i lies in column i % (side + 1) of row i / (side + 1). With g = 4, point 7 is in
    // column 2 of row 1, and its height is sin(0.07).
    const std::string positions = numbers(
        points, [](int i, int k) { return k == 2 ? std::sin(i * 0.01) : double(k ? i / (side + 1) : i % (side + 1)); },
        3);
    const std::string normals = numbers(
        points, [](int i, int k) { return k == 2 ? 1.0 : std::cos(i * 0.01) * 0.1; }, 3);
    // The same column and row scaled to 0..1: with g = 4, point 7 gets 0.5 and 0.25. The cast to
    // double comes before the division by side, which would otherwise drop the fraction.
    const std::string uvs = numbers(
        points, [](int i, int k) { return double(k ? i / (side + 1) : i % (side + 1)) / side; }, 2);
    std::string p;
    char buffer[64];
    for (int y = 0; y < g; ++y)
        for (int x = 0; x < g; ++x) {
            // a and b lie on row y, d and c on row y + 1. With g = 4, x = 2 and y = 1 they are 7,
            // 8, 13 and 12, which gives the triangles 7, 8, 13 and 7, 13, 12.
            const int a = y * (g + 1) + x, b = a + 1, c = a + g + 2, d = a + g + 1;
            for (int corner : {a, b, c, a, c, d}) {
                std::snprintf(buffer, sizeof buffer, "%d %d %d ", corner, corner, corner);
                p += buffer;
            }
        }
    for (int m = 0; m < meshes; ++m) {
        // The mesh number prefixes each id inside the mesh, so "g3-p" and "g3-p-a" stay unique in
        // the document and the references lead to the mesh's own sources.
        const std::string id = "g" + std::to_string(m);
        auto source = [&](const std::string& name, const std::string& values, int stride, const char* params) {
            // The array counts numbers and the accessor counts points: with g = 180, 32761 points
            // at stride 3 make 98283 numbers.
            return "<source id=\"" + id + name + "\"><float_array id=\"" + id + name + "-a\" count=\"" +
                   std::to_string(points * stride) + "\">" + values +
                   "</float_array><technique_common><accessor source=\"#" + id + name + "-a\" count=\"" +
                   std::to_string(points) + "\" stride=\"" + std::to_string(stride) + "\">" + params +
                   "</accessor></technique_common></source>";
        };
        const char* xyz =
            "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>";
        text += "<geometry id=\"" + id + "\"><mesh>" + source("-p", positions, 3, xyz) + source("-n", normals, 3, xyz) +
                source("-t", uvs, 2, "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/>") +
                "<vertices id=\"" + id + "-v\"><input semantic=\"POSITION\" source=\"#" + id +
                "-p\"/></vertices><triangles count=\"" + std::to_string(2 * g * g) +
                "\" material=\"M\"><input semantic=\"VERTEX\" source=\"#" + id +
                "-v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#" + id +
                "-n\" offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#" + id + "-t\" offset=\"2\" set=\"0\"/><p>" +
                p + "</p></triangles></mesh></geometry>";
    }
    text += "</library_geometries><library_visual_scenes><visual_scene id=\"vs\">";
    for (int m = 0; m < meshes; ++m)
        text +=
            "<node id=\"n" + std::to_string(m) + "\"><instance_geometry url=\"#g" + std::to_string(m) + "\"/></node>";
    text += "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene></COLLADA>\n";
    return text;
}

struct File {
    std::filesystem::path folder, path;
    size_t bytes = 0;
    size_t ourVertices = 0, assimpVertices = 0;
    // Runs at process exit, since file() keeps the object in a static. An empty folder means that
    // none was created, so nothing is removed.
    ~File() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

File& file() {
    static File f;
    // The size doubles as the mark of a finished file and is set last. If no folder can be made it
    // stays 0, the path stays empty, and the next call tries again.
    if (f.bytes == 0) {
        char pattern[] = "/tmp/vexilo-bench-collada-XXXXXX";
        if (!mkdtemp(pattern)) return f;
        f.folder = pattern;
        f.path = f.folder / "large.dae";
        const std::string text = document(15, 180);
        std::ofstream(f.path, std::ios::binary) << text;
        f.bytes = text.size();
    }
    return f;
}

void BM_LoadOurs(benchmark::State& state, bool check) {
    File& f = file();
    Ref<KsURL> url = KsURL::fileURLWithPath(f.path.string());
    Ref<RfDictionary> options = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                          &kRfTypeDictionaryValueCallBacks);
    // `check` is what separates the unchecked run from the checked one. The options are built once
    // and shared by the iterations.
    options->set(RfStringCreateWithText(kTVXIOSceneSourceCheckConsistency).get(), RfBooleanGetShared(check));
    for (auto _ : state) {
        // A new library per iteration, so no load starts with one that an earlier load has filled.
        Ref<TVXLibrary> library = TVXLibraryCreate();
        Ref<TVXScene> scene =
            TVXIO_COLLADA_LoadScene(url.get(), nullptr, library.get(), options.get(), nullptr, nullptr);
        if (!scene) {
            state.SkipWithError("the document did not load");
            return;
        }
        // Freeing the scene and the library is kept out of the load time, as is aiReleaseImport in
        // BM_LoadAssimp.
        state.PauseTiming();
        scene.reset();
        library.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

void BM_LoadAssimp(benchmark::State& state) {
    File& f = file();
    for (auto _ : state) {
        const aiScene* scene = aiImportFile(f.path.c_str(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
        if (!scene) {
            state.SkipWithError("assimp did not load the document");
            return;
        }
        state.PauseTiming();
        // Reset in each iteration, as the sum would otherwise grow with the number of iterations.
        f.assimpVertices = 0;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) f.assimpVertices += scene->mMeshes[m]->mNumVertices;
        // The imported scene belongs to the caller until it is handed back here; without this call
        // each iteration would leak one.
        aiReleaseImport(scene);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

// One small geometry and `count` instances of it, read into nodes of their own.
void BM_Instances(benchmark::State& state) {
    // main divides by a literal 5000, so a change here has to be made there too.
    const int count = 5000;
    std::string nodes;
    for (int i = 0; i < count; ++i)
        nodes += "<node id=\"n" + std::to_string(i) +
                 "\"><instance_geometry url=\"#g0\"><bind_material><technique_common><instance_material "
                 "symbol=\"M\" target=\"#m\"/></technique_common></bind_material></instance_geometry></node>";
    std::string text = document(1, 4);
    // Replaces what lies between the visual_scene tags. The opening tag is 22 characters long, so
    // the range starts right behind it and runs up to the closing tag. The positions are found
    // before the replacement changes the text.
    text.replace(text.find("<visual_scene id=\"vs\">") + 22,
                 text.find("</visual_scene>") - text.find("<visual_scene id=\"vs\">") - 22, nodes);
    // Parsed once for the whole run. root points into this model, so dae has to stay alive through
    // the loop.
    TVXIOCOLLADADocumentModel dae = TVXIOCOLLADACreateDocumentModel();
    domCOLLADA* root = TVXIOCOLLADAOpenFromMemory(dae.get(), "file:///vexilo-bench/instances.dae", text);
    if (!root) {
        state.SkipWithError("the document did not open");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Ref<TVXLibrary> library = TVXLibraryCreate();
        Ref<RfDictionary> options = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                              &kRfTypeDictionaryValueCallBacks);
        TVXIOColladaImportContext context;
        context.dae = dae.get();
        context.root = root;
        context.library = library.get();
        context.options = options.get();
        TVXIOColladaContextReadOptions(&context);
        // The shared geometry is read while the clock stands, so the timed loop covers the
        // instances and not the reading of the geometry library.
        TVXIO_COLLADA_ReadGeometryLibrary(&context, root->getLibrary_geometries_array()[0]);
        std::vector<Ref<TVXNode>> nodes;
        domVisual_scene* visual = root->getLibrary_visual_scenes_array()[0]->getVisual_scene_array()[0];
        state.ResumeTiming();
        for (size_t i = 0; i < visual->getNode_array().getCount(); ++i) {
            Ref<TVXNode> node = TVXNodeCreate();
            TVXIO_COLLADA_ReadGeometryInstance(&context, visual->getNode_array()[i]->getInstance_geometry_array()[0],
                                               node.get());
            // Keeping the reference delays the node's release until nodes.clear(), after the clock
            // has stopped. Creating and storing the node are still part of the time per instance.
            nodes.push_back(std::move(node));
        }
        state.PauseTiming();
        nodes.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

BENCHMARK_CAPTURE(BM_LoadOurs, unchecked, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadOurs, checked, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAssimp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Instances)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 3);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // file() writes the document now if no load benchmark was selected, so the size can be printed
    // either way.
    std::printf("\nCOLLADA load of %zu bytes (assimp time / our time, above 1: we are faster)\n", file().bytes);
    reporter.printRatio("  without the consistency check", "BM_LoadAssimp", "BM_LoadOurs/unchecked");
    reporter.printRatio("  with the consistency check", "BM_LoadAssimp", "BM_LoadOurs/checked");
    const double ms = reporter.spread("BM_Instances").median;
    // Milliseconds for 5000 instances become microseconds for one: 20 ms gives 20 * 1000 / 5000 =
    // 4 µs. Nothing is printed when there is no median.
    if (ms > 0) std::printf("Instances of one geometry: %.2f µs per instance\n", ms * 1000.0 / 5000);
    benchmark::Shutdown();
    return 0;
}
