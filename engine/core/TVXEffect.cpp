/*
 * Keeps a surface's look as an effect that owns a common profile, which in turn owns slots holding
 * a colour and image-like content for one property each. A setter typically stores the value,
 * clears the cached answers that depend on it and then posts a change for the profile, so that
 * observers asking again get fresh results. Animated writes take a second path, through the
 * animatable tables, that likewise resets caches and posts. Documents are read in two steps, plain
 * values first and image IDs once a library is at hand; writing needs the images entered in the
 * library beforehand.
 */
#include "engine/core/TVXEffect.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/foundation/TVXUtilities.h"

namespace {

// The position is the property number and the name becomes the prefix of document keys, so
// reordering or renaming an entry changes how existing documents are read.
constexpr const char* kPropertyNames[kTVXEffectSlotCount] = {
    "emission", "ambient", "diffuse", "specular", "reflective", "transparent", "filter", "normal", "shininess"};
// The position is the lighting model number; the name is what documents store under "function".
// "none" is a model of its own, not a sign that one is missing.
constexpr const char* kModelNames[] = {"constant", "lambert", "phong", "blinn", "none"};
// The order in which image references are resolved when a document is read.
constexpr uint32_t kImageResolutionOrder[] = {0, 1, 2, 3, 4, 5, 7, 8, 6};

// A property of zero or more is named under "effectProperty" in the notification; a negative one,
// −1 by custom here, posts without a dictionary and stands for the profile as a whole. Callers
// store the new value and reset caches first, so that an observer reacting to the post reads the
// new state. A null profile is accepted because a slot can outlive its profile.
void postChange(TVXEffectCommonProfile* profile, int64_t property) {
    if (!profile) return;
    KsDictionary info;
    if (property >= 0) info.set("effectProperty", KsValue(property, KsNumberType::SInt64));
    TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(), kTVXNotificationProfileDidChange,
                                          profile, property >= 0 ? &info : nullptr, true);
}

// Retains the new value before releasing the old one: were both the same object with a single
// reference, releasing first would destroy it before it was stored again. The field owns one
// reference, and passing null gives it up, which is how finalizers empty their fields.
void replace(RfTypeRef* field, RfTypeRef value) {
    TVXRetain(value);
    TVXRelease(*field);
    *field = value;
}

// Clears validity bits, so that a cached result is worked out again at its next query; nothing is
// computed here. Bits not named keep their value: flags 0110 with bits 0010 leave 0100.
void invalidate(TVXEffectCommonProfile* profile, uint8_t bits) {
    if (profile) profile->flags &= uint8_t(~bits);
}

// Set by the layers above from any thread that first makes their objects.
std::atomic<bool (*)(RfTypeRef)> gProxyIsOpaque{nullptr};
// Null until a layer registers a factory; until then TVXEffectGetProfile has no means to make a
// GLSL profile and answers what the effect already holds.
std::atomic<RfTypeRef (*)()> gGLSLProfileFactory{nullptr};

// Rows: lighting models; columns: properties 0–11.
constexpr bool kEnabled[5][kTVXEffectPropertyCount] = {
    {1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1}, {1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1},
};

// ---- Slots ----

void slotFinalize(RfTypeRef object) {
    auto* s = TVXSelf<TVXEffectSlot>(object);
    // Posted before the fields are emptied, so that an observer still meets a whole slot.
    TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, object);
    // The slot's `profile` is absent from this list because it is a back pointer that holds no
    // reference. `keptProfile` is the counted one, set for slots that come from
    // TVXEffectSlotCreate.
    for (RfTypeRef* field :
         {&s->image, &s->sampler, &s->imageProxy, &s->texture, &s->transforms, &s->filters, &s->keptProfile})
        replace(field, nullptr);
}
Ref<RfString> slotDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXEffectSlot>"); }
Ref<RfString> slotDebugDescription(RfTypeRef object) { return slotDescription(object, nullptr); }
const TVXTypeRecord kSlotClass = {
    0, "TVXEffectSlot", nullptr, nullptr, slotFinalize, nullptr, nullptr, slotDescription, slotDebugDescription};

void registerSlotProtocols();

// Stores the profile without retaining it. A profile owns its slots, so a counted pointer back
// would form a cycle and neither would be freed; TVXEffectSlotCreate adds a counted pointer for
// slots that stand outside the profile. The protocols are registered first, so that even the first
// slot can be inspected and animated.
Ref<TVXEffectSlot> slotCreate(TVXEffectCommonProfile* profile, uint32_t property) {
    registerSlotProtocols();
    Ref<TVXEffectSlot> s = TVXTypeCreateInstance<TVXEffectSlotBody>(TVXEffectSlotGetTypeID());
    if (!s) return nullptr;
    s->property = property;
    s->profile = profile;
    // −1 stands for no UV set: the writer leaves the key out for it, and
    // TVXEffectCommonProfileGetUVSet answers the same number for a missing slot.
    s->uvSet = -1;
    return s;
}

// ---- Profiles ----

void profileFinalize(RfTypeRef object) {
    auto* p = TVXSelf<TVXEffectCommonProfile>(object);
    TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, object);
    TVXPostWillDieNotification(kTVXNotificationProfileWillDie, object);
    // A slot retained elsewhere survives this release, so its back pointer is cleared first. From
    // then on its setters still store values, but invalidate and postChange do nothing for it.
    for (TVXEffectSlot*& slot : p->slots) {
        if (slot) slot->profile = nullptr;
        TVXRelease(slot);
        slot = nullptr;
    }
    replace(&p->attachedProgram, nullptr);
}
Ref<RfString> profileDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(nullptr, nullptr, "<TVXCommonProfileEffect %p>", static_cast<const void*>(object));
}
Ref<RfString> profileDebugDescription(RfTypeRef object) { return profileDescription(object, nullptr); }
const TVXTypeRecord kProfileClass = {0,       "TVXEffectCommonProfile", nullptr,
                                     nullptr, profileFinalize,          nullptr,
                                     nullptr, profileDescription,       profileDebugDescription};

// Joins a property's name and a suffix into a document key: property 2 with "Color" gives
// "diffuseColor". The property must have an entry in kPropertyNames.
std::string key(uint32_t property, const char* suffix) { return std::string(kPropertyNames[property]) + suffix; }

// Answers null when the lighting model has no name, in which case effectCopy leaves the profile
// out. Switches that are off are omitted, since the reader takes a missing one as false; the four
// float values are written without condition, because the reader insists on them.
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
        // The slots before shininess have a colour in the document. A missing slot still gets its
        // default colour written, so the form does not depend on whether the slot was ever made.
        if (i < kTVXEffectPropertyShininess) {
            TVXColor4 color = s ? s->color : TVXEffectCommonProfileDefaultColorForEffectProperty(i);
            d.set(key(i, "Color"), TVXColor4CopyPropertyList(&color, library, options));
        }
        if (!s) continue;
        // An image is written as its library entry ID, so the key is left out when there is no
        // library or the library answers no positive ID for the image. The ID must also fit the
        // 32-bit number that resolveImages reads back.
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

