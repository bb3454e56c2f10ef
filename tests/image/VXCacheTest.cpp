/*
 * Checks the resource cache from the order of its entries to its eviction by size, age and count.
 * Test resources go into a root cache with a size, a cost and a list of digests, and views made
 * from that root select entries by digest, scoring function or rectangle. A view keeps a list that
 * can fall behind the root, so the tests bring it up to date before reading entries directly.
 * Tracked caches also share the size of a resource they hold together, which the test resource
 * supports by telling its holders when their number changes.
 */
#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <vector>
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include "graph/GFLog.h"
#include "image/VXCache.h"
#include "platform/Ks/core/KsException.h"
#include "render/VXResource.h"
#include "render/VXResourcePool.h"

namespace {

// Digests differ in the last byte only, so a comparison that stopped early would take them all as
// equal.
VXMD5 digest(uint8_t b) {
    VXMD5 d{};
    d.bytes[15] = b;
    return d;
}

// The description ends up in the cache's messages, which is why exact texts below contain "item1".
// The rectangle matters only to the rectangle filters.
class Item : public KsObject, public VXCacheBoundedResource {
public:
    explicit Item(int tag, VXCacheRect bounds = {}) : tag(tag), rect(bounds) {}
    VXCacheRect bounds() const override { return rect; }
    std::string description() const override { return "item" + std::to_string(tag); }
    int tag;
    VXCacheRect rect;
};

// A resource shared by several tracked caches.
class Shared : public KsObject, public VXCacheTrackedResource {
public:
    // Insert and erase report whether the set really changed, so a repeated retain or release
    // marks nothing. On a release the leaving cache is already out of the set, and just the
    // remaining holders are told.
    void cacheRetain(VXCache* c) override { changed(holders.insert(c).second); }
    void cacheRelease(VXCache* c) override { changed(holders.erase(c) != 0); }
    uint32_t cacheRetainCount() const override { return static_cast<uint32_t>(holders.size()); }
    void removeFromAllCachesExcept(VXCache* root) override {
        // The loop walks a copy because removeResource can come back into cacheRelease, which
        // erases from holders and would invalidate the iterator of a loop over the set itself.
        for (VXCache* c : std::set<VXCache*>(holders))
            if (c != root) c->removeResource(this);
    }
    bool purgeable() const override { return isPurgeable; }
    // Once the contents are discarded, the resource cannot be made non-purgeable again: the call
    // answers false and leaves the state as it was. A cache learns from this answer that the entry
    // is worthless.
    bool setPurgeable(bool on) override {
        if (!on && isPurgeable && discarded) return false;
        isPurgeable = on;
        return true;
    }
    // Each holder counts the size divided by the number of holders, so one cache joining or
    // leaving makes the totals of the others stale.
    void changed(bool did) {
        if (did)
            for (VXCache* c : holders) c->setSizeNeedsUpdate(true);
    }
    std::set<VXCache*> holders;
    bool isPurgeable = false;
    bool discarded = false;
};

class Pooled : public VXResource {
public:
    // The counter is borrowed, not owned, and must outlive the object, because the destructor
    // writes to it.
    explicit Pooled(std::atomic<int>* deaths = nullptr) : deaths(deaths) {}
    ~Pooled() override {
        if (deaths) ++*deaths;
    }
    bool didRecycleResource(VXCache*) override { return reusable; }
    void willRecycleResource(VXCache*) override { ++recycled; }
    std::atomic<int>* deaths;
    bool reusable = true;
    int recycled = 0;
};

// Works only for caches filled with Item, since the cast is unchecked. Filtering comes first
// because a view's list may date from before the last change to its root.
std::vector<int> tags(VXCache* cache) {
    std::vector<int> out;
    cache->_filterAllResourcesIfNeeded();
    for (uint64_t i = 0; i < cache->_resourceCount(); ++i) {
        const VXResourceInfo* info = cache->_resources()[i];
        out.push_back(static_cast<Item*>(info->resource)->tag);
        // Only a root must have each index equal to the position. A view skips entries, so its
        // positions differ from the root's: tag 5 is first among the odd tags but second among all
        // six.
        if (!cache->_parent()) {
            EXPECT_EQ(info->index, i);
        }
    }
    return out;
}

// Adds an item with one digest (its tag) and answers it.
Ref<Item> add(VXCache* cache, int tag, double cost, double size = 1.0) {
    // Slot 0 holds the tag and slot 1 its parity, so tests can select one item or a group. Tags
    // above 255 wrap (1000 becomes 232), which matters only when selecting by digest. Note that
    // addResource takes the size before the cost, the reverse of this helper.
    auto item = makeRef<Item>(tag);
    VXMD5 key[2] = {digest(static_cast<uint8_t>(tag)), digest(static_cast<uint8_t>(tag % 2))};
    cache->addResource(item.get(), size, cost, key, 2);
    return item;
}

// Captures what the log sink receives.

}  // namespace

