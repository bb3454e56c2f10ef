#include <gtest/gtest.h>

#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/fx/TVXProgramTreeModifier.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXEngineContextPrograms.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "engine/renderer/TVXFXContext.h"
#include "engine/renderer/TVXFXRenderPass.h"
#include "engine/renderer/TVXFXRenderPassInputs.h"
#include "engine/renderer/TVXRendererElementState.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/GLCallRecorder.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/engine/support/PipelineHarness.h"
#include "tests/engine/support/TestImages.h"

namespace programmable_processing_test {
using namespace vxtest;

// A quad over the whole drawable at z 0, facing +z.
Ref<TVXGeometry> quad(TVXMaterial* material) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(),
                        floatSource(kTVXMeshSourceSemanticVertex, 3, {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}).get());
    VXTVX_MeshAddSource(mesh.get(),
                        floatSource(kTVXMeshSourceSemanticNormal, 3, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    TVXGeometryAppendMaterial(g.get(), material);
    return g;
}

Ref<TVXMaterial> material(float r, float g, float b) {
    Ref<TVXMaterial> m = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    const TVXColor4 color{r, g, b, 1};
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &color);
    TVXMaterialSetEffect(m.get(), effect.get());
    return m;
}
TVXEffectCommonProfile* profileOf(TVXMaterial* m) { return TVXEffectGetCommonProfile(TVXMaterialGetEffect(m)); }

Ref<TVXNode> node(TVXMaterial* m, RfIndex priority) {
    Ref<TVXNode> n = TVXNodeCreate();
    TVXNodeSetAttribute(n.get(), kTVXGeometryKey, quad(m).get());
    TVXNodeSetRenderingPriority(n.get(), priority);
    return n;
}

// The same small scenes drawn through either back end, every matrix the identity.
class ProgrammableProcessing : public ::testing::TestWithParam<bool>, protected vxtest::PipelineHarness {
protected:
    void SetUp() override { setUp(!GetParam()); }
    void TearDown() override { tearDown(); }
    uint32_t frame() {
        drawFrame();
        return gl_.pixel(8, 8);
    }
    // Draws a scene of its own from now on; returns its root node.
    TVXNode* useScene() {
        scene_ = TVXSceneCreate();
        Ref<TVXNode> top = TVXNodeCreate();
        TVXSceneSetRootNode(scene_.get(), top.get());
        TVXEngineContextSetScene(e_.get(), scene_.get());
        p_ = TVXEngineContextGetSceneEnginePipeline(e_.get(), true);
        root_ = top;
        return top.get();
    }
    // A directional light of that colour at the origin, looking down −z (towards the quad's front).
    static void addDirectionalLight(TVXNode* parent, const TVXColor4& color) {
        Ref<TVXLight> light = TVXLightCreate();
        TVXLightSetType(light.get(), kTVXLightTypeDirectional);
        TVXLightSetColor(light.get(), &color);
        Ref<TVXNode> lightNode = TVXNodeCreate();
        TVXNodeSetAttribute(lightNode.get(), kTVXLightKey, light.get());
        TVXNodeAddChildNode(parent, lightNode.get());
    }
    Ref<TVXScene> scene_;
};

