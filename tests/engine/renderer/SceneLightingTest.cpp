#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <epoxy/gl.h>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/fx/TVXProgramTreeModifier.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineAdaptor.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXRenderPass.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/engine/support/TestImages.h"

namespace scene_lighting_test {
using namespace vxtest;

constexpr int kCells = 16;

// A quad over the whole drawable at z 0 facing +z, in kCells × kCells cells so that lighting
// computed at the vertices and lighting computed per pixel meet at every pixel; texture coordinates
// run from 0 to 1 across it.
Ref<TVXGeometry> gridQuad(TVXMaterial* material, float z = 0) {
    std::vector<float> positions, normals, coordinates;
    for (int j = 0; j <= kCells; ++j)
        for (int i = 0; i <= kCells; ++i) {
            const float u = float(i) / kCells, v = float(j) / kCells;
            positions.insert(positions.end(), {-1 + 2 * u, -1 + 2 * v, z});
            normals.insert(normals.end(), {0, 0, 1});
            coordinates.insert(coordinates.end(), {u, v});
        }
    std::vector<uint32_t> indices;
    for (uint32_t j = 0; j < kCells; ++j)
        for (uint32_t i = 0; i < kCells; ++i) {
            const uint32_t a = j * (kCells + 1) + i, b = a + 1, c = a + kCells + 2, d = a + kCells + 1;
            indices.insert(indices.end(), {a, b, c, a, c, d});
        }
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, positions).get());
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticNormal, 3, normals).get());
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticTexcoord, 2, coordinates).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, indices, 2 * kCells * kCells).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    TVXGeometryAppendMaterial(g.get(), material);
    return g;
}

Ref<TVXMaterial> material(uint32_t model, TVXColor4 diffuse) {
    Ref<TVXMaterial> m = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    TVXEffectCommonProfile* p = TVXEffectGetCommonProfile(effect.get());
    TVXEffectCommonProfileSetLightingModel(p, model);
    TVXEffectCommonProfileSetColor(p, kTVXEffectPropertyDiffuse, &diffuse);
    TVXMaterialSetEffect(m.get(), effect.get());
    return m;
}
TVXEffectCommonProfile* profileOf(TVXMaterial* m) { return TVXEffectGetCommonProfile(TVXMaterialGetEffect(m)); }

Ref<TVXNode> quadNode(TVXMaterial* m, float z = 0, RfIndex priority = 0) {
    Ref<TVXNode> n = TVXNodeCreate();
    TVXNodeSetAttribute(n.get(), kTVXGeometryKey, gridQuad(m, z).get());
    TVXNodeSetRenderingPriority(n.get(), priority);
    return n;
}

// A light of that kind and colour, placed by the matrix (which the light looks down the −z axis of).
Ref<TVXNode> lightNode(int32_t type, TVXColor4 color, const TVXMatrix4x4& placement) {
    Ref<TVXLight> light = TVXLightCreate();
    TVXLightSetType(light.get(), type);
    TVXLightSetColor(light.get(), &color);
    Ref<TVXNode> n = TVXNodeCreate();
    TVXNodeSetAttribute(n.get(), kTVXLightKey, light.get());
    TVXTransformsSetMatrix(TVXNodeGetTransform(n.get()), &placement);
    return n;
}

TVXMatrix4x4 turnedAboutY(TVXFloat radians) {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeRotationY(&m, radians);
    return m;
}

TVXMatrix4x4 at(float x, float y, float z) {
    TVXMatrix4x4 m;
    const TVXVector3 t{x, y, z};
    TVXMatrix4x4MakeTranslation(&m, &t);
    return m;
}

// A camera 2 units in front of the quads whose lens sees a half-extent of 1 there (tan(26.565°) =
// 0.5): the quad at z 0 fills the drawable.
Ref<TVXNode> cameraNode() {
    Ref<TVXNode> node = TVXNodeCreate();
    const TVXMatrix4x4 placement = at(0, 0, 2);
    TVXTransformsSetMatrix(TVXNodeGetTransform(node.get()), &placement);
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXProjectionInfos* infos = TVXCameraGetProjectionInfosPtr(camera.get());
    TVXProjectionInfosSetYFov(infos, 53.13f);
    TVXNodeSetAttribute(node.get(), kTVXCameraKey, camera.get());
    return node;
}

