/*
 * Renders into a 16 × 16 offscreen drawable through the fixed-function back end and compares
 * pixels, queried GL state and recorded GL calls with expected values. The fixture saves the GL
 * state, resets it and applies the context's defaults, and TearDown unbinds the profile and brings
 * the saved state back. A typical case fills in a new profile, binds it with the shared texture
 * unit records, draws a grid of quads, reads pixels and unbinds. Context settings outlive a
 * profile, so tests that loop over cases have to switch them back themselves.
 */
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLight.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextFixed.h"
#include "engine/renderer/TVXRendererContextTextureBinding.h"
#include "engine/renderer/TVXResourceManager.h"
#include "platform/Dy/DyColorSpace.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/GLCallRecorder.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

// The drawable and the quad's grid share this number, so one cell covers one pixel; litPixel
// depends on that match.
constexpr int kSize = 16;

// An opaque image of one row of texels, left to right.
Ref<TVXImage> rowImage(std::vector<uint32_t> texels) {
    // Each texel is split lowest byte first, so 0x04030201 becomes the bytes 1, 2, 3, 4. The
    // fourth is the alpha byte that the image format skips.
    KsBytes bytes;
    for (uint32_t t : texels)
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(t >> (8 * i)));
    Ref<DyImage> image = DyImageCreate(texels.size(), 1, 8, 32, texels.size() * 4, DyColorSpaceCreateDeviceRGB().get(),
                                       kDyImageAlphaNoneSkipLast, std::move(bytes));
    return TVXImageCreateWithDyImage(image.get());
}

