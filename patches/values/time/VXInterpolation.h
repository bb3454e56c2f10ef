#pragma once
// Animates a number from "inputValue1" to "inputValue2" over "inputDuration" seconds along an
// easing curve, repeating it by "inputRepeat" (0 once, 1 loop, 2 mirrored loop, 3 mirrored
// once). The curve is the one the "inputInterpolation" port picks, or, with the custom curve on
// (the state key "customInterpolation"), a natural cubic spline through 2 to 16 control points
// from (0, ·) to (1, ·) with values in 0 ... 1. "inputTension" bends the time axis first.

#include <cstdint>
#include <memory>
#include <vector>

#include "patches/common/VXInterpolationPort.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

// The natural cubic spline through points of increasing x, with the last bracket used cached.
struct VXSpline {
    std::vector<double> x, y, y2;
    int64_t lo = 0, hi = 1;
    double valueAt(double t);
};
// The spline through n points; null for fewer than 2.
std::unique_ptr<VXSpline> SplineCreate(size_t count, const double* times, const double* values);

class VXInterpolation : public VXPatch {
    VX_PATCH_CLASS(VXInterpolation, VXPatch)
public:
    static constexpr size_t kMaxPoints = 16;
    static constexpr uint64_t kNoPoint = UINT64_MAX;

    static void describeClass(VXPatchClassBuilder& c) {
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.stateKeys({"customInterpolation"});
        c.inspectorClass("VXInterpolationUI");
        c.stateVersion(1);
        c.port("inputValue1", &VXInterpolation::inputValue1);
        c.port("inputValue2", &VXInterpolation::inputValue2);
        c.port("inputDuration", &VXInterpolation::inputDuration);
        c.port("inputTension", &VXInterpolation::inputTension);
        c.port("inputRepeat", &VXInterpolation::inputRepeat);
        c.port("outputValue", &VXInterpolation::outputValue);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;

    // The curve at t clamped to 0 ... 1: the port's curve, else the spline, else t.
    double valueAtTime(double t);
    bool customInterpolation() const { return !times_.empty(); }
    void setCustomInterpolation(bool on);
    VXInterpolationPort* interpolationPort() const { return port_; }
    bool compatibilityMode() const { return compatibility_; }

    size_t controlPointsCount() const { return times_.size(); }
    double timeForControlPoint(size_t index) const;
    double valueForControlPoint(size_t index) const;
    // The index of the new point, of the point already at that time, or kNoPoint when full.
    uint64_t addControlPointAtTime(double time, double value);
    bool setControlPoint(size_t index, double time, double value);
    void removeControlPoint(size_t index);
    int64_t nearestControlPoint(double time, double value, double tolerance) const;

    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;

    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXNumberPort* inputValue1 = nullptr;
    VXNumberPort* inputValue2 = nullptr;
    VXNumberPort* inputDuration = nullptr;
    VXNumberPort* inputTension = nullptr;
    VXIndexPort* inputRepeat = nullptr;
    VXNumberPort* outputValue = nullptr;

private:
    static void defineProperties();
    void updateSpline();
    void checkPoints(const char* selector) const;
    // The value the animation ends on, when it does not repeat.
    double endValue();
    VXInterpolationPort* port_ = nullptr;
    bool compatibility_ = false;
    std::vector<double> times_, values_;
    std::unique_ptr<VXSpline> spline_;
};
