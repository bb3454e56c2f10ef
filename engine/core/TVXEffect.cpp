#include "engine/core/TVXEffect.h"

#include <iterator>
#include <mutex>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/foundation/TVXUtilities.h"

namespace {

constexpr const char* kPropertyNames[kTVXEffectSlotCount] = {
    "emission", "ambient", "diffuse", "specular", "reflective", "transparent", "filter", "normal", "shininess"};
constexpr const char* kModelNames[] = {"constant", "lambert", "phong", "blinn", "none"};
// The order in which image references are resolved when a document is read.
constexpr uint32_t kImageResolutionOrder[] = {0, 1, 2, 3, 4, 5, 7, 8, 6};

void postChange(TVXEffectCommonProfile* profile, int64_t property) {
    if (!profile) return;
    KsDictionary info;
    if (property >= 0) info.set("effectProperty", KsValue(property, KsNumberType::SInt64));
    TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(), kTVXNotificationProfileDidChange,
                                          profile, property >= 0 ? &info : nullptr, true);
}

void replace(RfTypeRef* field, RfTypeRef value) {
    TVXRetain(value);
    TVXRelease(*field);
    *field = value;
}

// ---- Slots ----

void slotFinalize(RfTypeRef object) {
    auto* s = TVXSelf<TVXEffectSlot>(object);
    TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, object);
    for (RfTypeRef* field : {&s->image, &s->sampler, &s->texture, &s->transforms}) replace(field, nullptr);
}
Ref<RfString> slotDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXEffectSlot>"); }
Ref<RfString> slotDebugDescription(RfTypeRef object) { return slotDescription(object, nullptr); }
const TVXTypeRecord kSlotClass = {
    0, "TVXEffectSlot", nullptr, nullptr, slotFinalize, nullptr, nullptr, slotDescription, slotDebugDescription};

Ref<TVXEffectSlot> slotCreate(TVXEffectCommonProfile* profile, uint32_t property) {
    Ref<TVXEffectSlot> s = TVXTypeCreateInstance<TVXEffectSlotBody>(TVXEffectSlotGetTypeID());
    if (!s) return nullptr;
    s->property = property;
    s->profile = profile;
    s->uvSet = -1;
    return s;
}

// ---- Profiles ----

void profileFinalize(RfTypeRef object) {
    auto* p = TVXSelf<TVXEffectCommonProfile>(object);
    TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, object);
    TVXPostWillDieNotification(kTVXNotificationProfileWillDie, object);
    for (TVXEffectSlot*& slot : p->slots) {
        if (slot) slot->profile = nullptr;
        TVXRelease(slot);
        slot = nullptr;
    }
}
Ref<RfString> profileDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(nullptr, nullptr, "<TVXCommonProfileEffect %p>", static_cast<const void*>(object));
}
Ref<RfString> profileDebugDescription(RfTypeRef object) { return profileDescription(object, nullptr); }
const TVXTypeRecord kProfileClass = {0,       "TVXEffectCommonProfile", nullptr,
                                     nullptr, profileFinalize,          nullptr,
                                     nullptr, profileDescription,       profileDebugDescription};

std::string key(uint32_t property, const char* suffix) { return std::string(kPropertyNames[property]) + suffix; }

