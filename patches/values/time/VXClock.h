/*
 * Declares three patches that each output a time as a number. VXClock carries state from one
 * execution to the next: the last level of each signal, so that only rising edges act, and the
 * times from which its output is computed. Its setup clears that state, and its nextExecutionTime
 * lets it rest while nothing can change the output. VXTime and VXSystemTime keep no state.
 */
#pragma once
// Patches of time: a stopwatch with start, stop and reset signals (`VXClock`), the patch time
// (`VXTime`) and the wall-clock time in seconds since 2001-01-01 00:00:00 UTC (`VXSystemTime`).

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXClock : public VXPatch {
    VX_PATCH_CLASS(VXClock, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.port("inputStartSignal", &VXClock::inputStartSignal);
        c.port("inputStopSignal", &VXClock::inputStopSignal);
        c.port("inputResetSignal", &VXClock::inputResetSignal);
        c.port("outputTime", &VXClock::outputTime);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    // The sign of startTime_ is the only running flag, so a run has to start at a patch time of 0
    // or later; a start at exactly 0 counts as running.
    bool isRunning() const { return startTime_ >= 0; }

    VXBooleanPort* inputStartSignal = nullptr;
    VXBooleanPort* inputStopSignal = nullptr;
    VXBooleanPort* inputResetSignal = nullptr;
    VXNumberPort* outputTime = nullptr;

private:
    // Signal levels seen by the previous execution; a signal acts only when it is high and its
    // level here is low.
    bool lastStart_ = false, lastStop_ = false, lastReset_ = false;
    double startTime_ = -1;  // the patch time the current run started at; negative while stopped
    double stopTime_ = 0;    // the time of the finished runs
};

class VXTime : public VXPatch {
    VX_PATCH_CLASS(VXTime, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.port("outputTime", &VXTime::outputTime);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXNumberPort* outputTime = nullptr;
};

class VXSystemTime : public VXPatch {
    VX_PATCH_CLASS(VXSystemTime, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.safe();
        c.port("outputTime", &VXSystemTime::outputTime);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXNumberPort* outputTime = nullptr;
};
