/*
 * Turns presses, drags, scrolls, pinches and rotations into transforms and zoom of a copy of the
 * current point of view, so that the scene's own camera node stays as it was. A press chooses a
 * mode and records the starting matrix and point; a rotating drag recomputes the camera from that
 * record and the total drag, and its release hands the last speed to a coasting phase that
 * viewWillDraw advances. Since then(a, b) applies a first, a move placed before the camera's
 * transform runs along the camera's own axes, and one placed after it along its parent's.
 */
#include "scene/view/VXKMV_EventHandler.h"

#include <algorithm>
#include <cmath>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXScene.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/math/TVXGeometry.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXVector.h"
#include "engine/utilities/TVXHitTest.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/KsApp/KsEvent.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_HitTestResult.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Renderer.h"
#include "scene/VXKMV_Scene.h"
#include "scene/VXKMV_Transaction.h"
#include "scene/VXKMV_Visibility.h"
#include "scene/view/VXKMV_View.h"

const char* const VXKMV_FreeViewCameraName = "kKMVFreeViewCameraName";

KS_DEFINE_CLASS(VXKMV_EventHandler, KsObject, nullptr)
KS_DEFINE_CLASS(VXKMV_CameraControlEventHandler, VXKMV_EventHandler, nullptr)

namespace {

// A drag of 500 points makes a quarter turn, one of 1000 points a half turn.
constexpr double kRadiansPerPoint = 0.0031415926535897933;  // π/1000
// The shortest interval _didDragTo accepts between two drags. The coasting code writes out its own
// 60 steps per second, so a change here does not reach it.
constexpr double kStep = 1.0 / 60.0;
constexpr uint64_t kShiftKey = 0x20000, kOptionKey = 0x80000, kCommandKey = 0x100000;

// Actions off for the changes inside; committed when the scope ends.
struct SilentTransaction {
    // With actions on, a change could start an implicit animation and the camera would trail
    // behind the gesture. The destructor commits, so early returns inside the scope leave no
    // transaction open.
    SilentTransaction() {
        VXKMV_Transaction::begin();
        VXKMV_Transaction::setDisableActions(true);
    }
    ~SilentTransaction() { VXKMV_Transaction::commit(); }
};

TVXMatrix4x4 identity() {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    return m;
}

TVXMatrix4x4 translationMatrix(TVXVector3 t) {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeTranslation(&m, &t);
    return m;
}

// a then b.
TVXMatrix4x4 then(const TVXMatrix4x4& a, const TVXMatrix4x4& b) {
    TVXMatrix4x4 m;
    TVXMatrix4x4Mult(&a, &b, &m);
    return m;
}

TVXVector3 rotated(TVXVector3 v, const TVXMatrix4x4& m) {
    TVXVector3 out;
    TVXVector3Rotate(&v, &m, &out);
    return out;
}

TVXVector3 normalised(TVXVector3 v) {
    TVXVector3Normalize(&v);
    return v;
}

TVXVector3 cross(TVXVector3 a, TVXVector3 b) {
    TVXVector3 out;
    TVXVector3CrossProduct(&a, &b, &out);
    return out;
}

TVXVector3 minus(TVXVector3 a, TVXVector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
TVXVector3 plus(TVXVector3 a, TVXVector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
TVXVector3 scaled(TVXVector3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
bool isZero(TVXVector3 v) { return v.x == 0 && v.y == 0 && v.z == 0; }

TVXVector3 translationOf(const TVXMatrix4x4& m) {
    TVXVector3 t;
    TVXMatrix4x4GetTranslation(&m, &t);
    return t;
}

}  // namespace

// --- base handler ------------------------------------------------------------------------------

Ref<VXKMV_View> VXKMV_EventHandler::view() const { return view_.lock(); }
void VXKMV_EventHandler::setView(VXKMV_View* view) { view_ = WeakRef<VXKMV_View>(view); }
bool VXKMV_EventHandler::mouseDown(KsEvent*) { return true; }
bool VXKMV_EventHandler::mouseDragged(KsEvent*) { return true; }
bool VXKMV_EventHandler::mouseUp(KsEvent*) { return true; }
bool VXKMV_EventHandler::scrollWheel(KsEvent*) { return true; }
bool VXKMV_EventHandler::magnifyWithEvent(KsEvent*) { return true; }
bool VXKMV_EventHandler::rotateWithEvent(KsEvent*) { return true; }

// --- camera control ------------------------------------------------------------------------------

VXKMV_CameraControlEventHandler::~VXKMV_CameraControlEventHandler() {
    if (freeViewCameraNode_) freeViewCameraNode_->removeFromParentNode();
}

Ref<VXKMV_Node> VXKMV_CameraControlEventHandler::pointOfView() const {
    // A non-null answer also proves that the view has a renderer, which _switchToFreeViewCamera
    // relies on when it sets the new point of view.
    Ref<VXKMV_View> v = view();
    return v && v->renderer() ? v->renderer()->pointOfView() : nullptr;
}

DyPoint VXKMV_CameraControlEventHandler::locationInView(KsEvent* event) const {
    Ref<VXKMV_View> v = view();
    return v ? v->convertPointFromView(event->locationInWindow(), nullptr) : event->locationInWindow();
}

void VXKMV_CameraControlEventHandler::setAutomaticCameraTarget(bool flag) {
    automaticCameraTarget_ = flag;
    updateCameraTargetIfNeeded();
}

void VXKMV_CameraControlEventHandler::setCameraTarget(TVXVector3 target) {
    cameraTarget_ = target;
    updateCameraTargetIfNeeded();
}

bool VXKMV_CameraControlEventHandler::_freeCameraActivated() {
    Ref<VXKMV_Node> p = pointOfView();
    // Having a free camera is not enough: once another node becomes the point of view, this
    // answers false and the next gesture makes a new copy from that node.
    return freeViewCameraNode_ && p.get() == freeViewCameraNode_.get();
}

void VXKMV_CameraControlEventHandler::_resetFreeViewCamera() {
    // The renderer's point of view is left alone here; _switchToFreeViewCamera replaces it right
    // after, while sceneWillChange only drops the node.
    if (freeViewCameraNode_) freeViewCameraNode_->removeFromParentNode();
    freeViewCameraNode_ = nullptr;
}

void VXKMV_CameraControlEventHandler::_switchToFreeViewCamera() {
    if (_freeCameraActivated()) return;
    SilentTransaction transaction;
    _resetFreeViewCamera();
    Ref<VXKMV_View> v = view();
    Ref<VXKMV_Node> p = pointOfView();
    if (!v || !p) return;
    Ref<VXKMV_Camera> camera = p->camera();
    // Zoom is always computed from these starting values and never from the current ones, so
    // repeated zooming gathers no rounding error. They belong with a factor of 1, which is why
    // both are set together.
    if (camera) {
        originalFovX_ = camera->xFov();
        originalFovY_ = camera->yFov();
        originalMagX_ = camera->xMag();
        originalMagY_ = camera->yMag();
    }
    zoomFactor_ = 1;
    Ref<VXKMV_Node> free = p->copy();
    // With a camera of its own, the copy can be zoomed without changing the field of view or
    // magnification of the scene's camera.
    if (camera) free->setCamera(camera->copy().get());
    // An animation carried over by the copy would keep moving it against the user's drags.
    free->removeAllAnimations();
    if (Ref<VXKMV_Camera> c = free->camera()) c->removeAllAnimations();
    // The presentation node gives the placement shown on screen, so a camera caught in
    // mid-animation is taken over where it appears. The world matrix serves as the local
    // transform, which is the same placement as long as the copy has no parent.
    Ref<VXKMV_Node> presentation = p->presentationNode();
    TVXMatrix4x4 world{};
    if (presentation) world = presentation->worldTransform();
    free->setTransform(world);
    free->setName(std::string(VXKMV_FreeViewCameraName));
    // Outside the node tree the copy may have no scene, and an entity wrapper takes a scene's lock
    // only when it has one.
    if (!free->sceneRef() && v->scene()) free->setSceneRef(v->scene()->sceneRef());
    freeViewCameraNode_ = free;
    v->renderer()->setPointOfView(free.get());
}

void VXKMV_CameraControlEventHandler::_startBrowsingIfNeeded(DyPoint p) {
    // The switch comes first because it can replace the node whose matrix is recorded next. That
    // matrix and point stay fixed for the whole gesture, coasting included.
    _switchToFreeViewCamera();
    if (Ref<VXKMV_Node> pov = pointOfView()) {
        initialMatrix_ = pov->transform();
        initialPoint_ = p;
        upDirIsSet_ = false;
    }
}

bool VXKMV_CameraControlEventHandler::mouseDown(KsEvent* event) {
    _stopInertiaIfNeeded();
    Ref<VXKMV_View> v = view();
    if (!v || !v->scene()) return true;
    const DyPoint p = locationInView(event);
    lastDragLocation_ = p;
    inertiaVelocity_ = {0, 0};
    const uint64_t flags = event->modifierFlags();
    stickyMove_ = (flags & kShiftKey) != 0;
    cameraStickyAxis_ = 0;
    if (stickyMove_) stickyDirection_ = {0, 0};
    // Option wins over Command: 4 pans, 2 turns the camera in place, 1 circles the target. Shift
    // is independent and holds a rotation to one axis.
    mode_ = (flags & kOptionKey) ? 4 : (flags & kCommandKey) ? 2 : 1;
    // The mode must be set before this call, which may put it back to 0 to cancel the pan.
    if (mode_ == 4) _beginTranslateAtLocation(p);
    _startBrowsingIfNeeded(p);
    return true;
}

bool VXKMV_CameraControlEventHandler::mouseDragged(KsEvent* event) {
    if (mode_ == 0) return true;
    const DyPoint p = locationInView(event);
    if (mode_ == 4) {
        _translateTo(p);
        return true;
    }
    // Measured from the press and not from the previous event, because _rotateWithDrag starts
    // again from initialMatrix_ each time.
    const DyPoint d{p.x - initialPoint_.x, p.y - initialPoint_.y};
    _computeStickyAxisIfNeeded(d);
    _rotateWithDrag(d, mode_, stickyMove_ ? cameraStickyAxis_ : 0);
    _didDragTo(p);
    return true;
}

bool VXKMV_CameraControlEventHandler::mouseUp(KsEvent*) {
    // Pans never record a speed through _didDragTo, so they do not coast.
    if (mode_ != 4) endDragging();
    return true;
}

void VXKMV_CameraControlEventHandler::_computeStickyAxisIfNeeded(DyPoint d) {
    // The first choice holds until the next press, so a drag that later bends does not change
    // axis.
    if (!stickyMove_ || cameraStickyAxis_ != 0) return;
    stickyDirection_.x += d.x;
    stickyDirection_.y += d.y;
    if (stickyDirection_.x == 0 && stickyDirection_.y == 0) return;
    // Whole points decide: (5, -3) compares 5 with 3 and gives axis 2, horizontal. A tie such as
    // (3, 3), or (0.4, 0.3) where both truncate to 0, gives axis 1, vertical.
    const double ax = std::fabs(std::trunc(d.x)), ay = std::fabs(std::trunc(d.y));
    if (ay < ax || d.y == 0) {
        if (d.x != 0) cameraStickyAxis_ = 2;
    } else {
        cameraStickyAxis_ = 1;
    }
}

void VXKMV_CameraControlEventHandler::_rotateWithDrag(DyPoint drag, int32_t mode, int32_t sticky) {
    // Coasting goes on adding to this total, so it must hold the drag of the last rotation when
    // the button is released.
    totalDragWithInertia_ = drag;
    Ref<VXKMV_Node> pov = pointOfView();
    if (!pov) return;
    // The up direction comes from the camera as it stood at the press. Taking it from the turned
    // camera would shift the axes during the drag.
    if (!upDirIsSet_) {
        upDir_ = rotated({0, 1, 0}, initialMatrix_);
        upDirIsSet_ = true;
    }
    TVXVector3 pos = translationOf(initialMatrix_);
    TVXVector3 target{0, 0, 0};
    TVXVector3 dir;
    double dx = drag.x, dy = drag.y;
    if (mode == 1) {
        // In mode 1 the camera circles the target, so the view direction runs from its position to
        // the target and not along its own front.
        target = automaticCameraTarget_ ? viewedObjectSphere().center : cameraTarget_;
        dir = minus(target, pos);
    } else {
        dir = rotated({0, 0, -1}, initialMatrix_);
        dx = -dx;
        dy = -dy;
    }
    const TVXVector3 right = normalised(cross(dir, upDir_));
    TVXVector3 axisA;
    if (!gimbalLockMode_) {
        axisA = cross(dir, right);
    } else {
        axisA = gimbalLockVector_;
        Ref<VXKMV_View> v = view();
        // A zero lock vector selects the scene's up axis. It is turned round when it lies on the
        // side of upDir_, judged by y and z, so that it opposes upDir_ as the cross product of the
        // free mode does.
        if (isZero(axisA) && v && v->scene()) {
            TVXSceneGetUpAxis(v->scene()->sceneRef(), &axisA);
            if (axisA.y * upDir_.y > 0 || axisA.z * upDir_.z > 0) axisA = scaled(axisA, -1);
        }
    }
    axisA = normalised(axisA);
    TVXMatrix4x4 r = identity();
    if (!gimbalLockMode_) {
        // Axis 2 keeps only the horizontal part of the drag and axis 1 only the vertical; 0 keeps
        // both.
        if (sticky == 2) dy = 0;
        if (sticky == 1) dx = 0;
        const float fx = float(dx), fy = float(dy);
        // The drag is laid into the plane across the view direction, and the camera turns about
        // the line in that plane perpendicular to it. The drag's length gives the angle: (30, 40)
        // is 50 points, or 9 degrees.
        const TVXVector3 v = normalised(plus(scaled(axisA, fy), scaled(right, fx)));
        const TVXVector3 axis = normalised(cross(v, dir));
        TVXMatrix4x4MakeAxisAngleRotation(&r, &axis, std::hypot(double(fx), double(fy)) * kRadiansPerPoint);
    } else {
        // Here the two parts stay separate turns, first about the right axis and then about the
        // locked one, so the horizontal part always turns about the locked axis.
        if (sticky == 0 || sticky == 1) TVXMatrix4x4MakeAxisAngleRotation(&r, &right, -dy * kRadiansPerPoint);
        if (sticky == 0 || sticky == 2) {
            TVXMatrix4x4 about;
            TVXMatrix4x4MakeAxisAngleRotation(&about, &axisA, -dx * kRadiansPerPoint);
            r = then(r, about);
        }
    }
    // Circling carries the position round the target; in mode 2 it stays put and only the
    // orientation changes.
    if (mode != 2) pos = plus(rotated(minus(pos, target), r), target);
    TVXMatrix4x4 upper = initialMatrix_;
    // The orientation must turn without its translation, which the rotation would otherwise swing
    // about the origin; pos is added back last.
    upper.m[12] = upper.m[13] = upper.m[14] = 0;
    pov->setTransform(then(then(upper, r), translationMatrix(pos)));
}

void VXKMV_CameraControlEventHandler::_beginTranslateAtLocation(DyPoint p) {
    Ref<VXKMV_View> v = view();
    if (!v) return;
    // Without clipping to the depth range, an object outside the near and far planes can still be
    // grabbed.
    KsDictionary options{{VXKMV_HitTestClipToZRangeKey, KsValue(false)}};
    std::vector<Ref<VXKMV_HitTestResult>> results = v->hitTest(p, &options);
    if (!results.empty()) {
        // The first hit with finite coordinates becomes the grabbed point. If there are hits but
        // none is finite, mode 0 makes the following drags do nothing.
        for (const Ref<VXKMV_HitTestResult>& r : results) {
            const TVXVector3 w = r->worldCoordinates();
            if (std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.z)) {
                clickOrigin_ = w;
                return;
            }
        }
        VXKMV_LOG_ERR("not able to get click origin");
        mode_ = 0;
        return;
    }
    // With nothing under the pointer, the grabbed point is taken at the depth of the scene's
    // centre: where the pointer's segment crosses the plane through that centre facing the camera,
    // or the segment's midpoint if they do not meet.
    clickOrigin_ = viewedObjectSphere().center;
    Ref<VXKMV_Node> pov = pointOfView();
    TVXSegment3 segment;
    const DyRect b = v->bounds();
    if (!pov ||
        !_TVXHitTestComputeHitSegment(pov->nodeRef(), &segment.a, &segment.b, b.size.width, b.size.height, p.x, p.y)) {
        VXKMV_LOG_ERR("_beginTranslateAtLocation: invalid zRange");
        return;
    }
    const TVXVector3 front = frontVector();
    TVXPlane plane;
    TVXPlaneMakeWithVectors(&plane, &clickOrigin_, &front);
    TVXVector3 hit;
    if (TVXIntersectionSegment3Plane(&segment, &plane, &hit))
        clickOrigin_ = hit;
    else
        TVXVector3MidVector(&segment.a, &segment.b, &clickOrigin_);
}

void VXKMV_CameraControlEventHandler::_translateTo(DyPoint p) {
    Ref<VXKMV_View> v = view();
    Ref<VXKMV_Node> pov = pointOfView();
    if (!v || !pov) return;
    TVXSegment3 segment;
    const DyRect b = v->bounds();
    if (!_TVXHitTestComputeHitSegment(pov->nodeRef(), &segment.a, &segment.b, b.size.width, b.size.height, p.x, p.y)) {
        VXKMV_LOG_ERR("_beginTranslateAtLocation: invalid zRange");
        return;
    }
    // A ray has no far end, so the plane is still reached when it lies beyond the segment.
    TVXRay3 ray;
    TVXRay3MakeWithSegment(&ray, &segment);
    const TVXVector3 front = frontVector();
    TVXPlane plane;
    TVXPlaneMakeWithVectors(&plane, &clickOrigin_, &front);
    TVXVector3 hit;
    if (!TVXIntersectionRay3Plane(&ray, &plane, &hit)) {
        VXKMV_LOG_WARN("Warning: no TVXIntersectionRay3Plane");
        return;
    }
    Ref<VXKMV_Node> presentation = pov->presentationNode();
    const TVXMatrix4x4 current = presentation ? presentation->transform() : pov->transform();
    // The camera moves by the gap between the grabbed point and the point now under the pointer.
    // If the grabbed point has x = 2 and the ray meets the plane at x = 5, the camera moves by -3
    // and the grabbed point is back under the pointer.
    pov->setTransform(then(current, translationMatrix(minus(clickOrigin_, hit))));
    updateCameraTargetIfNeeded();
}

float VXKMV_CameraControlEventHandler::_scrollWheelMultiplier() {
    // -1 means not read yet. The default is read once and kept, so later changes to it have no
    // effect while the program runs; zero or a negative value becomes 1.
    static float multiplier = -1;
    if (multiplier == -1) {
        multiplier = float(KsUserDefaults::standard().doubleForKey("KsScrollWheelMultiplier"));
        if (multiplier <= 0) multiplier = 1;
    }
    return multiplier;
}

bool VXKMV_CameraControlEventHandler::scrollWheel(KsEvent* event) {
    _stopInertiaIfNeeded();
    float dy = float(event->deltaY()), dx = float(event->deltaX());
    if (dy != 0) dy *= _scrollWheelMultiplier();
    if (dx != 0) dx *= _scrollWheelMultiplier();
    if (dx != 0 || dy != 0) {
        // With Option the vertical wheel moves the camera along its viewing axis instead of up and
        // down.
        if (event->modifierFlags() & kOptionKey)
            translateByXYZ(dx, 0, dy);
        else
            translateByXYZ(dx, -dy, 0);
    }
    return true;
}

void VXKMV_CameraControlEventHandler::translateByXYZ(float x, float y, float z) {
    _switchToFreeViewCamera();
    Ref<VXKMV_Node> pov = pointOfView();
    if (!pov) return;
    const double c = _translationCoef();
    // Placed before the transform, the move follows the camera's own axes. With a coefficient of
    // 0.5, z = 3 moves it 1.5 units along its negative z axis, which is forward.
    pov->setTransform(then(translationMatrix({-x * c, -y * c, -z * c}), pov->transform()));
    upDirIsSet_ = false;
    updateCameraTargetIfNeeded();
}

float VXKMV_CameraControlEventHandler::_translationCoef() {
    Ref<VXKMV_Node> pov = pointOfView();
    if (!pov) return 1;
    double zNear = 0, zFar = 0;
    // A light can be the point of view too and has its own depth range.
    if (Ref<VXKMV_Camera> c = pov->camera()) {
        zNear = c->zNear();
        zFar = c->zFar();
    } else if (Ref<VXKMV_Light> l = pov->light()) {
        zNear = l->zNear();
        zFar = l->zFar();
    } else {
        return 1;
    }
    // One hundredth of the scene's radius or of the depth range, whichever is smaller, keeps steps
    // in proportion to the scene: radius 50 with a range from 1 to 100 gives 0.5.
    return float(std::min(viewedObjectSphere().radius, zFar - zNear) * 0.01);
}

bool VXKMV_CameraControlEventHandler::rotateWithEvent(KsEvent* event) {
    _stopInertiaIfNeeded();
    rotateOf(event->rotation());
    return true;
}

void VXKMV_CameraControlEventHandler::rotateOf(double degrees) {
    _switchToFreeViewCamera();
    upDirIsSet_ = false;
    Ref<VXKMV_Node> pov = pointOfView();
    if (!pov) return;
    TVXMatrix4x4 r;
    TVXMatrix4x4MakeRotationZ(&r, -degrees * M_PI / 180);
    // Placed before the transform, the roll turns about the camera's own z axis and leaves its
    // position unchanged.
    pov->setTransform(then(r, pov->transform()));
}

VXKMV_ViewedObjectSphere VXKMV_CameraControlEventHandler::viewedObjectSphere() {
    // Only a successful result is kept, and it stays until sceneWillChange; a failed attempt
    // answers radius 0 and is tried again on the next call.
    if (isViewedObjectSphereComputed_) return viewedObjectSphere_;
    Ref<VXKMV_View> v = view();
    Ref<VXKMV_Scene> scene = v ? v->scene() : nullptr;
    if (!scene) return viewedObjectSphere_;
    Ref<VXKMV_Node> root = scene->rootNode();
    TVXSphere sphere;
    if (!root || !TVXGetBoundingSphere(root->nodeRef(), true, &sphere)) return viewedObjectSphere_;
    const TVXMatrix4x4 world = root->worldTransform();
    TVXVector3 center, r{0, 0, sphere.radius}, scaledRadius;
    TVXVector3MultMatrix4x4(&sphere.center, &world, &center);
    // The radius is carried as a vector along z to pick up the root's scale: radius 2 under a z
    // scale of 3 becomes 6.
    TVXVector3RotateAndScale(&r, &world, &scaledRadius);
    viewedObjectSphere_ = {TVXVector3Length(&scaledRadius), center};
    isViewedObjectSphereComputed_ = true;
    return viewedObjectSphere_;
}

TVXVector3 VXKMV_CameraControlEventHandler::frontVector() {
    TVXVector3 front;
    TVXCameraGetFrontDirection(&front);
    Ref<VXKMV_Node> pov = pointOfView();
    return pov ? rotated(front, pov->worldTransform()) : front;
}

bool VXKMV_CameraControlEventHandler::isViewingAnObject() {
    // The answer is remembered only once view, scene and point of view all exist, so an early call
    // does not fix it at false.
    if (!hasCheckedIfViewingAnObject_) {
        Ref<VXKMV_View> v = view();
        Ref<VXKMV_Node> pov = pointOfView();
        if (v && v->scene() && pov) {
            isViewingAnObject_ = VXKMV_NodeCameraIsViewingTheObject(pov.get(), v->scene()->rootNode().get());
            hasCheckedIfViewingAnObject_ = true;
        }
    }
    return isViewingAnObject_;
}

void VXKMV_CameraControlEventHandler::updateCameraTargetIfNeeded() {
    // Only a fixed target needs re-aiming, and only the free camera may be turned. When this
    // passes, the point of view is the free camera and cannot be null.
    if (automaticCameraTarget_ || !_freeCameraActivated()) return;
    Ref<VXKMV_Node> pov = pointOfView();
    const TVXMatrix4x4 w = pov->worldTransform();
    const TVXVector3 up = rotated({0, 1, 0}, w);
    const TVXVector3 eye = translationOf(w);
    TVXMatrix4x4 lookAt, inverse;
    // A look-at matrix leads from world to camera space, so its inverse is the camera's world
    // placement. The parent's inverse then brings that into local space.
    TVXMatrix4x4MakeLookAt(&lookAt, &eye, &cameraTarget_, &up);
    if (!TVXMatrix4x4Invert(&lookAt, &inverse)) return;
    TVXMatrix4x4 q = identity();
    if (VXKMV_Node* parent = pov->parentNode()) {
        const TVXMatrix4x4 pw = parent->worldTransform();
        if (!TVXMatrix4x4Invert(&pw, &q)) q = identity();
    }
    pov->setTransform(then(inverse, q));
}

void VXKMV_CameraControlEventHandler::sceneWillChange() {
    // The cached sphere and visibility answer describe the old scene, and the free camera holds a
    // reference to it.
    hasCheckedIfViewingAnObject_ = isViewingAnObject_ = isViewedObjectSphereComputed_ = false;
    viewedObjectSphere_ = {};
    _resetFreeViewCamera();
    _stopInertiaIfNeeded();
}

void VXKMV_CameraControlEventHandler::sceneDidChange() { updateCameraTargetIfNeeded(); }
void VXKMV_CameraControlEventHandler::cameraDidChange() { updateCameraTargetIfNeeded(); }

void VXKMV_CameraControlEventHandler::cameraWillChange() {
    upDirIsSet_ = false;
    _stopInertiaIfNeeded();
}

// --- zoom ----------------------------------------------------------------------------------------

void VXKMV_CameraControlEventHandler::setZoomFactor(double z) {
    const double zf = zoomFactor_;
    if (z == zf) return;
    _switchToFreeViewCamera();
    Ref<VXKMV_Node> pov = pointOfView();
    Ref<VXKMV_Camera> camera = pov ? pov->camera() : nullptr;
    if (!camera || !camera->usesOrthographicProjection()) {
        // Zooming divides the tangent of the half angle: 60 degrees at factor 2 becomes about
        // 32.2, not 30. A result of 1 degree or less, or of 180 or more, is refused and the old
        // factor stays; an axis whose original angle is 0 is exempt from the lower limit.
        const double fx = 2 * std::atan(std::tan(originalFovX_ * M_PI / 180 / 2) / z) * 180 / M_PI;
        const double fy = 2 * std::atan(std::tan(originalFovY_ * M_PI / 180 / 2) / z) * 180 / M_PI;
        if ((fx <= 1 && originalFovX_ > 0) || fx >= 180 || (fy <= 1 && originalFovY_ > 0) || fy >= 180) return;
        if (camera) {
            camera->setYFov(fy);
            camera->setXFov(fx);
        }
        zoomFactor_ = z;
        return;
    }
    if (zf == 0) {
        zoomFactor_ = z;
        return;
    }
    // The magnification follows the factor being set, so that it never lags one call behind.
    const double mx = originalMagX_ / z, my = originalMagY_ / z;
    const double r = viewedObjectSphere().radius;
    if (r == 0) return;
    Ref<VXKMV_View> v = view();
    const double w = v ? v->bounds().size.width : 0, h = v ? v->bounds().size.height : 0;
    // A larger magnification shows more of the scene. With radius 5 and originals of 10 the upper
    // limit is 10, so factor 1.25 sets 8 while 0.8 would need 12.5 and is refused.
    const double hi = std::max({2 * r, originalMagX_, originalMagY_});
    if (mx >= hi || my >= hi) {
        // At a limit the camera stays unchanged, but a factor leading back into the range is kept,
        // so the zoom cannot get stuck there.
        if (z > zf) zoomFactor_ = z;
        return;
    }
    // The 1.0 prevents a division by zero for an empty view.
    const double lo = std::min({originalMagX_, originalMagY_, r * 0.1 * std::min(w, h) / std::max({w, h, 1.0})});
    if (mx <= lo || my <= lo) {
        if (z < zf) zoomFactor_ = z;
        return;
    }
    camera->setXMag(mx);
    camera->setYMag(my);
    zoomFactor_ = z;
}

void VXKMV_CameraControlEventHandler::zoomBy(float delta, bool animate) {
    _switchToFreeViewCamera();
    Ref<VXKMV_Node> pov = pointOfView();
    if (!pov) return;
    // A positive delta moves forward: 0.5 moves the camera 50 units along its own negative z axis.
    // The zoom factor is not involved.
    const TVXMatrix4x4 moved = then(translationMatrix({0, 0, -100.0 * delta}), pov->transform());
    if (!animate) {
        pov->setTransform(moved);
        return;
    }
    VXKMV_Transaction::begin();
    VXKMV_Transaction::setAnimationDuration(0.3);
    pov->setTransform(moved);
    VXKMV_Transaction::commit();
}

bool VXKMV_CameraControlEventHandler::magnifyWithEvent(KsEvent* event) {
    _stopInertiaIfNeeded();
    // The switch must come before zoomFactor_ is read, because it resets the factor to 1. With an
    // old factor of 3, a pinch of 0.1 on a new copy would otherwise ask for 3.3 instead of 1.1.
    _switchToFreeViewCamera();
    SilentTransaction transaction;
    setZoomFactor(zoomFactor_ * (1 + event->magnification()));
    return true;
}

// --- inertia -------------------------------------------------------------------------------------

void VXKMV_CameraControlEventHandler::_didDragTo(DyPoint p) {
    const double now = KsClock::absoluteTime();
    // The lower bound stops events close together from dividing by almost nothing: 5 points within
    // a millisecond count as 300 points per second, not 5000.
    const double dt = std::max(now - lastDragTime_, kStep);
    inertiaVelocity_ = {(p.x - lastDragLocation_.x) / dt, (p.y - lastDragLocation_.y) / dt};
    lastDragLocation_ = p;
    lastDragTime_ = now;
}

void VXKMV_CameraControlEventHandler::endDragging() {
    // A pointer held still for more than 0.05 seconds before the release leaves no coasting.
    // Faster releases are capped at 10000 points per second with their direction kept.
    if (KsClock::absoluteTime() - lastDragTime_ > 0.05) inertiaVelocity_ = {0, 0};
    const double length = std::hypot(inertiaVelocity_.x, inertiaVelocity_.y);
    if (length > 10000) inertiaVelocity_ = {inertiaVelocity_.x * 10000 / length, inertiaVelocity_.y * 10000 / length};
    endDraggingWithVelocity(inertiaVelocity_);
}

void VXKMV_CameraControlEventHandler::endDraggingWithVelocity(DyPoint v) {
    if (!inertia_ || (std::fabs(v.x) < 0.1 && std::fabs(v.y) < 0.1)) return;
    // From here on the velocity is in points per step of a 60th of a second: 600 points per second
    // becomes 10.
    inertiaVelocity_ = {v.x / 60, v.y / 60};
    // Without friction the speed does not decay, so each part is held to 20 points per step.
    if (friction_ == 0) {
        inertiaVelocity_.x = std::clamp(inertiaVelocity_.x, -20.0, 20.0);
        inertiaVelocity_.y = std::clamp(inertiaVelocity_.y, -20.0, 20.0);
    }
    inertiaRunning_ = true;
    lastSimulationTime_ = KsClock::absoluteTime();
    if (Ref<VXKMV_View> view = this->view()) view->_startRepetitiveDisplay();
}

void VXKMV_CameraControlEventHandler::_onInertiaTimer() {
    const double now = KsClock::absoluteTime();
    // Only whole steps are simulated and the rest carries over, so the speed does not depend on
    // the frame rate: after 0.04 seconds, 2 steps run and about 0.007 seconds remain for the next
    // draw.
    const auto n = int64_t((now - lastSimulationTime_) * 60);
    lastSimulationTime_ += double(n) / 60;
    for (int64_t i = 0; i < n; ++i) {
        if (friction_ != 0)
            inertiaVelocity_ = {inertiaVelocity_.x * (1 - friction_), inertiaVelocity_.y * (1 - friction_)};
        // Friction is applied before the step is added. Starting at 10 with friction 0.05, the
        // steps are 9.5, 9.025 and so on, adding up to nearly 190 points, or about 34 degrees.
        totalDragWithInertia_ = {totalDragWithInertia_.x + inertiaVelocity_.x,
                                 totalDragWithInertia_.y + inertiaVelocity_.y};
    }
    {
        SilentTransaction transaction;
        _rotateWithDrag(totalDragWithInertia_, mode_, stickyMove_ ? cameraStickyAxis_ : 0);
    }
    // This corresponds to a speed of about 0.03 points per step, too slow to see; without such a
    // limit the decay would never reach zero and redrawing would go on.
    if (inertiaVelocity_.x * inertiaVelocity_.x + inertiaVelocity_.y * inertiaVelocity_.y < 0.001)
        _stopInertiaIfNeeded();
}

void VXKMV_CameraControlEventHandler::viewWillDraw() {
    if (inertiaRunning_) _onInertiaTimer();
}
