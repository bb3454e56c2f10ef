/*
 * Moves a value between two inputs over a duration, repeating, mirroring or holding it, along a
 * curve. The curve comes either from an input port or, in custom mode, from control points in
 * times_ and values_, through which a cubic spline is laid. The two sources exclude each other,
 * and setCustomInterpolation switches between them. Edits of the points go through updateSpline,
 * because the spline holds its own copy. On execution, time becomes a position from 0 to 1, is
 * bent by the tension and is then looked up by valueAtTime. Saved states hold either the points or
 * the state of the curve port.
 */
#include "patches/values/time/VXInterpolation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "graph/GFException.h"
#include "graph/GFNodeClassDescription.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsKeyValueCoding.h"

VX_REGISTER_PATCH_CLASS(VXInterpolation)

namespace {

constexpr const char* kCustomKey = "customInterpolation";
constexpr const char* kPortKey = "inputInterpolation";

// NaN gives 0, so that no point of the curve is ever NaN.
double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// The curve input, made by the code while no custom curve is used, with the name, description and
// menu the class's attribute file gives its key.
VXInterpolationPort* createCurvePort(VXPatch* patch) {
    const GFNodeClassDescription* description = patch->nodeClassDescription();
    std::optional<KsDictionary> own =
        description ? description->attributesForInputPort(kPortKey, patch->identifier()) : std::nullopt;
    return ksCast<VXInterpolationPort>(
        patch->createInputWithPortClass(VXInterpolationPort::staticClass(), std::string(kPortKey), own));
}

// Resumes in the destructor, so an early return or an exception can't leave the patch paused.
struct PausedNotifications {
    explicit PausedNotifications(VXPatch* p) : patch(p) { patch->pauseNotifications(); }
    ~PausedNotifications() { patch->resumeNotifications(); }
    VXPatch* patch;
};

}  // namespace

// Builds a natural cubic spline: y2 receives the second derivative at each point, which is 0 at
// both ends. The x values must strictly increase, since their differences are divisors. Two points
// skip the loop and give a straight line. For the points (0, 0), (0.5, 1), (1, 0) the middle y2 is
// -12.
std::unique_ptr<VXSpline> SplineCreate(size_t n, const double* x, const double* y) {
    if (n < 2 || !x || !y) return nullptr;
    auto spline = std::make_unique<VXSpline>();
    spline->x.assign(x, x + n);
    spline->y.assign(y, y + n);
    std::vector<double>& y2 = spline->y2;
    y2.assign(n, 0);
    std::vector<double> u(n, 0);
    // Forward elimination of the tridiagonal system for the inner points; until the back
    // substitution, y2 and u hold its intermediate factors.
    for (size_t i = 1; i + 1 < n; ++i) {
        const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sig * y2[i - 1] + 2;
        y2[i] = (sig - 1) / p;
        u[i] = (6 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) /
                    (x[i + 1] - x[i - 1]) -
                sig * u[i - 1]) /
               p;
    }
    y2[n - 1] = 0;
    // The body sees k from n - 2 down to 0, as each value needs the finished one after it.
    for (size_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];
    return spline;
}

double VXSpline::valueAt(double t) {
    const int64_t n = int64_t(x.size());
    // The remembered interval is checked against the bounds and t before use; otherwise a
    // bisection starts over from the full range.
    if (!(lo >= 0 && hi < n && lo < hi && x[size_t(lo)] <= t && t <= x[size_t(hi)])) {
        lo = 0;
        hi = n - 1;
        while (hi - lo > 1) {
            const int64_t k = (lo + hi) / 2;
            if (x[size_t(k)] > t)
                hi = k;
            else
                lo = k;
        }
    }
    const size_t l = size_t(lo), h = size_t(hi);
    const double step = x[h] - x[l];
    if (step == 0) return 0;
    const double a = (x[h] - t) / step, b = (t - x[l]) / step;
    return a * y[l] + b * y[h] + ((a * a * a - a) * y2[l] + (b * b * b - b) * y2[h]) * step * step / 6;
}

