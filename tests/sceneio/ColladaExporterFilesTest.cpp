/*
 * Feeds COLLADA texts to the importer and checks that they load, are refused or are rewritten as
 * expected. One generator fills ids, references, positions and the unit into a fixed document of a
 * single triangle. Two tests write such texts to a temporary file and go through a scene source;
 * the other two call the decimal comma rewrite and the document model functions directly on
 * strings in memory. A loaded scene is judged by one number, the largest x after flattening.
 */
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXScene.h"
#include "engine/utilities/TVXFlattening.h"
#include "sceneio/collada/TVXIOColladaDocument.h"
#include "sceneio/core/TVXIOSceneSource.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"
#include "tests/support/TestSupport.h"

// Documents as common exporters write them: ids with spaces and XML special characters, ids shared
// by a visual scene and a node, numbers with decimal commas.
namespace {

// A document of one triangle: `geometryID` and `sceneID` as written in their id attributes and
// `geometryURL`, `sceneURL` as written in the references to them; `extraNode` inside the scene.
std::string triangleDocument(const std::string& geometryID, const std::string& geometryURL, const std::string& sceneID,
                             const std::string& sceneURL, const std::string& extraNode = "",
                             const std::string& positions = "0 0 0 1 0 0 0 1 0", const std::string& unit = "1") {
    // The arguments are pasted in as they are, so a caller escapes XML characters itself. The
    // float array declares nine values and the triangle uses indices 0 to 2, so `positions` has to
    // hold nine numbers whatever their decimal sign.
    return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
           "version=\"1.4.1\"><asset><created>2024-01-01T00:00:00Z</created><modified>2024-01-01T00:00:00Z</modified>"
           "<unit meter=\"" +
           unit + "\"/><up_axis>Y_UP</up_axis></asset><library_geometries><geometry id=\"" + geometryID +
           "\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">" + positions +
           "</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"><param name=\"X\" "
           "type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor>"
           "</technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
           "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>"
           "</mesh></geometry></library_geometries><library_visual_scenes><visual_scene id=\"" +
           sceneID + "\">" + extraNode + "<node id=\"n\"><instance_geometry url=\"#" + geometryURL +
           "\"/></node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#" + sceneURL +
           "\"/></scene></COLLADA>";
}

// Null stands for both failures, a source that cannot be created and a scene that cannot be read,
// so callers need just one check.
Ref<TVXScene> load(const std::string& path) {
    Ref<TVXSceneSource> source = TVXSceneSourceCreateWithURL(KsURL::fileURLWithPath(path).get(), nullptr);
    return source ? TVXSceneSourceCreateSceneAtIndex(source.get(), 0, nullptr, nullptr) : nullptr;
}

// The largest x of the flattened scene's positions; -1 without any.
double largestX(TVXScene* scene) {
    // Flattening from the root gathers the geometry through the node hierarchy, so an instance
    // whose reference did not resolve leaves nothing to measure and the result is -1. The test
    // triangles have no negative x, which keeps -1 apart from a real answer.
    Ref<TVXGeometry> flat = VXTVX_CreateFlattenedGeometryFromNodeHierarchy(VXTVX_SceneGetRootNode(scene));
    TVXMesh* mesh = flat ? VXTVX_GeometryGetMesh(flat.get()) : nullptr;
    TVXMeshSource* positions = mesh ? VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, 0, 0) : nullptr;
    if (!positions) return -1;
    double most = -1;
    for (int64_t i = 0; i < VXTVX_MeshSourceGetCount(positions); ++i) {
        TVXVector3 p{};
        TVXMeshSourceGetValueAtIndexAsVector3(positions, &p, i);
        most = std::max(most, double(p.x));
    }
    return most;
}

TEST(ColladaExporterFiles, IdsAsExportersWriteThemResolve) {
    struct Case {
        const char* name;
        std::string text;
        double x;  // the largest x the triangle has
    };
    // The last two rows hold the same numbers, once with commas and once with points, and both
    // must give 2.5. A unit of 0.01 does not scale that result. In the row with the extra node,
    // two elements carry the id "Scene", and the scene reference must still reach the visual
    // scene.
    const Case cases[] = {
        {"spaces in the scene's id", triangleDocument("g", "g", "Array Test 001", "Array Test 001"), 1},
        {"special characters",
         triangleDocument("&quot;&amp;&lt;box&gt;&amp;&quot;", "&quot;&amp;&lt;box&gt;&amp;&quot;", "vs", "vs"), 1},
        {"percent escapes", triangleDocument("my box", "my%20box", "vs", "vs"), 1},
        {"a node with the scene's id", triangleDocument("g", "g", "Scene", "Scene", "<node id=\"Scene\"/>"), 1},
        {"decimal commas", triangleDocument("g", "g", "vs", "vs", "", "0 0 0 2,5 0 0 0 1,25 0", "0,010000"), 2.5},
        {"decimal points", triangleDocument("g", "g", "vs", "vs", "", "0 0 0 2.5 0 0 0 1.25 0", "0.01"), 2.5},
    };
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same path, so every load has to read the file afresh.
        const std::string path = dir.str() + "/model.dae";
        vxtest::writeFile(path, c.text);
        Ref<TVXScene> scene = load(path);
        ASSERT_TRUE(scene);
        EXPECT_NEAR(largestX(scene.get()), c.x, 1e-6);
    }
}

