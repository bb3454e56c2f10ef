/*
 * Turns signal edges and the patch time into elapsed time: stopTime_ sums the finished runs, and
 * the output adds the current run, measured from startTime_. The other two patches just write a
 * time they are given or read.
 */
#include "patches/values/time/VXClock.h"

#include <limits>

#include "platform/Ks/core/KsClock.h"

VX_REGISTER_PATCH_CLASS(VXClock)
VX_REGISTER_PATCH_CLASS(VXTime)
VX_REGISTER_PATCH_CLASS(VXSystemTime)

bool VXClock::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // Since setup clears lastStart_, this default counts as a rising edge in the first execution,
    // so the clock starts without a signal from outside.
    inputStartSignal->setBooleanValue(true);
    return true;
}

bool VXClock::setup(VXContext* context) {
    lastStart_ = lastStop_ = lastReset_ = false;
    startTime_ = -1;
    stopTime_ = 0;
    return VXPatch::setup(context);
}

bool VXClock::execute(VXContext*, double t, const KsDictionary&) {
    const bool start = inputStartSignal->booleanValue();
    if (start && !lastStart_) startTime_ = t;
    lastStart_ = start;
    const bool stop = inputStopSignal->booleanValue();
    if (stop && !lastStop_ && isRunning()) {
        // A run from 2 to 5 adds 3 here; after a new start at 10, the output at 12 is 3 + 2 = 5.
        stopTime_ += t - startTime_;
        startTime_ = -1;
    }
    lastStop_ = stop;
    const bool reset = inputResetSignal->booleanValue();
    if (reset && !lastReset_) stopTime_ = 0;
    lastReset_ = reset;
    outputTime->setDoubleValue(isRunning() ? stopTime_ + (t - startTime_) : stopTime_);
    return true;
}

double VXClock::nextExecutionTime(VXContext*, double t, const KsDictionary&) {
    if (_executionInfo()->inputsChanged || isRunning() || inputStartSignal->booleanValue()) return t;
    return std::numeric_limits<double>::infinity();
}

bool VXTime::execute(VXContext*, double t, const KsDictionary&) {
    outputTime->setDoubleValue(t);
    return true;
}

bool VXSystemTime::execute(VXContext*, double, const KsDictionary&) {
    outputTime->setDoubleValue(KsClock::absoluteTime());
    return true;
}