TEST_P(ProgrammableProcessing, OpaqueAndTransparentQuadsMatchTheReferences) {
    Ref<TVXMaterial> red = material(1, 0, 0), green = material(0, 1, 0);
    Ref<TVXNode> a = node(red.get(), 1), b = node(green.get(), 0);
    TVXNodeAddChildNode(root_.get(), a.get());
    TVXNodeAddChildNode(root_.get(), b.get());
    EXPECT_TRUE(pixelsNear(frame(), rgba(255, 0, 0, 255))) << pixelText(gl_.pixel(8, 8));
    // The red quad at half opacity over the green one.
    TVXNodeSetRenderingPriority(a.get(), 0);
    TVXNodeSetAlpha(a.get(), 0.5f);
    EXPECT_TRUE(pixelsNear(frame(), rgba(128, 128, 0, 255), 3)) << pixelText(gl_.pixel(8, 8));
    // An emissive quad on its own: the emission adds to the diffuse colour.
    TVXNodeSetHidden(a.get(), true);
    TVXNodeSetHidden(b.get(), true);
    Ref<TVXMaterial> glowing = material(1, 0, 0);
    const TVXColor4 blue{0, 0, 0.5f, 1};
    TVXEffectCommonProfileSetColor(profileOf(glowing.get()), kTVXEffectPropertyEmission, &blue);
    Ref<TVXNode> c = node(glowing.get(), 0);
    TVXNodeAddChildNode(root_.get(), c.get());
    const uint32_t emissive = frame();
    // The fixed-function path without lights shows the colour alone (lighting is off).
    EXPECT_TRUE(pixelsNear(emissive, GetParam() ? rgba(255, 0, 128, 255) : rgba(255, 0, 0, 255)))
        << pixelText(emissive);
    // A material edited after it was drawn: the next frame draws the new colours.
    const TVXColor4 newDiffuse{0, 1, 0, 1};
    TVXEffectCommonProfileSetColor(profileOf(glowing.get()), kTVXEffectPropertyDiffuse, &newDiffuse);
    const TVXColor4 black{0, 0, 0, 1};
    TVXEffectCommonProfileSetColor(profileOf(glowing.get()), kTVXEffectPropertyEmission, &black);
    EXPECT_TRUE(pixelsNear(frame(), rgba(0, 255, 0, 255))) << pixelText(gl_.pixel(8, 8));
}

// A scene without lights: the programmable back end draws every model unlit, the diffuse colour
// plus the emission; the
// fixed-function back end keeps lighting on, so the diffuse colour only answers the global ambient
// light (0.2, tracked by the colour material) beside the emission.
TEST_P(ProgrammableProcessing, ASceneWithoutLightsDrawsTheEmissionOverTheModelsUnlitColour) {
    TVXNode* top = useScene();
    const struct {
        const char* name;
        uint32_t model;
    } cases[] = {
        {"constant", kTVXLightingModelConstant},
        {"lambert", kTVXLightingModelLambert},
        {"phong", kTVXLightingModelPhong},
        {"blinn", kTVXLightingModelBlinn},
    };
    const uint32_t expected = GetParam() ? rgba(128, 255, 0, 255) : rgba(26, 255, 0, 255);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Ref<TVXMaterial> m = material(0.5f, 0, 0);
        TVXEffectCommonProfileSetLightingModel(profileOf(m.get()), k.model);
        const TVXColor4 green{0, 1, 0, 1};
        TVXEffectCommonProfileSetColor(profileOf(m.get()), kTVXEffectPropertyEmission, &green);
        Ref<TVXNode> n = node(m.get(), 0);
        TVXNodeAddChildNode(top, n.get());
        EXPECT_TRUE(pixelsNear(frame(), expected)) << pixelText(gl_.pixel(8, 8));
        TVXNodeRemoveFromParentNode(n.get());
    }
}

// A node's opacity blends every lighting model over what is behind, on both back ends: a model
// drawing only its emission at 0.2 leaves 80 % of the blue ground.
TEST_P(ProgrammableProcessing, ANodeOpacityBlendsEveryLightingModel) {
    for (bool lights : {false, true}) {
        SCOPED_TRACE(lights ? "lit" : "without lights");
        TVXNode* top = useScene();
        if (lights) addDirectionalLight(top, {1, 1, 1, 1});
        const struct {
            const char* name;
            uint32_t model;
            bool restricted;
        } cases[] = {
            {"constant", kTVXLightingModelConstant, false},
            {"lambert", kTVXLightingModelLambert, false},
            {"phong", kTVXLightingModelPhong, false},
            {"constant, restricted properties", kTVXLightingModelConstant, true},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            VXTVX_RendererContextSetEnableRestrictedMaterialProperties(rc_, k.restricted);
            Ref<TVXMaterial> m = material(0, 0, 0);
            TVXEffectCommonProfileSetLightingModel(profileOf(m.get()), k.model);
            const TVXColor4 orange{0.8f, 0.4f, 0.2f, 1};
            TVXEffectCommonProfileSetColor(profileOf(m.get()), kTVXEffectPropertyEmission, &orange);
            Ref<TVXNode> n = node(m.get(), 0);
            TVXNodeSetAlpha(n.get(), 0.2f);
            TVXNodeAddChildNode(top, n.get());
            EXPECT_TRUE(pixelsNear(frame(), rgba(41, 20, 214, 255), 3)) << pixelText(gl_.pixel(8, 8));
            TVXNodeRemoveFromParentNode(n.get());
            VXTVX_RendererContextSetEnableRestrictedMaterialProperties(rc_, false);
        }
    }
}

