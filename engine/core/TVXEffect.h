#pragma once
// Effects: what a material holds to say how its surface is shaded. Every effect owns one common
// profile, the built-in lighting model: a lighting model, nine property slots (emission, ambient,
// diffuse, specular, reflective, transparent, filter, normal and the shininess texture), each
// holding a colour or an image with its sampler, texture-coordinate transform and set, four float
// properties (shininess 8, reflectivity 9, transparency 10, index of refraction 11) and the
// switches the renderer and key paths address directly.
//
// This is the core the scene model needs; the effects layer grows it (custom programs, hashes,
// opacity, image proxies). Changes that alter what is drawn post kTVXNotificationProfileDidChange
// on the engine's centre with the profile as object and, for a property, "effectProperty" in the
// user information.

#include <cstdint>

#include "engine/core/TVXColor.h"
#include "engine/core/TVXEntity.h"

enum : uint32_t {
    kTVXLightingModelConstant = 0,
    kTVXLightingModelLambert = 1,
    kTVXLightingModelPhong = 2,
    kTVXLightingModelBlinn = 3,
    kTVXLightingModelNone = 4,
};

enum : uint32_t {
    kTVXEffectPropertyEmission = 0,
    kTVXEffectPropertyAmbient = 1,
    kTVXEffectPropertyDiffuse = 2,
    kTVXEffectPropertySpecular = 3,
    kTVXEffectPropertyReflective = 4,
    kTVXEffectPropertyTransparent = 5,
    kTVXEffectPropertyFilter = 6,
    kTVXEffectPropertyNormal = 7,
    kTVXEffectPropertyShininess = 8,
    kTVXEffectPropertyReflectivity = 9,
    kTVXEffectPropertyTransparency = 10,
    kTVXEffectPropertyIndexOfRefraction = 11,
};
inline constexpr uint32_t kTVXEffectSlotCount = 9;

struct TVXEffectCommonProfileBody;
using TVXEffectCommonProfile = RfInstanceOf<TVXEffectCommonProfileBody>;

struct TVXEffectSlotBody {
    TVXColor4 color;
    RfTypeRef image;       // retained TVXImage, or null
    RfTypeRef sampler;     // retained TVXTextureSampler, or null
    RfTypeRef texture;     // retained texture of the render engine, or null
    RfTypeRef transforms;  // retained texture-coordinate transforms, or null
    uint32_t property;
    TVXEffectCommonProfile* profile;  // not retained: the profile owns the slot
    int64_t uvSet;                    // −1 when unset
};
using TVXEffectSlot = RfInstanceOf<TVXEffectSlotBody>;

struct TVXEffectCommonProfileBody {
    uint32_t profileKind;  // 0: common
    uint32_t lightingModel;
    TVXEffectSlot* slots[kTVXEffectSlotCount];  // retained, or null
    float shininess, reflectivity, transparency, indexOfRefraction;
    uint32_t transparencyMode;  // 0 "A_ONE", 1 "RGB_ZERO"
    uint32_t cullMode;          // 0 back, 1 front
    uint8_t doubleSided, perPixelLit, lockAmbientWithDiffuse, avoidsOverLighting;
};

struct TVXEffectBody {
    TVXEntityPart entity;
    TVXEffectCommonProfile* commonProfile;  // retained
};
using TVXEffect = RfInstanceOf<TVXEffectBody>;

RfTypeID TVXEffectGetTypeID();
RfTypeID TVXEffectCommonProfileGetTypeID();
RfTypeID TVXEffectSlotGetTypeID();

// An effect with a new common profile of the defaults: Blinn, the default colours, every float 1,
// one-sided, per-pixel lit.
Ref<TVXEffect> TVXEffectCreate();
// A new effect whose common profile is a copy of the source's, with the source's attributes (the
// object-layer wrapper cleared).
Ref<TVXEffect> TVXEffectCreateCopy(TVXEffect* effect);
TVXEffectCommonProfile* TVXEffectGetCommonProfile(TVXEffect* effect);
void TVXEffectSetName(TVXEffect* effect, RfTypeRef name);
RfTypeRef TVXEffectGetName(TVXEffect* effect);

