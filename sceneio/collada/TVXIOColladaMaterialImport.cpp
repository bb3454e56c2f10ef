// Images, materials and the common profile of effects, each read once per element and kept in
// the library under the element's unique identifier.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <dae.h>
#include <dom/domCOLLADA.h>
#include <dom/domProfile_COMMON.h>
#include <dom/domProfile_GLSL.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEntity.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXTextureSampler.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaImportHelpers.h"
#include "sceneio/core/TVXIOFiles.h"

using namespace ColladaDOM141;

namespace {

// Looks the element up under its unique identifier and hands that identifier back through `unique`
// on a miss as well, because the readers below enter their new object under the very same key. A
// null result means that nothing is held for the element yet.
RfTypeRef cachedEntry(TVXIOColladaImportContext* context, daeElement* element, Ref<RfString>* unique) {
    *unique = TVXIO_COLLADA_CreateUniqueIDForEntity(element);
    return TVXLibraryGetEntryWithUniqueID(context->library, unique->get());
}

// A reference of the document as a URL: relative references against the document's folder, or,
// for a document without one, left for the asset folders to find by name.
Ref<KsURL> referenceURL(TVXIOColladaImportContext* context, const std::string& reference) {
    // An empty reference resolved against the folder would name the folder itself, so it gives no
    // URL at all.
    if (reference.empty()) return nullptr;
    Ref<KsURL> absolute = KsURL::URLWithString(reference);
    if (absolute && !absolute->scheme().empty()) return absolute;
    if (context->enclosingFolder) return KsURL::URLWithString(reference, context->enclosingFolder.get());
    return KsURL::URLWithString("file:///" + reference);
}

void setNameAndID(daeElement* element, const char* name, RfTypeRef object) {
    TVXIO_COLLADA_ReadEntityID(element, object);
    // A missing name attribute arrives as null and leaves the object's name alone.
    if (name) TVXEntitySetName(object, RfStringCreateWithText(name).get());
}

}  // namespace

// Tries init_from first and the relative path of the extras second. The pointer returned is
// borrowed: the library entry made at the end keeps the image alive once the local reference is
// gone. A failure enters nothing, so the next reference to the same element tries again from the
// start.
RfTypeRef TVXIO_COLLADA_ReadImage(TVXIOColladaImportContext* context, domImage* image) {
    if (!context || !image) return nullptr;
    Ref<RfString> unique;
    if (RfTypeRef held = cachedEntry(context, image, &unique)) return held;
    domImage::domInit_from* initFrom = image->getInit_from();
    // This return comes before the extras are looked at, so a path written there cannot stand in
    // for a missing init_from.
    if (!initFrom) {
        TVXIO_COLLADA_WARN(context, "Could not initialize an image, an init_from element is needed");
        return nullptr;
    }
    // The text as written is taken, not the DOM's resolved URI, because referenceURL does its own
    // resolving against the context's folder.
    const std::string reference = initFrom->getValue().originalStr();
    Ref<KsObject> made;
    // Whether the URL is bad or the image cannot be made from a good one, `made` stays null and
    // the extras below get a second try.
    if (Ref<KsURL> url = referenceURL(context, reference))
        made = TVXIOCreateImageFromURLAndCacheIfNeeded(url.get(), context->options);
    else
        TVXIO_COLLADA_WARN(context, "Could not interpret the URL %s", reference.c_str());
    TVXIOColladaExtras extras = TVXIOColladaExtrasOf(image);
    std::string location, relative;
    // Both strings are needed: `&&` stops at the first one missing, and then neither the second
    // try nor the attributes below take place. Strict conformance skips the whole block.
    if (!context->strictConformance &&
        TVXIO_COLLADA_CopyExtraContentStringAtPath(extras, "location", "Kemova", &location) &&
        TVXIO_COLLADA_CopyExtraContentStringAtPath(extras, "relativePath", "Kemova", &relative)) {
        if (!made) {
            if (Ref<KsURL> url = referenceURL(context, relative))
                made = TVXIOCreateImageFromURLAndCacheIfNeeded(url.get(), context->options);
            else
                TVXIO_COLLADA_WARN(context, "Could not interpret (2) the URL %s", relative.c_str());
            // When the file cannot be found under either path, an empty image is made so that the
            // attributes below have an object to sit on and the paths of the document are kept.
            if (!made) made = TVXImageCreate();
        }
        auto* engineImage = static_cast<TVXImage*>(made.get());
        // This takes the relative path of the extras even when the image was made from init_from,
        // so it equals "relativePath" here.
        TVXImageSetAttribute(engineImage, "initFromPath", RfStringCreateWithText(relative).get());
        TVXImageSetAttribute(engineImage, "location", RfStringCreateWithText(location).get());
        TVXImageSetAttribute(engineImage, "relativePath", RfStringCreateWithText(relative).get());
    }
    if (!made) return nullptr;
    setNameAndID(image, image->getName(), made.get());
    TVXLibraryAddEntryWithUniqueID(context->library, unique.get(), image->getID(), made.get());
    return made.get();
}

