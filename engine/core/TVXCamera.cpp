/*
 * Holds a camera's projection settings and depth-of-field values, and turns the settings into a
 * matrix on request. The matrix is rebuilt from the settings and the viewport at each request and
 * kept inside the settings, so the setters need not update it. Animation, scene files,
 * introspection, scene links and search by ID reach the camera through tables of callbacks,
 * registered when the first camera is created. The aperture setter also posts a notification when
 * depth of field goes on or off, and animated writes to the aperture are sent through it for that
 * reason.
 */
#include "engine/core/TVXCamera.h"

#include <cstring>
#include <mutex>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXSceneGraphNumbers.h"
#include "engine/math/TVXMatrix4x4.h"

using namespace tvx_scene_numbers;

namespace {

TVXCamera* self(RfTypeRef object) { return TVXSelf<TVXCamera>(object); }

void cameraFinalize(RfTypeRef object) {
    TVXCamera* c = self(object);
    // The scene ID was retained by cameraSetSceneID; it is given up before the entity part is
    // finalized.
    TVXRelease(c->sceneID);
    c->sceneID = nullptr;
    TVXEntityRfFinalize(object);
}
Ref<RfString> cameraDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXCamera>"); }
Ref<RfString> cameraDebugDescription(RfTypeRef object) { return cameraDescription(object, nullptr); }

const TVXTypeRecord kCameraClass = {
    0, "TVXCamera", nullptr, nullptr, cameraFinalize, nullptr, nullptr, cameraDescription, cameraDebugDescription};

void postInvalidatePasses(TVXCamera* c) {
    TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(),
                                          kTVXNotificationEngineContextInvalidatePasses, c->sceneID, nullptr, true);
}

// ---- Protocols ----

void cameraSetValue(RfTypeRef object, void* destination, const void* source, size_t byteCount) {
    TVXCamera* c = self(object);
    if (!source || byteCount == 0) return;
    const char* first = reinterpret_cast<const char*>(&c->projection);
    const char* end = reinterpret_cast<const char*>(&c->aperture) + sizeof c->aperture;
    const char* d = static_cast<const char*>(destination);
    // The whole write has to lie between the start of projection and the end of aperture. This
    // rests on the order of the fields in the body: an animatable field declared outside that span
    // would be refused, and whatever is declared inside it can be written.
    if (d < first || d + byteCount > end) {
        TVX_LOG_ERROR("_TVXCameraSetValue: the address is no animatable value of the camera");
        return;
    }
    // The aperture cannot simply be overwritten, because the passes would not be told when it
    // leaves or reaches zero. The source is copied out first as it may not be aligned for a float.
    if (destination == &c->aperture && byteCount == sizeof(float)) {
        float aperture;
        std::memcpy(&aperture, source, sizeof aperture);
        TVXCameraSetAperture(c, aperture);
        return;
    }
    std::memmove(destination, source, byteCount);
}
void cameraPrepareValue(RfTypeRef, void*) {}

bool cameraInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options, Ref<KsError>* error) {
    TVXCamera* c = self(object);
    TVXEntityInitWithPropertyList(object, propertyList, options, error);
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    TVXProjectionInfos& p = c->projection;
    // The writer leaves out a zero angle, so an absent key must read as 0. When both are absent,
    // the matrix falls back to a vertical angle of 60.
    p.xFov = 0;
    p.yFov = 0;
    int32_t ortho = 0;
    // The flag is stored in the file as a 32-bit integer, and any nonzero number turns it on.
    // Without a readable one the camera keeps its setting.
    if (readInt32(form, "ortho", &ortho)) p.orthographic = ortho != 0;
    readDouble(form, "xfov", &p.xFov);
    readDouble(form, "yfov", &p.yFov);
    readDouble(form, "xMag", &p.xMag);
    readDouble(form, "yMag", &p.yMag);
    readDouble(form, "znear", &p.zNear);
    readDouble(form, "zfar", &p.zFar);
    readDouble(form, "aspectRatio", &p.aspectRatio);
    readFloat(form, "focalDepth", &c->focalDepth);
    readFloat(form, "aperture", &c->aperture);
    return true;
}

