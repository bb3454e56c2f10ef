/*
 * Turns the hash code of a renderer element into the GLSL text of a vertex and a fragment shader,
 * and those into a common-profile program. The bits are decoded once into a Generator, and both
 * shaders are written from the same flags, which is what keeps their varyings and uniforms in
 * step. They share one formatter, so the vertex text has to be copied out before the fragment
 * shader begins. The fragment side fetches the slot colours, sums them into finalColor and ends
 * with one gl_FragColor line chosen by transparency. An unsupported texture type does not stop the
 * writing; it is remembered and turns the result into a failure at the end.
 */
#include "engine/fx/TVXCommonProfileProgramGenerator.h"

#include <string>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXSkin.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/fx/TVXCommonProfileLighting.h"
#include "engine/fx/TVXCommonProfileProgramIndexes.h"

namespace {

// These numbers index both effectSlotsHash and kPropertyNames, so the order here, the order of the
// names and the layout of the hash belong together.
enum : uint32_t {
    kEmission = 0,
    kAmbient = 1,
    kDiffuse = 2,
    kSpecular = 3,
    kReflective = 4,
    kTransparent = 5,
    kFilter = 6,
    kNormal = 7,
    kShininess = 8,
};

// The names become parts of GLSL identifiers such as u_diffuseTexture or v_normalTexcoord, so
// changing one renames attributes, varyings and uniforms in both shaders.
constexpr const char* kPropertyNames[] = {"emission",    "ambient", "diffuse", "specular", "reflective",
                                          "transparent", "filter",  "normal",  "shininess"};

// Used by the distance attenuation of the light code. Both shaders get it, since lighting may run
// in either.
constexpr std::string_view kLerpStep =
    "float lerpstep(float a, float min, float max) {return clamp((a-min)/(max-min), 0.0, 1.0);}\n";
// Must come before anything but comments and other directives, or the compiler refuses the shader.
constexpr std::string_view kDerivativesExtension = "#extension GL_OES_standard_derivatives : enable\n";

// Everything the steps below decide from the hash code, worked out once.
struct Generator {
    // Raw pointers that the Generator neither retains nor releases; they have to outlive it.
    TVXRendererElementProgramHashCode* record;
    TVXGLSLCodeFormatter* f;
    TVXProgramTreeModifier* modifier;
    uint32_t profile, node, model;
    // `lit` needs a lighting model and at least one light, `shaded` also excludes the constant
    // model, and `regular` means neither the normals nor the depth pass.
    bool lit, shaded, normalsPass, depthPass, regular;
    // perPixel is also set for the normals and depth passes, so it does not prove that lighting
    // runs in the fragment shader; the code tests `shaded && perPixel` where it needs the light
    // locals.
    bool normalMapped, reflectiveTextured, transparentTextured, perPixel, needsNormal;
    bool lockedAmbient, doubleSided, avoidOverLighting, normalizeNormals, linearDepth;
    uint32_t transparencyMode, skinInfluences;
    bool lightmap, vertexColor, edgeAA, edgeDebug, opaque, alphaIsOne;
    // Once set it stays set: the helpers go on writing text so that no step has to handle an
    // error, and the result is judged after both shaders.
    bool failed = false;

    uint32_t hash(uint32_t p) const { return record->cache.effectSlotsHash[p]; }
    bool enabled(uint32_t p) const { return (hash(p) & kTVXProgramHashPropertyEnabled) != 0; }
    bool textured(uint32_t p) const { return (hash(p) & kTVXProgramHashPropertyHasTexture) != 0; }
    uint32_t textureType(uint32_t p) const { return (hash(p) >> kTVXProgramHashPropertyTextureTypeShift) & 0xF; }
    bool matrix(uint32_t p) const { return (hash(p) & kTVXProgramHashPropertyNeedsTextureMatrix) != 0; }

    // Fills the property's name into the first %s: "u_%sTexture" with kDiffuse gives
    // u_diffuseTexture. The format must contain %s, because std::string::replace throws when find
    // has come back empty-handed.
    static std::string name(const char* format, uint32_t p) {
        std::string s(format);
        s.replace(s.find("%s"), 2, kPropertyNames[p]);
        return s;
    }

    // The type has as many components as the sampler function reads: one for 1-D, two for 2-D and
    // rectangle, three for 3-D and cube textures. An unknown type marks the generation as failed
    // and yields vec2 so that writing can continue.
    TVXBaseType varyingType(uint32_t p) {
        switch (textureType(p)) {
            case kTVXTexture1D: return kTVXBaseTypeFloat;
            case kTVXTexture2D:
            case kTVXTextureRectangle: return kTVXBaseTypeVector2;
            case kTVXTexture3D:
            case kTVXTextureCubeMap: return kTVXBaseTypeVector3;
            default: failed = true; return kTVXBaseTypeVector2;
        }
    }

    // The table is indexed by the texture type itself, so its entries have to follow the numbering
    // of the type constants. For a 2-D diffuse texture the result is
    // texture2D(u_diffuseTexture,v_diffuseTexcoord); an unknown type gives a call without a
    // function name and sets `failed`.
    std::string fetch(std::string_view sampler, std::string_view coordinates, uint32_t type) {
        static constexpr const char* kFunctions[] = {"",          "texture1D",     "texture2D",
                                                     "texture3D", "texture2DRect", "textureCube"};
        std::string function;
        if (type >= kTVXTexture1D && type <= kTVXTextureCubeMap) {
            function = kFunctions[type];
        } else {
            TVX_LOG_WARNING("__CopyRfStringForTextureFetch: not handled textureType:%d", int(type));
            failed = true;
        }
        return KsFormat("%@(%@,%@)", function, sampler, coordinates);
    }

