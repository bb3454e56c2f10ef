/*
 * Implements the fixed-function OpenGL back end, and the public calls that reach whichever back
 * end a context uses. A public call checks the context, finds the function table for its renderer
 * and calls the matching entry; TVXRendererContextFillFixedFuncs fills in the entries defined
 * here, some of them shared by both back ends. A material is bound, drawn and unbound: binding
 * walks the profile's properties, gives each texture the next unit and notes it in the caller's
 * TVXTextureUnitRecords, and unbinding walks the same records to put the units back. A record owns
 * a reference to its texture, so a bind needs a later unbind or clear.
 */
#include "engine/renderer/TVXRendererContextFixed.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/core/TVXTransforms.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextFuncs.h"
#include "engine/renderer/TVXRendererContextTextureBinding.h"
#include "engine/renderer/TVXResourceManager.h"

namespace {

// The table is looked up at each call, so it follows the renderer the context reports at that
// moment.
const TVXRendererContextFuncs& backEnd(TVXRendererContext* c) {
    return *TVXRendererContextGetFuncs(c, TVXRendererContextGetRenderer(c));
}

// --- states --------------------------------------------------------------------------------------

void pushAllStatesFixed(TVXRendererContext*) {
    // The matrices are pushed by hand because glPushAttrib does not save their contents. Each push
    // needs its pop: OpenGL guarantees a projection stack of just two entries, so a nested push
    // may overflow it.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // Client state, such as array pointers and pixel storage modes, has a stack of its own.
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
}

void popAllStatesFixed(TVXRendererContext*) {
    // glPopAttrib also brings back a saved matrix mode, so GL_MODELVIEW is selected explicitly
    // before its own pop.
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
    glPopClientAttrib();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void resetAllStatesFixed(TVXRendererContext* c) {
    // Texture enables and the texture matrix belong to the active unit, so unit 0 is chosen first
    // and is the one reset here.
    glActiveTexture(GL_TEXTURE0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    // This function does not switch back from GL_TEXTURE, so code that loads a matrix afterwards
    // has to select its own mode.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glDisable(GL_TEXTURE_RECTANGLE);
    // With a buffer bound, a client array pointer would be taken as an offset into that buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // 255 covers the four client-state flags, whose sum is 15, and 8 is the number of texture
    // coordinate sets to clean up.
    TVXRendererContextCleanupClientState(c, 255, 8);
}

void setDefaultOptionsFixed(TVXRendererContext*) {
    glEnable(GL_DEPTH_TEST);
    // Undoes the scale that the modelview matrix puts on normals, which keeps lighting steady
    // under uniform scaling; non-uniform scaling is not corrected by it.
    glEnable(GL_RESCALE_NORMAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // Equal depth passes, so a surface drawn again at the same depth is not rejected.
    glDepthFunc(GL_LEQUAL);
    const GLfloat none[4] = {0, 0, 0, 0};
    // OpenGL starts with a global ambient of 0.2; zero leaves ambient light to the lights
    // themselves.
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    // Specular is added after the texture units, so a dark texel does not dim a highlight.
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    // Pairs with the diffuse case of setupProperty, which sends its colour through glColor4f and
    // turns GL_COLOR_MATERIAL on.
    glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
}

// --- shared operations --------------------------------------------------------------------------

bool hasToken(const char* list, std::string_view name) {
    // A list that ends in a space yields an empty last token, which an empty name would match.
    if (name.empty()) return false;
    for (const char* p = list; *p;) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end && *end != ' ') ++end;
        // Whole tokens are compared, so GL_EXT_texture is not found inside GL_EXT_texture3D.
        if (std::string_view(p, size_t(end - p)) == name) return true;
        p = end;
    }
    return false;
}

bool extensionSupportedCommonGL(TVXRendererContext*, const char* extension) {
    if (!extension) return false;
    // A core profile answers null here and raises GL_INVALID_ENUM; the glGetError below takes that
    // error away so that a later check does not meet it.
    if (const auto* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS))) return hasToken(list, extension);
    // A core context lists its extensions one by one.
    glGetError();
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
        if (const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i))))
            if (std::string_view(name) == extension) return true;
    return false;
}

// A cache of -1 means not read yet. strtof stops at the first character that cannot continue the
// number, so a string that starts with 4.6.0 gives 4.6. If glGetString returns null, as it may
// with no current context, the cache stays at -1 and the next call asks again.
float readVersion(float* cache) {
    if (*cache != -1.0f) return *cache;
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!TVX_ASSERT_TEXT("versionString", text != nullptr, "%s", "versionString")) return *cache;
    *cache = std::strtof(text, nullptr);
    return *cache;
}
// Kept for the whole process, one for each back end: the first context that reads a version fixes
// the answer for later contexts of that back end.
float gFixedVersion = -1.0f;
float gProgVersion = -1.0f;
float versionFixed(TVXRendererContext*) { return readVersion(&gFixedVersion); }
float versionProg(TVXRendererContext*) { return readVersion(&gProgVersion); }