// Reads the plain values of a document. A bad entry is logged and makes the result false, but
// reading goes on, so that one pass reports the other problems too and still takes the values it
// can. Image IDs are passed over here; they need a library, which resolveImages gets later.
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
                // Starting from the property's default means that a short array keeps the default
                // for its missing components: [0.5] for diffuse gives (0.5, 1, 1, 1).
                TVXColor4 color = TVXEffectCommonProfileDefaultColorForEffectProperty(i);
                if (!TVXColor4InitWithPropertyList(&color, v, nullptr, error))
                    fail(KsFormat("Could not deserialize the color %@", key(i, "Color")));
                else
                    TVXEffectCommonProfileSetColor(p, i, &color);
            }
        }
        // A UV set may be missing, and the slot then keeps the one it has; if present, it must be
        // readable as a 64-bit integer.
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
    // The two arrays run in parallel: entry i of the first is the document key for the property in
    // entry i of the second. These keys are required, unlike those for colours, UV sets and
    // samplers, whose absence is no error.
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
    // True just for a stored boolean true. A missing key, false or a number such as 1 reads as
    // false, which matches a writer that omits the switches that are off.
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
    // A missing mode counts as "A_ONE" and gives 0; a value that is present but is not that
    // string, such as "RGB_ZERO", gives 1.
    p->transparencyMode = mode && !(mode->isString() && *mode->getIfString() == "A_ONE") ? 1 : 0;
    // The transparency mode was assigned directly above, not through its setter, so the opacity
    // cache has to be reset here.
    invalidate(p, kTVXProfileFlagOpacityValid);
    return ok;
}

// Second reading step: turns the image IDs of a document into images from the library. An ID that
// leads to no image ends the loop with false, so properties later in the resolution order stay
// unset. A value that cannot be read as a 32-bit number is logged, stores the error and lets the
// loop go on to the next property.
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
        // Zero means no image, in keeping with a writer that puts out positive IDs only.
        if (number == 0) continue;
        // The document's number is translated to the library's before the lookup. A translation of
        // zero is treated as not found, and asking by the image type keeps the ID from being
        // looked up as another kind of object.
        const int64_t remapped = TVXLibraryGetRemappedID(library, number, TVXImageGetTypeID());
        RfTypeRef image = remapped ? TVXLibraryGetEntry(library, TVXImageGetTypeID(), remapped) : nullptr;
        if (!image) {
            TVX_LOG_ERROR("Cannot find the specified image");
            TVXSetMalformedDocumentError(error);
            return false;
        }
        // Going through the setter retains the image, resets the image count and opacity caches
        // and posts the change.
        TVXEffectCommonProfileSetImage(p, i, image);
    }
    return true;
}

// ---- Key-path access ----

