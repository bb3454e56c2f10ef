/*
 * Drives simple, keyframed and delegated animations through the engine's C-style functions and
 * checks the numbers they write. Most tests follow one path: create an animation, give it values,
 * a controller or a callback, run setup (with or without a target), then evaluate at a fraction of
 * the duration into a plain buffer. That buffer is input as well as output, because its contents
 * serve as the current value or as the base of an additive animation. The refusal tests look at
 * the returned flag, the untouched buffer and, in places, the engine log. The remaining checks
 * cover copying and the property list form.
 */
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationTarget.h"
#include "engine/animation/TVXDelegatedAnimation.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/math/TVXQuaternion.h"
#include "tests/engine/EngineTestSupport.h"

using vxtest::EngineLog;

namespace kinds_test {

// The pointer handed over is to the parameter, which is gone once this returns, so the helper
// relies on the value object holding its own bytes.
Ref<TVXValue> floatValue(float f) {
    Ref<TVXValue> v = TVXValueCreate(kTVXBaseTypeFloat, 1);
    TVXValueInitFrom(v.get(), &f);
    return v;
}

// Reads four bytes without looking at the value's type, so pass a value that holds a float.
// Copying with memcpy avoids assuming anything about the alignment of the bytes.
float floatOf(TVXValue* v) {
    float f;
    std::memcpy(&f, TVXValueGetBytes(v), 4);
    return f;
}

// A float inside a test entity, as an animation target.
struct FloatTarget {
    // Members are initialised in declaration order, so owner and value must stay above target,
    // whose initialiser uses both. The target is given the address of value: a copied or moved
    // FloatTarget would still point at the old one.
    Ref<vxtest::TestEntity> owner = vxtest::TestEntityCreate();
    float value = 0;
    Ref<TVXAnimationTarget> target =
        TVXAnimationTargetCreate(owner.get(), &value, kTVXBaseTypeFloat, kTVXTypeSemanticValue);
};

// Preloads the output with current, since an animation lacking a start or an end takes the missing
// one from there. The expectation is not fatal: if evaluation fails the caller still gets whatever
// is in out, usually current.
float evaluateSimple(TVXAnimationRef a, float current, TVXFloat t, bool reverse = false) {
    float out = current;
    EXPECT_TRUE(TVXAnimationEvaluate(a, reverse, &out, t));
    return out;
}

}  // namespace kinds_test
using namespace kinds_test;

