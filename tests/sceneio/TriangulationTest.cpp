/*
 * Tests the conversion of <polylist> and <polygons> into <triangles> inside a COLLADA mesh. Each
 * test passes primitives as XML to `triangulate`, which wraps them in a mesh document, runs the
 * polylist conditioner and then the polygons conditioner on the same model, and reads back the
 * resulting triangles. The tests then compare indices, counts, materials and inputs, and check in
 * most cases that no source primitive is left. The inputs at offsets 0 and 1 set the stride of the
 * index lists, so a corner is one index or a pair.
 */
#include <gtest/gtest.h>

#include "platform/Ks/files/KsUserDefaults.h"
#include "sceneio/conditioners/Polygons2Triangles.h"
#include "sceneio/conditioners/Polylist2Triangles.h"
#include "sceneio/core/TVXIOLog.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

using namespace ColladaDOM141;
using vxtest::ColladaFixture;

namespace {

// A mesh of seven positions whose <vertices> is "v", with the given primitives.
std::string meshDocument(const std::string& primitives) {
    // 21 numbers at three per entry give seven positions, so vertex indices run from 0 to 6. The
    // normals reuse the same numbers, as the tests compare indices and not coordinates.
    std::vector<double> positions;
    for (int i = 0; i < 21; ++i) positions.push_back(i);
    return vxtest::colladaDocument("<library_geometries>" +
                                   vxtest::colladaGeometry("g", vxtest::colladaFloatSource("pos", positions, 3) +
                                                                    vxtest::colladaFloatSource("nrm", positions, 3) +
                                                                    "<vertices id=\"v\"><input semantic=\"POSITION\" "
                                                                    "source=\"#pos\"/></vertices>" +
                                                                    primitives) +
                                   "</library_geometries>");
}

// Used alone it makes a stride of 1. Together with `kNormal` the stride is 2, and <p> then reads
// as vertex, normal, vertex, normal.
const char* const kVertex = "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>";
const char* const kNormal = "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/>";

// The three vectors run in parallel, with one entry for each <triangles> in mesh order.
struct Triangulated {
    std::vector<std::string> materials;
    std::vector<uint64_t> counts;
    std::vector<std::vector<uint64_t>> ps;
    // Summed over all <triangles> of the mesh, not kept per element.
    size_t inputs = 0;
    size_t remaining = 0;  // polylists and polygons left
};

Triangulated triangulate(const std::string& primitives) {
    ColladaFixture f(meshDocument(primitives));
    EXPECT_NE(f.root(), nullptr);
    Polylist2Triangles lists;
    lists.setDAE(f.dae());
    // The polylist conditioner needs `init` between `setDAE` and `execute`; the polygons one is
    // run without it.
    EXPECT_TRUE(lists.init());
    EXPECT_EQ(lists.execute(), 0);
    Polygons2Triangles polygons;
    polygons.setDAE(f.dae());
    EXPECT_EQ(polygons.execute(), 0);
    Triangulated t;
    domMesh* mesh = f.byID<domGeometry>("g")->getMesh();
    // Also picks up <triangles> that the document held before the conversion.
    for (size_t i = 0; i < mesh->getTriangles_array().getCount(); ++i) {
        domTriangles* tri = mesh->getTriangles_array()[i];
        // A missing material attribute comes back as null and is stored as an empty string,
        // because a std::string must not be built from null.
        t.materials.push_back(tri->getMaterial() ? tri->getMaterial() : "");
        t.counts.push_back(tri->getCount());
        t.ps.push_back(vxtest::pValues(tri->getP()));
        t.inputs += tri->getInput_array().getCount();
    }
    // Zero shows that the converted primitives were removed from the mesh and not left beside
    // their triangles.
    t.remaining = mesh->getPolylist_array().getCount() + mesh->getPolygons_array().getCount();
    return t;
}

}  // namespace