void setDoubleSidedCommonGL(TVXRendererContext* c, bool doubleSided) {
    // While this flag is off, profiles do not touch culling and it stays as set elsewhere;
    // setCullModeCommonGL heeds the same flag.
    if (!c->cullingFromMaterialProperties) return;
    if (doubleSided)
        glDisable(GL_CULL_FACE);
    else
        glEnable(GL_CULL_FACE);
}
void setCullModeCommonGL(TVXRendererContext* c, uint32_t mode) {
    if (c->cullingFromMaterialProperties) glCullFace(mode != 0 ? GL_FRONT : GL_BACK);
}
void setFrontFaceCommonGL(TVXRendererContext*, bool counterClockwise) {
    glFrontFace(counterClockwise ? GL_CCW : GL_CW);
}
bool getFrontFaceCommonGL(TVXRendererContext*) {
    GLint face = 0;
    glGetIntegerv(GL_FRONT_FACE, &face);
    // A value left at 0 counts as counter-clockwise, which is OpenGL's initial state and also what
    // the public call answers when there is no entry.
    return face != GL_CW;
}

void setEnableBlendModeCommonGL(TVXRendererContext* c, bool enable) {
    if (!c->blending) return;
    if (enable) {
        glEnable(GL_BLEND);
        // The alpha test drops fragments with alpha 0, so fully transparent parts do not write
        // depth and hide what is drawn behind them later.
        glAlphaFunc(GL_GREATER, 0);
        glEnable(GL_ALPHA_TEST);
    } else {
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
        // Back to OpenGL's initial blend colour, since bindBlendingFixed may have set another.
        glBlendColor(0, 0, 0, 0);
    }
}

void setColorMaskCommonGL(TVXRendererContext*, bool r, bool g, bool b, bool a) { glColorMask(r, g, b, a); }

void bindProgramObjectCommonGL(TVXRendererContext* c, TVXFXGLSLProgramObject* programObject) {
    if (c->boundProgramObject != programObject) {
        // The context owns a reference to the bound program. The new program is retained before
        // the old one is released, in case the old one held the last reference to it.
        TVXRetain(programObject);
        TVXRelease(c->boundProgramObject);
        c->boundProgramObject = programObject;
    }
    // Sent even when the object is unchanged, so a program selected directly through OpenGL in
    // between is replaced. A null object gives handle 0, which returns drawing to the
    // fixed-function stages.
    glUseProgramObjectARB(GLhandleARB(programObject ? TVXFXGLSLProgramObjectGetProgramID(programObject) : 0));
}
void unbindProgramObjectCommonGL(TVXRendererContext* c) {
    // With nothing recorded as bound no OpenGL call is made, so a program selected by other code
    // stays in use.
    if (!c->boundProgramObject) return;
    glUseProgramObjectARB(0);
    TVXRelease(c->boundProgramObject);
    c->boundProgramObject = nullptr;
}

GLenum capabilityFor(uint32_t code) {
    switch (code) {
        case kTVXCapabilityDepthTest: return GL_DEPTH_TEST;
        case kTVXCapabilityCullFace: return GL_CULL_FACE;
        case kTVXCapabilityLighting: return GL_LIGHTING;
        // 0 stands for an unknown code. Both callers test for it, because passing it to OpenGL
        // would raise an error.
        default: return 0;
    }
}
bool isEnabledCommonGL(TVXRendererContext*, uint32_t code) {
    const GLenum capability = capabilityFor(code);
    return capability && glIsEnabled(capability);
}
void setEnableCommonGL(TVXRendererContext*, uint32_t code, bool enable) {
    const GLenum capability = capabilityFor(code);
    if (!capability) return;
    if (enable)
        glEnable(capability);
    else
        glDisable(capability);
}

// --- lights -------------------------------------------------------------------------------------

void shutdownLightsFixed(TVXRendererContext*) {
    for (GLenum light = GL_LIGHT1; light <= GL_LIGHT7; ++light) glDisable(light);
}

// Brings a light to a known dark state that setLightFixed then fills in, so a cone or direction
// left by an earlier light in the same slot does not carry over. An index of 8 or more is ignored;
// eight lights are what OpenGL guarantees.
void resetLightFixed(TVXRendererContext*, uint32_t index) {
    if (index >= 8) return;
    const GLenum light = GL_LIGHT0 + index;
    glEnable(light);
    const GLfloat black[4] = {0, 0, 0, 1}, position[4] = {0, 0, 1, 0}, direction[3] = {0, 0, -1};
    glLightfv(light, GL_AMBIENT, black);
    glLightfv(light, GL_DIFFUSE, black);
    glLightfv(light, GL_SPECULAR, black);
    // OpenGL transforms a light's position and spot direction by the modelview matrix current at
    // the call, so that matrix has to be in place before a light is set.
    glLightfv(light, GL_POSITION, position);
    glLightfv(light, GL_SPOT_DIRECTION, direction);
    glLightf(light, GL_SPOT_EXPONENT, 0);
    // 180 means no cone: the light spreads in all directions.
    glLightf(light, GL_SPOT_CUTOFF, 180);
    glLightf(light, GL_CONSTANT_ATTENUATION, 1);
    glLightf(light, GL_LINEAR_ATTENUATION, 0);
    glLightf(light, GL_QUADRATIC_ATTENUATION, 0);
}