// The result tells that the library was walked, not that its images were made: one that fails is
// passed over and the rest are still read. Images already pulled in by an effect come back from
// the library without being loaded again.
TVXIOColladaImportResult TVXIO_COLLADA_ReadImageLibrary(TVXIOColladaImportContext* context,
                                                        domLibrary_images* library) {
    if (!context || !library) return TVXIOColladaImportResult::kFailed;
    for (size_t i = 0; i < library->getImage_array().getCount(); ++i)
        TVXIO_COLLADA_ReadImage(context, library->getImage_array()[i]);
    return TVXIOColladaImportResult::kImported;
}

namespace {

using Technique = domProfile_COMMON::domTechnique;

void setFloat(TVXIOColladaImportContext* context, TVXEffectCommonProfile* profile, uint32_t property,
              domCommon_float_or_param_type* element) {
    // The schema allows a param in place of the number. Such an element has no float, so the
    // profile keeps the value it had.
    if (!element || !element->getFloat()) return;
    float value = static_cast<float>(element->getFloat()->getValue());
    // Property 10 is the transparency (see readShading). With invertOpacity on, 0.25 in the
    // document is stored as 0.75; the other float properties pass through unchanged.
    if (property == 10 && context->invertOpacity) value = 1.0f - value;
    TVXEffectCommonProfileSetFloatProperty(profile, property, value);
}

void setShininess(TVXEffectCommonProfile* profile, domCommon_float_or_param_type* element, bool blinn) {
    if (!element || !element->getFloat()) return;
    const float v = static_cast<float>(element->getFloat()->getValue());
    // Blinn values up to 1 go through the logarithm, the rest are divided by 100. A Phong 50 gives
    // 0.5 and a Blinn 20 gives 0.2, while a Blinn 0.1 gives log(0.1541) / -3.3611, about 0.556.
    // The logarithm grows as v nears 0, hence the cap at 1.
    const float s = blinn && v <= 1.0f ? std::min(1.0f, std::log(v / 0.64893f) / -3.3611f) : v / 100.0f;
    // Results of zero or below are dropped and property 8 keeps its earlier value. A Blinn 0.8,
    // for instance, comes out at about -0.06, since v above 0.64893 makes the logarithm positive.
    if (s > 0) TVXEffectCommonProfileSetFloatProperty(profile, 8, s);
}

// Follows the chain of the COLLADA common profile: the reference names a newparam with a
// sampler2D, whose source names a newparam with a surface, whose init_from names the image. Both
// parameter lookups start at `scope`, the common profile. When a link of this chain is missing,
// the function returns before it sets anything, so the property keeps what it had.
void setTexture(TVXIOColladaImportContext* context, TVXEffectCommonProfile* profile, uint32_t property,
                daeElement* scope, const char* reference) {
    if (!reference || !*reference) return;
    daeSIDResolver resolver(scope, reference);
    daeElement* found = resolver.getElement();
    // The scoped identifier is tried first, so a parameter wins over an element whose ID has the
    // same text. The ID lookup is for documents that name the image directly, and it is confined
    // to the document `scope` belongs to.
    if (!found) found = context->dae->getDatabase()->idLookup(reference, scope->getDocument());
    if (auto* image = daeSafeCast<domImage>(found)) {
        TVXEffectCommonProfileSetImage(profile, property, TVXIO_COLLADA_ReadImage(context, image));
        // An image named directly comes without a sampler2D to read wrapping and filtering from,
        // so a fixed set of options is used.
        TVXEffectCommonProfileSetTextureSampler(profile, property,
                                                TVXTextureSamplerCreateWithOptions(2, 2, 2, 2, 2, 2).get());
        return;
    }
    auto* sampler = daeSafeCast<domCommon_newparam_type>(found);
    if (!sampler || !sampler->getSampler2D() || !sampler->getSampler2D()->getSource()) return;
    daeSIDResolver surfaceResolver(scope, sampler->getSampler2D()->getSource()->getValue());
    auto* surfaceParam = daeSafeCast<domCommon_newparam_type>(surfaceResolver.getElement());
    if (!surfaceParam || !surfaceParam->getSurface()) {
        TVXIO_COLLADA_ERROR(context, "Expecting a surface");
        return;
    }
    domFx_surface_common* surface = surfaceParam->getSurface();
    if (surface->getType() != FX_SURFACE_TYPE_ENUM_2D) {
        TVXIO_COLLADA_WARN(context, "Unsupported domFx_surface_type_enum");
        return;
    }
    domFx_surface_init_commonRef init = surface->getFx_surface_init_common();
    // The first init_from alone is used; further ones in the list are ignored. The count must be
    // checked before the array is indexed.
    if (!init || init->getInit_from_array().getCount() == 0) return;
    domFx_surface_init_from_common* from = init->getInit_from_array()[0];
    auto* image = daeSafeCast<domImage>(from->getValue().getElement());
    if (!image) {
        TVXIO_COLLADA_WARN(context, "Could not find the image information for the id %s, ignoring it",
                           from->getValue().getID() ? from->getValue().getID() : "");
        return;
    }
    // An image read earlier comes back from the library, so textures naming the same element share
    // one object. The result is checked before either setter runs, so a failed image does not
    // leave a sampler behind without its image.
    RfTypeRef read = TVXIO_COLLADA_ReadImage(context, image);
    if (!read) {
        TVXIO_COLLADA_WARN(context, "Could not interpret or find the image for the id %s, ignoring it",
                           image->getID() ? image->getID() : "");
        return;
    }
    TVXEffectCommonProfileSetImage(profile, property, read);
    TVXEffectCommonProfileSetTextureSampler(profile, property,
                                            TVXIO_COLLADA_CreateTextureSampler2D(sampler->getSampler2D()).get());
}

// A template because the transparent element has a DOM type of its own, with the opaque attribute,
// while the other colours share another type. Both offer the same texture and colour accessors.
template <class Element>
void setColorOrTexture(TVXIOColladaImportContext* context, TVXEffectCommonProfile* profile, uint32_t property,
                       daeElement* scope, const Element& element) {
    if (!element) return;
    // The texture wins when both are present. A colour is taken only with exactly four numbers,
    // which keeps c[3] within the array; otherwise the property stays as it was.
    if (element->getTexture()) {
        setTexture(context, profile, property, scope, element->getTexture()->getTexture());
    } else if (element->getColor() && element->getColor()->getValue().getCount() == 4) {
        const auto& c = element->getColor()->getValue();
        const TVXColor4 color{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                              static_cast<float>(c[3])};
        TVXEffectCommonProfileSetColor(profile, property, &color);
    }
}

// The texture (a `texture` child's reference) or else the colour (a `color` child of four numbers)
// of the element at the path of the technique's extras.
void setFromExtra(TVXIOColladaImportContext* context, TVXEffectCommonProfile* profile, uint32_t property,
                  daeElement* scope, const TVXIOColladaExtras& extras, const char* path) {
    daeElement* element = TVXIO_COLLADA_ExtraElementAtPath(extras, path, nullptr);
    if (!element) return;
    if (daeElement* texture = element->getChild("texture")) {
        // A texture child settles the matter even if its reference is empty: the colour is not
        // tried after it.
        const std::string reference = texture->getAttribute("texture");
        if (!reference.empty()) setTexture(context, profile, property, scope, reference.c_str());
        return;
    }
    if (daeElement* color = element->getChild("color")) {
        float c[4];
        if (TVXIOReadFloatVectorFromCString(TVXIOColladaTrimmedText(color).c_str(), c, 4)) {
            const TVXColor4 value{c[0], c[1], c[2], c[3]};
            TVXEffectCommonProfileSetColor(profile, property, &value);
        }
    }
}

// Property numbers pair with elements here: 0 emission, 1 ambient, 2 diffuse, 3 specular, 4
// reflective, 5 transparent, 8 shininess, 9 reflectivity, 10 transparency, 11 index of refraction.
// Models are 0 constant, 1 Lambert, 2 Phong and 3 Blinn. readCommonProfile uses the same numbers
// when it overrides these values, so the two must change together.
template <class Shading>
void readShading(TVXIOColladaImportContext* context, TVXEffectCommonProfile* profile, daeElement* scope, Shading* s,
                 uint32_t model, bool specular) {
    TVXEffectCommonProfileSetLightingModel(profile, model);
    // The `requires` tests drop a call at compile time when the shading type lacks the accessor: a
    // constant element has no shininess, ambient or diffuse in the schema. Without them the
    // template would not compile for that type.
    if constexpr (requires { s->getShininess(); }) setShininess(profile, s->getShininess(), model == 3);
    setFloat(context, profile, 9, s->getReflectivity());
    setFloat(context, profile, 10, s->getTransparency());
    setFloat(context, profile, 11, s->getIndex_of_refraction());
    if constexpr (requires { s->getAmbient(); }) setColorOrTexture(context, profile, 1, scope, s->getAmbient());
    if constexpr (requires { s->getDiffuse(); }) setColorOrTexture(context, profile, 2, scope, s->getDiffuse());
    setColorOrTexture(context, profile, 0, scope, s->getEmission());
    if constexpr (requires { s->getSpecular(); })
        if (specular) setColorOrTexture(context, profile, 3, scope, s->getSpecular());
    setColorOrTexture(context, profile, 4, scope, s->getReflective());
    setColorOrTexture(context, profile, 5, scope, s->getTransparent());
    // Without a transparent element the mode stays as it is.
    if (s->getTransparent())
        TVXEffectCommonProfileSetTransparencyMode(profile,
                                                  s->getTransparent()->getOpaque() == FX_OPAQUE_ENUM_RGB_ZERO ? 1 : 0);
}

// Exporters write these switches as numbers; text that does not begin with one reads as 0.
bool extraInteger(const TVXIOColladaExtras& extras, const char* path, const char* profile, int* value) {
    // On a false return `*value` is left as it was, so callers must test the result before they
    // look at the number.
    std::string text;
    if (!TVXIO_COLLADA_CopyExtraContentStringAtPath(extras, path, profile, &text)) return false;
    *value = std::atoi(text.c_str());
    return true;
}

// Works from the general to the specific: the technique's shading first, then the extras of the
// technique, then those of the effect. Later steps overwrite earlier ones, so their order decides
// which value stays.
void readCommonProfile(TVXIOColladaImportContext* context, domEffect* effect, domProfile_COMMON* common,
                       TVXEffectCommonProfile* profile) {
    // The flag on one of the three levels is enough. It is written before the check for a
    // technique, so a profile without one still gets a definite value, which is false under strict
    // conformance.
    bool doubleSided = false;
    if (!context->strictConformance)
        doubleSided =
            TVXIO_COLLADA_HasDoubleSidedFlag(TVXIOColladaExtrasOf(effect)) ||
            TVXIO_COLLADA_HasDoubleSidedFlag(TVXIOColladaExtrasOf(common)) ||
            (common->getTechnique() && TVXIO_COLLADA_HasDoubleSidedFlag(TVXIOColladaExtrasOf(common->getTechnique())));
    TVXEffectCommonProfileSetDoubleSided(profile, doubleSided);
    Technique* technique = common->getTechnique();
    if (!technique) return;
    // The first shading element found in this order is used. A technique with none of them is
    // reported as an error, yet the extras below are still applied to the profile.
    if (technique->getBlinn())
        readShading(context, profile, common, technique->getBlinn().cast(), 3, true);
    else if (technique->getPhong())
        readShading(context, profile, common, technique->getPhong().cast(), 2, true);
    else if (technique->getLambert())
        readShading(context, profile, common, technique->getLambert().cast(), 1, false);
    else if (technique->getConstant()) {
        readShading(context, profile, common, technique->getConstant().cast(), 0, false);
        // Read under strict conformance too: a constant technique has no other ambient or diffuse.
        TVXIOColladaExtras extras = TVXIOColladaExtrasOf(technique);
        setFromExtra(context, profile, 1, common, extras, "constant_ambient");
        // The constant model has no diffuse term: without a diffuse of its own the profile's white
        // default would be added to the emission wherever no light shines.
        if (TVXIO_COLLADA_ExtraElementAtPath(extras, "constant_diffuse", nullptr)) {
            setFromExtra(context, profile, 2, common, extras, "constant_diffuse");
        } else {
            const TVXColor4 black{0, 0, 0, 1};
            TVXEffectCommonProfileSetColor(profile, 2, &black);
        }
    } else
        TVXIO_COLLADA_ERROR(context, "TVXIO_COLLADA_ReadEffect error 4");
    // What follows comes from extras alone, so strict conformance ends here.
    if (context->strictConformance) return;
    TVXIOColladaExtras extras = TVXIOColladaExtrasOf(technique);
    // Property 8 gets a texture here beside the number that setShininess may have stored. An
    // element without the attribute yields an empty string, which setTexture ignores.
    for (auto [path, property] : {std::pair<const char*, uint32_t>{"bump.texture", 7}, {"shininess.texture", 8}}) {
        if (daeElement* element = TVXIO_COLLADA_ExtraElementAtPath(extras, path, nullptr))
            setTexture(context, profile, property, common, element->getAttribute("texture").c_str());
    }
    setFromExtra(context, profile, 6, common, extras, "multiply");
    // Has to come after readShading, which stores the specular colour being scaled. A level of 0.5
    // turns (0.8, 0.8, 0.8, 1) into (0.4, 0.4, 0.4, 1): alpha is left out. A profile that returns
    // no specular colour is skipped.
    const float level = TVXIO_COLLADA_GetSpecularLevel(extras);
    if (level != 1.0f) {
        if (const TVXColor4* specular = TVXEffectCommonProfileGetColor(profile, 3)) {
            TVXColor4 scaled = *specular;
            scaled.r *= level;
            scaled.g *= level;
            scaled.b *= level;
            TVXEffectCommonProfileSetColor(profile, 3, &scaled);
        }
    }
    const TVXIOColladaExtras effectExtras = TVXIOColladaExtrasOf(effect);
    // Shared by the switches below; each one reads it only after extraInteger has returned true,
    // so a number left by an earlier switch is not mistaken for its own.
    int value = 0;
    if (extraInteger(effectExtras, "ambient_diffuse_lock", nullptr, &value))
        TVXEffectCommonProfileSetEnableLockAmbientWithDiffuse(profile, value != 0);
    if (extraInteger(effectExtras, "litPerPixel", nullptr, &value))
        TVXEffectCommonProfileSetPerPixelLit(profile, value != 0);
    std::string text;
    // Replaces the model that readShading chose with 4. The match is exact, so "none" in lower
    // case changes nothing.
    if (TVXIO_COLLADA_CopyExtraContentStringAtPath(effectExtras, "extendedLightingModel", nullptr, &text) &&
        text == "None")
        TVXEffectCommonProfileSetLightingModel(profile, 4);
    // An effect-level "double_sided" overrides the flag read from any level above.
    if (extraInteger(effectExtras, "double_sided", nullptr, &value))
        TVXEffectCommonProfileSetDoubleSided(profile, value != 0);
    // Works one way: a zero leaves the cull mode alone, whereas writesToDepthBuffer below passes
    // on both on and off.
    if (extraInteger(effectExtras, "invertCulling", "Kemova", &value) && value != 0)
        TVXEffectCommonProfileSetCullMode(profile, 1);
    // Stricter than its neighbours: exactly 1 turns it on, and a 2 has no effect.
    if (extraInteger(effectExtras, "avoidsOverLighting", "Kemova", &value) && value == 1)
        TVXEffectCommonProfileSetAvoidsOverLighting(profile, true);
    if (extraInteger(effectExtras, "writesToDepthBuffer", "Kemova", &value))
        TVXEffectCommonProfileSetEnableWriteInDepthBuffer(profile, value != 0);
}

}  // namespace

