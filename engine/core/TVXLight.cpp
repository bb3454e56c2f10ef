/*
 * Implements the light entity: its values, its document form and the notices that tell the
 * renderer what to rebuild. Creation registers the protocol tables once and fills in the defaults;
 * through those tables generic code can read, write, animate, list and search a light without
 * knowing its type. Setters store the value first and post afterwards: some post on any change,
 * some only when the program hash byte or the blackness of the colour is affected, and others
 * store silently. The light owns its Fresnel block and retains its scene identifier, and gives up
 * both when finalized.
 */
#include "engine/core/TVXLight.h"

#include <cstring>
#include <mutex>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXSceneGraphNumbers.h"
#include "engine/foundation/TVXUtilities.h"

using namespace tvx_scene_numbers;

namespace {

TVXLight* self(RfTypeRef object) { return TVXSelf<TVXLight>(object); }

void post(const char* name, RfTypeRef object) {
    TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(), name, object, nullptr, true);
}

// The light's own resources go before the shared entity teardown, and their pointers are cleared
// so that nothing run later in the teardown meets a dangling one.
void lightFinalize(RfTypeRef object) {
    TVXLight* l = self(object);
    delete l->fresnel;
    l->fresnel = nullptr;
    TVXRelease(l->sceneID);
    l->sceneID = nullptr;
    TVXEntityRfFinalize(object);
}
Ref<RfString> lightDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXLight>"); }
Ref<RfString> lightDebugDescription(RfTypeRef object) { return lightDescription(object, nullptr); }

const TVXTypeRecord kLightClass = {
    0, "TVXLight", nullptr, nullptr, lightFinalize, nullptr, nullptr, lightDescription, lightDebugDescription};

// Makes the block on first need, so a light without Fresnel settings carries just a null pointer.
// The starting values must match the fallbacks in the three Fresnel getters; otherwise setting one
// value would seem to change the other two.
TVXLightFresnel* fresnelOf(TVXLight* l) {
    if (!l->fresnel) l->fresnel = new TVXLightFresnel{1, {0, 0, 0}, {0, 0, 1}};
    return l->fresnel;
}

// ---- Protocols ----

void lightSetValue(RfTypeRef object, void* destination, const void* source, size_t byteCount) {
    TVXLight* l = self(object);
    const char* first = reinterpret_cast<const char*>(&l->color);
    const char* end = reinterpret_cast<const char*>(&l->zFar) + sizeof l->zFar;
    const char* d = static_cast<const char*>(destination);
    // The writable range runs from color through zFar. It leaves out sceneID before it and fresnel
    // after it, because a raw copy over either would upset the retain count or lose the owned
    // block. The range follows the field order of TVXLightBody, so moving a field there changes
    // what can be animated. A null destination fails the lower bound.
    if (!source || byteCount == 0 || d < first || d + byteCount > end) {
        TVX_LOG_ERROR("_TVXLightSetValue: the address is no animatable value of the light");
        return;
    }
    // Must be taken before the copy, while the old values are still there. For an omni light, a
    // falloff exponent going from 0 to 2 turns bit 64 on and posts; going from 2 to 3 leaves the
    // byte alone, so a running animation does not post at each step.
    const uint8_t before = TVXLightGetProgramHashCode(l);
    std::memmove(destination, source, byteCount);
    if (TVXLightGetProgramHashCode(l) != before) post(kTVXNotificationLightDidChange, l);
}
void lightPrepareValue(RfTypeRef, void*) {}

// The result is false in all cases, so a caller can log, set the error and leave in one return
// statement. The format must take two objects, the key and then the property list; a missing list
// is logged as an empty KsValue.
bool failReading(const char* format, const char* key, const KsValue* propertyList, Ref<KsError>* error) {
    TVX_LOG_ERROR(format, key, propertyList ? *propertyList : KsValue());
    TVXSetMalformedDocumentError(error);
    return false;
}