// An emission texture draws its texels on every lighting model, on both back ends: a constant one
// over a black diffuse colour is not drawn black, also by a renderer context that restricts the
// material properties it applies (as the compositions' engine contexts do): the emission is all a
// constant model shows beside its diffuse colour.
TEST_P(ProgrammableProcessing, AnEmissionTextureDrawsOnEveryLightingModel) {
    for (bool lights : {false, true}) {
        SCOPED_TRACE(lights ? "lit" : "without lights");
        TVXNode* top = useScene();
        if (lights) addDirectionalLight(top, {1, 1, 1, 1});
        const struct {
            const char* name;
            uint32_t model;
            bool restricted;
        } cases[] = {
            {"constant", kTVXLightingModelConstant, false},
            {"lambert", kTVXLightingModelLambert, false},
            {"constant, restricted properties", kTVXLightingModelConstant, true},
        };
        Ref<TVXImage> grey = solidImage(2, 2, 160);
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            VXTVX_RendererContextSetEnableRestrictedMaterialProperties(rc_, k.restricted);
            Ref<TVXMaterial> m = material(0, 0, 0);
            TVXEffectCommonProfileSetLightingModel(profileOf(m.get()), k.model);
            TVXEffectCommonProfileSetImage(profileOf(m.get()), kTVXEffectPropertyEmission, grey.get());
            Ref<TVXNode> n = node(m.get(), 0);
            TVXMesh* mesh =
                VXTVX_GeometryGetMesh(TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(n.get(), kTVXGeometryKey)));
            VXTVX_MeshAddSource(mesh, floatSource(kTVXMeshSourceSemanticTexcoord, 2, {0, 0, 1, 0, 1, 1, 0, 1}).get());
            TVXNodeAddChildNode(top, n.get());
            EXPECT_TRUE(pixelsNear(frame(), rgba(160, 160, 160, 255), 3)) << pixelText(gl_.pixel(8, 8));
            TVXNodeRemoveFromParentNode(n.get());
            VXTVX_RendererContextSetEnableRestrictedMaterialProperties(rc_, false);
        }
    }
}

