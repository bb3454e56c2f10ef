/*
 * Turns program hash records into GLSL and checks the result on an 8 by 8 offscreen drawable. A
 * record starts in litRecord, a test changes its fields, generate writes the two sources, and
 * build compiles them into program_. The uniforms belong to that program, so they are set after
 * build and before drawQuad, and the pixels are then compared with values worked out by hand. The
 * last two tests take the longer way through the engine context, which makes programs from a node,
 * a mesh and a profile and keeps them in a tree by key.
 */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/fx/TVXCommonProfileProgramGenerator.h"
#include "engine/renderer/TVXEngineContextPrograms.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextPrograms.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

namespace generated_programs_test {
using namespace vxtest;

namespace {

// One hash for each effect slot, in slot order. The cases below replace single entries: 0
// emission, 2 diffuse, 3 specular, 4 reflection, 5 transparent, 6 filter, 7 normal map, 8
// shininess.
constexpr uint32_t kDefaultLit[12] = {0x000A, 0x0808, 0x080C, 0x000A, 0x000A, 0x080C,
                                      0x000C, 0x0800, 0x0002, 0x0800, 0x0800, 0x0800};
constexpr uint32_t kEnabled = kTVXProgramHashPropertyEnabled;
// Builds just the texture part of a slot's hash. Callers add kEnabled, a matrix flag or colour
// bits themselves.
constexpr uint32_t texture(uint32_t type) {
    return kTVXProgramHashPropertyHasTexture | type << kTVXProgramHashPropertyTextureTypeShift;
}

// Makes a record with default material slots, an opaque surface and the given light hashes. The
// list must fit into lightHashes; the longest one used here has eight entries.
Ref<TVXRendererElementProgramHashCode> litRecord(uint16_t profile, std::initializer_list<uint8_t> lights) {
    Ref<TVXRendererElementProgramHashCode> r = TVXRendererElementProgramHashCodeCreate();
    TVXRendererElementProgramHashCodeCache& c = r->cache;
    for (int i = 0; i < 12; ++i) c.effectSlotsHash[i] = kDefaultLit[i];
    c.profileHash = profile;
    // The character goes into the second byte, which gives 0x2D00. The low byte stays 0, and the
    // skinning and edge cases below set their bits there.
    c.nodeHash = '-' << 8;
    c.flags = kTVXProgramHashCodeAlphaIsOne | kTVXProgramHashCodeOpaque;
    int i = 0;
    for (uint8_t h : lights) c.lightHashes[i++] = h;
    // After the loop i is the number of lights copied, and 0 for an empty list.
    c.lightsCount = i;
    return r;
}

struct Sources {
    std::string vertex, fragment;
};
// Runs the generator and copies both texts, because the strings that hold them are released on
// return. This has to be EXPECT, since ASSERT needs a function returning void; after a failure the
// empty text goes on to the compiler instead of a null pointer being read.
Sources generate(TVXRendererElementProgramHashCode* r) {
    Ref<TVXGLSLCodeFormatter> f = TVXGLSLCodeFormatterCreate();
    Ref<RfString> v, fr;
    EXPECT_TRUE(TVXCommonProfileGenerateShaderSources(r, f.get(), &v, &fr));
    return {v ? *RfStringGetText(v.get()) : "", fr ? *RfStringGetText(fr.get()) : ""};
}

class GeneratedPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body but not TearDown, which then finds program_
        // still 0.
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        c_ = TVXRendererContextCreateWithGLContext(gl_.context());
        // GL keeps an error until it is read. Reading it now means that TearDown reports errors of
        // the test itself and none left from the setup.
        OffscreenGL::takeError();
    }
    void TearDown() override {
        // Deleted here because the GL context, a member of the fixture, still exists at this
        // point.
        if (program_) glDeleteProgram(program_);
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
    // Builds the record's program; the compiler's log on failure.
    bool build(TVXRendererElementProgramHashCode* r, std::string* log) {
        const Sources s = generate(r);
        // The fixture holds one program at a time. Building again throws the old one away with all
        // its uniform values, so a test must set them anew.
        if (program_) glDeleteProgram(program_);
        // The temporary strings live until the end of the whole expression, so the raw pointers
        // stay valid during the call. A result of 0 is stored too, and TearDown then has nothing
        // to delete.
        program_ = TVXCreateProgramObject(c_.get(), RfStringCreateWithText(s.vertex).get(),
                                          RfStringCreateWithText(s.fragment).get(), log);
        return program_ != 0;
    }
    // Gives -1 for a name that the linked program does not use. GL ignores a glUniform call on -1,
    // so shared values can be set without asking which of them a program has.
    GLint uniform(const char* name) const { return glGetUniformLocation(program_, name); }
    // A quad over the whole drawable at depth z, facing the eye (+z), with identity matrices.
    void drawQuad(float z = 0) {
        gl_.bindDrawable();
        gl_.clear(0, 0, 0, 0);
        glUseProgram(program_);
        // With identity matrices the positions are eye and clip coordinates at once, so -1 to 1
        // covers the drawable and z is the depth the shader sees.
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (const char* m : {"u_mvMatrix", "u_mvpMatrix", "u_normalMatrix"})
            if (uniform(m) >= 0) glUniformMatrix4fv(uniform(m), 1, GL_FALSE, identity);
        // Four corners in strip order, lower left, lower right, upper left, upper right, with w =
        // 1.
        const float positions[] = {-1, -1, z, 1, 1, -1, z, 1, -1, 1, z, 1, 1, 1, z, 1};
        const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        GLuint buffers[2];
        glGenBuffers(2, buffers);
        const GLint position = glGetAttribLocation(program_, "a_position");
        // A program that does not use normals has no such attribute and gives -1, which would be
        // an invalid index below; hence the checks before using it.
        const GLint normal = glGetAttribLocation(program_, "a_normal");
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, sizeof positions, positions, GL_STATIC_DRAW);
        glEnableVertexAttribArray(GLuint(position));
        // The attribute remembers the buffer bound at this moment, and the null pointer means
        // offset 0 in it. The bind must therefore come before this call.
        glVertexAttribPointer(GLuint(position), 4, GL_FLOAT, GL_FALSE, 0, nullptr);
        if (normal >= 0) {
            glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
            glBufferData(GL_ARRAY_BUFFER, sizeof normals, normals, GL_STATIC_DRAW);
            glEnableVertexAttribArray(GLuint(normal));
            glVertexAttribPointer(GLuint(normal), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        }
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Puts the attribute arrays back, so that a later draw does not read from buffers that are
        // deleted just below.
        glDisableVertexAttribArray(GLuint(position));
        if (normal >= 0) glDisableVertexAttribArray(GLuint(normal));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDeleteBuffers(2, buffers);
        glUseProgram(0);
    }
    // Material and light values that every lit case shares: diffuse (0.8, 0.4, 0.2), ambient
    // colour white under an ambient light of 0.1, light 0 grey 0.5 from the eye.
    void setLitMaterial() {
        // glUniform writes to the program in use, so it is selected first. The values stay in the
        // program after it is deselected, and drawQuad finds them there.
        glUseProgram(program_);
        glUniform4f(uniform("u_diffuseColor"), 0.8f, 0.4f, 0.2f, 1);
        glUniform4f(uniform("u_ambientColor"), 1, 1, 1, 1);
        glUniform4f(uniform("u_ambientLightColor"), 0.1f, 0.1f, 0.1f, 1);
        glUniform4f(uniform("u_light0.color"), 0.5f, 0.5f, 0.5f, 1);
        glUseProgram(0);
    }

    // Members are destroyed in reverse order. Declared first, the GL context outlives the renderer
    // context that was created on it.
    OffscreenGL gl_{8, 8};
    Ref<TVXRendererContext> c_;
    GLuint program_ = 0;
};

// diffuse × 0.5 + 0.1, in bytes.
const uint32_t kLitByDirectional = rgba(128, 77, 51, 255);

}  // namespace

