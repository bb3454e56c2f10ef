#pragma once
// Effects: what a material holds to say how its surface is shaded. Every effect owns one common
// profile, the built-in lighting model: a lighting model, nine property slots (emission, ambient,
// diffuse, specular, reflective, transparent, filter, normal and the shininess texture), each
// holding a colour or an image with its sampler, texture-coordinate transform and set, four float
// properties (shininess 8, reflectivity 9, transparency 10, index of refraction 11) and the
// switches the renderer and key paths address directly.
//
// Besides the contents the renderer keys its programs on derived values kept here: whether the
// profile is opaque and how many properties hold images (both cached until a change can alter
// them), and the hash codes of the profile and of each property. Changes that alter what is drawn
// post kTVXNotificationProfileDidChange on the engine's centre with the profile as object and, for
// a property, "effectProperty" in the user information.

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
inline constexpr uint32_t kTVXEffectPropertyCount = 12;

enum : uint32_t {
    kTVXTransparencyModeAOne = 0,
    kTVXTransparencyModeRGBZero = 1,
};
enum : uint32_t {
    kTVXCullModeBack = 0,
    kTVXCullModeFront = 1,
};
enum : uint32_t {
    kTVXProfileCommon = 0,
    kTVXProfileGLSL = 1,
    kTVXProfileCL = 2,
};

// The profile's flag byte.
enum : uint8_t {
    kTVXProfileFlagEnableNormals = 1 << 0,
    kTVXProfileFlagNormalizeNormals = 1 << 1,
    kTVXProfileFlagWriteDepthInShader = 1 << 2,
    kTVXProfileFlagWriteInDepthBuffer = 1 << 3,
    kTVXProfileFlagLinearDepth = 1 << 4,
    kTVXProfileFlagImagesCountValid = 1 << 5,
    kTVXProfileFlagOpacityValid = 1 << 6,
    kTVXProfileFlagOpaque = 1 << 7,
};

struct TVXEffectCommonProfileBody;
using TVXEffectCommonProfile = RfInstanceOf<TVXEffectCommonProfileBody>;

struct TVXEffectSlotBody {
    TVXColor4 color;
    RfTypeRef image;       // retained TVXImage, or null
    RfTypeRef sampler;     // retained TVXTextureSampler, or null
    RfTypeRef texture;     // retained texture of the render engine, or null
    RfTypeRef transforms;  // retained texture-coordinate transforms, or null
    RfTypeRef imageProxy;  // retained image proxy of the render engine, or null
    RfTypeRef filters;     // retained; kept and copied for the object layer, never read here
    uint32_t property;
    TVXEffectCommonProfile* profile;  // not retained: the profile owns the slot
    int64_t uvSet;                    // −1 when unset
    RfTypeRef keptProfile;            // the profile, retained by a slot made on its own, else null
};
using TVXEffectSlot = RfInstanceOf<TVXEffectSlotBody>;

struct TVXEffectCommonProfileBody {
    RfTypeRef parameters, techniques;  // always null in a common profile
    uint32_t profileKind;              // 0: common
    RfTypeRef mainTechniqueID;         // always null in a common profile
    uint32_t lightingModel;
    TVXEffectSlot* slots[kTVXEffectSlotCount];  // retained, or null
    float shininess, reflectivity, transparency, indexOfRefraction;
    uint32_t transparencyMode;  // 0 "A_ONE", 1 "RGB_ZERO"
    uint32_t cullMode;          // 0 back, 1 front
    int64_t imagesCount;        // valid with kTVXProfileFlagImagesCountValid
    uint8_t doubleSided, perPixelLit, lockAmbientWithDiffuse, avoidsOverLighting;
    uint8_t flags;              // kTVXProfileFlag...
    RfTypeRef attachedProgram;  // retained custom program drawn in place of the generated one, or null
};

