/*
 * Turns mouse drags into an orientation and draws the subpatches under it. nextExecutionTime()
 * does the thinking: it reads the clock, the settings and the mouse, updates _orientation by drag
 * or by spin, and rebuilds _modelview from it. execute() only applies that stored matrix, so a
 * frame must be evaluated before it is drawn. Both put the turned matrix into OpenGL and into the
 * context's own copy, run the subpatches, then restore the two. The setters touch only atomics
 * until they hold the graph lock.
 */
#include "patches/values/gl/VXTrackBall.h"

#include <cmath>
#include <cstring>

#include "graph/VXHostTime.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRuntimeEvents.h"
#include "render/VXZGLContext.h"
#include "runtime/VXRuntimeEventKeys.h"

VX_REGISTER_PATCH_CLASS(VXTrackBall)

namespace {

// As a next execution time this means "no run needed", and it loses to any finite time in
// std::min.
constexpr double kInfinity = INFINITY;
std::atomic<double (*)()> hostClock{nullptr};

double now() {
    // Loaded once, so the test and the call use the same pointer even if another thread swaps the
    // clock in between.
    double (*clock)() = hostClock.load();
    return clock ? clock() : VXHostTime();
}

ZGLContextObj platformContext(VXContext* context) {
    auto* gl = ksCast<VXOpenGLContext>(context);
    return gl && gl->openGLContext() ? gl->openGLContext()->ZGLContext() : nullptr;
}

// q(axis, angle) × q
VXQuaternion turned(const VXVector& axis, double degrees, const VXQuaternion& q) {
    // Quaternion products do not commute, so the new turn has to stay the first operand. The
    // result is built in a separate variable, which lets callers assign it back to the quaternion
    // they passed in.
    VXQuaternion r, out;
    VXQuaternion_SetFromRotationAxisAndAngle(&r, &axis, degrees);
    VXQuaternion_Multiply(&r, &q, &out);
    return out;
}

}  // namespace

void VXTrackBall::setHostClockForTesting(double (*clock)()) { hostClock.store(clock); }

bool VXTrackBall::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputTrack->setBooleanValue(true);
    return true;
}

bool VXTrackBall::setup(VXContext* context) {
    // With the remembered signal false, a reset input that is already true counts as a fresh edge
    // at the first evaluation.
    _lastResetSignal = false;
    if (!ksCast<VXOpenGLContext>(context)) return false;
    return VXPatch::setup(context);
}

void VXTrackBall::enable(VXContext* context) {
    VXPatch::enable(context);
    // Zero marks "no earlier evaluation" and makes the next dt 0, so time spent disabled adds
    // nothing to the spin.
    _lastTime = 0;
    _tracking = _wasTracking = false;
    VXQuaternion_Clear(&_orientation);
    _rotationSpeed = 0;
}

// Centres the location, scales it and measures both axes in view widths. The radius is half the
// shorter side in that unit. In an 800×400 view with sensibility 0.5, a = 2 and r = 0.25: location
// (0.6, 0.5) gives x = 0.1, y = 0 and z = sqrt(0.0625 - 0.01), about 0.229.
VXVector VXTrackBall::spherePoint(double u, double v, const DyRect& bounds, float sensibility) {
    const float a = float(bounds.size.width / bounds.size.height);
    const double r = a > 1 ? 0.5 / a : 0.5;
    const double s = 2.0 * sensibility;
    const double x = (u - 0.5) * s, y = ((v - 0.5) * s) / a;
    const float r2 = float(r * r);
    const double d = x * x + y * y;
    // Outside the sphere z is 0 and x and y are not pulled back to the rim, so the vector may be
    // longer than r. Users of the point must divide by its length.
    return {x, y, d <= r2 ? std::sqrt(r2 - d) : 0.0};
}

void VXTrackBall::applyRotation(bool remake) {
    const float ox = float(inputOriginX->doubleValue()), oy = float(inputOriginY->doubleValue()),
                oz = float(inputOriginZ->doubleValue());
    if (remake) VXQuaternion_GetMatrix(&_orientation, &_modelview);
    // OpenGL applies the last multiplied matrix to the vertices first: they move by minus the
    // origin, turn, then move back. At a zero origin both moves would be identities and are left
    // out.
    if (ox != 0 || oy != 0 || oz != 0) {
        glTranslatef(ox, oy, oz);
        glMultMatrixd(_modelview.m);
        glTranslatef(-ox, -oy, -oz);
    } else {
        glMultMatrixd(_modelview.m);
    }
}

