/*
 * Builds small COLLADA documents in memory, reads their geometry through an import context and
 * compares the resulting mesh with exact expected values. A fixture parses the text and owns the
 * library, options and context; its read method looks a geometry up by id and converts it. The
 * tests then inspect sources, elements, indices, materials or locators, and search the context's
 * log to see why something was dropped. Options are copied into the context at a separate step, so
 * changing them later needs that step again. Converted geometries are cached per context, which is
 * why each case builds its own fixture.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXSourceAccessor.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaImportContext.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

using namespace ColladaDOM141;

namespace colladageometry {

// A document opened without conditioning, with a context over a new library.
struct GeometryImport {
    // The context is filled with plain pointers to what the other members own. It is declared
    // last, so it is destroyed first and does not outlive them. Reading the options comes at the
    // end because it works from `context.options`.
    explicit GeometryImport(const std::string& text, bool vertex4 = true)
        : fixture(text),
          library(TVXLibraryCreate()),
          options(RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                            &kRfTypeDictionaryValueCallBacks)) {
        // Written only to turn the option off; otherwise the key stays absent and the importer's
        // default applies, which the tests expect to be four components.
        if (!vertex4) options->set(RfStringCreateWithText(kTVXIOUseVertex4).get(), RfBooleanGetShared(false));
        context.dae = fixture.dae();
        context.root = fixture.root();
        context.library = library.get();
        context.options = options.get();
        TVXIOColladaContextReadOptions(&context);
    }
    // The result is a plain pointer that callers do not release, and null when the geometry is
    // refused. The `false` says that the geometry need not be in the cache yet. Pass `reading` to
    // get the material symbols of the elements that were kept.
    TVXGeometry* read(const std::string& id, TVXIOColladaGeometryReading* reading = nullptr) {
        auto* g = fixture.byID<domGeometry>(id);
        return const_cast<TVXGeometry*>(
            static_cast<const TVXGeometry*>(TVXIOColladaReadGeometryWithReading(&context, g, false, reading)));
    }
    vxtest::ColladaFixture fixture;
    Ref<TVXLibrary> library;
    Ref<RfDictionary> options;
    TVXIOColladaImportContext context;
};

// Takes the whole buffer as consecutive 4-byte floats and ignores the accessor's stride and
// component count, so padding or extra values between the components show up in the comparison.
std::vector<float> floats(TVXMeshSource* source) {
    auto* bytes = reinterpret_cast<const float*>(RfDataGetBytePtr(VXTVX_MeshSourceGetData(source)));
    return std::vector<float>(bytes, bytes + RfDataGetLength(VXTVX_MeshSourceGetData(source)) / 4);
}

// Widens indices of any width up to eight bytes so that tests can compare plain numbers. The
// element reports the width through the out parameter, and it has to be above zero because the
// loop advances by it.
std::vector<uint64_t> indices(TVXMeshElement* element, uint32_t* width) {
    RfTypeRef data = VXTVX_MeshElementGetIndexes(element, width);
    std::vector<uint64_t> out;
    const uint8_t* p = RfDataGetBytePtr(data);
    for (RfIndex i = 0; i + *width <= RfDataGetLength(data); i += *width) {
        uint64_t v = 0;
        // Copying `width` bytes into a zeroed integer gives the right value on a little-endian
        // machine: the bytes 2C 01 with a width of 2 become 300.
        std::memcpy(&v, p + i, *width);
        out.push_back(v);
    }
    return out;
}

// The primitive count is fixed at 1, so `p` needs three indices for each distinct input offset.
// The callers here put all inputs at offset 0, which makes one index serve every source.
std::string oneTriangleWith(const std::string& sources, const std::string& inputs, const std::string& p = "0 1 2") {
    return vxtest::colladaDocument("<library_geometries>" +
                                   vxtest::colladaGeometry("g", sources + vxtest::triangles(inputs, p, 1)) +
                                   "</library_geometries>");
}

}  // namespace colladageometry

using namespace colladageometry;

TEST(ColladaGeometryImport, SourcesAreRepackedPerSemantic) {
    struct Case {
        const char* name;
        std::string semantic;
        std::vector<double> values;
        int stride;
        bool vertex4;
        uint32_t engineSemantic;
        int64_t components;
        std::vector<float> stored;
    };
    // Three values per source in each case. With w, (1, 2, 3) is stored as (1, 2, 3, 1). For
    // texture coordinates V becomes 1 - V while U is kept, so (0.25, 0.1) is stored as (0.25,
    // 0.9).
    const std::vector<Case> cases = {
        {"positions gain w",
         "VERTEX",
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         3,
         true,
         kTVXMeshSourceSemanticVertex,
         4,
         {1, 2, 3, 1, 4, 5, 6, 1, 7, 8, 9, 1}},
        {"positions without w",
         "VERTEX",
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         3,
         false,
         kTVXMeshSourceSemanticVertex,
         3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"texture coordinates flip V",
         "TEXCOORD",
         {0.25, 0.1, 0, 0, 1, 1},
         2,
         true,
         kTVXMeshSourceSemanticTexcoord,
         2,
         {0.25f, 0.9f, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sources = vxtest::colladaFloatSource("s", c.values, c.stride);
        // When the source under test is not the positions, the triangle still needs a VERTEX
        // input, so a plain position source is added. It shares offset 0 and therefore the
        // indices.
        if (c.semantic != "VERTEX") sources += vxtest::colladaFloatSource("p", vxtest::positions(3), 3);
        std::string inputs = vxtest::input(c.semantic, "s", 0);
        if (c.semantic != "VERTEX") inputs += vxtest::input("VERTEX", "p", 0);
        GeometryImport import(oneTriangleWith(sources, inputs), c.vertex4);
        TVXGeometry* geometry = import.read("g");
        ASSERT_TRUE(geometry);
        TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
        TVXMeshSource* source = VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, c.engineSemantic, 0);
        ASSERT_TRUE(source);
        EXPECT_EQ(VXTVX_MeshSourceGetComponentsCountPerValue(source), c.components);
        EXPECT_EQ(VXTVX_MeshSourceGetCount(source), 3);
        // The comparison is exact, so the flip must round to the same float as the literal 0.9f.
        EXPECT_EQ(floats(source), c.stored);
    }
}

TEST(ColladaGeometryImport, AParameterBeyondTheSemanticStaysAfterTheComponents) {
    // Stride 4 with three named parameters: the fourth value of each follows the converted ones.
    std::string source =
        "<source id=\"n\"><float_array id=\"na\" count=\"8\">1 2 3 9 4 5 6 8</float_array><technique_common>"
        "<accessor source=\"#na\" count=\"2\" stride=\"4\"><param name=\"X\" type=\"float\"/>"
        "<param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>";
    // The normal source has just two values, so the triangle uses indices 0 1 1; an index of 2
    // would lie outside it and cost the element.
    GeometryImport import(oneTriangleWith(source + vxtest::colladaFloatSource("p", vxtest::positions(3), 3),
                                          vxtest::input("VERTEX", "p", 0) + vxtest::input("NORMAL", "n", 0), "0 1 1"));
    TVXGeometry* geometry = import.read("g");
    ASSERT_TRUE(geometry);
    TVXMeshSource* normals = TVXMeshGetNormals(VXTVX_GeometryGetMesh(geometry));
    ASSERT_TRUE(normals);
    EXPECT_EQ(floats(normals), (std::vector<float>{1, 2, 3, 9, 4, 5, 6, 8}));
    // Four floats of 4 bytes give 16, although only three parameters are named. With a stride of
    // 12 the second normal would start at the 9 instead of the 4.
    EXPECT_EQ(TVXSourceAccessorGetStride(TVXMeshSourceGetAccessor(normals)), 16u);
}

TEST(ColladaGeometryImport, SourcesWhoseLayoutDoesNotFitTheirArrayAreSkipped) {
    struct Case {
        const char* name;
        std::string accessor;
        const char* warning;
    };
    // The array holds nine values. The first case needs 0 + 3 * 4 = 12 and the second 8 + 3 * 1 =
    // 11. In the third the product does not fit 64 bits and must be refused all the same. The last
    // would fit, since 2 * 3 = 6, so only the comparison of the stride with its three parameters
    // can catch it.
    const std::vector<Case> cases = {
        {"count past the array", "count=\"4\" stride=\"3\"", "offset + stride * count > source count"},
        {"offset past the array", "count=\"1\" stride=\"3\" offset=\"8\"", "offset + stride * count > source count"},
        {"huge count", "count=\"18446744073709551615\" stride=\"3\"", "offset + stride * count > source count"},
        {"stride below the parameters", "count=\"3\" stride=\"2\"", "stride smaller than its parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source =
            "<source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array><technique_common>"
            "<accessor source=\"#pa\" " +
            c.accessor +
            "><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
            "type=\"float\"/></accessor></technique_common></source>";
        GeometryImport import(oneTriangleWith(source, vxtest::input("VERTEX", "p", 0)));
        // The refused source holds the only positions, so no geometry remains and the read gives
        // null.
        EXPECT_FALSE(import.read("g"));
        EXPECT_TRUE(TVXIOColladaContextLogContains(&import.context, c.warning));
    }
    // No parameters and a stride of 0: every value would be the same one, of any count.
    GeometryImport import(oneTriangleWith(
        "<source id=\"p\"><float_array id=\"pa\" count=\"3\">0 0 0</float_array><technique_common>"
        "<accessor source=\"#pa\" count=\"18446744073709551615\" stride=\"0\"/></technique_common></source>",
        vxtest::input("VERTEX", "p", 0)));
    // The bounds check cannot help here: 0 + 0 * count is 0 for any count and never passes the
    // three values in the array. The stride check has to refuse a stride of 0 even without
    // parameters, and it logs the same warning.
    EXPECT_FALSE(import.read("g"));
    EXPECT_TRUE(TVXIOColladaContextLogContains(&import.context, "stride smaller than its parameters"));
}

TEST(ColladaGeometryImport, IndexWidthsFollowTheLargestIndex) {
    struct Case {
        uint64_t largest;
        uint32_t width;
    };
    // The highest value of a width is not used as an index: 254 still fits one byte but 255 takes
    // two, and 65534 fits two bytes but 65535 takes four.
    for (const Case& c : {Case{254, 1}, Case{255, 2}, Case{65534, 2}, Case{65535, 4}}) {
        SCOPED_TRACE(c.largest);
        const std::string p = "0 1 " + std::to_string(c.largest);
        // The geometry gets one vertex more than the largest index, which makes that index the
        // last valid one. With fewer vertices the element would be dropped as out of bounds.
        GeometryImport import(vxtest::library(
            vxtest::geometry("g", int(c.largest) + 1, vxtest::triangles(vxtest::vertexInput("g-v", 0), p, 1))));
        TVXGeometry* geometry = import.read("g");
        ASSERT_TRUE(geometry);
        TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
        ASSERT_EQ(TVXMeshGetElementsCount(mesh), 1);
        uint32_t width = 0;
        EXPECT_EQ(indices(VXTVX_MeshGetElementAtIndex(mesh, 0), &width), (std::vector<uint64_t>{0, 1, c.largest}));
        EXPECT_EQ(width, c.width);
    }
}

TEST(ColladaGeometryImport, StripsAreJoinedIntoOneKeepingTheirWinding) {
    const std::string strips =
        "<tristrips count=\"2\">" + vxtest::vertexInput("g-v", 0) + "<p>0 1 2</p><p>3 4 5 6</p></tristrips>";
    GeometryImport import(vxtest::library(vxtest::geometry("g", 7, strips)));
    TVXGeometry* geometry = import.read("g");
    ASSERT_TRUE(geometry);
    TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(VXTVX_GeometryGetMesh(geometry), 0);
    ASSERT_TRUE(element);
    uint32_t width = 0;
    // Triangles in a strip alternate their winding, so each strip has to begin at an even place.
    // Repeating just the 2 and the 3 would put triangle 3 4 5 at place 5 and turn it over; the
    // extra 2 moves it to place 6.
    EXPECT_EQ(indices(element, &width), (std::vector<uint64_t>{0, 1, 2, 2, 2, 3, 3, 4, 5, 6}));
    // Ten indices make 10 - 2 = 8 triangles. Three are real, one from the first strip and two from
    // the second; the other five repeat a vertex and have no area.
    EXPECT_EQ(TVXMeshElementGetCount(element), 8u);
}

TEST(ColladaGeometryImport, ElementsAreCheckedAgainstTheShortestSourceAndKeepTheirMaterials) {
    // The first triangles name vertex 3 of four positions; the lines after them bring a texture
    // coordinate source of two values, so that vertex 3 no longer exists in every source. The
    // triangles are dropped with their symbol, and the lines keep theirs.
    const std::string text = vxtest::library(
        vxtest::colladaGeometry(
            "g", vxtest::colladaFloatSource("g-pos", vxtest::positions(4), 3) +
                     vxtest::colladaFloatSource("uv", {0, 0, 1, 1}, 2) +
                     "<vertices id=\"g-v\"><input semantic=\"POSITION\" source=\"#g-pos\"/></vertices>"
                     "<triangles count=\"1\" material=\"first\">" +
                     vxtest::vertexInput("g-v", 0) +
                     "<p>0 1 3</p></triangles><triangles count=\"1\" material=\"second\">" +
                     vxtest::vertexInput("g-v", 0) + vxtest::input("TEXCOORD", "uv", 0) + "<p>0 1 0</p></triangles>"),
        "<library_materials><material id=\"m2\" name=\"second\"/></library_materials>");
    GeometryImport import(text);
    TVXIOColladaGeometryReading reading;
    TVXGeometry* geometry = import.read("g", &reading);
    ASSERT_TRUE(geometry);
    // Index 3 was valid when the first triangles were read, with four positions. The limit falls
    // to two once the texture coordinates are known, so this result needs a check made after all
    // primitives have brought in their sources.
    EXPECT_EQ(TVXMeshGetElementsCount(VXTVX_GeometryGetMesh(geometry)), 1);
    // Symbols run parallel to the elements, so a dropped element has to take its symbol along;
    // otherwise the remaining one would be paired with "first".
    EXPECT_EQ(reading.symbols, std::vector<std::string>{"second"});
    EXPECT_TRUE(TVXIOColladaContextLogContains(&import.context, "references an index out of bounds"));
    // The materials come from the symbols in `reading`, so this follows the read. The symbol
    // equals the material's name here, not its id, which is "m2".
    TVXIOColladaFillMaterialFromGeometry(&import.context, geometry, reading);
    ASSERT_EQ(TVXGeometryGetMaterialsCount(geometry), 1);
    EXPECT_EQ(*RfStringGetText(TVXMaterialGetName(VXTVX_GeometryGetMaterialAtIndex(geometry, 0))), "second");
}

TEST(ColladaGeometryImport, ElementsWhoseIndicesDoNotMakeTheirPrimitivesAreRefused) {
    struct Case {
        const char* name;
        std::string primitive;
        const char* log;
    };
    // A triangle needs three indices: the first case gives two, and the second declares two
    // triangles, which need six, but gives three. A strip needs three indices for its first
    // triangle.
    const std::vector<Case> cases = {
        {"short p", vxtest::triangles(vxtest::vertexInput("g-v", 0), "0 1", 1), "inconsistent index count"},
        {"count beyond p", vxtest::triangles(vxtest::vertexInput("g-v", 0), "0 1 2", 2), "inconsistent index count"},
        {"strip of two", "<tristrips count=\"1\">" + vxtest::vertexInput("g-v", 0) + "<p>0 1</p></tristrips>",
         "fewer than three indices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeometryImport import(vxtest::library(vxtest::geometry("g", 3, c.primitive)));
        TVXGeometry* geometry = import.read("g");
        // A bad primitive is dropped alone. The geometry is still returned with its sources, just
        // without elements.
        ASSERT_TRUE(geometry);
        EXPECT_EQ(TVXMeshGetElementsCount(VXTVX_GeometryGetMesh(geometry)), 0);
        EXPECT_TRUE(TVXIOColladaContextLogContains(&import.context, c.log));
    }
}

TEST(ColladaGeometryImport, ASecondReadFindsTheCachedGeometryAndItsSymbols) {
    GeometryImport import(
        vxtest::library(vxtest::geometry("g", 3,
                                         "<lines count=\"1\" material=\"L\">" + vxtest::vertexInput("g-v", 0) +
                                             "<p>0 1</p></lines><triangles count=\"1\" material=\"T\">" +
                                             vxtest::vertexInput("g-v", 0) + "<p>0 1 2</p></triangles>")));
    TVXIOColladaGeometryReading first, second;
    TVXGeometry* geometry = import.read("g", &first);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(first.symbols, (std::vector<std::string>{"L", "T"}));
    auto* g = import.fixture.byID<domGeometry>("g");
    // Passing `true` tells the reader to expect the geometry in the cache; a miss would log the
    // message checked below. The pointer has to be the same one as before.
    EXPECT_EQ(TVXIOColladaReadGeometryWithReading(&import.context, g, true, &second), geometry);
    // Still two: the second read must not append the elements again.
    EXPECT_EQ(TVXMeshGetElementsCount(VXTVX_GeometryGetMesh(geometry)), 2);
    // The symbols are filled in for the cached geometry too, since binding materials to an
    // instance depends on them.
    EXPECT_EQ(second.symbols, first.symbols);
    EXPECT_FALSE(TVXIOColladaContextLogContains(&import.context, "should already be cached"));
}

TEST(ColladaGeometryImport, InstancesBindTheirMaterialsAndTextureSets) {
    // Only the triangles with symbol M have texture coordinates, in sets 0 and 1. Those with
    // symbol X have positions alone, and the instance below binds no material to them.
    const std::string geometry = vxtest::colladaGeometry(
        "g", vxtest::colladaFloatSource("g-pos", vxtest::positions(3), 3) +
                 vxtest::colladaFloatSource("uv0", {0, 0, 1, 0, 0, 1}, 2) +
                 vxtest::colladaFloatSource("uv1", {0, 0, 1, 0, 0, 1}, 2) +
                 "<vertices id=\"g-v\"><input semantic=\"POSITION\" source=\"#g-pos\"/></vertices>"
                 "<triangles count=\"1\" material=\"M\">" +
                 vxtest::vertexInput("g-v", 0) +
                 "<input semantic=\"TEXCOORD\" source=\"#uv0\" offset=\"0\" set=\"0\"/>"
                 "<input semantic=\"TEXCOORD\" source=\"#uv1\" offset=\"0\" set=\"1\"/><p>0 1 2</p></triangles>"
                 "<triangles count=\"1\" material=\"X\">" +
                 vxtest::vertexInput("g-v", 0) + "<p>0 1 2</p></triangles>");
    // The texture asks for the name CHANNEL1, which means nothing to the mesh. The instance's
    // bind_vertex_input ties that name to TEXCOORD set 1, and this is the link the bind info has
    // to carry.
    const std::string text = vxtest::library(
        geometry,
        "<library_effects><effect id=\"e\"><profile_COMMON><technique sid=\"t\"><lambert><diffuse>"
        "<texture texture=\"none\" texcoord=\"CHANNEL1\"/></diffuse></lambert></technique></profile_COMMON></effect>"
        "</library_effects><library_materials><material id=\"m\" name=\"M\"><instance_effect url=\"#e\"/></material>"
        "</library_materials><library_visual_scenes><visual_scene id=\"vs\"><node id=\"n\" name=\"N\">"
        "<instance_geometry url=\"#g\" name=\"inst\"><bind_material><technique_common>"
        "<instance_material symbol=\"M\" target=\"#m\"><bind_vertex_input semantic=\"CHANNEL1\" "
        "input_semantic=\"TEXCOORD\" input_set=\"1\"/></instance_material></technique_common></bind_material>"
        "</instance_geometry></node></visual_scene></library_visual_scenes>");
    GeometryImport import(text);
    // The geometry is read before its instance, because reading an instance expects it in the
    // cache and logs a message otherwise.
    TVXGeometry* cached = import.read("g");
    ASSERT_TRUE(cached);
    auto* scene = import.fixture.byID<domVisual_scene>("vs");
    domInstance_geometry* instance = scene->getNode_array()[0]->getInstance_geometry_array()[0];
    Ref<TVXNode> node = TVXNodeCreate();
    EXPECT_EQ(TVXIO_COLLADA_ReadGeometryInstance(&import.context, instance, node.get()),
              TVXIOColladaImportResult::kImported);
    auto* copy =
        const_cast<TVXGeometry*>(static_cast<const TVXGeometry*>(TVXNodeGetAttribute(node.get(), kTVXGeometryKey)));
    ASSERT_TRUE(copy);
    // Each instance gets its own geometry object for its name and materials, while the mesh is
    // shared. Changing the copy's materials therefore leaves the cached geometry and other
    // instances alone.
    EXPECT_NE(copy, cached);
    EXPECT_EQ(VXTVX_GeometryGetMesh(copy), VXTVX_GeometryGetMesh(cached));
    EXPECT_EQ(*RfStringGetText(VXTVX_GeometryGetName(copy)), "inst");
    // One material per element, in element order: M at index 0 and X at index 1.
    ASSERT_EQ(TVXGeometryGetMaterialsCount(copy), 2);
    EXPECT_EQ(*RfStringGetText(TVXMaterialGetName(VXTVX_GeometryGetMaterialAtIndex(copy, 0))), "M");
    // The 1 is the input_set bound to CHANNEL1. Set 0 exists as well, so a lost binding that fell
    // back to the first set would show here.
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUV(TVXGeometryGetBindInfoAtIndex(copy, 0), 2), 1);
    // The element whose symbol no instance names gets a default material.
    EXPECT_FALSE(TVXMaterialGetName(VXTVX_GeometryGetMaterialAtIndex(copy, 1)));
    EXPECT_TRUE(TVXIOColladaContextLogContains(&import.context, "Found an invalid material"));
    EXPECT_FALSE(TVXIOColladaContextLogContains(&import.context, "should already be cached"));
}

TEST(ColladaGeometryImport, ASourceRefusedOnceIsNotTriedByEveryPrimitive) {
    // Many primitives over one texture coordinate source whose count runs past its array.
    const std::string bad =
        "<source id=\"uv\"><float_array id=\"uva\" count=\"2\">0 0</float_array><technique_common>"
        "<accessor source=\"#uva\" count=\"9\" stride=\"2\"><param name=\"S\" type=\"float\"/>"
        "<param name=\"T\" type=\"float\"/></accessor></technique_common></source>";
    std::string primitives;
    for (int i = 0; i < 200; ++i)
        primitives += "<triangles count=\"1\">" + vxtest::vertexInput("g-v", 0) + vxtest::input("TEXCOORD", "uv", 0) +
                      "<p>0 1 2</p></triangles>";
    GeometryImport import(vxtest::library(vxtest::colladaGeometry(
        "g", vxtest::colladaFloatSource("g-pos", vxtest::positions(3), 3) + bad +
                 "<vertices id=\"g-v\"><input semantic=\"POSITION\" source=\"#g-pos\"/></vertices>" + primitives)));
    TVXGeometry* geometry = import.read("g");
    ASSERT_TRUE(geometry);
    // Losing the texture coordinates does not cost an element: all 200 keep their positions and
    // valid indices.
    EXPECT_EQ(TVXMeshGetElementsCount(VXTVX_GeometryGetMesh(geometry)), 200);
    size_t refusals = 0;
    // Each matching entry adds 1. Without a memory of refused sources, every primitive would try
    // the source again and the count would reach 200.
    for (const TVXIOColladaLogEntry& entry : import.context.log)
        refusals += entry.text.find("Invalid source uv") != std::string::npos;
    EXPECT_EQ(refusals, 1u);
}

TEST(ColladaGeometryImport, DoubleSidedExtrasAndBaseSourceLocators) {
    // Normals as a per-primitive input: without the option, the base locators hold the positions only.
    const std::string fixed = vxtest::library(
        "<geometry id=\"g\"><mesh>" + vxtest::colladaFloatSource("g-pos", vxtest::positions(3), 3) +
        vxtest::colladaFloatSource("g-nrm", {0, 0, 1, 0, 0, 1, 0, 0, 1}, 3) +
        "<vertices id=\"g-v\"><input semantic=\"POSITION\" source=\"#g-pos\"/></vertices><triangles count=\"1\">" +
        vxtest::vertexInput("g-v", 0) + vxtest::input("NORMAL", "g-nrm", 0) +
        "<p>0 1 2</p></triangles></mesh><extra><technique profile=\"MAX3D\"><double_sided>1</double_sided>"
        "</technique></extra></geometry>");
    struct Case {
        bool strict, forceNormals;
        bool doubleSided;
        size_t locators;
    };
    // Strict conformance ignores the double_sided extra, so the second case stays single-sided.
    // Forcing morph normals adds the normal source to the base locators, which makes two;
    // strictness does not change that number.
    for (const Case& c : {Case{false, false, true, 1}, Case{true, false, false, 1}, Case{false, true, true, 2}}) {
        SCOPED_TRACE(std::to_string(c.strict) + std::to_string(c.forceNormals));
        GeometryImport import(fixed);
        import.options->set(RfStringCreateWithText(kTVXIOSceneSourceStrictConformance).get(),
                            RfBooleanGetShared(c.strict));
        import.options->set(RfStringCreateWithText(kTVXIOSceneSourceForceMorphNormals).get(),
                            RfBooleanGetShared(c.forceNormals));
        // The fixture's constructor has already read the options, so the two set above take effect
        // only after reading them again, and this has to happen before the geometry is read.
        TVXIOColladaContextReadOptions(&import.context);
        TVXGeometry* geometry = import.read("g");
        ASSERT_TRUE(geometry);
        TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
        ASSERT_EQ(TVXMeshGetElementsCount(mesh), 1);
        EXPECT_EQ(TVXMeshElementGetDoubleSided(VXTVX_MeshGetElementAtIndex(mesh, 0)), c.doubleSided);
        RfArrayRef locators = TVXMeshGetBaseSourceLocators(mesh);
        ASSERT_TRUE(locators);
        EXPECT_EQ(size_t(RfArrayGetCount(locators)), c.locators);
    }
}