// Fills the light from its document entry. Fields are written directly, without the setters, so
// this code posts no change notice. The type is the one required key. A failure can come after
// some fields have been stored, which leaves the light partly filled.
bool lightInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options, Ref<KsError>* error) {
    TVXLight* l = self(object);
    TVXEntityInitWithPropertyList(object, propertyList, options, error);
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    float* p = l->parameters;
    // Older files: the outer angle and the inner one as a fraction of it.
    readFloat(form, "property3", &p[kTVXLightSpotOuterAngle]);
    // The outer angle has to be read first, since the fraction is multiplied by it: property3 of
    // 60 and property4 of 0.5 give an inner angle of 30. The keys spotInnerAngle and
    // spotOuterAngle are read further down and so win when an entry has both forms.
    if (readFloat(form, "property4", &p[kTVXLightSpotInnerAngle])) {
        p[kTVXLightSpotInnerAngle] *= p[kTVXLightSpotOuterAngle];
    }
    // Also catches an entry that is no dictionary. From here on form is not null, which the later
    // form->find calls rely on.
    if (!form || !form->find("type"))
        return failReading("While deserializing a light: no value for the key %@ (serializedData : %@)", "type",
                           propertyList, error);
    int32_t type = 0;
    if (!readInt32(form, "type", &type))
        return failReading(
            "While deserializing a light: could not decode the number for the key %@ (serializedData : %@)", "type",
            propertyList, error);
    l->type = type;
    int32_t castShadow = 0;
    if (readInt32(form, "castShadow", &castShadow)) l->castsShadow = static_cast<uint8_t>(castShadow & 0xff);
    // The clipping distances are TVXFloat fields, so they are read into a float and then
    // converted. An absent key leaves the stored distance as it was.
    float f = 0;
    if (readFloat(form, "znear", &f)) l->zNear = f;
    if (readFloat(form, "zfar", &f)) l->zFar = f;
    readFloat(form, "shadowSoftenFactor", &l->shadowSoftenFactor);
    readFloat(form, "attenuationStart", &p[kTVXLightAttenuationStart]);
    readFloat(form, "attenuationEnd", &p[kTVXLightAttenuationEnd]);
    readFloat(form, "attenuationFalloffExponent", &p[kTVXLightAttenuationFalloffExponent]);
    readFloat(form, "spotInnerAngle", &p[kTVXLightSpotInnerAngle]);
    readFloat(form, "spotOuterAngle", &p[kTVXLightSpotOuterAngle]);
    readFloat(form, "spotFalloffExponent", &p[kTVXLightSpotFalloffExponent]);
    // An absent colour is no error, but one that cannot be decoded fails the whole light. The
    // nested reader gets no error slot because the failure is reported here.
    if (const KsValue* color = form->find("color");
        color && !TVXColor4InitWithPropertyList(&l->color, color, options, nullptr)) {
        TVX_LOG_ERROR("While deserializing a light: could not decode the color");
        TVXSetMalformedDocumentError(error);
        return false;
    }
    if (const KsValue* shadow = form->find("shadowColor")) {
        float v = 0;
        // A plain number stands for an opaque grey: 0.25 becomes (0.25, 0.25, 0.25, 1). Anything
        // else has to decode as a colour.
        if (shadow->isNumeric() && RfNumberValueGetValue(*shadow, kRfNumberFloat32Type, &v)) {
            l->shadowColor = {v, v, v, 1};
        } else if (!TVXColor4InitWithPropertyList(&l->shadowColor, shadow, options, nullptr)) {
            TVX_LOG_ERROR("While deserializing a light: could not decode the shadowcolor");
            TVXSetMalformedDocumentError(error);
            return false;
        }
    }
    return true;
}

