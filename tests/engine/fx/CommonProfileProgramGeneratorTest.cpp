/*
 * Checks the GLSL text that the common profile generator writes for hand-filled program hash
 * records. A Record starts from one of two default key tables, a test alters single hash fields,
 * and generate() then runs the generator and returns both shader sources as strings. Two tests pin
 * whole sources, which fixes the order of declarations and statements; the later ones look for
 * exact pieces of text that must or must not appear. The last test also builds a program object
 * through the same record and follows the modifier callbacks through a namespace-scope list.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/fx/TVXCommonProfileLighting.h"
#include "engine/fx/TVXCommonProfileProgramGenerator.h"
#include "engine/fx/TVXCommonProfileProgramIndexes.h"
#include "engine/renderer/TVXRendererElementProgramHashCode.h"
#include "tests/engine/EngineTestSupport.h"

namespace generator_test {
using namespace vxtest;

namespace {

// The property hashes of the default profile, unlit and lit (the worked keys).
constexpr uint32_t kDefaultUnlit[12] = {0x000A, 0x0008, 0x080C, 0x000A, 0x000A, 0x080C,
                                        0x000C, 0x0000, 0x0002, 0x0800, 0x0800, 0x0800};
// Differs from the unlit table only in entries 1 and 7, which gain bit 0x0800. Without this table
// a record has no lit ambient term or normal, so tests that add lights start from it.
constexpr uint32_t kDefaultLit[12] = {0x000A, 0x0808, 0x080C, 0x000A, 0x000A, 0x080C,
                                      0x000C, 0x0800, 0x0002, 0x0800, 0x0800, 0x0800};
constexpr uint32_t kEnabled = kTVXProgramHashPropertyEnabled;
constexpr uint32_t kTextured = kTVXProgramHashPropertyHasTexture;
// The shift binds tighter than the or, so only the type number moves into its field, and the
// has-texture bit is added beside it. The type is not masked, which lets a test pass a type with
// no sampler, as texture(7) does. The enabled bit is not included; callers add kEnabled themselves
// where a slot needs it.
constexpr uint32_t texture(uint32_t type) { return kTextured | type << kTVXProgramHashPropertyTextureTypeShift; }

// A record as the hash update leaves it for the default profile (Blinn, per-pixel), opaque.
struct Record {
    Ref<TVXRendererElementProgramHashCode> r = TVXRendererElementProgramHashCodeCreate();
    // Taking a reference to an array of exactly 12 makes a table of another length fail to
    // compile. The default argument means a plain Record is the unlit material.
    explicit Record(const uint32_t (&properties)[12] = kDefaultUnlit) {
        TVXRendererElementProgramHashCodeCache& c = r->cache;
        // The slot index decides which material property a hash describes. In the tests below 0 is
        // emission, 2 diffuse, 3 specular, 4 reflective, 5 transparent, 7 the normal map and 8
        // shininess.
        for (int i = 0; i < 12; ++i) c.effectSlotsHash[i] = properties[i];
        c.profileHash = 0x13;
        // The character goes in the second byte, giving 0x2D00, and leaves the low byte zero. The
        // low byte carries the skinning influence count and the lightmap, vertex colour and edge
        // antialiasing bits, so tests add these with |= to keep the character.
        c.nodeHash = '-' << 8;
        // Tests that make the material translucent or antialiased must replace these flags too,
        // because nothing here derives them from the other hashes.
        c.flags = kTVXProgramHashCodeAlphaIsOne | kTVXProgramHashCodeOpaque;
    }
    TVXRendererElementProgramHashCodeCache& c() { return r->cache; }
    // Writes from index 0 and sets the count to the length of the list, so a second call replaces
    // the first set of lights. The position in the list becomes the number in the uniform name:
    // the first hash belongs to u_light0. Returns the record so that calls can be chained.
    Record& lights(std::initializer_list<uint8_t> hashes) {
        int i = 0;
        for (uint8_t h : hashes) c().lightHashes[i++] = h;
        c().lightsCount = i;
        return *this;
    }
    // Each output pointer may be null when the test does not need that result. The generator is
    // still asked for both sources, so a failure in either stage shows in ok whichever text the
    // caller wants.
    void generate(std::string* vertex, std::string* fragment, bool* ok = nullptr) {
        // A fresh formatter for each call keeps text from an earlier run out of the result, so a
        // test can change the record and generate again.
        Ref<TVXGLSLCodeFormatter> f = TVXGLSLCodeFormatterCreate();
        Ref<RfString> v, fr;
        const bool written = TVXCommonProfileGenerateShaderSources(r.get(), f.get(), &v, &fr);
        if (ok) *ok = written;
        // A source that was not produced becomes a marker string instead of a null dereference,
        // and a failed comparison then prints something readable.
        if (vertex) *vertex = v ? *RfStringGetText(v.get()) : "<none>";
        if (fragment) *fragment = fr ? *RfStringGetText(fr.get()) : "<none>";
    }
    std::string vertex() {
        std::string v;
        generate(&v, nullptr);
        return v;
    }
    std::string fragment() {
        std::string f;
        generate(nullptr, &f);
        return f;
    }
};

// The match is exact, including indentation and line breaks. A part that spans several lines
// therefore also proves that those lines follow each other with nothing between them.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Maps a onto 0..1 between min and max and clamps outside that range. For example, a = 10 with min
// = 5 and max = 15 gives 0.5, and a = 20 gives 1.0. Both shader stages start with it, even when no
// light uses it.
constexpr const char* kLerp =
    "float lerpstep(float a, float min, float max) {return clamp((a-min)/(max-min), 0.0, 1.0);}\n";
// The struct types have to appear before the light uniforms that use them, so the generator puts
// this block ahead of the first light. The six property names index 0 to 5, which matches the
// array size of 6. A directional light has no properties array, since it has neither range nor
// cone.
constexpr const char* kLightDefinitions =
    "#define kTVXLightAttenuationStart 0\n"
    "#define kTVXLightAttenuationEnd 1\n"
    "#define kTVXLightAttenuationFalloffExponent 2\n"
    "#define kTVXLightSpotInnerAngle 3\n"
    "#define kTVXLightSpotOuterAngle 4\n"
    "#define kTVXLightSpotFalloffExponent 5\n"
    "#define kTVXLightAttenuationCount 6\n"
    "#define kTVXLightDirectional 1\n"
    "#define kTVXLightPoint 2\n"
    "#define kTVXLightSpot 3\n"
    "struct TVXDirectionalLight {\n"
    "\tvec4\tcolor;\n"
    "\tvec3\tposition; // normalized direction\n"
    "};\n"
    "struct TVXPointLight {\n"
    "\tvec4\tcolor;\n"
    "\tvec3\tposition; // eye space\n"
    "\tfloat\tproperties[kTVXLightAttenuationCount]; // attenuation\n"
    "};\n"
    "struct TVXSpotLight {\n"
    "\tvec4\tcolor;\n"
    "\tvec3\tposition; // eye space\n"
    "\tmat4\tlightInvMatrix;\n"
    "\tfloat\tproperties[kTVXLightAttenuationCount]; // attenuation, cone\n"
    "};\n"
    "struct TVXRIMLight {\n"
    "\tvec4\tcolor;\n"
    "\tfloat\tfresnelExponent;\n"
    "\tvec3\tfresnelBias;\n"
    "\tvec3\tfresnelDirection;\n"
    "};\n";

}  // namespace

// Pins the smallest pair of shaders completely, so any added, dropped or reordered line fails here
// first. The other tests can then check only the text that their own setting changes.
TEST(CommonProfileGenerator, UnlitDefaultMaterialWhole) {
    Record r;
    std::string vertex, fragment;
    bool ok = false;
    r.generate(&vertex, &fragment, &ok);
    EXPECT_TRUE(ok);
    // v_position is computed with the model-view matrix alone, so lighting works in eye space,
    // while gl_Position uses the combined matrix. Both start from position_before_transform, the
    // local that skinning fills in another way.
    EXPECT_EQ(vertex, std::string("\n") + kLerp +
                          "uniform mat4 u_mvMatrix;\n"
                          "uniform mat4 u_mvpMatrix;\n"
                          "attribute vec4 a_position;\n"
                          "varying vec4 v_position;\n"
                          "void main(){\n"
                          "  vec4 position_before_transform;\n"
                          "  position_before_transform = a_position;\n"
                          "  v_position = u_mvMatrix * position_before_transform;\n"
                          "  gl_Position = u_mvpMatrix * position_before_transform;\n"
                          "}\n");
    // Emission is black, ambient and specular need light, the transparent colour is not read
    // when opaque.
    EXPECT_EQ(fragment, std::string("\n") + kLerp +
                            "varying vec4 v_position;\n"
                            "uniform vec4 u_diffuseColor;\n"
                            "uniform vec4 u_transparentColor;\n"
                            "void main(){\n"
                            "  vec4 diffuseColor;\n"
                            "  diffuseColor = u_diffuseColor;\n"
                            "  vec4 finalColor = (diffuseColor);\n"
                            "  gl_FragColor =  vec4(finalColor.xyz,1.0);\n"
                            "}\n");
}

// Adds one light to the lit table and pins the result completely. Compared with the unlit case,
// the vertex shader only gains the normal, and the fragment shader gains the light definitions,
// the light block and the ambient term.
TEST(CommonProfileGenerator, OneWhiteDirectionalLightPerPixelWhole) {
    Record r(kDefaultLit);
    // The low digit of a light hash selects the type, here 1 for directional. The higher bits
    // select range and cone variants, and 0x80 marks a black light.
    r.lights({0x01});
    std::string vertex, fragment;
    r.generate(&vertex, &fragment);
    // The normal is transformed in the vertex shader and handed over as a varying. The fragment
    // shader normalizes it again because interpolation between vertices does not keep unit length.
    EXPECT_EQ(vertex, std::string("\n") + kLerp +
                          "uniform mat4 u_mvMatrix;\n"
                          "uniform mat4 u_mvpMatrix;\n"
                          "attribute vec4 a_position;\n"
                          "varying vec4 v_position;\n"
                          "attribute vec3 a_normal;\n"
                          "varying vec3 v_normal;\n"
                          "uniform mat4 u_normalMatrix;\n"
                          "void main(){\n"
                          "  vec4 position_before_transform;\n"
                          "  vec4 normal4;\n"
                          "  position_before_transform = a_position;\n"
                          "  normal4 = vec4(a_normal.xyz,1.0);\n"
                          "  v_position = u_mvMatrix * position_before_transform;\n"
                          "  normal4 = u_normalMatrix * normal4;\n"
                          "  v_normal = vec3(normal4);\n"
                          "  gl_Position = u_mvpMatrix * position_before_transform;\n"
                          "}\n");
    // Specular is black: no half vector, no specular accumulator.
    EXPECT_EQ(fragment,
              std::string("\n") + kLerp +
                  "varying vec4 v_position;\n"
                  "varying vec3 v_normal;\n"
                  "uniform vec4 u_diffuseColor;\n"
                  "uniform vec4 u_transparentColor;\n"
                  "uniform vec4 u_ambientColor;\n" +
                  kLightDefinitions +
                  "uniform TVXDirectionalLight u_light0;\n"
                  "uniform vec4 u_ambientLightColor;\n"
                  "void main(){\n"
                  "  vec4 diffuseLight;\n"
                  "  diffuseLight = vec4(0,0,0,1);\n"
                  "  vec3 normal;\n"
                  "  normal = normalize(v_normal);\n"
                  "  vec4 diffuseColor;\n"
                  "  diffuseColor = u_diffuseColor;\n"
                  "  vec4 ambientColor;\n"
                  "  ambientColor = u_ambientColor;\n"
                  "  const vec3 vector_onez = vec3(0.0,0.0,1.0);\n"
                  "  {\n"
                  "    vec3 lightDirection = u_light0.position;\n"
                  "    float dotProduct = max(0.0,dot(normal,lightDirection));\n"
                  "    diffuseLight += (dotProduct * u_light0.color);\n"
                  "  }\n"
                  "  vec4 finalColor = ((diffuseLight * diffuseColor)+(u_ambientLightColor * ambientColor));\n"
                  "  gl_FragColor =  vec4(finalColor.xyz,1.0);\n"
                  "}\n");
}

// With per-pixel lighting off, the light loop runs in the vertex shader and its accumulated sums
// travel to the fragment shader as varyings. The material colours are still applied per fragment,
// in the finalColor expression.
TEST(CommonProfileGenerator, PerVertexLightingMovesTheLightCodeToTheVertexShader) {
    Record r(kDefaultLit);
    // Assigning the bare model drops the 0x10 bit that the default 0x13 carries. Phong also makes
    // the specular term use a reflected light vector, which the expected reflect() line shows.
    r.c().profileHash = kTVXLightingModelPhong;  // per-pixel off
    r.c().effectSlotsHash[3] = 0x080C;           // a white specular
    r.lights({0x01});
    std::string vertex, fragment;
    r.generate(&vertex, &fragment);
    // Each entry is one contiguous piece of the vertex shader. The accumulators have to be copied
    // to the varyings after the light blocks have added to them, so the last piece ties those
    // copies to the gl_Position line at the end of main.
    for (const char* line :
         {"varying vec4 v_diffuseLight;\n", "varying vec4 v_specularLight;\n", "uniform float u_materialShininess;\n",
          "uniform TVXDirectionalLight u_light0;\n", "  vec3 normal;\n  normal = normalize(normal4.xyz);\n",
          "  vec4 specularLight;\n  specularLight = vec4(0,0,0,0);\n  float shininess;\n"
          "  shininess = u_materialShininess;\n",
          "    vec3 halfVector = normalize(lightDirection + vector_onez);\n",
          "    vec3 ref = reflect(-lightDirection,normal);\n    vec3 position = normalize(-v_position.xyz);\n"
          "    dotProduct = max(0.0,dot(ref,position));\n    float pf = max(0.0,pow(dotProduct,shininess));\n"
          "    specularLight += (pf * u_light0.color);\n  }\n",
          "  v_diffuseLight = diffuseLight;\n  v_specularLight = specularLight;\n"
          "  gl_Position = u_mvpMatrix * position_before_transform;\n"}) {
        EXPECT_TRUE(has(vertex, line)) << line << "\n--- in ---\n" << vertex;
    }
    // The normal is used up inside the vertex shader, where it comes from normal4, so no varying
    // is spent on it.
    EXPECT_FALSE(has(vertex, "varying vec3 v_normal;"));
    // Neither the light uniform nor its code may be left in the fragment shader, which reads only
    // the two summed varyings.
    EXPECT_FALSE(has(fragment, "u_light0"));
    EXPECT_TRUE(has(fragment, "varying vec4 v_diffuseLight;\nvarying vec4 v_specularLight;\n"));
    EXPECT_TRUE(has(fragment,
                    "  vec4 finalColor = ((v_diffuseLight * diffuseColor)+(u_ambientLightColor * "
                    "ambientColor)+(v_specularLight * specularColor));\n"));
}

// Runs one light of each kind through the per-pixel path and checks the block written for it,
// together with text from other variants that must stay out.
TEST(CommonProfileGenerator, LightBlocks) {
    struct Case {
        const char* what;
        uint8_t hash;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The hard range uses step(distance, end), which is 1 while end is at least the distance: with
    // an end of 10, a distance of 8 passes and 12 gives 0. The soft range uses pow(1 - lerpstep,
    // exponent): start 5, end 15, distance 10 and exponent 2 give 0.5 squared, or 0.25. For spots
    // cosAngle grows towards the cone axis, so a point is inside when it exceeds the outer value,
    // which is therefore compared as a cosine.
    const std::vector<Case> cases = {
        {"black light", 0x81, {}, {"u_light0", "lightDirection"}},
        {"ambient light",
         0x00,
         {"  //Skip declaration of ambient light u_light0 (all ambient lights are added in u_ambientLightColor)\n"},
         {"uniform TVX"}},
        {"spot without range",
         0x03,
         {"uniform TVXSpotLight u_light0;\n",
          "  {\n    vec3 lightDirection = u_light0.position;\n"
          "     lightDirection = lightDirection - v_position.xyz;\n    float attenuation = 1.0;\n"
          "     lightDirection = normalize(lightDirection);\n"
          "    vec4 localPosition = u_light0.lightInvMatrix * v_position;\n"
          "    float cosAngle = dot(vec3(0.0,0.0,-1.0), normalize(localPosition.xyz));\n"
          "    float phi = u_light0.properties[kTVXLightSpotOuterAngle];\n"
          "    if (cosAngle > phi)    {\n"
          "      vec3 halfVector = normalize(lightDirection + vector_onez);\n"
          "      float dotProduct = max(0.0,dot(normal,lightDirection));\n"
          "      diffuseLight += dotProduct * u_light0.color * attenuation;\n    }\n  }\n"},
         {"lightDistance", "theta"}},
        {"spot with falloff and a hard range",
         0x33,
         {"    float lightDistance = length(lightDirection);\n"
          "    float attenuation = step(lightDistance, u_light0.properties[kTVXLightAttenuationEnd]);\n"
          "    if (attenuation > 0.0)\n    {\n",
          "        float exp = u_light0.properties[kTVXLightSpotFalloffExponent];\n"
          "        if (exp > 0.0) attenuation *= pow(max(cosAngle, 0.0), exp);\n",
          "      }\n    }\n  }\n"},
         {"float attenuation = 1.0;"}},
        {"point with a soft range",
         0x62,
         {"uniform TVXPointLight u_light0;\n",
          "    float attenuation = pow(1.0 - lerpstep(lightDistance, u_light0.properties[kTVXLightAttenuationStart], "
          "u_light0.properties[kTVXLightAttenuationEnd]), "
          "u_light0.properties[kTVXLightAttenuationFalloffExponent]);\n",
          "      float dotProduct;\n      dotProduct = max(0.0,dot(normal,lightDirection));\n"
          "      diffuseLight += attenuation * dotProduct * u_light0.color;\n    }\n  }\n"},
         {}},
        {"point without range",
         0x02,
         {"    float dotProduct;\n    dotProduct = max(0.0,dot(normal,lightDirection));\n"
          "    diffuseLight += dotProduct * u_light0.color;\n  }\n"},
         {"float attenuation"}},
        {"rim light",
         0x04,
         {"uniform TVXRIMLight u_light0;\n",
          "  {\n    vec3 adjustedNormal = normal + u_light0.fresnelBias;\n"
          "    float dotProduct = pow(clamp(1.0 - dot(adjustedNormal,u_light0.fresnelDirection), 0.0, 1.0), "
          "u_light0.fresnelExponent);\n    diffuseLight += (dotProduct * u_light0.color);\n  }\n"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each case keeps the light count and hashes of one case from reaching
        // the next.
        Record r(kDefaultLit);
        r.lights({c.hash});
        const std::string fragment = r.fragment();
        // The failure message prints the whole shader, because a missing piece is usually a small
        // difference in spacing or order that only the full text reveals.
        for (const std::string& p : c.present) EXPECT_TRUE(has(fragment, p)) << p << "\n--- in ---\n" << fragment;
        for (const std::string& a : c.absent) EXPECT_FALSE(has(fragment, a)) << a;
    }
}

TEST(CommonProfileGenerator, UnknownLightTypeIsReportedAndSkipped) {
    // The process in which this returns true leaves at once, so the warning is counted only in the
    // run where the helper returns false.
    if (ranInChildProcess("TVXEnableLogging=1")) return;
    Record r(kDefaultLit);
    // An unknown type is placed before a known one so that the test can see whether the generator
    // carries on after the warning.
    r.lights({0x07, 0x01});
    EngineLog log;
    const std::string fragment = r.fragment();
    EXPECT_EQ(log.countContaining("Warning lightType:7 not handled"), 1u);
    EXPECT_FALSE(has(fragment, "u_light0"));
    // The second light keeps the number 1 although the first was skipped. Uniform names follow the
    // position in the light list, not the number of lights that were written, so the values still
    // match their lights.
    EXPECT_TRUE(has(fragment, "uniform TVXDirectionalLight u_light1;\n"));
}

// This profile replaces shading with data output: the normal goes to xyz and the interpolated
// depth to alpha.
TEST(CommonProfileGenerator, NormalsAndDepthPass) {
    Record r;
    // Model none, enable normals, write depth in shader, linear depth, normalize normals.
    r.c().profileHash = kTVXLightingModelNone | 0x80 | 0x200 | 0x400 | 0x100;
    std::string vertex, fragment;
    r.generate(&vertex, &fragment);
    EXPECT_TRUE(has(vertex, "varying float v_interpolatedZ;\nattribute vec3 a_normal;\nvarying vec3 v_normal;\n"));
    // v_position is a plain local of the vertex shader here, since the fragment shader of this
    // pass has no use for it as a varying.
    EXPECT_TRUE(has(vertex, "  vec4 v_position;\n"));
    // Depth is the z of the eye-space position, taken before projection. The normal matrix is
    // applied directly in the assignment to the varying, unlike in the lit path, which first
    // updates normal4.
    EXPECT_TRUE(has(vertex,
                    "  v_interpolatedZ = (u_mvMatrix * position_before_transform).z;\n"
                    "  v_normal = vec3(u_normalMatrix * normal4);\n"));
    EXPECT_TRUE(has(fragment, "varying vec3 v_normal;\nvarying float v_interpolatedZ;\nuniform float u_zRange;\n"));
    // The normal is normalized before the alpha is written, and only on xyz, so the depth value is
    // not scaled with it. With linear depth on, the eye-space z is multiplied by u_zRange.
    EXPECT_TRUE(has(fragment,
                    "  vec4 interpolatedValue;\n"
                    "  interpolatedValue.xyz = v_normal.xyz;\n"
                    "  interpolatedValue.xyz = normalize(interpolatedValue.xyz);\n"
                    "  interpolatedValue.a = v_interpolatedZ * u_zRange;\n"
                    "  gl_FragColor =  interpolatedValue;\n}\n"));
    EXPECT_FALSE(has(fragment, "finalColor"));

    // Clears only the linear depth bit. The expected text ends right after v_interpolatedZ, so the
    // line with the u_zRange factor would not match it.
    r.c().profileHash &= ~0x400;  // depth as it comes
    EXPECT_TRUE(has(r.fragment(), "  interpolatedValue.a = v_interpolatedZ;\n"));
}

// Walks through three states of one record: debug drawing, normal antialiasing, and antialiasing
// off.
TEST(CommonProfileGenerator, EdgeAntialiasingPutsTheExtensionFirst) {
    Record r;
    // The or keeps the character in the high byte. 0x40 turns edge antialiasing on and 0x80 adds
    // the debug colouring to it.
    r.c().nodeHash |= 0x40 | 0x80;  // debug mode
    // Plain assignment removes the opaque flag that the constructor set, since an antialiased edge
    // has partial coverage.
    r.c().flags = kTVXProgramHashCodeAlphaIsOne;
    const std::string fragment = r.fragment();
    // Searching backwards from position 0 can only match at the start, so this means "begins
    // with". GLSL ES requires extension directives before any other non-preprocessor text, which
    // puts the line ahead of even the lerpstep helper.
    EXPECT_EQ(fragment.rfind("#extension GL_OES_standard_derivatives : enable\n\n", 0), 0u) << fragment;
    // The first and the last occurrence are the same place, so the directive is written once.
    EXPECT_EQ(fragment.find("#extension"), fragment.rfind("#extension"));
    EXPECT_TRUE(has(fragment, "uniform float u_edgeAntialiasingFactor;\nfloat TVXSquareImage (vec2 uv) {\n"));
    // The debug line mixes from red to the shaded colour by coverage: 0 gives pure red and 1
    // leaves the colour as it was. It has to come after the ordinary output line because it reads
    // gl_FragColor.
    EXPECT_TRUE(has(fragment,
                    "  gl_FragColor =  vec4(finalColor.xyz,1.0);\n"
                    "  gl_FragColor = mix(vec4(1.0,0.0,0.0,0.0), gl_FragColor, "
                    "TVXSquareImage(v_edgeAntialiasing));\n}\n"));
    // Without the debug bit the same coverage multiplies the whole colour, alpha included, so
    // edges fade out.
    r.c().nodeHash &= ~0x80u;
    EXPECT_TRUE(has(r.fragment(), "  gl_FragColor *= TVXSquareImage(v_edgeAntialiasing);\n}\n"));
    r.c().nodeHash &= ~0x40u;
    EXPECT_FALSE(has(r.fragment(), "#extension"));
}

// The final colour line depends on several settings at once: transparency mode, the two textures,
// premultiplication, the alpha flag, edge antialiasing and the transparent colour. Each row gives
// one combination and the exact line it must produce.
TEST(CommonProfileGenerator, OutputLineTable) {
    constexpr uint32_t kAOne = kTVXTransparencyModeAOne, kRGBZero = kTVXTransparencyModeRGBZero;
    struct Case {
        bool transparentTexture;
        uint32_t mode;
        bool diffuseAlpha, premultiplied, alphaOne, edge, transparentColor;
        // Tells whether the row expects the luminance helper line. It appears where the output
        // reads luminance, and also in a row whose output does not.
        bool luminance;
        const char* line;
    };
    // Rows 0 and 2 differ only in the edge setting, and that alone changes the alpha from 1.0 to
    // u_transparency. Premultiplied rows do not multiply the colour by diffuseColor.w when there
    // is no transparent texture, as the texture already contains that factor.
    const Case cases[] = {
        {false, kAOne, false, false, false, false, true, false, "vec4(finalColor.xyz,1.0);"},
        {false, kRGBZero, false, true, true, true, true, false, "vec4(finalColor.xyz,1.0);"},
        {false, kAOne, false, false, false, true, true, false,
         "vec4(finalColor.xyz * u_transparency, u_transparency );"},
        {false, kAOne, true, true, true, false, true, false, "vec4(finalColor.xyz,diffuseColor.w);"},
        {false, kRGBZero, true, true, true, false, true, true, "vec4(finalColor.xyz,diffuseColor.w);"},
        {false, kRGBZero, true, true, true, false, false, false, "vec4(finalColor.xyz,diffuseColor.w);"},
        {false, kAOne, true, true, false, false, true, false,
         "vec4(finalColor.xyz * u_transparency, diffuseColor.w * u_transparency );"},
        {false, kRGBZero, true, true, false, false, true, true,
         "vec4(finalColor.xyz * (vec3(1.0,1.0,1.0) - transparentColor.xyz * u_transparency) * u_nodeOpacity, "
         "diffuseColor.w * (1.0 - luminance * u_transparency) * u_nodeOpacity);"},
        {false, kRGBZero, true, true, false, false, false, false,
         "vec4(finalColor.xyz * u_transparency * u_nodeOpacity, diffuseColor.w * u_transparency * u_nodeOpacity);"},
        {false, kAOne, true, false, true, false, true, false, "vec4(finalColor.xyz * diffuseColor.w, diffuseColor.w);"},
        {false, kAOne, true, false, false, false, true, false,
         "vec4(finalColor.xyz * diffuseColor.w * u_transparency, diffuseColor.w * u_transparency);"},
        {false, kRGBZero, true, false, false, false, true, true,
         "vec4(finalColor.xyz * diffuseColor.w * (vec3(1.0,1.0,1.0) - transparentColor.xyz * u_transparency) * "
         "u_nodeOpacity, diffuseColor.w * (1.0 - luminance * u_transparency) * u_nodeOpacity);"},
        {false, kRGBZero, true, false, false, false, false, false,
         "vec4(finalColor.xyz * diffuseColor.w * u_nodeOpacity, diffuseColor.w * u_nodeOpacity);"},
        {true, kAOne, true, true, true, false, true, false,
         "vec4(finalColor.xyz, transparentColor.w * diffuseColor.w);"},
        {true, kAOne, false, true, true, false, true, false, "vec4(finalColor.xyz, transparentColor.w);"},
        {true, kAOne, true, true, false, false, true, false,
         "vec4(finalColor.xyz * u_transparency * diffuseColor.w, transparentColor.w * u_transparency * "
         "diffuseColor.w);"},
        {true, kAOne, false, true, false, false, true, false,
         "vec4(finalColor.xyz * u_transparency, transparentColor.w * u_transparency);"},
        {true, kAOne, true, false, true, false, true, false,
         "vec4(finalColor.xyz * transparentColor.w * diffuseColor.w, transparentColor.w * diffuseColor.w);"},
        {true, kAOne, false, false, true, false, true, false,
         "vec4(finalColor.xyz * transparentColor.w, transparentColor.w);"},
        {true, kAOne, true, false, false, false, true, false,
         "vec4(finalColor.xyz * transparentColor.w * u_transparency * diffuseColor.w, transparentColor.w * "
         "u_transparency * diffuseColor.w);"},
        {true, kAOne, false, false, false, false, true, false,
         "vec4(finalColor.xyz * transparentColor.w * u_transparency, transparentColor.w * u_transparency);"},
        {true, kRGBZero, false, false, true, false, true, true,
         "vec4(finalColor.xyz * u_nodeOpacity * (vec3(1.0,1.0,1.0) - transparentColor.xyz * "
         "u_transparency),u_nodeOpacity * (1.0 - luminance * u_transparency));"},
        {true, kRGBZero, true, true, false, false, true, true,
         "vec4(finalColor.xyz * u_nodeOpacity * diffuseColor.w * (vec3(1.0,1.0,1.0) - transparentColor.xyz * "
         "u_transparency),diffuseColor.w * u_nodeOpacity * (1.0 - luminance * u_transparency) * diffuseColor.w);"},
        {true, kRGBZero, true, false, true, false, true, true,
         "vec4(finalColor.xyz * u_nodeOpacity * (vec3(1.0,1.0,1.0) - transparentColor.xyz * "
         "u_transparency),diffuseColor.w * u_nodeOpacity * (1.0 - luminance * u_transparency) * diffuseColor.w);"},
        // A mode other than the two counts as RGB_ZERO with a transparent texture, as A_ONE without.
        {true, 2, false, false, true, false, true, true,
         "vec4(finalColor.xyz * u_nodeOpacity * (vec3(1.0,1.0,1.0) - transparentColor.xyz * "
         "u_transparency),u_nodeOpacity * (1.0 - luminance * u_transparency));"},
        {false, 2, true, true, false, false, true, false,
         "vec4(finalColor.xyz * u_transparency, diffuseColor.w * u_transparency );"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        Record r;
        // The transparency mode sits above bit 10 of the profile hash, next to the default 0x13.
        // Mode 2, for example, gives 0x1000 | 0x13 = 0x1013. The cast is needed because the shift
        // and the or are done in int.
        r.c().profileHash = uint16_t(0x13 | c.mode << 11);
        // A reference into the record, so the changes below act on the hash that the generator
        // reads.
        uint32_t& diffuse = r.c().effectSlotsHash[2];
        // diffuseColor.w only takes part in the output when the diffuse slot has a texture marked
        // as having alpha.
        if (c.diffuseAlpha) diffuse |= texture(kTVXTexture2D) | kTVXProgramHashPropertyTextureHasAlpha;
        if (c.premultiplied) diffuse |= kTVXProgramHashPropertyPremultiplied;
        uint32_t& transparent = r.c().effectSlotsHash[5];
        // The default transparent hash is adjusted rather than replaced, so its other bits stay as
        // the constructor set them. The texture step that follows enables the slot again, so a
        // transparent texture always counts as enabled.
        transparent = c.transparentColor ? (transparent | kEnabled) : (transparent & ~kEnabled);
        if (c.transparentTexture) transparent |= texture(kTVXTexture2D) | kEnabled;
        // Edge antialiasing and a transparent texture are never opaque; alpha below one neither.
        // A visible transparent colour in RGB_ZERO mode is never opaque either.
        const bool opaque =
            c.alphaOne && !c.edge && !c.transparentTexture && !(c.mode == kRGBZero && c.transparentColor);
        // The flags must agree with the other fields, since the generator takes them as given. Row
        // 1 has alpha one but also an antialiased edge, so it gets the alpha flag without the
        // opaque flag; row 5 has neither an edge nor a transparent colour and gets both.
        r.c().flags =
            uint8_t((c.alphaOne ? kTVXProgramHashCodeAlphaIsOne : 0) | (opaque ? kTVXProgramHashCodeOpaque : 0));
        if (c.edge) r.c().nodeHash |= 0x40;
        const std::string fragment = r.fragment();
        EXPECT_TRUE(has(fragment, std::string("  gl_FragColor =  ") + c.line + "\n")) << fragment;
        // The piece ends with the start of the output line, so luminance must be computed directly
        // before it. Comparing with the expected flag also catches a luminance line in rows that
        // should have none.
        EXPECT_EQ(has(fragment,
                      "  float luminance = (transparentColor.r * 0.212671) + (transparentColor.g * "
                      "0.715160) + (transparentColor.b * 0.072169);\n  gl_FragColor =  "),
                  c.luminance);
        // Only one output line may be written. The two spaces after the equals sign set it apart
        // from later lines that modify gl_FragColor.
        EXPECT_EQ(fragment.find("gl_FragColor =  "), fragment.rfind("gl_FragColor =  "));
    }
}

// Compares three lighting setups that hold the same kind of material but keep their light values
// in different places. A line is written only in the stage where the variable it assigns is
// declared.
TEST(CommonProfileGenerator, LinesThatWouldNameMissingLocalsAreLeftOut) {
    // Per-vertex shaded: neither shininess nor diffuseLight exist in the fragment shader.
    Record perVertex(kDefaultLit);
    // Without 0x10 the lighting is per vertex, so the fragment shader receives finished light
    // sums. The 0x40 bit asks for the clamp that the per-pixel case below shows as min().
    perVertex.c().profileHash = kTVXLightingModelBlinn | 0x40;  // avoid over-lighting
    perVertex.c().effectSlotsHash[3] = 0x080C;
    perVertex.c().effectSlotsHash[8] = texture(kTVXTexture2D) | kEnabled;
    perVertex.lights({0x01});
    const std::string vertexLit = perVertex.fragment();
    EXPECT_FALSE(has(vertexLit, "shininess ="));
    EXPECT_FALSE(has(vertexLit, "diffuseLight = min("));
    // Per-pixel: both are there.
    Record perPixel(kDefaultLit);
    perPixel.c().profileHash = kTVXLightingModelBlinn | 0x10 | 0x40;
    perPixel.c().effectSlotsHash[3] = 0x080C;
    perPixel.c().effectSlotsHash[8] = texture(kTVXTexture2D) | kEnabled;
    perPixel.lights({0x01});
    const std::string pixelLit = perPixel.fragment();
    // The texture value is inverted and scaled to 0..128, so a darker texel gives a tighter
    // highlight: 0.25 becomes 0.75 * 128 = 96.
    EXPECT_TRUE(has(pixelLit, "  shininess = (1.0 - texture2D(u_shininessTexture,v_shininessTexcoord).x) * 128.0;\n"));
    EXPECT_TRUE(has(pixelLit, "  diffuseLight = min(diffuseLight, 1.0);\n"));
    // Constant model: the light locals are declared late and without min().
    Record constant(kDefaultLit);
    constant.c().profileHash = kTVXLightingModelConstant | 0x40;
    constant.lights({0x01});
    const std::string constantLit = constant.fragment();
    EXPECT_FALSE(has(constantLit, "min("));
    // The name matches the per-vertex varying, but here it is a local set to white. The finalColor
    // expression can then stay the same while the directional light has no effect on the diffuse
    // term.
    EXPECT_TRUE(has(constantLit,
                    "  vec4 v_diffuseLight;\n  v_diffuseLight = vec4(1.0, 1.0, 1.0, 1.0);\n"
                    "  vec4 finalColor = ((v_diffuseLight * diffuseColor)+(u_ambientLightColor * "
                    "ambientColor));\n"));
}

// Combines a transformed diffuse texture, a cube map and a normal map, so that one run covers 2D
// and 3D coordinates with and without a texture matrix.
TEST(CommonProfileGenerator, TextureSlotsAndNormalMapping) {
    Record r(kDefaultLit);
    r.c().profileHash = kTVXLightingModelBlinn;  // per-pixel off, but the normal map forces it
    // The matrix bit makes the vertex shader pass the coordinate through u_diffuseTextureMatrix.
    // The emission and normal map coordinates lack the bit and are copied unchanged.
    r.c().effectSlotsHash[2] = 0x080C | texture(kTVXTexture2D) | kTVXProgramHashPropertyNeedsTextureMatrix;
    // A normal map needs the tangent frame in the fragment shader, so the tangent and binormal
    // become varyings besides the normal.
    r.c().effectSlotsHash[7] = texture(kTVXTexture2D) | kEnabled;
    r.c().effectSlotsHash[0] = texture(kTVXTextureCubeMap) | kEnabled;  // emission
    r.lights({0x01});
    std::string vertex, fragment;
    r.generate(&vertex, &fragment);
    for (const char* line :
         {"uniform mat4 u_diffuseTextureMatrix;\nattribute vec2 a_diffuseTexcoord;\nvarying vec2 v_diffuseTexcoord;\n",
          "attribute vec3 a_emissionTexcoord;\nvarying vec3 v_emissionTexcoord;\n",
          "attribute vec2 a_normalTexcoord;\nvarying vec2 v_normalTexcoord;\nattribute vec4 a_TexTangent;\n"
          "varying vec4 v_TexTangent;\nvarying vec3 v_TexBinormal;\n",
          "varying vec3 v_normal;\n",
          "  vec4 vecTangent_before_transform;\n"
          "  vecTangent_before_transform = vec4(a_TexTangent.xyz,1.0);\n",
          "  v_normalTexcoord = a_normalTexcoord;\n"
          "  vec3 vecTangent = normalize(vec3(u_normalMatrix * vecTangent_before_transform));\n"
          "  v_TexTangent = vec4(vecTangent,a_TexTangent.w);\n"
          "  v_TexBinormal = normalize( cross(normal4.xyz,vecTangent) );\n",
          "  v_diffuseTexcoord = vec2(u_diffuseTextureMatrix * vec4(a_diffuseTexcoord.xy,0.0,1.0));\n"
          "  v_emissionTexcoord = a_emissionTexcoord;\n"}) {
        EXPECT_TRUE(has(vertex, line)) << line << "\n--- in ---\n" << vertex;
    }
    // Proves that the normal map moved the lighting to the fragment shader although the profile
    // asked for per-vertex light.
    EXPECT_FALSE(has(vertex, "v_diffuseLight"));
    // Normal map texels are unpacked from 0..1 to -1..1, so a flat texel (0.5, 0.5, 1.0) becomes
    // (0, 0, 1). The matrix has tangent, binormal and normal as columns, so that vector gives back
    // the interpolated normal. bumpMatrix reads normal, so it has to be built before normal is
    // overwritten.
    for (const char* line :
         {"varying vec2 v_diffuseTexcoord;\nuniform sampler2D u_diffuseTexture;\nuniform vec4 u_diffuseColor;\n",
          "varying vec3 v_emissionTexcoord;\nuniform samplerCube u_emissionTexture;\nuniform vec4 u_emissionColor;\n",
          "varying vec2 v_normalTexcoord;\nuniform sampler2D u_normalTexture;\nvarying vec4 v_TexTangent;\n",
          "  mat3 bumpMatrix;\n  bumpMatrix = mat3(v_TexTangent.xyz,v_TexBinormal,normal);\n",
          "  diffuseColor = texture2D(u_diffuseTexture,v_diffuseTexcoord);\n",
          "  emissionColor = textureCube(u_emissionTexture,v_emissionTexcoord);\n",
          "  normal = normalize(-1.0 + texture2D(u_normalTexture,v_normalTexcoord).xyz * 2.0);\n"
          "  normal = normalize(bumpMatrix * normal);\n",
          // The diffuse texture modulates the ambient light too.
          "(diffuseLight * diffuseColor)+(u_ambientLightColor * ambientColor * diffuseColor)+emissionColor);\n"}) {
        EXPECT_TRUE(has(fragment, line)) << line << "\n--- in ---\n" << fragment;
    }
}

// Covers the per-vertex inputs that come from the node rather than the material, all selected
// through the low byte of the node hash.
TEST(CommonProfileGenerator, SkinningAndVertexData) {
    Record r(kDefaultLit);
    r.c().nodeHash |= 2 | 0x10 | 0x20;  // two influences, a lightmap, vertex colours
    r.lights({0x01});
    std::string vertex, fragment;
    r.generate(&vertex, &fragment);
    // Each joint takes three vec4 entries, so the 60 entries hold 20 joints.
    EXPECT_TRUE(has(vertex,
                    "uniform vec4 u_skinningJointMatrices[60];\nattribute vec4 a_skinningWeights;\n"
                    "attribute vec4 a_skinningJoints;\n"));
    // The position and normal sums start at zero because each influence adds its weighted share.
    // The bind-pose normal is kept in a separate local, as normal4 becomes the running sum.
    EXPECT_TRUE(has(vertex,
                    "  position_before_transform = vec4(0.);\n  vec3 originalNormal;\n"
                    "  originalNormal = a_normal.xyz;\n  normal4 = vec4(0.);\n"));
    // The influence loop is unrolled into one block per joint. The attribute value is used
    // directly as the index of the first of three entries, so it has to be counted in vec4 steps:
    // with packed joints the second one is 3. The stored rows become matrix columns, which is why
    // the vector stands on the left of the multiplication.
    for (int k = 0; k < 2; ++k) {
        const std::string kk = std::to_string(k);
        EXPECT_TRUE(has(vertex, "  {\n    int idx = int(a_skinningJoints[" + kk +
                                    "]);\n    mat4 jointMatrix = mat4(u_skinningJointMatrices[idx], "
                                    "u_skinningJointMatrices[idx+1], u_skinningJointMatrices[idx+2], vec4(0., 0., "
                                    "0., 1.));\n    position_before_transform += a_position * jointMatrix  * "
                                    "a_skinningWeights[" +
                                    kk +
                                    "];\n    normal4 += vec4(originalNormal * "
                                    "mat3(vec3(jointMatrix[0]),vec3(jointMatrix[1]),vec3(jointMatrix[2])) * "
                                    "a_skinningWeights[" +
                                    kk + "], 1.0);\n  }\n"))
            << vertex;
    }
    // Two influences must stop at index 1, even though the attribute is a vec4 with room for four.
    EXPECT_FALSE(has(vertex, "a_skinningJoints[2]"));
    EXPECT_TRUE(has(vertex, "  v_vertexColor = a_vertexColor;\n"));
    EXPECT_TRUE(has(vertex, "  v_lightmapTexcoord = a_lightmapTexcoord;\n"));
    EXPECT_TRUE(has(fragment, "varying vec2 v_lightmapTexcoord;\nuniform sampler2D u_lightmapTexture;\n"));
    // The lightmap and the vertex colour multiply the material colours instead of adding a light.
    // The vertex colour also affects the ambient colour.
    EXPECT_TRUE(has(fragment, "  diffuseColor *= texture2D(u_lightmapTexture,v_lightmapTexcoord);\n"));
    EXPECT_TRUE(has(fragment, "  diffuseColor *=  v_vertexColor;\n  ambientColor *=  v_vertexColor;\n"));
}

// Covers the two places where the reflected vector can be computed and the two map types. Sphere
// maps turn it into a 2D coordinate, while cube maps rotate it with the camera matrix and keep
// three components.
TEST(CommonProfileGenerator, Reflections) {
    struct Case {
        const char* what;
        uint16_t profile;
        uint32_t type;
        bool matrix;
        std::vector<std::string> vertex, fragment;
    };
    // The vector passes through u_cameraMatrix with w = 0, so only the rotation acts on it and the
    // camera position does not shift the direction. In the sphere map case y is negated, and 0.5
    // moves the centre of the map to the middle of the texture. These records have no lights, yet
    // the normal is still sent because the reflection needs it.
    const std::vector<Case> cases = {
        {"per-vertex sphere map",
         kTVXLightingModelBlinn,
         kTVXTexture2D,
         false,
         {"varying vec2 v_reflectiveTexcoord;\n", "varying vec3 v_normal;\n",
          "  vec3 reflectedVector;\n  reflectedVector = reflect( normalize(v_position.xyz), normalize(v_normal.xyz));\n"
          "  vec2 reflectedVector2D;\n",
          "  reflectedVector2D = (vec2(reflectedVector.x,-reflectedVector.y) / m) + 0.5;\n"
          "  v_reflectiveTexcoord = reflectedVector2D;\n"},
         {"uniform sampler2D u_reflectiveTexture;\nuniform vec4 u_reflectiveColor;\n",
          "  reflectiveColor = texture2D(u_reflectiveTexture,v_reflectiveTexcoord);\n",
          "  finalColor.rgb += reflectiveColor.rgb;\n"}},
        {"per-vertex cube map",
         kTVXLightingModelBlinn,
         kTVXTextureCubeMap,
         false,
         {"uniform mat4 u_cameraMatrix;\n",
          "  v_reflectiveTexcoord = reflect( normalize(v_position.xyz), normalize(v_normal.xyz));\n"
          "  v_reflectiveTexcoord = normalize(vec3(u_cameraMatrix * vec4(v_reflectiveTexcoord, 0)));\n"},
         {"uniform samplerCube u_reflectiveTexture;\n"}},
        {"per-pixel sphere map with a matrix",
         kTVXLightingModelBlinn | 0x10,
         kTVXTexture2D,
         true,
         {"varying vec3 v_normal;\n"},
         {"uniform mat4 u_reflectiveTextureMatrix;\n",
          "  vec4 reflectiveColor;\n  vec3 reflectedVector = reflect( normalize(v_position.xyz), v_normal);\n",
          "  reflectiveColor = texture2D(u_reflectiveTexture,vec2(u_reflectiveTextureMatrix * "
          "vec4((vec2(reflectedVector.x,-reflectedVector.y) / m) + 0.5,0.0,1.0))) ;\n"}},
        {"per-pixel cube map",
         kTVXLightingModelBlinn | 0x10,
         kTVXTextureCubeMap,
         false,
         {},
         {"uniform mat4 u_cameraMatrix;\n",
          "  reflectedVector = normalize(vec3(u_cameraMatrix * vec4(reflectedVector, 0)));\n"
          "  reflectiveColor = textureCube(u_reflectiveTexture,reflectedVector.xyz) ;\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        r.c().profileHash = c.profile;
        // Replaces the whole slot hash rather than adding to the default, so just the texture, its
        // type, the enabled bit and the optional matrix bit are set.
        r.c().effectSlotsHash[4] =
            texture(c.type) | kEnabled | (c.matrix ? uint32_t(kTVXProgramHashPropertyNeedsTextureMatrix) : 0u);
        std::string vertex, fragment;
        r.generate(&vertex, &fragment);
        for (const std::string& p : c.vertex) EXPECT_TRUE(has(vertex, p)) << p << "\n--- in ---\n" << vertex;
        for (const std::string& p : c.fragment) EXPECT_TRUE(has(fragment, p)) << p << "\n--- in ---\n" << fragment;
    }
}

TEST(CommonProfileGenerator, TextureTypeWithoutSamplerFails) {
    // As in the unknown light test, the log is examined only in the run where the helper returns
    // false.
    if (ranInChildProcess("TVXEnableLogging=1")) return;
    Record r;
    // Type 7 has no texture fetch function, so unlike an unknown light, which is only skipped, it
    // makes the whole generation fail.
    r.c().effectSlotsHash[2] = 0x080C | texture(7);
    EngineLog log;
    bool ok = true;
    std::string fragment;
    r.generate(nullptr, &fragment, &ok);
    EXPECT_FALSE(ok);
    // Counted before the create call below, so the number covers a single generation.
    EXPECT_EQ(log.countContaining("__CopyRfStringForTextureFetch: not handled textureType:7"), 1u);
    // A failed generation must also reach the caller of the create function, as a null program
    // rather than one with incomplete shaders.
    EXPECT_EQ(TVXCommonProfileProgramCreateWithHashCode(r.r.get()), nullptr);
}

namespace {
// The callbacks capture nothing, so the one that reports a created program needs a place outside
// the test function to write to.
std::vector<std::string> hookCalls;
}

TEST(CommonProfileGenerator, ModifierHooksAndCreatedProgram) {
    Ref<TVXProgramTreeModifier> modifier = TVXProgramTreeModifierCreate();
    TVXProgramTreeModifierCallbacks callbacks{};
    // The hook runs twice per shader: with false right after main opens and with true just before
    // it closes. The text is passed without indentation, and the expected output shows the
    // formatter adding it.
    callbacks.vertexHook = [](TVXProgramTreeModifier*, TVXGLSLCodeFormatter* f, bool stage) {
        TVXGLSLCodeFormatterAppendCode(f, stage ? "// vertex end\n" : "// vertex start\n");
    };
    callbacks.fragmentHook = [](TVXProgramTreeModifier*, TVXGLSLCodeFormatter* f, bool stage) {
        TVXGLSLCodeFormatterAppendCode(f, stage ? "// fragment end\n" : "// fragment start\n");
    };
    callbacks.programCreated = [](TVXProgramTreeModifier*, TVXFXGLSLProgram* program) {
        // The profile is read inside the callback, so it must already be set by the time the
        // program is announced.
        hookCalls.push_back(TVXFXProgramGetProfile(TVXObjectCast<TVXFXProgram>(program)) == kTVXFXProfileCommon
                                ? "created common"
                                : "created other");
    };
    TVXProgramTreeModifierSetCallbacks(modifier.get(), &callbacks);
    Record r;
    // The record gets a reference of its own through TVXRetain, beside the one that the local Ref
    // holds.
    r.r->modifier = TVXRetain(modifier.get());
    std::string vertex, fragment;
    r.generate(&vertex, &fragment);
    EXPECT_TRUE(has(vertex, "void main(){\n  // vertex start\n  vec4 position_before_transform;\n"));
    EXPECT_TRUE(has(vertex, "  gl_Position = u_mvpMatrix * position_before_transform;\n  // vertex end\n}\n"));
    EXPECT_TRUE(has(fragment, "void main(){\n  // fragment start\n  vec4 diffuseColor;\n"));
    // The end hook comes after the output line, which lets a modifier change gl_FragColor once it
    // has its final value.
    EXPECT_TRUE(has(fragment, "  gl_FragColor =  vec4(finalColor.xyz,1.0);\n  // fragment end\n}\n"));

    // Clearing here limits the check to the create call and also keeps entries from an earlier
    // repetition of the test out of it.
    hookCalls.clear();
    Ref<TVXFXGLSLProgram> program = TVXCommonProfileProgramCreateWithHashCode(r.r.get());
    ASSERT_NE(program, nullptr);
    // Comparing the whole list proves that the callback ran exactly once, and with a common
    // profile program.
    EXPECT_EQ(hookCalls, std::vector<std::string>{"created common"});
    // The program has to carry the common profile's own name tables, because names are resolved to
    // indexes through them.
    EXPECT_EQ(program->uniformNamesToIndexes, TVXCommonProfileGetUniformIndexes());
    EXPECT_EQ(program->attributeNamesToIndexes, TVXCommonProfileGetAttributeIndexes());
    // The stored source contains the hook text, so creating a program runs the same modifier hooks
    // as generating the sources directly.
    EXPECT_TRUE(
        has(*RfStringGetText(TVXFXShaderGetSource(TVXFXGLSLProgramGetShader(program.get(), kTVXFXShaderStageVertex))),
            "// vertex start"));
}

}  // namespace generator_test
