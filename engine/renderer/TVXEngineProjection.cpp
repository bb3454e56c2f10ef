#include "engine/renderer/TVXEngineProjection.h"

#include "engine/core/TVXFloor.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/foundation/TVXLog.h"
#include "engine/math/TVXGeometry.h"
#include "engine/math/TVXMatrix4x4.h"

namespace {

TVXVector3 transformPoint(const TVXMatrix4x4& m, const TVXVector3& v) {
    const TVXFloat* e = m.m;
    return {e[0] * v.x + e[4] * v.y + e[8] * v.z + e[12], e[1] * v.x + e[5] * v.y + e[9] * v.z + e[13],
            e[2] * v.x + e[6] * v.y + e[10] * v.z + e[14]};
}

TVXVector3 transformDirection(const TVXMatrix4x4& m, const TVXVector3& v) {
    const TVXFloat* e = m.m;
    return {e[0] * v.x + e[4] * v.y + e[8] * v.z, e[1] * v.x + e[5] * v.y + e[9] * v.z,
            e[2] * v.x + e[6] * v.y + e[10] * v.z};
}

// The mirror's floor plane in the eye coordinates of the point of view: through the mirror node's
// origin, facing away from the scene's up axis, so that what the reflection brings below the floor
// stays and what it leaves above is clipped.
bool mirrorPlane(TVXScene* scene, TVXNode* mirror, TVXNode* eye, TVXPlane* out) {
    TVXVector3 up;
    TVXSceneGetUpAxis(scene, &up);
    const TVXMatrix4x4& own = *TVXTransformsGetMatrix(TVXNodeGetTransform(mirror));
    TVXVector3 point = transformPoint(own, {0, 0, 0});
    TVXVector3 normal = transformDirection(own, {-up.x, -up.y, -up.z});
    if (eye) {
        TVXMatrix4x4 world, toEye;
        TVXNodeComputeWorldMatrix(eye, &world);
        if (!TVXMatrix4x4Invert(&world, &toEye)) return false;
        point = transformPoint(toEye, point);
        normal = transformDirection(toEye, normal);
    }
    if (TVXVector3Dot(&normal, &normal) == 0) return false;
    TVXVector3Normalize(&normal);
    TVXPlaneMakeWithVectors(out, &point, &normal);
    return true;
}

}  // namespace

TVXMatrix4x4* TVXRendererContextMakeProjectionMatrix(TVXMatrix4x4* out, TVXRendererContext* context,
                                                     TVXProjectionInfos* infos) {
    if (!TVX_CHECK_ARGUMENT(out) || !TVX_CHECK_ARGUMENT(context) || !TVX_CHECK_ARGUMENT(infos)) return out;
    double v[4];
    TVXRendererContextGetViewport(v, context);
    const TVXVector4 viewport{TVXFloat(v[0]), TVXFloat(v[1]), TVXFloat(v[2]), TVXFloat(v[3])};
    // Orthographic parameters take no viewport: they carry their own extent.
    *out = *TVXProjectionInfosGetMatrix(infos, TVXProjectionInfosGetOrtho(infos) ? nullptr : &viewport);
    return out;
}

void TVXMatrix4x4MakeObliqueNearPlane(TVXMatrix4x4* projection, const TVXPlane* plane) {
    if (!TVX_CHECK_ARGUMENT(projection) || !TVX_CHECK_ARGUMENT(plane)) return;
    TVXFloat* m = projection->m;
    auto sgn = [](TVXFloat x) { return TVXFloat(x > 0 ? 1 : (x < 0 ? -1 : 0)); };
    const double q[4] = {(sgn(plane->a) + m[8]) / m[0], (sgn(plane->b) + m[9]) / m[5], -1.0, (1.0 + m[10]) / m[14]};
    const double dot = plane->a * q[0] + plane->b * q[1] + plane->c * q[2] + plane->d * q[3];
    if (dot == 0) return;
    const float k = float(2.0 / dot);
    m[2] = k * plane->a;
    m[6] = k * plane->b;
    m[10] = k * plane->c + 1;
    m[14] = k * plane->d;
}

bool TVXEngineContextInstallProjection(TVXEngineContext* c, TVXNode* eye, TVXNode* mirror) {
    if (!TVX_CHECK_ARGUMENT(c) || !c->scene || !c->rendererContext) return false;
    TVXRendererContext* rc = c->rendererContext;
    TVXMatrix4x4 projection;
    TVXCamera* camera = eye ? TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(eye, kTVXCameraKey)) : nullptr;
    if (!camera && eye) {
        TVXLight* light = TVXObjectCast<TVXLight>(TVXNodeGetAttribute(eye, kTVXLightKey));
        TVXProjectionInfos infos{};
        if (light && TVXLightGetProjectionInfo(light, &infos)) {
            TVXRendererContextMultMatrix4x4(rc, kTVXMatrixProjection,
                                            TVXRendererContextMakeProjectionMatrix(&projection, rc, &infos));
            return true;
        }
    }
    if (!camera) {
        // A light without a shadow view, or a plain node: the scene's first camera gives the lens.
        TVXNode* root = VXTVX_SceneGetRootNode(c->scene);
        TVXNode* first = root ? TVXGetFirstNodeWithCameraAttribute(root) : nullptr;
        if (first) camera = TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(first, kTVXCameraKey));
    }
    if (!camera) return false;
    TVXRendererContextMakeProjectionMatrix(&projection, rc, TVXCameraGetProjectionInfosPtr(camera));
    // A floor that fades its reflection out draws the whole mirrored scene and lets the fade hide
    // what lies beyond; any other mirror cuts at its plane.
    TVXFloor* floor = mirror ? TVXObjectCast<TVXFloor>(TVXNodeGetAttribute(mirror, kTVXFloorKey)) : nullptr;
    TVXPlane plane;
    if (mirror && !(floor && TVXFloorGetReflectionFallOffEnd(floor) != 0) && mirrorPlane(c->scene, mirror, eye, &plane))
        TVXMatrix4x4MakeObliqueNearPlane(&projection, &plane);
    TVXRendererContextMultMatrix4x4(rc, kTVXMatrixProjection, &projection);
    return true;
}
