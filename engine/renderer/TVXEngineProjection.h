#pragma once
// The projection a node tree is drawn with: made from the projection parameters of the point of
// view's camera (or of its light's shadow view, or of the scene's first camera) for the renderer
// context's current viewport, and multiplied into the projection matrix so that a shift already
// there (a sub-pixel jitter) stays applied.

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXNode.h"
#include "engine/math/TVXMathTypes.h"
#include "engine/renderer/TVXEngineContext.h"

// The parameters' matrix for the context's viewport, written to out and answered.
TVXMatrix4x4* TVXRendererContextMakeProjectionMatrix(TVXMatrix4x4* out, TVXRendererContext* context,
                                                     TVXProjectionInfos* infos);
// Moves the near plane of the column-major projection onto the plane (in eye coordinates), so that
// what lies on the plane's negative side is clipped while the far plane stays where it is nearly.
void TVXMatrix4x4MakeObliqueNearPlane(TVXMatrix4x4* projection, const TVXPlane* plane);
// Multiplies the projection for the point of view into the context's projection matrix; answers
// false when there was nothing to take it from (no scene, or no camera anywhere). With a mirror
// node, a camera's projection clips at the mirror's plane unless the node's floor fades its
// reflection out (a fall-off end other than 0).
bool TVXEngineContextInstallProjection(TVXEngineContext* context, TVXNode* pointOfView, TVXNode* mirror);