// The scene a case builds into its root, drawn as a frame of the built-in engine on either back end
// from the camera; answers the whole image.
std::vector<uint32_t> drawScene(OffscreenGL& gl, bool fixedFunction, const std::function<void(TVXNode*)>& build) {
    KsDictionary options{{"forceFixedPipeline", KsValue(fixedFunction)}};
    Ref<TVXEngineAdaptor> engine = TVXOrvaneEngineCreateWithOptions(&options);
    TVXEngineContext* e = TVXEngineAdaptorGetContext(engine.get());
    VXTVX_EngineContextSetGLContext(e, gl.context());
    TVXRendererContextSetRenderer(e->rendererContext,
                                  fixedFunction ? kTVXRendererFixedFunction : kTVXRendererProgrammable);
    const double viewport[4] = {0, 0, 16, 16};
    TVXRendererContextSetViewport(e->rendererContext, viewport);
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    build(root.get());
    TVXNodeAddChildNode(root.get(), cameraNode().get());
    gl.bindDrawable();
    gl.clear(0, 0, 1, 1);
    glClear(GL_DEPTH_BUFFER_BIT);
    EXPECT_TRUE(TVXEngineAdaptorSetupEngineWithScene(engine.get(), scene.get(), nullptr));
    EXPECT_TRUE(TVXEngineAdaptorRender(engine.get(), nullptr, 0));
    std::vector<uint32_t> image = gl.readPixels();
    TVXEngineAdaptorCleanup(engine.get());
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    return image;
}