// The upper-left 3 × 3 part of an engine matrix applied to a vector.
void rotateAndScale(const TVXMatrix4x4& m, const double v[3], double out[3]) {
    // The matrix is column-major: for v = (0, 0, 1) the result is m[8], m[9], m[10]. The
    // translation in m[12] to m[14] is left out.
    for (int i = 0; i < 3; ++i) out[i] = m.m[i] * v[0] + m.m[4 + i] * v[1] + m.m[8 + i] * v[2];
}

void setLightFixed(TVXRendererContext* c, TVXLight* light, const TVXMatrix4x4* matrix, const TVXMatrix4x4*,
                   uint32_t index) {
    if (index >= 8 || !TVX_CHECK_ARGUMENT(light) || !TVX_CHECK_ARGUMENT(matrix)) return;
    resetLightFixed(c, index);
    const GLenum gl = GL_LIGHT0 + index;
    const TVXColor4* color = TVXLightGetColor(light);
    const GLfloat colour[4] = {color->r, color->g, color->b, color->a};
    // The light's place is the translation of its matrix; the final 1 marks a point, where 0 would
    // mark a direction.
    const GLfloat position[4] = {GLfloat(matrix->m[12]), GLfloat(matrix->m[13]), GLfloat(matrix->m[14]), 1};
    switch (TVXLightGetType(light)) {
        // Returns before the diffuse and specular calls below, so both stay black from the reset
        // and the light adds ambient only.
        case kTVXLightTypeAmbient: glLightfv(gl, GL_AMBIENT, colour); return;
        case kTVXLightTypeDirectional: {
            // For a directional light OpenGL wants the direction towards the light. Local +Z is
            // sent, so the light shines along its local -Z, the same axis that the spot case uses.
            const double z[3] = {0, 0, 1};
            double d[3];
            rotateAndScale(*matrix, z, d);
            // Rotated only: the scale of the matrix must not change a direction.
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // A matrix with a zero Z column gives length 0; the vector then stays zero instead of
            // turning into NaN.
            if (length > 0)
                for (double& x : d) x /= length;
            const GLfloat direction[4] = {GLfloat(d[0]), GLfloat(d[1]), GLfloat(d[2]), 0};
            glLightfv(gl, GL_POSITION, direction);
            break;
        }
        case kTVXLightTypeOmni: glLightfv(gl, GL_POSITION, position); break;
        case kTVXLightTypeSpot: {
            const float outer = light->parameters[4];
            // The parameter is the full cone angle and OpenGL takes half of it: 60 gives 30, while
            // 200 gives 100 and is clamped to 90. The one value accepted above 90 is 180, which
            // 360 is mapped to.
            const float cutoff = outer == 360.0f ? 180.0f : std::clamp(outer * 0.5f, 0.0f, 90.0f);
            // OpenGL rejects spot exponents outside 0 to 128.
            const float exponent = std::clamp(light->parameters[5], 0.0f, 128.0f);
            const double minusZ[3] = {0, 0, -1};
            double d[3];
            rotateAndScale(*matrix, minusZ, d);
            const GLfloat direction[3] = {GLfloat(d[0]), GLfloat(d[1]), GLfloat(d[2])};
            glLightfv(gl, GL_POSITION, position);
            glLightfv(gl, GL_SPOT_DIRECTION, direction);
            glLightf(gl, GL_SPOT_CUTOFF, cutoff);
            glLightf(gl, GL_SPOT_EXPONENT, exponent);
            break;
        }
        // An unknown type keeps the reset state: enabled but black, so it adds no light.
        default: return;
    }
    glLightfv(gl, GL_DIFFUSE, colour);
    glLightfv(gl, GL_SPECULAR, colour);
    glLightf(gl, GL_CONSTANT_ATTENUATION, 1);
    glLightf(gl, GL_LINEAR_ATTENUATION, 0);
    glLightf(gl, GL_QUADRATIC_ATTENUATION, 0);
}

bool getEnableLightingFixed(TVXRendererContext*) { return glIsEnabled(GL_LIGHTING); }
void setEnableLightingFixed(TVXRendererContext*, bool enable) {
    if (enable)
        glEnable(GL_LIGHTING);
    else
        glDisable(GL_LIGHTING);
}

// --- profiles -----------------------------------------------------------------------------------

void resetCombiners() {
    // glTexEnv acts on the active unit, so the caller has to choose the unit first. Afterwards
    // that unit multiplies its texel by the output of the unit before it.
    const GLfloat none[4] = {0, 0, 0, 0};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, none);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS);
}

// What one bind hands to each property step. The struct neither retains nor releases its pointers,
// so they have to stay valid for the length of the bind. bindInfo and manager may be null, and
// setupProperty has a path for each case.
struct PropertyBinding {
    TVXEffectCommonProfile* profile;
    TVXTextureUnitRecords* records;
    TVXEffectCommonProfileBindInfo* bindInfo;
    GLenum face;
    float alpha;
    TVXResourceManager* manager;
};

// Alpha is left out of the modulation: with 0.5 in each modulation channel, (1, 0.8, 0, 0.6)
// becomes (0.5, 0.4, 0, 0.6).
void modulate(TVXRendererContext* c, const TVXColor4& color, GLfloat out[4]) {
    out[0] = color.r * c->additionalMaterialModulationColor[0];
    out[1] = color.g * c->additionalMaterialModulationColor[1];
    out[2] = color.b * c->additionalMaterialModulationColor[2];
    out[3] = color.a;
}

