/*
 * Checks how a patch's state dictionary is saved, restored and refused, and how single state
 * values behave under undo and key-value coding. Most tests push a patch through state() and
 * setState() and then read its members, its ports or a second dictionary. TStateful supplies the
 * keys count, flag and payload, which SetUp defines before each test runs. Calls that must raise
 * are compared by their exact message through reasonOf.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "runtime/VXStructure.h"

namespace {

// Has a time mode of its own, so its state carries a "timebase" key, which the state of a plain
// TProcessor lacks.
class TTimed : public VXPatch {
    VX_PATCH_CLASS(TTimed, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.timeMode(kVXTimeModeTimebase);
    }
};
VX_REGISTER_PATCH_CLASS(TTimed)

class PatchState : public ::testing::Test {
protected:
    // Runs once per test, so both calls have to tolerate being repeated within one process.
    void SetUp() override {
        runtimeTestManager();
        TStateful::defineProperties();
    }
};

TEST_F(PatchState, SaveRestoreSaveGivesEqualState) {
    Ref<TRecorder> root = GFNode::make<TRecorder>();
    Ref<TStateful> stateful = GFNode::make<TStateful>();
    Ref<TProcessor> a = GFNode::make<TProcessor>(), b = GFNode::make<TProcessor>();
    Ref<TConsumer> c = GFNode::make<TConsumer>();
    for (VXPatch* p : std::initializer_list<VXPatch*>{stateful.get(), a.get(), b.get(), c.get()})
        ASSERT_TRUE(root->addSubpatch(p));
    ASSERT_TRUE(root->createConnectionFromPort(a->outputValue, b->inputValue));
    root->publishPort(a->inputValue);
    a->inputValue->setDoubleValue(2.5);
    c->inputValue->setDoubleValue(-1);
    c->_enableInput()->setBooleanValue(false);
    stateful->setValueForStateKey(KsValue(7), "count");
    stateful->setValueForStateKey(KsValue(true), "flag");
    // Nests an object inside a dictionary, so the round trip has to cover a structure within a
    // container, not just plain values.
    stateful->setValueForStateKey(KsValue(KsDictionary{{"s", KsValue(VXStructure::makeWithArray(KsArray{1, "x"}))}}),
                                  "payload");

    std::optional<KsDictionary> saved = root->state();
    ASSERT_TRUE(saved);
    Ref<TRecorder> copy = GFNode::make<TRecorder>();
    ASSERT_TRUE(copy->setState(*saved));
    std::optional<KsDictionary> again = copy->state();
    ASSERT_TRUE(again);
    // Equality would also hold if both saves dropped the same thing, which is why the restored
    // members are read directly below.
    EXPECT_EQ(*saved, *again);

    // The key comes from root but is looked up in copy, so restoring has to keep the subpatch
    // keys.
    auto* restored = ksCast<TStateful>(copy->subpatchForKey(*root->keyForSubpatch(stateful.get())));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->count, 7);
    EXPECT_TRUE(restored->flag);
    const KsValue* s = restored->payload.getIfDictionary()->find("s");
    ASSERT_TRUE(s && s->getIfObject<VXStructure>());
    // Compared by content, as the restored structure need not be the same object.
    EXPECT_TRUE(s->getIfObject<VXStructure>()->isEqual(stateful->payload.getIfDictionary()->find("s")->getIfObject()));
    auto* rc = ksCast<TConsumer>(copy->subpatchForKey(*root->keyForSubpatch(c.get())));
    EXPECT_FALSE(rc->_enableInput()->booleanValue());
    EXPECT_EQ(rc->inputValue->doubleValue(), -1);
}

TEST_F(PatchState, TimebaseAndSystemInputKeys) {
    Ref<TProcessor> plain = GFNode::make<TProcessor>();
    std::optional<KsDictionary> s = plain->state();
    EXPECT_FALSE(s->contains("timebase"));
    EXPECT_FALSE(s->contains("systemInputPortStates"));
    // Starts from the patch's own state, so the added key is the one difference.
    KsDictionary withTimebase = *s;
    withTimebase.set("timebase", "local");
    ASSERT_TRUE(plain->setState(withTimebase));
    EXPECT_EQ(plain->timebase(), kVXTimebaseNone);  // ignored below timebase 1

    Ref<TTimed> macro = GFNode::make<TTimed>();
    ASSERT_TRUE(macro->state()->findString("timebase"));
    EXPECT_EQ(*macro->state()->findString("timebase"), "parent");
    KsDictionary local = *macro->state();
    local.set("timebase", "external");
    ASSERT_TRUE(macro->setState(local));
    EXPECT_EQ(macro->timebase(), kVXTimebaseExternal);
    // Restoring the external timebase has also given the patch a time input.
    EXPECT_TRUE(macro->_timeInput());
    // Ports of a patch that is not inside a graph save no value.
    EXPECT_FALSE(macro->state()->contains("systemInputPortStates"));
    Ref<TConsumer> consumer = GFNode::make<TConsumer>();
    Ref<VXPatch> parent = makeHost();
    ASSERT_TRUE(parent->addSubpatch(consumer.get()));
    // Inside a parent, the consumer does write the key, and its _enable entry holds a value.
    EXPECT_TRUE(consumer->state()->findDict("systemInputPortStates")->findDict("_enable")->contains("value"));
    KsDictionary bad = *macro->state();
    bad.set("timebase", "sideways");
    EXPECT_EQ(reasonOf([&] { macro->setState(bad); }), "-[TTimed setState:]: Invalid timebase");
}

TEST_F(PatchState, MissingKeysResetAndRunningPatchesRefuse) {
    Ref<TStateful> p = GFNode::make<TStateful>();
    p->setValueForStateKey(KsValue(3), "count");
    p->setValueForStateKey(KsValue(true), "flag");
    p->setValueForStateKey(KsValue("text"), "payload");
    // An empty dictionary is valid input: each absent key falls back to its default, so 3 becomes
    // 0, true becomes false and "text" becomes null.
    ASSERT_TRUE(p->setState(KsDictionary()));
    EXPECT_EQ(p->count, 0);
    EXPECT_FALSE(p->flag);
    EXPECT_TRUE(p->payload.isNull());

    Ref<TestContext> context = makeRef<TestContext>();
    ASSERT_TRUE(p->startRendering(context.get(), nullptr));
    EXPECT_EQ(reasonOf([&] { p->setState(KsDictionary()); }), "-[TStateful setState:]: Patch is rendering");
    p->stopRendering();
}

TEST_F(PatchState, StateKeysValidateUndoAndSkipEqualValues) {
    LogCapture log;
    Ref<TStateful> p = GFNode::make<TStateful>();
    Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
    p->setUndoManager(undo.get());
    p->setValueForStateKey(KsValue(4), "count");
    EXPECT_TRUE(undo->canUndo());
    // Drops the action recorded by the first set, so the next canUndo() reports on the equal set
    // alone.
    undo->removeAllActions();
    p->setValueForStateKey(KsValue(4), "count");  // equal: no undo
    EXPECT_FALSE(undo->canUndo());
    p->setValueForStateKey(KsValue(-2), "count");  // refused by validation
    EXPECT_EQ(p->count, 4);
    p->setValueForStateKey(KsValue(9), "count");
    // Brings back 4, the value that the 9 replaced, not the initial 0.
    undo->undo();
    EXPECT_EQ(p->count, 4);
    EXPECT_EQ(reasonOf([&] { p->valueForStateKey("nope"); }), "-[TStateful valueForStateKey:]: Inconsistent state");
    EXPECT_EQ(p->integerForStateKey("count"), 4);
    p->setValueForStateKey(KsValue("word"), "payload");
    // The payload accepts a string, so the failure comes only when it is read as a double.
    EXPECT_EQ(reasonOf([&] { p->doubleForStateKey("payload"); }),
              "-[TStateful doubleForStateKey:]: Inconsistent state");
}

TEST_F(PatchState, KeyValueCodingOfPatches) {
    Ref<TStateful> p = GFNode::make<TStateful>();
    auto* port = addInput<VXNumberPort>(p.get(), "count2");
    EXPECT_EQ(p->valueForKey("count2").getIfObject(), port);
    p->setValueForKey(KsValue(5), "count");
    EXPECT_EQ(p->valueForKey("count"), KsValue(static_cast<int64_t>(5), KsNumberType::SInt64));
    EXPECT_EQ(p->valueForKey("@inputs").getIfArray()->size(), 1u);
    // An unknown key gives null here, whereas valueForStateKey raises for one.
    EXPECT_TRUE(p->valueForKey("missing").isNull());
}

TEST_F(PatchState, HostileStateValueIsRefused) {
    LogCapture log;
    Ref<TStateful> p = GFNode::make<TStateful>();
    KsDictionary state = *p->state();
    // The data opens with the binary property list signature, but three bytes are too few for a
    // body and trailer. The restore as a whole still succeeds and only payload is left null.
    state.set("payload", KsValue::data(KsBytes{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3}));
    EXPECT_TRUE(p->setState(state));
    EXPECT_TRUE(p->payload.isNull());
}

}  // namespace
