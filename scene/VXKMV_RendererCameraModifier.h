#pragma once
// What a renderer that adjusts its camera does around each frame: before it, the point of view's
// near and far planes are fitted to the scene's bounding sphere (the near plane only ever pushed
// out) and one field of view is cleared so that it follows the viewport's aspect; after it, the
// planes are put back. The cleared field of view stays cleared.

#include <optional>

#include "engine/core/TVXScene.h"
#include "engine/math/TVXMathTypes.h"
#include "platform/Ks/core/KsObject.h"
#include "scene/VXKMV_Node.h"
#include "scene/VXKMV_Scene.h"

// The camera values the fit reads and writes, for the renderer to give and take through its own
// camera wrapper.
struct VXKMV_CameraLens {
    double zNear = 0, zFar = 0, xFov = 0, yFov = 0;
};

// What the modifier needs of the renderer it serves.
class VXKMV_RendererCameraModifierHost {
public:
    virtual ~VXKMV_RendererCameraModifierHost() = default;
    // The node the renderer views from, or none.
    virtual Ref<VXKMV_Node> pointOfView() = 0;
    // Width and height of the renderer context's viewport.
    virtual void getViewportSize(double* width, double* height) = 0;
    // False when the point of view has no camera.
    virtual bool getCameraLens(VXKMV_Node* pointOfView, VXKMV_CameraLens* lens) = 0;
    // Each field given is set on the camera (as commands of the transaction under way).
    virtual void setCameraLens(VXKMV_Node* pointOfView, std::optional<double> zNear, std::optional<double> zFar,
                               std::optional<double> xFov, std::optional<double> yFov) = 0;
};

// The fit of one frame: zNear only when it pushes the plane out; a field of view to clear.
struct VXKMV_CameraFit {
    double zFar = 0;
    std::optional<double> zNear;
    bool clearXFov = false;
    bool clearYFov = false;
};

// The fit for a camera with that lens at `pointOfViewWorld`, facing its −z, in a viewport of w × h.
VXKMV_CameraFit VXKMV_FitCameraToSphere(const TVXSphere& sphere, const TVXMatrix4x4& pointOfViewWorld,
                                        const VXKMV_CameraLens& lens, double viewportWidth, double viewportHeight);

class VXKMV_RendererCameraModifier : public KsObject {
    KS_DECLARE_CLASS(VXKMV_RendererCameraModifier)
public:
    void rendererWillRenderScene(VXKMV_RendererCameraModifierHost* renderer, VXKMV_Scene* scene, double time);
    void rendererDidRenderScene(VXKMV_RendererCameraModifierHost* renderer, VXKMV_Scene* scene, double time);
    // The scene's world-space bounding sphere, computed again only for another engine scene; a
    // scene without one keeps the previous sphere and is asked again next time.
    TVXSphere _viewedObjectSphereOfScene(VXKMV_Scene* scene);

private:
    const TVXScene* _cachedSceneRef = nullptr;  // not retained: compared, never used
    TVXSphere _viewedObjectSphere{0, {0, 0, 0}};
    double zNEar_i = 0;
    double zFar_i = 0;
};