TEST(VXCache, EntriesAreOrderedByCostThenByAddition) {
    // The arguments are the flags, the size limit and the age limit. A limit of 0 means none:
    // these entries have size 1 and stay.
    auto cache = VXCache::makeWithOptionFlags(0, 0, 0);
    add(cache.get(), 1, 2);
    add(cache.get(), 2, 5);
    add(cache.get(), 3, 0);
    add(cache.get(), 4, 5);
    add(cache.get(), 5, -1);
    add(cache.get(), 6, 3);
    add(cache.get(), 7, 0);
    // Higher cost comes first, and among equal positive costs the newer entry leads, so 4 precedes
    // 2. Costs of zero or less go to the end in the order they were added: 3, 5, 7, with -1 not
    // sorted below 0.
    EXPECT_EQ(tags(cache.get()), (std::vector<int>{4, 2, 6, 1, 3, 5, 7}));
    EXPECT_EQ(cache->description(), KsFormat("<VXCache = %p | count = 7>", static_cast<const void*>(cache.get())));
}

TEST(VXCache, UniqueCachesRefuseAResourceTheyHoldUnlessItCostsNothing) {
    auto cache = VXCache::makeWithOptionFlags(VXCache::kVXCacheFlagUnique, 0, 0);
    auto item = add(cache.get(), 1, 1);
    try {
        cache->addResource(item.get(), 1, 2, nullptr, 0);
        FAIL() << "no exception";
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), KsGenericException);
        EXPECT_EQ(e.reason(), "-[VXCache _addResource:withSize:cost:md5List:count:]: Resource already in cache: item1");
    }
    // At cost 0 the same object may be entered again, and the two entries count separately.
    cache->addResource(item.get(), 1, 0, nullptr, 0);
    EXPECT_EQ(cache->_resourceCount(), 2u);
    EXPECT_THROW(cache->addResource(nullptr, 1, 1, nullptr, 0), KsException);
}

TEST(VXCache, ZeroSizedResourcesAreLoggedAndKept) {
    auto cache = VXCache::makeWithOptionFlags(0, 0, 0);
    // The capture has to exist before the addition, as the message is written during it.
    LogCapture log;
    add(cache.get(), 1, 1, 0.0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "A negative or zero-sized resource was added to the cache.  This will be hard error in the future, as it "
              "thrashes memory. Resource was: item1");
    EXPECT_EQ(cache->_resourceCount(), 1u);
}

