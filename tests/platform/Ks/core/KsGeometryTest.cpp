/*
 * Checks the rectangle, point and size functions against worked values, first on the null and
 * infinite rectangles, then on pairs of rectangles, single-rectangle measures and the text forms.
 * Pairs run through one table, so union, intersection and containment are checked on the same
 * inputs. Results are compared exactly, without a tolerance, and the tests share no state.
 */
#include <gtest/gtest.h>

#include "platform/Ks/core/KsGeometry.h"

namespace {

// Compares the stored fields rather than using DyRectEqualToRect, so a result with a negative size
// would fail here even if it covered the same area.
void expectRect(const DyRect& r, double x, double y, double w, double h) {
    EXPECT_EQ(r.origin.x, x);
    EXPECT_EQ(r.origin.y, y);
    EXPECT_EQ(r.size.width, w);
    EXPECT_EQ(r.size.height, h);
}

}  // namespace

TEST(KsGeometry, NullAndInfiniteRectangles) {
    DyRect null = DyRectNull(), infinite = DyRectInfinite();
    EXPECT_TRUE(DyRectIsNull(null));
    EXPECT_TRUE(DyRectIsEmpty(null));
    EXPECT_FALSE(DyRectIsNull(infinite));
    EXPECT_TRUE(DyRectIsInfinite(infinite));
    EXPECT_FALSE(DyRectIsEmpty(infinite));
    // An infinite origin is enough to make a rectangle null, whatever its other fields hold, so
    // this one equals DyRectNull().
    EXPECT_TRUE(DyRectEqualToRect(null, DyRectMake(INFINITY, 3, 5, 5)));
    // The infinite rectangle absorbs every union and is the identity of intersections.
    DyRect r = DyRectMake(1, 2, 3, 4);
    EXPECT_TRUE(DyRectIsInfinite(DyRectUnion(infinite, r)));
    EXPECT_TRUE(DyRectEqualToRect(DyRectIntersection(infinite, r), r));
    EXPECT_TRUE(DyRectIsInfinite(DyRectIntegral(infinite)));
    EXPECT_TRUE(DyRectContainsRect(infinite, r));
    EXPECT_TRUE(DyRectIsNull(DyRectIntegral(null)));
    EXPECT_TRUE(DyRectIsNull(DyRectOffset(null, 1, 1)));
    // A null rectangle contains no point, not even the origin.
    EXPECT_FALSE(DyRectContainsPoint(null, DyPointMake(0, 0)));
}

TEST(KsGeometry, UnionIntersectionAndContainment) {
    struct Case {
        DyRect a, b;
        DyRect unionRect;
        DyRect intersection;  // null when they do not meet
        // bContainedInA is only half of the expectation: the loop combines it with a null check on
        // a.
        bool intersects, bContainedInA;
    };
    const Case cases[] = {
        {DyRectMake(0, 0, 10, 10), DyRectMake(5, 5, 10, 10), DyRectMake(0, 0, 15, 15), DyRectMake(5, 5, 5, 5), true,
         false},
        {DyRectMake(0, 0, 10, 10), DyRectMake(2, 2, 3, 3), DyRectMake(0, 0, 10, 10), DyRectMake(2, 2, 3, 3), true,
         true},
        {DyRectMake(0, 0, 1, 1), DyRectMake(3, 3, 1, 1), DyRectMake(0, 0, 4, 4), DyRectNull(), false, false},
        // Touching edges meet without sharing area.
        {DyRectMake(0, 0, 1, 1), DyRectMake(1, 0, 1, 1), DyRectMake(0, 0, 2, 1), DyRectMake(1, 0, 0, 1), false, false},
        // Negative sizes are standardised.
        {DyRectMake(10, 10, -10, -10), DyRectMake(0, 0, 5, 5), DyRectMake(0, 0, 10, 10), DyRectMake(0, 0, 5, 5), true,
         true},
        {DyRectNull(), DyRectMake(1, 1, 2, 2), DyRectMake(1, 1, 2, 2), DyRectNull(), false, true},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(DyRectEqualToRect(DyRectUnion(c.a, c.b), c.unionRect));
        // Union must not depend on the order of its arguments, so each pair is also tried swapped.
        EXPECT_TRUE(DyRectEqualToRect(DyRectUnion(c.b, c.a), c.unionRect));
        EXPECT_TRUE(DyRectEqualToRect(DyRectIntersection(c.a, c.b), c.intersection));
        // Needs more than a non-null intersection: the touching pair meets in {1, 0, 0, 1}, which
        // has no width, and still counts as not intersecting.
        EXPECT_EQ(DyRectIntersectsRect(c.a, c.b), c.intersects);
        // In the last row a is null, so the expected answer becomes false although the flag is
        // true: a null rectangle contains nothing.
        EXPECT_EQ(DyRectContainsRect(c.a, c.b), c.bContainedInA && !DyRectIsNull(c.a));
    }
    DyRect bounds = DyRectMake(0, 0, 640, 480);
    // Equal bounds count as contained, and one unit more in width does not. Unlike plain
    // containment, an inner rectangle without area is refused.
    EXPECT_TRUE(KsContainsRect(bounds, DyRectMake(0, 0, 640, 480)));
    EXPECT_FALSE(KsContainsRect(bounds, DyRectMake(0, 0, 641, 480)));
    EXPECT_FALSE(KsContainsRect(bounds, DyRectMake(10, 10, 0, 5)));  // no area
    // The minimum edges belong to the rectangle and the maximum edges do not, so x = 0 is inside
    // and x = 640 is outside.
    EXPECT_TRUE(DyRectContainsPoint(bounds, DyPointMake(0, 0)));
    EXPECT_FALSE(DyRectContainsPoint(bounds, DyPointMake(640, 10)));
}