// An identity matrix with the position in elements 12 to 14, the translation column of a
// column-major matrix.
TVXMatrix4x4 lightPlacement(double x, double y, double z) {
    TVXMatrix4x4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1;
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

// What a light at (0, 0, 1) gives a pixel of the grid quad: N · L at the pixel's corners, averaged
// as the per-vertex lighting interpolates them.
double litPixel(int px, int py) {
    // With the normal (0, 0, 1) and a vertex at (x, y, 0), N · L is 1 / sqrt(x² + y² + 1). Pixel
    // (8, 8) has corners at 0 and 0.125 on both axes and averages about 0.992; pixel (1, 8) lies
    // between x = -0.875 and -0.75 and averages about 0.774.
    double sum = 0;
    for (int dx = 0; dx < 2; ++dx)
        for (int dy = 0; dy < 2; ++dy) {
            const double x = -1 + 2.0 * (px + dx) / kSize, y = -1 + 2.0 * (py + dy) / kSize;
            sum += 1 / std::sqrt(x * x + y * y + 1);
        }
    return sum / 4;
}

uint8_t byte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// Public: the tables of cases reach it from lambdas.
class FixedFunction : public ::testing::Test {
public:
    void SetUp() override {
        // A failed assertion leaves SetUp at once, but TearDown still runs, with c_ still null; it
        // therefore tests readiness again.
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        c_ = TVXRendererContextCreateWithGLContext(gl_.context());
        TVXRendererContextSetRenderer(c_.get(), kTVXRendererFixedFunction);
        manager_ = TVXResourceManagerRegistryGetResourceManagerForContext(gl_.context(), true);
        ASSERT_NE(manager_, nullptr);
        // The push must come before the reset, or the pop in TearDown would bring back the reset
        // state instead of the earlier one.
        TVXRendererContextPushAllStates(c_.get());
        TVXRendererContextResetAllStates(c_.get());
        TVXRendererContextSetDefaultOptions(c_.get());
        glMatrixMode(GL_MODELVIEW);
        gl_.bindDrawable();
        gl_.clear(0, 0, 1, 1);
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    void TearDown() override {
        if (!gl_.ready()) return;
        // Some tests end with a profile still bound, such as ShininessAndRestrictedProperties. It
        // is unbound here, before the saved state returns and while its records are intact.
        TVXRendererContextUnbindProfile(c_.get(), profile_.get(), &records_, manager_);
        TVXTextureUnitRecordsClear(&records_);
        TVXRendererContextPopAllStates(c_.get());
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }

    // Binds whatever profile_ holds at the moment of the call, so fill it in first. The matching
    // unbind needs the same records_.
    void bind(float alpha = 1) {
        TVXRendererContextBindProfile(c_.get(), manager_, profile_.get(), nullptr, &records_, false, alpha, false);
    }

    // A quad over the whole drawable facing the viewer, in kSize × kSize cells so that per-vertex
    // lighting can be seen per pixel; texture coordinates run from 0 to 1 left to right.
    static void drawQuad() {
        // The corners run counter-clockwise, which is front-facing under OpenGL's default winding.
        // The context's defaults turn culling on, so the opposite order could draw nothing.
        glBegin(GL_QUADS);
        glNormal3f(0, 0, 1);
        for (int j = 0; j < kSize; ++j)
            for (int i = 0; i < kSize; ++i) {
                const float x0 = -1 + 2.0f * i / kSize, x1 = -1 + 2.0f * (i + 1) / kSize;
                const float y0 = -1 + 2.0f * j / kSize, y1 = -1 + 2.0f * (j + 1) / kSize;
                glTexCoord2f(float(i) / kSize, 0);
                glVertex3f(x0, y0, 0);
                glTexCoord2f(float(i + 1) / kSize, 0);
                glVertex3f(x1, y0, 0);
                glVertex3f(x1, y1, 0);
                glTexCoord2f(float(i) / kSize, 0);
                glVertex3f(x0, y1, 0);
            }
        glEnd();
    }

    void setColor(uint32_t property, float r, float g, float b, float a) {
        const TVXColor4 color{r, g, b, a};
        TVXEffectCommonProfileSetColor(profile_.get(), property, &color);
    }

    // Members are destroyed in reverse order, so gl_ stands first: the context and the profile are
    // released while it still exists.
    OffscreenGL gl_{kSize, kSize};
    Ref<TVXRendererContext> c_;
    TVXResourceManager* manager_ = nullptr;
    Ref<TVXEffectCommonProfile> profile_ = TVXEffectCommonProfileCreate();
    // Binding fills in the transparency state and the count of texture units used; unbinding is
    // expected to bring that count back to 0.
    TVXTextureUnitRecords records_{};
};

}  // namespace

TEST_F(FixedFunction, MaterialsRenderTheirColoursAndTransparency) {
    // Must be on first: with blending off, the blend mode calls in the loop change nothing, as
    // BlendingFollowsTheContextsSettings checks.
    VXTVX_RendererContextSetEnableBlending(c_.get(), true);
    struct Case {
        const char* name;
        void (*setUp)(FixedFunction*, TVXEffectCommonProfile*);
        float alpha;
        uint32_t state;
        uint32_t pixel;
    } cases[] = {
        {"opaque", [](FixedFunction* f, TVXEffectCommonProfile*) { f->setColor(2, 1, 0, 0, 1); }, 1,
         kTVXTransparencyStateOpaque, rgba(255, 0, 0, 255)},
        {"A_ONE at alpha 0.5", [](FixedFunction* f, TVXEffectCommonProfile*) { f->setColor(2, 1, 0, 0, 1); }, 0.5f,
         kTVXTransparencyStateAOne, rgba(128, 0, 128, 255)},
        {"A_ONE with transparency 0.5 and a transparent alpha of 0.5",
         [](FixedFunction* f, TVXEffectCommonProfile* p) {
             // The two factors multiply: 0.5 × 0.5 leaves an opacity of 0.25, so red is 0.25 × 255
             // = 64 and the blue background keeps 0.75 × 255 = 191.
             f->setColor(2, 1, 0, 0, 1);
             f->setColor(5, 1, 1, 1, 0.5f);
             TVXEffectCommonProfileSetFloatProperty(p, kTVXEffectPropertyTransparency, 0.5f);
         },
         1, kTVXTransparencyStateAOne, rgba(64, 0, 191, 255)},
        {"RGB_ZERO",
         [](FixedFunction* f, TVXEffectCommonProfile* p) {
             // The transparent colour tells, channel by channel, how much background passes. White
             // over blue gives 1 - 0.25 = 0.75 red (191), 1 - 0.5 = 0.5 green (128) and 0.25 +
             // 0.75 = 1 blue (255).
             f->setColor(2, 1, 1, 1, 1);
             f->setColor(5, 0.25f, 0.5f, 0.75f, 1);
             TVXEffectCommonProfileSetTransparencyMode(p, kTVXTransparencyModeRGBZero);
         },
         1, kTVXTransparencyStateRGBZero, rgba(191, 128, 255, 255)},
        {"RGB_ZERO fully transparent",
         [](FixedFunction* f, TVXEffectCommonProfile* p) {
             // The transparent colour stays at the new profile's white, so the background passes
             // whole and the red adds nothing.
             f->setColor(2, 1, 0, 0, 1);
             TVXEffectCommonProfileSetTransparencyMode(p, kTVXTransparencyModeRGBZero);
         },
         1, kTVXTransparencyStateRGBZero, rgba(0, 0, 255, 255)},
    };
    for (const Case& k : cases) {
        profile_ = TVXEffectCommonProfileCreate();
        k.setUp(this, profile_.get());
        gl_.clear(0, 0, 1, 1);
        glClear(GL_DEPTH_BUFFER_BIT);
        VXTVX_RendererContextSetEnableBlendMode(c_.get(), true);
        bind(k.alpha);
        EXPECT_EQ(records_.transparencyState, k.state) << k.name;
        drawQuad();
        const uint32_t got = gl_.pixel(kSize / 2, kSize / 2);
        EXPECT_TRUE(pixelsNear(got, k.pixel, 2)) << k.name << ": " << pixelText(got);
        TVXRendererContextUnbindProfile(c_.get(), profile_.get(), &records_, manager_);
        VXTVX_RendererContextSetEnableBlendMode(c_.get(), false);
    }
}

TEST_F(FixedFunction, TexturesCombineWithTheMaterial) {
    struct Case {
        const char* name;
        void (*setUp)(FixedFunction*, TVXEffectCommonProfile*, TVXTextureUnitRecords*);
        // Expected in columns 2 and 13, whose texture coordinates of about 0.16 and 0.84 fall in
        // different texels of a two-texel row.
        uint32_t left, right;
        bool bindsItself = false;  // the binding leaves the normal property to the caller
    } cases[] = {
        {"textured diffuse",
         [](FixedFunction*, TVXEffectCommonProfile* p, TVXTextureUnitRecords*) {
             TVXEffectCommonProfileSetImage(p, kTVXEffectPropertyDiffuse,
                                            rowImage({rgba(255, 0, 0, 255), rgba(0, 255, 0, 255)}).get());
         },
         rgba(255, 0, 0, 255), rgba(0, 255, 0, 255)},
        {"textured diffuse modulated by its colour",
         [](FixedFunction* f, TVXEffectCommonProfile* p, TVXTextureUnitRecords*) {
             // Modulation multiplies texel and colour: red 1 × 0.5 gives 128 on the left, green 1
             // × 1 stays 255 on the right.
             VXTVX_RendererContextSetEnableTextureModulationWithColor(f->c_.get(), true);
             f->setColor(kTVXEffectPropertyDiffuse, 0.5f, 1, 1, 1);
             TVXEffectCommonProfileSetImage(p, kTVXEffectPropertyDiffuse,
                                            rowImage({rgba(255, 0, 0, 255), rgba(0, 255, 0, 255)}).get());
         },
         rgba(128, 0, 0, 255), rgba(0, 255, 0, 255)},
        {"sphere-mapped reflection added to the diffuse colour",
         [](FixedFunction* f, TVXEffectCommonProfile* p, TVXTextureUnitRecords*) {
             VXTVX_RendererContextSetEnableEnvMapping(f->c_.get(), true);
             f->setColor(kTVXEffectPropertyDiffuse, 0.5f, 0, 0, 1);
             // Sphere-map coordinates run left to right across the quad whatever its own coordinates.
             TVXEffectCommonProfileSetImage(p, kTVXEffectPropertyReflective,
                                            rowImage({rgba(0, 0, 255, 255), rgba(0, 255, 0, 255)}).get());
         },
         rgba(128, 0, 255, 255), rgba(128, 255, 0, 255)},
        {"DOT3 bump map against the primary colour",
         [](FixedFunction* f, TVXEffectCommonProfile* p, TVXTextureUnitRecords* records) {
             f->setColor(kTVXEffectPropertyDiffuse, 0.75f, 0.5f, 0.5f, 1);
             TVXEffectCommonProfileSetImage(p, kTVXEffectPropertyNormal,
                                            rowImage({rgba(255, 128, 128, 255), rgba(128, 128, 128, 255)}).get());
             // Binding comes first because the dot product reads the primary colour of the bound
             // profile. The normal map then goes into the same records, so the loop's ordinary
             // unbind covers it too.
             f->bind();
             TVXRendererContextSetupCommonProfileEffectPropertyFixed(f->c_.get(), f->manager_, p, nullptr, records,
                                                                     kTVXEffectPropertyNormal);
         },
         // 4 × ((1, 0.5, 0.5) − ½) · ((0.75, 0.5, 0.5) − ½) = 0.5, on every channel; a flat texel gives 0.
         rgba(128, 128, 128, 255), rgba(0, 0, 0, 255), true},
    };
    for (const Case& k : cases) {
        profile_ = TVXEffectCommonProfileCreate();
        // These two belong to the context, so a new profile does not clear them; the cases that
        // want them switch them on again.
        VXTVX_RendererContextSetEnableTextureModulationWithColor(c_.get(), false);
        VXTVX_RendererContextSetEnableEnvMapping(c_.get(), false);
        gl_.clear(0, 0, 0, 1);
        glClear(GL_DEPTH_BUFFER_BIT);
        k.setUp(this, profile_.get(), &records_);
        if (!k.bindsItself) bind();
        ASSERT_GE(records_.count, 1u) << k.name;
        drawQuad();
        const uint32_t left = gl_.pixel(2, kSize / 2), right = gl_.pixel(kSize - 3, kSize / 2);
        EXPECT_TRUE(pixelsNear(left, k.left, 3)) << k.name << ": " << pixelText(left);
        EXPECT_TRUE(pixelsNear(right, k.right, 3)) << k.name << ": " << pixelText(right);
        TVXRendererContextUnbindProfile(c_.get(), profile_.get(), &records_, manager_);
        // The sphere map case turns on generated texture coordinates. Left on, they would replace
        // the quad's own coordinates in the cases after it.
        EXPECT_EQ(records_.count, 0u) << k.name;
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S)) << k.name;
    }
}