RfTypeRef TVXIO_COLLADA_ReadEffect(TVXIOColladaImportContext* context, domEffect* effect) {
    if (!context || !effect) return nullptr;
    Ref<RfString> unique;
    if (RfTypeRef held = cachedEntry(context, effect, &unique)) return held;
    Ref<TVXEffect> made = TVXEffectCreate();
    // The effect is entered before its profiles are read. A lookup made under this identifier in
    // the meantime finds this same object, still partly filled, instead of making a second one.
    TVXLibraryAddEntryWithUniqueID(context->library, unique.get(), effect->getID(), made.get());
    TVXIO_COLLADA_ReadEntityID(effect, made.get());
    if (effect->getName()) TVXEffectSetName(made.get(), RfStringCreateWithText(effect->getName()).get());
    // The common profile is filled first and the GLSL profile is then read into the same effect.
    // An effect with neither is still returned, as TVXEffectCreate made it.
    if (auto* common = daeSafeCast<domProfile_COMMON>(
            TVXIO_COLLADA_GetProfileFromEffect(effect, TVXIOColladaProfileKind::kCommon)))
        readCommonProfile(context, effect, common, TVXEffectGetCommonProfile(made.get()));
    if (auto* glsl =
            daeSafeCast<domProfile_GLSL>(TVXIO_COLLADA_GetProfileFromEffect(effect, TVXIOColladaProfileKind::kGLSL))) {
        // Shader code of a document is compiled and run by the driver: only with the caller's leave.
        if (context->allowDocumentPrograms)
            TVXIO_COLLADA_ReadGLSLProfile(context, glsl, made.get());
        else
            TVXIO_COLLADA_WARN(context, "The GLSL profile of the effect %s is not used: document programs are off",
                               effect->getID() ? effect->getID() : "");
    }
    return made.get();
}