TEST(KsGeometry, IntegralInsetOffsetAndMeasures) {
    // Edges are rounded outwards, not the size: x runs from 0.5 to 1.7 and becomes 0 to 2, y runs
    // from -0.5 to 0.5 and becomes -1 to 1, hence a height of 2 for an input height of 1.
    expectRect(DyRectIntegral(DyRectMake(0.5, -0.5, 1.2, 1.0)), 0, -1, 2, 2);
    expectRect(DyRectIntegral(DyRectMake(1, 2, 3, 4)), 1, 2, 3, 4);
    // An inset applies to both sides, so the width loses 2 * 2 and the height 2 * 1. Negative
    // insets grow the rectangle the same way.
    expectRect(DyRectInset(DyRectMake(0, 0, 10, 8), 2, 1), 2, 1, 6, 6);
    expectRect(DyRectInset(DyRectMake(0, 0, 10, 8), -1, -1), -1, -1, 12, 10);
    // Insetting a width of 2 by 2 on each side would leave -2, and the result is null instead of a
    // flipped rectangle.
    EXPECT_TRUE(DyRectIsNull(DyRectInset(DyRectMake(0, 0, 2, 2), 2, 0)));
    expectRect(DyRectOffset(DyRectMake(1, 1, 2, 2), 3, -1), 4, 0, 2, 2);
    // Covers x from 0 to 4 and y from 4 to 6; the getters answer for that standardised area, not
    // for the stored origin and size.
    DyRect flipped = DyRectMake(4, 6, -4, -2);
    EXPECT_EQ(DyRectGetMinX(flipped), 0);
    EXPECT_EQ(DyRectGetMaxY(flipped), 6);
    EXPECT_EQ(DyRectGetMidX(flipped), 2);
    EXPECT_EQ(DyRectGetWidth(flipped), 4);
}

TEST(KsGeometry, TextsReadBack) {
    EXPECT_EQ(KsStringFromPoint(DyPointMake(1.5, -2)), "{1.5, -2}");
    EXPECT_EQ(KsStringFromSize(DySizeMake(640, 480)), "{640, 480}");
    EXPECT_EQ(KsStringFromRect(DyRectMake(0, 0.25, 10, 20)), "{{0, 0.25}, {10, 20}}");
    // The text must carry enough digits to restore each double exactly, for tiny, huge and
    // non-terminating binary values such as 0.1, and must also express the special rectangles.
    const DyRect samples[] = {DyRectMake(0, 0.25, 10, 20), DyRectMake(1e-7, -3e20, 0.1, 7), DyRectInfinite(),
                              DyRectNull()};
    for (const DyRect& r : samples) {
        std::optional<DyRect> back = KsRectFromString(KsStringFromRect(r));
        // Stops the test before an empty optional is dereferenced below.
        ASSERT_TRUE(back.has_value()) << KsStringFromRect(r);
        EXPECT_EQ(*back, r);
    }
    // Spaces are accepted around braces, numbers and the comma, and may also be left out.
    EXPECT_EQ(*KsPointFromString(" { 3 ,4 } "), DyPointMake(3, 4));
    EXPECT_EQ(*KsSizeFromString("{0.5,2}"), DySizeMake(0.5, 2));
    // Covers a missing number, an unclosed brace, no braces, trailing text, a non-number and a
    // missing comma. Parsing must use up the whole string.
    const char* bad[] = {"", "{1}", "{1, 2", "1, 2", "{1, 2}x", "{a, 2}", "{1 2}"};
    for (const char* b : bad) EXPECT_FALSE(KsPointFromString(b).has_value()) << b;
    const char* badRects[] = {"{1, 2, 3, 4}", "{{1, 2}, {3}}", "{{1, 2} {3, 4}}", "{{1, 2}, {3, 4}"};
    for (const char* b : badRects) EXPECT_FALSE(KsRectFromString(b).has_value()) << b;
}