KsValue slotInstanceVariables(RfTypeRef object) {
    auto* s = TVXSelf<TVXEffectSlot>(object);
    // Describes fields by name and address. slotSetValue recognises a field by these same
    // addresses, so a field added here that affects the opacity or the image count needs a
    // matching case there. The back pointer and the property number are not exposed.
    KsArray list;
    list.push_back(TVXInstanceVariableDescriptionMake("color", kTVXBaseTypeColor4, &s->color, kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("image", kTVXBaseTypePointer, &s->image, kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("sampler", kTVXBaseTypePointer, &s->sampler,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("texture", kTVXBaseTypePointer, &s->texture,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("imageProxy", kTVXBaseTypePointer, &s->imageProxy,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("transforms", kTVXBaseTypePointer, &s->transforms,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("filters", kTVXBaseTypePointer, &s->filters,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("uvSet", kTVXBaseTypeInt, &s->uvSet, kTVXTypeSemanticValue));
    return list;
}

// Copies raw bytes into the field at `destination`, then resets the caches as the typed setters
// do: a change of image, proxy or texture drops both, a change of colour just the opacity. Unlike
// those setters it does not compare first, so writing an equal value still posts. `byteCount` must
// not exceed the size of the field behind `destination`.
void slotSetValue(RfTypeRef object, void* destination, const void* source, size_t byteCount) {
    auto* s = TVXSelf<TVXEffectSlot>(object);
    std::memcpy(destination, source, byteCount);
    if (destination == &s->image || destination == &s->imageProxy || destination == &s->texture)
        invalidate(s->profile, kTVXProfileFlagImagesCountValid | kTVXProfileFlagOpacityValid);
    else if (destination == &s->color)
        invalidate(s->profile, kTVXProfileFlagOpacityValid);
    postChange(s->profile, s->property);
}
// Slots and profiles have nothing to do ahead of an animated write, but their tables have an entry
// for it.
void noPrepare(RfTypeRef, void*) {}

// Lists the fields that key paths can reach. An animated write to one of them can come back to
// profileSetValue with the address given here, where `transparency` is told apart by that address.
KsValue profileInstanceVariables(RfTypeRef object) {
    auto* p = TVXSelf<TVXEffectCommonProfile>(object);
    KsArray list;
    auto add = [&](const char* name, TVXBaseType type, void* address, TVXTypeSemantic semantic) {
        list.push_back(TVXInstanceVariableDescriptionMake(name, type, address, semantic));
    };
    add("parameters", kTVXBaseTypePointer, &p->parameters, kTVXTypeSemanticObjectReference);
    add("techniques", kTVXBaseTypePointer, &p->techniques, kTVXTypeSemanticObjectReference);
    add("profile", kTVXBaseTypeInt, &p->profileKind, kTVXTypeSemanticValue);
    add("mainTechniqueID", kTVXBaseTypePointer, &p->mainTechniqueID, kTVXTypeSemanticObjectReference);
    add("lightingModel", kTVXBaseTypeInt, &p->lightingModel, kTVXTypeSemanticValue);
    // The last slot is called "shininessTexture" because "shininess" is taken by the float value
    // added below. These names serve key paths; document keys come from kPropertyNames.
    static const char* const kSlotNames[kTVXEffectSlotCount] = {"emission", "ambient",    "diffuse",
                                                                "specular", "reflective", "transparent",
                                                                "filter",   "normal",     "shininessTexture"};
    for (uint32_t i = 0; i < kTVXEffectSlotCount; ++i)
        add(kSlotNames[i], kTVXBaseTypePointer, &p->slots[i], kTVXTypeSemanticObject);
    add("shininess", kTVXBaseTypeFloat, &p->shininess, kTVXTypeSemanticValue);
    add("reflectivity", kTVXBaseTypeFloat, &p->reflectivity, kTVXTypeSemanticValue);
    add("transparency", kTVXBaseTypeFloat, &p->transparency, kTVXTypeSemanticValue);
    add("indexOfRefraction", kTVXBaseTypeFloat, &p->indexOfRefraction, kTVXTypeSemanticValue);
    add("transparencyMode", kTVXBaseTypeInt, &p->transparencyMode, kTVXTypeSemanticValue);
    add("cullMode", kTVXBaseTypeInt, &p->cullMode, kTVXTypeSemanticValue);
    add("imagesCount", kTVXBaseTypeInt, &p->imagesCount, kTVXTypeSemanticValue);
    add("attachedProgram", kTVXBaseTypePointer, &p->attachedProgram, kTVXTypeSemanticObjectReference);
    return list;
}

// Posts just when the write changes a summary of the profile, so that an animation does not notify
// at every step. Transparency is compared with 1: going from 1.0 to 0.9 resets the opacity cache
// and posts, going on from 0.9 to 0.5 does neither. Other fields are judged by the hash code
// before and after the copy: a new lighting model posts, a new shininess does not, since the hash
// leaves it out.
void profileSetValue(RfTypeRef object, void* destination, const void* source, size_t byteCount) {
    auto* p = TVXSelf<TVXEffectCommonProfile>(object);
    if (destination == &p->transparency) {
        const float old = p->transparency;
        std::memcpy(destination, source, byteCount);
        if ((old == 1.0f) != (p->transparency == 1.0f)) {
            invalidate(p, kTVXProfileFlagOpacityValid);
            postChange(p, kTVXEffectPropertyTransparency);
        }
        return;
    }
    const uint16_t before = TVXEffectCommonProfileGetHashCode(p);
    std::memcpy(destination, source, byteCount);
    if (TVXEffectCommonProfileGetHashCode(p) != before) postChange(p, -1);
}

const TVXIntrospectableTable kSlotIntrospectable = {slotInstanceVariables};
const TVXAnimatableTable kSlotAnimatable = {slotSetValue, noPrepare};
const TVXIntrospectableTable kProfileIntrospectable = {profileInstanceVariables};
const TVXAnimatableTable kProfileAnimatable = {profileSetValue, noPrepare};

// Runs once however many slots are made. A thread that arrives while another is registering waits
// until that is done, so slotCreate does not go on with a type whose protocols are half
// registered.
void registerSlotProtocols() {
    static std::once_flag once;
    std::call_once(once, [] {
        TVXRegisterIntrospectableProtocol(TVXEffectSlotGetTypeID(), &kSlotIntrospectable);
        TVXRegisterAnimatableProtocol(TVXEffectSlotGetTypeID(), &kSlotAnimatable);
    });
}

// ---- Effects ----

void effectFinalize(RfTypeRef object) {
    auto* e = TVXSelf<TVXEffect>(object);
    // The common profile has its own pointer type, so replace, which works on RfTypeRef fields,
    // does not fit it. A profile retained elsewhere lives on without the effect.
    TVXRelease(e->commonProfile);
    e->commonProfile = nullptr;
    replace(&e->glslProfile, nullptr);
    replace(&e->clProfile, nullptr);
    // The entity part is taken down last, after the effect's own references are gone.
    TVXEntityRfFinalize(object);
}
Ref<RfString> effectDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(nullptr, nullptr, "<TVXEffect %p>", static_cast<const void*>(object));
}
Ref<RfString> effectDebugDescription(RfTypeRef object) { return effectDescription(object, nullptr); }
const TVXTypeRecord kEffectClass = {
    0, "TVXEffect", nullptr, nullptr, effectFinalize, nullptr, nullptr, effectDescription, effectDebugDescription};

// First reading step for an effect: the entity part, the name, then the plain values of the common
// profile. No library is passed in, so image IDs wait for effectFinalizeReading. A property list
// that is no dictionary adds nothing and succeeds; a common profile that is present but unreadable
// fails.
bool effectInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options, Ref<KsError>* error) {
    auto* e = TVXSelf<TVXEffect>(object);
    TVXEntityInitWithPropertyList(object, propertyList, options, error);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (!d) return true;
    if (const std::string* name = d->findString("effect_name"))
        TVXEffectSetName(e, RfStringCreateWithText(*name).get());
    if (const KsValue* profile = d->find("commonProfile")) {
        const KsDictionary* form = profile->getIfDictionary();
        // An effect whose common profile was removed reads into a new one.
        if (!e->commonProfile) e->commonProfile = TVXEffectCommonProfileCreate().leak();
        if (!form || !e->commonProfile || !readProfile(e->commonProfile, form, error)) {
            TVX_LOG_ERROR("Could not deserialize an effect");
            TVXSetMalformedDocumentError(error);
            return false;
        }
    }
    return true;
}

// Adds the common profile to the form made for the entity part. An effect without a profile, or
// with one that has no document form, is still written, just without the key, and effectInit
// accepts that.
KsValue effectCopy(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* e = TVXSelf<TVXEffect>(object);
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    if (form.isDictionary() && e->commonProfile) {
        KsValue profile = profilePropertyList(e->commonProfile, library, options);
        if (!profile.isNull()) form.mutableDictionary().set("commonProfile", std::move(profile));
    }
    return form;
}

// Second reading step, which relies on effectInit having filled the common profile from the same
// property list. With no profile dictionary, or no profile to fill, there is nothing to resolve
// and the step succeeds.
bool effectFinalizeReading(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList, Ref<KsError>* error) {
    auto* e = TVXSelf<TVXEffect>(object);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsDictionary* profile = d ? d->findDict("commonProfile") : nullptr;
    return !profile || !e->commonProfile || resolveImages(e->commonProfile, library, profile, error);
}

void profileFill(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options);
void effectFill(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    auto* e = TVXSelf<TVXEffect>(object);
    if (e->commonProfile) profileFill(e->commonProfile, library, options);
}

// The search does not look inside the effect's profiles or slots: the answer is the effect itself
// or null.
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
    list.push_back(TVXInstanceVariableDescriptionMake("GLSL profile", kTVXBaseTypePointer, &e->glslProfile,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("CL profile", kTVXBaseTypePointer, &e->clProfile,
                                                      kTVXTypeSemanticObjectReference));
    return list;
}

// A profile read on its own must be a dictionary, whereas effectInit lets an effect pass without
// one.
bool profileInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary*, Ref<KsError>* error) {
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (!d) {
        TVXSetMalformedDocumentError(error);
        return false;
    }
    return readProfile(TVXSelf<TVXEffectCommonProfile>(object), d, error);
}
KsValue profileCopy(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>*) {
    return profilePropertyList(TVXSelf<TVXEffectCommonProfile>(object), library, options);
}
bool profileFinalizeReading(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList, Ref<KsError>* error) {
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    return !d || resolveImages(TVXSelf<TVXEffectCommonProfile>(object), library, d, error);
}
// Enters the slots' images in the library, then lets each image add what it needs in turn. This
// has to come before profilePropertyList, which writes an image just when the library answers a
// positive ID for it.
void profileFill(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    for (TVXEffectSlot* s : TVXSelf<TVXEffectCommonProfile>(object)->slots)
        if (s && s->image) {
            TVXLibraryAddEntry(library, s->image);
            TVXFillLibraryForSerialization(s->image, library, options);
        }
}
const TVXSerializableTable kProfileSerializable = {profileInit, profileCopy, profileFinalizeReading, profileFill};

const TVXSerializableTable kEffectSerializable = {effectInit, effectCopy, effectFinalizeReading, effectFill};
const TVXIntrospectableTable kEffectIntrospectable = {effectInstanceVariables};
const TVXSearchByIDTable kEffectSearchByID = {effectSearch};

}  // namespace

// Registered with the entity flags because an effect carries an entity part, the one
// effectFinalize hands to TVXEntityRfFinalize. Profiles and slots are registered without them.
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

// Registers the effect protocols on the first successful call, guarded for several threads at
// once. The effect takes over the new profile's reference through leak(), and effectFinalize or
// TVXEffectRemoveProfile gives it back. Should the profile not be made, the field is null, a state
// the other functions allow for.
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

// Goes by way of a new effect, so the copy has a common profile of its own to receive the values;
// later changes to one profile do not show in the other.
Ref<TVXEffect> TVXEffectCreateCopy(TVXEffect* effect) {
    if (!TVX_CHECK_ARGUMENT(effect)) return nullptr;
    Ref<TVXEffect> copy = TVXEffectCreate();
    if (!copy) return nullptr;
    TVXEffectCopy(effect, copy.get());
    return copy;
}

// Overwrites the destination's common profile in place, so pointers held to it stay good. The step
// is skipped when either side has none: a destination whose profile was removed does not get a new
// one here. The destination's GLSL and CL profiles stay as they are.
void TVXEffectCopy(TVXEffect* source, TVXEffect* destination) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(destination) || source == destination) return;
    if (source->commonProfile && destination->commonProfile)
        TVXEffectCommonProfileCopy(source->commonProfile, destination->commonProfile);
    TVXEntityCopyTo(source, destination);
}

// Made on first use and, through leak(), not released afterwards. Callers share this one object,
// so a change made by one is seen by the others.
TVXEffect* TVXEffectGetDefault() {
    static TVXEffect* const shared = TVXEffectCreate().leak();
    return shared;
}

// Answers a reference the effect keeps owning. `create` matters just for the GLSL kind, and must
// be exactly 1; a common profile that was removed is not made again here, and kinds other than
// common and GLSL give null.
RfTypeRef TVXEffectGetProfile(TVXEffect* effect, uint32_t kind, uint32_t create) {
    if (!TVX_CHECK_ARGUMENT(effect)) return nullptr;
    if (kind == kTVXProfileCommon) return effect->commonProfile;
    if (kind != kTVXProfileGLSL) return nullptr;
    // The factory's result is stored without a retain, so the factory has to hand over a
    // reference, which the effect releases later. Loading the pointer once into a local keeps the
    // test and the call on the same value, should another thread change it in between.
    if (!effect->glslProfile && create == 1)
        if (RfTypeRef(*factory)() = gGLSLProfileFactory.load()) effect->glslProfile = factory();
    return effect->glslProfile;
}

// The result tells whether there was a profile to remove, so a second call for the same kind gives
// false. Once the common profile is gone, TVXEffectGetCommonProfile answers null until a document
// with a common profile is read into the effect.
bool TVXEffectRemoveProfile(TVXEffect* effect, uint32_t kind) {
    if (!TVX_CHECK_ARGUMENT(effect)) return false;
    if (kind == kTVXProfileCommon) {
        if (!effect->commonProfile) return false;
        TVXRelease(effect->commonProfile);
        effect->commonProfile = nullptr;
        return true;
    }
    RfTypeRef* field = kind == kTVXProfileGLSL ? &effect->glslProfile
                       : kind == kTVXProfileCL ? &effect->clProfile
                                               : nullptr;
    if (!field || !*field) return false;
    replace(field, nullptr);
    return true;
}

void TVXEffectSetGLSLProfileFactory(RfTypeRef (*factory)()) { gGLSLProfileFactory = factory; }
// Until a test is registered, contentIsOpaque takes proxies as opaque. Registering one does not
// reset opacity answers that profiles have already cached.
void TVXEffectSetImageProxyOpacityTest(bool (*isOpaque)(RfTypeRef proxy)) { gProxyIsOpaque = isOpaque; }

TVXEffectCommonProfile* TVXEffectGetCommonProfile(TVXEffect* effect) {
    return TVX_CHECK_ARGUMENT(effect) ? effect->commonProfile : nullptr;
}
void TVXEffectSetName(TVXEffect* effect, RfTypeRef name) {
    if (TVX_CHECK_ARGUMENT(effect)) TVXEntitySetName(effect, name);
}
RfTypeRef TVXEffectGetName(TVXEffect* effect) {
    return TVX_CHECK_ARGUMENT(effect) ? TVXEntityGetName(effect) : nullptr;
}

// Makes the slots at once, so a new profile already has its default colours. The flags start with
// just the depth-write bit, which leaves both caches marked as not valid, and the first queries
// for opacity and image count therefore compute their answers.
Ref<TVXEffectCommonProfile> TVXEffectCommonProfileCreate() {
    Ref<TVXEffectCommonProfile> p =
        TVXTypeCreateInstance<TVXEffectCommonProfileBody>(TVXEffectCommonProfileGetTypeID());
    if (!p) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        TVXRegisterSerializableProtocol(TVXEffectCommonProfileGetTypeID(), &kProfileSerializable);
        TVXRegisterIntrospectableProtocol(TVXEffectCommonProfileGetTypeID(), &kProfileIntrospectable);
        TVXRegisterAnimatableProtocol(TVXEffectCommonProfileGetTypeID(), &kProfileAnimatable);
    });
    p->profileKind = kTVXProfileCommon;
    p->lightingModel = kTVXLightingModelBlinn;
    for (uint32_t i = 0; i < kTVXEffectSlotCount; ++i) {
        // leak() hands the slot's reference to the array, and profileFinalize releases it.
        p->slots[i] = slotCreate(p.get(), i).leak();
        if (p->slots[i] && i < kTVXEffectPropertyShininess)
            p->slots[i]->color = TVXEffectCommonProfileDefaultColorForEffectProperty(i);
    }
    // These agree with TVXEffectCommonProfileDefaultFloatValueForEffectProperty; the two places
    // have to change together.
    p->shininess = p->reflectivity = p->transparency = p->indexOfRefraction = 1;
    p->transparencyMode = kTVXTransparencyModeAOne;
    p->cullMode = kTVXCullModeBack;
    p->perPixelLit = 1;
    p->flags = kTVXProfileFlagWriteInDepthBuffer;
    return p;
}

