/*
 * Runs the triangulator over small outlines whose triangle count and area can be worked out by
 * hand, then over broken states that must end in a given status. The first tests go through one
 * helper that calls TVXTriangulate and adds up the result; others drive the steps themselves in
 * the order allocate, init, points, edges, clean. Triangles refer to path points by address, so
 * the paths must stay in place while the triangles are looked at. Several failure cases skip the
 * init step and link a few triangles by hand to reach states that an ordinary outline does not
 * produce.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/primitives/TVXTriangulation.h"

namespace {

TVXPath pointLoop(const std::vector<TVXPoint2>& points) {
    TVXPath path;
    // The first point is not repeated at the end. The edge from the last point back to the first
    // is implied, which is why code walking a loop takes the next index modulo the point count.
    for (const TVXPoint2& p : points) TVXAppendPointToBoundary(&path, TVXPointOriginLine, p.x, p.y, 0, 0);
    return path;
}

TVXPath squareLoop(double x, double y, double side) {
    // The corners run anticlockwise from the lower left. Holes are built by the same helper and so
    // run the same way as the outline around them: a hole is not marked by a reversed direction.
    return pointLoop({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}});
}

// A star of `tips` tips, alternating between the two radii: every second vertex is reflex, so most
// of its edges are missing from the plain Delaunay triangulation.
TVXPath starLoop(int tips, double outer, double inner) {
    std::vector<TVXPoint2> points;
    for (int i = 0; i < 2 * tips; ++i) {
        // Even indices lie on the outer radius and odd ones on the inner, half a tip apart in
        // angle. With 3 tips there are 6 points at steps of 60 degrees, starting on the positive x
        // axis.
        const double a = M_PI * i / tips, r = i % 2 ? inner : outer;
        points.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return pointLoop(points);
}

double signedArea(const TVXTriangulationTriangle& t) {
    const TVXPoint2 a = t.vertices[0]->position, b = t.vertices[1]->position, c = t.vertices[2]->position;
    // Half the cross product of the two sides leaving a, positive when a, b, c run anticlockwise.
    // (0, 0), (2, 0), (0, 2) gives (2 × 2 − 0 × 0) / 2 = 2, and swapping two corners gives −2.
    return ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
}

double polygonArea(const TVXPath& path) {
    double s = 0;
    for (size_t i = 0; i < path.points.size(); ++i) {
        const TVXPoint2 a = path.points[i].position, b = path.points[(i + 1) % path.points.size()].position;
        // Shoelace sum: each edge adds twice the signed area of its triangle with the origin. The
        // sign depends on the direction of the loop and is dropped at the end, so the result holds
        // for either direction as long as the outline does not cross itself.
        s += a.x * b.y - a.y * b.x;
    }
    return std::fabs(s) / 2;
}

struct Result {
    std::vector<TVXTriangulationTriangle> triangles;
    int32_t status;
    double area;
    bool ownVertices;  // every vertex is a point of the component's paths
};

// The paths come in by reference because the returned triangles point into their point arrays.
// Working on a copy would make the address check fail and leave the result dangling once the copy
// was gone.
Result triangulate(std::vector<TVXPath>& paths) {
    Result r{};
    r.triangles = TVXTriangulate({paths.data(), int64_t(paths.size())}, &r.status);
    r.ownVertices = true;
    for (const TVXTriangulationTriangle& t : r.triangles) {
        EXPECT_GT(signedArea(t), 0) << "a triangle runs clockwise";
        r.area += signedArea(t);
        // Ownership is judged by address, not by position: a vertex counts when it lies in the
        // half-open range of one path's point array. A corner of the enclosing triangle fails this
        // even if its coordinates match. With no triangles at all the flag stays true.
        for (const TVXPathPoint* v : t.vertices) {
            bool found = false;
            for (const TVXPath& p : paths)
                found = found || (v >= p.points.data() && v < p.points.data() + p.points.size());
            r.ownVertices = r.ownVertices && found;
        }
    }
    return r;
}

}  // namespace

TEST(Triangulation, FillsOutlinesAndLeavesHolesOut) {
    struct Case {
        const char* name;
        std::vector<TVXPath> paths;
        size_t triangles;
        double area;
    };
    std::vector<Case> cases;
    cases.push_back({"square", {squareLoop(0, 0, 2)}, 2, 4});
    // A region with n points and h holes takes n + 2h − 2 triangles, here 8 + 2 − 2 = 8, and the
    // area is 9 − 1 = 8. The notched outline further down has 8 points and no hole, so 6
    // triangles, and loses a 1 by 2 slot from 9.
    cases.push_back({"square with a hole", {squareLoop(0, 0, 3), squareLoop(1, 1, 1)}, 8, 8});
    cases.push_back(
        {"two holes", {squareLoop(0, 0, 5), squareLoop(1, 1, 1), squareLoop(3, 3, 1)}, 14, 23});  // n + 2 holes − 2
    cases.push_back({"notched", {pointLoop({{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}})}, 6, 7});
    for (int tips : {3, 5, 8, 13}) {
        TVXPath s = starLoop(tips, 10, 2.5);
        const double area = polygonArea(s);
        cases.push_back({"star", {s}, size_t(2 * tips - 2), area});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " of " << c.paths[0].count() << " points");
        const Result r = triangulate(c.paths);
        EXPECT_EQ(r.status, kTVXTriangulationOK);
        EXPECT_EQ(r.triangles.size(), c.triangles);
        EXPECT_NEAR(r.area, c.area, 1e-9);
        EXPECT_TRUE(r.ownVertices);
    }
}

TEST(Triangulation, NearDuplicatePointsAreInsertedOnce) {
    // Point 4 lies 0.000005 away from point 0, since the squares of 4 and 3 millionths add up to
    // that of 5. It has to be merged into point 0, so no triangle may refer to it, while the edges
    // that name it must still work.
    std::vector<TVXPath> paths = {pointLoop({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0.000004, -0.000003}, {-1, 1}})};
    const Result r = triangulate(paths);
    EXPECT_EQ(r.status, kTVXTriangulationOK);
    // The loop runs out to (−1, 1) and straight back: the spike encloses nothing.
    EXPECT_NEAR(r.area, 4, 1e-9);
    for (const TVXTriangulationTriangle& t : r.triangles)
        for (const TVXPathPoint* v : t.vertices) EXPECT_NE(v, &paths[0].points[4]);
}

TEST(Triangulation, SelfCrossingOutlinesKeepToTheirOwnPoints) {
    // The crossing constrained edges confuse the parity: whatever survives must still be made of
    // the outline's points, never of the enclosing triangle's, which die with the run.
    for (const std::vector<TVXPoint2>& outline :
         {std::vector<TVXPoint2>{{0, 0}, {10, 10}, {10, 0}, {0, 10}},
          std::vector<TVXPoint2>{{0, 0}, {10, 0}, {0, 10}, {10, 10}, {5, -5}}}) {
        std::vector<TVXPath> paths = {pointLoop(outline)};
        const Result r = triangulate(paths);
        EXPECT_TRUE(r.ownVertices);
        // Either outcome is accepted here, success or failure, but a failed run has to hand back
        // an empty list and not a half-finished one.
        if (r.status != kTVXTriangulationOK) {
            EXPECT_TRUE(r.triangles.empty());
        }
    }
}

TEST(Triangulation, EveryStepLeavesTheNeighboursConsistent) {
    TVXPath s = starLoop(7, 4, 1.5);
    TVXPath hole = squareLoop(-0.5, -0.5, 1);
    std::vector<TVXPath> paths = {s, hole};
    TVXTriangulation t;
    // The size passed is the number of points, not of triangles. The star has 14 and the hole 4,
    // so 18 points grow the single enclosing triangle to 2 × 18 + 1 = 37, two more for each point
    // inserted.
    TVXTriangulationAllocate(&t, s.count() + hole.count());
    const TVXGlyphComponent component{paths.data(), 2};
    TVXTriangulationInit(&t, component);
    for (TVXPath& path : paths) {
        for (TVXPathPoint& p : path.points) {
            TVXTriangulationAddPoint(&t, &p);
            ASSERT_TRUE(TVXTriangulationCheckConsistency(&t));
        }
        // A path's edges wait until its points are all in, because an edge can only be added
        // between vertices that some triangle already uses. The asserts stop at the first step
        // that breaks the links, so the failing step is known.
        for (size_t i = 0; i < path.points.size(); ++i) {
            TVXTriangulationAddEdge(&t, &path.points[i], &path.points[(i + 1) % path.points.size()]);
            ASSERT_EQ(t.status, kTVXTriangulationOK);
            ASSERT_TRUE(TVXTriangulationCheckConsistency(&t));
        }
    }
    // All points and three enclosing vertices: 2n + 1 triangles, the bound the records are sized for.
    EXPECT_EQ(t.count, int64_t(t.triangles.size()));
    int64_t constrained = 0;
    for (int64_t i = 0; i < t.count; ++i)
        for (uint8_t c : t.triangles[size_t(i)].constrain) constrained += c;
    EXPECT_EQ(constrained, 2 * (s.count() + hole.count()));  // each path edge, from both sides
    // Up to here the triangles outside the star and inside the hole are still present. Cleaning
    // removes them along with those that touch the enclosing corners: 37 triangles become 18 + 2 −
    // 2 = 18.
    TVXTriangulationClean(&t);
    EXPECT_EQ(t.count, s.count() + hole.count() + 2 - 2);  // n + 2 per hole − 2
}

TEST(Triangulation, PointsOnAnEdgeSplitBothSidesAndKeepTheConstraint) {
    // (1, 0) lands on the constrained bottom edge of the square after it is in.
    std::vector<TVXPath> paths = {squareLoop(0, 0, 2)};
    TVXPathPoint extra{};
    extra.position = {1, 0};
    TVXTriangulation t;
    // Room for the four corners and the extra point, which belongs to no path and is recognised
    // below by its address.
    TVXTriangulationAllocate(&t, 5);
    TVXTriangulationInit(&t, {paths.data(), 1});
    for (TVXPathPoint& p : paths[0].points) TVXTriangulationAddPoint(&t, &p);
    for (size_t i = 0; i < 4; ++i) TVXTriangulationAddEdge(&t, &paths[0].points[i], &paths[0].points[(i + 1) % 4]);
    TVXTriangulationAddPoint(&t, &extra);
    ASSERT_EQ(t.status, kTVXTriangulationOK);
    ASSERT_TRUE(TVXTriangulationCheckConsistency(&t));
    int halves = 0;
    for (int64_t i = 0; i < t.count; ++i) {
        const TVXTriangulationTriangle& tri = t.triangles[size_t(i)];
        for (int j = 0; j < 3; ++j) {
            const TVXPathPoint *from = tri.vertices[j], *to = tri.vertices[(j + 1) % 3];
            // Edge j runs from vertex j to the next one, and constrain[j] describes that edge.
            // Requiring y = 0 at both ends picks the halves (0, 0)–(1, 0) and (1, 0)–(2, 0).
            // Nothing has been cleaned, so the triangles below the square are there to show the
            // second side.
            if ((from == &extra || to == &extra) && from->position.y == 0 && to->position.y == 0) {
                EXPECT_TRUE(tri.constrain[j]);
                ++halves;
            }
        }
    }
    EXPECT_EQ(halves, 4);  // two halves of the edge, each seen from both sides
}

TEST(Triangulation, GeometryPredicates) {
    EXPECT_TRUE(TVXCircumcircleContainsPoint({0, 0}, {2, 0}, {0, 2}, {1, 1}));
    // The circle through the three corners has its centre at (1, 1) and a radius of about 1.414.
    // This point is about 1.428 from the centre, just outside, so a loose tolerance would show.
    EXPECT_FALSE(TVXCircumcircleContainsPoint({0, 0}, {2, 0}, {0, 2}, {2.01, 2.01}));
    EXPECT_FALSE(TVXCircumcircleContainsPoint({0, 0}, {2, 0}, {0, 2}, {3, 3}));
    EXPECT_FALSE(TVXCircumcircleContainsPoint({0, 0}, {1, 0}, {2, 0}, {1, 0}));  // no circle
    EXPECT_TRUE(TVXPointIsAboveSegment({0, 1}, {0, 0}, {1, 0}));
    // The point is on the line through the segment, beyond its end. Being on the line does not
    // count as above.
    EXPECT_FALSE(TVXPointIsAboveSegment({5, 0}, {0, 0}, {1, 0}));
    // These corners run clockwise, so a signed formula would give −3; the function returns the
    // size without the sign.
    EXPECT_DOUBLE_EQ(TVXTriangleArea({0, 0}, {0, 2}, {3, 0}), 3);
}

// ---- Failures: one fixture each ----

namespace {

// Points and triangles for one case, placed without the init step, so there is no enclosing
// triangle. Triangles store addresses from p(), so the point list must not grow after the
// constructor has filled it.
struct Fixture {
    std::vector<TVXPathPoint> points;
    TVXTriangulation t;

    explicit Fixture(std::vector<TVXPoint2> positions, int64_t records) {
        for (const TVXPoint2& p : positions) {
            TVXPathPoint point{};
            point.position = point.offsetPosition = p;
            points.push_back(point);
        }
        TVXTriangulationAllocate(&t, records);
    }
    TVXPathPoint* p(size_t i) { return &points[i]; }
    // Sets the corners and leaves the links to the case. Neighbour i lies across the edge from
    // corner i to the next: for a, c, d that is 0 for a–c, 1 for c–d and 2 for d–a.
    TVXTriangulationTriangle* triangle(size_t a, size_t b, size_t c) {
        TVXTriangulationTriangle* tri = TVXTriangulationGetNewTriangle(&t);
        tri->vertices[0] = p(a), tri->vertices[1] = p(b), tri->vertices[2] = p(c);
        return tri;
    }
};

// a (0, 0), c (1, −1), d (1, 1), b (2, 0), x (2, 2): the new edge a–b crosses c–d.
std::vector<TVXPoint2> kDiamond = {{0, 0}, {1, -1}, {1, 1}, {2, 0}, {2, 2}, {7, 7}};
// These are indices into kDiamond, so both lists must keep the same order.
enum { A, C, D, B, X, Far };

}  // namespace

TEST(TriangulationFailures, EachStatusHasItsCause) {
    std::vector<TVXPath> unit = {squareLoop(0, 0, 1)};
    {
        SCOPED_TRACE("1: the re-triangulated polygon meets a neighbour without the expected edge");
        Fixture f(kDiamond, 1);
        TVXTriangulationTriangle *t = f.triangle(A, C, D), *u = f.triangle(D, C, B), *bogus = f.triangle(X, Far, B);
        t->neighbors[1] = u, u->neighbors[0] = t;
        // Link 2 lies across d–a, but the triangle put there has neither d nor a among its
        // corners.
        t->neighbors[2] = bogus;
        TVXTriangulationAddEdge(&f.t, f.p(A), f.p(B));
        EXPECT_EQ(f.t.status, kTVXTriangulationPseudopolygonFailed);
    }
    {
        SCOPED_TRACE("2: turning around the start never finds the edge");
        Fixture f(kDiamond, 1);
        TVXTriangulationTriangle* t = f.triangle(A, C, D);
        // The link across a–c leads back to the same triangle, so turning around a never arrives
        // at a new one.
        t->neighbors[0] = t;
        f.points[B].position = {5, -10};  // a–b crosses none of t's edges
        TVXTriangulationAddEdge(&f.t, f.p(A), f.p(B));
        EXPECT_EQ(f.t.status, kTVXTriangulationTurnExhausted);
    }
    {
        SCOPED_TRACE("3: the walk along the edge outlasts the triangles");
        Fixture f(kDiamond, 1);
        // The second triangle ends in x where the first case had b. The edge enters it through
        // c–d, but b is a corner of neither triangle, so the walk finds no end.
        TVXTriangulationTriangle *t = f.triangle(A, C, D), *u = f.triangle(D, C, X);
        t->neighbors[1] = u, u->neighbors[0] = t;
        TVXTriangulationAddEdge(&f.t, f.p(A), f.p(B));
        EXPECT_EQ(f.t.status, kTVXTriangulationWalkExhausted);
    }
    {
        SCOPED_TRACE("4: nothing lies across the crossed edge");
        Fixture f(kDiamond, 1);
        f.triangle(X, Far, B);
        f.triangle(A, C, D);
        TVXTriangulationAddEdge(&f.t, f.p(A), f.p(B));
        EXPECT_EQ(f.t.status, kTVXTriangulationWalkBroken);
    }
    {
        SCOPED_TRACE("5: the neighbour to flip with does not link back");
        Fixture f(kDiamond, 1);
        TVXTriangulationTriangle *t = f.triangle(X, D, C), *o = f.triangle(C, D, B);
        // Edge 1 of t is d–c, the side opposite x. Only this direction is linked; o knows nothing
        // of t, and a flip would need to rewrite both sides.
        t->neighbors[1] = o;
        f.t.flipStack.push_back(t);
        TVXTriangulationResolveSwaps(&f.t, f.p(X));
        EXPECT_EQ(f.t.status, kTVXTriangulationMissingBackLink);
    }
    {
        SCOPED_TRACE("6: the start of the edge is in no triangle");
        TVXTriangulation t;
        TVXTriangulationAllocate(&t, 4);
        TVXTriangulationInit(&t, {unit.data(), 1});
        TVXTriangulationAddEdge(&t, &unit[0].points[0], &unit[0].points[1]);
        EXPECT_EQ(t.status, kTVXTriangulationStartNotFound);
    }
    for (const std::vector<TVXPoint2>& flat :
         {std::vector<TVXPoint2>{{0, 0}, {1, 0}, {2, 0}}, std::vector<TVXPoint2>{{0, 0}, {0.000001, 1}, {0, 2}}}) {
        SCOPED_TRACE("7: an outline without width or height");
        std::vector<TVXPath> paths = {pointLoop(flat)};
        const Result r = triangulate(paths);
        EXPECT_EQ(r.status, kTVXTriangulationDegenerateOutline);
        EXPECT_TRUE(r.triangles.empty());
    }
    {
        SCOPED_TRACE("8: the point lies outside every triangle");
        TVXTriangulation t;
        TVXTriangulationAllocate(&t, 4);
        TVXTriangulationInit(&t, {unit.data(), 1});
        TVXPathPoint outside{};
        outside.position = {1000, 1000};
        TVXTriangulationAddPoint(&t, &outside);
        EXPECT_EQ(t.status, kTVXTriangulationPointNotLocated);
    }
    {
        SCOPED_TRACE("9: the flip stack holds more than the triangles");
        Fixture f(kDiamond, 1);
        TVXTriangulationTriangle* t = f.triangle(A, C, D);
        // The same triangle is stacked twice while just one exists, so the stack is longer than
        // the triangle count.
        f.t.flipStack = {t, t};
        TVXTriangulationResolveSwaps(&f.t, f.p(A));
        EXPECT_EQ(f.t.status, kTVXTriangulationFlipStackOverflow);
    }
    {
        SCOPED_TRACE("10: nothing lies opposite the new point");
        Fixture f(kDiamond, 1);
        f.t.flipStack = {f.triangle(A, C, D)};
        TVXTriangulationResolveSwaps(&f.t, f.p(A));
        EXPECT_EQ(f.t.status, kTVXTriangulationFlipWithoutNeighbor);
    }
    {
        SCOPED_TRACE("11: more triangles than the records hold");
        TVXTriangulation t;
        // Zero points leave room for the enclosing triangle alone, as 2 × 0 + 1 = 1. Splitting it
        // for the first point needs more.
        TVXTriangulationAllocate(&t, 0);
        TVXTriangulationInit(&t, {unit.data(), 1});
        TVXTriangulationAddPoint(&t, &unit[0].points[0]);
        EXPECT_EQ(t.status, kTVXTriangulationOutOfTriangles);
    }
    {
        // The first failure stands: later steps change nothing.
        TVXTriangulation t;
        TVXTriangulationAllocate(&t, 4);
        TVXTriangulationInit(&t, {unit.data(), 1});
        TVXTriangulationAddEdge(&t, &unit[0].points[0], &unit[0].points[1]);
        // The count is taken after the failed edge. Adding this point would normally split a
        // triangle, so an unchanged count shows that the step was skipped.
        const int64_t count = t.count;
        TVXTriangulationAddPoint(&t, &unit[0].points[0]);
        EXPECT_EQ(t.status, kTVXTriangulationStartNotFound);
        EXPECT_EQ(t.count, count);
    }
}