    void code(std::string_view text) { TVXGLSLCodeFormatterAppendCode(f, text); }
    template <class... Args>
    void code(std::string_view format, const Args&... args) {
        TVXGLSLCodeFormatterAppendCode(f, format, args...);
    }
    void declaration(std::string_view text) { TVXGLSLCodeFormatterAppendDeclaration(f, text); }
    void local(std::string_view n, TVXBaseType t) { TVXGLSLCodeFormatterDeclareLocal(f, n, t, 0); }
    void uniform(std::string_view n, TVXBaseType t) { TVXGLSLCodeFormatterDeclareUniform(f, n, t, 0); }
    void attribute(std::string_view n, TVXBaseType t) { TVXGLSLCodeFormatterDeclareAttribute(f, n, t, 0); }
    void varying(std::string_view n, TVXBaseType t) { TVXGLSLCodeFormatterDeclareVarying(f, n, t, 0); }

    // Lets the modifier add its own text. `fragment` picks the callback; `stage` is false between
    // the declarations and the body and true after the shader's final output has been written.
    void hook(bool fragment, bool stage) {
        if (!modifier) return;
        TVXProgramTreeModifierCallbacks* callbacks = TVXProgramTreeModifierGetCallbacks(modifier);
        if (auto h = fragment ? callbacks->fragmentHook : callbacks->vertexHook) h(modifier, f, stage);
    }

    // --- texture slots -----------------------------------------------------------------------------------

    bool slotPresent(uint32_t p) const { return p <= kShininess && textured(p) && enabled(p); }

    // Vertex-side half of a texture slot. A slot that is disabled or has no texture declares
    // nothing, and updateVarying makes the same test, so it never writes a varying that was not
    // declared here.
    void declareSlot(uint32_t p) {
        if (!slotPresent(p)) return;
        if (matrix(p)) uniform(name("u_%sTextureMatrix", p), kTVXBaseTypeMatrix4x4);
        // The coordinates arrive with as many components as the texture reads, so that the
        // plain copy into the varying type-checks for 1-D, 3-D and cube textures too.
        const TVXBaseType coordinates = varyingType(p);
        // Reflection coordinates are computed from the view vector and the normal, so the mesh
        // supplies no attribute for them.
        if (p != kReflective) attribute(name("a_%sTexcoord", p), coordinates);
        varying(name("v_%sTexcoord", p), coordinates);
        // A normal map needs the tangent frame as well, to bring its texels from tangent space
        // into eye space.
        if (p == kNormal) {
            attribute("a_TexTangent", kTVXBaseTypeVector4);
            varying("v_TexTangent", kTVXBaseTypeVector4);
            varying("v_TexBinormal", kTVXBaseTypeVector3);
        }
    }

    // Without a source the mesh's own coordinates are used; the reflective slot passes the name of
    // a computed local instead. A texture matrix is applied to (x, y, 0, 1), so its translation
    // takes effect.
    void updateVarying(uint32_t p, std::string source = {}) {
        if (!slotPresent(p)) return;
        if (source.empty()) source = name("a_%sTexcoord", p);
        if (matrix(p))
            code("%@ = vec2(%@ * vec4(%@.xy,0.0,1.0));\n", name("v_%sTexcoord", p), name("u_%sTextureMatrix", p),
                 source);
        else
            code("%@ = %@;\n", name("v_%sTexcoord", p), source);
    }

    // Fragment-side half of a slot. The flags leave out what a slot does not use: shininess and
    // normal maps have no colour uniform, and per-pixel reflections compute their coordinates and
    // need no varying.
    void declareFragmentSlot(uint32_t p, bool withColor, bool withVarying) {
        if (p > kShininess || !enabled(p)) return;
        if (textured(p)) {
            if (withVarying) varying(name("v_%sTexcoord", p), varyingType(p));
            const uint32_t type = textureType(p);
            if (type >= kTVXTexture1D && type <= kTVXTextureCubeMap)
                TVXGLSLCodeFormatterDeclareTextureUniform(f, name("u_%sTexture", p), type);
            else
                failed = true;
        }
        if (withColor) uniform(name("u_%sColor", p), kTVXBaseTypeVector4);
    }

    // Declares the local "<name>Color" and fills it from the texture or, without one, from the
    // colour uniform. The result tells whether the local exists, so later text may name it only
    // after true. It is called once per slot, since it declares the variable.
    bool fetchSlot(uint32_t p) {
        if (p > kShininess || !enabled(p)) return false;
        const std::string color = name("%sColor", p);
        local(color, kTVXBaseTypeVector4);
        if (textured(p))
            code("%@ = %@;\n", color, fetch(name("u_%sTexture", p), name("v_%sTexcoord", p), textureType(p)));
        else
            code("%@ = %@;\n", color, name("u_%sColor", p));
        return true;
    }

    // --- the shaders ---------------------------------------------------------------------------------------

