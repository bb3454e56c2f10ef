/*
 * Builds two name-to-index tables, one for vertex attributes and one for uniforms, and hands them
 * to programs. The name arrays carry the numbering: an entry's index is its place in its array
 * plus the index at which that array starts. The getters run the one-time build before they read
 * the shared pointers, and the assign function goes through the getters, so callers have nothing
 * to prepare.
 */
#include "engine/fx/TVXCommonProfileProgramIndexes.h"

#include <iterator>
#include <mutex>
#include <string>

namespace {

// The order is the index, so it must agree with the attribute constants: a_emissionTexcoord is
// entry 7, a_lightmapTexcoord entry 12. A name left out would leave a null pointer at the end,
// which put() cannot turn into a string.
constexpr const char* kAttributeNames[kTVXCommonProfileAttributeCount] = {
    "a_position",         "a_normal",
    "a_vertexColor",      "a_TexTangent",
    "a_diffuseTexcoord",  "a_ambientTexcoord",
    "a_specularTexcoord", "a_emissionTexcoord",
    "a_filterTexcoord",   "a_transparentTexcoord",
    "a_normalTexcoord",   "a_shininessTexcoord",
    "a_lightmapTexcoord", "a_skinningWeights",
    "a_skinningJoints",   "a_edgeAntialiasing",
};

// The place within a light's block of eight: field 2 of light 2 becomes u_light2.color at 7 + 2 *
// 8 + 2 = 25.
constexpr const char* kLightFields[kTVXCommonProfileUniformLightStride] = {
    "type", "properties", "color", "position", "lightInvMatrix", "fresnelExponent", "fresnelBias", "fresnelDirection",
};

// From index 72 on.
constexpr const char* kMaterialUniformNames[] = {
    "u_materialShininess",
    "u_diffuseColor",
    "u_diffuseTexture",
    "u_diffuseTextureMatrix",
    "u_ambientColor",
    "u_ambientTexture",
    "u_ambientTextureMatrix",
    "u_specularColor",
    "u_specularTexture",
    "u_specularTextureMatrix",
    "u_emissionColor",
    "u_emissionTexture",
    "u_emissionTextureMatrix",
    "u_filterColor",
    "u_filterTexture",
    "u_filterTextureMatrix",
    "u_transparency",
    "u_transparentColor",
    "u_transparentTexture",
    "u_transparentTextureMatrix",
    "u_normalTexture",
    "u_normalTextureMatrix",
    "u_shininessTexture",
    "u_shininessTextureMatrix",
    "u_lightmapTexture",
    "u_reflectiveTexture",
    "u_reflectiveTextureMatrix",
    "u_ambientLightColor",
    "u_skinningJointMatrices",
    "u_zRange",
    "u_orientationPreserved",
    "u_cameraMatrix",
};
// Catches a name added or dropped without moving the count (72 + 32 = 104), but not two names
// swapped.
static_assert(kTVXCommonProfileUniformMaterialShininess + std::size(kMaterialUniformNames) ==
              kTVXCommonProfileUniformCount);

constexpr const char* kSceneUniformNames[] = {
    "u_mvpMatrix",
    "u_mvMatrix",
    "u_mMatrix",
    "u_normalMatrix",
    "u_cameraPosition",
    "u_nodeOpacity",
    "u_edgeAntialiasingFactor",
};
static_assert(std::size(kSceneUniformNames) == kTVXCommonProfileUniformFirstLight);

// The pointer value is the index itself and must not be dereferenced. Index 0, as for a_position,
// is stored as a null pointer, so a null value can be a real entry.
void put(RfDictionary* table, const std::string& name, int64_t index) {
    Ref<RfString> key = RfStringCreateWithText(name);
    RfDictionarySetValue(table, key.get(), reinterpret_cast<const void*>(intptr_t(index)));
}

// There are no value callbacks because the values are integers, not objects to retain or release.
Ref<RfDictionary> newTable() {
    return RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks, nullptr);
}

// Built under call_once: engine contexts on several rendering threads may ask at once.
std::once_flag gTablesOnce;
RfDictionary* gAttributes = nullptr;
RfDictionary* gUniforms = nullptr;

void buildTables() {
    std::call_once(gTablesOnce, [] {
        Ref<RfDictionary> attributes = newTable();
        for (int64_t i = 0; i < kTVXCommonProfileAttributeCount; ++i) put(attributes.get(), kAttributeNames[i], i);
        Ref<RfDictionary> uniforms = newTable();
        for (int64_t i = 0; i < kTVXCommonProfileUniformFirstLight; ++i) put(uniforms.get(), kSceneUniformNames[i], i);
        // The last light ends at 7 + 7 * 8 + 7 = 70, below the material names at 72.
        for (int64_t light = 0; light < 8; ++light)
            for (int64_t field = 0; field < kTVXCommonProfileUniformLightStride; ++field)
                put(uniforms.get(), "u_light" + std::to_string(light) + "." + kLightFields[field],
                    kTVXCommonProfileUniformFirstLight + light * kTVXCommonProfileUniformLightStride + field);
        for (size_t i = 0; i < std::size(kMaterialUniformNames); ++i)
            put(uniforms.get(), kMaterialUniformNames[i], kTVXCommonProfileUniformMaterialShininess + int64_t(i));
        // Giving up the references keeps both tables alive for the rest of the process, so the
        // getters can return plain pointers.
        gAttributes = attributes.leak();
        gUniforms = uniforms.leak();
    });
}

}  // namespace

RfDictionary* TVXCommonProfileGetAttributeIndexes() {
    buildTables();
    return gAttributes;
}

RfDictionary* TVXCommonProfileGetUniformIndexes() {
    buildTables();
    return gUniforms;
}

void TVXCommonProfileShaderAssignAttributesAndUniformsIndexes(TVXFXGLSLProgram* program) {
    if (!TVX_CHECK_ARGUMENT(program)) return;
    TVXFXGLSLProgramSetUniformDictionary(program, TVXCommonProfileGetUniformIndexes());
    TVXFXGLSLProgramSetAttributesDictionary(program, TVXCommonProfileGetAttributeIndexes());
}
