#pragma once
// A macro patch that draws its subpatches turned by an orientation the user changes by dragging
// the mouse over the view, as with a virtual trackball: a left-button press starts a drag, moving
// turns the scene about the axis perpendicular to the drag, and on release the scene keeps
// spinning when inertia is on, slowed down by friction. The orientation is updated in the
// evaluation phase (reading the mouse from the frame arguments) and applied to the model-view
// matrix, about an origin, around the drawing of the subpatches.
//
// The sensitivity, inertia and friction are set from an inspector's thread while the patch runs,
// so they are atomics that the next evaluation reads; the notification of a change waits for the
// frame through the graph lock a host installs.
#include <atomic>

#include "graph/VXMath.h"
#include "platform/Ks/core/KsGeometry.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXTrackBall : public VXPatch {
    VX_PATCH_CLASS(VXTrackBall, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXTrackBallUI");
        c.allowsSubpatches(true);
        c.executionMode(kVXExecutionModeConsumer);
        c.optimizedExecution(true);
        c.safe();
        c.port("inputTrack", &VXTrackBall::inputTrack);
        c.port("inputResetSignal", &VXTrackBall::inputResetSignal);
        c.port("inputOriginX", &VXTrackBall::inputOriginX);
        c.port("inputOriginY", &VXTrackBall::inputOriginY);
        c.port("inputOriginZ", &VXTrackBall::inputOriginZ);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void enable(VXContext* context) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void updateTimebase(int32_t timebase) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    float sensibility() const { return _sensibility.load(); }
    float inertia() const { return _inertia.load(); }
    float friction() const { return _friction.load(); }
    // A negative value becomes 0; a new value posts the state-updated notification.
    void setSensibility(float value);
    void setInertia(float value);
    void setFriction(float value);

    // The point of the virtual sphere under the normalised mouse location (u, v) in a view of
    // `bounds`.
    static VXVector spherePoint(double u, double v, const DyRect& bounds, float sensibility);
    const VXQuaternion& orientation() const { return _orientation; }
    float rotationSpeed() const { return _rotationSpeed; }
    // The clock of the evaluations (host seconds); tests install their own, null restores it.
    static void setHostClockForTesting(double (*clock)());

    VXBooleanPort* inputTrack = nullptr;
    VXBooleanPort* inputResetSignal = nullptr;
    VXNumberPort *inputOriginX = nullptr, *inputOriginY = nullptr, *inputOriginZ = nullptr;

private:
    // Multiplies the current OpenGL matrix by the orientation's matrix (made again from the
    // orientation when `remake`), about the origin; the context is locked.
    void applyRotation(bool remake);
    bool storeSetting(std::atomic<float>& field, float value);

    std::atomic<float> _sensibility{0.5f};
    std::atomic<float> _inertia{0};
    std::atomic<float> _friction{0.1f};
    bool _lastResetSignal = false;
    bool _tracking = false;
    bool _wasTracking = false;
    VXVector _start{0, 0, 0};
    VXVector _last{0, 0, 0};
    VXQuaternion _orientation{0, 0, 0, 1};
    VXQuaternion _saveOrientation{0, 0, 0, 1};
    float _rotationSpeed = 0;
    VXVector _rotationAxis{0, 0, 0};
    double _lastTime = 0;
    double _moveTime = 0;
    VXMatrix _modelview{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    // The time base last asked for, applied again when the inertia changes.
    int32_t requestedTimebase_ = kVXTimebaseParent;
};
