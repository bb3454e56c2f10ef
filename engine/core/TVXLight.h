#pragma once
// Lights: the attachment that makes a node emit light. Beyond its values, two things matter to the
// renderer: the program hash code, a byte that selects the generated lighting program (a change
// that keeps the byte needs no new program), and the notices that say when a program or the
// render passes must be rebuilt (kTVXNotificationLightDidChange, kTVXNotificationLightEffectDidChange
// when the colour turns to or from black, and kTVXNotificationEngineContextInvalidatePasses for the
// light's scene when shadows are switched).

#include <cstdint>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXColor.h"

enum : int32_t {
    kTVXLightTypeAmbient = 0,
    kTVXLightTypeDirectional = 1,
    kTVXLightTypeOmni = 2,
    kTVXLightTypeSpot = 3,
    kTVXLightTypeRim = 4,
};

// The indices of the float parameters.
enum : int32_t {
    kTVXLightAttenuationStart = 0,
    kTVXLightAttenuationEnd = 1,
    kTVXLightAttenuationFalloffExponent = 2,
    kTVXLightSpotInnerAngle = 3,
    kTVXLightSpotOuterAngle = 4,
    kTVXLightSpotFalloffExponent = 5,
    kTVXLightFloatParameterCount = 6,
};

struct TVXLightFresnel {
    float exponent;
    TVXVector3 bias;
    TVXVector3 direction;
};

struct TVXLightBody;
using TVXLight = RfInstanceOf<TVXLightBody>;

struct TVXLightBody {
    TVXEntityPart entity;
    RfTypeRef sceneID;  // retained, or null
    TVXColor4 color;
    int32_t type;
    float parameters[kTVXLightFloatParameterCount];
    TVXColor4 shadowColor;
    uint8_t castsShadow;
    uint8_t spotShadowMode;
    float shadowSoftenFactor;
    TVXFloat zNear;            // 0: derived from zFar
    TVXFloat zFar;             // 0: 100
    TVXLightFresnel* fresnel;  // owned, made by the first Fresnel setter
};

RfTypeID TVXLightGetTypeID();
// An ambient white light; attenuation (0, 0, 2), spot angles 0 and 45 with exponent 1, shadow
// colour (0, 0, 0, 0.5), soften factor 3.
Ref<TVXLight> TVXLightCreate();
// The colour, type, float parameters, shadow colour, shadow flag and attributes (without the
// wrapper); the other settings are the defaults, and there is no scene identifier.
Ref<TVXLight> TVXLightCreateCopy(TVXLight* light);
int32_t TVXLightGetType(TVXLight* light);
void TVXLightSetType(TVXLight* light, int32_t type);
const TVXColor4* TVXLightGetColor(TVXLight* light);
void TVXLightSetColor(TVXLight* light, const TVXColor4* color);
// 0 for an index outside 0 to 5 (reported).
float TVXLightGetFloatAttenuation(TVXLight* light, int32_t index);
void TVXLightSetFloatAttenuation(TVXLight* light, int32_t index, float value);
bool TVXLightUsesNonContantAttenuation(TVXLight* light);
bool TVXLightGetCastShadow(TVXLight* light);
void TVXLightSetCastShadow(TVXLight* light, bool flag);
const TVXColor4* TVXLightGetShadowColor(TVXLight* light);
void TVXLightSetShadowColor(TVXLight* light, const TVXColor4* color);
float TVXLightGetShadowSoftenFactor(TVXLight* light);
void TVXLightSetShadowSoftenFactor(TVXLight* light, float factor);
uint8_t TVXLightGetSpotShadowMode(TVXLight* light);
void TVXLightSetSpotShadowMode(TVXLight* light, uint8_t mode);
TVXFloat TVXLightGetZNear(TVXLight* light);
void TVXLightSetZNear(TVXLight* light, TVXFloat value);
TVXFloat TVXLightGetZFar(TVXLight* light);
void TVXLightSetZFar(TVXLight* light, TVXFloat value);
// The shadow view: perspective, aspect 1, zFar (100 for 0), zNear (zFar / 100 for 0), and the
// spot's outer angle as both fields of view when it lies strictly between 0 and 180 (else 60).
// The other fields of out stay.
bool TVXLightGetProjectionInfo(TVXLight* light, TVXProjectionInfos* out);
// Bits: the type, 16 spot cone, 32 distance attenuation, 64 falloff, 128 black colour.
uint8_t TVXLightGetProgramHashCode(TVXLight* light);
void TVXLightSetFresnelExponent(TVXLight* light, float exponent);
void TVXLightSetFresnelBias(TVXLight* light, const TVXVector3* bias);
void TVXLightSetFresnelDirection(TVXLight* light, const TVXVector3* direction);
float TVXLightGetFresnelExponent(TVXLight* light);
TVXVector3* TVXLightGetFresnelBias(TVXVector3* out, TVXLight* light);
TVXVector3* TVXLightGetFresnelDirection(TVXVector3* out, TVXLight* light);
