#include <gtest/gtest.h>

#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXEngineContextPrograms.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "engine/renderer/TVXRendererElementState.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/GLCallRecorder.h"
#include "tests/engine/support/OffscreenGL.h"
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
class ProgrammableProcessing : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        const bool fixed = !GetParam();
        KsDictionary options{{"forceFixedPipeline", KsValue(fixed)}};
        e_ = VXTVX_EngineContextCreateWithOptions(&options);
        VXTVX_EngineContextSetGLContext(e_.get(), gl_.context());
        rc_ = e_->rendererContext;
        TVXRendererContextSetRenderer(rc_, fixed ? kTVXRendererFixedFunction : kTVXRendererProgrammable);
        TVXMatrix4x4 identity;
        TVXMatrix4x4MakeIdentity(&identity);
        for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
            TVXRendererContextSetMatrix4x4(rc_, kind, &identity);
        TVXRendererContextExtractFrustum(rc_);
        root_ = TVXNodeCreate();
        p_ = TVXEngineContextGetEnginePipelineForNode(e_.get(), root_.get(), true, true);
        state_ = TVXRendererElementStateCreate();
        gl_.bindDrawable();
    }
    void TearDown() override {
        if (gl_.ready()) {
            EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
        }
    }
    uint32_t frame() {
        gl_.clear(0, 0, 1, 1);
        TVXEngineIterationContext c{p_, e_.get(), rc_, kTVXFrustumIntersecting, false, false};
        TVXEnginePipelineApplyNotificationQueue(p_);
        TVXRenderTreeIterateTree(root_.get(), false, &c);
        TVXEnginePipelineProcess(&c, state_.get());
        return gl_.pixel(8, 8);
    }

    OffscreenGL gl_{16, 16};
    Ref<TVXEngineContext> e_;
    TVXRendererContext* rc_ = nullptr;
    Ref<TVXNode> root_;
    TVXEnginePipeline* p_ = nullptr;
    Ref<TVXRendererElementState> state_;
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

// Programs and their lights belong to the programmable back end alone.
using ProgramBuilding = ProgrammableProcessing;

TEST_P(ProgramBuilding, ASceneLightReachesTheGeneratedProgram) {
    // A scene of a white directional light at the origin, looking down −z (towards the quad's
    // front), and the quad.
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> top = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), top.get());
    TVXEngineContextSetScene(e_.get(), scene.get());
    TVXNode* sceneRoot = top.get();
    Ref<TVXLight> light = TVXLightCreate();
    TVXLightSetType(light.get(), kTVXLightTypeDirectional);
    const TVXColor4 white{1, 1, 1, 1};
    TVXLightSetColor(light.get(), &white);
    Ref<TVXNode> lightNode = TVXNodeCreate();
    TVXNodeSetAttribute(lightNode.get(), kTVXLightKey, light.get());
    TVXNodeAddChildNode(sceneRoot, lightNode.get());
    Ref<TVXMaterial> orange = material(0.8f, 0.4f, 0.2f);
    Ref<TVXNode> lit = node(orange.get(), 0);
    TVXNodeAddChildNode(sceneRoot, lit.get());
    p_ = TVXEngineContextGetSceneEnginePipeline(e_.get(), true);
    root_ = sceneRoot;
    // The full diffuse colour: the light falls straight on the quad, and there is no ambient light.
    EXPECT_TRUE(pixelsNear(frame(), rgba(204, 102, 51, 255))) << pixelText(gl_.pixel(8, 8));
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
