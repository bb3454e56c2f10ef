/*
 * Runs the patches that read, replace and transform the parts of a mesh. Most tests set input
 * ports by hand, call execute() and read the output port, with a null context where no drawing is
 * involved. A mesh given to a patch must stay as it was, so the tests keep the input and compare
 * it, often by pointer, with the output. Tests that need a graphics context take it from a
 * VisualScene, and one of them joins the patches into a composition and checks pixels. The last
 * test sends port values of several classes through a file and back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graph/GFNodeManager.h"
#include "image/VXImage.h"
#include "patches/mesh/VXMeshComponentPatches.h"
#include "patches/mesh/VXMeshCreator.h"
#include "patches/mesh/VXMeshRenderer.h"
#include "patches/mesh/VXMeshValues.h"
#include "patches/visual/VXClear.h"
#include "runtime/VXPatchRegistry.h"
#include "streams/VXStreamManager.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/mesh/MeshTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"

namespace {

using meshtest::rows;
using meshtest::streamOf;

// Three vertices and three normals along +z, each element three floats. Every call gives a
// separate mesh with no colours and no transformation, which the tests rely on when they check
// that an input was left alone.
Ref<VXMesh> triangleMesh() {
    return VXMeshCreate(
        VXMeshModeTriangles,
        {{KsValue(streamOf<float>({-0.5f, -0.4f, 0, 0.5f, -0.4f, 0, 0, 0.5f, 0}, 3, kVXArrayTypeFloat)),
          VXMeshComponentVertices},
         {KsValue(streamOf<float>({0, 0, 1, 0, 0, 1, 0, 0, 1}, 3, kVXArrayTypeFloat)), VXMeshComponentNormals}});
}

TEST(MeshComponentPatches, AreRegisteredWithTheirAttributesAndSaveTheComponentMenu) {
    const std::pair<const char*, const char*> names[] = {{"VXMeshPropertySetter", "Mesh Component Setter"},
                                                         {"VXMeshPropertyGetter", "Mesh Component Getter"},
                                                         {"VXMeshMaterialGetter", "Mesh Texture Getter"},
                                                         {"VXMeshMaterialSetter", "Mesh Texture Setter"},
                                                         {"VXMeshTransform", "Mesh Transform"}};
    for (const auto& [cls, name] : names) {
        SCOPED_TRACE(cls);
        std::optional<KsDictionary> attributes = VXPatchRegistry::patchManager()->nodeAttributesWithName(cls);
        ASSERT_TRUE(attributes);
        ASSERT_TRUE(attributes->findString("name"));
        EXPECT_EQ(*attributes->findString("name"), name);
    }
    Ref<VXMeshPropertyGetter> getter = GFNode::make<VXMeshPropertyGetter>();
    ASSERT_TRUE(getter->inputProperty());
    // The largest index allowed is 4, so the menu has five entries, 0 to 4.
    EXPECT_EQ(getter->inputProperty()->maxIndexValue(), 4u) << "one entry per component";
    getter->inputProperty()->setIndexValue(VXMeshComponentNormals);
    Ref<VXPatch> read = vxtest::throughFile(getter.get());
    auto* back = ksCast<VXMeshPropertyGetter>(read.get());
    ASSERT_TRUE(back && back->inputProperty());
    EXPECT_EQ(back->inputProperty()->indexValue(), uint64_t(VXMeshComponentNormals));
}

TEST(MeshComponentPatches, SettersReplaceOrPassTheirInputThrough) {
    Ref<VXMesh> mesh = triangleMesh();
    Ref<VXMeshPropertySetter> setter = GFNode::make<VXMeshPropertySetter>();
    setter->inputMesh->setMeshValue(KsValue(mesh));
    // The setter needs no graphics context, so null is passed. With inputValue unset the output
    // holds the very same object, which is why pointers are compared.
    ASSERT_TRUE(setter->execute(nullptr, 0, KsDictionary()));
    EXPECT_EQ(setter->outputMesh->meshValue(), mesh.get()) << "without a value the mesh itself passes";
    setter->inputProperty()->setIndexValue(VXMeshComponentColors);
    // One row of four numbers for each of the three vertices, so the colour stream of the new mesh
    // must count 3.
    setter->inputValue->setStructureValue(KsValue(rows({{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}})));
    ASSERT_TRUE(setter->execute(nullptr, 0, KsDictionary()));
    VXMesh* colored = setter->outputMesh->meshValue();
    ASSERT_TRUE(colored && colored != mesh.get());
    auto* colors = colored->component(VXMeshComponentColors).getIfObject<VXStream>();
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->count(), 3u);
    EXPECT_FALSE(mesh->component(VXMeshComponentColors).getIfObject()) << "the input is not changed";

    Ref<VXMeshMaterialSetter> textures = GFNode::make<VXMeshMaterialSetter>();
    textures->inputMesh->setMeshValue(KsValue(mesh));
    ASSERT_TRUE(textures->execute(nullptr, 0, KsDictionary()));
    EXPECT_EQ(textures->outputMesh->meshValue(), mesh.get());
    Ref<VXImage> image = meshtest::smallImage();
    ASSERT_TRUE(image);
    textures->inputIndex->setIndexValue(15);
    textures->inputImage->setImageValue(KsValue(Ref<KsObject>(image)));
    ASSERT_TRUE(textures->execute(nullptr, 0, KsDictionary()));
    VXMesh* textured = textures->outputMesh->meshValue();
    ASSERT_TRUE(textured);
    EXPECT_EQ(textured->texture(15), image.get());

    Ref<VXMeshMaterialGetter> getter = GFNode::make<VXMeshMaterialGetter>();
    getter->inputIndex->setIndexValue(15);
    // The original mesh is asked first, after the textured one has been made: getting no image
    // shows that the texture went into the new mesh alone. The textured mesh then gives back the
    // same image object.
    getter->inputMesh->setMeshValue(KsValue(mesh));
    ASSERT_TRUE(getter->execute(nullptr, 0, KsDictionary()));
    EXPECT_FALSE(getter->outputImage->imageValue()) << "no texture 15";
    getter->inputMesh->setMeshValue(KsValue(Ref<KsObject>(textured)));
    ASSERT_TRUE(getter->execute(nullptr, 0, KsDictionary()));
    EXPECT_EQ(getter->outputImage->imageValue(), image.get());
}

TEST(MeshComponentPatches, TransformPutsTheMatrixAndFlipsCullingForOddMirrors) {
    struct Case {
        const char* name;
        double scale[3], origin[3], rotateZ, translate[3];
        bool flipped;
        double point[3];  // where (1, 1, 1) goes
    };
    // Culling flips when the signs of the scale multiply to a negative number, because that
    // reverses the winding of the triangles: (-1, 1, 1) flips, while (-1, -1, 1) is a half turn
    // and does not. The moved case sends x = 1 to 2 * 1 + 1 = 3; in the flat case y becomes 0 * 1
    // + 2 = 2 for any point.
    const Case cases[] = {
        {"identity", {1, 1, 1}, {0, 0, 0}, 0, {0, 0, 0}, false, {1, 1, 1}},
        {"mirrored in x", {-1, 1, 1}, {0, 0, 0}, 0, {0, 0, 0}, true, {-1, 1, 1}},
        {"mirrored in x and y", {-1, -1, 1}, {0, 0, 0}, 0, {0, 0, 0}, false, {-1, -1, 1}},
        {"scaled and moved", {2, 2, 2}, {0, 0, 0}, 0, {1, 0, 0}, false, {3, 2, 2}},
        {"turned a quarter", {1, 1, 1}, {0, 0, 0}, 90, {0, 0, 0}, false, {-1, 1, 1}},
        // A zero scale leaves that axis of the origin uncompensated instead of dividing by 0.
        {"flat in y about an origin", {1, 0, 1}, {0, 2, 0}, 0, {0, 0, 0}, false, {1, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXMesh> mesh = triangleMesh();
        Ref<VXMeshTransform> t = GFNode::make<VXMeshTransform>();
        t->inputMesh->setMeshValue(KsValue(mesh));
        VXNumberPort* scales[3] = {t->scaleX, t->scaleY, t->scaleZ};
        VXNumberPort* origins[3] = {t->originX, t->originY, t->originZ};
        VXNumberPort* moves[3] = {t->translateX, t->translateY, t->translateZ};
        for (int a = 0; a < 3; ++a) {
            scales[a]->setDoubleValue(c.scale[a]);
            origins[a]->setDoubleValue(c.origin[a]);
            moves[a]->setDoubleValue(c.translate[a]);
        }
        t->rotateZ->setDoubleValue(c.rotateZ);
        ASSERT_TRUE(t->execute(nullptr, 0, KsDictionary()));
        VXMesh* out = t->outputMesh->meshValue();
        // Unlike a setter without a value, the transform gives a new mesh even for the identity.
        ASSERT_TRUE(out && out != mesh.get());
        EXPECT_EQ(out->flipCulling(), c.flipped);
        ASSERT_TRUE(out->transformation());
        const double* m = out->transformation()->data();
        // The matrix is stored by columns with the translation in elements 12 to 14, so adding the
        // four entries of a row applies it to (1, 1, 1). For x in the moved case that is 2 + 0 + 0
        // + 1 = 3.
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(m[a] + m[4 + a] + m[8 + a] + m[12 + a], c.point[a], 1e-9) << a;
        EXPECT_FALSE(mesh->transformation()) << "the input is not changed";
    }
    // A second transform comes after the mesh's own.
    Ref<VXMeshTransform> first = GFNode::make<VXMeshTransform>(), second = GFNode::make<VXMeshTransform>();
    first->inputMesh->setMeshValue(KsValue(triangleMesh()));
    first->translateX->setDoubleValue(1);
    ASSERT_TRUE(first->execute(nullptr, 0, KsDictionary()));
    second->inputMesh->setMeshValue(KsValue(Ref<KsObject>(first->outputMesh->meshValue())));
    second->scaleX->setDoubleValue(2);
    ASSERT_TRUE(second->execute(nullptr, 0, KsDictionary()));
    // The move by 1 comes first and is then scaled, 1 * 2 = 2. In the other order the translation
    // would stay 1.
    EXPECT_NEAR(second->outputMesh->meshValue()->transformation()->at(12), 2, 1e-9);
}

// The OpenGL check sits in a fixture of its own, so the tests outside it do not depend on it.
class MeshComponentDrawing : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// The getter gives a transformed mesh's vertices transformed, and its normals only under a
// transformation that is not a uniform scale and move.
TEST_F(MeshComponentDrawing, TheGetterTransformsVerticesAndNormalsThroughTheLibraryCompositions) {
    vxtest::VisualScene scene(16, 16);
    ASSERT_TRUE(scene.renderer());
    struct Case {
        const char* name;
        double matrix[16];
        int32_t component;
        float first[3];  // the first element out
        bool same;       // the input stream itself
    };
    // The first vertex is (-0.5, -0.4, 0). Scaled and moved it gives 2 * -0.5 + 1 = 0, 2 * -0.4 +
    // 2 = 1.2 and 0 + 3 = 3; turned, x becomes -y = 0.4 and y becomes x = -0.5. Normals follow the
    // inverse transpose, so stretching z by 4 turns 1 into 1 / 4 = 0.25, with no normalizing
    // afterwards.
    const Case cases[] = {
        {"scaled and moved", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}, 0, {0, 1.2f, 3}, false},
        {"scaled normals", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}, 2, {0, 0, 1}, true},
        {"turned", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0, {0.4f, -0.5f, 0}, false},
        {"stretched normals", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}, 2, {0, 0, 0.25f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXMesh> mesh = triangleMesh();
        mesh->setTransformation(c.matrix);
        Ref<VXMeshPropertyGetter> getter = GFNode::make<VXMeshPropertyGetter>();
        getter->inputProperty()->setIndexValue(uint64_t(c.component));
        getter->inputMesh->setMeshValue(KsValue(mesh));
        ASSERT_TRUE(getter->execute(scene.context(), 0, KsDictionary()));
        auto* out = dynamic_cast<VXStream*>(getter->outputValue->structureValue());
        ASSERT_TRUE(out);
        // Comparing pointers tells a stream that was passed through from a new one with equal
        // values.
        EXPECT_EQ(out == mesh->component(size_t(c.component)).getIfObject(), c.same);
        Ref<VXArray> values = VXMeshHostArray(out, kVXArrayTypeFloat, nullptr);
        ASSERT_TRUE(values);
        ASSERT_EQ(values->elementSize(), 3u);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(values->data<float>()[a], c.first[a], 1e-6) << a;
    }
}

// Built, coloured, moved and drawn by a composition: creator → component setter → transform →
// renderer.
TEST_F(MeshComponentDrawing, ACompositionBuildsColoursMovesAndDrawsAMesh) {
    vxtest::VisualScene scene(64, 64);
    // Added first so that it lies under the mesh and gives a known colour wherever the triangle is
    // absent.
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* creator = scene.add<VXMeshCreator>();
    creator->setMode(VXMeshModeTriangles);
    creator->inputVertices->setStructureValue(KsValue(rows({{-0.3, -0.3, 0}, {0.3, -0.3, 0}, {0, 0.3, 0}})));
    auto* setter = scene.add<VXMeshPropertySetter>();
    setter->inputProperty()->setIndexValue(VXMeshComponentColors);
    setter->inputValue->setStructureValue(KsValue(rows({{0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}})));
    auto* transform = scene.add<VXMeshTransform>();
    // The triangle is centred on x = 0. With x running from -1 to 1 over 64 pixels, the move by
    // -0.5 takes its middle from pixel 32 to pixel 16, the two places read below.
    transform->translateX->setDoubleValue(-0.5);
    auto* renderer = scene.add<VXMeshRenderer>();
    ASSERT_TRUE(scene.root->createConnectionFromPort(creator->outputMesh, setter->inputMesh));
    ASSERT_TRUE(scene.root->createConnectionFromPort(setter->outputMesh, transform->inputMesh));
    ASSERT_TRUE(scene.root->createConnectionFromPort(transform->outputMesh, renderer->inputMesh));
    ASSERT_TRUE(scene.renderer());
    ASSERT_TRUE(scene.render());
    EXPECT_TRUE(vxtest::near(scene.pixel(16, 32), {0, 255, 0, 255}, 4)) << "green, moved left";
    EXPECT_TRUE(vxtest::near(scene.pixel(32, 32), {0, 0, 0, 255}, 4)) << "nothing left in the middle";
}

}  // namespace

namespace {

// Input values come back through a composition file whether the patch is the file's root (where
// some classes have no state of their own) or a subpatch.
TEST(MeshComponentPatches, InputValuesSurviveAFileAsRootAndAsSubpatch) {
    struct Case {
        const char* className;
        // The values are exact in binary, so EXPECT_EQ can compare them after the trip. They go in
        // through setStateValue as plain numbers whatever the kind of port, index ports included.
        std::vector<std::pair<const char*, double>> values;
    };
    const Case cases[] = {
        {"VXMeshTransform", {{"inputTransform_ScaleX", 2.5}, {"inputTransform_TranslateY", -0.75}}},
        {"VXMeshRenderer", {{"inputZ", 0.25}, {"inputCulling", 1}}},
        {"VXMeshMaterialSetter", {{"inputIndex", 5}}},
        {"VXRoundValue", {{"inputValue", 3.5}}},
        {"VXLFO", {{"inputPeriod", 4}, {"inputAmplitude", 0.125}}},
    };
    // Called for its effect, with the result dropped, before the classes are looked up by name.
    VXPatchRegistry::patchManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        Ref<VXPatch> patch = ksCast<VXPatch>(GFNodeManager::instantiateNodeWithClassName(c.className, std::nullopt));
        ASSERT_TRUE(patch);
        for (const auto& [key, value] : c.values) {
            auto* port = ksCast<VXPort>(patch->portForKey(key));
            ASSERT_TRUE(port) << key;
            ASSERT_TRUE(port->setStateValue(KsValue(value))) << key;
        }
        // The same patch is written twice: by itself as the root, and as a node of an otherwise
        // empty patch. The key "inner" is what finds it again after loading.
        Ref<VXPatch> macro = GFNode::make<VXPatch>();
        macro->addNode(patch.get(), std::string("inner"));
        Ref<VXPatch> asRoot = vxtest::throughFile(patch.get());
        Ref<VXPatch> asMacro = vxtest::throughFile(macro.get());
        ASSERT_TRUE(asRoot && asMacro);
        auto* inner = ksCast<VXPatch>(asMacro->nodeForKey("inner"));
        ASSERT_TRUE(inner);
        for (VXPatch* back : {asRoot.get(), inner})
            for (const auto& [key, value] : c.values) {
                auto* port = ksCast<VXPort>(back->portForKey(key));
                ASSERT_TRUE(port) << key;
                std::optional<KsValue> restored = port->stateValue();
                // stateValue() can come back empty, so it is tested before the number is read.
                ASSERT_TRUE(restored && restored->isNumeric()) << key;
                EXPECT_EQ(restored->doubleValue(), value) << key << (back == inner ? " as a subpatch" : " as the root");
            }
    }
}

}  // namespace
