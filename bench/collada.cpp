// The COLLADA import's hot paths against their peers:
// - deindexing a grid mesh of 1 M and 5 M triangle corners, whose positions, normals and texture
//   coordinates are indexed separately, through the fixed-layout and the generic vertex sets,
//   against assimp's JoinIdenticalVertices step on the same mesh as one vertex per corner;
// - schema validation of one document against `xmllint --noout --schema` on the same file.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>

#include "bench/support/AssimpJoin.h"
#include "bench/support/BenchProcess.h"
#include "bench/support/BenchTimes.h"
#include "platform/Ks/files/KsBundle.h"
#include "sceneio/collada/TVXIOColladaDocument.h"
#include "sceneio/conditioners/Coherencytest.h"
#include "sceneio/conditioners/Deindexer.h"

using namespace ColladaDOM141;

namespace {

// Times a deindexer and a schema validator on generated grids, each beside an assimp or xmllint
// run of the same job. makeGrid feeds two paths: gridModel fills a parsed but empty document for
// BM_DeindexOurs, and assimpScene builds the unindexed mesh for BM_DeindexAssimp. The validators
// share one document text, held in memory for one and on disk for the other. Inputs live in
// function-local statics built on first use, so the benchmarks and main can ask for them in any
// order. The deindexing runs leave their vertex counts in the fixture, and main prints these after
// the benchmarks have finished.
const char* const kURI = "file:///vexilo-bench/grid.dae";

// A grid of g × g quads, two triangles each: (g + 1)² grid points, each with one position, one
// normal and one texture coordinate, indexed separately at offsets 0, 1 and 2 by every corner.
struct Grid {
    // Quads per side. Zero marks a grid not built yet, which deindexFixture tests before it
    // generates one.
    int g = 0;
    // Three numbers per point for positions and normals, two for texture coordinates, so point c
    // starts at 3 * c or 2 * c.
    std::vector<double> positions, normals, texcoords;
    std::vector<uint64_t> corners;  // position index per corner; the other inputs use the same
    size_t points() const { return size_t(g + 1) * size_t(g + 1); }
    size_t cornerCount() const { return corners.size(); }
};

// Points are laid out row by row with x running fastest. For g = 2 there are 9 points and 6 * 4 =
// 24 corners. g must be at least 1, since the texture coordinates divide by it.
Grid makeGrid(int g) {
    Grid grid;
    grid.g = g;
    for (int y = 0; y <= g; ++y) {
        for (int x = 0; x <= g; ++x) {
            const double h = std::sin(x * 0.05) * std::cos(y * 0.05);
            grid.positions.insert(grid.positions.end(), {double(x), double(y), h});
            grid.normals.insert(grid.normals.end(), {-h * 0.1, h * 0.1, 1.0});
            grid.texcoords.insert(grid.texcoords.end(), {double(x) / g, double(y) / g});
        }
    }
    auto at = [&](int x, int y) { return uint64_t(y) * uint64_t(g + 1) + uint64_t(x); };
    for (int y = 0; y < g; ++y) {
        for (int x = 0; x < g; ++x) {
            // Both triangles of a quad start at its (x, y) point and share the diagonal. For g = 2
            // the first quad gives 0, 1, 4 and 0, 4, 3, so six corners use four points; this
            // sharing is what deindexing has to find again.
            grid.corners.insert(grid.corners.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1)});
            grid.corners.insert(grid.corners.end(), {at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    }
    return grid;
}

std::string numbers(const std::vector<double>& values) {
    std::string out;
    char buffer[32];
    for (size_t i = 0; i < values.size(); ++i) {
        // The separator goes in front of each number but the first, so the list has no space at
        // either end.
        std::snprintf(buffer, sizeof buffer, i ? " %.6g" : "%.6g", values[i]);
        out += buffer;
    }
    return out;
}

std::string source(const std::string& id, const std::vector<double>& values, int stride, bool withValues) {
    // The names run out after three, so stride must not exceed 3.
    static const char* const names[] = {"X", "Y", "Z"};
    std::string params;
    for (int i = 0; i < stride; ++i) params += std::string("<param name=\"") + names[i] + "\" type=\"float\"/>";
    // The array count is the count of numbers, the accessor count that of points: 271803 numbers
    // at stride 3 give 90601. Both are written even when the values are left out, so the layout
    // already states the final sizes. The array's id is the source's id plus "-a", which gridModel
    // relies on to tell the arrays apart.
    return "<source id=\"" + id + "\"><float_array id=\"" + id + "-a\" count=\"" + std::to_string(values.size()) +
           "\">" + (withValues ? numbers(values) : "") + "</float_array><technique_common><accessor source=\"#" + id +
           "-a\" count=\"" + std::to_string(values.size() / stride) + "\" stride=\"" + std::to_string(stride) + "\">" +
           params + "</accessor></technique_common></source>";
}

// The grid as a COLLADA 1.4.1 document; without values, only its layout (filled in afterwards).
std::string gridDocument(const Grid& grid, bool withValues) {
    std::string p;
    if (withValues) {
        // Three indices of up to five digits with their separators take 18 bytes, so the string
        // need not grow for g = 300, whose highest index is 90600.
        p.reserve(grid.corners.size() * 20);
        for (size_t i = 0; i < grid.corners.size(); ++i) {
            const std::string v = std::to_string(grid.corners[i]);
            // The index is written three times because the triangles declare offsets 0, 1 and 2:
            // corner 301 becomes "301 301 301".
            p += (i ? " " : "") + v + " " + v + " " + v;
        }
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
           "<asset><created>2024-01-01T00:00:00Z</created><modified>2024-01-01T00:00:00Z</modified></asset>\n"
           "<library_geometries><geometry id=\"g\"><mesh>" +
           source("pos", grid.positions, 3, withValues) + source("nrm", grid.normals, 3, withValues) +
           source("uv", grid.texcoords, 2, withValues) +
           "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices><triangles count=\"" +
           std::to_string(grid.corners.size() / 3) +
           "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#nrm\" "
           "offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"2\" set=\"0\"/><p>" +
           p +
           "</p></triangles></mesh></geometry></library_geometries>\n<library_visual_scenes><visual_scene "
           "id=\"s\"><node id=\"n\"><instance_geometry url=\"#g\"/></node></visual_scene></library_visual_scenes>\n"
           "<scene><instance_visual_scene url=\"#s\"/></scene>\n</COLLADA>\n";
}

template <class T, class U>
void fill(daeTArray<T>& array, const std::vector<U>& values) {
    array.setCount(values.size());
    for (size_t i = 0; i < values.size(); ++i) array[i] = static_cast<T>(values[i]);
}

// A fresh document model holding the grid, as the import has it before conditioning.
TVXIOCOLLADADocumentModel gridModel(const Grid& grid) {
    // Parses the empty layout and then puts the numbers straight into the model's arrays, so a
    // model of 5 M corners is not built by way of text. The result is null when the layout does
    // not open, and the caller has to test for it.
    TVXIOCOLLADADocumentModel dae = TVXIOCOLLADACreateDocumentModel();
    if (!TVXIOCOLLADAOpenFromMemory(dae.get(), kURI, gridDocument(grid, false))) return nullptr;
    daeDatabase* db = dae->getDatabase();
    for (domFloat_array* a : db->typeLookup<domFloat_array>()) {
        const std::string id = a->getID();
        // Whatever is neither positions nor normals takes the texture coordinates, which fits the
        // three arrays of this document. A fourth source would need a case of its own.
        fill(a->getValue(), id == "pos-a" ? grid.positions : id == "nrm-a" ? grid.normals : grid.texcoords);
    }
    std::vector<uint64_t> p;
    p.reserve(grid.corners.size() * 3);
    for (uint64_t c : grid.corners) p.insert(p.end(), {c, c, c});
    fill(db->typeLookup<domP>().at(0)->getValue(), p);
    return dae;
}

struct DeindexFixture {
    Grid grid;
    std::vector<char> assbin;  // the mesh in assimp's binary form, one vertex per corner
    // Left by the benchmark runs for main to print; a count stays 0 when the benchmark that sets
    // it did not run.
    size_t oursVertices = 0, assimpVertices = 0;
};

// The same mesh for assimp: every corner its own vertex (position, normal, texture coordinate).
std::vector<char> assimpScene(const Grid& grid) {
    // The scene owns what is hung into it: its destructor frees the node, material, mesh and their
    // arrays. They are therefore allocated with new, and nothing is freed here.
    aiScene scene;
    scene.mRootNode = new aiNode();
    scene.mRootNode->mNumMeshes = 1;
    scene.mRootNode->mMeshes = new unsigned int[1]{0};
    scene.mNumMaterials = 1;
    scene.mMaterials = new aiMaterial* [1] { new aiMaterial() };
    scene.mNumMeshes = 1;
    scene.mMeshes = new aiMesh* [1] { new aiMesh() };
    aiMesh* mesh = scene.mMeshes[0];
    const size_t n = grid.cornerCount();
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = static_cast<unsigned>(n);
    mesh->mVertices = new aiVector3D[n];
    mesh->mNormals = new aiVector3D[n];
    mesh->mTextureCoords[0] = new aiVector3D[n];
    mesh->mNumUVComponents[0] = 2;
    for (size_t i = 0; i < n; ++i) {
        // Copies the values of the shared point out for this corner, so a point used by six
        // triangles turns into six equal vertices. The join step has to detect that equality.
        const uint64_t c = grid.corners[i];
        mesh->mVertices[i] = aiVector3D(float(grid.positions[3 * c]), float(grid.positions[3 * c + 1]),
                                        float(grid.positions[3 * c + 2]));
        mesh->mNormals[i] =
            aiVector3D(float(grid.normals[3 * c]), float(grid.normals[3 * c + 1]), float(grid.normals[3 * c + 2]));
        mesh->mTextureCoords[0][i] = aiVector3D(float(grid.texcoords[2 * c]), float(grid.texcoords[2 * c + 1]), 0);
    }
    mesh->mNumFaces = static_cast<unsigned>(n / 3);
    mesh->mFaces = new aiFace[n / 3];
    for (size_t f = 0; f < n / 3; ++f) {
        mesh->mFaces[f].mNumIndices = 3;
        // Vertices are already in corner order, so face 2 uses vertices 6, 7 and 8.
        mesh->mFaces[f].mIndices = new unsigned int[3]{unsigned(3 * f), unsigned(3 * f + 1), unsigned(3 * f + 2)};
    }
    return vxbench::assbinOf(scene);
}

DeindexFixture& deindexFixture(int which) {
    // One slot per size, kept until the process ends. `which` is the index and must be 0 or 1.
    static DeindexFixture fixtures[2];
    DeindexFixture& f = fixtures[which];
    // Generated at the first request only. A side of 409 gives 6 * 167281 = 1003686 corners, one
    // of 913 gives 5001414.
    if (f.grid.g == 0) {
        // 6 g² corners: about 1 M and 5 M.
        f.grid = makeGrid(which ? 913 : 409);
        f.assbin = assimpScene(f.grid);
    }
    return f;
}

void BM_DeindexOurs(benchmark::State& state, int which, bool generic) {
    DeindexFixture& f = deindexFixture(which);
    for (auto _ : state) {
        // The model is rebuilt in each iteration with the clock stopped, because execute works on
        // the document itself and the next iteration needs an untouched one.
        state.PauseTiming();
        TVXIOCOLLADADocumentModel dae = gridModel(f.grid);
        if (!dae) {
            state.SkipWithError("the grid document could not be made");
            return;
        }
        Deindexer deindexer;
        deindexer.setUsesGenericVertexSetsForTesting(generic);
        deindexer.setDAE(dae.get());
        deindexer.init();
        state.ResumeTiming();
        if (deindexer.execute() != 0) {
            state.SkipWithError("deindexing failed");
            return;
        }
        state.PauseTiming();
        // Read back from the processed document before the document is released, still outside the
        // timing.
        f.oursVertices =
            dae->getDatabase()->typeLookup<domSource>().at(0)->getTechnique_common()->getAccessor()->getCount();
        dae.reset();
        state.ResumeTiming();
    }
    // Items are triangle corners in both deindexing benchmarks, so their rates compare directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.grid.cornerCount()));
}

void BM_DeindexAssimp(benchmark::State& state, int which) {
    DeindexFixture& f = deindexFixture(which);
    vxbench::assimpJoinIdenticalVertices(state, f.assbin, &f.assimpVertices);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.grid.cornerCount()));
}

// Schema validation: one valid document of about 10 MB, written to a file for xmllint.
struct SchemaFixture {
    std::string text;
    std::filesystem::path folder, file, catalog, schema;
    TVXIOCOLLADADocumentModel dae;
    // True when both validators accepted the document once during set-up; the two validation
    // benchmarks refuse to run otherwise.
    bool valid = false;
};

int runXmllint(const SchemaFixture& f) {
    // This string must live until the run returns, because env holds a pointer into it and not a
    // copy.
    std::string catalogVariable = "XML_CATALOG_FILES=" + f.catalog.string();
    std::vector<char*> env;
    // Drops an inherited XML_CATALOG_FILES, so the entry added below is the sole definition. rfind
    // with position 0 compares just the start of each entry.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("XML_CATALOG_FILES=", 0) != 0) env.push_back(*e);
    env.push_back(catalogVariable.data());
    env.push_back(nullptr);
    // --nonet forbids network fetches, so the location that the catalog rewrites has to resolve to
    // a local file. Callers take a result of 0 as a valid document.
    return benchRunQuietly("xmllint", {"--nonet", "--noout", "--schema", f.schema.string(), f.file.string()},
                           env.data());
}

SchemaFixture& schemaFixture() {
    static SchemaFixture f;
    if (f.text.empty()) {
        f.text = gridDocument(makeGrid(300), true);
        // mkdtemp writes the chosen name over the X's, hence a writable array and not a string
        // literal.
        char pattern[] = "/tmp/vexilo-bench-collada-XXXXXX";
        f.folder = mkdtemp(pattern) ? pattern : "/tmp";
        f.file = f.folder / "grid.dae";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // xmllint reads it.
        std::ofstream(f.file, std::ios::binary) << f.text;
        KsBundle* bundle = KsBundle::bundleWithIdentifier(kTVXPomarelBundleIdentifier);
        std::optional<std::string> schema = bundle ? bundle->pathForResource("COLLADASchema", "xsd") : std::nullopt;
        std::optional<std::string> xml = bundle ? bundle->pathForResource("xml", "xsd") : std::nullopt;
        f.schema = schema.value_or("");
        f.catalog = f.folder / "catalog.xml";
        std::ofstream(f.catalog) << "<?xml version=\"1.0\"?>\n<catalog "
                                    "xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\"><rewriteURI "
                                    "uriStartString=\""
                                 << kTVXIOXMLNamespaceSchemaLocation << "\" rewritePrefix=\"" << xml.value_or("")
                                 << "\"/></catalog>\n";
        f.dae = TVXIOCOLLADACreateDocumentModel();
        TVXIOCOLLADAOpenFromMemory(f.dae.get(), "file://" + f.file.string(), f.text);
        Coherencytest test(f.dae.get(), f.text.data(), f.text.size());
        // Evaluated left to right: without both schema files neither validator runs, and xmllint
        // is not started on a document that the first check rejects.
        f.valid = schema && xml && test.CHECK_schema() == 0 && runXmllint(f) == 0;
    }
    return f;
}

void BM_ValidateOurs(benchmark::State& state) {
    SchemaFixture& f = schemaFixture();
    if (!f.valid) {
        state.SkipWithError("the document is not valid for both validators");
        return;
    }
    for (auto _ : state) {
        // A new object per iteration, so its construction is timed along with the check.
        Coherencytest test(f.dae.get(), f.text.data(), f.text.size());
        if (test.CHECK_schema() != 0) state.SkipWithError("validation failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_ValidateXmllint(benchmark::State& state) {
    SchemaFixture& f = schemaFixture();
    if (!f.valid) {
        state.SkipWithError("the document is not valid for both validators");
        return;
    }
    // Each iteration runs the xmllint command anew, so its start-up and its reading of the schema
    // and document files belong to the work measured.
    for (auto _ : state)
        if (runXmllint(f) != 0) state.SkipWithError("xmllint failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

// The second argument becomes part of the name, as in BM_DeindexOurs/fixed_1M. main puts these
// names together from strings, so a rename has to be made in both places.
BENCHMARK_CAPTURE(BM_DeindexOurs, fixed_1M, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeindexOurs, generic_1M, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeindexAssimp, join_1M, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeindexOurs, fixed_5M, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeindexOurs, generic_5M, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeindexAssimp, join_5M, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateXmllint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nDeindexing (peer time / our time, above 1: we are faster)\n");
    for (int which = 0; which < 2; ++which) {
        // Builds the grid if the benchmarks of this size were filtered out, so the corner count
        // printed is still right.
        DeindexFixture& f = deindexFixture(which);
        const std::string size = which ? "5M" : "1M";
        auto rate = [&](const std::string& name) {
            // Turns the median into millions of corners per second: 1003686 corners in 100 ms are
            // about 10.0. A median of 0 gives 0 and avoids the division.
            const double ms = reporter.spread(name).median;
            return ms > 0 ? f.grid.cornerCount() / (ms / 1000.0) / 1e6 : 0.0;
        };
        std::printf("%zu corners, %zu new vertices (assimp: %zu)\n", f.grid.cornerCount(), f.oursVertices,
                    f.assimpVertices);
        std::printf("  tuples/s: fixed %.1f M, generic %.1f M, assimp %.1f M\n", rate("BM_DeindexOurs/fixed_" + size),
                    rate("BM_DeindexOurs/generic_" + size), rate("BM_DeindexAssimp/join_" + size));
        reporter.printRatio("  fixed vertex set", "BM_DeindexAssimp/join_" + size, "BM_DeindexOurs/fixed_" + size);
        reporter.printRatio("  generic vertex set", "BM_DeindexAssimp/join_" + size, "BM_DeindexOurs/generic_" + size);
    }
    SchemaFixture& s = schemaFixture();
    std::printf("\nSchema validation of %zu bytes (xmllint time / our time; goal: within a few percent of 1)\n",
                s.text.size());
    reporter.printRatio("  validation", "BM_ValidateXmllint", "BM_ValidateOurs");
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing. The comparison spares /tmp
    // itself, which stands in as the folder when mkdtemp fails.
    if (s.folder != "/tmp") std::filesystem::remove_all(s.folder, ignored);
    benchmark::Shutdown();
    return 0;
}