KsValue profilePropertyList(TVXEffectCommonProfile* p, TVXLibraryRef library, const KsDictionary* options) {
    const char* model = TVXEffectCommonProfileNameForLightingModel(p->lightingModel);
    if (!model) return {};
    KsDictionary d;
    if (p->doubleSided) d.set("double sided", true);
    if (p->avoidsOverLighting) d.set("avoidsOverlighting", true);
    if (p->lockAmbientWithDiffuse) d.set("locksAmbientWithDiffuse", true);
    d.set("cullMode", p->cullMode == 1 ? "cullFront" : "cullBack");
    d.set("function", model);
    for (uint32_t i = 0; i < kTVXEffectSlotCount; ++i) {
        TVXEffectSlot* s = p->slots[i];
        if (i < kTVXEffectPropertyShininess) {
            TVXColor4 color = s ? s->color : TVXEffectCommonProfileDefaultColorForEffectProperty(i);
            d.set(key(i, "Color"), TVXColor4CopyPropertyList(&color, library, options));
        }
        if (!s) continue;
        if (s->image && library) {
            const int64_t id = TVXLibraryGetEntryID(library, s->image);
            if (id > 0 && TVX_ASSERT_TEXT("imageID < INT_MAX", id < INT32_MAX, "%s", "Too many objects"))
                d.set(key(i, "ImageID"), KsValue(id, KsNumberType::SInt32));
        }
        if (s->uvSet != -1) d.set(key(i, "UVSet"), KsValue(s->uvSet, KsNumberType::SInt64));
        if (s->sampler) {
            KsValue sampler = TVXCopyPropertyList(s->sampler, library, options, nullptr);
            if (!sampler.isNull()) d.set(key(i, "TextureSampler"), std::move(sampler));
        }
    }
    d.set("shininess", p->shininess);
    d.set("reflectivity", p->reflectivity);
    d.set("transparency", p->transparency);
    d.set("indexOfRefraction", p->indexOfRefraction);
    d.set("transparencyMode", p->transparencyMode == 1 ? "RGB_ZERO" : "A_ONE");
    return d;
}

bool readProfile(TVXEffectCommonProfile* p, const KsDictionary* d, Ref<KsError>* error) {
    bool ok = true;
    auto fail = [&](const std::string& message) {
        TVX_LOG_ERROR("%s", message);
        TVXSetMalformedDocumentError(error);
        ok = false;
    };
    const std::string* function = d->findString("function");
    if (!function) {
        fail(KsFormat("No function %@ in the common profile %@", "function", *d));
    } else {
        const uint32_t model = TVXEffectCommonProfileLightingModelForName(*function);
        // A model without a name has no meaning for the renderer.
        if (model == UINT32_MAX)
            fail(KsFormat("No function %@ in the common profile %@", *function, *d));
        else
            p->lightingModel = model;
    }
    for (uint32_t i = 0; i < kTVXEffectSlotCount; ++i) {
        if (i < kTVXEffectPropertyShininess) {
            if (const KsValue* v = d->find(key(i, "Color"))) {
                TVXColor4 color = TVXEffectCommonProfileDefaultColorForEffectProperty(i);
                if (!TVXColor4InitWithPropertyList(&color, v, nullptr, error))
                    fail(KsFormat("Could not deserialize the color %@", key(i, "Color")));
                else
                    TVXEffectCommonProfileSetColor(p, i, &color);
            }
        }
        if (const KsValue* v = d->find(key(i, "UVSet"))) {
            int64_t set = 0;
            if (!v->isNumber() || !RfNumberValueGetValue(*v, kRfNumberSInt64Type, &set))
                fail(KsFormat("Common profile deserialization: could not read the property %@", key(i, "UVSet")));
            else
                TVXEffectCommonProfileSetUVSet(p, i, set);
        }
        if (const KsValue* v = d->find(key(i, "TextureSampler"))) {
            Ref<TVXTextureSampler> sampler = TVXTextureSamplerCreate();
            if (!sampler || !TVXInitWithPropertyList(sampler.get(), v, nullptr, error))
                fail(KsFormat("Could not deserialize the texture sampler %@", key(i, "TextureSampler")));
            else
                TVXEffectCommonProfileSetTextureSampler(p, i, sampler.get());
        }
    }
    const char* floats[] = {"shininess", "reflectivity", "transparency", "indexOfRefraction"};
    const uint32_t properties[] = {kTVXEffectPropertyShininess, kTVXEffectPropertyReflectivity,
                                   kTVXEffectPropertyTransparency, kTVXEffectPropertyIndexOfRefraction};
    for (size_t i = 0; i < std::size(floats); ++i) {
        const KsValue* v = d->find(floats[i]);
        float f = 0;
        if (!v)
            fail(KsFormat("No property %@ found in the common profile %@", floats[i], *d));
        else if (!v->isNumber() || !RfNumberValueGetValue(*v, kRfNumberFloatType, &f))
            fail(KsFormat("Common profile deserialization: could not read the property %@", floats[i]));
        else
            TVXEffectCommonProfileSetFloatProperty(p, properties[i], f);
    }
    auto isTrue = [&](const char* k) {
        const KsValue* v = d->find(k);
        return v && v->isBool() && *v->getIfBool();
    };
    p->doubleSided = isTrue("double sided");
    p->avoidsOverLighting = isTrue("avoidsOverlighting");
    p->lockAmbientWithDiffuse = isTrue("locksAmbientWithDiffuse");
    const std::string* cull = d->findString("cullMode");
    p->cullMode = cull && *cull == "cullFront" ? 1 : 0;
    const KsValue* mode = d->find("transparencyMode");
    p->transparencyMode = mode && !(mode->isString() && *mode->getIfString() == "A_ONE") ? 1 : 0;
    return ok;
}

