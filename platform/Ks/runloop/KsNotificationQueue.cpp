/*
 * Holds notifications until the run loop of the thread that created the queue reaches a point
 * where they are due, then posts them to the centre. enqueue drops the queued ones that coalesce
 * with the new one, stores it and makes sure the loop observer watches its modes. The observer
 * calls postPending, which takes out what is due and posts it. The mutex guards the pending list
 * and the list of observed modes, and is never held while the centre posts.
 */
#include "platform/Ks/runloop/KsNotificationQueue.h"

#include <algorithm>

#include "platform/Ks/core/KsException.h"

KS_DEFINE_CLASS(KsNotificationQueue, KsObject, nullptr)

namespace {

// Each bit set in the mask adds a condition: mask 1 matches equal names from different senders,
// mask 3 needs both equal. Mask 0 would pass both tests and match everything, hence the early
// return.
bool coalesces(const KsNotification& a, const KsNotification& b, uint32_t mask) {
    if (mask == KsNotificationNoCoalescing) return false;
    if ((mask & KsNotificationCoalescingOnName) && a.name() != b.name()) return false;
    if ((mask & KsNotificationCoalescingOnSender) && a.object() != b.object()) return false;
    return true;
}

}  // namespace

KsNotificationQueue::KsNotificationQueue(KsNotificationCenter& center) : center_(center), loop_(&KsRunLoop::current()) {
    // The observer holds the queue weakly (the queue invalidates it when it goes away), so the loop
    // does not keep the queue alive.
    observer_ = makeRef<KsRunLoopObserver>(KsRunLoopBeforeTimers | KsRunLoopBeforeWaiting | KsRunLoopExit, true, 0,
                                           [this](KsRunLoopObserver*, KsRunLoopActivity a) { postPending(a); });
}

// The observer's closure holds a bare pointer to this queue, so it must be invalidated before the
// members go.
KsNotificationQueue::~KsNotificationQueue() { observer_->invalidate(); }

KsNotificationQueue& KsNotificationQueue::defaultQueue() {
    thread_local Ref<KsNotificationQueue> queue;
    if (!queue) queue = makeRef<KsNotificationQueue>(KsNotificationCenter::defaultCenter());
    return *queue;
}

// The caller must hold lock_.
void KsNotificationQueue::removeMatching(const KsNotification& notification, uint32_t coalesceMask) {
    pending_.erase(
        std::remove_if(pending_.begin(), pending_.end(),
                       [&](const Pending& p) { return coalesces(*p.notification, notification, coalesceMask); }),
        pending_.end());
}

void KsNotificationQueue::enqueue(const Ref<KsNotification>& notification, KsPostingStyle style, uint32_t coalesceMask,
                                  std::vector<std::string> modes) {
    if (!notification) throw KsException(KsInvalidArgumentException, "Argument \"notification\" cannot be null");
    std::vector<std::string> newModes;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Runs for Now as well, so an immediate post also replaces its queued matches. Otherwise
        // the new notification goes to the end and does not take the place of the one removed.
        removeMatching(*notification, coalesceMask);
        if (style == KsPostingStyle::Now) {
            // Posted below, outside the lock.
        } else {
            for (const std::string& m : modes)
                if (std::find(observedModes_.begin(), observedModes_.end(), m) == observedModes_.end()) {
                    observedModes_.push_back(m);
                    newModes.push_back(m);
                }
            pending_.push_back(Pending{notification, style, std::move(modes)});
        }
    }
    if (style == KsPostingStyle::Now) {
        center_.post(*notification);
        return;
    }
    // A mode is recorded in observedModes_ on first use and stays there, so the observer is added
    // once per mode.
    for (const std::string& m : newModes) loop_->addObserver(observer_, m);
}

void KsNotificationQueue::dequeueNotificationsMatching(const KsNotification& notification, uint32_t coalesceMask) {
    std::lock_guard<std::mutex> guard(lock_);
    removeMatching(notification, coalesceMask);
}

size_t KsNotificationQueue::pendingCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pending_.size();
}

void KsNotificationQueue::postPending(KsRunLoopActivity activity) {
    const std::string mode = loop_->currentMode();
    const bool idle = activity == KsRunLoopBeforeWaiting;
    std::vector<Ref<KsNotification>> due;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // What stays moves to the front and what is due to the back, both in queue order. Before
        // timers, WhenIdle A, ASAP B, WhenIdle C become A, C and then B, and only B is posted.
        auto it = std::stable_partition(pending_.begin(), pending_.end(), [&](const Pending& p) {
            bool ready = (idle || p.style == KsPostingStyle::ASAP) && KsRunLoop::modesInclude(p.modes, mode);
            return !ready;
        });
        for (auto i = it; i != pending_.end(); ++i) due.push_back(i->notification);
        pending_.erase(it, pending_.end());
    }
    // Posted without the lock, since an observer may call enqueue, which takes it.
    for (const auto& n : due) center_.post(*n);
    // At the idle point every style is ready, so if nothing was due, the rest waits for other
    // modes, and waking the loop for it would only keep it from sleeping.
    if (!due.empty() && idle) {
        // Observers may have queued more: make the loop come round to its idle point again.
        std::lock_guard<std::mutex> guard(lock_);
        if (!pending_.empty()) loop_->wakeUp();
    }
}
