/*
 * Checks the mesh creator patch from its ports to the pixels: which inputs each mode offers, what
 * survives a save and load, which mesh execute() leaves on outputMesh, and how that mesh draws.
 * The first tests make a bare patch with GFNode::make and drive it directly, with no scene. The
 * drawing tests put it in a VisualScene, connect outputMesh to a renderer's inputMesh and read
 * pixels or the log. Mode comes first throughout, because setMode adds and removes ports and the
 * accessor of an absent port gives null.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "patches/mesh/VXMeshCreator.h"
#include "patches/mesh/VXMeshRenderer.h"
#include "patches/visual/VXClear.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXStructure.h"
#include "streams/VXStream.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/mesh/MeshTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using vxtest::RGBA;
using vxtest::VisualScene;

// The candidates that optionalInputs looks for. A port whose key is not in this list goes unseen
// by the set comparisons below; inputVertices is left out because it stays through the mode
// changes and is checked by itself.
const std::set<std::string> kOptional = {"inputColors",      "inputNormals",   "inputIndices", "inputTexcoords",
                                         "inputTexture",     "inputPointSize", "inputVolume",  "inputSliceWidth",
                                         "inputSliceHeight", "inputSliceDepth"};

// Asks the patch for each candidate key and keeps those that answer, so the result shows the ports
// as they are now. Being a set, it compares without regard to the order in which ports were added.
std::set<std::string> optionalInputs(const VXMeshCreator* creator) {
    std::set<std::string> present;
    for (const std::string& key : kOptional)
        if (creator->portForKey(key)) present.insert(key);
    return present;
}

using meshtest::rows;

// The optional inputs of a new patch and of triangles. Line strips have these and a point size.
const std::set<std::string> kSurface = {"inputColors", "inputNormals", "inputIndices", "inputTexcoords",
                                        "inputTexture"};

// Applies each list of modes in order to one new patch and compares the ports left at the end, so
// a case with two modes tests the change between them and not just the final mode.
TEST(MeshCreator, ModesReshapeTheInputs) {
    struct Case {
        const char* name;
        std::vector<int32_t> modes;
        std::set<std::string> inputs;
    };
    // The texture port depends on the way into point sprites. Coming from the default mode it is
    // kept, but coming from volume, which has none, it is not created, so the last case expects
    // three inputs where the direct one expects four.
    const Case cases[] = {
        {"new patch", {}, kSurface},
        {"triangles", {VXMeshModeTriangles}, kSurface},
        {"line strip",
         {VXMeshModeLineStrip},
         [] {
             auto s = kSurface;
             s.insert("inputPointSize");
             return s;
         }()},
        {"point sprites keep the texture",
         {VXMeshModePointSprites},
         {"inputColors", "inputNormals", "inputTexture", "inputPointSize"}},
        {"volume",
         {VXMeshModeVolume},
         {"inputVolume", "inputTexcoords", "inputSliceWidth", "inputSliceHeight", "inputSliceDepth"}},
        {"volume then triangles", {VXMeshModeVolume, VXMeshModeTriangles}, kSurface},
        {"point sprites then line strip",
         {VXMeshModePointSprites, VXMeshModeLineStrip},
         [] {
             // Point sprites drop the indices and texture coordinates, so this change has to bring
             // both back while the point size stays.
             auto s = kSurface;
             s.insert("inputPointSize");
             return s;
         }()},
        {"volume then point sprites",
         {VXMeshModeVolume, VXMeshModePointSprites},
         {"inputColors", "inputNormals", "inputPointSize"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXMeshCreator> creator = GFNode::make<VXMeshCreator>();
        ASSERT_TRUE(creator);
        EXPECT_TRUE(creator->inputVertices);
        for (int32_t mode : c.modes) creator->setMode(mode);
        // A patch whose mode was never set reports triangle strip.
        EXPECT_EQ(creator->mode(), c.modes.empty() ? VXMeshModeTriangleStrip : c.modes.back());
        EXPECT_EQ(optionalInputs(creator.get()), c.inputs);
        // Null in modes without a point size, such as triangles, so the default of 1 and the
        // minimum of 0.1 are checked only where the port exists.
        if (VXNumberPort* size = creator->inputPointSize()) {
            EXPECT_EQ(size->doubleValue(), 1.0);
            EXPECT_EQ(size->minDoubleValue(), 0.1);
        }
    }
}

TEST(MeshCreator, SettingTheSameModeKeepsEveryPort) {
    Ref<VXMeshCreator> creator = GFNode::make<VXMeshCreator>();
    creator->setMode(VXMeshModePointSprites);
    VXNumberPort* size = creator->inputPointSize();
    VXImagePort* texture = creator->inputTexture();
    // 7 differs from the default of 1, so a port that was removed and made again would show even
    // if it landed at the same address.
    size->setDoubleValue(7);
    creator->setMode(VXMeshModePointSprites);
    EXPECT_EQ(creator->inputPointSize(), size);
    EXPECT_EQ(creator->inputTexture(), texture);
    EXPECT_EQ(size->doubleValue(), 7);
}

TEST(MeshCreator, ModeAndPointSizeAreSavedInTheComposition) {
    std::optional<KsDictionary> attributes = VXPatchRegistry::patchManager()->nodeAttributesWithName("VXMeshCreator");
    ASSERT_TRUE(attributes);
    ASSERT_TRUE(attributes->findString("name"));
    EXPECT_EQ(*attributes->findString("name"), "Mesh Creator");

    Ref<VXMeshCreator> sprites = GFNode::make<VXMeshCreator>();
    sprites->setMode(VXMeshModePointSprites);
    sprites->inputPointSize()->setDoubleValue(6.5);
    // The returned reference owns the loaded patch; the cast pointer below only borrows it.
    Ref<VXPatch> loaded = vxtest::throughFile(sprites.get());
    auto* back = ksCast<VXMeshCreator>(loaded.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mode(), VXMeshModePointSprites);
    ASSERT_TRUE(back->inputPointSize());
    // 6.5 is not the default, so this fails if loading recreates the port from the mode but loses
    // its saved value.
    EXPECT_EQ(back->inputPointSize()->doubleValue(), 6.5);
    EXPECT_EQ(optionalInputs(back), optionalInputs(sprites.get()));

    Ref<VXMeshCreator> volume = GFNode::make<VXMeshCreator>();
    volume->setMode(VXMeshModeVolume);
    Ref<VXPatch> loadedVolume = vxtest::throughFile(volume.get());
    auto* volumeBack = ksCast<VXMeshCreator>(loadedVolume.get());
    ASSERT_TRUE(volumeBack);
    EXPECT_EQ(volumeBack->mode(), VXMeshModeVolume);
    EXPECT_EQ(optionalInputs(volumeBack), optionalInputs(volume.get()));
}

// A saved mode the patch does not know leaves it in its first mode and says so once.
TEST(MeshCreator, AnUnknownSavedModeIsReportedOnce) {
    // The temporary patch lives to the end of this statement, long enough to be described. Each
    // case below edits a copy of the result.
    std::optional<KsDictionary> saved = VXPatchToComposition(GFNode::make<VXMeshCreator>().get());
    ASSERT_TRUE(saved);
    const KsValue* root = saved->find("rootPatch");
    ASSERT_TRUE(root && root->getIfDictionary() && root->getIfDictionary()->findDict("state"));
    // 99 and -1 are numbers that name no mode and "strip" has the wrong type. 2 is the control: a
    // known mode, which must load without a warning.
    struct Case {
        KsValue mode;
        size_t warnings;
    } cases[] = {{KsValue(99), 1}, {KsValue(-1), 1}, {KsValue("strip"), 1}, {KsValue(2), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.description());
        KsDictionary rootPatch = *root->getIfDictionary();
        KsDictionary state = *rootPatch.findDict("state");
        state.set("mode", c.mode);
        // The state was copied out, so the change has to be put back level by level: state into
        // rootPatch, then rootPatch into the composition.
        rootPatch.set("state", state);
        KsDictionary composition = *saved;
        composition.set("rootPatch", rootPatch);
        vxtest::TempDir dir;
        ASSERT_TRUE(VXCompositionToFile(&composition, dir.str() + "/mode.vxc"));
        std::optional<KsDictionary> loaded = VXCompositionFromFile(dir.str() + "/mode.vxc");
        ASSERT_TRUE(loaded);
        // Starts after the file has been written and read, so the count covers the building of the
        // patch and not the file work.
        vxtest::LogCapture log;
        Ref<VXPatch> patch = VXPatchFromComposition(&*loaded);
        auto* back = ksCast<VXMeshCreator>(patch.get());
        ASSERT_TRUE(back);
        EXPECT_EQ(log.countContaining("Unknown mesh mode"), c.warnings);
        if (c.warnings) {
            EXPECT_EQ(back->mode(), VXMeshModeTriangleStrip);
            EXPECT_TRUE(log.containsText("Unknown mesh mode " + c.mode.description())) << log.lines().front();
        }
    }
}

TEST(MeshCreator, BuildsTheMeshFromItsInputs) {
    Ref<VXMeshCreator> creator = GFNode::make<VXMeshCreator>();
    creator->setMode(VXMeshModeTriangles);
    KsDictionary none;
    // Without vertices there is no mesh.
    EXPECT_TRUE(creator->execute(nullptr, 0, none));
    // Execution succeeds even so: missing vertices give a null output, not an error.
    EXPECT_FALSE(creator->outputMesh->meshValue());

    creator->inputVertices->setStructureValue(KsValue(rows({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})));
    // Colours are given but empty, while indices are never set. Both must end as null components.
    creator->inputColors()->setStructureValue(KsValue(rows({})));
    creator->inputNormals()->setStructureValue(KsValue(rows({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}})));
    EXPECT_TRUE(creator->execute(nullptr, 0, none));
    // A plain pointer to the port's current mesh. The checks after later executions fetch it
    // again, since the output may have been replaced.
    VXMesh* mesh = creator->outputMesh->meshValue();
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->mode(), VXMeshModeTriangles);
    EXPECT_FALSE(mesh->component(VXMeshComponentVertices).isNull());
    EXPECT_TRUE(mesh->component(VXMeshComponentColors).isNull()) << "an empty colour structure adds nothing";
    EXPECT_FALSE(mesh->component(VXMeshComponentNormals).isNull());
    EXPECT_TRUE(mesh->component(VXMeshComponentIndices).isNull());

    // An empty vertex structure still makes a mesh.
    creator->inputVertices->setStructureValue(KsValue(rows({})));
    EXPECT_TRUE(creator->execute(nullptr, 0, none));
    EXPECT_TRUE(creator->outputMesh->meshValue());

    creator->setMode(VXMeshModePointSprites);
    // This port exists only after the mode change above. The empty vertices set earlier still
    // stand, and they are enough for a mesh.
    creator->inputPointSize()->setDoubleValue(3);
    EXPECT_TRUE(creator->execute(nullptr, 0, none));
    ASSERT_TRUE(creator->outputMesh->meshValue());
    EXPECT_EQ(creator->outputMesh->meshValue()->pointSize(), 3.0f);
}

TEST(MeshCreator, VolumeGoesIntoTextureZeroWithItsSliceSizes) {
    Ref<VXMeshCreator> creator = GFNode::make<VXMeshCreator>();
    creator->setMode(VXMeshModeVolume);
    // With no texture input in this mode, the texture found in slot 0 below has to come from the
    // volume.
    EXPECT_FALSE(creator->inputTexture());
    creator->inputVertices->setStructureValue(KsValue(rows({{0, 0, 0}})));
    // Eight rows of one number fill the slices exactly: 2 * 2 * 2 = 8.
    creator->inputVolume()->setStructureValue(KsValue(rows({{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}})));
    creator->inputSlice(0)->setIndexValue(2);
    creator->inputSlice(1)->setIndexValue(2);
    creator->inputSlice(2)->setIndexValue(2);
    KsDictionary none;
    EXPECT_TRUE(creator->execute(nullptr, 0, none));
    VXMesh* mesh = creator->outputMesh->meshValue();
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->texture(0));
    EXPECT_EQ(mesh->volumeWidth(), 2u);
    EXPECT_EQ(mesh->volumeHeight(), 2u);
    EXPECT_EQ(mesh->volumeDepth(), 2u);
}

// Groups the tests that render; the GL check runs before each of them.
class MeshCreatorDrawing : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// A triangle built by the creator from structures reaches the renderer through a connection and
// covers the middle of the view and none of its corners; indices pick its three vertices out of
// four, the fourth lying off screen.
TEST_F(MeshCreatorDrawing, ACreatedMeshIsDrawnByTheRenderer) {
    struct Case {
        const char* name;
        bool indexed;
        bool fourWide;  // a stream of four floats a vertex, the fourth 0, as kernels give them
    };
    for (const Case c : {Case{"in order", false, false}, Case{"indexed", true, false},
                         Case{"four wide", false, true}}) {
        SCOPED_TRACE(c.name);
        VisualScene scene(64, 64);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* creator = scene.add<VXMeshCreator>();
        creator->setMode(VXMeshModeTriangles);
        if (c.indexed) {
            creator->inputVertices->setStructureValue(
                KsValue(rows({{5, 5, 0}, {-0.5, -0.4, 0}, {0.5, -0.4, 0}, {0, 0.5, 0}})));
            // Indices count from zero, so 1, 2 and 3 skip the vertex at (5, 5).
            creator->inputIndices()->setStructureValue(KsValue(rows({{1}, {2}, {3}})));
        } else if (c.fourWide) {
            // Twelve floats at four a vertex make three vertices. The triangle must land where the
            // others do, so the trailing 0 cannot be taken as a homogeneous w.
            creator->inputVertices->setStructureValue(KsValue(meshtest::streamOf<float>(
                {-0.5f, -0.4f, 0, 0, 0.5f, -0.4f, 0, 0, 0, 0.5f, 0, 0}, 4, kVXArrayTypeFloat)));
        } else {
            creator->inputVertices->setStructureValue(KsValue(rows({{-0.5, -0.4, 0}, {0.5, -0.4, 0}, {0, 0.5, 0}})));
        }
        auto* renderer = scene.add<VXMeshRenderer>();
        renderer->inputColor->setRGBA(1, 0, 0, 1);
        ASSERT_TRUE(scene.root->createConnectionFromPort(creator->outputMesh, renderer->inputMesh));
        ASSERT_TRUE(scene.renderer());
        ASSERT_TRUE(scene.render());
        // With the view running from -1 to 1, this pixel lies about 0.05 from the centre, well
        // inside a triangle that spans -0.4 to 0.5 in height.
        EXPECT_TRUE(vxtest::near(scene.pixel(32, 30), RGBA{255, 0, 0, 255}, 2));
        EXPECT_TRUE(vxtest::near(scene.pixel(2, 2), RGBA{0, 0, 0, 255}, 2));
        EXPECT_TRUE(vxtest::near(scene.pixel(61, 61), RGBA{0, 0, 0, 255}, 2));
    }
}

// Index structures are numbers: a fraction, a negative value or one past the vertices names no
// vertex, and the draw is refused with a log instead of reading outside the arrays.
TEST_F(MeshCreatorDrawing, IndicesThatNameNoVertexAreRefused) {
    // Three vertices allow indices 0 to 2. Only the last index is wrong in each set; cutting 1.5
    // down to 1 would hide the mistake.
    const std::vector<std::vector<double>> bad[] = {{{0}, {1}, {1.5}}, {{0}, {1}, {-1}}, {{0}, {1}, {3}}};
    for (const auto& indices : bad) {
        SCOPED_TRACE(indices[2][0]);
        vxtest::LogCapture log;
        VisualScene scene(16, 16);
        auto* creator = scene.add<VXMeshCreator>();
        creator->setMode(VXMeshModeTriangles);
        creator->inputVertices->setStructureValue(KsValue(rows({{-0.5, -0.4, 0}, {0.5, -0.4, 0}, {0, 0.5, 0}})));
        creator->inputIndices()->setStructureValue(KsValue(rows(indices)));
        auto* renderer = scene.add<VXMeshRenderer>();
        ASSERT_TRUE(scene.root->createConnectionFromPort(creator->outputMesh, renderer->inputMesh));
        ASSERT_TRUE(scene.renderer());
        // Setting up the renderer succeeds; it is the drawing that reports the failure to its
        // caller.
        EXPECT_FALSE(scene.render());
        EXPECT_TRUE(log.containsText("Invalid Mesh"));
    }
}

}  // namespace
