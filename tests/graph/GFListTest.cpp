/*
 * Checks GFList, an ordered list of values with keys whose rules on duplicates and nulls depend on
 * option flags, and GFListView, a typed reader on top of it. The tests pick the flags, edit a list
 * and compare the outcome with an order worked out by hand, a plain scan or a reference algorithm.
 * Misuse raises a reason, which reasonOf turns into text that is compared in full, so the wording
 * is part of the contract. The sorting and enumeration tests also cover threads: one sorts on a
 * deliberately small stack, others override the processor count for the whole process and must set
 * it back to 0.
 */
#include <gtest/gtest.h>

#include <link.h>
#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>

#include "GraphTestSupport.h"
#include "graph/GFList.h"
#include "graph/GFListView.h"
#include "platform/Ks/core/KsException.h"

namespace {

// Boxes the number in an object, so that an entry has an identity besides its value: two calls
// with 1 give equal but distinct objects.
Ref<KsObject> obj(int v) { return makeRef<KsValueObject>(KsValue(v)); }

// Keys always start at k0, so with unique keys a second call on the same list raises unless the
// list was emptied in between.
GFList* keyed(Ref<GFList>& list, int n) {
    for (int i = 0; i < n; ++i) list->addObject(obj(i), KsValue("k" + std::to_string(i)));
    return list.get();
}

}  // namespace

TEST(GFList, CapacityStartsAtEightAndGrowsByEight) {
    // Requests below eight, including none, are rounded up to the first step.
    for (size_t initial : {0u, 3u}) {
        Ref<GFList> list = makeRef<GFList>(initial, 0);
        EXPECT_EQ(list->capacity(), 8u);
    }
    auto list = makeRef<GFList>();
    EXPECT_EQ(list->optionFlags(), 22u);
    keyed(list, 8);
    EXPECT_EQ(list->capacity(), 8u);
    list->addObject(obj(8), "k8");
    EXPECT_EQ(list->capacity(), 16u);
    // Eight more entries make 17. The 16 places are full after the entry with i = 15, and the one
    // with i = 16 forces the step to 24.
    for (int i = 9; i < 17; ++i) list->addObject(obj(i), KsValue("k" + std::to_string(i)));
    EXPECT_EQ(list->capacity(), 24u);
}

// The first entries share one block; growing past it, emptying, reordering and copying keep
// every entry and look-up whatever arrays the flags keep.
TEST(GFList, EntriesSurviveGrowthPastTheFirstRoomEmptyingMovesAndCopies) {
    const uint64_t flagSets[] = {GFList::kDefaultFlags, GFList::kUniqueFlags, 0,
                                 GFList::kValueHashCache | GFList::kUniqueValues | GFList::kKeyHashCache};
    for (uint64_t flags : flagSets) {
        // Three entries fit the first room in both cases, while the later 40 outgrow 8 as well as
        // 20.
        for (size_t initial : {0u, 20u}) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << ", capacity " << initial);
            auto list = makeRef<GFList>(initial, flags);
            keyed(list, 3);
            list->removeAllObjects();
            EXPECT_EQ(list->count(), 0u);
            // Uses k0 to k2 again. With unique keys this raises if emptying the list left a trace
            // of the old keys in a look-up.
            keyed(list, 40);
            // k0 goes to the end and the others slide down: k1 is at 0 and k11 at 10. Removing
            // index 10 then drops k11, so k12 takes its place and k0 ends at 38.
            list->moveIndex(0, 39);
            list->removeObjectAtIndex(10);
            Ref<GFList> copy = list->copy();
            // Releases the original before the copy is read, so the copy must have storage of its
            // own.
            list = nullptr;
            ASSERT_EQ(copy->count(), 39u);
            EXPECT_EQ(*copy->keyAtIndex(38).getIfString(), "k0");
            EXPECT_EQ(*copy->keyAtIndex(0).getIfString(), "k1");
            EXPECT_EQ(copy->indexOfKey(KsValue("k12")), 10u);
            EXPECT_EQ(copy->indexOfKey(KsValue("k11")), GFList::kNotFound);
            EXPECT_EQ(copy->objectAtIndex(38).getIfObject<KsValueObject>()->value(), KsValue(0));
        }
    }
}

