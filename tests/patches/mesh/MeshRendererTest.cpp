/*
 * Builds small meshes in memory, draws them through a mesh renderer patch in a scene of 64 by 64
 * pixels, and judges the result by reading back single pixels, runs of lit pixels or primitive
 * counts. Two kinds of mesh are covered: those made from component streams, and those that wrap an
 * engine geometry, with or without replaced components. Most tests follow one order: add a clear
 * and the renderer, set the inputs, call scene.renderer(), render, then read pixels. Tests about
 * caching also take a global counter before the first frame and compare differences, since the
 * count carries on from whatever ran earlier.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/primitives/TVXBuiltInMeshes.h"
#include "patches/mesh/VXMeshRenderer.h"
#include "patches/mesh/VXMeshStreamMath.h"
#include "patches/mesh/VXMeshValues.h"
#include "patches/mesh/VXTVXMesh.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXLighting.h"
#include "runtime/VXArray.h"
#include "runtime/VXPatchRegistry.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXStream.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/mesh/MeshTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/LogCapture.h"

namespace {

using vxtest::RGBA;
using vxtest::VisualScene;

// The check for OpenGL sits in the fixture, so it runs before each test body, including the tests
// that only set inputs or save a patch and draw nothing.
class MeshRenderer : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

using meshtest::streamOf;

// Counter-clockwise, covering the middle of the view and none of its corners; a fourth vertex
// far off to the right is only reached through a wrong index.
const std::vector<float> kTriangle = {-0.5f, -0.4f, 0, 0.5f, -0.4f, 0, 0, 0.5f, 0, 5, 5, 0};

// The pixels mean something only when ok is true. After a failed render both are zero-filled, so
// callers assert ok before they compare colours.
struct Drawn {
    bool ok;
    RGBA middle, corner;
};

// Draws one frame in a scene of its own, so nothing carries over from one call to the next. The
// defaults are a red patch colour over opaque black. The callback is a plain function pointer:
// only a lambda without captures converts to it.
Drawn draw(const Ref<VXMesh>& mesh, void (*configure)(VXMeshRenderer*) = nullptr) {
    VisualScene scene(64, 64);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* renderer = scene.add<VXMeshRenderer>();
    renderer->inputColor->setRGBA(1, 0, 0, 1);
    renderer->inputMesh->setMeshValue(KsValue(mesh));
    // Runs last, after the colour and the mesh are set, so a callback can override the red
    // default.
    if (configure) configure(renderer);
    if (!scene.renderer()) return {false, {}, {}};
    const bool ok = scene.render();
    if (!ok) return {false, {}, {}};
    // The view spans -1 to 1 across 64 pixels, so (32, 30) is about (0.02, -0.05) in size, inside
    // the triangle, and (2, 2) is about 0.92 out on both axes, outside it.
    return {true, scene.pixel(32, 30), scene.pixel(2, 2)};
}

const RGBA kRed = {255, 0, 0, 255}, kBlack = {0, 0, 0, 255};

// The same three indices go in as each integer width, and once as a single element of three
// components. That last stream has an element count of 1, so the index count has to be elements
// times components, 1 x 3 = 3, for the triangle to appear.
TEST_F(MeshRenderer, IndexStreamsOfEveryWidthDrawTheSameTriangle) {
    struct Case {
        const char* name;
        Ref<VXStream> indices;
    };
    // A null stream stands for a mesh without indices; the loop then leaves the index component
    // out instead of passing an empty one.
    const Case cases[] = {
        {"none", nullptr},
        {"8-bit", streamOf<uint8_t>({0, 1, 2}, 1, kVXArrayTypeUInt8)},
        {"16-bit", streamOf<uint16_t>({0, 1, 2}, 1, kVXArrayTypeUInt16)},
        {"32-bit", streamOf<uint32_t>({0, 1, 2}, 1, kVXArrayTypeUInt32)},
        {"16-bit triples", streamOf<uint16_t>({0, 1, 2}, 3, kVXArrayTypeUInt16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without indices only three vertices must be drawn: the fourth would make a second
        // triangle's worth of garbage if it were read.
        std::vector<float> vertices =
            c.indices ? kTriangle : std::vector<float>(kTriangle.begin(), kTriangle.end() - 3);
        std::vector<VXMeshPair> pairs = {
            {KsValue(streamOf<float>(vertices, 3, kVXArrayTypeFloat)), VXMeshComponentVertices}};
        if (c.indices) pairs.push_back({KsValue(c.indices), VXMeshComponentIndices});
        Drawn d = draw(VXMeshCreate(VXMeshModeTriangles, pairs));
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(vxtest::near(d.middle, kRed));
        EXPECT_TRUE(vxtest::near(d.corner, kBlack));
    }
}

// kTriangle holds 12 floats, which is four vertices, so 3 is the highest valid index and 4 is the
// first one past the end. This is the boundary case for the range check.
TEST_F(MeshRenderer, IndicesPastTheVerticesAreRefusedWithALog) {
    vxtest::LogCapture log;
    Ref<VXMesh> mesh = VXMeshCreate(
        VXMeshModeTriangles, {{KsValue(streamOf<float>(kTriangle, 3, kVXArrayTypeFloat)), VXMeshComponentVertices},
                              {KsValue(streamOf<uint16_t>({0, 1, 4}, 1, kVXArrayTypeUInt16)), VXMeshComponentIndices}});
    VisualScene scene(64, 64);
    auto* renderer = scene.add<VXMeshRenderer>();
    renderer->inputMesh->setMeshValue(KsValue(mesh));
    ASSERT_TRUE(scene.renderer());
    // The result of this render is not checked; the refusal is read from the log and from the
    // direct call to execute() below, which has to return false for the same mesh.
    scene.render();
    EXPECT_TRUE(log.containsText("Invalid Mesh"));
    EXPECT_FALSE(renderer->execute(scene.context(), 0, KsDictionary()));
}

TEST_F(MeshRenderer, TwoComponentVerticesColoursAndTint) {
    // (x, y) pairs: the vertex count is the element count.
    Ref<VXStream> flat = streamOf<float>({-0.5f, -0.4f, 0.5f, -0.4f, 0, 0.5f}, 2, kVXArrayTypeFloat);
    // Twelve floats in groups of four: one opaque white colour for each of the three vertices.
    Ref<VXStream> colors = streamOf<float>({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 4, kVXArrayTypeFloat);
    Drawn plain = draw(VXMeshCreate(VXMeshModeTriangles, {{KsValue(flat), VXMeshComponentVertices}}));
    ASSERT_TRUE(plain.ok);
    EXPECT_TRUE(vxtest::near(plain.middle, kRed));
    // White vertex colours tinted by the red patch colour stay red.
    Drawn tinted = draw(VXMeshCreate(
        VXMeshModeTriangles, {{KsValue(flat), VXMeshComponentVertices}, {KsValue(colors), VXMeshComponentColors}}));
    ASSERT_TRUE(tinted.ok);
    EXPECT_TRUE(vxtest::near(tinted.middle, kRed));
    // The callback replaces the red that draw() sets, so white vertex colours times a white patch
    // colour give white. The red result above could not tell a tinted mesh from one whose vertex
    // colours are ignored.
    Drawn white = draw(VXMeshCreate(VXMeshModeTriangles, {{KsValue(flat), VXMeshComponentVertices},
                                                          {KsValue(colors), VXMeshComponentColors}}),
                       [](VXMeshRenderer* r) { r->inputColor->setRGBA(1, 1, 1, 1); });
    ASSERT_TRUE(white.ok);
    EXPECT_TRUE(vxtest::near(white.middle, {255, 255, 255, 255}));
    // A flat list of numbers: four-component vertices one after the other.
    Drawn list = draw(VXMeshCreate(
        VXMeshModeTriangles,
        {{KsValue(streamOf<float>({-0.5f, -0.4f, 0, 1, 0.5f, -0.4f, 0, 1, 0, 0.5f, 0, 1}, 1, kVXArrayTypeFloat)),
          VXMeshComponentVertices}}));
    // The stream has 12 elements of one number each, which must count as 12 / 4 = 3 vertices. Here
    // the element count is not the vertex count, unlike the pairs above.
    ASSERT_TRUE(list.ok);
    EXPECT_TRUE(vxtest::near(list.middle, kRed));
    EXPECT_TRUE(vxtest::near(list.corner, kBlack));
}

// The lit pixels of row 32 (or column 32) of the scene.
int litRun(VisualScene& scene, bool row) {
    int lit = 0;
    // Only the red channel is read, and a pixel counts when it is above 96 of 255, so a blended
    // edge pixel counts once it is a little over a third covered. The drawing must therefore
    // contain red on a dark background.
    for (int i = 0; i < 64; ++i) lit += scene.pixel(row ? i : 32, row ? 32 : i)[0] > 96;
    return lit;
}

// Points take the mesh's point size, sprites shrink with their distance from the eye (a sprite
// of 9 one unit away is 9 / sqrt(2) wide), and line strips take it as their width.
TEST_F(MeshRenderer, PointsSpritesAndLinesTakeTheMeshSize) {
    const Ref<VXStream> point = streamOf<float>({0, 0, 0}, 3, kVXArrayTypeFloat);
    const Ref<VXStream> line = streamOf<float>({-0.5f, 0, 0, 0.5f, 0, 0}, 3, kVXArrayTypeFloat);
    // The bounds are inclusive. Points must match exactly, while sprites and lines get a range,
    // because a fractional size or an edge that falls between two pixel rows can light one pixel
    // more or less.
    struct Case {
        const char* name;
        int32_t mode;
        double size;
        bool row;  // measured across a row, else down a column
        int least, most;
    };
    const Case cases[] = {
        {"points of 9", VXMeshModePoints, 9, true, 9, 9},        {"points of 3", VXMeshModePoints, 3, true, 3, 3},
        {"sprites of 9", VXMeshModePointSprites, 9, true, 6, 7}, {"lines of 6", VXMeshModeLineStrip, 6, false, 5, 8},
        {"lines of 1", VXMeshModeLineStrip, 1, false, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VisualScene scene(64, 64);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* renderer = scene.add<VXMeshRenderer>();
        renderer->inputColor->setRGBA(1, 0, 0, 1);
        // Moves the mesh one unit further from the eye. The sprite of 9 shrinks to 9 / 1.414 =
        // 6.36 pixels, hence the range 6 to 7, while ordinary points must keep their full 9 at the
        // same distance.
        renderer->inputZ->setDoubleValue(-1);
        renderer->inputMesh->setMeshValue(KsValue(
            VXMeshCreate(c.mode, {{KsValue(c.mode == VXMeshModeLineStrip ? line : point), VXMeshComponentVertices},
                                  {KsValue(c.size), VXMeshComponentPointSize}})));
        ASSERT_TRUE(scene.renderer());
        // Taken after scene.renderer(), so state set while the renderer is created does not count
        // as a difference. The comparison below fails if drawing leaves any captured state, such
        // as a changed size, behind.
        const vxtest::GLStateSnapshot before(scene.platform());
        ASSERT_TRUE(scene.render());
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
        const int lit = litRun(scene, c.row);
        EXPECT_GE(lit, c.least);
        EXPECT_LE(lit, c.most);
    }
}

// Texture 0 covers the mesh through its texture coordinates, whatever target the image lives on.
TEST_F(MeshRenderer, TextureZeroIsDrawnThroughTheTextureCoordinates) {
    // Image columns 0 to 3 are red and 4 to 7 are blue. The colour depends on x alone, so the test
    // does not depend on which way up the image is stored.
    Ref<VXImage> halves = meshtest::imageOf(8, 8, [](int x, int) {
        return x < 4 ? std::array<uint8_t, 3>{255, 0, 0} : std::array<uint8_t, 3>{0, 0, 255};
    });
    ASSERT_TRUE(halves);
    Ref<VXMesh> quad = VXMeshCreate(
        VXMeshModeTriangleStrip,
        {{KsValue(
              streamOf<float>({-0.8f, -0.8f, 0, 0.8f, -0.8f, 0, -0.8f, 0.8f, 0, 0.8f, 0.8f, 0}, 3, kVXArrayTypeFloat)),
          VXMeshComponentVertices},
         {KsValue(streamOf<float>({0, 0, 1, 0, 0, 1, 1, 1}, 2, kVXArrayTypeFloat)), VXMeshComponentTexCoords},
         {KsValue(Ref<KsObject>(halves)), VXMeshComponentTexture0}});
    ASSERT_TRUE(quad);
    VisualScene scene(64, 64);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* renderer = scene.add<VXMeshRenderer>();
    renderer->inputMesh->setMeshValue(KsValue(quad));
    ASSERT_TRUE(scene.renderer());
    const vxtest::GLStateSnapshot before(scene.platform());
    // The second frame draws the same mesh again without setting any input, and the state
    // comparison after the loop covers both frames. The quad spans pixels 6.4 to 57.6, so column
    // 14 maps to a texture coordinate of about 0.16 (image column 1, red) and column 50 to about
    // 0.86 (image column 6, blue).
    for (double time : {0.0, 1.0}) {
        SCOPED_TRACE(time);
        ASSERT_TRUE(scene.render(time));
        EXPECT_TRUE(vxtest::near(scene.pixel(14, 32), {255, 0, 0, 255}, 8)) << "left half red";
        EXPECT_TRUE(vxtest::near(scene.pixel(50, 32), {0, 0, 255, 255}, 8)) << "right half blue";
        EXPECT_TRUE(vxtest::near(scene.pixel(1, 1), kBlack)) << "nothing outside the quad";
    }
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
}

TEST_F(MeshRenderer, MirroredPlacementKeepsFrontFacesUnderBackFaceCulling) {
    Ref<VXStream> vertices =
        streamOf<float>(std::vector<float>(kTriangle.begin(), kTriangle.end() - 3), 3, kVXArrayTypeFloat);
    struct Case {
        const char* name;
        double width;
        bool flip;
        bool visible;
    };
    // Visibility follows the flip flag alone. A width of -1 reverses the winding on screen, so the
    // renderer has to swap its idea of the front face to keep the mirrored triangle, and the flag
    // reverses that choice once more. The triangle is symmetric in x, so the middle pixel is
    // covered in all four rows unless culling removes it.
    const Case cases[] = {
        {"plain", 1, false, true},
        {"mirrored", -1, false, true},
        {"flagged", 1, true, false},
        {"mirrored and flagged", -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXMesh> mesh = VXMeshCreate(VXMeshModeTriangles, {{KsValue(vertices), VXMeshComponentVertices}});
        mesh->setFlipCulling(c.flip);
        // Static storage lets the lambda read the value without capturing it, which draw()
        // requires. It is assigned on a separate line because a static initialiser would run only
        // for the first case.
        static double width;
        width = c.width;
        Drawn d = draw(mesh, [](VXMeshRenderer* r) {
            r->inputWidth->setDoubleValue(width);
            r->inputCulling->setIndexValue(1);
        });
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(vxtest::near(d.middle, c.visible ? kRed : kBlack));
    }
}

// A 1 x 2 plane with a red material, as a 3-D file gives it.
using meshtest::redPlaneMesh;

// Turned by 45 degrees and moved right, the plane still crosses the right half of the view:
// a box made of its two extreme corners alone would lie off screen and the mesh be skipped.
TEST_F(MeshRenderer, EngineMeshesDrawThroughTheEngineAndRotatedOnesAreNotCulled) {
    // The two moved cases separate a true bounding box from one made of two transformed corners.
    // At 45 degrees with a shift of 1.45, the corners (0.5, 1) and (-0.5, -1) land at x = 1.45 -/+
    // 0.35, both beyond the view's edge at 1, yet the corner (-0.5, 1) reaches 1.45 - 1.06 = 0.39,
    // well inside. Column 60 is x = 0.89, which the plane covers.
    struct Case {
        const char* name;
        double angle, shift;
        int x;  // a pixel column the plane covers
    };
    const Case cases[] = {{"centred", 0, 0, 32},
                          {"turned", M_PI / 4, 0, 32},
                          {"turned a little", 0.3, 1.2, 60},
                          {"turned and moved", M_PI / 4, 1.45, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXMesh> mesh = redPlaneMesh();
        const double k = std::cos(c.angle), s = std::sin(c.angle);
        // Column by column: the first four numbers are the turned x axis, the next four the turned
        // y axis, and the translation sits in elements 12 to 14.
        const double matrix[16] = {k, s, 0, 0, -s, k, 0, 0, 0, 0, 1, 0, c.shift, 0, 0, 1};
        mesh->setTransformation(matrix);
        VisualScene scene(64, 64);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* renderer = scene.add<VXMeshRenderer>();
        renderer->inputMesh->setMeshValue(KsValue(mesh));
        ASSERT_TRUE(scene.renderer());
        ASSERT_TRUE(scene.render());
        EXPECT_TRUE(vxtest::near(scene.pixel(c.x, 32), kRed, 8));
        EXPECT_TRUE(vxtest::near(scene.pixel(2, 2), kBlack));
    }
    // Moved wholly off the view, the mesh is skipped and the patch still succeeds.
    Ref<VXMesh> away = redPlaneMesh();
    const double far[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    away->setTransformation(far);
    VisualScene scene(64, 64);
    auto* renderer = scene.add<VXMeshRenderer>();
    renderer->inputMesh->setMeshValue(KsValue(away));
    ASSERT_TRUE(scene.renderer());
    EXPECT_EQ(scene.primitivesOfFrame(0), 0);
    // Shifted by 1.2, the plane's left edge is at 1.2 - 0.5 = 0.7, inside the view again. The same
    // mesh object changes between two frames without being set on the input anew, so a skip
    // decision remembered from the first frame would fail here.
    const double near[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.2, 0, 0, 1};
    away->setTransformation(near);
    EXPECT_GT(scene.primitivesOfFrame(1), 0);
}

TEST_F(MeshRenderer, WireframeIsSavedInTheCompositionAndTheClassIsRegistered) {
    std::optional<KsDictionary> attributes = VXPatchRegistry::patchManager()->nodeAttributesWithName("VXMeshRenderer");
    ASSERT_TRUE(attributes);
    ASSERT_TRUE(attributes->findString("name"));
    EXPECT_EQ(*attributes->findString("name"), "Mesh Renderer");
    // Wireframe is a property of the patch and Z is an input port; both have to survive saving and
    // loading.
    Ref<VXMeshRenderer> renderer = GFNode::make<VXMeshRenderer>();
    renderer->setWireframe(true);
    renderer->inputZ->setDoubleValue(0.25);
    Ref<VXPatch> loaded = vxtest::throughFile(renderer.get());
    auto* back = ksCast<VXMeshRenderer>(loaded.get());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->wireframe());
    EXPECT_EQ(back->inputZ->doubleValue(), 0.25);
    // This input was not set above, so the value 1 is the one a new renderer starts with. The last
    // check loads an untouched renderer to show that wireframe is not simply on after every load.
    EXPECT_EQ(back->inputZBuffer->indexValue(), 1u);
    EXPECT_FALSE(ksCast<VXMeshRenderer>(vxtest::throughFile(GFNode::make<VXMeshRenderer>().get()).get())->wireframe());
}

// Dragging in the viewer moves, turns and scales the mesh through its inputs; a horizontal scale
// scales the depth along with the width.
TEST_F(MeshRenderer, DirectManipulationGoesThroughTheInputs) {
    Ref<VXMeshRenderer> renderer = GFNode::make<VXMeshRenderer>();
    ASSERT_TRUE(renderer->allowsInteraction());
    EXPECT_TRUE(renderer->interactionInput());
    // No scene is needed, as the setters write straight into the input ports and the getters read
    // from them.
    renderer->setPosition(DyPoint{0.25, -0.5});
    renderer->setRotation(30);
    renderer->setScaleX(2);
    renderer->setScaleY(3);
    renderer->inputZ->setDoubleValue(-0.75);
    EXPECT_EQ(renderer->inputX->doubleValue(), 0.25);
    EXPECT_EQ(renderer->inputY->doubleValue(), -0.5);
    EXPECT_EQ(renderer->inputRZ->doubleValue(), 30);
    EXPECT_EQ(renderer->inputWidth->doubleValue(), 2);
    // setScaleX(2) wrote both width and depth. setScaleY(3) came later and left the depth at 2, so
    // only the horizontal scale drives it.
    EXPECT_EQ(renderer->inputDepth->doubleValue(), 2);
    EXPECT_EQ(renderer->inputHeight->doubleValue(), 3);
    EXPECT_EQ(renderer->position().x, 0.25);
    EXPECT_EQ(renderer->position().y, -0.5);
    EXPECT_EQ(renderer->rotation(), 30);
    EXPECT_EQ(renderer->scaleX(), 2);
    EXPECT_EQ(renderer->scaleY(), 3);
    // depth() reports the Z position, not the depth scale, which is 2 at this point.
    EXPECT_EQ(renderer->depth(), -0.75);
}

}  // namespace

namespace {

// Lit under a scale whose diagonal multiplies to 1, a mesh's normals are still renormalised: the
// middle is as bright as the unscaled mesh's.
TEST_F(MeshRenderer, NormalsAreRenormalisedUnderAnyScale) {
    const std::vector<float> triangle(kTriangle.begin(), kTriangle.end() - 3);
    Ref<VXStream> normals = streamOf<float>({-1, 0, 0, -1, 0, 0, -1, 0, 0}, 3, kVXArrayTypeFloat);
    Ref<VXMesh> mesh = VXMeshCreate(
        VXMeshModeTriangles, {{KsValue(streamOf<float>(triangle, 3, kVXArrayTypeFloat)), VXMeshComponentVertices},
                              {KsValue(normals), VXMeshComponentNormals}});
    // Each call draws in a new scene, with the renderer placed inside the lighting patch. The
    // lambda returns a value, so it uses EXPECT checks: the ASSERT forms return without one and
    // would not compile here.
    auto brightness = [&](double width, double height) {
        VisualScene scene(64, 64);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* lighting = scene.add<VXLighting>();
        auto* renderer = scene.add<VXMeshRenderer>(lighting);
        renderer->inputMesh->setMeshValue(KsValue(mesh));
        renderer->inputWidth->setDoubleValue(width);
        renderer->inputHeight->setDoubleValue(height);
        EXPECT_TRUE(scene.renderer());
        EXPECT_TRUE(scene.render());
        return scene.pixel(32, 32);
    };
    // Under the scale (2, 0.5, 1) the normal (-1, 0, 0) goes through the inverse transpose and
    // becomes (-0.5, 0, 0). Its direction is unchanged but its length is halved, so without
    // renormalising the mesh would be darker. The middle pixel shows the same point in space both
    // times, so the light's distance is equal too.
    const RGBA plain = brightness(1, 1), scaled = brightness(2, 0.5);
    // Guards the comparison below, which two black pixels would also pass.
    EXPECT_GT(plain[0], 40) << "the light reaches the mesh";
    EXPECT_TRUE(vxtest::near(scaled, plain, 6));
}

}  // namespace

namespace {

// The plane's own vertices moved by dx, as a stream of three floats each.
Ref<VXStream> planeVerticesMovedBy(VXMesh* mesh, float dx) {
    TVXMesh* engineMesh = VXTVX_GeometryGetMesh(mesh->sourceGeometry());
    TVXMeshSource* source = VXTVX_MeshGetSourceWithSemanticAndInputSet(engineMesh, kTVXMeshSourceSemanticVertex, 0);
    std::vector<float> values;
    // Values are read and written in source order, so the plane's own indices, normals and texture
    // coordinates still match the moved vertices.
    for (int64_t i = 0; i < VXTVX_MeshSourceGetCount(source); ++i) {
        TVXVector3 v;
        TVXMeshSourceGetValueAtIndexAsVector3(source, &v, i);
        values.insert(values.end(), {float(v.x) + dx, float(v.y), float(v.z)});
    }
    return streamOf<float>(values, 3, kVXArrayTypeFloat);
}

// Replaced components of an engine mesh are uploaded once and drawn by the engine in place of the
// geometry's own; indices that name no vertex are refused.
TEST_F(MeshRenderer, EngineMeshesDrawTheirReplacedComponentsUploadedOnce) {
    Ref<VXMesh> plane = redPlaneMesh();
    // A column of -1 means that no pixel is checked. The plane is two triangles over four
    // vertices, so three indices leave one primitive and index 9 is out of range. Moved by -0.6
    // the plane spans -1.1 to -0.1: column 8 (x = -0.73) is red, and column 40 (x = 0.27), which
    // the unmoved plane would cover, is black.
    struct Case {
        const char* name;
        std::vector<VXMeshPair> pairs;
        bool drawn;
        int primitives;  // drawn each frame
        int redColumn, blackColumn;
    };
    const Case cases[] = {
        {"moved left", {{KsValue(planeVerticesMovedBy(plane.get(), -0.6f)), VXMeshComponentVertices}}, true, 2, 8, 40},
        {"one triangle",
         {{KsValue(streamOf<uint16_t>({0, 1, 2}, 1, kVXArrayTypeUInt16)), VXMeshComponentIndices}},
         true,
         1,
         -1,
         -1},
        {"index past the vertices",
         {{KsValue(streamOf<uint16_t>({0, 1, 9}, 1, kVXArrayTypeUInt16)), VXMeshComponentIndices}},
         false,
         0,
         -1,
         -1},
        // The plane has no colours: they are added; its normals are swapped for the new ones.
        {"colours added and normals swapped",
         {{KsValue(streamOf<float>(std::vector<float>(16, 1.0f), 4, kVXArrayTypeFloat)), VXMeshComponentColors},
          {KsValue(streamOf<float>({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, 3, kVXArrayTypeFloat)),
           VXMeshComponentNormals}},
         true,
         2,
         -1,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXMesh> mesh = VXMeshCreateByReplacing(plane.get(), c.pairs);
        ASSERT_TRUE(mesh);
        vxtest::LogCapture log;
        VisualScene scene(64, 64);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* renderer = scene.add<VXMeshRenderer>();
        renderer->inputMesh->setMeshValue(KsValue(mesh));
        ASSERT_TRUE(scene.renderer());
        // Read before any frame is drawn, since the build happens during rendering and not when
        // the mesh or the scene is made.
        const uint64_t before = detail::VXTVXMeshBuildCount();
        if (!c.drawn) {
            EXPECT_FALSE(scene.render());
            EXPECT_TRUE(log.containsText("Invalid Mesh"));
            EXPECT_EQ(detail::VXTVXMeshBuildCount(), before);
            EXPECT_FALSE(mesh->_engineMesh()) << "a failed build is tried again";
            continue;
        }
        EXPECT_EQ(scene.primitivesOfFrame(0), c.primitives);
        EXPECT_EQ(scene.primitivesOfFrame(1), c.primitives);
        EXPECT_EQ(detail::VXTVXMeshBuildCount(), before + 1) << "built and uploaded on the first frame only";
        auto* engineMesh = ksCast<VXTVXMesh>(mesh->_engineMesh());
        ASSERT_TRUE(engineMesh);
        EXPECT_EQ(engineMesh->keptObjectCount(), c.pairs.size()) << "one buffer per replaced component";
        EXPECT_NE(engineMesh->geometry(), plane->sourceGeometry()) << "the source geometry is never changed";
        // Only the last case has two pairs. Colours go from no source to one, while the number of
        // normal sources stays the same but the source itself differs, which tells a swap from an
        // addition.
        if (c.pairs.size() == 2) {
            TVXMesh* copy = VXTVX_GeometryGetMesh(engineMesh->geometry());
            TVXMesh* own = VXTVX_GeometryGetMesh(plane->sourceGeometry());
            EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(own, kTVXMeshSourceSemanticColor), 0);
            EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(copy, kTVXMeshSourceSemanticColor), 1);
            EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(copy, kTVXMeshSourceSemanticNormal),
                      TVXMeshGetSourcesCountForSemantic(own, kTVXMeshSourceSemanticNormal));
            EXPECT_NE(VXTVX_MeshGetSourceWithSemanticAndInputSet(copy, kTVXMeshSourceSemanticNormal, 0),
                      VXTVX_MeshGetSourceWithSemanticAndInputSet(own, kTVXMeshSourceSemanticNormal, 0));
        }
        if (c.redColumn >= 0) {
            ASSERT_TRUE(scene.render(2));
            EXPECT_TRUE(vxtest::near(scene.pixel(c.redColumn, 32), kRed, 8));
            EXPECT_TRUE(vxtest::near(scene.pixel(c.blackColumn, 32), kBlack));
        }
    }
    // Nothing replaced: the wrapper is the source geometry's own.
    Ref<VXTVXMesh> plain = VXMeshCreateTVXMeshForContext(plane.get(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->geometry(), plane->sourceGeometry());
    EXPECT_EQ(plain->keptObjectCount(), 0u);
}

}  // namespace

namespace {

// Vertex colours are multiplied by the patch colour once per change of the mesh or the colour and
// drawn from the GPU buffer of the result in later frames; white draws them as they are.
TEST_F(MeshRenderer, ColourMultiplicationRunsOnlyWhenTheMeshOrTheColourChanges) {
    const std::vector<float> triangle(kTriangle.begin(), kTriangle.end() - 3);
    Ref<VXMesh> mesh = VXMeshCreate(
        VXMeshModeTriangles, {{KsValue(streamOf<float>(triangle, 3, kVXArrayTypeFloat)), VXMeshComponentVertices},
                              {KsValue(streamOf<float>({1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1}, 4, kVXArrayTypeFloat)),
                               VXMeshComponentColors}});
    VisualScene scene(64, 64);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* renderer = scene.add<VXMeshRenderer>();
    renderer->inputMesh->setMeshValue(KsValue(mesh));
    ASSERT_TRUE(scene.renderer());
    struct Frame {
        const char* name;
        double color[4];
        int runs;  // multiplications since the first frame
        RGBA middle;
    };
    // The runs add up over the frames. Yellow (1, 1, 0) times red is red, one run; setting an
    // equal colour again adds none; green makes it two. White needs no multiplication, so the
    // count stays at two and the plain yellow must show, not the green result kept from the frame
    // before.
    const Frame frames[] = {
        {"yellow tinted red", {1, 0, 0, 1}, 1, {255, 0, 0, 255}},
        {"the same again", {1, 0, 0, 1}, 1, {255, 0, 0, 255}},
        {"tinted green", {0, 1, 0, 1}, 2, {0, 255, 0, 255}},
        {"white", {1, 1, 1, 1}, 2, {255, 255, 0, 255}},
    };
    const uint64_t before = detail::VXMeshColorMultiplyRuns();
    double time = 0;
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.name);
        renderer->inputColor->setRGBA(f.color[0], f.color[1], f.color[2], f.color[3]);
        ASSERT_TRUE(scene.render(time++));
        EXPECT_EQ(detail::VXMeshColorMultiplyRuns() - before, uint64_t(f.runs));
        EXPECT_TRUE(vxtest::near(scene.pixel(32, 30), f.middle, 4));
    }
}

// The patch colour modulates an engine mesh's material: a white plane tinted blue is blue, also
// when the plane has colours the engine keeps as bytes.
TEST_F(MeshRenderer, EngineMeshesAreTintedByThePatchColour) {
    for (bool byteColors : {false, true}) {
        SCOPED_TRACE(byteColors ? "byte colours" : "material only");
        // The material is white, so the expected pixel equals the tint: 1 x 0, 1 x 0, 1 x 1 for
        // blue. The white tint is the control that shows the plane's untinted colour.
        Ref<TVXGeometry> geometry = meshtest::planeGeometry(TVXColor4{1, 1, 1, 1});
        if (byteColors) meshtest::addByteColors(geometry.get(), 255);
        for (const auto& [tint, want] : {std::pair<RGBA, RGBA>{{255, 255, 255, 255}, {255, 255, 255, 255}},
                                         std::pair<RGBA, RGBA>{{0, 0, 255, 255}, {0, 0, 255, 255}}}) {
            VisualScene scene(64, 64);
            scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
            auto* renderer = scene.add<VXMeshRenderer>();
            renderer->inputColor->setRGBA(tint[0] / 255.0, tint[1] / 255.0, tint[2] / 255.0, 1);
            renderer->inputMesh->setMeshValue(KsValue(VXMesh::makeWithGeometry(geometry.get())));
            ASSERT_TRUE(scene.renderer());
            ASSERT_TRUE(scene.render());
            EXPECT_TRUE(vxtest::near(scene.pixel(32, 32), want, 8)) << int(tint[2]);
        }
    }
}

}  // namespace

namespace {

// Array meshes draw from GPU buffers: a vertex stream over an OpenGL buffer is drawn from that
// buffer (what OpenGL writes into it shows in the next frame, though its host copy still holds the
// first triangle), and the indices come from an element buffer.
TEST_F(MeshRenderer, ArrayMeshesDrawFromTheirGPUBuffers) {
    VisualScene scene(64, 64);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* renderer = scene.add<VXMeshRenderer>();
    renderer->inputColor->setRGBA(1, 0, 0, 1);
    ASSERT_TRUE(scene.renderer());
    const std::vector<float> left = {-0.9f, -0.3f, 0, -0.3f, -0.3f, 0, -0.6f, 0.3f, 0};
    std::vector<float> right = left;
    // Negating x mirrors the triangle and turns it clockwise. The first two vertices share the
    // same y and z, so swapping just their x values exchanges them and restores the winding.
    for (size_t i = 0; i < right.size(); i += 3) right[i] = -right[i];
    std::swap(right[0], right[3]);  // counter-clockwise again
    Ref<VXArrayBufferObject> buffer = VXArrayBufferObject::makeWithContext(scene.context()->openGLContext(),
                                                                           GL_ARRAY_BUFFER, 3, 3, kVXArrayTypeFloat);
    // The host array is filled between beginRenderBuffer() and endRenderBuffer(). The buffer takes
    // three vertices of three floats, exactly the nine floats copied here.
    ASSERT_TRUE(buffer && buffer->beginRenderBuffer());
    std::memcpy(buffer->array(), left.data(), left.size() * sizeof(float));
    buffer->endRenderBuffer();
    Ref<VXMesh> mesh = VXMeshCreate(
        VXMeshModeTriangles, {{KsValue(VXStream::makeWithArray(buffer.get(), nullptr)), VXMeshComponentVertices},
                              {KsValue(streamOf<uint16_t>({0, 1, 2}, 1, kVXArrayTypeUInt16)), VXMeshComponentIndices}});
    ASSERT_TRUE(mesh);
    renderer->inputMesh->setMeshValue(KsValue(mesh));
    ASSERT_TRUE(scene.render());
    EXPECT_TRUE(vxtest::near(scene.pixel(13, 35), kRed)) << "the left triangle";
    EXPECT_TRUE(vxtest::near(scene.pixel(51, 35), kBlack));

    // Writes to the buffer object directly, past the host copy, with the context locked for the
    // raw calls. The binding is set back to 0 and the lock released before the next render. The
    // mesh and the input stay untouched, so a renderer that uploaded the host copy again would
    // still show the left triangle.
    ZGLLockContext(scene.platform());
    glBindBuffer(GL_ARRAY_BUFFER, buffer->vertexBuffer());
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(right.size() * sizeof(float)), right.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ZGLUnlockContext(scene.platform());
    ASSERT_TRUE(scene.render(1));
    EXPECT_TRUE(vxtest::near(scene.pixel(13, 35), kBlack));
    EXPECT_TRUE(vxtest::near(scene.pixel(51, 35), kRed)) << "drawn from the buffer OpenGL wrote";
}

}  // namespace
