/*
 * Drives the shader-based renderer with lights, materials and blend settings, then reads uniforms,
 * GL state and pixels back to see what reached GL. A light or material test prepares its inputs,
 * builds and binds a program, and only then calls the setters, since uniform values are stored in
 * the program in use. That program is either generated from the profile and lights or a small
 * custom shader using the shared index tables. Binding a profile fills records_, and the matching
 * unbind empties it again. The fixture holds one program object at a time and deletes it in
 * TearDown.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/core/TVXValue.h"
#include "engine/fx/TVXCommonProfileProgramIndexes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContextPrograms.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextProgrammable.h"
#include "engine/renderer/TVXRendererContextPrograms.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

namespace programmable_back_end_test {
using namespace vxtest;

// The light travels as an attribute of a node, because lights_ holds nodes; lightOf gets it back.
Ref<TVXNode> lightNode(int32_t type, TVXColor4 color) {
    Ref<TVXLight> light = TVXLightCreate();
    TVXLightSetType(light.get(), type);
    TVXLightSetColor(light.get(), &color);
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXLightKey, light.get());
    return node;
}
// Returns a plain pointer that relies on the node keeping its light alive, so hold the node for as
// long as the light is in use.
TVXLight* lightOf(TVXNode* node) { return TVXObjectCast<TVXLight>(TVXNodeGetAttribute(node, kTVXLightKey)); }

TVXMatrix4x4 translation(double x, double y, double z) {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    // Elements 12 to 14 begin the fourth column in GL's column-major order, which is where a
    // translation belongs.
    m.m[12] = x, m.m[13] = y, m.m[14] = z;
    return m;
}

class ProgrammableBackEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        c_ = TVXRendererContextCreateWithGLContext(gl_.context());
        ASSERT_EQ(TVXRendererContextGetRenderer(c_.get()), int32_t(kTVXRendererProgrammable));
        engine_ = VXTVX_EngineContextCreate();
        lights_ = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
        OffscreenGL::takeError();
    }
    // Unbinding comes first, since GL would merely flag a program that is still in use. object_
    // stays null in a test that built none through the helpers. The error check comes last so that
    // it covers the clean-up too.
    void TearDown() override {
        TVXRendererContextUnbindProgramObject(c_.get());
        if (object_) TVXRendererContextDeleteProgramObject(c_.get(), object_.get());
        TVXTextureUnitRecordsClear(&records_);
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
    // The generated program of the profile under the lights, built and bound.
    void bindProgramFor(TVXEffectCommonProfile* profile, float alpha = 1) {
        // The program is generated for the nodes in lights_, so a test adds its lights before this
        // call. A failed ASSERT leaves this helper, not the test that called it.
        TVXFXGLSLProgram* program = TVXEngineContextEvaluateProgram(engine_.get(), node_.get(), mesh_.get(), profile,
                                                                    nullptr, lights_.get(), nullptr, alpha);
        ASSERT_NE(program, nullptr);
        if (object_) TVXRendererContextDeleteProgramObject(c_.get(), object_.get());
        Ref<KsObject> made =
            TVXRendererContextCreateProgramObjectForProgram(c_.get(), TVXObjectCast<TVXFXProgram>(program));
        object_ = Ref<TVXFXGLSLProgramObject>(TVXObjectCast<TVXFXGLSLProgramObject>(made.get()));
        ASSERT_NE(object_, nullptr);
        TVXRendererContextBindProgramObject(c_.get(), object_.get());
    }
    // A custom program reading the material uniforms, with the shared index tables.
    void bindMaterialProgram() {
        static constexpr const char* kVertex =
            "uniform mat4 u_mvpMatrix; uniform mat4 u_diffuseTextureMatrix; attribute vec4 a_position;\n"
            "varying vec2 uv;\n"
            "void main(){ uv = vec2(u_diffuseTextureMatrix * vec4(a_position.xy, 0.0, 1.0));"
            " gl_Position = u_mvpMatrix * a_position; }\n";
        // All five uniforms, the sampler included, enter the colour, so the compiler keeps them
        // active and their values can be read back.
        static constexpr const char* kFragment =
            "uniform vec4 u_diffuseColor; uniform vec4 u_emissionColor; uniform sampler2D u_diffuseTexture;\n"
            "uniform float u_transparency; uniform float u_nodeOpacity; varying vec2 uv;\n"
            "void main(){ gl_FragColor = u_diffuseColor * texture2D(u_diffuseTexture, uv) + u_emissionColor"
            " + vec4(u_transparency * u_nodeOpacity); }\n";
        Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithSources(RfStringCreateWithText(kVertex).get(),
                                                                          RfStringCreateWithText(kFragment).get());
        // The indexes have to be in place before the program object is built, as the build
        // resolves locations for the names registered by then.
        TVXCommonProfileShaderAssignAttributesAndUniformsIndexes(program.get());
        if (object_) TVXRendererContextDeleteProgramObject(c_.get(), object_.get());
        Ref<KsObject> made =
            TVXRendererContextCreateProgramObjectForProgram(c_.get(), TVXObjectCast<TVXFXProgram>(program.get()));
        object_ = Ref<TVXFXGLSLProgramObject>(TVXObjectCast<TVXFXGLSLProgramObject>(made.get()));
        ASSERT_NE(object_, nullptr);
        TVXRendererContextBindProgramObject(c_.get(), object_.get());
    }
    GLuint glProgram() const { return TVXFXGLSLProgramObjectGetProgramID(object_.get()); }
    float uniformFloat(const char* name) const {
        // Room for a mat4: glGetUniformfv writes as many floats as the uniform has, however few
        // the caller wants.
        GLfloat v[16] = {};
        glGetUniformfv(glProgram(), glGetUniformLocation(glProgram(), name), v);
        return v[0];
    }
    std::vector<float> uniformFloats(const char* name, int n) const {
        GLfloat v[16] = {};
        glGetUniformfv(glProgram(), glGetUniformLocation(glProgram(), name), v);
        return std::vector<float>(v, v + n);
    }
    GLint uniformInt(const char* name) const {
        // No test expects -7, so a query that writes nothing shows up.
        GLint v = -7;
        glGetUniformiv(glProgram(), glGetUniformLocation(glProgram(), name), &v);
        return v;
    }
    // Identity matrices through the uniform setters, then a quad over the drawable facing +z.
    void drawQuad() {
        gl_.bindDrawable();
        gl_.clear(0, 0, 0, 0);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        TVXMatrix4x4 identity;
        TVXMatrix4x4MakeIdentity(&identity);
        // With identity matrices the positions are already clip coordinates, so the quad from -1
        // to 1 fills the drawable.
        for (int64_t index : {kTVXCommonProfileUniformMVPMatrix, kTVXCommonProfileUniformMVMatrix,
                              kTVXCommonProfileUniformNormalMatrix})
            TVXRendererContextSetMatrix4x4UniformAtLocation(
                c_.get(), TVXFXGLSLProgramObjectGetUniformLocation(object_.get(), index), identity.m, 1);
        const float positions[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
        const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        const int64_t position =
            TVXFXGLSLProgramObjectGetAttributeLocation(object_.get(), kTVXCommonProfileAttributePosition);
        const int64_t normal =
            TVXFXGLSLProgramObjectGetAttributeLocation(object_.get(), kTVXCommonProfileAttributeNormal);
        ASSERT_GE(position, 0);
        // With a buffer bound, glVertexAttribPointer would take the addresses below as offsets
        // into it.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glEnableVertexAttribArray(GLuint(position));
        glVertexAttribPointer(GLuint(position), 4, GL_FLOAT, GL_FALSE, 0, positions);
        // A program that does not use the normal reports -1, which would turn into a huge index
        // when cast to GLuint.
        if (normal >= 0) {
            glEnableVertexAttribArray(GLuint(normal));
            glVertexAttribPointer(GLuint(normal), 3, GL_FLOAT, GL_FALSE, 0, normals);
        }
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // The pointers refer to local arrays, so the attributes are switched off before those go
        // out of scope.
        glDisableVertexAttribArray(GLuint(position));
        if (normal >= 0) glDisableVertexAttribArray(GLuint(normal));
    }

    // Declared first so that it is destroyed last, after the engine objects that were created on
    // its context.
    OffscreenGL gl_{8, 8};
    Ref<TVXRendererContext> c_;
    Ref<TVXEngineContext> engine_;
    Ref<TVXMesh> mesh_ = VXTVX_MeshCreate();
    Ref<TVXNode> node_ = TVXNodeCreate();
    Ref<RfArray> lights_;
    Ref<TVXFXGLSLProgramObject> object_;
    // Carries what a bind did over to its unbind: the number of texture units in use, the texture
    // and slot of each, and the transparency state.
    TVXTextureUnitRecords records_{};
};

TEST_F(ProgrammableBackEnd, LightUniforms) {
    Ref<TVXNode> spot = lightNode(kTVXLightTypeSpot, {0.25f, 0.5f, 0.75f, 1});
    TVXLight* light = lightOf(spot.get());
    TVXLightSetFloatAttenuation(light, kTVXLightAttenuationStart, 2);
    TVXLightSetFloatAttenuation(light, kTVXLightAttenuationEnd, 1);  // below the start
    TVXLightSetFloatAttenuation(light, kTVXLightAttenuationFalloffExponent, -3);
    TVXLightSetFloatAttenuation(light, kTVXLightSpotInnerAngle, 30);
    TVXLightSetFloatAttenuation(light, kTVXLightSpotOuterAngle, 60);
    TVXLightSetFloatAttenuation(light, kTVXLightSpotFalloffExponent, 2);
    // Has to come before bindProgramFor, which generates the shader for the lights in this array;
    // u_light0 is the first of them.
    RfArrayAppendValue(lights_.get(), spot.get());
    Ref<TVXEffectCommonProfile> profile = TVXEffectCommonProfileCreate();
    bindProgramFor(profile.get());
    // The two matrices differ in sign, which shows where each one goes: the position comes from
    // at, lightInvMatrix from inverse.
    const TVXMatrix4x4 at = translation(1, 2, 3);
    const TVXMatrix4x4 inverse = translation(-1, -2, -3);
    TVXRendererContextSetLight(c_.get(), light, &at, &inverse, 0);
    EXPECT_EQ(uniformFloats("u_light0.color", 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(uniformFloats("u_light0.position", 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(uniformFloat("u_light0.properties[0]"), 2);
    EXPECT_EQ(uniformFloat("u_light0.properties[1]"), 2) << "the end is raised to the start";
    EXPECT_EQ(uniformFloat("u_light0.properties[2]"), 0);
    // Angles are set as full cones in degrees and sent as cosines of their halves: inner 30 gives
    // cos 15° = 0.9659258, outer 60 gives cos 30° = 0.8660254.
    EXPECT_NEAR(uniformFloat("u_light0.properties[3]"), 0.9659258f, 1e-6);
    EXPECT_NEAR(uniformFloat("u_light0.properties[4]"), 0.8660254f, 1e-6);
    EXPECT_EQ(uniformFloat("u_light0.properties[5]"), 2);
    EXPECT_EQ(uniformFloats("u_light0.lightInvMatrix", 16)[14], -3);
    // The cone is half the outer angle whatever the inner one, at most a right angle, and a full
    // turn has none (nor a fall-off), as the fixed-function spot's cut-off.
    TVXLightSetFloatAttenuation(light, kTVXLightSpotInnerAngle, 60);
    TVXLightSetFloatAttenuation(light, kTVXLightSpotOuterAngle, 30);
    TVXRendererContextSetLight(c_.get(), light, &at, &inverse, 0);
    // Inner 60 and outer 30 are halved as they stand, without being put in order, so the two
    // cosines trade places.
    EXPECT_NEAR(uniformFloat("u_light0.properties[3]"), 0.8660254f, 1e-6);
    EXPECT_NEAR(uniformFloat("u_light0.properties[4]"), 0.9659258f, 1e-6);
    TVXLightSetFloatAttenuation(light, kTVXLightSpotOuterAngle, 250);
    TVXRendererContextSetLight(c_.get(), light, &at, &inverse, 0);
    // Half of 250 is 125, which is capped at 90, and cos 90° is 0. The fall-off exponent is still
    // sent as set.
    EXPECT_NEAR(uniformFloat("u_light0.properties[4]"), 0, 1e-6);
    EXPECT_EQ(uniformFloat("u_light0.properties[5]"), 2);
    TVXLightSetFloatAttenuation(light, kTVXLightSpotOuterAngle, 360);
    TVXRendererContextSetLight(c_.get(), light, &at, &inverse, 0);
    // -1 is the cosine of 180°, so no direction falls outside the cone.
    EXPECT_EQ(uniformFloat("u_light0.properties[4]"), -1);
    EXPECT_EQ(uniformFloat("u_light0.properties[5]"), 0);
    // Places past the eighth send nothing.
    TVXRendererContextSetLight(c_.get(), light, &inverse, &at, 8);
    // Index 8 is the ninth place. That call had the matrices swapped, so a write would have shown
    // up as -1, -2, -3.
    EXPECT_EQ(uniformFloats("u_light0.position", 3), (std::vector<float>{1, 2, 3}));
}

TEST_F(ProgrammableBackEnd, DirectionalLightDrawsTheLitQuad) {
    Ref<TVXNode> sun = lightNode(kTVXLightTypeDirectional, {0.5f, 0.5f, 0.5f, 1});
    RfArrayAppendValue(lights_.get(), sun.get());
    Ref<TVXEffectCommonProfile> profile = TVXEffectCommonProfileCreate();
    const TVXColor4 diffuse{0.8f, 0.4f, 0.2f, 1};
    TVXEffectCommonProfileSetColor(profile.get(), kTVXEffectPropertyDiffuse, &diffuse);
    const TVXColor4 ambient{1, 1, 1, 1};
    TVXEffectCommonProfileSetColor(profile.get(), kTVXEffectPropertyAmbient, &ambient);
    // Lighting per pixel and per vertex needs a program of its own each time, hence the rebuild in
    // the loop. On a flat quad with one normal both must give the same pixels.
    for (bool perPixel : {true, false}) {
        SCOPED_TRACE(perPixel);
        TVXEffectCommonProfileSetPerPixelLit(profile.get(), perPixel);
        bindProgramFor(profile.get());
        // The light 5 along z: its direction is sent normalised.
        const TVXMatrix4x4 at = translation(0, 0, 5);
        // For this light type the position uniform carries a direction: (0, 0, 5) divided by its
        // length 5 is (0, 0, 1). The inverse matrix is passed as null here.
        TVXRendererContextSetLight(c_.get(), lightOf(sun.get()), &at, nullptr, 0);
        EXPECT_EQ(uniformFloats("u_light0.position", 3), (std::vector<float>{0, 0, 1}));
        // With alpha 1 and constant alpha allowed, the plain profile counts as opaque. The first
        // case of BlendingOfTheBinding passes false for the last argument and gets the A_ONE state
        // instead.
        TVXRendererContextBindProfile(c_.get(), nullptr, profile.get(), nullptr, &records_, false, 1, true);
        EXPECT_EQ(records_.transparencyState, uint32_t(kTVXTransparencyStateOpaque));
        const double ambientLight[4] = {0.1, 0.1, 0.1, 1};
        TVXRendererContextSetVector4UniformAtLocation(
            c_.get(),
            TVXFXGLSLProgramObjectGetUniformLocation(object_.get(), kTVXCommonProfileUniformAmbientLightColor),
            ambientLight, 1);
        // The +z normal faces the light, so diffuse counts in full. Red is 0.8 × 0.5 + 0.1 = 0.5,
        // or about 128 of 255; green is 0.4 × 0.5 + 0.1 = 0.3, about 77; blue is 0.2 × 0.5 + 0.1 =
        // 0.2, which is 51.
        drawQuad();
        TVXRendererContextUnbindProfile(c_.get(), profile.get(), &records_, nullptr);
        // diffuse × 0.5 + ambient × 0.1
        for (auto [x, y] : {std::pair{0, 0}, {5, 3}})
            EXPECT_TRUE(pixelsNear(gl_.pixel(x, y), rgba(128, 77, 51, 255))) << pixelText(gl_.pixel(x, y));
    }
}

TEST_F(ProgrammableBackEnd, MaterialUniformsAndTextureUnits) {
    Ref<TVXEffectCommonProfile> profile = TVXEffectCommonProfileCreate();
    // Neither 6 nor 10 is a power of two, which lets the texture matrix checks below tell the two
    // kinds of texture handling apart.
    Ref<TVXTexture> texture = TVXRendererContextCreateTextureWithSize(c_.get(), 6, 10, nullptr, false);
    ASSERT_NE(texture, nullptr);
    TVXEffectCommonProfileSetTexture(profile.get(), kTVXEffectPropertyDiffuse, texture.get());
    const TVXColor4 diffuse{0.5f, 0.5f, 0.5f, 1};
    TVXEffectCommonProfileSetColor(profile.get(), kTVXEffectPropertyDiffuse, &diffuse);
    bindMaterialProgram();
    // glUniform4f writes to the program in use. The 9 is a marker that survives if the bind sends
    // no colour.
    glUseProgram(glProgram());
    glUniform4f(glGetUniformLocation(glProgram(), "u_diffuseColor"), 9, 9, 9, 9);
    // With modulation off, the 0.5 on the next line has no effect yet; the second bind below turns
    // it on.
    c_->textureModulationWithColor = 0;
    c_->additionalMaterialModulationColor[0] = 0.5f;
    TVXRendererContextBindProfile(c_.get(), nullptr, profile.get(), nullptr, &records_, false, 1, true);
    ASSERT_EQ(records_.count, 1u);
    EXPECT_EQ(records_.records[0].texture, texture.get());
    EXPECT_EQ(records_.records[0].effectSlot, uint32_t(kTVXEffectPropertyDiffuse));
    EXPECT_EQ(uniformInt("u_diffuseTexture"), 0);
    EXPECT_EQ(uniformFloat("u_diffuseColor"), 9) << "a texture without colour modulation sends no colour";
    // The answer depends on the context, so both outcomes are accepted: scales of 6 and 10, which
    // turn coordinates from 0 to 1 into texels, or 1 and 1. Elements 0 and 5 are the x and y
    // scale.
    const bool npot = TVXRendererContextIsNPOTTexture(c_.get(), texture.get());
    const std::vector<float> matrix = uniformFloats("u_diffuseTextureMatrix", 16);
    EXPECT_EQ(matrix[0], npot ? 6 : 1);
    EXPECT_EQ(matrix[5], npot ? 10 : 1);
    TVXRendererContextUnbindProfile(c_.get(), profile.get(), &records_, nullptr);
    EXPECT_EQ(records_.count, 0u);
    EXPECT_EQ(records_.records[0].texture, nullptr);

    // The unit is cached: a second element on unit 0 does not send it again.
    glUniform1i(glGetUniformLocation(glProgram(), "u_diffuseTexture"), 3);
    // The 3 written just above replaces the real unit 0 behind the context's back. It must survive
    // the next bind, which skips the unit it has already sent.
    c_->textureModulationWithColor = 1;
    TVXRendererContextBindProfile(c_.get(), nullptr, profile.get(), nullptr, &records_, false, 1, true);
    EXPECT_EQ(uniformInt("u_diffuseTexture"), 3);
    // Red is 0.5 × 0.5 = 0.25. The test changed element 0 of the modulation colour and no other,
    // so the remaining components come through as set.
    EXPECT_EQ(uniformFloats("u_diffuseColor", 4), (std::vector<float>{0.25f, 0.5f, 0.5f, 1}))
        << "tinted by the modulation colour";
    TVXRendererContextUnbindProfile(c_.get(), profile.get(), &records_, nullptr);
}

TEST_F(ProgrammableBackEnd, BlendingOfTheBinding) {
    struct Case {
        const char* what;
        float alpha;
        bool constantAlpha;
        uint32_t mode;
        uint32_t state;
        GLint source, destination;
    };
    // With constant alpha the fade comes from the blend colour: A_ONE weighs by its alpha,
    // RGB_ZERO by its colour components. Without it, the source is added in full and the
    // destination is weighed by one minus the source alpha.
    const Case cases[] = {
        {"opaque without constant alpha", 1, false, kTVXTransparencyModeAOne, kTVXTransparencyStateAOne, GL_ONE,
         GL_ONE_MINUS_SRC_ALPHA},
        {"half alpha, A_ONE, constant alpha", 0.5f, true, kTVXTransparencyModeAOne, kTVXTransparencyStateAOne,
         GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA},
        {"half alpha, RGB_ZERO, constant alpha", 0.5f, true, kTVXTransparencyModeRGBZero, kTVXTransparencyStateRGBZero,
         GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<TVXEffectCommonProfile> profile = TVXEffectCommonProfileCreate();
        TVXEffectCommonProfileSetTransparencyMode(profile.get(), c.mode);
        bindMaterialProgram();
        // No case expects these factors, so the values read back must have been set by the bind.
        TVXRendererContextSetBlendFunc(c_.get(), GL_ZERO, GL_ZERO);
        TVXRendererContextBindProfile(c_.get(), nullptr, profile.get(), nullptr, &records_, false, c.alpha,
                                      c.constantAlpha);
        EXPECT_EQ(records_.transparencyState, c.state);
        GLint source = 0, destination = 0;
        glGetIntegerv(GL_BLEND_SRC_RGB, &source);
        glGetIntegerv(GL_BLEND_DST_RGB, &destination);
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(destination, c.destination);
        // At half alpha A_ONE also hands 0.5 to the shader, while RGB_ZERO keeps u_transparency at
        // 1 and fades through the blend factors.
        if (c.alpha < 1) {
            EXPECT_EQ(uniformFloat("u_transparency"), c.mode == kTVXTransparencyModeAOne ? 0.5f : 1.0f);
        }
        TVXRendererContextUnbindProfile(c_.get(), profile.get(), &records_, nullptr);
        // Starts at 1 so that a query that writes nothing cannot pass for a cleared colour.
        GLfloat blendColor[4] = {1, 1, 1, 1};
        glGetFloatv(GL_BLEND_COLOR, blendColor);
        EXPECT_EQ(blendColor[3], 0) << "cleared by the unbinding";
    }
}

// Works on a raw GL program instead of object_, so the test itself has to make it current and
// delete it.
TEST_F(ProgrammableBackEnd, UniformSettersAndTypedValues) {
    const char* vertex =
        "uniform vec4 v4; uniform float f3[3]; uniform vec3 v3; uniform int i1;\n"
        "varying vec4 color;\n"
        "void main(){ color = v4 + vec4(f3[0] + f3[1] + f3[2]) + vec4(v3, float(i1));"
        " gl_Position = vec4(0.0); }\n";
    const char* fragment = "varying vec4 color; void main(){ gl_FragColor = color; }\n";
    std::string log;
    const GLuint program = TVXCreateProgramObject(c_.get(), RfStringCreateWithText(vertex).get(),
                                                  RfStringCreateWithText(fragment).get(), &log);
    ASSERT_NE(program, 0u) << log;
    glUseProgram(program);
    // Four floats are enough for the vec4, the largest uniform here. An array element is asked for
    // by its own name, such as f3[2].
    auto floats = [&](const char* name, int n) {
        GLfloat v[4] = {};
        glGetUniformfv(program, glGetUniformLocation(program, name), v);
        return std::vector<float>(v, v + n);
    };
    const float four[4] = {1, 2, 3, 4};
    TVXRendererContextSetFloatUniformAtLocation(c_.get(), glGetUniformLocation(program, "v4"), four, 4);
    EXPECT_EQ(floats("v4", 4), (std::vector<float>{1, 2, 3, 4})) << "four floats are one vec4";
    // The count chooses the form: 3 is sent as three separate floats, not as one vec3, so f3[2]
    // receives four[2], which is 3.
    TVXRendererContextSetFloatUniformAtLocation(c_.get(), glGetUniformLocation(program, "f3"), four, 3);
    EXPECT_EQ(floats("f3[2]", 1), (std::vector<float>{3})) << "three floats fill three elements";

    Ref<TVXValue> vector = TVXValueCreate(kTVXBaseTypeVector3, 1);
    // Stored as doubles and sent as floats. These numbers are exact in both, so the comparison
    // needs no tolerance.
    const double xyz[3] = {0.5, 1.5, 2.5};
    TVXValueInitFrom(vector.get(), xyz);
    TVXRendererContextSetValueUniformAtLocation(c_.get(), glGetUniformLocation(program, "v3"), vector.get());
    EXPECT_EQ(floats("v3", 3), (std::vector<float>{0.5f, 1.5f, 2.5f}));
    // A bool occupies one byte in the value and reaches the int uniform as 1.
    Ref<TVXValue> flag = TVXValueCreate(kTVXBaseTypeBool, 1);
    const uint8_t yes = 1;
    TVXValueInitFrom(flag.get(), &yes);
    TVXRendererContextSetValueUniformAtLocation(c_.get(), glGetUniformLocation(program, "i1"), flag.get());
    GLint i = 0;
    glGetUniformiv(program, glGetUniformLocation(program, "i1"), &i);
    EXPECT_EQ(i, 1);
    Ref<TVXValue> number = TVXValueCreate(kTVXBaseTypeDouble, 1);
    const double half = 0.25;
    TVXValueInitFrom(number.get(), &half);
    // The location of f3 is that of its first element, so the single number replaces f3[0], which
    // held 1 until now.
    TVXRendererContextSetValueUniformAtLocation(c_.get(), glGetUniformLocation(program, "f3"), number.get());
    EXPECT_EQ(floats("f3", 1), (std::vector<float>{0.25f}));

    EngineLog engineLog;
    Ref<TVXValue> matrix = TVXValueCreate(kTVXBaseTypeMatrix4x4, 1);
    // The same unsupported type is sent twice: the two calls log one message between them, and v4
    // keeps its earlier values.
    TVXRendererContextSetValueUniformAtLocation(c_.get(), glGetUniformLocation(program, "v4"), matrix.get());
    TVXRendererContextSetValueUniformAtLocation(c_.get(), glGetUniformLocation(program, "v4"), matrix.get());
    EXPECT_EQ(
        engineLog.countContaining("TVXRendererContextSetValueUniformAtLocation not implemented for this type (11) yet"),
        1u);
    EXPECT_EQ(floats("v4", 4), (std::vector<float>{1, 2, 3, 4}));
    // An inactive location sends nothing and raises no GL error.
    TVXRendererContextSetVector3UniformAtLocation(c_.get(), -1, xyz, 1);
    // Taken out of use first, so that the deletion happens at once instead of being put off.
    glUseProgram(0);
    glDeleteProgram(program);
}

}  // namespace programmable_back_end_test