void VXInterpolation::defineProperties() {
    // The static initializer runs once, so further instances don't add the property again.
    static const bool defined = [] {
        KsPropertyAccessor custom;
        custom.get = [](const KsObject& o) {
            return KsValue(static_cast<const VXInterpolation&>(o).customInterpolation());
        };
        custom.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXInterpolation&>(o).setCustomInterpolation(v.boolValue());
        };
        KsProperties<VXInterpolation>(VXInterpolation::staticClass()).add(kCustomKey, custom);
        return true;
    }();
    (void)defined;
}

bool VXInterpolation::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputValue1->setDoubleValue(0);
    inputValue2->setDoubleValue(1);
    inputDuration->setMinDoubleValue(0);
    inputDuration->setDoubleValue(1);
    inputTension->setMinDoubleValue(-1);
    inputTension->setMaxDoubleValue(1);
    inputTension->setDoubleValue(0);
    inputRepeat->setMaxIndexValue(3);
    inputRepeat->setIndexValue(1);
    port_ = createCurvePort(this);
    return port_ != nullptr;
}

// Looks up the curve at t, limited to 0 to 1. NaN is passed through before clamp01 could turn it
// into 0. With neither a port nor a spline the curve is the identity.
double VXInterpolation::valueAtTime(double t) {
    if (std::isnan(t)) return t;
    t = clamp01(t);
    if (port_) return port_->interpolate(t);
    if (spline_) return spline_->valueAt(t);
    return t;
}

void VXInterpolation::setCustomInterpolation(bool on) {
    if (on == customInterpolation()) return;
    PausedNotifications paused(this);
    if (on) {
        if (port_) {
            // The pointer is cleared before the input is deleted, so nothing called during the
            // deletion can reach the port through it.
            port_ = nullptr;
            deleteInputForKey(kPortKey);
        }
        // A custom curve starts as a straight line between two end points. These stay in place as
        // long as the mode is on; the insertion and removal code relies on them.
        times_ = {0, 1};
        values_ = {0, 1};
        times_.reserve(kMaxPoints);
        values_.reserve(kMaxPoints);
    } else {
        spline_.reset();
        times_.clear();
        values_.clear();
        port_ = createCurvePort(this);
    }
    updateSpline();
}

// Must follow each change of times_ or values_; otherwise valueAtTime keeps using the old points.
// With no points the spline is dropped.
void VXInterpolation::updateSpline() {
    spline_ = times_.empty() ? nullptr : SplineCreate(times_.size(), times_.data(), values_.data());
    stateUpdated();
}

void VXInterpolation::checkPoints(const char* selector) const {
    if (times_.empty()) GFThrowException(this, selector, KsGenericException, "There are no control points");
}