struct TVXEffectBody {
    TVXEntityPart entity;
    TVXEffectCommonProfile* commonProfile;  // retained
    RfTypeRef glslProfile;                  // retained custom-program profile, or null
    RfTypeRef clProfile;                    // retained; nothing in the engine fills it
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
void TVXEffectCopy(TVXEffect* source, TVXEffect* destination);
// The effect shared by whatever has none of its own, made at the first call and kept.
TVXEffect* TVXEffectGetDefault();
TVXEffectCommonProfile* TVXEffectGetCommonProfile(TVXEffect* effect);
// Kind 0: the common profile; kind 1: the custom-program profile, made with the function given to
// TVXEffectSetGLSLProfileFactory when absent and `create` is exactly 1; null for any other kind.
RfTypeRef TVXEffectGetProfile(TVXEffect* effect, uint32_t kind, uint32_t create);
// Releases the profile of kind 0, 1 or 2; whether one was there.
bool TVXEffectRemoveProfile(TVXEffect* effect, uint32_t kind);
// How the effects layer makes empty custom-program profiles (it sits above this one).
// The factory answers a new profile that the effect then owns (one reference).
void TVXEffectSetGLSLProfileFactory(RfTypeRef (*factory)());
void TVXEffectSetName(TVXEffect* effect, RfTypeRef name);
RfTypeRef TVXEffectGetName(TVXEffect* effect);

Ref<TVXEffectCommonProfile> TVXEffectCommonProfileCreate();
// One profile of the defaults, shared, made at the first call.
TVXEffectCommonProfile* TVXEffectCommonProfileSharedSimplestCommonProfile();
// Everything the profile holds, slot by slot, through the setters (and their notices).
void TVXEffectCommonProfileCopy(TVXEffectCommonProfile* source, TVXEffectCommonProfile* destination);
// The default colour of properties 0–7, opaque black otherwise.
TVXColor4 TVXEffectCommonProfileDefaultColorForEffectProperty(uint32_t property);
// 1 for properties 8–11, 0 otherwise.
float TVXEffectCommonProfileDefaultFloatValueForEffectProperty(uint32_t property);
// Whether a lighting model (0–4) uses a property (0–11); false outside those ranges.
bool TVXEffectCommonProfileIsEffectPropertyEnabledForLightingModel(uint32_t model, uint32_t property);
// The slot of a property 0–8, made when missing and `create` is set; null above 8.
TVXEffectSlot* _TVXEffectCommonProfileGetEffectSlot(TVXEffectCommonProfile* profile, uint32_t property, bool create);
inline TVXEffectSlot* TVXEffectCommonProfileGetEffectSlot_(TVXEffectCommonProfile* profile, uint32_t property,
                                                           bool create) {
    return _TVXEffectCommonProfileGetEffectSlot(profile, property, create);
}
// A new slot of the profile's property 0–8 (null above 8 or without profile), not yet held by the
// profile: colour (0, 0, 0, 0), no contents, UV set −1. Its setters post for the profile, which
// the slot keeps alive.
Ref<TVXEffectSlot> TVXEffectSlotCreate(TVXEffectCommonProfile* profile, uint32_t property);

void TVXEffectCommonProfileSetLightingModel(TVXEffectCommonProfile* profile, uint32_t model);
uint32_t TVXEffectCommonProfileGetLightingModel(TVXEffectCommonProfile* profile);
// "constant", "lambert", "phong", "blinn", "none"; null above 4. The inverse answers UINT32_MAX for
// any other text.
const char* TVXEffectCommonProfileNameForLightingModel(uint32_t model);
uint32_t TVXEffectCommonProfileLightingModelForName(const std::string& name);
void TVXEffectCommonProfileSetDoubleSided(TVXEffectCommonProfile* profile, bool doubleSided);
bool TVXEffectCommonProfileIsDoubleSided(TVXEffectCommonProfile* profile);
void TVXEffectCommonProfileSetTransparencyMode(TVXEffectCommonProfile* profile, uint32_t mode);
uint32_t TVXEffectCommonProfileGetTransparencyMode(TVXEffectCommonProfile* profile);
void TVXEffectCommonProfileSetPerPixelLit(TVXEffectCommonProfile* profile, bool on);
bool TVXEffectCommonProfileIsPerPixelLit(TVXEffectCommonProfile* profile);
void TVXEffectCommonProfileSetAvoidsOverLighting(TVXEffectCommonProfile* profile, bool on);
bool TVXEffectCommonProfileGetAvoidsOverLighting(TVXEffectCommonProfile* profile);
void TVXEffectCommonProfileSetEnableLockAmbientWithDiffuse(TVXEffectCommonProfile* profile, bool on);
bool TVXEffectCommonProfileGetEnableLockAmbientWithDiffuse(TVXEffectCommonProfile* profile);
// These switches post nothing.
void TVXEffectCommonProfileSetCullMode(TVXEffectCommonProfile* profile, uint32_t mode);
uint32_t TVXEffectCommonProfileGetCullMode(TVXEffectCommonProfile* profile);
void TVXEffectCommonProfileSetEnableNormals(TVXEffectCommonProfile* profile, bool on);
bool TVXEffectCommonProfileGetEnableNormals(TVXEffectCommonProfile* profile);
void TVXEffectCommonProfileSetNormalizeNormals(TVXEffectCommonProfile* profile, bool on);
bool TVXEffectCommonProfileGetNormalizeNormals(TVXEffectCommonProfile* profile);
void TVXEffectCommonProfileSetEnableWriteInDepthBuffer(TVXEffectCommonProfile* profile, bool on);
bool TVXEffectCommonProfileGetEnableWriteInDepthBuffer(TVXEffectCommonProfile* profile);
void TVXEffectCommonProfileSetWriteDepthInShader(TVXEffectCommonProfile* profile, bool on);
bool TVXEffectCommonProfileGetWriteDepthInShader(TVXEffectCommonProfile* profile);
void TVXEffectCommonProfileSetLinearDepth(TVXEffectCommonProfile* profile, bool on);
bool TVXEffectCommonProfileGetLinearDepth(TVXEffectCommonProfile* profile);
void TVXEffectCommonProfileSetAttachedProgram(TVXEffectCommonProfile* profile, RfTypeRef program);
RfTypeRef TVXEffectCommonProfileGetAttachedProgram(TVXEffectCommonProfile* profile);

// Derived values.
bool TVXEffectCommonProfileIsOpaque(TVXEffectCommonProfile* profile);
// Ambient, diffuse, reflective, transparent, filter and emission properties holding an image, a
// texture or an image proxy.
int64_t TVXEffectCommonProfileGetImagesCount(TVXEffectCommonProfile* profile);
// Model, switches and transparency mode packed in 16 bits (colours and floats take no part).
uint16_t TVXEffectCommonProfileGetHashCode(TVXEffectCommonProfile* profile);
uint32_t TVXEffectCommonProfileGetEffectPropertyHashCode(TVXEffectCommonProfile* profile, uint32_t property);
// 1 with contents; otherwise 0 for the normal slot, else 2 black, 4 white (red, green and blue
// exactly), 8 alpha of at least 1.
uint32_t TVXEffectSlotGetHashCode(TVXEffectSlot* slot);
bool TVXEffectCommonProfileContainsContentForEffectProperty(TVXEffectCommonProfile* profile, uint32_t property);
bool TVXEffectCommonProfileContentIsOpaqueForEffectProperty(TVXEffectCommonProfile* profile, uint32_t property);
// How image proxies of the render engine (a layer above this one) answer whether they are opaque;
// without it every proxy counts as opaque.
void TVXEffectSetImageProxyOpacityTest(bool (*isOpaque)(RfTypeRef proxy));

// Slot contents of properties 0–8 (the setters make the slot; a property above 8 is ignored).
const TVXColor4* TVXEffectCommonProfileGetColor(TVXEffectCommonProfile* profile, uint32_t property);
void TVXEffectCommonProfileSetColor(TVXEffectCommonProfile* profile, uint32_t property, const TVXColor4* color);
RfTypeRef TVXEffectCommonProfileGetImage(TVXEffectCommonProfile* profile, uint32_t property);
void TVXEffectCommonProfileSetImage(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef image);
RfTypeRef TVXEffectCommonProfileGetTextureSampler(TVXEffectCommonProfile* profile, uint32_t property);
void TVXEffectCommonProfileSetTextureSampler(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef sampler);
RfTypeRef TVXEffectCommonProfileGetImageProxy(TVXEffectCommonProfile* profile, uint32_t property);
void TVXEffectCommonProfileSetImageProxy(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef proxy);
RfTypeRef TVXEffectCommonProfileGetTexture(TVXEffectCommonProfile* profile, uint32_t property);
void TVXEffectCommonProfileSetTexture(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef texture);
RfTypeRef TVXEffectCommonProfileGetImageTransforms(TVXEffectCommonProfile* profile, uint32_t property);
void TVXEffectCommonProfileSetImageTransforms(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef transforms);
RfTypeRef TVXEffectCommonProfileGetFilters(TVXEffectCommonProfile* profile, uint32_t property);
void TVXEffectCommonProfileSetFilters(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef filters);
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
RfTypeRef TVXEffectSlotGetImageProxy(TVXEffectSlot* slot);
void TVXEffectSlotSetImageProxy(TVXEffectSlot* slot, RfTypeRef proxy);
RfTypeRef TVXEffectSlotGetFilters(TVXEffectSlot* slot);
void TVXEffectSlotSetFilters(TVXEffectSlot* slot, RfTypeRef filters);
int64_t TVXEffectSlotGetUVSet(TVXEffectSlot* slot);
void TVXEffectSlotSetUVSet(TVXEffectSlot* slot, int64_t uvSet);
void TVXEffectSlotCopy(TVXEffectSlot* source, TVXEffectSlot* destination);
