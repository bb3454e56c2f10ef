// Cameras and lights: the common technique and the extras two authoring tools write.

#include <dae.h>
#include <dom/domCOLLADA.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "engine/core/TVXEntity.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaImportHelpers.h"
#include "sceneio/collada/TVXIOColladaNodes.h"

using namespace ColladaDOM141;

namespace {

// What the library holds for the element, when it is of the kind asked for.
template <class Object>
Object* held(TVXIOColladaImportContext* context, RfTypeRef uniqueID, RfTypeID kind) {
    // The lookup goes by identifier alone, so the object found may be of another kind. The type
    // check must come before the cast at the end, which itself checks nothing. The pointer
    // returned carries no reference for the caller.
    RfTypeRef object = TVXLibraryGetEntryWithUniqueID(context->library, uniqueID);
    if (!object || RfGetTypeID(object) != kind) return nullptr;
    // A discarded object stays known to the identifier tables but is no entry any more.
    if (!TVXLibraryContainsEntry(context->library, object)) return nullptr;
    return static_cast<Object*>(const_cast<KsObject*>(object));
}

// An element without an id or with an empty name leaves that part of the object as it was, so no
// empty strings are stored.
void setIdentity(RfTypeRef object, daeElement* element) {
    if (const char* id = element->getID()) TVXEntitySetID(object, RfStringCreateWithText(id).get());
    std::string name = element->getAttribute("name");
    if (!name.empty()) TVXEntitySetAttribute(object, kTVXNameKey, RfStringCreateWithText(name).get(), false);
}

// Returns true as soon as the path holds text, and text that does not start with a number then
// reads as 0. On false `*value` is untouched, which lets callers chain alternative paths with ||
// and reuse one variable.
bool extraNumber(daeElement* element, const char* path, const char* profile, double* value) {
    std::string text;
    if (!TVXIO_COLLADA_CopyExtraContentStringAtPath(TVXIOColladaExtrasOf(element), path, profile, &text)) return false;
    *value = std::strtod(text.c_str(), nullptr);
    return true;
}

// `count` numbers of an extra's text; false (nothing written) when it holds fewer.
bool extraNumbers(daeElement* element, const char* path, const char* profile, double* values, int count) {
    std::string text;
    if (!TVXIO_COLLADA_CopyExtraContentStringAtPath(TVXIOColladaExtrasOf(element), path, profile, &text)) return false;
    std::istringstream in(text);
    // Numbers are parsed here first so that a short text never leaves `values` half written. The
    // buffer sets the limit: `count` must not exceed 4.
    double read[4];
    for (int i = 0; i < count; ++i)
        if (!(in >> read[i])) return false;
    for (int i = 0; i < count; ++i) values[i] = read[i];
    return true;
}

// Reads an optional DOM child. A missing child returns false and keeps the old `*out`, so a zero
// set beforehand still means "not given" afterwards.
template <class Value>
bool present(const Value& value, double* out) {
    if (!value) return false;
    *out = value->getValue();
    return true;
}

}  // namespace