// A shared profile with the values a new one has. Changing it changes it for whoever else uses it.
TVXEffectCommonProfile* TVXEffectCommonProfileSharedSimplestCommonProfile() {
    static TVXEffectCommonProfile* const shared = TVXEffectCommonProfileCreate().leak();
    return shared;
}

// Works through the setters, so the destination's references, caches and notifications are looked
// after as in single changes. A slot missing in the source is passed over and leaves the
// destination's slot as it is. Cached opacity and image count are not taken along; the destination
// works out its own.
void TVXEffectCommonProfileCopy(TVXEffectCommonProfile* source, TVXEffectCommonProfile* destination) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(destination) || source == destination) return;
    TVXEffectCommonProfileSetLightingModel(destination, source->lightingModel);
    TVXEffectCommonProfileSetAttachedProgram(destination, source->attachedProgram);
    // Depends on the float properties having consecutive numbers from shininess to index of
    // refraction; a property placed between them would be copied as a float too.
    for (uint32_t property = kTVXEffectPropertyShininess; property <= kTVXEffectPropertyIndexOfRefraction; ++property)
        TVXEffectCommonProfileSetFloatProperty(destination, property,
                                               TVXEffectCommonProfileGetFloatProperty(source, property));
    for (uint32_t i = 0; i < kTVXEffectSlotCount; ++i)
        if (TVXEffectSlot* from = source->slots[i])
            TVXEffectSlotCopy(from, TVXEffectCommonProfileGetEffectSlot_(destination, i, true));
    TVXEffectCommonProfileSetDoubleSided(destination, source->doubleSided);
    TVXEffectCommonProfileSetAvoidsOverLighting(destination, source->avoidsOverLighting);
    TVXEffectCommonProfileSetCullMode(destination, source->cullMode);
    TVXEffectCommonProfileSetEnableLockAmbientWithDiffuse(destination, source->lockAmbientWithDiffuse);
    TVXEffectCommonProfileSetTransparencyMode(destination, source->transparencyMode);
    TVXEffectCommonProfileSetWriteDepthInShader(destination, TVXEffectCommonProfileGetWriteDepthInShader(source));
    TVXEffectCommonProfileSetEnableWriteInDepthBuffer(destination,
                                                      TVXEffectCommonProfileGetEnableWriteInDepthBuffer(source));
}

