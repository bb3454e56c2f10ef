/*
 * Registers callbacks with a notification centre, posts to it, and compares the recorded
 * deliveries with the order expected. The callbacks append to one global list, which the fixture
 * empties before each test and which a test clears by hand where it wants to see later posts
 * alone. The threaded test counts with an atomic instead, because the list has no lock. The test
 * of will-die notices works on the shared and the local centre, which outlive it, so it has to
 * remove its observers again.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXList.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

struct Delivery {
    RfTypeRef observer;
    std::string name;
    RfTypeRef object;
    std::string callback;
    // Read inside the callback, so it shows the references held during the delivery and not those
    // left after the post.
    RfIndex observerCount;
    std::string info;
};
std::vector<Delivery> gDeliveries;

// Each value of Which makes a function of its own, so a test can register several callbacks and
// tell from the recorded text which one ran: record<3> leaves "callback3".
template <int Which>
void record(TVXNotificationCenter*, RfTypeRef observer, const std::string& name, RfTypeRef object,
            const KsDictionary* userInfo) {
    // A null userInfo is recorded as empty text, so callbacks can be posted to without a
    // dictionary.
    gDeliveries.push_back({observer, name, object, "callback" + std::to_string(Which), RfGetRetainCount(observer),
                           userInfo ? KsValue(*userInfo).description() : ""});
}

// Removes itself from the centre it is called by.
void removeSelf(TVXNotificationCenter* center, RfTypeRef observer, const std::string& name, RfTypeRef object,
                const KsDictionary* userInfo) {
    // Recording comes first, so the retain count is read while the registration still stands.
    record<9>(center, observer, name, object, userInfo);
    // The null object makes the removal match the name alone, so it also finds a registration made
    // for a particular object.
    TVXNotificationCenterRemoveObserver(center, observer, name.c_str(), nullptr);
}

constexpr RfNotificationSuspensionBehavior kNow = RfNotificationSuspensionBehaviorDeliverImmediately;

struct Fixture : ::testing::Test {
    // The list is global and would otherwise carry deliveries over from the test before; the
    // members below are new for each test because the framework builds a new fixture object every
    // time.
    void SetUp() override { gDeliveries.clear(); }
    Ref<TVXNotificationCenter> center = TVXNotificationCenterCreate();
    Ref<TVXListNode> observer = TVXListNodeCreate(), other = TVXListNodeCreate();
    Ref<RfString> a = RfStringCreateWithText("A"), b = RfStringCreateWithText("B");
};

// Keeps the order of delivery, so comparing the result checks the sequence as well as the set of
// callbacks.
std::vector<std::string> callbacks() {
    std::vector<std::string> out;
    for (const Delivery& d : gDeliveries) out.push_back(d.callback);
    return out;
}

}  // namespace

using EngineNotifications = Fixture;

TEST_F(EngineNotifications, ObserversReceiveWhatTheyRegisteredForAndNothingElse) {
    struct Post {
        RfTypeRef object;
        std::vector<std::string> received;
    };
    TVXNotificationCenterAddObserver(center.get(), observer.get(), record<1>, "N", nullptr, kNow);
    TVXNotificationCenterAddObserver(center.get(), other.get(), record<2>, "N", a.get(), kNow);
    const Post posts[] = {
        {a.get(), {"callback2", "callback1"}},  // A's observer first, then any object's
        {b.get(), {"callback1"}},
        {nullptr, {"callback1"}},
    };
    for (const Post& p : posts) {
        gDeliveries.clear();
        TVXNotificationCenterPostNotification(center.get(), "N", p.object, nullptr, true);
        EXPECT_EQ(callbacks(), p.received);
        // The observer of any object registered with null but must be handed the object of the
        // post.
        for (const Delivery& d : gDeliveries) EXPECT_EQ(d.object, p.object);
    }
    // The same observer for A and for any object receives a post for A twice, first as A's.
    gDeliveries.clear();
    // The object is part of what identifies a registration: this one stands beside the observer's
    // earlier one for any object and does not replace it. Among those for A, callback2 was added
    // first and so is called first.
    TVXNotificationCenterAddObserver(center.get(), observer.get(), record<3>, "N", a.get(), kNow);
    TVXNotificationCenterPostNotification(center.get(), "N", a.get(), nullptr, true);
    EXPECT_EQ(callbacks(), (std::vector<std::string>{"callback2", "callback3", "callback1"}));
    gDeliveries.clear();
    TVXNotificationCenterPostNotification(center.get(), "Other", a.get(), nullptr, true);
    EXPECT_TRUE(gDeliveries.empty());
}

TEST_F(EngineNotifications, ASecondRegistrationReplacesTheCallbackAndRemovalsSelectByNameAndObject) {
    TVXNotificationCenterAddObserver(center.get(), observer.get(), record<1>, "N", a.get(), kNow);
    // Observer, name and object all match the line before, so one registration remains and the
    // post below yields a single delivery, from the newer callback.
    TVXNotificationCenterAddObserver(center.get(), observer.get(), record<2>, "N", a.get(), kNow);
    TVXNotificationCenterPostNotification(center.get(), "N", a.get(), nullptr, true);
    EXPECT_EQ(callbacks(), std::vector<std::string>{"callback2"});

    TVXNotificationCenterAddObserver(center.get(), observer.get(), record<3>, "M", b.get(), kNow);
    TVXNotificationCenterAddObserver(center.get(), other.get(), record<4>, "M", b.get(), kNow);
    // For one object only what was registered for it goes.
    TVXNotificationCenterRemoveObserver(center.get(), observer.get(), "M", a.get());
    gDeliveries.clear();
    TVXNotificationCenterPostNotification(center.get(), "M", b.get(), nullptr, true);
    EXPECT_EQ(callbacks(), (std::vector<std::string>{"callback3", "callback4"}));
    // No name and no object: every registration of the observer, whatever its object.
    TVXNotificationCenterRemoveObserver(center.get(), observer.get(), nullptr, nullptr);
    gDeliveries.clear();
    TVXNotificationCenterPostNotification(center.get(), "N", a.get(), nullptr, true);
    TVXNotificationCenterPostNotification(center.get(), "M", b.get(), nullptr, true);
    // The post of "N" adds nothing, since its one registration belonged to the removed observer;
    // "M" still reaches the other observer.
    EXPECT_EQ(callbacks(), std::vector<std::string>{"callback4"});
    TVXNotificationCenterRemoveObserver(center.get(), other.get(), "M", nullptr);
    EXPECT_TRUE(center->observers.empty()) << "emptied maps and names go";
    // Looking up a name without observers must not insert an empty entry for it.
    TVXNotificationCenterPostNotification(center.get(), "Nobody", nullptr, nullptr, true);
    EXPECT_TRUE(center->observers.empty()) << "a post leaves no state behind";
}

TEST_F(EngineNotifications, DeliveriesHoldTheirObserversAndSurviveSelfRemoval) {
    const RfIndex before = RfGetRetainCount(observer.get());
    // This observer unregisters in the middle of the delivery. The second one must still be
    // called, so the post cannot depend on a list that the removal changes under it.
    TVXNotificationCenterAddObserver(center.get(), observer.get(), removeSelf, "N", nullptr, kNow);
    TVXNotificationCenterAddObserver(center.get(), other.get(), record<1>, "N", nullptr, kNow);
    KsDictionary info{{"k", KsValue("v")}};
    TVXNotificationCenterPostNotification(center.get(), "N", a.get(), &info, true);
    ASSERT_EQ(gDeliveries.size(), 2u);
    // The count in before was taken ahead of the registration, so before + 1 means exactly one
    // extra reference during the call. The equality two lines on shows that it was given back.
    EXPECT_EQ(gDeliveries[0].observerCount, before + 1) << "retained while it is called";
    EXPECT_EQ(gDeliveries[1].info, "{\n    k = v;\n}");
    EXPECT_EQ(RfGetRetainCount(observer.get()), before);
    gDeliveries.clear();
    TVXNotificationCenterPostNotification(center.get(), "N", a.get(), nullptr, true);
    EXPECT_EQ(callbacks(), std::vector<std::string>{"callback1"});
}

TEST_F(EngineNotifications, WillDieNoticesCarryTheAddressOnTheirOwnCentre) {
    struct Seen {
        std::vector<int64_t> engine, local;
    };
    // Static because the callbacks are plain function pointers and cannot capture locals. It is
    // emptied on the next line, since a static keeps its contents if the test runs again in the
    // same process.
    static Seen seen;
    seen = {};
    TVXNotificationCenter* shared = TVXNotificationCenterGetSharedInstance();
    EXPECT_EQ(shared, TVXNotificationCenterGetSharedInstance());
    EXPECT_EQ(shared->description(), KsFormat("<TVXNotificationCenter %p>", static_cast<const void*>(shared)));
    auto number = [](RfTypeRef object) {
        int64_t v = 0;
        EXPECT_TRUE(RfNumberGetValue(object, kRfNumberSInt64Type, &v));
        return v;
    };
    static int64_t (*read)(RfTypeRef);
    // The unary plus turns the lambda, which captures nothing, into the function pointer that the
    // callbacks call through.
    read = +number;
    TVXNotificationCenterAddObserver(
        shared, observer.get(),
        [](TVXNotificationCenter*, RfTypeRef, const std::string&, RfTypeRef o, const KsDictionary*) {
            seen.engine.push_back(read(o));
        },
        kTVXNotificationMeshSourceWillDie, nullptr, kNow);
    RfNotificationCenterAddObserver(
        RfNotificationCenterGetLocalCenter(), &seen,
        [](RfNotificationCenterRef, void*, const std::string&, RfTypeRef o, const KsDictionary*) {
            seen.local.push_back(read(o));
        },
        kTVXNotificationMeshSourceWillDie, nullptr, RfNotificationSuspensionBehaviorDeliverImmediately);
    // Only the address of this variable matters: the notice carries it as a 64-bit number, and the
    // observers compare that number.
    int dying = 0;
    TVXPostLocalWillDieNotification(kTVXNotificationMeshSourceWillDie, &dying);
    EXPECT_EQ(seen.local, std::vector<int64_t>{reinterpret_cast<int64_t>(&dying)});
    EXPECT_TRUE(seen.engine.empty()) << "the two centres are separate";
    TVXPostWillDieNotification(kTVXNotificationMeshSourceWillDie, &dying);
    EXPECT_EQ(seen.engine, std::vector<int64_t>{reinterpret_cast<int64_t>(&dying)});
    EXPECT_EQ(seen.local.size(), 1u);
    // Both centres live on after the test, so a registration left behind would go on receiving
    // posts from later tests.
    TVXNotificationCenterRemoveObserver(shared, observer.get(), nullptr, nullptr);
    RfNotificationCenterRemoveEveryObserver(RfNotificationCenterGetLocalCenter(), &seen);
}

TEST_F(EngineNotifications, ThreadsPostAddAndRemoveAtOnce) {
    std::atomic<int> delivered{0};
    static std::atomic<int>* counter;
    // The static points at a local of this test, which is sound because all threads are joined
    // before the local goes out of scope.
    counter = &delivered;
    auto count = [](TVXNotificationCenter*, RfTypeRef, const std::string&, RfTypeRef, const KsDictionary*) {
        // Relaxed order is enough: only the total matters, and it is read after the joins, which
        // make every increment visible.
        counter->fetch_add(1, std::memory_order_relaxed);
    };
    std::vector<Ref<TVXListNode>> observers;
    for (int i = 0; i < 4; ++i) observers.push_back(TVXListNodeCreate());
    TVXNotificationCenterAddObserver(center.get(), observer.get(), count, "N", nullptr, kNow);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                TVXNotificationCenterAddObserver(center.get(), observers[t].get(), count, "N", a.get(), kNow);
                TVXNotificationCenterPostNotification(center.get(), "N", a.get(), nullptr, true);
                // Each thread adds, posts and removes its own observer in that order, so its
                // observer is registered during its own post whatever the other threads do.
                TVXNotificationCenterRemoveObserver(center.get(), observers[t].get(), "N", nullptr);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // Each post reached the observer of any object and at least the poster's own.
    EXPECT_GE(delivered.load(), 4 * 500 * 2);
    // The observer of any object was never removed, so the entry for "N" is the one that stays.
    EXPECT_EQ(center->observers.size(), 1u);
}