TEST(GFList, ReadingOutOfRangeAnswersNullAndInsertAtCountAppends) {
    auto list = makeRef<GFList>();
    keyed(list, 2);
    EXPECT_TRUE(list->objectAtIndex(2).isNull());
    EXPECT_TRUE(list->keyAtIndex(5).isNull());
    // With two entries index 2 is out of range, and the removal does nothing. Insertion is
    // stricter: an index equal to the count appends, a larger one raises.
    list->removeObjectAtIndex(2);
    EXPECT_EQ(list->count(), 2u);
    list->insertObject(obj(9), 2, "end");
    EXPECT_EQ(*list->keyAtIndex(2).getIfString(), "end");
    EXPECT_EQ(reasonOf([&] { list->insertObject(obj(10), 4, "x"); }),
              "-[GFList insertObject:atIndex:forKey:]: Argument \"index\" does not verify \"index <= _count\"");
    EXPECT_EQ(list->indexOfKey(KsValue("missing")), GFList::kNotFound);
    // The marker is the largest signed value, not the largest size_t. Results must be compared
    // with kNotFound itself; a test against std::string::npos or -1 would not match on a 64-bit
    // platform.
    EXPECT_EQ(GFList::kNotFound, static_cast<size_t>(INT64_MAX));
}

TEST(GFList, DuplicateKeysDependOnTheUniqueKeyFlag) {
    auto unique = makeRef<GFList>();
    unique->addObject(obj(1), "a");
    EXPECT_EQ(reasonOf([&] { unique->addObject(obj(2), "a"); }),
              "-[GFList insertObject:atIndex:forKey:]: Key \"a\" already in list");
    // The refused entry must leave nothing behind.
    EXPECT_EQ(unique->count(), 1u);

    auto plain = makeRef<GFList>(0, 0);
    Ref<KsObject> first = obj(1);
    plain->addObject(first, "a");
    plain->addObject(obj(2), "a");
    plain->addObject(obj(3), "b");
    // With duplicates allowed, a look-up answers the first entry in list order.
    EXPECT_EQ(plain->objectForKey("a").getIfObject(), first.get());
    // Removes both entries under this key, not just the first, so of three entries only b is left.
    plain->removeObjectForKey("a");
    EXPECT_EQ(plain->count(), 1u);
    EXPECT_EQ(*plain->keyAtIndex(0).getIfString(), "b");
}

TEST(GFList, UniqueValuesAndReplacement) {
    auto list = makeRef<GFList>(0, GFList::kUniqueFlags);
    Ref<KsObject> a = obj(1);
    list->addObject(a, "a");
    list->setObject(a, "a");  // the very object: nothing happens
    EXPECT_EQ(list->count(), 1u);
    // Setting by index is stricter than setting by key: even the object that already sits at this
    // index counts as a duplicate.
    EXPECT_EQ(reasonOf([&] { list->setObjectAtIndex(a, 0); }),
              "-[GFList setObject:atIndex:]: Object 1 already in list");
    EXPECT_EQ(reasonOf([&] { list->addObject(obj(1), "b"); }),  // equal value
              "-[GFList insertObject:atIndex:forKey:]: Object 1 already in list");
    list->setObject(obj(5), "b");
    EXPECT_EQ(list->count(), 2u);
    // Brings the count from 2 to 1. The same call for a key that is not in the list does nothing
    // and does not raise.
    list->setObject(KsValue(), "b");  // a null value removes the entry
    list->setObject(KsValue(), "zzz");
    EXPECT_EQ(list->count(), 1u);
    EXPECT_EQ(reasonOf([&] { list->setObject(obj(7), KsValue()); }),
              "-[GFList setObject:forKey:]: Argument \"key\" cannot be null");
}

