/*
 * Turns a bounding sphere and a camera pose into clipping planes, and lends those planes to the
 * camera for the length of one frame. The will-render call gets the sphere, saves the lens in the
 * two member fields, runs the pure fit function and writes its result through the host. The
 * did-render call writes the saved planes back, so the two calls must come in pairs around the
 * drawing. Both write inside a muted transaction.
 */
#include "scene/VXKMV_RendererCameraModifier.h"

#include <cmath>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXNode.h"
#include "engine/math/TVXVector.h"
#include "engine/transactions/TVXTransaction.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Transaction.h"

KS_DEFINE_CLASS(VXKMV_RendererCameraModifier, KsObject, nullptr)

VXKMV_CameraFit VXKMV_FitCameraToSphere(const TVXSphere& sphere, const TVXMatrix4x4& pointOfViewWorld,
                                        const VXKMV_CameraLens& lens, double viewportWidth, double viewportHeight) {
    const double r = sphere.radius;
    TVXVector3 front;
    TVXCameraGetFrontDirection(&front);
    TVXVector3 rotated;
    TVXVector3RotateAndScale(&front, &pointOfViewWorld, &rotated);
    const double frontLength = TVXVector3Length(&rotated);
    if (frontLength > 0) rotated = {rotated.x / frontLength, rotated.y / frontLength, rotated.z / frontLength};
    const TVXVector3 p{pointOfViewWorld.m[12], pointOfViewWorld.m[13], pointOfViewWorld.m[14]};
    const TVXVector3 d{sphere.center.x - p.x, sphere.center.y - p.y, sphere.center.z - p.z};
    const double distance = TVXVector3Length(&d);
    double nearPlane = 0, farPlane = 0;
    // Depth of the sphere's centre along the view axis. With radius 2 and the centre 10 straight
    // ahead, the planes start at 8 and 12; the margins below make them 7.2 and 13.2.
    const double t = TVXVector3Dot(&d, &rotated);
    if (distance > 0 && t > 0) {
        farPlane = r + t;
        // Inside the sphere the near plane has to start at the eye. Outside it, a centre far off
        // the axis can still make t − r negative, hence the clamp.
        nearPlane = distance > r ? std::max(t - r, 0.0) : 0.0;
    } else {
        // The centre is level with the eye, behind it or exactly at it, so t gives no usable depth
        // and the sphere's diameter stands in.
        farPlane = 2 * r;
        nearPlane = 0;
    }
    // Written as a negation so that NaN is caught as well as zero, as from an empty sphere.
    if (!(farPlane > 0)) farPlane = 0.1;
    VXKMV_CameraFit fit;
    fit.zFar = farPlane * 0.1 + farPlane;
    double zNear = nearPlane - 0.1 * nearPlane;
    // A perspective near plane cannot be zero; the second case keeps it below a far plane that is
    // itself tiny.
    if (!(zNear > 0)) zNear = fit.zFar > 1e-9 ? 1e-9 : fit.zFar / 10;
    if (zNear > fit.zFar) {
        VXKMV_RAISE_ASSERT("shorterPosition <= fartherPosition",
                           "We badly computed zFar (%f) and zNear (%f) in this scene", fit.zFar, zNear);
    }
    if (zNear > lens.zNear) fit.zNear = zNear;
    // A NaN counts as given, as any non-zero value does.
    if (lens.xFov != 0 && lens.yFov != 0 && viewportHeight != 0) {
        // A 1600 × 800 viewport gives 2; a lens of 60 by 40 gives 1.5, so the x field is cleared
        // and y rules. Equal ratios clear y.
        if (viewportWidth / viewportHeight > lens.xFov / lens.yFov) {
            fit.clearXFov = true;
        } else {
            fit.clearYFov = true;
        }
    }
    return fit;
}

TVXSphere VXKMV_RendererCameraModifier::_viewedObjectSphereOfScene(VXKMV_Scene* scene) {
    if (!scene) return _viewedObjectSphere;
    const auto* sceneRef = static_cast<const TVXScene*>(scene->RfObject());
    if (sceneRef == _cachedSceneRef) return _viewedObjectSphere;
    Ref<VXKMV_Node> root = scene->rootNode();
    auto* rootRef = root ? static_cast<TVXNode*>(const_cast<KsObject*>(root->RfObject())) : nullptr;
    TVXSphere sphere{};
    if (rootRef && _TVXNodeGetBoundingSphere(rootRef, true, &sphere)) {
        TVXMatrix4x4 world;
        TVXNodeComputeWorldMatrix(rootRef, &world);
        TVXVector3 center;
        TVXVector3MultMatrix4x4(&sphere.center, &world, &center);
        // The radius travels as a vector along z, so the root's scale reaches it but its
        // translation does not: 3 under a uniform scale of 2 becomes 6.
        const TVXVector3 radius{0, 0, sphere.radius};
        TVXVector3 scaled;
        TVXVector3RotateAndScale(&radius, &world, &scaled);
        _viewedObjectSphere = {TVXVector3Length(&scaled), center};
        _cachedSceneRef = sceneRef;
    }
    return _viewedObjectSphere;
}

namespace {
// An explicit transaction without actions whose changes notify nobody.
struct MutedTransaction {
    // Begin comes first so that both settings land on this transaction and not on an enclosing
    // one; the destructor commits on early returns too.
    MutedTransaction() {
        VXKMV_Transaction::begin();
        VXKMV_Transaction::setDisableActions(true);
        TVXTransactionSetMuteMode(true);
    }
    ~MutedTransaction() { VXKMV_Transaction::commit(); }
};
}  // namespace

void VXKMV_RendererCameraModifier::rendererWillRenderScene(VXKMV_RendererCameraModifierHost* renderer,
                                                           VXKMV_Scene* scene, double) {
    if (!renderer) return;
    MutedTransaction transaction;
    const TVXSphere sphere = _viewedObjectSphereOfScene(scene);
    Ref<VXKMV_Node> pointOfView = renderer->pointOfView();
    VXKMV_CameraLens lens;
    if (!pointOfView || !renderer->getCameraLens(pointOfView.get(), &lens)) return;
    // Saved before setCameraLens below overwrites them, since rendererDidRenderScene has no other
    // source for the old planes.
    zNEar_i = lens.zNear;
    zFar_i = lens.zFar;
    double w = 0, h = 0;
    renderer->getViewportSize(&w, &h);
    const VXKMV_CameraFit fit = VXKMV_FitCameraToSphere(sphere, pointOfView->worldTransform(), lens, w, h);
    renderer->setCameraLens(pointOfView.get(), fit.zNear, fit.zFar,
                            fit.clearXFov ? std::optional<double>(0.0) : std::nullopt,
                            fit.clearYFov ? std::optional<double>(0.0) : std::nullopt);
}

void VXKMV_RendererCameraModifier::rendererDidRenderScene(VXKMV_RendererCameraModifierHost* renderer, VXKMV_Scene*,
                                                          double) {
    if (!renderer) return;
    MutedTransaction transaction;
    Ref<VXKMV_Node> pointOfView = renderer->pointOfView();
    if (!pointOfView) return;
    renderer->setCameraLens(pointOfView.get(), zNEar_i, zFar_i, std::nullopt, std::nullopt);
}