TEST(SimpleAnimations, ValuesDerivedAtSetupAndFromTheCurrentValue) {
    // The three flags choose which values are set, and the missing ends are derived. Start and by
    // run from 2 to 2 + 4 = 6, so the middle is 4; by and end run from 10 - 4 = 6 to 10, giving 8.
    // By alone runs from the current 1 to 5, giving 3. Where both ends are known, current is 100,
    // so a result that wrongly used it would be far off.
    struct SimpleCase {
        const char* name;
        bool start, by, end;
        float current;   // the output's contents at evaluation
        float expected;  // at t = 0.5
    };
    // start 2, by 4, end 10.
    const SimpleCase cases[] = {
        {"start and end", true, false, true, 100, 6},
        {"start and by", true, true, false, 100, 4},
        {"by and end", false, true, true, 100, 8},
        {"only start: to the current value", true, false, false, 8, 5},
        {"only end: from the current value", false, false, true, 0, 5},
        {"only by: from the current value by it", false, true, false, 1, 3},
    };
    for (const SimpleCase& c : cases) {
        SCOPED_TRACE(c.name);
        FloatTarget target;
        Ref<TVXSimpleAnimation> a = TVXSimpleAnimationCreate();
        if (c.start) TVXSimpleAnimationSetStartValue(a.get(), floatValue(2).get());
        if (c.by) TVXSimpleAnimationSetByValue(a.get(), floatValue(4).get());
        if (c.end) TVXSimpleAnimationSetEndValue(a.get(), floatValue(10).get());
        ASSERT_TRUE(TVXAnimationSetup(a.get(), nullptr, target.target.get()));
        EXPECT_FLOAT_EQ(evaluateSimple(a.get(), c.current, 0.5), c.expected);
        // Half way, a linear blend is symmetric: 2 to 10 and 10 to 2 both pass through 6, so one
        // expected value serves both directions.
        EXPECT_FLOAT_EQ(evaluateSimple(a.get(), c.current, 0.5, true), c.expected)
            << "reversed linear interpolation gives the same value";
    }
    // With no values the start is the target's value at setup.
    FloatTarget target;
    // Setup must capture this 4 as the start, while the end stays open and comes from the output
    // at evaluation: from 4 to 8 at a quarter is 4 + 0.25 * 4 = 5.
    target.value = 4;
    Ref<TVXSimpleAnimation> a = TVXSimpleAnimationCreate();
    ASSERT_TRUE(TVXAnimationSetup(a.get(), nullptr, target.target.get()));
    EXPECT_FLOAT_EQ(floatOf(TVXSimpleAnimationGetStartValue(a.get())), 4);
    EXPECT_TRUE(TVXAnimationNeedsCurrentValue(a.get()));
    EXPECT_FLOAT_EQ(evaluateSimple(a.get(), 8, 0.25), 5);
    // A copy carries the values setup derived.
    Ref<TVXSimpleAnimation> withBy = TVXSimpleAnimationCreate();
    // Setup turns start 1 and by 2 into an end of 3. The copy below is evaluated without a setup
    // of its own, so it works only if the derived end and the chosen interpolator travel with it.
    TVXSimpleAnimationSetStartValue(withBy.get(), floatValue(1).get());
    TVXSimpleAnimationSetByValue(withBy.get(), floatValue(2).get());
    ASSERT_TRUE(TVXAnimationSetup(withBy.get(), nullptr, target.target.get()));
    Ref<RfInstance> copy = TVXAnimationCreateCopy(withBy.get());
    EXPECT_FLOAT_EQ(floatOf(TVXSimpleAnimationGetEndValue(copy.get())), 3);
    EXPECT_FLOAT_EQ(evaluateSimple(copy.get(), 0, 1), 3) << "the copy keeps the interpolator";
}

TEST(SimpleAnimations, SetupRefusesValuesOfAnotherTypeAndTypesWithoutInterpolator) {
    FloatTarget target;
    // A 3-vector start for a float target would be read past its bytes.
    Ref<TVXSimpleAnimation> a = TVXSimpleAnimationCreate();
    // Only the type of this value matters here. Both evaluations it takes part in must fail, so
    // its components are not given.
    Ref<TVXValue> vector = TVXValueCreate(kTVXBaseTypeVector3, 1);
    TVXSimpleAnimationSetEndValue(a.get(), vector.get());
    EngineLog log;
    EXPECT_FALSE(TVXAnimationSetup(a.get(), nullptr, target.target.get()));
    float out = 1;
    // The refused setup leaves no evaluation function behind, so evaluating anyway must fail, log
    // the reason and keep the 1 in out.
    EXPECT_FALSE(TVXAnimationEvaluate(a.get(), false, &out, 0.5));
    EXPECT_EQ(out, 1);
    EXPECT_GT(log.countContaining("TVXSimpleAnimationEvaluate - invalid evaluation function"), 0u);
    // A float start set after a successful setup on a 3-vector target is not read as one.
    TVXVector3 position{};
    Ref<TVXAnimationTarget> vectorTarget =
        TVXAnimationTargetCreate(target.owner.get(), &position, kTVXBaseTypeVector3, kTVXTypeSemanticValue);
    Ref<TVXSimpleAnimation> b = TVXSimpleAnimationCreate();
    TVXSimpleAnimationSetEndValue(b.get(), vector.get());
    ASSERT_TRUE(TVXAnimationSetup(b.get(), nullptr, vectorTarget.get()));
    // Setup has already passed and picked an interpolator for 3-vectors, so its type check cannot
    // catch this later change. Evaluation has to compare the types again.
    TVXSimpleAnimationSetStartValue(b.get(), floatValue(1).get());
    EXPECT_FALSE(TVXAnimationEvaluate(b.get(), false, &position, 0.5));
    TVXVector2 flat{};
    Ref<TVXAnimationTarget> noInterpolator =
        TVXAnimationTargetCreate(target.owner.get(), &flat, kTVXBaseTypeVector2, kTVXTypeSemanticValue);
    // No values are set, so the refusal comes from the target's type alone. The temporary
    // animation lives until the end of the full expression, which keeps the raw pointer valid
    // during the call.
    EXPECT_FALSE(TVXAnimationSetup(TVXSimpleAnimationCreate().get(), nullptr, noInterpolator.get()));
}