// Gives back `time` while something moves, otherwise whatever the subpatches ask for, and 0
// without an OpenGL context. The order matters: reset, then mouse events, then drag or spin, then
// the matrix, then the subpatches.
double VXTrackBall::nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) {
    ZGLContextObj platform = platformContext(context);
    if (!platform) return 0;
    auto* gl = ksCast<VXOpenGLContext>(context);
    const double t = now();
    // Read once, so the whole evaluation works with one set of values even if an inspector stores
    // new ones meanwhile.
    const float sensibility = _sensibility.load(), inertia = _inertia.load(), friction = _friction.load();

    const bool reset = inputResetSignal->booleanValue();
    // Acts on the rising edge only: a signal held true resets once, not at every frame.
    if (reset && !_lastResetSignal) {
        VXQuaternion_Clear(&_orientation);
        _rotationSpeed = 0;
    }
    _lastResetSignal = reset;

    const bool track = inputTrack->booleanValue();
    KsEvent* event = VXRuntimeEventFromArguments(arguments);
    const std::optional<DyPoint> location = VXRuntimeMouseLocationFromArguments(arguments);
    if (track && event) {
        // A press needs a location to start from; a release does not, so a drag can end with the
        // mouse location missing.
        if (event->type() == kVXEventLeftMouseDown && location)
            _tracking = true;
        else if (event->type() == kVXEventLeftMouseUp)
            _tracking = false;
    }
    const float dt = _lastTime != 0 ? float(t - _lastTime) : 0;
    _lastTime = t;
    // Without a location the previous point stands in, which the drag code below then sees as a
    // mouse at rest.
    const VXVector p = location && track ? spherePoint(location->x, location->y, gl->bounds(), sensibility) : _last;
    // First evaluation of a drag. The start point and orientation are frozen here, and each later
    // step is calculated from them instead of from the previous step, so rounding errors do not
    // pile up.
    if (_tracking && !_wasTracking) {
        _start = _last = p;
        _saveOrientation = _orientation;
        _rotationSpeed = 0;
    }
    _wasTracking = _tracking;

    if (_tracking && track) {
        if (p.x == _last.x && p.y == _last.y) {
            // A pause of more than a quarter second before release leaves no spin.
            if (t > _moveTime + 0.25) {
                // Restarts the drag from the resting point. The start point and saved orientation
                // must change together, as the next move turns the saved orientation by the angle
                // from _start; changing one alone would make the scene jump.
                _start = p;
                _saveOrientation = _orientation;
                _rotationSpeed = 0;
            }
        } else if (!(std::abs(p.x - _start.x) <= 0.001 && std::abs(p.y - _start.y) <= 0.001)) {
            // The cross product is perpendicular to both sphere points and so gives the axis.
            // Moves within 0.001 of the start on both axes never get here, since their product is
            // too short for a steady axis.
            VXVector c;
            VXVector_CrossProduct(&_start, &p, &c);
            const double length = VXVector_Length(&c);
            // atan2 of sine and cosine stays accurate near 0 and 180 degrees, where acos would
            // not. A zero-length point makes the values non-finite or the length 0, and the test
            // below drops them.
            const double k = 1 / (VXVector_Length(&_start) * VXVector_Length(&p));
            const double theta = std::atan2(length * k, VXVector_DotProduct(&_start, &p) * k);
            // In degrees. At sensibility 0.5 the factor 2 × 0.5 is 1, so points 30 degrees apart
            // on the sphere turn the scene by 30 degrees.
            const float angle = float(theta * 180 / M_PI * 2 * sensibility);
            // Opposite points on the rim (or a degenerate view) name no axis: nothing turns.
            if (length > 0 && std::isfinite(length) && std::isfinite(angle)) {
                const VXVector axis{c.x / length, c.y / length, c.z / length};
                _orientation = turned(axis, angle, _saveOrientation);
                _rotationAxis = axis;
                _rotationSpeed = dt != 0 ? angle / dt : 0;
                _moveTime = t;
            }
        }
    } else {
        // Friction takes off a fixed amount per second, whatever the speed. At friction 0.1 and dt
        // 0.02 the loss is 10: a speed of 600 becomes 590, and with inertia 1 this step turns 0.02
        // × 590 = 11.8 degrees. A speed at or below 0 counts as stopped and never spins backwards.
        _rotationSpeed = float(_rotationSpeed + dt * friction * -5000);
        if (_rotationSpeed > 0) {
            const double a = double(dt) * _rotationSpeed * inertia;
            if (a != 0) _orientation = turned(_rotationAxis, a, _orientation);
        }
    }
    // Has to follow the comparison with _last above; set earlier, every drag would look like a
    // pause.
    _last = p;

    double saved[16];
    ZGLLockContext(platform);
    glGetDoublev(GL_MODELVIEW_MATRIX, saved);
    glMatrixMode(GL_MODELVIEW);
    applyRotation(true);
    // Subpatches may read the matrix from the context instead of from OpenGL, so both must agree
    // before they are asked.
    glGetDoublev(GL_MODELVIEW_MATRIX, gl->matrices().modelView);
    ZGLUnlockContext(platform);

    // Still while nothing moves it: no drag, no spin left, no reset.
    const bool idle = (!track || !event) && !_tracking && _rotationSpeed <= 0 && !inputResetSignal->wasUpdated();
    double next = kInfinity;
    if (!idle) {
        next = time;
        invalidateDodForSubpatches();
    }
    // Asked while the turned matrix is in place, and with the context unlocked.
    next = std::min(next, nextExecutionTimeForSubpatches(context, time, arguments));

    ZGLLockContext(platform);
    // glLoadMatrixd writes to whichever matrix is current, and a subpatch may have left another
    // mode selected.
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(saved);
    std::memcpy(gl->matrices().modelView, saved, sizeof saved);
    ZGLUnlockContext(platform);
    return next;
}

