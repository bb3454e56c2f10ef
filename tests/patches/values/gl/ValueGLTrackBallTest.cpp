#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "patches/values/gl/VXTrackBall.h"
#include "render/VXRuntimeEvents.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/interaction/InteractionTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"

// Records the model-view matrix it draws under, as OpenGL has it and as the context's record
// has it.
class TBProbe : public VXPatch {
    VX_PATCH_CLASS(TBProbe, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.executionMode(kVXExecutionModeConsumer); }
    bool execute(VXContext* context, double, const KsDictionary&) override {
        auto* gl = ksCast<VXOpenGLContext>(context);
        ZGLContextObj c = gl->openGLContext()->ZGLContext();
        ZGLLockContext(c);
        glGetDoublev(GL_MODELVIEW_MATRIX, seen);
        ZGLUnlockContext(c);
        std::memcpy(recorded, gl->matrices().modelView, sizeof recorded);
        return true;
    }
    double seen[16] = {}, recorded[16] = {};
};
VX_REGISTER_PATCH_CLASS(TBProbe)

namespace {

using vxtest::frameArguments;
using vxtest::mouseEvent;

double gClock = 100;
double fakeClock() { return gClock; }

std::array<double, 16> product(const double a[16], const double b[16]) {
    std::array<double, 16> c{};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k) c[4 * j + i] += a[4 * k + i] * b[4 * j + k];
    return c;
}

VXQuaternion about(double x, double y, double z, double degrees) {
    VXQuaternion q;
    const VXVector axis{x, y, z};
    VXQuaternion_SetFromRotationAxisAndAngle(&q, &axis, degrees);
    return q;
}

::testing::AssertionResult sameRotation(const VXQuaternion& got, const VXQuaternion& want, double tolerance = 1e-5) {
    const double d = std::abs(VXQuaternion_Dot(&got, &want));  // q and -q are one rotation
    if (std::abs(d - 1) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ", " << got.w
                                         << ") is not (" << want.x << ", " << want.y << ", " << want.z << ", " << want.w
                                         << ")";
}

// A trackball holding a probe, rendered in a square view; each frame advances the fake clock.
class ValueGLTrackBall : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        static std::once_flag once;
        std::call_once(once, [] { VXPatchRegistry::patchManager()->registerNodeWithClass(TBProbe::staticClass()); });
        VXTrackBall::setHostClockForTesting(fakeClock);
        ball = scene.add<VXTrackBall>();
        probe = scene.add<TBProbe>(ball);
        ASSERT_TRUE(frame(0.5, 0.5));
        std::memcpy(rest, probe->seen, sizeof rest);
    }
    void TearDown() override { VXTrackBall::setHostClockForTesting(nullptr); }
    bool frame(double u, double v, int32_t event = 0, double dt = 0.1) {
        gClock += dt;
        time_ += 1.0 / 60;
        const KsDictionary arguments = frameArguments(u, v, event ? mouseEvent(event) : nullptr);
        return scene.render(time_, &arguments);
    }
    bool drag(double u0, double v0, double u1, double v1) {
        return frame(u0, v0, kVXEventLeftMouseDown) && frame(u1, v1, kVXEventLeftMouseDragged);
    }
    // The root's evaluation of a frame (then rendered): the time it asks to run again at.
    double evaluate(double u, double v, int32_t event = 0, double dt = 0.1) {
        gClock += dt;
        time_ += 1.0 / 60;
        const KsDictionary arguments = frameArguments(u, v, event ? mouseEvent(event) : nullptr);
        const double next = scene.root->nextExecutionTime(time_, arguments);
        EXPECT_TRUE(scene.render(time_, &arguments));
        return next;
    }
    // The probe draws under the rest matrix turned by the orientation.
    void expectDrawnUnder(const VXQuaternion& q) {
        VXMatrix r;
        VXQuaternion_GetMatrix(&q, &r);
        const std::array<double, 16> want = product(rest, r.m);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(probe->seen[i], want[size_t(i)], 1e-5) << i;
            EXPECT_EQ(probe->recorded[i], probe->seen[i]) << i;
        }
    }

    vxtest::VisualScene scene{32, 32};
    VXTrackBall* ball = nullptr;
    TBProbe* probe = nullptr;
    double rest[16] = {};
    double time_ = 0;
};