    void vertexShader();
    void fragmentShader();
    void colourSum(const std::string& shadingNormal, bool transparentFetched);
    void outputLine(bool transparentFetched);
};

// Writes the declarations, the modifier's opening text, then the body in order of dependence:
// skinned position and normal, their eye-space forms, texture coordinates, lighting, and
// gl_Position.
void Generator::vertexShader() {
    TVXGLSLCodeFormatterBeginShader(f);
    declaration(kLerpStep);
    if (skinInfluences > 0) {
        // Each joint takes three vec4 rows; the fourth row is the constant (0, 0, 0, 1) and is
        // added in the shader.
        TVXGLSLCodeFormatterDeclareUniformArray(f, "u_skinningJointMatrices", kTVXBaseTypeVector4, 0,
                                                3 * kTVXSkinJointsInGeneratedPrograms);
        attribute("a_skinningWeights", kTVXBaseTypeVector4);
        attribute("a_skinningJoints", kTVXBaseTypeVector4);
    }
    uniform("u_mvMatrix", kTVXBaseTypeMatrix4x4);
    uniform("u_mvpMatrix", kTVXBaseTypeMatrix4x4);
    attribute("a_position", kTVXBaseTypeVector4);
    if (vertexColor) {
        attribute("a_vertexColor", kTVXBaseTypeVector4);
        varying("v_vertexColor", kTVXBaseTypeVector4);
    }
    if (edgeAA) {
        attribute("a_edgeAntialiasing", kTVXBaseTypeVector2);
        varying("v_edgeAntialiasing", kTVXBaseTypeVector2);
    }
    if (regular) varying("v_position", kTVXBaseTypeVector4);
    if (depthPass) varying("v_interpolatedZ", kTVXBaseTypeFloat);
    if (needsNormal) {
        attribute("a_normal", kTVXBaseTypeVector3);
        if (perPixel || reflectiveTextured) varying("v_normal", kTVXBaseTypeVector3);
        uniform("u_normalMatrix", kTVXBaseTypeMatrix4x4);
    }
    for (uint32_t p : {kDiffuse, kEmission, kFilter, kTransparent}) declareSlot(p);
    // Per-pixel programs work out the reflection in the fragment shader, from the interpolated or
    // bumped normal, and need no coordinates from here.
    if (!perPixel) declareSlot(kReflective);
    if (lightmap) {
        attribute("a_lightmapTexcoord", kTVXBaseTypeVector2);
        varying("v_lightmapTexcoord", kTVXBaseTypeVector2);
    }
    if (lit) {
        if (model == kTVXLightingModelConstant) {
            declareSlot(kAmbient);
        } else {
            // With locked ambient the diffuse colour takes the place of the ambient one, so the
            // ambient slot is neither declared nor fetched.
            if (!lockedAmbient) declareSlot(kAmbient);
            declareSlot(kSpecular);
            if (enabled(kSpecular)) declareSlot(kShininess);
            declareSlot(kNormal);
            // With per-vertex lighting the light structures belong to this shader, and just the
            // two sums travel on as varyings.
            if (!perPixel) {
                if (enabled(kDiffuse)) varying("v_diffuseLight", kTVXBaseTypeVector4);
                if (enabled(kSpecular)) {
                    varying("v_specularLight", kTVXBaseTypeVector4);
                    uniform("u_materialShininess", kTVXBaseTypeFloat);
                }
                TVXCommonProfileAppendLightDefines(f, record);
                TVXCommonProfileAppendLightStructures(f, record);
            }
        }
    }
    hook(false, false);
    if (shaded && !perPixel) TVXCommonProfileAppendLightLocals(f, record);
    if (normalsPass || depthPass) local("v_position", kTVXBaseTypeVector4);
    local("position_before_transform", kTVXBaseTypeVector4);
    if (needsNormal) local("normal4", kTVXBaseTypeVector4);
    const bool tangent = normalMapped && shaded;
    if (skinInfluences > 0) {
        // The influences are added up below, so the sums start from zero.
        code("%@ = vec4(0.);\n", "position_before_transform");
        if (needsNormal) {
            local("originalNormal", kTVXBaseTypeVector3);
            code("%@ = %@.xyz;\n", "originalNormal", "a_normal");
            code("%@ = vec4(0.);\n", "normal4");
        }
        if (tangent) {
            local("originalTangent", kTVXBaseTypeVector4);
            local("vecTangent_before_transform", kTVXBaseTypeVector4);
            // The w of 0 keeps a joint's translation out of the tangent. The sum therefore gets no
            // w from the influences and keeps the 1 it starts with, the same w as in the unskinned
            // case.
            code("%@ = vec4(%@.xyz,0.0);\n", "originalTangent", "a_TexTangent");
            code("%@ = vec4(0.,0.,0.,1.);\n", "vecTangent_before_transform");
        }
        for (uint32_t k = 0; k < skinInfluences; ++k) {
            TVXGLSLCodeFormatterOpenBlock(f);
            // The attribute's value is used directly as the index of the joint's first row, so it
            // has to be three times the joint number: joint 5 is addressed as 15.
            code("int idx = int(%@[%d]);\n", "a_skinningJoints", int(k));
            // The mat4 constructor takes columns, so the stored rows end up as columns. That is
            // why vectors stand on the left of jointMatrix in the products below; swapping the
            // operands would apply the transpose.
            code("mat4 jointMatrix = mat4(%@[idx], %@[idx+1], %@[idx+2], vec4(0., 0., 0., 1.));\n",
                 "u_skinningJointMatrices", "u_skinningJointMatrices", "u_skinningJointMatrices");
            // The weights have to add up to 1, or the position's w drifts away from 1 and the
            // point is scaled: weights 0.75 and 0.25 give w = 1 for a vertex with w = 1.
            code("%@ += %@ * jointMatrix  * %@[%d];\n", "position_before_transform", "a_position", "a_skinningWeights",
                 int(k));
            // Just the 3x3 part of the joint applies to a normal, because a direction must not be
            // moved by the translation.
            if (needsNormal)
                code(
                    "%@ += vec4(%@ * mat3(vec3(jointMatrix[0]),vec3(jointMatrix[1]),vec3(jointMatrix[2])) * "
                    "%@[%d], 1.0);\n",
                    "normal4", "originalNormal", "a_skinningWeights", int(k));
            if (tangent)
                code("%@ += %@ * jointMatrix * %@[%d];\n", "vecTangent_before_transform", "originalTangent",
                     "a_skinningWeights", int(k));
            TVXGLSLCodeFormatterCloseBlock(f);
        }
    } else {
        code("%@ = %@;\n", "position_before_transform", "a_position");
        if (needsNormal) {
            code("%@ = vec4(%@.xyz,1.0);\n", "normal4", "a_normal");
            if (tangent) {
                local("vecTangent_before_transform", kTVXBaseTypeVector4);
                code("%@ = vec4(%@.xyz,1.0);\n", "vecTangent_before_transform", "a_TexTangent");
            }
        }
    }
    // The eye-space position, used for the direction to lights and viewer. It is written before
    // the reflection and light code that read it.
    if (regular) code("%@ = %@ * %@;\n", "v_position", "u_mvMatrix", "position_before_transform");
    if (depthPass) code("v_interpolatedZ = (%@ * %@).z;\n", "u_mvMatrix", "position_before_transform");
    if (needsNormal) {
        if (normalsPass) {
            code("%@ = vec3(%@ * %@);\n", "v_normal", "u_normalMatrix", "normal4");
        } else {
            // Transformed in place, so that v_normal, the lighting normal and the binormal further
            // down all start from the eye-space normal.
            code("%@ = %@ * %@;\n", "normal4", "u_normalMatrix", "normal4");
            if (perPixel || reflectiveTextured) code("%@ = vec3(%@);\n", "v_normal", "normal4");
            if (!perPixel) {
                // The light code reads a variable called `normal`; here it is this local, in
                // per-pixel programs the one declared by the fragment shader.
                local("normal", kTVXBaseTypeVector3);
                code("%@ = normalize(%@.xyz);\n", "normal", "normal4");
            }
        }
    }
    if (lit) {
        if (model == kTVXLightingModelConstant) {
            updateVarying(kAmbient);
        } else {
            if (!lockedAmbient) updateVarying(kAmbient);
            updateVarying(kSpecular);
            if (enabled(kSpecular)) updateVarying(kShininess);
            if (normalMapped) {
                updateVarying(kNormal);
                code("vec3 vecTangent = normalize(vec3(%@ * %@));\n", "u_normalMatrix", "vecTangent_before_transform");
                code("%@ = vec4(vecTangent,a_TexTangent.w);\n", "v_TexTangent");
                // Both factors are in eye space by now. Normalizing makes up for a normal and
                // tangent that are not exactly perpendicular or of unit length.
                code("%@ = normalize( cross(%@.xyz,vecTangent) );\n", "v_TexBinormal", "normal4");
            }
        }
    }
    if (vertexColor) code("%@ = %@;\n", "v_vertexColor", "a_vertexColor");
    if (edgeAA) code("%@ = %@;\n", "v_edgeAntialiasing", "a_edgeAntialiasing");
    for (uint32_t p : {kDiffuse, kEmission, kFilter, kTransparent}) updateVarying(p);
    if (!perPixel && reflectiveTextured) {
        if (textureType(kReflective) == kTVXTextureCubeMap) {
            uniform("u_cameraMatrix", kTVXBaseTypeMatrix4x4);
            // v_position runs from the eye to the vertex, which is the incoming direction reflect
            // expects. The next line takes the result out of eye space; its w of 0 leaves the
            // camera's translation out.
            code("v_reflectiveTexcoord = reflect( normalize(%@.xyz), normalize(%@.xyz));\n", "v_position", "v_normal");
            code("v_reflectiveTexcoord = normalize(vec3(%@ * vec4(v_reflectiveTexcoord, 0)));\n", "u_cameraMatrix");
        } else {
            // Other textures are read as a sphere map. A reflection straight back at the viewer,
            // (0, 0, 1), gives m = 2 * sqrt(4) = 4 and the centre (0.5, 0.5); (1, 0, 0) gives m =
            // 2.83 and x = 0.85.
            local("reflectedVector", kTVXBaseTypeVector3);
            code("reflectedVector = reflect( normalize(%@.xyz), normalize(%@.xyz));\n", "v_position", "v_normal");
            local("reflectedVector2D", kTVXBaseTypeVector2);
            code(
                "float m = 2.0 * sqrt( reflectedVector.x*reflectedVector.x + "
                "reflectedVector.y*reflectedVector.y + (reflectedVector.z+1.0)*(reflectedVector.z+1.0));\n");
            code("reflectedVector2D = (vec2(reflectedVector.x,-reflectedVector.y) / m) + 0.5;\n");
            updateVarying(kReflective, "reflectedVector2D");
        }
    }
    if (lightmap) code("%@ = %@;\n", "v_lightmapTexcoord", "a_lightmapTexcoord");
    // Lighting comes after `normal` and v_position have their values. The sums are then copied to
    // varyings, because locals do not reach the fragment shader.
    if (shaded && !perPixel) {
        TVXCommonProfileAppendLightCode(f, record);
        if (enabled(kDiffuse)) code("%@ = diffuseLight;\n", "v_diffuseLight");
        if (enabled(kSpecular)) code("%@ = specularLight;\n", "v_specularLight");
    }
    // Uses the skinned position but not v_position, as the combined matrix already contains the
    // model-view step.
    code("gl_Position = %@ * %@;\n", "u_mvpMatrix", "position_before_transform");
    hook(false, true);
    TVXGLSLCodeFormatterEndShader(f);
}

// Mirrors the vertex shader's conditions for the varyings, then writes the body. The normals pass
// ends with its own output; the other programs go through colourSum and outputLine.
void Generator::fragmentShader() {
    TVXGLSLCodeFormatterBeginShader(f);
    declaration(kLerpStep);
    if (doubleSided) uniform("u_orientationPreserved", kTVXBaseTypeFloat);
    if (!opaque) uniform("u_transparency", kTVXBaseTypeFloat);
    if (transparencyMode == kTVXTransparencyModeRGBZero) uniform("u_nodeOpacity", kTVXBaseTypeFloat);
    if (regular) varying("v_position", kTVXBaseTypeVector4);
    if (needsNormal) varying("v_normal", kTVXBaseTypeVector3);
    if (depthPass) {
        varying("v_interpolatedZ", kTVXBaseTypeFloat);
        uniform("u_zRange", kTVXBaseTypeFloat);
    }
    // TVXSquareImage measures the distance to the edges in pixels by dividing by fwidth, and the
    // lower bound of 1e-6 prevents a division by zero. With a factor of 0.5, a fragment on one
    // edge and far from the other gets 0.5, and half a pixel further in it gets 1.
    if (edgeAA) {
        varying("v_edgeAntialiasing", kTVXBaseTypeVector2);
        uniform("u_edgeAntialiasingFactor", kTVXBaseTypeFloat);
        // The extension line itself goes first in the text (see the sources below).
        declaration(
            "float TVXSquareImage (vec2 uv) {\n\tvec2 d, w, s;\n\tw = max (fwidth (uv), 1e-6);\t\n\ts = "
            "clamp ((w * u_edgeAntialiasingFactor + uv)  / w, 0., 1.);\n\tfloat l = s.x * "
            "s.y;\n\n\treturn l;\n}\n");
    }
    for (uint32_t p : {kDiffuse, kEmission, kFilter, kTransparent}) declareFragmentSlot(p, true, true);
    // Per-pixel reflections need just the sampler from this call, hence both flags are off for
    // them.
    declareFragmentSlot(kReflective, !perPixel, !perPixel);
    if (lit) {
        if (model == kTVXLightingModelConstant) {
            declareFragmentSlot(kAmbient, true, true);
        } else {
            if (!lockedAmbient) declareFragmentSlot(kAmbient, true, true);
            declareFragmentSlot(kSpecular, true, true);
            // A shininess texture matters only to the specular term; without one the exponent
            // comes from u_materialShininess.
            if (enabled(kSpecular)) declareFragmentSlot(kShininess, false, true);
            declareFragmentSlot(kNormal, false, true);
            if (normalMapped) {
                varying("v_TexTangent", kTVXBaseTypeVector4);
                varying("v_TexBinormal", kTVXBaseTypeVector3);
            }
            if (perPixel) {
                if (enabled(kSpecular)) uniform("u_materialShininess", kTVXBaseTypeFloat);
                TVXCommonProfileAppendLightDefines(f, record);
                TVXCommonProfileAppendLightStructures(f, record);
            } else {
                if (enabled(kDiffuse)) varying("v_diffuseLight", kTVXBaseTypeVector4);
                if (enabled(kSpecular)) varying("v_specularLight", kTVXBaseTypeVector4);
            }
        }
    }
    if (lightmap) {
        varying("v_lightmapTexcoord", kTVXBaseTypeVector2);
        TVXGLSLCodeFormatterDeclareTextureUniform(f, "u_lightmapTexture", kTVXTexture2D);
    }
    hook(true, false);
    if (vertexColor) varying("v_vertexColor", kTVXBaseTypeVector4);
    // The name of the normal that the reflection code should use. It changes to the local when
    // per-pixel shading has a normalized and possibly bumped one.
    std::string shadingNormal = "v_normal";
    if (shaded && perPixel) {
        TVXCommonProfileAppendLightLocals(f, record);
        local("normal", kTVXBaseTypeVector3);
        code("%@ = normalize(%@);\n", "normal", "v_normal");
        // gl_FrontFacing becomes +1 or -1, so back faces are lit with the opposite normal.
        // u_orientationPreserved multiplies that sign, which lets a mirroring transform be
        // cancelled out.
        if (doubleSided)
            code("%@ *= %@ * ((float(gl_FrontFacing) * 2.0) - 1.0);\n", "normal", "u_orientationPreserved");
        if (normalMapped) {
            local("bumpMatrix", kTVXBaseTypeMatrix3x3);
            // The columns are tangent, binormal and normal, so matrix times texel leads from
            // tangent space to eye space. It must be built while `normal` still holds the surface
            // normal, because the normal map overwrites that variable later.
            code("%@ = mat3(%@.xyz,%@,%@);\n", "bumpMatrix", "v_TexTangent", "v_TexBinormal", "normal");
        }
        shadingNormal = "normal";
    }
    for (uint32_t p : {kDiffuse, kEmission, kFilter}) fetchSlot(p);
    if (!perPixel) fetchSlot(kReflective);
    // Opaque programs skip the fetch altogether, and the flag tells outputLine whether
    // transparentColor may be named.
    const bool transparentFetched = !opaque && fetchSlot(kTransparent);
    // Multiplies the fetched colour in place, so it stands after the diffuse fetch and needs the
    // diffuse property enabled: otherwise diffuseColor does not exist.
    if (lightmap) code("diffuseColor *= %@;\n", fetch("u_lightmapTexture", "v_lightmapTexcoord", kTVXTexture2D));
    if (normalsPass) {
        code("vec4 interpolatedValue;\n");
        code("interpolatedValue.xyz = v_normal.xyz;\n");
        if (normalizeNormals) code("interpolatedValue.xyz = normalize(interpolatedValue.xyz);\n");
        // When both passes are combined, one target carries the normal in xyz and the depth in
        // alpha.
        if (depthPass)
            code(linearDepth ? "interpolatedValue.a = v_interpolatedZ * u_zRange;\n"
                             : "interpolatedValue.a = v_interpolatedZ;\n");
        code("gl_FragColor =  interpolatedValue;\n");
    } else {
        colourSum(shadingNormal, transparentFetched);
    }
    // Comes after the colour is complete, since it scales gl_FragColor itself. All four channels
    // are scaled because the blended outputs are already multiplied by their alpha. The debug
    // variant blends towards red where coverage falls below 1.
    if (edgeAA)
        code(edgeDebug
                 ? "gl_FragColor = mix(vec4(1.0,0.0,0.0,0.0), gl_FragColor, TVXSquareImage(v_edgeAntialiasing));\n"
                 : "gl_FragColor *= TVXSquareImage(v_edgeAntialiasing);\n");
    hook(true, true);
    TVXGLSLCodeFormatterEndShader(f);
}

// Builds finalColor as one sum of text terms. The texture-driven changes to shininess and `normal`
// come first, then reflections and lights that depend on them, then the sum, with reflection and
// filter applied to the result.
void Generator::colourSum(const std::string& shadingNormal, bool transparentFetched) {
    if (lit) {
        if (model == kTVXLightingModelConstant) {
            fetchSlot(kAmbient);
        } else {
            if (!lockedAmbient) fetchSlot(kAmbient);
            fetchSlot(kSpecular);
            // Only per-pixel shaded programs have the local; elsewhere the texture cannot apply.
            if (enabled(kSpecular) && textured(kShininess) && perPixel)
                code("shininess = (1.0 - %@.x) * 128.0;\n",
                     fetch("u_shininessTexture", "v_shininessTexcoord", textureType(kShininess)));
            // Texels from 0 to 1 are spread to -1 to 1, so (0.5, 0.5, 1) becomes (0, 0, 1), which
            // bumpMatrix maps back onto the surface normal.
            if (enabled(kNormal) && normalMapped) {
                code("%@ = normalize(-1.0 + %@.xyz * 2.0);\n", "normal",
                     fetch("u_normalTexture", "v_normalTexcoord", textureType(kNormal)));
                code("%@ = normalize(%@ * %@);\n", "normal", "bumpMatrix", "normal");
            }
        }
    }
    // Placed after the normal map so that reflections follow the bumps.
    if (perPixel && reflectiveTextured) {
        const uint32_t type = textureType(kReflective);
        const bool withMatrix = matrix(kReflective);
        std::string coordinates;
        // The coordinate text names reflectedVector and m before they are declared. That works
        // because it is just a string here and goes into the shader in the fetch at the end, after
        // both declarations.
        if (type != kTVXTextureCubeMap) {
            if (withMatrix) {
                uniform("u_reflectiveTextureMatrix", kTVXBaseTypeMatrix4x4);
                coordinates =
                    "vec2(u_reflectiveTextureMatrix * vec4((vec2(reflectedVector.x,-reflectedVector.y) / "
                    "m) + 0.5,0.0,1.0))";
            } else {
                coordinates = "vec2(vec2(reflectedVector.x,-reflectedVector.y) / m) + 0.5";
            }
            local("reflectiveColor", kTVXBaseTypeVector4);
            code("vec3 reflectedVector = reflect( normalize(%@.xyz), %@);\n", "v_position", shadingNormal);
            code(
                "float m = 2.0 * sqrt( reflectedVector.x*reflectedVector.x + "
                "reflectedVector.y*reflectedVector.y + (reflectedVector.z+1.0)*(reflectedVector.z+1.0));\n");
        } else {
            if (withMatrix) uniform("u_reflectiveTextureMatrix", kTVXBaseTypeMatrix4x4);
            // Cube maps are not looked up in eye space: the reflected vector goes through the
            // camera matrix first, with w = 0 so that the camera's position has no influence.
            uniform("u_cameraMatrix", kTVXBaseTypeMatrix4x4);
            coordinates =
                withMatrix ? "vec3(u_reflectiveTextureMatrix * vec4(reflectedVector.xyz,1.0))" : "reflectedVector.xyz";
            local("reflectiveColor", kTVXBaseTypeVector4);
            code("vec3 reflectedVector = reflect( normalize(%@.xyz), %@);\n", "v_position", shadingNormal);
            code("reflectedVector = normalize(vec3(%@ * vec4(reflectedVector, 0)));\n", "u_cameraMatrix");
        }
        code("reflectiveColor = %@ ;\n", fetch("u_reflectiveTexture", coordinates, type));
    }
    // The lights read `normal` and shininess, so this has to follow the texture code above that
    // may replace both.
    if (shaded && perPixel) TVXCommonProfileAppendLightCode(f, record);
    if (vertexColor) {
        if (enabled(kDiffuse)) code("diffuseColor *=  %@;\n", "v_vertexColor");
        if (enabled(kAmbient) && !lockedAmbient) code("ambientColor *=  %@;\n", "v_vertexColor");
    }
    // Only per-pixel shaded programs accumulate diffuseLight in this shader.
    if (avoidOverLighting && enabled(kDiffuse) && shaded && perPixel) code("diffuseLight = min(diffuseLight, 1.0);\n");
    // The constant model runs no light code, so a white light is supplied under the name that
    // lightProduct will use, and the product leaves diffuseColor unchanged.
    if (model == kTVXLightingModelConstant && enabled(kDiffuse)) {
        if (perPixel) {
            code("vec4 diffuseLight;\n");
            code("diffuseLight = vec4(1.0, 1.0, 1.0, 1.0);\n");
        } else {
            code("vec4 v_diffuseLight;\n");
            code("v_diffuseLight = vec4(1.0, 1.0, 1.0, 1.0);\n");
        }
    }

    std::string sum;
    bool any = false;
    // Puts a plus sign between terms but not before the first, whichever properties are enabled.
    auto term = [&](const std::string& text) {
        if (any) sum += "+";
        sum += text;
        any = true;
    };
    // Gives (diffuseLight * diffuseColor) for per-pixel programs and (v_diffuseLight *
    // diffuseColor) for the others, where the sum arrives as a varying.
    auto lightProduct = [&](uint32_t p) {
        const std::string light = name("%sLight", p);
        return KsFormat("(%@ * %@)", perPixel ? light : "v_" + light, name("%sColor", p));
    };
    // Without lights or a lighting model the diffuse colour is shown as it is, not black.
    if (enabled(kDiffuse)) term(lit ? lightProduct(kDiffuse) : std::string("diffuseColor"));
    if (lit) {
        // Locked ambient multiplies the ambient light by the diffuse colour, so in that case it is
        // the diffuse property that must be enabled.
        const bool ambientFromDiffuse = lockedAmbient && shaded;
        if (ambientFromDiffuse ? enabled(kDiffuse) : enabled(kAmbient)) {
            declaration("uniform vec4 u_ambientLightColor;\n");
            // A diffuse texture modulates the ambient light too, as the fixed-function back end's
            // texture stage does to the whole lit colour before the separate specular.
            const bool modulated = !ambientFromDiffuse && textured(kDiffuse) && enabled(kDiffuse);
            term(KsFormat(modulated ? "(u_ambientLightColor * %@ * diffuseColor)" : "(u_ambientLightColor * %@)",
                          ambientFromDiffuse ? "diffuseColor" : "ambientColor"));
        }
        if (enabled(kSpecular)) term(lightProduct(kSpecular));
    }
    if (enabled(kEmission)) term("emissionColor");
    const bool parenthesis = enabled(kDiffuse) || enabled(kAmbient) || enabled(kSpecular) || enabled(kEmission);
    std::string line = "vec4 finalColor = ";
    if (parenthesis) line += "(";
    // The sum can be empty although the parentheses are written: an unlit program with just the
    // ambient property enabled gets (vec4(0.,0.,0.,0.)).
    line += any ? sum : std::string("vec4(0.,0.,0.,0.)");
    if (parenthesis) line += ")";
    line += ";\n";
    code(line);
    // Reflection is added before the filter is applied, so the filter tints it too. Both touch rgb
    // alone.
    if (reflectiveTextured) code("finalColor.rgb += reflectiveColor.rgb;\n");
    if (enabled(kFilter)) code("finalColor.rgb *= filterColor.rgb;\n");
    outputLine(transparentFetched);
}

// Chooses the single gl_FragColor line. c says that transparentColor was fetched, t that a
// transparent texture takes part, d that the diffuse texture has alpha, p that its colour is
// premultiplied and a that alpha counts as one. Blended results are written premultiplied, so
// colour is scaled along with alpha.
void Generator::outputLine(bool c) {
    const bool t = transparentTextured;
    const bool d = (hash(kDiffuse) & kTVXProgramHashPropertyTextureHasAlpha) && enabled(kDiffuse);
    const bool p = (hash(kDiffuse) & kTVXProgramHashPropertyPremultiplied) != 0;
    const bool a = alphaIsOne;
    // With a transparent texture, each mode other than A-one is treated as RGB-zero; without one,
    // RGB-zero has to be asked for explicitly.
    const bool rgbZero =
        t ? transparencyMode != kTVXTransparencyModeAOne : transparencyMode == kTVXTransparencyModeRGBZero;
    // The three weights add up to 1, so a white transparentColor has luminance 1 and, at
    // u_transparency 1, gives an alpha of 0 in the RGB-zero mode.
    constexpr std::string_view kLuminance =
        "float luminance = (transparentColor.r * 0.212671) + (transparentColor.g * 0.715160) + "
        "(transparentColor.b * 0.072169);\n";
    const char* out = nullptr;
    bool luminance = false;
    if (!t) {
        if (!d) {
            // Nothing here varies alpha except the antialiased edge, so alpha is written as 1
            // unless such an edge has to blend with the element's transparency.
            out = !edgeAA || a ? "gl_FragColor =  vec4(finalColor.xyz,1.0);\n"
                               : "gl_FragColor =  vec4(finalColor.xyz * u_transparency, u_transparency );\n";
        } else if (a) {
            luminance = rgbZero && c;
            out = p ? "gl_FragColor =  vec4(finalColor.xyz,diffuseColor.w);\n"
                    : "gl_FragColor =  vec4(finalColor.xyz * diffuseColor.w, diffuseColor.w);\n";
        } else if (!rgbZero) {
            // A premultiplied texture already contains its alpha in the colour, so just
            // u_transparency is applied. Otherwise, with texture alpha 0.5 and transparency 0.5,
            // colour and alpha are both scaled to 0.25.
            out = p ? "gl_FragColor =  vec4(finalColor.xyz * u_transparency, diffuseColor.w * u_transparency );\n"
                    : "gl_FragColor =  vec4(finalColor.xyz * diffuseColor.w * u_transparency, diffuseColor.w * "
                      "u_transparency);\n";
        } else if (c) {
            // RGB-zero means that black is opaque: each channel is scaled by 1 - transparentColor
            // * u_transparency, so a red of 0.2 at transparency 1 keeps 0.8 of the red. Alpha uses
            // the luminance because it is a single value.
            luminance = true;
            out = p ? "gl_FragColor =  vec4(finalColor.xyz * (vec3(1.0,1.0,1.0) - transparentColor.xyz * "
                      "u_transparency) * u_nodeOpacity, diffuseColor.w * (1.0 - luminance * u_transparency) * "
                      "u_nodeOpacity);\n"
                    : "gl_FragColor =  vec4(finalColor.xyz * diffuseColor.w * (vec3(1.0,1.0,1.0) - "
                      "transparentColor.xyz * u_transparency) * u_nodeOpacity, diffuseColor.w * (1.0 - luminance * "
                      "u_transparency) * u_nodeOpacity);\n";
        } else {
            out = p ? "gl_FragColor =  vec4(finalColor.xyz * u_transparency * u_nodeOpacity, diffuseColor.w * "
                      "u_transparency * u_nodeOpacity);\n"
                    : "gl_FragColor =  vec4(finalColor.xyz * diffuseColor.w * u_nodeOpacity, diffuseColor.w * "
                      "u_nodeOpacity);\n";
        }
    } else if (!rgbZero) {
        // Indexed by (diffuse alpha, premultiplied, alpha one).
        static constexpr const char* kAOne[2][2][2] = {
            {{"gl_FragColor =  vec4(finalColor.xyz * transparentColor.w * u_transparency, transparentColor.w * "
              "u_transparency);\n",
              "gl_FragColor =  vec4(finalColor.xyz * transparentColor.w, transparentColor.w);\n"},
             {"gl_FragColor =  vec4(finalColor.xyz * u_transparency, transparentColor.w * u_transparency);\n",
              "gl_FragColor =  vec4(finalColor.xyz, transparentColor.w);\n"}},
            {{"gl_FragColor =  vec4(finalColor.xyz * transparentColor.w * u_transparency * diffuseColor.w, "
              "transparentColor.w * u_transparency * diffuseColor.w);\n",
              "gl_FragColor =  vec4(finalColor.xyz * transparentColor.w * diffuseColor.w, transparentColor.w * "
              "diffuseColor.w);\n"},
             {"gl_FragColor =  vec4(finalColor.xyz * u_transparency * diffuseColor.w, transparentColor.w * "
              "u_transparency * diffuseColor.w);\n",
              "gl_FragColor =  vec4(finalColor.xyz, transparentColor.w * diffuseColor.w);\n"}}};
        // The booleans serve as indexes of 0 or 1; their order has to match the nesting of the
        // table.
        out = kAOne[d][p][a];
    } else {
        luminance = true;
        if (!d)
            out =
                "gl_FragColor =  vec4(finalColor.xyz * u_nodeOpacity * (vec3(1.0,1.0,1.0) - transparentColor.xyz * "
                "u_transparency),u_nodeOpacity * (1.0 - luminance * u_transparency));\n";
        else if (p)
            out =
                "gl_FragColor =  vec4(finalColor.xyz * u_nodeOpacity * diffuseColor.w * (vec3(1.0,1.0,1.0) - "
                "transparentColor.xyz * u_transparency),diffuseColor.w * u_nodeOpacity * (1.0 - luminance * "
                "u_transparency) * diffuseColor.w);\n";
        else
            out =
                "gl_FragColor =  vec4(finalColor.xyz * u_nodeOpacity * (vec3(1.0,1.0,1.0) - transparentColor.xyz * "
                "u_transparency),diffuseColor.w * u_nodeOpacity * (1.0 - luminance * u_transparency) * "
                "diffuseColor.w);\n";
    }
    // The chosen output line may read luminance, so its declaration goes into the shader first.
    if (luminance) code(kLuminance);
    code(out);
}

// Decodes the record into flags. The order matters, because later flags build on earlier ones:
// shaded on lit, perPixel on regular and normalMapped, needsNormal on shaded and the normals pass.
Generator makeGenerator(TVXRendererElementProgramHashCode* r, TVXGLSLCodeFormatter* f) {
    Generator g{};
    g.record = r;
    g.f = f;
    g.modifier = r->modifier;
    g.profile = r->cache.profileHash;
    g.node = r->cache.nodeHash;
    g.model = g.profile & 0xF;
    // A record without lights counts as unlit even when it has a lighting model, so its colours
    // are shown directly.
    g.lit = g.model != kTVXLightingModelNone && r->cache.lightsCount > 0;
    g.shaded = g.lit && g.model != kTVXLightingModelConstant;
    // The masks test the model number and one pass bit together: model 4 with bit 7 is the normals
    // pass, model 4 with bit 9 the depth pass. A profile of 0x284 is both at once.
    g.normalsPass = (g.profile & 0x8F) == 0x84;
    g.depthPass = (g.profile & 0x20F) == 0x204;
    g.regular = !g.normalsPass && !g.depthPass;
    g.normalMapped = g.textured(kNormal);
    g.reflectiveTextured = g.textured(kReflective);
    g.opaque = (r->cache.flags & kTVXProgramHashCodeOpaque) != 0;
    g.alphaIsOne = (r->cache.flags & kTVXProgramHashCodeAlphaIsOne) != 0;
    g.transparentTextured = g.textured(kTransparent) && !g.opaque;
    // A normal map forces per-pixel work even when the profile asks for per-vertex lighting, since
    // its normals exist only per fragment.
    g.perPixel = g.regular ? ((g.profile & (1u << 4)) != 0 || g.normalMapped) : true;
    g.needsNormal = g.normalsPass || g.shaded || g.reflectiveTextured;
    g.lockedAmbient = (g.profile & (1u << 15)) != 0;
    g.doubleSided = (g.profile & (1u << 5)) != 0;
    g.avoidOverLighting = (g.profile & (1u << 6)) != 0;
    g.normalizeNormals = (g.profile & (1u << 8)) != 0;
    g.linearDepth = (g.profile & (1u << 10)) != 0;
    // Four bits, 11 to 14, directly below the locked-ambient bit: a profile of 0x1000 gives mode
    // 2.
    g.transparencyMode = (g.profile >> 11) & 0xF;
    // The field can hold up to 15, but weights and joints are read from one vec4 each, so the node
    // hash must not ask for more than 4 influences.
    g.skinInfluences = g.node & 0xF;
    g.lightmap = (g.node & (1u << 4)) != 0;
    g.vertexColor = (g.node & (1u << 5)) != 0;
    g.edgeAA = (g.node & (1u << 6)) != 0;
    g.edgeDebug = (g.node & (1u << 7)) != 0;
    return g;
}

}  // namespace

