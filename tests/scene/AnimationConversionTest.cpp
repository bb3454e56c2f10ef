/*
 * Checks the translation of animations into engine form and back. Going in, key times turn from
 * fractions of the duration into seconds, and coming back they turn into fractions again. A single
 * animation is converted with a base type that the test names, while a group needs a context,
 * whose function turns each member's key path into a target. Input that can't be converted is left
 * unset, dropped with a log entry or answered with null, depending on the case.
 */
#include <gtest/gtest.h>

#include "engine/animation/TVXKeyframeController.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/core/TVXValue.h"
#include "platform/Rf/RfArray.h"
#include "scene/VXKMV_AnimationConversion.h"
#include "tests/scene/SceneTestSupport.h"

namespace {

class AnimationConversion : public vxtest::SceneTest {};

// Sets no key times, so a test that doesn't add them gets the even spread.
Ref<LyKeyframeAnimation> keyframes(std::vector<double> values, double duration) {
    Ref<LyKeyframeAnimation> k = LyKeyframeAnimation::animationWithKeyPath("zFar");
    std::vector<KsValue> boxed;
    for (double v : values) boxed.emplace_back(v);
    k->setValues(boxed);
    k->setDuration(duration);
    return k;
}

TVXKeyframeController* controllerOf(const Ref<KsObject>& e) { return TVXKeyframedAnimationGetController(e.get()); }

// Gives an empty list when there is no controller, because the loop condition tests c before it
// asks for the count.
std::vector<double> keyTimesOf(const Ref<KsObject>& e) {
    std::vector<double> t;
    TVXKeyframeController* c = controllerOf(e);
    for (int64_t i = 0; c && i < TVXKeyframeControllerGetKeyCount(c); ++i)
        t.push_back(TVXKeyframeControllerGetKeyTimeAtIndex(c, i));
    return t;
}

// The function captures the camera as a plain pointer, so the camera must outlive the context.
VXKMV_AnimationContext contextOf(VXKMV_Camera* camera) {
    return {camera->cameraRef(), [camera](const std::string& path) { return camera->targetForKey(path); }};
}

}  // namespace

TEST_F(AnimationConversion, KeyTimesAreFractionsForwardAndSpreadOverTheWholeDurationWithoutThem) {
    Ref<VXKMV_Camera> camera = VXKMV_Camera::camera();
    Ref<LyKeyframeAnimation> even = keyframes({1, 2, 3}, 3);
    Ref<KsObject> e =
        LyAnimationToKMVAnimation(even.get(), kTVXBaseTypeDouble, kTVXTypeSemanticValue, contextOf(camera.get()));
    ASSERT_TRUE(e);
    // Three values have two gaps between them, so each step is 3 / 2 = 1.5. Dividing by the number
    // of values would end at 2 and never reach the last one on time.
    EXPECT_EQ(keyTimesOf(e), (std::vector<double>{0, 1.5, 3})) << "the last value is reached at the end";
    EXPECT_EQ(TVXAnimationGetOwner(e.get()), camera->cameraRef());

    Ref<LyKeyframeAnimation> given = keyframes({1, 2, 3}, 4);
    // Two times for three values. Over a duration of 4 they become 0 and 2, and the third key
    // takes the 2 again.
    given->setKeyTimes({0, 0.5});
    e = LyAnimationToKMVAnimation(given.get(), kTVXBaseTypeDouble, kTVXTypeSemanticValue, contextOf(camera.get()));
    EXPECT_EQ(keyTimesOf(e), (std::vector<double>{0, 2, 2})) << "a missing key time repeats the previous one";
    double value = 0;
    // The third value is kept although its key shares a time with the second.
    TVXKeyframeControllerGetValueAtIndex(controllerOf(e), 2, &value);
    EXPECT_EQ(value, 3);
}