TEST_F(ValueGLTrackBall, SpherePointsFollowTheViewsAspectAndTheRim) {
    struct Case {
        double u, v, w, h;
        float sensibility;
        VXVector want;
    };
    const double z = std::sqrt(0.25 - 0.0625);
    const Case cases[] = {
        {0.25, 0.5, 2, 2, 0.5f, {-0.25, 0, z}},
        {0.75, 0.5, 2, 2, 0.5f, {0.25, 0, z}},
        {0.5, 0.5, 2, 2, 0.5f, {0, 0, 0.5}},
        {1.0, 0.5, 2, 2, 0.5f, {0.5, 0, 0}},                                               // on the rim
        {0.9, 0.9, 2, 2, 0.5f, {0.4, 0.4, 0}},                                             // outside the disc
        {0.5, 0.75, 2, 1, 0.5f, {0, 0.125, std::sqrt(double(float(0.0625)) - 0.015625)}},  // twice as wide: r = 0.25
        {0.75, 0.5, 2, 2, 1.0f, {0.5, 0, 0}},  // a higher sensitivity reaches the rim sooner
    };
    for (const Case& c : cases) {
        const VXVector p = VXTrackBall::spherePoint(c.u, c.v, DyRectMake(-1, -c.h / 2, c.w, c.h), c.sensibility);
        EXPECT_NEAR(p.x, c.want.x, 1e-6) << c.u << ", " << c.v;
        EXPECT_NEAR(p.y, c.want.y, 1e-6) << c.u << ", " << c.v;
        EXPECT_NEAR(p.z, c.want.z, 1e-6) << c.u << ", " << c.v;
    }
}

TEST_F(ValueGLTrackBall, AHalfViewDragTurnsTheSceneSixtyDegreesAboutY) {
    ASSERT_TRUE(drag(0.25, 0.5, 0.75, 0.5));
    EXPECT_TRUE(sameRotation(ball->orientation(), about(0, 1, 0, 60)));
    expectDrawnUnder(about(0, 1, 0, 60));
    EXPECT_NEAR(ball->rotationSpeed(), 600, 1e-2) << "60 degrees in 0.1 s";
    // A vertical drag from there turns about -x on top of it.
    ASSERT_TRUE(frame(0.75, 0.5, kVXEventLeftMouseUp));
    ASSERT_TRUE(drag(0.5, 0.25, 0.5, 0.75));
    VXQuaternion both, x = about(-1, 0, 0, 60), y = about(0, 1, 0, 60);
    VXQuaternion_Multiply(&x, &y, &both);
    EXPECT_TRUE(sameRotation(ball->orientation(), both));
    expectDrawnUnder(both);
    // Opposite points of the rim name no axis: the drag turns nothing (and leaves no NaN behind).
    ASSERT_TRUE(frame(0.5, 0.75, kVXEventLeftMouseUp));
    ASSERT_TRUE(drag(0, 0.5, 1, 0.5));
    EXPECT_TRUE(sameRotation(ball->orientation(), both));
    ASSERT_TRUE(frame(0.75, 0.5));
    EXPECT_TRUE(std::isfinite(ball->orientation().w));
}