// Shares the referenced objects instead of cloning them. The proxy has to be set before the
// texture, because taking a proxy away also drops the slot's texture: with the two swapped,
// copying a source that has a texture but no proxy onto a slot that had a proxy would set the
// texture and then lose it.
void TVXEffectSlotCopy(TVXEffectSlot* from, TVXEffectSlot* to) {
    if (!TVX_CHECK_ARGUMENT(from) || !TVX_CHECK_ARGUMENT(to) || from == to) return;
    TVXEffectSlotSetColor(to, &from->color);
    TVXEffectSlotSetImage(to, from->image);
    TVXEffectSlotSetImageProxy(to, from->imageProxy);
    TVXEffectSlotSetTextureSampler(to, from->sampler);
    TVXEffectSlotSetImageTransform(to, from->transforms);
    TVXEffectSlotSetTexture(to, from->texture);
    TVXEffectSlotSetFilters(to, from->filters);
    to->uvSet = from->uvSet;
}

float TVXEffectCommonProfileDefaultFloatValueForEffectProperty(uint32_t property) {
    return property >= kTVXEffectPropertyShininess && property <= kTVXEffectPropertyIndexOfRefraction ? 1.0f : 0.0f;
}

// Looks the answer up by model row and property column; numbers outside the table give false
// before the array is indexed. Constant, row 0, turns off specular (3), normal (7) and shininess
// (8); lambert brings normal back; phong and blinn enable the whole row; none is like constant but
// without ambient (1).
bool TVXEffectCommonProfileIsEffectPropertyEnabledForLightingModel(uint32_t model, uint32_t property) {
    return model < std::size(kEnabled) && property < kTVXEffectPropertyCount && kEnabled[model][property];
}

namespace {

// An equal value returns at once, so repeated assignments post nothing. Otherwise the value is
// stored before the caches are reset and the change is posted, so that a query made while handling
// the post sees the new state. The post concerns the whole profile, and the result tells whether
// there was a change.
template <typename Field>
bool setPosting(TVXEffectCommonProfile* profile, Field* field, Field value, uint8_t invalidates = 0) {
    if (*field == value) return false;
    *field = value;
    invalidate(profile, invalidates);
    postChange(profile, -1);
    return true;
}

// Changes one bit and leaves the others, including the cache bits, as they are. Unlike setPosting
// it sends no notification.
void setFlag(TVXEffectCommonProfile* profile, uint8_t flag, bool on) {
    if (!TVX_CHECK_ARGUMENT(profile)) return;
    profile->flags = on ? uint8_t(profile->flags | flag) : uint8_t(profile->flags & ~flag);
}
bool getFlag(TVXEffectCommonProfile* profile, uint8_t flag) {
    return TVX_CHECK_ARGUMENT(profile) && (profile->flags & flag);
}

// Passes false for creation, so that a query does not add a slot; the setters by property pass
// true.
TVXEffectSlot* slotOf(TVXEffectCommonProfile* profile, uint32_t property) {
    return TVXEffectCommonProfileGetEffectSlot_(profile, property, false);
}

// Whether a property's image or proxy lets the surface stay opaque; textures are not considered.
bool contentIsOpaque(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = slotOf(profile, property);
    // A property without a slot has no content that could let anything show through.
    if (!s) return true;
    // In this mode the transparent property's red, green and blue decide the opacity, so an image
    // or proxy there may let the background through wherever it is not black. It counts as not
    // opaque whatever its alpha.
    if (profile->transparencyMode == kTVXTransparencyModeRGBZero && property == kTVXEffectPropertyTransparent)
        return !s->image && !s->imageProxy;
    // A proxy takes precedence over an image in the same slot, and counts as opaque when no test
    // is registered.
    if (s->imageProxy) {
        bool (*isOpaque)(RfTypeRef) = gProxyIsOpaque.load();
        return isOpaque ? isOpaque(s->imageProxy) : true;
    }
    // The image's alpha channel decides, not its pixels. A reference that the cast does not accept
    // as an image falls through to opaque.
    if (TVXImage* image = TVXObjectCast<TVXImage>(s->image)) return !VXTVX_ImageHasAlpha(image);
    return true;
}

// Judges the colours alone. With (1, 1, 1, 1) as both transparent and diffuse colour, the A-one
// mode is opaque, since both alphas reach 1, while RGB-zero is not, since it asks for red, green
// and blue of 0 or less. A missing transparent slot counts as that same white; a missing diffuse
// slot does not stand in the way.
bool colorIsOpaque(TVXEffectCommonProfile* profile) {
    const TVXColor4* transparent = TVXEffectCommonProfileGetColor(profile, kTVXEffectPropertyTransparent);
    const TVXColor4 t = transparent ? *transparent : TVXColor4{1, 1, 1, 1};
    switch (profile->transparencyMode) {
        case kTVXTransparencyModeRGBZero: return t.r <= 0 && t.g <= 0 && t.b <= 0;
        case kTVXTransparencyModeAOne: {
            if (t.a < 1.0f) return false;
            const TVXColor4* diffuse = TVXEffectCommonProfileGetColor(profile, kTVXEffectPropertyDiffuse);
            return !diffuse || diffuse->a >= 1.0f;
        }
        default:
            TVX_LOG_WARNING("__OpacityFromColorSlot:unexpected transparency mode %d", int(profile->transparencyMode));
            return true;
    }
}

}  // namespace