TEST_F(FixedFunction, LightsShadeTheQuad) {
    struct Light {
        int32_t type;
        TVXColor4 color;
        float outerAngle;
    };
    // The centre of the edge pixel is 0.8125 from the middle and the light is 1 above, so it is
    // seen about 39 degrees off the axis. That is outside the narrow spot's 30 degrees, half of
    // 60, and inside the 90 and 180 of the other two.
    struct Case {
        const char* name;
        std::vector<Light> lights;
        // Expected channels at the centre and near the left edge; green and blue as fractions of
        // what a light straight above gives there.
        double centreRed, centreGreen, centreBlue, edgeRed, edgeGreen, edgeBlue;
        // True multiplies green and blue by litPixel for the pixel in question; false uses 1, as
        // for light without a direction.
        bool litByDistance;
    } cases[] = {
        {"ambient", {{kTVXLightTypeAmbient, {0.25f, 0, 0, 1}, 0}}, 0.25, 0, 0, 0.25, 0, 0, false},
        {"ambient and point",
         {{kTVXLightTypeAmbient, {0.25f, 0, 0, 1}, 0}, {kTVXLightTypeOmni, {0, 1, 0, 1}, 0}},
         0.25,
         1,
         0,
         0.25,
         1,
         0,
         true},
        {"narrow spot", {{kTVXLightTypeSpot, {0, 0, 1, 1}, 60}}, 0, 0, 1, 0, 0, 0, true},
        {"spot cut off at 90 degrees", {{kTVXLightTypeSpot, {0, 0, 1, 1}, 200}}, 0, 0, 1, 0, 0, 1, true},
        {"spot without cut-off", {{kTVXLightTypeSpot, {0, 0, 1, 1}, 360}}, 0, 0, 1, 0, 0, 1, true},
    };
    for (const Case& k : cases) {
        profile_ = TVXEffectCommonProfileCreate();
        TVXEffectCommonProfileSetLightingModel(profile_.get(), kTVXLightingModelLambert);
        setColor(kTVXEffectPropertyAmbient, 1, 1, 1, 1);
        gl_.clear(0, 0, 0, 1);
        glClear(GL_DEPTH_BUFFER_BIT);
        // The shutdown leaves GL_LIGHT0 enabled, as LightParametersAreLimited checks, hence the
        // separate call after it. Otherwise a light from an earlier case could remain on.
        TVXRendererContextShutdownLights(c_.get());
        glDisable(GL_LIGHT0);
        uint32_t index = 0;
        const TVXMatrix4x4 above = lightPlacement(0, 0, 1);
        for (const Light& l : k.lights) {
            Ref<TVXLight> light = TVXLightCreate();
            TVXLightSetType(light.get(), l.type);
            TVXLightSetColor(light.get(), &l.color);
            light->parameters[4] = l.outerAngle;
            light->parameters[5] = 0;  // no falloff inside the cone
            TVXRendererContextSetLight(c_.get(), light.get(), &above, nullptr, index++);
        }
        VXTVX_RendererContextSetEnableLighting(c_.get(), true);
        bind();
        drawQuad();
        VXTVX_RendererContextSetEnableLighting(c_.get(), false);
        const int edge = 1, centre = kSize / 2;
        // For the point light the expected green is 0.992 × 255, about 253, at the centre and
        // 0.774 × 255, about 197, at the edge.
        const double centreLit = k.litByDistance ? litPixel(centre, centre) : 1;
        const double edgeLit = k.litByDistance ? litPixel(edge, centre) : 1;
        // Red comes from the ambient light only, which does not fall off; green and blue do.
        auto expect = [](double r, double g, double b, double lit) {
            return rgba(byte(r), byte(g * lit), byte(b * lit), 255);
        };
        const uint32_t gotCentre = gl_.pixel(centre, centre), gotEdge = gl_.pixel(edge, centre);
        EXPECT_TRUE(pixelsNear(gotCentre, expect(k.centreRed, k.centreGreen, k.centreBlue, centreLit), 3))
            << k.name << " centre: " << pixelText(gotCentre);
        EXPECT_TRUE(pixelsNear(gotEdge, expect(k.edgeRed, k.edgeGreen, k.edgeBlue, edgeLit), 3))
            << k.name << " edge: " << pixelText(gotEdge);
        TVXRendererContextUnbindProfile(c_.get(), profile_.get(), &records_, manager_);
    }
}