// Binds one property and returns whether it took a texture unit. A texture set on the profile
// wins; otherwise the property's image is made resident through the manager, if there is one. The
// texture takes the next record, whose index is also its unit number, and then the colour is sent
// in the way the property needs.
bool setupProperty(TVXRendererContext* c, uint32_t property, const PropertyBinding& r) {
    TVXEffectCommonProfile* profile = r.profile;
    auto* texture = TVXObjectCast<TVXTexture>(TVXEffectCommonProfileGetTexture(profile, property));
    auto* sampler = TVXObjectCast<TVXTextureSampler>(TVXEffectCommonProfileGetTextureSampler(profile, property));
    if (!texture && r.manager)
        if (auto* image = TVXObjectCast<TVXImage>(TVXEffectCommonProfileGetImage(profile, property)))
            texture = TVXResourceManagerMakeImageResident(r.manager, image,
                                                          sampler ? sampler : TVXTextureSamplerDefault(), c);
    // Records are a fixed block: a property past the last one is bound as untextured.
    if (texture && r.records->count >= kTVXTextureUnitRecordCount) texture = nullptr;
    const TVXColor4 white{1, 1, 1, 1};
    const TVXColor4* own = TVXEffectCommonProfileGetColor(profile, property);
    // White leaves the multiplications that follow unchanged.
    TVXColor4 color = own ? *own : white;
    const bool textured = texture != nullptr;
    if (textured) {
        const uint32_t n = r.records->count;
        TVXTextureUnitRecord& record = r.records->records[n];
        // The record owns a reference, which unbindProfileFixed or TVXTextureUnitRecordsClear
        // releases. If the slot still holds the same texture from an earlier bind, that reference
        // is kept as it is.
        if (record.texture != texture) {
            TVXRetain(texture);
            TVXRelease(record.texture);
            record.texture = texture;
        }
        record.effectSlot = property;
        // Without a bind info (a geometry may hold none) only the profile's own set is known.
        record.inputSet = int32_t(
            r.bindInfo ? TVXEffectCommonProfileBindInfoGetPropertyUVForCommonProfile(r.bindInfo, property, profile)
                       : TVXEffectCommonProfileGetUVSet(profile, property));
        record.unit = n;
        r.records->count = n + 1;
        const TVXMatrix4x4* matrix = nullptr;
        if (auto* transforms =
                TVXObjectCast<TVXTransforms>(TVXEffectCommonProfileGetImageTransforms(profile, property)))
            matrix = TVXTransformsGetMatrix(transforms);
        // The texture environment calls from here on act on the active unit, so they count on this
        // call having made unit n active.
        TVXRendererContextBindTexture(c, texture, sampler ? sampler : TVXTextureSamplerDefault(), matrix, n);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
        // With this flag off the property's colour does not tint the texture; the context's extra
        // modulation below still applies.
        if (!c->textureModulationWithColor) color = white;
    }
    GLfloat value[4];
    modulate(c, color, value);
    switch (property) {
        case kTVXEffectPropertyEmission: glMaterialfv(r.face, GL_EMISSION, value); break;
        case kTVXEffectPropertyAmbient:
            if (textured) {
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
                glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
                glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
            }
            glMaterialfv(r.face, GL_AMBIENT, value);
            break;
        // The diffuse colour goes in as the current colour, which GL_COLOR_MATERIAL feeds to the
        // material. With lighting off, the same current colour is used for drawing directly.
        case kTVXEffectPropertyDiffuse:
            glColor4f(value[0], value[1], value[2], value[3]);
            glEnable(GL_COLOR_MATERIAL);
            break;
        case kTVXEffectPropertySpecular: glMaterialfv(r.face, GL_SPECULAR, value); break;
        // An untextured reflective property changes nothing. With a texture, sphere-map
        // coordinates are generated instead of being read from the mesh, and the texel is added to
        // the previous unit's result. unbindProfileFixed turns the generation off again.
        case kTVXEffectPropertyReflective:
            if (textured) {
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
                glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_ADD);
                glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
                glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
                glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
                glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
                glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
                glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS);
                glEnable(GL_TEXTURE_GEN_S);
                glEnable(GL_TEXTURE_GEN_T);
            }
            break;
        // Takes the dot product of the texel and the primary colour, both read as vectors packed
        // into 0 to 1. bindProfileFixed does not ask for this property; it can come in through
        // TVXRendererContextSetupCommonProfileEffectPropertyFixed.
        case kTVXEffectPropertyNormal:
            if (textured) {
                glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLfloat(GL_COMBINE));
                glTexEnvf(GL_TEXTURE_ENV, GL_COMBINE_RGB, GLfloat(GL_DOT3_RGB));
                glTexEnvf(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GLfloat(GL_TEXTURE));
                glTexEnvf(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GLfloat(GL_SRC_COLOR));
                glTexEnvf(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GLfloat(GL_PRIMARY_COLOR));
                glTexEnvf(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GLfloat(GL_SRC_COLOR));
            }
            break;
        // The transparent property ends here: a texture has been bound and multiplied in by now,
        // and bindBlendingFixed reads the colour itself.
        default: break;
    }
    return textured;
}

