/*
 * Checks that a weak reference yields its object only while a strong one keeps it alive, and reads
 * as empty ever after. Tracked counts its live instances in gAlive, which lets a test tell real
 * destruction from a lock that merely failed. The single-threaded tests walk through copying,
 * resetting and locking from inside a destructor; the threaded ones race locks against the last
 * release and register many weak references at once. gAlive is shared and compared with exact
 * values, so a test must leave no Tracked alive.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsWeakRef.h"

namespace {

std::atomic<int> gAlive{0};

class Tracked : public KsObject {
public:
    static constexpr uint32_t kMagic = 0x5eedf00d;
    Tracked() { ++gAlive; }
    ~Tracked() override {
        // While the object is being destroyed a weak reference to it must not lock.
        if (self && lockedOut) *lockedOut = static_cast<bool>(self->lock());
        magic = 0;
        --gAlive;
    }
    WeakRef<Tracked>* self = nullptr;
    bool* lockedOut = nullptr;
    // Volatile keeps the clearing store in the destructor from being dropped as a write to a dying
    // object, so a thread that reads a destroyed object has a chance to see the wrong value.
    volatile uint32_t magic = kMagic;
};

}  // namespace

TEST(KsWeakRef, ZeroedWhenTheObjectGoes) {
    Ref<Tracked> strong = makeRef<Tracked>();
    WeakRef<Tracked> weak(strong);
    WeakRef<Tracked> copy = weak;
    WeakRef<Tracked> empty;
    EXPECT_TRUE(empty.expired());
    EXPECT_EQ(empty.lock(), nullptr);
    EXPECT_EQ(weak.lock(), strong);
    EXPECT_EQ(strong->retainCount(), 1u);  // the locked reference above is gone again
    EXPECT_TRUE(weak == copy);
    {
        Ref<Tracked> held = copy.lock();
        // From here held is the only owner, so the object goes at the closing brace and not at
        // this reset.
        strong.reset();
        EXPECT_EQ(gAlive.load(), 1);  // kept by the locked reference
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_EQ(gAlive.load(), 0);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(weak.lock(), nullptr);
    EXPECT_EQ(copy.lock(), nullptr);
    WeakRef<Tracked> later = copy;  // copies of a zeroed reference stay zeroed
    EXPECT_EQ(later.lock(), nullptr);
}

TEST(KsWeakRef, WeakReferencesOutliveOrPrecedeTheirObjects) {
    WeakRef<Tracked> weak;
    {
        Ref<Tracked> a = makeRef<Tracked>();
        weak = WeakRef<Tracked>(a.get());
        WeakRef<Tracked> shortLived(a);  // goes away before the object
        EXPECT_EQ(shortLived.lock(), a);
    }
    EXPECT_EQ(weak.lock(), nullptr);
    // A new object at possibly the same address is not reached through the old reference.
    Ref<Tracked> b = makeRef<Tracked>();
    WeakRef<Tracked> weakB(b);
    EXPECT_EQ(weak.lock(), nullptr);
    EXPECT_EQ(weakB.lock(), b);
    weakB.reset();
    EXPECT_TRUE(weakB.expired());
    EXPECT_EQ(b->retainCount(), 1u);
}

TEST(KsWeakRef, LockFailsWhileTheObjectIsBeingDestroyed) {
    // Starts true so that the test also fails if the destructor never makes its attempt.
    bool locked = true;
    Ref<Tracked> strong = makeRef<Tracked>();
    WeakRef<Tracked> weak(strong);
    strong->self = &weak;
    strong->lockedOut = &locked;
    // Released by hand because the destructor reads weak through self; at the end of the scope
    // weak would be destroyed before strong.
    strong.reset();
    EXPECT_FALSE(locked);
    EXPECT_TRUE(weak.expired());
}

TEST(KsWeakRefThreads, LockRacesTheLastRelease) {
    constexpr int kRounds = 300;
    constexpr int kThreads = 4;
    for (int round = 0; round < kRounds; ++round) {
        Ref<Tracked> strong = makeRef<Tracked>();
        WeakRef<Tracked> weak(strong);
        std::atomic<bool> go{false};
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                while (!go.load(std::memory_order_acquire)) {
                }
                WeakRef<Tracked> mine = weak;  // copies made and dropped concurrently
                for (int i = 0; i < 50; ++i) {
                    Ref<Tracked> r = mine.lock();
                    // An empty result is fine, since the release may have won; only a locked
                    // object whose magic is gone counts as bad.
                    if (r && r->magic != Tracked::kMagic) ++bad;
                }
            });
        }
        go.store(true, std::memory_order_release);
        strong.reset();
        for (auto& t : threads) t.join();
        EXPECT_EQ(bad.load(), 0);
        EXPECT_EQ(weak.lock(), nullptr);
    }
    EXPECT_EQ(gAlive.load(), 0);
}

TEST(KsWeakRefThreads, ManyObjectsWeaklyReferencedFromManyThreads) {
    constexpr int kObjects = 200;
    std::vector<Ref<Tracked>> objects;
    for (int i = 0; i < kObjects; ++i) objects.push_back(makeRef<Tracked>());
    // The outer vector gets its full size before the threads start, so each thread grows only its
    // own inner list.
    std::vector<std::vector<WeakRef<Tracked>>> weaks(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (auto& o : objects) weaks[t].emplace_back(o);
            // The threads share out the locking: thread 1 takes objects 1, 5, 9 and so on.
            for (int i = t; i < kObjects; i += 4)
                EXPECT_EQ(weaks[t][static_cast<size_t>(i)].lock(), objects[static_cast<size_t>(i)]);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kObjects; i += 2) objects[static_cast<size_t>(i)].reset();
    for (auto& list : weaks)
        for (int i = 0; i < kObjects; ++i) EXPECT_EQ(list[static_cast<size_t>(i)].expired(), i % 2 == 0);
    objects.clear();
    EXPECT_EQ(gAlive.load(), 0);
}