// Returns the camera of a COLLADA element, creating it on the first call. With `findOnly` nothing
// is created, and the result is null when the library has no such camera. The caller gets a
// borrowed pointer, since the local reference ends with the function.
TVXCamera* TVXIO_COLLADA_ReadCamera(TVXIOColladaImportContext* context, domCamera* element, bool findOnly) {
    if (!context || !element) return nullptr;
    Ref<RfString> uniqueID = TVXIO_COLLADA_CreateUniqueIDForEntity(element);
    // An identifier seen before is answered from the library, so several uses of one element share
    // one camera. A camera discarded below also ends here on a second call: its identifier is
    // still known, `held` gives null, and the element is not parsed again.
    if (findOnly || TVXLibraryContainsUniqueID(context->library, uniqueID.get()))
        return held<TVXCamera>(context, uniqueID.get(), TVXCameraGetTypeID());

    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXProjectionInfos* projection = TVXCameraGetProjectionInfosPtr(camera.get());
    // Both fields start at 0 so that 0 can stand for "not in the document". The realtime viewer
    // test below relies on this to tell whether both were given.
    TVXProjectionInfosSetXFov(projection, 0);
    TVXProjectionInfosSetYFov(projection, 0);
    // The entry is made before the optics are read, so the branch that rejects the camera has to
    // take it out again by this number.
    int64_t number = TVXLibraryAddEntryWithUniqueID(context->library, uniqueID.get(), element->getID(), camera.get());
    setIdentity(camera.get(), element);

    domCamera::domOptics* optics = element->getOptics();
    // A camera with no optics or no common technique skips the whole block and is kept with its
    // initial projection. Only a common technique that holds neither projection kind is discarded.
    domCamera::domOptics::domTechnique_common* common = optics ? optics->getTechnique_common() : nullptr;
    if (common) {
        double value = 0;
        if (auto* perspective = common->getPerspective().cast()) {
            TVXProjectionInfosSetOrtho(projection, false);
            if (present(perspective->getXfov(), &value)) TVXProjectionInfosSetXFov(projection, value);
            if (present(perspective->getYfov(), &value)) TVXProjectionInfosSetYFov(projection, value);
            if (present(perspective->getAspect_ratio(), &value)) TVXProjectionInfosSetAspectRatio(projection, value);
            if (present(perspective->getZnear(), &value)) TVXProjectionInfosSetZNear(projection, value);
            if (present(perspective->getZfar(), &value)) TVXProjectionInfosSetZFar(projection, value);
            // A realtime viewer keeps the horizontal field and fits the vertical one to its view.
            if (TVXIOColladaContextBoolOption(context, kTVXIOSceneSourceTriggerOptionsForRealtimeViewer, false) &&
                TVXProjectionInfosGetXFov(projection) != 0 && TVXProjectionInfosGetYFov(projection) != 0)
                TVXProjectionInfosSetYFov(projection, 0);
        } else if (auto* orthographic = common->getOrthographic().cast()) {
            TVXProjectionInfosSetOrtho(projection, true);
            if (present(orthographic->getZnear(), &value)) TVXProjectionInfosSetZNear(projection, value);
            if (present(orthographic->getZfar(), &value)) TVXProjectionInfosSetZFar(projection, value);
            // Stays 0 when the document gives no aspect ratio, and the tests against 0 below then
            // prevent both the derived width and the division.
            double aspect = 0;
            if (present(orthographic->getAspect_ratio(), &aspect)) TVXProjectionInfosSetAspectRatio(projection, aspect);
            // Remembered in a flag because `value` is reused for the horizontal magnitude. The
            // vertical one must be stored first, as the horizontal one may be computed from it:
            // ymag 5 with aspect 2 gives xmag 10. With only xmag 10 and aspect 2, the last step
            // gives ymag 5. When both are given, both are kept as written.
            bool hasY = present(orthographic->getYmag(), &value);
            if (hasY) TVXProjectionInfosSetYMag(projection, value);
            if (present(orthographic->getXmag(), &value))
                TVXProjectionInfosSetXMag(projection, value);
            else if (aspect != 0)
                TVXProjectionInfosSetXMag(projection, TVXProjectionInfosGetYMag(projection) * aspect);
            if (!hasY && aspect != 0)
                TVXProjectionInfosSetYMag(projection, TVXProjectionInfosGetXMag(projection) / aspect);
        } else {
            TVXIO_COLLADA_WARN(context,
                               "Found a camera without either an orthographic projection or a perspective one. "
                               "Discarding the camera. Please ensure the document has been checked for consistency.");
            // Undoes the registration above. Without it the library would keep a camera that the
            // caller was told does not exist.
            TVXLibraryRemoveEntry(context->library, TVXCameraGetTypeID(), number);
            return nullptr;
        }
    }
    // Covers a near distance written as 0 as well as one never set, for both projection kinds. A
    // perspective depth range cannot start at 0.
    if (TVXProjectionInfosGetZNear(projection) == 0) TVXProjectionInfosSetZNear(projection, 1.0);
    // Extras are outside the common profile, so a strict load ignores them and keeps the camera's
    // own focal depth and aperture.
    if (!context->strictConformance) {
        double value = 0;
        if (extraNumber(element, "depth_of_field.focal_depth", nullptr, &value))
            TVXCameraSetFocalDepth(camera.get(), value);
        if (extraNumber(element, "depth_of_field.sample_radius", nullptr, &value))
            TVXCameraSetAperture(camera.get(), static_cast<float>(value));
    }
    // The library holds the camera.
    return camera.get();
}