TEST_F(GeneratedPrograms, EveryKindOfProgramCompilesAndLinks) {
    struct Case {
        const char* what;
        std::function<void(TVXRendererElementProgramHashCodeCache&)> prepare;
    };
    // Replaces the light list of a record, as litRecord does when it makes one. The cases that do
    // not call it keep the empty list they start with.
    auto lights = [](TVXRendererElementProgramHashCodeCache& c, std::initializer_list<uint8_t> hashes) {
        int i = 0;
        for (uint8_t h : hashes) c.lightHashes[i++] = h;
        c.lightsCount = i;
    };
    // Each entry names a combination and changes a fresh record to match. The bits are given as
    // raw numbers where the test has no constant for them; 0x10 in the profile, for instance,
    // separates the per-pixel cases from the per-vertex ones.
    const std::vector<Case> cases = {
        {"unlit default", [](auto& c) { c.lightsCount = 0; }},
        {"per-pixel, every light kind",
         [&](auto& c) {
             // Eight lights at once, so that code for several kinds of light has to fit together
             // in one shader without names clashing.
             lights(c, {0x00, 0x01, 0x02, 0x22, 0x62, 0x03, 0x33, 0x74});
         }},
        {"per-vertex Phong with specular",
         [&](auto& c) {
             c.profileHash = kTVXLightingModelPhong;
             c.effectSlotsHash[3] = 0x080C;
             lights(c, {0x01, 0x62, 0x73, 0x04});
         }},
        {"per-pixel Blinn with specular, double-sided, over-lighting guard, shininess texture",
         [&](auto& c) {
             c.profileHash = kTVXLightingModelBlinn | 0x10 | 0x20 | 0x40;
             c.effectSlotsHash[3] = 0x080C;
             c.effectSlotsHash[8] = texture(kTVXTexture2D) | kEnabled;
             lights(c, {0x01, 0x33});
         }},
        {"per-vertex with a shininess texture and the guard (lines left out)",
         [&](auto& c) {
             c.profileHash = kTVXLightingModelBlinn | 0x40;
             c.effectSlotsHash[3] = 0x080C;
             c.effectSlotsHash[8] = texture(kTVXTexture2D) | kEnabled;
             lights(c, {0x01});
         }},
        {"constant model lit, per-vertex and guard",
         [&](auto& c) {
             c.profileHash = kTVXLightingModelConstant | 0x40;
             lights(c, {0x01});
         }},
        {"constant model lit, per-pixel",
         [&](auto& c) {
             c.profileHash = kTVXLightingModelConstant | 0x10;
             lights(c, {0x01});
         }},
        {"lambert, locked ambient",
         [&](auto& c) {
             c.profileHash = kTVXLightingModelLambert | 0x10 | 0x8000;
             lights(c, {0x02});
         }},
        {"normal map with textured diffuse, matrix, cube emission",
         [&](auto& c) {
             c.profileHash = kTVXLightingModelBlinn;
             c.effectSlotsHash[2] = 0x080C | texture(kTVXTexture2D) | kTVXProgramHashPropertyNeedsTextureMatrix;
             c.effectSlotsHash[7] = texture(kTVXTexture2D) | kEnabled;
             c.effectSlotsHash[0] = texture(kTVXTextureCubeMap) | kEnabled;
             lights(c, {0x01});
         }},
        {"skinned normal map, four influences, lightmap, vertex colours",
         [&](auto& c) {
             // Or-ed in so that the second byte is kept: 0x2D00 becomes 0x2D34.
             c.nodeHash |= 4 | 0x10 | 0x20;
             c.effectSlotsHash[7] = texture(kTVXTexture2D) | kEnabled;
             lights(c, {0x01});
         }},
        {"edge antialiasing in debug mode, alpha below one",
         [](auto& c) {
             c.nodeHash |= 0x40 | 0x80;
             // Clears both the alpha-is-one and the opaque flag that litRecord sets; otherwise the
             // record would still describe an opaque surface.
             c.flags = 0;
             c.lightsCount = 0;
         }},
        {"1-D diffuse and 3-D filter textures",
         [](auto& c) {
             c.effectSlotsHash[2] = 0x080C | texture(kTVXTexture1D);
             c.effectSlotsHash[6] = 0x080C | texture(kTVXTexture3D);
         }},
        {"normals and depth pass", [](auto& c) { c.profileHash = kTVXLightingModelNone | 0x80 | 0x200 | 0x400; }},
        {"depth pass alone", [](auto& c) { c.profileHash = kTVXLightingModelNone | 0x200; }},
        {"per-vertex sphere reflection",
         [](auto& c) {
             c.profileHash = kTVXLightingModelBlinn;
             c.effectSlotsHash[4] = texture(kTVXTexture2D) | kEnabled;
             c.lightsCount = 0;
         }},
        {"per-vertex cube reflection, lit",
         [&](auto& c) {
             c.profileHash = kTVXLightingModelBlinn;
             c.effectSlotsHash[4] = texture(kTVXTextureCubeMap) | kEnabled;
             lights(c, {0x01});
         }},
        {"per-pixel reflections with matrices",
         [&](auto& c) {
             c.effectSlotsHash[4] = texture(kTVXTexture2D) | kEnabled | kTVXProgramHashPropertyNeedsTextureMatrix;
             lights(c, {0x01});
         }},
        {"per-pixel cube reflection with matrix",
         [](auto& c) {
             c.effectSlotsHash[4] = texture(kTVXTextureCubeMap) | kEnabled | kTVXProgramHashPropertyNeedsTextureMatrix;
         }},
        {"RGB_ZERO with a transparent texture and diffuse alpha",
         [&](auto& c) {
             // The transparency mode sits in the profile from bit 11 upwards, above the lighting
             // bits in 0x13. The cast is there because the expression is computed as a wider
             // integer.
             c.profileHash = uint16_t(0x13 | kTVXTransparencyModeRGBZero << 11);
             // Or-ed, unlike most slots here, so the default bits of the diffuse slot stay and the
             // texture is added to them.
             c.effectSlotsHash[2] |= texture(kTVXTexture2D) | kTVXProgramHashPropertyTextureHasAlpha;
             c.effectSlotsHash[5] = 0x080C | texture(kTVXTexture2D);
             c.flags = 0;
             lights(c, {0x01});
         }},
        {"A_ONE with a rectangle transparent texture and filter",
         [&](auto& c) {
             c.effectSlotsHash[5] = 0x080C | texture(kTVXTextureRectangle) | kTVXProgramHashPropertyNeedsTextureMatrix;
             c.effectSlotsHash[6] = 0x080C;
             // Alpha is still one, but the surface no longer counts as opaque, which suits the
             // transparent texture in slot 5.
             c.flags = kTVXProgramHashCodeAlphaIsOne;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each case, so that no change leaks into the next one. The profile 0x13
        // contains the per-pixel bit and holds unless the case sets its own.
        Ref<TVXRendererElementProgramHashCode> r = litRecord(0x13, {});
        c.prepare(r->cache);
        std::string log;
        // EXPECT and not ASSERT, so one program that fails to build does not hide the results of
        // the cases after it.
        EXPECT_TRUE(build(r.get(), &log)) << log;
        GLint linked = 0;
        // Skipped if there is no program; linked then stays 0 and the check below fails as well.
        if (program_) glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
    }
}

TEST_F(GeneratedPrograms, DirectionalLightPerPixelAndPerVertex) {
    // Both ways must give the same pixels: on a flat quad under a directional light, lighting at
    // the corners and interpolating equals lighting at each pixel.
    for (uint16_t profile : {uint16_t(kTVXLightingModelBlinn | 0x10), uint16_t(kTVXLightingModelBlinn)}) {
        SCOPED_TRACE(profile);
        Ref<TVXRendererElementProgramHashCode> r = litRecord(profile, {0x01});
        std::string log;
        ASSERT_TRUE(build(r.get(), &log)) << log;
        setLitMaterial();
        glUseProgram(program_);
        // For a directional light this is the direction to it. It matches the quad's normal, so
        // the cosine is 1 and red is 0.8 × 0.5 + 0.1 = 0.5, or 128 in bytes.
        glUniform3f(uniform("u_light0.position"), 0, 0, 1);
        glUseProgram(0);
        drawQuad();
        // Two opposite corners and the middle: the light must not vary over the quad.
        for (auto [x, y] : {std::pair{0, 0}, {4, 4}, {7, 7}})
            EXPECT_TRUE(pixelsNear(gl_.pixel(x, y), kLitByDirectional)) << pixelText(gl_.pixel(x, y));
        // From the side, the light adds nothing: the ambient term alone.
        glUseProgram(program_);
        // Now at right angles to the normal, so the cosine is 0 and 0.1 × 255 = 25.5 remains,
        // which rounds to 26. The other uniforms keep their values, since the program is the same.
        glUniform3f(uniform("u_light0.position"), 1, 0, 0);
        glUseProgram(0);
        drawQuad();
        EXPECT_TRUE(pixelsNear(gl_.pixel(4, 4), rgba(26, 26, 26, 255))) << pixelText(gl_.pixel(4, 4));
    }
}

TEST_F(GeneratedPrograms, PointLightRangeAndSpotCone) {
    // A point light 1 in front of the quad's centre, full light up to 1.2 and none beyond: the
    // centre is lit, the corners (1.7 away) are not.
    Ref<TVXRendererElementProgramHashCode> point = litRecord(kTVXLightingModelBlinn | 0x10, {0x22});
    std::string log;
    ASSERT_TRUE(build(point.get(), &log)) << log;
    setLitMaterial();
    glUseProgram(program_);
    glUniform3f(uniform("u_light0.position"), 0, 0, 1);
    // The distance at which the light ends.
    glUniform1f(uniform("u_light0.properties[1]"), 1.2f);
    glUseProgram(0);
    drawQuad();
    const uint32_t ambientOnly = rgba(26, 26, 26, 255);
    // Pixel (4, 4) has its centre at (0.125, 0.125), about 1.016 from the light, so the cosine is
    // 0.985. Red is 0.8 × 0.5 × 0.985 + 0.1 = 0.494, or 126, slightly less than under the
    // directional light.
    EXPECT_TRUE(pixelsNear(gl_.pixel(4, 4), rgba(126, 76, 50, 255), 3)) << pixelText(gl_.pixel(4, 4));
    EXPECT_TRUE(pixelsNear(gl_.pixel(0, 0), ambientOnly)) << pixelText(gl_.pixel(0, 0));

    // A spot at the same place looking down -z, cone of cosine 0.9 (about 26°): the centre is
    // inside, the corners outside.
    Ref<TVXRendererElementProgramHashCode> spot = litRecord(kTVXLightingModelBlinn | 0x10, {0x03});
    // This build deletes the point light's program, which is why the material and the light
    // position are set once more below.
    ASSERT_TRUE(build(spot.get(), &log)) << log;
    setLitMaterial();
    glUseProgram(program_);
    glUniform3f(uniform("u_light0.position"), 0, 0, 1);
    // Column by column, as GL expects, so the last four numbers are the translation. The quad's
    // centre (0, 0, 0) becomes (0, 0, -1), straight ahead of the spot.
    const float toLight[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1};  // translate by −1 in z
    glUniformMatrix4fv(uniform("u_light0.lightInvMatrix"), 1, GL_FALSE, toLight);
    // The cosine towards pixel (4, 4) is 0.985 and lies inside the cone; towards pixel (0, 0),
    // centred at (-0.875, -0.875), it is about 0.63 and lies outside.
    glUniform1f(uniform("u_light0.properties[4]"), 0.9f);
    glUseProgram(0);
    drawQuad();
    EXPECT_TRUE(pixelsNear(gl_.pixel(4, 4), rgba(126, 76, 50, 255), 3)) << pixelText(gl_.pixel(4, 4));
    EXPECT_TRUE(pixelsNear(gl_.pixel(0, 0), ambientOnly)) << pixelText(gl_.pixel(0, 0));
}

TEST_F(GeneratedPrograms, NormalsPassWritesTheNormalAndDepth) {
    Ref<TVXRendererElementProgramHashCode> r = litRecord(kTVXLightingModelNone | 0x80 | 0x200 | 0x400, {});
    std::string log;
    ASSERT_TRUE(build(r.get(), &log)) << log;
    glUseProgram(program_);
    // Scales the eye depth before it is written to alpha: 0.25 × 2 = 0.5, or 128 in bytes.
    glUniform1f(uniform("u_zRange"), 2.0f);
    glUseProgram(0);
    drawQuad(0.25f);
    // Normal (0, 0, 1) in the colour, eye z 0.25 × 2 in alpha.
    EXPECT_TRUE(pixelsNear(gl_.pixel(3, 3), rgba(0, 0, 255, 128))) << pixelText(gl_.pixel(3, 3));
}

TEST_F(GeneratedPrograms, EngineContextEvaluatesRealObjectsOnce) {
    // This context is given no GL context: finding a program works without one. Compiling it is a
    // separate step, done further down through c_.
    Ref<TVXEngineContext> engine = VXTVX_EngineContextCreate();
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    Ref<TVXEffectCommonProfile> profile = TVXEffectCommonProfileCreate();
    Ref<RfArray> lights = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    Ref<TVXLight> light = TVXLightCreate();
    TVXLightSetType(light.get(), kTVXLightTypeDirectional);
    const TVXColor4 white = {1, 1, 1, 1};
    TVXLightSetColor(light.get(), &white);
    Ref<TVXNode> lightNode = TVXNodeCreate();
    // The array passed below holds nodes that carry a light, not the lights themselves.
    TVXNodeSetAttribute(lightNode.get(), kTVXLightKey, light.get());
    RfArrayAppendValue(lights.get(), lightNode.get());

    // The result is kept as a raw pointer, so it is used only up to the release of the profile's
    // programs at the end.
    TVXFXGLSLProgram* program = TVXEngineContextEvaluateProgram(engine.get(), node.get(), mesh.get(), profile.get(),
                                                                nullptr, lights.get(), nullptr, 1);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(TVXFXProgramGetProfile(TVXObjectCast<TVXFXProgram>(program)), uint32_t(kTVXFXProfileCommon));
    // The same arguments again must give the same pointer, and the tree must still count one
    // program, so nothing was generated twice.
    EXPECT_EQ(TVXEngineContextEvaluateProgram(engine.get(), node.get(), mesh.get(), profile.get(), nullptr,
                                              lights.get(), nullptr, 1),
              program);
    TVXCommonProfileProgramTree* tree = TVXEngineContextGetProgramTree(engine.get());
    EXPECT_EQ(TVXCommonProfileProgramTreeGetCount(tree), 1u);
    // Half transparent: another key, another program.
    EXPECT_NE(TVXEngineContextEvaluateProgram(engine.get(), node.get(), mesh.get(), profile.get(), nullptr,
                                              lights.get(), nullptr, 0.5f),
              program);
    EXPECT_EQ(TVXCommonProfileProgramTreeGetCount(tree), 2u);

    Ref<KsObject> object =
        TVXRendererContextCreateProgramObjectForProgram(c_.get(), TVXObjectCast<TVXFXProgram>(program));
    EXPECT_NE(object, nullptr);
    // EXPECT_NE does not stop the test, so a missing object has to be skipped here.
    if (object) TVXRendererContextDeleteProgramObject(c_.get(), object.get());

    // Releasing goes by profile and not by key, so the opaque and the half transparent program
    // both go and the count falls from 2 to 0.
    TVXEngineContextReleaseProgramsForProfile(engine.get(), profile.get());
    EXPECT_EQ(TVXCommonProfileProgramTreeGetCount(tree), 0u);
}

TEST_F(GeneratedPrograms, ADeadProfileTakesItsProgramsAlong) {
    Ref<TVXEngineContext> engine = VXTVX_EngineContextCreate();
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    Ref<TVXEffectCommonProfile> dying = TVXEffectCommonProfileCreate();
    Ref<TVXEffectCommonProfile> staying = TVXEffectCommonProfileCreate();
    // The material and the lights may be null; a program is still made and counted.
    TVXEngineContextEvaluateProgram(engine.get(), node.get(), mesh.get(), dying.get(), nullptr, nullptr, nullptr, 1);
    TVXCommonProfileProgramTree* tree = TVXEngineContextGetProgramTree(engine.get());
    ASSERT_EQ(TVXCommonProfileProgramTreeGetCount(tree), 1u);
    dying = nullptr;  // its death is heard at once, forgotten at the next request
    // Opacity 0.5 instead of 1 asks for a different key. If the dead profile's program were still
    // in the tree, the count below would be 2.
    TVXEngineContextEvaluateProgram(engine.get(), node.get(), mesh.get(), staying.get(), nullptr, nullptr, nullptr,
                                    0.5f);
    EXPECT_EQ(TVXCommonProfileProgramTreeGetCount(tree), 1u) << "only the living profile's program is left";
    // The list of tracked keys must shrink together with the tree, or it would keep an entry for a
    // profile that is gone.
    EXPECT_EQ(tree->trackedKeys.size(), 1u);
}

}  // namespace generated_programs_test
