/*
 * Checks planes, spheres, triangles, rays, segments and the linear solver with small figures whose
 * results can be worked out by hand. Functions write through output pointers, and the fallible
 * ones return false, so tests look at both the result and what the output holds after a failure.
 * Messages are read back through an EngineLog created just before the calls it watches.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "engine/math/TVXGeometry.h"
#include "engine/math/TVXMatrix4x4.h"
#include "tests/engine/EngineTestSupport.h"

using vxtest::EngineLog;

namespace {

// Compares each component with an absolute tolerance, which suits the small values used here.
void expectNear(const TVXVector3& a, const TVXVector3& b, double tolerance = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace

TEST(Planes, ThroughPointsAndVectorsAndProjections) {
    TVXPlane p;
    const TVXVector3 o = {0, 0, 0}, x = {1, 0, 0}, y = {0, 1, 0}, twoX = {2, 0, 0};
    ASSERT_TRUE(TVXPlaneMakeWithPoints(&p, &o, &x, &y));
    EXPECT_EQ(p.a, 0.0);
    EXPECT_EQ(p.b, 0.0);
    EXPECT_EQ(p.c, 1.0);
    EXPECT_EQ(p.d, 0.0);
    EXPECT_FALSE(TVXPlaneMakeWithPoints(&p, &o, &x, &twoX));
    EXPECT_EQ(p.a, 0.0);
    EXPECT_EQ(p.d, 0.0);
    // The edges (0,3,0) and (3,0,0) have the cross product (0,0,-9), so the unit normal is
    // (0,0,-1). With z = 2 on the plane, d = -(-1 * 2) = 2.
    const TVXVector3 raised[3] = {{0, 0, 2}, {0, 3, 2}, {3, 0, 2}};
    TVXTriangle3 t;
    TVXTriangle3MakeWithPoints(&t, &raised[0], &raised[1], &raised[2]);
    ASSERT_TRUE(TVXPlaneMakeWithTriangle(&p, &t));
    EXPECT_EQ(p.c, -1.0) << "clockwise seen from above";
    EXPECT_EQ(p.d, 2.0);

    const TVXVector3 point = {0, 0, 5}, normal = {0, 0, 1}, v = {3, 4, 9};
    // The plane satisfies ax + by + cz + d = 0, so d = -(normal · point) = -5. The vector (3,4,9)
    // then lies 9 - 5 = 4 above it and is projected to z = 5.
    TVXPlaneMakeWithVectors(&p, &point, &normal);
    EXPECT_EQ(p.d, -5.0);
    TVXVector3 projected;
    TVXPlaneProjectVector3(&p, &v, &projected);
    expectNear(projected, {3, 4, 5});
    // The initializer starts with d and ends with c. Dividing by the normal's length 2 turns c = 2
    // and d = -10 into 1 and -5; d must be scaled too or the plane would move.
    TVXPlane q = {-10, 0, 0, 2};
    TVXPlaneNormalize(&q);
    EXPECT_EQ(q.c, 1.0);
    EXPECT_EQ(q.d, -5.0);
    TVXPlane same = q;
    EXPECT_TRUE(TVXPlaneIsEqualToPlane(&q, &same));
    same.d = 1;
    EXPECT_FALSE(TVXPlaneIsEqualToPlane(&q, &same));
    EngineLog log;
    TVXPlaneMake(nullptr, 1, 2, 3, 4);
    EXPECT_EQ(log.countContaining("Assertion failure (out) - null argument"), 1u);
}

TEST(Spheres, MergeContainAndCompare) {
    // Spheres are written as radius, then center.
    struct Case {
        TVXSphere a, b;
        // For disjoint or overlapping spheres the radius is half of r1 + distance + r2: (1 + 4 +
        // 1) / 2 = 3 in the second case. When one sphere contains the other, the larger one is
        // returned, whichever argument it is.
        TVXSphere merged;
    } cases[] = {
        {{1, {0, 0, 0}}, {1, {0, 0, 0}}, {1, {0, 0, 0}}}, {{1, {0, 0, 0}}, {1, {4, 0, 0}}, {3, {2, 0, 0}}},
        {{5, {0, 0, 0}}, {1, {1, 1, 0}}, {5, {0, 0, 0}}}, {{1, {1, 1, 0}}, {5, {0, 0, 0}}, {5, {0, 0, 0}}},
        {{2, {0, 0, 0}}, {1, {0, 3, 0}}, {3, {0, 1, 0}}},
    };
    for (const Case& c : cases) {
        TVXSphere out;
        TVXSphereMakeByMergingSpheres(&out, &c.a, &c.b);
        EXPECT_NEAR(out.radius, c.merged.radius, 1e-12);
        expectNear(out.center, c.merged.center);
        TVXSphere aliased = c.a;
        TVXSphereMakeByMergingSpheres(&aliased, &aliased, &c.b);
        EXPECT_NEAR(aliased.radius, c.merged.radius, 1e-12) << "the output may be an input";
    }
    TVXSphere s;
    // The points lie √3 ≈ 1.73 and √12 ≈ 3.46 from the center, on either side of the radius 2. A
    // segment with one end outside is not contained.
    const TVXVector3 center = {0, 0, 0}, inside = {1, 1, 1}, outside = {2, 2, 2};
    TVXSphereMake(&s, &center, 2);
    EXPECT_TRUE(TVXSphereContainsPoint(&s, &inside));
    EXPECT_FALSE(TVXSphereContainsPoint(&s, &outside));
    TVXSegment3 segment;
    TVXSegment3Make(&segment, &inside, &outside);
    EXPECT_FALSE(TVXSphereContainsSegment3(&s, &segment));
    TVXSegment3Make(&segment, &inside, &center);
    EXPECT_TRUE(TVXSphereContainsSegment3(&s, &segment));
    TVXSphere t = s;
    EXPECT_TRUE(TVXSphereIsEqualToSphere(&s, &t));
    t.center.z = 1;
    EXPECT_FALSE(TVXSphereIsEqualToSphere(&s, &t));
}

TEST(Triangles, BarycentricCoordinatesAndContainment) {
    const TVXFloat points[9] = {0, 0, 0, 3, 0, 0, 0, 3, 0};
    TVXTriangle3 t;
    TVXTriangle3Make(&t, points);
    // The weights belong to the triangle's points in order. Points on a corner or an edge have
    // zero weights and count as inside, while (2,2,0) has a weight of -1/3 and is outside.
    struct Case {
        TVXVector3 p;
        TVXVector3 barycentric;
        bool inside;
    } cases[] = {
        {{3, 0, 0}, {0, 1, 0}, true},
        {{1, 1, 0}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, true},
        {{0, 0, 0}, {1, 0, 0}, true},
        {{1.5, 1.5, 0}, {0, 0.5, 0.5}, true},
        {{2, 2, 0}, {-1.0 / 3, 2.0 / 3, 2.0 / 3}, false},
    };
    for (const Case& c : cases) {
        TVXVector3 l;
        ASSERT_TRUE(TVXTriangle3BarycentricCoordinates(&t, &c.p, &l));
        expectNear(l, c.barycentric, 1e-12);
        EXPECT_EQ(TVXTriangle3ContainsPoint(&t, &c.p), c.inside) << c.p.x << " " << c.p.y;
    }
    const TVXVector3 justOutside = {-0.01, 1, 0}, aboveCentroid = {1, 1, 0.05}, farAbove = {1, 1, 5};
    EXPECT_FALSE(TVXTriangle3ContainsPoint(&t, &justOutside));
    EXPECT_TRUE(TVXTriangle3ContainsPoint(&t, &aboveCentroid)) << "a little off the plane still counts";
    EXPECT_FALSE(TVXTriangle3ContainsPoint(&t, &farAbove));

    TVXTriangle3 flat;
    const TVXVector3 a = {0, 0, 0}, b = {1, 1, 1}, c = {2, 2, 2};
    TVXTriangle3MakeWithPoints(&flat, &a, &b, &c);
    // Filled with 9 to show that a failed solve overwrites the output with zeros.
    TVXVector3 l = {9, 9, 9};
    EXPECT_FALSE(TVXTriangle3BarycentricCoordinates(&flat, &b, &l));
    expectNear(l, {0, 0, 0});
    EXPECT_FALSE(TVXTriangle3ContainsPoint(&flat, &b));
    TVXVector3 n;
    TVXTriangle3Normal(&flat, &n);
    EXPECT_TRUE(TVXVector3IsZero(&n));
    TVXTriangle3Normal(&t, &n);
    expectNear(n, {0, 0, 1});

    TVXSphere s;
    // The sphere is centered on the centroid (1,1,0) and reaches the farthest corner: from there
    // to (3,0,0) is √(4 + 1) = √5. It is not the smallest enclosing sphere.
    TVXTriangle3BoundingSphere(&t, &s);
    expectNear(s.center, {1, 1, 0});
    EXPECT_NEAR(s.radius, std::sqrt(5.0), 1e-12);
    TVXVector3 mn, mx;
    TVXTriangle3BoundingBox(&t, &mn, &mx);
    expectNear(mn, {0, 0, 0});
    expectNear(mx, {3, 3, 0});
    EXPECT_EQ(TVXTriangle3PointAtIndex(&t, 1), &t.p1);
    EngineLog log;
    EXPECT_EQ(TVXTriangle3PointAtIndex(&t, 3), nullptr);
    EXPECT_EQ(log.countContaining("Assertion failure (index < 3) - TVXTriangle3PointAtIndex: index out of bounds (3)"),
              1u);
}

TEST(Triangles, TheBarycentricWarningNeedsWarningsOn) {
    if (vxtest::ranInChildProcess("TVXEnableLogging=1")) return;
    EngineLog log;
    TVXTriangle3 flat = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    const TVXVector3 p = {0, 0, 0};
    TVXVector3 l;
    EXPECT_FALSE(TVXTriangle3BarycentricCoordinates(&flat, &p, &l));
    // The whole list of lines is compared, so any extra message would fail the test.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: warning, TVXTriangle3BarycentricCoordinates: unable to "
                                                    "solve the equation"});
}

TEST(RaysAndSegments, FromSegmentsThroughMatricesAndContainment) {
    const TVXVector3 a = {1, 1, 1}, b = {4, 5, 1};
    TVXSegment3 s;
    TVXSegment3Make(&s, &a, &b);
    TVXRay3 r;
    TVXRay3MakeWithSegment(&r, &s);
    expectNear(r.origin, a);
    // The difference (3,4,0) has length 5, which gives the unit direction (0.6, 0.8, 0).
    expectNear(r.direction, {0.6, 0.8, 0});
    TVXMatrix4x4 m;
    const TVXVector3 three = {3, 3, 3};
    TVXMatrix4x4MakeScale(&m, &three);
    // Element 12 is the X translation. The origin (1,1,1) becomes (3 + 1, 3, 3), and the segment's
    // end (4,5,1) becomes (13,15,3).
    m.m[12] = 1;
    TVXRay3 moved;
    TVXRay3MultMatrix4x4(&r, &m, &moved);
    expectNear(moved.origin, {4, 3, 3});
    EXPECT_NEAR(TVXVector3Length(&moved.direction), 1, 1e-12) << "the direction keeps its length";
    TVXRay3Invert(&moved);
    EXPECT_NEAR(moved.direction.x, -0.6, 1e-12);
    TVXSegment3 ms;
    TVXSegment3MultMatrix4x4(&s, &m, &ms);
    expectNear(ms.b, {13, 15, 3});
    EXPECT_FALSE(TVXSegment3ContainsPoint(&s, &a)) << "A itself is out";
    EXPECT_TRUE(TVXSegment3ContainsPoint(&s, &b)) << "B is in";
    // Containment looks only at the position along the segment. The first point projects to 12.5 /
    // 25 = 0.5 and counts although it is 6 units off the line; the second projects to 50 / 25 = 2,
    // past the end.
    const TVXVector3 middleOffLine = {2.5, 3, 7}, beyond = {7, 9, 1};
    EXPECT_TRUE(TVXSegment3ContainsPoint(&s, &middleOffLine));
    EXPECT_FALSE(TVXSegment3ContainsPoint(&s, &beyond));
}

TEST(GaussianSolver, SolvesAndReportsSingularSystems) {
    // x + y + z = 6, 2y + 5z = −4, 2x + 5y − z = 27 (columns stored one after the other).
    TVXFloat a[16] = {1, 0, 2, 0, 1, 2, 5, 0, 1, 5, -1, 0, 6, -4, 27, 0};
    TVXFloat x[3];
    ASSERT_TRUE(TVXGaussianSolve(a, 4, 3, x));
    EXPECT_NEAR(x[0], 5, 1e-12);
    EXPECT_NEAR(x[1], 3, 1e-12);
    EXPECT_NEAR(x[2], -2, 1e-12);
    // The second column is twice the first, so there is no unique solution. The output, preset to
    // 9, must come back as zeros.
    TVXFloat singular[16] = {1, 2, 3, 0, 2, 4, 6, 0, 1, 1, 1, 0, 1, 2, 3, 0};
    x[0] = x[1] = x[2] = 9;
    EXPECT_FALSE(TVXGaussianSolve(singular, 4, 3, x));
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[2], 0.0);
    EngineLog log;
    EXPECT_FALSE(TVXGaussianSolve(a, 5, 3, x)) << "an augmented matrix of another shape would be read past";
    EXPECT_EQ(log.lines().size(), 1u);
}