TEST(VXCache, SubcachesSelectByDigestAndFollowTheRoot) {
    auto cache = VXCache::makeWithOptionFlags(0, 0, 0);
    for (int t = 1; t <= 6; ++t) add(cache.get(), t, t);
    VXMD5 odd = digest(1);
    // Slot 1 is the parity digest, so this picks the odd tags. The next selection passes no slots
    // and matches the tag's own digest, and it is made from a view, so it narrows that view
    // further.
    uint64_t slot1 = 1;
    Ref<VXCache> odds = cache->subcacheMatchingMd5List(&odd, &slot1, 1);
    EXPECT_EQ(tags(odds.get()), (std::vector<int>{5, 3, 1}));
    VXMD5 three = digest(3);
    Ref<VXCache> onlyThree = odds->subcacheMatchingMd5List(&three, nullptr, 1);
    EXPECT_EQ(tags(onlyThree.get()), (std::vector<int>{3}));

    uint64_t slot2 = 2;  // keys have two digests: nothing has a third
    Ref<VXCache> none = cache->subcacheMatchingMd5List(&odd, &slot2, 1);
    EXPECT_EQ(none->copyAnyResource(), nullptr);

    // A view made before an addition sees it at its next use.
    add(cache.get(), 7, 10);
    EXPECT_EQ(tags(odds.get()), (std::vector<int>{7, 5, 3, 1}));

    // Removing through a view removes from the root; the other views stay right.
    Ref<VXCache> all = cache->subcacheUsingFilteringFunction(nullptr, nullptr, nullptr);
    // Reading the view here makes it build its list, so the later checks prove that an already
    // filled view follows the removals.
    EXPECT_EQ(tags(all.get()).size(), 7u);
    // The returned reference keeps the object alive while its entry is being removed.
    Ref<KsObject> found = onlyThree->copyAnyResource();
    onlyThree->removeResource(found.get());
    EXPECT_EQ(tags(cache.get()), (std::vector<int>{7, 6, 5, 4, 2, 1}));
    EXPECT_EQ(tags(odds.get()), (std::vector<int>{7, 5, 1}));
    EXPECT_EQ(onlyThree->copyAnyResource(), nullptr);
    all->removeResource(cache->_resources()[0]->resource);
    EXPECT_EQ(tags(all.get()), (std::vector<int>{6, 5, 4, 2, 1}));
    // The root does hold this entry, but the view selects only tag 3 and has no right to remove
    // it.
    EXPECT_THROW(onlyThree->removeResource(cache->_resources()[0]->resource), KsException);
}

TEST(VXCache, AViewNoticesAChangeMadeInTheSameInstant) {
    // Two changes between uses of a view: a removal and an addition. The view must not hand out
    // the removed entry (whose record is gone) and must see the new one.
    auto cache = VXCache::makeWithOptionFlags(0, 0, 0);
    add(cache.get(), 1, 1);
    Ref<VXCache> all = cache->subcacheUsingFilteringFunction(nullptr, nullptr, nullptr);
    // This first use fills the view. The root then has one entry both before and after the two
    // changes, so a view that compared only counts would miss them.
    EXPECT_EQ(tags(all.get()), (std::vector<int>{1}));
    cache->removeResource(cache->_resources()[0]->resource);
    add(cache.get(), 2, 1);
    Ref<KsObject> got = all->copyAnyResource();
    ASSERT_TRUE(got);
    EXPECT_EQ(static_cast<Item*>(got.get())->tag, 2);
    EXPECT_NE(all->_listResources(false).find("item2"), std::string::npos);
}

TEST(VXCache, BestResourceScoresAndStopsAtAPerfectScore) {
    auto cache = VXCache::makeWithOptionFlags(0, 0, 0);
    auto f = [](KsObject* r, const VXMD5*, void*, const VXResourceInfo*) -> float {
        int t = static_cast<Item*>(r)->tag;
        return t == 2 ? 0.5f : (t >= 3 ? 1.0f : 0.0f);
    };
    for (int t = 1; t <= 4; ++t) add(cache.get(), t, t);  // order 4 3 2 1
    Ref<VXCache> scored = cache->subcacheUsingFilteringFunction(f, nullptr, nullptr);
    float score = 0;
    Ref<KsObject> best = scored->copyBestResource(&score);
    // Tags 4 and 3 both score 1.0. The search follows the cost order and ends at the first perfect
    // score, so 4 wins.
    EXPECT_EQ(static_cast<Item*>(best.get())->tag, 4);  // first that scores 1.0
    EXPECT_FLOAT_EQ(score, 1.0f);

    // The root is held only by a temporary that dies at the end of this statement, so the view
    // must still work without any outside reference to it.
    auto empty = VXCache::makeWithOptionFlags(0, 0, 0)->subcacheUsingFilteringFunction(f, nullptr, nullptr);
    // Starting from 7 shows that a search without result writes 0 and does not leave the score
    // untouched.
    score = 7;
    EXPECT_EQ(empty->copyBestResource(&score), nullptr);
    EXPECT_EQ(score, 0.0f);
    EXPECT_THROW(cache->copyBestResource(&score), KsException);
}