// The modifier of the pass being drawn is bound after everything the draw needs and unbound after
// the draw: its bind sees the drawable still clear, its unbind sees the quad.
TEST_P(ProgrammableProcessing, APassModifierIsBoundAroundEachDraw) {
    struct Seen {
        std::vector<std::string> calls;
        TVXEngineContext* engine = nullptr;
        TVXFXRenderPass* pass = nullptr;
        bool programBound = true;
    };
    static Seen* seen = nullptr;
    Seen record;
    seen = &record;
    auto programBound = [] {
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        return program != 0;
    };
    auto pixel = [] {
        uint8_t p[4] = {};
        glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return rgba(p[0], p[1], p[2], p[3]);
    };
    static bool (*bound)() = nullptr;
    static uint32_t (*read)() = nullptr;
    bound = programBound;
    read = pixel;
    TVXProgramTreeModifierCallbacks callbacks{};
    callbacks.bind = [](TVXProgramTreeModifier*, TVXEngineContext* e, TVXFXRenderPass* pass) {
        seen->calls.push_back("bind " + pixelText(read()));
        seen->engine = e;
        seen->pass = pass;
        seen->programBound = seen->programBound && bound();
    };
    callbacks.unbind = [](TVXProgramTreeModifier*, TVXEngineContext*) {
        seen->calls.push_back("unbind " + pixelText(read()));
    };
    Ref<TVXProgramTreeModifier> modifier = TVXProgramTreeModifierCreate();
    TVXProgramTreeModifierSetCallbacks(modifier.get(), &callbacks);
    Ref<TVXFXRenderPass> pass = TVXFXRenderPassCreate();
    TVXFXRenderPassSetProgramTreeModifier(pass.get(), modifier.get());

    Ref<TVXMaterial> red = material(1, 0, 0);
    TVXNodeAddChildNode(root_.get(), node(red.get(), 0).get());
    gl_.clear(0, 0, 1, 1);
    TVXEngineIterationContext c{p_, e_.get(), rc_, kTVXFrustumIntersecting, false, false};
    c.pass = pass.get();
    TVXEnginePipelineApplyNotificationQueue(p_);
    TVXRenderTreeIterateTree(root_.get(), false, &c);
    TVXEnginePipelineProcess(&c, state_.get());
    seen = nullptr;
    const std::vector<std::string> expected = {"bind " + pixelText(rgba(0, 0, 255, 255)),
                                               "unbind " + pixelText(rgba(255, 0, 0, 255))};
    EXPECT_EQ(record.calls, expected);
    EXPECT_EQ(record.engine, e_.get());
    EXPECT_EQ(record.pass, pass.get());
    if (GetParam()) {
        EXPECT_TRUE(record.programBound) << "the element's program is bound when the modifier binds";
    }

    // A pass without a modifier, and a modifier without callbacks, draw the same.
    TVXProgramTreeModifierCallbacks none{};
    TVXProgramTreeModifierSetCallbacks(modifier.get(), &none);
    EXPECT_TRUE(pixelsNear(frame(), rgba(255, 0, 0, 255))) << pixelText(gl_.pixel(8, 8));
}

// Programs and their lights belong to the programmable back end alone.
using ProgramBuilding = ProgrammableProcessing;

TEST_P(ProgramBuilding, ASceneLightReachesTheGeneratedProgram) {
    // A scene of a white directional light that falls straight on the quad, and the quad.
    TVXNode* sceneRoot = useScene();
    addDirectionalLight(sceneRoot, {1, 1, 1, 1});
    Ref<TVXMaterial> orange = material(0.8f, 0.4f, 0.2f);
    Ref<TVXNode> lit = node(orange.get(), 0);
    TVXNodeAddChildNode(sceneRoot, lit.get());
    // The full diffuse colour: the light falls straight on the quad, and there is no ambient light.
    EXPECT_TRUE(pixelsNear(frame(), rgba(204, 102, 51, 255))) << pixelText(gl_.pixel(8, 8));
}

