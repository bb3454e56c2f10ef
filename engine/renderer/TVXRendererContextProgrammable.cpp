/*
 * Feeds the GL program in use from the engine's lights and materials, and supplies the uniform
 * setters that both function tables share. A light or material property is turned into fixed
 * engine indexes, the bound program object maps those to GL locations, and the values go out
 * through glUniform calls. Binding a profile fills the texture unit records and chooses the
 * blending; unbinding reads the same records to undo the bindings, so both calls need the same
 * record block. The public setters find the current renderer's table on each call and pass through
 * it, so the tables must be filled first.
 */
#include "engine/renderer/TVXRendererContextProgrammable.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/core/TVXTransforms.h"
#include "engine/fx/TVXCommonProfileProgramIndexes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextFuncs.h"
#include "engine/renderer/TVXRendererContextTextureBinding.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "engine/renderer/TVXResourceManager.h"

namespace {

// The table is looked up afresh on each call, so a change of the context's renderer takes effect
// with the next uniform sent. The result is dereferenced without a test.
const TVXRendererContextFuncs& backEnd(TVXRendererContext* c) {
    return *TVXRendererContextGetFuncs(c, TVXRendererContextGetRenderer(c));
}

// --- uniform setters ------------------------------------------------------------------------------

void sendDoubles(int64_t location, const double* values, int64_t count, int width,
                 void (*send)(GLint, GLsizei, const GLfloat*)) {
    // GL reports −1 for a uniform the linker dropped, so a negative location is an ordinary case
    // and ends quietly here.
    if (location < 0 || !values || count <= 0) return;
    // `count` is in elements and `width` in doubles per element: 2 matrices of width 16 need 32
    // floats. The temporary is needed because the engine stores doubles and these GL calls take
    // floats; GL copies the data before `send` returns.
    std::vector<GLfloat> floats(size_t(count) * size_t(width));
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = GLfloat(values[i]);
    send(GLint(location), GLsizei(count), floats.data());
}
// GL_FALSE sends the 16 values in the order they are stored, with no transpose, so the translation
// in elements 12 to 14 lands in the fourth column of the GLSL matrix.
void setMatrixCommonGL(TVXRendererContext*, int64_t location, const double* values, int64_t count) {
    sendDoubles(location, values, count, 16,
                [](GLint l, GLsizei n, const GLfloat* v) { glUniformMatrix4fv(l, n, GL_FALSE, v); });
}
void setVector4CommonGL(TVXRendererContext*, int64_t location, const double* values, int64_t count) {
    sendDoubles(location, values, count, 4, [](GLint l, GLsizei n, const GLfloat* v) { glUniform4fv(l, n, v); });
}
void setVector3CommonGL(TVXRendererContext*, int64_t location, const double* values, int64_t count) {
    sendDoubles(location, values, count, 3, [](GLint l, GLsizei n, const GLfloat* v) { glUniform3fv(l, n, v); });
}
void setVector2CommonGL(TVXRendererContext*, int64_t location, const double* values, int64_t count) {
    sendDoubles(location, values, count, 2, [](GLint l, GLsizei n, const GLfloat* v) { glUniform2fv(l, n, v); });
}
void setIntCommonGL(TVXRendererContext*, int64_t location, int32_t value) {
    if (location >= 0) glUniform1i(GLint(location), value);
}
void setFloatCommonGL(TVXRendererContext*, int64_t location, const float* values, int64_t count) {
    if (location < 0 || !values || count <= 0) return;
    // The count alone picks the GL call, so the uniform must be declared to match: 4 values need a
    // vec4, while 3 values need a float array of at least 3. GL rejects a call whose type differs
    // from the declaration.
    if (count == 4)
        glUniform4fv(GLint(location), 1, values);
    else
        glUniform1fv(GLint(location), GLsizei(count), values);
}

// --- states ---------------------------------------------------------------------------------------

void pushAllStatesProg(TVXRendererContext*) {
    // Server and client state live on two separate GL stacks, so both are pushed here and both
    // popped in popAllStatesProg. The stacks have a limited depth, so calls must be strictly
    // paired.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
}
void popAllStatesProg(TVXRendererContext*) {
    glPopAttrib();
    glPopClientAttrib();
}
void resetAllStatesProg(TVXRendererContext* c) {
    // Unit 0 has to be made active first, because the texture enables switched off below belong to
    // the active unit. Enables on other units are not touched by these calls.
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glUseProgramObjectARB(0);
    // With a buffer still bound, GL would read later vertex and index pointers as offsets into
    // that buffer instead of as client memory addresses.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    TVXRendererContextCleanupClientState(c, 255, 8);
}
void setDefaultOptionsProg(TVXRendererContext*) {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // GL_LEQUAL lets geometry drawn again at exactly the same depth pass the test, which GL_LESS
    // would reject.
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_LIGHTING);
    // This only selects which material value follows the current colour; tracking starts once
    // GL_COLOR_MATERIAL is enabled, which is not done here.
    glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
}

