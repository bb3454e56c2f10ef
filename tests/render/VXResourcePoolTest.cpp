/*
 * Checks who owns a resource while it moves between its users and a VXResourcePool: dropped by its
 * last user, it goes back to the pool, which keeps it for the next hand-out or destroys it. Pooled
 * reports deaths and recyclings through counters, so a test can tell a kept resource from a
 * destroyed one after each step. The single-threaded tests also read retain counts; the last one
 * lets two threads work on one pool and then adds up the deaths.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsException.h"
#include "render/VXResource.h"
#include "render/VXResourcePool.h"

namespace {

// The deaths counter belongs to the test and must outlive the resource, since the destructor
// writes to it. The counters and the flag are atomic because resources may be recycled and
// destroyed on different threads.
class Pooled : public VXResource {
public:
    explicit Pooled(std::atomic<int>* deaths = nullptr) : deaths(deaths) {}
    ~Pooled() override {
        if (deaths) ++*deaths;
    }
    bool didRecycleResource(VXCache*) override { return reusable; }
    void willRecycleResource(VXCache*) override { ++recycled; }
    std::atomic<int>* deaths;
    std::atomic<bool> reusable{true};
    std::atomic<int> recycled{0};
};

}  // namespace

TEST(VXResourcePool, AResourceComesBackWhenOnlyThePoolHoldsIt) {
    std::atomic<int> deaths{0};
    auto pool = VXResourcePool::makeWithMaximumSize(8, 5, nullptr);
    EXPECT_EQ(pool->optionFlags(), 1u);
    VXMD5 key{};
    Pooled* raw = nullptr;
    {
        auto r = makeRef<Pooled>(&deaths);
        // Not an owning pointer: it stays usable after the block because the pool still holds its
        // own reference.
        raw = r.get();
        pool->addResource(r.get(), 1, 0, &key, 1);
        EXPECT_EQ(r->resourcePool(), pool.get());
        // One reference is r's, the other the pool's.
        EXPECT_EQ(r->retainCount(), 2u);
        EXPECT_EQ(pool->copyAnyResource(), nullptr);  // in use
    }
    EXPECT_EQ(deaths.load(), 0);
    EXPECT_EQ(raw->recycled.load(), 1);
    EXPECT_EQ(raw->retainCount(), 1u);
    Ref<KsObject> again = pool->subcacheMatchingMd5List(&key, nullptr, 1)->copyAnyResource();
    EXPECT_EQ(again.get(), raw);
    again.reset();
    // Dropping the handed-out reference recycles the resource a second time, so a reused resource
    // takes the same way back as a new one.
    EXPECT_EQ(raw->recycled.load(), 2);

    // A resource that refuses reuse leaves the pool at the next hand-out.
    raw->reusable = false;
    // The refused resource is destroyed inside this call, so raw dangles from here on.
    EXPECT_EQ(pool->copyAnyResource(), nullptr);
    EXPECT_EQ(deaths.load(), 1);

    // Without a pool, a resource lives until its count reaches 0.
    auto loose = makeRef<Pooled>(&deaths);
    Ref<Pooled> second = loose;
    loose.reset();
    EXPECT_EQ(deaths.load(), 1);
    second.reset();
    EXPECT_EQ(deaths.load(), 2);
}

TEST(VXResourcePool, APoolWithoutLimitsDestroysWhatComesBack) {
    std::atomic<int> deaths{0};
    auto pool = VXResourcePool::makeWithMaximumSize(0, 0, nullptr);
    {
        auto r = makeRef<Pooled>(&deaths);
        pool->addResource(r.get(), 1, 0, nullptr, 0);
    }
    EXPECT_EQ(deaths.load(), 1);
}

TEST(VXResourcePool, MisuseRaises) {
    auto pool = VXResourcePool::makeWithMaximumSize(1, 1, nullptr);
    auto other = VXResourcePool::makeWithMaximumSize(1, 1, nullptr);
    auto r = makeRef<Pooled>();
    pool->addResource(r.get(), 1, 0, nullptr, 0);
    try {
        r->setResourcePool(other.get());
        FAIL() << "no exception";
    } catch (const KsException& e) {
        EXPECT_EQ(
            e.reason(),
            "-[VXResource setResourcePool:]: Argument \"pool\" does not verify \"(pool == NULL) || (_pool == NULL)\"");
    }
    // A resource of one pool is refused by another, which keeps no entry for it.
    {
        auto third = VXResourcePool::makeWithMaximumSize(1, 1, nullptr);
        EXPECT_THROW(third->addResource(r.get(), 1, 0, nullptr, 0), KsException);
        EXPECT_THROW(pool->addResource(r.get(), 1, 0, nullptr, 0), KsException);  // already there
        EXPECT_EQ(third->_resourceCount(), 0u);
        EXPECT_EQ(pool->_resourceCount(), 1u);
        // Still r and the first pool: the two failed adds left no extra reference behind.
        EXPECT_EQ(r->retainCount(), 2u);
    }
    EXPECT_EQ(r->resourcePool(), pool.get());
    try {
        pool->isEmpty();
        FAIL() << "no exception";
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), KsInternalInconsistencyException);
        EXPECT_EQ(e.reason(), "-[VXResourcePool isEmpty]: Function not implemented");
    }
    auto plain = makeRef<KsObject>();
    EXPECT_THROW(pool->addResource(plain.get(), 1, 0, nullptr, 0), KsException);
    EXPECT_EQ(VXResource::staticClass()->createInstance(), nullptr);  // abstract
    auto tracked = KsDictionary{{"trackedResources", true}};
    // The option adds bit 4 to the value 1 that a pool made without options reports, which gives
    // 5.
    EXPECT_EQ(VXResourcePool::makeWithMaximumSize(1, 1, &tracked)->optionFlags(), 5u);
    EXPECT_TRUE(pool->subcacheMatchingMd5List(nullptr, nullptr, 0)->isKindOf<VXResourcePool>());
}

TEST(VXResourcePool, TearingDownThePoolLeavesResourcesInUseAlive) {
    std::atomic<int> deaths{0};
    auto r = makeRef<Pooled>(&deaths);
    {
        auto pool = VXResourcePool::makeWithMaximumSize(8, 5, nullptr);
        pool->addResource(r.get(), 1, 0, nullptr, 0);
    }
    // Teardown clears the back pointer, so the later release of r destroys the resource instead of
    // reaching for a pool that is gone.
    EXPECT_EQ(r->resourcePool(), nullptr);
    EXPECT_EQ(r->retainCount(), 1u);
    r.reset();
    EXPECT_EQ(deaths.load(), 1);
}

// Users hand resources back while another thread empties the pool and finally lets it go: every
// resource dies exactly once, none twice or while in use.
TEST(VXResourcePoolThreads, RecyclingRacesWithRemovalAndTeardown) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> deaths{0};
        auto pool = VXResourcePool::makeWithMaximumSize(100, 100, nullptr);
        std::vector<Ref<Pooled>> out;
        for (int i = 0; i < 64; ++i) {
            out.push_back(makeRef<Pooled>(&deaths));
            pool->addResource(out.back().get(), 1, 0, nullptr, 0);
        }
        // Both threads spin on this flag, so that neither gets through its work before the other
        // has started.
        std::atomic<bool> go{false};
        std::thread user([&] {
            while (!go) {
            }
            for (auto& r : out) {
                r.reset();
                // May be null when the remover was faster. Otherwise the reference ends with this
                // iteration, which recycles the resource once more while the removal may be
                // running.
                Ref<KsObject> again = pool->copyAnyResource();
            }
        });
        std::thread remover([&] {
            while (!go) {
            }
            pool->removeAllResources();
        });
        go = true;
        user.join();
        remover.join();
        // By now the user thread has dropped its references, so whatever survived the removal is
        // held by the pool alone and dies with it.
        pool.reset();
        EXPECT_EQ(deaths.load(), 64);
    }
}
