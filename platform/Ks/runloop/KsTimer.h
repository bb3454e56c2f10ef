#pragma once
// Run-loop timers: one-shot or repeating, with a first fire date that may lie in the past (the
// timer then fires as soon as its loop runs). A repeating timer that missed fire dates fires once
// and goes on at the next date of its schedule that lies in the future.

#include <functional>

#include "platform/Ks/runloop/KsRunLoop.h"

class KsTimer : public KsRunLoopItem {
    KS_DECLARE_CLASS(KsTimer)
public:
    using Callback = std::function<void(KsTimer*)>;

    // A timer not yet on any loop. `repeats` with an interval of 0 or less makes a one-shot timer.
    KsTimer(double fireDate, double interval, bool repeats, Callback callback);
    static Ref<KsTimer> make(double fireDate, double interval, bool repeats, Callback callback);
    // A timer first firing `interval` seconds from now, added to the calling thread's loop in the
    // default mode.
    static Ref<KsTimer> scheduled(double interval, bool repeats, Callback callback);

    double fireDate() const;
    // Moves the next firing; any thread (the loop is woken to look again).
    void setFireDate(double date);
    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    // Runs the callback now, outside the schedule; a one-shot timer is invalidated afterwards.
    void fire();

private:
    friend class KsRunLoop;
    // Called by the loop for a due timer: advances a repeating schedule past `now`, runs the
    // callback and invalidates a one-shot timer.
    void fireFromLoop(double now);

    double fireDate_;
    const double interval_;
    const bool repeats_;
    Callback callback_;
};