TEST(VXCache, RectangleFilters) {
    auto cache = VXCache::makeWithOptionFlags(0, 0, 0);
    auto big = makeRef<Item>(1, VXCacheRect{0, 0, 100, 100});
    auto small = makeRef<Item>(2, VXCacheRect{10, 10, 20, 20});
    cache->addResource(big.get(), 1, 2, nullptr, 0);
    cache->addResource(small.get(), 1, 1, nullptr, 0);
    // Modes 0 to 3 exist: overlapping, covering, lying inside, and equal to the given rectangle.
    // Any other number tried here gives no view at all.
    EXPECT_EQ(cache->subcacheUsingRectFilteringFunction(4, {}), nullptr);
    float score = 0;
    Ref<KsObject> r = cache->subcacheUsingRectFilteringFunction(1, {0, 0, 50, 50})->copyBestResource(&score);
    EXPECT_EQ(r.get(), big.get());
    // The score is the requested area over the resource's area: 50 * 50 / (100 * 100) = 0.25. In
    // the next lookup the small one scores 100 / 400 = 0.25 against 100 / 10000 = 0.01 for the big
    // one, and so wins although its cost is lower.
    EXPECT_FLOAT_EQ(score, 0.25f);
    r = cache->subcacheUsingRectFilteringFunction(1, {12, 12, 10, 10})->copyBestResource(&score);
    EXPECT_EQ(r.get(), small.get());  // the smallest that covers
    EXPECT_FLOAT_EQ(score, 0.25f);
    EXPECT_EQ(tags(cache->subcacheUsingRectFilteringFunction(0, {25, 25, 10, 10}).get()), (std::vector<int>{1, 2}));
    EXPECT_EQ(tags(cache->subcacheUsingRectFilteringFunction(3, {10, 10, 20, 20}).get()), (std::vector<int>{2}));
    EXPECT_EQ(tags(cache->subcacheUsingRectFilteringFunction(2, {0, 0, 50, 50}).get()), (std::vector<int>{2}));
}

TEST(VXCache, SizeCollectionDropsTheCheapestFirst) {
    auto cache = VXCache::makeWithOptionFlags(0, 100, 0);
    add(cache.get(), 1, 5, 30);
    add(cache.get(), 2, 5, 30);  // newer, so before 1
    add(cache.get(), 3, 9, 30);
    EXPECT_EQ(tags(cache.get()), (std::vector<int>{3, 2, 1}));
    add(cache.get(), 4, 0, 30);  // 120 > 100: the cost-0 entry goes first
    EXPECT_EQ(tags(cache.get()), (std::vector<int>{3, 2, 1}));
    add(cache.get(), 5, 7, 30);
    // Adding 5 brings the total to 120 again. Entries go from the end of the order until the total
    // fits, so 1 is dropped and 3, 5, 2 remain at 90.
    EXPECT_EQ(tags(cache.get()), (std::vector<int>{3, 5, 2}));
    EXPECT_DOUBLE_EQ(cache->totalSize(), 90);
}

TEST(VXCache, MaximumSizeTruncatesAndSaturates) {
    struct Case {
        double limit;
        uint64_t expected;
    };
    // Converting NaN, a negative value or one beyond the range straight to uint64_t is undefined
    // in C++, so each must be caught before the cast.
    const Case cases[] = {{100.9, 100}, {0, 0}, {-5, 0}, {NAN, 0}, {1e30, UINT64_MAX}, {HUGE_VAL, UINT64_MAX}};
    for (const Case& c : cases)
        EXPECT_EQ(VXCache::makeWithOptionFlags(0, c.limit, 0)->maximumSize(), c.expected) << c.limit;
}

TEST(VXCache, AgeCollectionRunsOnAClockThatHitsSlowDown) {
    auto cache = VXCache::makeWithOptionFlags(0, 0, 0.05);
    auto a = add(cache.get(), 1, 1);
    cache->collectResources();  // clock 0.03
    add(cache.get(), 2, 1);     // stamped 0.03
    cache->collectResources();  // clock 0.06: 1 expires (0.06 > 0.05)
    EXPECT_EQ(tags(cache.get()), (std::vector<int>{2}));
    // Every lookup hits from now on, so the clock slows down and then stands still.
    for (int i = 0; i < 50; ++i) {
        // At the full step of 0.03, fifty collections would add 1.5 to the clock and expire entry
        // 2 many times over. It survives only because hits hold the clock back.
        cache->copyAnyResource();
        cache->collectResources();
    }
    KsBytes counters = cache->performanceCounters();
    double words[5];
    std::memcpy(words, counters.data(), sizeof words);
    EXPECT_EQ(words[0], 1);
    EXPECT_LT(words[4], 0.05);

    auto still = VXCache::makeWithOptionFlags(0, 0, 0);
    add(still.get(), 1, 1);
    for (int i = 0; i < 10; ++i) still->collectResources();
    EXPECT_EQ(still->_resourceCount(), 1u);
}

