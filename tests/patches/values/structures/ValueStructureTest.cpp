/*
 * Runs the structure patches on small structures built by hand and compares members and keys of
 * the results in order. The helpers turn plain values into structures and back into vectors, so
 * that expected results can be written as lists. Sorting is checked twice, through the comparison
 * function itself and through the patch, including large inputs and inputs without a consistent
 * order. The queue keeps its contents from one execute to the next, so its steps form a sequence
 * in which each result builds on the one before. The queue and the member patch are also saved to
 * a composition file and loaded again.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "patches/values/structures/VXStructurePatches.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXStructure.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Creates a patch by name, with an identifier after a colon where the class takes one. A wrong
// class is recorded as a failure without ending the test, so the result can be null.
template <class T>
Ref<T> create(const std::string& name) {
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(name);
    EXPECT_NE(ksCast<T>(patch.get()), nullptr) << name;
    return Ref<T>(ksCast<T>(patch.get()));
}

using vxtest::asXML;
using vxtest::throughFile;

// A structure of the members, keyed by `keys` where given ("" for a keyless member).
KsValue structure(const std::vector<KsValue>& members, const std::vector<std::string>& keys = {}) {
    // Starts with a null key for each member, which means no key. A shorter key list leaves the
    // remaining members keyless, and surplus keys are ignored.
    std::vector<KsValue> k(members.size());
    for (size_t i = 0; i < keys.size() && i < members.size(); ++i)
        if (!keys[i].empty()) k[i] = KsValue(keys[i]);
    return KsValue(VXStructure::makeWithMembers(members.data(), k.data(), members.size()));
}

// Builds a structure from key and value pairs and keeps their order. Records can be nested, which
// the key paths of the sort need.
KsValue record(const std::vector<std::pair<std::string, KsValue>>& fields) {
    std::vector<KsValue> members;
    std::vector<std::string> keys;
    for (const auto& [key, value] : fields) {
        keys.push_back(key);
        members.push_back(value);
    }
    return structure(members, keys);
}

// Null and an empty structure both give an empty vector, so a test that must tell them apart has
// to check the pointer as well.
std::vector<KsValue> membersOf(const VXStructure* s) {
    std::vector<KsValue> out;
    for (size_t i = 0; s && i < s->count(); ++i) out.push_back(s->memberAtIndex(i));
    return out;
}

// A keyless member gives a null value at its place, so the result is always as long as the
// structure.
std::vector<KsValue> keysOf(const VXStructure* s) {
    std::vector<KsValue> out;
    for (size_t i = 0; s && i < s->count(); ++i) out.push_back(s->keyAtIndex(i));
    return out;
}

KsValue s(const char* text) { return KsValue(std::string(text)); }

}  // namespace

TEST(ValueStructure, MemberCountRangeAndReverse) {
    KsValue abc = structure({s("x"), s("y"), s("z")}, {"a", "b", "c"});
    KsValue keyless = structure({s("x"), s("w"), s("z")});

    // The identifier decides how the selector is read: "key" looks a member up by name, "index" by
    // position, and "keyAtIndex" returns the key at a position instead of the member. An unknown
    // key, an index past the end, a keyless member asked for its key and a missing structure all
    // give a null value and no failure.
    struct MemberCase {
        const char* identifier;
        KsValue structure;
        KsValue selector;
        KsValue expected;
    } members[] = {
        {"key", abc, s("b"), s("y")},
        {"key", abc, s("nope"), KsValue()},
        {"index", abc, KsValue(2), s("z")},
        {"index", abc, KsValue(5), KsValue()},
        {"keyAtIndex", abc, KsValue(1), s("b")},
        {"keyAtIndex", keyless, KsValue(0), KsValue()},
        {"index", keyless, KsValue(1), s("w")},
        {"index", KsValue(), KsValue(0), KsValue()},
    };
    for (const MemberCase& c : members) {
        auto patch = create<VXStructureMember>(std::string("VXStructureMember:") + c.identifier);
        ASSERT_NE(patch, nullptr);
        ASSERT_NE(patch->selectorPort(), nullptr);
        patch->inputStructure->setValue(c.structure);
        // The selector is a string for "key" and a number for the other two, so it is set through
        // the general setValue, whose result shows whether the port took the value.
        ASSERT_TRUE(patch->selectorPort()->setValue(c.selector));
        // A lookup that finds nothing must overwrite this with null and not leave the old member
        // on the port.
        patch->outputMember->setRawValue(s("stale"));
        ASSERT_TRUE(patch->execute(nullptr, 0, {}));
        EXPECT_EQ(patch->outputMember->value(), c.expected) << c.identifier << " " << c.selector.description();
    }
    EXPECT_EQ(GFNode::make<VXStructureMember>(std::string("other")), nullptr);
    EXPECT_EQ(create<VXStructureMember>("VXStructureMember:keyAtIndex")->selectorPort()->key(), "inputKeyIndex");

    auto count = create<VXStructureCount>("VXStructureCount");
    for (const auto& [value, expected] :
         std::vector<std::pair<KsValue, uint64_t>>{{abc, 3}, {KsValue(), 0}, {structure({}), 0}}) {
        // A missing structure counts as 0, the same as an empty one.
        count->inputStructure->setValue(value);
        ASSERT_TRUE(count->execute(nullptr, 0, {}));
        EXPECT_EQ(count->outputCount->indexValue(), expected);
    }

    KsValue four = structure({s("p"), s("q"), s("r"), s("t")}, {"k0", "k1", "k2", "k3"});
    auto range = create<VXStructureRange>("VXStructureRange");
    // The length is cut to the members that remain, and keys stay with their members: index 2 of
    // four gives "k2" and "k3". An empty range gives null and not an empty structure, which the
    // last field records. In the final case 3 plus UINT64_MAX would wrap to 2, so the end must not
    // be computed by a plain addition.
    struct RangeCase {
        uint64_t index, length;
        std::vector<KsValue> members, keys;
        bool nothing;
    } ranges[] = {
        {2, 10, {s("r"), s("t")}, {s("k2"), s("k3")}, false},
        {4, 1, {}, {}, true},
        {0, 0, {}, {}, true},
        {1, 2, {s("q"), s("r")}, {s("k1"), s("k2")}, false},
        {3, UINT64_MAX, {s("t")}, {s("k3")}, false},
    };
    for (const RangeCase& c : ranges) {
        range->inputStructure->setValue(four);
        range->inputIndex->setIndexValue(c.index);
        range->inputLength->setIndexValue(c.length);
        ASSERT_TRUE(range->execute(nullptr, 0, {}));
        VXStructure* out = range->outputStructure->structureValue();
        // Compared on its own, because membersOf and keysOf return the same for null as for an
        // empty structure.
        EXPECT_EQ(out == nullptr, c.nothing) << c.index;
        EXPECT_EQ(membersOf(out), c.members) << c.index;
        EXPECT_EQ(keysOf(out), c.keys) << c.index;
    }

    auto reverse = create<VXStructureReverse>("VXStructureReverse");
    reverse->inputStructure->setValue(abc);
    ASSERT_TRUE(reverse->execute(nullptr, 0, {}));
    EXPECT_EQ(membersOf(reverse->outputStructure->structureValue()), (std::vector<KsValue>{s("z"), s("y"), s("x")}));
    EXPECT_EQ(keysOf(reverse->outputStructure->structureValue()), (std::vector<KsValue>{s("c"), s("b"), s("a")}));
    // The input must keep its order, so the reversed members have to go into a new structure.
    EXPECT_EQ(membersOf(abc.getIfObject<VXStructure>()), (std::vector<KsValue>{s("x"), s("y"), s("z")}));
}

TEST(ValueStructure, CompareObjectsOrdersLikeTheSort) {
    // Null sorts before a value, strings ignore case, and numbers compare by value, so 2 comes
    // before 10. A string holding "1" equals the number 1, and a structure with one member comes
    // before one with two that begins alike. NaN gives 0 against a number, which means that
    // equality here does not carry over: 1 and 2 both equal NaN but not each other.
    struct Case {
        KsValue a, b;
        int expected;
    } cases[] = {
        {KsValue(), s("a"), -1},
        {s("a"), KsValue(), 1},
        {KsValue(), KsValue(), 0},
        {s("b"), s("A"), 1},
        {s("plum"), s("PLUM"), 0},
        {KsValue(2), KsValue(10), -1},
        {KsValue(2.5), KsValue(2), 1},
        {KsValue(-1), KsValue(0.5), -1},
        {s("1"), KsValue(1), 0},
        {structure({s("a")}), structure({s("a"), s("b")}), -1},
        {KsValue(std::nan("")), KsValue(1), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_CompareObjects(c.a, c.b), c.expected) << c.a.description() << " vs " << c.b.description();
}

TEST(ValueStructure, SortByValuesAndByKeyPaths) {
    KsValue ann = record(
        {{"first", s("Ann")}, {"last", s("Smith")}, {"age", KsValue(40)}, {"address", record({{"city", s("Oslo")}})}});
    KsValue bob = record({{"first", s("bob")},
                          {"last", s("Jones")},
                          {"age", KsValue(25)},
                          {"address", record({{"city", s("Bergen")}})}});
    // The last name differs from Ann's only in case, so the two tie on "last" and the second sort
    // key has to decide.
    KsValue cid = record({{"first", s("Cid")},
                          {"last", s("smith")},
                          {"age", KsValue(33)},
                          {"address", record({{"city", s("Tromsø")}})}});
    KsValue dan = record({{"first", s("Dan")}});  // lacks every other key
    KsDictionary eveFields{{"first", s("Eve")}, {"last", s("Adams")}, {"age", KsValue(50)}};
    KsValue eve(eveFields);  // a dictionary, reached by key like a structure

    // A colon separates keys by priority, "!" reverses the one key it precedes, and dots lead into
    // nested structures, with empty parts skipped. With "last:!first", Adams and Jones come first,
    // then the two Smiths tie and the reversed first name puts Cid before Ann. A member without
    // the key sorts as null: Dan is first for "age" and last for "!age". An empty key compares the
    // members themselves.
    struct Case {
        KsValue input;
        const char* key;
        std::vector<KsValue> expected;
    } cases[] = {
        {structure({s("b"), s("A"), s("c")}), "", {s("A"), s("b"), s("c")}},
        {structure({KsValue(10), KsValue(2), KsValue(-3.5)}), "", {KsValue(-3.5), KsValue(2), KsValue(10)}},
        {structure({ann, bob, cid}), "first", {ann, bob, cid}},
        {structure({cid, bob, ann}), "age", {bob, cid, ann}},
        {structure({bob, ann, cid, eve}), "!age", {eve, ann, cid, bob}},
        {structure({cid, ann, bob, eve}), "last:first", {eve, bob, ann, cid}},
        {structure({cid, ann, bob, eve}), "last:!first", {eve, bob, cid, ann}},
        {structure({ann, bob, cid}), "address.city", {bob, ann, cid}},
        {structure({ann, bob, cid}), "..address..city.", {bob, ann, cid}},
        {structure({ann, dan, bob}), "age", {dan, bob, ann}},
        {structure({ann, dan, bob}), "!age", {ann, bob, dan}},
    };
    auto sort = create<VXStructureSort>("VXStructureSort");
    for (const Case& c : cases) {
        sort->inputStructure->setValue(c.input);
        sort->inputSortingKey->setStringValue(c.key);
        // The sort reads its key again only when this flag is set. Without it, a case would be
        // sorted by the key of the case before.
        sort->inputSortingKey->_setUpdated(true);
        ASSERT_TRUE(sort->execute(nullptr, 0, {}));
        EXPECT_EQ(membersOf(sort->outputStructure->structureValue()), c.expected) << "key '" << c.key << "'";
    }

    // Keys travel with their members; the input is left as it was.
    KsValue keyed = structure({s("b"), s("a")}, {"kb", "ka"});
    sort->inputStructure->setValue(keyed);
    sort->inputSortingKey->setStringValue("");
    sort->inputSortingKey->_setUpdated(true);
    ASSERT_TRUE(sort->execute(nullptr, 0, {}));
    EXPECT_EQ(keysOf(sort->outputStructure->structureValue()), (std::vector<KsValue>{s("ka"), s("kb")}));
    EXPECT_EQ(membersOf(keyed.getIfObject<VXStructure>()), (std::vector<KsValue>{s("b"), s("a")}));

    // The parsed key is kept until the key input is updated again.
    sort->inputSortingKey->setStringValue("!");
    // With the flag cleared, the "!" just set is not read. The result stays ascending, "a" before
    // "b", where the new key would have given the reverse.
    sort->inputSortingKey->_setUpdated(false);
    ASSERT_TRUE(sort->execute(nullptr, 0, {}));
    EXPECT_EQ(membersOf(sort->outputStructure->structureValue()), (std::vector<KsValue>{s("a"), s("b")}));
}

TEST(ValueStructure, SortHandlesLargeSortedAndMixedStructures) {
    // Already sorted, reverse sorted and all-equal inputs of 100,000 members, and a mix of kinds
    // that compare inconsistently (strings equal numbers, NaN equals everything).
    const size_t n = 100000;
    std::vector<KsValue> ascending, descending, equal, mixed;
    // The fixed seed makes the mixed input the same on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (size_t i = 0; i < n; ++i) {
        ascending.push_back(record({{"v", KsValue(static_cast<int64_t>(i))}}));
        // Runs from n down to 1, so no two members are equal.
        descending.push_back(record({{"v", KsValue(static_cast<int64_t>(n - i))}}));
        equal.push_back(KsValue(1));
        switch (random() % 3) {
            case 0: mixed.push_back(KsValue(static_cast<double>(random() % 1000))); break;
            case 1: mixed.push_back(KsValue(std::to_string(random() % 1000))); break;
            default: mixed.push_back(KsValue(std::nan(""))); break;
        }
    }
    auto sort = create<VXStructureSort>("VXStructureSort");
    // The mixed input has to stay last, because the check after the loop reads what the final run
    // left on the output port.
    struct Case {
        // Points to the vectors so that the table does not copy 100,000 members for each row.
        std::vector<KsValue>* members;
        const char* key;
    } cases[] = {{&ascending, "v"}, {&ascending, "!v"}, {&descending, "v"}, {&equal, ""}, {&mixed, ""}};
    for (const Case& c : cases) {
        sort->inputStructure->setValue(structure(*c.members));
        sort->inputSortingKey->setStringValue(c.key);
        sort->inputSortingKey->_setUpdated(true);
        ASSERT_TRUE(sort->execute(nullptr, 0, {}));
        std::vector<KsValue> out = membersOf(sort->outputStructure->structureValue());
        ASSERT_EQ(out.size(), n) << c.key;
        if (c.members == &mixed) continue;  // no order to check, only that every member is kept
        // Also works for an empty key, whose first character is the terminating zero.
        bool descendingKey = c.key[0] == '!';
        for (size_t i = 1; i < n; ++i) {
            // Members that are structures are compared by their "v" field, the others directly, so
            // one loop serves both kinds of input.
            int order = _CompareObjects(
                out[i - 1].getIfObject<VXStructure>() ? out[i - 1].getIfObject<VXStructure>()->memberForKey("v")
                                                      : out[i - 1],
                out[i].getIfObject<VXStructure>() ? out[i].getIfObject<VXStructure>()->memberForKey("v") : out[i]);
            // For a reversed key the sign is turned round, so that in both directions a result
            // above 0 means a wrong pair. Equal neighbours are allowed.
            ASSERT_LE(descendingKey ? -order : order, 0) << c.key << " at " << i;
        }
    }
    // Every member of the mixed input comes out once.
    std::vector<KsValue> out = membersOf(sort->outputStructure->structureValue());
    auto text = [](const KsValue& v) { return v.description(); };
    // Multisets compare content without order but still count duplicates, of which there are many
    // among only 1000 different numbers. The descriptions stand in for the values because they can
    // be ordered.
    std::multiset<std::string> in, back;
    for (const KsValue& v : mixed) in.insert(text(v));
    for (const KsValue& v : out) back.insert(text(v));
    EXPECT_EQ(in, back);
}

TEST(ValueStructure, QueueKeepsTheLastValues) {
    auto queue = create<VXQueue>("VXQueue");
    // The default mode takes in the current value at each execute and reports a timebase of -1;
    // with the mode off, further down, the timebase is 0.
    ASSERT_TRUE(queue->continuous());
    EXPECT_EQ(queue->timebase(), -1);
    EXPECT_EQ(queue->inputSize->indexValue(), 10u);
    EXPECT_TRUE(queue->inputFilling->booleanValue());
    ASSERT_TRUE(queue->setup(nullptr));

    // Each step starts from the contents the last one left. New values go to the end and the
    // oldest are dropped: after 2, 3, 4 a 5 with size 2 leaves 4 and 5. A size of 0 still keeps
    // one value. The reset acts only when it changes from false to true, and the queue is emptied
    // before the current value is added.
    struct Step {
        KsValue value;
        uint64_t size;
        bool filling, reset, updated;
        std::vector<KsValue> expected;
    } continuous[] = {
        {KsValue(1), 3, true, false, true, {KsValue(1)}},
        {KsValue(2), 3, true, false, true, {KsValue(1), KsValue(2)}},
        {KsValue(3), 3, true, false, true, {KsValue(1), KsValue(2), KsValue(3)}},
        {KsValue(4), 3, true, false, true, {KsValue(2), KsValue(3), KsValue(4)}},
        {KsValue(5), 2, true, false, true, {KsValue(4), KsValue(5)}},
        {KsValue(5), 2, true, false, false, {KsValue(5), KsValue(5)}},  // continuous: added unchanged
        {KsValue(6), 0, true, false, true, {KsValue(6)}},
        {KsValue(7), 1, true, false, true, {KsValue(7)}},
        {KsValue(8), 4, true, true, true, {KsValue(8)}},              // reset, then the current value
        {KsValue(9), 4, true, true, true, {KsValue(8), KsValue(9)}},  // the reset is held, not rising
        {KsValue(), 4, true, false, true, {KsValue(8), KsValue(9)}},
        {KsValue(), 1, true, false, true, {KsValue(9)}},  // nothing is not added but trims
        {KsValue(3), 4, false, true, true, {}},           // filling off: a reset still empties
    };
    // Feeds the steps to the one queue in order, so a step cannot be moved or removed without
    // adjusting those after it. A failed ASSERT leaves only this lambda; the test itself goes on.
    auto run = [&](const Step* steps, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const Step& c = steps[i];
            queue->inputValue->setRawValue(c.value);
            // Set by hand for each step, since outside continuous mode this flag decides whether
            // the value is added.
            queue->inputValue->_setUpdated(c.updated);
            queue->inputSize->setIndexValue(c.size);
            queue->inputFilling->setBooleanValue(c.filling);
            queue->inputResetSignal->setBooleanValue(c.reset);
            ASSERT_TRUE(queue->execute(nullptr, i, {}));
            VXStructure* out = queue->outputQueue->structureValue();
            // Even an emptied queue gives a structure, unlike the range patch, whose empty result
            // is null.
            ASSERT_NE(out, nullptr) << "step " << i;
            EXPECT_EQ(membersOf(out), c.expected) << "step " << i;
            // Expects as many null keys as there are members: the queue never gives its members
            // keys.
            EXPECT_EQ(keysOf(out), std::vector<KsValue>(c.expected.size())) << "step " << i;
        }
    };
    run(continuous, std::size(continuous));

    queue->setValueForStateKey(KsValue(false), "continuous");
    EXPECT_EQ(queue->timebase(), 0);
    // The patch is shut down and set up again after the change of mode, and the steps below expect
    // to begin with an empty queue.
    queue->cleanup(nullptr);
    ASSERT_TRUE(queue->setup(nullptr));
    // Now a value is added only when its port is marked as updated, so the second "a" is not. A
    // rising reset is the exception: it empties the queue and adds the current "b" although
    // nothing was updated.
    Step changes[] = {
        {s("a"), 3, true, false, true, {s("a")}},
        {s("a"), 3, true, false, false, {s("a")}},  // not updated: left as it was
        {s("b"), 3, true, false, true, {s("a"), s("b")}},
        {s("b"), 3, true, true, false, {s("b")}},  // a reset adds the current value at once
    };
    run(changes, std::size(changes));

    // The continuous choice survives the file; the contents are not saved.
    Ref<VXPatch> loaded = throughFile(queue.get());
    auto* back = ksCast<VXQueue>(loaded.get());
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->continuous());
    EXPECT_EQ(back->timebase(), 0);
    // The size that the last step set, not the default of 10, so it must have come from the file.
    EXPECT_EQ(back->inputSize->indexValue(), 3u);
    Ref<VXPatch> again = throughFile(back);
    EXPECT_EQ(asXML(VXPatchToComposition(again.get())), asXML(VXPatchToComposition(back)));
}

TEST(ValueStructure, QueueStateWithoutTheKeyIsNotContinuous) {
    // A state that lacks a boolean state key restores it as false, as a file written without it means.
    auto queue = create<VXQueue>("VXQueue");
    // Makes sure the default is true, so that the false below is the work of setState.
    ASSERT_TRUE(queue->continuous());
    EXPECT_TRUE(queue->setState(KsDictionary()));
    EXPECT_FALSE(queue->continuous());
    // The timebase follows the restored mode without a call to setup.
    EXPECT_EQ(queue->timebase(), 0);
}

TEST(ValueStructure, MemberSelectorSurvivesTheFile) {
    // Inside a macro, as compositions hold their patches.
    for (const auto& [identifier, value] :
         std::vector<std::pair<std::string, KsValue>>{{"key", s("name")},
                                                      {"index", KsValue(uint64_t(4), KsNumberType::UInt64)},
                                                      {"keyAtIndex", KsValue(uint64_t(2), KsNumberType::UInt64)}}) {
        Ref<VXPatch> macro = GFNode::make<VXPatch>();
        auto patch = create<VXStructureMember>("VXStructureMember:" + identifier);
        // From here on the macro is what gets saved, and the patch reaches the file only as its
        // child.
        ASSERT_TRUE(macro->addSubpatch(patch.get()));
        // Set to something other than an empty name or index 0, so that a selector lost on the way
        // would be noticed.
        ASSERT_TRUE(patch->selectorPort()->setValue(value));
        Ref<VXPatch> loaded = throughFile(macro.get());
        ASSERT_NE(loaded, nullptr);
        // Must hold before the first subpatch is taken by index.
        ASSERT_EQ(loaded->subpatches().size(), 1u);
        auto* back = ksCast<VXStructureMember>(loaded->subpatches()[0]);
        ASSERT_NE(back, nullptr) << identifier;
        ASSERT_NE(back->selectorPort(), nullptr);
        // Which selector port exists depends on the identifier, so equal keys show that the loaded
        // patch has the same kind of selector.
        EXPECT_EQ(back->selectorPort()->key(), patch->selectorPort()->key());
        EXPECT_EQ(back->selectorPort()->value(), value) << identifier;
        Ref<VXPatch> again = throughFile(loaded.get());
        EXPECT_EQ(asXML(VXPatchToComposition(again.get())), asXML(VXPatchToComposition(loaded.get()))) << identifier;
    }
}