// Either output pointer may be null. The outputs are stored before failure is known, so a result
// of false means that text already stored must not be used.
bool TVXCommonProfileGenerateShaderSources(TVXRendererElementProgramHashCode* record, TVXGLSLCodeFormatter* formatter,
                                           Ref<RfString>* vertexSource, Ref<RfString>* fragmentSource) {
    if (!TVX_CHECK_ARGUMENT(record) || !TVX_CHECK_ARGUMENT(formatter)) return false;
    Generator g = makeGenerator(record, formatter);
    g.vertexShader();
    // Copied now because the fragment shader starts over in the same formatter.
    if (vertexSource) *vertexSource = TVXGLSLCodeFormatterCopyShaderString(formatter);
    g.fragmentShader();
    if (fragmentSource) {
        Ref<RfString> text = TVXGLSLCodeFormatterCopyShaderString(formatter);
        // Put in front of the finished text because the directive must precede the declarations.
        // It is added just for edge antialiasing, whose function calls fwidth.
        if (g.edgeAA) text = RfStringCreateWithText(std::string(kDerivativesExtension) + *RfStringGetText(text.get()));
        *fragmentSource = text;
    }
    return !g.failed;
}

// Returns null when the record is null, the formatter cannot be created, the generation fails or
// the program cannot be made from the sources.
Ref<TVXFXGLSLProgram> TVXCommonProfileProgramCreateWithHashCode(TVXRendererElementProgramHashCode* record) {
    if (!TVX_CHECK_ARGUMENT(record)) return nullptr;
    Ref<TVXGLSLCodeFormatter> formatter = TVXGLSLCodeFormatterCreate();
    Ref<RfString> vertex, fragment;
    if (!formatter || !TVXCommonProfileGenerateShaderSources(record, formatter.get(), &vertex, &fragment))
        return nullptr;
    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithSources(vertex.get(), fragment.get());
    if (!program) return nullptr;
    TVXFXProgramSetProfile(TVXObjectCast<TVXFXProgram>(program.get()), kTVXFXProfileCommon);
    TVXCommonProfileShaderAssignAttributesAndUniformsIndexes(program.get());
    // The modifier is told last, once the program has its profile and its indexes, so the callback
    // receives a program that is set up.
    if (TVXProgramTreeModifier* modifier = record->modifier) {
        if (auto created = TVXProgramTreeModifierGetCallbacks(modifier)->programCreated)
            created(modifier, program.get());
    }
    return program;
}