// The mode decides how the transparent colour and content are judged, so the cached opacity cannot
// outlast a change of mode.
void TVXEffectCommonProfileSetTransparencyMode(TVXEffectCommonProfile* profile, uint32_t mode) {
    if (TVX_CHECK_ARGUMENT(profile)) setPosting(profile, &profile->transparencyMode, mode, kTVXProfileFlagOpacityValid);
}
uint32_t TVXEffectCommonProfileGetTransparencyMode(TVXEffectCommonProfile* profile) {
    return TVX_CHECK_ARGUMENT(profile) ? profile->transparencyMode : 0;
}
void TVXEffectCommonProfileSetPerPixelLit(TVXEffectCommonProfile* profile, bool on) {
    // The cast gives the template the field's own type and turns true into 1, the form the
    // comparison with the stored byte expects.
    if (TVX_CHECK_ARGUMENT(profile)) setPosting(profile, &profile->perPixelLit, uint8_t(on));
}
bool TVXEffectCommonProfileIsPerPixelLit(TVXEffectCommonProfile* profile) {
    return TVX_CHECK_ARGUMENT(profile) && profile->perPixelLit;
}
void TVXEffectCommonProfileSetAvoidsOverLighting(TVXEffectCommonProfile* profile, bool on) {
    if (TVX_CHECK_ARGUMENT(profile)) setPosting(profile, &profile->avoidsOverLighting, uint8_t(on));
}
bool TVXEffectCommonProfileGetAvoidsOverLighting(TVXEffectCommonProfile* profile) {
    return TVX_CHECK_ARGUMENT(profile) && profile->avoidsOverLighting;
}
void TVXEffectCommonProfileSetEnableLockAmbientWithDiffuse(TVXEffectCommonProfile* profile, bool on) {
    if (TVX_CHECK_ARGUMENT(profile)) setPosting(profile, &profile->lockAmbientWithDiffuse, uint8_t(on));
}
bool TVXEffectCommonProfileGetEnableLockAmbientWithDiffuse(TVXEffectCommonProfile* profile) {
    return TVX_CHECK_ARGUMENT(profile) && profile->lockAmbientWithDiffuse;
}
// Stores without comparing or posting; the cull mode is not part of the profile's hash code
// either.
void TVXEffectCommonProfileSetCullMode(TVXEffectCommonProfile* profile, uint32_t mode) {
    if (TVX_CHECK_ARGUMENT(profile)) profile->cullMode = mode;
}
uint32_t TVXEffectCommonProfileGetCullMode(TVXEffectCommonProfile* profile) {
    return TVX_CHECK_ARGUMENT(profile) ? profile->cullMode : 0;
}
void TVXEffectCommonProfileSetEnableNormals(TVXEffectCommonProfile* profile, bool on) {
    setFlag(profile, kTVXProfileFlagEnableNormals, on);
}
bool TVXEffectCommonProfileGetEnableNormals(TVXEffectCommonProfile* profile) {
    return getFlag(profile, kTVXProfileFlagEnableNormals);
}
void TVXEffectCommonProfileSetNormalizeNormals(TVXEffectCommonProfile* profile, bool on) {
    setFlag(profile, kTVXProfileFlagNormalizeNormals, on);
}
bool TVXEffectCommonProfileGetNormalizeNormals(TVXEffectCommonProfile* profile) {
    return getFlag(profile, kTVXProfileFlagNormalizeNormals);
}
void TVXEffectCommonProfileSetEnableWriteInDepthBuffer(TVXEffectCommonProfile* profile, bool on) {
    setFlag(profile, kTVXProfileFlagWriteInDepthBuffer, on);
}
bool TVXEffectCommonProfileGetEnableWriteInDepthBuffer(TVXEffectCommonProfile* profile) {
    return getFlag(profile, kTVXProfileFlagWriteInDepthBuffer);
}
void TVXEffectCommonProfileSetWriteDepthInShader(TVXEffectCommonProfile* profile, bool on) {
    setFlag(profile, kTVXProfileFlagWriteDepthInShader, on);
}
bool TVXEffectCommonProfileGetWriteDepthInShader(TVXEffectCommonProfile* profile) {
    return getFlag(profile, kTVXProfileFlagWriteDepthInShader);
}
void TVXEffectCommonProfileSetLinearDepth(TVXEffectCommonProfile* profile, bool on) {
    setFlag(profile, kTVXProfileFlagLinearDepth, on);
}
bool TVXEffectCommonProfileGetLinearDepth(TVXEffectCommonProfile* profile) {
    return getFlag(profile, kTVXProfileFlagLinearDepth);
}
// The profile holds its own reference to the program. Attaching or detaching one posts nothing and
// resets no cache.
void TVXEffectCommonProfileSetAttachedProgram(TVXEffectCommonProfile* profile, RfTypeRef program) {
    if (TVX_CHECK_ARGUMENT(profile) && profile->attachedProgram != program) replace(&profile->attachedProgram, program);
}
RfTypeRef TVXEffectCommonProfileGetAttachedProgram(TVXEffectCommonProfile* profile) {
    return TVX_CHECK_ARGUMENT(profile) ? profile->attachedProgram : nullptr;
}

// Keeps its answer in two flag bits, one saying that it is valid and one holding it; setters clear
// the first when something it depends on changes. The tests stop at the first that fails, so a
// transparency of 0.5 gives false without a look at the slots. A null profile counts as opaque.
bool TVXEffectCommonProfileIsOpaque(TVXEffectCommonProfile* profile) {
    if (!TVX_CHECK_ARGUMENT(profile)) return true;
    if (profile->flags & kTVXProfileFlagOpacityValid) return profile->flags & kTVXProfileFlagOpaque;
    const bool opaque = profile->transparency >= 1.0f && contentIsOpaque(profile, kTVXEffectPropertyTransparent) &&
                        contentIsOpaque(profile, kTVXEffectPropertyDiffuse) && colorIsOpaque(profile);
    // The old opaque bit is masked out before the new one is added; adding alone would keep an
    // earlier true answer alive.
    profile->flags = uint8_t((profile->flags & ~kTVXProfileFlagOpaque) | kTVXProfileFlagOpacityValid |
                             (opaque ? kTVXProfileFlagOpaque : 0));
    return opaque;
}

// Counts properties that have content, not single images: a slot with both an image and a proxy
// adds 1, so the result lies between 0 and 6. Specular, normal and shininess content is not
// counted. The number is kept until an image, proxy or texture changes.
int64_t TVXEffectCommonProfileGetImagesCount(TVXEffectCommonProfile* profile) {
    if (!TVX_CHECK_ARGUMENT(profile)) return 0;
    if (!(profile->flags & kTVXProfileFlagImagesCountValid)) {
        int64_t count = 0;
        for (uint32_t property : {kTVXEffectPropertyAmbient, kTVXEffectPropertyDiffuse, kTVXEffectPropertyReflective,
                                  kTVXEffectPropertyTransparent, kTVXEffectPropertyFilter, kTVXEffectPropertyEmission})
            count += TVXEffectCommonProfileContainsContentForEffectProperty(profile, property);
        profile->imagesCount = count;
        profile->flags |= kTVXProfileFlagImagesCountValid;
    }
    return profile->imagesCount;
}

// Packs the profile's switches into 16 bits: the lighting model in bits 0 to 3, one bit for each
// switch after it, the transparency mode in bits 11 to 14 and the ambient lock in bit 15. Model 3
// with just per-pixel lighting gives 3 + 16 = 19; making it double sided adds 32, so 51. Colours,
// float values and the cull mode are left out, and profileSetValue relies on this to decide what
// to post.
uint16_t TVXEffectCommonProfileGetHashCode(TVXEffectCommonProfile* profile) {
    if (!TVX_CHECK_ARGUMENT(profile)) return 0;
    TVX_ASSERT_TEXT("commonProfile->_lightingModel < 15", profile->lightingModel < 15, "%s",
                    "TVXEffectCommonProfileGetHashCode: inconsistency error");
    const uint32_t f = profile->flags;
    // The masks keep the model and the mode from spilling into neighbouring bits. All 16 bits are
    // taken, so another switch would need a wider result.
    uint32_t h = (profile->lightingModel & 0xF) | uint32_t(profile->perPixelLit != 0) << 4 |
                 uint32_t(profile->doubleSided != 0) << 5 | uint32_t(profile->avoidsOverLighting != 0) << 6 |
                 uint32_t((f & kTVXProfileFlagEnableNormals) != 0) << 7 |
                 uint32_t((f & kTVXProfileFlagNormalizeNormals) != 0) << 8 |
                 uint32_t((f & kTVXProfileFlagWriteDepthInShader) != 0) << 9 |
                 uint32_t((f & kTVXProfileFlagLinearDepth) != 0) << 10 | (profile->transparencyMode & 0xF) << 11 |
                 uint32_t(profile->lockAmbientWithDiffuse != 0) << 15;
    return uint16_t(h);
}

