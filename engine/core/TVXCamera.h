#pragma once
// Cameras: the attachment that makes a node a point of view, looking along the node's local −Z
// axis with +Y up. The projection parameters are kept, not the matrix: the matrix is computed for
// a viewport each time it is asked for, so that one camera serves viewports of any shape. The same
// parameters describe a light's shadow view. A camera's aperture switches depth of field on; the
// render passes depend on it, so switching it posts kTVXNotificationEngineContextInvalidatePasses
// for the camera's scene.

#include <cstdint>

#include "engine/core/TVXEntity.h"
#include "engine/math/TVXMathTypes.h"

struct TVXProjectionInfos {
    uint8_t orthographic;
    TVXFloat zNear;
    TVXFloat zFar;
    TVXFloat xMag;  // orthographic half-width; 0 counts as 1
    TVXFloat yMag;
    TVXFloat xFov;  // degrees; 0 when not given
    TVXFloat yFov;
    TVXFloat aspectRatio;  // kept and written; the matrix takes its aspect from the viewport
    TVXMatrix4x4 matrix;   // the last matrix computed or set
};

struct TVXCameraBody;
using TVXCamera = RfInstanceOf<TVXCameraBody>;

struct TVXCameraBody {
    TVXEntityPart entity;
    RfTypeRef sceneID;  // retained, or null
    TVXProjectionInfos projection;
    float focalDepth;
    float aperture;
};

RfTypeID TVXCameraGetTypeID();
// Perspective, zNear 1, zFar 100, magnifications 1, no field of view given, aspect ratio 1.
Ref<TVXCamera> TVXCameraCreate();
// The projection parameters (the matrix too), focal depth, aperture and attributes (without the
// wrapper); no scene identifier.
Ref<TVXCamera> TVXCameraCreateCopy(TVXCamera* camera);
TVXProjectionInfos* TVXCameraGetProjectionInfosPtr(TVXCamera* camera);
float TVXCameraGetFocalDepth(TVXCamera* camera);
void TVXCameraSetFocalDepth(TVXCamera* camera, TVXFloat depth);
float TVXCameraGetAperture(TVXCamera* camera);
void TVXCameraSetAperture(TVXCamera* camera, TVXFloat aperture);
bool TVXCameraHasDepthOfField(TVXCamera* camera);
// (0, 1, 0) and (0, 0, −1), written to out and answered.
TVXVector3* TVXCameraGetUpDirection(TVXVector3* out);
TVXVector3* TVXCameraGetFrontDirection(TVXVector3* out);

bool TVXProjectionInfosGetOrtho(const TVXProjectionInfos* infos);
void TVXProjectionInfosSetOrtho(TVXProjectionInfos* infos, bool orthographic);
TVXFloat TVXProjectionInfosGetZNear(const TVXProjectionInfos* infos);
void TVXProjectionInfosSetZNear(TVXProjectionInfos* infos, TVXFloat value);
TVXFloat TVXProjectionInfosGetZFar(const TVXProjectionInfos* infos);
void TVXProjectionInfosSetZFar(TVXProjectionInfos* infos, TVXFloat value);
TVXFloat TVXProjectionInfosGetXMag(const TVXProjectionInfos* infos);
void TVXProjectionInfosSetXMag(TVXProjectionInfos* infos, TVXFloat value);
TVXFloat TVXProjectionInfosGetYMag(const TVXProjectionInfos* infos);
void TVXProjectionInfosSetYMag(TVXProjectionInfos* infos, TVXFloat value);
TVXFloat TVXProjectionInfosGetXFov(const TVXProjectionInfos* infos);
void TVXProjectionInfosSetXFov(TVXProjectionInfos* infos, TVXFloat value);
TVXFloat TVXProjectionInfosGetYFov(const TVXProjectionInfos* infos);
void TVXProjectionInfosSetYFov(TVXProjectionInfos* infos, TVXFloat value);
TVXFloat TVXProjectionInfosGetAspectRatio(const TVXProjectionInfos* infos);
void TVXProjectionInfosSetAspectRatio(TVXProjectionInfos* infos, TVXFloat value);
// The matrix field after computing it for the viewport (x, y, width, height). Perspective keeps
// the given field of view along its axis and lets the other follow the viewport; with both given,
// the one that would otherwise be exceeded. A viewport with a zero side counts as square. An
// orthographic projection stretches its larger side by the viewport's ratio and accepts no
// viewport; a perspective one without viewport counts as square too.
const TVXMatrix4x4* TVXProjectionInfosGetMatrix(TVXProjectionInfos* infos, const TVXVector4* viewport);
void TVXProjectionInfosSetMatrix(TVXProjectionInfos* infos, const TVXMatrix4x4* matrix);
// Leaves the matrix as it is and answers 0: the aspect is already in the computed matrix.
int TVXProjectionInfosApplyAspectRatioOnProjectionMatrix(TVXProjectionInfos* infos, const TVXVector4* viewport,
                                                         TVXMatrix4x4* matrix);