TEST(SimpleAnimations, QuaternionTargetsBlendSpherically) {
    TVXQuaternion q = {0, 0, 0, 1};
    Ref<vxtest::TestEntity> owner = vxtest::TestEntityCreate();
    // The base type is a plain 4-vector; the quaternion semantic is what marks it for spherical
    // blending.
    Ref<TVXAnimationTarget> target =
        TVXAnimationTargetCreate(owner.get(), &q, kTVXBaseTypeVector4, kTVXTypeSemanticQuaternion);
    Ref<TVXSimpleAnimation> a = TVXSimpleAnimationCreate();
    Ref<TVXValue> end = TVXValueCreate(kTVXBaseTypeVector4, 1);
    const TVXQuaternion halfTurn = {0, 0, 1, 0};
    TVXValueInitFrom(end.get(), &halfTurn);
    TVXSimpleAnimationSetEndValue(a.get(), end.get());
    ASSERT_TRUE(TVXAnimationSetup(a.get(), nullptr, target.get()));
    // With just an end set, the start is read from q, and the result goes into the same q. From
    // identity to a half turn about z, the middle is a quarter turn: z = sin 45° and w = cos 45°,
    // both about 0.7071. A plain component-wise blend would leave 0.5 in each.
    ASSERT_TRUE(TVXAnimationEvaluate(a.get(), false, &q, 0.5));
    EXPECT_NEAR(q.z, std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(q.w, std::sqrt(0.5), 1e-9);
}

TEST(KeyframedAnimations, ControllerDurationTangentsAndPacing) {
    float values[] = {0, 1, 2};
    // The controllers whose tangents get computed are created with the last two flags true; the
    // others in these tests pass false there.
    Ref<TVXKeyframeController> c =
        TVXKeyframeControllerCreateWithCapacity(3, kTVXBaseTypeFloat, false, false, true, true);
    for (int i = 0; i < 3; ++i)
        TVXKeyframeControllerSetKeyframeAtIndex(c.get(), i, &values[i], 0, nullptr, nullptr, nullptr, i, 0, 0, 0);
    TVXKeyframeControllerSetDefaultInterpolationMode(c.get(), kTVXInterpolationModeHermite);
    Ref<TVXKeyframedAnimation> a = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(a.get(), c.get());
    EXPECT_EQ(TVXAnimationGetDuration(a.get()), 2) << "a zero duration becomes the controller's";
    float out = 0;
    // The fraction 0.125 of a duration of 2 is key time 0.25, in the first segment. With flat
    // tangents the Hermite curve from 0 to 1 is 3t² - 2t³ = 0.1875 - 0.03125 = 0.15625.
    ASSERT_TRUE(TVXAnimationEvaluate(a.get(), false, &out, 0.125));
    EXPECT_FLOAT_EQ(out, 0.15625f) << "flat tangents before setup";
    // Setup computes the automatic tangents, so the same fraction gives another result afterwards.
    // No target is needed for that.
    ASSERT_TRUE(TVXAnimationSetup(a.get(), nullptr, nullptr));
    ASSERT_TRUE(TVXAnimationEvaluate(a.get(), false, &out, 0.125));
    EXPECT_FLOAT_EQ(out, 0.25f) << "evenly spaced keys on a line get Catmull–Rom tangents of slope 1";

    // Each component of a 3-vector track gets its own tangent.
    TVXVector3 points[] = {{0, 0, 0}, {1, 2, 3}, {2, 4, 6}};
    Ref<TVXKeyframeController> v =
        TVXKeyframeControllerCreateWithCapacity(3, kTVXBaseTypeVector3, false, false, true, true);
    for (int i = 0; i < 3; ++i)
        TVXKeyframeControllerSetKeyframeAtIndex(v.get(), i, &points[i], 0, nullptr, nullptr, nullptr, i, 0, 0, 0);
    TVXKeyframeControllerSetDefaultInterpolationMode(v.get(), kTVXInterpolationModeHermite);
    TVXKeyframeControllerComputeAutomaticTangents(v.get());
    TVXVector3 p{};
    // This call takes a key time, not a fraction of the duration. The slopes per component are 1,
    // 2 and 3, so time 0.25 gives 0.25, 0.5 and 0.75; one tangent shared by the components would
    // bend at least two of them.
    ASSERT_TRUE(TVXKeyframeControllerEvaluateAtTime(v.get(), false, &p, 0.25));
    EXPECT_NEAR(p.x, 0.25, 1e-9);
    EXPECT_NEAR(p.y, 0.5, 1e-9);
    EXPECT_NEAR(p.z, 0.75, 1e-9);

    // One key has no neighbours: its tangents are flat instead of read beyond the track.
    Ref<TVXKeyframeController> single =
        TVXKeyframeControllerCreateWithCapacity(1, kTVXBaseTypeFloat, false, false, true, true);
    TVXKeyframeControllerSetKeyframeAtIndex(single.get(), 0, &values[2], 0, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    TVXKeyframeControllerComputeAutomaticTangents(single.get());
    // Starts at 9 so that the zero checked below has to come from the tangent track.
    TVXVector2 tangent{9, 9};
    std::memcpy(&tangent, TVXSourceAccessorGetValuePtrAtIndex(single->outTangents->accessor, 0), sizeof tangent);
    EXPECT_EQ(tangent.y, 0);

    // A paced controller is played from 0 to 1.
    Ref<TVXKeyframeController> paced =
        TVXKeyframeControllerCreateWithCapacity(3, kTVXBaseTypeFloat, false, false, false, false);
    // The distances are 3 and 1, 4 in total, so half the time must reach the value 2, still inside
    // the first segment. Going by the key times 0, 10 and 20 instead, the middle would fall on the
    // second key and give 3.
    float steps[] = {0, 3, 4};
    for (int i = 0; i < 3; ++i)
        TVXKeyframeControllerSetKeyframeAtIndex(paced.get(), i, &steps[i], 0, nullptr, nullptr, nullptr, i * 10, 0, 0,
                                                0);
    TVXKeyframeControllerSetCalculationMode(paced.get(), kTVXCalculationModePaced);
    Ref<TVXKeyframedAnimation> walk = TVXKeyframedAnimationCreate();
    // Set before the controller on purpose: attaching a controller fills in the duration only if
    // it is still zero.
    TVXAnimationSetDuration(walk.get(), 8);
    TVXKeyframedAnimationSetController(walk.get(), paced.get());
    EXPECT_EQ(TVXAnimationGetDuration(walk.get()), 8) << "a set duration is kept";
    ASSERT_TRUE(TVXAnimationSetup(walk.get(), nullptr, nullptr));
    ASSERT_TRUE(TVXAnimationEvaluate(walk.get(), false, &out, 0.5));
    EXPECT_FLOAT_EQ(out, 2) << "half the distance at half the time";
    EXPECT_FALSE(TVXAnimationEvaluate(TVXKeyframedAnimationCreate().get(), false, &out, 0.5)) << "no controller";
}

TEST(AnimationKinds, DelegatedCallbacksCopiesAndPropertyLists) {
    Ref<TVXDelegatedAnimation> d = TVXDelegatedAnimationCreate();
    float out = 0;
    EXPECT_FALSE(TVXAnimationEvaluate(d.get(), false, &out, 0.5)) << "no callback";
    // The lambda captures nothing, so it can be passed as a plain function. Its result depends on
    // the fraction alone: 0.5 gives 5.
    TVXDelegatedAnimationSetCallback(d.get(), [](TVXAnimationRef, void* output, TVXFloat fraction) {
        *static_cast<float*>(output) = float(fraction * 10);
        return true;
    });
    int info = 0;
    // The user info is an opaque pointer. The copy is expected to hold the same address, so info
    // has to outlive both animations.
    TVXDelegatedAnimationSetUserInfo(d.get(), &info);
    EXPECT_TRUE(TVXAnimationSetup(d.get(), nullptr, nullptr));
    // Weight and fade get values unlike the 1 and 0 expected in the copy, so a copy that carried
    // them over would be noticed.
    TVXAnimationSetWeight(d.get(), 0.25);
    TVXAnimationSetFadeInDuration(d.get(), 2);
    TVXAnimationSetDuration(d.get(), 3);
    TVXAnimationSetSpeed(d.get(), -2);
    TVXAnimationSetFillModeMask(d.get(), kTVXFillModeBoth);
    Ref<RfInstance> copy = TVXAnimationCreateCopy(d.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->description(), "<TVXDelegatedAnimation>");
    EXPECT_EQ(TVXAnimationGetWeight(copy.get()), 1) << "the weight is not copied";
    EXPECT_EQ(TVXAnimationGetFadeInDuration(copy.get()), 0) << "nor the fades";
    EXPECT_EQ(TVXAnimationGetDuration(copy.get()), 3);
    EXPECT_EQ(TVXAnimationGetSpeed(copy.get()), -2);
    EXPECT_EQ(TVXAnimationGetFillModeMask(copy.get()), kTVXFillModeBoth);
    EXPECT_EQ(TVXDelegatedAnimationGetUserInfo(copy.get()), &info);
    EXPECT_TRUE(TVXAnimationEvaluate(copy.get(), true, &out, 0.5));
    EXPECT_FLOAT_EQ(out, 5) << "the reverse flag is not passed on";

    // A keyframed animation round-trips with its controller; a delegated one is not read back.
    float values[] = {1, 3};
    Ref<TVXKeyframeController> c =
        TVXKeyframeControllerCreateWithCapacity(2, kTVXBaseTypeFloat, false, false, false, false);
    for (int i = 0; i < 2; ++i)
        TVXKeyframeControllerSetKeyframeAtIndex(c.get(), i, &values[i], 0, nullptr, nullptr, nullptr, i, 0, 0, 0);
    Ref<TVXKeyframedAnimation> k = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(k.get(), c.get());
    // The fraction is there to be lost: 3.7 is written as 3, and 3 is what comes back on reading.
    TVXAnimationSetRepeatCount(k.get(), 3.7f);
    TVXAnimationSetAutoreverses(k.get(), true);
    TVXAnimationSetAdditive(k.get(), true);
    KsValue form = TVXCopyPropertyList(k.get(), nullptr, nullptr, nullptr);
    const KsDictionary* dict = form.getIfDictionary();
    ASSERT_TRUE(dict);
    EXPECT_EQ(*dict->find("type")->getIfString(), "keyframedAnimation");
    EXPECT_EQ(dict->find("repeatCount")->integerValue(), 3) << "the repeat count is written as an integer";
    Ref<RfInstance> read = TVXAnimationCreateWithPropertyList(&form);
    ASSERT_TRUE(read);
    EXPECT_EQ(TVXAnimationGetRepeatCount(read.get()), 3);
    EXPECT_TRUE(TVXAnimationGetAutoreverses(read.get()));
    EXPECT_TRUE(TVXAnimationGetAdditive(read.get()));
    // The keys sit at times 0 and 1, so the duration taken from the controller is 1 and survives
    // the round trip.
    EXPECT_EQ(TVXAnimationGetDuration(read.get()), 1);
    // The base for the additive evaluation. Half way between the keys 1 and 3 is 2, and 10 + 2 =
    // 12; without the additive flag the output would be 2.
    out = 10;
    ASSERT_TRUE(TVXAnimationEvaluate(read.get(), false, &out, 0.5));
    EXPECT_FLOAT_EQ(out, 12) << "the additive value is added to the output";
    KsValue delegatedForm = TVXCopyPropertyList(d.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(*delegatedForm.getIfDictionary()->find("type")->getIfString(), "delegatedAnimation");
    EXPECT_EQ(TVXAnimationCreateWithPropertyList(&delegatedForm), nullptr);
    Ref<TVXAnimation> forever = TVXAnimationCreate();
    // Converting infinity straight to an integer is undefined in C++, so writing has to limit it
    // to the largest 32-bit value.
    TVXAnimationSetRepeatCount(forever.get(), std::numeric_limits<float>::infinity());
    KsValue foreverForm = TVXCopyPropertyList(forever.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(foreverForm.getIfDictionary()->find("repeatCount")->integerValue(), INT32_MAX);
    EngineLog log;
    KsDictionary noController;
    noController.set("type", KsValue("keyframedAnimation"));
    KsValue v(noController);
    // A missing controller is reported in the log but is not fatal: an animation still comes back.
    EXPECT_TRUE(TVXAnimationCreateWithPropertyList(&v));
    EXPECT_GT(log.countContaining("_TVXKeyframedAnimationInitWithPropertyList plist invalid"), 0u);
    // A duration that is not a finite number keeps the default rather than turning every time into NaN.
    KsDictionary noDuration = *form.getIfDictionary();
    noDuration.remove("duration");
    KsValue noDurationForm(noDuration);
    // The default is measured by reading the same form without a duration, so the loop does not
    // depend on a fixed number.
    const TVXFloat byDefault = TVXAnimationGetDuration(TVXAnimationCreateWithPropertyList(&noDurationForm).get());
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        KsDictionary badDuration = noDuration;
        badDuration.set("duration", KsValue(bad));
        KsValue badForm(badDuration);
        Ref<RfInstance> kept = TVXAnimationCreateWithPropertyList(&badForm);
        ASSERT_TRUE(kept);
        // NaN compares unequal to everything, itself included, so a NaN that slipped through would
        // fail here too.
        EXPECT_EQ(TVXAnimationGetDuration(kept.get()), byDefault) << bad;
    }
}

TEST(KeyframedAnimations, KeyframesOfAnotherTypeThanTheTargetsAreRefused) {
    // Double keyframes for a float would write eight bytes into a value of four.
    Ref<TVXKeyframeController> doubles =
        TVXKeyframeControllerCreateWithCapacity(2, kTVXBaseTypeDouble, false, false, false, false);
    Ref<TVXKeyframeController> floats =
        TVXKeyframeControllerCreateWithCapacity(2, kTVXBaseTypeFloat, false, false, false, false);
    for (int i = 0; i < 2; ++i) {
        const double d = 10.0 * i;
        const float f = 4.0f * float(i);
        TVXKeyframeControllerSetKeyframeAtIndex(doubles.get(), i, &d, 0, nullptr, nullptr, nullptr, i, 0, 0, 0);
        TVXKeyframeControllerSetKeyframeAtIndex(floats.get(), i, &f, 0, nullptr, nullptr, nullptr, i, 0, 0, 0);
    }
    FloatTarget target;
    Ref<TVXKeyframedAnimation> a = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(a.get(), doubles.get());
    {
        // The log lives in its own scope, so it covers just the refused setup.
        EngineLog log;
        EXPECT_FALSE(TVXAnimationSetup(a.get(), nullptr, target.target.get()));
        EXPECT_GT(log.countContaining("cannot drive a value of type"), 0u);
    }
    // Set up with float keyframes, then given double ones: evaluation writes nothing.
    TVXKeyframedAnimationSetController(a.get(), floats.get());
    ASSERT_TRUE(TVXAnimationSetup(a.get(), nullptr, target.target.get()));
    // The second element is a guard. An eight-byte double written at out[0] would spill into
    // out[1], so both must still be -1 after the refused evaluation.
    float out[2] = {-1, -1};
    EXPECT_TRUE(TVXAnimationEvaluate(a.get(), false, out, 0.5));
    EXPECT_FLOAT_EQ(out[0], 2);
    // Swapping the controller after setup gets past the check made there, so evaluation must
    // compare the keyframe type with the target's again.
    TVXKeyframedAnimationSetController(a.get(), doubles.get());
    out[0] = -1;
    EXPECT_FALSE(TVXAnimationEvaluate(a.get(), false, out, 0.5));
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], -1);
}