TEST_F(ValueGLTrackBall, AfterReleaseInertiaSpinsOnAndFrictionSlowsItDown) {
    struct Case {
        float inertia, friction;
        double spun;  // degrees turned in the two frames after release
        float speed;  // degrees per second after them
    };
    // Release at the drag's point comes 0.1 s after the move: 600 °/s, lowered by 5000 × friction
    // each second (0.1 s frames), turned by dt × speed × inertia while above 0.
    const Case cases[] = {
        {0, 0.1f, 0, 500}, {1, 0.1f, 0.1 * 550 + 0.1 * 500, 500}, {1, 0, 120, 600}, {0.5f, 0, 60, 600},
        {1, 2, 0, -1400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "inertia " << c.inertia << ", friction " << c.friction);
        ball->setInertia(c.inertia);
        ball->setFriction(c.friction);
        ball->inputResetSignal->setBooleanValue(true);
        ASSERT_TRUE(frame(0.5, 0.5));
        ball->inputResetSignal->setBooleanValue(false);
        ASSERT_TRUE(drag(0.25, 0.5, 0.75, 0.5));
        ASSERT_TRUE(frame(0.75, 0.5, kVXEventLeftMouseUp));
        ASSERT_TRUE(frame(0.75, 0.5));
        EXPECT_TRUE(sameRotation(ball->orientation(), about(0, 1, 0, 60 + c.spun), 1e-4));
        EXPECT_NEAR(ball->rotationSpeed(), c.speed, 0.05);
    }
}

TEST_F(ValueGLTrackBall, ARestBeforeReleaseLeavesNoSpinAndTrackingOffStopsFollowing) {
    ball->setInertia(1);
    ball->setFriction(0);
    ASSERT_TRUE(drag(0.25, 0.5, 0.75, 0.5));
    ASSERT_TRUE(frame(0.75, 0.5, 0, 0.3));  // resting 0.3 s on the point
    ASSERT_TRUE(frame(0.75, 0.5, kVXEventLeftMouseUp));
    ASSERT_TRUE(frame(0.75, 0.5));
    EXPECT_TRUE(sameRotation(ball->orientation(), about(0, 1, 0, 60)));
    EXPECT_EQ(ball->rotationSpeed(), 0);

    // Tracking turned off mid-drag: the mouse is no longer followed but the spin goes on.
    ball->inputResetSignal->setBooleanValue(true);
    ASSERT_TRUE(frame(0.5, 0.5));
    ball->inputResetSignal->setBooleanValue(false);
    ASSERT_TRUE(drag(0.25, 0.5, 0.75, 0.5));
    ball->inputTrack->setBooleanValue(false);
    ASSERT_TRUE(frame(0.25, 0.9));
    EXPECT_TRUE(sameRotation(ball->orientation(), about(0, 1, 0, 120)));
    ASSERT_TRUE(frame(0.1, 0.1));
    EXPECT_TRUE(sameRotation(ball->orientation(), about(0, 1, 0, 180)));
}

TEST_F(ValueGLTrackBall, TheResetActsOnTurningOnAndTheOriginIsTheCentreOfRotation) {
    ASSERT_TRUE(drag(0.25, 0.5, 0.75, 0.5));
    ASSERT_TRUE(frame(0.75, 0.5, kVXEventLeftMouseUp));
    ball->inputResetSignal->setBooleanValue(true);
    ASSERT_TRUE(frame(0.5, 0.5));
    EXPECT_TRUE(sameRotation(ball->orientation(), {0, 0, 0, 1}));
    // Held on, it no longer holds the orientation at rest.
    ASSERT_TRUE(drag(0.25, 0.5, 0.75, 0.5));
    EXPECT_TRUE(sameRotation(ball->orientation(), about(0, 1, 0, 60)));

    // About another origin: the origin stays where it is.
    ball->inputOriginX->setDoubleValue(0.5);
    ball->inputOriginZ->setDoubleValue(-0.25);
    ASSERT_TRUE(frame(0.75, 0.5));
    VXMatrix r;
    VXQuaternion_GetMatrix(&ball->orientation(), &r);
    const double o[4] = {0.5, 0, -0.25, 1};
    double moved[4] = {}, kept[4] = {};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) {
            moved[i] += probe->seen[4 * k + i] * o[k];
            kept[i] += rest[4 * k + i] * o[k];
        }
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(moved[i], kept[i], 1e-5) << i;
    const double off[4] = {0, 0, 0, 1};
    double seen0[4] = {}, rest0[4] = {};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) {
            seen0[i] += probe->seen[4 * k + i] * off[k];
            rest0[i] += rest[4 * k + i] * off[k];
        }
    EXPECT_GT(std::abs(seen0[0] - rest0[0]) + std::abs(seen0[2] - rest0[2]), 0.1) << "the model origin moves";
}