TEST(GFList, NullEntriesNeedTheirFlags) {
    auto list = makeRef<GFList>();
    EXPECT_EQ(reasonOf([&] { list->addObject(KsValue(), "a"); }),
              "-[GFList insertObject:atIndex:forKey:]: Argument \"object\" cannot be null");
    EXPECT_EQ(reasonOf([&] { list->addObject(obj(1), KsValue()); }),
              "-[GFList insertObject:atIndex:forKey:]: Argument \"key\" cannot be null");
    // Both additions were refused, so the list is empty, and an empty list answers no array at all
    // rather than an array without elements.
    EXPECT_FALSE(list->arrayOfKeys().has_value());
    EXPECT_FALSE(list->arrayOfObjects().has_value());

    auto nulls = makeRef<GFList>(0, GFList::kNullKeys | GFList::kNullValues | GFList::kUniqueKeys);
    nulls->addObject(KsValue(), KsValue());
    nulls->addObject(obj(1), KsValue());  // null keys are exempt from uniqueness
    ASSERT_TRUE(nulls->arrayOfKeys().has_value());
    EXPECT_TRUE((*nulls->arrayOfKeys())[0].isNull());
    // Two entries have a null key; the search gives the first of them.
    EXPECT_EQ(nulls->indexOfKey(KsValue()), 0u);
    // The unique key flag is set, yet null keys can repeat, so no dictionary can be formed.
    EXPECT_EQ(reasonOf([&] { nulls->dictionary(); }), "-[GFList dictionary]: Inconsistent state");
}

TEST(GFList, DictionaryAndArrays) {
    auto list = makeRef<GFList>(0, GFList::kDefaultFlags);
    list->addObject(KsValue(1), "b");
    list->addObject(KsValue(2), "a");
    auto dict = list->dictionary();
    ASSERT_TRUE(dict.has_value());
    EXPECT_EQ(*dict, (KsDictionary{{"a", 2}, {"b", 1}}));
    // The array keeps the order of insertion, b before a, and is not sorted by key.
    EXPECT_EQ(*list->arrayOfKeys(), (KsArray{"b", "a"}));
    EXPECT_EQ(list->copy()->count(), 2u);
    // This list is empty, so the refusal comes from its flags and not from its entries: without
    // unique keys a dictionary could lose values.
    auto flat = makeRef<GFList>(0, 0);
    EXPECT_EQ(reasonOf([&] { flat->dictionary(); }), "-[GFList dictionary]: Inconsistent state");
}

TEST(GFList, MovesSwapsAndReverse) {
    // The value hash cache is switched on so that a move which forgets the cached hashes shows up
    // in indexOfObject below.
    auto list = makeRef<GFList>(0, GFList::kDefaultFlags | GFList::kValueHashCache);
    for (int i = 0; i < 5; ++i) list->addObject(KsValue(i), KsValue("k" + std::to_string(i)));
    list->moveIndex(0, 3);          // 1 2 3 0 4
    list->setIndexOfKey(99, "k1");  // clamped to the last index: 2 3 0 4 1
    list->swapIndex(0, 1);          // 3 2 0 4 1
    list->reverse();                // 1 4 0 2 3
    std::vector<int64_t> order;
    for (const KsValue& v : *list) order.push_back(*v.getIfInt());
    EXPECT_EQ(order, (std::vector<int64_t>{1, 4, 0, 2, 3}));
    // Keys and cached hashes moved with their values.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(*list->objectForKey(KsValue("k" + std::to_string(i))).getIfInt(), i);
    EXPECT_EQ(list->indexOfObject(KsValue(2)), 3u);
    // The unknown key is looked up first and its kNotFound goes on as the source index. That is
    // why the message names moveIndex:toIndex: and not the method called here.
    EXPECT_EQ(reasonOf([&] { list->setIndexOfKey(0, "none"); }),
              "-[GFList moveIndex:toIndex:]: Argument \"source\" does not verify \"source < _count\"");
    EXPECT_EQ(reasonOf([&] { list->swapIndex(0, 5); }),
              "-[GFList swapIndex:withIndex:]: Argument \"index2\" does not verify \"index2 < _count\"");
}