TEST(ColladaExporterFiles, CommasAreReadAsDecimalsOnlyInCommaDocuments) {
    struct Case {
        const char* name;
        std::string text, read;
        bool changed;
    };
    // The unit's comma decides for the whole text. Then a comma between two digits becomes a
    // point, in attributes and in content alike: "2,5 3,0" gives "2.5 3.0". Comments keep theirs,
    // as do "x,1", with a letter before the comma, and "1, 2", with a space after it.
    const Case cases[] = {
        {"a comma unit", "<asset><unit meter=\"0,01\"/></asset><a b=\"1,5\">2,5 3,0<!-- 4,5 --></a>",
         "<asset><unit meter=\"0.01\"/></asset><a b=\"1.5\">2.5 3.0<!-- 4,5 --></a>", true},
        {"names and lists keep commas between other characters", "<unit meter=\"1,0\"/><n name=\"a,b\">x,1 1, 2</n>",
         "<unit meter=\"1.0\"/><n name=\"a,b\">x,1 1, 2</n>", true},
        {"a point unit", "<unit meter=\"0.01\"/><a>2,5</a>", "<unit meter=\"0.01\"/><a>2,5</a>", false},
        {"no unit", "<a>2,5</a>", "<a>2,5</a>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function edits its argument in place, so it gets a copy; in the cases that return
        // false the text must come back untouched.
        std::string text = c.text;
        EXPECT_EQ(TVXIOCOLLADAReadCommaDecimals(&text), c.changed);
        EXPECT_EQ(text, c.read);
    }
}

// Models are used again once their holders are done, and hold nothing of the document before.
TEST(ColladaExporterFiles, DocumentModelsAreReusedEmpty) {
    DAE* first = nullptr;
    {
        TVXIOCOLLADADocumentModel dae = TVXIOCOLLADACreateDocumentModel();
        ASSERT_TRUE(
            TVXIOCOLLADAOpenFromMemory(dae.get(), "file:///vexilo-test/a.dae", triangleDocument("g", "g", "vs", "vs")));
        // Kept as an address to compare after the holder's scope has ended, and not dereferenced
        // there.
        first = dae.get();
    }
    TVXIOCOLLADADocumentModel again = TVXIOCOLLADACreateDocumentModel();
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->getDocCount(), 0);
    // Both opens use the same document address, so this one would meet anything still registered
    // under it.
    EXPECT_TRUE(
        TVXIOCOLLADAOpenFromMemory(again.get(), "file:///vexilo-test/a.dae", triangleDocument("g", "g", "vs", "vs")))
        << "the same document opens again";
}

// The check fails what the load refuses: a document type with entities, an external entity, text
// that does not parse. The same documents without it pass.
TEST(ColladaExporterFiles, TheConsistencyCheckFailsDocumentsTheLoadRefuses) {
    const std::string fine = triangleDocument("g", "g", "vs", "vs");
    // A document type has to stand between the XML declaration and the root element, so the
    // declaration is cut off here and written again in front of each DOCTYPE.
    const std::string body = fine.substr(fine.find("<COLLADA"));
    struct Case {
        const char* name;
        std::string text;
        bool passes;
    };
    // The body refers to none of the declared entities, so declaring them is enough for a refusal.
    const Case cases[] = {
        {"entity bomb",
         "<?xml version=\"1.0\"?><!DOCTYPE COLLADA [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" + body,
         false},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE COLLADA [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + body, false},
        {"cut short", fine.substr(0, fine.size() / 2), false},
        {"whole", fine, true},
    };
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.str() + "/checked.dae";
        vxtest::writeFile(path, c.text);
        Ref<TVXSceneSource> source = TVXSceneSourceCreateWithURL(KsURL::fileURLWithPath(path).get(), nullptr);
        // Creating the source succeeds even for the bad documents; their failure shows only in the
        // check.
        ASSERT_TRUE(source);
        // Holds the status reported last, where -1 means failure. It starts at 0, so a check that
        // reports nothing does not count as a refusal.
        int last = 0;
        TVXIOStatusReporter reporter;
        reporter.info = &last;
        // The lambda captures nothing and reaches `last` through `info`, so `last` has to outlive
        // the check.
        reporter.handler = [](float, int status, KsError*, bool*, void* info) { *static_cast<int*>(info) = status; };
        TVXSceneSourcePerformConsistencyCheck(source.get(), &reporter);
        if (c.passes)
            EXPECT_NE(last, -1);
        else
            EXPECT_EQ(last, -1);
    }
}

}  // namespace