TEST_F(FixedFunction, LightParametersAreLimited) {
    struct Case {
        // Half of the outer angle is sent. Half of 360 is 180, which in OpenGL means no cone; half
        // of 200 is 100 and is cut to 90, the widest cone OpenGL accepts; half of 60 passes as 30.
        // Exponents are held between 0 and 128.
        float outerAngle, exponent;
        float cutoff, sentExponent;
    } cases[] = {{360, 300, 180, 128}, {200, -4, 90, 0}, {60, 16, 30, 16}};
    const TVXMatrix4x4 m = lightPlacement(1, 2, 3);
    for (const Case& k : cases) {
        Ref<TVXLight> light = TVXLightCreate();
        TVXLightSetType(light.get(), kTVXLightTypeSpot);
        light->parameters[4] = k.outerAngle;
        light->parameters[5] = k.exponent;
        TVXRendererContextSetLight(c_.get(), light.get(), &m, nullptr, 3);
        GLfloat cutoff = 0, exponent = -1, position[4] = {};
        glGetLightfv(GL_LIGHT3, GL_SPOT_CUTOFF, &cutoff);
        glGetLightfv(GL_LIGHT3, GL_SPOT_EXPONENT, &exponent);
        glGetLightfv(GL_LIGHT3, GL_POSITION, position);
        EXPECT_EQ(cutoff, k.cutoff) << k.outerAngle;
        EXPECT_EQ(exponent, k.sentExponent) << k.exponent;
        // OpenGL stores light positions in eye coordinates, so this holds while the modelview
        // matrix is the identity. A last component of 1 marks a positional light.
        EXPECT_EQ(position[2], 3);
        EXPECT_EQ(position[3], 1);
    }
    // An ambient light only sets its ambient colour; indexes of 8 and more are ignored.
    Ref<TVXLight> ambient = TVXLightCreate();
    TVXLightSetType(ambient.get(), kTVXLightTypeAmbient);
    GLCallRecorder calls;
    TVXRendererContextSetLight(c_.get(), ambient.get(), &m, nullptr, 8);
    EXPECT_TRUE(calls.names().empty());
    TVXRendererContextSetLight(c_.get(), ambient.get(), &m, nullptr, 0);
    GLfloat position[4] = {};
    glGetLightfv(GL_LIGHT0, GL_POSITION, position);
    // OpenGL's initial light position is (0, 0, 1, 0). Had the matrix's position been sent, the
    // last component would be 1, as for the spots above.
    EXPECT_EQ(position[3], 0);
    TVXRendererContextShutdownLights(c_.get());
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT3));
}