KsValue cameraCopyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options,
                               Ref<KsError>* error) {
    TVXCamera* c = self(object);
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    const TVXProjectionInfos& p = c->projection;
    d.set("ortho", int32(p.orthographic ? 1 : 0));
    if (p.xFov != 0) d.set("xfov", float64(p.xFov));
    if (p.yFov != 0) d.set("yfov", float64(p.yFov));
    d.set("xMag", float64(p.xMag));
    d.set("yMag", float64(p.yMag));
    d.set("znear", float64(p.zNear));
    d.set("zfar", float64(p.zFar));
    d.set("aspectRatio", float64(p.aspectRatio));
    // Focal depth is written only along with a nonzero aperture: a camera with depth 5 and
    // aperture 0 writes neither key.
    if (c->aperture != 0) {
        d.set("focalDepth", float32(c->focalDepth));
        d.set("aperture", float32(c->aperture));
    }
    return form;
}

bool cameraFinalizeDeserialization(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void cameraFillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

// The descriptions carry the addresses of the live fields, so they are of use only while the
// camera exists. The addresses all lie in the span that cameraSetValue accepts, and a new entry
// has to as well if it is to be animated.
KsValue cameraInstanceVariables(RfTypeRef object) {
    TVXCamera* c = self(object);
    TVXProjectionInfos& p = c->projection;
    KsArray list;
    list.push_back(
        TVXInstanceVariableDescriptionMake("aspectRatio", kTVXBaseTypeDouble, &p.aspectRatio, kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("ortho", kTVXBaseTypeBool, &p.orthographic, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("xfov", kTVXBaseTypeDouble, &p.xFov, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("yfov", kTVXBaseTypeDouble, &p.yFov, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("xMag", kTVXBaseTypeDouble, &p.xMag, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("yMag", kTVXBaseTypeDouble, &p.yMag, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("zfar", kTVXBaseTypeDouble, &p.zFar, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("znear", kTVXBaseTypeDouble, &p.zNear, kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("matrix", kTVXBaseTypeMatrix4x4, &p.matrix, kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("focalDepth", kTVXBaseTypeFloat, &c->focalDepth, kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("aperture", kTVXBaseTypeFloat, &c->aperture, kTVXTypeSemanticValue));
    return list;
}

TVXSceneIDRef cameraGetSceneID(RfTypeRef object) { return self(object)->sceneID; }
void cameraSetSceneID(RfTypeRef object, TVXSceneIDRef sceneID) {
    TVXCamera* c = self(object);
    if (c->sceneID == sceneID) return;
    // The new ID is retained before the old one is released; an unchanged ID has already returned
    // above.
    TVXRetain(sceneID);
    TVXRelease(c->sceneID);
    c->sceneID = sceneID;
}
void cameraSceneDidChange(RfTypeRef) {}
// A camera answers for its own ID only and searches nothing below itself.
RfTypeRef cameraSearchByID(RfTypeRef object, RfTypeRef identifier) {
    return TVXEqual(TVXEntityGetID(object), identifier) ? object : nullptr;
}

const TVXAnimatableTable kAnimatable = {cameraSetValue, cameraPrepareValue};
const TVXSerializableTable kSerializable = {cameraInit, cameraCopyPropertyList, cameraFinalizeDeserialization,
                                            cameraFillLibrary};
const TVXIntrospectableTable kIntrospectable = {cameraInstanceVariables};
const TVXSceneLinkTable kSceneLink = {cameraGetSceneID, cameraSetSceneID, cameraSceneDidChange};
const TVXSearchByIDTable kSearchByID = {cameraSearchByID};

}  // namespace

RfTypeID TVXCameraGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kCameraClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

Ref<TVXCamera> TVXCameraCreate() {
    Ref<TVXCamera> c = TVXTypeCreateInstance<TVXCameraBody>(TVXCameraGetTypeID());
    if (!c) return nullptr;
    static std::once_flag protocols;
    // Registration runs once for the process, even when several threads create their first camera
    // together.
    std::call_once(protocols, [] {
        const RfTypeID type = TVXCameraGetTypeID();
        TVXRegisterAnimatableProtocol(type, &kAnimatable);
        TVXRegisterSerializableProtocol(type, &kSerializable);
        TVXRegisterIntrospectableProtocol(type, &kIntrospectable);
        TVXRegisterSceneLinkProtocol(type, &kSceneLink);
        TVXRegisterSearchByIDProtocol(type, &kSearchByID);
    });
    TVXProjectionInfos& p = c->projection;
    // Both angles are left alone here: at zero they make the matrix use its default vertical
    // angle.
    p.zNear = 1;
    p.zFar = 100;
    p.xMag = 1;
    p.yMag = 1;
    p.aspectRatio = 1;
    return c;
}

Ref<TVXCamera> TVXCameraCreateCopy(TVXCamera* camera) {
    if (!TVX_CHECK_ARGUMENT(camera)) return nullptr;
    Ref<TVXCamera> copy = TVXCameraCreate();
    if (!copy) return nullptr;
    // This takes the last computed matrix along with the settings.
    copy->projection = camera->projection;
    copy->focalDepth = camera->focalDepth;
    // The aperture is stored directly, so making a copy posts no notification from here.
    copy->aperture = camera->aperture;
    TVXEntityCopyTo(camera, copy.get());
    return copy;
}

TVXProjectionInfos* TVXCameraGetProjectionInfosPtr(TVXCamera* camera) {
    if (!TVX_CHECK_ARGUMENT(camera)) return nullptr;
    return &camera->projection;
}

float TVXCameraGetFocalDepth(TVXCamera* camera) {
    if (!TVX_CHECK_ARGUMENT(camera)) return 0;
    return camera->focalDepth;
}

void TVXCameraSetFocalDepth(TVXCamera* camera, TVXFloat depth) {
    if (TVX_CHECK_ARGUMENT(camera)) camera->focalDepth = static_cast<float>(depth);
}

float TVXCameraGetAperture(TVXCamera* camera) {
    if (!TVX_CHECK_ARGUMENT(camera)) return 0;
    return camera->aperture;
}

void TVXCameraSetAperture(TVXCamera* camera, TVXFloat aperture) {
    if (!TVX_CHECK_ARGUMENT(camera)) return;
    // Only a change between zero and nonzero matters: 0 to 0.5 posts, 0.5 to 0.8 does not. The
    // second test reads the stored float, not the argument, because a tiny double such as 1e-50
    // becomes 0 in the cast and then counts as off.
    const bool had = camera->aperture != 0;
    camera->aperture = static_cast<float>(aperture);
    if (had != (camera->aperture != 0)) postInvalidatePasses(camera);
}

bool TVXCameraHasDepthOfField(TVXCamera* camera) {
    if (!TVX_CHECK_ARGUMENT(camera)) return false;
    return camera->aperture != 0;
}

TVXVector3* TVXCameraGetUpDirection(TVXVector3* out) {
    if (TVX_CHECK_ARGUMENT(out)) *out = {0, 1, 0};
    return out;
}

TVXVector3* TVXCameraGetFrontDirection(TVXVector3* out) {
    if (TVX_CHECK_ARGUMENT(out)) *out = {0, 0, -1};
    return out;
}

// Defines a getter and a setter for one numeric field. For null infos the getter gives 0 and the
// setter does nothing. A setter leaves the stored matrix as it was; the new value shows in it
// after the next TVXProjectionInfosGetMatrix.
#define TVX_PROJECTION_ACCESSORS(Name, field)                                     \
    TVXFloat TVXProjectionInfosGet##Name(const TVXProjectionInfos* infos) {       \
        if (!TVX_CHECK_ARGUMENT(infos)) return 0;                                 \
        return infos->field;                                                      \
    }                                                                             \
    void TVXProjectionInfosSet##Name(TVXProjectionInfos* infos, TVXFloat value) { \
        if (TVX_CHECK_ARGUMENT(infos)) infos->field = value;                      \
    }
TVX_PROJECTION_ACCESSORS(ZNear, zNear)
TVX_PROJECTION_ACCESSORS(ZFar, zFar)
TVX_PROJECTION_ACCESSORS(XMag, xMag)
TVX_PROJECTION_ACCESSORS(YMag, yMag)
TVX_PROJECTION_ACCESSORS(XFov, xFov)
TVX_PROJECTION_ACCESSORS(YFov, yFov)
TVX_PROJECTION_ACCESSORS(AspectRatio, aspectRatio)
#undef TVX_PROJECTION_ACCESSORS

bool TVXProjectionInfosGetOrtho(const TVXProjectionInfos* infos) {
    if (!TVX_CHECK_ARGUMENT(infos)) return false;
    return infos->orthographic;
}

void TVXProjectionInfosSetOrtho(TVXProjectionInfos* infos, bool orthographic) {
    if (TVX_CHECK_ARGUMENT(infos)) infos->orthographic = orthographic;
}

// The result points into infos: it lasts as long as they do, and the next call overwrites it, even
// one for another viewport. In the viewport z is the width and w the height. The aspectRatio field
// is not read here; the shape comes from the viewport alone.
const TVXMatrix4x4* TVXProjectionInfosGetMatrix(TVXProjectionInfos* infos, const TVXVector4* viewport) {
    if (!TVX_CHECK_ARGUMENT(infos)) return nullptr;
    if (infos->orthographic) {
        // A zero magnification would give a volume without width or height, so it counts as 1.
        TVXFloat xm = infos->xMag != 0 ? infos->xMag : 1;
        TVXFloat ym = infos->yMag != 0 ? infos->yMag : 1;
        if (viewport && viewport->w != 0 && viewport->z != 0) {
            const float ratio = static_cast<float>(viewport->z / viewport->w);
            // The longer side of the viewport gets the larger extent, so the magnifications stay
            // fully in view. With both at 1, a 1600 by 800 viewport shows x from -2 to 2 and y
            // from -1 to 1, while 400 by 800 shows x from -1 to 1 and y from -2 to 2.
            if (ratio > 1)
                xm *= ratio;
            else
                ym /= ratio;
        }
        TVXMatrix4x4MakeOrtho(&infos->matrix, -xm, xm, -ym, ym, infos->zNear, infos->zFar);
        return &infos->matrix;
    }
    // A viewport with a zero side (a window being laid out) counts as square: its ratio would
    // make the matrix infinite or zero.
    TVXFloat aspect = 1;
    if (viewport && viewport->z != 0 && viewport->w != 0) aspect = viewport->z / viewport->w;
    TVXFloat xFov = infos->xFov, yFov = infos->yFov;
    if (xFov == 0 && yFov == 0) yFov = 60;
    // When both angles are set, the one kept exactly is the one that leaves the other at least
    // fully visible. Angles of 90 and 60 have the ratio 1.5: a square viewport (aspect 1) keeps
    // the horizontal angle, and a 1600 by 800 one (aspect 2) keeps the vertical. With one angle
    // set, that one is used.
    const bool horizontal = yFov == 0 || (xFov != 0 && xFov / yFov > aspect);
    if (horizontal) {
        TVXMatrix4x4MakePerspective(&infos->matrix, xFov, 0, infos->zNear, infos->zFar);
        // The matrix was made from one angle without the viewport's shape, so the other axis is
        // scaled here. For a 400 by 800 viewport the y scale is halved, and twice the height comes
        // into view.
        infos->matrix.m[5] *= aspect;
    } else {
        TVXMatrix4x4MakePerspective(&infos->matrix, 0, yFov, infos->zNear, infos->zFar);
        // The same correction for x: at aspect 2 its scale is halved, which widens the view.
        infos->matrix.m[0] /= aspect;
    }
    return &infos->matrix;
}

// A matrix stored here lasts only until the next TVXProjectionInfosGetMatrix, which rebuilds it
// from the settings.
void TVXProjectionInfosSetMatrix(TVXProjectionInfos* infos, const TVXMatrix4x4* matrix) {
    if (TVX_CHECK_ARGUMENT(infos) && TVX_CHECK_ARGUMENT(matrix)) infos->matrix = *matrix;
}

int TVXProjectionInfosApplyAspectRatioOnProjectionMatrix(TVXProjectionInfos*, const TVXVector4*, TVXMatrix4x4*) {
    return 0;
}