// A polygon with n corners gives n - 2 triangles that share its first corner. For vcount "4 3" the
// corners 0 1 2 3 become 0 1 2 and 0 2 3, and 4 5 6 stays as it is, which makes 3 triangles.
TEST(Triangulation, PolylistsBecomeFansAroundTheirFirstVertex) {
    struct Case {
        const char* name;
        std::string primitives;
        // With two inputs the fan repeats whole pairs, so "0 9" opens both triangles. Polygons of
        // 2 and 1 corners give no triangle but still use up three indices, so the next one starts
        // at 3.
        std::vector<uint64_t> p;
        // Counts triangles actually written. For vcount "3 5" with six indices, only three are
        // left for the five corners, so the count is 1. The value 4294967295 is -1 as a signed
        // 32-bit number and also ends the conversion, so the 3 after it is not converted.
        uint64_t count;
    } cases[] = {
        {"one input",
         std::string("<polylist count=\"2\">") + kVertex + "<vcount>4 3</vcount><p>0 1 2 3 4 5 6</p></polylist>",
         {0, 1, 2, 0, 2, 3, 4, 5, 6},
         3},
        {"pairs copied as groups",
         std::string("<polylist count=\"1\">") + kVertex + kNormal +
             "<vcount>4</vcount><p>0 9 1 8 2 7 3 6</p></polylist>",
         {0, 9, 1, 8, 2, 7, 0, 9, 2, 7, 3, 6},
         2},
        {"short polygons advance without a triangle",
         std::string("<polylist count=\"3\">") + kVertex + "<vcount>2 1 3</vcount><p>0 1 2 3 4 5</p></polylist>",
         {3, 4, 5},
         1},
        {"vcount without values",
         std::string("<polylist count=\"0\">") + kVertex + "<vcount></vcount><p>0 1 2</p></polylist>",
         {},
         0},
        {"no vcount", std::string("<polylist count=\"1\">") + kVertex + "<p>0 1 2</p></polylist>", {}, 0},
        {"polygons past the p stop there",
         std::string("<polylist count=\"2\">") + kVertex + "<vcount>3 5</vcount><p>0 1 2 3 4 5</p></polylist>",
         {0, 1, 2},
         1},
        {"a negative vcount stops there",
         std::string("<polylist count=\"2\">") + kVertex +
             "<vcount>3 4294967295 3</vcount><p>0 1 2 3 4 5</p></polylist>",
         {0, 1, 2},
         1},
    };
    for (const Case& c : cases) {
        Triangulated t = triangulate(c.primitives);
        // Even a polylist that yields nothing is replaced by one <triangles>, with an empty index
        // list and a count of 0.
        ASSERT_EQ(t.ps.size(), 1u) << c.name;
        EXPECT_EQ(t.ps[0], c.p) << c.name;
        EXPECT_EQ(t.counts[0], c.count) << c.name;
        EXPECT_EQ(t.remaining, 0u) << c.name;
    }
}

// At stride 2 the second <p> has three values and is dropped. The square gives two triangles and
// the last plain <p> one, hence 3. The <ph> adds nothing: neither its hole nor its outer outline
// appears in the result.
TEST(Triangulation, PolygonsDropPsThatAreNoMultipleOfTheStrideAndTheirHoles) {
    Triangulated t = triangulate(std::string("<polygons count=\"4\" material=\"m\">") + kVertex + kNormal +
                                 "<p>0 0 1 1 2 2 3 3</p><p>0 0 1</p><p>4 4 5 5 6 6</p>"
                                 "<ph><p>0 0 1 1 2 2</p><h>3 3 4 4 5 5</h></ph></polygons>");
    ASSERT_EQ(t.ps.size(), 1u);
    EXPECT_EQ(t.ps[0], (std::vector<uint64_t>{0, 0, 1, 1, 2, 2, 0, 0, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}));
    EXPECT_EQ(t.counts[0], 3u);
    EXPECT_EQ(t.materials[0], "m");
    // All polygons of the element share one <triangles>, so its two inputs are copied once.
    EXPECT_EQ(t.inputs, 2u);
    EXPECT_EQ(t.remaining, 0u);
}

TEST(Triangulation, EachPolylistKeepsItsMaterialAndInputs) {
    Triangulated t =
        triangulate(std::string("<polylist count=\"1\" material=\"red\" name=\"a\">") + kVertex + kNormal +
                    "<vcount>3</vcount><p>0 0 1 1 2 2</p><extra/></polylist>" +
                    "<polylist count=\"1\" material=\"blue\">" + kVertex + "<vcount>3</vcount><p>4 5 6</p></polylist>" +
                    "<triangles count=\"1\">" + kVertex + "<p>0 1 2</p></triangles>");
    ASSERT_EQ(t.ps.size(), 3u);
    // The existing <triangles> comes first although it is last in the document, since the
    // converted ones are appended behind it in their own order. Its missing material reads as an
    // empty string.
    EXPECT_EQ(t.materials, (std::vector<std::string>{"", "red", "blue"}));
    EXPECT_EQ(t.ps[1], (std::vector<uint64_t>{0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(t.ps[2], (std::vector<uint64_t>{4, 5, 6}));
    EXPECT_EQ(t.inputs, 1u + 2u + 1u);
    EXPECT_EQ(t.remaining, 0u);
}

// Polygons are numbered from 0, so the message names the second one: it wants five corners where
// three indices remain.
TEST(Triangulation, APolylistThatDoesNotFitIsReportedWhenWarningsAreOn) {
    KsUserDefaults::standard().setValue("TVXIOEnableLogging", KsValue(true));
    TVXIOResetLogSwitchesForTesting();
    vxtest::SystemLog log;
    triangulate(std::string("<polylist count=\"2\">") + kVertex + "<vcount>3 5</vcount><p>0 1 2 3 4 5</p></polylist>");
    EXPECT_TRUE(
        log.contains("Kemova IO: warning, Polygon 1 of a <polylist> does not fit in its <p>, ignoring the rest"));
    // Cleanup is done by hand at the end of the test, so the checks above it must stay EXPECTs. An
    // ASSERT would return early and leave logging on for later tests.
    KsUserDefaults::standard().removeValue("TVXIOEnableLogging");
    TVXIOResetLogSwitchesForTesting();
}