// Adds the light's keys to the dictionary that the entity part produced. The key names must stay
// the same as those lightInit reads. Angles are written as absolute values under the newer keys,
// not as the older fraction.
KsValue lightCopyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options,
                              Ref<KsError>* error) {
    TVXLight* l = self(object);
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    const float* p = l->parameters;
    d.set("type", int32(l->type));
    if (l->castsShadow) d.set("castShadow", int32(1));
    if (l->zNear != 0) d.set("znear", float32(static_cast<float>(l->zNear)));
    if (l->zFar != 0) d.set("zfar", float32(static_cast<float>(l->zFar)));
    d.set("spotOuterAngle", float32(p[kTVXLightSpotOuterAngle]));
    // Pairs a document key with its parameter index so that one loop applies the same rule to
    // these five. A new float parameter needs a row here and a matching readFloat in lightInit.
    const struct {
        const char* key;
        int32_t index;
    } optional[] = {{"attenuationStart", kTVXLightAttenuationStart},
                    {"attenuationEnd", kTVXLightAttenuationEnd},
                    {"attenuationFalloffExponent", kTVXLightAttenuationFalloffExponent},
                    {"spotInnerAngle", kTVXLightSpotInnerAngle},
                    {"spotFalloffExponent", kTVXLightSpotFalloffExponent}};
    for (const auto& entry : optional)
        if (p[entry.index] != 0) d.set(entry.key, float32(p[entry.index]));
    d.set("color", TVXColor4CopyPropertyList(&l->color, library, options));
    d.set("shadowColor", TVXColor4CopyPropertyList(&l->shadowColor, library, options));
    return form;
}

// A light's entry refers to no other library entry, so there is nothing to resolve after reading
// and, in lightFillLibrary, nothing to add before writing.
bool lightFinalizeDeserialization(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void lightFillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

// The descriptions carry addresses inside the live light and its Fresnel block, not copies of the
// values, so they must not be used once the light is gone.
KsValue lightInstanceVariables(RfTypeRef object) {
    TVXLight* l = self(object);
    KsArray list;
    auto add = [&](const char* name, TVXBaseType type, const void* address) {
        list.push_back(TVXInstanceVariableDescriptionMake(name, type, address, kTVXTypeSemanticValue));
    };
    add("Color", kTVXBaseTypeColor4, &l->color);
    add("type", kTVXBaseTypeInt, &l->type);
    add("castShadow", kTVXBaseTypeBool, &l->castsShadow);
    add("shadowColor", kTVXBaseTypeColor4, &l->shadowColor);
    add("zNear", kTVXBaseTypeDouble, &l->zNear);
    add("zFar", kTVXBaseTypeDouble, &l->zFar);
    add("spotShadowMode", kTVXBaseTypeBool, &l->spotShadowMode);
    add("shadowSoftenFactor", kTVXBaseTypeFloat, &l->shadowSoftenFactor);
    add("attenuationStart", kTVXBaseTypeFloat, &l->parameters[kTVXLightAttenuationStart]);
    add("attenuationEnd", kTVXBaseTypeFloat, &l->parameters[kTVXLightAttenuationEnd]);
    add("attenuationFalloffExponent", kTVXBaseTypeFloat, &l->parameters[kTVXLightAttenuationFalloffExponent]);
    add("spotInnerAngle", kTVXBaseTypeFloat, &l->parameters[kTVXLightSpotInnerAngle]);
    add("spotOuterAngle", kTVXBaseTypeFloat, &l->parameters[kTVXLightSpotOuterAngle]);
    add("spotFalloffExponent", kTVXBaseTypeFloat, &l->parameters[kTVXLightSpotFalloffExponent]);
    // Listed only if the block exists; calling fresnelOf here would allocate one merely because
    // the light was inspected.
    if (l->fresnel) {
        add("fresnelExponent", kTVXBaseTypeFloat, &l->fresnel->exponent);
        add("fresnelBias", kTVXBaseTypeVector3, &l->fresnel->bias);
        add("fresnelDirection", kTVXBaseTypeVector3, &l->fresnel->direction);
    }
    return list;
}

TVXSceneIDRef lightGetSceneID(RfTypeRef object) { return self(object)->sceneID; }
void lightSetSceneID(RfTypeRef object, TVXSceneIDRef sceneID) {
    TVXLight* l = self(object);
    if (l->sceneID == sceneID) return;
    // The new identifier is retained before the old one is released, in case the old one holds the
    // last reference to it.
    TVXRetain(sceneID);
    TVXRelease(l->sceneID);
    l->sceneID = sceneID;
}
void lightSceneDidChange(RfTypeRef) {}
// The search ends at the light itself, which has no children to pass it on to. The result carries
// no extra reference.
RfTypeRef lightSearchByID(RfTypeRef object, RfTypeRef identifier) {
    return TVXEqual(TVXEntityGetID(object), identifier) ? object : nullptr;
}

const TVXSerializableTable kSerializable = {lightInit, lightCopyPropertyList, lightFinalizeDeserialization,
                                            lightFillLibrary};
const TVXIntrospectableTable kIntrospectable = {lightInstanceVariables};
const TVXAnimatableTable kAnimatable = {lightSetValue, lightPrepareValue};
const TVXSceneLinkTable kSceneLink = {lightGetSceneID, lightSetSceneID, lightSceneDidChange};
const TVXSearchByIDTable kSearchByID = {lightSearchByID};

// The result of TVX_ASSERT serves as the test, so callers turn back on a bad index instead of
// touching the array: -1 and 6 fail, 0 to 5 pass.
bool validIndex(int32_t index) {
    return TVX_ASSERT(index >= 0 && index < kTVXLightFloatParameterCount, "float parameter index out of range");
}

}  // namespace

