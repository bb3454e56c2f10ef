/*
 * Checks the splitter as a typed value holder whose single input can carry bounds or a menu of
 * labels. Bounds set on the patch are guarded against each other and then handed to the input
 * port, converted first when that port holds an index. Labels replace hand-set bounds for an
 * index: the port's maximum follows from the number of labels that can be chosen. The port class
 * has to be set first, because the typed port helpers depend on it. Later tests check that all
 * this survives saving, and that the class property accepts nothing but wrapped classes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "patches/values/flow/VXSplitter.h"
#include "platform/Ks/core/KsClassObject.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXScalarPorts.h"
#include "tests/patches/values/math/ValueMathSupport.h"

using namespace valuetest;

namespace {

// ksCast gives null when the port is of another class, so each helper is valid only after
// setPortClass has chosen the matching class.
VXIndexPort* indexInput(VXSplitter* s) { return ksCast<VXIndexPort>(s->inputPort()); }
VXNumberPort* numberInput(VXSplitter* s) { return ksCast<VXNumberPort>(s->inputPort()); }

}  // namespace

TEST(ValueMuxSplitter, BoundsAreGuardedAndReachTheInput) {
    Ref<VXSplitter> s = GFNode::make<VXSplitter>();
    s->setPortClass(VXNumberPort::staticClass());
    EXPECT_TRUE(std::isnan(s->portMinValue()));
    EXPECT_TRUE(std::isnan(s->portMaxValue()));
    ASSERT_TRUE(s->inputPort()->attributes());
    EXPECT_EQ(*s->inputPort()->attributes()->findString("name"), "Input");

    // The steps build on each other. NAN means no bound. With a minimum of 2, a maximum of 1 is
    // refused and so is 2, since the two must differ: the maximum stays 5. Setting NAN is accepted
    // and lifts that bound.
    struct Step {
        const char* key;
        double value;
        double min, max;  // the bounds after the step
    } steps[] = {
        {"portMinValue", 2, 2, NAN}, {"portMaxValue", 5, 2, 5},      {"portMaxValue", 1, 2, 5},
        {"portMaxValue", 2, 2, 5},   {"portMinValue", 5, 2, 5},      {"portMinValue", 7, 2, 5},
        {"portMinValue", -1, -1, 5}, {"portMaxValue", NAN, -1, NAN}, {"portMinValue", NAN, NAN, NAN},
    };
    for (const Step& step : steps) {
        s->setValueForStateKey(KsValue(step.value), step.key);
        SCOPED_TRACE(std::string(step.key) + " " + std::to_string(step.value));
        // NaN compares unequal even to itself, so two missing bounds need their own test.
        auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
        EXPECT_TRUE(same(s->portMinValue(), step.min)) << s->portMinValue();
        EXPECT_TRUE(same(s->portMaxValue(), step.max)) << s->portMaxValue();
        // The port must agree with the patch after refused steps as well, so a rejected bound may
        // not leak through to it.
        EXPECT_TRUE(same(numberInput(s.get())->minDoubleValue(), step.min));
        EXPECT_TRUE(same(numberInput(s.get())->maxDoubleValue(), step.max));
    }
    // Bounds clamp the value.
    s->setPortMinValue(0);
    s->setPortMaxValue(1);
    numberInput(s.get())->setDoubleValue(3);
    EXPECT_EQ(numberInput(s.get())->doubleValue(), 1);
}

TEST(ValueMuxSplitter, IndexBoundsAreClampedBeforeTheConversion) {
    // Converting a double that the integer type cannot hold is undefined in C++, so the range is
    // cut first: -5 becomes 0 and 1e30 becomes 4294967295. Inside the range the fraction is
    // dropped, 2.9 giving 2. A missing bound becomes the matching end of the range.
    struct Case {
        double min, max;
        uint64_t indexMin, indexMax;
    } cases[] = {
        {NAN, NAN, 0, 4294967295u}, {-5, 3, 0, 3}, {2.9, 1e30, 2, 4294967295u}, {-1e300, -0.5, 0, 0}, {NAN, 7, 0, 7},
    };
    for (const Case& c : cases) {
        // A new splitter for each row starts without bounds, so the guard cannot refuse a value
        // because of the row before.
        Ref<VXSplitter> s = GFNode::make<VXSplitter>();
        s->setPortClass(VXIndexPort::staticClass());
        s->setPortMinValue(c.min);
        s->setPortMaxValue(c.max);
        EXPECT_EQ(indexInput(s.get())->minIndexValue(), c.indexMin) << c.min << " " << c.max;
        EXPECT_EQ(indexInput(s.get())->maxIndexValue(), c.indexMax) << c.min << " " << c.max;
    }
}

TEST(ValueMuxSplitter, LabelsSetTheIndexMaximumAndSeparatorsTakeNoIndex) {
    Ref<VXSplitter> s = GFNode::make<VXSplitter>();
    s->setPortClass(VXIndexPort::staticClass());
    s->addIndexLabel();  // no labels before they were first turned on
    EXPECT_EQ(s->indexLabelsCount(), 0u);
    s->setUsesIndexLabels(true);
    // With labels on but none added yet the maximum is 0; count minus one would wrap around in
    // unsigned arithmetic.
    EXPECT_EQ(indexInput(s.get())->maxIndexValue(), 0u);
    s->addIndexLabel();
    s->addIndexLabel();
    s->addIndexLabel();
    // New labels are named after their position, counted from 0.
    EXPECT_EQ(s->indexLabelAtIndex(2), "Item 2");
    EXPECT_EQ(s->indexLabelAtIndex(3), std::nullopt);
    // The label "-" is a separator. It keeps its place in the menu, which has three entries, but
    // only A and B can be chosen, so the largest index is 1.
    s->setIndexLabel("A", 0);
    s->setIndexLabel("-", 1);
    s->setIndexLabel("B", 2);
    EXPECT_EQ(indexInput(s.get())->maxIndexValue(), 1u);
    EXPECT_EQ(s->inputPort()->attributes()->findArray("menu")->size(), 3u);
    // Position 9 does not exist and its removal changes nothing. Removing A then leaves the
    // separator and B, one choice, so the maximum drops to 0.
    s->removeIndexLabelAtIndex(9);
    s->removeIndexLabelAtIndex(0);
    EXPECT_EQ(indexInput(s.get())->maxIndexValue(), 0u);
    s->setUsesIndexLabels(false);
    EXPECT_EQ(s->inputPort()->attributes() ? s->inputPort()->attributes()->findArray("menu") : nullptr, nullptr);
}

TEST(ValueMuxSplitter, BoundsAndLabelsSurviveACompositionFile) {
    Ref<VXPatch> root = makeRoot();
    Ref<VXSplitter> number = makeIn<VXSplitter>(root.get(), "number");
    Ref<VXSplitter> index = makeIn<VXSplitter>(root.get(), "index");
    number->setPortClass(VXNumberPort::staticClass());
    number->setPortMinValue(-2);
    number->setPortMaxValue(4);
    index->setPortClass(VXIndexPort::staticClass());
    index->setUsesIndexLabels(true);
    index->addIndexLabel();
    index->addIndexLabel();
    index->addIndexLabel();
    index->setIndexLabel("-", 1);
    const std::optional<KsDictionary> numberState = number->state(), indexState = index->state();
    ASSERT_TRUE(numberState && indexState);
    EXPECT_EQ(numberState->find("inputMin")->doubleValue(), -2);
    // Labels set only the maximum: three labels less one separator give indexes 0 and 1, so 1 is
    // saved and no minimum.
    EXPECT_EQ(indexState->find("inputMin"), nullptr);
    EXPECT_EQ(indexState->find("inputMax")->doubleValue(), 1);
    EXPECT_EQ(indexState->findArray("indexLabels")->size(), 3u);

    Ref<VXPatch> loaded = throughFile(root.get());
    VXSplitter* n = nodeIn<VXSplitter>(loaded.get(), "number");
    VXSplitter* i = nodeIn<VXSplitter>(loaded.get(), "index");
    ASSERT_TRUE(n && i);
    EXPECT_EQ(n->state(), numberState);
    EXPECT_EQ(i->state(), indexState);
    EXPECT_TRUE(i->usesIndexLabels());
    EXPECT_EQ(indexInput(i)->maxIndexValue(), 1u);
    EXPECT_EQ(numberInput(n)->maxDoubleValue(), 4);

    // Applying a saved pair over bounds that it does not overlap keeps both values.
    Ref<VXSplitter> other = GFNode::make<VXSplitter>();
    // The old range -10 to -5 lies wholly below the new 10 to 20. Applied singly with the minimum
    // first, 10 would be refused against the old maximum of -5, so setState has to treat the two
    // as a pair.
    other->setPortClass(VXNumberPort::staticClass());
    other->setPortMinValue(-10);
    other->setPortMaxValue(-5);
    KsDictionary state = *numberState;
    state.set("inputMin", 10.0);
    state.set("inputMax", 20.0);
    ASSERT_TRUE(other->setState(state));
    EXPECT_EQ(other->portMinValue(), 10);
    EXPECT_EQ(other->portMaxValue(), 20);
    EXPECT_EQ(numberInput(other.get())->minDoubleValue(), 10);
}

TEST(ValueMuxSplitter, ThePortClassPropertyTakesAndAnswersClassValuesOnly) {
    for (const char* name : {"VXSplitter", "VXMultiplexer", "VXDemultiplexer", "VXWatcher"}) {
        SCOPED_TRACE(name);
        Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(name);
        ASSERT_TRUE(patch);
        // The class travels inside a KsClassObject value, and reading the property gives an equal
        // wrapped value.
        patch->setValueForStateKey(KsClassObject::valueOf(VXNumberPort::staticClass()), "portClass");
        EXPECT_EQ(patch->valueForStateKey("portClass"), KsClassObject::valueOf(VXNumberPort::staticClass()));
        // A raw pointer to a class is no class value: it changes nothing.
        patch->setValueForStateKey(KsValue::pointer(VXStringPort::staticClass()), "portClass");
        EXPECT_EQ(KsClassObject::classOf(patch->valueForStateKey("portClass")), VXNumberPort::staticClass());
    }
}
