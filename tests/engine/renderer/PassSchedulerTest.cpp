#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXFloor.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXScene.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/primitives/TVXPrimitiveShapes.h"
#include "engine/renderer/TVXEngineAdaptor.h"
#include "engine/renderer/TVXFXFloorPass.h"
#include "engine/renderer/TVXFXPassScheduler.h"
#include "engine/renderer/TVXFXPostPasses.h"
#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXFXRenderPassInputs.h"
#include "engine/renderer/TVXFXScenePasses.h"
#include "engine/renderer/TVXRendererContextFixed.h"
#include "engine/renderer/TVXRendererContextFramebuffers.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/support/SysLogCapture.h"

using namespace vxtest;

namespace {

Ref<TVXFXRenderPass> probePass(const std::string& name) {
    return TVXFXRenderPassCreateWithName(RfStringCreateWithText(name.c_str()).get(), nullptr);
}

int presentationCount = 0;

const TVXFXPostPassCreators kProbePassCreators = {
    [](TVXFXRenderGraph*) { return probePass("Accum"); },
    [](TVXFXRenderGraph*) { return probePass("MotionBlur"); },
    [](TVXFXRenderGraph*) { return probePass("DOF"); },
    [](TVXFXRenderGraph*) { return probePass("Glow"); },
    [](TVXFXRenderGraph*, TVXNode* light) { return probePass("Shadow:" + *RfStringGetText(TVXNodeGetName(light))); },
    [](TVXFXRenderGraph*) { return probePass("SSAO"); },
    [](TVXFXRenderGraph*) { return probePass("EdgeSmoothing"); },
    [](TVXFXRenderGraph*, TVXNode*, uint32_t samples) { return probePass("Floor/" + std::to_string(samples)); },
    [](TVXEngineContext*, TVXFXRenderPass*) { ++presentationCount; },
};

// Installs creators for the life of the object.
struct InstalledCreators {
    explicit InstalledCreators(const TVXFXPostPassCreators* c) { TVXFXSetPostPassCreators(c); }
    ~InstalledCreators() { TVXFXSetPostPassCreators(nullptr); }
};

std::string passName(TVXFXRenderPass* pass) { return *RfStringGetText(TVXFXRenderPassGetName(pass)); }

TVXFXRenderPass* producerAt(TVXFXRenderPass* pass, const char* slot) {
    RfDictionaryRef inputs = TVXFXRenderPassGetInputConnexions(pass);
    Ref<RfString> key = RfStringCreateWithText(slot);
    auto* s = inputs ? static_cast<TVXFXRenderPassSlot*>(const_cast<void*>(RfDictionaryGetValue(inputs, key.get())))
                     : nullptr;
    return s ? TVXFXRenderPassSlotGetPass(s) : nullptr;
}

// "name@samples" for the scene producers, "^(producer)" for a depth reader, "{sub-passes}" and
// " < producer" of the colour, from the screen back to the scene.
std::string chainOf(TVXFXRenderPass* pass) {
    std::string s = passName(pass);
    if (s == kTVXFXRenderPassRenderMeshName || s == kTVXFXRenderPassFloorsAndSceneName)
        s += "@" + std::to_string(TVXFXRenderPassGetSampleCount(pass));
    if (TVXFXRenderPass* depth = producerAt(pass, "depth-0")) s += "^(" + passName(depth) + ")";
    if (RfArrayRef subs = TVXFXRenderPassGetSubPasses(pass); subs && RfArrayGetCount(subs) > 0) {
        s += "{";
        for (RfIndex i = 0; i < RfArrayGetCount(subs); ++i)
            s += (i ? "," : "") +
                 chainOf(static_cast<TVXFXRenderPass*>(const_cast<void*>(RfArrayGetValueAtIndex(subs, i))));
        s += "}";
    }
    if (TVXFXRenderPass* colour = producerAt(pass, "color-0")) s += " < " + chainOf(colour);
    return s;
}

std::string chainOf(TVXEngineContext* e) {
    TVXFXRenderGraph* graph = TVXFXContextGetRenderGraph(TVXEngineContextGetFXContext(e));
    RfArrayRef consumers = graph ? TVXFXRenderGraphGetConsumers(graph) : nullptr;
    if (!consumers || RfArrayGetCount(consumers) != 1) return "no graph";
    return chainOf(static_cast<TVXFXRenderPass*>(const_cast<void*>(RfArrayGetValueAtIndex(consumers, 0))));
}

// A context on its own pixel format, current on this thread, with the renderer identifier the
// display layer is told to report (when given).
struct SchedulerContext {
    Ref<ZGLContext> context;
    std::string failure;
    SchedulerContext(bool multisampled, const char* rendererID) {
        if (const char* reason = ZGLDisplayFailureReason()) {
            failure = reason;
            return;
        }
        if (rendererID) setenv("VEXILO_ZGL_RENDERER_ID", rendererID, 1);
        std::vector<ZGLPixelFormatAttribute> attribs = {kZGLPFAColorSize, ZGLPixelFormatAttribute(32), kZGLPFADepthSize,
                                                        ZGLPixelFormatAttribute(24)};
        if (multisampled) attribs.insert(attribs.end(), {kZGLPFASamples, ZGLPixelFormatAttribute(4)});
        attribs.push_back(kZGLPFAListEnd);
        Ref<ZGLPixelFormat> pix;
        ZGLError e = ZGLChoosePixelFormat(attribs.data(), &pix, nullptr);
        if (rendererID) unsetenv("VEXILO_ZGL_RENDERER_ID");
        if (e != kZGLNoError || !pix) {
            failure = "no pixel format";
            return;
        }
        if (ZGLCreateContext(pix.get(), nullptr, &context) != kZGLNoError) failure = "no context";
        if (context) ZGLSetCurrentContext(context.get());
    }
    ~SchedulerContext() { ZGLSetCurrentContext(nullptr); }
};

struct ScheduledScene {
    float aperture = 0;
    std::vector<int32_t> shadowLights;                    // light types casting shadows
    std::vector<RfIndex> floors;                          // rendering priorities
    std::vector<std::pair<float, TVXColor4>> quads = {};  // right edge in world units, colour
};

// A quad from x −3 to `right`, y −3 to 3, at z 0. The scene's camera, 2 units ahead with a 90°
// field, sees 4 units across the drawable: a 16-pixel drawable has a pixel every 0.25 unit.
Ref<TVXNode> quadNode(const std::vector<float>& corners, const TVXColor4& colour) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, corners).get());
    VXTVX_MeshAddSource(mesh.get(),
                        floatSource(kTVXMeshSourceSemanticNormal, 3, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    // Unlit: the emission alone gives the colour.
    const TVXColor4 black{0, 0, 0, 1};
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), kTVXEffectPropertyEmission, &colour);
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), kTVXEffectPropertyAmbient, &black);
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), kTVXEffectPropertyDiffuse, &black);
    TVXMaterialSetEffect(material.get(), effect.get());
    TVXGeometryAppendMaterial(g.get(), material.get());
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    return node;
}

Ref<TVXNode> edgeQuad(float right, const TVXColor4& colour) {
    return quadNode({-3, -3, 0, right, -3, 0, right, 3, 0, -3, 3, 0}, colour);
}

Ref<TVXScene> scheduledScene(const ScheduledScene& spec) {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    Ref<TVXNode> eye = TVXNodeCreate();
    TVXMatrix4x4 m;
    const TVXVector3 t{0, 0, 2};
    TVXMatrix4x4MakeTranslation(&m, &t);
    TVXTransformsSetMatrix(TVXNodeGetTransform(eye.get()), &m);
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXProjectionInfosSetYFov(TVXCameraGetProjectionInfosPtr(camera.get()), 90);
    TVXCameraSetAperture(camera.get(), spec.aperture);
    TVXNodeSetAttribute(eye.get(), kTVXCameraKey, camera.get());
    TVXNodeAddChildNode(root.get(), eye.get());
    for (const auto& [right, colour] : spec.quads) TVXNodeAddChildNode(root.get(), edgeQuad(right, colour).get());
    int index = 0;
    for (int32_t type : spec.shadowLights) {
        Ref<TVXNode> node = TVXNodeCreate();
        TVXNodeSetName(node.get(), RfStringCreateWithText(("L" + std::to_string(index++)).c_str()).get());
        Ref<TVXLight> light = TVXLightCreate();
        TVXLightSetType(light.get(), type);
        TVXLightSetCastShadow(light.get(), true);
        TVXNodeSetAttribute(node.get(), kTVXLightKey, light.get());
        TVXNodeAddChildNode(root.get(), node.get());
    }
    for (RfIndex priority : spec.floors) {
        Ref<TVXNode> node = TVXNodeCreate();
        TVXNodeSetAttribute(node.get(), kTVXFloorKey, TVXFloorCreate().get());
        TVXNodeSetRenderingPriority(node.get(), priority);
        TVXNodeAddChildNode(root.get(), node.get());
    }
    return scene;
}

Ref<TVXEngineContext> scheduledEngine(ZGLContextObj gl, TVXScene* scene, double maxWidth,
                                      const std::vector<std::pair<const char*, KsValue>>& options) {
    Ref<TVXEngineContext> e = VXTVX_EngineContextCreate();
    VXTVX_EngineContextSetGLContext(e.get(), gl);
    TVXRendererContextSetRenderer(e->rendererContext, kTVXRendererFixedFunction);
    const double viewport[4] = {0, 0, 16, 16};
    TVXRendererContextSetViewport(e->rendererContext, viewport);
    TVXRendererContextSetMaxTextureSize(e->rendererContext, maxWidth, maxWidth);
    for (const auto& [key, value] : options) TVXEngineContextSetRenderingOptionForKey(e.get(), key, &value);
    TVXEngineContextSetupWithScene(e.get(), scene);
    return e;
}

}  // namespace

