/*
 * Checks the step from drawn outlines to loops of points with normals, and the geometry helpers
 * that work on those loops. Polygons go through the full outline walk, while the curve test
 * appends to a path directly so that its flatness can be varied. Orientation 2 stands for a
 * counter-clockwise loop and 1 for a clockwise one, with y pointing up; the expected normals are
 * edge directions turned left.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/primitives/TVXOutlinePath.h"

namespace {

// A closed polygon through the points, as an outline walk makes it.
TVXPath polygon(const std::vector<TVXPoint2>& points, double maxLength = 1e9) {
    // At least one point is needed, since the first is read unconditionally. The closing edge
    // comes from closing the subpath, so callers need not repeat the first point. Just the first
    // resulting path is returned, or an empty one if the walk yields none.
    Ref<DyPath> outline = DyPathCreateMutable();
    DyPathMoveToPoint(outline.get(), nullptr, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i) DyPathAddLineToPoint(outline.get(), nullptr, points[i].x, points[i].y);
    DyPathCloseSubpath(outline.get());
    std::vector<TVXPath> paths = TVXPathsFromOutline(outline.get(), 0.6, maxLength);
    return paths.empty() ? TVXPath{} : paths[0];
}

TVXPath square(double x, double y, double side) {
    return polygon({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}});
}

}  // namespace

TEST(OutlinePaths, PolygonsBecomeLoopsWithEdgeNormalsAndBounds) {
    TVXPath p = square(1, 2, 3);
    ASSERT_EQ(p.count(), 4);
    // A corner counts as two vertices, one for each of its normals: 4 × 2 = 8.
    EXPECT_EQ(p.vertexCount, 8);
    EXPECT_EQ(TVXPathGetOrientation(&p), 2);
    EXPECT_EQ(p.minX, 1);
    EXPECT_EQ(p.maxX, 4);
    EXPECT_EQ(p.minY, 2);
    EXPECT_EQ(p.maxY, 5);
    // Each normal is its edge turned left: the bottom edge runs +x, the closing edge −y.
    EXPECT_EQ(p.points[0].outNormal.x, 0);
    EXPECT_EQ(p.points[0].outNormal.y, 1);
    EXPECT_EQ(p.points[0].inNormal.x, 1);
    EXPECT_EQ(p.points[0].inNormal.y, 0);
    EXPECT_EQ(p.points[3].outNormal.x, 1);
    for (const TVXPathPoint& point : p.points) {
        EXPECT_TRUE(point.isCorner);
        EXPECT_EQ(point.offsetPosition.x, point.position.x);
        EXPECT_EQ(point.offsetDepth, 0);
    }
    // Long segments are cut by the maximum length, the closing one too (its end is the first point).
    TVXPath cut = polygon({{0, 0}, {10, 0}, {10, 1}}, 3);
    // The edge of length 10 needs ceil(10 / 3) = 4 pieces, the one of length 1 stays whole, and
    // the closing edge of about 10.05 gives 4 pieces but 3 new points.
    EXPECT_EQ(cut.count(), 1 + 4 + 1 + 3);
    EXPECT_FALSE(TVXPathSelfIntersects(cut));
    // A repeated point is not stored twice.
    EXPECT_EQ(polygon({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 0}}).count(), 3);
}

TEST(OutlinePaths, CurvesAreFlattenedByForwardDifferencesToTheFlatness) {
    struct Case {
        bool cubic;
        double flatness;
        int64_t points;  // start, interior points, end
    } cases[] = {
        {false, 1, 9},      // 8 pieces
        {false, 100, 3},    // 2 pieces
        {false, 0.01, 65},  // 64 pieces
        {false, 0, 65},     // a flatness of 0 would ask for 131072 pieces: it is the minimum
        {false, std::nan(""), 65},
        {false, -5, 65},
        {true, 1, 17},
        {true, 0, 129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.cubic ? "cubic " : "quadratic ") << c.flatness);
        TVXPath p;
        // The curve functions take no start point; they continue from the last point in the path,
        // so one must be appended first.
        TVXAppendPointToBoundary(&p, TVXPointOriginLine, 0, 0, 0, 0);
        if (c.cubic)
            TVXAppendCubicBezierCurveToBoundary(&p, 0, 100, 100, 100, 100, 0, c.flatness);
        else
            TVXAppendQuadBezierCurveToBoundary(&p, 50, 100, 100, 0, c.flatness);
        ASSERT_EQ(p.count(), c.points);
        const int64_t n = c.points - 1;
        // Each end counts two vertices and each smooth interior point one: 8 pieces give 2 + 7 + 2
        // = 11.
        EXPECT_EQ(p.vertexCount, 2 + (n - 1) + 2);
        EXPECT_EQ(p.points.back().origin, TVXPointOriginCurveEnd);
        for (int64_t i = 1; i < n; ++i) {
            const TVXPathPoint& q = p.points[size_t(i)];
            const double t = double(i) / double(n), s = 1 - t;
            // The curve's own point and tangent at t.
            double x, y, dx, dy;
            if (c.cubic) {
                // Bernstein form with the terms of zero coordinates left out. The x derivative
                // stays positive between the ends in both curves, so the length divided by below
                // is not zero.
                x = 3 * s * t * t * 100 + t * t * t * 100;
                y = 3 * s * s * t * 100 + 3 * s * t * t * 100;
                dx = 3 * (2 * s * t * 100 + t * t * 0);
                dy = 3 * (s * s * 100 + 0 - t * t * 100);
            } else {
                x = 2 * s * t * 50 + t * t * 100;
                y = 2 * s * t * 100;
                dx = 2 * (s * 50 + t * 50);
                dy = 2 * (s * 100 - t * 100);
            }
            ASSERT_NEAR(q.position.x, x, 1e-9) << i;
            ASSERT_NEAR(q.position.y, y, 1e-9) << i;
            ASSERT_EQ(q.origin, TVXPointOriginCurveInterior);
            ASSERT_FALSE(q.isCorner);
            const double length = std::hypot(dx, dy);
            ASSERT_NEAR(q.inNormal.x, -dy / length, 1e-9) << i;
            ASSERT_NEAR(q.inNormal.y, dx / length, 1e-9) << i;
        }
    }
}

TEST(OutlinePaths, SelfIntersectionOrientationReversalAndNesting) {
    const TVXPath bowTie = polygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
    EXPECT_TRUE(TVXPathSelfIntersects(bowTie));
    EXPECT_FALSE(TVXPathSelfIntersects(square(0, 0, 1)));
    EXPECT_FALSE(TVXPathSelfIntersects(TVXPath{}));
    // A loop touching itself at a vertex intersects too.
    EXPECT_TRUE(TVXPathSelfIntersects(polygon({{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {1, 1}})));

    TVXPath p = square(0, 0, 2);
    ASSERT_EQ(TVXPathGetOrientation(&p), 2);
    const TVXPathPoint first = p.points[0];
    // Reversal moves point i to count − 1 − i, here 0 to 3. Each edge now runs backwards, so the
    // two normals of a point trade places and change sign.
    TVXPathReverse(&p);
    EXPECT_EQ(TVXPathGetOrientation(&p), 1);
    // The field is cleared in a copy, so the orientation is derived anew from the reversed points
    // and must agree with the value kept in p.
    TVXPath fresh = p;
    fresh.orientation = 0;
    EXPECT_EQ(TVXPathGetOrientation(&fresh), 1);
    const TVXPathPoint& moved = p.points[3];
    EXPECT_EQ(moved.position.x, first.position.x);
    EXPECT_EQ(moved.inNormal.x, -first.outNormal.x);
    EXPECT_EQ(moved.inNormal.y, -first.outNormal.y);
    EXPECT_EQ(moved.outNormal.x, -first.inNormal.x);

    const TVXPath outer = square(0, 0, 10);
    EXPECT_TRUE(TVXIsPathSuperpathOfPath(outer, square(2, 2, 3)));
    EXPECT_FALSE(TVXIsPathSuperpathOfPath(outer, square(8, 8, 3)));
    EXPECT_FALSE(TVXIsPathSuperpathOfPath(square(2, 2, 3), outer));
    EXPECT_TRUE(TVXIsPathSuperpathOfPath(outer, TVXPath{}));
}

TEST(OutlinePaths, SortingPutsTheLargestBoxFirst) {
    std::vector<TVXPath> paths = {square(0, 0, 1), square(0, 0, 5), square(0, 0, 2), square(0, 0, 4), square(0, 0, 3)};
    TVXHeapSort(paths.data(), int64_t(paths.size()));
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(TVXPathBoundingBoxArea(paths[i]), double((5 - i) * (5 - i)));
}

TEST(OutlinePaths, SegmentsCrossOnlyProperly) {
    struct Case {
        double ax, ay, bx, by, cx, cy, dx, dy;
        bool crosses;
    } cases[] = {
        {0, 0, 2, 2, 0, 2, 2, 0, true},  {0, 0, 1, 0, 0, 1, 1, 1, false},  // parallel
        {0, 0, 1, 1, 2, 2, 3, 0, false},                                   // apart
        {0, 0, 2, 0, 1, 0, 1, 1, true},  // an end on the other line: decided by the sign rule
        {0, 0, 2, 0, 1, 1, 1, -1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TVXSegmentIntersectsSegment(c.ax, c.ay, c.bx, c.by, c.cx, c.cy, c.dx, c.dy), c.crosses)
            << c.cx << "," << c.cy;
    // The first pair of points spans the line y = x and the second y = 2 − x, which meet at (1,
    // 1).
    const TVXPoint2 x = TVXComputeLinesIntersectionForPoints({0, 0}, {2, 2}, {0, 2}, {2, 0});
    EXPECT_DOUBLE_EQ(x.x, 1);
    EXPECT_DOUBLE_EQ(x.y, 1);
}
