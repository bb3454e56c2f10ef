/*
 * Covers the engine adaptor, first as a thin layer that forwards setup, render and cleanup to a
 * record of functions, then as the front of the built-in engine drawing real frames. The
 * forwarding tests use recording functions that write to a shared list. The drawing tests need a
 * fixed order: create the adaptor, attach a GL context, set up a scene, render, clean up. The last
 * test posts notices for scenes and watches one flag of the FX context to see whether the passes
 * were invalidated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXScene.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineAdaptor.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

// The entry points are plain functions and cannot carry a test's state, so they reach its list
// through this pointer. It has to be set before an adaptor calls them and is cleared at the end of
// the test, as the list is local to it.
std::vector<std::string>* adaptorCalls = nullptr;

// The answer depends on the scene, so a test can see both true and false come back through the
// adaptor.
bool setupCall(TVXEngineAdaptor*, TVXScene* scene, void* reserved) {
    adaptorCalls->push_back(std::string("setup ") + (scene ? "scene" : "none") + (reserved ? " reserved" : ""));
    return scene != nullptr;
}
// The time is cut to a whole number for the list, so 2 is noted as "render 2"; a time of 0 is
// still noted but answers false.
bool renderCall(TVXEngineAdaptor*, void*, double time) {
    adaptorCalls->push_back("render " + std::to_string(int(time)));
    return time > 0;
}
void cleanupCall(TVXEngineAdaptor*) { adaptorCalls->push_back("cleanup"); }
// Answers true at any time, even 0 where the first render function says false, so the answer also
// tells which record was used.
bool otherRender(TVXEngineAdaptor*, void*, double) {
    adaptorCalls->push_back("other render");
    return true;
}

}  // namespace

TEST(EngineAdaptor, TheEntryPointsAreCalledThroughTheAdaptorsOwnRecord) {
    std::vector<std::string> calls;
    adaptorCalls = &calls;
    Ref<TVXEngineContext> context = VXTVX_EngineContextCreate();
    Ref<TVXEngineAdaptor> a =
        TVXEngineAdaptorCreateWithEngineContext(context.get(), setupCall, renderCall, cleanupCall);
    ASSERT_TRUE(a);
    EXPECT_EQ(TVXEngineAdaptorGetContext(a.get()), context.get());
    Ref<TVXScene> scene = TVXSceneCreate();
    EXPECT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
    EXPECT_FALSE(TVXEngineAdaptorSetupEngineWithScene(a.get(), nullptr, nullptr));
    EXPECT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 2));
    EXPECT_FALSE(TVXEngineAdaptorRender(a.get(), nullptr, 0));
    TVXEngineAdaptorCleanup(a.get());
    // The calls that answered false are in the list too: the adaptor passes the function's answer
    // on and does not filter the arguments.
    EXPECT_EQ(calls, (std::vector<std::string>{"setup scene", "setup none", "render 2", "render 0", "cleanup"}));

    // A replacement record is copied: the caller's may go at once.
    calls.clear();
    {
        // Setup and cleanup are left null. A missing setup then answers false, and a missing
        // cleanup does nothing.
        TVXEngineAdaptorInterface replacement{nullptr, otherRender, nullptr};
        TVXEngineAdaptorSetInterface(a.get(), &replacement);
    }
    EXPECT_FALSE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
    EXPECT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 0));
    TVXEngineAdaptorCleanup(a.get());
    // A null record takes the remaining function away, so the render below answers false and adds
    // nothing to the list.
    TVXEngineAdaptorSetInterface(a.get(), nullptr);
    EXPECT_FALSE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
    EXPECT_EQ(calls, (std::vector<std::string>{"other render"}));
    // A null adaptor is accepted by both calls and answers false.
    EXPECT_FALSE(TVXEngineAdaptorRender(nullptr, nullptr, 1));
    EXPECT_FALSE(TVXEngineAdaptorSetupEngineWithScene(nullptr, scene.get(), nullptr));

    int info = 0;
    // The user information is handed back as the same pointer, so what it points to must outlive
    // its use.
    TVXEngineAdaptorSetUserInfo(a.get(), &info);
    EXPECT_EQ(TVXEngineAdaptorGetUserInfo(a.get()), &info);
    adaptorCalls = nullptr;
}

TEST(EngineAdaptor, AnAdaptorMadeWithOptionsHoldsTheOnlyReferenceToItsContext) {
    // The option is given by its literal name and read back below through the engine's constant.
    // The default passed there is false, so true can come only from the stored option.
    KsDictionary options{{"frustumCulling", KsValue(true)}};
    Ref<TVXEngineAdaptor> a = TVXEngineAdaptorCreateWithOptions(setupCall, renderCall, cleanupCall, &options);
    ASSERT_TRUE(a);
    TVXEngineContext* context = TVXEngineAdaptorGetContext(a.get());
    ASSERT_NE(context, nullptr);
    // The function that made the context has given up its own reference, so the context goes when
    // the adaptor does.
    EXPECT_EQ(RfGetRetainCount(context), 1);
    EXPECT_TRUE(TVXEngineContextGetBooleanOptionForKey(context, kTVXEngineRenderingOptionFrustumCulling, false));
    Ref<TVXEngineAdaptor> plain = TVXOrvaneEngineCreate();
    ASSERT_TRUE(plain);
    EXPECT_EQ(RfGetRetainCount(TVXEngineAdaptorGetContext(plain.get())), 1);
}

namespace {

// A red quad from −1 to 1 at z 0 seen by a camera 2 units ahead with a 90° field: it fills the
// middle half of the drawable.
Ref<TVXScene> quadScene() {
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
    Ref<TVXNode> quad = TVXNodeCreate();
    TVXNodeSetAttribute(quad.get(), kTVXGeometryKey, g.get());

    Ref<TVXNode> eye = TVXNodeCreate();
    TVXMatrix4x4 m;
    // The camera is moved to z 2 and nothing turns it, so it looks down the negative z axis at the
    // quad.
    const TVXVector3 t{0, 0, 2};
    TVXMatrix4x4MakeTranslation(&m, &t);
    TVXTransformsSetMatrix(TVXNodeGetTransform(eye.get()), &m);
    Ref<TVXCamera> camera = TVXCameraCreate();
    // With a 90° field, half the visible height at distance 2 is 2 × tan 45° = 2. The quad reaches
    // 1, half of that, so in a 16-pixel drawable it covers about pixels 4 to 12: pixel 8 lies
    // inside and pixel 1 outside.
    TVXProjectionInfosSetYFov(TVXCameraGetProjectionInfosPtr(camera.get()), 90);
    TVXNodeSetAttribute(eye.get(), kTVXCameraKey, camera.get());

    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    // The quad has to be the first child, because a test below fetches it by index 0.
    TVXNodeAddChildNode(root.get(), quad.get());
    TVXNodeAddChildNode(root.get(), eye.get());
    return scene;
}

// Makes a built-in engine that draws into the given drawable. The viewport is fixed at 16 by 16,
// so the drawable must have that size. The tests declare the drawable before the adaptor, so it is
// destroyed after it.
Ref<TVXEngineAdaptor> builtInEngine(OffscreenGL& gl) {
    KsDictionary options{{"forceFixedPipeline", KsValue(true)}};
    Ref<TVXEngineAdaptor> a = TVXOrvaneEngineCreateWithOptions(&options);
    TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
    VXTVX_EngineContextSetGLContext(e, gl.context());
    TVXRendererContextSetRenderer(e->rendererContext, kTVXRendererFixedFunction);
    const double viewport[4] = {0, 0, 16, 16};
    TVXRendererContextSetViewport(e->rendererContext, viewport);
    return a;
}

// Counters at file level, since the render callbacks are plain functions; a test that uses them
// resets them first.
int framesStarted = 0, framesEnded = 0;
void frameStarted(TVXEngineContext*, double) { ++framesStarted; }
void frameEnded(TVXEngineContext*, double) { ++framesEnded; }

}  // namespace

TEST(EngineAdaptor, TheBuiltInEngineDrawsAFrameOfTheSceneItWasSetUpWith) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXEngineAdaptor> a = builtInEngine(gl);
    TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
    TVXEngineContextGetRenderCallbacks(e)->willRender = frameStarted;
    TVXEngineContextGetRenderCallbacks(e)->didRender = frameEnded;
    framesStarted = framesEnded = 0;
    gl.bindDrawable();
    gl.clear(0, 0, 1, 1);
    // Without a scene the frame is refused. The counts checked further down show that neither
    // callback runs for it.
    EXPECT_FALSE(TVXEngineAdaptorRender(a.get(), nullptr, 0)) << "a frame without a scene";
    // Infinity stands for no requested next frame.
    EXPECT_TRUE(std::isinf(TVXEngineContextGetNextFrameTime(e)));

    Ref<TVXScene> scene = quadScene();
    ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
    ASSERT_NE(TVXEngineContextGetFXContext(e), nullptr);
    // Nobody set a point of view: the context found the scene's camera node itself.
    EXPECT_TRUE(TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(TVXEngineContextGetPointOfView(e), kTVXCameraKey)));
    // A request left over from before. The frames below have to clear it, which the return to
    // infinity shows.
    TVXEngineContextSetNextFrameTime(e, 5);
    const uint32_t blue = rgba(0, 0, 255, 255);
    // Two frames, so that drawing is tested both when the engine's state is first built and when
    // it already exists.
    for (double time : {1.0, 2.0}) {
        gl.clear(0, 0, 1, 1);
        EXPECT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, time));
        // The middle only has to differ from the blue background; the exact shade is not part of
        // this test. The corner must stay blue, which shows that the camera's field was applied.
        EXPECT_FALSE(pixelsNear(gl.pixel(8, 8), blue)) << pixelText(gl.pixel(8, 8));
        EXPECT_TRUE(pixelsNear(gl.pixel(1, 1), blue)) << pixelText(gl.pixel(1, 1));
    }
    EXPECT_TRUE(std::isinf(TVXEngineContextGetNextFrameTime(e)));
    EXPECT_EQ(framesStarted, 2);
    EXPECT_EQ(framesEnded, 2);

    // A change made between frames shows at the next one.
    TVXNode* quad =
        TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(TVXNodeGetChildNodes(VXTVX_SceneGetRootNode(scene.get())), 0));
    ASSERT_NE(quad, nullptr);
    TVXNodeSetHidden(quad, true);
    gl.clear(0, 0, 1, 1);
    EXPECT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 3));
    EXPECT_TRUE(pixelsNear(gl.pixel(8, 8), blue)) << pixelText(gl.pixel(8, 8));
    // Cleanup drops the FX context while the adaptor and its engine context live on, so the
    // pointer e may still be used here.
    TVXEngineAdaptorCleanup(a.get());
    EXPECT_EQ(TVXEngineContextGetFXContext(e), nullptr);
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

TEST(EngineAdaptor, ARealTimeViewerSceneLimitsTextureSizes) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    for (bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "real-time viewer" : "plain scene");
        // A new engine for each turn, so that a limit set in one cannot show up in the other.
        Ref<TVXEngineAdaptor> a = builtInEngine(gl);
        TVXRendererContext* rc = TVXEngineAdaptorGetContext(a.get())->rendererContext;
        double before = 0, height = 0;
        TVXRendererContextGetMaxTextureSize(rc, &before, &height);
        Ref<TVXScene> scene = quadScene();
        // The attribute has to be on the scene before setup, as setup is the step that applies the
        // limit.
        if (realtime) TVXSceneSetAttribute(scene.get(), kTVXTriggerOptionsForRealtimeViewer, kRfBooleanTrue);
        ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
        double width = 0;
        TVXRendererContextGetMaxTextureSize(rc, &width, &height);
        // A plain scene leaves the limit as it was before setup; the viewer scene brings the width
        // to 1024, whatever it was.
        EXPECT_EQ(width, realtime ? 1024 : before);
        if (realtime) {
            EXPECT_EQ(height, 1024);
        }
    }
}

// The passes are built again at the next frame after a change that concerns them was posted for
// the context's scene; changes posted for other scenes, or after the scene was taken away, do not.
TEST(EngineAdaptor, ThePassesAreInvalidatedByTheNoticesOfTheContextsOwnScene) {
    Ref<TVXEngineContext> e = VXTVX_EngineContextCreate();
    Ref<TVXScene> scene = quadScene(), other = quadScene();
    TVXEngineContextSetupWithScene(e.get(), scene.get());
    // Read once and used for all the cases, so the test relies on the FX context staying the same
    // object while scenes are exchanged.
    TVXFXContext* fx = TVXEngineContextGetFXContext(e.get());
    ASSERT_NE(fx, nullptr);
    EXPECT_FALSE(fx->flags & kTVXFXContextGraphIsSetUp) << "setting a scene up invalidates the passes";
    // Posts the notice under the scene's identifier, which is how a context tells its own scene's
    // notices from others.
    auto post = [](TVXScene* s) {
        TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(),
                                              kTVXNotificationEngineContextInvalidatePasses, TVXSceneGetSceneID(s),
                                              nullptr, true);
    };
    // The third case shows that setting up another scene ends the listening to the old one, and
    // the last that setting up no scene ends it altogether.
    const struct {
        const char* name;
        TVXScene* setUp;
        TVXScene* posted;
        bool invalidated;
    } cases[] = {
        {"its scene", scene.get(), scene.get(), true},
        {"another scene", scene.get(), other.get(), false},
        {"the scene after another was set up", other.get(), scene.get(), false},
        {"the new scene", other.get(), other.get(), true},
        {"no scene any more", nullptr, other.get(), false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TVXEngineContextSetupWithScene(e.get(), k.setUp);
        // Set by hand after the setup, because the setup itself clears the flag. In this order a
        // cleared flag can be due to the notice alone.
        fx->flags |= kTVXFXContextGraphIsSetUp;
        post(k.posted);
        EXPECT_EQ(!(fx->flags & kTVXFXContextGraphIsSetUp), k.invalidated);
    }
    // The notice of a change the engine context never heard of is not delivered to a dead context.
    TVXEngineContextSetupWithScene(e.get(), scene.get());
    // The FX context goes with the engine context, so fx must not be read from here on. The test
    // succeeds if the post below runs without reaching the destroyed context.
    e = nullptr;
    post(scene.get());
}