namespace {

// The colour of a type element: its first three values, alpha 1; false when it holds fewer.
template <class Type>
bool colorOf(Type* type, TVXColor4* color) {
    // `*color` is written only on success. Callers ignore the result and rely on this to keep the
    // light's initial colour when the document gives none.
    if (!type || !type->getColor()) return false;
    const domFloat3& values = type->getColor()->getValue();
    if (values.getCount() < 3) return false;
    *color = {static_cast<float>(values[0]), static_cast<float>(values[1]), static_cast<float>(values[2]), 1.0f};
    return true;
}

template <class Type>
void falloffExponent(TVXLight* light, Type* type) {
    // Reduces the three COLLADA coefficients to one exponent. The tests run from constant to
    // quadratic, so the highest non-zero term wins: constant 1, linear 0, quadratic 0.5 ends with
    // exponent 2. Coefficients of 0 are skipped, and if none is left the exponent is not touched.
    double value = 0;
    if (present(type->getConstant_attenuation(), &value) && value != 0)
        TVXLightSetFloatAttenuation(light, kTVXLightAttenuationFalloffExponent, 0);
    if (present(type->getLinear_attenuation(), &value) && value != 0)
        TVXLightSetFloatAttenuation(light, kTVXLightAttenuationFalloffExponent, 1);
    if (present(type->getQuadratic_attenuation(), &value) && value != 0)
        TVXLightSetFloatAttenuation(light, kTVXLightAttenuationFalloffExponent, 2);
}

// Runs after the common technique, so a value found here replaces the one read there. Within the
// function the lookups without a profile come first and those with the tool's profile second,
// which gives the latter the last word.
void readLightExtras(TVXLight* light, domLight* element) {
    double value = 0;
    std::string text;
    // The presence of the text is enough to turn shadows on; what it says is not looked at.
    if (TVXIO_COLLADA_CopyExtraContentStringAtPath(TVXIOColladaExtrasOf(element), "shadow_attributes.type", nullptr,
                                                   &text))
        TVXLightSetCastShadow(light, true);
    // Attenuation applies unless the document switches it off. A flag whose text reads as 0 blocks
    // the attenuation start and end, but not the far plane.
    bool farAttenuation = true;
    if (TVXIO_COLLADA_CopyExtraContentStringAtPath(TVXIOColladaExtrasOf(element), "use_far_attenuation", nullptr,
                                                   &text))
        farAttenuation = std::atoi(text.c_str()) != 0;
    // Two spellings of the same setting: the second is looked up only when the first is missing.
    // An end of 50 with the flag at 0 sets the far plane to 50 and leaves the attenuation end
    // alone.
    if (extraNumber(element, "far_attenuation_end", nullptr, &value) ||
        extraNumber(element, "attenuation_far_end", nullptr, &value)) {
        TVXLightSetZFar(light, value);
        if (farAttenuation) TVXLightSetFloatAttenuation(light, kTVXLightAttenuationEnd, static_cast<float>(value));
    }
    if (farAttenuation && (extraNumber(element, "far_attenuation_start", nullptr, &value) ||
                           extraNumber(element, "attenuation_far_start", nullptr, &value)))
        TVXLightSetFloatAttenuation(light, kTVXLightAttenuationStart, static_cast<float>(value));
    // The near start feeds the near plane, not the attenuation start, and does not depend on the
    // far attenuation flag.
    if (extraNumber(element, "near_attenuation_start", nullptr, &value) ||
        extraNumber(element, "attenuation_near_start", nullptr, &value))
        TVXLightSetZNear(light, value);
    if (extraNumber(element, "falloff", nullptr, &value))
        TVXLightSetFloatAttenuation(light, kTVXLightSpotOuterAngle, static_cast<float>(value));
    if (extraNumber(element, "hotspot_beam", nullptr, &value))
        TVXLightSetFloatAttenuation(light, kTVXLightSpotInnerAngle, static_cast<float>(value));

    // Passed as the profile in the lookups from here on. Where both groups set the same property,
    // such as the near and far planes or the spot angles, this one overrides.
    const char* tool = "Kemova";
    struct Parameter {
        const char* path;
        int32_t index;
    };
    for (const Parameter& p : {Parameter{"attenuationStart", kTVXLightAttenuationStart},
                               Parameter{"attenuationEnd", kTVXLightAttenuationEnd},
                               Parameter{"attenuationFalloffExponent", kTVXLightAttenuationFalloffExponent}})
        if (extraNumber(element, p.path, tool, &value))
            TVXLightSetFloatAttenuation(light, p.index, static_cast<float>(value));
    // The number is cut to an integer first, so 0.5 counts as off. A 0 also turns off shadows that
    // the earlier shadow type had switched on.
    if (extraNumber(element, "shadow.enable", tool, &value)) TVXLightSetCastShadow(light, static_cast<int>(value) != 0);
    double v[4];
    // Needs all four components: a text with three numbers leaves the shadow colour unchanged.
    if (extraNumbers(element, "shadow.color", tool, v, 4)) {
        TVXColor4 color = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                           static_cast<float>(v[3])};
        TVXLightSetShadowColor(light, &color);
    }
    if (extraNumber(element, "shadow.shadowSpot", tool, &value))
        TVXLightSetSpotShadowMode(light, static_cast<int>(value) != 0 ? 1 : 0);
    if (extraNumber(element, "shadow.shadowRadius", tool, &value))
        TVXLightSetShadowSoftenFactor(light, static_cast<float>(value));
    if (extraNumber(element, "shadow.zNear", tool, &value)) TVXLightSetZNear(light, value);
    if (extraNumber(element, "shadow.zFar", tool, &value)) TVXLightSetZFar(light, value);
    if (extraNumber(element, "fresnel.exponent", tool, &value))
        TVXLightSetFresnelExponent(light, static_cast<float>(value));
    // `v` is shared with the reads around it. That works because it is used only after a
    // successful read, and only as many components as were asked for.
    if (extraNumbers(element, "fresnel.bias", tool, v, 3)) {
        TVXVector3 bias = {v[0], v[1], v[2]};
        TVXLightSetFresnelBias(light, &bias);
    }
    if (extraNumbers(element, "fresnel.direction", tool, v, 3)) {
        TVXVector3 direction = {v[0], v[1], v[2]};
        TVXLightSetFresnelDirection(light, &direction);
    }
    // The outer angle can come from three places, the spot's falloff angle, the plain "falloff"
    // extra and this one; the last one present stays.
    for (const Parameter& p : {Parameter{"spotParameters.outerAngle", kTVXLightSpotOuterAngle},
                               Parameter{"spotParameters.falloffExponent", kTVXLightSpotFalloffExponent},
                               Parameter{"spotParameters.innerAngle", kTVXLightSpotInnerAngle}})
        if (extraNumber(element, p.path, tool, &value))
            TVXLightSetFloatAttenuation(light, p.index, static_cast<float>(value));
}

}  // namespace

