/*
 * Writes the GLSL text that lights a surface, driven by the cached hashes in the record: the
 * property hashes decide which accumulators exist, and one hash byte per light decides the shape
 * of its block. The defines go in before the structures, whose arrays they size, and the locals
 * before the light code, which adds to diffuseLight and specularLight and reads shininess. The
 * shader around the light code has to provide `normal`, `v_position` and the lerpstep function.
 * Nothing is kept between calls; all output lands in the formatter.
 */
#include "engine/fx/TVXCommonProfileLighting.h"

#include <algorithm>
#include <string>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXLight.h"

namespace {

// Indexes into effectSlotsHash. They must equal the enumerators of the same names in the program
// generator, which declares the uniforms and reads the accumulators for these slots.
constexpr uint32_t kDiffuse = 2, kSpecular = 3;

bool propertyEnabled(TVXRendererElementProgramHashCode* r, uint32_t property) {
    return (r->cache.effectSlotsHash[property] & kTVXProgramHashPropertyEnabled) != 0;
}

void append(TVXGLSLCodeFormatter* f, std::string_view text) { TVXGLSLCodeFormatterAppendCode(f, text); }

// The Phong reflection vector, or the Blinn half vector of every other lit model.
void appendSpecularDotProduct(TVXGLSLCodeFormatter* f, bool phong) {
    // lightDirection points from the surface to the light, while GLSL's reflect expects the
    // incoming ray, hence the minus sign.
    if (phong) {
        append(f, "vec3 ref = reflect(-lightDirection,normal);\n");
        // The camera sits at the origin of eye space, so the negated position points from the
        // surface to the viewer.
        append(f, "vec3 position = normalize(-v_position.xyz);\n");
        append(f, "dotProduct = max(0.0,dot(ref,position));\n");
    } else {
        // Relies on the light's block having declared halfVector already. Both branches overwrite
        // dotProduct, so the diffuse term has to be written before this call.
        append(f, "dotProduct = max(0.0,dot(normal,halfVector));\n");
    }
}

}  // namespace

void TVXCommonProfileAppendLightDefines(TVXGLSLCodeFormatter* f, TVXRendererElementProgramHashCode* r) {
    if (!TVX_CHECK_ARGUMENT(f) || !TVX_CHECK_ARGUMENT(r)) return;
    // The numbers come from the C++ constants, so the generated code indexes the properties array
    // and numbers the light types exactly as the engine does.
    static constexpr struct {
        const char* format;
        int value;
    } kDefines[] = {
        {"#define kTVXLightAttenuationStart %d\n", kTVXLightAttenuationStart},
        {"#define kTVXLightAttenuationEnd %d\n", kTVXLightAttenuationEnd},
        {"#define kTVXLightAttenuationFalloffExponent %d\n", kTVXLightAttenuationFalloffExponent},
        {"#define kTVXLightSpotInnerAngle %d\n", kTVXLightSpotInnerAngle},
        {"#define kTVXLightSpotOuterAngle %d\n", kTVXLightSpotOuterAngle},
        {"#define kTVXLightSpotFalloffExponent %d\n", kTVXLightSpotFalloffExponent},
        {"#define kTVXLightAttenuationCount %d\n", kTVXLightFloatParameterCount},
        {"#define kTVXLightDirectional %d\n", kTVXLightTypeDirectional},
        {"#define kTVXLightPoint %d\n", kTVXLightTypeOmni},
        {"#define kTVXLightSpot %d\n", kTVXLightTypeSpot},
    };
    for (const auto& d : kDefines) TVXGLSLCodeFormatterAppendDeclaration(f, d.format, d.value);
}

