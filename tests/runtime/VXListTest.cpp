#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "RuntimeTestSupport.h"
#include "platform/Ks/core/KsException.h"
#include "runtime/VXLink.h"
#include "runtime/VXList.h"

namespace {

Ref<KsObject> obj(int v) { return makeRef<KsValueObject>(KsValue(v)); }

int intOf(const std::optional<KsValue>& v) {
    if (!v || v->isNull()) return -1;
    auto* o = v->getIfObject<KsValueObject>();
    return o ? static_cast<int>(o->value().integerValue()) : -2;
}

// Records "prior <key> <old>" and "after <key> <old> <new>" (ints of the entries, -1 for null).
struct Recorder : KsKeyValueObserver {
    std::vector<std::string> events;
    void observeValueForKeyPath(const std::string& keyPath, KsObject*, const KsKeyValueChange& change, void*) override {
        if (change.isPrior)
            events.push_back("prior " + keyPath + " " + std::to_string(intOf(change.oldValue)));
        else
            events.push_back("after " + keyPath + " " + std::to_string(intOf(change.oldValue)) + " " +
                             std::to_string(intOf(change.newValue)));
    }
};

const auto kAll = KsKeyValueObservingOptionOld | KsKeyValueObservingOptionNew | KsKeyValueObservingOptionPrior;

// A list a=1, b=2, c=3 observed under a, b, c, y and z.
struct ObservedList {
    Ref<VXList> list = makeRef<VXList>(0, GFList::kUniqueFlags);
    Recorder recorder;
    std::vector<std::string> keys{"a", "b", "c", "y", "z"};
    ObservedList() {
        list->addObject(obj(1), "a");
        list->addObject(obj(2), "b");
        list->addObject(obj(3), "c");
        for (auto& k : keys) list->addObserver(&recorder, k, kAll, nullptr);
    }
    ~ObservedList() {
        for (auto& k : keys) list->removeObserver(&recorder, k);
    }
};

}  // namespace

TEST(VXList, EachChangeIsAnnouncedUnderTheEntrysKey) {
    struct Case {
        const char* name;
        std::function<void(VXList&)> change;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"insert", [](VXList& l) { l.insertObject(obj(9), 1, "z"); }, {"prior z -1", "after z -1 9"}},
        {"add", [](VXList& l) { l.addObject(obj(9), "z"); }, {"prior z -1", "after z -1 9"}},
        {"set by key", [](VXList& l) { l.setObject(obj(9), "b"); }, {"prior b 2", "after b 2 9"}},
        {"set by key adds", [](VXList& l) { l.setObject(obj(9), "z"); }, {"prior z -1", "after z -1 9"}},
        {"set null by key removes", [](VXList& l) { l.setObject(KsValue(), "a"); }, {"prior a 1", "after a 1 -1"}},
        {"set at index", [](VXList& l) { l.setObjectAtIndex(obj(9), 2); }, {"prior c 3", "after c 3 9"}},
        {"new key announces the former key", [](VXList& l) { l.setKeyAtIndex("y", 1); }, {"prior b 2", "after b 2 -1"}},
        {"remove at index", [](VXList& l) { l.removeObjectAtIndex(0); }, {"prior a 1", "after a 1 -1"}},
        {"remove by key", [](VXList& l) { l.removeObjectForKey("c"); }, {"prior c 3", "after c 3 -1"}},
        {"remove all: every start, then every end",
         [](VXList& l) { l.removeAllObjects(); },
         {"prior a 1", "prior b 2", "prior c 3", "after a 1 -1", "after b 2 -1", "after c 3 -1"}},
        {"moves change no entry",
         [](VXList& l) {
             l.moveIndex(0, 2);
             l.swapIndex(0, 1);
             l.reverse();
         },
         {}},
        {"remove past the end", [](VXList& l) { l.removeObjectAtIndex(7); }, {}},
    };
    for (const Case& c : cases) {
        ObservedList o;
        c.change(*o.list);
        EXPECT_EQ(o.recorder.events, c.events) << c.name;
    }
    // The new key of an entry is observed like any entry from then on.
    ObservedList o;
    o.list->setKeyAtIndex("y", 1);
    o.recorder.events.clear();
    o.list->setObject(obj(5), "y");
    EXPECT_EQ(o.recorder.events, (std::vector<std::string>{"prior y 2", "after y 2 5"}));
}

TEST(VXList, AChangeThatRaisesIsStillAnnouncedAsFinished) {
    const std::vector<std::pair<const char*, std::function<void(VXList&)>>> cases = {
        {"duplicate key", [](VXList& l) { l.insertObject(obj(9), 0, "a"); }},
        {"index past the count", [](VXList& l) { l.insertObject(obj(9), 8, "z"); }},
    };
    for (const auto& [name, change] : cases) {
        ObservedList o;
        EXPECT_THROW(change(*o.list), KsException) << name;
        ASSERT_EQ(o.recorder.events.size(), 2u) << name;
        EXPECT_EQ(o.recorder.events[0].rfind("prior ", 0), 0u) << name;
        EXPECT_EQ(o.recorder.events[1].rfind("after ", 0), 0u) << name;
        EXPECT_EQ(o.list->count(), 3u) << name;
    }
    // A value already in a list of unique values, set under another key.
    ObservedList o;
    KsValue one = o.list->objectForKey("a");
    EXPECT_THROW(o.list->setObject(one, "b"), KsException);
    EXPECT_EQ(o.recorder.events, (std::vector<std::string>{"prior b 2", "after b 2 2"}));
    // Observers see later changes normally: no start was left open.
    o.recorder.events.clear();
    o.list->removeObjectForKey("b");
    EXPECT_EQ(o.recorder.events, (std::vector<std::string>{"prior b 2", "after b 2 -1"}));
}

