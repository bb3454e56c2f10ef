/*
 * Checks the values that keyframe animations, transitions and animation groups give at chosen
 * moments. The keyframe tests call valueAtFraction() directly with a fraction of the span, a model
 * value and a repetition count, so they need neither a clock nor a layer. The transition and group
 * tests add the animation to a layer and read its presentation copy at an explicit time, with
 * begin times on the same scale as the test clock, which starts at 1000. The keyframe tests
 * reconfigure one animation object step by step, so a setting stays in force until a later line
 * replaces it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/Dy/DyPath.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ly/LyAnimation.h"
#include "platform/Ly/LyLayer.h"

namespace {

std::vector<KsValue> numbers(std::initializer_list<double> list) {
    std::vector<KsValue> out;
    for (double d : list) out.emplace_back(d);
    return out;
}

// A value that is not a boxed point becomes NAN, which fails the comparisons made on it, so a
// wrong type shows up as a failed expectation and not as a misread number.
DyPoint pathPointOf(const KsValue& v) {
    const KsBoxed* b = v.getIfBoxed();
    return b && b->type == KsBoxedType::Point ? DyPoint{b->v[0], b->v[1]} : DyPoint{NAN, NAN};
}

// Uses a model of 0 and no earlier repetitions, so the result is the bare keyframe value. Anything
// but a double becomes NAN and fails the comparison.
double numberAt(const LyKeyframeAnimation* a, double fraction) {
    return a->valueAtFraction(fraction, KsValue(0.0), 0).getIfDouble().value_or(NAN);
}

TEST(LyKeyframeAnimation, ValuesSitAtTheirKeyTimesInEveryMode) {
    struct Case {
        const char* what;
        const char* mode;
        // An empty list leaves the placing of the keys to the calculation mode.
        std::vector<double> keyTimes;
        double at, expected;
    };
    // With values 0, 10, 30 and even spacing, 0.75 is half way through the second segment: 10 +
    // 0.5 * 20 = 20. With key times 0, 0.8, 1 that midpoint moves to 0.9. Discrete mode gives the
    // three values a third each, so 0.34 is just inside the second. With discrete key times 0,
    // 0.1, 0.2 the fraction 0.15 is past the second key and gives 10, where even thirds would
    // still give 0. Paced mode covers a distance of 30, so 1/6 of the way is 5.
    const Case cases[] = {
        {"even linear", "linear", {}, 0.25, 5},
        {"even linear, second segment", "linear", {}, 0.75, 20},
        {"end", "linear", {}, 1, 30},
        {"before the start", "linear", {}, -1, 0},
        {"key times", "linear", {0, 0.8, 1}, 0.4, 5},
        {"key times, second segment", "linear", {0, 0.8, 1}, 0.9, 20},
        // Key times that break the rules are ignored: the values are evenly spaced.
        {"key time above 1", "linear", {0, 1.5, 1}, 0.25, 5},
        {"too few key times", "linear", {0, 1}, 0.25, 5},
        {"decreasing key times", "linear", {0, 0.9, 0.5}, 0.25, 5},
        {"not ending at 1", "linear", {0, 0.5, 0.9}, 0.25, 5},
        {"discrete, first third", "discrete", {}, 0.3, 0},
        {"discrete, second third", "discrete", {}, 0.34, 10},
        {"discrete, last third", "discrete", {}, 0.99, 30},
        {"discrete key times", "discrete", {0, 0.1, 0.2}, 0.15, 10},
        // Paced: 0, 10, 30 are 1/3 and 2/3 of the way; key times are ignored.
        {"paced", "paced", {0, 0.9, 1}, 1.0 / 6, 5},
        {"paced, second segment", "paced", {0, 0.9, 1}, 2.0 / 3, 20},
        {"an unknown mode is linear", "bogus", {}, 0.25, 5},
        {"cubic through a value", "cubic", {}, 0.5, 10},
    };
    Ref<LyKeyframeAnimation> a = LyKeyframeAnimation::animationWithKeyPath("opacity");
    a->setValues(numbers({0, 10, 30}));
    for (const Case& c : cases) {
        // Mode and key times are both set for each row, so nothing carries over from the row
        // before.
        a->setCalculationMode(c.mode);
        a->setKeyTimes(c.keyTimes);
        EXPECT_NEAR(numberAt(a.get(), c.at), c.expected, 1e-9) << c.what;
    }
    a->setValues({});
    EXPECT_EQ(a->valueAtFraction(0.5, KsValue(7.0), 0), KsValue(7.0)) << "no values: the model";
}

TEST(LyKeyframeAnimation, CubicSplinesFollowTensionAndWorkOnBoxedValues) {
    Ref<LyKeyframeAnimation> a = LyKeyframeAnimation::animationWithKeyPath("position");
    a->setCalculationMode(kLyAnimationCubic);
    // Fraction 0.125 is t = 0.25 within the first of two segments. The start tangent is half the
    // first step, 5, and the middle one is (20 - 0) / 2 = 10. The cubic Hermite weights then give
    // 5 * 0.140625 + 10 * 0.15625 - 10 * 0.046875 = 1.796875.
    a->setValues(numbers({0, 10, 20}));
    // Catmull–Rom at the start (the first tangent from the first segment alone), worked by hand.
    EXPECT_NEAR(numberAt(a.get(), 0.125), 1.796875, 1e-9);
    // Full tension: flat tangents, an eased segment.
    a->setTensionValues({1, 1, 1});
    // With both tangents zero only the end value's weight is left: 10 * (3 * 0.0625 - 2 *
    // 0.015625) = 1.5625.
    EXPECT_NEAR(numberAt(a.get(), 0.125), 1.5625, 1e-9);
    EXPECT_NEAR(numberAt(a.get(), 0.25), 5, 1e-9);
    // Points: component by component.
    a->setTensionValues({});
    // The empty tension list brings back the untensioned curve. The y values are ten times the x
    // values, so the expected y is ten times the number worked out above.
    a->setValues({KsValue::point(0, 0), KsValue::point(10, 100), KsValue::point(20, 200)});
    const KsValue point = a->valueAtFraction(0.125, KsValue(), 0);
    const KsBoxed* p = point.getIfBoxed();
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->v[0], 1.796875, 1e-9);
    EXPECT_NEAR(p->v[1], 17.96875, 1e-9);
    // Values that do not interpolate switch at the segment's end.
    a->setValues({KsValue("a"), KsValue("b")});
    EXPECT_EQ(a->valueAtFraction(0.5, KsValue(), 0), KsValue("a"));
    EXPECT_EQ(a->valueAtFraction(1, KsValue(), 0), KsValue("b"));
}

TEST(LyKeyframeAnimation, SegmentTimingAdditiveAndCumulativeValues) {
    Ref<LyKeyframeAnimation> a = LyKeyframeAnimation::animationWithKeyPath("opacity");
    a->setValues(numbers({0, 10, 30}));
    // There is one timing function per segment, so three values take two, and a null entry leaves
    // its segment linear. Without easing, fraction 0.25 would give 5, which is why a result below
    // 4 shows the curve at work.
    a->setTimingFunctions({LyMediaTimingFunction::functionWithName(kLyMediaTimingFunctionEaseIn), nullptr});
    EXPECT_LT(numberAt(a.get(), 0.25), 4) << "eased in within the first segment";
    EXPECT_NEAR(numberAt(a.get(), 0.75), 20, 1e-9) << "the second segment has none";
    a->setTimingFunctions({});
    a->setAdditive(true);
    // An additive animation adds its value to the model: 100 + 5.
    EXPECT_NEAR(a->valueAtFraction(0.25, KsValue(100.0), 0).getIfDouble().value_or(NAN), 105, 1e-9);
    a->setAdditive(false);
    a->setCumulative(true);
    // The third argument counts the repetitions already finished. The values go from 0 to 30, so
    // the result is 2 * 30 + 5 = 65.
    EXPECT_NEAR(a->valueAtFraction(0.25, KsValue(0.0), 2).getIfDouble().value_or(NAN), 65, 1e-9)
        << "two repetitions on: twice the whole change added";
    // Copies carry every setting.
    Ref<LyAnimation> copy = a->copy();
    // copy() returns the base type; the checked cast also shows that the copy kept its class.
    auto* k = ksCast<LyKeyframeAnimation>(copy.get());
    ASSERT_TRUE(k);
    EXPECT_EQ(k->values().size(), 3u);
    EXPECT_TRUE(k->isCumulative());
}

// A path of a line from (0, 0) to (10, 0), a jump to (10, 20), a cubic curve to (40, 20) and a
// close back to (10, 20): five keys.
TEST(LyKeyframeAnimation, PathsAreFollowedInPlaceOfTheValues) {
    Ref<DyPath> path = DyPathCreateMutable();
    DyPathMoveToPoint(path.get(), nullptr, 0, 0);
    DyPathAddLineToPoint(path.get(), nullptr, 10, 0);
    DyPathMoveToPoint(path.get(), nullptr, 10, 20);
    DyPathAddCurveToPoint(path.get(), nullptr, 20, 40, 30, 40, 40, 20);
    // The close returns to (10, 20), where the second subpath began, and not to (0, 0). The keys
    // are (0, 0), (10, 0), (10, 20), (40, 20) and (10, 20), which makes four spans of 0.25 each
    // when evenly spaced.
    DyPathCloseSubpath(path.get());
    Ref<LyKeyframeAnimation> a = LyKeyframeAnimation::animationWithKeyPath("position");
    // These points lie far from the path, so a result taken from the values would stand out. They
    // are needed again at the end, once the path is cleared.
    a->setValues({KsValue::point(99, 99), KsValue::point(-99, -99)});
    a->setPath(path);
    struct Case {
        const char* what;
        const char* mode;
        std::vector<double> keyTimes;
        double at, x, y;
    };
    // Fraction 0.49 is still in the second span, the jump, which holds (10, 0). Fraction 0.875 is
    // half way through the close: x = (40 + 10) / 2 = 25. The repeated key time 0.5 is allowed and
    // gives the jump no time at all. In discrete mode the five keys get a fifth each, so 0.65
    // falls to the fourth, (40, 20).
    const Case cases[] = {
        {"start", "linear", {}, 0, 0, 0},
        {"along the line", "linear", {}, 0.125, 5, 0},
        {"the jump holds until its key", "linear", {}, 0.49, 10, 0},
        {"after the jump", "linear", {}, 0.5, 10, 20},
        // Half way along the cubic: (0.125 + 0.375) * (10, 20) + ... = (25, 35).
        {"middle of the curve", "linear", {}, 0.625, 25, 35},
        {"along the close", "linear", {}, 0.875, 25, 20},
        {"end", "linear", {}, 1, 10, 20},
        {"key times", "linear", {0, 0.5, 0.5, 0.9, 1}, 0.25, 5, 0},
        {"discrete", "discrete", {}, 0.65, 40, 20},
        {"discrete, first key", "discrete", {}, 0.1, 0, 0},
    };
    for (const Case& c : cases) {
        a->setCalculationMode(c.mode);
        a->setKeyTimes(c.keyTimes);
        DyPoint p = pathPointOf(a->valueAtFraction(c.at, KsValue::point(0, 0), 0));
        EXPECT_NEAR(p.x, c.x, 1e-9) << c.what;
        EXPECT_NEAR(p.y, c.y, 1e-9) << c.what;
    }
    // Paced: by length; the jump takes no time, so just past the line's end is past the jump.
    a->setCalculationMode("paced");
    // The line is 10 long, the close 30, and the curve between 30 (its chord) and about 55 (its
    // control polygon). The line therefore ends before fraction 0.15, and 0.2 lies on the curve,
    // above y = 20.
    a->setKeyTimes({});
    DyPoint past = pathPointOf(a->valueAtFraction(0.2, KsValue::point(0, 0), 0));
    EXPECT_GT(past.y, 20) << "on the curve";
    EXPECT_EQ(a->copy()->ksClass(), LyKeyframeAnimation::staticClass());
    // The pointers are compared, so the copy must share the path object and not hold an equal one.
    EXPECT_EQ(static_cast<LyKeyframeAnimation*>(a->copy().get())->path(), path.get()) << "copies keep the path";
    a->setPath(nullptr);
    EXPECT_EQ(a->valueAtFraction(0, KsValue::point(0, 0), 0), KsValue::point(99, 99)) << "without a path, the values";
}

// Transitions are animations of neither kind that change values: a layer given one keeps its
// values and still hands out copies.
TEST(LyTransition, IsNeitherAPropertyAnimationNorAGroupAndChangesNoValue) {
    KsTestClock clock(1000);
    Ref<LyTransition> t = LyTransition::animation();
    EXPECT_EQ(t->type(), "fade");
    t->setType("push");
    t->setSubtype("fromLeft");
    t->setDuration(1);
    Ref<LyAnimation> copy = t->copy();
    ASSERT_TRUE(ksCast<LyTransition>(copy.get()));
    EXPECT_EQ(ksCast<LyTransition>(copy.get())->subtype(), "fromLeft");
    EXPECT_DOUBLE_EQ(copy->duration(), 1);
    EXPECT_FALSE(ksCast<LyPropertyAnimation>(copy.get()));
    EXPECT_FALSE(ksCast<LyAnimationGroup>(copy.get()));

    Ref<LyLayer> layer = LyLayer::layer();
    layer->setOpacity(0.5);
    // The transition runs from 1000 to 1001, so the sample at 1000.5 falls in the middle of it,
    // where a change of value would show.
    t->setBeginTime(1000);
    layer->addAnimation(t.get(), "transition");
    EXPECT_NEAR(layer->presentationLayerAtTime(1000.5)->opacity(), 0.5, 1e-12);
}

TEST(LyAnimationGroup, AnimationsRunInTheGroupsTimeAndSpan) {
    KsTestClock clock(1000);
    Ref<LyLayer> layer = LyLayer::layer();
    layer->setOpacity(1);
    layer->setPosition(DyPoint{0, 0});

    Ref<LyBasicAnimation> fade = LyBasicAnimation::animationWithKeyPath("opacity");
    fade->setFromValue(KsValue(0.0));
    fade->setToValue(KsValue(1.0));
    fade->setDuration(1);
    Ref<LyKeyframeAnimation> move = LyKeyframeAnimation::animationWithKeyPath("position");
    // Over its own 4 s the move covers 10 units per second of group time. The group's 2 s
    // therefore let it get no further than x = 20.
    move->setValues({KsValue::point(0, 0), KsValue::point(40, 0)});
    move->setDuration(4);  // longer than the group: cut at the group's end
    Ref<LyAnimationGroup> group = LyAnimationGroup::animation();
    group->setAnimations({Ref<LyAnimation>(fade), Ref<LyAnimation>(move)});
    group->setDuration(2);
    group->setSpeed(2);
    group->setBeginTime(1000);
    layer->addAnimation(group.get(), "group");
    // The layer keeps a deep copy.
    fade->setToValue(KsValue(0.0));

    struct Sample {
        double at, opacity, x;
    };
    // At speed 2 the group's 2 s take 1 s of the layer's time.
    const Sample samples[] = {
        {1000.25, 0.5, 5},  // group time 0.5
        {1000.75, 1, 15},   // group time 1.5: the fade is over (removed), the move goes on
    };
    // Layer time 1000.25 is (1000.25 - 1000) * 2 = 0.5 in the group, giving opacity 0.5 and x = 40
    // * 0.5 / 4 = 5. The opacity also proves the deep copy: with the changed end value of 0 it
    // would read 0.
    for (const Sample& s : samples) {
        Ref<LyLayer> p = layer->presentationLayerAtTime(s.at);
        EXPECT_NEAR(p->opacity(), s.opacity, 1e-9) << s.at;
        EXPECT_NEAR(p->position().x, s.x, 1e-9) << s.at;
    }
    // While the group runs, the next animation time is the time asked about, so a new frame is due
    // at once.
    EXPECT_EQ(layer->nextAnimationTime(1000.5), 1000.5);
    // This is group time 3, past its span of 2. A move that was not cut off would give x = 30
    // here. The check for remaining animations follows this call, since the layer has then been
    // sampled after the group's end.
    Ref<LyLayer> after = layer->presentationLayerAtTime(1001.5);
    EXPECT_EQ(after->position().x, 0) << "past the group's span nothing applies";
    EXPECT_FALSE(layer->hasAnimations()) << "and the group is removed";
}

}  // namespace