bool resolveImages(TVXEffectCommonProfile* p, TVXLibraryRef library, const KsDictionary* d, Ref<KsError>* error) {
    for (uint32_t i : kImageResolutionOrder) {
        const KsValue* v = d->find(key(i, "ImageID"));
        if (!v) continue;
        int32_t number = 0;
        if (!v->isNumber() || !RfNumberValueGetValue(*v, kRfNumberSInt32Type, &number)) {
            TVX_LOG_ERROR("Cannot find the image ID for the key %@ in the dictionary %@", key(i, "ImageID"), *d);
            TVXSetMalformedDocumentError(error);
            continue;
        }
        if (number == 0) continue;
        const int64_t remapped = TVXLibraryGetRemappedID(library, number, TVXImageGetTypeID());
        RfTypeRef image = remapped ? TVXLibraryGetEntry(library, TVXImageGetTypeID(), remapped) : nullptr;
        if (!image) {
            TVX_LOG_ERROR("Cannot find the specified image");
            TVXSetMalformedDocumentError(error);
            return false;
        }
        TVXEffectCommonProfileSetImage(p, i, image);
    }
    return true;
}

// ---- Effects ----

void effectFinalize(RfTypeRef object) {
    auto* e = TVXSelf<TVXEffect>(object);
    TVXRelease(e->commonProfile);
    e->commonProfile = nullptr;
    TVXEntityRfFinalize(object);
}
Ref<RfString> effectDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(nullptr, nullptr, "<TVXEffect %p>", static_cast<const void*>(object));
}
Ref<RfString> effectDebugDescription(RfTypeRef object) { return effectDescription(object, nullptr); }
const TVXTypeRecord kEffectClass = {
    0, "TVXEffect", nullptr, nullptr, effectFinalize, nullptr, nullptr, effectDescription, effectDebugDescription};

bool effectInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options, Ref<KsError>* error) {
    auto* e = TVXSelf<TVXEffect>(object);
    TVXEntityInitWithPropertyList(object, propertyList, options, error);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (!d) return true;
    if (const std::string* name = d->findString("effect_name"))
        TVXEffectSetName(e, RfStringCreateWithText(*name).get());
    if (const KsValue* profile = d->find("commonProfile")) {
        const KsDictionary* form = profile->getIfDictionary();
        if (!form || !readProfile(e->commonProfile, form, error)) {
            TVX_LOG_ERROR("Could not deserialize an effect");
            TVXSetMalformedDocumentError(error);
            return false;
        }
    }
    return true;
}

KsValue effectCopy(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* e = TVXSelf<TVXEffect>(object);
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    if (form.isDictionary() && e->commonProfile) {
        KsValue profile = profilePropertyList(e->commonProfile, library, options);
        if (!profile.isNull()) form.mutableDictionary().set("commonProfile", std::move(profile));
    }
    return form;
}

bool effectFinalizeReading(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList, Ref<KsError>* error) {
    auto* e = TVXSelf<TVXEffect>(object);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsDictionary* profile = d ? d->findDict("commonProfile") : nullptr;
    return !profile || resolveImages(e->commonProfile, library, profile, error);
}

void effectFill(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    auto* e = TVXSelf<TVXEffect>(object);
    if (!e->commonProfile) return;
    for (TVXEffectSlot* s : e->commonProfile->slots)
        if (s && s->image) {
            TVXLibraryAddEntry(library, s->image);
            TVXFillLibraryForSerialization(s->image, library, options);
        }
}

RfTypeRef effectSearch(RfTypeRef object, RfTypeRef identifier) {
    return TVXEqual(TVXEntityGetID(object), identifier) ? object : nullptr;
}