// Which passes a scene, the rendering options and the renderer give, in chain order.
TEST(PassScheduler, OptionsAndRenderersGiveTheirGraphs) {
    InstalledCreators installed(&kProbePassCreators);
    const KsValue yes(true);
    const struct {
        const char* name;
        const char* rendererID;
        bool multisampled;
        double maxWidth;
        std::vector<std::pair<const char*, KsValue>> options;
        ScheduledScene scene;
        std::string expected;
        size_t refusedShadows = 0;  // shadow-casting lights that are not spot lights, each logged
    } cases[] = {
        {"nothing asked", nullptr, false, 8192, {}, {}, "Root{Accum < Render mesh@0}"},
        {"motion blur and glow",
         nullptr,
         false,
         8192,
         {{"fs-motionblur", yes}, {"fs-blur", yes}},
         {},
         "Root{Accum < MotionBlur < Glow < Render mesh@0}"},
        {"low end drops blur and glow, keeps edge smoothing",
         "0x24080",
         false,
         8192,
         {{"fs-motionblur", yes}, {"fs-blur", yes}, {"edgeSmoothing", yes}},
         {},
         "Root{Accum < EdgeSmoothing^(Render mesh) < Render mesh@0}"},
        {"an identifier outside the mask's family",
         "0x25000",
         false,
         8192,
         {{"fs-blur", yes}},
         {},
         "Root{Accum < Glow < Render mesh@0}"},
        {"a camera with an aperture",
         nullptr,
         false,
         8192,
         {},
         {0.5f, {}, {}},
         "Root{Accum < DOF^(Render mesh) < Render mesh@0}"},
        {"no depth of field on the low end", "0x24000", false, 8192, {}, {0.5f, {}, {}}, "Root{Accum < Render mesh@0}"},
        {"supersampling at 4096",
         nullptr,
         true,
         4096,
         {{"subsampling", yes}},
         {},
         "Root{Accum < Supersampling < Render mesh@4}"},
        {"no supersampling below 4096", nullptr, true, 4095, {{"subsampling", yes}}, {}, "Root{Accum < Render mesh@4}"},
        {"no supersampling single-sampled",
         nullptr,
         false,
         4096,
         {{"subsampling", yes}},
         {},
         "Root{Accum < Render mesh@0}"},
        {"spot shadows in node order; others logged and left out",
         nullptr,
         false,
         8192,
         {{"SSAO", yes}},
         {0, {kTVXLightTypeSpot, kTVXLightTypeOmni, kTVXLightTypeSpot}, {}},
         "Root{Accum < Shadow:L0^(Render mesh) < Shadow:L2^(Render mesh) < SSAO < Render mesh@0}",
         1},
        {"no shadows nor ambient occlusion on the low end",
         "0x24000",
         false,
         8192,
         {{"SSAO", yes}},
         {0, {kTVXLightTypeSpot}, {}},
         "Root{Accum < Render mesh@0}"},
        {"floors drawn with the scene",
         nullptr,
         true,
         8192,
         {},
         {0, {}, {0, 2}},
         "Root{Accum < renderFloorsAndScene@4{Render mesh@0,Floor/4,Floor/4}}"},
        {"a floor drawn before the scene",
         nullptr,
         false,
         8192,
         {},
         {0, {}, {0, -1}},
         "Root{Accum < Render mesh@0{Floor/0,Floor/0}}"},
        {"everything",
         nullptr,
         true,
         4096,
         {{"fs-motionblur", yes}, {"fs-blur", yes}, {"SSAO", yes}, {"subsampling", yes}, {"edgeSmoothing", yes}},
         {1, {kTVXLightTypeSpot}, {0}},
         "Root{Accum < MotionBlur < DOF^(renderFloorsAndScene) < Glow < Shadow:L0^(renderFloorsAndScene) < SSAO "
         "< Supersampling < EdgeSmoothing^(renderFloorsAndScene) < renderFloorsAndScene@4{Render mesh@0,Floor/4}}"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SchedulerContext gl(k.multisampled, k.rendererID);
        ASSERT_TRUE(gl.failure.empty()) << gl.failure;
        Ref<TVXScene> scene = scheduledScene(k.scene);
        Ref<TVXEngineContext> e = scheduledEngine(gl.context.get(), scene.get(), k.maxWidth, k.options);
        SysLogCapture log;
        TVXFXProcessPasses(e.get(), 1);
        EXPECT_EQ(chainOf(e.get()), k.expected);
        EXPECT_EQ(log.countContaining("shadows are not supported for non-spot light"), k.refusedShadows);
        TVXFXContext* fx = TVXEngineContextGetFXContext(e.get());
        EXPECT_EQ(fx->scenePass, fx->mainPass);
        EXPECT_EQ(passName(fx->scenePass), kTVXFXRenderPassRenderMeshName);
        EXPECT_EQ(TVXFXContextGetSupersamplingFactor(fx),
                  k.expected.find("Supersampling") != std::string::npos ? 2.0f : 1.0f);
        EXPECT_FALSE(TVXFXGetEnableJittering(e.get())) << "the accumulation pass starts disabled";
        VXTVX_EngineContextCleanup(e.get());
    }
}

// Without creators the chain is the scene pass alone, drawing straight to the screen; the graph is
// built once until invalidated, a resize only rebuilds targets, and single-pass rendering skips the
// evaluation.
TEST(PassScheduler, TheBuiltInEngineDrawsThroughTheScheduledGraph) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    KsDictionary options{{"forceFixedPipeline", KsValue(true)}};
    Ref<TVXEngineAdaptor> a = TVXOrvaneEngineCreateWithOptions(&options);
    TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
    VXTVX_EngineContextSetGLContext(e, gl.context());
    TVXRendererContextSetRenderer(e->rendererContext, kTVXRendererFixedFunction);
    const double viewport[4] = {0, 0, 16, 16};
    TVXRendererContextSetViewport(e->rendererContext, viewport);
    Ref<TVXScene> scene = scheduledScene({0, {}, {}, {{-1.f, {1, 0, 0, 1}}}});
    ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
    TVXFXContext* fx = TVXEngineContextGetFXContext(e);
    gl.bindDrawable();
    gl.clear(0, 0, 1, 1);
    ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
    EXPECT_EQ(chainOf(e), "Root{Accum < Render mesh@0}");
    EXPECT_EQ(TVXFXRenderPassGetFramebuffer(fx->mainPass), nullptr) << "the disabled accumulation reads nothing";
    EXPECT_TRUE(pixelsNear(gl.pixel(2, 8), rgba(255, 0, 0, 255))) << pixelText(gl.pixel(2, 8));
    EXPECT_TRUE(pixelsNear(gl.pixel(12, 8), rgba(0, 0, 255, 255))) << pixelText(gl.pixel(12, 8));
    const uint32_t stamp = TVXFXContextGetTimestamp(fx);
    EXPECT_GT(stamp, 0u);
    EXPECT_EQ(TVXFXRenderPassGetTimestamp(fx->mainPass), stamp) << "the scene pass ran this frame";
    TVXFXRenderGraph* graph = TVXFXContextGetRenderGraph(fx);

    const double larger[4] = {0, 0, 24, 20};
    TVXRendererContextSetViewport(e->rendererContext, larger);
    ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 2));
    EXPECT_EQ(TVXFXContextGetRenderGraph(fx), graph);
    EXPECT_EQ(fx->viewportWidth, 24);
    EXPECT_EQ(fx->viewportHeight, 20);
    EXPECT_EQ(TVXFXContextGetTimestamp(fx), stamp + 1);

    KsValue one(1);
    TVXEngineContextSetRenderingOptionForKey(e, kTVXEngineRenderingOptionForceSinglePassRendering, &one);
    TVXFXSetEnableJittering(e, true);
    const uint32_t iteration = TVXFXJitteringGetCurrentIteration(e);
    ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 3));
    EXPECT_EQ(TVXFXContextGetTimestamp(fx), stamp + 1) << "single-pass frames are not evaluated";
    EXPECT_EQ(TVXFXJitteringGetCurrentIteration(e), iteration) << "nor accumulated";
    TVXFXSetEnableJittering(e, false);
    TVXEngineContextSetRenderingOptionForKey(e, kTVXEngineRenderingOptionForceSinglePassRendering, nullptr);

    // An option takes effect at the next build only.
    KsValue yes(true);
    TVXEngineContextSetRenderingOptionForKey(e, kTVXEngineRenderingOptionPostProcessGlow, &yes);
    {
        InstalledCreators installed(&kProbePassCreators);
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 4));
        EXPECT_EQ(chainOf(e), "Root{Accum < Render mesh@0}");
        TVXFXInvalidatePasses(e);
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 5));
        EXPECT_EQ(chainOf(e), "Root{Accum < Glow < Render mesh@0}");
    }
    TVXEngineAdaptorCleanup(a.get());
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

TEST(PassScheduler, JitteringControlsCountFramesAndKeepTheScenePassFramebuffer) {
    InstalledCreators installed(&kProbePassCreators);
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXScene> scene = scheduledScene({});
    Ref<TVXEngineContext> e = scheduledEngine(gl.context(), scene.get(), 8192, {});
    TVXFXContext* fx = TVXEngineContextGetFXContext(e.get());
    EXPECT_EQ(TVXFXJitteringGetTotalIterations(), 81u);
    TVXFXProcessPasses(e.get(), 1);
    ASSERT_NE(fx->accumulationPass, nullptr);
    EXPECT_EQ(TVXFXJitteringGetCurrentIteration(e.get()), 0u) << "a disabled accumulation counts nothing";

    TVXFXSetEnableJittering(e.get(), true);
    EXPECT_TRUE(TVXFXGetEnableJittering(e.get()));
    for (int frame = 0; frame < 3; ++frame) TVXFXProcessPasses(e.get(), 2);
    EXPECT_EQ(TVXFXJitteringGetCurrentIteration(e.get()), 3u);
    TVXFramebuffer* fbo = TVXFXRenderPassGetFramebuffer(fx->mainPass);
    ASSERT_NE(fbo, nullptr) << "the accumulation reads the scene pass";

    // Turned off, the framebuffer waits on the accumulation pass; turned on at the same size it
    // comes back.
    TVXFXSetEnableJittering(e.get(), false);
    EXPECT_EQ(TVXFXRenderPassGetFramebuffer(fx->mainPass), nullptr);
    EXPECT_EQ(TVXFXRenderPassGetInput(fx->accumulationPass, RfStringCreateWithText("fbo_cache").get()), fbo);
    TVXFXSetEnableJittering(e.get(), true);
    EXPECT_EQ(TVXFXRenderPassGetFramebuffer(fx->mainPass), fbo);

    // At another viewport size the cache is dropped and the pass builds its targets again.
    TVXFXSetEnableJittering(e.get(), false);
    fx->viewportWidth = 32;
    TVXFXSetEnableJittering(e.get(), true);
    EXPECT_EQ(TVXFXRenderPassGetFramebuffer(fx->mainPass), nullptr);
    EXPECT_EQ(TVXFXRenderPassGetInput(fx->accumulationPass, RfStringCreateWithText("fbo_cache").get()), nullptr);
    EXPECT_FALSE(fx->mainPass->flags & kTVXFXRenderPassTargetsValid);
    TVXFXProcessPasses(e.get(), 3);
    EXPECT_NE(TVXFXRenderPassGetFramebuffer(fx->mainPass), nullptr);

    TVXFXJitteringReset(e.get());
    EXPECT_EQ(TVXFXJitteringGetCurrentIteration(e.get()), 0u);
    presentationCount = 0;
    const uint32_t stamp = TVXFXContextGetTimestamp(fx);
    TVXFXSetJitteringPresentationMode(e.get(), true);
    EXPECT_TRUE(TVXFXGetJitteringPresentationMode(e.get()));
    TVXFXProcessPasses(e.get(), 4);
    EXPECT_EQ(presentationCount, 1);
    EXPECT_EQ(TVXFXContextGetTimestamp(fx), stamp) << "presentation only redraws the accumulated image";
    EXPECT_EQ(TVXFXJitteringGetCurrentIteration(e.get()), 0u);
    TVXFXSetJitteringPresentationMode(e.get(), false);

    TVXFXJitteringSetUpdatesMainFrameBuffer(e.get(), false);
    EXPECT_TRUE(RfBooleanGetValue(TVXFXRenderPassGetInput(
        fx->accumulationPass, RfStringCreateWithText("kTVXFXJitteringSkipUpdateOutput").get())));
    TVXFXJitteringSetUpdatesMainFrameBuffer(e.get(), true);
    EXPECT_FALSE(RfBooleanGetValue(TVXFXRenderPassGetInput(
        fx->accumulationPass, RfStringCreateWithText("kTVXFXJitteringSkipUpdateOutput").get())));
    EXPECT_TRUE(TVXFXJitteringSupported(e.get())) << "llvmpipe has float textures";
    VXTVX_EngineContextCleanup(e.get());
    EXPECT_FALSE(TVXFXGetJitteringPresentationMode(e.get())) << "no FX context after cleanup";
}

TEST(PassScheduler, AmbientOcclusionSampleCountsStayWithinTheSampleBuffer) {
    const struct {
        const char* name;
        KsDictionary parameters;
        uint32_t expected;
    } cases[] = {
        {"absent", {}, 16},
        {"zero would divide by zero", {{"sampleCount", KsValue(0)}}, 1},
        {"negative", {{"sampleCount", KsValue(-5)}}, 1},
        {"truncated", {{"sampleCount", KsValue(12.7)}}, 12},
        {"the last place", {{"sampleCount", KsValue(64)}}, 64},
        {"past the buffer", {{"sampleCount", KsValue(1000)}}, 64},
        {"not a number", {{"sampleCount", KsValue(std::numeric_limits<double>::quiet_NaN())}}, 16},
        {"a string", {{"sampleCount", KsValue("many")}}, 16},
    };
    for (const auto& k : cases) EXPECT_EQ(TVXFXSSAOSampleCount(&k.parameters), k.expected) << k.name;
    EXPECT_EQ(TVXFXSSAOSampleCount(nullptr), 16u);
}

