/*
 * Checks how an interpolation patch turns a time into a value: through the numbered curves, the
 * repeat modes and tension, or a custom curve of control points. Most tests execute a patch
 * directly at a chosen time and need no rendered frames. Switching to a custom curve takes the
 * interpolation port away and brings in two end points; switching back reverses this. The last
 * test compares states and curve values before and after a composition file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "patches/values/time/VXInterpolation.h"
#include "platform/Ks/core/KsException.h"
#include "tests/patches/values/math/ValueMathSupport.h"

using namespace valuetest;

namespace {

// Executes with a null context, so the result rests on the ports, the curve and the time alone.
double at(VXInterpolation* p, double time) {
    EXPECT_TRUE(p->execute(nullptr, time, KsDictionary()));
    return p->outputValue->doubleValue();
}

}  // namespace

// Curve 1 at 0.5 expects 0.5 squared, 0.25. Curve 3 is symmetric: 0.125 at 0.25 and 1 - 0.125 =
// 0.875 at 0.75. The end points of curve 7 are listed because a plain power such as 2^(10(t - 1)),
// which fits the 0.5 at 0.9, would give about 0.001 at 0 instead of 0.
TEST(ValueInterpolation, CurvesOfThePort) {
    struct Case {
        uint64_t curve;
        double t, f;
    } cases[] = {
        {0, 0.3, 0.3},   {1, 0.5, 0.25},    {2, 0.5, 0.75},    {3, 0.25, 0.125}, {3, 0.75, 0.875}, {4, 0.5, 0.125},
        {5, 0.5, 0.875}, {6, 0.25, 0.0625}, {6, 0.75, 0.9375}, {7, 0, 0},        {7, 1, 1},        {7, 0.9, 0.5},
        {8, 1, 1},       {8, 0.1, 0.5},     {9, 0, 0},         {9, 1, 1},        {9, 0.5, 0.5},    {10, 0, 0},
        {10, 1, 1},      {11, 1, 1},        {12, 0.5, 0.5},    {12, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(VXInterpolationPort::interpolate(c.curve, c.t), c.f, 1e-12) << c.curve << " at " << c.t;
    EXPECT_THROW(VXInterpolationPort::interpolate(13, 0.5), KsException);
    Ref<VXInterpolation> p = GFNode::make<VXInterpolation>();
    ASSERT_NE(p->interpolationPort(), nullptr);
    EXPECT_EQ(p->interpolationPort()->maxIndexValue(), 12u);
}

TEST(ValueInterpolation, RepeatModesAndTension) {
    struct Case {
        uint64_t repeat;
        double tension, duration, time, expected;
        bool compatibility = false;
    } cases[] = {
        {0, 0, 2, 1, 0.5},     {0, 0, 2, 2, 1},       {0, 0, 2, 3, 1},       {1, 0, 1, 1, 0},     {1, 0, 1, 1.25, 0.25},
        {1, 0, 1, 1, 1, true}, {2, 0, 1, 1.5, 0.5},   {2, 0, 1, 2.25, 0.25}, {3, 0, 1, 1.5, 0.5}, {3, 0, 1, 2.5, 0},
        {1, 1, 1, 0.5, 0.25},  {1, -1, 1, 0.5, 0.75}, {0, 0, 0, 5, 0},       {0, 1, 1, 3, 1},
    };
    for (const Case& c : cases) {
        Ref<VXInterpolation> p = GFNode::make<VXInterpolation>();
        if (c.compatibility) {
            KsDictionary old = *p->state();
            // A state without a version puts the patch in compatibility mode. There the exact end
            // of a pass still belongs to that pass: mode 1 at time 1 gives 1 instead of 0.
            old.remove("version");
            ASSERT_TRUE(p->setState(old));
            ASSERT_TRUE(p->compatibilityMode());
        }
        p->inputRepeat->setIndexValue(c.repeat);
        p->inputTension->setDoubleValue(c.tension);
        p->inputDuration->setDoubleValue(c.duration);
        EXPECT_DOUBLE_EQ(at(p.get(), c.time), c.expected)
            << "repeat " << c.repeat << " tension " << c.tension << " at " << c.time;
    }
}

TEST(ValueInterpolation, RestsOnceTheOutputIsTheEndOfTheCurve) {
    Ref<VXInterpolation> p = GFNode::make<VXInterpolation>();
    p->inputRepeat->setIndexValue(0);
    p->inputDuration->setDoubleValue(2);
    at(p.get(), 1);
    EXPECT_EQ(p->nextExecutionTime(nullptr, 1, KsDictionary()), 1);
    at(p.get(), 3);
    EXPECT_EQ(p->nextExecutionTime(nullptr, 3, KsDictionary()), std::numeric_limits<double>::infinity());
    // A custom curve that ends below 1 ends below the end value, and rests there too.
    p->setCustomInterpolation(true);
    ASSERT_TRUE(p->setControlPoint(1, 1, 0.5));
    p->inputValue1->setDoubleValue(0.1);
    p->inputValue2->setDoubleValue(0.7);
    // The curve ends at 0.5, so the output is 0.1 + 0.5 * (0.7 - 0.1) = 0.4. Resting must
    // therefore be judged by the end of the curve and not by inputValue2.
    EXPECT_DOUBLE_EQ(at(p.get(), 3), 0.4);
    EXPECT_EQ(p->nextExecutionTime(nullptr, 3, KsDictionary()), std::numeric_limits<double>::infinity());
}

TEST(ValueInterpolation, CustomCurveControlPoints) {
    Ref<VXInterpolation> p = GFNode::make<VXInterpolation>();
    EXPECT_THROW(p->addControlPointAtTime(0.5, 1), KsException);
    p->setCustomInterpolation(true);
    EXPECT_EQ(p->interpolationPort(), nullptr);
    EXPECT_EQ(p->portForKey("inputInterpolation"), nullptr);
    EXPECT_EQ(p->controlPointsCount(), 2u);
    EXPECT_EQ(p->valueForControlPoint(1), 1);
    ASSERT_TRUE(p->setControlPoint(1, 0.3, 0));  // the last point stays at time 1
    EXPECT_EQ(p->timeForControlPoint(1), 1);
    EXPECT_EQ(p->addControlPointAtTime(0.5, 1), 1u);
    // Through 1 at the middle, and smooth there: symmetric around it, below 1 on either side.
    EXPECT_DOUBLE_EQ(p->valueAtTime(0.5), 1);
    EXPECT_NEAR(p->valueAtTime(0.4), p->valueAtTime(0.6), 1e-12);
    EXPECT_LT(p->valueAtTime(0.49), 1);
    EXPECT_GT(p->valueAtTime(0.49), 0.99);
    // Time 0.5 is already taken, so the call answers the index of the existing point and leaves
    // its value at 1.
    EXPECT_EQ(p->addControlPointAtTime(0.5, 0.2), 1u);
    EXPECT_EQ(p->valueForControlPoint(1), 1);
    EXPECT_EQ(p->addControlPointAtTime(std::nan(""), 0.2), VXInterpolation::kNoPoint);

    // The edits build on each other. End points keep their times 0 and 1 and take only the value,
    // and values are limited to 0 through 1, so 2 is stored as 1 and -3 as 0. An inner point must
    // stay strictly between its neighbours: moving it to 1 or 0 is refused and leaves both time
    // and value as they were.
    struct Edit {
        size_t index;
        double time, value;
        bool accepted;
        double storedTime, storedValue;
    } edits[] = {
        {0, 0.3, 0.5, true, 0, 0.5},  {2, 0.2, 2, true, 1, 1},      {1, 0.9, 0.5, true, 0.9, 0.5},
        {1, 1, 0.5, false, 0.9, 0.5}, {1, 0, 0.5, false, 0.9, 0.5}, {1, 0.4, -3, true, 0.4, 0},
    };
    for (const Edit& e : edits) {
        EXPECT_EQ(p->setControlPoint(e.index, e.time, e.value), e.accepted) << e.index << " " << e.time;
        EXPECT_EQ(p->timeForControlPoint(e.index), e.storedTime);
        EXPECT_EQ(p->valueForControlPoint(e.index), e.storedValue);
    }
    EXPECT_THROW(p->setControlPoint(3, 0.5, 0.5), KsException);
    EXPECT_THROW(p->timeForControlPoint(3), KsException);
    EXPECT_THROW(p->removeControlPoint(0), KsException);
    EXPECT_THROW(p->removeControlPoint(2), KsException);

    // The inner point now sits at 0.4, so the times 0.50 to 0.62 are all free. Three points plus
    // 13 make 16, the limit, and the next one is refused.
    for (int i = 0; i < 13; ++i) EXPECT_NE(p->addControlPointAtTime(0.5 + i * 0.01, 0.5), VXInterpolation::kNoPoint);
    EXPECT_EQ(p->controlPointsCount(), 16u);
    EXPECT_EQ(p->addControlPointAtTime(0.95, 0.5), VXInterpolation::kNoPoint);
    // The last argument is the reach: the point at (0.4, 0) is about 0.014 away and is found,
    // while (0.2, 0.5) has no point within 0.05.
    EXPECT_EQ(p->nearestControlPoint(0.41, 0.01, 0.05), 1);
    EXPECT_EQ(p->nearestControlPoint(0.2, 0.5, 0.05), -1);
    p->removeControlPoint(1);
    EXPECT_EQ(p->controlPointsCount(), 15u);
    // Removing a point moves the later ones down by one index, so the point at 0.5 follows the
    // start point.
    EXPECT_EQ(p->timeForControlPoint(1), 0.5);

    p->setCustomInterpolation(false);
    ASSERT_NE(p->interpolationPort(), nullptr);
    EXPECT_EQ(p->controlPointsCount(), 0u);
    EXPECT_EQ(p->valueAtTime(0.25), 0.25);
}

TEST(ValueInterpolation, CurvesSurviveACompositionFile) {
    Ref<VXPatch> root = makeRoot();
    Ref<VXInterpolation> custom = makeIn<VXInterpolation>(root.get(), "custom");
    Ref<VXInterpolation> eased = makeIn<VXInterpolation>(root.get(), "eased");
    custom->setCustomInterpolation(true);
    custom->addControlPointAtTime(0.25, 0.8);
    custom->addControlPointAtTime(0.75, 0.1);
    custom->setControlPoint(3, 1, 0.6);
    eased->interpolationPort()->setIndexValue(5);
    const std::optional<KsDictionary> customState = custom->state(), easedState = eased->state();
    ASSERT_TRUE(customState && easedState);
    // The stored count covers the inner points only, while controlPointsCount() includes both ends
    // and would be 4 here. The value of the last point has a key of its own.
    EXPECT_EQ(customState->find("controlPointCount")->integerValue(), 2);
    EXPECT_EQ(customState->find("controlPointEnd")->doubleValue(), 0.6);

    Ref<VXPatch> loaded = throughFile(root.get());
    VXInterpolation* c = nodeIn<VXInterpolation>(loaded.get(), "custom");
    VXInterpolation* e = nodeIn<VXInterpolation>(loaded.get(), "eased");
    ASSERT_TRUE(c && e);
    EXPECT_EQ(c->state(), customState);
    EXPECT_EQ(e->state(), easedState);
    EXPECT_FALSE(c->compatibilityMode());
    // Equal states alone would not show that the curve between the points was rebuilt, so the
    // values are compared too, and exactly.
    for (double t : {0.1, 0.25, 0.5, 0.9}) EXPECT_EQ(c->valueAtTime(t), custom->valueAtTime(t)) << t;
    EXPECT_EQ(e->interpolationPort()->indexValue(), 5u);

    // Lists whose length is not the count restore only the end points and report it.
    KsDictionary broken = *customState;
    // One time against a stored count of 2. setState answers false and yet applies the end values,
    // so a failed call does not leave the patch unchanged.
    broken.set("controlPointTimes", KsArray{0.5});
    Ref<VXInterpolation> other = GFNode::make<VXInterpolation>();
    EXPECT_FALSE(other->setState(broken));
    EXPECT_EQ(other->controlPointsCount(), 2u);
    EXPECT_EQ(other->valueForControlPoint(1), 0.6);
    EXPECT_EQ(other->valueForControlPoint(0), 0);
}