// --- lights ---------------------------------------------------------------------------------------

TVXFXGLSLProgramObject* boundProgram(TVXRendererContext* c) {
    // Null when nothing is bound or when the bound object is of another kind, so callers must test
    // it. The locations taken from this object are passed to glUniform calls, which act on GL's
    // current program; the two must therefore be the same program.
    return TVXObjectCast<TVXFXGLSLProgramObject>(c->boundProgramObject);
}
int64_t locationOf(TVXFXGLSLProgramObject* object, int64_t index) {
    return TVXFXGLSLProgramObjectGetUniformLocation(object, index);
}

// Sends one light to its own block of uniforms. Each value is looked up and skipped on its own, so
// a program that uses only part of the block still gets that part. `inverse` may be null, in which
// case a spot light goes without its matrix.
void setLightProg(TVXRendererContext* c, TVXLight* light, const TVXMatrix4x4* matrix, const TVXMatrix4x4* inverse,
                  uint32_t index) {
    TVXFXGLSLProgramObject* object = boundProgram(c);
    if (!object || index >= 8 || !light || !matrix) return;
    // Each light owns a run of consecutive indexes, the stride apart: light 2 starts at the first
    // light's index plus twice the stride. The offsets 0 to 7 added below select a value inside
    // that run, so they must stay in step with the layout of the common-profile indexes.
    const int64_t first = kTVXCommonProfileUniformFirstLight + int64_t(index) * kTVXCommonProfileUniformLightStride;
    const int32_t type = TVXLightGetType(light);
    // The translation part of the matrix carries the position, or for a directional light the
    // direction.
    double p[3] = {matrix->m[12], matrix->m[13], matrix->m[14]};
    if (type == kTVXLightTypeDirectional) {
        const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        // A zero vector is sent as it is, since dividing by its length would give NaN. Otherwise
        // (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
        if (length > 0)
            for (double& v : p) v /= length;
    }
    if (const int64_t l = locationOf(object, first + 0); l >= 0) glUniform1i(GLint(l), type);
    if (const int64_t l = locationOf(object, first + 2); l >= 0) {
        const TVXColor4* color = TVXLightGetColor(light);
        const TVXColor4 white{1, 1, 1, 1};
        // A light without a colour counts as opaque white.
        const TVXColor4& k = color ? *color : white;
        glUniform4f(GLint(l), k.r, k.g, k.b, k.a);
    }
    if (type != kTVXLightTypeAmbient)
        if (const int64_t l = locationOf(object, first + 3); l >= 0)
            glUniform3f(GLint(l), GLfloat(p[0]), GLfloat(p[1]), GLfloat(p[2]));
    if (const int64_t l = locationOf(object, first + 1); l >= 0) {
        auto parameter = [&](int32_t i) { return TVXLightGetFloatAttenuation(light, i); };
        auto halfAngleCosine = [](float degrees) { return std::cos(float(double(degrees) * 0.5 * M_PI / 180.0)); };
        // Six floats go out in one call, so their order is a contract with the shader: attenuation
        // start, end and exponent, then the inner cosine, outer cosine and spot exponent.
        GLfloat properties[6];
        properties[0] = std::max(0.0f, parameter(kTVXLightAttenuationStart));
        // The end is never below the start: a start of 5 with an end of 2 is sent as 5 and 5.
        properties[1] = std::max(properties[0], parameter(kTVXLightAttenuationEnd));
        properties[2] = std::max(0.0f, parameter(kTVXLightAttenuationFalloffExponent));
        // Angles are full cone angles in degrees, so they are halved before the cosine: 60 gives
        // cos 30°, about 0.866. The lower bound of 0 keeps the inner cone within a right angle of
        // the axis.
        properties[3] = std::max(0.0f, halfAngleCosine(parameter(kTVXLightSpotInnerAngle)));
        // The cone and the fall-off of the fixed-function spot: half the outer angle, at most a
        // right angle, and none at all for a full turn; an exponent of at most 128.
        const float outer = parameter(kTVXLightSpotOuterAngle);
        // An outer angle of 90 gives about 0.707, and 270 is clamped to 180 and gives about 0.
        // Exactly 360 gives −1, the lowest possible cosine, so no direction falls outside the
        // cone. The test must look at the raw angle, because the clamp would turn 360 into 180.
        properties[4] = outer == 360.0f ? -1.0f : halfAngleCosine(std::clamp(outer, 0.0f, 180.0f));
        properties[5] = outer == 360.0f ? 0.0f : std::clamp(parameter(kTVXLightSpotFalloffExponent), 0.0f, 128.0f);
        glUniform1fv(GLint(l), 6, properties);
    }
    if (type == kTVXLightTypeRim) {
        if (const int64_t l = locationOf(object, first + 5); l >= 0) {
            const float exponent = TVXLightGetFresnelExponent(light);
            glUniform1fv(GLint(l), 1, &exponent);
        }
        TVXVector3 v{};
        if (const int64_t l = locationOf(object, first + 6); l >= 0) {
            TVXLightGetFresnelBias(&v, light);
            glUniform3f(GLint(l), GLfloat(v.x), GLfloat(v.y), GLfloat(v.z));
        }
        if (const int64_t l = locationOf(object, first + 7); l >= 0) {
            TVXLightGetFresnelDirection(&v, light);
            glUniform3f(GLint(l), GLfloat(v.x), GLfloat(v.y), GLfloat(v.z));
        }
    }
    // Calls the GL setter directly instead of going through the table, as this function already
    // belongs to one back end.
    if (type == kTVXLightTypeSpot && inverse)
        if (const int64_t l = locationOf(object, first + 4); l >= 0) setMatrixCommonGL(c, l, inverse->m, 1);
}