namespace {

// The built-in engine over the drawable, drawing with the fixed-function back end or the
// programmable one.
Ref<TVXEngineAdaptor> scheduledBuiltInEngine(OffscreenGL& gl,
                                             const std::vector<std::pair<const char*, KsValue>>& options,
                                             bool programmable = false) {
    KsDictionary dictionary{{"forceFixedPipeline", KsValue(!programmable)}};
    for (const auto& [key, value] : options) dictionary.set(key, value);
    Ref<TVXEngineAdaptor> a = TVXOrvaneEngineCreateWithOptions(&dictionary);
    TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
    VXTVX_EngineContextSetGLContext(e, gl.context());
    TVXRendererContextSetRenderer(e->rendererContext,
                                  programmable ? kTVXRendererProgrammable : kTVXRendererFixedFunction);
    // Programs take their matrices from the context's own stacks.
    VXTVX_RendererContextSetEnableTransformsStack(e->rendererContext, programmable);
    const double viewport[4] = {0, 0, double(gl.width()), double(gl.height())};
    TVXRendererContextSetViewport(e->rendererContext, viewport);
    return a;
}

int channelOf(uint32_t pixel, int index) { return int(pixel >> (8 * index) & 0xFF); }

// The pixel a fraction `f` of the way from `from` to `to`, channelOf by channelOf.
uint32_t blendPixels(uint32_t from, uint32_t to, double f) {
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c)
        out |= uint32_t(std::lround(channelOf(from, c) * (1 - f) + channelOf(to, c) * f)) << (8 * c);
    return out;
}

}  // namespace

namespace {

// A programmable engine over the drawable looking along −z from 1 unit above a floor at the origin,
// with a red wall 2 units ahead rising from the floor: the wall fills the drawable above its
// bottom quarter, the floor shows below it, and the wall's mirror image lies under the floor.
struct FloorScene {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> floorNode = TVXNodeCreate();
    TVXFloor* floor() { return TVXObjectCast<TVXFloor>(TVXNodeGetAttribute(floorNode.get(), kTVXFloorKey)); }
    FloorScene() {
        Ref<TVXNode> root = TVXNodeCreate();
        TVXSceneSetRootNode(scene.get(), root.get());
        Ref<TVXNode> eye = TVXNodeCreate();
        TVXMatrix4x4 m;
        const TVXVector3 up{0, 1, 0};
        TVXMatrix4x4MakeTranslation(&m, &up);
        TVXTransformsSetMatrix(TVXNodeGetTransform(eye.get()), &m);
        Ref<TVXCamera> camera = TVXCameraCreate();
        TVXProjectionInfosSetYFov(TVXCameraGetProjectionInfosPtr(camera.get()), 90);
        TVXNodeSetAttribute(eye.get(), kTVXCameraKey, camera.get());
        TVXNodeAddChildNode(root.get(), eye.get());
        TVXNodeAddChildNode(root.get(), quadNode({-3, 0, -2, 3, 0, -2, 3, 6, -2, -3, 6, -2}, {1, 0, 0, 1}).get());
        TVXNodeSetAttribute(floorNode.get(), kTVXFloorKey, TVXFloorCreate().get());
        TVXNodeAddChildNode(root.get(), floorNode.get());
        // A constant dark blue, whatever the lights.
        TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(
            TVXMaterialGetEffect(VXTVX_GeometryGetMaterialAtIndex(TVXFloorGetGeometry(floor()), 0)));
        TVXEffectCommonProfileSetLightingModel(profile, kTVXLightingModelConstant);
        const TVXColor4 dark{0, 0, 0.4f, 1};
        TVXEffectCommonProfileSetColor(profile, kTVXEffectPropertyEmission, &dark);
        const TVXColor4 black{0, 0, 0, 1};
        TVXEffectCommonProfileSetColor(profile, kTVXEffectPropertyDiffuse, &black);
    }
};

Ref<TVXEngineAdaptor> programmableEngine(OffscreenGL& gl, const std::vector<std::pair<const char*, KsValue>>& options) {
    return scheduledBuiltInEngine(gl, options, true);
}

}  // namespace