void TVXCommonProfileAppendLightStructures(TVXGLSLCodeFormatter* f, TVXRendererElementProgramHashCode* r) {
    if (!TVX_CHECK_ARGUMENT(f) || !TVX_CHECK_ARGUMENT(r)) return;
    TVXGLSLCodeFormatterAppendDeclaration(f,
                                          "struct TVXDirectionalLight {\n"
                                          "\tvec4\tcolor;\n"
                                          "\tvec3\tposition; // normalized direction\n"
                                          "};\n");
    // Point and spot lights share the full-length properties array, so an index means the same in
    // both and the distance attenuation code works with either.
    TVXGLSLCodeFormatterAppendDeclaration(f,
                                          "struct TVXPointLight {\n"
                                          "\tvec4\tcolor;\n"
                                          "\tvec3\tposition; // eye space\n"
                                          "\tfloat\tproperties[kTVXLightAttenuationCount]; // attenuation\n"
                                          "};\n");
    // lightInvMatrix takes an eye-space position into the light's own space, where the cone test
    // is a comparison with a fixed axis.
    TVXGLSLCodeFormatterAppendDeclaration(f,
                                          "struct TVXSpotLight {\n"
                                          "\tvec4\tcolor;\n"
                                          "\tvec3\tposition; // eye space\n"
                                          "\tmat4\tlightInvMatrix;\n"
                                          "\tfloat\tproperties[kTVXLightAttenuationCount]; // attenuation, cone\n"
                                          "};\n");
    TVXGLSLCodeFormatterAppendDeclaration(f,
                                          "struct TVXRIMLight {\n"
                                          "\tvec4\tcolor;\n"
                                          "\tfloat\tfresnelExponent;\n"
                                          "\tvec3\tfresnelBias;\n"
                                          "\tvec3\tfresnelDirection;\n"
                                          "};\n");
}

void TVXCommonProfileAppendLightLocals(TVXGLSLCodeFormatter* f, TVXRendererElementProgramHashCode* r) {
    if (!TVX_CHECK_ARGUMENT(f) || !TVX_CHECK_ARGUMENT(r)) return;
    // The same test guards the generator's use of diffuseLight, so the local exists whenever a
    // lit, non-constant program reads it.
    if (propertyEnabled(r, kDiffuse)) {
        TVXGLSLCodeFormatterDeclareLocal(f, "diffuseLight", kTVXBaseTypeVector4, 0);
        TVXGLSLCodeFormatterAppendCode(f, "%@ = vec4(0,0,0,1);\n", "diffuseLight");
    }
    if (propertyEnabled(r, kSpecular)) {
        TVXGLSLCodeFormatterDeclareLocal(f, "specularLight", kTVXBaseTypeVector4, 0);
        TVXGLSLCodeFormatterAppendCode(f, "%@ = vec4(0,0,0,0);\n", "specularLight");
        TVXGLSLCodeFormatterDeclareLocal(f, "shininess", kTVXBaseTypeFloat, 0);
        // The uniform is copied into a local because GLSL uniforms cannot be written, and a
        // shininess texture replaces the value in per-pixel programs.
        TVXGLSLCodeFormatterAppendCode(f, "%@ = %@;\n", "shininess", "u_materialShininess");
    }
}

// Has to run while lightDirection still has its full length; after normalization the distance
// would come out as 1 for each fragment.
void TVXCommonProfileAppendDistanceAttenuation(TVXGLSLCodeFormatter* f, uint8_t lightHash, std::string_view name) {
    if (!TVX_CHECK_ARGUMENT(f)) return;
    append(f, "float lightDistance = length(lightDirection);\n");
    if (lightHash & kTVXLightHashAttenuationFalloff) {
        // The light is full up to the start distance and gone at the end distance. With start 10,
        // end 20 and exponent 2, a distance of 15 gives lerpstep 0.5 and an attenuation of (1 -
        // 0.5)^2 = 0.25.
        TVXGLSLCodeFormatterAppendCode(f,
                                       "float attenuation = pow(1.0 - lerpstep(lightDistance, "
                                       "%@.properties[kTVXLightAttenuationStart], "
                                       "%@.properties[kTVXLightAttenuationEnd]), "
                                       "%@.properties[kTVXLightAttenuationFalloffExponent]);\n",
                                       name, name, name);
    } else {
        // Without a fall-off the light is cut off hard: step gives 1 up to and including the end
        // distance and 0 beyond it.
        TVXGLSLCodeFormatterAppendCode(
            f, "float attenuation = step(lightDistance, %@.properties[kTVXLightAttenuationEnd]);\n", name);
    }
}

