/*
 * Exercises ports that stand in for other ports or are joined to them: proxies made by publishing,
 * links between subpatches, virtual ports and object ports. The Macro fixture holds a host patch
 * with two subpatches, a and b; its tests publish or connect their ports through the host, then
 * read back values, timestamps, notifications and observer calls. The other tests build their own
 * hosts and work on ports directly. Ports are handled as raw pointers, so the patch that owns them
 * stays in a Ref for the whole test.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "image/VXImagePort.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "runtime/VXLink.h"
#include "runtime/VXStructure.h"

namespace {

// Counts calls and ignores which key or object changed, so a test must register it for one key at
// a time to get a clear count.
struct CountingObserver : KsKeyValueObserver {
    int calls = 0;
    void observeValueForKeyPath(const std::string&, KsObject*, const KsKeyValueChange&, void*) override { ++calls; }
};

class Macro : public ::testing::Test {
protected:
    void SetUp() override {
        macro = makeHost();
        a = GFNode::make<TProcessor>();
        b = GFNode::make<TProcessor>();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
        // and b being in macro.
        ASSERT_TRUE(macro->addSubpatch(a.get()));
        ASSERT_TRUE(macro->addSubpatch(b.get()));
    }
    Ref<VXPatch> macro;
    Ref<TProcessor> a, b;
};

TEST_F(Macro, PublishedPortForwardsBothWaysAndBothTimestampsAdvance) {
    auto* in = static_cast<VXProxyPort*>(macro->publishPort(a->inputValue));
    auto* out = static_cast<VXProxyPort*>(macro->publishPort(b->outputValue));
    ASSERT_TRUE(in && out);
    EXPECT_EQ(a->inputValue->proxyPort(), in);
    // The proxy reports the class of the port it stands for, not its own.
    EXPECT_EQ(in->baseClass(), VXNumberPort::staticClass());
    // Own timestamps are taken as starting points, because the checks below look for a step of
    // exactly one.
    uint64_t original = a->inputValue->_ownTimestamp(), proxy = in->_ownTimestamp();
    EXPECT_TRUE(in->setValue(KsValue(4.5)));
    EXPECT_EQ(a->inputValue->doubleValue(), 4.5);
    EXPECT_EQ(a->inputValue->_ownTimestamp(), original + 1);
    EXPECT_EQ(in->_ownTimestamp(), proxy + 1);
    // Unlike the own timestamps, which are counted separately, _timestamp() gives the same number
    // for the proxy and its original.
    EXPECT_EQ(in->_timestamp(), a->inputValue->_timestamp());
    in->setDoubleValue(4.5);  // equal: nothing advances
    EXPECT_EQ(in->_ownTimestamp(), proxy + 1);
    // The other direction: a change on the original output shows through its proxy, whose own
    // timestamp goes to 1 with this first change.
    b->outputValue->setDoubleValue(7);
    EXPECT_EQ(out->doubleValue(), 7);
    EXPECT_EQ(out->value(), KsValue(7.0));
    EXPECT_EQ(out->_ownTimestamp(), 1u);

    // Unpublishing frees the original for a new publication.
    macro->unpublishPort(a->inputValue);
    EXPECT_EQ(a->inputValue->proxyPort(), nullptr);
    EXPECT_NE(macro->publishPort(a->inputValue), nullptr);
}

TEST_F(Macro, PublishedVirtualPortCarriesItsFlags) {
    auto* v = addOutput<VXStructurePort>(a.get(), "outputStructure");
    auto* proxy = static_cast<VXProxyPort*>(macro->publishPort(v));
    // The virtual and object flags come from the structure port behind the proxy.
    EXPECT_TRUE(proxy->_flags() & kVXPortFlagVirtual);
    EXPECT_TRUE(proxy->_flags() & kVXPortFlagObject);
    EXPECT_TRUE(proxy->_flags() & kVXPortFlagPublished);
    EXPECT_EQ(reasonOf([&] { proxy->_argumentsFromAttributesKey("x", KsDictionary()); }),
              "-[VXProxyPort _argumentsFromAttributesKey:originalArguments:]: Function not implemented");
}

TEST_F(Macro, SecondLinkReplacesFirstAndDeletingUnlinks) {
    Ref<TProcessor> c = GFNode::make<TProcessor>();
    ASSERT_TRUE(macro->addSubpatch(c.get()));
    GFConnection* first = macro->createConnectionFromPort(a->outputValue, c->inputValue);
    ASSERT_TRUE(first);
    EXPECT_EQ(c->inputValue->connectedPort(), a->outputValue);
    // An input holds one link at a time. The second call succeeds and takes the first link out of
    // the patch, so the count stays at 1 and the pointer first is not used again.
    GFConnection* second = macro->createConnectionFromPort(b->outputValue, c->inputValue);
    ASSERT_TRUE(second);
    EXPECT_EQ(macro->connections().size(), 1u);
    EXPECT_EQ(c->inputValue->connectedPort(), b->outputValue);
    EXPECT_EQ(static_cast<VXLink*>(second)->sourcePatch(), b.get());
    EXPECT_EQ(static_cast<VXLink*>(second)->destinationPatch(), c.get());
    macro->deleteConnection(second);
    EXPECT_EQ(c->inputValue->connectedPort(), nullptr);
    EXPECT_TRUE(macro->createConnectionFromPort(a->outputValue, c->inputValue));
}

// A value change reaches beyond the port when someone listens: an unlinked input tells its patch
// (a state change), a linked one does not; observers hear it for as long as they observe. Links
// and observers coming and going change who hears.
TEST_F(Macro, WhoHearsAValueChangeFollowsTheLinksAndTheObservers) {
    size_t stateChanges = 0;
    Ref<KsObject> token = KsNotificationCenter::defaultCenter().addObserverForName(
        GFStateDidChangeNotification, b->inputValue, [&](const KsNotification&) { ++stateChanges; });
    // Removes the observer on every way out, including a failed ASSERT. The block captures
    // stateChanges by reference, so it must not stay registered once this test returns.
    KsScopeExit unobserve([&] { KsNotificationCenter::defaultCenter().removeObserver(token.get()); });
    double v = 0;
    // Raises v on each call, because setting an equal value would not count as a change, and
    // returns just the notifications this one call caused.
    auto setInput = [&] {
        const size_t before = stateChanges;
        b->inputValue->setDoubleValue(++v);
        return stateChanges - before;
    };
    EXPECT_EQ(setInput(), 1u);
    GFConnection* link = macro->createConnectionFromPort(a->outputValue, b->inputValue);
    ASSERT_TRUE(link);
    EXPECT_EQ(setInput(), 0u);
    macro->deleteConnection(link);
    EXPECT_EQ(setInput(), 1u);

    CountingObserver observer;
    // Set before the observer is added, so it is not counted; of the values 1, 2 and 3 the
    // observer hears only the 2.
    a->outputValue->setDoubleValue(1);
    a->outputValue->addObserver(&observer, "value", KsKeyValueObservingOptionNew, nullptr);
    a->outputValue->setDoubleValue(2);
    EXPECT_EQ(observer.calls, 1);
    a->outputValue->removeObserver(&observer, "value");
    a->outputValue->setDoubleValue(3);
    EXPECT_EQ(observer.calls, 1);
    EXPECT_EQ(a->outputValue->doubleValue(), 3);
}

TEST_F(Macro, LinkingToAPublishedInputUnpublishesIt) {
    macro->publishPort(b->inputValue);
    // Confirms the starting point, without which the check after linking would prove nothing.
    ASSERT_TRUE(macro->isPortPublished(b->inputValue));
    ASSERT_TRUE(macro->createConnectionFromPort(a->outputValue, b->inputValue));
    EXPECT_FALSE(macro->isPortPublished(b->inputValue));
    EXPECT_EQ(b->inputValue->proxyPort(), nullptr);
}

TEST_F(Macro, LinksNeedCompatibleDirectionsAndFamilies) {
    // Despite its name, text is a structure port.
    auto* text = addInput<VXStructurePort>(b.get(), "inputStructure");
    EXPECT_FALSE(macro->createConnectionFromPort(a->inputValue, b->inputValue));   // input as source
    EXPECT_FALSE(macro->createConnectionFromPort(a->outputValue, a->inputValue));  // same patch
    // Only asks whether the link is possible; no connection is made.
    EXPECT_TRUE(macro->canCreateConnectionFromPort(a->outputValue, text));         // structures take any value
    auto* image = addInput<VXImagePort>(b.get(), "inputImage");
    EXPECT_FALSE(macro->canCreateConnectionFromPort(a->outputValue, image));
}

TEST(VirtualPorts, RawValueTimestampsAndUnlinking) {
    Ref<VXPatch> host = makeHost();
    Ref<VXPatch> other = makeHost();
    auto* v = addInput<VXVirtualPort>(host.get(), "v");
    Ref<VXStructure> s = VXStructure::makeWithArray(KsArray{1, 2});
    v->setRawValue(KsValue(s));
    uint64_t t = v->_timestamp();
    v->setRawValue(KsValue(s));
    // The same object and a different object with equal content both leave the timestamp alone, so
    // the comparison is by content.
    v->setRawValue(KsValue(VXStructure::makeWithArray(KsArray{1, 2})));  // equal
    EXPECT_EQ(v->_timestamp(), t);
    EXPECT_FALSE(v->setValue(KsValue(3)));
    auto* out = addOutput<VXVirtualPort>(other.get(), "out");
    v->_setConnectedPort(out);
    // Connecting again is refused even for the port already connected; the link has to be cleared
    // with nullptr first.
    EXPECT_EQ(reasonOf([&] { v->_setConnectedPort(out); }),
              "-[VXVirtualPort _setConnectedPort:]: There is already a connected port");
    // Puts a value back, so the null found after unlinking shows that unlinking clears it.
    v->setRawValue(KsValue(s));
    v->_setConnectedPort(nullptr);
    EXPECT_TRUE(v->rawValue().isNull());
    EXPECT_EQ(v->_connectedPortTimestamp(), kVXPortNoTimestamp);
}

TEST(ObjectPorts, StructurePortConversions) {
    Ref<VXPatch> host = makeHost();
    auto* p = addInput<VXStructurePort>(host.get(), "s");
    EXPECT_TRUE(p->setValue(KsValue(5)));
    ASSERT_TRUE(p->structureValue());
    // A single value is wrapped in a structure with one member, stored under the key "member".
    EXPECT_EQ(p->structureValue()->memberForKey("member"), KsValue(5));
    EXPECT_TRUE(p->setValue(KsValue(KsArray{"a", "b"})));
    EXPECT_EQ(p->structureValue()->count(), 2u);
    EXPECT_EQ(p->structureValue()->memberAtIndex(1), KsValue("b"));
    // An array reads back as a dictionary whose keys are the positions written as strings.
    EXPECT_EQ(p->value(), KsValue(KsDictionary{{"0", "a"}, {"1", "b"}}));
    auto* image = addInput<VXImagePort>(host.get(), "i");
    // rfind with position 0 returns 0 only if the message starts with this text, so the rest of
    // the message is left unchecked.
    EXPECT_EQ(reasonOf([&] {
                  image->setImageValue(KsValue(VXStructure::make()));
              }).rfind("-[VXImagePort setImageValue:]: setObject: failed with", 0),
              0u);
    EXPECT_EQ(reasonOf([] { VXObjectPort::staticClass()->createInstance(); }),
              "+[VXObjectPort allocWithZone:]: \"VXObjectPort\" is an abstract class that cannot be instantiated");
}

TEST(ObjectPorts, ObservedValueIsCounted) {
    CountingObserver observer;
    Ref<VXPatch> host = makeHost();
    auto* n = addInput<VXNumberPort>(host.get(), "n");
    n->addObserver(&observer, "value", KsKeyValueObservingOptionNew, nullptr);
    EXPECT_EQ(n->_observerCount(), 1u);
    n->setDoubleValue(3);
    // The second 3 equals the stored value, so the observer is called once for the two sets.
    n->setDoubleValue(3);
    EXPECT_EQ(observer.calls, 1);
    n->removeObserver(&observer, "value");
    EXPECT_EQ(n->_observerCount(), 0u);
    n->setValueForKey(KsValue(9), "value");
    // The integer 9 comes back as the double 9.0, the form in which a number port reports its
    // value.
    EXPECT_EQ(n->valueForKey("value"), KsValue(9.0));
}

TEST(ObjectPorts, SplitterIndexPortLabels) {
    Ref<VXPatch> host = makeHost();
    auto* p = addInput<VXSplitterIndexPort>(host.get(), "i");
    p->setLabels(KsArray{"one", "two"});
    // The labels are published in the port's attributes under the key "menu".
    EXPECT_EQ(*p->attributes()->findArray("menu"), (KsArray{"one", "two"}));
    // The class name given is VXIndexPort, although the port was added as a VXSplitterIndexPort.
    EXPECT_EQ(p->className(), "VXIndexPort");
}

}  // namespace