// On a multisampled drawable the "subsampling" option draws the scene at twice the size and copies
// it down: the frame is the plain frame, on both back ends, but for the pixels an edge crosses,
// which average the finer samples. With a floor the scene draws in the floors' group, its target
// and the floor's mirrored scene at the finer size too: a reflective floor one unit down fills the
// bottom quarter, where it passes in front of the quads, and rows 0…7 right of the red quad, where
// it ends at the camera's far distance in row 7; the red quad is mirrored in it.
TEST(PassScheduler, ASupersampledFrameIsThePlainFrameWithinItsEdges) {
    const struct {
        const char* name;
        bool programmable, floor;
    } cases[] = {{"fixed function", false, false},
                 {"programs", true, false},
                 {"fixed function with a floor", false, true},
                 {"programs with a floor", true, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint32_t> frames[2];
        for (bool supersampled : {false, true}) {
            OffscreenGL gl{16, 16, nullptr, 4};
            ASSERT_TRUE(gl.ready()) << gl.failure();
            Ref<TVXEngineAdaptor> a =
                scheduledBuiltInEngine(gl, {{"subsampling", KsValue(supersampled)}}, k.programmable);
            TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
            // A red quad whose right edge (x 0.3) falls inside pixel column 9; a green one over
            // the upper half edged at y 0.9 (row 11).
            Ref<TVXScene> scene = scheduledScene({0, {}, {}, {{0.3f, {1, 0, 0, 1}}}});
            Ref<TVXNode> upper = quadNode({-3, 0.9f, 0.1f, 3, 0.9f, 0.1f, 3, 3, 0.1f, -3, 3, 0.1f}, {0, 1, 0, 1});
            TVXNodeAddChildNode(VXTVX_SceneGetRootNode(scene.get()), upper.get());
            if (k.floor) {
                FloorScene s;
                TVXMatrix4x4 down;
                const TVXVector3 by{0, -1, 0};
                TVXMatrix4x4MakeTranslation(&down, &by);
                TVXTransformsSetMatrix(TVXNodeGetTransform(s.floorNode.get()), &down);
                TVXFloorSetReflectivity(s.floor(), 0.5f);
                TVXNodeRemoveFromParentNode(s.floorNode.get());
                TVXNodeAddChildNode(VXTVX_SceneGetRootNode(scene.get()), s.floorNode.get());
            }
            ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
            gl.bindDrawable();
            gl.clear(0, 0, 1, 1);
            ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
            EXPECT_EQ(chainOf(e).find("Supersampling") != std::string::npos, supersampled) << chainOf(e);
            EXPECT_EQ(chainOf(e).find("FLOOR: Render mirrored mesh") != std::string::npos, k.floor) << chainOf(e);
            frames[supersampled] = gl.readPixels();
            TVXEngineAdaptorCleanup(a.get());
        }
        const std::vector<uint32_t>& plain = frames[0];
        const std::vector<uint32_t>& fine = frames[1];
        ASSERT_EQ(fine.size(), plain.size());
        EXPECT_TRUE(pixelsNear(plain[8 * 16 + 2], rgba(255, 0, 0, 255))) << pixelText(plain[8 * 16 + 2]);
        EXPECT_TRUE(pixelsNear(plain[14 * 16 + 2], rgba(0, 255, 0, 255))) << pixelText(plain[14 * 16 + 2]);
        if (k.floor) {
            // Half the floor's blue and half the mirrored red quad; the floor alone right of it.
            EXPECT_TRUE(pixelsNear(plain[1 * 16 + 2], rgba(128, 0, 51, 255), 3)) << pixelText(plain[1 * 16 + 2]);
            EXPECT_TRUE(pixelsNear(plain[1 * 16 + 13], rgba(0, 0, 102, 255), 3)) << pixelText(plain[1 * 16 + 13]);
        }
        int differing = 0;
        bool finer = false;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool edge = x == 9 || y == 11 || (k.floor && y == 7 && x > 9);
                const uint32_t a = fine[size_t(y) * 16 + size_t(x)], b = plain[size_t(y) * 16 + size_t(x)];
                if (edge && !pixelsNear(a, b, 3)) finer = true;
                if (!pixelsNear(a, b, edge ? 128 : 3) && differing++ < 4)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << pixelText(a) << " against " << pixelText(b);
            }
        EXPECT_EQ(differing, 0);
        EXPECT_TRUE(finer) << "the edges average the finer samples";
    }
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// 81 jittered frames of a still scene are summed in float and shown divided by their count: a
// colour that fills the view comes out as drawn at every count (an 8-bit sum would clip at 1, a
// wrong divisor would change its brightness), while a quad's edge moves by eighths of a pixel
// from frame to frame and comes out between the two colours.
TEST(AccumulationPass, JitteredFramesAreAveraged) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXEngineAdaptor> a = scheduledBuiltInEngine(gl, {});
    TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
    // Dark red fills the view; brighter red ends a sixteenth of a pixel right of column 8's centre.
    Ref<TVXScene> scene = scheduledScene({0, {}, {}, {{3.f, {0.4f, 0, 0, 1}}, {0.140625f, {0.8f, 0, 0, 1}}}});
    TVXNode* root = VXTVX_SceneGetRootNode(scene.get());
    TVXNode* edge = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(TVXNodeGetChildNodes(root), 2));
    ASSERT_NE(edge, nullptr);
    TVXNodeSetRenderingPriority(edge, 1);
    ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
    gl.bindDrawable();
    gl.clear(0, 1, 0, 1);
    ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 0));
    const uint32_t dark = rgba(102, 0, 0, 255), bright = rgba(204, 0, 0, 255), green = rgba(0, 255, 0, 255);
    ASSERT_TRUE(pixelsNear(gl.pixel(8, 8), bright)) << pixelText(gl.pixel(8, 8));
    ASSERT_TRUE(pixelsNear(gl.pixel(9, 8), dark)) << pixelText(gl.pixel(9, 8));

    TVXFXSetEnableJittering(e, true);
    TVXFXJitteringReset(e);
    // Column 8's centre lies bright while the cell shifts the scene by at most a sixteenth of a
    // pixel to the left, that is in the cells of the grid's left half and middle column.
    uint32_t coveringFrames = 0;
    for (uint32_t n = 0; n < TVXFXJitteringGetTotalIterations(); ++n) {
        gl.clear(0, 1, 0, 1);
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1 + n));
        int32_t cx = 4, cy = 4;
        TVXFXJitteringCell(n, &cx, &cy);
        if (cx <= 4) ++coveringFrames;
        const uint32_t edgeAverage = blendPixels(dark, bright, double(coveringFrames) / (n + 1));
        for (GLint x : {2, 7, 8, 9, 14}) {
            const uint32_t expected = x < 8 ? bright : x == 8 ? edgeAverage : dark;
            EXPECT_TRUE(pixelsNear(gl.pixel(x, 8), expected, 2)) << n << ", " << x << ": " << pixelText(gl.pixel(x, 8));
        }
    }
    EXPECT_EQ(TVXFXJitteringGetCurrentIteration(e), 81u);
    EXPECT_GT(coveringFrames, 20u);
    EXPECT_LT(coveringFrames, 61u);
    const std::vector<uint32_t> shown = gl.readPixels();

    // Presentation redraws the average without drawing the scene.
    TVXFXContext* fx = TVXEngineContextGetFXContext(e);
    const uint32_t stamp = TVXFXContextGetTimestamp(fx);
    TVXFXSetJitteringPresentationMode(e, true);
    gl.clear(0, 1, 0, 1);
    ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 100));
    EXPECT_EQ(gl.readPixels(), shown);
    EXPECT_EQ(TVXFXContextGetTimestamp(fx), stamp);

    // Before any frame is accumulated there is no average: the caller's image stays.
    TVXFXJitteringReset(e);
    gl.clear(0, 1, 0, 1);
    ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 101));
    for (GLint x : {2, 8, 14}) EXPECT_EQ(gl.pixel(x, 8), green) << x << ": " << pixelText(gl.pixel(x, 8));
    TVXFXSetJitteringPresentationMode(e, false);

    // Accumulating without updating the screen leaves the caller's image too, yet counts.
    TVXFXJitteringSetUpdatesMainFrameBuffer(e, false);
    gl.clear(0, 1, 0, 1);
    ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 102));
    EXPECT_EQ(gl.pixel(2, 8), green) << pixelText(gl.pixel(2, 8));
    EXPECT_EQ(TVXFXJitteringGetCurrentIteration(e), 1u);
    TVXFXJitteringSetUpdatesMainFrameBuffer(e, true);
    ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 103));
    EXPECT_TRUE(pixelsNear(gl.pixel(2, 8), bright)) << "two frames halved: " << pixelText(gl.pixel(2, 8));

    // Turned off, the scene draws straight to the screen again.
    TVXFXSetEnableJittering(e, false);
    gl.clear(0, 0, 1, 1);
    ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 104));
    EXPECT_TRUE(pixelsNear(gl.pixel(8, 8), bright)) << pixelText(gl.pixel(8, 8));
    EXPECT_TRUE(pixelsNear(gl.pixel(9, 8), dark)) << pixelText(gl.pixel(9, 8));
    TVXEngineAdaptorCleanup(a.get());
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// A host turns the accumulation on around every jittered frame and off after it. The scene pass's
// framebuffers, the multisampled one too, wait on the accumulation pass in between and come back
// as they were, so a refinement makes no new ones, and its average is the one of frames drawn with
// the accumulation left on.
TEST(AccumulationPass, AMultisampledScenePassKeepsItsFramebuffersBetweenJitteredFrames) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXEngineAdaptor> a = scheduledBuiltInEngine(gl, {});
    TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
    Ref<TVXScene> scene = scheduledScene({0, {}, {}, {{3.f, {0.4f, 0, 0, 1}}, {0.140625f, {0.8f, 0, 0, 1}}}});
    TVXNode* edge =
        TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(TVXNodeGetChildNodes(VXTVX_SceneGetRootNode(scene.get())), 2));
    ASSERT_NE(edge, nullptr);
    TVXNodeSetRenderingPriority(edge, 1);
    ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
    gl.bindDrawable();
    ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 0));
    TVXFXContext* fx = TVXEngineContextGetFXContext(e);
    ASSERT_NE(fx->mainPass, nullptr);
    TVXFXRenderPassSetSampleCount(fx->mainPass, 4);

    auto refine = [&](bool toggled) {
        TVXFXSetEnableJittering(e, true);
        TVXFXJitteringReset(e);
        TVXFramebuffer* kept[2] = {nullptr, nullptr};
        for (uint32_t n = 0; n < TVXFXJitteringGetTotalIterations(); ++n) {
            if (toggled && n > 0) {
                TVXFXSetEnableJittering(e, true);
                if (TVXFXRenderPassGetFramebuffer(fx->mainPass) != kept[0] ||
                    TVXFXRenderPassGetMultisamplingFramebuffer(fx->mainPass) != kept[1]) {
                    ADD_FAILURE() << "frame " << n << " of the refinement builds new framebuffers";
                    break;
                }
            }
            gl.clear(0, 1, 0, 1);
            EXPECT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1 + n));
            kept[0] = TVXFXRenderPassGetFramebuffer(fx->mainPass);
            kept[1] = TVXFXRenderPassGetMultisamplingFramebuffer(fx->mainPass);
            EXPECT_NE(kept[1], nullptr) << "the scene pass draws multisampled";
            if (toggled) TVXFXSetEnableJittering(e, false);
        }
        TVXFXSetEnableJittering(e, false);
        return gl.readPixels();
    };
    const std::vector<uint32_t> steady = refine(false);
    const uint32_t middle = steady[8 * 16 + 8];
    EXPECT_FALSE(pixelsNear(middle, rgba(102, 0, 0, 255), 8) || pixelsNear(middle, rgba(204, 0, 0, 255), 8))
        << "the edge pixel is an average: " << pixelText(middle);
    EXPECT_EQ(refine(true), steady);
    TVXEngineAdaptorCleanup(a.get());
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// The blur keeps 0.7 of the history each frame: after a still red scene turns green, the frames
// show 0.3, 0.51 and 0.657 of green, which only holds while the two buffers take turns.
TEST(ScreenMotionBlurPass, EachFrameBlendsIntoTheHistoryOfTheOtherBuffer) {
    OffscreenGL gl{8, 8};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXEngineAdaptor> a = scheduledBuiltInEngine(gl, {{"fs-motionblur", KsValue(true)}});
    TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
    Ref<TVXScene> scene = scheduledScene({0, {}, {}, {{3.f, {1, 0, 0, 1}}, {3.f, {0, 1, 0, 1}}}});
    RfArrayRef children = TVXNodeGetChildNodes(VXTVX_SceneGetRootNode(scene.get()));
    TVXNode* redQuad = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(children, 1));
    TVXNode* greenQuad = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(children, 2));
    ASSERT_TRUE(redQuad && greenQuad);
    TVXNodeSetHidden(greenQuad, true);
    ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
    gl.bindDrawable();
    for (int frame = 0; frame < 24; ++frame) ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, frame));
    EXPECT_EQ(chainOf(e), "Root{Accum < screenMotionBlur < Render mesh@0}");
    EXPECT_TRUE(pixelsNear(gl.pixel(4, 4), rgba(255, 0, 0, 255))) << pixelText(gl.pixel(4, 4));
    TVXNodeSetHidden(redQuad, true);
    TVXNodeSetHidden(greenQuad, false);
    const uint32_t red = rgba(255, 0, 0, 255), green = rgba(0, 255, 0, 255);
    double history = 1;
    for (int frame = 0; frame < 3; ++frame) {
        history *= 0.7;
        gl.clear(0, 0, 1, 1);
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 30 + frame));
        EXPECT_TRUE(pixelsNear(gl.pixel(4, 4), blendPixels(red, green, 1 - history), 3))
            << frame << ": " << pixelText(gl.pixel(4, 4));
    }
    TVXEngineAdaptorCleanup(a.get());
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// The history starts as the first frame, on new buffers as well (a new viewport size): the first
// frame shows as drawn, alpha included, instead of 0.3 of it over a transparent black.
TEST(ScreenMotionBlurPass, TheFirstFrameIsShownAsDrawn) {
    OffscreenGL gl{8, 8};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXEngineAdaptor> a = scheduledBuiltInEngine(gl, {{"fs-motionblur", KsValue(true)}});
    TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
    Ref<TVXScene> scene = scheduledScene({0, {}, {}, {{3.f, {1, 0.5f, 0, 1}}}});
    ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
    for (double size : {8.0, 6.0}) {
        SCOPED_TRACE(size);
        const double viewport[4] = {0, 0, size, size};
        TVXRendererContextSetViewport(e->rendererContext, viewport);
        gl.bindDrawable();
        gl.clear(0, 0, 0, 0);
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, size));
        EXPECT_TRUE(pixelsNear(gl.pixel(3, 3), rgba(255, 128, 0, 255))) << pixelText(gl.pixel(3, 3));
    }
    EXPECT_EQ(chainOf(e), "Root{Accum < screenMotionBlur < Render mesh@0}");
    TVXEngineAdaptorCleanup(a.get());
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// Either pass that keeps its image across frames holds two targets of the viewport's size, float
// for the accumulation and 8-bit for the motion blur; a smaller viewport rebuilds both at its size
// and the frames still come out as drawn.
TEST(ScreenMotionBlurPass, ANewViewportSizeRebuildsBothBuffersOfEitherPass) {
    const struct {
        const char* name;
        bool motionBlur;
        uint32_t format;
    } cases[] = {
        {"accumulation", false, kTVXFXRenderTargetFormatRGBA32F},
        {"motion blur", true, kTVXFXRenderTargetFormatRGBA8},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        OffscreenGL gl{8, 8};
        ASSERT_TRUE(gl.ready()) << gl.failure();
        Ref<TVXEngineAdaptor> a = scheduledBuiltInEngine(gl, {{"fs-motionblur", KsValue(k.motionBlur)}});
        TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
        Ref<TVXScene> scene = scheduledScene({0, {}, {}, {{3.f, {1, 0, 0, 1}}}});
        ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
        gl.bindDrawable();
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 0));
        TVXFXContext* fx = TVXEngineContextGetFXContext(e);
        TVXFXRenderPass* pass = k.motionBlur ? producerAt(fx->accumulationPass, "color-0") : fx->accumulationPass;
        ASSERT_NE(pass, nullptr);
        if (!k.motionBlur) TVXFXSetEnableJittering(e, true);
        for (double side : {8.0, 4.0}) {
            SCOPED_TRACE(side);
            TVXFXJitteringReset(e);
            // The motion blur's history of the first frame fades below a 255th in 16 frames.
            for (int frame = 0; frame < 16; ++frame) {
                gl.clear(0, 0, 1, 1);
                const double viewport[4] = {0, 0, side, side};
                TVXRendererContextSetViewport(e->rendererContext, viewport);
                ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1 + frame));
            }
            for (const char* name : {"targetA", "targetB"}) {
                auto* target =
                    TVXObjectCast<TVXFXRenderTarget>(TVXFXRenderPassGetInput(pass, RfStringCreateWithText(name).get()));
                ASSERT_NE(target, nullptr) << name;
                double w = 0, h = 0;
                TVXFXRenderTargetGetBufferSize(target, &w, &h);
                EXPECT_EQ(w, side) << name;
                EXPECT_EQ(h, side) << name;
                EXPECT_EQ(TVXFXRenderTargetGetType(target), k.format) << name;
            }
            const GLint inside = GLint(side) / 2;
            EXPECT_TRUE(pixelsNear(gl.pixel(inside, inside), rgba(255, 0, 0, 255), 3))
                << pixelText(gl.pixel(inside, inside));
            EXPECT_TRUE(pixelsNear(gl.pixel(6, 6), side > 6 ? rgba(255, 0, 0, 255) : rgba(0, 0, 255, 255), 3))
                << "outside the viewport: " << pixelText(gl.pixel(6, 6));
        }
        TVXEngineAdaptorCleanup(a.get());
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
}