KsValue effectInstanceVariables(RfTypeRef object) {
    auto* e = TVXSelf<TVXEffect>(object);
    KsArray list;
    list.push_back(TVXInstanceVariableDescriptionMake("name", kTVXBaseTypePointer, TVXEntityGetName(object),
                                                      kTVXTypeSemanticObject));
    list.push_back(TVXInstanceVariableDescriptionMake("Common profile", kTVXBaseTypePointer, &e->commonProfile,
                                                      kTVXTypeSemanticObjectReference));
    return list;
}

const TVXSerializableTable kEffectSerializable = {effectInit, effectCopy, effectFinalizeReading, effectFill};
const TVXIntrospectableTable kEffectIntrospectable = {effectInstanceVariables};
const TVXSearchByIDTable kEffectSearchByID = {effectSearch};

}  // namespace

RfTypeID TVXEffectGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kEffectClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

RfTypeID TVXEffectCommonProfileGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kProfileClass);
}

RfTypeID TVXEffectSlotGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSlotClass);
}

Ref<TVXEffect> TVXEffectCreate() {
    Ref<TVXEffect> e = TVXTypeCreateInstance<TVXEffectBody>(TVXEffectGetTypeID());
    if (!e) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        TVXRegisterSerializableProtocol(TVXEffectGetTypeID(), &kEffectSerializable);
        TVXRegisterIntrospectableProtocol(TVXEffectGetTypeID(), &kEffectIntrospectable);
        TVXRegisterSearchByIDProtocol(TVXEffectGetTypeID(), &kEffectSearchByID);
    });
    e->commonProfile = TVXEffectCommonProfileCreate().leak();
    return e;
}

Ref<TVXEffect> TVXEffectCreateCopy(TVXEffect* effect) {
    if (!TVX_CHECK_ARGUMENT(effect)) return nullptr;
    Ref<TVXEffect> copy = TVXEffectCreate();
    if (!copy) return nullptr;
    if (effect->commonProfile) TVXEffectCommonProfileCopy(effect->commonProfile, copy->commonProfile);
    TVXEntityCopyTo(effect, copy.get());
    return copy;
}

TVXEffectCommonProfile* TVXEffectGetCommonProfile(TVXEffect* effect) {
    return TVX_CHECK_ARGUMENT(effect) ? effect->commonProfile : nullptr;
}
void TVXEffectSetName(TVXEffect* effect, RfTypeRef name) {
    if (TVX_CHECK_ARGUMENT(effect)) TVXEntitySetName(effect, name);
}
RfTypeRef TVXEffectGetName(TVXEffect* effect) {
    return TVX_CHECK_ARGUMENT(effect) ? TVXEntityGetName(effect) : nullptr;
}

Ref<TVXEffectCommonProfile> TVXEffectCommonProfileCreate() {
    Ref<TVXEffectCommonProfile> p =
        TVXTypeCreateInstance<TVXEffectCommonProfileBody>(TVXEffectCommonProfileGetTypeID());
    if (!p) return nullptr;
    p->lightingModel = kTVXLightingModelBlinn;
    for (uint32_t i = 0; i < kTVXEffectSlotCount; ++i) {
        p->slots[i] = slotCreate(p.get(), i).leak();
        if (p->slots[i] && i < kTVXEffectPropertyShininess)
            p->slots[i]->color = TVXEffectCommonProfileDefaultColorForEffectProperty(i);
    }
    p->shininess = p->reflectivity = p->transparency = p->indexOfRefraction = 1;
    p->perPixelLit = 1;
    return p;
}