void setupOrDefault(TVXRendererContext* c, uint32_t model, uint32_t property, GLenum parameter,
                    const PropertyBinding& r) {
    if (TVXEffectCommonProfileIsEffectPropertyEnabledForLightingModel(model, property)) {
        setupProperty(c, property, r);
        return;
    }
    // The lighting model does not use this property, so its default is sent, without the context's
    // modulation.
    const TVXColor4 d = TVXEffectCommonProfileDefaultColorForEffectProperty(property);
    const GLfloat value[4] = {d.r, d.g, d.b, d.a};
    glMaterialfv(GL_FRONT_AND_BACK, parameter, value);
}

// OpenGL adds the emission into the lit colour, which the texture units then modulate: a diffuse
// (or ambient, specular, transparent) texture would darken a surface's own light. When such a
// texture is bound and the emission is a plain colour, the emission leaves the lighting and a unit
// after the others adds it to their result (its texture is only there to turn the unit on), as the
// programs add it after their textured terms. Without a unit to spare it stays in the lighting.
void addEmissionAfterTextures(TVXRendererContext* c, TVXEffectCommonProfile* profile, uint32_t model,
                              const PropertyBinding& r) {
    TVXTextureUnitRecords* records = r.records;
    // Restricted binding sends emission for the constant model only, so for the other models there
    // is nothing to move.
    if (c->restrictedMaterialProperties && model != kTVXLightingModelConstant) return;
    TVXTexture* modulated = nullptr;
    for (uint32_t i = 0; i < records->count; ++i) {
        const TVXTextureUnitRecord& record = records->records[i];
        // A textured emission already has its own unit and is not a plain colour.
        if (record.effectSlot == kTVXEffectPropertyEmission) return;
        // The reflective unit adds and the normal unit takes a dot product, so neither counts as
        // modulating; the first texture of another property is remembered.
        if (!modulated && record.effectSlot != kTVXEffectPropertyReflective &&
            record.effectSlot != kTVXEffectPropertyNormal)
            modulated = record.texture;
    }
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    const uint32_t n = records->count;
    // The extra unit has to fit both the record block and the fixed-function unit limit, counted
    // with the context's offset. With 4 units and an offset of 0, n = 3 still fits and n = 4 does
    // not.
    if (!modulated || n >= kTVXTextureUnitRecordCount || int64_t(n) + c->textureUnitOffset >= units) return;
    GLfloat emission[4];
    // Works out the same value that bindProfileFixed put into the lighting, so moving it does not
    // change its strength.
    if (TVXEffectCommonProfileIsEffectPropertyEnabledForLightingModel(model, kTVXEffectPropertyEmission)) {
        const TVXColor4* own = TVXEffectCommonProfileGetColor(profile, kTVXEffectPropertyEmission);
        modulate(c, own ? *own : TVXColor4{1, 1, 1, 1}, emission);
    } else {
        const TVXColor4 d = TVXEffectCommonProfileDefaultColorForEffectProperty(kTVXEffectPropertyEmission);
        emission[0] = d.r, emission[1] = d.g, emission[2] = d.b, emission[3] = d.a;
    }
    // Black emission adds nothing, so no unit is spent on it.
    if (emission[0] <= 0 && emission[1] <= 0 && emission[2] <= 0) return;
    // The emission has to leave the lighting here, or it would be counted twice.
    const GLfloat none[4] = {0, 0, 0, 1};
    glMaterialfv(r.face, GL_EMISSION, none);
    TVXTextureUnitRecord& record = records->records[n];
    // This record gets a reference of its own although another record holds the same texture,
    // because unbinding releases once for each record.
    if (record.texture != modulated) {
        TVXRetain(modulated);
        TVXRelease(record.texture);
        record.texture = modulated;
    }
    record.effectSlot = kTVXEffectPropertyEmission;
    // The combiner of this unit does not read the texel, so no coordinate set is named for it.
    record.inputSet = -1;
    record.unit = n;
    records->count = n + 1;
    TVXRendererContextBindTexture(c, modulated, nullptr, nullptr, n);
    // The constant colour is held per unit. The unit outputs the previous result plus the
    // emission, clamped to 1: 0.3 and 0.2 give 0.5, while 0.9 and 0.2 give 1.
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, emission);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_ADD);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    // Alpha passes through unchanged, so the blending set up before this still sees the same
    // value.
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
}