Ref<TVXEffectCommonProfile> TVXEffectCommonProfileCreate();
// Everything the profile holds, slot by slot, through the setters (and their notices).
void TVXEffectCommonProfileCopy(TVXEffectCommonProfile* source, TVXEffectCommonProfile* destination);
// The default colour of properties 0–7, opaque black otherwise.
TVXColor4 TVXEffectCommonProfileDefaultColorForEffectProperty(uint32_t property);
// The slot of a property 0–8, made when missing and `create` is set; null above 8.
TVXEffectSlot* TVXEffectCommonProfileGetEffectSlot_(TVXEffectCommonProfile* profile, uint32_t property, bool create);

void TVXEffectCommonProfileSetLightingModel(TVXEffectCommonProfile* profile, uint32_t model);
uint32_t TVXEffectCommonProfileGetLightingModel(TVXEffectCommonProfile* profile);
// "constant", "lambert", "phong", "blinn", "none"; null above 4. The inverse answers UINT32_MAX for
// any other text.
const char* TVXEffectCommonProfileNameForLightingModel(uint32_t model);
uint32_t TVXEffectCommonProfileLightingModelForName(const std::string& name);
void TVXEffectCommonProfileSetDoubleSided(TVXEffectCommonProfile* profile, bool doubleSided);
bool TVXEffectCommonProfileIsDoubleSided(TVXEffectCommonProfile* profile);

// Slot contents of properties 0–8 (the setters make the slot; a property above 8 is ignored).
const TVXColor4* TVXEffectCommonProfileGetColor(TVXEffectCommonProfile* profile, uint32_t property);
void TVXEffectCommonProfileSetColor(TVXEffectCommonProfile* profile, uint32_t property, const TVXColor4* color);
RfTypeRef TVXEffectCommonProfileGetImage(TVXEffectCommonProfile* profile, uint32_t property);
void TVXEffectCommonProfileSetImage(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef image);
RfTypeRef TVXEffectCommonProfileGetTextureSampler(TVXEffectCommonProfile* profile, uint32_t property);
void TVXEffectCommonProfileSetTextureSampler(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef sampler);
int64_t TVXEffectCommonProfileGetUVSet(TVXEffectCommonProfile* profile, uint32_t property);
void TVXEffectCommonProfileSetUVSet(TVXEffectCommonProfile* profile, uint32_t property, int64_t uvSet);
// Properties 8–11; 0 for any other. Transparency moving to or from exactly 0 or 1 posts.
float TVXEffectCommonProfileGetFloatProperty(TVXEffectCommonProfile* profile, uint32_t property);
void TVXEffectCommonProfileSetFloatProperty(TVXEffectCommonProfile* profile, uint32_t property, float value);

TVXColor4* TVXEffectSlotGetColor(TVXEffectSlot* slot);
void TVXEffectSlotSetColor(TVXEffectSlot* slot, const TVXColor4* color);
RfTypeRef TVXEffectSlotGetImage(TVXEffectSlot* slot);
RfTypeRef* TVXEffectSlotGetImageHandle(TVXEffectSlot* slot);
void TVXEffectSlotSetImage(TVXEffectSlot* slot, RfTypeRef image);
RfTypeRef TVXEffectSlotGetTexture(TVXEffectSlot* slot);
void TVXEffectSlotSetTexture(TVXEffectSlot* slot, RfTypeRef texture);
RfTypeRef TVXEffectSlotGetImageTransform(TVXEffectSlot* slot);
void TVXEffectSlotSetImageTransform(TVXEffectSlot* slot, RfTypeRef transforms);
RfTypeRef TVXEffectSlotGetTextureSampler(TVXEffectSlot* slot);
void TVXEffectSlotSetTextureSampler(TVXEffectSlot* slot, RfTypeRef sampler);