// Glow adds the blurred near-white pixels to the image: a view filled with a colour brighter than
// 0.8 in every channelOf doubles (and clips at white), a darker one is left as it is.
TEST(GlowPass, NearWhiteColoursAreAddedOnceMore) {
    const struct {
        const char* name;
        TVXColor4 colour;
        uint32_t expected;
    } cases[] = {
        {"near white doubles", {0.9f, 0.85f, 0.82f, 1}, rgba(255, 255, 255, 255)},
        {"one channelOf below the threshold", {0.9f, 0.5f, 0.9f, 1}, rgba(230, 128, 230, 255)},
        {"dark", {0.4f, 0.4f, 0.4f, 1}, rgba(102, 102, 102, 255)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        OffscreenGL gl{32, 32};
        ASSERT_TRUE(gl.ready()) << gl.failure();
        Ref<TVXEngineAdaptor> a = scheduledBuiltInEngine(gl, {{"fs-blur", KsValue(true)}});
        TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
        Ref<TVXScene> scene = scheduledScene({0, {}, {}, {{3.f, k.colour}}});
        ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
        gl.bindDrawable();
        gl.clear(0, 0, 1, 1);
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
        EXPECT_EQ(chainOf(e), "Root{Accum < Glow{Compose Glow} < Render mesh@0}");
        EXPECT_TRUE(pixelsNear(gl.pixel(16, 16), k.expected, 3)) << pixelText(gl.pixel(16, 16));
        TVXEngineAdaptorCleanup(a.get());
    }
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// Depth of field on a view filled by two colours at the camera's distance: focused away from them,
// each pixel gathers its neighbours, so the columns at the edge mix both colours while the total
// weight stays one and columns away from the edge keep their colour; focused on them, the edge
// columns keep their own colour.
TEST(DepthOfFieldPass, OnlyPixelsAwayFromTheFocalDepthAreBlurred) {
    const struct {
        const char* name;
        float focalDepth;
        bool blurred;
    } cases[] = {
        {"focused on the quads", 2.f, false},
        {"focused in front of them", 0.5f, true},
        {"focused behind them", 10.f, true},
    };
    const uint32_t green = rgba(0, 255, 0, 255), red = rgba(255, 0, 0, 255);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        OffscreenGL gl{16, 16};
        ASSERT_TRUE(gl.ready()) << gl.failure();
        Ref<TVXEngineAdaptor> a = scheduledBuiltInEngine(gl, {});
        TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
        // An aperture of 100 on a 16-pixel view gives kernel offsets of up to 1.6 pixels.
        Ref<TVXScene> scene = scheduledScene({100, {}, {}, {{3.f, {1, 0, 0, 1}}, {0.f, {0, 1, 0, 1}}}});
        TVXNode* root = VXTVX_SceneGetRootNode(scene.get());
        TVXNode* eye = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(TVXNodeGetChildNodes(root), 0));
        TVXNode* edge = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(TVXNodeGetChildNodes(root), 2));
        ASSERT_NE(edge, nullptr);
        TVXNodeSetRenderingPriority(edge, 1);
        TVXCameraSetFocalDepth(TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(eye, kTVXCameraKey)), k.focalDepth);
        ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
        gl.bindDrawable();
        gl.clear(0, 0, 1, 1);
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
        EXPECT_EQ(chainOf(e), "Root{Accum < DOF^(Render mesh){DOF - blur} < Render mesh@0}");
        EXPECT_TRUE(pixelsNear(gl.pixel(1, 8), green, 3)) << pixelText(gl.pixel(1, 8));
        EXPECT_TRUE(pixelsNear(gl.pixel(14, 8), red, 3)) << pixelText(gl.pixel(14, 8));
        for (int x : {7, 8}) {
            const uint32_t p = gl.pixel(x, 8);
            SCOPED_TRACE(x);
            EXPECT_NEAR(channelOf(p, 0) + channelOf(p, 1), 255, 6) << pixelText(p);
            EXPECT_EQ(channelOf(p, 2), 0) << pixelText(p);
            // The colour of the other side of the edge.
            const int mixed = channelOf(p, x == 7 ? 0 : 1);
            if (k.blurred)
                EXPECT_GT(mixed, 60) << pixelText(p);
            else
                EXPECT_LE(mixed, 3) << pixelText(p);
        }
        TVXEngineAdaptorCleanup(a.get());
    }
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// The floor mixes the mirrored wall into its own colour by its reflectivity, faded out with the
// distance below the plane between the fall-off start and end; a floor that does not reflect draws
// its plain material, and the wall itself is left alone.
TEST(FloorPass, TheMirroredSceneIsMixedInByTheReflectivity) {
    const struct {
        const char* name;
        float reflectivity, fallOffStart, fallOffEnd;
        float expected;  // share of the wall's colour under it
        bool viaGlow;    // the floors and the scene draw into a texture read by a later pass
        float blur = 0, jittering = 0;
    } cases[] = {
        {"no reflection", 0, 0, 0, 0, false},
        {"a quarter", 0.25f, 0, 0, 0.25f, false},
        {"three quarters", 0.75f, 0, 0, 0.75f, false},
        {"three quarters through a later pass", 0.75f, 0, 0, 0.75f, true},
        {"within the fall-off start", 0.75f, 1, 2, 0.75f, false},
        {"beyond the fall-off end", 0.75f, 0, 0.2f, 0, false},
        // The mirrored wall under pixel row 3 lies 0.5625 below the plane.
        {"halfway to the fall-off end", 0.75f, 0, 1.125f, 0.375f, false},
        {"halfway from the fall-off start to its end", 0.75f, 0.3125f, 0.8125f, 0.375f, false},
        // Every sample of the blur kernel hits the wall's image; dithering over 100 units keeps it.
        {"blurred and dithered", 0.75f, 0, 0, 0.75f, false, 1, 100},
    };
    uint32_t plain = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        OffscreenGL gl{32, 32};
        ASSERT_TRUE(gl.ready()) << gl.failure();
        Ref<TVXEngineAdaptor> a = programmableEngine(gl, {{"fs-blur", KsValue(k.viaGlow)}});
        TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
        FloorScene s;
        TVXFloorSetReflectivity(s.floor(), k.reflectivity);
        TVXFloorSetReflectionFallOffStart(s.floor(), k.fallOffStart);
        TVXFloorSetReflectionFallOffEnd(s.floor(), k.fallOffEnd);
        TVXFloorSetReflectionBlur(s.floor(), k.blur);
        TVXFloorSetReflectionJittering(s.floor(), k.jittering);
        ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), s.scene.get(), nullptr));
        gl.bindDrawable();
        gl.clear(0, 0, 1, 1);
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
        const std::string floors =
            k.reflectivity != 0
                ? "FLOOR group{FLOOR: Draw plane^(FLOOR: Render mirrored mesh) < FLOOR: Render mirrored mesh}"
                : "FLOOR group{FLOOR: Draw plane}";
        EXPECT_EQ(chainOf(e), std::string("Root{Accum < ") + (k.viaGlow ? "Glow{Compose Glow} < " : "") +
                                  "renderFloorsAndScene@0{Render mesh@0," + floors + "}}");
        EXPECT_TRUE(pixelsNear(gl.pixel(16, 24), rgba(255, 0, 0, 255))) << pixelText(gl.pixel(16, 24));
        const uint32_t under = gl.pixel(16, 3);
        if (k.reflectivity == 0) plain = under;
        EXPECT_NE(plain, rgba(0, 0, 255, 255)) << "the floor is drawn";
        EXPECT_TRUE(pixelsNear(under, blendPixels(plain, rgba(255, 0, 0, 255), k.expected), 3))
            << pixelText(under) << " for " << pixelText(plain);
        TVXEngineAdaptorCleanup(a.get());
    }
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// A blurred reflection that meets the mirrored scene with too few of its samples adds nothing: the
// floor shows what it shows unblurred with nothing to reflect, its own colour, blended over the blue
// ground when half transparent.
TEST(FloorPass, ABlurredFloorWithFewHitsShowsItsOwnColour) {
    const struct {
        const char* name;
        float transparency;
        uint32_t expected;
    } cases[] = {{"opaque", 1, rgba(0, 0, 102, 255)}, {"half transparent", 0.5f, rgba(0, 0, 178, 255)}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        uint32_t pixels[2] = {};
        for (float blur : {0.f, 1.f}) {
            OffscreenGL gl{32, 32};
            ASSERT_TRUE(gl.ready()) << gl.failure();
            Ref<TVXEngineAdaptor> a = programmableEngine(gl, {});
            FloorScene s;
            // No wall: every sample of the kernel misses the (empty) mirrored scene.
            TVXNode* wall = TVXObjectCast<TVXNode>(
                RfArrayGetObjectAtIndex(TVXNodeGetChildNodes(VXTVX_SceneGetRootNode(s.scene.get())), 1));
            TVXNodeRemoveFromParentNode(wall);
            TVXEffectCommonProfileSetFloatProperty(
                TVXEffectGetCommonProfile(
                    TVXMaterialGetEffect(VXTVX_GeometryGetMaterialAtIndex(TVXFloorGetGeometry(s.floor()), 0))),
                kTVXEffectPropertyTransparency, k.transparency);
            TVXFloorSetReflectivity(s.floor(), 0.75f);
            TVXFloorSetReflectionBlur(s.floor(), blur);
            ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), s.scene.get(), nullptr));
            gl.bindDrawable();
            gl.clear(0, 0, 1, 1);
            ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
            pixels[blur != 0] = gl.pixel(16, 3);
            TVXEngineAdaptorCleanup(a.get());
        }
        EXPECT_TRUE(pixelsNear(pixels[0], k.expected, 3)) << "the floor's colour: " << pixelText(pixels[0]);
        EXPECT_TRUE(pixelsNear(pixels[1], pixels[0], 2))
            << pixelText(pixels[1]) << " against the unblurred floor " << pixelText(pixels[0]);
    }
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

namespace {

// A lit red sphere of radius 0.4 at (0, 0.9, −4) over a dark blue floor, seen from 1.5 above the
// floor looking down by a quarter radian through a 90° lens on a 64-pixel drawable, lit from
// above and ahead: the floor fills rows 0…39, the sphere shows in rows 32…37 around column 32, lit
// at its top, its mirror image in rows 19…24, lit at its bottom.
struct SphereOverFloor : FloorScene {
    SphereOverFloor(float reflectivity, float transparency, float blur) {
        TVXNode* root = VXTVX_SceneGetRootNode(scene.get());
        TVXNode* eye = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(TVXNodeGetChildNodes(root), 0));
        TVXNode* wall = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(TVXNodeGetChildNodes(root), 1));
        TVXNodeRemoveFromParentNode(wall);
        TVXMatrix4x4 m;
        const TVXVector3 eyeAt{0, 1.5f, 0}, sphereAt{0, 0.9f, -4};
        TVXMatrix4x4 tilt, place;
        TVXMatrix4x4MakeRotationX(&tilt, -0.25);
        TVXMatrix4x4MakeTranslation(&place, &eyeAt);
        TVXMatrix4x4Mult(&tilt, &place, &m);
        TVXTransformsSetMatrix(TVXNodeGetTransform(eye), &m);
        Ref<TVXMaterial> material = VXTVX_MaterialCreate();
        Ref<TVXEffect> effect = TVXEffectCreate();
        TVXEffectCommonProfile* red = TVXEffectGetCommonProfile(effect.get());
        TVXEffectCommonProfileSetLightingModel(red, kTVXLightingModelLambert);
        const TVXColor4 diffuse{0.9f, 0.1f, 0.1f, 1};
        TVXEffectCommonProfileSetColor(red, kTVXEffectPropertyDiffuse, &diffuse);
        TVXMaterialSetEffect(material.get(), effect.get());
        Ref<TVXGeometry> ball = VXTVX_GeometryCreate();
        VXTVX_GeometrySetMesh(
            ball.get(),
            VXTVX_MeshCreateSphere(kTVXMeshElementTypeTriangles, 32, kTVXPrimitiveTypeSphere, 0.4, 1).get());
        TVXGeometryAppendMaterial(ball.get(), material.get());
        Ref<TVXNode> sphere = TVXNodeCreate();
        TVXNodeSetAttribute(sphere.get(), kTVXGeometryKey, ball.get());
        TVXMatrix4x4MakeTranslation(&m, &sphereAt);
        TVXTransformsSetMatrix(TVXNodeGetTransform(sphere.get()), &m);
        TVXNodeAddChildNode(root, sphere.get());
        Ref<TVXNode> light = TVXNodeCreate();
        Ref<TVXLight> directional = TVXLightCreate();
        TVXLightSetType(directional.get(), kTVXLightTypeDirectional);
        TVXNodeSetAttribute(light.get(), kTVXLightKey, directional.get());
        TVXMatrix4x4 fromAbove;
        TVXMatrix4x4MakeRotationX(&fromAbove, -0.9);
        TVXTransformsSetMatrix(TVXNodeGetTransform(light.get()), &fromAbove);
        TVXNodeAddChildNode(root, light.get());
        TVXFloorSetReflectivity(floor(), reflectivity);
        TVXFloorSetReflectionBlur(floor(), blur);
        TVXEffectCommonProfileSetFloatProperty(TVXEffectGetCommonProfile(TVXMaterialGetEffect(
                                                   VXTVX_GeometryGetMaterialAtIndex(TVXFloorGetGeometry(floor()), 0))),
                                               kTVXEffectPropertyTransparency, transparency);
    }
};

}  // namespace