TVXIOColladaImportResult TVXIO_COLLADA_ReadEffectLibrary(TVXIOColladaImportContext* context,
                                                         domLibrary_effects* library) {
    if (!context || !library) return TVXIOColladaImportResult::kFailed;
    for (size_t i = 0; i < library->getEffect_array().getCount(); ++i)
        TVXIO_COLLADA_ReadEffect(context, library->getEffect_array()[i]);
    return TVXIOColladaImportResult::kImported;
}

// A missing, unresolved or mistyped effect does not fail the material: it is entered and returned
// without one being set here.
RfTypeRef TVXIO_COLLADA_ReadMaterial(TVXIOColladaImportContext* context, domMaterial* material) {
    if (!context || !material) return nullptr;
    Ref<RfString> unique;
    if (RfTypeRef held = cachedEntry(context, material, &unique)) return held;
    Ref<TVXMaterial> made = VXTVX_MaterialCreate();
    TVXIO_COLLADA_ReadEntityID(material, made.get());
    if (material->getName()) TVXMaterialSetName(made.get(), RfStringCreateWithText(material->getName()).get());
    if (domInstance_effect* instance = material->getInstance_effect()) {
        // The cast gives null both for a URL that leads nowhere and for one that leads to an
        // element of another type, so one warning covers the two.
        auto* effect = daeSafeCast<domEffect>(instance->getUrl().getElement());
        if (!effect)
            TVXIO_COLLADA_WARN(context, "The instance_effect with URL %s does not reference an effect, skipping it",
                               instance->getUrl().originalStr().c_str());
        else if (RfTypeRef read = TVXIO_COLLADA_ReadEffect(context, effect))
            TVXMaterialSetEffect(made.get(), const_cast<TVXEffect*>(static_cast<const TVXEffect*>(read)));
    }
    // Unlike an effect, a material is entered once it is complete. Reading an effect does not lead
    // back to materials, so nothing needs to find it earlier.
    TVXLibraryAddEntryWithUniqueID(context->library, unique.get(), material->getID(), made.get());
    return made.get();
}

// The image, effect and material libraries can be read in whichever order: a material pulls in its
// effect, an effect pulls in its images, and a later pass over those libraries finds them already
// held.
TVXIOColladaImportResult TVXIO_COLLADA_ReadMaterialLibrary(TVXIOColladaImportContext* context,
                                                           domLibrary_materials* library) {
    if (!context || !library) return TVXIOColladaImportResult::kFailed;
    for (size_t i = 0; i < library->getMaterial_array().getCount(); ++i)
        TVXIO_COLLADA_ReadMaterial(context, library->getMaterial_array()[i]);
    return TVXIOColladaImportResult::kImported;
}