TEST(GFList, SortOnSortedInputCallsTheComparatorNMinusOneTimesAtTheTop) {
    auto list = makeRef<GFList>(0, 0);
    for (int i = 0; i < 10; ++i) list->addObject(KsValue(i), KsValue(i));
    int calls = 0;
    list->sortUsingComparator([&](const KsValue& a, const KsValue&, const KsValue& b, const KsValue&) {
        ++calls;
        return *a.getIfInt() < *b.getIfInt() ? -1 : (*a.getIfInt() > *b.getIfInt() ? 1 : 0);
    });
    // n-1 + n-2 + ... + 1 on sorted input: every level compares against the last entry.
    EXPECT_EQ(calls, 45);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(*list->objectAtIndex(i).getIfInt(), i);
    EXPECT_EQ(reasonOf([&] { list->sortUsingComparator(nullptr); }),
              "-[GFList sortUsingComparator:]: Argument \"compare\" cannot be null");
}

namespace {

// The thread-local storage of every loaded object, as the loader reports it: a thread's static
// TLS and descriptor are carved out of its stack, so a library with much TLS (a BLAS, say) makes
// a fixed small stack too small to start a thread at all.
size_t loadedTLSBytes() {
    size_t total = 0;
    // The callback is a plain C function pointer, so the lambda may not capture and the sum
    // travels through the data pointer.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_TLS) {
                    // An alignment of 0 is legal in a program header and means none; raising it to
                    // 1 avoids a division by zero. Each size is then rounded up to its alignment:
                    // 100 bytes at 64 count as (100 + 63) / 64 * 64 = 128.
                    size_t align = std::max<size_t>(info->dlpi_phdr[i].p_align, 1);
                    *static_cast<size_t*>(data) += (info->dlpi_phdr[i].p_memsz + align - 1) / align * align;
                }
            // A nonzero result would end the walk after the first loaded object.
            return 0;
        },
        &total);
    return total;
}

// A stack that leaves `usable` bytes to the thread's own frames, whatever the process loaded.
size_t stackLeaving(size_t usable, const pthread_attr_t& attr) {
    // The guard area may be taken out of the requested stack size, so it is added on top of the
    // usable bytes.
    size_t guard = 0;
    pthread_attr_getguardsize(&attr, &guard);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The thread descriptor and the loader's reserve for later static TLS come on top.
    size_t size = usable + loadedTLSBytes() + guard + 16 * 1024;
    // pthread_attr_setstacksize refuses a size below the system's minimum.
    size = std::max(size, static_cast<size_t>(sysconf(_SC_THREAD_STACK_MIN)));
    // Rounds up to whole pages, which some systems require. With pages of 4096 bytes, 70000
    // becomes 18 pages or 73728 bytes.
    return (size + page - 1) / page * page;
}

}  // namespace

TEST(GFList, SortsSortedAndReverseSortedListsOnASmallStack) {
    // Sorted input is the worst case of a last-entry pivot: a quicksort that always recursed into
    // the left side would need one stack frame per entry. 4,000 entries in 64 KiB of stack overflow
    // such a sort; recursing into the smaller side only needs a logarithmic depth.
    struct Job {
        bool reversed;
        // Carries the result back to the test. It starts as false, so a thread that never gets
        // through the sort counts as a failure.
        bool sorted = false;
    };
    for (bool reversed : {false, true}) {
        Job job{reversed};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        const size_t size = stackLeaving(64 * 1024, attr);
        ASSERT_EQ(pthread_attr_setstacksize(&attr, size), 0);
        pthread_t thread;
        // Without captures the lambda converts to the function pointer that pthread_create takes;
        // the job comes in through the argument.
        auto run = [](void* p) -> void* {
            Job* job = static_cast<Job*>(p);
            auto list = makeRef<GFList>(4000, 0);
            // Gives 4000 down to 1 or 0 up to 3999. The values are distinct, which is why the
            // check after the sort can treat equal neighbours as an error.
            for (int i = 0; i < 4000; ++i) list->addObject(KsValue(job->reversed ? 4000 - i : i), KsValue(i));
            list->sortUsingFunction(
                [](const KsValue& a, const KsValue&, const KsValue& b, const KsValue&, void*) {
                    return a.rawInt() < b.rawInt() ? -1 : (a.rawInt() > b.rawInt() ? 1 : 0);
                },
                nullptr);
            job->sorted = true;
            for (size_t i = 1; i < list->count(); ++i)
                if (list->_values()[i - 1].rawInt() >= list->_values()[i].rawInt()) job->sorted = false;
            return nullptr;
        };
        ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0)
            << "a stack of " << size << " bytes, " << loadedTLSBytes() << " of them thread-local storage";
        // The job lives in this frame and the thread writes to it, so the thread must have ended
        // before the result is read or the frame is left.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_TRUE(job.sorted) << (reversed ? "reverse-sorted" : "sorted");
    }
}