// A reflective floor reflects on both back ends: the mirrored sphere shows under the floor where
// its mirror image lies, mixed into the floor's colour (or the floor blended over the background,
// when half transparent) in proportion to the reflectivity, and nowhere else; the two back ends draw
// the same picture, also in a viewport away from the drawable's corner. Without programs the
// reflection is drawn unblurred.
TEST(FloorPass, AReflectiveFloorReflectsOnBothBackEnds) {
    const struct {
        const char* name;
        float transparency, blur;
        int origin = 0;  // of the viewport, in a drawable that much larger
        float fallOffStart = 0, fallOffEnd = 0;
    } cases[] = {{"opaque", 1, 0},
                 {"half transparent", 0.5f, 0},
                 {"blurred", 1, 0.3f},
                 {"in a viewport away from the corner", 1, 0, 8},
                 // The mirror image lies 0.5 to 1.3 below the floor: it fades by 0 to 23 %.
                 {"faded with the distance below the floor", 1, 0, 0, 0.5f, 4}};
    constexpr int kSide = 64;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const int side = kSide + k.origin;
        auto at = [&](const std::vector<uint32_t>& image, int x, int y) {
            return image[size_t(y + k.origin) * size_t(side) + size_t(x + k.origin)];
        };
        std::vector<uint32_t> images[2][3];  // by back end, by reflectivity 0, 0.75, 1
        std::vector<uint32_t> unblurred;     // the fixed-function picture of the same floor without blur
        const float reflectivities[] = {0, 0.75f, 1};
        for (bool programmable : {false, true}) {
            SCOPED_TRACE(programmable ? "programs" : "fixed function");
            for (int r = 0; r < 3 + (k.blur > 0 && !programmable); ++r) {
                OffscreenGL gl{side, side};
                ASSERT_TRUE(gl.ready()) << gl.failure();
                Ref<TVXEngineAdaptor> a = scheduledBuiltInEngine(gl, {}, programmable);
                SphereOverFloor s(r < 3 ? reflectivities[r] : 0.75f, k.transparency, r < 3 ? k.blur : 0);
                TVXFloorSetReflectionFallOffStart(s.floor(), k.fallOffStart);
                TVXFloorSetReflectionFallOffEnd(s.floor(), k.fallOffEnd);
                ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), s.scene.get(), nullptr));
                gl.bindDrawable();
                gl.clear(0, 0, 1, 1);
                glClear(GL_DEPTH_BUFFER_BIT);
                const double viewport[4] = {double(k.origin), double(k.origin), kSide, kSide};
                TVXRendererContextSetViewport(TVXEngineAdaptorGetContext(a.get())->rendererContext, viewport);
                ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
                (r < 3 ? images[programmable][r] : unblurred) = gl.readPixels();
                TVXEngineAdaptorCleanup(a.get());
            }
            const auto& plain = images[programmable][0];
            const auto& mixed = images[programmable][1];
            const auto& mirror = images[programmable][2];
            EXPECT_GT(channelOf(at(plain, 32, 36), 0), 150) << "the sphere: " << pixelText(at(plain, 32, 36));
            // The full reflection shows the sphere upside down under the floor, its lit top away
            // from the floor and its dark bottom next to it, and the floor elsewhere.
            const uint32_t image = at(mirror, 32, 20), shade = at(mirror, 32, 23);
            EXPECT_GT(channelOf(image, 0), 120) << "the mirror image: " << pixelText(image);
            EXPECT_LT(channelOf(image, 2), 40) << "the mirror image: " << pixelText(image);
            EXPECT_LT(channelOf(shade, 0), 40) << "the mirror image's shade: " << pixelText(shade);
            EXPECT_LT(channelOf(shade, 2), 40) << "the mirror image's shade: " << pixelText(shade);
            for (const auto& [x, y] : {std::pair{32, 28}, {32, 12}, {20, 21}, {8, 21}, {56, 21}})
                EXPECT_TRUE(pixelsNear(at(mirror, x, y), at(plain, x, y), 2))
                    << "nothing mirrored at " << x << ", " << y << ": " << pixelText(at(mirror, x, y));
            EXPECT_TRUE(pixelsNear(at(plain, 32, 21), k.transparency < 1 ? rgba(0, 0, 178, 255) : rgba(0, 0, 102, 255)))
                << "the floor: " << pixelText(at(plain, 32, 21));
            // Three quarters of the reflection: three quarters of the way from the floor to it.
            for (int y = 16; y <= 26 && k.blur == 0; ++y)
                EXPECT_TRUE(pixelsNear(at(mixed, 32, y), blendPixels(at(plain, 32, y), at(mirror, 32, y), 0.75), 3))
                    << "row " << y << ": " << pixelText(at(mixed, 32, y)) << " between " << pixelText(at(plain, 32, y))
                    << " and " << pixelText(at(mirror, 32, y));
        }
        if (k.blur > 0) {
            // The fixed-function back end cannot blur: it draws the reflection as without blur.
            EXPECT_EQ(images[0][1], unblurred);
            continue;
        }
        for (int r = 0; r < 3; ++r) {
            int differing = 0;
            for (size_t i = 0; i < images[0][r].size(); ++i)
                if (!pixelsNear(images[1][r][i], images[0][r][i], 4) && differing++ < 4)
                    ADD_FAILURE() << "reflectivity " << reflectivities[r] << ", pixel " << i % size_t(side) << ", "
                                  << i / size_t(side) << ": " << pixelText(images[1][r][i])
                                  << " against the fixed-function " << pixelText(images[0][r][i]);
            EXPECT_EQ(differing, 0) << "reflectivity " << reflectivities[r];
        }
    }
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// A floor under a transparent material draws it as blended while its shader applies the
// transparency: the material is given its value back after the draw and no change is posted.
TEST(FloorPass, ATransparentFloorMaterialKeepsItsValueAndPostsNothing) {
    static int posted = 0;
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXEngineAdaptor> a = programmableEngine(gl, {});
    FloorScene s;
    TVXGeometry* plane = TVXFloorGetGeometry(s.floor());
    TVXEffectCommonProfile* profile =
        TVXEffectGetCommonProfile(TVXMaterialGetEffect(VXTVX_GeometryGetMaterialAtIndex(plane, 0)));
    for (float transparency : {0.5f, 0.f}) {
        SCOPED_TRACE(transparency);
        TVXEffectCommonProfileSetFloatProperty(profile, kTVXEffectPropertyTransparency, transparency);
        ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), s.scene.get(), nullptr));
        gl.bindDrawable();
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
        Ref<RfString> observer = RfStringCreateWithText("observer");
        TVXNotificationCenter* center = TVXNotificationCenterGetSharedInstance();
        posted = 0;
        TVXNotificationCenterAddObserver(
            center, observer.get(),
            [](TVXNotificationCenter*, RfTypeRef, const std::string&, RfTypeRef, const KsDictionary*) { ++posted; },
            kTVXNotificationProfileDidChange, profile, RfNotificationSuspensionBehaviorDeliverImmediately);
        gl.clear(0, 0, 1, 1);
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 2));
        TVXNotificationCenterRemoveObserver(center, observer.get(), nullptr, nullptr);
        EXPECT_EQ(posted, 0);
        // The default reflectivity of a quarter brings a quarter of the wall's red in.
        EXPECT_NEAR(channelOf(gl.pixel(8, 1), 0), 64, 4) << "the reflection shows: " << pixelText(gl.pixel(8, 1));
        EXPECT_EQ(TVXEffectCommonProfileGetFloatProperty(profile, kTVXEffectPropertyTransparency), transparency);
        EXPECT_EQ(s.floor()->savedMaterialValue, transparency);
    }
    TVXEngineAdaptorCleanup(a.get());
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// The program hash character and the fragment code follow the floor's settings: each setting that
// changes the code has its bit, no floor gives 0, and nothing is added unless the floor reflects.
TEST(FloorPass, TheFloorsSettingsChooseItsProgramCode) {
    const struct {
        const char* name;
        float reflectivity, blur, jittering, fallOffStart, fallOffEnd, transparency;
        int hash;
        std::vector<std::string> declared, undeclared;
    } cases[] = {
        {"plain reflection",
         0.25f,
         0,
         0,
         0,
         0,
         1,
         64 | 1,
         {"u_floorReflectivity;", "u_floorReflectionColor;", "u_floorReflectionDepth;", "u_floorMVP_i;",
          "u_floor_viewport;", "u_floorViewportOrigin;", "u_floorPlane;"},
         {"u_floorBlur", "u_floorJitter", "u_floorFallOff", "u_floorKernel", "u_floorTransparency"}},
        {"everything",
         0.5f,
         1,
         1,
         2,
         5,
         0.5f,
         127,
         {"u_floorBlur;", "u_floorJitter;", "u_floorFallOff;", "u_floorFallOffStart;", "u_floorKernel[24];",
          "u_floorTransparency;"},
         {}},
        {"fall-off end only", 0.5f, 0, 0, 0, 5, 1, 64 | 1 | 8, {"u_floorFallOff;"}, {"u_floorFallOffStart"}},
        {"negative reflectivity", -0.5f, 1, 0, 0, 0, 1, 64 | 2, {}, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Ref<TVXFloor> floor = TVXFloorCreate();
        TVXFloorSetReflectivity(floor.get(), k.reflectivity);
        TVXFloorSetReflectionBlur(floor.get(), k.blur);
        TVXFloorSetReflectionJittering(floor.get(), k.jittering);
        TVXFloorSetReflectionFallOffStart(floor.get(), k.fallOffStart);
        TVXFloorSetReflectionFallOffEnd(floor.get(), k.fallOffEnd);
        floor->savedMaterialValue = k.transparency;
        EXPECT_EQ(int(uint8_t(TVXFXFloorProgramHashCharacter(floor.get()))), k.hash);
        const std::string declarations = TVXFXFloorFragmentCode(floor.get(), false);
        const std::string code = TVXFXFloorFragmentCode(floor.get(), true);
        EXPECT_EQ(declarations.empty(), k.reflectivity <= 0);
        EXPECT_EQ(code.empty(), k.reflectivity <= 0);
        for (const std::string& name : k.declared) EXPECT_NE(declarations.find(name), std::string::npos) << name;
        for (const std::string& name : k.undeclared) EXPECT_EQ(declarations.find(name), std::string::npos) << name;
    }
    EXPECT_EQ(TVXFXFloorProgramHashCharacter(nullptr), 0);
    EXPECT_NEAR(TVXFXFloorHalfExtent(100, 0, 60), 115.47, 0.01);
    EXPECT_NEAR(TVXFXFloorHalfExtent(100, 60, 20), 115.47, 0.01) << "the larger field of view counts";
    EXPECT_EQ(TVXFXFloorHalfExtent(1e300, 0, 60), 3.4028234663852886e38) << "limited to the largest float";

    // A floor that does not reflect by a negative amount still gets its mirrored scene.
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXFloor> floor = TVXFloorCreate();
    TVXFloorSetReflectivity(floor.get(), -0.5f);
    TVXNodeSetAttribute(node.get(), kTVXFloorKey, floor.get());
    Ref<TVXFXRenderGraph> graph = TVXFXRenderGraphCreate();
    Ref<TVXFXRenderPass> group = TVXFXRenderPassCreateFloorPass(graph.get(), node.get(), 4);
    EXPECT_EQ(chainOf(group.get()),
              "FLOOR group{FLOOR: Draw plane^(FLOOR: Render mirrored mesh) < FLOOR: Render mirrored mesh}");
}

// A light grey ground seen from 4 units above, a spot light 2 units to the right of the eye and an
// occluder halfway down between them: the occluder's shadow falls on the ground left of it, in the
// columns 16…20 and rows 12…20 of a 32-pixel drawable, inside the light's cone, on either back end.
TEST(SpotShadowPass, TheOccludedGroundTakesTheShadowColourByItsAlpha) {
    const struct {
        const char* name;
        TVXColor4 shadowColour;
        uint32_t shadowed;
    } cases[] = {
        {"half black", {0, 0, 0, 0.5f}, rgba(102, 102, 102, 255)},
        {"transparent", {1, 0, 0, 0}, rgba(204, 204, 204, 255)},
        {"opaque red", {1, 0, 0, 1}, rgba(255, 0, 0, 255)},
    };
    const uint32_t ground = rgba(204, 204, 204, 255);
    for (bool programmable : {false, true})
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (programmable ? ", programmable" : ""));
            OffscreenGL gl{32, 32};
            ASSERT_TRUE(gl.ready()) << gl.failure();
            Ref<TVXEngineAdaptor> a = scheduledBuiltInEngine(gl, {}, programmable);
            TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
            Ref<TVXScene> scene = TVXSceneCreate();
            Ref<TVXNode> root = TVXNodeCreate();
            TVXSceneSetRootNode(scene.get(), root.get());
            auto placed = [&](const TVXVector3& at) {
                Ref<TVXNode> node = TVXNodeCreate();
                TVXMatrix4x4 m;
                TVXMatrix4x4MakeTranslation(&m, &at);
                TVXTransformsSetMatrix(TVXNodeGetTransform(node.get()), &m);
                TVXNodeAddChildNode(root.get(), node.get());
                return node;
            };
            Ref<TVXNode> eye = placed({0, 0, 4});
            Ref<TVXCamera> camera = TVXCameraCreate();
            TVXProjectionInfosSetYFov(TVXCameraGetProjectionInfosPtr(camera.get()), 90);
            TVXNodeSetAttribute(eye.get(), kTVXCameraKey, camera.get());
            Ref<TVXNode> lamp = placed({2, 0, 4});
            TVXNodeSetName(lamp.get(), RfStringCreateWithText("L0").get());
            Ref<TVXLight> light = TVXLightCreate();
            TVXLightSetType(light.get(), 3);
            TVXLightSetCastShadow(light.get(), true);
            TVXLightSetShadowColor(light.get(), &k.shadowColour);
            TVXNodeSetAttribute(lamp.get(), kTVXLightKey, light.get());
            TVXNodeAddChildNode(
                root.get(), quadNode({-10, -10, 0, 10, -10, 0, 10, 10, 0, -10, 10, 0}, {0.8f, 0.8f, 0.8f, 1}).get());
            TVXNodeAddChildNode(root.get(),
                                quadNode({1, -0.5f, 2, 1.5f, -0.5f, 2, 1.5f, 0.5f, 2, 1, 0.5f, 2}, {0, 1, 0, 1}).get());
            ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
            gl.bindDrawable();
            gl.clear(0, 0, 1, 1);
            ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
            EXPECT_EQ(chainOf(e), "Root{Accum < Spot shadow group^(Render mesh){Cast spot shadow} < Render mesh@0}");
            EXPECT_TRUE(pixelsNear(gl.pixel(18, 16), k.shadowed, 3))
                << "in the shadow: " << pixelText(gl.pixel(18, 16));
            EXPECT_TRUE(pixelsNear(gl.pixel(18, 23), ground, 3)) << "lit: " << pixelText(gl.pixel(18, 23));
            EXPECT_TRUE(pixelsNear(gl.pixel(2, 16), ground, 3)) << "outside the cone: " << pixelText(gl.pixel(2, 16));
            EXPECT_TRUE(pixelsNear(gl.pixel(26, 16), rgba(0, 255, 0, 255), 3))
                << "the occluder: " << pixelText(gl.pixel(26, 16));
            TVXEngineAdaptorCleanup(a.get());
        }
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// The kernel shrinks on the renderers that sample slowly; its rings have the radii 1 … 0.25, each
// turned half a step from the one outside.
TEST(SpotShadowPass, TheKernelHasFourRingsSizedByTheRenderer) {
    EXPECT_EQ(TVXFXSpotShadowKernelSize(0x24300), 8u);
    EXPECT_EQ(TVXFXSpotShadowKernelSize(0x24400), 16u);
    EXPECT_EQ(TVXFXSpotShadowKernelSize(0x25000), 32u);
    EXPECT_EQ(TVXFXSpotShadowKernelSize(0), 32u);
    for (uint32_t n : {8u, 16u, 32u}) {
        SCOPED_TRACE(n);
        std::vector<float> points(2 * n);
        TVXFXSpotShadowKernel(n, points.data());
        const uint32_t perRing = n / 4;
        const double step = 2 * M_PI / perRing;
        for (uint32_t ring = 0; ring < 4; ++ring)
            for (uint32_t j = 0; j < perRing; ++j) {
                const size_t i = ring * perRing + j;
                const double radius = 1 - 0.25 * ring, angle = ring * step / 2 + j * step;
                EXPECT_NEAR(points[2 * i], radius * std::cos(angle), 1e-5) << i;
                EXPECT_NEAR(points[2 * i + 1], radius * std::sin(angle), 1e-5) << i;
            }
    }
}

