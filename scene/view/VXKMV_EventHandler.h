/*
 * Declares handlers through which a view's input, change notices and drawing calls reach the
 * camera. In the camera-control handler the gestures share one set of fields: the press fills in
 * the mode, starting matrix and start point, drags read them, and coasting goes on reading them
 * after the release. A step that moves the camera switches to the free copy first, so the public
 * moves need no preceding press. Code that changes the shared fields must therefore consider a
 * coasting phase still in progress.
 */
#pragma once
// Event handlers of the 3-D view. The base handler consumes every event and does nothing; the
// camera-control handler moves a copy of the point of view (the free-view camera) with drags,
// scrolls, pinches and rotations, zooms it and lets a released drag coast with inertia.

#include <cstdint>

#include "engine/math/TVXMathTypes.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "scene/VXKMV_Node.h"

class KsEvent;
class VXKMV_View;

// The name of the free-view camera node.
extern const char* const VXKMV_FreeViewCameraName;  // "kKMVFreeViewCameraName"

class VXKMV_EventHandler : public KsObject {
    KS_DECLARE_CLASS(VXKMV_EventHandler)
public:
    Ref<VXKMV_View> view() const;
    virtual void setView(VXKMV_View* view);

    // Each answers whether the event was consumed.
    virtual bool mouseDown(KsEvent* event);
    virtual bool mouseDragged(KsEvent* event);
    virtual bool mouseUp(KsEvent* event);
    virtual bool scrollWheel(KsEvent* event);
    virtual bool magnifyWithEvent(KsEvent* event);
    virtual bool rotateWithEvent(KsEvent* event);

    virtual void sceneWillChange() {}
    virtual void sceneDidChange() {}
    virtual void cameraWillChange() {}
    virtual void cameraDidChange() {}
    virtual void viewWillDraw() {}
    virtual void viewDidDraw() {}
    virtual bool wantsRedraw() { return false; }

    // The handler's own zoom and roll (the view forwards them); the base class has none.
    virtual double zoomFactor() { return 1.0; }
    virtual void setZoomFactor(double) {}
    virtual void rotateOf(double) {}

private:
    // Weak, so the handler does not keep its view alive; view() can answer null, and callers check
    // for it.
    WeakRef<VXKMV_View> view_;
};

// In world space. Radius 0 means that no bounds have been found.
struct VXKMV_ViewedObjectSphere {
    double radius = 0;
    TVXVector3 center{0, 0, 0};
};

class VXKMV_CameraControlEventHandler : public VXKMV_EventHandler {
    KS_DECLARE_CLASS(VXKMV_CameraControlEventHandler)
public:
    ~VXKMV_CameraControlEventHandler() override;

    bool enableInertia() const { return inertia_; }
    void setEnableInertia(bool flag) { inertia_ = flag; }
    double friction() const { return friction_; }
    void setFriction(double friction) { friction_ = friction; }
    bool gimbalLockMode() const { return gimbalLockMode_; }
    void setGimbalLockMode(bool flag) { gimbalLockMode_ = flag; }
    TVXVector3 gimbalLockVector() const { return gimbalLockVector_; }
    void setGimbalLockVector(TVXVector3 v) { gimbalLockVector_ = v; }
    bool automaticCameraTarget() const { return automaticCameraTarget_; }
    // Switching to a fixed target turns an active free camera towards it at once.
    void setAutomaticCameraTarget(bool flag);
    TVXVector3 cameraTarget() const { return cameraTarget_; }
    void setCameraTarget(TVXVector3 target);

    bool mouseDown(KsEvent* event) override;
    bool mouseDragged(KsEvent* event) override;
    bool mouseUp(KsEvent* event) override;
    bool scrollWheel(KsEvent* event) override;
    bool magnifyWithEvent(KsEvent* event) override;
    bool rotateWithEvent(KsEvent* event) override;
    void sceneWillChange() override;
    void sceneDidChange() override;
    void cameraWillChange() override;
    void cameraDidChange() override;
    void viewWillDraw() override;
    bool wantsRedraw() override { return inertiaRunning_; }