TEST_F(ValueGLTrackBall, IdlesOnceNothingMovesItEvenWithoutFriction) {
    ball->setFriction(0);
    ASSERT_TRUE(frame(0.5, 0.5));
    EXPECT_EQ(evaluate(0.5, 0.5), INFINITY) << "speed 0 is still";
    EXPECT_EQ(evaluate(0.5, 0.5, kVXEventMouseMoved), time_) << "an event may start a drag";
    EXPECT_EQ(evaluate(0.5, 0.5), INFINITY);
    // A spin keeps it busy; spinning down to 0 ends it.
    ball->setInertia(1);
    ball->setFriction(0.1f);
    ASSERT_TRUE(drag(0.25, 0.5, 0.75, 0.5));
    ASSERT_TRUE(frame(0.75, 0.5, kVXEventLeftMouseUp));
    EXPECT_EQ(evaluate(0.75, 0.5), time_);
    EXPECT_EQ(evaluate(0.75, 0.5, 0, 2), INFINITY) << "1000 degrees a second of friction in 2 s";
}

TEST_F(ValueGLTrackBall, InertiaMakesTheTimeBaseIdleSoTheSpinIsAskedEveryFrame) {
    // The probe answers no time base of its own: the trackball has none either.
    EXPECT_EQ(ball->timebase(), kVXTimebaseNone);
    ball->setInertia(0.5f);
    EXPECT_EQ(ball->timebase(), kVXTimebaseIdle);
    ball->setInertia(0);
    EXPECT_EQ(ball->timebase(), kVXTimebaseNone);
    ball->setInertia(-3);
    EXPECT_EQ(ball->inertia(), 0) << "negative settings become 0";
    ball->setSensibility(-1);
    EXPECT_EQ(ball->sensibility(), 0);
}

TEST_F(ValueGLTrackBall, SettingsSaveThroughAFileAndTheOrientationDoesNot) {
    ball->setSensibility(0.75f);
    ball->setInertia(0.25f);
    ball->setFriction(0.3f);
    ball->inputOriginY->setDoubleValue(1.5);
    ball->inputTrack->setBooleanValue(false);
    Ref<VXPatch> loaded = vxtest::throughFile(scene.root.get());
    ASSERT_TRUE(loaded);
    VXTrackBall* back = nullptr;
    for (VXPatch* p : loaded->subpatches())
        if (auto* t = ksCast<VXTrackBall>(p)) back = t;
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sensibility(), 0.75f);
    EXPECT_EQ(back->inertia(), 0.25f);
    EXPECT_EQ(back->friction(), 0.3f);
    EXPECT_EQ(back->inputOriginY->doubleValue(), 1.5);
    EXPECT_FALSE(back->inputTrack->booleanValue());
    EXPECT_EQ(back->timebase(), kVXTimebaseIdle) << "a restored inertia sets the time base again";
    EXPECT_TRUE(sameRotation(back->orientation(), {0, 0, 0, 1}));
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(scene.root.get())));
}

// As a host does: its frames hold the graph lock, which the settings' notification waits for.
// Cases that run frames or draws on several threads, which the thread sanitizer run selects.
using ValueGLTrackBallThreads = ValueGLTrackBall;

TEST_F(ValueGLTrackBallThreads, SettingsChangeFromOtherThreadsWhileItRuns) {
    std::recursive_mutex frames;
    scene.root->setLock(&frames);
    std::atomic<bool> done{false};
    std::thread inspector([&] {
        for (int i = 0; !done.load(); ++i) {
            ball->setSensibility(0.5f + float(i % 2) * 0.25f);
            ball->setFriction(float(i % 3) * 0.1f);
        }
    });
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(frame(0.3 + 0.01 * i, 0.5, i == 0 ? int32_t(kVXEventLeftMouseDown) : 0));
    done.store(true);
    inspector.join();
    scene.root->setLock(nullptr);
    EXPECT_TRUE(std::isfinite(ball->orientation().w));
}

}  // namespace