// The same lit, textured and blended scenes drawn by the fixed-function back end and by the
// generated programs agree pixel by pixel within a few steps of rounding, and both give the centre
// pixel its worked-out colour. A point light's distances are left out: the fixed-function back end
// does not use them. A spot lights the cone of half its outer angle by the cosine off its axis to
// the fall-off exponent, whatever its inner angle, and a diffuse texture modulates the ambient
// light too but not the emission, on both back ends.
TEST(BackEndAgreement, ScenesDrawTheSameOnBothBackEnds) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    const TVXColor4 white{1, 1, 1, 1}, orange{0.8f, 0.4f, 0.2f, 1};
    struct Case {
        const char* name;
        std::function<void(TVXNode*)> build;
        uint32_t centre;  // the centre pixel, worked out by hand
    } cases[] = {
        {"Lambert under a directional light turned 50 degrees",
         [=](TVXNode* top) {
             Ref<TVXMaterial> m = material(kTVXLightingModelLambert, orange);
             TVXNodeAddChildNode(top, lightNode(kTVXLightTypeDirectional, white, turnedAboutY(0.87f)).get());
             TVXNodeAddChildNode(top, quadNode(m.get()).get());
         },
         rgba(132, 66, 33, 255)},
        {"Lambert under a point light over a corner and a dim ambient light",
         [=](TVXNode* top) {
             Ref<TVXMaterial> m = material(kTVXLightingModelLambert, {0.3f, 0.9f, 0.6f, 1});
             TVXNodeAddChildNode(top, lightNode(kTVXLightTypeOmni, {1, 0.8f, 0.6f, 1}, at(-0.6f, 0.5f, 1)).get());
             TVXNodeAddChildNode(top, lightNode(kTVXLightTypeAmbient, {0.2f, 0.1f, 0.3f, 1}, at(0, 0, 0)).get());
             TVXNodeAddChildNode(top, quadNode(m.get()).get());
         },
         rgba(70, 149, 87, 255)},
        {"two coloured directional lights",
         [=](TVXNode* top) {
             Ref<TVXMaterial> m = material(kTVXLightingModelLambert, white);
             TVXNodeAddChildNode(top,
                                 lightNode(kTVXLightTypeDirectional, {0.6f, 0, 0.2f, 1}, turnedAboutY(-0.5f)).get());
             TVXNodeAddChildNode(top,
                                 lightNode(kTVXLightTypeDirectional, {0, 0.5f, 0.4f, 1}, turnedAboutY(1.1f)).get());
             TVXNodeAddChildNode(top, quadNode(m.get()).get());
         },
         rgba(134, 58, 91, 255)},
        {"a textured diffuse under a directional light",
         [=](TVXNode* top) {
             Ref<TVXMaterial> m = material(kTVXLightingModelLambert, white);
             TVXEffectCommonProfileSetImage(profileOf(m.get()), kTVXEffectPropertyDiffuse, solidImage(2, 2, 160).get());
             TVXNodeAddChildNode(top, lightNode(kTVXLightTypeDirectional, white, turnedAboutY(0.6f)).get());
             TVXNodeAddChildNode(top, quadNode(m.get()).get());
         },
         rgba(132, 132, 132, 255)},
        {"Blinn with a white specular under a directional light",
         [=](TVXNode* top) {
             Ref<TVXMaterial> m = material(kTVXLightingModelBlinn, orange);
             TVXEffectCommonProfileSetColor(profileOf(m.get()), kTVXEffectPropertySpecular, &white);
             TVXEffectCommonProfileSetFloatProperty(profileOf(m.get()), kTVXEffectPropertyShininess, 0.5f);
             TVXNodeAddChildNode(top, lightNode(kTVXLightTypeDirectional, white, turnedAboutY(0.3f)).get());
             TVXNodeAddChildNode(top, quadNode(m.get()).get());
         },
         rgba(255, 221, 173, 255)},
        {"a wide spot light",
         [=](TVXNode* top) {
             Ref<TVXMaterial> m = material(kTVXLightingModelLambert, orange);
             Ref<TVXNode> spot = lightNode(kTVXLightTypeSpot, white, at(0.3f, 0, 1.5f));
             TVXLight* light = TVXObjectCast<TVXLight>(TVXNodeGetAttribute(spot.get(), kTVXLightKey));
             light->parameters[kTVXLightSpotInnerAngle] = 170;
             light->parameters[kTVXLightSpotOuterAngle] = 170;
             light->parameters[kTVXLightSpotFalloffExponent] = 0;
             TVXNodeAddChildNode(top, spot.get());
             TVXNodeAddChildNode(top, quadNode(m.get()).get());
         },
         rgba(201, 100, 50, 255)},
        // 1.5 units above the quad with an outer angle of 120°: the cone's edge lies past the
        // drawable's corners (lit per vertex, an edge inside the drawable would blur over a cell).
        // The centre pixel's light falls at cos 0.975 off the axis and onto the quad: 0.975 ×
        // 0.975⁸ of the orange.
        {"a spot light with an inner angle and a fall-off",
         [=](TVXNode* top) {
             Ref<TVXMaterial> m = material(kTVXLightingModelLambert, orange);
             Ref<TVXNode> spot = lightNode(kTVXLightTypeSpot, white, at(0.4f, 0.1f, 1.5f));
             TVXLight* light = TVXObjectCast<TVXLight>(TVXNodeGetAttribute(spot.get(), kTVXLightKey));
             light->parameters[kTVXLightSpotInnerAngle] = 20;
             light->parameters[kTVXLightSpotOuterAngle] = 120;
             light->parameters[kTVXLightSpotFalloffExponent] = 8;
             TVXNodeAddChildNode(top, spot.get());
             TVXNodeAddChildNode(top, quadNode(m.get()).get());
         },
         rgba(163, 81, 41, 255)},
        // The ambient light 0.5 × the ambient colour 0.8 × the texel 0.25, and the directional
        // light cos(1.2) × the texel: 0.19.
        {"a textured diffuse under an ambient light",
         [=](TVXNode* top) {
             Ref<TVXMaterial> m = material(kTVXLightingModelLambert, white);
             TVXEffectCommonProfileSetImage(profileOf(m.get()), kTVXEffectPropertyDiffuse, solidImage(2, 2, 64).get());
             const TVXColor4 grey{0.8f, 0.8f, 0.8f, 1};
             TVXEffectCommonProfileSetColor(profileOf(m.get()), kTVXEffectPropertyAmbient, &grey);
             TVXNodeAddChildNode(top, lightNode(kTVXLightTypeAmbient, {0.5f, 0.5f, 0.5f, 1}, at(0, 0, 0)).get());
             TVXNodeAddChildNode(top, lightNode(kTVXLightTypeDirectional, white, turnedAboutY(1.2f)).get());
             TVXNodeAddChildNode(top, quadNode(m.get()).get());
         },
         rgba(49, 49, 49, 255)},
        // The directional light cos(0.6) × the texel 0.25, and the emission added untextured:
        // 0.206 + (0.3, 0.2, 0.1).
        {"a textured diffuse with an emission",
         [=](TVXNode* top) {
             Ref<TVXMaterial> m = material(kTVXLightingModelLambert, white);
             TVXEffectCommonProfileSetImage(profileOf(m.get()), kTVXEffectPropertyDiffuse, solidImage(2, 2, 64).get());
             const TVXColor4 glow{0.3f, 0.2f, 0.1f, 1};
             TVXEffectCommonProfileSetColor(profileOf(m.get()), kTVXEffectPropertyEmission, &glow);
             TVXNodeAddChildNode(top, lightNode(kTVXLightTypeDirectional, white, turnedAboutY(0.6f)).get());
             TVXNodeAddChildNode(top, quadNode(m.get()).get());
         },
         rgba(129, 104, 78, 255)},
        {"a half-transparent quad over an opaque one",
         [=](TVXNode* top) {
             Ref<TVXMaterial> back = material(kTVXLightingModelLambert, {0, 0.8f, 0.2f, 1});
             Ref<TVXMaterial> front = material(kTVXLightingModelLambert, {0.9f, 0.1f, 0.1f, 1});
             TVXEffectCommonProfileSetFloatProperty(profileOf(front.get()), kTVXEffectPropertyTransparency, 0.5f);
             TVXNodeAddChildNode(top, lightNode(kTVXLightTypeDirectional, white, turnedAboutY(0.4f)).get());
             TVXNodeAddChildNode(top, quadNode(back.get(), -0.5f).get());
             TVXNodeAddChildNode(top, quadNode(front.get(), 0.5f, 1).get());
         },
         rgba(106, 106, 35, 255)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<uint32_t> reference = drawScene(gl, true, k.build);
        const std::vector<uint32_t> image = drawScene(gl, false, k.build);
        ASSERT_EQ(image.size(), reference.size());
        ASSERT_FALSE(image.empty());
        int differing = 0;
        for (size_t i = 0; i < image.size(); ++i)
            if (!pixelsNear(image[i], reference[i], 4)) {
                if (differing++ < 4)
                    ADD_FAILURE() << "pixel " << i % 16 << ", " << i / 16 << ": " << pixelText(image[i])
                                  << " against the fixed-function " << pixelText(reference[i]);
            }
        EXPECT_EQ(differing, 0);
        EXPECT_TRUE(pixelsNear(reference[8 * 16 + 8], k.centre, 3)) << pixelText(reference[8 * 16 + 8]);
    }
}