double VXInterpolation::timeForControlPoint(size_t index) const {
    if (index >= times_.size())
        GFThrowException(this, "timeForControlPoint:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "index", "index < _pointCount");
    return times_[index];
}

double VXInterpolation::valueForControlPoint(size_t index) const {
    if (index >= values_.size())
        GFThrowException(this, "valueForControlPoint:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "index", "index < _pointCount");
    return values_[index];
}

// Inserts a point in time order and returns its index, or kNoPoint for a NaN time or a full curve.
// If a point already sits at exactly that time, its index is returned and its value stays as it
// is, even when the curve is full. With times 0, 0.5 and 1, adding 0.7 returns 2.
uint64_t VXInterpolation::addControlPointAtTime(double time, double value) {
    checkPoints("addControlPointAtTime:withValue:");
    if (std::isnan(time)) return kNoPoint;
    const double t = clamp01(time);
    for (size_t i = 0; i < times_.size(); ++i)
        if (times_[i] == t) return i;
    if (times_.size() >= kMaxPoints) return kNoPoint;
    // The first and last points sit at 0 and 1, so t has a place strictly inside.
    size_t k = 1;
    while (k < times_.size() && times_[k] < t) ++k;
    times_.insert(times_.begin() + std::ptrdiff_t(k), t);
    values_.insert(values_.begin() + std::ptrdiff_t(k), clamp01(value));
    updateSpline();
    return k;
}

// The end points move only in value: the time given for them is ignored. An inner point must stay
// strictly between its neighbours, which keeps the spline's divisors above zero; a time outside
// them, or NaN, returns false and changes nothing.
bool VXInterpolation::setControlPoint(size_t index, double time, double value) {
    if (index >= times_.size())
        GFThrowException(this, "setControlPoint:time:value:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "index", "index < _pointCount");
    double t = time;
    if (index == 0)
        t = 0;
    else if (index == times_.size() - 1)
        t = 1;
    else if (!(times_[index - 1] < t && t < times_[index + 1]))
        return false;
    const double v = clamp01(value);
    // An unchanged point succeeds without a rebuild or a state update.
    if (t == times_[index] && v == values_[index]) return true;
    times_[index] = t;
    values_[index] = v;
    updateSpline();
    return true;
}

void VXInterpolation::removeControlPoint(size_t index) {
    // Only inner points can be removed. Written as index + 1, the test also holds for an empty
    // curve, where size() - 1 would wrap around.
    if (!(index > 0 && index + 1 < times_.size()))
        GFThrowException(this, "removeControlPoint:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "index", "(index > 0) && (index < _pointCount - 1)");
    times_.erase(times_.begin() + std::ptrdiff_t(index));
    values_.erase(values_.begin() + std::ptrdiff_t(index));
    updateSpline();
}

int64_t VXInterpolation::nearestControlPoint(double time, double value, double tolerance) const {
    checkPoints("nearestControlPointAtTime:andValue:withTolerance:");
    const double t = clamp01(time), v = clamp01(value);
    int64_t best = -1;
    // Distances are compared squared. The test below is strict, so a point exactly at the
    // tolerance is not found, and of two equally near points the lower index wins.
    double bestDistance = tolerance * tolerance;
    for (size_t i = 0; i < times_.size(); ++i) {
        const double d = (times_[i] - t) * (times_[i] - t) + (values_[i] - v) * (values_[i] - v);
        if (d < bestDistance) {
            bestDistance = d;
            best = int64_t(i);
        }
    }
    return best;
}

bool VXInterpolation::execute(VXContext*, double time, const KsDictionary&) {
    const double d = inputDuration->doubleValue();
    // A duration of 0 stays at the start of the curve instead of dividing by zero.
    const double x = d > 0 ? time / d : 0;
    const double tension = inputTension->doubleValue();
    // Decides the case of exactly x = 1: with repeat mode 1 it wraps to the start, but under
    // compatibility_ it still gives the end of the curve.
    const bool past = compatibility_ ? x > 1 : x >= 1;
    double u = x;
    bool bend = true;
    if (past) {
        switch (inputRepeat->indexValue()) {
            case 0:
                u = 1;
                bend = false;
                break;
            case 1: u = x - std::floor(x); break;
            // Goes forth and back once, then rests on the first value; up to x = 2 it shares the
            // mirroring below.
            case 3:
                if (x > 2) {
                    outputValue->setDoubleValue(inputValue1->doubleValue());
                    return true;
                }
                [[fallthrough]];
            default:
                // Folds every second pass back: x = 1.25 gives 0.75, and x = 2.25 gives 0.25.
                u = x - 2 * std::floor(x / 2);
                if (u > 1) u = 2 - u;
                break;
        }
    }
    // Bends the position while keeping 0 and 1 fixed. At u = 0.5 a tension of 1 gives 0.25 and a
    // tension of -1 gives 0.75; a tension of 0 would give u itself.
    if (bend && tension != 0 && u != 0 && u != 1) {
        const double c = (1 - tension) / 2;
        u = u * u + 2 * u * (1 - u) * c;
    }
    const double a = inputValue1->doubleValue(), b = inputValue2->doubleValue();
    outputValue->setDoubleValue(a + (b - a) * valueAtTime(u));
    return true;
}

// Uses the same arithmetic as execute at position 1, because nextExecutionTime compares the two
// results for exact equality.
double VXInterpolation::endValue() {
    const double a = inputValue1->doubleValue(), b = inputValue2->doubleValue();
    return a + (b - a) * valueAtTime(1);
}

double VXInterpolation::nextExecutionTime(VXContext*, double time, const KsDictionary&) {
    const double d = inputDuration->doubleValue();
    // The animation rests once its output is the value it ends on, which is the end value only
    // when the curve ends at 1; the output port's clamping is applied to the computed value too.
    if (d > 0 && time / d > 1 && inputRepeat->indexValue() == 0 && outputValue->doubleValue() == endValue())
        return std::numeric_limits<double>::infinity();
    return time;
}

std::optional<KsValue> VXInterpolation::serializedValueForStateKey(const std::string& key) const {
    // The mode is not saved under its own key: the presence of "controlPointCount" in the state
    // tells setState that the curve is custom.
    if (key == kCustomKey) return std::nullopt;
    return VXPatch::serializedValueForStateKey(key);
}

void VXInterpolation::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kCustomKey) return;
    VXPatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXInterpolation::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    if (customInterpolation()) {
        // The end points are saved apart, by value only, as their times are fixed. Times 0, 0.3, 1
        // with values 0, 0.8, 1 give a count of 1, the lists 0.3 and 0.8, a start of 0 and an end
        // of 1.
        const size_t inner = times_.size() - 2;
        state->set("controlPointCount", KsValue(int64_t(inner)));
        if (inner) {
            KsArray times, values;
            for (size_t i = 1; i + 1 < times_.size(); ++i) {
                times.push_back(times_[i]);
                values.push_back(values_[i]);
            }
            state->set("controlPointTimes", times);
            state->set("controlPointValues", values);
        }
        state->set("controlPointStart", values_.front());
        state->set("controlPointEnd", values_.back());
    } else {
        std::vector<GFPort*> ports;
        if (port_) ports.push_back(port_);
        if (!saveCustomInputPortStates(ports, *state)) return std::nullopt;
    }
    return state;
}

bool VXInterpolation::setState(const KsDictionary& state) {
    bool ok = VXPatch::setState(state);
    if (const KsValue* count = state.find("controlPointCount")) {
        // Switching off first discards existing points; switching on alone would return early if
        // the curve were already custom.
        setCustomInterpolation(false);
        setCustomInterpolation(true);
        const KsArray* times = state.findArray("controlPointTimes");
        const KsArray* values = state.findArray("controlPointValues");
        const int64_t n = count->isNumeric() ? count->integerValue() : -1;
        const size_t timesCount = times ? times->size() : 0, valuesCount = values ? values->size() : 0;
        // The count must match both lists; missing lists count as empty, which suits a curve
        // without inner points. On a mismatch only the end values are still read, and the result
        // is false.
        if (n >= 0 && timesCount == size_t(n) && valuesCount == size_t(n)) {
            for (size_t i = 0; i < size_t(n); ++i) {
                const KsValue& t = (*times)[i];
                const KsValue& v = (*values)[i];
                if (!t.isNumeric() || !v.isNumeric()) {
                    ok = false;
                    continue;
                }
                // A full buffer drops the rest: a file may list more points than a curve holds.
                if (addControlPointAtTime(t.doubleValue(), v.doubleValue()) == kNoPoint) ok = false;
            }
        } else {
            ok = false;
        }
        if (const KsValue* start = state.find("controlPointStart"); start && start->isNumeric())
            values_.front() = clamp01(start->doubleValue());
        if (const KsValue* end = state.find("controlPointEnd"); end && end->isNumeric())
            values_.back() = clamp01(end->doubleValue());
        // The end values were written directly, so the spline has to be rebuilt once more.
        updateSpline();
    } else {
        // Brings back the curve port, which must exist before its state can be restored.
        setCustomInterpolation(false);
        std::vector<GFPort*> ports;
        if (port_) ports.push_back(port_);
        // The restore stands before ok so that it runs even after an earlier failure.
        ok = restoreCustomInputPortStates(ports, state) && ok;
    }
    compatibility_ = versionFromState(state) == 0;
    return ok;
}