// Same contract as the camera reader: a known identifier is answered from the library, and the
// pointer returned is borrowed.
TVXLight* TVXIO_COLLADA_ReadLight(TVXIOColladaImportContext* context, domLight* element, bool findOnly) {
    if (!context || !element) return nullptr;
    Ref<RfString> uniqueID = TVXIO_COLLADA_CreateUniqueIDForEntity(element);
    if (findOnly || TVXLibraryContainsUniqueID(context->library, uniqueID.get()))
        return held<TVXLight>(context, uniqueID.get(), TVXLightGetTypeID());
    domLight::domTechnique_common* common = element->getTechnique_common();
    // Leaves before anything is registered, so unlike a discarded camera this light leaves no
    // identifier behind.
    if (!common) return nullptr;

    Ref<TVXLight> light = TVXLightCreate();
    setIdentity(light.get(), element);
    // Starts from the new light's own colour. The branches below change this copy, and it is
    // written back once after them, whichever kind was found.
    TVXColor4 color = *TVXLightGetColor(light.get());
    if (auto* point = common->getPoint().cast()) {
        colorOf(point, &color);
        falloffExponent(light.get(), point);
        TVXLightSetType(light.get(), kTVXLightTypeOmni);
    }
    // The kinds are tested independently rather than as alternatives, so the type set last would
    // stay if more than one matched.
    if (auto* spot = common->getSpot().cast()) {
        colorOf(spot, &color);
        falloffExponent(light.get(), spot);
        double value = 0;
        if (present(spot->getFalloff_angle(), &value))
            TVXLightSetFloatAttenuation(light.get(), kTVXLightSpotOuterAngle, static_cast<float>(value));
        if (present(spot->getFalloff_exponent(), &value))
            TVXLightSetFloatAttenuation(light.get(), kTVXLightSpotFalloffExponent, static_cast<float>(value));
        TVXLightSetType(light.get(), kTVXLightTypeSpot);
    }
    if (auto* ambient = common->getAmbient().cast()) {
        colorOf(ambient, &color);
        TVXLightSetType(light.get(), kTVXLightTypeAmbient);
    }
    if (auto* directional = common->getDirectional().cast()) {
        colorOf(directional, &color);
        TVXLightSetType(light.get(), kTVXLightTypeDirectional);
    }
    TVXLibraryAddEntryWithUniqueID(context->library, uniqueID.get(), element->getID(), light.get());
    TVXLightSetColor(light.get(), &color);
    setIdentity(light.get(), element);
    // Must follow the common technique, because the extras are meant to replace values such as the
    // falloff exponent and the spot angles.
    if (!context->strictConformance) readLightExtras(light.get(), element);
    // The library holds the light.
    return light.get();
}

// The readers' return values are dropped because the library itself keeps the cameras. A discarded
// camera therefore does not fail the load, and an empty list counts as imported.
TVXIOColladaImportResult TVXIO_COLLADA_ReadCameraLibrary(TVXIOColladaImportContext* context,
                                                         domLibrary_cameras* library) {
    if (!context || !library) return TVXIOColladaImportResult::kFailed;
    for (size_t i = 0; i < library->getCamera_array().getCount(); ++i)
        TVXIO_COLLADA_ReadCamera(context, library->getCamera_array()[i], false);
    return TVXIOColladaImportResult::kImported;
}

// A light without a common technique is passed over, and the result is still a success; only a
// null argument fails.
TVXIOColladaImportResult TVXIO_COLLADA_ReadLightLibrary(TVXIOColladaImportContext* context,
                                                        domLibrary_lights* library) {
    if (!context || !library) return TVXIOColladaImportResult::kFailed;
    for (size_t i = 0; i < library->getLight_array().getCount(); ++i)
        TVXIO_COLLADA_ReadLight(context, library->getLight_array()[i], false);
    return TVXIOColladaImportResult::kImported;
}