TEST_F(FixedFunction, ShininessAndRestrictedProperties) {
    struct Case {
        // The property is a fraction of 128: 0.5 sends 64, and 3 would be 384 and is limited to
        // 128. Under Lambert it plays no part: 0.25 would give 32, yet 128 is expected.
        float shininess;
        uint32_t model;
        float sent;
    } cases[] = {
        {0.5f, kTVXLightingModelBlinn, 64}, {3, kTVXLightingModelPhong, 128}, {0.25f, kTVXLightingModelLambert, 128}};
    for (const Case& k : cases) {
        profile_ = TVXEffectCommonProfileCreate();
        TVXEffectCommonProfileSetLightingModel(profile_.get(), k.model);
        TVXEffectCommonProfileSetFloatProperty(profile_.get(), kTVXEffectPropertyShininess, k.shininess);
        bind();
        GLfloat sent = 0;
        glGetMaterialfv(GL_FRONT, GL_SHININESS, &sent);
        EXPECT_EQ(sent, k.sent) << k.shininess;
        TVXRendererContextUnbindProfile(c_.get(), profile_.get(), &records_, manager_);
    }
    // A recognisable colour goes straight to OpenGL. With restricted properties on, the bind must
    // leave it there: green reads 0.2 and would read 1 had the profile's white been sent.
    const GLfloat before[4] = {0.1f, 0.2f, 0.3f, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, before);
    VXTVX_RendererContextSetEnableRestrictedMaterialProperties(c_.get(), true);
    profile_ = TVXEffectCommonProfileCreate();
    setColor(kTVXEffectPropertySpecular, 1, 1, 1, 1);
    bind();
    GLfloat specular[4] = {};
    glGetMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    EXPECT_EQ(specular[1], 0.2f);
}