// Blending for the profile's transparency at the alpha; the opaque case sets none up.
void bindBlendingFixed(TVXRendererContext* c, TVXEffectCommonProfile* profile, const PropertyBinding& r, float alpha) {
    TVXTextureUnitRecords* records = r.records;
    // Both conditions are needed: an opaque profile drawn at alpha 0.5 still has to blend. The
    // state written here later tells unbindProfileFixed whether to reset the blend colour.
    if (alpha >= 1 && TVXEffectCommonProfileIsOpaque(profile)) {
        records->transparencyState = kTVXTransparencyStateOpaque;
        return;
    }
    const uint32_t mode = TVXEffectCommonProfileGetTransparencyMode(profile);
    const float t = TVXEffectCommonProfileGetFloatProperty(profile, kTVXEffectPropertyTransparency);
    float tPrime = t;
    bool textured5 = false;
    bool alphaBlending = true;
    if (mode == kTVXTransparencyModeAOne) {
        // In this mode the profile's transparency and the alpha of the draw combine: 0.5 and 0.8
        // give 0.4.
        tPrime = t * alpha;
        textured5 = setupProperty(c, kTVXEffectPropertyTransparent, r);
        records->transparencyState = kTVXTransparencyStateAOne;
    } else {
        textured5 = setupProperty(c, kTVXEffectPropertyTransparent, r);
        records->transparencyState = mode;
        if (c->blending) {
            if (mode != kTVXTransparencyModeRGBZero) return;
            alphaBlending = false;
        }
    }
    const TVXColor4* tc = TVXEffectCommonProfileGetColor(profile, kTVXEffectPropertyTransparent);
    const TVXColor4 transparent = tc ? *tc : TVXColor4{1, 1, 1, 1};
    if (alphaBlending) {
        auto* diffuseImage =
            TVXObjectCast<TVXImage>(TVXEffectCommonProfileGetImage(profile, kTVXEffectPropertyDiffuse));
        const bool hasAlpha = diffuseImage && VXTVX_ImageHasAlpha(diffuseImage);
        // Neither the diffuse image nor a transparent texture brings alpha per pixel, so one
        // constant serves the whole surface. With tPrime 0.4 and a transparent alpha of 1, the
        // result is 0.4 of the source and 0.6 of the destination.
        if (!hasAlpha && !textured5) {
            glBlendColor(0, 0, 0, tPrime * transparent.a);
            TVXRendererContextSetBlendFunc(c, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        } else {
            // Here alpha varies by pixel: the unit multiplies the texel's alpha by tPrime, held as
            // the environment constant, and the blend function reads the product. A texel alpha of
            // 0.5 with tPrime 0.4 gives 0.2.
            const GLfloat constant[4] = {0, 0, 0, tPrime};
            glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, constant);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, textured5 ? GL_PREVIOUS : GL_TEXTURE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_CONSTANT);
            TVXRendererContextSetBlendFunc(c, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        }
        return;
    }
    if (textured5) {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS);
        TVXRendererContextSetBlendFunc(c, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
        return;
    }
    // Each channel gets its own weight, smaller where the transparent colour is brighter. For red
    // 0.25, tp 0.8 and alpha 0.5 the source weight is (1 - 0.2) * 0.5 = 0.4, and the destination
    // keeps 0.6.
    const double red = transparent.r, g = transparent.g, b = transparent.b, tp = tPrime, a = alpha;
    // The three weights sum to 1, so a grey keeps its value and white gives l = 1. l then takes
    // the channel's place in the weight for alpha.
    const double l = 0.212671 * red + 0.71516 * g + 0.072169 * b;
    glBlendColor(GLfloat((1 - red * tp) * a), GLfloat((1 - g * tp) * a), GLfloat((1 - b * tp) * a),
                 GLfloat((1 - l * tp) * a));
    TVXRendererContextSetBlendFunc(c, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR);
}

// The order of the steps decides the units: diffuse, ambient, specular, emission, reflective,
// transparent and last the added emission, with untextured properties taking none. A profile with
// just a diffuse and a reflective texture uses units 0 and 1. A property moved in this order
// changes which result its unit multiplies or adds to.
void bindProfileFixed(TVXRendererContext* c, TVXResourceManager* manager, RfTypeRef object,
                      TVXEffectCommonProfileBindInfo* bindInfo, TVXTextureUnitRecords* records, bool, float alpha,
                      bool) {
    auto* profile = TVXObjectCast<TVXEffectCommonProfile>(object);
    if (!profile) {
        // Custom-program profiles blend premultiplied colours; nothing else is bound here.
        if (object) TVXRendererContextSetBlendFunc(c, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        return;
    }
    if (!TVX_CHECK_ARGUMENT(records)) return;
    const uint32_t model = TVXEffectCommonProfileGetLightingModel(profile);
    resetCombiners();
    const PropertyBinding r{profile, records, bindInfo, GL_FRONT_AND_BACK, alpha, manager};
    // Units are handed out from 0 again. Textures still held in the records are released one by
    // one as setupProperty puts others in their slots.
    records->count = 0;
    setupOrDefault(c, model, kTVXEffectPropertyDiffuse, GL_DIFFUSE, r);
    setupOrDefault(c, model, kTVXEffectPropertyAmbient, GL_AMBIENT, r);
    if (!c->restrictedMaterialProperties) {
        setupOrDefault(c, model, kTVXEffectPropertySpecular, GL_SPECULAR, r);
        setupOrDefault(c, model, kTVXEffectPropertyEmission, GL_EMISSION, r);
        float shininess =
            TVXEffectCommonProfileDefaultFloatValueForEffectProperty(kTVXEffectPropertyShininess) * 128.0f;
        if (TVXEffectCommonProfileIsEffectPropertyEnabledForLightingModel(model, kTVXEffectPropertyShininess)) {
            const float s = TVXEffectCommonProfileGetFloatProperty(profile, kTVXEffectPropertyShininess);
            // OpenGL's shininess goes up to 128: 0.25 gives 32, and a value above 1 is held at
            // 128.
            shininess = s > 1 ? 128.0f : s * 128.0f;
        }
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
    } else if (model == kTVXLightingModelConstant) {
        // The emission (its colour or texture) is what a constant model shows beside its diffuse
        // colour: restricting the properties never leaves it to whatever the host last set.
        setupOrDefault(c, model, kTVXEffectPropertyEmission, GL_EMISSION, r);
    }
    if (c->envMapping &&
        TVXEffectCommonProfileIsEffectPropertyEnabledForLightingModel(model, kTVXEffectPropertyReflective))
        setupProperty(c, kTVXEffectPropertyReflective, r);
    bindBlendingFixed(c, profile, r, alpha);
    // Has to follow bindBlendingFixed, which may take a unit for the transparent texture: the
    // emission is added to the result of the units before it.
    addEmissionAfterTextures(c, profile, model, r);
}

void unbindProfileFixed(TVXRendererContext* c, RfTypeRef object, TVXTextureUnitRecords* records, TVXResourceManager*) {
    if (!TVXObjectCast<TVXEffectCommonProfile>(object) || !TVX_CHECK_ARGUMENT(records)) return;
    // The second test keeps the loop inside the block whatever count holds.
    for (uint32_t i = 0; i < records->count && i < kTVXTextureUnitRecordCount; ++i) {
        TVXTextureUnitRecord& record = records->records[i];
        if (record.texture) {
            // Combiners and generated coordinates belong to a unit, so the record's unit, shifted
            // by the context's offset, is made active before they are reset.
            glActiveTexture(GLenum(GL_TEXTURE0 + int64_t(record.unit) + c->textureUnitOffset));
            resetCombiners();
            TVXRendererContextUnbindTexture(c, record.texture, record.unit);
            TVXRelease(record.texture);
            record.texture = nullptr;
        }
        if (record.effectSlot == kTVXEffectPropertyReflective) {
            glDisable(GL_TEXTURE_GEN_S);
            glDisable(GL_TEXTURE_GEN_T);
        }
    }
    records->count = 0;
    // The opaque path sets no blend colour, so there is nothing to undo for it.
    if (records->transparencyState != kTVXTransparencyStateOpaque) glBlendColor(0, 0, 0, 0);
}

void nothing(TVXRendererContext*) {}
void nothingWithIndex(TVXRendererContext*, uint32_t) {}
void nothingWithFlag(TVXRendererContext*, bool) {}
// Makes lighting read as off when the programmable back end is asked.
bool nothingEnabled(TVXRendererContext*) { return false; }

}  // namespace

