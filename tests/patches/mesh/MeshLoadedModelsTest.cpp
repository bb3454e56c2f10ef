#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "patches/mesh/VXMeshComponentPatches.h"
#include "patches/mesh/VXMeshRenderer.h"
#include "patches/mesh/VXTrivoxLoader.h"
#include "patches/visual/VXClear.h"
#include "platform/Ks/files/KsFileManager.h"
#include "tests/patches/mesh/MeshTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

// The mesh patches over models loaded from files: what they change shows in their own renderer's
// picture only, and the model as loaded draws on unchanged beside them.
namespace {

using vxtest::VisualScene;

class LoadedModels : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

const char* const kDuck = "/usr/share/assimp/models/Collada/duck.dae";

// A scene of two renderers of one loaded model: `left` draws what `change` makes of the model, at
// the left half; the right half draws the model as loaded.
struct TwoRenderers {
    VisualScene scene{64, 64};
    VXTrivoxLoader* loader = nullptr;
    VXMeshRenderer* left = nullptr;
    VXMeshRenderer* right = nullptr;

    TwoRenderers(const std::string& path, VXPatch* change, VXMeshPort* changeIn, VXMeshPort* changeOut) {
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        loader = scene.add<VXTrivoxLoader>();
        loader->inputPath->setStringValue(path);
        left = scene.add<VXMeshRenderer>();
        right = scene.add<VXMeshRenderer>();
        left->inputX->setDoubleValue(-0.5);
        right->inputX->setDoubleValue(0.5);
        if (change) {
            EXPECT_TRUE(scene.root->addSubpatch(change));
            EXPECT_TRUE(scene.root->createConnectionFromPort(loader->outputPort(), changeIn));
            EXPECT_TRUE(scene.root->createConnectionFromPort(changeOut, left->inputMesh));
        } else {
            EXPECT_TRUE(scene.root->createConnectionFromPort(loader->outputPort(), left->inputMesh));
        }
        EXPECT_TRUE(scene.root->createConnectionFromPort(loader->outputPort(), right->inputMesh));
    }
};

// The pixels of the right half, as the model as loaded draws them.
std::vector<vxtest::RGBA> rightHalf(const VisualScene& scene) {
    std::vector<vxtest::RGBA> pixels;
    for (int y = 0; y < 64; y += 2)
        for (int x = 34; x < 64; x += 2) pixels.push_back(scene.pixel(x, y));
    return pixels;
}

bool sameHalves(const std::vector<vxtest::RGBA>& a, const std::vector<vxtest::RGBA>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!vxtest::near(a[i], b[i], 3)) return false;
    return true;
}

Ref<VXImage> greenImage() {
    return meshtest::imageOf(8, 8, [](int, int) { return std::array<uint8_t, 3>{0, 255, 0}; });
}

// The Texture Setter gives its own renderer's model the new picture; the model as loaded keeps its
// file's texture (a red picture) in the other renderer.
TEST_F(LoadedModels, TheTextureSetterChangesOnlyItsOwnRenderersPicture) {
    Ref<VXMeshMaterialSetter> setter = GFNode::make<VXMeshMaterialSetter>();
    setter->inputImage->setImageValue(KsValue(Ref<KsObject>(greenImage())));
    TwoRenderers two(vxtest::fixturePath("collada/textured_quad.dae"), setter.get(), setter->inputMesh,
                     setter->outputMesh);
    ASSERT_TRUE(two.scene.renderer());
    ASSERT_TRUE(two.scene.render());
    EXPECT_TRUE(vxtest::near(two.scene.pixel(16, 32), {0, 255, 0, 255}, 8)) << "the new texture";
    EXPECT_TRUE(vxtest::near(two.scene.pixel(48, 32), {255, 0, 0, 255}, 8)) << "the file's own texture";
    // Later frames and a second texture keep both.
    setter->inputImage->setImageValue(KsValue(Ref<KsObject>(meshtest::imageOf(8, 8, [](int, int) {
        return std::array<uint8_t, 3>{0, 0, 255};
    }))));
    ASSERT_TRUE(two.scene.render(1));
    EXPECT_TRUE(vxtest::near(two.scene.pixel(16, 32), {0, 0, 255, 255}, 8));
    EXPECT_TRUE(vxtest::near(two.scene.pixel(48, 32), {255, 0, 0, 255}, 8));
}