TEST(VXCache, AgeCollectionCapsTheEntryCount) {
    auto cache = VXCache::makeWithOptionFlags(0, 0, 100);
    // Additions to a plain cache collect: the 1,001st entry, the cheapest, goes at once.
    for (int t = 0; t <= 1000; ++t) add(cache.get(), t, 2000 - t);
    // Costs fall as tags rise, so the last item added, tag 1000 at cost 1000, is the cheapest and
    // is dropped. Position 999 then holds tag 999 at cost 1001.
    ASSERT_EQ(cache->_resourceCount(), 1000u);
    EXPECT_EQ(static_cast<Item*>(cache->_resources()[999]->resource)->tag, 999);
}

TEST(VXCache, TrackedCachesShareSizesAndDropDiscardedContents) {
    // Tracking can be switched on by the option or by the flag, and caches made either way must
    // share sizes with each other.
    KsDictionary options{{"trackedResources", true}};
    auto a = VXCache::makeWithMaximumSize(0, 0, &options);
    auto b = VXCache::makeWithOptionFlags(VXCache::kVXCacheFlagTracked, 0, 0);
    auto shared = makeRef<Shared>();
    VXMD5 key = digest(9);
    a->addResource(shared.get(), 100, 1, &key, 1);
    b->addResource(shared.get(), 100, 1, &key, 1);
    EXPECT_DOUBLE_EQ(a->totalSize(), 50);
    EXPECT_DOUBLE_EQ(b->totalSize(), 50);
    b->removeResource(shared.get());
    EXPECT_DOUBLE_EQ(a->totalSize(), 100);

    EXPECT_EQ(a->copyAnyResource(), shared);
    shared->isPurgeable = true;
    shared->discarded = true;
    // The lookup tries to make the resource non-purgeable, gets false because the contents are
    // discarded, and removes the entry instead of handing it out.
    EXPECT_EQ(a->copyAnyResource(), nullptr);  // the contents are gone: the entry goes too
    EXPECT_EQ(a->_resourceCount(), 0u);

    KsBytes stats = a->ageStatistics();
    // A 64-byte header is followed by 500 buckets of 8 bytes, 4064 bytes in all. The first word
    // gives the offset of the buckets, so readers need not assume it.
    ASSERT_EQ(stats.size(), 64u + 500 * 8);
    uint64_t offset = 0, samples = 0;
    double ratio = 0, first = 0;
    std::memcpy(&offset, stats.data(), 8);
    std::memcpy(&samples, stats.data() + 8, 8);
    std::memcpy(&ratio, stats.data() + 56, 8);
    std::memcpy(&first, stats.data() + 64, 8);
    EXPECT_EQ(offset, 64u);
    EXPECT_EQ(samples, 3u);  // two aged lookups and one miss
    EXPECT_DOUBLE_EQ(ratio, 0.5);
    EXPECT_DOUBLE_EQ(first, 2);  // both lookups found age 0: the copy holds the histogram
    EXPECT_THROW(VXCache::makeWithOptionFlags(0, 0, 0)->ageStatistics(), KsException);
    EXPECT_THROW(a->subcacheUsingFilteringFunction(nullptr, nullptr, nullptr)->standardDeviation(), KsException);
}

TEST(VXCache, PerformanceCountersOfAPoolInUseHaveNoAverageAge) {
    auto pool = VXResourcePool::makeWithMaximumSize(10, 10, nullptr);
    auto r = makeRef<Pooled>();
    pool->addResource(r.get(), 1, 3, nullptr, 0);
    KsBytes counters = pool->performanceCounters();
    double words[5];
    std::memcpy(words, counters.data(), sizeof words);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[2], 3);
    EXPECT_EQ(words[3], 1);
    // NaN is unequal even to itself, so it needs isnan and not an equality check.
    EXPECT_TRUE(std::isnan(words[4]));
}