void TVXTextureUnitRecordsClear(TVXTextureUnitRecords* records) {
    if (!TVX_CHECK_ARGUMENT(records)) return;
    // Goes over the whole block and not just the first count records: a bind that uses fewer units
    // than the one before can leave references in the slots past count.
    for (TVXTextureUnitRecord& record : records->records) {
        TVXRelease(record.texture);
        TVXRelease(record.sampler);
        record = TVXTextureUnitRecord{};
    }
    records->count = 0;
}

// Entries a back end leaves empty do nothing.
#define TVX_DISPATCH(entry, ...)                                                     \
    do {                                                                             \
        if (!TVX_CHECK_ARGUMENT(c)) return;                                          \
        if (const auto f = backEnd(c).entry) return f(c __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
// The variant for entries with a result: otherwise is the answer when the context check fails or
// the table has no such entry. Like TVX_DISPATCH it reads a variable named c, so a function that
// uses it has to call its context c.
#define TVX_DISPATCH_RESULT(entry, otherwise, ...)                                   \
    do {                                                                             \
        if (!TVX_CHECK_ARGUMENT(c)) return otherwise;                                \
        if (const auto f = backEnd(c).entry) return f(c __VA_OPT__(, ) __VA_ARGS__); \
        return otherwise;                                                            \
    } while (0)

void TVXRendererContextPushAllStates(TVXRendererContext* c) { TVX_DISPATCH(pushAllStates); }
void TVXRendererContextResetAllStates(TVXRendererContext* c) { TVX_DISPATCH(resetAllStates); }
void TVXRendererContextPopAllStates(TVXRendererContext* c) { TVX_DISPATCH(popAllStates); }
void TVXRendererContextSetDefaultOptions(TVXRendererContext* c) { TVX_DISPATCH(setDefaultOptions); }
bool TVXRendererContextExtensionSupported(TVXRendererContext* c, const char* extension) {
    TVX_DISPATCH_RESULT(extensionSupported, false, extension);
}
float TVXRendererContextGetGraphicAPIVersion(TVXRendererContext* c) {
    // The same -1 that readVersion returns when no version could be read.
    TVX_DISPATCH_RESULT(getGraphicAPIVersion, -1.0f);
}
void TVXRendererContextSetDoubleSided(TVXRendererContext* c, bool doubleSided) {
    TVX_DISPATCH(setDoubleSided, doubleSided);
}
void TVXRendererContextSetCullMode(TVXRendererContext* c, uint32_t mode) { TVX_DISPATCH(setCullMode, mode); }
void TVXRendererContextSetFrontFace(TVXRendererContext* c, bool ccw) { TVX_DISPATCH(setFrontFace, ccw); }
bool TVXRendererContextGetFrontFace(TVXRendererContext* c) { TVX_DISPATCH_RESULT(getFrontFace, true); }
void VXTVX_RendererContextSetEnableBlendMode(TVXRendererContext* c, bool enable) {
    // The flag is tested here as well as in the shared entry, so a context with blending off does
    // not reach the back end.
    if (TVX_CHECK_ARGUMENT(c) && c->blending) TVX_DISPATCH(setEnableBlendMode, enable);
}
void TVXRendererContextSetColorMask(TVXRendererContext* c, bool r, bool g, bool b, bool a) {
    TVX_DISPATCH(setColorMask, r, g, b, a);
}
void TVXRendererContextBindProgramObject(TVXRendererContext* c, TVXFXGLSLProgramObject* programObject) {
    TVX_DISPATCH(bindProgramObject, programObject);
}
void TVXRendererContextUnbindProgramObject(TVXRendererContext* c) { TVX_DISPATCH(unbindProgramObject); }
bool TVXRendererContextIsEnabled(TVXRendererContext* c, uint32_t capability) {
    TVX_DISPATCH_RESULT(isEnabled, false, capability);
}
void VXTVX_RendererContextSetEnable(TVXRendererContext* c, uint32_t capability, bool enable) {
    TVX_DISPATCH(setEnable, capability, enable);
}
void TVXRendererContextShutdownLights(TVXRendererContext* c) { TVX_DISPATCH(shutdownLights); }
void TVXRendererContextResetLightParameters(TVXRendererContext* c, uint32_t index) {
    TVX_DISPATCH(resetLightParameters, index);
}
void TVXRendererContextSetLight(TVXRendererContext* c, TVXLight* light, const TVXMatrix4x4* lightMatrix,
                                const TVXMatrix4x4* inverseLightMatrix, uint32_t index) {
    TVX_DISPATCH(setLight, light, lightMatrix, inverseLightMatrix, index);
}
bool TVXRendererContextGetEnableLighting(TVXRendererContext* c) { TVX_DISPATCH_RESULT(getEnableLighting, false); }
void VXTVX_RendererContextSetEnableLighting(TVXRendererContext* c, bool enable) {
    TVX_DISPATCH(setEnableLighting, enable);
}
void TVXRendererContextBindProfile(TVXRendererContext* c, TVXResourceManager* manager, RfTypeRef profile,
                                   TVXEffectCommonProfileBindInfo* bindInfo, TVXTextureUnitRecords* records,
                                   bool doubleSided, float alpha, bool constantAlpha) {
    TVX_DISPATCH(bindProfile, manager, profile, bindInfo, records, doubleSided, alpha, constantAlpha);
}
void TVXRendererContextUnbindProfile(TVXRendererContext* c, RfTypeRef profile, TVXTextureUnitRecords* records,
                                     TVXResourceManager* manager) {
    TVX_DISPATCH(unbindProfile, profile, records, manager);
}

bool TVXRendererContextSetupCommonProfileEffectPropertyFixed(TVXRendererContext* c, TVXResourceManager* manager,
                                                             TVXEffectCommonProfile* profile,
                                                             TVXEffectCommonProfileBindInfo* bindInfo,
                                                             TVXTextureUnitRecords* records, uint32_t property) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(profile) || !TVX_CHECK_ARGUMENT(records)) return false;
    // records->count is not reset here, so a texture takes the next unit after those already
    // recorded. A caller that wants to start at unit 0 has to zero the count first.
    return setupProperty(c, property, PropertyBinding{profile, records, bindInfo, GL_FRONT_AND_BACK, 1, manager});
}