TEST_F(FixedFunction, BlendingFollowsTheContextsSettings) {
    // With blending off, blend-mode calls change nothing.
    VXTVX_RendererContextSetEnableBlending(c_.get(), false);
    VXTVX_RendererContextSetEnableBlendMode(c_.get(), true);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    VXTVX_RendererContextSetEnableBlending(c_.get(), true);
    VXTVX_RendererContextSetEnableBlendMode(c_.get(), true);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));

    // Another kind of profile only sets the blend function; a premultiplied destination keeps
    // its alpha as (ONE, ONE_MINUS_SRC_ALPHA).
    Ref<RfString> custom = RfStringCreateWithText("custom profile");
    GLCallRecorder calls;
    // A string object serves as a profile that is not a common profile. The recorder starts just
    // before, so the calls counted come from this bind.
    TVXRendererContextBindProfile(c_.get(), manager_, custom.get(), nullptr, &records_, false, 1, false);
    ASSERT_EQ(calls.count("glBlendFunc"), 1u);
    EXPECT_EQ(calls.callsOf("glBlendFunc")[0].arguments, (std::vector<double>{GL_ONE, GL_ONE_MINUS_SRC_ALPHA}));
    TVXRendererContextSetFramebufferDestinationIsPremultipled(c_.get(), true);
    TVXRendererContextSetBlendFunc(c_.get(), GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ASSERT_EQ(calls.count("glBlendFuncSeparate"), 1u);
    // Colour uses the requested factors and alpha its own pair. At source alpha 0.5 over an empty
    // destination, GL_SRC_ALPHA would store an alpha of 0.25, while GL_ONE stores the right
    // coverage of 0.5.
    EXPECT_EQ(calls.callsOf("glBlendFuncSeparate")[0].arguments,
              (std::vector<double>{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}));
    // Cleared so that the check below sees the unbind's calls and no others.
    calls.clear();
    TVXRendererContextUnbindProfile(c_.get(), custom.get(), &records_, manager_);
    EXPECT_TRUE(calls.names().empty());

    // A RGB_ZERO profile with a white transparent colour blends by a black constant colour.
    VXTVX_RendererContextSetEnableBlendMode(c_.get(), false);
    TVXEffectCommonProfileSetTransparencyMode(profile_.get(), kTVXTransparencyModeRGBZero);
    bind();
    GLfloat colour[4] = {-1, -1, -1, -1};
    glGetFloatv(GL_BLEND_COLOR, colour);
    EXPECT_EQ(std::vector<float>(colour, colour + 4), (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(FixedFunction, CapabilitiesCullingAndFaces) {
    // Culling is on from the defaults. Turning it off here is what gives the later GL_CULL_FACE
    // check its meaning: the material route must switch it on again.
    VXTVX_RendererContextSetEnable(c_.get(), kTVXCapabilityCullFace, false);
    EXPECT_FALSE(TVXRendererContextIsEnabled(c_.get(), kTVXCapabilityCullFace));
    VXTVX_RendererContextSetEnable(c_.get(), kTVXCapabilityLighting, true);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(TVXRendererContextGetEnableLighting(c_.get()));
    GLCallRecorder calls;
    // Value 4 must be ignored. The recorder starts just before, so the empty list checked below
    // covers this call as well as the two cull calls.
    VXTVX_RendererContextSetEnable(c_.get(), 4, true);
    EXPECT_FALSE(TVXRendererContextIsEnabled(c_.get(), 0));
    // Double-sided and cull mode act only when the material decides culling.
    VXTVX_RendererContextSetEnableCullingFromMaterialProperties(c_.get(), false);
    TVXRendererContextSetDoubleSided(c_.get(), false);
    TVXRendererContextSetCullMode(c_.get(), kTVXCullModeFront);
    EXPECT_TRUE(calls.names().empty());
    VXTVX_RendererContextSetEnableCullingFromMaterialProperties(c_.get(), true);
    TVXRendererContextSetDoubleSided(c_.get(), false);
    TVXRendererContextSetCullMode(c_.get(), kTVXCullModeFront);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    GLint face = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &face);
    EXPECT_EQ(face, GL_FRONT);
    TVXRendererContextSetFrontFace(c_.get(), false);
    EXPECT_FALSE(TVXRendererContextGetFrontFace(c_.get()));
    TVXRendererContextSetFrontFace(c_.get(), true);
    EXPECT_TRUE(TVXRendererContextGetFrontFace(c_.get()));
}

TEST_F(FixedFunction, ExtensionsAreWholeNames) {
    const auto* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    ASSERT_NE(list, nullptr);
    const std::string all(list);
    const std::string first = all.substr(0, all.find(' '));
    // More than four characters ensures that the name without its last letter is still longer than
    // the bare GL_ prefix tested below.
    ASSERT_GT(first.size(), 4u);
    for (int32_t backEnd : {kTVXRendererFixedFunction, kTVXRendererProgrammable}) {
        TVXRendererContextSetRenderer(c_.get(), backEnd);
        EXPECT_TRUE(TVXRendererContextExtensionSupported(c_.get(), first.c_str())) << first;
        // This shortened name, the prefix and the empty string all occur inside the list, so a
        // plain substring search would accept them.
        EXPECT_FALSE(TVXRendererContextExtensionSupported(c_.get(), first.substr(0, first.size() - 1).c_str()));
        EXPECT_FALSE(TVXRendererContextExtensionSupported(c_.get(), "GL_"));
        EXPECT_FALSE(TVXRendererContextExtensionSupported(c_.get(), ""));
        EXPECT_EQ(TVXRendererContextGetGraphicAPIVersion(c_.get()),
                  std::strtof(reinterpret_cast<const char*>(glGetString(GL_VERSION)), nullptr));
    }
    TVXRendererContextSetRenderer(c_.get(), kTVXRendererFixedFunction);
}

namespace {

// What the image proxies of the next test render, and what they found when they did.
TVXTexture* gRenderedProxyTexture = nullptr;
// Starts true while the test expects false, so a callback that did not run would be noticed.
bool gRenderedWithDepthTest = true;

// Makes the texture proxy that the image proxy asks for. Its callback captures nothing, so the
// texture and the finding travel through the two globals.
Ref<TVXTextureProxy> copyCleanStateProxy(TVXRendererContext*, TVXTextureSampler*, RfTypeRef) {
    Ref<TVXTextureProxy> p = TVXTextureProxyCreate();
    TVXTextureProxyCallbacks callbacks{[](TVXEngineContext*, RfTypeRef, TVXTextureSampler*) {
                                           gRenderedWithDepthTest = glIsEnabled(GL_DEPTH_TEST);
                                           return gRenderedProxyTexture;
                                       },
                                       nullptr};
    TVXTextureProxySetCallbacks(p.get(), &callbacks);
    return p;
}

}  // namespace

TEST_F(FixedFunction, ImageProxiesRenderTheirTexturesInACleanState) {
    Ref<TVXTexture> made = VXTVX_TextureCreate();
    // Holds no reference: made keeps the texture alive, and the test clears the global before made
    // releases it.
    gRenderedProxyTexture = made.get();
    Ref<TVXImageProxy> proxy = TVXImageProxyCreate();
    TVXImageProxySetCallbacks(
        proxy.get(), copyCleanStateProxy, [](RfTypeRef) { return false; }, nullptr);
    TVXEffectCommonProfileSetImageProxy(profile_.get(), kTVXEffectPropertyDiffuse, proxy.get());
    // A proxy that is not opaque makes the surface transparent.
    EXPECT_FALSE(TVXEffectCommonProfileIsOpaque(profile_.get()));
    EXPECT_EQ(TVXEffectCommonProfileGetImagesCount(profile_.get()), 1);

    // The depth test has to be on beforehand, or finding it off in the callback would prove
    // nothing about a clean state.
    ASSERT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(TVXRendererContextExecuteTextureProxy(c_.get(), nullptr, profile_.get(), nullptr, &records_, false, 1));
    EXPECT_FALSE(gRenderedWithDepthTest);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(TVXEffectCommonProfileGetTexture(profile_.get(), kTVXEffectPropertyDiffuse), made.get());
    gRenderedProxyTexture = nullptr;
}

TEST_F(FixedFunction, StatesResetToDefaultsAndComeBack) {
    // The fixture has pushed, reset and set the defaults.
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_RESCALE_NORMAL));
    GLint value = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &value);
    EXPECT_EQ(value, GL_LEQUAL);
    glGetIntegerv(GL_LIGHT_MODEL_COLOR_CONTROL, &value);
    EXPECT_EQ(value, GL_SEPARATE_SPECULAR_COLOR);
    glGetIntegerv(GL_COLOR_MATERIAL_PARAMETER, &value);
    EXPECT_EQ(value, GL_DIFFUSE);

    glMatrixMode(GL_MODELVIEW);
    // The 3 lands in element 12 of the column-major matrix, so a reset to the identity shows as 0
    // there.
    glTranslatef(3, 0, 0);
    glEnable(GL_LIGHTING);
    // A second level on top of the fixture's own, so the test also covers nested saved states.
    TVXRendererContextPushAllStates(c_.get());
    TVXRendererContextResetAllStates(c_.get());
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    glGetIntegerv(GL_MATRIX_MODE, &value);
    EXPECT_EQ(value, GL_TEXTURE);
    GLdouble m[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    EXPECT_EQ(m[12], 0);
    TVXRendererContextPopAllStates(c_.get());
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    EXPECT_EQ(m[12], 3);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
}

