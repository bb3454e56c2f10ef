#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXFloor.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXEngineProjection.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

// Clip-space z over w of an eye-space point.
TVXFloat ndcDepth(const TVXMatrix4x4& p, TVXFloat x, TVXFloat y, TVXFloat z) {
    const TVXFloat* m = p.m;
    const TVXFloat zc = m[2] * x + m[6] * y + m[10] * z + m[14];
    const TVXFloat wc = m[3] * x + m[7] * y + m[11] * z + m[15];
    return zc / wc;
}

}  // namespace

TEST(EngineProjection, TheObliqueNearPlaneLiesOnTheClipPlane) {
    struct Case {
        const char* name;
        TVXPlane plane;  // d, a, b, c
        float on[2][3];  // two points of the plane in front of the eye
        float kept[3];   // a point on the plane's positive side, within the frustum
    };
    const Case cases[] = {
        {"floor below the eye", {1, 0, 1, 0}, {{0, -1, -5}, {2, -1, -10}}, {0, 0, -5}},
        {"wall across the view", {-3, 0, 0, -1}, {{0, 0, -3}, {1, 1, -3}}, {0, 0, -6}},
        {"tilted plane", {1, 0.6f, 0.8f, 0}, {{0, -1.25f, -4}, {-1.6666667f, 0, -6}}, {0, 0, -4}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TVXMatrix4x4 m;
        TVXMatrix4x4MakePerspective(&m, 90, 90, 1, 100);
        TVXMatrix4x4MakeObliqueNearPlane(&m, &k.plane);
        for (const auto& p : k.on) EXPECT_NEAR(ndcDepth(m, p[0], p[1], p[2]), -1.0f, 1e-4f);
        const TVXFloat kept = ndcDepth(m, k.kept[0], k.kept[1], k.kept[2]);
        EXPECT_GT(kept, -1.0f);
        EXPECT_LT(kept, 1.0f);
    }
}

namespace {

Ref<TVXNode> translatedNode(float z) {
    Ref<TVXNode> node = TVXNodeCreate();
    TVXMatrix4x4 m;
    const TVXVector3 t{0, 0, z};
    TVXMatrix4x4MakeTranslation(&m, &t);
    TVXTransformsSetMatrix(TVXNodeGetTransform(node.get()), &m);
    return node;
}

Ref<TVXNode> cameraNode(float z, bool orthographic) {
    Ref<TVXNode> node = translatedNode(z);
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXProjectionInfos* infos = TVXCameraGetProjectionInfosPtr(camera.get());
    TVXProjectionInfosSetOrtho(infos, orthographic);
    // Either lens sees a half-extent of 2 at the quad, 2 units ahead.
    if (orthographic) {
        TVXProjectionInfosSetXMag(infos, 2);
        TVXProjectionInfosSetYMag(infos, 2);
    } else {
        TVXProjectionInfosSetYFov(infos, 90);
    }
    TVXNodeSetAttribute(node.get(), kTVXCameraKey, camera.get());
    return node;
}

// A red quad from −1 to 1 at z 0.
Ref<TVXNode> quadNode() {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(),
                        floatSource(kTVXMeshSourceSemanticVertex, 3, {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    const TVXColor4 red{1, 0, 0, 1};
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &red);
    TVXMaterialSetEffect(material.get(), effect.get());
    TVXGeometryAppendMaterial(g.get(), material.get());
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    return node;
}

// Drawing into the 16 × 16 drawable, every matrix the identity; fixed-function unless asked.
Ref<TVXEngineContext> projectionContext(OffscreenGL& gl, bool fixedFunction = true) {
    KsDictionary options{{"forceFixedPipeline", KsValue(fixedFunction)}};
    Ref<TVXEngineContext> e = VXTVX_EngineContextCreateWithOptions(&options);
    VXTVX_EngineContextSetGLContext(e.get(), gl.context());
    TVXRendererContext* rc = e->rendererContext;
    TVXRendererContextSetRenderer(rc, fixedFunction ? kTVXRendererFixedFunction : kTVXRendererProgrammable);
    const double viewport[4] = {0, 0, 16, 16};
    TVXRendererContextSetViewport(rc, viewport);
    TVXMatrix4x4 identity;
    TVXMatrix4x4MakeIdentity(&identity);
    for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
        TVXRendererContextSetMatrix4x4(rc, kind, &identity);
    return e;
}

}  // namespace

// The quad seen from 2 units away through a lens with a half-extent of 2 fills the middle half of
// the drawable; drawn without any lens it would fill all of it, or nothing once viewed.
TEST(EngineProjection, TheNodeTreeIsDrawnThroughThePointOfViewsLens) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    enum Eye { kCamera, kOrthographicCamera, kPlainNodeWithSceneCamera, kPassCamera, kNone };
    const struct {
        const char* name;
        Eye eye;
        bool edgeCovered;
    } cases[] = {
        {"perspective camera", kCamera, false},
        {"orthographic camera", kOrthographicCamera, false},
        {"plain node, lens of the scene's first camera", kPlainNodeWithSceneCamera, false},
        {"camera given by the pass, unsynchronised", kPassCamera, false},
        {"no point of view and no camera", kNone, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Ref<TVXEngineContext> e = projectionContext(gl);
        TVXRendererContext* rc = e->rendererContext;
        TVXMatrix4x4 identity;
        TVXMatrix4x4MakeIdentity(&identity);

        Ref<TVXScene> scene = TVXSceneCreate();
        Ref<TVXNode> root = TVXNodeCreate();
        TVXSceneSetRootNode(scene.get(), root.get());
        TVXNodeAddChildNode(root.get(), quadNode().get());
        Ref<TVXNode> eye;
        Ref<TVXFXRenderPass> pass;
        switch (k.eye) {
            case kCamera:
            case kOrthographicCamera:
                eye = cameraNode(2, k.eye == kOrthographicCamera);
                TVXNodeAddChildNode(root.get(), eye.get());
                break;
            case kPlainNodeWithSceneCamera:
                // The camera node's place is not the view: only its lens is taken.
                TVXNodeAddChildNode(root.get(), cameraNode(50, false).get());
                eye = translatedNode(2);
                break;
            case kPassCamera:
                // The context's own point of view, far away, would leave the quad a speck.
                TVXNodeAddChildNode(root.get(), cameraNode(50, false).get());
                pass = TVXFXRenderPassCreate();
                TVXFXRenderPassSetInput(pass.get(), RfStringCreateWithText("pointOfView").get(),
                                        cameraNode(2, false).get());
                break;
            case kNone: {
                const KsValue no(false);
                TVXEngineContextSetRenderingOptionForKey(e.get(), kTVXEngineRenderingOptionUseDefaultCamera, &no);
                break;
            }
        }
        TVXEngineContextSetScene(e.get(), scene.get());
        if (eye) TVXEngineContextSetPointOfView(e.get(), eye.get());

        gl.bindDrawable();
        gl.clear(0, 0, 1, 1);
        // A pass of its own point of view walks the render tree even unasked.
        TVXOrvaneEngineRenderNodeTree(e.get(), pass.get(), root.get(), !pass);
        const uint32_t blue = rgba(0, 0, 255, 255);
        EXPECT_FALSE(pixelsNear(gl.pixel(8, 8), blue)) << pixelText(gl.pixel(8, 8));
        EXPECT_FALSE(pixelsNear(gl.pixel(5, 10), blue)) << pixelText(gl.pixel(5, 10));
        EXPECT_EQ(!pixelsNear(gl.pixel(1, 8), blue), k.edgeCovered) << pixelText(gl.pixel(1, 8));
        EXPECT_EQ(!pixelsNear(gl.pixel(14, 14), blue), k.edgeCovered) << pixelText(gl.pixel(14, 14));
        // The lens is multiplied in within the drawing's own state: the context's matrix is as before.
        EXPECT_EQ(0, memcmp(TVXRendererContextGetMatrix4x4(rc, kTVXMatrixProjection), &identity, sizeof identity));
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
}

// The mirror node sits at the origin and the scene's up axis is +Y: the plane y = 0 faces down, so
// a clipping mirror keeps the lower half of the quad, seen from 2 units ahead, and cuts the upper.
TEST(EngineProjection, AMirrorClipsAtItsPlaneUnlessItsFloorFadesTheReflectionOut) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    const struct {
        const char* name;
        bool floor;
        float fallOffEnd;
        bool upperHalfDrawn;
    } cases[] = {
        {"floor with a fall-off end of 0", true, 0, false},
        {"floor with a fall-off end of 0.5", true, 0.5f, true},
        {"mirror node without a floor", false, 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Ref<TVXEngineContext> e = projectionContext(gl);
        Ref<TVXScene> scene = TVXSceneCreate();
        Ref<TVXNode> root = TVXNodeCreate();
        TVXSceneSetRootNode(scene.get(), root.get());
        TVXNodeAddChildNode(root.get(), quadNode().get());
        Ref<TVXNode> eye = cameraNode(2, false);
        TVXNodeAddChildNode(root.get(), eye.get());
        TVXEngineContextSetScene(e.get(), scene.get());
        TVXEngineContextSetPointOfView(e.get(), eye.get());
        Ref<TVXNode> mirror = TVXNodeCreate();
        if (k.floor) {
            Ref<TVXFloor> floor = TVXFloorCreate();
            TVXFloorSetReflectionFallOffEnd(floor.get(), k.fallOffEnd);
            TVXNodeSetAttribute(mirror.get(), kTVXFloorKey, floor.get());
        }
        Ref<TVXFXRenderPass> pass = TVXFXRenderPassCreate();
        TVXFXRenderPassSetInput(pass.get(), RfStringCreateWithText("mirrorNode").get(), mirror.get());

        gl.bindDrawable();
        gl.clear(0, 0, 1, 1);
        TVXOrvaneEngineRenderNodeTree(e.get(), pass.get(), root.get(), true);
        const uint32_t blue = rgba(0, 0, 255, 255);
        EXPECT_FALSE(pixelsNear(gl.pixel(8, 5), blue)) << pixelText(gl.pixel(8, 5));
        EXPECT_EQ(!pixelsNear(gl.pixel(8, 10), blue), k.upperHalfDrawn) << pixelText(gl.pixel(8, 10));
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
}

// The lens, the view and the node's placement reach what is drawn alike on both back ends, whether
// or not the context keeps its matrix stacks: the quad, moved half a unit right and seen from 2
// units away through a lens with a half-extent of 2, covers columns 6 to 13 of the drawable. The
// back ends shade the unlit quad apart (the fixed-function one with OpenGL's ambient light), so
// they are compared by what they cover, and each with itself pixel by pixel.
TEST(EngineProjection, APerspectiveCameraDrawsAlikeOnBothBackEndsWithOrWithoutTheStacks) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    const uint32_t blue = rgba(0, 0, 255, 255);
    std::vector<bool> coverage;
    for (bool fixed : {true, false}) {
        std::vector<uint32_t> reference;
        for (bool stacks : {true, false}) {
            SCOPED_TRACE(testing::Message() << (fixed ? "fixed-function" : "programmable") << ", stacks " << stacks);
            Ref<TVXEngineContext> e = projectionContext(gl, fixed);
            VXTVX_RendererContextSetEnableTransformsStack(e->rendererContext, stacks);
            Ref<TVXScene> scene = TVXSceneCreate();
            Ref<TVXNode> root = TVXNodeCreate();
            TVXSceneSetRootNode(scene.get(), root.get());
            Ref<TVXNode> quad = quadNode();
            TVXMatrix4x4 right;
            const TVXVector3 by{0.5f, 0, 0};
            TVXMatrix4x4MakeTranslation(&right, &by);
            TVXTransformsSetMatrix(TVXNodeGetTransform(quad.get()), &right);
            TVXNodeAddChildNode(root.get(), quad.get());
            Ref<TVXNode> eye = cameraNode(2, false);
            TVXNodeAddChildNode(root.get(), eye.get());
            TVXEngineContextSetScene(e.get(), scene.get());
            TVXEngineContextSetPointOfView(e.get(), eye.get());

            gl.bindDrawable();
            gl.clear(0, 0, 1, 1);
            TVXOrvaneEngineRenderNodeTree(e.get(), nullptr, root.get(), true);
            std::vector<bool> covered;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const bool drawn = !pixelsNear(gl.pixel(x, y), blue);
                    EXPECT_EQ(drawn, x >= 6 && x < 14 && y >= 4 && y < 12) << x << ", " << y;
                    covered.push_back(drawn);
                }
            if (coverage.empty()) coverage = covered;
            EXPECT_EQ(covered, coverage);
            const std::vector<uint32_t> image = gl.readPixels();
            if (reference.empty()) reference = image;
            ASSERT_EQ(image.size(), reference.size());
            for (size_t i = 0; i < image.size(); ++i)
                ASSERT_TRUE(pixelsNear(image[i], reference[i])) << "pixel " << i << ": " << pixelText(image[i]);
            EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
        }
    }
}
