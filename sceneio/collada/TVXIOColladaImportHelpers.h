#pragma once
// Small readers every COLLADA importer shares: profiles and techniques of effects, `<extra>`
// content by path, unique identifiers of elements, semantics, matrices, texture-coordinate
// bindings and bounded reads of the document's value lists. None fails the load: a lookup that
// finds nothing answers null, none or the stated default.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/math/TVXMathTypes.h"
#include "platform/Rf/RfRuntime.h"
#include "sceneio/collada/TVXIOColladaImportContext.h"

// The shading elements of a common technique; none when there is no common technique.
enum class TVXIOColladaTechniqueType { kBlinn, kPhong, kLambert, kConstant, kNone = -1 };
enum class TVXIOColladaProfileKind { kCommon, kGLSL };

// The first profile of that kind of the effect, document order, or null.
daeElement* TVXIO_COLLADA_GetProfileFromEffect(ColladaDOM141::domEffect* effect, TVXIOColladaProfileKind kind);
TVXIOColladaTechniqueType TVXIO_COLLADA_GetUsedTechniqueTypeForProfile(ColladaDOM141::domEffect* effect,
                                                                       TVXIOColladaProfileKind kind);

// The element at the dot-separated path below the first technique of `extras` whose profile
// matches (null profile: any; a technique without profile matches every request). Without a path,
// the first matching technique.
daeElement* TVXIO_COLLADA_ExtraElementAtPath(daeElement* const* extras, size_t count, const char* path,
                                             const char* profile);
// Elements' `<extra>` children as the array the functions above take.
struct TVXIOColladaExtras {
    std::vector<daeElement*> elements;
};
TVXIOColladaExtras TVXIOColladaExtrasOf(daeElement* element);
daeElement* TVXIO_COLLADA_ExtraElementAtPath(const TVXIOColladaExtras& extras, const char* path, const char* profile);
// The trimmed text at the path into `*text`; false when there is no element or it has no text.
bool TVXIO_COLLADA_CopyExtraContentStringAtPath(const TVXIOColladaExtras& extras, const char* path, const char* profile,
                                                std::string* text);
// "spec_level.float" of the "FCOLLADA" technique; 1 when absent.
float TVXIO_COLLADA_GetSpecularLevel(const TVXIOColladaExtras& extras);
// "double_sided" of any technique is "1" or "true" after trimming.
bool TVXIO_COLLADA_HasDoubleSidedFlag(const TVXIOColladaExtras& extras);

// The identifier the library knows an element by: its `id` (with the document's URI) when it has
// one, a name-based identifier for nodes without one, a fresh random one otherwise.
Ref<RfString> TVXIO_COLLADA_CreateUniqueIDForEntityWithExtraString(daeElement* element, const char* extra);
Ref<RfString> TVXIO_COLLADA_CreateUniqueIDForEntity(daeElement* element);
// The element's `id` as the object's entity identifier.
void TVXIO_COLLADA_ReadEntityID(daeElement* element, RfTypeRef object);
// The engine's semantic name of a COLLADA input semantic, or null.
const char* TVXIO_COLLADA_GetSourceSemantic(const char* semantic);

// `count` matrices from COLLADA's row-major lists, `available` values long: false (nothing
// written past the matrices the list holds) when the list is shorter than 16 × count.
bool TVXIO_COLLADA_FillTVXMatrices4x4WithListOfFloats(TVXMatrix4x4* matrices, size_t count, const double* values,
                                                      size_t available);

// Binds the texture channels of the effect's common technique to the engine input set
// `inputSet` when the channel matches `semantic`; without semantic, by the channel's number.
void TVXIO_COLLADA_UpdateBindInfosForTEXCOORD(TVXIOColladaImportContext* context, ColladaDOM141::domEffect* effect,
                                              const char* semantic, TVXEffectCommonProfileBindInfo* bindInfo,
                                              int inputSet);
void TVXIO_COLLADA_UpdateImplicitBindInfosForTEXCOORD(TVXIOColladaImportContext* context,
                                                      ColladaDOM141::domEffect* effect,
                                                      TVXEffectCommonProfileBindInfo* bindInfo);
// The channel number of "CHANNEL", "CHANNEL0", "CHANNEL3"…, or −1.
int TVXIOColladaImplicitChannel(const char* name);

// The text of an element's character data, trimmed; empty when it has none.
std::string TVXIOColladaTrimmedText(daeElement* element);

// Texture samplers from the common part of COLLADA samplers: filters (absent: linear) and wraps
// (absent: repeat) that the sampler kind has; null for null.
namespace ColladaDOM141 {
class domFx_sampler1D_common_complexType;
class domFx_sampler2D_common_complexType;
class domFx_sampler3D_common_complexType;
class domFx_samplerCUBE_common_complexType;
class domFx_samplerRECT_common_complexType;
class domFx_samplerDEPTH_common_complexType;
class domFx_surface_common_complexType;
class domProfile_GLSL;
}  // namespace ColladaDOM141
Ref<KsObject> TVXIO_COLLADA_CreateTextureSampler1D(ColladaDOM141::domFx_sampler1D_common_complexType* sampler);
Ref<KsObject> TVXIO_COLLADA_CreateTextureSampler2D(ColladaDOM141::domFx_sampler2D_common_complexType* sampler);
Ref<KsObject> TVXIO_COLLADA_CreateTextureSampler3D(ColladaDOM141::domFx_sampler3D_common_complexType* sampler);
Ref<KsObject> TVXIO_COLLADA_CreateTextureSamplerCUBE(ColladaDOM141::domFx_samplerCUBE_common_complexType* sampler);
Ref<KsObject> TVXIO_COLLADA_CreateTextureSamplerRECT(ColladaDOM141::domFx_samplerRECT_common_complexType* sampler);
Ref<KsObject> TVXIO_COLLADA_CreateTextureSamplerDEPTH(ColladaDOM141::domFx_samplerDEPTH_common_complexType* sampler);

// GLSL parameter values. `value` is a value group of the GLSL profile (a `<newparam>`'s or a
// `<bind>`'s): its first child decides. Typed values become engine values (single floats, ints and
// bools as such, float lists as doubles); a sampler becomes an FX sampler with its texture sampler
// and the image of the surface its source names in `scope`; a surface becomes its image. Null for
// anything else.
Ref<KsObject> TVXIO_COLLADA_CopyGLSLParameterValue(TVXIOColladaImportContext* context, daeElement* value,
                                                   daeElement* scope);
// The image a surface initialises from (its first `<init_from>`), else a cube image (kept in the
// library) whose faces are its attributes "subImage-1", "subImage-2"…; null without either.
RfTypeRef TVXIOColladaLoadImageSurface(TVXIOColladaImportContext* context,
                                       ColladaDOM141::domFx_surface_common_complexType* surface);
// Fills the effect's GLSL profile (made on demand) with the profile's code, parameters and
// techniques. The caller decides whether document programs may be read.
void TVXIO_COLLADA_ReadGLSLProfile(TVXIOColladaImportContext* context, ColladaDOM141::domProfile_GLSL* profile,
                                   TVXEffect* effect);