TEST_F(FixedFunction, ProgramObjectsAreBoundAndReleased) {
    // Compiles without looking at the result; a shader that failed would make linking fail too,
    // which the assertion on linked catches.
    auto shader = [](GLenum kind, const char* text) {
        GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        return s;
    };
    GLuint program = glCreateProgram();
    const GLuint vertex = shader(GL_VERTEX_SHADER, "void main() { gl_Position = gl_Vertex; }");
    const GLuint fragment = shader(GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(1.0); }");
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);
    Ref<TVXFXGLSLProgramObject> object = TVXFXGLSLProgramObjectCreateWithProgramID(program);
    TVXRendererContextBindProgramObject(c_.get(), object.get());
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), program);
    EXPECT_EQ(TVXRendererContextBindedProgramObject(c_.get()), object.get());
    TVXRendererContextUnbindProgramObject(c_.get());
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(TVXRendererContextBindedProgramObject(c_.get()), nullptr);
    // Unbinding with nothing bound leaves the program OpenGL uses alone.
    glUseProgram(program);
    TVXRendererContextUnbindProgramObject(c_.get());
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), program);
    // OpenGL delays deleting a program that is in use, so it is released first. The attached
    // shaders are likewise just marked until the program goes.
    glUseProgram(0);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    glDeleteProgram(program);
}