// A valley of two panels meeting 4 units ahead at a right angle, seen from its open side: the
// panels occlude each other near the crease, so ambient occlusion darkens the columns beside it,
// leaves the flat parts of the panels and the background as drawn, and gives the same image at
// every frame, on either back end.
TEST(AmbientOcclusionPass, TheCreaseOfAValleyIsDarkenedAndFlatPartsAreNot) {
    for (bool programmable : {false, true}) {
        SCOPED_TRACE(programmable ? "programmable" : "fixed function");
        OffscreenGL gl{32, 32};
        ASSERT_TRUE(gl.ready()) << gl.failure();
        KsDictionary parameters{{"radius", KsValue(0.002)}, {"globalStrength", KsValue(1.0)}};
        Ref<TVXEngineAdaptor> a = scheduledBuiltInEngine(
            gl, {{"SSAO", KsValue(true)}, {"SSAOParameters", KsValue(parameters)}}, programmable);
        TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
        Ref<TVXScene> scene = scheduledScene({});
        TVXNode* root = VXTVX_SceneGetRootNode(scene.get());
        const TVXColor4 grey{0.8f, 0.8f, 0.8f, 1};
        auto panel = [&](float side) {
            // Counter-clockwise from the eye.
            Ref<TVXNode> node = side < 0 ? quadNode({-2, -3, 0, 0, -3, -2, 0, 3, -2, -2, 3, 0}, grey)
                                         : quadNode({0, -3, -2, 2, -3, 0, 2, 3, 0, 0, 3, -2}, grey);
            TVXMesh* mesh =
                VXTVX_GeometryGetMesh(TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node.get(), kTVXGeometryKey)));
            const float n = float(M_SQRT1_2);
            TVXMeshSetSourceWithInputSet(
                mesh,
                floatSource(kTVXMeshSourceSemanticNormal, 3,
                            {-side * n, 0, n, -side * n, 0, n, -side * n, 0, n, -side * n, 0, n})
                    .get(),
                0);
            TVXNodeAddChildNode(root, node.get());
        };
        panel(-1);
        panel(1);
        ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
        gl.bindDrawable();
        gl.clear(0, 0, 1, 1);
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
        EXPECT_EQ(chainOf(e), "Root{Accum < SSAO{Blur SSAO} < Render mesh@0}");
        const uint32_t drawn = rgba(204, 204, 204, 255);
        for (int x : {3, 28})
            EXPECT_TRUE(pixelsNear(gl.pixel(x, 16), drawn, 3)) << x << ": " << pixelText(gl.pixel(x, 16));
        EXPECT_TRUE(pixelsNear(gl.pixel(16, 1), rgba(0, 0, 255, 255), 3)) << "the background passes unchanged";
        // The noise texture turns the samples from pixel to pixel: the columns beside the crease are
        // darker on the whole, and some of them much darker.
        int darkest = 255, sum = 0;
        for (int x = 12; x <= 17; ++x) {
            darkest = std::min(darkest, channelOf(gl.pixel(x, 16), 0));
            sum += channelOf(gl.pixel(x, 16), 0);
        }
        EXPECT_LT(darkest, 204 - 30);
        EXPECT_LT(sum / 6, 204 - 12);
        const std::vector<uint32_t> first = gl.readPixels();
        gl.clear(0, 0, 1, 1);
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 2));
        EXPECT_EQ(gl.readPixels(), first);
        TVXEngineAdaptorCleanup(a.get());
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
}

// The sample vectors are the C library's sequence after seeding with 0, mapped onto −1…1, at every
// call; at most 64 are written.
TEST(AmbientOcclusionPass, TheSampleVectorsAreTheSeededSequenceOverTheCube) {
    std::vector<float> expected(3 * 64);
    srandom(0);
    for (float& v : expected) v = 2 * float(double(random()) / 2147483647.0) - 1;
    for (uint32_t count : {16u, 64u, 100u}) {
        SCOPED_TRACE(count);
        std::vector<float> vectors(3 * 64 + 3, 7.f);
        TVXFXSSAOSphereSamples(count, vectors.data());
        const size_t written = 3 * std::min(count, 64u);
        for (size_t i = 0; i < written; ++i) EXPECT_EQ(vectors[i], expected[i]) << i;
        for (size_t i = written; i < vectors.size(); ++i) EXPECT_EQ(vectors[i], 7.f) << i;
    }
}