RfTypeID TVXLightGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kLightClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

// The type, the flags, the clipping distances, the scene identifier and the Fresnel pointer are
// not set here, so this relies on a new instance starting out zeroed.
Ref<TVXLight> TVXLightCreate() {
    Ref<TVXLight> l = TVXTypeCreateInstance<TVXLightBody>(TVXLightGetTypeID());
    if (!l) return nullptr;
    static std::once_flag protocols;
    // The tables belong to the type, not to one light, so the first successful creation registers
    // them. A second thread arriving meanwhile waits in call_once until they are in place.
    std::call_once(protocols, [] {
        const RfTypeID type = TVXLightGetTypeID();
        TVXRegisterSerializableProtocol(type, &kSerializable);
        TVXRegisterIntrospectableProtocol(type, &kIntrospectable);
        TVXRegisterAnimatableProtocol(type, &kAnimatable);
        TVXRegisterSceneLinkProtocol(type, &kSceneLink);
        TVXRegisterSearchByIDProtocol(type, &kSearchByID);
    });
    const TVXColor4 white = {1, 1, 1, 1};
    // The setter compares with the zeroed, black colour, so this posts the effect notice. The
    // remaining defaults are stored directly and covered by the single notice at the end.
    TVXLightSetColor(l.get(), &white);
    l->shadowColor = {0, 0, 0, 0.5f};
    l->shadowSoftenFactor = 3;
    // Listed in the order of the parameter indices and copied as a block, so a change to that enum
    // must be mirrored here.
    const float defaults[kTVXLightFloatParameterCount] = {0, 0, 2, 0, 45, 1};
    std::memcpy(l->parameters, defaults, sizeof defaults);
    post(kTVXNotificationLightDidChange, l.get());
    return l;
}

// The Fresnel pointer must not be copied as it stands: both lights would own the same block and
// delete it twice.
Ref<TVXLight> TVXLightCreateCopy(TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(light)) return nullptr;
    Ref<TVXLight> copy = TVXLightCreate();
    if (!copy) return nullptr;
    copy->color = light->color;
    copy->type = light->type;
    std::memcpy(copy->parameters, light->parameters, sizeof light->parameters);
    copy->shadowColor = light->shadowColor;
    copy->castsShadow = light->castsShadow;
    TVXEntityCopyTo(light, copy.get());
    return copy;
}

int32_t TVXLightGetType(TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(light)) return 0;
    return light->type;
}

void TVXLightSetType(TVXLight* light, int32_t type) {
    if (!TVX_CHECK_ARGUMENT(light) || light->type == type) return;
    // No hash comparison is needed, because the type is itself part of the hash byte.
    light->type = type;
    post(kTVXNotificationLightDidChange, light);
}

