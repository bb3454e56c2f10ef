/*
 * Drives play states through time queries and compares the content time, progress, flags and blend
 * weight with hand-worked values, then checks settings and timing curves. An animation holds the
 * settings, while a play state holds one run of it together with the result of its last query.
 * Because of that cached result, a state is usually started with lastTime at kTVXAnimationForever
 * before it is asked anything. Bézier curves are compared with a bisection done in the test itself
 * instead of with fixed numbers.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXTimingFunction.h"

namespace timing_test {

// Rows fill this struct by position, so the order of the fields must match the values in the
// table. A field added in the middle shifts the meaning of the values behind it.
struct TimingCase {
    const char* name;
    TVXFloat duration;
    // Zero still gives one play, and that play ends on its final value, whereas a whole count such
    // as 2 ends at the start of a play.
    float repeatCount;
    bool autoreverses;
    TVXFloat speed;
    TVXFloat timeOffset;
    uint8_t fillMode;
    TVXFloat start;
    bool completionHandled;
    // Null leaves the fraction uneased. A row only borrows the pointer, and easeIn keeps the
    // function alive.
    TVXTimingFunction* timing;
    TVXFloat time;
    // Expected results.
    TVXFloat content;
    // Elapsed time over the total duration, before easing and without the time offset: 1.25
    // seconds into a one-second autoreversing play is 1.25 / 2 = 0.625. It is negative before the
    // start, and for an endless animation it counts plays, as in 7.25.
    TVXFloat progress;
    bool active;
    bool completed;
    // True on the way back of an autoreversing play and also when the speed is negative.
    bool reversed;
};

// The reference is given up by leak(), so the one function made on the first call lives until the
// process ends and its bare pointer can be shared by the tests.
TVXTimingFunction* easeIn() {
    static TVXTimingFunction* f = TVXTimingFunctionCreateWithName(kTVXTimingFunctionEaseIn).leak();
    return f;
}

// As a repeat count this means no end: the play does not complete and has no fade-out.
const float kInf = std::numeric_limits<float>::infinity();

}  // namespace timing_test
using namespace timing_test;

// A time past the end shows the point where the plays run out: 2.5 plays asked at 10 seconds end
// 0.5 into the third. An autoreversing cycle lasts twice the duration, so 1.25 lies 0.25 into the
// way back and gives 1 - 0.25 = 0.75. With 1.5 such cycles the end is the turning point, hence
// content 1 with the reversed flag set.
TEST(AnimationTiming, ContentTimeProgressAndFlagsByCase) {
    // Speed scales the elapsed time and its sign picks the direction: speed 2 turns 1 second into
    // 2, and speed -1 counts back from the end, 2 - 0.5 = 1.5. The time offset moves the content,
    // 0.5 + 1 = 1.5, while progress stays 0.5 / 2.
    const TimingCase cases[] = {
        {"halfway through one play", 2, 0, false, 1, 0, 0, 0, false, nullptr, 1, 1, 0.5, true, false, false},
        {"zero duration: the elapsed time", 0, 0, false, 1, 0, 0, 1, false, nullptr, 3.5, 2.5, 0, true, false, false},
        {"negative duration plays as one second", -3, 0, false, 1, 0, 0, 0, false, nullptr, 0.25, 0.25, 0.25, true,
         false, false},
        {"before the start, no fill", 2, 0, false, 1, 0, 0, 5, false, nullptr, 4, 0, -0.5, false, false, false},
        {"before the start, filling backwards", 2, 0, false, 1, 0, kTVXFillModeBackwards, 5, false, nullptr, 4, 0, -0.5,
         true, false, false},
        {"2.5 plays end halfway through the third", 1, 2.5f, false, 1, 0, 0, 0, false, nullptr, 10, 0.5, 1, true, true,
         false},
        {"whole repeat count ends at the start of a play", 1, 2, false, 1, 0, 0, 0, false, nullptr, 5, 0, 1, true, true,
         false},
        {"autoreverse, first half", 1, 1, true, 1, 0, 0, 0, false, nullptr, 0.25, 0.25, 0.125, true, false, false},
        {"autoreverse, on the way back", 1, 1, true, 1, 0, 0, 0, false, nullptr, 1.25, 0.75, 0.625, true, false, true},
        {"autoreverse once ends on the start value", 1, 1, true, 1, 0, 0, 0, false, nullptr, 3, 0, 1, true, true,
         false},
        {"autoreverse 1.5 ends on the final value", 1, 1.5f, true, 1, 0, 0, 0, false, nullptr, 10, 1, 1, true, true,
         true},
        {"speed -1 plays backwards", 2, 0, false, -1, 0, 0, 0, false, nullptr, 0.5, 1.5, 0.25, true, false, true},
        {"time offset shifts within the play", 2, 0, false, 1, 1, 0, 0, false, nullptr, 0.5, 1.5, 0.25, true, false,
         false},
        {"handled completion without fill is inactive", 1, 0, false, 1, 0, 0, 0, true, nullptr, 2, 0, 2, false, true,
         false},
        {"handled completion filling forwards shows the end", 1, 0, false, 1, 0, kTVXFillModeForwards, 0, true, nullptr,
         2, 1, 1, true, true, false},
        {"unhandled completion stays active", 1, 0, false, 1, 0, 0, 0, false, nullptr, 2, 1, 1, true, true, false},
        {"timing function eases the fraction", 1, 0, false, 1, 0, 0, 0, false, easeIn(), 0.5, 0.25, 0.5, true, false,
         false},
        {"forever never completes", 1, kInf, false, 1, 0, 0, 0, false, nullptr, 7.25, 0.25, 7.25, true, false, false},
        {"largest float repeats forever", 1, std::numeric_limits<float>::max(), false, 1, 0, 0, 0, false, nullptr, 7.25,
         0.25, 7.25, true, false, false},
        {"twice the speed", 4, 0, false, 2, 0, 0, 0, false, nullptr, 1, 2, 0.5, true, false, false},
    };
    for (const TimingCase& c : cases) {
        // Puts the row's name into failure messages, since the checks below share the same lines
        // for all rows.
        SCOPED_TRACE(c.name);
        Ref<TVXAnimation> a = TVXAnimationCreate();
        TVXAnimationSetDuration(a.get(), c.duration);
        TVXAnimationSetRepeatCount(a.get(), c.repeatCount);
        TVXAnimationSetAutoreverses(a.get(), c.autoreverses);
        TVXAnimationSetSpeed(a.get(), c.speed);
        TVXAnimationSetTimeOffset(a.get(), c.timeOffset);
        TVXAnimationSetFillModeMask(a.get(), c.fillMode);
        TVXAnimationSetTimingFunction(a.get(), c.timing);
        TVXAnimationPlayState state{};
        // A query for the time already in lastTime is answered from the cache. A zeroed lastTime
        // would match a query at time 0, so a value no row asks for is stored instead.
        state.lastTime = kTVXAnimationForever;
        state.animation = a.get();
        state.startTime = c.start;
        // Decides what is left after the end: once handled, a play without forward fill turns
        // inactive with content 0, while an unhandled one stays active on its last value.
        state.completionHandled = c.completionHandled;
        bool reversed = false, completed = false, active = false;
        // The flags come back through the pointers, but progress is left in the state, so it can
        // be read only after this call.
        const TVXFloat content =
            TVXAnimationPlayStateGetContentTimeForTime(&state, c.time, &reversed, &completed, &active);
        EXPECT_NEAR(content, c.content, 1e-9);
        EXPECT_NEAR(state.progress, c.progress, 1e-9);
        EXPECT_EQ(active, c.active);
        EXPECT_EQ(completed, c.completed);
        EXPECT_EQ(reversed, c.reversed);
    }
}

// The first half uses one state throughout, so its steps depend on their order: pause, resume,
// then a repeated query at the same time.
TEST(AnimationTiming, PauseCacheAndGroupMembers) {
    Ref<TVXAnimation> a = TVXAnimationCreate();
    TVXAnimationSetDuration(a.get(), 2);
    TVXAnimationPlayState state{};
    state.animation = a.get();
    state.paused = true;
    // While paused, this time stands in for the queried one, so asking at 1.8 gives 0.5.
    state.pauseTime = 0.5;
    EXPECT_DOUBLE_EQ(TVXAnimationPlayStateGetContentTimeForTime(&state, 1.8, nullptr, nullptr, nullptr), 0.5)
        << "a paused play stays at its pause time";
    state.paused = false;
    EXPECT_DOUBLE_EQ(TVXAnimationPlayStateGetContentTimeForTime(&state, 1, nullptr, nullptr, nullptr), 1);
    TVXAnimationSetDuration(a.get(), 4);
    EXPECT_DOUBLE_EQ(TVXAnimationPlayStateGetContentTimeForTime(&state, 1, nullptr, nullptr, nullptr), 1)
        << "the same time answers the cached result";
    // The fraction is taken against the present duration: content 1 of 4 seconds is 0.25, where
    // the earlier 2 seconds would have given 0.5.
    EXPECT_DOUBLE_EQ(TVXAnimationPlayStateGetEvaluationFraction(&state), 0.25);

    // A member of a group is timed by the group's content time and its own begin time.
    Ref<TVXAnimation> group = TVXAnimationCreate();
    TVXAnimationSetDuration(group.get(), 10);
    Ref<TVXAnimation> member = TVXAnimationCreate();
    TVXAnimationSetDuration(member.get(), 4);
    // Counted in the group's content time, not in absolute time. At 5 the group, started at 1, is
    // at 4, and the member is at 4 - 2 = 2.
    TVXAnimationSetBeginTime(member.get(), 2);
    TVXAnimationPlayState parent{};
    parent.lastTime = kTVXAnimationForever;
    parent.animation = group.get();
    parent.startTime = 1;
    // Without this the group would stay active after its end. At 20 it has run 19 of its 10
    // seconds, so it is inactive and the member follows.
    parent.completionHandled = true;
    TVXAnimationPlayState child{};
    child.lastTime = kTVXAnimationForever;
    child.animation = member.get();
    child.parent = &parent;
    bool active = false;
    EXPECT_DOUBLE_EQ(TVXAnimationPlayStateGetContentTimeForTime(&child, 5, nullptr, nullptr, &active), 2);
    EXPECT_TRUE(active);
    EXPECT_DOUBLE_EQ(TVXAnimationPlayStateGetContentTimeForTime(&child, 20, nullptr, nullptr, &active), 0);
    EXPECT_FALSE(active) << "a member of an inactive group is inactive";
}

// The result is the weight times the fade factor. A fade-in gives elapsed time over its length,
// 0.5 * (1 / 2) = 0.25 in the last row, and a fade-out gives the time left over its length, (4 -
// 3.5) / 1 = 0.5.
TEST(AnimationTiming, BlendWeightWithFades) {
    struct WeightCase {
        const char* name;
        TVXFloat weight, fadeIn, fadeOut;
        bool removedOnCompletion;
        float repeatCount;
        TVXFloat time;
        TVXFloat expected;
    };
    // At time 0 the fade-in is not applied, so the row at the very start expects the full 0.75 and
    // not 0.
    const WeightCase cases[] = {
        {"the animation's weight", 0.5, 0, 0, true, 0, 1, 0.5},
        {"halfway through the fade-in", 1, 1, 0, true, 0, 0.5, 0.5},
        {"halfway through the fade-out", 1, 0, 1, true, 0, 3.5, 0.5},
        {"no fade-out unless removed on completion", 1, 0, 1, false, 0, 3.5, 1},
        {"no fade-out when repeating forever", 1, 0, 1, true, kInf, 3.5, 1},
        {"no fade at the very start", 0.75, 1, 0, true, 0, 0, 0.75},
        {"fade-in and weight multiply", 0.5, 2, 0, true, 0, 1, 0.25},
    };
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<TVXAnimation> a = TVXAnimationCreate();
        TVXAnimationSetDuration(a.get(), 4);
        TVXAnimationSetWeight(a.get(), c.weight);
        TVXAnimationSetFadeInDuration(a.get(), c.fadeIn);
        TVXAnimationSetFadeOutDuration(a.get(), c.fadeOut);
        TVXAnimationSetRemoveOnCompletion(a.get(), c.removedOnCompletion);
        TVXAnimationSetRepeatCount(a.get(), c.repeatCount);
        TVXAnimationPlayState state{};
        // Needed here because one row asks at time 0, which a zeroed lastTime would equal.
        state.lastTime = kTVXAnimationForever;
        state.animation = a.get();
        EXPECT_NEAR(TVXAnimationPlayStateGetWeightAtTime(&state, c.time), c.expected, 1e-9);
    }
    // The fade curve shapes the fade.
    Ref<TVXAnimation> a = TVXAnimationCreate();
    TVXAnimationSetDuration(a.get(), 4);
    TVXAnimationSetFadeInDuration(a.get(), 1);
    // Halfway through the fade the linear factor 0.5 is squared by the curve to 0.25.
    TVXAnimationSetFadeInCurve(a.get(), easeIn());
    TVXAnimationPlayState state{};
    state.lastTime = kTVXAnimationForever;
    state.animation = a.get();
    EXPECT_NEAR(TVXAnimationPlayStateGetWeightAtTime(&state, 0.5), 0.25, 1e-9);
}

TEST(AnimationTiming, SettingsDefaultsTotalDurationAndCopies) {
    Ref<TVXAnimation> a = TVXAnimationCreate();
    EXPECT_EQ(a->description(), "<TVXAnimation>");
    EXPECT_EQ(TVXAnimationGetSpeed(a.get()), 1);
    EXPECT_EQ(TVXAnimationGetWeight(a.get()), 1);
    EXPECT_TRUE(TVXAnimationGetRemoveOnCompletion(a.get()));
    EXPECT_FALSE(TVXAnimationGetAdditive(a.get()));
    // Sets more bits than the mask has room for, to show that the surplus does not spill into the
    // flags.
    TVXAnimationSetFillModeMask(a.get(), 0xff);
    EXPECT_EQ(TVXAnimationGetFillModeMask(a.get()), 3) << "two bits";
    EXPECT_TRUE(TVXAnimationGetRemoveOnCompletion(a.get())) << "the fill mode keeps the other flags";

    struct TotalCase {
        TVXFloat duration;
        float repeatCount;
        bool autoreverses;
        TVXFloat total;
    };
    // Total is duration times repeat count, doubled by autoreverse: 2 * 1.5 * 2 = 6. A count of 0
    // counts as one play.
    for (const TotalCase& c : {TotalCase{2, 0, false, 2}, TotalCase{2, 3, false, 6}, TotalCase{2, 1.5f, true, 6},
                               TotalCase{2, kInf, false, kTVXAnimationForever}}) {
        TVXAnimationSetDuration(a.get(), c.duration);
        TVXAnimationSetRepeatCount(a.get(), c.repeatCount);
        TVXAnimationSetAutoreverses(a.get(), c.autoreverses);
        EXPECT_EQ(TVXAnimationGetTotalDuration(a.get()), c.total);
    }
    EXPECT_EQ(TVXAnimationGetTotalDuration(nullptr), 0);
    EXPECT_FALSE(TVXAnimationSetup(a.get(), nullptr, nullptr)) << "the base kind cannot be set up";
    EXPECT_EQ(TVXAnimationCreateCopy(a.get()), nullptr) << "nor copied";
}

TEST(TimingFunctions, NamedCurvesAndTheirIdentity) {
    struct NamedCase {
        // Kept as a bare pointer because the lookup compares addresses; a std::string copy would
        // no longer be recognised.
        const char* name;
        TVXFloat t, expected;
    };
    // Ease-in is t * t and ease-out t * (2 - t), both continued outside 0 to 1, so 2 gives 4 and
    // -1 gives -3. Ease-in-ease-out joins two parabolas at 0.5 and stops at 1, as the row for 3
    // shows.
    const NamedCase cases[] = {
        {kTVXTimingFunctionLinear, 0.3, 0.3},
        {kTVXTimingFunctionEaseIn, 0.5, 0.25},
        {kTVXTimingFunctionEaseIn, 2, 4},
        {kTVXTimingFunctionEaseOut, 0.5, 0.75},
        {kTVXTimingFunctionEaseOut, -1, -3},
        {kTVXTimingFunctionEaseInEaseOut, 0.25, 0.125},
        {kTVXTimingFunctionEaseInEaseOut, 0.5, 0.5},
        {kTVXTimingFunctionEaseInEaseOut, 0.75, 0.875},
        {kTVXTimingFunctionEaseInEaseOut, 3, 1},
    };
    for (const NamedCase& c : cases) {
        Ref<TVXTimingFunction> f = TVXTimingFunctionCreateWithName(c.name);
        EXPECT_DOUBLE_EQ(TVXTimingFunctionSolve(f.get(), c.t), c.expected) << c.name << " at " << c.t;
    }
    // The names are compared by identity: an equal text is not the constant.
    const std::string text = "easeIn";
    // An unrecognised name still yields a function, and it acts linearly: 0.5 stays 0.5, where
    // ease-in would give 0.25.
    Ref<TVXTimingFunction> f = TVXTimingFunctionCreateWithName(text.c_str());
    EXPECT_DOUBLE_EQ(TVXTimingFunctionSolve(f.get(), 0.5), 0.5);
    TVXTimingFunction* shared = TVXTimingFunctionGetDefaultFunction();
    EXPECT_EQ(shared, TVXTimingFunctionGetDefaultFunction());
    const TVXFloat* p = TVXTimingFunctionGetControlPoints(shared);
    // This is 0.1 rounded to float and widened to double, so an exact comparison with 0.1 would
    // fail.
    EXPECT_EQ(p[1], 0.10000000149011612);
    EXPECT_EQ(TVXTimingFunctionGetControlPoints(f.get())[0], 0) << "a named curve has no control points";
}

// The Bézier solution is the curve's y at an abscissa within 0.001 of the asked one: between the
// exact y (found here by a fine bisection) 0.001 before and 0.001 after it, on these rising curves.
TEST(TimingFunctions, BezierEasingMatchesTheCurve) {
    const TVXFloat curves[][4] = {
        {0.25, 0.10000000149011612, 0.25, 1.0}, {0.42, 0, 1, 1}, {0, 0, 0.58, 1}, {0.42, 0, 0.58, 1}, {0, 0, 0, 0}};
    for (const auto& p : curves) {
        // Coefficients of the cubic from (0,0) to (1,1) with p as its two inner control points.
        // For 0.42 and 1 they are cx = 1.26, bx = 0.48 and ax = -0.74, which add up to 1 at the
        // end of the curve.
        const TVXFloat cx = 3 * p[0], bx = 3 * (p[2] - p[0]) - cx, ax = 1 - cx - bx;
        const TVXFloat cy = 3 * p[1], by = 3 * (p[3] - p[1]) - cy, ay = 1 - cy - by;
        // Bisects for the parameter whose abscissa is x, then returns the ordinate there. This
        // relies on the abscissa rising with the parameter, so curves added to the table must keep
        // that property.
        auto exact = [&](TVXFloat x) {
            TVXFloat lo = 0, hi = 1;
            // Far more halvings than a double can resolve; once the bounds are neighbours, further
            // rounds change nothing.
            for (int k = 0; k < 200; ++k) {
                const TVXFloat mid = (lo + hi) / 2;
                (((ax * mid + bx) * mid + cx) * mid < x ? lo : hi) = mid;
            }
            return ((ay * lo + by) * lo + cy) * lo;
        };
        // The ends are left out so that x - 0.001 and x + 0.001 stay within 0 to 1, where the
        // bisection has an answer.
        for (int i = 1; i < 100; ++i) {
            const TVXFloat x = i / 100.0;
            const TVXFloat y = TVXTimingFunctionSolveCurve(p, x);
            EXPECT_GE(y, exact(x - 0.001) - 1e-9) << "curve " << p[0] << "," << p[1] << " at " << x;
            EXPECT_LE(y, exact(x + 0.001) + 1e-9) << "curve " << p[0] << "," << p[1] << " at " << x;
        }
        EXPECT_NEAR(TVXTimingFunctionSolveCurve(p, 0), 0, 1e-3);
        EXPECT_NEAR(TVXTimingFunctionSolveCurve(p, 1), 1, 1e-3);
    }
    // With all control values zero both coordinates become the cube of the parameter, so y equals
    // x and the curve is linear.
    const TVXFloat zero[4] = {0, 0, 0, 0};
    for (TVXFloat x : {0.1, 0.37, 0.9}) EXPECT_NEAR(TVXTimingFunctionSolveCurve(zero, x), x, 0.001);
}