// Every pass computes its lights' eye-space matrices when it begins, from the model and view
// matrices it draws with, lit elements or not: a pass that began after another (a mirrored or a
// light-view pass) never lights with the matrices the earlier one left, and a pass that draws
// nothing lit still leaves the current ones for the next.
TEST_P(ProgramBuilding, EachPassBeginsWithItsOwnLightMatrices) {
    TVXNode* sceneRoot = useScene();
    addDirectionalLight(sceneRoot, {1, 1, 1, 1});
    TVXNode* lightNode = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(TVXNodeGetChildNodes(sceneRoot), 0));
    const TVXMatrix4x4 placed = [] {
        TVXMatrix4x4 m;
        const TVXVector3 t{1, 2, 3};
        TVXMatrix4x4MakeTranslation(&m, &t);
        return m;
    }();
    TVXTransformsSetMatrix(TVXNodeGetTransform(lightNode), &placed);
    Ref<TVXMaterial> orange = material(0.8f, 0.4f, 0.2f);
    TVXNodeAddChildNode(sceneRoot, node(orange.get(), 0).get());
    frame();  // files the light
    TVXMatrix4x4 turned, shifted;
    TVXMatrix4x4MakeRotationY(&turned, 0.5);
    const TVXVector3 by{0, 0, -4};
    TVXMatrix4x4MakeTranslation(&shifted, &by);
    for (const TVXMatrix4x4* view : {&turned, &shifted}) {
        TVXRendererContextSetMatrix4x4(rc_, kTVXMatrixView, view);
        TVXRendererElementStateBeginProcessing(state_.get(), e_.get());
        TVXMatrix4x4 expected;
        TVXMatrix4x4Mult(&placed, view, &expected);
        // A directional light keeps the direction towards it where the translation was.
        for (int i = 0; i < 3; ++i) expected.m[12 + i] = expected.m[8 + i];
        if (GetParam()) {
            for (int i = 0; i < 16; ++i) EXPECT_NEAR(state_->lightMatrices[0].m[i], expected.m[i], 1e-12) << i;
        }
        TVXRendererElementStateEndProcessing(state_.get(), e_.get());
    }
}

// The constant model draws its diffuse colour whatever the light; Lambert's answers the light.
TEST_P(ProgramBuilding, TheConstantModelIgnoresTheLightItIsLitBy) {
    TVXNode* top = useScene();
    addDirectionalLight(top, {0.5f, 0.5f, 0.5f, 1});
    const struct {
        const char* name;
        uint32_t model, expected;
    } cases[] = {
        {"constant", kTVXLightingModelConstant, rgba(204, 102, 51, 255)},
        {"lambert", kTVXLightingModelLambert, rgba(102, 51, 26, 255)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Ref<TVXMaterial> orange = material(0.8f, 0.4f, 0.2f);
        TVXEffectCommonProfileSetLightingModel(profileOf(orange.get()), k.model);
        Ref<TVXNode> n = node(orange.get(), 0);
        TVXNodeAddChildNode(top, n.get());
        EXPECT_TRUE(pixelsNear(frame(), k.expected)) << pixelText(gl_.pixel(8, 8));
        TVXNodeRemoveFromParentNode(n.get());
    }
}

// A double-sided material turns its normal by the preserved orientation: a mirrored pass turns the
// lit front of the quad away from the light.
TEST_P(ProgramBuilding, AMirroredPassTurnsTheOrientationOfADoubleSidedMaterial) {
    TVXNode* top = useScene();
    addDirectionalLight(top, {1, 1, 1, 1});
    Ref<TVXMaterial> orange = material(0.8f, 0.4f, 0.2f);
    TVXEffectCommonProfileSetDoubleSided(profileOf(orange.get()), true);
    TVXNodeAddChildNode(top, node(orange.get(), 0).get());
    if (!TVXEngineContextGetFXContext(e_.get())) TVXEngineContextSetFXContext(e_.get(), TVXFXContextCreate().get());
    TVXFXContext* fx = TVXEngineContextGetFXContext(e_.get());
    Ref<TVXNode> floor = TVXNodeCreate();
    const struct {
        const char* name;
        bool pass, mirror;
        uint32_t expected;
    } cases[] = {
        {"no pass running", false, false, rgba(204, 102, 51, 255)},
        {"a plain pass", true, false, rgba(204, 102, 51, 255)},
        {"a mirrored pass", true, true, rgba(0, 0, 0, 255)},
        {"a plain pass again", true, false, rgba(204, 102, 51, 255)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Ref<TVXFXRenderPass> pass = TVXFXRenderPassCreate();
        if (k.mirror) TVXFXRenderPassSetInputNamed(pass.get(), kTVXFXRenderPassMirrorNode, floor.get());
        TVXFXContextSetCurrentExecutedPass(fx, k.pass ? pass.get() : nullptr);
        EXPECT_TRUE(pixelsNear(frame(), k.expected)) << pixelText(gl_.pixel(8, 8));
        TVXFXContextSetCurrentExecutedPass(fx, nullptr);
    }
}

TEST_P(ProgramBuilding, ALightMapDarkensTheDiffuseColour) {
    Ref<TVXMaterial> white = material(1, 1, 1);
    Ref<TVXNode> n = node(white.get(), 0);
    TVXMesh* mesh = VXTVX_GeometryGetMesh(TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(n.get(), kTVXGeometryKey)));
    VXTVX_MeshAddSource(mesh, floatSource(kTVXMeshSourceSemanticTexcoord, 2, {0, 0, 1, 0, 1, 1, 0, 1}).get());
    // "uv_set" 3 on a mesh of one set reads set 0.
    Ref<RfDictionary> info = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                       &kRfTypeDictionaryValueCallBacks);
    Ref<TVXImage> grey = solidImage(2, 2, 128);
    RfDictionarySetValue(info.get(), RfStringCreateWithText("image").get(), grey.get());
    const int64_t three = 3;
    RfDictionarySetValue(info.get(), RfStringCreateWithText("uv_set").get(),
                         RfNumberCreate(kRfAllocatorDefault, kRfNumberSInt64Type, &three).get());
    TVXNodeSetAttribute(n.get(), kTVXLightmapInfoKey, info.get());
    TVXNodeAddChildNode(root_.get(), n.get());
    EXPECT_TRUE(pixelsNear(frame(), rgba(128, 128, 128, 255), 3)) << pixelText(gl_.pixel(8, 8));
    EXPECT_EQ(state_->records.count, 0u) << "the light map's unit is given back after the draw";
}

