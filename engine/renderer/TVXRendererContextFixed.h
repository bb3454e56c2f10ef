#pragma once
// The fixed-function back end (table 0 of the renderer context) and the operations both back ends
// share unchanged: state saving and defaults, the extension test and API version, face culling,
// blending, depth and colour masks, capability switches, OpenGL lights, and the binding of a
// common profile through material colours, colour material and texture combiners (DOT3 for
// normal maps, sphere-map generation for reflections, constant blend colours for plain
// transparency, and a last unit that adds a plain emission after the textures that modulate the
// lit colour, which leave it as it is).

#include <cstdint>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXLight.h"
#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/renderer/TVXRendererContext.h"

struct TVXResourceManagerBody;
using TVXResourceManager = RfInstanceOf<TVXResourceManagerBody>;

// Capability codes of the switches.
enum : uint32_t {
    kTVXCapabilityDepthTest = 1,
    kTVXCapabilityCullFace = 2,
    kTVXCapabilityLighting = 3,
};

// How a profile binding set blending up.
enum : uint32_t {
    kTVXTransparencyStateAOne = 0,
    kTVXTransparencyStateRGBZero = 1,
    kTVXTransparencyStateOpaque = 2,
};

inline constexpr uint32_t kTVXTextureUnitRecordCount = 12;

struct TVXTextureUnitRecord {
    uint32_t effectSlot;
    TVXTexture* texture;  // retained
    int32_t inputSet;     // texture-coordinate set, −1 for none
    uint32_t unit;
    TVXTextureSampler* sampler;  // retained
};

// What a profile binding put on the texture units, owned by the element state that draws with
// it; the unbinding empties it. Zero-initialised before the first use.
struct TVXTextureUnitRecords {
    TVXTextureUnitRecord records[kTVXTextureUnitRecordCount];
    uint32_t count;
    uint32_t transparencyState;
};
// Releases what the records hold and empties them (no OpenGL call).
void TVXTextureUnitRecordsClear(TVXTextureUnitRecords* records);

// --- states ------------------------------------------------------------------------------------

void TVXRendererContextPushAllStates(TVXRendererContext* context);
void TVXRendererContextResetAllStates(TVXRendererContext* context);
void TVXRendererContextPopAllStates(TVXRendererContext* context);
void TVXRendererContextSetDefaultOptions(TVXRendererContext* context);

// --- shared operations --------------------------------------------------------------------------

// Whether the name is one of the context's extensions, compared as a whole name: a name that only
// begins a longer one does not count.
bool TVXRendererContextExtensionSupported(TVXRendererContext* context, const char* extension);
// The version number at the start of GL_VERSION, read once per back end; −1 without a string.
float TVXRendererContextGetGraphicAPIVersion(TVXRendererContext* context);
// Both act only with the culling-from-material-properties setting on.
void TVXRendererContextSetDoubleSided(TVXRendererContext* context, bool doubleSided);
void TVXRendererContextSetCullMode(TVXRendererContext* context, uint32_t mode);
void TVXRendererContextSetFrontFace(TVXRendererContext* context, bool counterClockwise);
bool TVXRendererContextGetFrontFace(TVXRendererContext* context);
// Nothing while the renderer context's blending setting is off.
void VXTVX_RendererContextSetEnableBlendMode(TVXRendererContext* context, bool enable);
// The blend function is TVXRendererContextSetBlendFunc (TVXRendererContextBuffers.h).
void TVXRendererContextSetColorMask(TVXRendererContext* context, bool red, bool green, bool blue, bool alpha);
// The program object becomes the bound one (retained, the previous released) and is used; none
// uses no program. Unbinding acts only while one is bound.
void TVXRendererContextBindProgramObject(TVXRendererContext* context, TVXFXGLSLProgramObject* programObject);
void TVXRendererContextUnbindProgramObject(TVXRendererContext* context);
bool TVXRendererContextIsEnabled(TVXRendererContext* context, uint32_t capability);
void VXTVX_RendererContextSetEnable(TVXRendererContext* context, uint32_t capability, bool enable);

// --- lights -------------------------------------------------------------------------------------

// Lights 1 to 7 off (the first light is always index 0).
void TVXRendererContextShutdownLights(TVXRendererContext* context);
void TVXRendererContextResetLightParameters(TVXRendererContext* context, uint32_t index);
// The light at index 0–7, placed by its world matrix under the current model-view matrix.
void TVXRendererContextSetLight(TVXRendererContext* context, TVXLight* light, const TVXMatrix4x4* lightMatrix,
                                const TVXMatrix4x4* inverseLightMatrix, uint32_t index);
bool TVXRendererContextGetEnableLighting(TVXRendererContext* context);
void VXTVX_RendererContextSetEnableLighting(TVXRendererContext* context, bool enable);

// --- profiles -----------------------------------------------------------------------------------

// Binds a common profile's colours, textures (made resident through the manager), combiners and
// blending at the given alpha; any other profile object only sets the blend function (ONE,
// ONE_MINUS_SRC_ALPHA).
void TVXRendererContextBindProfile(TVXRendererContext* context, TVXResourceManager* manager, RfTypeRef profile,
                                   TVXEffectCommonProfileBindInfo* bindInfo, TVXTextureUnitRecords* records,
                                   bool doubleSided, float alpha, bool constantAlpha);
// One property's colour and texture on the next texture unit record, as the profile binding sets
// each up (the binding leaves the normal property out: callers that draw bump maps set it up
// themselves); whether a texture was bound.
bool TVXRendererContextSetupCommonProfileEffectPropertyFixed(TVXRendererContext* context, TVXResourceManager* manager,
                                                             TVXEffectCommonProfile* profile,
                                                             TVXEffectCommonProfileBindInfo* bindInfo,
                                                             TVXTextureUnitRecords* records, uint32_t property);
void TVXRendererContextUnbindProfile(TVXRendererContext* context, RfTypeRef profile, TVXTextureUnitRecords* records,
                                     TVXResourceManager* manager);