TEST_F(AnimationConversion, CubicModesKeepTensionContinuityAndBias) {
    Ref<LyKeyframeAnimation> k = keyframes({0, 1}, 1);
    k->setCalculationMode(kLyAnimationCubic);
    k->setTensionValues({0.5, 0.25});
    // One entry for two keys. The other lists are complete, so only this one shows how a gap is
    // filled.
    k->setContinuityValues({-1});
    k->setBiasValues({0.75, 0.125});
    Ref<KsObject> e = LyAnimationToKMVAnimation(k.get(), kTVXBaseTypeFloat, kTVXTypeSemanticValue, {});
    TVXKeyframeController* c = controllerOf(e);
    ASSERT_TRUE(c);
    EXPECT_EQ(TVXKeyframeControllerGetDefaultInterpolationMode(c), 2u);
    // Tangents exist for the cubic mode. The linear animation further down has neither tangents
    // nor tension values, and its way back leaves the list empty instead of filling it with zeros.
    ASSERT_TRUE(TVXKeyframeControllerGetInTangents(c));
    Ref<LyAnimation> back = VXKMV_AnimationToLyAnimation(e.get());
    const auto* kb = ksCast<LyKeyframeAnimation>(back.get());
    ASSERT_TRUE(kb);
    EXPECT_EQ(kb->tensionValues(), (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(kb->continuityValues(), (std::vector<double>{-1, 0})) << "missing entries are 0";
    EXPECT_EQ(kb->biasValues(), (std::vector<double>{0.75, 0.125}));

    Ref<LyKeyframeAnimation> linear = keyframes({0, 1}, 1);
    e = LyAnimationToKMVAnimation(linear.get(), kTVXBaseTypeFloat, kTVXTypeSemanticValue, {});
    EXPECT_EQ(TVXKeyframeControllerGetInTangents(controllerOf(e)), nullptr);
    EXPECT_EQ(TVXKeyframeControllerGetTensionValues(controllerOf(e)), nullptr);
    // The converted animation lives until the end of this statement, so the cast pointer is good
    // within it and must not be kept.
    EXPECT_TRUE(ksCast<LyKeyframeAnimation>(VXKMV_AnimationToLyAnimation(e.get()).get())->tensionValues().empty());
}

TEST_F(AnimationConversion, TimingPropertiesCarryOver) {
    struct Case {
        const char* fill;
        uint8_t mask;
    };
    // The mask has one bit for each side: forwards is 1, backwards is 2 and both is 1 + 2 = 3. A
    // name that is not known, such as "sideways", is taken as both.
    const Case cases[] = {{"", 0}, {"removed", 0}, {"forwards", 1}, {"backwards", 2}, {"both", 3}, {"sideways", 3}};
    for (const Case& c : cases) {
        Ref<LyBasicAnimation> b = LyBasicAnimation::animationWithKeyPath("xFov");
        b->setFillMode(c.fill);
        Ref<KsObject> e = LyAnimationToKMVAnimation(b.get(), kTVXBaseTypeDouble, kTVXTypeSemanticValue, {});
        EXPECT_EQ(TVXAnimationGetFillModeMask(e.get()), c.mask) << c.fill;
    }
    Ref<LyBasicAnimation> b = LyBasicAnimation::animationWithKeyPath("xFov");
    b->setDuration(1);
    b->setRepeatDuration(3);
    b->setAutoreverses(true);
    b->setBeginTime(2);
    b->setSpeed(0.5f);
    b->setRemovedOnCompletion(false);
    b->setTimingFunction(LyMediaTimingFunction::functionWithControlPoints(0.1, 0.2, 0.3, 0.4));
    Ref<KsObject> e = LyAnimationToKMVAnimation(b.get(), kTVXBaseTypeDouble, kTVXTypeSemanticValue, {});
    // With autoreverses one cycle runs there and back and takes 2, so a repeat duration of 3 makes
    // 3 / 2 = 1.5 repeats. The way back gives this count.
    EXPECT_EQ(TVXAnimationGetRepeatCount(e.get()), 1.5f);
    EXPECT_EQ(TVXAnimationGetBeginTime(e.get()), 2);
    EXPECT_EQ(TVXAnimationGetSpeed(e.get()), 0.5);
    EXPECT_FALSE(TVXAnimationGetRemoveOnCompletion(e.get()));
    ASSERT_TRUE(TVXAnimationGetTimingFunction(e.get()));
    // The third control point is compared as a float, since 0.3 is not exact and may differ in
    // precision between the two sides.
    EXPECT_EQ(float(TVXTimingFunctionGetControlPoints(TVXAnimationGetTimingFunction(e.get()))[2]), 0.3f);
    Ref<LyAnimation> back = VXKMV_AnimationToLyAnimation(e.get());
    EXPECT_EQ(back->repeatCount(), 1.5f);
    EXPECT_TRUE(back->autoreverses());
    // No fill mode was set on this animation, and it comes back as "removed", the name for an
    // empty mask.
    EXPECT_EQ(back->fillMode(), "removed");
    EXPECT_FALSE(back->isRemovedOnCompletion());
}

TEST_F(AnimationConversion, BasicValuesOfTheWrongClassAreLeftUnset) {
    Ref<LyBasicAnimation> b = LyBasicAnimation::animationWithKeyPath("xFov");
    b->setFromValue(KsValue(10.0));
    // A string can't become a double. The conversion still succeeds: it leaves out the end value
    // and keeps the start value of 10.
    b->setToValue(KsValue(std::string("far")));
    Ref<KsObject> e = LyAnimationToKMVAnimation(b.get(), kTVXBaseTypeDouble, kTVXTypeSemanticValue, {});
    ASSERT_TRUE(e);
    EXPECT_EQ(TVXSimpleAnimationGetEndValue(e.get()), nullptr);
    ASSERT_TRUE(TVXSimpleAnimationGetStartValue(e.get()));
    EXPECT_EQ(*static_cast<double*>(TVXValueGetBytes(TVXSimpleAnimationGetStartValue(e.get()))), 10);
    // Without a base type there is nothing to convert the values to, so the whole result is null,
    // not just one end.
    EXPECT_EQ(LyAnimationToKMVAnimation(b.get(), kTVXBaseTypeNone, kTVXTypeSemanticValue, {}), nullptr);
    Ref<LyAnimation> back = VXKMV_AnimationToLyAnimation(e.get());
    const auto* bb = ksCast<LyBasicAnimation>(back.get());
    ASSERT_TRUE(bb);
    EXPECT_EQ(bb->fromValue().doubleValue(), 10);
    EXPECT_TRUE(bb->toValue().isNull());
    // An engine object that is not an animation gives null and one log entry.
    EXPECT_EQ(VXKMV_AnimationToLyAnimation(VXKMV_Camera::camera()->cameraRef()), nullptr);
    EXPECT_EQ(logged("VXKMV_AnimationToLyAnimation: unsupported animation"), 1u);
}

TEST_F(AnimationConversion, RoundTripsKeepKeyTimes) {
    Ref<LyKeyframeAnimation> k = keyframes({1, 5, 2}, 2);
    k->setKeyTimes({0, 0.25, 1});
    Ref<KsObject> e = LyAnimationToKMVAnimation(k.get(), kTVXBaseTypeDouble, kTVXTypeSemanticValue, {});
    // Seconds on the engine side: 0.25 of a duration of 2 is 0.5.
    EXPECT_EQ(keyTimesOf(e), (std::vector<double>{0, 0.5, 2}));
    Ref<LyAnimation> back = VXKMV_AnimationToLyAnimation(e.get());
    const auto* kb = ksCast<LyKeyframeAnimation>(back.get());
    ASSERT_TRUE(kb);
    EXPECT_EQ(kb->keyTimes(), (std::vector<double>{0, 0.25, 1})) << "fractions, not seconds";
    EXPECT_EQ(kb->duration(), 2);
    ASSERT_EQ(kb->values().size(), 3u);
    EXPECT_EQ(kb->values()[1].doubleValue(), 5);
    // Converting the result once more must give the same seconds. Had the way back kept seconds,
    // they would be multiplied by the duration a second time.
    Ref<KsObject> again = LyAnimationToKMVAnimation(kb, kTVXBaseTypeDouble, kTVXTypeSemanticValue, {});
    EXPECT_EQ(keyTimesOf(again), keyTimesOf(e));
}

TEST_F(AnimationConversion, GroupsResolveTheirMembersThroughTheWrapper) {
    Ref<VXKMV_Camera> camera = VXKMV_Camera::camera();
    Ref<LyAnimationGroup> group = LyAnimationGroup::animation();
    Ref<LyBasicAnimation> fov = LyBasicAnimation::animationWithKeyPath("yFov");
    fov->setToValue(KsValue(30.0));
    Ref<LyKeyframeAnimation> far = keyframes({10, 20}, 1);
    Ref<LyBasicAnimation> nameless = LyBasicAnimation::animationWithKeyPath("");
    Ref<LyBasicAnimation> unknown = LyBasicAnimation::animationWithKeyPath("bogus");
    Ref<LyAnimationGroup> inner = LyAnimationGroup::animation();
    // Five members go in. fov and far become channels 0 and 1, inner becomes a sub-group though it
    // is empty, and the two without a usable path are dropped, each with a log entry.
    group->setAnimations({fov, nameless, inner, unknown, far});
    Ref<TVXAnimationGroup> g = LyAnimationGroupToKMVAnimation(group.get(), contextOf(camera.get()));
    ASSERT_EQ(TVXAnimationGroupGetAnimationChannelsCount(g.get()), 2);
    EXPECT_EQ(TVXAnimationGroupGetSubGroupsCount(g.get()), 1);
    EXPECT_EQ(logged("has no keyPath - ignoring"), 1u);
    EXPECT_EQ(logged("Camera : bogus is not an animatable path"), 1u);
    TVXAnimationTarget* t = TVXAnimationChannelGetTarget(TVXAnimationGroupGetAnimationChannelAtIndex(g.get(), 0));
    // The context's function resolved "yFov" on the camera, so the channel points at the engine
    // camera itself.
    EXPECT_EQ(TVXAnimationTargetGetTarget(t), camera->cameraRef());

    // Backward: channels first (with their target paths as key paths), then the sub-groups.
    Ref<RfArray> path = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(path.get(), RfStringCreateWithText("camera").get());
    RfArrayAppendValue(path.get(), RfStringCreateWithText("yFov").get());
    TVXAnimationChannelSetTargetPath(TVXAnimationGroupGetAnimationChannelAtIndex(g.get(), 0), path.get());
    Ref<LyAnimationGroup> back = VXKMV_AnimationGroupToLyAnimationGroup(g.get());
    ASSERT_EQ(back->animations().size(), 3u);
    EXPECT_EQ(ksCast<LyPropertyAnimation>(back->animations()[0].get())->keyPath(), "camera.yFov");
    // inner stood before far in the original group, but sub-groups follow the channels on the way
    // back, so far is at index 1 and the group is last.
    EXPECT_TRUE(ksCast<LyKeyframeAnimation>(back->animations()[1].get()));
    EXPECT_TRUE(ksCast<LyAnimationGroup>(back->animations()[2].get()));
}