TEST_P(ProgramBuilding, ProgramsAreSharedAndBuiltOnce) {
    Ref<TVXMaterial> shared = material(0, 1, 0);
    std::vector<Ref<TVXNode>> nodes;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(node(shared.get(), 0));
        TVXNodeAddChildNode(root_.get(), nodes.back().get());
    }
    {
        GLCallRecorder calls;
        EXPECT_TRUE(pixelsNear(frame(), rgba(0, 255, 0, 255))) << pixelText(gl_.pixel(8, 8));
        EXPECT_EQ(calls.count("glCompileShaderARB"), 2u) << "one program for the three elements";
        EXPECT_EQ(calls.count("glDrawElements"), 3u);
    }
    GLCallRecorder calls;
    frame();
    EXPECT_EQ(calls.count("glCompileShaderARB"), 0u);
}

TEST_P(ProgramBuilding, AProgramThatDoesNotCompileIsBuiltOnceAndDrawsNothing) {
    Ref<TVXMaterial> broken = material(1, 1, 1);
    Ref<TVXFXGLSLProgram> program =
        TVXFXGLSLProgramCreateWithSources(RfStringCreateWithText("void main(){ gl_Position = undeclared; }\n").get(),
                                          RfStringCreateWithText("void main(){ gl_FragColor = vec4(1.0); }\n").get());
    TVXEffectCommonProfileSetAttachedProgram(profileOf(broken.get()), program.get());
    Ref<TVXNode> n = node(broken.get(), 0);
    TVXNodeAddChildNode(root_.get(), n.get());
    {
        GLCallRecorder calls;
        EXPECT_TRUE(pixelsNear(frame(), rgba(0, 0, 255, 255))) << pixelText(gl_.pixel(8, 8));
        EXPECT_GE(calls.count("glCompileShaderARB"), 1u);
    }
    for (int i = 0; i < 3; ++i) {
        GLCallRecorder calls;
        EXPECT_TRUE(pixelsNear(frame(), rgba(0, 0, 255, 255)));
        EXPECT_EQ(calls.count("glCompileShaderARB"), 0u) << "frame " << i;
        EXPECT_EQ(calls.count("glDrawElements"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ProgrammableProcessing, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Programmable" : "FixedFunction";
                         });
INSTANTIATE_TEST_SUITE_P(BackEnds, ProgramBuilding, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Programmable"; });

}  // namespace programmable_processing_test