// Describes the kind of content, not its exact value. An image, proxy or texture gives 1;
// otherwise bit 1 marks black, bit 2 white and bit 3 full alpha. So (0, 0, 0, 1) gives 2 + 8 = 10,
// (1, 1, 1, 1) gives 4 + 8 = 12, and two different greys with alpha 1 both give 8. A normal slot
// without content gives 0 whatever its colour.
uint32_t TVXEffectSlotGetHashCode(TVXEffectSlot* slot) {
    if (!TVX_CHECK_ARGUMENT(slot)) return 0;
    if (slot->image || slot->imageProxy || slot->texture) return 1;
    if (slot->property == kTVXEffectPropertyNormal) return 0;
    return uint32_t(TVXColor4IsBlack(&slot->color, true)) << 1 | uint32_t(TVXColor4IsWhite(&slot->color, true)) << 2 |
           uint32_t(slot->color.a >= 1.0f) << 3;
}

// Where the property has a slot, the slot decides. Slot codes stay below 16, so the 16 given for a
// zero float cannot be mistaken for one: a transparency of 0 gives 16, one of 0.5 gives 0.
uint32_t TVXEffectCommonProfileGetEffectPropertyHashCode(TVXEffectCommonProfile* profile, uint32_t property) {
    if (!TVX_CHECK_ARGUMENT(profile) || property >= kTVXEffectPropertyCount) return 0;
    if (property < kTVXEffectSlotCount)
        if (TVXEffectSlot* s = profile->slots[property]) return TVXEffectSlotGetHashCode(s);
    // A zero float turns the property off in generated programs.
    if (property == kTVXEffectPropertyReflective || property == kTVXEffectPropertyShininess ||
        property == kTVXEffectPropertyTransparency || property == kTVXEffectPropertyIndexOfRefraction)
        return TVXEffectCommonProfileGetFloatProperty(profile, property) == 0.0f ? 16 : 0;
    return 0;
}

// A texture counts as content here, although the opacity test passes over it.
bool TVXEffectCommonProfileContainsContentForEffectProperty(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = slotOf(profile, property);
    return s && (s->image || s->texture || s->imageProxy);
}

bool TVXEffectCommonProfileContentIsOpaqueForEffectProperty(TVXEffectCommonProfile* profile, uint32_t property) {
    if (!TVX_CHECK_ARGUMENT(profile)) return true;
    return contentIsOpaque(profile, property);
}

// Serves new slots, colours written for missing slots, and the starting point of colours being
// read. Changing a value here therefore also changes what a document with a short colour array
// means. Properties not listed get opaque black.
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

// Makes a slot that stands apart from the profile's own: it is not entered in `slots`, yet its
// changes still reset that profile's caches and post for it. It retains the profile, so its back
// pointer stays good as long as the slot lives; the profile holds no reference in return, so no
// cycle forms.
Ref<TVXEffectSlot> TVXEffectSlotCreate(TVXEffectCommonProfile* profile, uint32_t property) {
    if (!TVX_CHECK_ARGUMENT(profile) || property >= kTVXEffectSlotCount) return nullptr;
    Ref<TVXEffectSlot> slot = slotCreate(profile, property);
    if (slot) replace(&slot->keptProfile, profile);
    return slot;
}

// Answers a slot that the profile keeps owning. With `create`, a missing one is made and stored;
// without it, the answer is null and the profile is unchanged. Numbers from the slot count upward,
// such as transparency, have no slot and give null either way.
TVXEffectSlot* _TVXEffectCommonProfileGetEffectSlot(TVXEffectCommonProfile* profile, uint32_t property, bool create) {
    if (!TVX_CHECK_ARGUMENT(profile) || property >= kTVXEffectSlotCount) return nullptr;
    if (!profile->slots[property] && create) profile->slots[property] = slotCreate(profile, property).leak();
    return profile->slots[property];
}

// The opacity cache is left alone, since the lighting model plays no part in
// TVXEffectCommonProfileIsOpaque.
void TVXEffectCommonProfileSetLightingModel(TVXEffectCommonProfile* profile, uint32_t model) {
    if (!TVX_CHECK_ARGUMENT(profile) || profile->lightingModel == model) return;
    profile->lightingModel = model;
    postChange(profile, -1);
}
uint32_t TVXEffectCommonProfileGetLightingModel(TVXEffectCommonProfile* profile) {
    return TVX_CHECK_ARGUMENT(profile) ? profile->lightingModel : 0;
}
// A number beyond the table gives null, by which profilePropertyList knows that the profile has no
// document form.
const char* TVXEffectCommonProfileNameForLightingModel(uint32_t model) {
    return model < std::size(kModelNames) ? kModelNames[model] : nullptr;
}
// The comparison is exact, case included: "blinn" gives 3, while "Blinn" gives UINT32_MAX, which
// readProfile treats as an error.
uint32_t TVXEffectCommonProfileLightingModelForName(const std::string& name) {
    for (uint32_t i = 0; i < std::size(kModelNames); ++i)
        if (name == kModelNames[i]) return i;
    return UINT32_MAX;
}
// Both sides are compared as booleans, so setting the state the profile already has posts nothing.
void TVXEffectCommonProfileSetDoubleSided(TVXEffectCommonProfile* profile, bool doubleSided) {
    if (!TVX_CHECK_ARGUMENT(profile) || bool(profile->doubleSided) == doubleSided) return;
    profile->doubleSided = doubleSided ? 1 : 0;
    postChange(profile, -1);
}
bool TVXEffectCommonProfileIsDoubleSided(TVXEffectCommonProfile* profile) {
    return TVX_CHECK_ARGUMENT(profile) && profile->doubleSided;
}

// The pointer leads into the slot, so it shows later changes and lasts no longer than the slot.
// Null means that there is no slot, and the caller chooses the fallback, as colorIsOpaque does
// with white.
const TVXColor4* TVXEffectCommonProfileGetColor(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, false);
    return s ? &s->color : nullptr;
}
// Asks for the slot with creation on, then leaves comparing, cache resets and posting to the
// slot's own setter. The other setters of slot references by property work the same way.
void TVXEffectCommonProfileSetColor(TVXEffectCommonProfile* profile, uint32_t property, const TVXColor4* color) {
    if (TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, true))
        TVXEffectSlotSetColor(s, color);
}
RfTypeRef TVXEffectCommonProfileGetImage(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, false);
    return s ? s->image : nullptr;
}
void TVXEffectCommonProfileSetImage(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef image) {
    if (TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, true))
        TVXEffectSlotSetImage(s, image);
}
RfTypeRef TVXEffectCommonProfileGetTextureSampler(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, false);
    return s ? s->sampler : nullptr;
}
void TVXEffectCommonProfileSetTextureSampler(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef sampler) {
    if (TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, true))
        TVXEffectSlotSetTextureSampler(s, sampler);
}
RfTypeRef TVXEffectCommonProfileGetImageProxy(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = slotOf(profile, property);
    return s ? s->imageProxy : nullptr;
}
void TVXEffectCommonProfileSetImageProxy(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef proxy) {
    if (TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, true))
        TVXEffectSlotSetImageProxy(s, proxy);
}
RfTypeRef TVXEffectCommonProfileGetTexture(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = slotOf(profile, property);
    return s ? s->texture : nullptr;
}
void TVXEffectCommonProfileSetTexture(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef texture) {
    if (TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, true))
        TVXEffectSlotSetTexture(s, texture);
}
RfTypeRef TVXEffectCommonProfileGetImageTransforms(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = slotOf(profile, property);
    return s ? s->transforms : nullptr;
}
void TVXEffectCommonProfileSetImageTransforms(TVXEffectCommonProfile* profile, uint32_t property,
                                              RfTypeRef transforms) {
    if (TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, true))
        TVXEffectSlotSetImageTransform(s, transforms);
}
RfTypeRef TVXEffectCommonProfileGetFilters(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = slotOf(profile, property);
    return s ? s->filters : nullptr;
}
void TVXEffectCommonProfileSetFilters(TVXEffectCommonProfile* profile, uint32_t property, RfTypeRef filters) {
    if (TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, true))
        TVXEffectSlotSetFilters(s, filters);
}
int64_t TVXEffectCommonProfileGetUVSet(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, false);
    return s ? s->uvSet : -1;
}
// Asks for creation just when there is something to store: −1 is already what a missing slot reads
// as. The number is stored without a notification.
void TVXEffectCommonProfileSetUVSet(TVXEffectCommonProfile* profile, uint32_t property, int64_t uvSet) {
    if (TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(profile, property, uvSet != -1)) s->uvSet = uvSet;
}