bool VXTrackBall::execute(VXContext* context, double time, const KsDictionary& arguments) {
    ZGLContextObj platform = platformContext(context);
    if (!platform) return false;
    auto* gl = ksCast<VXOpenGLContext>(context);
    double saved[16];
    ZGLLockContext(platform);
    glGetDoublev(GL_MODELVIEW_MATRIX, saved);
    glMatrixMode(GL_MODELVIEW);
    // Uses the matrix the last evaluation made, so drawing shows the orientation that evaluation
    // settled on.
    applyRotation(false);
    glGetDoublev(GL_MODELVIEW_MATRIX, gl->matrices().modelView);
    ZGLUnlockContext(platform);

    const bool ok = executeSubpatches(time, arguments);

    // Restores before the result is looked at, so a failing subpatch does not leave its parent
    // with a turned matrix.
    ZGLLockContext(platform);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(saved);
    std::memcpy(gl->matrices().modelView, saved, sizeof saved);
    ZGLUnlockContext(platform);
    return ok && VXPatchCheckForGLError(this);
}

void VXTrackBall::updateTimebase(int32_t timebase) {
    // Keeps what the caller asked for, not what is passed on. A request for none becomes idle at
    // inertia 0.5, and setting the inertia back to 0 can then return to none.
    requestedTimebase_ = timebase;
    // With inertia the patch must be asked every frame, so that a spin can go on.
    VXPatch::updateTimebase(timebase == kVXTimebaseNone && _inertia.load() > 0 ? kVXTimebaseIdle : timebase);
}

// Tells whether the value changed. An equal value, or a negative one on a field already at 0,
// returns false and notifies nobody.
bool VXTrackBall::storeSetting(std::atomic<float>& field, float value) {
    if (value < 0) value = 0;
    if (field.load() == value) return false;
    field.store(value);
    // The notification marks the patch for execution: between frames only (a host's frames hold
    // the graph lock).
    GFGraphLockScope frame(this);
    stateUpdated();
    return true;
}

void VXTrackBall::setSensibility(float value) { storeSetting(_sensibility, value); }
void VXTrackBall::setFriction(float value) { storeSetting(_friction, value); }

void VXTrackBall::setInertia(float value) {
    if (!storeSetting(_inertia, value)) return;
    // The time base may create or remove ports: between frames only.
    GFGraphLockScope frame(this);
    updateTimebase(requestedTimebase_);
}

std::optional<KsDictionary> VXTrackBall::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    state->set("trackingSensibility", KsValue(double(_sensibility.load())));
    state->set("autorotationInertia", KsValue(double(_inertia.load())));
    state->set("autorotationFriction", KsValue(double(_friction.load())));
    return state;
}

bool VXTrackBall::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    // A key that is absent leaves its setting as it was. Values are stored even if the base class
    // reported failure, and `ok` still passes that failure on.
    if (std::optional<double> v = state.findDouble("trackingSensibility")) _sensibility.store(float(*v));
    if (std::optional<double> v = state.findDouble("autorotationFriction")) _friction.store(float(*v));
    if (std::optional<double> v = state.findDouble("autorotationInertia")) {
        // Stored before the call below, because updateTimebase() reads the inertia to choose the
        // time base.
        _inertia.store(float(*v));
        updateTimebase(requestedTimebase_);
    }
    return ok;
}