// The pointer leads to the live field: it shows later colour changes and is valid only as long as
// the light.
const TVXColor4* TVXLightGetColor(TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(light)) return nullptr;
    return &light->color;
}

void TVXLightSetColor(TVXLight* light, const TVXColor4* color) {
    if (!TVX_CHECK_ARGUMENT(light) || !TVX_CHECK_ARGUMENT(color)) return;
    if (TVXColor4IsEqualToColor4(&light->color, color)) return;
    // Tested before the assignment overwrites the old colour. White to red stays silent, while
    // white to black or black to red posts.
    const bool wasBlack = TVXColor4IsBlack(&light->color, true);
    light->color = *color;
    if (wasBlack || TVXColor4IsBlack(color, true)) post(kTVXNotificationLightEffectDidChange, light);
}

float TVXLightGetFloatAttenuation(TVXLight* light, int32_t index) {
    if (!TVX_CHECK_ARGUMENT(light) || !validIndex(index)) return 0;
    return light->parameters[index];
}

void TVXLightSetFloatAttenuation(TVXLight* light, int32_t index, float value) {
    if (!TVX_CHECK_ARGUMENT(light) || !validIndex(index) || light->parameters[index] == value) return;
    // Same rule as in lightSetValue. For an omni light whose start is 0, moving the end from 0 to
    // 10 turns bit 32 on and posts; moving it from 10 to 20 is silent.
    const uint8_t before = TVXLightGetProgramHashCode(light);
    light->parameters[index] = value;
    if (TVXLightGetProgramHashCode(light) != before) post(kTVXNotificationLightDidChange, light);
}

// Both conditions must hold. The default parameters give false: the exponent is 2, but the end
// distance is 0.
bool TVXLightUsesNonContantAttenuation(TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(light)) return false;
    return light->parameters[kTVXLightAttenuationFalloffExponent] > 0 && light->parameters[kTVXLightAttenuationEnd] > 0;
}

bool TVXLightGetCastShadow(TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(light)) return false;
    return light->castsShadow;
}

void TVXLightSetCastShadow(TVXLight* light, bool flag) {
    // The stored byte may hold a value other than 0 or 1 after reading a document, so it is
    // reduced to bool before the comparison.
    if (!TVX_CHECK_ARGUMENT(light) || bool(light->castsShadow) == flag) return;
    light->castsShadow = flag;
    post(kTVXNotificationLightDidChange, light);
    // The hash byte does not cover shadows, so both notices are posted without consulting it. This
    // one is addressed to the scene identifier, not the light, and that is null for a light
    // outside a scene.
    post(kTVXNotificationEngineContextInvalidatePasses, light->sceneID);
}

const TVXColor4* TVXLightGetShadowColor(TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(light)) return nullptr;
    return &light->shadowColor;
}

// Stores without a notice, as do the setters for the soften factor and the clipping distances;
// none of these values enters the hash byte.
void TVXLightSetShadowColor(TVXLight* light, const TVXColor4* color) {
    if (TVX_CHECK_ARGUMENT(light) && TVX_CHECK_ARGUMENT(color)) light->shadowColor = *color;
}

float TVXLightGetShadowSoftenFactor(TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(light)) return 0;
    return light->shadowSoftenFactor;
}

void TVXLightSetShadowSoftenFactor(TVXLight* light, float factor) {
    if (TVX_CHECK_ARGUMENT(light)) light->shadowSoftenFactor = factor;
}

uint8_t TVXLightGetSpotShadowMode(TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(light)) return 0;
    return light->spotShadowMode;
}

void TVXLightSetSpotShadowMode(TVXLight* light, uint8_t mode) {
    if (!TVX_CHECK_ARGUMENT(light) || light->spotShadowMode == mode) return;
    // The mode is not part of the hash byte, so any change posts directly.
    light->spotShadowMode = mode;
    post(kTVXNotificationLightDidChange, light);
}