TEST(GFList, SortIsTheSameLomutoPartitioning) {
    // Reference: recursion into the left side, loop on the right, exactly as the plain algorithm.
    std::vector<int> input{5, 3, 9, 1, 5, 7, 2, 8, 5, 0, 6, 4};
    std::vector<std::pair<int, int>> reference;  // (value, original index)
    for (int i = 0; i < static_cast<int>(input.size()); ++i) reference.push_back({input[i], i});
    std::function<void(int, int)> ref = [&](int low, int high) {
        while (low < high) {
            // The last entry is the pivot and store marks the end of the smaller values. The first
            // pass has pivot 4 and moves 3, 1, 2 and 0 to the front, leaving 3 1 2 0 4 7 9 8 5 5 6
            // 5; the fives now come from indexes 8, 0 and 4.
            int pivot = reference[high].first, store = low;
            for (int i = low; i < high; ++i)
                if (reference[i].first < pivot) std::swap(reference[i], reference[store++]);
            std::swap(reference[store], reference[high]);
            // A left side of one entry or none is already in order, so recursion starts at two
            // entries.
            if (store - low >= 2) ref(low, store - 1);
            low = store + 1;
        }
    };
    ref(0, static_cast<int>(reference.size()) - 1);

    auto list = makeRef<GFList>(0, 0);
    for (size_t i = 0; i < input.size(); ++i) list->addObject(KsValue(input[i]), KsValue(static_cast<int>(i)));
    // Equal values answer 1 and not 0. The partition only has to tell smaller from not smaller,
    // just as the reference does with its strict comparison.
    list->sortUsingComparator([](const KsValue& a, const KsValue&, const KsValue& b, const KsValue&) {
        return a.rawInt() < b.rawInt() ? -1 : 1;
    });
    for (size_t i = 0; i < input.size(); ++i) {
        EXPECT_EQ(list->_values()[i].rawInt(), reference[i].first);
        // The keys hold the original indexes, so this comparison sees the order among equal
        // values, which the values alone would hide.
        EXPECT_EQ(list->_keys()[i].rawInt(), reference[i].second) << "unstable order differs at " << i;
    }
}

TEST(GFList, SerialEnumeration) {
    auto list = makeRef<GFList>(0, 0);
    for (int i = 0; i < 5; ++i) list->addObject(KsValue(i), KsValue(i));
    std::vector<int64_t> seen;
    list->enumerateObjectsWithOptions(GFList::kReverse, [&](const KsValue& v, size_t, bool* stop) {
        seen.push_back(v.rawInt());
        // The visit that sets the flag still counts; the enumeration ends before the next one.
        // Starting from the end, this gives 4, 3, 2.
        if (seen.size() == 3) *stop = true;
    });
    EXPECT_EQ(seen, (std::vector<int64_t>{4, 3, 2}));
    EXPECT_EQ(reasonOf([&] { list->enumerateObjectsWithOptions(0, nullptr); }),
              "-[GFList enumerateObjectsWithOptions:usingBlock:]: Argument \"block\" cannot be null");
}

TEST(GFListThreads, ConcurrentEnumerationCoversEveryEntryOnce) {
    struct Case {
        int count;
        unsigned processors;
    };
    // 31 entries run serially; 40 on two processors make chunks of 10; 40 on eight processors
    // would make chunks of 0 entries by the plain rule and use chunks of one.
    for (Case c : {Case{31, 4}, Case{40, 2}, Case{40, 8}, Case{1000, 3}}) {
        // The override is static and so outlives this list and this test, hence the reset to 0
        // after the loop.
        GFList::setActiveProcessorCountForTesting(c.processors);
        auto list = makeRef<GFList>(0, 0);
        for (int i = 0; i < c.count; ++i) list->addObject(KsValue(i), KsValue(i));
        // Blocks may run on several threads at once, so the counters are atomic. The vector gets
        // its full size here because atomics cannot be moved when a vector grows.
        std::vector<std::atomic<int>> hits(c.count);
        std::vector<size_t> order;
        list->enumerateObjectsWithOptions(GFList::kConcurrent, [&](const KsValue& v, size_t index, bool*) {
            hits[index].fetch_add(1);
            EXPECT_EQ(static_cast<size_t>(v.rawInt()), index);
            // A plain vector may be appended to by one thread at a time, so the order is recorded
            // just for the case that runs serially.
            if (c.count == 31) order.push_back(index);
        });
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(hits[i].load(), 1) << c.count << "/" << c.processors;
        if (c.count == 31) {
            for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
        }
    }
    GFList::setActiveProcessorCountForTesting(0);
}