// The normal-and-depth target the occlusion reads holds each pixel's eye-space normal and its
// eye-space z over the camera's depth range, on either back end and after the range changes: a
// quad facing the camera 2 units ahead reads (0, 0, 1, −2 / (zFar − zNear)).
TEST(AmbientOcclusionPass, TheNormalAndDepthTargetHoldsTheDepthOverTheCamerasRange) {
    const struct {
        const char* name;
        bool programmable;
        double zNear, zFar;
    } cases[] = {
        {"fixed function", false, 0.5, 10.5},
        {"fixed function, a shorter range", false, 0.5, 4.5},
        {"programmable", true, 0.5, 10.5},
        {"programmable, a shorter range", true, 1, 5},
    };
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    for (bool programmable : {false, true}) {
        Ref<TVXEngineAdaptor> a = scheduledBuiltInEngine(gl, {{"SSAO", KsValue(true)}}, programmable);
        TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
        Ref<TVXScene> scene = scheduledScene({0, {}, {}, {{3.f, {0.8f, 0.8f, 0.8f, 1}}}});
        TVXNode* eye = TVXObjectCast<TVXNode>(
            RfArrayGetObjectAtIndex(TVXNodeGetChildNodes(VXTVX_SceneGetRootNode(scene.get())), 0));
        TVXProjectionInfos* infos =
            TVXCameraGetProjectionInfosPtr(TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(eye, kTVXCameraKey)));
        ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
        gl.bindDrawable();
        for (const auto& k : cases) {
            if (k.programmable != programmable) continue;
            SCOPED_TRACE(k.name);
            TVXProjectionInfosSetZNear(infos, k.zNear);
            TVXProjectionInfosSetZFar(infos, k.zFar);
            ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
            TVXFXRenderGraph* graph = TVXFXContextGetRenderGraph(TVXEngineContextGetFXContext(e));
            Ref<RfArray> passes = TVXFXRenderGraphCopyAllPasses(graph);
            TVXFXRenderTarget* target = nullptr;
            for (RfIndex i = 0; i < RfArrayGetCount(passes.get()); ++i) {
                auto* pass = TVXObjectCast<TVXFXRenderPass>(RfArrayGetObjectAtIndex(passes.get(), i));
                if (passName(pass) == "Render SSAO")
                    target = TVXFXRenderPassGetTarget(pass, RfStringCreateWithText("color-0").get());
            }
            ASSERT_NE(target, nullptr);
            std::vector<float> texels(16 * 16 * 4);
            glBindTexture(GL_TEXTURE_RECTANGLE, TVXTextureGetID(TVXFXRenderTargetGetTexture(target)));
            glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_FLOAT, texels.data());
            glBindTexture(GL_TEXTURE_RECTANGLE, 0);
            const float* centre = &texels[4 * (8 * 16 + 8)];
            EXPECT_NEAR(centre[0], 0, 1e-3);
            EXPECT_NEAR(centre[1], 0, 1e-3);
            EXPECT_NEAR(centre[2], 1, 1e-3);
            EXPECT_NEAR(centre[3], -2 / (k.zFar - k.zNear), 1e-4);
        }
        TVXEngineAdaptorCleanup(a.get());
    }
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// A red quad over the left half of a blue background: the columns on either side of its edge see a
// depth step and a normal change in three of the four directions, so each takes three quarters of
// its 3 × 3 average, while pixels away from the edge keep their colour, on either back end.
TEST(EdgeSmoothingPass, SilhouettePixelsTakeTheirNeighbourhoodByTheEdgeStrength) {
    for (bool programmable : {false, true}) {
        SCOPED_TRACE(programmable ? "programmable" : "fixed function");
        OffscreenGL gl{16, 16};
        ASSERT_TRUE(gl.ready()) << gl.failure();
        Ref<TVXEngineAdaptor> a = scheduledBuiltInEngine(gl, {{"edgeSmoothing", KsValue(true)}}, programmable);
        TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
        Ref<TVXScene> scene = scheduledScene({0, {}, {}, {{0.f, {1, 0, 0, 1}}}});
        ASSERT_TRUE(TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr));
        gl.bindDrawable();
        gl.clear(0, 0, 1, 1);
        ASSERT_TRUE(TVXEngineAdaptorRender(a.get(), nullptr, 1));
        EXPECT_EQ(chainOf(e),
                  "Root{Accum < FSAA^(Render mesh){blur pass < edge detection < Render normals} < Render mesh@0}");
        const uint32_t red = rgba(255, 0, 0, 255), blue = rgba(0, 0, 255, 255);
        const struct {
            int x;
            uint32_t expected;
        } columns[] = {{3, red},  {6, red},  {7, blendPixels(red, blue, 0.25)}, {8, blendPixels(red, blue, 0.75)},
                       {9, blue}, {12, blue}};
        for (const auto& c : columns)
            EXPECT_TRUE(pixelsNear(gl.pixel(c.x, 8), c.expected, 3)) << c.x << ": " << pixelText(gl.pixel(c.x, 8));
        TVXEngineAdaptorCleanup(a.get());
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
}

// The blur's twelve offsets are the directions times the aperture and a thousandth of the viewport's
// height (its width for a camera without a vertical field of view, the aperture alone for an empty
// viewport, said once).
TEST(DepthOfFieldPass, TheBlurKernelFollowsTheApertureAndTheViewport) {
    OffscreenGL gl{8, 8};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    const struct {
        const char* name;
        double width, height, yFov;
        float scale;
    } cases[] = {
        {"by the height", 1280, 720, 60, 0.072f},
        {"by the width without a vertical field", 1280, 720, 0, 0.128f},
        {"an empty viewport", 0, 0, 60, 0.1f},
        {"an empty viewport again", 0, 0, 60, 0.1f},
    };
    const float directions[12][2] = {{-0.326212f, -0.40581f}, {-0.840144f, -0.07358f}, {-0.695914f, 0.457137f},
                                     {-0.203345f, 0.620716f}, {0.96234f, -0.194983f},  {0.473434f, -0.480026f},
                                     {0.519456f, 0.767022f},  {0.185461f, -0.893124f}, {0.507431f, 0.064425f},
                                     {0.89642f, 0.412458f},   {-0.32194f, -0.932615f}, {-0.791559f, -0.59771f}};
    Ref<TVXScene> scene = scheduledScene({0.1f, {}, {}, {}});
    Ref<TVXEngineContext> e = scheduledEngine(gl.context(), scene.get(), 4096, {});
    TVXNode* eye =
        TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(TVXNodeGetChildNodes(VXTVX_SceneGetRootNode(scene.get())), 0));
    TVXProjectionInfos* infos =
        TVXCameraGetProjectionInfosPtr(TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(eye, kTVXCameraKey)));
    Ref<TVXFXRenderGraph> graph = TVXFXRenderGraphCreate();
    Ref<TVXFXRenderPass> group = TVXFXRenderPassCreateDOFPass(graph.get());
    TVXFXRenderPass* blur = static_cast<TVXFXRenderPass*>(
        const_cast<void*>(RfArrayGetValueAtIndex(TVXFXRenderPassGetSubPasses(group.get()), 0)));
    TVXFXRenderPassSetup(blur, e.get());
    auto* program = TVXObjectCast<TVXFXProgram>(TVXFXRenderPassGetInputNamed(blur, kTVXFXRenderPassProgramKey));
    ASSERT_NE(program, nullptr);
    auto* object = TVXObjectCast<TVXFXGLSLProgramObject>(TVXResourceManagerMakeProgramResident(
        TVXEngineContextGetResourceManager(e.get()), program, e->rendererContext));
    ASSERT_NE(object, nullptr);
    const GLuint id = TVXFXGLSLProgramObjectGetProgramID(object);
    SysLogCapture log;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TVXProjectionInfosSetYFov(infos, k.yFov);
        if (k.yFov == 0) TVXProjectionInfosSetXFov(infos, 90);
        const double viewport[4] = {0, 0, k.width, k.height};
        TVXRendererContextSetViewport(e->rendererContext, viewport);
        ASSERT_TRUE(TVXFXRenderPassGetCallbacks(blur)->willExecute(blur, e.get(), 0));
        for (int i = 0; i < 12; ++i) {
            float offset[2] = {0, 0};
            glGetUniformfv(id, glGetUniformLocation(id, ("kernel[" + std::to_string(i) + "]").c_str()), offset);
            EXPECT_NEAR(offset[0], directions[i][0] * k.scale, 1e-6) << i;
            EXPECT_NEAR(offset[1], directions[i][1] * k.scale, 1e-6) << i;
        }
    }
    EXPECT_LE(log.countContaining("DOF: TVXRendererContextGetViewport return null viewport"), 1u);
    VXTVX_EngineContextCleanup(e.get());
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// With a supersampled scene the depth target is twice as wide as the colour target: the weight pass
// reads depth texel 2x + 1 for colour pixel x, so that the left half of an 8-pixel colour target
// sees the left half of a 16-texel depth map (at the focal depth, no blur) and the right half the
// right one (far away, blurred).
TEST(DepthOfFieldPass, TheWeightsReadALargerDepthTargetAtTheScaledCoordinate) {
    OffscreenGL gl{8, 8};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXScene> scene = scheduledScene({100, {}, {}, {}});
    Ref<TVXEngineContext> e = scheduledEngine(gl.context(), scene.get(), 4096, {});
    TVXRendererContext* rc = e->rendererContext;
    TVXNode* eye =
        TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(TVXNodeGetChildNodes(VXTVX_SceneGetRootNode(scene.get())), 0));
    TVXCamera* camera = TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(eye, kTVXCameraKey));
    TVXCameraSetFocalDepth(camera, 2);
    const double n = TVXProjectionInfosGetZNear(TVXCameraGetProjectionInfosPtr(camera));
    const double f = TVXProjectionInfosGetZFar(TVXCameraGetProjectionInfosPtr(camera));
    auto windowDepth = [&](double z) { return float(f / (f - n) * (1 - n / z)); };

    auto target = [&](double w, double h, uint32_t kind) {
        Ref<TVXFXRenderTarget> t = TVXFXRenderTargetCreate();
        TVXFXRenderTargetSetRenderToTexture(t.get(), true);
        TVXFXRenderTargetSetBufferSize(t.get(), w, h);
        TVXRendererContextSetupFXRenderTarget(rc, t.get(), kind);
        return t;
    };
    Ref<TVXFXRenderTarget> colour = target(8, 8, kTVXRenderBufferTypeColor);
    Ref<TVXFXRenderTarget> depth = target(16, 8, kTVXRenderBufferTypeDepth);
    std::vector<float> depths(16 * 8);
    for (size_t i = 0; i < depths.size(); ++i) depths[i] = windowDepth(i % 16 < 8 ? 2 : 10);
    glBindTexture(GL_TEXTURE_RECTANGLE, TVXTextureGetID(TVXFXRenderTargetGetTexture(depth.get())));
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, 16, 8, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    Ref<TVXFXRenderTarget> output = target(8, 8, kTVXRenderBufferTypeColor);
    Ref<TVXFramebuffer> fbo = TVXRendererContextCreateFramebuffer(rc);
    TVXRendererContextAttachFXRenderTargetToFramebuffer(rc, fbo.get(), output.get(),
                                                        TVXFrameBufferGetColorSlotKeyWithIndex(0));

    Ref<TVXFXRenderGraph> graph = TVXFXRenderGraphCreate();
    Ref<TVXFXRenderPass> group = TVXFXRenderPassCreateDOFPass(graph.get());
    TVXFXRenderPass* blur = static_cast<TVXFXRenderPass*>(
        const_cast<void*>(RfArrayGetValueAtIndex(TVXFXRenderPassGetSubPasses(group.get()), 0)));
    TVXFXRenderPass* weights = producerAt(blur, "color-1");
    ASSERT_NE(weights, nullptr);
    TVXFXRenderPassSetup(weights, e.get());
    TVXFXRenderPassSetInput(weights, RfStringCreateWithText("color-0").get(), colour.get());
    TVXFXRenderPassSetInput(weights, RfStringCreateWithText("depth-0").get(), depth.get());
    TVXRendererContextBindFramebuffer(rc, fbo.get());
    const double area[4] = {0, 0, 8, 8};
    TVXRendererContextSetViewport(rc, area);
    ASSERT_TRUE(TVXFXRenderPassGetCallbacks(weights)->execute(weights, e.get(), 0));
    for (int x = 0; x < 8; ++x) {
        uint8_t p[4] = {};
        glReadPixels(x, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        // The circle of confusion packed into red and green: 0 in focus, 0.8 for the far half.
        EXPECT_NEAR(p[1], x < 4 ? 0 : 204, 6) << x;
    }
    TVXRendererContextUnbindFramebuffer(rc);
    for (TVXFXRenderTarget* t : {colour.get(), depth.get(), output.get()})
        TVXRendererContextDeleteFXRenderTarget(rc, t);
    TVXRendererContextDeleteFramebuffer(rc, fbo.get());
    VXTVX_EngineContextCleanup(e.get());
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}