// Zero is also the answer for a null profile and for a property that is not one of the four
// floats, so it cannot be told from a stored zero.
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

// Transparency is the one float here that reports its changes; the other three are stored
// silently, and other property numbers are ignored. Going from 0.5 to 0.7 stores the value and
// nothing more, while going from 0.7 to 1 also resets the opacity cache and posts, as the surface
// may now be opaque.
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
            if (old == 0 || old == 1 || value == 0 || value == 1) {
                invalidate(profile, kTVXProfileFlagOpacityValid);
                postChange(profile, kTVXEffectPropertyTransparency);
            }
            break;
        }
        default: break;
    }
}

TVXColor4* TVXEffectSlotGetColor(TVXEffectSlot* slot) { return TVX_CHECK_ARGUMENT(slot) ? &slot->color : nullptr; }
// A null colour resets the slot to opaque black. An equal colour ends the call before the cache is
// reset or anything is posted; a colour with a NaN component does not compare equal even to
// itself, so setting it again posts again.
void TVXEffectSlotSetColor(TVXEffectSlot* slot, const TVXColor4* color) {
    if (!TVX_CHECK_ARGUMENT(slot)) return;
    const TVXColor4 c = color ? *color : TVXColor4{0, 0, 0, 1};
    if (TVXColor4IsEqualToColor4(&c, &slot->color)) return;
    slot->color = c;
    invalidate(slot->profile, kTVXProfileFlagOpacityValid);
    postChange(slot->profile, slot->property);
}
RfTypeRef TVXEffectSlotGetImage(TVXEffectSlot* slot) { return TVX_CHECK_ARGUMENT(slot) ? slot->image : nullptr; }
// Gives the address of the field itself. A write through it goes round TVXEffectSlotSetImage: no
// reference is taken, no cache is reset and nothing is posted.
RfTypeRef* TVXEffectSlotGetImageHandle(TVXEffectSlot* slot) {
    return TVX_CHECK_ARGUMENT(slot) ? &slot->image : nullptr;
}
// Both caches depend on the image, the count by its presence and the opacity by its alpha. They
// are reset before the post, so that observers do not get the old answers.
void TVXEffectSlotSetImage(TVXEffectSlot* slot, RfTypeRef image) {
    if (!TVX_CHECK_ARGUMENT(slot) || slot->image == image) return;
    replace(&slot->image, image);
    invalidate(slot->profile, kTVXProfileFlagImagesCountValid | kTVXProfileFlagOpacityValid);
    postChange(slot->profile, slot->property);
}
RfTypeRef TVXEffectSlotGetTexture(TVXEffectSlot* slot) { return TVX_CHECK_ARGUMENT(slot) ? slot->texture : nullptr; }
// A texture counts as content, so the caches are reset, but unlike the image and proxy setters
// this one posts nothing.
void TVXEffectSlotSetTexture(TVXEffectSlot* slot, RfTypeRef texture) {
    if (!TVX_CHECK_ARGUMENT(slot) || slot->texture == texture) return;
    replace(&slot->texture, texture);
    invalidate(slot->profile, kTVXProfileFlagImagesCountValid | kTVXProfileFlagOpacityValid);
}
RfTypeRef TVXEffectSlotGetImageProxy(TVXEffectSlot* slot) {
    return TVX_CHECK_ARGUMENT(slot) ? slot->imageProxy : nullptr;
}
// Exchanging one proxy for another leaves the texture in place; going from a proxy to none drops
// it. The old proxy has to be tested before the field is replaced, and the whole step comes before
// the single post, so observers see proxy and texture in agreement.
void TVXEffectSlotSetImageProxy(TVXEffectSlot* slot, RfTypeRef proxy) {
    if (!TVX_CHECK_ARGUMENT(slot) || slot->imageProxy == proxy) return;
    // While a proxy is set, renderers keep the slot's texture made from it; once the proxy goes,
    // that texture is filled by nothing any more, and left behind it would keep the slot textured.
    if (slot->imageProxy && !proxy) replace(&slot->texture, nullptr);
    replace(&slot->imageProxy, proxy);
    invalidate(slot->profile, kTVXProfileFlagImagesCountValid | kTVXProfileFlagOpacityValid);
    postChange(slot->profile, slot->property);
}
RfTypeRef TVXEffectSlotGetFilters(TVXEffectSlot* slot) { return TVX_CHECK_ARGUMENT(slot) ? slot->filters : nullptr; }
// Neither the opacity nor the image count looks at filters, so no cache is reset; nothing is
// posted either.
void TVXEffectSlotSetFilters(TVXEffectSlot* slot, RfTypeRef filters) {
    if (TVX_CHECK_ARGUMENT(slot) && slot->filters != filters) replace(&slot->filters, filters);
}
int64_t TVXEffectSlotGetUVSet(TVXEffectSlot* slot) { return TVX_CHECK_ARGUMENT(slot) ? slot->uvSet : -1; }
// Stored as given and without a notification; −1 takes the slot back to having no UV set.
void TVXEffectSlotSetUVSet(TVXEffectSlot* slot, int64_t uvSet) {
    if (TVX_CHECK_ARGUMENT(slot)) slot->uvSet = uvSet;
}
RfTypeRef TVXEffectSlotGetImageTransform(TVXEffectSlot* slot) {
    return TVX_CHECK_ARGUMENT(slot) ? slot->transforms : nullptr;
}
// The caches do not depend on the transforms and stay valid, but the change is still posted for
// the slot's property.
void TVXEffectSlotSetImageTransform(TVXEffectSlot* slot, RfTypeRef transforms) {
    if (!TVX_CHECK_ARGUMENT(slot) || slot->transforms == transforms) return;
    replace(&slot->transforms, transforms);
    postChange(slot->profile, slot->property);
}
RfTypeRef TVXEffectSlotGetTextureSampler(TVXEffectSlot* slot) {
    return TVX_CHECK_ARGUMENT(slot) ? slot->sampler : nullptr;
}
// Keeps the caches for the same reason as the transforms: a sampler changes neither whether there
// is content nor whether it is opaque.
void TVXEffectSlotSetTextureSampler(TVXEffectSlot* slot, RfTypeRef sampler) {
    if (!TVX_CHECK_ARGUMENT(slot) || slot->sampler == sampler) return;
    replace(&slot->sampler, sampler);
    postChange(slot->profile, slot->property);
}