// What OpenGL's eight lights hold while the scene draws.
struct LightSlot {
    bool enabled;
    GLfloat ambient[4], diffuse[4], position[4];
};
std::vector<LightSlot>* seenLights = nullptr;

void recordLights(TVXEngineContext*, TVXNode*, void*, TVXFXRenderPass*) {
    seenLights->clear();
    for (GLenum light = GL_LIGHT0; light < GL_LIGHT0 + 8; ++light) {
        LightSlot slot{bool(glIsEnabled(light)), {}, {}, {}};
        glGetLightfv(light, GL_AMBIENT, slot.ambient);
        glGetLightfv(light, GL_DIFFUSE, slot.diffuse);
        glGetLightfv(light, GL_POSITION, slot.position);
        seenLights->push_back(slot);
    }
}

// The fixed-function back end gives the scene's ambient lights the first indexes and the others the
// next ones, whatever their order in the tree, and turns off the lights it does not use, even one
// left on before the frame.
TEST(SceneLights, AmbientLightsComeFirstAndUnusedLightsAreOff) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    std::vector<LightSlot> seen;
    seenLights = &seen;
    const TVXColor4 dim{0.25f, 0.5f, 0.75f, 1}, warm{1, 0.5f, 0, 1}, cold{0, 0.5f, 1, 1};
    auto build = [&](TVXNode* top) {
        TVXNodeAddChildNode(top, lightNode(kTVXLightTypeOmni, warm, at(1, 0, 0)).get());
        TVXNodeAddChildNode(top, lightNode(kTVXLightTypeAmbient, dim, at(0, 0, 0)).get());
        TVXNodeAddChildNode(top, lightNode(kTVXLightTypeOmni, cold, at(-1, 0, 0)).get());
        Ref<TVXNode> recorder = TVXNodeCreate();
        TVXNodeSetAttribute(recorder.get(), kTVXRendererDelegateKey,
                            TVXRendererDelegateCreate(recordLights, kTVXRendererDelegateOpaque, nullptr).get());
        TVXNodeAddChildNode(top, recorder.get());
    };
    gl.bindDrawable();
    glEnable(GL_LIGHT5);
    drawScene(gl, true, build);
    seenLights = nullptr;
    ASSERT_EQ(seen.size(), 8u) << "the delegate drew";
    auto colour = [](const GLfloat* c) { return std::vector<GLfloat>(c, c + 3); };
    using Colour = std::vector<GLfloat>;
    EXPECT_TRUE(seen[0].enabled);
    EXPECT_EQ(colour(seen[0].ambient), (Colour{0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(colour(seen[0].diffuse), (Colour{0, 0, 0}));
    struct Expected {
        size_t index;
        Colour diffuse;
        GLfloat x;  // in eye space: the camera is 2 units in front of the origin
    };
    for (const Expected& k : {Expected{1, {1, 0.5f, 0}, 1}, Expected{2, {0, 0.5f, 1}, -1}}) {
        SCOPED_TRACE(k.index);
        EXPECT_TRUE(seen[k.index].enabled);
        EXPECT_EQ(colour(seen[k.index].diffuse), k.diffuse);
        EXPECT_EQ(colour(seen[k.index].ambient), (Colour{0, 0, 0}));
        EXPECT_EQ(colour(seen[k.index].position), (Colour{k.x, 0, -2}));
        EXPECT_EQ(seen[k.index].position[3], 1);
    }
    for (size_t i = 3; i < 8; ++i) EXPECT_FALSE(seen[i].enabled) << "light " << i;
    glDisable(GL_LIGHT5);
}

}  // namespace scene_lighting_test
