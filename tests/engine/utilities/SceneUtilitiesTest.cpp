/*
 * Tests the utilities that work on nodes and scenes: placing a default camera, scaling nodes with
 * their meshes, lights and cameras, finding images in a library, averaging vertices, gathering
 * rotations through the node tree and making a noise image. Geometries are often a few loose
 * points, since bounds and averages need only vertices. Values are set on nodes and their
 * attributes, a utility is called, and the result is read back. Where a test still holds the
 * objects it passed in, they also show what was changed in place and what was replaced.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXQuaternion.h"
#include "engine/utilities/TVXSceneUtilities.h"
#include "platform/Dy/DyImage.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

namespace {

// Makes a geometry of loose points from flat x, y, z triples, with each vertex indexed once.
Ref<TVXGeometry> pointsGeometry(const std::vector<float>& xyz) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), vxtest::floatSource(kTVXMeshSourceSemanticVertex, 3, xyz).get());
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < xyz.size() / 3; ++i) indices.push_back(i);
    TVXMeshAppendElement(mesh.get(),
                         vxtest::makeElement(kTVXMeshElementTypePoints, 2, indices, uint32_t(indices.size())).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    return g;
}

// A scene whose root holds a geometry spanning the box from −1 to 1.
Ref<TVXScene> unitBoxScene(TVXVector3 up) {
    Ref<TVXScene> scene = TVXSceneCreate();
    TVXSceneSetUpAxis(scene.get(), &up);
    Ref<TVXNode> root = TVXNodeCreate();
    // Two opposite corners are enough: the bounding box of these two points is the whole box.
    TVXNodeSetAttribute(root.get(), kTVXGeometryKey, pointsGeometry({-1, -1, -1, 1, 1, 1}).get());
    TVXSceneSetRootNode(scene.get(), root.get());
    return scene;
}

TVXVector3 eyeOf(TVXNode* node) {
    // The translation sits in elements 12 to 14 of the matrix. It is relative to the node's
    // parent, so this is the world position only for a node without a parent.
    const TVXMatrix4x4* m = TVXTransformsGetMatrix(TVXNodeGetTransform(node));
    return {m->m[12], m->m[13], m->m[14]};
}

}  // namespace

TEST(SceneUtilities, TheDefaultCameraLooksAtTheBoxFromItsSide) {
    // The near face is 1 in front of the box's centre. Its half height of 1 fills half of a 45°
    // field of view at 1 / tan(22.5°), about 2.414, from that face. The far face then fits as
    // well, since it looks smaller.
    const double distance = 1 + 2.414213562373095;
    // With y up the camera stands on +z and looks along −z; with z up it stands on −y and looks
    // along +y. The last vector is that viewing direction.
    struct Case {
        TVXVector3 up, eye, front;
    } cases[] = {
        {{0, 1, 0}, {0, 0, distance}, {0, 0, -1}},
        {{0, 0, 1}, {0, -distance, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        Ref<TVXScene> scene = unitBoxScene(c.up);
        Ref<TVXNode> node = TVXCreateDefaultCameraNode(scene.get(), false);
        ASSERT_NE(node, nullptr);
        const TVXVector3 eye = eyeOf(node.get());
        EXPECT_NEAR(eye.x, c.eye.x, 1e-9);
        EXPECT_NEAR(eye.y, c.eye.y, 1e-9);
        EXPECT_NEAR(eye.z, c.eye.z, 1e-9);
        // The camera's −Z axis points at the centre.
        const TVXMatrix4x4* m = TVXTransformsGetMatrix(TVXNodeGetTransform(node.get()));
        EXPECT_NEAR(-m->m[8], c.front.x, 1e-9);
        EXPECT_NEAR(-m->m[9], c.front.y, 1e-9);
        EXPECT_NEAR(-m->m[10], c.front.z, 1e-9);
        auto* camera = TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(node.get(), kTVXCameraKey));
        ASSERT_NE(camera, nullptr);
        const TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(camera);
        EXPECT_EQ(p->yFov, 45);
        EXPECT_NEAR(p->zFar / p->zNear, 250, 1e-3);
        EXPECT_EQ(*RfStringGetText(TVXNodeGetName(node.get())), "default camera");
    }
    Ref<TVXScene> framed = unitBoxScene({0, 1, 0});
    Ref<TVXNode> orbiting = TVXCreateDefaultCameraNode(framed.get(), true);
    ASSERT_NE(orbiting, nullptr);
    const TVXVector3 eye = eyeOf(orbiting.get());
    // Turned off the z axis, at the widened box's distance.
    EXPECT_GT(std::fabs(eye.x), 0.5);
    // The box is widened by 1.2, so both parts of the distance grow with it: 1.2 + 1.2 × 2.414 is
    // about 4.097. The length is compared because the eye is no longer on an axis.
    EXPECT_NEAR(std::sqrt(eye.x * eye.x + eye.y * eye.y + eye.z * eye.z), 1.2 + 1.2 * 2.414213562373095, 1e-6);

    // A root without geometry has no box to frame, so no camera is made.
    Ref<TVXScene> empty = TVXSceneCreate();
    TVXSceneSetRootNode(empty.get(), TVXNodeCreate().get());
    EXPECT_EQ(TVXCreateDefaultCameraNode(empty.get(), false), nullptr);
}

TEST(SceneUtilities, ScalingASceneScalesPositionsMeshesAndRanges) {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate(), child = TVXNodeCreate();
    TVXNodeAddChildNode(root.get(), child.get());
    const TVXVector3 p = {1, 2, 3};
    TVXTransformsSetPosition(TVXNodeGetTransform(child.get()), &p);
    Ref<TVXGeometry> g = pointsGeometry({1, 0, 0, 0, 2, 0});
    TVXNodeSetAttribute(child.get(), kTVXGeometryKey, g.get());
    // The light sits on the root, the geometry and the camera on its child, so the checks also
    // show that the scaling goes down the tree.
    Ref<TVXLight> light = TVXLightCreate();
    TVXLightSetZFar(light.get(), 10);
    TVXNodeSetAttribute(root.get(), kTVXLightKey, light.get());
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXCameraSetFocalDepth(camera.get(), 4);
    TVXNodeSetAttribute(child.get(), kTVXCameraKey, camera.get());
    TVXSceneSetRootNode(scene.get(), root.get());

    TVXApplyScaleFactorOnScene(scene.get(), 2);
    EXPECT_EQ(TVXTransformsGetPosition(TVXNodeGetTransform(child.get()))->z, 6);
    EXPECT_EQ(vxtest::valuesOf(TVXMeshGetVertexes(VXTVX_GeometryGetMesh(g.get()))),
              (std::vector<double>{2, 0, 0, 0, 4, 0}));
    EXPECT_EQ(TVXLightGetZFar(light.get()), 20);
    EXPECT_EQ(TVXCameraGetFocalDepth(camera.get()), 8);
    // Neither plane was set above, so these are the camera's initial 100 and 1, doubled.
    EXPECT_EQ(TVXCameraGetProjectionInfosPtr(camera.get())->zFar, 200);
    EXPECT_EQ(TVXCameraGetProjectionInfosPtr(camera.get())->zNear, 2);
}

// One node scaled without its children: its position and pivot, its mesh (a homogeneous fourth
// component kept, the old vertex source left as it was for whoever holds it), its light's and its
// camera's ranges; the child is untouched until the node is scaled recursively, and a mesh two
// nodes share is scaled once per node.
TEST(SceneUtilities, ScalingANodeAloneOrWithItsChildren) {
    Ref<TVXNode> node = TVXNodeCreate(), child = TVXNodeCreate();
    TVXNodeAddChildNode(node.get(), child.get());
    // The pivot has to scale along with the position, or the node would turn about another point
    // of its scaled mesh.
    const TVXVector3 p = {1, -2, 3}, pivot = {0.5, 0, 0}, q = {4, 0, 0};
    TVXTransformsSetPosition(TVXNodeGetTransform(node.get()), &p);
    TVXTransformsSetPivotPosition(TVXNodeGetTransform(node.get()), &pivot);
    TVXTransformsSetPosition(TVXNodeGetTransform(child.get()), &q);
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    // Four components per vertex, the fourth being the homogeneous weight. Scaling it with the
    // other three would cancel the scale, since (3x, 3y, 3z, 3w) is the same point as (x, y, z,
    // w).
    Ref<TVXMeshSource> homogeneous = vxtest::floatSource(kTVXMeshSourceSemanticVertex, 4, {1, 2, 3, 1, -1, 0, 2, 0.5});
    VXTVX_MeshAddSource(mesh.get(), homogeneous.get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    // Both nodes hold the same geometry. The first call is not recursive and must scale it once,
    // through node alone.
    TVXNodeSetAttribute(child.get(), kTVXGeometryKey, g.get());
    Ref<TVXLight> light = TVXLightCreate();
    TVXLightSetZNear(light.get(), 0.5);
    TVXLightSetZFar(light.get(), 10);
    TVXNodeSetAttribute(node.get(), kTVXLightKey, light.get());
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXCameraSetFocalDepth(camera.get(), 4);
    TVXNodeSetAttribute(node.get(), kTVXCameraKey, camera.get());

    TVXApplyScaleFactorOnNode(node.get(), false, 3);
    const TVXVector3* moved = TVXTransformsGetPosition(TVXNodeGetTransform(node.get()));
    EXPECT_TRUE(moved->x == 3 && moved->y == -6 && moved->z == 9);
    EXPECT_EQ(TVXTransformsGetPivotPosition(TVXNodeGetTransform(node.get()))->x, 1.5);
    // Fetched from the mesh again, which now holds another vertex source than homogeneous. The
    // first vertex (1, 2, 3, 1) becomes (3, 6, 9, 1).
    EXPECT_EQ(vxtest::valuesOf(TVXMeshGetVertexes(mesh.get())), (std::vector<double>{3, 6, 9, 1, -3, 0, 6, 0.5}));
    EXPECT_EQ(vxtest::valuesOf(homogeneous.get()), (std::vector<double>{1, 2, 3, 1, -1, 0, 2, 0.5}));
    EXPECT_EQ(TVXLightGetZNear(light.get()), 1.5);
    EXPECT_EQ(TVXLightGetZFar(light.get()), 30);
    EXPECT_EQ(TVXCameraGetFocalDepth(camera.get()), 12);
    EXPECT_EQ(TVXTransformsGetPosition(TVXNodeGetTransform(child.get()))->x, 4) << "not recursive";

    TVXApplyScaleFactorOnNode(node.get(), true, 0.5);
    // 4 × 0.5 = 2: the earlier factor of 3 never reached the child.
    EXPECT_EQ(TVXTransformsGetPosition(TVXNodeGetTransform(child.get()))->x, 2);
    // Shared by both nodes: 3 × 0.5 × 0.5.
    EXPECT_EQ(vxtest::valuesOf(TVXMeshGetVertexes(mesh.get()))[0], 0.75);
    // A geometry without mesh and a null node are left alone.
    TVXApplyScaleFactorOnMesh(VXTVX_GeometryCreate().get(), 2);
    TVXApplyScaleFactorOnNode(nullptr, true, 2);
}

// The image of a URL in a library is the last image entry with an equal URL.
TEST(SceneUtilities, ImagesAreFoundInALibraryByTheirURL) {
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<KsURL> brick = KsURL::fileURLWithPath("/textures/brick.png"),
               sand = KsURL::fileURLWithPath("/textures/sand.png");
    // Two different images with equal URLs, so the lookup has to choose between them.
    Ref<TVXImage> first = TVXImageCreateWithURL(brick.get()), second = TVXImageCreateWithURL(brick.get());
    TVXLibraryAddEntry(library.get(), first.get());
    TVXLibraryAddEntry(library.get(), second.get());
    // An entry that is not an image, added last, must be passed over and not taken for the match.
    TVXLibraryAddEntry(library.get(), TVXNodeCreate().get());
    // A separate object with the same path: the lookup must compare URLs by value, not by pointer.
    Ref<KsURL> same = KsURL::fileURLWithPath("/textures/brick.png");
    EXPECT_EQ(TVXLibraryGetImageWithURL(library.get(), same.get()), second.get());
    EXPECT_TRUE(TVXLibraryContainsImageWithURL(library.get(), same.get()));
    EXPECT_EQ(TVXLibraryGetImageWithURL(library.get(), sand.get()), nullptr);
    EXPECT_FALSE(TVXLibraryContainsImageWithURL(library.get(), sand.get()));
    EXPECT_FALSE(TVXLibraryContainsImageWithURL(TVXLibraryCreate().get(), same.get()));
}

TEST(SceneUtilities, BarycentresAverageEveryVertexOnce) {
    Ref<TVXNode> parent = TVXNodeCreate(), child = TVXNodeCreate();
    TVXNodeAddChildNode(parent.get(), child.get());
    TVXNodeSetAttribute(parent.get(), kTVXGeometryKey, pointsGeometry({0, 0, 0, 2, 0, 0}).get());
    // The four points add up to (2, 8, 8), so their average is (0.5, 2, 2). No node is moved, so
    // the child's points count as they stand.
    TVXNodeSetAttribute(child.get(), kTVXGeometryKey, pointsGeometry({0, 4, 0, 0, 4, 8}).get());
    TVXVector3 c;
    ASSERT_TRUE(TVXNodeBarycenter(parent.get(), true, &c));
    EXPECT_EQ(c.x, 0.5);
    EXPECT_EQ(c.y, 2);
    EXPECT_EQ(c.z, 2);
    // Without the children just (0, 0, 0) and (2, 0, 0) count, which gives x = 1.
    ASSERT_TRUE(TVXNodeBarycenter(parent.get(), false, &c));
    EXPECT_EQ(c.x, 1);
    // Without vertices there is nothing to divide by, so the answer is false instead of a point.
    EXPECT_FALSE(TVXNodeBarycenter(TVXNodeCreate().get(), true, &c));
    EXPECT_FALSE(TVXGeometryBarycenter(VXTVX_GeometryCreate().get(), &c));
}

TEST(SceneUtilities, WorldRotationsLeaveScalesAndMovesOut) {
    Ref<TVXNode> parent = TVXNodeCreate(), child = TVXNodeCreate();
    TVXNodeAddChildNode(parent.get(), child.get());
    TVXQuaternion quarter;
    const TVXVector3 far = {5, 5, 5}, big = {3, 3, 3};
    // The axis is in x, y, z and the angle in w. quarter is built from π/4 and half from π/2:
    // parent and child each turn by π/4 about z, and turns about one axis add up to π/2.
    const TVXVector4 eighth = {0, 0, 1, M_PI / 4}, quarterTurn = {0, 0, 1, M_PI / 2};
    TVXQuaternionMakeAxisAngle(&quarter, &eighth);
    TVXTransformsSetQuaternionRotation(TVXNodeGetTransform(parent.get()), &quarter);
    TVXTransformsSetQuaternionRotation(TVXNodeGetTransform(child.get()), &quarter);
    // The move and the scale are there to leave no trace. If they did, the translation in elements
    // 12 to 14 would not be zero, or the rotation part would be three times too large; comparing
    // the 16 elements catches both.
    TVXTransformsSetPosition(TVXNodeGetTransform(parent.get()), &far);
    TVXTransformsSetScale(TVXNodeGetTransform(child.get()), &big);
    Ref<TVXTransforms> rotation = TVXNodeCopyWorldRotationTransforms(child.get());
    const TVXMatrix4x4* m = TVXTransformsGetMatrix(rotation.get());
    TVXQuaternion half;
    TVXQuaternionMakeAxisAngle(&half, &quarterTurn);
    TVXMatrix4x4 expected;
    TVXMatrix4x4MakeRotation(&expected, &half);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m->m[i], expected.m[i], 1e-9) << i;
}

TEST(SceneUtilities, TheRandomImageIsTheSameNoiseEveryTime) {
    // The generator gives the C library's sequence for the same seed, without touching its state.
    for (uint32_t seed : {0u, 1u, 12345u}) {
        // Seeds the C library's generator like the test's own, so both sequences start together.
        // random() stays within 0 to 2³¹ − 1, so the cast to int32_t loses nothing.
        srandom(seed);
        TVXRandomGenerator own(seed);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(own.next(), int32_t(random())) << seed << " " << i;
    }
    // Records the first value after seeding with 7, then seeds again and makes the images before
    // drawing. Had they taken even one number from the library's generator, random() would return
    // a later value than next.
    srandom(7);
    const long next = random();
    srandom(7);
    Ref<TVXImage> a = TVXCreateRandomImageWithSize(4, 4), b = TVXCreateRandomImageWithSize(4, 4);
    EXPECT_EQ(random(), next);
    ASSERT_NE(a, nullptr);
    Ref<DyImage> pa = TVXImageCopyDyImage(a.get()), pb = TVXImageCopyDyImage(b.get());
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(DyImageGetWidth(pa.get()), 4u);
    EXPECT_EQ(pa->pixels(), pb->pixels());
    // 4 × 4 pixels of 4 bytes each make 64; a width of zero, below, gives null instead of an empty
    // image.
    EXPECT_EQ(pa->pixels().size(), 64u);
    EXPECT_EQ(TVXCreateRandomImageWithSize(0, 4), nullptr);

    // A material takes the picture as its diffuse image and gives it back.
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    // The slot holds no picture yet, so there is nothing to copy and the answer is null.
    EXPECT_EQ(TVXMaterialCopyDyImage(material.get(), 2), nullptr);
    VXTVX_MaterialCreateImageWithDyImage(material.get(), 2, pa.get());
    Ref<DyImage> back = TVXMaterialCopyDyImage(material.get(), 2);
    ASSERT_NE(back, nullptr);
    // Compared by pixels, since the picture given back need not be the same object.
    EXPECT_EQ(back->pixels(), pa->pixels());
}