void TVXEffectCommonProfileCopy(TVXEffectCommonProfile* source, TVXEffectCommonProfile* destination) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(destination) || source == destination) return;
    TVXEffectCommonProfileSetLightingModel(destination, source->lightingModel);
    for (uint32_t property = kTVXEffectPropertyShininess; property <= kTVXEffectPropertyIndexOfRefraction; ++property)
        TVXEffectCommonProfileSetFloatProperty(destination, property,
                                               TVXEffectCommonProfileGetFloatProperty(source, property));
    for (uint32_t i = 0; i < kTVXEffectSlotCount; ++i) {
        TVXEffectSlot* from = source->slots[i];
        if (!from) continue;
        TVXEffectSlot* to = TVXEffectCommonProfileGetEffectSlot_(destination, i, true);
        TVXEffectSlotSetColor(to, &from->color);
        TVXEffectSlotSetImage(to, from->image);
        TVXEffectSlotSetTextureSampler(to, from->sampler);
        TVXEffectSlotSetImageTransform(to, from->transforms);
        TVXEffectSlotSetTexture(to, from->texture);
        if (to) to->uvSet = from->uvSet;
    }
    TVXEffectCommonProfileSetDoubleSided(destination, source->doubleSided);
    destination->avoidsOverLighting = source->avoidsOverLighting;
    destination->cullMode = source->cullMode;
    destination->lockAmbientWithDiffuse = source->lockAmbientWithDiffuse;
    destination->transparencyMode = source->transparencyMode;
}

TVXColor4 TVXEffectCommonProfileDefaultColorForEffectProperty(uint32_t property) {
    switch (property) {
        case kTVXEffectPropertyAmbient: return {0.2f, 0.2f, 0.2f, 1};
        case kTVXEffectPropertyDiffuse:
        case kTVXEffectPropertyTransparent:
        case kTVXEffectPropertyFilter:
        case kTVXEffectPropertyNormal: return {1, 1, 1, 1};
        default: return {0, 0, 0, 1};
    }
}

TVXEffectSlot* TVXEffectCommonProfileGetEffectSlot_(TVXEffectCommonProfile* profile, uint32_t property, bool create) {
    if (!TVX_CHECK_ARGUMENT(profile) || property >= kTVXEffectSlotCount) return nullptr;
    if (!profile->slots[property] && create) profile->slots[property] = slotCreate(profile, property).leak();
    return profile->slots[property];
}

void TVXEffectCommonProfileSetLightingModel(TVXEffectCommonProfile* profile, uint32_t model) {
    if (!TVX_CHECK_ARGUMENT(profile) || profile->lightingModel == model) return;
    profile->lightingModel = model;
    postChange(profile, -1);
}
uint32_t TVXEffectCommonProfileGetLightingModel(TVXEffectCommonProfile* profile) {
    return TVX_CHECK_ARGUMENT(profile) ? profile->lightingModel : 0;
}
const char* TVXEffectCommonProfileNameForLightingModel(uint32_t model) {
    return model < std::size(kModelNames) ? kModelNames[model] : nullptr;
}
uint32_t TVXEffectCommonProfileLightingModelForName(const std::string& name) {
    for (uint32_t i = 0; i < std::size(kModelNames); ++i)
        if (name == kModelNames[i]) return i;
    return UINT32_MAX;
}
void TVXEffectCommonProfileSetDoubleSided(TVXEffectCommonProfile* profile, bool doubleSided) {
    if (!TVX_CHECK_ARGUMENT(profile) || bool(profile->doubleSided) == doubleSided) return;
    profile->doubleSided = doubleSided ? 1 : 0;
    postChange(profile, -1);
}
bool TVXEffectCommonProfileIsDoubleSided(TVXEffectCommonProfile* profile) {
    return TVX_CHECK_ARGUMENT(profile) && profile->doubleSided;
}

const TVXColor4* TVXEffectCommonProfileGetColor(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, false);
    return s ? &s->color : nullptr;
}
void TVXEffectCommonProfileSetColor(TVXEffectCommonProfile* profile, uint32_t property, const TVXColor4* color) {
    TVXEffectSlotSetColor(TVXEffectCommonProfileGetEffectSlot_(profile, property, true), color);
}
RfTypeRef TVXEffectCommonProfileGetImage(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, false);
    return s ? s->image : nullptr;
}
void TVXEffectCommonProfileSetImage(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef image) {
    TVXEffectSlotSetImage(TVXEffectCommonProfileGetEffectSlot_(profile, property, true), image);
}
RfTypeRef TVXEffectCommonProfileGetTextureSampler(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, false);
    return s ? s->sampler : nullptr;
}
void TVXEffectCommonProfileSetTextureSampler(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef sampler) {
    TVXEffectSlotSetTextureSampler(TVXEffectCommonProfileGetEffectSlot_(profile, property, true), sampler);
}
int64_t TVXEffectCommonProfileGetUVSet(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, false);
    return s ? s->uvSet : -1;
}
void TVXEffectCommonProfileSetUVSet(TVXEffectCommonProfile* profile, uint32_t property, int64_t uvSet) {
    if (TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, uvSet != -1)) s->uvSet = uvSet;
}

