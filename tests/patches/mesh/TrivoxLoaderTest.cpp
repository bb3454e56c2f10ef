/*
 * Checks the loader that turns COLLADA documents into mesh values. One test renders a fixture file
 * and looks at both pixels and bounds; the others write small documents into a temporary directory
 * and run the loader directly. The output port depends on a switch: it carries a single mesh by
 * default, or a structure of meshes by name when all meshes are wanted. The tests therefore set
 * that switch before loading and cast the port to the type they expect. Failed loads, safe mode,
 * creation from a file and saving are covered as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "patches/mesh/VXMeshRenderer.h"
#include "patches/mesh/VXTrivoxLoader.h"
#include "patches/visual/VXClear.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXStructure.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

using vxtest::VisualScene;

class TrivoxLoader : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// A document whose geometries are one triangle each, all of the given name, each followed by
// `extra` inside the geometry.
std::string trianglesDocument(int count, const std::string& name, const std::string& extra = "") {
    // Ids are numbered (g0, g1 and so on) because the references need them unique, while the names
    // are deliberately equal. Inside a geometry the references form a chain: the triangles point
    // to the vertices, these to the source, and the source's accessor to the float array. Nine
    // floats with a stride of 3 give the three corners (0, 0, 0), (1, 0, 0) and (0, 1, 0).
    std::string geometries, nodes;
    for (int i = 0; i < count; ++i) {
        const std::string id = "g" + std::to_string(i);
        geometries += "<geometry id=\"" + id + "\" name=\"" + name + "\"><mesh><source id=\"" + id +
                      "p\"><float_array id=\"" + id +
                      "a\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array><technique_common><accessor source=\"#" + id +
                      "a\" count=\"3\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" "
                      "type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
                      "<vertices id=\"" +
                      id + "v\"><input semantic=\"POSITION\" source=\"#" + id +
                      "p\"/></vertices><triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#" + id +
                      "v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh>" + extra + "</geometry>";
        // Each geometry is also instantiated by a node, so it belongs to the visual scene and not
        // just to the library.
        nodes += "<node id=\"n" + std::to_string(i) + "\"><instance_geometry url=\"#" + id + "\"/></node>";
    }
    // A count of 0 still gives a complete document with an empty library and an empty scene, which
    // the test of empty files uses.
    return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
           "version=\"1.4.1\"><asset><up_axis>Y_UP</up_axis></asset><library_geometries>" +
           geometries + "</library_geometries><library_visual_scenes><visual_scene id=\"vs\">" + nodes +
           "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene></COLLADA>";
}

// Loads as the loader's run does when its path changed, without a consumer pulling it.
void loadPath(VXTrivoxLoader* loader, const std::string& path) {
    // No graph runs here, so the updated flag is set by hand to make the path count as changed. It
    // is cleared afterwards, or a later run would see a change again.
    loader->inputPath->setStringValue(path);
    loader->inputPath->_setUpdated(true);
    // The run is expected to succeed for missing files too: a failed load shows in the log and on
    // the output, not in the result of execute.
    EXPECT_TRUE(loader->execute(nullptr, 0, KsDictionary()));
    loader->inputPath->_setUpdated(false);
}

// Null can mean two things: the port holds no mesh, or it is the structure port of the all-meshes
// mode, for which the dynamic cast fails.
VXMesh* meshOf(VXTrivoxLoader* loader) {
    auto* port = dynamic_cast<VXMeshPort*>(loader->outputPort());
    return port ? port->meshValue() : nullptr;
}

TEST_F(TrivoxLoader, ADocumentDrawsAsOneNormalisedMesh) {
    VisualScene scene(64, 64);
    // The blue background is what the pixel checks below compare with, so a pixel near blue means
    // that no model was drawn there.
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 1, 1);
    auto* loader = scene.add<VXTrivoxLoader>();
    auto* renderer = scene.add<VXMeshRenderer>();
    ASSERT_TRUE(scene.root->createConnectionFromPort(loader->outputPort(), renderer->inputMesh));
    loader->inputPath->setStringValue(vxtest::fixturePath("collada/two_meshes.dae"));
    ASSERT_TRUE(scene.renderer());
    ASSERT_TRUE(scene.render());
    VXMesh* mesh = meshOf(loader);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->mode(), VXMeshModeEngineGeometry);
    // The two geometries span (0, 0) to (2, 2): halved and centred they fill -0.5 to 0.5.
    std::optional<VXMeshBoundingBox> box = mesh->boundingBox();
    ASSERT_TRUE(box);
    // The longest side of the box is 2, so the scale is 1/2 and the centre (1, 1) moves to the
    // origin: 0 becomes -0.5 and 2 becomes 0.5.
    EXPECT_NEAR(box->min[0], -0.5, 1e-5);
    EXPECT_NEAR(box->max[1], 0.5, 1e-5);
    // The quad's middle, (0.5, 0.5) in the file, lands at (-0.25, -0.25); the corner stays clear.
    EXPECT_FALSE(vxtest::near(scene.pixel(24, 40), {0, 0, 255, 255}, 40)) << "the model is drawn";
    // One unit covers 32 of the 64 pixels, and rows count down from the top. So (-0.25, -0.25) is
    // pixel (32 - 8, 32 + 8) = (24, 40), and pixel (2, 2) lies near (-0.94, 0.94), outside the
    // model.
    EXPECT_TRUE(vxtest::near(scene.pixel(2, 2), {0, 0, 255, 255}));
    // Pixel (60, 4) is at (0.875, 0.875): beyond the normalised edge at 0.5 but within the file's
    // own span of 0 to 2.
    EXPECT_TRUE(vxtest::near(scene.pixel(60, 4), {0, 0, 255, 255})) << "unscaled, the model would reach here";

    // Normalisation off: a copy without transformation, and on again a normalised copy.
    loader->setNormalize(false);
    // No frame is rendered between the switch and this check, so the setter itself has to renew
    // the value on the port.
    ASSERT_TRUE(meshOf(loader));
    EXPECT_NE(meshOf(loader), mesh);
    EXPECT_FALSE(meshOf(loader)->transformation());
    // Without the transformation the box is the file's own again, which reaches 2.
    EXPECT_NEAR(meshOf(loader)->boundingBox()->max[0], 2, 1e-5);
    loader->setNormalize(true);
    ASSERT_TRUE(meshOf(loader)->transformation());
    EXPECT_NEAR(meshOf(loader)->boundingBox()->max[0], 0.5, 1e-5);
}

TEST(TrivoxLoaderFiles, AllMeshesAreKeyedByNameWithRepeatsNumbered) {
    vxtest::TempDir dir;
    struct Case {
        const char* name;
        int count;
        std::vector<std::string> keys;
    };
    // A name that occurs once stays as it is. As soon as it repeats, every holder gets a number,
    // the first one included, so two meshes give "box-0" and "box-1" and no plain "box".
    const Case cases[] = {
        {"one", 1, {"box"}}, {"two", 2, {"box-0", "box-1"}}, {"three", 3, {"box-0", "box-1", "box-2"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.str() + "/" + c.name + ".dae";
        vxtest::writeFile(path, trianglesDocument(c.count, "box"));
        Ref<VXTrivoxLoader> loader = GFNode::make<VXTrivoxLoader>();
        // The switch comes before the load because it decides which kind of port the result goes
        // to.
        loader->setAllMeshes(true);
        loadPath(loader.get(), path);
        auto* port = dynamic_cast<VXStructurePort*>(loader->outputPort());
        ASSERT_TRUE(port);
        VXStructure* meshes = port->structureValue();
        ASSERT_TRUE(meshes);
        // The equal count, together with the lookup of each key below, rules out extra entries
        // under other names.
        ASSERT_EQ(meshes->count(), c.keys.size());
        for (const std::string& key : c.keys) {
            SCOPED_TRACE(key);
            auto* mesh = meshes->memberForKey(key).getIfObject<VXMesh>();
            ASSERT_TRUE(mesh);
            EXPECT_EQ(mesh->mode(), VXMeshModeEngineGeometry);
            // Normalising is on by default, yet meshes in the structure carry no transformation.
            // Scaling each one by its own box would lose their sizes relative to each other.
            EXPECT_FALSE(mesh->transformation());
        }
    }
}

TEST(TrivoxLoaderFiles, MissingAndEmptyFilesLogAndOutputNothing) {
    vxtest::TempDir dir;
    const std::string empty = dir.str() + "/empty.dae";
    // This document can be read but holds no geometry, which is a different outcome from a file
    // that cannot be opened.
    vxtest::writeFile(empty, trianglesDocument(0, "none"));
    struct Case {
        const char* name;
        std::string path;
        const char* logged;
    };
    // A null in the last column marks the case in which a mesh still goes out. An empty path takes
    // the same route as a missing file.
    const Case cases[] = {
        {"missing", dir.str() + "/missing.dae", "Mesh initialization at path"},
        {"no path", "", "Mesh initialization at path"},
        {"empty", empty, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::LogCapture log;
        Ref<VXTrivoxLoader> loader = GFNode::make<VXTrivoxLoader>();
        loadPath(loader.get(), c.path);
        if (c.logged) {
            // The count must be exactly one, so a single failed load may not repeat its message.
            EXPECT_EQ(log.countContaining(c.logged), 1u);
            EXPECT_FALSE(meshOf(loader.get()));
        } else {
            // Nothing to bound: the mesh goes out unscaled, and the load goes on.
            EXPECT_EQ(log.countContaining("Mesh has no bounds"), 1u);
            ASSERT_TRUE(meshOf(loader.get()));
            EXPECT_FALSE(meshOf(loader.get())->transformation());
        }
    }
}

// A composition in safe mode reads documents with strict conformance: the extras of other tools
// (here a double-sided flag) are left unread.
TEST(TrivoxLoaderFiles, SafeModeLoadsWithStrictConformance) {
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/sided.dae";
    vxtest::writeFile(path, trianglesDocument(1, "box",
                                              "<extra><technique profile=\"MAYA\"><double_sided>1</double_sided>"
                                              "</technique></extra>"));
    for (bool safe : {false, true}) {
        SCOPED_TRACE(safe ? "safe mode" : "not safe");
        Ref<VXTrivoxLoader> loader = GFNode::make<VXTrivoxLoader>();
        // The option is placed in the loader's own user info, since there is no composition around
        // it here. It has to be there before the path is loaded, because it affects how the
        // document is read.
        loader->userInfo().set(".options", KsValue(KsDictionary{{"enableSafeMode", KsValue(safe)}}));
        loader->setAllMeshes(true);
        loadPath(loader.get(), path);
        auto* port = dynamic_cast<VXStructurePort*>(loader->outputPort());
        VXStructure* meshes = port ? port->structureValue() : nullptr;
        ASSERT_TRUE(meshes);
        // One geometry has this name, so the key is "box" without a number.
        auto* mesh = meshes->memberForKey("box").getIfObject<VXMesh>();
        ASSERT_TRUE(mesh && mesh->sourceGeometry());
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(VXTVX_GeometryGetMesh(mesh->sourceGeometry()), 0);
        ASSERT_TRUE(element);
        // The flag is written in the extra element alone. It arrives as true when extras are read,
        // and stays false in safe mode.
        EXPECT_EQ(TVXMeshElementGetDoubleSided(element), !safe);
    }
}

TEST(TrivoxLoaderFiles, OnlyDocumentsOfTheSceneFormatInstantiate) {
    vxtest::TempDir dir;
    const std::string model = dir.str() + "/Model.DAE";
    vxtest::writeFile(model, trianglesDocument(1, "box"));
    vxtest::writeFile(dir.str() + "/model.obj", "v 0 0 0\n");
    // The extension is compared without regard to case, so "Model.DAE" counts.
    EXPECT_TRUE(VXTrivoxLoader::canInstantiateWithFile(model));
    // The question is answered from the name: this path need not exist.
    EXPECT_TRUE(VXTrivoxLoader::canInstantiateWithFile("/x/scene.dae"));
    EXPECT_FALSE(VXTrivoxLoader::canInstantiateWithFile(dir.str() + "/model.obj"));
    // Here "dae" is the whole file name and not an extension, so it does not match.
    EXPECT_FALSE(VXTrivoxLoader::canInstantiateWithFile("/x/dae"));
    Ref<VXTrivoxLoader> loader = VXTrivoxLoader::instantiateWithFile(model);
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->inputPath->stringValue(), model);
    // The patch is named after the file, without its directory and extension.
    EXPECT_EQ(*loader->userInfo().findString("name"), "Model");
    // Unlike the question above, creating a loader needs the file to be there, even when the
    // extension fits.
    EXPECT_FALSE(VXTrivoxLoader::instantiateWithFile(dir.str() + "/missing.dae"));
    EXPECT_FALSE(VXTrivoxLoader::instantiateWithFile(dir.str() + "/model.obj"));
}

TEST(TrivoxLoaderFiles, SwitchesAndPathSurviveACompositionFile) {
    Ref<VXTrivoxLoader> loader = GFNode::make<VXTrivoxLoader>();
    loader->setAllMeshes(true);
    loader->setNormalize(false);
    loader->inputPath->setStringValue("/models/ship.dae");
    Ref<VXPatch> loaded = vxtest::throughFile(loader.get());
    auto* back = ksCast<VXTrivoxLoader>(loaded.get());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->allMeshes());
    EXPECT_FALSE(back->normalize());
    EXPECT_EQ(back->inputPath->stringValue(), "/models/ship.dae");
    // The saved switch must also bring back the matching port. If just the flag were restored,
    // connections would meet a mesh port where they expect a structure.
    EXPECT_TRUE(dynamic_cast<VXStructurePort*>(back->outputPort()));
    EXPECT_FALSE(back->portForKey("_outputMesh"));
    // The second trip uses an untouched loader, to show that the defaults (normalise on, all
    // meshes off) survive as well. The temporary reference lives until the end of this statement,
    // so the pointer taken from it stays valid during the call.
    Ref<VXPatch> freshPatch = vxtest::throughFile(GFNode::make<VXTrivoxLoader>().get());
    auto* fresh = ksCast<VXTrivoxLoader>(freshPatch.get());
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->normalize());
    EXPECT_FALSE(fresh->allMeshes());
    EXPECT_TRUE(dynamic_cast<VXMeshPort*>(fresh->outputPort()));
}

}  // namespace