// A block that raises on a helper thread: the exception reaches the caller, the process goes on.
TEST(GFListThreads, ConcurrentEnumerationPassesExceptionsToTheCaller) {
    GFList::setActiveProcessorCountForTesting(4);
    auto list = makeRef<GFList>(0, 0);
    for (int i = 0; i < 1000; ++i) list->addObject(KsValue(i), KsValue(i));
    std::atomic<int> calls{0};
    EXPECT_THROW(list->enumerateObjectsWithOptions(GFList::kConcurrent,
                                                   [&](const KsValue&, size_t, bool*) {
                                                       // Counted before the throw, so a thread that fails
                                                       // on its first entry is still counted.
                                                       calls.fetch_add(1);
                                                       throw std::runtime_error("block failed");
                                                   }),
                 std::runtime_error);
    // The exact number depends on timing: a thread may fail before another has begun. Just the
    // bounds are certain, at least one call and at most one per processor.
    EXPECT_GE(calls.load(), 1);
    EXPECT_LE(calls.load(), 4);  // each thread stops at its first failure
    GFList::setActiveProcessorCountForTesting(0);
}

TEST(GFList, DescriptionAndRangeFor) {
    auto list = makeRef<GFList>();
    // The search looks for the tail of the description and leaves the text in front of it open.
    EXPECT_NE(list->description().find("| capacity = 8 | count = 0>"), std::string::npos);
    list->addObject(KsValue("v"), "k");
    EXPECT_NE(list->description().find("count = 1> (\n0: \"k\" = v\n)"), std::string::npos);
    EXPECT_EQ(reasonOf([] { GFList::makeWithList(nullptr); }),
              "-[GFList initWithList:]: Argument \"list\" cannot be null");
    EXPECT_EQ(reasonOf([] {
                  // Two objects but one key: the counts must agree before an entry is made.
                  GFList::makeWithObjects(KsArray{1, 2}, KsArray{"a"}, 0);
              }),
              "-[GFList initWithObjects:keys:optionFlags:]: Argument \"keys\" does not verify \"[keys count] == "
              "[objects count]\"");
}