TVXFloat TVXLightGetZNear(TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(light)) return 0;
    return light->zNear;
}

void TVXLightSetZNear(TVXLight* light, TVXFloat value) {
    if (TVX_CHECK_ARGUMENT(light)) light->zNear = value;
}

TVXFloat TVXLightGetZFar(TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(light)) return 0;
    return light->zFar;
}

void TVXLightSetZFar(TVXLight* light, TVXFloat value) {
    if (TVX_CHECK_ARGUMENT(light)) light->zFar = value;
}

bool TVXLightGetProjectionInfo(TVXLight* light, TVXProjectionInfos* out) {
    if (!TVX_CHECK_ARGUMENT(light) || !TVX_CHECK_ARGUMENT(out)) return false;
    out->orthographic = false;
    out->aspectRatio = 1;
    // The far distance is settled first because the near one may derive from it: 0 and 0 give 100
    // and 1, while a far distance of 500 with near 0 gives 5.
    out->zFar = light->zFar != 0 ? light->zFar : 100;
    out->zNear = light->zNear != 0 ? light->zNear : out->zFar * 0.01;
    const float outer = light->parameters[kTVXLightSpotOuterAngle];
    // An outer angle of 45 is used as it is; 0 and 180 both fall back to 60. The light's type is
    // not consulted, so a light that is no spot gets a view as well.
    out->xFov = out->yFov = outer > 0 && outer < 180 ? outer : 60;
    return true;
}

uint8_t TVXLightGetProgramHashCode(TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(light)) return 0;
    const float* p = light->parameters;
    const int32_t type = light->type;
    const bool positional = type == kTVXLightTypeOmni || type == kTVXLightTypeSpot;
    // The type fills the low bits, so type values must stay below 16 to keep clear of the flags. A
    // spot light with the default parameters gives 3 + 16 + 64 = 83, and the same light in black
    // gives 211.
    uint8_t code = static_cast<uint8_t>(type);
    if (type == kTVXLightTypeSpot && p[kTVXLightSpotFalloffExponent] > 0) code |= 16;
    if (positional && (p[kTVXLightAttenuationEnd] > 0 || p[kTVXLightAttenuationStart] > 0)) code |= 32;
    if (positional && p[kTVXLightAttenuationFalloffExponent] > 0) code |= 64;
    if (TVXColor4IsBlack(&light->color, true)) code |= 128;
    return code;
}

// The three Fresnel setters create the block if needed and post no notice. Arguments are checked
// first, so a rejected call allocates nothing.
void TVXLightSetFresnelExponent(TVXLight* light, float exponent) {
    if (TVX_CHECK_ARGUMENT(light)) fresnelOf(light)->exponent = exponent;
}

void TVXLightSetFresnelBias(TVXLight* light, const TVXVector3* bias) {
    if (TVX_CHECK_ARGUMENT(light) && TVX_CHECK_ARGUMENT(bias)) fresnelOf(light)->bias = *bias;
}

void TVXLightSetFresnelDirection(TVXLight* light, const TVXVector3* direction) {
    if (TVX_CHECK_ARGUMENT(light) && TVX_CHECK_ARGUMENT(direction)) fresnelOf(light)->direction = *direction;
}

// Reading does not create the block; without one, the getters answer with the values fresnelOf
// would start from.
float TVXLightGetFresnelExponent(TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(light)) return 1;
    return light->fresnel ? light->fresnel->exponent : 1;
}

// Only out is required. A null light is answered with the default and not reported, and out is
// returned so that the call can be used in an expression.
TVXVector3* TVXLightGetFresnelBias(TVXVector3* out, TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(out)) return out;
    *out = light && light->fresnel ? light->fresnel->bias : TVXVector3{0, 0, 0};
    return out;
}

TVXVector3* TVXLightGetFresnelDirection(TVXVector3* out, TVXLight* light) {
    if (!TVX_CHECK_ARGUMENT(out)) return out;
    *out = light && light->fresnel ? light->fresnel->direction : TVXVector3{0, 0, 1};
    return out;
}
