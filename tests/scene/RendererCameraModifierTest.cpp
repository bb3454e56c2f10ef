/*
 * Checks how a camera's near and far planes and its fields of view are fitted to a sphere. Table
 * tests call VXKMV_FitCameraToSphere directly. The frame test runs a modifier against
 * FakeRenderer, which stores the lens and counts how often it is set: the will call writes the
 * fitted planes and the did call, on the same renderer, brings the old ones back. The modifier
 * keeps its sphere between calls, so the steps of that test depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/VXKMV_RendererCameraModifier.h"
#include "tests/scene/SceneTestSupport.h"

namespace {

using RendererCameraModifierTest = vxtest::SceneTest;

TVXMatrix4x4 identity() { return vxtest::translation(0, 0, 0); }

// A renderer whose point of view has a camera with the lens it holds.
struct FakeRenderer : VXKMV_RendererCameraModifierHost {
    Ref<VXKMV_Node> node;
    VXKMV_CameraLens lens;
    bool hasCamera = true;
    double width = 200, height = 100;
    int sets = 0;
    Ref<VXKMV_Node> pointOfView() override { return node; }
    void getViewportSize(double* w, double* h) override {
        *w = width;
        *h = height;
    }
    // Fills the lens even when the answer is false and ignores the node, so a modifier that
    // overlooked a null node or a false answer would go on to raise sets.
    bool getCameraLens(VXKMV_Node*, VXKMV_CameraLens* out) override {
        *out = lens;
        return hasCamera;
    }
    void setCameraLens(VXKMV_Node*, std::optional<double> zNear, std::optional<double> zFar, std::optional<double> xFov,
                       std::optional<double> yFov) override {
        ++sets;
        if (zNear) lens.zNear = *zNear;
        if (zFar) lens.zFar = *zFar;
        if (xFov) lens.xFov = *xFov;
        if (yFov) lens.yFov = *yFov;
    }
};

}  // namespace

TEST(CameraFit, PlanesFollowTheSphereAndTheNearPlaneOnlyMovesOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        TVXSphere sphere;
        double cameraNear;
        double zFar;
        std::optional<double> zNear;
    };
    // With the centre ahead at distance d and radius r, zFar is 1.1 * (d + r) and zNear 0.9 * (d -
    // r): 20 and 5 give 27.5 and 13.5. Inside the sphere d - r is negative and zNear stops at
    // 1e-9. A centre at or behind the camera gives 1.1 * 2r, so 6.6 for 3. An empty zNear means
    // the camera's own plane is already farther out.
    const Case cases[] = {
        {"radius 5, 20 ahead", {5, {0, 0, -20}}, 1, 27.5, 13.5},
        {"radius 5, 20 ahead, near plane already beyond", {5, {0, 0, -20}}, 14, 27.5, std::nullopt},
        {"inside the sphere", {5, {0, 0, -2}}, 0, 7.7, 1e-9},
        {"inside, near plane larger", {5, {0, 0, -2}}, 1, 7.7, std::nullopt},
        {"centre behind", {3, {0, 0, 10}}, 0, 6.6, 1e-9},
        {"at the centre", {3, {0, 0, 0}}, 0, 6.6, 1e-9},
        {"no sphere", {0, {0, 0, 0}}, 0, 0.11, 1e-9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VXKMV_CameraFit fit = VXKMV_FitCameraToSphere(c.sphere, identity(), {c.cameraNear, 100, 0, 0}, 2, 1);
        EXPECT_NEAR(fit.zFar, c.zFar, 1e-9);
        ASSERT_EQ(fit.zNear.has_value(), c.zNear.has_value());
        if (c.zNear) {
            EXPECT_NEAR(*fit.zNear, *c.zNear, 1e-12);
        }
        EXPECT_FALSE(fit.clearXFov || fit.clearYFov);
    }

    // A camera moved and turned: the sphere lies 20 ahead of it along world +x.
    TVXMatrix4x4 turned = vxtest::translation(10, 0, 0);
    turned.m[0] = 0, turned.m[2] = 1, turned.m[8] = -1, turned.m[10] = 0;  // −z becomes +x
    VXKMV_CameraFit fit = VXKMV_FitCameraToSphere({5, {30, 0, 0}}, turned, {1, 100, 0, 0}, 2, 1);
    EXPECT_NEAR(fit.zFar, 27.5, 1e-9);
    ASSERT_TRUE(fit.zNear);
    EXPECT_NEAR(*fit.zNear, 13.5, 1e-9);

    struct Fov {
        double xFov, yFov, w, h;
        bool clearX, clearY;
    };
    // The lens ratio is 60 / 45 = 1.33: a viewport ratio of 2 is wider, so xFov goes; a ratio of 1
    // is narrower, so yFov goes.
    const Fov fovs[] = {
        {60, 45, 2, 1, true, false},   // the viewport is wider than the lens
        {60, 45, 1, 1, false, true},   // and narrower
        {60, 0, 2, 1, false, false},   // only one given: nothing to clear
        {nan, 45, 2, 1, false, true},  // a NaN counts as given; the comparison fails
    };
    for (const Fov& f : fovs) {
        SCOPED_TRACE(f.w);
        fit = VXKMV_FitCameraToSphere({5, {0, 0, -20}}, identity(), {1, 100, f.xFov, f.yFov}, f.w, f.h);
        EXPECT_EQ(fit.clearXFov, f.clearX);
        EXPECT_EQ(fit.clearYFov, f.clearY);
    }
}

TEST_F(RendererCameraModifierTest, AFrameFitsThePlanesAndPutsThemBack) {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<VXKMV_Node> box = VXKMV_Node::node();
    box->setGeometry(vxtest::boxGeometry(2, 2, 2).get());
    box->setPosition({0, 0, -20});
    scene->rootNode()->addChildNode(box.get());
    VXKMV_Transaction::flush();

    Ref<VXKMV_RendererCameraModifier> modifier = makeRef<VXKMV_RendererCameraModifier>();
    const TVXSphere sphere = modifier->_viewedObjectSphereOfScene(scene.get());
    EXPECT_NEAR(sphere.center.z, -20, 1e-9);
    // Half the diagonal of a cube of side 2, about 1.732.
    EXPECT_NEAR(sphere.radius, std::sqrt(3.0), 1e-6);

    FakeRenderer renderer;
    renderer.node = VXKMV_Node::node();
    renderer.lens = {1, 100, 60, 45};
    modifier->rendererWillRenderScene(&renderer, scene.get(), 0);
    EXPECT_NEAR(renderer.lens.zFar, 1.1 * (20 + std::sqrt(3.0)), 1e-6);
    EXPECT_NEAR(renderer.lens.zNear, 0.9 * (20 - std::sqrt(3.0)), 1e-6);
    // The viewport of 200 by 100 has a ratio of 2, above 60 / 45, so xFov is cleared. The did call
    // restores only the planes and leaves it 0.
    EXPECT_EQ(renderer.lens.xFov, 0);
    EXPECT_EQ(renderer.lens.yFov, 45);
    modifier->rendererDidRenderScene(&renderer, scene.get(), 0);
    EXPECT_EQ(renderer.lens.zNear, 1);
    EXPECT_EQ(renderer.lens.zFar, 100);
    EXPECT_EQ(renderer.lens.xFov, 0);

    // The sphere is kept for the same engine scene, even when the scene changes.
    box->setPosition({0, 0, -50});
    // Flushed, so that the old centre read below comes from the kept sphere and not from a move
    // still queued.
    VXKMV_Transaction::flush();
    EXPECT_NEAR(modifier->_viewedObjectSphereOfScene(scene.get()).center.z, -20, 1e-9);
    // An empty scene keeps the previous sphere.
    EXPECT_NEAR(modifier->_viewedObjectSphereOfScene(VXKMV_Scene::scene().get()).center.z, -20, 1e-9);

    // Without a point of view, or one without camera, nothing is set.
    FakeRenderer nobody;
    modifier->rendererWillRenderScene(&nobody, scene.get(), 0);
    modifier->rendererDidRenderScene(&nobody, scene.get(), 0);
    FakeRenderer noCamera;
    noCamera.node = VXKMV_Node::node();
    noCamera.hasCamera = false;
    modifier->rendererWillRenderScene(&noCamera, scene.get(), 0);
    EXPECT_EQ(nobody.sets + noCamera.sets, 0);
    EXPECT_EQ(logged("We badly computed"), 0u);
}
