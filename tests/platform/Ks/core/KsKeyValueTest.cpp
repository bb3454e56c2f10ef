/*
 * Exercises key-value coding and observing on small classes whose properties are listed in
 * per-class tables. Values set by key go through a table entry or an object's own override, and
 * observers receive the resulting will/did pair. A recorder keeps each notification so that the
 * tests can check its order, path and values. The fixture binds the tables before each test, since
 * the lookups depend on them. The last test joins key paths to the undo manager.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsUndoManager.h"

namespace {

// Holds its properties as plain members. Writing a member directly tells nobody; only a set by
// key, or an explicit will/did pair, reaches observers.
class Item : public KsObject, public KsKeyValueCoding {
    KS_DECLARE_CLASS(Item)
public:
    std::string name;
    int64_t count = 0;
    Ref<Item> child;
    // Must run before a key of this class is looked up. It fills the tables of both Item and
    // SpecialItem.
    static void bindProperties();
};

// Inherits the entries of Item through the class chain, adds "weight" and replaces "kind".
class SpecialItem : public Item {
    KS_DECLARE_CLASS(SpecialItem)
public:
    double weight = 1.5;
};

KS_DEFINE_CLASS(Item, KsObject, ksFactory<Item>())
KS_DEFINE_CLASS(SpecialItem, Item, ksFactory<SpecialItem>())

// A port-like object: answers "value" itself, announces its own changes and counts observers.
class Port : public KsObject, public KsKeyValueCoding {
public:
    // Only "value" is answered here; other keys fall through to the table lookup of the base
    // class.
    KsValue valueForKey(const std::string& key) const override {
        return key == "value" ? value_ : KsKeyValueCoding::valueForKey(key);
    }
    // Does the work a notifying table entry would do, so it has to announce the change itself.
    void setValueForKey(const KsValue& v, const std::string& key) override {
        if (key != "value") return KsKeyValueCoding::setValueForKey(v, key);
        // An equal value returns before the announcement, so observers see nothing at all.
        if (v == value_) return;
        // The announcement has to come before the write, while the old value can still be read,
        // and the matching did after it.
        willChangeValueForKey("value");
        value_ = v;
        didChangeValueForKey("value");
    }
    void addObserver(KsKeyValueObserver* o, const std::string& path, KsKeyValueObservingOptions opt,
                     void* ctx) override {
        // Counts registrations, then hands over to the base class, which does the real
        // bookkeeping. Without that call no notification would arrive.
        ++observers;
        KsKeyValueCoding::addObserver(o, path, opt, ctx);
    }
    void removeObserver(KsKeyValueObserver* o, const std::string& path) override {
        --observers;
        KsKeyValueCoding::removeObserver(o, path);
    }
    int observers = 0;

private:
    // Has no table entry; it is reachable by key only through the two overrides above.
    KsValue value_;
};

void Item::bindProperties() {
    // A function-local static runs its initialiser once, so the fixture may call this before every
    // test without adding the entries again.
    static bool done = [] {
        KsProperties<Item>(Item::staticClass())
            .add(
                "name", [](const Item& i) { return KsValue(i.name); },
                [](Item& i, const KsValue& v) { i.name = v.stringValue(); }, true)
            .add(
                "child", [](const Item& i) { return i.child ? KsValue(i.child) : KsValue::null(); },
                [](Item& i, const KsValue& v) { i.child = Ref<Item>(v.getIfObject<Item>()); }, true)
            .add("kind", [](const Item&) { return KsValue("item"); });
        // Filled in by hand because "count" needs a null handler and a validator, which the short
        // add() calls above do not give.
        KsPropertyAccessor count;
        count.get = [](const KsObject& o) { return KsValue(static_cast<const Item&>(o).count); };
        count.set = [](KsObject& o, const KsValue& v) { static_cast<Item&>(o).count = v.integerValue(); };
        // Used when null is set for the key, since an integer member cannot hold null.
        count.setNil = [](KsObject& o) { static_cast<Item&>(o).count = 0; };
        // May replace the value through the reference as well as refuse it: -3 is accepted but
        // becomes 0, while a string such as "three" is refused with an error text. The object
        // itself is const and stays unchanged.
        count.validate = [](const KsObject&, KsValue& v, std::string& error) {
            if (!v.isNumeric()) {
                error = "not a number";
                return false;
            }
            if (v.doubleValue() < 0) v = KsValue(0);
            return true;
        };
        // Makes a set by key announce the change without any code in the setter.
        count.notifiesObservers = true;
        KsProperties<Item>(Item::staticClass()).add("count", count);
        // Refuses (raises for) values above 100, after announcing the change.
        KsPropertyAccessor limited = count;
        // The copy keeps the getter and the notification flag of "count", so both keys read and
        // write the same member. Only the validator, setter and null handler differ.
        limited.validate = nullptr;
        limited.set = [](KsObject& o, const KsValue& v) {
            // Raises before the assignment, so a refused value leaves the member as it was.
            if (v.integerValue() > 100) KsException::raise(KsInvalidArgumentException, "%i is above 100", 100);
            static_cast<Item&>(o).count = v.integerValue();
        };
        limited.setNil = [](KsObject&) { KsException::raise(KsInvalidArgumentException, "no null here"); };
        KsProperties<Item>(Item::staticClass()).add("limited", limited);
        // "weight" is added without the final true that "name" and "child" pass, so setting it by
        // key is not announced.
        KsProperties<SpecialItem>(SpecialItem::staticClass())
            .add(
                "weight", [](const SpecialItem& i) { return KsValue(i.weight); },
                [](SpecialItem& i, const KsValue& v) { i.weight = v.doubleValue(); })
            .add("kind", [](const SpecialItem&) { return KsValue("special"); });
        return true;
    }();
    (void)done;
}

// One recorded notification. The object is a plain pointer kept for comparison, so it is
// meaningful only while the observed object lives.
struct Note {
    std::string path;
    KsObject* object;
    KsKeyValueChange change;
};

class Recorder : public KsKeyValueObserver {
public:
    void observeValueForKeyPath(const std::string& path, KsObject* object, const KsKeyValueChange& change,
                                void*) override {
        // Stores its own copy of the path and change, so the notes can be checked after the
        // notification has returned.
        notes.push_back({path, object, change});
    }
    std::vector<Note> notes;
};

class KsKeyValue : public ::testing::Test {
protected:
    // Binds the tables before the test body makes its first lookup; repeated calls do nothing.
    void SetUp() override { Item::bindProperties(); }
};

}  // namespace

TEST_F(KsKeyValue, TablesAreInheritedAndOverriddenAlongTheClassChain) {
    auto item = makeRef<SpecialItem>();
    // The entry for "name" belongs to Item and is found from the subclass by walking up the class
    // chain.
    item->setValueForKey(KsValue("gear"), "name");
    item->setValueForKey(KsValue(2.25), "weight");
    EXPECT_EQ(item->name, "gear");
    EXPECT_EQ(item->valueForKey("weight"), KsValue(2.25));
    // Both classes define "kind"; the entry of the most derived class wins.
    EXPECT_EQ(item->valueForKey("kind"), KsValue("special"));
    EXPECT_EQ(makeRef<Item>()->valueForKey("kind"), KsValue("item"));
    // Lookup goes up the chain and never down, so a plain Item does not know the key of its
    // subclass.
    EXPECT_THROW(makeRef<Item>()->valueForKey("weight"), KsUndefinedKeyException);
}

TEST_F(KsKeyValue, UndefinedAndReadOnlyKeysRaiseTheUndefinedKeyException) {
    auto item = makeRef<Item>();
    try {
        item->valueForKey("missing");
        // Reached only if the lookup above did not raise, which would otherwise let the test pass
        // without checking anything.
        FAIL();
    } catch (const KsUndefinedKeyException& e) {
        EXPECT_EQ(e.name(), "KsUndefinedKeyException");
        // The reason must name the key in quotes, so that a failed lookup can be traced.
        EXPECT_NE(e.reason().find("\"missing\""), std::string::npos);
    }
    // "kind" has a getter but no setter, and writing it raises the same exception type as an
    // unknown key.
    EXPECT_THROW(item->setValueForKey(KsValue("x"), "kind"), KsUndefinedKeyException);
    // "name" was added without a null handler, so asking for null raises instead of clearing the
    // string.
    EXPECT_THROW(item->setNilValueForKey("name"), KsException);
}

TEST_F(KsKeyValue, NullSetsScalarsToZeroAndValidationCoercesOrRefuses) {
    auto item = makeRef<Item>();
    item->count = 5;
    // Starts from 5 so that the zero can only come from the null handler.
    item->setValueForKey(KsValue::null(), "count");
    EXPECT_EQ(item->count, 0);

    KsValue v(-3);
    std::string error;
    // Validation succeeds and rewrites the caller's variable; it does not store anything in the
    // item.
    EXPECT_TRUE(item->validateValueForKey(v, "count", &error));
    EXPECT_EQ(v, KsValue(0));
    KsValue s("three");
    EXPECT_FALSE(item->validateValueForKey(s, "count", &error));
    EXPECT_EQ(error, "not a number");
    KsValue anything("x");
    // A key without a validator accepts any value.
    EXPECT_TRUE(item->validateValueForKey(anything, "name", &error));
}

TEST_F(KsKeyValue, KeyPathsGoThroughObjectsAndDictionaries) {
    auto root = makeRef<Item>();
    root->child = makeRef<Item>();
    root->child->name = "inner";
    EXPECT_EQ(root->valueForKeyPath("child.name"), KsValue("inner"));
    // All but the last part of the path is read, and the last part is set on the object reached:
    // here "count" on the child.
    root->setValueForKeyPath(KsValue(4), "child.count");
    EXPECT_EQ(root->child->count, 4);
    // The inner child has no child, so the walk meets null and ends there with null instead of
    // raising.
    EXPECT_TRUE(root->valueForKeyPath("child.child.name").isNull());
    root->setValueForKeyPath(KsValue("ignored"), "child.child.name");  // null on the way: nothing

    KsValue dict(KsDictionary{{"a", KsDictionary{{"b", KsValue(3)}}}});
    // Dictionaries are walked by key like objects. A missing key gives null, but a number has no
    // keys at all, so going into it raises.
    EXPECT_EQ(KsValueForKeyPath(dict, "a.b"), KsValue(3));
    EXPECT_TRUE(KsValueForKeyPath(dict, "a.zz").isNull());
    EXPECT_THROW(KsValueForKeyPath(KsValue(3), "a"), KsUndefinedKeyException);
}

TEST_F(KsKeyValue, ASetterThatRaisesStillClosesTheAnnouncedChange) {
    auto item = makeRef<Item>();
    Recorder rec;
    // The prior option adds a note before the change, so one complete change gives two notes.
    item->addObserver(&rec, "limited", KsKeyValueObservingOptionNew | KsKeyValueObservingOptionPrior, nullptr);
    // Tries both ways into the raising code: a value above the limit through the setter, and null
    // through its handler.
    for (auto set : {std::function<void()>([&] { item->setValueForKey(KsValue(500), "limited"); }),
                     std::function<void()>([&] { item->setNilValueForKey("limited"); })}) {
        rec.notes.clear();
        EXPECT_THROW(set(), KsException);
        // The exception reaches the caller, yet the did is still delivered. Without it the change
        // would stay open and upset the pairing of later ones.
        ASSERT_EQ(rec.notes.size(), 2u);
        EXPECT_TRUE(rec.notes[0].change.isPrior);
        EXPECT_FALSE(rec.notes[1].change.isPrior);
    }
    // Nothing stays open: the next change is one pair of its own.
    rec.notes.clear();
    item->setValueForKey(KsValue(7), "limited");
    ASSERT_EQ(rec.notes.size(), 2u);
    EXPECT_EQ(rec.notes[1].change.newValue, KsValue(7));
    // rec is declared after item and so destroyed first; the registration is taken back while the
    // observer still exists.
    item->removeObserver(&rec, "limited");
}

TEST_F(KsKeyValue, ObserversSeeWillAndDidPairsWithTheValuesTheyAskFor) {
    auto item = makeRef<Item>();
    item->count = 1;
    Recorder rec;
    int ctx = 0;
    item->addObserver(&rec, "count",
                      KsKeyValueObservingOptionNew | KsKeyValueObservingOptionOld | KsKeyValueObservingOptionPrior |
                          KsKeyValueObservingOptionInitial,
                      &ctx);
    // The initial option notifies during registration itself, with the current value as the new
    // one and no old value.
    ASSERT_EQ(rec.notes.size(), 1u);  // initial
    EXPECT_EQ(rec.notes[0].change.newValue, KsValue(1));
    EXPECT_FALSE(rec.notes[0].change.oldValue.has_value());

    item->setValueForKey(KsValue(2), "count");
    // One initial note, one prior and one did make three.
    ASSERT_EQ(rec.notes.size(), 3u);
    EXPECT_TRUE(rec.notes[1].change.isPrior);
    EXPECT_EQ(rec.notes[1].change.oldValue, KsValue(1));
    // The prior note goes out before the write, so it can carry only the old value, even though
    // new values were asked for.
    EXPECT_FALSE(rec.notes[1].change.newValue.has_value());
    EXPECT_FALSE(rec.notes[2].change.isPrior);
    EXPECT_EQ(rec.notes[2].change.oldValue, KsValue(1));
    EXPECT_EQ(rec.notes[2].change.newValue, KsValue(2));
    EXPECT_EQ(rec.notes[2].object, item.get());

    // Manual announcements around a change made behind key-value coding.
    item->willChangeValueForKey("count");
    item->count = 9;
    item->didChangeValueForKey("count");
    EXPECT_EQ(rec.notes.back().change.oldValue, KsValue(2));
    EXPECT_EQ(rec.notes.back().change.newValue, KsValue(9));

    item->removeObserver(&rec, "count");
    size_t before = rec.notes.size();
    item->setValueForKey(KsValue(3), "count");
    EXPECT_EQ(rec.notes.size(), before);
    // Removing an observer that is no longer registered is an error and raises, rather than being
    // ignored.
    EXPECT_THROW(item->removeObserver(&rec, "count"), KsException);
}

// A change opened while nobody observed is matched by its own did, which tells nobody; changes
// nest by key, and a did with no open change tells the current observers.
TEST_F(KsKeyValue, AChangeOpenedUnobservedTellsNoObserverRegisteredBeforeItsDid) {
    auto item = makeRef<Item>();
    Recorder rec;
    // Opens a change while the observation count is zero; it must still be remembered so that the
    // later did finds its match.
    item->willChangeValueForKey("count");
    item->addObserver(&rec, "count", KsKeyValueObservingOptionNew | KsKeyValueObservingOptionOld, nullptr);
    EXPECT_EQ(item->observationCount(), 1u);
    item->count = 4;
    item->didChangeValueForKey("count");
    // The observer arrived between will and did. It is told nothing, because no old value was kept
    // for it when the change opened.
    EXPECT_TRUE(rec.notes.empty());

    // Outer change unobserved, inner one observed: only the inner did tells, with its old value.
    item->removeObserver(&rec, "count");
    EXPECT_EQ(item->observationCount(), 0u);
    item->willChangeValueForKey("count");
    // A change of another key between the two for "count" checks that matching is done per key and
    // not by overall order.
    item->willChangeValueForKey("name");
    item->addObserver(&rec, "count", KsKeyValueObservingOptionNew | KsKeyValueObservingOptionOld, nullptr);
    // This inner change opens with an observer present, so it captures the old value 4 and its did
    // closes this change, not the outer one.
    item->willChangeValueForKey("count");
    item->count = 5;
    item->didChangeValueForKey("count");
    ASSERT_EQ(rec.notes.size(), 1u);
    EXPECT_EQ(rec.notes[0].change.oldValue, KsValue(4));
    EXPECT_EQ(rec.notes[0].change.newValue, KsValue(5));
    item->didChangeValueForKey("name");
    item->didChangeValueForKey("count");
    // Closing "name" and the outer "count" adds no note, so the total stays at the one from the
    // inner change.
    EXPECT_EQ(rec.notes.size(), 1u);

    // Nothing stays open: a did of its own tells the observer, without an old value.
    item->count = 6;
    item->didChangeValueForKey("count");
    ASSERT_EQ(rec.notes.size(), 2u);
    // With no will there was no moment to read the old value, so it is absent although it was
    // asked for.
    EXPECT_FALSE(rec.notes[1].change.oldValue.has_value());
    EXPECT_EQ(rec.notes[1].change.newValue, KsValue(6));
    item->removeObserver(&rec, "count");
}

TEST_F(KsKeyValue, OnlyTableEntriesThatAskNotifyAutomatically) {
    auto item = makeRef<SpecialItem>();
    Recorder rec;
    item->addObserver(&rec, "weight", KsKeyValueObservingOptionNew, nullptr);
    // The value is set, but the entry does not ask for automatic notification, so registering an
    // observer is not enough to get one.
    item->setValueForKey(KsValue(3.0), "weight");
    EXPECT_TRUE(rec.notes.empty());
    item->removeObserver(&rec, "weight");
}

TEST_F(KsKeyValue, PathObservationFollowsTheObjectsAlongThePath) {
    auto root = makeRef<Item>();
    auto first = makeRef<Item>();
    first->name = "a";
    root->child = first;
    Recorder rec;
    // Registers on the root only. The changes of the child must still arrive, which takes a
    // registration on the object at each step of the path.
    root->addObserver(&rec, "child.name", KsKeyValueObservingOptionNew | KsKeyValueObservingOptionOld, nullptr);

    first->setValueForKey(KsValue("b"), "name");
    ASSERT_EQ(rec.notes.size(), 1u);
    EXPECT_EQ(rec.notes[0].path, "child.name");
    // The note names the object and the full path the observer registered with, not the child
    // whose name changed.
    EXPECT_EQ(rec.notes[0].object, root.get());
    EXPECT_EQ(rec.notes[0].change.newValue, KsValue("b"));

    auto second = makeRef<Item>();
    second->name = "c";
    // Replacing the child changes the value at the end of the path, from "b" to "c", although
    // neither object had its name set here.
    root->setValueForKey(KsValue(second), "child");
    ASSERT_EQ(rec.notes.size(), 2u);
    EXPECT_EQ(rec.notes[1].change.oldValue, KsValue("b"));
    EXPECT_EQ(rec.notes[1].change.newValue, KsValue("c"));

    // The replaced object is no longer followed; the new one is.
    first->setValueForKey(KsValue("z"), "name");
    EXPECT_EQ(rec.notes.size(), 2u);
    second->setValueForKey(KsValue("d"), "name");
    EXPECT_EQ(rec.notes.size(), 3u);
    // The new child carries a single registration, made on behalf of the root; removing the
    // observer from the root must release it too.
    EXPECT_EQ(second->observationCount(), 1u);
    root->removeObserver(&rec, "child.name");
    EXPECT_EQ(second->observationCount(), 0u);
}

TEST_F(KsKeyValue, ObjectsCanAnswerValueThemselvesAndCountTheirObservers) {
    auto port = makeRef<Port>();
    Recorder rec;
    port->addObserver(&rec, "value", KsKeyValueObservingOptionNew, nullptr);
    EXPECT_EQ(port->observers, 1);
    // The first set changes a null value to 0.5 and is announced once; the repeat is dropped by
    // the equality test in the setter.
    port->setValueForKey(KsValue(0.5), "value");
    port->setValueForKey(KsValue(0.5), "value");  // equal: no announcement
    ASSERT_EQ(rec.notes.size(), 1u);
    EXPECT_EQ(rec.notes[0].change.newValue, KsValue(0.5));
    EXPECT_EQ(port->valueForKeyPath("value"), KsValue(0.5));
    port->removeObserver(&rec, "value");
    EXPECT_EQ(port->observers, 0);
}

TEST_F(KsKeyValue, UndoRestoresAPropertyChangedByKey) {
    auto undo = makeRef<KsUndoManager>();
    auto item = makeRef<Item>();
    item->name = "before";
    Recorder rec;
    item->addObserver(&rec, "name", KsKeyValueObservingOptionNew, nullptr);
    // What an undoable key-path set does: keep the old value, set, register the reverse set.
    std::function<void(const KsValue&)> setUndoable = [&](const KsValue& v) {
        // Read before the set below, as the old value is gone afterwards.
        KsValue old = item->valueForKeyPath("name");
        item->setValueForKeyPath(v, "name");
        // The old value is captured by copy and the function by reference, so the function must
        // outlive the undo manager's entry. Undoing calls it again, and the registration made
        // during that call is what redo later runs.
        undo->registerUndo(item.get(), [&setUndoable, old] { setUndoable(old); });
    };
    setUndoable(KsValue("after"));
    undo->undo();
    EXPECT_EQ(item->name, "before");
    undo->redo();
    EXPECT_EQ(item->name, "after");
    // The first set, the undo and the redo each go through key-value coding, so each one is
    // announced.
    ASSERT_EQ(rec.notes.size(), 3u);
    EXPECT_EQ(rec.notes[1].change.newValue, KsValue("before"));
    item->removeObserver(&rec, "name");
}