float TVXEffectCommonProfileGetFloatProperty(TVXEffectCommonProfile* profile, uint32_t property) {
    if (!TVX_CHECK_ARGUMENT(profile)) return 0;
    switch (property) {
        case kTVXEffectPropertyShininess: return profile->shininess;
        case kTVXEffectPropertyReflectivity: return profile->reflectivity;
        case kTVXEffectPropertyTransparency: return profile->transparency;
        case kTVXEffectPropertyIndexOfRefraction: return profile->indexOfRefraction;
        default: return 0;
    }
}

void TVXEffectCommonProfileSetFloatProperty(TVXEffectCommonProfile* profile, uint32_t property, float value) {
    if (!TVX_CHECK_ARGUMENT(profile)) return;
    switch (property) {
        case kTVXEffectPropertyShininess: profile->shininess = value; break;
        case kTVXEffectPropertyReflectivity: profile->reflectivity = value; break;
        case kTVXEffectPropertyIndexOfRefraction: profile->indexOfRefraction = value; break;
        case kTVXEffectPropertyTransparency: {
            const float old = profile->transparency;
            if (old == value) return;
            profile->transparency = value;
            // Only a move to or from full opacity or full transparency changes how it is drawn.
            if (old == 0 || old == 1 || value == 0 || value == 1) postChange(profile, kTVXEffectPropertyTransparency);
            break;
        }
        default: break;
    }
}

TVXColor4* TVXEffectSlotGetColor(TVXEffectSlot* slot) { return TVX_CHECK_ARGUMENT(slot) ? &slot->color : nullptr; }
void TVXEffectSlotSetColor(TVXEffectSlot* slot, const TVXColor4* color) {
    if (!TVX_CHECK_ARGUMENT(slot)) return;
    const TVXColor4 c = color ? *color : TVXColor4{0, 0, 0, 1};
    if (TVXColor4IsEqualToColor4(&c, &slot->color)) return;
    slot->color = c;
    postChange(slot->profile, slot->property);
}
RfTypeRef TVXEffectSlotGetImage(TVXEffectSlot* slot) { return TVX_CHECK_ARGUMENT(slot) ? slot->image : nullptr; }
RfTypeRef* TVXEffectSlotGetImageHandle(TVXEffectSlot* slot) {
    return TVX_CHECK_ARGUMENT(slot) ? &slot->image : nullptr;
}
void TVXEffectSlotSetImage(TVXEffectSlot* slot, RfTypeRef image) {
    if (!TVX_CHECK_ARGUMENT(slot) || slot->image == image) return;
    replace(&slot->image, image);
    postChange(slot->profile, slot->property);
}
RfTypeRef TVXEffectSlotGetTexture(TVXEffectSlot* slot) { return TVX_CHECK_ARGUMENT(slot) ? slot->texture : nullptr; }
void TVXEffectSlotSetTexture(TVXEffectSlot* slot, RfTypeRef texture) {
    if (TVX_CHECK_ARGUMENT(slot) && slot->texture != texture) replace(&slot->texture, texture);
}
RfTypeRef TVXEffectSlotGetImageTransform(TVXEffectSlot* slot) {
    return TVX_CHECK_ARGUMENT(slot) ? slot->transforms : nullptr;
}
void TVXEffectSlotSetImageTransform(TVXEffectSlot* slot, RfTypeRef transforms) {
    if (!TVX_CHECK_ARGUMENT(slot) || slot->transforms == transforms) return;
    replace(&slot->transforms, transforms);
    postChange(slot->profile, slot->property);
}
RfTypeRef TVXEffectSlotGetTextureSampler(TVXEffectSlot* slot) {
    return TVX_CHECK_ARGUMENT(slot) ? slot->sampler : nullptr;
}
void TVXEffectSlotSetTextureSampler(TVXEffectSlot* slot, RfTypeRef sampler) {
    if (!TVX_CHECK_ARGUMENT(slot) || slot->sampler == sampler) return;
    replace(&slot->sampler, sampler);
    postChange(slot->profile, slot->property);
}
