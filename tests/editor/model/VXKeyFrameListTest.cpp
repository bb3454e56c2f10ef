/*
 * Exercises the keyframe list behind a timeline curve: evaluation, the search for the segment that
 * holds a time, insertion, removal, handle limits, dragging, selection and copying. A curve is a
 * run of keyframes in ascending time, each with a left and a right handle stored as offsets from
 * its own point. Evaluation turns these into absolute control points and caches them, while edits
 * change the records. Dragging also relies on a reference copy taken beforehand, from which
 * squeezed handles are restored.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "editor/model/VXKeyFrameList.h"
#include "platform/Ks/core/KsException.h"

namespace {

constexpr double kMax = std::numeric_limits<double>::max();
const auto P = kVXTimeLine_PrimaryControlType;
const auto L = kVXTimeLine_LeftSplineControlType;
const auto R = kVXTimeLine_RightSplineControlType;

// Handles are offsets, not positions: the left one has a time of zero or less and the right one
// zero or more in the records built here. Left at their defaults, both lie on the keyframe and the
// neighbouring segments are straight.
VXKeyFrame record(double t, double v, VXKeyFramePoint lc = {}, VXKeyFramePoint rc = {}) {
    VXKeyFrame k;
    k.kf = {t, v};
    k.lc = lc;
    k.rc = rc;
    return k;
}

// The timeline patch's default curve: an ease from (0, 0) to (1, 1).
Ref<VXKeyFrameList> easeCurve() {
    auto list = makeRef<VXKeyFrameList>(record(0, 0));
    EXPECT_EQ(list->addKeyFrameAtTime(1, 1, false), 1);
    // The last argument is the keyframe's index. The right handle of keyframe 0 moves to (0.33, 0)
    // and the left handle of keyframe 1 to (0.67, 1); neither changes in value, so the curve
    // leaves and arrives flat.
    list->offsetControlType(R, 0.33, 0, 0);
    list->offsetControlType(L, -0.33, 0, 1);
    return list;
}

// Handle positions come from sums of offsets: equal up to rounding.
void expectPoint(const VXKeyFramePoint& actual, const VXKeyFramePoint& expected) {
    EXPECT_NEAR(actual.t, expected.t, 1e-12);
    EXPECT_NEAR(actual.v, expected.v, 1e-12);
}

// Returns a fixed text when nothing is raised, so a call that wrongly succeeds fails the
// comparison instead of passing unnoticed. Only KsException is caught here.
std::string reasonOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const KsException& e) {
        return e.reason();
    }
    return "(nothing raised)";
}

TEST(VXKeyFrameList, EaseCurveGivesItsValuesBetweenAndBeyondTheKeyFrames) {
    Ref<VXKeyFrameList> list = easeCurve();
    // The control values are 0, 0, 1, 1, so the value at curve parameter u is 3u² - 2u³. At time
    // 0.25 the solved u is about 0.251, which gives 0.1573. The curve is symmetric, so the values
    // at 0.25 and 0.75 add up to 1; after the last keyframe it stays at 1.
    const struct {
        double t, v;
    } cases[] = {{0, 0}, {0.1, 0.028392}, {0.25, 0.157305}, {0.5, 0.5}, {0.75, 0.842695}, {1, 1}, {2, 1}, {1e6, 1}};
    for (const auto& c : cases) EXPECT_NEAR(list->valueAtTime(c.t), c.v, 1e-5) << "t = " << c.t;
    // Bisection is on time, to a microsecond: the solved time is that close.
    const VXKeyFrame* k = list->_keyFrameAtIndex(0);
    // The evaluations above have filled this cache. It holds absolute positions: 0 + 0.33 for the
    // first handle and 1 - 0.33 = 0.67 for the second.
    EXPECT_TRUE(k->cacheValid);
    expectPoint(k->controlPoints[1], {0.33, 0});
    expectPoint(k->controlPoints[2], {0.67, 1});
    // No segment starts at the last keyframe, so its control points hold (-1, -1) and not a
    // position on the curve.
    EXPECT_EQ(list->_keyFrameAtIndex(1)->controlPoints[1], (VXKeyFramePoint{-1, -1}));
}

TEST(VXKeyFrameList, HoldsOuterValuesAndWritesNothingWithoutKeyFrames) {
    auto single = makeRef<VXKeyFrameList>(record(2, 7));
    for (double t : {0.0, 2.0, 5.0}) EXPECT_EQ(single->valueAtTime(t), 7);
    auto two = makeRef<VXKeyFrameList>(record(1, 3));
    two->_appendKeyFrame(record(2, 5));
    EXPECT_EQ(two->valueAtTime(0.5), 3);
    // Halfway along a straight segment from 3 to 5.
    EXPECT_NEAR(two->valueAtTime(1.5), 4, 1e-5);
    auto empty = makeRef<VXKeyFrameList>();
    EXPECT_TRUE(empty->executeAtTime(1));
    EXPECT_EQ(empty->baseKeyFrameIndexAtTime(1, false), -1);
}

TEST(VXKeyFrameList, ArgumentChecksRaiseWithTheirConditionsAndChangeNothing) {
    Ref<VXKeyFrameList> list = easeCurve();
    // Held by value, so later edits of the list can't change what it is compared with.
    const std::vector<VXKeyFrame> before = list->_keyFrames();
    // The last two rows break the order in time. Keyframe 1 is at time 1, so its right handle
    // can't be put at 0.5, and a record at 0.5 can't be appended after it. Types are checked on
    // both sides of their range, with -1 and 3.
    const struct {
        std::function<void()> call;
        const char* reason;
    } cases[] = {
        {[&] { list->valueAtTime(-0.5); }, "Argument \"time\" does not verify \"(time >= 0.0)\""},
        {[&] { list->addKeyFrameAtTime(-1, 0, false); }, "Argument \"time\" does not verify \"(time >= 0.0)\""},
        {[&] { list->removeKeyFrame(2); },
         "Argument \"keyFrameIndex\" does not verify \"((keyFrameIndex < _numKeyFrames) && (keyFrameIndex >= 0))\""},
        {[&] { list->timeForKeyFrame(-1, P); },
         "Argument \"keyFrameIndex\" does not verify \"((keyFrameIndex < _numKeyFrames) && (keyFrameIndex >= 0))\""},
        {[&] { list->setValueForKeyFrame(1, 0, -1); },
         "Argument \"type\" does not verify \"((type >= kVXTimeLine_PrimaryControlType) && (type <= "
         "kVXTimeLine_RightSplineControlType))\""},
        {[&] { list->offsetControlType(3, 1, 1, 0); },
         "Argument \"type\" does not verify \"((type >= kVXTimeLine_PrimaryControlType) && (type <= "
         "kVXTimeLine_RightSplineControlType))\""},
        {[&] { list->setTimeForKeyFrame(0.5, 1, R); }, "Inconsistent state"},
        {[&] { list->_appendKeyFrame(record(0.5, 0)); }, "\"keyFrame\" does not verify"},
    };
    for (const auto& c : cases) {
        // The condition is looked for inside the reason, so the text around it may vary.
        EXPECT_NE(reasonOf(c.call).find(c.reason), std::string::npos) << c.reason;
        EXPECT_EQ(list->keyFramesCount(), before.size());
    }
    // Compares the point and both handles only; cached control points may be filled by evaluation
    // without the curve having changed.
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(list->_keyFrames()[i].kf, before[i].kf);
        EXPECT_EQ(list->_keyFrames()[i].lc, before[i].lc);
        EXPECT_EQ(list->_keyFrames()[i].rc, before[i].rc);
    }
}

TEST(VXKeyFrameList, BaseKeyFrameSearchesForwardAndBackward) {
    auto list = makeRef<VXKeyFrameList>(record(1, 0));
    list->_appendKeyFrame(record(2, 0));
    list->_appendKeyFrame(record(3, 0));
    // Forward gives the start index of the first segment that holds the time, backward the end
    // index of the last one. Time 2 lies in both segments, so forward answers 0 and backward 2.
    // Before the first keyframe both give -1; past the last, forward gives the last index and
    // backward gives 0.
    const struct {
        double t;
        int64_t forward, backward;
    } cases[] = {{0.5, -1, -1}, {1, 0, 1}, {1.5, 0, 1}, {2, 0, 2}, {2.5, 1, 2}, {3, 1, 2}, {9, 2, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(list->baseKeyFrameIndexAtTime(c.t, false), c.forward) << c.t;
        EXPECT_EQ(list->baseKeyFrameIndexAtTime(c.t, true), c.backward) << c.t;
    }
    // Keyframes at equal times: a time between or at them belongs to the first segment that holds
    // it, from either end.
    auto equal = makeRef<VXKeyFrameList>(record(1, 0));
    for (double t : {2.0, 2.0, 2.0, 3.0, 3.0}) equal->_appendKeyFrame(record(t, 0));
    // The times are 1, 2, 2, 2, 3, 3. At time 2 the first segment found from the front is 0 to 1,
    // and from the back 3 to 4, hence 0 and 4; the zero-length segments between them are never the
    // answer.
    const struct {
        double t;
        int64_t forward, backward;
    } equalCases[] = {{1, 0, 1}, {2, 0, 4}, {2.5, 3, 4}, {3, 3, 5}, {4, 5, 0}};
    for (const auto& c : equalCases) {
        EXPECT_EQ(equal->baseKeyFrameIndexAtTime(c.t, false), c.forward) << c.t;
        EXPECT_EQ(equal->baseKeyFrameIndexAtTime(c.t, true), c.backward) << c.t;
    }
    // The same answers as scanning the keyframes one by one, on lists with runs of equal times.
    std::mt19937 random(7);
    for (int trial = 0; trial < 500; ++trial) {
        auto curve = makeRef<VXKeyFrameList>();
        std::vector<double> times;
        // The length limit is drawn anew at each pass and is at least 1, so a list has one to
        // seven keyframes and times.back() is valid. Steps of 0, 0.5 or 1 produce runs of equal
        // times and are exact in binary, so the comparisons need no tolerance.
        for (double t = 0.5 * double(random() % 3); times.size() < 1 + random() % 7; t += 0.5 * double(random() % 3)) {
            times.push_back(t);
            curve->_appendKeyFrame(record(t, 0));
        }
        const int64_t n = int64_t(times.size());
        // Quarter steps land on the keyframe times as well as between them, and go on past the
        // last one.
        for (double t = 0; t <= times.back() + 1; t += 0.25) {
            int64_t forward = -1, backward = -1;
            if (t >= times[0]) {
                // These are the answers for a time past the last keyframe; the scans replace them
                // when a segment holds the time. With a single keyframe both remain 0.
                forward = n - 1, backward = 0;
                for (int64_t i = 0; i + 1 < n; ++i)
                    if (times[size_t(i)] <= t && t <= times[size_t(i) + 1]) {
                        forward = i;
                        break;
                    }
                for (int64_t i = n - 1; i >= 1; --i)
                    if (times[size_t(i) - 1] <= t && t <= times[size_t(i)]) {
                        backward = i;
                        break;
                    }
            }
            ASSERT_EQ(curve->baseKeyFrameIndexAtTime(t, false), forward) << trial << " at " << t;
            ASSERT_EQ(curve->baseKeyFrameIndexAtTime(t, true), backward) << trial << " at " << t;
        }
    }
}

TEST(VXKeyFrameList, CurvePreservingInsertionKeepsTheCurve) {
    Ref<VXKeyFrameList> list = easeCurve();
    std::vector<double> before;
    for (int k = 0; k <= 40; ++k) before.push_back(list->valueAtTime(k * 0.025));
    const double at25 = list->valueAtTime(0.25);
    // The split must leave the shape alone, so the samples taken before are compared with the same
    // times afterwards.
    ASSERT_EQ(list->addKeyFrameAtTime(0.25, 123, true), 1);
    ASSERT_EQ(list->keyFramesCount(), 3u);
    EXPECT_EQ(list->timeForKeyFrame(1, P), 0.25);
    EXPECT_NEAR(list->valueForKeyFrame(1, P), at25, 1e-12);  // the value argument is not used
    // Both sides of the new keyframe need handles of their own; without them the two halves of the
    // ease could not follow the old curve.
    EXPECT_NE(list->_keyFrames()[1].lc, VXKeyFramePoint{});
    EXPECT_NE(list->_keyFrames()[1].rc, VXKeyFramePoint{});
    for (int k = 0; k <= 40; ++k) EXPECT_NEAR(list->valueAtTime(k * 0.025), before[size_t(k)], 1e-5) << k;
    // Outside the first and last keyframe there is no curve to preserve.
    EXPECT_EQ(list->addKeyFrameAtTime(1.5, 0, true), -1);
    EXPECT_EQ(makeRef<VXKeyFrameList>(record(0, 0))->addKeyFrameAtTime(0.5, 0, true), -1);
    // A straight segment is split with zero handles and stays straight.
    auto straight = makeRef<VXKeyFrameList>(record(0, 0));
    straight->_appendKeyFrame(record(2, 4));
    ASSERT_EQ(straight->addKeyFrameAtTime(0.5, 99, true), 1);
    // The line runs from (0, 0) to (2, 4), so its value at 0.5 is 1 and at 1.5 it is 3.
    EXPECT_NEAR(straight->valueForKeyFrame(1, P), 1, 1e-5);
    EXPECT_EQ(straight->_keyFrames()[1].lc, VXKeyFramePoint{});
    EXPECT_NEAR(straight->valueAtTime(1.5), 3, 1e-5);
}

TEST(VXKeyFrameList, PlainInsertionInsideAHandleSpanIsRefusedAndChangesNothing) {
    // The right handle covers 0 to 0.4 and the left one 0.6 to 1. Times 0.2 and 0.8 fall inside
    // these spans and are refused with -1, while 0.5 lies in the gap and is accepted.
    auto list = makeRef<VXKeyFrameList>(record(0, 0, {}, {0.4, 0.2}));
    list->_appendKeyFrame(record(1, 1, {-0.4, -0.1}, {}));
    const std::vector<VXKeyFrame> before = list->_keyFrames();
    for (double t : {0.2, 0.8}) {
        EXPECT_EQ(list->addKeyFrameAtTime(t, 5, false), -1) << t;
        ASSERT_EQ(list->keyFramesCount(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(list->_keyFrames()[i].lc, before[i].lc);
            EXPECT_EQ(list->_keyFrames()[i].rc, before[i].rc);
        }
    }
    EXPECT_EQ(list->addKeyFrameAtTime(0.5, 5, false), 1);
    EXPECT_EQ(list->valueAtTime(0.5), 5);
    EXPECT_EQ(list->addKeyFrameAtTime(3, 2, false), 3);
}

TEST(VXKeyFrameList, RemovalKeepsOneKeyFrameAndCollapsesNewEndHandles) {
    auto only = makeRef<VXKeyFrameList>(record(1, 1));
    // Removing the last remaining keyframe is ignored without raising, so removal can't empty a
    // list.
    only->removeKeyFrame(0);
    EXPECT_EQ(only->keyFramesCount(), 1u);

    auto list = makeRef<VXKeyFrameList>(record(0, 0, {}, {0.2, 0.1}));
    list->_appendKeyFrame(record(1, 1, {-0.3, 0.4}, {0.3, 0.5}));
    list->_appendKeyFrame(record(2, 0, {-0.2, 0.1}, {}));
    list->removeKeyFrame(0);
    ASSERT_EQ(list->keyFramesCount(), 2u);
    // The keyframe at time 1 is now the first, with nothing to its left, so the time offset of its
    // left handle goes from -0.3 to 0. The value offset 0.4 stays.
    EXPECT_EQ(list->_keyFrames()[0].lc, (VXKeyFramePoint{0, 0.4}));
    list->removeKeyFrame(1);
    EXPECT_EQ(list->_keyFrames()[0].rc, (VXKeyFramePoint{0, 0.5}));
    EXPECT_EQ(list->valueAtTime(5), 1);
}

TEST(VXKeyFrameList, HandlesStopAtTheirTimeLimits) {
    Ref<VXKeyFrameList> list = easeCurve();
    // The handle asks for time 5.33 but stops at the neighbour's left handle, at 0.67. Only time
    // is limited: the value offset of 0.25 is applied in full. The result is the keyframe's index
    // after the edit.
    EXPECT_EQ(list->offsetControlType(R, 5, 0.25, 0), 0);
    EXPECT_EQ(list->timeForKeyFrame(0, R), list->maxTimeForControlType(R, 0));
    EXPECT_NEAR(list->timeForKeyFrame(0, R), 0.67, 1e-12);
    EXPECT_EQ(list->valueForKeyFrame(0, R), 0.25);
    list->offsetControlType(L, -5, 0, 1);
    EXPECT_NEAR(list->timeForKeyFrame(1, L), 0.67, 1e-12);
    // There is no keyframe after this one, so the handle moves the full distance, from 1 to 6.
    list->offsetControlType(R, 5, 0, 1);
    EXPECT_EQ(list->maxTimeForControlType(R, 1), kMax);
    EXPECT_EQ(list->minValueForControlType(L, 1), -kMax);
    EXPECT_EQ(list->timeForKeyFrame(1, R), 6);
    // Values follow the edited handle through the next evaluation.
    list->setValueForKeyFrame(2, 1, P);
    EXPECT_EQ(list->valueAtTime(3), 2);
    EXPECT_GT(list->valueAtTime(0.9), 1);
}

TEST(VXKeyFrameList, DraggedKeyFramePassesItsNeighbourAndItsHandlesSpringBack) {
    auto list = makeRef<VXKeyFrameList>(record(0, 0, {}, {0.3, 0.3}));
    list->_appendKeyFrame(record(1, 1, {-0.3, -0.3}, {0.3, 0.3}));
    list->_appendKeyFrame(record(2, 0, {-0.3, 0.3}, {}));
    // Must come before the drag: it keeps the handles as they were, so that a squeezed neighbour
    // can be given them back.
    list->cacheKeyFrames();
    // Close to the neighbour: the neighbour's incoming handle is squeezed.
    EXPECT_EQ(list->offsetControlType(P, 0.8, 0, 0), 0);
    EXPECT_EQ(list->timeForKeyFrame(0, P), 0.8);
    // The neighbour at time 1 had its left handle at 0.7, behind the dragged keyframe at 0.8, so
    // the offset has to shrink.
    const VXKeyFramePoint squeezed = list->_keyFrames()[1].lc;
    EXPECT_GT(squeezed.t, -0.3);
    EXPECT_LE(list->timeForKeyFrame(0, R), list->timeForKeyFrame(1, L));
    // Past it: the keyframe takes its index.
    EXPECT_EQ(list->offsetControlType(P, 0.7, 0, 0), 1);
    EXPECT_EQ(list->timeForKeyFrame(1, P), 1.5);
    EXPECT_EQ(list->timeForKeyFrame(0, P), 1);
    // A right handle must not lie later than the next left handle, or time would run backwards
    // within the segment.
    for (int64_t k = 0; k + 1 < 3; ++k) EXPECT_LE(list->timeForKeyFrame(k, R), list->timeForKeyFrame(k + 1, L)) << k;
    // And back: the neighbour that was squeezed has its handles back.
    EXPECT_EQ(list->offsetControlType(P, -1.5, 0, 1), 0);
    EXPECT_EQ(list->timeForKeyFrame(0, P), 0);
    EXPECT_EQ(list->_keyFrames()[1].lc, (VXKeyFramePoint{-0.3, -0.3}));
    EXPECT_EQ(list->_keyFrames()[1].rc, (VXKeyFramePoint{0.3, 0.3}));
    list->purgeKeyFrameCache();
    EXPECT_EQ(list->_keyFramesCache(), nullptr);

    // A keyframe added while a reference copy is held: the next drag starts from the records.
    list->cacheKeyFrames();
    ASSERT_EQ(list->addKeyFrameAtTime(3, 5, false), 3);
    EXPECT_EQ(list->offsetControlType(P, 0.5, 0, 3), 3);
    EXPECT_EQ(list->keyFramesCount(), 4u);
    EXPECT_EQ(list->timeForKeyFrame(3, P), 3.5);
    // The reference held three records when the fourth was added; the drag has replaced it with
    // one that covers all four.
    EXPECT_EQ(list->_keyFramesCache()->size(), 4u);
}

TEST(VXKeyFrameList, SelectionDrivesTheActiveFlag) {
    Ref<VXKeyFrameList> list = easeCurve();
    list->setSelectedForKeyFrame(true, 1, false);
    EXPECT_TRUE(list->active());
    // The last argument keeps the rest of the selection: keyframe 1 is still selected after 0 is
    // added. The list stays active until the last selected keyframe is deselected.
    list->setSelectedForKeyFrame(true, 0, true);
    EXPECT_TRUE(list->keyFrameSelected(1));
    list->setSelectedForKeyFrame(false, 0, true);
    EXPECT_TRUE(list->active());
    list->setSelectedForKeyFrame(false, 1, true);
    EXPECT_FALSE(list->active());
    list->setSelectedForKeyFrame(true, 0, false);
    list->setVisible(true);
    // Hiding the curve clears its selection and its active flag together.
    list->setVisible(false);
    EXPECT_FALSE(list->active());
    EXPECT_FALSE(list->keyFrameSelected(0));
}

TEST(VXKeyFrameList, CopiesOwnTheirRecordsAndShareTheDragReference) {
    Ref<VXKeyFrameList> list = easeCurve();
    list->setIdentifier("Curve");
    list->setPortNumber(4);
    list->cacheKeyFrames();
    Ref<VXKeyFrameList> copy = list->copy();
    EXPECT_EQ(copy->identifier(), "Curve");
    EXPECT_EQ(copy->portNumber(), 4u);
    // The very same reference object is compared here, not equal contents; the keyframe records
    // themselves are separate, as the edit below shows.
    EXPECT_EQ(copy->_keyFramesCache(), list->_keyFramesCache());
    copy->setValueForKeyFrame(5, 1, P);
    EXPECT_EQ(list->valueForKeyFrame(1, P), 1);
    EXPECT_EQ(copy->valueAtTime(2), 5);
}

}  // namespace