void TVXRendererContextFillFixedFuncs(TVXRendererContextFuncs* f, TVXRendererContextFuncs* p) {
    // One function serves both tables for these entries, so a change to any of them changes both
    // back ends.
    for (TVXRendererContextFuncs* t : {f, p}) {
        t->extensionSupported = extensionSupportedCommonGL;
        t->setDoubleSided = setDoubleSidedCommonGL;
        t->setCullMode = setCullModeCommonGL;
        t->setFrontFace = setFrontFaceCommonGL;
        t->getFrontFace = getFrontFaceCommonGL;
        t->setEnableBlendMode = setEnableBlendModeCommonGL;
        t->setColorMask = setColorMaskCommonGL;
        t->bindProgramObject = bindProgramObjectCommonGL;
        t->unbindProgramObject = unbindProgramObjectCommonGL;
        t->isEnabled = isEnabledCommonGL;
        t->setEnable = setEnableCommonGL;
    }
    // The two differ only in the cache they use, which keeps a version for each back end.
    f->getGraphicAPIVersion = versionFixed;
    p->getGraphicAPIVersion = versionProg;
    // From here the fixed table gets its own state, light and profile entries. For p this function
    // leaves the state entries, setLight and the profile entries as they were.
    f->pushAllStates = pushAllStatesFixed;
    f->resetAllStates = resetAllStatesFixed;
    f->popAllStates = popAllStatesFixed;
    f->setDefaultOptions = setDefaultOptionsFixed;
    f->shutdownLights = shutdownLightsFixed;
    f->resetLightParameters = resetLightFixed;
    f->setLight = setLightFixed;
    f->getEnableLighting = getEnableLightingFixed;
    f->setEnableLighting = setEnableLightingFixed;
    f->bindProfile = bindProfileFixed;
    f->unbindProfile = unbindProfileFixed;
    // The programmable back end has no fixed-function lights.
    p->shutdownLights = nothing;
    p->resetLightParameters = nothingWithIndex;
    p->getEnableLighting = nothingEnabled;
    p->setEnableLighting = nothingWithFlag;
}
