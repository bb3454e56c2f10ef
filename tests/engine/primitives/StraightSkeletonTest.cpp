#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/primitives/TVXStraightSkeleton.h"

namespace {

// A loop through the points in the given order, as the outline walk makes it.
TVXPath skeletonLoop(const std::vector<TVXPoint2>& points) {
    TVXPath path;
    for (const TVXPoint2& p : points) TVXAppendPointToBoundary(&path, TVXPointOriginLine, p.x, p.y, 0, 0);
    return path;
}

// Glyph components keep outer paths clockwise and holes counter-clockwise (y up).
TVXPath clockwiseRectangle(double x0, double y0, double x1, double y1) {
    return skeletonLoop({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
}

TVXPath counterClockwiseRectangle(double x0, double y0, double x1, double y1) {
    return skeletonLoop({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Each corner moved by `inset` towards the inside of the rectangle whose centre is (cx, cy).
TVXPoint2 movedTowards(TVXPoint2 corner, double cx, double cy, double inset) {
    return {corner.x + (corner.x < cx ? inset : -inset), corner.y + (corner.y < cy ? inset : -inset)};
}

void skeletonize(std::vector<TVXPath>& paths, double chamfer) {
    TVXSkeletonize({paths.data(), int64_t(paths.size())}, chamfer);
}

}  // namespace

TEST(StraightSkeleton, SquareInsetsStopAtTheChamferOrWhereTheCornersMeet) {
    struct Case {
        double chamfer, inset;
    };
    // A square of side 10: the four spokes meet at the centre at time 5, and the loop that is left
    // there has a single vertex, so no deeper stage runs.
    for (const Case c : {Case{0, 0}, Case{2, 2}, Case{4.5, 4.5}, Case{6, 5}, Case{100, 5}}) {
        SCOPED_TRACE(c.chamfer);
        std::vector<TVXPath> paths{clockwiseRectangle(0, 0, 10, 10)};
        skeletonize(paths, c.chamfer);
        for (const TVXPathPoint& p : paths[0].points) {
            const TVXPoint2 expected = movedTowards(p.position, 5, 5, c.inset);
            EXPECT_NEAR(p.offsetPosition.x, expected.x, 1e-4);
            EXPECT_NEAR(p.offsetPosition.y, expected.y, 1e-4);
            EXPECT_NEAR(p.offsetDepth, c.inset, 1e-5);
        }
    }
}

TEST(StraightSkeleton, HoleGrowsUntilItsCornersHitTheOuterEdgeAndTheWavefrontGoesOnJoined) {
    // The hole's corners are reflex in the wavefront: the lower two reach the outer bottom edge at
    // time 3 (gap 6, both moving 1 per unit towards each other). Before that, the outer loop shrinks
    // and the hole grows by the chamfer.
    std::vector<TVXPath> paths{clockwiseRectangle(0, 0, 30, 30), counterClockwiseRectangle(10, 6, 20, 16)};
    skeletonize(paths, 2);
    for (const TVXPathPoint& p : paths[0].points) {
        const TVXPoint2 expected = movedTowards(p.position, 15, 15, 2);
        EXPECT_NEAR(p.offsetPosition.x, expected.x, 1e-4);
        EXPECT_NEAR(p.offsetPosition.y, expected.y, 1e-4);
        EXPECT_NEAR(p.offsetDepth, 2, 1e-5);
    }
    for (const TVXPathPoint& p : paths[1].points) {
        const TVXPoint2 expected = movedTowards(p.position, 15, 11, -2);
        EXPECT_NEAR(p.offsetPosition.x, expected.x, 1e-4);
        EXPECT_NEAR(p.offsetPosition.y, expected.y, 1e-4);
        EXPECT_NEAR(p.offsetDepth, 2, 1e-5);
    }

    // At time 3 the two loops join into a U; its arms, 4 wide, close at time 5 and its top band,
    // 8 high, at time 7, where the whole solid is used up.
    paths = {clockwiseRectangle(0, 0, 30, 30), counterClockwiseRectangle(10, 6, 20, 16)};
    skeletonize(paths, 8);
    struct Expected {
        const TVXPathPoint& point;
        TVXPoint2 at;
        double depth;
    };
    const Expected expected[] = {
        {paths[0].points[0], {5, 5}, 5},   {paths[0].points[1], {7, 23}, 7}, {paths[0].points[2], {23, 23}, 7},
        {paths[0].points[3], {25, 5}, 5},  {paths[1].points[0], {5, 5}, 5},  {paths[1].points[1], {25, 5}, 5},
        {paths[1].points[2], {23, 23}, 7},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(testing::Message() << e.point.position.x << ", " << e.point.position.y);
        EXPECT_NEAR(e.point.offsetPosition.x, e.at.x, 1e-3);
        EXPECT_NEAR(e.point.offsetPosition.y, e.at.y, 1e-3);
        EXPECT_NEAR(e.point.offsetDepth, e.depth, 1e-4);
    }
    for (const TVXPath& path : paths)
        for (const TVXPathPoint& p : path.points) {
            EXPECT_GE(p.offsetDepth, 5 - 1e-4);
            EXPECT_LE(p.offsetDepth, 7 + 1e-4);
        }
}

TEST(StraightSkeleton, ALoopSplitByAReflexCornerInsetsOnInBothHalves) {
    // A block with a deep narrow notch from the top: the notch's tip runs down fast, cuts the loop
    // in two at the bottom edge well before time 1, and each half goes on to the chamfer.
    std::vector<TVXPath> paths{skeletonLoop({{0, 0}, {0, 20}, {18, 20}, {20, 6}, {22, 20}, {40, 20}, {40, 0}})};
    skeletonize(paths, 5);
    struct Expected {
        size_t point;
        TVXPoint2 at;
    } expected[] = {{0, {5, 5}}, {1, {5, 15}}, {5, {35, 15}}, {6, {35, 5}}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.point);
        const TVXPathPoint& p = paths[0].points[e.point];
        EXPECT_NEAR(p.offsetPosition.x, e.at.x, 1e-3);
        EXPECT_NEAR(p.offsetPosition.y, e.at.y, 1e-3);
        EXPECT_NEAR(p.offsetDepth, 5, 1e-4);
    }
    for (const TVXPathPoint& p : paths[0].points) {
        EXPECT_TRUE(std::isfinite(p.offsetPosition.x) && std::isfinite(p.offsetPosition.y));
        EXPECT_GE(p.offsetPosition.y, 0);
        EXPECT_LE(p.offsetDepth, 5 + 1e-4);
    }
}

TEST(StraightSkeleton, MergedVerticesKeepTheDepthAtWhichTheyMetWhileTheRestGoesOn) {
    // A house whose short ridge (4 wide) collapses first. Its two ends merge into one vertex: the end
    // met first along the wavefront carries on as the apex of the merged five-vertex loop, down the
    // house's axis to the full chamfer with the walls; the other keeps the depth at which they met.
    std::vector<TVXPoint2> counterClockwise{{0, 0}, {20, 0}, {20, 20}, {12, 24}, {8, 24}, {0, 20}};
    std::vector<TVXPath> paths{skeletonLoop({counterClockwise.rbegin(), counterClockwise.rend()})};
    skeletonize(paths, 9);
    // Half the ridge over the rate at which each end moves along it.
    const double ridgeAngle = M_PI - std::atan(0.5), collapse = 2 * std::tan(ridgeAngle / 2);
    for (const TVXPathPoint& p : paths[0].points) {
        SCOPED_TRACE(testing::Message() << p.position.x << ", " << p.position.y);
        EXPECT_NEAR(p.offsetDepth, p.position.x == 8 ? collapse : 9, 1e-3);
        if (p.position.y == 24) {
            EXPECT_NEAR(p.offsetPosition.x, 10, 1e-3);
        }
        if (p.position.y == 0) {
            const TVXPoint2 expected = movedTowards(p.position, 10, 10, 9);
            EXPECT_NEAR(p.offsetPosition.x, expected.x, 1e-3);
            EXPECT_NEAR(p.offsetPosition.y, expected.y, 1e-3);
        }
    }
    EXPECT_GT(paths[0].points[1].offsetPosition.y, paths[0].points[2].offsetPosition.y);

    // The same shape driven stage by stage, and half its size: there the slopes shrink below the
    // merge distance when the ridge collapses and merge with it, leaving four vertices.
    struct Case {
        double scale, chamfer;
        int64_t loopVertices;
    };
    for (const Case c : {Case{1, 9, 5}, Case{0.5, 4.5, 4}}) {
        SCOPED_TRACE(c.scale);
        TVXFace face;
        TVXBoundary boundary;
        for (const TVXPoint2& p : counterClockwise)
            boundary.elements.push_back({p.x * c.scale, p.y * c.scale, nullptr});
        face.boundaries.push_back(boundary);
        TVXOffset top = TVXOffsetCreate(face, 0);
        EXPECT_EQ(TVXOffsetBuild(float(c.chamfer), &top), 2);
        EXPECT_NEAR(top.startTime, collapse * c.scale, 1e-3);
        EXPECT_NEAR(top.startTime + top.endTime, c.chamfer, 1e-4);
        ASSERT_EQ(top.face.count(), 1);
        EXPECT_EQ(top.face.boundaries[0].count(), c.loopVertices);
    }
}

TEST(StraightSkeleton, SplitEventsOnlyWhereTheSpokeMeetsTheEdgeBetweenItsEnds) {
    // The edge from (0, 0) to (10, 0) moves up at speed 1; a spoke 5 above it moves down at speed 1
    // and meets the edge's line at time 2.5, on the edge only when it starts above it.
    const TVXSpoke start = TVXSpokeCreate(nullptr, nullptr, 0, {0, 0}, {-10, 0}, {10, 0});
    const TVXSpoke end = TVXSpokeCreate(nullptr, nullptr, 1, {10, 0}, {0, 0}, {20, 0});
    struct Case {
        double x;
        bool hits;
    };
    for (const Case c : {Case{5, true}, Case{-5, false}, Case{15, false}}) {
        SCOPED_TRACE(c.x);
        TVXSpoke spoke = TVXSpokeCreate(nullptr, nullptr, 2, {c.x, 5}, {c.x + 10, 5}, {c.x - 10, 5});
        TVXSpoke e = start, f = end;
        const TVXSkeletonEvent event = TVXSkeletonIntersectionForSpokeAndEdge(&spoke, &e, &f);
        ASSERT_EQ(event.type, c.hits ? TVXStraightSkeletonEventSplit : TVXStraightSkeletonEventNone);
        if (!c.hits) {
            EXPECT_EQ(event.time, -1);
            continue;
        }
        EXPECT_NEAR(event.time, 2.5, 1e-6);
        EXPECT_NEAR(event.point.x, c.x, 1e-6);
        EXPECT_NEAR(event.point.y, 2.5, 1e-6);
        EXPECT_EQ(event.spoke, &spoke);
        EXPECT_EQ(event.other, &e);
    }
}

TEST(StraightSkeleton, LoopsThatCannotMoveLeaveTheirPointsInPlace) {
    struct Case {
        const char* name;
        std::vector<TVXPath> paths;
        double chamfer;
    };
    std::vector<Case> cases;
    cases.push_back({"two points", {skeletonLoop({{0, 0}, {5, 5}})}, 2});
    cases.push_back({"collinear", {skeletonLoop({{0, 0}, {5, 0}, {10, 0}})}, 2});
    cases.push_back({"area below the minimum", {clockwiseRectangle(0, 0, 0.005, 0.005)}, 2});
    cases.push_back({"chamfer not a number", {clockwiseRectangle(0, 0, 10, 10)}, std::nan("")});
    cases.push_back({"infinite coordinate", {skeletonLoop({{0, 0}, {0, 10}, {HUGE_VAL, 10}, {10, 0}})}, 2});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        skeletonize(c.paths, c.chamfer);
        for (const TVXPathPoint& p : c.paths[0].points) {
            EXPECT_EQ(p.offsetPosition.x, p.position.x);
            EXPECT_EQ(p.offsetPosition.y, p.position.y);
            EXPECT_EQ(p.offsetDepth, 0);
        }
    }
}

TEST(StraightSkeleton, RepeatedPointsInsetLikeTheLoopWithoutThem) {
    // Outlines built point by point may repeat a point, also across the loop's end: the repeats
    // get the offset of the point they repeat instead of a direction made of a zero length edge.
    TVXPath path;
    for (const TVXPoint2 p : {TVXPoint2{0, 0}, {0, 10}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}) {
        TVXPathPoint point{};
        point.position = point.offsetPosition = p;
        path.points.push_back(point);
    }
    std::vector<TVXPath> paths{path};
    skeletonize(paths, 2);
    for (const TVXPathPoint& p : paths[0].points) {
        SCOPED_TRACE(testing::Message() << p.position.x << ", " << p.position.y);
        ASSERT_TRUE(std::isfinite(p.offsetPosition.x) && std::isfinite(p.offsetPosition.y));
        EXPECT_NEAR(p.offsetDepth, 2, 1e-5);
        const TVXPoint2 expected = movedTowards(p.position, 5, 5, 2);
        EXPECT_NEAR(p.offsetPosition.x, expected.x, 1e-4);
        EXPECT_NEAR(p.offsetPosition.y, expected.y, 1e-4);
    }
}

TEST(StraightSkeleton, SpokesFollowTheBisectorAtTheSpeedThatKeepsEdgesParallel) {
    struct Case {
        const char* name;
        TVXPoint2 previous, origin, next;
        TVXPoint2 direction;
        float speed;
        bool reflex;
    };
    const double r = std::sqrt(0.5);
    const Case cases[] = {
        {"convex right angle", {0, 0}, {10, 0}, {10, 10}, {-r, r}, float(M_SQRT2), false},
        {"reflex right angle", {0, 0}, {10, 0}, {10, -10}, {r, r}, float(M_SQRT2), true},
        {"straight", {0, 0}, {5, 0}, {10, 0}, {0, 1}, 1, false},
        // The edges run back on themselves: the spoke stays, pointing along the next edge.
        {"spike", {0, 0}, {5, 0}, {1, 0}, {-1, 0}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TVXSpoke s = TVXSpokeCreate(nullptr, nullptr, 0, c.origin, c.previous, c.next);
        EXPECT_NEAR(s.direction.x, c.direction.x, 1e-6);
        EXPECT_NEAR(s.direction.y, c.direction.y, 1e-6);
        EXPECT_NEAR(s.speed, c.speed, 1e-5);
        EXPECT_EQ(bool(s.reflex), c.reflex);
        EXPECT_EQ(s.endPoint.x, kTVXSkeletonUnsetCoordinate);
        EXPECT_EQ(s.vertexIndex, -1);
        // After time t the two edges' lines have moved by t: the vertex's distance to either one.
        const TVXPoint2 e = TVXSpokeExtremityAtTime(s, 3);
        const double ex = c.next.x - c.origin.x, ey = c.next.y - c.origin.y, len = std::hypot(ex, ey);
        const double offEdge = (ex * (e.y - c.origin.y) - ey * (e.x - c.origin.x)) / len;
        EXPECT_NEAR(offEdge, c.speed == 0 ? 0 : 3, 1e-4);
    }
}

TEST(StraightSkeleton, ArcsRunFromEachCornerToWhereItStopped) {
    std::vector<TVXPath> paths{clockwiseRectangle(0, 0, 10, 10)};
    const std::vector<TVXSkeletonArc> arcs = TVXSkeletonizationCreateArcs({paths.data(), 1}, 2);
    ASSERT_EQ(arcs.size(), 4u);
    for (const TVXSkeletonArc& arc : arcs) {
        const TVXPoint2 expected = movedTowards(arc.origin, 5, 5, 2);
        EXPECT_NEAR(arc.end.x, expected.x, 1e-4);
        EXPECT_NEAR(arc.end.y, expected.y, 1e-4);
    }
    // Every stage hands out its own arcs: the house's two stages give six and five.
    std::vector<TVXPoint2> house{{0, 20}, {8, 24}, {12, 24}, {20, 20}, {20, 0}, {0, 0}};
    std::vector<TVXPath> housePaths{skeletonLoop(house)};
    EXPECT_EQ(TVXSkeletonizationCreateArcs({housePaths.data(), 1}, 9).size(), 11u);
}

namespace {

// Twice the signed area, positive for a loop with the filled area on its left.
double twiceArea(const std::vector<TVXPoint2>& loop) {
    double sum = 0;
    for (size_t i = 0, n = loop.size(); i < n; ++i)
        sum += loop[i].x * loop[(i + 1) % n].y - loop[i].y * loop[(i + 1) % n].x;
    return sum;
}

// Every stage starts where the one before it ended, its vertices from the places the last one's
// ended at, and no edge of its loops turns round while it runs.
void expectStagesJoinUp(const TVXSkeletonInset& inset) {
    ASSERT_FALSE(inset.stages.empty());
    EXPECT_EQ(inset.stages.front().startTime, 0);
    EXPECT_EQ(inset.stages.back().endTime, inset.depth);
    for (size_t s = 0; s < inset.stages.size(); ++s) {
        SCOPED_TRACE(testing::Message() << "stage " << s);
        const TVXSkeletonStage& stage = inset.stages[s];
        EXPECT_GE(stage.endTime, stage.startTime);
        for (const std::vector<TVXSkeletonTrack>& loop : stage.loops)
            for (size_t i = 0, n = loop.size(); i < n; ++i) {
                const TVXSkeletonTrack &t = loop[i], &u = loop[(i + 1) % n];
                const double along =
                    (u.from.x - t.from.x) * (u.to.x - t.to.x) + (u.from.y - t.from.y) * (u.to.y - t.to.y);
                EXPECT_GE(along, -1e-6) << "edge " << i << " turned round";
            }
        if (s == 0) continue;
        const TVXSkeletonStage& before = inset.stages[s - 1];
        EXPECT_EQ(stage.startTime, before.endTime);
        for (const std::vector<TVXSkeletonTrack>& loop : stage.loops)
            for (const TVXSkeletonTrack& t : loop) {
                double nearest = INFINITY;
                for (const std::vector<TVXSkeletonTrack>& last : before.loops)
                    for (const TVXSkeletonTrack& e : last)
                        nearest = std::min(nearest, std::hypot(e.to.x - t.from.x, e.to.y - t.from.y));
                EXPECT_LT(nearest, 1e-9);
            }
    }
}

}  // namespace

TEST(StraightSkeleton, TheInsetHandsOutItsStagesAndTheLoopsWhereItStopped) {
    // The notched block of the split: the first stage ends where the notch's tip cuts the loop,
    // and the two halves go on to the chamfer as two loops, each with the edges of its half.
    std::vector<TVXPath> paths{skeletonLoop({{0, 0}, {0, 20}, {18, 20}, {20, 6}, {22, 20}, {40, 20}, {40, 0}})};
    const TVXSkeletonInset inset = TVXSkeletonizationCreateInset({paths.data(), 1}, 5);
    expectStagesJoinUp(inset);
    EXPECT_GE(inset.stages.size(), 2u);
    EXPECT_EQ(inset.stages.front().loops.size(), 1u);
    EXPECT_NEAR(inset.depth, 5, 1e-4);
    ASSERT_EQ(inset.loops.size(), 2u);
    for (const std::vector<TVXPoint2>& loop : inset.loops) {
        EXPECT_GT(twiceArea(loop), 0);
        // The halves' outer corners: (5, 5) and (5, 15) on the left, (35, 5) and (35, 15) on the right.
        const bool left = loop[0].x < 20;
        for (const TVXPoint2 corner : {TVXPoint2{left ? 5.0 : 35.0, 5}, TVXPoint2{left ? 5.0 : 35.0, 15}}) {
            double nearest = INFINITY;
            for (const TVXPoint2& p : loop) nearest = std::min(nearest, std::hypot(p.x - corner.x, p.y - corner.y));
            EXPECT_LT(nearest, 1e-3) << corner.x << ", " << corner.y;
        }
        for (const TVXPoint2& p : loop) EXPECT_TRUE(left ? p.x < 20 : p.x > 20);
    }
    // Every track's edge is one of the outline's, by its path points.
    for (const TVXSkeletonStage& stage : inset.stages)
        for (const std::vector<TVXSkeletonTrack>& loop : stage.loops)
            for (const TVXSkeletonTrack& t : loop) {
                EXPECT_TRUE(t.edgeFrom >= &paths[0].points.front() && t.edgeFrom <= &paths[0].points.back());
                EXPECT_TRUE(t.edgeTo >= &paths[0].points.front() && t.edgeTo <= &paths[0].points.back());
            }

    // A square closes up at its centre before the chamfer: no loops, the depth where it closed.
    paths = {clockwiseRectangle(0, 0, 10, 10)};
    const TVXSkeletonInset closed = TVXSkeletonizationCreateInset({paths.data(), 1}, 8);
    expectStagesJoinUp(closed);
    EXPECT_TRUE(closed.loops.empty());
    EXPECT_NEAR(closed.depth, 5, 1e-4);
}

TEST(StraightSkeleton, SplitsOfOneMomentAreAllCarriedOutAndTheCutLoopsGoOnApart) {
    // Two notches of one shape reach the bottom edge at the same time. The stage carries out one
    // cut; the next finds the other at time 0 (where rounding may put it a hair in the past) and
    // carries it out too, rather than letting that tip run on through the edge.
    std::vector<TVXPath> paths{skeletonLoop(
        {{0, 0}, {0, 20}, {7.3, 20}, {9.7, 5.9}, {12.1, 20}, {27.9, 20}, {30.3, 5.9}, {32.7, 20}, {40, 20}, {40, 0}})};
    const TVXSkeletonInset inset = TVXSkeletonizationCreateInset({paths.data(), 1}, 3);
    expectStagesJoinUp(inset);
    EXPECT_NEAR(inset.depth, 3, 1e-4);
    ASSERT_EQ(inset.loops.size(), 3u);
    for (const std::vector<TVXPoint2>& loop : inset.loops) {
        EXPECT_GT(twiceArea(loop), 0);
        for (const TVXPoint2& p : loop) {
            EXPECT_GE(p.y, 3 - 1e-3);
            EXPECT_LE(p.y, 17 + 1e-3);
        }
    }
}