// --- profiles -------------------------------------------------------------------------------------

// By property: texture, texture matrix and colour uniform indexes (−1: none).
struct PropertyUniforms {
    // Engine indexes, not GL locations; locationOf translates them for the bound program.
    int64_t texture, matrix, color;
};
// Rows are indexed by the effect property number, so their order must follow that numbering. Two
// rows have no colour uniform, and the last, for shininess, holds a single float's index in the
// colour column.
constexpr PropertyUniforms kPropertyUniforms[9] = {
    {83, 84, 82}, {77, 78, 76}, {74, 75, 73},
    {80, 81, 79}, {97, 98, -1}, {90, 91, 89},
    {86, 87, 85}, {92, 93, -1}, {94, 95, kTVXCommonProfileUniformMaterialShininess},
};

// Sets up one property on the next free texture unit and answers whether a texture was bound. The
// texture comes from the profile itself or, failing that, from its image, which is made resident
// first. The caller owns the reset of `records->count`: successive calls continue from it.
bool setupPropertyProg(TVXRendererContext* c, TVXResourceManager* manager, TVXEffectCommonProfile* profile,
                       TVXEffectCommonProfileBindInfo* bindInfo, TVXTextureUnitRecords* records, uint32_t property) {
    TVXFXGLSLProgramObject* object = boundProgram(c);
    if (!TVX_ASSERT_TEXT("rendererContext->_bindedProgram", object, "no program object bound")) return false;
    // Shininess is the last row of the table, so this check also keeps the lookup below within
    // bounds.
    if (property > kTVXEffectPropertyShininess) return false;
    const PropertyUniforms& u = kPropertyUniforms[property];
    auto* texture = TVXObjectCast<TVXTexture>(TVXEffectCommonProfileGetTexture(profile, property));
    auto* sampler = TVXObjectCast<TVXTextureSampler>(TVXEffectCommonProfileGetTextureSampler(profile, property));
    if (!sampler) sampler = TVXTextureSamplerDefault();
    if (!texture && manager)
        if (auto* image = TVXObjectCast<TVXImage>(TVXEffectCommonProfileGetImage(profile, property)))
            texture = TVXResourceManagerMakeImageResident(manager, image, sampler, c);
    // Records are a fixed block: a property past the last one is bound as untextured.
    if (texture && records->count >= kTVXTextureUnitRecordCount) texture = nullptr;
    const bool textured = texture != nullptr;
    if (textured) {
        // The record number doubles as the texture unit, so units are handed out densely: if the
        // normal property has no texture, a textured diffuse still gets unit 0.
        const uint32_t n = records->count;
        TVXTextureUnitRecord& record = records->records[n];
        // A record owns one reference to its texture and one to its sampler. An unchanged object
        // keeps the reference it has, and a new one is retained before the old one is released.
        if (record.texture != texture) {
            TVXRetain(texture);
            TVXRelease(record.texture);
            record.texture = texture;
        }
        if (record.sampler != sampler) {
            TVXRetain(sampler);
            TVXRelease(record.sampler);
            record.sampler = sampler;
        }
        record.effectSlot = property;
        // The bind info, when given, decides the texture coordinate set; otherwise the profile's
        // own set for the property is used.
        record.inputSet =
            int32_t(bindInfo ? TVXEffectCommonProfileBindInfoGetPropertyUVForCommonProfile(bindInfo, property, profile)
                             : TVXEffectCommonProfileGetUVSet(profile, property));
        record.unit = n;
        TVXRendererContextBindTexture(c, texture, sampler, nullptr, n);
        // The unit is claimed only after its record is complete, so `count` covers filled records.
        records->count = n + 1;
        const int64_t unitLocation = locationOf(object, u.texture);
        // GL keeps uniform values per program, so the program object remembers the last unit sent
        // and an unchanged one is not sent again. The remembered value is updated only together
        // with a real send; a missing uniform leaves it alone.
        if (TVXFXGLSLProgramObjectGetUniformValueAtIndex(object, u.texture) != n && unitLocation >= 0) {
            glUniform1i(GLint(unitLocation), GLint(n));
            TVXFXGLSLProgramObjectSetUniformValueAtIndex(object, u.texture, n);
        }
        if (const int64_t l = locationOf(object, u.matrix); l >= 0) {
            TVXMatrix4x4 m;
            TVXMatrix4x4MakeIdentity(&m);
            // These textures are addressed in texels, so coordinates from 0 to 1 are scaled by the
            // size: on a 640 by 480 texture, (0.5, 0.5) becomes (320, 240).
            if (TVXRendererContextIsNPOTTexture(c, texture)) {
                double w = 0, h = 0;
                TVXTextureGetSize(texture, &w, &h);
                const TVXVector3 scale{w, h, 1};
                TVXMatrix4x4MakeScale(&m, &scale);
            }
            if (auto* transforms =
                    TVXObjectCast<TVXTransforms>(TVXEffectCommonProfileGetImageTransforms(profile, property)))
                if (const TVXMatrix4x4* t = TVXTransformsGetMatrix(transforms)) TVXMatrix4x4Mult(t, &m, &m);
            setMatrixCommonGL(c, l, m.m, 1);
        }
        // Without modulation the texture stands in for the colour, so the colour uniform keeps its
        // earlier value. With modulation both are sent.
        if (!c->textureModulationWithColor) return true;
    }
    if (property == kTVXEffectPropertyShininess) {
        if (const int64_t l = locationOf(object, u.color); l >= 0) {
            const float s = TVXEffectCommonProfileGetFloatProperty(profile, kTVXEffectPropertyShininess);
            // Shininess is stored as a fraction of 128, the largest exponent: 0.25 is sent as 32,
            // and anything from 1 upwards as 128.
            glUniform1f(GLint(l), s >= 1 ? 128.0f : s * 128.0f);
        }
    } else if (u.color >= 0) {
        if (const TVXColor4* color = TVXEffectCommonProfileGetColor(profile, property))
            if (const int64_t l = locationOf(object, u.color); l >= 0) {
                // The context's modulation colour scales red, green and blue only; alpha is the
                // material's own.
                const float* k = c->additionalMaterialModulationColor;
                glUniform4f(GLint(l), color->r * k[0], color->g * k[1], color->b * k[2], color->a);
            }
    }
    return textured;
}

