/*
 * Checks that an animation's two fade durations, its scene time flag and its commit flag survive
 * copying, conversion to an engine animation and back, and access by name. Each setting can be
 * reached through its accessor, its property name or its storage key, and the tests write by one
 * route and read by another to show that all lead to the same value.
 */
#include <gtest/gtest.h>

#include "scene/VXKMV_AnimationConversion.h"
#include "tests/scene/SceneTestSupport.h"

namespace {

class AnimationAdditions : public vxtest::SceneTest {};

}  // namespace

TEST_F(AnimationAdditions, FadesTimeBaseAndCommitSurviveCopiesAndBothConversions) {
    Ref<LyBasicAnimation> b = LyBasicAnimation::animationWithKeyPath("xFov");
    EXPECT_EQ(b->fadeInDuration(), 0);
    EXPECT_EQ(b->fadeOutDuration(), 0);
    EXPECT_FALSE(b->usesSceneTimeBase());
    EXPECT_FALSE(b->commitOnCompletion());
    struct Case {
        double fadeIn, fadeOut;
        bool sceneTime, commit;
    };
    // The same animation is reused, so the 0 and false entries must overwrite what the case before
    // left. The first two cases set the flags to opposite values, which would expose a mix-up
    // between them. The fades are exact in single precision, so they can be compared without a
    // tolerance.
    const Case cases[] = {{0.5, 0.25, true, false}, {0, 2, false, true}, {1.5, 0, true, true}};
    for (const Case& c : cases) {
        b->setFadeInDuration(c.fadeIn);
        b->setFadeOutDuration(c.fadeOut);
        b->setUsesSceneTimeBase(c.sceneTime);
        b->setCommitOnCompletion(c.commit);
        Ref<LyAnimation> copy = b->copy();
        EXPECT_EQ(copy->fadeInDuration(), c.fadeIn);
        EXPECT_EQ(copy->fadeOutDuration(), c.fadeOut);
        EXPECT_EQ(copy->usesSceneTimeBase(), c.sceneTime);
        EXPECT_EQ(copy->commitOnCompletion(), c.commit);

        Ref<KsObject> e = LyAnimationToKMVAnimation(b.get(), kTVXBaseTypeDouble, kTVXTypeSemanticValue, {});
        ASSERT_TRUE(e);
        EXPECT_EQ(TVXAnimationGetFadeInDuration(e.get()), c.fadeIn);
        EXPECT_EQ(TVXAnimationGetFadeOutDuration(e.get()), c.fadeOut);
        EXPECT_EQ(TVXAnimationGetIsSceneTimeBased(e.get()), c.sceneTime);
        EXPECT_EQ(TVXAnimationGetCommitWhenDone(e.get()), c.commit);

        // Built from the engine animation alone, so a setting lost on the way there can't reappear
        // here.
        Ref<LyAnimation> back = VXKMV_AnimationToLyAnimation(e.get());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->fadeInDuration(), c.fadeIn);
        EXPECT_EQ(back->fadeOutDuration(), c.fadeOut);
        EXPECT_EQ(back->usesSceneTimeBase(), c.sceneTime);
        EXPECT_EQ(back->commitOnCompletion(), c.commit);
    }
}

TEST_F(AnimationAdditions, TheFourPropertiesAnswerByName) {
    Ref<LyAnimation> a = LyAnimation::animation();
    a->setValueForKey(KsValue(0.75), "fadeInDuration");
    a->setValueForKey(KsValue(1.25), "fadeOutDuration");
    a->setValueForKey(KsValue(true), "usesSceneTimeBase");
    a->setValueForKey(KsValue(true), "commitOnCompletion");
    EXPECT_EQ(a->fadeInDuration(), 0.75);
    EXPECT_EQ(a->fadeOutDuration(), 1.25);
    EXPECT_TRUE(a->usesSceneTimeBase());
    EXPECT_TRUE(a->commitOnCompletion());
    // Written through the setter after a write by name, so the read by name below must follow the
    // latest write, whichever route it took.
    a->setCommitOnCompletion(false);
    EXPECT_EQ(a->valueForKey("fadeInDuration").doubleValue(), 0.75);
    EXPECT_EQ(a->valueForKey("fadeOutDuration").doubleValue(), 1.25);
    EXPECT_TRUE(a->valueForKey("usesSceneTimeBase").boolValue());
    EXPECT_FALSE(a->valueForKey("commitOnCompletion").boolValue());
}

// The additions are values under their storage keys; fade durations are kept in single precision.
TEST_F(AnimationAdditions, AdditionsAreValuesUnderTheirKeysWithSinglePrecisionFades) {
    Ref<LyAnimation> a = LyAnimation::animation();
    // 0.1 has no exact binary form, and its nearest float differs from its nearest double. That is
    // why the expected value is double(0.1f) and not 0.1. The setter on the next line rounds 1.0 /
    // 3.0 in the same way.
    a->setValueForKey(KsValue(0.1), "VXKMV_AnimationFadeInDurationKey");
    a->setFadeOutDuration(1.0 / 3.0);
    a->setValueForKey(KsValue(true), "VXKMV_AnimationAnimatesUsingSceneTimeKey");
    a->setValueForKey(KsValue(true), "VXKMV_AnimationCommitOnCompletion");
    EXPECT_EQ(a->fadeInDuration(), double(0.1f));
    EXPECT_EQ(a->valueForKey("VXKMV_AnimationFadeOutDurationKey").doubleValue(), double(float(1.0 / 3.0)));
    EXPECT_TRUE(a->usesSceneTimeBase());
    EXPECT_TRUE(a->commitOnCompletion());
    Ref<LyAnimation> copy = a->copy();
    EXPECT_EQ(copy->fadeInDuration(), double(0.1f));
    EXPECT_TRUE(copy->valueForKey("VXKMV_AnimationCommitOnCompletion").boolValue());
}
