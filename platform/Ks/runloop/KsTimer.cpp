#include "platform/Ks/runloop/KsTimer.h"

#include <cmath>

#include "platform/Ks/core/KsScopeGuard.h"

KS_DEFINE_CLASS(KsTimer, KsObject, nullptr)

KsTimer::KsTimer(double fireDate, double interval, bool repeats, Callback callback)
    : fireDate_(fireDate),
      interval_(interval > 0 ? interval : 0),
      repeats_(repeats && interval > 0),
      callback_(std::move(callback)) {}

Ref<KsTimer> KsTimer::make(double fireDate, double interval, bool repeats, Callback callback) {
    return makeRef<KsTimer>(fireDate, interval, repeats, std::move(callback));
}

Ref<KsTimer> KsTimer::scheduled(double interval, bool repeats, Callback callback) {
    Ref<KsTimer> timer = make(detail::absoluteTimeNow() + interval, interval, repeats, std::move(callback));
    KsRunLoop::current().addTimer(timer, KsDefaultRunLoopMode);
    return timer;
}

double KsTimer::fireDate() const {
    std::lock_guard<std::mutex> guard(itemLock_);
    return fireDate_;
}

void KsTimer::setFireDate(double date) {
    {
        std::lock_guard<std::mutex> guard(itemLock_);
        fireDate_ = date;
    }
    if (Ref<KsRunLoop> owner = loop()) owner->wakeUp();
}

void KsTimer::fire() {
    if (!isValid()) return;
    // The callback may drop the last reference to the timer (its owner releases it once it has
    // fired): the timer, and with it the callback being run, stays alive until the end.
    Ref<KsTimer> self(this);
    KsScopeExit oneShot([this] {
        if (!repeats_) invalidate();
    });
    if (callback_) callback_(this);
}

void KsTimer::fireFromLoop(double now) {
    if (repeats_) {
        std::lock_guard<std::mutex> guard(itemLock_);
        // The next date of the schedule after now; missed dates are skipped, not made up.
        double missed = std::floor((now - fireDate_) / interval_);
        fireDate_ += interval_ * (missed + 1);
        if (fireDate_ <= now) fireDate_ = now + interval_;
    }
    fire();
}
