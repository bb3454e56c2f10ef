/*
 * Runs the condition tool as a separate command on small COLLADA files and judges it by its exit
 * status, its printed text and the document it writes. One test sends a mesh of mixed primitives
 * through two option sets, compares the two results as text, then loads one of them to check its
 * indices. The other sends faulty input and expects a different exit status for each kind of
 * fault.
 */
#include <gtest/gtest.h>

#include "tests/sceneio/support/SceneIOTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace ColladaDOM141;

namespace {

// A mesh of every primitive kind, its inputs on separate offsets, with a skin.
std::string mixedDocument() {
    // Offset 0 carries the position index and offset 1 the normal index, so the numbers in a p
    // element are read in pairs: the polylist's 4 + 3 corners take 14 numbers. The seven
    // primitives use twelve distinct pairs between them, and the expected vertex count rests on
    // that.
    const std::string in = vxtest::vertexInput("g-v", 0) + vxtest::input("NORMAL", "g-nrm", 1);
    return vxtest::library(
        vxtest::geometry("g", 6,
                         "<polylist count=\"2\" material=\"m\">" + in +
                             "<vcount>4 3</vcount><p>0 0 1 0 2 1 3 1 3 1 4 0 5 0</p></polylist>"
                             "<polygons count=\"1\">" +
                             in + "<p>5 1 4 1 3 0 2 0</p></polygons><tristrips count=\"1\">" + in +
                             "<p>0 0 1 0 2 0 3 0</p></tristrips><trifans count=\"1\">" + in +
                             "<p>0 1 1 1 2 1</p></trifans><lines count=\"1\">" + in +
                             "<p>0 0 5 1</p></lines><linestrips count=\"1\">" + in + "<p>1 0 2 0 3 0</p></linestrips>" +
                             vxtest::triangles(in, "0 0 2 1 4 0", 1)),
        "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_geometry url=\"#g\"/></node>"
        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene>");
}

// Standard error is folded into standard output, so error messages reach `output` as well. The
// result is compared with the tool's exit status.
int run(const std::string& arguments, std::string* output = nullptr) {
    return vxtest::runCommand(std::string(VX_COLLADA_CONDITION_TOOL) + " " + arguments + " 2>&1", output);
}

}  // namespace

TEST(ConditionTool, WritesADocumentOfSingleIndexedTrianglesStripsFansAndLines) {
    vxtest::TempDir dir;
    const std::string in = dir.str() + "/mixed.dae";
    vxtest::writeFile(in, mixedDocument());
    ASSERT_EQ(run("--check " + in + " " + dir.str() + "/fixed.dae"), 0);
    ASSERT_EQ(run("--generic " + in + " " + dir.str() + "/generic.dae"), 0);
    const std::string fixed = vxtest::readFile(dir.str() + "/fixed.dae");
    // Both option sets have to give the same text, so the checks below on the first result hold
    // for the second too.
    EXPECT_EQ(fixed, vxtest::readFile(dir.str() + "/generic.dae"));

    vxtest::ColladaFixture out(fixed);
    ASSERT_NE(out.root(), nullptr);
    domMesh* mesh = out.byID<domGeometry>("g")->getMesh();
    EXPECT_EQ(mesh->getPolylist_array().getCount(), 0u);
    EXPECT_EQ(mesh->getPolygons_array().getCount(), 0u);
    EXPECT_EQ(mesh->getTriangles_array().getCount(), 3u);
    uint64_t largest = 0;
    for (domInputLocalOffset* input : out.dae()->getDatabase()->typeLookup<domInputLocalOffset>())
        EXPECT_EQ(input->getOffset(), 0u);
    for (domP* p : out.dae()->getDatabase()->typeLookup<domP>())
        for (uint64_t v : vxtest::pValues(p)) largest = std::max(largest, v);
    // The twelve distinct pairs are numbered 0 to 11, so `largest` is 11 and n is 12. The loop
    // above reads each p element in the document, lines and strips included, because any of them
    // may hold the highest index.
    const uint64_t n = mesh->getSource_array()[0]->getTechnique_common()->getAccessor()->getCount();
    EXPECT_EQ(largest + 1, n) << "one index per vertex, every vertex used";
    for (size_t i = 0; i < mesh->getSource_array().getCount(); ++i)
        EXPECT_EQ(mesh->getSource_array()[i]->getTechnique_common()->getAccessor()->getCount(), n);
    // New vertices are numbered by first use, kinds in the order triangles, tristrips, trifans,
    // polygons, polylist: (0,0) (2,1) (4,0) are 0 1 2, the strip adds (1,0) (2,0) (3,0) as 3 4 5, the
    // fan (0,1) (1,1) as 6 7, the polygon (5,1) (4,1) as 8 9. The polylist's (0,0) (1,0) (2,1) (3,1)
    // and (3,1) (4,0) (5,0) so become 0 3 1 10 and 10 2 11, triangulated as fans.
    EXPECT_EQ(vxtest::pValues(mesh->getTriangles_array()[1]->getP()),
              (std::vector<uint64_t>{0, 3, 1, 0, 1, 10, 10, 2, 11}));
    // The strip already made (3,0) and (2,0) into 5 and 4, so the polygon reads 8 9 5 4 and fans
    // out from its first corner. It comes after the polylist in the array although its vertices
    // were numbered earlier.
    EXPECT_EQ(vxtest::pValues(mesh->getTriangles_array()[2]->getP()), (std::vector<uint64_t>{8, 9, 5, 8, 5, 4}));
    EXPECT_EQ(mesh->getTriangles_array()[1]->getCount(), 3u);
    EXPECT_EQ(std::string(mesh->getTriangles_array()[1]->getMaterial()), "m");
}

TEST(ConditionTool, ReportsDetailedErrorsAndFailures) {
    vxtest::TempDir dir;
    const std::string in = dir.str() + "/broken.dae";
    vxtest::writeFile(
        in, vxtest::library(vxtest::geometry("g", 3, vxtest::triangles(vxtest::vertexInput("g-v", 0), "0 1 2 0", 2))));
    std::string output;
    // Two triangles with one input need 2 * 3 * 1 = 6 indices and the p element holds 4. Status 2
    // stands for a readable document that fails the check, status 1 below for one cut off inside
    // its root tag.
    EXPECT_EQ(run("--check " + in + " " + dir.str() + "/out.dae", &output), 2);
    EXPECT_EQ(output, "1001 p g The number of elements in the <p> tag (4) should be 6.\n");
    vxtest::writeFile(in, "<COLLADA");
    EXPECT_EQ(run(in + " " + dir.str() + "/out.dae"), 1);
}