// Replaced positions, normals and colours of a loaded model draw, whether given as rows of three
// or four numbers (the streams hold either four wide).
TEST_F(LoadedModels, ReplacedStreamsOfALoadedModelDraw) {
    struct Case {
        const char* name;
        int32_t component;
        std::vector<std::vector<double>> rows;
        // A pixel inside the left model and its colour, one outside it and still black.
        int x, y;
        vxtest::RGBA inside;
        int outsideX, outsideY;
    };
    const Case cases[] = {
        // The quad's corners (-1, -1) .. (1, 1) normalised to -0.5 .. 0.5: a quad from the middle to
        // the top right corner lands in the left model's top right quarter.
        {"vertices of three",
         VXMeshComponentVertices,
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
         24,
         8,
         {255, 0, 0, 255},
         8,
         24},
        {"vertices of four",
         VXMeshComponentVertices,
         {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}},
         24,
         8,
         {255, 0, 0, 255},
         8,
         24},
        {"normals",
         VXMeshComponentNormals,
         {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
         16,
         32,
         {255, 0, 0, 255},
         40,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXMeshPropertySetter> setter = GFNode::make<VXMeshPropertySetter>();
        setter->inputProperty()->setIndexValue(uint64_t(c.component));
        setter->inputValue->setStructureValue(KsValue(meshtest::rows(c.rows)));
        TwoRenderers two(vxtest::fixturePath("collada/textured_quad.dae"), setter.get(), setter->inputMesh,
                         setter->outputMesh);
        ASSERT_TRUE(two.scene.renderer());
        ASSERT_TRUE(two.scene.render());
        EXPECT_TRUE(vxtest::near(two.scene.pixel(c.x, c.y), c.inside, 8));
        EXPECT_TRUE(vxtest::near(two.scene.pixel(c.outsideX, c.outsideY), {0, 0, 0, 255}, 8));
        EXPECT_TRUE(vxtest::near(two.scene.pixel(48, 32), {255, 0, 0, 255}, 8)) << "the model as loaded";
    }
}

// Colours replace the lit colour of a model without texture (the model of two_meshes.dae) and
// leave its other use alone.
TEST_F(LoadedModels, ReplacedColoursOfALoadedModelDraw) {
    for (int width : {3, 4}) {
        SCOPED_TRACE(width);
        Ref<VXMeshPropertySetter> setter = GFNode::make<VXMeshPropertySetter>();
        setter->inputProperty()->setIndexValue(VXMeshComponentColors);
        std::vector<std::vector<double>> rows(
            9, width == 3 ? std::vector<double>{0, 0, 1} : std::vector<double>{0, 0, 1, 1});
        setter->inputValue->setStructureValue(KsValue(meshtest::rows(rows)));
        TwoRenderers plain(vxtest::fixturePath("collada/two_meshes.dae"), nullptr, nullptr, nullptr);
        ASSERT_TRUE(plain.scene.renderer());
        ASSERT_TRUE(plain.scene.render());
        const vxtest::RGBA before = plain.scene.pixel(12, 44);
        TwoRenderers two(vxtest::fixturePath("collada/two_meshes.dae"), setter.get(), setter->inputMesh,
                         setter->outputMesh);
        ASSERT_TRUE(two.scene.renderer());
        ASSERT_TRUE(two.scene.render());
        const vxtest::RGBA after = two.scene.pixel(12, 44);
        EXPECT_GT(after[2], 64) << "blue";
        EXPECT_LT(after[0], 16);
        EXPECT_LT(after[1], 16);
        EXPECT_FALSE(vxtest::near(before, after, 16));
        EXPECT_TRUE(sameHalves(rightHalf(plain.scene), rightHalf(two.scene))) << "the model as loaded";
    }
}

// The Texture Setter and the Component Setter on a model of another tool: each changes its own
// renderer's picture, and the renderer of the model as loaded draws what it draws alone.
TEST_F(LoadedModels, SettersOnTheDuckChangeOnlyTheirRenderer) {
    if (!std::filesystem::exists(kDuck)) GTEST_SKIP() << kDuck << " is absent (Debian's assimp-testmodels)";
    TwoRenderers alone(kDuck, nullptr, nullptr, nullptr);
    ASSERT_TRUE(alone.scene.renderer());
    ASSERT_TRUE(alone.scene.render());
    const std::vector<vxtest::RGBA> untouched = rightHalf(alone.scene);
    const vxtest::RGBA duck = alone.scene.pixel(16, 32);
    ASSERT_FALSE(vxtest::near(duck, {0, 0, 0, 255}, 8)) << "the duck is drawn";

    Ref<VXMeshMaterialSetter> textures = GFNode::make<VXMeshMaterialSetter>();
    textures->inputImage->setImageValue(KsValue(Ref<KsObject>(greenImage())));
    TwoRenderers textured(kDuck, textures.get(), textures->inputMesh, textures->outputMesh);
    ASSERT_TRUE(textured.scene.renderer());
    ASSERT_TRUE(textured.scene.render());
    const vxtest::RGBA green = textured.scene.pixel(16, 32);
    EXPECT_GT(green[1], 2 * std::max(green[0], green[2])) << "green";
    EXPECT_TRUE(sameHalves(untouched, rightHalf(textured.scene)));

    // Red colours for every vertex of the duck: they modulate its yellow texture to red.
    auto* loaded = dynamic_cast<VXMeshPort*>(alone.loader->outputPort());
    ASSERT_TRUE(loaded && loaded->meshValue() && loaded->meshValue()->sourceGeometry());
    TVXMeshSource* positions = VXTVX_MeshGetSourceWithSemanticAndInputSet(
        VXTVX_GeometryGetMesh(loaded->meshValue()->sourceGeometry()), kTVXMeshSourceSemanticVertex, 0);
    ASSERT_TRUE(positions);
    Ref<VXMeshPropertySetter> colours = GFNode::make<VXMeshPropertySetter>();
    colours->inputProperty()->setIndexValue(VXMeshComponentColors);
    colours->inputValue->setStructureValue(KsValue(
        meshtest::rows(std::vector<std::vector<double>>(size_t(VXTVX_MeshSourceGetCount(positions)), {1, 0, 0, 1}))));
    TwoRenderers moved(kDuck, colours.get(), colours->inputMesh, colours->outputMesh);
    ASSERT_TRUE(moved.scene.renderer());
    ASSERT_TRUE(moved.scene.render());
    const vxtest::RGBA red = moved.scene.pixel(16, 32);
    EXPECT_GT(red[0], 2 * std::max(red[1], red[2])) << "red";
    EXPECT_TRUE(sameHalves(untouched, rightHalf(moved.scene)));
}

}  // namespace

