#pragma once
// A per-thread queue in front of a notification centre: notifications are posted when the
// thread's run loop is next idle (about to wait) or as soon as possible (its next pass), in the
// modes given, and queued notifications with the same name and/or sender coalesce into one.

#include <mutex>
#include <string>
#include <vector>

#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"

enum class KsPostingStyle {
    WhenIdle = 1,  // when the run loop is about to wait
    ASAP = 2,      // at the next pass of the run loop
    Now = 3,       // at once, after coalescing
};

enum KsNotificationCoalescing : uint32_t {
    KsNotificationNoCoalescing = 0,
    KsNotificationCoalescingOnName = 1,
    KsNotificationCoalescingOnSender = 2,
};

class KsNotificationQueue : public KsObject {
    KS_DECLARE_CLASS(KsNotificationQueue)
public:
    // A queue on the calling thread's run loop, posting to `center`.
    explicit KsNotificationQueue(KsNotificationCenter& center);
    // The calling thread's queue on the default centre.
    static KsNotificationQueue& defaultQueue();

    // Queues `notification`, first removing the queued ones it coalesces with (`coalesceMask` of
    // KsNotificationCoalescing). It is posted only while the loop runs in one of `modes`.
    void enqueue(const Ref<KsNotification>& notification, KsPostingStyle style,
                 uint32_t coalesceMask = KsNotificationCoalescingOnName | KsNotificationCoalescingOnSender,
                 std::vector<std::string> modes = {KsDefaultRunLoopMode});
    // Removes the queued notifications that match `notification` by `coalesceMask`.
    void dequeueNotificationsMatching(const KsNotification& notification, uint32_t coalesceMask);
    size_t pendingCount() const;

protected:
    ~KsNotificationQueue() override;

private:
    struct Pending {
        Ref<KsNotification> notification;
        KsPostingStyle style;
        std::vector<std::string> modes;
    };
    void removeMatching(const KsNotification& notification, uint32_t coalesceMask);
    void postPending(KsRunLoopActivity activity);

    KsNotificationCenter& center_;
    Ref<KsRunLoop> loop_;
    Ref<KsRunLoopObserver> observer_;
    mutable std::mutex lock_;
    std::vector<Pending> pending_;
    std::vector<std::string> observedModes_;
};
