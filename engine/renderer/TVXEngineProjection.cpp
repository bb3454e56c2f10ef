#include "engine/renderer/TVXEngineProjection.h"

#include "engine/core/TVXLight.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/foundation/TVXLog.h"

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

bool TVXEngineContextInstallProjection(TVXEngineContext* c, TVXNode* eye) {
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
    TVXRendererContextMultMatrix4x4(
        rc, kTVXMatrixProjection,
        TVXRendererContextMakeProjectionMatrix(&projection, rc, TVXCameraGetProjectionInfosPtr(camera)));
    return true;
}