void TVXCommonProfileAppendLightCode(TVXGLSLCodeFormatter* f, TVXRendererElementProgramHashCode* r) {
    if (!TVX_CHECK_ARGUMENT(f) || !TVX_CHECK_ARGUMENT(r)) return;
    // At most eight lights are unrolled, whatever the record counts. The loop index is also the
    // uniform's number, so a skipped light leaves a gap: if light 0 is black and light 1 is a
    // point light, just u_light1 is declared.
    const int64_t count = std::min<int64_t>(r->cache.lightsCount, 8);
    if (count <= 0) return;
    const bool diffuse = propertyEnabled(r, kDiffuse);
    const bool specular = propertyEnabled(r, kSpecular);
    const bool phong = (r->cache.profileHash & 0xF) == kTVXLightingModelPhong;
    // Stands for the direction to the viewer in the half vectors. It is declared once, outside the
    // blocks of the single lights.
    append(f, "const vec3 vector_onez = vec3(0.0,0.0,1.0);\n");
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t h = r->cache.lightHashes[i];
        if (h & kTVXLightHashBlack) continue;
        const int type = h & kTVXLightHashTypeMask;
        // The mask can yield numbers above the last known type; such a light is logged and
        // skipped, and the rest are still written.
        if (type > kTVXLightTypeRim) {
            TVX_LOG_WARNING("Warning lightType:%d not handled", type);
            continue;
        }
        if (type == kTVXLightTypeAmbient) {
            TVXGLSLCodeFormatterAppendCode(f,
                                           "//Skip declaration of ambient light u_light%d (all ambient lights are "
                                           "added in u_ambientLightColor)\n",
                                           int(i));
            continue;
        }
        // With neither accumulator declared a block would have nothing to add to, so the uniform
        // is left out too.
        if (!diffuse && !specular) continue;
        const std::string n = "u_light" + std::to_string(i);
        const std::string position = n + ".position";
        const std::string color = n + ".color";
        const bool range = (h & kTVXLightHashAttenuationRange) != 0;
        switch (type) {
            case kTVXLightTypeDirectional:
                TVXGLSLCodeFormatterAppendDeclaration(f, "uniform TVXDirectionalLight u_light%d;\n", int(i));
                // The block gives each unrolled light its own scope, so that lightDirection,
                // halfVector and dotProduct can be declared again for the next one.
                TVXGLSLCodeFormatterOpenBlock(f);
                // For a directional light, position holds a direction that is normalized already,
                // so there is neither a subtraction nor an attenuation.
                TVXGLSLCodeFormatterAppendCode(f, "vec3 lightDirection = %@;\n", position);
                if (specular) append(f, "vec3 halfVector = normalize(lightDirection + vector_onez);\n");
                append(f, "float dotProduct = max(0.0,dot(normal,lightDirection));\n");
                // Must stay ahead of the specular part, which reuses dotProduct for its own
                // cosine.
                if (diffuse) TVXGLSLCodeFormatterAppendCode(f, "diffuseLight += (dotProduct * %@);\n", color);
                if (specular) {
                    appendSpecularDotProduct(f, phong);
                    append(f, "float pf = max(0.0,pow(dotProduct,shininess));\n");
                    TVXGLSLCodeFormatterAppendCode(f, "specularLight += (pf * %@);\n", color);
                }
                TVXGLSLCodeFormatterCloseBlock(f);
                break;
            case kTVXLightTypeOmni:
                TVXGLSLCodeFormatterAppendDeclaration(f, "uniform TVXPointLight u_light%d;\n", int(i));
                TVXGLSLCodeFormatterOpenBlock(f);
                TVXGLSLCodeFormatterAppendCode(f, "vec3 lightDirection = %@;\n", position);
                append(f, " lightDirection = lightDirection - v_position.xyz;\n");
                if (range) {
                    // Reads the length of lightDirection, so it stands before the normalization
                    // below.
                    TVXCommonProfileAppendDistanceAttenuation(f, h, n);
                    append(f, "if (attenuation > 0.0)\n");
                    // Fragments out of range skip the rest of the light. The block is closed under
                    // the same `range` condition further down; the two have to change together.
                    TVXGLSLCodeFormatterOpenBlock(f);
                }
                append(f, " lightDirection = normalize(lightDirection);\n");
                if (specular) append(f, "vec3 halfVector = normalize(lightDirection + vector_onez);\n");
                // Declared without a value because the diffuse and the specular part each assign
                // it, and at least one of them is written.
                append(f, "float dotProduct;\n");
                if (diffuse) {
                    append(f, "dotProduct = max(0.0,dot(normal,lightDirection));\n");
                    TVXGLSLCodeFormatterAppendCode(f,
                                                   range ? "diffuseLight += attenuation * dotProduct * %@;\n"
                                                         : "diffuseLight += dotProduct * %@;\n",
                                                   color);
                }
                if (specular) {
                    appendSpecularDotProduct(f, phong);
                    TVXGLSLCodeFormatterAppendCode(
                        f,
                        range ? "specularLight += attenuation * max(0.0,pow(dotProduct,shininess )) * %@;\n"
                              : "specularLight += max(0.0,pow(dotProduct,shininess )) * %@;\n",
                        color);
                }
                if (range) TVXGLSLCodeFormatterCloseBlock(f);
                TVXGLSLCodeFormatterCloseBlock(f);
                break;
            case kTVXLightTypeSpot:
                TVXGLSLCodeFormatterAppendDeclaration(f, "uniform TVXSpotLight u_light%d;\n", int(i));
                TVXGLSLCodeFormatterOpenBlock(f);
                TVXGLSLCodeFormatterAppendCode(f, "vec3 lightDirection = %@;\n", position);
                append(f, " lightDirection = lightDirection - v_position.xyz;\n");
                if (range) {
                    TVXCommonProfileAppendDistanceAttenuation(f, h, n);
                    append(f, "if (attenuation > 0.0)\n");
                    TVXGLSLCodeFormatterOpenBlock(f);
                } else {
                    // The cone fall-off and both sums below use attenuation unconditionally, so a
                    // spot without a range needs the neutral value.
                    append(f, "float attenuation = 1.0;\n");
                }
                append(f, " lightDirection = normalize(lightDirection);\n");
                TVXGLSLCodeFormatterAppendCode(f, "vec4 localPosition = %@.lightInvMatrix * v_position;\n", n);
                // The spot shines along the negative z axis of its own space: the cosine is 1 on
                // the axis and 0 at a right angle to it.
                append(f, "float cosAngle = dot(vec3(0.0,0.0,-1.0), normalize(localPosition.xyz));\n");
                // phi is compared with a cosine, so the property has to hold a cosine, not an
                // angle: 0.866 admits fragments up to about 30 degrees off the axis.
                TVXGLSLCodeFormatterAppendCode(f, "float phi = %@.properties[kTVXLightSpotOuterAngle];\n", n);
                append(f, "if (cosAngle > phi)");
                TVXGLSLCodeFormatterOpenBlock(f);
                // The spot fades as the cosine of the angle off its axis to the fall-off exponent,
                // inside a cone of half the outer angle: the fixed-function spot, so that both back
                // ends light alike.
                if (h & kTVXLightHashSpotFalloff) {
                    TVXGLSLCodeFormatterAppendCode(f, "float exp = %@.properties[kTVXLightSpotFalloffExponent];\n", n);
                    // An exponent of 0 leaves the cone evenly lit, and max keeps a negative base
                    // out of pow, where GLSL leaves the result undefined. A cosine of 0.9 with
                    // exponent 2 scales the light by 0.81.
                    append(f, "if (exp > 0.0) attenuation *= pow(max(cosAngle, 0.0), exp);\n");
                }
                append(f, "vec3 halfVector = normalize(lightDirection + vector_onez);\n");
                append(f, "float dotProduct = max(0.0,dot(normal,lightDirection));\n");
                if (diffuse)
                    TVXGLSLCodeFormatterAppendCode(f, "diffuseLight += dotProduct * %@ * attenuation;\n", color);
                if (specular) {
                    appendSpecularDotProduct(f, phong);
                    TVXGLSLCodeFormatterAppendCode(
                        f, "specularLight += attenuation * max(0.0,pow(dotProduct,shininess )) * %@;\n", color);
                }
                // The blocks close from the inside out: the cone, the range if there was one, then
                // the light.
                TVXGLSLCodeFormatterCloseBlock(f);
                if (range) TVXGLSLCodeFormatterCloseBlock(f);
                TVXGLSLCodeFormatterCloseBlock(f);
                break;
            case kTVXLightTypeRim:
                TVXGLSLCodeFormatterAppendDeclaration(f, "uniform TVXRIMLight u_light%d;\n", int(i));
                TVXGLSLCodeFormatterOpenBlock(f);
                TVXGLSLCodeFormatterAppendCode(f, "vec3 adjustedNormal = normal + %@.fresnelBias;\n", n);
                // Grows as the normal turns away from fresnelDirection: a dot product of 1 gives
                // 0, and 0.5 with exponent 2 gives 0.25. The clamp keeps the base of pow between 0
                // and 1.
                TVXGLSLCodeFormatterAppendCode(f,
                                               "float dotProduct = pow(clamp(1.0 - dot(adjustedNormal,"
                                               "%@.fresnelDirection), 0.0, 1.0), %@.fresnelExponent);\n",
                                               n, n);
                // Rim light goes into the diffuse sum alone; it has no specular part.
                if (diffuse) TVXGLSLCodeFormatterAppendCode(f, "diffuseLight += (dotProduct * %@);\n", color);
                TVXGLSLCodeFormatterCloseBlock(f);
                break;
        }
    }
}
