/*
 * Checks how notifications are matched to observers, delivered and queued. A center calls matching
 * observers during the post itself, in registration order, while a queue holds notifications until
 * the run loop reaches a suitable point and mode, merges matching ones and then posts them to its
 * center. The tests that pump a loop do so on a thread of their own, because the current run loop
 * belongs to the calling thread. Observers are told apart by address, so plain locals can serve as
 * observers.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsNotificationQueue.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/Ks/runloop/KsTimer.h"

namespace {

// Instances carry no data of their own; their distinct addresses are enough for the object filter.
class Sender : public KsObject {};

}  // namespace

TEST(KsNotificationCenter, MatchesByNameAndObjectInRegistrationOrder) {
    Ref<KsNotificationCenter> made = makeRef<KsNotificationCenter>();
    KsNotificationCenter& center = *made;
    auto a = makeRef<Sender>();
    auto b = makeRef<Sender>();
    std::vector<std::string> log;
    // Only the addresses matter, as observer identities; the values are never set or read.
    int observers[4];
    center.addObserver(&observers[0], std::string("Changed"), a.get(),
                       [&](const KsNotification& n) { log.push_back("0:" + n.name()); });
    // An empty name and a null object each match anything, so this observer sees both posts.
    center.addObserver(&observers[1], std::nullopt, nullptr, [&](const KsNotification& n) {
        log.push_back("1:" + n.name());
        // Changed is posted with k = 7 and Other without user info, where the lookup finds nothing
        // and falls back to 0.
        EXPECT_EQ(n.userInfo().findInt("k").value_or(0), n.name() == "Changed" ? 7 : 0);
    });
    center.addObserver(&observers[2], std::string("Changed"), nullptr,
                       [&](const KsNotification& n) { log.push_back("2:" + n.name()); });
    // The same observer, name and object again: kept once.
    center.addObserver(&observers[2], std::string("Changed"), nullptr,
                       [&](const KsNotification& n) { log.push_back("dup:" + n.name()); });
    center.addObserver(&observers[3], std::nullopt, b.get(),
                       [&](const KsNotification& n) { log.push_back("3:" + n.name()); });
    // Five registrations were made and one was a duplicate, which leaves 4.
    EXPECT_EQ(center.observerCount(), 4u);

    center.post("Changed", a.get(), KsDictionary{{"k", 7}});
    // Observer 3 accepts only notifications from b, so this post from a passes it by.
    EXPECT_EQ(log, (std::vector<std::string>{"0:Changed", "1:Changed", "2:Changed"}));
    log.clear();
    center.post("Other", b.get());
    EXPECT_EQ(log, (std::vector<std::string>{"1:Other", "3:Other"}));
    log.clear();

    // A removal takes away only registrations that fit its filters. Observer 1 was registered
    // without a name and observer 0 for a, not b, so neither of these two calls removes anything.
    center.removeObserver(&observers[1], std::string("Unrelated"));
    center.removeObserver(&observers[0], std::nullopt, b.get());
    EXPECT_EQ(center.observerCount(), 4u);
    // Without a name or object, the observer alone decides what is removed.
    center.removeObserver(&observers[1]);
    center.removeObserver(&observers[0], std::string("Changed"), a.get());
    center.post("Changed", a.get(), KsDictionary{{"k", 7}});
    EXPECT_EQ(log, (std::vector<std::string>{"2:Changed"}));
    EXPECT_EQ(center.observerCount(), 2u);
    // A missing callback is refused at registration, before any post could try to call it.
    EXPECT_THROW(center.addObserver(&observers[0], std::nullopt, nullptr, nullptr), KsException);
}

TEST(KsNotificationCenter, RemovalDuringDeliveryTakesEffectAtOnce) {
    Ref<KsNotificationCenter> made = makeRef<KsNotificationCenter>();
    KsNotificationCenter& center = *made;
    std::vector<std::string> log;
    // Declared ahead of the first observer because its block refers to this variable; it is filled
    // in before anything is posted.
    Ref<KsObject> second;
    Ref<KsObject> first = center.addObserverForName(std::string("N"), nullptr, [&](const KsNotification&) {
        log.push_back("first");
        // Removes the next observer and itself while the post is under way.
        center.removeObserver(second.get());
        // The block keeps running after its own registration is gone, so the callable and its
        // captures have to stay alive until it returns.
        center.removeObserver(first.get());
        // Posting from inside an observer works: no lock is held.
        center.post("Inner");
    });
    second =
        center.addObserverForName(std::string("N"), nullptr, [&](const KsNotification&) { log.push_back("second"); });
    auto inner = center.addObserverForName(std::string("Inner"), nullptr,
                                           [&](const KsNotification&) { log.push_back("inner"); });
    center.post("N");
    // Both observers of N are gone by now, so this post adds nothing to the log.
    center.post("N");
    // The second observer was registered when the first post began, yet it must not run: delivery
    // has to notice removals made along the way.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "inner"}));
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST(KsNotificationCenter, DefaultCenterIsOneObject) {
    EXPECT_EQ(&KsNotificationCenter::defaultCenter(), &KsNotificationCenter::defaultCenter());
    auto n = KsNotification::make("N", nullptr);
    EXPECT_NE(n->description().find("N"), std::string::npos);
}

TEST(KsNotificationQueueThreads, IdleQueuedNotificationsCoalesceAndPostWhenTheLoopIsIdle) {
    std::thread t([] {
        Ref<KsNotificationCenter> madeCenter = makeRef<KsNotificationCenter>();
        KsNotificationCenter& center = *madeCenter;
        // Created after the center it posts to, and therefore destroyed before it.
        Ref<KsNotificationQueue> madeQueue = makeRef<KsNotificationQueue>(center);
        KsNotificationQueue& queue = *madeQueue;
        KsRunLoop& loop = KsRunLoop::current();
        auto managerA = makeRef<Sender>();
        auto managerB = makeRef<Sender>();
        std::vector<const KsObject*> posted;
        center.addObserver(&posted, std::string("GFNodeManagerDidUpdateNotification"), nullptr,
                           [&](const KsNotification& n) { posted.push_back(n.object()); });

        bool sawPendingInPerform = false;
        // While this block runs the loop is not idle, so nothing can be posted between the enqueue
        // calls. The three notifications for managerA merge into one, and with the one for
        // managerB 2 are pending.
        loop.perform([&] {
            for (int i = 0; i < 3; ++i)
                queue.enqueue(KsNotification::make("GFNodeManagerDidUpdateNotification", managerA.get()),
                              KsPostingStyle::WhenIdle);
            queue.enqueue(KsNotification::make("GFNodeManagerDidUpdateNotification", managerB.get()),
                          KsPostingStyle::WhenIdle);
            sawPendingInPerform = posted.empty() && queue.pendingCount() == 2;
        });
        loop.runUntilIdle();
        EXPECT_TRUE(sawPendingInPerform);
        EXPECT_EQ(posted, (std::vector<const KsObject*>{managerA.get(), managerB.get()}));
        EXPECT_EQ(queue.pendingCount(), 0u);

        // Without coalescing each one posts; a notification for another mode waits for that mode.
        posted.clear();
        for (int i = 0; i < 2; ++i)
            queue.enqueue(KsNotification::make("GFNodeManagerDidUpdateNotification", managerA.get()),
                          KsPostingStyle::WhenIdle, KsNotificationNoCoalescing);
        queue.enqueue(KsNotification::make("GFNodeManagerDidUpdateNotification", managerB.get()), KsPostingStyle::ASAP,
                      KsNotificationNoCoalescing, {KsModalPanelRunLoopMode});
        loop.runUntilIdle();
        // Both uncoalesced notifications for managerA are delivered. The one for managerB is
        // limited to the modal panel mode and stays queued until that mode is pumped, which makes
        // 3.
        EXPECT_EQ(posted.size(), 2u);
        loop.runUntilIdle(KsModalPanelRunLoopMode);
        EXPECT_EQ(posted.size(), 3u);

        // An observer that queues again during the idle post is served in the same pump.
        posted.clear();
        int chained = 0;
        center.addObserver(&chained, std::string("Chain"), nullptr, [&](const KsNotification&) {
            // The counter rises before the comparison: the calls that reach 1 and 2 queue another
            // notification, and the call that reaches 3 stops the chain.
            if (++chained < 3) queue.enqueue(KsNotification::make("Chain", nullptr), KsPostingStyle::WhenIdle);
        });
        queue.enqueue(KsNotification::make("Chain", nullptr), KsPostingStyle::WhenIdle);
        loop.runUntilIdle();
        EXPECT_EQ(chained, 3);

        // Posting now removes the queued ones it coalesces with.
        queue.enqueue(KsNotification::make("GFNodeManagerDidUpdateNotification", managerA.get()),
                      KsPostingStyle::WhenIdle);
        // Posts before returning and takes the queued match with it, so there is one delivery and
        // nothing pending, without pumping the loop.
        queue.enqueue(KsNotification::make("GFNodeManagerDidUpdateNotification", managerA.get()), KsPostingStyle::Now);
        EXPECT_EQ(posted.size(), 1u);
        EXPECT_EQ(queue.pendingCount(), 0u);
    });
    t.join();
}

TEST(KsNotificationQueueThreads, IdleQueueOfASleepingLoopPostsBeforeItWaits) {
    std::thread t([] {
        Ref<KsNotificationCenter> madeCenter = makeRef<KsNotificationCenter>();
        KsNotificationCenter& center = *madeCenter;
        Ref<KsNotificationQueue> madeQueue = makeRef<KsNotificationQueue>(center);
        KsNotificationQueue& queue = *madeQueue;
        KsRunLoop& loop = KsRunLoop::current();
        int posted = 0;
        double postedAt = 0, timerAt = 0;
        center.addObserver(&posted, std::string("Idle"), nullptr, [&](const KsNotification&) {
            ++posted;
            postedAt = detail::absoluteTimeNow();
        });
        queue.enqueue(KsNotification::make("Idle", nullptr), KsPostingStyle::WhenIdle);
        // A one-shot timer 50 ms ahead gives the loop something to sleep for; the idle
        // notification has to go out before that sleep.
        auto timer = KsTimer::make(detail::absoluteTimeNow() + 0.05, 0, false,
                                   [&](KsTimer*) { timerAt = detail::absoluteTimeNow(); });
        loop.addTimer(timer, KsDefaultRunLoopMode);
        // Once the one-shot timer has fired the mode has nothing left to wait for, so the run ends
        // as Finished well before its 5 second limit.
        EXPECT_EQ(loop.runMode(KsDefaultRunLoopMode, detail::absoluteTimeNow() + 5), KsRunLoopRunResult::Finished);
        EXPECT_EQ(posted, 1);
        // timerAt starts at 0, so a timer that never fired fails this check as well.
        EXPECT_LT(postedAt, timerAt);
    });
    t.join();
}

TEST(KsNotificationQueueThreads, DefaultQueueIsPerThread) {
    KsNotificationQueue* mine = &KsNotificationQueue::defaultQueue();
    KsNotificationQueue* other = nullptr;
    std::thread t([&] { other = &KsNotificationQueue::defaultQueue(); });
    t.join();
    // The pointer is only compared, never followed, since the other thread's queue may be gone
    // once that thread has ended.
    EXPECT_NE(mine, other);
    EXPECT_EQ(mine, &KsNotificationQueue::defaultQueue());
}
