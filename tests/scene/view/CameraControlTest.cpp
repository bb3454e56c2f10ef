// The camera-control event handler driven by synthetic events on a view without a window: drags
// orbit or turn the free-view camera, scrolls slide it, pinches and the zoom factor change its
// field of view or magnification, and a released drag coasts with inertia on a test clock.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/KsApp/KsEvent.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/view/VXKMV_EventHandler.h"
#include "scene/view/VXKMV_View.h"
#include "tests/scene/SceneTestSupport.h"

using namespace vxtest;

namespace {

// The translation sits in elements 12 to 14, and the node's own x, y and z axes start at elements
// 0, 4 and 8.
TVXVector3 positionOf(const TVXMatrix4x4& m) { return {m.m[12], m.m[13], m.m[14]}; }
// The camera's line of sight (its −z axis) in world space.
TVXVector3 frontOf(const TVXMatrix4x4& m) { return {-m.m[8], -m.m[9], -m.m[10]}; }
TVXVector3 minus(TVXVector3 a, TVXVector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double length(TVXVector3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
// Gives radians. Rounding can push the cosine of parallel vectors slightly past 1, where acos
// would return NaN, hence the clamp. Both vectors must have a length other than zero.
double angleBetween(TVXVector3 a, TVXVector3 b) {
    return std::acos(std::clamp((a.x * b.x + a.y * b.y + a.z * b.z) / (length(a) * length(b)), -1.0, 1.0));
}

Ref<KsEvent> mouse(int32_t type, double x, double y, uint64_t flags = 0) {
    return KsEvent::makeMouse(type, DyPoint{x, y}, flags);
}

// A cube of side `side` at the origin and a camera at z 10 looking at it, in a 400 × 300 view.
struct Stage {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<VXKMV_Node> eye = named("eye");
    Ref<VXKMV_Camera> camera = VXKMV_Camera::camera();
    Ref<VXKMV_View> view = VXKMV_View::make(DyRect{{0, 0}, {400, 300}});
    Ref<VXKMV_CameraControlEventHandler> handler = makeRef<VXKMV_CameraControlEventHandler>();

    // The default cube of side 2 has a bounding sphere of radius √3, which the scroll test relies
    // on. Tests of orthographic zoom pass a larger side and get magnifications of 10 in both
    // directions.
    explicit Stage(double side = 2, bool orthographic = false) {
        Ref<VXKMV_Node> cube = named("cube");
        cube->setGeometry(boxGeometry(side, side, side).get());
        camera->setYFov(60);
        camera->setZNear(1);
        camera->setZFar(100);
        if (orthographic) {
            camera->setUsesOrthographicProjection(true);
            camera->setXMag(10);
            camera->setYMag(10);
        }
        eye->setCamera(camera.get());
        eye->setPosition({0, 0, 10});
        scene->rootNode()->addChildNode(cube.get());
        scene->rootNode()->addChildNode(eye.get());
        view->setScene(scene.get());
        // The scene is applied and the work waiting on the main queue is done before the handler
        // is attached, so the handler starts from a settled view and its first gesture is the
        // test's own.
        VXKMV_Transaction::flush();
        KsDispatchQueue::drainMainForTesting();
        view->setEventHandler(handler.get());
    }
    Ref<VXKMV_Node> pov() { return view->pointOfView(); }
    // Presses at the centre of the view and moves once; dx and dy are measured from the press
    // point. The button is not released, so a test can send further drag events of the same
    // gesture.
    void drag(double dx, double dy, uint64_t flags = 0) {
        view->mouseDown(mouse(KsLeftMouseDown, 200, 150, flags).get());
        view->mouseDragged(mouse(KsLeftMouseDragged, 200 + dx, 150 + dy, flags).get());
    }
};

class CameraControl : public SceneTest {
protected:
    void SetUp() override {
        // The base fixture goes first here and last in TearDown, so the default is in force only
        // inside the flushed part of a test.
        SceneTest::SetUp();
        // Redraws come from a main-loop timer that these tests never run.
        KsUserDefaults::standard().setValue("VXKMV_DisableDisplayLink", KsValue(true));
    }
    void TearDown() override {
        // The defaults object is shared by the process; left in place, the key would also act on
        // views made by later tests.
        KsUserDefaults::standard().removeValue("VXKMV_DisableDisplayLink");
        SceneTest::TearDown();
    }
};

// Until a gesture arrives the view looks through the scene's own node. The first drag replaces it
// with a named copy owned by the handler, and from then on gestures move the copy only.
TEST_F(CameraControl, AFirstGestureMovesACopyOfThePointOfViewAndLeavesTheScenesCamera) {
    Stage s;
    ASSERT_EQ(s.pov().get(), s.eye.get());
    s.drag(100, 0);
    Ref<VXKMV_Node> free = s.pov();
    ASSERT_NE(free.get(), s.eye.get());
    EXPECT_EQ(free->name().value_or(""), "kKMVFreeViewCameraName");
    EXPECT_EQ(free.get(), s.handler->freeViewCamera().get());
    EXPECT_DOUBLE_EQ(positionOf(s.eye->transform()).z, 10) << "the scene's camera stays";
    // Another scene drops the free-view camera.
    s.view->setScene(VXKMV_Scene::scene().get());
    // The free-view camera belonged to the scene just replaced; after the flush the handler must
    // have let go of it.
    VXKMV_Transaction::flush();
    EXPECT_EQ(s.handler->freeViewCamera(), nullptr);
}

// A drag of 100 points gives 100 · π/1000 = 0.1π, or 18 degrees, in both modes. Orbiting moves the
// camera on a circle of radius 10 about the cube, while turning leaves it at (0, 0, 10) and swings
// its line of sight.
TEST_F(CameraControl, OrbitAndTurnDragsRotateByPiOverAThousandPerPoint) {
    // Orbit: around the cube's centre, keeping the distance, still looking at the centre.
    Stage orbit;
    orbit.drag(100, 0);
    const TVXMatrix4x4 o = orbit.pov()->transform();
    const TVXVector3 p = positionOf(o);
    EXPECT_NEAR(length(p), 10, 1e-9);
    EXPECT_NEAR(p.y, 0, 1e-9) << "a horizontal drag turns about the vertical";
    EXPECT_NEAR(angleBetween(p, {0, 0, 10}), 0.1 * M_PI, 1e-9);
    EXPECT_NEAR(angleBetween(frontOf(o), {-p.x, -p.y, -p.z}), 0, 1e-9);

    // Turn in place (command key): the position stays and the view turns the other way.
    Stage turn;
    turn.drag(100, 0, 0x100000);
    const TVXMatrix4x4 t = turn.pov()->transform();
    EXPECT_NEAR(length(minus(positionOf(t), {0, 0, 10})), 0, 1e-9);
    EXPECT_NEAR(angleBetween(frontOf(t), {0, 0, -1}), 0.1 * M_PI, 1e-9);
    // A negative product means that the two lines of sight lean to different sides of x = 0.
    EXPECT_LT(frontOf(t).x * frontOf(o).x, 0) << "opposite senses";
}

// With shift held, the larger part of the first move picks the axis, sign ignored: (5.7, 3.2) and
// (-8, 0) are horizontal and give axis 2, (0.4, 0.6) and (0, -3) are vertical and give axis 1.
TEST_F(CameraControl, ShiftDragsKeepToTheAxisTheirFirstMoveChose) {
    struct Case {
        DyPoint first;
        int32_t axis;
    };
    for (const Case& c : {Case{{5.7, 3.2}, 2}, Case{{0.4, 0.6}, 1}, Case{{-8, 0}, 2}, Case{{0, -3}, 1}}) {
        Stage s;
        s.drag(c.first.x, c.first.y, 0x20000);
        EXPECT_EQ(s.handler->cameraStickyAxis(), c.axis) << c.first.x << ", " << c.first.y;
        // The decided axis holds: a later move along the other one does nothing.
        const TVXMatrix4x4 before = s.pov()->transform();
        // Keeps the coordinate along the chosen direction and changes the other to 50, for example
        // (5.7, 3.2) to (5.7, 50). No permitted movement is left, so all 16 matrix elements must
        // stay as they were.
        const DyPoint along = c.axis == 2 ? DyPoint{c.first.x, 50} : DyPoint{50, c.first.y};
        s.view->mouseDragged(mouse(KsLeftMouseDragged, 200 + along.x, 150 + along.y, 0x20000).get());
        const TVXMatrix4x4 after = s.pov()->transform();
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(after.m[i], before.m[i], 1e-9) << i;
    }
}

TEST_F(CameraControl, ScrollsAndRollsMoveTheCameraInItsOwnFrame) {
    Stage s;
    // The coefficient is the distance moved per unit of scroll. The cube's sphere has radius √3,
    // half the diagonal of a cube of side 2, and a hundredth of that is about 0.0173.
    const double c = s.handler->_translationCoef();
    EXPECT_NEAR(c, std::sqrt(3.0) * 0.01, 1e-6) << "the cube's sphere is smaller than the depth range";
    Ref<KsEvent> scroll = KsEvent::make(KsScrollWheel);
    scroll->setDeltas(0, 1);
    s.view->scrollWheel(scroll.get());
    TVXVector3 p = positionOf(s.pov()->transform());
    EXPECT_NEAR(p.y, c, 1e-6);
    EXPECT_NEAR(p.z, 10, 1e-9);
    // With option the vertical scroll goes along the line of sight.
    scroll->setModifierFlags(0x80000);
    s.view->scrollWheel(scroll.get());
    p = positionOf(s.pov()->transform());
    // The same event is sent again with its delta of 1, so the camera moves from z 10 to 10 - c,
    // towards the cube.
    EXPECT_NEAR(p.z, 10 - c, 1e-6);

    Ref<KsEvent> rotate = KsEvent::make(KsEventTypeRotate);
    rotate->setRotation(90);
    s.view->rotateWithEvent(rotate.get());
    const TVXMatrix4x4 m = s.pov()->transform();
    // Elements 4 to 6 hold the up axis. After a roll of 90 degrees it lies along x; the absolute
    // value leaves the direction of the roll open.
    EXPECT_NEAR(std::fabs(m.m[4]), 1, 1e-6) << "the camera's up axis now lies along x";
    EXPECT_NEAR(m.m[5], 0, 1e-6);
}

TEST_F(CameraControl, PerspectiveZoomNarrowsTheFieldOfViewWithinLimits) {
    Stage s;
    EXPECT_DOUBLE_EQ(s.view->zoomFactor(), 1.0);
    s.view->setZoomFactor(2);
    Ref<VXKMV_Camera> c = s.pov()->camera();
    // The zoom divides the tangent of half the angle and not the angle: 2 · atan(tan 30° / 2) is
    // 32.204 degrees, where halving the field would give 30.
    EXPECT_NEAR(c->yFov(), 32.20422750397203, 1e-9);
    EXPECT_DOUBLE_EQ(s.view->zoomFactor(), 2);
    EXPECT_DOUBLE_EQ(s.camera->yFov(), 60) << "only the free-view camera zooms";
    // A factor that would bring the field to a degree or less is refused.
    s.view->setZoomFactor(200);
    // A factor of 200 would leave a field of about 0.33 degrees. The refused call changes neither
    // the factor nor the field.
    EXPECT_DOUBLE_EQ(s.view->zoomFactor(), 2);
    EXPECT_NEAR(c->yFov(), 32.20422750397203, 1e-9);
    // A pinch multiplies the factor by 1 + magnification.
    Ref<KsEvent> pinch = KsEvent::make(KsEventTypeMagnify);
    pinch->setMagnification(0.5);
    s.view->magnifyWithEvent(pinch.get());
    // The pinch works on the current factor, 2 · (1 + 0.5) = 3, and the field is worked out again
    // from the original 60 degrees, giving about 21.8.
    EXPECT_DOUBLE_EQ(s.view->zoomFactor(), 3);
    EXPECT_NEAR(c->yFov(), 2 * std::atan(std::tan(M_PI / 6) / 3) * 180 / M_PI, 1e-9);
}

TEST_F(CameraControl, OrthographicZoomDividesTheCapturedMagnificationByTheNewFactor) {
    // A sphere of radius 20 in a 400 × 300 view: magnifications must stay within (1.5, 40).
    Stage s(40 / std::sqrt(3.0), true);
    // The sphere's radius is half the cube's diagonal: 40/√3 · √3 / 2 = 20.
    ASSERT_NEAR(s.handler->viewedObjectSphere().radius, 20, 1e-9);
    struct Step {
        double factor, expectedFactor, expectedMag;
    };
    // The steps run on one stage, so each starts from the factor the last one left. The
    // magnification is the captured 10 divided by the new factor: 2 gives 5 and 3 gives 3.33.
    // Factor 10 would give 1, under the lower limit, and 0.2 would give 50, over the upper one, so
    // both leave 3 in force.
    for (const Step& step :
         {Step{2, 2, 5}, Step{3, 3, 10.0 / 3}, Step{10, 3, 10.0 / 3}, Step{0.2, 3, 10.0 / 3}, Step{1, 1, 10}}) {
        s.view->setZoomFactor(step.factor);
        Ref<VXKMV_Camera> c = s.pov()->camera();
        EXPECT_DOUBLE_EQ(s.view->zoomFactor(), step.expectedFactor) << step.factor;
        EXPECT_NEAR(c->xMag(), step.expectedMag, 1e-12) << step.factor;
        EXPECT_NEAR(c->yMag(), step.expectedMag, 1e-12) << step.factor;
    }
}

TEST_F(CameraControl, TravelZoomMovesAlongTheLineOfSight) {
    Stage s;
    s.handler->zoomBy(1);
    // One unit of travel zoom carries the camera 100 units along -z, from 10 to -90 and past the
    // cube. The position changes and the zoom factor does not.
    EXPECT_NEAR(positionOf(s.pov()->transform()).z, -90, 1e-9);
    EXPECT_DOUBLE_EQ(s.view->zoomFactor(), 1);
}

TEST_F(CameraControl, AReleasedDragCoastsAndSlowsDownByItsFriction) {
    KsTestClock clock(1000, 5000);
    Stage s;
    s.handler->setEnableInertia(true);
    s.view->mouseDown(mouse(KsLeftMouseDown, 200, 150).get());
    // The release is simulated with a given velocity in points per second; 600 divided by 60 steps
    // gives the 10 points per step checked below.
    s.handler->endDraggingWithVelocity({600, 0});
    ASSERT_TRUE(s.handler->wantsRedraw());
    EXPECT_DOUBLE_EQ(s.handler->inertiaVelocity().x, 10) << "points per step of 1/60 s";
    EXPECT_TRUE(s.view->isRepetitiveDisplayRunning());
    EXPECT_TRUE(s.view->_shouldRedraw());

    // 112 steps in one frame: still running; the 113th falls below the threshold.
    clock.advance(112.0 / 60 + 1e-9);
    // Drawing a frame is what moves the inertia on: all steps due since the last frame are made up
    // at once, even with a null context.
    s.view->_drawInZGLContext(nullptr);
    EXPECT_TRUE(s.handler->wantsRedraw());
    clock.advance(1.0 / 60 + 1e-9);
    s.view->_drawInZGLContext(nullptr);
    EXPECT_FALSE(s.handler->wantsRedraw());
    // Friction is applied before a step is added, so the sum starts at 9.5 and runs 9.5 + 9.025 +
    // ... over 113 terms of ratio 0.95. The step that falls below the threshold still counts
    // towards the total.
    const double total = 10 * 0.95 * (1 - std::pow(0.95, 113)) / 0.05;
    EXPECT_NEAR(s.handler->totalDrag().x, total, 1e-9);
    EXPECT_NEAR(total, 189.4, 0.05);
    // The camera is where a drag of that length puts it.
    EXPECT_NEAR(angleBetween(positionOf(s.pov()->transform()), {0, 0, 10}), total * M_PI / 1000, 1e-6)
        << "drags go through single floats";
}

TEST_F(CameraControl, WithoutFrictionInertiaKeepsAClampedStepUntilAnotherGesture) {
    KsTestClock clock(1000, 5000);
    Stage s;
    s.handler->setEnableInertia(true);
    s.handler->setFriction(0);
    s.view->mouseDown(mouse(KsLeftMouseDown, 200, 150).get());
    s.handler->endDraggingWithVelocity({6000, 0});
    // 6000 points per second would be 100 per step; the step is capped at 20.
    EXPECT_DOUBLE_EQ(s.handler->inertiaVelocity().x, 20);
    // Ten seconds are 600 steps. Without friction each keeps its full 20 points, which makes
    // 12000, and the coasting does not end by itself.
    clock.advance(10 + 1e-9);
    s.handler->viewWillDraw();
    EXPECT_TRUE(s.handler->wantsRedraw());
    EXPECT_NEAR(s.handler->totalDrag().x, 600 * 20, 1e-9);
    Ref<KsEvent> scroll = KsEvent::make(KsScrollWheel);
    // The event carries no deltas: the arrival of another gesture stops the coasting, not any
    // movement it asks for.
    s.view->scrollWheel(scroll.get());
    EXPECT_FALSE(s.handler->wantsRedraw());
}

TEST_F(CameraControl, OnlyAFreshDragStartsInertiaOnRelease) {
    struct Case {
        // Seconds between the last drag event and the release. The two cases lie on either side of
        // the age at which a drag's velocity is too old to use.
        double pause;
        bool coasts;
    };
    for (const Case& c : {Case{0.02, true}, Case{0.06, false}}) {
        KsTestClock clock(1000, 5000);
        Stage s;
        s.handler->setEnableInertia(true);
        s.view->mouseDown(mouse(KsLeftMouseDown, 200, 150).get());
        // The velocity comes from the last two drag events.
        clock.advance(0.1);
        s.view->mouseDragged(mouse(KsLeftMouseDragged, 215, 150).get());
        clock.advance(0.1);
        s.view->mouseDragged(mouse(KsLeftMouseDragged, 230, 150).get());
        // While the button is down the velocity is in points per second; after a release that
        // starts inertia it is in points per step.
        EXPECT_NEAR(s.handler->inertiaVelocity().x, 150, 1e-6) << "15 points in 0.1 s";
        clock.advance(c.pause);
        s.view->mouseUp(mouse(KsLeftMouseUp, 230, 150).get());
        EXPECT_EQ(s.handler->wantsRedraw(), c.coasts) << c.pause;
    }
}

// Setting a target turns the free-view camera only if there is one already. A first call without
// it must leave both the point of view and the scene's camera alone.
TEST_F(CameraControl, ATargetTurnsTheFreeCameraOnlyOnceItIsActive) {
    Stage s;
    s.handler->setAutomaticCameraTarget(false);
    s.handler->setCameraTarget({5, 0, 0});
    EXPECT_EQ(s.pov().get(), s.eye.get()) << "no free-view camera yet: nothing changes";
    EXPECT_NEAR(angleBetween(frontOf(s.eye->transform()), {0, 0, -1}), 0, 1e-12);
    // A move by nothing is enough to bring the free-view camera into being without changing its
    // place, so the second setCameraTarget() has something to turn.
    s.handler->translateByXYZ(0, 0, 0);
    s.handler->setCameraTarget({5, 0, 0});
    const TVXMatrix4x4 m = s.pov()->transform();
    // The camera is still at (0, 0, 10), so it must look along (5, 0, -10).
    EXPECT_NEAR(angleBetween(frontOf(m), minus({5, 0, 0}, positionOf(m))), 0, 1e-9);
}

}  // namespace