namespace {

// A texture that cannot be decoded costs that texture only: the model draws in its plain colour,
// and the log names the file once.
TEST_F(LoadedModels, AnUndecodableTextureCostsThatTextureOnly) {
    vxtest::TempDir dir;
    std::optional<KsBytes> document = KsFileManager::readFile(vxtest::fixturePath("collada/textured_quad.dae"));
    ASSERT_TRUE(document);
    vxtest::writeFile(dir.str() + "/model.dae", std::string(document->begin(), document->end()));
    vxtest::writeFile(dir.str() + "/textured_quad.png", std::string("\x89PNG\r\n\x1a\n not a picture at all", 30));
    vxtest::LogCapture log;
    TwoRenderers two(dir.str() + "/model.dae", nullptr, nullptr, nullptr);
    ASSERT_TRUE(two.scene.renderer());
    ASSERT_TRUE(two.scene.render());
    ASSERT_TRUE(two.scene.render(1));
    EXPECT_FALSE(vxtest::near(two.scene.pixel(16, 32), {0, 0, 0, 255}, 8)) << "the model is drawn";
    std::string said;
    for (const std::string& line : log.lines()) said += line + "\n";
    EXPECT_EQ(log.countContaining("textured_quad.png cannot be read or decoded"), 1u) << said;
}

}  // namespace