    // Camera moves.
    void rotateOf(double degrees) override;
    void translateByXYZ(float x, float y, float z);
    double zoomFactor() override { return zoomFactor_; }
    void setZoomFactor(double factor) override;
    void zoomBy(float delta, bool animate = true);

    // Queries.
    VXKMV_ViewedObjectSphere viewedObjectSphere();
    TVXVector3 frontVector();
    bool isViewingAnObject();
    float _translationCoef();
    bool _freeCameraActivated();
    // Null until the first camera move, and again after a scene change.
    Ref<VXKMV_Node> freeViewCamera() const { return freeViewCameraNode_; }
    int32_t mode() const { return mode_; }
    int32_t cameraStickyAxis() const { return cameraStickyAxis_; }
    DyPoint inertiaVelocity() const { return inertiaVelocity_; }
    DyPoint totalDrag() const { return totalDragWithInertia_; }

    // Steps of the gestures.
    void _switchToFreeViewCamera();
    void _resetFreeViewCamera();
    void _startBrowsingIfNeeded(DyPoint p);
    void _beginTranslateAtLocation(DyPoint p);
    void _translateTo(DyPoint p);
    void _rotateWithDrag(DyPoint drag, int32_t mode, int32_t stickyAxis);
    void _computeStickyAxisIfNeeded(DyPoint drag);
    void updateCameraTargetIfNeeded();
    static float _scrollWheelMultiplier();

    // Inertia.
    void _didDragTo(DyPoint p);
    void endDragging();
    void endDraggingWithVelocity(DyPoint velocity);
    void _onInertiaTimer();
    void _stopInertiaIfNeeded() { inertiaRunning_ = false; }

private:
    DyPoint locationInView(KsEvent* event) const;
    Ref<VXKMV_Node> pointOfView() const;

    // May exist without being the renderer's current point of view; _freeCameraActivated tells the
    // two cases apart.
    Ref<VXKMV_Node> freeViewCameraNode_;
    DyPoint initialPoint_{0, 0};
    // The camera's transform at the press, from which every rotation of the gesture is computed.
    TVXMatrix4x4 initialMatrix_{};
    double originalFovX_ = 0, originalFovY_ = 0, originalMagX_ = 0, originalMagY_ = 0;
    double zoomFactor_ = 1;
    // The world point grabbed by a pan; _translateTo keeps it under the pointer.
    TVXVector3 clickOrigin_{0, 0, 0};
    bool stickyMove_ = false;
    DyPoint stickyDirection_{0, 0};
    DyPoint lastDragLocation_{0, 0};
    double lastDragTime_ = 0;
    // 0 leaves both directions free, 1 allows only vertical drag and 2 only horizontal. It is read
    // only while stickyMove_ is set.
    int32_t cameraStickyAxis_ = 0;
    VXKMV_ViewedObjectSphere viewedObjectSphere_;
    bool hasCheckedIfViewingAnObject_ = false, isViewingAnObject_ = false, isViewedObjectSphereComputed_ = false;
    // 0 ignores drags, 1 circles the target, 2 turns in place, 4 pans.
    int32_t mode_ = 0;
    bool upDirIsSet_ = false;
    // The zero vector stands for the scene's up axis.
    TVXVector3 gimbalLockVector_{0, 0, 0};
    bool gimbalLockMode_ = false;
    TVXVector3 upDir_{0, 1, 0};
    bool automaticCameraTarget_ = true;
    // Used only while automaticCameraTarget_ is false; otherwise the centre of the viewed sphere
    // is the target.
    TVXVector3 cameraTarget_{0, 0, 0};
    bool inertia_ = false;
    // The share of speed lost in each 60th of a second; 0 means no slowing.
    double friction_ = 0.05;
    DyPoint totalDragWithInertia_{0, 0};
    // Points per second while dragging, but points per 60th of a second once coasting has begun.
    DyPoint inertiaVelocity_{0, 0};
    // Advances by whole steps only, so it may lag behind the clock by less than one step.
    double lastSimulationTime_ = 0;
    bool inertiaRunning_ = false;
};