// Long lists answer look-ups from a hash index: after every kind of edit, look-ups must agree
// with a plain scan of the entries.
TEST(GFList, LookUpsOfLongListsFollowEveryEdit) {
    struct Case {
        const char* name;
        uint64_t flags;
    };
    const Case cases[] = {
        {"default flags", GFList::kDefaultFlags},
        {"unique values and keys", GFList::kUniqueFlags},
        {"no flags (duplicates allowed)", 0},
        {"value hash cache", GFList::kValueHashCache | GFList::kUniqueValues},
        {"keys not owned", GFList::kKeysNotOwned | GFList::kUniqueValues},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool uniqueKeys = c.flags & GFList::kUniqueKeys;
        const bool uniqueValues = c.flags & GFList::kUniqueValues;
        auto list = makeRef<GFList>(0, c.flags);
        std::vector<Ref<KsObject>> objects;
        // The objects have distinct values, so a search by equality and one by identity must give
        // the same index, and one expected result serves for both.
        for (int i = 0; i < 60; ++i) objects.push_back(obj(i));
        // A fixed start value makes a failure repeat under the same step number on the next run.
        uint32_t seed = 12345;
        // A linear congruential generator; unsigned overflow simply wraps. The low eight bits are
        // shifted out because the low bits of such a generator repeat after short periods.
        auto next = [&](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        // There are 70 possible keys for 60 objects, so the edits meet both taken and free keys,
        // and the checks also ask for keys that are not in the list.
        auto keyOf = [](uint32_t k) { return KsValue("key" + std::to_string(k)); };
        auto check = [&](int step) {
            SCOPED_TRACE(step);
            for (uint32_t k = 0; k < 70; ++k) {
                KsValue key = keyOf(k);
                // The plain scan stops at the first match. Where duplicates are allowed, the index
                // must therefore answer the lowest position and not just some matching entry.
                size_t expected = GFList::kNotFound;
                for (size_t i = 0; i < list->count(); ++i)
                    if (list->keyAtIndex(i) == key) {
                        expected = i;
                        break;
                    }
                ASSERT_EQ(list->indexOfKey(key), expected) << *key.getIfString();
                // The look-up by string view has to agree with the one by KsValue, although it
                // starts from bare characters and not from a value.
                ASSERT_EQ(list->indexOfKey(std::string_view(*key.getIfString())), expected);
            }
            for (const Ref<KsObject>& o : objects) {
                size_t expected = GFList::kNotFound;
                for (size_t i = 0; i < list->count(); ++i)
                    if (list->objectPtrAtIndex(i) == o.get()) {
                        expected = i;
                        break;
                    }
                ASSERT_EQ(list->indexOfObject(KsValue(o)), expected);
                ASSERT_EQ(list->indexOfIdenticalObject(o.get()), expected);
            }
            ASSERT_EQ(list->indexOfIdenticalObject(nullptr), GFList::kNotFound);
        };
        for (int step = 0; step < 600; ++step) {
            const uint32_t op = next(10);
            KsValue value(objects[next(60)]);
            KsValue key = keyOf(next(70));
            // Without the unique flag this stays false and duplicates get in. With it, edits that
            // would raise are skipped, since refusals are tested elsewhere.
            const bool keyTaken = uniqueKeys && list->indexOfKey(key) != GFList::kNotFound;
            const bool valueTaken = uniqueValues && list->indexOfObject(value) != GFList::kNotFound;
            const size_t n = list->count();
            // Four of the ten operations insert and one removes, so the list tends to grow long.
            // Below two entries the step inserts or does nothing, which also keeps next(n) further
            // down from dividing by zero.
            if (op <= 3 || n < 2) {
                // Operation 0 inserts at a random place, up to and including the end, and so
                // shifts the entries behind it. The others append, which leaves existing positions
                // alone.
                if (!keyTaken && !valueTaken) list->insertObject(value, op == 0 ? next(n + 1) : n, key);
            } else if (op == 4) {
                // Half of the removals take the last entry, where no other entry moves; the rest
                // take a random one and shift what follows.
                list->removeObjectAtIndex(op == 4 && next(2) ? n - 1 : next(n));
            } else if (op == 5) {
                list->moveIndex(next(n), next(n));
            } else if (op == 6) {
                list->swapIndex(next(n), next(n));
            } else if (op == 7) {
                if (!valueTaken) list->setObjectAtIndex(value, next(n));
            } else if (op == 8) {
                if (!keyTaken) list->setKeyAtIndex(key, next(n));
            } else if (!valueTaken) {
                // Replaces the value if the key is present and adds an entry if it is not, so one
                // call covers both kinds of edit.
                list->setObject(value, key);
            }
            // A check scans the list for 130 keys and objects, so it runs after every seventh
            // step. Several edits thus pile up between look-ups, which have to follow them
            // together.
            if (step % 7 == 0) check(step);
        }
        check(600);
        list->reverse();
        check(601);
        list->removeAllObjects();
        // After emptying, the scan finds nothing, so a position remembered from before would show
        // up here.
        check(602);
    }
}

TEST(GFList, ReverseEnumerationStaysWithinAListTheBlockShrinks) {
    struct Case {
        const char* name;
        size_t removeEach;  // entries removed from the end at every visit
        std::vector<int> visited;
    };
    // With two removals per visit, index 9 leaves eight entries, so the walk skips 8 and goes on
    // at 7, then 5, 3 and 1. With five, the first visit leaves 0 to 4, so the next one is 4 and
    // empties the list.
    const Case cases[] = {
        {"the visited entry and the one before it", 2, {9, 7, 5, 3, 1}},
        {"five entries at the first visit", 5, {9, 4}},
        {"everything at the first visit", 10, {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = makeRef<GFList>();
        keyed(list, 10);
        std::vector<int> visited;
        list->enumerateObjectsWithOptions(GFList::kReverse, [&](const KsValue& v, size_t index, bool*) {
            ASSERT_LT(index, list->count());
            // The value is read before the removals below, which take out the visited entry
            // itself.
            visited.push_back(static_cast<int>(v.getIfObject<KsValueObject>()->value().integerValue()));
            for (size_t k = 0; k < c.removeEach && list->count(); ++k) list->removeObjectAtIndex(list->count() - 1);
        });
        EXPECT_EQ(visited, c.visited);
    }
}

TEST(GFList, FirstFreeKeyTakesTheLowestFreeSuffix) {
    auto list = makeRef<GFList>();
    // The key is not reserved by asking for it; it counts as taken once the entry is added. The
    // loop therefore gets node_1 to node_40 in turn.
    for (int i = 0; i < 40; ++i) list->addObject(obj(i), KsValue(list->_firstFreeKey("node")));
    EXPECT_EQ(list->keyAtIndex(0), KsValue("node_1"));
    EXPECT_EQ(list->keyAtIndex(39), KsValue("node_40"));
    EXPECT_EQ(list->_firstFreeKey("other"), "other_1");
    // A freed suffix below the remembered one is found again, also after a key changes.
    list->removeObjectForKey(KsValue("node_7"));
    EXPECT_EQ(list->_firstFreeKey("node"), "node_7");
    // The removed node_7 lay further back, so index 2 still holds node_3. Renaming it frees a
    // suffix lower than 7, which must now win.
    list->setKeyAtIndex(KsValue("renamed"), 2);  // was node_3
    EXPECT_EQ(list->_firstFreeKey("node"), "node_3");
    list->addObject(obj(100), KsValue("node_3"));
    // With node_3 taken again the search must go on to the other gap at 7 and not straight to 41.
    EXPECT_EQ(list->_firstFreeKey("node"), "node_7");
}

TEST(GFListView, ReadsTypedEntriesAndTreatsANullListAsEmpty) {
    // Without a list the view must answer each read below with an empty result and never touch the
    // null pointer.
    GFListView<KsValueObject> none(nullptr);
    EXPECT_EQ(none.count(), 0u);
    EXPECT_EQ(none.forKey("k0"), nullptr);
    EXPECT_FALSE(none.containsKey("k0"));
    EXPECT_EQ(none.at(0), nullptr);
    EXPECT_FALSE(none.keyOf(nullptr));
    EXPECT_TRUE(none.entries().empty());
    EXPECT_EQ(none.begin(), none.end());

    auto list = makeRef<GFList>();
    keyed(list, 3);
    GFListView<KsValueObject> view(list.get());
    ASSERT_EQ(view.count(), 3u);
    KsValueObject* second = view.forKey("k1");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->value(), KsValue(1));
    EXPECT_EQ(view.keyOf(second), "k1");
    EXPECT_TRUE(view.containsKey("k2"));
    EXPECT_FALSE(view.containsKey("k3"));
    // Held by a Ref so that the pointer stays valid; the object was never added, so the view has
    // no key for it.
    Ref<KsObject> stranger = obj(7);
    EXPECT_FALSE(view.keyOf(static_cast<KsValueObject*>(stranger.get())));
    EXPECT_EQ(view.at(3), nullptr);
    std::vector<KsValueObject*> entries = view.entries();
    // The list held the one reference to this object. Its pointer in the snapshot must not be
    // followed any more, so the test looks at the size and at the second element, which is still
    // in the list.
    list->removeObjectAtIndex(0);  // the snapshot keeps what it read
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1], second);
    std::vector<std::string> keys;
    // Unlike the snapshot, the view reads the list as it is now: after the removal k1 is at index
    // 0 and k2 at 1.
    view.enumerate(0, [&](KsValueObject* entry, size_t i, bool*) {
        EXPECT_EQ(entry, view.at(i));
        keys.push_back(view.keyAt(i));
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k2"}));
}