TEST(VXList, KeysReadEntriesAndTheAtSignReadsTheListItself) {
    auto list = makeRef<VXList>();
    list->addObject(obj(1), "a");
    list->addObject(obj(2), "count");
    EXPECT_EQ(list->valueForKey("@count").integerValue(), 2);
    EXPECT_EQ(list->valueForKey("@optionFlags").integerValue(), 22);
    EXPECT_EQ(intOf(list->valueForKey("count")), 2);
    EXPECT_EQ(intOf(list->valueForKey("a")), 1);
    EXPECT_TRUE(list->valueForKey("missing").isNull());
    EXPECT_THROW(list->valueForKey("@missing"), KsUndefinedKeyException);
    // Key paths go through the entries.
    auto outer = makeRef<VXList>();
    outer->addObject(KsValue(Ref<KsObject>(list)), "inner");
    EXPECT_EQ(KsValueForKeyPath(KsValue(Ref<KsObject>(outer)), "inner.@count").integerValue(), 2);
}

TEST(VXList, CopiesAreListsOfTheSameClassThatAnnounceToo) {
    auto list = makeRef<VXList>(0, GFList::kUniqueFlags);
    list->addObject(obj(1), "a");
    Ref<GFList> copy = list->copy();
    auto* copied = ksCast<VXList>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->flags(), GFList::kUniqueFlags);
    Recorder recorder;
    copied->addObserver(&recorder, "a", kAll, nullptr);
    copied->removeObjectAtIndex(0);
    copied->removeObserver(&recorder, "a");
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"prior a 1", "after a 1 -1"}));
    EXPECT_EQ(list->count(), 1u);
}

// Blocks of lists let go are made into lists again on the thread that let them go, lists go
// on threads other than the one that made them, and after a thread ended: every list made holds
// its own entries, whatever block it got.
TEST(VXList, ListsLetGoAndMadeAgainAcrossThreadsKeepTheirEntries) {
    auto fill = [](int n) {
        std::vector<Ref<VXList>> lists;
        for (int i = 0; i < n; ++i) {
            lists.push_back(makeRef<VXList>(0, GFList::kUniqueFlags));
            for (int j = 0; j <= i % 5; ++j) lists.back()->addObject(obj(i * 10 + j), "k" + std::to_string(j));
        }
        return lists;
    };
    auto check = [](const std::vector<Ref<VXList>>& lists) {
        for (size_t i = 0; i < lists.size(); ++i) {
            ASSERT_EQ(lists[i]->count(), i % 5 + 1) << i;
            for (size_t j = 0; j <= i % 5; ++j)
                EXPECT_EQ(intOf(lists[i]->valueForKey("k" + std::to_string(j))), int(i * 10 + j)) << i;
        }
    };
    std::vector<Ref<VXList>> fromMain = fill(300);
    std::vector<Ref<VXList>> fromThread;
    std::thread worker([&] {
        for (int round = 0; round < 3; ++round) {
            std::vector<Ref<VXList>> lists = fill(5000);  // more than a thread keeps
            check(lists);
        }
        fromMain.clear();  // made on the main thread, let go here
        fromThread = fill(200);
        check(fromThread);
    });
    worker.join();
    check(fromThread);
    fromThread.clear();  // made on a thread that has ended
    std::vector<Ref<VXList>> again = fill(300);
    check(again);
}

TEST(VXList, PatchesKeepTheirPortsSubpatchesAndLinksInAnnouncingLists) {
    Ref<VXPatch> macro = makeHost();
    auto a = GFNode::make<TProcessor>();
    auto b = GFNode::make<TProcessor>();
    ASSERT_TRUE(macro->addSubpatch(a.get()));
    ASSERT_TRUE(macro->addSubpatch(b.get()));
    ASSERT_NE(macro->createConnectionFromPort(a->outputValue, b->inputValue, std::nullopt), nullptr);
    EXPECT_NE(ksCast<VXList>(macro->_nodes()), nullptr);
    EXPECT_NE(ksCast<VXList>(macro->_connections()), nullptr);
    EXPECT_NE(ksCast<VXList>(a->_inputPorts()), nullptr);
    EXPECT_NE(ksCast<VXList>(a->_outputPorts()), nullptr);

    // Creating and deleting a port is seen by an observer of its key in the port list.
    auto* inputs = ksCast<VXList>(a->_inputPorts());
    struct PortRecorder : KsKeyValueObserver {
        std::vector<std::pair<bool, bool>> seen;  // (had an old port, has a new port)
        void observeValueForKeyPath(const std::string&, KsObject*, const KsKeyValueChange& c, void*) override {
            seen.emplace_back(c.oldValue && !c.oldValue->isNull(), c.newValue && !c.newValue->isNull());
        }
    } recorder;
    inputs->addObserver(&recorder, "extra", KsKeyValueObservingOptionOld | KsKeyValueObservingOptionNew, nullptr);
    VXPort* port = a->createInputWithPortClass(VXNumberPort::staticClass(), "extra", std::nullopt);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(inputs->valueForKey("extra").getIfObject(), port);
    a->deleteInputForKey("extra");
    inputs->removeObserver(&recorder, "extra");
    EXPECT_EQ(recorder.seen, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));
}