// Binds a profile in three steps: properties onto texture units, opacity uniforms, then the blend
// function. `alpha` is the node's opacity, and `constantAlpha` must be true for the opaque
// shortcut and for blending by a constant.
void bindProfileProg(TVXRendererContext* c, TVXResourceManager* manager, RfTypeRef object,
                     TVXEffectCommonProfileBindInfo* bindInfo, TVXTextureUnitRecords* records, bool, float alpha,
                     bool constantAlpha) {
    auto* profile = TVXObjectCast<TVXEffectCommonProfile>(object);
    if (!profile) {
        // Custom-program profiles blend premultiplied colours.
        if (object) TVXRendererContextSetBlendFunc(c, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        return;
    }
    if (!TVX_CHECK_ARGUMENT(records)) return;
    // Units are numbered from 0 again for each profile, and the order of the list below decides
    // which property gets which unit.
    records->count = 0;
    for (uint32_t p :
         {kTVXEffectPropertyNormal, kTVXEffectPropertyDiffuse, kTVXEffectPropertyEmission, kTVXEffectPropertyFilter,
          kTVXEffectPropertyAmbient, kTVXEffectPropertySpecular, kTVXEffectPropertyShininess})
        setupPropertyProg(c, manager, profile, bindInfo, records, p);
    if (c->envMapping) setupPropertyProg(c, manager, profile, bindInfo, records, kTVXEffectPropertyReflective);

    const uint32_t mode = TVXEffectCommonProfileGetTransparencyMode(profile);
    const float t = TVXEffectCommonProfileGetFloatProperty(profile, kTVXEffectPropertyTransparency);
    records->transparencyState = mode;
    // The answer is kept because a textured transparent property changes opacity from fragment to
    // fragment, which rules out a constant blend factor below.
    const bool textured5 = setupPropertyProg(c, manager, profile, bindInfo, records, kTVXEffectPropertyTransparent);
    // Leaves before any opacity uniform or blend function is sent. The state is overwritten with
    // opaque so that unbindProfileProg knows no blend colour needs clearing.
    if (alpha >= 1 && TVXEffectCommonProfileIsOpaque(profile) && constantAlpha) {
        records->transparencyState = kTVXTransparencyStateOpaque;
        return;
    }
    // In the A-one mode the node's opacity is folded in here: a transparency of 0.8 at opacity 0.5
    // gives 0.4. In the other modes it stays out of this value and is applied separately.
    const float tPrime = mode == kTVXTransparencyModeAOne ? t * alpha : t;
    if (TVXFXGLSLProgramObject* program = boundProgram(c)) {
        if (const int64_t l = locationOf(program, 88); l >= 0) glUniform1f(GLint(l), tPrime);
        if (const int64_t l = locationOf(program, kTVXCommonProfileUniformNodeOpacity); l >= 0)
            glUniform1f(GLint(l), alpha);
    }
    const bool translucentDiffuse =
        TVXEffectCommonProfileContainsContentForEffectProperty(profile, kTVXEffectPropertyDiffuse) &&
        !TVXEffectCommonProfileContentIsOpaqueForEffectProperty(profile, kTVXEffectPropertyDiffuse);
    // One blend constant can serve the whole draw only if nothing varies per fragment: no
    // transparent texture, no translucent diffuse content and a constant alpha.
    const bool constantBlend = !textured5 && !translucentDiffuse && constantAlpha;
    const TVXColor4* tc = TVXEffectCommonProfileGetColor(profile, kTVXEffectPropertyTransparent);
    const TVXColor4 transparent = tc ? *tc : TVXColor4{1, 1, 1, 1};
    if (mode != kTVXTransparencyModeAOne && c->blending) {
        // With blending on, modes other than A-one and RGB-zero leave the blend function as it
        // was.
        if (mode != kTVXTransparencyModeRGBZero) return;
        if (constantBlend) {
            const double r = transparent.r, g = transparent.g, b = transparent.b, tp = tPrime, a = alpha;
            // The weights add up to 1, so a grey transparent colour has a luminance equal to its
            // channels.
            const double l = 0.212671 * r + 0.71516 * g + 0.072169 * b;
            // In RGB-zero a higher transparent value means less of the surface. White with a
            // transparency of 0.25 at opacity 1 gives 0.75 in each channel: three quarters of the
            // source plus one quarter of what is already drawn. Opacity 0.5 halves that to 0.375.
            glBlendColor(GLfloat((1 - r * tp) * a), GLfloat((1 - g * tp) * a), GLfloat((1 - b * tp) * a),
                         GLfloat((1 - l * tp) * a));
            TVXRendererContextSetBlendFunc(c, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR);
        } else {
            TVXRendererContextSetBlendFunc(c, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        }
        return;
    }
    if (constantBlend) {
        // Only the alpha of the constant is read by the factors set next, so its colour can be
        // zero. A value of 0.4 mixes 40% of the source with 60% of the destination.
        glBlendColor(0, 0, 0, tPrime * transparent.a);
        TVXRendererContextSetBlendFunc(c, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
    } else {
        TVXRendererContextSetBlendFunc(c, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
}

// Undoes bindProfileProg for a common profile; any other object returns at once, having filled no
// records.
void unbindProfileProg(TVXRendererContext* c, RfTypeRef object, TVXTextureUnitRecords* records, TVXResourceManager*) {
    if (!TVXObjectCast<TVXEffectCommonProfile>(object) || !TVX_CHECK_ARGUMENT(records)) return;
    for (uint32_t i = 0; i < records->count && i < kTVXTextureUnitRecordCount; ++i) {
        TVXTextureUnitRecord& record = records->records[i];
        if (!record.texture) continue;
        // The unbind needs the texture, so it comes before the release that may free it. Clearing
        // the pointers afterwards makes a later bind start from an empty record instead of
        // releasing twice.
        TVXRendererContextUnbindTexture(c, record.texture, record.unit);
        TVXRelease(record.texture);
        record.texture = nullptr;
        TVXRelease(record.sampler);
        record.sampler = nullptr;
    }
    records->count = 0;
    // Zero is GL's initial blend colour, so a constant set for this profile does not carry over to
    // the next draw.
    if (records->transparencyState != kTVXTransparencyStateOpaque) glBlendColor(0, 0, 0, 0);
}

// Shared by all contexts and threads. `exchange` returns the old value, so exactly one caller sees
// false and logs.
std::atomic<bool> gValueTypeLogged{false};

}  // namespace

// Expands inside a function whose context parameter is called `c`; the bare `return` limits it to
// void functions. An entry the back end left null is skipped. __VA_OPT__ drops the comma when
// there are no further arguments.
#define TVX_UNIFORM_DISPATCH(entry, ...)                                      \
    do {                                                                      \
        if (!TVX_CHECK_ARGUMENT(c)) return;                                   \
        if (const auto f = backEnd(c).entry) f(c __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

void TVXRendererContextSetMatrix4x4UniformAtLocation(TVXRendererContext* c, int64_t location, const double* values,
                                                     int64_t count) {
    TVX_UNIFORM_DISPATCH(setMatrix4x4Uniform, location, values, count);
}
void TVXRendererContextSetVector4UniformAtLocation(TVXRendererContext* c, int64_t location, const double* values,
                                                   int64_t count) {
    TVX_UNIFORM_DISPATCH(setVector4Uniform, location, values, count);
}
void TVXRendererContextSetVector3UniformAtLocation(TVXRendererContext* c, int64_t location, const double* values,
                                                   int64_t count) {
    TVX_UNIFORM_DISPATCH(setVector3Uniform, location, values, count);
}
void TVXRendererContextSetVector2UniformAtLocation(TVXRendererContext* c, int64_t location, const double* values,
                                                   int64_t count) {
    TVX_UNIFORM_DISPATCH(setVector2Uniform, location, values, count);
}
void TVXRendererContextSetIntUniformAtLocation(TVXRendererContext* c, int64_t location, int32_t value) {
    TVX_UNIFORM_DISPATCH(setIntUniform, location, value);
}
void TVXRendererContextSetFloatUniformAtLocation(TVXRendererContext* c, int64_t location, const float* values,
                                                 int64_t count) {
    TVX_UNIFORM_DISPATCH(setFloatUniform, location, values, count);
}

// Reads the value's raw bytes by its declared base type and forwards them to the typed setters, so
// null tables entries and negative locations are handled there. The location is not checked first,
// so an unsupported type is logged even for a location of −1.
void TVXRendererContextSetValueUniformAtLocation(TVXRendererContext* c, int64_t location, TVXValue* value) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(value)) return;
    const void* bytes = TVXValueGetBytes(value);
    if (!bytes) return;
    switch (TVXValueGetType(value)) {
        case kTVXBaseTypeFloat:
            TVXRendererContextSetFloatUniformAtLocation(c, location, static_cast<const float*>(bytes), 1);
            break;
        case kTVXBaseTypeInt:
            TVXRendererContextSetIntUniformAtLocation(c, location, *static_cast<const int32_t*>(bytes));
            break;
        case kTVXBaseTypeBool:
            // A bool occupies a single byte; reading it as an int32_t would take in bytes beyond
            // the value.
            TVXRendererContextSetIntUniformAtLocation(c, location, *static_cast<const uint8_t*>(bytes));
            break;
        case kTVXBaseTypeDouble: {
            // The setter takes floats, so the double is narrowed into a local, which lives long
            // enough because the data is sent during the call.
            const float f = float(*static_cast<const double*>(bytes));
            TVXRendererContextSetFloatUniformAtLocation(c, location, &f, 1);
            break;
        }
        case kTVXBaseTypeVector2:
            TVXRendererContextSetVector2UniformAtLocation(c, location, static_cast<const double*>(bytes), 1);
            break;
        case kTVXBaseTypeVector3:
            TVXRendererContextSetVector3UniformAtLocation(c, location, static_cast<const double*>(bytes), 1);
            break;
        case kTVXBaseTypeVector4:
            TVXRendererContextSetVector4UniformAtLocation(c, location, static_cast<const double*>(bytes), 1);
            break;
        default:
            if (!gValueTypeLogged.exchange(true))
                TVX_LOG_ERROR("TVXRendererContextSetValueUniformAtLocation not implemented for this type (%d) yet",
                              int(TVXValueGetType(value)));
            break;
    }
}

// Checks the arguments that the inner function relies on. `manager` and `bindInfo` may be null:
// without a manager an image is not turned into a texture, and without bind info the profile's own
// coordinate set applies. `records->count` must be valid on entry, as the next unit is taken from
// it.
bool TVXRendererContextSetupCommonProfileEffectPropertyProg(TVXRendererContext* c, TVXResourceManager* manager,
                                                            TVXEffectCommonProfile* profile,
                                                            TVXEffectCommonProfileBindInfo* bindInfo,
                                                            TVXTextureUnitRecords* records, uint32_t property) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(profile) || !TVX_CHECK_ARGUMENT(records)) return false;
    return setupPropertyProg(c, manager, profile, bindInfo, records, property);
}

// Both tables get the uniform setters, while the state, light and profile entries go only into
// `p`; those entries of `f` are left as they are.
void TVXRendererContextFillProgrammableFuncs(TVXRendererContextFuncs* f, TVXRendererContextFuncs* p) {
    for (TVXRendererContextFuncs* t : {f, p}) {
        t->setMatrix4x4Uniform = setMatrixCommonGL;
        t->setVector4Uniform = setVector4CommonGL;
        t->setVector3Uniform = setVector3CommonGL;
        t->setVector2Uniform = setVector2CommonGL;
        t->setIntUniform = setIntCommonGL;
        t->setFloatUniform = setFloatCommonGL;
    }
    p->pushAllStates = pushAllStatesProg;
    p->resetAllStates = resetAllStatesProg;
    p->popAllStates = popAllStatesProg;
    p->setDefaultOptions = setDefaultOptionsProg;
    p->setLight = setLightProg;
    p->bindProfile = bindProfileProg;
    p->unbindProfile = unbindProfileProg;
}
